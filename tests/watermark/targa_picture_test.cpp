// The watermark library's Truevision reader and writer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "reader_test_util.h"
#include "watermark/targa_picture.h"

namespace {

using namespace reader_test;

// Describes a file for MakeTga; the defaults are a plain 24-bit picture, 2 by 2, top row first. In
// descriptor, 0x20 means the top row is stored first and 0x10 that rows run right to left.
// mapEntry stays 24 without a map, because CanLoad refuses an entry size of 8 even then.
struct TgaSpec {
  uint8_t type = 2, pixelSize = 24, descriptor = 0x20;
  uint16_t width = 2, height = 2;
  uint8_t mapType = 0, mapEntry = 24;
  uint16_t mapLength = 0;
  Bytes id{}, map{}, data{};
};

// Writes the 18 header bytes, low byte first in each word, then id, map and data. The header takes
// mapLength as given and not from map, so a case can promise 256 entries and store two bytes.
Bytes MakeTga(const TgaSpec& s) {
  Bytes b = {static_cast<uint8_t>(s.id.size()), s.mapType, s.type, 0, 0,
             static_cast<uint8_t>(s.mapLength), static_cast<uint8_t>(s.mapLength >> 8), s.mapEntry, 0, 0, 0, 0,
             static_cast<uint8_t>(s.width), static_cast<uint8_t>(s.width >> 8), static_cast<uint8_t>(s.height),
             static_cast<uint8_t>(s.height >> 8), s.pixelSize, s.descriptor};
  b.insert(b.end(), s.id.begin(), s.id.end());
  b.insert(b.end(), s.map.begin(), s.map.end());
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

uint32_t px(const TBitmap& b, int x, int y) { return static_cast<uint32_t>(b.PixelColor(x, y)); }

// The colour a 15-bit bitmap shows for one stored word.
uint32_t color15(uint16_t word) {
  // Letting a bitmap show the word spares the tests from fixing how five bits become eight.
  TBitmap b;
  b.SetPixelFormat(pf15bit);
  b.SetSize(1, 1);
  std::memcpy(b.ScanLine(0), &word, 2);
  return px(b, 0, 0);
}

}  // namespace

// Stored layouts: row order, depths, colour maps and gray files, each read
// to the colours its bytes mean.
TEST(TargaPicture, LayoutsAndDepths) {
  struct Case {
    const char* name;
    TgaSpec spec;
    TPixelFormat pf;
    uint32_t topLeft, bottomRight;
  };
  // Pixels are stored blue, green, red, so bytes 1, 2, 3 show as RGB(3, 2, 1). With descriptor
  // 0x30 the first stored pixel sits at the top right, so the top left takes the second, bytes 4,
  // 5, 6; with 0x10 the top left is the last stored pixel. Map entries of 16 bits expand 31 to 31
  // * 8 = 248, not 255. In the run-length case 0x82 repeats one pixel 3 times, past the end of the
  // two-pixel row, and 0x00 brings one more.
  const Case cases[] = {
      {"24-bit top-down", {.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, pf24bit, RGB(3, 2, 1), RGB(12, 11, 10)},
      {"24-bit bottom-up: first stored row at the bottom",
       {.descriptor = 0, .data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, pf24bit, RGB(9, 8, 7), RGB(6, 5, 4)},
      {"32-bit", {.pixelSize = 32, .data = {1, 2, 3, 99, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 98}}, pf32bit, RGB(3, 2, 1),
       RGB(7, 6, 5)},
      {"15-bit reads two bytes a pixel", {.pixelSize = 15, .data = {0xFF, 0x7F, 0, 0, 0, 0, 0x1F, 0}}, pf15bit,
       color15(0x7FFF), color15(0x001F)},
      {"8-bit with a 24-bit map",
       {.type = 1, .pixelSize = 8, .mapType = 1, .mapLength = 2, .id = {'h', 'i'}, .map = {10, 20, 30, 40, 50, 60},
        .data = {1, 0, 0, 0}},
       pf8bit, RGB(60, 50, 40), RGB(30, 20, 10)},
      {"8-bit with a 16-bit map: 0x7FFF white, 0x001F blue",
       {.type = 1, .pixelSize = 8, .mapType = 1, .mapEntry = 16, .mapLength = 2, .map = {0xFF, 0x7F, 0x1F, 0},
        .data = {0, 1, 1, 1}},
       pf8bit, RGB(248, 248, 248), RGB(0, 0, 248)},
      // A 15-bit entry is a whole word too: the pixels start behind 2 bytes an entry.
      {"8-bit with a 15-bit map",
       {.type = 1, .pixelSize = 8, .mapType = 1, .mapEntry = 15, .mapLength = 2, .map = {0xFF, 0x7F, 0x1F, 0},
        .data = {0, 1, 1, 1}},
       pf8bit, RGB(248, 248, 248), RGB(0, 0, 248)},
      {"gray with a map: map skipped, gray palette",
       {.type = 3, .pixelSize = 8, .mapType = 1, .mapLength = 2, .map = {1, 2, 3, 4, 5, 6}, .data = {7, 0, 0, 200}},
       pf8bit, RGB(7, 7, 7), RGB(200, 200, 200)},
      {"24-bit right-to-left top-down", {.descriptor = 0x30, .data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
       pf24bit, RGB(6, 5, 4), RGB(9, 8, 7)},
      {"24-bit right-to-left bottom-up", {.descriptor = 0x10, .data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
       pf24bit, RGB(12, 11, 10), RGB(3, 2, 1)},
      // Packets cross the row ends: a run of 3 then a literal of 1.
      {"run-length packets across rows",
       {.type = 10, .data = {0x82, 1, 2, 3, 0x00, 9, 8, 7}}, pf24bit, RGB(3, 2, 1), RGB(7, 8, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Load<TTargaGraphic>(MakeTga(c.spec));
    ASSERT_EQ(g->PixelFormat(), c.pf);
    ASSERT_EQ(g->Width(), 2);
    EXPECT_EQ(px(*g, 0, 0), c.topLeft);
    EXPECT_EQ(px(*g, 1, 1), c.bottomRight);
  }
  // The alpha byte of 32-bit pixels is kept.
  auto g = Load<TTargaGraphic>(MakeTga(cases[2].spec));
  // Rows here are 4 bytes a pixel: byte 3 is the first pixel's alpha, byte 7 the second's. Index 2
  // must stay the 32-bit case.
  EXPECT_EQ(g->ScanLine(0)[3], 99);
  EXPECT_EQ(g->ScanLine(1)[7], 98);
}

TEST(TargaPicture, HeaderRecordAndSignature) {
  TTargaGraphic g;
  TMemoryStream ms;
  // A width of 300 is 0x012C, so a reader that took just the low byte would see 44. The single
  // data byte is enough for CanLoad, which needs something behind the header.
  const Bytes b = MakeTga({.type = 11, .pixelSize = 8, .width = 300, .height = 5, .data = {0}});
  ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  ms.SetPosition(0);
  EXPECT_TRUE(g.CanLoad(ms));
  EXPECT_EQ(ms.Position(), 0);
  ASSERT_TRUE(g.ReadImageProperties(ms, 0));
  EXPECT_EQ(g.GetImageProperties().Width, 300);
  EXPECT_EQ(g.GetImageProperties().Scheme, skGray);
  EXPECT_EQ(g.GetImageProperties().Compression, icRunLength);
  EXPECT_EQ(g.GetImageProperties().BitsPerPixel, 8);
  // Each file breaks one thing: the type, the pixel size, the map entry size or the data. The
  // entry size counts against a file even though its map type is 0.
  for (const Bytes& bad : {MakeTga({.type = 4, .data = {0}}), MakeTga({.pixelSize = 12, .data = {0}}),
                           MakeTga({.mapEntry = 8, .data = {0}}), MakeTga({}) /* header alone */}) {
    TMemoryStream s;
    s.WriteBuffer(bad.data(), static_cast<int64_t>(bad.size()));
    s.SetPosition(0);
    EXPECT_FALSE(g.CanLoad(s));
  }
}

TEST(TargaPicture, HostileFiles) {
  const Bytes good = MakeTga({.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});
  // 64 rows of one 64-pixel run each, the last run 32 pixels long.
  TgaSpec rle{.type = 10, .width = 64, .height = 64};
  // A count byte holds 0x80 plus the pixels less one: 0xBF is a run of 64, 0x9F one of 32, so the
  // last row is half filled.
  for (int row = 0; row < 64; ++row) rle.data = rle.data + Bytes{uint8_t(row < 63 ? 0xBF : 0x9F), 1, 2, 3};
  const Bytes runEndsEarly = MakeTga(rle);
  const std::string readError = "EReadError: Stream read error";
  // Short plain data, and run-length data far too small for a huge stated size, end in a read
  // error, while run-length data that stops within a modest picture gets the cut-short text. Image
  // type 0 and a zero width are not errors: the load ends without an exception even with no bytes
  // behind the header.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"empty", {}, readError},
      {"cut in the header", Bytes(good.begin(), good.begin() + 10), readError},
      {"cut in a row", Bytes(good.begin(), good.end() - 1), readError},
      {"cut in the colour map", MakeTga({.type = 1, .pixelSize = 8, .mapType = 1, .mapLength = 256, .map = {1, 2}}),
       readError},
      {"huge size, few bytes", MakeTga({.width = 65535, .height = 65535, .data = {1, 2, 3}}), readError},
      {"huge run-length size", MakeTga({.type = 10, .width = 65535, .height = 65535, .data = {0xFF, 1, 2, 3}}),
       readError},
      {"pixel size 12",
       MakeTga({.pixelSize = 12, .data = {1, 2, 3}}),
       "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."},
      {"run-length data ending in row 63 of 64", runEndsEarly, CutShort("Targa")},
      {"run-length data ending in the first row", MakeTga({.type = 10, .data = {0x81, 1, 2, 3}}), CutShort("Targa")},
      {"no image data", MakeTga({.type = 0, .width = 65535, .height = 65535}), "loaded"},
      {"zero width", MakeTga({.width = 0}), "loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TTargaGraphic>(c.bytes), c.expected);
  }
  EXPECT_TRUE(Load<TTargaGraphic>(MakeTga({.type = 0, .width = 65535, .height = 65535}))->Empty());
}

TEST(TargaPicture, CutShortIsDamaged) {
  TgaSpec rle{.type = 10, .width = 16, .height = 16};
  // Each row is 0x87, a run of 8, and 0x07, 8 pixels as they are: 4 + 25 = 29 bytes for 16 pixels.
  // The data can thus be cut inside either kind of packet.
  for (int row = 0; row < 16; ++row) rle.data = rle.data + Bytes{0x87, 1, 2, 3, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  // The uncut file must load first; otherwise the empty list would say nothing about the cuts.
  ASSERT_EQ(LoadError<TTargaGraphic>(MakeTga(rle)), "loaded");
  EXPECT_EQ(CutsThatLoad<TTargaGraphic>(MakeTga(rle)), std::vector<int>{});
  const Bytes plain = MakeTga({.width = 16, .height = 16, .data = Bytes(16 * 16 * 3, 7)});
  EXPECT_EQ(CutsThatLoad<TTargaGraphic>(plain), std::vector<int>{});
}

// Every pixel format written plain and compressed reads back the same.
TEST(TargaPicture, WriterRoundTrip) {
  for (TPixelFormat pf : {pf8bit, pf15bit, pf24bit, pf32bit}) {
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << pf << " compressed " << compressed);
      TTargaGraphic src;
      src.SetPixelFormat(pf);
      // The count in a packet header has seven bits and so reaches 128 pixels, which a row of 131
      // exceeds.
      src.SetSize(131, 3);  // longer than one packet
      // The first 40 bytes are equal and the rest are x * y: zero all along in row 0, rising by 1
      // a byte in row 1. The compressor thus meets both runs and changing bytes.
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < src.RowLength(); ++x) src.ScanLine(y)[x] = static_cast<uint8_t>(x < 40 ? 7 : x * y);
      TMemoryStream out;
      src.WriteToStream(out, compressed);
      out.SetPosition(0);
      TTargaGraphic back;
      back.LoadFromStream(out);
      ASSERT_EQ(back.PixelFormat(), pf);
      ASSERT_EQ(back.Height(), 3);
      // Just the bytes of the pixels are compared, as a scan line may be padded past them.
      const size_t rowBytes = static_cast<size_t>(131 * TBitmap::BitsPerPixel(pf) / 8);
      for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(back.ScanLine(y), src.ScanLine(y), rowBytes), 0) << y;
      if (pf == pf8bit) {
        EXPECT_EQ(back.Palette()[200].rgbRed, src.Palette()[200].rgbRed);
      }
    }
  }
  // The header of a compressed palette picture.
  TTargaGraphic pal;
  // Saving a 1-bit picture changes the picture itself to 8 bits, as the check on its format after
  // the save shows.
  pal.SetPixelFormat(pf1bit);
  pal.SetSize(3, 1);
  TMemoryStream out;
  pal.SaveToStream(out);
  const auto b = out.Bytes();
  // 18 header bytes and 256 map entries of 3 bytes; stopping here also keeps the indexes below in
  // range.
  ASSERT_GE(b.size(), 18u + 768u);
  // No id, a map, type 9 (run-length with a map), first entry 0, length bytes 0 and 1 for 256, 24
  // bits an entry. The 32 checked below is 0x20, top row first.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0, 1, 9, 0, 0, 0, 1, 24}));
  EXPECT_EQ(b[16], 8);
  EXPECT_EQ(b[17], 32);
  EXPECT_EQ(pal.PixelFormat(), pf8bit);
  TTargaGraphic empty;
  TMemoryStream none;
  empty.SaveToStream(none);
  EXPECT_EQ(none.Size(), 0);
  // Sizes beyond the header's 16 bits are refused, nothing written.
  TTargaGraphic wide;
  wide.SetPixelFormat(pf8bit);
  wide.SetSize(65536, 1);
  EXPECT_THROW(wide.SaveToStream(none), EInvalidGraphic);
  EXPECT_EQ(none.Size(), 0);
}

TEST(TargaPicture, FilesWrittenByImageMagick) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir("tga_magick");
  const std::string src = WriteSourcePpm(dir.path + "src.ppm");
  struct Variant {
    const char* options;
    const char* name;
  } variants[] = {{"-compress none", "plain.tga"},
                  {"-compress RLE", "rle.tga"},
                  {"-compress RLE -alpha set -channel A -fx 0.5", "rle32.tga"},
                  {"-colorspace gray -compress none", "gray.tga"},
                  {"-colors 16 -type palette -compress RLE", "palette.tga"},
                  {"-flip -orient BottomLeft", "bottomup.tga"}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string file = dir.path + v.name;
    ASSERT_TRUE(extools::Run("convert '" + src + "' " + v.options + " '" + file + "'"));
    auto g = Load<TTargaGraphic>(extools::FileBytes(file));
    // Compared with ImageMagick's reading of the same file, as variants such as gray or flipped no
    // longer match src.
    EXPECT_EQ(Rgb(*g), extools::MagickRgb(file));
  }
}

// Grey files of 16 bits a pixel are a grey byte and an alpha byte, as Pillow
// writes a grey picture with transparency, plain (type 3) and run-length
// (type 11): read as grey levels with their alpha, not as 5-5-5 colour.
TEST(TargaPicture, GreyWithAlphaWrittenByPillow) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow not installed";
  TempDir dir("tga_pillow");
  // Pasted into the Python call as it stands: None bare, the other with quotes that make it a
  // Python string.
  for (const char* compression : {"None", "'tga_rle'"}) {
    SCOPED_TRACE(compression);
    const std::string file = dir.path + "la.tga";
    ASSERT_TRUE(extools::Run("/usr/bin/python3 -c \"from PIL import Image\n"
                             "im = Image.new('LA', (37, 9))\n"
                             "im.putdata([((x * 7 + y * 3) % 256, (x * 29 + y * 50) % 256) for y in range(9) for x in range(37)])\n"
                             "im.save('" + file + "', compression=" + compression + ")\""));
    const Bytes theirs = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                          "sys.stdout.buffer.write(Image.open('" + file + "').convert('LA').tobytes())\"");
    // Also stops the test when Python failed or printed nothing, before the loop indexes into
    // theirs.
    ASSERT_EQ(theirs.size(), size_t{37} * 9 * 2);
    auto g = Load<TTargaGraphic>(extools::FileBytes(file));
    ASSERT_EQ(g->PixelFormat(), pf32bit);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 37; ++x) {
        const uint8_t* t = theirs.data() + (size_t(y) * 37 + x) * 2;
        const uint8_t* p = g->ScanLine(y) + 4 * x;
        // The grey level fills the three colour bytes and the alpha goes to the fourth.
        ASSERT_EQ(Bytes(p, p + 4), (Bytes{t[0], t[0], t[0], t[1]})) << x << "," << y;
      }
  }
}

// Both origin bits as Pillow reads them: a mark stored right to left is not
// drawn mirrored, whatever its row order, depth or packing.
TEST(TargaPicture, OriginBitsAsPillowReadsThem) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow not installed";
  TempDir dir("tga_origin");
  // Unequal sides and more than one pixel each way, so a mirrored, flipped or transposed picture
  // differs from the right one.
  constexpr int kW = 5, kH = 3;
  for (uint8_t descriptor : {0x00, 0x10, 0x20, 0x30})
    for (uint8_t pixelSize : {8, 24, 32}) {
      SCOPED_TRACE(std::to_string(descriptor) + " " + std::to_string(pixelSize));
      // Type 3 is grey, 2 is colour. The low bits of the descriptor state the alpha bits, 8 for
      // 32-bit pixels, next to the origin bits: 0x30 becomes 0x38.
      TgaSpec spec{.type = static_cast<uint8_t>(pixelSize == 8 ? 3 : 2), .pixelSize = pixelSize,
                   .descriptor = static_cast<uint8_t>(descriptor | (pixelSize == 32 ? 8 : 0)), .width = kW,
                   .height = kH};
      // At most 5 * 3 * 4 = 60 bytes in steps of 11, an odd number, repeat no value modulo 256, so
      // a misplaced pixel shows.
      for (int i = 0; i < kW * kH * (pixelSize / 8); ++i) spec.data.push_back(static_cast<uint8_t>(i * 11 + 7));
      if (pixelSize == 32)
        for (size_t i = 3; i < spec.data.size(); i += 4) spec.data[i] = 255;
      const std::string file = dir.path + "origin.tga";
      const Bytes bytes = MakeTga(spec);
      {
        // The stream closes at the end of this block, so the file is complete before Python opens
        // it.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      }
      const Bytes theirs = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                            "sys.stdout.buffer.write(Image.open('" + file + "').convert('RGB').tobytes())\"");
      ASSERT_EQ(theirs.size(), size_t{kW} * kH * 3);
      auto g = Load<TTargaGraphic>(bytes);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const uint8_t* t = theirs.data() + (size_t(y) * kW + x) * 3;
          ASSERT_EQ(px(*g, x, y), RGB(t[0], t[1], t[2])) << x << "," << y;
        }
    }
}

// Progress: preparing, then one report per row while transferring, its
// percentage rounded.
TEST(TargaPicture, ProgressReports) {
  for (uint8_t type : {uint8_t(2), uint8_t(10)}) {
    TgaSpec s{.type = type, .height = 3};
    // 0x85 repeats one pixel 6 times, the whole 2 by 3 picture from one packet; the reports must
    // still come row by row.
    s.data = type == 2 ? Bytes(18, 5) : Bytes{0x85, 1, 2, 3};
    TMemoryStream ms;
    const Bytes b = MakeTga(s);
    ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    ms.SetPosition(0);
    TTargaGraphic g;
    std::vector<std::string> starts;
    int ends = 0, lastTop = -1;
    std::vector<int> rows;
    g.OnProgress = [&](TObject*, TProgressStage stage, uint8_t pct, bool, const TRect& r, const std::string& msg) {
      if (stage == psStarting) starts.push_back(msg);
      if (stage == psRunning) rows.push_back(pct), lastTop = r.Top;
      if (stage == psEnding) ++ends;
    };
    g.LoadFromStream(ms);
    EXPECT_EQ(starts, (std::vector<std::string>{"Preparing...", "Transfering..."}));
    // Rows done of three, rounded: 2 / 3 is 67 %.
    EXPECT_EQ(rows, (std::vector<int>{0, 33, 67}));
    EXPECT_EQ(lastTop, 2);
    EXPECT_EQ(ends, 2);
  }
}

// A progress handler that resizes the picture, or changes its pixel format,
// amid a load or a save stops it with a reason; rows are never moved into a
// picture of another size.
TEST(TargaPicture, ProgressHandlerChangingThePicture) {
  // The file loaded is 8 by 3 with 24 bits a pixel. The first six entries change the width, height
  // or format; the last sets what the picture already has, which does not count as a change, so
  // the transfer goes on.
  const struct {
    int w, h;
    TPixelFormat pf;
    bool stops;
  } changes[] = {{0, 0, pf24bit, true},  {1, 1, pf24bit, true},  {1, 3, pf24bit, true},
                 {50, 50, pf24bit, true}, {3, 1, pf24bit, true}, {8, 3, pf8bit, true},
                 {8, 3, pf24bit, false}};
  for (const auto& c : changes) {
    for (uint8_t type : {uint8_t(2), uint8_t(10)}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " type " + std::to_string(type));
      TgaSpec s{.type = type, .width = 8, .height = 3};
      // Both forms hold 24 pixels: 72 plain bytes, or 0x97 for a run of 24.
      s.data = type == 2 ? Bytes(72, 5) : Bytes{0x97, 1, 2, 3};
      TMemoryStream ms;
      const Bytes b = MakeTga(s);
      ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
      ms.SetPosition(0);
      TTargaGraphic g;
      g.OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        if (stage == psRunning) {
          g.SetPixelFormat(c.pf);
          g.SetSize(c.w, c.h);
        }
      };
      std::string error;
      try {
        g.LoadFromStream(ms);
      } catch (const EInvalidGraphic& e) {
        error = e.what();
      }
      EXPECT_EQ(error, c.stops ? pic_msg::ChangedAmidTransfer : "");
      // The same handler amid a save.
      g.OnProgress = nullptr;
      // The load may have left the picture in the handler's size and format, so it is set back to
      // 8 by 3 before the save, with the handler taken off so that it plays no part in this.
      g.SetPixelFormat(pf24bit);
      g.SetSize(8, 3);
      g.OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        if (stage == psRunning) {
          g.SetPixelFormat(c.pf);
          g.SetSize(c.w, c.h);
        }
      };
      TMemoryStream out;
      // A message left from the load must not count as the save's.
      error.clear();
      try {
        g.SaveToStream(out);
      } catch (const EInvalidGraphic& e) {
        error = e.what();
      }
      EXPECT_EQ(error, c.stops ? pic_msg::ChangedAmidTransfer : "");
    }
  }
}
