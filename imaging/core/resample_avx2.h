#pragma once
// AVX2 kernels of the resampler, taken where the processor has AVX2
// (IESimdLevel); same sums and bytes as the scalar kernels of resample_simd.h.
#include "imaging/core/resample_simd.h"

void IEDenseRow3Avx2(const TIEDenseRowArgs& a);
void IEDenseRow1Avx2(const TIEDenseRowArgs& a);
// acc[i] += wa * a[i] + wb * b[i] as IEAddRowPairScalar, but each whole
// block of 32 sums is kept in an order of its own: IEFinishRowAvx2 reads it,
// IEAvx2SumsInOrder puts it back in order.
void IEAddRowPairAvx2(const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb, int32_t* acc, size_t count,
                      bool first = false);
void IEFinishRowAvx2(const int32_t* acc, size_t count, int32_t top, uint32_t magic, int shift, uint8_t* out);
void IEAvx2SumsInOrder(int32_t* acc, size_t count);
// The area resampler's plain sum over one row given as doubles, three per
// pixel from pixel firstX on and one readable value beyond the last, into
// four accumulators a destination pixel (the fourth unused): the same
// products and the same order of additions per channel as the scalar sum, so
// the same doubles. The taps of each run are consecutive pixels.
void IEAreaSum3Avx2(const TIEAreaTap* taps, const TIEAreaRun* runs, size_t runCount, const double* row,
                    int32_t firstX, double I, double* acc4);
// out[i] = in[i] as doubles for i < count, and out[count] = 0.
void IEBytesToDoublesAvx2(const uint8_t* in, size_t count, double* out);
// Three bytes a pixel from four accumulators a pixel:
// clamp(nearbyint(acc * norm), 0, 255) in round-to-nearest mode.
void IEAreaFinish3Avx2(const double* acc4, size_t pixels, double norm, uint8_t* out);
