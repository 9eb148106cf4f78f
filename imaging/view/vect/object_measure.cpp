// Measuring with the mouse: the area and perimeter of the view's selection,
// the length of a drag, and the floating hint box that shows them.
#include <algorithm>
#include <cmath>
#include <span>

#include "imaging/core/utils.h"
#include "imaging/view/drawing/decorations.h"
#include "imaging/view/vect/objects.h"

namespace {

std::span<const TPoint> SelectionSpan(TDudarEzView& v) {
  const TPoint* p = v.SelectionPoints();
  const int32_t n = v.SelectionPointCount();
  return p && n > 0 ? std::span<const TPoint>(p, static_cast<size_t>(n)) : std::span<const TPoint>();
}

}  // namespace

double TDudarEzVect::SelectionArea() {
  const std::span<const TPoint> points = SelectionSpan(*this);
  if (points.size() > 2) return IEPolygonSelectionArea(points, UnitsPerPixelX, UnitsPerPixelY);
  const TIEMask* m = SelectionMask.get();
  if (!m || m->HasNoSelection() || m->GetBitsPerPixel() != 1) return 0;
  int64_t set = 0;
  for (int32_t y = m->GetBoxY1(); y <= m->GetBoxY2(); ++y)
    for (int32_t x = m->GetBoxX1(); x <= m->GetBoxX2(); ++x) set += m->IsSelected(x, y) ? 1 : 0;
  return UnitsPerPixelX * UnitsPerPixelY * double(set);
}

double TDudarEzVect::SelectionPerimeter() {
  const TPoint mouse{ClientToPictureX(LastMousePos.X), ClientToPictureY(LastMousePos.Y)};
  return IEPolygonSelectionPerimeter(SelectionSpan(*this), PolygonInProgress, UnitsPerPixelX, UnitsPerPixelY,
                                     MeasureToMouse ? &mouse : nullptr);
}

bool TDudarEzVect::MeasureHintText(int32_t x, int32_t y, double& value, std::string& text) {
  const std::string unit = ObjectUnitNames[std::min<int>(mUnit_, 7)];
  auto number = [&](double v) { return IEFormatFloatF(v, 'f', FloatPrecision, FloatDigits); };
  if (VectorInteraction & VI(viArea)) {
    value = SelectionArea();
  } else if (VectorInteraction & VI(viPerimeter)) {
    value = SelectionPerimeter();
  } else if (VectorInteraction & VI(viDragLength)) {
    const double dx = (double(x) - DownPoint.X + 1) * UnitsPerPixelX * InvZoomX;
    const double dy = (double(y) - DownPoint.Y + 1) * UnitsPerPixelY * InvZoomY;
    value = std::sqrt(dx * dx + dy * dy);
  } else {
    return false;
  }
  // A value of 0 (a pause in the measuring) keeps the last one shown.
  if (value == 0) value = LastMeasure;
  LastMeasure = value;
  text = number(value) + " " + unit;
  if (VectorInteraction & VI(viArea)) text += "\u00B2";  // superscript two, in UTF-8
  if (OnMeasureHint) OnMeasureHint(this, text, value);
  return true;
}

void TDudarEzVect::ShowMeasureHint(TCanvas& canvas, int32_t x, int32_t y) {
  if (!MeasureHintVisible) return;
  if (x == -1000000 || y == -1000000) x = MeasureHintPos.X, y = MeasureHintPos.Y;
  x = std::max(x, 0);
  y = std::max(y, 0);
  double value = 0;
  std::string text;
  TKeepRemoved keep(*this);
  // Its handler may free the view, or give the window picture (whose canvas
  // this usually is) new storage, freeing the canvas.
  TIEBitmap* const window = WindowBitmap.get();
  const bool onWindow = window && canvas.Bitmap() && window->Location() == ieTBitmap && canvas.Bitmap() == window->BitmapStore();
  const uint64_t storage = onWindow ? window->StorageGeneration() : 0;
  if (!MeasureHintText(x, y, value, text) || keep.Gone()) return;
  if (onWindow && (WindowBitmap.get() != window || window->StorageGeneration() != storage)) return;
  if (!MeasureHintBitmap) MeasureHintBitmap = std::make_unique<TBitmap>();
  IEDrawTextBox(canvas, x, y, text, MeasureHintFont, MeasureHintBrush, *MeasureHintBitmap, ClientWidth(),
                ClientHeight(), MeasureHintBorder1, MeasureHintBorder2);
  MeasureHintPos = {x, y};
}

void TDudarEzVect::HideMeasureHint(TCanvas& canvas) {
  if (!MeasureHintVisible || !MeasureHintBitmap || MeasureHintBitmap->Width() < 2) return;
  canvas.Draw(std::max(MeasureHintPos.X, 0), std::max(MeasureHintPos.Y, 0), *MeasureHintBitmap);
  MeasureHintBitmap->SetWidth(1);
}

void TDudarEzVect::RefreshMeasureHint(int32_t x, int32_t y) {
  TCanvas* c = windowCanvas();
  if (!c) return;
  HideMeasureHint(*c);
  ShowMeasureHint(*c, x, y);
}

// The hint's text depends on the number format: a shown hint follows it.
// Held to what the number formatting can give, so that the getter tells the
// digits shown.
void TDudarEzVect::SetFloatDigits(int32_t v) {
  FloatDigits = std::clamp(v, 0, 18);
  RefreshMeasureHint(-1000000, -1000000);
}

void TDudarEzVect::SetFloatPrecision(int32_t v) {
  FloatPrecision = std::clamp(v, 1, 18);
  RefreshMeasureHint(-1000000, -1000000);
}
