#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/histogram_match.h"

TEST(HistogramMatch, OneLevelReferenceAndFormats) {
  // A reference of one gray level g: equalised values below 128 become 0, others g.
  TIEBitmap ref(4, 4, ie24RGB);
  ref.Fill(0x505050);  // g = 80
  TIEBitmap target(4, 1, ie24RGB);
  const uint8_t levels[4] = {10, 20, 30, 40};  // equalised: 63, 127, 191, 255
  for (int x = 0; x < 4; ++x) target.WriteRGBAt(x, 0, TRGB{levels[x], levels[x], levels[x]});
  IEMatchHistogram(&ref, &target);
  EXPECT_EQ(target.ReadRGBAt(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(target.ReadRGBAt(1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(target.ReadRGBAt(2, 0), (TRGB{80, 80, 80}));
  EXPECT_EQ(target.ReadRGBAt(3, 0), (TRGB{80, 80, 80}));

  // 16-bit targets through their high byte, each channel on its own word.
  TIEBitmap wide(4, 1, ieRGB48);
  for (int x = 0; x < 4; ++x)
    wide.WriteRGB48At(x, 0, TRGB48{uint16_t(levels[x] * 256 + 7), uint16_t(levels[x] * 256), 0});
  IEMatchHistogram(&ref, &wide);
  EXPECT_EQ(wide.ReadRGB48At(1, 0), (TRGB48{0, 0, 80 * 257}));
  EXPECT_EQ(wide.ReadRGB48At(3, 0), (TRGB48{80 * 257, 80 * 257, 80 * 257}));

  // Matching a picture to itself keeps a spread of values in order.
  TIEBitmap ramp(256, 1, ie24RGB);
  for (int x = 0; x < 256; ++x) ramp.WriteRGBAt(x, 0, TRGB{uint8_t(x), uint8_t(255 - x), 9});
  TIEBitmap copy;
  copy.Assign(&ramp);
  IEMatchHistogram(&ramp, &copy);
  for (int x = 0; x < 256; x += 51) EXPECT_NEAR(copy.ReadRGBAt(x, 0).b, x, 1) << x;

  // Other formats are left alone.
  TIEBitmap gray(2, 1, ie8g);
  gray.WriteByteAt(0, 0, 10);
  IEMatchHistogram(&ref, &gray);
  EXPECT_EQ(gray.ReadByteAt(0, 0), 10);
  TIEBitmap ref8(2, 1, ie8g);
  IEMatchHistogram(&ref8, &target);
  EXPECT_EQ(target.ReadRGBAt(3, 0), (TRGB{80, 80, 80}));
}
