// The vector view's own overrides of the view: selection events, keys,
// mouse modes, scrolling, defaults and the public record reader and writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/processing.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

// Drives a vector view through its public calls and checks the state it reports afterwards. Each
// test starts from a fresh view made by View, mostly builds its objects as records with Obj, and
// then addresses them by the handles AddObjectRecord returns. Keys and mouse moves are sent by
// calling the view's own entry points directly, in the order a user would cause them. Where
// objects pass through a memory stream, a second view reads them, so what it holds can only have
// come from the stream.
class VectViewTest : public DrawingModuleTest {
protected:
  std::unique_ptr<TDudarEzVect> View() {
    return WhiteVectView();
  }
  // Sets only the kind and the two corners; everything else keeps the record's defaults, so a test
  // that needs text or an extended object fills it in before adding the record.
  static TIEVObject Obj(TIEVObjectKind k, int32_t x1 = 10, int32_t y1 = 10, int32_t x2 = 50, int32_t y2 = 50) {
    TIEVObject o;
    o.Kind = k;
    o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
    return o;
  }
};

TEST_F(VectViewTest, EverySelectionChangeTellsOnSelectObject) {
  auto v = View();
  const int32_t a = v->AddObjectRecord(Obj(ievkBox));
  const int32_t b = v->AddObjectRecord(Obj(ievkLine));
  // A plain notify event: the handler reads the selection from the view.
  std::vector<std::vector<int32_t>> events;
  // The handler copies the selection at the moment it is told, so a later comparison can show
  // whether the view had already changed its selection when the event fired.
  v->OnSelectObject = [&](TObject* sender) { events.push_back(static_cast<TDudarEzVect*>(sender)->SelectedObjects()); };

  struct Case {
    const char* what;
    std::function<void()> act;
    size_t events;
    size_t selected;
  };
  // The cases run in order on one view, each starting from the selection the one before left: a,
  // then a and b, then b alone, then none. Reordering or dropping one changes the counts expected
  // after it.
  const Case cases[] = {
      {"select a", [&] { v->SelectObject(a); }, 1, 1},
      {"select a again: told, not added twice", [&] { v->SelectObject(a); }, 1, 1},
      {"select b", [&] { v->SelectObject(b); }, 1, 2},
      {"unselect a", [&] { v->UnselectObject(a); }, 1, 1},
      {"unselect a again: nothing removed, nothing told", [&] { v->UnselectObject(a); }, 0, 1},
      {"clear", [&] { v->ClearSelection(); }, 1, 0},
      {"select the newest", [&] { v->SelectObject(kLastObject); }, 1, 1},
      {"unselect all", [&] { v->UnselectAll(); }, 1, 0},
  };
  for (const Case& c : cases) {
    events.clear();
    c.act();
    EXPECT_EQ(events.size(), c.events) << c.what;
    EXPECT_EQ(v->SelectedObjects().size(), c.selected) << c.what;
    // A case that fires no event, such as unselecting a twice, has no last event to compare.
    if (!events.empty()) {
      EXPECT_EQ(events.back(), v->SelectedObjects()) << c.what;
    }
  }
  // Unselecting everything repaints; the selection's grips go with it.
  v->SelectObject(a);
  // Read after the selection is made, so that an update caused by SelectObject cannot pass for the
  // one expected from UnselectAll.
  const int32_t updates = v->UpdateCount();
  v->UnselectAll();
  EXPECT_GT(v->UpdateCount(), updates);
}

TEST_F(VectViewTest, NewObjectsNeverTakeTheTemplatesUserData) {
  auto v = View();
  v->TemplateObject().UserData = {1, 2, 3};
  v->TemplateObject().Kind = ievkBox;
  // The template itself is passed as the record, with its three bytes of user data still in it.
  const int32_t h = v->AddObjectRecord(v->TemplateObject());
  EXPECT_TRUE(v->ObjectByHandle(h)->UserData.empty());
  // A record read from a stream keeps its own data.
  v->SetObjUserData(h, {7, 8});
  TMemoryStream m;
  v->SaveObjectsToStream(m);
  auto w = View();
  // Reading starts at the stream's position, which the save has moved past the data.
  m.SetPosition(0);
  ASSERT_TRUE(w->LoadObjectsFromStream(m));
  ASSERT_EQ(w->ObjectCount(), 1);
  EXPECT_EQ(w->ObjectByHandle(0)->UserData, (std::vector<uint8_t>{7, 8}));
}

TEST_F(VectViewTest, DefaultsOfGripsAndMeasureHint) {
  auto v = View();
  EXPECT_EQ(v->GetGripBrush().Color, TColor(0xBAFFFF));
  EXPECT_EQ(v->GetGripBrush().Style, bsSolid);
  EXPECT_EQ(v->GetMeasureHintBrush().Color, TColor(0x60FFFF));
  EXPECT_EQ(v->GetMeasureHintBrush().Style, bsSolid);
  EXPECT_EQ(v->GetMeasureHintFont().Color(), clBlack);
  EXPECT_EQ(v->GetMeasureHintFont().Style(), TFontStyles(fsBold));
}

class KeyRecorder : public TIEVExtendedObject {
public:
  // Held by shared pointer, so a clone, being a plain copy, appends to the same list as its source
  // and keys can be read whichever copy received them.
  std::shared_ptr<std::vector<uint16_t>> Keys = std::make_shared<std::vector<uint16_t>>();
  std::unique_ptr<TIEVExtendedObject> Clone() const override { return std::make_unique<KeyRecorder>(*this); }
  void KeyDown(uint16_t key, uint32_t) override { Keys->push_back(key); }
};

TEST_F(VectViewTest, KeysStartAndEndEditingAndReachASingleExtendedObject) {
  auto v = View();
  TIEVObject text = Obj(ievkText);
  text.Text = "abc";
  const int32_t t = v->AddObjectRecord(text);
  const int32_t box = v->AddObjectRecord(Obj(ievkBox));
  uint16_t f2 = VK_F2, esc = VK_ESCAPE;

  v->KeyDown(f2, 0);  // nothing selected
  EXPECT_EQ(v->TextEditObject(), -1);
  v->SelectObject(box);
  v->KeyDown(f2, 0);  // a box has no text
  EXPECT_EQ(v->TextEditObject(), -1);
  v->UnselectAll();
  v->SelectObject(t);
  v->KeyDown(f2, 0);
  EXPECT_EQ(v->TextEditObject(), t);
  ASSERT_TRUE(v->GetTextEditor());
  EXPECT_TRUE(v->GetTextEditor()->GetVisible());
  v->KeyDown(esc, 0);
  EXPECT_EQ(v->TextEditObject(), -1);
  // Ending the edit hides the editor but does not destroy it, so it can still be asked here.
  EXPECT_FALSE(v->GetTextEditor()->GetVisible());

  TIEVObject ext = Obj(ievkExtended);
  auto rec = std::make_unique<KeyRecorder>();
  auto keys = rec->Keys;
  ext.ExtendedObject = TIEVExtendedHandle(std::move(rec));
  const int32_t e = v->AddObjectRecord(ext);
  // Taken again from the stored object, since that is the one the view sends keys to.
  keys = static_cast<KeyRecorder*>(v->ObjectByHandle(e)->ExtendedObject.get())->Keys;
  uint16_t key = 'A';
  v->UnselectAll();
  v->SelectObject(e);
  v->KeyDown(key, 0);
  // SelectObject adds to the selection, so the extended object stays selected beside the box and
  // the second key must leave the list at one entry.
  v->SelectObject(box);  // two selected: nobody gets the key
  v->KeyDown(key, 0);
  EXPECT_EQ(*keys, (std::vector<uint16_t>{'A'}));
  // Arrow keys and characters are asked for, so that they reach the view.
  EXPECT_EQ(v->WMGetDlgCode(), 0x81);
}

TEST_F(VectViewTest, AViewInteractionLeavesOnlyAreaPerimeterAndNoClickCreate) {
  auto v = View();
  // Sets the low 17 bits, so any flag among them that gets dropped later shows up in the
  // comparison.
  const TIEVectInteract all = 0x1FFFF;
  v->SetVectorInteraction(all);
  v->SetMouseInteract(0);
  EXPECT_EQ(v->GetVectorInteraction(), all);
  // miZoom is a bit position, not a mask, hence the shift.
  v->SetMouseInteract(static_cast<TIEMouseInteract>(1u << miZoom));
  EXPECT_EQ(v->GetVectorInteraction(), VI(viArea) | VI(viPerimeter) | VI(viNoClickCreate));
}

TEST_F(VectViewTest, ARubberBandsEndFollowsAScroll) {
  auto v = View();
  v->SetVectorInteraction(VI(viPutBox));
  v->MouseDown(mbLeft, 0, 20, 20);
  v->MouseMove(0, 40, 50);
  ASSERT_EQ(v->GetDragPoint(), (TPoint{40, 50}));
  // The drag is still under way here. The end point moves against the scroll: 40 - 7 = 33 and 50 +
  // 3 = 53.
  v->MouseScrolled(7, -3);
  EXPECT_EQ(v->GetDragPoint(), (TPoint{33, 53}));
}

TEST_F(VectViewTest, TheTextEditorFollowsZoomAndScroll) {
  auto v = View();
  TIEVObject text = Obj(ievkText, 20, 30, 60, 50);
  text.Text = "abc";
  const int32_t t = v->AddObjectRecord(text);
  v->SelectObject(t);
  uint16_t f2 = VK_F2;
  v->KeyDown(f2, 0);
  ASSERT_EQ(v->TextEditObject(), t);
  // A function rather than a stored rectangle, because the conversion to client coordinates
  // depends on the zoom and scroll in force when it is called.
  auto expected = [&] {
    return TRect{v->PictureToClientX(20), v->PictureToClientY(30), v->PictureToClientX(60), v->PictureToClientY(50)};
  };
  v->SetZoom(300);
  EXPECT_EQ(v->GetTextEditorBounds(), expected());
  v->ScrollTo(100, 70);
  EXPECT_EQ(v->GetTextEditorBounds(), expected());
}

TEST_F(VectViewTest, UndoOfObjectsAndLayersBringsBothBack) {
  auto v = View();
  v->AddObjectRecord(Obj(ievkBox, 1, 2, 30, 40));
  v->AddLayer();
  v->LayerAt(1).Bitmap()->Allocate(10, 10, ie24RGB);
  v->LayerAt(1).SetPosX(7);
  // Must come before the removals, as it records the state that Undo brings back.
  v->ViewProc().SaveUndo(ieuObjectsAndLayers);
  ASSERT_EQ(v->ViewProc().UndoCount(), 1);
  v->RemoveAllObjects();
  v->RemoveLayer(1);
  v->ViewProc().Undo();
  ASSERT_EQ(v->ObjectCount(), 1);
  // The corner at 40 and the layer position of 7 were set by this test, so finding them again
  // shows that the contents came back and not just the counts.
  EXPECT_EQ(v->ObjectByHandle(0)->Y2, 40);
  ASSERT_EQ(v->LayerCount(), 2);
  EXPECT_EQ(v->LayerAt(1).GetPosX(), 7);
}

TEST_F(VectViewTest, AGripImageSetsTheGripSize) {
  auto v = View();
  auto picture = SolidPicture(12, 30, 0x0000FF);
  v->SetObjGripImage(picture.get());
  ASSERT_TRUE(v->GetObjGripImage());
  EXPECT_NE(v->GetObjGripImage(), picture.get());
  EXPECT_EQ(v->GetObjGripImage()->Height(), 30);
  // Half the picture's height of 30; half its width would give 6. Removing the image below leaves
  // this size in place.
  EXPECT_EQ(v->GetGripSize(), 15);
  v->SetObjGripImage(nullptr);
  EXPECT_FALSE(v->GetObjGripImage());
  EXPECT_EQ(v->GetGripSize(), 15);
}

TEST_F(VectViewTest, RecordsWrittenOneByOneReadBackWithTheirHandles) {
  auto v = View();
  TIEVObject text = Obj(ievkText, 5, 6, 70, 80);
  text.Text = "hello";
  v->AddObjectRecord(Obj(ievkBox, 1, 2, 3, 4));
  v->AddObjectRecord(text);

  TMemoryStream one, all, noObject;
  // The second argument is a handle, not a count: 1 names the text, the second object added.
  v->WriteObjectRecords(one, 1);
  v->WriteObjectRecords(all, kAllObjects);
  // The handle of no object writes every object too, the same bytes.
  v->WriteObjectRecords(noObject, kNoObject);
  EXPECT_TRUE(std::ranges::equal(noObject.Bytes(), all.Bytes()));
  TMemoryStream none;
  v->WriteObjectRecords(none, kTemplateObject);
  // Unlike in SelectObject, kLastObject is not resolved to the newest object here, and nothing is
  // written.
  v->WriteObjectRecords(none, kLastObject);
  EXPECT_EQ(none.Size(), 0);
  EXPECT_GT(all.Size(), one.Size());

  auto w = View();
  all.SetPosition(0);
  // One call reads one record from the stream's position and returns the handle of the object it
  // added, so the second call continues where the first stopped.
  EXPECT_EQ(w->ReadObjectRecords(all, 'Q'), 0);
  EXPECT_EQ(w->ReadObjectRecords(all, 'Q'), 1);
  EXPECT_EQ(all.Position(), all.Size());
  EXPECT_EQ(w->ObjectByHandle(0)->Kind, ievkBox);
  EXPECT_EQ(w->ObjectByHandle(1)->Text, "hello");
  EXPECT_EQ(w->ObjectByHandle(1)->X2, 70);

  // A record cut short adds nothing and says why.
  one.SetSize(one.Size() - 3);
  one.SetPosition(0);
  // This view already holds the two objects read above, so a count still at 2 shows that no partly
  // read object was left behind.
  EXPECT_EQ(w->ReadObjectRecords(one, 'Q'), kNoObject);
  EXPECT_FALSE(w->GetObjectsReadError().empty());
  EXPECT_EQ(w->ObjectCount(), 2);
}

}  // namespace
