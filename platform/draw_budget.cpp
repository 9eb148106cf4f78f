#include "platform/draw_budget.h"

// Whatever the canvas, the work of a drawing takes some seconds at most
// (TDrawWork tells what a unit costs).

TDrawBudget::TLimits& TDrawBudget::MetafileLimits() {
  static TLimits limits{.CanvasPixels = kIEMaxPixels,
                        .CoverPerCanvas = 64,
                        .MinCoverPixels = int64_t(1) << 28,
                        .Points = int64_t(1) << 20,
                        .Glyphs = int64_t(1) << 18,
                        .MostCoverPixels = int64_t(3) << 30};
  return limits;
}

// Objects are counted from their boxes as the file is loaded, before any is
// drawn; a text lays out no more than its box shows, so a file may hold more
// characters than a metafile may draw. Objects are counted before each
// record is built: a record takes some 600 bytes, whatever it covers.
TDrawBudget::TLimits& TDrawBudget::ObjectLimits() {
  static TLimits limits{.CanvasPixels = kIEMaxPixels,
                        .CoverPerCanvas = 64,
                        .MinCoverPixels = int64_t(1) << 24,
                        .Points = int64_t(1) << 22,
                        .Glyphs = int64_t(1) << 22,
                        .Objects = int64_t(1) << 18,
                        .MostCoverPixels = int64_t(1) << 27};
  return limits;
}
