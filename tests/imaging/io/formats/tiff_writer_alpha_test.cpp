// Transparency in TIFF output: every depth and compression that carries an
// extra sample keeps the picture's alpha, as ImageMagick reads the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/format_table.h"
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/image_io.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

constexpr int32_t kW = 11, kH = 5;

uint8_t AlphaAt(int32_t x) { return x < 3 ? 0 : x < 6 ? 170 : 255; }

// Four colours (or four greys), so that every depth of 2 bits and up holds
// them exactly.
TRGB ColourAt(int32_t x, int32_t y, bool grey) {
  // Blue, green, red.
  static const TRGB colours[4] = {{40, 30, 200}, {60, 150, 20}, {220, 20, 10}, {10, 250, 250}};
  const int32_t i = (x + y) % 4;
  if (!grey) return colours[i];
  const uint8_t v = static_cast<uint8_t>(85 * i);
  return TRGB{v, v, v};
}

}  // namespace

TEST(TiffWriterAlpha, EveryDepthAndCompressionKeepsTransparency) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  IERegisterFormatFilters();
  TempDir dir;
  struct Fields {
    int32_t bits, samples;
  };
  // Colour, a table of 4 to 256 entries, grey levels of 2 to 16 bits.
  const Fields fields[] = {{8, 3}, {8, 4}, {2, 1}, {4, 1}, {8, 1}, {16, 1}};
  const std::pair<TIOTiffCompression, const char*> compressions[] = {
      {tcNone, "none"}, {tcLzw, "LZW"}, {tcPackBits, "PackBits"}, {tcZip, "Deflate"}, {tcDeflate, "Deflate (8)"}};
  for (const bool grey : {false, true})
    for (const Fields& f : fields)
      for (const auto& [compression, name] : compressions) {
        SCOPED_TRACE(testing::Message() << (grey ? "grey" : "colour") << ", " << f.bits << " x " << f.samples
                                        << ", " << name);
        TDudarEzIO io;
        TIEBitmap& b = *io.GetIEBitmap();
        b.Allocate(kW, kH, ie24RGB);
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x) {
            b.WriteRGBAt(x, y, ColourAt(x, y, grey));
            b.GetAlphaBitmap()->WriteByteAt(x, y, AlphaAt(x));
          }
        io.Params().BitsPerSample = f.bits;
        io.Params().SamplesPerPixel = f.samples;
        io.Params().TiffCompression = compression;
        const std::string file = dir.File("a.tif");
        io.SaveToFileFormat(ioftTiff, file);
        ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
        const std::vector<uint8_t> rgb = extools::MagickRgb(file), alpha = extools::MagickAlpha(file);
        ASSERT_EQ(rgb.size(), size_t(kW) * kH * 3);
        ASSERT_EQ(alpha.size(), size_t(kW) * kH);
        // Alpha at two bits a sample has four levels: 170 is one of them.
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x) {
            const size_t i = size_t(y) * kW + x;
            ASSERT_EQ(alpha[i], AlphaAt(x)) << x << "," << y;
            if (AlphaAt(x) == 0) continue;
            const TRGB c = ColourAt(x, y, grey);
            ASSERT_EQ(rgb[3 * i], c.r) << x << "," << y;
            ASSERT_EQ(rgb[3 * i + 1], c.g) << x << "," << y;
            ASSERT_EQ(rgb[3 * i + 2], c.b) << x << "," << y;
          }
        // The component reads back what it wrote.
        TDudarEzIO back;
        back.LoadFromFileFormat(ioftTiff, file);
        ASSERT_FALSE(back.Aborting()) << back.GetAbortReason();
        ASSERT_TRUE(back.GetIEBitmap()->HasAlpha());
        EXPECT_EQ(back.GetIEBitmap()->GetAlphaBitmap()->ReadByteAt(4, 0), 170);
        EXPECT_EQ(back.GetIEBitmap()->GetAlphaBitmap()->ReadByteAt(0, 0), 0);
      }
}
