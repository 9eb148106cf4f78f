#include <gtest/gtest.h>

#include <functional>

#include "platform/draw_budget.h"
#include "platform/graphics.h"
#include "platform/graphics_rows.h"
#include "platform/pixel_region.h"

namespace {

// A ring: (2,2)-(22,22) with a hole (8,8)-(16,16).
std::shared_ptr<const TPixelRegion> Ring() {
  TPixelRegion outer(Rect(2, 2, 22, 22)), ring;
  EXPECT_TRUE(TPixelRegion::Combine(outer, TPixelRegion(Rect(8, 8, 16, 16)), TPixelRegion::Op::Diff, ring, nullptr));
  return std::make_shared<const TPixelRegion>(std::move(ring));
}

}  // namespace

// Every way of drawing keeps to a clip region with a hole: the hole and the
// outside are left as they were (palette indices and the fourth byte of
// 32-bit pixels included), the ring is drawn.
TEST(GraphicsClipRegion, EveryOperationKeepsToTheRegion) {
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(24, 24);
  picture.Canvas().Brush().Color = clRed;
  picture.Canvas().FillRect(Rect(0, 0, 24, 24));
  TBitmap alpha;
  alpha.SetPixelFormat(pf32bit);
  alpha.SetSize(24, 24);
  for (int y = 0; y < 24; ++y)
    for (uint32_t& p : std::span(reinterpret_cast<uint32_t*>(alpha.ScanLine(y)), 24)) p = 0xFF0000FF;  // opaque red

  const struct {
    const char* name;
    std::function<void(TCanvas&)> draw;
  } ops[] = {
      {"solid fill", [](TCanvas& c) { c.FillRect(Rect(0, 0, 24, 24)); }},
      {"hatched fill",
       [](TCanvas& c) {
         c.Brush().Style = bsCross;
         c.FillRect(Rect(0, 0, 24, 24));
       }},
      {"smoothed fill",
       [](TCanvas& c) {
         c.AntiAlias = true;
         c.FillRect(Rect(0, 0, 24, 24));
       }},
      {"ellipse", [](TCanvas& c) { c.Ellipse(-20, -20, 44, 44); }},
      {"thick line",
       [](TCanvas& c) {
         c.Pen().Width = 30;
         c.MoveTo(0, 12);
         c.LineTo(24, 12);
       }},
      {"pixels",
       [](TCanvas& c) {
         for (int y = 0; y < 24; ++y)
           for (int x = 0; x < 24; ++x) c.SetPixel(x, y, clRed);
       }},
      {"copy", [&](TCanvas& c) { c.Draw(0, 0, picture); }},
      {"stretch", [&](TCanvas& c) { c.StretchDraw(Rect(-4, -4, 28, 28), picture); }},
      {"blend", [&](TCanvas& c) { gfx::AlphaBlendToCanvas(c, Rect(0, 0, 24, 24), alpha); }},
      {"text",
       [](TCanvas& c) {
         c.Font().SetHeight(-40);
         c.Brush().Style = bsSolid;
         c.TextOut(-4, -10, "MM");
       }},
  };
  for (const TPixelFormat pf : {pf8bit, pf24bit, pf32bit}) {
    for (const auto& op : ops) {
      const std::string what = std::string(op.name) + " on " + std::to_string(TBitmap::BitsPerPixel(pf)) + " bits";
      TBitmap b;
      b.SetPixelFormat(pf);
      b.SetSize(24, 24);
      // White everywhere, with a fourth byte of its own in 32 bits.
      b.Canvas().Brush().Color = clWhite;
      b.Canvas().FillRect(Rect(0, 0, 24, 24));
      if (pf == pf32bit)
        for (int y = 0; y < 24; ++y)
          for (int x = 0; x < 24; ++x) b.ScanLine(y)[4 * x + 3] = 0x5A;
      TCanvas& c = b.Canvas();
      c.SetClipRegion(Ring());
      EXPECT_EQ(c.ClipRect(), Rect(2, 2, 22, 22)) << what;
      c.Brush().Color = clRed;
      c.Pen().Color = clRed;
      op.draw(c);
      int drawn = 0, spoiled = 0;
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
          const bool inRing = x >= 2 && x < 22 && y >= 2 && y < 22 && !(x >= 8 && x < 16 && y >= 8 && y < 16);
          if (inRing) {
            drawn += b.PixelColor(x, y) != clWhite;
            continue;
          }
          spoiled += b.PixelColor(x, y) != clWhite || (pf == pf32bit && b.ScanLine(y)[4 * x + 3] != 0x5A) ||
                     (pf == pf8bit && b.ScanLine(y)[x] != b.ScanLine(0)[0]);
        }
      EXPECT_EQ(spoiled, 0) << what;
      EXPECT_GT(drawn, 40) << what;
    }
  }
}

TEST(GraphicsClipRegion, RectangleAndRegionCutEachOther) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(24, 24);
  TCanvas& c = b.Canvas();
  c.SetClipRegion(Ring());
  c.SetClipRect(Rect(0, 0, 12, 24));  // the region stays
  EXPECT_EQ(c.ClipRect(), Rect(2, 2, 12, 22));
  EXPECT_TRUE(c.PtVisible(5, 5));
  EXPECT_FALSE(c.PtVisible(10, 10));  // the hole
  EXPECT_FALSE(c.PtVisible(15, 5));   // past the rectangle
  c.Brush().Color = clRed;
  c.FillRect(Rect(0, 0, 24, 24));
  EXPECT_EQ(b.PixelColor(5, 5), clRed);
  EXPECT_EQ(b.PixelColor(10, 10), clBlack);
  EXPECT_EQ(b.PixelColor(15, 5), clBlack);
  c.SetClipRegion(nullptr);
  EXPECT_EQ(c.ClipRect(), Rect(0, 0, 12, 24));
  c.SetClipRegion(Ring());
  c.ResetClip();  // both go
  EXPECT_EQ(c.ClipRegion(), nullptr);
  EXPECT_EQ(c.ClipRect(), Rect(0, 0, 24, 24));
  EXPECT_TRUE(c.PtVisible(10, 10));
  EXPECT_FALSE(c.PtVisible(24, 0));
  // An empty region lets nothing through.
  c.SetClipRegion(std::make_shared<const TPixelRegion>());
  EXPECT_EQ(c.ClipRect(), TRect{});
  c.Brush().Color = clBlue;
  c.FillRect(Rect(0, 0, 24, 24));
  EXPECT_EQ(b.PixelColor(5, 5), clRed);
}

// Passes the canvas makes beyond what it was asked to draw are charged to a
// budget it is given: putting back what a clip region keeps out of a
// bitmap copied in (a copy and a restore of the box), and shapes cut where
// they reach far past the bitmap. Past the budget, they are left undrawn.
TEST(GraphicsClipRegion, WorkOfItsOwnIsChargedToTheBudget) {
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(24, 24);
  picture.Canvas().Brush().Color = clRed;
  picture.Canvas().FillRect(Rect(0, 0, 24, 24));
  const struct {
    const char* name;
    std::function<void(TCanvas&)> draw;
    int64_t least, most;  // charged
  } cases[] = {
      {"copy", [&](TCanvas& c) { c.Draw(0, 0, picture); }, 800, 800},
      {"far ellipse", [](TCanvas& c) { c.Ellipse(-100000000, 0, 23, 23); }, 1, 100000},
  };
  for (const auto& k : cases)
    for (const bool enough : {true, false}) {
      TBitmap b;
      b.SetPixelFormat(pf32bit);
      b.SetSize(24, 24);
      b.Canvas().Brush().Color = clWhite;
      b.Canvas().FillRect(Rect(0, 0, 24, 24));
      TCanvas& c = b.Canvas();
      c.SetClipRegion(Ring());
      c.Brush().Color = clRed;
      TDrawBudget budget(enough ? k.most : k.least - 1, 0, 0);
      c.Budget = &budget;
      k.draw(c);
      int drawn = 0;
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) drawn += b.PixelColor(x, y) != clWhite;
      EXPECT_EQ(budget.Exceeded(), !enough) << k.name;
      EXPECT_EQ(drawn > 0, enough) << k.name;
      if (enough) {
        EXPECT_GE(budget.PixelsUsed(), k.least) << k.name;
      }
    }
}
