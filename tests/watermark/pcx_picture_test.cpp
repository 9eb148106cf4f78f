// The watermark library's PCX reader.
#include <gtest/gtest.h>

#include "reader_test_util.h"
#include "watermark/pcx_picture.h"

namespace {

using namespace reader_test;

// Builds small PCX files in memory from a field-by-field spec and checks what the reader makes of
// them: pixels, header record or exact error text. A test fills in the fields it cares about,
// MakePcx lays them out as header, data and optional closing palette, and the shared helpers load
// the bytes and hand back a picture or an error string. Nothing in the spec is checked for
// consistency, which is how the damaged files are made. The last test instead reads files written
// by ImageMagick and compares pixels with ImageMagick's own decoding.
struct PcxSpec {
  // The designated initializers in the tests must name members in declaration order, so reordering
  // these breaks them.
  uint8_t manufacturer = 10, version = 5, encoding = 0, bits = 8;
  uint16_t width = 2, height = 2;
  uint8_t planes = 1;
  // bytesPerLine counts one plane's row and is not derived from width, bits or planes; a case that
  // changes those sets it as well.
  uint16_t bytesPerLine = 2, paletteInfo = 1;
  // palette16 goes into the header at offset 16 and may hold at most 48 bytes, 16 RGB triples.
  // data is appended as given, so for encoding 1 it must already be run-length coded.
  Bytes palette16{}, data{};
  bool closingPalette = false;
};

// A closing palette whose entry i is (i, 255 - i, 7).
Bytes MakePcx(const PcxSpec& s) {
  Bytes b(128, 0);
  b[0] = s.manufacturer, b[1] = s.version, b[2] = s.encoding, b[3] = s.bits;
  // The minimum corner stays 0, so the maximum is size minus one. Width 0 wraps to 0xFFFF, which
  // the "x maximum below x minimum" case relies on.
  b[8] = static_cast<uint8_t>(s.width - 1), b[9] = static_cast<uint8_t>((s.width - 1) >> 8);
  b[10] = static_cast<uint8_t>(s.height - 1), b[11] = static_cast<uint8_t>((s.height - 1) >> 8);
  b[12] = 72, b[14] = 96;
  std::copy(s.palette16.begin(), s.palette16.end(), b.begin() + 16);
  b[65] = s.planes;
  b[66] = static_cast<uint8_t>(s.bytesPerLine), b[67] = static_cast<uint8_t>(s.bytesPerLine >> 8);
  b[68] = static_cast<uint8_t>(s.paletteInfo);
  b.insert(b.end(), s.data.begin(), s.data.end());
  if (s.closingPalette) {
    // Marker plus 256 triples makes 769 bytes, always the very end of the file.
    b.push_back(12);
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), 7});
  }
  return b;
}

uint32_t px(const TBitmap& b, int x, int y) { return static_cast<uint32_t>(b.PixelColor(x, y)); }

}  // namespace

TEST(PcxPicture, LayoutsAndPalettes) {
  Bytes header16;
  // Entry k is (10k, 20 + k, 30 + k), so a wrong index shows up as a wrong colour: entry 5 is (50,
  // 25, 35).
  for (int k = 0; k < 16; ++k) header16.insert(header16.end(), {uint8_t(10 * k), uint8_t(20 + k), uint8_t(30 + k)});
  struct Case {
    const char* name;
    PcxSpec spec;
    TPixelFormat pf;
    // Expected colours at (0, 0) and (1, 1), with red in the lowest byte; every case must
    // therefore be 2 x 2.
    uint32_t first, last;
  };
  // In the run-length case 0xC3, 9 is three pixels of 9 and 100 stands for itself, so the run
  // crosses from row 0 into row 1. In the 24-bit case each row stores its planes in turn: row 0 is
  // red 1 2, green 3 4, blue 5 6, giving (1, 3, 5) at the left. Cases 5 and 6 are loaded again by
  // index below, so new cases belong at the end.
  const Case cases[] = {
      {"8-bit run-length with the closing palette",
       {.encoding = 1, .data = {0xC3, 9, 100}, .closingPalette = true}, pf8bit, RGB(9, 246, 7), RGB(100, 155, 7)},
      {"8-bit plain with the closing palette",
       {.data = {1, 2, 3, 4}, .closingPalette = true}, pf8bit, RGB(1, 254, 7), RGB(4, 251, 7)},
      {"8-bit gray without the marker", {.paletteInfo = 2, .data = {1, 2, 3, 250}}, pf8bit, RGB(1, 1, 1),
       RGB(250, 250, 250)},
      {"24-bit planes", {.planes = 3, .data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, pf24bit, RGB(1, 3, 5),
       RGB(8, 10, 12)},
      {"1-bit black and white", {.bits = 1, .bytesPerLine = 1, .data = {0x80, 0x40}}, pf1bit, RGB(255, 255, 255),
       RGB(255, 255, 255)},
      {"2-bit pixels take header colours", {.bits = 2, .bytesPerLine = 1, .palette16 = header16, .data = {0x40, 0x30}},
       pf4bit, RGB(10, 21, 31), RGB(30, 23, 33)},
      {"four one-bit planes", {.bits = 1, .planes = 4, .bytesPerLine = 1, .palette16 = header16,
                               .data = {0x80, 0x00, 0x80, 0x00, 0x40, 0x40, 0x40, 0x40}},
       pf4bit, RGB(50, 25, 35), RGB(150, 35, 45)},
      {"version 3 takes the standard colours", {.version = 3, .bits = 4, .bytesPerLine = 1, .palette16 = header16,
                                                .data = {0x90, 0x0C}},
       pf4bit, static_cast<uint32_t>(TBitmap::DefaultPalette(pf4bit)[9].rgbRed |
                                     TBitmap::DefaultPalette(pf4bit)[9].rgbGreen << 8 |
                                     TBitmap::DefaultPalette(pf4bit)[9].rgbBlue << 16),
       static_cast<uint32_t>(TBitmap::DefaultPalette(pf4bit)[12].rgbRed |
                             TBitmap::DefaultPalette(pf4bit)[12].rgbGreen << 8 |
                             TBitmap::DefaultPalette(pf4bit)[12].rgbBlue << 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Load<TPCXGraphic>(MakePcx(c.spec));
    ASSERT_EQ(g->PixelFormat(), c.pf);
    ASSERT_EQ(g->Width(), 2);
    ASSERT_EQ(g->Height(), 2);
    EXPECT_EQ(px(*g, 0, 0), c.first);
    EXPECT_EQ(px(*g, 1, 1), c.last);
  }
  // 2-bit values become 0, 5, 10, 15.
  auto g = Load<TPCXGraphic>(MakePcx(cases[5].spec));
  // 0x40 holds the values 1, 0, stored as nibbles 5, 0 with the left pixel high. The colour check
  // above still expects header entry 1 there, so the bitmap's palette has to be spread in the same
  // way.
  EXPECT_EQ(g->ScanLine(0)[0], 0x50);
  EXPECT_EQ(g->ScanLine(1)[0], 0x0F);
  // Four planes: plane k gives bit k.
  g = Load<TPCXGraphic>(MakePcx(cases[6].spec));
  // Planes 0 and 2 have the left pixel set: 1 + 4 = 5.
  EXPECT_EQ(g->ScanLine(0)[0], 0x50);
}

// Without the marker the last 769 bytes are pixels like the others.
TEST(PcxPicture, PlainPixelsNearTheEndWithoutMarker) {
  PcxSpec s{.width = 40, .height = 30, .bytesPerLine = 40};
  // Values run from 1 to 13. The byte 769 from the end is number 431, and 431 % 13 + 1 = 3, so it
  // is not the marker value 12.
  for (int i = 0; i < 1200; ++i) s.data.push_back(static_cast<uint8_t>(i % 13 + 1));
  auto g = Load<TPCXGraphic>(MakePcx(s));
  EXPECT_EQ(g->ScanLine(29)[39], 1199 % 13 + 1);
  EXPECT_EQ(g->ScanLine(0)[0], 1);
}

TEST(PcxPicture, HeaderRecordAndSignature) {
  TPCXGraphic g;
  TMemoryStream ms;
  // One data byte is enough, as only the header is examined here. Manufacturer 205 must pass the
  // signature test just as 10 does.
  const Bytes b = MakePcx({.manufacturer = 205, .encoding = 1, .width = 640, .height = 480, .planes = 3,
                           .bytesPerLine = 640, .data = {0}});
  ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  ms.SetPosition(0);
  EXPECT_TRUE(g.CanLoad(ms));
  // There is no rewind after CanLoad, so the two calls must work back to back on one stream.
  ASSERT_TRUE(g.ReadImageProperties(ms, 0));
  EXPECT_EQ(g.GetImageProperties().Width, 640);
  EXPECT_EQ(g.GetImageProperties().Scheme, skRGB);
  // 8 bits times 3 planes.
  EXPECT_EQ(g.GetImageProperties().BitsPerPixel, 24);
  EXPECT_EQ(g.GetImageProperties().Compression, icRunLength);
  EXPECT_EQ(g.GetImageProperties().ResolutionX, 72);
  EXPECT_EQ(g.GetImageProperties().ResolutionY, 96);
}

TEST(PcxPicture, HostileFiles) {
  const std::string invalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected PCX or SCR image format.";
  struct Case {
    const char* name;
    Bytes bytes;
    // Exception class and message together. Too little data has two outcomes: 2 of 16 bytes is
    // reported as cut short, while 2 of 64,000,000 is refused as an invalid format. The 40-byte
    // file is filled with 10 so that its first byte matches the signature and the read fails later
    // in the header.
    std::string expected;
  } cases[] = {
      {"manufacturer 11", MakePcx({.manufacturer = 11, .data = {1, 2, 3, 4}}), invalid},
      {"cut in the header", Bytes(40, 10), "EReadError: Stream read error"},
      {"bytes per line below the width", MakePcx({.width = 5, .bytesPerLine = 4, .data = Bytes(40, 1)}), invalid},
      {"two one-bit planes", MakePcx({.bits = 1, .planes = 2, .bytesPerLine = 1, .data = {1, 2, 3, 4}}),
       "EInvalidGraphic: Invalid color format in PCX file."},
      {"bits per pixel 0", MakePcx({.bits = 0, .data = {1}}),
       "EColorConversionError: Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
      {"five planes", MakePcx({.planes = 5, .data = {1}}),
       "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."},
      {"huge run-length size", MakePcx({.encoding = 1, .width = 65535, .height = 65535, .bytesPerLine = 65535,
                                        .data = {0xFF, 1}}),
       invalid},
      {"x maximum below x minimum", MakePcx({.width = 0, .data = {1}}), invalid},
      {"short plain data", MakePcx({.width = 4, .height = 4, .bytesPerLine = 4, .data = {1, 2}}),
       CutShort("PCX or SCR")},
      {"short run-length data", MakePcx({.encoding = 1, .width = 4, .height = 4, .bytesPerLine = 4, .data = {0xC8, 1}}),
       CutShort("PCX or SCR")},
      {"huge plain size, few bytes", MakePcx({.width = 8000, .height = 8000, .bytesPerLine = 8000, .data = {1, 2}}),
       invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TPCXGraphic>(c.bytes), c.expected);
  }
}

// Also a cut in the closing palette: its marker right behind the pixels with
// fewer than 768 bytes after it is a palette cut short, not trailing bytes.
TEST(PcxPicture, CutShortIsDamaged) {
  for (bool palette : {false, true})
    for (uint8_t encoding : {0, 1}) {
      SCOPED_TRACE(std::to_string(encoding) + (palette ? " with palette" : ""));
      // The value 5 is below 0xC0, so it stands for itself under run-length coding too, and the
      // same 256 bytes serve both encodings.
      const Bytes whole = MakePcx({.encoding = encoding, .width = 16, .height = 16, .bytesPerLine = 16,
                                   .data = Bytes(256, 5), .closingPalette = palette});
      // The whole file must load first, or the failures below would prove nothing about the cut.
      ASSERT_EQ(LoadError<TPCXGraphic>(whole), "loaded");
      EXPECT_EQ(CutsThatLoad<TPCXGraphic>(whole), std::vector<int>{});
      // One byte less costs the last pixel, or with a palette leaves 767 bytes after the marker;
      // both must give the cut-short message.
      EXPECT_EQ(LoadError<TPCXGraphic>(Bytes(whole.begin(), whole.end() - 1)), CutShort("PCX or SCR"));
    }
}

TEST(PcxPicture, FilesWrittenByImageMagick) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir("pcx_magick");
  const std::string src = WriteSourcePpm(dir.path + "src.ppm");
  struct Variant {
    const char* options;
    const char* name;
  } variants[] = {{"", "rgb.pcx"},
                  {"-colors 200 -type palette", "palette.pcx"},
                  {"-monochrome", "mono.pcx"},
                  {"-colorspace gray", "gray.pcx"}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string file = dir.path + v.name;
    // The options are left unquoted so that the shell splits them into separate arguments.
    ASSERT_TRUE(extools::Run("convert '" + src + "' " + v.options + " '" + file + "'"));
    auto g = Load<TPCXGraphic>(extools::FileBytes(file));
    // The reference is the PCX file as ImageMagick reads it back, not the source picture, because
    // reducing to 200 colours or to monochrome changes the pixels.
    EXPECT_EQ(Rgb(*g), extools::MagickRgb(file));
  }
}
