// Zoom, scrolling and the mapping between client and picture coordinates.
#include <algorithm>
#include <cmath>

#include "imaging/view/geometry/geometry.h"
#include "imaging/view/view/image_view.h"

// Off screen the control's whole width counts as client width. Without a parent window a fixed 50
// is used, so the layout arithmetic has a size to work with.
int32_t TDudarEzView::GetClientWidthForView() {
  if (OffScreen) return Width();
  return HasParentWindow() ? ClientWidth() : 50;
}

int32_t TDudarEzView::GetClientHeightForView() {
  if (OffScreen) return Height();
  return HasParentWindow() ? ClientHeight() : 50;
}

// NaN is tested first because std::clamp would hand it back unchanged.
double TDudarEzView::BoundZoom(double z) { return std::isnan(z) ? 100 : std::clamp(z, kMinZoom, kMaxZoom); }

// Keeps the percent, the factor and the inverse of each axis in step: 200 gives 2 and 0.5.
// Extents, visible source and tables still hold the old zoom afterwards, so the caller must
// recompute them.
void TDudarEzView::setZoomFields(double zx, double zy) {
  zx = BoundZoom(zx);
  zy = BoundZoom(zy);
  zoomX_ = zx;
  zoomY_ = zy;
  ZoomFactorX = zx / 100;
  ZoomFactorY = zy / 100;
  InvZoomX = 100 / zx;
  InvZoomY = 100 / zy;
}

// The largest scroll position of each axis, in zoomed pixels. A picture 1000 wide at 200 in a
// client 500 wide, with scroll bars on, counts as 1001 columns, or 2002 pixels, which gives 1502.
void TDudarEzView::GetMaxScrollPos(int32_t& maxX, int32_t& maxY) {
  const int32_t cw = GetClientWidthForView(), ch = GetClientHeightForView();
  int64_t w = IETruncI(ImageWidth * ZoomFactorX), h = IETruncI(ImageHeight * ZoomFactorY);
  // With unequal zooms each axis gets its extra column or row on its own. With equal zooms one
  // axis more than 10 pixels over extends both, and only if the view has scroll bars.
  if (zoomX_ != zoomY_) {
    if (w > int64_t(cw) + 10) w = IETruncI((int64_t(ImageWidth) + 1) * ZoomFactorX);
    if (h > int64_t(ch) + 10) h = IETruncI((int64_t(ImageHeight) + 1) * ZoomFactorY);
  } else if ((w > int64_t(cw) + 10 || h > int64_t(ch) + 10) && scrollBars_ != ssNone) {
    w = IETruncI((int64_t(ImageWidth) + 1) * ZoomFactorX);
    h = IETruncI((int64_t(ImageHeight) + 1) * ZoomFactorY);
  }
  maxX = maxY = 0;
  if (w <= 0 || h <= 0) return;
  maxX = static_cast<int32_t>(std::max<int64_t>(w - cw, 0));
  maxY = static_cast<int32_t>(std::max<int64_t>(h - ch, 0));
  // A range too short to leave the first column or row is dropped. The mapping reads the current
  // offsets and tables, so the limit also depends on the last layout.
  if (maxX > 0 && ClientToPictureX(maxX) == 0) maxX = 0;
  if (maxY > 0 && ClientToPictureY(maxY) == 0) maxY = 0;
  // Compared with the whole control, not its client area. With a control 300 wide and a client of
  // 283 beside a bar, a picture of 290 would scroll by 7, yet it fits and gets 0. Equal zooms drop
  // the ranges only when both axes fit.
  if (zoomX_ != zoomY_) {
    if (w <= Width()) maxX = 0;
    if (h <= Height()) maxY = 0;
  } else if (w <= Width() && h <= Height()) {
    maxX = maxY = 0;
  }
}

bool TDudarEzView::CanScroll() {
  int32_t mx, my;
  GetMaxScrollPos(mx, my);
  return mx > 0 || my > 0;
}

void TDudarEzView::ScrollTo(int32_t x, int32_t y) { scrollTo(x, y, true, true); }
void TDudarEzView::ScrollToX(int32_t x) { scrollTo(x, ScrollPosY, true, false); }
void TDudarEzView::ScrollToY(int32_t y) { scrollTo(ScrollPosX, y, false, true); }

// A zoomed or scrolled picture is drawn plainly for a few ticks, and the
// selection outline waits, so that a run of steps keeps up.
void TDudarEzView::startDelays() {
  if (DelayZoomFilter && zoomFilter_ != rfNone && (zoomX_ != 100 || zoomY_ != 100)) ZoomFilterDelay = ZoomFilterDelayTicks;
  OutlineDelay = OutlineDelayTicks;
}

// Both coordinates are limited and stored whatever the flags say; hBar and vBar only choose which
// bar's new position is recorded.
void TDudarEzView::scrollTo(int32_t x, int32_t y, bool hBar, bool vBar) {
  if (x == ScrollPosX && y == ScrollPosY) return;
  int32_t maxX, maxY;
  GetMaxScrollPos(maxX, maxY);
  const int32_t nx = std::clamp(x, 0, maxX), ny = std::clamp(y, 0, maxY);
  // Tested again after limiting, so that pushing against an edge causes no repaint and no
  // notification.
  if (nx == ScrollPosX && ny == ScrollPosY) return;
  ScrollPosX = nx;
  ScrollPosY = ny;
  startDelays();
  BackBufferDirty = FullRepaint = true;
  repaintWindow();
  UpdateVisibleSource();
  BuildCoordTables();
  // The notification comes after the source part and the tables are renewed, since the navigator's
  // box is computed through them. Its handler may free the view, hence the guard before the bars
  // are touched.
  const std::weak_ptr<char> alive = alive_;
  ViewChanged(0);
  if (alive.expired()) return;
  // The bars run from 0 to 65535, so the position is divided by the scale that updateScrollBars
  // set. With client 500 and limit 1502 the scale is 2002 / 65536, and position 1502 is recorded
  // as 49168.
  if (hBar && (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth))
    recordScroll({TIEScrollCall::scPosition, 0, IETruncI(ScrollPosX / HScrollScale), 0, true});
  if (vBar && (scrollBars_ == ssVertical || scrollBars_ == ssBoth))
    recordScroll({TIEScrollCall::scPosition, 1, IETruncI(ScrollPosY / VScrollScale), 0, true});
}

// The scroll limits are those of the zoom in force: both axes are taken
// before either zoom field changes, as a new horizontal zoom alone would
// put the vertical limit under the rules of unequal zooms.
void TDudarEzView::SetZoomCentred(double z) {
  int32_t maxX, maxY;
  GetMaxScrollPos(maxX, maxY);
  zoomCentredAxis(true, z, maxX);
  zoomCentredAxis(false, z, maxY);
}

void TDudarEzView::SetZoomXCentred(double z) {
  int32_t maxX, maxY;
  GetMaxScrollPos(maxX, maxY);
  zoomCentredAxis(true, z, maxX);
}

void TDudarEzView::SetZoomYCentred(double z) {
  int32_t maxX, maxY;
  GetMaxScrollPos(maxX, maxY);
  zoomCentredAxis(false, z, maxY);
}

// Keeps the picture point at the client centre where it is.
void TDudarEzView::zoomCentredAxis(bool horizontal, double z, int32_t maxPos) {
  z = BoundZoom(z);
  const double f = z / 100;
  const int32_t c = (horizontal ? GetClientWidthForView() : GetClientHeightForView()) / 2;
  int32_t& pos = horizontal ? ScrollPosX : ScrollPosY;
  // Takes the centre point with the old inverse zoom, so it must precede the field changes below.
  // From position 100, centre 200, no offset and zoom 100 the point is 300; at zoom 200 the
  // position becomes 300 * 2 - 200 = 400.
  const double p = std::nearbyint((double(pos) + c - (horizontal ? OffX : OffY)) * (horizontal ? InvZoomX : InvZoomY));
  // The limit passed in belongs to the old zoom: an axis that had no range before starts at 0
  // after the change.
  pos = std::clamp(IETruncI(p * f - c), 0, std::max(maxPos, 0));
  (horizontal ? zoomX_ : zoomY_) = z;
  (horizontal ? ZoomFactorX : ZoomFactorY) = f;
  (horizontal ? InvZoomX : InvZoomY) = 100 / z;
}

// The common end of the zoom setters: the layout twice (the scroll bars it
// shows change the client size), then the tables and the notification.
// The updates' handlers may free the view: the callers ask their guards.
void TDudarEzView::finishZoomSetting() {
  const std::weak_ptr<char> alive = alive_;
  Update();
  if (alive.expired()) return;
  Update();
  if (alive.expired()) return;
  UpdateVisibleSource();
  BuildCoordTables();
  // Pairs with the LockPaint taken by the zoom setter that called this, once the tables match the
  // new zoom.
  UnlockPaintEx();
  ViewChanged(1);
}

void TDudarEzView::SetZoom(double z) {
  // Written as a negation so that NaN is refused too. Zero, negative and infinite values leave the
  // zoom alone instead of being moved to a limit.
  if (!(z > 0) || !std::isfinite(z)) return;
  z = BoundZoom(z);
  // Compared after bounding, so asking for more than the maximum while already there does nothing.
  // Both axes must match: unequal zooms are made equal even when one of them already has the
  // value.
  if ((z == zoomX_ && z == zoomY_)) return;
  startDelays();
  LockPaint();
  SetZoomCentred(z);
  finishZoomSetting();
}

void TDudarEzView::SetZoomX(double z) {
  if (!(z > 0) || !std::isfinite(z)) return;
  z = BoundZoom(z);
  if (z == zoomX_) return;
  startDelays();
  LockPaint();
  SetZoomXCentred(z);
  finishZoomSetting();
}

void TDudarEzView::SetZoomY(double z) {
  if (!(z > 0) || !std::isfinite(z)) return;
  z = BoundZoom(z);
  if (z == zoomY_) return;
  startDelays();
  LockPaint();
  SetZoomYCentred(z);
  finishZoomSetting();
}

// Zooms, then scrolls so that the picture point under the client position goes to the client
// centre, or stays close to where it was. For point 100 at client position 100 and a new factor of
// 2, the second case scrolls to 200 - 100 + 2 = 102.
void TDudarEzView::ZoomAt(int32_t x, int32_t y, bool centre, double z) {
  x = IEHostCoord(x), y = IEHostCoord(y);
  const std::weak_ptr<char> alive = alive_;
  LockPaint();
  // Must be read before SetZoom, which replaces the zoom, the scroll position and the tables this
  // mapping uses.
  const int32_t bx = ClientToPictureX(x), by = ClientToPictureY(y);
  SetZoom(z);
  if (alive.expired()) return;
  // Read back from the field, because SetZoom may have bounded or refused the value asked for.
  const double f = zoomX_ / 100;
  if (centre)
    ScrollTo(IETruncI(bx * f - GetClientWidthForView() / 2), IETruncI(by * f - GetClientHeightForView() / 2));
  else
    ScrollTo(IETruncI(bx * f - x + f), IETruncI(by * f - y + f));
  if (alive.expired()) return;
  UnlockPaint();
  if (alive.expired()) return;
  UpdateVisibleSource();
  BuildCoordTables();
  ViewChanged(1);
}

// The two flags matter only for the default styles; the cropped and shadow styles return fixed
// margins first. With a flag off, the border is half of what the client area lacks of the
// control's size, scroll bars included.
void TDudarEzView::GetBorderSize(int32_t& bx, int32_t& by, bool useBorderY, bool useBorderX) {
  switch (backgroundStyle_) {
    case iebsCropped:
      bx = IEEdgeWidth;
      by = IEEdgeHeight;
      return;
    case iebsCropShadow:
      bx = by = 5;
      return;
    case iebsSoftShadow:
      bx = by = 9;
      return;
    default:
      break;
  }
  // The argument picks the axis: true gives the horizontal measure, false the vertical one.
  auto border = [&](bool edge) {
    if (BorderStyle() == bsNone) return 0;
    return Ctl3D() ? (edge ? IEEdgeWidth : IEEdgeHeight) : (edge ? IEBorderWidth : IEBorderHeight);
  };
  bx = useBorderX ? border(true) : (Width() - GetClientWidthForView()) / 2;
  by = useBorderY ? border(false) : (Height() - GetClientHeightForView()) / 2;
}

// Measured on the control less its borders, so visible scroll bars do not shrink the fit. A
// control 504 wide with borders of 2 fits 1000 columns at 500 / 10 = 50. The result is not
// bounded: a control smaller than its borders gives a negative zoom.
void TDudarEzView::GetFitZooms(double& zx, double& zy) {
  int32_t bx, by;
  GetBorderSize(bx, by, true, true);
  zx = ImageWidth ? (Width() - 2.0 * bx) / (ImageWidth / 100.0) : 100;
  zy = ImageHeight ? (Height() - 2.0 * by) / (ImageHeight / 100.0) : 100;
}

double TDudarEzView::GetFitZoom() {
  double zx, zy;
  GetFitZooms(zx, zy);
  return std::min(zx, zy);
}

// The sizes passed in only decide whether the picture must shrink or may stretch; the zoom itself
// comes from GetFitZoom. A 1000 x 500 picture in 500 x 500 is judged by its width, the tighter
// axis, and needs shrink. An exact fit counts as stretching.
double TDudarEzView::ComputeAutoZoom(int32_t w, int32_t h, int32_t availW, int32_t availH, bool stretch, bool shrink) {
  if (w == 0 || h == 0 || availW == 0 || availH == 0) return 100;
  const bool tooLarge = double(w) / availW > double(h) / availH ? availW < w : availH < h;
  const bool flag = tooLarge ? shrink : stretch;
  const double z = flag ? GetFitZoom() : 100;
  return std::isfinite(z) ? z : 100;
}

void TDudarEzView::autoZoom() {
  int32_t d, e;
  switch (backgroundStyle_) {
    case iebsCropped: d = IEEdgeWidth; e = IEEdgeHeight; break;
    case iebsCropShadow: d = e = 5; break;
    case iebsSoftShadow: d = e = 9; break;
    default:
      d = (Width() - GetClientWidthForView()) / 2;
      e = (Height() - GetClientHeightForView()) / 2;
  }
  double z = 100;
  if (ImageWidth > 1 || ImageHeight > 1)
    z = ComputeAutoZoom(ImageWidth, ImageHeight, GetClientWidthForView() - 2 * d, GetClientHeightForView() - 2 * e,
                        AutoStretch || AutoFit, AutoShrink || AutoFit);
  // Fitting can yield zero or less in a tiny control, so the zoom is held at 1 percent or more
  // before it is stored.
  setZoomFields(std::max(z, 1.0), std::max(z, 1.0));
  // The shown part and the tables follow the new zoom's extents, not the
  // last zoom's (a picture fitted after one shown at a great zoom).
  UpdateExtents();
  UpdateVisibleSource();
  BuildCoordTables();
  // The handler may free the view: Update asks its guard.
  const std::weak_ptr<char> alive = alive_;
  ViewChanged(1);
  if (alive.expired()) return;
  // Cleared last, as a handler that scrolls the view would have started the delays again.
  ZoomFilterDelay = OutlineDelay = 0;
}

// Must run before UpdateVisibleSource, which reads the zoomed and shown sizes. A shown width of
// 300 centred in a client of 400 gets an offset of 50; an odd pixel left over falls to the right
// or bottom.
void TDudarEzView::UpdateExtents() {
  ZoomedWidth = IERoundI(ImageWidth * ZoomFactorX);
  ZoomedHeight = IERoundI(ImageHeight * ZoomFactorY);
  OffX = OffY = 0;
  const int32_t cw = GetClientWidthForView(), ch = GetClientHeightForView();
  ShownWidth = std::min(ZoomedWidth, cw);
  ShownHeight = std::min(ZoomedHeight, ch);
  if (center_) {
    if (ShownWidth < cw) OffX = (cw - ShownWidth) / 2;
    if (ShownHeight < ch) OffY = (ch - ShownHeight) / 2;
  }
}

// Turns the scroll position into the part of the picture to draw and its size on screen. With 1000
// columns at zoom 200, scroll 300 and 500 pixels shown, the part starts at column 150 and is 250
// wide.
void TDudarEzView::UpdateVisibleSource() {
  SrcX = SrcY = SrcWidth = SrcHeight = DestWidth = DestHeight = 0;
  if (ZoomedWidth != 0) {
    const double r = double(ImageWidth) / ZoomedWidth;
    // Once tables exist the position goes through SnapZoomedX, as it does in PictureToClientX, so
    // both start from the same place.
    const int32_t vx = ScreenColumnsLen > 0 ? SnapZoomedX(ScrollPosX) : std::max(ScrollPosX, 0);
    SrcX = IERoundI(vx * r);
    SrcWidth = IERoundI(r * ShownWidth);
    // Start and width are rounded separately and may together pass the picture's end; one column
    // is given back.
    if (int64_t(SrcX) + SrcWidth > ImageWidth) --SrcWidth;
  }
  if (ZoomedHeight != 0) {
    const double r = double(ImageHeight) / ZoomedHeight;
    const int32_t vy = ScreenRowsLen > 0 ? SnapZoomedY(ScrollPosY) : std::max(ScrollPosY, 0);
    SrcY = IERoundI(vy * r);
    SrcHeight = IERoundI(r * ShownHeight);
    if (int64_t(SrcY) + SrcHeight > ImageHeight) --SrcHeight;
  }
  // A scroll position left from an earlier picture or zoom may lie past this
  // picture's end: the part shown is then empty, never of a negative size.
  SrcWidth = std::max(SrcWidth, 0);
  SrcHeight = std::max(SrcHeight, 0);
  if (zoomX_ > 100) {
    DestWidth = IETruncI(SrcWidth * ZoomFactorX);
    // Whole columns may fall short of the shown width. At zoom 300 with 400 pixels shown, 133
    // columns cover only 399, so one more is taken if the picture has it. The destination is then
    // 402 and may exceed the shown width.
    if (DestWidth < ShownWidth && int64_t(SrcX) + SrcWidth + 1 <= ImageWidth) {
      ++SrcWidth;
      DestWidth = IETruncI(SrcWidth * ZoomFactorX);
    }
  } else {
    DestWidth = ShownWidth;
  }
  if (zoomY_ > 100) {
    DestHeight = IETruncI(SrcHeight * ZoomFactorY);
    if (DestHeight < ShownHeight && int64_t(SrcY) + SrcHeight + 1 <= ImageHeight) {
      ++SrcHeight;
      DestHeight = IETruncI(SrcHeight * ZoomFactorY);
    }
  } else {
    DestHeight = ShownHeight;
  }
}

// The navigator's box follows every scroll and zoom of the view. The
// handler, and the navigator's, may free the view: the callers ask their
// guards.
void TDudarEzView::ViewChanged(int32_t change) {
  // The change is 0 after a scroll and 1 after a zoom. The navigator is tested after the handler
  // has run, because the handler may link or remove one.
  const std::weak_ptr<char> alive = alive_;
  if (OnViewChange) OnViewChange(this, change);
  if (alive.expired() || !Navigator) return;
  UpdateNavigatorRect();
}

// Inside the shown part the table gives the column; outside it the position is extended linearly.
// The result may therefore be negative or past the picture's end, and a caller that indexes pixels
// must limit it.
int32_t TDudarEzView::ClientToPictureX(int32_t x) {
  const int64_t d = int64_t(x) - OffX;
  if (d >= 0 && d < ScreenColumnsLen) return ZoomedToColumn[static_cast<size_t>(ScreenColumns + d)];
  return IETruncI(double(d) * InvZoomX + SrcX);
}

int32_t TDudarEzView::ClientToPictureY(int32_t y) {
  const int64_t d = int64_t(y) - OffY;
  if (d >= 0 && d < ScreenRowsLen) return ZoomedToRow[static_cast<size_t>(ScreenRows + d)];
  return IETruncI(double(d) * InvZoomY + SrcY);
}

// The reverse mapping, also by table for the columns shown and by formula for the others. At zoom
// 200 and scroll 300, with no offset, column 140 lies at (140 - 150) * 2 = -20, left of the client
// area.
int32_t TDudarEzView::PictureToClientX(int32_t x) {
  const int64_t d = int64_t(x) - SrcX;
  if (d >= 0 && d < ColumnScreensLen)
    return static_cast<int32_t>(int64_t(ColumnToZoomed[static_cast<size_t>(ColumnScreens + d)]) + OffX);
  const int32_t vx = ScreenColumnsLen > 0 ? SnapZoomedX(ScrollPosX) : std::max(ScrollPosX, 0);
  return IERoundI((double(x) + IERoundI(-vx * InvZoomX)) * ZoomFactorX + OffX);
}

int32_t TDudarEzView::PictureToClientY(int32_t y) {
  const int64_t d = int64_t(y) - SrcY;
  if (d >= 0 && d < RowScreensLen)
    return static_cast<int32_t>(int64_t(RowToZoomed[static_cast<size_t>(RowScreens + d)]) + OffY);
  const int32_t vy = ScreenRowsLen > 0 ? SnapZoomedY(ScrollPosY) : std::max(ScrollPosY, 0);
  return IERoundI((double(y) + IERoundI(-vy * InvZoomY)) * ZoomFactorY + OffY);
}

// ---------------------------------------------------------------------------
// Scroll bars
// ---------------------------------------------------------------------------
void TDudarEzView::recordScroll(TIEScrollCall call) {
  // Each call is logged and also folded into the state of its bar; the mask keeps the index at 0
  // or 1.
  ScrollCalls.push_back(call);
  TIEScrollBarState& s = ScrollBarState[static_cast<size_t>(call.Bar & 1)];
  switch (call.Kind) {
    case TIEScrollCall::scRange: s.Min = call.A; s.Max = call.B; break;
    case TIEScrollCall::scPage: s.Page = call.A; break;
    case TIEScrollCall::scPosition: s.Position = call.A; break;
    case TIEScrollCall::scEnable: s.Arrows = call.A; break;
    case TIEScrollCall::scShow: s.Shown = call.A != 0; break;
  }
}

void TDudarEzView::SetScrollBars(TScrollStyle style) {
  scrollBars_ = style;
  // Only the bars the new style leaves out are hidden here; those it includes are left to the
  // layout.
  if (style != ssVertical && style != ssBoth) recordScroll({TIEScrollCall::scShow, 1, 0});
  if (style != ssHorizontal && style != ssBoth) recordScroll({TIEScrollCall::scShow, 0, 0});
  Update();
}

void TDudarEzView::updateScrollBars() {
  int32_t maxX, maxY;
  GetMaxScrollPos(maxX, maxY);
  auto one = [&](int32_t bar, int32_t max, int32_t client, int32_t pos, double& scale, bool& shown) {
    // Nothing to scroll: a kept bar stays visible with arrow value 3, where a scrollable one gets
    // 0. Otherwise a shown bar is hidden once. The scale keeps its last value.
    if (max < 1) {
      if (KeepScrollBars) {
        shown = true;
        recordScroll({TIEScrollCall::scEnable, bar, 3});
        recordScroll({TIEScrollCall::scShow, bar, 1});
      } else if (shown) {
        shown = false;
        recordScroll({TIEScrollCall::scShow, bar, 0});
      }
      return;
    }
    shown = true;
    // Makes the page and the range proportional to the picture: client 500 with limit 1502 gives a
    // page of 16367 out of 65536.
    scale = (double(client) + max) / 65536;
    recordScroll({TIEScrollCall::scRange, bar, 0, 65535, false});
    recordScroll({TIEScrollCall::scPage, bar, IETruncI(client / scale), 0, true});
    recordScroll({TIEScrollCall::scPosition, bar, IETruncI(pos / scale), 0, false});
    recordScroll({TIEScrollCall::scEnable, bar, 0});
    recordScroll({TIEScrollCall::scShow, bar, 1});
  };
  if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth)
    one(0, maxX, GetClientWidthForView(), ScrollPosX, HScrollScale, HScrollShown);
  if (scrollBars_ == ssVertical || scrollBars_ == ssBoth)
    one(1, maxY, GetClientHeightForView(), ScrollPosY, VScrollScale, VScrollShown);
}

void TDudarEzView::scrollBarStep(int32_t bar, int32_t code, int32_t position) {
  const bool h = bar == 0;
  const TIEScrollBarParams& p = h ? HScrollBarParams : VScrollBarParams;
  // One picture pixel on screen, but at least one screen pixel, so that steps still move a view
  // zoomed below 100. At zoom 300 a LineStep of 4 scrolls by 12.
  const int32_t unit = std::max(IETruncI(h ? ZoomFactorX : ZoomFactorY), 1);
  // Steps of a host's settings may be near the ends of int32: their product is taken in 64 bits.
  const int64_t line = p.LineStep == -1 ? unit : int64_t(unit) * p.LineStep;
  const int64_t page =
      p.PageStep == -1 ? (h ? GetClientWidthForView() : GetClientHeightForView()) : int64_t(unit) * p.PageStep;
  const int32_t pos = h ? ScrollPosX : ScrollPosY;
  // Brings the 64-bit target back to int32; scrollTo then limits it to the real range.
  auto go = [&](int64_t v) {
    if (h) ScrollToX(IEClampI(v)); else ScrollToY(IEClampI(v));
  };
  int32_t maxX, maxY;
  switch (code) {
    case SB_LINEUP: go(int64_t(pos) - line); break;
    case SB_LINEDOWN: go(int64_t(pos) + line); break;
    case SB_PAGEUP: go(int64_t(pos) - page); break;
    case SB_PAGEDOWN: go(int64_t(pos) + page); break;
    // Only the low 16 bits hold the thumb position. It is scaled back to zoomed pixels: 49168 at a
    // scale of 2002 / 65536 returns to 1502.
    case SB_THUMBPOSITION: go(IERoundI(double(position & 0xFFFF) * (h ? HScrollScale : VScrollScale))); break;
    case SB_THUMBTRACK:
      // Without Tracking the view waits for SB_THUMBPOSITION before it moves.
      if (p.Tracking) go(IERoundI(double(position & 0xFFFF) * (h ? HScrollScale : VScrollScale)));
      break;
    case SB_TOP: go(0); break;
    case SB_BOTTOM:
      GetMaxScrollPos(maxX, maxY);
      go(h ? maxX : maxY);
      break;
    default: go(pos); break;
  }
}

void TDudarEzView::HScroll(int32_t code, int32_t position) { scrollBarStep(0, code, position); }
void TDudarEzView::VScroll(int32_t code, int32_t position) { scrollBarStep(1, code, position); }
void TDudarEzView::ScrollMessage(int32_t bar, int32_t code, int32_t position) { scrollBarStep(bar, code, position); }

void TDudarEzView::DoMouseWheel(int32_t delta, int32_t x, int32_t y, bool ctrl) {
  x = IEHostCoord(x), y = IEHostCoord(y);
  const TIEMouseWheelParams& p = MouseWheelParams;
  if (p.Action == 0 || AutoFit) return;
  // Only the sign of the delta counts, so one message is one step however large the delta; zero
  // acts like a negative one.
  int32_t dir = delta > 0 ? -1 : 1;
  if (p.InvertDirection) dir = -dir;
  if (p.Action == 1) {
    int32_t maxX, maxY;
    GetMaxScrollPos(maxX, maxY);
    // The wheel moves sideways with Ctrl, or when only the horizontal axis has a range.
    const bool horizontal = ctrl || (maxX > 0 && maxY == 0);
    const int32_t client = horizontal ? GetClientWidthForView() : GetClientHeightForView();
    int64_t step;
    // Variation 0 counts in picture pixels: Value 3 at zoom 200 moves 6. Variation 1 is a
    // percentage of the client size: Value 10 of 400 moves 40, and at least 1.
    if (p.Variation == 0)
      step = int64_t(std::max(IETruncI(horizontal ? ZoomFactorX : ZoomFactorY), 1)) * p.Value * dir;
    else if (p.Variation == 1)
      step = int64_t(std::max(IERoundI(double(client) * p.Value / 100), 1)) * dir;
    else
      return;
    const int64_t to = (horizontal ? ScrollPosX : ScrollPosY) + step;
    if (horizontal) ScrollToX(IEClampI(to)); else ScrollToY(IEClampI(to));
    return;
  }
  if (p.Action != 2) return;
  double z = zoomX_;
  // Variation 0 adds Value to the percentage itself, while 1 takes a share of the current zoom:
  // Value 10 at 200 changes it by 20. The minimum of 1 keeps small zooms from getting stuck.
  if (p.Variation == 0) z = zoomX_ + double(p.Value) * dir;
  else if (p.Variation == 1) z = zoomX_ + std::max(IERoundI(p.Value * zoomX_ / 100), 1) * double(dir);
  const std::weak_ptr<char> alive = alive_;
  if (z > zoomX_ && OnZoomIn) {
    OnZoomIn(this, z);
    if (alive.expired()) return;
  }
  if (z < zoomX_ && OnZoomOut) {
    OnZoomOut(this, z);
    if (alive.expired()) return;
  }
  // ZoomPosition 0 zooms about the client centre; other values keep the picture point under the
  // pointer near it.
  if (p.ZoomPosition == 0) SetZoom(z); else ZoomAt(x, y, false, z);
}
