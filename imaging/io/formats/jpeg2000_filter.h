#pragma once
// JPEG 2000 pictures: JP2 files and bare code streams, read and written by the
// codec library straight through the program's streams.
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"

struct TJpeg2000ReadOptions {
  bool headerOnly = false;
  TIEDefaultDpi defaultDpi = {};  // where the file gives no resolution
};

enum TJpeg2000Container : uint8_t { j2kJp2 = 0, j2kCodeStream = 1 };

// The JP2 signature box in the first 12 bytes / a code stream starting with
// its SOC and SIZ markers. Both leave the position where they found it.
bool IsJp2Stream(TStream& stream);
bool IsJ2kStream(TStream& stream);

// Reads from the position into an ie24RGB picture (ie1g for one-bit gray),
// with the alpha component, when the file marks one, as the alpha channel.
// Never raises: a stream it cannot read, a colour space it does not know and
// components it cannot place set the abort flag with a reason.
void ReadJpeg2000Stream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                        const TJpeg2000ReadOptions& options = {});

// Writes a picture at the position (one of another layout than ie24RGB and
// ie1g as its colours): gray (Jpeg2000ColorMode 0) or RGB with its alpha when
// it is not all opaque, at BitsPerSample bits when they are 8 to 16 (fewer
// for grey), else 8. Jpeg2000Rate r below 1
// compresses at the ratio 1/r, otherwise losslessly; Jpeg2000ProgressionOrder
// 0 is LRCP, 1 RLCP. A one-bit picture writes 1-bit gray (and says so in
// params). Failures set the abort flag with a reason.
void WriteJpeg2000Stream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TJpeg2000Container container,
                         TIOProgressRecord& progress);

// The filter as the I/O component calls it (the JP2 and J2K rows of the
// format table).
void ReadJpeg2000ForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                       std::unique_ptr<TIEMask>& mask);
void WriteJp2ForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
void WriteJ2kForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
