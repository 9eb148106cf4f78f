#pragma once
// Gives each colour channel of a picture the value distribution of the same
// channel of a reference picture (the camera RAW reader matches its decoded
// picture to the camera's embedded preview).
#include <array>
#include <cstdint>

#include "imaging/core/bitmap.h"

// The reference must be ie24RGB, the target ie24RGB or ieRGB48 (16-bit values
// take part through their high byte); anything else is left unchanged.
void IEMatchHistogram(TIEBitmap* reference, TIEBitmap* target);
// Channel 0 blue, 1 green, 2 red; `referenceHistogram` of 256 bins over
// `referenceCount` pixels.
void IEMatchChannel(TIEBitmap* target, int32_t channel, const std::array<int32_t, 256>& referenceHistogram,
                    int64_t referenceCount);
