// The objects on screen: drawn over the view's back buffer after the picture
// and its layers, with the selection's grips on top, and reduced to plain
// drawing while the pointer drags.
#include <unordered_set>
#include <vector>

#include "imaging/core/utils.h"
#include "imaging/view/vect/object_draw_internal.h"

void TDudarEzVect::SetObjBitmapRendering(bool value) {
  ObjBitmapRendering = value;
  Update();
}

void TDudarEzVect::SetObjAntialias(bool value) {
  if (ObjAntialias == value) return;
  ObjAntialias = value;
  Update();
}

bool TDudarEzVect::primaryButtonHeld() { return PrimaryButtonDown || ButtonHeld(mbLeft) || IEPrimaryButtonDown(); }

void TDudarEzVect::PaintObjects(TIEBitmap& dest) {
  const std::weak_ptr<char> alive = Life();
  RenderObjects(dest, false, -1, ObjAntialias);
  if (alive.expired()) return;
  TCanvas* canvas = dest.GetCanvas();
  if (!canvas) return;
  DrawSelectionGrips(*canvas);
  if (VectorInteraction & VI(viEditPolyline)) DrawPolylineEditPoints(*canvas);
}

void TDudarEzVect::DrawPolylineEditPoints(TCanvas& canvas) {
  if (selectedObjects_.size() != 1) return;
  const TIEVObject* o = ObjectByHandle(selectedObjects_[0]);
  if (!o || o->Kind != ievkPolyline) return;
  canvas.Brush().Color = 0x0000FF;
  canvas.Brush().Style = bsSolid;
  canvas.Pen().Color = 0;
  canvas.Pen().Style = psSolid;
  canvas.Pen().Mode = pmCopy;
  canvas.Pen().Width = 1;
  // Every point is the same stamp. A stamp outside what the canvas shows
  // draws nothing, and without smoothing a pixel shows the last stamp that
  // covers it, so a stamp drawn again later at the same place changes
  // nothing either: a free-hand line of many points costs the points shown.
  const TRect shown = canvas.ClipRect();
  const std::vector<TPoint>& points = o->ScaledPoints;
  std::vector<size_t> drawn;
  std::unordered_set<uint64_t> later;
  for (size_t k = points.size(); k-- > 0;) {
    const TPoint& q = points[k];
    const int64_t x = q.X, y = q.Y;
    if (x + 4 < shown.Left || x - 4 >= shown.Right || y + 4 < shown.Top || y - 4 >= shown.Bottom) continue;
    const uint64_t place = (uint64_t(uint32_t(q.X)) << 32) | uint32_t(q.Y);
    if (!canvas.AntiAlias && !later.insert(place).second) continue;
    drawn.push_back(k);
  }
  for (auto k = drawn.rbegin(); k != drawn.rend(); ++k) {
    const TPoint& q = points[*k];
    canvas.Ellipse(IEClampI(int64_t(q.X) - 3), IEClampI(int64_t(q.Y) - 3), IEClampI(int64_t(q.X) + 3),
                   IEClampI(int64_t(q.Y) + 3));
  }
}

void TDudarEzVect::DrawViewToBitmap(TIEBitmap& bitmap, TIEBitmap::TRenderTables* rowCache, const TRect* clipRect,
                                    bool paintBackground, bool drawExtras) {
  const std::weak_ptr<char> alive = Life();
  // A draw a handler ended (the view freed, or `bitmap` given new storage)
  // draws no objects into the picture the handler left.
  if (!drawViewTo(bitmap, rowCache, clipRect, paintBackground, drawExtras) || alive.expired()) return;
  // A render with neither background nor extras is the flattening of the
  // layers: objects drawn there would be merged a second time with the
  // objects, grips and all.
  if (HideObjects || !(paintBackground || drawExtras)) return;
  PaintObjects(bitmap);
}

void TDudarEzVect::Paint() {
  TKeepRemoved keep(*this);
  // A paint that finds the button down belongs to a drag: draw plainly
  // until the timer sees the button released.
  if (!DragTimerEnabled && !(FastDrawingActive && FastDrawing) && primaryButtonHeld()) {
    FastDrawingActive = true;
    DragTimerEnabled = true;
  }
  TDudarEzView::Paint();
  if (keep.Gone()) return;
  // The paint covered what the hint had saved; draw the hint again.
  if (MeasureHintBitmap) MeasureHintBitmap->SetWidth(1);
  if (OutlineDelay == 0 && WindowBitmap)
    if (TCanvas* c = WindowBitmap->GetCanvas()) ShowMeasureHint(*c, MeasureHintPos.X, MeasureHintPos.Y);
}

void TDudarEzVect::DragTimerTick() {
  if (primaryButtonHeld()) return;
  DragTimerEnabled = false;
  FastDrawingActive = false;
  Update();
}
