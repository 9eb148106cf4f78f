// The view's services: cursors, the event dispatchers, the navigator link,
// smooth scrolling, the update of a few properties and owned objects.
#include <algorithm>
#include <cmath>
#include <map>

#include "imaging/core/utils.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/view/image_view.h"

// ---------------------------------------------------------------------------
// Cursors
// ---------------------------------------------------------------------------
namespace {

constexpr const char* kCursorNames[] = {
    "ZOOMMENO", "ZOOMPIU", "CROCE",   "GOMMA",   "MANO",    "PENNA",   "CROCE1",  "CROCE3",  "MOVE2", "MOVEY",
    "MOVE1",    "MOVEX",   "MOVE",    "CROCE3+", "CROCE3-", "CROCE2",  "CROCE2+", "CROCE2-", "CROCE2-", "1795",
    "1796",     "1797",    "1798",    "1799",    "1800",    "1801",    "1802",    "1803",    "1803",  "1805",
    "1806",     "1807",    "1808",    "ROT1",    "ROT2",    "ROT3",    "ROT4",
};
static_assert(std::size(kCursorNames) == crViewLast - crViewFirst + 1);

std::map<TCursor, const char*>& ScreenCursors() {
  static std::map<TCursor, const char*> cursors;
  return cursors;
}

}  // namespace

const char* IEViewCursorName(TCursor number) {
  if (number < crViewFirst || number > crViewLast) return nullptr;
  return kCursorNames[number - crViewFirst];
}

void IELoadViewCursors() {
  for (TCursor n = crViewFirst; n <= crViewLast; ++n) ScreenCursors()[n] = IEViewCursorName(n);
}

const char* IEScreenCursorName(TCursor number) {
  const auto it = ScreenCursors().find(number);
  return it == ScreenCursors().end() ? nullptr : it->second;
}

void TDudarEzView::SetCursor(TCursor value) {
  DefaultCursor = value;
  Cursor = value;
  SystemCursor = value;
  CursorLog.push_back(value);
}

void TDudarEzView::SetTempCursor(TCursor value) {
  if (!HasOwner) return;
  Cursor = value;
  SystemCursor = value;
  CursorLog.push_back(value);
}

void TDudarEzView::RestoreCursor() { SetTempCursor(DefaultCursor); }

// ---------------------------------------------------------------------------
// Event dispatchers: a handler sees the selection base its application set,
// not the client-area base the mouse handlers work in.
// ---------------------------------------------------------------------------
// Each returns false when the handler freed the view: the caller returns at
// once, touching nothing of it.
bool TDudarEzView::DoLayerNotify(int32_t layer, TIELayerEvent event) {
  TKeepRemoved keep(*this);
  swapSelectionBase();
  if (OnLayerNotify) OnLayerNotify(this, layer, event);
  if (keep.Gone()) return false;
  swapSelectionBase();
  return true;
}

bool TDudarEzView::DoZoomIn(double& newZoom) {
  TKeepRemoved keep(*this);
  swapSelectionBase();
  if (OnZoomIn) OnZoomIn(this, newZoom);
  if (keep.Gone()) return false;
  swapSelectionBase();
  return true;
}

bool TDudarEzView::DoZoomOut(double& newZoom) {
  TKeepRemoved keep(*this);
  swapSelectionBase();
  if (OnZoomOut) OnZoomOut(this, newZoom);
  if (keep.Gone()) return false;
  swapSelectionBase();
  return true;
}

bool TDudarEzView::DoMouseInResizingGrip(int32_t grip) {
  TKeepRemoved keep(*this);
  swapSelectionBase();
  if (OnMouseInResizingGrip) OnMouseInResizingGrip(this, grip);
  if (keep.Gone()) return false;
  swapSelectionBase();
  return true;
}

bool TDudarEzView::DoMouseInSel() {
  TKeepRemoved keep(*this);
  swapSelectionBase();
  if (OnMouseInSel) OnMouseInSel(this);
  if (keep.Gone()) return false;
  swapSelectionBase();
  return true;
}

// ---------------------------------------------------------------------------
// Navigator
// ---------------------------------------------------------------------------
void TDudarEzView::SetNavigator(TDudarEzView* view) {
  if (view == this) view = nullptr;  // a view does not navigate itself
  // The navigator's handlers run below: they may free this view, or the
  // navigator (whose going then clears Navigator, through its notification).
  TKeepRemoved keep(*this);
  if (TDudarEzView* old = Navigator) {
    old->OnSelectionChanging = nullptr;
    old->SetExternalBitmap(nullptr);
    if (keep.Gone()) return;
    if (Navigator == old) RemoveFreeNotification(old);
  }
  Navigator = view;
  if (!view) return;
  FreeNotification(view);
  view->EnableAlphaChannel = EnableAlphaChannel;
  view->AutoFit = true;
  view->SetMouseInteract(static_cast<TIEMouseInteract>(1u << miSelect));
  if (keep.Gone() || Navigator != view) return;
  view->SelectionBase = iesbBitmap;
  view->SetSelectionOptions(static_cast<TIESelectionOptions>((1u << iesoMoveable) | (1u << iesoCanScroll)));
  if (keep.Gone() || Navigator != view) return;
  view->SetExternalBitmap(IEBitmap);
  if (keep.Gone() || Navigator != view) return;
  view->OnSelectionChanging = [this](TObject* sender) { NavigatorSelectionChanging(sender); };
  UpdateNavigatorRect();
}

void TDudarEzView::UpdateNavigatorRect() {
  if (NavigatorBusy || !Navigator) return;
  NavigatorBusy = true;
  repaintWindow();
  const int32_t x1 = ClientToPictureX(OffX), y1 = ClientToPictureY(OffY);
  const int32_t x2 = ClientToPictureX(OffX + ShownWidth), y2 = ClientToPictureY(OffY + ShownHeight);
  Navigator->SetSelectionFixedWidth(IEClampI(int64_t(x2) - x1));
  Navigator->SetSelectionFixedHeight(IEClampI(int64_t(y2) - y1));
  // The navigator's handlers (of its update and of the selection) may free
  // this view or the navigator, whose going clears Navigator.
  const std::weak_ptr<char> alive = alive_;
  Navigator->SetSelectionAspectRatio(0);
  if (alive.expired()) return;
  if (!Navigator) {
    NavigatorBusy = false;
    return;
  }
  Navigator->Select(x1, y1, x2, y2, 0);
  if (alive.expired()) return;
  NavigatorBusy = false;
}

void TDudarEzView::NavigatorSelectionChanging(TObject*) {
  if (NavigatorBusy || !Navigator) return;
  NavigatorBusy = true;
  const std::weak_ptr<char> alive = alive_;
  ScrollTo(IERoundI(Navigator->SelectionLeft() * ZoomX() / 100), IERoundI(Navigator->SelectionTop() * ZoomY() / 100));
  if (alive.expired()) return;
  NavigatorBusy = false;
}

void TDudarEzView::Notification(TComponent* component, TOperation operation) {
  TIEView::Notification(component, operation);
  if (operation == opRemove && component == Navigator) Navigator = nullptr;
}

// ---------------------------------------------------------------------------
// Smooth scrolling: the host ticks SmoothScrollStep every 30 ms while
// SmoothScrollTimer is set.
// ---------------------------------------------------------------------------
void TDudarEzView::SetSmoothScrollDivisor(int32_t value) {
  if (value > 0) SmoothScrollDivisor = value;
}

void TDudarEzView::SmoothScrollTo(int32_t x, int32_t y) {
  SmoothScrollTargetX = x;
  SmoothScrollTargetY = y;
  if (SmoothScrollTimer) return;
  SmoothScrollTimer = true;
  SmoothScrollStep();
}

void TDudarEzView::SmoothScrollStep() {
  if (!SmoothScrollTimer) return;
  // A divisor set below 1 directly would divide by zero or scroll away.
  const double divisor = std::max(SmoothScrollDivisor, 1);
  const int32_t x0 = ScrollPosX, y0 = ScrollPosY;
  // The scroll's handler may free the view: the callers ask their guards.
  const std::weak_ptr<char> alive = alive_;
  ScrollTo(IERoundI(x0 - (double(x0) - SmoothScrollTargetX) / divisor),
           IERoundI(y0 - (double(y0) - SmoothScrollTargetY) / divisor));
  if (alive.expired()) return;
  if ((ScrollPosX == x0 && ScrollPosY == y0) || PrimaryButtonDown || IEPrimaryButtonDown()) SmoothScrollTimer = false;
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------
// Height / width of a constrained selection: -1 free, 0 fixed size, else
// within kSelectionAspectMin..kSelectionAspectMax, so that a side computed
// from the other stays a picture coordinate; other values mean free.
void TDudarEzView::SetSelectionAspectRatio(double value) {
  if (std::isnan(value) || value < 0) value = -1;
  else if (value > 0) value = std::clamp(value, kSelectionAspectMin, kSelectionAspectMax);
  if (value == SelectionAspectRatio) return;
  SelectionAspectRatio = value;
  // Through the options' setter: a fixed size takes the grips off a shown
  // rectangle and a free ratio puts them back, so the window is drawn again.
  // Its update's handlers may free the view: nothing follows it here.
  const uint32_t sizeable = 1u << iesoSizeable;
  SetSelectionOptions(
      static_cast<TIESelectionOptions>(value == 0 ? selectionOptions_ & ~sizeable : selectionOptions_ | sizeable));
}

void TDudarEzView::SetMouseScrollRatio(double value) {
  MouseScrollRatio = std::isnan(value) ? 1.0 : std::clamp(value, -kMouseScrollRatioMax, kMouseScrollRatioMax);
}

void TDudarEzView::SetSelectionFixedWidth(int32_t value) {
  SelectionFixedWidth = std::clamp(value, 1, kHostCoordLimit);
}

void TDudarEzView::SetSelectionFixedHeight(int32_t value) {
  SelectionFixedHeight = std::clamp(value, 1, kHostCoordLimit);
}

void TDudarEzView::SetMarkedPixelX(int32_t value) {
  MarkedPixelX = value < 0 ? -1 : std::min(value, kHostCoordLimit);
  repaintWindow();
}

void TDudarEzView::SetMarkedPixelY(int32_t value) {
  MarkedPixelY = value < 0 ? -1 : std::min(value, kHostCoordLimit);
  repaintWindow();
}

void TDudarEzView::SetSelectionMaskBits(int32_t value) {
  if (value == 1 || value == 8) SelectionMaskBits = value;
}

void TDudarEzView::SetFlatScrollBars(bool value) {
  if (value == FlatScrollBars) return;
  FlatScrollBars = value;
  if (!value) {
    FlatScrollBarsInitialized = false;
    return;
  }
  recordScroll({TIEScrollCall::scRange, 0, 0, 65535, false});
  recordScroll({TIEScrollCall::scRange, 1, 0, 65535, false});
  FlatScrollBarsInitialized = true;
  recordScroll({TIEScrollCall::scShow, 0, 0, 0, false});
  recordScroll({TIEScrollCall::scShow, 1, 0, 0, false});
}

void TDudarEzView::SetDrawVersion(bool value) {
  DrawVersion = value;
  repaintWindow();
}

void TDudarEzView::SetOnSaveUndo(TIESaveUndoEvent e) {
  onSaveUndo_ = e;
  if (proc_) proc_->SetOnSaveUndo(e);
}

void TDudarEzView::SetInfoText(const std::string& text, int32_t x, int32_t y, const std::string& widthTemplate) {
  InfoText = text;
  InfoX = IEHostCoord(x);
  InfoY = IEHostCoord(y);
  InfoTemplate = widthTemplate;
}

void TDudarEzView::FreeOwnedObject(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(OwnedObjects.size())) return;
  OwnedObjects.erase(OwnedObjects.begin() + index);
}
