#include "imaging/view/drawing/cairo_target.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "platform/graphics_cut.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

bool DrawsOn(const TBitmap& b) {
  return (b.PixelFormat() == pf24bit || b.PixelFormat() == pf32bit) && b.Width() > 0 && b.Height() > 0;
}

// A rectangle of a 24- or 32-bit bitmap as a Cairo surface of its own; the
// colour bytes go back into the bitmap when it ends (a stored fourth byte
// stays as it was). With `cells` (a grid of `cell` pixels a side from the
// box's corner, row by row) only the cells marked are copied, to and fro:
// drawing is to leave the others alone; so with `runs` (of rows, from the
// box's corner, in order and apart), only they are copied. The pixels
// copied are added to `copied`. Copying only some pixels, the surface may
// lie over `scratch`, kept by the caller for the next region: what lies
// outside them is never read back, and a fresh surface for each of
// thousands of regions costs more in clearing and first touches of its
// memory than what is copied.
class Region {
public:
  Region(TBitmap& bmp, const TRect& box, int64_t& copied, const std::vector<uint8_t>* cells = nullptr, int cell = 1,
         const std::vector<gfx::TStrokePieces::Run>* runs = nullptr, std::vector<uint32_t>* scratch = nullptr)
      : bmp_(bmp), box_(box), cells_(cells), cell_(std::max(cell, 1)), runs_(runs) {
    w_ = box.Width();
    h_ = box.Height();
    const int rowBytes = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w_);
    if ((cells || runs) && scratch && rowBytes > 0 && h_ > 0) {
      const size_t need = size_t(rowBytes / 4) * size_t(h_);
      if (scratch->size() < need) *scratch = std::vector<uint32_t>(need);
      surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(scratch->data()),
                                                     CAIRO_FORMAT_RGB24, w_, h_, rowBytes);
    } else {
      surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w_, h_);
    }
    cairo_surface_flush(surface_);
    uint8_t* data = cairo_image_surface_get_data(surface_);
    stride_ = cairo_image_surface_get_stride(surface_);
    const int bpp = bmp.PixelFormat() == pf32bit ? 4 : 3;
    if (data)
      Runs([&](int y, int x0, int x1) {
        copied += x1 - x0;
        const uint8_t* src = bmp.ScanLine(box.Top + y) + size_t(box.Left + x0) * bpp;
        auto* dst = reinterpret_cast<uint32_t*>(data + size_t(y) * stride_);
        for (int x = x0; x < x1; ++x, src += bpp) dst[x] = src[0] | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16);
      });
    cairo_surface_mark_dirty(surface_);
    cr_ = cairo_create(surface_);
    cairo_translate(cr_, -box.Left, -box.Top);
  }
  ~Region() {
    cairo_destroy(cr_);
    cairo_surface_flush(surface_);
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    const int bpp = bmp_.PixelFormat() == pf32bit ? 4 : 3;
    if (data)
      Runs([&](int y, int x0, int x1) {
        uint8_t* dst = bmp_.ScanLine(box_.Top + y) + size_t(box_.Left + x0) * bpp;
        const auto* src = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride_);
        for (int x = x0; x < x1; ++x, dst += bpp) {
          dst[0] = uint8_t(src[x]);
          dst[1] = uint8_t(src[x] >> 8);
          dst[2] = uint8_t(src[x] >> 16);
        }
      });
    cairo_surface_destroy(surface_);
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  cairo_t* Cr() { return cr_; }

private:
  // Calls f(y, x0, x1) for the runs of the box's rows that are copied.
  template <class F>
  void Runs(F&& f) const {
    if (runs_) {
      // Each run is mostly a row of its own, far from the last in memory:
      // its bytes are asked for a few runs ahead.
      constexpr size_t kAhead = 8;
      const std::vector<gfx::TStrokePieces::Run>& runs = *runs_;
      const int bpp = bmp_.PixelFormat() == pf32bit ? 4 : 3;
      auto fetch = [&](const gfx::TStrokePieces::Run& r) {
        if (r.row >= 0 && r.row < h_ && r.x0 >= 0 && r.x0 < w_)
          __builtin_prefetch(bmp_.ScanLine(box_.Top + r.row) + size_t(box_.Left + r.x0) * bpp);
      };
      for (size_t i = 0; i < std::min(kAhead, runs.size()); ++i) fetch(runs[i]);
      for (size_t i = 0; i < runs.size(); ++i) {
        if (i + kAhead < runs.size()) fetch(runs[i + kAhead]);
        const gfx::TStrokePieces::Run& r = runs[i];
        if (r.row >= 0 && r.row < h_ && r.x0 >= 0 && r.x1 <= w_ && r.x1 > r.x0) f(int(r.row), int(r.x0), int(r.x1));
      }
      return;
    }
    if (!cells_) {
      for (int y = 0; y < h_; ++y) f(y, 0, w_);
      return;
    }
    // The runs of a row of cells serve all its pixel rows.
    const int columns = (w_ + cell_ - 1) / cell_;
    std::vector<std::pair<int, int>> runs;
    for (int64_t top = 0; top < h_; top += cell_) {
      const uint8_t* row = cells_->data() + size_t(top / cell_) * columns;
      runs.clear();
      for (int c = 0; c < columns;) {
        if (!row[c]) {
          ++c;
          continue;
        }
        const int first = c;
        while (c < columns && row[c]) ++c;
        runs.emplace_back(first * cell_, std::min(c * cell_, w_));
      }
      for (int y = int(top); y < std::min<int64_t>(top + cell_, h_); ++y)
        for (const auto& [x0, x1] : runs) f(y, x0, x1);
    }
  }

  TBitmap& bmp_;
  TRect box_;
  const std::vector<uint8_t>* cells_;
  int cell_;
  const std::vector<gfx::TStrokePieces::Run>* runs_;
  int w_ = 0, h_ = 0, stride_ = 0;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// The path in doubles for gfx::TCutPath, arcs as curves of at most a
// quarter turn each.
TCanvasPath CanvasPathOf(const TDrawPath& path) {
  TCanvasPath out;
  // After a close Cairo goes on from the figure's first point, where
  // TCanvasPath would begin a figure at the next point.
  double sx = 0, sy = 0;
  bool open = false, closed = false;
  for (const TDrawPath::TItem& it : path.Items) {
    if (it.Kind == TDrawPath::pkMove || it.Kind == TDrawPath::pkClose) closed = false;
    if (closed) out.MoveTo(sx, sy), open = true, closed = false;
    switch (it.Kind) {
      case TDrawPath::pkMove:
        out.MoveTo(it.X, it.Y);
        sx = it.X, sy = it.Y, open = true;
        break;
      case TDrawPath::pkLine:
        if (!open) sx = it.X, sy = it.Y, open = true;
        out.LineTo(it.X, it.Y);
        break;
      case TDrawPath::pkClose:
        out.Close();
        closed = open;
        open = false;
        break;
      case TDrawPath::pkArc: {
        const double rx = it.W / 2, ry = it.H / 2;
        const double cx = it.X + rx, cy = it.Y + ry;
        const double a1 = it.Start * kPi / 180, sweep = std::clamp(it.Sweep, -360.0, 360.0) * kPi / 180;
        if (!open) sx = cx + rx * std::cos(a1), sy = cy + ry * std::sin(a1), open = true;
        if (rx <= 0 || ry <= 0 || !std::isfinite(a1 + sweep)) {
          out.LineTo(cx + rx * std::cos(a1), cy + ry * std::sin(a1));
          out.LineTo(cx + rx * std::cos(a1 + sweep), cy + ry * std::sin(a1 + sweep));
          break;
        }
        const int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
        for (int k = 0; k < pieces; ++k) gfx::AddArcPiece(out, cx, cy, rx, ry, a1 + sweep * k / pieces, sweep / pieces);
        break;
      }
    }
  }
  return out;
}

// Whether the path reaches so far past the pixels drawn that Cairo is
// given it flattened and cut.
bool ReachesFar(const TDrawPath& path, const TRect& box) {
  double x1, y1, x2, y2;
  return path.Bounds(x1, y1, x2, y2) && gfx::ReachesFar(x1, y1, x2, y2, box);
}

// How far the pen's joins reach past the path, in half widths. A miter at
// a corner of angle a is 1/sin(a/2) half widths long, and Cairo bevels any
// longer than its limit of ten: a box's corners reach 1.41, not ten. Arcs,
// sharp corners and sides under a pixel (whose direction Cairo's fixed
// point may turn) are held to the limit.
double JoinReach(const TDrawPath& path, TDrawJoin join) {
  constexpr double kLimit = 10;
  if (join != djMiter && join != djMiterClipped) return 1;
  double most = 1;
  std::vector<double> xy;  // the figure under way, without repeated points
  double sx = 0, sy = 0;
  auto point = [&](double x, double y) {
    const size_t n = xy.size();
    if (n < 2 || xy[n - 2] != x || xy[n - 1] != y) xy.insert(xy.end(), {x, y});
  };
  // The longest miter of the figure's joins; false at one held to the limit.
  auto figure = [&](bool closed) {
    size_t n = xy.size() / 2;
    if (closed && n > 1 && xy[0] == xy[2 * n - 2] && xy[1] == xy[2 * n - 1]) --n;
    const size_t joins = n < 3 ? (closed && n == 2 ? 2 : 0) : closed ? n : n - 2;
    for (size_t k = 0; k < joins; ++k) {
      const size_t a = closed ? (k + n - 1) % n : k, b = closed ? k : k + 1, c = (b + 1) % n;
      const double ux = xy[2 * b] - xy[2 * a], uy = xy[2 * b + 1] - xy[2 * a + 1];
      const double vx = xy[2 * c] - xy[2 * b], vy = xy[2 * c + 1] - xy[2 * b + 1];
      const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
      if (!(lu >= 1 && lv >= 1 && std::isfinite(lu) && std::isfinite(lv))) return false;
      const double turn = 1 + (ux * vx + uy * vy) / (lu * lv);
      // Corners sharper than about 23 degrees count at the limit; the rest
      // get a twentieth more for the rounding of their sides.
      if (!(turn > 2.0 / 25)) return false;
      most = std::max(most, std::sqrt(2 / turn) * 1.05);
    }
    xy.clear();
    return true;
  };
  for (const TDrawPath::TItem& it : path.Items) {
    switch (it.Kind) {
      case TDrawPath::pkMove:
        if (!figure(false)) return kLimit;
        sx = it.X, sy = it.Y;
        point(it.X, it.Y);
        break;
      case TDrawPath::pkLine:
        if (xy.empty()) sx = it.X, sy = it.Y;
        point(it.X, it.Y);
        break;
      case TDrawPath::pkClose:
        if (!figure(true)) return kLimit;
        point(sx, sy);
        break;
      case TDrawPath::pkArc: return kLimit;
    }
  }
  return figure(false) ? std::min(most, kLimit) : kLimit;
}

void BuildPath(cairo_t* cr, const TDrawPath& path) {
  cairo_new_path(cr);
  for (const TDrawPath::TItem& it : path.Items) {
    switch (it.Kind) {
      case TDrawPath::pkMove: cairo_move_to(cr, it.X, it.Y); break;
      case TDrawPath::pkLine: cairo_line_to(cr, it.X, it.Y); break;
      case TDrawPath::pkClose: cairo_close_path(cr); break;
      case TDrawPath::pkArc: {
        const double rx = it.W / 2, ry = it.H / 2;
        const double cx = it.X + rx, cy = it.Y + ry;
        const double a1 = it.Start * kPi / 180, a2 = (it.Start + it.Sweep) * kPi / 180;
        if (rx <= 0 || ry <= 0) {
          // A flat box: the arc is the segment between its end points.
          cairo_line_to(cr, cx + rx * std::cos(a1), cy + ry * std::sin(a1));
          cairo_line_to(cr, cx + rx * std::cos(a2), cy + ry * std::sin(a2));
          break;
        }
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        if (it.Sweep >= 0)
          cairo_arc(cr, 0, 0, 1, a1, a2);
        else
          cairo_arc_negative(cr, 0, 0, 1, a1, a2);
        cairo_restore(cr);
        break;
      }
    }
  }
}

void SetColor(cairo_t* cr, const TDrawColor& c) {
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
}

// An 8 x 8 tile of the hatch, repeated from the bitmap's origin.
cairo_pattern_t* HatchPattern(const TFillStyle& s) {
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_surface_flush(tile);
  uint8_t* data = cairo_image_surface_get_data(tile);
  const int stride = cairo_image_surface_get_stride(tile);
  auto premul = [](const TDrawColor& c) {
    return (uint32_t(c.A) << 24) | (uint32_t(c.R * c.A / 255) << 16) | (uint32_t(c.G * c.A / 255) << 8) |
           uint32_t(c.B * c.A / 255);
  };
  const uint32_t fg = premul(s.Color), bg = premul(s.HatchBack);
  for (int y = 0; y < 8; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < 8; ++x) {
      bool on = false;
      switch (s.Hatch) {
        case hsHorizontal: on = y == 0; break;
        case hsVertical: on = x == 0; break;
        case hsFDiagonal: on = x == y; break;
        case hsBDiagonal: on = x == 7 - y; break;
        case hsCross: on = x == 0 || y == 0; break;
        case hsDiagCross: on = x == y || x == 7 - y; break;
        case hsNone: break;
      }
      row[x] = on ? fg : bg;
    }
  }
  cairo_surface_mark_dirty(tile);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
  cairo_surface_destroy(tile);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
  return p;
}

void SetDash(cairo_t* cr, const TStrokeStyle& s) {
  static const double kScaled[5][6] = {{0}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  static const double kCosmetic[5][6] = {{0}, {18, 6}, {3, 3}, {9, 6, 3, 6}, {9, 3, 3, 3, 3, 3}};
  static const int kCount[5] = {0, 2, 2, 4, 6};
  const int n = kCount[std::min<int>(s.Dash, 4)];
  if (n == 0) {
    cairo_set_dash(cr, nullptr, 0, 0);
    return;
  }
  double d[6];
  const double scale = s.CosmeticDash ? 1.0 : std::max(s.Width, 1.0);
  for (int i = 0; i < n; ++i) d[i] = (s.CosmeticDash ? kCosmetic : kScaled)[s.Dash][i] * scale;
  cairo_set_dash(cr, d, n, 0);
}

}  // namespace

bool TDrawPath::Bounds(double& x1, double& y1, double& x2, double& y2) const {
  bool any = false;
  auto add = [&](double ax, double ay, double bx, double by) {
    if (!any) {
      x1 = ax, y1 = ay, x2 = bx, y2 = by;
      any = true;
      return;
    }
    x1 = std::min(x1, ax), y1 = std::min(y1, ay), x2 = std::max(x2, bx), y2 = std::max(y2, by);
  };
  for (const TItem& it : Items) {
    if (it.Kind == pkMove || it.Kind == pkLine) add(it.X, it.Y, it.X, it.Y);
    if (it.Kind == pkArc) add(it.X, it.Y, it.X + std::max(it.W, 0.0), it.Y + std::max(it.H, 0.0));
  }
  return any;
}

TCairoDrawTarget::TCairoDrawTarget(TCanvas& canvas) : canvas_(canvas) {
  TBitmap* b = canvas.Bitmap();
  clip_ = b ? Rect(0, 0, b->Width(), b->Height()) : TRect{};
}

namespace {
// The pixels an operation may touch: its box grown by `margin`, within the clip.
bool TouchedBox(const TDrawPath& path, double margin, const TRect& clip, TRect& out) {
  double x1, y1, x2, y2;
  if (!path.Bounds(x1, y1, x2, y2)) return false;
  auto lo = [](double v) { return static_cast<int64_t>(std::floor(std::clamp(v, -1e9, 1e9))); };
  auto hi = [](double v) { return static_cast<int64_t>(std::ceil(std::clamp(v, -1e9, 1e9))); };
  const TRect box{static_cast<int32_t>(std::clamp<int64_t>(lo(x1 - margin), INT32_MIN / 2, INT32_MAX / 2)),
                  static_cast<int32_t>(std::clamp<int64_t>(lo(y1 - margin), INT32_MIN / 2, INT32_MAX / 2)),
                  static_cast<int32_t>(std::clamp<int64_t>(hi(x2 + margin) + 1, INT32_MIN / 2, INT32_MAX / 2)),
                  static_cast<int32_t>(std::clamp<int64_t>(hi(y2 + margin) + 1, INT32_MIN / 2, INT32_MAX / 2))};
  return IntersectRect(out, box, clip);
}
}  // namespace

void TCairoDrawTarget::FillPath(const TDrawPath& path, const TFillStyle& style) {
  TBitmap* bmp = canvas_.Bitmap();
  if (!bmp || !DrawsOn(*bmp)) return;
  if (style.Color.A == 0 && (style.Hatch == hsNone || style.HatchBack.A == 0)) return;
  TRect box;
  if (!TouchedBox(path, 1, clip_, box)) return;
  Region region(*bmp, box, copied_);
  cairo_t* cr = region.Cr();
  cairo_set_antialias(cr, style.AntiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, style.EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  if (ReachesFar(path, box)) gfx::TCutPath(CanvasPathOf(path), box, 2).AddFill(cr);
  else BuildPath(cr, path);
  if (style.Hatch == hsNone) {
    SetColor(cr, style.Color);
  } else {
    cairo_pattern_t* p = HatchPattern(style);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
  }
  cairo_fill(cr);
}

void TCairoDrawTarget::StrokePath(const TDrawPath& path, const TStrokeStyle& style) {
  TBitmap* bmp = canvas_.Bitmap();
  if (!bmp || !DrawsOn(*bmp)) return;
  if (!style.Invert && style.Color.A == 0) return;
  const double width = std::clamp(style.Width, 0.0, 1e6);
  TRect box;
  // Both miter joins are drawn as Cairo's, whose spikes reach as far as
  // the path's corners take them.
  const double reach = width / 2 * JoinReach(path, style.Join) + 2;
  if (!TouchedBox(path, reach, clip_, box)) return;
  auto pen = [&](cairo_t* cr) {
    cairo_set_antialias(cr, style.AntiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, std::max(width, style.AntiAlias ? 0.0 : 1.0));
    cairo_set_line_join(cr, style.Join == djRound ? CAIRO_LINE_JOIN_ROUND
                            : style.Join == djBevel ? CAIRO_LINE_JOIN_BEVEL
                                                    : CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    SetDash(cr, style);
    if (style.Invert) {
      cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
      cairo_set_source_rgb(cr, 1, 1, 1);
    } else {
      SetColor(cr, style.Color);
    }
  };
  const bool far = ReachesFar(path, box);
  if (!far && (path.Items.size() > 128 || int64_t(box.Width()) * box.Height() > (int64_t(1) << 20))) {
    // A long outline, or one whose box is far larger than its band, is
    // stroked in pieces, each group of them over a box of its own.
    const TCanvasPath flat = CanvasPathOf(path);
    if (gfx::TStrokePieces::Wanted(flat, width)) {
      const gfx::TStrokePieces pieces(flat, box, width, reach);
      // Each group copies the cells about its pieces: pieces far apart, or
      // bent round a curve, leave most of their box untouched.
      int cell = 8;
      while (cell < reach / 2 && cell < (1 << 24)) cell *= 2;
      std::vector<uint8_t> cells;
      // A thin pen copies runs of rows about its pieces instead: its sides
      // reach half its width and the smoothing past the path, only its
      // joins and spikes as far as `reach`.
      const bool thin = reach <= 16;
      const double band = std::min(reach, std::max(width, 1.0) / 2 + 2) + 1;
      std::vector<gfx::TStrokePieces::Run> runs;
      std::vector<uint32_t> scratch;
      for (const gfx::TStrokePieces::Group& g : pieces.Groups()) {
        if (thin ? !pieces.StrokeRuns(g, band, reach + 1, runs) : !pieces.StrokeCells(g, reach + 1, cell, cells))
          continue;
        Region region(*bmp, g.box, copied_, thin ? nullptr : &cells, cell, thin ? &runs : nullptr, &scratch);
        pen(region.Cr());
        pieces.Stroke(region.Cr(), g);
      }
      return;
    }
  }
  // Only the pixels the pen may reach are copied to and from the surface,
  // in cells about the path: an outline crossing a corner of the bitmap,
  // reaching far past it or running slanted across it costs the part it
  // crosses, not its box. The path is measured flattened; Cairo's own
  // curves and the quarter-turn pieces stray from each other by a few
  // ten-thousandths of their radius, a margin added to the pen's.
  double radius = 0;
  for (const TDrawPath::TItem& it : path.Items)
    if (it.Kind == TDrawPath::pkArc) radius = std::max({radius, std::fabs(it.W), std::fabs(it.H)});
  const double slack = far ? 0 : 1 + std::min(radius, 1e9) / 1000;
  const gfx::TCutPath cut(CanvasPathOf(path), box, reach + slack);
  // Cells no smaller than the pen's reach, so that each step marks a few.
  int cell = 16;
  while (cell < reach + slack && cell < (1 << 24)) cell *= 2;
  std::vector<uint8_t> cells;
  if (!cut.StrokeCells(box, cell, cells)) return;
  Region region(*bmp, box, copied_, &cells, cell);
  cairo_t* cr = region.Cr();
  if (!far) BuildPath(cr, path);
  pen(cr);
  // A dash pattern is walked only where the path crosses the pixels drawn,
  // cut where the whole box cuts it, so that the part copied draws what
  // the whole would.
  if (far) cut.Stroke(cr, box);
  else cairo_stroke(cr);
}

void TCairoDrawTarget::DrawPicture(const TBitmap& picture, const TDrawTransform& t, uint8_t opacity, bool smooth) {
  TBitmap* bmp = canvas_.Bitmap();
  if (!bmp || !DrawsOn(*bmp) || !DrawsOn(picture) || opacity == 0) return;
  const int w = picture.Width(), h = picture.Height();
  TDrawPath corners;
  const double px[4] = {0, double(w), double(w), 0}, py[4] = {0, 0, double(h), double(h)};
  for (int i = 0; i < 4; ++i) corners.LineTo(t.XX * px[i] + t.XY * py[i] + t.X0, t.YX * px[i] + t.YY * py[i] + t.Y0);
  TRect box;
  if (!TouchedBox(corners, 1, clip_, box)) return;
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.XX, t.YX, t.XY, t.YY, t.X0, t.Y0);
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return;  // a picture squeezed to a line shows nothing

  const bool withAlpha = picture.PixelFormat() == pf32bit;
  cairo_surface_t* src = cairo_image_surface_create(withAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(src);
    return;
  }
  // Only the part of the picture the box shows, and as far round it as the
  // filter reads, is copied. The surface keeps the picture's size, so that
  // Cairo samples it as it samples the whole (it picks its way of scaling
  // by the source's size); the rest of it stays unread, and its memory
  // untouched.
  int x0 = 0, y0 = 0, x1 = w, y1 = h;
  {
    double l = INFINITY, tp = INFINITY, r = -INFINITY, b = -INFINITY;
    for (const auto& [cx, cy] : {std::pair{box.Left, box.Top}, {box.Right, box.Top}, {box.Right, box.Bottom},
                                 {box.Left, box.Bottom}}) {
      double sx = cx, sy = cy;
      cairo_matrix_transform_point(&m, &sx, &sy);
      l = std::min(l, sx), r = std::max(r, sx), tp = std::min(tp, sy), b = std::max(b, sy);
    }
    // Source pixels a box pixel spans, and a filter's reach past them.
    const double step = std::max(std::fabs(m.xx) + std::fabs(m.xy), std::fabs(m.yx) + std::fabs(m.yy));
    const double margin = 4 * std::min(step, 1e9) + 32;
    auto cut = [](double v, int most) { return int(std::clamp(v, 0.0, double(most))); };
    if (std::isfinite(l + tp + r + b)) {
      x0 = cut(std::floor(l - margin), w), x1 = cut(std::ceil(r + margin), w);
      y0 = cut(std::floor(tp - margin), h), y1 = cut(std::ceil(b + margin), h);
    }
  }
  copied_ += int64_t(x1 - x0) * (y1 - y0);
  cairo_surface_flush(src);
  uint8_t* data = cairo_image_surface_get_data(src);
  const int stride = cairo_image_surface_get_stride(src);
  const int bpp = withAlpha ? 4 : 3;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = picture.ScanLine(y) + size_t(x0) * bpp;
    auto* d = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (int x = x0; x < x1; ++x, s += bpp) {
      const uint32_t a = withAlpha ? s[3] : 255;
      d[x] = (a << 24) | ((s[2] * a / 255) << 16) | ((s[1] * a / 255) << 8) | (s[0] * a / 255);
    }
  }
  cairo_surface_mark_dirty(src);
  Region region(*bmp, box, copied_);
  cairo_t* cr = region.Cr();
  cairo_matrix_t forward;
  cairo_matrix_init(&forward, t.XX, t.YX, t.XY, t.YY, t.X0, t.Y0);
  cairo_transform(cr, &forward);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_paint_with_alpha(cr, opacity / 255.0);
  cairo_surface_destroy(src);
}

void TCairoDrawTarget::TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) {
  TRect r = clip_;
  if (clip && !IntersectRect(r, r, *clip)) return;
  const TRect old = canvas_.ClipRect();
  canvas_.SetClipRect(r);
  canvas_.TextOut(x, y, text);
  canvas_.SetClipRect(old);
}

TSize TCairoDrawTarget::TextExtent(const std::string& text) { return canvas_.TextExtent(text); }

void TCairoDrawTarget::Clip(const TRect& r) {
  if (!IntersectRect(clip_, clip_, r)) clip_ = {};
}

void TCairoDrawTarget::Save() { saved_.push_back(clip_); }

void TCairoDrawTarget::Restore() {
  if (saved_.empty()) return;
  clip_ = saved_.back();
  saved_.pop_back();
}
