// SSE2 versions of the MMX-family row blends (see imaging/core/simd.h);
// without SSE2 they are the pixel-at-a-time rows.
#include "watermark/blend_simd.h"

#include "imaging/core/simd.h"

#ifdef BRANTOKE_SIMD_SSE2
#include <emmintrin.h>

namespace blend_mmx {
namespace {
// Mixes four pixels with per-pixel weights held in 32-bit lanes (0..256):
// ((f - b) * w + b * 256 + 128) >> 8 in 16-bit lanes, wrapping as the true
// value always fits.
inline __m128i mix4(__m128i f, __m128i b, __m128i w32) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(128);
  const __m128i w16 = _mm_packs_epi32(w32, w32);          // w0 w1 w2 w3 w0 w1 w2 w3
  const __m128i wpairs = _mm_unpacklo_epi16(w16, w16);     // w0 w0 w1 w1 w2 w2 w3 w3
  const __m128i wlo = _mm_unpacklo_epi32(wpairs, wpairs);  // w0 x4, w1 x4
  const __m128i whi = _mm_unpackhi_epi32(wpairs, wpairs);  // w2 x4, w3 x4
  const __m128i fl = _mm_unpacklo_epi8(f, zero), fh = _mm_unpackhi_epi8(f, zero);
  const __m128i bl = _mm_unpacklo_epi8(b, zero), bh = _mm_unpackhi_epi8(b, zero);
  __m128i rl = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(fl, bl), wlo), _mm_slli_epi16(bl, 8));
  __m128i rh = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(fh, bh), whi), _mm_slli_epi16(bh, 8));
  rl = _mm_srli_epi16(_mm_add_epi16(rl, round), 8);
  rh = _mm_srli_epi16(_mm_add_epi16(rh, round), 8);
  return _mm_packus_epi16(rl, rh);
}
}  // namespace

void BlendRowSimd(const TColor32* src, TColor32* dst, int count) {
  int i = 0;
  const __m128i opaque = _mm_set1_epi32(255);
  for (; i + 4 <= count; i += 4) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i a = _mm_srli_epi32(f, 24);
    // Alpha 0 everywhere: the target stays as it is, untouched.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF) continue;
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i mixed = mix4(f, b, a);  // alpha 0 gives b exactly
    const __m128i copy = _mm_cmpeq_epi32(a, opaque);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(_mm_and_si128(copy, f), _mm_andnot_si128(copy, mixed)));
  }
  BlendRowScalar(src + i, dst + i, count - i);
}

void BlendRowMasterSimd(const TColor32* src, TColor32* dst, int count, uint32_t m) {
  m = m > 255 ? 255 : m;  // above 255 is fully opaque
  int i = 0;
  const __m128i one = _mm_set1_epi32(1);
  const __m128i mm = _mm_set1_epi32(static_cast<int>(m));
  for (; i + 4 <= count; i += 4) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i a1 = _mm_add_epi32(_mm_srli_epi32(f, 24), one);
    // (a + 1) * m fits 16 bits; the weight is its high byte. Alpha 0 gives
    // weight 0, which reproduces the target exactly.
    const __m128i w = _mm_srli_epi32(_mm_madd_epi16(a1, mm), 8);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(w, _mm_setzero_si128())) == 0xFFFF) continue;
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), mix4(f, b, w));
  }
  BlendRowMasterScalar(src + i, dst + i, count - i, m);
}
}  // namespace blend_mmx

#else

namespace blend_mmx {
void BlendRowSimd(const TColor32* src, TColor32* dst, int count) { BlendRowScalar(src, dst, count); }
void BlendRowMasterSimd(const TColor32* src, TColor32* dst, int count, uint32_t m) {
  BlendRowMasterScalar(src, dst, count, m);
}
}  // namespace blend_mmx

#endif
