// What a paint or a mouse move costs follows what the window shows, not the
// numbers the host passes: outlines with far corners, ellipses at small
// zooms, and the calls the view records for its host.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

using ViewShownBoundsTest = ShownViewTest;

constexpr int32_t kX = 100, kY = 50;  // where View()'s picture starts

TColor WindowPixel(TDudarEzView& v, int32_t x, int32_t y) {
  return v.GetWindowBitmap()->GetTBitmap()->PixelColor(x, y);
}

TEST_F(ViewShownBoundsTest, DashedOutlineWithFarCornersDrawsTheWindowInStep) {
  // Corners two billion pixels away (the picture's own coordinates are not
  // clamped): the sides cross the whole window, and the dash of the part
  // shown continues from the far corner as if every pixel had been drawn.
  TDudarEzView& v = View();
  v.SetSelectionBase(iesbBitmap);
  v.AddSelectionPoint(-2000000000, 10);
  v.AddSelectionPoint(2000000000, 10);
  v.AddSelectionPoint(2000000000, 2000000000);
  v.Paint();
  TIELayer& l = v.CurrentLayer();
  const int64_t start = l.BitmapToClientX(-2000000000), row = l.BitmapToClientY(10);
  ASSERT_EQ(row, kY + 10);
  for (int32_t x = 0; x < v.ClientWidth(); ++x) {
    const int64_t step = x - start;
    EXPECT_EQ(WindowPixel(v, x, int32_t(row)), step % 8 < 4 ? v.GetSelectionColor1() : v.GetSelectionColor2()) << x;
  }
}

TEST_F(ViewShownBoundsTest, DashedOutlineKeepsItsDashAcrossTheWindowEdge) {
  // A side that starts left of the window: the pixels shown get the dash
  // they would have had with every pixel walked.
  TDudarEzView& v = View();
  for (const int32_t far : {-37, -1003, -65541}) {
    v.Deselect();
    v.SetSelectionBase(iesbBitmap);
    v.AddSelectionPoint(far, 20);
    v.AddSelectionPoint(90, 20);
    v.AddSelectionPoint(90, 60);
    v.Paint();
    TIELayer& l = v.CurrentLayer();
    const int64_t start = l.BitmapToClientX(far), y = l.BitmapToClientY(20);
    // (Next to its start the closing side crosses the row too.)
    for (int32_t x = std::max<int32_t>(0, int32_t(start) + 4); x < l.BitmapToClientX(90); ++x)
      EXPECT_EQ(WindowPixel(v, x, int32_t(y)), (x - start) % 8 < 4 ? v.GetSelectionColor1() : v.GetSelectionColor2())
          << far << " " << x;
  }
}

TEST_F(ViewShownBoundsTest, MaskOutlineOfAHugeLayerCostsTheWindow) {
  // A layer stretched over 163,840 pixels a side (27 gigapixels drawn): the
  // traced outline of its selection reads only the part of the mask the
  // window shows.
  TDudarEzView& v = View();
  const int32_t i = v.AddLayer();
  TIELayer& l = v.LayerAt(i);
  l.Bitmap()->Allocate(10, 10, ie24RGB);
  l.Bitmap()->Fill(clWhite);
  l.SetWidth(163840);
  l.SetHeight(163840);
  // Bitmap pixel 5 starts 150 picture pixels right of the picture's left.
  l.SetPosX(150 - 5 * 16384);
  l.SetPosY(-10);
  v.SetCurrentLayerIndex(i);
  v.SetSelectionBase(iesbBitmap);
  v.Select(0, 0, 5, 10, 0);
  ASSERT_FALSE(v.GetSelectionMask()->HasNoSelection());
  v.SetSkipOutlineDuringDelay(false);
  v.Update();
  v.Paint();
  // The right edge of the selection lies in the window, near client x 250;
  // left of it the selection's inside, right of it the layer, both white.
  int32_t marked = 0;
  for (int32_t y = 100; y < 108; ++y) {
    for (int32_t x = kX + 145; x <= kX + 155; ++x) marked += WindowPixel(v, x, y) != clWhite;
    for (int32_t x = 0; x < kX + 140; ++x) EXPECT_EQ(WindowPixel(v, x, y), clWhite) << x << " " << y;
  }
  EXPECT_GE(marked, 1);
}

TEST_F(ViewShownBoundsTest, EllipsePointsFollowThePictureNotTheScreen) {
  struct Case {
    double zoom;
    int32_t radius;  // client pixels
  } cases[] = {{10, 80}, {1, 300}, {100, 1000000}};
  for (const Case& c : cases) {
    TDudarEzView& v = View(2000, 2000);
    v.SetZoom(c.zoom);
    v.SetMouseInteract(Items({miSelectCircle}));
    v.ScrollTo(0, 0);
    const int32_t cx = v.PictureToClientX(1000), cy = v.PictureToClientY(1000);
    v.MouseDown(mbLeft, 0, cx, cy);
    v.MouseMove(0, cx + c.radius, cy + c.radius);
    // A point per picture pixel of the outline; an ellipse around the whole
    // picture (800 and more) only the ends of the edge runs it is held to.
    if (c.zoom == 10)
      EXPECT_EQ(v.SelectionPointCount(), 5026);
    else
      EXPECT_LE(v.SelectionPointCount(), 64) << c.zoom;
    v.MouseUp(mbLeft, 0, cx + c.radius, cy + c.radius);
    if (c.zoom == 10) {
      // Still the ellipse the drag asked for: radius 800 picture pixels.
      const double r = c.radius * 100 / c.zoom;
      int64_t selected = 0;
      for (int32_t y = 0; y < 2000; ++y)
        for (int32_t x = 0; x < 2000; ++x) selected += v.GetSelectionMask()->IsSelected(x, y);
      EXPECT_NEAR(double(selected), std::numbers::pi * r * r, 0.01 * std::numbers::pi * r * r);
    } else {
      // Its few points still select the whole picture.
      for (const int32_t y : {0, 1, 1000, 1998, 1999})
        for (const int32_t x : {0, 1, 1000, 1998, 1999}) EXPECT_TRUE(v.GetSelectionMask()->IsSelected(x, y)) << x << "," << y;
    }
  }
}

TEST_F(ViewShownBoundsTest, RecordedCallsKeepTheLatest) {
  TDudarEzView& v = View(1000, 1000);
  v.SetHasOwner(true);
  v.SetMouseInteract(Items({miSelect}));
  v.Select(kX + 10, kY + 10, kX + 40, kY + 40, 0);
  // Moves alternate between the selection (the move cursor) and outside.
  for (int32_t i = 0; i < 3000; ++i) v.MouseMove(0, i % 2 ? kX + 20 : kX + 80, kY + 20);
  EXPECT_LE(v.GetCursorLog().size(), std::remove_cvref_t<decltype(v.GetCursorLog())>::kCapacity);
  EXPECT_EQ(v.GetCursorLog().back(), crMove);
  EXPECT_EQ(v.GetCursorLog().end()[-2], crCross);
  for (int32_t i = 0; i < 500; ++i) v.Update();
  EXPECT_LE(v.GetScrollCalls().size(), std::remove_cvref_t<decltype(v.GetScrollCalls())>::kCapacity);
  EXPECT_FALSE(v.GetScrollCalls().empty());
}

TEST_F(ViewShownBoundsTest, UnreleasedZoomRectanglePressesPushOneSnapshot) {
  TDudarEzView& v = View();
  v.SetMouseInteract(Items({miSelectZoom}));
  for (int32_t i = 0; i < 50; ++i) v.MouseDown(mbLeft, 0, kX + 10 + i, kY + 10);
  EXPECT_EQ(v.SavedSelectionCount(), 1u);
  v.MouseUp(mbLeft, 0, kX + 80, kY + 60);
  EXPECT_TRUE(v.SavedSelectionCount() == 0);
}

// A handler that selects and pushes a snapshot of its own during a zoom
// rectangle's drag: the release restores the selection its press pushed, and
// the handler's snapshot stays for the host.
TEST_F(ViewShownBoundsTest, ZoomRectangleRestoresItsOwnSnapshot) {
  TDudarEzView& v = View();
  v.Select(10, 10, 40, 40, 0);
  const auto selection = [&v] {
    TMemoryStream s;
    v.SaveSelectionToStream(s);
    return std::vector<uint8_t>(s.Bytes().begin(), s.Bytes().end());
  };
  const auto pressed = selection();
  v.SetMouseInteract(Items({miSelectZoom}));
  v.MouseDown(mbLeft, 0, kX + 20, kY + 20);
  std::vector<uint8_t> handlers;
  v.OnSelectionChanging = [&](TObject*) {
    if (!handlers.empty()) return;
    v.Select(50, 50, 70, 70, 0);
    handlers = selection();
    v.PushSelection();
  };
  v.MouseMove(0, kX + 60, kY + 50);
  v.MouseMove(0, kX + 70, kY + 60);
  v.MouseUp(mbLeft, 0, kX + 70, kY + 60);
  v.OnSelectionChanging = nullptr;
  ASSERT_FALSE(handlers.empty());
  EXPECT_EQ(selection(), pressed);
  ASSERT_EQ(v.SavedSelectionCount(), 1);
  v.PopSelection(true, 1);
  EXPECT_EQ(selection(), handlers);
}

}  // namespace

namespace {

TEST(ViewShownBoundsMemo, EditorOfAHugeMemoPaintsTheClientArea) {
  // A memo a hundred million pixels a side, edited in place: the editor
  // lays out the whole box but paints only what the client area shows.
  auto v = WhiteVectView(200, 200, true);
  TIEVObject memo;
  memo.Kind = ievkMemo;
  memo.X1 = 10, memo.Y1 = 10, memo.X2 = 100000000, memo.Y2 = 100000000;
  memo.Text = "huge";
  memo.BrushStyle = bsSolid;
  const int32_t h = v->AddObjectRecord(memo);
  v->SelectObject(h);
  uint16_t f2 = VK_F2;
  v->KeyDown(f2, 0);
  ASSERT_TRUE(v->GetMemoEditor() && v->GetMemoEditor()->GetVisible());
  TIETextControl& m = *v->GetMemoEditor();
  m.Paint();
  EXPECT_GT(m.ClientWidth(), 100000);
  EXPECT_LE(m.GetPaintBuffer().Width(), v->ClientWidth());
  EXPECT_LE(m.GetPaintBuffer().Height(), v->ClientHeight());
  EXPECT_EQ(m.PaintOrigin().X, 0);
  char ch = 'X';
  m.KeyPress(ch);
  uint16_t esc = VK_ESCAPE;
  v->MemoEditorKeyDown(esc, 0);
  EXPECT_EQ(v->ObjectByHandle(h)->Text.value_or(""), "Xhuge");
}

}  // namespace
