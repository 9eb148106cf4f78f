// Selection shapes beyond the rectangle: the ellipse, the polygon and lasso
// points, the magic wand, and zooming to the selection.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/core/magic_wand.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/view/image_view.h"

void TDudarEzView::SelectEllipse(int32_t cx, int32_t cy, int32_t radiusX, int32_t radiusY) {
  TIELayer& l = CurrentLayer();
  const int32_t rx = IETruncI(radiusX * InvZoomX), ry = IETruncI(radiusY * InvZoomY);
  const int32_t px = l.ClientToBitmapX(cx), py = l.ClientToBitmapY(cy);
  const int32_t w = IEBitmap->Width(), h = IEBitmap->Height();
  // A point per pixel of the outline in picture units. An outline that
  // cannot reach the picture (it holds the whole picture, or it lies wholly
  // beyond it) only lands on the picture's edge and needs no more points
  // than the edge has; one that crosses the picture is capped at a few
  // times that, so a drag at a small zoom or to a far point makes no
  // millions of points.
  const double inner = std::max(std::min(double(rx), double(ry)), 0.0);
  const double outer = std::max(std::max(double(rx), double(ry)), 0.0);
  double farthest = 0;
  for (double cornerX : {0.0, double(w)})
    for (double cornerY : {0.0, double(h)}) farthest = std::max(farthest, std::hypot(cornerX - px, cornerY - py));
  const double nearest = std::hypot(px - std::clamp(double(px), 0.0, double(w)), py - std::clamp(double(py), 0.0, double(h)));
  const double edge = (double(w) + h) * 2 * std::numbers::pi;
  double count = inner * 2 * std::numbers::pi;
  if (inner > farthest || nearest >= outer) count = std::min(count, edge);
  else count = std::min(count, 4 * edge);
  const int32_t n = std::max(IETruncI(count), 50);
  auto add = [&](int32_t k) {
    const double a = 2 * std::numbers::pi * k / n;
    const int32_t x = static_cast<int32_t>(std::clamp<int64_t>(int64_t(px) + IERoundI(std::cos(a) * rx), 0, w));
    const int32_t y = static_cast<int32_t>(std::clamp<int64_t>(int64_t(py) + IERoundI(std::sin(a) * ry), 0, h));
    SelectionPolygon->AddPoint(x, y);
  };
  // Where the outline leaves the picture its points are held to the edge:
  // between the angles where it crosses an edge's line or turns, they run
  // straight along the edge (or stay at a corner), and only the run's ends
  // are kept. The points made are those of the outline within the picture.
  std::vector<double> turns{0, std::numbers::pi / 2, std::numbers::pi, 3 * std::numbers::pi / 2, 2 * std::numbers::pi};
  auto crossings = [&](double centre, double radius, double line, bool sine) {
    if (radius == 0) return;
    const double v = (line - centre) / radius;
    if (!(v >= -1 && v <= 1)) return;
    const double a = sine ? std::asin(v) : std::acos(v);
    for (double t : {a, sine ? std::numbers::pi - a : 2 * std::numbers::pi - a}) {
      t = std::fmod(t + 2 * std::numbers::pi, 2 * std::numbers::pi);
      turns.push_back(t);
    }
  };
  for (const double edgeX : {0.0, double(w)}) crossings(px, rx, edgeX, false);
  for (const double edgeY : {0.0, double(h)}) crossings(py, ry, edgeY, true);
  std::sort(turns.begin(), turns.end());
  int32_t next = 0;  // the first point not yet made
  for (size_t i = 0; i + 1 < turns.size() && next < n; ++i) {
    const double from = turns[i], to = turns[i + 1];
    const int32_t last = std::min<int32_t>(n - 1, int32_t(std::ceil(to * n / (2 * std::numbers::pi))) - 1);
    if (last < next) continue;
    const double mid = (from + to) / 2, x = px + std::cos(mid) * rx, y = py + std::sin(mid) * ry;
    if (x >= 0 && x <= w && y >= 0 && y <= h) {
      for (int32_t k = next; k <= last; ++k) add(k);
    } else {
      add(next);
      if (last > next) add(last);
    }
    next = last + 1;
  }
  Selected = true;
  SelectionPolygon->Visible = true;
  DrawOutlines(false, false);
}

// The handlers of the update and the outline may free the view: the caller asks its guard.
void TDudarEzView::addPolygonPoint(int32_t x, int32_t y, TShiftState shift) {
  const std::weak_ptr<char> alive = alive_;
  TIEPolygonRecord& p = *SelectionPolygon;
  const bool add = HasShift(shift, ssShift) && MultiSelection;
  if (!PolygonInProgress) {
    if (add) p.AddSeparator();
    else Deselect();
    if (alive.expired()) return;
  }
  if ((HasShift(shift, ssAlt) || ConstrainSelection) && !p.Empty() && !TIEPolygonRecord::IsSeparator(p.Points.back())) {
    TIELayer& l = CurrentLayer();
    IESnapTo45Degrees(l.BitmapToClientX(p.Points.back().X), l.BitmapToClientY(p.Points.back().Y), x, y);
  }
  const TIESelectionBase keep = SelectionBase;
  SelectionBase = iesbClientArea;
  AddSelectionPoint(x, y);
  if (alive.expired()) return;
  SelectionBase = keep;
}

void TDudarEzView::closePolygon(TShiftState shift) {
  TIEPolygonRecord& p = *SelectionPolygon;
  p.DropLastPoint();
  if (!(HasShift(shift, ssShift) && MultiSelection)) SelectionMask->ClearAll();
  FinishSelection();
  PolygonInProgress = false;
  drag_.RubberShown = false;
  const std::weak_ptr<char> alive = alive_;
  Update();
  if (alive.expired()) return;
  if (OnSelectionChange) OnSelectionChange(this);
}

void TDudarEzView::MagicWand(int32_t x, int32_t y, bool add) {
  if (SelectionBase == iesbClientArea) {
    TIELayer& l = CurrentLayer();
    x = l.ClientToBitmapX(x);
    y = l.ClientToBitmapY(y);
  }
  const int32_t w = IEBitmap->Width(), h = IEBitmap->Height();
  if (x < 0 || x > w || y < 0 || y > h) return;
  syncSelectionMaskSize();
  switch (MagicWandMode) {
    case 1:
    case 2:
      if (!add) {
        SelectionPolygon->Clear();
        SelectionMask->ClearAll();
      }
      if (MagicWandMode == 1)
        IEMagicWandFill(IEBitmap, x, y, MagicWandDilate, MagicWandTolerance, SelectionMask.get(), SelectionMaskValue);
      else
        IEMagicWandGlobal(IEBitmap, x, y, MagicWandTolerance, SelectionMask.get(), SelectionMaskValue);
      SelectionMask->RecomputeBounds();
      Selected = !SelectionMask->HasNoSelection();
      SelectionPolygon->Visible = true;
      break;
    case 0: {
      const std::vector<TPoint> outline = IEMagicWandPolygon(IEBitmap, x, y, MagicWandDilate, MagicWandTolerance);
      if (!outline.empty()) {
        Selected = true;
        if (add && !SelectionPolygon->Empty()) {
          SelectionPolygon->AddSeparator();
        } else {
          SelectionPolygon->Clear();
          SelectionMask->ClearAll();
        }
        for (const TPoint& q : outline) SelectionPolygon->AddPoint(std::clamp(q.X, 0, w), std::clamp(q.Y, 0, h));
        if (!add) SelectionMask->ClearAll();
        FinishSelection();
        SelectionPolygon->Visible = true;
      }
      break;
    }
    default: return;
  }
  BackBufferDirty = true;
  repaintWindow();
}

void TDudarEzView::ZoomSelection(bool keepAspect, bool fireEvent) {
  if (!Selected) return;
  const int32_t x1 = SelectionLeft(), y1 = SelectionTop(), x2 = SelectionRight(), y2 = SelectionBottom();
  const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  if (x1 < 0 || y1 < 0 || w < 2 || h < 2) return;
  TKeepRemoved keep(*this);
  Deselect();
  if (keep.Gone()) return;
  double z = std::min(Height() / (h / 100.0), Width() / (w / 100.0));
  if (fireEvent && !DoZoomIn(z)) return;
  if (keepAspect) {
    SetZoom(z);
  } else {
    SetZoomX(Width() / (w / 100.0));
    if (keep.Gone()) return;
    SetZoomY(Height() / (h / 100.0));
  }
  if (keep.Gone()) return;
  const double fx = ZoomX() / 100, fy = ZoomY() / 100;
  const int32_t cw = GetClientWidthForView(), ch = GetClientHeightForView();
  ScrollTo(IEClampI(IETruncI(x1 * fx) - (int64_t(cw) - IETruncI(w * fx)) / 2),
           IEClampI(IETruncI(y1 * fy) - (int64_t(ch) - IETruncI(h * fy)) / 2));
}
