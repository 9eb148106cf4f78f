/*
 * Reads and writes WBMP pictures: a header of four multi-byte integers (type, a fixed field,
 * width, height) followed by rows of one bit a pixel, padded to whole bytes. The reader checks the
 * header and the size before it allocates, then copies rows straight into a 1-bit bitmap. The
 * writer converts a copy to that format and gathers header and rows in memory before it touches
 * the stream. Both report failures through the progress record's Abort, and the two ForIO
 * functions at the end connect them to the I/O component.
 */
#include "imaging/io/formats/wbmp_filter.h"
#include "imaging/io/formats/picture_watch.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/streams.h"
#include "platform/byte_reader.h"

namespace {

// Seven bits a byte, most significant group first; at most four bytes. A
// fourth byte that says another follows leaves no value.
std::optional<uint32_t> readMultiByte(TByteReader& r) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = r.U8();
    // The bytes 0x81 0x00 give 1, then (1 << 7) | 0 = 128.
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

// As many bytes as the value needs (four hold 28 bits).
void writeMultiByte(TByteWriter& w, uint32_t v) {
  // Starts at one group so that zero still yields a byte. 300 needs two groups and is written as
  // 0x82 0x2C.
  int groups = 1;
  while (groups < 5 && (v >> (7 * groups)) != 0) ++groups;
  for (int g = groups - 1; g > 0; --g) w.U8(static_cast<uint8_t>(0x80 | ((v >> (7 * g)) & 0x7F)));
  w.U8(static_cast<uint8_t>(v & 0x7F));
}

// 268,435,455, the largest value that fits the four bytes readMultiByte accepts.
constexpr int32_t kMaxSide = (1 << 28) - 1;

}  // namespace

void ReadWbmpStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    const TWbmpReadOptions& options) {
  try {
    // Four fields of at most four bytes each, so 16 bytes hold the longest header that can be
    // accepted.
    const auto head = IEReadStreamBytes(stream, 16);
    TByteReader r(head);
    const std::optional<uint32_t> type = readMultiByte(r), fixed = readMultiByte(r);
    // An overlong size becomes 0 and is refused by the zero test below.
    const uint32_t w = readMultiByte(r).value_or(0), h = readMultiByte(r).value_or(0);
    if (r.Failed() || type != 0u || fixed != 0u || w == 0 || h == 0) {
      progress.Abort("WBMP: header missing, or its type or size refused");
      return;
    }
    // Steps back over the pixel bytes fetched along with the header: after a 4-byte header in 16
    // bytes read, 12 are given back.
    stream.SetPosition(stream.Position() - static_cast<int64_t>(head.size() - r.Position()));
    const int64_t rowBytes = (static_cast<int64_t>(w) + 7) / 8;
    // A short file is read as far as it goes; one a quarter of the size is no WBMP.
    if (!IEPixelBudget(w, h, stream.Size() - stream.Position(), 0.25)) {
      progress.Abort("WBMP: " + std::to_string(w) + "x" + std::to_string(h) +
                     " pixels beyond what the file holds or may be allocated");
      return;
    }
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    params.Width = params.OriginalWidth = static_cast<int32_t>(w);
    params.Height = params.OriginalHeight = static_cast<int32_t>(h);
    params.DpiX = options.defaultDpi.x;
    params.DpiY = options.defaultDpi.y;
    params.FreePalette();
    // A header-only read ends with the parameters filled in and the bitmap untouched.
    if (options.headerOnly) return;
    if (!bitmap.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), ie1g)) {
      progress.Abort("WBMP: picture could not be allocated");
      return;
    }
    bitmap.Fill(0);
    const auto data = IEReadStreamBytes(stream, rowBytes * h);
    TByteReader rows(data);
    const TPictureWatch watch(bitmap, "WBMP");
    for (int32_t y = 0; y < static_cast<int32_t>(h); ++y) {
      if (!watch.Report(progress, static_cast<int32_t>(static_cast<int64_t>(y) * 100 / h))) return;
      rows.Bytes(bitmap.Scanline(y), static_cast<size_t>(rowBytes));
      // A file cut inside its rows would pass its missing rows off as black.
      if (rows.Failed()) {
        progress.Abort("WBMP: the file ends in row " + std::to_string(y) + " of " + std::to_string(h));
        return;
      }
    }
  } catch (const TComponentGone&) {
    // Passed on to the caller, while other exceptions end as an abort.
    throw;
  } catch (...) {
    progress.Abort("WBMP: file could not be read");
  }
}

void WriteWbmpStream(TStream& stream, TIEBitmap& bitmap, TIOProgressRecord& progress) {
  // The conversion to one bit works on this copy, so the caller's bitmap keeps its pixel format.
  TIEBitmap copy;
  copy.Assign(&bitmap);
  copy.SetPixelFormat(ie1g);
  // The whole picture: the sizes are multi-byte integers, not bytes.
  const int32_t w = copy.Width(), h = copy.Height();
  if (w <= 0 || h <= 0) return progress.Abort("WBMP: the picture is empty");
  if (w > kMaxSide || h > kMaxSide)
    return progress.Abort("WBMP: a side over " + std::to_string(kMaxSide) + " pixels does not fit the header");
  // Nothing reaches the stream until every row is gathered, so a stop inside the loop leaves it
  // unwritten.
  TByteWriter out;
  writeMultiByte(out, 0);
  writeMultiByte(out, 0);
  writeMultiByte(out, static_cast<uint32_t>(w));
  writeMultiByte(out, static_cast<uint32_t>(h));
  const size_t rowBytes = static_cast<size_t>((w + 7) / 8);
  const TPictureWatch watch(bitmap, "WBMP");
  for (int32_t y = 0; y < h; ++y) {
    if (!watch.Report(progress, static_cast<int32_t>(static_cast<int64_t>(y) * 100 / h))) return;
    out.Bytes(copy.Scanline(y), rowBytes);
  }
  bool failed = false;
  IEStreamWriteChecked(stream, failed, out.Data().data(), static_cast<int64_t>(out.Size()));
  if (failed) progress.Abort("WBMP: the stream took fewer bytes than written");
}

void ReadWbmpForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                   std::unique_ptr<TIEMask>&) {
  // Takes the pixels when no bitmap is attached; the parameters still arrive in io.
  TIEBitmap scratch;
  ReadWbmpStream(stream, io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch, io.Params(), progress,
                 {.headerOnly = preview, .defaultDpi = IECurrentDefaultDpi()});
}

void WriteWbmpForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("WBMP: no picture is attached");
  WriteWbmpStream(stream, *io.GetIEBitmap(), progress);
}
