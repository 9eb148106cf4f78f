// A host's event handlers that change the view from inside one of its calls:
// the call finishes on what is there after the handler, and what the handler
// removed or replaced stays usable until the call returns.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>

#include "imaging/core/processing.h"
#include "imaging/io/image_io.h"
#include "imaging/view/layers/layer.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/view/image_view.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/view/transition_effects.h"
#include "platform/files.h"
#include "platform/metafile_player.h"
#include "tests/imaging/view/view/shown_view.h"
#include "tests/metafile_builder.h"

namespace {

// An object of a host's own kind whose read unselects in its view (whose
// handlers may free the view amid the read).
struct TUnselectingObject : TIEVExtendedObject {
  static inline bool Reading = false;
  void LoadFromStream(TStream&) override {
    if (!Owner) return;
    Reading = true;
    Owner->UnselectAll();
    Reading = false;
  }
  std::unique_ptr<TIEVExtendedObject> Clone() const override { return std::make_unique<TUnselectingObject>(*this); }
};

class ViewHandlerCalls : public ShownViewTest {};

// A transition the host's one tick, past its length, runs to its end.
void RunATransitionToItsEnd(TDudarEzView& v) {
  v.PrepareTransition();
  v.GetIEBitmap()->Fill(clLime);
  v.Update();
  static uint32_t now;
  now = 0;
  v.GetTransition().Clock = [] { return now; };
  v.RunTransition(5, 1000);
  now = 2000;
  v.GetTransition().Tick();
}

// A handler's call that frees the view, then reads what the handler holds:
// the event it runs from goes with the view, but not the running handler.
struct TFreeTheView {
  std::function<void()> free;
  std::array<int32_t, 64> held = Marked();
  void operator()() const {
    free();
    EXPECT_EQ(held[63], 7);
  }
  static std::array<int32_t, 64> Marked() {
    std::array<int32_t, 64> a{};
    a.fill(7);
    return a;
  }
};

// A picture with a layer of its own colour: `n` layers over a white base.
void AddColourLayer(TDudarEzView& v, int32_t w, int32_t h, TColor c, int32_t x = 0, int32_t y = 0) {
  const int32_t i = v.AddLayer();
  TIELayer& l = v.LayerAt(i);
  l.Bitmap()->Allocate(w, h, ie24RGB);
  l.Bitmap()->Fill(c);
  l.SetPosX(x);
  l.SetPosY(y);
}

TEST_F(ViewHandlerCalls, TheLayerListAlwaysKeepsALayer) {
  // A picture goes with the mask over it only when another layer stays.
  struct Case {
    int32_t layers;  // before the mask
    int32_t removed;
    int32_t left;
  };
  for (const Case c : {Case{1, 0, 2}, Case{2, 0, 2}, Case{2, 1, 1}}) {
    SCOPED_TRACE(c.layers * 10 + c.removed);
    TDudarEzView v;
    v.GetIEBitmap()->Allocate(10, 10, ie24RGB);
    for (int32_t i = 1; i < c.layers; ++i) AddColourLayer(v, 5, 5, clRed);
    AddColourLayer(v, 10, 10, clWhite);
    v.LayerAt(v.LayerCount() - 1).SetIsMask(true);
    v.RemoveLayer(c.removed);
    EXPECT_EQ(v.LayerCount(), c.left);
    EXPECT_NO_THROW(v.CurrentLayer());
    EXPECT_NO_THROW(v.SetCurrentLayerIndex(0));
    EXPECT_NO_THROW(v.Update());
  }
}

TEST_F(ViewHandlerCalls, OutlineHandlerRemovesTheCurrentLayer) {
  TDudarEzView& v = View();
  AddColourLayer(v, 40, 40, clRed, 10, 10);
  AddColourLayer(v, 30, 30, clBlue, 20, 20);
  // The first segment drawn of each call removes the layer it is drawn for.
  bool removeNext = false;
  v.OnDrawPolygon = [&](TObject*, TIEPolygonRecord&, int32_t, TCanvas&, int32_t, int32_t) {
    if (removeNext && v.LayerCount() > 1) v.RemoveLayer(v.GetCurrentLayerIndex());
    removeNext = false;
  };
  v.SetSelectionBase(iesbClientArea);
  v.AddSelectionPoint(110, 60);
  removeNext = true;
  v.AddSelectionPoint(150, 60);
  v.AddSelectionPoint(150, 100);
  EXPECT_FALSE(removeNext);
  EXPECT_EQ(v.LayerCount(), 2);
  removeNext = true;
  ASSERT_TRUE(v.GetOutlineTimerEnabled());
  v.OutlineTimerTick();
  EXPECT_FALSE(removeNext);
  EXPECT_EQ(v.LayerCount(), 1);
}

TEST_F(ViewHandlerCalls, BitmapChangeHandlerRemovesALayerWhileSizesAndRotationsApply) {
  for (bool rotations : {false, true}) {
    SCOPED_TRACE(rotations);
    TDudarEzView v;
    v.GetIEBitmap()->Allocate(40, 40, ie24RGB);
    AddColourLayer(v, 10, 10, clRed);
    AddColourLayer(v, 12, 8, clBlue);
    for (int32_t i = 1; i < 3; ++i) {
      v.LayerAt(i).SetWidth(20);
      v.LayerAt(i).SetHeight(16);
      if (rotations) v.LayerAt(i).SetRotation(30);
    }
    bool removed = false;
    v.RegisterBitmapChangeEvent([&](TIEView*, bool destroying) {
      if (!destroying && !removed && v.LayerCount() == 3) {
        removed = true;
        v.RemoveLayer(1);
      }
    });
    if (rotations) v.ApplyLayerRotations(-1);
    else v.ApplyLayerSizes(-1);
    EXPECT_TRUE(removed);
    ASSERT_EQ(v.LayerCount(), 2);
    // The layer that stays is applied as asked.
    EXPECT_EQ(v.LayerAt(1).GetDrawnWidth(), 0);
    EXPECT_EQ(v.LayerAt(1).GetRotation(), 0);
    if (!rotations) {
      EXPECT_EQ(v.LayerAt(1).Bitmap()->Width(), 20);
    }
  }
}

// A layers stream with a PNG picture in each layer.
std::string LayersStream(int32_t layers) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(30, 20, ie24RGB);
  v.GetIEBitmap()->Fill(clWhite);
  for (int32_t i = 1; i < layers; ++i) AddColourLayer(v, 12 + i, 10, i == 1 ? clRed : clBlue, 3 * i, 2 * i);
  TMemoryStream s;
  v.WriteLayersStream(s, ioftPng);
  return {static_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size())};
}

// A 64 x 48 picture with a 32 x 32 layer over it, PNG pictures inside.
void WriteLayersFile(const std::string& file) {
  TDudarEzView w;
  w.GetIEBitmap()->Allocate(64, 48, ie24RGB);
  w.GetIEBitmap()->Fill(0x336699);
  AddColourLayer(w, 32, 32, 0x00ff00);
  TFileStream f(file, fmCreate);
  w.WriteLayersStream(f, ioftPng);
}

TMemoryStream& StreamOf(TMemoryStream& s, const std::string& bytes) {
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  return s;
}

TEST_F(ViewHandlerCalls, ProgressHandlerReplacesThePictureALayerReads) {
  const std::string bytes = LayersStream(3);
  for (bool toHost : {false, true}) {
    SCOPED_TRACE(toHost);
    TDudarEzView v;
    TIEBitmap host(9, 7, ie24RGB);
    host.Fill(clLime);
    bool replaced = false;
    v.SetOnProgress([&](TObject*, int32_t) {
      if (replaced || v.LayerCount() < 2) return;
      replaced = true;
      v.SetExternalBitmap(toHost ? &host : nullptr);
    });
    TMemoryStream s;
    // The read ends with its reason; nothing is written into the host's picture.
    EXPECT_THROW(v.ReadLayersStream(StreamOf(s, bytes)), EReadError);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(host.Width(), 9);
    EXPECT_EQ(host.ReadRGBAt(0, 0).g, 255);
    EXPECT_NO_THROW(v.Paint());
  }
}

// Attaching no picture to the I/O and processing components of a view changes
// nothing: they go on following the view's picture, so a picture the view
// later replaces and frees is never the one a load or an operation works on.
// The view's change handlers free the view, and with it the I/O or
// processing component whose call told it of the new picture: the call
// returns without touching either.
TEST_F(ViewHandlerCalls, ImageChangeHandlerFreesTheViewAmidItsComponentsCall) {
  const std::string file = TempDirectory() + "/view_freed_in_call_" + std::to_string(getpid()) + ".png";
  {
    TDudarEzView src;
    src.GetIEBitmap()->Allocate(16, 12, ie24RGB);
    src.GetIEBitmap()->Fill(0x336699);
    src.ViewIO().SaveToFile(file);
    ASSERT_FALSE(src.ViewIO().Aborting()) << src.ViewIO().GetAbortReason();
  }
  enum Call { LoadFile, LoadStream, Fill, Resample };
  for (Call call : {LoadFile, LoadStream, Fill, Resample}) {
    SCOPED_TRACE(call);
    auto* v = new TDudarEzView;
    v->GetIEBitmap()->Allocate(20, 10, ie24RGB);
    bool freed = false;
    v->OnImageChange = [&](TObject*) {
      if (std::exchange(freed, true)) return;
      delete v;
    };
    EXPECT_NO_THROW({
      switch (call) {
        case LoadFile: v->ViewIO().LoadFromFile(file); break;
        case LoadStream: {
          TFileStream f(file, fmOpenRead);
          v->ViewIO().LoadFromStreamAs(f, ioftPng);
          break;
        }
        case Fill: v->ViewProc().Fill(TRGB{1, 2, 3}); break;
        case Resample: v->ViewProc().Resample(30, 15, rfNone); break;
      }
    });
    EXPECT_TRUE(freed);
    if (!freed) delete v;
  }
  std::remove(file.c_str());
}

// A component attached to a view loads a layers or objects file into it; a
// handler of the view frees the component meanwhile: the load returns, and
// the view keeps what it read.
TEST_F(ViewHandlerCalls, ViewHandlerFreesTheComponentLoadingIntoIt) {
  const std::string file = TempDirectory() + "/view_frees_loader_" + std::to_string(getpid()) + ".layers";
  WriteLayersFile(file);
  enum Call { FileLayersObjects, FileFormat, StreamLayersObjects };
  enum Event { Progress, ImageChange };
  for (Call call : {FileLayersObjects, FileFormat, StreamLayersObjects})
    for (Event event : {Progress, ImageChange}) {
      SCOPED_TRACE(::testing::Message() << "call " << call << ", event " << event);
      TDudarEzView v;
      auto* io = new TDudarEzIO;
      io->SetAttachedDudarEz(&v);
      bool freed = false;
      auto freeIt = [&] {
        if (std::exchange(freed, true)) return;
        delete io;
      };
      if (event == Progress)
        v.SetOnProgress([&](TObject*, int32_t) { freeIt(); });
      else
        v.OnImageChange = [&](TObject*) { freeIt(); };
      EXPECT_NO_THROW({
        switch (call) {
          case FileLayersObjects: io->LoadFromFileLayersObjects(file, ioftLayers); break;
          case FileFormat: io->LoadFromFileFormat(ioftLayers, file); break;
          case StreamLayersObjects: {
            TFileStream f(file, fmOpenRead);
            io->LoadFromStreamLayersObjects(f, ioftLayers);
            break;
          }
        }
      });
      EXPECT_TRUE(freed);
      if (!freed) delete io;
      EXPECT_EQ(v.LayerCount(), 2);
    }
  std::remove(file.c_str());
}

// Readers set the file's resolution in the middle of a load: the view hears
// of it once the picture is read, before the load's own events, so a handler
// of the view freeing the view (and the component loading into it) never
// runs while the reader still writes (a vector view lays itself out again
// for a new resolution), and what a handler of those events sets stays.
TEST_F(ViewHandlerCalls, ViewHandlerFreesTheViewWhenALoadSetsItsResolution) {
  constexpr TIOFileType kImportedMetafile = -1;
  for (TIOFileType type : {ioftPng, ioftJpeg, ioftBmp, kImportedMetafile})
    for (bool vector : {false, true})
      for (bool freeIt : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "type " << type << (vector ? ", vector view" : ", view")
                                          << (freeIt ? ", freed" : ", kept"));
        TMemoryStream file;
        TMetafile metafile;
        if (type == kImportedMetafile) {
          metafile_builder::Wmf m(true, 16, 8, 96);
          m.Brush(0, 0x0000FF).Select(0).Rectangle(2, 2, 10, 6);
          const auto bytes = m.Build();
          file.Write(bytes.data(), int64_t(bytes.size()));
          file.SetPosition(0);
          metafile.LoadFromStream(file);
        } else {
          TDudarEzIO io;
          io.GetIEBitmap()->Allocate(16, 8, ie24RGB);
          io.GetIEBitmap()->Fill(0x336699);
          io.Params().SetDpiX(150);
          io.Params().SetDpiY(150);
          io.SaveToStreamAs(file, type);
        }
        TDudarEzView* v = vector ? new TDudarEzVect : new TDudarEzView;
        v->SetHasWindow(true);
        v->SetBounds(0, 0, 120, 80);
        // Scrolled far into a large picture: the smaller one loaded moves the
        // scroll position, which the view tells its handler.
        v->GetIEBitmap()->Allocate(400, 300, ie24RGB);
        v->Update();
        v->ScrollTo(300, 200);
        int32_t changes = 0, seenDpi = 0;
        v->OnViewChange = [&](TObject*, int32_t) {
          ++changes;
          if (freeIt && changes == 1) delete v;
        };
        v->OnImageChange = [&](TObject*) {
          if (freeIt || seenDpi != 0) return;
          seenDpi = v->DpiX();
          v->SetDpiX(72);
        };
        file.SetPosition(0);
        if (type == kImportedMetafile)
          EXPECT_NO_THROW(v->ViewIO().ImportMetafile(metafile, -1, -1, false, TIEDefaultDpi{150, 150}));
        else
          EXPECT_NO_THROW(v->ViewIO().LoadFromStreamAs(file, type));
        if (freeIt) {
          EXPECT_GE(changes, 1);
          continue;
        }
        EXPECT_FALSE(v->ViewIO().Aborting());
        EXPECT_EQ(v->GetIEBitmap()->Width(), 16);
        EXPECT_EQ(seenDpi, 150);
        EXPECT_EQ(v->DpiX(), 72);
        EXPECT_EQ(v->DpiY(), 150);
        delete v;
      }
}

// A save a handler of a load makes is a call of its own: it does not hand
// the view the resolution the outer load's reader holds while that reader
// still writes the picture.
TEST_F(ViewHandlerCalls, ANestedSaveLeavesTheOuterLoadsResolutionHeld) {
  for (TIOFileType type : {ioftPng, ioftJpeg, ioftBmp}) {
    SCOPED_TRACE(type);
    TMemoryStream file;
    {
      TDudarEzIO io;
      io.GetIEBitmap()->Allocate(16, 600, ie24RGB);
      io.Params().SetDpiX(150);
      io.Params().SetDpiY(150);
      io.SaveToStreamAs(file, type);
    }
    TDudarEzVect v;
    ASSERT_EQ(v.DpiX(), 300);
    int32_t dpiAfterNestedSave = 0;
    bool saved = false;
    v.ViewIO().SetOnProgress([&](TObject*, int32_t) {
      if (std::exchange(saved, true)) return;
      TMemoryStream copy;
      v.ViewIO().SaveToStreamAs(copy, ioftBmp);
      dpiAfterNestedSave = v.DpiX();
    });
    file.SetPosition(0);
    v.ViewIO().LoadFromStreamAs(file, type);
    EXPECT_EQ(dpiAfterNestedSave, 300);
    EXPECT_FALSE(v.ViewIO().Aborting()) << v.ViewIO().GetAbortReason();
    EXPECT_EQ(v.DpiX(), 150);
  }
}

TEST_F(ViewHandlerCalls, AttachingNoPictureKeepsTheComponentsOnTheViewsPicture) {
  TMemoryStream png;
  {
    TDudarEzView src;
    src.GetIEBitmap()->Allocate(40, 30, ie24RGB);
    src.GetIEBitmap()->Fill(clRed);
    src.ViewIO().SaveToStreamPng(png);
  }
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(30, 20, ie24RGB);
  v.ViewIO().AttachBitmap(nullptr);
  v.ViewProc().AttachBitmap(nullptr);
  TIEBitmap ext(10, 10, ie24RGB);
  v.SetExternalBitmap(&ext);
  v.SetExternalBitmap(nullptr);
  const int32_t added = v.AddLayer();
  v.SetCurrentLayerIndex(added);
  v.RemoveLayer(added);
  png.SetPosition(0);
  v.ViewIO().LoadFromStreamAs(png, ioftPng);
  EXPECT_FALSE(v.ViewIO().Aborting());
  EXPECT_EQ(v.GetIEBitmap()->Width(), 40);
  EXPECT_EQ(v.ViewIO().GetIEBitmap(), v.GetIEBitmap());
  v.ViewProc().Resample(20, 15, rfNone);
  EXPECT_EQ(v.GetIEBitmap()->Width(), 20);
  EXPECT_EQ(ext.Width(), 10);
}

// A picture given to the components that its owner later frees (a layer
// removed, the alpha channel dropped) is forgotten at their next call: the
// I/O component refuses loads and saves as with no picture, the processing
// component does nothing, and neither reads the freed picture.
// A host's wrap of a layer's class-library bitmap outlives the layer: it is
// left empty, not reading the freed bitmap.
TEST_F(ViewHandlerCalls, AHostWrapOfARemovedLayersBitmapIsLeftEmpty) {
  TDudarEzView& v = View();
  const int32_t i = v.AddLayer();
  v.LayerAt(i).Bitmap()->Allocate(30, 20, ie24RGB);
  TIEBitmap wrap;
  wrap.WrapTBitmap(v.LayerAt(i).Bitmap()->GetTBitmap(), false);
  ASSERT_EQ(wrap.GetWidth(), 30);
  v.RemoveLayer(i);
  EXPECT_EQ(wrap.GetWidth(), 0);
  EXPECT_EQ(wrap.Scanline(0), nullptr);
  v.Paint();
}

TEST_F(ViewHandlerCalls, ComponentsForgetAnAttachedPictureItsOwnerFrees) {
  TMemoryStream png;
  {
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(12, 8, ie24RGB);
    saver.GetIEBitmap()->Fill(clRed);
    saver.SaveToStreamPng(png);
  }
  struct Case {
    const char* name;
    std::function<TIEBitmap*(TDudarEzView&)> picture;
    std::function<void(TDudarEzView&)> free;
  };
  auto addedLayer = [](TDudarEzView& v) {
    AddColourLayer(v, 30, 20, clBlue);
    return v.LayerAt(v.LayerCount() - 1).Bitmap();
  };
  const Case cases[] = {
      {"RemoveLayer", addedLayer, [](TDudarEzView& v) { v.RemoveLayer(v.LayerCount() - 1); }},
      {"RemoveAllLayers", addedLayer, [](TDudarEzView& v) { v.RemoveAllLayers(); }},
      {"RemoveAlphaChannel", [](TDudarEzView& v) { return v.GetIEBitmap()->GetAlphaBitmap(); },
       [](TDudarEzView& v) { v.RemoveAlphaChannel(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzView v;
    v.GetIEBitmap()->Allocate(50, 40, ie24RGB);
    TDudarEzIO io;
    TDudarEzProc proc;
    TIEBitmap* picture = c.picture(v);
    ASSERT_NE(picture, nullptr);
    io.AttachBitmap(picture);
    proc.AttachBitmap(picture);
    c.free(v);
    EXPECT_EQ(io.GetIEBitmap(), nullptr);
    EXPECT_EQ(proc.Bitmap(), nullptr);
    const int32_t w = v.GetIEBitmap()->Width(), h = v.GetIEBitmap()->Height();

    proc.Resample(5, 5, rfNone);
    proc.Fill(TRGB{0, 255, 0});
    EXPECT_EQ(proc.Bitmap(), nullptr);

    TMemoryStream out;
    io.SaveToStreamPng(out);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.GetAbortReason(), "no picture is attached");
    EXPECT_EQ(out.Size(), 0);
    png.SetPosition(0);
    io.LoadFromStreamAs(png, ioftPng);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(io.GetAbortReason(), "no picture is attached");
    EXPECT_EQ(io.GetIEBitmap(), nullptr);

    EXPECT_EQ(v.GetIEBitmap()->Width(), w);
    EXPECT_EQ(v.GetIEBitmap()->Height(), h);
  }
}

// The same handler on a plain load of the view's I/O component: the picture
// the load writes stays alive until it returns, and the host's is not
// written.
TEST_F(ViewHandlerCalls, ProgressHandlerReplacesThePictureAPlainLoadWrites) {
  TMemoryStream png;
  {
    TDudarEzView src;
    src.GetIEBitmap()->Allocate(300, 200, ie24RGB);
    src.GetIEBitmap()->Fill(clRed);
    src.ViewIO().SaveToStreamPng(png);
  }
  for (bool toHost : {false, true}) {
    SCOPED_TRACE(toHost);
    TDudarEzView v;
    TIEBitmap host(9, 7, ie24RGB);
    host.Fill(clLime);
    int calls = 0;
    v.ViewIO().SetOnProgress([&](TObject*, int32_t) {
      if (calls++ == 1) v.SetExternalBitmap(toHost ? &host : nullptr);
    });
    png.SetPosition(0);
    EXPECT_NO_THROW(v.ViewIO().LoadFromStreamAs(png, ioftPng));
    EXPECT_GT(calls, 1);
    EXPECT_EQ(host.Width(), 9);
    EXPECT_EQ(host.ReadRGBAt(0, 0).g, 255);
    EXPECT_NO_THROW(v.Paint());
  }
}

// A view's picture replaced or its layer removed: the navigator shows the
// new current picture before any handler runs, and the former one, which the
// navigator showed, is not read after it was freed.
TEST_F(ViewHandlerCalls, BitmapChangeHandlerUpdatesANavigatorWhileThePictureIsReplaced) {
  TIEBitmap host(17, 11, ie24RGB);
  struct TCase {
    const char* name;
    int32_t current;
    std::function<void(TDudarEzView&)> act;
  };
  const TCase cases[] = {
      {"host picture on the added layer", 1, [&](TDudarEzView& v) { v.SetExternalBitmap(&host); }},
      {"host picture on layer 0", 0, [&](TDudarEzView& v) { v.SetExternalBitmap(&host); }},
      {"own picture on the added layer", 1, [](TDudarEzView& v) { v.SetExternalBitmap(nullptr); }},
      {"own picture on layer 0", 0, [](TDudarEzView& v) { v.SetExternalBitmap(nullptr); }},
      {"current layer removed", 1, [](TDudarEzView& v) { v.RemoveLayer(1); }},
      {"layer 0 removed", 0, [](TDudarEzView& v) { v.RemoveLayer(0); }},
      {"all layers removed", 1, [](TDudarEzView& v) { v.RemoveAllLayers(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzView navigator;
    TDudarEzView v;
    AddColourLayer(v, 40, 30, 0x0000FF);
    v.SetCurrentLayerIndex(c.current);
    v.SetNavigator(&navigator);
    ASSERT_EQ(navigator.GetIEBitmap(), v.GetIEBitmap());
    int32_t calls = 0, navigatorBehind = 0;
    v.RegisterBitmapChangeEvent([&](TIEView*, bool destroying) {
      if (destroying) return;
      ++calls;
      if (navigator.GetIEBitmap() != v.GetIEBitmap()) ++navigatorBehind;
      v.Update();
    });
    c.act(v);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(navigatorBehind, 0);
    EXPECT_EQ(navigator.GetIEBitmap(), v.GetIEBitmap());
    EXPECT_EQ(navigator.LayerAt(0).Bitmap(), v.GetIEBitmap());
    EXPECT_EQ(v.CurrentLayer().Bitmap(), v.GetIEBitmap());
    navigator.Update();
    v.SetNavigator(nullptr);
  }
}

// The navigator's update, run when it takes its fixed-size selection, may
// free the navigator: the view ends the link without selecting on it.
TEST_F(ViewHandlerCalls, NavigatorFreedByItsOwnUpdateWhileItTakesTheViewsBox) {
  TDudarEzView& v = View();
  auto navigator = std::make_unique<TDudarEzView>();
  TDudarEzView* nav = navigator.get();
  nav->OnViewChange = [&navigator, nav](TObject*, int32_t) {
    if (nav->GetSelectionAspectRatio() == 0) navigator.reset();
  };
  v.SetNavigator(nav);
  EXPECT_FALSE(navigator);
  v.SetZoom(200);
  v.Paint();
}

TEST_F(ViewHandlerCalls, HandlerKeepingLayerZeroCurrentLeavesItsPicture) {
  const std::string bytes = LayersStream(3);
  TDudarEzView v;
  v.RegisterBitmapChangeEvent([&](TIEView*, bool destroying) {
    if (!destroying) v.SetCurrentLayerIndex(0);
  });
  TMemoryStream s;
  try {
    v.ReadLayersStream(StreamOf(s, bytes));
  } catch (const EReadError&) {
  }
  // The first record's picture stays the first layer's: no later record
  // lands on it.
  EXPECT_EQ(v.LayerAt(0).Bitmap()->Width(), 30);
  EXPECT_EQ(v.LayerAt(0).Bitmap()->ReadRGBAt(0, 0).b, 255);
  EXPECT_EQ(v.LayerAt(0).Bitmap()->ReadRGBAt(0, 0).r, 255);
}

TEST_F(ViewHandlerCalls, RowCacheServesEveryLayerAndOnlyItsTarget) {
  TDudarEzView v;
  v.SetBounds(0, 0, 80, 60);
  v.GetIEBitmap()->Allocate(40, 30, ie24RGB);
  v.GetIEBitmap()->Fill(clWhite);
  AddColourLayer(v, 10, 8, clRed, 5, 4);
  v.SetZoom(150);
  auto draw = [&](TIEBitmap& out, TIEBitmap::TRenderTables* cache) {
    out.Allocate(80, 60, ie24RGB);
    out.Fill(0);
    v.DrawViewToBitmap(out, cache, nullptr, true, false);
  };
  TIEBitmap reference;
  draw(reference, nullptr);
  TIEBitmap::TRenderTables cache;
  auto first = std::make_unique<TIEBitmap>();
  draw(*first, &cache);
  auto differences = [&](TIEBitmap& b) {
    int32_t n = 0;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 80; ++x) {
        const TRGB p = b.ReadRGBAt(x, y), q = reference.ReadRGBAt(x, y);
        n += p.r != q.r || p.g != q.g || p.b != q.b;
      }
    return n;
  };
  EXPECT_EQ(differences(*first), 0);
  // The cache drawn into another target: that target gets the view, the
  // first one (gone) nothing.
  first.reset();
  TIEBitmap second;
  draw(second, &cache);
  EXPECT_EQ(differences(second), 0);
}

// A layer's frame moves the target's rows into a class-library bitmap half-way
// through the paint: the cached rows of the earlier layer are not written
// through again.
TEST_F(ViewHandlerCalls, RowCacheFollowsATargetThatMovesItsRows) {
  TDudarEzView v;
  v.SetBounds(0, 0, 80, 60);
  v.GetIEBitmap()->Allocate(40, 30, ie24RGB);
  v.GetIEBitmap()->Fill(clWhite);
  v.LayerAt(0).SetShowFrame(true);
  AddColourLayer(v, 10, 8, clRed, 5, 4);
  TIEBitmap reference(80, 60, ie24RGB), out(80, 60, ie24RGB);
  reference.Fill(0);
  out.Fill(0);
  ASSERT_EQ(out.Location(), ieInMemory);
  v.DrawViewToBitmap(reference, nullptr, nullptr, false, true);
  TIEBitmap::TRenderTables cache;
  v.DrawViewToBitmap(out, &cache, nullptr, false, true);
  int32_t red = 0, differences = 0;
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      const TRGB p = out.ReadRGBAt(x, y), q = reference.ReadRGBAt(x, y);
      differences += p.r != q.r || p.g != q.g || p.b != q.b;
      red += p.r == 255 && p.g == 0 && p.b == 0;
    }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(red, 0);
}

// Rows a cache holds serve only the storage they were taken from, even
// where its first and last rows lie at the same addresses (here the middle
// ones lead elsewhere): the whole target is drawn, nothing outside it.
TEST_F(ViewHandlerCalls, RowCacheServesOnlyTheStorageItWasTakenFrom) {
  TDudarEzView v;
  v.SetBounds(0, 0, 50, 50);
  v.GetIEBitmap()->Allocate(50, 50, ie24RGB);
  v.GetIEBitmap()->Fill(clRed);
  v.Update();
  for (bool throughTheView : {true, false}) {
    SCOPED_TRACE(throughTheView);
    TIEBitmap out(50, 50, ie24RGB), elsewhere(50, 50, ie24RGB);
    out.Fill(0);
    elsewhere.Fill(0);
    TIEBitmap::TRenderTables cache;
    for (int32_t y = 0; y < 50; ++y) cache.DestRows.push_back(y == 0 || y == 49 ? out.Scanline(y) : elsewhere.Scanline(y));
    if (throughTheView) {
      v.DrawViewToBitmap(out, &cache, nullptr, false, false);
    } else {
      v.GetIEBitmap()->RenderTo(&out, &cache, nullptr, 0, 0, 50, 50, 0, 0, 50, 50, false, true, 255, rfNone, false, 0);
    }
    EXPECT_EQ(out.ReadRGBAt(25, 25).r, 255);
    EXPECT_EQ(elsewhere.ReadRGBAt(25, 25).r, 0);
  }
}

// Paint handlers that resize the view and paint it again: the paint going
// on copies nothing from pictures of the old size, and a canvas it handed
// out stays drawable.
TEST_F(ViewHandlerCalls, PaintHandlerResizesAndPaintsTheViewAgain) {
  enum { kBackBuffer, kBackground, kCanvas };
  for (int what : {kBackBuffer, kBackground, kCanvas}) {
    for (const int32_t side : {20, 700}) {
      SCOPED_TRACE(what * 10000 + side);
      TDudarEzView& v = View();
      int32_t calls = 0;
      auto resize = [&] {
        if (calls++ > 0) return false;
        v.SetBounds(0, 0, side, side);
        v.Paint();
        return true;
      };
      if (what == kBackBuffer) v.OnDrawBackBuffer = [&](TObject*) { resize(); };
      if (what == kBackground) v.OnDrawBackground = [&](TObject*, TCanvas&, const TRect&, bool&) { resize(); };
      if (what == kCanvas)
        v.OnDrawCanvas = [&](TObject*, TCanvas& c, const TRect&) {
          if (resize()) c.FillRect(Rect(0, 0, 300, 200));
        };
      v.SetZoom(50);  // the background shows around the picture
      v.Update();
      v.Paint();
      EXPECT_GT(calls, 0);
      const int32_t client = side - 2 * v.BorderWidth();
      EXPECT_EQ(v.GetBackBuffer()->Width(), client);
      EXPECT_EQ(v.GetWindowBitmap()->Height(), client);
    }
  }
}

// A handler that gives the current layer a picture of its own through the
// layer while a paint draws it or an operation reads it: the former picture
// stays alive until the call returns, and the view shows the new one.
TEST_F(ViewHandlerCalls, HandlerGivesTheLayerAnotherPictureThroughTheLayer) {
  enum { kPaint, kResample, kResampleInto };
  for (int call : {kPaint, kResample, kResampleInto}) {
    SCOPED_TRACE(call);
    TDudarEzView& v = View();
    AddColourLayer(v, 100, 100, clWhite);
    v.LayerAt(1).SetIsMask(true);
    v.SetCurrentLayerIndex(0);
    v.Update();
    TIEBitmap* given = nullptr;
    auto swap = [&] {
      if (given) return;
      given = new TIEBitmap(60, 60, ie24RGB);
      given->Fill(clLime);
      v.LayerAt(0).SetBitmap(given, true);
    };
    TIEBitmap dst;
    if (call == kPaint) {
      v.OnDrawBackground = [&](TObject*, TCanvas&, const TRect&, bool&) { swap(); };
      v.Paint();
    } else {
      v.ViewProc().SetOnProgress([&](TObject*, int32_t) { swap(); });
      if (call == kResample) v.ViewProc().Resample(400, 300, rfLanczos3);
      else v.ViewProc().ResampleInto(&dst, 50, 50, rfBicubic);
    }
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(v.LayerAt(0).Bitmap(), given);
    EXPECT_EQ(v.GetIEBitmap(), given);
    // Nothing of an operation's result lands in the picture the handler gave.
    EXPECT_EQ(given->Width(), 60);
    EXPECT_EQ(given->ReadRGBAt(5, 5).g, 255);
    v.OnDrawBackground = nullptr;
    v.ViewProc().SetOnProgress(nullptr);
    EXPECT_NO_THROW(v.Update());
    EXPECT_NO_THROW(v.Paint());
  }
}

TEST_F(ViewHandlerCalls, GripHandlerGivingAHostPictureKeepsItsAlpha) {
  TDudarEzView& v = View();
  AddColourLayer(v, 20, 20, clRed, 10, 10);
  AddColourLayer(v, 20, 20, clWhite, 10, 10);
  v.LayerAt(2).SetIsMask(true);
  v.SetCurrentLayerIndex(1);
  v.LayerAt(1).SetLocked(false);
  v.LayerAt(1).SetShowFrame(true);
  v.SetMouseInteract(Items({miResizeLayers}));
  TIEBitmap host(20, 20, ie24RGB);
  host.Fill(clLime);
  host.GetAlphaBitmap()->Fill(77);
  bool given = false;
  v.OnDrawLayerGrip = [&](TObject*, TBitmap&, int32_t, int32_t, const TRect&) {
    if (given) return;
    given = true;
    v.SetExternalBitmap(&host);
  };
  v.Update();
  v.Paint();
  ASSERT_TRUE(given);
  ASSERT_TRUE(host.HasAlpha());
  EXPECT_EQ(host.AlphaChannel()->Scanline(5)[5], 77);
  EXPECT_NO_THROW(v.Paint());
  EXPECT_EQ(host.AlphaChannel()->Scanline(5)[5], 77);
}

TEST_F(ViewHandlerCalls, BitmapChangeHandlerSyncsLayersWhileOneIsAdded) {
  TDudarEzView v;
  v.GetIEBitmap()->Allocate(30, 20, ie24RGB);
  v.GetIEBitmap()->Fill(clWhite);
  AddColourLayer(v, 10, 8, clRed);
  v.SetLayersSameSize(true);
  v.RegisterBitmapChangeEvent([&](TIEView*, bool destroying) {
    if (!destroying) v.SyncLayers();
  });
  for (int32_t i = 0; i < 3; ++i) EXPECT_NO_THROW(v.AddLayer());
  EXPECT_EQ(v.LayerCount(), 5);
  for (int32_t i = 0; i < v.LayerCount(); ++i) EXPECT_EQ(v.LayerAt(i).Bitmap()->Width(), 30);
}

// A bitmap-change handler that removes the layer being added, or makes
// the first layer current again, while AddLayer runs: AddLayer clears only
// a new layer still in the list and returns where it is.
TEST_F(ViewHandlerCalls, BitmapChangeHandlerRemovesOrLeavesTheLayerBeingAdded) {
  enum { kRemove, kFirstCurrent };
  for (int what : {kRemove, kFirstCurrent}) {
    SCOPED_TRACE(what);
    TDudarEzView v;
    v.GetIEBitmap()->Allocate(20, 10, ie24RGB);
    v.GetIEBitmap()->Fill(clRed);
    bool armed = false;
    v.RegisterBitmapChangeEvent([&](TIEView*, bool destroying) {
      if (destroying || !armed) return;
      armed = false;
      if (what == kRemove)
        v.RemoveLayer(v.LayerCount() - 1);
      else
        v.SetCurrentLayerIndex(0);
    });
    armed = true;
    const int32_t at = v.AddLayer();
    EXPECT_FALSE(armed);
    EXPECT_EQ(v.LayerCount(), what == kRemove ? 1 : 2);
    EXPECT_EQ(at, v.LayerCount() - 1);
    // The first layer keeps its picture.
    EXPECT_EQ(v.LayerAt(0).Bitmap()->Width(), 20);
    EXPECT_EQ(v.LayerAt(0).Bitmap()->ReadRGBAt(5, 5).r, 255);
    EXPECT_EQ(v.LayerAt(0).Bitmap()->ReadRGBAt(5, 5).g, 0);
    EXPECT_NO_THROW(v.Update());
  }
}

TEST_F(ViewHandlerCalls, TransitionForgetsAPanZoomSourceThatEnds) {
  TDudarEzView& v = View();
  TIETransitionEffects& t = v.GetTransition();
  uint32_t now = 1000;
  t.Clock = [&] { return now; };
  TIEBitmap from(40, 30, ie24RGB), to(40, 30, ie24RGB);
  from.Fill(clRed);
  to.Fill(clBlue);
  t.SetFromPicture(from);
  auto source = std::make_unique<TIEBitmap>(200, 150, ie24RGB);
  source->Fill(clLime);
  t.SetPanZoom(source.get(), {0, 0, 100, 75}, {50, 40, 150, 115});
  t.Start(to, 31, 1000, iettLinear, false);
  now += 300;
  t.Tick();
  EXPECT_EQ(t.GetPanZoomSource(), source.get());
  source.reset();
  now += 300;
  t.Tick();
  EXPECT_EQ(t.GetPanZoomSource(), nullptr);
  now += 600;
  t.Tick();
  EXPECT_FALSE(t.IsRunning());
}

// An undo handler that replaces the layer a drag moves or rotates: the drag
// goes on with the layer now at its place, the whole of each step applied to
// it; a layer it locks, or removes with nothing in its place, ends the step.
TEST_F(ViewHandlerCalls, UndoHandlerReplacesTheLayerADragWorksOn) {
  enum Change { kReplace, kLock, kRemove };
  for (const bool rotate : {false, true})
    for (const Change change : {kReplace, kLock, kRemove}) {
      SCOPED_TRACE(std::to_string(rotate) + " " + std::to_string(change));
      TDudarEzView v;
      v.SetHasWindow(true);
      v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
      AddColourLayer(v, 30, 30, clRed);
      v.SetLayersAutoUndo(true);
      v.SetMouseInteract(rotate ? (1u << miRotateLayers) : (1u << miMoveLayers));
      v.Update();
      v.Paint();
      int saves = 0;
      v.SetOnSaveUndo([&](TObject*, TIEUndoSource) {
        ++saves;
        if (change == kLock) {
          v.LayerAt(1).SetLocked(true);
          return;
        }
        v.RemoveLayer(1);
        if (change == kReplace) AddColourLayer(v, 30, 30, clBlue);
      });
      // A rotation is pressed outside the layer, below and right of its centre.
      const int32_t x0 = rotate ? 45 : 10, y0 = rotate ? 45 : 10;
      v.MouseDown(mbLeft, 0, x0, y0);
      v.MouseMove(0, rotate ? x0 : 40, rotate ? 25 : 40);
      v.MouseMove(0, rotate ? x0 : 60, rotate ? 5 : 60);
      v.MouseUp(mbLeft, 0, rotate ? x0 : 60, rotate ? 5 : 60);
      EXPECT_EQ(saves, 1);
      if (change == kRemove) {
        EXPECT_EQ(v.LayerCount(), 1);
        continue;
      }
      ASSERT_EQ(v.LayerCount(), 2);
      const TIELayer& l = v.LayerAt(1);
      const bool moved = rotate ? l.GetRotation() != 0 : l.GetPosX() != 0 || l.GetPosY() != 0;
      EXPECT_EQ(moved, change == kReplace);
      if (change == kReplace && !rotate) {
        EXPECT_EQ(l.GetPosX(), 50);
        EXPECT_EQ(l.GetPosY(), 50);
      }
    }
}

// The same for a resize by the top-left grip: a layer the undo handler
// locks keeps its size, one it puts in place of the current layer takes the
// whole step.
TEST_F(ViewHandlerCalls, UndoHandlerLocksOrReplacesTheLayerAResizeWorksOn) {
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "lock" : "replace");
    TDudarEzView v;
    v.SetHasWindow(true);
    v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
    AddColourLayer(v, 30, 30, clRed);
    v.SetLayersAutoUndo(true);
    v.SetMouseInteract(1u << miResizeLayers);
    v.Update();
    v.Paint();
    v.SetOnSaveUndo([&](TObject*, TIEUndoSource) {
      if (lock) {
        v.CurrentLayer().SetLocked(true);
        return;
      }
      v.RemoveLayer(1);
      AddColourLayer(v, 30, 30, clBlue);
    });
    const TRect g = v.GetLayerGripRects(1)[0];
    const int32_t x0 = (g.Left + g.Right) / 2, y0 = (g.Top + g.Bottom) / 2;
    v.MouseDown(mbLeft, 0, x0, y0);
    v.MouseMove(0, x0 - 10, y0 - 10);
    v.MouseMove(0, x0 - 20, y0 - 20);
    v.MouseUp(mbLeft, 0, x0 - 20, y0 - 20);
    ASSERT_EQ(v.LayerCount(), 2);
    TIELayer& l = v.LayerAt(1);
    EXPECT_EQ(l.GetWidth(), lock ? 30 : 50);
    EXPECT_EQ(l.GetPosX(), lock ? 0 : -20);
  }
}

// A file the view loads in the background, and a shown view the host keeps
// changing meanwhile: the view changes only when the host dispatches.
class BackgroundLoad : public ViewHandlerCalls {
protected:
  std::string file_;
  void TearDown() override {
    if (!file_.empty()) std::remove(file_.c_str());
    ViewHandlerCalls::TearDown();
  }
  void SavePicture(int32_t w, int32_t h) {
    file_ = TempDirectory() + "/view_background_" + std::to_string(getpid()) + ".png";
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(w, h, ie24RGB);
    saver.GetIEBitmap()->Fill(clRed);
    saver.SaveToFile(file_);
    ASSERT_FALSE(saver.Aborting());
  }
  // A 120 x 90 picture beside the first one, for a second load.
  std::string SaveOtherPicture(const std::string& suffix) {
    const std::string name = file_ + suffix;
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(120, 90, ie24RGB);
    saver.SaveToFile(name);
    EXPECT_FALSE(saver.Aborting());
    return name;
  }
  // A second shown view, freed with `owner`.
  static TDudarEzView& SecondView(std::unique_ptr<TComponent>& owner) {
    owner = std::make_unique<TComponent>();
    auto* v = new TDudarEzView(owner.get());
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 100, 100);
    v->GetIEBitmap()->Allocate(10, 10, ie24RGB);
    return *v;
  }
};

TEST_F(BackgroundLoad, PictureReachesTheViewWhenTheHostDispatches) {
  SavePicture(70, 50);
  TDudarEzView& v = View();
  const std::thread::id host = std::this_thread::get_id();
  std::atomic<int> changes{0}, elsewhere{0};
  v.OnImageChange = [&](TObject*) {
    ++changes;
    if (std::this_thread::get_id() != host) ++elsewhere;
  };
  TDudarEzIO& io = v.ViewIO();
  io.SetAsyncMode(true);
  io.LoadFromFile(file_);
  // The host goes on with its view meanwhile.
  for (int32_t i = 0; i < 20; ++i) {
    v.AddLayer();
    v.SetZoom(i % 2 ? 50 : 200);
    v.Paint();
    v.RemoveAllLayers();
    v.Paint();
  }
  io.WaitForIOThreads(false);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(v.GetIEBitmap()->Width(), 100);
  v.Paint();
  v.DispatchPostedMessages();
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(v.GetIEBitmap()->Width(), 70);
  EXPECT_EQ(v.GetImageWidth(), 70);
  EXPECT_EQ(v.GetIEBitmap()->ReadRGBAt(3, 3).r, 255);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(elsewhere, 0);
  v.Paint();
}

// The view's progress and finish handlers, called from its queue at the
// delivery, may assign another one: what they hold is not freed under them.
TEST_F(BackgroundLoad, ViewHandlersAssigningTheirOwnEventAtTheDelivery) {
  SavePicture(70, 50);
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finish" : "progress");
    TDudarEzView& v = View();
    // Too large to be kept inside the handler object: freed when replaced.
    struct Large {
      std::array<int32_t, 64> pad{};
    };
    Large held;
    held.pad.fill(7);
    int32_t seen = 0;
    if (finish)
      v.SetOnFinishWork([&, held](TObject*) {
        v.SetOnFinishWork(nullptr);
        seen = held.pad[63];
      });
    else
      v.SetOnProgress([&, held](TObject*, int32_t) {
        v.SetOnProgress(nullptr);
        seen = held.pad[63];
      });
    TDudarEzIO& io = v.ViewIO();
    io.SetAsyncMode(true);
    io.LoadFromFile(file_);
    io.WaitForIOThreads(false);
    v.DispatchPostedMessages();
    EXPECT_EQ(v.GetIEBitmap()->Width(), 70);
    EXPECT_EQ(seen, 7);
  }
}

// Steps deferred to the delivery belong to the loading thread: one the host
// defers meanwhile (or with no load at all) runs at once, never racing the
// thread's own (the PNG's resolution) nor waiting for a delivery that may not
// come.
TEST_F(BackgroundLoad, AStepTheHostDefersRunsAtOnce) {
  SavePicture(700, 500);
  TDudarEzView& v = View();
  TDudarEzIO& io = v.ViewIO();
  io.SetAsyncMode(true);
  int32_t ran = 0;
  io.DeferToDelivery([&] { ++ran; });
  io.DeferToDelivery({});
  EXPECT_EQ(ran, 1);
  io.LoadFromFile(file_);
  for (int32_t i = 0; i < 300; ++i) {
    io.DeferToDelivery([&] { ++ran; });
    io.DeferToDelivery({});
    ASSERT_EQ(ran, i + 2);
  }
  io.WaitForIOThreads(false);
  v.DispatchPostedMessages();
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(v.GetIEBitmap()->Width(), 700);
  EXPECT_EQ(ran, 301);
}

// A view without a window, painted off-screen or only drawn into bitmaps:
// the loading thread leaves its picture alone while the host paints and
// changes it.
TEST_F(BackgroundLoad, PictureReachesAViewWithoutAWindowWhenTheHostDispatches) {
  SavePicture(700, 500);
  for (bool offScreen : {true, false}) {
    SCOPED_TRACE(offScreen ? "off-screen" : "drawn into bitmaps");
    TDudarEzView v;
    v.SetOffScreen(offScreen);
    v.SetBounds(0, 0, 300, 200);
    v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
    v.Update();
    TIEBitmap drawn(300, 200, ie24RGB);
    TDudarEzIO& io = v.ViewIO();
    io.SetAsyncMode(true);
    io.LoadFromFile(file_);
    for (int32_t i = 0; i < 40; ++i) {
      v.Paint();
      v.DrawViewToBitmap(drawn, nullptr, nullptr, true, true);
      v.SetZoom(i % 2 ? 50 : 200);
      if (i % 8 == 0) v.AddLayer();
      if (i % 8 == 4) v.RemoveAllLayers();
    }
    io.WaitForIOThreads(false);
    EXPECT_EQ(v.GetIEBitmap()->Width(), 100);
    v.DispatchPostedMessages();
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(v.GetIEBitmap()->Width(), 700);
    EXPECT_EQ(v.GetIEBitmap()->ReadRGBAt(3, 3).r, 255);
    v.Paint();
  }
}

TEST_F(BackgroundLoad, LayersFileReachesTheViewWhenTheHostDispatches) {
  file_ = TempDirectory() + "/view_background_" + std::to_string(getpid()) + ".layers";
  {
    const std::string bytes = LayersStream(3);
    TFileStream f(file_, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  TDudarEzView& v = View();
  TDudarEzIO& io = v.ViewIO();
  io.SetAsyncMode(true);
  io.LoadFromFileAs(file_, ioftLayers);
  v.Paint();
  io.WaitForIOThreads(false);
  EXPECT_EQ(v.LayerCount(), 1);
  v.Paint();
  v.DispatchPostedMessages();
  EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
  EXPECT_EQ(v.LayerCount(), 3);
  v.Paint();
}

// Calls the host makes on the view's I/O component while a background load
// for the view runs: each first takes the load's result, so what it saves or
// reads is the whole new picture, never the half-read one, and the view
// shows the new picture once the call returns.
TEST_F(BackgroundLoad, HostCallsDuringTheLoadTakeItsResultFirst) {
  SavePicture(1500, 1000);
  const std::string stem = TempDirectory() + "/view_background_" + std::to_string(getpid());
  const std::string small = stem + "_small.png", pdf = stem + ".pdf", bmp = stem + ".bmp";
  {
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(10, 7, ie24RGB);
    saver.SaveToFile(small);
    ASSERT_FALSE(saver.Aborting());
  }
  auto isNewPicture = [](TIEBitmap& b) {
    EXPECT_EQ(b.Width(), 1500);
    EXPECT_EQ(b.Height(), 1000);
    if (b.Width() == 1500 && b.Height() == 1000) { EXPECT_EQ(b.ReadRGBAt(1499, 999).r, 255); }
  };
  auto savedNewPicture = [&](TDudarEzIO& io, TMemoryStream& m) {
    EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
    m.SetPosition(0);
    TDudarEzIO reader;
    reader.LoadFromStream(m);
    isNewPicture(*reader.GetIEBitmap());
  };
  auto readSmallHeader = [](TDudarEzIO& io, TMemoryStream&) {
    EXPECT_EQ(io.Params().Width, 10);
    EXPECT_EQ(io.Params().Height, 7);
    EXPECT_EQ(io.Params().FileType, ioftPng);
  };
  TIEBitmap other(5, 4, ie24RGB);
  const auto nothing = [](TDudarEzIO&, TMemoryStream&) {};
  using TStep = std::function<void(TDudarEzIO&, TMemoryStream&)>;
  struct Case {
    const char* name;
    TStep call, check;
  };
  const Case cases[] = {
      {"SaveToStreamAs", [](TDudarEzIO& io, TMemoryStream& m) { io.SaveToStreamAs(m, ioftBmp); }, savedNewPicture},
      {"SaveToStreamPng", [](TDudarEzIO& io, TMemoryStream& m) { io.SaveToStreamPng(m); }, savedNewPicture},
      {"ReadInfoFromFile", [&](TDudarEzIO& io, TMemoryStream&) { io.ReadInfoFromFile(small); }, readSmallHeader},
      {"ReadInfoFromStream",
       [&](TDudarEzIO& io, TMemoryStream&) {
         TFileStream f(small, fmOpenRead);
         io.ReadInfoFromStream(f);
       },
       readSmallHeader},
      {"AttachBitmap", [&](TDudarEzIO& io, TMemoryStream&) { io.AttachBitmap(&other); },
       [&](TDudarEzIO& io, TMemoryStream&) {
         EXPECT_EQ(io.GetIEBitmap(), &other);
         EXPECT_EQ(other.Width(), 5);
       }},
      {"SavePdfPage",
       [&](TDudarEzIO& io, TMemoryStream&) {
         io.CreatePdfFile(pdf);
         io.SavePdfPage();
         io.ClosePdfFile();
       },
       [&](TDudarEzIO& io, TMemoryStream&) {
         EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
         EXPECT_TRUE(FileExists(pdf));
       }},
      {"SetNativePixelFormat", [](TDudarEzIO& io, TMemoryStream&) { io.SetNativePixelFormat(true); },
       [](TDudarEzIO& io, TMemoryStream&) { EXPECT_TRUE(io.NativePixelFormat()); }},
      {"ClosePsFile", [](TDudarEzIO& io, TMemoryStream&) { io.ClosePsFile(); }, [](TDudarEzIO&, TMemoryStream&) {}},
      {"ClosePdfFile", [](TDudarEzIO& io, TMemoryStream&) { io.ClosePdfFile(); }, [](TDudarEzIO&, TMemoryStream&) {}},
      {"CloseAviFile", [](TDudarEzIO& io, TMemoryStream&) { io.CloseAviFile(); }, [](TDudarEzIO&, TMemoryStream&) {}},
      {"OpenAviFile", [&](TDudarEzIO& io, TMemoryStream&) { EXPECT_EQ(io.OpenAviFile(small), 0); },
       [](TDudarEzIO& io, TMemoryStream&) { EXPECT_TRUE(io.Aborting()); }},
      // The common frames and helpers are public too: converting or saving
      // amid the load worked on the picture the thread was reading into.
      {"ConvertForWriter", [](TDudarEzIO& io, TMemoryStream&) { io.ConvertForWriter(); }, nothing},
      {"PrepareBitmap", [](TDudarEzIO& io, TMemoryStream&) { EXPECT_TRUE(io.PrepareBitmap()); }, nothing},
      {"SaveStreamFrame",
       [](TDudarEzIO& io, TMemoryStream& m) { io.SaveStreamFrame(ioftBmp, *IEFormatOps(ioftBmp), m); },
       savedNewPicture},
      {"SaveFileFrame",
       [&](TDudarEzIO& io, TMemoryStream& m) {
         io.SaveFileFrame(ioftBmp, *IEFormatOps(ioftBmp), bmp);
         TFileStream f(bmp, fmOpenRead);
         m.CopyFrom(f, 0);
       },
       savedNewPicture},
      {"WriteFileSafely", [&](TDudarEzIO& io, TMemoryStream&) { io.WriteFileSafely(bmp, [](TStream&) {}); }, nothing},
      {"UpdateAttached", [](TDudarEzIO& io, TMemoryStream&) { io.UpdateAttached(); }, nothing},
      {"CheckDpi", [](TDudarEzIO& io, TMemoryStream&) { io.CheckDpi(); }, nothing},
      {"MakeProgress", [](TDudarEzIO& io, TMemoryStream&) { (void)io.MakeProgress(); }, nothing},
      // Its handler ran with the thread's filter checks.
      {"FireProgress",
       [](TDudarEzIO& io, TMemoryStream&) {
         io.SetOnProgress([](TObject*, int32_t) {});
         io.FireProgress(&io, 50);
         io.SetOnProgress(nullptr);
       },
       [](TDudarEzIO& io, TMemoryStream&) { EXPECT_FALSE(io.Aborting()) << io.GetAbortReason(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzView& v = View();
    v.GetIEBitmap()->Fill(clBlue);
    TDudarEzIO& io = v.ViewIO();
    io.SetAsyncMode(true);
    io.LoadFromFile(file_);
    // Meanwhile the working picture is the thread's: the host gets the view's.
    EXPECT_EQ(io.GetIEBitmap(), v.GetIEBitmap());
    TMemoryStream m;
    c.call(io, m);
    isNewPicture(*v.GetIEBitmap());
    c.check(io, m);
    io.WaitForIOThreads(false);
    v.DispatchPostedMessages();
    isNewPicture(*v.GetIEBitmap());
    v.Paint();
  }
  std::remove(small.c_str());
  std::remove(pdf.c_str());
  std::remove(bmp.c_str());
}

// Processing calls on a view, or on a picture, that an I/O component loads
// into in the background: each first lets the load end and deliver, so it
// works on the loaded picture and no late delivery replaces its result.
TEST_F(BackgroundLoad, ProcessingCallsDuringTheLoadWorkOnItsResult) {
  SavePicture(300, 200);
  using TCall = std::function<void(TDudarEzProc&)>;
  struct Case {
    const char* name;
    TCall call;
    int32_t width, height;
  };
  const Case cases[] = {
      {"Resample", [](TDudarEzProc& p) { p.Resample(30, 20, rfNone); }, 30, 20},
      {"Crop", [](TDudarEzProc& p) { p.Crop(0, 0, 39, 29); }, 40, 30},
      {"Rotate", [](TDudarEzProc& p) { p.Rotate(90); }, 200, 300},
      {"Fill", [](TDudarEzProc& p) { p.Fill(TRGB{0, 255, 0}); }, 300, 200},
      // The undo entry holds the loaded picture.
      {"SaveUndo",
       [](TDudarEzProc& p) {
         p.SaveUndo(ieuImage);
         p.Resample(10, 10, rfNone);
         p.Undo();
       },
       300, 200},
      // The frame's public steps, called on their own.
      {"AdmitPixelFormat", [](TDudarEzProc& p) { EXPECT_TRUE(p.AdmitPixelFormat(IEProcFormat(ie8g))); }, 300, 200},
      {"GetViewSelection",
       [](TDudarEzProc& p) {
         int32_t x1, y1, x2, y2, n;
         TIEMask* mask;
         const TPoint* points;
         p.GetViewSelection(x1, y1, x2, y2, mask, points, n);
         EXPECT_EQ(x2, 300);
       },
       300, 200},
      {"EndImageOperation", [](TDudarEzProc& p) { p.EndImageOperation(nullptr, nullptr); }, 300, 200},
      {"Update", [](TDudarEzProc& p) { p.Update(); }, 300, 200},
  };
  enum { kViewsOwn, kHostsOwn, kPicture, kViewsPicture };
  for (int whose : {kViewsOwn, kHostsOwn, kPicture, kViewsPicture}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(whose) + " " + c.name);
      TDudarEzView& v = View();
      v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
      v.GetIEBitmap()->Fill(clBlue);
      TIEBitmap picture(100, 100, ie24RGB);
      auto hostIO = std::make_unique<TDudarEzIO>();
      auto hostProc = std::make_unique<TDudarEzProc>();
      TDudarEzIO& io = whose == kViewsOwn ? v.ViewIO() : *hostIO;
      TDudarEzProc& proc = whose == kViewsOwn ? v.ViewProc() : *hostProc;
      if (whose == kHostsOwn) {
        io.SetAttachedDudarEz(&v);
        proc.SetAttachedDudarEz(&v);
      } else if (whose == kPicture) {
        io.AttachBitmap(&picture);
        proc.AttachBitmap(&picture);
      } else if (whose == kViewsPicture) {
        // A processing component given the picture of the view the I/O loads into.
        io.SetAttachedDudarEz(&v);
        proc.AttachBitmap(v.GetIEBitmap());
      }
      io.SetAsyncMode(true);
      io.LoadFromFile(file_);
      c.call(proc);
      TIEBitmap& result = whose == kPicture ? picture : *v.GetIEBitmap();
      EXPECT_EQ(result.Width(), c.width);
      EXPECT_EQ(result.Height(), c.height);
      io.WaitForIOThreads(false);
      v.DispatchPostedMessages();
      EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
      TIEBitmap& after = whose == kPicture ? picture : *v.GetIEBitmap();
      EXPECT_EQ(after.Width(), c.width);
      EXPECT_EQ(after.Height(), c.height);
      EXPECT_NO_THROW(v.Paint());
    }
  }
}

// The view goes while a load for it still runs: the load ends, its result
// with the view.
TEST_F(BackgroundLoad, ViewFreedDuringTheLoad) {
  SavePicture(300, 200);
  TDudarEzIO io;
  {
    TDudarEzView v;
    v.SetHasWindow(true);
    io.SetAttachedDudarEz(&v);
    io.SetAsyncMode(true);
    io.LoadFromFile(file_);
  }
  io.WaitForIOThreads(false);
  EXPECT_EQ(io.AttachedDudarEz(), nullptr);
}

// A view call that works through the processing component (a local one on
// the layers' pictures, or the view's own saving undo) takes the view's
// finished background load; the delivery's handler frees the view. The call
// returns there, touching nothing of the view.
TEST_F(BackgroundLoad, ViewFreedByTheLoadDeliveredInItsOwnCall) {
  SavePicture(40, 30);
  struct Case {
    const char* name;
    bool drag;  // a layer dragged with undo saved through the processing component
    std::function<void(TDudarEzView&)> call;
    bool vect = false;  // a vector view saving its objects' undo through the processing component
  };
  const Case cases[] = {
      {"apply sizes", false, [](TDudarEzView& v) { v.ApplyLayerSizes(-1); }},
      {"apply rotations", false, [](TDudarEzView& v) { v.ApplyLayerRotations(-1); }},
      {"crop borders", false, [](TDudarEzView& v) { v.CropLayerBorders(-1); }},
      {"merge", false, [](TDudarEzView& v) { v.MergeLayers(); }},
      {"interaction applies rotations", false,
       [](TDudarEzView& v) { v.SetMouseInteract(static_cast<TIEMouseInteract>(1u << miMoveLayers)); }},
      {"layer dragged", true,
       [](TDudarEzView& v) { v.MouseMove(0, v.PictureToClientX(30) + 15, v.PictureToClientY(30) + 9); }},
      {"layers written", false,
       [](TDudarEzView& v) {
         TMemoryStream out;
         v.WriteLayersStream(out, ioftBmp);
       }},
      {"objects removed", false, [](TDudarEzView& v) { static_cast<TDudarEzVect&>(v).RemoveAllObjects(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = std::make_unique<TComponent>();
    TDudarEzView* v = nullptr;
    if (c.vect) {
      auto* vect = new TDudarEzVect(owner.get());
      vect->SetObjAutoUndo(true);
      vect->SetObjUndoMode(TDudarEzVect::ieumShared);
      v = vect;
    } else {
      v = new TDudarEzView(owner.get());
    }
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 300, 200);
    v->GetIEBitmap()->Allocate(100, 100, ie24RGB);
    v->Update();
    TIELayer& l = v->LayerAt(v->AddLayer());
    l.Bitmap()->Allocate(40, 40, ie24RGB);
    l.Bitmap()->Fill(clBlue);
    if (c.drag) {
      v->SetMouseInteract(static_cast<TIEMouseInteract>(1u << miMoveLayers));
      v->SetLayersAutoUndo(true);
      l.SetPosX(10);
      l.SetPosY(10);
      v->Update();
      v->Paint();
      v->MouseDown(mbLeft, 0, v->PictureToClientX(30), v->PictureToClientY(30));
      ASSERT_EQ(v->GetCurrentLayerIndex(), 1);
    } else {
      l.SetWidth(60);
      l.SetRotation(30);
    }
    TDudarEzIO& io = v->ViewIO();
    io.SetAsyncMode(true);
    io.LoadFromFile(file_);
    io.WaitForIOThreads(false);
    ASSERT_GT(v->PostedMessageCount(), 0);
    int32_t changes = 0;
    v->OnImageChange = [&](TObject*) {
      ++changes;
      owner.reset();
    };
    c.call(*v);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(owner, nullptr);
  }
}

// An I/O component of the host's own, attached to a view, freed by a view
// handler while the view takes the picture loaded in the background: the
// delivery ends quietly there.
TEST_F(BackgroundLoad, ViewHandlerFreesTheComponentWhileTheLoadIsDelivered) {
  SavePicture(70, 50);
  const std::string picture = file_;
  file_ = TempDirectory() + "/view_background_" + std::to_string(getpid()) + ".layers";
  {
    const std::string bytes = LayersStream(3);
    TFileStream f(file_, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  struct Case {
    bool layers;
    int32_t count, width;  // the view's layers once delivered, and the first one's width
  };
  for (const Case c : {Case{false, 1, 70}, Case{true, 3, 30}}) {
    SCOPED_TRACE(c.layers);
    TDudarEzView& v = View();
    auto io = std::make_unique<TDudarEzIO>();
    io->SetAttachedDudarEz(&v);
    io->SetAsyncMode(true);
    int32_t finished = 0;
    io->SetOnFinishWork([&](TObject*) { ++finished; });
    if (c.layers) io->LoadFromFileAs(file_, ioftLayers);
    else io->LoadFromFile(picture);
    io->WaitForIOThreads(false);
    int32_t changes = 0;
    v.OnImageChange = [&](TObject*) {
      ++changes;
      io.reset();
    };
    v.DispatchPostedMessages();
    EXPECT_GT(changes, 0);
    EXPECT_EQ(io, nullptr);
    EXPECT_EQ(finished, 0);
    ASSERT_EQ(v.LayerCount(), c.count);
    EXPECT_EQ(v.LayerAt(0).Bitmap()->Width(), c.width);
    v.OnImageChange = nullptr;
    EXPECT_NO_THROW(v.Paint());
  }
  std::remove(picture.c_str());
}

// The loading thread lets go of its own picture as it ends, which asks every
// component (its own included) whether a thread works on that picture, while
// the host takes the result and waits for that very thread; another
// component keeps an operation queued all along. Each round ends: nothing
// waits on a lock its waiter holds. A race: the rounds repeat it.
TEST_F(BackgroundLoad, HostWaitingForAThreadThatDropsItsPictureEnds) {
  SavePicture(64, 64);
  const std::string big = file_ + ".big.png";
  ASSERT_EQ(std::rename(file_.c_str(), big.c_str()), 0);
  SavePicture(4, 4);
  std::atomic<bool> hold{true}, held{false};
  TDudarEzIO other;
  TIEBitmap otherPicture;
  other.AttachBitmap(&otherPicture);
  other.SetAsyncMode(true);
  other.SetOnProgress([&](TObject*, int32_t) {
    held = true;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  other.LoadFromFile(big);
  TDudarEzView& v = View();
  TDudarEzIO& io = v.ViewIO();
  io.SetAsyncMode(true);
  for (int32_t round = 0; round < 300; ++round) {
    io.LoadFromFile(file_);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         v.DispatchPostedMessages() == 0 && std::chrono::steady_clock::now() < end;) {
    }
    io.WaitForIOThreads(false);
    ASSERT_EQ(v.GetIEBitmap()->Width(), 4) << "round " << round;
  }
  EXPECT_TRUE(held);
  hold = false;
  other.WaitForIOThreads(false);
  std::remove(big.c_str());
}

// A host's I/O component given the view's picture or a layer's (not through
// the view) loads into it in the background: the view's calls let that load
// end before they paint, remove or free the picture it writes. A race: the
// rounds repeat it.
TEST_F(BackgroundLoad, LoadStraightIntoAViewsPictureEndsBeforeTheViewUsesIt) {
  SavePicture(1500, 1500);
  enum TUse { PaintView, PaintLayer, RemoveTheLayer, FreeTheView };
  for (int32_t round = 0; round < 3; ++round)
    for (TUse use : {PaintView, PaintLayer, RemoveTheLayer, FreeTheView}) {
      SCOPED_TRACE(std::to_string(round) + " " + std::to_string(use));
      TDudarEzView& v = View();
      const int32_t i = v.AddLayer();
      TIEBitmap* const layerPicture = v.LayerAt(i).Bitmap();
      layerPicture->Allocate(50, 50, ie24RGB);
      if (use == PaintView) v.SetCurrentLayerIndex(0);
      TIEBitmap* const target = use == PaintView ? v.GetIEBitmap() : layerPicture;
      TDudarEzIO io;
      io.AttachBitmap(target);
      io.SetAsyncMode(true);
      io.LoadFromFile(file_);
      if (use == FreeTheView) {
        owner_.reset();
        io.WaitForIOThreads(false);
        continue;
      }
      if (use == RemoveTheLayer) {
        v.RemoveLayer(i);
      } else {
        v.Paint();
        // The first paint already shows the whole picture read.
        ASSERT_EQ(target->Width(), 1500);
        EXPECT_EQ(target->ReadRGBAt(1499, 1499).r, 255);
      }
      for (int32_t k = 0; k < 10; ++k) {
        v.SetZoom(k % 2 ? 50 : 200);
        v.Update();
        v.Paint();
      }
      io.WaitForIOThreads(false);
      EXPECT_FALSE(io.Aborting());
      v.Paint();
    }
}

// A picture a background load writes, freed by whoever holds it while the
// load runs: the free waits for the load, which then never writes freed
// memory.
TEST_F(BackgroundLoad, APictureFreedUnderALoadWaitsForIt) {
  SavePicture(1500, 1500);
  enum TFree { ReplacedInItsLayer, LayerGivenNoPicture, FreedByItsHost };
  // Freed while the rows are being read: the load takes a few milliseconds.
  for (int32_t delay : {1, 2, 4, 6})
    for (TFree how : {ReplacedInItsLayer, LayerGivenNoPicture, FreedByItsHost}) {
      SCOPED_TRACE(std::to_string(delay) + " ms, " + std::to_string(how));
      TDudarEzView& v = View();
      const int32_t i = v.AddLayer();
      auto own = std::make_unique<TIEBitmap>(50, 50, ie24RGB);
      TIEBitmap* const target = how == FreedByItsHost ? own.get() : v.LayerAt(i).Bitmap();
      TDudarEzIO io;
      io.AttachBitmap(target);
      io.SetAsyncMode(true);
      io.LoadFromFile(file_);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      switch (how) {
        case ReplacedInItsLayer: v.LayerAt(i).SetBitmap(new TIEBitmap(20, 20, ie24RGB), true); break;
        case LayerGivenNoPicture: v.LayerAt(i).SetBitmap(nullptr, true); break;
        case FreedByItsHost: own.reset(); break;
      }
      io.WaitForIOThreads(false);
      // The component forgot the freed picture.
      EXPECT_EQ(io.GetIEBitmap(), nullptr);
      v.Paint();
    }
}

// Layer calls and undo writing a layer's picture that a background save
// reads: the save ends first, and the file holds the picture as it was.
TEST_F(BackgroundLoad, LayerCallsAndUndoLetASaveOfTheLayerEnd) {
  const std::string out = TempDirectory() + "/layer_save_" + std::to_string(getpid()) + ".png";
  constexpr int32_t W = 1500, H = 1000;
  const auto noise = [](TIEBitmap& b) {
    for (int32_t y = 0; y < b.Height(); ++y) {
      uint8_t* r = b.Scanline(y);
      for (int32_t x = 0; x < b.GetRowLength(); ++x) r[x] = static_cast<uint8_t>((x * 2654435761u + y * 40503u) >> 7);
    }
  };
  enum TCall { AssignProperties, LoadState, UndoPicture, UndoFullLayer };
  for (TCall call : {AssignProperties, LoadState, UndoPicture, UndoFullLayer}) {
    SCOPED_TRACE(call);
    TDudarEzView& v = View();
    v.GetIEBitmap()->Allocate(W, H, ie24RGB);
    noise(*v.GetIEBitmap());
    const bool undo = call == UndoPicture || call == UndoFullLayer;
    if (undo) v.ViewProc().SaveUndo(call == UndoPicture ? ieuImage : ieuFullLayer);
    const int32_t added = v.AddLayer();
    v.LayerAt(added).Bitmap()->Allocate(50, 40, ie24RGB);
    // Undo restores layer 0, which is no longer current; the others write layer 1.
    TIELayer& saved = v.LayerAt(undo ? 0 : added);
    saved.Bitmap()->Allocate(undo ? W + 10 : W, H, ie24RGB);
    noise(*saved.Bitmap());
    TIELayer other(nullptr);
    other.Bitmap()->Allocate(20, 30, ie24RGB);
    TMemoryStream state;
    other.SaveState(state, true);
    TIEBitmap before;
    before.Assign(saved.Bitmap());
    for (int32_t delay : {1, 5}) {
      TDudarEzIO io;
      io.AttachBitmap(saved.Bitmap());
      io.SetAsyncMode(true);
      io.SaveToFile(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      switch (call) {
        case AssignProperties: saved.AssignProperties(other); break;
        case LoadState: state.SetPosition(0); saved.LoadState(state); break;
        case UndoPicture:
        case UndoFullLayer: v.ViewProc().Undo(); break;
      }
      io.WaitForIOThreads(false);
      ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
      TIEBitmap back;
      TDudarEzIO reader;
      reader.AttachBitmap(&back);
      reader.LoadFromFile(out);
      ASSERT_EQ(back.Width(), before.Width());
      ASSERT_EQ(back.Height(), before.Height());
      for (int32_t y = 0; y < before.Height(); y += 7)
        for (int32_t x = 0; x < before.Width(); x += 13) ASSERT_EQ(back.ReadRGBAt(x, y).g, before.ReadRGBAt(x, y).g);
      // The next round saves the picture as it is now.
      before.Assign(saved.Bitmap());
      if (undo) v.ViewProc().SaveUndo(call == UndoPicture ? ieuImage : ieuFullLayer);
    }
  }
  std::remove(out.c_str());
}

// Progress handlers on two components' threads, each working on the other's
// picture: a worker thread never waits for another, so neither waits forever.
TEST_F(BackgroundLoad, HandlersOnTwoIOThreadsWorkingOnEachOthersPictureEnd) {
  const std::thread::id host = std::this_thread::get_id();
  const std::string dir = TempDirectory() + "/cross_" + std::to_string(getpid());
  TIEBitmap pa(1200, 900, ie24RGB), pb(1200, 900, ie24RGB);
  pa.Fill(0x102030);
  pb.Fill(0x302010);
  TDudarEzIO a, b;
  a.AttachBitmap(&pa);
  b.AttachBitmap(&pb);
  a.SetAsyncMode(true);
  b.SetAsyncMode(true);
  std::atomic<int32_t> ready{0};
  bool doneA = false, doneB = false;
  const auto cross = [&](TIEBitmap& other, bool& done) {
    return [&, host](TObject*, int32_t per) {
      if (done || per < 5 || std::this_thread::get_id() == host) return;
      done = true;
      ++ready;
      for (int32_t i = 0; i < 2000 && ready < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      TDudarEzProc p;
      p.AttachBitmap(&other);
      p.Fill(TRGB{1, 2, 3});
    };
  };
  a.SetOnProgress(cross(pb, doneA));
  b.SetOnProgress(cross(pa, doneB));
  a.SaveToFile(dir + "a.png");
  b.SaveToFile(dir + "b.png");
  a.WaitForIOThreads(false);
  b.WaitForIOThreads(false);
  EXPECT_TRUE(doneA && doneB);
  std::remove((dir + "a.png").c_str());
  std::remove((dir + "b.png").c_str());
}

// A call that first lets the pending background load deliver, whose view
// handler frees the component the call belongs to (or the view owning it):
// the call ends there, touching nothing of it, and the picture is delivered.
// A frame the host calls amid the load takes its result first; when the
// delivery's handler frees the component, the frame returns quietly, also
// while the load's thread is still within a call of that component.
TEST_F(BackgroundLoad, AFrameWhoseDeliveryFreesItsComponentReturnsQuietly) {
  SavePicture(300, 200);
  const std::pair<const char*, std::function<void(TDudarEzIO&)>> frames[] = {
      {"ConvertForWriter", [](TDudarEzIO& io) { io.ConvertForWriter(); }},
      {"PrepareBitmap", [](TDudarEzIO& io) { (void)io.PrepareBitmap(); }},
      {"UpdateAttached", [](TDudarEzIO& io) { io.UpdateAttached(); }},
      {"SaveStreamFrame",
       [](TDudarEzIO& io) {
         TMemoryStream m;
         io.SaveStreamFrame(ioftBmp, *IEFormatOps(ioftBmp), m);
       }},
  };
  for (const auto& [name, call] : frames) {
    SCOPED_TRACE(name);
    TDudarEzView& v = View();
    auto* io = new TDudarEzIO();
    io->SetAttachedDudarEz(&v);
    // The thread waits inside its load until the host is in the frame.
    std::atomic<bool> parked{false}, go{false};
    io->SetStreamedResize([&](int32_t, int32_t, TIEBitmapPixelFormat, int32_t,
                              TIEBitmap&) -> std::unique_ptr<TIEResampleStream> {
      parked = true;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return nullptr;
    });
    v.OnImageChange = [&](TObject*) {
      delete io;
      io = nullptr;
    };
    io->SetAsyncMode(true);
    io->LoadFromFile(file_);
    while (!parked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    go = true;
    EXPECT_NO_THROW(call(*io));
    EXPECT_EQ(io, nullptr);
    v.OnImageChange = nullptr;
    v.DispatchPostedMessages();
    EXPECT_EQ(v.GetIEBitmap()->Width(), 300);
    delete io;
  }
}

// Calls that change what a queued save reads (the attached picture, the
// parameters) let the save end first: it writes the picture it was queued for.
TEST_F(BackgroundLoad, AttachmentsAndParametersLetAQueuedSaveEnd) {
  const std::string saved = TempDirectory() + "/queued_save_" + std::to_string(getpid()) + ".png";
  TIEBitmap small(50, 50, ie24RGB);
  const std::pair<const char*, std::function<void(TDudarEzIO&)>> calls[] = {
      {"AttachBitmap", [&](TDudarEzIO& io) { io.AttachBitmap(&small); }},
      {"SetAttachedDudarEz", [](TDudarEzIO& io) { io.SetAttachedDudarEz(nullptr); }},
      {"SetNativePixelFormat", [](TDudarEzIO& io) { io.SetNativePixelFormat(true); }},
      {"Params", [](TDudarEzIO& io) { io.Params().FileName = u"elsewhere.png"; }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    TDudarEzView& v = View(2000, 1500);
    TDudarEzIO io;
    io.SetAttachedDudarEz(&v);
    io.SetAsyncMode(true);
    io.SaveToFile(saved);
    call(io);
    io.WaitForIOThreads(false);
    EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
    TDudarEzIO reader;
    reader.LoadFromFile(saved);
    EXPECT_EQ(reader.GetIEBitmap()->Width(), 2000);
    EXPECT_EQ(reader.GetIEBitmap()->Height(), 1500);
  }
  std::remove(saved.c_str());
}

// A step the delivery runs may start the next background load: that load
// keeps its own picture and reaches the view when the host dispatches again.
// A load the host starts while one is pending first delivers that one; a
// load the delivery's handler starts is delivered before the host's too (the
// host's load used to take over while that load's thread still wrote).
TEST_F(BackgroundLoad, AHostLoadWaitsForTheLoadADeliveryStarted) {
  SavePicture(300, 200);
  const std::string next = SaveOtherPicture("_next.png");
  const std::string last = file_ + "_last.png";
  {
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(50, 40, ie24RGB);
    saver.SaveToFile(last);
    ASSERT_FALSE(saver.Aborting());
  }
  TDudarEzView& v = View();
  TDudarEzIO& io = v.ViewIO();
  std::vector<int32_t> widths;
  v.OnImageChange = [&](TObject*) {
    widths.push_back(v.GetIEBitmap()->Width());
    if (widths.size() == 1) io.LoadFromFile(next);
  };
  io.SetAsyncMode(true);
  io.LoadFromFile(file_);
  io.LoadFromFile(last);
  io.WaitForIOThreads(false);
  v.DispatchPostedMessages();
  std::remove(next.c_str());
  std::remove(last.c_str());
  EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
  EXPECT_EQ(widths, (std::vector<int32_t>{300, 120, 50}));
  EXPECT_EQ(v.GetIEBitmap()->Width(), 50);
}

TEST_F(BackgroundLoad, ALoadStartedByADeliveryStepIsDeliveredInItsTurn) {
  SavePicture(300, 200);
  const std::string next = SaveOtherPicture("_next.png");
  // The step may also take that load's result at once (a frame settles), or
  // make the load itself at once: the earlier delivery then leaves the view
  // to it all the same. Calls that load nothing (a metafile of no size, a
  // picture the host's handler takes) leave the earlier result in place.
  enum class TLater { Queued, Settled, AtOnce, LoadsNothing };
  for (const TLater later : {TLater::Queued, TLater::Settled, TLater::AtOnce, TLater::LoadsNothing}) {
    SCOPED_TRACE(static_cast<int>(later));
    TDudarEzView& v = View();
    TDudarEzIO& io = v.ViewIO();
    bool once = false;
    io.SetStreamedResize([&](int32_t, int32_t, TIEBitmapPixelFormat, int32_t,
                             TIEBitmap&) -> std::unique_ptr<TIEResampleStream> {
      if (!std::exchange(once, true))
        io.DeferToDelivery([&] {
          if (later == TLater::LoadsNothing) {
            TMetafile metafile;
            io.ImportMetafile(metafile, 0, 0, false);
            TIEBitmap acquired(20, 10, ie24RGB);
            TIOParamsVals* params = nullptr;
            io.SetOnAcquireBitmap([](TObject*, TIEBitmap*, bool& handled) { handled = true; });
            io.ReceiveAcquiredBitmap(&acquired, params);
            io.SetOnAcquireBitmap(nullptr);
            return;
          }
          if (later == TLater::AtOnce) io.SetAsyncMode(false);
          io.LoadFromFile(next);
          if (later == TLater::Settled) io.ConvertForWriter();
        });
      return nullptr;
    });
    io.SetAsyncMode(true);
    io.LoadFromFile(file_);
    io.WaitForIOThreads(false);
    v.DispatchPostedMessages();
    io.WaitForIOThreads(false);
    v.DispatchPostedMessages();
    EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
    const bool earlier = later == TLater::LoadsNothing;
    EXPECT_EQ(v.GetIEBitmap()->Width(), earlier ? 300 : 120);
    EXPECT_EQ(v.GetIEBitmap()->Height(), earlier ? 200 : 90);
    EXPECT_EQ(io.GetIEBitmap(), v.GetIEBitmap());
  }
  std::remove(next.c_str());
}

// Two views loading in the background, each load's thread starting a load or
// a save of the other view: a thread never waits for the other component's
// threads nor takes its load (the two waited for each other for good); the
// call is refused and both loads reach their views.
TEST_F(BackgroundLoad, ThreadsOfTwoComponentsCallingEachOtherEnd) {
  SavePicture(300, 200);
  const std::string saved = file_ + "_other.png";
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save);
    TDudarEzView& v1 = View();
    std::unique_ptr<TComponent> owner2;
    TDudarEzView* const v2 = &SecondView(owner2);
    TDudarEzIO& io1 = v1.ViewIO();
    TDudarEzIO& io2 = v2->ViewIO();
    std::atomic<int32_t> inside{0};
    const auto callOther = [&](TDudarEzIO& other) {
      return [&, done = false](int32_t, int32_t, TIEBitmapPixelFormat, int32_t,
                               TIEBitmap&) mutable -> std::unique_ptr<TIEResampleStream> {
        if (std::exchange(done, true)) return nullptr;
        ++inside;
        for (int32_t i = 0; i < 2000 && inside < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (save)
          other.SaveToFile(saved);
        else
          other.LoadFromFile(file_);
        return nullptr;
      };
    };
    io1.SetStreamedResize(callOther(io2));
    io2.SetStreamedResize(callOther(io1));
    io1.SetAsyncMode(true);
    io2.SetAsyncMode(true);
    io1.LoadFromFile(file_);
    io2.LoadFromFile(file_);
    io1.WaitForIOThreads(false);
    io2.WaitForIOThreads(false);
    v1.DispatchPostedMessages();
    v2->DispatchPostedMessages();
    EXPECT_EQ(v1.GetIEBitmap()->Width(), 300);
    EXPECT_EQ(v2->GetIEBitmap()->Width(), 300);
  }
  std::remove(saved.c_str());
}

// A layers file loaded in the background: the view reads it when the load is
// delivered, loading each layer's picture through the same component, which
// the delivery must not take for a later load that leaves the view empty.
TEST_F(BackgroundLoad, ALayersFileReachesTheViewWithItsPictures) {
  const std::string file = TempDirectory() + "/view_background_layers_" + std::to_string(getpid()) + ".layers";
  WriteLayersFile(file);
  TDudarEzView& v = View();
  TDudarEzIO& io = v.ViewIO();
  int32_t changes = 0, finishes = 0;
  v.OnImageChange = [&](TObject*) { ++changes; };
  io.SetOnFinishWork([&](TObject*) { ++finishes; });
  io.SetAsyncMode(true);
  io.LoadFromFileFormat(ioftLayers, file);
  io.WaitForIOThreads(false);
  v.DispatchPostedMessages();
  EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
  EXPECT_EQ(v.LayerCount(), 2);
  EXPECT_EQ(v.LayerAt(0).Bitmap()->Width(), 64);
  EXPECT_GE(changes, 1);
  std::remove(file.c_str());
}

// Another component's thread calling this view's component while the host
// delivers its load (a step or the view's handler runs): the delivery moves
// and frees what a save would read and a load would replace, so the call is
// refused as while the load was pending.
TEST_F(BackgroundLoad, AnotherComponentsThreadIsRefusedWhileALoadIsDelivered) {
  SavePicture(300, 200);
  const std::string other = SaveOtherPicture("_other.png");
  for (const bool inStep : {false, true})
    for (const bool save : {false, true}) {
      SCOPED_TRACE(std::string(inStep ? "step" : "OnImageChange") + (save ? " save" : " load"));
      TDudarEzView& v1 = View();
      std::unique_ptr<TComponent> owner2;
      TDudarEzView* const v2 = &SecondView(owner2);
      TDudarEzIO& io1 = v1.ViewIO();
      TDudarEzIO& io2 = v2->ViewIO();
      // io1's thread waits, then calls io2 while the host is inside io2's
      // delivery, which waits for that call to end.
      std::atomic<bool> go{false}, done{false};
      int64_t written = -1;
      io1.SetStreamedResize([&, once = false](int32_t, int32_t, TIEBitmapPixelFormat, int32_t,
                                              TIEBitmap&) mutable -> std::unique_ptr<TIEResampleStream> {
        if (std::exchange(once, true)) return nullptr;
        for (int32_t i = 0; i < 10000 && !go; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (save) {
          TMemoryStream m;
          io2.SaveToStreamAs(m, ioftBmp);
          written = m.Size();
        } else {
          io2.LoadFromFile(other);
        }
        done = true;
        return nullptr;
      });
      const auto callFromThread = [&] {
        go = true;
        for (int32_t i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      };
      if (inStep) {
        io2.SetStreamedResize([&, once = false](int32_t, int32_t, TIEBitmapPixelFormat, int32_t,
                                                TIEBitmap&) mutable -> std::unique_ptr<TIEResampleStream> {
          if (!std::exchange(once, true)) io2.DeferToDelivery(callFromThread);
          return nullptr;
        });
      } else {
        v2->OnImageChange = [&](TObject*) { callFromThread(); };
      }
      io1.SetAsyncMode(true);
      io2.SetAsyncMode(true);
      io1.LoadFromFile(file_);
      io2.LoadFromFile(file_);
      io2.WaitForIOThreads(false);
      v2->DispatchPostedMessages();
      EXPECT_TRUE(done);
      io1.WaitForIOThreads(false);
      v1.DispatchPostedMessages();
      io2.WaitForIOThreads(false);
      v2->DispatchPostedMessages();
      if (save) {
        EXPECT_EQ(written, 0);
      }
      EXPECT_EQ(v2->GetIEBitmap()->Width(), 300);
      EXPECT_EQ(v2->GetIEBitmap()->Height(), 200);
      EXPECT_EQ(v1.GetIEBitmap()->Width(), 300);
    }
  std::remove(other.c_str());
}

TEST_F(BackgroundLoad, DeliveryACallWaitsForFreesItsComponent) {
  SavePicture(300, 200);
  const std::string saved = file_ + ".bmp";
  const std::pair<const char*, std::function<void(TDudarEzProc&)>> procCalls[] = {
      {"Resample", [](TDudarEzProc& p) { p.Resample(30, 20, rfNone); }},
      {"Rotate", [](TDudarEzProc& p) { p.Rotate(30); }},
      {"SaveUndo", [](TDudarEzProc& p) { p.SaveUndo(ieuImage); }},
      {"SaveRedo", [](TDudarEzProc& p) { p.SaveRedo(ieuImage); }},
  };
  for (const auto& [name, call] : procCalls) {
    SCOPED_TRACE(name);
    TDudarEzView& v = View();
    TDudarEzIO io;
    io.SetAttachedDudarEz(&v);
    auto* proc = new TDudarEzProc();
    proc->SetAttachedDudarEz(&v);
    int32_t changes = 0;
    v.OnImageChange = [&](TObject*) {
      ++changes;
      delete proc;
      proc = nullptr;
    };
    io.SetAsyncMode(true);
    io.LoadFromFile(file_);
    call(*proc);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(proc, nullptr);
    v.OnImageChange = nullptr;
    v.DispatchPostedMessages();
    EXPECT_EQ(v.GetIEBitmap()->Width(), 300);
    delete proc;
  }
  const std::pair<const char*, std::function<void(TDudarEzIO&)>> ioCalls[] = {
      {"CloseAviFile", [](TDudarEzIO& io) { io.CloseAviFile(); }},
      {"ClosePdfFile", [](TDudarEzIO& io) { io.ClosePdfFile(); }},
      {"ClosePsFile", [](TDudarEzIO& io) { io.ClosePsFile(); }},
      {"OpenAviFile", [&](TDudarEzIO& io) { io.OpenAviFile(file_); }},
      {"SaveToFile", [&](TDudarEzIO& io) { io.SaveToFile(saved); }},
      {"SaveToStreamAs", [](TDudarEzIO& io) { TMemoryStream m; io.SaveToStreamAs(m, ioftBmp); }},
      {"LoadFromFile", [&](TDudarEzIO& io) { io.LoadFromFile(file_); }},
  };
  for (const auto& [name, call] : ioCalls) {
    SCOPED_TRACE(name);
    TDudarEzView& v = View();
    auto* io = new TDudarEzIO();
    io->SetAttachedDudarEz(&v);
    int32_t changes = 0;
    v.OnImageChange = [&](TObject*) {
      ++changes;
      delete io;
      io = nullptr;
    };
    io->SetAsyncMode(true);
    io->LoadFromFile(file_);
    call(*io);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(io, nullptr);
    v.OnImageChange = nullptr;
    v.DispatchPostedMessages();
    EXPECT_EQ(v.GetIEBitmap()->Width(), 300);
    delete io;
  }
  std::remove(saved.c_str());
  // The view's own components go with the view.
  const std::pair<const char*, std::function<void(TDudarEzView&)>> ownCalls[] = {
      {"processing Resample", [](TDudarEzView& v) { v.ViewProc().Resample(30, 20, rfNone); }},
      {"processing SaveUndo", [](TDudarEzView& v) { v.ViewProc().SaveUndo(ieuImage); }},
      {"I/O SaveToStreamAs", [](TDudarEzView& v) { TMemoryStream m; v.ViewIO().SaveToStreamAs(m, ioftBmp); }},
  };
  for (const auto& [name, call] : ownCalls) {
    SCOPED_TRACE(name);
    TDudarEzView& v = View();
    int32_t changes = 0;
    v.OnImageChange = [&](TObject*) {
      ++changes;
      owner_.reset();
    };
    v.ViewIO().SetAsyncMode(true);
    v.ViewIO().LoadFromFile(file_);
    call(v);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(owner_, nullptr);
  }
}

// The view's queue delivers a load whose handler frees the view: the queue
// goes with it and nothing after is dispatched.
TEST_F(BackgroundLoad, HandlerFreesTheViewWhoseQueueRuns) {
  SavePicture(300, 200);
  TDudarEzView& v = View();
  int32_t changes = 0, finished = 0;
  v.OnImageChange = [&](TObject*) {
    ++changes;
    owner_.reset();
  };
  TDudarEzIO& io = v.ViewIO();
  io.SetOnFinishWork([&](TObject*) { ++finished; });
  io.SetAsyncMode(true);
  io.LoadFromFile(file_);
  io.WaitForIOThreads(false);
  v.DispatchPostedMessages();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(finished, 0);
}

// A load started from the handler of the previous load's delivery: each load
// ends with its finish event.
TEST_F(BackgroundLoad, LoadStartedFromThePreviousLoadsDeliveryKeepsItsFinish) {
  SavePicture(300, 200);
  TDudarEzView& v = View();
  TDudarEzIO io;
  io.SetAttachedDudarEz(&v);
  io.SetAsyncMode(true);
  int32_t finished = 0, changes = 0;
  io.SetOnFinishWork([&](TObject*) { ++finished; });
  v.SetOnFinishWork([&](TObject*) { ++finished; });
  v.OnImageChange = [&](TObject*) {
    if (++changes == 1) io.LoadFromFile(file_);
  };
  io.LoadFromFile(file_);
  for (int32_t i = 0; i < 50 && finished < 2; ++i) {
    io.WaitForIOThreads(false);
    v.DispatchPostedMessages();
  }
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(v.GetIEBitmap()->Width(), 300);
}

// A save the I/O component runs in the background reads the view's picture
// (through the view) or a layer's (given to AttachBitmap) while the host
// changes the view: each call that resizes, replaces or frees that picture
// first lets the save end, which writes the picture as it was.
TEST_F(BackgroundLoad, ViewCallsLetABackgroundSaveOfTheirPictureEnd) {
  const std::string stem = TempDirectory() + "/view_async_save_" + std::to_string(getpid());
  const std::string saved = stem + ".png", small = stem + "_small.bmp";
  {
    TDudarEzIO saver;
    saver.GetIEBitmap()->Allocate(10, 7, ie24RGB);
    saver.SaveToFile(small);
    ASSERT_FALSE(saver.Aborting());
  }
  constexpr int32_t kW = 1600, kH = 1200;
  using TStep = std::function<void(TDudarEzView&)>;
  struct Case {
    const char* name;
    bool throughView;  // else the second layer's picture, given to AttachBitmap
    TStep step;
  };
  const Case cases[] = {
      {"RemoveLayer", false, [](TDudarEzView& v) { v.RemoveLayer(1); }},
      {"RemoveAllLayers", true, [](TDudarEzView& v) { v.RemoveAllLayers(); }},
      {"RemoveAllLayers, a layer's picture", false, [](TDudarEzView& v) { v.RemoveAllLayers(); }},
      {"MergeLayers", true, [](TDudarEzView& v) { v.MergeLayers(); }},
      {"MergeLayers, a layer's picture", false, [](TDudarEzView& v) { v.MergeLayers(); }},
      {"ClearLayer", true, [](TDudarEzView& v) { v.ClearLayer(); }},
      {"AssignView", true, [](TDudarEzView& v) { v.AssignView(nullptr); }},
      {"RemoveAlphaChannel", true, [](TDudarEzView& v) { v.RemoveAlphaChannel(false); }},
      {"the view's I/O loads", true, [&](TDudarEzView& v) { v.ViewIO().LoadFromFile(small); }},
      {"the view's processing resamples", true, [](TDudarEzView& v) { v.ViewProc().Resample(30, 20, rfNone); }},
      {"processing resamples a layer's picture", false,
       [](TDudarEzView& v) {
         TDudarEzProc proc;
         proc.AttachBitmap(v.LayerAt(1).Bitmap());
         proc.Resample(30, 20, rfNone);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzView& v = View();
    v.GetIEBitmap()->Allocate(kW, kH, ie24RGB);
    v.GetIEBitmap()->Fill(clRed);
    v.GetIEBitmap()->GetAlphaBitmap()->Fill(255);
    AddColourLayer(v, kW, kH, clRed);
    v.SetCurrentLayerIndex(0);
    {
      TDudarEzIO io;
      if (c.throughView) io.SetAttachedDudarEz(&v);
      else io.AttachBitmap(v.LayerAt(1).Bitmap());
      io.SetAsyncMode(true);
      io.SaveToFile(saved);
      c.step(v);
      io.WaitForIOThreads(false);
      EXPECT_FALSE(io.Aborting()) << io.GetAbortReason();
    }
    TDudarEzIO reader;
    reader.LoadFromFile(saved);
    TIEBitmap& b = *reader.GetIEBitmap();
    ASSERT_EQ(b.Width(), kW);
    ASSERT_EQ(b.Height(), kH);
    EXPECT_EQ(b.ReadRGBAt(kW - 1, kH - 1).r, 255);
    v.Paint();
  }
  std::remove(saved.c_str());
  std::remove(small.c_str());
}

// A load by extension of a video file runs several steps, each first taking
// a pending background load: the view's handler starts another load at the
// first hand-overs and frees the component at the last. The load ends
// there, touching nothing of it, whichever step the component went in.
TEST_F(BackgroundLoad, VideoLoadWhoseStepFreesItsComponent) {
  SavePicture(300, 200);
  const std::string avi = file_ + ".avi";
  for (int32_t freeAt = 1; freeAt <= 4; ++freeAt) {
    SCOPED_TRACE(freeAt);
    TDudarEzView& v = View();
    auto* io = new TDudarEzIO();
    io->SetAttachedDudarEz(&v);
    int32_t changes = 0;
    v.OnImageChange = [&](TObject*) {
      if (!io) return;
      if (++changes == freeAt) {
        delete io;
        io = nullptr;
        return;
      }
      io->SetAsyncMode(true);
      io->LoadFromFile(file_);
      io->SetAsyncMode(false);
    };
    io->SetAsyncMode(true);
    io->LoadFromFile(file_);
    io->SetAsyncMode(false);
    io->LoadFromFileByExtension(avi);
    EXPECT_EQ(changes, freeAt);
    EXPECT_EQ(io, nullptr);
    v.OnImageChange = nullptr;
    v.DispatchPostedMessages();
    EXPECT_EQ(v.GetIEBitmap()->Width(), 300);
    delete io;
  }
}

// A load straight into a layer's picture runs on the I/O component's thread,
// and its progress handler, on that thread, calls the view to change or free
// that very picture. The view cannot wait for the load (its own thread), so
// the handler's change is caught when it returns: the load ends with its
// reason, or goes on into a picture that is still whole; nothing writes
// freed memory.
TEST_F(BackgroundLoad, ProgressHandlerOnTheLoadsThreadChangesThePictureItWrites) {
  SavePicture(1500, 1000);
  using TStep = std::function<void(TDudarEzView&, int32_t layer)>;
  struct Case {
    const char* name;
    TStep step;
    bool ends;  // the load ends with its reason
  };
  const Case cases[] = {
      {"RemoveLayer", [](TDudarEzView& v, int32_t i) { v.RemoveLayer(i); }, false},
      {"RemoveAllLayers", [](TDudarEzView& v, int32_t) { v.RemoveAllLayers(); }, false},
      {"MergeLayers", [](TDudarEzView& v, int32_t) { v.MergeLayers(); }, false},
      {"ClearLayer", [](TDudarEzView& v, int32_t) { v.ClearLayer(); }, false},
      {"SetLegacyBitmap", [](TDudarEzView& v, int32_t) { v.SetLegacyBitmap(true); }, false},
      {"processing resamples the layer",
       [](TDudarEzView& v, int32_t i) {
         TDudarEzProc proc;
         proc.AttachBitmap(v.LayerAt(i).Bitmap());
         proc.Resample(30, 20, rfNone);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzView& v = View();
    AddColourLayer(v, 50, 50, clBlue);
    const int32_t i = v.LayerCount() - 1;
    TIEBitmap* const target = v.LayerAt(i).Bitmap();
    if (std::string(c.name) == "SetLegacyBitmap") v.SetCurrentLayerIndex(i);
    TDudarEzIO io;
    io.AttachBitmap(target);
    io.SetAsyncMode(true);
    std::atomic<int32_t> calls{0};
    io.SetOnProgress([&](TObject*, int32_t per) {
      if (per > 0 && per < 100 && calls++ == 0) c.step(v, i);
    });
    io.LoadFromFile(file_);
    io.WaitForIOThreads(false);
    EXPECT_EQ(calls.load() > 0, true);
    if (c.ends) {
      EXPECT_TRUE(io.Aborting());
      EXPECT_FALSE(io.GetAbortReason().empty());
    }
    v.Paint();
  }
}

// A load writing a layer's picture (given to AttachBitmap), on the caller's
// thread or its own, or the view's own picture through its link: its
// progress handler frees the view. The picture stays alive
// until the load's call returns, and the load that lost its view ends with
// its reason.
TEST_F(BackgroundLoad, ProgressHandlerFreesTheViewWhosePictureTheLoadWrites) {
  SavePicture(1500, 1000);
  // A queued load through the link posts its progress to the view's queue:
  // no handler runs on its thread.
  const std::pair<bool, bool> cases[] = {{false, false}, {false, true}, {true, false}};
  for (const auto& [throughLink, async] : cases) {
    SCOPED_TRACE(std::string(throughLink ? "link " : "layer ") + (async ? "async" : "sync"));
    TDudarEzView& v = View();
    TDudarEzIO io;
    if (throughLink) {
      v.SetHasWindow(false);
      io.SetAttachedDudarEz(&v);
    } else {
      AddColourLayer(v, 50, 50, clBlue);
      io.AttachBitmap(v.LayerAt(1).Bitmap());
    }
    io.SetAsyncMode(async);
    std::atomic<int32_t> calls{0};
    io.SetOnProgress([&](TObject*, int32_t per) {
      if (per > 0 && per < 100 && calls++ == 0) owner_.reset();
    });
    io.LoadFromFile(file_);
    io.WaitForIOThreads(false);
    EXPECT_GT(calls.load(), 0);
    if (throughLink) { EXPECT_TRUE(io.Aborting()); }
  }
}

// A handler frees the view amid one of its calls, or amid an event it
// dispatches: the call returns at once, touching nothing of the view (the
// sanitizer build finds any read of it).
TEST_F(ViewHandlerCalls, HandlerFreesTheViewAmidTheCallOrDispatcher) {
  // A layers stream of two layers, written by a view of its own.
  TMemoryStream layersStream;
  {
    TDudarEzView w;
    w.GetIEBitmap()->Allocate(64, 48, ie24RGB);
    w.GetIEBitmap()->Fill(0x336699);
    AddColourLayer(w, 32, 32, clLime);
    w.WriteLayersStream(layersStream, ioftPng);
  }
  // A view another one uses as its navigator.
  auto navigator = std::make_unique<TDudarEzView>();
  using TFree = TFreeTheView;
  // A vector view of three boxes, and its objects stream.
  TDudarEzVect boxes;
  boxes.GetIEBitmap()->Allocate(100, 100, ie24RGB);
  for (int32_t i = 0; i < 3; ++i) {
    TIEVObject box;
    box.Kind = ievkBox;
    box.X1 = box.Y1 = 10 * i;
    box.X2 = box.Y2 = 10 * i + 20;
    boxes.AddObjectRecord(box);
  }
  TMemoryStream objectsStream;
  boxes.SaveObjectsToStream(objectsStream);
  // The same cut short inside its records: the two boxes before the damage stay.
  TMemoryStream cutObjects;
  cutObjects.WriteBuffer(objectsStream.Memory(), objectsStream.Size() - 6);
  // Three objects of a host's own kind whose read unselects in the view.
  TMemoryStream unselectingObjects;
  {
    RegisterExtendedObjectClass<TUnselectingObject>("HandlerTestUnselecting");
    TDudarEzVect w;
    w.GetIEBitmap()->Allocate(100, 100, ie24RGB);
    for (int32_t i = 0; i < 3; ++i) {
      TIEVObject o;
      o.Kind = ievkExtended;
      o.X2 = o.Y2 = 20;
      o.ExtendedObject = TIEVExtendedHandle(std::make_unique<TUnselectingObject>());
      w.AddObjectRecord(o);
    }
    w.SaveObjectsToStream(unselectingObjects);
  }
  // Set while objects arrive in the view: its navigator's handler frees it
  // once two are in, amid the others.
  bool objectsArriving = false;
  auto freeAmidObjects = [&navigator, &objectsArriving](TDudarEzView& v, TFree f) {
    navigator->OnViewChange = [f, &v, &objectsArriving](auto&&...) {
      if (!objectsArriving || static_cast<TDudarEzVect&>(v).ObjectRecordCount() < 2) return;
      objectsArriving = false;
      f();
    };
    v.SetNavigator(navigator.get());
  };
  struct Case {
    const char* name;
    bool vector;  // a vector view with an undo step of its objects
    std::function<void(TDudarEzView&, TFree)> arm;
    std::function<void(TDudarEzView&)> act;
  };
  auto onProgress = [](TDudarEzView& v, TFree f) { v.SetOnProgress([f](TObject*, int32_t) { f(); }); };
  auto onBitmapChange = [](TDudarEzView& v, TFree f) {
    v.RegisterBitmapChangeEvent([f](TIEView*, bool destroying) {
      if (!destroying) f();
    });
  };
  auto onLayer = [](TIELayerEvent when) {
    return [when](TDudarEzView& v, TFree f) {
      v.OnLayerNotify = [f, when](TObject*, int32_t, TIELayerEvent e) {
        if (e == when) f();
      };
    };
  };
  // A paint that draws the view again, its layer's frame shown.
  static auto repaint = [](TDudarEzView& v) {
    v.LayerAt(0).SetShowFrame(true);
    v.Update();
    v.Paint();
  };
  auto paint = [](TDudarEzView& v) { repaint(v); };
  auto runTransition = RunATransitionToItsEnd;

  // A press on the vector view's box, selecting objects.
  static auto objectPress = [](TDudarEzView& v, TShiftState shift) {
    static_cast<TDudarEzVect&>(v).SetVectorInteraction(VI(viObjectSelect));
    v.MouseDown(mbLeft, shift, v.PictureToClientX(30), v.PictureToClientY(30));
  };
  // Frees the view on a change of the given kind (0 a scroll, 1 a zoom).
  auto onViewChange = [](int32_t kind) {
    return [kind](TDudarEzView& v, TFree f) {
      v.OnViewChange = [f, kind](TObject*, int32_t change) {
        if (change == kind) f();
      };
    };
  };
  auto onAutoScroll = [](TDudarEzView& v, TFree f) {
    v.OnViewChange = [f, &v](TObject*, int32_t) {
      if (v.GetAutoScrolling()) f();
    };
  };
  // Set by the freeing handler: the steps of a sequence stop there.
  bool freed = false;
  // Presses at picture point (30, 30), moves by each step, releases at the last point if `release`.
  auto drag = [&freed](TIEMouseInteract mi, std::vector<TPoint> steps, bool release) {
    return [&freed, mi, steps, release](TDudarEzView& v) {
      v.SetMouseInteract(mi);
      int32_t x = v.PictureToClientX(30), y = v.PictureToClientY(30);
      v.MouseDown(mbLeft, 0, x, y);
      for (const TPoint& d : steps) {
        if (freed) return;
        x += d.X, y += d.Y;
        v.MouseMove(TShiftState{} | ssLeft, x, y);
      }
      if (release && !freed) v.MouseUp(mbLeft, 0, x, y);
    };
  };
  // A picture four times as large as the client area, scrollable both ways.
  auto zoomed = [](auto act) {
    return [act](TDudarEzView& v) {
      v.SetZoom(400);
      v.Paint();  // places the layers at the new zoom
      act(v);
    };
  };
  const Case cases[] = {
      {"read layers stream", false, onProgress,
       [&](TDudarEzView& v) {
         layersStream.SetPosition(0);
         EXPECT_FALSE(v.ReadLayersStream(layersStream));
       }},
      {"write layers stream", false, onProgress,
       [](TDudarEzView& v) {
         TMemoryStream out;
         v.WriteLayersStream(out, ioftPng);
       }},
      {"current layer", false, onBitmapChange, [](TDudarEzView& v) { v.SetCurrentLayerIndex(1); }},
      {"external bitmap", false, onBitmapChange, [](TDudarEzView& v) { v.SetExternalBitmap(nullptr); }},
      {"legacy bitmap", false, onBitmapChange, [](TDudarEzView& v) { v.SetLegacyBitmap(!v.LegacyBitmap()); }},
      {"add layer", false, onBitmapChange, [](TDudarEzView& v) { v.AddLayer(); }},
      {"remove all layers", false, onBitmapChange, [](TDudarEzView& v) { v.RemoveAllLayers(); }},
      {"layer press", false, onLayer(ielSelected), nullptr},
      {"layer drag", false, onLayer(ielMoving), nullptr},
      {"layer release", false, onLayer(ielMoved), nullptr},
      {"layer press makes it current", false, onBitmapChange, nullptr},
      {"zoom in", false, [](TDudarEzView& v, TFree f) { v.OnZoomIn = [f](TObject*, double&) { f(); }; },
       [](TDudarEzView& v) { v.SetMouseInteract(Items({miZoom})); Click(v, mbLeft, 100, 100); }},
      {"zoom out", false, [](TDudarEzView& v, TFree f) { v.OnZoomOut = [f](TObject*, double&) { f(); }; },
       [](TDudarEzView& v) { v.SetMouseInteract(Items({miZoom})); Click(v, mbRight, 100, 100); }},
      {"resizing grip", false,
       [](TDudarEzView& v, TFree f) { v.OnMouseInResizingGrip = [f](TObject*, int32_t) { f(); }; },
       [](TDudarEzView& v) {
         v.SetMouseInteract(Items({miSelect}));
         v.MouseMove(0, 100, 100);
       }},
      {"mouse in selection", false, [](TDudarEzView& v, TFree f) { v.OnMouseInSel = [f](TObject*) { f(); }; },
       [](TDudarEzView& v) {
         v.SetMouseInteract(Items({miSelect}));
         v.Select(v.PictureToClientX(10), v.PictureToClientY(10), v.PictureToClientX(90), v.PictureToClientY(90), 0);
         v.MouseMove(0, v.PictureToClientX(50), v.PictureToClientY(50));
       }},
      {"draw background", false, [](TDudarEzView& v, TFree f) { v.OnDrawBackground = [f](auto&&...) { f(); }; },
       paint},
      {"draw back buffer", false, [](TDudarEzView& v, TFree f) { v.OnDrawBackBuffer = [f](auto&&...) { f(); }; },
       paint},
      {"draw canvas", false, [](TDudarEzView& v, TFree f) { v.OnDrawCanvas = [f](auto&&...) { f(); }; }, paint},
      {"paint", false, [](TDudarEzView& v, TFree f) { v.OnPaint = [f](auto&&...) { f(); }; }, paint},
      {"layer box", false, [](TDudarEzView& v, TFree f) { v.OnDrawLayerBox = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) {
         v.SetMouseInteract(Items({miMoveLayers}));
         repaint(v);
       }},
      {"layer grip", false, [](TDudarEzView& v, TFree f) { v.OnDrawLayerGrip = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) {
         v.SetMouseInteract(Items({miResizeLayers}));
         v.SetCurrentLayerIndex(1);
         v.LayerAt(1).SetShowFrame(true);
         repaint(v);
       }},
      {"selection outline", false, [](TDudarEzView& v, TFree f) { v.OnDrawPolygon = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) {
         v.Select(v.PictureToClientX(10), v.PictureToClientY(10), v.PictureToClientX(90), v.PictureToClientY(90), 0);
       }},
      {"before drawing an object", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnBeforeDrawObject = [f](auto&&...) { f(); }; },
       paint},
      {"after drawing an object", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnAfterDrawObject = [f](auto&&...) { f(); }; },
       paint},
      {"objects merged into the picture", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnBeforeDrawObject = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) { static_cast<TDudarEzVect&>(v).MergeObjectsIntoImage(true); }},
      {"selection of objects cleared", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnSelectObject = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) { static_cast<TDudarEzVect&>(v).UnselectAll(); }},
      {"transition prepared", false,
       [](TDudarEzView& v, TFree f) { v.OnDrawBackground = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) { v.PrepareTransition(); }},
      {"extended object drawn", true,
       [](TDudarEzView& v, TFree f) {
         // An object of the host's own kind that frees the view as it draws.
         struct TFreeing : TIEVExtendedObject {
           TFree free;
           std::unique_ptr<TIEVExtendedObject> Clone() const override { return std::make_unique<TFreeing>(*this); }
           void Draw(TIECanvas&, int32_t, int32_t, int32_t, int32_t, bool, double, double) override { free(); }
         };
         auto made = std::make_unique<TFreeing>();
         made->free = f;
         TIEVObject o;
         o.Kind = ievkExtended;
         o.X1 = o.Y1 = 60, o.X2 = o.Y2 = 90;
         o.ExtendedObject = TIEVExtendedHandle(std::move(made));
         static_cast<TDudarEzVect&>(v).AddObjectRecord(o);
       },
       paint},
      {"background set, the navigator's handler freeing the view", false,
       [&navigator](TDudarEzView& v, TFree f) {
         v.SetNavigator(navigator.get());
         navigator->OnViewChange = [f](auto&&...) { f(); };
       },
       [](TDudarEzView& v) { v.SetBackground(clRed); }},
      {"objects read", true, freeAmidObjects,
       [&objectsStream, &objectsArriving](TDudarEzView& v) {
         objectsStream.SetPosition(0);
         objectsArriving = true;
         static_cast<TDudarEzVect&>(v).LoadObjectsFromStream(objectsStream);
         objectsArriving = false;
       }},
      {"objects read through another component from a damaged stream", true, freeAmidObjects,
       [&cutObjects, &objectsArriving](TDudarEzView& v) {
         TDudarEzIO io;
         io.SetAttachedDudarEz(&v);
         cutObjects.SetPosition(0);
         objectsArriving = true;
         io.LoadFromStreamAs(cutObjects, ioftVectObjects);
         objectsArriving = false;
         EXPECT_TRUE(io.Aborting());
       }},
      {"an object of the host's kind read", true,
       [](TDudarEzView& v, TFree f) {
         static_cast<TDudarEzVect&>(v).OnSelectObject = [f](auto&&...) {
           if (TUnselectingObject::Reading) f();
         };
       },
       [&unselectingObjects](TDudarEzView& v) {
         unselectingObjects.SetPosition(0);
         EXPECT_FALSE(static_cast<TDudarEzVect&>(v).LoadObjectsFromStream(unselectingObjects));
       }},
      {"objects copied in", true, freeAmidObjects,
       [&boxes, &objectsArriving](TDudarEzView& v) {
         objectsArriving = true;
         boxes.CopyObjectsTo(static_cast<TDudarEzVect&>(v));
         objectsArriving = false;
       }},
      {"vector view assigned", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnVectorialChanged = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) {
         TDudarEzVect source;
         source.GetIEBitmap()->Allocate(50, 50, ie24RGB);
         static_cast<TDudarEzVect&>(v).AssignVect(&source);
       }},
      {"object pressed twice", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnObjectDblClick = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) { objectPress(v, ssDouble); }},
      {"object selected by a press", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnUserSelectObject = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) { objectPress(v, 0); }},
      {"object clicked", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnObjectClick = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) {
         objectPress(v, 0);
         v.MouseUp(mbLeft, 0, v.PictureToClientX(30), v.PictureToClientY(30));
       }},
      {"object dragged", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnObjectMoveResize = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) {
         static_cast<TDudarEzVect&>(v).SelectObject(0);
         objectPress(v, 0);
         v.MouseMove(TShiftState{} | ssLeft, v.PictureToClientX(40), v.PictureToClientY(40));
       }},
      {"mouse over an object", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnObjectOver = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) { v.MouseMove(0, v.PictureToClientX(30), v.PictureToClientY(30)); }},
      {"object made by a drag", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnNewObject = [f](auto&&...) { f(); }; },
       [](TDudarEzView& v) {
         auto& vect = static_cast<TDudarEzVect&>(v);
         vect.SetVectorInteraction(VI(viPutBox));
         v.MouseDown(mbLeft, 0, v.PictureToClientX(60), v.PictureToClientY(60));
         v.MouseMove(TShiftState{} | ssLeft, v.PictureToClientX(80), v.PictureToClientY(80));
         v.MouseUp(mbLeft, 0, v.PictureToClientX(80), v.PictureToClientY(80));
       }},
      {"transition step", false, [](TDudarEzView& v, TFree f) { v.SetOnTransitionStep([f](auto&&...) { f(); }); },
       runTransition},
      {"transition stop", false, [](TDudarEzView& v, TFree f) { v.SetOnTransitionStop([f](auto&&...) { f(); }); },
       runTransition},
      {"objects undo", true,
       [](TDudarEzView& v, TFree f) { static_cast<TDudarEzVect&>(v).OnVectorialChanged = [f](TObject*) { f(); }; },
       [](TDudarEzView& v) { v.ViewProc().Undo(); }},
      {"press takes the focus", false, [](TDudarEzView& v, TFree f) { v.OnEnter = [f](TObject*) { f(); }; },
       drag(Items({miSelect}), {}, false)},
      {"vector view press takes the focus", true, [](TDudarEzView& v, TFree f) { v.OnEnter = [f](TObject*) { f(); }; },
       drag(Items({miSelect}), {}, false)},
      {"navigator set up", false,
       [&navigator](TDudarEzView&, TFree f) {
         // The navigator shows this view's picture: its handler hears of that.
         navigator->RegisterBitmapChangeEvent([f](TIEView*, bool destroying) {
           if (!destroying) f();
         });
       },
       [&navigator](TDudarEzView& v) { v.SetNavigator(navigator.get()); }},
      {"double click takes the focus", false, [](TDudarEzView& v, TFree f) { v.OnEnter = [f](TObject*) { f(); }; },
       [](TDudarEzView& v) {
         v.SetMouseInteract(Items({miSelectPolygon}));
         v.DblClick(0, 150, 100);
       }},
      {"selection press", false,
       [](TDudarEzView& v, TFree f) { v.OnBeforeSelectionChange = [f](TObject*) { f(); }; },
       drag(Items({miSelect}), {}, false)},
      {"polygon press", false, [](TDudarEzView& v, TFree f) { v.OnSelectionChanging = [f](TObject*) { f(); }; },
       drag(Items({miSelectPolygon}), {}, false)},
      {"selection drag", false,
       [](TDudarEzView& v, TFree f) {
         // The press tells the first change.
         v.OnSelectionChanging = [f, n = 0](TObject*) mutable {
           if (++n == 2) f();
         };
       },
       drag(Items({miSelect}), {{10, 10}}, false)},
      {"polygon rubber band", false,
       [](TDudarEzView& v, TFree f) {
         v.OnSelectionChanging = [f, &v](TObject*) {
           if (!v.GetMouseCapture()) f();
         };
       },
       [&freed](TDudarEzView& v) {
         v.SetMouseInteract(Items({miSelectPolygon}));
         Click(v, mbLeft, 150, 100);
         if (!freed) v.MouseMove(0, 160, 110);
       }},
      {"selection release", false, [](TDudarEzView& v, TFree f) { v.OnSelectionChange = [f](TObject*) { f(); }; },
       drag(Items({miSelect}), {{10, 10}}, true)},
      {"selection drag scrolls", false, onAutoScroll, zoomed(drag(Items({miSelect}), {{10, 10}, {400, 0}}, true))},
      {"layer drag scrolls", false, onAutoScroll, zoomed(drag(Items({miMoveLayers}), {{10, 10}, {400, 0}}, true))},
      {"zoom click", false, onViewChange(1),
       [](TDudarEzView& v) { v.SetMouseInteract(Items({miZoom})); Click(v, mbLeft, 150, 100); }},
      {"zoom to a selection", false, onViewChange(1), drag(Items({miSelectZoom}), {{20, 20}}, true)},
      {"zoom at a point", false, onViewChange(1), [](TDudarEzView& v) { v.ZoomAt(150, 100, false, 400); }},
      {"wheel zoom", false, [](TDudarEzView& v, TFree f) { v.OnZoomIn = [f](TObject*, double&) { f(); }; },
       [](TDudarEzView& v) { v.DoMouseWheel(-120, 150, 100, false); }},
      {"mouse enter", false, [](TDudarEzView& v, TFree f) { v.OnMouseEnter = [f](TObject*) { f(); }; },
       [](TDudarEzView& v) { v.MouseEnter(); }},
      {"mouse leave", false, [](TDudarEzView& v, TFree f) { v.OnMouseLeave = [f](TObject*) { f(); }; },
       [](TDudarEzView& v) { v.MouseLeave(); }},
      {"special key", false,
       [](TDudarEzView& v, TFree f) {
         v.OnSpecialKey = [f](TObject*, uint16_t, TShiftState, bool& handled) {
           handled = true;
           f();
         };
       },
       [](TDudarEzView& v) { EXPECT_TRUE(v.WantSpecialKey(9, 0)); }},
      {"focus", false, [](TDudarEzView& v, TFree f) { v.OnEnter = [f](TObject*) { f(); }; },
       [](TDudarEzView& v) { v.WMSetFocus(); }},
      {"new background", false, [](TDudarEzView& v, TFree f) { v.OnImageChange = [f](TObject*) { f(); }; },
       [](TDudarEzView& v) { v.SetBackground(clRed); }},
      {"scroll", false, onViewChange(0), zoomed([](TDudarEzView& v) { v.ScrollTo(50, 50); })},
      {"moving scroll", false, onViewChange(0), zoomed([](TDudarEzView& v) {
         v.SetMouseInteract(Items({miSelect, miMovingScroll}));
         v.MouseMove(0, 250, 150);
       })},
      {"fit on update", false, onViewChange(1),
       [](TDudarEzView& v) {
         v.SetAutoFit(true);
         v.Update();
       }},
      {"selection snapshot", false, onViewChange(1),
       [](TDudarEzView& v) {
         v.PushSelection();
         v.SetAutoFit(true);
         v.PopSelection(true, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzView* v = c.vector ? new TDudarEzVect : new TDudarEzView;
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 300, 200);
    v->GetIEBitmap()->Allocate(100, 100, ie24RGB);
    v->GetIEBitmap()->Fill(clWhite);
    if (c.vector) {
      auto& vect = static_cast<TDudarEzVect&>(*v);
      vect.SetObjAutoUndo(true);
      vect.SetObjUndoMode(TDudarEzVect::ieumShared);
      vect.ViewProc().SetUndoLimit(10);
      TIEVObject box;
      box.Kind = ievkBox;
      box.BrushStyle = bsSolid;
      box.X1 = box.Y1 = 10;
      box.X2 = box.Y2 = 50;
      const int32_t h = vect.AddObjectRecord(box);
      vect.SaveObjectsUndo();
      vect.MoveObject(h, 5, 5);
    } else {
      AddColourLayer(*v, 40, 40, clBlue, 10, 10);
      v->SetCurrentLayerIndex(0);
    }
    v->Update();
    v->Paint();
    freed = false;
    c.arm(*v, TFreeTheView{[&] {
      if (freed) return;
      freed = true;
      delete v;
    }});
    if (c.act) {
      EXPECT_NO_THROW(c.act(*v));
    } else {
      // Press on the layer, drag it, release it.
      v->SetMouseInteract(Items({miMoveLayers}));
      const int32_t x = v->PictureToClientX(30), y = v->PictureToClientY(30);
      v->MouseDown(mbLeft, 0, x, y);
      if (!freed) v->MouseMove(TShiftState{} | ssLeft, x + 10, y + 10);
      if (!freed) v->MouseMove(TShiftState{} | ssLeft, x + 20, y + 20);
      if (!freed) v->MouseUp(mbLeft, 0, x + 20, y + 20);
    }
    EXPECT_TRUE(freed);
    if (!freed) delete v;
  }
}

// A handler that sets its own event again while it runs, to none, goes on
// with what it holds: the components call every event, however they reach
// it, through the block the handler lives in.
TEST_F(ViewHandlerCalls, AHandlerSettingItsOwnEventRunsToItsEnd) {
  int32_t ran = 0;
  // What the handler holds, too large to live inside the function object.
  struct THeld {
    int32_t* ran;
    std::array<int32_t, 64> held = TFreeTheView::Marked();
    void Check() const {
      EXPECT_EQ(held[63], 7);
      ++*ran;
    }
  };
  auto vect = [](TDudarEzView& v) -> TDudarEzVect& { return static_cast<TDudarEzVect&>(v); };
  auto paint = [](TDudarEzView& v) {
    v.Update();
    v.Paint();
  };
  struct Case {
    const char* name;
    bool vector;
    std::function<void(TDudarEzView&, THeld)> run;
  };
  const Case cases[] = {
      {"wheel zoom", false,
       [](TDudarEzView& v, THeld h) {
         v.OnZoomIn = [&v, h](TObject*, double&) {
           v.OnZoomIn = nullptr;
           h.Check();
         };
         v.DoMouseWheel(-120, 150, 100, false);
       }},
      {"background", false,
       [paint](TDudarEzView& v, THeld h) {
         v.OnDrawBackground = [&v, h](TObject*, TCanvas&, const TRect&, bool&) {
           v.OnDrawBackground = nullptr;
           h.Check();
         };
         paint(v);
       }},
      {"view change", false,
       [](TDudarEzView& v, THeld h) {
         v.OnViewChange = [&v, h](TObject*, int32_t) {
           v.OnViewChange = nullptr;
           h.Check();
         };
         v.ZoomAt(150, 100, false, 400);
       }},
      {"processing finish", false,
       [](TDudarEzView& v, THeld h) {
         v.ViewProc().SetOnFinishWork([&v, h](TObject*) {
           v.ViewProc().SetOnFinishWork(nullptr);
           h.Check();
         });
         v.ViewProc().ConvertToBWOrdered();
       }},
      {"transition step", false,
       [](TDudarEzView& v, THeld h) {
         v.SetOnTransitionStep([&v, h](TObject*, int32_t) {
           v.SetOnTransitionStep(nullptr);
           h.Check();
         });
         RunATransitionToItsEnd(v);
       }},
      {"object drawn", true,
       [vect, paint](TDudarEzView& v, THeld h) {
         vect(v).OnBeforeDrawObject = [&v, vect, h](TObject*, int32_t, TIECanvas&, const TRect&, bool, bool&) {
           vect(v).OnBeforeDrawObject = nullptr;
           h.Check();
         };
         paint(v);
       }},
      {"object made by a drag", true,
       [vect](TDudarEzView& v, THeld h) {
         vect(v).OnNewObject = [&v, vect, h](TObject*, int32_t) {
           vect(v).OnNewObject = nullptr;
           h.Check();
         };
         vect(v).SetVectorInteraction(VI(viPutBox));
         v.MouseDown(mbLeft, 0, v.PictureToClientX(60), v.PictureToClientY(60));
         v.MouseMove(TShiftState{} | ssLeft, v.PictureToClientX(80), v.PictureToClientY(80));
         v.MouseUp(mbLeft, 0, v.PictureToClientX(80), v.PictureToClientY(80));
       }},
      {"edit key", false,
       [](TDudarEzView&, THeld h) {
         TIEEdit e;
         e.SetText("abc");
         e.OnKeyDown = [&e, h](TObject*, uint16_t&, TShiftState) {
           e.OnKeyDown = nullptr;
           h.Check();
         };
         uint16_t key = 'A';
         e.KeyDown(key, 0);
       }},
      {"text control font", false,
       [](TDudarEzView&, THeld h) {
         TIETextControl m;
         m.SetText("abc");
         m.InitFromText();
         m.SetSelStart(0);
         m.SetSelEnd(2);
         m.OnChooseFont = [&m, h](TFont&) {
           m.OnChooseFont = nullptr;
           h.Check();
           return false;
         };
         uint16_t key = 'F';
         m.KeyDown(key, TShiftState{} | ssCtrl);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TDudarEzView> v(c.vector ? new TDudarEzVect : new TDudarEzView);
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 300, 200);
    v->GetIEBitmap()->Allocate(100, 100, ie24RGB);
    v->GetIEBitmap()->Fill(clWhite);
    if (c.vector) {
      TIEVObject box;
      box.Kind = ievkBox;
      box.X1 = box.Y1 = 10;
      box.X2 = box.Y2 = 50;
      vect(*v).AddObjectRecord(box);
    }
    paint(*v);
    ran = 0;
    EXPECT_NO_THROW(c.run(*v, THeld{&ran}));
    EXPECT_EQ(ran, 1);
  }
}

// A handler frees the vector view while one of its objects is edited in
// place: the editor's key call, the end of the edit (by a key, a press, a
// resize, another object named or the view's own calls) and the start of
// another edit return at once, touching neither the freed view nor its
// editors.
TEST_F(ViewHandlerCalls, HandlerFreesTheVectorViewAmidAnEdit) {
  using TFree = TFreeTheView;
  enum TEdited { kText, kMemo };
  auto onTextKey = [](TDudarEzVect& v, TFree f) { v.OnTextKeyDown = [f](TObject*, uint16_t&, TShiftState) { f(); }; };
  auto onEditEnd = [](TDudarEzVect& v, TFree f) { v.OnDeactivateTextEdit = [f](TObject*) { f(); }; };
  auto onEditStart = [](TDudarEzVect& v, TFree f) { v.OnActivateTextEdit = [f](TObject*) { f(); }; };
  auto editorKey = [](uint16_t key) {
    return [key](TDudarEzVect& v) {
      uint16_t k = key;
      if (v.GetTextEditor()->GetVisible()) v.GetTextEditor()->KeyDown(k, 0);
      else v.GetMemoEditor()->KeyDown(k, 0);
    };
  };
  struct Case {
    const char* name;
    TEdited edited;
    std::function<void(TDudarEzVect&, TFree)> arm;
    std::function<void(TDudarEzVect&)> act;
  };
  const Case cases[] = {
      {"text key", kText, onTextKey, editorKey('A')},
      {"text enter", kText, onTextKey, editorKey(13)},
      {"text enter ends the edit", kText, onEditEnd, editorKey(13)},
      {"text escape ends the edit", kText, onEditEnd, editorKey(27)},
      {"memo key", kMemo, onTextKey, editorKey('A')},
      {"memo escape ends the edit", kMemo, onEditEnd, editorKey(27)},
      {"view escape", kText, onEditEnd,
       [](TDudarEzVect& v) {
         uint16_t k = VK_ESCAPE;
         v.KeyDown(k, 0);
       }},
      {"another object edited", kText, onEditEnd,
       [](TDudarEzVect& v) {
         v.UnselectAll();
         v.SelectObject(1);
         uint16_t k = VK_F2;
         v.KeyDown(k, 0);
       }},
      {"an edit starting", kText, onEditStart, nullptr},
      {"press elsewhere", kMemo, onEditEnd,
       [](TDudarEzVect& v) { v.MouseDown(mbLeft, 0, v.PictureToClientX(95), v.PictureToClientY(95)); }},
      {"resized", kText, onEditEnd, [](TDudarEzVect& v) { v.SetBounds(0, 0, 280, 190); }},
      {"another object named", kMemo, onEditEnd, [](TDudarEzVect& v) { v.SetTextEditObject(0); }},
      {"interaction cancelled", kText, onEditEnd, [](TDudarEzVect& v) { v.CancelInteraction(); }},
      {"mouse mode changed", kText, onEditEnd, [](TDudarEzVect& v) { v.SetMouseInteract(Items({miZoom})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* v = new TDudarEzVect;
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 300, 200);
    v->GetIEBitmap()->Allocate(100, 100, ie24RGB);
    v->GetIEBitmap()->Fill(clWhite);
    TIEVObject text;
    text.Kind = ievkText;
    text.X1 = 10, text.Y1 = 10, text.X2 = 60, text.Y2 = 30;
    text.Text = "abc";
    TIEVObject memo = text;
    memo.Kind = ievkMemo;
    memo.Y1 = 40, memo.Y2 = 80;
    ASSERT_EQ(v->AddObjectRecord(text), 0);
    ASSERT_EQ(v->AddObjectRecord(memo), 1);
    v->Update();
    v->Paint();
    bool freed = false;
    c.arm(*v, TFreeTheView{[&] {
      if (freed) return;
      freed = true;
      delete v;
    }});
    v->SelectObject(c.edited == kText ? 0 : 1);
    uint16_t f2 = VK_F2;
    v->KeyDown(f2, 0);
    if (!freed) {
      ASSERT_TRUE(c.edited == kText ? v->GetTextEditor()->GetVisible() : v->GetMemoEditor()->GetVisible());
      ASSERT_TRUE(c.act);
      EXPECT_NO_THROW(c.act(*v));
    }
    EXPECT_TRUE(freed);
    if (!freed) delete v;
  }
}

// A handler frees a text control or one-line edit a host owns while the
// control's key call runs (a key handler, the font and colour dialogs): the
// call returns without touching it.
TEST_F(ViewHandlerCalls, HandlerFreesTheTextControlAmidItsKeyCall) {
  struct Case {
    const char* name;
    uint16_t key;
    bool edit;  // the one-line edit; else the text control
  };
  const Case cases[] = {{"edit key", VK_DELETE, true},
                        {"control key", 'A', false},
                        {"font dialog", 'F', false},
                        {"colour dialog", 'G', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool freed = false;
    uint16_t key = c.key;
    if (c.edit) {
      auto* e = new TIEEdit;
      e->SetText("abc");
      e->SetSelStart(0);
      e->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) {
        freed = true;
        delete e;
      };
      e->KeyDown(key, 0);
    } else {
      auto* m = new TIETextControl;
      m->SetText("abc");
      m->InitFromText();
      m->SetSelStart(0);
      m->SetSelEnd(2);
      auto free = [&] {
        freed = true;
        delete m;
      };
      m->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { free(); };
      m->OnChooseFont = [&](TFont&) {
        free();
        return true;
      };
      m->OnChooseColor = [&](TColor&) {
        free();
        return true;
      };
      m->KeyDown(key, c.key == 'A' ? TShiftState{} : TShiftState{} | ssCtrl);
    }
    EXPECT_TRUE(freed);
  }
}

// A view change the load of a layered document runs calls the loading
// component again (a nested save) and that save's finish handler frees the
// component, or the view owning it: the load returns, and nothing of the
// freed view or component is touched on the way.
TEST_F(ViewHandlerCalls, NestedCallFreeingItsComponentAmidALayeredLoad) {
  const std::string file = TempDirectory() + "/nested_gone_" + std::to_string(getpid()) + ".psd";
  {
    TDudarEzView w;
    w.GetIEBitmap()->Allocate(60, 40, ie24RGB);
    w.GetIEBitmap()->Fill(0x336699);
    AddColourLayer(w, 30, 20, clLime, 30, 0);
    w.ViewIO().SaveToFile(file);
  }
  struct Case {
    bool viewsOwn;  // the view's own component, freed with the view
    int32_t nth;    // the view change that runs the nested save
  };
  for (const Case c : {Case{false, 1}, Case{false, 2}, Case{false, 3}, Case{true, 1}, Case{true, 2}, Case{true, 3}}) {
    SCOPED_TRACE(std::to_string(c.viewsOwn) + "/" + std::to_string(c.nth));
    auto* v = new TDudarEzView;
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 200, 150);
    v->SetAutoFit(true);
    v->GetIEBitmap()->Allocate(10, 10, ie24RGB);
    v->Update();
    TDudarEzIO* io = c.viewsOwn ? &v->ViewIO() : new TDudarEzIO;
    if (!c.viewsOwn) io->SetAttachedDudarEz(v);
    io->Params().PsdLoadLayers = true;
    bool freed = false;
    int32_t seen = 0;
    v->OnViewChange = [&](TObject*, int32_t) {
      if (freed || ++seen < c.nth) return;
      freed = true;
      io->SetOnFinishWork([&](TObject*) {
        if (c.viewsOwn) delete v;
        else delete io;
      });
      TMemoryStream out;
      io->SaveToStreamAs(out, ioftBmp);
    };
    EXPECT_NO_THROW(io->LoadFromFile(file));
    EXPECT_TRUE(freed);
    if (!c.viewsOwn) {
      if (!freed) delete io;
      delete v;
    } else if (!freed) {
      delete v;
    }
  }
  std::remove(file.c_str());
}

}  // namespace
