// Mouse editing of the vector objects: creating by drag or click, selecting,
// moving and resizing by grips, editing polyline points and measuring. The
// view's own handlers run first; everything here is in client coordinates
// until it is mapped onto the picture.
#include <algorithm>
#include <cmath>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/vect/objects.h"
#include "platform/held_changes.h"

namespace {

// Kinds whose corners are two end points. MouseUp doesn't order their corners: a line from (10,50)
// to (40,20) would become (10,20) to (40,50) and slope the other way.
bool IsLineKind(TIEVObjectKind k) { return k == ievkLine || k == ievkRuler || k == ievkLineLabel; }

// The first creating item decides what a drag makes.
TIEVObjectKind DragCreateKind(TIEVectInteract vi) {
  // The first match wins, so with viPutLine and viDragLength both set the table entry is
  // viPutLine's, though both give ievkLine. Polylines and angles are absent because they take
  // several presses, which MouseDown handles itself.
  static constexpr struct { TIEVectInteractItem Item; TIEVObjectKind Kind; } kOrder[] = {
      {viPutLine, ievkLine},     {viPutLineLabel, ievkLineLabel}, {viPutRuler, ievkRuler}, {viPutBox, ievkBox},
      {viPutEllipse, ievkEllipse}, {viPutBitmap, ievkBitmap},     {viPutText, ievkText},   {viPutMemo, ievkMemo},
      {viDragLength, ievkLine},  {viPutExtended, ievkExtended},
  };
  for (const auto& e : kOrder)
    if (vi & VI(e.Item)) return e.Kind;
  return ievkNone;
}

// Grips 6 and 7 take just the horizontal step and 8 and 9 just the vertical one, so each pair
// shares a cursor. Grip 3 moves the whole object; the default covers the other two corners, 4 and
// 5, and the angle points 10 to 12.
TCursor GripCursor(uint8_t grip) {
  switch (grip) {
    case 1:
    case 2: return 1786;
    case 3: return 1790;
    case 6:
    case 7: return 1789;
    case 8:
    case 9: return 1787;
    default: return 1788;
  }
}

// The extended object of record `h`, when it is one; none for other kinds,
// records without an instance and handles of no record.
TIEVExtendedObject* ExtendedOf(TDudarEzVect& v, int32_t h) {
  if (h < 0) return nullptr;
  TIEVObject* o = v.ObjectByHandle(h);
  return o && o->Kind == ievkExtended ? o->ExtendedObject.get() : nullptr;
}

// The extended object exactly under the client point, or none.
TIEVExtendedObject* ExtendedExactlyAt(TDudarEzVect& v, int32_t x, int32_t y) {
  double d = 0;
  const int32_t h = v.FindObjectAtViewPoint(x, y, d);
  // A nonzero distance means the object is merely near the point. A negative handle is turned away
  // inside ExtendedOf.
  return d == 0 ? ExtendedOf(v, h) : nullptr;
}

}  // namespace

// Null without a window bitmap, so callers test the result before drawing.
TCanvas* TDudarEzVect::windowCanvas() { return WindowBitmap ? WindowBitmap->GetCanvas() : nullptr; }

// Takes the figure away by drawing it a second time, so DownPoint and DragPoint must still be the
// ones drawRubber used. Callers therefore erase first and move the points afterwards. With nothing
// shown it does nothing, as a lone second drawing would leave a figure behind.
void TDudarEzVect::eraseRubber(void (TDudarEzVect::*draw)(TCanvas&)) {
  if (!rubberShown_) return;
  rubberShown_ = false;
  if (TCanvas* c = windowCanvas()) {
    const TQuietCanvasTools quiet(*c);
    (this->*draw)(*c);
  }
}

void TDudarEzVect::drawRubber(void (TDudarEzVect::*draw)(TCanvas&)) {
  if (TCanvas* c = windowCanvas()) {
    const TQuietCanvasTools quiet(*c);
    (this->*draw)(*c);
    // Set only when something was drawn: without a canvas there is nothing for eraseRubber to take
    // away.
    rubberShown_ = true;
  }
}

// A full paint wipes the rubber figure, so the flag is dropped with it. Were it left set, the next
// eraseRubber would draw a stray figure instead of removing one.
void TDudarEzVect::repaintNow() {
  rubberShown_ = false;
  Paint();
}

// ---------------------------------------------------------------------------
// Press
// ---------------------------------------------------------------------------
void TDudarEzVect::MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  // The press may save the objects' undo through the processing component.
  TKeepRemoved keep(*this, TKeepRemoved::TTakeLoads{});
  if (keep.Gone()) return;
  x = IEHostCoord(x), y = IEHostCoord(y);
  TDudarEzView::MouseDown(button, shift, x, y);
  if (keep.Gone()) return;
  DoubleClickSeen = HasShift(shift, ssDouble);
  // The point held to the shown part of the picture: with OffX 10 and ShownWidth 200, an x of 250
  // becomes 209.
  const int32_t cx = IEClamp(x, OffX, OffX + ShownWidth - 1), cy = IEClamp(y, OffY, OffY + ShownHeight - 1);
  UndoSavedInPress = false;
  if (button != mbLeft || IsEmpty()) return;
  const bool ctrl = HasShift(shift, ssCtrl), dbl = HasShift(shift, ssDouble);
  // A press ends a running text edit first, then goes on as an ordinary press.
  if (textEditObject_ >= 0) {
    EndTextEdit();
    if (keep.Gone()) return;
    Update();
  }
  // Left over from an earlier press, this would make the coming release insert a point.
  InsertPolylineSegment = -1;
  // A point found by an earlier press must not be removed by this one's release.
  DraggedPolylinePoint = -1;
  DeferredSelect = false;
  ObjectsChangedInPress = false;
  rubberShown_ = false;
  // Two records of the same press: pressPoint_ is unclamped, because moves and the release compare
  // raw positions with it to see whether the mouse moved. DownPoint is clamped and is where drags
  // are measured from.
  pressPoint_ = {x, y};
  DownPoint = {cx, cy};
  // Taken before the branches below change an object, so the snapshot holds the state before the
  // press. MouseUp settles through DiscardPressUndo what becomes of it.
  SaveObjectsUndo();
  if (keep.Gone()) return;

  const TIEVObjectKind dragKind = DragCreateKind(VectorInteraction);
  TIEVObject& tpl = TemplateObject();
  // Drag kinds take precedence over the modes below. The press just notes the kind; the record is
  // added on release.
  if (dragKind != ievkNone) {
    CreatingKind = dragKind;
  } else if ((VectorInteraction & VI(viPutAngle)) && !dbl) {
    TPoint p{ClientToPictureX(x), ClientToPictureY(y)};
    const TPoint unset{kUnplacedAnglePoint, kUnplacedAnglePoint};
    // The first of three presses: the record is added with one point placed and two unset.
    // CreatingKind survives the releases in between, because MouseUp doesn't finish an angle.
    if (CreatingKind != ievkAngle) {
      CreatingKind = ievkAngle;
      tpl.Kind = ievkAngle;
      tpl.AnglePoints = {p, unset, unset};
      // Corners turned inside out enclose nothing until the third press works out the real bounds.
      tpl.X1 = tpl.Y1 = 1000000;
      tpl.X2 = tpl.Y2 = -1000000;
      AngleInProgress = AddObjectRecord(tpl);
      // The press added an object: its snapshot is the one to go back to.
      ObjectsChangedInPress = true;
      UnselectAll();
      if (keep.Gone()) return;
      Update();
    } else if (TIEVObject* o = ObjectByHandle(AngleInProgress)) {
      if (o->AnglePoints[1].X == kUnplacedAnglePoint) {
        if (ctrl) {
          IESnapTo45Degrees(o->AnglePoints[0].X, o->AnglePoints[0].Y, p.X, p.Y);
          // DownPoint moves to the snapped point, because MouseMove snaps the next arm of the
          // preview from there.
          DownPoint = {PictureToClientX(p.X), PictureToClientY(p.Y)};
        }
        o->AnglePoints[1] = p;
      } else {
        if (ctrl) IESnapTo45Degrees(o->AnglePoints[1].X, o->AnglePoints[1].Y, p.X, p.Y);
        o->AnglePoints[2] = p;
        const TRect r = IEAngleBounds(o->AnglePoints);
        o->X1 = tpl.X1 = r.Left;
        o->Y1 = tpl.Y1 = r.Top;
        o->X2 = tpl.X2 = r.Right;
        o->Y2 = tpl.Y2 = r.Bottom;
        // The angle is complete only now, so it is selected and announced here rather than on
        // release.
        SelectObject(AngleInProgress);
        if (keep.Gone() || !DoVectorialChanged() || !DoNewObject(AngleInProgress)) return;
        CreatingKind = ievkNone;
        AngleInProgress = -1;
      }
      Update();
    } else {
      CreatingKind = ievkNone;  // the angle was removed meanwhile
    }
  } else if (VectorInteraction & VI(viPutPolyline)) {
    if (!PolylineOutsideImage) x = cx, y = cy;
    // Starts a new polyline when none is in progress, or when the one in progress has been
    // removed. Later presses add points to the same record.
    if (CreatingKind != ievkPolyline || !ObjectByHandle(PolylineInProgress)) {
      CreatingKind = ievkPolyline;
      tpl.Kind = ievkPolyline;
      // A copy, so that clearing the points and turning the corners inside out leaves the
      // template's own values alone.
      TIEVObject fresh = tpl;
      fresh.PolylinePoints.clear();
      fresh.X1 = fresh.Y1 = 1000000;
      fresh.X2 = fresh.Y2 = -1000000;
      ObjectsChangedInPress = true;
      PolylineInProgress = AddObjectRecord(fresh);
      LastPolylinePoint = {x, y};
      AddPolylinePoint(PolylineInProgress, ClientToPictureX(x), ClientToPictureY(y));
      UnselectAll();
      if (keep.Gone()) return;
    } else {
      if (ctrl) {
        // Snapped against the previous point in client coordinates, so this has to come before
        // LastPolylinePoint is overwritten.
        IESnapTo45Degrees(LastPolylinePoint.X, LastPolylinePoint.Y, x, y);
        DownPoint = {x, y};
      }
      LastPolylinePoint = {x, y};
      AddPolylinePoint(PolylineInProgress, ClientToPictureX(x), ClientToPictureY(y));
      // The double click's own point has already been added above. With PolylineEndMode 2 the
      // polyline is finished by MouseUp instead.
      if (dbl && PolylineEndMode == 0) {
        const TIEVObject& o = *ObjectByHandle(PolylineInProgress);
        tpl.X1 = o.X1, tpl.Y1 = o.Y1, tpl.X2 = o.X2, tpl.Y2 = o.Y2;
        SelectObject(PolylineInProgress);
        if (keep.Gone() || !DoVectorialChanged()) return;
        ObjectsChangedInPress = false;
        if (!DoNewObject(PolylineInProgress)) return;
        CreatingKind = ievkNone;
        PolylineInProgress = -1;
      }
    }
    Update();
  } else if (VectorInteraction & VI(viEditPolyline)) {
    if (!PolylineOutsideImage) x = cx, y = cy;
    DraggedPolylinePoint = PolylinePointAt(x, y);
    // A point wins over a segment: segments are searched only when no point was hit, so a press
    // sets at most one of the two. The insertion itself waits for the release.
    InsertPolylineSegment = DraggedPolylinePoint == -1 ? PolylineSegmentAt(x, y) : -1;
  } else if (VectorInteraction & VI(viObjectSelect)) {
    if (!dbl) {
      GripAt(x, y, DragGrip);
      // No grip, or the centre grip while it is hidden, counts as a press on the object itself and
      // selects first. The grip is then read again, as the new selection can bring grips of its
      // own under the mouse.
      if ((DragGrip == 0 || (DragGrip == 3 && !ShowCenterGrip)) && SelectOnMouseDown) {
        SelectObjectAtPoint(HasShift(shift, ssShift), x, y, true);
        if (keep.Gone()) return;
        GripAt(x, y, DragGrip);
      }
      if (DragGrip != 0)
        for (int32_t h : selectedObjects_)
          if (TIEVObject* o = ObjectByHandle(h)) o->SavedRect = {o->X1, o->Y1, o->X2, o->Y2};
      Update();
    } else {
      double d = 0;
      const int32_t h = FindObjectAt(ClientToPictureX(x), ClientToPictureY(y), true, d);
      if (h >= 0) {
        if (!DoObjectDblClick(h)) return;
        const TIEVObject* o = ObjectByHandle(h);
        // A near hit still gets the double click handler, but editing the text needs an exact one.
        // The object is looked up after the handler, which may have changed the records.
        if (o && (o->Kind == ievkText || o->Kind == ievkMemo) && d == 0) {
          // A copy, since the deselect handlers may change selectedObjects_ while it is walked.
          const std::vector<int32_t> was = selectedObjects_;
          for (int32_t s : was)
            if (s != h && !DoUserDeselectObject(s)) return;
          // Asked before UnselectAll clears it, so that the select handler is told only of an
          // object that was not selected before.
          const bool w = IsSelected(h);
          UnselectAll();
          if (keep.Gone()) return;
          SelectObject(h);
          if (keep.Gone() || (!w && !DoUserSelectObject(h))) return;
          textEditObject_ = h;
          BeginTextEdit();
          if (keep.Gone()) return;
          Update();
        }
      }
    }
    if (keep.Gone()) return;
    if (TIEVExtendedObject* e = ExtendedExactlyAt(*this, x, y)) e->MouseDown(button, shift, x, y);
  }
  // Every branch above may end in a handler freeing the view.
  if (keep.Gone()) return;
  DragPoint = {x, y};
  // DragOffset holds the part of the drag already applied to the objects, in picture pixels, so it
  // starts at zero for each drag.
  DragOffset = {0, 0};
}

// ---------------------------------------------------------------------------
// Move
// ---------------------------------------------------------------------------
void TDudarEzVect::MouseMove(TShiftState shift, int32_t x, int32_t y) {
  // Gone() tells that a handler freed the view. It is asked after calls that can run handlers,
  // before members are touched again.
  TKeepRemoved keep(*this);
  x = IEHostCoord(x), y = IEHostCoord(y);
  // The move a double click brings must not start a drag.
  if (DoubleClickSeen) {
    DoubleClickSeen = false;
    return;
  }
  // Hiding the hint draws its saved bitmap back at the old place. This comes before the figures
  // are erased and redrawn, or the old pixels would cover the new drawing.
  if (TCanvas* c = windowCanvas()) HideMeasureHint(*c);
  TDudarEzView::MouseMove(shift, x, y);
  if (keep.Gone()) return;
  // A move to the very point of the press is no drag; going on would set ObjectsDragging for a
  // plain click.
  if (MouseCapture && x == pressPoint_.X && y == pressPoint_.Y) return;
  const bool ctrl = HasShift(shift, ssCtrl), alt = HasShift(shift, ssAlt);
  // Kept unclamped for length measuring, polylines outside the picture and the hint's place; x and
  // y are clamped for the rest.
  LastMousePos = {x, y};
  x = IEClamp(x, OffX, OffX + ShownWidth - 1);
  y = IEClamp(y, OffY, OffY + ShownHeight - 1);
  TIEVObject& tpl = TemplateObject();

  if (MouseCapture && CreatingKind != ievkNone) {
    ObjectsDragging = 1;
    // Style bit 4 lets an object be sized, here by the creating drag and further down by the
    // grips.
    const bool sizing = (tpl.Style & 4) != 0;
    if (!sizing && CreatingKind != ievkPolyline && CreatingKind != ievkAngle) {
      // A fixed-size object is placed where the button comes up.
      DownPoint = DragPoint = {x, y};
    } else {
      switch (CreatingKind) {
        case ievkLine:
        case ievkLineLabel:
          // A length may be measured beyond the picture's edge, so the clamped position is
          // replaced by the raw one.
          if (VectorInteraction & VI(viDragLength)) {
            x = LastMousePos.X, y = LastMousePos.Y;
            MeasureHintVisible = true;
          }
          eraseRubber(&TDudarEzVect::DrawRubberLine);
          AutoScrollToMouse();
          if (keep.Gone()) return;
          if (ctrl) IESnapTo45Degrees(DownPoint.X, DownPoint.Y, x, y);
          DragPoint = {x, y};
          drawRubber(&TDudarEzVect::DrawRubberLine);
          break;
        case ievkBox:
        case ievkExtended:
        case ievkEllipse:
        case ievkText:
        case ievkMemo: {
          const auto figure =
              CreatingKind == ievkEllipse ? &TDudarEzVect::DrawRubberEllipse : &TDudarEzVect::DrawRubberBox;
          eraseRubber(figure);
          AutoScrollToMouse();
          if (keep.Gone()) return;
          if (ctrl && CreatingKind != ievkText && CreatingKind != ievkMemo) {
            // Ctrl makes the figure square: the longer side, with its sign, is used for both axes.
            // From (100,100) to (130,120) the sides are 30 and 20, so DragPoint becomes (130,130).
            // The differences are taken in 64 bits so that they can't overflow.
            const int64_t dx = std::llabs(int64_t(DownPoint.X) - x), dy = std::llabs(int64_t(DownPoint.Y) - y);
            const int32_t d = dx > dy ? x - DownPoint.X : y - DownPoint.Y;
            DragPoint = {DownPoint.X + d, DownPoint.Y + d};
          } else {
            DragPoint = {x, y};
          }
          drawRubber(figure);
          break;
        }
        case ievkBitmap: {
          eraseRubber(&TDudarEzVect::DrawRubberBox);
          AutoScrollToMouse();
          if (keep.Gone()) return;
          DragPoint = {x, y};
          TIEBitmap* pic = GetSharedBitmap(tpl.BitmapIndex);
          // The height follows the width, and the mouse's y is dropped. For a 200 by 100 bitmap
          // dragged from (50,40) to x 150, y becomes 100 / 200 * 100 + 40 = 90. The width test
          // keeps the division from zero.
          if ((alt || ConstrainSelection || tpl.KeepAspectRatio) && pic && pic->Width() > 0)
            DragPoint.Y =
                IETruncI(double(pic->Height()) / pic->Width() * (double(DragPoint.X) - DownPoint.X) + DownPoint.Y);
          drawRubber(&TDudarEzVect::DrawRubberBox);
          break;
        }
        case ievkRuler:
          // Rulers and angles are not erased by a second drawing: the view is painted anew on each
          // move and the preview drawn over it.
          AutoScrollToMouse();
          if (keep.Gone()) return;
          if (ctrl) IESnapTo45Degrees(DownPoint.X, DownPoint.Y, x, y);
          DragPoint = {x, y};
          repaintNow();
          if (keep.Gone()) return;
          if (TCanvas* c = windowCanvas()) DrawRulerInProgress(*c);
          break;
        case ievkAngle:
          AutoScrollToMouse();
          if (keep.Gone()) return;
          DragPoint = {x, y};
          repaintNow();
          if (keep.Gone()) return;
          if (TCanvas* c = windowCanvas()) DrawAngleInProgress(*c);
          break;
        case ievkPolyline:
          // With the button held, each move adds a point, which gives freehand drawing. Unless
          // points outside the picture are allowed, the clamped position replaces the raw one
          // first.
          if (!PolylineOutsideImage) LastMousePos = {x, y};
          AddPolylinePoint(PolylineInProgress, ClientToPictureX(LastMousePos.X), ClientToPictureY(LastMousePos.Y));
          LastPolylinePoint = LastMousePos;
          Update();
          if (keep.Gone()) return;
          break;
        default:
          break;
      }
    }
  } else if (MouseCapture && DragGrip != 0) {
    DoBeforeVectorialChanged();
    if (keep.Gone()) return;
    ObjectsDragging = 1;
    AutoScrollToMouse();
    if (keep.Gone()) return;
    // Ctrl follows the first selected object alone, and only if it is a line kind. The end
    // opposite the grip is the anchor: the object's own moving end is snapped in picture
    // coordinates, then the mouse in client coordinates, so the step works from the same
    // direction.
    if (ctrl && !selectedObjects_.empty())
      if (TIEVObject* f = ObjectByHandle(selectedObjects_[0]); f && IsLineKind(f->Kind)) {
        if (DragGrip == 1) {
          IESnapTo45Degrees(f->X2, f->Y2, f->X1, f->Y1);
          IESnapTo45Degrees(PictureToClientX(f->X2), PictureToClientY(f->Y2), x, y);
        } else if (DragGrip == 2) {
          IESnapTo45Degrees(f->X1, f->Y1, f->X2, f->Y2);
          IESnapTo45Degrees(PictureToClientX(f->X1), PictureToClientY(f->Y1), x, y);
        }
      }
    // The whole offset since the press is converted, and the step is what it adds to the part
    // already applied, so truncation doesn't pile up. With InvZoomX 0.5, 3 client pixels give 1;
    // at 4 pixels the offset is 2 and the step 1.
    const int32_t dx = IETruncI((double(x) - DownPoint.X) * InvZoomX);
    const int32_t dy = IETruncI((double(y) - DownPoint.Y) * InvZoomY);
    const int32_t stepX = IEClampI(int64_t(dx) - DragOffset.X), stepY = IEClampI(int64_t(dy) - DragOffset.Y);
    DragOffset = {dx, dy};
    // Taken once before the loop, so that objects moved early in it don't shift the edge test for
    // the later ones.
    const TRect b = SelectionBoundsRect();
    const int32_t pw = IEBitmap ? IEBitmap->Width() : 0, ph = IEBitmap ? IEBitmap->Height() : 0;
    // A copy, because the handlers called in the loop may change the selection.
    const std::vector<int32_t> selection = selectedObjects_;
    for (int32_t h : selection) {
      TIEVObject* o = ObjectByHandle(h);
      if (!o) continue;
      // Inside this loop keep is the aspect ratio flag and hides the view guard of the same name;
      // a false result from the handler call is what ends the loop early.
      const bool keep = alt || ConstrainSelection || o->KeepAspectRatio;
      // Fresh copies for each object: a step changed for one must not reach the next.
      int32_t sx = stepX, sy = stepY;
      if (!DoObjectMoveResize(h, DragGrip, sx, sy)) return;
      o = ObjectByHandle(h);  // a handler may have added objects
      if (!o) continue;
      if (o->Style & 4) {
        switch (DragGrip) {
          case 1: ResizeObjectByGrip(h, sx, 1, keep, 0, 0, sy); break;
          case 2: ResizeObjectByGrip(h, 0, 2, keep, sy, sx, 0); break;
          case 4: ResizeObjectByGrip(h, 0, 4, keep, 0, sx, sy); break;
          case 5: ResizeObjectByGrip(h, sx, 5, keep, sy, 0, 0); break;
          case 6: ResizeObjectByGrip(h, sx, 6, keep, 0, 0, 0); break;
          case 7: ResizeObjectByGrip(h, 0, 7, keep, 0, sx, 0); break;
          case 8: ResizeObjectByGrip(h, 0, 8, keep, 0, 0, sy); break;
          case 9: ResizeObjectByGrip(h, 0, 9, keep, sy, 0, 0); break;
          case 10:
          case 11:
          case 12: {
            // Grips 10, 11 and 12 stand for the angle's points 0, 1 and 2.
            TPoint& p = o->AnglePoints[static_cast<size_t>(DragGrip - 10)];
            p.X = IEClampI(int64_t(p.X) + sx);
            p.Y = IEClampI(int64_t(p.Y) + sy);
            // The corners follow, or the moved angle could no longer be hit.
            if (CountAnglePoints(o->AnglePoints) == 3) {
              const TRect r = IEAngleBounds(o->AnglePoints);
              o->X1 = r.Left, o->Y1 = r.Top, o->X2 = r.Right, o->Y2 = r.Bottom;
            }
            break;
          }
          default: break;
        }
      }
      // Style bit 2 lets an object be moved. The selection's box as a whole must stay inside the
      // picture, and a step that would leave it is refused, not shortened: with a width of 100 and
      // a right edge of 95, a step of 6 gives 101 and nothing moves.
      if ((o->Style & 2) && DragGrip == 3) {
        const int64_t l = int64_t(b.Left) + sx, r = int64_t(b.Right) + sx, t = int64_t(b.Top) + sy,
                      bt = int64_t(b.Bottom) + sy;
        const bool inside = l >= 0 && t >= 0 && l < pw && r < pw && t < ph && bt < ph;
        if (inside || MoveObjectsOutside) MoveObject(h, sx, sy);
      }
    }
    Update();
    if (keep.Gone()) return;
  } else if (MouseCapture && (VectorInteraction & VI(viEditPolyline)) && DraggedPolylinePoint >= 0) {
    AutoScrollToMouse();
    if (keep.Gone()) return;
    const int32_t dx = IETruncI((double(x) - DownPoint.X) * InvZoomX);
    const int32_t dy = IETruncI((double(y) - DownPoint.Y) * InvZoomY);
    const int32_t stepX = IEClampI(int64_t(dx) - DragOffset.X), stepY = IEClampI(int64_t(dy) - DragOffset.Y);
    DragOffset = {dx, dy};
    // Point editing works on a single selected polyline. The index dates from the press, so it is
    // checked against the points there are now.
    TIEVObject* o = selectedObjects_.size() == 1 ? ObjectByHandle(selectedObjects_[0]) : nullptr;
    if (o && o->Kind == ievkPolyline && DraggedPolylinePoint < static_cast<int32_t>(o->PolylinePoints.size()) &&
        (stepX != 0 || stepY != 0)) {
      // Only the polyline's old and new boxes, with room for its grips and
      // pen, are drawn again: a drag is a stream of small moves. A pen wider
      // than that room widens it, or the old stroke's edge would stay shown.
      const double zoomedOut = std::max({1.0, InvZoomX, InvZoomY});
      // With a pen of 5 and an InvZoomX of 4 the room is 20 picture pixels; with ZoomObjectsWidth
      // it is 5, and the minimum of 8 applies.
      const int64_t room = ZoomObjectsWidth ? int64_t(o->PenWidth) : int64_t(std::ceil(o->PenWidth * zoomedOut));
      const int64_t m = std::max<int64_t>(8, room);
      auto area = [this, m](const TIEVObject& obj) {
        return Rect(PictureToClientX(IEClampI(int64_t(obj.X1) - m)), PictureToClientY(IEClampI(int64_t(obj.Y1) - m)),
                    PictureToClientX(IEClampI(int64_t(obj.X2) + m)), PictureToClientY(IEClampI(int64_t(obj.Y2) + m)));
      };
      // The old box must be read before the point moves. The new one is read after
      // NormalizePolyline, and their union covers both strokes.
      const TRect before = area(*o);
      TPoint& p = o->PolylinePoints[static_cast<size_t>(DraggedPolylinePoint)];
      p.X = IEClampI(int64_t(p.X) + stepX);
      p.Y = IEClampI(int64_t(p.Y) + stepY);
      NormalizePolyline(*o);
      // Tells the release that there is a change to announce and keep.
      polylinePointMoved_ = true;
      TRect both, shown;
      UnionRect(both, before, area(*o));
      if (IntersectRect(shown, both, Rect(0, 0, ClientWidth(), ClientHeight()))) InvalidateRectEx(shown);
    }
  } else if (MouseCapture && (VectorInteraction & VI(viObjectSelect)) && RectangleSelection) {
    eraseRubber(&TDudarEzVect::DrawRubberBox);
    AutoScrollToMouse();
    if (keep.Gone()) return;
    DragPoint = {x, y};
    // Without Shift the selection is rebuilt on every move, so objects drop out again when the
    // rectangle shrinks. With Shift the rectangle adds to what is selected.
    if (!HasShift(shift, ssShift)) ClearSelection();
    if (keep.Gone()) return;
    int32_t l = ClientToPictureX(DownPoint.X), t = ClientToPictureY(DownPoint.Y);
    int32_t r = ClientToPictureX(DragPoint.X), b = ClientToPictureY(DragPoint.Y);
    // A drag up or to the left gives the corners in reverse.
    IEOrderCorners(l, t, r, b);
    SelectObjectsInRect(kAllObjects, l, t, r, b);
    if (keep.Gone()) return;
    if (OnSelectObject) OnSelectObject(this);
    if (keep.Gone()) return;
    // Shows the new selection. The rectangle comes after it, as the paint would wipe it.
    repaintNow();
    if (keep.Gone()) return;
    drawRubber(&TDudarEzVect::DrawRubberBox);
  } else if (!MouseCapture) {
    // Between presses a line runs from the last point placed to the mouse. Snapping changes
    // LastMousePos itself, so the measure hint below follows the snapped end as well.
    if (CreatingKind == ievkPolyline) {
      eraseRubber(&TDudarEzVect::DrawRubberLine);
      AutoScrollToMouse();
      if (keep.Gone()) return;
      if (ctrl) IESnapTo45Degrees(LastPolylinePoint.X, LastPolylinePoint.Y, LastMousePos.X, LastMousePos.Y);
      DragPoint = LastMousePos;
      DownPoint = LastPolylinePoint;
      drawRubber(&TDudarEzVect::DrawRubberLine);
      if (VectorInteraction & VI(viDragLength)) MeasureHintVisible = true;
    } else if (CreatingKind == ievkAngle) {
      if (ctrl) IESnapTo45Degrees(DownPoint.X, DownPoint.Y, x, y);
      DragPoint = {x, y};
      repaintNow();
      if (keep.Gone()) return;
      if (TCanvas* c = windowCanvas()) DrawAngleInProgress(*c);
    } else {
      double d = 0;
      const int32_t h = FindObjectAt(ClientToPictureX(x), ClientToPictureY(y), false, d);
      if (h >= 0 && !DoObjectOver(h)) return;
    }
    if (VectorInteraction & VI(viEditPolyline)) {
      // Points are tested before segments, as in the press. Ctrl has its own cursor over a point
      // because a release with Ctrl removes it.
      if (PolylinePointAt(x, y) >= 0)
        SetTempCursor(ctrl ? 1792 : 1790);
      else if (PolylineSegmentAt(x, y) >= 0)
        SetTempCursor(1791);
      else
        RestoreCursor();
    }
    if (VectorInteraction & VI(viObjectSelect)) {
      uint8_t g = 0;
      GripAt(x, y, g);
      if (g == 0)
        RestoreCursor();
      else
        SetTempCursor(GripCursor(g));
    }
  }
  if (TCanvas* c = windowCanvas()) {
    HideMeasureHint(*c);
    ShowMeasureHint(*c, LastMousePos.X, LastMousePos.Y);
    if (keep.Gone()) return;
  }
  double d = 0;
  int32_t under = FindObjectAtViewPoint(x, y, d);
  // An object that is merely near counts as none for entering and leaving.
  if (d != 0 || under < 0) under = -1;
  // The old object is told of the leave before the new one hears of the enter, and the handle is
  // stored after both. Handles are kept instead of pointers, so an object removed meanwhile simply
  // isn't found.
  if (ExtendedObjectUnderMouse >= 0 && ExtendedObjectUnderMouse != under)
    if (TIEVExtendedObject* e = ExtendedOf(*this, ExtendedObjectUnderMouse)) e->MouseLeave();
  if (keep.Gone()) return;
  if (under >= 0 && under != ExtendedObjectUnderMouse)
    if (TIEVExtendedObject* e = ExtendedOf(*this, under)) e->MouseEnter();
  if (keep.Gone()) return;
  ExtendedObjectUnderMouse = under;
  // Looked up again: a leave or enter handler may have changed the objects.
  if (TIEVExtendedObject* e = ExtendedOf(*this, under)) e->MouseMove(shift, x, y);
}

// ---------------------------------------------------------------------------
// Release
// ---------------------------------------------------------------------------
void TDudarEzVect::MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  TKeepRemoved keep(*this);
  x = IEHostCoord(x), y = IEHostCoord(y);
  TDudarEzView::MouseUp(button, shift, x, y);
  if (keep.Gone()) return;
  DoubleClickSeen = HasShift(shift, ssDouble);
  const bool notMoved = x == pressPoint_.X && y == pressPoint_.Y;
  // One copy serves the whole release, so a handler that switches the mode doesn't change how the
  // rest of it is handled.
  const TIEVectInteract vi = VectorInteraction;
  // An angle is finished by its third press, and a polyline by a release only in PolylineEndMode
  // 2. Otherwise CreatingKind stays set for the next press.
  bool finish = button == mbLeft && CreatingKind != ievkAngle &&
                (CreatingKind != ievkPolyline || PolylineEndMode == 2);
  // With viNoClickCreate a release in place creates nothing, unless selecting or measuring an area
  // or perimeter is on too.
  if (notMoved && (vi & VI(viNoClickCreate)) && !(vi & (VI(viObjectSelect) | VI(viPerimeter) | VI(viArea))))
    finish = false;
  if (finish) {
    if (textEditObject_ >= 0) return;
    rubberShown_ = false;
    if (CreatingKind != ievkNone) {
      TIEVObject& tpl = TemplateObject();
      // Fixed-size objects come here even after a drag, since MouseMove keeps both points equal. A
      // 40 by 20 template at picture point (100,60) spans (100,60) to (140,80), or (80,50) to
      // (120,70) when centred.
      if (DragPoint == DownPoint) {
        // A click: the template's size, at the click or centred on it.
        // The host's template may span the whole range: worked out wide.
        const int64_t w = int64_t(tpl.X2) - tpl.X1, h = int64_t(tpl.Y2) - tpl.Y1;
        const int32_t mx = ClientToPictureX(DownPoint.X), my = ClientToPictureY(DownPoint.Y);
        tpl.X1 = CenterNewObjects ? IEClampI(mx - w / 2) : mx;
        tpl.Y1 = CenterNewObjects ? IEClampI(my - h / 2) : my;
        tpl.X2 = IEClampI(tpl.X1 + w);
        tpl.Y2 = IEClampI(tpl.Y1 + h);
      } else {
        tpl.X1 = ClientToPictureX(DownPoint.X);
        tpl.Y1 = ClientToPictureY(DownPoint.Y);
        tpl.X2 = ClientToPictureX(DragPoint.X);
        tpl.Y2 = ClientToPictureY(DragPoint.Y);
      }
      tpl.Kind = CreatingKind;
      // The drag points cover at most a polyline's last stretch, so its corners come from the
      // record.
      if (CreatingKind == ievkPolyline)
        if (const TIEVObject* p = ObjectByHandle(PolylineInProgress))
          tpl.X1 = p->X1, tpl.Y1 = p->Y1, tpl.X2 = p->X2, tpl.Y2 = p->Y2;
      if (vi & VI(viDragLength)) {
        // Measuring a length adds no object. The hint must be hidden before the flag is cleared,
        // since HideMeasureHint does nothing once it is off.
        if (TCanvas* c = windowCanvas()) HideMeasureHint(*c);
        MeasureHintVisible = false;
        if (OnDragLenEnd) OnDragLenEnd(this, LastMeasure);
        if (keep.Gone()) return;
      } else {
        DoBeforeVectorialChanged();
        if (keep.Gone()) return;
        // A polyline got its record at the press; other kinds get theirs here. The calls below
        // take the new object to be the last record.
        if (CreatingKind != ievkPolyline) {
          TIEVObject made = tpl;
          made.PolylinePoints.clear();
          AddObjectRecord(made);
        }
        UnselectAll();
        if (keep.Gone()) return;
        if (!DoNewObject(ObjectRecordCount() - 1)) return;
        SelectObject(kLastObject);
        if (keep.Gone()) return;
        ObjectsChangedInPress = true;
        // A new text opened for editing is not announced as a change here; other new objects are.
        if (EditNewText && (tpl.Kind == ievkText || tpl.Kind == ievkMemo)) {
          textEditObject_ = ObjectRecordCount() - 1;
          BeginTextEdit();
          if (keep.Gone()) return;
        } else if (!DoVectorialChanged()) {
          return;
        }
        PolylineInProgress = -1;
      }
    } else {
      // What is left for the selecting branch is a plain click: no grip, or the move grip released
      // in place, with no rectangle drawn. If the press has already selected, the click selects
      // again only when that was deferred.
      if ((DragGrip != 0 && (!notMoved || DragGrip != 3)) || !(vi & (VI(viObjectSelect) | VI(viEditPolyline))) ||
          DragPoint != DownPoint) {
        // A grip pressed and released in place changed nothing: the press's
        // snapshot is not kept for it.
        if (DragGrip != 0 && !notMoved) {
          // Dragging a grip past the opposite side leaves the corners reversed, so they are put in
          // order once the drag is over. Lines keep their direction, and polylines are left alone.
          for (int32_t h : selectedObjects_)
            if (TIEVObject* o = ObjectByHandle(h); o && !IsLineKind(o->Kind) && o->Kind != ievkPolyline)
              IEOrderCorners(o->X1, o->Y1, o->X2, o->Y2);
          if (!DoVectorialChanged()) return;
        }
      } else if (!SelectOnMouseDown || DeferredSelect) {
        SelectObjectAtPoint(HasShift(shift, ssShift), x, y, false);
        if (keep.Gone()) return;
      }
    }
    if (selectedObjects_.size() == 1) {
      const int32_t h = selectedObjects_[0];
      bool changed = polylinePointMoved_;
      // The compound assignment doesn't short-circuit, so the point is removed even when an
      // earlier move has already set the flag.
      if (DraggedPolylinePoint >= 0 && HasShift(shift, ssCtrl)) changed |= RemovePolylinePoint(h, DraggedPolylinePoint);
      if (InsertPolylineSegment >= 0) {
        changed |= InsertPolylinePoint(h, InsertPolylineSegment, x, y);
        InsertPolylineSegment = -1;
      }
      // Point edits change the objects: the press's snapshot is kept.
      if (changed && !DoVectorialChanged()) return;
    }
    Update();
    if (keep.Gone()) return;
    CreatingKind = ievkNone;
    DragGrip = 0;
    // After a drag the whole view is painted, which also clears what is left of the previews.
    if (ObjectsDragging > 0) {
      ObjectsDragging = 0;
      repaintNow();
      if (keep.Gone()) return;
    }
  }
  // Reset outside the branch above, so that a release which finished nothing doesn't pass point
  // state on to the next one.
  polylinePointMoved_ = false;
  DraggedPolylinePoint = -1;
  if (vi & VI(viObjectSelect)) {
    double d = 0;
    const int32_t h = FindObjectAtViewPoint(x, y, d);
    if (h >= 0 && !DoObjectClick(h)) return;
  }
  // Comes after the edits and handlers above, when it is settled whether the press changed the
  // objects.
  if (button == mbLeft) DiscardPressUndo();
  if (TIEVExtendedObject* e = ExtendedExactlyAt(*this, x, y)) e->MouseUp(button, shift, x, y);
  if (keep.Gone()) return;
  if (TCanvas* c = windowCanvas()) ShowMeasureHint(*c, x, y);
}

// ---------------------------------------------------------------------------
// Previews
// ---------------------------------------------------------------------------
void TDudarEzVect::DrawRulerInProgress(TCanvas& canvas) {
  const TQuietCanvasTools quiet(canvas);
  TIECanvas c(canvas, false, true);
  TIEVObject& t = TemplateObject();
  // Drawn from the template, as a ruler has no record until the release. Its end points are
  // already client coordinates and need no mapping.
  DrawRuler(c, DownPoint.X, DownPoint.Y, DragPoint.X, DragPoint.Y, t.Font, InvZoomX, InvZoomY, t.RulerType, t.PenWidth,
            t.PenColor, t.RulerUnit, -1, t.DrawnRect);
}

void TDudarEzVect::DrawAngleInProgress(TCanvas& canvas) {
  const TQuietCanvasTools quiet(canvas);
  TIEVObject* o = ObjectByHandle(AngleInProgress);
  if (!o) return;
  // A copy, so that the mouse position filled in below doesn't become a point of the object.
  std::array<TPoint, 3> points = o->AnglePoints;
  const int32_t placed = CountAnglePoints(points);
  if (placed == 0) return;
  // The mouse stands in for the next point: with one placed it is points[1] and a single arm is
  // previewed, with two it is points[2]. It is mapped to the picture because the placed points are
  // picture coordinates.
  if (placed < 3) points[static_cast<size_t>(placed)] = {ClientToPictureX(DragPoint.X), ClientToPictureY(DragPoint.Y)};
  TIECanvas c(canvas, false, true);
  DrawAngle(c, points, o->Font, InvZoomX, InvZoomY, 1, true, o->DrawnRect, o->PenWidth, o->PenColor);
}
