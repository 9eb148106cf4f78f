#include "imaging/io/formats/raw_pixels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/core/utils.h"
#include "platform/byte_reader.h"

void ReadRawPixelsStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w <= 0 || h <= 0) return;
  const TIEBitmapPixelFormat format = bitmap.PixelFormat();
  const double step = 100.0 / h;
  if (params.RawPixelsHeaderSize > 0) stream.Seek(params.RawPixelsHeaderSize, soCurrent);
  const int32_t align = params.RawPixelsRowAlign > 0 ? params.RawPixelsRowAlign : 8;

  const bool colour = format == ie24RGB || format == ieRGB48;
  const int planes = format == ieCMYK ? 4 : (colour ? 3 : 1);
  const bool planar = params.RawPixelsPlanar && planes > 1;
  const bool interleavedOk = format == ie1g || format == ie8p || format == ie8g || format == ieGray16 ||
                             format == ie32f || colour || format == ieCMYK;
  if (!interleavedOk) return progress.Abort("RAW: unsupported pixel format");

  if (!planar) {
    const int64_t rowBytes = IERowLength(w, bitmap.GetBitsPerPixel(), align);
    const int64_t keep = std::min<int64_t>(rowBytes, bitmap.GetRowLength());
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int32_t y = 0; y < h; ++y) {
      const bool whole = IEReadStreamUpTo(stream, row.data(), rowBytes) == rowBytes;
      std::memcpy(bitmap.Scanline(y), row.data(), static_cast<size_t>(keep));
      progress.Report(static_cast<int32_t>(y * step));
      if (!whole) break;
    }
  } else {
    const int sampleBytes = format == ieRGB48 ? 2 : 1;
    const int64_t planeRowBytes = IERowLength(w, 8 * sampleBytes, align);
    std::vector<uint8_t> row(static_cast<size_t>(planeRowBytes));
    bool whole = true;
    for (int p = 0; p < planes && whole; ++p) {
      progress.Report(planes == 4 ? 25 * p : (p == 0 ? 0 : 33 * p));
      for (int32_t y = 0; y < h && whole; ++y) {
        whole = IEReadStreamUpTo(stream, row.data(), planeRowBytes) == planeRowBytes;
        uint8_t* out = bitmap.Scanline(y);
        for (int32_t x = 0; x < w; ++x)
          std::memcpy(out + (static_cast<size_t>(x) * planes + p) * sampleBytes, &row[static_cast<size_t>(x) * sampleBytes],
                      static_cast<size_t>(sampleBytes));
      }
    }
    progress.Report(100);
  }
  if (!params.RawPixelsBgr) {
    for (int32_t y = 0; y < h; ++y) {
      if (format == ie24RGB) IESwapRB(bitmap.Scanline(y), w);
      if (format == ieRGB48) IESwapRB48(bitmap.Scanline(y), w);
    }
  }
}

void ReadRawPixelsForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                        std::unique_ptr<TIEMask>&) {
  if (preview || io.GetIEBitmap() == nullptr) return;
  ReadRawPixelsStream(stream, *io.GetIEBitmap(), io.Params(), progress);
}

bool IsEmfStream(TStream& stream) {
  const int64_t saved = stream.Position();
  const auto bytes = IEReadStreamBytes(stream, 100);
  stream.SetPosition(saved);
  TByteReader r(bytes);
  const uint32_t type = r.U32LE();
  r.Seek(40);
  return r.U32LE() == 0x464D4520u && type == 1 && !r.Failed();
}

bool IsWmfStream(TStream& stream) {
  const int64_t saved = stream.Position();
  const auto bytes = IEReadStreamBytes(stream, 40);
  stream.SetPosition(saved);
  TByteReader r(bytes);
  if (r.U32LE() == 0x9AC6CDD7u) r.Seek(22);
  else r.Seek(0);
  const uint16_t type = r.U16LE(), headerWords = r.U16LE();
  r.Skip(2 + 4 + 2 + 4);
  const uint16_t parameters = r.U16LE();
  return !r.Failed() && type == 1 && headerWords == 9 && parameters == 0;
}
