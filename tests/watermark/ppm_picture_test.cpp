// The watermark library's portable bitmap, graymap and pixmap reader.
#include <gtest/gtest.h>

#include "reader_test_util.h"
#include "watermark/ppm_picture.h"

namespace {

using namespace reader_test;

// Feeds hand-written portable bitmap, graymap and pixmap files to TPPMGraphic and checks pixels,
// header properties and error messages. Most inputs are a text header joined to raw bytes, loaded
// through the shared helpers Load() and LoadError(), the latter giving "loaded" or the exception
// as text. Further tests cut files short and compare files converted by ImageMagick with its own
// decoding.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
uint32_t px(const TBitmap& b, int x, int y) { return static_cast<uint32_t>(b.PixelColor(x, y)); }

}  // namespace

TEST(PpmPicture, TypesAndHeaders) {
  struct Case {
    const char* name;
    Bytes bytes;
    TPixelFormat pf;
    int width;
    // The top left and bottom right pixels; the second is reached only if row length and height
    // are right too.
    uint32_t first, last;
  };
  // Samples are not scaled to the stated maximum. Up to 255 the low byte is kept, so 300 becomes
  // 300 - 256 = 44. Above 255 the high byte is kept: 4660 is 0x1234 and gives 0x12, and 767 of
  // 1023 gives 2. 99999 gives 255 because it is limited to 65535 first; its own bits would give
  // 134. In P4 each row starts on a new byte, so 10 pixels take two.
  const Case cases[] = {
      {"P1 text bits, 1 black", text("P1\n3 2\n1 0 1\n0 0 1\n"), pf1bit, 3, RGB(0, 0, 0), RGB(0, 0, 0)},
      {"P2 with comments", text("P2 # a comment\n# another\n2 2\n255\n0 10\n20 300\n"), pf8bit, 2, RGB(0, 0, 0),
       RGB(44, 44, 44)},
      {"P3", text("P3\n2 1\n255\n1 2 3 4 5 6\n"), pf24bit, 2, RGB(1, 2, 3), RGB(4, 5, 6)},
      {"P4 rows padded to bytes", text("P4\n10 2\n") + Bytes{0x80, 0x40, 0x00, 0xC0}, pf1bit, 10, RGB(0, 0, 0),
       RGB(0, 0, 0)},
      {"P5", text("P5\n2 2\n255\n") + Bytes{1, 2, 3, 4}, pf8bit, 2, RGB(1, 1, 1), RGB(4, 4, 4)},
      {"P6 on one line", text("P6 2 1 255\n") + Bytes{1, 2, 3, 4, 5, 6}, pf24bit, 2, RGB(1, 2, 3), RGB(4, 5, 6)},
      {"P5 16-bit keeps the high byte", text("P5\n2 1\n65535\n") + Bytes{0x12, 0x34, 0xAB, 0xCD}, pf8bit, 2,
       RGB(0x12, 0x12, 0x12), RGB(0xAB, 0xAB, 0xAB)},
      {"P6 16-bit", text("P6\n1 1\n1023\n") + Bytes{1, 0, 2, 0, 3, 0}, pf24bit, 1, RGB(1, 2, 3), RGB(1, 2, 3)},
      {"P2 16-bit keeps the high byte", text("P2\n2 1\n65535\n4660 99999\n"), pf8bit, 2, RGB(0x12, 0x12, 0x12),
       RGB(255, 255, 255)},
      {"P3 16-bit", text("P3\n1 1\n1023\n256 512 767\n"), pf24bit, 1, RGB(1, 2, 2), RGB(1, 2, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Load<TPPMGraphic>(c.bytes);
    ASSERT_EQ(g->PixelFormat(), c.pf);
    ASSERT_EQ(g->Width(), c.width);
    EXPECT_EQ(px(*g, 0, 0), c.first);
    EXPECT_EQ(px(*g, c.width - 1, g->Height() - 1), c.last);
  }
  // Bit rows: P1 with width 10 uses two bytes, the second holding two pixels.
  auto g = Load<TPPMGraphic>(text("P1\n10 1\n1 0 0 0 0 0 0 0 1 1\n"));
  EXPECT_EQ(g->ScanLine(0)[0], 0x80);
  EXPECT_EQ(g->ScanLine(0)[1], 0xC0);
  EXPECT_EQ(px(*g, 1, 0), RGB(255, 255, 255));
  // Each digit of a plain bitmap is one pixel, blanks between them or not.
  auto packed = Load<TPPMGraphic>(text("P1\n10 2\n1000000011\n01 10000001 # x\n"));
  EXPECT_EQ(packed->ScanLine(0)[0], 0x80);
  EXPECT_EQ(packed->ScanLine(0)[1], 0xC0);
  // The second row is 01 followed by 10000001, that is 01100000 and 01, with the first pixel in
  // the highest bit: 0x60 and 0x40. The blank and the comment add no pixels.
  EXPECT_EQ(packed->ScanLine(1)[0], 0x60);
  EXPECT_EQ(packed->ScanLine(1)[1], 0x40);
  // A type digit the reader has no form for is refused, not an empty picture.
  for (const char* type : {"P0", "P7", "P9"})
    EXPECT_EQ(LoadError<TPPMGraphic>(text(type) + text("\n2 2\n255\nxxxxxxxxxx")),
              "EInvalidGraphic: Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.")
        << type;
}

// Rows longer than the reader's 4096-byte buffer cross its refills intact.
TEST(PpmPicture, BufferBoundaryInsideARow) {
  Bytes data;
  // Two rows of 4500 bytes each, byte n holding n * 7 modulo 256.
  for (int i = 0; i < 3000 * 3; ++i) data.push_back(static_cast<uint8_t>(i * 7));
  auto g = Load<TPPMGraphic>(text("P6\n1500 2\n255\n") + data);
  // Pixel 1365 takes data bytes 4095 to 4097 and so lies across offset 4096; 1366 is the one after
  // it, and 0 and 2999 are the ends.
  for (int i : {0, 1365, 1366, 2999}) {
    const int x = i % 1500, y = i / 1500;
    // Pixel i starts at byte 3 * i, hence 21 * i with steps of 7. For 1365 that is (249, 0, 7)
    // after wrapping.
    EXPECT_EQ(px(*g, x, y), RGB(uint8_t(i * 21), uint8_t(i * 21 + 7), uint8_t(i * 21 + 14))) << i;
  }
}

TEST(PpmPicture, HeaderRecord) {
  TPPMGraphic g;
  TMemoryStream ms;
  // Data for one pixel only, so the properties have to come from the header without reading the
  // picture.
  const Bytes b = text("P3\n# c\n640 480\n255\n0 0 0");
  ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  ms.SetPosition(0);
  EXPECT_TRUE(g.CanLoad(ms));
  ASSERT_TRUE(g.ReadImageProperties(ms, 0));
  EXPECT_EQ(g.GetImageProperties().Width, 640);
  EXPECT_EQ(g.GetImageProperties().Height, 480);
  EXPECT_EQ(g.GetImageProperties().Scheme, skRGB);
  EXPECT_EQ(g.GetImageProperties().BitsPerPixel, 24);
}

TEST(PpmPicture, HostileFiles) {
  const std::string readError = "EInvalidGraphic: Stream read error in PPM file.";
  // The huge size would need about 30 GB of pixels while 30 bytes follow; it must end in the
  // reader's own read error. A height of 0 is not an error.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"no P", text("Q6\n1 1\n255\nabc"), "EInvalidGraphic: Cannot load image. Invalid or unexpected PBM, PGM or PPM image format."},
      {"type letter", text("PX\n1 1\n"), "EConvertError: 'X' is not a valid integer value"},
      {"one byte short of the last row", text("P5\n2 2\n255\n") + Bytes{1, 2, 3}, readError},
      {"text ends early", text("P2\n2 2\n255\n1 2 3"), readError},
      {"header ends early", text("P6\n2"), readError},
      {"empty", {}, readError},
      {"huge size, few bytes", text("P6\n99999 99999\n255\n") + Bytes(30, 1), readError},
      {"numbers beyond 32 bits", text("P5\n99999999999999 1\n255\n") + Bytes(30, 1), readError},
      {"zero height", text("P5\n3 0\n255\n"), "loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TPPMGraphic>(c.bytes), c.expected);
  }
}

TEST(PpmPicture, CutShortIsDamaged) {
  for (const char* head : {"P5\n16 16\n255\n", "P6\n16 16\n255\n"}) {
    // The type digit decides the size: 3 bytes a pixel for P6, 768 in all, and 1 for P5, 256 in
    // all. In these binary forms the header fixes the exact length, so any missing byte can be
    // noticed.
    const Bytes whole = text(head) + Bytes(16 * 16 * (head[1] == '6' ? 3 : 1), 9);
    ASSERT_EQ(LoadError<TPPMGraphic>(whole), "loaded");
    EXPECT_EQ(CutsThatLoad<TPPMGraphic>(whole), std::vector<int>{}) << head;
  }
}

TEST(PpmPicture, FilesWrittenByImageMagick) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir("pnm_magick");
  const std::string src = WriteSourcePpm(dir.path + "src.ppm");
  struct Variant {
    // Together with the file extension the options choose the form written; "-compress none" gives
    // the plain text forms.
    const char* options;
    const char* name;
  } variants[] = {{"", "raw.ppm"},        {"-compress none", "text.ppm"}, {"-colorspace gray", "raw.pgm"},
                  {"-compress none -colorspace gray", "text.pgm"}, {"-monochrome", "raw.pbm"},
                  {"-monochrome -compress none", "text.pbm"},      {"-depth 16", "wide.ppm"}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string file = dir.path + v.name;
    ASSERT_TRUE(extools::Run("convert '" + src + "' " + v.options + " '" + file + "'"));
    auto g = Load<TPPMGraphic>(extools::FileBytes(file));
    // The reference is ImageMagick's reading of the converted file, not the source, so colours
    // lost in the conversion do not count as differences.
    EXPECT_EQ(Rgb(*g), extools::MagickRgb(file));
  }
}
