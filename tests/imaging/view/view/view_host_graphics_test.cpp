// Graphics of a host's own classes the view draws, and the fonts and brushes
// of canvases a host listens to: whatever the host's code does while the view
// draws (free the view, drop or resize the graphic), the drawing ends or goes
// on with what is there, and the view neither hangs nor reads freed memory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "imaging/view/vect/objects.h"
#include "imaging/view/view/image_view.h"
#include "imaging/view/view/transition_effects.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

class ViewHostGraphics : public ShownViewTest {};

// A host's graphic: a red square that runs the host's code on its first draw.
struct THostTile : TGraphic {
  static inline std::function<void(THostTile&)> OnDraw;
  int W = 10, H = 10;
  int Width() const override { return W; }
  int Height() const override { return H; }
  void Draw(TCanvas& canvas, const TRect& r) override {
    canvas.Brush().Color = clRed;
    canvas.FillRect(r);
    if (auto f = std::exchange(OnDraw, nullptr)) f(*this);
  }
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<THostTile>(); }
  void Assign(const TPersistent* s) override {
    if (auto o = dynamic_cast<const THostTile*>(s)) W = o->W, H = o->H;
  }
};

TEST_F(ViewHostGraphics, TiledWallpaperWhoseDrawChangesTheView) {
  enum Act { FreeTheView, DropTheWallpaper, SizeToNothing, FreeTheViewDrawingElsewhere };
  for (Act act : {FreeTheView, DropTheWallpaper, SizeToNothing, FreeTheViewDrawingElsewhere}) {
    SCOPED_TRACE(act);
    TDudarEzView* v = &View(20, 20);
    TPicture p;
    p.SetGraphic(std::make_unique<THostTile>());
    v->SetWallPaper(&p);
    v->SetWallPaperStyle(iewoTile);
    v->Update();
    THostTile::OnDraw = [&](THostTile& tile) {
      switch (act) {
        case FreeTheView:
        case FreeTheViewDrawingElsewhere: delete std::exchange(v, nullptr); break;
        case DropTheWallpaper: v->SetWallPaper(nullptr); break;
        case SizeToNothing: tile.W = tile.H = 0; break;
      }
    };
    TBitmap target;
    target.SetPixelFormat(pf24bit);
    target.SetSize(100, 100);
    if (act == FreeTheViewDrawingElsewhere) v->DrawBackgroundTo(target.Canvas());
    else v->Paint();
    EXPECT_FALSE(THostTile::OnDraw);
    EXPECT_EQ(v == nullptr, act == FreeTheView || act == FreeTheViewDrawingElsewhere);
    if (v) v->Paint();
  }
}

// The window picture's canvas is the host's to reach: the hints and rubber
// bands drawn over it for a moment leave its font, pen and brush as they were,
// and tell their handlers nothing (one that freed the view ran amid the text).
TEST_F(ViewHostGraphics, DrawingOverTheWindowTellsTheCanvasToolsNothing) {
  enum Tool { Font, Pen, Brush };
  for (Tool tool : {Font, Pen, Brush}) {
    SCOPED_TRACE(tool);
    std::unique_ptr<TDudarEzVect> v = WhiteVectView(200, 200, true);
    v->Paint();
    v->SetVectorInteraction(VI(viDragLength));
    TCanvas& c = *v->GetWindowBitmap()->GetCanvas();
    const TColor fontColor = c.Font().Color(), brushColor = c.Brush().Color;
    const TPenMode penMode = c.Pen().Mode;
    int told = 0;
    const auto freeTheView = [&](TObject*) { ++told, v.reset(); };
    switch (tool) {
      case Font: c.Font().OnChange = freeTheView; break;
      case Pen: c.Pen().OnChange = freeTheView; break;
      case Brush: c.Brush().OnChange = freeTheView; break;
    }
    v->MouseDown(mbLeft, 0, 10, 10);
    for (int32_t i = 1; i <= 3 && v; ++i) v->MouseMove(0, 10 + 20 * i, 10 + 15 * i);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->GetMeasureHintVisible());
    EXPECT_EQ(told, 0);
    EXPECT_EQ(c.Font().Color(), fontColor);
    EXPECT_EQ(c.Brush().Color, brushColor);
    EXPECT_EQ(c.Pen().Mode, penMode);
    v->MouseUp(mbLeft, 0, 70, 55);
    EXPECT_EQ(told, 0);
  }
}

// The back buffer's class-library bitmap and its canvas tools are the host's
// to reach too: a paint tells the bitmap's handler once, when the view is
// drawn (not at each primitive), and the tools' handlers nothing, the tools
// left as they were; a handler that frees the view there ends the paint.
TEST_F(ViewHostGraphics, TheBackBufferTellsItsHostOncePerPaint) {
  enum Tool { Bitmap, Font, Pen, Brush };
  for (Tool tool : {Bitmap, Font, Pen, Brush}) {
    for (bool freeTheView : {false, true}) {
      SCOPED_TRACE(std::to_string(tool) + (freeTheView ? " frees the view" : ""));
      TDudarEzView& v = View();
      v.SetBackgroundStyle(iebsChessboard);
      v.AddLayer();
      v.GetIEBitmap()->Allocate(40, 40, ie24RGB);
      v.SetMouseInteract(Items({miMoveLayers, miResizeLayers}));
      v.Select(10, 10, 50, 50, 0);
      v.Update();
      v.Paint();
      TBitmap* store = v.GetBackBuffer()->BitmapStore();
      ASSERT_NE(store, nullptr);
      TCanvas& c = store->Canvas();
      const TColor brushColor = c.Brush().Color;
      const TPenStyle penStyle = c.Pen().Style;
      const TPenMode penMode = c.Pen().Mode;
      int told = 0;
      const auto handler = [&, freeTheView](TObject*) {
        ++told;
        if (freeTheView) owner_.reset();
      };
      switch (tool) {
        case Bitmap: store->OnChange = handler; break;
        case Font: c.Font().OnChange = handler; break;
        case Pen: c.Pen().OnChange = handler; break;
        case Brush: c.Brush().OnChange = handler; break;
      }
      for (int paint = 1; paint <= 3 && owner_; ++paint) {
        v.Update();
        v.Paint();
        EXPECT_EQ(told, tool == Bitmap ? (freeTheView ? 1 : paint) : 0);
      }
      if (!owner_) continue;
      EXPECT_EQ(c.Brush().Color, brushColor);
      EXPECT_EQ(c.Pen().Style, penStyle);
      EXPECT_EQ(c.Pen().Mode, penMode);
    }
  }
}

// A host that starts watching the back buffer amid the first paint at a new
// size (from the background handler, given the buffer's canvas) hears of
// that paint once too, and its canvas tools nothing.
TEST_F(ViewHostGraphics, ABackBufferWatchedFromItsFirstPaintTellsOnce) {
  TDudarEzView& v = View();
  v.SetBackgroundStyle(iebsChessboard);
  v.SetBounds(0, 0, 260 + 2 * v.BorderWidth(), 180 + 2 * v.BorderWidth());
  int told = 0, tools = 0;
  v.OnDrawBackground = [&](TObject*, TCanvas& canvas, const TRect&, bool&) {
    TBitmap* store = v.GetBackBuffer()->BitmapStore();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(&store->Canvas(), &canvas);
    if (!store->OnChange) store->OnChange = [&](TObject*) { ++told; };
    for (TGraphicsObject* tool : {static_cast<TGraphicsObject*>(&canvas.Font()),
                                  static_cast<TGraphicsObject*>(&canvas.Pen()),
                                  static_cast<TGraphicsObject*>(&canvas.Brush())})
      if (!tool->OnChange) tool->OnChange = [&](TObject*) { ++tools; };
  };
  v.Update();
  v.Paint();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(tools, 0);
}

// A host's code that raises amid the back buffer's paint (the paint reports
// it) leaves the buffer's canvas tools as they were, their handlers in place,
// and the paint after it tells the bitmap's handler once again; code that
// frees the view there ends the paint.
TEST_F(ViewHostGraphics, APaintEndedByAHostExceptionPutsTheToolsBack) {
  TDudarEzView& v = View();
  v.SetBackgroundStyle(iebsChessboard);
  TBitmap* store = v.GetBackBuffer()->BitmapStore();
  ASSERT_NE(store, nullptr);
  TCanvas& c = store->Canvas();
  const TColor brushColor = c.Brush().Color;
  const TPenStyle penStyle = c.Pen().Style;
  int told = 0, tools = 0;
  store->OnChange = [&](TObject*) { ++told; };
  c.Brush().OnChange = [&](TObject*) { ++tools; };
  bool raise = true;
  v.OnDrawBackground = [&](TObject*, TCanvas& canvas, const TRect&, bool&) {
    canvas.Brush().Color = clFuchsia;
    if (std::exchange(raise, false)) throw std::runtime_error("host");
  };
  std::string failure;
  v.OnPaintError = [&](TObject*, const std::string& what) { failure = what; };
  v.Update();
  v.Paint();
  EXPECT_EQ(failure, "host");
  EXPECT_EQ(c.Brush().Color, brushColor);
  EXPECT_EQ(c.Pen().Style, penStyle);
  EXPECT_EQ(tools, 0);
  ASSERT_TRUE(c.Brush().OnChange);
  told = 0;
  v.Update();
  v.Paint();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(tools, 0);
  // Code that frees the view there ends the paint, the buffer left alone.
  v.OnDrawBackground = [&](TObject*, TCanvas&, const TRect&, bool&) { owner_.reset(); };
  v.Update();
  v.Paint();
  EXPECT_FALSE(owner_);
  EXPECT_EQ(tools, 0);
}

// A channel the host reallocated through AlphaChannel() to another size,
// smaller or larger: a paint reads nothing past it and leaves it as the host
// made it, and the picture is not drawn anew (the back buffer keeps the last
// paint's black picture, not the red background a transparent one shows).
TEST_F(ViewHostGraphics, APaintLeavesAChannelTheHostResized) {
  for (const auto& [w, h] : {std::pair{2, 2}, {200, 200}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    TDudarEzView& v = View();
    v.SetBackground(clRed);
    v.SetEnableAlphaChannel(true);
    TIEBitmap& picture = *v.GetIEBitmap();
    picture.Fill(0);
    v.Update();
    v.Paint();
    // Picture pixel (x, y) shows at (100 + x, 50 + y).
    ASSERT_EQ(v.GetBackBuffer()->ReadColorAt(150, 100).r, 0);
    picture.GetAlphaBitmap();
    ASSERT_TRUE(picture.AlphaChannel()->Allocate(w, h, ie8g));
    picture.AlphaChannel()->Fill(0);
    picture.AlphaChannel()->SetAllOpaque(false);
    v.Update();
    v.Paint();
    EXPECT_EQ(v.GetBackBuffer()->ReadColorAt(150, 100).r, 0);
    EXPECT_EQ(v.GetBackBuffer()->ReadColorAt(101, 51).r, 0);
    EXPECT_EQ(picture.AlphaChannel()->Width(), w);
    EXPECT_EQ(picture.AlphaChannel()->Height(), h);
  }
}

// A host's clock may free the view, or end the run, whenever it is asked
// the time: the transition or the outline ends there.
TEST_F(ViewHostGraphics, AClockThatFreesTheViewOrStopsTheRun) {
  enum When { RunStarts, RunTicks, RunTickStops, OutlineDrawn, OutlinePaced };
  for (When when : {RunStarts, RunTicks, RunTickStops, OutlineDrawn, OutlinePaced}) {
    SCOPED_TRACE(when);
    auto* v = new TDudarEzView;
    v->SetHasWindow(true);
    v->SetBounds(0, 0, 60, 40);
    v->GetIEBitmap()->Allocate(50, 30, ie24RGB);
    v->GetIEBitmap()->Fill(clRed);
    v->Update();
    int32_t asked = 0;
    // Frees the view (or stops the run) the n-th time it is asked.
    const auto clock = [&](int32_t n, bool stop) {
      return [&, n, stop]() -> uint32_t {
        if (++asked == n) {
          if (stop) v->AbortTransition();
          else delete std::exchange(v, nullptr);
        }
        return 400u * asked;
      };
    };
    if (when <= RunTickStops) {
      v->PrepareTransition();
      v->GetIEBitmap()->Fill(clLime);
      v->Update();
      v->GetTransition().Clock = clock(when == RunStarts ? 1 : 2, when == RunTickStops);
      v->RunTransition(5, 1000);
      if (v) v->GetTransitionIfMade()->Tick();
      if (when == RunTickStops) {
        ASSERT_TRUE(v);
        EXPECT_FALSE(v->TransitionRunning());
      }
    } else {
      v->Select(5, 5, 40, 25, 0);
      v->Paint();
      for (int i = 0; i < 16 && v->GetOutlineDelay() > 0; ++i) v->OutlineTimerTick();
      v->OutlineClock = clock(when == OutlineDrawn ? 1 : 2, false);
      v->DrawOutlines(false, true);
    }
    EXPECT_EQ(v == nullptr, when != RunTickStops);
    delete v;
  }
}

}  // namespace
