#pragma once
// Pictures stored as bare pixels, laid out as the raw-pixel fields of the
// parameters say, and the content tests of the metafile formats (which this
// system can recognise but not draw).
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "platform/classes.h"

// Fills the picture, already allocated at the data's size and pixel format,
// from the stream: RawPixelsHeaderSize bytes skipped, rows aligned to
// RawPixelsRowAlign bits, interleaved or planar, RGB or BGR. Short data
// leaves the rest of the picture as it was.
void ReadRawPixelsStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress);

// The I/O component's raw-pixel load: the attached picture gives the size
// and pixel format.
void ReadRawPixelsForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                        std::unique_ptr<TIEMask>& mask);

// Enhanced metafile: record type 1 and " EMF" at offset 40.
bool IsEmfStream(TStream& stream);
// Windows metafile (with or without the 22-byte placeable header): type 1,
// header size 9, no parameters. Both tests leave the position unchanged and
// answer false on a stream too short for what they read.
bool IsWmfStream(TStream& stream);
