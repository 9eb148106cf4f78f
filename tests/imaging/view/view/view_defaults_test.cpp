// What a new view holds before a host touches it, and the small rules a host
// relies on after: the wheel, fit zooms, zooming at a point, the visible part,
// moving scroll, layer hit tests and conversions, the current layer, the
// selection mask's size, the delayed filter, the first paint's cursor and the
// view's notifications. A field moved behind a getter must still start and
// behave where it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

using ViewDefaultsTest = ShownViewTest;

TEST_F(ViewDefaultsTest, ANewViewStartsWithEveryDefault) {
  TDudarEzView v;
  struct Case {
    const char* what;
    std::function<int64_t()> get;
    int64_t want;
  };
  const Case cases[] = {
      {"legacy bitmap", [&] { return v.GetLegacyBitmap(); }, 1},
      {"double buffer", [&] { return v.GetDoubleBuffer(); }, 1},
      {"zoom filter", [&] { return v.GetZoomFilter(); }, rfNone},
      {"saved zoom filter", [&] { return v.GetSavedZoomFilter(); }, rfNone},
      {"scroll bars", [&] { return v.GetScrollBars(); }, ssBoth},
      {"selection options", [&] { return v.GetSelectionOptions(); },
       (1 << iesoAnimated) | (1 << iesoSizeable) | (1 << iesoMoveable) | (1 << iesoCanScroll)},
      {"centre", [&] { return v.GetCenter(); }, 1},
      {"mouse interact", [&] { return v.GetMouseInteract(); }, 0},
      {"auto fit", [&] { return v.GetAutoFit(); }, 0},
      {"auto stretch", [&] { return v.GetAutoStretch(); }, 0},
      {"auto shrink", [&] { return v.GetAutoShrink(); }, 0},
      {"selection base", [&] { return v.GetSelectionBase(); }, iesbClientArea},
      {"background style", [&] { return v.GetBackgroundStyle(); }, iebsSolid},
      {"delay zoom filter", [&] { return v.GetDelayZoomFilter(); }, 0},
      {"alpha channel", [&] { return v.GetEnableAlphaChannel(); }, 1},
      {"draw version", [&] { return v.GetDrawVersion(); }, 0},
      {"wallpaper style", [&] { return v.GetWallPaperStyle(); }, iewoNormal},
      {"cursor", [&] { return v.GetCursor(); }, 1785},
      {"default cursor", [&] { return v.GetDefaultCursor(); }, 1785},
      {"flat scroll bars", [&] { return v.GetFlatScrollBars(); }, 0},
      {"keep scroll bars", [&] { return v.GetKeepScrollBars(); }, 0},
      {"border style", [&] { return v.GetBorderStyle(); }, bsSingle},
      {"3D look", [&] { return v.GetCtl3D(); }, 1},
      {"background", [&] { return int64_t(uint32_t(v.GetBackground())); }, 0xFF00000F},
      // Layers.
      {"layers same size", [&] { return v.GetLayersSameSize(); }, 0},
      {"selectable only", [&] { return v.GetLayersSelectableOnly(); }, 1},
      {"layers auto undo", [&] { return v.GetLayersAutoUndo(); }, 0},
      {"min draw size", [&] { return v.GetLayersMinDrawSize(); }, 2},
      {"outside style", [&] { return v.GetLayersOutsideStyle(); }, 0},
      {"outside value", [&] { return v.GetLayersOutsideValue(); }, 60},
      {"all frames", [&] { return v.GetLayersShowAllFrames(); }, 0},
      {"layer grip pen", [&] { return v.GetLayerGripPenColor(); }, 0},
      {"layer grip brush", [&] { return v.GetLayerGripBrushColor(); }, 0xBAFFFF},
      {"layer grip style", [&] { return v.GetLayerGripBrushStyle(); }, bsSolid},
      {"layer grip size", [&] { return v.GetLayerGripSize(); }, 5},
      {"layer grip shape", [&] { return v.GetLayerGripShape(); }, 1},
      {"crop on rotate", [&] { return v.GetLayersCropOnRotate(); }, 1},
      {"pixel grid", [&] { return v.GetShowPixelGrid(); }, 0},
      {"marked pixel x", [&] { return v.GetMarkedPixelX(); }, -1},
      {"marked pixel y", [&] { return v.GetMarkedPixelY(); }, -1},
      // Selection.
      {"selected", [&] { return v.GetSelected(); }, 0},
      {"selection colour 1", [&] { return v.GetSelectionColor1(); }, 0},
      {"selection colour 2", [&] { return v.GetSelectionColor2(); }, 0xFFFFFF},
      {"aspect ratio", [&] { return int64_t(v.GetSelectionAspectRatio()); }, -1},
      {"fixed width", [&] { return v.GetSelectionFixedWidth(); }, 100},
      {"fixed height", [&] { return v.GetSelectionFixedHeight(); }, 100},
      {"constrain", [&] { return v.GetConstrainSelection(); }, 0},
      {"multi selection", [&] { return v.GetMultiSelection(); }, 1},
      {"zoom keeps aspect", [&] { return v.GetSelectZoomKeepAspect(); }, 1},
      {"draw selection", [&] { return v.GetDrawSelection(); }, 1},
      {"selection grip pen", [&] { return v.GetSelectionGripPenColor(); }, 0},
      {"selection grip brush", [&] { return v.GetSelectionGripBrushColor(); }, 0xBAFFFF},
      {"selection grip style", [&] { return v.GetSelectionGripBrushStyle(); }, bsSolid},
      {"selection grip size", [&] { return v.GetSelectionGripSize(); }, 5},
      {"middle grips", [&] { return v.GetSelectionMiddleGrips(); }, 1},
      {"wand tolerance", [&] { return v.GetMagicWandTolerance(); }, 15},
      {"wand mode", [&] { return v.GetMagicWandMode(); }, 0},
      {"wand dilate", [&] { return v.GetMagicWandDilate(); }, 0},
      {"mask bits", [&] { return v.GetSelectionMaskBits(); }, 1},
      {"move state", [&] { return v.GetMoveState(); }, -1},
      {"grip dragging", [&] { return v.GetGripDragging(); }, 0},
      // Painting.
      {"gradient end", [&] { return v.GetGradientEndColor(); }, 0xFF0000},
      {"chessboard size", [&] { return v.GetChessboardSize(); }, 16},
      {"chessboard style", [&] { return v.GetChessboardBrushStyle(); }, bsSolid},
      {"paint lock", [&] { return v.GetPaintLock(); }, 0},
      {"update lock", [&] { return v.GetUpdateLock(); }, 0},
      {"invalidate on update", [&] { return v.GetInvalidateOnUpdate(); }, 1},
      {"no invalidate on update", [&] { return v.GetNoInvalidateOnUpdate(); }, 0},
      {"off screen", [&] { return v.GetOffScreen(); }, 0},
      // Zoom, scrolling and the wheel.
      {"scroll x", [&] { return v.GetScrollPosX(); }, 0},
      {"scroll y", [&] { return v.GetScrollPosY(); }, 0},
      {"zoom factor", [&] { return int64_t(v.GetZoomFactorX() * 100 + v.GetInvZoomY() * 10); }, 110},
      {"scroll scale", [&] { return int64_t(v.GetHScrollScale() + v.GetVScrollScale()); }, 2},
      {"zoom filter delay", [&] { return v.GetZoomFilterDelay(); }, 0},
      {"outline delay", [&] { return v.GetOutlineDelay(); }, 0},
      {"scroll ratio", [&] { return int64_t(v.GetMouseScrollRatio()); }, 1},
      {"smooth divisor", [&] { return v.GetSmoothScrollDivisor(); }, 8},
      {"line step", [&] { return v.GetHScrollBarParams().LineStep + v.GetVScrollBarParams().LineStep; }, -2},
      {"page step", [&] { return v.GetHScrollBarParams().PageStep + v.GetVScrollBarParams().PageStep; }, -2},
      {"tracking", [&] { return v.GetHScrollBarParams().Tracking && v.GetVScrollBarParams().Tracking; }, 1},
      {"wheel inverted", [&] { return v.GetMouseWheelParams().InvertDirection; }, 0},
      {"wheel action", [&] { return v.GetMouseWheelParams().Action; }, 2},
      {"wheel variation", [&] { return v.GetMouseWheelParams().Variation; }, 1},
      {"wheel value", [&] { return v.GetMouseWheelParams().Value; }, 8},
      {"wheel position", [&] { return v.GetMouseWheelParams().ZoomPosition; }, 0},
      // Events and links.
      {"transition", [&] { return v.GetTransitionIfMade() != nullptr; }, 0},
      {"transition stop event", [&] { return bool(v.GetOnTransitionStop()); }, 0},
      {"progress event", [&] { return bool(v.GetOnProgress()); }, 0},
      {"save undo event", [&] { return bool(v.GetOnSaveUndo()); }, 0},
      {"saved selections", [&] { return v.SavedSelectionCount(); }, 0},
      {"smooth timer", [&] { return v.GetSmoothScrollTimer(); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.get(), c.want) << c.what;
  EXPECT_EQ(v.GetDudarEzVersion(), "3.0.2");
  EXPECT_TRUE(v.GetInfoText().empty());
  ASSERT_NE(v.GetSelectionMask(), nullptr);
  EXPECT_EQ(v.GetSelectionMask()->GetBitsPerPixel(), 1);
}

// The wheel's scroll action: the axis, the step of each variation and the
// direction; a variation that names nothing scrolls nothing.
TEST_F(ViewDefaultsTest, WheelScrollsByItsVariationAlongTheAxisItPicks) {
  struct Case {
    const char* what;
    int32_t picW, picH;
    double zoom;
    uint8_t variation;
    int32_t value;
    bool invert, ctrl;
    int32_t delta;
    int32_t wantX, wantY;  // scroll position after one turn from (40, 40)
  };
  // The client is 300 x 200. Variation 1 steps Value percent of the client
  // side along the axis; variation 0 steps Value times the whole zoom.
  const Case cases[] = {
      {"down, percent of the height", 400, 400, 100, 1, 10, false, false, -120, 40, 60},
      {"up, percent of the height", 400, 400, 100, 1, 10, false, false, 120, 40, 20},
      {"inverted", 400, 400, 100, 1, 10, true, false, -120, 40, 20},
      {"ctrl goes across", 400, 400, 100, 1, 10, false, true, -120, 70, 40},
      {"only wider: across", 800, 150, 100, 1, 10, false, false, -120, 70, 0},
      {"absolute at 300 %", 200, 200, 300, 0, 5, false, false, -120, 40, 55},
      {"absolute below 100 % steps Value", 1000, 1000, 50, 0, 5, false, false, -120, 40, 45},
      {"a step of at least one", 400, 400, 100, 1, 0, false, false, -120, 40, 41},
      {"unknown variation", 400, 400, 100, 7, 10, false, false, -120, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDudarEzView& v = View(c.picW, c.picH);
    v.SetZoom(c.zoom);
    v.ScrollTo(40, 40);
    const int32_t x0 = v.GetScrollPosX(), y0 = v.GetScrollPosY();
    TIEMouseWheelParams& p = v.GetMouseWheelParams();
    p.Action = 1;
    p.Variation = c.variation;
    p.Value = c.value;
    p.InvertDirection = c.invert;
    v.DoMouseWheel(c.delta, 150, 100, c.ctrl);
    EXPECT_EQ(v.GetScrollPosX(), c.wantX) << "from " << x0;
    EXPECT_EQ(v.GetScrollPosY(), c.wantY) << "from " << y0;
    EXPECT_EQ(v.ZoomX(), c.zoom);
  }
  // No action, or AutoFit, leaves the view alone.
  TDudarEzView& v = View(400, 400);
  v.ScrollTo(40, 40);
  v.GetMouseWheelParams().Action = 0;
  v.DoMouseWheel(-120, 150, 100, false);
  EXPECT_EQ(v.GetScrollPosY(), 40);
  v.GetMouseWheelParams().Action = 2;
  v.SetAutoFit(true);
  const double fitted = v.ZoomX();
  v.DoMouseWheel(-120, 150, 100, false);
  EXPECT_EQ(v.ZoomX(), fitted);
}

// The frame the fit zoom leaves around the picture, by background style and
// border, and the fit zooms it gives a 100 x 100 picture.
TEST_F(ViewDefaultsTest, FitZoomsLeaveTheFrameOfTheStyleAndBorder) {
  struct Case {
    const char* what;
    TIEBackgroundStyle style;
    TBorderStyle border;
    bool ctl3D, useBorders;
    int32_t bx, by;
  };
  const Case cases[] = {
      {"3D border", iebsSolid, bsSingle, true, true, IEEdgeWidth, IEEdgeHeight},
      {"flat border", iebsSolid, bsSingle, false, true, IEBorderWidth, IEBorderHeight},
      {"no border", iebsSolid, bsNone, true, true, 0, 0},
      {"from the client area", iebsChessboard, bsSingle, true, false, IEEdgeWidth, IEEdgeHeight},
      {"cropped", iebsCropped, bsSingle, true, true, IEEdgeWidth, IEEdgeHeight},
      {"drop shadow", iebsCropShadow, bsNone, false, false, 5, 5},
      {"soft shadow", iebsSoftShadow, bsSingle, true, true, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDudarEzView v;
    v.SetHasWindow(true);
    v.SetBorderStyle(c.border);
    v.SetCtl3D(c.ctl3D);
    v.SetBounds(0, 0, 410, 210);
    v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
    v.SetBackgroundStyle(c.style);
    v.Update();
    int32_t bx = -1, by = -1;
    v.GetBorderSize(bx, by, c.useBorders, c.useBorders);
    EXPECT_EQ(bx, c.bx);
    EXPECT_EQ(by, c.by);
    double zx = 0, zy = 0;
    v.GetFitZooms(zx, zy);
    int32_t fx, fy;
    v.GetBorderSize(fx, fy, true, true);
    EXPECT_DOUBLE_EQ(zx, 410 - 2.0 * fx);
    EXPECT_DOUBLE_EQ(zy, 210 - 2.0 * fy);
    EXPECT_DOUBLE_EQ(v.GetFitZoom(), std::min(zx, zy));
  }
}

// A picture without pixels has nothing to fit: 100, never a division by 0.
TEST_F(ViewDefaultsTest, FitZoomOfAnEmptyPictureIsAHundred) {
  TDudarEzView v;
  v.SetBounds(0, 0, 410, 210);
  ASSERT_EQ(v.GetImageWidth(), 0);
  ASSERT_EQ(v.GetImageHeight(), 0);
  double zx = 0, zy = 0;
  v.GetFitZooms(zx, zy);
  EXPECT_EQ(zx, 100);
  EXPECT_EQ(zy, 100);
  EXPECT_EQ(v.GetFitZoom(), 100);
}

// The base view's host notifications and the view's own small calls: who
// hears them, with what, and what they answer.
TEST_F(ViewDefaultsTest, NotificationsReachTheirEventsWithTheView) {
  TDudarEzView& v = View();
  std::vector<std::string> log;
  v.OnMouseEnter = [&](TObject* s) { log.push_back(s == &v ? "enter" : "enter?"); };
  v.OnMouseLeave = [&](TObject* s) { log.push_back(s == &v ? "leave" : "leave?"); };
  v.MouseEnter();
  v.MouseLeave();
  v.OnMouseEnter = nullptr;
  v.MouseEnter();
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "leave"}));

  // A special key is wanted only when the handler says so.
  EXPECT_FALSE(v.WantSpecialKey(9, 0));
  uint16_t seenKey = 0;
  TShiftState seenShift = 0;
  v.OnSpecialKey = [&](TObject*, uint16_t key, TShiftState shift, bool& handled) {
    seenKey = key;
    seenShift = shift;
    EXPECT_FALSE(handled);
    handled = key == 9;
  };
  EXPECT_TRUE(v.WantSpecialKey(9, ShiftBit(ssShift)));
  EXPECT_EQ(seenKey, 9);
  EXPECT_EQ(seenShift, ShiftBit(ssShift));
  EXPECT_FALSE(v.WantSpecialKey(37, 0));

  // A scroll tells the host 0, a zoom 1.
  std::vector<int32_t> changes;
  v.OnViewChange = [&](TObject*, int32_t change) { changes.push_back(change); };
  v.SetZoom(400);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), 1);
  changes.clear();
  v.ScrollTo(30, 30);
  EXPECT_EQ(changes, std::vector<int32_t>{0});

  // The paint lock: UnlockPaint updates at 0, UnlockPaintEx never; neither
  // goes below 0.
  v.LockPaint();
  v.LockPaint();
  int32_t updates = v.UpdateCount();
  EXPECT_EQ(v.UnlockPaintEx(), 1);
  EXPECT_EQ(v.UnlockPaint(), 0);
  EXPECT_EQ(v.UpdateCount(), updates + 1);
  updates = v.UpdateCount();
  EXPECT_EQ(v.UnlockPaintEx(), 0);
  EXPECT_EQ(v.UpdateCount(), updates);
  EXPECT_EQ(v.UnlockPaint(), 0);
  EXPECT_EQ(v.UpdateCount(), updates + 1);

  // A new background lays the view out again and tells the host of a
  // changed image once.
  int imageChanges = 0;
  v.OnImageChange = [&](TObject* s) { imageChanges += s == &v; };
  updates = v.UpdateCount();
  v.SetBackground(clGreen);
  EXPECT_EQ(imageChanges, 1);
  EXPECT_GT(v.UpdateCount(), updates);
  EXPECT_EQ(v.GetBackground(), clGreen);

  // The selection colours reach the polygon that is drawn.
  v.SetSelectionColor1(clRed);
  v.SetSelectionColor2(clBlue);
  EXPECT_EQ(v.GetSelectionColor1(), clRed);
  EXPECT_EQ(v.GetSelectionPolygon()->Color1, clRed);
  EXPECT_EQ(v.GetSelectionPolygon()->Color2, clBlue);
}

// A layer's conversions between the client area and its own bitmap, and the
// layer the mouse finds: the topmost visible (and selectable) layer whose
// box holds the point, where its alpha is not 0 unless transparent layers
// are taken too.
TEST_F(ViewDefaultsTest, LayerConversionsAndTheLayerUnderThePoint) {
  TDudarEzView& v = View();  // picture at client (100, 50)
  ASSERT_EQ(v.AddLayer(), 1);
  TIELayer& l = v.LayerAt(1);
  l.Bitmap()->Allocate(20, 20, ie24RGB);
  l.Bitmap()->GetAlphaBitmap()->Fill(255);
  l.Bitmap()->GetAlphaBitmap()->FillRect(0, 0, 9, 19, 0);  // columns 0..9 clear
  l.Bitmap()->GetAlphaBitmap()->SetAllOpaque(false);
  l.SetPosX(10);
  l.SetPosY(20);
  l.SetWidth(40);  // drawn twice as wide as its bitmap
  v.Update();
  v.Paint();
  EXPECT_EQ(l.GetClientRect(), (TRect{110, 70, 150, 90}));
  struct Conv {
    int32_t client, bitmap;
  };
  for (Conv c : {Conv{110, 0}, Conv{130, 10}, Conv{149, 19}}) {
    EXPECT_EQ(l.ClientToBitmapX(c.client), c.bitmap) << c.client;
    EXPECT_EQ(l.BitmapToClientX(c.bitmap), c.client - (c.client == 149 ? 1 : 0)) << c.bitmap;
  }
  for (Conv c : {Conv{70, 0}, Conv{80, 10}, Conv{89, 19}}) {
    EXPECT_EQ(l.ClientToBitmapY(c.client), c.bitmap) << c.client;
    EXPECT_EQ(l.BitmapToClientY(c.bitmap), c.client) << c.bitmap;
  }

  struct Hit {
    const char* what;
    std::function<void()> set;
    int32_t x, y;
    bool selectableOnly;
    int32_t want;
  };
  const TIESelectionOptions plain = v.GetSelectionOptions();
  const Hit hits[] = {
      {"opaque part", [] {}, 135, 80, true, 1},
      {"clear part: the layer below", [] {}, 115, 80, true, 0},
      {"outside every layer", [] {}, 10, 10, true, -1},
      {"bottom-right edge, transparent layers taken",
       [&] { v.SetSelectionOptions(static_cast<TIESelectionOptions>(plain | (1u << iesoSelectTranspLayers))); }, 150,
       90, true, 1},
      {"clear part, transparent layers taken", [] {}, 115, 80, true, 1},
      {"hidden", [&] { v.SetSelectionOptions(plain); l.SetVisible(false); }, 135, 80, true, 0},
      {"not selectable", [&] { l.SetVisible(true); l.SetSelectable(false); }, 135, 80, true, 0},
      {"not selectable, any layer asked", [] {}, 135, 80, false, 1},
      {"not selectable, view takes any", [&] { v.SetLayersSelectableOnly(false); }, 135, 80, true, 1},
  };
  for (const Hit& h : hits) {
    h.set();
    EXPECT_EQ(v.LayerAtPos(h.x, h.y, h.selectableOnly), h.want) << h.what;
  }
}

// A layer that cannot be selected is passed over downward while the view
// asks for selectable layers; a picture is empty only below 2 x 2.
TEST_F(ViewDefaultsTest, CurrentLayerStepsDownPastLayersThatCannotBeSelected) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(10, 10, ie24RGB);
  v.AddLayer();
  v.AddLayer();
  v.AddLayer();
  v.LayerAt(2).SetSelectable(false);
  v.LayerAt(3).SetSelectable(false);
  v.SetCurrentLayerIndex(0);
  v.SetCurrentLayerIndex(3);
  EXPECT_EQ(v.GetCurrentLayerIndex(), 1);
  EXPECT_EQ(v.GetIEBitmap(), v.LayerAt(1).Bitmap());
  v.LayerAt(1).SetSelectable(false);
  v.SetCurrentLayerIndex(0);
  v.SetCurrentLayerIndex(2);
  EXPECT_EQ(v.GetCurrentLayerIndex(), 0);
  v.SetLayersSelectableOnly(false);
  v.SetCurrentLayerIndex(3);
  EXPECT_EQ(v.GetCurrentLayerIndex(), 3);
  EXPECT_EQ(v.GetIEBitmap(), v.LayerAt(3).Bitmap());
  // Out of range: nothing.
  v.SetCurrentLayerIndex(4);
  v.SetCurrentLayerIndex(-1);
  EXPECT_EQ(v.GetCurrentLayerIndex(), 3);

  struct Size {
    int32_t w, h;
    bool empty;
  };
  for (Size s : {Size{0, 0, true}, Size{1, 1, true}, Size{1, 5, false}, Size{5, 1, false}, Size{2, 2, false}}) {
    v.GetIEBitmap()->Allocate(s.w, s.h, ie24RGB);
    EXPECT_EQ(v.IsEmpty(), s.empty) << s.w << " x " << s.h;
  }
}

// The moving scroll aims at the place the pointer names across the client
// area, a little past the ends, and takes an eighth of the way at once.
TEST_F(ViewDefaultsTest, MovingScrollAimsWhereThePointerPoints) {
  TDudarEzView& v = View(2000, 100);
  int32_t maxX, maxY;
  v.GetMaxScrollPos(maxX, maxY);
  ASSERT_EQ(maxX, 1701);  // 2001 - 300: the extra pixel of a picture wider than the client
  ASSERT_EQ(maxY, 0);
  v.SetMouseInteract(Items({miMovingScroll}));
  v.MouseMove(0, 150, 100);  // Trunc((150 / 300 - 0.02) * 1.05 * 1701) = 857
  EXPECT_EQ(v.GetScrollPosX(), 107);  // Round(857 / 8)
  EXPECT_TRUE(v.GetSmoothScrollTimer());
  // A new aim while the timer runs only moves the target; each step takes
  // an eighth of what is left. Past the client's edge counts as its last
  // column: Trunc((299 / 300 - 0.02) * 1.05 * 1701) = 1744, held at 1701.
  v.MouseMove(0, 5000, 100);
  EXPECT_EQ(v.GetScrollPosX(), 107);
  v.SmoothScrollStep();
  EXPECT_EQ(v.GetScrollPosX(), 312);  // Round(107 + (1744 - 107) / 8)
}

// Zooming at a client point keeps that picture point under it, or brings it
// to the centre.
TEST_F(ViewDefaultsTest, ZoomAtAPointScrollsToIt) {
  struct Case {
    bool centre;
    int32_t x, y;
    double zoom;
    int32_t wantX, wantY;
  };
  const Case cases[] = {
      {false, 150, 100, 200, 152, 102},  // Trunc(150 * 2 - 150 + 2)
      {true, 150, 100, 200, 150, 100},   // Trunc(150 * 2 - 300 div 2)
      {false, 40, 30, 400, 124, 94},     // Trunc(40 * 4 - 40 + 4)
      {true, 40, 30, 400, 10, 20},       // Trunc(40 * 4 - 150), Trunc(30 * 4 - 100)
  };
  for (const Case& c : cases) {
    TDudarEzView& v = View(1000, 1000);
    std::vector<int32_t> changes;
    v.OnViewChange = [&](TObject*, int32_t change) { changes.push_back(change); };
    v.ZoomAt(c.x, c.y, c.centre, c.zoom);
    EXPECT_EQ(v.ZoomX(), c.zoom);
    EXPECT_EQ(v.GetScrollPosX(), c.wantX) << c.x << (c.centre ? " centred" : "");
    EXPECT_EQ(v.GetScrollPosY(), c.wantY) << c.y << (c.centre ? " centred" : "");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), 1);
  }
}

// The right button picks a layer only when the options say so, and never
// while the left button is held.
TEST_F(ViewDefaultsTest, RightButtonPicksALayerOnlyWhenAsked) {
  struct Case {
    const char* what;
    bool option, leftHeld;
    int32_t current;
    size_t selectedEvents;
  };
  const Case cases[] = {
      {"without the option", false, false, 0, 0},
      {"with the option", true, false, 1, 1},
      {"with the option, left held", true, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDudarEzView& v = View();
    v.AddLayer();
    v.LayerAt(1).Bitmap()->Allocate(20, 20, ie24RGB);
    v.LayerAt(1).SetPosX(10);
    v.LayerAt(1).SetPosY(10);
    v.SetCurrentLayerIndex(0);
    v.Update();
    v.Paint();
    v.SetMouseInteract(Items({miMoveLayers}));
    const uint32_t right = 1u << iesoRightButtonSelectLayers;
    if (c.option) v.SetSelectionOptions(static_cast<TIESelectionOptions>(v.GetSelectionOptions() | right));
    size_t selected = 0;
    v.OnLayerNotify = [&](TObject*, int32_t layer, TIELayerEvent e) {
      if (e == ielSelected && layer == 1) ++selected;
    };
    if (c.leftHeld) v.MouseDown(mbLeft, 0, 180, 130);  // on layer 0 only
    v.MouseDown(mbRight, 0, 120, 70);                    // on layer 1
    v.MouseUp(mbRight, 0, 120, 70);
    if (c.leftHeld) v.MouseUp(mbLeft, 0, 180, 130);
    EXPECT_EQ(v.GetCurrentLayerIndex(), c.current);
    EXPECT_EQ(selected, c.selectedEvents);
  }
}

// The part of the picture shown and the screen width it covers, by zoom and
// scroll position (a 300-pixel client): rounding, the last column cut at the
// picture's end, and one more column where a deep zoom would leave a gap.
TEST_F(ViewDefaultsTest, VisiblePartOfThePictureByZoomAndScroll) {
  struct Case {
    int32_t picture;
    double zoom;
    int32_t scrollTo;
    int32_t srcX, srcWidth, destWidth;
  };
  const Case cases[] = {
      {100, 100, 0, 0, 100, 100},
      {1000, 70, 0, 0, 429, 300},     // Round(300 * 1000 / 700)
      {1000, 150, 0, 0, 200, 300},
      {1000, 275, 0, 0, 110, 302},    // 109 columns cover 299: one more
      {1000, 300, 301, 100, 100, 300},  // the scroll snaps to its column's start
      {1000, 300, 5000, 901, 99, 297},  // at the end: the column past the picture is cut
  };
  for (const Case& c : cases) {
    TDudarEzView& v = View(c.picture, c.picture);
    v.SetZoom(c.zoom);
    v.ScrollTo(c.scrollTo, 0);
    EXPECT_EQ(v.GetSrcX(), c.srcX) << c.zoom << " at " << c.scrollTo;
    EXPECT_EQ(v.GetSrcWidth(), c.srcWidth) << c.zoom << " at " << c.scrollTo;
    EXPECT_EQ(v.GetDestWidth(), c.destWidth) << c.zoom << " at " << c.scrollTo;
  }
}

// A new picture size brings the selection mask along: prepared anew at the
// view's mask depth without a selection, resized keeping what is selected
// with one.
TEST_F(ViewDefaultsTest, TheSelectionMaskFollowsThePictureSize) {
  TDudarEzView& v = View();
  v.SetSelectionMaskBits(8);
  v.GetIEBitmap()->Allocate(120, 90, ie24RGB);
  v.Update();
  EXPECT_EQ(v.GetSelectionMask()->GetWidth(), 120);
  EXPECT_EQ(v.GetSelectionMask()->GetHeight(), 90);
  EXPECT_EQ(v.GetSelectionMask()->GetBitsPerPixel(), 8);
  v.SetSelectionBase(iesbBitmap);
  v.Select(10, 10, 30, 30, 0);
  ASSERT_TRUE(v.GetSelected());
  v.GetIEBitmap()->Allocate(200, 150, ie24RGB);
  v.Update();
  EXPECT_EQ(v.GetSelectionMask()->GetWidth(), 200);
  EXPECT_EQ(v.GetSelectionMask()->GetHeight(), 150);
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(15, 15));
  EXPECT_FALSE(v.GetSelectionMask()->IsSelected(150, 100));
  EXPECT_EQ(v.GetSelectionMask()->GetBoxX1(), 10);
  EXPECT_EQ(v.GetSelectionMask()->GetBoxX2(), 29);
}

// A view on a form applies its cursor at its first paint, once; a view
// without an owner leaves the screen's cursor alone.
TEST_F(ViewDefaultsTest, TheFirstPaintOfAnOwnedViewAppliesItsCursor) {
  for (bool owned : {true, false}) {
    auto owner = std::make_unique<TComponent>();
    auto* v = new TDudarEzView(owned ? owner.get() : nullptr);
    std::unique_ptr<TDudarEzView> unowned(owned ? nullptr : v);
    v->SetHasOwner(owned);
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 50, 40);
    v->Update();
    const size_t before = v->GetCursorLog().size();
    v->Paint();
    EXPECT_EQ(v->GetCursorLog().size(), before + (owned ? 1 : 0)) << owned;
    if (owned) {
      EXPECT_EQ(v->GetCursorLog().back(), crCross);
    }
    v->Paint();
    EXPECT_EQ(v->GetCursorLog().size(), before + (owned ? 1 : 0)) << owned;
  }
}

// With the delayed filter, a drag other than the drag scroll draws without
// the zoom filter, which comes back at the release.
TEST_F(ViewDefaultsTest, ADragDrawsWithoutTheDelayedZoomFilter) {
  struct Case {
    const char* what;
    bool delay;
    TIEMouseInteractItem mode;
    TResampleFilter during;
  };
  const Case cases[] = {
      {"selection drag", true, miSelect, rfNone},
      {"drag scroll", true, miScroll, rfFastLinear},
      {"no delay", false, miSelect, rfFastLinear},
  };
  for (const Case& c : cases) {
    TDudarEzView& v = View(1000, 1000);
    v.SetZoomFilter(rfFastLinear);
    v.SetDelayZoomFilter(c.delay);
    v.SetMouseInteract(Items({c.mode}));
    v.MouseDown(mbLeft, 0, 50, 50);
    v.MouseMove(0, 80, 90);
    EXPECT_EQ(v.GetZoomFilter(), c.during) << c.what;
    v.MouseUp(mbLeft, 0, 80, 90);
    EXPECT_EQ(v.GetZoomFilter(), rfFastLinear) << c.what;
  }
}

// Once a drag drawn without the delayed filter ends, the window shows the
// picture as a fresh render with the filter does, whatever the release asks
// for (a layer drag only a repaint); a right press amid a left drag, which
// is ignored, leaves the filter and the selection base the host set.
TEST_F(ViewDefaultsTest, TheDelayedFilterIsBackOnScreenAfterADrag) {
  struct Case {
    const char* what;
    TIEMouseInteract mode;
    bool rightPress;
  };
  const Case cases[] = {
      {"layer move", Items({miMoveLayers}), false},
      {"layer move, a right press amid", Items({miMoveLayers}), true},
      {"polygon", Items({miSelectPolygon}), false},
      {"rectangle, a right press amid", Items({miSelect}), true},
  };
  for (const auto& [what, mode, rightPress] : cases) {
    SCOPED_TRACE(what);
    TDudarEzView& v = View();
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 100; ++x) v.GetIEBitmap()->WriteRGBAt(x, y, IEMakeRGB(uint8_t(x * 37), uint8_t(y * 91), 0));
    v.AddLayer();
    v.LayerAt(1).Bitmap()->Allocate(20, 20, ie24RGB);
    v.LayerAt(1).Bitmap()->Fill(clRed);
    v.LayerAt(1).SetPosX(10);
    v.LayerAt(1).SetPosY(10);
    v.SetZoomFilter(rfFastLinear);
    v.SetDelayZoomFilter(true);
    v.SetZoom(150);
    v.SetMouseInteract(mode);
    v.SetSelectionBase(iesbBitmap);
    const int32_t x = v.GetOffX() + 20, y = v.GetOffY() + 20;
    v.MouseDown(mbLeft, 0, x, y);
    v.MouseMove(0, x + 5, y + 4);
    v.Paint();  // the host paints the drag as it goes
    if (rightPress) {
      v.MouseDown(mbRight, 0, x + 5, y + 4);
      v.MouseUp(mbRight, 0, x + 5, y + 4);
    }
    v.MouseUp(mbLeft, 0, x + 5, y + 4);
    EXPECT_EQ(v.GetZoomFilter(), rfFastLinear);
    EXPECT_EQ(v.GetSelectionBase(), iesbBitmap);
    v.Paint();
    TIEBitmap shown;
    shown.Assign(v.GetWindowBitmap());
    v.Update();
    v.Paint();
    int32_t differ = 0;
    for (int32_t j = 0; j < shown.Height(); ++j)
      for (int32_t i = 0; i < shown.Width(); ++i)
        differ += !IEEqualRGB(shown.ReadRGBAt(i, j), v.GetWindowBitmap()->ReadRGBAt(i, j));
    EXPECT_EQ(differ, 0);
  }
}

// Removing all layers leaves layer 0 with its reset properties and the
// background; with layer 0 alone the picture is cleared and its properties
// stay.
TEST_F(ViewDefaultsTest, RemovingAllLayersResetsLayerZeroOnlyWhenOthersGo) {
  for (int32_t others : {3, 0}) {
    TDudarEzView v;
    v.SetBackground(clRed);
    v.GetIEBitmap()->Allocate(30, 20, ie24RGB);
    v.GetIEBitmap()->Fill(clBlue);
    v.GetIEBitmap()->GetAlphaBitmap()->Fill(128);
    TIELayer& zero = v.LayerAt(0);
    zero.SetTransparency(90);
    zero.SetCropped(true);
    zero.SetPosX(5);
    zero.SetRotation(30);
    zero.SetName("base");
    for (int32_t i = 0; i < others; ++i) v.AddLayer();
    v.RemoveAllLayers();
    ASSERT_EQ(v.LayerCount(), 1);
    const TIELayer& l = v.LayerAt(0);
    const bool reset = others > 0;
    EXPECT_EQ(l.GetTransparency(), reset ? 255 : 90) << others;
    EXPECT_EQ(l.GetCropped(), !reset) << others;
    EXPECT_EQ(l.GetPosX(), reset ? 0 : 5) << others;
    EXPECT_EQ(l.GetRotation(), reset ? 0 : 30) << others;
    // A new view's layer 0 has no frame and is locked; a reset one as any layer.
    EXPECT_TRUE(l.GetShowFrame() == reset && l.GetLocked() == !reset) << others;
    EXPECT_EQ(l.GetName(), "base") << others;  // set at creation only
    EXPECT_EQ(v.GetIEBitmap()->Width(), 30);
    EXPECT_EQ(v.GetIEBitmap()->ReadRGBAt(29, 19), IEMakeRGB(255, 0, 0)) << others;
    EXPECT_FALSE(v.GetIEBitmap()->HasAlpha()) << others;
  }
}

}  // namespace
