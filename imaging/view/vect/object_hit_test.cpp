// Which object lies under a point: the distance from a point to each kind of
// object, and the nearest-object search over the drawing order.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/view/geometry/geometry.h"
#include "imaging/view/vect/objects.h"

// Points are placed in order, so counting stops at the first unplaced one and whatever follows it
// is ignored. The result is 0 to 3.
int32_t CountAnglePoints(const std::array<TPoint, 3>& points) {
  int32_t n = 0;
  while (n < 3 && points[static_cast<size_t>(n)].X != kUnplacedAnglePoint) ++n;
  return n;
}

TRect IEAngleBounds(const std::array<TPoint, 3>& points) {
  const TPoint v = points[1];
  const int64_t dx = std::llabs(int64_t(v.X) - std::max(points[0].X, points[2].X));
  const int64_t dy = std::llabs(int64_t(v.Y) - std::max(points[0].Y, points[2].Y));
  // A vertex near the coordinate limits plus its extent can leave the 32-bit range, so the sums
  // are made in 64 bits and clamped.
  auto clampI = [](int64_t x) { return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)); };
  return TRect{clampI(v.X - dx), clampI(v.Y - dy), clampI(v.X + dx), clampI(v.Y + dy)};
}

// The answer is in picture units, and -1 means that the object cannot be hit; callers must test
// for it before comparing. The segments argument is this object's share of the work, used for
// curves and polylines.
double TDudarEzVect::ObjectDistance(const TIEVObject& o, int32_t x, int32_t y, int64_t segments) {
  const int32_t pw = o.PenWidth;
  switch (o.Kind) {
    case ievkLine:
    case ievkLineLabel: {
      double d = IEStrokeDistance(IEPointSegmentDistance(x, y, o.X1, o.Y1, o.X2, o.Y2), pw);
      // The label box is known only once the line has been drawn.
      const TRect& l = o.LabelRect;
      if (o.Kind == ievkLineLabel && (l.Right != l.Left || l.Bottom != l.Top))
        d = std::min(d, IERectangleDistance(x, y, l.Left, l.Top, l.Right, l.Bottom, true, 1));
      return d;
    }
    case ievkBox:
      // With a clear brush a box reacts on its outline alone, unless BoxInteriorHits is set.
      return IERectangleDistance(x, y, o.X1, o.Y1, o.X2, o.Y2, o.BrushStyle != bsClear || BoxInteriorHits, pw);
    case ievkEllipse:
      return IEEllipseDistance(x, y, o.X1, o.Y1, o.X2, o.Y2, o.BrushStyle != bsClear, pw, segments);
    case ievkArc:
      // An arc is measured against the outline of its whole ellipse, and its brush plays no part.
      return IEEllipseDistance(x, y, o.X1, o.Y1, o.X2, o.Y2, false, pw, segments);
    case ievkBitmap:
    case ievkText:
    case ievkMemo:
    case ievkExtended:
      return IERectangleDistance(x, y, o.X1, o.Y1, o.X2, o.Y2, true, pw);
    case ievkRuler:
      return IEPointSegmentDistance(x, y, o.X1, o.Y1, o.X2, o.Y2);
    case ievkPolyline: {
      // No point: nothing to hit (the geometry helper would answer a large
      // but finite distance that a distance limit could let through).
      if (o.PolylinePoints.empty()) return -1;
      double sx, sy;
      PolylineScale(o, sx, sy);
      const auto n = static_cast<int32_t>(o.PolylinePoints.size());
      const TRect& b = o.PolylineBounds;
      // Only a closed and filled polyline has an inside; there the distance is 0 however far the
      // sides are.
      if (o.PolylineClosed && o.BrushStyle != bsClear &&
          IEPointInScaledPolygon(x, y, o.PolylinePoints, n, b.Left, b.Top, o.X1, o.Y1, sx, sy))
        return 0;
      // A single point has no segment to measure, so it is mapped to the picture and measured
      // directly.
      if (n == 1) {
        const TPoint p{IERoundI((o.PolylinePoints[0].X - double(b.Left)) * sx + o.X1),
                       IERoundI((o.PolylinePoints[0].Y - double(b.Top)) * sy + o.Y1)};
        return IEPointDistance(x, y, p.X, p.Y);
      }
      return IEPolylineDistance(x, y, o.PolylinePoints, n, b.Left, b.Top, o.X1, o.Y1, sx, sy, pw, o.PolylineClosed,
                                segments);
    }
    case ievkAngle: {
      const int32_t n = CountAnglePoints(o.AnglePoints);
      if (n == 0) return -1;
      if (n == 1) return IEPointDistance(x, y, o.AnglePoints[0].X, o.AnglePoints[0].Y);
      // Angle points are already picture coordinates, hence zero origins and a scale of 1. Two
      // points give one arm, three give two arms with no closing side.
      return IEPolylineDistance(x, y, o.AnglePoints, n, 0, 0, 0, 0, 1.0, 1.0, 1, false);
    }
    default:
      return -1;
  }
}

// The estimates must follow what ObjectDistance does: the fill condition matches the one used
// there for ellipses, and the extra 1 for a polyline leaves room for its closing side.
int64_t TDudarEzVect::hitTestDemand(const TIEVObject& o) {
  switch (o.Kind) {
    case ievkEllipse:
    case ievkArc:
      return IEEllipseSamples(o.X1, o.Y1, o.X2, o.Y2, o.Kind == ievkEllipse && o.BrushStyle != bsClear);
    case ievkPolyline:
      return static_cast<int64_t>(o.PolylinePoints.size()) + 1;
    default:
      return 4;
  }
}

int32_t TDudarEzVect::FindObjectAt(int32_t x, int32_t y, bool onlySelectable, double& distance) {
  // The visible part of the picture, in picture coordinates; objects outside it are not
  // considered.
  const int32_t left = IETruncI(ScrollPosX * InvZoomX), top = IETruncI(ScrollPosY * InvZoomY);
  int32_t right = IETruncI((double(ScrollPosX) + ShownWidth) * InvZoomX);
  int32_t bottom = IETruncI((double(ScrollPosY) + ShownHeight) * InvZoomY);
  // A zero edge would rule out nearly everything, so it is taken as no limit.
  if (right == 0) right = 2147483647;
  if (bottom == 0) bottom = 2147483647;
  distance = 2147483647.0;
  int32_t result = kNoObject;
  // Bit 8 must be set for an object to be found at all, and bit 1 as well when only selectable
  // ones are wanted. Both passes use this test, so the work is shared among just the objects that
  // get measured.
  auto candidate = [&](const TIEVObject& o) {
    return (o.Style & 8) && (!onlySelectable || (o.Style & 1)) &&
           IERectanglesOverlap(o.X1, o.Y1, o.X2, o.Y2, left, top, right, bottom);
  };
  std::vector<int64_t> demands;
  for (int32_t i = ObjectCount() - 1; i >= 0; --i) {
    const TIEVObject& o = *records_[static_cast<size_t>(ObjectAt(i))];
    if (candidate(o)) demands.push_back(hitTestDemand(o));
  }
  const int64_t share = IEHitTestShare(std::move(demands));
  for (int32_t i = ObjectCount() - 1; i >= 0; --i) {
    const int32_t h = ObjectAt(i);
    const TIEVObject& o = *records_[static_cast<size_t>(h)];
    if (!candidate(o)) continue;
    const double d = ObjectDistance(o, x, y, share);
    // Strictly smaller, so that among equal distances the top object stays.
    if (d >= 0 && d < distance) {
      distance = d;
      result = h;
    }
  }
  // The limit is given in view pixels: with InvZoomX = 0.5 a limit of 5 allows 2.5 picture units.
  // A negative limit switches the check off. The distance is still reported when the object is
  // refused.
  if (HitDistanceLimit >= 0 && distance > HitDistanceLimit * InvZoomX) result = kNoObject;
  return result;
}

int32_t TDudarEzVect::FindObjectAtViewPoint(int32_t x, int32_t y, double& distance) {
  return FindObjectAt(ClientToPictureX(x), ClientToPictureY(y), false, distance);
}

// The square is half open: with GripSize 4 a grip at 100 covers 96 to 103. The 64-bit sums keep
// grips near the coordinate limits from wrapping.
bool TDudarEzVect::PointOnGrip(int32_t gx, int32_t gy, int32_t x, int32_t y) const {
  return int64_t(x) >= int64_t(gx) - GripSize && int64_t(x) < int64_t(gx) + GripSize &&
         int64_t(y) >= int64_t(gy) - GripSize && int64_t(y) < int64_t(gy) + GripSize;
}

double IEPolygonSelectionPerimeter(std::span<const TPoint> points, bool drawing, double unitsX, double unitsY,
                                   const TPoint* toMouse) {
  auto seg = [&](TPoint a, TPoint b) {
    const double dx = std::fabs(double(a.X) - b.X) * unitsX, dy = std::fabs(double(a.Y) - b.Y) * unitsY;
    return std::sqrt(dx * dx + dy * dy);
  };
  const size_t n = points.size();
  double sum = 0;
  size_t first = 0;  // first point of the current polygon
  if (n >= 2) {
    for (size_t i = 0; i + 1 < n; ++i) {
      // A separator is no point of any polygon: it gives no segment.
      if (points[i].X == kPolygonSeparator) continue;
      if (points[i + 1].X == kPolygonSeparator) {
        // A separator ends the polygon, so its closing side is added and the next one starts just
        // past the separator.
        sum += seg(points[i], points[first]);
        first = i + 2;
      } else {
        sum += seg(points[i], points[i + 1]);
      }
    }
    // Two points are a line whose way back is not counted. The points (0,0), (3,0), (3,4) give 3 +
    // 4 + 5 = 12 when finished, but 7 while drawing.
    if (!drawing && n > 2 && first < n && points[n - 1].X != kPolygonSeparator) sum += seg(points[n - 1], points[first]);
  }
  if (toMouse && n >= 1 && drawing && points[n - 1].X != kPolygonSeparator) sum += seg(points[n - 1], *toMouse);
  return sum;
}

// Each side adds its width times the sum of its heights, which is twice a signed area. For (0,0),
// (4,0), (4,3) the terms are 0, 0 and 12, giving 6. Signs are kept across polygons, so those wound
// in opposite directions subtract from each other.
double IEPolygonSelectionArea(std::span<const TPoint> points, double unitsX, double unitsY) {
  if (points.size() <= 2) return 0;
  const double u = unitsX * unitsY;
  double sum = 0;
  size_t start = 0;
  while (start < points.size()) {
    size_t end = start;
    while (end < points.size() && points[end].X != kPolygonSeparator) ++end;
    for (size_t i = start; i < end; ++i) {
      // The last point pairs with the first of its own polygon, never with one beyond the
      // separator.
      const TPoint a = points[i], b = points[i + 1 < end ? i + 1 : start];
      sum += u * (double(a.X) - b.X) * (double(b.Y) + a.Y);
    }
    start = end + 1;
  }
  return std::fabs(sum) / 2;
}
