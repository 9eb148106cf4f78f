/*
 * Checks the drawing canvas at two levels: the operations it sends to a recording target, and the
 * pixels it leaves on a 24-bit bitmap through the Cairo target. TIECanvas has an anti-aliased path
 * and a plain one, and a test picks between them by calling LoadGdiPlus, or not, before it
 * constructs the canvas. The load count is shared state, so tests that loop over both paths load
 * for the first pass and unload at its end. Recorded operations are compared by position, which
 * makes the order of fill and outline part of what is checked. The last test skips the canvas and
 * drives the Cairo target directly with paths far larger than the bitmap.
 */
#include "imaging/view/drawing/ie_canvas.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

#include "imaging/view/drawing/cairo_target.h"
#include "imaging/view/drawing/recording_target.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

using Op = TRecordingDrawTarget::TOp;

// Several tests load the renderer and do not unload it, while others expect a count of exactly 1
// after one load or the plain path without any load. Each test therefore has to start from a load
// count of zero.
class IECanvasTest : public DrawingModuleTest {};

// Two loads need two unloads: after the first unload one user is left and the renderer stays
// active, after the second it is gone. The last load shows that dropping to zero is not final.
TEST_F(IECanvasTest, RendererStaysLoadedWhileAnyUserHoldsIt) {
  LoadGdiPlus();
  LoadGdiPlus();
  UnloadGdiPlus();
  EXPECT_TRUE(IsGdiPlusActive());
  UnloadGdiPlus();
  EXPECT_FALSE(IsGdiPlusLoaded());
  LoadGdiPlus();
  EXPECT_TRUE(IsGdiPlusLoaded());
}

// The count goes up even though nothing could be loaded, so a caller can pair each load with an
// unload without asking whether it worked. A canvas that asks for both features falls back to the
// plain path and has no GDI+ pen.
TEST_F(IECanvasTest, MissingRendererStillCountsItsUsers) {
  IESetGdiPlusAvailable(false);
  LoadGdiPlus();
  EXPECT_EQ(IEGdiPlusLoadCount(), 1);
  EXPECT_FALSE(IsGdiPlusLoaded());
  TRecordingDrawTarget t;
  TIECanvas c(t, true, true);
  EXPECT_FALSE(c.UseGdiPlus());
  EXPECT_FALSE(c.AntiAlias());
  EXPECT_FALSE(c.Pen().GdiPen());
  UnloadGdiPlus();
  EXPECT_EQ(IEGdiPlusLoadCount(), 0);
}

TEST_F(IECanvasTest, CanvasAskedForTheRendererBeforeItIsLoadedDrawsPlain) {
  TRecordingDrawTarget t;
  TIECanvas c(t, true, true);
  EXPECT_FALSE(c.UseGdiPlus());
  c.FillRect(Rect(0, 0, 4, 4));
  ASSERT_EQ(t.Ops.size(), 1u);
  EXPECT_FALSE(t.Ops[0].Fill.AntiAlias);
}

// These read a coordinate of the i-th path item; at() throws when the path is shorter than
// expected, so the test fails instead of reading past the end.
double X(const Op& op, size_t i) { return op.Path.Items.at(i).X; }
double Y(const Op& op, size_t i) { return op.Path.Items.at(i).Y; }

// Item 0 is one corner and item 2 the opposite one: Rect(0, 0, 10, 10) runs from 0 to 9 here, and
// the same rectangle given backwards must record an equal path.
TEST_F(IECanvasTest, FillRectOrdersCornersAndLeavesOutTheLastRowAndColumn) {
  LoadGdiPlus();
  TRecordingDrawTarget t;
  TIECanvas c(t);
  c.FillRect(Rect(10, 10, 0, 0));
  c.FillRect(Rect(0, 0, 10, 10));
  ASSERT_EQ(t.Ops.size(), 2u);
  EXPECT_EQ(t.Ops[0].Path, t.Ops[1].Path);
  EXPECT_EQ(X(t.Ops[0], 0), 0);
  EXPECT_EQ(X(t.Ops[0], 2), 9);
  EXPECT_EQ(Y(t.Ops[0], 2), 9);
  EXPECT_TRUE(t.Ops[0].Fill.AntiAlias);
}

// In contrast to the anti-aliased path, a backwards rectangle records nothing, and the far corner
// stays at 10 instead of 9.
TEST_F(IECanvasTest, PlainFillRectTakesTheRectangleUnordered) {
  TRecordingDrawTarget t;
  TIECanvas c(t);
  c.FillRect(Rect(10, 10, 0, 0));
  EXPECT_TRUE(t.Ops.empty());
  c.FillRect(Rect(0, 0, 10, 10));
  ASSERT_EQ(t.Ops.size(), 1u);
  EXPECT_EQ(X(t.Ops[0], 2), 10);
}

TEST_F(IECanvasTest, ClearPenAndClearBrushDrawNothingOnEitherPath) {
  for (bool gdiPlus : {true, false}) {
    if (gdiPlus) LoadGdiPlus();
    TRecordingDrawTarget t;
    TIECanvas c(t);
    c.Pen().SetStyle(psClear);
    c.Rectangle(0, 0, 10, 10);
    ASSERT_EQ(t.Ops.size(), 1u);
    EXPECT_EQ(t.Ops[0].Kind, TRecordingDrawTarget::okFill);
    t.Ops.clear();
    c.Pen().SetStyle(psSolid);
    c.Brush().SetStyle(bsClear);
    c.Ellipse(0, 0, 10, 10);
    ASSERT_EQ(t.Ops.size(), 1u);
    EXPECT_EQ(t.Ops[0].Kind, TRecordingDrawTarget::okStroke);
    // An inverting clear pen is still clear.
    t.Ops.clear();
    // The brush is still bsClear from the step before, so with a clear pen neither fill nor
    // outline remains; pmNot must not bring the outline back.
    c.Pen().SetStyle(psClear);
    c.Pen().SetMode(pmNot);
    c.Rectangle(0, 0, 10, 10);
    c.DrawLine(0, 0, 10, 10);
    EXPECT_TRUE(t.Ops.empty()) << gdiPlus;
    // Without this the second pass would still find the renderer loaded and would not test the
    // plain path.
    if (gdiPlus) UnloadGdiPlus();
  }
}

// The canvas pen wraps a class-library pen and keeps settings of its own. The mode lands only in
// the wrapped pen, so Mode() goes on reporting pmCopy on both paths, and only the plain path's
// stroke is inverted.
TEST_F(IECanvasTest, SetModeReachesOnlyThePlainPen) {
  for (bool gdiPlus : {true, false}) {
    if (gdiPlus) LoadGdiPlus();
    TRecordingDrawTarget t;
    TIECanvas c(t);
    c.Pen().SetMode(pmNot);
    EXPECT_EQ(c.Pen().Pen().Mode, pmNot);
    EXPECT_EQ(c.Pen().Mode(), pmCopy) << gdiPlus;
    c.DrawLine(0, 0, 10, 10);
    ASSERT_EQ(t.Ops.size(), 1u);
    EXPECT_EQ(t.Ops[0].Stroke.Invert, !gdiPlus);
    // A GDI pen handed to the plain path sets the class-library pen alone.
    const float width = c.Pen().Width();
    c.Pen().SetHandle(7);
    EXPECT_EQ(c.Pen().Pen().Width, 7);
    EXPECT_EQ(c.Pen().Width(), width) << gdiPlus;
    if (gdiPlus) UnloadGdiPlus();
  }
}

TEST_F(IECanvasTest, ACanvasOverABitmapItCannotDrawOnSaysSo) {
  for (TPixelFormat pf : {pf1bit, pf8bit}) {
    TBitmap b;
    b.SetPixelFormat(pf);
    b.SetSize(8, 8);
    EXPECT_THROW(TIECanvas(b.Canvas()), Exception) << int(pf);
  }
  TBitmap empty;  // nothing to draw on, nothing to say
  empty.SetPixelFormat(pf8bit);
  EXPECT_NO_THROW(TIECanvas(empty.Canvas()));
}

// A transparency of 128 becomes alpha 128 on the anti-aliased path, while the plain path draws
// opaque at 255. Rectangle records its fill first and its outline second.
TEST_F(IECanvasTest, TransparencyReachesOnlyTheAntiAliasedPath) {
  for (bool gdiPlus : {true, false}) {
    if (gdiPlus) LoadGdiPlus();
    TRecordingDrawTarget t;
    TIECanvas c(t);
    c.Brush().SetColor(clRed);
    c.Brush().SetTransparency(128);
    c.Pen().SetTransparency(128);
    c.Rectangle(0, 0, 10, 10);
    ASSERT_EQ(t.Ops.size(), 2u);
    EXPECT_EQ(t.Ops[0].Fill.Color, (TDrawColor{255, 0, 0, uint8_t(gdiPlus ? 128 : 255)}));
    EXPECT_EQ(t.Ops[1].Stroke.Color.A, gdiPlus ? 128 : 255);
    if (gdiPlus) UnloadGdiPlus();
  }
}

// The second line has to start at (10, 0), where the first one ended; if LineTo left the pen
// position alone, it would start at (0, 0) again.
TEST_F(IECanvasTest, LineToMovesThePenOnTheAntiAliasedPath) {
  LoadGdiPlus();
  TRecordingDrawTarget t;
  TIECanvas c(t);
  c.MoveTo(0, 0);
  c.LineTo(10, 0);
  c.LineTo(10, 10);
  EXPECT_EQ(c.PenPos(), Point(10, 10));
  ASSERT_EQ(t.Ops.size(), 2u);
  EXPECT_EQ(X(t.Ops[1], 0), 10);
  EXPECT_EQ(Y(t.Ops[1], 0), 0);
  EXPECT_EQ(Y(t.Ops[1], 1), 10);
}

// Corners of 50 by 50 do not fit a rectangle of 20 by 10, so width and height are each cut to the
// rectangle's own side.
TEST_F(IECanvasTest, RoundRectCornerIsHeldToTheRectangle) {
  LoadGdiPlus();
  TRecordingDrawTarget t;
  TIECanvas c(t);
  c.RoundRect(0, 0, 20, 10, 50, 50);
  ASSERT_EQ(t.Ops.size(), 2u);
  const auto& arc = t.Ops[0].Path.Items[0];
  EXPECT_EQ(arc.Kind, TDrawPath::pkArc);
  EXPECT_EQ(arc.W, 20);
  EXPECT_EQ(arc.H, 10);
  EXPECT_EQ(t.Ops[0].Path.Items[4].Y, 5);  // the closing line ends at half the corner height
}

// A 40 by 30 box is recorded as 39 by 29, its last column and row left out. A point at (10, 10)
// under a pen of width 4 becomes a box starting at 8, half a pen width back, with sides of 3.
TEST_F(IECanvasTest, EllipseSmallerThanThePenIsGrownAroundIt) {
  LoadGdiPlus();
  struct Case {
    TRect in;
    float width;
    double x, y, w, h;
  } cases[] = {
      {{0, 0, 40, 30}, 3, 0, 0, 39, 29},   // larger than the pen: unchanged
      {{10, 10, 10, 10}, 4, 8, 8, 3, 3},   // a point: steps 2, 5, 7 and 8
      {{0, 0, 40, 30}, 1, 0, 0, 39, 29},
  };
  for (const Case& k : cases) {
    TRecordingDrawTarget t;
    TIECanvas c(t);
    c.Pen().SetWidth(k.width);
    c.Ellipse(k.in);
    ASSERT_EQ(t.Ops.size(), 2u);
    const auto& arc = t.Ops[0].Path.Items[0];
    EXPECT_EQ(arc.X, k.x);
    EXPECT_EQ(arc.Y, k.y);
    EXPECT_EQ(arc.W, k.w);
    EXPECT_EQ(arc.H, k.h);
  }
}

// The second argument is the index of the last point, not a count: with 2, points 0 to 2 are used
// and (99, 99) is ignored. As the outline comes first, the fill is painted over its inner half.
TEST_F(IECanvasTest, PolygonOutlinesBeforeFillingOnTheAntiAliasedPath) {
  LoadGdiPlus();
  TRecordingDrawTarget t;
  TIECanvas c(t);
  c.Polygon({{0, 0}, {10, 0}, {5, 8}, {99, 99}}, 2);
  ASSERT_EQ(t.Ops.size(), 2u);
  EXPECT_EQ(t.Ops[0].Kind, TRecordingDrawTarget::okStroke);
  EXPECT_EQ(t.Ops[1].Kind, TRecordingDrawTarget::okFill);
  EXPECT_TRUE(t.Ops[1].Fill.EvenOdd);
  EXPECT_EQ(t.Ops[1].Path.Items.size(), 4u);  // three points and the close
}

TEST_F(IECanvasTest, ArcStartsAtTheEndRadialAndSweepsTheAngleBetween) {
  LoadGdiPlus();
  TRecordingDrawTarget t;
  TIECanvas c(t);
  // Box 0..20 with centre (10, 10): start point right, end point up.
  c.Arc(0, 0, 20, 20, 20, 10, 10, 0);
  // With y growing downwards, -90 degrees points up, at the end point (10, 0); sweeping 90 from
  // there reaches 0 degrees, the start point (20, 10). The box is 21 wide because both edge
  // columns count, unlike in Ellipse.
  ASSERT_EQ(t.Ops.size(), 1u);
  const auto& arc = t.Ops[0].Path.Items[0];
  EXPECT_NEAR(arc.Start, -90, 1e-9);
  EXPECT_NEAR(arc.Sweep, 90, 1e-9);  // clockwise from up back to the right: the quarter between
  EXPECT_EQ(arc.W, 21);
}

// Colour and width set on the target's pen before the canvas is made are picked up by the canvas
// pen. Setters write back the other way, with the width cut to a whole number (2.7 gives 2);
// transparency and join leave the class-library colour as it was.
TEST_F(IECanvasTest, PenAndBrushSettersMirrorTheClassLibraryObjects) {
  TRecordingDrawTarget t;
  t.Pen().Color = clBlue;
  t.Pen().Width = 3;
  TIECanvas c(t);
  EXPECT_EQ(c.Pen().Color(), clBlue);
  EXPECT_EQ(c.Pen().Width(), 3.0f);
  EXPECT_EQ(c.Pen().LineJoin(), 2);
  c.Pen().SetWidth(2.7f);
  EXPECT_EQ(t.Pen().Width, 2);
  c.Pen().SetTransparency(10);
  c.Pen().SetLineJoin(0);
  EXPECT_EQ(t.Pen().Color, clBlue);
  c.Brush().SetStyle(bsCross);
  EXPECT_EQ(t.Brush().Style, bsCross);
  EXPECT_EQ(c.Brush().BackTransparency(), 0);
}

// --- pixels through the Cairo target ---

struct Canvas24 {
  TBitmap bmp;
  // The background is painted through the bitmap's own canvas, so it does not depend on the
  // TIECanvas under test.
  explicit Canvas24(TColor fill, int w = 20, int h = 20) {
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(w, h);
    bmp.Canvas().Brush().Color = fill;
    bmp.Canvas().FillRect(Rect(0, 0, w, h));
  }
  // Red is the low byte of the result: clRed reads as 0x0000FF and clBlue as 0xFF0000.
  uint32_t At(int x, int y) { return ColorToRGB(bmp.PixelColor(x, y)); }
};

// Transparencies, widths and joins are held in their ranges on the way in,
// the class-library pen taking the held width.
TEST_F(IECanvasTest, PenAndBrushSettingsAreHeldInTheirRanges) {
  constexpr float inf = std::numeric_limits<float>::infinity(), maxWidth = TIEPen::kMaxWidth;
  // Transparency is held to 0..255 and the join to 0..3, so 4 passes unchanged as a transparency
  // but becomes 3 as a join.
  const struct {
    int32_t given, transparency, join;
  } ints[] = {{INT32_MIN, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {3, 3, 3}, {4, 4, 3}, {255, 255, 3}, {256, 255, 3},
              {INT32_MAX, 255, 3}};
  TRecordingDrawTarget t;
  TIECanvas c(t);
  for (const auto& i : ints) {
    SCOPED_TRACE(i.given);
    c.Pen().SetTransparency(i.given);
    c.Brush().SetTransparency(i.given);
    c.Pen().SetLineJoin(i.given);
    EXPECT_EQ(c.Pen().Transparency(), i.transparency);
    EXPECT_EQ(c.Brush().Transparency(), i.transparency);
    EXPECT_EQ(c.Pen().LineJoin(), i.join);
  }
  // NaN and negative widths become 0, and widths past the limit, infinity included, become
  // kMaxWidth. The plain column is the whole number the class-library pen gets.
  const struct {
    float given, width;
    int32_t plain;
  } widths[] = {{std::nanf(""), 0, 0}, {-inf, 0, 0}, {-1, 0, 0},  {2.7f, 2.7f, 2},
                {1e9f, maxWidth, 1000000}, {inf, maxWidth, 1000000}};
  for (const auto& w : widths) {
    SCOPED_TRACE(w.given);
    c.Pen().SetWidth(w.given);
    EXPECT_EQ(c.Pen().Width(), w.width);
    EXPECT_EQ(t.Pen().Width, w.plain);
  }
  // A NaN width reached the anti-aliased ellipse's integer arithmetic.
  LoadGdiPlus();
  TRecordingDrawTarget aaTarget;
  TIECanvas aa(aaTarget);
  aa.Pen().SetWidth(std::nanf(""));
  aa.Ellipse(TRect{10, 10, 10, 10});
  EXPECT_EQ(aaTarget.Ops.size(), 2u);
}

TEST_F(IECanvasTest, HalfTransparentFillBlendsOnlyOnTheAntiAliasedPath) {
  for (bool gdiPlus : {true, false}) {
    if (gdiPlus) LoadGdiPlus();
    Canvas24 c(clWhite);
    {
      TIECanvas ie(c.bmp.Canvas());
      ie.Brush().SetColor(clBlack);
      ie.Brush().SetTransparency(128);
      ie.FillRect(Rect(0, 0, 11, 11));
    }
    const uint32_t mid = c.At(5, 5);
    if (gdiPlus) {
      // Black at alpha 128 over white leaves 255 * 127 / 255 = 127; the tolerance allows for
      // rounding.
      EXPECT_NEAR(GetRValue(mid), 127, 2);
    } else {
      EXPECT_EQ(mid, 0u);
    }
    EXPECT_EQ(c.At(15, 15), 0xFFFFFFu);
    if (gdiPlus) UnloadGdiPlus();
  }
}

TEST_F(IECanvasTest, AntiAliasedHatchLeavesTheSpacesBetweenItsLines) {
  LoadGdiPlus();
  Canvas24 c(clWhite);
  {
    TIECanvas ie(c.bmp.Canvas(), false);
    ie.Pen().SetStyle(psClear);
    ie.Brush().SetColor(clBlack);
    ie.Brush().SetStyle(bsHorizontal);
    ie.FillRect(Rect(0, 0, 17, 17));
  }
  // Both samples are exact, so a hatch line has to fill its pixel row completely and leave the
  // next row free of any blend.
  EXPECT_EQ(c.At(3, 8), 0u);           // a hatch line
  EXPECT_EQ(c.At(3, 9), 0xFFFFFFu);    // between lines
}

TEST_F(IECanvasTest, PlainRectangleOutlinesTheOuterPixels) {
  Canvas24 c(clRed);
  {
    TIECanvas ie(c.bmp.Canvas());
    ie.Pen().SetColor(clBlack);
    ie.Brush().SetColor(clWhite);
    ie.Rectangle(2, 2, 8, 8);
  }
  // The right and bottom edges are exclusive: Rectangle(2, 2, 8, 8) outlines pixels 2 to 7, and
  // (8, 8) keeps the red background.
  EXPECT_EQ(c.At(2, 2), 0u);
  EXPECT_EQ(c.At(7, 7), 0u);
  EXPECT_EQ(c.At(4, 4), 0xFFFFFFu);
  EXPECT_EQ(c.At(8, 8), 0x0000FFu);
  EXPECT_EQ(c.At(1, 1), 0x0000FFu);
}

// Corners at the very ends of the integers: a plain rectangle over the
// whole range covers the bitmap (its size is worked out wide).
TEST_F(IECanvasTest, PlainRectangleOverTheWholeIntegerRange) {
  Canvas24 c(clRed);
  {
    TIECanvas ie(c.bmp.Canvas(), false, false);
    ie.Brush().SetColor(clWhite);
    ie.Pen().SetColor(clWhite);
    // The width here is INT_MAX - INT_MIN = 4294967295, which does not fit in 32 bits; the next
    // call gives the same corners backwards.
    ie.Rectangle(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    ie.Rectangle(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
  }
  EXPECT_EQ(c.At(4, 4), 0xFFFFFFu);
}

TEST_F(IECanvasTest, InvertingPenInvertsWhatLiesUnderTheLine) {
  Canvas24 c(RGB(10, 200, 30));
  {
    TIECanvas ie(c.bmp.Canvas());
    ie.Pen().SetMode(pmNot);
    ie.DrawLine(0, 5, 19, 5);
  }
  // Each channel becomes 255 minus itself: 10, 200, 30 turn into 245, 55, 225. Row 7 lies off the
  // line and keeps its colour.
  EXPECT_EQ(c.At(5, 5), uint32_t(RGB(245, 55, 225)));
  EXPECT_EQ(c.At(5, 7), uint32_t(RGB(10, 200, 30)));
}

TEST_F(IECanvasTest, ClippingAndRestoreBoundTheDrawing) {
  Canvas24 c(clWhite);
  TIECanvas ie(c.bmp.Canvas());
  ie.Pen().SetStyle(psClear);
  ie.Brush().SetColor(clBlack);
  // The clip has to be set between Save and Restore, since Restore is what lifts it. It ends
  // before column and row 5, and the fill at 10 to 20 shows that drawing outside it works again
  // afterwards.
  ie.Target().Save();
  ie.Target().Clip(Rect(0, 0, 5, 5));
  ie.FillRect(Rect(0, 0, 20, 20));
  ie.Target().Restore();
  EXPECT_EQ(c.At(4, 4), 0u);
  EXPECT_EQ(c.At(5, 5), 0xFFFFFFu);
  ie.FillRect(Rect(10, 10, 20, 20));
  EXPECT_EQ(c.At(15, 15), 0u);
}

TEST_F(IECanvasTest, PictureIsDrawnThroughItsTransform) {
  Canvas24 c(clWhite);
  TBitmap pic;
  pic.SetPixelFormat(pf24bit);
  pic.SetSize(2, 2);
  pic.Canvas().Brush().Color = clBlue;
  pic.Canvas().FillRect(Rect(0, 0, 2, 2));
  TIECanvas ie(c.bmp.Canvas());
  // The transform scales by 3 and moves by 4, so the 2 by 2 picture covers 4 up to, but not
  // including, 4 + 2 * 3 = 10.
  ie.Target().DrawPicture(pic, TDrawTransform{3, 0, 0, 3, 4, 4}, 255, false);
  EXPECT_EQ(c.At(4, 4), 0xFF0000u);
  EXPECT_EQ(c.At(9, 9), 0xFF0000u);
  EXPECT_EQ(c.At(10, 10), 0xFFFFFFu);
  EXPECT_EQ(c.At(3, 3), 0xFFFFFFu);
}

}  // namespace

namespace {

// Paths reaching hundreds of millions of pixels past the bitmap draw what
// the same paths reaching just past it draw (dash patterns in step: the
// starts lie a multiple of every pattern's length apart), and a dotted
// ellipse from the far left walks its dots only where it crosses the
// bitmap.
TEST(CairoDrawTarget, PathsReachingFarPastTheBitmap) {
  // Draws one scene whose left end lies at the given x and hands back the bitmap. The bitmap lives
  // on the heap, so it stays in place while the target drawing on its canvas is destroyed on
  // return.
  auto draw = [](int left, TDrawDash dash, bool ellipse) {
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetPixelFormat(pf24bit);
    bmp->SetSize(60, 50);
    TCairoDrawTarget t(bmp->Canvas());
    TDrawPath p;
    if (ellipse) {
      // The right tip sits at x = 60 whatever the left end is. Writing 60.0 makes the subtraction
      // floating-point, as 60 - INT32_MIN would overflow an int.
      p.Arc(left, 0, 60.0 - left, 49, 0, 360);
    } else {
      p.MoveTo(left, 10);
      p.LineTo(40, 10);
      p.LineTo(40, 45);
      TDrawPath box;
      box.MoveTo(left, 20);
      box.LineTo(30, 20);
      box.LineTo(30, 40);
      box.LineTo(left, 40);
      box.Close();
      t.FillPath(box, TFillStyle{TDrawColor{255, 0, 0, 255}});
    }
    TStrokeStyle s;
    s.Color = TDrawColor{0, 0, 255, 255};
    s.Dash = dash;
    s.CosmeticDash = true;
    t.StrokePath(p, s);
    return bmp;
  };
  // The far start is -576000072, still within int, and 8000000 whole steps of 72 from the near
  // one.
  const int near = -72, far = near - 72 * 8000000;
  for (const TDrawDash dash : {dsSolid, dsDot, dsDashDot}) {
    const auto a = draw(far, dash, false), b = draw(near, dash, false);
    // Counting inked pixels as well keeps two blank bitmaps from passing as equal.
    int differ = 0, inked = 0;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 60; ++x) {
        differ += a->PixelColor(x, y) != b->PixelColor(x, y);
        inked += a->PixelColor(x, y) != clBlack;
      }
    EXPECT_EQ(differ, 0) << int(dash);
    EXPECT_GT(inked, 100) << int(dash);
  }
  // The half width is about 1.07 billion pixels, so within 60 pixels of the tip the outline strays
  // less than 0.01 from its centre line at y = 24.5. All ink must therefore fall in row 24, and
  // the dots leave part of that row empty.
  const auto e = draw(INT32_MIN, dsDot, true);
  int row = 0, elsewhere = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) (y == 24 ? row : elsewhere) += e->PixelColor(x, y) != clBlack;
  EXPECT_GT(row, 15);
  EXPECT_EQ(elsewhere, 0);
}

}  // namespace
