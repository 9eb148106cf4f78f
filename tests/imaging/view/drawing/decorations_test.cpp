#include "imaging/view/drawing/decorations.h"

#include <gtest/gtest.h>

#include <cstdint>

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

// Far and huge rectangles: sides past 32 bits neither wrap nor make the
// loops run over what no bitmap holds. Rectangles off the bitmap change
// nothing; one over all of it draws only inside it.
TEST_F(DecorationsTest, ShadowsOfFarAndHugeRectangles) {
  struct Case { int32_t x1, y1, x2, y2; bool off; } cases[] = {
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, false},
      {-2000000000, 2, 2000000000, 30, false},
      {20, 5, INT32_MAX, 30, false},
      {INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX, true},
      {INT32_MIN, INT32_MIN, INT32_MIN + 10, INT32_MIN + 10, true},
      {2000000000, 0, 2000001000, 1000000000, true},
  };
  for (const auto& c : cases)
    for (int32_t kind = 1; kind <= 3; ++kind)
      for (bool vertical : {true, false}) {
        TBitmap b;
        Gray(b, 40, 40, 200);
        b.Canvas().Brush().Color = clBlack;
        if (vertical)
          IEDrawShadowVertical(b.Canvas(), &b, c.x1, c.y1, c.x2, c.y2, kind);
        else
          IEDrawShadowHorizontal(b.Canvas(), &b, c.x1, c.y1, c.x2, c.y2, kind);
        if (!c.off) continue;
        for (int y = 0; y < 40; ++y)
          for (int x = 0; x < 40 * 3; ++x) ASSERT_EQ(b.ScanLine(y)[x], 200) << c.x1 << " kind " << kind;
      }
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
