/*
 * Drives a vector view with presses, moves and releases, then checks what they leave: corners,
 * selection, cursors, undo snapshots, measure hints and the area to repaint. A fixture hands out a
 * fresh view and turns a click or drag into its sequence of mouse calls. The interaction is set
 * before the gesture, since it decides what a press means. States are compared as the bytes of the
 * saved object stream, the form the undo list also holds, so a snapshot can be matched with an
 * earlier save and loaded back. The last test runs whole gestures while a handler empties or frees
 * the view mid-call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

constexpr TShiftState kNone = 0;
constexpr TShiftState kCtrl = ShiftBit(ssCtrl), kShift = ShiftBit(ssShift), kAlt = ShiftBit(ssAlt),
                      kDouble = ShiftBit(ssDouble);

// Because picture and client coordinates agree, object corners go straight into the mouse calls as
// pixel positions. At another zoom or scroll position the numbers expected in the tests would no
// longer hold.
class ObjectMouseTest : public DrawingModuleTest {
protected:
  // A shown and painted view of a 200 x 200 picture at 100 %, picture and
  // client coordinates the same.
  std::unique_ptr<TDudarEzVect> View() {
    auto v = WhiteVectView(200, 200, true);
    v->Paint();
    v->SetEditNewText(false);
    return v;
  }
  // Press and release at one point with no move between, so nothing can be taken for a drag. The
  // same shift state goes to both calls.
  static void Click(TDudarEzVect& v, TPoint p, TShiftState s = kNone) {
    v.MouseDown(mbLeft, s, p.X, p.Y);
    v.MouseUp(mbLeft, s, p.X, p.Y);
  }
  // Two moves, to the middle and then to the end, so that a gesture has an intermediate state as a
  // real drag does: (20, 20) to (80, 60) passes through (50, 40). The shift state is held from
  // press to release.
  static void Drag(TDudarEzVect& v, TPoint a, TPoint b, TShiftState s = kNone) {
    v.MouseDown(mbLeft, s, a.X, a.Y);
    v.MouseMove(s, (a.X + b.X) / 2, (a.Y + b.Y) / 2);
    v.MouseMove(s, b.X, b.Y);
    v.MouseUp(mbLeft, s, b.X, b.Y);
  }
  // The saved bytes stand for the whole object list; two equal results mean the same objects as
  // far as the stream records them.
  static std::vector<uint8_t> Stream(TDudarEzVect& v) {
    TMemoryStream m;
    v.SaveObjectsToStream(m);
    return {m.Bytes().begin(), m.Bytes().end()};
  }
  // Copies undo entry `i`, where 0 is the oldest. An entry holds what SaveObjectsToStream writes,
  // so it compares directly with Stream().
  static std::vector<uint8_t> Snapshot(TDudarEzVect& v, int32_t i) {
    const auto b = v.ObjectsUndoAt(i).Bytes();
    return {b.begin(), b.end()};
  }
  // The first view point that grip `grip` of the selection answers.
  static TPoint PointOfGrip(TDudarEzVect& v, uint8_t grip) {
    // Rows from the top, each from the left, so a grip several pixels wide yields its topmost
    // row's leftmost pixel. Callers drag by an offset from this point and do not depend on where
    // in the grip it lies.
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 200; ++x) {
        uint8_t g = 0;
        v.GripAt(x, y, g);
        if (g == grip) return {x, y};
      }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the caller goes on with (-1, -1).
    ADD_FAILURE() << "no grip " << int(grip);
    return {-1, -1};
  }
  // The corners as stored, not put in order: a line drawn backwards gives a Left greater than its
  // Right.
  static TRect Corners(TDudarEzVect& v, int32_t h) {
    const TIEVObject& o = *v.ObjectByHandle(h);
    return {o.X1, o.Y1, o.X2, o.Y2};
  }
};

// Each kind made by a drag, moved and resized with the mouse, then taken
// back snapshot by snapshot to the bytes it started from.
TEST_F(ObjectMouseTest, DragCreateMoveResizeAndUndoEveryKind) {
  const struct { TIEVectInteractItem Item; TIEVObjectKind Kind; } kinds[] = {
      {viPutLine, ievkLine},     {viPutLineLabel, ievkLineLabel}, {viPutRuler, ievkRuler}, {viPutBox, ievkBox},
      {viPutEllipse, ievkEllipse}, {viPutBitmap, ievkBitmap},     {viPutText, ievkText},   {viPutMemo, ievkMemo},
      {viPutExtended, ievkExtended},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(int(k.Kind));
    auto v = View();
    // A box far from the gestures makes the starting state non-empty and the dragged object the
    // second one. It is added before undo is switched on, so the snapshots begin with the first
    // drag.
    v->AddObjectRecord([] { TIEVObject o; o.Kind = ievkBox; o.X1 = 150, o.Y1 = 150, o.X2 = 190, o.Y2 = 190; return o; }());
    v->SetObjAutoUndo(true);
    v->SetObjUndoLimit(10);
    // states[i] is the list before gesture i, which is what undo entry i has to contain.
    std::vector<std::vector<uint8_t>> states{Stream(*v)};

    v->SetVectorInteraction(VI(k.Item));
    Drag(*v, {20, 20}, {80, 60});
    ASSERT_EQ(v->ObjectCount(), 2);
    const int32_t h = v->ObjectAt(1);
    EXPECT_EQ(v->ObjectByHandle(h)->Kind, k.Kind);
    EXPECT_EQ(Corners(*v, h), (TRect{20, 20, 80, 60}));
    // The new object has to be left selected, because the grips looked up below are those of the
    // selection.
    EXPECT_EQ(v->SelectedObjects(), std::vector<int32_t>{h});
    states.push_back(Stream(*v));

    v->SetVectorInteraction(VI(viObjectSelect));
    // Grip 3 is the body, which moves both corners: 20, 20, 80, 60 becomes 30, 30, 90, 70.
    const TPoint body = PointOfGrip(*v, 3);
    Drag(*v, body, {body.X + 10, body.Y + 10});
    EXPECT_EQ(Corners(*v, h), (TRect{30, 30, 90, 70}));
    states.push_back(Stream(*v));

    // Grip 2 is the second corner: X2 and Y2 follow the drag, 90 + 10 and 70 + 5, while X1 and Y1
    // stay.
    const TPoint end = PointOfGrip(*v, 2);
    Drag(*v, end, {end.X + 10, end.Y + 5});
    EXPECT_EQ(Corners(*v, h), (TRect{30, 30, 100, 75}));
    states.push_back(Stream(*v));

    // One snapshot for the creation, one for the move and one for the resize; a drag's
    // intermediate moves add none.
    ASSERT_EQ(v->ObjectsUndoCount(), 3);
    // Newest first, as a user would undo. Every entry is compared, loaded and saved again, so both
    // the snapshot and the reading of it must be exact, and loading one must leave the older
    // entries in place.
    for (int32_t i = 2; i >= 0; --i) {
      EXPECT_EQ(Snapshot(*v, i), states[size_t(i)]);
      TMemoryStream m;
      const auto bytes = Snapshot(*v, i);
      m.Write(bytes.data(), int64_t(bytes.size()));
      m.SetPosition(0);
      ASSERT_TRUE(v->LoadObjectsFromStream(m));
      EXPECT_EQ(Stream(*v), states[size_t(i)]);
    }
  }
}

TEST_F(ObjectMouseTest, PolylineAndAngleByClicksUndoToTheStart) {
  auto v = View();
  v->SetObjAutoUndo(true);
  v->SetObjUndoLimit(20);
  const auto start = Stream(*v);
  v->SetVectorInteraction(VI(viPutPolyline));
  Click(*v, {10, 10});
  Click(*v, {60, 10});
  // A move between clicks previews the next segment and adds no point; the points counted below
  // come from the three clicks.
  v->MouseMove(kNone, 61, 40);
  Click(*v, {60, 40});
  // The double press on the last point ends the polyline without adding a fourth one.
  v->MouseDown(mbLeft, kDouble, 60, 40);
  v->MouseUp(mbLeft, kNone, 60, 40);
  ASSERT_EQ(v->ObjectCount(), 1);
  const TIEVObject& p = *v->ObjectByHandle(0);
  EXPECT_EQ(p.PolylinePoints.size(), 3u);
  EXPECT_EQ(Corners(*v, 0), (TRect{10, 10, 60, 40}));
  EXPECT_EQ(v->GetCreatingKind(), ievkNone);

  v->SetVectorInteraction(VI(viPutAngle));
  Click(*v, {100, 100});
  v->MouseMove(kNone, 120, 110);
  // 40 across and 4 down is nearer to level than to a diagonal, so Y goes back from 104 to 100.
  Click(*v, {140, 104}, kCtrl);  // the vertex snaps level with the first point
  EXPECT_EQ(v->GetDownPoint(), (TPoint{140, 100}));  // the anchor of the third point's preview
  Click(*v, {140, 130});
  ASSERT_EQ(v->ObjectCount(), 2);
  const TIEVObject& a = *v->ObjectByHandle(1);
  EXPECT_EQ(a.AnglePoints[0], (TPoint{100, 100}));
  EXPECT_EQ(a.AnglePoints[1], (TPoint{140, 100}));
  EXPECT_EQ(a.AnglePoints[2], (TPoint{140, 130}));
  // An angle's box is derived from its three points and must match them after creation.
  EXPECT_EQ(Corners(*v, 1), IEAngleBounds(a.AnglePoints));

  // Turn the angle by its third point.
  v->SetVectorInteraction(VI(viObjectSelect));
  Drag(*v, {140, 130}, {110, 130});
  EXPECT_EQ(v->ObjectByHandle(1)->AnglePoints[2], (TPoint{110, 130}));

  // How many snapshots the clicks leave is not pinned down here. What matters is that the oldest,
  // well within the limit of 20, is the state before the first click.
  ASSERT_GE(v->ObjectsUndoCount(), 1);
  EXPECT_EQ(Snapshot(*v, 0), start);
}

TEST_F(ObjectMouseTest, ClicksCreateObjectsOfTheTemplateSize) {
  struct Case { bool centre, noClick, resizable; int32_t wantCount; TRect want; };
  // The template box spans 63 pixels from corner to corner. Placed by its corner at (50, 40) it
  // ends at (113, 103); centred, it starts 63 / 2 = 31 pixels earlier, at (19, 9). With
  // viNoClickCreate a click makes no object, so there are no corners to read.
  const Case cases[] = {
      {false, false, true, 1, {50, 40, 113, 103}},
      {true, false, true, 1, {19, 9, 82, 72}},
      {false, true, true, 0, {}},
  };
  for (const Case& c : cases) {
    auto v = View();
    v->SetVectorInteraction(VI(viPutBox) | (c.noClick ? VI(viNoClickCreate) : 0));
    v->SetCenterNewObjects(c.centre);
    Click(*v, {50, 40});
    ASSERT_EQ(v->ObjectCount(), c.wantCount);
    if (c.wantCount) {
      EXPECT_EQ(Corners(*v, 0), c.want);
    }
  }
  // A fixed-size template is placed where the drag ends.
  auto v = View();
  v->SetVectorInteraction(VI(viPutBox));
  // Clears one bit of the style, 15 becoming 11. The drag's 70 x 50 extent is then ignored and the
  // 63 pixel box starts at the release point, (90, 70) to (153, 133).
  v->TemplateObject().Style = 15 & ~4;
  Drag(*v, {20, 20}, {90, 70});
  ASSERT_EQ(v->ObjectCount(), 1);
  EXPECT_EQ(Corners(*v, 0), (TRect{90, 70, 153, 133}));
}

TEST_F(ObjectMouseTest, CtrlConstrainsTheDrag) {
  auto v = View();
  v->SetVectorInteraction(VI(viPutBox));
  // The drag is 60 wide and 30 high; the longer side wins and the box becomes 60 x 60.
  Drag(*v, {20, 20}, {80, 50}, kCtrl);
  EXPECT_EQ(Corners(*v, 0), (TRect{20, 20, 80, 80}));
  v->SetVectorInteraction(VI(viPutLine));
  // 50 across and 8 down is close to level, so the line's end returns to Y = 100.
  Drag(*v, {20, 100}, {70, 108}, kCtrl);
  EXPECT_EQ(Corners(*v, 1), (TRect{20, 100, 70, 100}));
  // 40 across and 43 down is close to the diagonal. Which of the two lengths is taken is left
  // open; the test asks only for equal extents.
  Drag(*v, {20, 100}, {60, 143}, kCtrl);
  const TRect d = Corners(*v, 2);
  EXPECT_EQ(d.Right - d.Left, d.Bottom - d.Top);
}

TEST_F(ObjectMouseTest, DeferredSelectionOfSeveralObjects) {
  auto v = View();
  v->SetVectorInteraction(VI(viObjectSelect));
  TIEVObject a;
  a.Kind = ievkBox;
  // The presses below land inside the boxes, so they are filled; the undo test further down, with
  // an unfilled box, presses on its edge.
  a.BrushStyle = bsSolid;
  a.X1 = 10, a.Y1 = 10, a.X2 = 40, a.Y2 = 40;
  const int32_t ha = v->AddObjectRecord(a);
  // The same record is reused with only X changed, so the second box is 100, 10, 130, 40.
  a.X1 = 100, a.X2 = 130;
  const int32_t hb = v->AddObjectRecord(a);
  v->SelectObject(ha);
  v->SelectObject(hb);
  // Pressing on one of several selected objects must not reduce the selection yet, since a drag
  // may follow that has to carry them all. Both boxes move by (10, 5).
  Drag(*v, {25, 25}, {35, 30});  // drags both
  EXPECT_EQ(Corners(*v, ha), (TRect{20, 15, 50, 45}));
  EXPECT_EQ(Corners(*v, hb), (TRect{110, 15, 140, 45}));
  Click(*v, {30, 30});  // a click without a drag keeps only that one
  EXPECT_EQ(v->SelectedObjects(), std::vector<int32_t>{ha});
  // (120, 30) lies in the second box after its move to 110, 15, 140, 45. The first Shift click
  // adds it to the selection.
  Click(*v, {120, 30}, kShift);
  Click(*v, {120, 30}, kShift);  // Shift on a selected one takes it out
  EXPECT_EQ(v->SelectedObjects(), std::vector<int32_t>{ha});
}

TEST_F(ObjectMouseTest, RubberBandSelectsWhollyInsideObjects) {
  auto v = View();
  v->SetVectorInteraction(VI(viObjectSelect));
  TIEVObject o;
  o.Kind = ievkLine;
  // The line runs from bottom-right to top-left, so the inside test has to cope with corners that
  // are out of order.
  o.X1 = 60, o.Y1 = 60, o.X2 = 30, o.Y2 = 30;
  const int32_t line = v->AddObjectRecord(o);
  o.Kind = ievkBox;
  // This box ends at X = 120, past the band's right edge at 100; overlapping the band is not
  // enough to be selected.
  o.X1 = 50, o.Y1 = 50, o.X2 = 120, o.Y2 = 70;
  v->AddObjectRecord(o);
  o.X1 = 150, o.Y1 = 150, o.X2 = 160, o.Y2 = 160;
  const int32_t far = v->AddObjectRecord(o);
  // Selected beforehand to show that a band without Shift replaces the old selection instead of
  // adding to it.
  v->SelectObject(far);
  Drag(*v, {20, 20}, {100, 100});
  EXPECT_EQ(v->SelectedObjects(), std::vector<int32_t>{line});
}

TEST_F(ObjectMouseTest, MoveResizeHandlerCanStopTheMove) {
  auto v = View();
  v->SetVectorInteraction(VI(viObjectSelect));
  TIEVObject o;
  o.Kind = ievkBox;
  o.BrushStyle = bsSolid;
  o.X1 = 10, o.Y1 = 10, o.X2 = 40, o.Y2 = 40;
  const int32_t h = v->AddObjectRecord(o);
  int calls = 0;
  v->OnObjectMoveResize = [&](TObject*, int32_t, uint8_t grip, int32_t& dx, int32_t& dy) {
    EXPECT_EQ(grip, 3);
    // The offsets are passed by reference and the handler's values are the ones applied. The first
    // call lets (5, 0) through; the later ones zero it, and the box stays at X = 15, neither going
    // back to 10 nor jumping to the pointer on release.
    if (++calls > 1) dx = dy = 0;
  };
  v->MouseDown(mbLeft, kNone, 20, 20);
  v->MouseMove(kNone, 25, 20);
  v->MouseMove(kNone, 40, 30);
  v->MouseMove(kNone, 60, 50);
  v->MouseUp(mbLeft, kNone, 60, 50);
  EXPECT_EQ(Corners(*v, h), (TRect{15, 10, 45, 40}));
}

TEST_F(ObjectMouseTest, AltKeepsTheAspectOnCornersOnly) {
  auto v = View();
  v->SetVectorInteraction(VI(viObjectSelect));
  TIEVObject o;
  o.Kind = ievkBox;
  o.X1 = 20, o.Y1 = 20, o.X2 = 60, o.Y2 = 40;  // 2 : 1
  const int32_t h = v->AddObjectRecord(o);
  v->SelectObject(h);
  // The width grows from 40 to 80, and 2 : 1 makes the height 40: the bottom goes to 60, although
  // the pointer is at 50.
  Drag(*v, {60, 40}, {100, 50}, kAlt);  // bottom-right: 80 wide
  EXPECT_EQ(Corners(*v, h), (TRect{20, 20, 100, 60}));
  // (100, 40) is the middle of the right side, as the box now runs from Y = 20 to 60. Just the
  // width changes, 80 to 100.
  Drag(*v, {100, 40}, {120, 50}, kAlt);  // right side: no ratio
  EXPECT_EQ(Corners(*v, h), (TRect{20, 20, 120, 60}));
}

TEST_F(ObjectMouseTest, PolylinePointsAreRemovedInsertedAndDragged) {
  auto v = View();
  v->SetVectorInteraction(VI(viEditPolyline));
  // Undo is already on when the object is added and its points set, so the final count of 3 also
  // shows that these direct calls take no snapshots.
  v->SetObjAutoUndo(true);
  v->SetObjUndoLimit(10);
  TIEVObject p;
  p.Kind = ievkPolyline;
  // An inside-out box: widened to take in the first point, it becomes exactly that point, and the
  // next points grow it from there. Starting from zeros would wrongly include the origin.
  p.X1 = p.Y1 = 1000000;
  p.X2 = p.Y2 = -1000000;
  const int32_t h = v->AddObjectRecord(p);
  v->AddPolylinePoint(h, 10, 10);
  v->AddPolylinePoint(h, 100, 10);
  v->AddPolylinePoint(h, 100, 100);
  v->SelectObject(h);
  const TIEVObject& o = *v->ObjectByHandle(h);

  Click(*v, {100, 10}, kCtrl);
  EXPECT_EQ(o.PolylinePoints.size(), 2u);
  Click(*v, {10, 10}, kCtrl);  // two points are the least
  EXPECT_EQ(o.PolylinePoints.size(), 2u);
  // With (100, 10) removed, the remaining segment runs from (10, 10) to (100, 100), and (55, 55)
  // is its middle. The new point therefore goes between the two, at index 1.
  Click(*v, {55, 55});  // on the segment: a point there
  ASSERT_EQ(o.PolylinePoints.size(), 3u);
  EXPECT_EQ(o.PolylinePoints[1], (TPoint{55, 55}));
  Drag(*v, {55, 55}, {70, 40});
  EXPECT_EQ(o.PolylinePoints[1], (TPoint{70, 40}));
  EXPECT_EQ(v->ObjectsUndoCount(), 3);  // every change kept its snapshot, the refused one not
}

TEST_F(ObjectMouseTest, DragLengthReportsAndCreatesNothing) {
  auto v = View();
  v->SetVectorInteraction(VI(viDragLength));
  double reported = -1;
  v->OnDragLenEnd = [&](TObject*, double len) { reported = len; };
  std::string shown;
  v->OnMeasureHint = [&](TObject*, std::string& text, double) { shown = text; };
  Drag(*v, {10, 10}, {40, 50});
  EXPECT_EQ(v->ObjectCount(), 0);
  // Both end pixels count: 40 - 10 + 1 = 31 across and 50 - 10 + 1 = 41 down.
  EXPECT_NEAR(reported, std::hypot(31.0, 41.0), 1e-9);
  EXPECT_EQ(shown.substr(shown.size() - 7), " pixels");
  EXPECT_FALSE(v->GetMeasureHintVisible());
}

TEST_F(ObjectMouseTest, TheShownMeasureFollowsUnitScaleAndDigits) {
  auto v = View();
  v->SetVectorInteraction(VI(viDragLength));
  std::string shown;
  double value = 0;
  v->OnMeasureHint = [&](TObject*, std::string& text, double val) { shown = text, value = val; };
  v->MouseDown(mbLeft, kNone, 10, 10);
  // The button stays down through the cases below, because the hint is shown, and redrawn by a
  // setter, only while the drag lasts.
  v->MouseMove(kNone, 40, 50);
  ASSERT_TRUE(v->GetMeasureHintVisible());
  EXPECT_EQ(shown, "51.40 pixels");  // both end pixels count
  const struct {
    const char* what;
    std::function<void(TDudarEzVect&)> change;
    const char* text;
  } cases[] = {
      {"unit", [](TDudarEzVect& w) { w.SetMUnit(ieuINCHES); }, "inches"},
      {"scale", [](TDudarEzVect& w) { w.SetScaleFactor(2); }, "inches"},
      {"digits", [](TDudarEzVect& w) { w.SetFloatDigits(4); }, "inches"},
  };
  // The changes add up on one view with the pointer at rest, so each new text must come from the
  // setter itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = shown;
    c.change(*v);
    EXPECT_NE(shown, before);
    EXPECT_EQ(shown.substr(shown.size() - std::string(c.text).size()), c.text);
  }
  // The 51.40 pixels divided by the resolution give inches, and the scale factor doubles them.
  // More digits change the text, not the value.
  EXPECT_NEAR(value, 2 * std::hypot(31.0, 41.0) / v->DpiX(), 1e-9);
  EXPECT_EQ(shown.find('.'), shown.size() - 12);  // four digits, a space, "inches"
  // Once the drag ends nothing is shown, and a unit change draws no hint.
  v->MouseUp(mbLeft, kNone, 40, 50);
  // Emptied so that a hint fired by the next setter would show up as text.
  shown.clear();
  v->SetMUnit(ieuMILLIMETERS);
  EXPECT_EQ(shown, "");
}

TEST_F(ObjectMouseTest, PressesThatChangeNothingLeaveTheUndoList) {
  auto v = View();
  v->SetVectorInteraction(VI(viObjectSelect));
  v->SetObjAutoUndo(true);
  v->SetObjUndoLimit(5);
  int saves = 0;
  v->SetOnSaveUndo([&](TObject*, TIEUndoSource) { ++saves; });
  TIEVObject o;
  o.Kind = ievkBox;
  o.X1 = 10, o.Y1 = 10, o.X2 = 40, o.Y2 = 40;
  v->AddObjectRecord(o);
  // On the top edge of the unfilled box. Selecting changes no object, so it must not leave an undo
  // entry.
  Click(*v, {32, 10});  // selects the box
  Click(*v, {10, 25});  // a side grip, released where it was pressed
  Click(*v, {150, 150});
  EXPECT_EQ(v->ObjectsUndoCount(), 0);
  // The save event comes once per press, for all three clicks, even though the list keeps none of
  // their snapshots.
  EXPECT_EQ(saves, 3);
}

TEST_F(ObjectMouseTest, CursorsFollowTheGrips) {
  auto v = View();
  v->SetVectorInteraction(VI(viObjectSelect));
  TIEVObject o;
  o.Kind = ievkBox;
  o.X1 = 20, o.Y1 = 20, o.X2 = 100, o.Y2 = 60;
  v->SelectObject(v->AddObjectRecord(o));
  // The box is 20, 20, 100, 60, so its middles are X = 60 and Y = 40. The first four points are
  // grips; (30, 60) is on the bottom edge, clear of the corner and the middle, and counts as the
  // body.
  const struct { TPoint At; TCursor Want; } cases[] = {
      {{20, 20}, 1786}, {{60, 20}, 1787}, {{100, 20}, 1788}, {{20, 40}, 1789}, {{30, 60}, 1790},
  };
  for (const auto& c : cases) {
    v->MouseMove(kNone, c.At.X, c.At.Y);
    EXPECT_EQ(v->GetCursor(), c.Want) << c.At.X << "," << c.At.Y;
  }
  // Leaving the object has to restore the default cursor instead of keeping the last grip's.
  v->MouseMove(kNone, 150, 150);
  EXPECT_EQ(v->GetCursor(), v->GetDefaultCursor());
}

TEST_F(ObjectMouseTest, AreaHintEndsInASuperscriptTwo) {
  auto v = View();
  v->SetVectorInteraction(VI(viArea));
  double value = 0;
  std::string text;
  ASSERT_TRUE(v->MeasureHintText(10, 10, value, text));
  ASSERT_GE(text.size(), 2u);
  // The superscript two takes two bytes in UTF-8, which is why the unit's six letters start 8
  // bytes before the end.
  EXPECT_EQ(text.substr(text.size() - 2), "\xC2\xB2");
  EXPECT_EQ(text.find("pixels"), text.size() - 8);
}

}  // namespace

namespace {

// Dragging a point of a polyline draws again only the polyline's old and
// new boxes, 8 picture pixels wider, or as wide as a wider pen; the release
// updates the whole view. Over its points and segments the pointer shows
// what a click would do.
TEST_F(ObjectMouseTest, DraggingAPolylinePointRepaintsItsBoxesOnly) {
  struct Case { int32_t penWidth; TRect firstMove; };
  // For the 30 wide pen the margin is 30: the left and top fall below 0 and are cut off, while 120
  // + 30 and 100 + 30 give 150 and 130.
  const Case cases[] = {
      // (2, 2)-(108, 108) before, (2, -3)-(128, 108) after, within the window.
      {1, {2, 0, 128, 108}},
      {30, {0, 0, 150, 130}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.penWidth);
    auto v = View();
    v->SetVectorInteraction(VI(viEditPolyline));
    TIEVObject p;
    p.Kind = ievkPolyline;
    p.PenWidth = c.penWidth;
    p.X1 = p.Y1 = 1000000;
    p.X2 = p.Y2 = -1000000;
    const int32_t h = v->AddObjectRecord(p);
    v->AddPolylinePoint(h, 10, 10);
    v->AddPolylinePoint(h, 100, 10);
    v->AddPolylinePoint(h, 100, 100);
    v->SelectObject(h);
    // The same point answers differently with Ctrl, which would remove it. A wanted value of 0
    // stands for the view's default cursor.
    const struct { TPoint At; TShiftState Shift; TCursor Want; } cursors[] = {
        {{100, 10}, kNone, 1790}, {{100, 10}, kCtrl, 1792}, {{55, 10}, kNone, 1791}, {{150, 150}, kNone, 0},
    };
    for (const auto& k : cursors) {
      v->MouseMove(k.Shift, k.At.X, k.At.Y);
      EXPECT_EQ(v->GetCursor(), k.Want ? k.Want : v->GetDefaultCursor()) << k.At.X << "," << k.At.Y;
    }
    v->MouseDown(mbLeft, kNone, 100, 10);
    v->Paint();
    // The paint has to use up whatever the press invalidated, otherwise the rectangle read after
    // the move would not be the move's own.
    ASSERT_TRUE(v->GetInvalidRect().IsEmpty());
    v->MouseMove(kNone, 120, 5);
    const TIEVObject& o = *v->ObjectByHandle(h);
    EXPECT_EQ((TRect{o.X1, o.Y1, o.X2, o.Y2}), (TRect{10, 5, 120, 100}));
    EXPECT_EQ(v->GetInvalidRect(), c.firstMove);
    v->Paint();
    v->MouseMove(kNone, 60, 50);
    // The old box, 10, 5, 120, 100, contains the new one, 10, 10, 100, 100, so the area to repaint
    // is the same as for the first move.
    EXPECT_EQ(v->GetInvalidRect(), c.firstMove);
    v->Paint();
    v->MouseUp(mbLeft, kNone, 60, 50);
    EXPECT_EQ(v->GetInvalidRect(), (TRect{0, 0, 200, 200}));
    EXPECT_EQ(o.PolylinePoints[1], (TPoint{60, 50}));
  }
}

// The move the system sends after a double click is not a drag: released
// there, the press is a click and places the template where it was made.
// Other buttons do nothing.
TEST_F(ObjectMouseTest, TheMoveAfterADoubleClickAndOtherButtonsAreIgnored) {
  auto v = View();
  v->SetVectorInteraction(VI(viPutBox));
  v->MouseDown(mbLeft, kDouble, 30, 50);
  v->MouseMove(kNone, 60, 80);
  v->MouseUp(mbLeft, kNone, 60, 80);
  ASSERT_EQ(v->ObjectCount(), 1);
  // The corner is the press point, not the release point: 30 + 63 = 93 and 50 + 63 = 113.
  EXPECT_EQ(Corners(*v, 0), (TRect{30, 50, 93, 113}));
  v->MouseDown(mbRight, kNone, 10, 150);
  v->MouseMove(kNone, 50, 190);
  v->MouseUp(mbRight, kNone, 50, 190);
  EXPECT_EQ(v->ObjectCount(), 1);
}

}  // namespace

namespace {

// A point inserted into a stretched polyline is taken back into the
// polyline's own units, halves rounded to even; a box dragged over its
// opposite edge by a grip has its corners ordered, a line keeps its ends.
TEST_F(ObjectMouseTest, InsertedPointsAndReleasedGrips) {
  auto v = View();
  v->SetVectorInteraction(VI(viEditPolyline));
  TIEVObject p;
  p.Kind = ievkPolyline;
  p.X1 = p.Y1 = 1000000;
  p.X2 = p.Y2 = -1000000;
  const int32_t h = v->AddObjectRecord(p);
  v->AddPolylinePoint(h, 0, 0);
  v->AddPolylinePoint(h, 10, 0);
  v->AddPolylinePoint(h, 10, 10);
  TIEVObject& o = *v->ObjectByHandle(h);
  // The points keep their own range of 0 to 10 while the box spans 20 pixels, so a view position
  // converts as (X - 20) / 2.
  o.X1 = 20, o.Y1 = 20, o.X2 = 40, o.Y2 = 40;  // twice its own size
  v->SelectObject(h);
  // The three halves tell the rounding modes apart: 2.5 and 6.5 must go down, which rounding up
  // would miss, and 3.5 must go up, which cutting off would miss.
  const struct { TPoint At; TPoint Want; } inserts[] = {
      {{25, 20}, {2, 0}},   // 2.5 to even
      {{33, 20}, {6, 0}},   // 6.5 to even
      {{40, 27}, {10, 4}},  // 3.5 to even
  };
  for (const auto& c : inserts) {
    const size_t before = o.PolylinePoints.size();
    Click(*v, c.At);
    ASSERT_EQ(o.PolylinePoints.size(), before + 1) << c.At.X << "," << c.At.Y;
    EXPECT_NE(std::find(o.PolylinePoints.begin(), o.PolylinePoints.end(), c.Want), o.PolylinePoints.end())
        << c.At.X << "," << c.At.Y;
  }

  v->SetVectorInteraction(VI(viObjectSelect));
  v->UnselectAll();
  TIEVObject b;
  b.Kind = ievkBox;
  b.X1 = 100, b.Y1 = 100, b.X2 = 140, b.Y2 = 130;
  const int32_t box = v->AddObjectRecord(b);
  b.Kind = ievkLine;
  b.X1 = 100, b.Y1 = 160, b.X2 = 140, b.Y2 = 190;
  const int32_t line = v->AddObjectRecord(b);
  v->SelectObject(box);
  // The dragged corner passes the fixed one, giving 100, 100, 80, 90, which the release puts in
  // order.
  Drag(*v, {140, 130}, {80, 90});  // bottom-right past the top-left
  EXPECT_EQ(Corners(*v, box), (TRect{80, 90, 100, 100}));
  v->UnselectAll();
  v->SelectObject(line);
  Drag(*v, {140, 190}, {80, 150});  // the end past the start
  // Ordering these corners would give 80, 150, 100, 160 and turn the line's end into its start.
  EXPECT_EQ(Corners(*v, line), (TRect{100, 160, 80, 150}));
}

}  // namespace

namespace {

// Every event the mouse code fires, with a handler that removes every
// object or frees the view: the mouse call ends safely, and a view left
// standing takes the next press.
TEST_F(ObjectMouseTest, HandlersRemovingTheObjectsOrTheViewAmidMouseWork) {
  // The values are compared with the loop counter below; EventCount is the loop's bound and has to
  // stay last.
  enum Event { Before, Changed, New, Select, UserSelect, UserDeselect, ClickEvent, DblClick, Over, MoveResize, DragLen,
               Hint, ActivateEdit, EventCount };
  // `run` takes the flag by reference, because a handler may set it between two steps of the same
  // script.
  struct Script { const char* name; uint32_t interaction; std::function<void(TDudarEzVect&, const bool&)> run; };
  auto step = [](const bool& gone, auto&& f) { if (!gone) f(); };
  // The flag is tested again before the release, since the press alone may already have freed the
  // view. The fixture's Click() has no such test.
  auto click = [](TDudarEzVect& v, const bool& gone, TPoint p, TShiftState shift = kNone) {
    if (!gone) v.MouseDown(mbLeft, shift, p.X, p.Y);
    if (!gone) v.MouseUp(mbLeft, shift, p.X, p.Y);
  };
  const Script scripts[] = {
      {"drag a box", VI(viPutBox), [&](TDudarEzVect& v, const bool& g) {
         step(g, [&] { v.MouseDown(mbLeft, kNone, 20, 20); });
         step(g, [&] { v.MouseMove(kNone, 40, 40); });
         step(g, [&] { v.MouseUp(mbLeft, kNone, 60, 60); });
       }},
      {"select, move, hover", VI(viObjectSelect), [&](TDudarEzVect& v, const bool& g) {
         step(g, [&] { v.MouseMove(kNone, 120, 120); });
         step(g, [&] { v.MouseDown(mbLeft, kNone, 120, 120); });
         step(g, [&] { v.MouseMove(kNone, 125, 122); });
         step(g, [&] { v.MouseMove(kNone, 130, 126); });
         step(g, [&] { v.MouseUp(mbLeft, kNone, 130, 126); });
         // (60, 160) lies in the text object. The first Shift click selects it and the second
         // takes it out, to reach both the select and the deselect events.
         click(v, g, {60, 160}, kShift);
         click(v, g, {60, 160}, kShift);
       }},
      {"rubber band", VI(viObjectSelect), [&](TDudarEzVect& v, const bool& g) {
         step(g, [&] { v.MouseDown(mbLeft, kNone, 5, 5); });
         step(g, [&] { v.MouseMove(kNone, 190, 190); });
         step(g, [&] { v.MouseUp(mbLeft, kNone, 190, 190); });
       }},
      {"edit a text", VI(viObjectSelect), [&](TDudarEzVect& v, const bool& g) {
         step(g, [&] { v.MouseDown(mbLeft, kNone, 60, 160); });
         step(g, [&] { v.MouseUp(mbLeft, kNone, 60, 160); });
         step(g, [&] { v.MouseDown(mbLeft, kDouble, 60, 160); });
         step(g, [&] { v.MouseMove(kNone, 61, 160); });
         step(g, [&] { v.MouseUp(mbLeft, kNone, 60, 160); });
         step(g, [&] { v.MouseDown(mbLeft, kNone, 5, 5); });
       }},
      {"measure", VI(viDragLength), [&](TDudarEzVect& v, const bool& g) {
         step(g, [&] { v.MouseDown(mbLeft, kNone, 20, 20); });
         step(g, [&] { v.MouseMove(kNone, 40, 60); });
         step(g, [&] { v.MouseUp(mbLeft, kNone, 40, 60); });
       }},
      {"polyline and angle", VI(viPutPolyline), [&](TDudarEzVect& v, const bool& g) {
         click(v, g, {10, 10});
         step(g, [&] { v.MouseMove(kNone, 30, 10); });
         click(v, g, {30, 10});
         step(g, [&] { v.MouseDown(mbLeft, kDouble, 30, 10); });
         step(g, [&] { v.MouseUp(mbLeft, kDouble, 30, 10); });
         // Changes the interaction within the script, so one run covers both kinds that are made
         // by several clicks.
         step(g, [&] { v.SetVectorInteraction(VI(viPutAngle)); });
         for (TPoint p : {TPoint{50, 50}, TPoint{90, 50}, TPoint{90, 90}}) {
           click(v, g, p);
           step(g, [&] { v.MouseMove(kNone, p.X + 3, p.Y + 3); });
         }
       }},
  };
  // Six scripts, 13 events and two reactions make 156 runs. Where a script does not fire the
  // chosen event, the gesture simply runs undisturbed.
  for (const Script& s : scripts)
    for (int e = 0; e < EventCount; ++e)
      for (bool freeView : {false, true}) {
        SCOPED_TRACE(::testing::Message() << s.name << ", event " << e << (freeView ? ", frees the view" : ""));
        // Released from its unique_ptr because a handler may delete the view; an owner here would
        // delete it a second time. A view that survives is deleted at the end of the loop body.
        TDudarEzVect* v = View().release();
        v->SetVectorInteraction(s.interaction | VI(viArea));
        v->SetObjAutoUndo(true);
        v->SetEditNewText(true);
        TIEVObject o;
        o.Kind = ievkBox;
        o.BrushStyle = bsSolid;
        o.X1 = 100, o.Y1 = 100, o.X2 = 140, o.Y2 = 140;
        v->SelectObject(v->AddObjectRecord(o));
        o.Kind = ievkText;
        o.Text = "ab";
        o.X1 = 40, o.Y1 = 150, o.X2 = 90, o.Y2 = 180;
        v->AddObjectRecord(o);
        bool gone = false, acted = false;
        auto act = [&, e](int fired) {
          if (fired != e || acted) return;
          // Set before anything is removed, because removing objects or freeing the view may fire
          // events again and would otherwise re-enter this branch.
          acted = true;
          if (freeView) {
            // Both flags are locals of the test, not of the view, so they remain readable by the
            // script's next step after the delete.
            gone = true;
            delete v;
          } else {
            v->RemoveAllObjects();
          }
        };
        // The handlers are attached after the objects are added and selected, so the setup cannot
        // set them off.
        v->OnBeforeVectorialChanged = [&](TObject*) { act(Before); };
        v->OnVectorialChanged = [&](TObject*) { act(Changed); };
        v->OnNewObject = [&](TObject*, int32_t) { act(New); };
        v->OnSelectObject = [&](TObject*) { act(Select); };
        v->OnUserSelectObject = [&](TObject*, int32_t) { act(UserSelect); };
        v->OnUserDeselectObject = [&](TObject*, int32_t) { act(UserDeselect); };
        v->OnObjectClick = [&](TObject*, int32_t) { act(ClickEvent); };
        v->OnObjectDblClick = [&](TObject*, int32_t) { act(DblClick); };
        v->OnObjectOver = [&](TObject*, int32_t) { act(Over); };
        v->OnObjectMoveResize = [&](TObject*, int32_t, uint8_t, int32_t&, int32_t&) { act(MoveResize); };
        v->OnDragLenEnd = [&](TObject*, double) { act(DragLen); };
        v->OnMeasureHint = [&](TObject*, std::string&, double) { act(Hint); };
        v->OnActivateTextEdit = [&](TObject*) { act(ActivateEdit); };
        s.run(*v, gone);
        // An ordinary press on empty ground, clear of the box and the text, shows that no
        // half-finished drag or stale handle trips the next gesture.
        click(*v, gone, {150, 20});
        if (gone) continue;
        v->Paint();
        // How many objects remain depends on the script and event, so it is enough that the view
        // can still paint and be asked.
        EXPECT_GE(v->ObjectCount(), 0);
        delete v;
      }
}

}  // namespace
