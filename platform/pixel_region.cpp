/*
 * Builds and queries pixel regions held as bands of rows from top to bottom, each band naming its
 * slice of one shared array of left/right pairs. Rectangles, paths and set operations all cut the
 * plane into runs of rows and hand them downwards to one builder, which joins spans, merges equal
 * neighbouring bands and works out the bounds at the end. Right and bottom edges are exclusive
 * throughout. The work callback is charged as the building goes on and can stop it; the result is
 * assigned only on success, so a false return leaves the output as it was. Lookups rely on bands
 * and spans staying sorted and disjoint.
 */
#include "platform/pixel_region.h"

#include <algorithm>
#include <cmath>

namespace {

// Lies beyond every 32-bit coordinate, so a side that has run out loses each std::min against one
// that has not.
constexpr int64_t kNone = INT64_MAX;

bool Keeps(TPixelRegion::Op op, bool inA, bool inB) {
  switch (op) {
    case TPixelRegion::Op::And: return inA && inB;
    case TPixelRegion::Op::Or: return inA || inB;
    case TPixelRegion::Op::Xor: return inA != inB;
    case TPixelRegion::Op::Diff: return inA && !inB;
  }
  return false;
}

// One row of spans of two rows: every boundary of either side visited once.
void CombineSpans(std::span<const int32_t> a, std::span<const int32_t> b, TPixelRegion::Op op,
                  std::vector<int32_t>& out) {
  out.clear();
  size_t i = 0, j = 0;
  bool inA = false, inB = false, in = false;
  int32_t start = 0;
  while (i < a.size() || j < b.size()) {
    const int64_t xa = i < a.size() ? a[i] : kNone, xb = j < b.size() ? b[j] : kNone;
    const int64_t x = std::min(xa, xb);
    // Both sides flip before the test when they share a boundary, so no zero-width span comes out.
    // For Xor of 0-10 and 5-15 the state turns on at 0, off at 5, on at 10 and off at 15, giving
    // 0-5 and 10-15.
    if (xa == x) inA = !inA, ++i;
    if (xb == x) inB = !inB, ++j;
    const bool now = Keeps(op, inA, inB);
    if (now == in) continue;
    if (now) {
      start = int32_t(x);
    } else {
      out.push_back(start);
      out.push_back(int32_t(x));
    }
    in = now;
  }
}

// The negated comparisons send NaN to INT32_MIN and keep out-of-range values away from the cast,
// which would be undefined for them.
int32_t Clamp32(double v) {
  if (!(v > INT32_MIN)) return INT32_MIN;
  if (!(v < INT32_MAX)) return INT32_MAX;
  return int32_t(v);
}

}  // namespace

// Appends bands top to bottom; a band that continues the one above with the
// same spans lengthens it instead.
class TPixelRegion::Builder {
public:
  // Only a reference is kept, so the callback must outlive the builder.
  explicit Builder(const Work& work) : work_(work) {}
  // An empty callback means unlimited work; otherwise its false tells the caller to give up.
  bool Charge(int64_t units) const { return !work_ || work_(units); }
  // `spans`: sorted pairs; touching or overlapping pairs are joined.
  bool Add(int32_t top, int32_t bottom, std::span<const int32_t> spans) {
    if (bottom <= top) return true;
    row_.clear();
    for (size_t i = 0; i + 1 < spans.size(); i += 2) {
      if (spans[i + 1] <= spans[i]) continue;
      // Needs spans sorted by left edge. 0-5, 3-8, 8-10 become 0-10; the max keeps the longer end
      // when a span lies inside the previous one.
      if (!row_.empty() && spans[i] <= row_.back()) {
        row_.back() = std::max(row_.back(), spans[i + 1]);
        continue;
      }
      row_.push_back(spans[i]);
      row_.push_back(spans[i + 1]);
    }
    if (row_.empty()) return true;
    auto& bands = r_.bands_;
    auto& xs = r_.xs_;
    if (!bands.empty() && bands.back().bottom == top && std::ranges::equal(r_.spans(bands.back()), row_)) {
      bands.back().bottom = bottom;
      return true;
    }
    // The limit counts rectangles, two array entries each, and is tested before anything is
    // stored. Lengthening a band above adds no rectangle and so never meets it.
    if (int64_t(xs.size() + row_.size()) / 2 > kMaxRects) return false;
    // The offsets come from the array's size before the row is appended, so the band must be
    // pushed first.
    bands.push_back({top, bottom, uint32_t(xs.size()), uint32_t(xs.size() + row_.size())});
    xs.insert(xs.end(), row_.begin(), row_.end());
    return true;
  }
  TPixelRegion Finish() {
    if (!r_.bands_.empty()) {
      TRect b{INT32_MAX, r_.bands_.front().top, INT32_MIN, r_.bands_.back().bottom};
      // Spans are sorted within a band, so its first and last entries are its extremes. An empty
      // region skips this and keeps its default bounds.
      for (const Band& band : r_.bands_) {
        b.Left = std::min(b.Left, r_.xs_[band.begin]);
        b.Right = std::max(b.Right, r_.xs_[band.end - 1]);
      }
      r_.bounds_ = b;
    }
    return std::move(r_);
  }

private:
  const Work& work_;
  TPixelRegion r_;
  std::vector<int32_t> row_;
};

TPixelRegion::TPixelRegion(const TRect& r) {
  if (r.IsEmpty()) return;
  bands_.push_back({r.Top, r.Bottom, 0, 2});
  xs_ = {r.Left, r.Right};
  bounds_ = r;
}

bool TPixelRegion::FromRects(std::span<const TRect> rects, TPixelRegion& out, const Work& work) {
  Builder builder(work);
  std::vector<TRect> rs;
  for (const TRect& r : rects)
    if (!r.IsEmpty()) rs.push_back(r);
  if (!builder.Charge(int64_t(rs.size()) + 1)) return false;
  // Order by top lets one forward index feed the rectangles in as the sweep reaches them.
  std::ranges::sort(rs, {}, &TRect::Top);
  std::vector<int32_t> ys;
  ys.reserve(rs.size() * 2);
  for (const TRect& r : rs) ys.push_back(r.Top), ys.push_back(r.Bottom);
  std::ranges::sort(ys);
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // Rows between two neighbouring edges are alike: the rectangles across
  // them, left to right, make the band's spans.
  std::vector<TRect> across;
  std::vector<int32_t> row;
  size_t next = 0;
  // Rectangles over rows 0-10 and 5-15 give the edges 0, 5, 10, 15 and so three slabs, the middle
  // one crossed by both.
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    const int32_t y0 = ys[k], y1 = ys[k + 1];
    std::erase_if(across, [&](const TRect& r) { return r.Bottom <= y0; });
    while (next < rs.size() && rs[next].Top <= y0) across.push_back(rs[next++]);
    if (!builder.Charge(int64_t(across.size()) + 1)) return false;
    if (across.empty()) continue;
    // The builder joins overlaps only when spans arrive by left edge.
    std::ranges::sort(across, {}, &TRect::Left);
    row.clear();
    for (const TRect& r : across) row.push_back(r.Left), row.push_back(r.Right);
    if (!builder.Add(y0, y1, row)) return false;
  }
  out = builder.Finish();
  return true;
}

bool TPixelRegion::FromPath(const TCanvasPath& path, TFillRule rule, const TRect& within, TPixelRegion& out,
                            const Work& work) {
  Builder builder(work);
  struct Edge {
    // Always stored with y0 < y1 and x0 taken at y0; dir remembers which way the edge ran before
    // any swap, for the winding count.
    double y0, y1, x0, slope;
    int dir;
  };
  std::vector<Edge> edges;
  double minY = 0, maxY = 0;
  auto edge = [&](double x0, double y0, double x1, double y1) {
    // A horizontal edge bounds no row at its centre, and its slope would divide by zero.
    if (y0 == y1) return;
    const int dir = y1 > y0 ? 1 : -1;
    if (y1 < y0) std::swap(x0, x1), std::swap(y0, y1);
    if (edges.empty()) minY = y0, maxY = y1;
    minY = std::min(minY, y0), maxY = std::max(maxY, y1);
    edges.push_back({y0, y1, x0, (x1 - x0) / (y1 - y0), dir});
  };
  // Figures are closed for filling; curves become straight pieces, more of
  // them the longer the curve, never so many that a curve costs more than
  // a few hundred edges.
  const std::vector<double>& xy = path.Coords();
  for (double v : xy)
    if (!std::isfinite(v)) return false;
  double cx = 0, cy = 0, sx = 0, sy = 0;
  size_t i = 0;
  for (TCanvasPath::Op op : path.Ops()) {
    switch (op) {
      case TCanvasPath::Op::Move:
        // Closes the figure before it. Ahead of the first move both points are the origin, so the
        // edge is dropped as horizontal.
        edge(cx, cy, sx, sy);
        cx = sx = xy[i], cy = sy = xy[i + 1];
        i += 2;
        break;
      case TCanvasPath::Op::Line:
        edge(cx, cy, xy[i], xy[i + 1]);
        cx = xy[i], cy = xy[i + 1];
        i += 2;
        break;
      case TCanvasPath::Op::Curve: {
        const double* p = &xy[i];
        const double reach = std::hypot(p[0] - cx, p[1] - cy) + std::hypot(p[2] - p[0], p[3] - p[1]) +
                             std::hypot(p[4] - p[2], p[5] - p[3]);
        // The count is the square root of the control polygon's length: 100 units give 10 pieces.
        // The clamp also holds an infinite length to 256.
        const int pieces = int(std::clamp(std::ceil(std::sqrt(reach)), 1.0, 256.0));
        double px = cx, py = cy;
        for (int k = 1; k <= pieces; ++k) {
          const double t = double(k) / pieces, u = 1 - t;
          const double qx = u * u * u * cx + 3 * u * u * t * p[0] + 3 * u * t * t * p[2] + t * t * t * p[4];
          const double qy = u * u * u * cy + 3 * u * u * t * p[1] + 3 * u * t * t * p[3] + t * t * t * p[5];
          edge(px, py, qx, qy);
          px = qx, py = qy;
        }
        cx = p[4], cy = p[5];
        i += 6;
        break;
      }
      case TCanvasPath::Op::Close:
        edge(cx, cy, sx, sy);
        cx = sx, cy = sy;
        break;
    }
    if (!builder.Charge(1)) return false;
  }
  // The last figure may end without a close.
  edge(cx, cy, sx, sy);
  if (!builder.Charge(int64_t(edges.size()) + 1)) return false;
  std::ranges::sort(edges, {}, &Edge::y0);

  // Row by row at the pixels' centres: the crossings of the edges there,
  // left to right, bound the spans inside by the rule.
  // Edges may lie far past 64 bits on either side of the rows asked for.
  const int64_t first = std::max<int64_t>(within.Top, Clamp32(std::floor(minY)));
  // With no edges minY and maxY are both 0, so the range holds no rows and the result is empty.
  const int64_t last = std::min<int64_t>(within.Bottom, Clamp32(std::ceil(maxY)));
  std::vector<size_t> active;
  std::vector<std::pair<double, int>> crossings;
  std::vector<int32_t> row;
  size_t next = 0;
  for (int64_t y = first; y < last; ++y) {
    const double yc = double(y) + 0.5;
    while (next < edges.size() && edges[next].y0 <= yc) active.push_back(next++);
    // An edge counts where y0 <= yc < y1. Two edges meeting exactly at a centre, one ending and
    // one starting there, therefore give one crossing, not two, which would upset the pairing.
    std::erase_if(active, [&](size_t e) { return edges[e].y1 <= yc; });
    if (!builder.Charge(int64_t(active.size()) + 1)) return false;
    if (active.empty()) continue;
    crossings.clear();
    for (size_t e : active) crossings.emplace_back(edges[e].x0 + (yc - edges[e].y0) * edges[e].slope, edges[e].dir);
    std::ranges::sort(crossings);
    row.clear();
    // Takes the pixels whose centres lie from xa up to but not including xb: 1.5 to 4.5 gives
    // pixels 1, 2 and 3. Shapes sharing an edge thus neither overlap nor leave a gap.
    auto span = [&](double xa, double xb) {
      const int32_t l = std::max(within.Left, Clamp32(std::ceil(xa - 0.5)));
      const int32_t r = std::min(within.Right, Clamp32(std::ceil(xb - 0.5)));
      if (r > l) row.push_back(l), row.push_back(r);
    };
    if (rule == frAlternate) {
      for (size_t k = 0; k + 1 < crossings.size(); k += 2) span(crossings[k].first, crossings[k + 1].first);
    } else {
      // Crossings at 0 and 2 going down and at 8 and 10 going up give windings 1, 2, 1, hence
      // spans 0-2, 2-8 and 8-10, which the builder joins into 0-10.
      int winding = 0;
      for (size_t k = 0; k + 1 < crossings.size(); ++k) {
        winding += crossings[k].second;
        if (winding != 0) span(crossings[k].first, crossings[k + 1].first);
      }
    }
    // Rows go in singly; the builder turns runs of equal rows into one band.
    if (!builder.Add(int32_t(y), int32_t(y + 1), row)) return false;
  }
  out = builder.Finish();
  return true;
}

bool TPixelRegion::Combine(const TPixelRegion& a, const TPixelRegion& b, Op op, TPixelRegion& out,
                           const Work& work) {
  Builder builder(work);
  std::vector<int32_t> row;
  const std::span<const int32_t> none;
  size_t ia = 0, ib = 0;
  int64_t y = INT64_MIN;
  // Slabs of rows between the edges of either side's bands: in each, both
  // sides are one row of spans (or nothing).
  // Past the last band of one side, an intersection has nothing left, and
  // so has a difference past the last of the first.
  while ((ia < a.bands_.size() || ib < b.bands_.size()) && !(op == Op::And && (ia == a.bands_.size() || ib == b.bands_.size())) &&
         !(op == Op::Diff && ia == a.bands_.size())) {
    const Band* A = ia < a.bands_.size() ? &a.bands_[ia] : nullptr;
    const Band* B = ib < b.bands_.size() ? &b.bands_[ib] : nullptr;
    // Skips the gap when neither side has a band here; inside a band its top is at or above y, so
    // y stays.
    y = std::max(y, std::min<int64_t>(A ? A->top : kNone, B ? B->top : kNone));
    const bool inA = A && A->top <= y, inB = B && B->top <= y;
    // The slab ends at the next change on either side: the bottom of a band it is in, or the top
    // of one still ahead. For rows 0-10 and 5-15 the slabs are 0-5, 5-10 and 10-15.
    const int64_t endA = A ? (inA ? A->bottom : A->top) : kNone, endB = B ? (inB ? B->bottom : B->top) : kNone;
    const int64_t end = std::min(endA, endB);
    const auto sa = inA ? a.spans(*A) : none, sb = inB ? b.spans(*B) : none;
    CombineSpans(sa, sb, op, row);
    if (!builder.Charge(int64_t(sa.size() + sb.size() + row.size()) / 2 + 1)) return false;
    if (!builder.Add(int32_t(y), int32_t(end), row)) return false;
    y = end;
    if (inA && y >= A->bottom) ++ia;
    if (inB && y >= B->bottom) ++ib;
  }
  // Assigned after the last read of both inputs, so the output may be one of them, as Frame does
  // with its inner region.
  out = builder.Finish();
  return true;
}

// Intersecting the region with its copies shifted each way leaves the inside, and the difference
// is the border. A 0-10 square with dx and dy of 1 keeps 1-9, so the frame is a ring one pixel
// wide. It fails if a shifted copy leaves the 32-bit range.
bool TPixelRegion::Frame(const TPixelRegion& region, int32_t dx, int32_t dy, TPixelRegion& out, const Work& work) {
  TPixelRegion inner = region, moved;
  // Widened before negating, since INT32_MIN has no 32-bit negative.
  const std::pair<int64_t, int64_t> shifts[] = {{dx, 0}, {-int64_t(dx), 0}, {0, dy}, {0, -int64_t(dy)}};
  for (const auto& [mx, my] : shifts) {
    moved = region;
    if (!moved.Offset(mx, my) || !Combine(inner, moved, Op::And, inner, work)) return false;
  }
  return Combine(region, inner, Op::Diff, out, work);
}

bool TPixelRegion::Offset(int64_t dx, int64_t dy) {
  if (Empty() || (dx == 0 && dy == 0)) return true;
  const TRect& b = bounds_;
  auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  // The bounds enclose every coordinate, so testing them first makes the move all or nothing.
  if (!fits(b.Left + dx) || !fits(b.Right + dx) || !fits(b.Top + dy) || !fits(b.Bottom + dy)) return false;
  for (int32_t& x : xs_) x = int32_t(x + dx);
  for (Band& band : bands_) band.top = int32_t(band.top + dy), band.bottom = int32_t(band.bottom + dy);
  bounds_ = Rect(int32_t(b.Left + dx), int32_t(b.Top + dy), int32_t(b.Right + dx), int32_t(b.Bottom + dy));
  return true;
}

const TPixelRegion::Band* TPixelRegion::bandAt(int32_t y) const {
  // Finds the last band starting at or above y; y may still fall in the gap below it, which the
  // bottom test catches.
  auto it = std::ranges::upper_bound(bands_, y, {}, &Band::top);
  if (it == bands_.begin()) return nullptr;
  --it;
  return y < it->bottom ? &*it : nullptr;
}

bool TPixelRegion::Contains(int32_t x, int32_t y) const {
  const std::span<const int32_t> s = Row(y);
  // An odd number of boundaries at or before x means inside. For the span 2-5, x = 2 counts one
  // and is in, x = 5 counts two and is out.
  return (std::ranges::upper_bound(s, x) - s.begin()) % 2 == 1;
}

// The result views the region's own array, so it must not be used after the region changes or goes
// away.
std::span<const int32_t> TPixelRegion::Row(int32_t y) const {
  const Band* b = bandAt(y);
  return b ? spans(*b) : std::span<const int32_t>();
}

std::vector<TRect> TPixelRegion::Rects() const {
  std::vector<TRect> out;
  out.reserve(RectCount());
  for (const Band& b : bands_)
    for (uint32_t i = b.begin; i < b.end; i += 2) out.push_back(Rect(xs_[i], b.top, xs_[i + 1], b.bottom));
  return out;
}

std::vector<TRect> TPixelRegion::Rects(const TRect& within) const {
  std::vector<TRect> out;
  if (within.IsEmpty()) return out;
  // Bottoms ascend as tops do, so this finds the first band that reaches below the upper edge.
  auto it = std::ranges::upper_bound(bands_, within.Top, {}, &Band::bottom);
  for (; it != bands_.end() && it->top < within.Bottom; ++it) {
    const std::span<const int32_t> s = spans(*it);
    // The first span that may reach past the left edge.
    size_t i = size_t(std::ranges::upper_bound(s, within.Left) - s.begin()) & ~size_t(1);
    // Rounding down to even starts at a left edge. With spans 0-4 and 6-9, a left limit of 2
    // counts one boundary and starts at the first span; 5 counts two and starts at the second.
    for (; i + 1 < s.size() && s[i] < within.Right; i += 2) {
      const TRect r = Rect(std::max(s[i], within.Left), std::max(it->top, within.Top), std::min(s[i + 1], within.Right),
                           std::min(it->bottom, within.Bottom));
      if (!r.IsEmpty()) out.push_back(r);
    }
  }
  return out;
}
