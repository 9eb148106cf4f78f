#include "imaging/view/view/transition_effects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/view/image_view.h"
#include "tests/imaging/view/view_test_support.h"

namespace {

class TransitionEffectsTest : public DrawingModuleTest {};

// Pixels that tell where they came from: blue the column, green the row,
// red 0 in the "from" picture and 200 in the "to" picture.
std::unique_ptr<TIEBitmap> Marked(int32_t w, int32_t h, uint8_t red) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->WriteRGBAt(x, y, IEMakeRGB(red, uint8_t(y), uint8_t(x)));
  return b;
}
TRGB FromAt(int32_t x, int32_t y) { return IEMakeRGB(0, uint8_t(y), uint8_t(x)); }
TRGB ToAt(int32_t x, int32_t y) { return IEMakeRGB(200, uint8_t(y), uint8_t(x)); }
const TRGB kRed = IEMakeRGB(255, 0, 0);

TRGB FrameAt(TIETransitionEffects& t, int32_t x, int32_t y) {
  const uint8_t* p = t.GetFrameBitmap()->ScanLine(y) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

std::string Show(TRGB c) {
  return "(r" + std::to_string(c.r) + " g" + std::to_string(c.g) + " b" + std::to_string(c.b) + ")";
}

// An engine on `view` running from one picture to another of w x h, with a
// clock the test sets.
struct TestRun {
  TDudarEzView view;
  uint32_t now = 5000;
  TIETransitionEffects& t;

  TestRun(TIEBitmap& from, TIEBitmap& to, uint8_t effect, TIETransitionTiming timing = iettLinear,
      bool updateOnStop = false)
      : t(view.GetTransition()) {
    view.SetBackground(clBlue);
    t.Clock = [this] { return now; };
    t.SetFromPicture(from);
    t.Start(to, effect, 1000, timing, updateOnStop);
  }
  // Paints the frame of step s without the clock.
  void PaintAt(int32_t s) {
    t.SetStep(s);
    t.PaintFrame();
  }
};

TEST_F(TransitionEffectsTest, StepFollowsTheTimingCurves) {
  struct Case {
    uint32_t elapsed;
    int32_t duration;
    TIETransitionTiming timing;
    int32_t step;
  } cases[] = {
      {0, 1000, iettLinear, 0},          {500, 1000, iettLinear, 512},
      {1000, 1000, iettLinear, 1024},    {3000, 1000, iettLinear, 1024},
      {1000, 1000, iettExponential, 1003},  // never quite reaches the end
      {0, 1000, iettExponential, 6},     {100, 1000, iettLogarithmic, 556},
      {980, 1000, iettLogarithmic, 1024},  // clamped from there on
      // The logarithm of 0 and the negative values just after the start.
      {0, 1000, iettLogarithmic, 0},     {5, 1000, iettLogarithmic, 0},
      // A run without duration gives no number at all.
      {0, 0, iettLinear, 0},             {0, 0, iettLogarithmic, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TIETransitionEffects::StepAt(c.elapsed, c.duration, c.timing), c.step)
        << c.elapsed << " ms of " << c.duration << ", timing " << int(c.timing);
}

TEST_F(TransitionEffectsTest, TicksPaintTheStepOfTheTickBeforeAndStopAtTheEnd) {
  auto from = SolidPicture(6, 4, 100);
  auto to = SolidPicture(6, 4, 200);
  TestRun r(*from, *to, 1);
  std::vector<int32_t> steps;
  int32_t stops = 0;
  r.view.SetOnTransitionStep([&](TObject* sender, int32_t s) {
    EXPECT_EQ(sender, &r.view);
    steps.push_back(s);
  });
  r.view.SetOnTransitionStop([&](TObject* sender) {
    EXPECT_EQ(sender, &r.view);
    ++stops;
  });
  EXPECT_TRUE(r.t.IsRunning());
  EXPECT_TRUE(r.t.GetTimer().Enabled);
  EXPECT_EQ(r.view.GetPaintLock(), 1);

  r.now += 500;
  r.t.Tick();  // paints step 0, computes 512
  EXPECT_EQ(r.view.GetWindowBitmap()->ReadRGBAt(3, 2).r, 100);
  EXPECT_EQ(r.t.GetStep(), 512);
  r.t.Tick();  // paints step 512
  EXPECT_EQ(r.view.GetWindowBitmap()->ReadRGBAt(3, 2).r, 150);
  r.now += 500;
  r.t.Tick();
  EXPECT_EQ(steps, (std::vector<int32_t>{0, 512, 512}));
  EXPECT_EQ(r.t.GetFrameCount(), 3);
  EXPECT_FALSE(r.t.IsRunning());
  EXPECT_FALSE(r.t.GetTimer().Enabled);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(r.view.GetPaintLock(), 0);
  EXPECT_EQ(r.t.GetFrameBitmap()->Width(), 1);
  EXPECT_EQ(r.t.GetToBitmap()->Height(), 1);
  EXPECT_EQ(r.t.FrameHeight(), 1);
  // Without UpdateOnStop the last frame stays on show.
  EXPECT_EQ(r.view.GetWindowBitmap()->ReadRGBAt(3, 2).r, 150);

  r.t.Tick();  // idle: nothing more
  r.t.Stop();
  EXPECT_EQ(r.t.GetFrameCount(), 3);
  EXPECT_EQ(stops, 1);
}

TEST_F(TransitionEffectsTest, UpdateOnStopShowsTheTargetAfterAnUnfinishedCurve) {
  for (bool updateOnStop : {false, true}) {
    auto from = SolidPicture(4, 4, clBlack);
    auto to = SolidPicture(4, 4, 250);
    TestRun r(*from, *to, 1, iettExponential, updateOnStop);
    const int32_t updates = r.view.UpdateCount();
    r.now += 999;
    r.t.Tick();
    r.t.Tick();  // paints the step of 999 ms, 1003 at most
    r.now += 1;
    r.t.Tick();
    EXPECT_FALSE(r.t.IsRunning());
    const uint8_t shown = r.view.GetWindowBitmap()->ReadRGBAt(1, 1).r;
    if (updateOnStop) {
      EXPECT_EQ(shown, 250);
      EXPECT_GT(r.view.UpdateCount(), updates);
    } else {
      EXPECT_LT(shown, 250);
      EXPECT_EQ(r.view.UpdateCount(), updates);
    }
  }
}

TEST_F(TransitionEffectsTest, StopWhileIdleDoesNothing) {
  TDudarEzView view;
  EXPECT_EQ(view.GetTransitionIfMade(), nullptr);
  EXPECT_EQ(view.GetOnTransitionStop(), nullptr);
  int32_t stops = 0;
  view.SetOnTransitionStop([&](TObject*) { ++stops; });
  ASSERT_NE(view.GetTransitionIfMade(), nullptr);
  view.AbortTransition();
  view.GetTransitionIfMade()->Tick();
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(view.GetPaintLock(), 0);
  EXPECT_EQ(view.GetTransitionIfMade()->GetFrameCount(), 0);
}

// An effect without a painter would run for ever and keep the paint lock.
TEST_F(TransitionEffectsTest, StartRefusesEffectsWithoutAPainter) {
  auto from = Marked(8, 6, 0), to = Marked(8, 6, 200);
  for (uint8_t effect : {uint8_t(0), uint8_t(TIETransitionEffects::EffectCount + 1), uint8_t(255)}) {
    TestRun run(*from, *to, effect);
    EXPECT_FALSE(run.t.IsRunning()) << int(effect);
    EXPECT_FALSE(run.t.GetTimer().Enabled) << int(effect);
    EXPECT_EQ(run.view.GetPaintLock(), 0) << int(effect);
    run.PaintAt(512);  // nothing to paint, and no frame to paint into
    EXPECT_EQ(run.t.GetFrameBitmap()->Width(), 1);
  }
  // A refused start leaves a run in progress as it was.
  TestRun run(*from, *to, 1);
  run.t.Start(*to, 0, 1000, iettLinear, false);
  EXPECT_TRUE(run.t.IsRunning());
  EXPECT_EQ(run.t.GetEffect(), 1);
  run.now += 1000;
  run.t.Tick();
  EXPECT_FALSE(run.t.IsRunning());
  EXPECT_EQ(run.view.GetPaintLock(), 0);
}

// Where every frame pixel comes from at one step.
struct EffectCase {
  uint8_t effect;
  int32_t step, w, h;
  std::function<TRGB(int32_t x, int32_t y)> expect;
};

TEST_F(TransitionEffectsTest, FramesOfTheEffects) {
  const TRGB bg = IEColorToRGB(clBlue);
  auto mix = [](TRGB a, TRGB b, int32_t wb) {
    auto m = [wb](uint8_t p, uint8_t q) { return uint8_t((p * (1024 - wb) + q * wb) >> 10); };
    return TRGB{m(a.b, b.b), m(a.g, b.g), m(a.r, b.r)};
  };
  auto inBox = [](int32_t x, int32_t y, int32_t l, int32_t t, int32_t r, int32_t b) {
    return x >= l && x < r && y >= t && y < b;
  };
  const EffectCase cases[] = {
      {1, 512, 6, 4, [&](int x, int y) { return mix(FromAt(x, y), ToAt(x, y), 512); }},
      {2, 256, 6, 4, [&](int x, int y) { return mix(FromAt(x, y), bg, 256); }},
      {3, 256, 6, 4, [&](int x, int y) { return mix(ToAt(x, y), bg, 768); }},
      {4, 511, 6, 4, [&](int x, int y) { return mix(FromAt(x, y), bg, 1022); }},
      {4, 512, 6, 4, [&](int, int) { return bg; }},
      {5, 512, 10, 6, [](int x, int y) { return x < 5 ? ToAt(x, y) : FromAt(x, y); }},
      {6, 512, 10, 6, [](int x, int y) { return x == 5 ? kRed : x < 5 ? ToAt(x, y) : FromAt(x, y); }},
      // 7.5 rounds to 8, 2.5 to 2.
      {7, 256, 10, 6, [](int x, int y) { return x >= 8 ? ToAt(x, y) : FromAt(x, y); }},
      {8, 256, 10, 6, [](int x, int y) { return x == 8 ? kRed : x > 8 ? ToAt(x, y) : FromAt(x, y); }},
      {9, 512, 10, 6, [](int x, int y) { return y < 3 ? ToAt(x, y) : FromAt(x, y); }},
      {10, 512, 10, 6, [](int x, int y) { return y == 3 ? kRed : y < 3 ? ToAt(x, y) : FromAt(x, y); }},
      {11, 512, 10, 6, [](int x, int y) { return y >= 3 ? ToAt(x, y) : FromAt(x, y); }},
      {12, 512, 10, 6, [](int x, int y) { return y == 3 ? kRed : y > 3 ? ToAt(x, y) : FromAt(x, y); }},
      {13, 512, 10, 6, [](int x, int y) { return x < 5 && y < 3 ? ToAt(x + 5, y + 3) : FromAt(x, y); }},
      {14, 512, 10, 6, [](int x, int y) { return x >= 5 && y < 3 ? ToAt(x - 5, y + 3) : FromAt(x, y); }},
      {15, 512, 10, 6, [](int x, int y) { return x < 5 && y >= 3 ? ToAt(x + 5, y - 3) : FromAt(x, y); }},
      {16, 512, 10, 6, [](int x, int y) { return x >= 5 && y >= 3 ? ToAt(x - 5, y - 3) : FromAt(x, y); }},
      {17, 256, 8, 3, [](int x, int y) { return x < 2 ? ToAt(6 + x, y) : FromAt(x - 2, y); }},
      {18, 256, 8, 3, [](int x, int y) { return x < 2 ? ToAt(x, y) : FromAt(x - 2, y); }},
      {19, 256, 8, 3, [](int x, int y) { return x < 6 ? FromAt(2 + x, y) : ToAt(x - 6, y); }},
      {20, 256, 8, 3, [](int x, int y) { return x < 6 ? FromAt(x, y) : ToAt(x - 6, y); }},
      {21, 512, 3, 6, [](int x, int y) { return y < 3 ? ToAt(x, 3 + y) : FromAt(x, y - 3); }},
      {22, 512, 3, 6, [](int x, int y) { return y < 3 ? ToAt(x, y) : FromAt(x, y - 3); }},
      {23, 256, 3, 6, [](int x, int y) { return y < 4 ? FromAt(x, 2 + y) : ToAt(x, y - 4); }},
      {24, 256, 3, 6, [](int x, int y) { return y < 4 ? FromAt(x, 2 + y) : ToAt(x, y); }},
      {27, 512, 10, 6, [&](int x, int y) { return inBox(x, y, 3, 2, 8, 5) ? ToAt(x, y) : FromAt(x, y); }},
      {28, 512, 10, 6, [&](int x, int y) { return inBox(x, y, 3, 2, 8, 5) ? FromAt(x, y) : ToAt(x, y); }},
      {28, 1024, 10, 6, [](int x, int y) { return ToAt(x, y); }},
      {29, 1024, 10, 6, [](int x, int y) { return ToAt(x, y); }},
      {30, 0, 10, 6, [](int x, int y) { return FromAt(x, y); }},
  };
  for (const EffectCase& c : cases) {
    auto from = Marked(c.w, c.h, 0);
    auto to = Marked(c.w, c.h, 200);
    TestRun r(*from, *to, c.effect);
    // Effects that draw over the start picture begin with a frame of step 0.
    r.PaintAt(0);
    r.PaintAt(c.step);
    int32_t wrong = 0;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const TRGB got = FrameAt(r.t, x, y), want = c.expect(x, y);
        if (!IEEqualRGB(got, want) && wrong++ < 3)
          ADD_FAILURE() << "effect " << int(c.effect) << " step " << c.step << " at " << x << "," << y << ": "
                        << Show(got) << " instead of " << Show(want);
      }
  }
}

TEST_F(TransitionEffectsTest, ZoomEffectsStretchIntoTheCentredBox) {
  // Solid pictures: whatever the stretch averages, the box is the one colour.
  const TColor ca = 0x1E140A, cb = 0x6496C8;
  const TRGB a = IEColorToRGB(ca), b = IEColorToRGB(cb);
  for (uint8_t effect : {29, 30}) {
    auto from = SolidPicture(8, 8, ca);
    auto to = SolidPicture(8, 8, cb);
    TestRun r(*from, *to, effect);
    r.PaintAt(0);
    r.PaintAt(512);  // the box (2, 2)-(6, 6)
    const TRGB inside = effect == 29 ? b : a, outside = effect == 29 ? a : b;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const bool in = x >= 2 && x < 6 && y >= 2 && y < 6;
        EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, x, y), in ? inside : outside))
            << "effect " << int(effect) << " at " << x << "," << y;
      }
  }
}

TEST_F(TransitionEffectsTest, RandomPixelsAndBlocksGrowWithTheSquareOfTheStep) {
  auto from = SolidPicture(16, 4, clBlack);
  auto to = SolidPicture(16, 4, clWhite);
  TestRun r(*from, *to, 25);
  r.PaintAt(0);
  EXPECT_EQ(r.t.GetPixelsDone(), 0);
  EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, 5, 2), TRGB{0, 0, 0}));
  r.PaintAt(512);
  EXPECT_EQ(r.t.GetPixelsDone(), 23);  // 16 x 512 x (512 / 180) / 1024
  for (int32_t y = 0; y < 4; ++y) {
    int32_t white = 0;
    for (int32_t x = 0; x < 16; ++x) white += FrameAt(r.t, x, y).r == 255;
    EXPECT_GT(white, 0) << "row " << y;
  }
  r.PaintAt(1024);
  EXPECT_EQ(r.t.GetPixelsDone(), 91);  // about 5.7 x 16 per row

  auto from2 = SolidPicture(16, 16, clBlack);
  auto to2 = SolidPicture(16, 16, clWhite);
  TestRun blocks(*from2, *to2, 26);
  blocks.PaintAt(0);
  blocks.PaintAt(1024);
  EXPECT_EQ(blocks.t.GetPixelsDone(), 23);  // 1024 x 4 x (1024 / 180) / 1024
  // Whole 8 x 8 blocks on the 8-pixel grid.
  for (int32_t by = 0; by < 2; ++by)
    for (int32_t bx = 0; bx < 2; ++bx) {
      const uint8_t corner = FrameAt(blocks.t, bx * 8, by * 8).r;
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(FrameAt(blocks.t, bx * 8 + x, by * 8 + y).r, corner);
    }
}

// Sizes that are not multiples of what the effects copy: every copy stays
// inside the pictures (run under the address sanitizer).
TEST_F(TransitionEffectsTest, CopiesStayInsideOddSizes) {
  // Width 3 at step 512: the copy starts at column round(1.5) = 2 and is
  // round(1.5) = 2 columns wide; only one column exists there.
  {
    auto from = Marked(3, 3, 0);
    auto to = Marked(3, 3, 200);
    TestRun r(*from, *to, 7);
    r.PaintAt(0);
    r.PaintAt(512);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 3; ++x)
        EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, x, y), x == 2 ? ToAt(x, y) : FromAt(x, y))) << x << "," << y;
  }
  // The same for rows: row 3 of a 3-row picture does not exist.
  for (uint8_t effect : {11, 12}) {
    auto from = Marked(5, 3, 0);
    auto to = Marked(5, 3, 200);
    TestRun r(*from, *to, effect);
    r.PaintAt(0);
    r.PaintAt(512);
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, x, 1), FromAt(x, 1)));
      EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, x, 2), effect == 11 ? ToAt(x, 2) : kRed));
    }
  }
  // Blocks at the right and bottom edges of 13 x 11.
  {
    auto from = SolidPicture(13, 11, clBlack);
    auto to = SolidPicture(13, 11, clWhite);
    TestRun r(*from, *to, 26);
    r.PaintAt(0);
    for (int32_t s = 64; s <= 1024; s += 64) r.PaintAt(s);
    EXPECT_EQ(r.t.GetFrameBitmap()->Width(), 13);
  }
  // Every effect at every step on a picture of 5 x 3, and steps outside
  // 0..1024 taken as the nearest end.
  for (uint8_t effect = 1; effect <= 30; ++effect) {
    auto from = Marked(5, 3, 0);
    auto to = Marked(5, 3, 200);
    TestRun r(*from, *to, effect);
    for (int32_t s : {0, 1, 255, 511, 512, 513, 767, 1023, 1024}) r.PaintAt(s);
    r.PaintAt(-300);
    if (effect <= 30 && effect != 25 && effect != 26) {
      auto again = Marked(5, 3, 0);
      TestRun ref(*again, *to, effect);
      ref.PaintAt(0);
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
          EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, x, y), FrameAt(ref.t, x, y))) << "effect " << int(effect);
    }
    r.PaintAt(5000);
  }
}

TEST_F(TransitionEffectsTest, PanZoomMovesOverTheSourceAndSkipsWithoutOne) {
  // The source: left half red, right half green, 20 x 10.
  TIEBitmap source(20, 10, ie24RGB);
  source.Fill(clRed);
  source.FillRect(10, 0, 19, 9, clLime);
  auto from = SolidPicture(10, 10, clBlack);
  auto to = SolidPicture(10, 10, clBlack);
  {
    TestRun r(*from, *to, 31);
    r.PaintAt(512);  // no source: the frame is left alone
    EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, 4, 4), TRGB{0, 0, 0}));
    r.t.Tick();
    EXPECT_TRUE(r.t.IsRunning());
  }
  TestRun r(*from, *to, 31);
  r.t.SetPanZoom(&source, Rect(0, 0, 10, 10), Rect(10, 0, 20, 10));
  r.PaintAt(0);
  EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, 0, 0), IEMakeRGB(255, 0, 0)));
  EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, 9, 9), IEMakeRGB(255, 0, 0)));
  r.PaintAt(1024);
  EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, 0, 0), IEMakeRGB(0, 255, 0)));
  EXPECT_TRUE(IEEqualRGB(FrameAt(r.t, 9, 9), IEMakeRGB(0, 255, 0)));
  // An area partly outside the source: the part inside, centred on the
  // background at the source's aspect.
  auto wideFrom = SolidPicture(20, 10, clBlack);
  auto wideTo = SolidPicture(20, 10, clBlack);
  TestRun c(*wideFrom, *wideTo, 31);
  c.t.SetPanZoom(&source, Rect(-10, 0, 10, 10), Rect(-10, 0, 10, 10));
  c.PaintAt(0);
  EXPECT_TRUE(IEEqualRGB(FrameAt(c.t, 2, 5), IEColorToRGB(clBlue)));
  EXPECT_TRUE(IEEqualRGB(FrameAt(c.t, 10, 5), IEMakeRGB(255, 0, 0)));
  EXPECT_TRUE(IEEqualRGB(FrameAt(c.t, 17, 5), IEColorToRGB(clBlue)));
  // Starting inside and running past the right edge reads no further.
  c.t.SetPanZoom(&source, Rect(15, 0, 35, 10), Rect(15, 0, 35, 10));
  c.PaintAt(0);
  EXPECT_TRUE(IEEqualRGB(FrameAt(c.t, 10, 5), IEMakeRGB(0, 255, 0)));
}

TEST_F(TransitionEffectsTest, TheViewRunsFromWhatItShowedToWhatItShows) {
  TDudarEzView view;
  view.SetHasWindow(true);
  view.SetBounds(0, 0, 40, 30);
  view.GetIEBitmap()->Allocate(200, 200, ie24RGB);
  view.GetIEBitmap()->Fill(clRed);
  view.Update();
  view.PrepareTransition();
  view.GetIEBitmap()->Fill(clLime);
  view.Update();
  uint32_t now = 0;
  view.GetTransition().Clock = [&] { return now; };
  view.RunTransition(5, 1000);
  ASSERT_TRUE(view.TransitionRunning());
  const int32_t w = view.GetClientWidthForView();
  EXPECT_EQ(view.GetTransitionIfMade()->FrameWidth(), w);
  now = 500;
  view.GetTransitionIfMade()->Tick();
  EXPECT_TRUE(IEEqualRGB(view.GetWindowBitmap()->ReadRGBAt(w - 1, 5), IEMakeRGB(255, 0, 0)));
  view.GetTransitionIfMade()->Tick();
  EXPECT_TRUE(IEEqualRGB(view.GetWindowBitmap()->ReadRGBAt(0, 5), IEMakeRGB(0, 255, 0)));
  EXPECT_TRUE(IEEqualRGB(view.GetWindowBitmap()->ReadRGBAt(w - 1, 5), IEMakeRGB(255, 0, 0)));
  // The view's own paint leaves the frame alone while the run goes on.
  view.Paint();
  EXPECT_TRUE(IEEqualRGB(view.GetWindowBitmap()->ReadRGBAt(w - 1, 5), IEMakeRGB(255, 0, 0)));

  // A resize ends the run; the same size does not.
  int32_t stops = 0;
  view.SetOnTransitionStop([&](TObject*) { ++stops; });
  view.SetBounds(0, 0, 40, 30);
  EXPECT_TRUE(view.TransitionRunning());
  view.SetBounds(0, 0, 50, 30);
  EXPECT_FALSE(view.TransitionRunning());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(view.GetPaintLock(), 0);
  view.Paint();
  EXPECT_TRUE(IEEqualRGB(view.GetWindowBitmap()->ReadRGBAt(w - 1, 5), IEMakeRGB(0, 255, 0)));
}

}  // namespace
