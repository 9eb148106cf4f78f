#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <functional>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/video_frames.h"
#include "platform/files.h"
#include "tests/imaging/io/external_tools.h"

// DIB specs below name only the fields a case changes; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

struct DibSpec {
  uint32_t headerSize = 40;
  int32_t width = 1, height = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> table;   // 0x00RRGGBB entries
  std::vector<uint32_t> masks;   // red, green, blue: after a 40-byte header, inside a larger one
  std::vector<uint8_t> pixels;   // as stored
};

std::vector<uint8_t> MakeDib(const DibSpec& s) {
  std::vector<uint8_t> b(s.headerSize, 0);
  Put32(b, 0, s.headerSize);
  Put32(b, 4, static_cast<uint32_t>(s.width));
  Put32(b, 8, static_cast<uint32_t>(s.height));
  Put16(b, 12, 1);
  Put16(b, 14, s.bitCount);
  Put32(b, 16, s.compression);
  Put32(b, 32, s.colorsUsed);
  if (!s.masks.empty()) {
    const size_t at = s.headerSize >= 52 ? 40 : b.size();
    if (at == b.size()) b.resize(b.size() + 12);
    for (int i = 0; i < 3; ++i) Put32(b, at + 4 * i, s.masks[i]);
  }
  for (uint32_t c : s.table) {
    const size_t at = b.size();
    b.resize(at + 4);
    Put32(b, at, c);
  }
  b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  return b;
}

TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return IEMakeRGB(r, g, b); }

}  // namespace

TEST(VideoFrames, UncompressedDepths) {
  struct Case {
    const char* name;
    DibSpec spec;
    TRGB first, last;  // container pixel (0, 0) and (width - 1, height - 1)
  } cases[] = {
      {"16-bit 5-5-5", {.width = 2, .bitCount = 16, .pixels = {0xFF, 0x7F, 0x00, 0x7C}}, Rgb(248, 248, 248), Rgb(248, 0, 0)},
      {"16-bit 5-6-5 masks", {.width = 1, .bitCount = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F},
                              .pixels = {0x00, 0xF8, 0, 0}}, Rgb(248, 0, 0), Rgb(248, 0, 0)},
      {"4-bit odd width", {.width = 3, .bitCount = 4, .colorsUsed = 3, .table = {0x000000, 0x102030, 0xA0B0C0},
                           .pixels = {0x12, 0x20, 0, 0}}, Rgb(0x10, 0x20, 0x30), Rgb(0xA0, 0xB0, 0xC0)},
      {"8-bit index past the table is black", {.width = 2, .bitCount = 8, .colorsUsed = 2, .table = {0x0000FF, 0x00FF00},
                                               .pixels = {1, 9, 0, 0}}, Rgb(0, 255, 0), Rgb(0, 0, 0)},
      {"24-bit rows bottom-up", {.width = 1, .height = 2, .bitCount = 24, .pixels = {1, 2, 3, 0, 4, 5, 6, 0}},
       Rgb(6, 5, 4), Rgb(3, 2, 1)},
      {"24-bit rows top-down", {.width = 1, .height = -2, .bitCount = 24, .pixels = {1, 2, 3, 0, 4, 5, 6, 0}},
       Rgb(3, 2, 1), Rgb(6, 5, 4)},
      {"32-bit", {.width = 1, .bitCount = 32, .pixels = {7, 8, 9, 10}}, Rgb(9, 8, 7), Rgb(9, 8, 7)},
      {"32-bit bit fields skip the masks", {.width = 1, .bitCount = 32, .compression = 3,
                                            .masks = {0xFF0000, 0xFF00, 0xFF}, .pixels = {7, 8, 9, 10}},
       Rgb(9, 8, 7), Rgb(9, 8, 7)},
      {"16-bit masks inside a 108-byte header", {.headerSize = 108, .width = 2, .bitCount = 16, .compression = 3,
                                                 .masks = {0x7C00, 0x3E0, 0x1F}, .pixels = {0x00, 0x7C, 0x1F, 0x00}},
       Rgb(248, 0, 0), Rgb(0, 0, 248)},
      {"16-bit masks inside a 124-byte header", {.headerSize = 124, .width = 1, .bitCount = 16, .compression = 3,
                                                 .masks = {0xF800, 0x7E0, 0x1F}, .pixels = {0xE0, 0x07, 0, 0}},
       Rgb(0, 252, 0), Rgb(0, 252, 0)},
  };
  for (const auto& c : cases) {
    const auto dib = MakeDib(c.spec);
    TIEBitmap b;
    EXPECT_EQ(IEDecodeDIB(dib, &b), c.spec.bitCount) << c.name;
    ASSERT_EQ(b.PixelFormat(), ie24RGB) << c.name;
    EXPECT_EQ(b.ReadRGBAt(0, 0), c.first) << c.name;
    EXPECT_EQ(b.ReadRGBAt(b.Width() - 1, b.Height() - 1), c.last) << c.name;
    // The drawing into a DIB section reads the same rows.
    TIEDibbitmap d;
    EXPECT_EQ(IEDrawDIBToDibbitmap(dib.data(), dib.size(), &d), c.spec.bitCount) << c.name;
    ASSERT_EQ(d.GetWidth(), b.Width()) << c.name;
    EXPECT_EQ(0, std::memcmp(d.Scanline(0), b.Scanline(0), 3 * static_cast<size_t>(b.Width()))) << c.name;
  }

  // 1 bit: bits as they are, set bits white; a white-first table is read as such.
  TIEBitmap bw;
  auto dib = MakeDib({.width = 9, .height = 1, .bitCount = 1, .table = {0x000000, 0xFFFFFF}, .pixels = {0x81, 0x80, 0, 0}});
  EXPECT_EQ(IEDecodeDIB(dib, &bw), 1);
  ASSERT_EQ(bw.PixelFormat(), ie1g);
  EXPECT_EQ(bw.Scanline(0)[0], 0x81);
  EXPECT_EQ(bw.Scanline(0)[1] & 0x80, 0x80);
  dib = MakeDib({.width = 8, .height = 1, .bitCount = 1, .table = {0xFFFFFF, 0x000000}, .pixels = {0x0F, 0, 0, 0}});
  EXPECT_EQ(IEDecodeDIB(dib, &bw), 1);
  EXPECT_EQ(bw.Scanline(0)[0], 0xF0);

  // Pixel bits given apart from the header.
  dib = MakeDib({.width = 1, .bitCount = 24});
  const std::vector<uint8_t> bits = {10, 20, 30, 0};
  EXPECT_EQ(IEDecodeDIB(dib, &bw, bits), 24);
  EXPECT_EQ(bw.ReadRGBAt(0, 0), Rgb(30, 20, 10));
}

TEST(VideoFrames, YuvLayouts) {
  auto decode = [](const char (&fourCC)[5], int32_t w, int32_t h, std::vector<uint8_t> data, TIEBitmap& b) {
    auto dib = MakeDib({.width = w, .height = h, .bitCount = 16, .compression = IEFourCC(fourCC)});
    return IEDecodeDIB(dib, &b, data);
  };
  TIEBitmap b;
  // Black and white, and the group rules: a 3-pixel IYU2 row is whole, a
  // 7-pixel YUY2 row keeps its last pixel black.
  ASSERT_EQ(decode("IYU2", 3, 1, {128, 16, 128, 128, 235, 128, 128, 16, 128}, b), 16);
  EXPECT_EQ(b.ReadRGBAt(0, 0), Rgb(0, 0, 0));
  EXPECT_EQ(b.ReadRGBAt(1, 0), Rgb(255, 255, 255));
  EXPECT_EQ(b.ReadRGBAt(2, 0), Rgb(0, 0, 0));
  std::vector<uint8_t> yuy2;
  for (int g = 0; g < 3; ++g) yuy2.insert(yuy2.end(), {235, 128, 235, 128});
  ASSERT_EQ(decode("YUY2", 7, 1, yuy2, b), 16);
  EXPECT_EQ(b.ReadRGBAt(5, 0), Rgb(255, 255, 255));
  EXPECT_EQ(b.ReadRGBAt(6, 0), Rgb(0, 0, 0));

  // Chroma placement: V 255 makes red strong; YVYU and UYVY move the bytes.
  ASSERT_EQ(decode("YUY2", 2, 1, {128, 128, 128, 255}, b), 16);
  const TRGB reddish = b.ReadRGBAt(0, 0);
  EXPECT_GT(reddish.r, 200);
  EXPECT_LT(reddish.g, 100);
  ASSERT_EQ(decode("YVYU", 2, 1, {128, 255, 128, 128}, b), 16);
  EXPECT_EQ(b.ReadRGBAt(1, 0), reddish);
  ASSERT_EQ(decode("UYVY", 2, 1, {128, 128, 255, 128}, b), 16);
  EXPECT_EQ(b.ReadRGBAt(1, 0), reddish);

  // Orientation: positive height is top-down for YUV, cyuv the other way round.
  ASSERT_EQ(decode("UYVY", 2, 2, {128, 235, 128, 235, 128, 16, 128, 16}, b), 16);
  EXPECT_EQ(b.ReadRGBAt(0, 0), Rgb(255, 255, 255));
  ASSERT_EQ(decode("cyuv", 2, 2, {128, 235, 128, 235, 128, 16, 128, 16}, b), 16);
  EXPECT_EQ(b.ReadRGBAt(0, 0), Rgb(0, 0, 0));

  // Planar 4:2:0: one chroma sample per 2 x 2 block; YV12 swaps the planes.
  std::vector<uint8_t> i420 = {128, 128, 128, 128, 128, 128, 128, 128, /*U*/ 128, 128, /*V*/ 255, 128};
  ASSERT_EQ(decode("I420", 4, 2, i420, b), 16);
  EXPECT_EQ(b.ReadRGBAt(1, 1), reddish);
  EXPECT_EQ(b.ReadRGBAt(2, 1), Rgb(130, 130, 130));
  ASSERT_EQ(decode("YV12", 4, 2, i420, b), 16);
  EXPECT_NE(b.ReadRGBAt(1, 1), reddish);

  // Eight-pixel groups of Y41P and the 4-byte CLJR word.
  std::vector<uint8_t> y41p = {128, 16, 128, 16, 128, 16, 128, 16, 235, 235, 235, 235};
  ASSERT_EQ(decode("Y41P", 8, -1, y41p, b), 16);
  EXPECT_EQ(b.ReadRGBAt(3, 0), Rgb(0, 0, 0));
  EXPECT_EQ(b.ReadRGBAt(4, 0), Rgb(255, 255, 255));
  const uint32_t cljr = (32u) | (32u << 6) | (31u << 12) | (2u << 17);  // Y0 white, Y1 black, U = V = 128
  ASSERT_EQ(decode("CLJR", 4, 1, {uint8_t(cljr), uint8_t(cljr >> 8), uint8_t(cljr >> 16), uint8_t(cljr >> 24)}, b), 16);
  EXPECT_GT(b.ReadRGBAt(0, 0).g, 240);
  EXPECT_EQ(b.ReadRGBAt(1, 0), Rgb(0, 0, 0));
}

TEST(VideoFrames, HostileHeadersAreRefusedAndLeaveNoPicture) {
  const DibSpec good{.width = 2, .height = 2, .bitCount = 8, .colorsUsed = 2, .table = {0, 0xFFFFFF},
                     .pixels = {0, 1, 0, 0, 1, 0, 0, 0}};
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> mutate;
  } cases[] = {
      {"header size past the block", [](auto& b) { Put32(b, 0, static_cast<uint32_t>(b.size() + 1)); }},
      {"header size below 40", [](auto& b) { Put32(b, 0, 12); }},
      {"block shorter than a header", [](auto& b) { b.resize(30); }},
      {"zero width", [](auto& b) { Put32(b, 4, 0); }},
      {"negative width", [](auto& b) { Put32(b, 4, 0xFFFFFFFE); }},
      {"zero height", [](auto& b) { Put32(b, 8, 0); }},
      {"lowest height", [](auto& b) { Put32(b, 8, 0x80000000); }},
      {"huge dimensions", [](auto& b) { Put32(b, 4, 0x7FFFFFFF); Put32(b, 8, 0x7FFFFFFF); }},
      {"bit count 7", [](auto& b) { Put16(b, 14, 7); }},
      {"table of 257 entries", [](auto& b) { Put32(b, 32, 257); }},
      {"table past the block", [](auto& b) { Put32(b, 32, 256); }},
      {"rows past the block", [](auto& b) { b.resize(b.size() - 1); }},
      {"more rows than data", [](auto& b) { Put32(b, 8, 3); }},
      {"unknown FourCC", [](auto& b) { Put32(b, 16, IEFourCC("ABCD")); }},
      {"YUV data too short", [](auto& b) { Put32(b, 16, IEFourCC("I420")); Put32(b, 4, 64); }},
      {"16-bit masks shifting below 0", [](auto& b) {
         Put16(b, 14, 16); Put32(b, 16, 3); Put32(b, 32, 0);
         b.resize(52); Put32(b, 40, 4); Put32(b, 44, 2); Put32(b, 48, 1);
         b.resize(60);
       }},
      {"16-bit masks shifting past 31", [](auto& b) {
         Put16(b, 14, 16); Put32(b, 16, 3); Put32(b, 32, 0);
         b.resize(52); Put32(b, 40, 0xFFFFFFFF); Put32(b, 44, 0xFFFFFFFF); Put32(b, 48, 0xFF);
         b.resize(60);
       }},
      {"masks cut off", [](auto& b) { Put16(b, 14, 16); Put32(b, 16, 3); Put32(b, 32, 0); b.resize(46); }},
  };
  for (const auto& c : cases) {
    auto dib = MakeDib(good);
    c.mutate(dib);
    TIEBitmap b(5, 5, ie24RGB);  // a previous picture is never left behind
    EXPECT_EQ(IEDecodeDIB(dib, &b), 0) << c.name;
    EXPECT_TRUE(b.IsUnallocated()) << c.name;
    TIEDibbitmap d;
    EXPECT_EQ(IEDrawDIBToDibbitmap(dib.data(), dib.size(), &d), 0) << c.name;
  }
  auto dib = MakeDib(good);
  TIEBitmap b;
  EXPECT_EQ(IEDecodeDIB(dib, &b), 8);
  EXPECT_EQ(b.ReadRGBAt(1, 0), Rgb(0, 0, 0));
  EXPECT_EQ(b.ReadRGBAt(0, 0), Rgb(255, 255, 255));
}

// The layouts not met above, each pinned by where its bytes land: aliases give
// their twin's pixels; IYU1 and Y211 groups; the YVU9 chroma sample covers
// 4 x 4 pixels; run-length compressions are expanded.
TEST(VideoFrames, EveryLayoutPlacesItsBytes) {
  auto decode = [](const char (&fourCC)[5], int32_t w, int32_t h, const std::vector<uint8_t>& data, TIEBitmap& b) {
    auto dib = MakeDib({.width = w, .height = h, .bitCount = 16, .compression = IEFourCC(fourCC)});
    return IEDecodeDIB(dib, &b, data);
  };
  auto pixels = [](TIEBitmap& b) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) out.push_back(IERGBToInt(b.ReadRGBAt(x, y)));
    return out;
  };
  const std::vector<uint8_t> packed = {128, 16, 255, 235, 64, 100, 10, 200, 30, 235, 128, 90, 16, 0, 240, 128};
  struct Alias { const char* name; const char (&a)[5]; const char (&b)[5]; int32_t w; std::vector<uint8_t> data; } aliases[] = {
      {"YUNV", "YUNV", "YUY2", 4, packed}, {"UYNV", "UYNV", "UYVY", 4, packed},
      {"IYUV", "IYUV", "I420", 4, {16, 60, 120, 235, 30, 90, 150, 200, 100, 140, 255, 20}},
  };
  for (const Alias& a : aliases) {
    TIEBitmap x, y;
    ASSERT_EQ(decode(a.a, a.w, 2, a.data, x), 16) << a.name;
    ASSERT_EQ(decode(a.b, a.w, 2, a.data, y), 16) << a.name;
    EXPECT_EQ(pixels(x), pixels(y)) << a.name;
  }
  TIEBitmap b;
  // IYU1: U Y0 Y1 V Y2 Y3, four pixels of one chroma.
  ASSERT_EQ(decode("IYU1", 4, 1, {128, 16, 235, 128, 235, 16}, b), 16);
  EXPECT_EQ(pixels(b), (std::vector<uint32_t>{0, 0xFFFFFF, 0xFFFFFF, 0}));
  // Y211: Y0 U Y2 V, pixels 0 and 1 take Y0, 2 and 3 take Y2.
  ASSERT_EQ(decode("Y211", 4, 1, {235, 128, 16, 128}, b), 16);
  EXPECT_EQ(pixels(b), (std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF, 0, 0}));
  // YVU9 4 x 4: one V and one U for all 16 pixels.
  std::vector<uint8_t> yvu9(16, 128);
  yvu9.push_back(255);  // V
  yvu9.push_back(128);  // U
  ASSERT_EQ(decode("YVU9", 4, 4, yvu9, b), 16);
  TIEBitmap red;
  ASSERT_EQ(decode("YUY2", 2, 1, {128, 128, 128, 255}, red), 16);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b.ReadRGBAt(x, y), red.ReadRGBAt(0, 0)) << x << "," << y;
  // Run-length frames are expanded: runs, pixels given one by one (padded to
  // a word), a move right and up over pixels left black, row and picture ends.
  // Rows are stored from the bottom.
  const uint32_t W = 0xFFFFFF, K = 0, R = 0xFF0000;
  const struct {
    const char* name;
    uint32_t compression;
    uint16_t bits;
    std::vector<uint8_t> data;
    int32_t result;
  } runs[] = {
      {"RLE8", 1, 8, {2, 1, 0, 3, 2, 0, 2, 0, 0, 0, 0, 2, 3, 0, 1, 2, 0, 1}, 8},
      {"RLE4", 2, 4, {2, 0x11, 0, 3, 0x20, 0x20, 0, 0, 0, 2, 3, 0, 1, 0x22, 0, 1}, 4},
      {"RLE8 cut before its last row", 1, 8, {2, 1, 0, 3, 2, 0, 2, 0, 0, 0}, 0},
      {"RLE8 codes for 4-bit pixels", 1, 4, {2, 1, 0, 1}, 0},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    auto dib = MakeDib({.width = 5, .height = 2, .bitCount = r.bits, .compression = r.compression, .colorsUsed = 3,
                        .table = {0x000000, 0xFFFFFF, 0xFF0000}, .pixels = r.data});
    ASSERT_EQ(IEDecodeDIB(dib, &b), r.result);
    if (r.result == 0) {
      EXPECT_TRUE(b.IsUnallocated());
      continue;
    }
    EXPECT_EQ(pixels(b), (std::vector<uint32_t>{K, K, K, R, K, W, W, R, K, R}));
  }
}

// Device-independent bitmaps as another program writes them (the file header
// taken off): every depth and both header sizes read as that program reads
// them; 16-bit channels keep only their own bits, as the mask shifts give them.
TEST(VideoFrames, OtherProgramsBitmapsDecodeAlike) {
  if (!extools::Have("convert")) GTEST_SKIP() << "convert missing";
  const struct {
    const char* name;
    const char* source;   // 9 x 3, an odd width with padded rows
    const char* options;  // before the output name
    int bitCount;
    uint8_t keep[3];      // the bits of red, green, blue a channel keeps
  } cases[] = {
      {"24-bit", "gradient:red-blue", "-type TrueColor BMP3:", 24, {0xFF, 0xFF, 0xFF}},
      {"4-bit table", "gradient:red-blue", "-colors 12 -type Palette BMP3:", 4, {0xFF, 0xFF, 0xFF}},
      {"8-bit table", "plasma:", "-colors 40 -type Palette -compress None BMP3:", 8, {0xFF, 0xFF, 0xFF}},
      {"8-bit table, run-length", "plasma:", "-colors 40 -type Palette -compress RLE BMP3:", 8, {0xFF, 0xFF, 0xFF}},
      {"1-bit, white first", "pattern:gray50", "-type Bilevel BMP3:", 1, {0xFF, 0xFF, 0xFF}},
      {"124-byte header", "gradient:red-blue", "-type TrueColor BMP:", 24, {0xFF, 0xFF, 0xFF}},
      {"5-6-5 masks", "plasma:", "-define bmp:subtype=RGB565 BMP:", 16, {0xF8, 0xFC, 0xF8}},
      {"5-5-5 masks", "plasma:", "-define bmp:subtype=RGB555 BMP:", 16, {0xF8, 0xF8, 0xF8}},
  };
  const std::string file = TempDirectory() + "dib_" + std::to_string(::getpid()) + ".bmp";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(extools::Run(std::string("convert -seed 7 -size 9x3 ") + c.source + " " + c.options + "'" + file + "'"));
    const auto bytes = extools::FileBytes(file);
    const auto rgb = extools::MagickRgb(file);
    ASSERT_GT(bytes.size(), 54u);
    ASSERT_EQ(rgb.size(), 81u);
    TIEBitmap b;
    std::string why;
    ASSERT_EQ(IEDecodeDIB(std::span(bytes).subspan(14), &b, {}, &why), c.bitCount) << why;
    ASSERT_EQ(b.Width(), 9);
    ASSERT_EQ(b.Height(), 3);
    EXPECT_EQ(b.PixelFormat(), c.bitCount == 1 ? ie1g : ie24RGB);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) {
        const TRGB got = b.ReadColorAt(x, y);
        const uint8_t* want = rgb.data() + 3 * (y * 9 + x);
        EXPECT_EQ(got, (TRGB{uint8_t(want[2] & c.keep[2]), uint8_t(want[1] & c.keep[1]), uint8_t(want[0] & c.keep[0])}))
            << x << "," << y;
      }
  }
  std::remove(file.c_str());
}
