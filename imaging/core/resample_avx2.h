#pragma once
// AVX2 kernels of the resampler, taken where the processor has AVX2
// (IESimdLevel); same sums and bytes as the scalar kernels of resample_simd.h.
#include "imaging/core/resample_simd.h"

void IEDenseRow3Avx2(const TIEDenseRowArgs& a);
void IEDenseRow1Avx2(const TIEDenseRowArgs& a);
void IEAddRowPairAvx2(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count);
