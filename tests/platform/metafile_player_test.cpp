/*
 * Builds small EMF and WMF byte streams record by record, plays them onto bitmaps and checks
 * chosen pixels, areas and the reported outcome. Many tests select a red brush and no pen first,
 * so a red pixel proves a fill and a white one proves that nothing was painted there. The
 * table-driven tests vary a setup, a drawing or a damaged record and share the code that plays and
 * checks it; the damage tables finish with an ordinary rectangle, which must still draw. The
 * budget tests pass a TDrawBudget of their own and look at both the outcome and the canvas.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>

#include "platform/metafile_player.h"
#include "tests/metafile_builder.h"
#include "tests/platform/metafile_test_util.h"

namespace {

using namespace metafile_test;

// The white probes lie inside the bounding box but outside the shape where they can: the ellipse
// has centre (50, 50) and radius 30, so (23, 23), about 38 away, stays white while (50, 22), 28
// away, is red. The pie's rays point right and up from the centre. Counter-clockwise they enclose
// the upper right quarter; arc direction 2 is clockwise and gives the other three quarters.
TEST(MetafilePlayer, EmfShapesFillTheirArea) {
  const struct {
    const char* name;
    std::function<void(Emf&)> draw;
    std::vector<Probe> probes;
  } cases[] = {
      {"rectangle", [](Emf& e) { e.Rectangle(20, 20, 80, 80); }, {{50, 50, kRed}, {22, 22, kRed}, {10, 10, kWhite}, {90, 90, kWhite}}},
      {"ellipse", [](Emf& e) { e.Ellipse(20, 20, 80, 80); }, {{50, 50, kRed}, {23, 23, kWhite}, {10, 50, kWhite}, {50, 22, kRed}}},
      {"round rectangle", [](Emf& e) { e.Rec(44, {20, 20, 80, 80, 30, 30}); }, {{50, 50, kRed}, {50, 22, kRed}, {21, 21, kWhite}}},
      {"polygon", [](Emf& e) { e.Points(3, {20, 80, 80, 80, 50, 20}); }, {{50, 70, kRed}, {25, 25, kWhite}, {75, 25, kWhite}}},
      {"16-bit polygon", [](Emf& e) {
         Bytes t;
         // The four bounds are Rec's own values; the tail carries the count as 32 bits and then
         // each coordinate as 16 bits.
         metafile_builder::put32(t, 3);
         for (int v : {20, 80, 80, 80, 50, 20}) metafile_builder::put16(t, uint32_t(v));
         e.Rec(86, {0, 0, 0, 0}, t);
       }, {{50, 70, kRed}, {25, 25, kWhite}}},
      {"pie, counter-clockwise", [](Emf& e) { e.Rec(47, {20, 20, 80, 80, 80, 50, 50, 20}); }, {{60, 40, kRed}, {40, 40, kWhite}, {40, 60, kWhite}, {60, 60, kWhite}}},
      {"pie, clockwise", [](Emf& e) { e.Rec(57, {2}).Rec(47, {20, 20, 80, 80, 80, 50, 50, 20}); }, {{60, 40, kWhite}, {40, 40, kRed}, {40, 60, kRed}, {60, 60, kRed}}},
      {"chord", [](Emf& e) { e.Rec(46, {20, 20, 80, 80, 80, 50, 20, 50}); }, {{50, 30, kRed}, {50, 70, kWhite}}},
  };
  for (const auto& c : cases) {
    Emf e = RedNoPen();
    c.draw(e);
    ExpectProbes(*Play(e.Build()), c.probes, c.name);
  }
}

// Both squares run in the same direction, so the centre is enclosed twice. Mode 1 (alternate)
// counts two crossings and leaves a hole; mode 2 (winding) sums them to two, which is not zero,
// and fills it.
TEST(MetafilePlayer, PolyPolygonFillModes) {
  for (int mode : {1, 2}) {
    Emf e = RedNoPen();
    e.Rec(19, {mode});
    Bytes t;
    // Two polygons, eight points in total, then four points for each: the counts have to agree
    // with the points that follow.
    metafile_builder::put32(t, 2);
    metafile_builder::put32(t, 8);
    metafile_builder::put32(t, 4), metafile_builder::put32(t, 4);
    for (int v : {10, 10, 90, 10, 90, 90, 10, 90, 30, 30, 70, 30, 70, 70, 30, 70}) metafile_builder::put32(t, uint32_t(v));
    e.Rec(8, {0, 0, 0, 0}, t);
    auto b = Play(e.Build());
    EXPECT_EQ(At(*b, 20, 20), kRed);
    EXPECT_EQ(At(*b, 50, 50), mode == 2 ? kRed : kWhite) << mode;
  }
}

TEST(MetafilePlayer, PensDrawLinesCurvesAndArcs) {
  Emf e;
  // Stock object 5 is the null brush, so the rectangle further down shows its outline alone.
  e.Pen(1, 0, 3, kBlue).Select(1).Select(Emf::kStock | 5);
  e.Rec(27, {10, 10}).Rec(54, {90, 10});                                // line
  e.Points(4, {10, 30, 90, 30});                                        // polyline
  e.Points(2, {10, 90, 30, 60, 70, 60, 90, 90});                        // Bezier
  // The box (20, 40)-(80, 100) has its centre at (50, 70). Going counter-clockwise from the right
  // end to the left end passes over the top at y 40, which leaves the rows from 95 down empty.
  e.Rec(45, {20, 40, 80, 100, 80, 70, 20, 70});                          // upper half of an arc
  e.Rectangle(40, 45, 60, 55);                                          // outline only: null brush
  auto b = Play(e.Build());
  EXPECT_EQ(At(*b, 50, 10), kBlue);
  EXPECT_EQ(At(*b, 50, 30), kBlue);
  EXPECT_EQ(At(*b, 50, 20), kWhite);
  EXPECT_GT(Count(*b, Rect(45, 65, 55, 72), kBlue), 0);  // the curve's middle, near y 67
  EXPECT_GT(Count(*b, Rect(45, 38, 55, 43), kBlue), 0);  // the arc's top
  EXPECT_EQ(Count(*b, Rect(0, 95, 100, 100), kBlue), 0);  // no lower half
  EXPECT_EQ(At(*b, 40, 50), kBlue);
  EXPECT_EQ(At(*b, 50, 50), kWhite);
}

// Each setup changes only the mapping, and the same logical rectangle call follows. Anisotropic:
// 1000 units onto 100 pixels turn 200..600 into 20..60. Isotropic: the scales 0.1 and 0.2 are both
// brought to the smaller, so y ends at 60 and (40, 70) stays white. The quarter turn gives x' =
// 100 - y and y' = x, so (10, 20)-(40, 60) lands on x 40..80, y 10..40. The reset case would still
// cover (40, 40) if the scale of 3 survived.
TEST(MetafilePlayer, MappingModesWindowsViewportsAndWorldTransforms) {
  // Rec takes integers, so the matrix's floats are handed over as the 32-bit pattern that f32
  // returns.
  auto f = [](float v) { return int64_t(metafile_builder::f32(v)); };
  const struct {
    const char* name;
    std::function<void(Emf&)> setup;
    int l, t, r, b;  // logical rectangle
    std::vector<Probe> probes;
  } cases[] = {
      {"anisotropic", [](Emf& e) { e.Rec(17, {8}).Rec(9, {1000, 1000}).Rec(11, {100, 100}); }, 200, 200, 600, 600,
       {{40, 40, kRed}, {15, 15, kWhite}, {70, 70, kWhite}}},
      {"isotropic keeps the aspect", [](Emf& e) { e.Rec(17, {7}).Rec(9, {1000, 500}).Rec(11, {100, 100}); }, 200, 200, 600, 600,
       {{40, 40, kRed}, {40, 70, kWhite}, {70, 40, kWhite}}},
      {"window origin", [](Emf& e) { e.Rec(17, {8}).Rec(10, {100, 100}).Rec(9, {100, 100}).Rec(11, {100, 100}); }, 100, 100, 150, 150,
       {{20, 20, kRed}, {60, 60, kWhite}}},
      {"viewport origin", [](Emf& e) { e.Rec(12, {30, 30}); }, 0, 0, 20, 20, {{40, 40, kRed}, {20, 20, kWhite}}},
      {"tenths of a millimetre, y up", [](Emf& e) { e.Rec(17, {2}).Rec(12, {0, 100}); }, 20, 20, 60, 60,
       {{40, 70, kRed}, {40, 30, kWhite}}},
      {"world scale and offset", [f](Emf& e) { e.Rec(35, {f(2), 0, 0, f(2), f(10), f(10)}); }, 0, 0, 20, 20,
       {{30, 30, kRed}, {5, 5, kWhite}, {55, 55, kWhite}}},
      {"world turned a quarter", [f](Emf& e) { e.Rec(35, {0, f(1), f(-1), 0, f(100), 0}); }, 10, 20, 40, 60,
       {{60, 25, kRed}, {25, 60, kWhite}}},
      {"modify: left-multiplied scale", [f](Emf& e) {
         // Mode 2 applies the new matrix before the current one: 0..10 is doubled to 0..20 and
         // then moved to 10..30. In the other order the square would be 20..40, and (35, 35) would
         // be red instead of white.
         e.Rec(35, {f(1), 0, 0, f(1), f(10), f(10)}).Rec(36, {f(2), 0, 0, f(2), 0, 0, 2});
       }, 0, 0, 10, 10, {{25, 25, kRed}, {35, 35, kWhite}, {5, 5, kWhite}}},
      {"modify: reset", [f](Emf& e) { e.Rec(35, {f(3), 0, 0, f(3), 0, 0}).Rec(36, {0, 0, 0, 0, 0, 0, 1}); }, 0, 0, 20, 20,
       {{10, 10, kRed}, {40, 40, kWhite}}},
  };
  for (const auto& c : cases) {
    Emf e = RedNoPen();
    c.setup(e);
    e.Rectangle(c.l, c.t, c.r, c.b);
    ExpectProbes(*Play(e.Build()), c.probes, c.name);
  }
}

// The frame's 100 units become 200 pixels starting at x 100, so the 50-unit square covers (100,
// 0)-(200, 100). The probe at x 90 shows that nothing is painted left of the destination.
TEST(MetafilePlayer, FrameIsStretchedOntoTheDestination) {
  Emf e = RedNoPen();
  e.Rectangle(0, 0, 50, 50);
  auto b = Play(e.Build(), Rect(100, 0, 300, 200), 300, 200);
  EXPECT_EQ(At(*b, 150, 50), kRed);
  EXPECT_EQ(At(*b, 90, 50), kWhite);
  EXPECT_EQ(At(*b, 250, 150), kWhite);
}

TEST(MetafilePlayer, SavedStatesAndClipRectangles) {
  Emf e = RedNoPen();
  e.Brush(2, 0, kBlue);
  // The save comes before both the blue brush and the clip to x < 50, so a single restore has to
  // bring back the red brush and the full canvas. The rectangle in between reaches x 90 but is
  // blue only up to 50.
  e.Rec(33, {}).Select(2).Rec(30, {0, 0, 50, 100});
  e.Rectangle(10, 10, 90, 50);
  e.Rec(34, {-1});
  e.Rectangle(60, 60, 95, 95);
  e.Rec(34, {-5}).Rec(34, {7});  // nothing saved to go back to
  auto b = Play(e.Build());
  EXPECT_EQ(At(*b, 30, 30), kBlue);
  EXPECT_EQ(At(*b, 70, 30), kWhite);
  EXPECT_EQ(At(*b, 80, 80), kRed);

  // Clipping to a region's bounds, and back to none.
  Emf r = RedNoPen();
  Bytes rgn;
  // Region data: a 32-byte header (its size, type 1, one rectangle, 16 bytes of rectangles), the
  // bounds, then the rectangle. That makes 32 + 16 = 48 bytes, the size given to record 75.
  for (int v : {32, 1, 1, 16, 0, 0, 40, 40, 0, 0, 40, 40}) metafile_builder::put32(rgn, uint32_t(v));
  // Mode 5 replaces the clip. With a size of 0 and no region it removes the clip, so the second
  // rectangle reaches (90, 90).
  r.Rec(75, {48, 5}, rgn).Rectangle(0, 0, 100, 50).Rec(75, {0, 5}).Rectangle(0, 60, 100, 100);
  b = Play(r.Build());
  EXPECT_EQ(At(*b, 20, 20), kRed);
  EXPECT_EQ(At(*b, 60, 20), kWhite);
  EXPECT_EQ(At(*b, 90, 90), kRed);
}

TEST(MetafilePlayer, PathsFillStrokeAndClip) {
  // Only two lines are drawn; closing the figure (record 61) supplies the third side before record
  // 60 ends the path.
  auto triangle = [](Emf& e) { e.Rec(59, {}).Rec(27, {20, 20}).Rec(54, {80, 20}).Rec(54, {50, 80}).Rec(61, {}).Rec(60, {}); };
  Emf none = RedNoPen();
  triangle(none);
  EXPECT_EQ(At(*Play(none.Build()), 50, 40), kWhite);  // a path alone draws nothing

  Emf fill = RedNoPen();
  triangle(fill);
  fill.Rec(62, {0, 0, 0, 0});
  auto b = Play(fill.Build());
  EXPECT_EQ(At(*b, 50, 40), kRed);
  // At y 60 the triangle's left side has reached x 40, so this point is inside the bounding box
  // but outside the path.
  EXPECT_EQ(At(*b, 25, 60), kWhite);

  Emf stroke = RedNoPen();
  stroke.Pen(3, 0, 3, kBlue).Select(3);
  triangle(stroke);
  stroke.Rec(64, {0, 0, 0, 0});
  b = Play(stroke.Build());
  // The red brush is still selected, yet record 64 only strokes: the inside stays white and just
  // the edges take the pen's blue.
  EXPECT_EQ(At(*b, 50, 40), kWhite);
  EXPECT_EQ(At(*b, 50, 20), kBlue);

  Emf clip = RedNoPen();
  triangle(clip);
  // Mode 5 makes the path the clip, so a rectangle over the whole canvas comes out as the
  // triangle.
  clip.Rec(67, {5}).Rectangle(0, 0, 100, 100);
  b = Play(clip.Build());
  EXPECT_EQ(At(*b, 50, 50), kRed);
  EXPECT_EQ(At(*b, 10, 10), kWhite);
  EXPECT_EQ(At(*b, 90, 90), kWhite);
}

TEST(MetafilePlayer, HatchesAndStockObjects) {
  for (bool opaque : {false, true}) {
    Emf e;
    e.Brush(1, 2, kBlue, 4).Select(1).Select(Emf::kStock | 8).Rec(25, {kGreen}).Rec(18, {opaque ? 2 : 1});
    e.Rectangle(10, 10, 90, 90);
    auto b = Play(e.Build());
    const TRect in = Rect(20, 20, 80, 80);
    EXPECT_GT(Count(*b, in, kBlue), 0);
    EXPECT_EQ(Count(*b, in, kGreen) > 0, opaque);
    // The two counts add up to all 3600 pixels of the area, so no blended or third colour may
    // appear between hatch lines and background.
    EXPECT_EQ(Count(*b, in, kBlue) + Count(*b, in, opaque ? kGreen : kWhite), 60 * 60);
  }
  // Stock objects are picked by number with the kStock bit: 5 the null brush, 4 the black brush, 7
  // the black pen, 0 the white brush. The first rectangle has neither brush nor pen and must leave
  // no mark.
  Emf s = RedNoPen();
  s.Select(Emf::kStock | 5).Rectangle(10, 10, 40, 40).Select(Emf::kStock | 4).Rectangle(50, 50, 90, 90);
  s.Select(Emf::kStock | 7).Select(Emf::kStock | 0).Rectangle(10, 60, 40, 90);
  auto b = Play(s.Build());
  EXPECT_EQ(At(*b, 25, 25), kWhite);
  EXPECT_EQ(At(*b, 70, 70), kBlack);
  EXPECT_EQ(At(*b, 10, 75), kBlack);
  EXPECT_EQ(At(*b, 25, 75), kWhite);
}

TEST(MetafilePlayer, TextIsPlacedByItsAlignment) {
  // The default rectangle (0, 0, -1, -1) is empty and the default options are 0, so only the cases
  // that pass their own rectangle fill or clip with one.
  auto text = [](int align, int x, int y, bool opaque = false, uint32_t options = 0,
                 std::initializer_list<int> rect = {0, 0, -1, -1}) {
    Emf e;
    e.Font(1, -20).Select(1).Rec(24, {kRed}).Rec(25, {kGreen}).Rec(18, {opaque ? 2 : 1}).Rec(22, {align});
    e.TextW(x, y, u"HHH", options, rect);
    return Play(e.Build());
  };
  auto left = text(0, 10, 10);
  EXPECT_GT(Count(*left, Rect(10, 10, 70, 40), kRed), 20);
  // No red may fall above the reference point, left of it (one pixel of slack), or below row 40.
  EXPECT_EQ(Count(*left, Rect(0, 0, 100, 10), kRed) + Count(*left, Rect(0, 40, 100, 100), kRed) +
                Count(*left, Rect(0, 0, 9, 100), kRed),
            0);
  auto right = text(2, 90, 50);
  EXPECT_GT(Count(*right, Rect(30, 50, 90, 80), kRed), 20);
  EXPECT_EQ(Count(*right, Rect(91, 0, 100, 100), kRed), 0);
  auto centre = text(6, 50, 50);
  // Alignment 6 centres the text on x 50, so both halves must hold ink; text starting or ending at
  // 50 would leave one of them empty.
  EXPECT_GT(Count(*centre, Rect(20, 50, 50, 80), kRed), 10);
  EXPECT_GT(Count(*centre, Rect(50, 50, 80, 80), kRed), 10);
  auto baseline = text(24, 10, 60);
  EXPECT_GT(Count(*baseline, Rect(10, 40, 70, 60), kRed), 20);
  // A capital H has no part below the baseline, so with the baseline at 60 the rows from 62 on
  // must be free of ink.
  EXPECT_EQ(Count(*baseline, Rect(0, 62, 100, 100), kRed), 0);
  auto bottom = text(8, 10, 60);
  EXPECT_EQ(Count(*bottom, Rect(0, 61, 100, 100), kRed), 0);

  // Background mode 2 paints the character cells green behind the letters, without any rectangle.
  EXPECT_GT(Count(*text(0, 10, 10, true), Rect(10, 10, 70, 40), kGreen), 20);
  // An opaque rectangle fills with the background colour; a clipped one cuts the text.
  auto boxed = text(0, 10, 10, false, 2, {5, 5, 95, 50});
  // The background mode is transparent here, so the green at (90, 45), well away from the letters,
  // can only come from option 2 filling the rectangle.
  EXPECT_EQ(At(*boxed, 90, 45), kGreen);
  auto clipped = text(0, 10, 10, false, 4, {0, 0, 25, 100});
  EXPECT_GT(Count(*clipped, Rect(10, 10, 25, 40), kRed), 0);
  EXPECT_EQ(Count(*clipped, Rect(26, 0, 100, 100), kRed), 0);
}

TEST(MetafilePlayer, DibsAreStretchedTheRightWayUp) {
  // Each source pixel becomes a 20 x 20 cell, and the probes sit at the cells' centres. The same
  // picture is stored bottom-up and top-down, and both must come out with red at the upper left.
  const std::vector<uint32_t> px = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};  // 0xRRGGBB, top row first
  for (bool topDown : {false, true}) {
    Emf e;
    e.StretchDib(20, 20, 40, 40, metafile_builder::Dib24(2, 2, px, topDown), 2, 2);
    auto b = Play(e.Build());
    EXPECT_EQ(At(*b, 30, 30), kRed) << topDown;
    EXPECT_EQ(At(*b, 50, 30), kGreen) << topDown;
    EXPECT_EQ(At(*b, 30, 50), kBlue) << topDown;
    EXPECT_EQ(At(*b, 50, 50), kWhite) << topDown;
    EXPECT_EQ(At(*b, 10, 10), kWhite) << topDown;
  }
  // A blit without a bitmap paints with the brush.
  Emf p = RedNoPen();
  Bytes t;
  for (int v : {0, 0, 0, 0, 10, 10, 30, 30, 0xF00021, 0, 0}) metafile_builder::put32(t, uint32_t(v));
  // The zeroed rest stands for the source transform (24 bytes), the background colour (4) and the
  // usage, offsets and sizes of the bitmap (20). Sizes of zero mean that there is no source, so
  // 0xF00021, the pattern copy, paints with the selected brush.
  t.resize(t.size() + 24 + 4 + 20, 0);
  p.Rec(76, {}, t);
  EXPECT_EQ(At(*Play(p.Build()), 25, 25), kRed);
}

// Damaged records end their own drawing and nothing else.
TEST(MetafilePlayer, DamagedEmfRecordsAreSkipped) {
  auto f = [](float v) { return int64_t(metafile_builder::f32(v)); };
  // Every case is played between selecting the red brush and drawing a plain rectangle at (40,
  // 40)-(60, 60). The damage must therefore neither end the walk nor leave behind a mapping, clip
  // or selection that moves or recolours that rectangle. Cases that change the mapping on purpose
  // set it back themselves.
  const struct {
    const char* name;
    std::function<void(Emf&)> damage;
  } cases[] = {
      {"unknown record", [](Emf& e) { e.Rec(999, {1, 2, 3, 4, 5}); }},
      {"count past the record", [](Emf& e) {
         Bytes t;
         // The count claims 1000 points where only three follow, so reading by the count alone
         // would run past the record.
         metafile_builder::put32(t, 1000);
         for (int v : {0, 0, 100, 0, 100, 100}) metafile_builder::put32(t, uint32_t(v));
         e.Rec(3, {0, 0, 0, 0}, t);
       }},
      {"poly-polygon counts that disagree", [](Emf& e) { e.Rec(8, {0, 0, 0, 0, 2, 3, 3, 1, 0, 0, 100, 0, 100, 100, 0, 100}); }},
      {"coordinates past 32 bits", [f](Emf& e) {
         // 100 units times 1e9 is 1e11, far beyond a 32-bit coordinate. The reset (mode 1) after
         // it keeps the scale from reaching the final rectangle.
         e.Rec(35, {f(1e9f), 0, 0, f(1e9f), 0, 0}).Rectangle(0, 0, 100, 100).Rec(36, {0, 0, 0, 0, 0, 0, 1});
       }},
      {"world transform of infinities", [](Emf& e) { e.Rec(35, {0x7F800000, 0, 0, 0x7F800000, 0, 0}); }},
      {"zero window extent", [](Emf& e) { e.Rec(17, {8}).Rec(9, {0, 0}).Rectangle(0, 0, 100, 100).Rec(17, {1}); }},
      {"scale by zero", [](Emf& e) { e.Rec(32, {1, 0, 1, 0}); }},
      {"objects outside the table", [](Emf& e) { e.Brush(0, 0, kBlue).Brush(16, 0, kBlue).Brush(-1, 0, kBlue).Select(16).Select(9999).Rec(40, {70000}); }},
      {"string past the record", [](Emf& e) {
         // These offsets count from the end of the 8-byte record header. The record is 68 + 8 = 76
         // bytes long, so 50 characters at offset 200 lie wholly outside it.
         Bytes t(68, 0);
         t[36] = 50;   // characters
         t[40] = 200;  // offset
         e.Rec(84, {}, t);
       }},
      {"bitmap past the record", [](Emf& e) {
         Bytes t;
         // Eighteen values and the 8-byte header make 80 bytes, so the bitmap header said to be at
         // offset 80 and the pixels at 120 both start at or after the record's end.
         for (int v : {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 120, 4000, 0, 0xCC0020, 50, 50}) metafile_builder::put32(t, uint32_t(v));
         e.Rec(81, {}, t);
       }},
      {"bitmap claiming a huge size", [](Emf& e) {
         Bytes dib = metafile_builder::Dib24(2, 2, {1, 2, 3, 4});
         // Little-endian bytes 4 to 7 of the bitmap header are its width, here 0x7FFFFFFF. Working
         // out the bytes of a row in 32 bits would overflow.
         dib[4] = 0xFF, dib[5] = 0xFF, dib[6] = 0xFF, dib[7] = 0x7F;
         e.StretchDib(0, 0, 100, 100, dib, 2, 2);
       }},
      {"font record cut short", [](Emf& e) { e.Rec(82, {1, -20}).Select(1).TextW(0, 80, u"x"); }},
      {"deep saves and restores", [](Emf& e) {
         // A long run of saves and then a restore by a positive number; whichever state this
         // leaves, the final rectangle must still come out red.
         for (int i = 0; i < 5000; ++i) e.Rec(33, {});
         e.Rec(34, {1});
       }},
      {"angle arc of a huge sweep", [f](Emf& e) { e.Rec(41, {50, 50, 20, f(0), f(1e30f)}); }},
  };
  for (const auto& c : cases) {
    Emf e = RedNoPen();
    c.damage(e);
    e.Rectangle(40, 40, 60, 60);
    auto b = Play(e.Build());
    EXPECT_EQ(At(*b, 50, 50), kRed) << c.name;
    // The corner shows that the damaged record painted nothing of its own, since several of the
    // cases describe shapes that would cover it.
    EXPECT_EQ(At(*b, 5, 5), kWhite) << c.name;
  }
}

TEST(MetafilePlayer, WalkEndsAtARecordThatCannotBeWalked) {
  // Sizes 4 and 7 are smaller than the 8 bytes of type and size that start a record, and 10000
  // runs past the data. With none of them can the start of a next record be found.
  for (uint32_t size : {4u, 7u, 10000u}) {
    Emf e = RedNoPen();
    e.Rectangle(10, 10, 30, 30);
    Bytes tail;
    metafile_builder::put32(tail, 43);
    // The bytes after this describe an otherwise sound rectangle (50, 50)-(90, 90). Its white
    // centre at (70, 70) proves that the record was not drawn before its size was checked.
    metafile_builder::put32(tail, size);
    for (int v : {50, 50, 90, 90}) metafile_builder::put32(tail, uint32_t(v));
    e.Raw(tail);
    Bytes data = e.Build();
    // The end record takes up the last 20 bytes, so removing it leaves the bad record as the final
    // thing in the file.
    data.erase(data.end() - 20, data.end());  // no end record
    auto b = Play(data);
    EXPECT_EQ(At(*b, 20, 20), kRed) << size;
    EXPECT_EQ(At(*b, 70, 70), kWhite) << size;
  }
}

// Every cut and a few thousand altered bytes of metafiles that use every
// record kind: the player must neither crash nor read outside the bytes.
TEST(MetafilePlayer, CutAndAlteredMetafilesNeverFail) {
  // Sets up as much state as it can (objects, mapping, a save, a path, text, a bitmap), so that
  // altered bytes reach many kinds of record.
  Emf e = RedNoPen();
  e.Pen(2, 1, 2, kBlue).Select(2).Font(3, -12).Select(3);
  e.Rec(17, {8}).Rec(9, {200, 200}).Rec(11, {100, 100}).Rec(33, {});
  e.Rectangle(0, 0, 50, 50).Ellipse(10, 10, 90, 90).Rec(47, {0, 0, 90, 90, 1, 2, 3, 4}).Points(2, {0, 0, 5, 5, 9, 9, 20, 20});
  e.Rec(59, {}).Points(3, {0, 0, 100, 0, 50, 50}).Rec(60, {}).Rec(63, {0, 0, 0, 0});
  e.TextW(10, 10, u"ab").StretchDib(0, 0, 30, 30, metafile_builder::Dib24(2, 2, {1, 2, 3, 4}), 2, 2);
  e.Rec(34, {-1});
  Wmf w;
  w.Pen(0, 3, kBlue).Brush(0, kRed).Select(0).Select(1).Rectangle(0, 0, 50, 50).Ellipse(10, 10, 90, 90);
  w.Polygon({0, 0, 50, 0, 25, 25}).Rec(0x0521, {2, 0x6261, 10, 10});
  w.Rec(0x0B41, {0x20, 0xCC, 2, 2, 0, 0, 40, 40, 0, 0}, metafile_builder::Dib24(2, 2, {1, 2, 3, 4}));
  // The fixed seed makes the same bytes change on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const Bytes& good : {e.Build(), w.Build()}) {
    // The lengths go up in steps of three bytes. There is nothing to expect here: the test passes
    // when each play returns.
    for (size_t n = 0; n < good.size(); n += 3) Play(Bytes(good.begin(), good.begin() + long(n)));
    for (int k = 0; k < 500; ++k) {
      Bytes bad = good;
      // Three random positions for each copy. The same position may come up twice, and a byte may
      // be given the value it already had.
      for (int m = 0; m < 3; ++m) bad[rng() % bad.size()] = uint8_t(rng());
      Play(bad);
    }
  }
}

// Each case brings a logical rectangle to known pixels. With 1000 units across the destination,
// 200..400 becomes 20..40. With the window at origin 500 and extent 1000, 500..1000 becomes 0..50.
// Isotropic with extents 200 and 100 uses the smaller scale 0.5 both ways, so the square ends at
// 50 and (25, 60) stays white.
TEST(MetafilePlayer, WmfMapsItsWindowOntoTheDestination) {
  const struct {
    const char* name;
    Wmf w;
    std::function<void(Wmf&)> setup;
    int l, t, r, b;
    std::vector<Probe> probes;
  } cases[] = {
      {"placeable, pixels", Wmf(), [](Wmf&) {}, 20, 20, 80, 80, {{50, 50, kRed}, {10, 10, kWhite}, {90, 90, kWhite}}},
      {"placeable, 960 units an inch", Wmf(true, 1000, 1000, 960), [](Wmf&) {}, 200, 200, 400, 400,
       {{30, 30, kRed}, {50, 50, kWhite}}},
      {"window records", Wmf(), [](Wmf& w) { w.WindowOrg(500, 500).WindowExt(1000, 1000); }, 500, 500, 1000, 1000,
       {{25, 25, kRed}, {60, 60, kWhite}}},
      {"no placeable header", Wmf(false), [](Wmf& w) { w.WindowExt(200, 200); }, 0, 0, 100, 100,
       {{25, 25, kRed}, {60, 60, kWhite}}},
      {"isotropic", Wmf(), [](Wmf& w) { w.Rec(0x0103, {7}).WindowExt(200, 100); }, 0, 0, 100, 100,
       {{25, 25, kRed}, {25, 60, kWhite}, {60, 25, kWhite}}},
  };
  // Taken by value because the loop adds records to the case's builder, and the table is const.
  for (auto c : cases) {
    // WMF objects are numbered in the order they are made: the brush takes slot 0 and the null pen
    // (style 5) slot 1.
    c.w.Brush(0, kRed).Select(0).Rec(0x012D, {0}).Pen(5, 0, 0).Select(1);
    c.setup(c.w);
    c.w.Rectangle(c.l, c.t, c.r, c.b);
    ExpectProbes(*Play(c.w.Build()), c.probes, c.name);
  }
}

// One record of many kinds, each in its own part of the canvas so that one probe can tell whether
// it drew. WMF records store their parameters last to first: a rectangle is bottom, right, top,
// left, and a point is y before x.
TEST(MetafilePlayer, WmfRecordKinds) {
  Wmf w;
  w.Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1);
  // Blue takes slot 2 while red still holds slot 1. The delete then frees 1, the lowest empty
  // slot, and that is where green goes. The selects below depend on this numbering.
  w.Brush(0, kBlue).Delete(1).Brush(0, kGreen);  // the green brush takes the freed slot 1
  w.Select(1).Ellipse(0, 0, 20, 20);
  w.Select(2).Polygon({30, 0, 50, 0, 40, 20});
  w.Rec(0x0538, {2, 4, 4, 60, 0, 100, 0, 100, 40, 60, 40, 70, 10, 90, 10, 90, 30, 70, 30});  // poly-polygon, alternate
  w.Rec(0x061C, {10, 10, 50, 20, 30, 0});                                                  // round rectangle
  // Read backwards: box (40, 30)-(60, 50), first ray towards (60, 40), second towards (40, 20).
  // Counter-clockwise from the right past the top, the pie holds (52, 35) and leaves out (50, 47).
  w.Rec(0x081A, {20, 40, 40, 60, 50, 60, 30, 40});                                         // pie
  w.Rec(0x041F, {0xFF, 0, 95, 95});                                                        // pixel
  // The first two words are the low and high halves of 0x00CC0020, the plain source copy. Then
  // come source height and width, source y and x, destination height and width, and destination y
  // and x.
  w.Rec(0x0B41, {0x20, 0xCC, 2, 2, 0, 0, 20, 20, 60, 60},
        metafile_builder::Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));        // stretched DIB
  w.Pen(0, 1, kBlack).Select(3).Rec(0x0214, {90, 0}).Rec(0x0213, {90, 100});               // line at y 90
  // Three characters, packed two to a word, so the odd last one takes up a whole word before y and
  // x.
  w.Rec(0x0209, {0xFF, 0}).Rec(0x0102, {1}).Rec(0x0521, {3, 0x4848, 0x48, 0x40, 0});       // text at (0, 64)
  auto b = Play(w.Build());
  EXPECT_EQ(At(*b, 10, 10), kGreen);
  EXPECT_EQ(At(*b, 40, 5), kBlue);
  EXPECT_EQ(At(*b, 65, 5), kBlue);
  EXPECT_EQ(At(*b, 80, 20), kWhite);  // the hole
  EXPECT_EQ(At(*b, 10, 40), kBlue);  // round rectangle
  EXPECT_EQ(At(*b, 52, 35), kBlue);  // pie
  EXPECT_EQ(At(*b, 50, 47), kWhite);
  EXPECT_EQ(At(*b, 95, 95), kRed);
  EXPECT_EQ(At(*b, 65, 65), kRed);
  EXPECT_EQ(At(*b, 75, 75), kWhite);
  EXPECT_EQ(At(*b, 50, 90), kBlack);
  EXPECT_GT(Count(*b, Rect(0, 64, 40, 90), kRed), 10);
}

TEST(MetafilePlayer, DamagedWmfRecordsAreSkipped) {
  const struct {
    const char* name;
    std::function<void(Wmf&)> damage;
  } cases[] = {
      {"unknown record", [](Wmf& w) { w.Rec(0x0999, {1, 2, 3}); }},
      {"count past the record", [](Wmf& w) { w.Rec(0x0324, {500, 0, 0, 100, 0}); }},
      {"poly-polygon counts past the record", [](Wmf& w) { w.Rec(0x0538, {3000, 1, 1}); }},
      {"short records", [](Wmf& w) { w.Rec(0x041B, {10}).Rec(0x02FB, {-20}).Select(7).Rec(0x0521, {100, 0x4141}); }},
      {"object outside the table", [](Wmf& w) { w.Select(500).Delete(500); }},
      {"full table", [](Wmf& w) { for (int i = 0; i < 20; ++i) w.Brush(0, kBlue); }},
      {"scaling by zero", [](Wmf& w) { w.Rec(0x0410, {0, 1, 0, 1}); }},
      {"bitmap past the record", [](Wmf& w) { w.Rec(0x0F43, {0x20, 0xCC, 0, 2, 2, 0, 0, 20, 20, 0, 0, 40, 0, 0, 0, 50, 0, 50, 0}); }},
  };
  for (const auto& c : cases) {
    // The null pen is slot 0 and the red brush slot 1 before any damage is done, and both must
    // outlast it.
    Wmf w;
    w.Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1);
    c.damage(w);
    // Selecting slot 1 again undoes whatever the damage selected. It also shows that twenty
    // brushes made into a full table did not overwrite the red one.
    w.Select(1).Rectangle(40, 40, 60, 60);
    auto b = Play(w.Build());
    EXPECT_EQ(At(*b, 50, 50), kRed) << c.name;
    EXPECT_EQ(At(*b, 5, 5), kWhite) << c.name;
  }
  // A record smaller than its own header or longer than the file ends the walk.
  for (uint32_t words : {0u, 2u, 5000u}) {
    Wmf w;
    w.Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1).Rectangle(10, 10, 30, 30);
    Bytes tail;
    metafile_builder::put32(tail, words);
    metafile_builder::put16(tail, 0x041B);
    // Bottom, right, top, left of a rectangle around (70, 70), which must stay white because its
    // record is not to be played.
    for (int v : {90, 90, 50, 50}) metafile_builder::put16(tail, uint32_t(v));
    w.Raw(tail);
    auto b = Play(w.Build());
    EXPECT_EQ(At(*b, 20, 20), kRed) << words;
    EXPECT_EQ(At(*b, 70, 70), kWhite) << words;
  }
}

TEST(MetafilePicture, HeaderSizesAndLoading) {
  TMetafileHeader h;
  EXPECT_TRUE(ReadMetafileHeader(Wmf(true, 2000, 1000, 1440).Build(), h));
  EXPECT_FALSE(h.Enhanced);
  // Sizes are pixels at 96 to the inch: 2000 / 1440 * 96 = 133.3 gives 133, and 1000 / 1440 * 96 =
  // 66.7 gives 67, so they are rounded, not cut off.
  EXPECT_EQ(h.Width, 133);
  EXPECT_EQ(h.Height, 67);
  Wmf plain(false);
  // Without a placeable header the window extent serves as the size, and a negative extent counts
  // by its absolute value.
  plain.WindowExt(-300, 200);
  EXPECT_TRUE(ReadMetafileHeader(plain.Build(), h));
  EXPECT_EQ(h.Width, 300);
  EXPECT_EQ(h.Height, 200);
  // A frame of 254 by 127 reads as one inch by half an inch, so the builder's unit acts as a tenth
  // of a millimetre. The width of 38 expected further down agrees with a frame 100 wide: 100 / 254
  // * 96 = 37.8.
  EXPECT_TRUE(ReadMetafileHeader(Emf(254, 127).Build(), h));
  EXPECT_TRUE(h.Enhanced);
  EXPECT_EQ(h.Width, 96);
  EXPECT_EQ(h.Height, 48);
  EXPECT_TRUE(ReadMetafileHeader(Wmf(true, 100, 100, 0).Build(), h));  // no unit: no size
  EXPECT_EQ(h.Width, 0);
  // No bytes at all, a few bytes, a hundred zeros, and the first six bytes of a placeable header:
  // each must be turned down without a read past its end.
  for (const Bytes& bad : {Bytes{}, Bytes{1, 0, 0, 0}, Bytes(100, 0), Bytes{0xD7, 0xCD, 0xC6, 0x9A, 0, 0}})
    EXPECT_FALSE(ReadMetafileHeader(bad, h));

  TMetafile m;
  TMemoryStream good;
  Bytes emf = RedNoPen().Rectangle(0, 0, 100, 100).Build();
  good.Write(emf.data(), int64_t(emf.size()));
  // Writing leaves the position at the end, so the stream is wound back for the load to find the
  // bytes.
  good.SetPosition(0);
  m.LoadFromStream(good);
  EXPECT_TRUE(m.Enhanced());
  EXPECT_EQ(m.Width(), 38);
  TMemoryStream junk;
  junk.Write("junk", 4);
  junk.SetPosition(0);
  // A failed load throws and must leave the picture already held as it was, which the unchanged
  // width confirms.
  EXPECT_THROW(m.LoadFromStream(junk), EInvalidGraphic);
  EXPECT_EQ(m.Width(), 38);  // kept

  TBitmap bmp;
  bmp.SetSize(20, 20);
  bmp.Canvas().Brush().Color = clWhite;
  bmp.Canvas().FillRect(Rect(0, 0, 20, 20));
  // The pen colour and clip are set before the picture is drawn, to be compared afterwards:
  // playing selects objects and clips of its own, and none of that may stay on the caller's
  // canvas.
  bmp.Canvas().Pen().Color = clLime;
  bmp.Canvas().SetClipRect(Rect(0, 0, 10, 20));
  bmp.Canvas().StretchDraw(Rect(0, 0, 20, 20), m);
  EXPECT_EQ(ColorToRGB(bmp.PixelColor(5, 5)), kRed);
  EXPECT_EQ(ColorToRGB(bmp.PixelColor(15, 5)), kWhite);  // the canvas's clip is kept
  EXPECT_EQ(bmp.Canvas().Pen().Color, clLime);          // and its pen
  EXPECT_EQ(bmp.Canvas().ClipRect(), Rect(0, 0, 10, 20));

  TMemoryStream out;
  m.SaveToStream(out);
  EXPECT_EQ(out.Size(), int64_t(emf.size()));
  TMetafile copy;
  copy.Assign(&m);
  EXPECT_EQ(copy.Width(), 38);
  // The assigned copy must hold the very bytes that were loaded, not a re-encoded form.
  EXPECT_TRUE(std::equal(copy.Data().begin(), copy.Data().end(), emf.begin(), emf.end()));
}

}  // namespace

namespace {

// The bitmap is not painted white first: callers of this helper look only at the outcome and its
// reason, not at pixels.
TMetafilePlayResult PlayResult(const Bytes& data, TDrawBudget* budget = nullptr) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(100, 100);
  return PlayMetafile(bmp.Canvas(), data, Rect(0, 0, 100, 100), budget);
}

}  // namespace

// A file cut anywhere ends before its end record: told as cut short, never
// as a whole drawing.
TEST(MetafilePlayer, EveryCutIsToldAsCutShort) {
  Emf e = RedNoPen();
  e.Rectangle(10, 10, 30, 30).Points(3, {0, 0, 50, 0, 25, 25}).TextW(10, 10, u"ab");
  Wmf w;
  w.Brush(0, kRed).Select(0).Rectangle(10, 10, 30, 30).Polygon({0, 0, 50, 0, 25, 25});
  for (const Bytes& whole : {e.Build(), w.Build()}) {
    EXPECT_TRUE(PlayResult(whole).Ok());
    // Unlike the altered-bytes test, this goes through each length from 0 to one byte short of the
    // whole, so even an end record lacking only its last byte has to count as cut.
    for (size_t n = 0; n < whole.size(); ++n) {
      const TMetafilePlayResult r = PlayResult(Bytes(whole.begin(), whole.begin() + long(n)));
      EXPECT_EQ(r.Outcome, TMetafilePlayResult::CutShort) << "cut at " << n << " of " << whole.size();
      EXPECT_FALSE(r.Reason.empty());
    }
  }
}

TEST(MetafilePlayer, EmptyFrameIsToldWithItsReason) {
  Bytes data = RedNoPen().Rectangle(0, 0, 10, 10).Build();
  // In an EMF header bytes 8 to 23 are the bounds and 24 to 39 the frame. Offsets 16 and 20 get
  // 0xFE followed by three 0xFF, which is -2 in little-endian; the other bytes become 0. EMF
  // bounds include their last pixel, so -2 is needed here: -1 would mean a width of 0, and -2
  // makes it negative.
  for (size_t at = 8; at < 40; ++at) data[at] = at == 16 || at == 20 ? 0xFE : at > 16 && at < 24 ? 0xFF : 0;
  // Frame 0, bounds (0, 0)-(-2, -2): nothing to map.
  const TMetafilePlayResult r = PlayResult(data);
  EXPECT_EQ(r.Outcome, TMetafilePlayResult::NoFrame);
  EXPECT_NE(r.Reason.find("frame"), std::string::npos);
}

// The budget stops the drawing at the record that passes it, whichever part
// of it is spent, and draws nothing more.
TEST(MetafilePlayer, DrawingStopsWhereItsBudgetIsSpent) {
  // The budget's three numbers are pixels, points and glyphs, and each case makes a different one
  // run out on its second record. Two full rectangles are 20000 pixels against 15000, two polygons
  // 8 points against 6, two strings 6 glyphs against 4. The last case spends 10000 of 20000 pixels
  // and must pass.
  const struct {
    const char* name;
    Bytes data;
    TDrawBudget budget;
    const char* part;
  } cases[] = {
      {"pixels", RedNoPen().Rectangle(0, 0, 100, 100).Rectangle(0, 0, 100, 100).Build(), {15000, 1000, 1000}, "pixels"},
      {"points", RedNoPen().Points(3, {0, 0, 50, 0, 50, 50, 0, 50}).Points(3, {0, 0, 1, 1, 2, 2, 3, 3}).Build(),
       {1 << 30, 6, 1000}, "points"},
      {"glyphs", Emf().Font(1, -12).Select(1).TextW(0, 0, u"abc").TextW(0, 50, u"abc").Build(), {1 << 30, 1000, 4},
       "glyphs"},
      {"within", RedNoPen().Rectangle(0, 0, 100, 100).Build(), {20000, 100, 0}, nullptr},
  };
  // A copy, because playing spends the budget it is given and the table is const.
  for (auto c : cases) {
    const TMetafilePlayResult r = PlayResult(c.data, &c.budget);
    if (!c.part) {
      EXPECT_TRUE(r.Ok()) << c.name << ": " << r.Reason;
      continue;
    }
    EXPECT_EQ(r.Outcome, TMetafilePlayResult::OverBudget) << c.name;
    EXPECT_NE(r.Reason.find(std::string("work budget of ")), std::string::npos) << r.Reason;
    EXPECT_NE(r.Reason.find(c.part), std::string::npos) << r.Reason;
  }
  // A drawing that passes its budget is refused whole: not even what comes
  // before the spending record is drawn, and the budget is left spent.
  Wmf w(true, 100, 100);
  w.Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1).Rectangle(0, 0, 50, 100).Brush(0, kBlue).Select(2).Rectangle(50, 0, 100, 100);
  TDrawBudget budget(10000, 1000, 1000);
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(100, 100);
  bmp->Canvas().Brush().Color = clWhite;
  bmp->Canvas().FillRect(Rect(0, 0, 100, 100));
  EXPECT_EQ(PlayMetafile(bmp->Canvas(), w.Build(), Rect(0, 0, 100, 100), &budget).Outcome, TMetafilePlayResult::OverBudget);
  EXPECT_EQ(At(*bmp, 25, 50), kWhite);
  EXPECT_EQ(At(*bmp, 75, 50), kWhite);
  EXPECT_TRUE(budget.Exceeded());
}

// A rectangle's outline costs its length, not another fill: full
// rectangles with the default pen are refused only past the budget's
// number of canvases (64; their edges add a few hundredths). The budget's
// floor for small pictures is left out.
TEST(MetafilePlayer, OutlinesCostTheirLength) {
  TDrawBudget::TLimits limits = TDrawBudget::MetafileLimits();
  limits.MinCoverPixels = 0;
  for (const int fills : {32, 60, 66}) {
    TDrawBudget budget(limits, 1000, 1000);
    TBitmap bmp;
    bmp.SetPixelFormat(pf32bit);
    bmp.SetSize(1000, 1000);
    bmp.Canvas().KeepsFourthByte = false;
    const TMetafilePlayResult r =
        PlayMetafile(bmp.Canvas(), metafile_builder::FullFillsWmf(1000, fills, true), Rect(0, 0, 1000, 1000), &budget);
    // 32 and 60 fills have to pass and 66 has to be refused. The counts keep clear of 64 itself,
    // where the outlines' small cost would decide.
    EXPECT_EQ(r.Ok(), fills < 64) << fills << ": " << r.Reason;
    // Black in both outcomes: the outline when the drawing is played, and the untouched new bitmap
    // when it is refused.
    EXPECT_EQ(At(bmp, 0, 0), kBlack) << fills;
    // A refused drawing draws nothing.
    EXPECT_EQ(At(bmp, 100, 100), fills < 64 ? kRed : kBlack) << fills;
  }
}

// A table that is full stays full for every later object, and a deleted
// slot is taken again.
TEST(MetafilePlayer, FullObjectTableTakesFreedSlotsOnly) {
  // The last argument gives the table two slots, and pen and red brush fill them. The first blue
  // brush finds no room and must not push red out. After the delete, green takes slot 1 and the
  // second blue is again left without a slot.
  Wmf w(true, 100, 100, 96, 2);
  w.Pen(5, 0, 0).Brush(0, kRed).Brush(0, kBlue).Select(0).Select(1).Rectangle(0, 0, 50, 50);  // blue never made
  w.Delete(1).Brush(0, kGreen).Brush(0, kBlue).Select(1).Rectangle(50, 50, 100, 100);
  auto b = Play(w.Build());
  EXPECT_EQ(At(*b, 25, 25), kRed);
  EXPECT_EQ(At(*b, 75, 75), kGreen);
}

using metafile_builder::RegionData;

TEST(MetafilePlayer, EmfRegionsAreFilledFramedPaintedAndInverted) {
  Emf e = RedNoPen();
  e.Brush(2, 0, kGreen).Brush(3, 0, kBlue);
  // Two rectangles make 32 + 2 * 16 = 64 bytes, and one makes the 48 written out in the records
  // below.
  const Bytes two = RegionData({{10, 10, 30, 30}, {50, 50, 70, 70}});
  e.Rec(71, {0, 0, 0, 0, int64_t(two.size()), 2}, two);                                         // fill, green
  e.Rec(74, {0, 0, 0, 0, 48}, RegionData({{0, 80, 20, 100}}));                                    // paint, red
  // Inverting turns red 0x0000FF into 0xFFFF00. Only the left half of the red square lies in the
  // region, so (95, 90) stays red.
  e.Rectangle(80, 80, 100, 100).Rec(73, {0, 0, 0, 0, 48}, RegionData({{80, 80, 90, 100}}));       // invert
  // Brush 3 with a frame 2 wide and 2 high: the edges at (40, 10), (59, 10) and (50, 0) turn blue
  // while the middle stays white.
  e.Rec(72, {0, 0, 0, 0, 48, 3, 2, 2}, RegionData({{40, 0, 60, 20}}));                            // frame, blue
  e.Rec(71, {0, 0, 0, 0, 48, Emf::kStock | 4}, RegionData({{90, 0, 100, 10}}));                   // stock black
  auto b = Play(e.Build());
  ExpectProbes(*b,
               {{20, 20, kGreen}, {60, 60, kGreen}, {40, 40, kWhite}, {10, 90, kRed}, {85, 90, 0xFFFF00},
                {95, 90, kRed}, {40, 10, kBlue}, {59, 10, kBlue}, {50, 0, kBlue}, {50, 10, kWhite}, {95, 5, kBlack}},
               "regions");
}

TEST(MetafilePlayer, WmfRegionsPatternBrushesAndClipOffsets) {
  Wmf w;
  w.Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1);  // slots 0, 1
  // A region of two scans: (10..30) x (10..20) and (10..20, 40..50) x (20..30).
  w.Rec(0x06FF, {0, 6, 0, 0, 0, 2, 4, 10, 10, 50, 30, 2, 10, 20, 10, 30, 2, 4, 20, 30, 10, 20, 40, 50, 4});  // slot 2
  w.Brush(0, kGreen);                                                                                         // slot 3
  // The scans in the region record run: count of x values, top, bottom, the x values, the count
  // again. The second scan has a gap between 20 and 40, and the probe at (30, 25) checks that it
  // stays white. The values here are the region's slot, then the brush's.
  w.Rec(0x0228, {2, 3});         // fill with green
  w.Rec(0x012B, {2});            // paint: nothing changes but the brush... drawn again over with red below
  w.Rec(0x012A, {2});            // invert: red becomes cyan
  // A monochrome pattern of no set bits: black, and it is selected.
  Bytes pattern(16, 0);
  // The words describe a bitmap of 8 x 8 with two bytes a row, one plane and one bit a pixel; the
  // 16 bytes of tail are its eight rows.
  w.Rec(0x01F9, {0, 8, 8, 2, 0x0101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, pattern);  // slot 4
  w.Select(4).Rectangle(60, 0, 80, 20);
  w.Rec(0x0416, {100, 100, 0, 0}).Rec(0x0416, {100, 100, 50, 50});  // clip to (50,50)-(100,100)
  // The offset is given as y, then x. The rectangle spans the full width from y 30 down, so with
  // the clip moved to (0, 0)-(50, 50) only x 0..50, y 30..50 turns red.
  w.Rec(0x0220, {-50, -50}).Select(1).Rectangle(0, 30, 100, 100);  // moved to (0,0)-(50,50)
  auto b = Play(w.Build());
  ExpectProbes(*b,
               {{20, 15, 0xFFFF00}, {15, 25, 0xFFFF00}, {45, 25, 0xFFFF00}, {30, 25, kWhite}, {5, 5, kWhite},
                {70, 10, kBlack}, {25, 40, kRed}, {75, 40, kWhite}, {25, 70, kWhite}},
               "wmf regions");
}

// A widened path is the pen's outline: filling it paints the stroke's band
// in the brush colour; an open line alone has nothing to fill.
TEST(MetafilePlayer, WidenedPathsFillThePensBand) {
  for (const bool widen : {true, false}) {
    Emf e;
    e.Brush(1, 0, kGreen).Select(1).Pen(2, 0, 10, kBlue).Select(2);
    e.Rec(59, {}).Points(4, {10, 50, 90, 50}).Rec(60, {});
    if (widen) e.Rec(66, {});
    e.Rec(62, {0, 0, 100, 100});
    auto b = Play(e.Build());
    // A pen 10 wide covers y 45 to 55 around the line at 50, so 52 is inside the band and 60 is
    // not. Green instead of blue shows that the brush paints it, not the pen.
    EXPECT_EQ(At(*b, 50, 52), widen ? kGreen : kWhite) << widen;
    EXPECT_EQ(At(*b, 50, 60), kWhite) << widen;
  }
}

// A spacing array places every character itself: "ab" with an advance of
// 60 puts the b far to the right of the a, where the font alone would not.
TEST(MetafilePlayer, SpacingArraysPlaceEachCharacter) {
  using metafile_builder::put32;
  for (const bool spaced : {true, false}) {
    Bytes tail;
    for (int v : {0, 0, 0, 0}) put32(tail, uint32_t(v));
    put32(tail, 1), put32(tail, metafile_builder::f32(1)), put32(tail, metafile_builder::f32(1));
    // In order: reference point, character count, string offset, options, rectangle, offset of the
    // spacing array. The string starts at 8 + 17 * 4 = 76 and takes 4 bytes, so the array is at
    // 80; an offset of 0 means that there is none.
    for (int v : {10, 10, 2, 76, 0, 0, 0, -1, -1, spaced ? 80 : 0}) put32(tail, uint32_t(v));
    metafile_builder::put16(tail, 'a'), metafile_builder::put16(tail, 'b');
    for (int v : {60, 10}) put32(tail, uint32_t(v));
    Emf e;
    e.Font(1, -20).Select(1).Rec(84, {}, tail);
    auto b = Play(e.Build());
    // Ink is counted as whatever is not white. With the array the b starts at 10 + 60 = 70, inside
    // the strip 65..95; without it the strip must be empty, while the rest of the band holds ink
    // either way.
    const int right = 30 * 40 - Count(*b, Rect(65, 0, 95, 40), kWhite);
    const int middle = 100 * 40 - Count(*b, Rect(0, 0, 100, 40), kWhite) - right;
    EXPECT_EQ(right > 0, spaced) << spaced;
    EXPECT_GT(middle, 0) << spaced;
  }
}

// Gradient fills: rectangles shade from their first corner's colour to the
// second's, across or down; a triangle mixes its corners' colours by where
// each pixel lies.
TEST(MetafilePlayer, GradientFillsShadeTheirShapes) {
  auto vertex = [](Bytes& b, int x, int y, uint32_t rgb) {
    metafile_builder::put32(b, uint32_t(x)), metafile_builder::put32(b, uint32_t(y));
    // Vertex colours have 16 bits a channel, so each byte goes into the high half: 0xFF becomes
    // 0xFF00. The last 16 bits written are the alpha.
    for (int k = 0; k < 3; ++k) metafile_builder::put16(b, ((rgb >> (8 * k)) & 0xFF) << 8);
    metafile_builder::put16(b, 0);
  };
  Bytes across, down, triangle;
  vertex(across, 0, 0, kBlack), vertex(across, 100, 40, kWhite), metafile_builder::put32(across, 0), metafile_builder::put32(across, 1);
  vertex(down, 0, 40, kRed), vertex(down, 100, 80, kBlue), metafile_builder::put32(down, 0), metafile_builder::put32(down, 1);
  vertex(triangle, 0, 80, kRed), vertex(triangle, 100, 80, kGreen), vertex(triangle, 50, 100, kBlue);
  for (uint32_t i : {0u, 1u, 2u}) metafile_builder::put32(triangle, i);
  Emf e;
  // After the bounds come the number of vertices, the number of shapes and the mode: 0 shades
  // rectangles across, 1 down, and 2 shades triangles.
  e.Rec(118, {0, 0, 100, 100, 2, 1, 0}, across).Rec(118, {0, 0, 100, 100, 2, 1, 1}, down).Rec(118, {0, 0, 100, 100, 3, 1, 2}, triangle);
  auto b = Play(e.Build());
  EXPECT_EQ(At(*b, 0, 20), kBlack);
  EXPECT_EQ(At(*b, 99, 20), kWhite);
  // The first and last columns hold the corner colours exactly, so column 50 is 50 of 99 steps
  // along: 255 * 50 / 99 = 128.8.
  EXPECT_NEAR(int(At(*b, 50, 20) & 0xFF), 129, 2);
  EXPECT_EQ(At(*b, 50, 40), kRed);
  EXPECT_EQ(At(*b, 50, 79), kBlue);
  // The shares are taken at the pixel's centre: blue is (85.5 - 80) / 20 = 0.275, green (50.5 - 50
  // * 0.275) / 100 = 0.3675, red the rest. Times 255 and rounded they are 70, 94 and 91, which is
  // 0x46, 0x5E and 0x5B.
  EXPECT_EQ(At(*b, 50, 85), 0x465E5Bu);  // (50.5, 85.5): red 0.3575, green 0.3675, blue 0.275
}

// A drawing whose records together pass the budget is refused before any
// record is drawn, whatever kind spends it: the canvas is left as it was.
// The same records, fewer of them, draw.
TEST(MetafilePlayer, DrawingsPastTheBudgetAreRefusedBeforeAnyRecordIsDrawn) {
  const Bytes red = metafile_builder::Dib24(2, 2, {kRed, kRed, kRed, kRed});
  auto put = [](Bytes& b, std::initializer_list<int64_t> v) {
    for (int64_t x : v) metafile_builder::put32(b, uint32_t(x));
  };
  // A geometric pen of 40 pixels (dashed or not) stroking a zigzag over
  // the picture.
  auto pens = [&](uint32_t style) {
    return [&, style](int n) {
      Emf e;
      e.Rec(95, {1, 0, 0, 0, 0, style, 40, 0, kBlue, 0});
      e.Select(1);
      for (int i = 0; i < n; ++i) e.Points(4, {0, 0, 100, 100, 0, 100, 100, 0});
      return e.Build();
    };
  };
  const struct {
    const char* name;
    std::function<Bytes(int)> make;
  } cases[] = {
      {"gradients", [](int n) { return metafile_builder::GradientsEmf(100, n); }},
      {"stretched copies",
       [&](int n) {
         Emf e;
         for (int i = 0; i < n; ++i) e.StretchDib(0, 0, 100, 100, red, 2, 2);
         return e.Build();
       }},
      {"turned copies",
       [&](int n) {
         Emf e;
         // Cosine and sine of 30 degrees, moved 50 to the right: a copy that is no longer upright,
         // to be charged like the others.
         e.Xform(35, 0.866f, 0.5f, -0.5f, 0.866f, 50, 0);
         for (int i = 0; i < n; ++i) e.StretchDib(0, 0, 100, 100, red, 2, 2);
         return e.Build();
       }},
      {"parallelogram copies",
       [&](int n) {
         Emf e;
         Bytes tail;
         // Three corners of the target, (10, 0), (100, 10) and (0, 100), then the source's origin
         // and its size of 2 x 2. The bitmap follows 33 values and the 8-byte header, so it sits
         // at 8 + 33 * 4 = 140, with its pixels 40 further on at 180.
         put(tail, {0, 0, 0, 0, 10, 0, 100, 10, 0, 100, 0, 0, 2, 2});
         put(tail, {metafile_builder::f32(1), 0, 0, metafile_builder::f32(1), 0, 0, 0});
         put(tail, {0, 140, 40, 180, int64_t(red.size()) - 40, 0, 0, 0, 0, 0, 0, 0});
         tail.insert(tail.end(), red.begin(), red.end());
         for (int i = 0; i < n; ++i) e.Rec(79, {}, tail);
         return e.Build();
       }},
      {"wide pens", pens(0x10000)},
      {"wide dashed pens", pens(0x10001)},
      {"full fills, placeable 16-bit form", [](int n) { return metafile_builder::FullFillsWmf(100, n); }},
  };
  for (const auto& c : cases) {
    // The budget is worth 20 canvases. Forty full copies need about 40, and forty gradients at 16
    // fills each need 640, so the larger count is far beyond it.
    for (const int n : {1, 40}) {
      // One record of each fits (a gradient works out each pixel's colour:
      // it costs 16 fills), forty do not.
      TDrawBudget budget(20 * 100 * 100, 1 << 20, 1000);
      auto bmp = std::make_unique<TBitmap>();
      bmp->SetPixelFormat(pf24bit);
      bmp->SetSize(100, 100);
      bmp->Canvas().Brush().Color = clWhite;
      bmp->Canvas().FillRect(Rect(0, 0, 100, 100));
      const TMetafilePlayResult r = PlayMetafile(bmp->Canvas(), c.make(n), Rect(0, 0, 100, 100), &budget);
      if (n == 1) {
        EXPECT_TRUE(r.Ok()) << c.name << ": " << r.Reason;
        EXPECT_LT(Count(*bmp, Rect(0, 0, 100, 100), kWhite), 10000) << c.name;
        continue;
      }
      EXPECT_EQ(r.Outcome, TMetafilePlayResult::OverBudget) << c.name;
      // Each pixel must still be white: a drawing stopped halfway would have left its first copies
      // behind.
      EXPECT_EQ(Count(*bmp, Rect(0, 0, 100, 100), kWhite), 10000) << c.name;
      EXPECT_TRUE(budget.Exceeded()) << c.name;
    }
  }
}

// Text is drawn at any height the canvas's fonts reach, its glyphs charged
// whole; a taller one is left out and the playing says why.
TEST(MetafilePlayer, TallTextIsDrawnOrToldUndrawn) {
  TMetafilePlayResult r;
  auto b = Play(metafile_builder::TallTextWmf(600, -6000, 'I', -600, -2000), Rect(0, 0, 600, 600), 600, 600, &r);
  EXPECT_TRUE(r.Ok()) << r.Reason;
  EXPECT_GT(Count(*b, Rect(0, 0, 600, 600), kBlack), 600 * 10) << "part of the stem of a 6000-pixel I";
  Play(metafile_builder::TallTextWmf(600, -20000, 'I', -600, -2000), Rect(0, 0, 600, 600), 600, 600, &r);
  EXPECT_EQ(r.Outcome, TMetafilePlayResult::Undrawn);
  EXPECT_NE(r.Reason.find("20000 pixels tall"), std::string::npos) << r.Reason;
  // Glyphs drawn whole are charged whole, before they are made.
  TDrawBudget budget(6000LL * 6000 - 1, 1000, 1000);
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(600, 600);
  // The budget is one pixel short of 6000 * 6000 = 36000000, while the canvas has only 360000.
  // Charging just the visible part of the letter would let this pass.
  EXPECT_EQ(PlayMetafile(bmp.Canvas(), metafile_builder::TallTextWmf(600, -6000, 'I', -600, -2000), Rect(0, 0, 600, 600), &budget)
                .Outcome,
            TMetafilePlayResult::OverBudget);
}

TEST(MetafilePlayer, PolyTextDrawsEveryString) {
  using metafile_builder::put32;
  Bytes tail;
  for (int v : {0, 0, 0, 0}) put32(tail, uint32_t(v));
  put32(tail, 1), put32(tail, metafile_builder::f32(1)), put32(tail, metafile_builder::f32(1));
  put32(tail, 2);
  // Where the strings begin: 8 bytes of record header, 16 of bounds, 12 for mode and scales, 4 for
  // the count, and 40 for each of the two text descriptions, 120 in all. String k is two
  // characters, 4 bytes, so it starts at 120 + 4 * k.
  const uint32_t strings = 8 + 16 + 12 + 4 + 2 * 40;
  for (int k = 0; k < 2; ++k)
    for (int v : {10, 10 + 50 * k, 2, int(strings + 4 * k), 0, 0, 0, -1, -1, 0}) put32(tail, uint32_t(v));
  // The literal's array includes its terminating zero, which the test on c keeps out of the
  // record.
  for (char16_t c : u"abcd") if (c) metafile_builder::put16(tail, c);
  Emf e;
  e.Font(1, -20).Select(1).Rec(97, {}, tail);
  auto b = Play(e.Build());
  EXPECT_GT(100 * 40 - Count(*b, Rect(0, 0, 100, 40), kWhite), 0);
  EXPECT_GT(100 * 40 - Count(*b, Rect(0, 55, 100, 95), kWhite), 0);
}

TEST(MetafilePlayer, TransparentBlitsLeaveTheirKeyColourUndrawn) {
  const Bytes dib = metafile_builder::Dib24(2, 1, {0xFF0000, 0xFFFFFF});  // red, white
  Bytes tail;
  for (int64_t v : std::initializer_list<int64_t>{0, 0, 0, 0, 0, 0, 100, 100, kWhite, 0, 0})
    metafile_builder::put32(tail, uint32_t(v));
  for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) metafile_builder::put32(tail, metafile_builder::f32(f));
  // The bitmap comes after 25 values and the 8-byte header, at offset 108, and its pixels at 148.
  // The place that holds the raster operation in other blits holds the key colour here, kWhite.
  for (int64_t v : std::initializer_list<int64_t>{0, 0, 108, 40, 148, int64_t(dib.size()) - 40, 2, 1}) metafile_builder::put32(tail, uint32_t(v));
  tail.insert(tail.end(), dib.begin(), dib.end());
  Emf e = RedNoPen();
  e.Brush(2, 0, kGreen).Select(2).Rectangle(0, 0, 100, 100).Rec(116, {}, tail);
  auto b = Play(e.Build());
  EXPECT_EQ(At(*b, 25, 50), kRed);
  // The right half of the source is the key colour, so the green painted beforehand has to show
  // through.
  EXPECT_EQ(At(*b, 75, 50), kGreen);
}

// A monochrome device bitmap: set bits white, clear bits black.
TEST(MetafilePlayer, WmfDeviceBitmapsAreBlitted) {
  Wmf w;
  w.Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1).Rectangle(0, 0, 100, 100);
  // StretchBlt: rop, source height, width, y, x, destination height, width, y, x, then Bitmap16 and rows.
  w.Rec(0x0B23, {0x20, 0xCC, 2, 8, 0, 0, 100, 100, 0, 0, 0, 8, 2, 2, 0x0101, 0, 0}, {0xF0, 0, 0xF0, 0});
  auto b = Play(w.Build());
  // Each row starts with 0xF0, that is four set bits and four clear ones. The 8 pixels are
  // stretched over 100, so set bits reach to x 50.
  EXPECT_EQ(At(*b, 25, 50), kWhite);
  EXPECT_EQ(At(*b, 75, 50), kBlack);
}

// Half-opaque red over white, and nothing at all at opacity 0.
TEST(MetafilePlayer, AlphaBlendsMixWithTheDestination) {
  const Bytes dib = metafile_builder::Dib24(1, 1, {0xFF0000});  // red
  // Bits 16 to 23 of the function hold the opacity: 0x00800000 is 128 of 255. The y argument puts
  // each blend in its own half of the canvas.
  auto blend = [&](uint32_t function, int y) {
    Bytes tail;
    for (int64_t v : std::initializer_list<int64_t>{0, 0, 0, 0, 0, y, 100, 50, function, 0, 0})
      metafile_builder::put32(tail, uint32_t(v));
    for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) metafile_builder::put32(tail, metafile_builder::f32(f));
    for (int64_t v : std::initializer_list<int64_t>{0, 0, 108, 40, 148, int64_t(dib.size()) - 40, 1, 1})
      metafile_builder::put32(tail, uint32_t(v));
    tail.insert(tail.end(), dib.begin(), dib.end());
    return tail;
  };
  Emf e;
  e.Rec(114, {}, blend(0x00800000, 0)).Rec(114, {}, blend(0, 50));
  auto b = Play(e.Build());
  // Red is 255 in both source and destination and stays so. Green and blue keep what the source
  // does not cover: 255 * (255 - 128) / 255 = 127, or 0x7F.
  EXPECT_EQ(At(*b, 50, 25), 0x7F7FFFu);
  EXPECT_EQ(At(*b, 50, 75), kWhite);
}

// Flood fills: a surface fill takes the area of one colour; a border fill
// everything up to the border colour, and neither leaves the clip.
TEST(MetafilePlayer, FloodFillsStopAtTheirColour) {
  Emf surface = RedNoPen();
  // The final 1 asks for a surface fill: it starts on red at (10, 10), recolours the red half and
  // stops at the white one.
  surface.Rectangle(0, 0, 50, 100).Brush(2, 0, kGreen).Select(2).Rec(53, {10, 10, kRed, 1});
  auto s = Play(surface.Build());
  ExpectProbes(*s, {{10, 10, kGreen}, {49, 99, kGreen}, {60, 50, kWhite}}, "surface");

  Wmf border;
  // Brush style 1 is hollow, so only the outline is painted and the inside stays white for the
  // fill to start in.
  border.Pen(0, 1, kBlue).Brush(1, 0).Select(0).Select(1).Rectangle(10, 10, 60, 60);  // a blue outline
  border.Brush(0, kGreen).Select(2).Rec(0x0416, {100, 40, 0, 0});                  // clip x < 40
  // Mode 0 is the border fill. The two colour words are low half first, 0x0000 and 0x00FF, which
  // make blue 0xFF0000; then y and x. The probe at (45, 30) lies inside the outline but beyond the
  // clip.
  border.Rec(0x0548, {0, 0x0000, 0x00FF, 30, 30});                                  // border fill to blue
  auto b = Play(border.Build());
  ExpectProbes(*b, {{30, 30, kGreen}, {11, 58, kGreen}, {45, 30, kWhite}, {5, 5, kWhite}, {10, 30, kBlue}}, "border");
}

// A mask blit copies the source where the mask is set and keeps the
// destination where it is clear.
TEST(MetafilePlayer, MaskBlitsKeepTheDestinationOutsideTheMask) {
  using metafile_builder::put32;
  const Bytes dib = metafile_builder::Dib24(2, 1, {0xFF0000, 0xFF0000});  // red, red
  Bytes mask;
  // A bitmap header for 2 x 1 pixels at one bit each, a colour table of two entries, and one row
  // padded to four bytes. 0x80 sets the first pixel and leaves the second clear.
  for (uint32_t v : {40u, 2u, 1u, 0x00010001u, 0u, 0u, 0u, 0u, 2u, 0u, 0u, 0xFFFFFFu, 0x80u}) put32(mask, v);
  Bytes tail;
  // The top byte of the operation, 0xAA, applies where the mask is clear and keeps the
  // destination; 0xCC, the source copy, applies where it is set.
  for (int64_t v : std::initializer_list<int64_t>{0, 0, 0, 0, 10, 10, 2, 1, 0xAACC0020, 0, 0})
    put32(tail, uint32_t(v));
  for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) put32(tail, metafile_builder::f32(f));
  // Thirty values and the header put the source bitmap at 8 + 30 * 4 = 128. It is 40 + 8 = 48
  // bytes long, its one row padded from 6 to 8, so the mask follows at 176 and the mask's row at
  // 176 + 48 = 224.
  for (int64_t v : std::initializer_list<int64_t>{0, 0, 128, 40, 168, int64_t(dib.size()) - 40, 0, 0, 0, 176, 48, 224, 4})
    put32(tail, uint32_t(v));
  tail.insert(tail.end(), dib.begin(), dib.end());
  tail.insert(tail.end(), mask.begin(), mask.end());
  Emf e = RedNoPen();
  e.Brush(2, 0, kGreen).Select(2).Rectangle(0, 0, 100, 100).Rec(78, {}, tail);
  auto b = Play(e.Build());
  EXPECT_EQ(At(*b, 10, 10), kRed);
  EXPECT_EQ(At(*b, 11, 10), kGreen);
}

// An excluded band leaves the rest of the clip drawable.
TEST(MetafilePlayer, ExcludedRectanglesCutBandsOffTheClip) {
  Emf band = RedNoPen();
  // The EMF record lists left, top, right, bottom; the WMF one below lists bottom, right, top,
  // left, so its 30, 100, 0, 0 removes the top 30 rows.
  band.Rec(29, {0, 0, 50, 100}).Rectangle(0, 0, 100, 100);
  ExpectProbes(*Play(band.Build()), {{25, 50, kWhite}, {75, 50, kRed}}, "left band");
  Wmf top;
  top.Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1).Rec(0x0415, {30, 100, 0, 0}).Rectangle(0, 0, 100, 100);
  ExpectProbes(*Play(top.Build()), {{50, 10, kWhite}, {50, 60, kRed}}, "top band");
}
