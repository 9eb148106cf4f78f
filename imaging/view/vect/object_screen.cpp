// The objects on screen: drawn over the view's back buffer after the picture
// and its layers, with the selection's grips on top, and reduced to plain
// drawing while the pointer drags.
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
  RenderObjects(dest, false, -1, ObjAntialias);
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
  for (const TPoint& q : o->ScaledPoints)
    canvas.Ellipse(IEClampI(int64_t(q.X) - 3), IEClampI(int64_t(q.Y) - 3), IEClampI(int64_t(q.X) + 3),
                   IEClampI(int64_t(q.Y) + 3));
}

void TDudarEzVect::DrawViewToBitmap(TIEBitmap& bitmap, TIEBitmap::TRenderTables* rowCache, const TRect* clipRect,
                                    bool paintBackground, bool drawExtras) {
  TDudarEzView::DrawViewToBitmap(bitmap, rowCache, clipRect, paintBackground, drawExtras);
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
