#pragma once
// GIF pictures: one frame read with its colour tables, transparency and
// comments (the I/O component composes an animation's frames), and one frame
// written. The LZW codec is reached through the hooks of io_params.h.
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"

struct TGifReadOptions {
  bool headerOnly = false;          // parameters only
  bool ignoreTransparency = false;  // no mask for the transparent index
  TIEDefaultDpi defaultDpi = {};  // where the file gives no resolution
  TGifLzwDecodeProc lzwDecode = nullptr;  // null: frames are not decoded
};

// Reads frame params.GifImageIndex and counts every frame into frameCount.
// A frame with transparent pixels hands a mask back in `alpha`. Never raises
// for damaged data: it sets the abort flag.
void ReadGifStream(TStream& stream, TIEBitmap& bitmap, int32_t& frameCount, TIOParamsVals& params,
                   TIOProgressRecord& progress, std::unique_ptr<TIEMask>& alpha, const TGifReadOptions& options = {});
// Writes the bitmap as a one-frame GIF of params.BitsPerSample bits.
void WriteGifStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress);

// The filter as the I/O component calls it (its row of the format table):
// a full read composes frames 0 to GifImageIndex on the logical screen.
void ReadGifForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void WriteGifForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
// Whole loaders that return the frame count (LoadFromFileGif, LoadFromStreamGif).
void CompleteGifOps(TIOFormatOps& ops);
