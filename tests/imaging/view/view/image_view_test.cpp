#include "imaging/view/view/image_view.h"

#include <gtest/gtest.h>

#include "imaging/core/processing.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class ImageViewTest : public DrawingModuleTest {};

TEST_F(ImageViewTest, NewViewState) {
  TDudarEzView v;
  EXPECT_EQ(v.LayerCount(), 1);
  EXPECT_EQ(v.CurrentLayerIndex, 0);
  EXPECT_EQ(v.DpiX(), 300);
  EXPECT_EQ(v.DpiY(), 300);
  EXPECT_EQ(v.ZoomX(), 100);
  EXPECT_EQ(v.ZoomY(), 100);
  EXPECT_EQ(v.Width(), 105);
  EXPECT_EQ(v.Height(), 105);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_TRUE(v.LegacyBitmap());
  EXPECT_NE(v.LegacyTBitmap, nullptr);
  EXPECT_FALSE(v.LayerAt(0).ShowFrame);
  EXPECT_TRUE(v.LayerAt(0).Locked);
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
  v.IEBitmap->Allocate(200, 100, ie24RGB);
  v.Update();
  EXPECT_EQ(v.AddLayer(), 1);
  EXPECT_EQ(v.CurrentLayerIndex, 1);
  TIEBitmap& b = *v.LayerAt(1).Bitmap();
  EXPECT_EQ(v.IEBitmap, &b);
  EXPECT_EQ(b.Width(), 200);
  EXPECT_EQ(b.Height(), 100);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_FALSE(b.HasAlpha());
  EXPECT_EQ(b.ReadRGBAt(50, 50), IEMakeRGB(255, 0, 0));
}

TEST_F(ImageViewTest, RemovingLayers) {
  TDudarEzView v;
  v.IEBitmap->Allocate(10, 10, ie24RGB);
  v.RemoveLayer(0);
  EXPECT_EQ(v.LayerCount(), 1);
  v.AddLayer();
  v.AddLayer();
  TIELayer* former2 = &v.LayerAt(2);
  v.RemoveLayer(1);
  EXPECT_EQ(v.LayerCount(), 2);
  EXPECT_EQ(&v.CurrentLayer(), former2);
  EXPECT_EQ(v.CurrentLayerIndex, 1);
  v.AddLayer();
  v.AddLayer();
  v.LayerAt(0).PosX = 7;
  v.RemoveAllLayers();
  EXPECT_EQ(v.LayerCount(), 1);
  EXPECT_EQ(v.LayerAt(0).PosX, 0);
  EXPECT_THROW(v.LayerAt(1), EListError);
}

TEST_F(ImageViewTest, RemovingALayerTakesTheMaskAboveIt) {
  TDudarEzView v;
  v.IEBitmap->Allocate(10, 10, ie24RGB);
  v.AddLayer();
  v.AddLayer();
  v.LayerAt(2).IsMask = true;
  v.RemoveLayer(1);
  EXPECT_EQ(v.LayerCount(), 1);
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
  EXPECT_EQ(v.UpdateLock, 0);
  v.UnlockUpdate();
  EXPECT_EQ(v.UpdateCount(), before + 2);
}

TEST_F(ImageViewTest, ComponentsAreMadeOnceAndTakeTheEvents) {
  TDudarEzView v;
  int calls = 0;
  v.SetOnProgress([&](TObject*, int32_t) { ++calls; });
  TDudarEzIO& io = v.ViewIO();
  EXPECT_EQ(&io, &v.ViewIO());
  io.OnProgress(nullptr, 1);
  v.SetOnFinishWork([&](TObject*) { calls += 10; });
  io.OnFinishWork(nullptr);
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(io.GetIEBitmap(), v.IEBitmap);
  EXPECT_EQ(v.ViewProc().Bitmap(), v.IEBitmap);
}

TEST_F(ImageViewTest, AttachedComponentsFollowTheCurrentLayer) {
  TDudarEzView v;
  v.IEBitmap->Allocate(4, 4, ie24RGB);
  TDudarEzIO& io = v.ViewIO();
  v.AddLayer();
  EXPECT_EQ(io.GetIEBitmap(), &*v.LayerAt(1).Bitmap());
  v.SetCurrentLayerIndex(0);
  EXPECT_EQ(io.GetIEBitmap(), v.LayerAt(0).Bitmap());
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

TEST_F(ImageViewTest, AssignAndLegacyAndExternalBitmaps) {
  TDudarEzView v;
  TBitmap tb;
  tb.SetPixelFormat(pf8bit);
  tb.SetSize(6, 5);
  v.AssignTBitmap(&tb);
  EXPECT_EQ(v.IEBitmap->PixelFormat(), ie24RGB);
  EXPECT_EQ(v.ImageWidth, 6);
  v.SetLegacyBitmap(false);
  EXPECT_EQ(v.LegacyTBitmap, nullptr);
  EXPECT_EQ(v.IEBitmap->Width(), 6);
  TIEBitmap outside(9, 9, ie8g);
  int changes = 0;
  v.RegisterBitmapChangeEvent([&](TIEView*, bool) { ++changes; });
  v.SetExternalBitmap(&outside);
  EXPECT_EQ(v.IEBitmap, &outside);
  EXPECT_EQ(v.ImageWidth, 9);
  EXPECT_EQ(changes, 1);
  v.SetExternalBitmap(nullptr);
  EXPECT_NE(v.IEBitmap, &outside);
  EXPECT_TRUE(v.CurrentLayer().OwnsBitmap());
}

}  // namespace
