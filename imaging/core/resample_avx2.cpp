// AVX2 versions of the resampler's horizontal pass over interleaved rows and
// of the vertical multiply-add (resample_avx2.h). Built for plain x86-64
// with target attributes and taken only where the processor reports AVX2.
#include "imaging/core/resample_avx2.h"
#include "imaging/core/resample_weights.h"
#include "imaging/core/simd.h"

#include <cstring>

#ifdef BRANTOKE_SIMD_SSE2
#include <immintrin.h>

#define IE_AVX2 __attribute__((target("avx2")))

namespace {
// Per 128-bit lane: two RGB pixels from byte `at` on as 16-bit (R0, R1, G0,
// G1, B0, B1, 0, 0), as in the SSSE3 kernel.
template <int at>
IE_AVX2 inline __m256i PairMask() {
  const __m128i m =
      _mm_setr_epi8(at, -1, at + 3, -1, at + 1, -1, at + 4, -1, at + 2, -1, at + 5, -1, -1, -1, -1, -1);
  return _mm256_broadcastsi128_si256(m);
}

IE_AVX2 inline __m128i FoldLanes(__m256i v) {
  return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
}  // namespace

// Eight taps a step: pixels k..k+3 in the low lane, k+4..k+7 in the high one,
// each lane with its own weight pairs.
IE_AVX2 void IEDenseRow3Avx2(const TIEDenseRowArgs& a) {
  const __m256i lo = PairMask<0>(), hi = PairMask<6>();
  const __m256i pick0 = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i pick1 = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  for (int32_t x = 0; x < a.Count; ++x) {
    const int16_t* wt = a.Weights + static_cast<size_t>(x) * a.Taps;
    const uint8_t* p = a.Padded + 3 * static_cast<size_t>(a.Start[x]);
    __m256i sum = _mm256_setzero_si256();
    for (int32_t k = 0; k < a.Taps; k += 8) {
      const __m256i w = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wt + k)));
      const __m256i v = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k + 12)), 1);
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, lo), _mm256_permutevar8x32_epi32(w, pick0)));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, hi), _mm256_permutevar8x32_epi32(w, pick1)));
    }
    alignas(16) int32_t acc[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(acc), FoldLanes(sum));
    const int32_t s = a.Sum[x];
    const uint64_t m = a.Magic[x];
    uint8_t* o = a.Out + 3 * static_cast<size_t>(x);
    o[0] = IEResampleFinish(acc[0], s, m);
    o[1] = IEResampleFinish(acc[1], s, m);
    o[2] = IEResampleFinish(acc[2], s, m);
  }
}

IE_AVX2 void IEDenseRow1Avx2(const TIEDenseRowArgs& a) {
  for (int32_t x = 0; x < a.Count; ++x) {
    const int16_t* wt = a.Weights + static_cast<size_t>(x) * a.Taps;
    const uint8_t* p = a.Padded + a.Start[x];
    __m256i sum = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 16 <= a.Taps; k += 16) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + k));
      const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(v, w));
    }
    __m128i s = FoldLanes(sum);
    if (k < a.Taps) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wt + k));
      const __m128i v = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)));
      s = _mm_add_epi32(s, _mm_madd_epi16(v, w));
    }
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    a.Out[x] = IEResampleFinish(_mm_cvtsi128_si32(s), a.Sum[x], a.Magic[x]);
  }
}

// The rows' bytes interleave into (a, b) pairs as in the SSE2 kernel, 32 at a
// time.
IE_AVX2 void IEAddRowPairAvx2(const uint8_t* ra, const uint8_t* rb, int32_t wa, int32_t wb, int32_t* acc,
                              size_t count) {
  const __m256i wv = _mm256_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(wb)) << 16) | static_cast<uint16_t>(wa)));
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + i)));
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + i)));
    // Lane-wise unpacking keeps pixels 0-3 and 8-11 in the low halves.
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wv);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wv);
    __m256i* dst = reinterpret_cast<__m256i*>(acc + i);
    _mm256_storeu_si256(dst, _mm256_add_epi32(_mm256_loadu_si256(dst), _mm256_permute2x128_si256(lo, hi, 0x20)));
    _mm256_storeu_si256(dst + 1,
                        _mm256_add_epi32(_mm256_loadu_si256(dst + 1), _mm256_permute2x128_si256(lo, hi, 0x31)));
  }
  IEAddRowPairScalar(ra + i, rb + i, wa, wb, acc + i, count - i);
}

// One tap's three bytes (and the next pixel's first, unused) as four
// doubles; the fourth lane is never stored.
IE_AVX2 void IEAreaSum3Avx2(const TIEAreaTap* taps, const TIEAreaRun* runs, size_t runCount, const uint8_t* row,
                            double I, double* acc) {
  for (size_t r = 0; r < runCount; ++r) {
    double* a = acc + static_cast<size_t>(runs[r].Dx) * 3;
    __m256d sum = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a)), _mm_load_sd(a + 2), 1);
    for (uint32_t i = runs[r].Begin; i < runs[r].End; ++i) {
      int32_t bytes;
      std::memcpy(&bytes, row + static_cast<size_t>(taps[i].X) * 3, sizeof bytes);
      const __m256d v = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
      const __m256d area = _mm256_set1_pd(taps[i].Length * I);
      sum = _mm256_add_pd(sum, _mm256_mul_pd(area, v));
    }
    _mm_storeu_pd(a, _mm256_castpd256_pd128(sum));
    _mm_store_sd(a + 2, _mm256_extractf128_pd(sum, 1));
  }
}

#else

void IEAreaSum3Avx2(const TIEAreaTap* taps, const TIEAreaRun* runs, size_t runCount, const uint8_t* row, double I,
                    double* acc) {
  for (size_t r = 0; r < runCount; ++r) {
    double* a = acc + static_cast<size_t>(runs[r].Dx) * 3;
    for (uint32_t i = runs[r].Begin; i < runs[r].End; ++i) {
      const double area = taps[i].Length * I;
      for (int c = 0; c < 3; ++c) a[c] += area * row[static_cast<size_t>(taps[i].X) * 3 + c];
    }
  }
}

void IEAddRowPairAvx2(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count) {
  IEAddRowPairScalar(a, b, wa, wb, acc, count);
}

void IEDenseRow3Avx2(const TIEDenseRowArgs& a) { IEDenseRowScalar<3>(a); }
void IEDenseRow1Avx2(const TIEDenseRowArgs& a) { IEDenseRowScalar<1>(a); }

#endif
