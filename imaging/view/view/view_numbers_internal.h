#pragma once
// Floating to integer for view coordinates: saturating, NaN gives 0's side.
#include <cstdint>
#include <limits>

#include "platform/runtime.h"

inline int32_t ViewTrunc(double v) {
  return TruncClamp(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}
// Half to even, as the view's rounding everywhere.
inline int32_t ViewRound(double v) {
  return RoundClamp(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}
