// Drawing the selection on the window: the dashed or mask-traced outline
// with its grips and the animation timer, the rubber band of a polygon in
// progress; and the marks drawn into the rendered view: the filled or
// shaded selection and the pixel grid.
#include <algorithm>
#include <cmath>

#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/view/image_view.h"
#include "imaging/view/view/view_startup.h"
#include "platform/held_changes.h"
#include "platform/runtime.h"

namespace {

// The pixels of the line from (x1, y1) toward (x2, y2), the end excluded,
// that lie in 0..width-1 x 0..height-1 (the window): `pixel` gets those,
// `skipped` the number of pixels before and after them, so that a dash
// pattern stays in step. A line's work is bounded by the window it crosses,
// not by where the host put its ends.
template <class Pixel, class Skipped>
void LinePixels(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width, int32_t height, Pixel&& pixel,
                Skipped&& skipped) {
  const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  const int64_t n = std::max(std::abs(dx), std::abs(dy));
  if (n == 0) return;
  // The steps i at which a + d * i / n lies within -1..limit (a pixel of
  // margin around the window for the rounding).
  double lo = 0, hi = double(n - 1);
  auto keep = [&](int64_t a, int64_t d, int32_t limit) {
    if (d == 0) {
      if (a < 0 || a >= limit) hi = -1;
      return;
    }
    const double t1 = double(-1 - a) * double(n) / double(d), t2 = double(int64_t(limit) - a) * double(n) / double(d);
    lo = std::max(lo, std::floor(std::min(t1, t2)) - 1);
    hi = std::min(hi, std::ceil(std::max(t1, t2)) + 1);
  };
  keep(x1, dx, width);
  keep(y1, dy, height);
  if (hi < lo) {
    skipped(n);
    return;
  }
  const int64_t first = static_cast<int64_t>(lo), last = static_cast<int64_t>(hi);
  skipped(first);
  // A line across the whole coordinate range has steps whose products with
  // its extent pass 64 bits.
  auto at = [n](int64_t a, int64_t d, int64_t i) {
    return static_cast<int32_t>(a + static_cast<int64_t>((static_cast<__int128>(d) * i + (d >= 0 ? n / 2 : -(n / 2))) / n));
  };
  for (int64_t i = first; i <= last; ++i) pixel(at(x1, dx, i), at(y1, dy, i));
  skipped(n - 1 - last);
}

}  // namespace

bool TDudarEzView::drawDashedOutline(TIEPolygonRecord& p, TCanvas& canvas, bool firstRecord, const TIEBitmap* window) {
  // OnDrawPolygon may change the layers: each point is placed on the
  // current layer as it is then.
  auto cx = [&](int32_t x) { return CurrentLayer().BitmapToClientX(x); };
  auto cy = [&](int32_t y) { return CurrentLayer().BitmapToClientY(y); };
  p.DashCounter = p.Phase;
  const TBitmap* shown = canvas.Bitmap();
  const int32_t width = shown ? shown->Width() : 0, height = shown ? shown->Height() : 0;
  // Pixels outside the window advance the dash as if drawn.
  auto skipped = [&](int64_t k) {
    if (k <= 0) return;
    const int64_t from = p.DashCounter > 7 ? 0 : p.DashCounter;
    p.DashCounter = static_cast<int32_t>((from + k - 1) % 8 + 1);
  };
  auto segment = [&](int32_t point, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    LinePixels(x1, y1, x2, y2, width, height, [&](int32_t x, int32_t y) {
      if (p.DashCounter > 7) p.DashCounter = 0;
      canvas.SetPixel(x, y, p.DashCounter < 4 ? p.Color1 : p.Color2);
      ++p.DashCounter;
    }, skipped);
    if (OnDrawPolygon) OnDrawPolygon(this, p, point, canvas, x2, y2);
  };
  // The handler may free the view, and the record with it, or give the
  // window picture new storage, freeing the canvas.
  const std::weak_ptr<char> alive = alive_;
  const uint64_t storage = window ? window->StorageGeneration() : 0;
  auto ended = [&] {
    return alive.expired() || (window && (WindowBitmap.get() != window || window->StorageGeneration() != storage));
  };
  if (p.IsRectangle()) {
    const int32_t left = cx(p.X1), top = cy(p.Y1), right = cx(IEClampI(p.X2 - 1LL)), bottom = cy(IEClampI(p.Y2 - 1LL));
    const std::array<TPoint, 5> c{TPoint{left, top}, TPoint{right, top}, TPoint{right, bottom}, TPoint{left, bottom},
                                  TPoint{left, top}};
    for (int32_t i = 0; i < 4; ++i) {
      if (firstRecord) p.DashCounter = 0;
      segment(i, c[size_t(i)].X, c[size_t(i)].Y, c[size_t(i) + 1].X, c[size_t(i) + 1].Y);
      if (ended()) return false;
    }
    return true;
  }
  const auto& pts = p.Points;
  size_t start = 0;
  for (size_t i = 0; i <= pts.size(); ++i) {
    const bool end = i == pts.size();
    if (!end && !TIEPolygonRecord::IsSeparator(pts[i])) {
      if (i > start) {
        segment(static_cast<int32_t>(i), cx(pts[i - 1].X), cy(pts[i - 1].Y), cx(pts[i].X), cy(pts[i].Y));
        if (ended()) return false;
      }
      continue;
    }
    // A sub-polygon ends: close it, the last one only when it is complete.
    if (i > start + 1 && (!end || !PolygonInProgress)) {
      segment(static_cast<int32_t>(i - 1), cx(pts[i - 1].X), cy(pts[i - 1].Y), cx(pts[start].X), cy(pts[start].Y));
      if (ended()) return false;
    }
    start = i + 1;
  }
  return true;
}

void TDudarEzView::drawSelectionGrips(TCanvas& target) {
  TIEPolygonRecord& p = *SelectionPolygon;
  TIELayer& l = CurrentLayer();
  TIECanvas canvas(target, false, false);
  canvas.Pen().SetStyle(psSolid);
  canvas.Pen().SetMode(pmCopy);
  canvas.Pen().SetWidth(1);
  canvas.Pen().SetColor(SelectionGripPenColor);
  canvas.Brush().SetColor(SelectionGripBrushColor);
  canvas.Brush().SetStyle(SelectionGripBrushStyle);
  const int32_t g = SelectionGripSize;
  // Corners of a far selection lie near the ends of the coordinate range.
  auto grip = [&](int32_t x, int32_t y) {
    canvas.Rectangle(IEClampI(int64_t(x) - g), IEClampI(int64_t(y) - g), IEClampI(int64_t(x) + g),
                     IEClampI(int64_t(y) + g));
  };
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (size_t i = 0; i < p.Points.size(); ++i) {
    const int32_t x = l.BitmapToClientX(p.Points[i].X), y = l.BitmapToClientY(p.Points[i].Y);
    grip(x, y);
    minX = i ? std::min(minX, x) : x;
    minY = i ? std::min(minY, y) : y;
    maxX = i ? std::max(maxX, x) : x;
    maxY = i ? std::max(maxY, y) : y;
  }
  if (SelectionMiddleGrips) {
    const int32_t mx = static_cast<int32_t>((int64_t(minX) + maxX) / 2), my = static_cast<int32_t>((int64_t(minY) + maxY) / 2);
    grip(minX, my);
    grip(maxX, my);
    grip(mx, minY);
    grip(mx, maxY);
  }
}

void TDudarEzView::DrawOutlines(bool fromTimer, bool force) {
  TKeepRemoved keep(*this);
  if (!HasParentWindow()) return;
  // Without the selection drawn the outlines stand still, but the timer still
  // counts the delays down: the picture a delayed zoom filter left plain is
  // drawn with the filter at the end of the delay.
  const bool drawn = DrawSelection;
  const bool dragging = RectDragging || CircleDragging || PolygonInProgress || LassoInProgress || GripDragging != 0;
  for (auto& rec : Polygons) {
    if (!drawn || !rec->Visible) continue;
    if (rec->Animated && fromTimer && !dragging && MoveState < 0) {
      rec->Phase = rec->Phase >= 9 ? 0 : rec->Phase + 1;
      OutlinePhase = OutlinePhase >= 9 ? 0 : OutlinePhase + 1;
    }
  }
  // A handler may have given the window picture another format: the
  // outline waits for the paint that makes it 24-bit again.
  TCanvas* canvas = WindowBitmap && WindowBitmap->PixelFormat() == ie24RGB ? WindowBitmap->GetCanvas() : nullptr;
  (void)force;  // no canvas lock exists here to override
  const bool skip = !drawn || !canvas || PaintLock > 0 || AutoScrolling;
  if (!skip) {
    const TQuietCanvasTools quiet(*canvas);
    for (size_t i = 0; i < Polygons.size(); ++i) {
      TIEPolygonRecord& p = *Polygons[i];
      if (!p.Visible || p.Empty()) continue;
      const bool own = &p == SelectionPolygon;
      if (own && p.Sizeable && p.IsRectangle() && !RectDragging && MoveState == -1) drawSelectionGrips(*canvas);
      if (own && !SelectionMask->HasNoSelection() && !dragging && MoveState < 0) {
        if (OutlineDelay > 0 && SkipOutlineDuringDelay) continue;
        auto now = [&] { return OutlineClock ? OutlineClock() : GetTickCount(); };
        // The host's clock may free the view.
        const uint32_t start = now();
        if (keep.Gone()) return;
        const auto& d = CurrentLayer().GetDrawnArea();
        SelectionMask->PaintOutline(*canvas, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], OutlinePhase,
                                    SelectionColor1, SelectionColor2);
        if (OutlineBudget < 0) {
          const int64_t elapsed = static_cast<uint32_t>(now() - start);
          if (keep.Gone()) return;
          OutlineTimerInterval = static_cast<int32_t>(std::max<int64_t>(210, elapsed * 100 / -int64_t(OutlineBudget)));
        }
      } else {
        // Ends when a handler freed the view or gave the window picture new storage.
        if (!drawDashedOutline(p, *canvas, i == 0, WindowBitmap.get())) break;
      }
    }
    if (keep.Gone()) return;
  }
  bool animated = false;
  for (auto& rec : Polygons) animated = animated || rec->Animated;
  OutlineTimerExists = true;
  OutlineTimerEnabled = ZoomFilterDelay > 0 || OutlineDelay > 0 || animated;
  if (fromTimer) {
    if (ZoomFilterDelay > 0 && --ZoomFilterDelay == 0) Update();
    if (keep.Gone()) return;
    if (OutlineDelay > 0) --OutlineDelay;
  }
}

void TDudarEzView::OutlineTimerTick() {
  if (OutlineTimerEnabled) DrawOutlines(true, false);
}

void TDudarEzView::drawRubberBand() {
  TCanvas* canvas = WindowBitmap ? WindowBitmap->GetCanvas() : nullptr;
  TIEPolygonRecord& p = *SelectionPolygon;
  if (!canvas || p.Empty() || TIEPolygonRecord::IsSeparator(p.Points.back())) return;
  TIELayer& l = CurrentLayer();
  const TQuietCanvasTools quiet(*canvas);
  const TPen keep = canvas->Pen();
  canvas->Pen().Mode = pmNot;
  canvas->Pen().Style = psSolid;
  canvas->Pen().Width = 1;
  canvas->MoveTo(l.BitmapToClientX(p.Points.back().X), l.BitmapToClientY(p.Points.back().Y));
  canvas->LineTo(drag_.Rubber.X, drag_.Rubber.Y);
  canvas->Pen().Assign(&keep);
  drag_.RubberShown = !drag_.RubberShown;
}

void TDudarEzView::DrawSelectionMarks(TBitmap& bitmap) {
  if (!DrawSelection || !Selected || SelectionMask->HasNoSelection()) return;
  const auto& d = CurrentLayer().GetDrawnArea();
  if (selectionOptions_ & (1u << iesoFilled))
    SelectionMask->PaintInverted(bitmap.Canvas(), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
  if (selectionOptions_ & (1u << iesoMarkOuter))
    SelectionMask->ShadeUnselected(bitmap, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

void TDudarEzView::DrawPixelGrid(TBitmap& bitmap) {
  if (!ShowPixelGrid || !CurrentLayer().GetVisible()) return;
  if (ZoomX() < ViewGridMinZoom && ZoomY() < ViewGridMinZoom) return;
  if (ImageWidth <= 1 && ImageHeight <= 1) return;
  const auto& d = CurrentLayer().GetDrawnArea();
  const int32_t X = d[0], Y = d[1], W = d[2], H = d[3], SW = d[6], SH = d[7];
  TCanvas& canvas = bitmap.Canvas();
  const TPen keep = canvas.Pen();
  if (const TPen* pen = ViewInvertPen()) {
    canvas.Pen().Assign(pen);
  } else {
    canvas.Pen().Mode = pmNot;
    canvas.Pen().Style = psSolid;
    canvas.Pen().Width = 1;
  }
  // Only the lines that land on the window: a layer may be millions of
  // pixels wide and the window shows a few hundred of them.
  auto shown = [](int32_t origin, int32_t span, int32_t pixels, int32_t window, int32_t& first, int32_t& last) {
    first = 1, last = 0;
    if (pixels <= 0 || span <= 0) return;
    const double perPixel = double(span) / pixels;
    first = int32_t(std::clamp(std::floor((0.0 - origin) / perPixel) - 1, 0.0, double(pixels)));
    last = int32_t(std::clamp(std::ceil((double(window) - origin) / perPixel) + 1, 0.0, double(pixels)));
  };
  int32_t first = 0, last = 0;
  shown(X, W, SW, bitmap.Width(), first, last);
  for (int32_t n = first; n <= last; ++n) {
    const int32_t x = X + IERoundI(double(n) * W / SW);
    canvas.MoveTo(x, Y);
    canvas.LineTo(x, Y + H);
  }
  shown(Y, H, SH, bitmap.Height(), first, last);
  for (int32_t n = first; n <= last; ++n) {
    const int32_t y = Y + IERoundI(double(n) * H / SH);
    canvas.MoveTo(X, y);
    canvas.LineTo(X + W, y);
  }
  canvas.Pen().Assign(&keep);
  if (MarkedPixelX >= 0 && MarkedPixelY >= 0) {
    TIECanvas ie(canvas, true, true);
    ie.Pen().SetColor(clRed);
    ie.Pen().SetWidth(2);
    ie.Pen().SetStyle(psSolid);
    ie.Pen().SetMode(pmCopy);
    ie.Brush().SetStyle(bsClear);
    ie.RoundRect(PictureToClientX(MarkedPixelX), PictureToClientY(MarkedPixelY),
                 PictureToClientX(IEClampI(MarkedPixelX + 1LL)), PictureToClientY(IEClampI(MarkedPixelY + 1LL)), 5, 5);
  }
}
