#include "imaging/io/formats/ico_filter.h"
#include "imaging/io/formats/picture_watch.h"
#include "imaging/io/progress_percent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/processing.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/streams.h"
#include "imaging/core/utils.h"
#include "imaging/io/formats/bmp_filter.h"
#include "imaging/io/formats/png_filter.h"
#include "imaging/io/formats/writer_picture.h"
#include "platform/byte_reader.h"
#include "platform/runtime.h"

namespace {

constexpr int kDirHeader = 6, kDirEntry = 16, kInfoHeader = 40;
constexpr int kMaxSizes = 16;

struct DirEntry {
  uint8_t width = 0, height = 0, colours = 0, reserved = 0;
  uint16_t planes = 0, bitCount = 0;  // the hot spot of a cursor
  uint32_t size = 0, offset = 0;
};

struct Directory {
  uint16_t type = 0;
  std::vector<DirEntry> entries;
};

bool readDirectory(std::span<const uint8_t> bytes, Directory& dir) {
  TByteReader r(bytes);
  if (r.U16LE() != 0) return false;
  dir.type = r.U16LE();
  const uint16_t count = r.U16LE();
  for (uint16_t i = 0; i < count; ++i) {
    DirEntry e;
    e.width = r.U8();
    e.height = r.U8();
    e.colours = r.U8();
    e.reserved = r.U8();
    e.planes = r.U16LE();
    e.bitCount = r.U16LE();
    e.size = r.U32LE();
    e.offset = r.U32LE();
    if (r.Failed()) return false;
    dir.entries.push_back(e);
  }
  return !r.Failed();
}

bool isDirectory(TStream& stream, uint16_t type) {
  const int64_t saved = stream.Position();
  bool ok = false;
  try {
    const int64_t size = stream.Size() - saved;
    const auto bytes = IEReadStreamBytes(stream, kDirHeader + kDirEntry * 65535);
    Directory dir;
    ok = size > 22 && readDirectory(bytes, dir) && dir.type == type && !dir.entries.empty();
    for (size_t i = 0; ok && i < dir.entries.size(); ++i) {
      const auto& e = dir.entries[i];
      const uint64_t afterEntry = kDirHeader + kDirEntry * (i + 1);
      ok = e.reserved == 0 && e.size != 0 && e.offset >= afterEntry;
    }
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    ok = false;
  }
  stream.SetPosition(saved);
  return ok;
}

struct InfoHeader {
  int32_t width = 0, height = 0;
  uint16_t bitCount = 0;
  int32_t ppmX = 0, ppmY = 0;
};

// Not IEDpiOfPixelsPerMetre: icons have always rounded half away from zero,
// kept 0 for a density under 20 per metre and fallen back for any below 1.
int32_t dpiOf(int32_t pixelsPerMetre, int32_t fallback) {
  return pixelsPerMetre < 1 ? fallback : static_cast<int32_t>(std::lround(pixelsPerMetre / 100.0 * 2.54));
}

// Decodes one image of `bits` per pixel from data (colour table, XOR rows,
// AND rows) into the picture and the mask.
void decodeImage(TByteReader& r, int bits, int tableEntries, int32_t w, int32_t h, TRGB background,
                 TIEBitmap& bitmap, TIEMask* mask, std::vector<TRGB>& table) {
  // The colour table is always 256 entries; those the file lacks are black.
  table.assign(256, TRGB{});
  if (bits <= 8)
    for (int i = 0; i < tableEntries; ++i) {
      TRGB c;
      c.b = r.U8();
      c.g = r.U8();
      c.r = r.U8();
      r.Skip(1);
      if (i < 256) table[static_cast<size_t>(i)] = c;
    }
  const int64_t rowBytes = IERowBytes(w, bits, 4), andBytes = IERowBytes(w, 1, 4);
  std::vector<std::span<const uint8_t>> rows(static_cast<size_t>(h));
  for (int32_t k = 0; k < h; ++k) rows[static_cast<size_t>(h - 1 - k)] = r.Bytes(static_cast<size_t>(rowBytes));
  // The AND mask is read only where it matters; a 32-bit image may not have one.
  auto andBit = [&](const std::vector<std::span<const uint8_t>>& andRows, int32_t x, int32_t y) {
    const auto& row = andRows[static_cast<size_t>(y)];
    return !row.empty() && IEGetBit(row.data(), x);
  };
  std::vector<std::span<const uint8_t>> andRows(static_cast<size_t>(h));
  auto readAnd = [&] {
    for (int32_t k = 0; k < h; ++k) andRows[static_cast<size_t>(h - 1 - k)] = r.Bytes(static_cast<size_t>(andBytes));
  };
  const bool white = background == TRGB{255, 255, 255};
  for (int32_t y = 0; y < h; ++y) {
    const auto& row = rows[static_cast<size_t>(y)];
    uint8_t* out = bitmap.Scanline(y);
    if (row.empty()) continue;  // short data: the row stays black
    if (bitmap.PixelFormat() == ie1g) std::memcpy(out, row.data(), static_cast<size_t>((w + 7) / 8));
    else if (bits == 24) std::memcpy(out, row.data(), static_cast<size_t>(w) * 3);
  }
  if (bits == 1 || bits == 4 || bits == 8) {
    readAnd();
    for (int32_t y = 0; y < h; ++y) {
      const auto& row = rows[static_cast<size_t>(y)];
      uint8_t* out = bitmap.Scanline(y);
      uint8_t* m = mask ? mask->RowAddress(y) : nullptr;
      for (int32_t x = 0; x < w; ++x) {
        const bool transparent = andBit(andRows, x, y);
        if (transparent && m) m[x] = 0;
        if (bitmap.PixelFormat() == ie1g) {
          if (transparent && white) out[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
          continue;
        }
        if (row.empty()) continue;
        const int index = bits == 8   ? row[static_cast<size_t>(x)]
                          : bits == 4 ? (row[static_cast<size_t>(x >> 1)] >> ((x & 1) ? 0 : 4)) & 15
                                      : IEGetBit(row.data(), x);
        const TRGB c = transparent ? background : table[static_cast<size_t>(index)];
        std::memcpy(out + 3 * x, &c, 3);
      }
    }
  } else if (bits == 32) {
    bool anyAlpha = false;
    for (int32_t y = 0; y < h; ++y) {
      const auto& row = rows[static_cast<size_t>(y)];
      if (row.empty()) continue;
      uint8_t* out = bitmap.Scanline(y);
      uint8_t* m = mask ? mask->RowAddress(y) : nullptr;
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(out + 3 * x, &row[4 * static_cast<size_t>(x)], 3);
        const uint8_t a = row[4 * static_cast<size_t>(x) + 3];
        anyAlpha |= a != 0;
        if (m) m[x] = a;
      }
    }
    // Without alpha bytes the AND mask says what is transparent.
    if (!anyAlpha && mask && r.Remaining() >= static_cast<size_t>(andBytes * h)) {
      readAnd();
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* m = mask->RowAddress(y);
        for (int32_t x = 0; x < w; ++x) m[x] = andBit(andRows, x, y) ? 0 : 255;
      }
    }
  }
}

enum class Kind { Icon, Cursor };

// An image stored as a PNG file: its pixels as the PNG reader gives them, its
// alpha channel handed back as the mask.
void readPngEntry(const std::vector<uint8_t>& data, const DirEntry& e, TIEBitmap& bitmap, TIOParamsVals& params,
                  TIOProgressRecord& progress, std::unique_ptr<TIEMask>& alpha, const TIcoReadOptions& options,
                  Kind kind) {
  TMemoryStream png;
  png.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  png.SetPosition(0);
  const int32_t hotX = e.planes, hotY = e.bitCount;
  ReadPngStream(png, bitmap, params, progress, {.headerOnly = options.headerOnly});
  params.FreePalette();
  if (kind == Kind::Cursor) {
    params.CurHotSpotX = hotX;
    params.CurHotSpotY = hotY;
  }
  if (options.headerOnly || progress.Aborted()) return;
  if (bitmap.PixelFormat() != ie24RGB && bitmap.PixelFormat() != ie1g) bitmap.SetPixelFormat(ie24RGB);
  std::unique_ptr<TIEBitmap> channel = bitmap.DetachAlphaBitmap();
  if (!channel || options.ignoreTransparency) return;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (!alpha) alpha = std::make_unique<TIEMask>();
  alpha->Prepare(w, h, 8);
  for (int32_t y = 0; y < h && y < channel->Height(); ++y)
    std::memcpy(alpha->RowAddress(y), channel->Scanline(y), static_cast<size_t>(std::min(w, channel->Width())));
  alpha->RecomputeFull();
  if (alpha->GetAllSet()) alpha.reset();
}

void readEntry(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
               std::unique_ptr<TIEMask>& alpha, const TIcoReadOptions& options, Kind kind) {
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  const auto head = IEReadStreamBytes(stream, kDirHeader + kDirEntry * 65535);
  const std::string format = kind == Kind::Icon ? "ICO: " : "CUR: ";
  Directory dir;
  if (!readDirectory(head, dir)) {
    progress.Abort(format + "no directory, or it is cut short");
    return;
  }
  const int32_t index = kind == Kind::Icon ? params.IcoImageIndex : params.CurImageIndex;
  // No such image: a failed load, never an empty picture reported as read.
  if (index < 0 || index >= static_cast<int32_t>(dir.entries.size())) {
    progress.Abort(format + "no image " + std::to_string(index) + " among " + std::to_string(dir.entries.size()));
    return;
  }

  // The entry asked for, a 256-pixel one (size bytes 0) too: its size comes
  // from its image header.
  const size_t chosen = static_cast<size_t>(index);
  if (kind == Kind::Icon) {
    for (auto& s : params.IcoSizes) s = {0, 0};
    params.IcoBitCounts.fill(0);
    for (size_t i = 0; i < dir.entries.size() && i < kMaxSizes; ++i) {
      const auto& e = dir.entries[i];
      if (e.width == 0 || e.height == 0) continue;
      params.IcoSizes[i] = {e.width, e.height};
      params.IcoBitCounts[i] = e.bitCount ? e.bitCount : (e.colours ? IEBitsForCount(e.colours) : 24);
    }
  }
  const DirEntry& e = dir.entries[chosen];
  if (e.offset >= available) {
    progress.Abort(format + "image data past the end of the file");
    return;
  }
  stream.SetPosition(start + e.offset);
  // The image's bytes: its declared size, never more than the file holds.
  const auto data = IEReadStreamBytes(stream, std::min<int64_t>(e.size ? e.size : available, available - e.offset));
  // Icons and cursors may hold an image as a whole PNG file.
  static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0) {
    readPngEntry(data, e, bitmap, params, progress, alpha, options, kind);
    return;
  }
  TByteReader r(data);
  InfoHeader ih;
  const uint32_t headerSize = r.U32LE();
  ih.width = r.I32LE();
  ih.height = r.I32LE();
  r.Skip(2);
  ih.bitCount = r.U16LE();
  r.Skip(8);
  ih.ppmX = r.I32LE();
  ih.ppmY = r.I32LE();
  if (r.Failed() || headerSize < kInfoHeader || !r.Seek(headerSize)) {
    progress.Abort(format + "image header missing or cut short");
    return;
  }
  params.DpiX = dpiOf(ih.ppmX, options.defaultDpi.x);
  params.DpiY = dpiOf(ih.ppmY, options.defaultDpi.y);

  int bits = ih.bitCount;
  if (kind == Kind::Icon && bits == 0) bits = e.bitCount;
  if (bits == 0 && e.colours) bits = IEBitsForCount(e.colours);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    // Also refuses 16-bit images, which the decoder does not lay out.
    progress.Abort(format + "unsupported bit count " + std::to_string(bits));
    return;
  }
  int32_t w = e.width ? e.width : ih.width;
  int32_t h = e.height ? e.height : ih.height / 2;
  // The image header knows the size better than a directory entry that
  // disagrees with it (some writers give the doubled height of colour rows
  // and mask there too).
  const bool headerSized = ih.width > 0 && ih.height > 0 && ih.width < 2048 && ih.height < 4096;
  if (headerSized && (e.width != ih.width || e.height != ih.height / 2)) {
    w = ih.width;
    h = ih.height / 2;
  }
  if (!IEPixelBudget(w, h, static_cast<int64_t>(data.size()), bits)) {
    progress.Abort(format + std::to_string(w) + "x" + std::to_string(h) +
                   " pixels beyond what the file holds or may be allocated");
    return;
  }
  int tableEntries = 0;
  if (bits <= 8) {
    tableEntries = 1 << bits;
    if (kind == Kind::Cursor && e.colours) tableEntries = std::min<int>(e.colours == 255 ? 256 : e.colours, 1 << bits);
  }
  if (kind == Kind::Cursor) {
    params.CurHotSpotX = e.planes;
    params.CurHotSpotY = e.bitCount;
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
  } else if (bits > 8) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = bits == 32 ? 4 : 3;
  } else {
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
  }
  params.FreePalette();
  params.Width = params.OriginalWidth = w;
  params.Height = params.OriginalHeight = h;

  // Peek the table for the parameters without disturbing the decoder's reader.
  if (bits <= 8) {
    TByteReader t(data);
    t.Seek(headerSize);
    for (int i = 0; i < tableEntries; ++i) {
      TRGB c;
      c.b = t.U8();
      c.g = t.U8();
      c.r = t.U8();
      t.Skip(1);
      params.Palette.push_back(c);
    }
    params.PaletteCount = static_cast<int32_t>(params.Palette.size());
  }
  if (options.headerOnly) return;
  // An entry cut short would leave its missing rows black (or its mask
  // opaque) in a picture that looks whole: the file must hold the size its
  // directory gives, and the image what its header says (the AND rows count
  // where the decoder needs them; a 24- or 32-bit image is whole without).
  const int64_t need = std::max<int64_t>(
      e.size, int64_t(headerSize) + int64_t(tableEntries) * 4 + IERowBytes(w, bits, 4) * int64_t(h) +
                  (bits <= 8 ? IERowBytes(w, 1, 4) * int64_t(h) : 0));
  if (need > static_cast<int64_t>(data.size())) {
    progress.Abort(format + "image data cut short: " + std::to_string(data.size()) + " of " + std::to_string(need) +
                   " bytes");
    return;
  }

  // A one-bit image of other colours than black and white comes in colour.
  const bool blackAndWhite = bits == 1 && (params.Palette.size() < 2 || (params.Palette[0] == TRGB{0, 0, 0} &&
                                                                        params.Palette[1] == TRGB{255, 255, 255}));
  if (!bitmap.Allocate(w, h, blackAndWhite ? ie1g : ie24RGB)) {
    progress.Abort(format + "picture could not be allocated");
    return;
  }
  bitmap.Fill(0);
  TIEMask* mask = nullptr;
  if (!options.ignoreTransparency) {
    if (!alpha) alpha = std::make_unique<TIEMask>();
    alpha->Prepare(w, h, 8);
    alpha->FillAll(255);
    alpha->SetAllSet(false);
    mask = alpha.get();
  }
  std::vector<TRGB> table;
  decodeImage(r, bits, tableEntries, w, h, kind == Kind::Icon ? params.IcoBackground : params.CurBackground, bitmap,
              mask, table);
  if (mask) {
    mask->RecomputeFull();
    if (mask->GetAllSet()) alpha.reset();
  }
}

}  // namespace

bool IsIcoStream(TStream& stream) { return isDirectory(stream, 1); }
bool IsCurStream(TStream& stream) { return isDirectory(stream, 2); }

void ReadIcoStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   std::unique_ptr<TIEMask>& alpha, const TIcoReadOptions& options) {
  try {
    // An icon file that is really a bitmap is read as one, with the icon's
    // handling of transparency.
    const int64_t start = stream.Position();
    const auto magic = IEReadStreamBytes(stream, 2);
    stream.SetPosition(start);
    if (magic.size() == 2 && magic[0] == 'B' && magic[1] == 'M') {
      ReadBmpStream(stream, bitmap, params, progress, alpha,
                    {.size = stream.Size() - start,
                     .headerOnly = options.headerOnly,
                     .ignoreAlpha = options.ignoreTransparency,
                     .defaultDpi = options.defaultDpi});
      return;
    }
    readEntry(stream, bitmap, params, progress, alpha, options, Kind::Icon);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    progress.Abort("ICO: file could not be read");
  }
}

void ReadCurStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   std::unique_ptr<TIEMask>& alpha, const TIcoReadOptions& options) {
  try {
    readEntry(stream, bitmap, params, progress, alpha, options, Kind::Cursor);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    progress.Abort("CUR: file could not be read");
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
namespace {

int bitCountFor(int32_t asked, TWriterSamples s) {
  switch (asked) {
    case 1: case 4: case 8: case 32: return asked;
    case 0:
      if (s.samples == 3 && s.bits == 8) return 24;
      if (s.samples == 4 && s.bits == 8) return 32;
      if (s.samples == 1 && s.bits == 1) return 1;
      if (s.samples == 1 && s.bits == 4) return 4;
      return 8;
    default: return 24;
  }
}

void writeImage(TByteWriter& out, TIEBitmap& image, int bits, TIOParamsVals& params) {
  const int32_t w = image.Width(), h = image.Height();
  // Each image is stored in the layout of its entry.
  // A one-bit image keeps the picture's own two colours in its table.
  std::optional<TWriterPicture> oneBit;
  if (bits == 1)
    oneBit.emplace(image, TWriterPictureRequest{.depth = TWriterDepth::Bilevel});
  else if (image.PixelFormat() != ie24RGB)
    image.SetPixelFormat(ie24RGB);
  TIEBitmap* alpha = image.FittedAlpha();
  const int64_t rowBytes = IERowBytes(w, bits, 4), andBytes = IERowBytes(w, 1, 4);
  out.U32LE(kInfoHeader);
  out.U32LE(static_cast<uint32_t>(w));
  out.U32LE(static_cast<uint32_t>(2 * h));
  out.U16LE(1);
  out.U16LE(static_cast<uint16_t>(bits));
  out.U32LE(0);
  out.U32LE(bits >= 24 ? 0 : static_cast<uint32_t>(rowBytes * h + static_cast<int64_t>(w) * h / 8));
  // Signed 32-bit fields, as in a BMP: held to 0..2^31-1, not wrapped.
  out.U32LE(static_cast<uint32_t>(RoundClamp(params.DpiX / 2.54L * 100, 0, INT32_MAX)));
  out.U32LE(static_cast<uint32_t>(RoundClamp(params.DpiY / 2.54L * 100, 0, INT32_MAX)));
  out.U32LE(0);
  out.U32LE(0);

  std::unique_ptr<TIEQuantizer> quantizer;
  std::optional<TIEQuantizerCache> cache;
  if (bits == 1) {
    for (const TRGB& c : oneBit->Table()) {
      out.U8(c.b);
      out.U8(c.g);
      out.U8(c.r);
      out.U8(0);
    }
  } else if (bits == 4 || bits == 8) {
    const int entries = 1 << bits;
    params.Palette.assign(static_cast<size_t>(entries), TRGB{});
    quantizer = std::make_unique<TIEQuantizer>(&image, std::span<TRGB>(params.Palette.data(), static_cast<size_t>(entries - 1)),
                                               entries - 1);
    params.PaletteCount = entries;
    cache.emplace(*quantizer);
    out.U32LE(0);  // entry 0: black, for transparent pixels
    for (int i = 0; i < entries - 1; ++i) {
      const TRGB& c = params.Palette[static_cast<size_t>(i)];
      out.U8(c.b);
      out.U8(c.g);
      out.U8(c.r);
      out.U8(0);
    }
  }
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int32_t k = h - 1; k >= 0; --k) {
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* src = (oneBit ? oneBit->Picture() : image).Scanline(k);
    if (bits == 1) {
      std::memcpy(row.data(), src, static_cast<size_t>((w + 7) / 8));
    } else if (bits == 24) {
      std::memcpy(row.data(), src, static_cast<size_t>(w) * 3);
    } else {
      for (int32_t x = 0; x < w; ++x) {
        TRGB c;
        std::memcpy(&c, src + 3 * x, 3);
        const uint8_t a = alpha ? alpha->Scanline(k)[x] : 255;
        if (bits == 32) {
          std::memcpy(&row[4 * static_cast<size_t>(x)], &c, 3);
          row[4 * static_cast<size_t>(x) + 3] = a;
          continue;
        }
        const int index = a != 255 ? 0 : std::clamp(cache->Map(c), 0, (1 << bits) - 2) + 1;
        if (bits == 8) row[static_cast<size_t>(x)] = static_cast<uint8_t>(index);
        else row[static_cast<size_t>(x >> 1)] |= static_cast<uint8_t>(index << ((x & 1) ? 0 : 4));
      }
    }
    out.Bytes(row.data(), row.size());
  }
  std::vector<uint8_t> andRow(static_cast<size_t>(andBytes));
  for (int32_t k = h - 1; k >= 0; --k) {
    std::fill(andRow.begin(), andRow.end(), 0);
    if (alpha && bits != 24) {
      const uint8_t* a = alpha->Scanline(k);
      for (int32_t x = 0; x < w; ++x)
        if (a[x] != 255) andRow[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    out.Bytes(andRow.data(), andRow.size());
  }
}

}  // namespace

void WriteIcoStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                    std::span<const TIcoImageSpec> images) {
  // No sizes asked for: the one default image rather than an empty icon.
  const TIcoImageSpec fallback;
  if (images.empty()) images = std::span<const TIcoImageSpec>(&fallback, 1);
  params.FreePalette();
  // A one-bit picture is a one-bit icon; every other keeps its colours.
  if (bitmap.PixelFormat() == ie1g) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  }
  const TWriterSamples samples = IEWriterSamples(bitmap, params.BitsPerSample, params.SamplesPerPixel);
  const size_t count = images.size();
  TByteWriter out;
  out.U16LE(0);
  out.U16LE(1);
  out.U16LE(static_cast<uint16_t>(count));
  out.Zeros(kDirEntry * count);
  progress.Step = 100.0 / count;
  TDudarEzProc proc;
  // Every image is made from the picture as the call found it.
  const TPictureWatch watch(bitmap, "ICO");
  for (size_t k = 0; k < count; ++k) {
    if (!watch.Report(progress, ProgressPercent(static_cast<int64_t>(k), progress.Step))) return;
    if (progress.Aborted()) break;
    const TIcoImageSpec& spec = images[k];
    const int32_t w = std::clamp(spec.width, 1, 256), h = std::clamp(spec.height, 1, 256);
    const int bits = bitCountFor(spec.bitCount, samples);
    TIEBitmap image;
    image.Assign(&bitmap);
    // A picture of the entry's size keeps its pixels: a resample to the
    // same size would blend each with its neighbours.
    if (image.Width() != w || image.Height() != h) {
      proc.AttachBitmap(&image);
      // A one-bit image holds two colours: blending them would leave neither.
      proc.Resample(w, h, bitmap.PixelFormat() == ie1g || bits == 1 ? rfNone : rfFastLinear);
      proc.AttachBitmap(nullptr);
    }
    // A picture that could not be brought to the entry's size (no pixels, no
    // memory) is no icon: nothing is written.
    if (image.Width() != w || image.Height() != h || image.Scanline(0) == nullptr)
      return progress.Abort("ICO: the picture could not be sized to " + std::to_string(w) + "x" + std::to_string(h));
    const size_t startOffset = out.Size();
    writeImage(out, image, bits, params);
    const size_t dataSize = out.Size() - startOffset;
    TByteWriter entry;
    entry.U8(static_cast<uint8_t>(w));
    entry.U8(static_cast<uint8_t>(h));
    const bool paletted = bits <= 8;
    entry.U8(paletted ? static_cast<uint8_t>(std::min(1 << bits, 255)) : 0);
    entry.U8(0);
    entry.U16LE(paletted ? 0 : 1);
    entry.U16LE(paletted ? 0 : static_cast<uint16_t>(bits));
    entry.U32LE(static_cast<uint32_t>(dataSize));
    entry.U32LE(static_cast<uint32_t>(startOffset));
    std::memcpy(out.Data().data() + kDirHeader + kDirEntry * k, entry.Data().data(), kDirEntry);
  }
  bool failed = false;
  IEStreamWriteChecked(stream, failed, out.Data().data(), static_cast<int64_t>(out.Size()));
  if (failed) progress.Abort("ICO: the stream took fewer bytes than written");
}

// ---------------------------------------------------------------------------
// The I/O component's calls
// ---------------------------------------------------------------------------
void ReadIcoForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask) {
  TIEBitmap scratch;
  ReadIcoStream(stream, io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch, io.Params(), progress, mask,
                {.headerOnly = preview, .defaultDpi = IECurrentDefaultDpi()});
}

void ReadCurForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                  std::unique_ptr<TIEMask>& mask) {
  TIEBitmap scratch;
  ReadCurStream(stream, io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch, io.Params(), progress, mask,
                {.headerOnly = preview, .defaultDpi = IECurrentDefaultDpi()});
}

void WriteIcoForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("ICO: no picture is attached");
  std::vector<TIcoImageSpec> images;
  for (int i = 0; i < kMaxSizes && io.Params().IcoSizes[i][0] > 0; ++i)
    images.push_back({io.Params().IcoSizes[i][0], io.Params().IcoSizes[i][1], io.Params().IcoBitCounts[i]});
  WriteIcoStream(stream, *io.GetIEBitmap(), io.Params(), progress, images);
}
