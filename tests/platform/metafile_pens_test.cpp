#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/metafile_player.h"
#include "tests/metafile_builder.h"
#include "tests/platform/metafile_test_util.h"

namespace {

using metafile_builder::Emf;
using metafile_builder::put16;
using metafile_builder::put32;
using metafile_builder::Wmf;
using namespace metafile_test;

constexpr uint32_t kLime = kGreen, kYellow = 0x00FFFF, kGrey = 0x808080;

bool Inked(const TBitmap& b, int x, int y) { return At(b, x, y) != kWhite; }

Emf& ExtPen(Emf& e, int index, uint32_t style, int width, uint32_t color) {
  return e.Rec(95, {index, 0, 0, 0, 0, style, width, 0, color, 0, 0});
}

// A line 10 wide from (20, 50) to (80, 50): 4 pixels before its start on
// its axis a square or round end is drawn, 5 across and 4.5 along only a
// square one; a flat end stops at the end point. A cosmetic pen has no end.
TEST(MetafilePens, EndCapsFollowTheStyleOfGeometricPens) {
  const struct {
    const char* name;
    std::function<Bytes()> make;
    bool onAxis, corner;
  } cases[] = {
      {"EMF pen, round", [] { return Emf().Pen(1, 0x000, 10, kBlue).Select(1).Rec(27, {20, 50}).Rec(54, {80, 50}).Build(); }, true, false},
      {"EMF pen, square", [] { return Emf().Pen(1, 0x100, 10, kBlue).Select(1).Rec(27, {20, 50}).Rec(54, {80, 50}).Build(); }, true, true},
      {"EMF pen, flat", [] { return Emf().Pen(1, 0x200, 10, kBlue).Select(1).Rec(27, {20, 50}).Rec(54, {80, 50}).Build(); }, false, false},
      {"EMF extended geometric pen, flat", [] {
         Emf e;
         return ExtPen(e, 1, 0x10200, 10, kBlue).Select(1).Points(4, {20, 50, 80, 50}).Build();
       }, false, false},
      {"EMF extended geometric pen, square", [] {
         Emf e;
         return ExtPen(e, 1, 0x10100, 10, kBlue).Select(1).Points(4, {20, 50, 80, 50}).Build();
       }, true, true},
      {"WMF pen, flat", [] { return Wmf().Pen(0x200, 10, kBlue).Select(0).Rec(0x0214, {50, 20}).Rec(0x0213, {50, 80}).Build(); }, false, false},
      {"WMF pen, square", [] { return Wmf().Pen(0x100, 10, kBlue).Select(0).Rec(0x0214, {50, 20}).Rec(0x0213, {50, 80}).Build(); }, true, true},
  };
  for (const auto& c : cases) {
    auto b = Play(c.make());
    EXPECT_EQ(Inked(*b, 16, 50), c.onAxis) << c.name;
    EXPECT_EQ(Inked(*b, 15, 46), c.corner) << c.name;
    EXPECT_TRUE(Inked(*b, 50, 46) && Inked(*b, 50, 53)) << c.name;
  }
  // Cosmetic pens ignore the bits: a pixel wide, ending at the end point.
  Emf e;
  ExtPen(e, 1, 0x100, 1, kBlue).Select(1).Points(4, {20, 50, 80, 50}).Pen(2, 0x100, 0, kBlue).Select(2).Points(4, {20, 60, 80, 60});
  auto b = Play(e.Build());
  for (const int y : {50, 60}) {
    EXPECT_TRUE(Inked(*b, 50, y)) << y;
    EXPECT_FALSE(Inked(*b, 50, y + 2) || Inked(*b, 18, y) || Inked(*b, 82, y)) << y;
  }
}

// An elbow 20 wide at (80, 20): a mitre fills the corner up to (90, 10),
// a round join the quarter circle of radius 10, a bevel the triangle. The
// mitre limit (an integer or a float in the record) bevels a right angle
// below the square root of 2, and belongs to the saved states.
TEST(MetafilePens, JoinsAndTheMitreLimit) {
  auto elbow = [](Emf& e) { return e.Points(4, {20, 20, 80, 20, 80, 80}).Build(); };
  const struct {
    const char* name;
    std::function<Bytes()> make;
    bool tip, edge;
  } cases[] = {
      {"round", [&] { Emf e; return elbow(e.Pen(1, 0x0000, 20, kBlue).Select(1)); }, false, true},
      {"bevel", [&] { Emf e; return elbow(e.Pen(1, 0x1000, 20, kBlue).Select(1)); }, false, false},
      {"mitre", [&] { Emf e; return elbow(ExtPen(e, 1, 0x12000, 20, kBlue).Select(1)); }, true, true},
      {"mitre, limit 1", [&] { Emf e; return elbow(e.Pen(1, 0x2000, 20, kBlue).Select(1).Rec(58, {1})); }, false, false},
      {"mitre, limit 1.0f", [&] { Emf e; return elbow(e.Pen(1, 0x2000, 20, kBlue).Select(1).Rec(58, {metafile_builder::f32(1)})); }, false, false},
      {"mitre, limit 0 refused", [&] { Emf e; return elbow(e.Pen(1, 0x2000, 20, kBlue).Select(1).Rec(58, {0})); }, true, true},
      {"mitre, limit restored", [&] {
         Emf e;
         return elbow(e.Pen(1, 0x2000, 20, kBlue).Select(1).Rec(33, {}).Rec(58, {1}).Rec(34, {-1}));
       }, true, true},
      {"bevel pen restored", [&] {
         Emf e;
         e.Pen(1, 0x1000, 20, kBlue).Pen(2, 0x2000, 20, kBlue).Select(1).Rec(33, {}).Select(2).Rec(34, {-1});
         return elbow(e);
       }, false, false},
      {"WMF mitre", [] { return Wmf().Pen(0x2000, 20, kBlue).Select(0).Rec(0x0325, {3, 20, 20, 80, 20, 80, 80}).Build(); }, true, true},
      {"WMF bevel", [] { return Wmf().Pen(0x1000, 20, kBlue).Select(0).Rec(0x0325, {3, 20, 20, 80, 20, 80, 80}).Build(); }, false, false},
  };
  for (const auto& c : cases) {
    auto b = Play(c.make());
    EXPECT_EQ(Inked(*b, 88, 12), c.tip) << c.name;
    EXPECT_EQ(Inked(*b, 86, 14), c.edge) << c.name;
    EXPECT_TRUE(Inked(*b, 50, 20) && Inked(*b, 80, 50) && Inked(*b, 75, 15)) << c.name;
  }
}

// Mitred corners may reach far past the line they join: a few bytes of a
// wide pen's sharp zigzag are refused where round corners draw.
TEST(MetafilePens, MitredCornersAreChargedToTheBudget) {
  for (const uint32_t join : {0x2000u, 0x0000u}) {
    Bytes tail;
    const int points = 2000;
    put32(tail, points);
    for (int i = 0; i < points; ++i) put32(tail, uint32_t(40 + 20 * (i % 2))), put32(tail, uint32_t(50 + i % 3));
    Emf e;
    e.Pen(1, join, 100, kBlue).Select(1).Rec(58, {metafile_builder::f32(100)}).Rec(4, {0, 0, 100, 100}, tail);
    TBitmap canvas;
    canvas.SetSize(400, 400);
    const TMetafilePlayResult result = PlayMetafile(canvas.Canvas(), e.Build(), Rect(0, 0, 400, 400));
    EXPECT_EQ(result.Outcome, join ? TMetafilePlayResult::OverBudget : TMetafilePlayResult::Complete) << join;
  }
}

// A 2 x 2 DIB: red, blue over lime, yellow (as the DIB's 0xRRGGBB).
Bytes Checker() { return metafile_builder::Dib24(2, 2, {0xFF0000, 0x0000FF, 0x00FF00, 0xFFFF00}); }
const uint32_t kCell[2][2] = {{kRed, kBlue}, {kLime, kYellow}};

// CreateDIBPatternBrushPt of a packed DIB with a 40-byte header.
Emf& DibPatternBrush(Emf& e, int index, const Bytes& dib, uint32_t type = 94, uint32_t usage = 0, uint32_t infoSize = 40) {
  return e.Rec(type, {index, usage, 32, infoSize, 32 + infoSize, int64_t(dib.size() - infoSize)}, dib);
}

// Every fill tiles the pattern one pixel for one pixel from the brush
// origin, which moves it.
TEST(MetafilePens, PatternBrushesTileEveryFill) {
  Bytes region;  // RGNDATA of one rectangle (10, 10)-(60, 60)
  for (int v : {32, 1, 1, 16, 10, 10, 60, 60, 10, 10, 60, 60}) put32(region, uint32_t(v));
  const struct {
    const char* name;
    std::function<void(Emf&)> fill;
    TRect inside;
  } cases[] = {
      {"rectangle", [](Emf& e) { e.Rectangle(10, 10, 60, 60); }, Rect(12, 12, 58, 58)},
      {"polygon", [](Emf& e) { e.Points(3, {10, 10, 90, 10, 10, 90}); }, Rect(12, 12, 40, 40)},
      {"ellipse", [](Emf& e) { e.Ellipse(10, 10, 90, 90); }, Rect(35, 35, 65, 65)},
      {"path", [](Emf& e) { e.Rec(59, {}).Rectangle(10, 10, 60, 60).Rec(60, {}).Rec(62, {0, 0, 100, 100}); }, Rect(12, 12, 58, 58)},
      {"region", [&](Emf& e) { e.Rec(71, {10, 10, 60, 60, int64_t(region.size()), 1}, region); }, Rect(12, 12, 58, 58)},
      {"pattern blit", [](Emf& e) {
         e.Rec(76, {0, 0, 0, 0, 10, 10, 50, 50, 0xF00021, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
       }, Rect(12, 12, 58, 58)},
  };
  for (const auto& c : cases)
    for (const int ox : {0, 1}) {
      Emf e;
      DibPatternBrush(e, 1, Checker()).Select(1).Select(Emf::kStock | 8);
      if (ox) e.Rec(13, {ox, 0});
      c.fill(e);
      auto b = Play(e.Build());
      int wrong = 0;
      for (int y = c.inside.Top; y < c.inside.Bottom; ++y)
        for (int x = c.inside.Left; x < c.inside.Right; ++x) wrong += At(*b, x, y) != kCell[y % 2][(x - ox + 2) % 2];
      EXPECT_EQ(wrong, 0) << c.name << " origin " << ox;
      EXPECT_EQ(At(*b, 95, 95), kWhite) << c.name;
    }
  // The 16-bit form's DIB pattern brush of colours.
  Bytes packed = Checker();
  auto b = Play(Wmf().Pen(5, 0, 0).Select(0).Rec(0x0142, {5, 0}, packed).Select(1).Rectangle(10, 10, 60, 60).Build());
  EXPECT_EQ(At(*b, 20, 20), kRed);
  EXPECT_EQ(At(*b, 21, 21), kYellow);
}

// A 2 x 2 monochrome DIB whose set bits run down the diagonal, with a
// colour table of red and lime.
Bytes MonoDib() {
  Bytes b;
  for (int v : {40, 2, 2}) put32(b, uint32_t(v));
  put16(b, 1), put16(b, 1);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  put32(b, 0xFF0000), put32(b, 0x00FF00);  // table: red, lime (blue byte first)
  put32(b, 0x40), put32(b, 0x80);          // rows bottom-up: 01, then 10
  return b;
}

// Monochrome patterns paint clear bits in the text colour and set bits in
// the background colour of each fill; a DIB pattern of one bit a pixel
// keeps its own colour table.
TEST(MetafilePens, MonochromePatternsTakeTheTextAndBackgroundColours) {
  const auto mono = MonoDib();
  const Bytes rowsTopFirst = {0x80, 0, 0x40, 0};  // 10, 01 in rows of two bytes
  // Green text on blue, one square; then red text, another square.
  auto emf = [&](uint32_t type, uint32_t usage) {
    Emf e;
    DibPatternBrush(e, 1, mono, type, usage, 48).Select(1).Select(Emf::kStock | 8);
    e.Rec(24, {kGreen}).Rec(25, {kBlue}).Rectangle(10, 10, 40, 40).Rec(24, {kRed}).Rectangle(50, 50, 90, 90);
    return e.Build();
  };
  auto wmf = [](uint16_t function, std::initializer_list<int> words, const Bytes& tail) {
    Wmf w;
    w.Rec(function, words, tail).Select(0).Pen(5, 0, 0).Select(1);
    w.Rec(0x0209, {int(kGreen & 0xFFFF), int(kGreen >> 16)}).Rec(0x0201, {int(kBlue & 0xFFFF), int(kBlue >> 16)});
    w.Rectangle(10, 10, 40, 40).Rec(0x0209, {int(kRed), 0}).Rectangle(50, 50, 90, 90);
    return w.Build();
  };
  const struct {
    const char* name;
    Bytes file;
    bool table;
  } cases[] = {
      {"EMF mono brush", emf(93, 1), false},
      {"EMF DIB pattern brush", emf(94, 0), true},
      {"WMF DIB brush of the bitmap kind", wmf(0x0142, {3, 0}, mono), false},
      {"WMF DIB brush of the DIB kind", wmf(0x0142, {5, 0}, mono), true},
      {"WMF pattern brush", wmf(0x01F9, {0, 2, 2, 2, 0x0101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, rowsTopFirst), false},
  };
  for (const auto& c : cases) {
    auto b = Play(c.file);
    for (const auto& [at, text] : {std::pair{Rect(12, 12, 38, 38), kGreen}, std::pair{Rect(52, 52, 88, 88), kRed}}) {
      int wrong = 0;
      for (int y = at.Top; y < at.Bottom; ++y)
        for (int x = at.Left; x < at.Right; ++x) {
          const bool set = (x + y) % 2 == 0;
          wrong += At(*b, x, y) != (c.table ? (set ? kLime : kRed) : (set ? kBlue : text));
        }
      EXPECT_EQ(wrong, 0) << c.name << " at " << at.Left;
    }
  }
}

// Hatches keep their colours over the background and move with the
// brush origin.
TEST(MetafilePens, HatchesFollowTheBrushOrigin) {
  for (const int oy : {0, 2}) {
    Emf e;
    e.Brush(1, 2, kBlue, 0).Select(1).Select(Emf::kStock | 8).Rec(18, {1}).Rec(13, {0, oy}).Rectangle(0, 0, 100, 100);
    auto b = Play(e.Build());
    EXPECT_EQ(Count(*b, Rect(0, 4, 100, 5), kBlue), oy == 0 ? 100 : 0) << oy;
    EXPECT_EQ(Count(*b, Rect(0, 6, 100, 7), kBlue), oy == 2 ? 100 : 0) << oy;
    EXPECT_EQ(Count(*b, Rect(0, 0, 100, 100), kBlue) + Count(*b, Rect(0, 0, 100, 100), kWhite), 100 * 100) << oy;
  }
}

// Patterns are bounded where they are read: a header claiming a huge one
// over a few bytes, or more patterns than a drawing may hold, paint grey;
// decoding one is charged to the drawing's budget.
TEST(MetafilePens, PatternSizesAreBounded) {
  Bytes huge = Checker();
  huge[4] = 0x60, huge[5] = 0xEA, huge[8] = 0x60, huge[9] = 0xEA;  // 60000 x 60000
  Emf e;
  DibPatternBrush(e, 1, huge).Select(1).Select(Emf::kStock | 8).Rectangle(0, 0, 50, 50);
  Bytes wide = MonoDib();
  wide[5] = 0x10;  // 4098 x 2 over two rows of four bytes
  DibPatternBrush(e, 2, wide, 93, 0, 48).Select(2).Rectangle(50, 50, 100, 100);
  auto b = Play(e.Build());
  EXPECT_EQ(At(*b, 10, 10), kGrey);
  EXPECT_EQ(At(*b, 60, 60), kGrey);

  // Clear bits, 512 x 512 each: the drawing holds sixteen such patterns.
  Bytes big;
  for (int v : {40, 512, 512}) put32(big, uint32_t(v));
  put16(big, 1), put16(big, 1);
  for (int i = 0; i < 8; ++i) put32(big, 0);
  big.resize(big.size() + 64 * 512, 0);
  Emf many(100, 100, 32);
  many.Select(Emf::kStock | 8);
  for (int i = 1; i <= 17; ++i) DibPatternBrush(many, i, big, 93, 0, 48);
  many.Select(16).Rectangle(0, 0, 50, 50).Select(17).Rectangle(50, 0, 100, 50);
  b = Play(many.Build());
  EXPECT_EQ(At(*b, 10, 10), kBlack);
  EXPECT_EQ(At(*b, 60, 10), kGrey);

  TBitmap canvas;
  canvas.SetSize(100, 100);
  TDrawBudget budget(100000, 1000, 1000);
  Emf one;
  DibPatternBrush(one, 1, big, 93, 0, 48).Select(1).Rectangle(0, 0, 10, 10);
  EXPECT_EQ(PlayMetafile(canvas.Canvas(), one.Build(), Rect(0, 0, 100, 100), &budget).Outcome,
            TMetafilePlayResult::OverBudget);
}

// Gradient triangles go through the mapping like any shape: two of them
// shade a square (scaled to half its size) without a seam, each corner in
// its own colour.
TEST(MetafilePens, GradientTrianglesShadeThroughTheMapping) {
  auto vertex = [](Bytes& b, int x, int y, uint32_t rgb) {
    put32(b, uint32_t(x)), put32(b, uint32_t(y));
    for (int k = 0; k < 3; ++k) put16(b, ((rgb >> (8 * k)) & 0xFF) << 8);
    put16(b, 0);
  };
  Bytes square;
  vertex(square, 0, 0, kRed), vertex(square, 100, 0, kGreen), vertex(square, 100, 100, kBlue), vertex(square, 0, 100, kBlack);
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u, 0u, 1u, 9u}) put32(square, i);  // the last names no vertex
  Emf e;
  e.Xform(35, 0.5f, 0, 0, 0.5f, 0, 0).Rec(118, {0, 0, 100, 100, 4, 3, 2}, square);
  auto b = Play(e.Build());
  EXPECT_EQ(Count(*b, Rect(0, 0, 50, 50), kWhite), 0);
  EXPECT_EQ(Count(*b, Rect(50, 0, 100, 100), kWhite) + Count(*b, Rect(0, 50, 50, 100), kWhite), 50 * 100 + 50 * 50);
  auto channels = [&](int x, int y) {
    const uint32_t c = At(*b, x, y);
    return std::vector<int>{int(c & 0xFF), int((c >> 8) & 0xFF), int(c >> 16)};
  };
  for (const auto& [x, y, want] : {std::tuple{0, 0, std::vector<int>{250, 2, 0}}, std::tuple{49, 0, std::vector<int>{3, 250, 2}},
                                   std::tuple{49, 49, std::vector<int>{0, 2, 250}}, std::tuple{0, 49, std::vector<int>{3, 0, 2}}})
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(channels(x, y)[k], want[k], 4) << x << "," << y << " channel " << k;
}

}  // namespace
