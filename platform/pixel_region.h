#pragma once
// Areas of whole pixels kept as the Windows graphics layer keeps its clip and
// paint regions: bands of rows, top to bottom, each holding the sorted,
// separate spans of columns it covers; equal neighbouring bands are one.
// Boolean operations walk the bands of both sides once, so their work is
// what they read and write, and every operation reports that work as it
// goes: a caller that bounds what a file may cost stops one whose region
// would grow past its budget. A region never holds more than kMaxRects.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/graphics.h"
#include "platform/types.h"

class TPixelRegion {
public:
  // Told the units of work done (a band or row visited, a span read or
  // written); false stops the operation, which then reports failure.
  using Work = std::function<bool(int64_t units)>;
  static constexpr int64_t kMaxRects = int64_t(1) << 22;
  enum class Op { And, Or, Xor, Diff };

  TPixelRegion() = default;
  explicit TPixelRegion(const TRect& r);  // empty for an empty rectangle

  // The union of rectangles in any order, overlapping or not (empty ones
  // add nothing). False when the work is refused or the result would pass
  // kMaxRects; `out` is then unchanged.
  static bool FromRects(std::span<const TRect> rects, TPixelRegion& out, const Work& work);
  // The pixels whose centres the path encloses by its fill rule (open
  // figures closed), taken within `within` only: a path may reach billions
  // of rows that no bitmap has.
  static bool FromPath(const TCanvasPath& path, TFillRule rule, const TRect& within, TPixelRegion& out,
                       const Work& work);
  static bool Combine(const TPixelRegion& a, const TPixelRegion& b, Op op, TPixelRegion& out, const Work& work);
  // The region's outline, dx columns wide at its sides and dy rows at its
  // top and bottom: the pixels whose neighbour dx columns or dy rows away
  // lies outside it.
  static bool Frame(const TPixelRegion& region, int32_t dx, int32_t dy, TPixelRegion& out, const Work& work);

  // Moves the region; false (and unchanged) when it would leave 32 bits.
  bool Offset(int64_t dx, int64_t dy);

  bool Empty() const { return bands_.empty(); }
  // One rectangle or none: what a plain clip rectangle can hold.
  bool IsRect() const { return bands_.size() <= 1 && xs_.size() <= 2; }
  const TRect& Bounds() const { return bounds_; }
  size_t RectCount() const { return xs_.size() / 2; }
  bool Contains(int32_t x, int32_t y) const;
  // The spans of row y as (left, right) pairs, sorted; empty outside.
  std::span<const int32_t> Row(int32_t y) const;
  // The rectangles, band by band and left to right.
  std::vector<TRect> Rects() const;
  // Those that meet `within`, cut to it: only the bands it spans are read.
  std::vector<TRect> Rects(const TRect& within) const;

  friend bool operator==(const TPixelRegion& a, const TPixelRegion& b) {
    return a.bands_ == b.bands_ && a.xs_ == b.xs_;
  }

  class Builder;

private:
  struct Band {
    int32_t top, bottom;
    uint32_t begin, end;  // of its spans' values in xs_
    friend bool operator==(const Band&, const Band&) = default;
  };
  std::span<const int32_t> spans(const Band& b) const { return {xs_.data() + b.begin, xs_.data() + b.end}; }
  const Band* bandAt(int32_t y) const;

  std::vector<Band> bands_;
  std::vector<int32_t> xs_;
  TRect bounds_{};
};
