#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/magic_wand.h"
#include "imaging/core/mask.h"
#include "imaging/core/pixel_utils.h"

namespace {

// A picture drawn from text rows: '#' is 200 gray, '+' 205, anything else 0.
std::unique_ptr<TIEBitmap> Picture(const std::vector<const char*>& rows) {
  const int h = static_cast<int>(rows.size()), w = static_cast<int>(std::strlen(rows[0]));
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = rows[y][x] == '#' ? 200 : rows[y][x] == '+' ? 205 : 0;
      b->WriteRGBAt(x, y, TRGB{v, v, v});
    }
  return b;
}

int Selected(TIEMask& m) {
  int n = 0;
  for (int y = 0; y < m.GetHeight(); ++y)
    for (int x = 0; x < m.GetWidth(); ++x) n += m.IsSelected(x, y);
  return n;
}

std::vector<TPoint> Pts(std::initializer_list<std::pair<int, int>> l) {
  std::vector<TPoint> v;
  for (auto [x, y] : l) v.push_back(TPoint{x, y});
  return v;
}

}  // namespace

TEST(MagicWand, SinglePixelAndWholePicture) {
  auto pic = Picture({".....", "..#..", "....."});
  TIEMask m;
  m.Prepare(5, 3, 8);
  IEMagicWandFill(pic.get(), 2, 1, false, 0, &m, 255);
  EXPECT_EQ(Selected(m), 1);
  m.ClearAll();
  IEMagicWandFill(pic.get(), 2, 1, true, 0, &m, 255);
  EXPECT_EQ(Selected(m), 9);
  EXPECT_EQ(IEMagicWandPolygon(pic.get(), 2, 1, false, 0),
            Pts({{2, 1}, {3, 1}, {3, 1}, {3, 2}, {3, 2}, {2, 2}, {2, 2}, {2, 1}}));

  auto corner = Picture({"#.", ".."});
  m.Prepare(2, 2, 8);
  IEMagicWandFill(corner.get(), 0, 0, true, 0, &m, 255);
  EXPECT_EQ(Selected(m), 4);  // clipped at the border

  auto flat = Picture({"....", "....", "...."});
  m.Prepare(4, 3, 1);
  IEMagicWandFill(flat.get(), 3, 2, false, 0, &m, 1);
  EXPECT_EQ(Selected(m), 12);
  EXPECT_EQ(IEMagicWandPolygon(flat.get(), 1, 1, false, 0),
            Pts({{0, 0}, {4, 0}, {4, 0}, {4, 3}, {4, 3}, {0, 3}, {0, 3}, {0, 0}}));

  // Outside the picture nothing happens.
  m.ClearAll();
  IEMagicWandFill(flat.get(), 4, 0, false, 0, &m, 1);
  EXPECT_EQ(Selected(m), 0);
  EXPECT_TRUE(IEMagicWandPolygon(flat.get(), -1, 0, false, 0).empty());
}

TEST(MagicWand, ConnectivityTolerancesAndHoles) {
  // Two areas touching only at a corner, and a hole in the left one.
  auto pic = Picture({
      "###...",
      "#.#...",
      "###...",
      "...+##",
      "...###",
  });
  TIEMask m;
  m.Prepare(6, 5, 8);
  IEMagicWandFill(pic.get(), 0, 0, false, 0, &m, 255);
  EXPECT_EQ(Selected(m), 8);       // the ring, not the hole, not the other area
  EXPECT_FALSE(m.IsSelected(1, 1));
  m.ClearAll();
  IEMagicWandGlobal(pic.get(), 0, 0, 0, &m, 255);
  EXPECT_EQ(Selected(m), 13);      // both areas but the '+' pixel
  m.ClearAll();
  IEMagicWandGlobal(pic.get(), 0, 0, 5, &m, 255);
  EXPECT_EQ(Selected(m), 14);
  m.ClearAll();
  IEMagicWandFill(pic.get(), 0, 0, false, 255, &m, 255);
  EXPECT_EQ(Selected(m), 30);
  // The polygon follows the outer outline only: a square around the ring.
  EXPECT_EQ(IEMagicWandPolygon(pic.get(), 0, 0, false, 0),
            Pts({{0, 0}, {3, 0}, {3, 0}, {3, 3}, {3, 3}, {0, 3}, {0, 3}, {0, 0}}));
}

TEST(MagicWand, MaxFilterGrowthAndOtherFormats) {
  // With MaxFilter the outline grows only inside the region's bounding box.
  auto pic = Picture({
      ".....",
      ".#...",
      ".###.",
      ".....",
  });
  const auto grown = IEMagicWandPolygon(pic.get(), 1, 1, true, 0);
  EXPECT_EQ(grown, Pts({{1, 1}, {4, 1}, {4, 1}, {4, 3}, {4, 3}, {1, 3}, {1, 3}, {1, 1}}));
  TIEMask m;
  m.Prepare(5, 4, 8);
  IEMagicWandFill(pic.get(), 1, 1, true, 0, &m, 255);
  EXPECT_EQ(Selected(m), 18);  // grows on every side up to the border (row 0 only above the "#")
  EXPECT_TRUE(m.IsSelected(0, 3));

  TIEBitmap bw(10, 4, ie1g);
  for (int y = 0; y < 4; ++y) std::memset(bw.Scanline(y), 0, 4);
  for (int y = 0; y < 4; ++y) IESetBit(bw.Scanline(y), 5, true);  // a white column splits the picture
  m.Prepare(10, 4, 1);
  IEMagicWandFill(&bw, 0, 0, false, 0, &m, 1);
  EXPECT_EQ(Selected(m), 20);
}

// The outline's grid (16 cells a pixel of the region's box) is bounded: a
// region whose grid passes the limit is refused with a reason, one within it
// is traced as before. The limit is lowered here to keep the pictures small.
TEST(MagicWand, OutlineOfARegionPastTheGridLimitIsRefused) {
  const int64_t saved = IEMagicWandOutlineCells;
  auto flat = Picture({"....", "....", "...."});  // grid of 20 x 16 cells
  struct Case { int64_t limit; bool traced; } cases[] = {{320, true}, {319, false}, {0, false}};
  for (const auto& c : cases) {
    IEMagicWandOutlineCells = c.limit;
    std::string reason = "left from before";
    const auto outline = IEMagicWandPolygon(flat.get(), 1, 1, false, 0, &reason);
    IEMagicWandOutlineCells = saved;
    EXPECT_EQ(outline.empty(), !c.traced) << c.limit;
    EXPECT_EQ(reason.empty(), c.traced) << c.limit << ": " << reason;
  }
}

// A region with a concave corner: the outline turns inward there, and the
// mask fill adds to what the mask held, with the value asked for.
TEST(MagicWand, ConcaveOutlineAndMaskAccumulates) {
  auto pic = Picture({
      ".....",
      ".#...",
      ".###.",
      ".....",
  });
  auto outline = IEMagicWandPolygon(pic.get(), 1, 1, false, 0);
  outline.erase(std::unique(outline.begin(), outline.end()), outline.end());
  EXPECT_EQ(outline, Pts({{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 3}, {1, 3}, {1, 1}}));
  TIEMask m;
  m.Prepare(5, 4, 8);
  m.SetValue(4, 0, 9);
  IEMagicWandFill(pic.get(), 3, 2, false, 0, &m, 77);
  EXPECT_EQ(m.GetValue(4, 0), 9);
  EXPECT_EQ(m.GetValue(1, 1), 77);
  EXPECT_EQ(m.GetValue(3, 2), 77);
  EXPECT_EQ(m.GetValue(0, 0), 0);
}

// A negative tolerance matches nothing, not even the seed: nothing is filled
// or selected, and there is no outline.
TEST(MagicWand, NegativeToleranceMatchesNothing) {
  auto pic = Picture({"....", "....", "...."});
  TIEMask m;
  m.Prepare(4, 3, 8);
  IEMagicWandFill(pic.get(), 1, 1, false, -1, &m, 255);
  IEMagicWandFill(pic.get(), 1, 1, true, -1, &m, 255);
  IEMagicWandGlobal(pic.get(), 1, 1, -1, &m, 255);
  EXPECT_EQ(Selected(m), 0);
  EXPECT_TRUE(IEMagicWandPolygon(pic.get(), 1, 1, false, -1).empty());
  EXPECT_TRUE(IEMagicWandPolygon(pic.get(), 1, 1, true, -1).empty());
  // A mask smaller than the picture takes the part it has.
  TIEMask small;
  small.Prepare(2, 2, 8);
  IEMagicWandFill(pic.get(), 3, 2, true, 0, &small, 255);
  IEMagicWandGlobal(pic.get(), 3, 2, 0, &small, 255);
  EXPECT_EQ(Selected(small), 4);
}
