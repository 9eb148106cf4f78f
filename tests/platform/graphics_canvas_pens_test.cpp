#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics.h"
#include "platform/graphics_cut.h"

namespace {

std::unique_ptr<TBitmap> White(TPixelFormat pf = pf24bit, int w = 100, int h = 100) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf);
  b->SetSize(w, h);
  b->Canvas().Brush().Color = clWhite;
  b->Canvas().FillRect(Rect(0, 0, w, h));
  return b;
}

bool Inked(const TBitmap& b, int x, int y) { return ColorToRGB(b.PixelColor(x, y)) != 0xFFFFFF; }

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.PixelColor(x, y) != b.PixelColor(x, y)) return false;
  return true;
}

// Shapes reaching millions of pixels past the bitmap (dashed outlines
// included) draw what the same shapes reaching just past it draw: the part
// that crosses the bitmap, its dash pattern in step. Dots repeat every 6
// pixels and dash-dots every 24, so lines starting a multiple of 24 apart
// show the same pattern.
TEST(CanvasPens, ShapesReachingFarPastTheBitmap) {
  const int near = -60, far = near - 24 * 25000000;
  const struct {
    const char* name;
    std::function<void(TCanvas&, int)> draw;  // given where the shape starts on the left
  } cases[] = {
      {"rectangle", [](TCanvas& c, int l) { c.Rectangle(l, 10, 50, 40); }},
      {"dotted rectangle",
       [](TCanvas& c, int l) {
         c.Pen().Style = psDot;
         c.Brush().Style = bsClear;
         c.Rectangle(l, 10, 50, 40);
       }},
      {"dotted line", [](TCanvas& c, int l) { c.Pen().Style = psDot; c.MoveTo(l, 20); c.LineTo(55, 20); }},
      {"dash-dot polyline",
       [](TCanvas& c, int l) {
         c.Pen().Style = psDashDot;
         c.Polyline({Point(l, 5), Point(30, 5), Point(30, 45)});
       }},
      {"polygon", [](TCanvas& c, int l) { c.Polygon({Point(l, 5), Point(55, 5), Point(55, 45), Point(l, 45)}); }},
      {"wide path",
       [](TCanvas& c, int l) {
         TCanvasPath p;
         p.MoveTo(l, 12);
         p.LineTo(40, 12);
         p.LineTo(40, 45);
         c.Pen().Width = 7;
         c.StrokePath(p, 7);
       }},
  };
  for (const auto& c : cases) {
    auto a = White(pf32bit, 60, 50), b = White(pf32bit, 60, 50);
    for (TBitmap* bmp : {a.get(), b.get()}) {
      bmp->Canvas().Pen().Color = clBlue;
      bmp->Canvas().Brush().Color = clRed;
    }
    c.draw(a->Canvas(), far);
    c.draw(b->Canvas(), near);
    EXPECT_TRUE(SamePixels(*a, *b)) << c.name;
    int inked = 0;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 60; ++x) inked += Inked(*a, x, y);
    EXPECT_GT(inked, 20) << c.name;
  }

  // A dotted ellipse from the far left to the bitmap's edge crosses it as
  // one nearly straight row; drawn many times, it stays quick.
  auto e = White(pf32bit, 101, 101);
  TCanvas& cv = e->Canvas();
  cv.Pen().Style = psDot;
  cv.Brush().Style = bsClear;
  for (int i = 0; i < 64; ++i) cv.Ellipse(INT32_MIN, 0, 101, 101);
  int row = 0, elsewhere = 0;
  for (int y = 0; y < 101; ++y)
    for (int x = 0; x < 101; ++x) (y == 50 ? row : elsewhere) += Inked(*e, x, y);
  EXPECT_GT(row, 30);
  EXPECT_EQ(elsewhere, 0);
}

// A line 10 wide from (20, 50) to (80, 50): past its end a square cap
// reaches 5 pixels, a round one 5 pixels from the end point, a flat one
// nothing. An elbow 20 wide at (80, 20): a mitre fills the corner square,
// a round join the quarter circle, a bevel the triangle.
TEST(CanvasPens, EndCapsAndJoinsOfWideLines) {
  const struct {
    TPenEndCap cap;
    TPenJoin join;
    double limit;
    bool onAxis, corner, mitreTip, roundEdge;
  } cases[] = {
      {pecRound, pjRound, 10, true, false, false, true},
      {pecSquare, pjMiter, 10, true, true, true, true},
      {pecFlat, pjBevel, 10, false, false, false, false},
      {pecFlat, pjMiter, 1, false, false, false, false},  // a right angle's mitre is longer than 1: bevelled
  };
  for (const auto& c : cases) {
    auto b = White();
    TCanvas& cv = b->Canvas();
    cv.Pen().Color = clBlue;
    cv.Pen().Width = 10;
    cv.Pen().EndCap = c.cap;
    cv.Pen().Join = c.join;
    cv.Pen().MiterLimit = c.limit;
    cv.MoveTo(20, 50);
    cv.LineTo(80, 50);
    cv.Pen().Width = 20;
    cv.Polyline({Point(20, 20), Point(80, 20), Point(80, 80)});
    const std::string what = std::to_string(c.cap) + "/" + std::to_string(c.join);
    EXPECT_EQ(Inked(*b, 16, 50), c.onAxis) << what;
    EXPECT_EQ(Inked(*b, 15, 46), c.corner) << what;
    EXPECT_EQ(Inked(*b, 88, 12), c.mitreTip) << what;
    EXPECT_EQ(Inked(*b, 86, 14), c.roundEdge) << what;
    EXPECT_TRUE(Inked(*b, 50, 50) && Inked(*b, 80, 25)) << what;
  }
  // A pen as it comes keeps the round ends, and a one-pixel line has none.
  TPen fresh;
  EXPECT_EQ(fresh.EndCap, pecRound);
  EXPECT_EQ(fresh.Join, pjRound);
  auto b = White();
  b->Canvas().Pen().EndCap = pecSquare;
  b->Canvas().MoveTo(20, 50);
  b->Canvas().LineTo(80, 50);
  EXPECT_FALSE(Inked(*b, 19, 50));
  EXPECT_TRUE(Inked(*b, 20, 50));
  // Copies carry them.
  TPen copy;
  copy.Assign(&b->Canvas().Pen());
  EXPECT_EQ(copy.EndCap, pecSquare);
}

// Long paths are stroked in pieces cut inside straight stretches: the
// pieces draw what the whole path draws (here the union of its corners,
// drawn three points at a time), and its own ends keep the pen's caps.
TEST(CanvasPens, LongPathsStrokedInPiecesDrawWhatTheWholeDraws) {
  std::vector<TPoint> pts;
  for (int k = 0; k < 75; ++k) {
    const int y = 10 + 2 * k;
    pts.push_back(Point(k % 2 ? 189 : 10, y));
    pts.push_back(Point(k % 2 ? 10 : 189, y));
  }
  TCanvasPath path;
  for (const TPoint& p : pts) path.LineTo(p.X, p.Y);
  for (const int width : {1, 5}) {
    auto pen = [&](TCanvas& c) {
      c.Pen().Color = clBlue;
      c.Pen().Width = width;
      c.Pen().EndCap = pecFlat;
      c.Pen().Join = pjMiter;
    };
    auto whole = White(pf24bit, 200, 200), pieces = White(pf24bit, 200, 200), stroked = White(pf24bit, 200, 200);
    pen(whole->Canvas()), pen(pieces->Canvas()), pen(stroked->Canvas());
    for (size_t i = 0; i + 2 < pts.size(); ++i) whole->Canvas().Polyline({pts[i], pts[i + 1], pts[i + 2]});
    pieces->Canvas().Polyline(pts);
    stroked->Canvas().StrokePath(path, width);
    EXPECT_TRUE(SamePixels(*whole, *pieces)) << width;
    EXPECT_TRUE(SamePixels(*whole, *stroked)) << width;
  }
  auto b = White(pf24bit, 200, 200);
  b->Canvas().Pen().Width = 5;
  b->Canvas().Polyline(pts);
  EXPECT_TRUE(Inked(*b, 8, 10)) << "the round cap at the start";
  EXPECT_FALSE(Inked(*b, 7, 10) || Inked(*b, 8, 8));
  EXPECT_TRUE(Inked(*b, 191, 158)) << "the round cap at the end";

  // The pixels prepared for a square outline 16,000 a side follow its band,
  // not its square.
  TCanvasPath square;
  square.MoveTo(100, 100);
  for (const auto& [x, y] : {std::pair{16100, 100}, {16100, 16100}, {100, 16100}}) square.LineTo(x, y);
  square.Close();
  ASSERT_TRUE(gfx::TStrokePieces::Wanted(square, 40));
  const gfx::TStrokePieces cut(square, Rect(0, 0, 16384, 16384), 40, 22);
  int64_t prepared = 0;
  for (const auto& g : cut.Groups()) prepared += int64_t(g.box.Width()) * g.box.Height();
  EXPECT_GE(cut.Cover(), 64000 * 40);
  EXPECT_LT(prepared, 4 * cut.Cover() + 65536 * int64_t(cut.Groups().size()));
  EXPECT_LT(prepared, int64_t(16000) * 16000 / 20);

  // A segment of any length is cut into a bounded number of pieces.
  TCanvasPath far;
  far.MoveTo(-1e17, 50);
  far.LineTo(1e17, 50);
  const gfx::TStrokePieces farCut(far, Rect(0, 0, 100, 100), 5, 5);
  EXPECT_EQ(farCut.Groups().size(), 1u);

  // Smoothed round and square ends of a figure cut in pieces are one with
  // its line: no seam where the cap meets it.
  for (const TPenEndCap cap : {pecRound, pecSquare}) {
    std::vector<TPoint> zigzag, twice;
    for (int i = 0; i < 100; ++i) zigzag.push_back(Point(20 + 3 * i, i % 2 ? 50 : 300));
    for (const TPoint& p : zigzag) twice.insert(twice.end(), {p, p});
    auto one = White(pf32bit, 400, 400), cut = White(pf32bit, 400, 400);
    for (auto* b : {one.get(), cut.get()}) {
      b->Canvas().AntiAlias = true;
      b->Canvas().Pen().Width = 9;
      b->Canvas().Pen().EndCap = cap;
    }
    one->Canvas().Polyline(zigzag);
    cut->Canvas().Polyline(twice);  // the same points, but past the count drawn whole
    int worst = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) {
        const TColor a = one->PixelColor(x, y), b = cut->PixelColor(x, y);
        for (int k = 0; k < 24; k += 8) worst = std::max(worst, std::abs(int(a >> k & 255) - int(b >> k & 255)));
      }
    // A flat cut across a slanted line leaves at most a faint trace at its
    // edges (a cap painted apart left 63 levels).
    EXPECT_LE(worst, 16) << cap;
  }
}

// The runs of rows copied for a thin stroke in pieces hold every pixel its
// pieces touch: sides, sharp miter spikes, dashes and smoothing included,
// on a self-crossing polyline with sides of every slant and length, and on
// a zigzag whose hundreds of edges cross the same rows side by side.
TEST(CanvasPens, RunsOfAThinStrokeHoldEveryPixelItTouches) {
  uint32_t seed = 99;
  auto next = [&seed](int most) {
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(most + 1));
  };
  TCanvasPath crossing, zigzag;
  crossing.MoveTo(750, 750);
  for (int i = 0; i < 200; ++i)
    if (i % 40 < 4)
      crossing.LineTo(10 + next(1480), i % 2 ? 20 : 1480);  // corners of a few degrees
    else
      crossing.LineTo(next(6000) / 4.0, next(6000) / 4.0);
  zigzag.MoveTo(100, 10);
  for (int i = 1; i < 150; ++i) zigzag.LineTo(100 + i * 0.7, i % 2 ? 410 : 10);
  int64_t checked = 0;
  for (const TCanvasPath* path : {&crossing, &zigzag})
    for (const double width : {1.0, 3.5})
      for (const cairo_line_join_t join : {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_BEVEL, CAIRO_LINE_JOIN_ROUND})
        for (const bool smooth : {true, false})
          for (const bool dashed : {false, true}) {
            const double reach = width / 2 * (join == CAIRO_LINE_JOIN_MITER ? 10 : 1) + 2;
            const gfx::TStrokePieces pieces(*path, Rect(0, 0, 1500, 1500), width, reach);
            if (path == &crossing) {
              ASSERT_GT(pieces.Groups().size(), 1u);
            }
            std::vector<gfx::TStrokePieces::Run> runs;
            for (const auto& g : pieces.Groups()) {
              if (!pieces.StrokeRuns(g, std::min(reach, width / 2 + 2) + 1, reach + 1, runs)) continue;
              for (size_t i = 1; i < runs.size(); ++i)
                ASSERT_TRUE(runs[i].row > runs[i - 1].row || runs[i].x0 > runs[i - 1].x1) << "in order and apart";
              const int w = g.box.Width(), h = g.box.Height();
              cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
              cairo_t* cr = cairo_create(s);
              cairo_translate(cr, -g.box.Left, -g.box.Top);
              cairo_set_source_rgba(cr, 0, 0, 1, 1);
              cairo_set_line_width(cr, width);
              cairo_set_line_join(cr, join);
              cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
              cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
              const double dashes[] = {3 * width, width};
              if (dashed) cairo_set_dash(cr, dashes, 2, 0);
              pieces.Stroke(cr, g);
              cairo_destroy(cr);
              cairo_surface_flush(s);
              const uint8_t* data = cairo_image_surface_get_data(s);
              const int stride = cairo_image_surface_get_stride(s);
              std::vector<uint8_t> inRun(size_t(w) * h, 0);
              for (const auto& r : runs) std::fill_n(inRun.begin() + int64_t(r.row) * w + r.x0, r.x1 - r.x0, 1);
              for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                  if (reinterpret_cast<const uint32_t*>(data + int64_t(y) * stride)[x] != 0) {
                    ++checked;
                    ASSERT_TRUE(inRun[size_t(y) * w + x])
                        << "width " << width << ", join " << join << ", smooth " << smooth << ", dashed " << dashed
                        << " at " << g.box.Left + x << ", " << g.box.Top + y;
                  }
              cairo_surface_destroy(s);
            }
          }
  EXPECT_GT(checked, 100000);
}

// A 2 x 2 pattern (red, blue over lime, yellow) tiles every fill one pixel
// for one pixel from the brush origin, on bitmaps of every depth.
TEST(CanvasPens, PatternBitmapsTileFromTheBrushOrigin) {
  auto pattern = std::make_shared<TBitmap>();
  pattern->SetPixelFormat(pf24bit);
  pattern->SetSize(2, 2);
  const TColor cell[2][2] = {{clRed, clBlue}, {clLime, clYellow}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) pattern->SetPixelColor(x, y, cell[y][x]);
  for (const TPixelFormat pf : {pf24bit, pf32bit, pf8bit}) {
    for (const TPoint origin : {Point(0, 0), Point(1, 0), Point(-3, 5)}) {
      auto b = White(pf);
      TCanvas& cv = b->Canvas();
      cv.Brush().Bitmap = pattern;
      cv.BrushOrigin = origin;
      cv.Pen().Style = psClear;
      cv.FillRect(Rect(10, 10, 40, 40));
      cv.Ellipse(50, 50, 90, 90);
      int wrong = 0;
      for (const TRect r : {Rect(10, 10, 40, 40), Rect(65, 65, 75, 75)})
        for (int y = r.Top; y < r.Bottom; ++y)
          for (int x = r.Left; x < r.Right; ++x)
            wrong += b->PixelColor(x, y) != cell[((y - origin.Y) % 2 + 2) % 2][((x - origin.X) % 2 + 2) % 2];
      EXPECT_EQ(wrong, 0) << pf << " " << origin.X << "," << origin.Y;
      EXPECT_FALSE(Inked(*b, 45, 45));
      EXPECT_FALSE(Inked(*b, 52, 52));  // outside the ellipse
    }
  }
  // A clear brush still paints nothing; without the bitmap the colour is back.
  auto b = White();
  b->Canvas().Brush().Bitmap = pattern;
  b->Canvas().Brush().Style = bsClear;
  b->Canvas().FillRect(Rect(0, 0, 50, 50));
  EXPECT_FALSE(Inked(*b, 10, 10));
  b->Canvas().Brush().Style = bsSolid;
  b->Canvas().Brush().Bitmap.reset();
  b->Canvas().Brush().Color = clRed;
  b->Canvas().FillRect(Rect(0, 0, 50, 50));
  EXPECT_EQ(b->PixelColor(10, 11), clRed);
}

// Each pixel of a shaded triangle mixes the corners' colours by its
// distance from them; pixels outside it, or outside the clip, are kept.
TEST(CanvasPens, GradientTrianglesMixTheirCorners) {
  for (const TPixelFormat pf : {pf24bit, pf32bit, pf16bit}) {
    auto b = White(pf, 100, 100);
    TCanvas& cv = b->Canvas();
    cv.GradientTriangle({0, 0, 100, 0, 0, 100}, {clRed, clLime, clBlue});
    auto near = [&](int x, int y, int r, int g, int bl) {
      const uint32_t c = ColorToRGB(b->PixelColor(x, y));
      const int tol = pf == pf16bit ? 8 : 2;
      EXPECT_NEAR(int(c & 0xFF), r, tol) << pf << " " << x << "," << y;
      EXPECT_NEAR(int((c >> 8) & 0xFF), g, tol) << pf << " " << x << "," << y;
      EXPECT_NEAR(int(c >> 16), bl, tol) << pf << " " << x << "," << y;
    };
    near(0, 0, 252, 1, 1);
    near(98, 0, 3, 251, 1);
    near(0, 98, 3, 1, 251);
    near(49, 0, 128, 126, 1);   // the middle of the red-green edge
    near(33, 33, 84, 85, 85);   // near the centroid
    EXPECT_EQ(b->PixelColor(60, 60), b->PixelColor(99, 99)) << pf;  // the white background
  }
  // Two triangles sharing an edge leave no seam; a clip keeps its outside.
  auto b = White();
  b->Canvas().SetClipRect(Rect(0, 0, 100, 90));
  b->Canvas().GradientTriangle({0, 0, 100, 0, 100, 100}, {clBlack, clBlack, clBlack});
  b->Canvas().GradientTriangle({0, 0, 100, 100, 0, 100}, {clBlack, clBlack, clBlack});
  int white = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) white += Inked(*b, x, y) ? 0 : 1;
  EXPECT_EQ(white, 100 * 10);
  // Corners far outside the bitmap, or no area at all, cost no more than the bitmap.
  b->Canvas().ResetClip();
  b->Canvas().GradientTriangle({-2e9, -2e9, 2e9, -2e9, 0, 2e9}, {clRed, clRed, clRed});
  EXPECT_EQ(ColorToRGB(b->PixelColor(50, 95)), 0x0000FFu);
  b->Canvas().GradientTriangle({10, 10, 20, 20, 30, 30}, {clLime, clLime, clLime});
  b->Canvas().GradientTriangle({NAN, 10, 20, 20, 30, 40}, {clLime, clLime, clLime});
  EXPECT_EQ(ColorToRGB(b->PixelColor(20, 20)), 0x0000FFu);
}

}  // namespace
