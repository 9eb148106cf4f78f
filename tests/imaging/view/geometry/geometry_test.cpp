#include "imaging/view/geometry/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
