#pragma once
// PCX pictures (1, 4 and 8 bits with one plane, 24 bits as three planes,
// 16 colours as four one-bit planes; plain or run-length coded) and the DCX
// container of PCX pages.
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"

struct TPcxReadOptions {
  bool headerOnly = false;
  // Bytes of the picture from the stream's position (the 256-colour table
  // ends there); -1: up to the end of the stream.
  int64_t size = -1;
  TIEDefaultDpi defaultDpi = {};  // where the file gives no resolution
};

// Never raises: a damaged file sets the abort flag and keeps the rows read.
void ReadPcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TPcxReadOptions& options = {});
// Depth from params (BitsPerSample 1, or BitsPerSample x SamplesPerPixel of 4,
// 8 or 24); a short write sets the abort flag.
void WritePcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress);

// The DCX magic and a page table whose offsets all lie inside the stream.
// The position is left unchanged.
bool IsDcxStream(TStream& stream);
// Reads page params.DcxImageIndex (clamped to the pages there are).
void ReadDcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TPcxReadOptions& options = {});
// Inserts the picture as page params.DcxImageIndex into the container the
// stream holds (an empty stream starts a new one) and rewrites the stream.
void WriteDcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress);

// The filters as the I/O component calls them (their rows of the format table).
void ReadPcxForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void WritePcxForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
void ReadDcxForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void WriteDcxForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
