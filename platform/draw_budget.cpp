#include "platform/draw_budget.h"

TDrawBudget::TLimits& TDrawBudget::MetafileLimits() {
  static TLimits limits{kIEMaxPixels, 64, int64_t(1) << 28, int64_t(1) << 20, int64_t(1) << 18};
  return limits;
}

// Objects are counted from their boxes as the file is loaded, before any is
// drawn; a text lays out no more than its box shows, so a file may hold more
// characters than a metafile may draw. Objects are counted before each
// record is built: a record takes some 600 bytes, whatever it covers.
TDrawBudget::TLimits& TDrawBudget::ObjectLimits() {
  static TLimits limits{kIEMaxPixels, 64, int64_t(1) << 24, int64_t(1) << 22, int64_t(1) << 22, int64_t(1) << 18};
  return limits;
}
