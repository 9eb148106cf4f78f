#pragma once
// Kernels and integer weight tables of the two-pass resampler. Kept apart from
// the container so the weights can be built and checked on their own.
#include <cstdint>
#include <vector>

#include "imaging/core/resample_filter.h"

// Kernel value and support (half-width) of filters rfTriangle..rfLinear;
// other filters have no kernel (value 0, support 0).
double IEResampleKernel(TResampleFilter filter, double x);
double IEResampleSupport(TResampleFilter filter);

// One weight list per destination position (column or row). Weights are fixed
// point, 256 = 1.0; source indexes are already mirrored and clamped.
struct TIEResampleWeights {
  int32_t Count = 0;                // destination positions
  std::vector<int32_t> First;       // Count + 1 offsets into Index/Weight
  std::vector<int32_t> Index;
  std::vector<int32_t> Weight;
  std::vector<int32_t> Raw;         // the source position before mirroring
  std::vector<int32_t> Sum;         // sum of the weights of each position
  // Divisor by multiplication for 0 < Sum < 65536 (exact there), else 0.
  std::vector<uint64_t> Magic;
};

// Weights for resizing srcSize positions to dstSize (both >= 1) with a kernel
// filter (rfTriangle..rfLinear). Every position of a reduction has weights: one
// whose weights at 256 x scale all round to 0 takes them at a finer step.
// With `count` >= 0 only positions first..first+count-1 are built (as
// positions 0..count-1), each with the weights it has in the whole table.
TIEResampleWeights IEBuildResampleWeights(int32_t srcSize, int32_t dstSize, TResampleFilter filter,
                                          int32_t first = 0, int32_t count = -1);

// Box weights of the fast linear reduction (dstSize <= srcSize): position x
// averages the source positions from trunc(x / s) to trunc(min(x + 1,
// dstSize - 1) / s + epsilon), s = dstSize / srcSize, each with weight 1.
// `first` and `count` as for IEBuildResampleWeights.
TIEResampleWeights IEBuildBoxWeights(int32_t srcSize, int32_t dstSize, double epsilon, int32_t first = 0,
                                     int32_t count = -1);

// T div S truncated toward zero, clamped to 0..255; S = 0 gives T shr 8 taken
// as unsigned, clamped.
inline uint8_t IEResampleFinish(int32_t t, int32_t s, uint64_t magic) {
  if (magic != 0) {
    if (t <= 0) return 0;
    if (t >= 256 * s) return 255;
    return static_cast<uint8_t>((static_cast<uint64_t>(t) * magic) >> 40);
  }
  int64_t q;
  if (s != 0)
    q = t / s;
  else
    q = static_cast<int64_t>(static_cast<uint32_t>(t) >> 8);
  return static_cast<uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
}

// A 32-bit divisor by multiplication for the finish of whole rows: for
// 0 <= t < 256 * s, (t * magic) shr shift == t div s. False where no such
// pair exists (s outside 1..65535).
struct TIEVerticalFinish {
  uint32_t Magic = 0;
  int Shift = 0;
};
bool IEVerticalFinish(int32_t s, TIEVerticalFinish& out);
