// Events a host reaches beyond the view's own members (the class-library
// bitmap the view hands out, a host's object class) and host values at the
// ends of their ranges: the call goes on with what is there after the
// handler, and what the handler removes stays usable until it returns.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "imaging/view/layers/layer.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/view/image_view.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

class ViewHostEvents : public ShownViewTest {};

// A shown view with three layers of other sizes.
TDudarEzView& Layered(TDudarEzView& v) {
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t k = v.AddLayer();
    v.LayerAt(k).Bitmap()->Allocate(40 + 10 * i, 30, ie24RGB);
  }
  v.SetCurrentLayerIndex(1);
  return v;
}

// A host's object class whose SaveToStream or Clone changes the view that
// saves or copies it.
struct TMeddlingObject : TIEVExtendedObject {
  enum Act { None, RemoveAll, AddMany, FreeTheView };
  static inline Act OnSave = None, OnClone = None;
  static inline TDudarEzVect* View = nullptr;
  static void Meddle(Act& act) {
    TDudarEzVect* v = View;
    switch (std::exchange(act, None)) {
      case None: return;
      case RemoveAll: v->RemoveAllObjects(); return;
      case AddMany: {
        TIEVObject o;
        o.Kind = ievkBox;
        for (int i = 0; i < 600; ++i) v->AddObjectRecord(o);
        return;
      }
      case FreeTheView: View = nullptr; delete v; return;
    }
  }
  std::unique_ptr<TIEVExtendedObject> Clone() const override {
    Meddle(OnClone);
    return std::make_unique<TMeddlingObject>();
  }
  void SaveToStream(TStream& s) override {
    const uint8_t b = 7;
    s.Write(&b, 1);
    Meddle(OnSave);
  }
  void LoadFromStream(TStream& s) override {
    uint8_t b = 0;
    s.Read(&b, 1);
  }
};

TIEVObject Box() {
  TIEVObject o;
  o.Kind = ievkBox;
  o.X1 = o.Y1 = 1;
  o.X2 = o.Y2 = 9;
  return o;
}

TIEVObject Meddling() {
  static const bool registered = [] {
    RegisterExtendedObjectClass<TMeddlingObject>("Meddling");
    return true;
  }();
  (void)registered;
  TIEVObject e;
  e.Kind = ievkExtended;
  e.X2 = e.Y2 = 10;
  e.ExtendedObject = TIEVExtendedHandle(std::make_unique<TMeddlingObject>());
  return e;
}

}  // namespace

// The handed-out bitmap tells its handler of a resize the layers' sync
// makes; the handler adds or removes layers. The sync ends on the list as
// it was, and the handler runs once it is done.
TEST_F(ViewHostEvents, HandedOutBitmapHandlerChangesTheLayersAmidTheirSync) {
  for (bool add : {true, false}) {
    SCOPED_TRACE(add);
    TDudarEzView& v = Layered(View());
    TBitmap* tb = v.GetTBitmap();
    ASSERT_NE(tb, nullptr);
    int calls = 0;
    tb->OnChange = [&](TObject*) {
      if (calls++ > 0) return;
      if (add)
        for (int i = 0; i < 8; ++i) v.AddLayer();
      else
        v.RemoveLayer(v.LayerCount() - 1);
    };
    v.SetLayersSameSize(true);
    v.Update();
    EXPECT_GE(calls, 1);
    EXPECT_EQ(v.LayerCount(), add ? 12 : 3);
    v.Update();
    v.Paint();
  }
}

// A copy of another view into a picture kept in a class-library bitmap: its
// handler closes the source view, whose settings are the view's all the same.
TEST_F(ViewHostEvents, HandedOutBitmapHandlerClosesTheSourceOfACopy) {
  TDudarEzView& v = View();
  auto source = std::make_unique<TDudarEzView>();
  source->GetIEBitmap()->Allocate(60, 40, ie24RGB);
  source->SetDpi(72, 144);
  TBitmap* tb = v.GetTBitmap();
  int calls = 0;
  tb->OnChange = [&](TObject*) {
    if (calls++ == 0) source.reset();
  };
  v.AssignView(source.get());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(v.GetIEBitmap()->Width(), 60);
  EXPECT_EQ(v.DpiX(), 72);
  EXPECT_EQ(v.DpiY(), 144);
}

// Rendered into a picture the view itself draws from (a mask layer's, a
// layer's), the layers are drawn over a copy that then takes its place.
TEST_F(ViewHostEvents, LayersRenderedIntoAPictureOfTheView) {
  for (int32_t target : {1, 2}) {
    SCOPED_TRACE(target);
    TDudarEzView& v = View(50, 50);
    v.AddLayer();
    v.GetIEBitmap()->Allocate(20, 20, ie24RGB);
    v.GetIEBitmap()->Fill(clRed);
    v.CurrentLayer().SetPosX(-10);
    v.CurrentLayer().SetPosY(5);
    v.AddLayer();
    v.GetIEBitmap()->Allocate(20, 20, ie8g);
    v.GetIEBitmap()->Fill(200);
    v.CurrentLayer().SetIsMask(true);
    v.CurrentLayer().SetPosX(-10);
    v.CurrentLayer().SetPosY(5);
    v.SetLayersOutsideStyle(2);
    v.Update();
    TIEBitmap& t = *v.LayerAt(target).Bitmap();
    v.RenderLayersTo(t);
    EXPECT_EQ(t.PixelFormat(), ie24RGB);
    EXPECT_EQ(t.Width(), 60);
    EXPECT_EQ(t.Height(), 50);
    v.Paint();
  }
}

// A selection carried from a wide strip layer to a tall one: the mask takes
// the new layer's size, without one spanning both, and keeps the part that
// lands on it.
TEST_F(ViewHostEvents, SelectionCarriedBetweenAWideAndATallLayer) {
  constexpr int32_t n = 40000;
  for (int32_t bits : {1, 8}) {
    SCOPED_TRACE(bits);
    TDudarEzView& v = View();
    v.SetSelectionMaskBits(bits);
    v.GetIEBitmap()->Allocate(n, 10, ie24RGB);
    v.Update();
    v.AddLayer();
    v.GetIEBitmap()->Allocate(10, n, ie24RGB);
    v.Update();
    v.SetCurrentLayerIndex(0);
    v.SetSelectionBase(iesbBitmap);
    v.Select(0, 0, 8, 8, 0);
    ASSERT_TRUE(v.GetSelected());
    const auto start = std::chrono::steady_clock::now();
    v.SetCurrentLayerIndex(1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const TIEMask& m = *v.GetSelectionMask();
    EXPECT_EQ(m.GetWidth(), 10);
    EXPECT_EQ(m.GetHeight(), n);
    EXPECT_TRUE(v.GetSelected());
    EXPECT_TRUE(m.IsSelected(4, 4));
    EXPECT_FALSE(m.IsSelected(4, 20));
  }
}

// A window at the top of the integer range scrolls and paints without an
// overflow.
TEST_F(ViewHostEvents, AWindowAtTheEndOfTheRange) {
  TDudarEzView& v = View();
  v.SetBounds(0, 0, INT_MAX, INT_MAX);
  v.Update();
  int32_t maxX = -1, maxY = -1;
  v.GetMaxScrollPos(maxX, maxY);
  EXPECT_EQ(maxX, 0);
  EXPECT_EQ(maxY, 0);
}

// An object of a host's class that changes the view from its SaveToStream:
// the save writes the objects the view had when it began, readable back.
TEST(VectHostObjectClass, SaveToStreamChangesOrFreesTheView) {
  for (auto act : {TMeddlingObject::RemoveAll, TMeddlingObject::AddMany, TMeddlingObject::FreeTheView}) {
    SCOPED_TRACE(act);
    auto* v = new TDudarEzVect;
    TMeddlingObject::View = v;
    v->AddObjectRecord(Meddling());
    for (int i = 0; i < 3; ++i) v->AddObjectRecord(Box());
    TMemoryStream saved;
    TMeddlingObject::OnSave = act;
    v->SaveObjectsToStream(saved);
    saved.SetPosition(0);
    TDudarEzVect back;
    EXPECT_TRUE(back.LoadObjectsFromStream(saved)) << back.GetObjectsReadError();
    EXPECT_EQ(back.ObjectCount(), 4);
    delete TMeddlingObject::View;
  }
}

// Its Clone, run while the view adds a copy of it, empties or fills the
// view: the copy takes the handle of the slot it lands in.
TEST(VectHostObjectClass, CloneChangesTheViewAddingIt) {
  for (auto act : {TMeddlingObject::RemoveAll, TMeddlingObject::AddMany, TMeddlingObject::FreeTheView}) {
    SCOPED_TRACE(act);
    auto* v = new TDudarEzVect;
    TMeddlingObject::View = v;
    for (int i = 0; i < 3; ++i) v->AddObjectRecord(Box());
    TMeddlingObject::OnClone = act;
    const int32_t h = v->AddObjectRecord(Meddling());
    if (act == TMeddlingObject::FreeTheView) {
      EXPECT_LT(h, 0);
      continue;
    }
    ASSERT_GE(h, 0);
    EXPECT_EQ(v->ObjectAt(v->ObjectCount() - 1), h);
    EXPECT_EQ(v->ObjectByHandle(h)->Kind, ievkExtended);
    EXPECT_EQ(v->ObjectCount(), act == TMeddlingObject::RemoveAll ? 1 : 604);
    TMemoryStream saved;
    v->SaveObjectsToStream(saved);
    delete v;
  }
}

// Host values at the ends of their ranges: a scale that is no number holds
// the default (a save and an undo snapshot stay readable), and the data
// length is bounded.
TEST(VectHostValues, ScaleAndDataLengthHoldTheirRanges) {
  for (double s : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    TDudarEzVect v;
    v.AddObjectRecord(Box());
    v.AddObjectRecord(Box());
    v.SetScaleFactor(2);
    v.SetScaleFactor(s);
    EXPECT_EQ(v.GetScaleFactor(), 1.0);
    v.PushObjectsUndo();
    TMemoryStream& snap = v.ObjectsUndoAt(v.ObjectsUndoCount() - 1);
    snap.SetPosition(0);
    EXPECT_TRUE(v.LoadObjectsFromStream(snap)) << v.GetObjectsReadError();
    EXPECT_EQ(v.ObjectCount(), 2);
  }
  TDudarEzVect v;
  const int32_t h = v.AddObjectRecord(Box());
  v.SetObjUserDataLen(h, 1 << 30);
  EXPECT_EQ(v.ObjectByHandle(h)->UserData.size(), size_t(1) << 24);
  v.SetObjUserDataLen(h, -5);
  EXPECT_TRUE(v.ObjectByHandle(h)->UserData.empty());
}
