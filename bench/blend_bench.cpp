// Blending a 1000 x 1000 watermark onto a 12-megapixel picture with both
// routine sets, at full opacity and at 60 %. Only the rows under the mark
// are touched, so the time is that of one million pixels.
#include <benchmark/benchmark.h>

#include <random>

#include "watermark/bitmap32.h"
#include "watermark/blend.h"
#include "watermark/picture_formats.h"

namespace {
struct Scene {
  TBitmap32 picture, mark;
  Scene() {
    WatermarkLibraryStartup();
    picture.SetSize(4000, 3000);
    picture.FillWith(0xFF336699u);
    mark.SetSize(1000, 1000);
    std::mt19937 rng(1);
    for (int i = 0; i < 1000 * 1000; ++i) {
      TColor32 c = rng();
      if (i % 3 == 0) c &= 0x00FFFFFFu;  // transparent background
      if (i % 3 == 1) c |= 0xFF000000u;  // opaque ink
      mark.Bits()[i] = c;
    }
    mark.SetDrawMode(dmBlend);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

// Arguments: routine set (1 MMX family, 0 plain), master alpha.
void BM_DrawWatermark(benchmark::State& state) {
  Scene& s = scene();
  ChooseBlendRoutines(state.range(0) != 0, state.range(0) != 0);
  s.mark.SetMasterAlpha(static_cast<uint32_t>(state.range(1)));
  int x = 0;
  for (auto _ : state) {
    s.mark.DrawTo(s.picture, 1500 + (x++ & 15), 1000);
    benchmark::DoNotOptimize(s.picture.Bits());
  }
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
  ChooseBlendRoutines(true, true);
}
BENCHMARK(BM_DrawWatermark)->Args({1, 255})->Args({1, 153})->Args({0, 255})->Args({0, 153})->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
