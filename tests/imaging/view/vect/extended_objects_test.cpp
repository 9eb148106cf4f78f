// Extended objects: the class registry, copies, the objects stream and
// drawing; and the clipboard format of the unit's start-up.
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/core/zlib_streams.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/drawing/recording_target.h"
#include "imaging/view/vect/objects.h"
#include "platform/clipboard.h"

namespace {

// A test class: a number saved as four bytes, and a filled box when drawn.
class TStarObject : public TIEVExtendedObject {
public:
  // The default differs from the 7 that the round-trip test saves, so a load that skipped the
  // instance's data would show up as 5.
  int32_t Points = 5;
  // Drawn and LastBox are static because the instance that gets drawn is one the loader created,
  // not one the test holds. They keep their values from test to test, so compare Drawn with a
  // count taken beforehand.
  static inline int Drawn = 0;
  static inline TRect LastBox{};
  // The four bytes carry no length or tag of their own, so LoadFromStream must read exactly as
  // many as are written here.
  void SaveToStream(TStream& s) override { s.WriteBuffer(&Points, 4); }
  void LoadFromStream(TStream& s) override { s.ReadBuffer(&Points, 4); }
  std::unique_ptr<TIEVExtendedObject> Clone() const override { return std::make_unique<TStarObject>(*this); }
  void Draw(TIECanvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool, double, double) override {
    ++Drawn;
    LastBox = {x1, y1, x2, y2};
    // The right and bottom edges of a filled rectangle are exclusive, so one is added to cover the
    // corner pixel: x from 4 to 20 becomes a rectangle from 4 to 21.
    c.FillRect(TRect{x1, y1, x2 + 1, y2 + 1});
  }
};
// Needs its own Clone: the inherited one would copy only the TStarObject part, and the record
// added to a view would then be saved under the wrong class name.
class TOtherObject : public TStarObject {
public:
  std::unique_ptr<TIEVExtendedObject> Clone() const override { return std::make_unique<TOtherObject>(*this); }
};
// Left out of the suite's registration on purpose, so that it stands for a class without a name.
class TUnlistedObject : public TStarObject {
public:
  std::unique_ptr<TIEVExtendedObject> Clone() const override { return std::make_unique<TUnlistedObject>(*this); }
};

class VectExtended : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    RegisterExtendedObjectClass<TStarObject>("TStarObject");
    RegisterExtendedObjectClass<TOtherObject>("TOtherObject");
  }
};

TEST_F(VectExtended, RegistryFindsByExactNameAndByClass) {
  // The temporary owner lives until the end of the full expression, so the raw pointer is still
  // valid when it is compared.
  EXPECT_NE(dynamic_cast<TStarObject*>(CreateExtendedObject("TStarObject").get()), nullptr);
  EXPECT_NE(dynamic_cast<TOtherObject*>(CreateExtendedObject("TOtherObject").get()), nullptr);
  EXPECT_EQ(CreateExtendedObject("tstarobject"), nullptr);
  EXPECT_EQ(CreateExtendedObject(""), nullptr);
  // The lookup goes by the exact dynamic class: a TOtherObject is also a TStarObject, yet it must
  // not be given that name.
  EXPECT_EQ(ExtendedObjectClassName(TOtherObject()), "TOtherObject");
  EXPECT_EQ(ExtendedObjectClassName(TUnlistedObject()), "");
}

TEST_F(VectExtended, CopiesStreamsAndDrawsItsInstance) {
  TDudarEzVect v;
  TIEVObject o;
  o.Kind = ievkExtended;
  o.X1 = 4, o.Y1 = 6, o.X2 = 20, o.Y2 = 30;
  auto star = std::make_unique<TStarObject>();
  star->Points = 7;
  o.ExtendedObject = TIEVExtendedHandle(std::move(star));
  const int32_t h = v.AddObjectRecord(o);
  // This reference is read only before the next record is added, so the test does not rely on
  // records staying in place.
  TIEVObject& added = *v.ObjectByHandle(h);
  ASSERT_TRUE(added.ExtendedObject);
  // A clone of its own, tied to the new record.
  EXPECT_NE(added.ExtendedObject.get(), o.ExtendedObject.get());
  EXPECT_EQ(added.ExtendedObject->Owner, &v);
  EXPECT_EQ(added.ExtendedObject->Record, &added);
  EXPECT_EQ(added.ExtendedObject->Handle, h);
  // Another kind never keeps an instance.
  o.Kind = ievkBox;
  // Only the kind was changed, so the record passed in still carries the star; the view has to
  // drop it.
  EXPECT_FALSE(v.ObjectByHandle(v.AddObjectRecord(o))->ExtendedObject);

  TMemoryStream m;
  v.SaveObjectsToStream(m);
  m.SetPosition(0);
  TDudarEzVect back;
  ASSERT_TRUE(back.LoadObjectsFromStream(m)) << back.GetObjectsReadError();
  ASSERT_EQ(back.ObjectCount(), 2);
  auto* loaded = dynamic_cast<TStarObject*>(back.ObjectByHandle(0)->ExtendedObject.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Points, 7);
  EXPECT_EQ(back.ObjectByHandle(1)->Kind, ievkBox) << "the record after the instance's data";

  TRecordingDrawTarget t;
  TIECanvas c(t, false, false);
  const int before = TStarObject::Drawn;
  back.DrawObject(*back.ObjectByHandle(0), 0, c, {});
  EXPECT_EQ(TStarObject::Drawn, before + 1);
  EXPECT_EQ(TStarObject::LastBox, (TRect{4, 6, 20, 30}));
}

// The records of a saved stream (one template picture entry, no PNG),
// changed and packed again.
std::vector<uint8_t> Repacked(TMemoryStream& saved, const std::function<void(std::vector<uint8_t>&)>& change) {
  const std::vector<uint8_t> all(saved.Bytes().begin(), saved.Bytes().end());
  // These leading bytes are copied unchanged; everything after them is one compressed block.
  constexpr size_t kHead = 24;
  TMemoryStream packed;
  packed.Write(all.data() + kHead, int64_t(all.size() - kHead));
  packed.SetPosition(0);
  std::vector<uint8_t> records(4096);
  {
    TZDecompressionStream z(&packed);
    // A single read fills the buffer, which then shrinks to the bytes received, so the helper
    // suits records of up to 4096 bytes.
    records.resize(size_t(z.Read(records.data(), int64_t(records.size()))));
  }
  change(records);
  TMemoryStream out;
  out.Write(all.data(), int64_t(kHead));
  {
    TZCompressionStream z(&out, 2);
    z.Write(records.data(), int64_t(records.size()));
    // The compressor may still hold data back, so it is finished and destroyed before the output
    // is read.
    z.Finish();
  }
  return {out.Bytes().begin(), out.Bytes().end()};
}

TEST_F(VectExtended, UnregisteredOrDamagedInstancesRefuseTheStream) {
  TDudarEzVect v;
  TIEVObject o;
  o.Kind = ievkExtended;
  o.ExtendedObject = TIEVExtendedHandle(std::make_unique<TOtherObject>());
  v.AddObjectRecord(o);
  TMemoryStream m;
  v.SaveObjectsToStream(m);
  auto load = [](const std::vector<uint8_t>& bytes, TDudarEzVect& into) {
    TMemoryStream s;
    s.Write(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    return into.LoadObjectsFromStream(s);
  };
  // A class nobody registered: the load stops and names it.
  const auto renamed = Repacked(m, [](std::vector<uint8_t>& r) {
    // Both names have twelve characters, so nothing after the name moves and only the class lookup
    // can fail.
    const std::string from = "TOtherObject", to = "TMissingObjc";
    auto at = std::search(r.begin(), r.end(), from.begin(), from.end());
    ASSERT_NE(at, r.end());
    std::copy(to.begin(), to.end(), at);
  });
  TDudarEzVect a;
  EXPECT_FALSE(load(renamed, a));
  EXPECT_NE(a.GetObjectsReadError().find("TMissingObjc"), std::string::npos) << a.GetObjectsReadError();
  // The instance's data cut short: refused, not read past the records.
  const auto cut = Repacked(m, [](std::vector<uint8_t>& r) { r.resize(r.size() - 2); });
  TDudarEzVect b;
  EXPECT_FALSE(load(cut, b));
  EXPECT_FALSE(b.GetObjectsReadError().empty());

  // An instance of no registered class is saved as an object without one.
  TDudarEzVect fresh;
  TIEVObject unknown;
  unknown.Kind = ievkExtended;
  unknown.ExtendedObject = TIEVExtendedHandle(std::make_unique<TUnlistedObject>());
  fresh.AddObjectRecord(unknown);
  TMemoryStream none;
  fresh.SaveObjectsToStream(none);
  none.SetPosition(0);
  TDudarEzVect back;
  ASSERT_TRUE(back.LoadObjectsFromStream(none)) << back.GetObjectsReadError();
  // The load succeeds and the record survives; only its instance is gone.
  EXPECT_FALSE(back.ObjectByHandle(0)->ExtendedObject);
}

// A class a host registers before the library starts stays registered.
TEST(VectUnitStartup, ClassesRegisteredBeforeTheStartUpStay) {
  DoneVectorObjects();
  RegisterExtendedObjectClass<TUnlistedObject>("TEarlyObject");
  InitVectorObjects();
  EXPECT_NE(dynamic_cast<TUnlistedObject*>(CreateExtendedObject("TEarlyObject").get()), nullptr);
  // A count of one shows that the shutdown emptied the registry and that the start-up added no
  // class of its own.
  EXPECT_EQ(ExtendedObjectClassCount(), 1);
  // The registry as the other tests of this program left it.
  DoneVectorObjects();
  InitVectorObjects();
  RegisterExtendedObjectClass<TStarObject>("TStarObject");
  RegisterExtendedObjectClass<TOtherObject>("TOtherObject");
}

TEST(VectUnitStartup, ClipboardFormatIsRegistered) {
  EXPECT_NE(IEVectClipboardFormat, 0u);
  // Registering a name again returns the same number, which lets the test check the name behind
  // the stored format.
  EXPECT_EQ(IEVectClipboardFormat, RegisterClipboardFormat("DUDAREZ VECT"));
  EXPECT_NE(IEVectClipboardFormat, RegisterClipboardFormat("DUDAREZ TEXTMEMO"));
}

}  // namespace
