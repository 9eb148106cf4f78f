#pragma once
// The one switch for the SIMD kernels. Every kernel has a scalar version that
// is always built; the SIMD version lives beside it in a *_simd.cpp file and
// exists where the compiler targets SSE2 (every x86-64 build) unless the
// build defines BRANTOKE_NO_SIMD. The kernels use the SIMD version while
// IEUseSimd is set; tests clear it to run the scalar version on the same
// input, and both must give the same bytes.
#if defined(__SSE2__) && !defined(BRANTOKE_NO_SIMD)
#define BRANTOKE_SIMD_SSE2 1
inline constexpr bool kIESimdBuilt = true;
#else
inline constexpr bool kIESimdBuilt = false;
#endif

// Starts as kIESimdBuilt; setting it where nothing was built has no effect.
extern bool IEUseSimd;

inline bool IESimdActive() { return kIESimdBuilt && IEUseSimd; }

// Kernels that need more than SSE2 are built with target attributes and
// chosen at run time: the best level the processor reports, no higher than
// IESimdCap (tests lower it to run each level on the same input), and None
// while IEUseSimd is clear.
enum class TIESimdLevel { None, SSE2, SSSE3, AVX2 };
extern TIESimdLevel IESimdCap;
TIESimdLevel IESimdLevel();
