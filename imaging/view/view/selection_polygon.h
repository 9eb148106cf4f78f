#pragma once
// The polygon record of a selection: points in picture coordinates of the
// current layer, the separator pair between the polygons of a multiple
// selection, the box of the points and the dash state of its outline.
#include <cstdint>
#include <vector>

#include "platform/graphics.h"
#include "platform/types.h"

class TIEPolygonRecord {
public:
  // The pair that separates the polygons of a multiple selection.
  static constexpr int32_t kSeparator = 0xFFFFF;
  static bool IsSeparator(const TPoint& p) { return p.X == kSeparator && p.Y == kSeparator; }

  int32_t Count() const { return static_cast<int32_t>(Points.size()); }
  bool Empty() const { return Points.empty(); }
  // Appends a point; the box follows from the second point on.
  void AddPoint(int32_t x, int32_t y);
  // Appends a separator unless the last pair already is one.
  void AddSeparator();
  void Clear();
  // Drops the last sub-polygon with the separator before it; empties the
  // record when there is no separator or it was the first pair.
  void RemoveLastPolygon();
  // Drops the last point and the separators that then end the record.
  void DropLastPoint();
  // Four points whose edges alternate between horizontal and vertical.
  bool IsRectangle() const;
  // Recomputes the box from the points (separators skipped).
  void RecomputeBox();

  std::vector<TPoint> Points;
  TColor Color1 = clBlack, Color2 = clWhite;
  bool Animated = true, Sizeable = true;
  int32_t DashCounter = 0, Phase = 0;
  bool Visible = true;
  int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};
