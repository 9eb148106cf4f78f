#pragma once
// Targa pictures: colour-mapped, true-colour and grey, plain or run-length
// coded, with the version-2 extension area and footer, and alpha.
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"

struct TTgaReadOptions {
  bool headerOnly = false;
  bool noAlpha = false;  // ignore 32-bit pixels' and colour maps' alpha
  TIEDefaultDpi defaultDpi = {};  // where the file gives no resolution
};

// A header whose type, depth and map type are known and whose size is not 0.
// The position is left unchanged.
bool IsTgaStream(TStream& stream);
// Reads from the position. Alpha, when the file has any that is not all 0,
// comes back in `alpha` (created when null). Never raises: a damaged header
// sets the abort flag; a short file leaves its missing pixels black.
void ReadTgaStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   std::unique_ptr<TIEMask>& alpha, const TTgaReadOptions& options = {});
// Writes ie24RGB and ie1g pictures (others write nothing) at the depth that
// params ask for; `alpha`, when not null and not all set, gives 32 bits.
void WriteTgaStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* alpha,
                    TIOProgressRecord& progress);

// The filter as the I/O component calls it (its row of the format table).
void ReadTgaForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask);
void WriteTgaForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
