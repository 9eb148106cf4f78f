#include "imaging/view/view/image_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "imaging/core/processing.h"
#include "imaging/io/format_registry.h"
#include "imaging/view/layers/layers_stream.h"
#include "imaging/view/vect/objects.h"
#include "platform/files.h"
#include "tests/imaging/io/magick_pictures.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class ImageViewTest : public DrawingModuleTest {};

TEST_F(ImageViewTest, NewViewState) {
  TDudarEzView v;
  EXPECT_EQ(v.LayerCount(), 1);
  EXPECT_EQ(v.GetCurrentLayerIndex(), 0);
  EXPECT_EQ(v.DpiX(), 300);
  EXPECT_EQ(v.DpiY(), 300);
  EXPECT_EQ(v.ZoomX(), 100);
  EXPECT_EQ(v.ZoomY(), 100);
  EXPECT_EQ(v.Width(), 105);
  EXPECT_EQ(v.Height(), 105);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_TRUE(v.LegacyBitmap());
  EXPECT_NE(v.GetTBitmap(), nullptr);
  EXPECT_FALSE(v.LayerAt(0).GetShowFrame());
  EXPECT_TRUE(v.LayerAt(0).GetLocked());
  EXPECT_EQ(v.ScrollBars(), ssBoth);
  EXPECT_EQ(v.Background(), static_cast<TColor>(0xFF00000F));
  EXPECT_TRUE(IsGdiPlusLoaded());
}

TEST_F(ImageViewTest, TheRendererStaysWhileAnyViewLives) {
  auto a = std::make_unique<TDudarEzView>();
  auto b = std::make_unique<TDudarEzView>();
  a.reset();
  EXPECT_TRUE(IsGdiPlusLoaded());
  b.reset();
  EXPECT_FALSE(IsGdiPlusLoaded());
  TDudarEzView c;
  EXPECT_TRUE(IsGdiPlusLoaded());
}

TEST_F(ImageViewTest, AddLayerCopiesTheShapeAndFillsWithTheBackground) {
  TDudarEzView v;
  v.SetBackground(clRed);
  v.GetIEBitmap()->Allocate(200, 100, ie24RGB);
  v.Update();
  EXPECT_EQ(v.AddLayer(), 1);
  EXPECT_EQ(v.GetCurrentLayerIndex(), 1);
  TIEBitmap& b = *v.LayerAt(1).Bitmap();
  EXPECT_EQ(v.GetIEBitmap(), &b);
  EXPECT_EQ(b.Width(), 200);
  EXPECT_EQ(b.Height(), 100);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_FALSE(b.HasAlpha());
  EXPECT_EQ(b.ReadRGBAt(50, 50), IEMakeRGB(255, 0, 0));
}

TEST_F(ImageViewTest, RemovingLayers) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(10, 10, ie24RGB);
  v.RemoveLayer(0);
  EXPECT_EQ(v.LayerCount(), 1);
  v.AddLayer();
  v.AddLayer();
  TIELayer* former2 = &v.LayerAt(2);
  v.RemoveLayer(1);
  EXPECT_EQ(v.LayerCount(), 2);
  EXPECT_EQ(&v.CurrentLayer(), former2);
  EXPECT_EQ(v.GetCurrentLayerIndex(), 1);
  v.AddLayer();
  v.AddLayer();
  v.LayerAt(0).SetPosX(7);
  v.RemoveAllLayers();
  EXPECT_EQ(v.LayerCount(), 1);
  EXPECT_EQ(v.LayerAt(0).GetPosX(), 0);
  EXPECT_THROW(v.LayerAt(1), EListError);
}

// A layer left showing the picture of a layer that goes takes that picture
// over, whether the layers go one by one, all at once or before a read.
TEST_F(ImageViewTest, ALayerShowingARemovedLayersPictureKeepsIt) {
  for (int how = 0; how < 3; ++how) {
    TDudarEzView v;
    v.GetIEBitmap()->Allocate(10, 10, ie24RGB);
    for (int i = 0; i < 3; ++i) v.AddLayer();
    v.LayerAt(3).Bitmap()->Allocate(7, 3, ie24RGB);
    v.LayerAt(2).Bitmap()->Allocate(5, 4, ie24RGB);
    v.LayerAt(1).SetBitmap(v.LayerAt(2).Bitmap(), false);
    v.LayerAt(0).SetBitmap(v.LayerAt(3).Bitmap(), false);
    if (how == 0) {
      v.RemoveLayer(3);
      v.RemoveLayer(2);
      EXPECT_EQ(v.LayerAt(1).Bitmap()->Width(), 5);
      EXPECT_TRUE(v.LayerAt(1).OwnsBitmap());
    } else if (how == 1) {
      v.RemoveAllLayers();
    } else {
      // A stream of no layers leaves the first one only.
      TMemoryStream s;
      WriteLayersStream(s, std::span<TIELayer* const>(), kLayersRawFormat, {});
      s.SetPosition(0);
      EXPECT_TRUE(v.ReadLayersStream(s));
      EXPECT_EQ(v.LayerCount(), 1);
    }
    SCOPED_TRACE(how);
    EXPECT_EQ(v.LayerAt(0).Bitmap()->Width(), 7);
    EXPECT_EQ(v.LayerAt(0).Bitmap()->Height(), 3);
    EXPECT_TRUE(v.LayerAt(0).OwnsBitmap());
    v.LayerAt(0).Bitmap()->Fill(clRed);
  }
}

TEST_F(ImageViewTest, RemovingALayerTakesTheMaskAboveIt) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(10, 10, ie24RGB);
  v.AddLayer();
  v.AddLayer();
  v.LayerAt(2).SetIsMask(true);
  v.RemoveLayer(1);
  EXPECT_EQ(v.LayerCount(), 1);
}

TEST_F(ImageViewTest, RemovingALayerWithItsMaskKeepsTheCurrentLayer) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(10, 10, ie24RGB);
  for (int i = 0; i < 5; ++i) v.AddLayer();
  v.LayerAt(2).SetIsMask(true);  // the mask of layer 1
  // Below the current layer: it moves down by both removed layers.
  v.SetCurrentLayerIndex(4);
  TIELayer* current = &v.CurrentLayer();
  v.RemoveLayer(1);
  ASSERT_EQ(v.LayerCount(), 4);
  EXPECT_EQ(&v.CurrentLayer(), current);
  EXPECT_EQ(v.GetIEBitmap(), current->Bitmap());
  // The current layer was the mask that went: the layer now at the index.
  v.LayerAt(2).SetIsMask(true);  // the mask of layer 1 again
  v.SetCurrentLayerIndex(2);
  TIELayer* next = &v.LayerAt(3);
  v.RemoveLayer(1);
  ASSERT_EQ(v.LayerCount(), 2);
  EXPECT_EQ(&v.CurrentLayer(), next);
  EXPECT_EQ(v.GetIEBitmap(), next->Bitmap());
}

TEST_F(ImageViewTest, UpdateWaitsForItsLocks) {
  TDudarEzView v;
  const int32_t before = v.UpdateCount();
  v.LockUpdate();
  v.LockUpdate();
  v.Update();
  v.UnlockUpdate();
  EXPECT_EQ(v.UpdateCount(), before);
  v.UnlockUpdate();
  EXPECT_EQ(v.UpdateCount(), before + 1);
  v.UnlockUpdateEx();
  EXPECT_EQ(v.GetUpdateLock(), 0);
  v.UnlockUpdate();
  EXPECT_EQ(v.UpdateCount(), before + 2);
}

TEST_F(ImageViewTest, ComponentsAreMadeOnceAndTakeTheEvents) {
  TDudarEzView v;
  int calls = 0;
  v.SetOnProgress([&](TObject*, int32_t) { ++calls; });
  TDudarEzIO& io = v.ViewIO();
  EXPECT_EQ(&io, &v.ViewIO());
  io.GetOnProgress()(nullptr, 1);
  v.SetOnFinishWork([&](TObject*) { calls += 10; });
  io.GetOnFinishWork()(nullptr);
  EXPECT_EQ(calls, 11);
  // The getters give back what was set, with or without the components.
  v.GetOnProgress()(nullptr, 1);
  v.GetOnFinishWork()(nullptr);
  EXPECT_EQ(calls, 22);
  TDudarEzView bare;
  EXPECT_FALSE(bare.GetOnProgress());
  EXPECT_FALSE(bare.GetOnFinishWork());
  EXPECT_EQ(io.GetIEBitmap(), v.GetIEBitmap());
  EXPECT_EQ(v.ViewProc().Bitmap(), v.GetIEBitmap());
}

TEST_F(ImageViewTest, AttachedComponentsFollowTheCurrentLayer) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(4, 4, ie24RGB);
  TDudarEzIO& io = v.ViewIO();
  v.AddLayer();
  EXPECT_EQ(io.GetIEBitmap(), &*v.LayerAt(1).Bitmap());
  v.SetCurrentLayerIndex(0);
  EXPECT_EQ(io.GetIEBitmap(), v.LayerAt(0).Bitmap());
}

// A component attached from outside outlives the view: the view's picture
// goes with the view, and the component works on an empty one of its own.
TEST_F(ImageViewTest, ComponentsForgetThePictureOfAViewThatWentAway) {
  TMemoryStream bmp;
  {
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(5, 4, ie24RGB);
    saver.SaveToStreamAs(bmp, ioftBmp);
  }
  for (bool legacy : {true, false}) {
    TDudarEzIO io;
    TDudarEzProc proc;
    {
      TDudarEzView v;
      v.SetLegacyBitmap(legacy);
      v.GetIEBitmap()->Allocate(30, 30, ie24RGB);
      io.SetAttachedDudarEz(&v);
      proc.SetAttachedDudarEz(&v);
    }
    EXPECT_EQ(io.AttachedDudarEz(), nullptr);
    EXPECT_EQ(proc.AttachedDudarEz(), nullptr);
    bmp.SetPosition(0);
    io.LoadFromStreamAs(bmp, ioftBmp);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.GetIEBitmap()->Width(), 5);
    proc.Bitmap()->Allocate(8, 8, ie24RGB);
    proc.Resample(4, 2, rfNone);
    EXPECT_EQ(proc.Bitmap()->Width(), 4);
    EXPECT_EQ(proc.Bitmap()->Height(), 2);
  }
}

// Dropping an outside picture frees the layer's own one: whoever holds the
// view's picture hears of the change at once.
TEST_F(ImageViewTest, DroppingTheExternalBitmapTellsTheComponents) {
  int changes = 0;  // outlives the view, whose handler counts into it
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(6, 6, ie24RGB);
  TDudarEzIO& io = v.ViewIO();
  TDudarEzProc& proc = v.ViewProc();
  v.RegisterBitmapChangeEvent([&](TIEView*, bool) { ++changes; });
  v.SetExternalBitmap(nullptr);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(io.GetIEBitmap(), v.GetIEBitmap());
  EXPECT_EQ(proc.Bitmap(), v.GetIEBitmap());
  v.GetIEBitmap()->Allocate(6, 6, ie24RGB);
  proc.Resample(3, 3, rfNone);
  EXPECT_EQ(v.GetIEBitmap()->Width(), 3);
}

TEST_F(ImageViewTest, TheNavigatorFollowsTheCurrentLayer) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(20, 10, ie24RGB);
  v.AddLayer();
  TDudarEzView nav;
  v.SetNavigator(&nav);
  EXPECT_EQ(nav.GetIEBitmap(), v.GetIEBitmap());
  v.SetCurrentLayerIndex(0);
  EXPECT_EQ(nav.GetIEBitmap(), v.LayerAt(0).Bitmap());
  v.SetCurrentLayerIndex(1);
  EXPECT_EQ(nav.GetIEBitmap(), v.LayerAt(1).Bitmap());
  // The picture the navigator showed is freed by the same call that updates it.
  v.RemoveLayer(1);
  EXPECT_EQ(nav.GetIEBitmap(), v.GetIEBitmap());
  EXPECT_EQ(nav.GetImageWidth(), 20);
  v.SetNavigator(nullptr);
  EXPECT_NE(nav.GetIEBitmap(), v.GetIEBitmap());
}

// Making a layer's drawn size permanent changes its picture in place: the
// masked alpha kept from the last drawing no longer fits it.
TEST_F(ImageViewTest, AResizedMaskedLayerIsDrawnWithoutItsOldCache) {
  for (int op = 0; op < 3; ++op) {
    TDudarEzView v;
    v.SetBounds(0, 0, 120, 120);
    v.GetIEBitmap()->Allocate(40, 40, ie24RGB);
    v.AddLayer();
    v.AddLayer();
    v.LayerAt(2).SetIsMask(true);
    v.SetCurrentLayerIndex(1);
    TIEBitmap& layer = *v.LayerAt(1).Bitmap();
    layer.GetAlphaBitmap()->Fill(0);
    layer.GetAlphaBitmap()->FillRect(10, 10, 19, 19, 255);  // the opaque middle
    layer.SetAllOpaque(false);
    TIEBitmap out(120, 120, ie24RGB);
    v.DrawViewToBitmap(out, nullptr, nullptr, true, false);
    ASSERT_NE(v.LayerAt(1).DrawCache(), nullptr);
    if (op == 0) {
      v.LayerAt(1).SetWidth(80);
      v.LayerAt(1).SetHeight(80);
      v.ApplyLayerSizes(1);
    } else if (op == 1) {
      v.LayerAt(1).SetRotation(90);
      v.LayerAt(1).SetWidth(60);
      v.LayerAt(1).SetHeight(60);
      v.ApplyLayerRotations(1);
    } else {
      v.CropLayerBorders(1);
    }
    ASSERT_EQ(v.GetCurrentLayerIndex(), 1);
    EXPECT_EQ(v.LayerAt(1).DrawCache(), nullptr) << op;
    v.DrawViewToBitmap(out, nullptr, nullptr, true, false);
    // A cache of another size is never used, even one left by a caller.
    v.LayerAt(1).SetDrawCache(std::make_unique<TIEBitmap>(2, 2, ie8g));
    v.DrawViewToBitmap(out, nullptr, nullptr, true, false);
  }
}

TEST_F(ImageViewTest, BitmapChangeCallbacksHearTheEndOnce) {
  std::vector<std::string> log;
  {
    TDudarEzView v;
    v.RegisterBitmapChangeEvent([&](TIEView*, bool d) { log.push_back(d ? "a-end" : "a"); });
    const intptr_t h = v.RegisterBitmapChangeEvent([&](TIEView*, bool d) { log.push_back(d ? "b-end" : "b"); });
    v.RemoveBitmapChangeEvent(-1);
    v.CallBitmapChangeEvents();
    v.RemoveBitmapChangeEvent(h);
    v.RemoveBitmapChangeEvent(h);
    v.RegisterBitmapChangeEvent([&](TIEView*, bool d) { log.push_back(d ? "c-end" : "c"); });
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a-end", "c-end"}));
}

TEST_F(ImageViewTest, DpiZeroKeepsTheStoredValue) {
  TDudarEzView v;
  v.SetDpi(0, 150);
  EXPECT_EQ(v.DpiX(), 300);
  EXPECT_EQ(v.DpiY(), 150);
  v.SetBorderStyle(bsSingle);
  v.SetCtl3D(true);
  EXPECT_EQ(v.WindowRecreations(), 0);
  v.SetBorderStyle(bsNone);
  EXPECT_EQ(v.WindowRecreations(), 1);
}

// A new border gives a shown view a new window and client area; the layout
// follows at once, without waiting for another change.
TEST_F(ImageViewTest, ANewBorderLaysThePictureOutAgain) {
  TDudarEzView v;
  v.SetHasWindow(true);
  v.SetBounds(0, 0, 300, 200);
  v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
  v.Update();
  const int32_t edged = (300 - 2 * v.BorderWidth() - 100) / 2;
  ASSERT_EQ(v.GetOffX(), edged);
  ASSERT_NE(v.BorderWidth(), 0);
  v.SetBorderStyle(bsNone);
  EXPECT_EQ(v.GetOffX(), 100);
  v.Paint();
  EXPECT_EQ(v.GetBackBuffer()->Width(), 300);
  v.SetBorderStyle(bsSingle);
  EXPECT_EQ(v.GetOffX(), edged);
  const int32_t updates = v.UpdateCount();
  v.SetCtl3D(false);
  EXPECT_EQ(v.UpdateCount(), updates + 1);
  EXPECT_EQ(v.GetOffX(), (300 - 2 * IEBorderWidth - 100) / 2);
  EXPECT_EQ(v.WindowRecreations(), 3);
}

// Ctl3D of the view's own ends taking the parent's; ParentCtl3D on takes it
// again at the parent's next change.
TEST_F(ImageViewTest, ParentCtl3D) {
  TDudarEzView v;
  EXPECT_TRUE(v.ParentCtl3D());
  v.ParentCtl3DChanged(false);
  EXPECT_FALSE(v.Ctl3D());
  EXPECT_TRUE(v.ParentCtl3D());
  v.SetCtl3D(true);
  EXPECT_FALSE(v.ParentCtl3D());
  v.ParentCtl3DChanged(false);
  EXPECT_TRUE(v.Ctl3D());
  v.SetParentCtl3D(true);
  v.ParentCtl3DChanged(false);
  EXPECT_FALSE(v.Ctl3D());
  EXPECT_TRUE(v.ParentCtl3D());
}

// With LayersSameSize every picture and every alpha channel takes the
// largest size; what is added is transparent, also to an alpha channel that
// did not match a picture already of that size.
TEST_F(ImageViewTest, SameSizeLayersGrowTheirAlphaChannels) {
  TDudarEzView v;
  v.SetBackground(clWhite);
  v.GetIEBitmap()->Allocate(30, 20, ie24RGB);
  v.AddLayer();
  v.GetIEBitmap()->GetAlphaBitmap()->Allocate(10, 5, ie8g);
  v.GetIEBitmap()->AlphaChannel()->Fill(200);
  v.AddLayer();
  v.GetIEBitmap()->Allocate(12, 8, ie24RGB);
  v.SetCurrentLayerIndex(0);
  v.SetLayersSameSize(true);
  v.Update();
  for (int32_t i : {1, 2}) {
    TIEBitmap* b = v.LayerAt(i).Bitmap();
    ASSERT_EQ(b->Width(), 30) << i;
    ASSERT_EQ(b->Height(), 20) << i;
    TIEBitmap* a = b->AlphaChannel();
    ASSERT_NE(a, nullptr) << i;
    ASSERT_EQ(a->Width(), 30) << i;
    ASSERT_EQ(a->Height(), 20) << i;
    EXPECT_EQ(a->Scanline(19)[29], 0) << i;
  }
  TIEBitmap* a1 = v.LayerAt(1).Bitmap()->AlphaChannel();
  EXPECT_EQ(a1->Scanline(4)[9], 200);
  EXPECT_EQ(a1->Scanline(4)[10], 0);
  EXPECT_EQ(a1->Scanline(5)[0], 0);
  TIEBitmap* a2 = v.LayerAt(2).Bitmap()->AlphaChannel();
  EXPECT_EQ(a2->Scanline(7)[11], 255);
  EXPECT_EQ(a2->Scanline(7)[12], 0);
}

// A layer whose picture is empty (a side of 0 asked) grows with the others
// into a picture whose rows exist, transparent, and is written and read back
// like any layer.
TEST_F(ImageViewTest, SameSizeLayersGiveAnEmptyLayerRows) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(30, 20, ie24RGB);
  v.AddLayer();
  v.GetIEBitmap()->Allocate(0, 7, ie24RGB);
  v.GetIEBitmap()->GetAlphaBitmap()->Fill(100);
  v.SetLayersSameSize(true);
  v.SyncLayers();
  TIEBitmap* b = v.LayerAt(1).Bitmap();
  ASSERT_EQ(b->Width(), 30);
  ASSERT_EQ(b->Height(), 20);
  ASSERT_NE(b->AlphaChannel(), nullptr);
  for (int32_t y : {0, 19}) {
    ASSERT_NE(b->Scanline(y), nullptr) << y;
    ASSERT_NE(b->AlphaChannel()->Scanline(y), nullptr) << y;
    EXPECT_EQ(b->AlphaChannel()->Scanline(y)[29], 0) << y;
  }
  TMemoryStream s;
  v.WriteLayersStream(s, ioftPng);
  s.SetPosition(0);
  TDudarEzView back;
  ASSERT_TRUE(back.ReadLayersStream(s)) << back.GetLayersReadError();
  ASSERT_EQ(back.LayerCount(), 2);
  EXPECT_EQ(back.LayerAt(1).Bitmap()->Width(), 30);
  EXPECT_EQ(back.LayerAt(1).Bitmap()->Height(), 20);
}

// The class-library bitmap a host reads from the view is the picture's own
// at the time: an allocation or a load gives the picture another one.
TEST_F(ImageViewTest, TheClassLibraryBitmapHandedOutFollowsThePicture) {
  const std::string file = TempDirectory() + "/view_tbitmap_" + std::to_string(getpid()) + ".bmp";
  {
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(7, 5, ie24RGB);
    saver.SaveToFile(file);
    ASSERT_FALSE(saver.Aborting());
  }
  TDudarEzView v;
  v.SetHasWindow(true);
  v.SetBounds(0, 0, 300, 200);
  auto sameAsThePicture = [&](int32_t w, int32_t h) {
    TBitmap* b = v.GetTBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, v.GetIEBitmap()->BitmapStore());
    EXPECT_EQ(v.LinkTBitmap(), b);
    EXPECT_EQ(b->Width(), w);
    EXPECT_EQ(b->Height(), h);
  };
  v.GetIEBitmap()->Allocate(100, 80, ie24RGB);
  v.Update();
  v.Paint();
  sameAsThePicture(100, 80);
  v.ViewIO().LoadFromFile(file);
  ASSERT_FALSE(v.ViewIO().Aborting());
  sameAsThePicture(7, 5);
  std::remove(file.c_str());
  v.SetLegacyBitmap(false);
  EXPECT_EQ(v.GetTBitmap(), nullptr);
}

// A background load reaches a view only through its message queue, shown or
// not: the view's layout and events change when the host dispatches, on the
// host's thread, never on the loading thread.
TEST_F(ImageViewTest, BackgroundLoadsReachAViewThroughItsQueue) {
  const std::string file = TempDirectory() + "/view_async_" + std::to_string(getpid()) + ".bmp";
  {
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(7, 5, ie24RGB);
    saver.SaveToFile(file);
    ASSERT_FALSE(saver.Aborting());
  }
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "not shown");
    TDudarEzView v;
    v.SetHasWindow(shown);
    v.SetBounds(0, 0, 100, 100);
    std::atomic<int> progress{0}, finished{0};
    std::vector<std::thread::id> eventThreads;
    std::mutex eventLock;
    v.SetOnProgress([&](TObject* sender, int32_t) {
      EXPECT_EQ(sender, &v);
      std::lock_guard lock(eventLock);
      eventThreads.push_back(std::this_thread::get_id());
      ++progress;
    });
    v.SetOnFinishWork([&](TObject*) {
      std::lock_guard lock(eventLock);
      eventThreads.push_back(std::this_thread::get_id());
      ++finished;
    });
    TDudarEzIO& io = v.ViewIO();
    io.SetAsyncMode(true);
    const int32_t updates = v.UpdateCount();
    io.LoadFromFile(file);
    io.WaitForIOThreads(false);
    ASSERT_FALSE(io.Aborting());
    // The picture read waits in the queue too: a paint meanwhile shows the old one.
    EXPECT_NE(v.GetIEBitmap()->Width(), 7);
    EXPECT_EQ(v.UpdateCount(), updates);
    EXPECT_NE(v.GetImageWidth(), 7);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(progress, 0);
    const int32_t waiting = v.PostedMessageCount();
    EXPECT_GE(waiting, 2);
    // The delivery posts the end of the work behind what was waiting.
    EXPECT_GE(v.DispatchPostedMessages(), waiting);
    EXPECT_EQ(v.PostedMessageCount(), 0);
    EXPECT_GT(v.UpdateCount(), updates);
    EXPECT_EQ(v.GetIEBitmap()->Width(), 7);
    EXPECT_EQ(v.GetImageWidth(), 7);
    EXPECT_EQ(finished, 1);
    EXPECT_GE(progress, 1);
    for (const std::thread::id& t : eventThreads) EXPECT_EQ(t, std::this_thread::get_id());
  }
  std::remove(file.c_str());
}

// A file's resolution read by a background load reaches a shown view on the
// host's thread when the result is delivered: from the loading thread the
// view would lay itself out and paint while the host works on it too.
TEST_F(ImageViewTest, ABackgroundLoadGivesAShownViewItsResolutionOnTheHostThread) {
  struct TRecordingView : TDudarEzVect {
    std::vector<std::thread::id> Threads;
    void SetDpiX(int32_t v) override {
      Threads.push_back(std::this_thread::get_id());
      TDudarEzVect::SetDpiX(v);
    }
    void SetDpiY(int32_t v) override {
      Threads.push_back(std::this_thread::get_id());
      TDudarEzVect::SetDpiY(v);
    }
  };
  TMemoryStream png;
  {
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(9, 6, ie24RGB);
    saver.Params().SetDpiX(300);
    saver.Params().SetDpiY(300);
    saver.SaveToStreamPng(png);
  }
  TRecordingView v;
  v.SetHasWindow(true);
  v.SetBounds(0, 0, 100, 100);
  v.SetDpi(50, 50);
  v.Threads.clear();
  TDudarEzIO& io = v.ViewIO();
  io.SetAsyncMode(true);
  png.SetPosition(0);
  io.LoadFromStream(png);
  io.WaitForIOThreads(false);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(v.DpiX(), 50);
  EXPECT_EQ(v.DpiY(), 50);
  v.DispatchPostedMessages();
  EXPECT_EQ(v.GetIEBitmap()->Width(), 9);
  EXPECT_EQ(v.DpiX(), 300);
  EXPECT_EQ(v.DpiY(), 300);
  ASSERT_FALSE(v.Threads.empty());
  for (const std::thread::id& t : v.Threads) EXPECT_EQ(t, std::this_thread::get_id());
}

TEST_F(ImageViewTest, PostedMessagesAreHandledInOrder) {
  TDudarEzView v;
  std::vector<int32_t> log;
  v.SetOnProgress([&](TObject*, int32_t per) { log.push_back(per); });
  v.SetOnFinishWork([&](TObject*) { log.push_back(-1); });
  const int32_t updates = v.UpdateCount();
  v.PostViewMessage(IEM_PROGRESS, 42);
  v.PostViewMessage(0x1234, 0);  // not one of the view's: ignored
  v.PostViewMessage(IEM_UPDATE, 0);
  v.PostViewMessage(IEM_FINISHWORK, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(v.DispatchPostedMessages(), 4);
  EXPECT_EQ(log, (std::vector<int32_t>{42, -1}));
  EXPECT_EQ(v.UpdateCount(), updates + 1);
  EXPECT_EQ(v.DispatchPostedMessages(), 0);
}

// Invalidating a part of the window marks the back buffer for a new render;
// the parts add up until the next paint.
TEST_F(ImageViewTest, InvalidateRectEx) {
  TDudarEzView v;
  v.SetHasWindow(true);
  v.SetBounds(0, 0, 100, 100);
  v.Paint();
  ASSERT_FALSE(v.GetBackBufferDirty());
  EXPECT_TRUE(v.GetInvalidRect().IsEmpty());
  v.InvalidateRectEx(Rect(10, 10, 20, 20));
  EXPECT_TRUE(v.GetBackBufferDirty());
  v.InvalidateRectEx(Rect(30, 5, 40, 12));
  EXPECT_EQ(v.GetInvalidRect(), Rect(10, 5, 40, 20));
  v.Paint();
  EXPECT_TRUE(v.GetInvalidRect().IsEmpty());
}

// An update of a shown view invalidates its whole window unless the host
// turned that off.
TEST_F(ImageViewTest, UpdateInvalidatesTheWindowUnlessTold) {
  struct Case {
    bool shown, invalidate, noInvalidate;
    TRect expected;
  };
  const Case cases[] = {
      {true, true, false, Rect(0, 0, 96, 96)},
      {true, false, false, TRect{}},
      {true, true, true, TRect{}},
      {false, true, false, TRect{}},
  };
  for (const Case& c : cases) {
    TDudarEzView v;
    v.SetHasWindow(c.shown);
    v.SetBounds(0, 0, 96 + 2 * v.BorderWidth(), 96 + 2 * v.BorderWidth());
    v.GetIEBitmap()->Allocate(50, 50, ie24RGB);
    v.SetInvalidateOnUpdate(c.invalidate);
    v.SetNoInvalidateOnUpdate(c.noInvalidate);
    v.Paint();
    ASSERT_TRUE(v.GetInvalidRect().IsEmpty());
    v.SetZoom(200);
    EXPECT_EQ(v.GetInvalidRect(), c.expected) << c.shown << c.invalidate << c.noInvalidate;
  }
}

// OnEnter and OnExit tell a change of the focus once, and each change waits
// for a full paint of the window; a press on a shown view takes the focus.
TEST_F(ImageViewTest, FocusEventsAndInvalidation) {
  std::vector<std::string> events;
  TDudarEzView v;
  v.SetHasWindow(true);
  v.SetBounds(0, 0, 100, 100);
  v.OnEnter = [&](TObject* s) { events.push_back(s == &v ? "enter" : "?"); };
  v.OnExit = [&](TObject* s) { events.push_back(s == &v ? "exit" : "?"); };
  v.Paint();
  v.WMSetFocus();
  EXPECT_TRUE(v.Focused());
  EXPECT_TRUE(v.GetFullRepaint());
  EXPECT_EQ(v.GetInvalidRect(), Rect(0, 0, v.ClientWidth(), v.ClientHeight()));
  v.WMSetFocus();  // no change: no second event
  v.Paint();
  v.WMKillFocus();
  EXPECT_FALSE(v.Focused());
  EXPECT_TRUE(v.GetFullRepaint());
  EXPECT_FALSE(v.GetInvalidRect().IsEmpty());
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "exit"}));
  v.MouseDown(mbLeft, 0, 10, 10);
  v.MouseUp(mbLeft, 0, 10, 10);
  EXPECT_TRUE(v.Focused());
  EXPECT_EQ(events.back(), "enter");
  // A view its host does not show cannot take the focus.
  TDudarEzView hidden;
  hidden.MouseDown(mbRight, 0, 10, 10);
  hidden.MouseUp(mbRight, 0, 10, 10);
  EXPECT_FALSE(hidden.Focused());
}

// A change of the system palette leaves the whole window waiting for the
// next paint, and the view says it handled it.
TEST_F(ImageViewTest, APaletteChangeRepaintsTheWindow) {
  TDudarEzView v;
  v.SetHasWindow(true);
  v.SetBounds(0, 0, 100, 100);
  v.Paint();
  ASSERT_TRUE(v.GetInvalidRect().IsEmpty());
  EXPECT_TRUE(v.PaletteChanged());
  EXPECT_TRUE(v.GetFullRepaint());
  EXPECT_EQ(v.GetInvalidRect(), Rect(0, 0, v.ClientWidth(), v.ClientHeight()));
}

// Whether the view lays itself out for a window is one overridable answer:
// a view that says it has none takes the default client size and leaves the
// window alone on an update.
TEST_F(ImageViewTest, ALayoutWithoutAParentWindow) {
  struct TNoParent : TDudarEzView {
    bool HasParentWindow() override { return false; }
  };
  TNoParent v;
  v.SetHasWindow(true);
  v.SetBounds(0, 0, 300, 200);
  EXPECT_EQ(v.GetClientWidthForView(), 50);
  EXPECT_EQ(v.GetClientHeightForView(), 50);
  v.Update();
  EXPECT_TRUE(v.GetInvalidRect().IsEmpty());
  TDudarEzView shown;
  shown.SetHasWindow(true);
  shown.SetBounds(0, 0, 300, 200);
  EXPECT_EQ(shown.GetClientWidthForView(), shown.ClientWidth());
}

// Assigning another view's picture tells of it once: one update, one image
// change, with the source's background and resolution.
TEST_F(ImageViewTest, AssigningAViewUpdatesAndTellsOnce) {
  TDudarEzView source;
  source.GetIEBitmap()->Allocate(7, 3, ie24RGB);
  source.SetBackground(clRed);
  source.SetDpi(150, 75);
  TDudarEzView v;
  int changes = 0;
  v.OnImageChange = [&](TObject*) { ++changes; };
  const int32_t updates = v.UpdateCount();
  v.AssignView(&source);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(v.UpdateCount() - updates, 1);
  EXPECT_EQ(v.Background(), clRed);
  EXPECT_EQ(v.DpiX(), 150);
  EXPECT_EQ(v.DpiY(), 75);
  EXPECT_EQ(v.GetImageWidth(), 7);
}

// Without a window (and not off-screen) a paint does nothing; a paint into a
// window made again tells the I/O component, which it makes for that.
TEST_F(ImageViewTest, PaintNeedsAWindowAndTellsTheIOOfANewOne) {
  TDudarEzView v;
  v.Paint();
  EXPECT_FALSE(v.GetWindowBitmap());
  v.SetOffScreen(true);
  v.Paint();
  EXPECT_TRUE(v.GetWindowBitmap());

  TDudarEzView w;
  w.SetHasWindow(true);
  w.SetBounds(0, 0, 100, 100);
  w.Paint();
  w.Paint();
  EXPECT_EQ(w.BitmapChangeEventCount(), 0);  // the same window: no I/O component
  w.SetBorderStyle(bsNone);
  w.Paint();
  EXPECT_EQ(w.BitmapChangeEventCount(), 1);  // made and attached
}

TEST_F(ImageViewTest, AssignAndLegacyAndExternalBitmaps) {
  int changes = 0;  // outlives the view, whose handler counts into it
  TIEBitmap outside(9, 9, ie8g);
  TDudarEzView v;
  TBitmap tb;
  tb.SetPixelFormat(pf8bit);
  tb.SetSize(6, 5);
  v.AssignTBitmap(&tb);
  EXPECT_EQ(v.GetIEBitmap()->PixelFormat(), ie24RGB);
  EXPECT_EQ(v.GetImageWidth(), 6);
  v.SetLegacyBitmap(false);
  EXPECT_EQ(v.GetTBitmap(), nullptr);
  EXPECT_EQ(v.GetIEBitmap()->Width(), 6);
  v.RegisterBitmapChangeEvent([&](TIEView*, bool) { ++changes; });
  v.SetExternalBitmap(&outside);
  EXPECT_EQ(v.GetIEBitmap(), &outside);
  EXPECT_EQ(v.GetImageWidth(), 9);
  EXPECT_EQ(changes, 1);
  v.SetExternalBitmap(nullptr);
  EXPECT_NE(v.GetIEBitmap(), &outside);
  EXPECT_TRUE(v.CurrentLayer().OwnsBitmap());
}

// A host replacing a layer's picture through the layer itself: the view
// shows the new picture from then on (it never reads the freed one), and
// only a change of the current layer's picture is announced.
TEST_F(ImageViewTest, APictureGivenThroughTheLayerIsTheOneTheViewShows) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(6, 4, ie24RGB);
  v.AddLayer();
  int changes = 0;
  v.RegisterBitmapChangeEvent([&](TIEView*, bool) { ++changes; });
  TIEBitmap outside(5, 3, ie24RGB);
  struct Case {
    int32_t layer;
    bool owned;
    int changes;
  } cases[] = {{1, true, 1}, {1, false, 1}, {0, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layer << " " << c.owned);
    changes = 0;
    TIEBitmap* fresh = c.owned ? new TIEBitmap(7, 5, ie24RGB) : &outside;
    v.LayerAt(c.layer).SetBitmap(fresh, c.owned);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(v.GetIEBitmap() == fresh, c.layer == v.GetCurrentLayerIndex());
    v.Update();
    v.Paint();
    EXPECT_EQ(v.LayerAt(c.layer).Bitmap(), fresh);
  }
  v.SetExternalBitmap(nullptr);  // the layer no longer shows `outside`
  EXPECT_NE(v.GetIEBitmap(), &outside);
}

// The view's own picture given back as an outside one, or the view made its
// own navigator: the view keeps owning its picture (nothing is leaked) and
// has no navigator.
TEST_F(ImageViewTest, TheViewsOwnPictureGivenBackStaysItsOwn) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(6, 4, ie24RGB);
  TIEBitmap* own = v.GetIEBitmap();
  v.SetExternalBitmap(own);
  EXPECT_EQ(v.GetIEBitmap(), own);
  EXPECT_TRUE(v.CurrentLayer().OwnsBitmap());
  v.SetNavigator(&v);
  EXPECT_EQ(v.GetIEBitmap(), own);
  EXPECT_TRUE(v.CurrentLayer().OwnsBitmap());
  v.Update();
  v.Paint();
}

// The option records are the library's own: a file may use both.
TEST_F(ImageViewTest, ScrollAndWheelOptionsAreTheLibrarysRecords) {
  TDudarEzView v;
  const TObject& h = v.GetHScrollBarParams();
  const TObject& w = v.GetMouseWheelParams();
  EXPECT_STREQ(h.ClassName(), "TIEScrollBarParams");
  EXPECT_STREQ(w.ClassName(), "TIEMouseWheelParams");
  EXPECT_EQ(v.GetMouseWheelParams().ZoomPosition, 0);
}

}  // namespace

// A window larger than any picture (a host's vast client area) is refused as
// one the memory cannot hold, at once, and the view paints again once the
// window is of a size a screen shows.
TEST_F(ImageViewTest, AWindowLargerThanAnyPictureIsNotPainted) {
  TDudarEzView v;
  v.SetHasWindow(true);
  v.GetIEBitmap()->Allocate(10, 10, ie24RGB);
  std::string failure;
  v.OnPaintError = [&](TObject*, const std::string& reason) { failure = reason; };
  for (const auto& [w, h] : {std::pair{1 << 29, 10}, std::pair{100000, 1000000}, std::pair{20000, 20000}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    failure.clear();
    v.SetBounds(0, 0, w, h);
    v.Paint();
    EXPECT_EQ(failure, "The view's back buffer cannot be allocated");
  }
  failure.clear();
  v.SetBounds(0, 0, 40, 30);
  v.Paint();
  EXPECT_EQ(failure, "");
  ASSERT_NE(v.GetWindowBitmap(), nullptr);
  EXPECT_EQ(v.GetWindowBitmap()->Width(), 40 - 2 * v.BorderWidth());
}

// A view keeps its picture in a class-library bitmap, which has no layout
// for CMYK, 48-bit or 16-bit gray pixels: files read in their own format
// keep the picture in memory, with the pixels a plain component reads,
// instead of failing; a picture that fits stays in the class-library bitmap.
TEST_F(ImageViewTest, ALegacyViewLoadsPicturesInTheirOwnFormat) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case {
    const char* spec;
    const char* options;
    TIEBitmapPixelFormat format;
  };
  const Case cases[] = {
      {"cmyk.tif", "-colorspace CMYK -depth 8", ieCMYK},
      {"rgb48.tif", "-depth 16", ieRGB48},
      {"gray16.tif", "-colorspace Gray -depth 16", ieGray16},
      {"cmyk.jpg", "-colorspace CMYK", ieCMYK},
      {"gray16.png", "-colorspace Gray -depth 16", ieGray16},
      {"rgb48.ppm", "-depth 16", ieRGB48},
      {"rgb.jpg", "", ie24RGB},
  };
  const std::string rgb = MakeMagickPicture(dir, "then.png", 9, "");
  ASSERT_FALSE(rgb.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const std::string file = MakeMagickPicture(dir, c.spec, 7, c.options);
    ASSERT_FALSE(file.empty());
    TDudarEzIO plain;
    plain.SetNativePixelFormat(true);
    plain.LoadFromFile(file);
    ASSERT_FALSE(plain.Aborting()) << plain.GetAbortReason();
    ASSERT_EQ(plain.GetIEBitmap()->PixelFormat(), c.format);
    TDudarEzView v;
    ASSERT_TRUE(v.LegacyBitmap());
    v.ViewIO().SetNativePixelFormat(true);
    v.ViewIO().LoadFromFile(file);
    EXPECT_FALSE(v.ViewIO().Aborting()) << v.ViewIO().GetAbortReason();
    TIEBitmap& got = *v.GetIEBitmap();
    ASSERT_EQ(got.PixelFormat(), c.format);
    ASSERT_EQ(got.Width(), kMagickWidth);
    ASSERT_EQ(got.Height(), kMagickHeight);
    const size_t rowBytes = size_t(IEBitsOfFormat(c.format)) * kMagickWidth / 8;
    for (int32_t y = 0; y < kMagickHeight; ++y)
      ASSERT_EQ(std::memcmp(got.Scanline(y), plain.GetIEBitmap()->Scanline(y), rowBytes), 0) << "row " << y;
    EXPECT_EQ(v.GetTBitmap() != nullptr, c.format == ie24RGB);
    v.Update();
    v.Paint();
    // A picture that fits again goes back into a class-library bitmap, once
    // no call works on it: a handler asking amid the load gets none, and the
    // load goes on.
    v.ViewIO().SetOnProgress([&](TObject*, int32_t per) {
      if (c.format != ie24RGB && per < 100) {
        EXPECT_EQ(v.GetTBitmap(), nullptr);
      }
    });
    // The load's end event is the host's again: the picture is back there.
    TBitmap* atFinish = nullptr;
    v.ViewIO().SetOnFinishWork([&](TObject*) { atFinish = v.GetTBitmap(); });
    v.ViewIO().LoadFromFile(rgb);
    v.ViewIO().SetOnProgress(nullptr);
    v.ViewIO().SetOnFinishWork(nullptr);
    ASSERT_FALSE(v.ViewIO().Aborting()) << v.ViewIO().GetAbortReason();
    EXPECT_NE(atFinish, nullptr);
    ASSERT_NE(v.GetTBitmap(), nullptr);
    EXPECT_EQ(v.GetTBitmap()->Width(), kMagickWidth);
    EXPECT_EQ(v.GetIEBitmap()->Location(), ieTBitmap);
    // So does a layer shaped after a picture that left its bitmap.
    v.ViewIO().LoadFromFile(file);
    v.SetCurrentLayerIndex(v.AddLayer());
    v.GetIEBitmap()->Allocate(4, 4, ie24RGB);
    EXPECT_NE(v.GetTBitmap(), nullptr);
  }
  // A save queued on a thread ends before the host's request moves the
  // picture it reads.
  {
    const std::string file = MakeMagickPicture(dir, "queued.tif", 7, "-colorspace CMYK -depth 8");
    ASSERT_FALSE(file.empty());
    TDudarEzView v;
    v.ViewIO().SetNativePixelFormat(true);
    v.ViewIO().LoadFromFile(file);
    ASSERT_TRUE(v.GetIEBitmap()->Allocate(600, 400, ie24RGB));
    v.GetIEBitmap()->Fill(0x336699);
    v.ViewIO().SetAsyncMode(true);
    const std::string out = dir.File("queued.png");
    v.ViewIO().SaveToFile(out);
    EXPECT_NE(v.GetTBitmap(), nullptr);
    v.ViewIO().WaitForIOThreads(false);
    EXPECT_FALSE(v.ViewIO().Aborting()) << v.ViewIO().GetAbortReason();
    const auto size = extools::Capture("identify -format %wx%h '" + out + "'");
    EXPECT_EQ(std::string(size.begin(), size.end()), "600x400");
  }
  // A caller's own class-library bitmap cannot take such pixels: the load is
  // refused with its reason, and the picture still wraps that bitmap.
  for (const char* spec : {"cmyk.tif", "cmyk.psd", "cmyk2.jpg"}) {
    SCOPED_TRACE(spec);
    const std::string file = MakeMagickPicture(dir, spec, 7, "-colorspace CMYK -depth 8");
    ASSERT_FALSE(file.empty());
    TBitmap host;
    host.SetSize(3, 3);
    TIEBitmap wrap;
    wrap.WrapTBitmap(&host, false);
    TDudarEzIO io;
    io.AttachBitmap(&wrap);
    io.SetNativePixelFormat(true);
    io.LoadFromFile(file);
    EXPECT_TRUE(io.Aborting());
    EXPECT_FALSE(io.GetAbortReason().empty());
    EXPECT_TRUE(wrap.WrapsTBitmap());
  }
}

// A picture a class-library bitmap has no layout for stays where it is when
// the legacy storage is turned on, as a load of one into such a view does:
// the setter neither raises nor loses it, and no class-library bitmap is
// handed out for it. A picture that fits moves into one.
TEST_F(ImageViewTest, LegacyStorageKeepsAPictureItCannotHoldWhereItIs) {
  for (TIEBitmapPixelFormat format : {ieRGB48, ieCMYK, ieCIELab, ie32f, ie24RGB}) {
    SCOPED_TRACE(int(format));
    TDudarEzView v;
    v.SetLegacyBitmap(false);
    v.GetIEBitmap()->Allocate(5, 4, format);
    v.GetIEBitmap()->WriteByteAt(4, 3, 0x5a);
    int changes = 0;
    v.RegisterBitmapChangeEvent([&](TIEView*, bool) { ++changes; });
    EXPECT_NO_THROW(v.SetLegacyBitmap(true));
    EXPECT_TRUE(v.LegacyBitmap());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(v.GetIEBitmap()->PixelFormat(), format);
    EXPECT_EQ(v.GetIEBitmap()->Width(), 5);
    EXPECT_EQ(v.GetIEBitmap()->Height(), 4);
    EXPECT_EQ(v.GetIEBitmap()->ReadByteAt(4, 3), 0x5a);
    if (format == ie24RGB) {
      ASSERT_NE(v.GetTBitmap(), nullptr);
      EXPECT_EQ(v.GetTBitmap()->Width(), 5);
    } else {
      EXPECT_EQ(v.GetTBitmap(), nullptr);
    }
    v.Update();
    v.Paint();
  }
}
