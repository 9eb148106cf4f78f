#pragma once

#include <cmath>
#include <cstdint>

#include "platform/runtime.h"

// Trunc(count * step), where step is 100 / units. The step is a rounded
// fraction, so the product can fall a hair short of the whole number it
// stands for (9 rows of 9 gave 99.999..., a load that ended at 99 %); a
// product within a hair of a whole number is taken as that number. A true
// fraction k / n lies at least 1 / n from a whole number, far more than the
// hair for any count a picture has.
inline int32_t ProgressPercent(int64_t count, double step) {
  long double p = static_cast<long double>(count) * step;
  const long double whole = std::nearbyint(p);
  if (std::fabs(p - whole) < 1e-9L) p = whole;
  return TryTruncToInt32(p).value_or(0);
}
