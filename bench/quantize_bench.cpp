// Colour reduction of a 12-megapixel photo-like picture: ConvertTo(256) (the
// neural builder and the mapping of every pixel) and the common container
// conversions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_reduction.h"

namespace {

// Times colour reduction and pixel-format conversion on one generated picture that all the
// benchmarks share. The in-place operations, QuantizeInPlace and SetPixelFormat, get a fresh
// working picture in each pass, set up while the timer is paused. BM_ConvertRows instead converts
// between two pictures that live through the whole run, so its gap to BM_Convert shows what the
// in-place route costs beyond the row loops.
constexpr int kWidth = 4000, kHeight = 3000;

// Smooth gradients with texture, so that the picture has many colours.
std::unique_ptr<TIEBitmap> photo() {
  auto b = TIEBitmap::CreateSized(kWidth, kHeight, ie24RGB);
  uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int x = 0; x < kWidth; ++x) {
      // The fixed seed and the 32-bit wraparound give the same picture in each run. Four bits of
      // the state, less 8, make noise from -8 to 7.
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) & 15) - 8;
      const double fx = x / double(kWidth), fy = y / double(kHeight);
      // Clamping comes after the noise and before the cast: at x = 0 a noise of -8 gives 0, where
      // a bare cast would wrap to 248.
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(int(255 * fx) + noise, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(int(255 * fy * (1 - fx)) + noise, 0, 255));
      row[3 * x] = static_cast<uint8_t>(std::clamp(int(128 + 127 * std::sin(fx * 9 + fy * 5)) + noise, 0, 255));
    }
  }
  return b;
}

// Built on the first call and kept. The benchmarks call it before their loop or with the timer
// paused, so generating the picture is not measured.
const TIEBitmap& source() {
  static std::unique_ptr<TIEBitmap> b = photo();
  return *b;
}

void BM_QuantizeTo256(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TIEBitmap work;
    // Assign takes a non-const pointer, hence the cast. Reusing one picture would make later
    // passes reduce an already reduced one.
    work.Assign(const_cast<TIEBitmap*>(&source()));
    state.ResumeTiming();
    QuantizeInPlace(&work, 256, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(work.Scanline(0));
  }
  // Counts 12,000,000 pixels per pass, so the reported items per second are pixels per second.
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_QuantizeTo256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Convert(benchmark::State& state, TIEBitmapPixelFormat from, TIEBitmapPixelFormat to) {
  TIEBitmap start;
  start.Assign(const_cast<TIEBitmap*>(&source()));
  // The starting format is reached once, outside the loop: for palette_to_rgb24 the reduction to
  // ie8p is not timed.
  start.SetPixelFormat(from);
  for (auto _ : state) {
    state.PauseTiming();
    TIEBitmap work;
    work.Assign(&start);
    state.ResumeTiming();
    work.SetPixelFormat(to);
    benchmark::DoNotOptimize(work.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK_CAPTURE(BM_Convert, rgb24_to_gray8, ie24RGB, ie8g)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Convert, gray8_to_rgb24, ie8g, ie24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Convert, rgb24_to_rgb32, ie24RGB, ieRGB32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Convert, rgb32_to_rgb24, ieRGB32, ie24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Convert, palette_to_rgb24, ie8p, ie24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The row loops alone: both pictures allocated (and their pages touched)
// before timing.
void BM_ConvertRows(benchmark::State& state, TIEBitmapPixelFormat from, TIEBitmapPixelFormat to) {
  TIEBitmap src;
  src.Assign(const_cast<TIEBitmap*>(&source()));
  src.SetPixelFormat(from);
  TIEBitmap dst(kWidth, kHeight, to);
  dst.ConvertFrom(src);
  for (auto _ : state) {
    dst.ConvertFrom(src);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK_CAPTURE(BM_ConvertRows, rgb24_to_gray8, ie24RGB, ie8g)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertRows, gray8_to_rgb24, ie8g, ie24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertRows, rgb24_to_rgb32, ie24RGB, ieRGB32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertRows, rgb32_to_rgb24, ieRGB32, ie24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConvertRows, palette_to_rgb24, ie8p, ie24RGB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
