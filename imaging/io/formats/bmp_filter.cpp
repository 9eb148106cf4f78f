#include "imaging/io/formats/bmp_filter.h"
#include "imaging/io/formats/picture_watch.h"
#include "imaging/io/progress_percent.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/streams.h"
#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "platform/runtime.h"
#include "imaging/io/formats/writer_picture.h"

namespace {

constexpr int kFileHeader = 14;
constexpr int kCoreHeader = 12;
constexpr int kInfoHeader = 40;
constexpr int kV3Header = 64;  // the longest header kept; longer ones are skipped
enum : uint32_t { kNone = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

struct BmpHeader {
  int64_t start = 0;
  uint32_t offset = 0;
  int64_t size = 0;  // bytes available from start
  int32_t width = 0, height = 0;
  bool topDown = false;
  uint16_t bits = 0;
  uint32_t compression = kNone;
  int64_t dataSize = 0;
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  uint32_t alphaMask = 0;
  bool bitFields = false;  // the masks came from the file
  bool headerCut = false;  // the file ends inside the information header
  // The colour table as read, and the 256 entries indexes are looked up in
  // (entries the file did not give are black).
  std::vector<TRGB> table;
  std::array<TRGB, 256> lookup{};
};

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// File header, information header, colour table and masks. False: not a BMP.
bool parseHeader(TStream& stream, const TBmpReadOptions& o, TIOParamsVals& p, BmpHeader& h) {
  h.start = stream.Position();
  h.size = o.size;
  if (o.noFileHeader) {
    h.offset = 0;
    const int64_t fileSize = stream.Size() - h.start;
    if (fileSize != 0 && h.size <= 0) h.size = fileSize;
  } else {
    const auto fh = IEReadStreamBytes(stream, kFileHeader);
    TByteReader r(fh);
    const uint16_t type = r.U16LE();
    const uint32_t fileSize = r.U32LE();
    r.Skip(4);
    h.offset = r.U32LE();
    if (r.Failed() || type != 0x4D42) return false;
    if (fileSize != 0 && h.size <= 0) h.size = fileSize;
  }
  const int64_t headerStart = stream.Position();
  const auto sizeBytes = IEReadStreamBytes(stream, 4);
  stream.SetPosition(headerStart);
  const uint32_t headerSize = TByteReader(sizeBytes).U32LE();
  p.FreePalette();
  uint32_t coloursUsed = 0;
  size_t entryBytes = 4;
  bool masksInHeader = false;
  if (headerSize == kCoreHeader) {
    const auto hb = IEReadStreamBytes(stream, kCoreHeader);
    h.headerCut = hb.size() < kCoreHeader;
    TByteReader r(hb);
    r.Skip(4);
    h.width = r.U16LE();
    h.height = r.U16LE();
    r.Skip(2);
    h.bits = r.U16LE();
    p.BmpVersion = 2;
    p.SetDpiX(o.defaultDpi.x);
    p.SetDpiY(o.defaultDpi.y);
    if (h.bits <= 8) coloursUsed = 1u << h.bits;
    entryBytes = 3;
  } else {
    std::vector<uint8_t> hb = IEReadStreamBytes(stream, std::min<uint32_t>(headerSize, kV3Header));
    // Width, height and depth take the first 16 bytes of any such header.
    h.headerCut = hb.size() < std::max<uint32_t>(std::min<uint32_t>(headerSize, kV3Header), 16);
    hb.resize(kV3Header, 0);
    if (headerSize > kV3Header) stream.Seek(static_cast<int64_t>(headerSize) - kV3Header, 1);
    TByteReader r(hb);
    r.Skip(4);
    const int64_t width = r.I32LE();
    int64_t height = r.I32LE();
    r.Skip(2);
    h.bits = r.U16LE();
    h.compression = r.U32LE();
    h.dataSize = r.U32LE();
    const int32_t ppmX = r.I32LE(), ppmY = r.I32LE();
    coloursUsed = r.U32LE();
    r.Skip(4);
    // Headers of 52 bytes and more carry the bit-field masks themselves (and
    // from 56 bytes the alpha mask); reading them after the header would take
    // pixels or the table for masks.
    h.bitFields = h.compression == kBitFields || h.compression == kAlphaBitFields;
    if (h.bitFields && headerSize >= 52) {
      for (auto& m : h.masks) m = r.U32LE();
      if (headerSize >= 56) h.alphaMask = r.U32LE();
      masksInHeader = true;
    }
    p.BmpVersion = headerSize == kV3Header ? 3 : headerSize == kInfoHeader ? 1 : 0;
    if (height < 0) {
      height = -height;
      h.topDown = true;
    }
    // Widths and heights that do not fit are refused later, as not positive.
    h.width = width > std::numeric_limits<int32_t>::max() || width < 0 ? -1 : static_cast<int32_t>(width);
    h.height = height > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(height);
    p.SetDpiX(IEDpiOfPixelsPerMetre(ppmX, o.defaultDpi.x, 65535));
    p.SetDpiY(IEDpiOfPixelsPerMetre(ppmY, o.defaultDpi.y, 65535));
    if (coloursUsed > 256) coloursUsed = 0;
    if (coloursUsed == 0 && h.bits <= 8) coloursUsed = 1u << h.bits;
  }
  // Masks that follow a short header come before the colour table.
  if (h.bitFields && headerSize != kCoreHeader && !masksInHeader) {
    const bool withAlpha = h.compression == kAlphaBitFields;
    const auto mb = IEReadStreamBytes(stream, withAlpha ? 16 : 12);
    TByteReader r(mb);
    for (auto& m : h.masks) m = r.U32LE();
    if (withAlpha) h.alphaMask = r.U32LE();
  }
  p.Width = p.OriginalWidth = h.width;
  p.Height = p.OriginalHeight = h.height;
  if (coloursUsed > 0) {
    const auto tb = IEReadStreamBytes(stream, static_cast<int64_t>(coloursUsed * entryBytes));
    TByteReader r(tb);
    h.table.resize(coloursUsed);
    for (uint32_t i = 0; i < coloursUsed; ++i) {
      TRGB& e = h.table[i];
      e.b = r.U8();
      e.g = r.U8();
      e.r = r.U8();
      if (entryBytes == 4) r.Skip(1);
      if (i < 256) h.lookup[i] = e;
    }
    p.Palette = h.table;
    p.PaletteCount = static_cast<int32_t>(coloursUsed);
  }
  p.BmpCompression = (h.compression == kRle8 || h.compression == kRle4) ? 1 : 0;
  if (h.offset != 0) stream.SetPosition(h.start + h.offset);
  if (h.size > 0) h.dataSize = h.size - (stream.Position() - h.start);
  // Never more than the stream still holds; a file that gives no size at all
  // holds its data up to its end.
  const int64_t rest = std::max<int64_t>(0, stream.Size() - stream.Position());
  h.dataSize = h.dataSize > 0 ? std::min(h.dataSize, rest) : rest;
  return true;
}

void setDepthParams(const BmpHeader& h, TIOParamsVals& p) {
  switch (h.bits) {
    case 1: p.BitsPerSample = 1, p.SamplesPerPixel = 1; break;
    case 4: p.BitsPerSample = 4, p.SamplesPerPixel = 1; break;
    case 8: p.BitsPerSample = 8, p.SamplesPerPixel = 1; break;
    case 16: p.BitsPerSample = 5, p.SamplesPerPixel = 3; break;
    case 24: p.BitsPerSample = 8, p.SamplesPerPixel = 3; break;
    case 32: p.BitsPerSample = 8, p.SamplesPerPixel = 4; break;
    default: break;
  }
}

// Reports before a row, only when the percentage changed (the first always).
// False once a handler changed the picture.
struct RowProgress {
  TIOProgressRecord& progress;
  const TPictureWatch& watch;
  int32_t last = -1;
  bool Row(int32_t rowsRead) {
    const int32_t percent = ProgressPercent(rowsRead, progress.Step);
    const bool report = percent != last || rowsRead == 0;
    last = percent;
    return !report || watch.Report(progress, percent);
  }
};

// One colour channel of a bit-field pixel: the mask's bits taken from its
// lowest set bit and widened to 8 bits. 16-bit samples are widened by a
// shift, as stored 16-bit pictures have always been read; wider pixels, whose
// masks may hold any number of bits, are scaled so that a full sample stays
// full.
struct MaskChannel {
  uint32_t mask = 0;
  int shift = 0, width = 0;
  bool scale = false;
  MaskChannel() = default;
  MaskChannel(uint32_t m, bool scaleUp) : mask(m), width(IEMaskBitWidth(m)), scale(scaleUp) {
    if (m != 0)
      while (!((m >> shift) & 1)) ++shift;
  }
  uint8_t Get(uint32_t v) const {
    if (width == 0) return 0;
    const uint32_t s = (v & mask) >> shift;
    if (width >= 8) return static_cast<uint8_t>(s >> (width - 8));
    if (!scale) return static_cast<uint8_t>(s << (8 - width));
    const uint32_t max = (1u << width) - 1;
    return static_cast<uint8_t>((s * 255 + max / 2) / max);
  }
};

class BmpDecoder {
public:
  BmpDecoder(TStream& stream, TIEBitmap& bitmap, const BmpHeader& h, TIOProgressRecord& progress, bool native)
      : stream_(stream), b_(bitmap), h_(h), progress_(progress), native_(native), watch_(bitmap, "BMP") {}

  void Uncompressed(std::unique_ptr<TIEMask>& alpha, bool ignoreAlpha) {
    const int64_t rowBytes = IERowBytes(h_.width, h_.bits, 4);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes) + 32, 0);
    const int32_t w = h_.width;
    const bool scale = h_.bits == 32;
    const MaskChannel red(h_.masks[0], scale), green(h_.masks[1], scale), blue(h_.masks[2], scale),
        opacity(h_.alphaMask, scale);
    bool anyAlpha = false;
    // Bit-field pixels carry alpha only where a mask says so.
    if (h_.bits == 32 && h_.bitFields && h_.alphaMask == 0) ignoreAlpha = true;
    if (h_.bits == 32 && !ignoreAlpha) {
      if (!alpha) alpha = std::make_unique<TIEMask>();
      alpha->Prepare(w, h_.height, 8);
      alpha->FillAll(255);
    }
    RowProgress report{progress_, watch_};
    for (int32_t i = 0; i < h_.height && !progress_.Aborted(); ++i) {
      if (!report.Row(i)) break;
      std::fill(row.begin(), row.end(), 0);
      const int64_t got = IEReadStreamUpTo(stream_, row.data(), rowBytes);
      // The last row's padding may be left out; its pixels may not.
      if (got < IERowBytes(w, h_.bits)) {
        progress_.Abort("BMP: the file ends in row " + std::to_string(i) + " of " + std::to_string(h_.height));
        break;
      }
      const int32_t y = pictureRow(i);
      uint8_t* out = b_.Scanline(y);
      switch (h_.bits) {
        case 1:
          if (b_.PixelFormat() == ie1g) {
            std::memcpy(out, row.data(), static_cast<size_t>(IERowBytes(w, 1)));
          } else {
            for (int32_t x = 0; x < w; ++x) put(out, x, (row[x >> 3] >> (7 - (x & 7))) & 1);
          }
          break;
        case 4:
          for (int32_t x = 0; x < w; ++x) put(out, x, (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
          break;
        case 8:
          for (int32_t x = 0; x < w; ++x) put(out, x, row[x]);
          break;
        case 16:
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
            TRGB& px = reinterpret_cast<TRGB*>(out)[x];
            px.r = red.Get(v);
            px.g = green.Get(v);
            px.b = blue.Get(v);
          }
          break;
        case 24: std::memcpy(out, row.data(), static_cast<size_t>(w) * 3); break;
        case 32:
          if (h_.bitFields) {
            for (int32_t x = 0; x < w; ++x) {
              const uint8_t* s = row.data() + 4 * x;
              const uint32_t v = s[0] | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
              TRGB& px = reinterpret_cast<TRGB*>(out)[x];
              px.r = red.Get(v);
              px.g = green.Get(v);
              px.b = blue.Get(v);
              if (alpha && !ignoreAlpha && h_.alphaMask != 0) {
                const uint8_t a = opacity.Get(v);
                anyAlpha |= a != 0;
                alpha->SetValue(x, y, a);
              }
            }
            break;
          }
          for (int32_t x = 0; x < w; ++x) {
            std::memcpy(out + 3 * x, row.data() + 4 * x, 3);
            const uint8_t a = row[4 * x + 3];
            anyAlpha |= a != 0;
            if (alpha && !ignoreAlpha) alpha->SetValue(x, y, a);
          }
          break;
        default: break;
      }
    }
    if (alpha && !ignoreAlpha) {
      alpha->RecomputeFull();
      if (!anyAlpha || alpha->GetAllSet()) alpha.reset();
    }
  }

  // RLE8 (4-bit false) and RLE4 data of the whole picture. False when the
  // data ends before its end-of-picture code with rows still to come: the
  // file was cut short.
  bool RunLength(bool rle4) {
    const auto data = IEReadStreamBytes(stream_, h_.dataSize);
    TByteReader r(data);
    int64_t fileRow = h_.height - 1;
    int64_t x = 0;
    uint8_t* out = b_.Scanline(pictureRow(0));
    auto pixel = [&](uint8_t index) {
      if (x < h_.width) put(out, static_cast<int32_t>(x), index);
      ++x;
    };
    auto moveTo = [&](int64_t row) {
      fileRow = row;
      if (fileRow < 0) return false;
      out = b_.Scanline(pictureRow(static_cast<int32_t>(h_.height - 1 - fileRow)));
      return true;
    };
    bool ended = false;  // the end-of-picture code, or past the last row
    while (r.Remaining() >= 2 && !progress_.Aborted()) {
      const uint8_t n = r.U8(), v = r.U8();
      if (n > 0) {
        for (int k = 0; k < n; ++k) pixel(rle4 ? ((k & 1) ? v & 15 : v >> 4) : v);
        continue;
      }
      if (v == 0) {  // end of row
        if (!watch_.ReportCounter(progress_)) break;
        ++progress_.Counter;
        x = 0;
        if (!moveTo(fileRow - 1)) {
          ended = true;
          break;
        }
      } else if (v == 1) {
        ended = true;
        break;
      } else if (v == 2) {
        if (r.Remaining() < 2) break;
        const uint8_t dx = r.U8(), dy = r.U8();
        x += dx;
        if (dy && !moveTo(fileRow - dy)) {
          ended = true;
          break;
        }
      } else {
        const size_t bytes = rle4 ? (v + 1u) / 2 : v;
        auto lit = r.Bytes(std::min(bytes, r.Remaining()));
        for (int k = 0; k < v; ++k) {
          const size_t at = rle4 ? static_cast<size_t>(k) / 2 : static_cast<size_t>(k);
          if (at >= lit.size()) break;
          pixel(rle4 ? ((k & 1) ? lit[at] & 15 : lit[at] >> 4) : lit[at]);
        }
        if (lit.size() < bytes) break;
        if (bytes & 1) r.Skip(std::min<size_t>(1, r.Remaining()));
      }
    }
    // Data that stops after the last row's pixels, without its end codes, is whole.
    return ended || progress_.Aborted() || (fileRow == 0 && x >= h_.width);
  }

private:
  // Picture row of the i-th row counted from the first stored row.
  int32_t pictureRow(int32_t i) const { return h_.topDown ? i : h_.height - 1 - i; }
  void put(uint8_t* out, int32_t x, uint8_t index) {
    if (native_)
      out[x] = index;
    else
      reinterpret_cast<TRGB*>(out)[x] = h_.lookup[index];
  }

  TStream& stream_;
  TIEBitmap& b_;
  const BmpHeader& h_;
  TIOProgressRecord& progress_;
  bool native_;
  TPictureWatch watch_;
};

}  // namespace

void ReadBmpStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   std::unique_ptr<TIEMask>& alpha, const TBmpReadOptions& options) {
  BmpHeader h;
  if (!parseHeader(stream, options, params, h)) return progress.Abort("BMP: no BM file header");
  if (h.headerCut) return progress.Abort("BMP: the file ends inside its header");
  setDepthParams(h, params);
  if (h.width == 0 || h.height == 0 || options.headerOnly) return;
  // Depths and compressions the decoder has no rows for would leave an
  // allocated picture unread and be reported as read.
  const bool decodable = h.bits == 16 || h.bits == 24 || h.bits == 32 ||
                         (h.bits == 1 && h.compression == kNone) ||
                         (h.bits == 4 && (h.compression == kNone || h.compression == kRle4)) ||
                         (h.bits == 8 && (h.compression == kNone || h.compression == kRle8));
  if (!decodable)
    return progress.Abort("BMP: " + std::to_string(h.bits) + " bits a pixel with compression " +
                          std::to_string(h.compression) + " cannot be read");
  // Uncompressed rows cost their bits in the file: a header that declares
  // far more than the file holds is not believed (a cut file still loads).
  const bool runLength = h.compression == kRle8 || h.compression == kRle4;
  const double minBits = runLength ? 0 : h.bits / 16.0;
  if (!IEPixelBudget(h.width, h.height, std::max<int64_t>(0, stream.Size() - stream.Position()), minBits))
    return progress.Abort("BMP: " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                          " pixels beyond what the file holds or may be allocated");

  const bool indexed = h.bits == 4 || h.bits == 8;
  const bool native = indexed && params.NativePixelFormat;
  // A one-bit picture of other colours than black and white comes in colour,
  // as its table gives them; black and white (either way round) stays one bit.
  const bool blackAndWhite =
      h.table.size() < 2 || (h.table[0] == TRGB{0, 0, 0} && h.table[1] == TRGB{255, 255, 255}) ||
      (h.table[0] == TRGB{255, 255, 255} && h.table[1] == TRGB{0, 0, 0});
  const TIEBitmapPixelFormat format = h.bits == 1 ? (blackAndWhite ? ie1g : ie24RGB) : native ? ie8p : ie24RGB;
  if (!bitmap.Allocate(h.width, h.height, format)) return progress.Abort("BMP: picture could not be allocated");
  if (native) {
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, h.lookup[i]);
    bitmap.SetPaletteEntriesUsed(h.bits == 4 ? 16 : 256);
  }
  progress.Step = 100.0 / h.height;
  progress.Counter = 0;
  BmpDecoder decoder(stream, bitmap, h, progress, native);
  // Pixels that run-length data skips are index 0 (or black), never what the
  // memory held before.
  if (runLength) bitmap.Fill(0);
  switch (h.bits) {
    case 1:
      if (h.compression != kNone) break;
      decoder.Uncompressed(alpha, true);
      if (format == ie1g && h.table.size() >= 2 && h.table[0] == TRGB{255, 255, 255} && h.table[1] == TRGB{0, 0, 0})
        IEInvertBitmapBits(&bitmap);
      break;
    case 4:
      if (h.compression == kNone)
        decoder.Uncompressed(alpha, true);
      else if (h.compression == kRle4 && !decoder.RunLength(true))
        progress.Abort("BMP: run-length data cut short");
      break;
    case 8:
      if (h.compression == kNone)
        decoder.Uncompressed(alpha, true);
      else if (h.compression == kRle8 && !decoder.RunLength(false))
        progress.Abort("BMP: run-length data cut short");
      break;
    case 16:
    case 24: decoder.Uncompressed(alpha, true); break;
    case 32: decoder.Uncompressed(alpha, options.ignoreAlpha); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
namespace {

void flushLiterals(TByteWriter& w, const uint8_t* px, size_t k, bool rle4) {
  while (k > 0) {
    const size_t n = std::min<size_t>(k, 255);
    if (n <= 2 && rle4) {
      w.U8(static_cast<uint8_t>(n));
      w.U8(static_cast<uint8_t>((px[0] << 4) | (n == 2 ? px[1] : 0)));
    } else if (n <= 2) {
      for (size_t i = 0; i < n; ++i) w.U8(1), w.U8(px[i]);
    } else {
      w.U8(0);
      w.U8(static_cast<uint8_t>(n));
      size_t bytes = n;
      if (rle4) {
        bytes = (n + 1) / 2;
        for (size_t i = 0; i < n; i += 2)
          w.U8(static_cast<uint8_t>((px[i] << 4) | (i + 1 < n ? px[i + 1] : 0)));
      } else {
        w.Bytes(px, n);
      }
      if (bytes & 1) w.U8(0);
    }
    px += n;
    k -= n;
  }
}

// One row of indexes, ended by the end-of-row command.
void encodeRleRow(TByteWriter& w, const uint8_t* px, size_t n, bool rle4) {
  size_t lit = 0, i = 0;
  while (i < n) {
    if (i - lit > 255) {
      flushLiterals(w, px + lit, i - lit, rle4);
      lit = i;
    }
    if (i + 1 < n && px[i] == px[i + 1]) {
      flushLiterals(w, px + lit, i - lit, rle4);
      size_t run = 2;
      while (i + run < n && px[i + run] == px[i] && run < 255) ++run;
      w.U8(static_cast<uint8_t>(run));
      w.U8(rle4 ? static_cast<uint8_t>((px[i] << 4) | px[i]) : px[i]);
      i += run;
      lit = i;
    } else {
      ++i;
    }
  }
  flushLiterals(w, px + lit, n - lit, rle4);
  w.U8(0);
  w.U8(0);
}

// Bits per pixel: 1 or 4 as asked, 8 for one sample, else 32 for a picture
// with alpha and 24 without.
int bmpBits(TIEBitmap& bitmap, const TIOParamsVals& p) {
  const TWriterSamples s = IEWriterSamples(bitmap, p.BitsPerSample, p.SamplesPerPixel);
  if (s.bits == 1 || s.bits == 4) return s.bits;
  if (s.samples == 1) return 8;
  return bitmap.HasAlpha() ? 32 : 24;
}

TWriterPictureRequest bmpRequest(int bits) {
  if (bits == 1) return {.depth = TWriterDepth::Bilevel};
  // Palette pictures are written with their own indexes only when every
  // index fits the table.
  if (bits == 4 || bits == 8)
    return {.depth = TWriterDepth::Indexed, .colours = 1 << bits, .keepPalettePicture = bits == 8};
  return {.depth = TWriterDepth::Colour};
}

struct BmpOutput {
  int bits = 24;
  std::optional<TWriterPicture> source;
  TIEBitmap& picture() const { return source->Picture(); }
  std::span<const TRGB> table() const {
    return bits <= 8 ? source->Table() : std::span<const TRGB>();
  }
};

void writeHeaders(TByteWriter& w, const TIOParamsVals& p, const BmpOutput& o, int32_t width, int32_t height,
                  uint32_t compression, uint32_t fileSize, uint32_t offset, uint32_t imageSize) {
  w.U8('B');
  w.U8('M');
  w.U32LE(fileSize);
  w.U32LE(0);
  w.U32LE(offset);
  if (p.BmpVersion == 2) {
    w.U32LE(kCoreHeader);
    w.U16LE(static_cast<uint16_t>(width));
    w.U16LE(static_cast<uint16_t>(height));
    w.U16LE(1);
    w.U16LE(static_cast<uint16_t>(o.bits));
    return;
  }
  const int size = p.BmpVersion == 3 ? kV3Header : kInfoHeader;
  w.U32LE(static_cast<uint32_t>(size));
  w.U32LE(static_cast<uint32_t>(width));
  w.U32LE(static_cast<uint32_t>(height));
  w.U16LE(1);
  w.U16LE(static_cast<uint16_t>(o.bits));
  w.U32LE(compression);
  w.U32LE(imageSize);
  // Pixels per metre are signed 32-bit fields: held to 0..2^31-1, not wrapped.
  w.U32LE(static_cast<uint32_t>(RoundClamp(p.DpiX / 2.54L * 100, 0, INT32_MAX)));
  w.U32LE(static_cast<uint32_t>(RoundClamp(p.DpiY / 2.54L * 100, 0, INT32_MAX)));
  w.U32LE(o.bits <= 8 ? 1u << o.bits : 0);
  w.U32LE(o.bits <= 24 ? 1u << o.bits : 1);
  if (size == kV3Header) w.Zeros(kV3Header - kInfoHeader);
}

}  // namespace

namespace {

struct BmpWriter {
  TStream& stream;
  TIOProgressRecord& progress;
  bool failed = false;
  void put(const TByteWriter& w) {
    if (failed) return;
    IEStreamWriteChecked(stream, failed, w.Data().data(), static_cast<int64_t>(w.Size()));
    if (failed) progress.Abort("BMP: the stream took fewer bytes than written");
  }
};

// Placeholder headers and the colour table; returns the headers' size.
size_t writeHeader(BmpWriter& out, const TIOParamsVals& params, const BmpOutput& o, uint32_t compression) {
  const bool core = params.BmpVersion == 2;
  TByteWriter head;
  writeHeaders(head, params, o, o.picture().Width(), o.picture().Height(), compression, 0, 0, 0);
  const size_t headersOnly = head.Size();
  for (const TRGB& e : o.table()) {
    head.U8(e.b);
    head.U8(e.g);
    head.U8(e.r);
    if (!core) head.U8(0);
  }
  out.put(head);
  return headersOnly;
}

// The rows, bottom row first, and the end-of-picture code of run-length data.
void writeRows(BmpWriter& out, BmpOutput& o, uint32_t compression, bool saveAlpha, const TPictureWatch& watch) {
  TIEBitmap& b = o.picture();
  const int32_t width = b.Width(), height = b.Height();
  const int64_t rowBytes = IERowBytes(width, o.bits, 4);
  std::vector<uint8_t> indexes(static_cast<size_t>(std::max(width, 1)));
  TIOProgressRecord& progress = out.progress;
  progress.Step = height > 0 ? 100.0 / height : 0;
  progress.Counter = 0;
  TByteWriter row;
  for (int32_t y = height - 1; y >= 0 && !out.failed && !progress.Aborted(); --y) {
    if (!watch.ReportCounter(progress)) break;
    ++progress.Counter;
    row.Data().clear();
    const uint8_t* src = b.Scanline(y);
    if (o.bits == 4 || o.bits == 8) {
      o.source->RowIndexes(y, indexes);
      if (b.PixelFormat() != ie8p)
        for (auto& i : indexes) i = static_cast<uint8_t>(i & ((1 << o.bits) - 1));
      if (compression != kNone) {
        encodeRleRow(row, indexes.data(), static_cast<size_t>(width), o.bits == 4);
      } else if (o.bits == 8) {
        row.Bytes(indexes.data(), static_cast<size_t>(width));
      } else {
        for (int32_t x = 0; x < width; x += 2)
          row.U8(static_cast<uint8_t>((indexes[x] << 4) | (x + 1 < width ? indexes[x + 1] : 0)));
      }
    } else if (o.bits == 32) {
      for (int32_t x = 0; x < width; ++x) {
        row.Bytes(src + 3 * x, 3);
        row.U8(saveAlpha ? b.ReadAlphaAt(x, y) : 255);
      }
    } else {
      row.Bytes(src, static_cast<size_t>(IERowBytes(width, o.bits)));
    }
    if (compression == kNone) row.Zeros(static_cast<size_t>(rowBytes) - row.Size());
    out.put(row);
  }
  if (compression != kNone && !progress.Aborted()) {
    TByteWriter end;
    end.U8(0);
    end.U8(1);
    out.put(end);
  }
}

}  // namespace

void WriteBmpStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    bool saveAlpha) {
  // The core header holds sizes of 16 bits: a larger one would be written as
  // its low bits, with rows of the full width behind it.
  if (params.BmpVersion == 2 && (bitmap.Width() > 65535 || bitmap.Height() > 65535))
    return progress.Abort("BMP: a " + std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()) +
                          " picture does not fit the core header's 16-bit sizes");
  BmpOutput o;
  o.bits = bmpBits(bitmap, params);
  o.source.emplace(bitmap, bmpRequest(o.bits));
  if (o.bits <= 8) {
    params.Palette.assign(o.table().begin(), o.table().end());
    params.PaletteCount = static_cast<int32_t>(o.table().size());
  }
  const bool core = params.BmpVersion == 2;
  const uint32_t compression =
      core || params.BmpCompression != 1 ? kNone : o.bits == 8 ? kRle8 : o.bits == 4 ? kRle4 : kNone;
  BmpWriter out{stream, progress};
  const int64_t start = stream.Position();
  const size_t headersOnly = writeHeader(out, params, o, compression);
  const int64_t rowsStart = stream.Position();
  // The alpha channel is read at the picture's size: fitted before the
  // picture's measure is taken, so the fitting is no handler's change.
  if (saveAlpha) bitmap.FittedAlpha();
  writeRows(out, o, compression, saveAlpha, TPictureWatch(bitmap, "BMP"));
  if (progress.Aborted()) return;
  // The headers again, now with the sizes.
  const int64_t end = stream.Position();
  TByteWriter final;
  writeHeaders(final, params, o, o.picture().Width(), o.picture().Height(), compression,
               static_cast<uint32_t>(end - start), static_cast<uint32_t>(rowsStart - start),
               core ? 0 : static_cast<uint32_t>(end - rowsStart));
  final.Data().resize(headersOnly);
  stream.SetPosition(start);
  out.put(final);
  stream.SetPosition(end);
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------
void ReadBmpForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask) {
  TIEBitmap scratch;
  TIEBitmap& target = io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch;
  TBmpReadOptions o;
  o.headerOnly = preview;
  o.size = preview ? stream.Size() : 0;
  o.ignoreAlpha = preview || !io.Params().BmpHandleTransparency;
  o.defaultDpi = IECurrentDefaultDpi();
  ReadBmpStream(stream, target, io.Params(), progress, mask, o);
}

void WriteBmpForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("BMP: no picture is attached");
  WriteBmpStream(stream, *io.GetIEBitmap(), io.Params(), progress, io.Params().BmpHandleTransparency);
}
