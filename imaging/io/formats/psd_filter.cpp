#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/formats/picture_watch.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/resample.h"
#include "imaging/core/simd.h"
#include "imaging/core/zlib_streams.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/tiff_writer.h"  // EncodePackBitsRow
#include "imaging/io/metadata/icc_profile.h"
#include "imaging/io/metadata/jpeg_markers.h"
#include "platform/byte_reader.h"

namespace {

constexpr int kHeaderSize = 26;
enum : uint16_t { kBitmap = 0, kGray = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kMulti = 7, kDuotone = 8, kLab = 9 };
enum : uint16_t {
  kResResolution = 1005, kResIptc = 1028, kResThumbnail = 1036, kResIcc = 1039, kResTransparency = 1047,
  kResXmp = 1060
};
// Channel data compression.
enum : uint16_t { kRaw = 0, kPackBits = 1, kZip = 2, kZipPredicted = 3 };
constexpr int kThumbnailHeader = 28;
constexpr int32_t kMaxSide = 30000;

struct PsdHeader {
  uint16_t version = 0, channels = 0, depth = 0, mode = 0;
  uint32_t height = 0, width = 0;
};

bool parseHeader(std::span<const uint8_t> bytes, PsdHeader& h) {
  TByteReader r(bytes);
  const bool sig = r.U8() == '8' && r.U8() == 'B' && r.U8() == 'P' && r.U8() == 'S';
  h.version = r.U16BE();
  r.Skip(6);
  h.channels = r.U16BE();
  h.height = r.U32BE();
  h.width = r.U32BE();
  h.depth = r.U16BE();
  h.mode = r.U16BE();
  return !r.Failed() && sig && h.version == 1 && h.channels >= 1 && h.channels <= 24 && h.depth >= 1 &&
         h.depth <= 16 && h.mode < 10;
}

// The pixel format a mode and depth decode into; ieNoFormat when the filter
// does not decode them.
TIEBitmapPixelFormat formatOf(uint16_t mode, uint16_t depth) {
  if (mode == kBitmap) return depth == 1 ? ie1g : ieNoFormat;
  if (depth != 8 && depth != 16) return ieNoFormat;
  switch (mode) {
    case kGray:
    case kDuotone:
      return depth == 8 ? ie8g : ieGray16;
    case kIndexed:
      return depth == 8 ? ie8p : ieNoFormat;
    case kRgb:
      return depth == 8 ? ie24RGB : ieRGB48;
    case kCmyk:
      return ieCMYK;
    case kLab:
      return ieCIELab;
    default:
      return ieNoFormat;
  }
}

// The channel that carries transparency in a picture of this mode, besides -1.
int alphaChannelOf(uint16_t mode) {
  switch (mode) {
    case kGray:
    case kDuotone:
      return 1;
    case kRgb:
    case kLab:
      return 3;
    case kCmyk:
      return 4;
    default:
      return -1000;
  }
}

// How a PackBits row turned out.
enum class RowFit { whole, cutShort, overrun };

std::string rowFitText(RowFit f) {
  return f == RowFit::cutShort ? "PackBits data ends before its row is full" : "PackBits packets run past their row";
}

// Expands one PackBits row: output is clipped to the row, and a packet never
// reads past the row's own bytes. A row left unfilled (bytes ran out, or only
// no-op packets) is cut short; a packet clipped at the row's end or at the end
// of its bytes overruns: either way the row is damaged, and is kept as far as
// it was filled (the rest zero).
// `outCapacity` (at least rowBytes) is what `out` may be written up to, past
// the row: literal packets are then copied in whole 16-byte steps, which the
// row's later packets overwrite (most rows are mostly short literals).
RowFit unpackRow(std::span<const uint8_t> in, uint8_t* out, size_t rowBytes, size_t outCapacity = 0) {
  outCapacity = std::max(outCapacity, rowBytes);
  size_t i = 0, o = 0;
  bool overrun = false;
  while (o < rowBytes && i < in.size()) {
    const int n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      const size_t k = std::min<size_t>({static_cast<size_t>(n) + 1, rowBytes - o, in.size() - i});
      const size_t whole = (k + 15) & ~size_t{15};
      if (i + whole <= in.size() && o + whole <= outCapacity) {
        for (size_t j = 0; j < whole; j += 16) std::memcpy(out + o + j, in.data() + i + j, 16);
      } else {
        std::memcpy(out + o, in.data() + i, k);
      }
      overrun |= k <= static_cast<size_t>(n);
      o += k;
      i += static_cast<size_t>(n) + 1;
    } else if (n != -128) {
      if (i >= in.size()) break;
      const size_t k = std::min<size_t>(static_cast<size_t>(1 - n), rowBytes - o);
      overrun |= k < static_cast<size_t>(1 - n);
      std::memset(out + o, in[i++], k);
      o += k;
    }
  }
  if (o < rowBytes) {
    std::memset(out + o, 0, rowBytes - o);
    return RowFit::cutShort;
  }
  return overrun ? RowFit::overrun : RowFit::whole;
}

// Undoes the prediction of ZIP-with-prediction data in one row: each sample
// (a byte, or a big-endian 16-bit value) was stored as its difference from
// the one before it.
void unpredictRow(uint8_t* row, size_t rowBytes, uint16_t depth) {
  if (depth == 16) {
    uint16_t prev = 0;
    for (size_t i = 0; i + 1 < rowBytes; i += 2) {
      prev = static_cast<uint16_t>(prev + (row[i] << 8 | row[i + 1]));
      row[i] = static_cast<uint8_t>(prev >> 8);
      row[i + 1] = static_cast<uint8_t>(prev);
    }
  } else if (depth == 8) {
    for (size_t i = 1; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
  }
}

// Lab lightness: the file's 0..255 (or 0..65535) stands for L 0..100, the
// library's ieCIELab byte for L x 2.5.
constexpr int kLabWhite = 250;
uint8_t labLightnessOf8(int v) { return static_cast<uint8_t>((v * kLabWhite + 127) / 255); }
uint8_t labLightnessOf16(int v) { return static_cast<uint8_t>((int64_t(v) * kLabWhite + 32767) / 65535); }
uint8_t labLightnessToFile(int v) { return static_cast<uint8_t>(std::min(255, (v * 255 + kLabWhite / 2) / kLabWhite)); }

// ---------------------------------------------------------------------------
// Placing decoded channel rows into a picture
// ---------------------------------------------------------------------------
struct Target {
  TIEBitmap* bitmap = nullptr;
  uint16_t mode = 0, depth = 0;
  int32_t width = 0, height = 0;
  bool hasAlpha = false;  // an alpha channel was placed
  // The picture as allocated, which a progress handler may change.
  TIEBitmapPixelFormat format = ieNoFormat;
  uint64_t generation = 0;
};

// Reports the progress of rows placed into the target; false (with the
// reason) once a handler resized or reallocated the picture they go into.
bool reportRows(const Target& t, const TIOProgressRecord& progress, int32_t percent) {
  progress.Report(percent);
  TIEBitmap& b = *t.bitmap;
  if (b.Width() == t.width && b.Height() == t.height && b.PixelFormat() == t.format &&
      b.StorageGeneration() == t.generation)
    return true;
  progress.Abort("PSD: the picture was changed by an event handler");
  return false;
}

// Places one row of channel `id` (the file's channel number) at row y.
// Returns false when the channel is not one the picture keeps.
bool placeRow(Target& t, int id, int32_t y, const uint8_t* row) {
  TIEBitmap& b = *t.bitmap;
  const int32_t w = t.width;
  const bool wide = t.depth == 16;
  if (id == -1 || id == alphaChannelOf(t.mode)) {
    if (t.mode == kBitmap) return false;
    uint8_t* a = b.GetAlphaBitmap()->Scanline(y);
    if (wide)
      for (int32_t x = 0; x < w; ++x) a[x] = row[2 * x];
    else
      std::memcpy(a, row, static_cast<size_t>(w));
    t.hasAlpha = true;
    return true;
  }
  if (id < 0) return false;
  uint8_t* d = b.Scanline(y);
  switch (t.mode) {
    case kBitmap:
      if (id != 0) return false;
      // The file stores black as 1.
      for (int32_t i = 0, n = (w + 7) / 8; i < n; ++i) d[i] = static_cast<uint8_t>(~row[i]);
      if (w % 8) d[w / 8] &= static_cast<uint8_t>(0xFF00 >> (w % 8));
      return true;
    case kGray:
    case kDuotone:
    case kIndexed:
      if (id != 0) return false;
      if (t.depth == 16 && t.mode != kIndexed)
        for (int32_t x = 0; x < w; ++x) {
          const uint16_t v = static_cast<uint16_t>(row[2 * x] << 8 | row[2 * x + 1]);
          std::memcpy(d + 2 * x, &v, 2);
        }
      else
        std::memcpy(d, row, static_cast<size_t>(w));
      return true;
    case kRgb:
      if (id > 2) return false;
      if (wide) {
        for (int32_t x = 0; x < w; ++x) {
          const uint16_t v = static_cast<uint16_t>(row[2 * x] << 8 | row[2 * x + 1]);
          std::memcpy(d + 6 * x + 2 * id, &v, 2);
        }
      } else {
        uint8_t* p = d + (2 - id);
        for (int32_t x = 0; x < w; ++x, p += 3) *p = row[x];
      }
      return true;
    case kCmyk:
    case kLab: {
      const int n = t.mode == kCmyk ? 4 : 3;
      if (id >= n) return false;
      const int step = wide ? 2 : 1;
      uint8_t* p = d + id;
      if (t.mode == kLab && id == 0) {
        // The file's L runs over the whole range of its depth, ours to 250.
        if (wide)
          for (int32_t x = 0; x < w; ++x, p += n) *p = labLightnessOf16(row[2 * x] << 8 | row[2 * x + 1]);
        else
          for (int32_t x = 0; x < w; ++x, p += n) *p = labLightnessOf8(row[x]);
        return true;
      }
      const uint8_t shift = t.mode == kLab ? 128 : 0;
      for (int32_t x = 0; x < w; ++x, p += n) *p = static_cast<uint8_t>(row[x * step] - shift);
      return true;
    }
    default:
      return false;
  }
}

// Whether placeRow keeps channel `id` of a picture of this mode.
bool placedChannel(uint16_t mode, int id) {
  if (id == -1) return mode != kBitmap;
  if (id < 0) return false;
  switch (mode) {
    case kBitmap:
    case kIndexed:
      return id == 0;
    case kGray:
    case kDuotone:
      return id <= 1;
    case kRgb:
    case kLab:
      return id <= 3;
    case kCmyk:
      return id <= 4;
    default:
      return false;
  }
}

// Decodes one layer channel (its compression, then its rows) into `t`:
// raw rows, PackBits rows after their byte counts, or one zlib block of all
// rows, with or without prediction. Empty when the channel was whole; else
// why it is not (cut short, damaged rows, an unknown compression), the rows
// before the damage placed.
std::string decodeLayerChannel(TByteReader r, Target& t, int id, std::vector<uint8_t>& row) {
  const uint16_t compression = r.U16BE();
  if (r.Failed()) return "cut short";
  const size_t rowBytes = static_cast<size_t>(IERowBytes(t.width, t.depth));
  const size_t height = static_cast<size_t>(t.height);
  row.resize(rowBytes);
  switch (compression) {
    case kRaw:
      for (int32_t y = 0; y < t.height; ++y) {
        const auto in = r.Bytes(rowBytes);
        if (r.Failed()) return "cut short at row " + std::to_string(y);
        placeRow(t, id, y, in.data());
      }
      return {};
    case kPackBits: {
      std::vector<uint16_t> counts(height);
      for (auto& c : counts) c = r.U16BE();
      std::string damage;
      for (int32_t y = 0; y < t.height; ++y) {
        const auto in = r.Bytes(counts[static_cast<size_t>(y)]);
        if (r.Failed()) return "cut short at row " + std::to_string(y);
        const RowFit fit = unpackRow(in, row.data(), rowBytes);
        if (fit != RowFit::whole && damage.empty()) damage = "row " + std::to_string(y) + ": " + rowFitText(fit);
        placeRow(t, id, y, row.data());
      }
      return damage;
    }
    case kZip:
    case kZipPredicted: {
      const size_t want = rowBytes * height;
      const auto in = r.Bytes(r.Remaining());
      std::vector<uint8_t> rows;
      try {
        // One byte of room past the rows: a block that ends exactly at them
        // is then seen to end.
        rows = InflateBuffer(in.data(), static_cast<int64_t>(in.size()), static_cast<int64_t>(want) + 1,
                             static_cast<int64_t>(want) + 1);
      } catch (const std::exception& e) {
        return std::string("ZIP data unreadable: ") + e.what();
      }
      if (rows.size() != want)
        return "ZIP data of " + std::to_string(rows.size()) + " bytes, " + std::to_string(want) + " expected";
      for (size_t y = 0; y < height; ++y) {
        uint8_t* p = rows.data() + y * rowBytes;
        if (compression == kZipPredicted) unpredictRow(p, rowBytes, t.depth);
        placeRow(t, id, static_cast<int32_t>(y), p);
      }
      return {};
    }
    default:
      return "compression " + std::to_string(compression) + " not supported";
  }
}

bool allocateTarget(Target& t, TIEBitmap& bitmap, TIEBitmapPixelFormat pf, int32_t w, int32_t h) {
  t.bitmap = &bitmap;
  t.width = w;
  t.height = h;
  if (!bitmap.Allocate(w, h, pf)) return false;
  bitmap.RemoveAlpha();
  t.format = bitmap.PixelFormat();
  t.generation = bitmap.StorageGeneration();
  return true;
}

// ---------------------------------------------------------------------------
// Reader sections
// ---------------------------------------------------------------------------
struct ReadState {
  PsdHeader h;
  std::vector<uint8_t> palette;  // 768 bytes: reds, greens, blues
  int transparentIndex = -1;
  bool thumbnailDelivered = false;
  bool carriesProfile = false;
};

// Reads a 32-bit section length and that many bytes; false when the file
// ends inside it.
bool readSection(TStream& stream, std::vector<uint8_t>& out, int64_t& declared) {
  uint8_t len[4];
  declared = 0;
  if (IEReadStreamUpTo(stream, len, 4) != 4) return false;
  declared = (int64_t(len[0]) << 24) | (int64_t(len[1]) << 16) | (int64_t(len[2]) << 8) | len[3];
  IEReadStreamBytes(stream, declared, out);
  return static_cast<int64_t>(out.size()) == declared;
}

void readThumbnail(std::span<const uint8_t> data, TIEBitmap& bitmap, TIOParamsVals& params, ReadState& st,
                   const TPsdReadOptions& o) {
  if (data.size() <= kThumbnailHeader) return;
  TMemoryStream ms;
  ms.WriteBuffer(data.data() + kThumbnailHeader, static_cast<int64_t>(data.size() - kThumbnailHeader));
  ms.SetPosition(0);
  TIOParamsVals scratch(nullptr);
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TIEBitmap>();
  try {
    ReadJpegStream(ms, *params.ExifThumbnail, scratch, progress,
                   {.readMetadata = false, .colour = {.enableCms = o.enableCms}});
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    aborted = true;
  }
  if (aborted || params.ExifThumbnail->IsUnallocated()) return;
  if (o.getThumbnail) {
    bitmap.Assign(params.ExifThumbnail.get());
    st.thumbnailDelivered = true;
  }
}

void readResources(std::span<const uint8_t> section, TIEBitmap& bitmap, TIOParamsVals& params, ReadState& st,
                   const TPsdReadOptions& o) {
  TByteReader r(section);
  while (r.Remaining() > 0) {
    if (r.Position() & 1) r.Skip(1);
    if (r.Remaining() < 4) break;
    const auto sig = r.Bytes(4);
    if (std::memcmp(sig.data(), "8BIM", 4) != 0) break;
    const uint16_t id = r.U16BE();
    const uint8_t nameLength = r.U8();
    r.Skip(nameLength + ((nameLength + 1) & 1));
    const uint32_t size = r.U32BE();
    if (r.Failed() || size == 0 || size > r.Remaining()) break;
    const auto data = r.Bytes(size);
    if (size & 1) r.Skip(1);
    // A resource too short for its fields is passed over.
    TByteReader d(data);
    switch (id) {
      case kResResolution:
        if (size >= 16) {
          const uint32_t x = d.U32BE();
          d.Skip(4);
          const uint32_t y = d.U32BE();
          params.SetDpiX(static_cast<int32_t>(x / 65536));
          params.SetDpiY(static_cast<int32_t>(y / 65536));
        }
        break;
      case kResIptc:
        params.Iptc->ParseBlock(data.data(), static_cast<int64_t>(size));
        break;
      case kResThumbnail:
        readThumbnail(data, bitmap, params, st, o);
        break;
      case kResIcc:
        params.GetInputICC()->LoadFromBuffer(data.data(), static_cast<int64_t>(size));
        st.carriesProfile = true;
        break;
      case kResTransparency:
        if (size >= 2) st.transparentIndex = d.U16BE();
        break;
      case kResXmp:
        params.XmpData.assign(reinterpret_cast<const char*>(data.data()), size);
        break;
      default:
        break;
    }
  }
}

void applyTransparentIndex(TIEBitmap& b, int index) {
  if (index < 0 || index > 255) return;
  TIEBitmap* a = b.GetAlphaBitmap();
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* s = b.Scanline(y);
    uint8_t* d = a->Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) d[x] = s[x] == index ? 0 : 255;
  }
  a->RecheckAllOpaque();
}

void setPalette(TIEBitmap& b, const std::vector<uint8_t>& palette) {
  // Without a full colour table every entry is black.
  for (int i = 0; i < 256; ++i) {
    TRGB c{};
    if (palette.size() == 768) {
      c.r = palette[static_cast<size_t>(i)];
      c.g = palette[static_cast<size_t>(256 + i)];
      c.b = palette[static_cast<size_t>(512 + i)];
    }
    b.SetPaletteEntry(i, c);
  }
}

// The least a pixel costs in PackBits data: a two-byte packet gives at most
// 128 bytes.
double minBitsPerPixel(uint16_t depth, uint16_t channels) { return depth * channels * 2.0 / 128.0; }

// The least a pixel costs in channel data of a compression: deflate gives at
// most 1032 bytes for one. 0 for a compression that is not read.
double minBitsPerPixel(uint16_t depth, uint16_t channels, uint16_t compression) {
  switch (compression) {
    case kRaw: return static_cast<double>(depth) * channels;
    case kPackBits: return minBitsPerPixel(depth, channels);
    case kZip:
    case kZipPredicted: return depth * channels / 1032.0;
    default: return 0;
  }
}

struct ChannelInfo {
  int16_t id = 0;
  uint32_t length = 0;
};

struct LayerRecord {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<ChannelInfo> channels;
  uint8_t opacity = 255, clipping = 0, flags = 0;
  bool hasMask = false;
  int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
  std::string name;
};

// A rectangle the picture's limits allow; empty ones are allowed (they are
// dropped after reading).
bool rectOk(int64_t top, int64_t left, int64_t bottom, int64_t right) {
  if (bottom < top || right < left) return false;
  // Sides are kept in 32 bits, empty or not.
  if (bottom - top > INT32_MAX || right - left > INT32_MAX) return false;
  if (bottom == top || right == left) return true;
  return IEPixelBudget(right - left, bottom - top);
}

bool parseLayerRecord(TByteReader& r, LayerRecord& rec, std::string& why) {
  rec.top = r.I32BE();
  rec.left = r.I32BE();
  rec.bottom = r.I32BE();
  rec.right = r.I32BE();
  const uint16_t n = r.U16BE();
  if (r.Failed()) return why = "layer record cut short", false;
  if (!rectOk(rec.top, rec.left, rec.bottom, rec.right)) return why = "layer rectangle out of range", false;
  if (n > 56) return why = "layer of " + std::to_string(n) + " channels", false;
  for (uint16_t c = 0; c < n; ++c) rec.channels.push_back({r.I16BE(), r.U32BE()});
  const auto sig = r.Bytes(4);
  if (r.Failed() || std::memcmp(sig.data(), "8BIM", 4) != 0) return why = "layer record without its signature", false;
  r.Skip(4);  // blend mode
  rec.opacity = r.U8();
  rec.clipping = r.U8();
  rec.flags = r.U8();
  r.Skip(1);
  const uint32_t extraLength = r.U32BE();
  TByteReader extra = r.Sub(extraLength);
  if (r.Failed()) return why = "layer extra data past the section", false;
  const uint32_t maskLength = extra.U32BE();
  TByteReader mask = extra.Sub(maskLength);
  if (maskLength >= 16) {
    rec.maskTop = mask.I32BE();
    rec.maskLeft = mask.I32BE();
    rec.maskBottom = mask.I32BE();
    rec.maskRight = mask.I32BE();
    rec.hasMask = rectOk(rec.maskTop, rec.maskLeft, rec.maskBottom, rec.maskRight);
  }
  const uint32_t blendingLength = extra.U32BE();
  extra.Skip(blendingLength);
  const uint8_t nameLength = extra.U8();
  rec.name = std::string(reinterpret_cast<const char*>(extra.Bytes(nameLength).data()),
                         extra.Failed() ? 0 : nameLength);
  // The additional information blocks that follow are not used.
  return true;
}

// How the layers read are used.
struct LayerUse {
  // The layers are what the caller takes: a damaged channel makes the
  // document damaged. Otherwise they only stand beside the merged picture,
  // which does not depend on them: a damaged channel, or a layer its data
  // cannot fill, is passed over.
  bool arePicture = false;
  // Only the transparency of each layer is wanted: its colour channels are
  // not decoded and its bitmap is a gray picture that carries the alpha.
  bool alphaOnly = false;
};

// Reads the layer records and their channels; false (with a reason) when the
// section does not hold what its records declare. Each channel is read from
// its own declared length, so one that cannot be decoded never moves the
// ones after it.
bool parseLayerRecords(TByteReader& info, std::vector<LayerRecord>& records, std::string& why) {
  const int16_t signedCount = info.I16BE();
  records.assign(static_cast<size_t>(std::abs(static_cast<int>(signedCount))), LayerRecord{});
  for (auto& rec : records)
    if (!parseLayerRecord(info, rec, why)) return false;
  return true;
}

// The channel data after the layer records: `size` bytes, of which `fetch`
// gives the `length` at `offset` (fewer where the stream ends), in
// `storage` or in place.
struct LayerChannelBytes {
  uint64_t size = 0;
  std::function<TByteReader(uint64_t offset, uint32_t length, std::vector<uint8_t>& storage)> fetch;
};

bool readLayers(const std::vector<LayerRecord>& records, const LayerChannelBytes& bytes, const ReadState& st,
                std::vector<TPsdLayer>& layers, TIOProgressRecord& progress, std::string& why, const LayerUse& use) {
  const int count = static_cast<int>(records.size());
  // Every channel's data must lie in the section.
  uint64_t total = 0;
  for (const auto& rec : records)
    for (const auto& ch : rec.channels) total += ch.length;
  if (total > bytes.size) return why = "layer channels past the section", false;

  const bool modeKnown = formatOf(st.h.mode, st.h.depth) != ieNoFormat;
  const TIEBitmapPixelFormat pf = use.alphaOnly ? ie8g : formatOf(st.h.mode, st.h.depth);
  std::vector<uint8_t> row;
  uint64_t next = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const LayerRecord& rec = records[i];
    const std::string which = "layer " + std::to_string(i);
    TPsdLayer layer;
    layer.posX = rec.left;
    layer.posY = rec.top;
    layer.opacity = rec.opacity;
    layer.name = rec.name;
    layer.visible = (rec.flags & 2) == 0;
    layer.cropped = rec.clipping == 0;
    layer.ownBitmap = std::make_unique<TIEBitmap>();
    layer.bitmap = layer.ownBitmap.get();
    TPsdLayer mask;
    const int32_t w = rec.right - rec.left, h = rec.bottom - rec.top;
    // Where each channel's data starts; it is fetched only when it is used.
    std::vector<uint64_t> offsets;
    for (const ChannelInfo& ch : rec.channels) {
      offsets.push_back(next);
      next += ch.length;
    }
    std::vector<uint8_t> storage;
    auto data = [&](size_t c) { return bytes.fetch(offsets[c], rec.channels[c].length, storage); };
    // Channels the picture has no place for (a second user mask, spot
    // colours) are passed over undecoded; one-bit documents keep no
    // transparency.
    auto wanted = [&](const ChannelInfo& ch) {
      return placedChannel(st.h.mode, ch.id) && (!use.alphaOnly || (ch.id == -1 && st.h.mode != kBitmap));
    };
    // Whether a channel's data can fill a rectangle in its compression.
    auto canFill = [&](size_t c, int64_t cw, int64_t ch, uint16_t depth) {
      std::vector<uint8_t> small;
      TByteReader head = bytes.fetch(offsets[c], std::min<uint32_t>(2, rec.channels[c].length), small);
      const uint16_t compression = head.U16BE();
      const double bits = head.Failed() ? 0 : minBitsPerPixel(depth, 1, compression);
      return bits > 0 && IEPixelBudget(cw, ch, rec.channels[c].length, bits);
    };
    // A rectangle its channels cannot fill is refused before it is allocated:
    // at least one channel must hold enough data for it.
    bool used = false, fillable = false;
    for (size_t c = 0; c < rec.channels.size(); ++c) {
      if (!wanted(rec.channels[c])) continue;
      used = true;
      fillable |= canFill(c, w, h, st.h.depth);
    }
    const bool area = w > 0 && h > 0 && used && modeKnown;
    if (area && !fillable && use.arePicture) return why = which + " rectangle larger than its channel data", false;
    Target t, mt;
    const bool sized = area && fillable && allocateTarget(t, *layer.bitmap, pf, w, h);
    if (sized) {
      t.mode = use.alphaOnly ? uint16_t{kGray} : st.h.mode;
      t.depth = st.h.depth;
      if (pf == ie8p) setPalette(*layer.bitmap, st.palette);
    }
    std::string firstDamage;
    for (size_t c = 0; c < rec.channels.size(); ++c) {
      const ChannelInfo& ch = rec.channels[c];
      Target* into = &t;
      bool ok = sized && wanted(ch);
      if (ch.id == -2 && !use.alphaOnly) {
        const int64_t mw = int64_t{rec.maskRight} - rec.maskLeft, mh = int64_t{rec.maskBottom} - rec.maskTop;
        mask.isMask = true;
        mask.visible = false;
        mask.posX = rec.maskLeft;
        mask.posY = rec.maskTop;
        mask.ownBitmap = std::make_unique<TIEBitmap>();
        mask.bitmap = mask.ownBitmap.get();
        ok = rec.hasMask && mw > 0 && mh > 0 && canFill(c, mw, mh, 8) &&
             allocateTarget(mt, *mask.bitmap, ie8g, static_cast<int32_t>(mw), static_cast<int32_t>(mh));
        mt.mode = kGray;
        mt.depth = 8;
        into = &mt;
      }
      if (!ok) continue;
      const bool hadAlpha = into->hasAlpha;
      const std::string damage = decodeLayerChannel(data(c), *into, ch.id == -2 ? 0 : ch.id, row);
      if (damage.empty()) continue;
      if (firstDamage.empty()) firstDamage = which + " channel " + std::to_string(ch.id) + ": " + damage;
      // Transparency that is only partly there would hide what it does not cover.
      if (!hadAlpha && into->hasAlpha && !use.arePicture) {
        into->bitmap->RemoveAlpha();
        into->hasAlpha = false;
      }
    }
    if (!firstDamage.empty() && use.arePicture) {
      why = firstDamage;
      progress.Abort("PSD: " + why);
    }
    if (t.hasAlpha) layer.bitmap->AlphaChannel()->RecheckAllOpaque();
    layers.push_back(std::move(layer));
    if (mask.isMask) layers.push_back(std::move(mask));
    progress.Report(static_cast<int32_t>(static_cast<int64_t>(i) * 100 / static_cast<int64_t>(count)));
  }
  // Layers without pixels go, with the mask that belongs to them.
  for (size_t i = 0; i < layers.size();) {
    TIEBitmap* b = layers[i].bitmap;
    if (!layers[i].isMask && (b == nullptr || b->Width() == 0 || b->Height() == 0)) {
      const size_t n = (i + 1 < layers.size() && layers[i + 1].isMask) ? 2 : 1;
      layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(i), layers.begin() + static_cast<std::ptrdiff_t>(i + n));
    } else {
      ++i;
    }
  }
  return true;
}

// Three 8-bit colour planes of a row as blue-green-red pixels. The compiler
// turns the loop into byte shuffles where the processor has them (built
// again below for those levels); plain SSE2 leaves it a byte at a time.
[[gnu::always_inline]] inline void interleaveRgb8Loop(const uint8_t* __restrict r, const uint8_t* __restrict g,
                                                      const uint8_t* __restrict b, uint8_t* __restrict d, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    d[3 * x] = b[x];
    d[3 * x + 1] = g[x];
    d[3 * x + 2] = r[x];
  }
}

#ifdef BRANTOKE_SIMD_SSE2
__attribute__((target("avx2"))) void interleaveRgb8Avx2(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                                         uint8_t* d, int32_t w) {
  interleaveRgb8Loop(r, g, b, d, w);
}
__attribute__((target("ssse3"))) void interleaveRgb8Ssse3(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                                           uint8_t* d, int32_t w) {
  interleaveRgb8Loop(r, g, b, d, w);
}
#endif

void interleaveRgb8(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* d, int32_t w) {
#ifdef BRANTOKE_SIMD_SSE2
  switch (IESimdLevel()) {
    case TIESimdLevel::AVX2:
      return interleaveRgb8Avx2(r, g, b, d, w);
    case TIESimdLevel::SSSE3:
      return interleaveRgb8Ssse3(r, g, b, d, w);
    default:
      break;
  }
#endif
  interleaveRgb8Loop(r, g, b, d, w);
}

std::string rowDamage(int channel, int32_t y, RowFit fit) {
  return "channel " + std::to_string(channel) + " of the merged picture, row " + std::to_string(y) + ": " +
         rowFitText(fit);
}

// The merged picture as one zlib block of every channel's rows, channel after
// channel, read a row at a time so that the rows before a cut are kept.
void readCompositeZip(TStream& stream, Target& t, int channels, bool predicted, TIOProgressRecord& progress) {
  const size_t rowBytes = static_cast<size_t>(IERowBytes(t.width, t.depth));
  std::vector<uint8_t> row(rowBytes);
  TZDecompressionStream zip(&stream);
  for (int c = 0; c < channels; ++c) {
    for (int32_t y = 0; y < t.height; ++y) {
      int64_t got = 0;
      std::string error;
      try {
        got = IEReadStreamUpTo(zip, row.data(), static_cast<int64_t>(rowBytes));
      } catch (const std::exception& e) {
        error = std::string(": ") + e.what();
      }
      if (got != static_cast<int64_t>(rowBytes))
        return progress.Abort("PSD: channel " + std::to_string(c) + " of the merged picture cut short at row " +
                              std::to_string(y) + error);
      if (predicted) unpredictRow(row.data(), rowBytes, t.depth);
      placeRow(t, c, y, row.data());
    }
    if (!reportRows(t, progress, static_cast<int32_t>((c + 1) * 100 / channels))) return;
  }
}

// The merged picture of a file that holds all its rows, read in bands of
// rows with every channel of a band at once: each picture row is completed
// while it is in the cache, instead of the whole picture being swept once per
// channel. `offsets` are where each channel's rows begin, `end` where the
// last one ends (the stream is left there). False when the stream gave fewer
// bytes than it said it held.
bool readCompositeBands(TStream& stream, Target& t, bool packed, std::span<const uint16_t> counts, size_t rowBytes,
                        std::vector<int64_t> offsets, int64_t end, TIOProgressRecord& progress, std::string& damage) {
  const int channels = static_cast<int>(offsets.size());
  const int32_t ht = t.height;
  const int32_t band = static_cast<int32_t>(std::clamp<size_t>((size_t(256) << 10) / std::max<size_t>(rowBytes, 1), 1,
                                                               static_cast<size_t>(ht)));
  const bool rgb8 = t.mode == kRgb && t.depth == 8 && channels >= 3;
  // A stream in memory is read in place; others a band at a time.
  auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream);
  const auto* inPlace = memory ? static_cast<const uint8_t*>(memory->Memory()) : nullptr;
  std::vector<std::vector<uint8_t>> bandBytes(static_cast<size_t>(channels));
  std::vector<const uint8_t*> bandData(static_cast<size_t>(channels));
  constexpr size_t kSlack = 128;  // for unpackRow's whole steps
  std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(channels), std::vector<uint8_t>(rowBytes + kSlack));
  std::vector<const uint8_t*> rows(static_cast<size_t>(channels));
  std::vector<size_t> cursor(static_cast<size_t>(channels));
  auto rowLength = [&](int c, int32_t y) {
    return packed ? size_t{counts[static_cast<size_t>(c) * static_cast<size_t>(ht) + static_cast<size_t>(y)]} : rowBytes;
  };
  for (int32_t y0 = 0; y0 < ht; y0 += band) {
    const int32_t y1 = std::min(ht, y0 + band);
    for (int c = 0; c < channels; ++c) {
      size_t n = 0;
      for (int32_t y = y0; y < y1; ++y) n += rowLength(c, y);
      if (inPlace) {
        bandData[static_cast<size_t>(c)] = inPlace + offsets[static_cast<size_t>(c)];
      } else {
        std::vector<uint8_t>& bytes = bandBytes[static_cast<size_t>(c)];
        bytes.resize(n);
        stream.SetPosition(offsets[static_cast<size_t>(c)]);
        if (IEReadStreamUpTo(stream, bytes.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n)) return false;
        bandData[static_cast<size_t>(c)] = bytes.data();
      }
      offsets[static_cast<size_t>(c)] += static_cast<int64_t>(n);
      cursor[static_cast<size_t>(c)] = 0;
    }
    for (int32_t y = y0; y < y1; ++y) {
      for (int c = 0; c < channels; ++c) {
        const size_t k = static_cast<size_t>(c);
        const size_t n = rowLength(c, y);
        const uint8_t* in = bandData[k] + cursor[k];
        cursor[k] += n;
        if (packed) {
          const RowFit fit = unpackRow({in, n}, planes[k].data(), rowBytes, rowBytes + kSlack);
          if (fit != RowFit::whole && damage.empty()) damage = rowDamage(c, y, fit);
          rows[k] = planes[k].data();
        } else {
          rows[k] = in;
        }
      }
      int first = 0;
      if (rgb8) {
        interleaveRgb8(rows[0], rows[1], rows[2], t.bitmap->Scanline(y), t.width);
        first = 3;
      }
      for (int c = first; c < channels; ++c) placeRow(t, c, y, rows[static_cast<size_t>(c)]);
    }
    if (!reportRows(t, progress, static_cast<int32_t>(int64_t(y1) * 100 / ht))) return true;
  }
  stream.SetPosition(end);
  return true;
}

void finishComposite(TIEBitmap& bitmap, const Target& t, const ReadState& st) {
  // Re-read: a progress handler may have taken the alpha channel away.
  if (TIEBitmap* a = bitmap.AlphaChannel(); t.hasAlpha && a) a->RecheckAllOpaque();
  if (bitmap.PixelFormat() == ie8p) applyTransparentIndex(bitmap, st.transparentIndex);
}

// The merged picture: all channels, one after another. A file that holds all
// its rows is read in bands (above); a cut one a row at a time, channel after
// channel, so that the rows before the cut are kept.
void readComposite(TStream& stream, const ReadState& st, TIEBitmap& bitmap, TIOProgressRecord& progress) {
  const PsdHeader& h = st.h;
  const TIEBitmapPixelFormat pf = formatOf(h.mode, h.depth);
  if (pf == ieNoFormat)
    return progress.Abort("PSD: colour mode " + std::to_string(h.mode) + " at " + std::to_string(h.depth) +
                          " bits not supported");
  uint8_t head[2];
  if (IEReadStreamUpTo(stream, head, 2) != 2) return progress.Abort("PSD: the file ends before the merged picture");
  const uint16_t compression = static_cast<uint16_t>(head[0] << 8 | head[1]);
  if (compression > kZipPredicted)
    return progress.Abort("PSD: compression " + std::to_string(compression) + " not supported");
  const bool packed = compression == kPackBits, zip = compression == kZip || compression == kZipPredicted;
  int64_t left = 0;
  try {
    left = stream.Size() - stream.Position();
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
  }
  const int32_t w = static_cast<int32_t>(h.width), ht = static_cast<int32_t>(h.height);
  const int64_t rowBytes = IERowBytes(w, h.depth);
  const double minBits = minBitsPerPixel(h.depth, h.channels, compression);
  if (rowBytes < 0 || !IEPixelBudget(w, ht, left, minBits))
    return progress.Abort("PSD: " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                          " pixels exceed the limit or the file");
  std::vector<uint16_t> counts;
  if (packed) {
    std::vector<uint8_t> table;
    const size_t n = static_cast<size_t>(h.channels) * static_cast<size_t>(ht);
    IEReadStreamBytes(stream, static_cast<int64_t>(n * 2), table);
    if (table.size() != n * 2) return progress.Abort("PSD: row table cut short");
    counts.resize(n);
    for (size_t i = 0; i < n; ++i) counts[i] = static_cast<uint16_t>(table[2 * i] << 8 | table[2 * i + 1]);
  }
  Target t;
  if (!allocateTarget(t, bitmap, pf, w, ht)) return progress.Abort("PSD: no memory for the picture");
  t.mode = h.mode;
  t.depth = h.depth;
  if (pf == ie8p) setPalette(bitmap, st.palette);
  if (zip) {
    readCompositeZip(stream, t, h.channels, compression == kZipPredicted, progress);
    return finishComposite(bitmap, t, st);
  }

  // Where each channel's rows begin, and whether the file holds them all.
  int64_t dataStart = -1, dataLeft = -1;
  try {
    dataStart = stream.Position();
    dataLeft = stream.Size() - dataStart;
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
  }
  std::vector<int64_t> offsets(h.channels);
  int64_t total = 0;
  for (int c = 0; c < h.channels; ++c) {
    offsets[static_cast<size_t>(c)] = dataStart + total;
    if (!packed) {
      total += rowBytes * ht;
      continue;
    }
    for (int32_t y = 0; y < ht; ++y) total += counts[static_cast<size_t>(c) * static_cast<size_t>(ht) + static_cast<size_t>(y)];
  }
  bool done = false;
  std::string damage;
  if (dataStart >= 0 && total <= dataLeft) {
    done = readCompositeBands(stream, t, packed, counts, static_cast<size_t>(rowBytes), std::move(offsets),
                              dataStart + total, progress, damage);
    if (!done) {
      stream.SetPosition(dataStart);
      damage.clear();
    }
  }
  if (!done) {
    std::vector<uint8_t> in, row(static_cast<size_t>(rowBytes));
    for (int c = 0; c < h.channels && !progress.Aborted(); ++c) {
      for (int32_t y = 0; y < ht; ++y) {
        const size_t n = packed ? counts[static_cast<size_t>(c) * static_cast<size_t>(ht) + static_cast<size_t>(y)]
                                : static_cast<size_t>(rowBytes);
        in.resize(n);
        if (IEReadStreamUpTo(stream, in.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n))
          return progress.Abort("PSD: channel " + std::to_string(c) + " of the merged picture cut short at row " +
                                std::to_string(y));
        if (packed) {
          const RowFit fit = unpackRow(in, row.data(), row.size());
          if (fit != RowFit::whole && damage.empty()) damage = rowDamage(c, y, fit);
        } else {
          std::memcpy(row.data(), in.data(), n);
        }
        placeRow(t, c, y, row.data());
      }
      if (!reportRows(t, progress, static_cast<int32_t>((c + 1) * 100 / h.channels))) return;
    }
  }
  // Damaged rows are kept as far as they go; the picture is reported damaged.
  if (!damage.empty()) progress.Abort("PSD: " + damage);
  finishComposite(bitmap, t, st);
}

// Whether the pictures read go through the document's profile. Asked once
// for all of them: converting the first marks the profile applied, and the
// layers after it would otherwise take the fixed formulas.
bool throughProfile(TIOParamsVals& params, const ReadState& st, const TPsdReadOptions& o) {
  return st.carriesProfile && o.enableCms && params.InputICC && params.InputICC->HasProfile() &&
         !params.InputICC->GetApplied() && params.GetDefaultICC()->HasProfile();
}

// Colour pictures of the document's profile are converted too, 24-bit ones
// included.
void toRgb(TIEBitmap& b, TIOParamsVals& params, bool profile) {
  const TIEBitmapPixelFormat pf = b.PixelFormat();
  if (pf == ie1g || pf == ieNoFormat || b.IsUnallocated()) return;
  if (profile && params.InputICC->ConvertBitmap(b, ie24RGB, *params.DefaultICC)) return;
  if (pf != ie24RGB) b.SetPixelFormat(ie24RGB);
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------
struct ModeOf {
  uint16_t mode = 0, depth = 0, channels = 0;
  bool ok = false;
};

ModeOf modeOf(TIEBitmapPixelFormat pf) {
  switch (pf) {
    case ie1g: return {kBitmap, 1, 1, true};
    case ie8p: return {kIndexed, 8, 1, true};
    case ie8g: return {kGray, 8, 1, true};
    case ieGray16: return {kGray, 16, 1, true};
    case ie24RGB: return {kRgb, 8, 3, true};
    case ieCMYK: return {kCmyk, 8, 4, true};
    case ieRGB48: return {kRgb, 16, 3, true};
    case ieCIELab: return {kLab, 8, 3, true};
    case ieRGB32: return {kRgb, 8, 4, true};
    default: return {};
  }
}

TIEBitmapPixelFormat layerFormatOf(const ModeOf& m) {
  switch (m.mode) {
    case kBitmap: return ie1g;
    case kGray: return m.depth == 16 ? ieGray16 : ie8g;
    case kIndexed: return ie8p;
    case kRgb: return m.depth == 16 ? ieRGB48 : ie24RGB;
    case kCmyk: return ieCMYK;
    case kLab: return ieCIELab;
    default: return ieNoFormat;
  }
}

// One channel's file bytes for row y: colour channel c of the picture's own
// layout in file order, big-endian; Lab lightness over the file's whole range,
// a and b moved back by 128.
void channelRow(TIEBitmap& b, int c, int32_t y, std::vector<uint8_t>& out) {
  const int32_t w = b.Width();
  const uint8_t* s = b.Scanline(y);
  switch (b.PixelFormat()) {
    case ie1g: {
      const size_t n = static_cast<size_t>((w + 7) / 8);
      out.resize(n);
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~s[i]);
      // Bits past the last pixel stay 0 (white) in the file.
      if (w % 8) out[n - 1] &= static_cast<uint8_t>(0xFF00 >> (w % 8));
      return;
    }
    case ie8p:
    case ie8g:
      out.assign(s, s + w);
      return;
    case ieGray16:
    case ieRGB48: {
      const int n = b.PixelFormat() == ieGray16 ? 1 : 3;
      out.resize(static_cast<size_t>(w) * 2);
      for (int32_t x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, s + 2 * (static_cast<size_t>(x) * n + c), 2);
        out[2 * x] = static_cast<uint8_t>(v >> 8);
        out[2 * x + 1] = static_cast<uint8_t>(v);
      }
      return;
    }
    case ie24RGB:
    case ieRGB32: {
      const int n = b.PixelFormat() == ie24RGB ? 3 : 4;
      // Red, green, blue are bytes 2, 1, 0; the fourth byte stays the fourth.
      const int at = c < 3 ? 2 - c : c;
      out.resize(static_cast<size_t>(w));
      for (int32_t x = 0; x < w; ++x) out[x] = s[x * n + at];
      return;
    }
    case ieCMYK:
    case ieCIELab: {
      const int n = b.PixelFormat() == ieCMYK ? 4 : 3;
      const bool lab = b.PixelFormat() == ieCIELab;
      const uint8_t shift = (lab && c > 0) ? 128 : 0;
      out.resize(static_cast<size_t>(w));
      if (lab && c == 0)
        for (int32_t x = 0; x < w; ++x) out[x] = labLightnessToFile(s[x * n]);
      else
        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(s[x * n + c] + shift);
      return;
    }
    default:
      out.clear();
  }
}

// An alpha row in the picture's depth; opaque when the bitmap has none. At
// one bit a pixel, as the colour channel, a set bit is 0 (transparent).
void alphaRow(TIEBitmap& b, int32_t y, uint16_t depth, std::vector<uint8_t>& out) {
  const int32_t w = b.Width();
  TIEBitmap* a = b.FittedAlpha();
  const uint8_t* s = a ? a->Scanline(y) : nullptr;
  if (depth == 1) {
    out.assign(static_cast<size_t>((w + 7) / 8), 0);
    for (int32_t x = 0; x < w && s; ++x)
      if (s[x] < 128) out[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    return;
  }
  out.resize(static_cast<size_t>(w) * (depth == 16 ? 2 : 1));
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t v = s ? s[x] : 255;
    if (depth == 16)
      out[2 * x] = out[2 * x + 1] = v;  // v x 257
    else
      out[x] = v;
  }
}

void packRow(const std::vector<uint8_t>& row, TByteWriter& out, TByteWriter& table) {
  const size_t before = out.Size();
  EncodePackBitsRow(row, out);
  table.U16BE(static_cast<uint16_t>(out.Size() - before));
}

// A channel of a layer: compression 1, its row table, its rows.
void writeLayerChannel(TByteWriter& out, int32_t height, const std::function<void(int32_t, std::vector<uint8_t>&)>& rowOf) {
  out.U16BE(1);
  const size_t tableAt = out.Size();
  out.Zeros(static_cast<size_t>(height) * 2);
  std::vector<uint8_t> row;
  TByteWriter rows, table;
  for (int32_t y = 0; y < height; ++y) {
    rowOf(y, row);
    packRow(row, rows, table);
  }
  // A layer without rows has an empty table, and an empty table no storage.
  if (table.Size() > 0) std::memcpy(out.Data().data() + tableAt, table.Data().data(), table.Size());
  out.Bytes(rows.Data().data(), rows.Size());
}

void writeResourceBlock(TByteWriter& out, uint16_t id, std::span<const uint8_t> data) {
  if (out.Size() & 1) out.U8(0);
  out.Bytes("8BIM", 4);
  out.U16BE(id);
  out.U16BE(0);  // empty name
  out.U32BE(static_cast<uint32_t>(data.size()));
  out.Bytes(data.data(), data.size());
}

std::vector<uint8_t> thumbnailResource(TIEBitmap& thumb) {
  TIEBitmap rgb;
  rgb.Assign(&thumb);
  rgb.SetPixelFormat(ie24RGB);
  TMemoryStream jpeg;
  TIOParamsVals scratch(nullptr);
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  WriteJpegStream(jpeg, rgb, scratch, progress, {.defaultDpi = IECurrentDefaultDpi()});
  const uint32_t w = static_cast<uint32_t>(rgb.Width()), h = static_cast<uint32_t>(rgb.Height());
  TByteWriter out;
  out.U32BE(1);
  out.U32BE(w);
  out.U32BE(h);
  out.U32BE(w * 3);
  out.U32BE(w * h * 3);
  out.U32BE(static_cast<uint32_t>(jpeg.Size()));
  out.U16BE(24);
  out.U16BE(1);
  const auto bytes = jpeg.Bytes();
  out.Bytes(bytes.data(), bytes.size());
  return out.Data();
}

// The palette entry an indexed picture's transparency can be told by: the
// first entry whose pixels are all fully transparent. -1 when the picture is
// opaque or has no such entry; every entry then stays a colour.
int transparentIndexOf(TIEBitmap& b) {
  if (b.PixelFormat() != ie8p || !b.HasAlpha()) return -1;
  TIEBitmap* a = b.FittedAlpha();
  std::array<uint8_t, 256> seen{};  // 1: only transparent so far, 2: seen visible
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* s = b.Scanline(y);
    const uint8_t* t = a->Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) seen[s[x]] = t[x] == 0 && seen[s[x]] != 2 ? 1 : 2;
  }
  for (int i = 0; i < 256; ++i)
    if (seen[static_cast<size_t>(i)] == 1) return i;
  return -1;
}

void writeResources(TByteWriter& out, TIOParamsVals& params, TIEBitmap& bitmap) {
  const size_t lengthAt = out.Size();
  out.U32BE(0);
  const size_t start = out.Size();
  TByteWriter res;
  auto fixed = [](int32_t dpi) { return static_cast<uint32_t>(std::clamp(dpi, 0, 0x7FFF)) << 16; };
  res.U32BE(fixed(params.DpiX));
  res.U16BE(1);
  res.U16BE(1);
  res.U32BE(fixed(params.DpiY));
  res.U16BE(1);
  res.U16BE(1);
  writeResourceBlock(out, kResResolution, res.Data());
  if (const int index = transparentIndexOf(bitmap); index >= 0) {
    const uint8_t data[2] = {0, static_cast<uint8_t>(index)};
    writeResourceBlock(out, kResTransparency, data);
  }
  if (params.Iptc->GetCount() > 0) writeResourceBlock(out, kResIptc, params.Iptc->BuildBlock(false));
  // A profile the pixels were converted out of no longer describes them.
  if (TIEICC* icc = params.GetInputICC(); icc->RawLength() > 0 && !icc->GetApplied())
    writeResourceBlock(out, kResIcc, icc->GetRawProfile());
  if (params.ExifThumbnail && !params.ExifThumbnail->IsUnallocated() && params.ExifThumbnail->Width() > 0)
    writeResourceBlock(out, kResThumbnail, thumbnailResource(*params.ExifThumbnail));
  if (!params.XmpData.empty())
    writeResourceBlock(out, kResXmp,
                       {reinterpret_cast<const uint8_t*>(params.XmpData.data()), params.XmpData.size()});
  if (out.Size() & 1) out.U8(0);
  out.PatchU32BE(lengthAt, static_cast<uint32_t>(out.Size() - start));
}

// Layers in the picture's mode, at their size, each with an alpha channel;
// bitmaps the caller owns are never changed (copies are made).
void prepareLayers(std::vector<TPsdLayer>& layers, const ModeOf& m) {
  const TIEBitmapPixelFormat pf = layerFormatOf(m);
  for (TPsdLayer& l : layers) {
    if (l.isMask || !l.bitmap) continue;
    const int32_t w = l.width >= 0 ? l.width : l.bitmap->Width();
    const int32_t h = l.height >= 0 ? l.height : l.bitmap->Height();
    if (l.bitmap->PixelFormat() == pf && l.bitmap->Width() == w && l.bitmap->Height() == h) continue;
    auto copy = std::make_unique<TIEBitmap>();
    copy->Assign(l.bitmap);
    copy->SetPixelFormat(pf);
    if (copy->Width() != w || copy->Height() != h) {
      auto out = std::make_unique<TIEBitmap>(w, h, copy->PixelFormat());
      ResampleBitmap(copy.get(), out.get(), l.resampleFilter, nullptr, {});
      copy = std::move(out);
    }
    l.ownBitmap = std::move(copy);
    l.bitmap = l.ownBitmap.get();
  }
}

void writeLayers(TByteWriter& out, std::vector<TPsdLayer>& layers, const ModeOf& m, TIOProgressRecord& progress,
                 const TPictureWatch& watch) {
  const size_t sectionAt = out.Size();
  out.U32BE(0);
  const size_t infoAt = out.Size();
  out.U32BE(0);
  std::vector<size_t> order;
  for (size_t i = 0; i < layers.size(); ++i)
    if (!layers[i].isMask && layers[i].bitmap) order.push_back(i);
  if (!order.empty()) {
    out.U16BE(static_cast<uint16_t>(order.size()));
    struct Pending {
      size_t lengthAt;
      std::function<void(int32_t, std::vector<uint8_t>&)> rowOf;
      int32_t height;
    };
    std::vector<std::vector<Pending>> channels(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
      TPsdLayer& l = layers[order[k]];
      TIEBitmap& b = *l.bitmap;
      TPsdLayer* mask = (order[k] + 1 < layers.size() && layers[order[k] + 1].isMask && layers[order[k] + 1].bitmap)
                            ? &layers[order[k] + 1]
                            : nullptr;
      const int32_t w = b.Width(), h = b.Height();
      out.U32BE(static_cast<uint32_t>(l.posY));
      out.U32BE(static_cast<uint32_t>(l.posX));
      out.U32BE(static_cast<uint32_t>(l.posY + h));
      out.U32BE(static_cast<uint32_t>(l.posX + w));
      const int colour = IEBitmapChannelCount[b.PixelFormat()];
      out.U16BE(static_cast<uint16_t>(colour + 1 + (mask ? 1 : 0)));
      auto entry = [&](int16_t id, std::function<void(int32_t, std::vector<uint8_t>&)> rowOf, int32_t height) {
        out.U16BE(static_cast<uint16_t>(id));
        channels[k].push_back({out.Size(), std::move(rowOf), height});
        out.U32BE(0);
      };
      const uint16_t depth = m.depth;
      entry(-1, [&b, depth](int32_t y, std::vector<uint8_t>& r) { alphaRow(b, y, depth, r); }, h);
      for (int c = 0; c < colour; ++c)
        entry(static_cast<int16_t>(c), [&b, c](int32_t y, std::vector<uint8_t>& r) { channelRow(b, c, y, r); }, h);
      if (mask) {
        TIEBitmap* mb = mask->bitmap;
        entry(-2,
              [mb](int32_t y, std::vector<uint8_t>& r) {
                const uint8_t* s = mb->Scanline(y);
                r.assign(s, s + mb->Width());
              },
              mb->Height());
      }
      out.Bytes("8BIM", 4);
      out.Bytes("norm", 4);
      out.U8(l.opacity);
      out.U8(0);
      out.U8(l.visible ? 0 : 2);
      out.U8(0);
      const size_t extraAt = out.Size();
      out.U32BE(0);
      if (mask) {
        out.U32BE(20);
        out.U32BE(static_cast<uint32_t>(mask->posY));
        out.U32BE(static_cast<uint32_t>(mask->posX));
        out.U32BE(static_cast<uint32_t>(mask->posY + mask->bitmap->Height()));
        out.U32BE(static_cast<uint32_t>(mask->posX + mask->bitmap->Width()));
        out.U8(0);
        out.U8(0);
        out.U16BE(0);
      } else {
        out.U32BE(0);
      }
      out.U32BE(0);  // blending ranges
      const size_t nameLength = std::min<size_t>(l.name.size(), 255);
      out.U8(static_cast<uint8_t>(nameLength));
      out.Bytes(l.name.data(), nameLength);
      while ((out.Size() - extraAt - 4) % 4) out.U8(1);
      out.PatchU32BE(extraAt, static_cast<uint32_t>(out.Size() - extraAt - 4));
    }
    for (size_t k = 0; k < order.size(); ++k) {
      for (Pending& p : channels[k]) {
        const size_t start = out.Size();
        writeLayerChannel(out, p.height, p.rowOf);
        out.PatchU32BE(p.lengthAt, static_cast<uint32_t>(out.Size() - start));
      }
      if (!watch.Report(progress, static_cast<int32_t>(static_cast<int64_t>(k) * 100 / static_cast<int64_t>(order.size()))))
        return;
    }
    if ((out.Size() - infoAt - 4) & 1) out.U8(0);
  }
  out.PatchU32BE(infoAt, static_cast<uint32_t>(out.Size() - infoAt - 4));
  out.U32BE(0);  // global layer mask information
  out.PatchU32BE(sectionAt, static_cast<uint32_t>(out.Size() - sectionAt - 4));
}

void writeComposite(TByteWriter& out, TIEBitmap& b, const ModeOf& m, bool reportChannels,
                    TIOProgressRecord& progress, const TPictureWatch& watch) {
  const int32_t h = b.Height();
  out.U16BE(1);
  const size_t tableAt = out.Size();
  out.Zeros(static_cast<size_t>(m.channels) * static_cast<size_t>(h) * 2);
  TByteWriter table;
  std::vector<uint8_t> row;
  for (int c = 0; c < m.channels; ++c) {
    for (int32_t y = 0; y < h; ++y) {
      channelRow(b, c, y, row);
      packRow(row, out, table);
    }
    if (reportChannels && !watch.Report(progress, static_cast<int32_t>(static_cast<int64_t>(c) * 100 / m.channels)))
      return;
  }
  if (table.Size() > 0) std::memcpy(out.Data().data() + tableAt, table.Data().data(), table.Size());
}

}  // namespace

bool IsPsdStream(TStream& stream) {
  uint8_t buf[kHeaderSize];
  int64_t pos = 0;
  try {
    pos = stream.Position();
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    return false;
  }
  bool ok = false;
  try {
    PsdHeader h;
    ok = IEReadStreamUpTo(stream, buf, kHeaderSize) == kHeaderSize && parseHeader(buf, h);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    ok = false;
  }
  try {
    stream.SetPosition(pos);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    return false;
  }
  return ok;
}

namespace {

void readPsd(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, std::vector<TPsdLayer>* layers,
             TIOProgressRecord& progress, const TPsdReadOptions& options) {
  ReadState st;
  {
    uint8_t buf[kHeaderSize];
    if (IEReadStreamUpTo(stream, buf, kHeaderSize) != kHeaderSize) return progress.Abort("PSD: header cut short");
    if (!parseHeader(buf, st.h)) return progress.Abort("PSD: not a version 1 document with 1 to 24 channels");
  }
  const PsdHeader& h = st.h;
  if (!IEPixelBudget(h.width, h.height))
    return progress.Abort("PSD: " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                          " pixels exceed the limit");
  // A picture kept in a class-library bitmap is decoded beside it and assigned.
  TIEBitmap side;
  TIEBitmap& target = bitmap.Location() == ieTBitmap ? side : bitmap;
  params.Width = params.OriginalWidth = static_cast<int32_t>(h.width);
  params.Height = params.OriginalHeight = static_cast<int32_t>(h.height);
  params.BitsPerSample = h.depth;
  params.SamplesPerPixel = h.channels;
  params.SetDpiX(96);
  params.SetDpiY(96);

  std::vector<uint8_t> section;
  int64_t declared = 0;
  if (!readSection(stream, section, declared)) return progress.Abort("PSD: colour mode data cut short");
  if (declared == 768) st.palette = section;
  const int64_t declared0 = declared;
  if (!readSection(stream, section, declared)) return progress.Abort("PSD: image resources cut short");
  readResources(section, target, params, st, options);
  if (options.headerOnly) return;
  // Indices mean nothing without their colours.
  if (h.mode == kIndexed && st.palette.empty())
    return progress.Abort("PSD: indexed document without its palette (colour data of " + std::to_string(declared0) +
                          " bytes, 768 expected)");

  // Layer and mask information.
  uint8_t len[4];
  if (IEReadStreamUpTo(stream, len, 4) != 4) return progress.Abort("PSD: layer section cut short");
  const int64_t layerLength = (int64_t(len[0]) << 24) | (int64_t(len[1]) << 16) | (int64_t(len[2]) << 8) | len[3];
  const int64_t layerStart = stream.Position();
  if (layerLength > stream.Size() - layerStart) return progress.Abort("PSD: layer section past the end of the file");
  if (layerLength >= 6 && layers) {
    uint8_t head[6];
    IEReadStreamUpTo(stream, head, 6);
    const int64_t infoLength = (int64_t(head[0]) << 24) | (int64_t(head[1]) << 16) | (int64_t(head[2]) << 8) | head[3];
    const int count = std::abs(static_cast<int>(static_cast<int16_t>(head[4] << 8 | head[5])));
    if (infoLength > layerLength - 4) return progress.Abort("PSD: layer information past its section");
    if (infoLength >= 2 && (count == 1 || (count > 1 && options.loadLayers))) {
      std::string why;
      const LayerUse use{.arePicture = options.loadLayers, .alphaOnly = options.layerAlphaOnly && !options.loadLayers};
      // The block is read in place from memory. From other streams a lone
      // layer's alpha is read without the colour channels around it: the
      // records first (in growing pieces), then the channels used.
      const int64_t infoStart = layerStart + 4;
      auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream);
      const uint8_t* inPlace = memory && infoStart + infoLength <= memory->Size()
                                   ? static_cast<const uint8_t*>(memory->Memory()) + infoStart
                                   : nullptr;
      std::vector<uint8_t> info;
      std::vector<LayerRecord> records;
      size_t recordsEnd = 0;
      bool parsed = false;
      if (inPlace) {
        TByteReader r(inPlace, static_cast<size_t>(infoLength));
        parsed = parseLayerRecords(r, records, why);
        recordsEnd = r.Position();
      } else {
        for (int64_t piece = use.alphaOnly ? std::min<int64_t>(infoLength, 1 << 16) : infoLength;;
             piece = std::min(infoLength, piece * 8)) {
          stream.SetPosition(infoStart);
          IEReadStreamBytes(stream, piece, info);
          TByteReader r(info);
          parsed = parseLayerRecords(r, records, why);
          recordsEnd = r.Position();
          if (parsed || piece >= infoLength || static_cast<int64_t>(info.size()) < piece) break;
        }
      }
      const bool whole = static_cast<int64_t>(info.size()) == infoLength;
      const LayerChannelBytes channelBytes{
          .size = static_cast<uint64_t>(infoLength) - recordsEnd,
          .fetch = [&](uint64_t offset, uint32_t length, std::vector<uint8_t>& storage) {
            const uint64_t at = recordsEnd + offset;
            if (inPlace) return TByteReader(inPlace + at, length);
            if (whole) return TByteReader(info.data() + at, length);
            storage.clear();
            try {
              stream.SetPosition(infoStart + static_cast<int64_t>(at));
              IEReadStreamBytes(stream, length, storage);
            } catch (const TComponentGone&) {
              throw;
            } catch (...) {
            }
            return TByteReader(storage.data(), storage.size());
          }};
      if (!parsed || !readLayers(records, channelBytes, st, *layers, progress, why, use)) {
        // The merged picture does not depend on its layers.
        if (use.arePicture) return progress.Abort("PSD: " + why);
        layers->clear();
      }
    }
  }
  stream.SetPosition(layerStart + layerLength);

  const bool composite = !(options.loadLayers && layers && !layers->empty());
  // Layers taken instead of the merged picture still stand on a canvas of the
  // document's size: a header that declares more pixels than the merged
  // picture's data could hold is not believed, and no layer is handed on.
  if (!composite) {
    int64_t left = 0;
    try {
      left = stream.Size() - stream.Position();
    } catch (const TComponentGone&) {
      throw;
    } catch (...) {
    }
    if (!IEPixelBudget(h.width, h.height, left, minBitsPerPixel(h.depth, h.channels))) {
      layers->clear();
      return progress.Abort("PSD: " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                            " pixels exceed the file");
    }
  }
  if (composite && !st.thumbnailDelivered && !progress.Aborted()) readComposite(stream, st, target, progress);

  if (!options.nativePixelFormat) {
    const bool profile = throughProfile(params, st, options);
    if (layers && !options.layerAlphaOnly)
      for (TPsdLayer& l : *layers)
        if (!l.isMask && l.bitmap) toRgb(*l.bitmap, params, profile);
    if (!st.thumbnailDelivered) toRgb(target, params, profile);
  }
  if (&target == &bitmap) return;
  // A caller's own class-library bitmap cannot take such pixels: the copy
  // would stop wrapping it and leave it as it was while the load succeeded.
  if (bitmap.WrapsTBitmap() && !IEClassLibraryBitmapHolds(target.PixelFormat()))
    return progress.Abort("PSD: the caller's class-library bitmap cannot hold this picture's pixel format");
  bitmap.Assign(&target);
}

}  // namespace

void ReadPsdStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, std::vector<TPsdLayer>* layers,
                   TIOProgressRecord& progress, const TPsdReadOptions& options) {
  progress.Report(0);
  try {
    readPsd(stream, bitmap, params, layers, progress, options);
  } catch (const std::exception& e) {
    progress.Abort(std::string("PSD: ") + e.what());
  }
}

void WritePsdStream(TStream& stream, TIOParamsVals& params, TIOProgressRecord& progress,
                    std::vector<TPsdLayer>& layers, TIEBitmap& bitmap) {
  // A layout the format has no mode for (float grey) is written as colour.
  if (!modeOf(bitmap.PixelFormat()).ok && bitmap.PixelFormat() != ieNoFormat) {
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap& colour = *IEConvertedCopy(bitmap, ie24RGB, copy);
    if (colour.PixelFormat() == ie24RGB) return WritePsdStream(stream, params, progress, layers, colour);
  }
  const ModeOf m = modeOf(bitmap.PixelFormat());
  if (!m.ok)
    return progress.Abort("PSD: pictures of pixel format " + std::to_string(static_cast<int>(bitmap.PixelFormat())) +
                          " have no colour mode");
  // Row byte counts are 16-bit: wider rows would not fit their table.
  if (bitmap.Width() > kMaxSide || bitmap.Height() > kMaxSide)
    return progress.Abort("PSD: pictures over " + std::to_string(kMaxSide) + " pixels wide or high are not written");
  for (const TPsdLayer& l : layers) {
    if (!l.bitmap) continue;
    const int32_t w = std::max(l.width, l.bitmap->Width()), h = std::max(l.height, l.bitmap->Height());
    if (w > kMaxSide || h > kMaxSide)
      return progress.Abort("PSD: layers over " + std::to_string(kMaxSide) + " pixels wide or high are not written");
    // The file gives each rectangle's sides as signed 32-bit numbers.
    if (int64_t{l.posX} + w > INT32_MAX || int64_t{l.posY} + h > INT32_MAX)
      return progress.Abort("PSD: a layer at " + std::to_string(l.posX) + ", " + std::to_string(l.posY) +
                            " reaches past the coordinates a document holds");
  }
  // Layers are kept in the picture's mode; a four-channel picture's layers
  // are three-channel with their alpha.
  ModeOf layerMode = m;
  if (bitmap.PixelFormat() == ieRGB32) layerMode.channels = 3;

  const bool stand = layers.empty();
  std::vector<TPsdLayer> own;
  std::vector<TPsdLayer>& list = stand ? own : layers;
  // An indexed document has no layers in the format: other programs refuse
  // the file that holds one, so an indexed picture stands alone as itself.
  if (stand && bitmap.PixelFormat() != ie8p) {
    TPsdLayer l;
    l.bitmap = &bitmap;
    own.push_back(std::move(l));
  }
  prepareLayers(list, layerMode);

  TByteWriter out;
  out.Bytes("8BPS", 4);
  out.U16BE(1);
  out.Zeros(6);
  out.U16BE(m.channels);
  out.U32BE(static_cast<uint32_t>(bitmap.Height()));
  out.U32BE(static_cast<uint32_t>(bitmap.Width()));
  out.U16BE(m.depth);
  out.U16BE(m.mode);
  if (bitmap.PixelFormat() == ie8p) {
    out.U32BE(768);
    for (int part = 0; part < 3; ++part)
      for (int i = 0; i < 256; ++i) {
        const TRGB c = bitmap.GetPaletteEntry(i);
        out.U8(part == 0 ? c.r : part == 1 ? c.g : c.b);
      }
  } else {
    out.U32BE(0);
  }
  writeResources(out, params, bitmap);
  // Rows are read from the picture after progress events: a handler that
  // changes it stops the write before a header of another size is passed off.
  // The alpha channel is read at the picture's size: fitted first, so that
  // the fitting is not taken for a handler's change.
  bitmap.FittedAlpha();
  const TPictureWatch watch(bitmap, "PSD");
  writeLayers(out, list, layerMode, progress, watch);
  if (progress.Aborted()) return;
  writeComposite(out, bitmap, m, !stand, progress, watch);
  if (progress.Aborted()) return;
  if (stream.Write(out.Data().data(), static_cast<int64_t>(out.Size())) != static_cast<int64_t>(out.Size()))
    progress.Abort("PSD: short write");
}

namespace {

TPsdLayerHooks& layerHooks() {
  static TPsdLayerHooks hooks;
  return hooks;
}

}  // namespace

void IESetPsdLayerHooks(TPsdLayerHooks hooks) { layerHooks() = std::move(hooks); }

void ReadPsdForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>&) {
  const TPsdLayerHooks& hooks = layerHooks();
  const bool toView = !preview && io.Params().PsdLoadLayers && hooks.ViewTakesLayers && hooks.LoadLayers &&
                      hooks.ViewTakesLayers(io);
  // Before the target is taken: emptying the view changes its current picture.
  if (toView && io.Params().PsdReplaceLayers && hooks.RemoveLayers) hooks.RemoveLayers(io);
  TIEBitmap scratch;
  TIEBitmap& target = io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch;
  std::vector<TPsdLayer> layers;
  ReadPsdStream(stream, target, io.Params(), &layers, progress,
                {.headerOnly = preview,
                 .loadLayers = toView,
                 .nativePixelFormat = io.Params().NativePixelFormat,
                 .getThumbnail = io.Params().GetThumbnail,
                 .enableCms = IEEnableCms,
                 .layerAlphaOnly = !toView});
  if (preview) return;
  if (toView && !layers.empty()) {
    hooks.LoadLayers(io, layers);
    return;
  }
  if (progress.Aborted()) return;
  // One layer: its transparency becomes the picture's, placed at its offset.
  if (layers.size() == 1 && !io.Params().GetThumbnail && layers[0].bitmap && layers[0].bitmap->AlphaChannel() &&
      !target.IsUnallocated()) {
    TIEBitmap* la = layers[0].bitmap->AlphaChannel();
    // An opaque layer over the whole picture leaves it opaque.
    const bool covers = layers[0].posX <= 0 && layers[0].posY <= 0 &&
                        int64_t{layers[0].posX} + la->Width() >= target.Width() &&
                        int64_t{layers[0].posY} + la->Height() >= target.Height();
    if (covers && la->GetAllOpaque()) return target.RemoveAlpha();
    TIEBitmap* a = target.GetAlphaBitmap();
    a->Fill(0);
    const int32_t x0 = std::max(0, layers[0].posX), y0 = std::max(0, layers[0].posY);
    const int32_t x1 = std::min(target.Width(), layers[0].posX + la->Width());
    const int32_t y1 = std::min(target.Height(), layers[0].posY + la->Height());
    for (int32_t y = y0; y < y1; ++y)
      std::memcpy(a->Scanline(y) + x0, la->Scanline(y - layers[0].posY) + (x0 - layers[0].posX),
                  static_cast<size_t>(std::max(0, x1 - x0)));
    a->RecheckAllOpaque();
    if (a->GetAllOpaque()) target.RemoveAlpha();
  }
}

struct TPsdQueuedLayers {
  bool gathered = false;
  std::vector<TPsdLayer> layers;
  TIEBitmap merged;
};

namespace {
// The layers the queued save running on this thread writes.
thread_local TPsdQueuedLayers* queuedLayers = nullptr;
}  // namespace

std::shared_ptr<TPsdQueuedLayers> IETakeQueuedPsdLayers(TDudarEzIO& io, TIOFileType type) {
  const TPsdLayerHooks& hooks = layerHooks();
  if (type != ioftPsd || !io.GetAsyncMode() || io.IsIOThreadCaller() || !hooks.GatherLayers) return nullptr;
  auto taken = std::make_shared<TPsdQueuedLayers>();
  std::vector<TPsdLayer> borrowed;
  // A snapshot that cannot be had (memory) leaves the save to write the
  // flat picture, as a save on a thread does without one.
  try {
    if (!hooks.GatherLayers(io, borrowed, taken->merged) || borrowed.empty()) return taken;
    for (TPsdLayer& l : borrowed) {
      auto copy = std::make_unique<TIEBitmap>();
      if (l.bitmap) {
        copy->Assign(l.bitmap);
        if (copy->Width() != l.bitmap->Width() || copy->Height() != l.bitmap->Height()) return nullptr;
      }
      l.bitmap = copy.get();
      l.ownBitmap = std::move(copy);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const Exception&) {
    return nullptr;
  }
  taken->layers = std::move(borrowed);
  taken->gathered = true;
  return taken;
}

void IEWithQueuedPsdLayers(const std::shared_ptr<TPsdQueuedLayers>& layers, const std::function<void()>& save) {
  TPsdQueuedLayers* const outer = std::exchange(queuedLayers, layers.get());
  try {
    save();
  } catch (...) {
    queuedLayers = outer;
    throw;
  }
  queuedLayers = outer;
}

void WritePsdForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("PSD: no picture to write");
  std::vector<TPsdLayer> layers;
  TIEBitmap merged;
  const TPsdLayerHooks& hooks = layerHooks();
  if (TPsdQueuedLayers* const queued = queuedLayers) {
    if (queued->gathered) return WritePsdStream(stream, io.Params(), progress, queued->layers, queued->merged);
  } else if (hooks.GatherLayers && !io.IsIOThreadCaller() && hooks.GatherLayers(io, layers, merged) &&
             !layers.empty()) {
    // (On a thread without layers taken when it was queued, the view is
    // left alone: the picture is saved flat.)
    return WritePsdStream(stream, io.Params(), progress, layers, merged);
  }
  layers.clear();
  WritePsdStream(stream, io.Params(), progress, layers, *io.GetIEBitmap());
}
