/*
 * Checks the PNM, WBMP and raw-pixel code and the WMF and EMF content tests, mostly on small byte
 * arrays built in the tests themselves. Read copies such an array into a memory stream, rewinds it
 * and runs a reader on a fresh Loaded, whose aborted flag the reader reaches through the progress
 * record; Write does the reverse and returns the bytes a writer produced. Success or damage is
 * therefore judged by that flag, and the result by pixels, parameters and exact header bytes. Two
 * tests compare with ImageMagick instead and are skipped where its convert tool is absent. Colours
 * written as TRGB{...} list blue first, so expected values look reversed beside red-first file
 * data.
 */
#include "imaging/io/formats/pnm_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/io/formats/raw_pixels.h"
#include "imaging/io/formats/wbmp_filter.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

// Holds what one read leaves behind. The atomic can be neither copied nor moved, so neither can
// the struct, and the helpers pass it about by unique_ptr; that also keeps the address of aborted
// fixed while a progress record points to it.
struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::atomic<bool> aborted{false};
};

// Joins header text and binary samples. A string made from a literal ends at its first zero byte,
// so samples that may be zero go in tail and not in the text.
std::vector<uint8_t> Bytes(const std::string& s, std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Runs any reader with the signature (stream, bitmap, params, progress). The parameters are set
// before the call because the reader consults them while decoding, and a caller that needs a
// prepared bitmap allocates it inside its own lambda.
template <class Reader>
std::unique_ptr<Loaded> Read(const std::vector<uint8_t>& bytes, Reader reader, bool native = false) {
  auto l = std::make_unique<Loaded>();
  l->params.NativePixelFormat = native;
  TMemoryStream ms;
  // An empty vector writes nothing, so the reader meets a stream of length zero.
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end; without the rewind the reader would find no data.
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  reader(ms, l->bitmap, l->params, progress);
  return l;
}

std::unique_ptr<Loaded> ReadPnm(const std::vector<uint8_t>& bytes, bool native = false) {
  return Read(bytes, [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { ReadPnmStream(s, b, p, pr); },
              native);
}
std::unique_ptr<Loaded> ReadWbmp(const std::vector<uint8_t>& bytes) {
  return Read(bytes, [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) { ReadWbmpStream(s, b, p, pr); });
}

// Collects a writer's output. The abort check is an EXPECT, so after a failure the bytes are still
// returned and the caller's own checks run too.
template <class Writer>
std::vector<uint8_t> Write(Writer writer) {
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  writer(ms, progress);
  EXPECT_FALSE(aborted);
  std::vector<uint8_t> out(static_cast<size_t>(ms.Size()));
  ms.SetPosition(0);
  if (!out.empty()) ms.ReadBuffer(out.data(), ms.Size());
  return out;
}

// Returns the green channel alone, which is enough for grey pixels, whose three channels are
// equal. The cast lets the helper take a const Loaded.
uint8_t Grey(const Loaded& l, int x, int y) { return const_cast<TIEBitmap&>(l.bitmap).ReadColorAt(x, y).g; }

}  // namespace

TEST(PnmFilter, HeaderAndSampleRules) {
  // Maximum 15 scales 15 to 255; comments are kept without their "#".
  auto p2 = ReadPnm(Bytes("P2\n# made by hand  \n3 1\n15\n0 15 7\n"));
  ASSERT_FALSE(p2->aborted);
  EXPECT_EQ(Grey(*p2, 0, 0), 0);
  EXPECT_EQ(Grey(*p2, 1, 0), 255);
  // 7 * 255 / 15 is exactly 119, so this value does not depend on rounding.
  EXPECT_EQ(Grey(*p2, 2, 0), 119);
  ASSERT_EQ(p2->params.PnmComments.Count(), 1);
  EXPECT_EQ(p2->params.PnmComments[0], "made by hand");

  // Binary grey: 255 unscaled, 100 scales 50 to 127; samples above the maximum clamp.
  auto p5 = ReadPnm(Bytes("P5 3 1 100\n", std::vector<uint8_t>{50, 100, 250}));
  // 50 * 255 / 100 is 127.5 and 127 is expected: scaling drops the fraction and does not round up.
  EXPECT_EQ(Grey(*p5, 0, 0), 127);
  EXPECT_EQ(Grey(*p5, 2, 0), 255);
  // A blank ends the header as well as a line break does. Exactly one such character belongs to
  // it; the next byte is already a sample.
  EXPECT_EQ(Grey(*ReadPnm(Bytes("P5 1 1 255 ", std::vector<uint8_t>{77})), 0, 0), 77);

  // The one-line header keeps its numbers; text colour; text and packed bits.
  auto p3 = ReadPnm(Bytes("P3 2 1 255 10 20 30 40 50 60"));
  EXPECT_EQ(p3->bitmap.ReadColorAt(1, 0), (TRGB{60, 50, 40}));
  // In the text bitmap a 1 is black, so it reads as grey 0. The second row, 110, has no blanks:
  // each digit is a pixel of its own there, unlike the numbers of P2 and P3.
  auto p1 = ReadPnm(Bytes("P1 3 2\n0 1 0\n110"));
  EXPECT_EQ(p1->bitmap.PixelFormat(), ie1g);
  EXPECT_EQ(Grey(*p1, 0, 0), 255);
  EXPECT_EQ(Grey(*p1, 1, 0), 0);
  EXPECT_EQ(Grey(*p1, 2, 1), 255);
  // Nine pixels take two bytes a row, the leftmost pixel in the high bit. The two 0x80 bytes thus
  // blacken pixels 0 and 8, and the last seven bits are padding.
  auto p4 = ReadPnm(Bytes("P4 9 1\n", std::vector<uint8_t>{0x80, 0x80}));
  EXPECT_EQ(Grey(*p4, 0, 0), 0);
  EXPECT_EQ(Grey(*p4, 1, 0), 255);
  EXPECT_EQ(Grey(*p4, 8, 0), 0);

  // Sixteen-bit pixmaps: native 48-bit pictures or the high bytes.
  const auto p6 = Bytes("P6 1 1 65535\n", std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  auto wide = ReadPnm(p6, true);
  ASSERT_EQ(wide->bitmap.PixelFormat(), ieRGB48);
  EXPECT_EQ(wide->bitmap.ReadRGB48At(0, 0).r, 0x1234);
  auto narrow = ReadPnm(p6);
  EXPECT_EQ(narrow->bitmap.ReadColorAt(0, 0), (TRGB{0x9A, 0x56, 0x12}));
  // The parameter reports the depth of the file, even though the picture was narrowed to 8 bits a
  // channel.
  EXPECT_EQ(narrow->params.BitsPerSample, 16);
  // A maximum below 65535 is scaled, not cut to its high byte.
  EXPECT_EQ(ReadPnm(Bytes("P6 1 1 1023\n", std::vector<uint8_t>{3, 0xFF, 0, 0, 0, 0}))->bitmap.ReadColorAt(0, 0).r,
            255);
}

// Covers, in order, an empty file, an unknown magic, a zero width, a zero maximum, a maximum above
// 65535, a sample that is no number, a huge size with no samples behind it, and text with no magic
// at all. The reader must report each through the aborted flag.
TEST(PnmFilter, HostileHeadersAbort) {
  const char* cases[] = {"",       "P7 1 1 255\n", "P5 0 3 255\n", "P5 2 2 0\n",
                         "P6 1 1 70000\n", "P2 1 1 x\n", "P5 99999 99999 255\n", "hello"};
  for (const char* c : cases) EXPECT_TRUE(ReadPnm(Bytes(c))->aborted) << c;
  // A file that ends before its last row is damaged, in binary and in text.
  EXPECT_TRUE(ReadPnm(Bytes("P5 4 4 255\n", std::vector<uint8_t>{9, 9, 9, 9, 9}))->aborted);
  // Three of the four samples are present; the complete file two lines below shows that the
  // missing number is what makes this one damaged.
  EXPECT_TRUE(ReadPnm(Bytes("P2 2 2 255\n1 2 3"))->aborted);
  EXPECT_TRUE(ReadPnm(Bytes("P1 2 2\n1 0 1"))->aborted);
  // The last number ends with the file and no blank follows it. It must still count, or sound
  // files without a final line break would be refused.
  EXPECT_FALSE(ReadPnm(Bytes("P2 2 2 255\n1 2 3 4"))->aborted);
}

// Writes one colour picture as 8-bit colour, 16-bit colour, grey and black-and-white, then reads
// each back. The head strings pin the header byte for byte.
TEST(PnmFilter, WriterKindsRoundTrip) {
  TIEBitmap src;
  src.Allocate(5, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) src.WriteRGBAt(x, y, TRGB{uint8_t(x * 50), uint8_t(y * 90), uint8_t(x * y * 17)});
  struct Case {
    int bits, samples;
    const char* head;
  } cases[] = {{8, 3, "P6 5 3 255\n"}, {16, 3, "P6 5 3 65535\n"}, {8, 1, "P5 \n# hi\n5 3 255\n"}, {1, 1, "P4 \n# hi\n5 3\n"}};
  // Comments are added for the one-sample kinds only, which is why their headers span several
  // lines while the colour headers fit on one.
  for (const auto& c : cases) {
    TIOParamsVals p(nullptr);
    p.BitsPerSample = c.bits;
    p.SamplesPerPixel = c.samples;
    if (c.samples == 1) p.PnmComments.Add("hi");
    const auto bytes = Write([&](TStream& s, TIOProgressRecord& pr) { WritePnmStream(s, src, p, pr); });
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::strlen(c.head))), c.head);
    // This read is not native, so the 16-bit file comes back as 8 bits a channel. It equals the
    // source only if the writer puts the 8-bit value in the high byte of each sample.
    auto back = ReadPnm(bytes);
    ASSERT_FALSE(back->aborted) << c.head;
    // Grey and black-and-white output lose the colours, so for those two kinds only the header and
    // a clean decode are checked.
    if (c.samples == 3) {
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(back->bitmap.ReadColorAt(x, y), src.ReadColorAt(x, y)) << c.head;
    }
  }
  // A comment holding a line break becomes one comment a line, never header text.
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  // Written as it stands, the part after the break would sit where the reader expects the width.
  // It must come back as a second comment.
  p.PnmComments.Add("two\nlines");
  auto back = ReadPnm(Write([&](TStream& s, TIOProgressRecord& pr) { WritePnmStream(s, src, p, pr); }));
  ASSERT_FALSE(back->aborted);
  // The last pixel is right only if the header ended where the reader thinks it did; a shift of
  // one byte would show here.
  EXPECT_EQ(back->bitmap.ReadColorAt(4, 2), src.ReadColorAt(4, 2));
  ASSERT_EQ(back->params.PnmComments.Count(), 2);
  EXPECT_EQ(back->params.PnmComments[1], "lines");
}

// Grey output weighs red, green and blue 21, 71 and 8 of a hundred; the
// content test takes a magic P1..P6 and a positive width and height.
TEST(PnmFilter, GreyWeightsAndContentTest) {
  TIEBitmap src;
  src.Allocate(4, 1, ie24RGB);
  // IEMakeRGB takes red first, unlike the braces of TRGB. A channel value of 100 makes the grey
  // result equal to that channel's weight: 100 * 21 / 100 = 21.
  src.WriteRGBAt(0, 0, IEMakeRGB(100, 0, 0));
  src.WriteRGBAt(1, 0, IEMakeRGB(0, 100, 0));
  src.WriteRGBAt(2, 0, IEMakeRGB(0, 0, 100));
  // The weights add up to 100, so white stays 255 and does not darken.
  src.WriteRGBAt(3, 0, IEMakeRGB(255, 255, 255));
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  const auto bytes = Write([&](TStream& s, TIOProgressRecord& pr) { WritePnmStream(s, src, p, pr); });
  const std::string head = "P5 4 1 255\n";
  // Fatal on failure, because the checks below step back four bytes from the end of the output.
  ASSERT_EQ(bytes.size(), head.size() + 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(head.size())), head);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{21, 71, 8, 255}));

  // The accepted texts hold a header and no samples, so the content test must decide from the
  // header alone. One of them has a comment between magic and width, which has to be skipped.
  struct Case { const char* text; bool pnm; } cases[] = {
      {"P1 2 2\n", true}, {"P4 2 2\n", true},   {"P5 # note\n 3 1 255\n", true}, {"P6 1 1 255\n", true},
      {"P7 1 1 255\n", false}, {"P5 0 1 255\n", false}, {"P3 x 1 255\n", false},    {"hello", false},
  };
  for (const Case& c : cases) {
    const auto b = Bytes(c.text);
    TMemoryStream ms;
    ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    ms.SetPosition(0);
    EXPECT_EQ(IsPnmStream(ms), c.pnm) << c.text;
    // The test must put the position back, so that a reader called next starts at the magic.
    EXPECT_EQ(ms.Position(), 0) << c.text;
  }
}

// Checks that sizes above 255 survive, that widths are coded with the expected bytes, and that bad
// headers are refused: a non-zero first byte, a zero width, sizes of 268435455 each way, and a
// size running past four bytes.
TEST(WbmpFilter, SizesAndRoundTrip) {
  TIEBitmap big;
  big.Allocate(300, 100, ie1g);
  big.Fill(0);
  // Sets the even columns of the first row, leftmost pixel in the high bit. Pixel 10, for example,
  // is bit 0x20 of byte 1.
  for (int x = 0; x < 300; x += 2) big.Scanline(0)[x / 8] |= uint8_t(0x80 >> (x % 8));
  const auto bytes = Write([&](TStream& s, TIOProgressRecord& pr) { WriteWbmpStream(s, big, pr); });
  auto back = ReadWbmp(bytes);
  ASSERT_FALSE(back->aborted);
  // The whole picture, not its top-left 255 x 85.
  EXPECT_EQ(back->bitmap.Width(), 300);
  EXPECT_EQ(back->bitmap.Height(), 100);
  EXPECT_EQ(Grey(*back, 0, 0), 255);
  EXPECT_EQ(Grey(*back, 1, 0), 0);
  EXPECT_EQ(Grey(*back, 298, 0), 255);
  EXPECT_EQ(Grey(*back, 299, 0), 0);
  // Multi-byte integers: 200 takes two bytes (0x81 0x48); 300 reads back whole.
  TIEBitmap mid;
  mid.Allocate(200, 50, ie1g);
  const auto mb = Write([&](TStream& s, TIOProgressRecord& pr) { WriteWbmpStream(s, mid, pr); });
  // Width starts at offset 2, after two leading bytes. 200 is 1 * 128 + 72: the first byte carries
  // the 1 with its high bit set to announce another, the second is 72, or 0x48.
  EXPECT_EQ(mb[2], 0x81);
  EXPECT_EQ(mb[3], 0x48);
  // 0x82 0x2C is 2 * 128 + 44 = 300, and the final 1 is the height. A row of 300 bits takes 38
  // bytes, the number appended next.
  std::vector<uint8_t> wide = {0, 0, 0x82, 0x2C, 1};
  wide.resize(wide.size() + 38, 0xFF);
  auto w300 = ReadWbmp(wide);
  ASSERT_FALSE(w300->aborted);
  EXPECT_EQ(w300->bitmap.Width(), 300);
  // Sizes take as many seven-bit groups as they need.
  const std::pair<int32_t, std::vector<uint8_t>> sizes[] = {
      {1, {0x01}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {16383, {0xFF, 0x7F}}, {16384, {0x81, 0x80, 0x00}}};
  for (const auto& [width, code] : sizes) {
    SCOPED_TRACE(width);
    TIEBitmap row;
    row.Allocate(width, 1, ie1g);
    row.Fill(0);
    // Only the last pixel of the row is set, so finding it white after the round trip shows that
    // the row was written and read to its end.
    row.Scanline(0)[(width - 1) / 8] |= uint8_t(0x80 >> ((width - 1) % 8));
    const auto file = Write([&](TStream& s, TIOProgressRecord& pr) { WriteWbmpStream(s, row, pr); });
    // Two leading bytes, the width code and one byte for a height of 1 are the least a file can
    // hold before its rows.
    ASSERT_GE(file.size(), 3 + code.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 2, file.begin() + 2 + std::ptrdiff_t(code.size())), code);
    auto read = ReadWbmp(file);
    ASSERT_FALSE(read->aborted);
    ASSERT_EQ(read->bitmap.Width(), width);
    EXPECT_EQ(Grey(*read, width - 1, 0), 255);
  }
  // A fourth byte that announces a fifth leaves the header unread.
  for (const auto& bad : {std::vector<uint8_t>{1, 0, 1, 1, 0}, std::vector<uint8_t>{0, 0, 0, 5},
                          std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0},
                          std::vector<uint8_t>{0, 0, 0x80, 0x80, 0x80, 0x81, 0x01, 0x01, 0xFF}})
    EXPECT_TRUE(ReadWbmp(bad)->aborted);
  // A file that ends inside its rows is damaged, not a picture with black rows.
  wide.pop_back();
  // One byte of the 38 is gone, and that is enough to make the picture damaged.
  EXPECT_TRUE(ReadWbmp(wide)->aborted);
}

// Loads the same 3 x 2 picture from packed rows, padded rows, separate planes and behind a header,
// and expects identical pixels. The raw format carries no size, so load allocates the bitmap
// before reading.
TEST(RawPixels, AlignmentPlanesAndOrder) {
  auto load = [](const std::vector<uint8_t>& bytes, int align, bool planar, bool bgr, int header = 0) {
    auto l = std::make_unique<Loaded>();
    l->bitmap.Allocate(3, 2, ie24RGB);
    l->bitmap.Fill(0);
    l->params.RawPixelsRowAlign = align;
    l->params.RawPixelsPlanar = planar;
    l->params.RawPixelsBgr = bgr;
    l->params.RawPixelsHeaderSize = header;
    TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    // No aborted flag is attached here, so l->aborted tells nothing in this test; the pixels are
    // the evidence.
    TIOProgressRecord pr;
    ReadRawPixelsStream(ms, l->bitmap, l->params, pr);
    return l;
  };
  // Every sample is 100 * channel + 10 * row + column, so a misplaced byte betrays where it came
  // from. The largest is 212, which fits a byte.
  std::vector<uint8_t> rgb9, rgb12, planes;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) rgb9.push_back(uint8_t(100 * c + 10 * y + x));
    // Nine bytes of pixels and three of filler make 12, a multiple of 32 bits. The filler 0xEE is
    // no valid sample, so reading it as one would be noticed.
    rgb12.insert(rgb12.end(), rgb9.end() - 9, rgb9.end());
    rgb12.insert(rgb12.end(), 3, 0xEE);
  }
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) planes.push_back(uint8_t(100 * c + 10 * y + x));
  auto a = load(rgb9, 8, false, false), b = load(rgb12, 32, false, false), c = load(planes, 8, true, false);
  std::vector<uint8_t> withHeader(100, 0x55);
  withHeader.insert(withHeader.end(), rgb9.begin(), rgb9.end());
  auto d = load(withHeader, 8, false, false, 100);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const TRGB want{uint8_t(200 + 10 * y + x), uint8_t(100 + 10 * y + x), uint8_t(10 * y + x)};
      EXPECT_EQ(a->bitmap.ReadColorAt(x, y), want);
      EXPECT_EQ(b->bitmap.ReadColorAt(x, y), want);
      EXPECT_EQ(c->bitmap.ReadColorAt(x, y), want);
      EXPECT_EQ(d->bitmap.ReadColorAt(x, y), want);
    }
  // With the blue-first option the same first bytes 0, 100, 200 are blue, green and red, so they
  // fill TRGB in their own order.
  EXPECT_EQ(load(rgb9, 8, false, true)->bitmap.ReadColorAt(0, 0), (TRGB{0, 100, 200}));
}

// Data that end early: the rows and pixels they hold are read (in the
// picture's own order), the rest stays as it was, and the picture is damaged.
// An alignment that is not whole bytes reads nothing and says so.
TEST(RawPixels, DataEndingEarlyAndAlignmentsOfNoWholeBytes) {
  // The byte counts follow from 9 bytes a row: 13 are one row, one pixel and a stray byte, and 4
  // are one pixel and a stray byte. A pixel that is only partly there does not count as read.
  struct Case {
    const char* name;
    size_t bytes;  // of the 18 that two whole rows take
    bool planar;
    int align;
    int wholeRows;     // rows read with every pixel
    int pixelsOfNext;  // pixels of the row after them that the data reach
    bool damaged;
  } cases[] = {{"whole", 18, false, 8, 2, 0, false},
               {"inside the second row", 13, false, 8, 1, 1, true},
               {"inside the first row", 4, false, 8, 0, 1, true},
               {"inside the last plane", 16, true, 8, 2, 0, true},
               {"alignment of 12 bits", 18, false, 12, 0, 0, true},
               {"alignment of 4 bits", 18, false, 4, 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int ch = 0; ch < 3; ++ch) data.push_back(uint8_t(100 * ch + 10 * y + x));
    if (c.planar) {
      std::vector<uint8_t> planes;
      // Starting at ch and stepping by three picks one channel, turning the interleaved samples
      // into three planes of six bytes.
      for (int ch = 0; ch < 3; ++ch)
        for (size_t i = static_cast<size_t>(ch); i < data.size(); i += 3) planes.push_back(data[i]);
      data = planes;
    }
    // Cuts the data after any regrouping, so 16 planar bytes hold all of red and green but only
    // four of the six blue samples.
    data.resize(c.bytes);
    // The bitmap is allocated and filled inside the lambda because Read creates the Loaded itself.
    auto l = Read(data, [&](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
      b.Allocate(3, 2, ie24RGB);
      b.Fill(0x77);
      p.RawPixelsRowAlign = c.align;
      p.RawPixelsPlanar = c.planar;
      ReadRawPixelsStream(s, b, p, pr);
    });
    EXPECT_EQ(l->aborted, c.damaged);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const bool read = y < c.wholeRows || (y == c.wholeRows && x < c.pixelsOfNext);
        TRGB want = read ? TRGB{uint8_t(200 + 10 * y + x), uint8_t(100 + 10 * y + x), uint8_t(10 * y + x)}
                         : TRGB{0, 0, 0x77};  // the fill colour
        if (c.planar && y == 1 && x > 0) want.b = 0x77;  // the blue plane ends before them: the fill's byte
        EXPECT_EQ(l->bitmap.ReadColorAt(x, y), want) << x << "," << y;
      }
  }
}

// Each check runs through a lambda that also demands the position be back at 0, whatever the
// answer was.
TEST(MetafileTests, PlaceableAndShortStreams) {
  auto test = [](std::vector<uint8_t> bytes, bool (*fn)(TStream&)) {
    TMemoryStream ms;
    if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    ms.SetPosition(0);
    const bool r = fn(ms);
    EXPECT_EQ(ms.Position(), 0);
    return r;
  };
  // 22 bytes of placeable header and 18 of the ordinary one make the 40. The 1 and the 9 at
  // offsets 22 and 24 are the same fields the plain file below has at 0 and 2.
  std::vector<uint8_t> wmf(40, 0);
  wmf[0] = 0xD7, wmf[1] = 0xCD, wmf[2] = 0xC6, wmf[3] = 0x9A;
  wmf[22] = 1, wmf[24] = 9;
  EXPECT_TRUE(test(wmf, IsWmfStream));
  auto two = wmf;
  two[22] = 2;
  EXPECT_FALSE(test(two, IsWmfStream));
  // Thirty bytes leave 8 of the 18 that the second header needs; the leading key alone must not be
  // enough.
  wmf.resize(30);  // the header after the placeable one is cut
  EXPECT_FALSE(test(wmf, IsWmfStream));
  std::vector<uint8_t> plain(18, 0);
  plain[0] = 1, plain[2] = 9;
  EXPECT_TRUE(test(plain, IsWmfStream));
  // The signature fills offsets 40 to 43, so 44 bytes are the shortest stream that can pass;
  // cutting one removes the F.
  std::vector<uint8_t> emf(44, 0);
  emf[0] = 1;
  emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  EXPECT_TRUE(test(emf, IsEmfStream));
  emf.resize(43);
  EXPECT_FALSE(test(emf, IsEmfStream));
  EXPECT_FALSE(test({}, IsEmfStream));
}

// A picture wider and taller than 255 is written whole, as ImageMagick reads it.
TEST(WbmpFilter, LargePicturesAreWrittenWhole) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  TIEBitmap big;
  // Both sides exceed 255, and 301 is no multiple of 8, so the last byte of each row is partly
  // padding.
  big.Allocate(301, 260, ie1g);
  big.Fill(0);
  // Draws a checkerboard of 7 x 5 blocks. Seven does not divide a byte, so the block edges fall on
  // different bits and a shifted or reversed byte would show.
  for (int32_t y = 0; y < 260; ++y)
    for (int32_t x = 0; x < 301; ++x)
      if ((x / 7 + y / 5) % 2) big.Scanline(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
  const auto bytes = Write([&](TStream& s, TIOProgressRecord& pr) { WriteWbmpStream(s, big, pr); });
  const std::string file = dir.File("big.wbmp");
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const auto rgb = extools::MagickRgb(file);
  // Three bytes a pixel, row by row. The size is checked first because the loop indexes by it.
  ASSERT_EQ(rgb.size(), 301u * 260 * 3);
  for (int32_t y = 0; y < 260; ++y)
    for (int32_t x = 0; x < 301; ++x)
      ASSERT_EQ(rgb[(size_t(y) * 301 + x) * 3], (x / 7 + y / 5) % 2 ? 255 : 0) << x << "," << y;
}

// The file suffix selects colour, grey or bitmap output, and "-compress None" the text forms. A
// tolerance of 1 allows for rounding: 0x12FF cut to its high byte is 0x12 but rounds to 0x13. A
// depth of 4 needs none, as 255 / 15 is exactly 17.
TEST(PnmFilter, FilesOfAnotherProgramDecodeAlike) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    const char* options;
    int tolerance;
  } cases[] = {{"a.ppm", "-depth 8", 0},
               {"b.pgm", "-depth 8", 0},
               {"c.pbm", "", 0},
               {"d.ppm", "-depth 8 -compress None", 0},
               {"e.pgm", "-depth 8 -compress None", 0},
               {"f.ppm", "-depth 16", 1},
               {"g.pgm", "-depth 16", 1},
               {"h.pbm", "-compress None", 0},
               {"i.ppm", "-depth 10", 1},
               {"j.pgm", "-depth 4", 0},
               {"k.pgm", "-depth 16 -compress None", 1}};
  for (const auto& c : cases) {
    const std::string file = dir.File(c.name);
    // The plasma picture is random, so the expected pixels are taken from the file just written
    // and cannot be stored in the test.
    ASSERT_TRUE(extools::Run("convert -size 21x13 plasma:fractal " + std::string(c.options) + " '" + file + "'"));
    const auto expected = extools::MagickRgb(file);
    ASSERT_EQ(expected.size(), 21u * 13 * 3);
    auto l = ReadPnm(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << c.name;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 21; ++x) {
        const TRGB got = l->bitmap.ReadColorAt(x, y);
        const uint8_t* e = &expected[(static_cast<size_t>(y) * 21 + x) * 3];
        ASSERT_NEAR(got.r, e[0], c.tolerance) << c.name << " " << x << "," << y;
        ASSERT_NEAR(got.g, e[1], c.tolerance) << c.name;
        ASSERT_NEAR(got.b, e[2], c.tolerance) << c.name;
      }
  }
}

// Every pixel format the raw reader takes, interleaved and planar, rows padded
// to 32 bits: the bytes land where the picture keeps them (colour swapped to
// its blue-first order, 16-bit samples whole), with progress by rows, or 0,
// 33, 66, 100 over three planes and quarters over four.
TEST(RawPixels, EveryPixelFormatAndItsProgress) {
  struct Case {
    TIEBitmapPixelFormat format;
    bool planar;
    // sampleBytes is also used for interleaved colour, where it sets the distance of the red and
    // blue swap below, so it must be right in those rows too.
    int planes, sampleBytes;  // planar layouts
    std::vector<int> progress;
  } cases[] = {{ie1g, false, 1, 1, {0, 33, 66}},        {ie8g, false, 1, 1, {0, 33, 66}},
               {ie8p, false, 1, 1, {0, 33, 66}},        {ieGray16, false, 1, 2, {0, 33, 66}},
               {ie32f, false, 1, 4, {0, 33, 66}},       {ie24RGB, false, 3, 1, {0, 33, 66}},
               {ieRGB48, false, 3, 2, {0, 33, 66}},     {ieCMYK, false, 4, 1, {0, 33, 66}},
               {ie24RGB, true, 3, 1, {0, 33, 66, 100}}, {ieRGB48, true, 3, 2, {0, 33, 66, 100}},
               {ieCMYK, true, 4, 1, {0, 25, 50, 75, 100}}};
  const int32_t w = 3, h = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << (c.planar ? " planar" : ""));
    // Serves only to ask the bits per pixel of the format. Three pixels of ie1g are 3 bits, which
    // round up to one byte.
    TIEBitmap probe(w, h, c.format);
    const size_t pixelBytes = static_cast<size_t>((w * probe.GetBitsPerPixel() + 7) / 8);
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> want(h);
    if (!c.planar) {
      // Rounds up to whole groups of 4 bytes: 9 become 12 and 18 become 20, while 12 stay 12.
      const size_t rowBytes = (pixelBytes + 3) / 4 * 4;
      for (int y = 0; y < h; ++y) {
        for (size_t i = 0; i < rowBytes; ++i) data.push_back(i < pixelBytes ? uint8_t(y * 50 + i + 1) : 0xEE);
        // Takes the row just appended without its padding.
        want[y].assign(data.end() - static_cast<std::ptrdiff_t>(rowBytes), data.end() - static_cast<std::ptrdiff_t>(rowBytes - pixelBytes));
      }
    } else {
      const size_t planeRow = static_cast<size_t>(w * c.sampleBytes), planeRowBytes = (planeRow + 3) / 4 * 4;
      for (auto& row : want) row.assign(pixelBytes, 0);
      for (int p = 0; p < c.planes; ++p)
        for (int y = 0; y < h; ++y)
          for (size_t j = 0; j < planeRowBytes; ++j) {
            // The fourth plane can pass 255 and wrap, as 3 * 80 + 2 * 10 + 2 + 1 = 263 becomes 7.
            // That does no harm, since the data and the expected row get the same byte.
            const uint8_t v = j < planeRow ? uint8_t(p * 80 + y * 10 + j + 1) : 0xEE;
            data.push_back(v);
            if (j < planeRow) {
              const size_t x = j / static_cast<size_t>(c.sampleBytes), k = j % static_cast<size_t>(c.sampleBytes);
              // Finds the interleaved place of a planar byte. For ieRGB48, plane 1 and j = 5 give
              // x = 2 and k = 1, hence (2 * 3 + 1) * 2 + 1 = 15.
              want[y][(x * static_cast<size_t>(c.planes) + static_cast<size_t>(p)) * static_cast<size_t>(c.sampleBytes) + k] = v;
            }
          }
    }
    if (c.format == ie24RGB || c.format == ieRGB48)  // red first in the data, blue first in the picture
      for (auto& row : want)
        for (size_t x = 0; x < static_cast<size_t>(w); ++x)
          for (int k = 0; k < c.sampleBytes; ++k) {
            // Swaps the first and third sample of a pixel byte by byte, so the order of bytes
            // inside a 16-bit sample is kept. ieCMYK is left out and stays in file order.
            const size_t at = x * 3 * static_cast<size_t>(c.sampleBytes) + static_cast<size_t>(k);
            std::swap(row[at], row[at + 2 * static_cast<size_t>(c.sampleBytes)]);
          }
    std::vector<int> events;
    auto l = Read(data, [&](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& pr) {
      b.Allocate(w, h, c.format);
      p.RawPixelsRowAlign = 32;
      p.RawPixelsPlanar = c.planar;
      // Records each percentage in order, so a missing, repeated or extra report fails the
      // comparison as well as a wrong number.
      pr.OnProgress = [&](TObject*, int percent) { events.push_back(percent); };
      ReadRawPixelsStream(s, b, p, pr);
    });
    ASSERT_FALSE(l->aborted);
    EXPECT_EQ(events, c.progress);
    // Compares the stored bytes and not colours, which covers palette, float and CMYK pictures
    // alike; bytes of a scanline beyond the pixels are left out.
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(std::vector<uint8_t>(l->bitmap.Scanline(y), l->bitmap.Scanline(y) + pixelBytes), want[y]) << "row " << y;
  }
}
