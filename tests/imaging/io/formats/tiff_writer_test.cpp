/*
 * Checks the TIFF writer by writing small generated pictures to memory streams and comparing the
 * result with what libtiff's tools, Pillow, exiftool and the library's own reader make of it. The
 * picture builders give repeatable pixels, writeTiff turns a picture into bytes and a temporary
 * file, and Dir opens such bytes again so that a test can look at single tags. One table of cases
 * drives two round trips, through outside programs and through ReadTiffStream; the other tests
 * take narrower rules such as alpha, strips, page links or fax options. The writer reports trouble
 * through the progress record's Aborting flag and the number of pages it returns.
 */
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/formats/tiff_tag_list_internal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/formats/tiff_directory.h"
#include "imaging/io/codecs/tiff_lzw_encoder.h"
#include "imaging/io/formats/tiff_reader.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/tiff_hooks_guard.h"
#include "tests/unicode/temp_dir.h"

namespace {

const char* kPython = "/usr/bin/python3";

// The result of one write. The shared folder keeps the file behind path on disk for as long as a
// copy of this struct lives, so a test must hold the Written while outside tools read the path.
struct Written {
  std::shared_ptr<const TempDir> dir;  // removed with the last copy
  std::string path;
  std::vector<uint8_t> bytes;
  int32_t pages = 0;
  bool aborted = false;
};

// Writes one picture as a new TIFF, first to memory and then to a file with the same bytes, so tag
// checks and outside tools see identical data. It asserts nothing itself: callers look at pages
// and aborted.
Written writeTiff(TIEBitmap* bitmap, TIOParamsVals& params, const std::string& name) {
  Written w;
  TMemoryStream s;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  w.pages = WriteTiffStream(s, false, bitmap, progress, params);
  w.aborted = aborted;
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  // The stream dies with this function, so its bytes are copied out rather than pointed at.
  w.bytes.assign(p, p + s.Size());
  // A folder of its own: runs of the tests side by side must not share files.
  w.dir = std::make_shared<const TempDir>();
  w.path = w.dir->File(name + ".tif");
  FILE* f = std::fopen(w.path.c_str(), "wb");
  std::fwrite(w.bytes.data(), 1, w.bytes.size(), f);
  std::fclose(f);
  return w;
}

// Red, green, blue bytes of a picture as the file should show them.
std::vector<uint8_t> rgbOf(TIEBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      // The three bytes are listed by name because TRGB itself starts with blue, while Pillow's
      // RGB output starts with red.
      const TRGB c = b.ReadColorAt(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

// Decodes a file with Pillow and returns its raw samples: three bytes a pixel for RGB, one for L,
// four for RGBA. Errors go to /dev/null, so a file Pillow cannot open shows up only as missing
// bytes, which the callers' size or content comparison catches. The path sits inside both shell
// and Python quotes and must contain none.
std::vector<uint8_t> pilPixels(const std::string& path, const char* mode) {
  return extools::Capture(std::string(kPython) + " -c \"import sys; from PIL import Image; im = Image.open('" + path +
                          "'); sys.stdout.buffer.write(im.convert('" + mode + "').tobytes())\" 2>/dev/null");
}

// Cells of 7 by 5 pixels in random colours, seeded from the width and colour count so that each
// run draws the same picture. At x = 15, y = 6 the index is 2 + 1 * 3 = 5, which is entry 1 of a
// palette of four. Small pictures reach only part of a large palette: 61 by 37 pixels give indexes
// 0 to 8 + 7 * 3 = 29.
std::unique_ptr<TIEBitmap> colourPicture(int32_t w, int32_t h, int colours) {
  auto b = TIEBitmap::CreateSized(w, h, ie24RGB);
  std::mt19937 rng(static_cast<uint32_t>(w * 31 + colours));
  std::vector<TRGB> palette(colours);
  for (auto& c : palette) c = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->WriteRGBAt(x, y, palette[((x / 7) + (y / 5) * 3) % colours]);
  return b;
}

// A gradient whose samples wrap at 256 in wide pictures: x = 86, y = 0 gives 258, stored as 2. At
// 64 by 48, the size used for JPEG, the largest sums are 236, 235 and 220, so no wrap puts a hard
// edge into the picture.
std::unique_ptr<TIEBitmap> smoothPicture(int32_t w, int32_t h) {
  auto b = TIEBitmap::CreateSized(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b->WriteRGBAt(x, y, TRGB{uint8_t(x * 3 + y), uint8_t(y * 5), uint8_t((x + y) * 2)});
  return b;
}

// One bit a pixel, the leftmost in the top bit: a disc around (40, 30), diagonals 37 pixels apart
// and the last four columns are cleared on a ground of ones. These give the fax coders long runs,
// short runs and a run that ends at the row's edge.
std::unique_ptr<TIEBitmap> bilevelPicture(int32_t w, int32_t h) {
  auto b = TIEBitmap::CreateSized(w, h, ie1g);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    // Whole bytes are filled, so the padding bits are ones as well: 203 pixels take 26 bytes, of
    // which the last five bits lie outside the picture.
    std::memset(row, 0xFF, (w + 7) / 8);
    for (int32_t x = 0; x < w; ++x)
      if ((x - 40) * (x - 40) + (y - 30) * (y - 30) < 600 || (x + y) % 37 == 0 || x > w - 5)
        row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
  }
  return b;
}

// Opens one page's directory from a copy of the file's bytes; index counts pages from 0. The
// checks in the constructor are EXPECT because ASSERT returns from the function, which a
// constructor does not allow, so a bad file is reported and the test goes on.
struct Dir {
  std::vector<uint8_t> bytes;
  TMemoryStream stream;
  TTIFFDirectory dir;
  explicit Dir(const std::vector<uint8_t>& b, int32_t index = 0) : bytes(b) {
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    uint32_t first = 0;
    int32_t count = 0;
    EXPECT_TRUE(ReadTiffHeader(stream, 0, dir, first));
    EXPECT_TRUE(LoadTiffDirectory(dir, index, first, count));
  }
  // Gives -1 for a tag that is absent, so comparing with -1 is how the tests state that a tag must
  // not be written.
  int64_t tag(uint16_t t) const { return GetTiffTagValue(dir, t, -1); }
};

struct Case {
  const char* name;
  // Kinds 4 to 7 choose CMYK, RGB48, Gray16 and 8g, in that order, through the format table in
  // casePicture.
  int kind;  // 0 colour, 1 bilevel, 2 grey, 3 few colours
  int32_t bps, spp;
  uint8_t compression;
  int32_t fillOrder;
  uint16_t compressionTag, photometricTag;
  // The largest difference allowed in a colour sample; 0 asks for exact pixels. With -1 the
  // outside round trip stops after libtiff's checks, while the library's own reader is still held
  // to a limit.
  int tolerance;  // -1: libtiff only
};
// The last three numbers of a row are expectations: compression tag, photometric tag and
// tolerance. They need not follow the request: grey8_g3_becomes_none asks for a fax scheme on
// 8-bit grey and expects tag 259 to be 1, uncompressed. The fax rows expect photometric 0, the
// other bilevel rows 1.
const Case kCases[] = {
    {"rgb_none", 0, 8, 3, tcNone, 1, 1, 2, 0},
    {"rgb_lzw", 0, 8, 3, tcLzw, 1, 5, 2, 0},
    {"rgb_packbits", 0, 8, 3, tcPackBits, 1, 32773, 2, 0},
    {"rgb_zip", 0, 8, 3, tcZip, 1, 32946, 2, 0},
    {"rgb_jpeg", 0, 8, 3, tcJpeg, 1, 7, 6, 40},
    {"rgb_oldjpeg", 0, 8, 3, tcOldJpeg, 1, 6, 6, -1},
    {"bw_none", 1, 1, 1, tcNone, 1, 1, 1, 0},
    {"bw_huffman", 1, 1, 1, tcCcittHuffman, 1, 2, 0, 0},
    {"bw_g3_1d", 1, 1, 1, tcG3Fax1D, 1, 3, 0, 0},
    {"bw_g3_2d", 1, 1, 1, tcG3Fax2D, 2, 3, 0, 0},
    {"bw_g4", 1, 1, 1, tcG4Fax, 1, 4, 0, 0},
    {"bw_g4_lsb", 1, 1, 1, tcG4Fax, 2, 4, 0, 0},
    {"bw_lzw", 1, 1, 1, tcLzw, 1, 5, 1, 0},
    {"bw_packbits", 1, 1, 1, tcPackBits, 1, 32773, 1, 0},
    {"grey8_lzw", 2, 8, 1, tcLzw, 1, 5, 1, 0},
    {"grey8_g3_becomes_none", 2, 8, 1, tcG3Fax2D, 1, 1, 1, 0},
    {"palette8_zip", 0, 8, 1, tcZip, 1, 32946, 3, 0},
    {"palette4_packbits", 3, 4, 1, tcPackBits, 1, 32773, 3, 0},
    {"palette2_none", 3, 2, 1, tcNone, 1, 1, 3, 0},
    {"cmyk_lzw", 4, 8, 4, tcLzw, 1, 5, 5, -1},
    {"rgb48_zip", 5, 16, 3, tcZip, 1, 32946, 2, -1},
    {"grey16_none", 6, 16, 1, tcNone, 1, 1, 1, -1},
    {"grey8_packbits", 7, 8, 1, tcPackBits, 1, 32773, 1, 0},
};

// The picture of a case, in the layout the case names.
std::unique_ptr<TIEBitmap> casePicture(const Case& c) {
  std::unique_ptr<TIEBitmap> picture;
  // The colour count follows the case's depth: 200 for an 8-bit palette, and below 11 for four
  // bits and 3 for two, so that the palette can hold each colour exactly and a tolerance of 0 is
  // fair.
  if (c.kind == 0) picture = colourPicture(61, 37, c.spp == 1 ? 200 : 256);
  if (c.kind == 3) picture = colourPicture(61, 37, c.bps == 2 ? 3 : 11);
  if (c.kind == 1) picture = bilevelPicture(203, 71);
  if (c.kind == 2) {
    picture = smoothPicture(50, 20);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 50; ++x) {
        // Wraps near the right edge: x = 49, y = 19 gives 264, stored as 8. Equal red, green and
        // blue make the 24-bit picture a grey one.
        const uint8_t v = uint8_t(x * 5 + y);
        picture->WriteRGBAt(x, y, TRGB{v, v, v});
      }
  }
  if (c.kind >= 4) {
    static constexpr TIEBitmapPixelFormat kFormats[] = {ieCMYK, ieRGB48, ieGray16, ie8g};
    auto source = smoothPicture(45, 21);
    // The index is kind - 4, so a new kind above 7 needs a new entry in kFormats as well.
    picture = TIEBitmap::CreateSized(45, 21, kFormats[c.kind - 4]);
    picture->ConvertFrom(*source);
  }
  // Replaces whatever the kind built. Lossy coding stays close to a gradient, whereas the hard
  // cell edges of colourPicture would differ by much more.
  if (c.compression == tcJpeg || c.compression == tcOldJpeg) picture = smoothPicture(64, 48);
  return picture;
}

class TiffWriterTest : public testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all, so the bodies may call both
    // programs without asking again.
    if (!extools::Have("tiffcp") || !extools::Have(kPython)) GTEST_SKIP() << "tiffcp or python3 missing";
  }
  // A member rather than a local, so it is in place before the body starts and is released after
  // it, even when an ASSERT leaves the body early.
  TiffHooksGuard hooks_;
};

// Every compression the writer produces for each pixel layout is decoded by
// libtiff (tiffcp) and, where Pillow reads it, to the picture's pixels.
TEST_F(TiffWriterTest, RoundTripTableThroughIndependentReaders) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TIEBitmap> picture = casePicture(c);
    TIOParamsVals params(nullptr);
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = c.spp;
    params.TiffCompression = c.compression;
    params.TiffFillOrder = c.fillOrder;
    const Written w = writeTiff(picture.get(), params, c.name);
    ASSERT_FALSE(w.aborted);
    ASSERT_EQ(w.pages, 1);
    const Dir d(w.bytes);
    EXPECT_EQ(d.tag(259), c.compressionTag);
    EXPECT_EQ(d.tag(262), c.photometricTag);
    if (c.compression == tcLzw && c.kind == 0) {
      // Tag 317 is the predictor; 2 means that each sample is stored as its difference from the
      // same sample of the pixel to the left.
      EXPECT_EQ(d.tag(317), 2);
    }
    // libtiff cannot re-encode subsampled JPEG data; Pillow reads those files
    // itself.
    const bool jpeg = c.compression == tcJpeg || c.compression == tcOldJpeg;
    const std::string copy = jpeg ? w.path : w.path + ".copy.tif";
    if (!jpeg) {
      // Rewriting without compression makes libtiff decode the page, so the pixels Pillow reads
      // further down are libtiff's reading of the file.
      EXPECT_TRUE(extools::Run("tiffcp -c none '" + w.path + "' '" + copy + "'"));
    }
    const std::string info = [&] {
      auto o = extools::Capture("tiffinfo -D '" + w.path + "' 2>&1");
      return std::string(o.begin(), o.end());
    }();
    // The first letter is left out so that both "Error" and "error" are found.
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    if (c.tolerance < 0) continue;
    const auto got = pilPixels(copy, "RGB");
    const auto want = rgbOf(*picture);
    // Must stop the test on a mismatch, since the loop below indexes want by the length of got.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, c.tolerance);
  }
}

// The same table read back by the library's own TIFF reader.
TEST(TiffWriterReader, RoundTripTable) {
  TiffHooksGuard hooks;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TIEBitmap> picture = casePicture(c);
    TIOParamsVals params(nullptr);
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = c.spp;
    params.TiffCompression = c.compression;
    params.TiffFillOrder = c.fillOrder;
    TMemoryStream s;
    std::atomic<bool> abort{false};
    TIOProgressRecord progress;
    progress.Aborting = &abort;
    ASSERT_EQ(WriteTiffStream(s, false, picture.get(), progress, params), 1);
    // Writing leaves the position behind the data; the reader starts where the stream stands.
    s.SetPosition(0);
    TIEBitmap back;
    TIOParamsVals rp(nullptr);
    std::unique_ptr<TIEMask> mask;
    int32_t pages = 0;
    // The same progress record serves the writer and the reader, so the abort check after this
    // call covers both.
    ReadTiffStream(s, back, rp, progress, mask, pages, TiffReadOptionsFor(rp));
    ASSERT_FALSE(abort);
    EXPECT_EQ(pages, 1);
    ASSERT_EQ(back.Width(), picture->Width());
    ASSERT_EQ(back.Height(), picture->Height());
    const auto got = rgbOf(back), want = rgbOf(*picture);
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    // The rows marked -1 are compared here too: the greater of -1 and 0 is 0, so CMYK and 16-bit
    // pages must come back exactly, and only old-style JPEG is given 40.
    EXPECT_LE(worst, std::max(c.tolerance, c.compression == tcOldJpeg ? 40 : 0));
  }
}

// Positions far beyond what ten-thousandths hold in 32 bits keep their value.
TEST(TiffWriterReader, PagePositionsOfAnySizeReadBack) {
  TiffHooksGuard hooks;
  // 214748 * 10000 = 2147480000 still fits a signed 32-bit number, 214749 * 10000 does not, so the
  // pair stands on either side of the limit. -7 is expected back as 7. The last entry is the most
  // negative value plus one; its size, 2147483647, comes back as 2000000000.
  const int32_t positions[] = {1, -7, 214748, 214749, 2000000000, std::numeric_limits<int32_t>::min() + 1};
  for (int32_t pos : positions) {
    SCOPED_TRACE(pos);
    std::unique_ptr<TIEBitmap> picture = smoothPicture(8, 4);
    TIOParamsVals params(nullptr);
    params.TiffXPos = pos;
    params.TiffYPos = pos;
    TMemoryStream s;
    std::atomic<bool> abort{false};
    TIOProgressRecord progress;
    progress.Aborting = &abort;
    ASSERT_EQ(WriteTiffStream(s, false, picture.get(), progress, params), 1);
    s.SetPosition(0);
    TIEBitmap back;
    TIOParamsVals rp(nullptr);
    std::unique_ptr<TIEMask> mask;
    int32_t pages = 0;
    ReadTiffStream(s, back, rp, progress, mask, pages);
    ASSERT_FALSE(abort);
    // The tag is unsigned; the reader clamps to two thousand million.
    const int64_t want = std::min<int64_t>(std::abs(int64_t(pos)), 2000000000);
    EXPECT_EQ(rp.TiffXPos, want);
    EXPECT_EQ(rp.TiffYPos, want);
  }
}

// A picture with EXIF read from a TIFF and written again keeps its
// description and its short wide texts, each time over.
TEST(TiffWriterReader, ExifTextsSurviveRepeatedRoundTrips) {
  TiffHooksGuard hooks;
  std::unique_ptr<TIEBitmap> picture = smoothPicture(6, 4);
  auto params = std::make_unique<TIOParamsVals>(nullptr);
  params->HasExif = true;
  params->ExifImageDescription = "A description";
  // One character and its zero take four bytes and fit the entry's value field, while the longer
  // comment needs 30 bytes stored elsewhere. The two texts therefore take different paths through
  // writer and reader.
  params->ExifXPTitle = u"T";
  params->ExifXPComment = u"Longer comment";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    TMemoryStream s;
    std::atomic<bool> abort{false};
    TIOProgressRecord progress;
    progress.Aborting = &abort;
    ASSERT_EQ(WriteTiffStream(s, false, picture.get(), progress, *params), 1);
    // The EXIF directory holds an entry: other readers refuse empty ones.
    TTIFFDirectory dir;
    uint32_t first = 0;
    ASSERT_TRUE(ReadTiffHeader(s, 0, dir, first));
    ASSERT_TRUE(LoadTiffDirectoryAt(dir, first));
    // Tag 34665 holds the offset of the EXIF directory. It is read from dir as an argument, before
    // the call loads that directory into the same dir.
    EXPECT_TRUE(LoadTiffDirectoryAt(dir, static_cast<int64_t>(GetTiffTagValue(dir, 34665, 0))));
    s.SetPosition(0);
    TIEBitmap back;
    auto rp = std::make_unique<TIOParamsVals>(nullptr);
    std::unique_ptr<TIEMask> mask;
    int32_t pages = 0;
    ReadTiffStream(s, back, *rp, progress, mask, pages, TiffReadOptionsFor(*rp));
    ASSERT_FALSE(abort);
    EXPECT_EQ(rp->TiffImageDescription, "A description");
    EXPECT_EQ(rp->ExifXPTitle, u"T");
    EXPECT_EQ(rp->ExifXPComment, u"Longer comment");
    // The second pass writes only what the first one read. A text the reader dropped or altered
    // would be missing or wrong from then on, even if the original parameters were right.
    params = std::move(rp);
  }
}

// A colour picture whose parameters still say white-is-zero grey with alpha
// (as loaded from such a file) is written as RGB, tags matching its rows.
TEST(TiffWriterReader, ColourPictureWithGreyParametersIsWrittenAsRgb) {
  TiffHooksGuard hooks;
  TIEBitmap picture;
  ASSERT_TRUE(picture.Allocate(9, 5, ie24RGB));
  // 27 bytes are nine pixels of three samples. The rows are filled as raw bytes, with values
  // wrapping at 256.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 27; ++x) picture.Scanline(y)[x] = static_cast<uint8_t>(x * 9 + y * 20);
  TIOParamsVals params(nullptr);
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 2;
  params.TiffPhotometric = 0;
  TMemoryStream s;
  std::atomic<bool> abort{false};
  TIOProgressRecord progress;
  progress.Aborting = &abort;
  ASSERT_EQ(WriteTiffStream(s, false, &picture, progress, params), 1);
  s.SetPosition(0);
  TIEBitmap back;
  TIOParamsVals rp(nullptr);
  std::unique_ptr<TIEMask> mask;
  int32_t pages = 0;
  ReadTiffStream(s, back, rp, progress, mask, pages, TiffReadOptionsFor(rp));
  ASSERT_FALSE(abort);
  EXPECT_EQ(rgbOf(back), rgbOf(picture));
}

// Two colours can be stored as one bit a pixel, so fax compression is kept here although the
// picture is 24-bit. Photometric 0 means white is zero, and tag 293 holds the Group 4 options.
TEST_F(TiffWriterTest, TwoColourPictureAsGroup4KeepsTheDarkerColourBlack) {
  auto picture = colourPicture(40, 30, 2);
  TIOParamsVals params(nullptr);
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.TiffCompression = tcG4Fax;
  const Written w = writeTiff(picture.get(), params, "two_colour_g4");
  const Dir d(w.bytes);
  EXPECT_EQ(d.tag(259), 4);
  EXPECT_EQ(d.tag(262), 0);
  EXPECT_EQ(d.tag(293), 0);
  const auto got = pilPixels(w.path, "L");
  ASSERT_EQ(got.size(), 40u * 30u);
  const TRGB a = picture->ReadRGBAt(0, 0);
  TRGB other = a;
  // Looks along the first row for the second colour. Cells are seven pixels wide, so it is met at
  // x = 7.
  for (int32_t x = 0; x < 40 && other == a; ++x) other = picture->ReadRGBAt(x, 0);
  const bool aDarker = a.r + a.g + a.b < other.r + other.g + other.b;
  // The colour with the smaller sum of samples must decode as black, the other as white; the first
  // pixel is enough to tell which way round they went.
  EXPECT_EQ(got[0], aDarker ? 0 : 255);

  // The same setting on a colour picture writes an uncompressed RGB file.
  auto colour = smoothPicture(20, 10);
  TIOParamsVals p2(nullptr);
  p2.BitsPerSample = 8;
  p2.SamplesPerPixel = 3;
  p2.TiffCompression = tcG4Fax;
  const Written w2 = writeTiff(colour.get(), p2, "colour_g4");
  const Dir d2(w2.bytes);
  EXPECT_EQ(d2.tag(259), 1);
  EXPECT_EQ(d2.tag(262), 2);
}

TEST_F(TiffWriterTest, AlphaChannelDecidesSamplesAndPredictor) {
  for (bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "opaque" : "translucent");
    auto picture = smoothPicture(30, 20);
    TIEBitmap* alpha = picture->GetAlphaBitmap();
    // The translucent ramp runs from 0 to 29 * 8 = 232 and so never reaches 255, while the opaque
    // round has nothing but 255.
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 30; ++x) alpha->WriteByteAt(x, y, opaque ? 255 : uint8_t(x * 8));
    TIOParamsVals params(nullptr);
    params.TiffCompression = tcLzw;
    const Written w = writeTiff(picture.get(), params, opaque ? "alpha_opaque" : "alpha_translucent");
    const Dir d(w.bytes);
    EXPECT_EQ(d.tag(277), opaque ? 3 : 4);
    // Tag 338 describes the extra sample; 2 is alpha not multiplied into the colours. A fully
    // opaque channel is dropped, and the tag with it.
    EXPECT_EQ(d.tag(338), opaque ? -1 : 2);
    EXPECT_EQ(d.tag(317), 2);  // the predictor works on four samples as on three
    if (!opaque) {
      const auto got = pilPixels(w.path, "RGBA");
      ASSERT_EQ(got.size(), 30u * 20u * 4u);
      // Pixel 5 of the first row: its alpha is the fourth byte, and 5 * 8 = 40.
      EXPECT_EQ(got[4 * 5 + 3], 40);
      EXPECT_EQ(got[0], picture->ReadRGBAt(0, 0).r);
    }
  }
}

// With no LZW encoder in the parameters nor installed, an LZW page is
// written uncompressed rather than refused or left empty.
TEST_F(TiffWriterTest, LzwWithoutAnEncoderWritesPlainSamples) {
  auto picture = smoothPicture(30, 20);
  const TTiffLzwEncodeProc saved = TiffLzwEncodeProc;
  // A global that other tests use too. Both it and the encoder in the parameters are cleared,
  // because the fallback is expected only when neither is there.
  TiffLzwEncodeProc = nullptr;
  TIOParamsVals params(nullptr);
  params.TiffCompression = tcLzw;
  params.TiffLzwEncoder = nullptr;
  const Written w = writeTiff(picture.get(), params, "lzw_fallback");
  // Put back before the first ASSERT, which would otherwise leave the test with the encoder still
  // removed.
  TiffLzwEncodeProc = saved;
  ASSERT_FALSE(w.aborted);
  EXPECT_EQ(Dir(w.bytes).tag(259), 1);
  EXPECT_EQ(pilPixels(w.path, "RGB"), rgbOf(*picture));
}

// The parameters' texts, resolution, page numbers and XMP reach their tags,
// every row is reported once, and the file passes libtiff's checks.
TEST_F(TiffWriterTest, ParameterTagsAndRowProgress) {
  auto picture = smoothPicture(30, 3);
  TIOParamsVals params(nullptr);
  params.TiffImageDescription = "A description";
  params.TiffDocumentName = "Doc";
  params.TiffPageName = "P";
  // The two resolutions differ so that a swap of tags 282 and 283 would show.
  params.DpiX = 150;
  params.DpiY = 75;
  params.TiffPageNumber = 2;
  params.TiffPageCount = 5;
  params.XmpData = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
                   "<?xpacket end='w'?>";
  std::vector<int> reported;
  TMemoryStream s;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  progress.OnProgress = [&](TObject*, int percent) { reported.push_back(percent); };
  ASSERT_EQ(WriteTiffStream(s, false, picture.get(), progress, params), 1);
  // Three rows give 100 / 3, 200 / 3 and 300 / 3, cut down to 33, 66 and 100. A row reported twice
  // or left out would change the list.
  EXPECT_EQ(reported, (std::vector<int>{33, 66, 100}));
  const auto* b = static_cast<const uint8_t*>(s.Memory());
  const Dir d(std::vector<uint8_t>(b, b + s.Size()));
  EXPECT_EQ(ReadTiffAscii(d.dir, 270), "A description");
  EXPECT_EQ(ReadTiffAscii(d.dir, 269), "Doc");
  EXPECT_EQ(ReadTiffAscii(d.dir, 285), "P");
  EXPECT_DOUBLE_EQ(GetTiffRational(d.dir, 282), 150);
  EXPECT_DOUBLE_EQ(GetTiffRational(d.dir, 283), 75);
  EXPECT_EQ(d.tag(296), 2);
  EXPECT_EQ(d.tag(254), 0);
  EXPECT_EQ(GetTiffTagArray(d.dir, 297), (std::vector<int64_t>{2, 5}));
  const auto xmp = GetTiffTagData(d.dir, 700);
  EXPECT_EQ(std::string(xmp.begin(), xmp.end()), params.XmpData);
  // A page count without a page number gives page 0, not 65535.
  TIOParamsVals countOnly(nullptr);
  countOnly.TiffPageCount = 3;
  const Written w = writeTiff(picture.get(), countOnly, "page_count");
  // Tag 297 is a pair, page number then page count, both 16 bits wide; an unset number of -1
  // stored as it is would read as 65535.
  EXPECT_EQ(GetTiffTagArray(Dir(w.bytes).dir, 297), (std::vector<int64_t>{0, 3}));
  EXPECT_EQ(Dir(w.bytes).tag(296), 2);
  if (extools::Have("exiftool")) {
    const Written full = writeTiff(picture.get(), params, "tags_validate");
    // With -s3 exiftool prints values without tag names, so a file without complaints gives the
    // single line OK and a warning would add to it.
    const auto report = extools::Capture("exiftool -validate -warning -a -s3 '" + full.path + "' 2>&1");
    EXPECT_EQ(std::string(report.begin(), report.end()), "OK\n") << "exiftool -validate";
  }
}

// The JPEG colour space chooses the photometric interpretation of a JPEG
// page; old-style JPEG points its strip at the scan and its interchange
// tags at the whole datastream.
TEST_F(TiffWriterTest, JpegColourSpacesAndOldStyleTags) {
  auto picture = smoothPicture(64, 48);
  // Indexed by the JPEG colour space: 0 and 4 give RGB (2), 1 grey (1), 2 YCbCr (6) and 3 CMYK
  // (5).
  const int photometric[] = {2, 1, 6, 5, 2};
  for (uint8_t cs = 0; cs < 5; ++cs)
    for (uint8_t compression : {tcJpeg, tcOldJpeg}) {
      SCOPED_TRACE(testing::Message() << "colour space " << int(cs) << ", compression " << int(compression));
      TIOParamsVals params(nullptr);
      params.TiffCompression = compression;
      params.TiffJpegColorSpace = cs;
      const Written w = writeTiff(picture.get(), params, "jpeg_cs");
      ASSERT_FALSE(w.aborted);
      const Dir d(w.bytes);
      EXPECT_EQ(d.tag(262), photometric[cs]);
      EXPECT_EQ(d.tag(259), compression == tcJpeg ? 7 : 6);
      if (compression != tcOldJpeg) continue;
      EXPECT_EQ(d.tag(512), 1);
      // One strip holds the whole picture of 48 rows, so tags 273 and 279 are single values here.
      EXPECT_EQ(d.tag(278), 48);
      EXPECT_EQ(GetTiffTagArray(d.dir, 530), (std::vector<int64_t>{2, 2}));
      // Tags 513 and 514 give the offset and length of the whole JPEG stream, 273 and 279 those of
      // the strip.
      const int64_t at = d.tag(513), length = d.tag(514), strip = d.tag(273), count = d.tag(279);
      ASSERT_GT(length, 4);
      EXPECT_EQ(w.bytes[at], 0xFF);
      // FF D8 opens a JPEG stream and FF DA opens its scan.
      EXPECT_EQ(w.bytes[at + 1], 0xD8);
      EXPECT_EQ(w.bytes[strip], 0xFF);
      EXPECT_EQ(w.bytes[strip + 1], 0xDA);
      // The strip is the tail of the JPEG stream: it starts later but both end at the same byte.
      EXPECT_EQ(strip + count, at + length);
    }
}

// A colour picture asked for as Group 4 fax keeps its colours, uncompressed.
TEST_F(TiffWriterTest, FaxOfAColourPictureIsPlainRgb) {
  auto picture = colourPicture(40, 10, 256);
  TIOParamsVals params(nullptr);
  // Depth and samples stay at their defaults here, unlike in the two-colour test, which asks for
  // one bit.
  params.TiffCompression = tcG4Fax;
  const Written w = writeTiff(picture.get(), params, "fax_colour");
  const Dir d(w.bytes);
  EXPECT_EQ(d.tag(259), 1);
  EXPECT_EQ(d.tag(262), 2);
  EXPECT_EQ(d.tag(293), -1);
  EXPECT_EQ(pilPixels(w.path, "RGB"), rgbOf(*picture));
}

// A progress handler that shrinks the picture amid the rows: the writer
// never reads rows the picture no longer has, and the page is not passed
// off as written.
TEST(TiffWriterHandlers, PictureShrunkAmidTheRows) {
  TiffHooksGuard hooks;
  // Shrunk, or reallocated at its own size (the rows are other storage).
  for (const bool sameSize : {false, true})
  for (const uint8_t compression : {tcNone, tcLzw, tcZip, tcPackBits, tcG4Fax, tcJpeg}) {
    SCOPED_TRACE(std::to_string(compression) + (sameSize ? ", reallocated" : ", shrunk"));
    auto picture = compression == tcG4Fax ? bilevelPicture(64, 40) : smoothPicture(64, 40);
    TIOParamsVals params(nullptr);
    params.TiffCompression = compression;
    if (compression == tcG4Fax) params.BitsPerSample = params.SamplesPerPixel = 1;
    TMemoryStream s;
    std::atomic<bool> aborted{false};
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    bool shrunk = false;
    // Runs inside WriteTiffStream, between its rows, and changes the picture on the first call
    // only. In the reallocated round the size ends as it began, so a writer that compared sizes
    // alone would not notice.
    progress.OnProgress = [&](TObject*, int) {
      if (!shrunk) {
        picture->Allocate(2, 2, picture->PixelFormat());
        if (sameSize) picture->Allocate(64, 40, picture->PixelFormat());
      }
      shrunk = true;
    };
    const int32_t pages = WriteTiffStream(s, false, picture.get(), progress, params);
    EXPECT_TRUE(shrunk);
    // Both signs are needed: no page counted, and the abort flag set.
    EXPECT_TRUE(pages == 0 && aborted) << pages;
  }
  // A handler that takes the alpha channel away amid the rows.
  auto picture = smoothPicture(64, 40);
  // 100 throughout is not opaque, so the writer has a fourth sample to fetch when the handler
  // removes the channel.
  picture->GetAlphaBitmap()->Fill(100);
  TIOParamsVals params(nullptr);
  TMemoryStream s;
  std::atomic<bool> aborted{false};
  std::string reason;
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  progress.AbortReason = &reason;
  progress.OnProgress = [&](TObject*, int) { picture->RemoveAlpha(); };
  EXPECT_EQ(WriteTiffStream(s, false, picture.get(), progress, params), 0);
  EXPECT_EQ(reason, "TIFF: the alpha channel was changed by an event handler");
}

// A page with alpha (four samples a pixel) compresses as the same page
// without alpha does: LZW never makes it larger than the plain samples.
TEST_F(TiffWriterTest, LzwWithAlphaIsNoLargerThanUncompressed) {
  auto picture = smoothPicture(300, 200);
  TIEBitmap* alpha = picture->GetAlphaBitmap();
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 300; ++x) alpha->WriteByteAt(x, y, x < 150 ? 255 : uint8_t(y));
  // Indexed by whether the page is LZW: 0 for the plain size, 1 for the compressed one.
  size_t sizes[2] = {};
  for (uint8_t compression : {tcNone, tcLzw}) {
    TIOParamsVals params(nullptr);
    params.TiffCompression = compression;
    const Written w = writeTiff(picture.get(), params, compression == tcLzw ? "alpha_lzw" : "alpha_none");
    ASSERT_EQ(Dir(w.bytes).tag(277), 4);
    sizes[compression == tcLzw] = w.bytes.size();
    const auto got = pilPixels(w.path, "RGBA");
    ASSERT_EQ(got.size(), 300u * 200u * 4u);
    // Pixel (200, 10) lies in the right half, where alpha equals the row number.
    EXPECT_EQ(got[(10 * 300 + 200) * 4 + 3], 10);
  }
  EXPECT_LT(sizes[1], sizes[0]);
}

// Each fax scheme carries its own options tag, and libtiff reads the pages
// without a warning.
TEST_F(TiffWriterTest, FaxPagesCarryTheirOwnOptionsTag) {
  if (!extools::Have("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  auto picture = bilevelPicture(80, 60);
  const struct {
    uint8_t compression;
    // Expected values of tags 292 and 293, with -1 for absent. The lowest bit of 292 marks
    // two-dimensional coding, hence 0 for the first Group 3 scheme and 1 for the second.
    int64_t t4, t6;
  } cases[] = {{tcG3Fax1D, 0, -1}, {tcG3Fax2D, 1, -1}, {tcG4Fax, -1, 0}};
  for (const auto& c : cases) {
    TIOParamsVals params(nullptr);
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    params.TiffCompression = c.compression;
    const Written w = writeTiff(picture.get(), params, "fax_options");
    const Dir d(w.bytes);
    EXPECT_EQ(d.tag(292), c.t4) << int(c.compression);
    EXPECT_EQ(d.tag(293), c.t6) << int(c.compression);
    const auto report = extools::Capture("tiffinfo -D '" + w.path + "' 2>&1");
    EXPECT_EQ(std::string(report.begin(), report.end()).find("arning"), std::string::npos)
        << std::string(report.begin(), report.end());
  }
}

TEST_F(TiffWriterTest, StripsOfAboutHalfAMebibyte) {
  auto picture = TIEBitmap::CreateSized(1000, 5000, ie24RGB);
  TIOParamsVals params(nullptr);
  const Written w = writeTiff(picture.get(), params, "strips");
  const Dir d(w.bytes);
  // A row takes 3000 bytes, so 178 rows make strips of 534000 bytes. 28 of them cover 4984 rows,
  // and a 29th holds the remaining 16.
  EXPECT_EQ(d.tag(278), 178);
  const int32_t i = FindTiffTag(d.dir, 273);
  // The index is used on Entries next, so a missing tag has to end the test here.
  ASSERT_GE(i, 0);
  EXPECT_EQ(d.dir.Entries[i].Count, 29u);
  EXPECT_TRUE(extools::Run("tiffinfo -D '" + w.path + "'"));
}

TEST_F(TiffWriterTest, InsertingPagesLinksThemWhereAsked) {
  // The widths 10, 12 and 16 differ, so tag 256 alone tells which page is which.
  auto a = colourPicture(10, 8, 4), b = smoothPicture(12, 9), c = bilevelPicture(16, 5);
  TMemoryStream s;
  std::atomic<bool> abort{false};
  TIOProgressRecord progress;
  progress.Aborting = &abort;
  TIOParamsVals p(nullptr);
  ASSERT_EQ(WriteTiffStream(s, false, a.get(), progress, p), 1);
  TIOParamsVals p2(nullptr);
  p2.TiffImageIndex = 5;  // past the end: appended
  // The return value counts the pages now in the file, not those just written.
  EXPECT_EQ(WriteTiffStream(s, true, b.get(), progress, p2), 2);
  TIOParamsVals p3(nullptr);
  p3.TiffImageIndex = 0;  // becomes the first page
  p3.BitsPerSample = p3.SamplesPerPixel = 1;
  EXPECT_EQ(WriteTiffStream(s, true, c.get(), progress, p3), 3);
  ASSERT_FALSE(abort);
  const auto* bytes = static_cast<const uint8_t*>(s.Memory());
  const std::vector<uint8_t> all(bytes, bytes + s.Size());
  // The last page written comes first because it was inserted at 0; the other two keep their order
  // behind it.
  EXPECT_EQ(Dir(all, 0).tag(256), 16);
  EXPECT_EQ(Dir(all, 1).tag(256), 10);
  EXPECT_EQ(Dir(all, 2).tag(256), 12);
  const TempDir dir;
  const std::string path = dir.File("pages.tif");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(all.data(), 1, all.size(), f);
  std::fclose(f);
  const auto out = extools::Capture("tiffinfo '" + path + "' 2>&1 | grep -c 'Image Width'");
  EXPECT_EQ(std::string(out.begin(), out.end()), "3\n");

  // A stream that is no Intel-order TIFF is left alone.
  TMemoryStream mm;
  // The length is given because the text contains zero bytes.
  mm.WriteBuffer("MM\0*\0\0\0\x08", 8);
  abort = false;
  EXPECT_EQ(WriteTiffStream(mm, true, a.get(), progress, p2), 0);
  EXPECT_TRUE(abort);
  EXPECT_EQ(mm.Size(), 8);

  // A chain that loops back on itself is walked once.
  std::vector<uint8_t> loop = all;
  const uint32_t first = loop[4] | (loop[5] << 8) | (loop[6] << 16) | (uint32_t(loop[7]) << 24);
  const uint16_t n = static_cast<uint16_t>(loop[first] | (loop[first + 1] << 8));
  // A directory is a two-byte count, 12 bytes an entry, then the four-byte offset of the next one.
  // With the directory at 8 and ten entries, the link lies at 8 + 2 + 120 = 130.
  const size_t link = first + 2 + 12 * n;
  std::memcpy(loop.data() + link, &first, 4);  // page 0 points at itself
  TMemoryStream ls;
  ls.WriteBuffer(loop.data(), static_cast<int64_t>(loop.size()));
  abort = false;
  TIOParamsVals p4(nullptr);
  // Far past the end, so the writer has to follow the chain to its last page.
  p4.TiffImageIndex = 99;
  // The loop hides the other two pages: page 0 counts once, and the added page makes two.
  EXPECT_EQ(WriteTiffStream(ls, true, a.get(), progress, p4), 2);
  EXPECT_FALSE(abort);
}

TEST(TiffTagList, EntriesAndRationals) {
  struct R {
    double value;
    uint32_t num, den;
  };
  // The denominator shrinks as the value grows: 3000 over 1000000 would need a numerator of
  // 3000000000, beyond signed 32 bits, so 100000 is used. Negative values become 0 / 1, and 1e12
  // is held at 2147483640 / 1.
  const R rationals[] = {{1.0 / 250, 4000, 1000000}, {3000, 300000000, 100000}, {0, 0, 1}, {-5, 0, 1},
                         {1e12, 2147483640, 1},       {0.5, 500000, 1000000}};
  for (const R& r : rationals) {
    const TTiffRational t = FloatToTiffRational(r.value);
    EXPECT_EQ(t.Numerator, r.num) << r.value;
    EXPECT_EQ(t.Denominator, r.den) << r.value;
  }
  TMemoryStream s;
  // Fills the eight bytes of the file header, which can be written only once the directory's
  // offset is known.
  s.WriteBuffer("12345678", 8);
  TTiffTagList tags(s, 0);
  tags.Ascii(305, "A");
  tags.Ascii(306, "");
  tags.Ascii(315, "Someone");
  tags.InlineAscii(36864, "");
  const uint16_t two[2] = {7, 9};
  tags.Shorts(297, two);
  tags.Wide(40091, u"T");
  const auto& e = tags.Entries();
  // Six calls give five entries: Ascii leaves out an empty text, while InlineAscii keeps its tag
  // with a count of 0.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].Count, 2u);  // the text and its zero, inline
  EXPECT_EQ(e[0].Value, uint32_t('A'));
  EXPECT_EQ(e[1].Count, 8u);
  // Eight bytes do not fit the value field, so Value is an offset here, and TIFF wants offsets on
  // even addresses.
  EXPECT_EQ(e[1].Value % 2, 0u);
  EXPECT_EQ(e[2].Count, 0u);
  // Two shorts share the field, the first in the low half.
  EXPECT_EQ(e[3].Value, 7u | (9u << 16));
  // A wide text of one character fills the value field: readers take four
  // bytes from it, never from an offset.
  EXPECT_EQ(e[4].Count, 4u);
  EXPECT_EQ(e[4].Value, uint32_t('T'));
  // Two characters and the zero take six bytes, so this text is stored by offset, unlike the one
  // before it.
  tags.Wide(40092, u"Hi");
  const uint32_t ifd = tags.WriteDirectory(0);
  EXPECT_EQ(ifd % 2, 0u);
  const uint8_t head[8] = {'I', 'I', 42, 0, uint8_t(ifd), uint8_t(ifd >> 8), uint8_t(ifd >> 16), uint8_t(ifd >> 24)};
  s.SetPosition(0);
  s.WriteBuffer(head, 8);
  TTIFFDirectory dir;
  uint32_t first = 0;
  ASSERT_TRUE(ReadTiffHeader(s, 0, dir, first));
  ASSERT_TRUE(LoadTiffDirectoryAt(dir, first));
  EXPECT_EQ(ReadTiffWideText(dir, 40091), u"T");
  EXPECT_EQ(ReadTiffWideText(dir, 40092), u"Hi");
}

TEST(TiffPackBits, RunsAndLiterals) {
  struct Case {
    std::vector<uint8_t> row, coded;
  };
  std::vector<uint8_t> longRun(300, 7);
  std::vector<uint8_t> literals(130);
  for (size_t i = 0; i < literals.size(); ++i) literals[i] = uint8_t(i);
  // A header byte n from 0 to 127 announces n + 1 literal bytes. 130 different bytes therefore
  // need two packets: 127 with 128 bytes, then 1 with the last two.
  std::vector<uint8_t> litCoded = {127};
  litCoded.insert(litCoded.end(), literals.begin(), literals.begin() + 128);
  litCoded.insert(litCoded.end(), {1, 128, 129});
  // A negative header -n repeats the next byte n + 1 times, at most 128: the run of 300 splits
  // into 128 + 128 + 44, with headers -127, -127 and -43. The third and fourth rows show that
  // three equal bytes after a literal, or two before a run, stay in the literal packet.
  const Case cases[] = {
      {{1, 2, 3}, {2, 1, 2, 3}},
      {{5, 5, 5, 5}, {uint8_t(-3), 5}},
      {{1, 5, 5, 5}, {3, 1, 5, 5, 5}},
      {{9, 9, 1, 1, 1, 1, 1}, {1, 9, 9, uint8_t(-4), 1}},
      {longRun, {uint8_t(-127), 7, uint8_t(-127), 7, uint8_t(-43), 7}},
      {literals, litCoded},
  };
  for (const Case& c : cases) {
    TByteWriter w;
    EncodePackBitsRow(c.row, w);
    EXPECT_EQ(w.Data(), c.coded);
  }
}

}  // namespace

namespace {

// Through the I/O component: a file by extension, and a stream behind other
// bytes with and without the library's stream header, and read back.
TEST(TiffWriterIO, SavesFilesAndStreamsWithAndWithoutHeaders) {
  TiffHooksGuard hooks;
  IERegisterFormat(ioftTiff);
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "stream header" : "no header");
    auto picture = colourPicture(23, 11, 5);
    TDudarEzIO io;
    io.AttachBitmap(picture.get());
    io.SetStreamHeaders(headers);
    io.Params().TiffCompression = tcLzw;
    TMemoryStream s;
    s.WriteBuffer("prefix", 6);
    io.SaveToStreamTiff(s);
    ASSERT_FALSE(io.Aborting());
    const auto* p = static_cast<const uint8_t*>(s.Memory());
    EXPECT_EQ(std::memcmp(p + 6, headers ? "TIFF" : "II*", headers ? 4 : 3), 0);
    if (headers) {
      // Behind the 12-byte header, offsets count from the stream's start.
      TByteReader r(p, static_cast<size_t>(s.Size()));
      r.Seek(6 + 8);
      // The size field counts the TIFF data alone: the total less 6 bytes of prefix and 12 of
      // header.
      EXPECT_EQ(r.U32LE(), static_cast<uint32_t>(s.Size() - 18));
      EXPECT_EQ(std::memcmp(p + 18, "II*", 3), 0);
      r.Seek(18 + 4);
      const uint32_t ifd = r.U32LE();
      // No 18 is added, since the offset already counts from the start of the stream, prefix
      // included.
      r.Seek(ifd);
      const uint16_t entries = r.U16LE();
      EXPECT_GE(entries, 10);
      // The directory is the last thing written: its count, entries and closing link end exactly
      // at the stream's end.
      EXPECT_EQ(ifd + 2 + 12u * entries + 4, s.Size());
    }
    // Back to just behind the prefix, where the header or the TIFF data begins; the reader must be
    // told the same header setting as the writer.
    s.SetPosition(6);
    TIEBitmap back;
    TDudarEzIO in;
    in.AttachBitmap(&back);
    in.SetStreamHeaders(headers);
    in.LoadFromStreamFormat(ioftTiff, s);
    ASSERT_FALSE(in.Aborting());
    EXPECT_EQ(rgbOf(back), rgbOf(*picture));
  }
}

}  // namespace
