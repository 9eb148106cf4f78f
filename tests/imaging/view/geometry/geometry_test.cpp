#include "imaging/view/geometry/geometry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(GeometryTest, LineAngleByDirection) {
  struct {
    int x2, y2;
    double angle;
  } cases[] = {{10, 0, 0}, {0, -10, kPi / 2}, {-10, 0, kPi}, {0, 10, 3 * kPi / 2}, {10, -10, kPi / 4},
               {-10, 10, 5 * kPi / 4}, {0, 0, 0}};
  for (const auto& c : cases) EXPECT_NEAR(IELineAngle(0, 0, c.x2, c.y2), c.angle, 1e-9) << c.x2 << "," << c.y2;
}

TEST(GeometryTest, AngleAtVertexFollowsTheTurn) {
  EXPECT_NEAR(IEAngleAtVertex(0, 0, 10, 0, 20, 0), kPi, 1e-9);
  EXPECT_NEAR(IEAngleAtVertex(0, 0, 10, 0, 10, 10), kPi / 2, 1e-9);
  EXPECT_NEAR(IEAngleAtVertex(0, 0, 10, 0, 10, -10), 3 * kPi / 2, 1e-9);
  EXPECT_EQ(IETurnDirection(0, 0, 10, 0, -5, 0), -1);
  EXPECT_EQ(IETurnDirection(0, 0, 10, 0, 20, 0), 1);
  EXPECT_EQ(IETurnDirection(0, 0, 10, 0, 5, 0), 0);
}

TEST(GeometryTest, Distances) {
  EXPECT_DOUBLE_EQ(IEPointSegmentDistance(0, 0, 3, 4, 3, 4), 5);
  EXPECT_DOUBLE_EQ(IEPointSegmentDistance(5, 3, 0, 0, 10, 0), 3);
  EXPECT_DOUBLE_EQ(IEPointSegmentDistance(13, 4, 0, 0, 10, 0), 5);
  EXPECT_DOUBLE_EQ(IEPointSegmentDistance(100000, 0, 0, 0, 10, 0), 1000000);  // far beyond an end
  EXPECT_DOUBLE_EQ(IEPointLineDistance(0, 5, -10, 0, 10, 0), 5);
  EXPECT_DOUBLE_EQ(IERectangleDistance(5, 5, 0, 0, 10, 10, true, 1), 0);
  EXPECT_DOUBLE_EQ(IERectangleDistance(5, 5, 0, 0, 10, 10, false, 1), 5);
  EXPECT_LT(IEEllipseDistance(50, 50, 0, 0, 100, 100, true, 1), 1);
  EXPECT_NEAR(IEEllipseDistance(50, 50, 0, 0, 100, 100, false, 1), 50, 2);  // chords of a coarse outline
  std::vector<TPoint> line{{0, 0}, {10, 0}};
  EXPECT_DOUBLE_EQ(IEPolylineDistance(5, 4, line, 2, 0, 0, 0, 0, 1, 1, 1, false), 4);
  // Scaled by 2 and moved by 100: the segment runs from (100, 0) to (120, 0).
  EXPECT_DOUBLE_EQ(IEPolylineDistance(110, 3, line, 2, 0, 0, 100, 0, 2, 2, 1, false), 3);
  EXPECT_DOUBLE_EQ(IEPolylineDistance(0, 0, line, 0, 0, 0, 0, 0, 1, 1, 1, false), 1000000);
}

// The stroke of a pen of width w covers what lies within w / 2 of the
// centre line, on both sides of it and round the corners alike.
TEST(GeometryTest, PenWidthTakesHalfTheWidthOffTheDistance) {
  const std::vector<TPoint> line{{0, 0}, {100, 0}};
  struct {
    const char* what;
    double got, want;
  } cases[] = {
      {"box edge, thin pen", IERectangleDistance(50, -3, 0, 0, 100, 100, false, 1), 3},
      {"box edge, on the stroke", IERectangleDistance(50, -3, 0, 0, 100, 100, false, 10), 0},
      {"box edge, beyond it", IERectangleDistance(50, -8, 0, 0, 100, 100, false, 10), 3},
      {"box corner, on the stroke", IERectangleDistance(-3, 103, 0, 0, 100, 100, false, 10), 0},
      {"box corner, beyond it", IERectangleDistance(-10, 110, 0, 0, 100, 100, false, 10), std::sqrt(200.0) - 5},
      {"box inside, clear", IERectangleDistance(50, 50, 0, 0, 100, 100, false, 10), 45},
      {"box with its corners given backwards, filled", IERectangleDistance(50, 50, 100, 100, 0, 0, true, 1), 0},
      {"polyline above", IEPolylineDistance(50, -3, line, 2, 0, 0, 0, 0, 1, 1, 10, false), 0},
      {"polyline below", IEPolylineDistance(50, 3, line, 2, 0, 0, 0, 0, 1, 1, 10, false), 0},
      {"polyline above, beyond", IEPolylineDistance(50, -9, line, 2, 0, 0, 0, 0, 1, 1, 10, false), 4},
      {"polyline below, beyond", IEPolylineDistance(50, 9, line, 2, 0, 0, 0, 0, 1, 1, 10, false), 4},
      {"polyline, nothing near", IEPolylineDistance(100000, 0, line, 2, 0, 0, 0, 0, 1, 1, 10, false), 1000000},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 1e-9) << c.what;
  // The ellipse's outline is sampled: a pixel or so either way.
  EXPECT_EQ(IEEllipseDistance(50, -3, 0, 0, 100, 100, false, 10), 0);
  EXPECT_NEAR(IEEllipseDistance(50, -12, 0, 0, 100, 100, false, 10), 7, 1);
  EXPECT_NEAR(IEEllipseDistance(50, -12, 0, 0, 100, 100, false, 1), 12, 1);
}

// A pen width from a file may be anything: a hit test costs the same at any.
TEST(GeometryTest, AnyPenWidthIsMeasuredAtOnce) {
  const std::vector<TPoint> line{{0, 0}, {100, 0}, {100, 100}};
  const int32_t widest = std::numeric_limits<int32_t>::max();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IERectangleDistance(5000, 5000, 0, 0, 10, 10, false, widest), 0);
  EXPECT_EQ(IEEllipseDistance(5000, 5000, 0, 0, 10, 10, false, widest), 0);
  EXPECT_EQ(IEPolylineDistance(5000, 5000, line, 3, 0, 0, 0, 0, 1, 1, widest, true), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A hit test over many objects gives each a share of its work: fewer
// samples or points stand for the outline, and what is inside a filled
// ellipse stays on it at any share.
TEST(GeometryTest, AShareOfWorkKeepsTheMeasureSound) {
  const int32_t r = 1000000;
  // Just inside the rim, between two of the coarse spokes.
  const int32_t x = IETruncI(std::cos(kPi / 100000) * (r - 2)), y = IETruncI(std::sin(kPi / 100000) * (r - 2));
  for (int64_t share : {int64_t(100000), int64_t(256), int64_t(2)}) {
    EXPECT_EQ(IEEllipseDistance(x, y, -r, -r, r, r, true, 1, share), 0) << share;
    EXPECT_NEAR(IEEllipseDistance(r + 50, 0, -r, -r, r, r, false, 1, share), 50, 1) << share;
    // Just outside, between two samples: the outline is near, not a spoke's end.
    const int32_t ox = IETruncI(std::cos(kPi / share) * (r + 2)), oy = IETruncI(std::sin(kPi / share) * (r + 2));
    EXPECT_LE(IEEllipseDistance(ox, oy, -r, -r, r, r, true, 1, share), 3 + r * (1 - std::cos(kPi / share))) << share;
  }
  // A thin ellipse is measured along its whole outline, not across its middle.
  EXPECT_LT(IEEllipseDistance(4, 5000, 0, 0, 4, 20000, false, 1), 2);
  EXPECT_LT(IEEllipseDistance(5, 15000, 0, 0, 4, 20000, true, 1), 3);
  // Corners given backwards make the same ellipse.
  EXPECT_EQ(IEEllipseSamples(100, 100, -100, -100, true), IEEllipseSamples(-100, -100, 100, 100, true));
  // What asks little gets all it asks; the rest share what is left.
  std::vector<int64_t> demands(20000, 4);
  demands.push_back(2002);
  EXPECT_GE(IEHitTestShare(demands), 2002);
  EXPECT_EQ(IEHitTestShare(std::vector<int64_t>(1 << 20, 100000)), 256);
  // A zigzag of 1001 points measured through every 100th one: the far end
  // is still reached.
  std::vector<TPoint> zigzag;
  for (int32_t i = 0; i <= 1000; ++i) zigzag.push_back({i, i % 2});
  EXPECT_NEAR(IEPolylineDistance(1000, -7, zigzag, 1001, 0, 0, 0, 0, 1, 1, 1, false, 10), 7, 1e-9);
  EXPECT_NEAR(IEPolylineDistance(1003, 0, zigzag, 1001, 0, 0, 0, 0, 1, 1, 1, false, 1), 3, 1e-9);
  EXPECT_NEAR(IEPolylineDistance(500, -5, zigzag, 1001, 0, 0, 0, 0, 1, 1, 1, false), 5, 1e-9);
}

TEST(GeometryTest, ViewCoordinatesFromFloatingValues) {
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct {
    double v;
    int32_t trunc, round;
  } cases[] = {{nan, 0, 0},     {inf, hi, hi},   {-inf, lo, lo}, {1e300, hi, hi}, {-1e300, lo, lo},
               {2.5, 2, 2},     {3.5, 3, 4},     {-2.5, -2, -2}, {-0.7, 0, -1},   {2147483647.9, hi, hi},
               {-2147483648.9, lo, lo}};
  for (const auto& c : cases) {
    EXPECT_EQ(IETruncI(c.v), c.trunc) << c.v;
    EXPECT_EQ(IERoundI(c.v), c.round) << c.v;
  }
  EXPECT_EQ(IEClampI(int64_t(hi) + 1), hi);
  EXPECT_EQ(IEClampI(int64_t(lo) - 1), lo);
  EXPECT_EQ(IEClampI(-5), -5);
}

// Points at the ends of the integers (a host's pointer, an object's corner
// from a file) are measured without leaving them.
TEST(GeometryTest, ExtremeCoordinates) {
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  EXPECT_NEAR(IELineAngle(lo, 0, 0, 0), 0, 1e-9);
  EXPECT_NEAR(IELineAngle(lo, 0, lo + 10, -10), kPi / 4, 1e-9);
  int32_t x = hi - 5, y = hi - 5;
  IESnapTo45Degrees(-20, 0, x, y);  // the diagonal would end beyond the integers
  EXPECT_EQ(x, hi - 5);
  EXPECT_EQ(y, hi);
  x = hi, y = lo + 5;
  IESnapTo45Degrees(-20, 15, x, y);
  EXPECT_EQ(x, hi);
  EXPECT_EQ(y, lo);
  EXPECT_DOUBLE_EQ(IERectangleDistance(lo, lo, lo, lo, hi, hi, false, 3), 0);
  const std::vector<TPoint> far{{lo, lo}, {hi, hi}};
  EXPECT_DOUBLE_EQ(IEPolylineDistance(0, 0, far, 2, 0, 0, 0, 0, 1, 1, 7, true), 0);
}

TEST(GeometryTest, SnapTo45Degrees) {
  struct {
    int x, y, ex, ey;
  } cases[] = {{100, 5, 100, 0}, {5, 100, 0, 100}, {50, 40, 50, 50}, {-50, -40, -40, -40}, {-50, 40, -50, 50},
               {50, -40, 50, -50}};
  for (const auto& c : cases) {
    int x = c.x, y = c.y;
    IESnapTo45Degrees(0, 0, x, y);
    EXPECT_EQ(x, c.ex) << c.x << "," << c.y;
    EXPECT_EQ(y, c.ey) << c.x << "," << c.y;
  }
}

TEST(GeometryTest, PolygonEdgesLeftInsideRightOutside) {
  std::vector<TPoint> sq{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(IEPointInPolygon(0, 5, sq, 3));
  EXPECT_FALSE(IEPointInPolygon(10, 5, sq, 3));
  EXPECT_TRUE(IEPointInPolygon(5, 5, sq, 3));
  EXPECT_FALSE(IEPointInPolygon(5, 5, sq, 1));
  EXPECT_TRUE(IEPointInScaledPolygon(15, 15, sq, 4, 0, 0, 10, 10, 1, 1));
  EXPECT_FALSE(IEPointInScaledPolygon(5, 5, sq, 4, 0, 0, 10, 10, 1, 1));
  EXPECT_FALSE(IEPointInScaledPolygon(5, 5, sq, 0, 0, 0, 0, 0, 1, 1));
}

TEST(GeometryTest, RotatePointsTurnsCounterClockwiseOnScreen) {
  std::vector<TPoint> p{{10, 0}, {0, 10}};
  IERotatePoints(p, 1, 90, 0, 0);
  EXPECT_EQ(p[0], Point(0, -10));
  EXPECT_EQ(p[1], Point(10, 0));
}

TEST(GeometryTest, RectanglesAndPoints) {
  EXPECT_TRUE(IERectanglesOverlap(10, 10, 0, 0, 10, 10, 20, 20));
  EXPECT_FALSE(IERectanglesOverlap(0, 0, 9, 9, 10, 10, 20, 20));
  EXPECT_TRUE(IEPointInsideCorners(5, 5, 10, 10, 0, 0));
  TRect r{5, 5, 6, 6};
  IEExtendRectToPoint(r, 0, 9);
  EXPECT_EQ(r, Rect(0, 5, 6, 9));
}

// The turning angle between two directions, and the plain point-in-box test
// with its inclusive edges.
TEST(GeometryTest, VectorAngleAndPointInsideRect) {
  struct {
    int32_t x1, y1, x2, y2, x3, y3;
    double angle;
  } cases[] = {
      {0, 0, 10, 0, 20, 0, 0},          {0, 0, 10, 0, 0, 0, kPi},        {0, 0, 10, 0, 10, 10, kPi / 2},
      {0, 0, 10, 0, 10, -10, kPi / 2},  {0, 0, 10, 0, 20, 10, kPi / 4},  {0, 0, 0, 0, 5, 5, 0},
      {0, 0, 10, 0, 10, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(IEVectorAngle(c.x1, c.y1, c.x2, c.y2, c.x3, c.y3), c.angle, 1e-9) << c.x3 << "," << c.y3;
  EXPECT_TRUE(IEPointInsideRect(0, 0, 0, 0, 10, 10));
  EXPECT_TRUE(IEPointInsideRect(10, 10, 0, 0, 10, 10));
  EXPECT_FALSE(IEPointInsideRect(11, 5, 0, 0, 10, 10));
  EXPECT_FALSE(IEPointInsideRect(5, -1, 0, 0, 10, 10));
  EXPECT_FALSE(IEPointInsideRect(5, 5, 10, 10, 0, 0));  // corners are not ordered here
}

}  // namespace
