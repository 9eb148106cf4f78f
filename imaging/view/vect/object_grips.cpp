// Grips of the selected objects (drawing and finding them), selecting at a
// point or in a rectangle, moving and resizing, polyline points, and the
// rubber bands of a drag.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/vect/objects.h"

namespace {

// For these kinds the two corners are the ends of a stroke, so they get two end grips instead of
// the eight around a box.
bool IsLineKind(TIEVObjectKind k) { return k == ievkLine || k == ievkRuler || k == ievkLineLabel; }

// Equal edges in both directions mean that no label box is recorded; a box with extent on just one
// axis still counts.
bool HasLabelRect(const TIEVObject& o) {
  return o.LabelRect.Right != o.LabelRect.Left || o.LabelRect.Bottom != o.LabelRect.Top;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mapping
// ---------------------------------------------------------------------------
void TDudarEzVect::ObjectViewCorners(const TIEVObject& o, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
  // The corners keep the object's own order: x1 may lie right of x2 and y1 below y2. Callers that
  // need a proper rectangle order them afterwards.
  x1 = PictureToClientX(o.X1);
  y1 = PictureToClientY(o.Y1);
  // If the mapping multiplies by a zoom of 4 with no scroll, X2 = 9 goes through 10 to 40 and
  // gives 39, the last view pixel of that picture pixel; mapping 9 itself would stop at 36.
  if (o.Kind == ievkBitmap && (ZoomFactorX != 1 || ZoomFactorY != 1)) {
    // A zoomed picture covers its last pixel whole.
    x2 = IEClampI(int64_t(PictureToClientX(IEClampI(int64_t(o.X2) + 1))) - 1);
    y2 = IEClampI(int64_t(PictureToClientY(IEClampI(int64_t(o.Y2) + 1))) - 1);
  } else {
    x2 = PictureToClientX(o.X2);
    y2 = PictureToClientY(o.Y2);
  }
}

// Recorded points live in the space of PolylineBounds: each is taken relative to that box, scaled,
// and set off from X1, Y1 before the view mapping. With Left = 10, sx = 2 and X1 = 100, a recorded
// X of 15 lies at picture column 110. The result keeps the order and indices of PolylinePoints, on
// which PolylinePointAt and PolylineSegmentAt rely.
std::vector<TPoint> TDudarEzVect::PolylineViewPoints(const TIEVObject& o) {
  double sx, sy;
  PolylineScale(o, sx, sy);
  std::vector<TPoint> out;
  out.reserve(o.PolylinePoints.size());
  for (const TPoint& p : o.PolylinePoints)
    out.push_back({PictureToClientX(IEClampI(int64_t(IERoundI((double(p.X) - o.PolylineBounds.Left) * sx)) + o.X1)),
                   PictureToClientY(IEClampI(int64_t(IERoundI((double(p.Y) - o.PolylineBounds.Top) * sy)) + o.Y1))});
  return out;
}

// ---------------------------------------------------------------------------
// Drawing grips and rubber bands
// ---------------------------------------------------------------------------
void TDudarEzVect::DrawGrip(TCanvas& canvas, TIECanvas& c, int32_t x, int32_t y, int32_t kind) {
  // A grip image replaces the drawn shapes of both kinds, and the pen and brush settings further
  // down are then not used.
  if (ObjGripImage && ObjGripImage->Width() > 0 && ObjGripImage->Height() > 0) {
    const int32_t w = ObjGripImage->Width(), h = ObjGripImage->Height();
    // PointOnGrip measures with GripSize, so the area that reacts follows the picture's larger
    // side: an image of 32 by 20 gives 16.
    GripSize = std::max(w, h) / 2;
    // The conversion to 24 bits and the change of location are done on a copy, so ObjGripImage
    // keeps its own format.
    TIEBitmap drawable;
    drawable.Assign(ObjGripImage.get());
    if (drawable.PixelFormat() != ie24RGB) drawable.SetPixelFormat(ie24RGB);
    drawable.SetLocation(ieTBitmap);
    // A grip whose picture would reach past the coordinate range lies far
    // outside any window: nothing of it shows.
    const int64_t left = int64_t(x) - w / 2, top = int64_t(y) - h / 2;
    if (left < INT32_MIN || top < INT32_MIN || left + w > INT32_MAX || top + h > INT32_MAX) return;
    canvas.Draw(static_cast<int32_t>(left), static_cast<int32_t>(top), *drawable.GetTBitmap());
    return;
  }
  c.Pen().SetWidth(static_cast<float>(GripPen.Width));
  c.Pen().SetColor(GripPen.Color);
  c.Pen().SetStyle(GripPen.Style);
  c.Pen().SetMode(GripPen.Mode);
  c.Brush().SetColor(GripBrush.Color);
  c.Brush().SetStyle(GripBrush.Style);
  c.Brush().SetTransparency(180);
  c.Pen().SetTransparency(180);
  // A grip at a corner far outside the window still has its four sides.
  const int32_t l = IEClampI(int64_t(x) - GripSize), t = IEClampI(int64_t(y) - GripSize);
  const int32_t r = IEClampI(int64_t(x) + GripSize), b = IEClampI(int64_t(y) + GripSize);
  // Kind 0 follows GripShape, and a shape other than 0 or 1 draws nothing, though GripAt still
  // finds the grip. Kind 1 is the centre grip.
  if (kind == 0) {
    if (GripShape == 0)
      c.Rectangle(l, t, r, b);
    else if (GripShape == 1)
      c.Ellipse(l, t, r, b);
  } else if (kind == 1) {
    // The diamond is drawn with a thin line whatever GripPen.Width set above, and ends where it
    // began so that it closes.
    c.Pen().SetWidth(1);
    c.MoveTo(x, t);
    c.LineTo(r, y);
    c.LineTo(x, b);
    c.LineTo(l, y);
    c.LineTo(x, t);
  }
}

void TDudarEzVect::DrawObjectGrips(TCanvas& canvas, const TIEVObject& o) {
  int32_t x1, y1, x2, y2;
  ObjectViewCorners(o, x1, y1, x2, y2);
  // GripAt makes the same test with the same inclusive edges, so an object that shows no grips
  // here cannot be caught by them either. Change both together.
  if (!IERectanglesOverlap(x1, y1, x2, y2, OffX, OffY, OffX + ShownWidth - 1, OffY + ShownHeight - 1)) return;
  TIECanvas c(canvas, true, true);
  // Bit 1 is the one FindObjectAt asks for when it looks for selectable objects. Without it the
  // corner and side grips are left out, while the centre grip below does not depend on it.
  if (o.Style & 1) {
    if (o.Kind == ievkAngle) {
      // While an angle is being placed it may have fewer than three points; the unplaced ones get
      // no grip.
      for (int32_t i = 0; i < CountAnglePoints(o.AnglePoints); ++i) {
        const TPoint p = o.AnglePoints[static_cast<size_t>(i)];
        DrawGrip(canvas, c, PictureToClientX(p.X), PictureToClientY(p.Y), 0);
      }
    } else {
      DrawGrip(canvas, c, x1, y1, 0);
      DrawGrip(canvas, c, x2, y2, 0);
      if (!IsLineKind(o.Kind)) {
        // The sum is taken in 64 bits because two large coordinates would overflow 32. GripAt
        // computes the same middles, so what is drawn is what reacts.
        const int32_t mx = static_cast<int32_t>((int64_t(x1) + x2) / 2), my = static_cast<int32_t>((int64_t(y1) + y2) / 2);
        DrawGrip(canvas, c, x2, y1, 0);
        DrawGrip(canvas, c, x1, y2, 0);
        DrawGrip(canvas, c, x1, my, 0);
        DrawGrip(canvas, c, x2, my, 0);
        DrawGrip(canvas, c, mx, y1, 0);
        DrawGrip(canvas, c, mx, y2, 0);
      }
    }
  }
  if (ShowCenterGrip) {
    // The half extent is added to the smaller corner, hence the ordering first. Corners 10 and 20
    // give 10 + 11 / 2 = 15, the same point GripAt tests.
    IEOrderCorners(x1, y1, x2, y2);
    DrawGrip(canvas, c, IEClampI(x1 + (int64_t(x2) - x1 + 1) / 2), IEClampI(y1 + (int64_t(y2) - y1 + 1) / 2), 1);
  }
}

void TDudarEzVect::DrawSelectionGrips(TCanvas& canvas) {
  for (int32_t h : selectedObjects_)
    if (const TIEVObject* o = ObjectByHandle(h)) DrawObjectGrips(canvas, *o);
}

namespace {

// An inverting pen: a second drawing of the same figure restores the pixels.
struct InvertingPen {
  // Pen and brush are both saved before anything is changed, since a user of this scope may alter
  // the brush as well, as DrawRubberEllipse does.
  explicit InvertingPen(TCanvas& c) : canvas(c), saved() {
    saved.Assign(&c.Pen());
    savedBrush.Assign(&c.Brush());
    c.Pen().Mode = pmNot;
    c.Pen().Width = 1;
    c.Pen().Style = psSolid;
  }
  ~InvertingPen() {
    canvas.Pen().Assign(&saved);
    canvas.Brush().Assign(&savedBrush);
  }
  // Held by reference: the canvas must outlive this object, whose destructor writes to it.
  TCanvas& canvas;
  TPen saved;
  TBrush savedBrush;
};

}  // namespace

// To erase the line, call this again with DownPoint and DragPoint unchanged; moving DragPoint
// first would leave the old line on the canvas and invert a new one. The box and the ellipse work
// the same way.
void TDudarEzVect::DrawRubberLine(TCanvas& canvas) {
  InvertingPen pen(canvas);
  canvas.MoveTo(DownPoint.X, DownPoint.Y);
  canvas.LineTo(DragPoint.X, DragPoint.Y);
}

void TDudarEzVect::DrawRubberBox(TCanvas& canvas) {
  InvertingPen pen(canvas);
  const TPoint a = DownPoint, b = DragPoint;
  canvas.Polyline({a, TPoint{b.X, a.Y}, b, TPoint{a.X, b.Y}, a});
}

void TDudarEzVect::DrawRubberEllipse(TCanvas& canvas) {
  InvertingPen pen(canvas);
  // A filled interior would cover the picture, and a second drawing would not bring it back. The
  // scope above restores the brush.
  canvas.Brush().Style = bsClear;
  int32_t x1 = DownPoint.X, y1 = DownPoint.Y, x2 = DragPoint.X, y2 = DragPoint.Y;
  // Ordering comes first so that the added 1 falls on the right and bottom sides, which the
  // ellipse's bounding box excludes.
  IEOrderCorners(x1, y1, x2, y2);
  canvas.Ellipse(x1, y1, x2 + 1, y2 + 1);
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------
void TDudarEzVect::SelectObject(int32_t h) {
  // With no records this gives -1, which the h >= 0 test below turns away.
  if (h == kLastObject) h = ObjectRecordCount() - 1;
  // A handle already there is not added twice: a drag would move it twice.
  if (ObjectByHandle(h) && h >= 0 && !IsSelected(h)) AddToSelection(h);
  // The handler is called even when nothing was added. It may free the view, so no member is
  // touched after it, and callers that go on must check for that.
  if (OnSelectObject) OnSelectObject(this);
}

void TDudarEzVect::UnselectAll() {
  // The token is taken before the selection is cleared, because afterwards there may be no view
  // left to ask.
  const std::weak_ptr<char> alive = Life();
  ClearSelection();
  // The selection's handler may free the view.
  if (alive.expired()) return;
  Update();
}

// Returns an index into selectedObjects_, not a handle, or -4 when nothing is hit. The first
// selected object that is hit wins, not the nearest.
int32_t TDudarEzVect::GripAt(int32_t x, int32_t y, uint8_t& grip) {
  grip = 0;
  // A first pass collects how much work each distance test would like, so that the share passed to
  // ObjectDistance is settled before the first object is measured.
  std::vector<int64_t> demands;
  for (const int32_t h : selectedObjects_)
    if (const TIEVObject* o = ObjectByHandle(h)) demands.push_back(hitTestDemand(*o));
  const int64_t share = IEHitTestShare(std::move(demands));
  for (size_t i = 0; i < selectedObjects_.size(); ++i) {
    const TIEVObject* po = ObjectByHandle(selectedObjects_[i]);
    if (!po) continue;
    const TIEVObject& o = *po;
    int32_t x1, y1, x2, y2;
    ObjectViewCorners(o, x1, y1, x2, y2);
    // Two sets of corners are kept: the grip codes belong to the object's own corners, while the
    // centre and the inside test need ordered ones.
    int32_t a = x1, b = y1, c = x2, d = y2;
    IEOrderCorners(a, b, c, d);
    if (!IERectanglesOverlap(x1, y1, x2, y2, OffX, OffY, OffX + ShownWidth - 1, OffY + ShownHeight - 1)) continue;
    uint8_t g = 0;
    const int32_t px = ClientToPictureX(x), py = ClientToPictureY(y);
    // Code 1 is the corner X1, Y1 and code 2 the corner X2, Y2; when both lie under the pointer, 1
    // wins.
    if (PointOnGrip(x1, y1, x, y)) {
      g = 1;
    } else if (PointOnGrip(x2, y2, x, y)) {
      g = 2;
    } else if (!ShowCenterGrip) {
      // Without a centre grip the object itself is the handle for moving, code 3, when the point
      // is less than one picture unit away. A negative distance means it cannot be hit.
      const double dist = ObjectDistance(o, px, py, share);
      if (dist >= 0 && dist < 1) g = 3;
    } else if (PointOnGrip(IEClampI((int64_t(c) - a + 1) / 2 + a), IEClampI((int64_t(d) - b + 1) / 2 + b), x, y)) {
      g = 3;
    }
    if (!IsLineKind(o.Kind)) {
      const int32_t xm = static_cast<int32_t>((int64_t(x1) + x2) / 2), ym = static_cast<int32_t>((int64_t(y1) + y2) / 2);
      // The order of this table defines codes 4 to 9: 4 is X2, Y1 and 5 is X1, Y2, which
      // ResizeObjectByGrip relies on, then the left, right, top and bottom middles. A match
      // replaces a code found above, so on a tiny object these win over corners 1 and 2.
      const TPoint side[6] = {{x2, y1}, {x1, y2}, {x1, ym}, {x2, ym}, {xm, y1}, {xm, y2}};
      for (uint8_t k = 0; k < 6; ++k)
        if (PointOnGrip(side[k].X, side[k].Y, x, y)) {
          g = static_cast<uint8_t>(4 + k);
          break;
        }
    }
    if (o.Kind == ievkAngle) {
      // Its own three points decide; elsewhere on it or in its box it moves.
      const bool onIt = g == 3 || IEPointInsideRect(x, y, a, b, c, d);
      // Corner and side codes mean nothing for an angle and are dropped here. Its points then
      // answer 10, 11 and 12 in their stored order.
      g = onIt ? 3 : 0;
      for (int32_t k = 0; k < CountAnglePoints(o.AnglePoints); ++k) {
        const TPoint p = o.AnglePoints[static_cast<size_t>(k)];
        if (PointOnGrip(PictureToClientX(p.X), PictureToClientY(p.Y), x, y)) {
          g = static_cast<uint8_t>(10 + k);
          break;
        }
      }
    }
    // The label box is kept in picture coordinates, hence px and py. A point inside it counts as
    // the line's second end.
    if (o.Kind == ievkLineLabel && HasLabelRect(o) &&
        IERectangleDistance(px, py, o.LabelRect.Left, o.LabelRect.Top, o.LabelRect.Right, o.LabelRect.Bottom, true,
                            1) == 0)
      g = 2;
    // Without bit 4 the object cannot be resized, so a hit on one of its grips becomes a move: a
    // corner hit of 1 turns into 3.
    if (g != 0 && !(o.Style & 4)) g = 3;
    if (g != 0) {
      grip = g;
      return static_cast<int32_t>(i);
    }
  }
  return -4;
}

void TDudarEzVect::SelectObjectAtPoint(bool shift, int32_t x, int32_t y, bool atMouseDown) {
  double d;
  const int32_t h = FindObjectAt(ClientToPictureX(x), ClientToPictureY(y), true, d);
  TKeepRemoved keep(*this);
  // False when a handler freed the view.
  auto deselectAll = [&](int32_t except) {
    // The loop runs over a copy because a handler may change the selection while it is being
    // walked.
    const std::vector<int32_t> was = selectedObjects_;
    for (int32_t s : was)
      if (s != except && !DoUserDeselectObject(s)) return false;
    // This clears the excepted object too; it was only spared the report, and the caller selects
    // it again.
    UnselectAll();
    return !keep.Gone();
  };
  // A click on nothing empties the selection, unless shift is held to extend it.
  if (h < 0) {
    if (!shift) deselectAll(kNoObject);
    return;
  }
  const bool w = IsSelected(h);
  DeferredSelect = w && SelectOnMouseDown && atMouseDown;
  // The user may be about to drag the whole selection: decided at the release.
  if (DeferredSelect) return;
  // Shift on a selected object takes it out. The host is told first, and if its handler frees the
  // view the object is not touched.
  if (w && shift) {
    if (DoUserDeselectObject(h)) UnselectObject(h);
  } else if (w) {
    // A plain click on one of several selected objects leaves just that one, without telling the
    // host that it was deselected.
    if (deselectAll(h)) SelectObject(h);
  } else {
    if (!shift && !deselectAll(kNoObject)) return;
    SelectObject(h);
    if (!keep.Gone()) DoUserSelectObject(h);
  }
}

void TDudarEzVect::SelectObjectsInRect(int32_t h, int32_t l, int32_t t, int32_t r, int32_t b) {
  // Both values stand for all objects; each is then tested by a call with its own handle.
  if (h == kAllObjects || h == kNoObject) {
    for (int32_t i = 0; i < ObjectCount(); ++i) SelectObjectsInRect(ObjectAt(i), l, t, r, b);
    return;
  }
  const TIEVObject* o = ObjectByHandle(h);
  if (!o || h < 0) return;
  int32_t x1 = o->X1, y1 = o->Y1, x2 = o->X2, y2 = o->Y2;
  // These kinds may be stored with their corners swapped, which would make the containment test
  // below fail.
  if (IsLineKind(o->Kind) || o->Kind == ievkPolyline || o->Kind == ievkAngle) IEOrderCorners(x1, y1, x2, y2);
  // The object must lie wholly inside, edges included: one from 10 to 20 is taken by a rectangle
  // from 10 to 20, one from 10 to 21 is not. Objects selected before stay selected.
  if (x1 >= l && x2 <= r && y1 >= t && y2 <= b && !IsSelected(h)) AddToSelection(h);
}

// ---------------------------------------------------------------------------
// Moving and resizing
// ---------------------------------------------------------------------------
void TDudarEzVect::ResizeObjectByGrip(int32_t h, int32_t dx1, uint8_t grip, bool keepAspect, int32_t dy2, int32_t dx2,
                                      int32_t dy1) {
  // Mind the parameter order: the offsets arrive as dx1, dy2, dx2, dy1, with the grip and the
  // aspect flag after the first.
  TIEVObject* o = ObjectByHandle(h);
  if (!o) return;
  o->X1 = IEClampI(int64_t(o->X1) + dx1);
  o->Y1 = IEClampI(int64_t(o->Y1) + dy1);
  o->X2 = IEClampI(int64_t(o->X2) + dx2);
  o->Y2 = IEClampI(int64_t(o->Y2) + dy2);
  if (!keepAspect) return;
  // The new width sets the height, using the proportions of SavedRect. Saved as 100 by 50 and now
  // 200 wide, m is 200 * 50 = 10000 and m / n is 100, the new height.
  const TRect& s = o->SavedRect;
  const double m = (double(o->X2) - o->X1) * (double(s.Bottom) - s.Top);
  const double n = double(s.Right) - s.Left;
  if (m == 0 || n == 0) return;
  // The edge that belongs to the dragged grip gives way and the opposite one stays: 1 and 4 lie on
  // Y1, 2 and 5 on Y2. Other grips keep the plain offsets.
  if (grip == 1 || grip == 4)
    o->Y1 = IERoundI(o->Y2 - m / n);
  else if (grip == 2 || grip == 5)
    o->Y2 = IERoundI(o->Y1 + m / n);
}

void TDudarEzVect::MoveObject(int32_t h, int32_t dx, int32_t dy) {
  TIEVObject* o = ObjectByHandle(h);
  if (!o) return;
  auto move = [](int32_t& v, int32_t d) { v = IEClampI(int64_t(v) + d); };
  move(o->X1, dx);
  move(o->X2, dx);
  move(o->Y1, dy);
  move(o->Y2, dy);
  // Angle points are absolute picture coordinates and must move along. Polyline points need no
  // change, being placed relative to X1, Y1.
  if (o->Kind == ievkAngle)
    for (int32_t i = 0; i < CountAnglePoints(o->AnglePoints); ++i) {
      move(o->AnglePoints[static_cast<size_t>(i)].X, dx);
      move(o->AnglePoints[static_cast<size_t>(i)].Y, dy);
    }
}

TRect TDudarEzVect::SelectionBoundsRect() {
  // The box starts inside out so that the first object can set its edges. With nothing selected it
  // is returned that way, with Left and Top at the picture's size and Right and Bottom at 0.
  TRect r{IEBitmap ? IEBitmap->Width() : 0, IEBitmap ? IEBitmap->Height() : 0, 0, 0};
  for (int32_t h : selectedObjects_)
    if (const TIEVObject* o = ObjectByHandle(h)) {
      r.Left = std::min({r.Left, o->X1, o->X2});
      r.Top = std::min({r.Top, o->Y1, o->Y2});
      r.Right = std::max({r.Right, o->X1, o->X2});
      r.Bottom = std::max({r.Bottom, o->Y1, o->Y2});
    }
  return r;
}

// ---------------------------------------------------------------------------
// Polyline points
// ---------------------------------------------------------------------------
namespace {

// Point editing needs exactly one selected object, and that a polyline; otherwise the searches
// below answer -1.
TIEVObject* OnlySelectedPolyline(TDudarEzVect& v) {
  if (v.SelectedObjects().size() != 1) return nullptr;
  TIEVObject* o = v.ObjectByHandle(v.SelectedObjects()[0]);
  return o && o->Kind == ievkPolyline ? o : nullptr;
}

}  // namespace

// The tolerance is 3 view pixels each way whatever the zoom, and where points overlap the lowest
// index wins.
int32_t TDudarEzVect::PolylinePointAt(int32_t x, int32_t y) {
  const TIEVObject* o = OnlySelectedPolyline(*this);
  if (!o) return -1;
  const std::vector<TPoint> pts = PolylineViewPoints(*o);
  for (size_t i = 0; i < pts.size(); ++i)
    if (std::llabs(int64_t(x) - pts[i].X) <= 3 && std::llabs(int64_t(y) - pts[i].Y) <= 3) return static_cast<int32_t>(i);
  return -1;
}

// Segment i runs from point i to point i + 1. The closing side of a closed polyline is n - 1, so
// InsertPolylinePoint can put the new point after the segment's number in each case.
int32_t TDudarEzVect::PolylineSegmentAt(int32_t x, int32_t y) {
  const TIEVObject* o = OnlySelectedPolyline(*this);
  if (!o) return -1;
  const std::vector<TPoint> p = PolylineViewPoints(*o);
  const size_t n = p.size();
  for (size_t i = 0; i + 1 < n; ++i)
    if (IEPointSegmentDistance(x, y, p[i].X, p[i].Y, p[i + 1].X, p[i + 1].Y) < 1.5) return static_cast<int32_t>(i);
  if (o->PolylineClosed && n > 1 && IEPointSegmentDistance(x, y, p[n - 1].X, p[n - 1].Y, p[0].X, p[0].Y) < 1.5)
    return static_cast<int32_t>(n - 1);
  return -1;
}

void TDudarEzVect::NormalizePolyline(TIEVObject& o) {
  // Without points there is no box to take: the corners stay.
  if (o.PolylinePoints.empty()) return;
  // The scale must be read before the corners and bounds change, since it is derived from both.
  double sx, sy;
  PolylineScale(o, sx, sy);
  TRect mapped{1000000, 1000000, -1000000, -1000000};
  TRect raw = mapped;
  for (const TPoint& p : o.PolylinePoints) {
    const int32_t mx = IEClampI(int64_t(IERoundI((double(p.X) - o.PolylineBounds.Left) * sx)) + o.X1);
    const int32_t my = IEClampI(int64_t(IERoundI((double(p.Y) - o.PolylineBounds.Top) * sy)) + o.Y1);
    mapped = {std::min(mapped.Left, mx), std::min(mapped.Top, my), std::max(mapped.Right, mx),
              std::max(mapped.Bottom, my)};
    raw = {std::min(raw.Left, p.X), std::min(raw.Top, p.Y), std::max(raw.Right, p.X), std::max(raw.Bottom, p.Y)};
  }
  // Corners and bounds are replaced together, which keeps the remaining points in place. With
  // points 0 and 10 left of 0, 10 and 20, X1 = 100 and a scale of 2, the corners become 100 and
  // 120 and the bounds 0 and 10: still a scale of 2.
  o.X1 = mapped.Left;
  o.Y1 = mapped.Top;
  o.X2 = mapped.Right;
  o.Y2 = mapped.Bottom;
  o.PolylineBounds = raw;
}

bool TDudarEzVect::RemovePolylinePoint(int32_t h, int32_t index) {
  TIEVObject* o = ObjectByHandle(h);
  // A polyline keeps at least two points.
  if (!o || o->Kind != ievkPolyline || o->PolylinePoints.size() <= 2 || index < 0 ||
      index >= static_cast<int32_t>(o->PolylinePoints.size()))
    return false;
  o->PolylinePoints.erase(o->PolylinePoints.begin() + index);
  // The removed point may have been on the edge of the box, so the box is taken anew from those
  // left.
  NormalizePolyline(*o);
  return true;
}

bool TDudarEzVect::InsertPolylinePoint(int32_t h, int32_t segment, int32_t x, int32_t y) {
  TIEVObject* o = ObjectByHandle(h);
  if (!o || o->Kind != ievkPolyline || segment < 0 || segment >= static_cast<int32_t>(o->PolylinePoints.size()))
    return false;
  double sx, sy;
  PolylineScale(*o, sx, sy);
  // A polyline squashed flat on an axis maps every point to its edge there.
  if (sx == 0) sx = 1;
  if (sy == 0) sy = 1;
  // The inverse of the mapping in PolylineViewPoints: with X1 = 100, sx = 2 and Left = 10, picture
  // column 110 is recorded as 10 / 2 + 10 = 15.
  const TPoint p{IERoundI((double(ClientToPictureX(x)) - o->X1) / sx + o->PolylineBounds.Left),
                 IERoundI((double(ClientToPictureY(y)) - o->Y1) / sy + o->PolylineBounds.Top)};
  // For the closing segment this position is the end of the list. Corners and bounds are not
  // touched, so the other points keep their places.
  o->PolylinePoints.insert(o->PolylinePoints.begin() + segment + 1, p);
  return true;
}
