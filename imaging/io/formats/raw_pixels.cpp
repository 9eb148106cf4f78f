#include "imaging/io/formats/raw_pixels.h"
#include "imaging/io/formats/picture_watch.h"
#include "imaging/io/progress_percent.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/core/utils.h"
#include "platform/byte_reader.h"

void ReadRawPixelsStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w <= 0 || h <= 0) return;
  const TIEBitmapPixelFormat format = bitmap.PixelFormat();
  const double step = 100.0 / h;
  const bool colour = format == ie24RGB || format == ieRGB48;
  const int planes = format == ieCMYK ? 4 : (colour ? 3 : 1);
  const bool planar = params.RawPixelsPlanar && planes > 1;
  const bool interleavedOk = format == ie1g || format == ie8p || format == ie8g || format == ieGray16 ||
                             format == ie32f || colour || format == ieCMYK;
  if (!interleavedOk) return progress.Abort("RAW: unsupported pixel format");
  const int32_t align = params.RawPixelsRowAlign > 0 ? params.RawPixelsRowAlign : 8;
  // Rows are counted in whole bytes: an alignment below 8 bits, or between
  // bytes, would give rows of no bytes at all.
  if (align % 8 != 0)
    return progress.Abort("RAW: a row alignment of " + std::to_string(align) + " bits is not whole bytes");
  if (params.RawPixelsHeaderSize > 0) stream.Seek(params.RawPixelsHeaderSize, soCurrent);
  const TPictureWatch watch(bitmap, "RAW");

  // Only the bytes the picture keeps are read; the padding after them is
  // skipped, so an alignment however large costs no memory. A row the data
  // ends in keeps the bytes it got; the rest of the picture stays as it was
  // and the picture is damaged.
  int32_t rowsRead = h;   // rows (of the last plane) that hold data
  int64_t lastBytes = 0;  // bytes of the row the data ended in
  bool cut = false;
  auto skip = [&stream](int64_t n) {
    if (n > 0) stream.Seek(n, soCurrent);
  };
  if (!planar) {
    const int64_t rowBytes = IERowLengthInline(w, bitmap.GetBitsPerPixel(), align);
    const int64_t keep = std::min<int64_t>(rowBytes, bitmap.GetRowLength());
    const int64_t pixelBytes = IERowLengthInline(w, bitmap.GetBitsPerPixel(), 8);
    // Of a row cut inside a pixel, the whole pixels before it.
    const int64_t unit = std::max<int64_t>(1, bitmap.GetBitsPerPixel() / 8);
    std::vector<uint8_t> row(static_cast<size_t>(keep));
    for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
      const int64_t got = IEReadStreamUpTo(stream, row.data(), keep);
      std::memcpy(bitmap.Scanline(y), row.data(), static_cast<size_t>(got < pixelBytes ? got / unit * unit : got));
      if (got < pixelBytes) {
        cut = true;
        rowsRead = y;
        lastBytes = got;
        break;
      }
      skip(rowBytes - got);
      if (!watch.Report(progress, ProgressPercent(y, step))) return;
    }
  } else {
    const int sampleBytes = format == ieRGB48 ? 2 : 1;
    const int64_t planeRowBytes = IERowLengthInline(w, 8 * sampleBytes, align);
    const int64_t pixelBytes = static_cast<int64_t>(w) * sampleBytes;
    std::vector<uint8_t> row(static_cast<size_t>(pixelBytes));
    for (int p = 0; p < planes && !cut && !progress.Aborted(); ++p) {
      if (!watch.Report(progress, planes == 4 ? 25 * p : (p == 0 ? 0 : 33 * p))) return;
      for (int32_t y = 0; y < h && !cut; ++y) {
        const int64_t got = IEReadStreamUpTo(stream, row.data(), pixelBytes);
        cut = got < pixelBytes;
        skip(planeRowBytes - got);
        uint8_t* out = bitmap.Scanline(y);
        for (int32_t x = 0; x < got / sampleBytes; ++x)
          std::memcpy(out + (static_cast<size_t>(x) * planes + p) * sampleBytes, &row[static_cast<size_t>(x) * sampleBytes],
                      static_cast<size_t>(sampleBytes));
      }
    }
    if (!cut && !watch.Report(progress, 100)) return;
  }
  if (!params.RawPixelsBgr && colour) {
    // Swapped where the data put pixels: every row once a plane is read.
    const int32_t rows = planar ? h : rowsRead;
    for (int32_t y = 0; y < rows; ++y) {
      if (format == ie24RGB) IESwapRB(bitmap.Scanline(y), w);
      if (format == ieRGB48) IESwapRB48(bitmap.Scanline(y), w);
    }
    const int32_t partial = static_cast<int32_t>(lastBytes / (format == ie24RGB ? 3 : 6));
    if (!planar && cut && partial > 0) {
      if (format == ie24RGB) IESwapRB(bitmap.Scanline(rowsRead), partial);
      if (format == ieRGB48) IESwapRB48(bitmap.Scanline(rowsRead), partial);
    }
  }
  if (cut) progress.Abort("RAW: the data end before the last row");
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
