#pragma once
// Filter numbers from outside (settings, callers) to a filter the resamplers
// know.
#include <cstdint>

#include "imaging/core/defs.h"

// Any integer to a filter: numbers outside 0..13 mean no filter.
inline TResampleFilter IEResampleFilterFromInt(int64_t v) {
  return (v >= 0 && v <= 13) ? static_cast<TResampleFilter>(v) : rfNone;
}
