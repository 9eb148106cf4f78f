#pragma once
// Helpers of the renderer (TIEBitmap::RenderTo and its wrappers live with the
// container's declaration in bitmap.h).
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"

// The rectangle (x, y, width, height) of `source` resampled with `filter` to
// newWidth x newHeight in a new container: ie1g for an ie1g source with a
// projection filter, ie24RGB otherwise (other formats are converted first).
// With `withAlpha` the alpha channel goes along. With `boxReduceOneBit` an
// ie1g source is box-reduced into ie24RGB instead. With `window` (inside
// newWidth x newHeight, not empty) only that part of the result is returned,
// as a picture of its size with the same pixels, made alone (but for a 1-bit
// source kept at its size), so a result far larger than the window costs no
// more than the window. nullptr when no memory or for a window outside.
std::unique_ptr<TIEBitmap> IEResampleRegion(TIEBitmap& source, int32_t x, int32_t y, int32_t width,
                                            int32_t height, int32_t newWidth, int32_t newHeight,
                                            TResampleFilter filter, bool withAlpha, bool boxReduceOneBit,
                                            const TRect* window = nullptr);

// The part of a srcWidth x srcHeight source that RenderTo reads for these
// rectangles on a destWidth x destHeight target (empty when it draws
// nothing): a picture made only for one drawing need hold no more. Passing
// RenderTo a picture of that part, with the source rectangle moved by the
// part's corner, draws the same pixels.
TRect IERenderSourcePart(int32_t srcWidth, int32_t srcHeight, int32_t destWidth, int32_t destHeight, int32_t xDst,
                         int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                         int32_t dySrc);
