// Objects drawn into pictures: pictures with their alpha and filter,
// transparency on either drawing library, the blending buffer and its
// supersampling without the anti-aliased library, and palette pictures.
#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/vect/objects.h"
#include "platform/classes.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class ObjectRenderTest : public DrawingModuleTest {
protected:
  // Made after the test chose whether the anti-aliased library is there.
  TDudarEzVect& View() {
    if (!v_) v_ = std::make_unique<TDudarEzVect>();
    return *v_;
  }
  void TearDown() override {
    v_.reset();
    DrawingModuleTest::TearDown();
  }
  int32_t Add(TIEVObjectKind kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TIEVObject o;
    o.Kind = kind;
    o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
    o.PenColor = clBlack;
    o.BrushColor = clBlack;
    o.BrushStyle = bsClear;
    return View().AddObjectRecord(o);
  }
  static std::unique_ptr<TIEBitmap> Canvas(int32_t w, int32_t h, TColor c = clWhite) { return SolidPicture(w, h, c); }
  // Pixels of the target strictly between black and white.
  static int32_t SoftPixels(TIEBitmap& b) {
    int32_t n = 0;
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) {
        const uint8_t g = b.ReadRGBAt(x, y).g;
        n += g > 8 && g < 247;
      }
    return n;
  }

private:
  std::unique_ptr<TDudarEzVect> v_;
};

// A red picture whose left half is wholly transparent.
std::unique_ptr<TIEBitmap> HalfTransparentPicture() {
  auto pic = SolidPicture(20, 10, clRed);
  TIEBitmap* a = pic->GetAlphaBitmap();
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) a->WriteByteAt(x, y, x < 10 ? 0 : 255);
  return pic;
}

TEST_F(ObjectRenderTest, PictureObjectsKeepTheirAlphaOnEveryPath) {
  const struct {
    const char* what;
    bool library, antialias, bitmapRendering, shadow;
  } cases[] = {
      {"anti-aliased library", true, true, false, false},
      {"plain drawing", false, false, false, false},
      {"blended at twice the size", false, true, false, false},
      {"blended at its size", false, false, true, false},
      {"blended with a shadow", true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    IESetGdiPlusAvailable(c.library);
    TDudarEzVect& v = View();
    ASSERT_EQ(IsGdiPlusActive(), c.library);
    v.SetObjBitmapRendering(c.bitmapRendering);
    const int32_t h = Add(ievkBitmap, 0, 0, 19, 9);
    auto pic = HalfTransparentPicture();
    v.SetObjBitmap(h, pic.get());
    if (c.shadow) {
      v.ObjectByHandle(h)->SoftShadow.Enabled = true;
      v.ObjectByHandle(h)->SoftShadow.OffsetX = 0;
      v.ObjectByHandle(h)->SoftShadow.OffsetY = 30;  // far below the picture
    }
    auto target = Canvas(20, 10);
    v.RenderObjectsToBitmap(*target, c.antialias);
    EXPECT_EQ(target->ReadRGBAt(4, 5), IEMakeRGB(255, 255, 255));
    EXPECT_EQ(target->ReadRGBAt(15, 5), IEMakeRGB(255, 0, 0));
    EXPECT_FALSE(target->HasAlpha());
  }
}

// The way an objects file becomes a picture: the stream keeps the alpha,
// and the merge over the white page shows it.
TEST_F(ObjectRenderTest, AnObjectsFileMergedKeepsThePicturesAlpha) {
  TDudarEzVect& v = View();
  const int32_t h = Add(ievkBitmap, 0, 0, 19, 9);
  auto pic = HalfTransparentPicture();
  v.SetObjBitmap(h, pic.get());
  TMemoryStream s;
  v.SaveObjectsToStream(s);
  s.SetPosition(0);
  TDudarEzVect loaded;
  ASSERT_TRUE(loaded.LoadObjectsFromStream(s));
  loaded.GetIEBitmap()->Allocate(20, 10, ie24RGB);
  loaded.GetIEBitmap()->Fill(clWhite);
  loaded.MergeObjectsIntoImage(true);
  EXPECT_EQ(loaded.GetIEBitmap()->ReadRGBAt(4, 5), IEMakeRGB(255, 255, 255));
  EXPECT_EQ(loaded.GetIEBitmap()->ReadRGBAt(15, 5), IEMakeRGB(255, 0, 0));
}

TEST_F(ObjectRenderTest, StretchedPicturesUseTheViewsFilterExceptWhileDragging) {
  TDudarEzVect& v = View();
  v.SetHasWindow(true);
  v.SetBounds(0, 0, 44, 44);
  v.GetIEBitmap()->Allocate(40, 40, ie24RGB);
  v.Update();
  v.SetVectorInteraction(VI(viPutBox));
  EXPECT_EQ(v.GetBitmapResampleFilter(), rfNone);
  const int32_t h = Add(ievkBitmap, 0, 0, 19, 3);
  TIEBitmap pic(2, 1, ie24RGB);
  pic.WriteRGBAt(0, 0, IEMakeRGB(0, 0, 0));
  pic.WriteRGBAt(1, 0, IEMakeRGB(255, 255, 255));
  v.SetObjBitmap(h, &pic);
  const struct {
    TResampleFilter filter;
    int32_t dragging;
    bool crisp;
  } cases[] = {{rfNone, 0, true}, {rfTriangle, 0, false}, {rfTriangle, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.filter) << " " << c.dragging);
    v.SetBitmapResampleFilter(c.filter);
    // The host drags out a new box elsewhere.
    if (c.dragging) {
      v.MouseDown(mbLeft, 0, 30, 30);
      v.MouseMove(0, 35, 35);
      ASSERT_EQ(v.GetObjectsDragging(), 1);
    }
    auto target = Canvas(20, 4, 0x808080);
    v.RenderObjectsToBitmap(*target, true, h);
    if (c.dragging) v.MouseUp(mbLeft, 0, 35, 35);
    int32_t black = 0, white = 0;
    for (int32_t x = 0; x < 20; ++x) {
      const TRGB p = target->ReadRGBAt(x, 2);
      black += p.g == 0;
      white += p.g == 255;
    }
    if (c.crisp) {
      EXPECT_EQ(black, 10);
      EXPECT_EQ(white, 10);
      EXPECT_EQ(target->ReadRGBAt(9, 2).g, 0);
      EXPECT_EQ(target->ReadRGBAt(10, 2).g, 255);
    } else {
      EXPECT_LT(black + white, 18);
    }
    // Nothing fades into the background at the picture's own edges.
    EXPECT_EQ(target->ReadRGBAt(0, 0).g, 0);
    EXPECT_EQ(target->ReadRGBAt(19, 3).g, 255);
  }
}

TEST_F(ObjectRenderTest, SettersRepaint) {
  TDudarEzVect& v = View();
  const struct {
    const char* what;
    std::function<void(TDudarEzVect&)> set;
    int32_t updates;
  } cases[] = {
      {"antialias changed", [](TDudarEzVect& w) { w.SetObjAntialias(false); }, 1},
      {"antialias unchanged", [](TDudarEzVect& w) { w.SetObjAntialias(false); }, 0},
      {"filter", [](TDudarEzVect& w) { w.SetBitmapResampleFilter(rfTriangle); }, 1},
      {"filter unchanged", [](TDudarEzVect& w) { w.SetBitmapResampleFilter(rfTriangle); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t before = v.UpdateCount();
    c.set(v);
    EXPECT_EQ(v.UpdateCount() - before, c.updates);
  }
  EXPECT_FALSE(v.GetObjAntialias());
  EXPECT_EQ(v.GetBitmapResampleFilter(), rfTriangle);
}

// Transparency comes from the drawing library, whether it anti-aliases or
// not; without it only the blending buffer gives it.
TEST_F(ObjectRenderTest, ATransparentLineIsHalfStrengthWhereALibraryOrTheBufferBlendsIt) {
  const struct {
    const char* what;
    bool library, objAntialias, antialias, bitmapRendering, half;
  } cases[] = {
      {"library, anti-aliased", true, true, true, false, true},
      {"library, aliased objects", true, false, true, false, true},
      {"library, merge asked without anti-aliasing", true, true, false, false, true},
      {"library, neither", true, false, false, false, true},
      {"plain drawing", false, true, false, false, false},
      {"buffer, supersampled", false, true, true, false, true},
      {"buffer at its size", false, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    IESetGdiPlusAvailable(c.library);
    TDudarEzVect& v = View();
    v.SetObjAntialias(c.objAntialias);
    v.SetObjBitmapRendering(c.bitmapRendering);
    const int32_t h = Add(ievkLine, 2, 5, 30, 5);
    v.ObjectByHandle(h)->PenWidth = 2;
    v.ObjectByHandle(h)->Transparency = 128;
    auto target = Canvas(40, 12);
    v.RenderObjectsToBitmap(*target, c.antialias);
    EXPECT_EQ(v.GetObjBitmapRendering(), c.bitmapRendering);  // put back after the merge
    // The darkest pixel across the line's middle.
    uint8_t darkest = 255;
    for (int32_t y = 2; y < 9; ++y) darkest = std::min(darkest, target->ReadRGBAt(15, y).g);
    if (c.half)
      EXPECT_NEAR(darkest, 127, 4);
    else
      EXPECT_EQ(darkest, 0);
  }
}

// Without the anti-aliased library a supersampled merge smooths edges: a
// diagonal line gets soft pixels, drawn plainly it has none.
TEST_F(ObjectRenderTest, SupersamplingSmoothsEdgesWithoutTheLibrary) {
  IESetGdiPlusAvailable(false);
  TDudarEzVect& v = View();
  ASSERT_FALSE(IsGdiPlusActive());
  Add(ievkLine, 2, 2, 36, 20);
  for (bool antialias : {false, true}) {
    SCOPED_TRACE(antialias);
    auto target = Canvas(40, 24);
    v.RenderObjectsToBitmap(*target, antialias);
    if (antialias)
      EXPECT_GT(SoftPixels(*target), 10);
    else
      EXPECT_EQ(SoftPixels(*target), 0);
    // The line is there either way, and nothing far from it changed.
    EXPECT_LT(target->ReadRGBAt(19, 11).g, 200);
    EXPECT_EQ(target->ReadRGBAt(36, 2), IEMakeRGB(255, 255, 255));
    EXPECT_EQ(target->ReadRGBAt(2, 20), IEMakeRGB(255, 255, 255));
  }
  // A polyline drawn at twice the size keeps its points in view pixels.
  const int32_t p = Add(ievkPolyline, 0, 0, 0, 0);
  v.AddPolylinePoint(p, 4, 4);
  v.AddPolylinePoint(p, 30, 18);
  auto target = Canvas(40, 24);
  v.RenderObjectsToBitmap(*target, true);
  EXPECT_EQ(v.ObjectByHandle(p)->ScaledPoints.at(1), (TPoint{30, 18}));
}

TEST_F(ObjectRenderTest, PlaceholderBoxIsDrawnOverItsCross) {
  for (TBrushStyle brush : {bsClear, bsSolid}) {
    SCOPED_TRACE(int(brush));
    TDudarEzVect& v = View();
    v.RemoveAllObjects();
    const int32_t h = Add(ievkBitmap, 0, 0, 19, 19);
    v.ObjectByHandle(h)->BrushStyle = brush;
    v.ObjectByHandle(h)->BrushColor = clYellow;
    v.ObjectByHandle(h)->PenWidth = 3;
    auto target = Canvas(20, 20);
    v.SetObjAntialias(false);
    v.RenderObjectsToBitmap(*target, false);
    EXPECT_EQ(target->ReadRGBAt(0, 10).g, 0) << "frame";
    EXPECT_EQ(target->ReadRGBAt(10, 4), IEMakeRGB(255, 255, brush == bsSolid ? 0 : 255)) << "inside";
    const TRGB cross = target->ReadRGBAt(6, 6);
    if (brush == bsSolid)
      EXPECT_EQ(cross, IEMakeRGB(255, 255, 0));
    else
      EXPECT_EQ(cross.g, 0);
  }
}

TEST_F(ObjectRenderTest, TextObjectsShowTheirPicture) {
  TDudarEzVect& v = View();
  v.SetObjAntialias(false);
  for (TIEVObjectKind kind : {ievkText, ievkMemo})
    for (bool has : {false, true})
      for (bool picture : {false, true}) {
        SCOPED_TRACE(testing::Message() << int(kind) << " " << has << " " << picture);
        v.RemoveAllObjects();
        const int32_t h = Add(kind, 0, 0, 19, 19);
        v.ObjectByHandle(h)->Text = std::string();
        auto pic = SolidPicture(4, 4, clRed);
        if (picture) v.SetObjBitmap(h, pic.get());
        v.ObjectByHandle(h)->MemoHasBitmap = has;
        auto target = Canvas(20, 20);
        v.RenderObjectsToBitmap(*target, true);
        if (has && picture) {
          EXPECT_EQ(target->ReadRGBAt(10, 10), IEMakeRGB(255, 0, 0));
        } else if (has) {
          // Asked for a picture it does not have: the crossed box of a
          // picture object stands in for it (a memo's own frame covers
          // the box's).
          auto darkNear = [&](int32_t x, int32_t y) {
            for (int32_t dx = -1; dx <= 1; ++dx)
              if (target->ReadRGBAt(x + dx, y).g < 128) return true;
            return false;
          };
          EXPECT_TRUE(darkNear(5, 5)) << "cross";
          EXPECT_TRUE(darkNear(14, 5)) << "cross";
          EXPECT_EQ(target->ReadRGBAt(10, 4), IEMakeRGB(255, 255, 255)) << "inside";
        } else {
          EXPECT_EQ(target->ReadRGBAt(10, 10), IEMakeRGB(255, 255, 255));
          EXPECT_EQ(target->ReadRGBAt(5, 5), IEMakeRGB(255, 255, 255));
        }
      }
  // A transparent text is blended through the buffer: its crossed box
  // blends at the text's opacity, neither lost nor opaque.
  for (TIEVObjectKind kind : {ievkText, ievkMemo}) {
    SCOPED_TRACE(int(kind));
    v.RemoveAllObjects();
    const int32_t h = Add(kind, 0, 0, 19, 19);
    TIEVObject& o = *v.ObjectByHandle(h);
    o.Text = std::string();
    o.MemoHasBitmap = true;
    o.Transparency = 128;
    auto target = Canvas(20, 20);
    v.RenderObjectsToBitmap(*target, true);
    const uint8_t g = target->ReadRGBAt(5, 5).g;
    EXPECT_GT(g, 60);
    EXPECT_LT(g, 200);
  }
}

TEST_F(ObjectRenderTest, EqualPicturesAreFoundFromTheNewestEntry) {
  TDudarEzVect& v = View();
  v.SetShareBitmaps(false);
  auto pic = SolidPicture(3, 3, clLime);
  const int32_t a = Add(ievkBitmap, 0, 0, 9, 9), b = Add(ievkBitmap, 0, 0, 9, 9);
  v.SetObjBitmap(a, pic.get());
  v.SetObjBitmap(b, pic.get());
  const int32_t newer = v.ObjectByHandle(b)->BitmapIndex;
  ASSERT_GT(newer, v.ObjectByHandle(a)->BitmapIndex);
  EXPECT_EQ(v.FindSharedBitmap(*pic), newer);
}

// A palette picture keeps its palette; pixels the objects left alone keep
// their index, and what they drew takes the nearest colour of the palette.
TEST_F(ObjectRenderTest, MergingIntoAPalettePictureKeepsItsColours) {
  TDudarEzVect& v = View();
  TIEBitmap& b = *v.GetIEBitmap();
  b.Allocate(10, 10, ie8p);
  const TRGB colours[3] = {IEMakeRGB(200, 100, 50), IEMakeRGB(0, 0, 0), IEMakeRGB(10, 200, 30)};
  for (int i = 0; i < 3; ++i) b.SetPaletteEntry(i, colours[i]);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) b.Scanline(y)[x] = x < 7 ? 0 : 2;
  const int32_t h = Add(ievkBox, 0, 0, 4, 4);
  v.ObjectByHandle(h)->BrushStyle = bsSolid;
  v.MergeObjectsIntoImage(false);
  ASSERT_EQ(b.PixelFormat(), ie8p);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.GetPaletteEntry(i), colours[i]);
  EXPECT_EQ(b.Scanline(2)[2], 1);  // the black box
  EXPECT_EQ(b.Scanline(8)[5], 0);
  EXPECT_EQ(b.Scanline(8)[8], 2);
}

}  // namespace
