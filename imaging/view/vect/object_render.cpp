// Drawing the vector objects through the drawing facade, in bitmap
// coordinates at 1:1 or in view coordinates with the zoom.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "imaging/core/blur.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/render.h"
#include "imaging/view/drawing/cairo_target.h"
#include "imaging/view/vect/object_draw_internal.h"
#include "platform/draw_budget.h"
#include "platform/graphics_cut.h"

using namespace vectdraw;

namespace {

TColor Gray(int32_t t) {
  const auto v = static_cast<uint32_t>(std::clamp(t, 0, 255));
  return static_cast<TColor>(v | (v << 8) | (v << 16));
}

// A file may hold any shadow: its offset and radius, in object pixels, are
// held to these.
constexpr int32_t kMaxShadowOffset = 1000;
constexpr double kMaxShadowRadius = 100.0;

// A kept drawing buffer of w x h, made again only when its size differs:
// painting every frame must not allocate a picture-sized bitmap per object.
// `release` takes the former one: a running call may still draw on it.
template <class Release>
TIEBitmap& KeptBuffer(std::unique_ptr<TIEBitmap>& slot, int32_t w, int32_t h, Release&& release) {
  if (!slot || slot->Width() != w || slot->Height() != h || slot->PixelFormat() != ie24RGB) {
    release(std::exchange(slot, std::make_unique<TIEBitmap>(w, h, ie24RGB)));
    slot->SetLocation(ieTBitmap);
  }
  return *slot;
}

// Supersampling doubles both sides of the buffers; beyond this many
// destination pixels the buffers would take hundreds of megabytes, and the
// objects are blended at their own size instead.
constexpr int64_t kMaxSupersampledPixels = int64_t(4096) * 4096;

// Pixels inside the box (edges included) that lie fewer than `count` pixels
// from its edge take the colour, opaque where the bitmap has an alpha
// plane. Only the part of the box inside the bitmap is visited, whatever
// the box and the count.
void DrawBitmapBorder(TIEBitmap& b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int64_t count, TColor colour) {
  if (count <= 0 || b.Width() <= 0 || b.Height() <= 0) return;
  const TRGB c = IEColorToRGB(colour);
  TIEBitmap* alpha = b.HasAlpha() ? b.GetAlphaBitmap() : nullptr;
  const int32_t cx1 = std::max(x1, 0), cx2 = std::min(x2, b.Width() - 1);
  auto put = [&](int32_t y, int64_t from, int64_t to) {
    from = std::max<int64_t>(from, cx1), to = std::min<int64_t>(to, cx2);
    for (int64_t x = from; x <= to; ++x) {
      b.WriteRGBAt(static_cast<int32_t>(x), y, c);
      if (alpha) alpha->Scanline(y)[x] = 255;
    }
  };
  for (int32_t y = std::max(y1, 0); y <= std::min(y2, b.Height() - 1); ++y) {
    if (std::min(int64_t(y) - y1, int64_t(y2) - y) < count) {
      put(y, x1, x2);
    } else {
      put(y, x1, int64_t(x1) + count - 1);
      put(y, int64_t(x2) - count + 1, x2);
    }
  }
}

// The highlight of the box (x1, y1)-(x2, y2), edges included, on the part
// of the drawing that `band` holds: clamped to the whole drawing first, as
// on a buffer of the drawing's size.
void HighlightBand(TIEBitmap& band, const TDudarEzVect::TDrawParams& p, int32_t x1, int32_t y1, int32_t x2,
                   int32_t y2, TColor colour, int32_t opacity) {
  const int32_t fw = p.FullWidth > 0 ? p.FullWidth : band.Width(), fh = p.FullHeight > 0 ? p.FullHeight : band.Height();
  if (fw <= 0 || fh <= 0 || band.Width() <= 0 || band.Height() <= 0) return;
  x1 = std::clamp(x1, 0, fw - 1), x2 = std::clamp(x2, 0, fw - 1);
  y1 = std::clamp(y1, 0, fh - 1), y2 = std::clamp(y2, 0, fh - 1);
  IEOrderCorners(x1, y1, x2, y2);
  const int64_t l = std::max<int64_t>(x1, p.OriginX), r = std::min<int64_t>(x2, int64_t(p.OriginX) + band.Width() - 1);
  const int64_t t = std::max<int64_t>(y1, p.OriginY), b = std::min<int64_t>(y2, int64_t(p.OriginY) + band.Height() - 1);
  if (l > r || t > b) return;
  TDudarEzVect::HighlightRect(band, IEClampI(l - p.OriginX), IEClampI(t - p.OriginY), IEClampI(r - p.OriginX),
                              IEClampI(b - p.OriginY), colour, opacity);
}

// One band of a larger drawing: what is drawn at (x, y) lands at
// (x - X0, y - Y0) of the band's bitmap. The shift is whole pixels, so
// shapes, text and hatches (their tiles repeat every 8 pixels, and bands
// start on multiples of 8) come out as on a bitmap of the whole drawing.
class TBandTarget final : public IDrawTarget {
public:
  TBandTarget(IDrawTarget& band, int32_t x0, int32_t y0) : band_(band), x0_(x0), y0_(y0) {}
  TPen& Pen() override { return band_.Pen(); }
  TBrush& Brush() override { return band_.Brush(); }
  TFont& Font() override { return band_.Font(); }
  void FillPath(const TDrawPath& path, const TFillStyle& style) override { band_.FillPath(moved(path), style); }
  void StrokePath(const TDrawPath& path, const TStrokeStyle& style) override { band_.StrokePath(moved(path), style); }
  void DrawPicture(const TBitmap& picture, const TDrawTransform& transform, uint8_t opacity, bool smooth) override {
    TDrawTransform t = transform;
    t.X0 -= x0_, t.Y0 -= y0_;
    band_.DrawPicture(picture, t, opacity, smooth);
  }
  void TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) override {
    const TRect r = clip ? moved(*clip) : TRect{};
    band_.TextOut(IEClampI(int64_t(x) - x0_), IEClampI(int64_t(y) - y0_), text, clip ? &r : nullptr);
  }
  TSize TextExtent(const std::string& text) override { return band_.TextExtent(text); }
  TTextMetric TextMetrics() override { return band_.TextMetrics(); }
  void Clip(const TRect& r) override { band_.Clip(moved(r)); }
  void Save() override { band_.Save(); }
  void Restore() override { band_.Restore(); }

private:
  TDrawPath moved(const TDrawPath& path) const {
    TDrawPath q = path;
    for (TDrawPath::TItem& it : q.Items) it.X -= x0_, it.Y -= y0_;
    return q;
  }
  TRect moved(const TRect& r) const {
    return TRect{IEClampI(int64_t(r.Left) - x0_), IEClampI(int64_t(r.Top) - y0_), IEClampI(int64_t(r.Right) - x0_),
                 IEClampI(int64_t(r.Bottom) - y0_)};
  }
  IDrawTarget& band_;
  int32_t x0_, y0_;
};

}  // namespace

// Text and memos get their transparency from a blended buffer; so do
// shadows. Everything else draws straight onto the destination.
bool TDudarEzVect::NeedsBlend(const TIEVObject& o) {
  if (o.SoftShadow.Enabled) return true;
  return o.Transparency < 255 && (o.Kind == ievkText || o.Kind == ievkMemo);
}

namespace {
// Cairo's dash stroker lays every dash whole, as wide as the pen, however
// little of it the canvas shows: a dash 65,536 wide round a 2000-pixel
// ellipse takes half a second a stroke on a 2000 x 2000 canvas, on which
// its box charges next to nothing. A dashed outline costs its length times
// its pen. It runs round the object's box, at least half the pen across
// (an ellipse narrower than its pen is widened to it); one reaching far
// past the canvas is cut to the canvas grown by the pen's reach before
// Cairo walks it, and a convex outline's part within a box is no longer
// than the box's perimeter.
int64_t DashedOutlineCost(const TIEVObject& o, int64_t w, int64_t h, int64_t pen) {
  if (o.PenStyle < psDash || o.PenStyle > psDashDotDot || o.Kind == ievkPolyline) return 0;
  const double p = double(std::max<int64_t>(pen, 1));
  const double l = std::min(o.X1, o.X2), t = std::min(o.Y1, o.Y2);
  const double ow = std::max(double(std::max(o.X1, o.X2)) - l + 1, p / 2);
  const double oh = std::max(double(std::max(o.Y1, o.Y2)) - t + 1, p / 2);
  double length = 2 * (ow + oh);
  // Whether the path is cut is told from the path alone; it is cut as far
  // out as a miter spike reaches, ten half widths.
  const double reach = 5 * p + 2;
  if (gfx::ReachesFar(l, t, l + ow, t + oh,
                      Rect(0, 0, int32_t(std::min<int64_t>(w, INT32_MAX)), int32_t(std::min<int64_t>(h, INT32_MAX)))))
    length = std::min(length, 2 * (double(w) + double(h)) + 8 * reach);
  const double cost = length * p;
  return cost < 4e18 ? int64_t(cost) : INT64_MAX / 2;
}
}  // namespace

int64_t TDudarEzVect::CoveredPixels(const TIEVObject& o, int64_t w, int64_t h) {
  // A host may ask for any canvas: one without pixels is covered by none of
  // the box, and no side passes what a picture can have.
  w = std::clamp<int64_t>(w, 0, INT32_MAX), h = std::clamp<int64_t>(h, 0, INT32_MAX);
  const int64_t pen = std::clamp<int64_t>(o.PenWidth, 0, kMaxObjectPenWidth);
  const int64_t l = std::clamp<int64_t>(int64_t(std::min(o.X1, o.X2)) - pen, 0, w);
  const int64_t r = std::clamp<int64_t>(int64_t(std::max(o.X1, o.X2)) + 1 + pen, 0, w);
  const int64_t t = std::clamp<int64_t>(int64_t(std::min(o.Y1, o.Y2)) - pen, 0, h);
  const int64_t b = std::clamp<int64_t>(int64_t(std::max(o.Y1, o.Y2)) + 1 + pen, 0, h);
  const int64_t box = (r - l) * (b - t);
  if (o.Kind != ievkPolyline || o.PolylinePoints.size() < 2) return std::max(box, DashedOutlineCost(o, w, h, pen));
  // A polyline's stroke covers a band of its pen's width along its length
  // and a join as wide at every point, however often it crosses itself in
  // its box.
  const TRect& pb = o.PolylineBounds;
  const double sx = pb.Right != pb.Left ? (double(o.X2) - o.X1) / (double(pb.Right) - pb.Left) : 1.0;
  const double sy = pb.Bottom != pb.Top ? (double(o.Y2) - o.Y1) / (double(pb.Bottom) - pb.Top) : 1.0;
  double length = 0;
  for (size_t i = 1; i < o.PolylinePoints.size(); ++i) {
    const TPoint& a = o.PolylinePoints[i - 1];
    const TPoint& c = o.PolylinePoints[i];
    length += std::hypot((double(c.X) - a.X) * sx, (double(c.Y) - a.Y) * sy);
  }
  const double cover = (length + double(o.PolylinePoints.size())) * double(std::max<int64_t>(pen, 1));
  return std::max(box, cover < 4e18 ? int64_t(cover) : INT64_MAX / 2);
}

namespace {
// Rows of [0, h) the segment from y0 to y1 crosses.
double RowsCrossed(double y0, double y1, int64_t h) {
  const double top = std::max(std::min(y0, y1), 0.0), bottom = std::min(std::max(y0, y1), double(h));
  return bottom > top ? bottom - top : 0;
}

// The pixels of a square of `side` about (x, y) that lie on the w x h canvas.
int64_t SquareOnCanvas(double x, double y, double side, int64_t w, int64_t h) {
  const double l = std::max(x - side, 0.0), r = std::min(x + side, double(w));
  const double t = std::max(y - side, 0.0), b = std::min(y + side, double(h));
  return r > l && b > t ? TDrawWork::Times((r - l) * (b - t), 1) : 0;
}

// One dash of a thin outline beyond the pixels it covers, in the units of
// TDrawWork: a dotted line of pen 1 took some 180 ns a dot on the release
// build (bench/README.md), four filled pixels' work.
constexpr int64_t kDashWork = 4;

// Dashes along an outline of `length` in a pen of `pen`: Cairo lays each
// dash as a path of its own, however little it covers. Dots of a scaled
// pattern come every two pen widths, those of the plain canvas's fixed
// pattern every six pixels, whatever the pen.
double DashesAlong(const TIEVObject& o, double length, int64_t pen) {
  if (o.PenStyle < psDash || o.PenStyle > psDashDotDot || !(length > 0)) return 0;
  return length * std::max(0.5 / double(std::max<int64_t>(pen, 1)), 1.0 / 6);
}
}  // namespace

int64_t TDudarEzVect::ExtraWork(const TIEVObject& o, int64_t w, int64_t h) {
  w = std::clamp<int64_t>(w, 0, INT32_MAX), h = std::clamp<int64_t>(h, 0, INT32_MAX);
  double work = 0;
  auto add = [&](double n, int64_t weight) { work += double(TDrawWork::Times(n, weight)); };
  switch (o.Kind) {
    case ievkLine: case ievkLineLabel: {
      // Each arrow head is a polygon of its own over its box.
      const double side = double(std::max(std::abs(int64_t(o.ShapeWidth)), std::abs(int64_t(o.ShapeHeight))));
      if (o.StartShape == 1 || o.StartShape == 2)
        add(double(SquareOnCanvas(o.X1, o.Y1, side, w, h)) + double(TDrawWork::kCanvasCall), 1);
      if (o.EndShape == 1 || o.EndShape == 2)
        add(double(SquareOnCanvas(o.X2, o.Y2, side, w, h)) + double(TDrawWork::kCanvasCall), 1);
      if (o.Kind == ievkLineLabel && o.Text) add(double(std::min<size_t>(o.Text->size(), 4096)), TDrawWork::kGlyph);
      break;
    }
    case ievkRuler: {
      // A graduated ruler draws a tick for every tenth of its unit, and a
      // label at every tenth tick; one past the most draws none.
      if (o.RulerType != 0) break;
      double ux = 1, uy = 1;
      ComputeUnitsPerPixel(static_cast<TIEUnits>(std::min<int>(o.RulerUnit, ieuNANOMETERS)), ux, uy);
      const double length = std::hypot(double(o.X2) - o.X1, double(o.Y2) - o.Y1);
      const double ticks = length * 10 * std::max(ux, uy) + 1;
      if (!(ticks <= kMaxRulerTicks)) break;
      add(ticks, TDrawWork::kCanvasCall);
      add(ticks / 10 * 6, TDrawWork::kGlyph);
      // Each label's glyphs are composited over their cells wherever they
      // land: a label font of 100 pixels took 9 s for 88,000 labels. A cell
      // pixel takes a sixteenth of a filled pixel's work.
      const double height = o.Font ? std::abs(double(ToLogFont(*o.Font).lfHeight)) : 0;
      add(ticks / 10 * 6 * std::min(height * height, double(w) * double(h)) / 16, 1);
      break;
    }
    case ievkPolyline: {
      if (o.PolylinePoints.size() < 2) break;
      // Each edge is walked over every row it crosses, once to stroke it and
      // once more to fill the shape; a dashed one a dash at a time.
      const TRect& pb = o.PolylineBounds;
      const double sx = pb.Right != pb.Left ? (double(o.X2) - o.X1) / (double(pb.Right) - pb.Left) : 1.0;
      const double sy = pb.Bottom != pb.Top ? (double(o.Y2) - o.Y1) / (double(pb.Bottom) - pb.Top) : 1.0;
      auto at = [&](const TPoint& q) { return (double(q.Y) - pb.Top) * sy + o.Y1; };
      double rows = 0, length = 0;
      auto edge = [&](const TPoint& a, const TPoint& b) {
        rows += RowsCrossed(at(a), at(b), h);
        length += std::hypot((double(b.X) - a.X) * sx, (double(b.Y) - a.Y) * sy);
      };
      for (size_t i = 1; i < o.PolylinePoints.size(); ++i) edge(o.PolylinePoints[i - 1], o.PolylinePoints[i]);
      if (o.PolylineClosed) edge(o.PolylinePoints.back(), o.PolylinePoints.front());
      const bool filled = o.PolylineClosed && o.BrushStyle != bsClear;
      add(rows * (filled ? 2 : 1), TDrawWork::kRowCrossing);
      add(DashesAlong(o, length, std::clamp<int64_t>(o.PenWidth, 0, kMaxObjectPenWidth)), kDashWork);
      break;
    }
    case ievkText: case ievkMemo: {
      if (!o.Text) break;
      const double chars = double(o.Text->size());
      if (o.Kind == ievkMemo) {
        // A memo lays out all its text, and draws what its box shows: no
        // more characters than cells of 4 x 4 pixels in it.
        const double box = (std::abs(double(o.X2) - o.X1) + 1) * (std::abs(double(o.Y2) - o.Y1) + 1);
        add(chars, TDrawWork::kGlyphLaidOut);
        add(std::min(chars, box / 16), TDrawWork::kGlyph);
        break;
      }
      if (!o.TextCurve.empty()) {
        // Text on a curve measures and draws every character, each over its
        // own cell wherever it lands (many may land on one place), blended
        // or not: a large font's glyph is filled anew each time.
        add(chars, TDrawWork::kGlyph);
        const double height = o.Font ? std::abs(double(ToLogFont(*o.Font).lfHeight)) : 0;
        if (height > 0) add(chars * std::min(height * height, double(w) * double(h)), TDrawWork::kGlyphCellPixel);
        break;
      }
      // A line draws no more characters than can reach its box, each over
      // its cell: a large font's few glyphs cover the box.
      const double bw = std::abs(double(o.X2) - o.X1) + 1, bh = std::abs(double(o.Y2) - o.Y1) + 1;
      const double reach = std::hypot(bw, bh);
      const double drawn = std::min(chars, reach + 258);
      add(drawn, TDrawWork::kGlyph);
      const double height = o.Font ? std::abs(double(ToLogFont(*o.Font).lfHeight)) : 0;
      const double cell = height > 0 ? height : bh;
      const double onCanvas = (std::min(std::max(o.X1, o.X2) + 1.0, double(w)) - std::max(std::min(o.X1, o.X2), 0)) *
                              (std::min(std::max(o.Y1, o.Y2) + 1.0, double(h)) - std::max(std::min(o.Y1, o.Y2), 0));
      // A blended text pays for its pixels in its passes over its box.
      if (onCanvas > 0 && !NeedsBlend(o))
        add(std::min(std::min(drawn, reach / std::max(cell / 2, 1.0) + 2) * cell * cell, onCanvas),
            TDrawWork::kGlyphCellPixel);
      break;
    }
    default:
      break;
  }
  return TDrawWork::Times(work, 1);
}

int64_t TDudarEzVect::DrawWork(const TIEVObject& o, int64_t w, int64_t h) {
  return std::min(INT64_MAX / 2, CoveredPixels(o, w, h) + ExtraWork(o, w, h));
}

TRect TDudarEzVect::BlendArea(const TIEVObject& o, int64_t w, int64_t h, int32_t scale) {
  const int32_t W = static_cast<int32_t>(std::clamp<int64_t>(w, 0, INT32_MAX));
  const int32_t H = static_cast<int32_t>(std::clamp<int64_t>(h, 0, INT32_MAX));
  // Labels, rulers, angles and extended objects may draw beyond their box.
  switch (o.Kind) {
    case ievkLine: case ievkBox: case ievkEllipse: case ievkArc: case ievkPolyline: case ievkBitmap:
    case ievkText: case ievkMemo:
      break;
    default:
      return TRect{0, 0, W, H};
  }
  const int64_t s = scale == 2 ? 2 : 1;
  // The pen, with room for smoothing; a line's end shapes reach past its ends.
  int64_t margin = std::clamp<int64_t>(o.PenWidth, 0, kMaxObjectPenWidth) + 4;
  if (o.Kind == ievkLine)
    margin += std::clamp<int64_t>(std::max(o.ShapeWidth, o.ShapeHeight), 0, kMaxObjectPenWidth);
  margin *= s;
  // A shadow spreads as far as its blur and twice its offset (as the blur
  // places it); a box blur stands in for a radius of 2.
  if (o.SoftShadow.Enabled) {
    const int64_t offset = std::max(std::abs(std::clamp(o.SoftShadow.OffsetX, -kMaxShadowOffset, kMaxShadowOffset)),
                                    std::abs(std::clamp(o.SoftShadow.OffsetY, -kMaxShadowOffset, kMaxShadowOffset)));
    const double radius = std::clamp(o.SoftShadow.Radius, 0.0, kMaxShadowRadius);
    margin += 2 * offset * s + static_cast<int64_t>((radius > 0 ? radius : 2.0) * 5 * s) + 2;
  }
  // Whole groups of 8: the doubled drawing reduces 2 x 2 pixels into one.
  margin = (margin + 7) & ~int64_t(7);
  auto at = [&](int64_t v, int32_t most) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, most)); };
  return TRect{at(int64_t(std::min(o.X1, o.X2)) * s - margin, W), at(int64_t(std::min(o.Y1, o.Y2)) * s - margin, H),
               at((int64_t(std::max(o.X1, o.X2)) + 1) * s + margin, W),
               at((int64_t(std::max(o.Y1, o.Y2)) + 1) * s + margin, H)};
}

int64_t TDudarEzVect::BlendPasses(const TIEVObject& o, int32_t scale) {
  // Colour and opacity: cleared, drawn, merged into the alpha plane, blended.
  int64_t passes = 7;
  if (o.SoftShadow.Enabled) {
    const double radius = std::clamp(o.SoftShadow.Radius, 0.0, kMaxShadowRadius) * (scale == 2 ? 2 : 1);
    // Each blurred value reads its row's and its column's neighbours; the
    // plane is copied, moved and laid under the object besides.
    const int64_t taps = radius > 0 ? 2 * (2 * int64_t(IEGaussianKernel(radius).Radius) + 1) : 9;
    passes += taps + 4;
  }
  return passes;
}

int32_t TDudarEzVect::ObjToViewX(int32_t x, bool toView, int32_t scale) {
  const int64_t v = int64_t(toView ? PictureToClientX(x) : x) * scale;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 4, INT32_MAX / 4));
}

int32_t TDudarEzVect::ObjToViewY(int32_t y, bool toView, int32_t scale) {
  const int64_t v = int64_t(toView ? PictureToClientY(y) : y) * scale;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 4, INT32_MAX / 4));
}

int32_t TDudarEzVect::ZoomedPenWidth(const TIEVObject& o, double zx, double zy) const {
  if (!ZoomObjectsWidth) return o.PenWidth;
  return IECeil(std::max(std::min(zx, zy) * o.PenWidth, 1.0));
}

void TDudarEzVect::PolylineScale(const TIEVObject& o, double& sx, double& sy) const {
  const TRect& b = o.PolylineBounds;
  sx = b.Right != b.Left ? (double(o.X2) - o.X1) / (double(b.Right) - b.Left) : 1.0;
  sy = b.Bottom != b.Top ? (double(o.Y2) - o.Y1) / (double(b.Bottom) - b.Top) : 1.0;
}

void TDudarEzVect::DrawLineEnd(TIECanvas& c, TRect& drawn, int32_t length, int32_t width, uint8_t shape, int32_t x1,
                               int32_t y1, int32_t x2, int32_t y2) {
  if (shape != 1 && shape != 2) return;
  x1 = IEHostCoord(x1), y1 = IEHostCoord(y1), x2 = IEHostCoord(x2), y2 = IEHostCoord(y2);
  // Along the line from its end (x1, y1) inwards, and across it; a line of
  // no length has no direction, and its ends point up.
  double ux = double(x2) - x1, uy = double(y2) - y1;
  const double len = std::hypot(ux, uy);
  if (len > 0) {
    ux /= len;
    uy /= len;
  } else {
    ux = 0, uy = -1;
  }
  const double h = width * 0.5, nx = -uy, ny = ux;
  const double bx = x1 + length * ux, by = y1 + length * uy;
  std::vector<TPoint> tri;
  if (shape == 1) {
    // Base across the end point, tip on the line inside.
    tri = {{Tr(x1 + h * nx), Tr(y1 + h * ny)}, {Tr(x1 - h * nx), Tr(y1 - h * ny)}, {Tr(bx), Tr(by)}};
  } else {
    // Base across the line inside, tip at the end point.
    tri = {{Tr(bx + h * nx), Tr(by + h * ny)}, {Tr(bx - h * nx), Tr(by - h * ny)}, {x1, y1}};
  }
  c.Polygon(tri, 2);
  for (const TPoint& p : tri) Grow(drawn, p.X, p.Y);
}

void TDudarEzVect::HighlightRect(TIEBitmap& dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor color,
                                 int32_t opacity) {
  if (dest.Width() <= 0 || dest.Height() <= 0 || dest.PixelFormat() != ie24RGB) return;
  x1 = std::clamp(x1, 0, dest.Width() - 1), x2 = std::clamp(x2, 0, dest.Width() - 1);
  y1 = std::clamp(y1, 0, dest.Height() - 1), y2 = std::clamp(y2, 0, dest.Height() - 1);
  IEOrderCorners(x1, y1, x2, y2);
  const TRGB mask = IEColorToRGB(color);
  const int32_t a = std::clamp(opacity, 0, 255);
  auto mix = [a](uint8_t p, uint8_t m) { return static_cast<uint8_t>(((p & m) * a + p * (255 - a) + 127) / 255); };
  for (int32_t y = y1; y <= y2; ++y)
    for (int32_t x = x1; x <= x2; ++x) {
      const TRGB p = dest.ReadRGBAt(x, y);
      dest.WriteRGBAt(x, y, TRGB{mix(p.b, mask.b), mix(p.g, mask.g), mix(p.r, mask.r)});
    }
}

bool TDudarEzVect::DrawObject(TIEVObject& o, int32_t handle, TIECanvas& c, const TDrawParams& p) {
  if (ObjDrawingDisabled) return false;
  const int32_t scale = std::max(1, p.Scale);
  const double zx = (p.ToView ? ZoomFactorX : 1.0) * scale, zy = (p.ToView ? ZoomFactorY : 1.0) * scale;
  const int32_t x1 = ObjToViewX(o.X1, p.ToView, scale), y1 = ObjToViewY(o.Y1, p.ToView, scale);
  int32_t x2 = ObjToViewX(o.X2, p.ToView, scale), y2 = ObjToViewY(o.Y2, p.ToView, scale);
  if (o.Kind == ievkBitmap) {
    // A zoomed picture covers whole zoomed pixels of its last column and row.
    if (zx != 1.0 && o.X2 < INT32_MAX) x2 = ObjToViewX(o.X2 + 1, p.ToView, scale) - 1;
    if (zy != 1.0 && o.Y2 < INT32_MAX) y2 = ObjToViewY(o.Y2 + 1, p.ToView, scale) - 1;
  }
  if (o.Highlight) o.PenWidth = 1;
  const int32_t pw = ZoomedPenWidth(o, zx, zy);
  const int32_t transparency = p.DrawingAlpha || p.Buffered ? 255 : o.Transparency;
  c.Pen().SetStyle(o.PenStyle);
  c.Pen().SetWidth(static_cast<float>(std::max(1, pw)));
  c.Pen().SetMode(pmCopy);
  c.Pen().SetColor(o.PenColor);
  c.Pen().SetTransparency(transparency);
  c.Brush().SetTransparency(transparency);
  o.DrawnRect = TRect{2000000000, 2000000000, -2000000000, -2000000000};
  o.DrawnPenWidth = pw;
  if (!(o.Style & 8)) return false;
  if (p.CheckVisible &&
      !IERectanglesOverlap(x1, y1, x2, y2, OffX * scale, OffY * scale, (OffX + ShownWidth) * scale,
                           (OffY + ShownHeight) * scale))
    return false;
  // The host may draw an object itself, or decorate what was drawn; either
  // way the box it was handed counts as covered, for the blend that follows.
  const TRect box{x1, y1, x2, y2};
  bool handled = false;
  // A handler may free the view, or remove the object (or all of them), or
  // give the target new storage, taking the canvas over the old one with it.
  const std::weak_ptr<char> alive = Life();
  const uint64_t storage = p.Pixels ? p.Pixels->StorageGeneration() : 0;
  auto targetReplaced = [&] { return p.Pixels && p.Pixels->StorageGeneration() != storage; };
  if (OnBeforeDrawObject) {
    OnBeforeDrawObject(this, handle, c, box, p.DrawingAlpha, handled);
    if (alive.expired() || !stillHeld(o, handle) || targetReplaced()) return false;
    Grow(o.DrawnRect, x1, y1);
    Grow(o.DrawnRect, x2, y2);
  }
  if (!handled) drawByKind(o, handle, c, p, x1, y1, x2, y2, pw, zx, zy, scale);
  // An extended object draws itself, and may free the view doing so.
  if (alive.expired() || targetReplaced()) return false;
  if (OnAfterDrawObject) {
    bool ignored = false;
    OnAfterDrawObject(this, handle, c, box, p.DrawingAlpha, ignored);
    if (alive.expired() || !stillHeld(o, handle) || targetReplaced()) return false;
    Grow(o.DrawnRect, x1, y1);
    Grow(o.DrawnRect, x2, y2);
  }
  return true;
}

void TDudarEzVect::drawByKind(TIEVObject& o, int32_t handle, TIECanvas& c, const TDrawParams& p, int32_t x1,
                              int32_t y1, int32_t x2, int32_t y2, int32_t pw, double zx, double zy, int32_t scale) {
  auto brush = [&] {
    c.Brush().SetColor(o.BrushColor);
    c.Brush().SetStyle(o.BrushStyle);
  };
  auto extend = [&] {
    Grow(o.DrawnRect, x1, y1);
    Grow(o.DrawnRect, x2, y2);
  };
  switch (o.Kind) {
    case ievkLine:
    case ievkLineLabel:
      if (pw > 1) c.Pen().SetHandle(pw);
      c.DrawLine(x1, y1, x2, y2);
      extend();
      brush();
      DrawLineEnd(c, o.DrawnRect, Tr(o.ShapeHeight * zy), Tr(o.ShapeWidth * zx), o.StartShape, x1, y1, x2, y2);
      DrawLineEnd(c, o.DrawnRect, Tr(o.ShapeHeight * zy), Tr(o.ShapeWidth * zx), o.EndShape, x2, y2, x1, y1);
      if (o.Kind == ievkLineLabel) DrawLineLabel(c, x1, y1, x2, y2, o, zx, zy, p.ToView, scale, o.DrawnRect);
      break;
    case ievkBox:
      brush();
      c.Pen().SetLineJoin(0);
      extend();
      if (o.Highlight && p.DrawingAlpha) {
        // The opacity of the whole box (the brush colour is its gray level).
        c.Brush().SetStyle(bsSolid);
        c.FillRect(TRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1});
      } else if (o.Highlight) {
        if (p.Pixels) HighlightBand(*p.Pixels, p, x1, y1, x2, y2, o.BrushColor, p.Buffered ? 255 : o.Transparency);
      } else {
        c.Rectangle(x1, y1, IEClampI(int64_t(x2) + 1), IEClampI(int64_t(y2) + 1));
      }
      break;
    case ievkEllipse:
      brush();
      extend();
      c.Ellipse(x1, y1, x2 + 1, y2 + 1);
      break;
    case ievkArc: {
      brush();
      const double hx = (double(x2) - x1) / 2, hy = (double(y2) - y1) / 2;
      auto px = [&](double a) { return x1 + Tr(hx + hx * std::cos(a)); };
      auto py = [&](double a) { return y1 + Tr(hy + hy * std::sin(a)); };
      c.Arc(x1, y1, x2 + 1, y2 + 1, px(o.StartAngle), py(o.StartAngle), px(o.EndAngle), py(o.EndAngle));
      extend();
      break;
    }
    case ievkPolyline: {
      brush();
      c.Pen().SetLineJoin(2);
      const TRect& b = o.PolylineBounds;
      if (o.PolylinePoints.empty() || (b.Left == b.Right && b.Top == b.Bottom)) break;
      double sx, sy;
      PolylineScale(o, sx, sy);
      o.ScaledPoints.resize(o.PolylinePoints.size());
      for (size_t i = 0; i < o.PolylinePoints.size(); ++i) {
        const TPoint& q = o.PolylinePoints[i];
        o.ScaledPoints[i] = {
            ObjToViewX(IERoundI((double(q.X) - b.Left) * sx + o.X1), p.ToView, scale),
            ObjToViewY(IERoundI((double(q.Y) - b.Top) * sy + o.Y1), p.ToView, scale)};
      }
      const int32_t high = static_cast<int32_t>(o.ScaledPoints.size()) - 1;
      if (o.PolylineClosed)
        c.Polygon(o.ScaledPoints, high);
      else
        c.Polyline(o.ScaledPoints, high);
      if (scale != 1)
        for (TPoint& q : o.ScaledPoints) q = {q.X / scale, q.Y / scale};
      extend();
      break;
    }
    case ievkBitmap:
      brush();
      extend();
      DrawBitmapObject(o, c, p, pw, x1, y1, x2, y2);
      break;
    case ievkText:
    case ievkMemo:
      c.Pen().SetLineJoin(0);
      brush();
      extend();
      // The picture behind the text, which has no part in the opacity pass
      // (it brings its own alpha); when it has none, the crossed box of a
      // picture object, drawn in both passes so that it blends as the
      // text does.
      if (o.MemoHasBitmap && (!p.DrawingAlpha || !hasPicture(o))) DrawBitmapObject(o, c, p, pw, x1, y1, x2, y2);
      DrawTextObject(c, x1, y1, x2, y2, o, handle, zx, zy, p.DrawingAlpha, o.DrawnRect);
      break;
    case ievkRuler: {
      c.Pen().SetLineJoin(0);
      brush();
      double ux = 1, uy = 1;
      ComputeUnitsPerPixel(static_cast<TIEUnits>(std::min<int>(o.RulerUnit, ieuNANOMETERS)), ux, uy);
      const double l = std::hypot(std::abs(double(o.X2) - o.X1) * ux, std::abs(double(o.Y2) - o.Y1) * uy);
      DrawRuler(c, x1, y1, x2, y2, o.Font, 1 / zx, 1 / zy, o.RulerType, o.PenWidth, o.PenColor, o.RulerUnit, l,
                o.DrawnRect);
      break;
    }
    case ievkAngle:
      c.Pen().SetLineJoin(0);
      brush();
      DrawAngle(c, o.AnglePoints, o.Font, 1 / zx, 1 / zy, scale, p.ToView, o.DrawnRect, o.PenWidth, o.PenColor);
      break;
    case ievkExtended:
      brush();
      extend();
      if (o.ExtendedObject) o.ExtendedObject->Draw(c, x1, y1, x2, y2, p.DrawingAlpha, zx, zy);
      break;
    default:
      break;
  }
}

bool TDudarEzVect::hasPicture(const TIEVObject& o) {
  TIEBitmap* pic = GetSharedBitmap(o.BitmapIndex);
  return pic && pic->Width() > 0 && pic->Height() > 0;
}

void TDudarEzVect::SetBitmapResampleFilter(TResampleFilter value) {
  BitmapResampleFilter = value;
  Update();
}

void TDudarEzVect::DrawBitmapObject(TIEVObject& o, TIECanvas& c, const TDrawParams& p, int32_t pw, int32_t x1,
                                    int32_t y1, int32_t x2, int32_t y2) {
  if (!hasPicture(o)) {
    // No picture: a crossed box stands in for it.
    c.DrawLine(x1, y1, x2, y2);
    c.DrawLine(x2, y1, x1, y2);
    c.Rectangle(x1, y1, IEClampI(int64_t(x2) + 1), IEClampI(int64_t(y2) + 1));
    return;
  }
  // The opacity of a picture is its own alpha, which the colour pass wrote.
  if (p.DrawingAlpha) return;
  TIEBitmap* shared = GetSharedBitmap(o.BitmapIndex);
  IEOrderCorners(x1, y1, x2, y2);
  const int64_t bw = int64_t(x2) - x1 + 1, bh = int64_t(y2) - y1 + 1;
  if (bw > INT32_MAX || bh > INT32_MAX) return;
  // Filtering would smear a dragged picture and slow the drag down.
  TResampleFilter filter = ObjectsDragging == 1 ? rfNone : BitmapResampleFilter;
  if (TIEBitmap* target = p.PictureTarget) {
    // A filter resamples the whole stretched picture, also what lies out
    // of sight: a box far larger than the buffer (a deep zoom) is
    // stretched plainly, which reads only the pixels in sight.
    const int64_t fw = p.FullWidth > 0 ? p.FullWidth : target->Width();
    const int64_t fh = p.FullHeight > 0 ? p.FullHeight : target->Height();
    if (bw * bh > 4 * fw * fh) filter = rfNone;
  }
  // Stretching and filtering work on true colour (and 1-bit) pictures; any
  // other kind is drawn from a true-colour copy, its alpha kept. Drawn in
  // bands, the copy and a filtered stretch are made once for all of them.
  auto trueColour = [&] {
    auto copy = std::make_unique<TIEBitmap>();
    copy->Assign(shared);
    copy->SetPixelFormat(ie24RGB);
    return copy;
  };
  const bool convert = shared->PixelFormat() != ie24RGB && shared->PixelFormat() != ie1g;
  std::unique_ptr<TIEBitmap> converted;
  TIEBitmap* source = shared;
  bool stretched = false;
  if (TDrawParams::TKeptPicture* kept = p.PictureTarget ? p.KeptPicture : nullptr) {
    if (!kept->Made) {
      kept->Made = true;
      if (convert) kept->Bitmap = trueColour();
      TIEBitmap& from = kept->Bitmap ? *kept->Bitmap : *shared;
      if (filter != rfNone && (bw != from.Width() || bh != from.Height())) {
        kept->Bitmap = IEResampleRegion(from, 0, 0, from.Width(), from.Height(), static_cast<int32_t>(bw),
                                        static_cast<int32_t>(bh), filter, true,
                                        bw <= from.Width() && from.PixelFormat() == ie1g && !from.HasAlpha());
        kept->Stretched = true;
        if (!kept->Bitmap) return;
      }
    }
    if (kept->Stretched && !kept->Bitmap) return;
    if (kept->Bitmap) source = kept->Bitmap.get();
    stretched = kept->Stretched;
  } else if (convert) {
    converted = trueColour();
    source = converted.get();
  }
  TIEBitmap& pic = *source;
  const int32_t t = std::clamp(o.Transparency, 0, 255);
  if (TIEBitmap* target = p.PictureTarget) {
    const int32_t tx = IEClampI(int64_t(x1) - p.OriginX), ty = IEClampI(int64_t(y1) - p.OriginY);
    pic.StretchCopyTo(target, tx, ty, static_cast<int32_t>(bw), static_cast<int32_t>(bh), 0, 0, pic.Width(),
                      pic.Height(), stretched ? rfNone : filter, t);
  } else if (p.Pixels) {
    pic.RenderTo(p.Pixels, nullptr, nullptr, x1, y1, static_cast<int32_t>(bw), static_cast<int32_t>(bh), 0, 0,
                 pic.Width(), pic.Height(), true, false, t, filter, true, 0);
  } else {
    // A target without pixels gets the picture through the facade, its
    // alpha kept.
    TBitmap drawable;
    drawable.SetPixelFormat(pf32bit);
    drawable.SetSize(pic.Width(), pic.Height());
    TIEBitmap* alpha = pic.HasAlpha() ? pic.GetAlphaBitmap() : nullptr;
    for (int32_t y = 0; y < pic.Height(); ++y) {
      uint8_t* row = drawable.ScanLine(y);
      for (int32_t x = 0; x < pic.Width(); ++x, row += 4) {
        const TRGB q = pic.ReadColorAt(x, y);
        row[0] = q.b, row[1] = q.g, row[2] = q.r;
        row[3] = alpha ? alpha->Scanline(y)[x] : 255;
      }
    }
    TDrawTransform tr;
    tr.XX = double(bw) / pic.Width();
    tr.YY = double(bh) / pic.Height();
    tr.X0 = x1;
    tr.Y0 = y1;
    c.Target().DrawPicture(drawable, tr, static_cast<uint8_t>(t), filter != rfNone);
  }
  if (!o.BitmapBorder) return;
  if (TIEBitmap* b = p.PictureTarget ? p.PictureTarget : p.Pixels) {
    auto bx = [&](int32_t v) { return IEClampI(int64_t(v) - p.OriginX); };
    auto by = [&](int32_t v) { return IEClampI(int64_t(v) - p.OriginY); };
    DrawBitmapBorder(*b, bx(x1), by(y1), bx(x2), by(y2), pw, o.PenColor);
    return;
  }
  c.Brush().SetColor(o.PenColor);
  c.Brush().SetStyle(bsSolid);
  // The rounds together cover what lies nearer than pw to an edge: four
  // bands, whatever the width, none reaching out of the box.
  const int64_t l = x1, tp = y1, r = int64_t(x2) + 1, bt = int64_t(y2) + 1, k = std::max(pw, 0);
  const int64_t top = std::min(tp + k, bt), bottom = std::max(bt - k, top);
  const int64_t left = std::min(l + k, r), right = std::max(r - k, left);
  auto band = [&](int64_t x, int64_t y, int64_t xe, int64_t ye) {
    if (xe > x && ye > y) c.FillRect(TRect{IEClampI(x), IEClampI(y), IEClampI(xe), IEClampI(ye)});
  };
  band(l, tp, r, top);
  band(l, bottom, r, bt);
  band(l, top, left, bottom);
  band(right, top, r, bottom);
}

void RenderObject(TDudarEzVect& view, TIECanvas& canvas, const TIEVObject& object) {
  TIEVObject copy = object;
  view.DrawObject(copy, kNoObject, canvas, {});
}

bool TDudarEzVect::renderObjectDirect(TIEBitmap& dest, TIEVObject& o, int32_t handle, bool toView) {
  // The drawing library gives lines, shapes and pictures their
  // transparency itself, anti-aliased or not.
  if (DrawBudget && !toView && !DrawBudget->Pixels(DrawWork(o, dest.Width(), dest.Height()))) return true;
  TIECanvas c(*dest.GetCanvas(), ObjAntialias && !(FastDrawing && FastDrawingActive), true);
  // Taken after the canvas: reaching it may itself move the pixels.
  const uint64_t storage = dest.StorageGeneration();
  const std::weak_ptr<char> alive = Life();
  TDrawParams p;
  p.ToView = p.CheckVisible = toView;
  p.Pixels = &dest;
  DrawObject(o, handle, c, p);
  // The view's own back buffer went with a view a handler freed.
  return !alive.expired() && dest.StorageGeneration() == storage;
}

bool TDudarEzVect::renderObjectBuffered(TIEBitmap& dest, TIEVObject& o, int32_t handle, bool toView,
                                        int32_t scale) {
  const std::weak_ptr<char> alive = Life();
  // The destination's sizes and rows are read after the drawing handlers:
  // one that gives it new storage ends the render.
  const uint64_t storage = dest.StorageGeneration();
  bool replaced = false;
  auto destReplaced = [&] { return replaced = replaced || dest.StorageGeneration() != storage; };
  // The object is drawn twice into buffers of the destination's size times
  // the scale: in its colours over its pen colour (so that soft and reduced
  // edges keep it), and in gray levels of its opacity, which become the
  // first's alpha plane. A picture writes its own alpha in the first pass.
  // Buffers larger than ObjBlendBandBytes hold one band of rows at a time,
  // the object drawn into each band again, so that a picture at the pixel
  // limit costs itself and a bounded working set.
  const int32_t s = scale == 2 ? 2 : 1;
  const int32_t w = dest.Width() * s, h = dest.Height() * s;
  // Most kinds stay inside their box, grown by their pen and shadow: only
  // that part of the buffers is cleared, drawn, blurred and blended, so a
  // label or a shadowed box costs what it covers, not the picture (the
  // buffers keep the picture's size, so that painting does not make them
  // again for each object).
  TRect area{0, 0, w, h};
  if (!toView) {
    area = BlendArea(o, w, h, s);
    if (area.Left >= area.Right || area.Top >= area.Bottom) return true;
  }
  const int64_t passes = BlendPasses(o, s);
  // A polyline's stroke costs what it covers, not its box.
  if (DrawBudget && !toView && o.Kind == ievkPolyline && !DrawBudget->Pixels(CoveredPixels(o, w, h))) return true;
  // What it costs beyond its pixels (glyphs, ticks, rows crossed) is paid by
  // its colour and its opacity drawing each.
  if (DrawBudget && !toView && !DrawBudget->Pixels(std::min(INT64_MAX / 2, 2 * ExtraWork(o, w, h)))) return true;
  // Limits of a sane shadow: a file may hold any numbers.
  const TIEVSoftShadow& sh = o.SoftShadow;
  const int32_t shadowX = std::clamp(sh.OffsetX, -kMaxShadowOffset, kMaxShadowOffset) * s;
  const int32_t shadowY = std::clamp(sh.OffsetY, -kMaxShadowOffset, kMaxShadowOffset) * s;
  const double radius = std::clamp(sh.Radius, 0.0, kMaxShadowRadius) * s;

  // Colour, alpha and opacity: 7 bytes a buffer pixel.
  constexpr int64_t kBytes = 7;
  const bool whole = int64_t(w) * h * kBytes <= std::max<int64_t>(ObjBlendBandBytes, 0);
  // Bands start on multiples of 8 (hatch tiles, the 2 x 2 reduction); each
  // spans the area's columns and, for a shadow, the rows its blur reads
  // (a 3 x 3 box without a radius, else at most 100 rows) from where its
  // offset brings them.
  const int32_t originX = whole ? 0 : area.Left & ~7;
  const int32_t bandWidth = whole ? w : area.Right - originX;
  const int32_t reach = (radius > 0 ? IEGaussianKernel(radius).Radius : 1) + 1;
  const int32_t above = o.SoftShadow.Enabled ? std::max(shadowY, 0) + reach : 0;
  const int32_t below = o.SoftShadow.Enabled ? std::max(-shadowY, 0) + reach : 0;
  // Every band draws the whole object again: an object of many points or
  // characters (a polyline of a million points, a long memo) takes fewer,
  // taller bands, down to 8 (an eighth of the buffers at most).
  const int64_t items = int64_t(o.PolylinePoints.size()) + (o.Text ? int64_t(o.Text->size()) : 0);
  const int64_t mostBands = std::clamp<int64_t>((int64_t(1) << 20) / std::max<int64_t>(items, 1), 8, 64);
  int32_t rows = h;
  if (!whole) {
    const int64_t fit = std::max<int64_t>(ObjBlendBandBytes, 0) / (kBytes * bandWidth);
    const int64_t fewest = (int64_t(area.Bottom) - area.Top + mostBands - 1) / mostBands + 7;
    const int64_t want = std::max({fit, fewest, int64_t(above) + below});
    rows = static_cast<int32_t>(std::clamp<int64_t>(want, 8, std::max(h, 8))) & ~7;
  }
  const int32_t bufferRows = whole ? h : std::min(rows + above + below + 8, h);
  const bool ownAlpha = o.Kind == ievkBitmap && hasPicture(o);
  const bool antialias = ObjAntialias && !(FastDrawing && FastDrawingActive);
  TDrawParams::TKeptPicture keptPicture;
  // A drawing handler may render objects again while this object is drawn:
  // that nested render draws in buffers of its own, so that it neither
  // frees nor overwrites the ones this object is being drawn in.
  std::unique_ptr<TIEBitmap> nestedColour, nestedOpacity;
  const bool nested = objBuffersBusy_;
  std::unique_ptr<TIEBitmap>& colourSlot = nested ? nestedColour : ObjRenderBuffer;
  std::unique_ptr<TIEBitmap>& opacitySlot = nested ? nestedOpacity : objOpacityBuffer_;
  struct TBusy {
    bool& flag;
    bool was;
    const std::weak_ptr<char>& alive;  // a drawing handler may free the view
    ~TBusy() {
      if (!alive.expired()) flag = was;
    }
  } busy{objBuffersBusy_, objBuffersBusy_, alive};
  objBuffersBusy_ = true;

  // The blended rectangle, in buffer pixels; known once a band is drawn.
  int32_t bl = 0, bt = 0, br = -1, bb = -1;
  int32_t growth = 0;
  // Draws the band whose output rows are [from, to); false when the object
  // is not drawn at all.
  auto band = [&](int32_t from, int32_t to) -> bool {
    const int32_t top = whole ? 0 : std::max(from - above, 0) & ~7;
    const int32_t bottom = whole ? h : std::min(to + below, h);
    const TRect clip{area.Left, std::max(area.Top, top), area.Right, std::min(area.Bottom, bottom)};
    if (clip.Top >= clip.Bottom) return true;
    // The blur of a shadow stops at the picture's last row: a band that
    // reaches it ends there too.
    const int32_t height = o.SoftShadow.Enabled && bottom == h ? h - top : bufferRows;
    // Every pass of this band over what it touches is taken from the budget
    // before any is made.
    if (DrawBudget &&
        !DrawBudget->Pixels(int64_t(clip.Right - clip.Left) * (clip.Bottom - clip.Top) * passes))
      return false;
    // A layer may show the view's buffers: one it shows goes to it.
    auto release = [this](std::unique_ptr<TIEBitmap> former) { ReleasePicture(std::move(former)); };
    TIEBitmap& colour = KeptBuffer(colourSlot, bandWidth, height, release);
    TIEBitmap& opacity = KeptBuffer(opacitySlot, bandWidth, height, release);
    TIEBitmap* plane = colour.GetAlphaBitmap();
    const size_t left = static_cast<size_t>(area.Left - originX), width = static_cast<size_t>(area.Right - area.Left);
    auto fillArea = [&](TIEBitmap& b, TColor colourValue) {
      const TRGB v = IEColorToRGB(colourValue);
      for (int32_t y = clip.Top; y < clip.Bottom; ++y) {
        uint8_t* row = b.Scanline(y - top) + left * 3;
        for (size_t x = 0; x < width * 3; x += 3) row[x] = v.b, row[x + 1] = v.g, row[x + 2] = v.r;
      }
    };
    fillArea(colour, o.PenColor);
    // A highlighter changes what lies under it: it starts from the picture.
    if (o.Highlight)
      for (int32_t y = clip.Top; y < clip.Bottom; ++y) {
        const uint8_t* under = dest.Scanline(y / s);
        uint8_t* row = colour.Scanline(y - top) + left * 3;
        if (s == 1) {
          std::memcpy(row, under + size_t(area.Left) * 3, width * 3);
        } else {
          for (int32_t x = area.Left; x < area.Right; ++x, row += 3) std::memcpy(row, under + 3 * size_t(x / 2), 3);
        }
      }
    for (int32_t y = clip.Top; y < clip.Bottom; ++y) std::memset(plane->Scanline(y - top) + left, 0, width);
    TDrawParams p;
    p.ToView = p.CheckVisible = toView;
    p.Scale = s;
    p.Buffered = true;
    p.OriginX = originX, p.OriginY = top;
    p.FullWidth = w, p.FullHeight = h;
    p.KeptPicture = &keptPicture;
    {
      TCairoDrawTarget target(*colour.GetCanvas());
      TBandTarget shifted(target, originX, top);
      TIECanvas c(shifted, antialias, true);
      c.Target().Clip(clip);
      p.Pixels = &colour;
      p.PictureTarget = &colour;
      if (!DrawObject(o, handle, c, p) || destReplaced()) return false;
    }
    if (!ownAlpha) {
      fillArea(opacity, clBlack);
      const TColor keep[4] = {o.PenColor, o.BrushColor, o.LabelBrushColor, o.MemoBorderColor};
      o.PenColor = o.BrushColor = o.LabelBrushColor = o.MemoBorderColor = Gray(o.Transparency);
      // Plain drawing, so that the gray levels are exact.
      TCairoDrawTarget target(*opacity.GetCanvas());
      TBandTarget shifted(target, originX, top);
      TIECanvas c(shifted, false, false);
      c.Target().Clip(clip);
      p.Pixels = &opacity;
      p.PictureTarget = nullptr;
      p.DrawingAlpha = true;
      const bool drawn = DrawObject(o, handle, c, p);
      // A record of a view a handler freed went with it.
      if (alive.expired() || destReplaced()) return false;
      o.PenColor = keep[0], o.BrushColor = keep[1], o.LabelBrushColor = keep[2], o.MemoBorderColor = keep[3];
      if (!drawn) return false;
    }
    const TRect& d = o.DrawnRect;
    if (d.Left > d.Right || d.Top > d.Bottom) return false;
    const int64_t grow = o.DrawnPenWidth;
    const int32_t l = static_cast<int32_t>(std::clamp<int64_t>(int64_t(d.Left) - grow, area.Left, area.Right - 1));
    const int32_t t = static_cast<int32_t>(std::clamp<int64_t>(int64_t(d.Top) - grow, area.Top, area.Bottom - 1));
    const int32_t r = static_cast<int32_t>(std::clamp<int64_t>(int64_t(d.Right) + grow, area.Left, area.Right - 1));
    const int32_t b = static_cast<int32_t>(std::clamp<int64_t>(int64_t(d.Bottom) + grow, area.Top, area.Bottom - 1));
    if (!ownAlpha)
      for (int32_t y = std::max(t, clip.Top); y <= std::min(b, clip.Bottom - 1); ++y) {
        uint8_t* a = plane->Scanline(y - top);
        const uint8_t* g = opacity.Scanline(y - top);
        // A picture behind a memo keeps its alpha where the memo drew nothing.
        for (size_t x = size_t(l - originX); x <= size_t(r - originX); ++x) a[x] = std::max(a[x], g[3 * x + 2]);
      }
    plane->SetAllOpaque(false);
    bl = l, bt = t, br = r, bb = b;
    if (o.SoftShadow.Enabled) {
      const uint32_t shade = (uint32_t(sh.Color[2]) << 16) | (uint32_t(sh.Color[1]) << 8) | sh.Color[0];
      growth = IEAddSoftShadow(&colour, shadowX, shadowY, l - originX, t - top, r - originX, b - top, shade,
                               sh.Intensity, radius);
      // The shadow stays inside the area, which was grown to hold it.
      bl = std::max(l - growth, area.Left), bt = std::max(t - growth, area.Top);
      br = std::min(r + growth, area.Right - 1), bb = std::min(b + growth, area.Bottom - 1);
    }
    auto mix = [](uint8_t sv, uint8_t dv, uint32_t k) {
      return static_cast<uint8_t>((sv * k + dv * (255 - k) + 127) / 255);
    };
    if (s == 1) {
      for (int32_t y = std::max(bt, from); y <= std::min(bb, to - 1); ++y) {
        const uint8_t* a = plane->Scanline(y - top);
        const uint8_t* c = colour.Scanline(y - top);
        uint8_t* px = dest.Scanline(y) + 3 * size_t(bl);
        for (size_t x = size_t(bl - originX); x <= size_t(br - originX); ++x, px += 3) {
          if (a[x] == 0) continue;
          const uint8_t* cx = c + 3 * x;
          px[0] = mix(cx[0], px[0], a[x]), px[1] = mix(cx[1], px[1], a[x]), px[2] = mix(cx[2], px[2], a[x]);
        }
      }
      return true;
    }
    // Each destination pixel takes the four buffer pixels over it: their
    // mean opacity, and their colours weighted by their opacity.
    for (int32_t y = std::max(bt / 2, from / 2); y <= std::min(bb / 2, to / 2 - 1); ++y) {
      const uint8_t* a0 = plane->Scanline(2 * y - top);
      const uint8_t* a1 = plane->Scanline(2 * y + 1 - top);
      const uint8_t* c0 = colour.Scanline(2 * y - top);
      const uint8_t* c1 = colour.Scanline(2 * y + 1 - top);
      uint8_t* q = dest.Scanline(y);
      for (int32_t x = bl / 2; x <= br / 2; ++x) {
        const size_t x0 = 2 * size_t(x) - size_t(originX), x1 = x0 + 1;
        const uint32_t k[4] = {a0[x0], a0[x1], a1[x0], a1[x1]};
        const uint32_t sum = k[0] + k[1] + k[2] + k[3];
        if (sum == 0) continue;
        const uint8_t* c[4] = {c0 + 3 * x0, c0 + 3 * x1, c1 + 3 * x0, c1 + 3 * x1};
        uint32_t cb = 0, cg = 0, cr = 0;
        for (int i = 0; i < 4; ++i) cb += c[i][0] * k[i], cg += c[i][1] * k[i], cr += c[i][2] * k[i];
        const uint8_t mean[3] = {static_cast<uint8_t>((cb + sum / 2) / sum), static_cast<uint8_t>((cg + sum / 2) / sum),
                                 static_cast<uint8_t>((cr + sum / 2) / sum)};
        const uint32_t alpha = (sum + 2) / 4;
        uint8_t* px = q + 3 * size_t(x);
        for (int i = 0; i < 3; ++i) px[i] = mix(mean[i], px[i], alpha);
      }
    }
    return true;
  };
  if (whole) {
    band(0, h);
    return !replaced;
  }
  // The band under the object's top first: it tells the rows the blend
  // covers, and only the bands over those rows are drawn.
  const int32_t gridTop = area.Top & ~7;
  auto bandAt = [&](int64_t y) { return static_cast<int32_t>((y - gridTop) / rows); };
  auto run = [&](int32_t k) {
    const int64_t from = int64_t(gridTop) + int64_t(k) * rows;
    return band(static_cast<int32_t>(std::max<int64_t>(from, area.Top)),
                static_cast<int32_t>(std::min<int64_t>(from + rows, area.Bottom)));
  };
  const int64_t objectTop = std::min(ObjToViewY(o.Y1, toView, s), ObjToViewY(o.Y2, toView, s));
  const int32_t first = bandAt(std::clamp<int64_t>(objectTop, area.Top, area.Bottom - 1));
  if (!run(first) || bb < bt) return !replaced;
  const int32_t last = bandAt(bb);
  for (int32_t k = bandAt(bt); k <= last; ++k)
    if (k != first && !run(k)) break;
  return !replaced;
}

void TDudarEzVect::RenderObjects(TIEBitmap& dest, bool inBitmapCoords, int32_t handle, bool supersample) {
  if (ObjDrawingDisabled || dest.Width() <= 0 || dest.Height() <= 0 || dest.PixelFormat() != ie24RGB) return;
  TKeepRemoved keep(*this);
  const bool fast = FastDrawing && FastDrawingActive;
  const bool toView = !inBitmapCoords;
  // Without the anti-aliased library nothing is transparent or smooth:
  // asked for it, every object is blended from the buffer, drawn at twice
  // the size when supersampling.
  const bool allBuffered = ObjBitmapRendering && ObjectCount() > 0 && !IsGdiPlusActive();
  int32_t scale = allBuffered && supersample ? 2 : 1;
  if (int64_t(dest.Width()) * dest.Height() > kMaxSupersampledPixels) scale = 1;
  // Drawing events may add or remove objects: walk a copy of the order.
  const std::vector<int32_t> order = order_;
  for (int32_t h : order) {
    if (h < 0 || h >= ObjectRecordCount() || !records_[static_cast<size_t>(h)]) continue;
    if (handle >= 0 && h != handle) continue;
    TIEVObject& o = *records_[static_cast<size_t>(h)];
    if (DrawBudget && DrawBudget->Exceeded()) break;
    bool goOn = true;
    if (allBuffered)
      goOn = renderObjectBuffered(dest, o, h, toView, scale);
    else if (!fast && NeedsBlend(o))
      goOn = renderObjectBuffered(dest, o, h, toView, 1);
    else
      goOn = renderObjectDirect(dest, o, h, toView);
    // A handler that gave the target new storage ends the render: the
    // objects were placed for the target as it was.
    if (!goOn || keep.Gone() || handle >= 0) break;
  }
}

void TDudarEzVect::RenderObjectsToBitmap(TIEBitmap& bitmap, bool antialias, int32_t handle) {
  // A picture with sizes but no pixel format holds no pixels to draw on.
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0 || bitmap.PixelFormat() == ieNoFormat || ObjDrawingDisabled)
    return;
  if (handle == kLastObject) handle = ObjectRecordCount() - 1;
  if (handle < kTemplateObject) return;
  // A drawing handler may replace or resize the target: it stays alive to the end.
  TKeepRemoved keep(*this);
  // A merge is drawn at full quality, also while a drag is in progress.
  const bool keepBitmapRendering = ObjBitmapRendering, keepFast = FastDrawingActive;
  if (antialias) ObjBitmapRendering = true;
  FastDrawingActive = false;
  struct TRestore {
    TDudarEzVect& v;
    std::weak_ptr<char> alive;
    bool bitmapRendering, fast;
    ~TRestore() {
      if (!alive.expired()) v.ObjBitmapRendering = bitmapRendering, v.FastDrawingActive = fast;
    }
  } restore{*this, Life(), keepBitmapRendering, keepFast};
  const TIEBitmapPixelFormat format = bitmap.PixelFormat();
  // A 24-bit picture the canvas can reach is drawn in place: a copy of a
  // picture at the pixel limit costs a gigabyte. Not under drawing handlers:
  // one may load or resize the picture under the canvas.
  const bool handlers = OnBeforeDrawObject || OnAfterDrawObject;
  if (format == ie24RGB && !bitmap.HasAlpha() && bitmap.Location() == ieTBitmap && !handlers) {
    RenderObjects(bitmap, true, handle, antialias);
    return;
  }
  // Drawn into a 24-bit copy; the picture keeps its own alpha channel.
  TIEBitmap work;
  work.Assign(&bitmap);
  if (work.HasAlpha()) work.RemoveAlpha();
  if (format != ie24RGB) work.SetPixelFormat(ie24RGB);
  work.SetLocation(ieTBitmap);
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  RenderObjects(work, true, handle, antialias);
  if (keep.Gone()) return;
  // A handler changed the target: the objects drawn for the old one are not
  // written into the new one.
  if (bitmap.Width() != width || bitmap.Height() != height || bitmap.PixelFormat() != format) return;
  work.SetLocation(ieInMemory);
  if (format == ie24RGB) {
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      std::memcpy(bitmap.Scanline(y), work.Scanline(y), static_cast<size_t>(bitmap.Width()) * 3);
  } else if (format == ie8p && bitmap.PaletteData() && bitmap.GetPaletteLength() > 0) {
    // The picture keeps its palette: what the objects left alone keeps its
    // index, what they drew takes the nearest colour of the palette.
    const TRGB* palette = bitmap.PaletteData();
    const int32_t n = std::min(bitmap.GetPaletteLength(), 256);
    std::unordered_map<uint32_t, uint8_t> nearest;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.Scanline(y);
      for (int32_t x = 0; x < bitmap.Width(); ++x) {
        const TRGB c = work.ReadRGBAt(x, y);
        if (row[x] < n) {
          const TRGB& was = palette[row[x]];
          if (was.r == c.r && was.g == c.g && was.b == c.b) continue;
        }
        const uint32_t key = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
        auto it = nearest.find(key);
        if (it == nearest.end())
          it = nearest.emplace(key, static_cast<uint8_t>(IENearestPaletteIndex(palette, n, c))).first;
        row[x] = it->second;
      }
    }
  } else {
    work.SetPixelFormat(format);
    if (work.PixelFormat() != format || work.Width() != bitmap.Width() || work.Height() != bitmap.Height()) return;
    const int64_t rowBytes = (int64_t(bitmap.Width()) * IEBitsOfFormat(format) + 7) / 8;
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      std::memcpy(bitmap.Scanline(y), work.Scanline(y), static_cast<size_t>(rowBytes));
  }
}

void TDudarEzVect::MergeObjectsIntoImage(bool antialias) {
  if (!IEBitmap) return;
  TKeepRemoved keep(*this);
  {
    const TIEBitmap::TWorkedOn merging(IEBitmap);
    RenderObjectsToBitmap(*IEBitmap, antialias, kTemplateObject);
  }
  if (keep.Gone()) return;
  Update();
  if (keep.Gone()) return;
  ImageChanged();
}
