#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/graphics.h"
#include "platform/held_changes.h"
#include "platform/image_control.h"
#include "platform/keep_alive.h"
#include "platform/sysutils.h"

namespace {

struct Counted {
  int& alive;
  explicit Counted(int& a) : alive(a) { ++alive; }
  ~Counted() { --alive; }
};

}  // namespace

// Retired things live until the outermost scope ends, and go at once when
// no call runs; what their destructors retire goes with them.
TEST(KeepAlive, RetiredUntilTheOutermostCallReturns) {
  int alive = 0;
  TKeepAlive::Retire(std::make_unique<Counted>(alive));
  EXPECT_EQ(alive, 0);
  {
    TKeepAlive::TScope outer;
    {
      TKeepAlive::TScope inner;
      TKeepAlive::Retire(std::make_unique<Counted>(alive));
    }
    EXPECT_EQ(alive, 1);
    TKeepAlive::Retire(std::make_unique<Counted>(alive));
    EXPECT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_FALSE(TKeepAlive::Holding());
}

// A call's frame keeps what its handlers retire until it ends; what the
// host's handlers raise at its end reaches the caller, unless an exception
// already leaves the call (that one goes on, the second is dropped).
TEST(KeepAlive, CallFrameEndsOnceAndNeverRaisesTwice) {
  struct Call {
    TCallFrame frame;
    int& told;
    bool raise;
    ~Call() noexcept(false) {
      frame.Finish([this] {
        ++told;
        if (raise) throw Exception("from the handler");
      });
    }
  };
  int alive = 0, told = 0;
  {
    Call call{{}, told, false};
    TKeepAlive::Retire(std::make_unique<Counted>(alive));
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(told, 1);
  EXPECT_THROW((Call{{}, told, true}), Exception);
  EXPECT_EQ(told, 2);
  try {
    Call call{{}, told, true};
    throw EReadError("from the call");
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "from the call");
  }
  EXPECT_EQ(told, 3);
  EXPECT_FALSE(TKeepAlive::Holding());
}

// A picture's replaced graphic and the graphic of a control freed by a
// handler outlive the call; the replaced one no longer reports changes.
TEST(KeepAlive, PictureGraphicsOutliveTheCall) {
  TKeepAlive::TScope call;
  auto image = std::make_unique<TImage>();
  TBitmap* first = &image->PictureBitmap();
  first->SetSize(4, 4);
  int told = 0;
  image->OnPictureChange = [&](TObject*) { ++told; };
  image->Picture().SetGraphic(std::make_unique<TBitmap>());
  EXPECT_EQ(told, 1);
  first->SetSize(8, 8);  // still there, and no longer the control's
  EXPECT_EQ(told, 1);
  TBitmap* second = &image->PictureBitmap();
  image.reset();
  second->SetSize(2, 2);
  EXPECT_EQ(first->Width(), 8);
}

// A held graphic tells nothing while written and one change at the end;
// holds nest, and nothing changed tells nothing.
TEST(KeepAlive, HeldChangesAreToldOnce) {
  TBitmap b;
  int told = 0;
  b.OnChange = [&](TObject*) { ++told; };
  b.HoldChanges();
  b.HoldChanges();
  b.SetSize(1, 1);
  b.SetPixelFormat(pf24bit);
  b.SetSize(30, 20);
  b.ReleaseChanges();
  EXPECT_EQ(told, 0);
  b.ReleaseChanges();
  EXPECT_EQ(told, 1);
  b.HoldChanges();
  b.ReleaseChanges();
  EXPECT_EQ(told, 1);
}

// Graphics a component holds together: each tells once at the release, in
// the order held; a handler that frees another graphic, or raises, leaves
// the rest to be told (and none held for good).
TEST(KeepAlive, HeldGraphicsTellOnceEachAtTheRelease) {
  enum Way { Quiet, FreesTheNext, Raises };
  for (Way way : {Quiet, FreesTheNext, Raises}) {
    SCOPED_TRACE(way);
    auto first = std::make_unique<TBitmap>();
    auto second = std::make_unique<TBitmap>();
    TBitmap third;
    std::string told;
    first->OnChange = [&](TObject*) {
      told += '1';
      if (way == FreesTheNext) second.reset();
      if (way == Raises) throw EInvalidGraphic("raised");
    };
    second->OnChange = [&](TObject*) { told += '2'; };
    third.OnChange = [&](TObject*) { told += '3'; };
    {
      THeldChanges held(first.get());
      held.Hold(second.get());
      held.Hold(&third);
      held.Hold(first.get());
      first->SetSize(2, 2);
      second->SetSize(3, 3);
      third.SetSize(4, 4);
      first->SetSize(5, 5);
      EXPECT_EQ(told, "");
      if (way == Raises)
        EXPECT_THROW(held.Release(), EInvalidGraphic);
      else
        held.Release();
    }
    EXPECT_EQ(told, way == FreesTheNext ? "13" : "123");
    EXPECT_FALSE(first->ChangesHeld() || third.ChangesHeld() || (second && second->ChangesHeld()));
  }
}

// A font a component sets and puts back tells its host nothing; a handler
// the host sets meanwhile is kept.
TEST(KeepAlive, QuietChangesTellNothingAndKeepANewHandler) {
  for (bool replaced : {false, true}) {
    TBitmap b;
    int old = 0, fresh = 0;
    b.Canvas().Font().OnChange = [&](TObject*) { ++old; };
    {
      const TQuietChanges quiet(b.Canvas().Font());
      b.Canvas().Font().SetOrientation(300);
      if (replaced) b.Canvas().Font().OnChange = [&](TObject*) { ++fresh; };
      b.Canvas().Font().SetOrientation(0);
    }
    EXPECT_EQ(old, 0);
    b.Canvas().Font().SetHeight(20);
    EXPECT_EQ(old, replaced ? 0 : 1);
    EXPECT_EQ(fresh, replaced ? 2 : 0);
  }
}

// The control's handler or a component's link frees the control while its
// picture changes: the picture finishes its call, and the control's call
// returns without touching what went.
TEST(KeepAlive, APictureControlFreedByItsHandler) {
  enum Way { HandlerAtABitmapMade, LinkAtAChange, HandlerAtItsOwnPicture };
  for (Way way : {HandlerAtABitmapMade, LinkAtAChange, HandlerAtItsOwnPicture}) {
    SCOPED_TRACE(way);
    auto* image = new TImage;
    image->Picture().SetGraphic(nullptr);  // no bitmap yet: PictureBitmap makes one
    bool freed = false;
    auto free = [&] {
      if (std::exchange(freed, true)) return;
      delete image;
    };
    TComponent linked;
    if (way == LinkAtAChange)
      image->LinkPictureChange(&linked, free);
    else
      image->OnPictureChange = [&](TObject*) { free(); };
    if (way == HandlerAtItsOwnPicture)
      image->SetPicture(image->Picture());
    else
      image->PictureBitmap();
    EXPECT_TRUE(freed);
    if (!freed) delete image;
  }
}
