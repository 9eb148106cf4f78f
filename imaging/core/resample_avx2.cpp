// AVX2 versions of the resampler's horizontal pass over interleaved rows and
// of the vertical multiply-add (resample_avx2.h). Built for plain x86-64
// with target attributes and taken only where the processor reports AVX2.
#include "imaging/core/resample_avx2.h"
#include "imaging/core/resample_ssse3.h"
#include "imaging/core/resample_weights.h"
#include "imaging/core/simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef BRANTOKE_SIMD_SSE2
#include <immintrin.h>

#define IE_AVX2 __attribute__((target("avx2")))

namespace {
IE_AVX2 inline __m128i FoldLanes(__m256i v) {
  return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Position x's sums over four taps a step: the 16 bytes from tap k are in
// both lanes; the low lane takes pixels k, k+1 and the high lane k+2, k+3 as
// 16-bit (R0, R1, G0, G1, B0, B1, 0, 0), so one multiply-add with the weight
// pairs gives (R, G, B, 0) partial sums in each lane.
// TAPS > 0 is the table's tap count known when compiled (the common short
// kernels unroll whole), 0 reads it from the arguments.
template <int TAPS>
IE_AVX2 inline __m256i Dot3(const TIEDenseRowArgs& a, int32_t x, __m256i pairs) {
  const int32_t taps = TAPS > 0 ? TAPS : a.Taps;
  const int16_t* wt = a.Wide + static_cast<size_t>(x) * taps * 4;
  const uint8_t* p = a.Pixels + 3 * static_cast<size_t>(a.Start[x] - a.Bias);
  __m256i sum = _mm256_setzero_si256();
  for (int32_t k = 0; k < taps; k += 4) {
    const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k)));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + 4 * k));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, pairs), w));
  }
  return sum;
}

// The sums of positions x (low lane) and x + 1 (high lane) clamped to
// 0..256 s - 1 and divided by multiplication, as IEFinishRowScalar.
IE_AVX2 inline __m256i Finish2(__m256i t, const TIEDenseRowArgs& a, int32_t x) {
  t = _mm256_max_epi32(t, _mm256_setzero_si256());
  t = _mm256_min_epi32(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.Top4 + 4 * static_cast<size_t>(x))));
  const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.Magic4 + 4 * static_cast<size_t>(x)));
  const __m256i sh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.Shift2 + 2 * static_cast<size_t>(x)));
  const __m256i even = _mm256_srlv_epi64(_mm256_mul_epu32(t, m), sh);
  const __m256i odd = _mm256_srlv_epi64(_mm256_mul_epu32(_mm256_srli_epi64(t, 32), m), sh);
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}
}  // namespace

template <int TAPS>
IE_AVX2 static void DenseRow3(const TIEDenseRowArgs& a) {
  const __m256i pairs = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                         6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int32_t x = 0;
  if (a.Top4) {
    for (; x + 4 <= a.Count; x += 4) {
      const __m256i s0 = Dot3<TAPS>(a, x, pairs), s1 = Dot3<TAPS>(a, x + 1, pairs);
      const __m256i s2 = Dot3<TAPS>(a, x + 2, pairs), s3 = Dot3<TAPS>(a, x + 3, pairs);
      const __m256i t01 =
          _mm256_add_epi32(_mm256_permute2x128_si256(s0, s1, 0x20), _mm256_permute2x128_si256(s0, s1, 0x31));
      const __m256i t23 =
          _mm256_add_epi32(_mm256_permute2x128_si256(s2, s3, 0x20), _mm256_permute2x128_si256(s2, s3, 0x31));
      // Lanes after packing: (x, x + 2) low, (x + 1, x + 3) high.
      __m256i q = _mm256_packs_epi32(Finish2(t01, a, x), Finish2(t23, a, x + 2));
      q = _mm256_packus_epi16(q, q);
      const __m128i px = _mm_shuffle_epi8(
          _mm_unpacklo_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)), compact);
      uint8_t* o = a.Out + 3 * static_cast<size_t>(x);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), px);
      const uint32_t last = static_cast<uint32_t>(_mm_extract_epi32(px, 2));
      std::memcpy(o + 8, &last, sizeof last);
    }
  }
  for (; x < a.Count; ++x) {
    alignas(16) int32_t acc[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(acc), FoldLanes(Dot3<TAPS>(a, x, pairs)));
    IEFinish3(acc, a.Sum[x], a.Magic[x], a.Out + 3 * static_cast<size_t>(x));
  }
}

IE_AVX2 void IEDenseRow3Avx2(const TIEDenseRowArgs& a) {
  if (!a.Wide)
    IEDenseRow3Ssse3(a);
  else if (a.Taps == 8)
    DenseRow3<8>(a);
  else if (a.Taps == 16)
    DenseRow3<16>(a);
  else if (a.Taps == 24)
    DenseRow3<24>(a);
  else
    DenseRow3<0>(a);
}

IE_AVX2 void IEDenseRow1Avx2(const TIEDenseRowArgs& a) {
  for (int32_t x = 0; x < a.Count; ++x) {
    const int16_t* wt = a.Weights + static_cast<size_t>(x) * a.Taps;
    const uint8_t* p = a.Pixels + (a.Start[x] - a.Bias);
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

// The rows' bytes interleave into (a, b) pairs, which widen to 16 bits
// against zero: 32 bytes take six unpacks and no lane crossing, and leave
// the sums of a block of 32 in the order IEFinishRowAvx2 packs back.
namespace {
template <bool FIRST>
IE_AVX2 void AddRowPairAvx2(const uint8_t* ra, const uint8_t* rb, int32_t wa, int32_t wb, int32_t* acc,
                            size_t count) {
  const __m256i wv = _mm256_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(wb)) << 16) | static_cast<uint16_t>(wa)));
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + i));
    const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
    const __m256i part[4] = {_mm256_unpacklo_epi8(lo, zero), _mm256_unpackhi_epi8(lo, zero),
                             _mm256_unpacklo_epi8(hi, zero), _mm256_unpackhi_epi8(hi, zero)};
    __m256i* dst = reinterpret_cast<__m256i*>(acc + i);
    for (int q = 0; q < 4; ++q) {
      const __m256i v = _mm256_madd_epi16(part[q], wv);
      _mm256_storeu_si256(dst + q, FIRST ? v : _mm256_add_epi32(_mm256_loadu_si256(dst + q), v));
    }
  }
  IEAddRowPairScalar(ra + i, rb + i, wa, wb, acc + i, count - i, FIRST);
}
}  // namespace

IE_AVX2 void IEAddRowPairAvx2(const uint8_t* ra, const uint8_t* rb, int32_t wa, int32_t wb, int32_t* acc,
                              size_t count, bool first) {
  first ? AddRowPairAvx2<true>(ra, rb, wa, wb, acc, count) : AddRowPairAvx2<false>(ra, rb, wa, wb, acc, count);
}

namespace {
IE_AVX2 inline __m256i FinishEight(__m256i t, __m256i top, __m256i magic, __m128i shift) {
  t = _mm256_min_epi32(_mm256_max_epi32(t, _mm256_setzero_si256()), top);
  const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(t, magic), shift);
  const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(t, 32), magic), shift);
  return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}
}  // namespace

IE_AVX2 void IEFinishRowAvx2(const int32_t* acc, size_t count, int32_t top, uint32_t magic, int shift, uint8_t* out) {
  const __m256i topv = _mm256_set1_epi32(top), mv = _mm256_set1_epi32(static_cast<int32_t>(magic));
  const __m128i sh = _mm_cvtsi32_si128(shift);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i* a = reinterpret_cast<const __m256i*>(acc + i);
    __m256i q[4];
    for (int k = 0; k < 4; ++k) q[k] = FinishEight(_mm256_loadu_si256(a + k), topv, mv, sh);
    // Lane-wise packing undoes the order IEAddRowPairAvx2 left.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3])));
  }
  IEFinishRowScalar(acc + i, count - i, top, magic, shift, out + i);
}

void IEAvx2SumsInOrder(int32_t* acc, size_t count) {
  for (size_t i = 0; i + 32 <= count; i += 32) {
    int32_t block[32];
    for (int p = 0; p < 32; ++p) block[16 * ((p / 4) % 2) + 4 * (p / 8) + p % 4] = acc[i + p];
    std::memcpy(acc + i, block, sizeof block);
  }
}

// The area of each tap is its length times the row's, multiplied as four
// equal doubles; a row of length 1 leaves the lengths as they are, so that
// multiplication is skipped. The taps of a run cover consecutive pixels, so
// the values are walked rather than looked up, and a run's taps are unrolled
// (the additions stay in tap order).
template <bool UNIT>
IE_AVX2 static void AreaSum3(const TIEAreaTap* taps, const TIEAreaRun* runs, size_t runCount, const double* row,
                             int32_t firstX, double I, double* acc4) {
  const __m256d rowLength = _mm256_set1_pd(I);
  const ptrdiff_t first = 3 * static_cast<ptrdiff_t>(firstX);
  for (size_t r = 0; r < runCount; ++r) {
    double* a = acc4 + static_cast<size_t>(runs[r].Dx) * 4;
    __m256d sum = _mm256_loadu_pd(a);
    const TIEAreaTap* t = taps + runs[r].Begin;
    const double* v = row + (t->Value - first);
    auto add = [&](int k) IE_AVX2 {
      __m256d area = _mm256_broadcast_sd(&t[k].Length);
      if constexpr (!UNIT) area = _mm256_mul_pd(area, rowLength);
      sum = _mm256_add_pd(sum, _mm256_mul_pd(area, _mm256_loadu_pd(v + 3 * k)));
    };
    uint32_t n = runs[r].End - runs[r].Begin;
    for (; n >= 4; n -= 4, t += 4, v += 12) {
      add(0);
      add(1);
      add(2);
      add(3);
    }
    if (n >= 2) {
      add(0);
      add(1);
      t += 2;
      v += 6;
      n -= 2;
    }
    if (n == 1) add(0);
    _mm256_storeu_pd(a, sum);
  }
}

IE_AVX2 void IEAreaSum3Avx2(const TIEAreaTap* taps, const TIEAreaRun* runs, size_t runCount, const double* row,
                            int32_t firstX, double I, double* acc4) {
  if (I == 1.0)
    AreaSum3<true>(taps, runs, runCount, row, firstX, I, acc4);
  else
    AreaSum3<false>(taps, runs, runCount, row, firstX, I, acc4);
}

// 2^52 + v has v in its low mantissa bits: or-ing a byte into the pattern of
// 2^52 and subtracting 2^52 converts exactly.
IE_AVX2 void IEBytesToDoublesAvx2(const uint8_t* in, size_t count, double* out) {
  const __m256i pattern = _mm256_set1_epi64x(0x4330000000000000);
  const __m256d base = _mm256_set1_pd(4503599627370496.0);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, in + i, sizeof bytes);
    const __m128i b = _mm_cvtsi64_si128(static_cast<int64_t>(bytes));
    const __m256i lo = _mm256_or_si256(_mm256_cvtepu8_epi64(b), pattern);
    const __m256i hi = _mm256_or_si256(_mm256_cvtepu8_epi64(_mm_srli_si128(b, 4)), pattern);
    _mm256_storeu_pd(out + i, _mm256_sub_pd(_mm256_castsi256_pd(lo), base));
    _mm256_storeu_pd(out + i + 4, _mm256_sub_pd(_mm256_castsi256_pd(hi), base));
  }
  for (; i < count; ++i) out[i] = in[i];
  out[count] = 0;
}

IE_AVX2 void IEAreaFinish3Avx2(const double* acc4, size_t pixels, double norm, uint8_t* out) {
  const __m256d n = _mm256_set1_pd(norm), zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
  const __m128i bytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (size_t x = 0; x < pixels; ++x) {
    __m256d v = _mm256_round_pd(_mm256_mul_pd(_mm256_loadu_pd(acc4 + 4 * x), n),
                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    v = _mm256_min_pd(_mm256_max_pd(v, zero), top);
    const int32_t four = _mm_cvtsi128_si32(_mm_shuffle_epi8(_mm256_cvtpd_epi32(v), bytes));
    std::memcpy(out + 3 * x, &four, 3);
  }
}

#else

void IEAreaSum3Avx2(const TIEAreaTap* taps, const TIEAreaRun* runs, size_t runCount, const double* row,
                    int32_t firstX, double I, double* acc4) {
  for (size_t r = 0; r < runCount; ++r) {
    double* a = acc4 + static_cast<size_t>(runs[r].Dx) * 4;
    for (uint32_t i = runs[r].Begin; i < runs[r].End; ++i) {
      const double area = taps[i].Length * I;
      for (int c = 0; c < 3; ++c) a[c] += area * row[static_cast<size_t>(taps[i].X - firstX) * 3 + c];
    }
  }
}

void IEBytesToDoublesAvx2(const uint8_t* in, size_t count, double* out) {
  for (size_t i = 0; i < count; ++i) out[i] = in[i];
  out[count] = 0;
}

void IEAreaFinish3Avx2(const double* acc4, size_t pixels, double norm, uint8_t* out) {
  for (size_t x = 0; x < pixels; ++x)
    for (int c = 0; c < 3; ++c)
      out[3 * x + c] = static_cast<uint8_t>(std::clamp(std::nearbyint(acc4[4 * x + c] * norm), 0.0, 255.0));
}

void IEAddRowPairAvx2(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count) {
  IEAddRowPairScalar(a, b, wa, wb, acc, count);
}

void IEFinishRowAvx2(const int32_t* acc, size_t count, int32_t top, uint32_t magic, int shift, uint8_t* out) {
  IEFinishRowScalar(acc, count, top, magic, shift, out);
}

void IEAvx2SumsInOrder(int32_t*, size_t) {}

void IEDenseRow3Avx2(const TIEDenseRowArgs& a) { IEDenseRowScalar<3>(a); }
void IEDenseRow1Avx2(const TIEDenseRowArgs& a) { IEDenseRowScalar<1>(a); }

#endif
