#pragma once
// Integer-plane geometry of the view and its objects: hit tests, distances,
// angles, snapping and rotation of point lists. Coordinates are pixels with
// the y axis pointing down; angles are counter-clockwise on the screen.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/runtime.h"
#include "platform/types.h"

// Floating to view coordinates: toward zero or half to even, held within
// int32; NaN gives 0, so a degenerate zoom or scale never lands far away.
// Every view coordinate computed in floating point goes through these two.
inline int32_t IETruncI(double v) {
  return std::isnan(v) ? 0 : TruncClamp(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}
inline int32_t IERoundI(double v) {
  return std::isnan(v) ? 0 : RoundClamp(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}
// Integer sums of coordinates held within int32: host points and corners
// read from files may lie at the ends of the range.
inline int32_t IEClampI(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A point the host passes to a mouse, key, scroll or move call is held this
// near the origin where it enters (far beyond any screen): the difference or
// sum of two such points, or of one and a client size, stays within int32.
constexpr int32_t kHostCoordLimit = 1 << 29;
inline int32_t IEHostCoord(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -int64_t(kHostCoordLimit), kHostCoordLimit));
}

void IEExtendRectToPoint(TRect& rect, int32_t x, int32_t y);
// The rectangle with corners (x1, y1), (x2, y2) in any order and the
// rectangle left..right x top..bottom share a pixel (edges included).
bool IERectanglesOverlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t left, int32_t top, int32_t right,
                         int32_t bottom);
bool IEPointInsideRect(int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom);
bool IEPointInsideCorners(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Even-odd test over points 0..lastIndex: a point on a left edge is inside,
// on a right edge outside.
bool IEPointInPolygon(int32_t x, int32_t y, std::span<const TPoint> points, int32_t lastIndex);
// The same over `count` points mapped to (p - offset) * scale + base.
bool IEPointInScaledPolygon(int32_t x, int32_t y, std::span<const TPoint> points, int32_t count, int32_t offsetX,
                            int32_t offsetY, int32_t baseX, int32_t baseY, double scaleX, double scaleY);
// Turns points 0..lastIndex about (cx, cy) by `angle` degrees.
void IERotatePoints(std::span<TPoint> points, int32_t lastIndex, double angle, int32_t cx, int32_t cy);
// Makes the line from the anchor to (x, y) horizontal, vertical or diagonal.
void IESnapTo45Degrees(int32_t anchorX, int32_t anchorY, int32_t& x, int32_t& y);

double IEPointDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// To the infinite line through the two points.
double IEPointLineDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
double IEPointSegmentDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The distance to a stroke of `penWidth` from the distance to its centre
// line: less by half the width, 0 on the stroke; 1000000 (nothing near)
// stays. Closed form, so that any width costs the same.
double IEStrokeDistance(double centreDistance, int32_t penWidth);
double IEPolylineDistance(int32_t px, int32_t py, std::span<const TPoint> points, int32_t count, int32_t offsetX,
                          int32_t offsetY, int32_t baseX, int32_t baseY, double scaleX, double scaleY,
                          int32_t penWidth, bool closed, int64_t maxSegments = INT64_MAX);
// At most `maxSamples` points (and never more than 100000) stand for the
// outline: a caller measuring many objects shares its work among them.
double IEEllipseDistance(int32_t px, int32_t py, int32_t left, int32_t top, int32_t right, int32_t bottom, bool filled,
                         int32_t penWidth, int64_t maxSamples = 100000);
double IERectangleDistance(int32_t px, int32_t py, int32_t left, int32_t top, int32_t right, int32_t bottom,
                           bool filled, int32_t penWidth);
// Outline pieces one hit test measures over all the objects it visits.
inline constexpr int64_t kIEHitTestSegments = int64_t(1) << 22;
// The samples IEEllipseDistance takes for the ellipse in full.
int64_t IEEllipseSamples(int32_t left, int32_t top, int32_t right, int32_t bottom, bool filled);
// Each object's share of kIEHitTestSegments, for objects asking `demands`
// pieces each: what asks less than an equal share gets all it asks, the
// others share what is left (never under 256 each).
int64_t IEHitTestShare(std::vector<int64_t> demands);

// Turning angle (0..pi) between P1->P2 and P2->P3.
double IEVectorAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
// Direction of P1->P2 in 0 <= a < 2 pi: right 0, up pi/2, left pi, down 3 pi/2.
double IELineAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// 1 or -1 by the turn from P1->P2 to P1->P3; collinear: -1 when P3 lies
// behind P1, else 1 when P3 is farther than P2, else 0.
int32_t IETurnDirection(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
// The angle at P2 between P2P1 and P2P3, 0 .. 2 pi by the turn direction.
double IEAngleAtVertex(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
