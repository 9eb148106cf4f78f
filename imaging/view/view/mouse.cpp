// What the view does with the mouse and keys: zoom clicks, dragging the view,
// the selections, the moving scroll; the layer drags are in mouse_layers.cpp.
#include <algorithm>
#include <cmath>

#include "imaging/view/geometry/geometry.h"
#include "imaging/view/view/image_view.h"

namespace {

// Turns an item's ordinal into its bit: the item with ordinal 3 gives 1 << 3 = 8. The sets in this
// file are built from and tested with these bits.
constexpr TIEMouseInteract MI(TIEMouseInteractItem i) { return static_cast<TIEMouseInteract>(1u << i); }
template <class... T>
constexpr TIEMouseInteract Set(T... items) {
  // Folds the bits of the listed items together, so Set(a, b) equals MI(a) | MI(b).
  return static_cast<TIEMouseInteract>((MI(items) | ...));
}
// The four high bits name no item and are always kept.
constexpr TIEMouseInteract kUnnamedBits = 0xF000;

// Must stay ascending: the zoom-in click in MouseUp takes the first step above the current zoom,
// and the zoom-out click takes the last one below it.
constexpr double kZoomSteps[] = {2, 5, 10, 25, 33, 50, 75, 100};

}  // namespace

// ---------------------------------------------------------------------------
// Capture and the interaction set
// ---------------------------------------------------------------------------
void TDudarEzView::takeCapture(TMouseButton button) {
  // One bit per held button. With left and then right pressed, the second press finds MouseCapture
  // already set, so CaptureChanges counts a single change.
  heldButtons_ = static_cast<uint16_t>(heldButtons_ | (1u << button));
  if (!MouseCapture) {
    MouseCapture = true;
    ++CaptureChanges;
  }
}

// Gives the capture up when the last held button goes. If left and right are down and right is
// released, the left bit remains and the drag keeps its capture. Releasing a button that was not
// recorded clears nothing.
void TDudarEzView::releaseCapture(TMouseButton button) {
  heldButtons_ = static_cast<uint16_t>(heldButtons_ & ~(1u << button));
  if (heldButtons_ == 0 && MouseCapture) {
    MouseCapture = false;
    ++CaptureChanges;
  }
}

// Resolves conflicting items before storing the set. The first item in the chain below that is
// newly switched on decides what may stay beside it; a second pass then narrows the layer items.
// Setting the present value again returns at once, so it does not end an open polygon.
void TDudarEzView::SetMouseInteract(TIEMouseInteract value) {
  if (value == MouseInteract) return;
  TKeepRemoved call(*this, TKeepRemoved::TTakeLoads{});
  if (call.Gone()) return;
  // Tests the old set, so an open polygon is ended by a change of the set even when the new value
  // still has miSelectPolygon. The last point is dropped before FinishSelection runs on the
  // cleared mask.
  if (PolygonInProgress && (MouseInteract & MI(miSelectPolygon))) {
    SelectionPolygon->DropLastPoint();
    SelectionMask->ClearAll();
    FinishSelection();
    PolygonInProgress = false;
    repaintWindow();
  }
  const TIEMouseInteract old = MouseInteract;
  // Only items absent from the old set count as new. Going from {miZoom, miScroll} to {miZoom,
  // miScroll, miSelect}, miSelect is the new one, so miScroll is dropped and {miZoom, miSelect}
  // remains.
  auto isNew = [&](TIEMouseInteractItem i) { return (value & MI(i)) && !(old & MI(i)); };
  // With no new item from the chain, this full mask leaves the value as it was passed.
  TIEMouseInteract keep = 0xFFFF;
  if (isNew(miScroll)) keep = Set(miZoom, miScroll, miMovingScroll);
  else if (isNew(miSelect)) keep = Set(miZoom, miSelect, miMovingScroll);
  else if (isNew(miSelectPolygon)) keep = Set(miSelectPolygon, miMovingScroll);
  else if (isNew(miSelectCircle)) keep = Set(miZoom, miSelectCircle, miMovingScroll);
  else if (isNew(miSelectLasso)) keep = Set(miZoom, miSelectLasso, miMovingScroll);
  else if (isNew(miSelectZoom)) keep = Set(miZoom, miSelectZoom, miMovingScroll);
  else if (isNew(miZoom))
    keep = Set(miZoom, miScroll, miSelect, miSelectCircle, miSelectZoom, miSelectLasso, miMovingScroll);
  else if (isNew(miSelectMagicWand)) keep = Set(miSelectMagicWand, miMovingScroll);
  // The selection, zoom and scroll masks hold no layer items, so switching on one of those modes
  // turns the layer modes off here, before the layer pass looks at them.
  value &= static_cast<TIEMouseInteract>(keep | kUnnamedBits);
  // Works on what is present, not on what is new: rotating wins over moving, and moving over
  // resizing. A value with all three keeps miMoveLayers and miRotateLayers and loses
  // miResizeLayers, and the selection, zoom and scroll items go too.
  if (value & MI(miRotateLayers)) value &= Set(miMoveLayers, miRotateLayers, miMovingScroll) | kUnnamedBits;
  else if (value & MI(miMoveLayers)) value &= Set(miMoveLayers, miResizeLayers, miMovingScroll) | kUnnamedBits;
  else if (value & MI(miResizeLayers)) value &= Set(miResizeLayers, miMovingScroll) | kUnnamedBits;
  // Without rotation in the new set, the layers' rotations are applied now, while MouseInteract
  // still holds the old set.
  if (!(value & MI(miRotateLayers))) ApplyLayerRotations(-1);
  else if (LayersCropOnRotate) CropLayerBorders(-1);
  // The calls above may end with the view gone, so the guard is asked before the member is
  // written.
  if (call.Gone()) return;
  MouseInteract = value;
}

// ---------------------------------------------------------------------------
// Helpers of the handlers
// ---------------------------------------------------------------------------
TPoint TDudarEzView::clampIntoLayer(int32_t x, int32_t y) {
  // The limits are the layer's client rectangle with one more pixel at the right and bottom: for
  // Left 0 and Right 99, x = 150 becomes 100 and x = -5 becomes 0.
  const TRect& r = CurrentLayer().GetClientRect();
  // Widened first, because Right + 1 would overflow 32 bits at the end of the range.
  const int64_t right = int64_t(r.Right) + 1, bottom = int64_t(r.Bottom) + 1;
  // std::clamp needs a low limit not above the high one; the inner max keeps that true for an
  // inverted rectangle, where the result is Left or Top.
  return {static_cast<int32_t>(std::clamp<int64_t>(x, r.Left, std::max<int64_t>(r.Left, right))),
          static_cast<int32_t>(std::clamp<int64_t>(y, r.Top, std::max<int64_t>(r.Top, bottom)))};
}

// Its own inverse: a second call undoes the first, so calls must come in pairs while the view
// lives.
void TDudarEzView::swapSelectionBase() { std::swap(SelectionBase, SavedSelectionBase); }

// Runs an event with the application's SelectionBase in place and returns false if the handler
// freed the view. A base the handler sets is not lost: the second swap moves it into
// SavedSelectionBase, which the mouse handlers write back at their end.
bool TDudarEzView::fireWithApplicationBase(const TSelectionNotify& event) {
  const std::weak_ptr<char> alive = alive_;
  swapSelectionBase();
  if (event) event(this);
  // Nothing of the view may be touched from here on if it is gone, not even to swap the base back.
  if (alive.expired()) return false;
  swapSelectionBase();
  return true;
}

// Scrolls until the pointer lies within the shown part of the picture, moving the drag's points
// along. Returns true when it scrolled, and also when the view was freed on the way, so the result
// does not tell the two apart.
bool TDudarEzView::AutoScrollToMouse() {
  bool scrolled = false;
  // A scroll's change handler may free the view: the caller asks its guard.
  const std::weak_ptr<char> alive = alive_;
  AutoScrolling = true;
  // Each pass moves the view one step toward the pointer; the scroll range
  // ends the loop, the bound only guards against a view that never stops.
  for (int32_t pass = 0; pass < 100000; ++pass) {
    // The host sets the pointer position directly.
    const int32_t x = IEHostCoord(CursorPos.X), y = IEHostCoord(CursorPos.Y);
    // The last shown pixel, inclusive. With OffX 10 and ShownWidth 200 it is 209, so a pointer at
    // 215 gives dx = 6 and one at 4 gives dx = -6.
    const int64_t right = int64_t(OffX) + ShownWidth - 1, bottom = int64_t(OffY) + ShownHeight - 1;
    const int32_t dx = x < OffX ? x - OffX : (x > right ? static_cast<int32_t>(x - right) : 0);
    const int32_t dy = y < OffY ? y - OffY : (y > bottom ? static_cast<int32_t>(y - bottom) : 0);
    if (dx == 0 && dy == 0) break;
    const int32_t sx = ScrollPosX, sy = ScrollPosY;
    ScrollTo(IEClampI(int64_t(ScrollPosX) + dx), IEClampI(int64_t(ScrollPosY) + dy));
    if (alive.expired()) return true;
    // Neither position changed, so the range is used up in the wanted direction and further passes
    // would do nothing.
    if (sx == ScrollPosX && sy == ScrollPosY) break;
    scrolled = true;
    // The anchor of a drag on a far layer may lie at the end of the range.
    const int64_t mx = int64_t(ScrollPosX) - sx, my = int64_t(ScrollPosY) - sy;
    // Moved by the distance really scrolled, so that the anchor stays on the same spot of the
    // picture: after scrolling 6 to the right, an anchor at 50 is at 44.
    drag_.Anchor.X = IEClampI(drag_.Anchor.X - mx);
    drag_.Anchor.Y = IEClampI(drag_.Anchor.Y - my);
    drag_.InPicture.X = IEClampI(drag_.InPicture.X - mx);
    drag_.InPicture.Y = IEClampI(drag_.InPicture.Y - my);
    MouseScrolled(dx, dy);
  }
  AutoScrolling = false;
  return scrolled;
}

// Shifts the remembered pointer points against the scroll, as the anchor is shifted: dx = 6 takes
// an X of 80 to 74.
void TDudarEzView::MouseScrolled(int32_t dx, int32_t dy) {
  // The points stay host points: a long auto-scroll must not carry them out of range.
  for (TPoint* p : {&drag_.Rubber, &drag_.PrevClamped, &drag_.PrevRaw})
    *p = {IEHostCoord(int64_t(p->X) - dx), IEHostCoord(int64_t(p->Y) - dy)};
}

// Maps the pointer's place in the client area to a scroll position, stretched a little so both
// ends are met before the edge. With a width of 1000 and maxX 1000, x = 20 gives 0, x = 0 gives
// -21, and the maximum is reached near x = 973.
void TDudarEzView::movingScroll(int32_t x, int32_t y) {
  int32_t maxX, maxY;
  GetMaxScrollPos(maxX, maxY);
  // At least 1, since the sizes are divisors below and cw - 1 must not fall under the clamp's
  // lower limit of 0.
  const int32_t cw = std::max(GetClientWidthForView(), 1), ch = std::max(GetClientHeightForView(), 1);
  const int32_t cx = std::clamp(x, 0, cw - 1), cy = std::clamp(y, 0, ch - 1);
  SmoothScrollTo(IETruncI((double(cx) / cw - 0.02) * 1.05 * maxX), IETruncI((double(cy) / ch - 0.02) * 1.05 * maxY));
}

// ---------------------------------------------------------------------------
// Mouse down
// ---------------------------------------------------------------------------
void TDudarEzView::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // A press may apply the layers' rotations.
  TKeepRemoved keep(*this, TKeepRemoved::TTakeLoads{});
  if (keep.Gone()) return;
  x = IEHostCoord(x), y = IEHostCoord(y);
  CursorPos = {x, y};
  // A press on a shown view gives it the keyboard.
  SetFocus();
  if (keep.Gone()) return;
  const bool leftHeld = (heldButtons_ & (1u << mbLeft)) != 0;
  // Taken before the early returns, so that a press without a role here is still recorded and its
  // release in MouseUp pairs with it.
  takeCapture(button);
  // An ignored press keeps the filter the left press saved: taken now, it
  // would be the drag's plain one, and the release would keep that for good.
  if (button == mbRight && leftHeld) return;
  // Saved ahead of the next return, because MouseUp hands this value to SetZoomFilter for other
  // buttons than the left one too.
  SavedZoomFilter = zoomFilter_;
  LayerMoved = false;
  const bool rightLayers = button == mbRight && (selectionOptions_ & (1u << iesoRightButtonSelectLayers));
  if (button != mbLeft && !(MouseInteract & MI(miZoom)) && !rightLayers) return;
  // Set directly in the field, without the update that the setter brings; MouseUp goes through the
  // setter.
  if (!(MouseInteract & MI(miScroll)) && DelayZoomFilter) zoomFilter_ = rfNone;
  // The handlers work in client coordinates; the events see the base the
  // application set (the dispatchers swap it back in).
  SavedSelectionBase = SelectionBase;
  SelectionBase = iesbClientArea;
  drag_.Button = button;
  // Raw is the unclamped press point that scroll drags measure from, while Anchor below is clamped
  // into the layer and serves as the fixed corner or centre of a new shape.
  drag_.Raw = drag_.PrevRaw = drag_.Rubber = {x, y};
  drag_.InPicture = {std::clamp(x, OffX, OffX + ShownWidth), std::clamp(y, OffY, OffY + ShownHeight)};
  drag_.Anchor = drag_.PrevClamped = clampIntoLayer(x, y);
  // Scroll drags are computed from these press values on each move, so rounding does not add up
  // over a long drag.
  drag_.ScrollX = ScrollPosX;
  drag_.ScrollY = ScrollPosY;
  // Taken before the press adds anything. During a drag that adds to the selection, a different
  // count means this drag has already put a polygon there, which must go before the next one is
  // drawn.
  drag_.PointCount = SelectionPointCount();
  selectionDirty_ = false;
  const bool shiftHeld = HasShift(shift, ssShift);
  // Each tells whether the view outlived the handler.
  auto before = [&] { return fireWithApplicationBase(OnBeforeSelectionChange); };
  auto changing = [&] { return fireWithApplicationBase(OnSelectionChanging); };
  const bool left = button == mbLeft;
  // The branches are tried in order and one runs. In the selection modes, a MoveState other than
  // -1 means the press hit the present selection, and the drag will move it rather than begin a
  // new shape.
  if (left && (MouseInteract & (MI(miSelectPolygon) | MI(miSelectLasso)))) {
    ApplyLayerRotations(-1);
    if (keep.Gone() || !before()) return;
    MoveState = InsideSelection(x, y, shiftHeld);
    if (MoveState == -1) {
      addPolygonPoint(x, y, shift);
      if (keep.Gone()) return;
      PolygonInProgress = true;
      LassoInProgress = (MouseInteract & MI(miSelectLasso)) != 0;
      if (!changing()) return;
    }
  } else if (left && (MouseInteract & MI(miSelect))) {
    ApplyLayerRotations(-1);
    if (keep.Gone() || !before()) return;
    // Grips are asked before the inside of the selection, so a press on a grip resizes even where
    // the grip overlaps the selected area.
    GripDragging = GripAt(x, y, shiftHeld);
    if (GripDragging == 0) {
      MoveState = InsideSelection(x, y, shiftHeld);
      if (MoveState == -1) {
        RectDragging = true;
        // A ratio of 0 selects the fixed-size mode, in which the press already places the box
        // around the pointer. With SelectionFixedWidth 101 and ZoomFactorX 1, hw is 50 and the box
        // runs from x - 50 to x + 49.
        if (SelectionAspectRatio == 0) {
          const int32_t hw = IERoundI(SelectionFixedWidth * ZoomFactorX) / 2;
          const int32_t hh = IERoundI(SelectionFixedHeight * ZoomFactorY) / 2;
          SelectRect(x - hw, y - hh, x + hw - 1, y + hh - 1, shiftHeld && MultiSelection ? 1 : 0, false, false);
          if (keep.Gone()) return;
        }
        if (!changing()) return;
      }
    } else {
      drag_.GripBox = {SelectionPolygon->X1, SelectionPolygon->Y1, SelectionPolygon->X2 - 1, SelectionPolygon->Y2 - 1};
    }
  } else if (left && (MouseInteract & MI(miSelectZoom))) {
    RectDragging = true;
    if (!changing()) return;
    // A press the host never released still has its selection pushed: one
    // snapshot per drag, however many presses.
    if (!selectZoomSnapshot_) {
      PushSelection();
      // Relies on PushSelection having appended its snapshot at the back. The pointer is kept so
      // that the release can restore this very one.
      selectZoomSnapshot_ = SavedSelections.back();
    }
  } else if (left && (MouseInteract & MI(miSelectCircle))) {
    ApplyLayerRotations(-1);
    if (keep.Gone() || !before()) return;
    MoveState = InsideSelection(x, y, shiftHeld);
    if (MoveState == -1) {
      CircleDragging = true;
      SelectionPolygon->Visible = true;
      if (SelectionAspectRatio == 0) {
        // Adding keeps the earlier polygons, and the separator keeps the new ellipse apart from
        // them; an empty record needs none.
        if (!(shiftHeld && MultiSelection)) SelectionPolygon->Clear();
        else if (!SelectionPolygon->Empty()) SelectionPolygon->AddSeparator();
        SelectEllipse(x, y, IERoundI(SelectionFixedWidth * ZoomFactorX) / 2,
                      IERoundI(SelectionFixedHeight * ZoomFactorY) / 2);
        if (keep.Gone()) return;
      }
      if (!changing()) return;
    }
  } else if (left && (MouseInteract & MI(miSelectMagicWand))) {
    // The press only decides between moving and selecting; the wand itself runs in MouseUp.
    ApplyLayerRotations(-1);
    if (keep.Gone() || !before()) return;
    MoveState = InsideSelection(x, y, shiftHeld);
  } else if ((left || rightLayers) &&
             (MouseInteract & (MI(miMoveLayers) | MI(miResizeLayers) | MI(miRotateLayers)))) {
    layersMouseDown(button, shift, x, y);
    if (keep.Gone()) return;
  }
  // The cursor is put back in MouseUp, both after a scroll drag and after a left zoom click.
  if (left && (MouseInteract & MI(miScroll)) && CanScroll()) SetTempCursor(crHand);
  SelectionBase = SavedSelectionBase;
}

// ---------------------------------------------------------------------------
// Mouse move
// ---------------------------------------------------------------------------
void TDudarEzView::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  TKeepRemoved keep(*this);
  x = IEHostCoord(x), y = IEHostCoord(y);
  CursorPos = {x, y};
  // The handlers work in client coordinates; the events see the base the
  // application set (the dispatchers swap it back in).
  SavedSelectionBase = SelectionBase;
  SelectionBase = iesbClientArea;
  // A held button means a drag; otherwise the move only updates cursors, the rubber band and the
  // moving scroll.
  if (MouseCapture) mouseMoveHeld(shift, x, y);
  else mouseMoveFree(shift, x, y);
  if (keep.Gone()) return;
  // Stored after the handlers, because moving a selection measures its step from the previous
  // point.
  drag_.PrevRaw = {x, y};
  drag_.PrevClamped = clampIntoLayer(x, y);
  SelectionBase = SavedSelectionBase;
}

void TDudarEzView::mouseMoveHeld(TShiftState shift, int32_t x, int32_t y) {
  // A handler run on the way may free the view: the caller asks its guard.
  const std::weak_ptr<char> alive = alive_;
  auto changing = [&] { return fireWithApplicationBase(OnSelectionChanging); };
  const bool shiftHeld = HasShift(shift, ssShift), add = shiftHeld && MultiSelection;
  const bool constrained = HasShift(shift, ssAlt) || ConstrainSelection;
  if (MouseInteract & MI(miScroll)) {
    // The picture follows the pointer: pressed at x = 100 with ScrollX 300 and a ratio of 1, a
    // pointer at 80 scrolls to 320.
    ScrollTo(IEClampI(int64_t(drag_.ScrollX) - IETruncI((double(x) - drag_.Raw.X) * MouseScrollRatio)),
             IEClampI(int64_t(drag_.ScrollY) - IETruncI((double(y) - drag_.Raw.Y) * MouseScrollRatio)));
    return;
  }
  if (GripDragging != 0) {
    AutoScrollToMouse();
    if (alive.expired()) return;
    // A fixed aspect ratio holds a grip drag as Alt does.
    const int32_t grip = ResizeSelection(GripDragging, x, y, constrained || SelectionAspectRatio > 0);
    if (alive.expired()) return;
    // ResizeSelection names the grip to go on with, and the next move passes that one in.
    GripDragging = grip;
    // The result can be ignored, as nothing of the view is used after the event.
    changing();
    return;
  }
  if (MoveState < 0) {
    if (RectDragging) {
      AutoScrollToMouse();
      if (alive.expired()) return;
      // Read after the auto-scroll, which shifts drag_.Anchor; an earlier copy would pin the
      // corner to the wrong spot of the picture.
      TPoint a = drag_.Anchor, b = clampIntoLayer(x, y);
      if (SelectionAspectRatio == 0) {
        const int32_t hw = IERoundI(SelectionFixedWidth * ZoomFactorX) / 2;
        const int32_t hh = IERoundI(SelectionFixedHeight * ZoomFactorY) / 2;
        a = {x - hw, y - hh};
        b = {x + hw - 1, y + hh - 1};
      }
      const bool keepInside = !(selectionOptions_ & (1u << iesoSizeable));
      if (add) {
        // On the first move of a plain drag the counts are equal and nothing is removed; removing
        // regardless would take away a polygon selected before this drag.
        if (SelectionPointCount() != drag_.PointCount) SelectionPolygon->RemoveLastPolygon();
        SelectRect(a.X, a.Y, b.X, b.Y, 1, constrained, keepInside);
      } else {
        SelectRect(a.X, a.Y, b.X, b.Y, 0, constrained, keepInside);
      }
      if (alive.expired()) return;
      changing();
    } else if (PolygonInProgress && (MouseInteract & (MI(miSelectPolygon) | MI(miSelectLasso)))) {
      AutoScrollToMouse();
      if (alive.expired()) return;
      // Each held move adds a point, which is how a lasso grows; in polygon mode, dragging with
      // the button down draws freehand in the same way.
      AddSelectionPoint(x, y);
      if (alive.expired()) return;
      changing();
    } else if (CircleDragging) {
      AutoScrollToMouse();
      if (alive.expired()) return;
      TPoint c = drag_.Anchor;
      int32_t rx, ry;
      // The larger of the two distances from the centre: 30 across and 50 down give 50. The
      // differences are taken in 64 bits, as two far coordinates can differ by more than 32 bits
      // hold.
      const int32_t m = IEClampI(std::max(std::abs(int64_t(c.X) - x), std::abs(int64_t(c.Y) - y)));
      if (SelectionAspectRatio == 0) {
        c = {x, y};
        rx = IERoundI(SelectionFixedWidth * ZoomFactorX) / 2;
        ry = IERoundI(SelectionFixedHeight * ZoomFactorY) / 2;
      } else if (constrained && SelectionAspectRatio == -1) {
        rx = ry = m;
      } else if (SelectionAspectRatio > 0) {
        // The ratio is height over width: m = 50 with a ratio of 0.5 gives radii 50 and 25.
        rx = m;
        ry = IERoundI(rx * SelectionAspectRatio);
      } else {
        rx = IEClampI(std::abs(int64_t(c.X) - x));
        ry = IEClampI(std::abs(int64_t(c.Y) - y));
      }
      if (add) {
        if (SelectionPointCount() != drag_.PointCount) SelectionPolygon->RemoveLastPolygon();
        if (!SelectionPolygon->Empty()) SelectionPolygon->AddSeparator();
      } else {
        SelectionPolygon->Clear();
      }
      SelectEllipse(c.X, c.Y, rx, ry);
      if (alive.expired()) return;
      changing();
    } else {
      // No selection shape is being drawn, so the move belongs to a layer drag.
      layersMouseMove(shift, x, y);
    }
    return;
  }
  if (selectionOptions_ & (1u << iesoCanScroll)) AutoScrollToMouse();
  if (alive.expired()) return;
  // Both pointer positions are converted and then subtracted, instead of converting the pixel
  // distance. The steps of successive moves then add up to the whole way, where rounding each
  // small distance would let the selection drift from the pointer.
  TIELayer& l = CurrentLayer();
  // At a deep zoom-out a bitmap coordinate may lie at the end of the range.
  const int32_t dx = IEClampI(int64_t(l.ClientToBitmapX(x)) - l.ClientToBitmapX(drag_.PrevRaw.X));
  const int32_t dy = IEClampI(int64_t(l.ClientToBitmapY(y)) - l.ClientToBitmapY(drag_.PrevRaw.Y));
  MoveSelection(MoveState, dx, dy, (selectionOptions_ & (1u << iesoCutBorders)) != 0);
  if (alive.expired()) return;
  changing();
}

void TDudarEzView::cursorForGrip(int32_t grip, TShiftState shift, int32_t x, int32_t y) {
  switch (grip) {
    case ieTopLeft:
    case ieBottomRight: SetTempCursor(crSizeNWSE); return;
    case ieTopRight:
    case ieBottomLeft: SetTempCursor(crSizeNESW); return;
    case ieLeftSide:
    case ieRightSide: SetTempCursor(crSizeWE); return;
    case ieTopSide:
    case ieBottomSide: SetTempCursor(crSizeNS); return;
    default: break;
  }
  // Reached when no grip is under the pointer. A result of 0 shows the move cursor; otherwise
  // Shift with MultiSelection picks the adding form of a cross cursor, and other cursors are left
  // alone.
  if (InsideSelection(x, y, HasShift(shift, ssShift)) == 0) {
    SetTempCursor(crMove);
  } else if (HasShift(shift, ssShift) && MultiSelection) {
    if (Cursor == crCross) SetTempCursor(crCrossAdd);
    else if (Cursor == crCross2) SetTempCursor(crCross2Add);
  } else {
    RestoreCursor();
  }
}

void TDudarEzView::mouseMoveFree(TShiftState shift, int32_t x, int32_t y) {
  // A handler run on the way may free the view: the caller asks its guard.
  const std::weak_ptr<char> alive = alive_;
  // miSelectZoom is left out, so its rectangle gets no grip or move cursors.
  const TIEMouseInteract selecting =
      Set(miSelect, miSelectPolygon, miSelectCircle, miSelectMagicWand, miSelectLasso);
  // An open polygon that is not a lasso goes to the other branch, where the rubber band follows
  // the pointer between clicks.
  if (!PolygonInProgress || LassoInProgress) {
    if (MouseInteract & selecting) {
      const int32_t g = GripAt(x, y, HasShift(shift, ssShift));
      // A false answer ends the whole move, including the moving scroll and DoMouseInSel further
      // down.
      if (!DoMouseInResizingGrip(g)) return;
      cursorForGrip(g, shift, x, y);
    } else if (MouseInteract & MI(miRotateLayers)) {
      if (InsideLayer(x, y, CurrentLayerIndex)) {
        RestoreCursor();
      } else {
        const auto grips = GetLayerGripRects(CurrentLayerIndex);
        // Grips of a layer at the far ends of the range: the sums pass 32 bits.
        const int64_t cx = (int64_t(grips[8].Left) + grips[8].Right) / 2,
                      cy = (int64_t(grips[8].Top) + grips[8].Bottom) / 2;
        // The quadrant around the centre of the ninth grip rectangle picks the cursor. A pointer
        // exactly on cx or cy matches none, and the cursor stays as it was.
        if (x < cx && y < cy) SetTempCursor(crRotateLeftAbove);
        else if (x < cx && y > cy) SetTempCursor(crRotateLeftBelow);
        else if (x > cx && y < cy) SetTempCursor(crRotateRightAbove);
        else if (x > cx && y > cy) SetTempCursor(crRotateRightBelow);
      }
    } else if (MouseInteract & (MI(miResizeLayers) | MI(miMoveLayers))) {
      int32_t g = 0;
      // A locked layer keeps g at 0, so its grips do not change the cursor.
      if ((MouseInteract & MI(miResizeLayers)) && !CurrentLayer().GetLocked()) g = LayerGripAt(x, y);
      if (g >= ieTopLeft && g <= ieBottomSide) {
        cursorForGrip(g, shift, x, y);
      } else if (MouseInteract & MI(miMoveLayers)) {
        const int32_t at = LayerAtPos(x, y, true);
        if (at >= 0 && !LayerAt(at).GetLocked()) SetTempCursor(crMove);
        else RestoreCursor();
      } else {
        RestoreCursor();
      }
    }
  } else {
    // Must come before drag_.Rubber is changed, while the old end of the band is still known.
    if (drag_.RubberShown) drawRubberBand();
    if (alive.expired()) return;
    int32_t rx = x, ry = y;
    TIEPolygonRecord& p = *SelectionPolygon;
    // Snapping needs a real last point to measure from, so an empty record or one ending in a
    // separator leaves the pointer as it is. Points are held in bitmap coordinates and are
    // converted to client ones first.
    if ((HasShift(shift, ssAlt) || ConstrainSelection) && !p.Empty() && !TIEPolygonRecord::IsSeparator(p.Points.back())) {
      TIELayer& l = CurrentLayer();
      IESnapTo45Degrees(l.BitmapToClientX(p.Points.back().X), l.BitmapToClientY(p.Points.back().Y), rx, ry);
    }
    drag_.Rubber = {rx, ry};
    drawRubberBand();
    if (alive.expired() || !fireWithApplicationBase(OnSelectionChanging)) return;
  }
  if (MouseInteract & MI(miMovingScroll)) {
    movingScroll(x, y);
    if (alive.expired()) return;
  }
  if (!SelectionMask->HasNoSelection()) {
    TIELayer& l = CurrentLayer();
    if (SelectionMask->IsSelected(l.ClientToBitmapX(x), l.ClientToBitmapY(y))) DoMouseInSel();
  }
}

// ---------------------------------------------------------------------------
// Mouse up and double click
// ---------------------------------------------------------------------------
void TDudarEzView::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TKeepRemoved keep(*this);
  x = IEHostCoord(x), y = IEHostCoord(y);
  CursorPos = {x, y};
  releaseCapture(button);
  InfoText.clear();
  // Clamped the same way as the anchor, so a click in the margin still compares as a click without
  // movement.
  const TPoint up = clampIntoLayer(x, y);
  // The handlers work in client coordinates; the events see the base the
  // application set (the dispatchers swap it back in).
  SavedSelectionBase = SelectionBase;
  SelectionBase = iesbClientArea;
  const bool left = button == mbLeft;
  const bool add = HasShift(shift, ssShift) && MultiSelection;
  bool changed = false;
  // Without Shift and MultiSelection the new shape replaces the mask; with them the mask is kept
  // and FinishSelection runs on top of it.
  auto rebuildMask = [&] {
    if (!add) SelectionMask->ClearAll();
    FinishSelection();
  };
  // A click in the margin is clamped into the picture at the press: it is no zoom click.
  if ((MouseInteract & MI(miZoom)) && x == drag_.Anchor.X && y == drag_.Anchor.Y && !IsEmpty()) {
    double z = ZoomX();
    bool zoom = false;
    if (left) {
      if (MouseInteract & MI(miScroll)) RestoreCursor();
      // From 100 up, the zoom grows by whole hundreds, so 100 becomes 200. Below that the next
      // step is taken: 33 gives 50, and 60 gives 75.
      if (z >= 100) {
        z += 100;
      } else {
        for (double s : kZoomSteps)
          if (s > z) {
            z = s;
            break;
          }
      }
      if (!DoZoomIn(z)) return;
      zoom = true;
    } else if (button == mbRight) {
      // From 200 up, 100 is taken off. Below that the loop leaves the last step under z: 150 gives
      // 100, and 100 gives 75. At 2 no step is lower and the result stays 2.
      if (z >= 200) {
        z -= 100;
      } else {
        double below = 2;
        for (double s : kZoomSteps)
          if (s < z) below = s;
        z = below;
      }
      if (!DoZoomOut(z)) return;
      zoom = true;
    }
    // Both axes are compared, so a view with unequal zooms is still set to z when one axis already
    // has it.
    if (zoom && (z != ZoomX() || z != ZoomY())) ZoomAt(x, y, false, z);
    if (keep.Gone()) return;
    PolygonInProgress = false;
  } else if (left && (MouseInteract & MI(miScroll)) && CanScroll()) {
    ScrollTo(IEClampI(int64_t(drag_.ScrollX) - IETruncI((double(x) - drag_.Raw.X) * MouseScrollRatio)),
             IEClampI(int64_t(drag_.ScrollY) - IETruncI((double(y) - drag_.Raw.Y) * MouseScrollRatio)));
    if (keep.Gone()) return;
    RestoreCursor();
  } else if (left && (MouseInteract & MI(miSelectZoom))) {
    ZoomSelection(SelectZoomKeepAspect, true);
    if (keep.Gone()) return;
    RectDragging = false;
    // The move empties the member, so the next press pushes a fresh snapshot; it is null here when
    // no press had pushed one.
    if (const std::shared_ptr<TMemoryStream> pushed = std::move(selectZoomSnapshot_)) restoreSnapshot(pushed, true, 1);
  } else if (left && (MouseInteract & MI(miSelect))) {
    // A click outside the selection without any drag clears the selection.
    if (up.X == drag_.Anchor.X && up.Y == drag_.Anchor.Y && GripDragging == 0 && MoveState == -1) {
      Deselect();
    } else {
      // A plain move did not change the shape in this branch; its mask is rebuilt further down
      // through SelectionMoved.
      if (RectDragging || GripDragging != 0) rebuildMask();
      RectDragging = false;
      GripDragging = 0;
      MoveState = -1;
      Update();
    }
    changed = true;
  } else if (left && (MouseInteract & MI(miSelectCircle))) {
    // In the fixed-size mode the press has already placed an ellipse, so a click without movement
    // keeps it instead of deselecting.
    if (up.X == drag_.Anchor.X && up.Y == drag_.Anchor.Y && MoveState == -1 && SelectionAspectRatio != 0) {
      Deselect();
    } else {
      if (CircleDragging) rebuildMask();
      CircleDragging = false;
      MoveState = -1;
      changed = true;
      Update();
    }
  } else if (left && (MouseInteract & MI(miSelectLasso))) {
    if (up.X == drag_.Anchor.X && up.Y == drag_.Anchor.Y && MoveState == -1) {
      Deselect();
    } else {
      if (LassoInProgress) rebuildMask();
      LassoInProgress = PolygonInProgress = false;
      MoveState = -1;
      changed = true;
      Update();
    }
  } else if (left && (MouseInteract & MI(miSelectPolygon))) {
    // The release does not end a polygon: it stays open for more clicks until a double click
    // closes it or the interaction set changes.
    if (MoveState != -1) {
      MoveState = -1;
      changed = true;
    }
    Update();
  } else if (left && (MouseInteract & MI(miSelectMagicWand))) {
    // After a move of the selection the wand must not run, or it would select anew at the drop
    // point.
    if (MoveState != -1) {
      MoveState = -1;
    } else {
      SetTempCursor(crHourGlass);
      MagicWand(x, y, add);
      RestoreCursor();
    }
    changed = true;
    Update();
  }
  // The branches above end in updates, whose handlers may free the view.
  if (keep.Gone()) return;
  if (left) {
    // The mask still describes the old place, so it is cleared and FinishSelection runs again,
    // whatever the state of Shift.
    if (SelectionMoved) {
      SelectionMask->ClearAll();
      FinishSelection();
      SelectionMoved = false;
    }
    layersMouseUp(x, y);
    if (keep.Gone()) return;
    // Ends the drag states for each left release that gets here, whichever branch ran.
    // PolygonInProgress is left out on purpose of the open polygon, which outlives single clicks.
    MoveState = -1;
    GripDragging = 0;
    RectDragging = CircleDragging = LassoInProgress = false;
    // Raised after the drag states are reset, so a handler finds the view with no drag under way.
    if (changed && OnSelectionChange) {
      OnSelectionChange(this);
      if (keep.Gone()) return;
    }
  }
  // Through the setter, which updates the view when the filter changes: a
  // drag drawn without the delayed filter is drawn again with it, also where
  // the release only asks for a repaint (a layer drag). Its handlers may
  // free the view.
  SetZoomFilter(SavedZoomFilter);
  if (keep.Gone()) return;
  SelectionBase = SavedSelectionBase;
}

// Runs a full press first, with ssDouble added to the shift state, so the clicked point goes
// through addPolygonPoint before the polygon is closed.
void TDudarEzView::DblClick(TShiftState shift, int32_t x, int32_t y) {
  TKeepRemoved keep(*this);
  x = IEHostCoord(x), y = IEHostCoord(y);
  MouseDown(mbLeft, static_cast<TShiftState>(shift | ShiftBit(ssDouble)), x, y);
  if (keep.Gone()) return;
  if (PolygonInProgress && (MouseInteract & MI(miSelectPolygon))) closePolygon(shift);
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------
void TDudarEzView::KeyDown(uint16_t&, TShiftState shift) {
  // Looks at the shift state alone, not at the key. It shows the adding cursor as soon as Shift
  // goes down, without waiting for a mouse move.
  if (!HasShift(shift, ssShift) || !MultiSelection) return;
  if (Cursor == crCross) SetTempCursor(crCrossAdd);
  else if (Cursor == crCross2) SetTempCursor(crCross2Add);
}

void TDudarEzView::KeyUp(uint16_t&, TShiftState shift) {
  // Releasing another key while Shift is still held leaves the adding cursor in place.
  if (!HasShift(shift, ssShift) && MultiSelection) RestoreCursor();
}

// Without a handler, or when the handler leaves the flag alone, the key counts as not handled.
bool TDudarEzView::WantSpecialKey(uint16_t charCode, TShiftState shift) {
  bool handled = false;
  if (OnSpecialKey) OnSpecialKey(this, charCode, shift, handled);
  return handled;
}
