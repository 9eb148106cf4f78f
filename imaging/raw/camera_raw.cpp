// The decoder's entry points: the decoding pipeline, the content test and
// the load operations of the I/O component.
#include "imaging/raw/camera_raw.h"
#include "imaging/raw/raw_startup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"
#include "imaging/core/histogram_match.h"
#include "platform/byte_reader.h"
#include "imaging/io/metadata/exif_block.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/raw/raw_decoder.h"
#include "platform/files.h"
#include "platform/runtime.h"

std::function<int64_t(TStream& stream)> IERawFindTiffHeader;
std::function<bool(TStream& stream, TIOParamsVals& params)> IERawReadTiffExifThumbnail;

namespace {

// Pixels of the sensor image at most (8 bytes each while decoding).
constexpr int64_t kMaxRawPixels = int64_t(1) << 28;

// A resolution the EXIF reader (or a host's replacement) gave, NaN included.
int32_t dpiOf(double v) { return std::isnan(v) ? 0 : TruncClamp(v, INT32_MIN, INT32_MAX); }

// EXIF fields and preview: from the TIFF structure when the stream holds one,
// else from the CIFF heap.
void readEmbeddedPreview(TStream& stream, TIOParamsVals& params, const TRawReadOptions& options) {
  stream.SetPosition(0);
  const int64_t at = options.findTiffHeader ? options.findTiffHeader(stream) : -1;
  if (at >= 0) {
    stream.SetPosition(at);
    if (options.readTiffExifThumbnail && options.readTiffExifThumbnail(stream, params)) {
      // The TIFF reader gives the EXIF resolution per inch already, whatever
      // unit the file states: scaling it by the unit again would count a
      // centimetre twice.
      params.SetDpiX(dpiOf(params.ExifXResolution));
      params.SetDpiY(dpiOf(params.ExifYResolution));
    }
  } else {
    stream.SetPosition(0);
    FindRawPreviews(stream, params);
  }
}

// The least a pixel's data can cost in the file. Most codes spend a bit or
// more on every value; a Canon block of 64 values can be two codes (its
// first difference and the block's end: 13 bits at least with every table)
// and RADC codes runs of up to eight pairs with a token and a step every
// second pair (a quarter bit a pixel at least): a flat scene costs them
// less than a bit a pixel. A DC120 picture is a JPEG, which an arithmetic
// coder or progressive runs of blocks can make almost free; its size is the
// camera's, not the file's, so no least cost applies (0).
double leastBitsPerPixel(TRawLoadProc loader) {
  if (loader == canon_compressed_load_raw || loader == radc_load_raw) return 1.0 / 8;
  if (loader == kodak_dc120_jpeg_load_raw) return 0;
  return 1.0;
}

bool hasPreview(const TIOParamsVals& params) {
  return params.ExifThumbnail && !params.ExifThumbnail->IsUnallocated();
}

void copyOptions(TRawContext& c, const TIOParamsVals& params, const TIOProgressRecord& progress) {
  // A host's value that is no number, or none a float holds, takes the
  // default.
  const auto option = [](double v, float fallback) {
    return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max() ? static_cast<float>(v) : fallback;
  };
  c.Gamma = option(params.RawGamma, 0.6f);
  c.Brightness = option(params.RawBrightness, 1.0f);
  if (params.RawAutoAdjustColors && hasPreview(params)) c.Brightness = 0.5f;
  c.RedScale = option(params.RawRedScale, 1.0f);
  c.BlueScale = option(params.RawBlueScale, 1.0f);
  c.FourColorRgb = params.RawFourColorRGB;
  c.QuickInterpolate = params.RawQuickInterpolate;
  c.UseAutoWB = params.RawUseAutoWB;
  c.UseCameraWB = params.RawUseCameraWB;
  c.DocumentMode = false;
  c.UseSecondary = false;
  c.FujiLayout = false;
  c.Progress = progress;
}

// False when the loader found no sensor data to read (it gave up before its
// first value), or when a file known by its size alone holds nothing but
// zeros (nothing in it says it is a camera's): such a file is refused, never
// written as a picture of nothing. Sensor data of a file that names its
// camera and are all dark (a shot with the lens capped) are a black picture.
bool decodePixels(TRawContext& c, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
  c.Stream->ClearPastEnd();
  c.LoadRawProc(c);
  RawNoteCutShort(c);
  if (!c.Damaged.empty()) {
    progress.Abort(c.Damaged);
    return false;
  }
  const auto dark = [](const std::array<uint16_t, 4>& p) { return p == std::array<uint16_t, 4>{}; };
  if (c.ValuesRead == 0 || (c.IdentifiedBySize && std::all_of(c.Image.begin(), c.Image.end(), dark))) {
    progress.Abort("the camera's sensor data could not be read");
    return false;
  }
  c.Height = c.IHeight;
  c.Width = c.IWidth;
  c.QuickInterpolate = true;
  if (c.IsFoveon)
    foveon_interpolate(c);
  else
    ScaleChannels(c);
  progress.Report(70);
  if (c.Shrink) c.FilterPattern = 0;
  c.Trim = 0;
  if (c.FilterPattern != 0 && !c.DocumentMode) {
    c.Trim = 1;
    interpolate_bilinear(c);
  }
  ConvertToRgb(c);
  progress.Report(85);
  params.BitsPerSample = params.NativePixelFormat ? 16 : 8;
  params.SamplesPerPixel = 3;
  WriteRawOutput(c, bitmap, params.NativePixelFormat);
  progress.Report(90);
  if (c.FujiLayout) RotateFujiLayout(bitmap);
  return true;
}

}  // namespace

TRawReadOptions RawReadOptionsNow() {
  return {.defaultDpi = IECurrentDefaultDpi(), .findTiffHeader = IERawFindTiffHeader,
          .readTiffExifThumbnail = IERawReadTiffExifThumbnail};
}

void ReadRawStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                   TIOProgressRecord& progress, const TRawReadOptions& options) {
  // The camera's own preview stands in for the picture when one is asked
  // for and the file holds one.
  if (params.RawGetExifThumbnail) {
    if (params.ExifThumbnail) params.ExifThumbnail->ReleaseStorage(true);
    params.SetRawGetExifThumbnail(false);
    try {
      ReadRawStream(stream, bitmap, params, true, progress, options);
    } catch (...) {
      params.SetRawGetExifThumbnail(true);
      throw;
    }
    params.SetRawGetExifThumbnail(true);
    if (hasPreview(params)) {
      bitmap.Assign(params.ExifThumbnail.get());
      return;
    }
    stream.SetPosition(0);
  }
  readEmbeddedPreview(stream, params, options);

  stream.SetPosition(0);
  TRawStream in(stream);
  TRawContext c(in);
  copyOptions(c, params, progress);
  if (IdentifyCamera(c) != 0) {
    progress.Abort("not the file of a camera this decoder knows, or no sensor data found in it");
    return;
  }

  params.RawCameraName = c.Make + " " + c.Model + " " + c.Model2;
  params.SetDpiX(options.defaultDpi.x);
  params.SetDpiY(options.defaultDpi.y);
  params.FreePalette();
  params.Width = c.Width - 2;
  params.Height = c.Height - 2;
  params.OriginalWidth = params.Width;
  params.OriginalHeight = params.Height;

  if (!preview) {
    c.Shrink = (params.RawHalfSize && c.FilterPattern != 0) ? 1 : 0;
    c.IHeight = (c.Height + c.Shrink) >> c.Shrink;
    c.IWidth = (c.Width + c.Shrink) >> c.Shrink;
    // A picture larger than the decoder holds, or than the file could carry
    // at the least its loader's codes spend, is damaged: it is refused like
    // an unknown file.
    if (!IEPixelBudget(c.Width, c.Height, in.Size(), leastBitsPerPixel(c.LoadRawProc)) ||
        int64_t(c.IWidth) * c.IHeight > kMaxRawPixels ||
        !IEPixelBudget(std::max(c.RawWidth, 1), std::max(c.RawHeight, 1))) {
      progress.Abort("the sensor size is more than the file can hold");
      return;
    }
    c.Image = RawBuffer<std::array<uint16_t, 4>>(int64_t(c.IWidth) * c.IHeight, "ReadRawStream()");
    if (!decodePixels(c, bitmap, params, progress)) return;
  }
  if (params.RawAutoAdjustColors && hasPreview(params) && !bitmap.IsUnallocated())
    IEMatchHistogram(params.ExifThumbnail.get(), &bitmap);
  progress.Report(100);
}

namespace {
// Whether a camera is identified, and whether by the stream's size alone.
bool identifyRaw(TStream& stream, bool* bySize) {
  int64_t pos = 0;
  try {
    pos = stream.Position();
    bool known = false;
    {
      TRawStream in(stream);
      TRawContext c(in);
      known = IdentifyCamera(c) == 0;
      if (bySize) *bySize = c.IdentifiedBySize;
    }
    stream.SetPosition(pos);
    return known;
  } catch (...) {
    try {
      stream.SetPosition(pos);
    } catch (...) {
    }
    return false;
  }
}
}  // namespace

bool IsRawStream(TStream& stream) { return identifyRaw(stream, nullptr); }

bool IsRawStreamBySizeOnly(TStream& stream) {
  bool bySize = false;
  return identifyRaw(stream, &bySize) && bySize;
}

void IERegisterCameraRawFormat() {
  if (!IERawFindTiffHeader) IERawFindTiffHeader = FindTiffHeader;
  if (!IERawReadTiffExifThumbnail) IERawReadTiffExifThumbnail = ReadTiffExifThumbnail;
  // The format table describes the format; its filter lives above the I/O
  // library, so it is installed from here.
  const TIEFormatRow* row = IEFormatRowOf(ioftCameraRaw);
  TIOFormatOps ops;
  if (row) static_cast<TIOFrameTraits&>(ops) = row->frame;
  ops.Read = [](TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                std::unique_ptr<TIEMask>&) {
    TIEBitmap scratch;
    ReadRawStream(stream, io.GetIEBitmap() ? *io.GetIEBitmap() : scratch, io.Params(), preview, progress, RawReadOptionsNow());
  };
  // A format registered at run time that took the extension "RAW" reads
  // the picture instead.
  auto takenBy = []() -> TIOFileType {
    const TIEFileFormatInfo* entry = FindFormatByExtension("RAW");
    return entry && entry->FormatType != ioftCameraRaw ? entry->FormatType : ioftUnknown;
  };
  ops.LoadFromStream = [takenBy](TDudarEzIO& io, TStream& stream) {
    if (const TIOFileType other = takenBy(); other != ioftUnknown) {
      io.LoadFromStreamAs(stream, other);
      return 0;
    }
    io.LoadStreamFrame(ioftCameraRaw, *IEFormatOps(ioftCameraRaw), stream);
    return 0;
  };
  ops.LoadFromFile = [takenBy](TDudarEzIO& io, const std::string& fileName) {
    if (const TIOFileType other = takenBy(); other != ioftUnknown) {
      TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
      io.LoadFromStreamAs(file, other);
      return 0;
    }
    io.LoadFileFrame(ioftCameraRaw, *IEFormatOps(ioftCameraRaw), fileName);
    return 0;
  };
  IERegisterFormatOps(ioftCameraRaw, std::move(ops));
  IESetDetectTest(row ? row->slot : idsCameraRaw, IsRawStream);
  IESetRawSizeOnlyTest(IsRawStreamBySizeOnly);
}

void IERegisterCameraRawStartup() {
  static bool added = false;
  if (!added) {
    IEAddImageIOStartupStep(IERegisterCameraRawFormat);
    added = true;
  }
}
