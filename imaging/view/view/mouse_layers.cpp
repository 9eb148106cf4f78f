// Moving, resizing and rotating layers with the mouse, the information box
// that follows the drag, and the layer hit tests.
#include <algorithm>
#include <cmath>

#include "imaging/core/utils.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/view/image_view.h"

namespace {
// Turns a mouse drag into changes of a layer's position, size, rotation or rotation centre.
// layersMouseDown decides which drag begins and records it in one of MovingLayer, RotatingLayer,
// RotationCenterLayer or LayerGrip; layersMouseMove reads those same members to choose its branch,
// and layersMouseUp sends the closing notification and resets them. A step usually saves undo
// once, changes the layer, updates the info text, repaints and then notifies the host. Handlers
// can run in the middle of a step and remove layers or free the view, so indexes and the view's
// lifetime are checked again after such calls.
constexpr TIEMouseInteract MI(TIEMouseInteractItem i) { return static_cast<TIEMouseInteract>(1u << i); }
}  // namespace

// Searches from the highest index down, so where layers overlap the one with the higher index
// wins. Returns -1 when nothing is hit.
int32_t TDudarEzView::LayerAtPos(int32_t x, int32_t y, bool selectableOnly) {
  for (int32_t i = LayerCount() - 1; i >= 0; --i) {
    TIELayer& l = LayerAt(i);
    const TRect& r = l.GetClientRect();
    if (!IEPointInsideRect(x, y, r.Left, r.Top, r.Right, r.Bottom) || !l.GetVisible()) continue;
    // Both the caller's flag and the view's LayersSelectableOnly must be set before an
    // unselectable layer is passed over.
    if (selectableOnly && LayersSelectableOnly && !l.GetSelectable()) continue;
    TIEBitmap* alpha = l.Bitmap()->FittedAlpha();
    // Without an alpha bitmap, or with iesoSelectTranspLayers on, the rectangle alone counts as a
    // hit. Otherwise the alpha under the point must be nonzero, and a fully transparent pixel lets
    // the search go on to the layers below.
    if (!alpha || (selectionOptions_ & (1u << iesoSelectTranspLayers))) return i;
    const int32_t bx = l.ClientToBitmapX(x), by = l.ClientToBitmapY(y);
    if (bx >= 0 && by >= 0 && bx < alpha->Width() && by < alpha->Height() && alpha->Scanline(by)[bx] != 0) return i;
  }
  return -1;
}

// Tests the outline only, not the alpha as LayerAtPos does. A rotated layer is tested against its
// rotated corners, because its client rectangle does not follow the turned edges.
bool TDudarEzView::InsideLayer(int32_t x, int32_t y, int32_t index) {
  if (index < 0 || index >= LayerCount()) return false;
  TIELayer& l = LayerAt(index);
  if (l.GetRotation() != 0) return l.GetVisible() && IEPointInPolygon(x, y, l.GetRotatedCorners(), 3);
  const TRect& r = l.GetClientRect();
  return l.GetVisible() && IEPointInsideRect(x, y, r.Left, r.Top, r.Right, r.Bottom);
}

// Resize grips are tried first, then the rotation centre, then a rotation, which starts with a
// press outside the current layer. What is left picks a layer to move, and rotate mode gets there
// too when the press falls inside the current layer.
void TDudarEzView::layersMouseDown(TMouseButton, TShiftState, int32_t x, int32_t y) {
  TKeepRemoved keep(*this);
  UndoSaved = false;
  const bool resize = MouseInteract & MI(miResizeLayers), rotate = MouseInteract & MI(miRotateLayers);
  const bool move = MouseInteract & MI(miMoveLayers);
  const int32_t grip = resize || rotate ? LayerGripAt(x, y) : 0;
  if (resize && grip >= ieTopLeft && grip <= ieBottomSide) {
    // Pending rotations are applied before the box and corners are stored, so the drag starts from
    // the geometry the layer has afterwards. The call can end with the view gone, hence the check
    // before any member is written.
    ApplyLayerRotations(-1);
    if (keep.Gone()) return;
    LayerGrip = grip;
    drag_.LayerBox = CurrentLayer().GetClientRect();
    drag_.LayerCorners = CurrentLayer().GetRotatedCorners();
    return;
  }
  if (rotate && grip == ieRotationCenter) {
    RotationCenterLayer = CurrentLayerIndex;
  } else if (rotate && !InsideLayer(x, y, CurrentLayerIndex)) {
    RotatingLayer = CurrentLayerIndex;
    RotationAccumulator = CurrentLayer().GetRotation();
  } else if (move || rotate) {
    const int32_t at = LayerAtPos(x, y, true);
    // A miss stores -1, which layersMouseMove takes as no move in progress.
    MovingLayer = at;
    if (at >= 0) {
      SetCurrentLayerIndex(at);
      if (keep.Gone() || !DoLayerNotify(at, ielSelected)) return;
      // The handler may have changed the layers.
      if (at < LayerCount() && !LayerAt(at).GetLocked()) SetTempCursor(crMove);
    }
  }
}

void TDudarEzView::layersMouseMove(TShiftState shift, int32_t x, int32_t y) {
  // A handler run on the way may free the view: the caller asks its guard.
  const std::weak_ptr<char> alive = alive_;
  // False once the view is gone: taking a finished background load runs the
  // host's handlers. Only a drag that saves undo waits for a running load.
  auto saveUndo = [&](TIEUndoSource source) {
    // UndoSaved is cleared by the mouse press, so one drag saves undo at most once. It is set
    // before the handlers run, so a move they trigger does not save a second time.
    if (UndoSaved || !LayersAutoUndo) return UndoSaved = true;
    UndoSaved = true;
    TKeepRemoved call(*this, TKeepRemoved::TTakeLoads{});
    if (call.Gone()) return false;
    ViewProc().SaveUndo(source);
    return !call.Gone();
  };
  // False once the view is gone.
  auto refresh = [&](int32_t index) {
    FreeCacheLayer = index;
    Update();
    return !alive.expired();
  };
  if (MovingLayer >= 0 && MovingLayer < LayerCount()) {
    if (LayerAt(MovingLayer).GetLocked()) return;
    if (!saveUndo(ieuLayer)) return;
    AutoScrollToMouse();
    if (alive.expired()) return;
    // The handlers on the way may have removed or replaced layers.
    if (MovingLayer < 0 || MovingLayer >= LayerCount()) return;
    TIELayer& l = LayerAt(MovingLayer);
    if (l.GetLocked()) return;
    // Picture coordinates of client points far out (a deep zoom-out) lie at
    // the ends of the range: the move saturates.
    l.SetPosX(IEClampI(int64_t(l.GetPosX()) + (int64_t(ClientToPictureX(x)) - ClientToPictureX(drag_.PrevRaw.X))));
    l.SetPosY(IEClampI(int64_t(l.GetPosY()) + (int64_t(ClientToPictureY(y)) - ClientToPictureY(drag_.PrevRaw.Y))));
    if (l.GetPosX() != 0 || l.GetPosY() != 0) LayerMoved = true;
    SetInfoText("X=" + std::to_string(l.GetPosX()) + " Y=" + std::to_string(l.GetPosY()), x, y, "X=000 Y=000");
    if (!refresh(MovingLayer)) return;
    DoLayerNotify(MovingLayer, ielMoving);
  } else if (RotationCenterLayer >= 0 && RotationCenterLayer < LayerCount()) {
    TIELayer& l = LayerAt(RotationCenterLayer);
    // The centre is stored as a fraction of the bitmap, and the lower bound of 1 avoids a division
    // by zero. A click on bitmap column 50 of 200 gives 0.25, which the info text shows as X=100
    // for a layer 400 wide.
    const int32_t bw = std::max(l.Bitmap()->Width(), 1), bh = std::max(l.Bitmap()->Height(), 1);
    l.SetRotationCenterX(double(l.ClientToBitmapX(x)) / bw);
    l.SetRotationCenterY(double(l.ClientToBitmapY(y)) / bh);
    SetInfoText("X=" + std::to_string(IETruncI(l.GetWidth() * l.GetRotationCenterX())) +
                    " Y=" + std::to_string(IETruncI(l.GetHeight() * l.GetRotationCenterY())),
                x, y, "X=000 Y=000");
    if (!refresh(RotationCenterLayer)) return;
  } else if (RotatingLayer >= 0 && RotatingLayer < LayerCount()) {
    if (LayerAt(RotatingLayer).GetLocked()) return;
    if (!saveUndo(ieuFullLayer)) return;
    // Undo may have run handlers that changed the layer list, so the index and the lock are tested
    // again before the reference is taken.
    if (RotatingLayer < 0 || RotatingLayer >= LayerCount()) return;
    TIELayer& l = LayerAt(RotatingLayer);
    if (l.GetLocked()) return;
    // Four picture units of mouse travel make one degree. The sign changes below make a
    // counter-clockwise drag around the grip's centre add to the angle on any side of it: below
    // the centre, 40 units to the right add 10.
    double d = (double(ClientToPictureX(x)) - ClientToPictureX(drag_.PrevRaw.X)) / 4.0;
    double e = (double(ClientToPictureY(y)) - ClientToPictureY(drag_.PrevRaw.Y)) / 4.0;
    const TRect c = GetLayerGripRects(RotatingLayer)[8];
    // Grips of a layer at the far ends of the range: the sums pass 32 bits.
    const int64_t cx = (int64_t(c.Left) + c.Right) / 2, cy = (int64_t(c.Top) + c.Bottom) / 2;
    if (cx < x) e = -e;
    if (y < cy) d = -d;
    // The unsnapped angle is kept here and only the applied angle is rounded. With Shift and a
    // RotateStep of 45, a total of 100 applies 90, and small movements still add up until the next
    // step is reached.
    RotationAccumulator += d + e;
    const double angle =
        HasShift(shift, ssShift) ? double(IETruncI(RotationAccumulator / RotateStep)) * RotateStep : RotationAccumulator;
    l.SetRotation(angle);
    SetInfoText(IEFloatToTextDotAlt(l.GetRotation()) + "\xC2\xB0", x, y, "0000\xC2\xB0");
    if (!refresh(RotatingLayer)) return;
    DoLayerNotify(RotatingLayer, ielRotating);
  } else if (LayerGrip >= ieTopLeft && LayerGrip <= ieBottomSide) {
    if (CurrentLayer().GetLocked()) return;
    if (!saveUndo(ieuLayer)) return;
    AutoScrollToMouse();
    if (alive.expired() || CurrentLayer().GetLocked()) return;
    LayerResize(x, y, HasShift(shift, ssAlt) || ConstrainSelection);
    TIELayer& l = CurrentLayer();
    SetInfoText(std::to_string(l.GetWidth()) + " x " + std::to_string(l.GetHeight()), x, y, "0000 x 0000");
    if (!refresh(CurrentLayerIndex)) return;
    DoLayerNotify(CurrentLayerIndex, ielResizing);
  }
}

// The closing notifications go out only if something changed: a move looks at LayerMoved, a
// rotation or resize compares the release point with the drag's anchor. When a notification
// returns false the method leaves at once without touching further members.
void TDudarEzView::layersMouseUp(int32_t x, int32_t y) {
  // A handler run on the way may free the view: the caller asks its guard.
  const std::weak_ptr<char> alive = alive_;
  const TPoint up = clampIntoLayer(x, y);
  const bool moved = up.X != drag_.Anchor.X || up.Y != drag_.Anchor.Y;
  if (MovingLayer >= 0) {
    RestoreCursor();
    if (LayerMoved && !DoLayerNotify(MovingLayer, ielMoved)) return;
    repaintWindow();
  }
  if (RotatingLayer >= 0) {
    if (moved && !DoLayerNotify(RotatingLayer, ielRotated)) return;
    repaintWindow();
  }
  if (LayerGrip >= ieTopLeft && LayerGrip <= ieBottomSide) {
    if (moved && !DoLayerNotify(CurrentLayerIndex, ielResized)) return;
    // Cleared before Update, so anything the repaint runs finds no resize in progress.
    LayerGrip = 0;
    Update();
    if (alive.expired()) return;
  }
  MovingLayer = RotatingLayer = RotationCenterLayer = -1;
  LayerGrip = 0;
}

// Applies one resize step to the current layer. The constrained part first replaces one mouse
// coordinate with one that fits the bitmap's proportions, then the switch moves the edges that
// belong to the grip.
void TDudarEzView::LayerResize(int32_t x, int32_t y, bool constrained) {
  TIELayer& l = CurrentLayer();
  const int32_t bw = l.Bitmap()->Width(), bh = l.Bitmap()->Height();
  // A drawn size of zero stands for the bitmap's own size.
  const int32_t w = l.GetDrawnWidth() ? l.GetDrawnWidth() : bw, h = l.GetDrawnHeight() ? l.GetDrawnHeight() : bh;
  int32_t bx = ClientToPictureX(x), by = ClientToPictureY(y);
  const int32_t pbx = ClientToPictureX(drag_.PrevRaw.X), pby = ClientToPictureY(drag_.PrevRaw.Y);
  const TRect box = drag_.LayerBox;
  int32_t grip = LayerGrip;
  if (constrained && bw > 0 && bh > 0) {
    const double r = double(bh) / bw;
    // The offset from the box's edge is truncated toward zero before the
    // edge is added, so that a step either way grows or shrinks alike.
    auto from = [](double offset, int32_t edge) { return IEClampI(int64_t(IETruncI(offset)) + edge); };
    // The missing coordinate is worked out in client space from the box stored at the press. With
    // a 200 x 100 bitmap r is 0.5, so for a box at left 10, top 20 and the mouse at x 50, the
    // bottom edge lands at 20 + 0.5 * 40 = 40. Side grips turn into corner grips so that both
    // dimensions change.
    switch (grip) {
      case ieTopLeft:
      case ieBottomRight: by = ClientToPictureY(from(r * (double(x) - box.Left), box.Top)); break;
      case ieTopRight: by = ClientToPictureY(from(r * (double(box.Right) - x), box.Top)); break;
      case ieBottomLeft:
      case ieLeftSide:
        by = ClientToPictureY(from(r * (double(box.Left) - x), box.Bottom));
        grip = ieBottomLeft;
        break;
      case ieRightSide:
        by = ClientToPictureY(from(r * (double(x) - box.Left), box.Top));
        grip = ieBottomRight;
        break;
      case ieTopSide:
      case ieBottomSide:
        bx = ClientToPictureX(from((double(y) - box.Top) / r, box.Left));
        grip = grip == ieTopSide ? ieTopLeft : ieBottomRight;
        break;
      default: break;
    }
  }
  // A layer keeps at least one pixel in each direction, even when the mouse passes the opposite
  // edge.
  auto atLeast1 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 1, INT32_MAX)); };
  switch (grip) {
    case ieTopLeft:
      // The size is computed from the old position, so it must be set before the position changes.
      // With PosX 10, w 100 and bx 30 the width becomes 80 and PosX 30, which leaves the right
      // edge at 110. Once the width is down to 1 the position stays, or the layer would be pushed
      // along by the mouse.
      l.SetWidth(atLeast1(int64_t(l.GetPosX()) + w - bx));
      l.SetHeight(atLeast1(int64_t(l.GetPosY()) + h - by));
      if (l.GetDrawnWidth() > 1) l.SetPosX(bx);
      if (l.GetDrawnHeight() > 1) l.SetPosY(by);
      break;
    case ieTopRight:
      l.SetWidth(atLeast1(int64_t(bx) - l.GetPosX()));
      l.SetHeight(atLeast1(int64_t(l.GetPosY()) + h - by));
      if (l.GetDrawnHeight() > 1) l.SetPosY(by);
      break;
    case ieBottomRight:
      l.SetWidth(atLeast1(int64_t(bx) - ClientToPictureX(box.Left)));
      l.SetHeight(atLeast1(int64_t(by) - ClientToPictureY(box.Top)));
      break;
    case ieBottomLeft:
      l.SetWidth(atLeast1(int64_t(l.GetPosX()) + w - bx));
      if (l.GetDrawnWidth() > 1) l.SetPosX(bx);
      l.SetHeight(atLeast1(int64_t(by) - ClientToPictureY(box.Top)));
      break;
    case ieLeftSide: {
      // This side works from the previous mouse point: a step from 30 to 25 makes d -5, so a width
      // of 100 grows to 105 and the position moves 5 to the left.
      const int64_t d = int64_t(bx) - pbx;
      l.SetWidth(atLeast1(int64_t(w) - d));
      if (l.GetDrawnWidth() > 1) l.SetPosX(IEClampI(l.GetPosX() + d));
      break;
    }
    case ieRightSide: l.SetWidth(atLeast1(int64_t(bx) - ClientToPictureX(box.Left))); break;
    case ieTopSide:
      l.SetHeight(atLeast1(int64_t(l.GetPosY()) + h - by));
      if (l.GetDrawnHeight() > 1) l.SetPosY(by);
      break;
    case ieBottomSide: l.SetHeight(atLeast1(int64_t(h) + by - pby)); break;
    default: break;
  }
}
