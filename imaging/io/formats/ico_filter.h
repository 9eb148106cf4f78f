#pragma once
// Windows icons and cursors: one image of the directory read, a multi-image
// icon written, and the directory tests of content detection.
#include <memory>
#include <span>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"

struct TIcoReadOptions {
  bool headerOnly = false;
  bool ignoreTransparency = false;
  TIEDefaultDpi defaultDpi = {};  // where the file gives no resolution
};

// A directory whose every entry is plausible (reserved byte 0, a size, data
// behind the directory). The position is left unchanged.
bool IsIcoStream(TStream& stream);
bool IsCurStream(TStream& stream);
// Entry params.IcoImageIndex (CurImageIndex); an icon file that starts with
// "BM" is read as a bitmap. Transparency comes back in `alpha` (freed when
// every pixel is opaque). Never raises: a damaged entry, or an index out of
// range, sets the abort flag.
void ReadIcoStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   std::unique_ptr<TIEMask>& alpha, const TIcoReadOptions& options = {});
void ReadCurStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   std::unique_ptr<TIEMask>& alpha, const TIcoReadOptions& options = {});

struct TIcoImageSpec {
  int32_t width = 64, height = 64;
  int32_t bitCount = 8;  // 1, 4, 8, 24, 32; 0 takes the depth from params
};
// One image a spec, each resampled from the picture (ie24RGB or ie1g).
void WriteIcoStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    std::span<const TIcoImageSpec> images);

void ReadIcoForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void ReadCurForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void WriteIcoForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
