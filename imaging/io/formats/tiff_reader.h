#pragma once
// TIFF pictures read: both byte orders, strips and tiles, uncompressed,
// PackBits, LZW, Deflate, JPEG and old-style JPEG data, the horizontal
// predictor, chunky and planar layouts, alpha, multi-page files by index.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "imaging/io/formats/tiff_directory.h"
#include "platform/classes.h"

// --- hooks for the units that build on the reader ---------------------------

// CCITT (Compression 2, 3 and 4) rows are decoded by the fax codec, which
// installs this. Until it is set, CCITT-compressed pictures set the abort
// flag. One call decodes one row of `width` pixels into `row` (1 bit per
// pixel, most significant bit first, 1 = white, 0 = black), carrying its bit
// position and reference row (all white, 255 bytes, at a block's start) in
// `state` from row to row within a block; false reports damaged data. The
// state and parameters are the TIFF unit's own (tiff_fax_internal.h).
struct TTiffFaxState;
struct TTiffFaxParams;
using TTiffFaxDecodeRowProc = bool (*)(std::span<const uint8_t> block, const TTiffFaxParams& fax, TTiffFaxState& state,
                                       std::span<uint8_t> row);
extern TTiffFaxDecodeRowProc TiffFaxDecodeRowProc;

// The EXIF and GPS fields (and the main directory's own EXIF-style fields)
// are filled by the EXIF unit through this hook; exif and gps are null when
// the file has no such directory.
using TTiffExifFieldsProc = std::function<void(const TTIFFDirectory& main, const TTIFFDirectory* exif,
                                               const TTIFFDirectory* gps, TIOParamsVals& params)>;
extern TTiffExifFieldsProc TiffReadExifFieldsProc;

struct TTiffReadOptions {
  bool headerOnly = false;       // fill the parameters only
  // The TIFF header is read at the stream's position; its offsets count from
  // there when set, from the stream's start otherwise.
  bool relativeOffsets = false;
  bool noAlpha = false;          // extra samples are not alpha
  bool thumbnailMode = false;    // EXIF thumbnails: at most 400 x 400, bitmap cleared first
  // The codecs and the EXIF unit's fields; without a codec such data is
  // refused, without the EXIF fields they stay as they were.
  TTiffLzwDecodeProc lzwDecode = nullptr;
  TTiffFaxDecodeRowProc faxDecodeRow = nullptr;
  TTiffExifFieldsProc exifFields = nullptr;
  TIEColourSettings colour = {};
  // null, or where a picture of chunky strips without alpha hands its rows
  // as they are decoded (TDudarEzIO::StreamedResize).
  const TIEStreamedResize* streamedResize = nullptr;
};

// The options with the codecs a load uses as they stand: the parameters' own
// LZW decoder, else the installed hooks.
TTiffReadOptions TiffReadOptionsFor(const TIOParamsVals& params, TTiffReadOptions options = {});

// Reads directory params.TiffImageIndex (or its sub-image TiffSubIndex, or
// one tile TiffGetTile) into the bitmap and params. imageCount receives the
// number of directories of the main chain. Alpha, when the file has it, comes
// back in `alpha` (created when null). Never raises: a damaged file sets the
// abort flag and keeps the rows decoded before; a page that does not exist
// leaves everything untouched without an error.
void ReadTiffStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    std::unique_ptr<TIEMask>& alpha, int32_t& imageCount, const TTiffReadOptions& options = {});

// A TIFF picture for content detection: a TIFF stream that is not a
// TIFF-built camera RAW file. The position is left unchanged.
bool IsTiffPictureStream(TStream& stream);

// The filter as the I/O component calls it (its row of the format table).
void ReadTiffForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                   std::unique_ptr<TIEMask>& mask);
