// The canvas: drawing on a bitmap's pixels through Cairo. 32-bit bitmaps are
// drawn in place; other formats go through a 32-bit copy of just the
// rectangle an operation touches, and only pixels that changed are written
// back (so palette indices and 16-bit values of untouched pixels survive).
#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/draw_budget.h"
#include "platform/graphics.h"
#include "platform/graphics_cut.h"
#include "platform/graphics_rows.h"
#include "platform/graphics_text.h"
#include "platform/pixel_region.h"

using namespace gfx;

namespace {

// A shape reaching further than this past what is drawn goes through
// TCutPath.
constexpr double kReach = 65536;
// Straight pieces of curves meeting what is drawn stray from them by at
// most this much, as Cairo's own do.
constexpr double kTolerance = 0.1;
// What one straight piece costs against the work budget, in pixels.
constexpr int64_t kPiecePixels = 16;

using FlatFigure = gfx::TCutPath::Figure;

struct DRect {
  double l, t, r, b;
  bool Holds(double x, double y) const { return x >= l && x <= r && y >= t && y <= b; }
};

DRect Grown(const TRect& r, double by) { return {r.Left - by, r.Top - by, r.Right + by, r.Bottom + by}; }

DRect ClipOf(cairo_t* cr, double by) {
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  return {x0 - by, y0 - by, x1 + by, y1 + by};
}

// The path as straight pieces. Curves are split finely only where they meet
// `near`; elsewhere a piece's chord stands for it (its length estimated, so
// that dash patterns keep about their phase). Counts the pieces in `pieces`.
std::vector<FlatFigure> Flatten(const TCanvasPath& path, const DRect& near, int64_t& pieces) {
  std::vector<FlatFigure> out;
  // Held where differences and lengths of points stay finite.
  std::vector<double> held = path.Coords();
  for (double& x : held) x = std::clamp(x, -1e18, 1e18);
  const double* v = held.data();
  double sx = 0, sy = 0, cx = 0, cy = 0;
  auto figure = [&]() -> FlatFigure& {
    if (out.empty() || out.back().closed) {
      out.emplace_back();
      out.back().xy = {cx, cy};
      out.back().at = {0};
    }
    return out.back();
  };
  auto point = [&](double x, double y, double length) {
    FlatFigure& f = figure();
    f.at.push_back(f.at.back() + length);
    f.xy.insert(f.xy.end(), {x, y});
    cx = x, cy = y;
    ++pieces;
  };
  struct Piece {
    double p[8];
    int depth;
  };
  std::vector<Piece> stack;
  for (TCanvasPath::Op op : path.Ops()) {
    switch (op) {
      case TCanvasPath::Op::Move:
        cx = sx = v[0], cy = sy = v[1];
        out.emplace_back();
        out.back().xy = {cx, cy};
        out.back().at = {0};
        v += 2;
        break;
      case TCanvasPath::Op::Line:
        point(v[0], v[1], std::hypot(v[0] - cx, v[1] - cy));
        v += 2;
        break;
      case TCanvasPath::Op::Curve:
        stack.push_back({{cx, cy, v[0], v[1], v[2], v[3], v[4], v[5]}, 0});
        while (!stack.empty()) {
          const Piece c = stack.back();
          stack.pop_back();
          const double* p = c.p;
          const double l = std::min({p[0], p[2], p[4], p[6]}), r = std::max({p[0], p[2], p[4], p[6]});
          const double t = std::min({p[1], p[3], p[5], p[7]}), b = std::max({p[1], p[3], p[5], p[7]});
          const double chord = std::hypot(p[6] - p[0], p[7] - p[1]);
          if (r < near.l || l > near.r || b < near.t || t > near.b) {
            // Wholly away from the bitmap: only its length matters.
            const double hull = std::hypot(p[2] - p[0], p[3] - p[1]) + std::hypot(p[4] - p[2], p[5] - p[3]) +
                                std::hypot(p[6] - p[4], p[7] - p[5]);
            point(p[6], p[7], (chord + hull) / 2);
            continue;
          }
          // The control points' distance from the chord bounds the curve's.
          const double dx = p[6] - p[0], dy = p[7] - p[1];
          auto off = [&](double x, double y) {
            return chord > 0 ? std::fabs((x - p[0]) * dy - (y - p[1]) * dx) / chord : std::hypot(x - p[0], y - p[1]);
          };
          if (c.depth >= 48 || !(std::max(off(p[2], p[3]), off(p[4], p[5])) > kTolerance)) {
            point(p[6], p[7], chord);
            continue;
          }
          // Halves at t = 1/2, the second pushed first so the first is taken next.
          const double ax = (p[0] + p[2]) / 2, ay = (p[1] + p[3]) / 2, bx = (p[2] + p[4]) / 2, by = (p[3] + p[5]) / 2,
                       ex = (p[4] + p[6]) / 2, ey = (p[5] + p[7]) / 2;
          const double fx = (ax + bx) / 2, fy = (ay + by) / 2, gx = (bx + ex) / 2, gy = (by + ey) / 2;
          const double mx = (fx + gx) / 2, my = (fy + gy) / 2;
          stack.push_back({{mx, my, gx, gy, ex, ey, p[6], p[7]}, c.depth + 1});
          stack.push_back({{p[0], p[1], ax, ay, fx, fy, mx, my}, c.depth + 1});
        }
        v += 6;
        break;
      case TCanvasPath::Op::Close:
        if (!out.empty() && !out.back().closed) {
          out.back().closed = true;
          cx = sx, cy = sy;
        }
        break;
    }
  }
  return out;
}

// The part of the segment a -> b inside `box` as parameters t0 <= t1 of
// a + t (b - a); false when none is.
bool CutSegment(const DRect& box, double ax, double ay, double bx, double by, double& t0, double& t1) {
  t0 = 0, t1 = 1;
  const double dx = bx - ax, dy = by - ay;
  const double p[4] = {-dx, dx, -dy, dy}, q[4] = {ax - box.l, box.r - ax, ay - box.t, box.b - ay};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double u = q[k] / p[k];
    if (p[k] < 0) t0 = std::max(t0, u);
    else t1 = std::min(t1, u);
  }
  return t0 <= t1;
}

// A closed figure cut to `box`, one side after another: every point inside
// the box keeps the number of times the figure winds around it, so either
// fill rule fills what it filled.
std::vector<double> CutPolygon(const std::vector<double>& xy, const DRect& box) {
  std::vector<double> in = xy, out;
  for (int side = 0; side < 4 && in.size() >= 4; ++side) {
    auto inside = [&](double x, double y) {
      return side == 0 ? x >= box.l : side == 1 ? x <= box.r : side == 2 ? y >= box.t : y <= box.b;
    };
    auto cross = [&](double ax, double ay, double bx, double by) {
      const double t = side < 2 ? ((side == 0 ? box.l : box.r) - ax) / (bx - ax) : ((side == 2 ? box.t : box.b) - ay) / (by - ay);
      return std::pair{side < 2 ? (side == 0 ? box.l : box.r) : ax + t * (bx - ax),
                       side < 2 ? ay + t * (by - ay) : (side == 2 ? box.t : box.b)};
    };
    out.clear();
    const size_t n = in.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      const double ax = in[2 * i], ay = in[2 * i + 1], bx = in[2 * ((i + 1) % n)], by = in[2 * ((i + 1) % n) + 1];
      const bool ia = inside(ax, ay), ib = inside(bx, by);
      if (ia) out.insert(out.end(), {ax, ay});
      if (ia != ib) {
        const auto [x, y] = cross(ax, ay, bx, by);
        out.insert(out.end(), {x, y});
      }
    }
    std::swap(in, out);
  }
  return in;
}

// Strokes the figures where they cross `box`. With a dash pattern each
// piece is stroked on its own, the pattern standing where the piece
// begins along its figure.
void StrokeCut(cairo_t* cr, const std::vector<FlatFigure>& figures, const DRect& box) {
  const int n = cairo_get_dash_count(cr);
  std::vector<double> dashes(size_t(std::max(n, 0)));
  double offset = 0, period = 0;
  if (n > 0) cairo_get_dash(cr, dashes.data(), &offset);
  for (double d : dashes) period += d;
  if (n % 2) period *= 2;
  auto piece = [&](double start) {
    if (n <= 0) return;
    const double phase = period > 0 ? std::fmod(offset + start, period) : 0;
    cairo_set_dash(cr, dashes.data(), n, std::isfinite(phase) ? phase : 0);
    cairo_stroke(cr);
  };
  for (const FlatFigure& f : figures) {
    const size_t points = f.xy.size() / 2;
    if (points < 2) continue;
    bool inside = true;
    size_t first = 0;
    for (size_t i = 0; i < points; ++i)
      if (!box.Holds(f.xy[2 * i], f.xy[2 * i + 1])) {
        if (inside) first = i;
        inside = false;
      }
    if (inside) {
      cairo_move_to(cr, f.xy[0], f.xy[1]);
      for (size_t i = 1; i < points; ++i) cairo_line_to(cr, f.xy[2 * i], f.xy[2 * i + 1]);
      if (f.closed) cairo_close_path(cr);
      piece(0);
      continue;
    }
    // A closed figure is walked from a point outside, so that no piece
    // is broken where the walk starts.
    if (!f.closed) first = 0;
    const size_t segments = f.closed ? points : points - 1;
    bool open = false;
    double start = 0;
    for (size_t k = 0; k < segments; ++k) {
      const size_t i = (first + k) % points, j = (i + 1) % points;
      const double ax = f.xy[2 * i], ay = f.xy[2 * i + 1], bx = f.xy[2 * j], by = f.xy[2 * j + 1];
      const double along = j == 0 ? std::hypot(bx - ax, by - ay) : f.at[j] - f.at[i];
      double t0, t1;
      if (!CutSegment(box, ax, ay, bx, by, t0, t1)) {
        if (open) piece(start), open = false;
        continue;
      }
      if (open && t0 > 0) piece(start), open = false;
      if (!open) {
        cairo_move_to(cr, ax + t0 * (bx - ax), ay + t0 * (by - ay));
        start = f.at[i] + t0 * along;
        open = true;
      }
      cairo_line_to(cr, ax + t1 * (bx - ax), ay + t1 * (by - ay));
      // The pattern starts afresh where a closed figure does.
      if (t1 < 1 || (j == 0 && n > 0)) piece(start), open = false;
    }
    if (open) piece(start);
  }
  if (n <= 0) cairo_stroke(cr);
}

}  // namespace

namespace gfx {

bool ReachesFar(double l, double t, double r, double b, const TRect& drawn) {
  return !(l >= drawn.Left - kReach && t >= drawn.Top - kReach && r <= drawn.Right + kReach &&
           b <= drawn.Bottom + kReach);
}

TCutPath::TCutPath(const TCanvasPath& path, const TRect& drawn, double margin)
    : figures_(Flatten(path, Grown(drawn, margin), pieces_)), margin_(margin) {}

void TCutPath::AddFill(cairo_t* cr) const {
  cairo_new_path(cr);
  const DRect box = ClipOf(cr, margin_);
  for (const FlatFigure& f : figures_) {
    const std::vector<double> poly = CutPolygon(f.xy, box);
    if (poly.size() < 6) continue;
    cairo_move_to(cr, poly[0], poly[1]);
    for (size_t i = 2; i + 1 < poly.size(); i += 2) cairo_line_to(cr, poly[i], poly[i + 1]);
    cairo_close_path(cr);
  }
}

void TCutPath::Stroke(cairo_t* cr) const {
  cairo_new_path(cr);
  StrokeCut(cr, figures_, ClipOf(cr, margin_));
}

void TCutPath::Stroke(cairo_t* cr, const TRect& drawn) const {
  cairo_new_path(cr);
  StrokeCut(cr, figures_, Grown(drawn, margin_));
}

namespace {
// The cells of a grid laid over `drawn` from its top-left corner, `cell`
// pixels a side, that a pen reaching no farther than `margin` from the
// polylines marked may touch.
class CellGrid {
public:
  CellGrid(const TRect& drawn, int cell, double margin, std::vector<uint8_t>& cells)
      : drawn_(drawn), cell_(std::max(cell, 1)), margin_(margin), near_(Grown(drawn, margin)), cells_(cells) {
    columns_ = (int64_t(drawn.Width()) + cell_ - 1) / cell_;
    rows_ = (int64_t(drawn.Height()) + cell_ - 1) / cell_;
    cells_.assign(size_t(std::max<int64_t>(columns_ * rows_, 0)), 0);
  }
  bool Empty() const { return cells_.empty(); }
  bool Any() const { return any_; }

  void Figure(const std::vector<double>& xy, bool closed) {
    const size_t n = xy.size() / 2;
    if (n == 1 && near_.Holds(xy[0], xy[1])) mark(xy[0], xy[1], xy[0], xy[1]);
    const size_t segments = n < 2 ? 0 : closed ? n : n - 1;
    for (size_t k = 0; k < segments; ++k) {
      const size_t j = (k + 1) % n;
      const double ax = xy[2 * k], ay = xy[2 * k + 1], bx = xy[2 * j], by = xy[2 * j + 1];
      double t0, t1;
      if (!CutSegment(near_, ax, ay, bx, by, t0, t1)) continue;
      // In steps no longer than a cell, each marking the cells about it:
      // a long slanted segment marks a band along itself, not its box.
      const double cx = ax + t0 * (bx - ax), cy = ay + t0 * (by - ay);
      const double dx = (t1 - t0) * (bx - ax), dy = (t1 - t0) * (by - ay);
      const double steps = std::ceil(std::min(std::hypot(dx, dy) / cell_, 1e7));
      const int64_t count = std::isfinite(steps) ? std::max<int64_t>(int64_t(steps), 1) : 1;
      for (int64_t i = 0; i < count; ++i) {
        const double u0 = double(i) / double(count), u1 = double(i + 1) / double(count);
        const double px = cx + u0 * dx, py = cy + u0 * dy, qx = cx + u1 * dx, qy = cy + u1 * dy;
        mark(std::min(px, qx), std::min(py, qy), std::max(px, qx), std::max(py, qy));
      }
    }
  }

private:
  // Marks the cells the pen may reach around the box (l, t, r, b).
  void mark(double l, double t, double r, double b) {
    auto at = [&](double v, int64_t most) {
      return int64_t(std::clamp(std::floor(v / cell_), 0.0, double(most - 1)));
    };
    const double x0 = l - margin_ - drawn_.Left, x1 = r + margin_ - drawn_.Left;
    const double y0 = t - margin_ - drawn_.Top, y1 = b + margin_ - drawn_.Top;
    if (!(x1 >= 0 && y1 >= 0 && x0 < double(drawn_.Width()) && y0 < double(drawn_.Height()))) return;
    for (int64_t y = at(y0, rows_); y <= at(y1, rows_); ++y)
      for (int64_t x = at(x0, columns_); x <= at(x1, columns_); ++x) cells_[size_t(y * columns_ + x)] = 1;
    any_ = true;
  }

  TRect drawn_;
  int cell_;
  double margin_;
  DRect near_;
  std::vector<uint8_t>& cells_;
  int64_t columns_ = 0, rows_ = 0;
  bool any_ = false;
};
}  // namespace

bool TCutPath::StrokeCells(const TRect& drawn, int cell, std::vector<uint8_t>& cells) const {
  CellGrid grid(drawn, cell, margin_, cells);
  if (grid.Empty()) return false;
  for (const FlatFigure& f : figures_) grid.Figure(f.xy, f.closed);
  return grid.Any();
}

namespace {
// A piece holds at most this many points and reaches at most this far:
// Cairo's work on one stroke grows with the square of its points, and the
// pixels prepared for it with the square of its reach.
constexpr size_t kPiecePoints = 128;
constexpr double kPieceLength = 1024;
constexpr double kMostParts = 1 << 16;

// A cut at about the fraction t of the segment a -> b, moved to a pixel
// edge: the flat ends it makes pass between pixel centres, not through
// them, so that no pixel is left to both pieces or to neither, and a
// smoothed line along an axis shows no seam there.
double CutFraction(double ax, double ay, double bx, double by, double t) {
  const bool acrossX = std::fabs(bx - ax) >= std::fabs(by - ay);
  const double a = acrossX ? ax : ay, d = acrossX ? bx - ax : by - ay;
  if (d == 0) return t;
  const double moved = (std::floor(a + d * t) - a) / d;
  return moved > 0 && moved < 1 ? moved : t;
}

TRect PieceBox(double l, double t, double r, double b) {
  auto at = [](double v) { return int32_t(std::clamp(v, double(INT32_MIN / 2), double(INT32_MAX / 2))); };
  return Rect(at(std::floor(l)), at(std::floor(t)), at(std::ceil(r)), at(std::ceil(b)));
}
}  // namespace

bool TStrokePieces::Wanted(const TCanvasPath& path, double width) {
  if (path.Ops().size() > kPiecePoints) return true;
  double l, t, r, b;
  if (!path.Bounds(l, t, r, b)) return false;
  const std::vector<double>& xy = path.Coords();
  double length = 0;
  for (size_t i = 2; i + 1 < xy.size(); i += 2) length += std::hypot(xy[i] - xy[i - 2], xy[i + 1] - xy[i - 1]);
  const double w = std::max(width, 1.0);
  return (r - l + w) * (b - t + w) > 4 * (length + w) * w + double(1 << 20);
}

TStrokePieces::TStrokePieces(const TCanvasPath& path, const TRect& drawn, double width, double reach)
    : width_(std::max(width, 1.0)) {
  int64_t flat = 0;
  const DRect near = Grown(drawn, reach);
  Piece cur;
  double curLength = 0;
  // Ends the piece under way at (x, y), the next one beginning there.
  auto keep = [&](Piece& p, double length) {
    double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    for (size_t i = 0; i + 1 < p.xy.size(); i += 2) {
      l = std::min(l, p.xy[i]), r = std::max(r, p.xy[i]);
      t = std::min(t, p.xy[i + 1]), b = std::max(b, p.xy[i + 1]);
    }
    if (!(r >= near.l && l <= near.r && b >= near.t && t <= near.b)) return;
    const TRect box = PieceBox(l - reach, t - reach, r + reach + 1, b + reach + 1);
    TRect cut;
    if (!IntersectRect(cut, box, drawn)) return;
    const double cover = (length + double(p.xy.size() / 2)) * width_;
    cover_ = cover_ > INT64_MAX / 2 || !(cover < 4e18) ? INT64_MAX / 2 : cover_ + int64_t(cover);
    // A group ends where taking the piece would prepare far more pixels
    // than the group's pieces cover.
    if (!groups_.empty() && groups_.back().end == pieces_.size()) {
      Group& g = groups_.back();
      TRect both;
      UnionRect(both, g.box, cut);
      const double area = double(both.Width()) * both.Height();
      groupCover_ += cover;
      if (area <= 4 * groupCover_ + 65536) {
        g.box = both;
        ++g.end;
        pieces_.push_back(std::move(p));
        return;
      }
    }
    groupCover_ = cover;
    groups_.push_back({cut, pieces_.size(), pieces_.size() + 1});
    pieces_.push_back(std::move(p));
  };
  for (const FlatFigure& f : Flatten(path, near, flat)) {
    const size_t n = f.xy.size() / 2;
    if (n == 0) continue;
    const double closing = f.closed && n > 1 ? std::hypot(f.xy[0] - f.xy[2 * n - 2], f.xy[1] - f.xy[2 * n - 1]) : 0;
    const double total = f.at.back() + closing;
    if ((f.closed ? n : n - 1) <= kPiecePoints && total <= kPieceLength) {
      Piece whole;
      whole.xy = f.xy;
      whole.closed = f.closed;
      keep(whole, total);
      continue;
    }
    // A closed figure is walked from the middle of its first side round to
    // it again, so that its every corner is a join inside a piece.
    std::vector<double> seq;
    double along = 0;
    if (f.closed) {
      const double ax = f.xy[0], ay = f.xy[1], bx = f.xy[2], by = f.xy[3];
      const double t = CutFraction(ax, ay, bx, by, 0.5);
      const double mx = ax + (bx - ax) * t, my = ay + (by - ay) * t;
      seq.reserve(2 * n + 4);
      seq.insert(seq.end(), {mx, my});
      seq.insert(seq.end(), f.xy.begin() + 2, f.xy.end());
      seq.insert(seq.end(), {f.xy[0], f.xy[1], mx, my});
      along = (f.at[1] - f.at[0]) * t;
    } else {
      seq = f.xy;
    }
    cur = Piece{};
    cur.whole = false;
    cur.head = !f.closed;
    cur.start = along;
    cur.xy = {seq[0], seq[1]};
    curLength = 0;
    size_t count = 0;
    auto cutAt = [&](double x, double y, double at) {
      cur.xy.insert(cur.xy.end(), {x, y});
      curLength = at - cur.start;
      keep(cur, curLength);
      cur = Piece{};
      cur.whole = false;
      cur.start = at;
      cur.xy = {x, y};
      curLength = 0;
      count = 0;
    };
    for (size_t i = 2; i + 1 < seq.size(); i += 2) {
      const double ax = seq[i - 2], ay = seq[i - 1], bx = seq[i], by = seq[i + 1];
      const double len = std::hypot(bx - ax, by - ay);
      auto cut = [&](double t) {
        t = CutFraction(ax, ay, bx, by, t);
        cutAt(ax + (bx - ax) * t, ay + (by - ay) * t, along + len * t);
      };
      // Bounded on its own, whatever its callers let through: a segment of
      // an unbounded length is cut into at most so many parts.
      const double parts = len > kPieceLength ? std::min(std::ceil(len / kPieceLength), kMostParts) : 1;
      if (parts > 1) {
        for (double k = 1; k < parts; ++k) cut(k / parts);
      } else if (count > 0 && (count >= kPiecePoints || curLength + len > kPieceLength)) {
        cut(0.5);
      }
      along += len;
      cur.xy.insert(cur.xy.end(), {bx, by});
      curLength = along - cur.start;
      ++count;
    }
    cur.tail = !f.closed;
    keep(cur, curLength);
  }
}

void TStrokePieces::Stroke(cairo_t* cr, const Group& group) const {
  const int n = cairo_get_dash_count(cr);
  std::vector<double> dashes(size_t(std::max(n, 0)));
  double offset = 0, period = 0;
  if (n > 0) cairo_get_dash(cr, dashes.data(), &offset);
  for (double d : dashes) period += d;
  if (n % 2) period *= 2;
  const cairo_line_cap_t cap = cairo_get_line_cap(cr);
  const double half = cairo_get_line_width(cr) / 2;
  // Strokes the points xy[from, to) (pairs), the first `at` along its figure.
  auto stroke = [&](const std::vector<double>& xy, size_t from, size_t to, bool closed, double at) {
    cairo_new_path(cr);
    cairo_move_to(cr, xy[from], xy[from + 1]);
    for (size_t k = from + 2; k + 1 < to; k += 2) cairo_line_to(cr, xy[k], xy[k + 1]);
    if (closed) cairo_close_path(cr);
    if (n > 0) {
      const double phase = period > 0 ? std::fmod(offset + at, period) : 0;
      cairo_set_dash(cr, dashes.data(), n, std::isfinite(phase) ? phase : 0);
    }
    cairo_stroke(cr);
  };
  // A figure's own end is stroked in one with the pen's cap over the last
  // bit of its segment, from a cut (cx, cy) there to the end (ex, ey); the
  // cap at the cut is clipped away, so that the rest of the piece, ending
  // flat at the cut, meets it edge to edge. (A cap painted apart from the
  // line would leave a smoothed seam where the two meet.)
  auto end = [&](double cx, double cy, double ex, double ey, bool headward, double at) {
    const double d = std::hypot(ex - cx, ey - cy);
    if (!(d > 0)) return;
    const double ux = (ex - cx) / d, uy = (ey - cy) / d, r = half + 2, far = d + r;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, cx - uy * r, cy + ux * r);
    cairo_line_to(cr, cx + uy * r, cy - ux * r);
    cairo_line_to(cr, cx + uy * r + ux * far, cy - ux * r + uy * far);
    cairo_line_to(cr, cx - uy * r + ux * far, cy + ux * r + uy * far);
    cairo_close_path(cr);
    cairo_clip(cr);
    cairo_set_line_cap(cr, cap);
    // The dash pattern runs along the figure: from the end at the head.
    const std::vector<double> xy = headward ? std::vector<double>{ex, ey, cx, cy} : std::vector<double>{cx, cy, ex, ey};
    stroke(xy, 0, 4, false, at);
    cairo_restore(cr);
  };
  for (size_t i = group.first; i < group.end; ++i) {
    const Piece& p = pieces_[i];
    const size_t count = p.xy.size() / 2;
    if (count == 0) continue;
    const bool capped = cap != CAIRO_LINE_CAP_BUTT && !p.whole && count >= 2;
    cairo_set_line_cap(cr, p.whole ? cap : CAIRO_LINE_CAP_BUTT);
    if (!capped || !(p.head || p.tail)) {
      stroke(p.xy, 0, p.xy.size(), p.closed, p.start);
      continue;
    }
    // The piece's points with its figure's ends moved to their cuts.
    std::vector<double> xy = p.xy;
    size_t from = 0, to = xy.size();
    double at = p.start;
    // The first point away from the end at `e` (pairs), walking by `step`.
    auto away = [&](size_t e, int step) -> size_t {
      for (size_t k = e; k < xy.size(); k = size_t(int64_t(k) + 2 * step))
        if (xy[k] != xy[e] || xy[k + 1] != xy[e + 1]) return k;
      return xy.size();
    };
    struct Cut {
      bool made = false;
      double x = 0, y = 0, ex = 0, ey = 0, at = 0;
    } head, tail;
    // A cut about two pixels from the end, on a pixel edge, at most halfway.
    auto cutNear = [&](double ex, double ey, double ax, double ay) {
      const double len = std::hypot(ax - ex, ay - ey);
      const double t = CutFraction(ex, ey, ax, ay, std::min(0.5, 2 / len));
      return std::pair{ex + (ax - ex) * t, ey + (ay - ey) * t};
    };
    if (p.head) {
      const size_t k = away(0, 1);
      if (k < xy.size()) {
        head = {true, 0, 0, xy[0], xy[1], p.start};
        std::tie(head.x, head.y) = cutNear(xy[0], xy[1], xy[k], xy[k + 1]);
        at += std::hypot(head.x - head.ex, head.y - head.ey);
        from = k - 2;
        xy[from] = head.x, xy[from + 1] = head.y;
      }
    }
    if (p.tail) {
      const size_t last = xy.size() - 2, k = away(last, -1);
      if (k < xy.size() && k >= from) {
        tail = {true, 0, 0, xy[last], xy[last + 1], 0};
        std::tie(tail.x, tail.y) = cutNear(xy[last], xy[last + 1], xy[k], xy[k + 1]);
        to = k + 4;
        xy[k + 2] = tail.x, xy[k + 3] = tail.y;
        tail.at = at;
        for (size_t j = from + 2; j + 1 < to; j += 2) tail.at += std::hypot(xy[j] - xy[j - 2], xy[j + 1] - xy[j - 1]);
      }
    }
    stroke(xy, from, to, false, at);
    if (head.made) end(head.x, head.y, head.ex, head.ey, true, head.at);
    if (tail.made) end(tail.x, tail.y, tail.ex, tail.ey, false, tail.at);
  }
  cairo_set_line_cap(cr, cap);
  if (n > 0) cairo_set_dash(cr, dashes.data(), n, offset);
}

bool TStrokePieces::StrokeCells(const Group& group, double margin, int cell, std::vector<uint8_t>& cells) const {
  CellGrid grid(group.box, cell, margin, cells);
  if (grid.Empty()) return false;
  for (size_t i = group.first; i < group.end && i < pieces_.size(); ++i) grid.Figure(pieces_[i].xy, pieces_[i].closed);
  return grid.Any();
}

bool TStrokePieces::StrokeRuns(const Group& group, double band, double ends, std::vector<Run>& runs) const {
  runs.clear();
  const TRect& box = group.box;
  if (box.IsEmpty() || !(band >= 0) || !(ends >= 0)) return false;
  const int64_t w = box.Width(), h = box.Height();
  // The pixels are marked in a bit a pixel over the box, then read back as
  // runs: pieces crossing the same rows over and over (a zigzag of a
  // thousand edges) cost the pixels they mark and one pass over the marks,
  // not a sort of every piece's run in every row. A group's box is at most
  // a few times what its pieces cover.
  const size_t words = size_t((w + 63) / 64);
  std::vector<uint64_t> marks(words * size_t(h), 0);
  // Rows and columns from the box's corner, held within it.
  auto row = [&](double y) { return int64_t(std::clamp(std::floor(y - box.Top), -1.0, double(h))); };
  auto column = [&](double x) { return std::clamp(x - box.Left, 0.0, double(w)); };
  bool any = false;
  auto add = [&](int64_t y, double x0, double x1) {
    if (y < 0 || y >= h) return;
    const int64_t a = int64_t(std::floor(column(x0))), b = int64_t(std::ceil(column(x1)));
    if (b <= a) return;
    any = true;
    uint64_t* line = marks.data() + size_t(y) * words;
    const int64_t first = a / 64, last = (b - 1) / 64;
    const uint64_t head = ~uint64_t(0) << (a % 64), tail = ~uint64_t(0) >> (63 - (b - 1) % 64);
    if (first == last) {
      line[first] |= head & tail;
      return;
    }
    line[first] |= head;
    for (int64_t k = first + 1; k < last; ++k) line[k] = ~uint64_t(0);
    line[last] |= tail;
  };
  for (size_t i = group.first; i < group.end && i < pieces_.size(); ++i) {
    const std::vector<double>& xy = pieces_[i].xy;
    const size_t n = xy.size() / 2;
    for (size_t k = 0; k < n; ++k) {
      const double px = xy[2 * k], py = xy[2 * k + 1];
      for (int64_t y = std::max<int64_t>(row(py - ends), 0); y <= std::min<int64_t>(row(py + ends), h - 1); ++y)
        add(y, px - ends, px + ends);
    }
    const size_t segments = n < 2 ? 0 : pieces_[i].closed ? n : n - 1;
    for (size_t k = 0; k < segments; ++k) {
      const size_t j = (k + 1) % n;
      const double ax = xy[2 * k], ay = xy[2 * k + 1], bx = xy[2 * j], by = xy[2 * j + 1];
      const double dy = by - ay;
      const int64_t first = std::max<int64_t>(row(std::min(ay, by) - band), 0);
      const int64_t last = std::min<int64_t>(row(std::max(ay, by) + band), h - 1);
      for (int64_t y = first; y <= last; ++y) {
        // The part of the segment within `band` of the row, as far as the
        // pen reaches across it.
        double t0 = 0, t1 = 1;
        if (dy != 0) {
          const double top = double(box.Top) + double(y) - band, bottom = double(box.Top) + double(y) + 1 + band;
          t0 = std::clamp((top - ay) / dy, 0.0, 1.0), t1 = std::clamp((bottom - ay) / dy, 0.0, 1.0);
        }
        const double x0 = ax + (bx - ax) * t0, x1 = ax + (bx - ax) * t1;
        add(y, std::min(x0, x1) - band, std::max(x0, x1) + band);
      }
    }
  }
  if (!any) return false;
  // By row, then by column: each run of marked pixels, neither overlapping
  // nor touching the next.
  for (int64_t y = 0; y < h; ++y) {
    const uint64_t* line = marks.data() + size_t(y) * words;
    int64_t open = -1;  // where the run under way began
    for (size_t k = 0; k < words; ++k) {
      uint64_t v = line[k];
      if (open < 0 && v == 0) continue;
      if (open >= 0 && v == ~uint64_t(0)) continue;
      int bit = 0;
      while (bit < 64) {
        if (open < 0) {
          const uint64_t rest = v >> bit;
          if (rest == 0) break;
          bit += std::countr_zero(rest);
          open = int64_t(k) * 64 + bit;
        } else {
          const uint64_t rest = ~v >> bit;
          if (rest == 0) break;
          bit += std::countr_zero(rest);
          runs.push_back({int32_t(y), int32_t(open), int32_t(int64_t(k) * 64 + bit)});
          open = -1;
        }
      }
    }
    if (open >= 0) runs.push_back({int32_t(y), int32_t(open), int32_t(w)});
  }
  return !runs.empty();
}

void AddArcPiece(TCanvasPath& p, double cx, double cy, double rx, double ry, double a0, double sweep) {
  const double a1 = a0 + sweep, k = 4.0 / 3.0 * std::tan(sweep / 4);
  const double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
  if (p.FigureOpen()) p.LineTo(cx + rx * c0, cy + ry * s0);
  else p.MoveTo(cx + rx * c0, cy + ry * s0);
  p.CurveTo(cx + rx * (c0 - k * s0), cy + ry * (s0 + k * c0), cx + rx * (c1 + k * s1), cy + ry * (s1 - k * c1),
            cx + rx * c1, cy + ry * s1);
}

}  // namespace gfx

struct TCanvasImpl {
  // Cuts a box to the clip rectangle and the clip region's bounds; false
  // when nothing is left.
  static bool CutToClip(const TCanvas& c, TRect& box) {
    if (c.clipped_ && !IntersectRect(box, box, c.clip_)) return false;
    if (c.region_ && !IntersectRect(box, box, c.region_->Bounds())) return false;
    return true;
  }
  // A clip region that its bounds do not describe: drawing is kept to its
  // spans pixel by pixel.
  static const TPixelRegion* Mask(const TCanvas& c) { return c.region_ && !c.region_->IsRect() ? c.region_.get() : nullptr; }

  // Calls f(left, right) for the runs of row y between x0 and x1 that lie
  // inside the region (inside: true) or outside it.
  template <class F>
  static void Runs(const TPixelRegion& region, int y, int x0, int x1, bool inside, F&& f) {
    const std::span<const int32_t> s = region.Row(y);
    // The first span that may reach past x0.
    size_t i = size_t(std::ranges::upper_bound(s, x0) - s.begin()) & ~size_t(1);
    int at = x0;
    for (; i + 1 < s.size() && s[i] < x1; i += 2) {
      const int l = std::max(x0, s[i]), r = std::min(x1, s[i + 1]);
      if (inside) {
        if (r > l) f(l, r);
      } else if (l > at) {
        f(at, l);
      }
      at = std::max(at, r);
    }
    if (!inside && at < x1) f(at, x1);
  }

  // Charges canvas work to the caller's budget, if it gave one; false once
  // it is spent.
  static bool Charge(const TCanvas& c, int64_t pixels) { return !c.Budget || c.Budget->Pixels(pixels); }

  // A rectangle of the bitmap as 32-bit pixels (blue low), optionally with a
  // Cairo context whose user space is bitmap coordinates. Under a clip
  // region, the Cairo context is clipped to the region's rectangles when
  // `cairoOnly` says all drawing goes through it; otherwise pixels outside
  // the region are put back as they were when it ends, a copy and a
  // restore of the whole rectangle, charged to the canvas's budget.
  class Region {
  public:
    Region(TCanvas& canvas, const TRect& bounds, bool cairoOnly = false) : bmp_(*canvas.bitmap_) {
      TRect all = Rect(0, 0, bmp_.Width(), bmp_.Height());
      TRect r;
      if (!IntersectRect(r, bounds, all)) return;
      if (!CutToClip(canvas, r)) return;
      if (!bmp_.Bits()) return;
      mask_ = Mask(canvas);
      if (mask_ && cairoOnly) {
        clipRects_ = mask_->Rects(r);
        if (clipRects_.empty() || !Charge(canvas, int64_t(clipRects_.size()) * 4)) return;
        mask_ = nullptr;
      } else if (mask_ && !Charge(canvas, 2 * int64_t(r.Width()) * r.Height())) {
        return;
      }
      box_ = r;
      w_ = r.Width();
      h_ = r.Height();
      direct_ = Is32(bmp_.PixelFormat());
      keepFourth_ = canvas.KeepsFourthByte;
      if (direct_) {
        base_ = bmp_.ScanLine(r.Top) + size_t(r.Left) * 4;
        stride_ = bmp_.RowLength();
      } else {
        scratch_.resize(size_t(w_) * h_);
        for (int y = 0; y < h_; ++y)
          DecodeRow(bmp_.ScanLine(r.Top + y), bmp_.PixelFormat(), bmp_.Palette(), r.Left, w_, &scratch_[size_t(y) * w_]);
        base_ = reinterpret_cast<uint8_t*>(scratch_.data());
        stride_ = w_ * 4;
      }
      if (mask_ && direct_) {
        kept_.resize(size_t(w_) * h_);
        for (int y = 0; y < h_; ++y) std::memcpy(&kept_[size_t(y) * w_], Row(y), size_t(w_) * 4);
      }
      valid_ = true;
    }
    ~Region() {
      if (!valid_) return;
      if (cr_) {
        cairo_destroy(cr_);
        cairo_surface_flush(surface_);
        cairo_surface_destroy(surface_);
      }
      if (mask_ && direct_)
        for (int y = 0; y < h_; ++y)
          Runs(*mask_, box_.Top + y, box_.Left, box_.Right, false, [&](int l, int r) {
            std::memcpy(Row(y) + (l - box_.Left), &kept_[size_t(y) * w_ + size_t(l - box_.Left)], size_t(r - l) * 4);
          });
      if (direct_) {
        // Cairo leaves no defined fourth byte: drawn pixels get 0, as GDI
        // leaves them, and untouched pixels keep theirs.
        if (!before_.empty())
          for (int y = 0; y < h_; ++y) {
            uint32_t* now = Row(y);
            const uint32_t* was = &before_[size_t(y) * w_];
            for (int x = 0; x < w_; ++x)
              now[x] = ((now[x] ^ was[x]) & 0xFFFFFF) ? (now[x] & 0xFFFFFF) : was[x];
          }
        return;
      }
      TPixelFormat pf = bmp_.PixelFormat();
      std::unique_ptr<PaletteMapper> mapper;
      if (IsPaletted(pf)) mapper = std::make_unique<PaletteMapper>(bmp_.Palette());
      std::vector<uint32_t> wasRow(w_);
      const uint32_t* was = wasRow.data();
      for (int y = 0; y < h_; ++y) {
        uint32_t* now = &scratch_[size_t(y) * w_];
        uint8_t* row = bmp_.ScanLine(box_.Top + y);
        DecodeRow(row, pf, bmp_.Palette(), box_.Left, w_, wasRow.data());
        if (mask_)
          Runs(*mask_, box_.Top + y, box_.Left, box_.Right, false, [&](int l, int r) {
            std::copy(was + (l - box_.Left), was + (r - box_.Left), now + (l - box_.Left));
          });
        int x = 0;
        while (x < w_) {
          if (((now[x] ^ was[x]) & 0xFFFFFF) == 0) { ++x; continue; }
          int e = x + 1;
          while (e < w_ && ((now[e] ^ was[e]) & 0xFFFFFF) != 0) ++e;
          EncodeRow(now + x, e - x, pf, mapper.get(), row, box_.Left + x);
          x = e;
        }
      }
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    bool Valid() const { return valid_; }
    const TRect& Box() const { return box_; }
    bool Direct() const { return direct_; }
    uint32_t* Row(int y) { return reinterpret_cast<uint32_t*>(base_ + size_t(y) * stride_); }

    cairo_t* Cairo(bool antiAlias) {
      if (!cr_) {
        if (direct_ && keepFourth_) {
          before_.resize(size_t(w_) * h_);
          for (int y = 0; y < h_; ++y) std::memcpy(&before_[size_t(y) * w_], Row(y), size_t(w_) * 4);
        }
        surface_ = cairo_image_surface_create_for_data(base_, CAIRO_FORMAT_RGB24, w_, h_, stride_);
        cr_ = cairo_create(surface_);
        cairo_translate(cr_, -box_.Left, -box_.Top);
        if (!clipRects_.empty()) {
          for (const TRect& q : clipRects_) cairo_rectangle(cr_, q.Left, q.Top, q.Width(), q.Height());
          cairo_clip(cr_);
        }
      }
      cairo_set_antialias(cr_, antiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
      return cr_;
    }

  private:
    TBitmap& bmp_;
    TRect box_{};
    int w_ = 0, h_ = 0;
    bool valid_ = false, direct_ = false, keepFourth_ = true;
    uint8_t* base_ = nullptr;
    int stride_ = 0;
    const TPixelRegion* mask_ = nullptr;
    std::vector<uint32_t> scratch_, before_, kept_;
    std::vector<TRect> clipRects_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
  };

  static void SetColor(cairo_t* cr, TColor c) {
    uint32_t rgb = ColorToRGB(c);
    cairo_set_source_rgb(cr, (rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, ((rgb >> 16) & 0xFF) / 255.0);
  }

  // Brush as the current source; false for a clear brush. Hatches and
  // pattern bitmaps tile from `origin`.
  static bool SetBrush(cairo_t* cr, const TBrush& b, TPoint origin) {
    if (b.Style == bsClear) return false;
    cairo_surface_t* tile = b.Bitmap ? PatternTile(*b.Bitmap) : nullptr;
    if (!tile) {
      if (b.Style == bsSolid) {
        SetColor(cr, b.Color);
        return true;
      }
      tile = HatchTile(b);
    }
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, -double(origin.X), -double(origin.Y));
    cairo_pattern_set_matrix(pat, &m);
    cairo_set_source(cr, pat);
    cairo_pattern_destroy(pat);
    cairo_surface_destroy(tile);
    return true;
  }

  // Hatches: 8x8 lines in the brush colour over a transparent background.
  static cairo_surface_t* HatchTile(const TBrush& b) {
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* t = cairo_create(tile);
    cairo_set_antialias(t, CAIRO_ANTIALIAS_NONE);
    SetColor(t, b.Color);
    auto hline = [&] { cairo_rectangle(t, 0, 4, 8, 1); };
    auto vline = [&] { cairo_rectangle(t, 4, 0, 1, 8); };
    auto diag = [&](bool forward) {
      for (int i = 0; i < 8; ++i) cairo_rectangle(t, forward ? 7 - i : i, i, 1, 1);
    };
    switch (b.Style) {
      case bsHorizontal: hline(); break;
      case bsVertical: vline(); break;
      case bsFDiagonal: diag(false); break;
      case bsBDiagonal: diag(true); break;
      case bsCross: hline(); vline(); break;
      default: diag(false); diag(true); break;
    }
    cairo_fill(t);
    cairo_destroy(t);
    return tile;
  }

  // A pattern bitmap as a surface: 32-bit pixels are used where they lie,
  // other formats are converted. Null for a bitmap Cairo cannot hold.
  static cairo_surface_t* PatternTile(const TBitmap& bmp) {
    const int w = bmp.Width(), h = bmp.Height();
    if (w <= 0 || h <= 0 || !bmp.Bits() || w > 32767 || h > 32767) return nullptr;
    cairo_surface_t* tile;
    if (Is32(bmp.PixelFormat()) && bmp.RowLength() == cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w)) {
      // Only read from: the surface goes with the pattern before the brush does.
      tile = cairo_image_surface_create_for_data(const_cast<uint8_t*>(bmp.Bits()), CAIRO_FORMAT_RGB24, w, h,
                                                 bmp.RowLength());
    } else {
      tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
      if (cairo_surface_status(tile) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(tile);
        uint8_t* data = cairo_image_surface_get_data(tile);
        const int stride = cairo_image_surface_get_stride(tile);
        for (int y = 0; y < h; ++y)
          DecodeRow(bmp.ScanLine(y), bmp.PixelFormat(), bmp.Palette(), 0, w,
                    reinterpret_cast<uint32_t*>(data + size_t(y) * stride));
        cairo_surface_mark_dirty(tile);
      }
    }
    if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(tile);
      return nullptr;
    }
    return tile;
  }

  // Pen as the current source and line style; false when nothing is drawn.
  static bool SetPen(cairo_t* cr, const TPen& p) {
    if (p.Style == psClear || p.Mode == pmNop) return false;
    int w = std::max(1, p.Width);
    cairo_set_line_width(cr, w);
    const bool wide = w > 1;
    cairo_set_line_cap(cr, !wide                       ? CAIRO_LINE_CAP_BUTT
                           : p.EndCap == pecSquare ? CAIRO_LINE_CAP_SQUARE
                           : p.EndCap == pecFlat   ? CAIRO_LINE_CAP_BUTT
                                                   : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, !wide                    ? CAIRO_LINE_JOIN_MITER
                            : p.Join == pjBevel  ? CAIRO_LINE_JOIN_BEVEL
                            : p.Join == pjMiter  ? CAIRO_LINE_JOIN_MITER
                                                 : CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, wide ? MiterLimitOf(p) : 10);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    switch (p.Mode) {
      case pmBlack: SetColor(cr, clBlack); break;
      case pmWhite: SetColor(cr, clWhite); break;
      case pmNot:
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
        break;
      default: SetColor(cr, p.Color); break;
    }
    static const double dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6},
                        dashDotDot[] = {9, 3, 3, 3, 3, 3};
    switch (w == 1 ? p.Style : psSolid) {
      case psDash: cairo_set_dash(cr, dash, 2, 0); break;
      case psDot: cairo_set_dash(cr, dot, 2, 0); break;
      case psDashDot: cairo_set_dash(cr, dashDot, 4, 0); break;
      case psDashDotDot: cairo_set_dash(cr, dashDotDot, 6, 0); break;
      default: cairo_set_dash(cr, nullptr, 0, 0); break;
    }
    return true;
  }

  static double MiterLimitOf(const TPen& p) {
    return std::isnan(p.MiterLimit) ? 10 : std::clamp(p.MiterLimit, 1.0, 100.0);
  }

  static double PenOffset(const TPen& p) { return (std::max(1, p.Width) % 2) ? 0.5 : 0.0; }

  // Coordinates come from callers unchecked: bounds are worked out wide and
  // brought back into range.
  static int32_t Clamp32(double v) {
    if (!(v > INT32_MIN)) return INT32_MIN;
    if (!(v < INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
  }
  static TRect Box64(double l, double t, double r, double b) {
    return Rect(Clamp32(std::floor(l)), Clamp32(std::floor(t)), Clamp32(std::ceil(r)), Clamp32(std::ceil(b)));
  }

  static TRect PointsBounds(const std::vector<TPoint>& pts, int grow) {
    TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& p : pts) {
      r.Left = std::min(r.Left, p.X);
      r.Top = std::min(r.Top, p.Y);
      r.Right = std::max(r.Right, p.X);
      r.Bottom = std::max(r.Bottom, p.Y);
    }
    return Box64(double(r.Left) - grow, double(r.Top) - grow, double(r.Right) + grow + 1, double(r.Bottom) + grow + 1);
  }

  // Runs a Cairo drawing over the part of `bounds` inside the bitmap and the
  // clip, in tiles that Cairo's image surfaces can hold (and that keep the
  // 32-bit copy of other formats small).
  template <class Draw>
  static void Paint(TCanvas& c, const TRect& bounds, Draw&& draw) {
    ForEachTile(
        c, bounds,
        [&](Region& rg) {
          cairo_t* cr = rg.Cairo(c.AntiAlias);
          cairo_save(cr);
          draw(cr);
          cairo_restore(cr);
        },
        true);
  }
  // The regions of those tiles, for drawing that writes pixels itself.
  template <class Draw>
  static void ForEachTile(TCanvas& c, const TRect& bounds, Draw&& draw, bool cairoOnly = false) {
    if (!c.bitmap_) return;
    TRect box;
    if (!IntersectRect(box, bounds, Rect(0, 0, c.bitmap_->Width(), c.bitmap_->Height()))) return;
    if (!CutToClip(c, box)) return;
    constexpr int kTile = 8192;
    for (int64_t ty = box.Top; ty < box.Bottom; ty += kTile)
      for (int64_t tx = box.Left; tx < box.Right; tx += kTile) {
        Region rg(c, Rect(int32_t(tx), int32_t(ty), int32_t(std::min<int64_t>(box.Right, tx + kTile)),
                          int32_t(std::min<int64_t>(box.Bottom, ty + kTile))),
                  cairoOnly);
        if (rg.Valid()) draw(rg);
      }
  }

  // Whether a shape within `box` reaches so far past the bitmap that it is
  // drawn from its flattened form.
  static bool Far(const TCanvas& c, const TRect& box) {
    return gfx::ReachesFar(box.Left, box.Top, box.Right, box.Bottom, Rect(0, 0, c.bitmap_->Width(), c.bitmap_->Height()));
  }

  // A far shape: `fill` filled with the brush by `rule` and `stroke` drawn
  // with `pen` at `width` pixels (0: the pen's own), either may be null.
  // Both are flattened once against what may be drawn, and cut to each tile.
  static void FarShape(TCanvas& c, const TRect& bounds, const TCanvasPath* fill, cairo_fill_rule_t rule,
                       const TCanvasPath* stroke, const TPen& pen, double width) {
    const TRect near = c.ClipRect();
    if (near.IsEmpty()) return;
    const double lw = width > 0 ? width : std::max(1, pen.Width);
    // Past this, no pen end, corner or spike reaches into the tile.
    const double margin = lw / 2 * std::max(1.5, lw > 1 && pen.Join == pjMiter ? MiterLimitOf(pen) : 1.0) + 2;
    const TCanvasPath none;
    const gfx::TCutPath filled(fill ? *fill : none, near, 2), stroked(stroke ? *stroke : none, near, margin);
    if (!Charge(c, (filled.Pieces() + stroked.Pieces()) * kPiecePixels)) return;
    Paint(c, bounds, [&](cairo_t* cr) {
      if (fill && SetBrush(cr, c.brush_, c.BrushOrigin)) {
        filled.AddFill(cr);
        cairo_set_fill_rule(cr, rule);
        cairo_fill(cr);
      }
      if (stroke && SetPen(cr, pen)) {
        if (width > 0) cairo_set_line_width(cr, width);
        stroked.Stroke(cr);
      }
    });
  }

  // A stroke of a long path, or of one whose box is far larger than its
  // band, in pieces (gfx::TStrokePieces), each group of them over its own
  // box. `path` carries the pen's offset already.
  static void StrokePieces(TCanvas& c, const TCanvasPath& path, const TPen& pen, double width) {
    const TRect near = c.ClipRect();
    if (near.IsEmpty()) return;
    const double lw = width > 0 ? width : std::max(1, pen.Width);
    const double reach = lw / 2 * std::max(1.5, lw > 1 && pen.Join == pjMiter ? MiterLimitOf(pen) : 1.0) + 2;
    const gfx::TStrokePieces pieces(path, near, lw, reach);
    for (const gfx::TStrokePieces::Group& g : pieces.Groups())
      Paint(c, g.box, [&](cairo_t* cr) {
        if (!SetPen(cr, pen)) return;
        if (width > 0) cairo_set_line_width(cr, width);
        pieces.Stroke(cr, g);
      });
  }
  // Whether a shape may be worth stroking in pieces: building its path is
  // spared for small, short ones.
  static bool MayPiece(const TRect& box, size_t points) {
    return points > 128 || int64_t(box.Width()) * box.Height() > (int64_t(1) << 20);
  }
  // A shape whose outline is stroked in pieces: filled over its box, then
  // outlined. False when the outline is better stroked whole.
  static bool PieceShape(TCanvas& c, const TRect& bounds, const TCanvasPath* fill, cairo_fill_rule_t rule,
                         const TCanvasPath& stroke, const TPen& pen, double width) {
    if (pen.Style == psClear || pen.Mode == pmNop) return false;
    if (!gfx::TStrokePieces::Wanted(stroke, width > 0 ? width : std::max(1, pen.Width))) return false;
    if (fill && c.brush_.Style != bsClear)
      Paint(c, bounds, [&](cairo_t* cr) {
        if (!SetBrush(cr, c.brush_, c.BrushOrigin)) return;
        cairo_new_path(cr);
        const double* v = fill->Coords().data();
        for (TCanvasPath::Op op : fill->Ops()) {
          switch (op) {
            case TCanvasPath::Op::Move: cairo_move_to(cr, v[0], v[1]); v += 2; break;
            case TCanvasPath::Op::Line: cairo_line_to(cr, v[0], v[1]); v += 2; break;
            case TCanvasPath::Op::Curve: cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]); v += 6; break;
            case TCanvasPath::Op::Close: cairo_close_path(cr); break;
          }
        }
        cairo_set_fill_rule(cr, rule);
        cairo_fill(cr);
      });
    StrokePieces(c, stroke, pen, width);
    return true;
  }

  // Path pieces for far shapes, as Cairo's own would lay them.
  static void RectPath(TCanvasPath& p, double x, double y, double w, double h) {
    p.MoveTo(x, y);
    p.LineTo(x + w, y);
    p.LineTo(x + w, y + h);
    p.LineTo(x, y + h);
    p.Close();
  }
  static void QuarterPath(TCanvasPath& p, double cx, double cy, double rx, double ry, double a0) {
    gfx::AddArcPiece(p, cx, cy, rx, ry, a0, M_PI / 2);
  }
  static void FarEllipsePath(TCanvasPath& p, double cx, double cy, double rx, double ry) {
    if (rx <= 0 || ry <= 0) return;
    for (int q = 0; q < 4; ++q) QuarterPath(p, cx, cy, rx, ry, q * M_PI / 2);
    p.Close();
  }
  static void FarRoundRectPath(TCanvasPath& p, double x, double y, double w, double h, double rx, double ry) {
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) return RectPath(p, x, y, w, h);
    QuarterPath(p, x + w - rx, y + ry, rx, ry, -M_PI / 2);
    QuarterPath(p, x + w - rx, y + h - ry, rx, ry, 0);
    QuarterPath(p, x + rx, y + h - ry, rx, ry, M_PI / 2);
    QuarterPath(p, x + rx, y + ry, rx, ry, M_PI);
    p.Close();
  }
  static TCanvasPath PointsPath(const std::vector<TPoint>& pts, double o, bool closed, bool curves = false) {
    TCanvasPath p;
    p.MoveTo(pts[0].X + o, pts[0].Y + o);
    if (curves) {
      for (size_t i = 1; i + 2 < pts.size(); i += 3)
        p.CurveTo(pts[i].X + o, pts[i].Y + o, pts[i + 1].X + o, pts[i + 1].Y + o, pts[i + 2].X + o, pts[i + 2].Y + o);
    } else {
      for (size_t i = 1; i < pts.size(); ++i) p.LineTo(pts[i].X + o, pts[i].Y + o);
    }
    if (closed) p.Close();
    return p;
  }

  // Fills a shape's path with the brush and strokes the outline path with
  // the pen (each path function builds its path on the context).
  template <class Path>
  static void FillAndStroke(TCanvas& c, const TRect& bounds, Path&& fillPath, Path&& strokePath) {
    Paint(c, bounds, [&](cairo_t* cr) { FillAndStrokeOn(cr, c, fillPath, strokePath); });
  }
  template <class Path>
  static void FillAndStrokeOn(cairo_t* cr, TCanvas& c, Path& fillPath, Path& strokePath) {
    if (SetBrush(cr, c.brush_, c.BrushOrigin)) {
      cairo_new_path(cr);
      fillPath(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr);
    }
    if (SetPen(cr, c.pen_)) {
      cairo_new_path(cr);
      strokePath(cr);
      cairo_stroke(cr);
    }
  }

  static void EllipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
    if (rx <= 0 || ry <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
  }

  static void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) {
      cairo_rectangle(cr, x, y, w, h);
      return;
    }
    auto corner = [&](double cx, double cy, double a0) {
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
      cairo_restore(cr);
    };
    cairo_new_sub_path(cr);
    corner(x + w - rx, y + ry, -M_PI / 2);
    corner(x + w - rx, y + h - ry, 0);
    corner(x + rx, y + h - ry, M_PI / 2);
    corner(x + rx, y + ry, M_PI);
    cairo_close_path(cr);
  }

  // Nearest-neighbour copy of a bitmap rectangle into the canvas, with the
  // canvas copy mode; pixels of the transparent colour are skipped.
  static void Stretch(TCanvas& c, TRect dest, const TBitmap& src, TRect srcRect, bool transparent,
                      uint32_t transparentRGB) {
    bool mirrorX = dest.Right < dest.Left, mirrorY = dest.Bottom < dest.Top;
    if (mirrorX) std::swap(dest.Left, dest.Right);
    if (mirrorY) std::swap(dest.Top, dest.Bottom);
    TRect srcAll = Rect(0, 0, src.Width(), src.Height());
    if (dest.IsEmpty() || srcRect.IsEmpty() || !src.Bits()) return;
    const int64_t dw = int64_t(dest.Right) - dest.Left, dh = int64_t(dest.Bottom) - dest.Top,
                  sw = int64_t(srcRect.Right) - srcRect.Left, sh = int64_t(srcRect.Bottom) - srcRect.Top;
    TBitmap& dst = *c.bitmap_;
    const TPixelFormat pf = dst.PixelFormat();
    if (!mirrorX && !mirrorY && dw == sw && dh == sh && c.CopyMode == cmSrcCopy && !transparent &&
        src.PixelFormat() == pf && TBitmap::BitsPerPixel(pf) >= 8 && (!IsPaletted(pf) || src.Palette() == dst.Palette()) &&
        &src != &dst && dst.Bits() && !Mask(c)) {
      // Same format, same size: whole rows of bytes.
      TRect box;
      TRect srcIn;
      if (!IntersectRect(srcIn, srcRect, srcAll)) return;
      const int64_t ox = int64_t(dest.Left) - srcRect.Left, oy = int64_t(dest.Top) - srcRect.Top;
      TRect reach = Box64(double(srcIn.Left + ox), double(srcIn.Top + oy), double(srcIn.Right + ox),
                          double(srcIn.Bottom + oy));
      if (!IntersectRect(box, reach, Rect(0, 0, dst.Width(), dst.Height()))) return;
      if (!CutToClip(c, box)) return;
      const size_t bpp = size_t(TBitmap::BitsPerPixel(pf)) / 8;
      for (int y = box.Top; y < box.Bottom; ++y) {
        const uint8_t* from = src.ScanLine(int(y - oy)) + size_t(box.Left - ox) * bpp;
        std::memcpy(dst.ScanLine(y) + size_t(box.Left) * bpp, from, size_t(box.Width()) * bpp);
      }
      return;
    }
    Region rg(c, dest);
    if (!rg.Valid()) return;
    const TRect& box = rg.Box();
    const uint32_t key = RGBToPixel(transparentRGB & 0xFFFFFF);
    const TCopyMode mode = c.CopyMode;
    const bool keepFourth = Is32(src.PixelFormat());
    // Source column of every destination column; 128-bit products because
    // both spans may approach 2^32.
    auto sourceOf = [](int64_t d, int64_t start, int64_t span, int64_t dspan) -> int64_t {
      return start + static_cast<int64_t>((__int128(2 * d + 1) * span) / (2 * __int128(dspan)));
    };
    std::vector<int64_t> xs(box.Width());
    for (int i = 0; i < box.Width(); ++i) {
      int64_t dx = int64_t(box.Left) + i - dest.Left;
      if (mirrorX) dx = dw - 1 - dx;
      xs[i] = sourceOf(dx, srcRect.Left, sw, dw);
    }
    std::vector<uint32_t> srow(src.Width());
    int64_t lastSy = -1;
    for (int y = box.Top; y < box.Bottom; ++y) {
      int64_t dy = int64_t(y) - dest.Top;
      if (mirrorY) dy = dh - 1 - dy;
      int64_t sy = sourceOf(dy, srcRect.Top, sh, dh);
      uint32_t* out = rg.Row(y - box.Top);
      if (sy < 0 || sy >= srcAll.Bottom) continue;
      if (sy != lastSy) {
        DecodeRow(src.ScanLine(int(sy)), src.PixelFormat(), src.Palette(), 0, src.Width(), srow.data());
        lastSy = sy;
      }
      for (int i = 0; i < box.Width(); ++i) {
        int64_t sx = xs[i];
        if (sx < 0 || sx >= srcAll.Right) continue;
        uint32_t s = srow[sx];
        if (!keepFourth) s &= 0xFFFFFF;
        if (transparent && (s & 0xFFFFFF) == key) continue;
        Combine(out[i], s, mode);
      }
    }
  }

  // Blends 32-bit pixels with alpha (blue, green, red, alpha) into the canvas.
  static void StretchAlpha(TCanvas& c, TRect dest, const TBitmap& src) {
    if (dest.IsEmpty() || src.Width() == 0 || src.Height() == 0 || !src.Bits()) return;
    Region rg(c, dest);
    if (!rg.Valid()) return;
    const TRect& box = rg.Box();
    const int64_t dw = int64_t(dest.Right) - dest.Left, dh = int64_t(dest.Bottom) - dest.Top, sw = src.Width(),
                  sh = src.Height();
    for (int y = box.Top; y < box.Bottom; ++y) {
      int sy = static_cast<int>((2 * (int64_t(y) - dest.Top) + 1) * sh / (2 * dh));
      const uint8_t* srow = src.ScanLine(sy);
      uint32_t* out = rg.Row(y - box.Top);
      for (int x = box.Left; x < box.Right; ++x) {
        int sx = static_cast<int>((2 * (int64_t(x) - dest.Left) + 1) * sw / (2 * dw));
        const uint8_t* s = srow + size_t(sx) * 4;
        unsigned a = s[3];
        if (a == 0) continue;
        uint32_t& d = out[x - box.Left];
        if (a == 255) {
          d = s[0] | (s[1] << 8) | (uint32_t(s[2]) << 16);
          continue;
        }
        d = Mix(d, s, a);
      }
    }
  }

  // Text as UTF-8, or with `glyphs` the font's glyphs by index.
  static void DrawText(TCanvas& c, int x, int y, const std::string& utf8, const TRect* clipRect,
                       std::span<const uint16_t>* glyphs = nullptr) {
    CanvasFont font(c.font_, c.AntiAlias);
    std::vector<cairo_glyph_t> laid;
    CanvasFont::Ink ink;
    const int cx = glyphs ? font.LayOutGlyphs(*glyphs, laid, &ink) : font.Width(utf8, &ink), cy = font.CellHeight();
    const double angle = c.font_.Orientation() * M_PI / 1800.0;
    const double cs = std::cos(angle), sn = std::sin(angle);
    // Corners of the text's box turned counter-clockwise about (x, y): its
    // cell, and wherever its glyphs ink past it (italic overhang, accents),
    // with a pixel or two for the rasteriser's rounding. Only that box of
    // the bitmap is prepared for drawing.
    const double a = font.Ascent();
    const double l = std::min(0.0, ink.left) - 2, t = std::min(0.0, a + ink.top) - 2,
                 r = std::max(double(cx), ink.right) + 2, b = std::max(double(cy), a + ink.bottom) + 2;
    double xs[4], ys[4];
    const double px[4] = {l, r, r, l}, py[4] = {t, t, b, b};
    for (int k = 0; k < 4; ++k) {
      xs[k] = x + px[k] * cs + py[k] * sn;
      ys[k] = y - px[k] * sn + py[k] * cs;
    }
    TRect bounds = Box64(*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                         *std::max_element(xs, xs + 4) + 1, *std::max_element(ys, ys + 4) + 1);
    const bool opaque = c.brush_.Style == bsSolid;
    if (clipRect) {
      if (opaque) {
        TRect r = *clipRect;
        UnionRect(bounds, bounds, r);
      }
      if (!IntersectRect(bounds, bounds, *clipRect)) return;
    }
    if (!clipRect) c.penPos_ = Point(Clamp32(double(x) + cx), y);
    Paint(c, bounds, [&](cairo_t* cr) {
      if (clipRect) {
        cairo_rectangle(cr, clipRect->Left, clipRect->Top, clipRect->Width(), clipRect->Height());
        cairo_clip(cr);
        if (opaque) {
          SetColor(cr, c.brush_.Color);
          cairo_paint(cr);
        }
      }
      cairo_translate(cr, x, y);
      cairo_rotate(cr, -angle);
      if (opaque && !clipRect) {
        SetColor(cr, c.brush_.Color);
        cairo_rectangle(cr, 0, 0, cx, cy);
        cairo_fill(cr);
      }
      if (glyphs ? !laid.empty() : !utf8.empty()) {
        font.Apply(cr);
        SetColor(cr, c.font_.Color());
        if (glyphs) {
          for (cairo_glyph_t& g : laid) g.y = font.Ascent();
          cairo_show_glyphs(cr, laid.data(), static_cast<int>(laid.size()));
        } else {
          cairo_move_to(cr, 0, font.Ascent());
          cairo_show_text(cr, utf8.c_str());
        }
        cairo_new_path(cr);
        double thick = std::max(1.0, std::round(font.Em() / 14));
        if (font.Underline()) {
          cairo_rectangle(cr, 0, font.Ascent() + std::max(1.0, std::round(font.Em() / 10)), cx, thick);
          cairo_fill(cr);
        }
        if (font.StrikeOut()) {
          cairo_rectangle(cr, 0, font.Ascent() - std::round(font.Em() * 0.28), cx, thick);
          cairo_fill(cr);
        }
      }
    });
  }

  // Gouraud shading: every pixel whose centre lies inside the triangle takes
  // the corners' colours mixed by its barycentric weights there. Written
  // pixel by pixel, aliased as plain drawing fills are.
  static void ShadeTriangle(TCanvas& c, const std::array<double, 6>& xy, const std::array<TColor, 3>& colours) {
    const double x0 = xy[0], y0 = xy[1], x1 = xy[2], y1 = xy[3], x2 = xy[4], y2 = xy[5];
    const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9) return;  // no area (or not numbers)
    const TRect bounds = Box64(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}) + 1,
                               std::max({y0, y1, y2}) + 1);
    double rgb[3][3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = ColorToRGB(colours[k]);
      for (int ch = 0; ch < 3; ++ch) rgb[k][ch] = (v >> (8 * ch)) & 0xFF;
    }
    const double ex[3] = {x0, x1, x2}, ey[3] = {y0, y1, y2};
    const double side = det > 0 ? 1 : -1;
    auto row = [&](double py, double& lo, double& hi) {
      // Inside: on the triangle's side of each edge, a bound on x per edge.
      lo = -1e300, hi = 1e300;
      for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double b = (ey[j] - ey[i]) * side, a = ((ex[j] - ex[i]) * (py - ey[i]) + (ey[j] - ey[i]) * ex[i]) * side;
        if (b == 0) {
          if (a < 0) lo = 1e300, hi = -1e300;  // the row passes outside the edge
        } else if (b > 0) {
          hi = std::min(hi, a / b);
        } else {
          lo = std::max(lo, a / b);
        }
      }
    };
    ForEachTile(c, bounds, [&](Region& rg) {
      const TRect& t = rg.Box();
      for (int y = t.Top; y < t.Bottom; ++y) {
        const double py = y + 0.5;
        double lo, hi;
        row(py, lo, hi);
        const double first = std::max<double>(t.Left, std::ceil(lo - 0.5));
        const double last = std::min<double>(t.Right - 1, std::floor(hi - 0.5));
        if (!(first <= last)) continue;
        uint32_t* out = rg.Row(y - t.Top);
        for (int64_t x = int64_t(first); x <= int64_t(last); ++x) {
          const double px = x + 0.5;
          const double w1 = ((px - x0) * (y2 - y0) - (x2 - x0) * (py - y0)) / det;
          const double w2 = ((x1 - x0) * (py - y0) - (px - x0) * (y1 - y0)) / det;
          const double w0 = 1 - w1 - w2;
          uint32_t pixel = 0;
          for (int ch = 0; ch < 3; ++ch) {
            const double v = std::clamp(w0 * rgb[0][ch] + w1 * rgb[1][ch] + w2 * rgb[2][ch], 0.0, 255.0);
            pixel |= uint32_t(std::lround(v)) << (8 * (2 - ch));  // blue in the low byte
          }
          out[x - t.Left] = pixel;
        }
      }
    });
  }

  static TSize Extent(TCanvas& c, const std::string& utf8) {
    CanvasFont font(c.font_, c.AntiAlias);
    return TSize{font.Width(utf8), font.CellHeight()};
  }

  // Destination pixels in bands of this many rows: a turned picture's box
  // may be large, and other formats than 32 bits go through a copy of it.
  static constexpr int kBandRows = 256;

  // srcRect of a 32-bit bitmap (straight colours, alpha in the fourth byte)
  // mapped onto the canvas by m (x' = x m0 + y m2 + m4, y' = x m1 + y m3 + m5):
  // each destination pixel takes the source pixel under its centre.
  static void Affine(TCanvas& c, const TBitmap& src, const TRect& srcRect, const std::array<double, 6>& m,
                     TCopyMode mode) {
    TRect s;
    if (!c.bitmap_ || !src.Bits() || !Is32(src.PixelFormat()) ||
        !IntersectRect(s, srcRect, Rect(0, 0, src.Width(), src.Height())))
      return;
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return;
    // The inverse map, destination to source.
    const double i0 = m[3] / det, i1 = -m[1] / det, i2 = -m[2] / det, i3 = m[0] / det;
    double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    for (const double u : {double(s.Left), double(s.Right)})
      for (const double v : {double(s.Top), double(s.Bottom)}) {
        const double x = u * m[0] + v * m[2] + m[4], y = u * m[1] + v * m[3] + m[5];
        l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
      }
    TRect box;
    if (!IntersectRect(box, Box64(l, t, r, b), Rect(0, 0, c.bitmap_->Width(), c.bitmap_->Height()))) return;
    for (int64_t top = box.Top; top < box.Bottom; top += kBandRows) {
      Region rg(c, Rect(box.Left, int32_t(top), box.Right, int32_t(std::min<int64_t>(box.Bottom, top + kBandRows))));
      if (!rg.Valid()) continue;
      const TRect& band = rg.Box();
      for (int y = band.Top; y < band.Bottom; ++y) {
        uint32_t* out = rg.Row(y - band.Top);
        const double py = y + 0.5 - m[5];
        for (int x = band.Left; x < band.Right; ++x) {
          const double px = x + 0.5 - m[4];
          const double u = px * i0 + py * i2, v = px * i1 + py * i3;
          if (!(u >= s.Left && u < s.Right && v >= s.Top && v < s.Bottom)) continue;
          const uint8_t* p = src.ScanLine(int(v)) + size_t(int(u)) * 4;
          const unsigned a = p[3];
          if (a == 0) continue;
          uint32_t& d = out[x - band.Left];
          if (a == 255) Combine(d, p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16), mode);
          else d = Mix(d, p, a);
        }
      }
    }
  }

  // A source pixel put onto a destination pixel by a copy mode.
  static void Combine(uint32_t& d, uint32_t s, TCopyMode mode) {
    switch (mode) {
      case cmSrcPaint: d = (d | s) & 0xFFFFFF; break;
      case cmSrcAnd: d = d & s & 0xFFFFFF; break;
      case cmSrcInvert: d = (d ^ s) & 0xFFFFFF; break;
      case cmBlackness: d = 0; break;
      case cmWhiteness: d = 0xFFFFFF; break;
      default: d = s; break;
    }
  }

  // A source pixel (blue, green, red) over a destination one at alpha a.
  static uint32_t Mix(uint32_t d, const uint8_t* s, unsigned a) {
    uint32_t r = 0;
    for (int k = 0; k < 3; ++k) {
      const unsigned dv = (d >> (8 * k)) & 0xFF;
      r |= ((s[k] * a + dv * (255 - a) + 127) / 255) << (8 * k);
    }
    return r;
  }
};

namespace gfx {
void StretchCopyToCanvas(TCanvas& c, const TRect& dest, const TBitmap& src, const TRect& srcRect, bool transparent,
                         uint32_t transparentRGB) {
  TCanvasImpl::Stretch(c, dest, src, srcRect, transparent, transparentRGB);
}
void AlphaBlendToCanvas(TCanvas& c, const TRect& dest, const TBitmap& src32) {
  TCanvasImpl::StretchAlpha(c, dest, src32);
}
void AffineBlitToCanvas(TCanvas& c, const TBitmap& src32, const TRect& srcRect, const std::array<double, 6>& m,
                        TCopyMode mode) {
  TCanvasImpl::Affine(c, src32, srcRect, m, mode);
}
void GlyphsOut(TCanvas& canvas, int x, int y, std::span<const uint16_t> ids) {
  if (canvas.Bitmap()) TCanvasImpl::DrawText(canvas, x, y, {}, nullptr, &ids);
}
TSize GlyphsExtent(TCanvas& canvas, std::span<const uint16_t> ids) {
  CanvasFont font(canvas.Font(), canvas.AntiAlias);
  std::vector<cairo_glyph_t> laid;
  return TSize{font.LayOutGlyphs(ids, laid), font.CellHeight()};
}
}  // namespace gfx

// ---------------------------------------------------------------------------
TCanvas::TCanvas(TBitmap* owner) : bitmap_(owner) {}
TCanvas::~TCanvas() = default;

TColor TCanvas::Pixel(int x, int y) const { return bitmap_ ? bitmap_->PixelColor(x, y) : -1; }

void TCanvas::SetPixel(int x, int y, TColor c) {
  if (!bitmap_) return;
  if (!PtVisible(x, y)) return;
  bitmap_->SetPixelColor(x, y, c);
}

void TCanvas::MoveTo(int x, int y) { penPos_ = Point(x, y); }

void TCanvas::LineTo(int x, int y) {
  TPoint from = penPos_;
  penPos_ = Point(x, y);
  if (!bitmap_) return;
  const TRect box = TCanvasImpl::PointsBounds({from, penPos_}, std::max(1, pen_.Width) + 1);
  const bool far = TCanvasImpl::Far(*this, box);
  if (far || TCanvasImpl::MayPiece(box, 2)) {
    const TCanvasPath path = TCanvasImpl::PointsPath({from, penPos_}, TCanvasImpl::PenOffset(pen_), false);
    if (far) return TCanvasImpl::FarShape(*this, box, nullptr, CAIRO_FILL_RULE_EVEN_ODD, &path, pen_, 0);
    if (TCanvasImpl::PieceShape(*this, box, nullptr, CAIRO_FILL_RULE_EVEN_ODD, path, pen_, 0)) return;
  }
  TCanvasImpl::Paint(*this, box, [&](cairo_t* cr) {
    if (!TCanvasImpl::SetPen(cr, pen_)) return;
    double o = TCanvasImpl::PenOffset(pen_);
    cairo_move_to(cr, from.X + o, from.Y + o);
    cairo_line_to(cr, x + o, y + o);
    cairo_stroke(cr);
  });
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (!bitmap_) return;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const bool noPen = pen_.Style == psClear;
  const double pw = std::max(1, pen_.Width);
  auto fill = [=](cairo_t* cr) {
    // Without a pen the filled area is one pixel smaller on the right and at the bottom.
    cairo_rectangle(cr, x1, y1, (double(x2) - x1) - (noPen ? 1 : 0), (double(y2) - y1) - (noPen ? 1 : 0));
  };
  auto stroke = [=](cairo_t* cr) {
    cairo_rectangle(cr, x1 + pw / 2, y1 + pw / 2, std::max(0.0, (double(x2) - x1) - pw), std::max(0.0, (double(y2) - y1) - pw));
  };
  const TRect box = TCanvasImpl::Box64(x1 - 1.0, y1 - 1.0, x2 + 1.0, y2 + 1.0);
  const bool far = TCanvasImpl::Far(*this, box);
  if (far || TCanvasImpl::MayPiece(box, 0)) {
    TCanvasPath f, st;
    TCanvasImpl::RectPath(f, x1, y1, (double(x2) - x1) - (noPen ? 1 : 0), (double(y2) - y1) - (noPen ? 1 : 0));
    TCanvasImpl::RectPath(st, x1 + pw / 2, y1 + pw / 2, std::max(0.0, (double(x2) - x1) - pw),
                          std::max(0.0, (double(y2) - y1) - pw));
    if (far) return TCanvasImpl::FarShape(*this, box, &f, CAIRO_FILL_RULE_EVEN_ODD, &st, pen_, 0);
    if (TCanvasImpl::PieceShape(*this, box, &f, CAIRO_FILL_RULE_EVEN_ODD, st, pen_, 0)) return;
  }
  TCanvasImpl::FillAndStroke(*this, box, std::function<void(cairo_t*)>(fill), std::function<void(cairo_t*)>(stroke));
}

void TCanvas::FillRect(const TRect& r) {
  if (!bitmap_ || brush_.Style == bsClear || r.IsEmpty()) return;
  if (brush_.Style != bsSolid || AntiAlias || brush_.Bitmap) {
    TCanvasImpl::Paint(*this, r, [&](cairo_t* cr) {
      TCanvasImpl::SetBrush(cr, brush_, BrushOrigin);
      cairo_rectangle(cr, r.Left, r.Top, double(r.Right) - r.Left, double(r.Bottom) - r.Top);
      cairo_fill(cr);
    });
    return;
  }
  // Solid fills write the pixel value straight into the rows.
  TRect box;
  if (!IntersectRect(box, r, Rect(0, 0, bitmap_->Width(), bitmap_->Height()))) return;
  if (!TCanvasImpl::CutToClip(*this, box)) return;
  if (!bitmap_->Bits()) return;
  TPixelFormat pf = bitmap_->PixelFormat();
  std::vector<uint32_t> run(box.Width(), RGBToPixel(ColorToRGB(brush_.Color)));
  std::unique_ptr<PaletteMapper> mapper;
  if (IsPaletted(pf)) mapper = std::make_unique<PaletteMapper>(bitmap_->Palette());
  const TPixelRegion* mask = TCanvasImpl::Mask(*this);
  for (int y = box.Top; y < box.Bottom; ++y) {
    if (!mask) {
      EncodeRow(run.data(), box.Width(), pf, mapper.get(), bitmap_->ScanLine(y), box.Left);
      continue;
    }
    TCanvasImpl::Runs(*mask, y, box.Left, box.Right, true,
                      [&](int l, int r) { EncodeRow(run.data(), r - l, pf, mapper.get(), bitmap_->ScanLine(y), l); });
  }
}

void TCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty()) return;
  FillRect(Rect(r.Left, r.Top, r.Right, r.Top + 1));
  FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom));
  FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Bottom));
  FillRect(Rect(r.Right - 1, r.Top, r.Right, r.Bottom));
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  if (!bitmap_) return;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const double pw = std::max(1, pen_.Width);
  const double cx = (double(x1) + x2) / 2.0, cy = (double(y1) + y2) / 2.0;
  auto fill = [=](cairo_t* cr) { TCanvasImpl::EllipsePath(cr, cx, cy, ((double(x2) - x1)) / 2.0, ((double(y2) - y1)) / 2.0); };
  auto stroke = [=](cairo_t* cr) {
    TCanvasImpl::EllipsePath(cr, cx, cy, ((double(x2) - x1) - pw) / 2.0, ((double(y2) - y1) - pw) / 2.0);
  };
  const TRect box = TCanvasImpl::Box64(x1 - 1.0, y1 - 1.0, x2 + 1.0, y2 + 1.0);
  const bool far = TCanvasImpl::Far(*this, box);
  if (far || TCanvasImpl::MayPiece(box, 0)) {
    TCanvasPath f, st;
    TCanvasImpl::FarEllipsePath(f, cx, cy, (double(x2) - x1) / 2.0, (double(y2) - y1) / 2.0);
    TCanvasImpl::FarEllipsePath(st, cx, cy, ((double(x2) - x1) - pw) / 2.0, ((double(y2) - y1) - pw) / 2.0);
    if (far) return TCanvasImpl::FarShape(*this, box, &f, CAIRO_FILL_RULE_EVEN_ODD, &st, pen_, 0);
    if (TCanvasImpl::PieceShape(*this, box, &f, CAIRO_FILL_RULE_EVEN_ODD, st, pen_, 0)) return;
  }
  TCanvasImpl::FillAndStroke(*this, box, std::function<void(cairo_t*)>(fill), std::function<void(cairo_t*)>(stroke));
}

void TCanvas::RoundRect(int x1, int y1, int x2, int y2, int rx, int ry) {
  if (!bitmap_) return;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const double pw = std::max(1, pen_.Width);
  auto fill = [=](cairo_t* cr) { TCanvasImpl::RoundRectPath(cr, x1, y1, (double(x2) - x1), (double(y2) - y1), rx / 2.0, ry / 2.0); };
  auto stroke = [=](cairo_t* cr) {
    TCanvasImpl::RoundRectPath(cr, x1 + pw / 2, y1 + pw / 2, (double(x2) - x1) - pw, (double(y2) - y1) - pw, rx / 2.0, ry / 2.0);
  };
  const TRect box = TCanvasImpl::Box64(x1 - 1.0, y1 - 1.0, x2 + 1.0, y2 + 1.0);
  const bool far = TCanvasImpl::Far(*this, box);
  if (far || TCanvasImpl::MayPiece(box, 0)) {
    TCanvasPath f, st;
    TCanvasImpl::FarRoundRectPath(f, x1, y1, (double(x2) - x1), (double(y2) - y1), rx / 2.0, ry / 2.0);
    TCanvasImpl::FarRoundRectPath(st, x1 + pw / 2, y1 + pw / 2, (double(x2) - x1) - pw, (double(y2) - y1) - pw, rx / 2.0,
                                  ry / 2.0);
    if (far) return TCanvasImpl::FarShape(*this, box, &f, CAIRO_FILL_RULE_EVEN_ODD, &st, pen_, 0);
    if (TCanvasImpl::PieceShape(*this, box, &f, CAIRO_FILL_RULE_EVEN_ODD, st, pen_, 0)) return;
  }
  TCanvasImpl::FillAndStroke(*this, box, std::function<void(cairo_t*)>(fill), std::function<void(cairo_t*)>(stroke));
}

void TCanvas::Polygon(const std::vector<TPoint>& points) {
  if (!bitmap_ || points.size() < 2) return;
  const double o = TCanvasImpl::PenOffset(pen_);
  auto path = [&points, o](cairo_t* cr) {
    cairo_move_to(cr, points[0].X + o, points[0].Y + o);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].X + o, points[i].Y + o);
    cairo_close_path(cr);
  };
  std::function<void(cairo_t*)> f(path);
  const TRect box = TCanvasImpl::PointsBounds(points, std::max(1, pen_.Width) + 1);
  const bool far = TCanvasImpl::Far(*this, box);
  if (far || TCanvasImpl::MayPiece(box, points.size())) {
    const TCanvasPath p = TCanvasImpl::PointsPath(points, o, true);
    if (far) return TCanvasImpl::FarShape(*this, box, &p, CAIRO_FILL_RULE_EVEN_ODD, &p, pen_, 0);
    if (TCanvasImpl::PieceShape(*this, box, &p, CAIRO_FILL_RULE_EVEN_ODD, p, pen_, 0)) return;
  }
  TCanvasImpl::FillAndStroke(*this, box, f, f);
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
  if (!bitmap_ || points.empty()) return;
  penPos_ = points.back();
  if (points.size() < 2) return;
  const TRect box = TCanvasImpl::PointsBounds(points, std::max(1, pen_.Width) + 1);
  const bool far = TCanvasImpl::Far(*this, box);
  if (far || TCanvasImpl::MayPiece(box, points.size())) {
    const TCanvasPath p = TCanvasImpl::PointsPath(points, TCanvasImpl::PenOffset(pen_), false);
    if (far) return TCanvasImpl::FarShape(*this, box, nullptr, CAIRO_FILL_RULE_EVEN_ODD, &p, pen_, 0);
    if (TCanvasImpl::PieceShape(*this, box, nullptr, CAIRO_FILL_RULE_EVEN_ODD, p, pen_, 0)) return;
  }
  TCanvasImpl::Paint(*this, box, [&](cairo_t* cr) {
    if (!TCanvasImpl::SetPen(cr, pen_)) return;
    const double o = TCanvasImpl::PenOffset(pen_);
    cairo_move_to(cr, points[0].X + o, points[0].Y + o);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].X + o, points[i].Y + o);
    cairo_stroke(cr);
  });
}

void TCanvas::PolyBezier(const std::vector<TPoint>& points) {
  if (!bitmap_ || points.size() < 4) return;
  const TRect box = TCanvasImpl::PointsBounds(points, std::max(1, pen_.Width) + 1);
  const bool far = TCanvasImpl::Far(*this, box);
  if (far || TCanvasImpl::MayPiece(box, points.size())) {
    const TCanvasPath p = TCanvasImpl::PointsPath(points, TCanvasImpl::PenOffset(pen_), false, true);
    if (far) return TCanvasImpl::FarShape(*this, box, nullptr, CAIRO_FILL_RULE_EVEN_ODD, &p, pen_, 0);
    if (TCanvasImpl::PieceShape(*this, box, nullptr, CAIRO_FILL_RULE_EVEN_ODD, p, pen_, 0)) return;
  }
  TCanvasImpl::Paint(*this, box, [&](cairo_t* cr) {
    if (!TCanvasImpl::SetPen(cr, pen_)) return;
    const double o = TCanvasImpl::PenOffset(pen_);
    cairo_move_to(cr, points[0].X + o, points[0].Y + o);
    for (size_t i = 1; i + 2 < points.size(); i += 3)
      cairo_curve_to(cr, points[i].X + o, points[i].Y + o, points[i + 1].X + o, points[i + 1].Y + o,
                     points[i + 2].X + o, points[i + 2].Y + o);
    cairo_stroke(cr);
  });
}

void TCanvasPath::MoveTo(double x, double y) {
  ops_.push_back(Op::Move);
  xy_.insert(xy_.end(), {x, y});
  open_ = true;
}

void TCanvasPath::LineTo(double x, double y) {
  if (!open_) return MoveTo(x, y);
  ops_.push_back(Op::Line);
  xy_.insert(xy_.end(), {x, y});
}

void TCanvasPath::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!open_) MoveTo(x1, y1);
  ops_.push_back(Op::Curve);
  xy_.insert(xy_.end(), {x1, y1, x2, y2, x3, y3});
}

void TCanvasPath::Close() {
  if (!open_) return;
  ops_.push_back(Op::Close);
  open_ = false;
}

void TCanvasPath::Append(const TCanvasPath& other) {
  ops_.insert(ops_.end(), other.ops_.begin(), other.ops_.end());
  xy_.insert(xy_.end(), other.xy_.begin(), other.xy_.end());
  open_ = other.open_;
}

bool TCanvasPath::Bounds(double& left, double& top, double& right, double& bottom) const {
  if (xy_.empty()) return false;
  left = right = xy_[0];
  top = bottom = xy_[1];
  for (size_t i = 0; i + 1 < xy_.size(); i += 2) {
    left = std::min(left, xy_[i]);
    right = std::max(right, xy_[i]);
    top = std::min(top, xy_[i + 1]);
    bottom = std::max(bottom, xy_[i + 1]);
  }
  return true;
}

namespace {

void AddPath(cairo_t* cr, const TCanvasPath& path, double o) {
  const double* v = path.Coords().data();
  for (TCanvasPath::Op op : path.Ops()) {
    switch (op) {
      case TCanvasPath::Op::Move: cairo_move_to(cr, v[0] + o, v[1] + o); v += 2; break;
      case TCanvasPath::Op::Line: cairo_line_to(cr, v[0] + o, v[1] + o); v += 2; break;
      case TCanvasPath::Op::Curve:
        cairo_curve_to(cr, v[0] + o, v[1] + o, v[2] + o, v[3] + o, v[4] + o, v[5] + o);
        v += 6;
        break;
      case TCanvasPath::Op::Close: cairo_close_path(cr); break;
    }
  }
}

// Bounds of a path grown by `grow` pixels; empty for an empty path or one
// whose points are not numbers.
TRect PathBox(const TCanvasPath& path, double grow) {
  double l, t, r, b;
  if (!path.Bounds(l, t, r, b) || !std::isfinite(l + t + r + b)) return TRect{};
  auto clamp = [](double v) { return v < INT32_MIN ? double(INT32_MIN) : v > INT32_MAX ? double(INT32_MAX) : v; };
  return Rect(int32_t(clamp(std::floor(l - grow))), int32_t(clamp(std::floor(t - grow))),
              int32_t(clamp(std::ceil(r + grow + 1))), int32_t(clamp(std::ceil(b + grow + 1))));
}

}  // namespace

void TCanvas::FillPath(const TCanvasPath& path, TFillRule rule) {
  if (!bitmap_ || brush_.Style == bsClear) return;
  TRect box = PathBox(path, 1);
  if (box.IsEmpty()) return;
  const cairo_fill_rule_t cairoRule = rule == frWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
  if (TCanvasImpl::Far(*this, box)) return TCanvasImpl::FarShape(*this, box, &path, cairoRule, nullptr, pen_, 0);
  TCanvasImpl::Paint(*this, box, [&](cairo_t* cr) {
    if (!TCanvasImpl::SetBrush(cr, brush_, BrushOrigin)) return;
    AddPath(cr, path, 0);
    cairo_set_fill_rule(cr, cairoRule);
    cairo_fill(cr);
  });
}

void TCanvas::StrokePath(const TCanvasPath& path, double width) {
  if (!bitmap_ || !(width < 1e6)) return;
  if (!(width >= 1)) width = 1;
  TRect box = PathBox(path, width + 1);
  if (box.IsEmpty()) return;
  TPen pen;
  pen.Assign(&pen_);
  pen.Width = static_cast<int>(std::lround(width));
  const bool far = TCanvasImpl::Far(*this, box);
  if (far || gfx::TStrokePieces::Wanted(path, width)) {
    // The pen's offset moved into the points.
    const double o = TCanvasImpl::PenOffset(pen);
    TCanvasPath moved;
    const double* v = path.Coords().data();
    for (TCanvasPath::Op op : path.Ops()) {
      switch (op) {
        case TCanvasPath::Op::Move: moved.MoveTo(v[0] + o, v[1] + o); v += 2; break;
        case TCanvasPath::Op::Line: moved.LineTo(v[0] + o, v[1] + o); v += 2; break;
        case TCanvasPath::Op::Curve: moved.CurveTo(v[0] + o, v[1] + o, v[2] + o, v[3] + o, v[4] + o, v[5] + o); v += 6; break;
        case TCanvasPath::Op::Close: moved.Close(); break;
      }
    }
    if (!far) return TCanvasImpl::StrokePieces(*this, moved, pen, width);
    return TCanvasImpl::FarShape(*this, box, nullptr, CAIRO_FILL_RULE_EVEN_ODD, &moved, pen, width);
  }
  TCanvasImpl::Paint(*this, box, [&](cairo_t* cr) {
    if (!TCanvasImpl::SetPen(cr, pen)) return;
    cairo_set_line_width(cr, width);
    AddPath(cr, path, TCanvasImpl::PenOffset(pen));
    cairo_stroke(cr);
  });
}

void TCanvas::GradientTriangle(const std::array<double, 6>& xy, const std::array<TColor, 3>& colours) {
  if (bitmap_) TCanvasImpl::ShadeTriangle(*this, xy, colours);
}

void gfx::GradientRectToCanvas(TCanvas& c, const TRect& r, const std::array<double, 3>& from,
                               const std::array<double, 3>& to, bool vertical) {
  if (!c.Bitmap() || r.Right <= r.Left || r.Bottom <= r.Top) return;
  const int64_t start = vertical ? r.Top : r.Left, span = vertical ? int64_t(r.Bottom) - r.Top : int64_t(r.Right) - r.Left;
  auto colourAt = [&](int64_t i) {
    const double t = span > 1 ? double(i - start) / double(span - 1) : 0;
    uint32_t rgb = 0;
    for (int k = 0; k < 3; ++k)
      rgb |= uint32_t(std::clamp<long>(std::lround(from[k] + (to[k] - from[k]) * t), 0, 255)) << (8 * k);
    return RGBToPixel(rgb);
  };
  TCanvasImpl::ForEachTile(c, r, [&](TCanvasImpl::Region& rg) {
    const TRect& t = rg.Box();
    std::vector<uint32_t> row(size_t(t.Width()));
    if (!vertical)
      for (int x = t.Left; x < t.Right; ++x) row[size_t(x - t.Left)] = colourAt(x);
    for (int y = t.Top; y < t.Bottom; ++y) {
      if (vertical) std::fill(row.begin(), row.end(), colourAt(y));
      std::memcpy(rg.Row(y - t.Top), row.data(), row.size() * 4);
    }
  });
}

int TCanvas::TextAscent() { return gfx::CanvasFont(font_, AntiAlias).Ascent(); }

TTextMetric TCanvas::TextMetrics() {
  const gfx::CanvasFont f(font_, AntiAlias);
  TTextMetric m;
  m.tmAscent = f.Ascent();
  m.tmDescent = f.Descent();
  m.tmHeight = f.CellHeight();
  m.tmInternalLeading = std::max(0, m.tmHeight - static_cast<int32_t>(std::lround(f.Em())));
  return m;
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
  if (!bitmap_) return;
  TCanvasImpl::DrawText(*this, x, y, SanitizeUtf8(text), nullptr);
}

void TCanvas::TextOutW(int x, int y, std::u16string_view text) {
  if (!bitmap_) return;
  TCanvasImpl::DrawText(*this, x, y, Utf16ToUtf8(text), nullptr);
}

void TCanvas::TextRect(const TRect& clip, int x, int y, std::string_view text) {
  if (!bitmap_) return;
  TCanvasImpl::DrawText(*this, x, y, SanitizeUtf8(text), &clip);
}

TSize TCanvas::TextExtent(std::string_view text) { return TCanvasImpl::Extent(*this, SanitizeUtf8(text)); }
TSize TCanvas::TextExtentW(std::u16string_view text) { return TCanvasImpl::Extent(*this, Utf16ToUtf8(text)); }

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
  if (graphic.Empty()) return;
  graphic.Draw(*this, Rect(x, y, x + graphic.Width(), y + graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& dest, TGraphic& graphic) {
  if (graphic.Empty()) return;
  graphic.Draw(*this, dest);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& src) {
  if (!bitmap_ || !source.bitmap_) return;
  if (source.bitmap_ == bitmap_) {
    // Source and destination overlap: copy from a snapshot.
    TBitmap snapshot;
    snapshot.Assign(source.bitmap_);
    TCanvasImpl::Stretch(*this, dest, snapshot, src, false, 0);
    return;
  }
  TCanvasImpl::Stretch(*this, dest, *source.bitmap_, src, false, 0);
}

TRect TCanvas::ClipRect() const {
  TRect r = bitmap_ ? Rect(0, 0, bitmap_->Width(), bitmap_->Height()) : TRect{};
  if (!TCanvasImpl::CutToClip(*this, r)) return TRect{};
  return r;
}

void TCanvas::SetClipRect(const TRect& r) {
  clipped_ = true;
  clip_ = r;
}

void TCanvas::SetClipRegion(std::shared_ptr<const TPixelRegion> region) { region_ = std::move(region); }

void TCanvas::ResetClip() {
  clipped_ = false;
  clip_ = {};
  region_.reset();
}

bool TCanvas::PtVisible(int x, int y) const {
  const TPoint p = Point(x, y);
  return bitmap_ && PtInRect(Rect(0, 0, bitmap_->Width(), bitmap_->Height()), p) && (!clipped_ || PtInRect(clip_, p)) &&
         (!region_ || region_->Contains(x, y));
}

// ---------------------------------------------------------------------------
void TBitmap::Draw(TCanvas& canvas, const TRect& dest) {
  if (Empty()) return;
  if (canvas.Bitmap() == this) {
    TBitmap snapshot;
    snapshot.Assign(this);
    snapshot.Draw(canvas, dest);
    return;
  }
  TCanvasImpl::Stretch(canvas, dest, *this, Rect(0, 0, width_, height_), Transparent(),
                       static_cast<uint32_t>(TransparentColor()));
}
