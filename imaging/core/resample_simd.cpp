// SSE2 versions of the resampler's multiply-add kernels (resample_kernels.h).
// Without SSE2 they are the scalar kernels.
#include "imaging/core/resample_kernels.h"
#include "imaging/core/simd.h"

#ifdef BRANTOKE_SIMD_SSE2
#include <emmintrin.h>

namespace {
inline int32_t HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_cvtsi128_si32(v);
}
}  // namespace

template <int CH>
void IEDotPlanesSimd(const int16_t* const* planes, const int16_t* weights, int32_t taps, int32_t start, int32_t* acc) {
  __m128i sum[CH];
  for (int c = 0; c < CH; ++c) sum[c] = _mm_setzero_si128();
  for (int32_t k = 0; k < taps; k += 8) {
    const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + k));
    for (int c = 0; c < CH; ++c)
      sum[c] = _mm_add_epi32(
          sum[c], _mm_madd_epi16(wv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[c] + start + k))));
  }
  for (int c = 0; c < CH; ++c) acc[c] = HorizontalSum(sum[c]);
}

// The two rows' bytes interleave into (a, b) pairs that multiply-add with
// (wa, wb) in one step.
void IEAddRowPairSimd(const uint8_t* ra, const uint8_t* rb, int32_t wa, int32_t wb, int32_t* acc, size_t count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wv = _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(wb)) << 16) | static_cast<uint16_t>(wa)));
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + i));
    const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
    const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
    __m128i* dst = reinterpret_cast<__m128i*>(acc + i);
    _mm_storeu_si128(dst, _mm_add_epi32(_mm_loadu_si128(dst), _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), wv)));
    _mm_storeu_si128(dst + 1, _mm_add_epi32(_mm_loadu_si128(dst + 1), _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), wv)));
    _mm_storeu_si128(dst + 2, _mm_add_epi32(_mm_loadu_si128(dst + 2), _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), wv)));
    _mm_storeu_si128(dst + 3, _mm_add_epi32(_mm_loadu_si128(dst + 3), _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), wv)));
  }
  IEAddRowPairScalar(ra + i, rb + i, wa, wb, acc + i, count - i);
}

#else

template <int CH>
void IEDotPlanesSimd(const int16_t* const* planes, const int16_t* weights, int32_t taps, int32_t start, int32_t* acc) {
  IEDotPlanesScalar<CH>(planes, weights, taps, start, acc);
}

void IEAddRowPairSimd(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count) {
  IEAddRowPairScalar(a, b, wa, wb, acc, count);
}

#endif

template void IEDotPlanesSimd<1>(const int16_t* const*, const int16_t*, int32_t, int32_t, int32_t*);
template void IEDotPlanesSimd<3>(const int16_t* const*, const int16_t*, int32_t, int32_t, int32_t*);
