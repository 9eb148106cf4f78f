// The view's selection: the polygon record and the mask kept in step, the
// selection box, the hit tests, resizing by a grip and moving.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/view/geometry/geometry.h"
#include "imaging/view/view/image_view.h"

namespace {

// Keeps two forms of the selection together: a polygon record that is edited and drawn, and a mask
// that says which pixels are selected. Selecting, adding points, resizing and moving change the
// polygon, and FinishSelection then fills it into the mask. Between those two moments the mask can
// lag behind, so the box getters read the polygon while a drag is under way. Polygon coordinates
// are picture pixels whose right and bottom edges lie one past the last selected pixel.
// DrawOutlines can run host handlers that free the view, so callers check for that before touching
// members again.
constexpr TIESelectionOptions Opt(TIESelectionOption o) { return static_cast<TIESelectionOptions>(1u << o); }

}  // namespace

// The pointer goes straight into the record's storage, so it must not be kept across a change of
// the points. An empty polygon gives null.
const TPoint* TDudarEzView::SelectionPoints() const {
  return SelectionPolygon->Points.empty() ? nullptr : SelectionPolygon->Points.data();
}

int32_t TDudarEzView::SelectionPointCount() const { return SelectionPolygon->Count(); }

// Brings the mask to the picture's size and does nothing when it already fits. An existing
// selection is carried over to the new size, and its full flag and bounds are then recomputed
// because the old ones described the old size. Otherwise an empty mask is prepared.
void TDudarEzView::syncSelectionMaskSize() {
  if (!IEBitmap) return;
  const int32_t w = IEBitmap->Width(), h = IEBitmap->Height();
  if (SelectionMask->GetWidth() == w && SelectionMask->GetHeight() == h && SelectionMask->GetBitsPerPixel() != 0) return;
  if (Selected && !SelectionMask->HasNoSelection() && SelectionMask->GetBitsPerPixel() != 0) {
    SelectionMask->ChangeSize(w, h);
    SelectionMask->RecomputeFull();
    SelectionMask->RecomputeBounds();
  } else {
    SelectionMask->Prepare(w, h, SelectionMaskBits);
  }
}

// The record holds its own copies of these two bits: DrawOutlines reads Animated and GripAt reads
// Sizeable, so they must follow every change of the options.
void TDudarEzView::applySelectionOptionsToPolygon() {
  SelectionPolygon->Animated = (selectionOptions_ & Opt(iesoAnimated)) != 0;
  SelectionPolygon->Sizeable = (selectionOptions_ & Opt(iesoSizeable)) != 0;
}

void TDudarEzView::SetSelectionOptions(TIESelectionOptions options) {
  selectionOptions_ = options;
  applySelectionOptionsToPolygon();
  Update();
}

// The colour is stored twice because the two outlines read different copies: the mask-traced one
// uses the view's member, the dashed one the record's.
void TDudarEzView::SetSelectionColor1(TColor c) {
  SelectionColor1 = c;
  SelectionPolygon->Color1 = c;
}

void TDudarEzView::SetSelectionColor2(TColor c) {
  SelectionColor2 = c;
  SelectionPolygon->Color2 = c;
}

void TDudarEzView::repaintWindow() {
  // While painting is locked no full repaint is requested, but the window area below is still
  // marked invalid.
  if (PaintLock == 0) FullRepaint = true;
  // A host paints what waits here: the view must show the change at once.
  if (HasWindow()) UnionRect(InvalidRect, InvalidRect, Rect(0, 0, ClientWidth(), ClientHeight()));
}

// Empties the polygon only; the mask keeps its pixels.
void TDudarEzView::ClearPolygon() {
  SelectionPolygon->Clear();
  repaintWindow();
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------
void TDudarEzView::Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t op) {
  TKeepRemoved keep(*this);
  syncSelectionMaskSize();
  SelectRect(x1, y1, x2, y2, op, false, false);
  // The outline's handler may free the view.
  if (keep.Gone()) return;
  // FinishSelection adds the polygon to whatever the mask holds, so a replacing selection has to
  // start from an empty mask.
  if (op == 0) SelectionMask->ClearAll();
  FinishSelection();
  BackBufferDirty = true;
  repaintWindow();
}

void TDudarEzView::SelectRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t op, bool square,
                              bool keepInside) {
  // A rectangle without width or height is ignored, and the existing polygon and mask stay as they
  // are.
  if (x1 == x2 || y1 == y2) return;
  if (SelectionBase == iesbClientArea) {
    TIELayer& l = CurrentLayer();
    x1 = l.ClientToBitmapX(x1);
    y1 = l.ClientToBitmapY(y1);
    x2 = l.ClientToBitmapX(x2);
    y2 = l.ClientToBitmapY(y2);
  }
  syncSelectionMaskSize();
  Selected = true;
  // With op 1 the rectangle becomes a further sub-polygon behind a separator. Other values start a
  // new polygon, and of these only 0 also empties the mask, so the rest leave the pixels already
  // selected in place.
  if (op == 1 && !SelectionPolygon->Empty()) SelectionPolygon->AddSeparator();
  else SelectionPolygon->Clear();
  if (op == 0) SelectionMask->ClearAll();
  const int32_t w = IEBitmap->Width(), h = IEBitmap->Height();
  const double r = SelectionAspectRatio;
  // A ratio of -1 together with the square flag makes the height equal the width: x from 10 to 50
  // with y1 20 gives y2 60. A positive ratio is height divided by width and applies with or
  // without the flag.
  if (square && r == -1) {
    y2 = IERoundI(double(y1) + x2 - x1);
  } else if (r > 0) {
    y2 = IEClampI(int64_t(IERoundI(r * (double(x2) - x1))) + y1);
    // When the height runs out of the picture, the width is cut back in proportion. With h 100, x1
    // 0, y1 50, x2 80 and a ratio of 1, y2 comes to 130 and x2 is reduced to 49.
    if (y2 >= h) x2 = IERoundI((double(h) - y1 - 1 + x1 * r) / r);
    else if (y2 < 0) x2 = IERoundI((x1 * r - y1) / r);
  }
  if (keepInside) {
    // Moves both ends by the same amount, so the size is kept: -5..20 becomes 0..25. A span larger
    // than the picture still sticks out afterwards and is cut by the clamps below.
    auto shiftInside = [](int32_t& a, int32_t& b, int32_t last) {
      const int64_t lo = std::min(a, b), hi = std::max(a, b);
      int64_t d = 0;
      if (lo < 0) d = -lo;
      else if (hi > last) d = int64_t(last) - hi;
      a = IEClampI(a + d);
      b = IEClampI(b + d);
    };
    shiftInside(x1, x2, w - 1);
    shiftInside(y1, y2, h - 1);
  }
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // The first corner must name an existing pixel and stops at w - 1, while the second is an
  // exclusive edge and may equal w. The inner max keeps the clamp's range valid for an empty
  // picture.
  x1 = std::clamp(x1, 0, std::max(w - 1, 0));
  y1 = std::clamp(y1, 0, std::max(h - 1, 0));
  x2 = std::clamp(x2, 0, w);
  y2 = std::clamp(y2, 0, h);
  // The order top left, top right, bottom right, bottom left matters: GripAt turns the index of a
  // point into the number of its corner grip.
  SelectionPolygon->AddPoint(x1, y1);
  SelectionPolygon->AddPoint(x2, y1);
  SelectionPolygon->AddPoint(x2, y2);
  SelectionPolygon->AddPoint(x1, y2);
  SelectionPolygon->Visible = true;
  DrawOutlines(false, false);
}

// Extends the polygon but leaves the mask alone; the pixels count as selected only after
// FinishSelection. Coordinates are held within the picture only when they arrive as client
// coordinates.
void TDudarEzView::AddSelectionPoint(int32_t x, int32_t y) {
  if (SelectionBase == iesbClientArea) {
    TIELayer& l = CurrentLayer();
    x = std::clamp(l.ClientToBitmapX(x), 0, IEBitmap->Width());
    y = std::clamp(l.ClientToBitmapY(y), 0, IEBitmap->Height());
  }
  SelectionPolygon->AddPoint(x, y);
  Selected = true;
  SelectionPolygon->Visible = true;
  // The outline's handler may free the view.
  const std::weak_ptr<char> alive = alive_;
  DrawOutlines(false, false);
  if (alive.expired()) return;
  BackBufferDirty = true;
  repaintWindow();
}

void TDudarEzView::FinishSelection() {
  syncSelectionMaskSize();
  SelectionMask->FillPolygons(SelectionMaskValue, SelectionPoints(), SelectionPointCount());
  SelectionMask->RecomputeBounds();
  // A polygon that covers no pixel, such as one wholly outside the picture, ends as no selection
  // instead of an outline around nothing.
  if (SelectionMask->HasNoSelection()) {
    Selected = false;
    ClearPolygon();
  }
}

void TDudarEzView::Deselect() {
  if (!Selected) return;
  Selected = false;
  SelectionPolygon->Visible = false;
  repaintWindow();
  SelectionPolygon->Clear();
  SelectionMask->ClearAll();
  // Drags in progress are cancelled as well, since they would go on editing a polygon that is now
  // empty. A MoveState of -1 means that no move is under way.
  PolygonInProgress = LassoInProgress = RectDragging = CircleDragging = false;
  GripDragging = 0;
  MoveState = -1;
  SelectionMoved = false;
  RestoreCursor();
  Update();
}

void TDudarEzView::MoveSelectionBy(int32_t dx, int32_t dy) {
  TKeepRemoved keep(*this);
  MoveSelection(0, dx, dy, (selectionOptions_ & Opt(iesoCutBorders)) != 0);
  if (keep.Gone()) return;
  // Needed after the move because MoveSelection empties the mask of a rectangle and leaves it to
  // be filled from the shifted polygon.
  FinishSelection();
  BackBufferDirty = true;
  repaintWindow();
}

// ---------------------------------------------------------------------------
// Box and hit tests
// ---------------------------------------------------------------------------
namespace {
// True while the polygon is being drawn, resized or moved, when the mask may not yet match it.
bool PolygonBoxInUse(const TDudarEzView& v) {
  return v.GetPolygonInProgress() || v.GetLassoInProgress() || v.GetRectDragging() || v.GetCircleDragging() ||
         v.GetGripDragging() != 0 || v.GetMoveState() >= 0;
}
}  // namespace

int32_t TDudarEzView::SelectionLeft() {
  return PolygonBoxInUse(*this) ? SelectionPolygon->X1 : SelectionMask->GetBoxX1();
}
int32_t TDudarEzView::SelectionTop() {
  return PolygonBoxInUse(*this) ? SelectionPolygon->Y1 : SelectionMask->GetBoxY1();
}
int32_t TDudarEzView::SelectionRight() {
  // The polygon's X2 is one past the last column, so a box from 10 to 20 has its right column at
  // 19. The mask's edge is returned unchanged.
  return PolygonBoxInUse(*this) ? SelectionPolygon->X2 - 1 : SelectionMask->GetBoxX2();
}
int32_t TDudarEzView::SelectionBottom() {
  return PolygonBoxInUse(*this) ? SelectionPolygon->Y2 - 1 : SelectionMask->GetBoxY2();
}

// Returns the grip under a client point, or 0. Only a visible, sizeable rectangle has grips, and
// Shift turns them off. Corners are tested before sides, because near a corner a point is close to
// two sides as well.
int32_t TDudarEzView::GripAt(int32_t x, int32_t y, bool shift) {
  if (shift) return 0;
  TIEPolygonRecord& p = *SelectionPolygon;
  if (!p.Visible || !p.Sizeable || !p.IsRectangle() || RectDragging) return 0;
  TIELayer& l = CurrentLayer();
  std::array<TPoint, 4> c{};
  for (int32_t i = 0; i < 4; ++i) {
    c[size_t(i)] = {l.BitmapToClientX(p.Points[size_t(i)].X), l.BitmapToClientY(p.Points[size_t(i)].Y)};
    if (std::abs(int64_t(x) - c[size_t(i)].X) <= SelectionGripSize &&
        std::abs(int64_t(y) - c[size_t(i)].Y) <= SelectionGripSize)
      return i + 1;
  }
  const int32_t cx1 = l.BitmapToClientX(p.X1), cy1 = l.BitmapToClientY(p.Y1);
  const int32_t cx2 = l.BitmapToClientX(p.X2), cy2 = l.BitmapToClientY(p.Y2);
  if (IEPointSegmentDistance(x, y, cx1, cy1, cx1, cy2) < 3) return ieLeftSide;
  if (IEPointSegmentDistance(x, y, cx2, cy1, cx2, cy2) < 3) return ieRightSide;
  if (IEPointSegmentDistance(x, y, cx1, cy1, cx2, cy1) < 3) return ieTopSide;
  if (IEPointSegmentDistance(x, y, cx1, cy2, cx2, cy2) < 3) return ieBottomSide;
  return 0;
}

// Returns 0 when the point lies on a selected pixel and the selection may be moved, otherwise -1.
// The mask decides, so holes in the selection do not count as inside.
int32_t TDudarEzView::InsideSelection(int32_t x, int32_t y, bool shift) {
  if (shift || SelectionMask->HasNoSelection() || RectDragging || PolygonInProgress || CircleDragging) return -1;
  TIELayer& l = CurrentLayer();
  const bool selected = SelectionMask->IsSelected(l.ClientToBitmapX(x), l.ClientToBitmapY(y));
  return selected && (selectionOptions_ & Opt(iesoMoveable)) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Resizing and moving
// ---------------------------------------------------------------------------
int32_t TDudarEzView::ResizeSelection(int32_t grip, int32_t x, int32_t y, bool constrained) {
  TIEPolygonRecord& p = *SelectionPolygon;
  if (!p.IsRectangle()) return grip;
  TIELayer& l = CurrentLayer();
  // At a deep zoom a client point maps far outside the picture: held near
  // it, the steps below cannot pass the end of the range.
  int32_t px = IEHostCoord(l.ClientToBitmapX(x)), py = IEHostCoord(l.ClientToBitmapY(y));
  const double bx1 = drag_.GripBox[0], by1 = drag_.GripBox[1], bx2 = drag_.GripBox[2], by2 = drag_.GripBox[3];
  const int32_t W = IEBitmap->Width(), H = IEBitmap->Height();
  // The searches below step one pixel at a time toward the picture; a point
  // far outside must not make them run for long.
  constexpr int32_t kMaxSteps = 1 << 16;
  if (constrained) {
    if (by2 - by1 + 1 == 0) return grip;
    // Here r is width divided by height, the inverse of SelectionAspectRatio. Without a set ratio
    // it comes from the stored box, counted inclusively: 0..199 by 0..99 gives 200 / 100 = 2.
    const double r = SelectionAspectRatio > 0 ? 1 / SelectionAspectRatio : (bx2 - bx1 + 1) / (by2 - by1 + 1);
    switch (grip) {
      case ieTopLeft:
      case ieLeftSide: {
        grip = ieTopLeft;
        auto f = [&] { return IERoundI((r + by2 * r + px - bx2 - 1) / r); };
        py = f();
        // If the matching y falls above the picture, px steps back toward the box until it fits.
        // With r 2, bx2 199, by2 99 and px -50, py starts at -25 and rises as px moves right.
        for (int32_t n = 0; py < 0 && n < kMaxSteps; ++n) { ++px; py = f(); }
        break;
      }
      case ieTopRight: {
        auto f = [&] { return IERoundI((by2 * r + bx1 - px - 1) / r); };
        py = f();
        for (int32_t n = 0; py < 0 && n < kMaxSteps; ++n) { --px; py = f(); }
        break;
      }
      case ieBottomRight:
      case ieRightSide:
        grip = ieBottomRight;
        // Keeps the box's top-left corner fixed: with r 2, that corner at 0,0 and px 99, py is 49,
        // which makes 100 x 50 pixels.
        py = IERoundI((by1 * r + px - bx1 + 1 - r) / r);
        break;
      case ieBottomLeft: {
        auto f = [&] { return IERoundI((r + by1 * r + bx2 - px + 1) / r); };
        py = f();
        for (int32_t n = 0; py > H && n < kMaxSteps; ++n) { ++px; py = f(); }
        break;
      }
      case ieTopSide: {
        grip = ieTopLeft;
        auto f = [&] { return IERoundI(-r * by2 + r * py - r + bx2 + 1); };
        px = f();
        for (int32_t n = 0; px < 0 && n < kMaxSteps; ++n) { ++py; px = f(); }
        --py;
        break;
      }
      case ieBottomSide: {
        grip = ieBottomRight;
        auto f = [&] { return IERoundI(r + r * py - r * by1 + bx1 - 1); };
        px = f();
        for (int32_t n = 0; px > W && n < kMaxSteps; ++n) { --py; px = f(); }
        ++py;
        break;
      }
      default: break;
    }
  }
  // The mouse names a pixel, but right and bottom edges are exclusive, so they go one further:
  // pixel 99 gives edge 100.
  if (grip == ieTopRight || grip == ieBottomRight || grip == ieRightSide) ++px;
  if (grip == ieBottomRight || grip == ieBottomLeft || grip == ieBottomSide) ++py;
  int32_t x1 = p.X1, y1 = p.Y1, x2 = p.X2, y2 = p.Y2;
  // When the dragged edge meets the opposite one, a single pixel of width or height is kept so the
  // rectangle does not collapse.
  if (grip == ieTopRight || grip == ieBottomRight || grip == ieRightSide) x2 = px == x1 ? IEClampI(x1 + 1LL) : px;
  if (grip == ieTopLeft || grip == ieBottomLeft || grip == ieLeftSide) x1 = px == x2 ? IEClampI(x2 - 1LL) : px;
  if (grip == ieTopLeft || grip == ieTopRight || grip == ieTopSide) y1 = py == y2 ? IEClampI(y2 - 1LL) : py;
  if (grip == ieBottomRight || grip == ieBottomLeft || grip == ieBottomSide) y2 = py == y1 ? IEClampI(y1 + 1LL) : py;
  // The horizontal and vertical swaps follow each other, so a top-left grip dragged past both
  // edges becomes top right and then bottom right. This must happen before the coordinates are
  // sorted, which would hide the crossing.
  if (x2 < x1) {
    switch (grip) {
      case ieTopLeft: grip = ieTopRight; break;
      case ieTopRight: grip = ieTopLeft; break;
      case ieBottomLeft: grip = ieBottomRight; break;
      case ieBottomRight: grip = ieBottomLeft; break;
      case ieLeftSide: grip = ieRightSide; break;
      case ieRightSide: grip = ieLeftSide; break;
      default: break;
    }
  }
  if (y2 < y1) {
    switch (grip) {
      case ieTopRight: grip = ieBottomRight; break;
      case ieBottomRight: grip = ieTopRight; break;
      case ieTopLeft: grip = ieBottomLeft; break;
      case ieBottomLeft: grip = ieTopLeft; break;
      case ieTopSide: grip = ieBottomSide; break;
      case ieBottomSide: grip = ieTopSide; break;
      default: break;
    }
  }
  p.Clear();
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (constrained && by2 - by1 + 1 != 0) {
    const double r = SelectionAspectRatio > 0 ? 1 / SelectionAspectRatio : (bx2 - bx1 + 1) / (by2 - by1 + 1);
    const double c = 1 / r;
    // Only the first overflow found adjusts the other dimension to the ratio; the clamps below cut
    // the rest. With c 0.5, x1 0, y1 50 and H 100, a bottom edge beyond the picture sets x2 to 98.
    if (y2 > H) x2 = IERoundI((c * x1 + H - y1 - 1) / c);
    else if (y1 < 0) x1 = IERoundI((c * x2 - y2) / c);
    else if (x2 > W) y2 = IERoundI(c * (double(W) - x1 - 1) + y1);
    else if (x1 < 0) y1 = IERoundI(y2 - c * x2);
  }
  x1 = std::clamp(x1, 0, W);
  x2 = std::clamp(x2, 0, W);
  y1 = std::clamp(y1, 0, H);
  y2 = std::clamp(y2, 0, H);
  // Sorted again because the ratio correction can put an edge on the wrong side: with y1 equal to
  // H, x2 comes out left of x1.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  p.AddPoint(x1, y1);
  p.AddPoint(x2, y1);
  p.AddPoint(x2, y2);
  p.AddPoint(x1, y2);
  DrawOutlines(false, false);
  return grip;
}

void TDudarEzView::MoveSelection(int32_t, int32_t dx, int32_t dy, bool cut) {
  TIEPolygonRecord& p = *SelectionPolygon;
  SelectionMoved = p.IsRectangle();
  // A rectangle can be filled again from its polygon, so its mask is just emptied. This happens
  // even for a zero move, so the caller has to run FinishSelection afterwards. For other shapes
  // the mask itself is shifted.
  if (SelectionMoved) SelectionMask->ClearAll();
  else SelectionMask->MoveBy(dx, dy, false);
  if (dx == 0 && dy == 0) return;
  const int32_t W = IEBitmap->Width(), H = IEBitmap->Height();
  p.RecomputeBox();
  // If the polygon is larger than the picture, lo can exceed hi; the max keeps the range valid and
  // lo then wins.
  auto limit = [](int32_t d, int64_t lo, int64_t hi) { return IEClampI(std::clamp<int64_t>(d, lo, std::max(lo, hi))); };
  if (cut) {
    // Part of the polygon may leave the picture, never all of it.
    dx = limit(dx, 1 - int64_t(p.X2), int64_t(W) - p.X1 - 1);
    dy = limit(dy, 1 - int64_t(p.Y2), int64_t(H) - p.Y1 - 1);
  } else {
    // The whole box has to stay inside: with X1 10, X2 30 and W 100, dx may run from -10 to 70. In
    // the cutting case above, X2 30 allows -29, which leaves one column.
    dx = limit(dx, -int64_t(p.X1), int64_t(W) - p.X2);
    dy = limit(dy, -int64_t(p.Y1), int64_t(H) - p.Y2);
  }
  for (TPoint& q : p.Points) {
    // A separator is a marker and not a position; shifting it would join two sub-polygons.
    if (TIEPolygonRecord::IsSeparator(q)) continue;
    // Points read from a stream may lie at the ends of the range.
    q.X = IEClampI(int64_t(q.X) + dx);
    q.Y = IEClampI(int64_t(q.Y) + dy);
    if (cut) {
      // Points pushed over the border are flattened onto it for good, so moving back does not
      // restore the old shape.
      q.X = std::clamp(q.X, 0, W);
      q.Y = std::clamp(q.Y, 0, H);
    }
  }
  p.RecomputeBox();
  DrawOutlines(false, false);
}
