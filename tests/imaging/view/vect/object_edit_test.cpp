#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/core/processing.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class ObjectEditTest : public DrawingModuleTest {
protected:
  // A shown view of a 200 x 200 picture in a 200 x 200 client area.
  std::unique_ptr<TDudarEzVect> View(int32_t picW = 200, int32_t picH = 200) {
    return WhiteVectView(picW, picH);
  }
  // Such a view whose object edits take steps of the processor's undo list.
  std::unique_ptr<TDudarEzVect> SharedUndoView() {
    auto v = View();
    v->SetObjAutoUndo(true);
    v->SetObjUndoMode(TDudarEzVect::ieumShared);
    v->ViewProc().SetUndoLimit(10);
    return v;
  }
  static TIEVObject Obj(TIEVObjectKind k, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TIEVObject o;
    o.Kind = k;
    o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
    return o;
  }
  static TRect Corners(TDudarEzVect& v, int32_t h) {
    const TIEVObject& o = *v.ObjectByHandle(h);
    return {o.X1, o.Y1, o.X2, o.Y2};
  }
  static std::vector<uint8_t> Stream(TDudarEzVect& v) {
    TMemoryStream m;
    v.SaveObjectsToStream(m);
    return {m.Bytes().begin(), m.Bytes().end()};
  }
};

TEST_F(ObjectEditTest, FindObjectAtTakesTheNearestAndTheTopOnTies) {
  auto v = View();
  double d = 0;
  EXPECT_EQ(v->FindObjectAt(10, 10, false, d), kNoObject);  // empty table

  const int32_t a = v->AddObjectRecord(Obj(ievkBox, 10, 10, 50, 50));
  const int32_t b = v->AddObjectRecord(Obj(ievkBox, 10, 10, 50, 50));
  EXPECT_EQ(v->FindObjectAt(30, 10, false, d), b);  // same distance: the one drawn on top
  EXPECT_EQ(d, 0);
  // Inside a clear box: the nearest edge; a solid one holds the point.
  v->ObjectByHandle(b)->Style = 15 & ~8;  // hidden
  EXPECT_EQ(v->FindObjectAt(30, 15, false, d), a);
  EXPECT_EQ(d, 5);
  v->ObjectByHandle(a)->BrushStyle = bsSolid;
  EXPECT_EQ(v->FindObjectAt(30, 25, false, d), a);
  EXPECT_EQ(d, 0);
  // Not selectable: found only when any object may answer.
  v->ObjectByHandle(a)->Style = 8;
  EXPECT_EQ(v->FindObjectAt(30, 25, true, d), kNoObject);
  EXPECT_EQ(v->FindObjectAt(30, 25, false, d), a);
}

TEST_F(ObjectEditTest, ObjectDistanceByKind) {
  auto v = View();
  TIEVObject thick = Obj(ievkLine, 0, 100, 150, 100);
  thick.PenWidth = 6;
  TIEVObject empty = Obj(ievkPolyline, 0, 0, 50, 50);
  TIEVObject angle = Obj(ievkAngle, 0, 0, 50, 50);
  angle.AnglePoints = {TPoint{20, 20}, TPoint{kUnplacedAnglePoint, kUnplacedAnglePoint},
                       TPoint{kUnplacedAnglePoint, kUnplacedAnglePoint}};
  TIEVObject unplaced = angle;
  unplaced.AnglePoints[0] = {kUnplacedAnglePoint, kUnplacedAnglePoint};
  TIEVObject interior = Obj(ievkBox, 10, 10, 50, 50);
  struct Case { const char* what; TIEVObject o; bool boxInterior; int32_t x, y; double want; };
  const Case cases[] = {
      {"thick line, 3 off its axis", thick, false, 70, 103, 0},
      {"thick line, 5 off its axis", thick, false, 70, 105, 2},
      {"polyline without points", empty, false, 10, 10, -1},
      {"angle with one point", angle, false, 23, 24, 5},
      {"angle with no point", unplaced, false, 23, 24, -1},
      {"clear box with interior hits", interior, true, 30, 25, 0},
      {"ruler", Obj(ievkRuler, 0, 0, 100, 0), false, 50, 7, 7},
      {"no kind", Obj(ievkNone, 0, 0, 100, 0), false, 50, 0, -1},
  };
  for (const Case& c : cases) {
    v->SetBoxInteriorHits(c.boxInterior);
    EXPECT_NEAR(v->ObjectDistance(c.o, c.x, c.y), c.want, 1e-9) << c.what;
  }
  EXPECT_EQ(CountAnglePoints(angle.AnglePoints), 1);
  EXPECT_EQ(CountAnglePoints(Obj(ievkAngle, 0, 0, 0, 0).AnglePoints), 3);
}

TEST_F(ObjectEditTest, ObjectsWithoutGeometryNeverWinTheSearch) {
  auto v = View();
  v->AddObjectRecord(Obj(ievkBox, 100, 100, 150, 150));
  v->AddObjectRecord(Obj(ievkPolyline, 0, 0, 50, 50));  // no points
  double d = 0;
  EXPECT_EQ(v->FindObjectAt(10, 10, false, d), 0);
  TDudarEzVect alone;
  alone.AddObjectRecord(Obj(ievkPolyline, 0, 0, 50, 50));
  EXPECT_EQ(alone.FindObjectAt(10, 10, false, d), kNoObject);
}

TEST_F(ObjectEditTest, HitDistanceLimitCountsInViewPixels) {
  auto v = View(100, 100);
  v->SetZoom(200);
  v->AddObjectRecord(Obj(ievkLine, 0, 50, 99, 50));
  v->SetHitDistanceLimit(5);  // 2.5 picture pixels at 200 %
  double d = 0;
  EXPECT_EQ(v->FindObjectAt(40, 52, false, d), 0);
  EXPECT_EQ(v->FindObjectAt(40, 53, false, d), kNoObject);
  EXPECT_EQ(d, 3);
}

TEST_F(ObjectEditTest, AngleBoundsAreCentredOnTheVertex) {
  const TRect r = IEAngleBounds({TPoint{10, 40}, TPoint{30, 30}, TPoint{50, 35}});
  EXPECT_EQ(r, (TRect{10, 20, 50, 40}));
}

TEST_F(ObjectEditTest, SelectionPerimeterAndArea) {
  const std::vector<TPoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_DOUBLE_EQ(IEPolygonSelectionPerimeter(square, false, 1, 1, nullptr), 40);
  const TPoint mouse{0, 20};
  EXPECT_DOUBLE_EQ(IEPolygonSelectionPerimeter(square, true, 1, 1, &mouse), 40);  // open, then 10 to the mouse
  EXPECT_DOUBLE_EQ(IEPolygonSelectionPerimeter(square, false, 2, 0.5, nullptr), 50);
  EXPECT_DOUBLE_EQ(IEPolygonSelectionPerimeter(std::vector<TPoint>{{5, 5}}, false, 1, 1, nullptr), 0);

  const TPoint sep{kPolygonSeparator, 0};
  const std::vector<TPoint> reversed{{0, 10}, {10, 10}, {10, 0}, {0, 0}};
  const std::vector<TPoint> twoSame{{0, 0}, {10, 0}, {10, 10}, {0, 10}, sep, {20, 0}, {30, 0}, {30, 10}, {20, 10}};
  const std::vector<TPoint> twoOpposite{{0, 0}, {10, 0}, {10, 10}, {0, 10}, sep, {20, 10}, {30, 10}, {30, 0}, {20, 0}};
  EXPECT_DOUBLE_EQ(IEPolygonSelectionArea(square, 1, 1), 100);
  EXPECT_DOUBLE_EQ(IEPolygonSelectionArea(reversed, 1, 1), 100);
  EXPECT_DOUBLE_EQ(IEPolygonSelectionArea(twoSame, 1, 1), 200);
  EXPECT_DOUBLE_EQ(IEPolygonSelectionArea(twoOpposite, 1, 1), 0);
  // The separator gives no segment of its own.
  EXPECT_DOUBLE_EQ(IEPolygonSelectionPerimeter(twoSame, false, 1, 1, nullptr), 80);
}

TEST_F(ObjectEditTest, GripsOfABox) {
  auto v = View();
  const int32_t h = v->AddObjectRecord(Obj(ievkBox, 20, 20, 100, 60));
  uint8_t g = 9;
  EXPECT_EQ(v->GripAt(20, 20, g), -4);  // nothing selected
  EXPECT_EQ(g, 0);
  v->SelectObject(h);
  struct Case { int32_t x, y; uint8_t grip; };
  const Case cases[] = {{20, 20, 1}, {104, 64, 2}, {40, 20, 3}, {100, 20, 4}, {20, 60, 5}, {17, 40, 6},
                        {100, 40, 7}, {60, 20, 8}, {60, 60, 9}, {15, 15, 1}, {14, 14, 0}, {50, 40, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(v->GripAt(c.x, c.y, g), c.grip == 0 ? -4 : 0) << c.x << "," << c.y;
    EXPECT_EQ(g, c.grip) << c.x << "," << c.y;
  }
  // A fixed-size object moves by any of its grips.
  v->ObjectByHandle(h)->Style = 15 & ~4;
  v->GripAt(100, 20, g);
  EXPECT_EQ(g, 3);
  // With the centre mark only the mark moves the object.
  v->ObjectByHandle(h)->Style = 15;
  v->SetShowCenterGrip(true);
  v->GripAt(40, 20, g);
  EXPECT_EQ(g, 0);
  v->GripAt(61, 41, g);
  EXPECT_EQ(g, 3);
}

TEST_F(ObjectEditTest, GripsOfLinesAnglesAndLabels) {
  auto v = View();
  v->SetZoom(200);
  v->ScrollTo(40, 40);
  TIEVObject label = Obj(ievkLineLabel, 30, 30, 60, 60);
  label.LabelRect = {70, 70, 90, 80};
  const int32_t l = v->AddObjectRecord(label);
  v->SelectObject(l);
  uint8_t g = 0;
  v->GripAt(v->PictureToClientX(80), v->PictureToClientY(75), g);
  EXPECT_EQ(g, 2);
  v->GripAt(v->PictureToClientX(60), v->PictureToClientY(30), g);  // no corner grips on lines
  EXPECT_EQ(g, 0);

  TIEVObject angle = Obj(ievkAngle, 0, 0, 0, 0);
  angle.AnglePoints = {TPoint{40, 50}, TPoint{50, 50}, TPoint{50, 40}};
  const TRect r = IEAngleBounds(angle.AnglePoints);
  angle.X1 = r.Left, angle.Y1 = r.Top, angle.X2 = r.Right, angle.Y2 = r.Bottom;
  v->UnselectAll();
  v->SelectObject(v->AddObjectRecord(angle));
  v->GripAt(v->PictureToClientX(50), v->PictureToClientY(40), g);
  EXPECT_EQ(g, 12);
  v->GripAt(v->PictureToClientX(45), v->PictureToClientY(50), g);  // on a leg
  EXPECT_EQ(g, 3);
  v->GripAt(v->PictureToClientX(30), v->PictureToClientY(30), g);
  EXPECT_EQ(g, 0);
}

TEST_F(ObjectEditTest, ZoomedPictureGripsCoverTheLastPixel) {
  auto v = View(100, 100);
  v->SetZoom(200);
  const int32_t pic = v->AddObjectRecord(Obj(ievkBitmap, 10, 10, 29, 19));
  const int32_t box = v->AddObjectRecord(Obj(ievkBox, 40, 40, 59, 49));
  uint8_t g = 0;
  v->SelectObject(pic);
  // The picture's last pixel spans two view pixels: its grip sits on the second.
  v->GripAt(v->PictureToClientX(30) - 1 + 4, v->PictureToClientY(20) - 1 + 4, g);
  EXPECT_EQ(g, 2);
  v->UnselectAll();
  v->SelectObject(box);
  v->GripAt(v->PictureToClientX(59) + 4, v->PictureToClientY(49) + 4, g);
  EXPECT_EQ(g, 2);
  v->GripAt(v->PictureToClientX(60) - 1 + 5, v->PictureToClientY(50) - 1 + 5, g);
  EXPECT_EQ(g, 0);
}

TEST_F(ObjectEditTest, GripImageSetsTheGripSize) {
  auto v = View();
  v->SetObjGripImage(SolidPicture(12, 8, 0x0000FF).get());
  TIEBitmap target(50, 50, ie24RGB);
  target.Fill(0xFFFFFF);
  target.SetLocation(ieTBitmap);
  TCanvas& canvas = *target.GetCanvas();
  TIECanvas c(canvas);
  v->DrawGrip(canvas, c, 20, 20, 0);
  EXPECT_EQ(v->GetGripSize(), 6);
  EXPECT_EQ(canvas.Pixel(14, 16), TColor(0x0000FF));
  EXPECT_EQ(canvas.Pixel(13, 16), TColor(0xFFFFFF));
  // At the ends of the coordinate range the picture lies outside the window.
  for (const int32_t far : {INT32_MAX, INT32_MIN, INT32_MAX - 3, INT32_MIN + 3}) {
    SCOPED_TRACE(far);
    v->DrawGrip(canvas, c, far, 20, 0);
    v->DrawGrip(canvas, c, 20, far, 0);
    v->DrawGrip(canvas, c, far, far, 0);
  }
  EXPECT_EQ(canvas.Pixel(14, 16), TColor(0x0000FF));
  EXPECT_EQ(canvas.Pixel(0, 0), TColor(0xFFFFFF));
  EXPECT_EQ(canvas.Pixel(49, 49), TColor(0xFFFFFF));
}

// A corner grip is a square or a round spot by GripShape (another shape
// draws nothing); the centre mark is a diamond outline.
TEST_F(ObjectEditTest, GripShapes) {
  const struct {
    uint8_t shape;
    int32_t kind;
    bool centre, corner, topVertex;  // whether each spot is drawn on
  } cases[] = {
      {0, 0, true, true, true},
      {1, 0, true, false, true},
      {2, 0, false, false, false},
      {0, 1, false, false, true},
      {1, 1, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << int(c.shape) << " kind " << c.kind);
    auto v = View();
    v->SetGripShape(c.shape);
    v->SetGripSize(8);
    TIEBitmap target(60, 60, ie24RGB);
    target.Fill(0xFFFFFF);
    target.SetLocation(ieTBitmap);
    TCanvas& canvas = *target.GetCanvas();
    {
      TIECanvas ic(canvas, true, true);
      v->DrawGrip(canvas, ic, 30, 30, c.kind);
    }
    auto drawn = [&](int32_t x, int32_t y) { return canvas.Pixel(x, y) != TColor(0xFFFFFF); };
    EXPECT_EQ(drawn(30, 30), c.centre) << "centre";
    EXPECT_EQ(drawn(22, 22), c.corner) << "corner";
    EXPECT_EQ(drawn(30, 22), c.topVertex) << "top";
    EXPECT_FALSE(drawn(20, 30)) << "outside";
  }
}

TEST_F(ObjectEditTest, RubberBandsDrawnTwiceVanish) {
  auto v = View();
  TIEBitmap target(100, 100, ie24RGB);
  target.Fill(0x336699);
  target.SetLocation(ieTBitmap);
  TCanvas& canvas = *target.GetCanvas();
  // A box being drawn from (10, 10) to (60, 40) holds the rubber band's ends.
  v->SetVectorInteraction(VI(viPutBox));
  v->MouseDown(mbLeft, 0, 10, 10);
  v->MouseMove(0, 60, 40);
  ASSERT_EQ(v->GetDownPoint(), (TPoint{10, 10}));
  ASSERT_EQ(v->GetDragPoint(), (TPoint{60, 40}));
  for (auto draw : {&TDudarEzVect::DrawRubberLine, &TDudarEzVect::DrawRubberBox, &TDudarEzVect::DrawRubberEllipse}) {
    (v.get()->*draw)(canvas);
    EXPECT_NE(canvas.Pixel(60, 40) == TColor(0x336699) && canvas.Pixel(10, 10) == TColor(0x336699) &&
                  canvas.Pixel(35, 10) == TColor(0x336699) && canvas.Pixel(35, 25) == TColor(0x336699),
              true);
    (v.get()->*draw)(canvas);
    for (int32_t y = 0; y < 100; y += 3)
      for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(canvas.Pixel(x, y), TColor(0x336699)) << x << "," << y;
  }
}

TEST_F(ObjectEditTest, ResizeKeepsTheRatioOfThePressOnCornerGripsOnly) {
  auto v = View();
  const int32_t h = v->AddObjectRecord(Obj(ievkBox, 10, 10, 50, 30));  // 40 x 20
  v->ObjectByHandle(h)->SavedRect = {10, 10, 50, 30};
  v->ResizeObjectByGrip(h, -20, 1, true, 0, 0, 0);  // top-left: 60 wide
  const TIEVObject& o = *v->ObjectByHandle(h);
  EXPECT_EQ(o.X1, -10);
  EXPECT_EQ(o.Y1, 0);  // anchored at the bottom: 30 high
  EXPECT_EQ(o.Y2, 30);
  v->ResizeObjectByGrip(h, 0, 7, true, 0, 10, 0);  // right side: no ratio
  EXPECT_EQ(o.X2, 60);
  EXPECT_EQ(o.Y1, 0);
  v->ResizeObjectByGrip(h, 0, 2, true, 5, 5, 0);  // 75 wide: 37.5 high, rounded to even
  EXPECT_EQ(o.Y2, 38);
  v->ResizeObjectByGrip(h, 0, 5, true, 0, -2, 0);  // 73 wide: 36.5 high, rounded to even
  EXPECT_EQ(o.Y2, 36);
  v->ResizeObjectByGrip(h, 0, 4, true, 0, 0, 0);  // anchored at the bottom: 36 - 36.5 = -0.5
  EXPECT_EQ(o.Y1, 0);
}

// The selection's bounds start from the picture's far corner and its origin:
// objects wholly beyond the picture stretch them from there.
TEST_F(ObjectEditTest, SelectionBoundsStartFromThePictureCorners) {
  struct Case { TRect object, want; };
  const Case cases[] = {
      {{250, 250, 300, 320}, {200, 200, 300, 320}},
      {{-50, -40, -10, -5}, {-50, -40, 0, 0}},
      {{90, 80, 30, 20}, {30, 20, 90, 80}},
  };
  for (const Case& c : cases) {
    auto v = View();
    v->SelectObject(v->AddObjectRecord(Obj(ievkLine, c.object.Left, c.object.Top, c.object.Right, c.object.Bottom)));
    EXPECT_EQ(v->SelectionBoundsRect(), c.want) << c.object.Left;
  }
}

TEST_F(ObjectEditTest, MovingAnAngleMovesItsPlacedPoints) {
  auto v = View();
  TIEVObject a = Obj(ievkAngle, 0, 0, 10, 10);
  a.AnglePoints = {TPoint{1, 2}, TPoint{3, 4}, TPoint{kUnplacedAnglePoint, kUnplacedAnglePoint}};
  const int32_t h = v->AddObjectRecord(a);
  v->MoveObject(h, 5, -1);
  const TIEVObject& o = *v->ObjectByHandle(h);
  EXPECT_EQ(o.AnglePoints[0], (TPoint{6, 1}));
  EXPECT_EQ(o.AnglePoints[1], (TPoint{8, 3}));
  EXPECT_EQ(o.AnglePoints[2].X, kUnplacedAnglePoint);
  EXPECT_EQ(o.X1, 5);
  EXPECT_EQ(o.Y2, 9);
}

TEST_F(ObjectEditTest, RectangleSelectionTakesWhollyInsideObjects) {
  auto v = View();
  const int32_t inside = v->AddObjectRecord(Obj(ievkBox, 20, 20, 40, 40));
  v->AddObjectRecord(Obj(ievkBox, 20, 20, 90, 40));  // crosses the right edge
  const int32_t backwards = v->AddObjectRecord(Obj(ievkLine, 50, 50, 30, 30));
  TIEVObject fixed = Obj(ievkBox, 30, 30, 40, 40);
  fixed.Style = 14;  // not selectable
  v->AddObjectRecord(fixed);
  // -3 is every object too, as stored files and the objects writer take it.
  for (int32_t every : {kAllObjects, -3}) {
    v->ClearSelection();
    v->SelectObjectsInRect(every, 10, 10, 60, 60);
    EXPECT_EQ(v->SelectedObjects(), (std::vector<int32_t>{inside, backwards})) << every;
    EXPECT_EQ(v->SelectionBoundsRect(), (TRect{20, 20, 50, 50}));
  }
}

TEST_F(ObjectEditTest, SelectingAtAPoint) {
  auto v = View();
  const int32_t a = v->AddObjectRecord(Obj(ievkBox, 10, 10, 50, 50));
  const int32_t b = v->AddObjectRecord(Obj(ievkBox, 100, 100, 150, 150));
  std::vector<std::pair<char, int32_t>> events;
  v->OnUserSelectObject = [&](TObject*, int32_t h) { events.push_back({'+', h}); };
  v->OnUserDeselectObject = [&](TObject*, int32_t h) { events.push_back({'-', h}); };
  v->SelectObjectAtPoint(false, 10, 30, true);
  v->SelectObjectAtPoint(true, 100, 120, true);
  EXPECT_EQ(v->SelectedObjects(), (std::vector<int32_t>{a, b}));
  // A press on a selected object waits for the release.
  v->SelectObjectAtPoint(false, 10, 30, true);
  EXPECT_TRUE(v->GetDeferredSelect());
  EXPECT_EQ(v->SelectedObjects().size(), 2u);
  v->SelectObjectAtPoint(false, 10, 30, false);
  EXPECT_EQ(v->SelectedObjects(), (std::vector<int32_t>{a}));
  v->SelectObjectAtPoint(true, 10, 30, false);
  EXPECT_TRUE(v->SelectedObjects().empty());
  EXPECT_EQ(events, (std::vector<std::pair<char, int32_t>>{{'+', a}, {'+', b}, {'-', b}, {'-', a}}));
}

TEST_F(ObjectEditTest, PolylinePointsAndTheirMinimum) {
  auto v = View();
  TIEVObject p = Obj(ievkPolyline, 10, 10, 110, 60);
  p.PolylinePoints = {{0, 0}, {50, 0}, {50, 25}};
  p.PolylineBounds = {0, 0, 50, 25};
  p.PolylineClosed = true;
  const int32_t h = v->AddObjectRecord(p);
  EXPECT_EQ(v->PolylinePointAt(110, 12), -1);  // nothing selected
  v->SelectObject(h);
  EXPECT_EQ(v->PolylinePointAt(112, 12), 1);
  EXPECT_EQ(v->PolylinePointAt(114, 12), -1);
  EXPECT_EQ(v->PolylineSegmentAt(60, 11), 0);
  EXPECT_EQ(v->PolylineSegmentAt(110, 40), 1);
  EXPECT_EQ(v->PolylineSegmentAt(60, 35), 2);  // the closing segment

  EXPECT_TRUE(v->InsertPolylinePoint(h, 0, 60, 10));
  EXPECT_EQ(v->ObjectByHandle(h)->PolylinePoints[1], (TPoint{25, 0}));
  EXPECT_TRUE(v->RemovePolylinePoint(h, 1));
  EXPECT_TRUE(v->RemovePolylinePoint(h, 2));  // the far corner: the box shrinks
  const TIEVObject& o = *v->ObjectByHandle(h);
  EXPECT_EQ(o.PolylinePoints.size(), 2u);
  EXPECT_EQ((TRect{o.X1, o.Y1, o.X2, o.Y2}), (TRect{10, 10, 110, 10}));
  EXPECT_EQ(o.PolylineBounds, (TRect{0, 0, 50, 0}));
  EXPECT_FALSE(v->RemovePolylinePoint(h, 0));
  EXPECT_EQ(o.PolylinePoints.size(), 2u);
}

// Corners read from a file or dragged far may lie at the ends of the
// integers: moving, resizing, grips and polyline points stop there.
TEST_F(ObjectEditTest, ObjectsAtTheEndsOfTheIntegers) {
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  auto v = View();
  const int32_t box = v->AddObjectRecord(Obj(ievkBox, hi - 5, lo + 5, hi - 1, lo + 9));
  v->MoveObject(box, 100, -100);
  EXPECT_EQ(Corners(*v, box), (TRect{hi, lo, hi, lo}));
  v->ResizeObjectByGrip(box, hi, 1, false, hi, lo, lo);
  EXPECT_EQ(Corners(*v, box), (TRect{hi, lo, -1, -1}));
  TIEVObject a = Obj(ievkAngle, 0, 0, 10, 10);
  a.AnglePoints = {TPoint{hi - 1, lo + 1}, TPoint{0, 0}, TPoint{5, 5}};
  const int32_t angle = v->AddObjectRecord(a);
  v->MoveObject(angle, 3, -3);
  EXPECT_EQ(v->ObjectByHandle(angle)->AnglePoints[0], (TPoint{hi, lo}));

  // Grips of an object spanning every integer, centre mark included.
  const int32_t wide = v->AddObjectRecord(Obj(ievkBox, lo, lo, hi, hi));
  v->UnselectAll();
  v->SelectObject(wide);
  v->SetShowCenterGrip(true);
  TIEBitmap target(200, 200, ie24RGB);
  target.SetLocation(ieTBitmap);
  v->DrawSelectionGrips(*target.GetCanvas());
  uint8_t g = 9;
  v->GripAt(100, 100, g);
  v->SetShowCenterGrip(false);
  v->SetGripSize(hi);
  v->DrawSelectionGrips(*target.GetCanvas());
  v->GripAt(100, 100, g);

  // A polyline from a file whose points lie beyond its stored bounds: they
  // map past the ends of the integers.
  TIEVObject p = Obj(ievkPolyline, hi - 10, lo, hi, lo + 10);
  p.PolylinePoints = {{0, 0}, {5000, 0}, {1000, -5000}};
  p.PolylineBounds = {0, -1000, 1000, 0};
  const int32_t poly = v->AddObjectRecord(p);
  v->UnselectAll();
  v->SelectObject(poly);
  EXPECT_EQ(v->PolylinePointAt(lo, lo), -1);
  EXPECT_EQ(v->PolylinePointAt(hi, hi), -1);
  v->NormalizePolyline(*v->ObjectByHandle(poly));
  EXPECT_EQ(v->ObjectByHandle(poly)->X2, hi);
}

// A search that finds nothing answers "no object" (-3), which names no
// object to the accessors.
TEST_F(ObjectEditTest, ASearchThatFindsNothingAnswersNoObject) {
  EXPECT_NE(kNoObject, kAllObjects);
  auto v = View();
  v->AddObjectRecord(Obj(ievkBox, 20, 20, 40, 40));
  v->SetHitDistanceLimit(5);
  double d = 0;
  const int32_t missed = v->FindObjectAt(150, 150, false, d);
  EXPECT_EQ(missed, kNoObject);
  EXPECT_EQ(v->ObjectByHandle(missed), nullptr);
  v->SelectObjectsInRect(kAllObjects, 0, 0, 199, 199);
  EXPECT_EQ(v->SelectedObjects().size(), 1u);
}

// A file's pen width is held to what can be drawn; the object keeps it
// through a save and a load.
TEST_F(ObjectEditTest, PenWidthsFromAFileAreBounded) {
  auto source = View();
  for (int32_t w : {std::numeric_limits<int32_t>::max(), kMaxObjectPenWidth, 7, -5})
    source->ObjectByHandle(source->AddObjectRecord(Obj(ievkLine, 1, 1, 50, 50)))->PenWidth = w;
  TMemoryStream m;
  source->SaveObjectsToStream(m);
  m.SetPosition(0);
  auto v = View();
  ASSERT_TRUE(v->LoadObjectsFromStream(m)) << v->GetObjectsReadError();
  ASSERT_EQ(v->ObjectCount(), 4);
  const int32_t want[] = {kMaxObjectPenWidth, kMaxObjectPenWidth, 7, 0};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(v->ObjectByHandle(v->ObjectAt(i))->PenWidth, want[i]) << i;
}

// Emptying the view ends what the mouse was doing, with an undo step and a
// change event; a load ends it too, before the loaded objects take the handles.
TEST_F(ObjectEditTest, RemovingOrLoadingObjectsEndsTheInteraction) {
  auto v = View();
  v->SetObjAutoUndo(true);
  v->SetObjUndoLimit(5);
  int changes = 0;
  v->OnVectorialChanged = [&](TObject*) { ++changes; };
  v->AddObjectRecord(Obj(ievkBox, 10, 10, 50, 50));
  // An angle being placed, and a polyline being drawn.
  v->SetVectorInteraction(VI(viPutAngle));
  v->MouseDown(mbLeft, 0, 100, 100);
  v->MouseUp(mbLeft, 0, 100, 100);
  ASSERT_GE(v->GetAngleInProgress(), 0);
  const int32_t undoBefore = v->ObjectsUndoCount(), changesBefore = changes;
  v->RemoveAllObjects();
  EXPECT_EQ(v->GetAngleInProgress(), -1);
  EXPECT_EQ(v->ObjectsUndoCount(), undoBefore + 1);
  EXPECT_EQ(changes, changesBefore + 1);
  v->SetVectorInteraction(VI(viPutPolyline));
  v->MouseDown(mbLeft, 0, 100, 100);
  v->MouseMove(0, 120, 110);
  ASSERT_GE(v->GetPolylineInProgress(), 0);
  v->RemoveAllObjects();
  EXPECT_EQ(v->GetPolylineInProgress(), -1);
  EXPECT_EQ(v->GetDragGrip(), 0);
  v->MouseUp(mbLeft, 0, 120, 110);
  EXPECT_EQ(v->ObjectCount(), 0);

  auto other = View();
  other->AddObjectRecord(Obj(ievkBox, 10, 10, 50, 50));
  TMemoryStream m;
  other->SaveObjectsToStream(m);
  v->MouseDown(mbLeft, 0, 100, 100);
  v->MouseMove(0, 120, 110);
  ASSERT_EQ(v->GetPolylineInProgress(), 0);
  m.SetPosition(0);
  ASSERT_TRUE(v->LoadObjectsFromStream(m));
  EXPECT_EQ(v->GetPolylineInProgress(), -1);
  EXPECT_EQ(v->GetDragGrip(), 0);
  // The loaded box stays a box when the pointer moves on.
  v->MouseMove(0, 120, 120);
  EXPECT_EQ(v->ObjectByHandle(0)->Kind, ievkBox);
  EXPECT_EQ(Corners(*v, 0), (TRect{10, 10, 50, 50}));
}

TEST_F(ObjectEditTest, BeforeChangeFiresOncePerBatch) {
  TDudarEzVect v;
  int before = 0, after = 0;
  v.OnBeforeVectorialChanged = [&](TObject*) { ++before; };
  v.OnVectorialChanged = [&](TObject*) { ++after; };
  v.DoBeforeVectorialChanged();
  v.DoBeforeVectorialChanged();
  v.DoVectorialChanged();
  v.DoBeforeVectorialChanged();
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(v.GetObjectsChangedInPress());
}

TEST_F(ObjectEditTest, UndoListKeepsItsLimit) {
  struct Case { int32_t limit; int32_t presses; int32_t kept; int32_t fired; };
  for (const Case c : {Case{0, 3, 0, 0}, Case{1, 3, 1, 3}, Case{3, 5, 3, 5}}) {
    TDudarEzVect v;
    v.SetObjAutoUndo(true);
    v.SetObjUndoLimit(c.limit);
    int fired = 0;
    v.SetOnSaveUndo([&](TObject*, TIEUndoSource source) { fired += source == ieuObject; });
    std::vector<std::vector<uint8_t>> states;
    for (int32_t i = 0; i < c.presses; ++i) {
      states.push_back(Stream(v));
      v.SaveObjectsUndo();
      v.AddObjectRecord(Obj(ievkBox, i, i, 10 + i, 10 + i));
    }
    ASSERT_EQ(v.ObjectsUndoCount(), c.kept) << c.limit;
    EXPECT_EQ(fired, c.fired);
    // The newest snapshots, oldest first, each the objects before a press.
    for (int32_t k = 0; k < c.kept; ++k) {
      const auto b = v.ObjectsUndoAt(k).Bytes();
      EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end()), states[size_t(c.presses - c.kept + k)]);
    }
  }
}

TEST_F(ObjectEditTest, APressThatChangedNothingDropsItsSnapshot) {
  auto view = View();
  TDudarEzVect& v = *view;
  v.SetObjAutoUndo(true);
  v.SetObjUndoLimit(5);
  v.SaveObjectsUndo();
  v.DoVectorialChanged();
  v.DiscardPressUndo();
  EXPECT_EQ(v.ObjectsUndoCount(), 1);
  // A press and release on nothing changes nothing: its snapshot goes.
  v.MouseDown(mbLeft, 0, 150, 150);
  EXPECT_EQ(v.ObjectsUndoCount(), 2);
  v.MouseUp(mbLeft, 0, 150, 150);
  EXPECT_EQ(v.ObjectsUndoCount(), 1);
  v.SetObjAutoUndo(false);  // no snapshot was taken: nothing to drop
  v.SaveObjectsUndo();
  v.SetObjAutoUndo(true);
  v.DiscardPressUndo();
  EXPECT_EQ(v.ObjectsUndoCount(), 1);
}

TEST_F(ObjectEditTest, SharedUndoUsesTheProcessorList) {
  auto v = SharedUndoView();
  TDudarEzProc& proc = v->ViewProc();
  const int32_t h = v->AddObjectRecord(Obj(ievkBox, 10, 10, 50, 50));
  const auto before = Stream(*v);
  v->SaveObjectsUndo();
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.GetUndoSource(0), ieuObject);
  v->MoveObject(h, 5, 5);
  proc.Undo();
  EXPECT_EQ(Stream(*v), before);

  // A press that changed nothing takes out its own entry, not a later image one.
  v->MouseDown(mbLeft, 0, 150, 150);
  proc.SaveUndo(ieuImage);
  ASSERT_EQ(proc.UndoCount(), 3);
  v->MouseUp(mbLeft, 0, 150, 150);
  ASSERT_EQ(proc.UndoCount(), 2);
  EXPECT_EQ(proc.GetUndoSource(0), ieuObject);
  EXPECT_EQ(proc.GetUndoSource(1), ieuImage);
}

// An undo restores the objects through the view, whose handlers may clear
// or refill the undo list meanwhile: the step being restored stays whole.
TEST_F(ObjectEditTest, HandlersClearingTheUndoListDuringAnUndo) {
  for (const bool redo : {false, true}) {
    SCOPED_TRACE(redo ? "redo" : "undo");
    auto v = SharedUndoView();
    TDudarEzProc& proc = v->ViewProc();
    const int32_t h = v->AddObjectRecord(Obj(ievkBox, 10, 10, 50, 50));
    const auto before = Stream(*v);
    v->SaveObjectsUndo();
    v->MoveObject(h, 5, 5);
    const auto moved = Stream(*v);
    if (redo) proc.Undo(true);
    int32_t changes = 0;
    v->OnVectorialChanged = [&](TObject*) {
      ++changes;
      proc.ClearUndo();
      proc.ClearRedo();
      for (int32_t i = 0; i < 12; ++i) proc.SaveUndo(ieuImage);
    };
    if (redo)
      proc.Redo();
    else
      proc.Undo();
    v->OnVectorialChanged = nullptr;
    EXPECT_GT(changes, 0);
    EXPECT_EQ(Stream(*v), redo ? moved : before);
  }
}

// The host restores a separate objects undo step by loading the view's own
// snapshot; the load's handlers drop snapshots meanwhile: the one read stays
// whole until the load ends.
TEST_F(ObjectEditTest, HandlersDroppingTheSnapshotTheHostRestores) {
  const std::vector<std::pair<const char*, std::function<void(TDudarEzVect&)>>> drops = {
      {"clear", [](TDudarEzVect& v) { v.ClearObjectsUndo(); }},
      {"drop the last", [](TDudarEzVect& v) { v.DropLastObjectsUndo(); }},
      {"push past the limit", [](TDudarEzVect& v) { v.PushObjectsUndo(); }},
  };
  for (const auto& [name, drop] : drops) {
    SCOPED_TRACE(name);
    auto v = View();
    v->SetObjUndoLimit(1);
    for (int32_t i = 0; i < 4; ++i) {
      TIEVObject o = Obj(i % 2 ? ievkText : ievkBox, 10 + i, 10, 50 + i, 50);
      o.Text = "some text";
      v->AddObjectRecord(o);
    }
    const auto saved = Stream(*v);
    v->PushObjectsUndo();
    v->RemoveAllObjects();
    bool dropped = false;
    v->OnVectorialChanged = [&](TObject*) {
      if (!std::exchange(dropped, true)) drop(*v);
    };
    TMemoryStream& snapshot = v->ObjectsUndoAt(0);
    snapshot.SetPosition(0);
    EXPECT_TRUE(v->LoadObjectsFromStream(snapshot));
    v->OnVectorialChanged = nullptr;
    EXPECT_TRUE(dropped);
    EXPECT_EQ(Stream(*v), saved);
  }
}

TEST_F(ObjectEditTest, CopiedPicturesOutliveTheSource) {
  auto dest = View();
  {
    auto src = View();
    auto red = SolidPicture(8, 8, 0x0000FF);
    TIEVObject pic = Obj(ievkBitmap, 5, 5, 20, 20);
    const int32_t p = src->AddObjectRecord(pic);
    src->SetObjBitmap(p, red.get());
    src->AddObjectRecord(Obj(ievkEllipse, 30, 30, 60, 50));
    src->SetScaleFactor(2.5);
    dest->AddObjectRecord(Obj(ievkLine, 0, 0, 1, 1));
    dest->AssignVect(src.get());
    EXPECT_EQ(src->GetSharedBitmaps()[size_t(src->ObjectByHandle(p)->BitmapIndex)].UseCount, 1);
  }
  ASSERT_EQ(dest->ObjectCount(), 2);
  EXPECT_EQ(dest->GetScaleFactor(), 2.5);
  const TIEVObject& o = *dest->ObjectByHandle(dest->ObjectAt(0));
  EXPECT_EQ(o.Kind, ievkBitmap);
  TIEBitmap* b = dest->GetSharedBitmap(o.BitmapIndex);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), 8);
  EXPECT_EQ(PixelAt(*b, 3, 3).r, 255);
  EXPECT_EQ(dest->ObjectByHandle(dest->ObjectAt(1))->Kind, ievkEllipse);
}

// A vector view assigned through the plain view's call still takes the
// objects of a vector source; a plain source brings its picture only, and
// none clears the objects.
TEST_F(ObjectEditTest, AssigningThroughTheViewCarriesTheObjects) {
  auto dest = View();
  TDudarEzView& asView = *dest;
  auto src = View(30, 20);
  src->AddObjectRecord(Obj(ievkEllipse, 3, 3, 9, 9));
  src->SetScaleFactor(4);
  asView.AssignView(src.get());
  ASSERT_EQ(dest->ObjectCount(), 1);
  EXPECT_EQ(dest->ObjectByHandle(dest->ObjectAt(0))->Kind, ievkEllipse);
  EXPECT_EQ(dest->GetScaleFactor(), 4);
  EXPECT_EQ(dest->GetIEBitmap()->Width(), 30);

  TDudarEzView plain;
  plain.GetIEBitmap()->Allocate(12, 7, ie24RGB);
  asView.AssignView(&plain);
  EXPECT_EQ(dest->GetIEBitmap()->Width(), 12);
  EXPECT_EQ(dest->ObjectCount(), 1);

  asView.AssignView(nullptr);
  EXPECT_EQ(dest->ObjectCount(), 0);
}

// Setters of an object repaint; those of the template do not. A negative
// picture index is kept as given, one naming no picture leaves none.
TEST_F(ObjectEditTest, ObjectSettersRepaintAndKeepANegativeIndex) {
  auto v = View();
  const int32_t h = v->AddObjectRecord(Obj(ievkBitmap, 0, 0, 9, 9));
  int32_t updates = v->UpdateCount();
  v->SetObjUserData(h, {1, 2});
  EXPECT_GT(v->UpdateCount(), updates);
  EXPECT_EQ(v->ObjectByHandle(h)->UserData, (std::vector<uint8_t>{1, 2}));
  updates = v->UpdateCount();
  v->SetObjUserData(kTemplateObject, {3});
  EXPECT_EQ(v->UpdateCount(), updates);

  const struct {
    int32_t index, stored;
  } cases[] = {{0, 0}, {-5, -5}, {-1, -1}, {7, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    v->SetObjBitmapIndex(h, c.index);
    EXPECT_EQ(v->ObjectByHandle(h)->BitmapIndex, c.stored);
  }
  // Only the template's use of the default picture is left.
  EXPECT_EQ(v->GetSharedBitmaps().at(0).UseCount, 1);
  v->CompactSharedBitmaps();
  EXPECT_EQ(v->ObjectByHandle(h)->BitmapIndex, -1);
  v->SetObjBitmapIndex(h, -5);
  v->CompactSharedBitmaps();
  EXPECT_EQ(v->ObjectByHandle(h)->BitmapIndex, -5);
}

}  // namespace
