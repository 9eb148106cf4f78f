#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "imaging/view/view/image_view.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

constexpr TIEMouseInteract Items(std::initializer_list<TIEMouseInteractItem> items) {
  TIEMouseInteract s = 0;
  for (auto i : items) s = static_cast<TIEMouseInteract>(s | (1u << i));
  return s;
}

// A view shown by a host: 300 x 200 client, a white 100 x 100 picture
// centred at (100, 50), painted once as a user would see it before clicking.
class ViewMouseTest : public DrawingModuleTest {
protected:
  TDudarEzView& View(int32_t picW = 100, int32_t picH = 100) {
    owner_ = std::make_unique<TComponent>();
    auto* v = new TDudarEzView(owner_.get());  // freed by its owner
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 300 + 2 * v->BorderWidth(), 200 + 2 * v->BorderWidth());
    v->IEBitmap->Allocate(picW, picH, ie24RGB);
    v->IEBitmap->Fill(clWhite);
    v->Update();
    v->Paint();
    return *v;
  }
  void TearDown() override {
    owner_.reset();
    DrawingModuleTest::TearDown();
  }
  static void Click(TDudarEzView& v, TMouseButton b, int32_t x, int32_t y, TShiftState s = 0) {
    v.MouseDown(b, s, x, y);
    v.MouseUp(b, s, x, y);
  }
  static void Drag(TDudarEzView& v, std::vector<TPoint> path, TShiftState s = 0) {
    v.MouseDown(mbLeft, s, path.front().X, path.front().Y);
    for (size_t i = 1; i < path.size(); ++i) v.MouseMove(s, path[i].X, path[i].Y);
    v.MouseUp(mbLeft, s, path.back().X, path.back().Y);
  }
  std::unique_ptr<TComponent> owner_;
};

TEST_F(ViewMouseTest, DragScrollTakesTheCaptureAndShowsTheHand) {
  TDudarEzView& v = View();
  v.SetZoom(400);
  v.SetMouseInteract(Items({miScroll}));
  v.ScrollTo(50, 50);
  v.MouseDown(mbLeft, 0, 150, 100);
  EXPECT_TRUE(v.MouseCapture);
  EXPECT_EQ(v.Cursor, crHand);
  v.MouseMove(0, 130, 90);
  EXPECT_EQ(v.ScrollPosX, 70);
  EXPECT_EQ(v.ScrollPosY, 60);
  v.MouseUp(mbLeft, 0, 130, 90);
  EXPECT_FALSE(v.MouseCapture);
  EXPECT_EQ(v.CaptureChanges, 2);
  EXPECT_EQ(v.Cursor, crCross);
  EXPECT_EQ(v.SystemCursor, crCross);
}

TEST_F(ViewMouseTest, ZoomClicksStepThroughTheZoomTable) {
  const std::vector<std::tuple<double, TMouseButton, double>> cases = {
      {30, mbLeft, 33}, {100, mbLeft, 200}, {250, mbLeft, 350}, {1, mbLeft, 2},
      {30, mbRight, 25}, {2, mbRight, 2}, {300, mbRight, 200}, {150, mbRight, 100},
  };
  for (const auto& [start, button, expected] : cases) {
    TDudarEzView& v = View();
    v.SetMouseInteract(Items({miZoom}));
    v.SetZoom(start);
    Click(v, button, 150, 100);
    EXPECT_DOUBLE_EQ(v.ZoomX(), expected) << start << " button " << int(button);
  }
}

TEST_F(ViewMouseTest, ZoomClickNeedsAStillMouseAndAPicture) {
  TDudarEzView& v = View();
  v.SetMouseInteract(Items({miZoom}));
  v.MouseDown(mbLeft, 0, 150, 100);
  v.MouseUp(mbLeft, 0, 152, 100);
  EXPECT_EQ(v.ZoomX(), 100);
  TDudarEzView& empty = View(1, 1);
  empty.SetMouseInteract(Items({miZoom}));
  Click(empty, mbLeft, 150, 100);
  EXPECT_EQ(empty.ZoomX(), 100);
  double asked = 0;
  TDudarEzView& w = View();
  w.SetMouseInteract(Items({miZoom}));
  w.OnZoomIn = [&](TObject*, double& z) {
    asked = z;
    z = 150;
  };
  Click(w, mbLeft, 150, 100);
  EXPECT_EQ(asked, 200);
  EXPECT_EQ(w.ZoomX(), 150);
}

TEST_F(ViewMouseTest, SetMouseInteractKeepsOnlyCompatibleItems) {
  struct Case {
    TIEMouseInteract before, asked, kept;
  };
  const std::vector<Case> cases = {
      {0, Items({miSelect, miSelectPolygon}), Items({miSelect})},
      {Items({miSelectPolygon}), Items({miSelectPolygon, miZoom}), Items({miZoom})},
      {0, Items({miScroll, miSelect, miZoom}), Items({miScroll, miZoom})},
      {0, Items({miSelectMagicWand, miZoom, miMovingScroll}), Items({miZoom, miMovingScroll})},
      {0, Items({miRotateLayers, miResizeLayers, miMoveLayers}), Items({miRotateLayers, miMoveLayers})},
      {0, Items({miMoveLayers, miResizeLayers}), Items({miMoveLayers, miResizeLayers})},
      {0, Items({miMoveLayers, miResizeLayers, miSelect}), Items({miSelect})},
      {0, static_cast<TIEMouseInteract>(0x8000 | Items({miSelect})), static_cast<TIEMouseInteract>(0x8000 | Items({miSelect}))},
  };
  for (const Case& c : cases) {
    TDudarEzView& v = View();
    v.SetMouseInteract(c.before);
    v.SetMouseInteract(c.asked);
    EXPECT_EQ(v.MouseInteract, c.kept) << std::hex << c.asked;
  }
}

TEST_F(ViewMouseTest, ShiftKeysShowTheAddingCursor) {
  TDudarEzView& v = View();
  uint16_t key = VK_SHIFT;
  v.KeyDown(key, ShiftBit(ssShift));
  EXPECT_EQ(v.Cursor, crCrossAdd);
  v.KeyUp(key, 0);
  EXPECT_EQ(v.Cursor, crCross);
  TDudarEzView unowned;
  unowned.KeyDown(key, ShiftBit(ssShift));
  EXPECT_EQ(unowned.Cursor, crCross);
  EXPECT_STREQ(IEScreenCursorName(crHand), "MANO");
  EXPECT_STREQ(IEScreenCursorName(1806), "1803");
  EXPECT_EQ(IEScreenCursorName(1815), nullptr);
}

}  // namespace
