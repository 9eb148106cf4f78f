/*
 * Drives a shown view through timed scrolling, a linked navigator view, fixed-size selections and
 * layer drags, then reads back the resulting state. Each test takes its view from View() and calls
 * the scroll steps, paints and mouse entry points directly, so no timer or message loop is
 * involved. The link to a navigator is tested both ways: its box scrolls the view, and scrolling
 * or zooming the view moves the box. Steps within a test build on the state left by earlier ones,
 * so their order matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

using ViewServicesTest = ShownViewTest;

TEST_F(ViewServicesTest, SmoothScrollApproachesTheTarget) {
  TDudarEzView& v = View(2000, 100);
  v.SetSmoothScrollDivisor(0);
  v.SetSmoothScrollDivisor(-3);
  EXPECT_EQ(v.GetSmoothScrollDivisor(), 8);
  v.SmoothScrollTo(800, 0);
  EXPECT_TRUE(v.GetSmoothScrollTimer());
  // The first entry is read before any explicit step, so SmoothScrollTo itself must already have
  // moved the view by 800 / 8 = 100.
  std::vector<int32_t> steps{v.GetScrollPosX()};
  for (int i = 0; i < 2; ++i) {
    v.SmoothScrollStep();
    steps.push_back(v.GetScrollPosX());
  }
  // Each step covers an eighth of what is left, rounded half to even: 700 / 8 = 87.5 gives 88, so
  // 188; then 612 / 8 = 76.5 gives 76, so 264.
  EXPECT_EQ(steps, (std::vector<int32_t>{100, 188, 264}));
  // The cap of 200 steps makes a timer that never stops fail the next check instead of hanging the
  // test.
  for (int i = 0; i < 200 && v.GetSmoothScrollTimer(); ++i) v.SmoothScrollStep();
  EXPECT_FALSE(v.GetSmoothScrollTimer());
  EXPECT_GE(v.GetScrollPosX(), 790);
  // A divisor below 1 is refused: the step divides by it.
  v.SetSmoothScrollDivisor(0);
  EXPECT_EQ(v.GetSmoothScrollDivisor(), 8);
}

TEST_F(ViewServicesTest, NavigatorSharesThePictureAndScrollsTheView) {
  TDudarEzView& v = View(400, 400);
  auto* nav = new TDudarEzView(owner_.get());
  nav->SetHasWindow(true);
  nav->SetBounds(0, 0, 100, 100);
  // Different zooms per axis let the scroll checks below tell a mix-up of X and Y apart.
  v.SetZoomX(200);
  v.SetZoomY(100);
  v.SetEnableAlphaChannel(false);
  v.SetNavigator(nav);
  EXPECT_EQ(nav->GetIEBitmap(), v.GetIEBitmap());
  EXPECT_TRUE(nav->GetSelected());
  EXPECT_FALSE(nav->SelectionOptions() & (1u << iesoSizeable));
  // The navigator is set up to show the whole picture with a movable box.
  EXPECT_FALSE(nav->GetEnableAlphaChannel());
  EXPECT_TRUE(nav->GetAutoFit());
  EXPECT_EQ(nav->GetMouseInteract(), Items({miSelect}));
  EXPECT_EQ(nav->GetSelectionBase(), iesbBitmap);
  EXPECT_EQ(nav->SelectionOptions(), (1u << iesoMoveable) | (1u << iesoCanScroll));
  EXPECT_EQ(nav->GetSelectionAspectRatio(), 0);
  nav->Select(50, 50, 80, 80, 0);
  // Calls the handler that SetNavigator installed. The box corner (50, 50) is in picture pixels,
  // so it scales by each zoom: 50 * 200% = 100 across and 50 * 100% = 50 down.
  nav->OnSelectionChanging(nav);
  EXPECT_EQ(v.GetScrollPosX(), 100);
  EXPECT_EQ(v.GetScrollPosY(), 50);
  v.SetNavigator(nullptr);
  EXPECT_NE(nav->GetIEBitmap(), v.GetIEBitmap());
  EXPECT_FALSE(nav->OnSelectionChanging);
}

// The navigator's box is the part of the picture the view shows, after
// every scroll and zoom, whichever call made it.
TEST_F(ViewServicesTest, TheNavigatorBoxFollowsEveryScrollAndZoom) {
  TDudarEzView& v = View(1000, 800);
  auto* nav = new TDudarEzView(owner_.get());
  nav->SetHasWindow(true);
  nav->SetBounds(0, 0, 104, 104);
  v.SetNavigator(nav);
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"ScrollTo", [&] { v.ScrollTo(100, 50); }},
      {"line step", [&] { v.HScroll(SB_LINEDOWN, 0); }},
      {"page step", [&] { v.VScroll(SB_PAGEDOWN, 0); }},
      {"wheel", [&] { v.DoMouseWheel(-120, 150, 100, false); }},
      {"SetZoom", [&] { v.SetZoom(200); }},
      {"ZoomAt", [&] { v.ZoomAt(40, 30, false, 300); }},
  };
  // The changes run in turn on one view without a reset, so each starts from the scroll and zoom
  // the previous one left.
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    EXPECT_EQ(nav->SelectionLeft(), v.ClientToPictureX(v.GetOffX()));
    EXPECT_EQ(nav->SelectionTop(), v.ClientToPictureY(v.GetOffY()));
  }
  // Guards against a trivial pass in which the box and the view both stayed at 0.
  EXPECT_GT(nav->SelectionLeft(), 0);
}

TEST_F(ViewServicesTest, AspectRatioZeroFixesTheSelectionSize) {
  TDudarEzView& v = View();
  v.SetSelectionAspectRatio(0);
  EXPECT_FALSE(v.SelectionOptions() & (1u << iesoSizeable));
  EXPECT_FALSE(v.GetSelectionPolygon()->Sizeable);
  v.SetSelectionAspectRatio(-1);
  EXPECT_TRUE(v.SelectionOptions() & (1u << iesoSizeable));
}

// The grips of a shown rectangle go with a fixed size and come back with a
// free ratio: the window waits for the paint that shows it.
TEST_F(ViewServicesTest, AspectRatioChangeRedrawsTheGrips) {
  TDudarEzView& v = View();
  v.SetSelectionBase(iesbBitmap);
  v.Select(10, 10, 50, 30, 0);
  const TRGB grip = IEColorToRGB(v.GetSelectionGripBrushColor());
  // Inside the top-left corner's grip, outside the picture.
  auto gripShown = [&] {
    v.Paint();
    // The selection corner (10, 10) is at client (110, 60), so this pixel lies three pixels up and
    // left of it.
    return IEEqualRGB(v.GetWindowBitmap()->ReadRGBAt(107, 57), grip);
  };
  ASSERT_TRUE(gripShown());
  for (double ratio : {0.0, -1.0}) {
    SCOPED_TRACE(ratio);
    const int32_t updates = v.UpdateCount();
    v.SetSelectionAspectRatio(ratio);
    // Checked before gripShown() runs, because that paints the window itself.
    EXPECT_EQ(v.UpdateCount(), updates + 1);
    EXPECT_EQ(v.GetInvalidRect(), Rect(0, 0, v.ClientWidth(), v.ClientHeight()));
    EXPECT_EQ(gripShown(), ratio != 0);
  }
}

TEST_F(ViewServicesTest, LayerDragsMoveResizeAndNotify) {
  TDudarEzView& v = View();
  v.AddLayer();
  v.LayerAt(1).Bitmap()->Allocate(20, 20, ie24RGB);
  v.LayerAt(1).SetPosX(10);
  v.LayerAt(1).SetPosY(10);
  v.Update();
  v.Paint();
  std::vector<TIELayerEvent> events;
  // Layer 1 is expected in every notification, even though layer 0 is current when the first press
  // arrives.
  v.OnLayerNotify = [&](TObject*, int32_t layer, TIELayerEvent e) {
    EXPECT_EQ(layer, 1);
    events.push_back(e);
  };
  v.SetMouseInteract(Items({miMoveLayers, miResizeLayers}));
  v.SetCurrentLayerIndex(0);
  v.MouseDown(mbLeft, 0, 115, 65);
  EXPECT_EQ(v.GetCurrentLayerIndex(), 1);
  EXPECT_EQ(v.GetCursor(), crMove);
  v.MouseMove(0, 120, 67);
  // The drag from (115, 65) to (120, 67) adds 5 and 2 to the layer's position (10, 10).
  EXPECT_EQ(v.GetInfoText(), "X=15 Y=12");
  v.MouseUp(mbLeft, 0, 120, 67);
  EXPECT_EQ(v.LayerAt(1).GetPosX(), 15);
  EXPECT_EQ(v.LayerAt(1).GetPosY(), 12);
  EXPECT_TRUE(v.GetInfoText().empty());
  EXPECT_EQ(events, (std::vector<TIELayerEvent>{ielSelected, ielMoving, ielMoved}));

  events.clear();
  v.Paint();
  // Read after the move, so that the press lands on the corner where the layer is now.
  const TRect r = v.LayerAt(1).GetClientRect();
  v.MouseDown(mbLeft, 0, r.Right, r.Bottom);
  v.MouseMove(0, r.Right + 10, r.Bottom + 5);
  EXPECT_EQ(v.GetInfoText(), "30 x 25");
  v.MouseUp(mbLeft, 0, r.Right + 10, r.Bottom + 5);
  EXPECT_EQ(v.LayerAt(1).GetDrawnWidth(), 30);
  EXPECT_EQ(v.LayerAt(1).GetDrawnHeight(), 25);
  // No ielSelected this time: the first drag already made layer 1 current.
  EXPECT_EQ(events, (std::vector<TIELayerEvent>{ielResizing, ielResized}));
}

}  // namespace
