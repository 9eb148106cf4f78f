// Values a host or a file sets, at the ends of their ranges: each setting
// holds its range, and the arithmetic where such values meet (a position
// plus a size, a zoom times a coordinate) neither overflows nor lands far
// from where it should.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "imaging/view/drawing/decorations.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

using HostValueBoundsTest = ShownViewTest;

constexpr TShiftState kAlt = ShiftBit(ssAlt);

TEST_F(HostValueBoundsTest, SettingsHoldTheirRanges) {
  TDudarEzView& v = View();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void()> set;
    std::function<double()> get;
    double want;
  };
  const Case cases[] = {
      {"scroll ratio NaN", [&] { v.SetMouseScrollRatio(nan); }, [&] { return v.GetMouseScrollRatio(); }, 1},
      {"scroll ratio far", [&] { v.SetMouseScrollRatio(1e10); }, [&] { return v.GetMouseScrollRatio(); },
       TDudarEzView::kMouseScrollRatioMax},
      // Below zero the drag is reversed.
      {"scroll ratio negative", [&] { v.SetMouseScrollRatio(-5); }, [&] { return v.GetMouseScrollRatio(); }, -5},
      {"scroll ratio negative far", [&] { v.SetMouseScrollRatio(-1e10); },
       [&] { return v.GetMouseScrollRatio(); }, -TDudarEzView::kMouseScrollRatioMax},
      {"aspect far", [&] { v.SetSelectionAspectRatio(1e10); }, [&] { return v.GetSelectionAspectRatio(); },
       TDudarEzView::kSelectionAspectMax},
      {"aspect tiny", [&] { v.SetSelectionAspectRatio(4.9e-324); }, [&] { return v.GetSelectionAspectRatio(); },
       TDudarEzView::kSelectionAspectMin},
      {"aspect negative", [&] { v.SetSelectionAspectRatio(-7); }, [&] { return v.GetSelectionAspectRatio(); }, -1},
      {"aspect NaN", [&] { v.SetSelectionAspectRatio(nan); }, [&] { return v.GetSelectionAspectRatio(); }, -1},
      {"aspect fixed", [&] { v.SetSelectionAspectRatio(0); }, [&] { return v.GetSelectionAspectRatio(); }, 0},
      {"fixed width far", [&] { v.SetSelectionFixedWidth(INT32_MAX); }, [&] { return v.GetSelectionFixedWidth(); },
       kHostCoordLimit},
      {"fixed height negative", [&] { v.SetSelectionFixedHeight(INT32_MIN); },
       [&] { return v.GetSelectionFixedHeight(); }, 1},
      {"marked pixel far", [&] { v.SetMarkedPixelX(INT32_MAX); }, [&] { return v.GetMarkedPixelX(); },
       kHostCoordLimit},
      {"marked pixel none", [&] { v.SetMarkedPixelY(INT32_MIN); }, [&] { return v.GetMarkedPixelY(); }, -1},
      {"zoom far", [&] { v.SetZoom(1e300); }, [&] { return v.ZoomX(); }, TDudarEzView::kMaxZoom},
      {"zoom tiny", [&] { v.SetZoom(4.9e-324); }, [&] { return v.ZoomY(); }, TDudarEzView::kMinZoom},
      {"grip size", [&] { v.SetSelectionGripSize(INT32_MAX); }, [&] { return v.GetSelectionGripSize(); },
       TDudarEzView::kMaxGripSize},
      {"wand tolerance", [&] { v.SetMagicWandTolerance(-3); }, [&] { return v.GetMagicWandTolerance(); }, 0},
  };
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(c.get(), c.want) << c.what;
  }
  // The mask holds 1 or 8 bits a pixel: other depths are refused (-1 once
  // ended the program, 3 or 16 made every selection empty).
  for (int32_t bits : {-1, 0, 3, 5, 16, INT32_MAX}) {
    v.SetSelectionMaskBits(bits);
    EXPECT_EQ(v.GetSelectionMaskBits(), 1) << bits;
  }
  v.SetSelectionMaskBits(8);
  EXPECT_EQ(v.GetSelectionMaskBits(), 8);
  // A marked pixel at the end of its range is drawn without overflow.
  v.SetMarkedPixelX(INT32_MAX);
  v.SetMarkedPixelY(INT32_MAX);
  v.SetShowPixelGrid(true);
  v.SetZoom(2000);
  v.Paint();
}

// Bounds at the ends of the range, as a hostile host passes them: a size
// below zero is no size (the place is the host's), and the views and the
// text control go on painting, updating and taking the mouse.
// The information box a host places at the ends of the range is drawn
// without its far corner leaving the integers.
TEST_F(HostValueBoundsTest, InformationBoxAtTheEndsOfTheRange) {
  TDudarEzView& v = View();
  for (const TPoint p : {TPoint{INT32_MAX, INT32_MAX}, TPoint{INT32_MIN, INT32_MAX}, TPoint{INT32_MAX - 5, INT32_MIN}}) {
    v.SetInfoText("X=1 Y=2", p.X, p.Y, "X=000 Y=000");
    v.Paint();
  }
  int32_t x = INT32_MAX, y = INT32_MAX;
  IEDrawInfoBox(*v.GetWindowBitmap()->GetCanvas(), x, y, "far", "000");
  EXPECT_GT(x, 0);
}

TEST_F(HostValueBoundsTest, BoundsAtTheEndsOfTheRange) {
  TDudarEzVect vect;
  vect.SetHasWindow(true);
  vect.GetIEBitmap()->Allocate(30, 20, ie24RGB);
  TIETextControl text(nullptr);
  for (const int32_t size : {-1, INT32_MIN, 0}) {
    SCOPED_TRACE(size);
    for (TDudarEzView* v : {static_cast<TDudarEzView*>(&View()), static_cast<TDudarEzView*>(&vect)}) {
      v->SetBounds(INT32_MIN, INT32_MAX, size, size);
      EXPECT_EQ(v->Width(), 0);
      EXPECT_EQ(v->Height(), 0);
      EXPECT_EQ(v->ClientWidth(), 0);
      v->Update();
      v->Paint();
      v->MouseDown(mbLeft, 0, 5, 5);
      v->MouseMove(0, INT32_MAX, INT32_MIN);
      v->MouseUp(mbLeft, 0, 5, 5);
      v->SetBounds(0, 0, 40, size);
      EXPECT_EQ(v->Width(), 40);
      EXPECT_EQ(v->Height(), 0);
      v->Paint();
    }
    text.SetBounds(INT32_MAX, INT32_MIN, size, size);
    EXPECT_EQ(text.ClientWidth(), 0);
    EXPECT_EQ(text.ClientHeight(), 0);
    text.Paint();
  }
}

// A drag scroll far at the greatest zoom: the view scrolls to its ends.
TEST_F(HostValueBoundsTest, DragScrollAtTheGreatestZoomReachesTheEnds) {
  TDudarEzView& v = View();
  v.SetZoom(2e8);
  EXPECT_EQ(v.ZoomX(), TDudarEzView::kMaxZoom);
  v.ScrollTo(2000000000, 0);
  int32_t maxX, maxY;
  v.GetMaxScrollPos(maxX, maxY);
  ASSERT_GT(maxX, 0);
  EXPECT_EQ(v.GetScrollPosX(), maxX);
  v.SetMouseScrollRatio(4);
  v.SetMouseInteract(Items({miScroll}));
  v.ScrollTo(maxX / 2, 0);
  Drag(v, {{150, 100}, {1 << 29, 100}});
  EXPECT_EQ(v.GetScrollPosX(), 0);
  Drag(v, {{150, 100}, {-(1 << 29), 100}});
  EXPECT_EQ(v.GetScrollPosX(), maxX);
}

TEST_F(HostValueBoundsTest, SelectionsAtTheEndsOfTheRange) {
  TDudarEzView& v = View();
  v.SetSelectionBase(iesbBitmap);
  auto expectInside = [&](const char* what) {
    const TIEMask& m = *v.GetSelectionMask();
    if (m.HasNoSelection()) return;
    EXPECT_GE(m.GetBoxX1(), 0) << what;
    EXPECT_GE(m.GetBoxY1(), 0) << what;
    EXPECT_LE(m.GetBoxX2(), 99) << what;
    EXPECT_LE(m.GetBoxY2(), 99) << what;
  };
  // A steep aspect ratio makes the height of the box past the range.
  v.SetSelectionAspectRatio(1e10);
  v.Select(10, 10, 50, 20, 0);
  expectInside("steep aspect");
  v.SetSelectionAspectRatio(-1);
  // Kept inside from the least coordinate.
  v.SelectRect(INT32_MIN, 5, 10, 30, 0, false, true);
  expectInside("kept inside");
  // Moved by the most either way: the selection stays on the picture.
  v.Select(10, 10, 40, 40, 0);
  v.MoveSelectionBy(INT32_MAX, INT32_MIN);
  expectInside("moved far");
}

// A grip dragged far at a deep zoom-out: the box reaches the picture's
// edge, where it once wrapped round to the other side.
TEST_F(HostValueBoundsTest, GripDraggedFarAtADeepZoomReachesTheEdge) {
  TDudarEzView& v = View();
  v.SetZoom(20);
  v.SetSelectionBase(iesbBitmap);
  v.Select(10, 10, 90, 90, 0);
  v.SetSelectionBase(iesbClientArea);
  v.SetMouseInteract(Items({miSelect}));
  TPoint grip{-1, -1};
  for (int32_t y = 0; y < 200 && grip.X < 0; ++y)
    for (int32_t x = 0; x < 300; ++x)
      if (v.GripAt(x, y, false) == ieBottomRight) {
        grip = {x, y};
        break;
      }
  ASSERT_GE(grip.X, 0);
  Drag(v, {grip, {1 << 29, 1 << 29}});
  const TIEMask& m = *v.GetSelectionMask();
  EXPECT_EQ(m.GetBoxX1(), 10);
  EXPECT_EQ(m.GetBoxY1(), 10);
  EXPECT_EQ(m.GetBoxX2(), 99);
  EXPECT_EQ(m.GetBoxY2(), 99);
}

// A zoom handler asks for far more than the greatest zoom.
TEST_F(HostValueBoundsTest, ZoomToTheSelectionPastTheGreatestZoom) {
  TDudarEzView& v = View();
  v.OnZoomIn = [](TObject*, double& z) { z = 1e12; };
  v.SetSelectionBase(iesbBitmap);
  v.Select(10, 10, 20, 20, 0);
  v.ZoomSelection(true, true);
  EXPECT_EQ(v.ZoomX(), TDudarEzView::kMaxZoom);
  v.Paint();
}

// Layers at the ends of the range: a circle drag, an Alt resize, a
// selection carried over and a magnifier.
TEST_F(HostValueBoundsTest, LayersAtTheEndsOfTheRange) {
  {
    TDudarEzView& v = View();
    const int32_t i = v.AddLayer();
    v.LayerAt(i).SetPosX(2000000000);
    v.Update();
    v.SetMouseInteract(Items({miSelectCircle}));
    Drag(v, {{150, 100}, {-(1 << 29), 100}});
    Drag(v, {{150, 100}, {1 << 29, 1 << 29}});
  }
  {
    // A 10 x 1000 layer resized with Alt keeps its proportions as it grows.
    TDudarEzView& v = View();
    const int32_t i = v.AddLayer();
    TIELayer& l = v.LayerAt(i);
    l.Bitmap()->Allocate(10, 1000, ie24RGB);
    l.Bitmap()->Fill(clRed);
    v.Update();
    v.Paint();
    v.SetMouseInteract(Items({miResizeLayers}));
    const TRect g = v.GetLayerGripRects(i)[ieBottomRight - 1];
    Drag(v, {{(g.Left + g.Right) / 2, (g.Top + g.Bottom) / 2}, {1 << 29, 100}}, kAlt);
    EXPECT_GE(l.GetDrawnWidth(), 10);
    EXPECT_GT(l.GetDrawnHeight(), 1000);
  }
  {
    // A selection carried to a layer at the least position.
    TDudarEzView& v = View();
    v.SetSelectionBase(iesbBitmap);
    v.Select(10, 10, 40, 40, 0);
    const int32_t i = v.AddLayer();
    v.LayerAt(i).SetPosX(INT32_MIN);
    v.LayerAt(i).SetPosY(INT32_MIN);
    v.SetCurrentLayerIndex(0);
    v.Select(10, 10, 40, 40, 0);
    v.SetCurrentLayerIndex(i);
    EXPECT_EQ(v.GetCurrentLayerIndex(), i);
  }
  {
    // A cropped magnifier next to the greatest position.
    TDudarEzView& v = View();
    const int32_t i = v.AddLayer();
    TIELayer& l = v.LayerAt(i);
    l.Bitmap()->Allocate(16, 12, ie24RGB);
    l.SetMagnify({.Enabled = true});
    l.SetCropped(true);
    l.SetPosX(INT32_MAX - 10);
    v.Update();
    v.Paint();
  }
}

TEST_F(HostValueBoundsTest, ObjectsFromTemplatesAtTheEndsOfTheRange) {
  auto v = WhiteVectView(200, 200, true);
  v->Paint();
  v->SetEditNewText(false);
  // A click with a template spanning the range: the box starts at the click.
  v->SetVectorInteraction(VI(viPutBox));
  TIEVObject& t = v->TemplateObject();
  t.X1 = t.Y1 = -2000000000;
  t.X2 = t.Y2 = 2000000000;
  v->MouseDown(mbLeft, 0, 50, 40);
  v->MouseUp(mbLeft, 0, 50, 40);
  ASSERT_EQ(v->ObjectCount(), 1);
  const TIEVObject& box = *v->ObjectByHandle(v->ObjectAt(0));
  EXPECT_EQ(box.X1, 50);
  EXPECT_EQ(box.Y1, 40);
  EXPECT_EQ(box.X2, INT32_MAX);
  // A picture of a tall template dragged with its aspect: the far end stays
  // far below the start (it once wrapped round above it).
  TIEBitmap tall(1, 3000000, ie24RGB);
  tall.Fill(clBlue);
  v->SetObjBitmap(-1, &tall);
  v->TemplateObject().KeepAspectRatio = true;
  v->SetVectorInteraction(VI(viPutBitmap));
  v->MouseDown(mbLeft, 0, 20, 20);
  v->MouseMove(0, 2000, 30);
  EXPECT_GT(v->GetDragPoint().Y, 1 << 28);
  v->MouseUp(mbLeft, 0, 2000, 30);
}

// The view's public drawers at the ends of the range: clip rectangles a
// host passes, a layer placed at the integer ends.
TEST_F(HostValueBoundsTest, PublicDrawersAtTheEndsOfTheRange) {
  TDudarEzView& v = View();
  v.AddLayer();
  TIELayer& L = v.LayerAt(1);
  L.Bitmap()->Allocate(10, 10, ie24RGB);
  L.Bitmap()->Fill(clLime);
  TIEBitmap target(300, 200, ie24RGB);
  const int32_t kFar[] = {INT32_MIN, INT32_MAX, -(1 << 30), 1 << 30, 0};
  for (const int32_t a : kFar)
    for (const int32_t b : kFar) {
      SCOPED_TRACE(testing::Message() << a << " " << b);
      L.SetPosX(a), L.SetPosY(b);
      v.Update();
      const TRect clip{a, b, b, a};
      for (const bool extras : {false, true}) v.DrawViewToBitmap(target, nullptr, &clip, true, extras);
      TBitmap& bm = *v.GetBackBufferTBitmap();
      for (const int32_t index : {0, 1}) {
        v.DrawLayerBox(bm, index);
        v.DrawLayerGrips(bm, index);
        v.DrawRotationCenterGrip(bm, index);
        v.DrawLayerOuter(bm, index);
      }
      v.Paint();
    }
  TCanvas& canvas = v.GetBackBufferTBitmap()->Canvas();
  v.DrawBackgroundTo(canvas);
}

}  // namespace
