// Settings that change the layout, the pace of the outline, the rendered
// extras of layers, the background, and the undo of layers and selections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "imaging/core/pixel_utils.h"
#include "imaging/core/processing.h"
#include "imaging/view/view/view_startup.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

using ViewSettingsTest = ShownViewTest;

// The host ticks the outline timer until the delays a zoom or scroll
// started have run out.
void RunDelaysDown(TDudarEzView& v) {
  // The loop stops after 16 ticks, so a delay that never reaches zero shows up as a failed
  // assertion below instead of a hanging test. A fatal assertion in a helper leaves only the
  // helper, so the calling test would still go on.
  for (int i = 0; i < 16 && (v.GetZoomFilterDelay() > 0 || v.GetOutlineDelay() > 0); ++i) v.OutlineTimerTick();
  ASSERT_EQ(v.GetZoomFilterDelay(), 0);
  ASSERT_EQ(v.GetOutlineDelay(), 0);
}

TEST_F(ViewSettingsTest, LayoutSettersUpdateTheView) {
  TDudarEzView& v = View();
  TPicture wall;
  struct Case {
    const char* what;
    std::function<void()> set;
  };
  const Case cases[] = {
      {"centre", [&] { v.SetCenter(false); }},
      {"zoom filter", [&] { v.SetZoomFilter(rfFastLinear); }},
      {"background style", [&] { v.SetBackgroundStyle(iebsChessboard); }},
      {"alpha channel", [&] { v.SetEnableAlphaChannel(false); }},
      {"wallpaper", [&] { v.SetWallPaper(&wall); }},
      {"wallpaper style", [&] { v.SetWallPaperStyle(iewoTile); }},
  };
  // The cases share one view and run in order, so the checks after the loop read the state they
  // leave together. The count is read again before each setter, which makes each one answer for
  // its own update.
  for (const Case& c : cases) {
    const int32_t before = v.UpdateCount();
    c.set();
    EXPECT_GT(v.UpdateCount(), before) << c.what;
  }
  EXPECT_EQ(v.GetOffX(), 0);  // no longer centred
  EXPECT_EQ(v.GetSavedZoomFilter(), rfFastLinear);
  EXPECT_EQ(v.BackgroundStyle(), iebsChessboard);
  EXPECT_FALSE(v.GetEnableAlphaChannel());
  EXPECT_EQ(v.GetWallPaperStyle(), iewoTile);
  ASSERT_TRUE(v.GetWallPaper());
  // The same value again changes nothing.
  const int32_t before = v.UpdateCount();
  // Both values are already in force: the first case turned centring off and the last one chose
  // iewoTile. An equal count therefore means that a repeated value returns without an update.
  v.SetCenter(false);
  v.SetWallPaperStyle(iewoTile);
  EXPECT_EQ(v.UpdateCount(), before);
}

TEST_F(ViewSettingsTest, TheViewCanvasIsWhatTheWindowShows) {
  auto fresh = std::make_unique<TDudarEzView>();
  // A view that has neither a window nor a paint behind it has no window bitmap to offer, and
  // callers get null rather than a canvas.
  EXPECT_EQ(GetViewCanvas(*fresh), nullptr);
  TDudarEzView& v = View();
  ASSERT_NE(GetViewCanvas(v), nullptr);
  EXPECT_EQ(GetViewCanvas(v), v.GetWindowBitmap()->GetCanvas());
}

TEST_F(ViewSettingsTest, ThePixelGridStartsAtTheSettingsZoom) {
  TDudarEzView& v = View(10, 10);
  v.SetShowPixelGrid(true);
  // 300 % lies between the two thresholds tried below, so the threshold alone decides: 300 is
  // under 400 and the grid stays away, 300 is over 250 and it appears.
  v.SetZoom(300);
  // The threshold is a global that other tests in the program read too, so its value is kept here
  // and put back at the end. The checks in between are EXPECT, not ASSERT, because a failing
  // ASSERT would return before the value is restored.
  const int32_t keep = ViewGridMinZoom;
  auto gridShown = [&] {
    TIEBitmap out(v.ClientWidth(), v.ClientHeight(), ie24RGB);
    out.SetLocation(ieTBitmap);
    v.DrawViewToBitmap(out, nullptr, nullptr, true, true);
    const auto& d = v.CurrentLayer().GetDrawnArea();
    // A black pixel here can only come from the grid.
    const TRGB p = out.ReadRGBAt(d[0] + 1, d[1]);  // on the grid's first row, the picture is white
    return p.r == 0 && p.g == 0 && p.b == 0;
  };
  ViewGridMinZoom = 400;
  EXPECT_FALSE(gridShown());
  ViewGridMinZoom = 250;
  EXPECT_TRUE(gridShown());
  ViewGridMinZoom = keep;
}

TEST_F(ViewSettingsTest, ZoomingOneAxisStartsTheDelays) {
  TDudarEzView& v = View();
  v.SetDelayZoomFilter(true);
  v.SetZoomFilter(rfFastLinear);
  v.SetZoom(200);
  for (int axis = 0; axis < 2; ++axis) {
    // The delays left by the previous zoom must be gone first, otherwise the full values checked
    // below could be left over from it. On the second pass Y is still at 200 %, so setting it to
    // 300 % is a real change.
    RunDelaysDown(v);
    if (axis == 0) v.SetZoomX(300);
    else v.SetZoomY(300);
    EXPECT_EQ(v.GetZoomFilterDelay(), TDudarEzView::ZoomFilterDelayTicks) << axis;
    EXPECT_EQ(v.GetOutlineDelay(), TDudarEzView::OutlineDelayTicks) << axis;
  }
}

// The end of the delay draws the picture with the filter again, whether the
// selection is drawn or not.
TEST_F(ViewSettingsTest, TheDelayedFilterArrivesWithOrWithoutTheSelectionDrawn) {
  for (bool drawSelection : {true, false}) {
    SCOPED_TRACE(drawSelection);
    TDudarEzView& v = View(1000, 1000);
    v.SetDrawSelection(drawSelection);
    v.SetDelayZoomFilter(true);
    v.SetZoomFilter(rfFastLinear);
    v.SetZoom(200);
    v.SetZoom(300);
    ASSERT_EQ(v.GetZoomFilterDelay(), TDudarEzView::ZoomFilterDelayTicks);
    // The count is taken after both zooms, so that their own updates are left out of the
    // comparison.
    const int32_t updates = v.UpdateCount();
    RunDelaysDown(v);
    // Exactly one more update is expected however many ticks the delay took: none would mean the
    // filter never arrived, and several would mean that the ticks themselves redraw the picture.
    EXPECT_EQ(v.UpdateCount(), updates + 1);
  }
}

TEST_F(ViewSettingsTest, ScrollingOneAxisMovesOnlyItsBar) {
  TDudarEzView& v = View();
  v.SetZoom(800);
  for (int bar = 0; bar < 2; ++bar) {
    // The zoom above and the previous axis have recorded calls of their own, which may name the
    // other bar. They have to go before the single-axis scroll is judged.
    v.ClearScrollCalls();
    if (bar == 0) v.ScrollToX(50);
    else v.ScrollToY(50);
    // Without this check the loop below would pass on an empty record.
    ASSERT_FALSE(v.GetScrollCalls().empty()) << bar;
    for (const TIEScrollCall& c : v.GetScrollCalls()) EXPECT_EQ(c.Bar, bar);
  }
}

TEST_F(ViewSettingsTest, AZoomClickIsOneInsideThePicture) {
  TDudarEzView& v = View();
  v.SetMouseInteract(Items({miZoom}));
  Click(v, mbLeft, 20, 20);  // in the margin: the press was clamped into the picture
  EXPECT_EQ(v.ZoomX(), 100);
  Click(v, mbLeft, 150, 100);
  EXPECT_EQ(v.ZoomX(), 200);
}

TEST_F(ViewSettingsTest, TheOutlineTimerIsPacedByTheDrawingTime) {
  TDudarEzView& v = View();
  v.Select(110, 60, 150, 90, 0);
  v.Paint();
  // A running delay makes the view skip the traced outline, and then the fake clock would not be
  // read at all.
  RunDelaysDown(v);
  uint32_t now = 1000;
  int calls = 0;
  // Each reading moves the time on by 100 ms, so a drawing timed by one reading before it and one
  // after it seems to have taken 100 ms, however fast the machine is.
  v.OutlineClock = [&] {
    ++calls;
    now += 100;
    return now;
  };
  v.DrawOutlines(false, true);
  ASSERT_GT(calls, 0);
  EXPECT_EQ(v.GetOutlineTimerInterval(), 500);  // 100 ms of drawing is 20 % of 500

  // A quick drawing keeps the interval's floor.
  v.OutlineClock = [&] { return now; };
  v.DrawOutlines(false, true);
  // The clock stands still here, so the drawing takes 0 ms and its share of the interval would
  // also be 0. The interval stops at 210 instead.
  EXPECT_EQ(v.GetOutlineTimerInterval(), 210);

  // While a delay runs the traced outline waits, unless asked not to.
  calls = 0;
  v.OutlineClock = [&] {
    ++calls;
    return now;
  };
  v.SetZoom(110);  // starts the delays
  ASSERT_GT(v.GetOutlineDelay(), 0);
  // The zoom may have read the clock as well, so the count starts again here and covers just the
  // DrawOutlines call. No reading stands for no outline traced.
  calls = 0;
  v.DrawOutlines(false, true);
  EXPECT_EQ(calls, 0);
  v.SetSkipOutlineDuringDelay(false);
  v.DrawOutlines(false, true);
  EXPECT_GT(calls, 0);
}

TEST_F(ViewSettingsTest, ChessboardTakesTheComplementOfASystemColourByNumber) {
  struct Case {
    TColor background;
    uint32_t second;  // TColor of the other squares' resolved colour
  };
  // The complement is taken of the colour's number, before a system colour is looked up. For
  // example 0x123456 gives 0xEDCBA9, and the system colour 0xFF00000F has all its 32 bits turned
  // over to give 0x00FFFFF0, whatever colour the system shows for it.
  const Case cases[] = {
      {TColor(0xFF00000F), 0x00FFFFF0},  // the default: a near white
      {clBlack, 0xFFFFFF},
      {TColor(0x123456), 0xEDCBA9},
  };
  for (const Case& c : cases) {
    for (TIEBackgroundStyle style : {iebsChessboard, iebsDiagonals}) {
      TBitmap b;
      b.SetPixelFormat(pf24bit);
      b.SetSize(40, 40);
      TDudarEzView::PaintBackgroundTo(b.Canvas(), &b, style, c.background, 0, 0, 40, 40, 0, 0, 0, 0, 16, bsSolid,
                                      0, nullptr, iewoNormal);
      // TColor keeps red in its lowest byte while the 24-bit rows are stored blue first.
      // 0x00FFFFF0 is therefore red 0xF0, green 0xFF and blue 0xFF, and the bytes are compared
      // below in the order b, g, r.
      const TRGB want = IEColorToRGB(TColor(c.second));
      // The square right of the first, or a point on the first diagonal.
      const int32_t x = 20, y = style == iebsChessboard ? 4 : 20;
      const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
      EXPECT_EQ(row[x * 3], want.b) << std::hex << c.background << " " << int(style);
      EXPECT_EQ(row[x * 3 + 1], want.g) << std::hex << c.background << " " << int(style);
      EXPECT_EQ(row[x * 3 + 2], want.r) << std::hex << c.background << " " << int(style);
    }
  }
}

TEST_F(ViewSettingsTest, DrawnPixelsShowTheColumnTheConversionNames) {
  // With 80 pixels a side each coordinate fits in a colour byte without wrapping. Blue holds the
  // column and green the row, so a drawn pixel tells which source pixel it came from.
  TDudarEzView& v = View(80, 80);
  // Each column and row of its own colour.
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 80; ++x) v.GetIEBitmap()->WriteRGBAt(x, y, TRGB{uint8_t(x), uint8_t(y), 7});
  for (double zoom : {250.0, 333.0, 70.0, 137.0}) {
    v.SetZoom(zoom);
    v.ScrollTo(33, 21);
    TIEBitmap out(v.ClientWidth(), v.ClientHeight(), ie24RGB);
    out.SetLocation(ieTBitmap);
    v.DrawViewToBitmap(out, nullptr, nullptr, true, false);
    int32_t wrong = 0, checked = 0;
    // Zoomed in, the picture may reach past the output bitmap, and zoomed out it may end before
    // it, so the scan stops at whichever edge comes first.
    const int32_t right = std::min(v.GetOffX() + v.GetDestWidth(), out.Width());
    const int32_t bottom = std::min(v.GetOffY() + v.GetDestHeight(), out.Height());
    for (int32_t x = v.GetOffX(); x < right; ++x) {
      // One row is enough for the columns, because blue does not change from row to row. The loop
      // below does the same for the rows along a single column, using green.
      const TRGB p = out.ReadRGBAt(x, (v.GetOffY() + bottom) / 2);
      ++checked;
      if (p.b != v.ClientToPictureX(x)) ++wrong;
    }
    for (int32_t y = v.GetOffY(); y < bottom; ++y) {
      const TRGB p = out.ReadRGBAt((v.GetOffX() + right) / 2, y);
      if (p.g != v.ClientToPictureY(y)) ++wrong;
    }
    // Guards against a scan that compared almost nothing. The smallest zoom sets the limit: 80
    // columns at 70 % are about 56 client pixels.
    EXPECT_GT(checked, 50) << zoom;
    EXPECT_EQ(wrong, 0) << zoom;
  }
}

class LayerExtrasTest : public ShownViewTest {
protected:
  // Builds a picture of one flat colour with a 20 x 20 layer of another colour at (40, 40). The
  // layer has index 1, since index 0 is the picture's own layer. Flat colours let the tests put
  // any difference between two renders down to the boxes and grips.
  TDudarEzView& LayerView() {
    TDudarEzView& v = View();
    v.GetIEBitmap()->Fill(TColor(0x808040));
    v.AddLayer();
    v.LayerAt(1).Bitmap()->Allocate(20, 20, ie24RGB);
    v.LayerAt(1).Bitmap()->Fill(TColor(0x10C020));
    v.LayerAt(1).SetPosX(40);
    v.LayerAt(1).SetPosY(40);
    v.Update();
    return v;
  }
  static std::unique_ptr<TIEBitmap> Render(TDudarEzView& v, const TRect* clip = nullptr, bool extras = true) {
    auto out = std::make_unique<TIEBitmap>(v.ClientWidth(), v.ClientHeight(), ie24RGB);
    out->SetLocation(ieTBitmap);
    // Red marks what the drawing leaves alone. The clip test relies on it to tell untouched pixels
    // from drawn ones.
    out->Fill(TColor(0x0000FF));
    v.DrawViewToBitmap(*out, nullptr, clip, true, extras);
    return out;
  }
};

TEST_F(LayerExtrasTest, TheLayerBoxIsACrispDottedInvertingLine) {
  TDudarEzView& v = LayerView();
  v.SetMouseInteract(Items({miMoveLayers}));
  auto plain = Render(v, nullptr, false);
  auto boxed = Render(v);
  const TRect r = v.LayerAt(1).GetClientRect();
  int32_t inverted = 0, kept = 0, other = 0;
  for (int32_t x = r.Left; x < r.Right; ++x) {
    const TRGB a = plain->ReadRGBAt(x, r.Top), b = boxed->ReadRGBAt(x, r.Top);
    // The complement of a byte is computed as an int and comes out negative, so it has to be cast
    // back to a byte before the comparison. A pixel of an antialiased line would match neither
    // this test nor the next and would be counted as other.
    if (a.r == uint8_t(~b.r) && a.g == uint8_t(~b.g) && a.b == uint8_t(~b.b)) ++inverted;
    else if (a.r == b.r && a.g == b.g && a.b == b.b) ++kept;
    else ++other;
  }
  EXPECT_EQ(other, 0);  // nothing blended
  EXPECT_GT(inverted, 3);
  EXPECT_GT(kept, 3);  // dotted
  // One pixel wide: the rows beside the line are as they were.
  for (int32_t x = r.Left + 2; x < r.Right - 2; ++x) {
    // The loop leaves out two pixels at each end, because the left and right sides of the box
    // cross this row there.
    const TRGB a = plain->ReadRGBAt(x, r.Top + 2), b = boxed->ReadRGBAt(x, r.Top + 2);
    EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x;
  }
}

TEST_F(LayerExtrasTest, EventsDrawTheBoxAndTheGripsInstead) {
  TDudarEzView& v = LayerView();
  v.SetMouseInteract(Items({miMoveLayers, miResizeLayers}));
  std::vector<int32_t> boxes, grips;
  v.OnDrawLayerBox = [&](TObject*, TBitmap&, int32_t layer) { boxes.push_back(layer); };
  v.OnDrawLayerGrip = [&](TObject*, TBitmap&, int32_t layer, int32_t grip, const TRect& rect) {
    EXPECT_EQ(layer, 1);
    EXPECT_EQ(rect, v.GetLayerGripRects(1)[size_t(grip)]);
    grips.push_back(grip);
  };
  // The handlers are already set for this render too. As it asks for no extras it must not call
  // them, otherwise the layer would appear twice in the lists checked below.
  auto plain = Render(v, nullptr, false);
  auto drawn = Render(v);
  EXPECT_EQ(boxes, (std::vector<int32_t>{1}));
  EXPECT_EQ(grips, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // The handlers draw nothing, so the two renders must agree byte for byte. If the view still drew
  // its own box or grips beside the events, a row would differ. Three bytes per pixel are
  // compared, which leaves out any padding at the end of a row.
  for (int32_t y = 0; y < plain->Height(); ++y)
    ASSERT_EQ(std::memcmp(plain->Scanline(y), drawn->Scanline(y), size_t(plain->Width()) * 3), 0) << y;
}

// Which layer boxes and grips a render draws, by the interaction set, the
// frame settings and the lock, and the shape the grips take.
TEST_F(LayerExtrasTest, WhichFramesAndGripsAreDrawn) {
  struct Case {
    const char* what;
    TIEMouseInteract mi;
    bool allFrames, locked, currentFrame, otherFrame, extras;
    std::vector<int32_t> boxes;
    size_t grips;
    bool rotationGrip;
  };
  // Moving or resizing gives the current layer its box, and resizing adds nine grips unless the
  // layer is locked. Rotating alone draws just the centre grip, without a box. Showing all frames
  // adds the box of the other layer even with no interaction set. A layer whose own frame is off
  // loses its box, and with it the grips.
  const Case cases[] = {
      {"no layer items", 0, false, false, true, true, true, {}, 0, false},
      {"moving", Items({miMoveLayers}), false, false, true, true, true, {1}, 0, false},
      {"resizing", Items({miResizeLayers}), false, false, true, true, true, {1}, 9, false},
      {"resizing a locked layer", Items({miResizeLayers}), false, true, true, true, true, {1}, 0, false},
      {"rotating", Items({miRotateLayers}), false, false, true, true, true, {}, 0, true},
      {"all frames", Items({miMoveLayers}), true, false, true, true, true, {1, 2}, 0, false},
      {"all frames without the other's frame", Items({miMoveLayers}), true, false, true, false, true, {1}, 0, false},
      {"all frames without no interaction", 0, true, false, true, true, true, {2}, 0, false},
      {"current without its frame", Items({miResizeLayers, miMoveLayers}), false, false, false, true, true, {}, 0,
       false},
      {"no extras asked", Items({miResizeLayers, miMoveLayers}), true, false, true, true, false, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDudarEzView& v = LayerView();
    v.AddLayer();
    v.LayerAt(2).Bitmap()->Allocate(10, 10, ie24RGB);
    v.LayerAt(2).SetPosX(70);
    // Fixes which layer the case columns mean: layer 1 is the current one and layer 2 the other,
    // whichever of them adding a layer made current.
    v.SetCurrentLayerIndex(1);
    v.SetMouseInteract(c.mi);
    v.SetLayersShowAllFrames(c.allFrames);
    v.LayerAt(1).SetLocked(c.locked);
    v.LayerAt(1).SetShowFrame(c.currentFrame);
    v.LayerAt(2).SetShowFrame(c.otherFrame);
    // The rotation centre's grip is drawn without an event: look for its fill.
    auto out = Render(v, nullptr, c.extras);
    const TRect g = v.GetLayerGripRects(1)[8];
    const TRGB centre = out->ReadRGBAt((g.Left + g.Right) / 2, (g.Top + g.Bottom) / 2);
    // Resizing also reports a grip with index 8, but does not paint it in this fill. The colour is
    // what sets the rotation grip apart, so this render runs before the handlers are set, as they
    // would take over the drawing.
    EXPECT_EQ(centre == IEMakeRGB(255, 255, 0xBA), c.rotationGrip);
    std::vector<int32_t> boxes;
    size_t grips = 0;
    v.OnDrawLayerBox = [&](TObject*, TBitmap&, int32_t layer) { boxes.push_back(layer); };
    v.OnDrawLayerGrip = [&](TObject*, TBitmap&, int32_t, int32_t, const TRect&) { ++grips; };
    Render(v, nullptr, c.extras);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(grips, c.grips);
  }
  // Squares, circles, or nothing for a shape the view does not know.
  struct Shape {
    uint8_t shape;
    bool corner, centre;
  };
  // Two sample points tell the shapes apart: a square covers its corner and its centre, a circle
  // misses the corner, and an unknown shape covers neither.
  for (Shape s : {Shape{0, true, true}, Shape{1, false, true}, Shape{2, false, false}}) {
    TDudarEzView& v = LayerView();
    v.SetMouseInteract(Items({miResizeLayers}));
    v.SetLayerGripShape(s.shape);
    // Pure green occurs neither in the picture nor in the layer, so finding it at a sample point
    // means that the grip was filled there.
    v.SetLayerGripBrushColor(TColor(0x00FF00));
    auto out = Render(v);
    const TRect g = v.GetLayerGripRects(1)[2];  // bottom right, over the picture
    EXPECT_EQ(out->ReadRGBAt(g.Left + 1, g.Top + 1) == IEMakeRGB(0, 255, 0), s.corner) << int(s.shape);
    EXPECT_EQ(out->ReadRGBAt((g.Left + g.Right) / 2, (g.Top + g.Bottom) / 2) == IEMakeRGB(0, 255, 0), s.centre)
        << int(s.shape);
  }
}

TEST_F(LayerExtrasTest, AClipRectangleKeepsTheBackgroundStyle) {
  TDudarEzView& v = View(50, 50);
  v.SetBackgroundStyle(iebsChessboard);
  auto whole = Render(v);
  const TRect clip{10, 10, 40, 30};
  auto clipped = Render(v, &clip);
  for (int32_t y = 0; y < whole->Height(); ++y)
    for (int32_t x = 0; x < 100; ++x) {
      // The right and bottom edges of the clip count as inside: with a right edge of 40, column 40
      // is drawn and column 41 keeps its red.
      const bool inside = x >= clip.Left && x <= clip.Right && y >= clip.Top && y <= clip.Bottom;
      const TRGB a = whole->ReadRGBAt(x, y), b = clipped->ReadRGBAt(x, y);
      if (inside) {
        // The pattern must continue as in the whole render. Squares that started afresh at the
        // clip's corner would fail here.
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
      }
      else ASSERT_TRUE(b.r == 0xFF && b.g == 0 && b.b == 0) << x << "," << y;  // untouched
    }
}

TEST_F(ViewSettingsTest, UndoPutsADraggedLayerBack) {
  for (bool full : {false, true}) {
    TDudarEzView& v = View();
    v.AddLayer();
    v.LayerAt(1).Bitmap()->Allocate(20, 20, ie24RGB);
    v.LayerAt(1).Bitmap()->Fill(clBlack);
    v.LayerAt(1).SetPosX(40);
    v.LayerAt(1).SetPosY(40);
    v.SetLayersAutoUndo(true);
    v.Update();
    v.Paint();
    if (full) {
      // This pass saves the layer by hand and changes both its pixels and its position, so the
      // undo has to bring back both. The other pass saves nothing itself and relies on the
      // automatic undo of a drag.
      v.ViewProc().SaveUndo(ieuFullLayer);
      v.LayerAt(1).Bitmap()->Fill(clWhite);
      v.LayerAt(1).SetPosX(0);
      v.ViewProc().Undo();
      EXPECT_EQ(v.LayerAt(1).GetPosX(), 40);
      EXPECT_EQ(v.LayerAt(1).Bitmap()->ReadRGBAt(5, 5).r, 0);
      continue;
    }
    v.SetMouseInteract(Items({miMoveLayers}));
    // The drag covers 20 pixels across and 10 down at 100 %, which takes the layer from (40, 40)
    // to (60, 50).
    Drag(v, {{150, 100}, {160, 105}, {170, 110}});
    ASSERT_EQ(v.LayerAt(1).GetPosX(), 60);
    ASSERT_EQ(v.LayerAt(1).GetPosY(), 50);
    // The drag has two moves but leaves one undo step, so a single undo returns the layer to where
    // the press found it.
    ASSERT_EQ(v.ViewProc().UndoCount(), 1);
    v.ViewProc().Undo();
    EXPECT_EQ(v.LayerAt(1).GetPosX(), 40);
    EXPECT_EQ(v.LayerAt(1).GetPosY(), 40);
  }
}

TEST_F(ViewSettingsTest, UndoBringsBackTheSelection) {
  TDudarEzView& v = View();
  v.Select(110, 60, 150, 90, 0);
  const int32_t left = v.SelectionLeft(), right = v.SelectionRight();
  // The selection has to be saved while it still exists, since Undo restores the state at this
  // call. The edges noted above show that the same selection returns and not just some selection.
  v.ViewProc().SaveUndo(ieuSelection);
  v.Deselect();
  // If the selection had survived Deselect, the checks after the undo would prove nothing.
  ASSERT_FALSE(v.GetSelected());
  v.ViewProc().Undo();
  EXPECT_TRUE(v.GetSelected());
  EXPECT_EQ(v.SelectionLeft(), left);
  EXPECT_EQ(v.SelectionRight(), right);
}

}  // namespace
