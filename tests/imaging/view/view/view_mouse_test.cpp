#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "tests/imaging/view/view/shown_view.h"

namespace {

using ViewMouseTest = ShownViewTest;

// A new current layer of w x h at picture point (x, y), painted as shown.
TIELayer& AddPaintedLayer(TDudarEzView& v, int32_t w, int32_t h, int32_t x, int32_t y) {
  v.AddLayer();
  v.GetIEBitmap()->Allocate(w, h, ie24RGB);
  v.CurrentLayer().SetPosX(x);
  v.CurrentLayer().SetPosY(y);
  v.Update();
  v.Paint();
  return v.CurrentLayer();
}

TEST_F(ViewMouseTest, DragScrollTakesTheCaptureAndShowsTheHand) {
  TDudarEzView& v = View();
  v.SetZoom(400);
  v.SetMouseInteract(Items({miScroll}));
  v.ScrollTo(50, 50);
  v.MouseDown(mbLeft, 0, 150, 100);
  EXPECT_TRUE(v.GetMouseCapture());
  EXPECT_EQ(v.GetCursor(), crHand);
  v.MouseMove(0, 130, 90);
  EXPECT_EQ(v.GetScrollPosX(), 70);
  EXPECT_EQ(v.GetScrollPosY(), 60);
  v.MouseUp(mbLeft, 0, 130, 90);
  EXPECT_FALSE(v.GetMouseCapture());
  EXPECT_EQ(v.GetCaptureChanges(), 2);
  EXPECT_EQ(v.GetCursor(), crCross);
  EXPECT_EQ(v.GetSystemCursor(), crCross);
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
    EXPECT_EQ(v.GetMouseInteract(), c.kept) << std::hex << c.asked;
  }
}

TEST_F(ViewMouseTest, ShiftKeysShowTheAddingCursor) {
  TDudarEzView& v = View();
  uint16_t key = VK_SHIFT;
  v.KeyDown(key, ShiftBit(ssShift));
  EXPECT_EQ(v.GetCursor(), crCrossAdd);
  v.KeyUp(key, 0);
  EXPECT_EQ(v.GetCursor(), crCross);
  TDudarEzView unowned;
  unowned.KeyDown(key, ShiftBit(ssShift));
  EXPECT_EQ(unowned.GetCursor(), crCross);
  EXPECT_STREQ(IEScreenCursorName(crHand), "MANO");
  EXPECT_STREQ(IEScreenCursorName(1806), "1803");
  EXPECT_EQ(IEScreenCursorName(1815), nullptr);
}

TEST_F(ViewMouseTest, EventsSeeTheSelectionBaseTheApplicationSet) {
  TDudarEzView& v = View();
  v.SetSelectionBase(iesbBitmap);
  v.SetMouseInteract(Items({miSelect}));
  std::vector<TIESelectionBase> seen;
  v.OnBeforeSelectionChange = [&](TObject*) { seen.push_back(v.GetSelectionBase()); };
  v.OnSelectionChanging = [&](TObject*) { seen.push_back(v.GetSelectionBase()); };
  Drag(v, {{110, 60}, {130, 80}});
  ASSERT_GE(seen.size(), 2u);
  for (TIESelectionBase b : seen) EXPECT_EQ(b, iesbBitmap);
  EXPECT_EQ(v.GetSelectionBase(), iesbBitmap);
  // The drag itself worked in client coordinates.
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(15, 15));
}

TEST_F(ViewMouseTest, HoverCursorsOverASelection) {
  TDudarEzView& v = View();
  v.SetSelectionBase(iesbBitmap);
  v.Select(10, 10, 40, 30, 0);
  v.SetSelectionBase(iesbClientArea);
  v.SetMouseInteract(Items({miSelect}));
  std::vector<int32_t> grips;
  v.OnMouseInResizingGrip = [&](TObject*, int32_t g) { grips.push_back(g); };
  struct Case {
    int32_t x, y;
    TShiftState shift;
    int32_t grip;
    TCursor cursor;
  };
  const std::vector<Case> cases = {
      {110, 60, 0, ieTopLeft, crSizeNWSE},  {140, 60, 0, ieTopRight, crSizeNESW},
      {140, 80, 0, ieBottomRight, crSizeNWSE}, {110, 80, 0, ieBottomLeft, crSizeNESW},
      {110, 70, 0, ieLeftSide, crSizeWE},   {140, 70, 0, ieRightSide, crSizeWE},
      {125, 60, 0, ieTopSide, crSizeNS},    {125, 80, 0, ieBottomSide, crSizeNS},
      {125, 70, 0, ieNone, crMove},         {250, 150, 0, ieNone, crCross},
      {250, 150, ShiftBit(ssShift), ieNone, crCrossAdd}, {110, 60, ShiftBit(ssShift), ieNone, crCrossAdd},
  };
  for (const Case& c : cases) {
    v.MouseMove(0, 0, 0);  // back to the default cursor
    v.MouseMove(c.shift, c.x, c.y);
    EXPECT_EQ(grips.back(), c.grip) << c.x << "," << c.y;
    EXPECT_EQ(v.GetCursor(), c.cursor) << c.x << "," << c.y;
  }
}

TEST_F(ViewMouseTest, RotatingALayerStepsWithShift) {
  TDudarEzView& v = View();
  v.AddLayer();
  v.LayerAt(1).Bitmap()->Allocate(20, 20, ie24RGB);
  v.LayerAt(1).SetPosX(40);
  v.LayerAt(1).SetPosY(40);
  v.Update();
  v.Paint();
  std::vector<TIELayerEvent> events;
  v.OnLayerNotify = [&](TObject*, int32_t, TIELayerEvent e) { events.push_back(e); };
  v.SetMouseInteract(Items({miRotateLayers}));
  // Below and right of the centre (150, 100), outside the layer: rotating.
  v.MouseMove(0, 170, 120);
  EXPECT_EQ(v.GetCursor(), crRotateRightBelow);
  v.MouseDown(mbLeft, 0, 170, 120);
  v.MouseMove(0, 170, 60);  // up by 60: e = -15, turned by the centre left of the mouse
  EXPECT_DOUBLE_EQ(v.LayerAt(1).GetRotation(), 15);
  EXPECT_EQ(v.GetInfoText(), "15\xC2\xB0");
  v.MouseMove(ShiftBit(ssShift), 170, 0);
  EXPECT_DOUBLE_EQ(v.LayerAt(1).GetRotation(), 0);  // 30 in steps of 45
  v.MouseUp(mbLeft, 0, 170, 0);
  EXPECT_EQ(events, (std::vector<TIELayerEvent>{ielRotating, ielRotating, ielRotated}));
  EXPECT_TRUE(v.GetInfoText().empty());
  // The rotation centre's grip moves the centre, as a share of the layer,
  // and tells where it is in the layer's pixels.
  events.clear();
  v.MouseDown(mbLeft, 0, 150, 100);
  v.MouseMove(0, 155, 104);
  EXPECT_DOUBLE_EQ(v.LayerAt(1).GetRotationCenterX(), 0.75);
  EXPECT_DOUBLE_EQ(v.LayerAt(1).GetRotationCenterY(), 0.7);
  EXPECT_EQ(v.GetInfoText(), "X=15 Y=14");
  v.MouseUp(mbLeft, 0, 155, 104);
  EXPECT_DOUBLE_EQ(v.LayerAt(1).GetRotation(), 0);
  EXPECT_TRUE(events.empty());
}

// The cursors of the layer modes: the four quadrants around the rotation
// centre, the grips and the moving cursor over an unlocked layer, and the
// moving cursor held from the press to the release.
TEST_F(ViewMouseTest, LayerCursors) {
  TDudarEzView& v = View();
  v.AddLayer();
  TIELayer& l = v.LayerAt(1);
  l.Bitmap()->Allocate(20, 20, ie24RGB);
  l.SetPosX(40);
  l.SetPosY(40);
  v.Update();
  v.Paint();
  // Layer 1 covers (140, 90)..(160, 110); its rotation centre is (150, 100).
  struct Case {
    TIEMouseInteract mode;
    bool locked;
    int32_t x, y;
    TCursor cursor;  // after a move that started at the hand
  };
  const Case cases[] = {
      {Items({miRotateLayers}), false, 130, 80, crRotateLeftAbove},
      {Items({miRotateLayers}), false, 130, 120, crRotateLeftBelow},
      {Items({miRotateLayers}), false, 170, 80, crRotateRightAbove},
      {Items({miRotateLayers}), false, 170, 120, crRotateRightBelow},
      {Items({miRotateLayers}), false, 150, 130, crHand},  // below the centre: the cursor stays
      {Items({miRotateLayers}), false, 145, 95, crCross},   // inside the layer
      {Items({miMoveLayers, miResizeLayers}), false, 140, 90, crSizeNWSE},
      {Items({miMoveLayers, miResizeLayers}), false, 160, 100, crSizeWE},
      {Items({miMoveLayers, miResizeLayers}), false, 150, 90, crSizeNS},
      {Items({miMoveLayers, miResizeLayers}), false, 146, 104, crMove},
      {Items({miMoveLayers, miResizeLayers}), true, 146, 104, crCross},
      {Items({miMoveLayers, miResizeLayers}), true, 140, 90, crCross},  // a locked layer has no grips
      {Items({miMoveLayers}), false, 120, 60, crCross},  // layer 0 is locked
      {Items({miResizeLayers}), false, 146, 104, crCross},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode << std::dec << " at " << c.x << "," << c.y);
    l.SetLocked(c.locked);
    v.SetCurrentLayerIndex(1);
    v.SetMouseInteract(c.mode);
    v.SetTempCursor(crHand);
    v.MouseMove(0, c.x, c.y);
    EXPECT_EQ(v.GetCursor(), c.cursor);
  }
  l.SetLocked(false);
  v.SetMouseInteract(Items({miMoveLayers}));
  v.RestoreCursor();
  v.MouseDown(mbLeft, 0, 146, 104);
  EXPECT_EQ(v.GetCursor(), crMove);
  v.MouseMove(0, 156, 104);
  EXPECT_EQ(v.GetCursor(), crMove);
  v.MouseUp(mbLeft, 0, 156, 104);
  EXPECT_EQ(v.GetCursor(), crCross);
  EXPECT_EQ(v.LayerAt(1).GetPosX(), 50);
}

// Every dispatcher of an event shows its handler the selection base the
// application set, and the mouse handlers give it back after their own
// work in client coordinates; only OnSelectionChange runs without the swap.
TEST_F(ViewMouseTest, EveryDispatcherShowsTheApplicationsSelectionBase) {
  struct Case {
    const char* what;
    TIEMouseInteract mode;
    std::function<void(TDudarEzView&, std::function<void()>)> hook;
    std::function<void(TDudarEzView&)> act;
  };
  auto zoomClick = [](TDudarEzView& v) { Click(v, mbLeft, 150, 100); };
  const Case cases[] = {
      {"zoom in", Items({miZoom}),
       [](TDudarEzView& v, std::function<void()> seen) { v.OnZoomIn = [seen](TObject*, double&) { seen(); }; },
       zoomClick},
      {"zoom out", Items({miZoom}),
       [](TDudarEzView& v, std::function<void()> seen) { v.OnZoomOut = [seen](TObject*, double&) { seen(); }; },
       [](TDudarEzView& v) { Click(v, mbRight, 150, 100); }},
      {"resizing grip", Items({miSelect}),
       [](TDudarEzView& v, std::function<void()> seen) {
         v.OnMouseInResizingGrip = [seen](TObject*, int32_t) { seen(); };
       },
       [](TDudarEzView& v) { v.MouseMove(0, 150, 100); }},
      {"in the selection", Items({miSelect}),
       [](TDudarEzView& v, std::function<void()> seen) { v.OnMouseInSel = [seen](TObject*) { seen(); }; },
       [](TDudarEzView& v) {
         v.Select(10, 10, 90, 90, 0);
         v.MouseMove(0, 150, 100);
       }},
      {"layer moved", Items({miMoveLayers}),
       [](TDudarEzView& v, std::function<void()> seen) {
         v.OnLayerNotify = [seen](TObject*, int32_t, TIELayerEvent) { seen(); };
       },
       [](TDudarEzView& v) {
         v.AddLayer();
         v.LayerAt(1).Bitmap()->Allocate(20, 20, ie24RGB);
         v.LayerAt(1).SetPosX(40);
         v.LayerAt(1).SetPosY(40);
         v.Update();
         v.Paint();
         Drag(v, {{146, 104}, {156, 104}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDudarEzView& v = View();
    v.SetMouseInteract(c.mode);
    v.SetSelectionBase(iesbBitmap);
    std::vector<TIESelectionBase> seen;
    c.hook(v, [&] { seen.push_back(v.GetSelectionBase()); });
    c.act(v);
    ASSERT_FALSE(seen.empty());
    for (TIESelectionBase b : seen) EXPECT_EQ(b, iesbBitmap);
    EXPECT_EQ(v.GetSelectionBase(), iesbBitmap);
  }
  TDudarEzView& v = View();
  v.SetMouseInteract(Items({miSelect}));
  v.SetSelectionBase(iesbBitmap);
  std::vector<TIESelectionBase> seen;
  v.OnSelectionChange = [&](TObject*) { seen.push_back(v.GetSelectionBase()); };
  Drag(v, {{110, 60}, {130, 80}});
  EXPECT_EQ(seen, std::vector<TIESelectionBase>{iesbClientArea});
  EXPECT_EQ(v.GetSelectionBase(), iesbBitmap);
}

// Each grip resizes from its own side; with Alt the height follows the width
// by the picture's aspect (a 40 x 20 layer: 0.5), the side grips taking the
// corner grips' rule. The mouse moves 6 right and 4 down from the grip.
TEST_F(ViewMouseTest, ResizingALayerByEachGrip) {
  struct Case {
    int32_t grip;
    bool alt;
    int32_t width, height, posX, posY;  // 0: the field stays 0
  } cases[] = {
      {1, false, 34, 16, 46, 44}, {2, false, 46, 16, 40, 44}, {3, false, 46, 24, 40, 40},
      {4, false, 34, 24, 46, 40}, {5, false, 34, 0, 46, 40},  {6, false, 46, 0, 40, 40},
      {7, false, 0, 16, 40, 44},  {8, false, 0, 24, 40, 40},
      {1, true, 34, 17, 46, 43},  {2, true, 46, 23, 40, 37},  {3, true, 46, 23, 40, 40},
      {4, true, 34, 17, 46, 40},  {5, true, 34, 17, 46, 40},  {6, true, 46, 23, 40, 40},
      {7, true, 32, 16, 48, 44},  {8, true, 48, 24, 40, 40},
  };
  // Client box of the layer: (140, 90) to (180, 110).
  const TPoint grips[] = {{140, 90}, {180, 90}, {180, 110}, {140, 110}, {140, 100}, {180, 100}, {160, 90}, {160, 110}};
  for (const Case& c : cases) {
    TDudarEzView& v = View();
    AddPaintedLayer(v, 40, 20, 40, 40);
    v.SetMouseInteract(Items({miResizeLayers}));
    const TPoint g = grips[c.grip - 1];
    ASSERT_EQ(v.LayerGripAt(g.X, g.Y), c.grip);
    const TShiftState s = c.alt ? ShiftBit(ssAlt) : 0;
    Drag(v, {g, {g.X + 6, g.Y + 4}}, s);
    const TIELayer& l = v.LayerAt(1);
    const std::string what = "grip " + std::to_string(c.grip) + (c.alt ? " with Alt" : "");
    EXPECT_EQ(l.GetDrawnWidth(), c.width) << what;
    EXPECT_EQ(l.GetDrawnHeight(), c.height) << what;
    EXPECT_EQ(l.GetPosX(), c.posX) << what;
    EXPECT_EQ(l.GetPosY(), c.posY) << what;
  }
}

// With Alt, the height that follows the width is the aspect times the step,
// truncated toward zero, from the box's edge: a 20 x 30 layer at 50,50
// (client box 150,100 to 170,130) dragged one pixel outward grows by one
// row (1.5 truncated), whichever side the step goes.
TEST_F(ViewMouseTest, AConstrainedStepTruncatesTheAspectBeforeTheEdge) {
  struct Case {
    TPoint grip, to;
    int32_t width, height, posX, posY;
  } cases[] = {
      {{150, 100}, {149, 99}, 21, 31, 49, 49},   // top-left, one pixel out
      {{170, 100}, {171, 99}, 21, 31, 50, 49},   // top-right, one pixel out
      {{160, 100}, {160, 99}, 20, 31, 50, 49},   // top side: 1 / 1.5 truncates to no column
      {{170, 130}, {171, 131}, 21, 31, 50, 50},  // bottom-right, one pixel out
      {{150, 130}, {149, 131}, 21, 31, 49, 50},  // bottom-left, one pixel out
      {{150, 115}, {149, 115}, 21, 31, 49, 50},  // left side, as bottom-left
      {{170, 115}, {171, 115}, 21, 31, 50, 50},  // right side, as bottom-right
      {{160, 130}, {160, 131}, 20, 31, 50, 50},  // bottom side: no column either
  };
  for (const Case& c : cases) {
    TDudarEzView& v = View();
    AddPaintedLayer(v, 20, 30, 50, 50);
    v.SetMouseInteract(Items({miResizeLayers}));
    ASSERT_NE(v.LayerGripAt(c.grip.X, c.grip.Y), 0);
    Drag(v, {c.grip, c.to}, ShiftBit(ssAlt));
    const TIELayer& l = v.LayerAt(1);
    SCOPED_TRACE(testing::Message() << "grip at " << c.grip.X << "," << c.grip.Y);
    EXPECT_EQ(l.GetDrawnWidth(), c.width);
    EXPECT_EQ(l.GetDrawnHeight(), c.height);
    EXPECT_EQ(l.GetPosX(), c.posX);
    EXPECT_EQ(l.GetPosY(), c.posY);
  }
}

// A rotated layer is hit inside its turned outline, not its upright box.
TEST_F(ViewMouseTest, InsideARotatedLayer) {
  TDudarEzView& v = View();
  AddPaintedLayer(v, 20, 20, 40, 40);
  EXPECT_TRUE(v.InsideLayer(141, 91, 1));  // upright: the box (140, 90) to (160, 110)
  EXPECT_FALSE(v.InsideLayer(150, 87, 1));
  v.CurrentLayer().SetRotation(45);
  v.Update();
  v.Paint();
  // Turned by 45 degrees about its centre (150, 100): a diamond reaching
  // about 14 pixels along each axis.
  EXPECT_TRUE(v.InsideLayer(150, 100, 1));
  EXPECT_TRUE(v.InsideLayer(150, 88, 1));
  EXPECT_TRUE(v.InsideLayer(162, 100, 1));
  EXPECT_FALSE(v.InsideLayer(141, 91, 1));
  EXPECT_FALSE(v.InsideLayer(159, 109, 1));
  v.CurrentLayer().SetVisible(false);
  EXPECT_FALSE(v.InsideLayer(150, 100, 1));
  EXPECT_FALSE(v.InsideLayer(150, 100, -1));
}

// The pointer outside the picture scrolls the view toward it until the view
// can go no further; a drag's anchor stays on its picture point meanwhile.
TEST_F(ViewMouseTest, AutoScrollFollowsThePointerOutsideThePicture) {
  TDudarEzView& v = View();
  v.SetZoom(400);  // 400 x 400 in 300 x 200: up to 104 and 204
  v.SetCursorPos({150, 100});
  EXPECT_FALSE(v.AutoScrollToMouse());
  v.SetCursorPos({310, 100});
  EXPECT_TRUE(v.AutoScrollToMouse());
  EXPECT_EQ(v.GetScrollPosX(), 104);
  EXPECT_EQ(v.GetScrollPosY(), 0);
  EXPECT_FALSE(v.AutoScrollToMouse());  // at the end
  v.SetCursorPos({-3, -1});
  EXPECT_TRUE(v.AutoScrollToMouse());
  EXPECT_EQ(v.GetScrollPosX(), 0);
  EXPECT_EQ(v.GetScrollPosY(), 0);
  EXPECT_FALSE(v.GetAutoScrolling());

  v.SetMouseInteract(Items({miSelect}));
  v.MouseDown(mbLeft, 0, 150, 100);  // picture (37, 25)
  v.MouseMove(0, 310, 120);
  EXPECT_EQ(v.GetScrollPosX(), 104);
  v.MouseUp(mbLeft, 0, 310, 120);
  EXPECT_EQ(v.SelectionLeft(), 37);
  EXPECT_EQ(v.SelectionTop(), 25);
}

}  // namespace
