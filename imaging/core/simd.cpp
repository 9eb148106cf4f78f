/*
 * Detects the processor's SIMD level once, then applies the switch and the cap afresh on every
 * call.
 */
#include "imaging/core/simd.h"

bool IEUseSimd = kIESimdBuilt;

TIESimdLevel IESimdCap = TIESimdLevel::AVX2;

namespace {
TIESimdLevel ProcessorLevel() {
#ifdef BRANTOKE_SIMD_SSE2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return TIESimdLevel::AVX2;
  if (__builtin_cpu_supports("ssse3")) return TIESimdLevel::SSSE3;
  return TIESimdLevel::SSE2;
#else
  return TIESimdLevel::None;
#endif
}
}  // namespace

TIESimdLevel IESimdLevel() {
  static const TIESimdLevel processor = ProcessorLevel();
  if (!IESimdActive()) return TIESimdLevel::None;
  // Relies on the enumerators running from weakest to strongest: an AVX2 processor capped at SSSE3
  // gives SSSE3.
  return processor < IESimdCap ? processor : IESimdCap;
}
