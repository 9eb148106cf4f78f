#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/view/view/image_view.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class ZoomTest : public DrawingModuleTest {
protected:
  // A view shown by a host with the given client area and picture size.
  std::unique_ptr<TDudarEzView> View(int32_t clientW, int32_t clientH, int32_t picW, int32_t picH) {
    auto v = std::make_unique<TDudarEzView>();
    v->SetHasWindow(true);
    v->SetBounds(0, 0, clientW + 2 * v->BorderWidth(), clientH + 2 * v->BorderWidth());
    v->GetIEBitmap()->Allocate(picW, picH, ie24RGB);
    v->Update();
    return v;
  }
};

TEST_F(ZoomTest, SmallPictureIsCentredWithoutScrollBars) {
  auto v = View(300, 200, 100, 100);
  EXPECT_EQ(v->GetOffX(), 100);
  EXPECT_EQ(v->GetOffY(), 50);
  EXPECT_EQ(v->GetShownWidth(), 100);
  EXPECT_EQ(v->GetShownHeight(), 100);
  int32_t mx, my;
  v->GetMaxScrollPos(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
  EXPECT_FALSE(v->GetHScrollShown());
  EXPECT_FALSE(v->GetScrollBarState()[0].Shown);
  EXPECT_FALSE(v->CanScroll());
}

TEST_F(ZoomTest, ZoomedInPictureScrollsWithAScaledBar) {
  auto v = View(300, 200, 100, 100);
  v->SetZoom(400);
  EXPECT_EQ(v->GetZoomedWidth(), 400);
  EXPECT_EQ(v->GetShownWidth(), 300);
  int32_t mx, my;
  v->GetMaxScrollPos(mx, my);
  EXPECT_EQ(mx, 104);
  EXPECT_DOUBLE_EQ(v->GetHScrollScale(), (300.0 + 104) / 65536);
  EXPECT_TRUE(v->GetScrollBarState()[0].Shown);
  EXPECT_EQ(v->GetScrollBarState()[0].Max, 65535);
  v->ScrollTo(1000, 1000);
  EXPECT_EQ(v->GetScrollPosX(), 104);
}

TEST_F(ZoomTest, ZoomValuesThatChangeNothing) {
  auto v = View(300, 200, 100, 100);
  int changes = 0;
  v->OnViewChange = [&](TObject*, int32_t) { ++changes; };
  v->SetZoom(0);
  v->SetZoom(-5);
  v->SetZoom(100);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(v->ZoomX(), 100);
  v->SetZoom(50);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(v->GetZoomFactorX(), 0.5);
  EXPECT_EQ(v->GetInvZoomY(), 2);
}

// A picture fitted after one shown at the greatest zoom: what a handler sees
// of the shown part comes from the new zoom, not the last one's extents.
TEST_F(ZoomTest, FitAfterTheGreatestZoomShowsTheNewExtents) {
  auto v = View(300, 200, 40, 40);
  v->SetZoom(1e300);
  v->GetIEBitmap()->Allocate(40, 20, ie24RGB);
  int32_t seenZoomed = -1, seenShown = -1;
  v->OnViewChange = [&](TObject*, int32_t change) {
    if (change == 1) seenZoomed = v->GetZoomedWidth(), seenShown = v->GetShownWidth();
  };
  v->SetAutoFit(true);
  v->Update();
  EXPECT_EQ(v->ZoomX(), 750);
  EXPECT_EQ(seenZoomed, v->GetZoomedWidth());
  EXPECT_EQ(seenShown, v->GetShownWidth());
}

// A view without a window, painting off-screen or not: a small picture
// fitted after a scroll to the far end of a large one is drawn whole.
TEST_F(ZoomTest, ScrollPastAFittedPictureComesBackWithoutAWindow) {
  for (bool offScreen : {true, false}) {
    SCOPED_TRACE(offScreen);
    TDudarEzView v;
    v.SetOffScreen(offScreen);
    v.SetBounds(0, 0, 50, 50);
    v.GetIEBitmap()->Allocate(4000, 3000, ie24RGB);
    v.GetIEBitmap()->Fill(clWhite);
    v.Update();
    v.ScrollTo(3950, 2950);
    ASSERT_GT(v.GetScrollPosX(), 3000);
    v.GetIEBitmap()->Allocate(20, 10, ie24RGB);
    v.GetIEBitmap()->Fill(clRed);
    v.SetAutoFit(true);
    v.Update();
    EXPECT_EQ(v.GetScrollPosX(), 0);
    EXPECT_EQ(v.GetScrollPosY(), 0);
    TIEBitmap out(50, 50, ie24RGB);
    out.Fill(0);
    v.DrawViewToBitmap(out, nullptr, nullptr, true, false);
    EXPECT_EQ(out.ReadRGBAt(25, 25).r, 255);
    EXPECT_EQ(out.ReadRGBAt(25, 25).g, 0);
  }
}

TEST_F(ZoomTest, AutoFit) {
  struct {
    int32_t w, h;
    double zoom;
  } cases[] = {{1, 1, 100}, {4000, 3000, 10}, {400000, 300, 1}};
  for (const auto& c : cases) {
    auto v = View(400, 300, c.w, c.h);
    v->BorderWidth();
    v->SetBorderStyle(bsNone);
    v->SetBounds(0, 0, 400, 300);
    v->SetAutoFit(true);
    v->Update();
    EXPECT_NEAR(v->ZoomX(), c.zoom, 1e-9) << c.w;
    EXPECT_EQ(v->ZoomX(), v->ZoomY());
  }
}

TEST_F(ZoomTest, ScrollCodes) {
  auto v = View(100, 100, 1000, 1000);
  v->GetHScrollBarParams().Tracking = false;
  v->HScroll(SB_THUMBTRACK, 3000);
  EXPECT_EQ(v->GetScrollPosX(), 0);
  v->HScroll(SB_ENDSCROLL, 0);
  EXPECT_EQ(v->GetScrollPosX(), 0);
  v->HScroll(SB_LINEDOWN, 0);
  EXPECT_EQ(v->GetScrollPosX(), 1);
  v->HScroll(SB_PAGEDOWN, 0);
  EXPECT_EQ(v->GetScrollPosX(), 101);
  v->VScroll(SB_BOTTOM, 0);
  int32_t mx, my;
  v->GetMaxScrollPos(mx, my);
  EXPECT_EQ(v->GetScrollPosY(), my);
  v->VScroll(SB_TOP, 0);
  EXPECT_EQ(v->GetScrollPosY(), 0);
  v->GetHScrollBarParams().Tracking = true;
  v->HScroll(SB_THUMBTRACK, 1000);
  EXPECT_EQ(v->GetScrollPosX(), static_cast<int32_t>(std::nearbyint(1000 * v->GetHScrollScale())));
}

// Steps of a host's settings at the ends of int32, times the zoom: the
// view goes to its ends and no further.
TEST_F(ZoomTest, HugeLineAndPageStepsStopAtTheEnds) {
  auto v = View(100, 100, 1000, 1000);
  v->SetZoom(300);
  int32_t mx, my;
  v->GetMaxScrollPos(mx, my);
  const int32_t hi = std::numeric_limits<int32_t>::max(), lo = std::numeric_limits<int32_t>::min();
  struct {
    int32_t line, page, code, want;
  } cases[] = {{hi, -1, SB_LINEDOWN, mx}, {hi, -1, SB_LINEUP, 0}, {lo, -1, SB_LINEDOWN, 0},
               {-1, hi, SB_PAGEDOWN, mx}, {-1, hi, SB_PAGEUP, 0},  {-1, lo, SB_PAGEDOWN, 0}};
  for (const auto& c : cases) {
    v->GetHScrollBarParams().LineStep = c.line;
    v->GetHScrollBarParams().PageStep = c.page;
    v->ScrollToX(mx / 2);
    v->HScroll(c.code, 0);
    EXPECT_EQ(v->GetScrollPosX(), c.want) << c.line << " " << c.page << " " << c.code;
  }
}

TEST_F(ZoomTest, WheelZoomsOutByAPercentage) {
  auto v = View(300, 200, 1000, 1000);
  v->SetZoom(50);
  v->DoMouseWheel(120, 10, 10, false);
  EXPECT_EQ(v->ZoomX(), 46);
  double asked = 0;
  v->OnZoomIn = [&](TObject*, double& z) { asked = z; z = 80; };
  v->DoMouseWheel(-120, 10, 10, false);
  EXPECT_EQ(asked, 50);
  EXPECT_EQ(v->ZoomX(), 80);
}

// Zoomed in, every visible picture column maps to a client pixel and back;
// zoomed out, a client pixel comes back within the pixel the tables round to.
TEST_F(ZoomTest, ClientAndPictureCoordinatesRoundTripAtOddZooms) {
  for (double zoom : {100.0, 33.0, 250.0, 77.7, 401.0}) {
    auto v = View(300, 200, 640, 480);
    v->SetZoom(zoom);
    v->ScrollTo(37, 21);
    v->BuildCoordTables();
    if (zoom >= 100) {
      const int32_t first = v->ClientToPictureX(v->GetOffX());
      const int32_t last = v->ClientToPictureX(v->GetOffX() + v->GetDestWidth() - 1);
      for (int32_t col = first; col <= last; ++col)
        ASSERT_EQ(v->ClientToPictureX(v->PictureToClientX(col)), col) << zoom << " column " << col;
      const int32_t top = v->ClientToPictureY(v->GetOffY());
      const int32_t bottom = v->ClientToPictureY(v->GetOffY() + v->GetDestHeight() - 1);
      for (int32_t row = top; row <= bottom; ++row)
        ASSERT_EQ(v->ClientToPictureY(v->PictureToClientY(row)), row) << zoom << " row " << row;
    } else {
      for (int32_t x = v->GetOffX(); x < v->GetOffX() + v->GetDestWidth(); ++x)
        ASSERT_NEAR(v->PictureToClientX(v->ClientToPictureX(x)), x, 1) << zoom << " x " << x;
      for (int32_t y = v->GetOffY(); y < v->GetOffY() + v->GetDestHeight(); ++y)
        ASSERT_NEAR(v->PictureToClientY(v->ClientToPictureY(y)), y, 1) << zoom << " y " << y;
    }
  }
}

TEST_F(ZoomTest, TablesOnlyMoveForANewScrollPosition) {
  auto v = View(300, 200, 640, 480);
  v->SetZoom(250);
  v->BuildCoordTables();
  const int32_t* before = v->GetZoomedToColumn().data();
  v->ScrollTo(50, 0);
  v->BuildCoordTables();
  EXPECT_EQ(v->GetZoomedToColumn().data(), before);
  EXPECT_EQ(v->GetScreenColumns(), v->SnapZoomedX(50));
}

// The picture point at the centre stays there; the scroll limits are those
// of the zoom in force before either axis changes (zooming X first would
// shrink the vertical limit to 0 here).
TEST_F(ZoomTest, CentredZoomClampsToTheLimitsOfThePresentZoom) {
  auto v = View(300, 200, 400, 202);
  v->ScrollTo(0, 3);
  ASSERT_EQ(v->GetScrollPosY(), 3);
  v->SetZoom(110);
  EXPECT_EQ(v->GetScrollPosX(), 15);
  EXPECT_EQ(v->GetScrollPosY(), 3);
}

// With unequal zooms each axis takes its extra pixel and its "fits" test on
// its own; scroll bars off do not matter there.
TEST_F(ZoomTest, UnequalZoomLimitsEachAxisOnItsOwn) {
  struct {
    int32_t picW, picH;
    TScrollStyle bars;
    int32_t maxX, maxY;
  } cases[] = {
      {300, 205, ssBoth, 302, 5},  // 600 + 2 wide; 205 high keeps no extra pixel (equal zooms: 6)
      {300, 203, ssBoth, 302, 0},  // 203 fits the control's 204 although the client is 200
      {300, 205, ssNone, 302, 5},
  };
  for (const auto& c : cases) {
    auto v = View(300, 200, c.picW, c.picH);
    v->SetScrollBars(c.bars);
    v->SetZoomX(200);
    int32_t mx, my;
    v->GetMaxScrollPos(mx, my);
    EXPECT_EQ(mx, c.maxX) << c.picW << "x" << c.picH;
    EXPECT_EQ(my, c.maxY) << c.picW << "x" << c.picH;
  }
}

// An unneeded bar stays with KeepScrollBars, its arrows disabled; without
// it the bar goes; a needed one is enabled again.
TEST_F(ZoomTest, KeepScrollBarsShowsDisabledBars) {
  auto v = View(300, 200, 100, 100);
  v->SetKeepScrollBars(true);
  v->Update();
  for (int bar : {0, 1}) {
    EXPECT_TRUE(v->GetScrollBarState()[size_t(bar)].Shown) << bar;
    EXPECT_EQ(v->GetScrollBarState()[size_t(bar)].Arrows, 3) << bar;
  }
  EXPECT_TRUE(v->GetHScrollShown());
  EXPECT_TRUE(v->GetVScrollShown());
  v->SetZoom(250);  // 250 wide in 300: only the vertical bar is needed
  EXPECT_EQ(v->GetScrollBarState()[0].Arrows, 3);
  EXPECT_EQ(v->GetScrollBarState()[1].Arrows, 0);
  EXPECT_TRUE(v->GetScrollBarState()[1].Shown);
  v->SetKeepScrollBars(false);
  v->Update();
  EXPECT_FALSE(v->GetScrollBarState()[0].Shown);
  EXPECT_FALSE(v->GetHScrollShown());
  EXPECT_TRUE(v->GetScrollBarState()[1].Shown);
}

// Flat bars start with the full 16-bit range and hidden; the next Update
// shows what is needed.
TEST_F(ZoomTest, FlatScrollBars) {
  auto v = View(300, 200, 1000, 1000);
  v->ClearScrollCalls();
  v->SetFlatScrollBars(false);
  EXPECT_TRUE(v->GetScrollCalls().empty());
  v->SetFlatScrollBars(true);
  EXPECT_TRUE(v->GetFlatScrollBars());
  EXPECT_TRUE(v->GetFlatScrollBarsInitialized());
  ASSERT_EQ(v->GetScrollCalls().size(), 4u);
  for (int bar : {0, 1}) {
    const TIEScrollCall& range = v->GetScrollCalls()[size_t(bar)];
    EXPECT_EQ(range.Kind, TIEScrollCall::scRange);
    EXPECT_EQ(range.Bar, bar);
    EXPECT_EQ(range.B, 65535);
    EXPECT_FALSE(range.Redraw);
    EXPECT_EQ(v->GetScrollCalls()[2 + size_t(bar)].Kind, TIEScrollCall::scShow);
    EXPECT_FALSE(v->GetScrollBarState()[size_t(bar)].Shown);
  }
  v->ClearScrollCalls();
  v->SetFlatScrollBars(true);
  EXPECT_TRUE(v->GetScrollCalls().empty());
  v->Update();
  EXPECT_TRUE(v->GetScrollBarState()[0].Shown);
  EXPECT_TRUE(v->GetScrollBarState()[1].Shown);
  v->SetFlatScrollBars(false);
  EXPECT_FALSE(v->GetFlatScrollBarsInitialized());
}

// The selection fills the control at the zoom that fits it, centred, and
// goes; with keepAspect off each axis fits on its own.
TEST_F(ZoomTest, ZoomSelection) {
  for (bool keepAspect : {true, false}) {
    auto v = View(300, 200, 100, 100);
    v->SetSelectionBase(iesbBitmap);
    v->Select(10, 10, 30, 20, 0);
    ASSERT_EQ(v->SelectionLeft(), 10);
    ASSERT_EQ(v->SelectionRight(), 29);
    ASSERT_EQ(v->SelectionBottom(), 19);
    double asked = 0;
    v->OnZoomIn = [&](TObject*, double& z) { asked = z; };
    v->ZoomSelection(keepAspect, true);
    EXPECT_FALSE(v->GetSelected());
    // The control is 304 x 204: the 20 x 10 box fits at 1520 % across, 2040 % down.
    EXPECT_DOUBLE_EQ(asked, 1520);
    EXPECT_DOUBLE_EQ(v->ZoomX(), 1520);
    EXPECT_DOUBLE_EQ(v->ZoomY(), keepAspect ? 1520 : 2040);
    // Box (152, 152) zoomed: the client centres it.
    EXPECT_EQ(v->GetScrollPosX(), 152 - (300 - 304) / 2);
    EXPECT_EQ(v->GetScrollPosY(), keepAspect ? 152 - (200 - 152) / 2 : 204 - (200 - 204) / 2);
  }
  // Nothing without a selection, or for a box narrower than 2.
  auto v = View(300, 200, 100, 100);
  v->ZoomSelection(true, false);
  v->SetSelectionBase(iesbBitmap);
  v->Select(10, 10, 11, 40, 0);
  v->ZoomSelection(true, false);
  EXPECT_EQ(v->ZoomX(), 100);
  EXPECT_TRUE(v->GetSelected());
}

}  // namespace
