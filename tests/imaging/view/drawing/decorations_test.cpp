#include "imaging/view/drawing/decorations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

// A picture zoomed far past the view casts on the view the shadow a
// smaller one with the same visible edges casts: the mask is made for what
// the view shows, not for the whole picture (which asked gigabytes).
TEST_F(DecorationsTest, SoftShadowOfAPictureFarLargerThanTheView) {
  auto shadow = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
    TBitmap out;
    Gray(out, 200, 150, 200);
    IEDrawSoftShadow(out, l, t, r, b);
    std::vector<uint8_t> px;
    for (int32_t y = 0; y < out.Height(); ++y) px.insert(px.end(), out.ScanLine(y), out.ScanLine(y) + 200 * 3);
    return px;
  };
  // The far sides lie past the view; only the near ones show.
  const auto nearSides = shadow(100, 80, 1000, 1000);
  EXPECT_LT(nearSides[size_t(78 * 200 + 120) * 3], 200);  // above the top side
  const auto farSides = shadow(-900, -900, 60, 40);
  EXPECT_LT(farSides[size_t(42 * 200 + 30) * 3], 200);  // under the bottom side
  for (const int64_t far : {int64_t(300000), int64_t(60000), int64_t(INT32_MAX) - 2000}) {
    SCOPED_TRACE(far);
    const int32_t f = static_cast<int32_t>(far);
    EXPECT_EQ(shadow(100, 80, f, f), nearSides);
    EXPECT_EQ(shadow(-f, -f, 60, 40), farSides);
  }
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

// The text box keeps what it covers of the canvas, so that putting the kept
// pixels back where it says restores the canvas; a box in a huge font keeps
// no more than the canvas shows.
TEST_F(DecorationsTest, TextBoxKeepsWhatItCoversOfTheCanvas) {
  const struct {
    const char* name;
    int x, y, fontHeight;
    int keptW, keptH;  // -1: the box's own sides
  } cases[] = {
      {"inside", 20, 10, -12, -1, -1},
      {"pushed back from the far corner", 190, 90, -12, -1, -1},
      {"a font far larger than the canvas", 5, 5, -(1 << 20), 199, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b;
    Gray(b, 200, 100, 0);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200 * 3; ++x) b.ScanLine(y)[x] = uint8_t(x + 7 * y);
    TFont font;
    font.SetName("DejaVu Sans");
    font.SetHeight(c.fontHeight);
    TBrush brush;
    brush.Color = clYellow;
    TBitmap kept;
    int x = c.x, y = c.y;
    IEDrawTextBox(b.Canvas(), x, y, "12.5 mm", font, brush, kept, 200, 100, clWhite, clBlack);
    EXPECT_LE(kept.Width(), 200);
    EXPECT_LE(kept.Height(), 100);
    if (c.keptW >= 0) {
      EXPECT_EQ(kept.Width(), c.keptW);
      EXPECT_EQ(kept.Height(), c.keptH);
    } else {
      EXPECT_GE(x, 0);
      EXPECT_LE(x + kept.Width(), 199);
    }
    b.Canvas().Draw(std::max(x, 0), std::max(y, 0), kept);
    for (int yy = 0; yy < 100; ++yy)
      for (int xx = 0; xx < 200 * 3; ++xx) ASSERT_EQ(b.ScanLine(yy)[xx], uint8_t(xx + 7 * yy)) << xx / 3 << ", " << yy;
  }
}

}  // namespace

namespace {

// The strip each kind of drop shadow draws, worked out pixel by pixel from
// its rule on a bitmap of one grey: the value every pixel should hold.
std::vector<uint8_t> ExpectedStrip(bool vertical, int32_t kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                   int32_t size, uint8_t grey) {
  std::vector<uint8_t> px(size_t(size) * size, grey);
  auto set = [&](int64_t x, int64_t y, uint8_t v) {
    if (x >= 0 && y >= 0 && x < size && y < size) px[size_t(y) * size + size_t(x)] = v;
  };
  const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
  const double e = std::exp(1.0);
  if (kind == 1) {
    if (vertical) {
      for (int32_t y = y1 + w; y <= y2; ++y)
        for (int32_t x = x1; x <= x2 - 1; ++x) set(x, y, 0);
    } else {
      for (int32_t y = y1; y <= y2 - 1; ++y)
        for (int32_t x = x1 + h; x <= x2; ++x) set(x, y, 0);
    }
  } else if (kind == 2) {
    const int32_t n = vertical ? w : h;
    for (int32_t i = 0; i < n; ++i) {
      const double t = (n - i) / (n / 3.0);
      const uint8_t v = static_cast<uint8_t>(std::trunc(grey * std::exp(-0.1 - t * t / 6)));
      if (vertical) {
        for (int32_t y = y1 + w; y <= y2 - w + i + 3; ++y) set(x1 + i, y, v);
      } else {
        for (int32_t x = x1 + h; x <= x2 - h + i + 1; ++x) set(x, y1 + i, v);
      }
    }
  } else if (kind == 3) {
    const int32_t along = vertical ? h : w, across = vertical ? w : h;
    int32_t s = 0;
    for (int32_t i = 0; i <= along; ++i) {
      const int32_t level = static_cast<int32_t>(std::trunc(std::exp(double(along - 3 * i) / along) / e * 255));
      const int32_t r = std::clamp(level, 0, 255);
      if (i > along - across + 1) ++s;
      for (int32_t j = s; j <= across; ++j) {
        const int32_t v = std::max(static_cast<int32_t>(std::trunc(std::exp(double(j) / across) / e * 255)), r);
        if (vertical)
          set(x1 + j, y1 + i, static_cast<uint8_t>(v));
        else
          set(x1 + i, y1 + j, static_cast<uint8_t>(v));
      }
    }
  }
  return px;
}

}  // namespace

TEST_F(DecorationsTest, EachShadowKindDrawsItsStrip) {
  struct Case {
    bool vertical;
    int32_t x1, y1, x2, y2;
  } cases[] = {{true, 20, 5, 25, 30}, {false, 5, 20, 30, 25}, {true, 3, 2, 9, 16}, {false, 2, 3, 16, 9}};
  constexpr int32_t size = 40;
  for (const auto& c : cases)
    for (int32_t kind = 0; kind <= 4; ++kind) {
      SCOPED_TRACE(::testing::Message() << (c.vertical ? "vertical" : "horizontal") << " " << c.x1 << "," << c.y1
                                        << " kind " << kind);
      TBitmap b;
      Gray(b, size, size, 200);
      b.Canvas().Brush().Color = clBlack;
      if (c.vertical)
        IEDrawShadowVertical(b.Canvas(), &b, c.x1, c.y1, c.x2, c.y2, kind);
      else
        IEDrawShadowHorizontal(b.Canvas(), &b, c.x1, c.y1, c.x2, c.y2, kind);
      const std::vector<uint8_t> want = ExpectedStrip(c.vertical, kind, c.x1, c.y1, c.x2, c.y2, size, 200);
      for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
          for (int ch = 0; ch < 3; ++ch)
            ASSERT_EQ(b.ScanLine(y)[x * 3 + ch], want[size_t(y) * size + x]) << x << "," << y;
    }
}
