#include "imaging/view/drawing/decorations.h"

#include <gtest/gtest.h>

#include "tests/imaging/view/view_test_support.h"

namespace {

class DecorationsTest : public DrawingModuleTest {};

void Gray(TBitmap& b, int w, int h, uint8_t v) {
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) b.ScanLine(y)[x] = v;
}

TEST_F(DecorationsTest, BevelFrameLightTopLeftDarkBottomRight) {
  TBitmap b;
  Gray(b, 20, 20, 128);
  IEDrawBevelFrame(b.Canvas(), 2, 2, 10, 10, clWhite, clBlack);
  EXPECT_EQ(ColorToRGB(b.PixelColor(2, 5)), 0xFFFFFFu);
  EXPECT_EQ(ColorToRGB(b.PixelColor(5, 2)), 0xFFFFFFu);
  EXPECT_EQ(ColorToRGB(b.PixelColor(5, 10)), 0u);
  EXPECT_EQ(ColorToRGB(b.PixelColor(10, 5)), 0u);
  EXPECT_EQ(ColorToRGB(b.PixelColor(5, 5)), uint32_t(RGB(128, 128, 128)));
}

TEST_F(DecorationsTest, SoftShadowDarkensAroundAndNotInside) {
  TBitmap b;
  Gray(b, 60, 60, 200);
  IEDrawSoftShadow(b, 20, 20, 40, 40);
  EXPECT_EQ(b.ScanLine(30)[30 * 3], 200);   // inside
  EXPECT_LT(b.ScanLine(41)[41 * 3], 150);   // right under the bottom-right corner
  EXPECT_EQ(b.ScanLine(5)[5 * 3], 200);     // far away
}

TEST_F(DecorationsTest, DarkeningShadowStripIsDarkestNextToTheFrame) {
  TBitmap b;
  Gray(b, 40, 40, 200);
  IEDrawShadowVertical(b.Canvas(), &b, 20, 5, 25, 30, 2);
  const uint8_t near = b.ScanLine(20)[20 * 3], far = b.ScanLine(20)[25 * 3];
  EXPECT_LT(near, 60);
  EXPECT_GT(far, near);
  EXPECT_EQ(b.ScanLine(2)[20 * 3], 200);  // above the strip
}

TEST_F(DecorationsTest, InfoBoxIsHalfTransparentYellowOverThePicture) {
  LoadGdiPlus();
  TBitmap b;
  Gray(b, 200, 60, 0);
  int x = -5, y = -5;
  IEDrawInfoBox(b.Canvas(), x, y, "Info", "Wider text");
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  const uint32_t c = ColorToRGB(b.PixelColor(8, 8));
  EXPECT_NEAR(GetRValue(c), 127, 3);
  EXPECT_NEAR(GetGValue(c), 127, 3);
  EXPECT_NEAR(GetBValue(c), 48, 3);
}

}  // namespace
