#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

using TCallLog = std::vector<std::string>;

// Writes every mouse call it gets, with its name, into a log the test reads.
class TMouseRecorder : public TIEVExtendedObject {
public:
  std::shared_ptr<TCallLog> Log = std::make_shared<TCallLog>();
  std::string Tag = "a";
  std::unique_ptr<TIEVExtendedObject> Clone() const override { return std::make_unique<TMouseRecorder>(*this); }
  void MouseDown(TMouseButton, TShiftState, int32_t x, int32_t y) override { put("down", x, y); }
  void MouseUp(TMouseButton, TShiftState, int32_t x, int32_t y) override { put("up", x, y); }
  void MouseMove(TShiftState, int32_t x, int32_t y) override { put("move", x, y); }
  void MouseEnter() override { Log->push_back(Tag + " enter"); }
  void MouseLeave() override { Log->push_back(Tag + " leave"); }

private:
  void put(const char* what, int32_t x, int32_t y) {
    Log->push_back(Tag + " " + what + " " + std::to_string(x) + "," + std::to_string(y));
  }
};

class ExtendedObjectMouseTest : public DrawingModuleTest {
protected:
  static void SetUpTestSuite() { RegisterExtendedObjectClass<TMouseRecorder>("TMouseRecorder"); }

  // A painted view of a 200 x 200 picture at 100 %: client and picture
  // coordinates are the same.
  std::unique_ptr<TDudarEzVect> View() {
    auto v = WhiteVectView(200, 200, true);
    v->Paint();
    return v;
  }
  // Adds an extended object made by name over the box, logging into `log`.
  static int32_t AddRecorder(TDudarEzVect& v, TRect box, const std::string& tag, std::shared_ptr<TCallLog> log) {
    auto made = CreateExtendedObject("TMouseRecorder");
    auto* rec = dynamic_cast<TMouseRecorder*>(made.get());
    EXPECT_NE(rec, nullptr);
    rec->Tag = tag;
    rec->Log = std::move(log);
    TIEVObject o;
    o.Kind = ievkExtended;
    o.X1 = box.Left, o.Y1 = box.Top, o.X2 = box.Right, o.Y2 = box.Bottom;
    o.ExtendedObject = TIEVExtendedHandle(std::move(made));
    return v.AddObjectRecord(o);
  }
};

TEST_F(ExtendedObjectMouseTest, PressAndReleaseReachOnlyTheObjectExactlyUnderThePointer) {
  auto v = View();
  auto log = std::make_shared<TCallLog>();
  AddRecorder(*v, {50, 50, 100, 100}, "a", log);
  v->SetVectorInteraction(VI(viObjectSelect));

  v->MouseDown(mbLeft, 0, 70, 60);
  v->MouseUp(mbLeft, 0, 70, 60);
  EXPECT_EQ(*log, (TCallLog{"a down 70,60", "a up 70,60"}));

  // Beside it the object is still the nearest one, but not under the pointer.
  log->clear();
  v->MouseDown(mbLeft, 0, 120, 60);
  v->MouseUp(mbLeft, 0, 120, 60);
  EXPECT_EQ(*log, TCallLog{});

  // The press reaches it only while objects are being selected; the release
  // in any mode.
  log->clear();
  v->SetVectorInteraction(0);
  v->MouseDown(mbLeft, 0, 70, 60);
  v->MouseUp(mbLeft, 0, 70, 60);
  EXPECT_EQ(*log, TCallLog{"a up 70,60"});
}

TEST_F(ExtendedObjectMouseTest, HoveringEntersMovesAndLeaves) {
  auto v = View();
  auto log = std::make_shared<TCallLog>();
  const int32_t a = AddRecorder(*v, {50, 50, 100, 100}, "a", log);
  AddRecorder(*v, {101, 50, 150, 100}, "b", log);
  EXPECT_EQ(v->GetExtendedObjectUnderMouse(), -1);

  v->MouseMove(0, 10, 10);
  v->MouseMove(0, 70, 60);
  EXPECT_EQ(v->GetExtendedObjectUnderMouse(), a);
  v->MouseMove(0, 80, 60);
  v->MouseMove(0, 120, 60);  // straight from one object onto the next
  v->MouseMove(0, 180, 180);
  EXPECT_EQ(*log, (TCallLog{"a enter", "a move 70,60", "a move 80,60", "a leave", "b enter", "b move 120,60",
                            "b leave"}));
  EXPECT_EQ(v->GetExtendedObjectUnderMouse(), -1);
}

TEST_F(ExtendedObjectMouseTest, ObjectsRemovedUnderThePointerAreForgotten) {
  auto v = View();
  auto log = std::make_shared<TCallLog>();
  AddRecorder(*v, {50, 50, 100, 100}, "a", log);
  v->MouseMove(0, 70, 60);
  v->RemoveAllObjects();
  // The new object takes the freed handle; it is entered, and the gone one
  // gets nothing.
  AddRecorder(*v, {50, 50, 100, 100}, "c", log);
  v->MouseMove(0, 75, 60);
  v->MouseMove(0, 180, 180);
  EXPECT_EQ(*log, (TCallLog{"a enter", "a move 70,60", "c enter", "c move 75,60", "c leave"}));
  EXPECT_EQ(v->GetExtendedObjectUnderMouse(), -1);
}

}  // namespace
