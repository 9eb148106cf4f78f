// SSSE3 version of the resampler's horizontal pass over interleaved rows
// (resample_ssse3.h). Built for plain x86-64 with a target attribute and
// taken only where the processor reports SSSE3.
#include "imaging/core/resample_ssse3.h"
#include "imaging/core/resample_weights.h"
#include "imaging/core/simd.h"

#ifdef BRANTOKE_SIMD_SSE2
#include <tmmintrin.h>

namespace {
// Two RGB pixels of a 16-byte load, from byte `at` on, as 16-bit (R0, R1,
// G0, G1, B0, B1, 0, 0): one multiply-add with a broadcast weight pair then
// gives (R, G, B, 0) partial sums.
template <int at>
__attribute__((target("ssse3"))) inline __m128i PairMask() {
  return _mm_setr_epi8(at, -1, at + 3, -1, at + 1, -1, at + 4, -1, at + 2, -1, at + 5, -1, -1, -1, -1, -1);
}

__attribute__((target("ssse3"))) inline int32_t HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return _mm_cvtsi128_si32(v);
}
}  // namespace

__attribute__((target("ssse3"))) void IEDenseRow3Ssse3(const TIEDenseRowArgs& a) {
  const __m128i lo = PairMask<0>(), hi = PairMask<6>();
  for (int32_t x = 0; x < a.Count; ++x) {
    const int16_t* wt = a.Weights + static_cast<size_t>(x) * a.Taps;
    const uint8_t* p = a.Pixels + 3 * static_cast<size_t>(a.Start[x] - a.Bias);
    __m128i sum = _mm_setzero_si128();
    for (int32_t k = 0; k < a.Taps; k += 8) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wt + k));
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k + 12));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(v0, lo), _mm_shuffle_epi32(w, 0x00)));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(v0, hi), _mm_shuffle_epi32(w, 0x55)));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(v1, lo), _mm_shuffle_epi32(w, 0xAA)));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(v1, hi), _mm_shuffle_epi32(w, 0xFF)));
    }
    alignas(16) int32_t acc[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(acc), sum);
    IEFinish3(acc, a.Sum[x], a.Magic[x], a.Out + 3 * static_cast<size_t>(x));
  }
}

__attribute__((target("ssse3"))) void IEDenseRow1Ssse3(const TIEDenseRowArgs& a) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t x = 0; x < a.Count; ++x) {
    const int16_t* wt = a.Weights + static_cast<size_t>(x) * a.Taps;
    const uint8_t* p = a.Pixels + (a.Start[x] - a.Bias);
    __m128i sum = _mm_setzero_si128();
    for (int32_t k = 0; k < a.Taps; k += 8) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wt + k));
      const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)), zero);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(v, w));
    }
    a.Out[x] = IEResampleFinish(HorizontalSum(sum), a.Sum[x], a.Magic[x]);
  }
}

#else

void IEDenseRow3Ssse3(const TIEDenseRowArgs& a) { IEDenseRowScalar<3>(a); }
void IEDenseRow1Ssse3(const TIEDenseRowArgs& a) { IEDenseRowScalar<1>(a); }

#endif
