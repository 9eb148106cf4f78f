#pragma once
// The multiply-add kernels of the two-pass resampler: a scalar version of
// each, always built, and a SIMD version in resample_simd.cpp (see simd.h).
// Both compute the same integer sums.
#include <cstddef>
#include <cstdint>

// acc[c] = sum over k < taps of weights[k] * planes[c][start + k], c < CH.
// taps is a multiple of 8.
template <int CH>
inline void IEDotPlanesScalar(const int16_t* const* planes, const int16_t* weights, int32_t taps, int32_t start,
                              int32_t* acc) {
  for (int c = 0; c < CH; ++c) {
    int32_t t = 0;
    for (int32_t k = 0; k < taps; ++k) t += weights[k] * planes[c][start + k];
    acc[c] = t;
  }
}
// Instantiated for 1 and 3 channels.
template <int CH>
void IEDotPlanesSimd(const int16_t* const* planes, const int16_t* weights, int32_t taps, int32_t start, int32_t* acc);

// acc[i] += wa * a[i] + wb * b[i] for i < count; wa and wb lie in 16 bits.
inline void IEAddRowPairScalar(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count) {
  for (size_t i = 0; i < count; ++i) acc[i] += wa * a[i] + wb * b[i];
}
void IEAddRowPairSimd(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count);
