#include "platform/draw_budget.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/metafile_player.h"
#include "tests/metafile_builder.h"

namespace {

TEST(DrawBudget, PixelLimitFollowsTheCanvasWithinRange) {
  const TDrawBudget::TLimits cover64{kIEMaxPixels, 64, 1000, 10, 10};
  TDrawBudget::TLimits noFactor = cover64;
  noFactor.CoverPerCanvas = 0;
  const struct {
    const char* name;
    TDrawBudget budget;
    int64_t pixels;
  } cases[] = {
      {"64 covers", TDrawBudget(cover64, 10, 10), 6400},
      {"the floor for a small canvas", TDrawBudget(cover64, 2, 2), 1000},
      {"no canvas", TDrawBudget(cover64, -5, 100), 1000},
      {"a canvas past 32 bits a side saturates", TDrawBudget(cover64, INT64_MAX, INT64_MAX), INT64_MAX},
      {"no factor leaves the floor", TDrawBudget(noFactor, 100, 100), 1000},
      {"exact amounts", TDrawBudget(15000, 1, 1), 15000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.budget.PixelLimit(), c.pixels) << c.name;
}

// The first part spent names the reason, and nothing more is taken after it,
// however small; a negative amount gives nothing back.
TEST(DrawBudget, FirstSpentPartIsTheReason) {
  TDrawBudget budget(100, 10, 10);
  EXPECT_TRUE(budget.Pixels(-50));
  EXPECT_TRUE(budget.Pixels(100));
  EXPECT_TRUE(budget.Points(10));
  EXPECT_FALSE(budget.Points(1));
  EXPECT_FALSE(budget.Glyphs(1));
  EXPECT_EQ(budget.Reason(), "the drawing passes its work budget of 10 points");
  EXPECT_EQ(budget.PixelsUsed(), 100);
  EXPECT_EQ(budget.GlyphsUsed(), 0);
}

// A metafile played without a budget of its own draws under the process's
// limits, so that a tool lowering them lowers every drawing.
TEST(DrawBudget, PlayingUsesTheProcesssMetafileLimits) {
  namespace mb = metafile_builder;
  mb::Emf e;
  e.Brush(1, 0, 0x0000FF).Select(1).Points(3, {0, 0, 50, 0, 50, 50, 0, 50});
  const mb::Bytes data = e.Build();
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(100, 100);
  const TDrawBudget::TLimits saved = TDrawBudget::MetafileLimits();
  TDrawBudget::MetafileLimits().Points = 3;
  const TMetafilePlayResult lowered = PlayMetafile(bmp.Canvas(), data, Rect(0, 0, 100, 100));
  TDrawBudget::MetafileLimits() = saved;
  EXPECT_EQ(lowered.Outcome, TMetafilePlayResult::OverBudget);
  EXPECT_EQ(lowered.Reason, "the drawing passes its work budget of 3 points");
  EXPECT_TRUE(PlayMetafile(bmp.Canvas(), data, Rect(0, 0, 100, 100)).Ok());
}

// A gradient works out every pixel's colour and a text lays out and draws
// every glyph: each costs more than filling the same shape, and is charged
// so before it is drawn.
TEST(DrawBudget, GradientsAndGlyphsCostMoreThanTheirFill) {
  namespace mb = metafile_builder;
  auto used = [](const mb::Bytes& data) {
    TBitmap bmp;
    bmp.SetPixelFormat(pf32bit);
    bmp.SetSize(100, 100);
    TDrawBudget budget(int64_t(1) << 40, 1 << 20, 1 << 20);
    EXPECT_TRUE(PlayMetafile(bmp.Canvas(), data, Rect(0, 0, 100, 100), &budget).Ok());
    return budget.PixelsUsed();
  };
  mb::Emf plain;
  plain.Brush(1, 0, 0x0000FF).Select(1).Select(mb::Emf::kStock | 8).Points(3, {0, 0, 100, 0, 0, 100});
  mb::Emf gradient;
  mb::Bytes vertices;
  for (const auto& c : {std::array<int, 2>{0, 0}, {100, 0}, {0, 100}}) {
    mb::put32(vertices, uint32_t(c[0])), mb::put32(vertices, uint32_t(c[1]));
    for (int k = 0; k < 4; ++k) mb::put16(vertices, 0xFF00);
  }
  for (uint32_t k = 0; k < 3; ++k) mb::put32(vertices, k);
  gradient.Rec(118, {0, 0, 100, 100, 3, 1, 2}, vertices);
  EXPECT_GE(used(gradient.Build()) - used(plain.Build()), (TDrawWork::kMetafileGradientPixel - 1) * 50 * 50);
  mb::Emf text;
  text.Font(1, -10).Select(1).TextW(0, 0, std::u16string(1000, u'W'));
  EXPECT_GE(used(text.Build()), 1000 * TDrawWork::kMetafileGlyph);
}

}  // namespace
