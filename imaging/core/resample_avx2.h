#pragma once
// AVX2 kernels of the resampler, taken where the processor has AVX2
// (IESimdLevel); same sums and bytes as the scalar kernels of resample_simd.h.
#include "imaging/core/resample_simd.h"

void IEDenseRow3Avx2(const TIEDenseRowArgs& a);
void IEDenseRow1Avx2(const TIEDenseRowArgs& a);
void IEAddRowPairAvx2(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count);
// Row holds one readable byte beyond its last pixel. Same products and the
// same order of additions per channel as the scalar sum, so the same doubles.
void IEAreaSum3Avx2(const TIEAreaTap* taps, const TIEAreaRun* runs, size_t runCount, const uint8_t* row, double I,
                    double* acc);
