#pragma once
// Windows device-independent bitmaps: core, information and longer headers;
// 1, 4, 8, 16 (bit fields), 24 and 32 bits; RLE8 and RLE4; top-down and
// bottom-up rows; a 32-bit alpha byte.
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"

struct TBmpReadOptions {
  int64_t size = 0;           // bytes available from the position; 0: the file header's size
  bool headerOnly = false;    // parameters only
  bool noFileHeader = false;  // the stream starts at the information header
  bool ignoreAlpha = true;    // the fourth byte of 32-bit pixels is not alpha
  TIEDefaultDpi defaultDpi = {};  // where the file gives no resolution
};

// Reads one picture from the position. A 32-bit picture with real
// transparency hands its alpha back in `alpha` (created when null) unless
// ignoreAlpha. Never raises for damaged data: a wrong signature or an
// impossible size sets the abort flag; a short file leaves pixels unread.
void ReadBmpStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   std::unique_ptr<TIEMask>& alpha, const TBmpReadOptions& options = {});
// Writes at the depth params ask for (1, 4, 8, 24, or 32 for a picture with
// alpha); the stream must allow seeking back. A short write sets the abort flag.
void WriteBmpStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    bool saveAlpha);

// The filter as the I/O component calls it (its row of the format table).
void ReadBmpForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void WriteBmpForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
