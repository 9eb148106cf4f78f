#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/core/processing.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

using ViewSelectionTest = ShownViewTest;

// The picture of View() starts at client (100, 50).
constexpr int32_t kX = 100, kY = 50;

std::vector<TPoint> Points(TDudarEzView& v) {
  return {v.SelectionPoints(), v.SelectionPoints() + v.SelectionPointCount()};
}

void ExpectMaskBox(TDudarEzView& v, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  EXPECT_EQ(v.GetSelectionMask()->GetBoxX1(), x1);
  EXPECT_EQ(v.GetSelectionMask()->GetBoxY1(), y1);
  EXPECT_EQ(v.GetSelectionMask()->GetBoxX2(), x2);
  EXPECT_EQ(v.GetSelectionMask()->GetBoxY2(), y2);
}

TEST_F(ViewSelectionTest, SelectClipsToThePictureAndIgnoresEmptyBoxes) {
  TDudarEzView& v = View();
  v.SetSelectionBase(iesbBitmap);
  v.Select(10, 10, 10, 50, 0);
  EXPECT_FALSE(v.GetSelected());
  EXPECT_EQ(v.SelectionPointCount(), 0);
  v.Select(-10, 60, 20, 130, 0);
  EXPECT_TRUE(v.GetSelected());
  EXPECT_EQ(Points(v), (std::vector<TPoint>{{0, 60}, {20, 60}, {20, 100}, {0, 100}}));
  ExpectMaskBox(v, 0, 60, 19, 99);
  // Client coordinates by default.
  v.SetSelectionBase(iesbClientArea);
  v.Select(kX + 5, kY + 6, kX + 15, kY + 26, 0);
  ExpectMaskBox(v, 5, 6, 14, 25);
}

TEST_F(ViewSelectionTest, RectangleDragsGripsAndMoves) {
  TDudarEzView& v = View();
  v.SetMouseInteract(Items({miSelect}));
  int changes = 0;
  v.OnSelectionChange = [&](TObject*) { ++changes; };
  Drag(v, {{kX + 10, kY + 10}, {kX + 25, kY + 20}, {kX + 40, kY + 30}});
  EXPECT_EQ(Points(v), (std::vector<TPoint>{{10, 10}, {40, 10}, {40, 30}, {10, 30}}));
  ExpectMaskBox(v, 10, 10, 39, 29);
  EXPECT_EQ(changes, 1);
  // The bottom-right grip: the mouse pixel becomes the last selected one.
  v.MouseMove(0, kX + 40, kY + 30);
  EXPECT_EQ(v.GetCursor(), crSizeNWSE);
  Drag(v, {{kX + 40, kY + 30}, {kX + 60, kY + 50}});
  ExpectMaskBox(v, 10, 10, 60, 50);
  // Dragging from inside moves it.
  v.MouseMove(0, kX + 20, kY + 20);
  EXPECT_EQ(v.GetCursor(), crMove);
  Drag(v, {{kX + 20, kY + 20}, {kX + 23, kY + 21}, {kX + 25, kY + 22}});
  ExpectMaskBox(v, 15, 12, 65, 52);
  EXPECT_EQ(changes, 3);
  // Shift adds a second rectangle after a separator.
  Drag(v, {{kX + 70, kY + 70}, {kX + 80, kY + 90}}, ShiftBit(ssShift));
  ASSERT_EQ(v.SelectionPointCount(), 9);
  EXPECT_TRUE(TIEPolygonRecord::IsSeparator(v.SelectionPoints()[4]));
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(75, 80));
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(20, 20));
}

TEST_F(ViewSelectionTest, ClicksWithoutMovementDeselect) {
  struct Case {
    TIEMouseInteractItem mode;
    int events;
  };
  for (const Case c : {Case{miSelect, 1}, Case{miSelectCircle, 0}, Case{miSelectLasso, 0}}) {
    TDudarEzView& v = View();
    v.SetSelectionBase(iesbBitmap);
    v.Select(60, 60, 90, 90, 0);
    v.SetMouseInteract(Items({c.mode}));
    int events = 0;
    v.OnSelectionChange = [&](TObject*) { ++events; };
    Click(v, mbLeft, kX + 10, kY + 10);
    EXPECT_FALSE(v.GetSelected()) << int(c.mode);
    EXPECT_TRUE(v.GetSelectionMask()->HasNoSelection());
    EXPECT_EQ(events, c.events) << int(c.mode);
  }
}

TEST_F(ViewSelectionTest, EllipsePointCountGrowsWithTheRadius) {
  // One point per picture pixel of the outline, at any zoom; an ellipse
  // around the whole picture or wholly beside it is held to the picture's
  // edge and needs only the corners of its runs there, and a huge one
  // crossing it no more than a few times the edge. A client centre of -1 is
  // the picture's centre; a count of 0 asks only for the bound.
  struct Case {
    double zoom;
    int32_t radius, count, clientX = -1;
  };
  for (const Case c : {Case{100, 5, 50}, Case{100, 100, 628}, Case{50, 50, 628}, Case{25, 40, 1005},
                       Case{1, 5000, 10}, Case{1, 1000, 16, 1000000}, Case{1, 1000000, 0, 1000000},
                       Case{100, 1 << 29, 0, 1 << 29}}) {
    TDudarEzView& v = View(400, 400);
    v.SetZoom(c.zoom);
    v.SetSelectionBase(iesbClientArea);
    const bool centred = c.clientX < 0;
    v.SelectEllipse(centred ? v.PictureToClientX(200) : c.clientX, centred ? v.PictureToClientY(200) : 10, c.radius,
                    c.radius);
    if (c.count > 0) { EXPECT_EQ(v.SelectionPointCount(), c.count) << c.zoom << " " << c.radius << " " << c.clientX; }
    EXPECT_LE(v.SelectionPointCount(), 20106) << c.zoom << " " << c.radius << " " << c.clientX;
    // Held to the edge all round, the outline selects the whole picture.
    if (centred && c.radius * 100 / c.zoom > 400) {
      v.FinishSelection();
      for (const int32_t at : {0, 200, 399}) EXPECT_TRUE(v.GetSelectionMask()->IsSelected(at, 399 - at)) << at;
    }
  }
  TDudarEzView& v = View();
  v.SetMouseInteract(Items({miSelectCircle}));
  Drag(v, {{kX + 50, kY + 50}, {kX + 60, kY + 58}});
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(50, 50));
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(58, 50));
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(50, 55));
  EXPECT_FALSE(v.GetSelectionMask()->IsSelected(50, 60));
  EXPECT_FALSE(v.GetSelectionMask()->IsSelected(61, 50));
}

// An ellipse whose outline meets a strip millions of pixels long only at its
// ends makes the points the picture shows, not one per pixel of the outline.
TEST_F(ViewSelectionTest, EllipseOnALongStripMakesThePointsItShows) {
  constexpr int32_t kLong = 1 << 21;
  TDudarEzView& v = View(kLong, 1);
  v.SetSelectionBase(iesbClientArea);
  v.SelectEllipse(v.PictureToClientX(kLong / 2), v.PictureToClientY(0), kLong / 2 + 2, kLong / 2 + 2);
  EXPECT_LE(v.SelectionPointCount(), 100);
  // Held to the strip all round: the points reach both ends and both edges.
  int32_t left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
  for (int32_t i = 0; i < v.SelectionPointCount(); ++i) {
    const TPoint p = v.SelectionPoints()[i];
    left = std::min(left, p.X), right = std::max(right, p.X), top = std::min(top, p.Y), bottom = std::max(bottom, p.Y);
  }
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, kLong);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 1);
}

TEST_F(ViewSelectionTest, PolygonClosesOnDoubleClickAndLassoOnRelease) {
  TDudarEzView& v = View();
  v.SetMouseInteract(Items({miSelectPolygon}));
  for (TPoint p : {TPoint{kX + 10, kY + 10}, TPoint{kX + 50, kY + 10}}) Click(v, mbLeft, p.X, p.Y);
  v.MouseMove(0, kX + 30, kY + 40);  // the rubber band
  v.MouseDown(mbLeft, 0, kX + 30, kY + 40);
  v.MouseUp(mbLeft, 0, kX + 30, kY + 40);
  EXPECT_TRUE(v.GetPolygonInProgress());
  EXPECT_TRUE(v.GetSelectionMask()->HasNoSelection());
  int events = 0;
  v.OnSelectionChange = [&](TObject*) { ++events; };
  v.DblClick(0, kX + 30, kY + 40);
  v.MouseUp(mbLeft, 0, kX + 30, kY + 40);
  EXPECT_FALSE(v.GetPolygonInProgress());
  EXPECT_EQ(v.SelectionPointCount(), 3);
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(30, 15));
  EXPECT_FALSE(v.GetSelectionMask()->IsSelected(12, 35));

  TDudarEzView& l = View();
  l.SetMouseInteract(Items({miSelectLasso}));
  Drag(l, {{kX + 10, kY + 10}, {kX + 60, kY + 10}, {kX + 60, kY + 60}, {kX + 10, kY + 60}});
  EXPECT_FALSE(l.GetPolygonInProgress());
  EXPECT_TRUE(l.GetSelectionMask()->IsSelected(30, 30));
  EXPECT_FALSE(l.GetSelectionMask()->IsSelected(70, 30));
}

TEST_F(ViewSelectionTest, ChangingTheInteractionClosesAPolygonInProgress) {
  TDudarEzView& v = View();
  v.SetMouseInteract(Items({miSelectPolygon}));
  for (TPoint p : {TPoint{kX + 10, kY + 10}, TPoint{kX + 50, kY + 10}, TPoint{kX + 30, kY + 40},
                   TPoint{kX + 90, kY + 90}})
    Click(v, mbLeft, p.X, p.Y);
  v.SetMouseInteract(Items({miSelect}));
  // The last point is dropped: the triangle of the first three remains.
  EXPECT_FALSE(v.GetPolygonInProgress());
  EXPECT_EQ(v.SelectionPointCount(), 3);
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(30, 15));
  EXPECT_FALSE(v.GetSelectionMask()->IsSelected(80, 80));
}

TEST_F(ViewSelectionTest, MagicWandModes) {
  TDudarEzView& v = View();
  v.GetIEBitmap()->FillRect(20, 20, 39, 29, clRed);
  v.SetSelectionBase(iesbBitmap);
  for (uint8_t mode : {0, 1, 2}) {
    v.SetMagicWandMode(mode);
    v.Deselect();
    v.MagicWand(25, 25, false);
    EXPECT_TRUE(v.GetSelected()) << int(mode);
    ExpectMaskBox(v, 20, 20, 39, 29);
  }
  v.MagicWand(500, 5, false);  // outside: nothing changes
  ExpectMaskBox(v, 20, 20, 39, 29);
  v.SetMouseInteract(Items({miSelectMagicWand}));
  v.SetMagicWandMode(1);
  Click(v, mbLeft, kX + 5, kY + 5, ShiftBit(ssShift));
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(5, 5));
  EXPECT_TRUE(v.GetSelectionMask()->IsSelected(25, 25));
  EXPECT_EQ(v.GetCursorLog().end()[-2], crHourGlass);
}

TEST_F(ViewSelectionTest, SnapshotsCarryTheSelectionAcrossLayers) {
  TDudarEzView& v = View();
  v.AddLayer();
  v.AddLayer();
  v.LayerAt(1).SetPosX(10);
  v.LayerAt(1).SetPosY(20);
  v.LayerAt(2).SetPosX(30);
  v.LayerAt(2).SetPosY(20);
  v.SetCurrentLayerIndex(1);
  v.SetSelectionBase(iesbBitmap);
  v.Select(40, 10, 60, 30, 0);
  v.SetCurrentLayerIndex(2);
  EXPECT_TRUE(v.GetSelected());
  ExpectMaskBox(v, 20, 10, 39, 29);
  EXPECT_TRUE(v.SavedSelectionCount() == 0);
}

// A layer far from the one the selection was made on: the selection moves
// there and is clipped (here to nothing), and the view finishes the switch.
TEST_F(ViewSelectionTest, ASelectionCarriedFarAwayIsClippedNotRefused) {
  TDudarEzView& v = View();
  v.AddLayer();
  v.LayerAt(1).SetPosX(133000);
  v.SetCurrentLayerIndex(0);
  v.SetSelectionBase(iesbBitmap);
  v.Select(10, 10, 40, 40, 0);
  int changes = 0;
  v.RegisterBitmapChangeEvent([&](TIEView*, bool) { ++changes; });
  const int32_t updates = v.UpdateCount();
  EXPECT_NO_THROW(v.SetCurrentLayerIndex(1));
  EXPECT_EQ(v.GetCurrentLayerIndex(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_GT(v.UpdateCount(), updates);
  EXPECT_EQ(v.GetUpdateLock(), 0);
  EXPECT_TRUE(v.GetSelectionMask()->HasNoSelection());
  EXPECT_EQ(v.SavedSelectionCount(), 0);

  // Partly over: the part that lands on the picture stays; a negative saved
  // position cuts what lay left of its origin first.
  TDudarEzView& w = View();
  w.AddLayer();
  w.LayerAt(1).SetPosX(30);
  w.LayerAt(1).SetPosY(-5);
  w.SetCurrentLayerIndex(0);
  w.SetSelectionBase(iesbBitmap);
  w.Select(10, 10, 40, 40, 0);
  w.SetCurrentLayerIndex(1);
  ExpectMaskBox(w, 0, 15, 9, 44);
  TDudarEzView& cut = View();
  cut.AddLayer();
  cut.LayerAt(0).SetPosX(-20);
  cut.LayerAt(1).SetPosX(-40);
  cut.SetCurrentLayerIndex(0);
  cut.SetSelectionBase(iesbBitmap);
  cut.Select(10, 10, 40, 40, 0);
  cut.SetCurrentLayerIndex(1);
  ExpectMaskBox(cut, 40, 10, 59, 39);

  // Writing the layers goes through every layer and keeps the selection.
  TDudarEzView& x = View();
  x.AddLayer();
  x.LayerAt(1).SetPosX(133000);
  x.SetCurrentLayerIndex(0);
  x.SetSelectionBase(iesbBitmap);
  x.Select(10, 10, 40, 40, 0);
  TMemoryStream out;
  EXPECT_NO_THROW(x.WriteLayersStream(out, ioftPng));
  EXPECT_EQ(x.GetCurrentLayerIndex(), 0);
  EXPECT_TRUE(x.GetSelected());
  ExpectMaskBox(x, 10, 10, 39, 39);
}

// A handler that pops or pushes a saved selection while the layers are
// written changes neither the selection the writer gives back nor the
// saved ones it leaves.
TEST_F(ViewSelectionTest, WritingTheLayersKeepsTheSelectionWhateverHandlersSave) {
  for (bool pop : {true, false}) {
    SCOPED_TRACE(pop);
    TDudarEzView& v = View();
    v.AddLayer();
    v.LayerAt(1).SetPosX(60);
    v.SetCurrentLayerIndex(0);
    v.SetSelectionBase(iesbBitmap);
    v.Select(60, 60, 80, 80, 0);
    v.PushSelection();
    v.Select(10, 10, 40, 40, 0);
    bool acted = false;
    v.RegisterBitmapChangeEvent([&](TIEView*, bool destroying) {
      if (destroying || acted) return;
      acted = true;
      if (pop)
        v.PopSelection(true, 0);
      else
        v.PushSelection();
    });
    TMemoryStream out;
    v.WriteLayersStream(out, ioftPng);
    ASSERT_TRUE(acted);
    EXPECT_EQ(v.GetCurrentLayerIndex(), 0);
    EXPECT_TRUE(v.GetSelected());
    ExpectMaskBox(v, 10, 10, 39, 39);
    EXPECT_EQ(v.SavedSelectionCount(), pop ? 0 : 2);
  }
}

TEST_F(ViewSelectionTest, UndoSnapshotMovesABoxBackIntoASmallerPicture) {
  TDudarEzView& v = View();
  v.SetSelectionBase(iesbBitmap);
  v.Select(50, 0, 100, 100, 0);
  v.PushSelection();
  v.GetIEBitmap()->Allocate(80, 100, ie24RGB);
  v.Update();
  EXPECT_TRUE(v.PopSelection(true, 1));
  EXPECT_EQ(v.GetSelectionMask()->GetWidth(), 80);
  ExpectMaskBox(v, 30, 0, 79, 99);
  EXPECT_FALSE(v.PopSelection(true, 1));
}

// A handler run while a snapshot is restored may pop or push snapshots
// itself: the call removes the snapshot it restored and no other.
TEST_F(ViewSelectionTest, HandlersPoppingOrPushingSnapshotsDuringAPop) {
  for (const bool popInHandler : {true, false}) {
    SCOPED_TRACE(popInHandler ? "handler pops" : "handler pushes");
    TDudarEzView& v = View();
    v.Select(10, 10, 40, 40, 0);
    v.PushSelection();
    v.SetAutoFit(true);
    bool once = false;
    v.OnViewChange = [&](TObject*, int32_t) {
      if (std::exchange(once, true)) return;
      if (popInHandler)
        v.PopSelection(true, 1);
      else
        v.PushSelection();
    };
    v.PopSelection(true, 1);
    v.OnViewChange = nullptr;
    EXPECT_TRUE(once);
    EXPECT_EQ(v.SavedSelectionCount(), popInHandler ? 0 : 1);
  }
}

TEST_F(ViewSelectionTest, DamagedSnapshotsAreRefused) {
  TDudarEzView& v = View();
  v.SetSelectionBase(iesbBitmap);
  v.Select(10, 10, 20, 20, 0);
  TMemoryStream good;
  v.SaveSelectionToStream(good);
  const int64_t size = good.Size();
  // A point count far beyond the bytes, a mask cut short, and a mask whose
  // claimed size the stream cannot hold.
  auto patched = [&](int64_t at, int32_t value, int64_t keep) {
    auto s = std::make_unique<TMemoryStream>();
    good.SetPosition(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    good.ReadBuffer(bytes.data(), size);
    if (at >= 0) std::memcpy(bytes.data() + at, &value, 4);
    s->WriteBuffer(bytes.data(), keep);
    s->SetPosition(0);
    return s;
  };
  EXPECT_THROW(v.LoadSelectionFromStream(*patched(8, 0x7FFFFFFF, size), 0), EReadError);
  EXPECT_THROW(v.LoadSelectionFromStream(*patched(-1, 0, size - 10), 0), EReadError);
  EXPECT_THROW(v.LoadSelectionFromStream(*patched(0, 0x7FFF0000, size), 0), EReadError);
  good.SetPosition(0);
  EXPECT_TRUE(v.LoadSelectionFromStream(good, 0));
  ExpectMaskBox(v, 10, 10, 19, 19);
}

}  // namespace

// The processing component works on the view's selection: a fill writes the
// selected pixels only. A progress handler that deselects, selects elsewhere,
// puts another picture in the view or frees the view half-way through ends
// the fill with its reason, and the picture keeps every pixel it had.
TEST_F(ViewSelectionTest, ProcessingFillsTheSelectionWhateverHandlersDoMeanwhile) {
  enum Action { Nothing, Deselect, SelectElsewhere, ReplacePicture, FreeView };
  for (Action action : {Nothing, Deselect, SelectElsewhere, ReplacePicture, FreeView}) {
    SCOPED_TRACE(::testing::Message() << "action " << action);
    TDudarEzView& v = View(40, 30);
    v.SetSelectionBase(iesbBitmap);
    v.Select(5, 6, 15, 26, 0);
    ASSERT_TRUE(v.GetSelected());
    TIEBitmap host(8, 8, ie24RGB);
    host.Fill(static_cast<double>(0x636363));
    TDudarEzProc proc;
    proc.SetAttachedDudarEz(&v);
    int32_t reports = 0;
    proc.SetOnProgress([&](TObject*, int32_t) {
      if (++reports != 5) return;
      if (action == Deselect) v.Deselect();
      if (action == SelectElsewhere) v.Select(20, 2, 38, 12, 0);
      if (action == ReplacePicture) v.SetExternalBitmap(&host);
      if (action == FreeView) delete &v;
    });
    proc.Fill(TRGB{0, 0, 255});
    EXPECT_GE(reports, 5);
    EXPECT_EQ(proc.AbortReason().empty(), action == Nothing) << proc.AbortReason();
    EXPECT_EQ(host.ReadRGBAt(7, 7), (TRGB{0x63, 0x63, 0x63}));
    if (action == FreeView || action == ReplacePicture) continue;
    TIEBitmap& picture = *v.GetIEBitmap();
    int32_t red = 0, white = 0;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const TRGB c = picture.ReadRGBAt(x, y);
        const bool inside = x >= 5 && x < 15 && y >= 6 && y < 26;
        if (action == Nothing && inside) {
          red += c == TRGB{0, 0, 255};
        } else {
          white += c == TRGB{255, 255, 255};
        }
      }
    EXPECT_EQ(red, action == Nothing ? 200 : 0);
    EXPECT_EQ(white, action == Nothing ? 1200 - 200 : 1200);
  }
}

// A fill through a selection writes the selected pixels of a one-bit picture,
// whose selection starts and ends inside bytes, and of a picture with an
// alpha channel, whose channel stays as it was.
TEST_F(ViewSelectionTest, ProcessingFillsTheSelectionOfOneBitAndAlphaPictures) {
  for (const TIEBitmapPixelFormat format : {ie1g, ie24RGB}) {
    SCOPED_TRACE(::testing::Message() << "format " << int(format));
    TDudarEzView& v = View(40, 30);
    TIEBitmap& picture = *v.GetIEBitmap();
    picture.Allocate(40, 30, format);
    picture.Fill(format == ie1g ? 1 : static_cast<double>(0xFFFFFF));
    if (format == ie24RGB)
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) picture.GetAlphaBitmap()->Scanline(y)[x] = static_cast<uint8_t>(x + y);
    v.Update();
    v.SetSelectionBase(iesbBitmap);
    v.Select(5, 6, 15, 26, 0);
    ASSERT_TRUE(v.GetSelected());
    TDudarEzProc proc;
    proc.SetAttachedDudarEz(&v);
    proc.Fill(IEMakeRGB(0, 0, 255));
    EXPECT_TRUE(proc.AbortReason().empty()) << proc.AbortReason();
    TIEBitmap& after = *v.GetIEBitmap();
    ASSERT_EQ(after.GetPixelFormat(), format);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const bool inside = x >= 5 && x < 15 && y >= 6 && y < 26;
        const TRGB want = inside ? (format == ie1g ? TRGB{0, 0, 0} : IEMakeRGB(0, 0, 255)) : TRGB{255, 255, 255};
        ASSERT_EQ(after.ReadColorAt(x, y), want) << x << "," << y;
        if (format == ie24RGB) {
          ASSERT_EQ(after.ReadAlphaAt(x, y), x + y) << x << "," << y;
        }
      }
  }
}

namespace {

// The marks a render puts on a selection: filled inverts the selected
// pixels, marking the outside shades the others; neither without a
// selection or with DrawSelection off.
TEST_F(ViewSelectionTest, FilledAndMarkedOuterSelectionsInTheRender) {
  struct Case {
    const char* what;
    TIESelectionOption option;
    bool drawSelection, select;
    TRGB inside, outside;  // a white picture's pixels, rendered
  };
  const TRGB white = IEMakeRGB(255, 255, 255);
  const Case cases[] = {
      {"filled", iesoFilled, true, true, IEMakeRGB(0, 0, 0), white},
      {"outer marked", iesoMarkOuter, true, true, white, IEMakeRGB(0, 0, 0)},
      {"filled, not drawn", iesoFilled, false, true, white, white},
      {"outer marked, nothing selected", iesoMarkOuter, true, false, white, white},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDudarEzView& v = View();
    v.SetSelectionBase(iesbBitmap);
    if (c.select) v.Select(20, 20, 40, 40, 0);
    v.SetSelectionOptions(static_cast<TIESelectionOptions>(v.GetSelectionOptions() | (1u << c.option)));
    v.SetDrawSelection(c.drawSelection);
    TIEBitmap out(v.ClientWidth(), v.ClientHeight(), ie24RGB);
    out.SetLocation(ieTBitmap);
    v.DrawViewToBitmap(out, nullptr, nullptr, true, true);
    EXPECT_EQ(out.ReadRGBAt(kX + 30, kY + 30), c.inside);
    const TRGB outside = out.ReadRGBAt(kX + 70, kY + 70);
    if (c.outside == white) {
      EXPECT_EQ(outside, white);
    }
    else EXPECT_LT(int(outside.r) + outside.g + outside.b, 3 * 255);  // shaded darker
  }
}

}  // namespace

namespace {

// What Alt (or ConstrainSelection) and an aspect ratio make of a rectangle
// or ellipse drag: the picture box of the polygon they leave.
TEST_F(ViewSelectionTest, ConstrainedDragsKeepTheirShape) {
  struct Case {
    const char* what;
    TIEMouseInteractItem mode;
    double aspect;
    bool alt, constrain;
    TPoint from, to;           // client points; the picture starts at (100, 50)
    int32_t x1, y1, x2, y2;    // the polygon's box (right and bottom exclusive)
  };
  const Case cases[] = {
      {"free rectangle", miSelect, -1, false, false, {110, 60}, {140, 70}, 10, 10, 40, 20},
      {"square with Alt", miSelect, -1, true, false, {110, 60}, {140, 70}, 10, 10, 40, 40},
      {"square by the setting", miSelect, -1, false, true, {110, 60}, {140, 70}, 10, 10, 40, 40},
      {"aspect one half", miSelect, 0.5, false, false, {110, 60}, {140, 70}, 10, 10, 40, 25},
      // y2 = 2 * 60 + 10 reaches the height: x2 = Round((100 - 10 - 1 + 10 * 2) / 2) = Round(54.5) = 54.
      {"aspect two cut at the bottom", miSelect, 2, false, false, {110, 60}, {170, 70}, 10, 10, 54, 100},
      // Radii are the distances along each axis, drawn about the press.
      {"free ellipse", miSelectCircle, -1, false, false, {150, 100}, {180, 110}, 20, 40, 80, 60},
      {"circle with Alt", miSelectCircle, -1, true, false, {150, 100}, {180, 110}, 20, 20, 80, 80},
      {"ellipse of aspect one half", miSelectCircle, 0.5, false, false, {150, 100}, {160, 130}, 20, 35, 80, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDudarEzView& v = View();
    v.SetMouseInteract(Items({c.mode}));
    v.SetSelectionAspectRatio(c.aspect);
    v.SetConstrainSelection(c.constrain);
    const TShiftState s = c.alt ? ShiftBit(ssAlt) : 0;
    Drag(v, {c.from, c.to}, s);
    ASSERT_GT(v.SelectionPointCount(), 3);
    int32_t x1 = INT32_MAX, y1 = INT32_MAX, x2 = INT32_MIN, y2 = INT32_MIN;
    for (const TPoint& p : Points(v)) {
      x1 = std::min(x1, p.X), y1 = std::min(y1, p.Y);
      x2 = std::max(x2, p.X), y2 = std::max(y2, p.Y);
    }
    EXPECT_EQ((std::vector<int32_t>{x1, y1, x2, y2}), (std::vector<int32_t>{c.x1, c.y1, c.x2, c.y2}));
  }
}

}  // namespace

namespace {

// Resizing a rectangle selection by its grips, free and with a fixed ratio
// (width over height 2 for an aspect ratio of 0.5), which holds the drag as
// Alt does; the box at the press counts its right and bottom pixels
// inclusive (10, 10, 49, 29), and Round is half to even.
TEST_F(ViewSelectionTest, GripResizeKeepsTheRatioWhenConstrained) {
  struct Case {
    const char* what;
    double aspect;
    TPoint grip, to;
    int32_t x1, y1, x2, y2;
  };
  const Case cases[] = {
      {"bottom right, free", -1, {150, 80}, {170, 85}, 10, 10, 71, 36},
      // py = Round((10 * 2 + 70 - 10 + 1 - 2) / 2) = Round(39.5) = 40, then the exclusive edge.
      {"bottom right, ratio", 0.5, {150, 80}, {170, 85}, 10, 10, 71, 41},
      {"top left, free", -1, {110, 60}, {100, 70}, 0, 20, 50, 30},
      // py = Round((2 + 29 * 2 + 0 - 49 - 1) / 2) = 5: 50 wide, 25 high.
      {"top left, ratio", 0.5, {110, 60}, {100, 70}, 0, 5, 50, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDudarEzView& v = View();
    v.SetSelectionBase(iesbBitmap);
    v.Select(10, 10, 50, 30, 0);
    v.SetSelectionBase(iesbClientArea);
    v.SetSelectionAspectRatio(c.aspect);
    v.SetMouseInteract(Items({miSelect}));
    Drag(v, {c.grip, c.to});
    int32_t x1 = INT32_MAX, y1 = INT32_MAX, x2 = INT32_MIN, y2 = INT32_MIN;
    for (const TPoint& p : Points(v)) {
      x1 = std::min(x1, p.X), y1 = std::min(y1, p.Y);
      x2 = std::max(x2, p.X), y2 = std::max(y2, p.Y);
    }
    EXPECT_EQ(v.SelectionPointCount(), 4);
    EXPECT_EQ((std::vector<int32_t>{x1, y1, x2, y2}), (std::vector<int32_t>{c.x1, c.y1, c.x2, c.y2}));
  }
}

}  // namespace

namespace {

// The frame of a processing operation on a view's selection: the selection's
// box is handed out as a copy of its own, and only the selected pixels and
// their alpha come back into the picture.
TEST_F(ViewSelectionTest, ProcessingFrameCopiesTheBoxAndWritesBackThroughTheMask) {
  TIEBitmap alone(7, 5, ie24RGB);
  TDudarEzProc proc;
  proc.AttachBitmap(&alone);
  int32_t x1 = -1, y1 = -1, x2 = -1, y2 = -1, count = -1;
  TIEMask* mask = nullptr;
  const TPoint* points = nullptr;
  EXPECT_FALSE(proc.GetViewSelection(x1, y1, x2, y2, mask, points, count));
  EXPECT_EQ((std::vector<int32_t>{x1, y1, x2, y2, count}), (std::vector<int32_t>{0, 0, 7, 5, 0}));
  EXPECT_EQ(mask, nullptr);

  TDudarEzView& v = View(40, 30);
  TIEBitmap& picture = *v.GetIEBitmap();
  picture.Fill(static_cast<double>(0xFFFFFF));
  proc.SetAttachedDudarEz(&v);
  EXPECT_FALSE(proc.GetViewSelection(x1, y1, x2, y2, mask, points, count));  // nothing selected
  EXPECT_EQ((std::vector<int32_t>{x1, y1, x2, y2}), (std::vector<int32_t>{0, 0, 40, 30}));

  v.SetSelectionBase(iesbBitmap);
  v.SelectEllipse(v.PictureToClientX(20), v.PictureToClientY(15), 8, 6);
  v.FinishSelection();
  ASSERT_TRUE(v.GetSelected());
  ASSERT_TRUE(proc.GetViewSelection(x1, y1, x2, y2, mask, points, count));
  ASSERT_NE(mask, nullptr);
  const int32_t bx1 = mask->GetBoxX1(), by1 = mask->GetBoxY1(), bx2 = mask->GetBoxX2(), by2 = mask->GetBoxY2();
  EXPECT_EQ((std::vector<int32_t>{x1, y1, x2, y2}), (std::vector<int32_t>{bx1, by1, bx2 + 1, by2 + 1}));
  EXPECT_EQ(count, v.SelectionPointCount());
  EXPECT_EQ(points, v.SelectionPoints());
  ASSERT_TRUE(mask->IsSelected(20, 15));
  ASSERT_FALSE(mask->IsSelected(bx1, by1));  // a corner of the box lies outside the ellipse

  proc.SetAutoUndo(true);
  TIEBitmap* work = nullptr;
  std::unique_ptr<TIEBitmap> copy;
  ASSERT_TRUE(proc.BeginImageOperation(IEProcAllFormats, "Probe", work, copy, x1, y1, x2, y2, mask));
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "Probe");
  ASSERT_TRUE(copy);
  EXPECT_EQ(work, copy.get());
  EXPECT_EQ(copy->GetPixelFormat(), ie24RGB);
  EXPECT_EQ((std::vector<int32_t>{copy->GetWidth(), copy->GetHeight()}),
            (std::vector<int32_t>{bx2 - bx1 + 1, by2 - by1 + 1}));
  EXPECT_EQ((std::vector<int32_t>{x1, y1, x2, y2}), (std::vector<int32_t>{0, 0, copy->GetWidth(), copy->GetHeight()}));
  EXPECT_EQ(copy->ReadRGBAt(0, 0), (TRGB{255, 255, 255}));
  // The operation blackens and clears the whole copy.
  copy->Fill(0.0);
  copy->GetAlphaBitmap()->Fill(0.0);
  copy->AlphaChannel()->SetAllOpaque(false);
  proc.EndImageOperation(std::move(copy), mask);
  EXPECT_EQ(picture.ReadRGBAt(20, 15), (TRGB{0, 0, 0}));
  ASSERT_TRUE(picture.HasAlpha());
  EXPECT_EQ(picture.ReadAlphaAt(20, 15), 0);
  EXPECT_FALSE(picture.AlphaChannel()->GetAllOpaque());
  EXPECT_EQ(picture.ReadRGBAt(bx1, by1), (TRGB{255, 255, 255}));
  EXPECT_EQ(picture.ReadAlphaAt(bx1, by1), 255);
  EXPECT_EQ(picture.ReadRGBAt(bx2 + 1, 15), (TRGB{255, 255, 255}));

  // Without a selection the work is the picture itself, over its whole size.
  v.Deselect();
  ASSERT_TRUE(proc.BeginImageOperation(IEProcAllFormats, "Whole", work, copy, x1, y1, x2, y2, mask));
  EXPECT_EQ(work, &picture);
  EXPECT_FALSE(copy);
  EXPECT_EQ(mask, nullptr);
  EXPECT_EQ((std::vector<int32_t>{x1, y1, x2, y2}), (std::vector<int32_t>{0, 0, 40, 30}));
  proc.EndImageOperation(nullptr, nullptr);
  ASSERT_EQ(proc.UndoCount(), 1);  // the limit keeps one step
  EXPECT_EQ(proc.UndoCaption(0), "Whole");
}

}  // namespace
