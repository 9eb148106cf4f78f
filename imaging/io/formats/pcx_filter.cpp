#include "imaging/io/formats/pcx_filter.h"
#include "imaging/io/formats/picture_watch.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/streams.h"
#include "platform/byte_reader.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/formats/writer_picture.h"

namespace {

constexpr int kHeaderSize = 128;
constexpr int kEndTableSize = 768;
constexpr uint8_t kEndTableMarker = 12;
constexpr uint32_t kDcxMagic = 987654321;  // $3ADE68B1
constexpr int kDcxMaxPages = 1024;

struct PcxHeader {
  uint8_t version = 0, encoding = 0, bitsPerPixel = 0, planes = 0;
  int32_t width = 0, height = 0;
  uint16_t dpiX = 0, dpiY = 0, bytesPerLine = 0;
  TRGB table16[16];  // blue, green, red
};

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// Checks what the decoder relies on: a known encoding and depth, a window
// that is not inverted, lines long enough for the width.
bool parseHeader(std::span<const uint8_t> bytes, PcxHeader& h) {
  TByteReader r(bytes);
  if (r.U8() != 10) return false;
  h.version = r.U8();
  h.encoding = r.U8();
  h.bitsPerPixel = r.U8();
  const uint16_t xmin = r.U16LE(), ymin = r.U16LE(), xmax = r.U16LE(), ymax = r.U16LE();
  h.dpiX = r.U16LE();
  h.dpiY = r.U16LE();
  for (auto& e : h.table16) {
    e.r = r.U8();
    e.g = r.U8();
    e.b = r.U8();
  }
  r.Skip(1);
  h.planes = r.U8();
  h.bytesPerLine = r.U16LE();
  if (r.Failed() || h.encoding > 1 || h.bitsPerPixel == 0 || h.bitsPerPixel > 8) return false;
  if (xmax < xmin || ymax < ymin) return false;
  h.width = xmax - xmin + 1;
  h.height = ymax - ymin + 1;
  const int64_t need = IERowBytes(h.width, h.bitsPerPixel);
  return h.planes > 0 && h.bytesPerLine > 0 && need > 0 && h.bytesPerLine >= need;
}

// Expands the run-length or plain data into lines of a fixed length; a run
// that passes a line's end carries on into the next line.
class LineDecoder {
public:
  LineDecoder(std::span<const uint8_t> data, bool rle) : data_(data), rle_(rle) {}
  // Fills line with its bytes; bytes past the end of the data stay zero.
  // False once the data is exhausted before the line was full.
  bool Next(std::span<uint8_t> line) {
    std::fill(line.begin(), line.end(), 0);
    size_t i = 0;
    if (!rle_) {
      const size_t n = std::min(line.size(), data_.size() - pos_);
      if (n > 0) std::memcpy(line.data(), data_.data() + pos_, n);
      pos_ += n;
      return n == line.size();
    }
    while (i < line.size()) {
      if (count_ > 0) {
        const size_t n = std::min<size_t>(count_, line.size() - i);
        std::fill_n(line.begin() + static_cast<ptrdiff_t>(i), n, value_);
        i += n;
        count_ -= static_cast<int>(n);
        continue;
      }
      if (pos_ >= data_.size()) return false;
      const uint8_t b = data_[pos_++];
      if (b >= 192) {
        if (pos_ >= data_.size()) return false;
        count_ = b & 63;
        value_ = data_[pos_++];
      } else {
        line[i++] = b;
      }
    }
    return true;
  }
  // The data bytes read so far.
  size_t Used() const { return pos_; }

private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool rle_;
  int count_ = 0;
  uint8_t value_ = 0;
};

// The data bytes the rows used, once every row was read.
size_t decodeRows(const PcxHeader& h, std::span<const uint8_t> data, const TRGB* table256, TIEBitmap& bitmap,
                  TIOProgressRecord& progress) {
  LineDecoder lines(data, h.encoding == 1);
  std::vector<uint8_t> planes(static_cast<size_t>(h.bytesPerLine) * h.planes);
  const int32_t w = h.width;
  const TPictureWatch watch(bitmap, "PCX");
  for (int32_t y = 0; y < h.height; ++y) {
    if (!watch.Report(progress, static_cast<int32_t>(static_cast<int64_t>(y) * 100 / h.height))) return 0;
    if (progress.Aborted()) return 0;
    bool complete = true;
    for (int p = 0; p < h.planes; ++p)
      complete &= lines.Next(std::span(planes).subspan(static_cast<size_t>(p) * h.bytesPerLine, h.bytesPerLine));
    const uint8_t* line = planes.data();
    uint8_t* out = bitmap.Scanline(y);
    if (h.planes == 1 && h.bitsPerPixel == 8) {
      for (int32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, &table256[line[x]], 3);
    } else if (h.planes == 1 && h.bitsPerPixel == 4) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t b = line[x >> 1];
        std::memcpy(out + 3 * x, &h.table16[(x & 1) ? (b & 15) : (b >> 4)], 3);
      }
    } else if (h.planes == 1 && h.bitsPerPixel == 1) {
      std::memcpy(out, line, static_cast<size_t>((w + 7) / 8));
    } else if (h.planes == 3 && h.bitsPerPixel == 8) {
      const uint8_t *r = line, *g = line + h.bytesPerLine, *b = line + 2 * h.bytesPerLine;
      for (int32_t x = 0; x < w; ++x) {
        out[3 * x] = b[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = r[x];
      }
    } else if (h.planes == 4 && h.bitsPerPixel == 1) {
      for (int32_t x = 0; x < w; ++x) {
        int index = 0;
        for (int p = 0; p < 4; ++p)
          if (IEGetBit(line + static_cast<size_t>(p) * h.bytesPerLine, x)) index |= 1 << p;
        std::memcpy(out + 3 * x, &h.table16[index], 3);
      }
    }
    if (!complete) {
      // The file ends here: the rows that were read stay, the rest is black.
      progress.Abort("PCX: data ends in row " + std::to_string(y) + " of " + std::to_string(h.height));
      return 0;
    }
  }
  return lines.Used();
}

}  // namespace

void ReadPcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TPcxReadOptions& options) {
  try {
    const int64_t start = stream.Position();
    const int64_t available = stream.Size() - start;
    const int64_t size = options.size < 0 ? available : std::min(options.size, available);
    PcxHeader h;
    if (size < kHeaderSize || !parseHeader(IEReadStreamBytes(stream, kHeaderSize), h)) {
      progress.Abort("PCX: no PCX header, or its encoding, depth or window refused");
      return;
    }
    // Runs of 63 bytes cost 2: a file holds at most that many pixels.
    const int64_t dataBytes = size - kHeaderSize;
    if (!IEPixelBudget(h.width, h.height, dataBytes, h.bitsPerPixel * h.planes * 2.0 / 63.0)) {
      progress.Abort("PCX: " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                     " pixels beyond what the file holds or may be allocated");
      return;
    }
    params.DpiX = h.dpiX;
    params.DpiY = h.dpiY;
    if (h.dpiX == 0 || h.dpiY == 0) {
      params.DpiX = options.defaultDpi.x;
      params.DpiY = options.defaultDpi.y;
    }
    // The 256-colour table is the file's last 768 bytes, after the marker 12
    // (its marker is not needed to take it). Those bytes are no pixels: rows
    // that reach into them were cut short, and their colours are lost.
    TRGB table256[256] = {};
    const bool hasEndTable = h.planes == 1 && h.bitsPerPixel > 4;
    int64_t tableBytes = 0;
    uint8_t tableFirst = 0;  // the first of tableBytes
    if (hasEndTable && dataBytes >= kEndTableSize) {
      stream.SetPosition(start + size - kEndTableSize - 1);
      const auto bytes = IEReadStreamBytes(stream, kEndTableSize + 1);
      tableBytes = dataBytes > kEndTableSize && bytes[0] == kEndTableMarker ? kEndTableSize + 1 : kEndTableSize;
      tableFirst = tableBytes > kEndTableSize ? bytes[0] : bytes[1];
      TByteReader t(std::span<const uint8_t>(bytes).subspan(1));
      for (auto& e : table256) {
        e.r = t.U8();
        e.g = t.U8();
        e.b = t.U8();
      }
      stream.SetPosition(start + kHeaderSize);
    }
    params.BitsPerSample = h.bitsPerPixel;
    params.SamplesPerPixel = h.planes;
    params.Width = params.OriginalWidth = h.width;
    params.Height = params.OriginalHeight = h.height;
    params.PcxVersion = h.version;
    params.FreePalette();
    if (h.bitsPerPixel == 8) {
      if (h.planes == 1) params.Palette.assign(table256, table256 + 256);
    } else if (h.bitsPerPixel == 1 && h.planes == 4) {
      params.Palette.assign(h.table16, h.table16 + 16);
      params.BitsPerSample = 4;
      params.SamplesPerPixel = 1;
    } else {
      params.Palette.assign(h.table16, h.table16 + (1 << std::min<int>(h.bitsPerPixel, 4)));
    }
    params.PaletteCount = static_cast<int32_t>(params.Palette.size());
    if (options.headerOnly) return;
    // Layouts the decoder has no rows for would leave a black picture that
    // passes for one read.
    const bool decodable = (h.planes == 1 && (h.bitsPerPixel == 1 || h.bitsPerPixel == 4 || h.bitsPerPixel == 8)) ||
                           (h.planes == 3 && h.bitsPerPixel == 8) || (h.planes == 4 && h.bitsPerPixel == 1);
    if (!decodable) {
      progress.Abort("PCX: " + std::to_string(h.bitsPerPixel) + " bits in " + std::to_string(h.planes) +
                     " planes cannot be read");
      return;
    }

    if (hasEndTable && tableBytes == 0) {
      progress.Abort("PCX: the file ends before its 256-colour table");
      return;
    }
    const std::vector<uint8_t> data = IEReadStreamBytes(stream, dataBytes - tableBytes);
    if (!bitmap.Allocate(h.width, h.height, (h.bitsPerPixel == 1 && h.planes == 1) ? ie1g : ie24RGB)) {
      progress.Abort("PCX: picture could not be allocated");
      return;
    }
    bitmap.Fill(0);
    const size_t used = decodeRows(h, data, table256, bitmap, progress);
    // The marker right behind the pixels, with the table's bytes ending one
    // short of a whole table after it: the file was cut inside its table.
    const int64_t rest = static_cast<int64_t>(data.size() - used) + tableBytes;
    const uint8_t next = used < data.size() ? data[used] : tableFirst;
    if (!progress.Aborted() && hasEndTable && rest <= kEndTableSize && next == kEndTableMarker)
      progress.Abort("PCX: the file ends inside its 256-colour table");
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    progress.Abort("PCX: file could not be read");
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
namespace {

// Run-length codes one line of samples; an odd count gets a 0 appended so
// that the line decodes to an even number of bytes.
void encodeRle(std::span<const uint8_t> samples, TByteWriter& out) {
  size_t i = 0;
  while (i < samples.size()) {
    const uint8_t v = samples[i];
    size_t n = 1;
    while (i + n < samples.size() && samples[i + n] == v && n < 63) ++n;
    if (n > 1 || v >= 192) {
      out.U8(static_cast<uint8_t>(192 + n));
      out.U8(v);
    } else {
      out.U8(v);
    }
    i += n;
  }
  if (samples.size() & 1) out.U8(0);
}

struct PcxWriter {
  TStream& stream;
  TIOProgressRecord& progress;
  bool failed = false;
  void put(const void* p, size_t n) {
    if (failed) return;
    IEStreamWriteChecked(stream, failed, p, static_cast<int64_t>(n));
    if (failed) progress.Abort("PCX: the stream took fewer bytes than written");
  }
  void put(const TByteWriter& w) { put(w.Data().data(), w.Size()); }
};

// The depth a PCX file can hold nearest to the one asked for: 1 bit, a table
// of 16 or 256 colours, or 24-bit colour. Alpha and 16-bit samples are beyond
// the format, so colour stays 24-bit colour and one sample becomes a table.
int pcxDepth(TIEBitmap& bitmap, const TIOParamsVals& params) {
  const TWriterSamples s = IEWriterSamples(bitmap, params.BitsPerSample, params.SamplesPerPixel);
  const int asked = s.bits == 1 ? 1 : s.bits * s.samples;
  if (asked == 1 || asked == 4 || asked == 8 || asked == 24) return asked;
  if (s.samples >= 3) return 24;
  return s.samples == 1 && s.bits < 8 ? 4 : 8;
}

TWriterPictureRequest pcxRequest(int depth) {
  switch (depth) {
    case 1: return {.depth = TWriterDepth::Bilevel};
    case 4: return {.depth = TWriterDepth::Indexed, .colours = 16};
    case 8: return {.depth = TWriterDepth::Indexed, .colours = 256};
    default: return {.depth = TWriterDepth::Colour};
  }
}

// Lines of `planes` planes of `bytesPerLine` bytes (an even count).
struct PcxLayout {
  int depth = 24, bits = 8, planes = 1, bytesPerLine = 0, samplesPerLine = 0;
};

PcxLayout pcxLayout(int depth, int32_t w) {
  PcxLayout l;
  l.depth = depth;
  l.bits = depth == 1 ? 1 : depth == 4 ? 4 : 8;
  l.planes = depth == 24 ? 3 : 1;
  l.samplesPerLine = depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : w;
  l.bytesPerLine = l.samplesPerLine + (l.samplesPerLine & 1);
  return l;
}

void writeHeader(PcxWriter& out, const TIOParamsVals& params, const PcxLayout& l, int32_t w, int32_t h,
                 std::span<const TRGB> table16) {
  TByteWriter hdr;
  hdr.U8(10);
  hdr.U8(static_cast<uint8_t>(std::clamp(params.PcxVersion, 0, 255)));
  hdr.U8(params.PcxCompression ? 1 : 0);
  hdr.U8(static_cast<uint8_t>(l.bits));
  hdr.U16LE(0);
  hdr.U16LE(0);
  hdr.U16LE(static_cast<uint16_t>(w - 1));
  hdr.U16LE(static_cast<uint16_t>(h - 1));
  // The resolution fields hold 16 bits: a larger resolution is written as the
  // largest they hold, not as its low bits.
  hdr.U16LE(static_cast<uint16_t>(std::clamp(params.DpiX, 0, 65535)));
  hdr.U16LE(static_cast<uint16_t>(std::clamp(params.DpiY, 0, 65535)));
  for (size_t i = 0; i < 16; ++i) {
    const TRGB c = i < table16.size() ? table16[i] : TRGB{};
    hdr.U8(c.r);
    hdr.U8(c.g);
    hdr.U8(c.b);
  }
  hdr.U8(0);
  hdr.U8(static_cast<uint8_t>(l.planes));
  hdr.U16LE(static_cast<uint16_t>(l.bytesPerLine));
  hdr.U16LE(l.bits == 8 && l.planes == 3 ? 0 : 1);
  hdr.Zeros(kHeaderSize - hdr.Size());
  out.put(hdr);
}

// One line of file bytes (all planes) from row y.
void buildLine(TWriterPicture& source, const PcxLayout& l, int32_t y, std::vector<uint8_t>& indexes,
               std::vector<uint8_t>& line) {
  TIEBitmap& picture = source.Picture();
  const int32_t w = picture.Width();
  std::fill(line.begin(), line.end(), 0);
  const uint8_t* row = picture.Scanline(y);
  if (l.depth == 1) {
    std::memcpy(line.data(), row, static_cast<size_t>(l.samplesPerLine));
  } else if (l.depth == 4 || l.depth == 8) {
    source.RowIndexes(y, indexes);
    for (int32_t x = 0; x < w; ++x) {
      if (l.depth == 8)
        line[static_cast<size_t>(x)] = indexes[static_cast<size_t>(x)];
      else
        line[static_cast<size_t>(x >> 1)] |=
            static_cast<uint8_t>((indexes[static_cast<size_t>(x)] & 15) << ((x & 1) ? 0 : 4));
    }
  } else {
    for (int32_t x = 0; x < w; ++x) {
      line[static_cast<size_t>(x)] = row[3 * x + 2];
      line[static_cast<size_t>(l.bytesPerLine + x)] = row[3 * x + 1];
      line[static_cast<size_t>(2 * l.bytesPerLine + x)] = row[3 * x];
    }
  }
}

void writeRows(PcxWriter& out, TWriterPicture& source, const PcxLayout& l, bool compressed,
               const TPictureWatch& watch) {
  TIEBitmap& picture = source.Picture();
  const int32_t h = picture.Height();
  std::vector<uint8_t> indexes(static_cast<size_t>(picture.Width()));
  std::vector<uint8_t> line(static_cast<size_t>(l.bytesPerLine) * l.planes);
  TByteWriter encoded;
  for (int32_t y = 0; y < h && !out.progress.Aborted(); ++y) {
    if (!watch.Report(out.progress, static_cast<int32_t>(static_cast<int64_t>(y) * 100 / h))) return;
    buildLine(source, l, y, indexes, line);
    if (!compressed) {
      out.put(line.data(), line.size());
      continue;
    }
    encoded.Data().clear();
    for (int p = 0; p < l.planes; ++p)
      encodeRle(std::span<const uint8_t>(line).subspan(static_cast<size_t>(p) * l.bytesPerLine, l.samplesPerLine),
                encoded);
    out.put(encoded);
  }
}

// The 256-colour table after the rows.
void writeTrailer(PcxWriter& out, std::span<const TRGB> table) {
  TByteWriter end;
  end.U8(kEndTableMarker);
  for (const auto& c : table) {
    end.U8(c.r);
    end.U8(c.g);
    end.U8(c.b);
  }
  out.put(end);
}

}  // namespace

void WritePcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
  PcxWriter out{stream, progress};
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535)
    return progress.Abort("PCX: a " + std::to_string(w) + "x" + std::to_string(h) +
                          " picture does not fit the format's 16-bit sizes");
  int depth = pcxDepth(bitmap, params);
  std::optional<TWriterPicture> source(std::in_place, bitmap, pcxRequest(depth));
  if (depth == 1 && source->OwnColours()) {
    // Readers show a one-bit PCX in black and white whatever its header's
    // table says: a picture of other colours is written at its own depth.
    depth = 24;
    source.emplace(bitmap, pcxRequest(depth));
  }
  const PcxLayout layout = pcxLayout(depth, w);
  // Lines are padded to an even length: 65535 samples need 65536 bytes, which
  // the header's 16-bit field would give as 0.
  if (layout.bytesPerLine > 65535)
    return progress.Abort("PCX: lines of " + std::to_string(layout.bytesPerLine) +
                          " bytes do not fit the format's 16-bit line length");
  writeHeader(out, params, layout, w, h, depth <= 4 ? source->Table() : std::span<const TRGB>());
  writeRows(out, *source, layout, params.PcxCompression, TPictureWatch(bitmap, "PCX"));
  if (depth == 8 && !progress.Aborted()) writeTrailer(out, source->Table());
}

// ---------------------------------------------------------------------------
// DCX
// ---------------------------------------------------------------------------
namespace {

// The page offsets of the table at the stream's start; false when the magic
// is missing.
bool readDcxTable(TStream& stream, std::vector<int64_t>& pages) {
  pages.clear();
  stream.SetPosition(0);
  const auto bytes = IEReadStreamBytes(stream, 4 + 4 * kDcxMaxPages);
  TByteReader r(bytes);
  if (r.U32LE() != kDcxMagic || r.Failed()) return false;
  for (int i = 0; i < kDcxMaxPages; ++i) {
    const uint32_t offset = r.U32LE();
    if (r.Failed() || offset == 0) break;
    pages.push_back(offset);
  }
  return true;
}

// A page ends at the nearest larger page offset or at the end of the stream.
int64_t dcxPageSize(const std::vector<int64_t>& pages, size_t index, int64_t streamSize) {
  int64_t end = streamSize;
  for (int64_t o : pages)
    if (o > pages[index]) end = std::min(end, o);
  return end - pages[index];
}

}  // namespace

bool IsDcxStream(TStream& stream) {
  const int64_t saved = stream.Position();
  std::vector<int64_t> pages;
  bool ok = false;
  try {
    const int64_t size = stream.Size();
    ok = readDcxTable(stream, pages) &&
         std::all_of(pages.begin(), pages.end(), [size](int64_t o) { return o < size; });
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    ok = false;
  }
  stream.SetPosition(saved);
  return ok;
}

void ReadDcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TPcxReadOptions& options) {
  std::vector<int64_t> pages;
  if (!IsDcxStream(stream) || !readDcxTable(stream, pages) || pages.empty()) {
    // No page to read is a failure, not an empty picture.
    progress.Abort("DCX: no DCX page table, or it lists no page");
    return;
  }
  // Another page than the one asked for would pass for it.
  if (params.DcxImageIndex < 0 || static_cast<size_t>(params.DcxImageIndex) >= pages.size()) {
    progress.Abort("DCX: no page " + std::to_string(params.DcxImageIndex) + " in a container of " +
                   std::to_string(pages.size()));
    return;
  }
  const int32_t index = params.DcxImageIndex;
  params.SetImageIndex(index);
  stream.SetPosition(pages[static_cast<size_t>(index)]);
  TPcxReadOptions page = options;
  page.size = dcxPageSize(pages, static_cast<size_t>(index), stream.Size());
  ReadPcxStream(stream, bitmap, params, progress, page);
}

void WriteDcxStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
  std::vector<int64_t> pages;
  const int64_t oldSize = stream.Size();
  if (oldSize > 0 && (!IsDcxStream(stream) || !readDcxTable(stream, pages)))
    return progress.Abort("DCX: the stream holds no DCX page table to add a page to");
  const size_t count = pages.size();
  // A new container (an empty stream, as every file save makes) has one place
  // for the page: the index of a page loaded from another container would
  // leave it without one.
  const int32_t index = oldSize == 0 ? 0 : params.DcxImageIndex;
  // A position outside the container would rewrite the old pages without
  // the picture and pass for saved.
  if (index < 0 || static_cast<size_t>(index) > count)
    return progress.Abort("DCX: no page position " + std::to_string(index) + " in a container of " +
                          std::to_string(count) + " pages");
  TMemoryStream built;
  const size_t tableEntries = count + 2;
  std::vector<uint32_t> table(tableEntries, 0);
  TByteWriter head;
  head.U32LE(kDcxMagic);
  head.Zeros(4 * tableEntries);
  built.WriteBuffer(head.Data().data(), static_cast<int64_t>(head.Size()));
  size_t entry = 0, old = 0;
  std::vector<uint8_t> copy;
  for (size_t position = 0; position <= count; ++position) {
    // The table's offsets are 32-bit: a page starting beyond them is refused.
    if (built.Position() > int64_t{UINT32_MAX})
      return progress.Abort("DCX: a page would start beyond the 32-bit offsets of the page table");
    if (static_cast<size_t>(index) == position) {
      table[entry++] = static_cast<uint32_t>(built.Position());
      WritePcxStream(built, bitmap, params, progress);
    }
    if (old < count) {
      table[entry++] = static_cast<uint32_t>(built.Position());
      stream.SetPosition(pages[old]);
      copy = IEReadStreamBytes(stream, dcxPageSize(pages, old, oldSize));
      built.WriteBuffer(copy.data(), static_cast<int64_t>(copy.size()));
      ++old;
    }
  }
  if (progress.Aborted()) return;
  TByteWriter final;
  final.U32LE(kDcxMagic);
  for (uint32_t o : table) final.U32LE(o);
  built.SetPosition(0);
  built.WriteBuffer(final.Data().data(), static_cast<int64_t>(final.Size()));
  stream.SetSize(0);
  stream.SetPosition(0);
  bool failed = false;
  IEStreamWriteChecked(stream, failed, built.Memory(), built.Size());
  if (failed) progress.Abort("DCX: the stream took fewer bytes than written");
}

// ---------------------------------------------------------------------------
// The I/O component's calls
// ---------------------------------------------------------------------------
namespace {
TIEBitmap& targetOf(TDudarEzIO& io, TIEBitmap& scratch) { return io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch; }
}  // namespace

void ReadPcxForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>&) {
  TIEBitmap scratch;
  ReadPcxStream(stream, targetOf(io, scratch), io.Params(), progress, {.headerOnly = preview, .defaultDpi = IECurrentDefaultDpi()});
}

void WritePcxForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("PCX: no picture is attached");
  WritePcxStream(stream, *io.GetIEBitmap(), io.Params(), progress);
}

void ReadDcxForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>&) {
  TIEBitmap scratch;
  ReadDcxStream(stream, targetOf(io, scratch), io.Params(), progress, {.headerOnly = preview, .defaultDpi = IECurrentDefaultDpi()});
}

void WriteDcxForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("DCX: no picture is attached");
  WriteDcxStream(stream, *io.GetIEBitmap(), io.Params(), progress);
}
