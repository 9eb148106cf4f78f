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
// ie1g source is box-reduced into ie24RGB instead. nullptr when no memory.
std::unique_ptr<TIEBitmap> IEResampleRegion(TIEBitmap& source, int32_t x, int32_t y, int32_t width,
                                            int32_t height, int32_t newWidth, int32_t newHeight,
                                            TResampleFilter filter, bool withAlpha, bool boxReduceOneBit);
