// A host's handlers and calls that reach back into the objects view while
// one of its calls runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/io/image_io.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/view/transition_effects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class VectHandlerCalls : public DrawingModuleTest {
protected:
  static int32_t Add(TDudarEzVect& v, TIEVObjectKind kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     const std::string& text = {}) {
    TIEVObject o;
    o.Kind = kind;
    o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
    o.PenColor = clBlue;
    o.BrushStyle = bsSolid;
    o.BrushColor = clRed;
    if (!text.empty()) o.Text = text;
    o.Font = v.TemplateObject().Font;
    return v.AddObjectRecord(o);
  }
};

TEST_F(VectHandlerCalls, DrawHandlerChangesTheMergeTarget) {
  TMemoryStream bmp;
  {
    TDudarEzIO io;
    io.GetIEBitmap()->Allocate(300, 250, ie24RGB);
    io.GetIEBitmap()->Fill(clLime);
    io.SaveToStreamBmp(bmp);
  }
  enum { kLoad, kResize, kShrink };
  for (int what : {kLoad, kResize, kShrink}) {
    for (bool antialias : {false, true}) {
      SCOPED_TRACE(what * 10 + antialias);
      auto v = WhiteVectView(120, 100);
      Add(*v, ievkBox, 10, 10, 60, 50);
      Add(*v, ievkEllipse, 20, 20, 90, 80);
      bool done = false;
      v->OnBeforeDrawObject = [&](TObject*, int32_t, TIECanvas&, const TRect&, bool, bool&) {
        if (done) return;
        done = true;
        if (what == kLoad) {
          bmp.SetPosition(0);
          v->ViewIO().LoadFromStreamBmp(bmp);
        } else {
          v->GetIEBitmap()->Allocate(what == kResize ? 400 : 5, what == kResize ? 300 : 4, ie24RGB);
        }
      };
      v->MergeObjectsIntoImage(antialias);
      EXPECT_TRUE(done);
      // The handler's picture stays as the handler left it.
      const int32_t w = v->GetIEBitmap()->Width();
      EXPECT_EQ(w, what == kLoad ? 300 : what == kResize ? 400 : 5);
      if (what == kLoad) {
        EXPECT_EQ(v->GetIEBitmap()->ReadRGBAt(30, 30).g, 255);
      }
    }
  }
}

// A drawing handler that gives the host's own target new storage while the
// view draws into it: the canvas over the old storage went with it, so the
// draw ends there, leaves the target as the handler made it, and the next
// draw into it is whole.
TEST_F(VectHandlerCalls, DrawHandlerGivesTheHostsTargetNewStorage) {
  enum TEvent { kBeforeObject, kAfterObject, kBackground, kLayerBox, kLayerGrip };
  struct TCase {
    TEvent event;
    bool blended;  // the objects are blended from buffers
    bool clipped;
    int32_t side;  // of the target the handler makes
  };
  const TCase cases[] = {
      {kBeforeObject, false, false, 40}, {kBeforeObject, false, false, 400}, {kBeforeObject, true, false, 40},
      {kBeforeObject, true, false, 400}, {kAfterObject, false, false, 40},   {kAfterObject, true, false, 400},
      {kBackground, false, false, 40},   {kBackground, false, true, 400},    {kLayerBox, false, false, 40},
      {kLayerGrip, false, false, 400},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(int(t.event) * 10000 + t.blended * 1000 + t.clipped * 100 + t.side);
    auto v = WhiteVectView(120, 100);
    const int32_t box = Add(*v, ievkBox, 10, 10, 60, 50);
    Add(*v, ievkEllipse, 20, 20, 90, 80);
    if (t.blended) {
      TIEVObject o = *v->ObjectByHandle(box);
      o.Transparency = 128;
      v->AddObjectRecord(o);
    }
    v->CurrentLayer().SetShowFrame(true);
    v->CurrentLayer().SetLocked(false);
    v->SetMouseInteract(TIEMouseInteract(1u << miResizeLayers));
    auto target = std::make_unique<TIEBitmap>(200, 200, ie24RGB);
    int32_t calls = 0;
    auto change = [&] {
      if (calls++ == 0) target->Allocate(t.side, t.side, ie24RGB);
    };
    TDudarEzVect::TIEDrawObjectEvent onObject = [&](TObject*, int32_t, TIECanvas& c, const TRect&, bool, bool&) {
      change();
      // The canvas the handler was handed is the one it just freed: the
      // handler draws nothing more, but the view must not either.
      (void)c;
    };
    switch (t.event) {
      case kBeforeObject: v->OnBeforeDrawObject = onObject; break;
      case kAfterObject: v->OnAfterDrawObject = onObject; break;
      case kBackground:
        v->OnDrawBackground = [&](TObject*, TCanvas&, const TRect&, bool&) { change(); };
        break;
      case kLayerBox: v->OnDrawLayerBox = [&](TObject*, TBitmap&, int32_t) { change(); }; break;
      case kLayerGrip:
        v->OnDrawLayerGrip = [&](TObject*, TBitmap&, int32_t, int32_t, const TRect&) { change(); };
        break;
    }
    const TRect clip{0, 0, 150, 150};
    v->DrawViewToBitmap(*target, nullptr, t.clipped ? &clip : nullptr, true, true);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(target->Width(), t.side);
    EXPECT_EQ(target->Height(), t.side);
    if (t.side > 100) {
      // Nothing of the ended draw, objects included, lands in the new storage.
      const TRGB leftAlone = target->ReadRGBAt(v->PictureToClientX(15), v->PictureToClientY(15));
      EXPECT_FALSE(leftAlone.r > 100 && leftAlone.g < 100);
    }
    // Drawn again, the new storage shows the objects where they lie.
    v->OnBeforeDrawObject = v->OnAfterDrawObject = nullptr;
    v->DrawViewToBitmap(*target, nullptr, nullptr, true, true);
    if (t.side > 100) {
      const TRGB inBox = target->ReadRGBAt(v->PictureToClientX(15), v->PictureToClientY(15));
      EXPECT_GT(inBox.r, 100);
      EXPECT_LT(inBox.g, 100);
    }
  }
}

// A handler that gives one of the view's own pictures (back buffer, window
// picture, a transition's pictures) new storage, another size or another
// format while a call draws into it: the call ends there instead of
// writing through the canvas or rows that went with the old storage.
TEST_F(VectHandlerCalls, HandlerGivesTheViewsOwnPictureNewStorage) {
  enum TWhat { kBackBufferFormat, kPolygonWindow, kMeasureHintWindow, kTransitionFrame, kTransitionTo };
  for (TWhat what : {kBackBufferFormat, kPolygonWindow, kMeasureHintWindow, kTransitionFrame, kTransitionTo}) {
    for (bool otherFormat : {false, true}) {
      SCOPED_TRACE(int(what) * 10 + otherFormat);
      auto v = WhiteVectView(120, 100);
      Add(*v, ievkBox, 10, 10, 60, 50);
      v->Paint();
      const int32_t w = v->GetBackBuffer()->Width(), h = v->GetBackBuffer()->Height();
      int32_t calls = 0;
      auto renew = [&](TIEBitmap& b) {
        if (calls++ == 0) b.Allocate(otherFormat ? w : 10, otherFormat ? h : 10, otherFormat ? ie8g : ie24RGB);
      };
      switch (what) {
        case kBackBufferFormat:
          v->OnDrawBackBuffer = [&](TObject*) { renew(*v->GetBackBuffer()); };
          v->Update();
          v->Paint();
          break;
        case kPolygonWindow:
          v->SetMouseInteract(TIEMouseInteract(1u << miSelectPolygon));
          v->OnDrawPolygon = [&](TObject*, TIEPolygonRecord&, int32_t, TCanvas&, int32_t, int32_t) {
            renew(*v->GetWindowBitmap());
          };
          for (const TPoint p : {TPoint{10, 10}, TPoint{80, 10}, TPoint{80, 70}, TPoint{10, 70}})
            v->AddSelectionPoint(p.X, p.Y);
          v->Paint();
          break;
        case kMeasureHintWindow:
          v->SetVectorInteraction(VI(viPutLine) | VI(viDragLength));
          v->OnMeasureHint = [&](TObject*, std::string&, double) { renew(*v->GetWindowBitmap()); };
          v->MouseDown(mbLeft, ssLeft, 20, 20);
          v->MouseMove(ssLeft, 60, 60);
          v->MouseUp(mbLeft, 0, 60, 60);
          break;
        case kTransitionFrame:
        case kTransitionTo:
          v->SetOnTransitionStep([&](TObject*, int32_t) {
            if (calls++ != 0) return;
            TIETransitionEffects& t = v->GetTransition();
            TBitmap& b = what == kTransitionFrame ? *t.GetFrameBitmap() : *t.GetToBitmap();
            if (otherFormat) b.SetPixelFormat(pf8bit);
            else b.SetSize(t.FrameWidth() + 7, t.FrameHeight());
          });
          v->PrepareTransition();
          v->RunTransition(1, 100000, iettLinear, true);
          v->GetTransition().Clock = [] { return 0u; };
          v->GetTransition().Tick();
          EXPECT_FALSE(v->GetTransition().IsRunning());
          break;
      }
      EXPECT_GT(calls, 0);
      // The view draws whole again afterwards.
      v->OnDrawBackBuffer = nullptr;
      v->OnDrawPolygon = nullptr;
      v->OnMeasureHint = nullptr;
      v->Update();
      v->Paint();
      ASSERT_NE(v->GetWindowBitmap(), nullptr);
      EXPECT_EQ(v->GetWindowBitmap()->Width(), w);
      EXPECT_EQ(v->GetWindowBitmap()->PixelFormat(), ie24RGB);
    }
  }
}

// A draw handler that resizes the view and paints it again while the
// objects are drawn on screen: the paint going on draws into the pictures it
// began with, and the view shows itself at its new size.
TEST_F(VectHandlerCalls, DrawHandlerResizesAndPaintsTheViewDuringAPaint) {
  for (const int32_t side : {20, 700}) {
    for (bool after : {false, true}) {
      SCOPED_TRACE(side * 10 + after);
      auto v = WhiteVectView(120, 100);
      v->Paint();
      Add(*v, ievkBox, 10, 10, 60, 50);
      Add(*v, ievkEllipse, 20, 20, 90, 80);
      int32_t calls = 0;
      TDudarEzVect::TIEDrawObjectEvent handler = [&](TObject*, int32_t, TIECanvas& c, const TRect&, bool, bool&) {
        if (calls++ > 0) return;
        v->SetBounds(0, 0, side, side);
        v->Paint();
        c.Brush().SetColor(clBlue);
        c.FillRect(TRect{0, 0, 30, 30});
      };
      (after ? v->OnAfterDrawObject : v->OnBeforeDrawObject) = handler;
      v->Update();
      v->Paint();
      EXPECT_GT(calls, 1);
      const int32_t client = side - 2 * v->BorderWidth();
      EXPECT_EQ(v->GetWindowBitmap()->Width(), client);
      EXPECT_EQ(v->GetBackBuffer()->Height(), client);
    }
  }
}

// A draw handler that renders the objects elsewhere while a paint blends
// one from the shared buffers: the nested render neither frees nor
// overwrites what the paint draws in, and the paint shows what it would
// have shown without the handler.
TEST_F(VectHandlerCalls, DrawHandlerRendersTheObjectsDuringAPaint) {
  auto paint = [&](int32_t nestedSide, bool after) {
    auto v = WhiteVectView(120, 100);
    // Shadowed and half transparent: blended from the buffers.
    for (const TIEVObjectKind kind : {ievkBox, ievkEllipse}) {
      TIEVObject o;
      o.Kind = kind;
      o.X1 = o.Y1 = kind == ievkBox ? 10 : 20;
      o.X2 = o.Y2 = kind == ievkBox ? 60 : 90;
      o.PenColor = clBlue;
      o.BrushStyle = bsSolid;
      o.BrushColor = clRed;
      o.Transparency = 128;
      o.SoftShadow.Enabled = true;
      v->AddObjectRecord(o);
    }
    TIEBitmap other(nestedSide, nestedSide, ie24RGB);
    other.Fill(clWhite);
    int32_t calls = 0;
    TDudarEzVect::TIEDrawObjectEvent handler = [&](TObject*, int32_t, TIECanvas& c, const TRect&, bool, bool&) {
      if (nestedSide == 0 || calls++ > 0) return;
      v->RenderObjectsToBitmap(other, true);
      // The canvas handed to the handler still draws.
      c.Brush().SetColor(c.Brush().Color());
    };
    (after ? v->OnAfterDrawObject : v->OnBeforeDrawObject) = handler;
    v->Update();
    v->Paint();
    if (nestedSide > 0) { EXPECT_GT(calls, 0); }
    std::vector<TRGB> shown;
    TIEBitmap& b = *v->GetWindowBitmap();
    for (int32_t y = 0; y < b.Height(); y += 3)
      for (int32_t x = 0; x < b.Width(); x += 3) shown.push_back(b.ReadRGBAt(x, y));
    return shown;
  };
  const std::vector<TRGB> plain = paint(0, false);
  for (const int32_t side : {40, 200, 900}) {
    for (bool after : {false, true}) {
      SCOPED_TRACE(side * 10 + after);
      const std::vector<TRGB> shown = paint(side, after);
      ASSERT_EQ(shown.size(), plain.size());
      size_t differing = 0;
      for (size_t i = 0; i < shown.size(); ++i)
        differing += shown[i].r != plain[i].r || shown[i].g != plain[i].g || shown[i].b != plain[i].b;
      EXPECT_EQ(differing, 0u);
    }
  }
}

// A draw handler that lets go of the picture of the object being drawn, or
// gives the object that picture again: the picture the handler let go of
// stays readable until the paint returns, and the object shows what the
// handler left it, in this paint and the next.
TEST_F(VectHandlerCalls, DrawHandlerReleasesThePictureBeingDrawn) {
  enum { kRelease, kGiveItsOwnAgain, kReleaseThenGiveBack };
  auto greenish = [](TRGB c) { return c.g >= 200 && c.r <= 160 && c.b <= 160; };
  for (int what : {kRelease, kGiveItsOwnAgain, kReleaseThenGiveBack}) {
    for (bool after : {false, true}) {
      // Opaque: drawn straight; half transparent: blended from the buffers.
      for (int32_t transparency : {255, 128}) {
        SCOPED_TRACE(what * 100 + after * 10 + (transparency < 255));
        auto v = WhiteVectView(120, 100);
        TIEVObject o;
        o.Kind = ievkBitmap;
        o.X1 = o.Y1 = 10;
        o.X2 = 49, o.Y2 = 39;
        o.Transparency = transparency;
        const int32_t h = v->AddObjectRecord(o);
        v->SetObjBitmap(h, SolidPicture(30, 20, clLime).get());
        const int32_t index = v->ObjectByHandle(h)->BitmapIndex;
        ASSERT_NE(v->GetSharedBitmap(index), nullptr);
        bool active = true;
        int32_t calls = 0;
        TDudarEzVect::TIEDrawObjectEvent handler = [&](TObject*, int32_t, TIECanvas&, const TRect&, bool, bool&) {
          if (!active || calls++ > 0) return;
          TIEBitmap* picture = v->GetSharedBitmap(index);
          if (what == kGiveItsOwnAgain) {
            v->SetObjBitmap(h, picture);
            return;
          }
          v->ReleaseSharedBitmap(index);
          if (what == kReleaseThenGiveBack) v->SetObjBitmap(h, picture);
        };
        (after ? v->OnAfterDrawObject : v->OnBeforeDrawObject) = handler;
        v->Update();
        v->Paint();
        EXPECT_GT(calls, 0);
        // Off both diagonals of the crossed box drawn for a missing picture.
        const int32_t x = v->PictureToClientX(20), y = v->PictureToClientY(25);
        const bool kept = what != kRelease;
        // Released before it was drawn, the object has no picture to show.
        EXPECT_EQ(greenish(v->GetWindowBitmap()->ReadRGBAt(x, y)), kept || after);
        EXPECT_EQ(v->GetSharedBitmap(v->ObjectByHandle(h)->BitmapIndex) != nullptr, kept);
        active = false;
        v->Update();
        v->Paint();
        EXPECT_EQ(greenish(v->GetWindowBitmap()->ReadRGBAt(x, y)), kept);
      }
    }
  }
}

// A draw handler that clears or replaces the grip image while a paint is
// under way, and may set the former image again: what it hands back is read
// whole, and the grips drawn after it show the image it left.
TEST_F(VectHandlerCalls, DrawHandlerReplacesTheGripImageDuringAPaint) {
  enum { kClear, kOther, kItself, kClearThenBack, kOtherThenBack };
  constexpr TColor kImage = clFuchsia, kOtherImage = clYellow;
  for (int what : {kClear, kOther, kItself, kClearThenBack, kOtherThenBack}) {
    for (bool after : {false, true}) {
      SCOPED_TRACE(what * 10 + after);
      auto v = WhiteVectView(120, 100);
      const int32_t h = Add(*v, ievkBox, 20, 20, 80, 70);
      v->SelectObject(h);
      v->SetObjGripImage(SolidPicture(9, 9, kImage).get());
      const auto other = SolidPicture(9, 9, kOtherImage);
      int32_t calls = 0;
      TDudarEzVect::TIEDrawObjectEvent handler = [&](TObject*, int32_t, TIECanvas&, const TRect&, bool, bool&) {
        if (calls++ > 0) return;
        TIEBitmap* former = v->GetObjGripImage();
        if (what == kItself) {
          v->SetObjGripImage(former);
          return;
        }
        v->SetObjGripImage(what == kClear || what == kClearThenBack ? nullptr : other.get());
        if (what == kClearThenBack || what == kOtherThenBack) v->SetObjGripImage(former);
      };
      (after ? v->OnAfterDrawObject : v->OnBeforeDrawObject) = handler;
      v->Update();
      v->Paint();
      EXPECT_GT(calls, 0);
      const TColor expected = what == kClear ? clNone : what == kOther ? kOtherImage : kImage;
      TIEBitmap* image = v->GetObjGripImage();
      ASSERT_EQ(image != nullptr, expected != clNone);
      // The top left grip, just outside the box.
      const TRGB shown = v->GetWindowBitmap()->ReadRGBAt(v->PictureToClientX(20) - 3, v->PictureToClientY(20) - 3);
      for (const TColor c : {kImage, kOtherImage}) {
        const TRGB want = IEColorToRGB(c);
        const bool same = shown.r == want.r && shown.g == want.g && shown.b == want.b;
        EXPECT_EQ(same, c == expected) << std::hex << c;
        if (image) {
          const TRGB held = image->ReadRGBAt(4, 4);
          EXPECT_EQ(held.r == want.r && held.g == want.g && held.b == want.b, c == expected) << std::hex << c;
        }
      }
    }
  }
}

// Outside any paint or handler, a setter given what the view itself holds
// (the grip image, an object's or the template's picture, or a channel one
// of them owns): the argument is read whole before the former is let go, and
// the view ends up showing the same picture.
TEST_F(VectHandlerCalls, SettersGivenTheViewsOwnPictureReadItWhole) {
  enum { kGrip, kGripAlpha, kObject, kObjectAlpha, kObjectIndex, kTemplate };
  struct Case {
    int What;
    bool Share;
  };
  const Case cases[] = {{kGrip, true},       {kGripAlpha, true},  {kObject, true},      {kObject, false},
                        {kObjectAlpha, true}, {kObjectAlpha, false}, {kObjectIndex, true}, {kObjectIndex, false},
                        {kTemplate, true},   {kTemplate, false}};
  constexpr TColor kColour = clLime;
  const TRGB want = IEColorToRGB(kColour);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What * 10 + c.Share);
    auto v = WhiteVectView(120, 100);
    v->SetShareBitmaps(c.Share);
    auto picture = SolidPicture(30, 20, kColour);
    picture->GetAlphaBitmap()->Fill(200);
    TIEBitmap* shown = nullptr;
    if (c.What == kGrip || c.What == kGripAlpha) {
      v->SetObjGripImage(picture.get());
      TIEBitmap* own = v->GetObjGripImage();
      v->SetObjGripImage(c.What == kGrip ? own : own->GetAlphaBitmap());
      shown = v->GetObjGripImage();
    } else {
      TIEVObject o;
      o.Kind = ievkBitmap;
      o.X1 = o.Y1 = 10;
      o.X2 = 49, o.Y2 = 39;
      const int32_t h = c.What == kTemplate ? kTemplateObject : v->AddObjectRecord(o);
      v->SetObjBitmap(h, picture.get());
      const int32_t index = v->ObjectByHandle(h)->BitmapIndex;
      TIEBitmap* own = v->GetSharedBitmap(index);
      ASSERT_NE(own, nullptr);
      if (c.What == kObjectIndex)
        v->SetObjBitmapIndex(h, index);
      else
        v->SetObjBitmap(h, c.What == kObjectAlpha ? own->GetAlphaBitmap() : own);
      shown = v->GetSharedBitmap(v->ObjectByHandle(h)->BitmapIndex);
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->Width(), 30);
    EXPECT_EQ(shown->Height(), 20);
    if (c.What == kGripAlpha || c.What == kObjectAlpha) {
      EXPECT_EQ(shown->Scanline(10)[5], 200);
    } else {
      const TRGB got = shown->ReadRGBAt(5, 10);
      EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b);
    }
    v->Update();
    v->Paint();
  }
}

TEST_F(VectHandlerCalls, CopyObjectsOntoItselfCopiesThoseThereAtTheCall) {
  auto v = WhiteVectView();
  Add(*v, ievkBox, 10, 10, 60, 50);
  Add(*v, ievkLine, 5, 5, 90, 80);
  v->CopyObjectsTo(*v);
  EXPECT_EQ(v->ObjectCount(), 4);
}

TEST_F(VectHandlerCalls, NamingAnObjectWithoutAnEditKeepsItsText) {
  auto v = WhiteVectView();
  const int32_t first = Add(*v, ievkText, 20, 20, 120, 50, "first");
  const int32_t second = Add(*v, ievkText, 20, 80, 120, 110, "second");
  const int32_t memo = Add(*v, ievkMemo, 20, 120, 150, 180, "memo text");
  // A real edit of the first text leaves its text in the editor.
  v->SetTextEditObject(first);
  v->BeginTextEdit();
  ASSERT_TRUE(v->GetTextEditor() && v->GetTextEditor()->GetVisible());
  v->GetTextEditor()->SetText("edited");
  v->CancelInteraction();
  EXPECT_EQ(v->ObjectByHandle(first)->Text, "edited");
  // Each way of ending a named object that was never edited.
  v->SetTextEditObject(second);
  v->CancelInteraction();
  EXPECT_EQ(v->ObjectByHandle(second)->Text, "second");
  v->SetTextEditObject(second);
  v->SetTextEditObject(-1);
  EXPECT_EQ(v->ObjectByHandle(second)->Text, "second");
  v->SetTextEditObject(memo);
  v->SetTextEditObject(-1);
  EXPECT_EQ(v->ObjectByHandle(memo)->Text, "memo text");
  v->SetTextEditObject(memo);
  v->MouseDown(mbLeft, 0, 5, 5);
  v->MouseUp(mbLeft, 0, 5, 5);
  EXPECT_EQ(v->ObjectByHandle(memo)->Text, "memo text");
}

TEST_F(VectHandlerCalls, MemoEditorOfAViewWithoutWidthPaintsNothingLarge) {
  auto v = WhiteVectView(100, 100);
  v->SetZoom(400);
  const int32_t memo = Add(*v, ievkMemo, 0, 0, 20000, 20000, "abc");
  v->SetBounds(0, 0, 0, 200);
  v->SetTextEditObject(memo);
  v->BeginTextEdit();
  ASSERT_TRUE(v->GetMemoEditor() && v->GetMemoEditor()->GetVisible());
  char ch = 'x';
  v->GetMemoEditor()->KeyPress(ch);
  v->GetMemoEditor()->Paint();
  EXPECT_LE(int64_t(v->GetMemoEditor()->GetPaintBuffer().Width()) * v->GetMemoEditor()->GetPaintBuffer().Height(), 1);
}

}  // namespace
