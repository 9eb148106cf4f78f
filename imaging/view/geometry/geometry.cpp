/*
 * Measures how near a pixel lies to lines, polygons, ellipses and rectangles, and turns or snaps
 * points to angles. Outlines are broken into straight pieces: each goes through
 * IEPointSegmentDistance, and the smallest result passes through IEStrokeDistance to allow for the
 * pen width, with kFar standing for "nothing near" on the way. To bound the work over many
 * objects, IEEllipseSamples gives an ellipse's demand and IEHitTestShare turns the demands into a
 * limit for the ellipse and polyline distances. Nothing is kept between calls. Differences are
 * formed in double or int64, because coordinates may lie at the ends of int32.
 */
#include "imaging/view/geometry/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/core/utils.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The distance of a point that nothing is near.
constexpr double kFar = 1000000;

}  // namespace

// The rectangle can only grow, and the point lands on its edge, not one past it. An all-zero start
// therefore always keeps the origin inside.
void IEExtendRectToPoint(TRect& rect, int32_t x, int32_t y) {
  rect.Left = std::min(rect.Left, x);
  rect.Right = std::max(rect.Right, x);
  rect.Top = std::min(rect.Top, y);
  rect.Bottom = std::max(rect.Bottom, y);
}

bool IERectanglesOverlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t left, int32_t top, int32_t right,
                         int32_t bottom) {
  // Just the first rectangle is put in order; left..right and top..bottom must arrive ordered, or
  // the comparison below fails for rectangles that do meet.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  return x1 <= right && x2 >= left && y1 <= bottom && y2 >= top;
}

// All four edges count as inside, unlike the polygon test. Bounds in reverse order contain
// nothing; IEPointInsideCorners sorts them first.
bool IEPointInsideRect(int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return left <= x && x <= right && top <= y && y <= bottom;
}

bool IEPointInsideCorners(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  return IEPointInsideRect(x, y, x1, y1, x2, y2);
}

namespace {
template <typename PointAt>
bool EvenOdd(double x, double y, int32_t count, PointAt at) {
  bool inside = false;
  for (int32_t i = 0, j = count - 1; i < count; j = i++) {
    double xi, yi, xj, yj;
    at(i, xi, yi);
    at(j, xj, yj);
    // The half-open range counts a vertex shared by two edges going the same way once. It also
    // skips horizontal edges, whose yj - yi would divide by zero.
    if (y >= std::min(yi, yj) && y < std::max(yi, yj)) {
      const long double ex = static_cast<long double>(xj - xi) * (y - yi) / (yj - yi) + xi;
      if (x < ex) inside = !inside;
    }
  }
  return inside;
}
}  // namespace

bool IEPointInPolygon(int32_t x, int32_t y, std::span<const TPoint> points, int32_t lastIndex) {
  // The sum is made in 64 bits so that the largest lastIndex does not wrap; a negative lastIndex
  // leaves no points and gives false.
  const int32_t n = std::min<int64_t>(int64_t(lastIndex) + 1, static_cast<int64_t>(points.size()));
  if (n <= 0) return false;
  return EvenOdd(x, y, n, [&](int32_t i, double& px, double& py) {
    px = points[i].X;
    py = points[i].Y;
  });
}

bool IEPointInScaledPolygon(int32_t x, int32_t y, std::span<const TPoint> points, int32_t count, int32_t offsetX,
                            int32_t offsetY, int32_t baseX, int32_t baseY, double scaleX, double scaleY) {
  const int32_t n = std::min<int64_t>(count, static_cast<int64_t>(points.size()));
  if (n <= 0) return false;
  // Mapped corners stay unrounded here, whereas IEPolylineDistance rounds them to pixels, so the
  // two can differ by a fraction of a pixel at an edge.
  return EvenOdd(x, y, n, [&](int32_t i, double& px, double& py) {
    px = (double(points[i].X) - offsetX) * scaleX + baseX;
    py = (double(points[i].Y) - offsetY) * scaleY + baseY;
  });
}

void IERotatePoints(std::span<TPoint> points, int32_t lastIndex, double angle, int32_t cx, int32_t cy) {
  // The sign is turned because y points down: 90 degrees about (0, 0) takes (10, 0) to (0, -10),
  // which is up on the screen.
  const double d = -angle * kPi / 180;
  const double c = std::cos(d), s = std::sin(d);
  const int64_t n = std::min<int64_t>(int64_t(lastIndex) + 1, static_cast<int64_t>(points.size()));
  for (int64_t i = 0; i < n; ++i) {
    const double dx = double(points[i].X) - cx, dy = double(points[i].Y) - cy;
    // The offset is cut toward zero before the centre is added, so rounding pulls points toward
    // the centre and repeated turns add up the loss. dx and dy were read beforehand, so writing X
    // does not disturb Y.
    points[i].X = IETruncI(cx + double(IETruncI(c * dx - s * dy)));
    points[i].Y = IETruncI(cy + double(IETruncI(dx * s + dy * c)));
  }
}

void IESnapTo45Degrees(int32_t anchorX, int32_t anchorY, int32_t& x, int32_t& y) {
  const int64_t sx = int64_t(anchorX) - x, sy = int64_t(anchorY) - y;
  const int64_t dx = std::llabs(sx), dy = std::llabs(sy);
  // One axis must lead by more than 30 pixels to make the line vertical or horizontal: from (0,
  // 0), (100, 20) becomes (100, 0).
  if (dy > dx + 30) {
    x = anchorX;
    return;
  }
  if (dx > dy + 30) {
    y = anchorY;
    return;
  }
  // Otherwise the two distances are made equal by moving one coordinate by their difference. Up
  // and left of the anchor the longer one shrinks, (-50, -30) becoming (-30, -30); in the other
  // quadrants the shorter one grows, (50, 30) becoming (50, 50).
  const int64_t k = std::llabs(dx - dy);
  auto move = [k](int32_t& v, int64_t sign) { v = IEClampI(v + sign * k); };
  if (sx < 0 && sy < 0) {
    if (dx >= dy) move(y, 1); else move(x, 1);
  } else if (sx > 0 && sy > 0) {
    if (dx >= dy) move(x, 1); else move(y, 1);
  } else if (sx > 0 && sy <= 0) {
    if (dx >= dy) move(y, 1); else move(x, -1);
  } else if (sy > 0 && sx <= 0) {
    if (dx >= dy) move(y, -1); else move(x, 1);
  }
}

double IEPointDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  return std::sqrt(dx * dx + dy * dy);
}

// Uses the line's normal form, a*x + b*y + c over the length of (a, b). For the line (0, 0) to
// (10, 0) and the point (5, 3) that is 30 / 10 = 3. Two equal points define no line, so the
// distance to that point is returned.
double IEPointLineDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const double a = double(y1) - y2, b = double(x2) - x1;
  const double len = std::sqrt(a * a + b * b);
  if (len == 0) return IEPointDistance(px, py, x1, y1);
  return std::fabs(a * px + b * py + double(x1) * y2 - double(x2) * y1) / len;
}

double IEPointSegmentDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 == x2 && y1 == y2) return IEPointDistance(px, py, x1, y1);
  const double sx = double(x2) - x1, sy = double(y2) - y1;
  // t is where the point projects on the segment, 0 at the first end and 1 at the second. For (0,
  // 0) to (10, 0) the point (13, 4) gives t = 1.3, so the second end is nearest, at distance 5.
  // The equal-ends test above keeps the divisor from being zero.
  const double t = ((double(px) - x1) * sx + (double(py) - y1) * sy) / (sx * sx + sy * sy);
  auto nearEnd = [&](int32_t ex, int32_t ey) {
    // Beyond 45000 pixels on either axis an end counts as not near at all.
    if (std::llabs(int64_t(px) - ex) < 45001 && std::llabs(int64_t(py) - ey) < 45001)
      return IEPointDistance(px, py, ex, ey);
    return kFar;
  };
  if (t > 1) return nearEnd(x2, y2);
  if (t < 0) return nearEnd(x1, y1);
  const double d = IEPointLineDistance(px, py, x1, y1, x2, y2);
  return std::isfinite(d) ? d : kFar;
}

double IEStrokeDistance(double centreDistance, int32_t penWidth) {
  // kFar must pass unchanged, or a wide pen would make "nothing near" look like a measured
  // distance. With width 5, a distance of 4 becomes 1.5 and one of 2 becomes 0.
  if (penWidth <= 1 || centreDistance >= kFar) return centreDistance;
  return std::max(centreDistance - penWidth / 2.0, 0.0);
}

double IEPolylineDistance(int32_t px, int32_t py, std::span<const TPoint> points, int32_t count, int32_t offsetX,
                          int32_t offsetY, int32_t baseX, int32_t baseY, double scaleX, double scaleY,
                          int32_t penWidth, bool closed, int64_t maxSegments) {
  double best = kFar;
  const int32_t n = std::min<int64_t>(count, static_cast<int64_t>(points.size()));
  if (n <= 0) return best;
  auto at = [&](int32_t i) {
    return TPoint{IERoundI((double(points[i].X) - offsetX) * scaleX + baseX),
                  IERoundI((double(points[i].Y) - offsetY) * scaleY + baseY)};
  };
  auto measure = [&](TPoint a, TPoint b) { best = std::min(best, IEPointSegmentDistance(px, py, a.X, a.Y, b.X, b.Y)); };
  // Past the caller's share of work the line is followed through every
  // stride-th point (the last one always), so that the cost stays bounded.
  const int64_t most = std::max<int64_t>(1, maxSegments);
  // This is (n - 1) / most rounded up: 11 points with a limit of 4 give stride 3 and the pieces
  // 0-3, 3-6, 6-9 and 9-10. A single point has no piece, so the result stays kFar.
  const int64_t stride = n - 1 <= most ? 1 : (int64_t(n) - 2) / most + 1;
  int32_t prev = 0;
  for (int64_t i = stride; prev < n - 1; i += stride) {
    const auto next = static_cast<int32_t>(std::min<int64_t>(i, n - 1));
    measure(at(prev), at(next));
    prev = next;
  }
  // The closing piece comes on top of the limit.
  if (closed && n > 1) measure(at(n - 1), at(0));
  return IEStrokeDistance(best, penWidth);
}

int64_t IEEllipseSamples(int32_t left, int32_t top, int32_t right, int32_t bottom, bool filled) {
  // Corners given backwards make the same ellipse; the long radius sets the
  // count, so that a thin ellipse is followed along its whole outline.
  const int64_t rx = std::llabs((int64_t(right) - left) / 2), ry = std::llabs((int64_t(bottom) - top) / 2);
  // About one sample for each pixel of a circle with the long radius, an eighth of that when
  // unfilled: radius 100 gives 628 or 78.
  const double full = std::trunc(2 * kPi * double(std::max(rx, ry)));
  return static_cast<int64_t>(std::clamp(filled ? full : std::trunc(full / 8), 2.0, 100000.0));
}

int64_t IEHitTestShare(std::vector<int64_t> demands) {
  // In ascending order, the first demand above the equal share shows that no later one fits
  // either. What small demands leave over raises the share of the rest: for 100, 5000000 and
  // 5000000 the result is (4194304 - 100) / 2 = 2097102.
  std::sort(demands.begin(), demands.end());
  int64_t left = kIEHitTestSegments, others = static_cast<int64_t>(demands.size());
  for (const int64_t d : demands) {
    if (d > left / others) break;
    left -= std::max<int64_t>(d, 0);
    --others;
  }
  // When every demand fits, or there are none, the whole budget is returned as a limit that holds
  // nobody back. The floor of 256 can take the total past the budget when objects are many.
  return others == 0 ? kIEHitTestSegments : std::max<int64_t>(256, left / others);
}

double IEEllipseDistance(int32_t px, int32_t py, int32_t left, int32_t top, int32_t right, int32_t bottom, bool filled,
                         int32_t penWidth, int64_t maxSamples) {
  double best = 2147483647.0;
  const int64_t cx = (int64_t(left) + right) / 2, cy = (int64_t(top) + bottom) / 2;
  const int64_t rx = (int64_t(right) - left) / 2, ry = (int64_t(bottom) - top) / 2;
  // Inside a filled ellipse is on it, however few the samples below are;
  // outside it, its outline is what is nearest.
  if (filled && rx != 0 && ry != 0) {
    const double ux = (double(px) - cx) / double(rx), uy = (double(py) - cy) / double(ry);
    if (ux * ux + uy * uy < 1) return 0;
  }
  const int64_t n = std::min(IEEllipseSamples(left, top, right, bottom, filled), std::max<int64_t>(maxSamples, 2));
  auto sample = [&](int64_t k, int32_t& sx, int32_t& sy) {
    sx = IETruncI(double(cx) + std::trunc(std::cos(2 * kPi * k / n) * rx));
    sy = IETruncI(double(cy) + std::trunc(std::sin(2 * kPi * k / n) * ry));
  };
  // This is the sample at angle 0, which is why the loop starts at k = 1; the point is needed
  // again to close the chain.
  const int32_t startX = IETruncI(double(cx + rx)), startY = IETruncI(double(cy));
  int32_t prevX = startX, prevY = startY;
  for (int64_t k = 1; k < n; ++k) {
    int32_t sx, sy;
    sample(k, sx, sy);
    best = std::min(best, IEPointSegmentDistance(px, py, prevX, prevY, sx, sy));
    prevX = sx;
    prevY = sy;
  }
  // The chain closes: the last piece of the outline is as near as any.
  best = std::min(best, IEPointSegmentDistance(px, py, prevX, prevY, startX, startY));
  // Filled, the distance is whole pixels, so that what touches the rim is on it.
  if (filled) best = std::trunc(best);
  return IEStrokeDistance(best, penWidth);
}

// The sides are measured as segments, so the corners may come in any order. From (5, 3) in the
// rectangle 0..10 the distance is 0 when filled and 3 when not.
double IERectangleDistance(int32_t px, int32_t py, int32_t left, int32_t top, int32_t right, int32_t bottom,
                           bool filled, int32_t penWidth) {
  if (filled && IEPointInsideCorners(px, py, left, top, right, bottom)) return 0;
  const int32_t l = left, t = top, r = right, b = bottom;
  const double d = std::min({IEPointSegmentDistance(px, py, l, t, r, t), IEPointSegmentDistance(px, py, r, t, r, b),
                             IEPointSegmentDistance(px, py, r, b, l, b), IEPointSegmentDistance(px, py, l, b, l, t)});
  return IEStrokeDistance(d, penWidth);
}

double IEVectorAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  const double ax = double(x2) - x1, ay = double(y2) - y1, bx = double(x3) - x2, by = double(y3) - y2;
  const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
  // A leg without length has no direction, and dividing by it would be undefined.
  if (la == 0 || lb == 0) return 0;
  const double c = (ax * bx + ay * by) / (la * lb);
  if (!(c >= -1 && c <= 1)) return 0;
  return IEArcCos(c);
}

double IELineAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 == x2 && y1 == y2) return 0;
  // Up is a smaller y, hence pi/2 for y2 < y1.
  if (x1 == x2) return y2 < y1 ? kPi / 2 : 3 * kPi / 2;
  if (y1 == y2) return x2 < x1 ? kPi : 0;
  // Against the x axis; P1 may lie at the left end of the integers, so no
  // point left of it is formed.
  const double bx = double(x2) - x1, by = double(y2) - y1;
  const double c = bx / std::sqrt(bx * bx + by * by);
  const double a = c >= -1 && c <= 1 ? IEArcCos(c) : 0;
  // The arc cosine covers just the upper half turn, so directions pointing down are mirrored: (0,
  // 0) to (10, 10) gives pi/4, then 7 pi/4.
  return y2 < y1 ? a : 2 * kPi - a;
}

int32_t IETurnDirection(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  const int64_t d2x = int64_t(x2) - x1, d2y = int64_t(y2) - y1, d3x = int64_t(x3) - x1, d3y = int64_t(y3) - y1;
  // The cross product's two halves are compared in long double, since differences of up to 32 bits
  // can multiply past int64. With y down, 1 is a clockwise turn on the screen: P2 (10, 0) and P3
  // (0, 10) seen from (0, 0) give 100 > 0.
  const long double a = static_cast<long double>(d2x) * d3y, b = static_cast<long double>(d2y) * d3x;
  if (a > b) return 1;
  if (a < b) return -1;
  // Only collinear points get here. With P1 (0, 0) and P2 (10, 0), P3 at (-5, 0) gives -1, at (20,
  // 0) gives 1 and at (5, 0) gives 0.
  if (static_cast<long double>(d2x) * d3x < 0 || static_cast<long double>(d2y) * d3y < 0) return -1;
  const long double l2 = static_cast<long double>(d2x) * d2x + static_cast<long double>(d2y) * d2y;
  const long double l3 = static_cast<long double>(d3x) * d3x + static_cast<long double>(d3y) * d3y;
  return l2 < l3 ? 1 : 0;
}

double IEAngleAtVertex(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  double a = IEPointDistance(x2, y2, x1, y1), b = IEPointDistance(x2, y2, x3, y3);
  const double c = IEPointDistance(x1, y1, x3, y3);
  // A side without length is taken as 1 to keep the division below defined.
  if (a == 0) a = 1;
  if (b == 0) b = 1;
  // The law of cosines, clamped because rounding can push the quotient just past 1 or -1. For (0,
  // 0), (10, 0), (10, 10) it gives 0, a right angle; with P3 at (10, -10) the turn is -1 and the
  // result 3 pi/2.
  const double cosv = std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0, 1.0);
  const double angle = IEArcCos(cosv);
  return IETurnDirection(x1, y1, x2, y2, x3, y3) == -1 ? 2 * kPi - angle : angle;
}
