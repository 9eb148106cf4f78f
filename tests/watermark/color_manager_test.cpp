// Row conversion and palettes of the picture readers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "watermark/color_manager.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Aggregate order matters, because the cases below fill it by position: schemes, then bits, then
// sample counts, then flags. Flags left out are zero.
struct Layout {
  TColorSchemeKind source, target;
  uint8_t sourceBits, targetBits, sourceCount, targetCount;
  TConversionFlags sourceFlags = 0, targetFlags = 0;
};

// The setters run in sequence on a manager that may pass through unsupported combinations on the
// way. This works because a combination is judged at the first row and not in the setters.
void configure(TColorManager& cm, const Layout& s) {
  cm.SetSourceScheme(s.source);
  cm.SetTargetScheme(s.target);
  cm.SetSourceSampleBits(s.sourceBits);
  cm.SetTargetSampleBits(s.targetBits);
  cm.SetSourceSampleCount(s.sourceCount);
  cm.SetTargetSampleCount(s.targetCount);
  cm.SetSourceFlags(s.sourceFlags);
  cm.SetTargetFlags(s.targetFlags);
}

// Each call uses a new manager, so no tables or flags carry over between cases. targetSize is in
// bytes, and fill marks the bytes that the conversion leaves alone.
Bytes convert(const Layout& s, const Bytes& source, uint32_t count, size_t targetSize, uint8_t mask = 0xFF,
              uint8_t fill = 0) {
  TColorManager cm;
  configure(cm, s);
  Bytes out(targetSize, fill);
  cm.ConvertRow(source.data(), out.data(), count, mask);
  return out;
}

// Turns the outcome into a string, so that an expected error and an expected success can be
// compared in the same way. Other exception types pass through and fail the test.
std::string conversionError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EColorConversionError& e) {
    return e.Message;
  }
  return "no error";
}

}  // namespace

// The converter chosen for each scheme pair and depth, seen through what it
// writes for one row.
TEST(ColorManager, ConversionTable) {
  struct Row {
    const char* name;
    Layout setup;
    Bytes source;
    uint32_t count;
    // The length of this vector also sets the size of the target buffer, so it must cover the
    // entire converted row.
    Bytes expected;
  };
  // Depth changes scale by the ratio of the maximum values: 0x1B holds the 2-bit samples 0, 1, 2,
  // 3, which become 0, 5, 10, 15, or 0x05 0xAF. Going down to 8 bits cuts the fraction, so 0x8000
  // gives 127. In the clamping YCbCr case, red is 255 + 178, held at 255, and green is 255 - 91 =
  // 164. The 9-pixel copy needs two bytes, because a started byte counts as a whole one.
  const Row rows[] = {
      {"rgb to bgr", {skRGB, skBGR, 8, 8, 3, 3}, {10, 20, 30}, 1, {30, 20, 10}},
      {"rgb to rgb", {skRGB, skRGB, 8, 8, 3, 3}, {10, 20, 30}, 1, {10, 20, 30}},
      {"bgr to rgb", {skBGR, skRGB, 8, 8, 3, 3}, {10, 20, 30}, 1, {30, 20, 10}},
      {"rgba to bgra keeps alpha", {skRGBA, skBGRA, 8, 8, 4, 4}, {10, 20, 30, 40}, 1, {30, 20, 10, 40}},
      {"rgba to bgr drops alpha", {skRGBA, skBGR, 8, 8, 4, 3}, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {3, 2, 1, 7, 6, 5}},
      {"rgb into bgra leaves alpha", {skRGB, skBGRA, 8, 8, 3, 4}, {1, 2, 3}, 1, {3, 2, 1, 0xEE}},
      {"16-bit big-endian rgb to 8", {skRGB, skBGR, 16, 8, 3, 3, cfSwapBytes}, {0xFF, 0xFF, 0x80, 0x00, 0, 0}, 1,
       {0, 127, 255}},
      {"16-bit little-endian rgb to 8", {skRGB, skBGR, 16, 8, 3, 3}, {0xFF, 0xFF, 0x00, 0x80, 0, 0}, 1, {0, 127, 255}},
      {"8-bit rgb to 16", {skRGB, skRGB, 8, 16, 3, 3}, {1, 0, 255}, 1, {1, 1, 0, 0, 255, 255}},
      {"cmyk white", {skCMYK, skBGR, 8, 8, 4, 3}, {0, 0, 0, 0}, 1, {255, 255, 255}},
      {"cmyk red", {skCMYK, skBGR, 8, 8, 4, 3}, {0, 255, 255, 0}, 1, {0, 0, 255}},
      {"cmyk black", {skCMYK, skRGB, 8, 8, 4, 3}, {10, 90, 200, 255}, 1, {0, 0, 0}},
      {"16-bit big-endian cmyk", {skCMYK, skRGB, 16, 8, 4, 3, cfSwapBytes}, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 1,
       {255, 0, 0}},
      {"ycbcr gray", {skYCbCr, skBGR, 8, 8, 3, 3}, {128, 128, 128}, 1, {128, 128, 128}},
      {"ycbcr red clamps", {skYCbCr, skRGB, 8, 8, 3, 3}, {255, 128, 255}, 1, {255, 164, 255}},
      {"lab white", {skCIELab, skRGB, 8, 8, 3, 3, cfLabByteL}, {255, 0, 0}, 1, {255, 255, 255}},
      {"lab black", {skCIELab, skRGB, 8, 8, 3, 3}, {0, 0, 0}, 1, {0, 0, 0}},
      {"gray 16 to 8", {skGray, skGray, 16, 8, 1, 1, cfSwapBytes}, {0x80, 0x00, 0xFF, 0xFF}, 2, {127, 255}},
      {"gray alpha drops alpha", {skGrayAlpha, skIndexed, 8, 8, 1, 1}, {10, 99, 20, 99}, 2, {10, 20}},
      {"packed 2 to 4 bits", {skGray, skGray, 2, 4, 1, 1}, {0x1B}, 4, {0x05, 0xAF}},
      {"packed equal copy", {skIndexed, skIndexed, 1, 1, 1, 1}, {0xA5, 0x80}, 9, {0xA5, 0x80}},
      {"indices 16 to 8", {skIndexed, skIndexed, 16, 8, 1, 1}, {0xFF, 0xFF, 0x00, 0x00}, 2, {255, 0}},
      {"packed 4 to 16", {skIndexed, skIndexed, 4, 16, 1, 1}, {0xF0}, 2, {0xFF, 0xFF, 0, 0}},
      {"gamma on the target side", {skRGB, skBGR, 8, 8, 3, 3, 0, cfUseGamma}, {64, 128, 255}, 1, {255, 186, 136}},
      {"gamma never on gray", {skGray, skGray, 16, 8, 1, 1, 0, cfUseGamma}, {0x00, 0x80}, 1, {127}},
      {"lab chroma offset by 128", {skCIELab, skRGB, 8, 8, 3, 3, cfLabByteL | cfLabOffsetChroma}, {255, 128, 128}, 1,
       {255, 255, 255}},
      {"gray 8 to 16", {skGray, skGray, 8, 16, 1, 1}, {0x12, 0xFF}, 2, {0x12, 0x12, 0xFF, 0xFF}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The fill 0xEE shows the untouched alpha byte of the RGB into BGRA case. In the other cases a
    // byte that was never written would show up as 0xEE.
    EXPECT_EQ(convert(r.setup, r.source, r.count, r.expected.size(), 0xFF, 0xEE), r.expected);
  }
}

TEST(ColorManager, MaskSelectsPixelsAndPacksTheSource) {
  // Mask 128 over 8 pixels converts only pixel 0 and consumes one source pixel.
  const Bytes out = convert({skRGB, skBGR, 8, 8, 3, 3}, {1, 2, 3, 4, 5, 6}, 8, 24, 0x80, 0xEE);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{3, 2, 1, 0xEE}));
  EXPECT_EQ(out[23], 0xEE);
  // Mask $22 over 8 pixels: columns 2 and 6 from two packed source pixels.
  const Bytes gray = convert({skGray, skGray, 8, 8, 1, 1}, {7, 9}, 8, 8, 0x22, 0);
  EXPECT_EQ(gray, (Bytes{0, 0, 7, 0, 0, 0, 9, 0}));
  // Packed 4-bit target: the other field of a byte is kept.
  const Bytes packed = convert({skIndexed, skIndexed, 4, 4, 1, 1}, {0xC0}, 2, 1, 0x40, 0x0B);
  EXPECT_EQ(packed, (Bytes{0x0C}));
}

TEST(ColorManager, ErrorsAndWhenTheyAreRaised) {
  TColorManager cm;
  // Bit depths of 0 and 17 are refused by the setter itself, and the old value of 8 stays in
  // force. A depth of 3 passes, since the setter checks the range and not whether a converter
  // exists.
  EXPECT_EQ(conversionError([&] { cm.SetTargetSampleBits(17); }), color_msg::BitsPerSample);
  EXPECT_EQ(conversionError([&] { cm.SetSourceSampleBits(0); }), color_msg::BitsPerSample);
  EXPECT_EQ(cm.TargetSampleBits(), 8);
  EXPECT_EQ(conversionError([&] { cm.SetTargetSampleBits(3); }), "no error");
  EXPECT_EQ(conversionError([&] { cm.SetSourceSampleCount(5); }), color_msg::SampleCount);
  EXPECT_EQ(conversionError([&] { cm.SetTargetSampleCount(0); }), color_msg::SampleCount);

  // Indexed and non-indexed mixes fail at the first row, not at the setter,
  // and again at the next.
  TColorManager gray;
  EXPECT_EQ(conversionError([&] { gray.SetSourceScheme(skGray); }), "no error");
  uint8_t px[4] = {};
  EXPECT_EQ(conversionError([&] { gray.ConvertRow(px, px, 1, 0xFF); }), color_msg::IndexedMix);
  // The second call must fail as well: a failed preparation may not be remembered as done, or the
  // row would run without a valid converter.
  EXPECT_EQ(conversionError([&] { gray.ConvertRow(px, px, 1, 0xFF); }), color_msg::IndexedMix);

  for (const Layout& s : {Layout{skCMY, skBGR, 8, 8, 3, 3}, Layout{skRGB, skBGR, 4, 4, 3, 3},
                         Layout{skGray, skGray, 12, 8, 1, 1}, Layout{skRGB, skCMYK, 8, 8, 3, 3}}) {
    TColorManager m;
    // configure stands outside conversionError, so these combinations must get through all the
    // setters without an exception. Only ConvertRow may refuse them.
    configure(m, s);
    EXPECT_EQ(conversionError([&] { m.ConvertRow(px, px, 1, 0xFF); }), color_msg::NoConverter);
  }

  const float weights[] = {0.3f};
  EXPECT_EQ(conversionError([&] { cm.SetChromaParameters(weights, 3, 1); }), color_msg::Subsampling);
  // The weight passed along with the refused factors is expected to read back all the same, so a
  // caller can't take the exception to mean that nothing changed.
  EXPECT_FLOAT_EQ(cm.LumaWeights()[0], 0.3f);
  // The vertical factor may not exceed the horizontal one: 1 with 2 is refused, 4 with 2 is
  // accepted. A horizontal factor of 3 is refused above.
  EXPECT_EQ(conversionError([&] { cm.SetChromaParameters(weights, 1, 2); }), color_msg::VerticalSubsampling);
  EXPECT_EQ(conversionError([&] { cm.SetChromaParameters(weights, 4, 2); }), "no error");
  EXPECT_EQ(cm.HorizontalSubsampling(), 4);
}

TEST(ColorManager, TablesAndPixelFormats) {
  TColorManager cm;
  // With the default gammas, entry 1 is 255 * (1 / 255) ^ (1 / 2.2), about 20.5, and is rounded to
  // 21.
  const auto& g = cm.GammaTable();
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 21);
  EXPECT_EQ(g[64], 136);
  EXPECT_EQ(g[128], 186);
  EXPECT_EQ(g[255], 255);
  // Values that are not positive fall back to defaults, 1.0 for the image and 2.2 for the screen.
  cm.SetGammaValues(-1, 0);
  EXPECT_FLOAT_EQ(cm.ImageGamma(), 1.0f);
  EXPECT_FLOAT_EQ(cm.ScreenGamma(), 2.2f);

  cm.SetSourceScheme(skYCbCr);
  uint8_t px[3] = {128, 128, 128}, out[3];
  // The chroma tables are filled when a row is prepared, so a row must be converted before they
  // are read.
  cm.ConvertRow(px, out, 1, 0xFF);
  // Entries are offsets around the centre 128: 1.402 * (0 - 128) = -179.5, stored as -179. The
  // green tables already carry their negative sign, which is why they are positive at index 0 and
  // are added to luma like the others.
  EXPECT_EQ(cm.CrToRed()[0], -179);
  EXPECT_EQ(cm.CbToBlue()[0], -227);
  EXPECT_EQ(cm.CrToGreen()[0], 91);
  EXPECT_EQ(cm.CbToGreen()[0], 44);
  EXPECT_EQ(cm.CrToRed()[255], 178);
  EXPECT_EQ(cm.CbToBlue()[255], 225);
  EXPECT_EQ(cm.CrToGreen()[255], -91);
  EXPECT_EQ(cm.CbToGreen()[255], -44);

  struct F {
    uint8_t bits, count;
    TPixelFormat pf;
  };
  // A depth without a format of its own moves to another: 2 bits use the 4-bit format, and a
  // single 16-bit sample uses the 8-bit one. Combinations with no match, such as 4 samples of 4
  // bits, give pfCustom.
  for (const F& f : {F{1, 1, pf1bit}, F{2, 1, pf4bit}, F{4, 1, pf4bit}, F{8, 1, pf8bit}, F{16, 1, pf8bit},
                     F{5, 3, pf15bit}, F{8, 3, pf24bit}, F{8, 4, pf32bit}, F{4, 4, pfCustom}, F{8, 2, pfCustom}}) {
    TColorManager m;
    m.SetTargetSampleBits(f.bits);
    m.SetTargetSampleCount(f.count);
    // The casts make the message show numbers, since a uint8_t would be streamed as a character.
    EXPECT_EQ(m.PixelFormatFor(true), f.pf) << int(f.bits) << "x" << int(f.count);
  }
}

// Photo YCC tables centre the first chroma sample on 156 and the second on 137,
// under the default weights and the Photo-CD reader's; a pixel at those
// centres is grey.
TEST(ColorManager, PhotoYccTables) {
  struct Case {
    const char* name;
    std::vector<float> weights;
    // The two ends of each table fix both its slope and its centre. With the default weights,
    // CrToRed starts at 1.402 * (0 - 137) = -192 and CbToBlue at 1.772 * (0 - 156) = -276.
    int32_t at0[4], at255[4];  // CrToRed, CbToBlue, CrToGreen, CbToGreen
    Bytes ycc, bgr;
  } cases[] = {
      {"default weights", {}, {-192, -276, 98, 54}, {165, 175, -84, -34}, {100, 200, 255}, {178, 1, 255}},
      {"Photo-CD weights",
       {0.2125f, 0.7154f, 0.0721f},
       {-216, -290, 64, 29},
       {186, 184, -55, -19},
       {100, 200, 255},
       {182, 37, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TColorManager cm;
    cm.SetSourceScheme(skPhotoYCC);
    // An empty list leaves the manager's own weights in place. Others must be set before the first
    // ConvertRow, which builds the tables from them.
    if (!c.weights.empty()) cm.SetChromaParameters(c.weights, 2, 2);
    const uint8_t grey[3] = {100, 156, 137};
    uint8_t out[3];
    cm.ConvertRow(grey, out, 1, 0xFF);
    EXPECT_EQ(Bytes(out, out + 3), Bytes(3, 100));
    const int32_t got0[4] = {cm.CrToRed()[0], cm.CbToBlue()[0], cm.CrToGreen()[0], cm.CbToGreen()[0]};
    const int32_t got255[4] = {cm.CrToRed()[255], cm.CbToBlue()[255], cm.CrToGreen()[255], cm.CbToGreen()[255]};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(got0[k], c.at0[k]) << k;
      EXPECT_EQ(got255[k], c.at255[k]) << k;
    }
    // With the default weights, red is 100 + 165 = 265, clamped to 255, and green is 100 - 84 - 15
    // = 1. The first chroma sample, 200, raises blue to 178.
    cm.ConvertRow(c.ycc.data(), out, 1, 0xFF);
    EXPECT_EQ(Bytes(out, out + 3), c.bgr);
  }
}

// From 16 bits to 16 bits Photo YCC is converted at full precision, each
// result clamped to the 16-bit range; a YCbCr source keeps the tables.
TEST(ColorManager, SixteenBitPhotoYccIntoSixteenBits) {
  // Writes each value low byte first, the order a source without cfSwapBytes is read in.
  auto le16 = [](std::initializer_list<uint16_t> v) {
    Bytes b;
    for (uint16_t x : v) b.insert(b.end(), {uint8_t(x & 0xFF), uint8_t(x >> 8)});
    return b;
  };
  // The centres are the 8-bit ones times 257: 156 * 257 = 40092 and 137 * 257 = 35209. At those
  // centres only a luma gain of about 1.3584 remains, so 10000 becomes 13584. In the colour cases
  // luma alone would give 27168; the first chroma sample lies 4908 above its centre and lifts blue
  // to 38053, and the second lies 5209 below and lowers red to 17680.
  struct Case {
    const char* name;
    TColorSchemeKind source, target;
    std::initializer_list<uint16_t> in, out;
  } cases[] = {
      {"chroma centre is grey", skPhotoYCC, skBGR, {32768, 40092, 35209}, {44512, 44512, 44512}},
      {"luma gain", skPhotoYCC, skRGB, {10000, 40092, 35209}, {13584, 13584, 13584}},
      {"colour, blue first", skPhotoYCC, skBGR, {20000, 45000, 30000}, {38053, 29886, 17680}},
      {"colour, red first", skPhotoYCC, skRGB, {20000, 45000, 30000}, {17680, 29886, 38053}},
      {"below zero clamps", skPhotoYCC, skBGR, {0, 0, 0}, {0, 49894, 0}},
      {"past the top clamps", skPhotoYCC, skBGR, {65535, 65535, 65535}, {65535, 49959, 65535}},
      {"ycbcr grey stays grey", skYCbCr, skBGR, {0x8080, 0x8080, 0x8080}, {0x8080, 0x8080, 0x8080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = le16(c.out);
    EXPECT_EQ(convert({c.source, c.target, 16, 16, 3, 3}, le16(c.in), 1, expected.size()), expected);
  }
}

TEST(ColorManager, Palettes) {
  TColorManager cm;
  cm.SetTargetSampleBits(1);
  cm.SetTargetSampleCount(1);
  // A 1-bit target yields two entries, black then white. Passing true reverses the ramp and not
  // the number of entries.
  auto gray = cm.CreateGrayPalette(false);
  ASSERT_EQ(gray.size(), 2u);
  EXPECT_EQ(gray[0].rgbRed, 0);
  EXPECT_EQ(gray[1].rgbRed, 255);
  gray = cm.CreateGrayPalette(true);
  EXPECT_EQ(gray[0].rgbGreen, 255);
  EXPECT_EQ(gray[1].rgbGreen, 0);

  // Four entries of a 2-bit source widened to a 4-bit target: entry j takes
  // the colour of entry j * 3 div 15.
  TColorManager pm;
  pm.SetSourceSampleBits(2);
  pm.SetTargetSampleBits(4);
  const Bytes rgb = {1, 2, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33};
  const uint8_t* data[1] = {rgb.data()};
  const auto pal = pm.CreateColorPalette(data, pdlInterlaced8Triple, 4, false);
  ASSERT_EQ(pal.size(), 16u);
  // Integer division spreads the four colours in even runs: entries 0 to 4 take colour 0, entry 5
  // takes colour 1 (5 * 3 / 15), and only entry 15 reaches colour 3.
  for (int j = 0; j < 16; ++j) EXPECT_EQ(pal[j].rgbRed, rgb[3 * (j * 3 / 15)]) << j;
  EXPECT_EQ(pal[15].rgbBlue, 33);

  // Blue first, and 16-bit planes of a big-endian file.
  TColorManager bm;
  // The last argument says that blue comes first in the data, so byte 1 goes to blue and byte 3 to
  // red.
  const auto bgr = bm.CreateColorPalette(data, pdlInterlaced8Triple, 1, true);
  EXPECT_EQ(bgr[0].rgbRed, 3);
  EXPECT_EQ(bgr[0].rgbBlue, 1);
  bm.SetSourceFlags(cfSwapBytes);
  bm.SetSourceSampleBits(16);
  bm.SetTargetSampleBits(8);
  const Bytes planes = {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00};
  // The planar layout needs one pointer per channel. Each plane here is a single big-endian 16-bit
  // value, so 0x8000 becomes 127, as in row conversion.
  const uint8_t* p3[3] = {planes.data(), planes.data() + 2, planes.data() + 4};
  const auto wide = bm.CreateColorPalette(p3, pdlPlanar16Triple, 1, false);
  EXPECT_EQ(wide[0].rgbRed, 255);
  EXPECT_EQ(wide[0].rgbGreen, 0);
  EXPECT_EQ(wide[0].rgbBlue, 127);
}

// Several source pointers are planes; four for CMYK. Preparation keeps the
// alpha flags by the schemes, and the gamma table stays as SetGammaValues
// built it when the bits change later.
TEST(ColorManager, PlanesAlphaFlagsAndTheGammaTable) {
  const uint8_t r[1] = {10}, g[1] = {20}, b[1] = {30}, a[1] = {40};
  const uint8_t* rgb[3] = {r, g, b};
  TColorManager cm;
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  cm.ConvertRow(rgb, out, 1, 0xFF);
  // The three planes are gathered into BGR order. The fourth byte keeps its fill because the
  // default target has three samples per pixel.
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{30, 20, 10, 0xEE}));
  EXPECT_EQ(cm.SourceFlags() & cfHasAlpha, 0);

  const uint8_t c[1] = {0}, m[1] = {255}, y[1] = {255}, k[1] = {0};
  // The array needs a fourth pointer once the source is CMYK. Full magenta and yellow without cyan
  // or black leave pure red, which is last in BGR order.
  const uint8_t* cmyk[4] = {c, m, y, k};
  TColorManager pm;
  pm.SetSourceScheme(skCMYK);
  pm.SetSourceSampleCount(4);
  pm.ConvertRow(cmyk, out, 1, 0xFF);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0, 0, 255}));

  const uint8_t* rgba[4] = {r, g, b, a};
  TColorManager am;
  am.SetSourceScheme(skRGBA);
  am.SetTargetScheme(skBGRA);
  am.SetSourceSampleCount(4);
  am.SetTargetSampleCount(4);
  am.ConvertRow(rgba, out, 1, 0xFF);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{30, 20, 10, 40}));
  // No flag setter was called on this manager, so both alpha flags must come from the preparation
  // done inside ConvertRow.
  EXPECT_NE(am.SourceFlags() & cfHasAlpha, 0);
  EXPECT_NE(am.TargetFlags() & cfHasAlpha, 0);

  TColorManager gm;
  const auto before = gm.GammaTable();
  gm.SetSourceSampleBits(2);
  gm.SetTargetSampleBits(2);
  EXPECT_EQ(gm.GammaTable(), before);
  // Rebuilt for two-bit samples: the table holds only indexes 0..3.
  gm.SetGammaValues(1.0f, 1.0f);
  EXPECT_EQ(gm.GammaTable()[3], 3);
  EXPECT_EQ(gm.GammaTable()[2], 2);

  // New weights take effect at the next preparation, which only a setter
  // that changes a value asks for.
  TColorManager ym;
  ym.SetSourceScheme(skYCbCr);
  const uint8_t grey[3] = {128, 128, 128};
  ym.ConvertRow(grey, out, 1, 0xFF);
  EXPECT_EQ(ym.CrToRed()[0], -179);
  const float weights[] = {0.5f};
  ym.SetChromaParameters(weights, 1, 1);
  // The target is already BGR, so this changes nothing and asks for no new preparation; the old
  // table remains in use despite the new weight.
  ym.SetTargetScheme(skBGR);
  ym.ConvertRow(grey, out, 1, 0xFF);
  EXPECT_EQ(ym.CrToRed()[0], -179);
  ym.SetTargetScheme(skRGB);
  ym.ConvertRow(grey, out, 1, 0xFF);
  // The switch to RGB triggers the rebuild, and the red weight 0.5 gives 2 * (1 - 0.5) * (0 - 128)
  // = -128.
  EXPECT_EQ(ym.CrToRed()[0], -128);
}

// The flag setters keep the five conversion flags and nothing else.
TEST(ColorManager, FlagSettersKeepTheConversionFlags) {
  // The kept flags are the low five bits, mask 31. Bits 32 and 64 are dropped without an error, so
  // 0xFF reads back as 31, while 16, the highest of the five, survives.
  const struct {
    TConversionFlags set, kept;
  } cases[] = {{0, 0}, {31, 31}, {32, 0}, {0xFF, 31}, {cfSwapBytes | 64, cfSwapBytes}, {cfLabOffsetChroma, 16}};
  for (const auto& c : cases) {
    TColorManager cm;
    cm.SetSourceFlags(c.set);
    cm.SetTargetFlags(c.set);
    EXPECT_EQ(cm.SourceFlags(), c.kept) << int(c.set);
    EXPECT_EQ(cm.TargetFlags(), c.kept) << int(c.set);
  }
}
