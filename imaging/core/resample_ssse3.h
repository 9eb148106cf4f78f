#pragma once
// SSSE3 row kernels of the resampler's horizontal pass, taken where the
// processor has SSSE3 (IESimdLevel); same bytes as IEDenseRowScalar.
#include "imaging/core/resample_simd.h"

void IEDenseRow3Ssse3(const TIEDenseRowArgs& a);
void IEDenseRow1Ssse3(const TIEDenseRowArgs& a);
