#pragma once
// The 38 blend operations of the renderer, applied per channel to a source
// and a destination pixel.
#include "imaging/core/bitmap.h"

// Combines `source` into `dest` by `mode` (0 plain copy .. 37); a mode above
// 37 leaves `dest` unchanged.
void IEApplyBlendMode(TRGB source, TRGB& dest, TIEBlendMode mode);
