// The watermark library's Photoshop reader.
#include <gtest/gtest.h>

#include "reader_test_util.h"
#include "watermark/psd_picture.h"

namespace {

using namespace reader_test;

// Assembles Photoshop files from a PsdSpec and checks what TPSDGraphic makes of them: pixel
// formats and colours per mode, header properties, error messages and cut files. MakePsd() writes
// the sections in file order and does not check that the planes fit the stated channels, size or
// mode, which the damaged-file cases rely on. Valid cases therefore have to supply matching planes
// themselves. The last test compares files written by ImageMagick with its own decoding, alpha
// included.
struct PsdSpec {
  const char* signature = "8BPS";
  uint16_t channels = 3;
  uint32_t width = 2, height = 2;
  uint16_t depth = 8, mode = 3, compression = 1;
  Bytes modeData{};
  std::vector<Bytes> planes{};  // raw rows of each channel, one after the other
};

// Writes the low 16 bits, high byte first; anything above them is dropped.
void be16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void be32(Bytes& b, uint32_t v) { be16(b, v >> 16), be16(b, v & 0xFFFF); }

Bytes MakePsd(const PsdSpec& s) {
  // Takes exactly four characters, so a signature must have at least that many.
  Bytes b(s.signature, s.signature + 4);
  be16(b, 1);
  b.insert(b.end(), 6, 0);
  // The format puts the height before the width. The comma operator keeps the writes in this
  // order.
  be16(b, s.channels), be32(b, s.height), be32(b, s.width), be16(b, s.depth), be16(b, s.mode);
  be32(b, static_cast<uint32_t>(s.modeData.size()));
  b = b + s.modeData;
  // Four bytes of filler, so the reader must skip this section by its length and cannot assume it
  // is empty.
  be32(b, 4), b.insert(b.end(), {'x', 'y', 'z', 'w'});  // resources
  be32(b, 0);                                           // layers
  be16(b, s.compression);
  // Rows are rounded up to whole bytes: 10 pixels of 1 bit take 2. The cast comes before the
  // multiplication because the very large widths used below would overflow 32 bits.
  const size_t rowBytes = (size_t(s.width) * s.depth + 7) / 8;
  // Any other compression value gets the planes unpacked, so files with an unknown scheme are
  // complete apart from that number.
  if (s.compression == 1) {
    // Literal packets of at most 128 bytes.
    Bytes counts, data;
    for (const Bytes& plane : s.planes)
      for (size_t at = 0; at < plane.size(); at += rowBytes) {
        Bytes row;
        // Planes may be shorter than the stated size needs. With a width of 100000 a 4-byte plane
        // becomes a single short row.
        const size_t end = std::min(at + rowBytes, plane.size());
        for (size_t i = at; i < end; i += 128) {
          const size_t n = std::min<size_t>(128, end - i);
          // A PackBits header of n - 1 announces n literal bytes. A 16-byte row becomes the header
          // 15 and its data, 17 bytes in all.
          row.push_back(static_cast<uint8_t>(n - 1));
          row.insert(row.end(), plane.begin() + i, plane.begin() + i + n);
        }
        // The count is the packed size with packet headers, 17 for that row and not 16.
        be16(counts, static_cast<uint32_t>(row.size()));
        data = data + row;
      }
    // The counts of all rows in all channels come before the first packed row, so they are
    // gathered separately.
    b = b + counts + data;
  } else {
    for (const Bytes& plane : s.planes) b = b + plane;
  }
  return b;
}

uint32_t px(const TBitmap& b, int x, int y) { return static_cast<uint32_t>(b.PixelColor(x, y)); }

}  // namespace

TEST(PsdPicture, ModesAndDepths) {
  Bytes palette(768);
  // The palette is stored by colour, not by entry: 256 reds, 256 greens, 256 blues. Entry 200 is
  // therefore (200, 55, 9).
  for (int i = 0; i < 256; ++i) palette[i] = uint8_t(i), palette[256 + i] = uint8_t(255 - i), palette[512 + i] = 9;
  // The 100 extra bytes belong to no entry; they must be stepped over, or the sections behind them
  // would be read from the wrong place.
  Bytes longPalette = palette + Bytes(100, 0xEE);
  struct Case {
    const char* name;
    PsdSpec spec;
    TPixelFormat pf;
    uint32_t first, last;
  };
  // A pixel takes one sample from each plane, so the first RGB pixel is (1, 5, 9). 16-bit samples
  // are scaled and truncated: 0x8000 gives 127, where the high byte alone would be 128. In the
  // bitmap case 0x40 is the second bit of the last byte, pixel 9 of the second row. Initializers
  // must follow the field order of PsdSpec.
  const Case cases[] = {
      {"RGB PackBits", {.planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}}, pf24bit, RGB(1, 5, 9),
       RGB(4, 8, 12)},
      {"RGB raw", {.compression = 0, .planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}}, pf24bit,
       RGB(1, 5, 9), RGB(4, 8, 12)},
      {"RGB and alpha", {.channels = 4, .planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {0, 0, 0, 77}}},
       pf32bit, RGB(1, 5, 9), RGB(4, 8, 12)},
      {"16-bit RGB PackBits, big-endian samples",
       {.width = 1, .height = 1, .depth = 16, .planes = {{0x80, 0x00}, {0xFF, 0xFF}, {0x00, 0x00}}}, pf24bit,
       RGB(127, 255, 0), RGB(127, 255, 0)},
      {"CMYK stores ink inverted: 0 is full ink",
       {.channels = 4, .mode = 4, .planes = {{0, 255, 255, 255}, {0, 255, 255, 255}, {0, 255, 255, 255}, {0, 255, 255, 255}}},
       pf24bit, RGB(0, 0, 0), RGB(255, 255, 255)},
      {"CMYK and alpha use four planes",
       {.channels = 5, .mode = 4, .planes = {{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255},
                                             {255, 0, 0, 255}, {1, 2, 3, 4}}},
       pf24bit, RGB(255, 255, 255), RGB(255, 255, 255)},
      {"indexed with 768 palette bytes", {.channels = 1, .mode = 2, .modeData = palette, .planes = {{0, 1, 2, 200}}},
       pf8bit, RGB(0, 255, 9), RGB(200, 55, 9)},
      {"indexed with longer mode data", {.channels = 1, .mode = 2, .modeData = longPalette, .planes = {{0, 1, 2, 200}}},
       pf8bit, RGB(0, 255, 9), RGB(200, 55, 9)},
      {"gray", {.channels = 1, .mode = 1, .planes = {{0, 1, 2, 200}}}, pf8bit, RGB(0, 0, 0), RGB(200, 200, 200)},
      {"16-bit gray reads two bytes a pixel",
       {.channels = 1, .depth = 16, .mode = 1, .compression = 0, .planes = {{0, 0, 1, 0, 2, 0, 0xC8, 0xFF}}}, pf8bit,
       RGB(0, 0, 0), RGB(200, 200, 200)},
      {"bitmap mode: rows of whole bytes, 1 is black",
       {.channels = 1, .width = 10, .depth = 1, .mode = 0, .planes = {{0x80, 0x00, 0x00, 0x40}}}, pf1bit,
       RGB(0, 0, 0), RGB(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Load<TPSDGraphic>(MakePsd(c.spec));
    ASSERT_EQ(g->PixelFormat(), c.pf);
    ASSERT_EQ(g->Width(), static_cast<int>(c.spec.width));
    EXPECT_EQ(px(*g, 0, 0), c.first);
    EXPECT_EQ(px(*g, g->Width() - 1, g->Height() - 1), c.last);
  }
  // Cases are picked by position here and below, 2 being RGB with alpha and 10 the bitmap, so new
  // ones belong at the end of the table.
  auto g = Load<TPSDGraphic>(MakePsd(cases[2].spec));
  // Byte 7 is the alpha of the second pixel, 4 * 1 + 3, and 77 is the last value of the fourth
  // plane.
  EXPECT_EQ(g->ScanLine(1)[7], 77);
  g = Load<TPSDGraphic>(MakePsd(cases[10].spec));
  // White neighbours of the two black corner pixels, which show that single bits are read and not
  // whole bytes.
  EXPECT_EQ(px(*g, 1, 0), RGB(255, 255, 255));
  EXPECT_EQ(px(*g, 8, 1), RGB(255, 255, 255));
}

TEST(PsdPicture, HeaderRecordAndSignature) {
  TPSDGraphic g;
  const Bytes lower = MakePsd({.signature = "8bps", .planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}});
  TMemoryStream ms;
  ms.WriteBuffer(lower.data(), static_cast<int64_t>(lower.size()));
  ms.SetPosition(0);
  // The two checks differ in strictness: CanLoad() accepts the lower-case signature, while reading
  // the properties refuses it.
  EXPECT_TRUE(g.CanLoad(ms));
  EXPECT_FALSE(g.ReadImageProperties(ms, 0));
  // With no planes the file ends right after the compression field, so reading the properties must
  // not need pixels.
  const Bytes lab = MakePsd({.width = 7, .height = 5, .mode = 9, .planes = {}});
  TMemoryStream ls;
  ls.WriteBuffer(lab.data(), static_cast<int64_t>(lab.size()));
  ls.SetPosition(0);
  ASSERT_TRUE(g.ReadImageProperties(ls, 0));
  EXPECT_EQ(g.GetImageProperties().Scheme, skCIELab);
  EXPECT_EQ(g.GetImageProperties().Width, 7);
  // This field lies behind the mode data, resources and layers, so all three have to be skipped to
  // reach it.
  EXPECT_EQ(g.GetImageProperties().Compression, icPackBits);
  EXPECT_EQ(g.GetImageProperties().Flags, ifBigEndian);
}

TEST(PsdPicture, HostileFiles) {
  const std::string invalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected PSD or PDD image format.";
  const std::string readError = "EReadError: Stream read error";
  const PsdSpec good{.planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
  Bytes cut = MakePsd(good);
  // The last packed row is one header byte and two samples, so exactly that row is missing.
  cut.erase(cut.end() - 3, cut.end());
  PsdSpec huge = good;
  huge.width = huge.height = 100000;
  PsdSpec wide = good;
  // Above the largest signed 32-bit value, and refused as an invalid file; the huge size above
  // fails only for lack of data.
  wide.width = 0x90000000u;
  PsdSpec twoChannels = good;
  twoChannels.channels = 2;
  PsdSpec depth32 = good;
  depth32.depth = 32;
  PsdSpec noChannels = good;
  noChannels.channels = 0;
  PsdSpec duotoneMode = good;
  duotoneMode.mode = 5;
  PsdSpec compression65535 = good, compression49210 = good, zip = good;
  // This and 49210 would be negative as signed 16-bit numbers and must be refused like any other
  // unknown scheme.
  compression65535.compression = 65535;
  compression49210.compression = 49210;
  zip.compression = 2;
  const std::string unknownCompression =
      "EInvalidGraphic: Cannot load image. The compression scheme is not supported for PSD or PDD files.";
  // The header is 26 bytes long, so the cut at 20 falls inside the width, which starts at offset
  // 18.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"lower-case signature", MakePsd({.signature = "8bps", .planes = good.planes}), invalid},
      {"cut in the pixels", cut, readError},
      {"cut in the header", Bytes(cut.begin(), cut.begin() + 20), readError},
      {"huge size", MakePsd(huge), readError},
      {"width beyond 31 bits", MakePsd(wide), invalid},
      {"RGB with two channels", MakePsd(twoChannels), invalid},
      {"32-bit samples", MakePsd(depth32),
       "EColorConversionError: Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
      {"no channels", MakePsd(noChannels),
       "EColorConversionError: Sample count per pixel does not correspond to the given color scheme."},
      {"a mode without conversion", MakePsd(duotoneMode), "loaded"},
      {"compression 65535", MakePsd(compression65535), unknownCompression},
      {"compression 49210", MakePsd(compression49210), unknownCompression},
      {"compression 2 (zip)", MakePsd(zip), unknownCompression},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadError<TPSDGraphic>(c.bytes), c.expected);
  }
  // "loaded" for this mode means only that no exception was thrown; the picture stays empty.
  EXPECT_TRUE(Load<TPSDGraphic>(MakePsd(duotoneMode))->Empty());
}

TEST(PsdPicture, CutShortIsDamaged) {
  const Bytes plane(16 * 16, 9);
  // Raw and PackBits data are read in different ways, and each must notice a missing end.
  for (uint16_t compression : {0, 1}) {
    SCOPED_TRACE(compression);
    const Bytes whole = MakePsd({.width = 16, .height = 16, .compression = compression, .planes = {plane, plane, plane}});
    ASSERT_EQ(LoadError<TPSDGraphic>(whole), "loaded");
    EXPECT_EQ(CutsThatLoad<TPSDGraphic>(whole), std::vector<int>{});
  }
}

TEST(PsdPicture, FilesWrittenByImageMagick) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir("psd_magick");
  const std::string src = WriteSourcePpm(dir.path + "src.ppm", 150, 20);
  struct Variant {
    const char* options;
    // The expressions i/w and j/h make the alpha grow from left to right and from top to bottom,
    // so swapped rows or columns would show.
    const char* name;
  } variants[] = {{"", "rle.psd"},
                  {"-compress none", "raw.psd"},
                  {"-colorspace gray", "gray.psd"},
                  {"-depth 16 -compress none", "wide.psd"},
                  {"-colorspace gray -depth 16", "gray16.psd"},
                  {"-colorspace gray -depth 16 -compress none", "gray16raw.psd"},
                  // A second channel of grey documents is their transparency.
                  {"-colorspace gray -alpha set -channel A -fx 'i/w' +channel", "grayalpha.psd"},
                  {"-colorspace gray -depth 16 -alpha set -channel A -fx 'j/h' +channel", "grayalpha16.psd"}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string file = dir.path + v.name;
    ASSERT_TRUE(extools::Run("convert '" + src + "' " + v.options + " '" + file + "'"));
    auto g = Load<TPSDGraphic>(extools::FileBytes(file));
    // Scene 0 is the merged image; a layer follows it.
    EXPECT_EQ(Rgb(*g), extools::MagickRgb(file + "[0]"));
    // The file name decides whether alpha is compared, so a new variant with transparency needs
    // "alpha" in its name. Such grey files are expected as 32-bit pictures.
    if (std::string(v.name).find("alpha") != std::string::npos) {
      ASSERT_EQ(g->PixelFormat(), pf32bit);
      // ImageMagick rounds 16-bit alpha up to 8 bits, the grey levels down.
      const Bytes theirs = extools::MagickAlpha(file + "[0]");
      // Checked before the loop, which indexes this array by the picture's own width and height.
      ASSERT_EQ(theirs.size(), size_t(g->Width()) * g->Height());
      for (int y = 0; y < g->Height(); ++y)
        for (int x = 0; x < g->Width(); ++x)
          ASSERT_NEAR(g->ScanLine(y)[4 * x + 3], theirs[size_t(y) * g->Width() + x], 1) << x << "," << y;
    }
  }
}
