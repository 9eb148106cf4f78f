/*
 * Builds small AVI files in memory and checks what the image loader makes of them: the frame count
 * on opening, the picture, delay and parameters of a loaded frame, and the reason kept when a file
 * or frame is refused. A test fills an AviSpec, MakeAvi nests it into RIFF chunks, and the bytes
 * go to a file that OpenAviFile and LoadAviFrame then read. Opening comes first, since a frame
 * load works on the file left open by it. Refusals are judged by Aborting and GetAbortReason
 * together with a picture that must stay as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "imaging/core/video_frames.h"
#include "imaging/io/avi/avi_reader.h"
#include "platform/byte_reader.h"
#include "imaging/io/format_table.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/io/jpeg_test_util.h"

namespace {

// A RIFF AVI file with an optional audio stream before the video stream.
struct AviSpec {
  std::vector<uint8_t> format;  // the video stream's DIB header (and colour table)
  std::vector<std::vector<uint8_t>> frames;
  // Frames per second are rate / scale, so the defaults give 25 a second, a delay of 40 ms.
  uint32_t rate = 25, scale = 1;
  int64_t length = -1;  // the stream header's frame count; -1: the number of frames
  bool audioFirst = false;
  bool recLists = false;  // frames grouped in "rec " lists
  // The last two letters of a frame's chunk id. MakeAvi puts the stream number before them, giving
  // "00db", or "01db" after an audio stream.
  const char* frameId = "db";
};

// Appends one RIFF chunk: id, size, data. The size leaves out the padding byte that keeps the next
// chunk on an even offset, so 7 bytes of data are recorded as 7 but take 8 + 7 + 1 = 16 bytes in
// the file.
void chunk(TByteWriter& w, const char* id, const std::vector<uint8_t>& data) {
  w.Bytes(id, 4);
  w.U32LE(static_cast<uint32_t>(data.size()));
  w.Bytes(data.data(), data.size());
  if (data.size() & 1) w.U8(0);
}

// Gives only the payload of a list, its four-letter type and then the body. The caller passes it
// to chunk, which adds the "LIST" or "RIFF" id and the size.
std::vector<uint8_t> list(const char* type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The header is 56 bytes with fields at fixed offsets: 4 for the type and 16 zeros put scale at
// 20, rate at 24 and length at 32. These fields end at 36, hence the closing 56 - 36 zeros.
std::vector<uint8_t> streamList(const char* type, uint32_t scale, uint32_t rate, uint32_t length,
                                const std::vector<uint8_t>& format) {
  TByteWriter strh;
  strh.Bytes(type, 4);
  strh.Zeros(4 + 4 + 2 + 2 + 4);
  strh.U32LE(scale);
  strh.U32LE(rate);
  strh.U32LE(0);
  strh.U32LE(length);
  strh.Zeros(56 - 36);
  TByteWriter strl;
  chunk(strl, "strh", strh.Data());
  chunk(strl, "strf", format);
  return list("strl", strl.Data());
}

// Works from the inside out, because a chunk's size stands before its data and so the data must be
// complete first. A negative length means the true number of frames; another value lets the header
// contradict the chunks that follow.
std::vector<uint8_t> MakeAvi(const AviSpec& s) {
  const uint32_t length = s.length < 0 ? static_cast<uint32_t>(s.frames.size()) : static_cast<uint32_t>(s.length);
  TByteWriter hdrl;
  chunk(hdrl, "avih", std::vector<uint8_t>(56, 0));
  if (s.audioFirst) chunk(hdrl, "LIST", streamList("auds", 1, 44100, 1000, std::vector<uint8_t>(18, 0)));
  chunk(hdrl, "LIST", streamList("vids", s.scale, s.rate, length, s.format));
  // Streams are numbered in the order of their headers, so an audio stream written first makes the
  // video stream number 1.
  const std::string id = std::string(s.audioFirst ? "01" : "00") + s.frameId;
  TByteWriter movi;
  for (const auto& f : s.frames) {
    // The odd length puts a padding byte before the video chunk, which a reader has to step over
    // to find the next id.
    if (s.audioFirst) chunk(movi, "00wb", std::vector<uint8_t>(7, 0x55));
    if (s.recLists) {
      TByteWriter rec;
      chunk(rec, id.c_str(), f);
      chunk(movi, "LIST", list("rec ", rec.Data()));
    } else {
      chunk(movi, id.c_str(), f);
    }
  }
  TByteWriter body;
  chunk(body, "LIST", list("hdrl", hdrl.Data()));
  chunk(body, "LIST", list("movi", movi.Data()));
  // An index without entries, 8 bytes in all. The frames must therefore be found by walking the
  // movi list, and CutFileKeepsTheWholeFrames counts on these 8 bytes being last.
  chunk(body, "idx1", {});
  TByteWriter file;
  chunk(file, "RIFF", list("AVI ", body.Data()));
  return file.Data();
}

// Writes the 40-byte header and then the colour table, four bytes an entry in the order blue,
// green, red, zero. A positive height means rows stored from the bottom up.
std::vector<uint8_t> DibHeader(int32_t w, int32_t h, uint16_t bits, uint32_t compression,
                               const std::vector<TRGB>& table = {}) {
  TByteWriter d;
  d.U32LE(40);
  d.U32LE(static_cast<uint32_t>(w));
  d.U32LE(static_cast<uint32_t>(h));
  d.U16LE(1);
  d.U16LE(bits);
  d.U32LE(compression);
  // Image size and both resolutions stay zero, so a resolution reported after a load does not come
  // from the file.
  d.Zeros(12);
  d.U32LE(static_cast<uint32_t>(table.size()));
  d.U32LE(0);
  for (const TRGB& c : table) {
    d.U8(c.b);
    d.U8(c.g);
    d.U8(c.r);
    d.U8(0);
  }
  return d.Data();
}

// A 2 x 2 frame of 24-bit bottom-up rows: the bottom row `bottom`, the top
// row `top` (blue, green, red bytes), each row padded to 8 bytes.
std::vector<uint8_t> Frame24(std::array<uint8_t, 3> bottom, std::array<uint8_t, 3> top) {
  // Two pixels take 6 bytes and the padding 2, so a frame is 16 bytes. The tests that shorten
  // frames or files rely on that size.
  std::vector<uint8_t> f;
  for (const auto& c : {bottom, top}) {
    for (int x = 0; x < 2; ++x) f.insert(f.end(), c.begin(), c.end());
    f.insert(f.end(), 2, 0);
  }
  return f;
}

// Motion-JPEG frames usually leave out their Huffman tables: the standard
// ones apply.
std::vector<uint8_t> WithoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
  // Keeps the two-byte start marker, then copies the segments one at a time and drops those marked
  // 0xC4, which hold the Huffman tables.
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t i = 2;
  // Stops at the start of scan, 0xDA: the coded data after it are not divided into segments with
  // lengths, so the rest is copied unchanged below.
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
    const size_t len = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
    if (jpeg[i + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + len);
    // A segment's length counts its own two bytes but not the two of the marker, so the next
    // marker is 2 + len further on.
    i += 2 + len;
  }
  out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

// One flat colour loses little in JPEG coding, which lets a test compare the decoded pixels within
// a small tolerance.
std::vector<uint8_t> SolidJpeg(uint8_t r, uint8_t g, uint8_t b) {
  jpegtest::Spec s;
  s.width = 16;
  s.height = 8;
  s.pixel = [=](int, int, int c) { return c == 0 ? r : c == 1 ? g : b; };
  return jpegtest::MakeJpeg(s);
}

// Gives each test a loader with the format filters registered and an event log attached before the
// first load, so that log_.Finish counts the loads that ended.
class AviFrames : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    IERegisterFormatFilters();
    log_.Attach(io_);
  }
  std::string Write(const std::string& name, const AviSpec& s) {
    WriteFile(name, MakeAvi(s));
    return Path(name);
  }
  TDudarEzIO io_;
  EventLog log_;
};

TEST_F(AviFrames, UncompressedFramesReadOneByOne) {
  AviSpec s;
  s.format = DibHeader(2, 2, 24, 0);
  s.recLists = true;
  // The frame number goes into the blue of the bottom row and, plus 100, into the red of the top
  // row. A wrong frame and swapped rows both show up.
  for (uint8_t i = 0; i < 3; ++i) s.frames.push_back(Frame24({i, 0, 0}, {0, 0, uint8_t(100 + i)}));
  const std::string file = Write("clip.avi", s);

  ASSERT_EQ(io_.OpenAviFile(file), 3);
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(io_.Params().AviFrameCount, 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    io_.LoadAviFrame(i);
    ASSERT_FALSE(io_.Aborting());
    EXPECT_EQ(io_.Params().AviFrameDelay, 40);  // 25 frames a second
    EXPECT_EQ(io_.Params().BitsPerSample, 8);
    EXPECT_EQ(io_.Params().SamplesPerPixel, 3);
    EXPECT_EQ(io_.Params().Width, 2);
    EXPECT_EQ(io_.Params().DpiX, 300);
    ASSERT_EQ(io_.GetIEBitmap()->PixelFormat(), ie24RGB);
    EXPECT_EQ(io_.GetIEBitmap()->Scanline(0)[2], 100 + i);  // the top row comes first
    EXPECT_EQ(io_.GetIEBitmap()->Scanline(1)[0], i);
  }
  EXPECT_EQ(log_.Finish, 3);

  // An index at the frame count loads nothing and says so.
  io_.LoadAviFrame(3);
  // A refused load still raises Finish, and the picture keeps frame 2, whose top row has red 102.
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(io_.GetIEBitmap()->Scanline(0)[2], 102);
  EXPECT_EQ(log_.Finish, 4);

  io_.CloseAviFile();
  io_.LoadAviFrame(0);
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(log_.Finish, 5);
}

// A frame loaded in the background reads the open file: closing it, or
// opening another, waits for that load, which ends whole.
TEST_F(AviFrames, ClosingTheFileWaitsForAFrameLoadedInTheBackground) {
  AviSpec s;
  s.format = DibHeader(2, 2, 24, 0);
  for (uint8_t i = 0; i < 3; ++i) s.frames.push_back(Frame24({i, 0, 0}, {0, 0, uint8_t(100 + i)}));
  const std::string file = Write("background.avi", s);
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen);
    TIEBitmap picture;
    // The picture is declared before the loader, so it is destroyed after it and outlives a load
    // still writing to it.
    TDudarEzIO io;
    io.AttachBitmap(&picture);
    io.SetAsyncMode(true);
    ASSERT_EQ(io.OpenAviFile(file), 3);
    // May return before the frame is read. Nothing below waits for it explicitly: the pixel checks
    // hold because closing or reopening does the waiting.
    io.LoadAviFrame(2);
    if (reopen) {
      EXPECT_EQ(io.OpenAviFile(file), 3);
    }
    else io.CloseAviFile();
    ASSERT_EQ(picture.Width(), 2);
    ASSERT_EQ(picture.PixelFormat(), ie24RGB);
    EXPECT_EQ(picture.Scanline(0)[2], 102);
  }
}

// The delay is 1000 x scale / rate milliseconds, truncated; a rate of 0 (no
// frames a second) and a delay past the int32 range give 0.
TEST_F(AviFrames, FrameDelayOfEveryRate) {
  const struct {
    uint32_t rate, scale;
    // For 30000/1001 the delay is 1000 x 1001 / 30000 = 33.4, cut to 33; 2000/1 gives half a
    // millisecond, cut to 0. With rate 1 and scale 4000000000 the result is 4 x 10^12, past int32,
    // so 0.
    int32_t delay;
  } cases[] = {{25, 1, 40}, {30000, 1001, 33}, {3, 1, 333}, {1000, 1, 1}, {2000, 1, 0},
               {0, 1, 0},   {1, 0, 0},         {1, 4000000000u, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << "/" << c.scale);
    AviSpec s;
    s.format = DibHeader(2, 2, 24, 0);
    s.rate = c.rate;
    s.scale = c.scale;
    s.frames = {Frame24({1, 2, 3}, {4, 5, 6})};
    ASSERT_EQ(io_.OpenAviFile(Write("rate.avi", s)), 1);
    io_.LoadAviFrame(0);
    ASSERT_FALSE(io_.Aborting());
    EXPECT_EQ(io_.Params().AviFrameDelay, c.delay);
  }
}

TEST_F(AviFrames, MotionJpegFrameByExtension) {
  AviSpec s;
  s.format = DibHeader(16, 8, 24, IEFourCC("MJPG"));
  s.frameId = "dc";
  s.rate = 30000;
  s.scale = 1001;
  // The second frame has no Huffman tables, so it decodes only if the standard ones are supplied.
  s.frames = {SolidJpeg(200, 20, 20), WithoutHuffmanTables(SolidJpeg(20, 200, 40))};
  const std::string file = Write("movie.avi", s);

  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    // LoadFromFile takes the frame number from ImageIndex, without an OpenAviFile before it.
    io_.Params().ImageIndex = index;
    io_.LoadFromFile(file);
    ASSERT_FALSE(io_.Aborting());
    EXPECT_EQ(io_.Params().FileType, ioftAvi);
    EXPECT_EQ(io_.Params().FileName, Utf8ToUtf16(file));
    EXPECT_EQ(io_.Params().AviFrameCount, 2);
    EXPECT_EQ(io_.Params().AviFrameDelay, 33);
    ASSERT_EQ(io_.GetIEBitmap()->Width(), 16);
    // Pixel 8 of row 4, the middle of the 16 x 8 picture, at three bytes a pixel.
    const uint8_t* p = io_.GetIEBitmap()->Scanline(4) + 3 * 8;
    const int want[2][3] = {{20, 20, 200}, {40, 200, 20}};  // blue, green, red
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[index][c], 6);
  }
}

TEST_F(AviFrames, PalettedFramesAfterAnAudioStream) {
  AviSpec s;
  s.audioFirst = true;
  s.format = DibHeader(4, 1, 8, 0, {{10, 20, 30}, {40, 50, 60}});
  // The frames on either side of the empty one differ in their first pixel: entry 0 before it,
  // entry 1 after it. Red 30 there shows that the earlier frame was repeated, where the later one
  // would give 60.
  s.frames = {{0, 1, 1, 0}, {}, {1, 1, 1, 1}};  // the empty chunk repeats the frame before it
  const std::string file = Write("pal.avi", s);
  ASSERT_EQ(io_.OpenAviFile(file), 3);
  io_.LoadAviFrame(1);
  ASSERT_FALSE(io_.Aborting());
  EXPECT_EQ(io_.Params().BitsPerSample, 8);
  EXPECT_EQ(io_.Params().SamplesPerPixel, 1);
  const uint8_t* p = io_.GetIEBitmap()->Scanline(0);
  EXPECT_EQ(p[2], 30);  // red of entry 0
  EXPECT_EQ(p[5], 60);  // red of entry 1
}

// Most of these files open and report their frames; a bad codec or damaged data is found only when
// the frame is loaded. Opening itself fails where there is no video stream to count.
TEST_F(AviFrames, RefusedFilesAndCodecs) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    int frames;          // what OpenAviFile answers
    const char* reason;  // how the frame's load is refused: the frame codec's own reason
  };
  // Returns a builder that starts from a valid clip of one frame and applies one change. The
  // change is captured by value because the builder runs later, in the loop over the cases.
  auto avi = [](std::function<void(AviSpec&)> change) {
    return [change] {
      AviSpec s;
      s.format = DibHeader(2, 2, 24, 0);
      s.frames = {Frame24({1, 2, 3}, {4, 5, 6})};
      change(s);
      return MakeAvi(s);
    };
  };
  const Case cases[] = {
      {"another codec", avi([](AviSpec& s) { s.format = DibHeader(2, 2, 24, IEFourCC("XVID")); }), 1,
       "frames of this compression are not read"},
      {"frame shorter than its rows", avi([](AviSpec& s) { s.frames[0].resize(10); }), 1,
       "the frame's pixel data end before its rows do"},
      {"packed YUV frame shorter than its rows",
       avi([](AviSpec& s) {
         s.format = DibHeader(2, 2, 16, IEFourCC("YUY2"));
         // Two pixels of YUY2 take 4 bytes, so two rows need 8 and 6 fall short in the second row.
         s.frames = {std::vector<uint8_t>(6, 0x80)};
       }),
       1, "the frame's pixel data end before its rows do"},
      {"Motion-JPEG frame cut short",
       avi([](AviSpec& s) {
         // Noise: most of the frame is its scan, which the cut ends early.
         jpegtest::Spec noise;
         noise.width = noise.height = 32;
         noise.pixel = [](int x, int y, int c) {
           // The unsigned product wraps around and its top byte is taken, giving noise that is the
           // same on every run.
           return uint8_t((x * 7919 + y * 104729 + c * 31) * 2654435761u >> 24);
         };
         s.format = DibHeader(32, 32, 24, IEFourCC("MJPG"));
         s.frames = {jpegtest::MakeJpeg(noise)};
         // Cut before MakeAvi writes the chunk, so the chunk's size matches the shortened data and
         // the AVI itself is well formed.
         s.frames[0].resize(s.frames[0].size() * 3 / 4);
       }),
       1, "JPEG: data cut short"},
      {"damaged Motion-JPEG",
       avi([](AviSpec& s) {
         s.format = DibHeader(16, 8, 24, IEFourCC("MJPG"));
         // A start of image and then a frame header whose length of 4 leaves two bytes of content,
         // too few for the picture's size.
         s.frames = {std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xC0, 0, 4, 1, 2}};
       }),
       1, "JPEG: "},
      {"header counting more frames", avi([](AviSpec& s) { s.length = 1000; }), 1, ""},
      {"empty first frame", avi([](AviSpec& s) { s.frames[0].clear(); }), 1,
       "the frame is empty and follows no frame it could repeat"},
      {"header counting no frames", avi([](AviSpec& s) { s.frames.push_back(s.frames[0]); s.length = 0; }), 2, ""},
      {"no video stream",
       [] {
         // Renames the stream type in the finished bytes. Both names have four letters, so the
         // sizes around them stay right.
         AviSpec s;
         s.format = DibHeader(2, 2, 24, 0);
         auto bytes = MakeAvi(s);
         // The only stream becomes an audio stream.
         for (size_t i = 0; i + 4 <= bytes.size(); ++i)
           if (std::memcmp(bytes.data() + i, "vids", 4) == 0) std::memcpy(bytes.data() + i, "auds", 4);
         return bytes;
       },
       0, "the file holds no video stream that can be read"},
      {"not RIFF", [] { return std::vector<uint8_t>(64, 'x'); }, 0, "the file holds no video stream that can be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("bad.avi", c.bytes());
    // A 1 x 1 picture stands in as a marker: a refused load must leave it, while a loaded frame
    // would change its width.
    io_.GetIEBitmap()->Allocate(1, 1, ie24RGB);
    io_.GetIEBitmap()->Fill(0x123456);
    // Taken before opening, so the single step checked below also shows that OpenAviFile raises no
    // Finish, even when it fails.
    const int finish = log_.Finish;
    EXPECT_EQ(io_.OpenAviFile(Path("bad.avi")), c.frames);
    EXPECT_EQ(io_.Aborting(), c.frames == 0);
    io_.LoadAviFrame(0);
    // A wrong count in the header is tolerated: the frames present are counted and load normally.
    // The case is picked out by its name, so renaming one of these sends it to the refusal checks.
    if (std::string(c.name).starts_with("header counting")) {
      EXPECT_FALSE(io_.Aborting());
      continue;
    }
    EXPECT_TRUE(io_.Aborting());
    EXPECT_TRUE(io_.GetAbortReason().starts_with(c.reason)) << io_.GetAbortReason();
    EXPECT_EQ(log_.Finish, finish + 1);
    EXPECT_EQ(io_.GetIEBitmap()->Width(), 1);  // left as it was
  }
  // A file that is not there, and a frame asked of no file at all.
  EXPECT_EQ(io_.OpenAviFile(Path("missing.avi")), 0);
  // The reason for the failed opening is kept for later frame loads until CloseAviFile clears it;
  // after that the answer is that no file is open.
  io_.LoadAviFrame(0);
  EXPECT_EQ(io_.GetAbortReason(), "the file cannot be opened");
  io_.CloseAviFile();
  io_.LoadAviFrame(0);
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(io_.GetAbortReason(), "no video file is open");
}

TEST_F(AviFrames, CutFileKeepsTheWholeFrames) {
  AviSpec s;
  s.format = DibHeader(2, 2, 24, 0);
  for (uint8_t i = 0; i < 3; ++i) s.frames.push_back(Frame24({i, i, i}, {i, i, i}));
  auto bytes = MakeAvi(s);
  // The empty index takes 8 bytes, and 10 of the last frame's 16 go with it. The header still says
  // 3 frames, but only the two whole ones are counted.
  bytes.resize(bytes.size() - 8 - 10);  // idx1 and part of the last frame
  WriteFile("cut.avi", bytes);
  ASSERT_EQ(io_.OpenAviFile(Path("cut.avi")), 2);
  io_.LoadAviFrame(1);
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(io_.GetIEBitmap()->Scanline(0)[0], 1);
}

}  // namespace

namespace {

// Collects the visible bytes row by row, leaving out any padding between rows. It takes three
// bytes a pixel, so the bitmap must be ie24RGB.
std::vector<uint8_t> Pixels(TIEBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + b.Width() * 3);
  return out;
}

// A file cut at any length gives the frames it holds whole, as they are in
// the whole file, and refuses the rest with a reason: never a frame with lost
// rows. Every length over the last 256 bytes, a stride before.
TEST_F(AviFrames, FilesCutAtEveryLength) {
  AviSpec raw;
  raw.format = DibHeader(2, 2, 24, 0);
  for (uint8_t i = 0; i < 3; ++i) raw.frames.push_back(Frame24({i, 10, 20}, {30, i, 40}));
  AviSpec mjpg;
  mjpg.format = DibHeader(16, 8, 24, IEFourCC("MJPG"));
  mjpg.frameId = "dc";
  mjpg.frames = {SolidJpeg(200, 20, 20), WithoutHuffmanTables(SolidJpeg(20, 200, 40))};
  for (const AviSpec* s : {&raw, &mjpg}) {
    SCOPED_TRACE(s == &raw ? "uncompressed" : "Motion-JPEG");
    const auto whole = MakeAvi(*s);
    WriteFile("whole.avi", whole);
    const int count = int(s->frames.size());
    ASSERT_EQ(io_.OpenAviFile(Path("whole.avi")), count);
    // The frames of the whole file serve as the reference, so a cut file is compared with what the
    // same decoder gave for complete data.
    std::vector<std::vector<uint8_t>> want;
    for (int i = 0; i < count; ++i) {
      io_.LoadAviFrame(i);
      ASSERT_FALSE(io_.Aborting());
      want.push_back(Pixels(*io_.GetIEBitmap()));
    }
    io_.CloseAviFile();
    const size_t tail = whole.size() > 256 ? whole.size() - 256 : 0;
    // Steps of 29 up to the tail, the last one shortened to land on it, then every length. With
    // 600 bytes the tail starts at 344: 0, 29 and so on to 319, then 344, 345, 346.
    for (size_t len = 0; len < whole.size(); len += len < tail ? std::min<size_t>(29, tail - len) : 1) {
      SCOPED_TRACE(len);
      WriteFile("cut.avi", std::vector<uint8_t>(whole.begin(), whole.begin() + long(len)));
      const int frames = io_.OpenAviFile(Path("cut.avi"));
      ASSERT_LE(frames, count);
      // Runs one past the reported count on purpose: that index must be refused, and ASSERT_LT
      // below fails if it loads.
      for (int i = 0; i <= frames; ++i) {
        io_.GetIEBitmap()->Allocate(1, 1, ie24RGB);
        io_.LoadAviFrame(i);
        if (io_.Aborting()) {
          EXPECT_FALSE(io_.GetAbortReason().empty());
          EXPECT_EQ(io_.GetIEBitmap()->Width(), 1);
        } else {
          ASSERT_LT(i, frames);
          EXPECT_EQ(Pixels(*io_.GetIEBitmap()), want[size_t(i)]) << i;
        }
      }
      io_.CloseAviFile();
    }
  }
}

// Damaged bytes in a Motion-JPEG frame refuse that frame with a reason.
TEST_F(AviFrames, DamagedMotionJpegFramesAreRefused) {
  const auto jpeg = SolidJpeg(200, 20, 20);
  size_t sos = 0;
  // Finds the start of scan, keeping the last match. Coded data cannot add a false one, since JPEG
  // follows an 0xFF byte there with a zero or a restart marker.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  // The offsets are relative to the JPEG. With three components the scan marker and its header
  // take 2 + 12 bytes, so sos + 14 is the first byte of coded data.
  const struct {
    const char* name;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"no start of image", 1, 0x00},
      {"scan marker lost", sos + 1, 0x00},
      {"end of image in the scan", sos + 14, 0xFF},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    AviSpec s;
    s.format = DibHeader(16, 8, 24, IEFourCC("MJPG"));
    s.frameId = "dc";
    s.frames = {jpeg};
    s.frames[0][k.at] = k.value;
    // The value 0xFF marks the case that needs a second byte: 0xFF 0xD9 is the end-of-image
    // marker. Another case using 0xFF would have its next byte overwritten too.
    if (k.value == 0xFF) s.frames[0][k.at + 1] = 0xD9;
    WriteFile("bad.avi", MakeAvi(s));
    ASSERT_EQ(io_.OpenAviFile(Path("bad.avi")), 1);
    io_.GetIEBitmap()->Allocate(1, 1, ie24RGB);
    io_.LoadAviFrame(0);
    EXPECT_TRUE(io_.Aborting());
    EXPECT_FALSE(io_.GetAbortReason().empty());
    EXPECT_EQ(io_.GetIEBitmap()->Width(), 1);
    io_.CloseAviFile();
  }
}

}  // namespace

namespace {

// Each frame depth: what the parameters say of the source, the picture's
// format (one bit stays one bit), the size given twice and no colour table
// left over from an earlier load. Opening names the file and no type yet.
TEST_F(AviFrames, EveryFrameDepthFillsTheParameters) {
  struct Case {
    uint16_t bits;
    int bitsPerSample, samples;
    TIEBitmapPixelFormat format;
  } cases[] = {{1, 1, 1, ie1g}, {4, 4, 1, ie24RGB}, {8, 8, 1, ie24RGB}, {16, 8, 3, ie24RGB}, {24, 8, 3, ie24RGB},
               {32, 8, 3, ie24RGB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    AviSpec s;
    // Two entries are enough for every paletted depth here, because the frame's data are all zero
    // and use entry 0.
    const std::vector<TRGB> table = c.bits <= 8 ? std::vector<TRGB>{{0, 0, 0}, {255, 255, 255}} : std::vector<TRGB>{};
    s.format = DibHeader(3, 2, c.bits, 0, table);
    // Rows are rounded up to four bytes: three pixels of 1 bit give (3 + 31) / 32 = 1 unit, 4
    // bytes; at 24 bits, (72 + 31) / 32 = 3 units, 12 bytes.
    const size_t row = ((3 * size_t(c.bits) + 31) / 32) * 4;
    s.frames = {std::vector<uint8_t>(row * 2, 0)};
    const std::string file = Write("depth" + std::to_string(c.bits) + ".avi", s);
    // Plants a palette and a file type as if left by an earlier load. The type must be gone after
    // opening, the palette after the frame is loaded.
    io_.Params().Palette.assign(3, TRGB{1, 2, 3});
    io_.Params().PaletteCount = 3;
    io_.Params().FileType = ioftPng;
    ASSERT_EQ(io_.OpenAviFile(file), 1);
    EXPECT_EQ(io_.Params().FileType, 0);
    EXPECT_EQ(io_.Params().FileName, Utf8ToUtf16(file));
    // The delay is filled in by loading a frame; opening leaves it at 0.
    EXPECT_EQ(io_.Params().AviFrameDelay, 0);
    io_.LoadAviFrame(0);
    ASSERT_FALSE(io_.Aborting()) << io_.GetAbortReason();
    EXPECT_EQ(io_.Params().BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(io_.Params().SamplesPerPixel, c.samples);
    EXPECT_EQ(io_.GetIEBitmap()->PixelFormat(), c.format);
    EXPECT_EQ(io_.Params().Width, 3);
    EXPECT_EQ(io_.Params().Height, 2);
    EXPECT_EQ(io_.Params().OriginalWidth, 3);
    EXPECT_EQ(io_.Params().OriginalHeight, 2);
    // Paletted frames leave no palette behind either: at 4 and 8 bits the colours are already in
    // the 24-bit pixels.
    EXPECT_EQ(io_.Params().PaletteCount, 0);
    EXPECT_TRUE(io_.Params().Palette.empty());
    io_.CloseAviFile();
  }
}

}  // namespace
