#pragma once
// Rectangle-to-rectangle resampling of 32-bit bitmaps: separable convolution
// with a kernel, bilinear stretch and block averaging for reductions. None of
// them clips: the caller passes a dstClip inside dst and dstRect, a srcRect
// inside src, and a callback when combineOp is dmCustom.
#include <cstdint>
#include <vector>

#include "watermark/bitmap32.h"
#include "watermark/kernels.h"

struct TPointRec {
  int32_t Pos;
  int32_t Weight;  // in 1/256
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

// One axis of the convolution: a cluster of source positions and weights
// (adding up to 256) for each target coordinate of clipLo..clipHi.
TMappingTable MakeMappingTable(int dstLo, int dstHi, int clipLo, int clipHi, int srcLo, int srcHi,
                               const TCustomKernel& kernel);

void KernelResample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                    const TRect& srcRect, const TCustomKernel& kernel, TDrawMode combineOp,
                    const TPixelCombineEvent& combineCallBack);
void StretchLinear(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                   const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack);
void DraftResample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                   const TRect& srcRect, const TCustomKernel& kernel, TDrawMode combineOp,
                   const TPixelCombineEvent& combineCallBack);

// The average of a block of pixels, rows `stride` pixels apart.
using TAverageBlockProc = TColor32 (*)(int blockWidth, int blockHeight, const TColor32* first, int64_t stride);
// Bilinear mix of the pixel pair at upper (and its right neighbour) with the
// pair at lower; wx and wy hold the weight of the left and the upper pixel in
// both 16-bit halves.
using TInterpolateLinearProc = TColor32 (*)(uint32_t wx, uint32_t wy, const TColor32* upper, const TColor32* lower);
extern TAverageBlockProc AverageBlock;
extern TInterpolateLinearProc InterpolateLinear;
TColor32 AverageBlockPlain(int blockWidth, int blockHeight, const TColor32* first, int64_t stride);
TColor32 InterpolateLinearPlain(uint32_t wx, uint32_t wy, const TColor32* upper, const TColor32* lower);
TColor32 InterpolateLinearMMX(uint32_t wx, uint32_t wy, const TColor32* upper, const TColor32* lower);
// Plain forms, or the forms every x86-64 processor selects.
void ChooseResampleRoutines(bool mmx);
