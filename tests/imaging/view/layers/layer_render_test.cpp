#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <limits>

#include "imaging/core/streams.h"
#include "imaging/view/view/image_view.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class LayerRenderTest : public DrawingModuleTest {
protected:
  // A view with a picture of w x h in `colour` as layer 0.
  std::unique_ptr<TDudarEzView> View(int32_t w, int32_t h, TColor colour) {
    auto v = std::make_unique<TDudarEzView>();
    v->SetBackground(clWhite);
    v->GetIEBitmap()->Allocate(w, h, ie24RGB);
    v->GetIEBitmap()->Fill(colour);
    v->Update();
    return v;
  }
  // A new layer of w x h in `colour` at (x, y).
  TIELayer& Add(TDudarEzView& v, int32_t w, int32_t h, TColor colour, int32_t x, int32_t y) {
    v.AddLayer();
    v.GetIEBitmap()->Allocate(w, h, ie24RGB);
    v.GetIEBitmap()->Fill(colour);
    v.CurrentLayer().SetPosX(x);
    v.CurrentLayer().SetPosY(y);
    v.Update();
    return v.CurrentLayer();
  }
};

TEST_F(LayerRenderTest, NegativePositionsShiftTheExtent) {
  auto v = View(100, 100, clBlue);
  Add(*v, 50, 50, clRed, -20, 80);
  TIEBitmap out(1, 1, ie24RGB);
  v->RenderLayersTo(out);
  EXPECT_EQ(out.Width(), 120);
  EXPECT_EQ(out.Height(), 130);
  EXPECT_EQ(out.ReadRGBAt(20, 0), IEMakeRGB(0, 0, 255));   // layer 0 starts at (20, 0)
  EXPECT_EQ(out.ReadRGBAt(119, 79), IEMakeRGB(0, 0, 255));
  EXPECT_EQ(out.ReadRGBAt(0, 80), IEMakeRGB(255, 0, 0));   // the layer at (-20, 80)
  EXPECT_EQ(out.ReadRGBAt(49, 129), IEMakeRGB(255, 0, 0));
  EXPECT_EQ(out.ReadRGBAt(60, 120), IEMakeRGB(255, 255, 255));  // background
  EXPECT_EQ(v->ZoomX(), 100);
}

TEST_F(LayerRenderTest, UnallocatedTargetIsSizedAsFromAStartedOne) {
  auto v = View(100, 100, clBlue);
  Add(*v, 50, 50, clRed, -20, 80);
  TIEBitmap started(1, 1, ie24RGB), fresh;
  started.Fill(clWhite);
  v->RenderLayersTo(started);
  v->RenderLayersTo(fresh);
  ASSERT_EQ(fresh.Width(), 120);
  ASSERT_EQ(fresh.Height(), 130);
  EXPECT_EQ(fresh.PixelFormat(), ie24RGB);
  for (int32_t y = 0; y < 130; ++y)
    for (int32_t x = 0; x < 120; ++x) ASSERT_EQ(fresh.ReadRGBAt(x, y), started.ReadRGBAt(x, y)) << x << "," << y;
}

// Whatever the target keeps its pixels in and whatever size it has, the
// layers land the same; a class-library bitmap's host hears of the render
// once, when it is done.
TEST_F(LayerRenderTest, EveryTargetStorageTakesTheSamePixels) {
  auto v = View(100, 100, clBlue);
  Add(*v, 50, 50, clRed, -20, 80);
  TIEBitmap want;
  v->RenderLayersTo(want);
  ASSERT_EQ(want.Width(), 120);
  ASSERT_EQ(want.Height(), 130);
  struct Case {
    const char* name;
    bool classLibrary;
    int32_t w, h;  // allocated first when not 0
  };
  const Case cases[] = {
      {"in memory, empty", false, 0, 0},           {"in memory, of the merged size", false, 120, 130},
      {"in memory, smaller", false, 7, 9},         {"class-library bitmap, empty", true, 0, 0},
      {"class-library bitmap, of the merged size", true, 120, 130},
      {"class-library bitmap, smaller", true, 7, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap out;
    if (c.classLibrary) out.SetLocation(ieTBitmap);
    if (c.w > 0) {
      ASSERT_TRUE(out.Allocate(c.w, c.h, ie24RGB));
      out.Fill(clWhite);
    }
    int changes = 0;
    // (An empty container's bitmap is made anew when it is allocated.)
    TBitmap* host = c.classLibrary && c.w > 0 ? out.GetTBitmap() : nullptr;
    if (host) host->OnChange = [&](TObject*) { ++changes; };
    v->RenderLayersTo(out);
    ASSERT_EQ(out.Width(), 120);
    ASSERT_EQ(out.Height(), 130);
    EXPECT_EQ(out.PixelFormat(), ie24RGB);
    for (int32_t y = 0; y < 130; ++y)
      for (int32_t x = 0; x < 120; ++x) ASSERT_EQ(out.ReadRGBAt(x, y), want.ReadRGBAt(x, y)) << x << "," << y;
    if (host) {
      EXPECT_EQ(out.GetTBitmap(), host);
      EXPECT_EQ(changes, 1);
      host->OnChange = nullptr;
    }
  }
}

TEST_F(LayerRenderTest, CroppedLayerOutsideDoesNotWidenTheExtent) {
  auto v = View(100, 100, clBlue);
  Add(*v, 50, 50, clRed, 120, 120).SetCropped(true);
  TIEBitmap out(1, 1, ie24RGB);
  v->RenderLayersTo(out);
  EXPECT_EQ(out.Width(), 100);
  EXPECT_EQ(out.Height(), 100);
}

TEST_F(LayerRenderTest, TransparencyAndAlphaBlend) {
  auto v = View(20, 20, clBlack);
  Add(*v, 10, 10, clWhite, 0, 0).SetTransparency(128);
  TIELayer& a = Add(*v, 10, 10, clWhite, 10, 10);
  a.Bitmap()->GetAlphaBitmap()->Fill(0);
  a.Bitmap()->GetAlphaBitmap()->FillRect(0, 0, 4, 9, 255);
  a.Bitmap()->GetAlphaBitmap()->SetAllOpaque(false);
  TIEBitmap out(1, 1, ie24RGB);
  v->RenderLayersTo(out);
  EXPECT_NEAR(out.ReadRGBAt(5, 5).r, 128, 2);
  EXPECT_GE(out.ReadRGBAt(12, 12).r, 254);  // opaque part of the alpha layer
  EXPECT_EQ(out.ReadRGBAt(17, 12), IEMakeRGB(0, 0, 0));        // transparent part
}

TEST_F(LayerRenderTest, EveryOperationRendersAsTheContainerBlendsIt) {
  for (uint8_t op = 0; op <= 20; ++op) {
    auto v = View(8, 8, 0x406080);
    Add(*v, 8, 8, 0x30C0A0, 0, 0).SetOperation(op);
    TIEBitmap out(1, 1, ie24RGB);
    v->RenderLayersTo(out);
    TIEBitmap expected(8, 8, ie24RGB);
    expected.Fill(0x406080);
    TIEBitmap top(8, 8, ie24RGB);
    top.Fill(0x30C0A0);
    top.RenderTo(&expected, nullptr, nullptr, 0, 0, 8, 8, 0, 0, 8, 8, true, false, 255, rfNone, true, op);
    EXPECT_EQ(out.ReadRGBAt(3, 3), expected.ReadRGBAt(3, 3)) << int(op);
  }
}

TEST_F(LayerRenderTest, MergeLeavesOneTwentyFourBitLayer) {
  auto v = View(30, 20, clBlue);
  Add(*v, 10, 10, clRed, 5, 5);
  v->LayerAt(0).Bitmap()->SetPixelFormat(ie8g);
  v->MergeLayers();
  EXPECT_EQ(v->LayerCount(), 1);
  EXPECT_EQ(v->GetIEBitmap()->PixelFormat(), ie24RGB);
  EXPECT_EQ(v->GetIEBitmap()->ReadRGBAt(6, 6), IEMakeRGB(255, 0, 0));
}

// A merge hands its picture to layer 0 when the layer keeps its pixels as
// the merged picture does, and copies it into a class-library bitmap: both
// ways give the same picture, with no alpha channel left of layer 0's.
TEST_F(LayerRenderTest, MergedPictureIsTheSameWhereverLayerZeroKeepsItsPixels) {
  for (const bool legacy : {false, true})
    for (const bool alpha : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "legacy " << legacy << " alpha " << alpha);
      auto v = View(30, 20, clBlue);
      v->SetLegacyBitmap(legacy);
      v->GetIEBitmap()->Allocate(30, 20, ie24RGB);
      v->GetIEBitmap()->Fill(clBlue);
      if (alpha) v->GetIEBitmap()->GetAlphaBitmap()->Fill(255);
      v->Update();
      Add(*v, 10, 10, clRed, -5, 300);
      v->MergeLayers();
      ASSERT_EQ(v->LayerCount(), 1);
      TIEBitmap& merged = *v->GetIEBitmap();
      ASSERT_EQ(merged.Width(), 35);
      ASSERT_EQ(merged.Height(), 310);
      EXPECT_EQ(merged.PixelFormat(), ie24RGB);
      EXPECT_FALSE(merged.HasAlpha());
      EXPECT_EQ(merged.ReadRGBAt(5, 0), IEMakeRGB(0, 0, 255));
      EXPECT_EQ(merged.ReadRGBAt(34, 19), IEMakeRGB(0, 0, 255));
      EXPECT_EQ(merged.ReadRGBAt(0, 300), IEMakeRGB(255, 0, 0));
      EXPECT_EQ(merged.ReadRGBAt(9, 309), IEMakeRGB(255, 0, 0));
      EXPECT_EQ(merged.ReadRGBAt(20, 150), IEMakeRGB(255, 255, 255));
      if (legacy) {
        ASSERT_NE(v->GetTBitmap(), nullptr);
        EXPECT_EQ(v->GetTBitmap()->Width(), 35);
        EXPECT_EQ(v->GetTBitmap()->Height(), 310);
      }
      // The merged picture is the view's to work on.
      merged.Fill(clGreen);
      EXPECT_EQ(v->GetIEBitmap()->ReadRGBAt(34, 309), IEMakeRGB(0, 128, 0));
    }
}

// However the view's picture keeps its pixels (allocator, row alignment,
// memory or a temporary file), the merge leaves the same pixels in it, from
// the allocator the host chose.
TEST_F(LayerRenderTest, MergeKeepsTheStorageTheViewsPictureWasGiven) {
  auto reference = View(30, 20, clBlue);
  Add(*reference, 10, 10, clRed, -5, 40);
  reference->MergeLayers();
  TIEBitmap& want = *reference->GetIEBitmap();
  ASSERT_EQ(want.Width(), 35);
  ASSERT_EQ(want.Height(), 50);
  for (const int32_t allocator : {0, 1, 2})
    for (const int32_t alignment : {8, 32})
      for (const TIEBitmapLocation location : {ieInMemory, ieTempFile}) {
        SCOPED_TRACE(::testing::Message() << "allocator " << allocator << " alignment " << alignment << " location "
                                          << int(location));
        auto v = std::make_unique<TDudarEzView>();
        v->SetBackground(clWhite);
        TIEBitmap& pic = *v->GetIEBitmap();
        pic.SetLocation(location);
        pic.SetAllocatorKind(allocator);
        pic.SetRowAlignment(alignment);
        pic.Allocate(30, 20, ie24RGB);
        pic.Fill(clBlue);
        v->Update();
        Add(*v, 10, 10, clRed, -5, 40);
        v->SetCurrentLayerIndex(0);
        v->MergeLayers();
        TIEBitmap& merged = *v->GetIEBitmap();
        ASSERT_EQ(merged.Width(), 35);
        ASSERT_EQ(merged.Height(), 50);
        EXPECT_EQ(merged.GetAllocatorKind(), allocator);
        for (int32_t y = 0; y < 50; ++y)
          for (int32_t x = 0; x < 35; ++x) ASSERT_EQ(merged.ReadRGBAt(x, y), want.ReadRGBAt(x, y)) << x << "," << y;
      }
}

// A host holding the view's class-library bitmap keeps it through a merge,
// sees the merged picture in it and hears of it.
TEST_F(LayerRenderTest, MergeKeepsTheHostsBitmapAndTellsItsHandler) {
  auto v = View(30, 20, clBlue);
  v->SetLegacyBitmap(true);
  Add(*v, 10, 10, clRed, -5, 300);
  v->SetCurrentLayerIndex(0);
  TBitmap* host = v->GetTBitmap();
  ASSERT_NE(host, nullptr);
  int changes = 0;
  host->OnChange = [&](TObject*) { ++changes; };
  v->MergeLayers();
  ASSERT_EQ(v->GetTBitmap(), host);
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(host->Width(), 35);
  ASSERT_EQ(host->Height(), 310);
  EXPECT_EQ(host->PixelColor(5, 0), clBlue);
  EXPECT_EQ(host->PixelColor(0, 300), clRed);
  EXPECT_EQ(host->PixelColor(20, 150), clWhite);
  host->OnChange = nullptr;
}

TEST_F(LayerRenderTest, RotatedLayerIsDrawnAtItsRotatedSizeAndKeepsItsPlace) {
  auto v = View(100, 100, clBlack);
  TIELayer& l = Add(*v, 40, 10, clWhite, 30, 45);
  l.SetRotation(90);
  TIEBitmap out(1, 1, ie24RGB);
  v->RenderLayersTo(out);
  EXPECT_EQ(l.GetDrawnWidth(), 0);
  EXPECT_EQ(l.GetPosX(), 30);
  EXPECT_EQ(l.GetPosY(), 45);
  EXPECT_EQ(l.GetDrawnArea()[2], 10);  // drawn 10 wide and 40 high
  EXPECT_EQ(l.GetDrawnArea()[3], 40);
  EXPECT_GE(out.ReadRGBAt(l.GetDrawnArea()[0] + 5, l.GetDrawnArea()[1] + 20).r, 254);
}

TEST_F(LayerRenderTest, ApplyingARightAngleSwapsTheSizeAndKeepsThePixelsInPlace) {
  auto v = View(100, 100, clBlack);
  TIELayer& l = Add(*v, 40, 10, clWhite, 30, 45);
  l.SetRotation(90);
  TIEBitmap drawn(1, 1, ie24RGB);
  v->RenderLayersTo(drawn);
  v->ApplyLayerRotations(-1);
  EXPECT_EQ(l.GetRotation(), 0);
  EXPECT_EQ(l.Bitmap()->Width(), 10);
  EXPECT_EQ(l.Bitmap()->Height(), 40);
  TIEBitmap applied(1, 1, ie24RGB);
  v->RenderLayersTo(applied);
  for (int32_t y = 0; y < 100; y += 3)
    for (int32_t x = 0; x < 100; x += 3) ASSERT_NEAR(applied.ReadRGBAt(x, y).r, drawn.ReadRGBAt(x, y).r, 1) << x << "," << y;
}

// A rotation centre from a file may be NaN: it counts as the corner, both
// when drawn and when the rotation is made permanent.
TEST_F(LayerRenderTest, ANaNRotationCentreTurnsAboutTheCorner) {
  TPoint drawnAt[2], appliedAt[2];
  for (int k = 0; k < 2; ++k) {
    auto v = View(100, 100, clBlack);
    TIELayer& l = Add(*v, 40, 10, clWhite, 30, 45);
    l.SetRotation(30);
    l.SetRotationCenterX(k == 0 ? 0.0 : std::nan(""));
    l.SetRotationCenterY(k == 0 ? 0.0 : -std::nan(""));
    TIEBitmap drawn(1, 1, ie24RGB);
    v->RenderLayersTo(drawn);
    drawnAt[k] = {l.GetDrawnArea()[0], l.GetDrawnArea()[1]};
    v->ApplyLayerRotations(-1);
    appliedAt[k] = {l.GetPosX(), l.GetPosY()};
  }
  EXPECT_EQ(drawnAt[1], drawnAt[0]);
  EXPECT_EQ(appliedAt[1], appliedAt[0]);
}

TEST_F(LayerRenderTest, ApplyLayerSizesResamplesOnlySizedLayers) {
  auto v = View(20, 20, clBlack);
  TIELayer& a = Add(*v, 10, 10, clRed, 0, 0);
  TIELayer& b = Add(*v, 6, 6, clRed, 0, 0);
  a.SetWidth(15);
  a.SetHeight(5);
  v->ApplyLayerSizes(-1);
  EXPECT_EQ(a.Bitmap()->Width(), 15);
  EXPECT_EQ(a.Bitmap()->Height(), 5);
  EXPECT_EQ(a.GetDrawnWidth(), 0);
  EXPECT_EQ(b.Bitmap()->Width(), 6);
}

TEST_F(LayerRenderTest, OutsideMarking) {
  for (uint8_t style : {2, 3}) {
    auto v = std::make_unique<TDudarEzView>();
    v->SetHasWindow(true);
    v->SetBorderStyle(bsNone);
    v->SetBounds(0, 0, 40, 40);
    v->SetBackground(RGB(250, 10, 100));
    v->GetIEBitmap()->Allocate(20, 20, ie24RGB);
    v->GetIEBitmap()->Fill(RGB(250, 10, 100));
    v->SetLayersOutsideStyle(style);
    v->SetLayersOutsideValue(60);
    v->Update();
    TIEBitmap out(40, 40, ie24RGB);
    v->DrawViewToBitmap(out, nullptr, nullptr, true, false);
    const int32_t x0 = v->LayerAt(0).GetDrawnArea()[0], y0 = v->LayerAt(0).GetDrawnArea()[1];
    ASSERT_EQ(x0, 10);
    if (style == 2) {
      EXPECT_EQ(out.ReadRGBAt(x0 + 22, y0 + 2), IEMakeRGB(128, 128, 128));  // even row plus column
      EXPECT_EQ(out.ReadRGBAt(x0 + 23, y0 + 2), IEMakeRGB(250, 10, 100));
      EXPECT_EQ(out.ReadRGBAt(x0 + 20, y0 + 2), IEMakeRGB(250, 10, 100));  // the column x0 + w0 counts as inside
    } else {
      EXPECT_EQ(out.ReadRGBAt(x0 + 23, y0 + 2), IEMakeRGB(255, 70, 160));
      EXPECT_EQ(out.ReadRGBAt(x0 + 20, y0 + 2), IEMakeRGB(255, 70, 160));
      EXPECT_EQ(out.ReadRGBAt(x0 + 5, y0 + 5), IEMakeRGB(250, 10, 100));
    }
  }
}

TEST_F(LayerRenderTest, MaskLayerLimitsTheLayerBelow) {
  auto v = View(10, 10, clBlack);
  Add(*v, 10, 10, clWhite, 0, 0);
  TIELayer& m = Add(*v, 10, 10, clBlack, 0, 0);
  m.SetIsMask(true);
  m.SetVisible(false);
  m.Bitmap()->SetPixelFormat(ie8g);
  m.Bitmap()->Fill(0);
  m.Bitmap()->FillRect(0, 0, 4, 9, 255);
  TIEBitmap out(1, 1, ie24RGB);
  v->RenderLayersTo(out);
  EXPECT_GE(out.ReadRGBAt(2, 5).r, 254);
  EXPECT_EQ(out.ReadRGBAt(7, 5), IEMakeRGB(0, 0, 0));
  EXPECT_FALSE(v->LayerAt(1).Bitmap()->HasAlpha());  // its own alpha is given back
}

TEST_F(LayerRenderTest, GripsOfTheCurrentLayer) {
  auto v = std::make_unique<TDudarEzView>();
  v->SetHasWindow(true);
  v->SetBounds(0, 0, 204, 204);
  v->GetIEBitmap()->Allocate(200, 200, ie24RGB);
  v->Update();
  Add(*v, 50, 40, clRed, 20, 30);
  TIEBitmap out(200, 200, ie24RGB);
  v->DrawViewToBitmap(out, nullptr, nullptr, true, false);
  const TRect r = v->CurrentLayer().GetClientRect();
  EXPECT_EQ(v->LayerGripAt(r.Left, r.Top), 1);
  const auto rects = v->GetLayerGripRects(v->GetCurrentLayerIndex());
  EXPECT_EQ(v->LayerGripAt((rects[8].Left + rects[8].Right) / 2, (rects[8].Top + rects[8].Bottom) / 2), 9);
  EXPECT_EQ(v->LayerGripAt(r.Left + 12, r.Top + 12), 0);
}

TEST_F(LayerRenderTest, MergedCanvasAboveThePixelLimitIsRefused) {
  auto v = View(10, 10, clBlack);
  Add(*v, 2, 2, clRed, 2000000000, 0).SetCropped(false);
  Add(*v, 2, 2, clRed, 0, 2000000000);
  TIEBitmap out(1, 1, ie24RGB);
  EXPECT_THROW(v->RenderLayersTo(out), EOutOfMemory);
  EXPECT_EQ(v->ZoomX(), 100);
}

// Whichever layer is current, every layer is drawn: an empty current layer
// (the last one a layers file leaves current) hides none of the others.
TEST_F(LayerRenderTest, AnEmptyCurrentLayerHidesNothing) {
  auto v = View(100, 80, clBlue);
  Add(*v, 30, 30, clRed, 10, 10);
  v->AddLayer();
  v->GetIEBitmap()->Allocate(0, 0, ie24RGB);
  v->Update();
  ASSERT_EQ(v->GetCurrentLayerIndex(), 2);
  TIEBitmap out(1, 1, ie24RGB);
  v->RenderLayersTo(out);
  ASSERT_EQ(out.Width(), 100);
  ASSERT_EQ(out.Height(), 80);
  EXPECT_EQ(out.ReadRGBAt(15, 15), IEMakeRGB(255, 0, 0));
  EXPECT_EQ(out.ReadRGBAt(60, 60), IEMakeRGB(0, 0, 255));
  v->MergeLayers();
  ASSERT_EQ(v->LayerCount(), 1);
  ASSERT_EQ(v->GetIEBitmap()->Width(), 100);
  ASSERT_EQ(v->GetIEBitmap()->Height(), 80);
  EXPECT_EQ(v->GetIEBitmap()->ReadRGBAt(39, 39), IEMakeRGB(255, 0, 0));
  EXPECT_EQ(v->GetIEBitmap()->ReadRGBAt(40, 40), IEMakeRGB(0, 0, 255));
}

// A picture whose alpha channel does not match it is not drawn at all, not
// even its background: the target keeps what it had, and the channel too.
TEST_F(LayerRenderTest, AnAlphaChannelOfAnotherSizeDrawsNothing) {
  auto v = View(20, 20, clRed);
  v->GetIEBitmap()->GetAlphaBitmap()->Allocate(10, 10, ie8g);
  TIEBitmap out(50, 50, ie24RGB);
  out.Fill(clLime);
  v->DrawViewToBitmap(out, nullptr, nullptr, true, false);
  for (int32_t y = 0; y < 50; y += 7)
    for (int32_t x = 0; x < 50; x += 7) ASSERT_EQ(out.ReadRGBAt(x, y), IEMakeRGB(0, 255, 0)) << x << "," << y;
  EXPECT_EQ(v->GetIEBitmap()->AlphaChannel()->Width(), 10);
  EXPECT_EQ(v->GetIEBitmap()->AlphaChannel()->Height(), 10);
}

// OnDrawBackground gets the whole target and may take over the painting.
TEST_F(LayerRenderTest, OnDrawBackgroundMayPaintInstead) {
  for (bool handle : {false, true}) {
    auto v = std::make_unique<TDudarEzView>();
    v->SetHasWindow(true);
    v->SetBorderStyle(bsNone);
    v->SetBounds(0, 0, 40, 30);
    v->SetBackground(clYellow);
    v->GetIEBitmap()->Allocate(20, 10, ie24RGB);
    v->GetIEBitmap()->Fill(clBlue);
    v->Update();
    TRect seen{};
    int calls = 0;
    v->OnDrawBackground = [&](TObject* sender, TCanvas&, const TRect& r, bool& handled) {
      EXPECT_EQ(sender, v.get());
      seen = r;
      ++calls;
      handled = handle;
    };
    TIEBitmap out(40, 30, ie24RGB);
    out.Fill(clLime);
    v->DrawViewToBitmap(out, nullptr, nullptr, true, false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, Rect(0, 0, 40, 30));
    EXPECT_EQ(out.ReadRGBAt(2, 2), handle ? IEMakeRGB(0, 255, 0) : IEMakeRGB(255, 255, 0)) << handle;
    EXPECT_EQ(out.ReadRGBAt(20, 15), IEMakeRGB(0, 0, 255));  // the picture, centred at (10, 10)
  }
}

// The background is painted under the first layer unless that layer covers
// the whole target opaquely, and over the whole target when no layer is drawn.
TEST_F(LayerRenderTest, BackgroundIsSkippedOnlyUnderAnOpaqueCover) {
  struct Case {
    const char* what;
    int32_t picW, picH;
    std::function<void(TDudarEzView&)> set;
    int calls;
  };
  const Case cases[] = {
      {"opaque cover", 40, 30, [](TDudarEzView&) {}, 0},
      {"smaller picture", 20, 10, [](TDudarEzView&) {}, 1},
      {"half transparent layer", 40, 30, [](TDudarEzView& v) { v.LayerAt(0).SetTransparency(200); }, 1},
      {"alpha with holes", 40, 30,
       [](TDudarEzView& v) {
         v.GetIEBitmap()->GetAlphaBitmap()->Fill(255);
         v.GetIEBitmap()->GetAlphaBitmap()->FillRect(0, 0, 3, 3, 0);
         v.GetIEBitmap()->GetAlphaBitmap()->SetAllOpaque(false);
       },
       1},
      {"alpha with holes, alpha off", 40, 30,
       [](TDudarEzView& v) {
         v.GetIEBitmap()->GetAlphaBitmap()->Fill(255);
         v.GetIEBitmap()->GetAlphaBitmap()->FillRect(0, 0, 3, 3, 0);
         v.GetIEBitmap()->GetAlphaBitmap()->SetAllOpaque(false);
         v.SetEnableAlphaChannel(false);
       },
       0},
      {"no layer drawn", 40, 30, [](TDudarEzView& v) { v.LayerAt(0).SetVisible(false); }, 1},
  };
  for (const Case& c : cases) {
    auto v = std::make_unique<TDudarEzView>();
    v->SetHasWindow(true);
    v->SetBorderStyle(bsNone);
    v->SetBounds(0, 0, 40, 30);
    v->GetIEBitmap()->Allocate(c.picW, c.picH, ie24RGB);
    v->GetIEBitmap()->Fill(clBlue);
    c.set(*v);
    v->Update();
    int calls = 0;
    v->OnDrawBackground = [&](TObject*, TCanvas&, const TRect&, bool&) { ++calls; };
    TIEBitmap out(40, 30, ie24RGB);
    v->DrawViewToBitmap(out, nullptr, nullptr, true, false);
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

// Outside style 1: the parts of upper layers beyond layer 0 are drawn at
// LayersOutsideValue opacity, whole rows below it included.
TEST_F(LayerRenderTest, OutsideStyleOneFadesLayersBeyondLayerZero) {
  auto v = View(20, 20, clBlue);
  Add(*v, 10, 10, clRed, 15, 15);
  v->SetLayersOutsideStyle(1);
  v->SetLayersOutsideValue(60);
  TIEBitmap out(1, 1, ie24RGB);
  v->RenderLayersTo(out);
  ASSERT_EQ(out.Width(), 25);
  ASSERT_EQ(out.Height(), 25);
  const TRGB inside = out.ReadRGBAt(17, 17);  // the masked blend rounds full red down by one
  EXPECT_GE(inside.r, 254);
  EXPECT_EQ(inside.g, 0);
  EXPECT_EQ(inside.b, 0);
  // 60 of 255 red over the white background.
  for (TPoint p : {TPoint{23, 17}, TPoint{17, 23}, TPoint{23, 23}}) {
    const TRGB c = out.ReadRGBAt(p.X, p.Y);
    EXPECT_EQ(c.r, 255) << p.X << "," << p.Y;
    EXPECT_NEAR(c.g, 195, 1) << p.X << "," << p.Y;
    EXPECT_NEAR(c.b, 195, 1) << p.X << "," << p.Y;
  }
  EXPECT_EQ(out.ReadRGBAt(5, 5), IEMakeRGB(0, 0, 255));  // layer 0 itself is not faded
}

// Writes `angle` and `centre` into the layer's state record and reads it back,
// as a record from a stream would bring them.
void LoadPatchedRotation(TIELayer& l, double angle, double centre) {
  TMemoryStream s;
  l.SaveState(s, false);
  auto* b = static_cast<uint8_t*>(s.Memory());
  const int64_t n = s.Size();
  std::memcpy(b + n - 25, &angle, 8);
  std::memcpy(b + n - 17, &centre, 8);
  std::memcpy(b + n - 9, &centre, 8);
  s.SetPosition(0);
  l.LoadState(s);
}

constexpr double kOddValues[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), 1e300, -1e300, 2147483647.0,
                                 -2147483648.0};

// An angle from the host or a record that is NaN, infinite or huge merges as
// a finite turn: before, the merge failed for want of room for 1 x 1 pixels.
TEST_F(LayerRenderTest, OddRotationsMergeAsFiniteTurns) {
  for (const double angle : kOddValues) {
    for (const bool fromRecord : {false, true}) {
      auto v = View(30, 20, clBlue);
      TIELayer& l = Add(*v, 10, 10, clRed, 5, 5);
      if (fromRecord) LoadPatchedRotation(l, angle, 0.5);
      else l.SetRotation(angle);
      EXPECT_TRUE(std::isfinite(l.GetRotation())) << angle;
      EXPECT_NO_THROW(v->MergeLayers()) << angle << " " << fromRecord;
      EXPECT_EQ(v->LayerCount(), 1);
      TIEBitmap& merged = *v->GetIEBitmap();
      EXPECT_GE(merged.Width(), 30) << angle;
      EXPECT_LE(merged.Width(), 40) << angle;
      EXPECT_GE(merged.Height(), 20) << angle;
      EXPECT_LE(merged.Height(), 40) << angle;
    }
  }
}

// A centre from a record far away or undefined moves the turned layer, at
// worst to the end of the range; the view is drawn and tells of no failure.
TEST_F(LayerRenderTest, OddRotationCentresPaintWithoutFailing) {
  for (const double centre : kOddValues) {
    for (const double angle : {30.0, std::numeric_limits<double>::quiet_NaN()}) {
      auto v = std::make_unique<TDudarEzView>();
      v->SetHasWindow(true);
      v->SetBorderStyle(bsNone);
      v->SetBounds(0, 0, 40, 40);
      v->SetBackground(clWhite);
      v->GetIEBitmap()->Allocate(20, 20, ie24RGB);
      v->GetIEBitmap()->Fill(clBlue);
      std::string failure;
      v->OnPaintError = [&](TObject*, const std::string& why) { failure = why; };
      TIELayer& l = Add(*v, 10, 10, clRed, 5, 5);
      LoadPatchedRotation(l, angle, centre);
      EXPECT_TRUE(std::abs(l.GetRotationCenterX()) <= (1 << 29)) << centre;
      EXPECT_TRUE(std::abs(l.GetRotationCenterY()) <= (1 << 29)) << centre;
      TIEBitmap out(40, 40, ie24RGB);
      EXPECT_NO_THROW(v->DrawViewToBitmap(out, nullptr, nullptr, true, false)) << centre << " " << angle;
      v->Paint();
      EXPECT_EQ(failure, "") << centre << " " << angle;
      const int32_t x0 = v->LayerAt(0).GetDrawnArea()[0], y0 = v->LayerAt(0).GetDrawnArea()[1];
      EXPECT_EQ(out.ReadRGBAt(x0, y0), IEMakeRGB(0, 0, 255)) << centre << " " << angle;
    }
  }
}

// A layer given the worst a host can pass through its setters (an undefined
// angle or centre, transparency and magnifier rate far outside, a filter
// past the last) is painted and merged: no paint failure, no false "no
// room" reason, one layer left.
TEST_F(LayerRenderTest, WorstSetterValuesPaintAndMerge) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::pair<const char*, std::function<void(TIELayer&)>> cases[] = {
      {"angle NaN", [](TIELayer& l) { l.SetRotation(kNaN); }},
      {"angle -inf", [](TIELayer& l) { l.SetRotation(-std::numeric_limits<double>::infinity()); }},
      {"angle 30, centre NaN", [](TIELayer& l) { l.SetRotation(30), l.SetRotationCenterX(kNaN), l.SetRotationCenterY(kNaN); }},
      {"transparency INT64_MIN", [](TIELayer& l) { l.SetTransparency(INT64_MIN); }},
      {"magnifier NaN", [](TIELayer& l) { l.SetMagnify({.Enabled = true, .Rate = kNaN, .Shape = 255, .Source = 255}); }},
      {"filter 255", [](TIELayer& l) { l.SetResampleFilter(static_cast<TResampleFilter>(255)), l.SetUseResampleFilter(true); }},
      {"operation 255, mask", [](TIELayer& l) { l.SetOperation(255), l.SetIsMask(true); }},
      {"size past the range at a far place", [](TIELayer& l) { l.SetWidth(-7), l.SetHeight(INT32_MIN), l.SetPosX(-3); }},
  };
  for (const auto& [what, set] : cases) {
    auto v = std::make_unique<TDudarEzView>();
    v->SetHasWindow(true);
    v->SetBorderStyle(bsNone);
    v->SetBounds(0, 0, 40, 40);
    v->GetIEBitmap()->Allocate(30, 20, ie24RGB);
    v->GetIEBitmap()->Fill(clBlue);
    std::string failure;
    v->OnPaintError = [&](TObject*, const std::string& why) { failure = why; };
    set(Add(*v, 10, 10, clRed, 5, 5));
    v->Update();
    v->Paint();
    EXPECT_EQ(failure, "") << what;
    EXPECT_NO_THROW(v->MergeLayers()) << what;
    EXPECT_EQ(v->LayerCount(), 1) << what;
    EXPECT_GE(v->GetIEBitmap()->Width(), 30) << what;
  }
}

}  // namespace
