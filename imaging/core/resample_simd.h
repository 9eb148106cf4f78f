#pragma once
// The multiply-add kernels of the two-pass resampler: a scalar version of
// each, always built, and SIMD versions in resample_simd.cpp (SSE2),
// resample_ssse3.cpp and resample_avx2.cpp (see simd.h).
// Both compute the same integer sums.
#include <cstddef>
#include <cstdint>

#include "imaging/core/resample_weights.h"

// acc[i] += wa * a[i] + wb * b[i] for i < count; wa and wb lie in 16 bits.
// With `first` the sums start there (acc[i] = ...), so an output row's
// accumulator is never cleared separately.
inline void IEAddRowPairScalar(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count,
                               bool first = false) {
  if (first)
    for (size_t i = 0; i < count; ++i) acc[i] = wa * a[i] + wb * b[i];
  else
    for (size_t i = 0; i < count; ++i) acc[i] += wa * a[i] + wb * b[i];
}
void IEAddRowPairSimd(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count,
                      bool first = false);

// One row of the horizontal pass over an interleaved row of CH-byte pixels:
// output x is the dot product of Taps weights (a multiple of 8) with the
// pixels from Start[x] - Bias on, finished with IEResampleFinish. Pixels holds
// Taps + 6 readable pixels and 16 bytes from every such start: a mirrored,
// padded copy near the edges, the source row itself inside.
struct TIEDenseRowArgs {
  const uint8_t* Pixels;
  const int16_t* Weights;  // Count x Taps
  const int32_t* Start;
  int32_t Bias;
  int32_t Taps;
  int32_t Count;
  const int32_t* Sum;
  const uint64_t* Magic;
  uint8_t* Out;
  // The AVX2 kernel's forms of the same table (null where not built): the
  // weights of taps k..k+3 as pairs (k, k+1) x 4 then (k+2, k+3) x 4, and
  // each position's finish (IEVerticalFinish of its sum) four or two times
  // over, so two positions load as one vector.
  const int16_t* Wide;     // Count x Taps x 4
  const uint32_t* Top4;    // Count x 4: 256 x sum - 1
  const uint32_t* Magic4;  // Count x 4
  const uint64_t* Shift2;  // Count x 2
};

// The three channel sums of one position, finished into three bytes.
inline void IEFinish3(const int32_t* acc, int32_t s, uint64_t magic, uint8_t* out) {
  for (int c = 0; c < 3; ++c) out[c] = IEResampleFinish(acc[c], s, magic);
}

template <int CH>
void IEDenseRowScalar(const TIEDenseRowArgs& a) {
  for (int32_t x = 0; x < a.Count; ++x) {
    const int16_t* wt = a.Weights + static_cast<size_t>(x) * a.Taps;
    const uint8_t* p = a.Pixels + CH * static_cast<size_t>(a.Start[x] - a.Bias);
    int32_t acc[CH] = {};
    for (int32_t k = 0; k < a.Taps; ++k)
      for (int c = 0; c < CH; ++c) acc[c] += wt[k] * p[CH * k + c];
    for (int c = 0; c < CH; ++c) a.Out[CH * static_cast<size_t>(x) + c] = IEResampleFinish(acc[c], a.Sum[x], a.Magic[x]);
  }
}
// SIMD versions in resample_ssse3.h and resample_avx2.h.

// out[i] = acc[i] div s clamped to 0..255, as (min(max(acc, 0), top) * magic)
// shr shift with top = 256 * s - 1 (IEVerticalFinish gives magic and shift).
inline void IEFinishRowScalar(const int32_t* acc, size_t count, int32_t top, uint32_t magic, int shift, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const int32_t t = acc[i] < 0 ? 0 : (acc[i] > top ? top : acc[i]);
    out[i] = static_cast<uint8_t>((static_cast<uint64_t>(t) * magic) >> shift);
  }
}
void IEFinishRowSimd(const int32_t* acc, size_t count, int32_t top, uint32_t magic, int shift, uint8_t* out);

// The area resampler's plain sum (no interpolation) over one source row:
// each run of taps adds to one destination pixel, acc[Dx] += Length * I *
// value per tap in tap order. Taps and runs are built once per resize.
struct TIEAreaTap {
  double Length;
  int32_t X;      // source pixel
  int32_t Value;  // its first value in a row of three-channel pixels (3 X)
};
struct TIEAreaRun {
  int32_t Dx;             // destination pixel
  uint32_t Begin, End;    // its taps
};
// The AVX2 version of the three-channel byte case is in resample_avx2.h.
