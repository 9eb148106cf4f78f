// The host's side of the call-sequence grammar (fuzz/view_calls_host_*.h):
// the settings it gives reach the ends of their ranges and past them, and
// every event source a host reaches has a handler in the grammar that fires.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fuzz/view_calls.h"

namespace {

using fuzz::TCallBytes;

// Every value the one-byte generator of a setter gives.
std::vector<int32_t> RangedValues(int64_t lo, int64_t hi) {
  std::vector<int32_t> out;
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    TCallBytes in(&byte, 1);
    out.push_back(in.Ranged(lo, hi));
  }
  return out;
}
std::vector<double> RangedRatios(double lo, double hi) {
  std::vector<double> out;
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    TCallBytes in(&byte, 1);
    out.push_back(in.RangedRatio(lo, hi));
  }
  return out;
}

// The settings whose range a host must not pass, with the range each holds:
// each is set by the grammar.
TEST(ViewCallsHostGrammar, EveryRangedSettingIsSetByTheGrammar) {
  struct TExpected {
    const char* Name;
    int64_t Lo, Hi;
  };
  static const TExpected expected[] = {
      {"view:SetLayersOutsideValue", -255, 255},
      {"view:SetLayersRotationAntialiasMode", 0, 2},
      {"view:SetLayersMinDrawSize", 0, INT32_MAX},
      {"view:SetSelectionGripSize", 1, TDudarEzView::kMaxGripSize},
      {"view:SetLayerGripSize", 1, TDudarEzView::kMaxGripSize},
      {"view:SetChessboardSize", 1, TDudarEzView::kMaxGripSize},
      {"view:SetGripSize", 1, TDudarEzView::kMaxGripSize},
      {"view:SetFloatDigits", 0, 18},
      {"view:SetFloatPrecision", 1, 18},
      {"text:SetAlignment", 0, 3},
  };
  for (const TExpected& e : expected) {
    const auto* r = std::find_if(std::begin(fuzz::kRangedSetters), std::end(fuzz::kRangedSetters),
                                 [&](const fuzz::TRangedSetter& s) { return std::string(s.Name) == e.Name; });
    ASSERT_NE(r, std::end(fuzz::kRangedSetters)) << e.Name << " is not set by the grammar";
    EXPECT_EQ(r->Lo, e.Lo) << e.Name;
    EXPECT_EQ(r->Hi, e.Hi) << e.Name;
  }
  for (const char* name : {"view:SetMouseScrollRatio", "view:SetZoom"}) {
    EXPECT_TRUE(std::any_of(std::begin(fuzz::kRangedRatioSetters), std::end(fuzz::kRangedRatioSetters),
                            [&](const fuzz::TRangedRatioSetter& s) { return std::string(s.Name) == name; }))
        << name;
  }
}

// The generator gives both ends, and past each end where the type has room;
// the setter holds every value it gives within the range and takes both ends.
TEST(ViewCallsHostGrammar, RangedSettingsReachBothEndsAndBeyondAndAreHeld) {
  for (const fuzz::TRangedSetter& r : fuzz::kRangedSetters) {
    SCOPED_TRACE(r.Name);
    const std::vector<int32_t> values = RangedValues(r.Lo, r.Hi);
    const std::set<int64_t> seen(values.begin(), values.end());
    EXPECT_TRUE(seen.contains(r.Lo));
    EXPECT_TRUE(seen.contains(r.Hi));
    if (r.Lo > INT32_MIN) {
      EXPECT_LT(*seen.begin(), r.Lo);
    }
    if (r.Hi < INT32_MAX) {
      EXPECT_GT(*seen.rbegin(), r.Hi);
    }
    TDudarEzVect v;
    TIETextControl text;
    std::set<int64_t> held;
    for (const int32_t x : values) {
      r.Set(v, text, x);
      const int64_t got = r.Get(v, text);
      EXPECT_GE(got, r.Lo) << "set to " << x;
      EXPECT_LE(got, r.Hi) << "set to " << x;
      held.insert(got);
    }
    EXPECT_TRUE(held.contains(r.Lo));
    EXPECT_TRUE(held.contains(r.Hi));
  }
  for (const fuzz::TRangedRatioSetter& r : fuzz::kRangedRatioSetters) {
    SCOPED_TRACE(r.Name);
    const std::vector<double> values = RangedRatios(r.Lo, r.Hi);
    EXPECT_TRUE(std::count(values.begin(), values.end(), r.Lo));
    EXPECT_TRUE(std::count(values.begin(), values.end(), r.Hi));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [&](double d) { return d < r.Lo; }));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [&](double d) { return d > r.Hi; }));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double d) { return std::isnan(d); }));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double d) { return std::isinf(d) && d < 0; }));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](double d) { return std::isinf(d) && d > 0; }));
    TDudarEzVect v;
    for (const double x : values) {
      r.Set(v, x);
      const double got = r.Get(v);
      EXPECT_TRUE(std::isfinite(got)) << "set to " << x;
      EXPECT_GE(got, r.Lo) << "set to " << x;
      EXPECT_LE(got, r.Hi) << "set to " << x;
    }
  }
}

// Sides of pictures and windows: what the library would make is held to the
// fuzzer's memory with the longer side kept; what it refuses passes as is.
TEST(ViewCallsHostGrammar, FullSizesKeepTheirLongSideAndTheirRefusals) {
  struct TCase {
    int32_t W, H, ExpectW, ExpectH;
  };
  static const TCase cases[] = {
      {0, 0, 0, 0},
      {-1, INT32_MAX, -1, INT32_MAX},
      {INT32_MIN, 5, INT32_MIN, 5},
      {1024, 1024, 1024, 1024},
      {INT32_MAX, 1, 1 << 20, 1},
      {1, INT32_MAX, 1, 1 << 20},
      {INT32_MAX, INT32_MAX, 1 << 20, 1},
      {100000, 100000, 100000, 10},
  };
  for (const TCase& c : cases) {
    int32_t w = c.W, h = c.H;
    fuzz::HoldToMemory(w, h);
    EXPECT_EQ(w, c.ExpectW) << c.W << " x " << c.H;
    EXPECT_EQ(h, c.ExpectH) << c.W << " x " << c.H;
  }
}

// What a host reaches: the class-library bitmaps the view and its pictures
// keep, wrap or hand out, the clocks it ticks, the tools of the canvases it
// draws on, the virtuals of its own object and graphic classes.
const char* const kReachable[] = {
    "GetTBitmap:OnChange",      "PictureStore:OnChange", "LayerStore:OnChange",   "Wrapped:OnChange",
    "BackBuffer:OnChange",      "WindowPicture:OnChange", "TransitionFrame:OnChange", "TransitionTo:OnChange",
    "ImagePicture:OnChange",    "HostBitmap:OnChange",   "OtherView:OnChange",    "GetTBitmap:OnProgress",
    "PictureStore:OnProgress",  "Transition:Clock",      "View:OutlineClock",     "Canvas:Font.OnChange",
    "Canvas:Pen.OnChange",      "Canvas:Brush.OnChange", "HostObject:Draw",       "HostObject:SaveToStream",
    "HostObject:LoadFromStream", "HostObject:Clone",     "HostObject:Initialize", "HostObject:SetHandle",
    "HostObject:MouseDown",     "HostObject:MouseUp",    "HostObject:MouseMove",  "HostObject:MouseEnter",
    "HostObject:MouseLeave",    "HostObject:KeyDown",    "HostGraphic:Draw",      "HostGraphic:Assign",
};

TEST(ViewCallsHostGrammar, EveryReachableEventSourceHasAGrammarEntry) {
  const std::set<std::string> grammar(std::begin(fuzz::kHostEventNames), std::end(fuzz::kHostEventNames));
  for (const char* name : kReachable) EXPECT_TRUE(grammar.contains(name)) << name;
}

// Bytes of one of the host's calls.
std::vector<uint8_t> HostCall(fuzz::THostCall c, std::vector<uint8_t> args = {}) {
  std::vector<uint8_t> out = {fuzz::kExtendedFrom, fuzz::xcDispatch, fuzz::kHostCallMark, static_cast<uint8_t>(c)};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// Each source, given a handler that does nothing and a round of the host's
// work, fires: the grammar's handlers sit on the objects the library calls.
// (The back buffer and the window's canvas are made anew by the paints of
// such a round, the picture control hooks its bitmap's event itself, and
// the outline's clock runs only while an outline is paced: their handlers
// are set all the same, and fire when a sequence reaches them.)
TEST(ViewCallsHostGrammar, EveryHandlerTheGrammarSetsFires) {
  using namespace fuzz;
  // A coordinate byte b stands for 2 b - 50.
  const uint8_t c10 = 30, c40 = 45;
  std::vector<uint8_t> setup;
  auto add = [&](const std::vector<uint8_t>& b) { setup.insert(setup.end(), b.begin(), b.end()); };
  add(HostCall(hcLegacy));
  add({kAddLayer, 20, 10, 0});
  add(HostCall(hcAct, {128 + hxFullOtherPicture, c40, c40, 0}));
  add(HostCall(hcAddHostObject, {4, c10, c10, c40, c40}));
  add(HostCall(hcWallpaper, {0, 20, 20}));
  add(HostCall(hcExercise, {1 | 4}));

  struct TCase {
    const char* Name;
    std::vector<uint8_t> Set;
  };
  auto on = [&](THostSource s, bool progress = false, uint8_t canvas = 0) {
    std::vector<uint8_t> args = {static_cast<uint8_t>(s | (progress ? 0x80 : 0)), 0, 0};
    // Only a canvas tool names its canvas.
    if (s >= hsCanvasFont) args.push_back(canvas);
    return HostCall(hcSetHandler, args);
  };
  const std::vector<TCase> cases = {
      {"GetTBitmap:OnChange", on(hsViewBitmap)},
      {"PictureStore:OnChange", on(hsPictureStore)},
      {"LayerStore:OnChange", on(hsLayerStore)},
      {"Wrapped:OnChange", [&] {
         std::vector<uint8_t> b = HostCall(hcWrap, {0, c40, c10});
         const std::vector<uint8_t> set = on(hsWrapped);
         b.insert(b.end(), set.begin(), set.end());
         return b;
       }()},
      {"TransitionFrame:OnChange", on(hsTransitionFrame)},
      {"HostBitmap:OnChange", on(hsHostBitmap)},
      {"Transition:Clock", on(hsTransitionClock)},
      {"HostObject:Draw", {}},
      {"HostObject:SaveToStream", {}},
      {"HostObject:LoadFromStream", {}},
      {"HostObject:Clone", {}},
      {"HostObject:Initialize", {}},
      {"HostObject:SetHandle", {}},
      {"HostGraphic:Draw", {}},
      {"HostGraphic:Assign", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = setup;
    bytes.insert(bytes.end(), c.Set.begin(), c.Set.end());
    const std::vector<uint8_t> work = HostCall(hcExercise, {0xFF});
    bytes.insert(bytes.end(), work.begin(), work.end());
    HostEventsFired().fill(0);
    EXPECT_NO_THROW(PlayViewCalls(bytes.data(), bytes.size()));
    const auto* name = std::find_if(std::begin(kHostEventNames), std::end(kHostEventNames),
                                    [&](const char* n) { return std::string(n) == c.Name; });
    ASSERT_NE(name, std::end(kHostEventNames));
    EXPECT_GT(HostEventsFired()[size_t(name - std::begin(kHostEventNames))], 0);
  }
}

}  // namespace
