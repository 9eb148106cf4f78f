#pragma once
// The JPEG filter: reads a JPEG stream into a TIEBitmap and its parameters,
// writes a TIEBitmap as a JPEG stream with the options of its parameters, and
// the stream walks used by detection and by the ICC profile reader.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codec_support/jpeg_exception.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/resample.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"
#include "platform/sysutils.h"


// The defaults are the I/O component's load.
struct TJpegReadOptions {
  // null, or an abbreviated datastream holding tables only (JPEG in TIFF).
  TStream* tablesStream = nullptr;
  bool headerOnly = false;
  // YCbCr rows as the file holds them, not converted to colour.
  bool keepYCbCr = false;
  // IPTC, EXIF and XMP from the markers (with resolution and orientation).
  bool readMetadata = true;
  // CMYK samples stored as the ink itself rather than 255 minus it.
  bool invertCmyk = false;
  // Pixels converted through the input profile leave its markers behind.
  bool applyIcc = true;
  bool readIcc = true;
  // -1: all rows.
  int32_t maxRows = -1;
  // Gray kept as ie8g and CMYK as ieCMYK.
  bool nativeFormat = false;
  // null, or where whole-picture reads hand their rows as they are decoded
  // (TDudarEzIO::StreamedResize).
  const TIEStreamedResize* streamedResize = nullptr;
  // null: EXIF APP1 blocks stay plain markers.
  std::function<bool(const uint8_t* data, int64_t length, TIOParamsVals& params)> readExifBlock = nullptr;
  TIEColourSettings colour = {};
};

// The options with the library's EXIF reader and colour settings as they
// stand.
TJpegReadOptions JpegReadOptionsFor(TJpegReadOptions options = {});

// Reads the datastream found within 150 bytes of the stream's position.
// Returns the rows that hold picture data. Never raises: damaged, truncated
// or unreadable data sets the progress record's abort flag and keeps the rows
// decoded so far (a datastream lacking only its end marker is whole, with a
// warning counted in JpegWarningTot).
int ReadJpegStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TJpegReadOptions& options = {});

// The defaults are the I/O component's save.
struct TJpegWriteOptions {
  // Turns CMYK-bound rows.
  TIEColourSettings colour = {};
  // Written where the parameters give no resolution.
  TIEDefaultDpi defaultDpi = {};
};

// Writes one complete datastream at the stream's position. A short write sets
// the abort flag; library errors raise EIEJpegException.
void WriteJpegStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                     const TJpegWriteOptions& options = {});

// The picture as a JPEG inside another file (PostScript, PDF): the JPEG
// settings and resolution of params in the given colour space (1 gray,
// 2 YCbCr), without params' markers. params itself is left as it was.
void WriteEmbeddedJpeg(TStream& stream, TIEBitmap& bitmap, const TIOParamsVals& params, uint8_t colorSpace,
                       TIOProgressRecord& progress);

// Position of the first FF D8 FF starting within 150 bytes of the current
// position, or -1. The position is left unchanged.
int64_t FindJpegStart(TStream& stream);
// Bytes from the current position up to and including the first EOI found by
// walking the segments (to the end of the stream when there is none). The
// position is left unchanged.
int64_t MeasureJpegStream(TStream& stream);
// Joins the APP2 ICC profile chunks of the datastream at the position into
// params' input profile. A profile with missing chunks is not loaded. The
// position is left unchanged.
void ReadJpegIccProfile(TStream& stream, TIOParamsVals& params);

// EXIF APP1 blocks are read and built by the EXIF unit, which installs these
// at start-up; while they are empty EXIF blocks are kept as plain markers.
// Read: false when the payload is not an EXIF block; otherwise fills the
// EXIF fields (and with them DpiX/DpiY) and returns true.
extern std::function<bool(const uint8_t* data, int64_t length, TIOParamsVals& params)> IEReadExifBlockProc;
// Build: the APP1 payload ("Exif" 0 0 and the TIFF stream) of params.
extern std::function<std::vector<uint8_t>(TIOParamsVals& params)> IEBuildExifBlockProc;

// XMP APP1 payloads: the namespace signature (29 bytes with its zero) and the
// packet text.
bool IEJpegReadXmpPayload(const uint8_t* data, int64_t length, std::string& packet);
std::vector<uint8_t> IEJpegBuildXmpPayload(const std::string& packet);
bool IEJpegIsXmpPayload(const uint8_t* data, int64_t length);
// A packet too large for one segment goes out as extended XMP: a standard
// packet that names the extension by the MD5 of its text, then the text in
// numbered portions. Returns the payloads in order (one when it fits).
std::vector<std::vector<uint8_t>> IEJpegBuildXmpPayloads(const std::string& packet);
bool IEJpegIsXmpExtensionPayload(const uint8_t* data, int64_t length);
// A packet that names an extension gets the extension's descriptions joined
// in, when the markers hold it whole; else it is left as it is.
void IEJpegReadExtendedXmp(TIEMarkerList& markers, std::string& packet);
// Whether the packet names an extension of its own.
bool IEJpegXmpNamesExtension(const std::string& packet);

// What the JPEG savers do to the parameters before writing: the resolution
// resource of APP13, the IPTC, EXIF and XMP markers rebuilt from params. A
// rebuilt block that no marker can hold leaves the markers of its kind as
// they were and gives the reason (empty when every block found its place).
[[nodiscard]] std::string PrepareJpegMetadata(TIOParamsVals& params);
// Rewrites the resolution resource inside the first APP13 marker; a marker
// whose resource does not lie wholly inside it is left unchanged.
void PatchJpegResolution(TIOParamsVals& params);

// The filter as the I/O component calls it (its row of the format table): the
// library's settings become the reader's options.
void ReadJpegForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                   std::unique_ptr<TIEMask>& mask);
void WriteJpegForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
// A JPEG start of image lies within 150 bytes of the position.
bool IsJpegStream(TStream& stream);

// Installs the JPEG operations and content test into the I/O component.
void IERegisterJpegFormat();
