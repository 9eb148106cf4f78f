// What drawing an object costs beyond the pixels it covers, as the budget
// counts it: the work is told from the object before anything is drawn, so
// that files whose few bytes take minutes to draw are refused at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/view/vect/objects.h"
#include "platform/draw_budget.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// The view's estimates of an object's work, which its loader and drawing use.
struct TWorkView : TDudarEzVect {
  using TDudarEzVect::DrawWork;
  using TDudarEzVect::ExtraWork;
};

TIEVObject Object(TIEVObjectKind kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TIEVObject o;
  o.Kind = kind;
  o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
  return o;
}

TIEVObject Zigzag(int32_t points, int32_t height, bool closed) {
  TIEVObject o = Object(ievkPolyline, 0, 0, 100, height);
  for (int32_t i = 0; i < points; ++i) o.PolylinePoints.push_back({i % 2 ? 100 : 0, i % 2 ? height : 0});
  o.PolylineBounds = {0, 0, 100, height};
  o.PolylineClosed = closed;
  o.BrushStyle = closed ? bsSolid : bsClear;
  return o;
}

TIEVObject Texts(TIEVObjectKind kind, size_t chars, bool curved) {
  TIEVObject o = Object(kind, 0, 0, 199, 199);
  o.Text = std::string(chars, 'W');
  if (curved) o.TextCurve = {{0, 0}, {1, 1}};
  return o;
}

// Each kind of work costs what it does, wherever the canvas leaves little of
// it to see; kinds without such work cost their pixels alone.
TEST(VectDrawWork, WorkBeyondThePixelsIsCountedByKind) {
  TWorkView view;
  TIEVObject arrows = Object(ievkLine, 0, 0, 999, 999);
  arrows.StartShape = 1, arrows.EndShape = 2;
  arrows.ShapeWidth = arrows.ShapeHeight = 4000;
  TIEVObject plainLine = arrows;
  plainLine.StartShape = plainLine.EndShape = 0;
  TIEVObject ruler = Object(ievkRuler, 0, 10, 4000, 10);
  ruler.RulerType = 0;
  TIEVObject labelled = ruler;
  TIELogFont labels;
  SetLogFontHeight(labels, -100);
  labelled.Font = labels;
  TIEVObject dimension = ruler;
  dimension.RulerType = 2;
  // Large glyphs on a curve, all in one place or spread along it.
  TIEVObject curvedLarge = Texts(ievkText, 100, true);
  TIELogFont large;
  SetLogFontHeight(large, -400);
  curvedLarge.Font = large;
  TIEVObject piledLarge = curvedLarge;
  piledLarge.TextCurve = {{0.5, 0.5}, {0.50001, 0.5}};
  TIEVObject hugeGlyphs = curvedLarge;
  SetLogFontHeight(large, -100000);
  hugeGlyphs.Font = large;
  // Thin outlines of one edge 1,000 long: the dots of a pen 1 wide come
  // every two pixels, those of a wide pen every six at least.
  TIEVObject dotted = Zigzag(2, 1000, false);
  dotted.PenStyle = psDot;
  dotted.PenWidth = 1;
  TIEVObject dottedWide = dotted;
  dottedWide.PenWidth = 30;
  TIEVObject solid = dotted;
  solid.PenStyle = psSolid;
  TIEVObject dashed = Object(ievkBox, 0, 0, 999, 999);
  dashed.PenStyle = psDash;
  dashed.PenWidth = 3000;
  constexpr int64_t kCall = TDrawWork::kCanvasCall, kGlyph = TDrawWork::kGlyph, kCell = TDrawWork::kGlyphCellPixel;
  const struct {
    const char* name;
    TIEVObject object;
    int64_t least, most;
  } cases[] = {
      // The canvas is 1000 x 1000: each head's square is the whole canvas.
      {"arrow heads", arrows, 2 * (1000 * 1000 + kCall), 2 * (1000 * 1000 + kCall)},
      {"a line without heads", plainLine, 0, 0},
      {"a ruler's 40,001 ticks and their labels", ruler, 40001 * kCall, 40001 * kCall + 4001 * 6 * kGlyph},
      {"a ruler's labels in a large font, each glyph over its cell", labelled,
       40001 * kCall + 24000 * kGlyph + 24000 * 100 * 100 / 16,
       40001 * kCall + 24001 * kGlyph + 24001 * 100 * 100 / 16},
      {"a dimension line", dimension, 0, 0},
      {"a dashed outline: its band", dashed, 0, 0},
      {"a zigzag's rows, each edge crossing 1,000", Zigzag(101, 1000, false), 100 * 1000 * TDrawWork::kRowCrossing,
       100 * 1000 * TDrawWork::kRowCrossing},
      {"a closed, filled zigzag, stroked and filled", Zigzag(101, 1000, true), 2 * 100 * 1000 * TDrawWork::kRowCrossing,
       2 * 100 * 1000 * TDrawWork::kRowCrossing},
      {"a zigzag reaching past the canvas, its rows on it", Zigzag(101, 1000000, false),
       100 * 1000 * TDrawWork::kRowCrossing, 100 * 1000 * TDrawWork::kRowCrossing},
      {"text on a curve, every character", Texts(ievkText, 100000, true), 100000 * kGlyph, 100000 * kGlyph},
      {"large glyphs on a curve, each over its cell", curvedLarge, 100 * kGlyph + 100 * 400 * 400 * kCell,
       100 * kGlyph + 100 * 400 * 400 * kCell},
      {"large glyphs piled in one place on a curve", piledLarge, 100 * kGlyph + 100 * 400 * 400 * kCell,
       100 * kGlyph + 100 * 400 * 400 * kCell},
      {"glyphs larger than the canvas cover it each", hugeGlyphs, 100 * kGlyph + 100 * 1000 * 1000 * kCell,
       100 * kGlyph + 100 * 1000 * 1000 * kCell},
      {"a dotted edge, each dot", dotted, 1000 * 20 + 500 * 4, 1005 * 20 + 505 * 4},
      {"a wide dotted edge, a dot every six pixels", dottedWide, 1000 * 20 + 166 * 4, 1005 * 20 + 168 * 4},
      {"a solid edge, its rows only", solid, 1000 * 20, 1000 * 20},
      {"a memo lays out every character and draws what its box holds", Texts(ievkMemo, 100000, false),
       100000 * TDrawWork::kGlyphLaidOut + 200 * 200 / 16 * kGlyph,
       100000 * TDrawWork::kGlyphLaidOut + 200 * 200 / 16 * kGlyph},
      {"a line of text, only what reaches its box, its glyphs' cells at most the box",
       Texts(ievkText, 100000, false), 1, 600 * kGlyph + TDrawWork::kGlyphCellPixel * 200 * 200},
  };
  for (const auto& c : cases) {
    const int64_t work = view.ExtraWork(c.object, 1000, 1000);
    EXPECT_GE(work, c.least) << c.name;
    EXPECT_LE(work, c.most) << c.name;
    EXPECT_EQ(view.DrawWork(c.object, 1000, 1000),
              TDudarEzVect::CoveredPixels(c.object, 1000, 1000) + work) << c.name;
  }
  // A ruler whose scale would need more ticks than are drawn draws none.
  TIEVObject wild = ruler;
  wild.X2 = 2000000000;
  EXPECT_EQ(view.ExtraWork(wild, 1000, 1000), 0);
}

// The process's budget holds whatever the canvas: 64 covers of the largest
// canvas would take minutes.
TEST(VectDrawWork, TheBudgetHasACeilingWhateverTheCanvas) {
  const TDrawBudget budget(TDrawBudget::ObjectLimits(), 16383, 16383);
  EXPECT_EQ(budget.PixelLimit(), TDrawBudget::ObjectLimits().MostCoverPixels);
  EXPECT_LT(budget.PixelLimit(), int64_t(16383) * 16383 * 64);
  EXPECT_EQ(TDrawBudget(TDrawBudget::ObjectLimits(), 100, 100).PixelLimit(),
            TDrawBudget::ObjectLimits().MinCoverPixels);
}

// Files of a few bytes that drew for half a minute to two minutes, each
// refused from what it holds before anything is drawn.
TEST(VectDrawWork, CostlyDrawingsAreRefusedBeforeTheyAreDrawn) {
  const std::filesystem::path dir = std::filesystem::path(TEST_DATA_DIR) / "drawing" / "costly";
  const char* files[] = {"box_widedash60.iev",    "ellipse_widedash60.iev", "arrows4k_x100.iev",
                         "rulers4k_x100.iev",     "memo_tinyfont_4m.iev",   "poly100k_w1_dash.iev",
                         "poly_closed_fill100k.iev", "curve_bigfont_piled.iev", "poly32k_w1_dot.iev",
                         "rulers4k_x22_font100.iev"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    std::ifstream in(dir / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    TDudarEzVect view;
    ASSERT_TRUE(view.LoadObjectsFromStream(s) || !view.GetObjectsReadError().empty());
    EXPECT_NE(view.GetObjectsReadError().find("budget"), std::string::npos) << view.GetObjectsReadError();
  }
}

}  // namespace
