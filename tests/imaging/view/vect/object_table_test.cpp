// The object table's own rules: corner order by kind, selection of objects
// that cannot be selected, the shared pictures' use counts, measurement units
// and what the view's setters repaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// Checks TDudarEzVect as a store of object records, reached through the handles that
// AddObjectRecord returns. Each test builds its own view, so no state passes from one to the next:
// a bare TDudarEzVect where the table or plain arithmetic is enough, a WhiteVectView where
// scrolling, mouse input or repaint counts matter. Many tests walk a table of cases, and some
// apply the rows in turn to one view, so there the order of the rows is part of the test. This
// helper feeds many of them a record whose first corner, 40,30, lies right of and below its
// second, 10,5, which makes any reordering on the way in visible.
TIEVObject Reversed(TIEVObjectKind k) {
  TIEVObject o;
  o.Kind = k;
  o.X1 = 40, o.Y1 = 30, o.X2 = 10, o.Y2 = 5;
  return o;
}

}  // namespace

TEST(VectObjectTable, CornersAreOrderedExceptForKindsWithAStartAndAnEnd) {
  TDudarEzVect v;
  const struct {
    TIEVObjectKind kind;
    bool keepsOrder;
  } cases[] = {
      {ievkNone, false},    {ievkLine, true},     {ievkBox, false},       {ievkEllipse, false}, {ievkArc, false},
      {ievkBitmap, false},  {ievkText, false},    {ievkRuler, true},      {ievkPolyline, true}, {ievkAngle, false},
      {ievkMemo, false},    {ievkLineLabel, true}, {ievkExtended, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const TIEVObject& o = *v.ObjectByHandle(v.AddObjectRecord(Reversed(c.kind)));
    if (c.keepsOrder) {
      // The extra parentheses keep the commas inside the braces from being taken as separators of
      // the macro's arguments.
      EXPECT_EQ((TRect{o.X1, o.Y1, o.X2, o.Y2}), (TRect{40, 30, 10, 5}));
    } else {
      EXPECT_EQ((TRect{o.X1, o.Y1, o.X2, o.Y2}), (TRect{10, 5, 40, 30}));
    }
  }
}

TEST(VectObjectTable, HandlesStayIndicesPastManyGrowths) {
  TDudarEzVect v;
  TIEVObject o = Reversed(ievkBox);
  for (int32_t i = 0; i < 1100; ++i) {
    // The ID repeats the expected handle, so a record that was lost or moved while the table grew
    // shows up below as a wrong ID.
    o.ID = i;
    ASSERT_EQ(v.AddObjectRecord(o), i);
  }
  EXPECT_EQ(v.ObjectCount(), 1100);
  for (int32_t i : {0, 511, 512, 513, 1033, 1034, 1099}) {
    EXPECT_EQ(v.ObjectByHandle(i)->ID, i);
    EXPECT_EQ(v.ObjectAt(i), i);
  }
  // kLastObject is resolved when it is used, here to handle 1099. The other two special handles
  // name no single record, so the lookup gives null.
  EXPECT_EQ(v.ObjectByHandle(kLastObject)->ID, 1099);
  EXPECT_EQ(v.ObjectByHandle(kNoObject), nullptr);
  EXPECT_EQ(v.ObjectByHandle(kAllObjects), nullptr);
}

TEST(VectObjectTable, AnObjectThatCannotBeSelectedIsToldButNotAdded) {
  auto v = WhiteVectView();
  TIEVObject o = Reversed(ievkBox);
  o.Style = 2 | 4 | 8;  // movable, resizable, visible: not selectable
  const int32_t fixed = v->AddObjectRecord(o);
  int32_t told = 0;
  v->OnSelectObject = [&](TObject*) { ++told; };
  v->SelectObject(fixed);
  // SelectObject raises the event even though the object is refused and the selection stays empty.
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(v->SelectedObjects().empty());
  EXPECT_FALSE(v->IsSelected(fixed));
  // The fixed object is the sole one in the table so far, so kLastObject means it here; after the
  // second AddObjectRecord the same constant means the new object.
  v->AddToSelection(kLastObject);
  EXPECT_TRUE(v->SelectedObjects().empty());
  // Clearing an empty selection still tells.
  v->ClearSelection();
  EXPECT_EQ(told, 2);
  // 15 is the 14 used above plus bit 1, so that bit is what makes an object selectable.
  o.Style = 15;
  const int32_t free = v->AddObjectRecord(o);
  v->AddToSelection(kLastObject);
  EXPECT_TRUE(v->IsSelected(free));
  EXPECT_TRUE(v->IsSelected(kLastObject));
  EXPECT_EQ(told, 2);  // AddToSelection itself tells nothing
}

TEST(VectObjectTable, SharedEntriesCountTheirUsesAndFreeTheLast) {
  TDudarEzVect v;
  TIEBitmap red(4, 4, ie24RGB), blue(4, 4, ie24RGB);
  red.Fill(0x0000FF);
  blue.Fill(0xFF0000);
  TIEVObject pic = Reversed(ievkBitmap);
  pic.BitmapIndex = -1;
  const int32_t a = v.AddObjectRecord(pic), b = v.AddObjectRecord(pic), c = v.AddObjectRecord(pic);
  v.SetObjBitmap(a, &red);
  v.SetObjBitmap(b, &red);  // equal: shares a's entry
  v.SetObjBitmap(c, &blue);
  // These are indices into the shared table, kept because the steps below release entries by index
  // and look at the same entries again.
  const int32_t ra = v.ObjectByHandle(a)->BitmapIndex, rc = v.ObjectByHandle(c)->BitmapIndex;
  ASSERT_GE(ra, 0);
  EXPECT_EQ(v.ObjectByHandle(b)->BitmapIndex, ra);
  EXPECT_EQ(v.GetSharedBitmaps()[size_t(ra)].UseCount, 2);
  EXPECT_NE(rc, ra);

  // The steps run in this order on one view and build on each other: the use count of entry ra
  // goes 2, 2, 1, 0, 0. The last step shows that releasing a free entry does not take its count
  // below zero.
  const struct {
    const char* what;
    int32_t index;
    int32_t useCount;  // of entry ra after the call
    bool picture;      // entry ra still holds its picture
  } steps[] = {
      {"a negative index does nothing", -1, 2, true},
      {"past the table does nothing", 1000, 2, true},
      {"one use dropped", ra, 1, true},
      {"the last use frees the picture", ra, 0, false},
      {"a free entry stays free", ra, 0, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    v.ReleaseSharedBitmap(s.index);
    EXPECT_EQ(v.GetSharedBitmaps()[size_t(ra)].UseCount, s.useCount);
    EXPECT_EQ(v.GetSharedBitmap(ra) != nullptr, s.picture);
    // The blue picture has its own entry and must survive whatever happens to the red one.
    EXPECT_NE(v.GetSharedBitmap(rc), nullptr);
  }
  // The first free entry is taken again before the table grows.
  const size_t size = v.GetSharedBitmaps().size();
  // Entry ra was freed by the steps above, so it is handed out again and the table keeps its size.
  EXPECT_EQ(v.AllocSharedBitmapSlot(), ra);
  EXPECT_EQ(v.GetSharedBitmaps().size(), size);

  // Without sharing, an object given an entry gets a copy of its own.
  v.SetShareBitmaps(false);
  v.SetObjBitmapIndex(a, rc);
  const int32_t own = v.ObjectByHandle(a)->BitmapIndex;
  EXPECT_NE(own, rc);
  EXPECT_EQ(v.GetSharedBitmaps()[size_t(own)].UseCount, 1);
  // The count stays at 1, for object c alone: a received a copy with equal pixels and did not
  // become a second user of this entry.
  EXPECT_EQ(v.GetSharedBitmaps()[size_t(rc)].UseCount, 1);
  EXPECT_TRUE(IEBitmapsEqual(v.GetSharedBitmap(own), v.GetSharedBitmap(rc)));
  // A negative index is kept as it is and the former entry released.
  v.SetObjBitmapIndex(a, -7);
  EXPECT_EQ(v.ObjectByHandle(a)->BitmapIndex, -7);
  EXPECT_EQ(v.GetSharedBitmap(own), nullptr);
}

TEST(VectObjectTable, UnitsPerPixelOfEveryUnit) {
  TDudarEzVect v;
  // The two resolutions differ so that a mix-up of the axes would show.
  v.SetDpi(300, 150);
  v.SetScaleFactor(2);
  const struct {
    TIEUnits unit;
    double perInch;  // units in an inch; 0: pixels
    const char* name;
  } cases[] = {
      {ieuPIXELS, 0, "pixels"},          {ieuINCHES, 1, "inches"},
      {ieuKM, 2.54 / 100000, "km"},      {ieuMETERS, 2.54 / 100, "mt"},
      {ieuCENTIMETERS, 2.54, "cm"},      {ieuMILLIMETERS, 25.4, "mm"},
      {ieuMICRONS, 25400, "microns"},    {ieuNANOMETERS, 25400000, "nanometers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The names are looked up by the unit's enum value, so their order has to follow the enum.
    EXPECT_STREQ(ObjectUnitNames[c.unit], c.name);
    v.SetMUnit(c.unit);
    EXPECT_EQ(v.GetMUnit(), c.unit);
    // Setting the view's unit also sets the ruler unit of the template object.
    EXPECT_EQ(v.TemplateObject().RulerUnit, c.unit);
    // Units per pixel are units per inch, divided by the resolution, times the scale factor. For
    // inches that is 1 / 300 * 2, about 0.0067, across and 1 / 150 * 2, about 0.0133, down; for
    // pixels the scale factor 2 alone remains.
    const double x = c.perInch == 0 ? 2 : c.perInch / 300 * 2, y = c.perInch == 0 ? 2 : c.perInch / 150 * 2;
    // The ratio is compared, not the difference, because the values run from about 1.7e-7 for km
    // to about 169333 for nanometers, and no single absolute tolerance would suit both.
    EXPECT_NEAR(v.GetUnitsPerPixelX() / x, 1, 1e-12);
    EXPECT_NEAR(v.GetUnitsPerPixelY() / y, 1, 1e-12);
    double cx = 0, cy = 0;
    v.ComputeUnitsPerPixel(c.unit, cx, cy);
    EXPECT_EQ(cx, v.GetUnitsPerPixelX());
    EXPECT_EQ(cy, v.GetUnitsPerPixelY());
  }
  // A new resolution is taken up at once.
  v.SetMUnit(ieuINCHES);
  // The unit is not set again: the new resolution alone must give 2 / 100, with the scale factor
  // of 2 still applied.
  v.SetDpiX(100);
  EXPECT_NEAR(v.GetUnitsPerPixelX(), 2.0 / 100, 1e-15);
  v.SetDpiY(50);
  EXPECT_NEAR(v.GetUnitsPerPixelY(), 2.0 / 50, 1e-15);
}

TEST(VectObjectTable, WhatTheViewsSettersRepaint) {
  auto v = WhiteVectView();
  const struct {
    const char* what;
    std::function<void(TDudarEzVect&)> set;
    bool repaints;
  } cases[] = {
      {"unit", [](TDudarEzVect& w) { w.SetMUnit(ieuMILLIMETERS); }, false},
      {"digits", [](TDudarEzVect& w) { w.SetFloatDigits(4); }, false},
      {"precision", [](TDudarEzVect& w) { w.SetFloatPrecision(7); }, false},
      {"scale", [](TDudarEzVect& w) { w.SetScaleFactor(3); }, true},
      {"zoomed widths", [](TDudarEzVect& w) { w.SetZoomObjectsWidth(false); }, true},
      {"horizontal resolution", [](TDudarEzVect& w) { w.SetDpiX(72); }, true},
      {"vertical resolution", [](TDudarEzVect& w) { w.SetDpiY(72); }, true},
      {"the template's data", [](TDudarEzVect& w) { w.SetObjUserDataLen(kTemplateObject, 3); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken afresh for each case, since all the setters act on the same view and
    // earlier repaints would otherwise be counted too.
    const int32_t before = v->UpdateCount();
    c.set(*v);
    EXPECT_EQ(v->UpdateCount() > before, c.repaints);
  }
  // The setters that do not repaint must still have stored their values.
  EXPECT_EQ(v->GetFloatDigits(), 4);
  EXPECT_EQ(v->GetFloatPrecision(), 7);
  EXPECT_EQ(v->GetScaleFactor(), 3);
  EXPECT_FALSE(v->GetZoomObjectsWidth());
  EXPECT_EQ(v->TemplateObject().UserData.size(), 3u);
}

TEST(VectObjectTable, AGripTakesItsLeftAndTopEdgesOnly) {
  TDudarEzVect v;
  v.SetGripSize(4);
  // With a grip size of 4 around 100 the hit range is 96 to 103 on both axes: 100 - 4 belongs to
  // it, 100 + 4 does not.
  const struct {
    int32_t x, y;
    bool on;
  } cases[] = {
      {100, 100, true}, {96, 96, true},   {103, 103, true}, {104, 100, false},
      {100, 104, false}, {95, 100, false}, {100, 95, false}, {96, 103, true},
  };
  for (const auto& c : cases) EXPECT_EQ(v.PointOnGrip(100, 100, c.x, c.y), c.on) << c.x << "," << c.y;
}

TEST(VectObjectTable, ObjectsOutsideTheShownPartAreNotFound) {
  auto v = WhiteVectView(1000, 1000);
  const int32_t near = v->AddObjectRecord(Reversed(ievkBox));  // 10,5 - 40,30
  TIEVObject far = Reversed(ievkBox);
  far.X1 = 600, far.Y1 = 600, far.X2 = 640, far.Y2 = 640;
  const int32_t farH = v->AddObjectRecord(far);
  double d = 0;
  // The point lies inside the far box, yet the near one is returned: objects out of view are
  // skipped, and the search answers with a shown object even if the point is far from it.
  EXPECT_EQ(v->FindObjectAt(620, 620, false, d), near);  // the far box is not shown
  v->ScrollTo(500, 500);
  // Without a real scroll the next search would prove nothing.
  ASSERT_GT(v->GetScrollPosX(), 0);
  EXPECT_EQ(v->FindObjectAt(20, 20, false, d), farH);  // now the near one is not
  // The distance runs from 20,20 to the far box's corner at 600,600, which shows that the point is
  // taken in picture pixels and is not shifted by the scroll.
  EXPECT_EQ(d, std::hypot(580, 580));
}

TEST(VectObjectTable, PenWidthsPolylineScalesAndMappedCoordinates) {
  auto v = WhiteVectView(100, 100);
  TIEVObject o = Reversed(ievkLine);
  // With zoomed widths, 3 at zooms 2 and 4 gives 3 * 2 = 6, not the 9 of their mean; 3 * 0.5 = 1.5
  // becomes 2, and the result does not fall below 1, even for a width of 0. Without them the width
  // is returned as it is, 0 included.
  const struct {
    bool zoomWidths;
    int32_t pen;
    double zx, zy;
    int32_t want;
  } widths[] = {
      {true, 3, 2.0, 4.0, 6},  {true, 3, 0.5, 1.0, 2},  {true, 1, 0.1, 0.1, 1},
      {true, 0, 3.0, 3.0, 1},  {false, 3, 2.0, 2.0, 3}, {false, 0, 2.0, 2.0, 0},
  };
  for (const auto& w : widths) {
    v->SetZoomObjectsWidth(w.zoomWidths);
    o.PenWidth = w.pen;
    EXPECT_EQ(v->ZoomedPenWidth(o, w.zx, w.zy), w.want) << w.pen << " at " << w.zx << "," << w.zy;
  }

  TIEVObject p = Reversed(ievkPolyline);
  // The object is 40 wide and 0 high. Bounds 20 wide and 10 high give 40 / 20 = 2 and 0 / 10 = 0;
  // where the bounds have no extent the scale is 1, which avoids a division by zero.
  p.X1 = 10, p.Y1 = 20, p.X2 = 50, p.Y2 = 20;
  const struct {
    TRect bounds;
    double sx, sy;
  } scales[] = {
      {{0, 0, 20, 10}, 2.0, 0.0},
      {{5, 5, 5, 5}, 1.0, 1.0},  // an axis without extent keeps its scale
      {{0, 7, 80, 7}, 0.5, 1.0},
  };
  for (const auto& s : scales) {
    p.PolylineBounds = s.bounds;
    double sx = 0, sy = 0;
    v->PolylineScale(p, sx, sy);
    EXPECT_EQ(sx, s.sx);
    EXPECT_EQ(sy, s.sy);
  }

  v->SetZoom(200);
  for (const int32_t scale : {1, 2}) {
    EXPECT_EQ(v->ObjToViewX(7, false, scale), 7 * scale);
    EXPECT_EQ(v->ObjToViewY(7, false, scale), 7 * scale);
    // The scale is applied after the mapping to the view, so it multiplies the picture's offset in
    // the window as well. Without mapping, the zoom of 200 has no effect.
    EXPECT_EQ(v->ObjToViewX(7, true, scale), v->PictureToClientX(7) * scale);
    EXPECT_EQ(v->ObjToViewY(7, true, scale), v->PictureToClientY(7) * scale);
  }
}

TEST(VectObjectTable, ANewSizeEndsWhatTheMouseWasDoing) {
  auto v = WhiteVectView(200, 200, true);
  v->SetVectorInteraction(VI(viPutPolyline));
  v->MouseDown(mbLeft, 0, 100, 100);
  v->MouseMove(0, 120, 110);
  // A polyline has to be in progress here, or the -1 expected after the resize would hold without
  // it.
  ASSERT_GE(v->GetPolylineInProgress(), 0);
  const int32_t updates = v->UpdateCount();
  v->SetBounds(0, 0, 180, 180);
  EXPECT_EQ(v->GetPolylineInProgress(), -1);
  EXPECT_EQ(v->GetCreatingKind(), ievkNone);
  EXPECT_GT(v->UpdateCount(), updates);
  // This releases the button pressed before the resize; it arrives when the polyline has already
  // been ended.
  v->MouseUp(mbLeft, 0, 120, 110);

  // An edit in place ends too, keeping what was typed.
  TIEVObject t = Reversed(ievkText);
  t.Text = "ab";
  const int32_t h = v->AddObjectRecord(t);
  v->SetTextEditObject(h);
  v->BeginTextEdit();
  ASSERT_TRUE(v->IsTextEditing());
  // The view was left at 180 by 180, so going back to 200 is again a real change of size.
  v->SetBounds(0, 0, 200, 200);
  EXPECT_FALSE(v->IsTextEditing());
  EXPECT_EQ(v->TextEditObject(), -1);
  EXPECT_EQ(v->ObjectByHandle(h)->Text, std::string("ab"));
}

// A record of a kind past the known ones has no fields of its own: it is read
// as it is, between the records around it, draws nothing and is never hit.
TEST(VectObjectTable, RecordsOfUnknownKindsAreReadAsTheyAre) {
  TDudarEzVect v;
  TIEVObject a = Reversed(ievkBox);
  a.BrushStyle = bsSolid;
  a.BrushColor = 0x0000FF;
  v.AddObjectRecord(a);
  TIEVObject b = Reversed(ievkEllipse);
  b.ID = 77;
  v.AddObjectRecord(b);
  TMemoryStream all;
  v.WriteObjectRecords(all, kAllObjects);
  const std::vector<uint8_t> written(all.Bytes().begin(), all.Bytes().end());
  constexpr size_t kKindAt = 20;  // after the handle and the four corners
  // Guards the offset, 4 bytes of handle plus 4 * 4 bytes of corners, before the loop overwrites
  // that byte.
  ASSERT_EQ(written[kKindAt], ievkBox);
  // The kind takes one byte in the record, so 255 is the largest value a stream can hold.
  for (const uint8_t kind : {13, 200, 255}) {
    SCOPED_TRACE(int(kind));
    std::vector<uint8_t> bytes = written;
    bytes[kKindAt] = kind;
    TMemoryStream m;
    m.Write(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end, and reading starts from the current position.
    m.SetPosition(0);
    TDudarEzVect w;
    // Each call reads one record and returns its new handle, so the second record is read
    // correctly only if the unknown one consumed exactly its own bytes.
    ASSERT_EQ(w.ReadObjectRecords(m, 'Q'), 0) << w.GetObjectsReadError();
    ASSERT_EQ(w.ReadObjectRecords(m, 'Q'), 1) << w.GetObjectsReadError();
    EXPECT_EQ(m.Position(), m.Size());
    EXPECT_EQ(int(w.ObjectByHandle(0)->Kind), kind);
    EXPECT_EQ(w.ObjectByHandle(1)->ID, 77);
    double d = 0;
    EXPECT_EQ(w.FindObjectAt(20, 20, false, d), 1);  // the ellipse, never the unknown one under it
    // A negative distance means that the object cannot be hit.
    EXPECT_LT(w.ObjectDistance(*w.ObjectByHandle(0), 20, 20), 0);
    TIEBitmap target(60, 60, ie24RGB);
    target.Fill(0xFFFFFF);
    w.RenderObjectsToBitmap(target, true, 0);
    // The first record still carries the box's solid red brush, and this point is inside its
    // corners, so drawing it as a box would turn the pixel red.
    EXPECT_EQ(target.ReadRGBAt(20, 20), IEMakeRGB(255, 255, 255));
    // Written back, the record is what was read.
    TMemoryStream again;
    w.WriteObjectRecords(again, kAllObjects);
    // All bytes are compared, so both the unknown kind value and the fields around it must survive
    // reading and writing.
    EXPECT_TRUE(std::ranges::equal(again.Bytes(), bytes));
  }
}
