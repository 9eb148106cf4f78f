// Photoshop layers going into and out of a view through the I/O component.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/streams.h"
#include "imaging/io/image_io.h"
#include "imaging/view/layers/layer.h"
#include "imaging/view/view/image_view.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

// A picture whose every pixel differs from its neighbours.
void Pattern(TIEBitmap& b, int32_t w, int32_t h, uint8_t seed) {
  b.Allocate(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = b.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      p[3 * x] = static_cast<uint8_t>(x * 7 + seed);
      p[3 * x + 1] = static_cast<uint8_t>(y * 11 + seed);
      p[3 * x + 2] = static_cast<uint8_t>(x * y + seed);
    }
  }
}

// The layer's pixels as red-green-blue bytes, top row first.
std::vector<uint8_t> Rgb(TIEBitmap& b) {
  TIEBitmap copy;
  copy.Assign(&b);
  if (copy.PixelFormat() != ie24RGB) copy.SetPixelFormat(ie24RGB);
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < copy.Height(); ++y) {
    const uint8_t* p = copy.Scanline(y);
    for (int32_t x = 0; x < copy.Width(); ++x) out.insert(out.end(), {p[3 * x + 2], p[3 * x + 1], p[3 * x]});
  }
  return out;
}

TDudarEzView& Offscreen(TDudarEzView& v) {
  v.SetLegacyBitmap(false);
  return v;
}

}  // namespace

// Layers ImageMagick wrote come into the view at their places with its pixels;
// a first layer away from the origin gets a transparent canvas of the
// document's size under it.
TEST(PsdLayers, DocumentLayersFromImageMagickIntoAView) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const std::string file = dir.File("layers.psd");
  ASSERT_TRUE(extools::Run("convert -size 40x30 gradient:red-blue \\( -size 16x8 gradient:green-yellow -set page +5+7 "
                           "\\) \\( -size 10x12 plasma:fractal -set page +20+3 \\) -seed 4 -depth 8 '" +
                           file + "'"));
  TDudarEzView view;
  Offscreen(view);
  view.AddLayer();  // replaced by the document's
  TDudarEzIO& io = view.ViewIO();
  io.Params().PsdLoadLayers = true;
  io.LoadFromFile(file);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  ASSERT_EQ(view.LayerCount(), 3);

  TIELayer& canvas = view.LayerAt(0);
  EXPECT_EQ(canvas.GetPosX(), 0);
  EXPECT_EQ(canvas.Bitmap()->Width(), 40);
  EXPECT_EQ(canvas.Bitmap()->Height(), 30);
  ASSERT_TRUE(canvas.Bitmap()->HasAlpha());
  EXPECT_EQ(canvas.Bitmap()->AlphaChannel()->ReadByteAt(20, 15), 0);

  const struct {
    int index, x, y, w, h;
  } expected[] = {{1, 5, 7, 16, 8}, {2, 20, 3, 10, 12}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.index);
    TIELayer& l = view.LayerAt(e.index);
    EXPECT_EQ(l.GetPosX(), e.x);
    EXPECT_EQ(l.GetPosY(), e.y);
    ASSERT_EQ(l.Bitmap()->Width(), e.w);
    ASSERT_EQ(l.Bitmap()->Height(), e.h);
    EXPECT_TRUE(l.GetVisible());
    EXPECT_FALSE(l.GetIsMask());
    const auto theirs =
        extools::Capture("convert '" + file + "[" + std::to_string(e.index) + "]' -depth 8 rgb:- 2>/dev/null");
    EXPECT_EQ(Rgb(*l.Bitmap()), theirs);
  }
  // The picture the I/O component works on follows the view's current layer.
  EXPECT_EQ(io.GetIEBitmap(), view.GetIEBitmap());
}

// A view's layers written as a document come back with their places,
// properties and pixels; ImageMagick sees the same places.
TEST(PsdLayers, ViewLayersWrittenAndReadBack) {
  TempDir dir;
  const std::string file = dir.File("view.psd");
  {
    TDudarEzView view;
    Offscreen(view);
    Pattern(*view.GetIEBitmap(), 24, 18, 1);
    view.AddLayer();
    Pattern(*view.GetIEBitmap(), 9, 5, 90);
    TIELayer& top = view.CurrentLayer();
    top.SetPosX(6);
    top.SetPosY(4);
    top.SetName("top");
    top.SetTransparency(128);
    view.AddLayer();
    Pattern(*view.GetIEBitmap(), 4, 4, 200);
    view.CurrentLayer().SetPosX(15);
    view.CurrentLayer().SetPosY(11);
    view.CurrentLayer().SetVisible(false);
    TDudarEzIO& io = view.ViewIO();
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    EXPECT_EQ(view.LayerCount(), 3);  // saving leaves the view as it was
  }
  TDudarEzView back;
  Offscreen(back);
  TDudarEzIO& io = back.ViewIO();
  io.Params().PsdLoadLayers = true;
  io.LoadFromFile(file);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  ASSERT_EQ(back.LayerCount(), 3);
  const struct {
    int x, y, w, h, transparency;
    bool visible;
    uint8_t seed;
    const char* name;
  } expected[] = {{0, 0, 24, 18, 255, true, 1, ""}, {6, 4, 9, 5, 128, true, 90, "top"}, {15, 11, 4, 4, 255, false, 200, ""}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& e = expected[i];
    TIELayer& l = back.LayerAt(i);
    EXPECT_EQ(l.GetPosX(), e.x);
    EXPECT_EQ(l.GetPosY(), e.y);
    EXPECT_EQ(l.GetTransparency(), e.transparency);
    EXPECT_EQ(l.GetVisible(), e.visible);
    EXPECT_EQ(l.GetName(), e.name);
    TIEBitmap want;
    Pattern(want, e.w, e.h, e.seed);
    ASSERT_EQ(l.Bitmap()->Width(), e.w);
    ASSERT_EQ(l.Bitmap()->Height(), e.h);
    EXPECT_EQ(Rgb(*l.Bitmap()), Rgb(want));
  }

  // Without layer loading the merged picture is read: the top layer over the
  // background at half opacity.
  TIEBitmap merged;
  TDudarEzIO plain;
  plain.AttachBitmap(&merged);
  plain.LoadFromFile(file);
  ASSERT_FALSE(plain.Aborting()) << plain.GetAbortReason();
  ASSERT_EQ(merged.Width(), 24);
  ASSERT_EQ(merged.Height(), 18);
  TIEBitmap bottom, top;
  Pattern(bottom, 24, 18, 1);
  Pattern(top, 9, 5, 90);
  const TRGB under = bottom.ReadRGBAt(8, 6), over = top.ReadRGBAt(2, 2), got = merged.ReadRGBAt(8, 6);
  EXPECT_NEAR(got.r, (under.r + over.r) / 2, 2);
  EXPECT_NEAR(got.g, (under.g + over.g) / 2, 2);
  EXPECT_EQ(merged.ReadRGBAt(0, 0).r, bottom.ReadRGBAt(0, 0).r);

  if (!extools::Have("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  const auto places = extools::Capture("identify -format '%wx%h%X%Y;' '" + file + "' 2>/dev/null");
  EXPECT_EQ(std::string(places.begin(), places.end()), "24x18+0+0;24x18+0+0;9x5+6+4;4x4+15+11;");
}

// A document saved on a thread through a shown view's link holds the layers
// as they were when the save was queued, while the host zooms, paints and
// moves and repaints its layers meanwhile; the save's thread never renders
// through the view.
TEST(PsdLayers, BackgroundSaveWritesTheLayersAsQueued) {
  TempDir dir;
  const std::string file = dir.File("queued.psd");
  for (const bool byType : {false, true}) {
    SCOPED_TRACE(byType ? "SaveToFileFormat" : "SaveToFile");
    {
      TDudarEzView view;
      view.SetHasWindow(true);
      view.SetBounds(0, 0, 300, 200);
      Pattern(*view.GetIEBitmap(), 400, 300, 1);
      for (int32_t k = 0; k < 2; ++k) {
        view.AddLayer();
        Pattern(*view.GetIEBitmap(), 120, 90, static_cast<uint8_t>(90 + k * 60));
        view.CurrentLayer().SetPosX(10 + 50 * k);
        view.CurrentLayer().SetPosY(20);
      }
      view.Update();
      const std::thread::id host = std::this_thread::get_id();
      std::atomic<int32_t> elsewhere{0};
      view.OnViewChange = [&](TObject*, int32_t) {
        if (std::this_thread::get_id() != host) ++elsewhere;
      };
      TDudarEzIO& io = view.ViewIO();
      io.SetAsyncMode(true);
      view.SetZoom(260);
      const int32_t mapped = view.ClientToPictureX(150);
      if (byType) io.SaveToFileFormat(ioftPsd, file);
      else io.SaveToFile(file);
      // Changes that do not wait for the save first, and reads of the view's
      // mapping while the save runs.
      view.LayerAt(1).SetPosX(99);
      view.LayerAt(2).Bitmap()->Fill(clRed);
      int32_t moved = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (std::chrono::steady_clock::now() < end)
        if (view.ClientToPictureX(150) != mapped) ++moved;
      EXPECT_EQ(moved, 0);
      for (int32_t i = 0; i < 60; ++i) {
        view.SetZoom(i % 2 ? 37 : 260);
        view.LayerAt(1).SetPosX(i);
        view.LayerAt(2).Bitmap()->Fill(clRed);
        view.Paint();
      }
      io.WaitForIOThreads(false);
      ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
      EXPECT_EQ(elsewhere, 0);
    }
    TDudarEzView back;
    Offscreen(back);
    TDudarEzIO& io = back.ViewIO();
    io.Params().PsdLoadLayers = true;
    io.LoadFromFile(file);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    ASSERT_EQ(back.LayerCount(), 3);
    for (int32_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      TIELayer& l = back.LayerAt(k + 1);
      EXPECT_EQ(l.GetPosX(), 10 + 50 * k);
      EXPECT_EQ(l.GetPosY(), 20);
      TIEBitmap want;
      Pattern(want, 120, 90, static_cast<uint8_t>(90 + k * 60));
      ASSERT_EQ(l.Bitmap()->Width(), 120);
      EXPECT_EQ(Rgb(*l.Bitmap()), Rgb(want));
    }
  }
}

// Layers added to a view that keeps its own (PsdReplaceLayers off) go after them.
TEST(PsdLayers, LayersAddedAfterTheViewsOwn) {
  TempDir dir;
  const std::string file = dir.File("two.psd");
  {
    TDudarEzView view;
    Offscreen(view);
    Pattern(*view.GetIEBitmap(), 8, 8, 3);
    view.AddLayer();
    Pattern(*view.GetIEBitmap(), 3, 2, 7);
    view.ViewIO().SaveToFile(file);
    ASSERT_FALSE(view.ViewIO().Aborting());
  }
  TDudarEzView view;
  Offscreen(view);
  Pattern(*view.GetIEBitmap(), 5, 5, 50);
  TDudarEzIO& io = view.ViewIO();
  io.Params().PsdLoadLayers = true;
  io.Params().PsdReplaceLayers = false;
  io.LoadFromFile(file);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  ASSERT_EQ(view.LayerCount(), 3);
  TIEBitmap own, first, second;
  Pattern(own, 5, 5, 50);
  Pattern(first, 8, 8, 3);
  Pattern(second, 3, 2, 7);
  EXPECT_EQ(Rgb(*view.LayerAt(0).Bitmap()), Rgb(own));
  EXPECT_EQ(Rgb(*view.LayerAt(1).Bitmap()), Rgb(first));
  EXPECT_EQ(Rgb(*view.LayerAt(2).Bitmap()), Rgb(second));
}

// A document's resolution reaches the view that takes its layers, as it
// reaches one that takes its merged picture: 300 x 150 dpi stays 300 x 150.
TEST(PsdLayers, TheDocumentsResolutionReachesTheView) {
  TempDir dir;
  const std::string file = dir.File("dpi.psd");
  {
    TDudarEzView view;
    Offscreen(view);
    Pattern(*view.GetIEBitmap(), 8, 6, 3);
    view.AddLayer();
    Pattern(*view.GetIEBitmap(), 3, 2, 7);
    TDudarEzIO& io = view.ViewIO();
    io.Params().SetDpiX(300);
    io.Params().SetDpiY(150);
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  }
  for (bool layers : {false, true}) {
    SCOPED_TRACE(layers ? "with its layers" : "merged");
    TDudarEzView view;
    Offscreen(view);
    TDudarEzIO& io = view.ViewIO();
    io.Params().PsdLoadLayers = layers;
    io.LoadFromFile(file);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    EXPECT_EQ(view.LayerCount(), layers ? 2 : 1);
    EXPECT_EQ(io.Params().DpiX, 300);
    EXPECT_EQ(io.Params().DpiY, 150);
    EXPECT_EQ(view.DpiX(), 300);
    EXPECT_EQ(view.DpiY(), 150);
  }
}

// A view that keeps its own layers (PsdReplaceLayers off) and a document whose
// first layer is away from the origin: the view's layer stays first, then a
// transparent canvas of the document's size, then the document's layers.
TEST(PsdLayers, AnOffsetFirstLayerAfterTheViewsOwnGetsItsCanvas) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  const std::string file = dir.File("offset.psd");
  ASSERT_TRUE(extools::Run("convert -size 40x30 gradient:red-blue \\( -size 16x8 gradient:green-yellow -set page +5+7 "
                           "\\) \\( -size 10x12 gradient:white-black -set page +20+3 \\) -depth 8 '" + file + "'"));
  TDudarEzView view;
  Offscreen(view);
  Pattern(*view.GetIEBitmap(), 5, 5, 50);
  TDudarEzIO& io = view.ViewIO();
  io.Params().PsdLoadLayers = true;
  io.Params().PsdReplaceLayers = false;
  io.LoadFromFile(file);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  ASSERT_EQ(view.LayerCount(), 4);
  TIEBitmap own;
  Pattern(own, 5, 5, 50);
  EXPECT_EQ(Rgb(*view.LayerAt(0).Bitmap()), Rgb(own));
  TIEBitmap* canvas = view.LayerAt(1).Bitmap();
  EXPECT_EQ(canvas->Width(), 40);
  EXPECT_EQ(canvas->Height(), 30);
  ASSERT_TRUE(canvas->HasAlpha());
  EXPECT_EQ(canvas->AlphaChannel()->ReadByteAt(39, 29), 0);
  EXPECT_EQ(view.LayerAt(2).GetPosX(), 5);
  EXPECT_EQ(view.LayerAt(2).GetPosY(), 7);
  EXPECT_EQ(view.LayerAt(3).GetPosX(), 20);
  EXPECT_EQ(view.LayerAt(3).GetPosY(), 3);
}

// The merged picture a view's save writes is in its first layer's pixel
// format: a grey first layer under a colour one makes a grey document.
TEST(PsdLayers, TheMergedPictureTakesTheFirstLayersFormat) {
  for (const TIEBitmapPixelFormat first : {ie8g, ie24RGB}) {
    SCOPED_TRACE(int(first));
    TDudarEzView view;
    Offscreen(view);
    Pattern(*view.GetIEBitmap(), 8, 6, 3);
    view.GetIEBitmap()->SetPixelFormat(first);
    view.AddLayer();
    Pattern(*view.GetIEBitmap(), 3, 2, 7);
    TMemoryStream ms;
    view.ViewIO().SaveToStreamPsd(ms);
    ASSERT_FALSE(view.ViewIO().Aborting()) << view.ViewIO().GetAbortReason();
    ASSERT_GE(ms.Size(), 26);
    uint8_t head[26];
    ms.SetPosition(0);
    ms.ReadBuffer(head, 26);
    EXPECT_EQ(head[12] << 8 | head[13], first == ie8g ? 1 : 3);    // channels
    EXPECT_EQ(head[24] << 8 | head[25], first == ie8g ? 1 : 3);    // grey or RGB mode
  }
}
