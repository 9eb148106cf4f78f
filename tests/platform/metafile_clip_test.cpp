#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/metafile_player.h"
#include "platform/pixel_region.h"
#include "tests/metafile_builder.h"
#include "tests/platform/metafile_test_util.h"

namespace {

using namespace metafile_test;
using metafile_builder::RegionData;
using Rects = std::vector<std::array<int, 4>>;

enum { kAnd = 1, kOr, kXor, kDiff, kCopy };

// ExtSelectClipRgn of rectangles of the reference device (here the
// destination's pixels) by a mode.
void ClipRegion(Emf& e, const Rects& rects, int mode) {
  const Bytes data = RegionData(rects);
  e.Rec(75, {int64_t(data.size()), mode}, data);
}

void TrianglePath(Emf& e) {
  e.Rec(59, {}).Rec(27, {20, 20}).Rec(54, {80, 20}).Rec(54, {50, 80}).Rec(61, {}).Rec(60, {});
}

// A red brush, no pen: a whole-picture rectangle shows what the clip lets through.
Wmf RedNoPenWmf() {
  Wmf w;
  w.Pen(5, 0, 0).Brush(0, kRed).Select(0).Select(1);  // slots 0, 1
  return w;
}

}  // namespace

// Regions join the clip by every mode, from rectangles, region records and
// paths, in both forms; the whole picture is then filled.
TEST(MetafileClip, RegionsJoinTheClipByTheirModes) {
  const Rects a{{10, 10, 60, 60}}, b{{40, 40, 90, 90}};
  // a, then b joined by the mode.
  auto twoRegions = [&](int mode) {
    Emf e = RedNoPen();
    ClipRegion(e, a, kCopy);
    ClipRegion(e, b, mode);
    return e.Rectangle(0, 0, 100, 100).Build();
  };
  const struct {
    const char* name;
    std::function<Bytes()> make;
    std::vector<Probe> probes;
  } cases[] = {
      {"excluded hole",
       [] { return RedNoPen().Rec(29, {40, 40, 60, 60}).Rectangle(0, 0, 100, 100).Build(); },
       {{50, 50, kWhite}, {59, 59, kWhite}, {39, 50, kRed}, {60, 50, kRed}, {50, 30, kRed}, {50, 70, kRed}}},
      {"excluded hole, 16-bit",
       [] { return RedNoPenWmf().Rec(0x0415, {60, 60, 40, 40}).Rectangle(0, 0, 100, 100).Build(); },
       {{50, 50, kWhite}, {30, 50, kRed}, {70, 50, kRed}, {50, 30, kRed}, {50, 70, kRed}}},
      {"and", [&] { return twoRegions(kAnd); },
       {{50, 50, kRed}, {20, 20, kWhite}, {80, 80, kWhite}}},
      {"or", [&] { return twoRegions(kOr); },
       {{20, 20, kRed}, {50, 50, kRed}, {80, 80, kRed}, {20, 80, kWhite}, {80, 20, kWhite}}},
      {"xor", [&] { return twoRegions(kXor); },
       {{20, 20, kRed}, {50, 50, kWhite}, {80, 80, kRed}, {20, 80, kWhite}, {45, 20, kRed}}},
      {"difference", [&] { return twoRegions(kDiff); },
       {{20, 20, kRed}, {50, 50, kWhite}, {80, 80, kWhite}}},
      {"xor without a clip: the whole device",
       [&] {
         Emf e = RedNoPen();
         ClipRegion(e, b, kXor);
         return e.Rectangle(0, 0, 100, 100).Build();
       },
       {{20, 20, kRed}, {50, 50, kWhite}, {95, 95, kRed}}},
      {"region of two rectangles",
       [] {
         Emf e = RedNoPen();
         ClipRegion(e, {{10, 10, 30, 30}, {70, 70, 90, 90}}, kCopy);
         return e.Rectangle(0, 0, 100, 100).Build();
       },
       {{20, 20, kRed}, {80, 80, kRed}, {50, 50, kWhite}, {20, 80, kWhite}, {80, 20, kWhite}}},
      {"triangle path",
       [] {
         Emf e = RedNoPen();
         TrianglePath(e);
         return e.Rec(67, {kCopy}).Rectangle(0, 0, 100, 100).Build();
       },
       {{50, 40, kRed}, {50, 75, kRed}, {25, 70, kWhite}, {75, 70, kWhite}, {10, 10, kWhite}}},
      {"ellipse path",
       [] {
         Emf e = RedNoPen();
         e.Rec(59, {}).Ellipse(10, 10, 90, 90).Rec(60, {});
         return e.Rec(67, {kCopy}).Rectangle(0, 0, 100, 100).Build();
       },
       {{50, 50, kRed}, {50, 12, kRed}, {15, 15, kWhite}, {85, 85, kWhite}, {12, 50, kRed}}},
      {"path taken out of a rectangle",
       [] {
         Emf e = RedNoPen();
         e.Rec(30, {0, 0, 100, 50});
         TrianglePath(e);
         return e.Rec(67, {kDiff}).Rectangle(0, 0, 100, 100).Build();
       },
       {{50, 30, kWhite}, {10, 30, kRed}, {50, 60, kWhite}, {50, 10, kRed}}},
      {"no path to select: the clip stays",
       [] { return RedNoPen().Rec(29, {40, 40, 60, 60}).Rec(67, {kCopy}).Rectangle(0, 0, 100, 100).Build(); },
       {{50, 50, kWhite}, {30, 30, kRed}}},
      {"offset",
       [] { return RedNoPen().Rec(29, {40, 40, 60, 60}).Rec(26, {20, 20}).Rectangle(0, 0, 100, 100).Build(); },
       {{50, 50, kRed}, {70, 70, kWhite}, {79, 79, kWhite}, {85, 85, kRed}}},
      {"offset, 16-bit",
       [] { return RedNoPenWmf().Rec(0x0415, {60, 60, 40, 40}).Rec(0x0220, {-20, -20}).Rectangle(0, 0, 100, 100).Build(); },
       {{50, 50, kRed}, {30, 30, kWhite}, {15, 15, kRed}}},
      {"16-bit region object",
       [] {
         Wmf w = RedNoPenWmf();
         w.Region({{10, 10, 30, 30}, {70, 70, 90, 90}}).Rec(0x012C, {2}).Rectangle(0, 0, 100, 50);
         // An empty slot selects no region: the clip goes.
         w.Delete(2).Rec(0x012C, {2}).Rectangle(0, 50, 100, 100);
         return w.Build();
       },
       {{20, 20, kRed}, {50, 20, kWhite}, {20, 45, kWhite}, {50, 70, kRed}, {20, 90, kRed}}},
      {"saved and restored",
       [] {
         Emf e = RedNoPen();
         e.Rec(29, {40, 40, 60, 60}).Rec(33, {}).Rec(30, {0, 0, 50, 100}).Rectangle(0, 0, 100, 50);
         e.Rec(34, {-1}).Rectangle(0, 50, 100, 100);  // the hole is back, the half is gone
         return e.Build();
       },
       {{20, 20, kRed}, {70, 20, kWhite}, {45, 45, kWhite}, {55, 55, kWhite}, {70, 80, kRed}, {30, 55, kRed}}},
      {"restored to no clip",
       [] {
         Emf e = RedNoPen();
         e.Rec(33, {}).Rec(29, {40, 40, 60, 60}).Rec(34, {-1});
         return e.Rectangle(0, 0, 100, 100).Build();
       },
       {{50, 50, kRed}}},
  };
  for (const auto& c : cases) ExpectProbes(*Play(c.make()), c.probes, c.name);
}

// What each kind of record draws keeps out of a hole in the clip.
TEST(MetafileClip, EveryKindOfDrawingKeepsOutOfTheHole) {
  const Bytes blue = metafile_builder::Dib24(1, 1, {0xFF0000});
  const struct {
    const char* name;
    std::function<void(Emf&)> draw;
  } cases[] = {
      {"filled shape", [](Emf& e) { e.Ellipse(-20, -20, 120, 120); }},
      {"hatched shape", [](Emf& e) { e.Brush(2, 2, kBlue, 5).Select(2).Rectangle(0, 0, 100, 100); }},
      {"thick line", [](Emf& e) { e.Pen(2, 0, 60, kBlue).Select(2).Points(4, {0, 50, 100, 50}); }},
      {"bitmap", [&](Emf& e) { e.StretchDib(0, 0, 100, 100, blue, 1, 1); }},
      {"text", [](Emf& e) { e.Font(2, -90).Select(2).Rec(25, {kBlue}).TextW(0, 0, u"MMM"); }},
      {"flood fill", [](Emf& e) { e.Rec(53, {5, 5, int64_t(kWhite), 1}); }},
      {"region paint", [](Emf& e) { e.Rec(74, {0, 0, 0, 0, 48}, RegionData({{0, 0, 100, 100}})); }},
      {"region inverted", [](Emf& e) { e.Rec(73, {0, 0, 0, 0, 48}, RegionData({{0, 0, 100, 100}})); }},
      {"gradient",
       [](Emf& e) {
         e.Rec(118, {0, 0, 100, 100, 2, 1, 0, 0, 0, 0xFF00, 0, 100, 100, 0, 0xFF00FF00, 0, 1});
       }},
      {"gradient triangle",
       [](Emf& e) {
         e.Rec(118, {0, 0, 100, 100, 3, 1, 2, -20, -20, 0, 0xFF00, 200, -20, 0, 0xFF00, -20, 200, 0, 0xFF00, 0, 1, 2});
       }},
      {"turned bitmap", [&](Emf& e) { e.Xform(35, 0, 1, -1, 0, 100, 0).StretchDib(0, 0, 100, 100, blue, 1, 1); }},
      {"glyph indices", [](Emf& e) { e.Font(2, -90).Select(2).Rec(25, {kBlue}).TextW(0, 0, u"\x30\x30\x30", 0x10); }},
  };
  for (const auto& c : cases) {
    Emf e = RedNoPen();
    e.Rec(29, {35, 35, 65, 65});
    c.draw(e);
    auto b = Play(e.Build());
    EXPECT_EQ(Count(*b, Rect(35, 35, 65, 65), kWhite), 30 * 30) << c.name;
    EXPECT_GT(100 * 100 - Count(*b, Rect(0, 0, 100, 100), kWhite), 100) << c.name;
  }
}

// Region records paint regions as a whole: a frame follows the outline of
// all its rectangles, overlapping rectangles are inverted once, and regions
// given in any order are filled whole.
TEST(MetafileClip, PaintedRegionsAreAreasNotRectangleLists) {
  Emf e = RedNoPen();
  e.Brush(2, 0, kBlue);
  // An L of two rectangles framed two pixels wide: no line along the seam.
  const Bytes l = RegionData({{10, 10, 30, 50}, {30, 30, 60, 50}});
  e.Rec(72, {0, 0, 0, 0, int64_t(l.size()), 2, 2, 2}, l);
  // Two overlapping rectangles inverted: their common part too is inverted once.
  e.Rectangle(60, 60, 100, 100);
  const Bytes both = RegionData({{60, 60, 90, 90}, {70, 70, 100, 100}});
  e.Rec(73, {0, 0, 0, 0, int64_t(both.size())}, both);
  // Rectangles in any order, touching and overlapping, filled.
  const Bytes loose = RegionData({{10, 80, 20, 90}, {0, 60, 20, 70}, {0, 70, 10, 90}, {5, 65, 15, 75}});
  e.Rec(71, {0, 0, 0, 0, int64_t(loose.size()), 2}, loose);
  auto b = Play(e.Build());
  ExpectProbes(*b,
               {{10, 20, kBlue}, {11, 20, kBlue}, {12, 20, kWhite}, {20, 10, kBlue}, {30, 35, kWhite}, {29, 35, kWhite},
                {45, 30, kBlue}, {45, 31, kBlue}, {45, 32, kWhite}, {59, 40, kBlue}, {30, 20, kWhite}, {45, 49, kBlue}},
               "frame");
  ExpectProbes(*b, {{65, 65, 0xFFFF00}, {80, 80, 0xFFFF00}, {95, 95, 0xFFFF00}, {95, 65, kRed}}, "invert");
  ExpectProbes(*b, {{5, 62, kBlue}, {12, 72, kBlue}, {5, 85, kBlue}, {15, 85, kBlue}, {15, 77, kWhite}}, "fill");
}

// Hostile regions: a region of 100,000 rectangles is taken and kept to in
// time linear in its size; operations that would multiply sizes, or that
// repeat work on a huge region, stop at the budget.
TEST(MetafileClip, HugeRegionsAreBounded) {
  Rects many;
  for (int i = 0; i < 100000; ++i) many.push_back({(i % 250) * 4, (i / 250) * 2, (i % 250) * 4 + 2, (i / 250) * 2 + 1});
  const auto start = std::chrono::steady_clock::now();
  {
    Emf e(1000, 800);
    e.Brush(1, 0, kRed).Select(1).Select(Emf::kStock | 8);
    ClipRegion(e, many, kCopy);
    for (int i = 0; i < 20000; ++i) e.Rec(33, {}).Rec(34, {-1});  // saving shares the region
    e.Rectangle(0, 0, 1000, 800);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(1000, 800);
    EXPECT_TRUE(PlayMetafile(bmp.Canvas(), e.Build(), Rect(0, 0, 1000, 800)).Ok());
    EXPECT_EQ(ColorToRGB(bmp.PixelColor(4, 2)), kRed);
    EXPECT_EQ(ColorToRGB(bmp.PixelColor(6, 2)), kBlack);
    EXPECT_EQ(ColorToRGB(bmp.PixelColor(4, 3)), kBlack);
  }
  {
    // Moving the huge region again and again.
    Emf e(1000, 800);
    ClipRegion(e, many, kCopy);
    for (int i = 0; i < 20000; ++i) e.Rec(26, {i % 2 ? 1 : -1, 0});
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(1000, 800);
    EXPECT_EQ(PlayMetafile(bmp.Canvas(), e.Build(), Rect(0, 0, 1000, 800)).Outcome, TMetafilePlayResult::OverBudget);
  }
  {
    // Columns against rows, again and again: each time a rectangle for
    // nearly every crossing.
    Rects cols, rows;
    for (int i = 0; i < 1000; ++i) {
      cols.push_back({2 * i, 0, 2 * i + 1, 2000});
      rows.push_back({0, 2 * i, 2000, 2 * i + 1});
    }
    Emf e(2000, 2000);
    ClipRegion(e, cols, kCopy);
    for (int i = 0; i < 20; ++i) ClipRegion(e, rows, kXor);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(2000, 2000);
    EXPECT_EQ(PlayMetafile(bmp.Canvas(), e.Build(), Rect(0, 0, 2000, 2000)).Outcome, TMetafilePlayResult::OverBudget);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// Many full rectangles under a clip that is no rectangle draw in the time
// and budget of their fills, the pixels the clip keeps out untouched, on
// both kinds of canvas (drawn in place, or through a copy).
TEST(MetafileClip, FullDrawingsUnderAShapedClip) {
  namespace mb = metafile_builder;
  const struct {
    const char* name;
    Bytes data;
    TRect kept;  // what the clip keeps out
  } cases[] = {
      {"excluded middle", mb::ExcludedClipWmf(400, 30), Rect(150, 150, 250, 250)},
      {"two-rectangle region", mb::TwoRectClipEmf(400, 30), Rect(0, 134, 400, 266)},
  };
  for (const auto& c : cases)
    for (TPixelFormat pf : {pf32bit, pf24bit}) {
      TBitmap bmp;
      bmp.SetPixelFormat(pf);
      bmp.SetSize(400, 400);
      bmp.Canvas().KeepsFourthByte = false;
      bmp.Canvas().Brush().Color = clWhite;
      bmp.Canvas().FillRect(Rect(0, 0, 400, 400));
      TDrawBudget budget = TDrawBudget::ForCanvas(400, 400);
      const TMetafilePlayResult r = PlayMetafile(bmp.Canvas(), c.data, Rect(0, 0, 400, 400), &budget);
      EXPECT_TRUE(r.Ok()) << c.name << ": " << r.Reason;
      // The fills, their edges and outlines, with little besides: no pass
      // over the whole picture beyond each fill.
      EXPECT_LT(budget.PixelsUsed(), 36 * 400 * 400) << c.name;
      EXPECT_EQ(Count(bmp, c.kept, kWhite), c.kept.Width() * c.kept.Height()) << c.name;
      EXPECT_EQ(At(bmp, 200, 100), kRed) << c.name;
      EXPECT_EQ(At(bmp, 0, 0), kBlack) << c.name;  // the outline
      EXPECT_EQ(At(bmp, 200, 390), kRed) << c.name;
    }
}

// The canvas's own clip, rectangle and region, holds around a drawing and is
// as it was afterwards.
TEST(MetafileClip, TheCanvasClipIsKeptAndRestored) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(100, 100);
  TPixelRegion two;
  ASSERT_TRUE(TPixelRegion::FromRects(std::vector<TRect>{Rect(0, 0, 30, 100), Rect(70, 0, 100, 100)}, two, nullptr));
  const auto region = std::make_shared<const TPixelRegion>(two);
  bmp.Canvas().SetClipRegion(region);
  bmp.Canvas().SetClipRect(Rect(0, 0, 100, 50));
  Emf e = RedNoPen();
  e.Rec(29, {10, 10, 20, 20});                            // a hole of the drawing's own
  ClipRegion(e, {{0, 0, 100, 100}}, kOr);                 // and gone again
  e.Rec(29, {80, 10, 90, 20}).Rectangle(0, 0, 100, 100);  // another
  PlayMetafile(bmp.Canvas(), e.Build(), Rect(0, 0, 100, 100));
  ExpectProbes(bmp,
               {{15, 15, kRed}, {85, 15, kBlack}, {75, 15, kRed}, {50, 15, kBlack}, {15, 60, kBlack}, {75, 25, kRed}},
               "both clips");
  EXPECT_EQ(bmp.Canvas().ClipRegion(), region);
  EXPECT_EQ(bmp.Canvas().ClipRect(), Rect(0, 0, 100, 50));
}
