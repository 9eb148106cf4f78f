#pragma once
// Portable bitmaps, graymaps and pixmaps (P1 to P6, text and binary).
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"

struct TPnmReadOptions {
  bool headerOnly = false;
  TIEDefaultDpi defaultDpi = {};  // where the file gives no resolution
};

// A magic P1..P6 followed by a positive width and height. The position is
// left unchanged.
bool IsPnmStream(TStream& stream);
// Never raises: a header without a positive size or maximum, an unknown magic
// or a maximum above 65535 set the abort flag; a short file keeps the rows read.
void ReadPnmStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TPnmReadOptions& options = {});
// P4 for one-bit pictures, P5 for grey, P6 (8 or 16 bits) for colour, by params.
// `colour` makes the grey rows.
void WritePnmStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    const TIEColourSettings& colour = {});

// The filter as the I/O component calls it (its row of the format table).
void ReadPnmForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void WritePnmForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
