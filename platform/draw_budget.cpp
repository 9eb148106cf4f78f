#include "platform/draw_budget.h"

TDrawBudget::TLimits& TDrawBudget::MetafileLimits() {
  static TLimits limits{kIEMaxPixels, 64, int64_t(1) << 28, int64_t(1) << 20, int64_t(1) << 18};
  return limits;
}

// The floor is lower than a metafile's: an objects canvas is the objects'
// own extent, and every soft shadow is blurred over the whole of it.
TDrawBudget::TLimits& TDrawBudget::ObjectLimits() {
  static TLimits limits{kIEMaxPixels, 64, int64_t(1) << 24, int64_t(1) << 22, int64_t(1) << 22};
  return limits;
}
