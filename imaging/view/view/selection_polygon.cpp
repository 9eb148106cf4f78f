/*
 * Keeps several polygons in one flat point list, split by separator pairs, with a bounding box
 * beside it. Adding points from the third entry on only widens the box. Removing points leaves it
 * alone, so only RecomputeBox can shrink it.
 */
#include "imaging/view/view/selection_polygon.h"

#include <algorithm>

void TIEPolygonRecord::AddPoint(int32_t x, int32_t y) {
  Points.push_back(TPoint{x, y});
  const size_t n = Points.size();
  // The second entry replaces the box outright, so bounds left from before a Clear do not carry
  // over.
  if (n == 2) {
    X1 = std::min(Points[0].X, x);
    Y1 = std::min(Points[0].Y, y);
    X2 = std::max(Points[0].X, x);
    Y2 = std::max(Points[0].Y, y);
  } else if (n >= 3) {
    X1 = std::min(X1, x);
    Y1 = std::min(Y1, y);
    X2 = std::max(X2, x);
    Y2 = std::max(Y2, y);
  }
}

void TIEPolygonRecord::AddSeparator() {
  if (!Points.empty() && IsSeparator(Points.back())) return;
  Points.push_back(TPoint{kSeparator, kSeparator});
}

void TIEPolygonRecord::Clear() { Points.clear(); }

void TIEPolygonRecord::RemoveLastPolygon() {
  if (Points.empty()) return;
  const auto it = std::find_if(Points.rbegin(), Points.rend(), IsSeparator);
  if (it == Points.rend()) {
    Clear();
    return;
  }
  // With 7 entries and a separator at 3, rend() - it is 4, so index is 3 and entries 0 to 2 stay.
  const size_t index = static_cast<size_t>(Points.rend() - it) - 1;
  if (index == 0) Clear();
  else Points.resize(index);
}

void TIEPolygonRecord::DropLastPoint() {
  if (Points.empty()) return;
  Points.pop_back();
  while (!Points.empty() && IsSeparator(Points.back())) Points.pop_back();
}

bool TIEPolygonRecord::IsRectangle() const {
  if (Points.size() != 4) return false;
  const auto& p = Points;
  // The closing edge back to p[0] counts too; four equal points also pass.
  const bool hvhv = p[0].Y == p[1].Y && p[1].X == p[2].X && p[2].Y == p[3].Y && p[3].X == p[0].X;
  const bool vhvh = p[0].X == p[1].X && p[1].Y == p[2].Y && p[2].X == p[3].X && p[3].Y == p[0].Y;
  return hvhv || vhvh;
}

void TIEPolygonRecord::RecomputeBox() {
  // Without real points the box keeps its old values.
  bool first = true;
  for (const TPoint& q : Points) {
    if (IsSeparator(q)) continue;
    if (first) {
      X1 = X2 = q.X;
      Y1 = Y2 = q.Y;
      first = false;
    } else {
      X1 = std::min(X1, q.X);
      Y1 = std::min(Y1, q.Y);
      X2 = std::max(X2, q.X);
      Y2 = std::max(Y2, q.Y);
    }
  }
}
#include "imaging/core/mask.h"
static_assert(TIEPolygonRecord::kSeparator == IEPolygonSeparator);
