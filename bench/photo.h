#pragma once
// The photo-like picture the benchmarks work on: smooth light, a few hard
// edges and sensor-like noise, so codecs see neither flat nor random data.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/core/bitmap.h"

inline void FillPhoto(TIEBitmap& b, int width, int height) {
  b.Allocate(width, height, ie24RGB);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) & 15) - 8;
      const double base = 110 + 60 * std::sin(x * 0.004) * std::cos(y * 0.006);
      const bool edge = ((x / 400) + (y / 300)) % 3 == 0;
      for (int c = 0; c < 3; ++c) {
        int v = static_cast<int>(base + c * 25 + (edge ? 40 : 0)) + noise;
        r[3 * x + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
}
