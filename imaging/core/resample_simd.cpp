// SSE2 versions of the resampler's multiply-add kernels (resample_simd.h).
// Without SSE2 they are the scalar kernels.
#include "imaging/core/resample_simd.h"
#include "imaging/core/simd.h"

#ifdef BRANTOKE_SIMD_SSE2
#include <emmintrin.h>

// The two rows' bytes interleave into (a, b) pairs that multiply-add with
// (wa, wb) in one step.
namespace {
// FIRST picks at compile time between storing the sums and adding them to acc, so with FIRST set
// the old contents of acc are never read by the vector loop.
template <bool FIRST>
void AddRowPairSse2(const uint8_t* ra, const uint8_t* rb, int32_t wa, int32_t wb, int32_t* acc, size_t count) {
  const __m128i zero = _mm_setzero_si128();
  // Each 32-bit lane holds wa in its low half and wb in its high half. Going through uint16_t
  // keeps a negative wa from spreading its sign into wb: wa = -1, wb = 2 gives 0x0002FFFF.
  const __m128i wv = _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(wb)) << 16) | static_cast<uint16_t>(wa)));
  auto put = [](__m128i* dst, __m128i v) {
    _mm_storeu_si128(dst, FIRST ? v : _mm_add_epi32(_mm_loadu_si128(dst), v));
  };
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + i));
    // Widening with zeros keeps bytes above 127 positive in the signed 16-bit multiply.
    const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
    const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
    __m128i* dst = reinterpret_cast<__m128i*>(acc + i);
    // The lanes read a0, b0, a1, b1 and so on, so each madd yields a*wa + b*wb as 32 bits. The
    // four puts run in pixel order.
    put(dst, _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), wv));
    put(dst + 1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), wv));
    put(dst + 2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), wv));
    put(dst + 3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), wv));
  }
  // The last 0 to 15 elements, with the same store-or-add choice.
  IEAddRowPairScalar(ra + i, rb + i, wa, wb, acc + i, count - i, FIRST);
}
}  // namespace

void IEAddRowPairSimd(const uint8_t* ra, const uint8_t* rb, int32_t wa, int32_t wb, int32_t* acc, size_t count,
                      bool first) {
  first ? AddRowPairSse2<true>(ra, rb, wa, wb, acc, count) : AddRowPairSse2<false>(ra, rb, wa, wb, acc, count);
}

// Four accumulators at a time: clamped to 0..top, multiplied by the 32-bit
// magic as 64-bit products, shifted, and packed to bytes.
namespace {
inline __m128i FinishFour(__m128i t, __m128i zero, __m128i top, __m128i magic, __m128i shift) {
  // The compare mask zeroes negative sums, which the unsigned multiply below would read as huge
  // values.
  t = _mm_and_si128(t, _mm_cmpgt_epi32(t, zero));
  const __m128i over = _mm_cmpgt_epi32(t, top);
  t = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, t));
  // _mm_mul_epu32 multiplies just lanes 0 and 2, so lanes 1 and 3 are shifted down for a second
  // multiply. Each even quotient must fit in 32 bits, or it would spill into its odd neighbour.
  const __m128i even = _mm_srl_epi64(_mm_mul_epu32(t, magic), shift);
  const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(t, 32), magic), shift);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}
}  // namespace

// Multiply and shift stand in for a division: a sum of 510 with magic 2^30 and shift 31 gives 255.
void IEFinishRowSimd(const int32_t* acc, size_t count, int32_t top, uint32_t magic, int shift, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128(), topv = _mm_set1_epi32(top);
  const __m128i mv = _mm_set1_epi32(static_cast<int32_t>(magic)), sh = _mm_cvtsi32_si128(shift);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i* a = reinterpret_cast<const __m128i*>(acc + i);
    const __m128i q0 = FinishFour(_mm_loadu_si128(a), zero, topv, mv, sh);
    const __m128i q1 = FinishFour(_mm_loadu_si128(a + 1), zero, topv, mv, sh);
    const __m128i q2 = FinishFour(_mm_loadu_si128(a + 2), zero, topv, mv, sh);
    const __m128i q3 = FinishFour(_mm_loadu_si128(a + 3), zero, topv, mv, sh);
    // Both packs saturate and keep the order q0 to q3.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3)));
  }
  IEFinishRowScalar(acc + i, count - i, top, magic, shift, out + i);
}

#else

// Same signature as the SSE2 build, so callers need no switch of their own.
void IEFinishRowSimd(const int32_t* acc, size_t count, int32_t top, uint32_t magic, int shift, uint8_t* out) {
  IEFinishRowScalar(acc, count, top, magic, shift, out);
}

void IEAddRowPairSimd(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count,
                      bool first) {
  IEAddRowPairScalar(a, b, wa, wb, acc, count, first);
}

#endif

