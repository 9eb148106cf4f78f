#pragma once
// Camera RAW decoder: the content test that detection runs last and the
// reader in the shape of the registry's reader procedures.
#include <cstdint>
#include <functional>

#include "imaging/io/load_settings.h"
#include "platform/classes.h"

class TIEBitmap;
class TIOParamsVals;
struct TIOProgressRecord;

// Decodes the camera RAW picture that starts at position 0 of the stream
// into the bitmap (ie24RGB, or ieRGB48 with Params.NativePixelFormat) and
// fills the parameters. With preview set only the parameters are filled.
// A stream that no camera rule recognises, or whose declared picture the
// stream cannot hold, sets the abort flag and leaves the bitmap untouched;
// decoding failures raise Exception with a text that begins ": ".
struct TRawReadOptions {
  TIEDefaultDpi defaultDpi = {};  // where the EXIF block gives no resolution
  // The TIFF unit's readers (see IERawFindTiffHeader below); unset, the
  // CIFF previews are searched for instead.
  std::function<int64_t(TStream& stream)> findTiffHeader = nullptr;
  std::function<bool(TStream& stream, TIOParamsVals& params)> readTiffExifThumbnail = nullptr;
};
void ReadRawStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                   TIOProgressRecord& progress, const TRawReadOptions& options = {});
// The options a load hands the reader: the settings and hooks as they stand.
TRawReadOptions RawReadOptionsNow();

// True when a camera is identified from the stream's content; never raises,
// and the stream position is restored.
bool IsRawStream(TStream& stream);
// True when the camera is known from the stream's size alone (a headerless
// sensor dump of one of the known sizes). Never raises; position restored.
bool IsRawStreamBySizeOnly(TStream& stream);

// The TIFF unit's readers of the EXIF block and preview of TIFF-structured
// RAW files. Unset, such files get no preview and the stream is searched for
// the CIFF previews instead.
// FindTiffHeader: the offset from the position of the first TIFF header in
// the next 128 KiB, or -1; the position is restored.
extern std::function<int64_t(TStream& stream)> IERawFindTiffHeader;
// ReadTiffExifThumbnail: EXIF fields and thumbnail of the structure at the
// position; true once it was read; the position is restored.
extern std::function<bool(TStream& stream, TIOParamsVals& params)> IERawReadTiffExifThumbnail;

// Installs the camera RAW load operations and content test into the I/O
// component (a start-up step of the program, as the library sits above it).
void IERegisterCameraRawFormat();
