/*
 * Plain integer geometry passed by value: points, sizes and rectangles, with free functions that
 * build, combine, move and test rectangles. The helpers agree on half-open rectangles: Left and
 * Top belong to the area, Right and Bottom do not, and a rectangle without positive width and
 * height counts as empty.
 */
#pragma once
// Small geometry records shared by every layer.
#include <algorithm>
#include <cstdint>

struct TPoint {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};
struct TSize {
  int32_t cx = 0, cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};
// Right and Bottom are exclusive.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  // Saturated: rectangles from callers may span more than 2^31 pixels.
  int32_t Width() const { return static_cast<int32_t>(std::clamp<int64_t>(int64_t(Right) - Left, INT32_MIN, INT32_MAX)); }
  int32_t Height() const { return static_cast<int32_t>(std::clamp<int64_t>(int64_t(Bottom) - Top, INT32_MIN, INT32_MAX)); }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TPoint Point(int32_t x, int32_t y) { return {x, y}; }
inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return {l, t, r, b}; }
// Takes a size where Rect takes edges: Bounds(2, 3, 4, 5) is {2, 3, 6, 8}.
inline TRect Bounds(int32_t l, int32_t t, int32_t w, int32_t h) { return {l, t, l + w, t + h}; }
// Intersection; false (and an all-zero rectangle) when it is empty.
inline bool IntersectRect(TRect& out, const TRect& a, const TRect& b) {
  out = {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (out.IsEmpty()) { out = {}; return false; }
  return true;
}
// An empty operand is left out, so its coordinates do not stretch the result. When both are empty,
// out receives b as it stands, not zeros, and the result is false.
inline bool UnionRect(TRect& out, const TRect& a, const TRect& b) {
  if (a.IsEmpty()) { out = b; return !b.IsEmpty(); }
  if (b.IsEmpty()) { out = a; return true; }
  out = {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
  return true;
}
inline bool PtInRect(const TRect& r, const TPoint& p) {
  return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}
inline void OffsetRect(TRect& r, int32_t dx, int32_t dy) { r.Left += dx; r.Right += dx; r.Top += dy; r.Bottom += dy; }
inline void InflateRect(TRect& r, int32_t dx, int32_t dy) { r.Left -= dx; r.Right += dx; r.Top -= dy; r.Bottom += dy; }
