// The objects as the window shows them: over the picture at the view's zoom,
// with grips, draw events, and plain drawing while the pointer drags.
#include <gtest/gtest.h>

#include <memory>

#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

constexpr TColor kRed = 0x0000FF;

class ObjectScreenTest : public DrawingModuleTest {
protected:
  void SetUp() override {
    DrawingModuleTest::SetUp();
    v = std::make_unique<TDudarEzVect>();
    v->SetHasWindow(true);
    v->SetHasOwner(true);
    v->SetBounds(0, 0, 240, 240);
    v->GetIEBitmap()->Allocate(100, 100, ie24RGB);
    v->GetIEBitmap()->Fill(0xFFFFFF);
    v->SetZoom(200);
    v->Update();
    TIEVObject box;
    box.Kind = ievkBox;
    box.X1 = 30, box.Y1 = 30, box.X2 = 39, box.Y2 = 39;
    box.PenColor = kRed, box.BrushColor = kRed, box.BrushStyle = bsSolid;
    h = v->AddObjectRecord(box);
  }
  void TearDown() override {
    v.reset();
    DrawingModuleTest::TearDown();
  }
  void Repaint() {
    v->Update();
    v->Paint();
  }
  TRGB At(int32_t x, int32_t y) { return v->GetWindowBitmap()->ReadRGBAt(x, y); }
  static bool IsRed(TRGB p) { return p.r == 255 && p.g == 0 && p.b == 0; }
  static bool IsWhite(TRGB p) { return p.r == 255 && p.g == 255 && p.b == 255; }
  // The box's corners in view pixels.
  int32_t Left() { return v->PictureToClientX(30); }
  int32_t Top() { return v->PictureToClientY(30); }
  // Pixels neither pure white nor pure red: soft edges.
  int32_t SoftPixels() {
    int32_t n = 0;
    for (int32_t y = 0; y < v->GetWindowBitmap()->Height(); ++y)
      for (int32_t x = 0; x < v->GetWindowBitmap()->Width(); ++x) {
        const TRGB p = At(x, y);
        if (p.r == 255 && p.g == p.b && p.g > 0 && p.g < 255) ++n;
      }
    return n;
  }

  std::unique_ptr<TDudarEzVect> v;
  int32_t h = -1;
};

TEST_F(ObjectScreenTest, BoxCoversItsZoomedPixelsOverThePicture) {
  Repaint();
  const int32_t l = Left(), t = Top();
  ASSERT_EQ(v->PictureToClientX(40) - l, 20);  // the view really is at 200 %
  EXPECT_TRUE(IsRed(At(l + 1, t + 1)));
  EXPECT_TRUE(IsRed(At(l + 18, t + 18)));
  EXPECT_TRUE(IsRed(At(l + 10, t + 18)));
  // Just past the zoomed box, and where the box would lie unzoomed, the
  // picture shows.
  EXPECT_TRUE(IsWhite(At(l + 22, t + 10)));
  EXPECT_TRUE(IsWhite(At(l + 10, t + 22)));
  EXPECT_TRUE(IsWhite(At(v->PictureToClientX(0) + 31, v->PictureToClientY(0) + 31)));
  // The back buffer holds the same.
  EXPECT_TRUE(IsRed(v->GetBackBuffer()->ReadRGBAt(l + 10, t + 10)));
}

TEST_F(ObjectScreenTest, HiddenOrDisabledObjectsLeaveThePicture) {
  const struct {
    int32_t Hide;
    bool Disabled;
    bool Drawn;
  } cases[] = {{0, false, true}, {1, false, false}, {-1, false, false}, {0, true, false}};
  v->SelectObject(h);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Hide << " " << c.Disabled);
    v->SetHideObjects(c.Hide);
    v->SetObjDrawingDisabled(c.Disabled);
    Repaint();
    EXPECT_EQ(IsRed(At(Left() + 10, Top() + 10)), c.Drawn);
    // Hidden objects show no grips either.
    if (c.Hide) {
      EXPECT_TRUE(IsWhite(At(Left(), Top())));
    }
  }
}

TEST_F(ObjectScreenTest, SelectionGripsAndPolylinePointsAreDrawnOnTop) {
  v->ObjectByHandle(h)->BrushColor = 0xFFFFFF;  // a white box with a red frame
  v->ObjectByHandle(h)->PenColor = 0xFFFFFF;
  Repaint();
  TIEBitmap before;
  before.Assign(v->GetWindowBitmap());
  v->SelectObject(h);
  Repaint();
  auto changedNear = [&](int32_t x, int32_t y) {
    for (int32_t dy = -2; dy <= 2; ++dy)
      for (int32_t dx = -2; dx <= 2; ++dx) {
        const TRGB a = before.ReadRGBAt(x + dx, y + dy), b = At(x + dx, y + dy);
        if (a.r != b.r || a.g != b.g || a.b != b.b) return true;
      }
    return false;
  };
  const int32_t l = Left(), t = Top(), r = v->PictureToClientX(39), b = v->PictureToClientY(39);
  for (TPoint p : {TPoint{l, t}, TPoint{r, t}, TPoint{l, b}, TPoint{r, b}, TPoint{(l + r) / 2, t}})
    EXPECT_TRUE(changedNear(p.X, p.Y)) << p.X << "," << p.Y;
  EXPECT_FALSE(changedNear(l + 9, t + 9));  // the middle, away from every grip

  // A lone selected polyline shows its points as red dots while points
  // are edited, and not otherwise.
  TIEVObject line;
  line.Kind = ievkPolyline;
  line.PenColor = 0xFFFFFF;
  const int32_t p = v->AddObjectRecord(line);
  v->AddPolylinePoint(p, 60, 60);
  v->AddPolylinePoint(p, 80, 70);
  v->AddPolylinePoint(p, 90, 90);
  v->UnselectAll();
  v->SelectObject(p);
  v->SetShowCenterGrip(false);
  for (bool editing : {false, true}) {
    v->SetVectorInteraction(editing ? VI(viEditPolyline) : 0);
    Repaint();
    const TPoint q = v->ObjectByHandle(p)->ScaledPoints.at(1);
    EXPECT_EQ(q.X, v->PictureToClientX(80));
    EXPECT_EQ(IsRed(At(q.X - 1, q.Y - 1)), editing);
  }
}

TEST_F(ObjectScreenTest, DrawEventsSeeTheZoomedBoxAndMayTakeOverTheDrawing) {
  TIEVObject far;
  far.Kind = ievkBox;
  far.X1 = 300, far.Y1 = 300, far.X2 = 320, far.Y2 = 320;  // beyond the picture
  v->AddObjectRecord(far);
  for (bool handled : {false, true}) {
    SCOPED_TRACE(handled);
    std::vector<std::pair<int32_t, TRect>> before;
    std::vector<int32_t> after;
    v->OnBeforeDrawObject = [&](TObject*, int32_t hobj, TIECanvas&, const TRect& r, bool alpha, bool& take) {
      EXPECT_FALSE(alpha);
      before.push_back({hobj, r});
      take = handled;
    };
    v->OnAfterDrawObject = [&](TObject*, int32_t hobj, TIECanvas&, const TRect&, bool, bool&) {
      after.push_back(hobj);
    };
    Repaint();
    ASSERT_EQ(before.size(), 1u);  // the object out of sight is skipped
    EXPECT_EQ(before[0].first, h);
    const TRect want{Left(), Top(), v->PictureToClientX(39), v->PictureToClientY(39)};
    EXPECT_EQ(before[0].second.Left, want.Left);
    EXPECT_EQ(before[0].second.Top, want.Top);
    EXPECT_EQ(before[0].second.Right, want.Right);
    EXPECT_EQ(before[0].second.Bottom, want.Bottom);
    EXPECT_EQ(after, std::vector<int32_t>{h});
    EXPECT_EQ(IsRed(At(Left() + 10, Top() + 10)), !handled);
  }
}

TEST_F(ObjectScreenTest, DragDrawsPlainlyUntilTheTimerSeesTheRelease) {
  v->ObjectByHandle(h)->Kind = ievkEllipse;
  Repaint();
  ASSERT_GT(SoftPixels(), 0);  // anti-aliased at rest

  v->MouseDown(mbLeft, 0, 5, 5);
  Repaint();
  EXPECT_TRUE(v->GetFastDrawingActive());
  EXPECT_TRUE(v->GetDragTimerEnabled());
  EXPECT_EQ(v->GetDragTimerInterval(), 50);
  EXPECT_EQ(SoftPixels(), 0);
  EXPECT_TRUE(IsRed(At(Left() + 10, Top() + 10)));
  v->DragTimerTick();  // still held: nothing changes
  EXPECT_TRUE(v->GetFastDrawingActive());
  EXPECT_TRUE(v->GetDragTimerEnabled());

  v->MouseUp(mbLeft, 0, 5, 5);
  v->DragTimerTick();
  EXPECT_FALSE(v->GetFastDrawingActive());
  EXPECT_FALSE(v->GetDragTimerEnabled());
  v->Paint();
  EXPECT_GT(SoftPixels(), 0);

  // With fast drawing off a drag keeps full quality.
  v->SetFastDrawing(false);
  v->MouseDown(mbLeft, 0, 5, 5);
  Repaint();
  EXPECT_GT(SoftPixels(), 0);
  v->MouseUp(mbLeft, 0, 5, 5);
  v->DragTimerTick();
  EXPECT_FALSE(v->GetFastDrawingActive());
}

// Merging the layers flattens pictures only: the objects stay objects (a
// layers-and-objects file is merged, then its objects are drawn once).
TEST_F(ObjectScreenTest, MergingLayersLeavesTheObjectsOut) {
  v->SelectObject(h);
  v->ObjectByHandle(h)->Transparency = 128;
  v->AddLayer();
  v->LayerAt(1).Bitmap()->Allocate(10, 10, ie24RGB);
  v->LayerAt(1).Bitmap()->Fill(0x00FF00);
  v->MergeLayers();
  ASSERT_EQ(v->GetIEBitmap()->Width(), 100);
  EXPECT_TRUE(IsWhite(v->GetIEBitmap()->ReadRGBAt(35, 35)));
  EXPECT_TRUE(IsWhite(v->GetIEBitmap()->ReadRGBAt(30, 30)));  // no grip either
  EXPECT_EQ(v->ObjectCount(), 1);
  v->MergeObjectsIntoImage(true);
  // Drawn once at half opacity over white.
  const TRGB p = v->GetIEBitmap()->ReadRGBAt(35, 35);
  EXPECT_EQ(p.r, 255);
  EXPECT_NEAR(p.g, 127, 2);
}

// Objects drawn aliased on screen are still transparent: the library that
// draws them blends, anti-aliasing or not.
TEST_F(ObjectScreenTest, AliasedObjectsKeepTheirTransparency) {
  v->ObjectByHandle(h)->Transparency = 128;
  for (bool antialias : {true, false}) {
    SCOPED_TRACE(antialias);
    v->SetObjAntialias(antialias);
    Repaint();
    const TRGB p = At(Left() + 10, Top() + 10);
    EXPECT_EQ(p.r, 255);
    EXPECT_NEAR(p.g, 127, 2);
  }
}

// The points of an edited polyline drawn once each where they show give the
// pixels of every point stamped in order: a free-hand line that goes back
// over itself and far out of the window.
using PolylineEditPoints = DrawingModuleTest;

TEST_F(PolylineEditPoints, StampsShownOnceGiveThePixelsOfAll) {
  auto v = WhiteVectView(200, 200);
  v->SetVectorInteraction(VI(viEditPolyline));
  TIEVObject p;
  p.Kind = ievkPolyline;
  p.X1 = p.Y1 = 1000000;
  p.X2 = p.Y2 = -1000000;
  const int32_t h = v->AddObjectRecord(p);
  for (int32_t round = 0; round < 3; ++round)
    for (int32_t i = 0; i < 400; ++i) v->AddPolylinePoint(h, 20 + (i * 7 + round * 3) % 90, 30 + (i * 3) % 70);
  v->AddPolylinePoint(h, 5000, 40);  // far outside the window
  v->SelectObject(h);
  v->Update();
  v->Paint();
  const TIEVObject& o = *v->ObjectByHandle(h);
  ASSERT_GT(o.ScaledPoints.size(), 1000u);
  auto white = [] {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(200, 200);
    b->Canvas().Brush().Color = clWhite;
    b->Canvas().FillRect(Rect(0, 0, 200, 200));
    return b;
  };
  auto shown = white(), all = white();
  v->DrawPolylineEditPoints(shown->Canvas());
  TCanvas& c = all->Canvas();
  c.Brush().Color = 0x0000FF;
  c.Brush().Style = bsSolid;
  c.Pen().Color = 0;
  c.Pen().Style = psSolid;
  c.Pen().Mode = pmCopy;
  c.Pen().Width = 1;
  for (const TPoint& q : o.ScaledPoints) c.Ellipse(q.X - 3, q.Y - 3, q.X + 3, q.Y + 3);
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 200; ++x) ASSERT_EQ(shown->PixelColor(x, y), all->PixelColor(x, y)) << x << "," << y;
}

}  // namespace

