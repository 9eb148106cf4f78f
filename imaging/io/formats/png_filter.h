#pragma once
// Portable Network Graphics pictures, over the PNG library: every colour
// type and depth, interlacing, transparency, palettes, background, text
// chunks and resolution.
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"

struct TPngReadOptions {
  bool headerOnly = false;  // parameters only; the bitmap is untouched
  TIEDefaultDpi defaultDpi = {};  // where the file gives no resolution
  // null, or where a non-interlaced picture without alpha hands its rows as
  // they are decoded (TDudarEzIO::StreamedResize).
  const TIEStreamedResize* streamedResize = nullptr;
};

// The first four bytes of the PNG signature. The position is left unchanged.
bool IsPngStream(TStream& stream);
// Reads one PNG from the position. Never raises: a damaged or short file sets
// the abort flag (the bitmap may be partly filled).
void ReadPngStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TPngReadOptions& options = {});
// Writes the bitmap; `alpha`, when given and not all set, is written as the
// alpha channel (or as a transparent palette entry). A library error raises
// EInvalidGraphic "Error on creating PNG"; a short write sets the abort flag.
void WritePngStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* alpha,
                    TIOProgressRecord& progress);

// The filter as the I/O component calls it (its row of the format table).
void ReadPngForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void WritePngForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
