// The settings a host reads and writes: each setter holds its range, and a
// setting of what the view draws leaves the window waiting for a paint;
// every change the view shows at once reaches InvalidRect.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

using PublishedSettingsTest = ShownViewTest;

// One row of a settings table. The getter's result is widened to int64_t so that flags, enums,
// colours and whole numbers all go through one comparison; a flag is therefore wanted as 0 or 1.
struct SetterCase {
  const char* what;
  std::function<void()> set;
  std::function<int64_t()> get;
  int64_t want;
  // True when the setting alters what is drawn. False is a check too: such a setter must leave the
  // invalid rectangle empty.
  bool repaints;
};

// Runs each case on a painted view: the value read back, and whether the
// whole client area then waits for the host's paint.
void ExpectSetterRules(TDudarEzView& v, const std::vector<SetterCase>& cases) {
  // Measured once for all rows, so a row whose setter resized the client area would be compared
  // with a stale rectangle.
  const TRect client = Rect(0, 0, v.ClientWidth(), v.ClientHeight());
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Painting empties the invalid rectangle, so whatever is found in it after the setter belongs
    // to this row and not to the one before.
    v.Paint();
    // A failure here returns from the helper and skips the remaining rows, since their repaint
    // results would mean nothing.
    ASSERT_TRUE(v.GetInvalidRect().IsEmpty());
    c.set();
    EXPECT_EQ(c.get(), c.want);
    if (c.repaints) {
      EXPECT_EQ(v.GetInvalidRect(), client);
      EXPECT_TRUE(v.GetBackBufferDirty());
      // The same value again asks for nothing.
      v.Paint();
      // The raw argument is passed again, not the stored one. A setter given 1000 that stored 255
      // must therefore compare after limiting the value, or it would see a change and ask for
      // another paint.
      c.set();
      EXPECT_TRUE(v.GetInvalidRect().IsEmpty());
    } else {
      EXPECT_TRUE(v.GetInvalidRect().IsEmpty());
    }
  }
}

// The rows run in order on one view and nothing is reset between them. A row that expects a
// repaint must want a value other than the one already stored: 200, then 255, then 0 for the
// outside value. The row for rotation mode 3 likewise leans on the 2 set just before it.
TEST_F(PublishedSettingsTest, ViewSettersHoldTheirRangesAndRepaint) {
  TDudarEzView& v = View();
  ExpectSetterRules(
      v,
      {
          // An opacity (style 1) or a brightening (style 3) of a byte.
          {"outside value", [&] { v.SetLayersOutsideValue(200); }, [&] { return v.GetLayersOutsideValue(); }, 200,
           true},
          {"outside value far", [&] { v.SetLayersOutsideValue(1000); }, [&] { return v.GetLayersOutsideValue(); },
           255, true},
          {"outside value negative", [&] { v.SetLayersOutsideValue(-4); }, [&] { return v.GetLayersOutsideValue(); },
           0, true},
          {"outside style", [&] { v.SetLayersOutsideStyle(3); }, [&] { return v.GetLayersOutsideStyle(); }, 3, true},
          {"all frames", [&] { v.SetLayersShowAllFrames(true); }, [&] { return v.GetLayersShowAllFrames(); }, 1,
           true},
          {"min draw size", [&] { v.SetLayersMinDrawSize(40); }, [&] { return v.GetLayersMinDrawSize(); }, 40, true},
          {"min draw size negative", [&] { v.SetLayersMinDrawSize(-7); }, [&] { return v.GetLayersMinDrawSize(); }, 0,
           true},
          {"rotation antialias", [&] { v.SetLayersRotationAntialias(true); },
           [&] { return v.GetLayersRotationAntialias(); }, 1, false},
          {"rotation mode", [&] { v.SetLayersRotationAntialiasMode(2); },
           [&] { return v.GetLayersRotationAntialiasMode(); }, 2, false},
          {"rotation mode unknown", [&] { v.SetLayersRotationAntialiasMode(3); },
           [&] { return v.GetLayersRotationAntialiasMode(); }, 2, false},
          {"crop on rotate", [&] { v.SetLayersCropOnRotate(false); }, [&] { return v.GetLayersCropOnRotate(); }, 0,
           false},
          {"layer grip shape", [&] { v.SetLayerGripShape(0); }, [&] { return v.GetLayerGripShape(); }, 0, true},
          {"layer grip pen", [&] { v.SetLayerGripPenColor(0x123456); }, [&] { return v.GetLayerGripPenColor(); },
           0x123456, true},
          {"layer grip brush", [&] { v.SetLayerGripBrushColor(0x654321); },
           [&] { return v.GetLayerGripBrushColor(); }, 0x654321, true},
          {"layer grip style", [&] { v.SetLayerGripBrushStyle(bsCross); },
           [&] { return v.GetLayerGripBrushStyle(); }, bsCross, true},
          {"layer grip size", [&] { v.SetLayerGripSize(0); }, [&] { return v.GetLayerGripSize(); }, 1, true},
          {"draw selection", [&] { v.SetDrawSelection(false); }, [&] { return v.GetDrawSelection(); }, 0, true},
          {"selection grip pen", [&] { v.SetSelectionGripPenColor(0x0000FF); },
           [&] { return v.GetSelectionGripPenColor(); }, 0x0000FF, true},
          {"selection grip brush", [&] { v.SetSelectionGripBrushColor(0x00FF00); },
           [&] { return v.GetSelectionGripBrushColor(); }, 0x00FF00, true},
          {"selection grip style", [&] { v.SetSelectionGripBrushStyle(bsClear); },
           [&] { return v.GetSelectionGripBrushStyle(); }, bsClear, true},
          {"middle grips", [&] { v.SetSelectionMiddleGrips(false); }, [&] { return v.GetSelectionMiddleGrips(); }, 0,
           true},
          {"selection grip size", [&] { v.SetSelectionGripSize(9); }, [&] { return v.GetSelectionGripSize(); }, 9,
           true},
          {"gradient end", [&] { v.SetGradientEndColor(0x00FFFF); }, [&] { return v.GetGradientEndColor(); },
           0x00FFFF, true},
          {"chessboard style", [&] { v.SetChessboardBrushStyle(bsDiagCross); },
           [&] { return v.GetChessboardBrushStyle(); }, bsDiagCross, true},
          {"chessboard size", [&] { v.SetChessboardSize(5); }, [&] { return v.GetChessboardSize(); }, 5, true},
          {"pixel grid", [&] { v.SetShowPixelGrid(true); }, [&] { return v.GetShowPixelGrid(); }, 1, true},
          {"wand dilate", [&] { v.SetMagicWandDilate(true); }, [&] { return v.GetMagicWandDilate(); }, 1, false},
          // A ratio below 0 drags the picture against the pointer.
          {"scroll ratio reversed", [&] { v.SetMouseScrollRatio(-2); },
           [&] { return int64_t(v.GetMouseScrollRatio()); }, -2, false},
          {"scroll ratio reversed far", [&] { v.SetMouseScrollRatio(-1e12); },
           [&] { return int64_t(v.GetMouseScrollRatio()); }, -int64_t(TDudarEzView::kMouseScrollRatioMax), false},
      });
}

TEST_F(PublishedSettingsTest, VectorViewSettersHoldTheirRangesAndRepaint) {
  TDudarEzVect v;
  // The fixture's View() hands out the plain view, so the vector view gets its window, bounds and
  // picture here, before the helper measures the client area and paints.
  v.SetHasWindow(true);
  v.SetBounds(0, 0, 100, 80);
  // The picture is smaller than the bounds, so a setter that invalidated just the picture's area
  // would not match the client rectangle.
  v.GetIEBitmap()->Allocate(90, 70, ie24RGB);
  v.Update();
  // These three are shared by the rows through reference captures, and a field set in one row is
  // still set in the next: the pen still has width -3 when the style row runs. Each row therefore
  // reads back just the fields it is about.
  TPen pen;
  TBrush brush;
  TFont font;
  ExpectSetterRules(
      v,
      {
          {"select on press", [&] { v.SetSelectOnMouseDown(false); }, [&] { return v.GetSelectOnMouseDown(); }, 0,
           false},
          {"move outside", [&] { v.SetMoveObjectsOutside(false); }, [&] { return v.GetMoveObjectsOutside(); }, 0,
           false},
          {"rectangle selection", [&] { v.SetRectangleSelection(false); },
           [&] { return v.GetRectangleSelection(); }, 0, false},
          {"polyline end", [&] { v.SetPolylineEndMode(7); }, [&] { return v.GetPolylineEndMode(); }, 7, false},
          {"polyline outside", [&] { v.SetPolylineOutsideImage(true); }, [&] { return v.GetPolylineOutsideImage(); },
           1, false},
          {"measure to mouse", [&] { v.SetMeasureToMouse(false); }, [&] { return v.GetMeasureToMouse(); }, 0, false},
          {"grip size", [&] { v.SetGripSize(100000); }, [&] { return v.GetGripSize(); }, TDudarEzView::kMaxGripSize,
           true},
          {"grip shape", [&] { v.SetGripShape(0); }, [&] { return v.GetGripShape(); }, 0, true},
          {"centre grip", [&] { v.SetShowCenterGrip(true); }, [&] { return v.GetShowCenterGrip(); }, 1, true},
          {"grip pen width", [&] { pen.Width = 1 << 30; v.SetGripPen(pen); }, [&] { return v.GetGripPen().Width; },
           TDudarEzView::kMaxGripSize, true},
          {"grip pen no width", [&] { pen.Width = -3; v.SetGripPen(pen); }, [&] { return v.GetGripPen().Width; }, 1,
           true},
          {"grip pen style unknown",
           [&] {
             // One past psInsideFrame, the pen must read back as psSolid instead of keeping the
             // number.
             pen.Style = static_cast<TPenStyle>(psInsideFrame + 1);
             // The mode has to survive while the style beside it is replaced. Style * 100 + mode
             // packs both into one number, so a single comparison catches either going wrong.
             pen.Mode = pmXor;
             v.SetGripPen(pen);
           },
           [&] { return v.GetGripPen().Style * 100 + v.GetGripPen().Mode; }, psSolid * 100 + pmXor, true},
          {"grip brush", [&] { brush.Color = 0x112233; brush.Style = bsCross; v.SetGripBrush(brush); },
           [&] { return v.GetGripBrush().Color * 100 + v.GetGripBrush().Style; }, 0x112233 * 100 + bsCross, true},
          {"hint font", [&] { font.SetHeight(-30); v.SetMeasureHintFont(font); },
           [&] { return v.GetMeasureHintFont().Height(); }, -30, false},
          {"hint brush", [&] { brush.Color = 0x445566; brush.Style = bsCross; v.SetMeasureHintBrush(brush); },
           [&] { return v.GetMeasureHintBrush().Color * 100 + v.GetMeasureHintBrush().Style; },
           0x445566 * 100 + bsCross, false},
      });
}

// The rules behind the settings, as a host sees them.
TEST_F(PublishedSettingsTest, LayerSettingsChangeWhatIsDrawn) {
  TDudarEzView& v = View();
  // The minimum draw size is tested against a layer of 3 by 3 pixels, so the zoom is fixed to make
  // the limits 3 and 4 fall on either side of its drawn size.
  v.SetZoom(100);
  const int32_t i = v.AddLayer();
  TIELayer& L = v.LayerAt(i);
  L.Bitmap()->Allocate(3, 3, ie24RGB);
  L.Bitmap()->Fill(clRed);
  L.SetPosX(10), L.SetPosY(10);
  v.Update();
  // Takes picture coordinates and paints first, so a setting changed just before the call is
  // already in the back buffer. The conversion is needed because the picture is centred and its
  // origin is not the client's.
  auto shown = [&](int32_t px, int32_t py) {
    v.Paint();
    return v.GetBackBuffer()->ReadRGBAt(v.PictureToClientX(px), v.PictureToClientY(py));
  };
  EXPECT_EQ(shown(11, 11), IEMakeRGB(255, 0, 0));
  // Drawn only once it is as wide or as high as the setting.
  v.SetLayersMinDrawSize(4);
  EXPECT_EQ(shown(11, 11), IEMakeRGB(255, 255, 255));
  // The limit is inclusive: a size of 3 is not below 3, so the layer comes back.
  v.SetLayersMinDrawSize(3);
  EXPECT_EQ(shown(11, 11), IEMakeRGB(255, 0, 0));
  // Outside layer 0 (the background left of the centred picture)
  // brightened by a value past a hundred.
  v.SetBackground(clBlack);
  // Black has 0 in each channel, so the brightened background reads as the value itself, 200.
  v.SetLayersOutsideStyle(3);
  v.SetLayersOutsideValue(200);
  v.Paint();
  // This point is in client coordinates, unlike those given to shown(). It has to lie left of the
  // picture, so it depends on the fixture's view and picture sizes.
  EXPECT_EQ(v.GetBackBuffer()->ReadRGBAt(50, 100), IEMakeRGB(200, 200, 200));
}

TEST_F(PublishedSettingsTest, AReversedScrollRatioDragsAgainstThePointer) {
  TDudarEzView& v = View(1000, 1000);
  v.SetMouseInteract(Items({miScroll}));
  // Starting at 300 leaves room to scroll both ways, so neither drag is cut short at an end of the
  // range.
  v.ScrollTo(300, 300);
  v.SetMouseScrollRatio(-1);
  // The pointer goes 50 to the left. With ratio -1 the position moves by -50, from 300 to 250; a
  // positive ratio would raise it.
  Drag(v, {{150, 100}, {100, 100}});
  EXPECT_EQ(v.GetScrollPosX(), 250);
  v.SetMouseScrollRatio(2);
  // The same drag starts from the 250 left by the first one, and ratio 2 doubles the 50: 250 + 100
  // = 350.
  Drag(v, {{150, 100}, {100, 100}});
  EXPECT_EQ(v.GetScrollPosX(), 350);
}

TEST_F(PublishedSettingsTest, VectorSwitchesRuleTheMouse) {
  auto v = WhiteVectView(200, 200);
  v->Paint();
  TIEVObject box;
  box.Kind = ievkBox;
  box.X1 = 150, box.Y1 = 150, box.X2 = 190, box.Y2 = 190;
  const int32_t h = v->AddObjectRecord(box);
  v->SetVectorInteraction(VI(viObjectSelect));
  // The later drags grab the box exactly on its left edge, which has to count as a hit on the
  // object.
  v->SetHitDistanceLimit(3);
  // A drag from empty space selects what its box holds, unless switched off.
  v->SetRectangleSelection(false);
  // The rectangle from 120 to 199 encloses the whole box, 150 to 190, so the switch alone decides
  // whether it is selected. The same drag is repeated below with the switch on.
  Drag(*v, {{120, 120}, {130, 130}, {199, 199}});
  EXPECT_TRUE(v->SelectedObjects().empty());
  v->SetRectangleSelection(true);
  Drag(*v, {{120, 120}, {130, 130}, {199, 199}});
  EXPECT_TRUE(v->IsSelected(h));
  // Dragged by its edge (off the grips) past the picture's edge: refused
  // while objects stay inside.
  const TIEVObject& o = *v->ObjectByHandle(h);
  v->SetMoveObjectsOutside(false);
  // Moving by the full 100 would put the right edge at 290, while the last column of the picture
  // is 199. The width is checked as well, so that the box is held back and not squeezed against
  // the edge.
  Drag(*v, {{150, 160}, {155, 160}, {250, 160}});
  EXPECT_EQ(o.X2 - o.X1, 40);
  EXPECT_LE(o.X2, 199);
  v->SetMoveObjectsOutside(true);
  // Read from the live record because the refused drag may still have moved the box part of the
  // way; the next drag must start on the edge where it is now.
  const int32_t x1 = o.X1;
  Drag(*v, {{x1, 160}, {x1 + 5, 160}, {x1 + 100, 160}});
  EXPECT_GT(o.X2, 199);
  // A polyline ended by the release.
  v->UnselectAll();
  v->SetVectorInteraction(VI(viPutPolyline));
  v->SetPolylineEndMode(2);
  Drag(*v, {{20, 20}, {40, 30}, {60, 20}});
  // No polyline is left open, so the release alone ended it, without a further click or key.
  EXPECT_EQ(v->GetPolylineInProgress(), -1);
  EXPECT_EQ(v->ObjectByHandle(kLastObject)->Kind, ievkPolyline);
}

// What the view shows at once after each change kind: the client area waits
// in InvalidRect for the host's paint.
TEST_F(PublishedSettingsTest, EveryShownChangeWaitsForThePaint) {
  TDudarEzView& v = View(1000, 1000);
  const TRect client = Rect(0, 0, v.ClientWidth(), v.ClientHeight());
  v.SetSelectionBase(iesbBitmap);
  // The order matters, because each change starts from the state the previous ones left. SB_TOP
  // has somewhere to go since the earlier scrolls moved both positions off zero, and Deselect has
  // the wand's selection to drop. A change that altered nothing might ask for no paint.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"ScrollTo", [&] { v.ScrollTo(100, 0); }},
      {"ScrollToY", [&] { v.ScrollToY(50); }},
      {"HScroll", [&] { v.HScroll(SB_LINEDOWN, 0); }},
      {"VScroll", [&] { v.VScroll(SB_PAGEDOWN, 0); }},
      {"ScrollMessage", [&] { v.ScrollMessage(0, SB_TOP, 0); }},
      {"Select", [&] { v.Select(150, 10, 250, 100, 0); }},
      {"Select filled",
       [&] {
         // Adds the filled bit and keeps the other options as they were.
         v.SetSelectionOptions(static_cast<TIESelectionOptions>(v.SelectionOptions() | (1u << iesoFilled)));
         // Clears any repaint the new option asked for, so the rectangle found afterwards comes
         // from Select.
         v.Paint();
         v.Select(160, 20, 260, 110, 0);
       }},
      {"AddSelectionPoint", [&] { v.AddSelectionPoint(300, 300); }},
      {"MoveSelectionBy", [&] { v.MoveSelectionBy(5, 5); }},
      {"MagicWand", [&] { v.MagicWand(500, 500, false); }},
      {"Deselect", [&] { v.Deselect(); }},
      {"MarkedPixel", [&] { v.SetMarkedPixelX(3); }},
      {"DrawVersion", [&] { v.SetDrawVersion(true); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    v.Paint();
    ASSERT_TRUE(v.GetInvalidRect().IsEmpty());
    change();
    EXPECT_EQ(v.GetInvalidRect(), client);
  }
  // What the window shows follows the scroll once painted.
  v.ScrollTo(0, 0);
  v.Paint();
  // Sampled now, because the paints below overwrite the window bitmap.
  const TRGB before = v.GetWindowBitmap()->ReadRGBAt(5, 5);
  v.GetIEBitmap()->Fill(clWhite);
  // Row 0 becomes a red ramp that starts again every 256 columns, so columns 0 and 100 hold
  // different reds, 0 and 100, and a scroll by 100 changes what the top left shows.
  for (int32_t x = 0; x < 1000; ++x) v.GetIEBitmap()->WriteRGBAt(x, 0, IEMakeRGB(x % 256, 0, 0));
  v.Update();
  v.Paint();
  v.ScrollTo(100, 0);
  v.Paint();
  EXPECT_NE(v.GetWindowBitmap()->ReadRGBAt(0, 0), before);
}

// However an edit in place ends, the next paint shows the typed text.
TEST_F(PublishedSettingsTest, AnEditEndedAnyWayIsPaintedWithItsText) {
  // Each entry takes the view as an argument because every pass of the loop builds a fresh one; an
  // edit ended one way cannot affect the next.
  const std::pair<const char*, std::function<void(TDudarEzVect&)>> ends[] = {
      {"CancelInteraction", [](TDudarEzVect& v) { v.CancelInteraction(); }},
      {"Esc", [](TDudarEzVect& v) { uint16_t k = VK_ESCAPE; v.KeyDown(k, 0); }},
      {"SetTextEditObject(-1)", [](TDudarEzVect& v) { v.SetTextEditObject(-1); }},
  };
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    auto v = WhiteVectView(200, 200);
    v->Paint();
    TIEVObject t;
    t.Kind = ievkText;
    t.X1 = 10, t.Y1 = 10, t.X2 = 190, t.Y2 = 60;
    // The text exists but is empty, so the exact comparison further down sees nothing but the
    // typed letters.
    t.Text = std::string();
    t.Font = v->TemplateObject().Font;
    // A negative height gives the character height without the internal leading; 40 fits in the
    // box, which is 50 high.
    SetLogFontHeight(*t.Font, -40);
    // Without an outline, the dark pixels counted at the end can come only from the letters.
    t.PenStyle = psClear;
    const int32_t h = v->AddObjectRecord(t);
    v->SelectObject(h);
    v->Update();
    v->Paint();
    uint16_t f2 = VK_F2;
    v->KeyDown(f2, 0);
    // Stops here if F2 opened no editor, since the keys below are sent straight to it.
    ASSERT_EQ(v->TextEditObject(), h);
    for (char ch : std::string("WWWWW")) v->GetTextEditor()->KeyPress(ch);
    // Painting during the edit empties the invalid rectangle, so a non-empty one after end() shows
    // that ending the edit itself asked for the paint.
    v->Paint();
    end(*v);
    // The typed text is kept in all three cases, Esc and cancel included; neither brings back the
    // empty string.
    ASSERT_EQ(*v->ObjectByHandle(h)->Text, "WWWWW");
    EXPECT_FALSE(v->GetInvalidRect().IsEmpty());
    v->Paint();
    int32_t dark = 0;
    // The scanned area lies inside the text box, 10 pixels in at the sides and 5 at top and
    // bottom. It holds 160 * 40 = 6400 pixels, and each one with red below 128 adds 1.
    for (int32_t y = 15; y < 55; ++y)
      for (int32_t x = 20; x < 180; ++x) dark += v->GetWindowBitmap()->ReadRGBAt(x, y).r < 128;
    // A loose bound: it proves the letters are there without depending on the exact shapes the
    // font renderer gives.
    EXPECT_GT(dark, 100);
  }
}

}  // namespace
