// The view under sequences of host calls that change what a call in
// progress holds: the back buffer under an edit, the object and layer
// tables under a draw, a read or an event, and coordinates at the ends of
// the integer range.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/view/image_view.h"
#include "imaging/view/view/transition_effects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class HostCallSequencesTest : public DrawingModuleTest {
protected:
  static int32_t AddObject(TDudarEzVect& v, TIEVObjectKind kind, int32_t transparency = 255) {
    TIEVObject o;
    o.Kind = kind;
    o.X1 = 20, o.Y1 = 20, o.X2 = 120, o.Y2 = 60;
    o.BrushStyle = bsClear;
    o.Transparency = transparency;
    if (kind == ievkText || kind == ievkMemo) {
      o.Text = std::string("some text");
      o.Font = v.TemplateObject().Font;
    }
    return v.AddObjectRecord(o);
  }
};

// The memo's editor paints what lies behind it from the view's back buffer,
// which a paint, a border change or a resize replaces.
TEST_F(HostCallSequencesTest, MemoEditPaintsFromTheBackBufferOfTheMoment) {
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    auto v = WhiteVectView();
    v->SetBounds(0, 0, 204, 204);
    const int32_t h = AddObject(*v, ievkMemo);
    v->SelectObject(h);
    uint16_t f2 = VK_F2;
    v->KeyDown(f2, 0);
    ASSERT_EQ(v->TextEditObject(), h);
    v->Paint();
    if (step == 1) {
      v->SetBorderStyle(bsNone);
      v->Paint();
    } else if (step == 2) {
      v->TDudarEzView::SetBounds(0, 0, 300, 260);
      v->Paint();
    }
    ASSERT_TRUE(v->GetMemoEditor());
    uint16_t end = VK_END;
    v->GetMemoEditor()->KeyDown(end, 0);
    v->GetMemoEditor()->Paint();
    EXPECT_EQ(v->TextEditObject(), h);
  }
}

// Drawing events may remove every object, from inside the draw of one of
// them, drawn directly or through the blend buffers.
TEST_F(HostCallSequencesTest, DrawEventsMayRemoveTheObjectsBeingDrawn) {
  for (bool after : {false, true})
    for (int32_t transparency : {255, 128}) {
      SCOPED_TRACE(std::to_string(after) + " " + std::to_string(transparency));
      auto v = WhiteVectView();
      AddObject(*v, ievkBox, transparency);
      AddObject(*v, ievkEllipse, transparency);
      int calls = 0;
      TDudarEzVect::TIEDrawObjectEvent removeAll = [&](TObject*, int32_t, TIECanvas&, const TRect&, bool, bool&) {
        if (calls++ == 0) v->RemoveAllObjects();
      };
      (after ? v->OnAfterDrawObject : v->OnBeforeDrawObject) = removeAll;
      v->Paint();
      EXPECT_EQ(v->ObjectCount(), 0);
      EXPECT_EQ(calls, 1);
      TIEBitmap merged(200, 200, ie24RGB);
      v->RenderObjectsToBitmap(merged, true, kTemplateObject);
    }
}

// An edit ends once, whatever the handlers of its end do.
TEST_F(HostCallSequencesTest, HandlersEndingTheInteractionWhileAnEditEnds) {
  for (TIEVObjectKind kind : {ievkText, ievkMemo})
    for (bool onChange : {false, true}) {
      SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(onChange));
      auto v = WhiteVectView();
      const int32_t h = AddObject(*v, kind);
      v->ObjectByHandle(h)->TextAutoSize = true;
      v->SetTextEditObject(h);
      v->BeginTextEdit();
      ASSERT_EQ(v->TextEditObject(), h);
      int deactivated = 0, changed = 0;
      v->OnDeactivateTextEdit = [&](TObject*) {
        ++deactivated;
        if (!onChange) v->CancelInteraction();
      };
      v->OnVectorialChanged = [&](TObject*) {
        ++changed;
        if (onChange) v->CancelInteraction();
      };
      v->CancelInteraction();
      EXPECT_EQ(v->TextEditObject(), -1);
      EXPECT_EQ(deactivated, 1);
      EXPECT_EQ(changed, 1);
    }
}

// An edit a handler begins while another edit ends is the one open
// afterwards, whichever call ended the first: what is typed reaches it.
TEST_F(HostCallSequencesTest, AnEditBegunWhileAnotherEndsStaysOpen) {
  enum Ending { Cancel, Escape, Press, Switch };
  for (bool viaEnter : {true, false})
    for (Ending ending : {Cancel, Escape, Press, Switch}) {
      // A press takes the focus before it ends the edit: OnEnter comes first.
      if (viaEnter && ending == Press) continue;
      SCOPED_TRACE(std::to_string(viaEnter) + " " + std::to_string(ending));
      auto v = WhiteVectView();
      v->SetHasWindow(true);
      const int32_t a = AddObject(*v, ievkText), b = AddObject(*v, ievkText), c = AddObject(*v, ievkText);
      v->SetTextEditObject(a);
      v->BeginTextEdit();
      v->WMKillFocus();
      bool begun = false;
      auto begin = [&] {
        if (begun) return;
        begun = true;
        v->SetTextEditObject(b);
        v->BeginTextEdit();
      };
      if (viaEnter)
        v->OnEnter = [&](TObject*) { begin(); };
      else
        v->OnDeactivateTextEdit = [&](TObject*) { begin(); };
      uint16_t key = VK_ESCAPE;
      switch (ending) {
        case Cancel: v->CancelInteraction(); break;
        case Escape: v->KeyDown(key, 0); break;
        case Press:
          v->MouseDown(mbLeft, 0, v->ClientWidth() - 1, v->ClientHeight() - 1);
          v->MouseUp(mbLeft, 0, v->ClientWidth() - 1, v->ClientHeight() - 1);
          break;
        case Switch: v->SetTextEditObject(c); break;
      }
      ASSERT_TRUE(begun);
      EXPECT_EQ(v->TextEditObject(), b);
      EXPECT_TRUE(v->GetTextEditor()->GetVisible());
      char ch = 'Z';
      v->GetTextEditor()->KeyPress(ch);
      v->CancelInteraction();
      EXPECT_EQ(v->TextEditObject(), -1);
      EXPECT_FALSE(v->GetTextEditor()->GetVisible());
      EXPECT_NE(v->ObjectByHandle(b)->Text->find('Z'), std::string::npos);
      EXPECT_EQ(*v->ObjectByHandle(c)->Text, "some text");
    }
}

// A layers stream whose pictures are documents with layers of their own is
// read as pictures, also while the I/O component would take document layers.
TEST_F(HostCallSequencesTest, LayersStreamWithDocumentPicturesKeepsItsLayers) {
  TMemoryStream stream;
  {
    TDudarEzView source;
    source.SetLegacyBitmap(false);
    source.GetIEBitmap()->Allocate(30, 20, ie24RGB);
    source.GetIEBitmap()->Fill(clRed);
    source.AddLayer();
    source.GetIEBitmap()->Allocate(10, 8, ie24RGB);
    source.GetIEBitmap()->Fill(clBlue);
    source.CurrentLayer().SetPosX(5);
    source.WriteLayersStream(stream, ioftPsd);
  }
  TDudarEzView view;
  view.SetLegacyBitmap(false);
  view.ViewIO().Params().PsdLoadLayers = true;
  stream.SetPosition(0);
  ASSERT_TRUE(view.ReadLayersStream(stream)) << view.GetLayersReadError();
  ASSERT_EQ(view.LayerCount(), 2);
  EXPECT_EQ(view.LayerAt(1).GetPosX(), 5);
  EXPECT_GT(view.LayerAt(1).Bitmap()->Width(), 0);
  EXPECT_TRUE(view.ViewIO().Params().PsdLoadLayers);
}

// A magnifier drawn larger than its picture, with an alpha channel and a
// mask layer over it, rendered again and again.
TEST_F(HostCallSequencesTest, MaskedMagnifierRenderedTwice) {
  TDudarEzView v;
  v.SetLegacyBitmap(false);
  v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
  v.GetIEBitmap()->Fill(clRed);
  v.AddLayer();
  TIELayer& m = v.LayerAt(1);
  m.Bitmap()->Allocate(20, 20, ie24RGB);
  m.Bitmap()->Fill(clLime);
  m.Bitmap()->GetAlphaBitmap()->Fill(255);
  m.SetWidth(40);
  m.SetHeight(30);
  m.SetPosX(10);
  m.SetPosY(10);
  m.SetMagnify({.Enabled = true, .Source = 0});
  v.AddLayer();
  TIELayer& mask = v.LayerAt(2);
  mask.SetIsMask(true);
  mask.Bitmap()->Allocate(100, 100, ie8g);
  mask.Bitmap()->Fill(255);
  for (int pass = 0; pass < 3; ++pass) {
    TIEBitmap out(100, 100, ie24RGB);
    v.RenderLayersTo(out);
    EXPECT_EQ(m.Bitmap()->Width(), 40);
    ASSERT_TRUE(m.Bitmap()->HasAlpha());
    EXPECT_EQ(m.Bitmap()->AlphaChannel()->Width(), 40);
    EXPECT_EQ(m.Bitmap()->AlphaChannel()->Height(), 30);
  }
}

// Events of a layer drag and of a paint that empty the layer list.
TEST_F(HostCallSequencesTest, LayerEventsMayRemoveTheLayers) {
  TDudarEzView v;
  v.SetHasWindow(true);
  v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
  v.AddLayer();
  v.GetIEBitmap()->Allocate(30, 30, ie24RGB);
  v.SetMouseInteract(1u << miMoveLayers);
  v.Update();
  v.Paint();
  v.OnLayerNotify = [&](TObject*, int32_t, TIELayerEvent) { v.RemoveAllLayers(); };
  v.MouseDown(mbLeft, 0, 10, 10);
  v.MouseMove(0, 30, 30);
  v.MouseUp(mbLeft, 0, 30, 30);
  EXPECT_EQ(v.LayerCount(), 1);
  v.AddLayer();
  v.LayerAt(1).SetShowFrame(true);
  v.OnDrawLayerBox = [&](TObject*, TBitmap&, int32_t) { v.RemoveAllLayers(); };
  v.Paint();
  EXPECT_EQ(v.LayerCount(), 1);
}

// The picture and the settings with invariants are reached through their
// getters and setters only: a host that wrote the picture field handed the
// view a picture it then freed as its own.
template <class V>
concept WritablePicture = requires(V& v, TIEBitmap* b) { v.IEBitmap = b; };
template <class V>
concept WritableSettings = requires(V& v) {
  v.Center = false;
  v.ZoomFilter = rfNone;
  v.BackgroundStyle = iebsSolid;
  v.SelectionOptions = 0;
};
template <class V>
concept WritableObjectSettings = requires(V& v) {
  v.MUnit = ieuPIXELS;
  v.TextEditObject = 0;
  v.SelectedObjects.clear();
};
template <class L>
concept WritableCache = requires(L& l) { l.DrawCache = nullptr; };
template <class T>
concept WritableFrameSize = requires(T& t) { t.FrameWidth = 1; };
static_assert(!WritablePicture<TDudarEzView> && !WritableSettings<TDudarEzView>);
static_assert(!WritableObjectSettings<TDudarEzVect> && !WritableCache<TIELayer>);
static_assert(!WritableFrameSize<TIETransitionEffects>);
// The same for every value with a range: a field written from outside
// (a coordinate table's length, a ratio, a mask depth) bypassed the bounds
// the setters keep and overflowed where the view used it.
template <class V>
concept WritableViewState = requires(V& v) {
  v.ColumnScreensLen = 0;
  v.OffX = 0;
  v.ZoomFactorX = 1.0;
  v.MouseScrollRatio = 1.0;
  v.SelectionAspectRatio = 1.0;
  v.SelectionMaskBits = 1;
  v.MarkedPixelX = 0;
  v.SelectionFixedWidth = 1;
  v.SmoothScrollDivisor = 1;
  v.BackBuffer.reset();
  v.Transition.reset();
};
template <class V>
concept WritableVectState = requires(V& v) {
  v.ScaleFactor = 1.0;
  v.UnitsPerPixelX = 1.0;
  v.FloatDigits = 2;
  v.GripSize = 5;
  v.ObjAntialias = false;
  v.BitmapResampleFilter = rfNone;
  v.SharedBitmaps.clear();
  v.TextEditor.reset();
};
template <class T>
concept WritableTransitionState = requires(T& t) {
  t.FrameBitmap.reset();
  t.FrameRows.clear();
  t.Step = 0;
  t.Running = false;
};
static_assert(!WritableViewState<TDudarEzView> && !WritableVectState<TDudarEzVect>);
static_assert(!WritableTransitionState<TIETransitionEffects>);

TEST_F(HostCallSequencesTest, AnOutsidePictureStaysTheHosts) {
  TIEBitmap host(12, 8, ie24RGB);
  host.Fill(clLime);
  {
    TDudarEzView v;
    v.SetExternalBitmap(&host);
    EXPECT_EQ(v.GetIEBitmap(), &host);
    v.AddLayer();
    v.RemoveLayer(1);
    v.AddLayer();
    v.RemoveAllLayers();
  }
  // Still the host's to free (clearing the layers may have painted it).
  EXPECT_EQ(host.Width(), 12);
  EXPECT_EQ(host.Height(), 8);
}

// An alpha channel lives and goes with its picture: the alpha channel of a
// picture the view holds never becomes a layer's picture (through the view
// or the layer), where it would be freed with the picture given up or later
// with its own; a host's picture's channel stays the host's to show.
TEST_F(HostCallSequencesTest, AnAlphaChannelOfAHeldPictureIsNoLayersPicture) {
  auto withAlpha = [](TIEBitmap& b) {
    b.Allocate(12, 8, ie24RGB);
    b.Fill(clLime);
    b.GetAlphaBitmap()->Fill(0x80);
  };
  struct TCase {
    const char* name;
    std::function<void(TDudarEzVect&)> act;
  };
  const TCase cases[] = {
      {"own channel, through the layer",
       [](TDudarEzVect& v) { v.CurrentLayer().SetBitmap(v.CurrentLayer().Bitmap()->AlphaChannel(), false); }},
      {"own channel, through the view", [](TDudarEzVect& v) { v.SetExternalBitmap(v.GetIEBitmap()->AlphaChannel()); }},
      {"another layer's channel, through the view",
       [](TDudarEzVect& v) { v.SetExternalBitmap(v.LayerAt(1).Bitmap()->AlphaChannel()); }},
      {"another layer's channel, through the layer",
       [](TDudarEzVect& v) { v.CurrentLayer().SetBitmap(v.LayerAt(1).Bitmap()->AlphaChannel(), false); }},
      {"an object picture's channel",
       [](TDudarEzVect& v) { v.SetExternalBitmap(v.GetSharedBitmap(0)->GetAlphaBitmap()); }},
      {"another layer's draw cache, through the view",
       [](TDudarEzVect& v) {
         v.LayerAt(1).SetDrawCache(std::make_unique<TIEBitmap>(12, 8, ie8g));
         v.SetExternalBitmap(v.LayerAt(1).DrawCache());
       }},
      {"another layer's draw cache, through the layer",
       [](TDudarEzVect& v) {
         v.LayerAt(1).SetDrawCache(std::make_unique<TIEBitmap>(12, 8, ie8g));
         v.CurrentLayer().SetBitmap(v.LayerAt(1).DrawCache(), false);
       }},
      {"its own draw cache, through the layer",
       [](TDudarEzVect& v) {
         v.CurrentLayer().SetDrawCache(std::make_unique<TIEBitmap>(12, 8, ie8g));
         v.CurrentLayer().SetBitmap(v.CurrentLayer().DrawCache(), false);
         v.CurrentLayer().FreeDrawCache();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzVect v;
    withAlpha(*v.GetIEBitmap());
    v.AddLayer();
    withAlpha(*v.LayerAt(1).Bitmap());
    TIEVObject o;
    o.Kind = ievkBitmap;
    v.SetObjBitmap(v.AddObjectRecord(o), SolidPicture(6, 6, clRed).get());
    v.SetCurrentLayerIndex(0);
    TIEBitmap* const shown = v.GetIEBitmap();
    c.act(v);
    EXPECT_EQ(v.GetIEBitmap(), shown);
    EXPECT_EQ(v.CurrentLayer().Bitmap(), shown);
    EXPECT_TRUE(v.CurrentLayer().OwnsBitmap());
    // What held the channels goes; the view still shows its own picture.
    v.RemoveLayer(1);
    v.RemoveAllObjects();
    EXPECT_EQ(v.GetIEBitmap()->Width(), 12);
    EXPECT_NO_THROW(v.Paint());
  }
  // A free layer refuses its own picture's channel too.
  TIELayer free;
  withAlpha(*free.Bitmap());
  TIEBitmap* const own = free.Bitmap();
  free.SetBitmap(own->AlphaChannel(), false);
  EXPECT_EQ(free.Bitmap(), own);
  // The channel of a picture the host holds is the host's to show.
  TIEBitmap host;
  withAlpha(host);
  TDudarEzView v;
  v.SetExternalBitmap(host.AlphaChannel());
  EXPECT_EQ(v.GetIEBitmap(), host.AlphaChannel());
}

// A layer showing a picture the objects view holds (an object's picture, the
// grip image) keeps it when the view lets it go: it is never left on a freed
// picture.
TEST_F(HostCallSequencesTest, APictureOfTheObjectsViewShownByALayerStaysWithIt) {
  struct TCase {
    const char* name;
    bool grip;
    std::function<void(TDudarEzVect&, int32_t)> act;
  };
  const TCase cases[] = {
      {"all objects removed", false, [](TDudarEzVect& v, int32_t) { v.RemoveAllObjects(); }},
      {"the object given another picture", false,
       [](TDudarEzVect& v, int32_t h) { v.SetObjBitmap(h, SolidPicture(3, 3, clBlue).get()); }},
      {"the entry released", false,
       [](TDudarEzVect& v, int32_t h) { v.ReleaseSharedBitmap(v.ObjectByHandle(h)->BitmapIndex); }},
      {"the objects read again", false,
       [](TDudarEzVect& v, int32_t) {
         TMemoryStream s;
         TDudarEzVect empty;
         empty.SaveObjectsToStream(s);
         s.SetPosition(0);
         v.LoadObjectsFromStream(s);
       }},
      {"another grip image", true,
       [](TDudarEzVect& v, int32_t) { v.SetObjGripImage(SolidPicture(4, 4, clBlue).get()); }},
      {"no grip image", true, [](TDudarEzVect& v, int32_t) { v.SetObjGripImage(nullptr); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap* shown = nullptr;
    {
      auto v = std::make_unique<TDudarEzVect>();
      TIEVObject o;
      o.Kind = ievkBitmap;
      const int32_t h = v->AddObjectRecord(o);
      v->SetObjBitmap(h, SolidPicture(7, 5, clLime).get());
      v->SetObjGripImage(SolidPicture(6, 6, clLime).get());
      shown = c.grip ? v->GetObjGripImage() : v->GetSharedBitmap(v->ObjectByHandle(h)->BitmapIndex);
      ASSERT_NE(shown, nullptr);
      v->SetExternalBitmap(shown);
      c.act(*v, h);
      EXPECT_EQ(v->GetIEBitmap(), shown);
      EXPECT_EQ(v->GetIEBitmap()->Width(), c.grip ? 6 : 7);
      EXPECT_EQ(PixelAt(*v->GetIEBitmap(), 0, 0).g, 255);
      EXPECT_NO_THROW(v->Paint());
    }
  }
  // Shown until the view goes, it goes with the view.
  {
    auto v = std::make_unique<TDudarEzVect>();
    TIEVObject o;
    o.Kind = ievkBitmap;
    const int32_t h = v->AddObjectRecord(o);
    v->SetObjBitmap(h, SolidPicture(7, 5, clLime).get());
    v->SetExternalBitmap(v->GetSharedBitmap(v->ObjectByHandle(h)->BitmapIndex));
  }
}

// The same for a picture of another layer, or the view's back buffer: the
// layer showing it keeps it when its holder lets it go.
TEST_F(HostCallSequencesTest, APictureAnotherLayerHoldsStaysWithTheLayerShowingIt) {
  struct TCase {
    const char* name;
    std::function<TIEBitmap*(TDudarEzView&)> shown;
    std::function<void(TDudarEzView&)> act;
  };
  auto layer1 = [](TDudarEzView& v) { return v.LayerAt(1).Bitmap(); };
  const TCase cases[] = {
      {"the layer removed", layer1, [](TDudarEzView& v) { v.RemoveLayer(1); }},
      {"all layers removed", layer1, [](TDudarEzView& v) { v.RemoveAllLayers(); }},
      {"the layer given another picture", layer1,
       [](TDudarEzView& v) { v.LayerAt(1).SetBitmap(new TIEBitmap(3, 3, ie24RGB), true); }},
      {"the layer given the host's picture through the view", layer1,
       [](TDudarEzView& v) {
         v.SetCurrentLayerIndex(1);
         v.SetExternalBitmap(nullptr);
       }},
      {"the back buffer made again", [](TDudarEzView& v) { return v.GetBackBuffer(); },
       [](TDudarEzView& v) {
         v.SetBounds(0, 0, 150, 120);
         v.Paint();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzView v;
    v.SetHasWindow(true);
    v.SetBounds(0, 0, 80, 60);
    v.GetIEBitmap()->Allocate(10, 10, ie24RGB);
    v.AddLayer();
    v.LayerAt(1).Bitmap()->Allocate(7, 5, ie24RGB);
    v.LayerAt(1).Bitmap()->Fill(clLime);
    v.SetCurrentLayerIndex(0);
    v.Paint();
    TIEBitmap* const shown = c.shown(v);
    const int32_t width = shown->Width();
    v.SetExternalBitmap(shown);
    c.act(v);
    v.SetCurrentLayerIndex(0);
    EXPECT_EQ(v.GetIEBitmap(), shown);
    EXPECT_EQ(v.GetIEBitmap()->Width(), width);
    EXPECT_NO_THROW(v.Paint());
  }
}

// A layer shown the alpha channel of a host's picture before a layer comes
// to own that picture keeps what it shows when the view frees the picture.
TEST_F(HostCallSequencesTest, ALayerShowingAnAlphaChannelOutlivesThePictureALayerCameToOwn) {
  struct TCase {
    const char* name;
    std::function<void(TDudarEzView&, TIEBitmap*)> act;
  };
  const TCase cases[] = {
      {"owned by a layer then removed",
       [](TDudarEzView& v, TIEBitmap* picture) {
         const int32_t b = v.AddLayer();
         v.LayerAt(b).SetBitmap(picture, true);
         v.RemoveLayer(b);
       }},
      {"owned by the current layer then replaced through the view",
       [](TDudarEzView& v, TIEBitmap* picture) {
         const int32_t b = v.AddLayer();
         v.SetCurrentLayerIndex(b);
         v.LayerAt(b).SetBitmap(picture, true);
         v.SetExternalBitmap(nullptr);
       }},
      {"shown by a layer that then takes it to own and clears it",
       [](TDudarEzView& v, TIEBitmap* picture) {
         v.SetCurrentLayerIndex(0);
         v.SetExternalBitmap(picture);
         v.CurrentLayer().SetBitmap(picture, true);
         v.ClearLayer();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDudarEzView v;
    v.SetHasWindow(true);
    v.SetBounds(0, 0, 60, 40);
    auto picture = std::make_unique<TIEBitmap>(20, 10, ie24RGB);
    picture->Fill(clRed);
    picture->GetAlphaBitmap()->Fill(128);
    const int32_t a = v.AddLayer();
    v.LayerAt(a).SetBitmap(picture->AlphaChannel(), false);
    TIELayer* const shower = &v.LayerAt(a);
    c.act(v, picture.release());
    v.Update();
    EXPECT_NO_THROW(v.Paint());
    for (int32_t i = 0; i < v.LayerCount(); ++i)
      if (&v.LayerAt(i) == shower) {
        EXPECT_EQ(shower->Bitmap()->Width(), 20);
        EXPECT_EQ(shower->Bitmap()->Scanline(9)[19], 128);
      }
  }
}

// Every picture has one owner, and every layer a picture: a layer given
// another layer's picture to own shows it without owning it, one told it no
// longer owns its own keeps owning it, and one given no picture gets an
// empty one of its own, which the view shows when the layer is current.
TEST_F(HostCallSequencesTest, EveryPictureHasOneOwnerAndEveryLayerAPicture) {
  {
    SCOPED_TRACE("another layer's picture to own");
    TDudarEzView v;
    v.SetHasWindow(true);
    v.SetBounds(0, 0, 60, 40);
    const int32_t a = v.AddLayer();
    v.LayerAt(a).Bitmap()->Allocate(10, 6, ie24RGB);
    TIEBitmap* const shared = v.LayerAt(a).Bitmap();
    const int32_t b = v.AddLayer();
    v.LayerAt(b).SetBitmap(shared, true);
    EXPECT_EQ(v.LayerAt(b).Bitmap(), shared);
    EXPECT_FALSE(v.LayerAt(b).OwnsBitmap());
    EXPECT_TRUE(v.LayerAt(a).OwnsBitmap());
    v.Paint();
    v.RemoveLayer(b);
    EXPECT_EQ(v.LayerAt(a).Bitmap(), shared);
    EXPECT_EQ(v.LayerAt(a).Bitmap()->Width(), 10);
    EXPECT_NO_THROW(v.Paint());
  }
  for (bool inView : {false, true}) {
    SCOPED_TRACE(inView ? "its own picture, not owned, in a view" : "its own picture, not owned");
    TDudarEzView v;
    TIELayer free(nullptr);
    TIELayer& l = inView ? v.CurrentLayer() : free;
    l.Bitmap()->Allocate(10, 10, ie24RGB);
    TIEBitmap* const own = l.Bitmap();
    l.SetBitmap(own, false);
    EXPECT_EQ(l.Bitmap(), own);
    EXPECT_TRUE(l.OwnsBitmap());
  }
  for (bool current : {false, true}) {
    SCOPED_TRACE(current ? "no picture, current layer" : "no picture, another layer");
    TDudarEzView v;
    v.SetHasWindow(true);
    v.SetBounds(0, 0, 60, 40);
    v.GetIEBitmap()->Allocate(8, 8, ie24RGB);
    const int32_t i = v.AddLayer();
    if (!current) v.SetCurrentLayerIndex(0);
    v.LayerAt(i).SetBitmap(nullptr, false);
    ASSERT_NE(v.LayerAt(i).Bitmap(), nullptr);
    EXPECT_TRUE(v.LayerAt(i).OwnsBitmap());
    EXPECT_EQ(v.GetIEBitmap(), v.CurrentLayer().Bitmap());
    v.Update();
    EXPECT_NO_THROW(v.Paint());
    v.MergeLayers();
    EXPECT_NO_THROW(v.Paint());
  }
  TIELayer free(nullptr);
  free.SetBitmap(nullptr, true);
  ASSERT_NE(free.Bitmap(), nullptr);
  EXPECT_TRUE(free.OwnsBitmap());
}

// ---------------------------------------------------------------------------
// Coordinates at the ends of the range
// ---------------------------------------------------------------------------

TEST_F(HostCallSequencesTest, LayerDraggedFarOutStaysOnItsSide) {
  for (int32_t to : {INT32_MIN + 5, INT32_MAX - 5}) {
    TDudarEzView v;
    v.SetHasWindow(true);
    v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
    v.AddLayer();
    v.GetIEBitmap()->Allocate(30, 30, ie24RGB);
    v.SetMouseInteract(1u << miMoveLayers);
    v.Update();
    v.Paint();
    v.MouseDown(mbLeft, 0, 10, 10);
    v.MouseMove(0, to, to);
    v.MouseUp(mbLeft, 0, to, to);
    EXPECT_EQ(v.LayerAt(1).GetPosX() < 0, to < 0) << v.LayerAt(1).GetPosX();
  }
}

TEST_F(HostCallSequencesTest, SelectionMovedByTheEndsOfTheRange) {
  const struct {
    int32_t dx;
    int32_t left, right;
  } cases[] = {{INT32_MAX, 50, 99}, {INT32_MIN, 0, 49}, {INT32_MAX - 60, 50, 99}};
  for (bool ellipse : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.dx) + (ellipse ? " ellipse" : " box"));
      TDudarEzView v;
      v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
      v.Update();
      v.SetSelectionBase(iesbBitmap);
      if (ellipse) v.SelectEllipse(35, 35, 25, 25);
      else v.Select(10, 10, 60, 60, 0);
      v.FinishSelection();
      const int32_t width = v.SelectionRight() - v.SelectionLeft();
      v.MoveSelectionBy(c.dx, 0);
      EXPECT_EQ(v.SelectionRight() - v.SelectionLeft(), width);
      EXPECT_EQ(c.dx > 0 ? v.SelectionRight() : v.SelectionLeft(), c.dx > 0 ? c.right : c.left);
    }
}

// Every mouse road of the view, its points at the ends of the range.
TEST_F(HostCallSequencesTest, MouseCallsAtTheEndsOfTheRange) {
  const TIEMouseInteract modes[] = {
      1u << miZoom,          1u << miScroll,           1u << miSelect,       1u << miSelectPolygon,
      1u << miSelectCircle,  1u << miSelectZoom,       1u << miSelectLasso,  1u << miMoveLayers,
      1u << miResizeLayers,  1u << miRotateLayers,     1u << miMovingScroll, 1u << miSelectMagicWand};
  const TPoint far[] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}};
  for (TIEMouseInteract mode : modes)
    for (bool vect : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (vect ? " vect" : ""));
      auto owned = vect ? std::unique_ptr<TDudarEzView>(WhiteVectView(100, 100, true)) : nullptr;
      if (!owned) {
        owned = std::make_unique<TDudarEzView>();
        owned->SetHasWindow(true);
        owned->GetIEBitmap()->Allocate(100, 100, ie24RGB);
      }
      TDudarEzView& v = *owned;
      v.AddLayer();
      v.GetIEBitmap()->Allocate(30, 30, ie24RGB);
      v.SetMouseInteract(mode);
      v.Update();
      v.Paint();
      for (const TPoint& p : far) {
        // At a deep zoom-out, client points map to picture points far out.
        v.SetZoom(&p == &far[2] ? 3 : 100);
        v.MouseDown(mbLeft, 0, 20, 20);
        v.SetCursorPos(p);
        v.MouseMove(0, p.X, p.Y);
        v.MouseMove(0, -(p.X / 2), p.Y);
        v.MouseUp(mbLeft, 0, p.X, p.Y);
        v.MouseMove(0, p.X, p.Y);
        v.DblClick(0, p.X, p.Y);
        v.MouseUp(mbLeft, 0, p.X, p.Y);
        v.DoMouseWheel(120, p.X, p.Y, false);
        v.ZoomAt(p.X, p.Y, false, 150);
      }
      v.Paint();
    }
}

// Every object road of the mouse, its points at the ends of the range and
// at a deep zoom-out.
TEST_F(HostCallSequencesTest, ObjectMouseCallsAtTheEndsOfTheRange) {
  const TPoint far[] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}};
  for (int item = viArea; item <= viPutLineLabel; ++item)
    for (double zoom : {100.0, 3.0}) {
      SCOPED_TRACE(std::to_string(item) + " " + std::to_string(zoom));
      auto v = WhiteVectView(200, 200, true);
      const int32_t box = AddObject(*v, ievkBox);
      v->SelectObject(box);
      v->SetVectorInteraction(VI(static_cast<TIEVectInteractItem>(item)) | VI(viObjectSelect));
      v->SetZoom(zoom);
      for (const TPoint& p : far) {
        v->MouseDown(mbLeft, 0, 25, 25);
        v->MouseMove(0, p.X, p.Y);
        v->MouseMove(0, -(p.X / 2), p.Y / 3);
        v->MouseUp(mbLeft, 0, p.X, p.Y);
        v->DblClick(0, p.X, p.Y);
        v->MouseUp(mbLeft, 0, p.X, p.Y);
        v->MouseMove(0, p.X, p.Y);
      }
      v->CancelInteraction();
      v->Paint();
    }
}

// A text that sizes itself with its edit, its corners near the end of the range.
TEST_F(HostCallSequencesTest, AutoSizedTextNearTheEndOfTheRange) {
  for (TIEVObjectKind kind : {ievkText, ievkMemo}) {
    auto v = WhiteVectView();
    TIEVObject o;
    o.Kind = kind;
    o.X1 = o.Y1 = INT32_MAX - 10;
    o.X2 = o.Y2 = INT32_MAX;
    o.Text = std::string("wide");
    o.Font = v->TemplateObject().Font;
    o.TextAutoSize = true;
    const int32_t h = v->AddObjectRecord(o);
    v->SetZoom(5);
    v->SetTextEditObject(h);
    v->BeginTextEdit();
    if (kind == ievkText) {
      char w = 'W';
      v->GetTextEditor()->KeyPress(w);
      v->TextEditorChanged();
    }
    v->CancelInteraction();
    EXPECT_GE(v->ObjectByHandle(h)->X2, v->ObjectByHandle(h)->X1);
    EXPECT_GE(v->ObjectByHandle(h)->Y2, v->ObjectByHandle(h)->Y1);
  }
}

}  // namespace
