#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <tuple>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/view/view_paint.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

using ViewPaintTest = ShownViewTest;

constexpr TColor kBack = 0x204060, kOther = 0xDFBF9F;  // a colour and its complement

// A 24-bit target of the given size filled with `fill`.
std::unique_ptr<TIEBitmap> Target(int32_t w, int32_t h, TColor fill = 0x123456) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  b->SetLocation(ieTBitmap);
  b->Fill(fill);
  return b;
}

TColor At(TIEBitmap& b, int32_t x, int32_t y) { return b.GetCanvas()->Pixel(x, y); }

void PaintStyle(TIEBitmap& b, TIEBackgroundStyle style, bool withBitmap, TRect picture = {10, 5, 30, 15}) {
  TDudarEzView::PaintBackgroundTo(*b.GetCanvas(), withBitmap ? b.GetTBitmap() : nullptr, style, kBack, 0, 0,
                                  b.Width(), b.Height(), picture.Left, picture.Top, picture.Right, picture.Bottom, 16,
                                  bsSolid, clWhite, nullptr, iewoNormal);
}

TEST_F(ViewPaintTest, ChessboardSquaresStartByPath) {
  // The fast path on a bitmap starts with the colour, the brush path with
  // its complement; squares of 16 are cut at the area's 40 x 20 edges.
  for (bool fast : {true, false}) {
    auto b = Target(40, 20);
    PaintStyle(*b, iebsChessboard, fast);
    const TColor first = fast ? kBack : kOther, second = fast ? kOther : kBack;
    const std::vector<std::tuple<int32_t, int32_t, TColor>> cases = {
        {0, 0, first}, {15, 15, first}, {16, 0, second}, {0, 16, second}, {16, 16, first}, {39, 19, second}, {32, 0, first}};
    for (auto [x, y, c] : cases) EXPECT_EQ(At(*b, x, y), c) << fast << " " << x << "," << y;
  }
}

// A board of many small squares drawn through the canvas (hatched, or with
// no bitmap given) has every pixel as a fill of its own square makes it,
// under any brush origin and clip.
TEST_F(ViewPaintTest, ManySmallSquaresAreTheFillsOfTheirSquares) {
  auto gray = [](TBitmap& b) {
    b.SetPixelFormat(pf24bit);
    b.SetSize(90, 70);
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 270; ++x) b.ScanLine(y)[x] = uint8_t(x * 5 + y * 3);
  };
  const struct {
    int32_t size;
    TBrushStyle style;
    TRect clip;  // empty: none
  } cases[] = {{1, bsCross, {}},        {2, bsDiagCross, {}},         {1, bsFDiagonal, {7, 5, 61, 40}},
               {3, bsBDiagonal, {}},    {1, bsSolid, {2, 9, 80, 66}}};
  for (const auto& c : cases) {
    TBitmap got, want;
    gray(got);
    gray(want);
    for (TBitmap* b : {&got, &want}) {
      b->Canvas().BrushOrigin = Point(3, 5);
      if (!c.clip.IsEmpty()) b->Canvas().SetClipRect(c.clip);
    }
    const int32_t x = -5, y = 3, w = 200, h = 60;
    TDudarEzView::PaintBackgroundTo(got.Canvas(), nullptr, iebsChessboard, kBack, x, y, w, h, 0, 0, 0, 0, c.size,
                                    c.style, clWhite, nullptr, iewoNormal);
    // Each square filled on its own, the one at the board's corner and
    // every other one from it in the complement.
    for (int32_t r = 0; r * c.size < h; ++r)
      for (int32_t k = 0; k * c.size < w; ++k) {
        TCanvas& cv = want.Canvas();
        cv.Brush().Color = (r + k) % 2 == 0 ? kOther : kBack;
        cv.Brush().Style = c.style;
        cv.FillRect(Rect(x + k * c.size, y + r * c.size, std::min(x + (k + 1) * c.size, x + w),
                         std::min(y + (r + 1) * c.size, y + h)));
      }
    for (int yy = 0; yy < 70; ++yy)
      for (int xx = 0; xx < 270; ++xx)
        ASSERT_EQ(got.ScanLine(yy)[xx], want.ScanLine(yy)[xx]) << c.size << " at " << xx / 3 << ", " << yy;
  }
}

TEST_F(ViewPaintTest, BackgroundFromFarPlacesPaintsWhatTheTargetShows) {
  // A board starting far before the target, or reaching far below it, is
  // painted square for square as one starting at the target's corner; every
  // style takes pictures at the ends of the range.
  for (bool fast : {true, false}) {
    auto near = Target(40, 20), far = Target(40, 20);
    TDudarEzView::PaintBackgroundTo(*near->GetCanvas(), fast ? near->GetTBitmap() : nullptr, iebsChessboard, kBack, 0, 0,
                                    40, 20, 0, 0, 0, 0, 16, bsSolid, clWhite, nullptr, iewoNormal);
    TDudarEzView::PaintBackgroundTo(*far->GetCanvas(), fast ? far->GetTBitmap() : nullptr, iebsChessboard, kBack,
                                    -16 * 100000, -16 * 100000, INT32_MAX, INT32_MAX, 0, 0, 0, 0, 16, bsSolid, clWhite,
                                    nullptr, iewoNormal);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(At(*far, x, y), At(*near, x, y)) << fast << " " << x << "," << y;
  }
  const std::vector<TRect> pictures = {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                       {65535, 0, -INT32_MAX, 10},
                                       {INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX},
                                       {-5, -5, INT32_MAX, 3}};
  for (int style = iebsSolid; style <= iebsPhotoLike; ++style)
    for (const TRect& r : pictures) {
      auto b = Target(30, 20);
      PaintStyle(*b, static_cast<TIEBackgroundStyle>(style), true, r);
      PaintStyle(*b, static_cast<TIEBackgroundStyle>(style), false, r);
    }
  TPicture wall;
  wall.Bitmap().SetSize(3, 2);
  auto tiled = Target(30, 20);
  TDudarEzView::PaintBackgroundTo(*tiled->GetCanvas(), nullptr, iebsSolid, kBack, 0, 0, INT32_MAX, INT32_MAX, 0, 0, 0, 0,
                                  16, bsSolid, clWhite, &wall, iewoTile);
  EXPECT_NE(At(*tiled, 29, 19), kBack);  // tiled up to the target's corner
}

// A gradient over a host's vast area paints the target's lines in the
// colours they have on the whole of it (here its middle, half way between
// black and white), drawing only those.
TEST_F(ViewPaintTest, AGradientFromFarPlacesPaintsWhatTheTargetShows) {
  for (const bool vertical : {true, false}) {
    auto b = Target(40, 20);
    const TRect area = vertical ? TRect{0, -(1 << 28), 40, 1 << 28} : TRect{-(1 << 28), 0, 1 << 28, 20};
    ASSERT_TRUE(GradientFillRect(*b->GetCanvas(), area, clBlack, clWhite, vertical));
    for (const auto& [x, y] : {std::pair{0, 0}, {39, 19}, {20, 10}}) {
      const TRGB c = IEColorToRGB(At(*b, x, y));
      EXPECT_EQ(c.r, 127) << vertical << " " << x << "," << y;
      EXPECT_EQ(c.r, c.b);
    }
  }
  auto whole = Target(4, 100), part = Target(4, 30);
  GradientFillRect(*whole->GetCanvas(), {0, 0, 4, 100}, kBack, clWhite, true);
  GradientFillRect(*part->GetCanvas(), {0, -50, 4, 50}, kBack, clWhite, true);
  for (int32_t y = 0; y < 30; ++y) EXPECT_EQ(At(*part, 2, y), At(*whole, 2, y + 50)) << y;
}

TEST_F(ViewPaintTest, StylesAroundThePicture) {
  auto g = Target(4, 100);
  PaintStyle(*g, iebsGradient, true);
  EXPECT_EQ(At(*g, 0, 0), kBack);
  EXPECT_EQ(At(*g, 3, 99), clWhite);
  const TRGB mid = IEColorToRGB(At(*g, 1, 50));
  EXPECT_GT(mid.r, 0x60);
  EXPECT_LT(mid.r, 0xFF);

  auto cropped = Target(20, 20);
  PaintStyle(*cropped, iebsCropped, true, {5, 5, 6, 6});  // a 1 x 1 picture: no edge
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(At(*cropped, x, y), TColor(ColorToRGB(clBtnFace))) << x << "," << y;

  auto soft = Target(20, 20);
  PaintStyle(*soft, iebsSoftShadow, false);
  EXPECT_EQ(At(*soft, 0, 0), TColor(0x123456));

  auto photo = Target(40, 20);
  PaintStyle(*photo, iebsPhotoLike, true);
  EXPECT_EQ(At(*photo, 0, 0), TColor(0xB0B0B0));
  EXPECT_EQ(At(*photo, 9, 4), clBlack);
  EXPECT_EQ(At(*photo, 10, 5), kBack);

  auto diag = Target(20, 20);
  PaintStyle(*diag, iebsDiagonals, true);
  EXPECT_EQ(At(*diag, 10, 10), kOther);
  EXPECT_EQ(At(*diag, 10, 3), kBack);
}

// The hatched styles lay lines of the background colour in their
// directions; the cropped style draws its sunken edge only round a picture
// of 2 x 2 or more; the drop shadow darkens right of and below the picture.
TEST_F(ViewPaintTest, HatchesEdgesAndDropShadow) {
  struct Hatch {
    TIEBackgroundStyle style;
    bool rowsUniform, columnsUniform;
  };
  for (Hatch h : {Hatch{iebsHorizontal, true, false}, Hatch{iebsVertical, false, true},
                  Hatch{iebsFDiagonal, false, false}, Hatch{iebsBDiagonal, false, false},
                  Hatch{iebsCross, false, false}, Hatch{iebsDiagCross, false, false}}) {
    auto b = Target(32, 32);
    PaintStyle(*b, h.style, true, {0, 0, 0, 0});
    bool rows = true, columns = true, lined = false, spaced = false;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        rows = rows && At(*b, x, y) == At(*b, 0, y);
        columns = columns && At(*b, x, y) == At(*b, x, 0);
        (At(*b, x, y) == kBack ? lined : spaced) = true;
      }
    EXPECT_TRUE(lined && spaced) << h.style;
    EXPECT_EQ(rows, h.rowsUniform) << h.style;
    EXPECT_EQ(columns, h.columnsUniform) << h.style;
  }

  const TColor face = TColor(ColorToRGB(clBtnFace));
  auto cropped = Target(40, 30);
  PaintStyle(*cropped, iebsCropped, true, {10, 10, 30, 20});
  EXPECT_EQ(At(*cropped, 2, 2), face);
  EXPECT_NE(At(*cropped, 10 - IEEdgeWidth, 15), face);  // the edge's left side
  EXPECT_NE(At(*cropped, 20, 10 - IEEdgeHeight), face);

  auto shadow = Target(40, 30);
  PaintStyle(*shadow, iebsCropShadow, true, {10, 5, 30, 15});
  const auto sum = [&](int32_t x, int32_t y) {
    const TRGB c = IEColorToRGB(At(*shadow, x, y));
    return int(c.r) + c.g + c.b;
  };
  const TRGB back = IEColorToRGB(kBack);
  const int plain = int(back.r) + back.g + back.b;
  EXPECT_EQ(sum(5, 10), plain);   // left of the picture
  EXPECT_EQ(sum(20, 2), plain);   // above it
  EXPECT_LT(sum(31, 13), plain);  // right of it, below its top few rows
  EXPECT_LT(sum(20, 16), plain);  // below it
}

TEST_F(ViewPaintTest, TheViewPaintsItsBackgroundStyle) {
  TDudarEzView& v = View();
  v.SetBackground(kBack);
  v.SetBackgroundStyle(iebsChessboard);
  v.Update();
  v.Paint();
  EXPECT_EQ(At(*v.GetBackBuffer(), 0, 0), kBack);
  EXPECT_EQ(At(*v.GetBackBuffer(), 16, 0), kOther);
  EXPECT_EQ(At(*v.GetBackBuffer(), 150, 100), clWhite);
}

TEST_F(ViewPaintTest, DashesOfADragAndTheOutlineTimer) {
  TDudarEzView& v = View();
  v.SetMouseInteract(Items({miSelect}));
  v.MouseDown(mbLeft, 0, 110, 60);
  v.MouseMove(0, 160, 90);
  v.Paint();
  std::vector<TColor> top;
  for (int32_t x = 110; x < 126; ++x) top.push_back(At(*v.GetWindowBitmap(), x, 60));
  const TColor b = clBlack, w = clWhite;
  EXPECT_EQ(top, (std::vector<TColor>{b, b, b, b, w, w, w, w, b, b, b, b, w, w, w, w}));
  v.MouseUp(mbLeft, 0, 160, 90);
  EXPECT_TRUE(v.GetOutlineTimerEnabled());
  const int32_t phase = v.GetOutlinePhase();
  v.OutlineTimerTick();
  EXPECT_EQ(v.GetOutlinePhase(), (phase + 1) % 10);
}

TEST_F(ViewPaintTest, PixelGridFromFourHundredPercent) {
  for (double zoom : {399.0, 400.0}) {
    TDudarEzView& v = View(10, 10);
    v.SetShowPixelGrid(true);
    v.SetZoom(zoom);
    v.Paint();
    const auto& d = v.LayerAt(0).GetDrawnArea();
    // A grid line inverts the white picture on the first column of pixel 1.
    const int32_t x = d[0] + static_cast<int32_t>(std::nearbyint(double(d[2]) / d[6]));
    EXPECT_EQ(At(*v.GetBackBuffer(), x, d[1] + 2), zoom >= 400 ? clBlack : clWhite) << zoom;
  }
}

// A layer millions of pixels wide: the grid is the window's lines, every
// fourth column at 400 %, wherever the view is scrolled to.
TEST_F(ViewPaintTest, PixelGridOfAVeryWideLayerIsWhatTheWindowShows) {
  TDudarEzView& v = View(4000000, 2);
  v.SetShowPixelGrid(true);
  v.SetZoom(400);
  for (const int32_t scroll : {0, 7999999}) {
    v.ScrollTo(scroll, 0);
    v.Paint();
    const auto& d = v.LayerAt(0).GetDrawnArea();
    const int32_t y = d[1] + 2, width = v.GetBackBuffer()->Width();
    ASSERT_GT(width, 100);
    for (int32_t x = std::max(d[0], 0); x < std::min<int64_t>(width, int64_t(d[0]) + d[2]); ++x)
      ASSERT_EQ(At(*v.GetBackBuffer(), x, y), (x - d[0]) % 4 == 0 ? clBlack : clWhite) << scroll << " " << x;
  }
}

TEST_F(ViewPaintTest, CaptionInfoBoxAndPaintLock) {
  TDudarEzView& v = View();
  auto blackIn = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int n = 0;
    for (int32_t y = y1; y < y2; ++y)
      for (int32_t x = x1; x < x2; ++x) n += At(*v.GetWindowBitmap(), x, y) == clBlack;
    return n;
  };
  EXPECT_EQ(blackIn(200, 185, 300, 200), 0);
  v.SetDrawVersion(true);
  v.Paint();
  EXPECT_GT(blackIn(200, 185, 300, 200), 0);
  EXPECT_EQ(v.GetDudarEzVersion(), "3.0.2");
  v.SetDudarEzVersion("9");
  EXPECT_EQ(v.GetDudarEzVersion(), "3.0.2");

  v.SetInfoText("X=1 Y=2", 10, 10, "X=000 Y=000");
  v.Paint();
  EXPECT_NE(At(*v.GetWindowBitmap(), 20, 20), At(*v.GetBackBuffer(), 20, 20));

  int paints = 0;
  v.OnPaint = [&](TObject*) { ++paints; };
  v.SetInfoText("", 0, 0, "");
  v.SetDrawVersion(false);
  v.LockPaint();
  v.SetBackgroundStyle(iebsGradient);
  v.InvalidateRectEx(Rect(0, 0, 10, 10));
  v.Paint();
  EXPECT_EQ(paints, 1);
  EXPECT_TRUE(v.GetBackBufferDirty());
  v.UnlockPaint();
}

TEST_F(ViewPaintTest, MagnifierLayerShowsTheEnlargedPictureUnderIt) {
  for (int32_t posX : {40, -10}) {
    TDudarEzView& v = View();
    v.GetIEBitmap()->FillRect(0, 0, 49, 99, clRed);
    v.GetIEBitmap()->FillRect(50, 0, 99, 99, clBlue);
    v.AddLayer();
    TIELayer& m = v.LayerAt(1);
    m.Bitmap()->Allocate(20, 20, ie24RGB);
    m.Bitmap()->Fill(clLime);
    m.SetPosX(posX);
    m.SetPosY(40);
    m.SetMagnify({.Enabled = true, .Rate = 2, .Source = 0});
    v.Update();
    v.Paint();
    // Inside layer 0 the layer shows 45..55 of it doubled; a box that
    // reaches outside keeps the layer's own pixels.
    const bool inside = posX == 40;
    const TRGB red = IEMakeRGB(255, 0, 0), blue = IEMakeRGB(0, 0, 255), lime = IEMakeRGB(0, 255, 0);
    EXPECT_EQ(PixelAt(*m.Bitmap(), 2, 10), (inside ? red : lime)) << posX;
    EXPECT_EQ(PixelAt(*m.Bitmap(), 17, 10), (inside ? blue : lime)) << posX;
  }
}

// An elliptic magnifier shows the enlarged picture inside its ellipse only:
// at its corners the picture under the layer shows through. Layer 1 covers
// picture 40..59 and enlarges 45..55, so its corner shows red under it and
// blue enlarged; either source gives the same.
TEST_F(ViewPaintTest, EllipticMagnifierShowsThePictureUnderItsCorners) {
  for (uint8_t source : {0, 1})
    for (uint8_t shape : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "source " << int(source) << " shape " << int(shape));
      TDudarEzView& v = View();
      v.GetIEBitmap()->FillRect(0, 0, 43, 99, clRed);
      v.GetIEBitmap()->FillRect(44, 0, 99, 99, clBlue);
      v.AddLayer();
      TIELayer& m = v.LayerAt(1);
      m.Bitmap()->Allocate(20, 20, ie24RGB);
      m.Bitmap()->Fill(clLime);
      m.SetPosX(40);
      m.SetPosY(40);
      m.SetMagnify({.Enabled = true, .Rate = 2, .Shape = shape, .Source = source});
      v.Update();
      v.Paint();
      const TRect& r = m.GetClientRect();
      ASSERT_EQ(r.Left, 140);
      ASSERT_EQ(r.Top, 90);
      // Blended by an alpha plane that is not all opaque, full blue may
      // come out a step below 255.
      auto blue = [&](int32_t x, int32_t y) {
        const TRGB c = PixelAt(*v.GetBackBuffer(), x, y);
        return c.r < 8 && c.g < 8 && c.b > 247;
      };
      auto red = [&](int32_t x, int32_t y) {
        const TRGB c = PixelAt(*v.GetBackBuffer(), x, y);
        return c.r > 247 && c.g < 8 && c.b < 8;
      };
      EXPECT_TRUE(shape == 1 ? red(140, 90) : blue(140, 90)) << "corner";
      EXPECT_TRUE(blue(159, 109)) << "other corner";
      EXPECT_TRUE(blue(141, 100)) << "left of the centre, inside the ellipse";
      EXPECT_TRUE(blue(150, 91)) << "top middle";
    }
}

TEST_F(ViewPaintTest, OuterOfTheEditedLayerIsCheckeredGrey) {
  TDudarEzView& v = View();
  v.SetBackground(clWhite);
  v.LayerAt(0).SetDrawOuter(true);
  v.Update();
  v.Paint();
  const TRect r = v.LayerAt(0).GetClientRect();
  EXPECT_EQ(At(*v.GetBackBuffer(), 2, 2), TColor(RGB(97, 97, 97)));
  EXPECT_EQ(At(*v.GetBackBuffer(), 3, 2), clWhite);
  EXPECT_EQ(At(*v.GetBackBuffer(), r.Left + 2, r.Top + 2), clWhite);
}

}  // namespace
