#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/pixel_region.h"

namespace {

// Regions are checked against plain grids of pixels over (-8..56)².
constexpr int kLo = -8, kHi = 56, kSide = kHi - kLo;
using Grid = std::vector<bool>;

Grid GridOf(const TPixelRegion& r) {
  Grid g(kSide * kSide);
  for (int y = kLo; y < kHi; ++y)
    for (int x = kLo; x < kHi; ++x) g[size_t((y - kLo) * kSide + x - kLo)] = r.Contains(x, y);
  return g;
}

Grid GridOf(const std::vector<TRect>& rects) {
  Grid g(kSide * kSide);
  for (const TRect& q : rects)
    for (int y = q.Top; y < q.Bottom; ++y)
      for (int x = q.Left; x < q.Right; ++x) g[size_t((y - kLo) * kSide + x - kLo)] = true;
  return g;
}

// The form every region keeps: bands top to bottom, not overlapping, no
// band continuing the one above with the same spans, spans sorted with a
// gap between them, and bounds that touch the pixels.
void ExpectCanonical(const TPixelRegion& r, const std::string& what) {
  const std::vector<TRect> rects = r.Rects();
  TRect box{};
  for (size_t i = 0; i < rects.size(); ++i) {
    const TRect& q = rects[i];
    ASSERT_FALSE(q.IsEmpty()) << what;
    UnionRect(box, box, q);
    if (i == 0) continue;
    const TRect& p = rects[i - 1];
    if (p.Top == q.Top) {
      ASSERT_EQ(p.Bottom, q.Bottom) << what;
      ASSERT_LT(p.Right, q.Left) << what;
    } else {
      ASSERT_LE(p.Bottom, q.Top) << what;
    }
  }
  // Neighbouring bands that touch differ.
  auto band = [&](int top) {
    std::vector<std::pair<int, int>> s;
    for (const TRect& q : rects)
      if (q.Top == top) s.emplace_back(q.Left, q.Right);
    return s;
  };
  for (size_t i = 1; i < rects.size(); ++i)
    if (rects[i].Top != rects[i - 1].Top && rects[i].Top == rects[i - 1].Bottom) {
      ASSERT_NE(band(rects[i].Top), band(rects[i - 1].Top)) << what;
    }
  EXPECT_EQ(r.Bounds(), box) << what;
  EXPECT_EQ(r.Empty(), rects.empty()) << what;
}

std::vector<TRect> RandomRects(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> at(kLo + 2, kHi - 12), size(0, 10);
  std::vector<TRect> out;
  for (int i = 0; i < n; ++i) {
    const int l = at(rng), t = at(rng);
    out.push_back(Rect(l, t, l + size(rng), t + size(rng)));
  }
  return out;
}

TPixelRegion Make(const std::vector<TRect>& rects) {
  TPixelRegion r;
  EXPECT_TRUE(TPixelRegion::FromRects(rects, r, nullptr));
  return r;
}

}  // namespace

TEST(PixelRegion, UnionsAndBooleanOperationsMatchAPixelGrid) {
  std::mt19937 rng(7);
  const struct {
    TPixelRegion::Op op;
    bool (*keeps)(bool, bool);
  } ops[] = {{TPixelRegion::Op::And, [](bool a, bool b) { return a && b; }},
             {TPixelRegion::Op::Or, [](bool a, bool b) { return a || b; }},
             {TPixelRegion::Op::Xor, [](bool a, bool b) { return a != b; }},
             {TPixelRegion::Op::Diff, [](bool a, bool b) { return a && !b; }}};
  for (int round = 0; round < 60; ++round) {
    const std::vector<TRect> ra = RandomRects(rng, 1 + round % 9), rb = RandomRects(rng, 1 + round % 5);
    const TPixelRegion a = Make(ra), b = Make(rb);
    ExpectCanonical(a, "union");
    ASSERT_EQ(GridOf(a), GridOf(ra)) << round;
    const Grid ga = GridOf(ra), gb = GridOf(rb);
    for (const auto& o : ops) {
      TPixelRegion out;
      ASSERT_TRUE(TPixelRegion::Combine(a, b, o.op, out, nullptr));
      ExpectCanonical(out, "combined");
      Grid want(ga.size());
      for (size_t i = 0; i < want.size(); ++i) want[i] = o.keeps(ga[i], gb[i]);
      ASSERT_EQ(GridOf(out), want) << "round " << round << " op " << int(o.op);
    }
  }
  // Taking away everything leaves nothing; a region equals itself rebuilt
  // from its own rectangles.
  const TPixelRegion a = Make({Rect(0, 0, 10, 10), Rect(5, 5, 20, 20)});
  TPixelRegion none;
  ASSERT_TRUE(TPixelRegion::Combine(a, a, TPixelRegion::Op::Diff, none, nullptr));
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Bounds(), TRect{});
  EXPECT_EQ(Make(a.Rects()), a);
  EXPECT_FALSE(a.IsRect());
  EXPECT_TRUE(Make({Rect(0, 0, 5, 5), Rect(5, 0, 9, 5), Rect(0, 5, 9, 7)}).IsRect());  // touching pieces are one
}

TEST(PixelRegion, FramesOffsetsAndRows) {
  // An L of two rectangles: its frame follows the outline only, not the
  // seam between them.
  const TPixelRegion l = Make({Rect(0, 0, 10, 20), Rect(10, 10, 30, 20)});
  TPixelRegion frame;
  ASSERT_TRUE(TPixelRegion::Frame(l, 2, 3, frame, nullptr));
  ExpectCanonical(frame, "frame");
  const Grid g = GridOf(l);
  auto in = [&](int x, int y) { return x >= kLo && x < kHi && y >= kLo && y < kHi && g[size_t((y - kLo) * kSide + x - kLo)]; };
  for (int y = kLo; y < kHi; ++y)
    for (int x = kLo; x < kHi; ++x) {
      const bool want = in(x, y) && !(in(x - 2, y) && in(x + 2, y) && in(x, y - 3) && in(x, y + 3));
      ASSERT_EQ(frame.Contains(x, y), want) << x << "," << y;
    }
  EXPECT_FALSE(frame.Contains(10, 15));  // the seam

  TPixelRegion moved = l;
  ASSERT_TRUE(moved.Offset(-5, 7));
  EXPECT_EQ(moved.Bounds(), Rect(-5, 7, 25, 27));
  EXPECT_TRUE(moved.Contains(20, 20));
  EXPECT_FALSE(moved.Contains(20, 16));
  EXPECT_FALSE(moved.Offset(INT32_MAX, 0));  // would leave 32 bits: refused whole
  EXPECT_EQ(moved.Bounds(), Rect(-5, 7, 25, 27));

  const std::span<const int32_t> row = l.Row(15);
  EXPECT_EQ(std::vector<int32_t>(row.begin(), row.end()), (std::vector<int32_t>{0, 30}));
  EXPECT_TRUE(l.Row(20).empty());
  EXPECT_TRUE(l.Row(-1).empty());
}

TEST(PixelRegion, PathsCoverThePixelsWhoseCentresTheyEnclose) {
  // A triangle: every pixel centre inside by the sides' equations, but for
  // centres within a pixel of a side.
  TCanvasPath tri;
  const double v[3][2] = {{4, 4}, {44, 4}, {24, 44}};
  tri.MoveTo(v[0][0], v[0][1]);
  tri.LineTo(v[1][0], v[1][1]);
  tri.LineTo(v[2][0], v[2][1]);  // left open: filling closes it
  TPixelRegion r;
  ASSERT_TRUE(TPixelRegion::FromPath(tri, frAlternate, Rect(-100, -100, 100, 100), r, nullptr));
  ExpectCanonical(r, "triangle");
  int wrong = 0, inside = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      bool in = true, near = false;
      for (int k = 0; k < 3; ++k) {
        const double* a = v[k];
        const double* b = v[(k + 1) % 3];
        // Distance from the side, positive on the inner side.
        const double d = ((b[0] - a[0]) * (y + 0.5 - a[1]) - (b[1] - a[1]) * (x + 0.5 - a[0])) /
                         std::hypot(b[0] - a[0], b[1] - a[1]);
        in = in && d > 0;
        near = near || std::fabs(d) < 1;
      }
      inside += in;
      wrong += !near && r.Contains(x, y) != in;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(inside, 600);

  // A star drawn in one stroke: its middle is outside by alternation and
  // inside by winding.
  TCanvasPath star;
  const double pts[5][2] = {{24, 2}, {37, 44}, {2, 17}, {46, 17}, {11, 44}};
  star.MoveTo(pts[0][0], pts[0][1]);
  for (int k = 1; k < 5; ++k) star.LineTo(pts[k][0], pts[k][1]);
  star.Close();
  TPixelRegion alt, wind;
  ASSERT_TRUE(TPixelRegion::FromPath(star, frAlternate, Rect(0, 0, 48, 48), alt, nullptr));
  ASSERT_TRUE(TPixelRegion::FromPath(star, frWinding, Rect(0, 0, 48, 48), wind, nullptr));
  EXPECT_FALSE(alt.Contains(24, 26));
  EXPECT_TRUE(wind.Contains(24, 26));
  EXPECT_TRUE(alt.Contains(24, 8));

  // A circle of curves; only what lies within the given box is kept.
  TCanvasPath circle;
  const double k = 0.5523 * 20;
  circle.MoveTo(44, 24);
  circle.CurveTo(44, 24 + k, 24 + k, 44, 24, 44);
  circle.CurveTo(24 - k, 44, 4, 24 + k, 4, 24);
  circle.CurveTo(4, 24 - k, 24 - k, 4, 24, 4);
  circle.CurveTo(24 + k, 4, 44, 24 - k, 44, 24);
  ASSERT_TRUE(TPixelRegion::FromPath(circle, frWinding, Rect(0, 0, 48, 30), r, nullptr));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      const double d = std::hypot(x + 0.5 - 24, y + 0.5 - 24);
      if (d < 19 || d > 21 || y >= 30) {
        EXPECT_EQ(r.Contains(x, y), d < 19 && y < 30) << x << "," << y;
      }
    }

  // Points that are not numbers make no region.
  TCanvasPath bad;
  bad.MoveTo(0, 0);
  bad.LineTo(NAN, 10);
  bad.LineTo(10, 10);
  EXPECT_FALSE(TPixelRegion::FromPath(bad, frWinding, Rect(0, 0, 48, 48), r, nullptr));
}

// Hostile sizes: the work an operation does follows what it reads and
// writes, is reported as it goes, and stops when refused.
TEST(PixelRegion, WorkIsBoundedAndReported) {
  int64_t used = 0;
  const TPixelRegion::Work count = [&](int64_t n) {
    used += n;
    return true;
  };
  // 100,000 separate rectangles, given in a shuffled order.
  std::vector<TRect> many;
  for (int i = 0; i < 100000; ++i) many.push_back(Rect((i % 500) * 4, (i / 500) * 3, (i % 500) * 4 + 2, (i / 500) * 3 + 2));
  std::shuffle(many.begin(), many.end(), std::mt19937(3));
  TPixelRegion big;
  ASSERT_TRUE(TPixelRegion::FromRects(many, big, count));
  EXPECT_EQ(big.RectCount(), 100000u);
  EXPECT_LT(used, 10 * 100000);
  used = 0;
  TPixelRegion cut;
  ASSERT_TRUE(TPixelRegion::Combine(big, TPixelRegion(Rect(0, 0, 1000, 30)), TPixelRegion::Op::And, cut, count));
  EXPECT_EQ(cut.RectCount(), 2500u);
  EXPECT_LT(used, 4 * 100000);

  // Columns against rows: the result holds a rectangle for nearly every
  // crossing. A budget stops it part way; without one, the size limit does.
  std::vector<TRect> cols, rows;
  for (int i = 0; i < 2100; ++i) {
    cols.push_back(Rect(2 * i, 0, 2 * i + 1, 4200));
    rows.push_back(Rect(0, 2 * i, 4200, 2 * i + 1));
  }
  const TPixelRegion a = Make(cols), b = Make(rows);
  int64_t allowed = 1000000;
  TPixelRegion out(Rect(1, 2, 3, 4));
  EXPECT_FALSE(TPixelRegion::Combine(a, b, TPixelRegion::Op::Xor, out, [&](int64_t n) { return (allowed -= n) >= 0; }));
  EXPECT_EQ(out, TPixelRegion(Rect(1, 2, 3, 4)));  // unchanged
  EXPECT_FALSE(TPixelRegion::Combine(a, b, TPixelRegion::Op::Xor, out, nullptr));
  EXPECT_EQ(out, TPixelRegion(Rect(1, 2, 3, 4)));

  // A path of a few points over billions of rows visits only the rows asked for.
  TCanvasPath tall;
  tall.MoveTo(0, -2e9);
  tall.LineTo(10, 2e9);
  tall.LineTo(-10, 2e9);
  used = 0;
  TPixelRegion r;
  ASSERT_TRUE(TPixelRegion::FromPath(tall, frWinding, Rect(-50, 0, 50, 100), r, count));
  EXPECT_EQ(r.Bounds().Top, 0);
  EXPECT_EQ(r.Bounds().Bottom, 100);
  EXPECT_LT(used, 1000);

  // Paths wholly past 64 bits, above or below the rows asked for, or over
  // all of them, are taken without converting their rows out of range.
  const struct {
    double top, bottom;
    int32_t rows;
  } far[] = {{3e23, 4e23, 0}, {-4e23, -3e23, 0}, {-3e23, 3e23, 100}};
  for (const auto& f : far) {
    TCanvasPath p;
    p.MoveTo(0, f.top);
    p.LineTo(40, f.bottom);
    p.LineTo(-40, f.bottom);
    ASSERT_TRUE(TPixelRegion::FromPath(p, frWinding, Rect(-50, 0, 50, 100), r, count)) << f.top;
    EXPECT_EQ(r.Bounds().Height(), f.rows) << f.top;
  }
}
