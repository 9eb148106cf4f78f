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
  EXPECT_EQ(v->OffX, 100);
  EXPECT_EQ(v->OffY, 50);
  EXPECT_EQ(v->ShownWidth, 100);
  EXPECT_EQ(v->ShownHeight, 100);
  int32_t mx, my;
  v->GetMaxScrollPos(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
  EXPECT_FALSE(v->HScrollShown);
  EXPECT_FALSE(v->ScrollBarState[0].Shown);
  EXPECT_FALSE(v->CanScroll());
}

TEST_F(ZoomTest, ZoomedInPictureScrollsWithAScaledBar) {
  auto v = View(300, 200, 100, 100);
  v->SetZoom(400);
  EXPECT_EQ(v->ZoomedWidth, 400);
  EXPECT_EQ(v->ShownWidth, 300);
  int32_t mx, my;
  v->GetMaxScrollPos(mx, my);
  EXPECT_EQ(mx, 104);
  EXPECT_DOUBLE_EQ(v->HScrollScale, (300.0 + 104) / 65536);
  EXPECT_TRUE(v->ScrollBarState[0].Shown);
  EXPECT_EQ(v->ScrollBarState[0].Max, 65535);
  v->ScrollTo(1000, 1000);
  EXPECT_EQ(v->ScrollPosX, 104);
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
  EXPECT_EQ(v->ZoomFactorX, 0.5);
  EXPECT_EQ(v->InvZoomY, 2);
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
    v->AutoFit = true;
    v->Update();
    EXPECT_NEAR(v->ZoomX(), c.zoom, 1e-9) << c.w;
    EXPECT_EQ(v->ZoomX(), v->ZoomY());
  }
}

TEST_F(ZoomTest, ScrollCodes) {
  auto v = View(100, 100, 1000, 1000);
  v->HScrollBarParams.Tracking = false;
  v->HScroll(SB_THUMBTRACK, 3000);
  EXPECT_EQ(v->ScrollPosX, 0);
  v->HScroll(SB_ENDSCROLL, 0);
  EXPECT_EQ(v->ScrollPosX, 0);
  v->HScroll(SB_LINEDOWN, 0);
  EXPECT_EQ(v->ScrollPosX, 1);
  v->HScroll(SB_PAGEDOWN, 0);
  EXPECT_EQ(v->ScrollPosX, 101);
  v->VScroll(SB_BOTTOM, 0);
  int32_t mx, my;
  v->GetMaxScrollPos(mx, my);
  EXPECT_EQ(v->ScrollPosY, my);
  v->VScroll(SB_TOP, 0);
  EXPECT_EQ(v->ScrollPosY, 0);
  v->HScrollBarParams.Tracking = true;
  v->HScroll(SB_THUMBTRACK, 1000);
  EXPECT_EQ(v->ScrollPosX, static_cast<int32_t>(std::nearbyint(1000 * v->HScrollScale)));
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
    v->HScrollBarParams.LineStep = c.line;
    v->HScrollBarParams.PageStep = c.page;
    v->ScrollToX(mx / 2);
    v->HScroll(c.code, 0);
    EXPECT_EQ(v->ScrollPosX, c.want) << c.line << " " << c.page << " " << c.code;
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
      const int32_t first = v->ClientToPictureX(v->OffX), last = v->ClientToPictureX(v->OffX + v->DestWidth - 1);
      for (int32_t col = first; col <= last; ++col)
        ASSERT_EQ(v->ClientToPictureX(v->PictureToClientX(col)), col) << zoom << " column " << col;
      const int32_t top = v->ClientToPictureY(v->OffY), bottom = v->ClientToPictureY(v->OffY + v->DestHeight - 1);
      for (int32_t row = top; row <= bottom; ++row)
        ASSERT_EQ(v->ClientToPictureY(v->PictureToClientY(row)), row) << zoom << " row " << row;
    } else {
      for (int32_t x = v->OffX; x < v->OffX + v->DestWidth; ++x)
        ASSERT_NEAR(v->PictureToClientX(v->ClientToPictureX(x)), x, 1) << zoom << " x " << x;
      for (int32_t y = v->OffY; y < v->OffY + v->DestHeight; ++y)
        ASSERT_NEAR(v->PictureToClientY(v->ClientToPictureY(y)), y, 1) << zoom << " y " << y;
    }
  }
}

TEST_F(ZoomTest, TablesOnlyMoveForANewScrollPosition) {
  auto v = View(300, 200, 640, 480);
  v->SetZoom(250);
  v->BuildCoordTables();
  const int32_t* before = v->ZoomedToColumn.data();
  v->ScrollTo(50, 0);
  v->BuildCoordTables();
  EXPECT_EQ(v->ZoomedToColumn.data(), before);
  EXPECT_EQ(v->ScreenColumns, v->SnapZoomedX(50));
}

}  // namespace
