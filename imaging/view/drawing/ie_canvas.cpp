/*
 * Draws lines, boxes, ellipses, polygons and arcs by building a TDrawPath for each call and
 * passing it to an IDrawTarget. strokePath and fillPath are the gate: they drop the call when the
 * pen or brush is clear, otherwise they build a style from the TIEPen and TIEBrush wrappers as
 * they stand at that moment. Each shape has a GDI+ variant and a plain one, which differ in
 * extents, opacity and pen position. The choice comes from a process-wide state behind a mutex,
 * read when a canvas is constructed, so GdiPlusModuleInit and then LoadGdiPlus must have run
 * before a canvas can use the GDI+ variant.
 */
#include "imaging/view/drawing/ie_canvas.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/drawing/cairo_target.h"
#include "imaging/view/geometry/geometry.h"

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------
namespace {

// Lock guards every other field and is not recursive, so a function holding it must not call
// another one that takes it, such as IsGdiPlusActive.
struct GdiPlusState {
  std::mutex Lock;
  bool Switch = false;
  bool Available = true;
  bool Loaded = false;
  int32_t Count = 0;
};

// A function-local static is built on first use, so the state is ready even for a caller that runs
// during static initialisation.
GdiPlusState& G() {
  static GdiPlusState s;
  return s;
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// The call is counted even when nothing gets loaded, so each load can be paired with an unload
// whatever the outcome. While Loaded is false, a later call tries again.
void LoadGdiPlus() {
  std::lock_guard<std::mutex> g(G().Lock);
  ++G().Count;
  if (G().Loaded || !G().Switch) return;
  G().Loaded = G().Available;
}

void UnloadGdiPlus() {
  std::lock_guard<std::mutex> g(G().Lock);
  --G().Count;
  // Only the call that brings the count to exactly 0 clears Loaded. Switch stays set, so a later
  // LoadGdiPlus can load again.
  if (G().Loaded && G().Count == 0) G().Loaded = false;
}

bool IsGdiPlusLoaded() {
  std::lock_guard<std::mutex> g(G().Lock);
  return G().Loaded;
}

bool IsGdiPlusActive() {
  std::lock_guard<std::mutex> g(G().Lock);
  return G().Switch && G().Loaded;
}

int32_t IEGdiPlusLoadCount() {
  std::lock_guard<std::mutex> g(G().Lock);
  return G().Count;
}

// Starts the count afresh, so loads made before this call are forgotten. Available keeps its
// value.
void GdiPlusModuleInit() {
  std::lock_guard<std::mutex> g(G().Lock);
  G().Switch = true;
  G().Loaded = false;
  G().Count = 0;
}

void GdiPlusModuleDone() {}

// Read only by a LoadGdiPlus call that finds nothing loaded yet; passing false does not unload
// what is already loaded.
void IESetGdiPlusAvailable(bool available) {
  std::lock_guard<std::mutex> g(G().Lock);
  G().Available = available;
}

// ---------------------------------------------------------------------------
// Pen and brush
// ---------------------------------------------------------------------------
TIEPen::TIEPen(TPen& pen)
    : pen_(pen), color_(pen.Color), width_(std::clamp(static_cast<float>(pen.Width), 0.0f, kMaxWidth)),
      style_(pen.Style), mode_(pen.Mode),
      gdiPen_(IsGdiPlusActive()) {}

void TIEPen::SetColor(TColor c) {
  color_ = c;
  gdiPen_ = IsGdiPlusActive();
  pen_.Color = c;
}

void TIEPen::SetTransparency(int32_t t) {
  transparency_ = std::clamp(t, 0, 255);
  gdiPen_ = IsGdiPlusActive();
}

void TIEPen::SetWidth(float w) {
  // NaN is caught first because std::clamp would let it through, and converting it to int below is
  // undefined. The class-library pen gets whole pixels: 2.7 gives 2, and 0.6 gives 0, which
  // stroke() raises to 1 in plain mode.
  width_ = std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, kMaxWidth);
  gdiPen_ = IsGdiPlusActive();
  pen_.Width = static_cast<int>(std::trunc(width_));
}

void TIEPen::SetStyle(TPenStyle s) {
  style_ = s;
  gdiPen_ = IsGdiPlusActive();
  pen_.Style = s;
}

void TIEPen::SetMode(TPenMode m) { pen_.Mode = m; }

void TIEPen::SetLineJoin(int32_t j) {
  // Held to 0..3 so that the cast to TDrawJoin in stroke() names a real join.
  lineJoin_ = static_cast<uint8_t>(std::clamp(j, 0, 3));
  gdiPen_ = IsGdiPlusActive();
}

// Changes the class-library pen alone: plain strokes take the new width, while GDI+ strokes go on
// using width_.
void TIEPen::SetHandle(int32_t width) { pen_.Width = width; }

TIEBrush::TIEBrush(TBrush& brush)
    : brush_(brush), color_(brush.Color), style_(brush.Style),
      gdiBrush_(IsGdiPlusActive() && brush.Style <= bsDiagCross) {}

void TIEBrush::SetColor(TColor c) {
  color_ = c;
  gdiBrush_ = IsGdiPlusActive() && style_ <= bsDiagCross;
  brush_.Color = c;
}

void TIEBrush::SetTransparency(int32_t t) {
  transparency_ = std::clamp(t, 0, 255);
  gdiBrush_ = IsGdiPlusActive() && style_ <= bsDiagCross;
}

void TIEBrush::SetStyle(TBrushStyle s) {
  style_ = s;
  gdiBrush_ = IsGdiPlusActive() && style_ <= bsDiagCross;
  brush_.Style = s;
}

// ---------------------------------------------------------------------------
// Canvas
// ---------------------------------------------------------------------------
namespace {

// Unpacks alpha from the top byte, then red, green and blue: 0x80FF0000 becomes R 255, G 0, B 0, A
// 128.
TDrawColor MapColor(TColor c, int32_t alpha) {
  const uint32_t argb = IEColorToARGB(c, static_cast<uint8_t>(std::clamp(alpha, 0, 255)));
  return TDrawColor{uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
}

// GDI+ rectangles and ellipses take a left, top, width and height.
TDrawPath RectPath(double x, double y, double w, double h) {
  TDrawPath p;
  p.MoveTo(x, y);
  p.LineTo(x + w, y);
  p.LineTo(x + w, y + h);
  p.LineTo(x, y + h);
  p.Close();
  return p;
}

TDrawPath EllipsePath(double x, double y, double w, double h) {
  TDrawPath p;
  p.Arc(x, y, w, h, 0, 360);
  p.Close();
  return p;
}

// Four quarter arcs of an x3 by y3 box at the corners, closed by a line.
TDrawPath RoundPath(double x1, double y1, double w, double h, double x3, double y3) {
  TDrawPath p;
  p.Arc(x1, y1, x3, y3, 180, 90);
  p.Arc(x1 + w - x3, y1, x3, y3, 270, 90);
  p.Arc(x1 + w - x3, y1 + h - y3, x3, y3, 0, 90);
  p.Arc(x1, y1 + h - y3, x3, y3, 90, 90);
  // Arcs are joined by the line each one starts with. This last line runs to the left middle of
  // the first corner box, where the 180 degree arc began.
  p.LineTo(x1, y1 + y3 / 2.0);
  p.Close();
  return p;
}

TDrawPath Shifted(const TDrawPath& p, double d) {
  TDrawPath q = p;
  for (auto& it : q.Items) {
    it.X += d;
    it.Y += d;
  }
  return q;
}

}  // namespace

TIECanvas::TIECanvas(TCanvas& canvas, bool antiAlias, bool useGdiPlus)
    : ownedTarget_(std::make_unique<TCairoDrawTarget>(canvas)), target_(ownedTarget_.get()) {
  // Only 24- and 32-bit pixels can be drawn; any other bitmap would silently
  // stay as it was.
  if (const TBitmap* b = canvas.Bitmap(); b && b->Width() > 0 && b->Height() > 0 && b->PixelFormat() != pf24bit &&
                                          b->PixelFormat() != pf32bit)
    throw Exception("Cannot create TIECanvas. The bitmap is not 24 or 32 bits per pixel.");
  init(antiAlias, useGdiPlus);
}

// The target is borrowed, so it must outlive the canvas.
TIECanvas::TIECanvas(IDrawTarget& target, bool antiAlias, bool useGdiPlus) : target_(&target) {
  init(antiAlias, useGdiPlus);
}

TIECanvas::~TIECanvas() = default;

void TIECanvas::init(bool antiAlias, bool useGdiPlus) {
  pen_ = std::make_unique<TIEPen>(target_->Pen());
  brush_ = std::make_unique<TIEBrush>(target_->Brush());
  // Settled from the state at this moment: loading or unloading GDI+ afterwards does not switch
  // this canvas. Anti-aliasing is dropped whenever GDI+ is not in use.
  useGdiPlus_ = useGdiPlus && IsGdiPlusActive();
  antiAlias_ = useGdiPlus_ && antiAlias;
}

bool TIECanvas::strokes() const { return pen_->Style() != psClear; }
bool TIECanvas::fills() const { return brush_->Style() != bsClear; }

TStrokeStyle TIECanvas::stroke() const {
  TStrokeStyle s;
  s.AntiAlias = antiAlias_;
  // The plain path draws with the class-library pen, whose mode SetMode
  // sets; the anti-aliased one keeps the mode the pen had when made.
  s.Invert = (useGdiPlus_ ? pen_->Mode() : pen_->Pen().Mode) == pmNot;
  const bool clear = pen_->Style() == psClear;
  s.Dash = pen_->Style() <= psDashDotDot ? static_cast<TDrawDash>(pen_->Style()) : dsSolid;
  if (useGdiPlus_) {
    // Transparency serves as alpha, so 255 is opaque and 0 invisible. The plain branch ignores it
    // and paints opaque.
    s.Color = MapColor(pen_->Color(), clear ? 0 : pen_->Transparency());
    s.Width = pen_->Width();
    s.Join = static_cast<TDrawJoin>(std::min<uint8_t>(pen_->LineJoin(), 3));
  } else {
    s.Color = MapColor(pen_->Color(), clear ? 0 : 255);
    s.Width = std::max(pen_->Pen().Width, 1);
    s.Join = djRound;
    s.CosmeticDash = true;
  }
  return s;
}

TFillStyle TIECanvas::fill() const {
  TFillStyle f;
  f.AntiAlias = antiAlias_;
  const bool clear = brush_->Style() == bsClear;
  // The subtraction relies on TDrawHatch listing its patterns in the order of the brush styles,
  // starting from 0 at bsHorizontal.
  if (brush_->Style() >= bsHorizontal && brush_->Style() <= bsDiagCross)
    f.Hatch = static_cast<TDrawHatch>(brush_->Style() - bsHorizontal);
  if (useGdiPlus_) {
    f.Color = MapColor(brush_->Color(), clear ? 0 : brush_->Transparency());
    f.HatchBack = MapColor(brush_->BackColor(), brush_->BackTransparency());
  } else {
    f.Color = MapColor(brush_->Color(), clear ? 0 : 255);
    f.HatchBack = TDrawColor{0, 0, 0, 0};
  }
  return f;
}

void TIECanvas::strokePath(const TDrawPath& p) {
  if (!strokes()) return;
  const TStrokeStyle s = stroke();
  // Plain lines of odd widths land on whole pixels from the pixel centres.
  const bool centre = !useGdiPlus_ && (static_cast<int>(s.Width) % 2 == 1);
  // A line of width 1 along y = 10 would span 9.5 to 10.5, half of two rows; moved by 0.5 it fills
  // row 10 exactly. Width 2 spans 9 to 11 and needs no shift.
  target_->StrokePath(centre ? Shifted(p, 0.5) : p, s);
}

void TIECanvas::fillPath(const TDrawPath& p) {
  if (!fills()) return;
  target_->FillPath(p, fill());
}

void TIECanvas::MoveTo(int32_t x, int32_t y) {
  penPos_ = {x, y};
  if (!useGdiPlus_) plainPenPos_ = {x, y};
}

// The position advances even when a clear pen draws nothing. Each mode continues from its own
// position, and the plain one leaves penPos_ at the last MoveTo.
void TIECanvas::LineTo(int32_t x, int32_t y) {
  TDrawPath p;
  if (useGdiPlus_) {
    p.MoveTo(penPos_.X, penPos_.Y);
    p.LineTo(x, y);
    strokePath(p);
    penPos_ = {x, y};
    return;
  }
  p.MoveTo(plainPenPos_.X, plainPenPos_.Y);
  p.LineTo(x, y);
  strokePath(p);
  plainPenPos_ = {x, y};
}

void TIECanvas::DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TDrawPath p;
  p.MoveTo(x1, y1);
  p.LineTo(x2, y2);
  strokePath(p);
}

void TIECanvas::FillRect(const TRect& r) {
  if (useGdiPlus_) {
    int32_t l = r.Left, t = r.Top, rr = r.Right, b = r.Bottom;
    IEOrderCorners(l, t, rr, b);
    // The sides are worked out in double because the difference of two far int32 corners could
    // overflow. GDI+ mode stops one short: 10 to 20 gives a path from 10 to 19, where the plain
    // one reaches 20.
    fillPath(RectPath(l, t, double(rr) - l - 1, double(b) - t - 1));
    return;
  }
  if (r.IsEmpty()) return;
  fillPath(RectPath(r.Left, r.Top, r.Width(), r.Height()));
}

void TIECanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  IEOrderCorners(x1, y1, x2, y2);
  if (useGdiPlus_) {
    const TDrawPath p = RectPath(x1, y1, double(x2) - x1 - 1, double(y2) - y1 - 1);
    fillPath(p);
    strokePath(p);
    return;
  }
  if (int64_t(x2) - x1 < 1 || int64_t(y2) - y1 < 1) return;
  fillPath(RectPath(x1, y1, double(x2) - x1, double(y2) - y1));
  // One less than the fill, since the stroke runs through pixel centres: for 10 to 20 the fill
  // covers pixels 10 to 19, and a one-pixel outline from 10.5 to 19.5 lands on the first and last
  // of them.
  strokePath(RectPath(x1, y1, double(x2) - x1 - 1, double(y2) - y1 - 1));
}

void TIECanvas::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!useGdiPlus_) {
    IEOrderCorners(x1, y1, x2, y2);
    fillPath(EllipsePath(x1, y1, double(x2) - x1, double(y2) - y1));
    strokePath(EllipsePath(x1, y1, double(x2) - x1 - 1, double(y2) - y1 - 1));
    return;
  }
  int64_t l = x1, t = y1, r = x2, b = y2;
  if (pen_->Width() != 1.0f) {
    // Half the pen width, with halves going to the even number in the default rounding mode:
    // widths 3 and 5 both give 2.
    const int64_t e = static_cast<int64_t>(std::nearbyint(std::clamp<double>(pen_->Width() / 2.0, -1e9, 1e9)));
    if (l > r) l += e;
    // Widens a box that is thin against the pen. With e = 2, a box from 10 to 10 gets r = 12 here,
    // then l = 8 below, so the path is 3 wide instead of -1.
    if (r >= l && e >= r - l - 1) r = l + e;
    if (l > r && e >= l - r - 1) r = l - e;
    if (t > b) t += e;
    if (b >= t && e >= b - t - 1) b = t + e;
    if (t > b && e >= t - b - 1) b = t - e;
    if (l == r - e) l -= e;
    if (t == b - e) t -= e;
    if (l == r) {
      l -= e + 1;
      b -= e + 1;
    }
    if (t == b) {
      t -= e + 1;
      b -= e + 1;
    }
    if (l > r) {
      l -= e;
      r -= e - 1;
    }
  }
  const TDrawPath p = EllipsePath(double(l), double(t), double(r - l - 1), double(b - t - 1));
  fillPath(p);
  strokePath(p);
}

void TIECanvas::RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  IEOrderCorners(x1, y1, x2, y2);
  const double w = double(x2) - x1, h = double(y2) - y1;
  // The corner box is a full ellipse's size, not a radius. Capped at the side, 40 on a 30 wide box
  // becomes 30 and the two arcs meet in the middle.
  const double cw = std::min<double>(x3, w), ch = std::min<double>(y3, h);
  if (useGdiPlus_) {
    const TDrawPath p = RoundPath(x1, y1, w, h, cw, ch);
    fillPath(p);
    strokePath(p);
    return;
  }
  if (w < 1 || h < 1) return;
  fillPath(RoundPath(x1, y1, w, h, std::max(cw, 0.0), std::max(ch, 0.0)));
  strokePath(RoundPath(x1, y1, w - 1, h - 1, std::max(cw - 1, 0.0), std::max(ch - 1, 0.0)));
}

void TIECanvas::Polygon(const std::vector<TPoint>& points, int32_t highIndex) {
  // highIndex is the last index, inclusive, so -1 draws nothing and one past the end is cut to the
  // points given. The sum is in 64 bits so that the largest int32 does not overflow.
  const int64_t n = std::min<int64_t>(int64_t(highIndex) + 1, static_cast<int64_t>(points.size()));
  if (n <= 0) return;
  TDrawPath p;
  p.MoveTo(points[0].X, points[0].Y);
  for (int64_t i = 1; i < n; ++i) p.LineTo(points[i].X, points[i].Y);
  p.Close();
  if (useGdiPlus_) {
    // The order shows: here the fill covers the inner half of a wide outline, while in plain mode
    // the outline lies whole on top.
    strokePath(p);
    fillPath(p);
  } else {
    fillPath(p);
    strokePath(p);
  }
}

void TIECanvas::Polyline(const std::vector<TPoint>& points, int32_t highIndex) {
  const int64_t n = std::min<int64_t>(int64_t(highIndex) + 1, static_cast<int64_t>(points.size()));
  if (n <= 0) return;
  TDrawPath p;
  p.MoveTo(points[0].X, points[0].Y);
  for (int64_t i = 1; i < n; ++i) p.LineTo(points[i].X, points[i].Y);
  strokePath(p);
}

void TIECanvas::Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4) {
  const int32_t cx = static_cast<int32_t>((int64_t(x1) + x2) / 2), cy = static_cast<int32_t>((int64_t(y1) + y2) / 2);
  TDrawPath p;
  if (useGdiPlus_) {
    // Starts at the radial through (x4, y4) and sweeps by the angle between the radials. The start
    // is negated because path angles run clockwise.
    const double a = IELineAngle(cx, cy, x4, y4) * 180 / kPi;
    const double s = IEAngleAtVertex(x3, y3, cx, cy, x4, y4) * 180 / kPi;
    p.Arc(x1, y1, double(x2) - x1 + 1, double(y2) - y1 + 1, -a, s);
  } else {
    // Counter-clockwise on the screen from the start radial to the end radial.
    const double a1 = IELineAngle(cx, cy, x3, y3) * 180 / kPi, a2 = IELineAngle(cx, cy, x4, y4) * 180 / kPi;
    double sweep = a2 - a1;
    // With a1 = 90 and a2 = 0 the sweep of -90 becomes 270, going from the top through left and
    // bottom to the right. Equal angles give 360, the whole ellipse.
    if (sweep <= 0) sweep += 360;
    p.Arc(x1, y1, double(x2) - x1 - 1, double(y2) - y1 - 1, -a1, -sweep);
  }
  strokePath(p);
}
