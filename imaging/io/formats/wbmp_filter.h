#pragma once
// Wireless bitmaps (type 0: one bit a pixel, 1 = white).
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"

struct TWbmpReadOptions {
  bool headerOnly = false;
  TIEDefaultDpi defaultDpi = {};  // where the file gives no resolution
};

// A type or fixed-header field other than 0 or an empty size sets the abort flag.
void ReadWbmpStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    const TWbmpReadOptions& options = {});
// Pictures larger than 255 on a side keep their top-left part, scaled so the
// longer side is 255.
void WriteWbmpStream(TStream& stream, TIEBitmap& bitmap, TIOProgressRecord& progress);

void ReadWbmpForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                   std::unique_ptr<TIEMask>& mask);
void WriteWbmpForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
