// TIFF strip and tile decoding: blocks read whole, decompressed row by row,
// the predictor undone, rows handed to the row conversion. JPEG blocks go
// through the JPEG filter whole.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/tiff_decode_internal.h"
#include "imaging/io/formats/picture_watch.h"

namespace {

int64_t streamSize(TStream& s) {
  try {
    return s.Size();
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    return 0;
  }
}

// The block at `offset` from the base: `size` bytes, 0 meaning to the end of
// the stream, cut to what the stream holds and to `cap`; into `out`, whose
// storage is reused.
void readBlock(const TTIFFDirectory& dir, int64_t offset, int64_t size, int64_t cap, std::vector<uint8_t>& out) {
  out.clear();
  const int64_t total = streamSize(*dir.Stream);
  const int64_t at = dir.BaseOffset + offset;
  if (offset < 0 || at < 0 || at >= total) return;
  const int64_t avail = total - at;
  if (size <= 0 || size > avail) size = avail;
  size = std::min(size, cap);
  try {
    dir.Stream->SetPosition(at);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    return;
  }
  IEReadStreamBytes(*dir.Stream, size, out);
}

std::vector<uint8_t> readBlock(const TTIFFDirectory& dir, int64_t offset, int64_t size, int64_t cap) {
  std::vector<uint8_t> out;
  readBlock(dir, offset, size, cap, out);
  return out;
}

// Buffers kept from row to row and block to block of one picture.
struct RowBuffers {
  std::vector<uint8_t> block, packed, row, convert, inflated, chunky;
  std::vector<std::vector<uint8_t>> planeBlocks, planeRows;
};

// The most compressed bytes a block of `rows` rows is read with: no
// compression this library reads expands data more than twice, and a little
// room is left for codec headers.
int64_t blockCap(int64_t packed, int64_t rows, int64_t width) {
  return std::max(packed * rows, width * rows) * 4 + 65536;
}

// Inflates as much of the block as it holds, at most maxOut bytes; a damaged
// or cut block keeps what came before the damage. False when nothing came.
bool inflatePartial(std::span<const uint8_t> in, int64_t maxOut, std::vector<uint8_t>& out) {
  out.assign(static_cast<size_t>(std::max<int64_t>(maxOut, 0)), 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), 0x7FFFFFFF));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), 0x7FFFFFFF));
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0 && z.avail_in > 0) rc = inflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  // The rest of the data, up to the checksum at their end, is inflated and
  // dropped (no more than the rows again): a damaged byte that changed some
  // pixels is found only there.
  std::array<uint8_t, 4096> rest;
  for (int64_t dropped = 0; rc == Z_OK && z.avail_in > 0 && dropped <= maxOut;) {
    z.next_out = rest.data();
    z.avail_out = rest.size();
    rc = inflate(&z, Z_SYNC_FLUSH);
    dropped += static_cast<int64_t>(rest.size() - z.avail_out);
    if (rc == Z_BUF_ERROR) break;
  }
  inflateEnd(&z);
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) return false;
  return !out.empty() || rc == Z_STREAM_END;
}

// PackBits into `out`; stops when the row is full or the block is used up.
// False when the block ended before the row did.
bool unpackBits(const TTIFFVars& v, TTiffBlockState& st, std::span<uint8_t> out) {
  size_t o = 0;
  auto next = [&](uint8_t& b) {
    if (st.pos >= st.block.size()) return false;
    b = st.block[st.pos++];
    if (v.FillOrder == 2) IEReverseBitsInByte(b);
    return true;
  };
  uint8_t h;
  while (o < out.size() && next(h)) {
    const int8_t n = static_cast<int8_t>(h);
    if (n >= 0) {
      for (int i = 0; i <= n; ++i) {
        uint8_t b;
        if (!next(b)) return false;
        if (o < out.size()) out[o++] = b;  // bytes beyond the row are dropped
      }
    } else if (n != -128) {
      uint8_t b;
      if (!next(b)) return false;
      for (int i = 0; i < 1 - n && o < out.size(); ++i) out[o++] = b;
    }
  }
  return o == out.size();
}

// Unpacks samples of 2 to 15 bits to one byte each, most significant first;
// samples wider than a byte are scaled to 8 bits.
void unpackSamples(std::span<const uint8_t> in, int64_t count, int32_t bits, uint8_t* out) {
  const uint32_t mask = (1u << bits) - 1;
  auto at = [&](size_t i) { return i < in.size() ? uint32_t(in[i]) : 0u; };
  for (int64_t i = 0; i < count; ++i) {
    const int64_t bit = i * bits;
    const size_t byte = static_cast<size_t>(bit >> 3);
    const uint32_t three = at(byte) << 16 | at(byte + 1) << 8 | at(byte + 2);
    const uint32_t value = (three >> (24 - bits - (bit & 7))) & mask;
    out[i] = static_cast<uint8_t>(bits > 8 ? (value * 255 + mask / 2) / mask : value);
  }
}

}  // namespace

bool TiffIsYCbCr21(const TTIFFVars& v) {
  return v.Photometric == 6 && v.SamplesPerPixel == 3 && v.BitsPerSample == 8 && v.YCbCrSubSampling[0] == 2 &&
         v.YCbCrSubSampling[1] == 1 && v.Compression != 7;
}

int64_t TiffPackedRowLength(const TTIFFVars& v, int64_t width, bool planar) {
  if (!planar && TiffIsYCbCr21(v)) {
    const int64_t r = (width + 1) / 2 * 4;
    return width <= 0 || r > INT32_MAX ? -1 : r;
  }
  return IERowBytes(width, int64_t(v.BitsPerSample) * (planar ? 1 : v.SamplesPerPixel));
}

int64_t TiffUnpackedRowLength(const TTIFFVars& v, int64_t width, bool planar) {
  const int32_t b = v.BitsPerSample;
  if (b == 1 || b == 8 || b == 16 || (!planar && TiffIsYCbCr21(v))) return TiffPackedRowLength(v, width, planar);
  return IERowBytes(width, 8 * int64_t(planar ? 1 : v.SamplesPerPixel));
}

void UndoTiffPredictor(const TTIFFVars& v, uint8_t* row, int32_t width, int32_t samples) {
  if (v.Predictor != 2 || !(v.Compression == 5 || v.Compression == 8 || v.Compression == 32946)) return;
  const int64_t n = int64_t(width) * samples;
  if (v.BitsPerSample == 8) {
    // Three and four samples keep each channel's running sum in a register
    // instead of reading back the byte just stored.
    if (samples == 3) {
      uint8_t a = row[0], b = row[1], c = row[2];
      for (int64_t i = 3; i < n; i += 3) {
        row[i] = a = uint8_t(a + row[i]);
        row[i + 1] = b = uint8_t(b + row[i + 1]);
        row[i + 2] = c = uint8_t(c + row[i + 2]);
      }
    } else if (samples == 4) {
      uint8_t a = row[0], b = row[1], c = row[2], d = row[3];
      for (int64_t i = 4; i < n; i += 4) {
        row[i] = a = uint8_t(a + row[i]);
        row[i + 1] = b = uint8_t(b + row[i + 1]);
        row[i + 2] = c = uint8_t(c + row[i + 2]);
        row[i + 3] = d = uint8_t(d + row[i + 3]);
      }
    } else {
      for (int64_t i = samples; i < n; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
    }
  } else if (v.BitsPerSample == 16) {
    auto get = [&](int64_t i) {
      return v.BigEndian ? uint16_t(row[2 * i] << 8 | row[2 * i + 1]) : uint16_t(row[2 * i] | row[2 * i + 1] << 8);
    };
    for (int64_t i = samples; i < n; ++i) {
      const uint16_t w = uint16_t(get(i) + get(i - samples));
      row[2 * i] = uint8_t(v.BigEndian ? w >> 8 : w);
      row[2 * i + 1] = uint8_t(v.BigEndian ? w : w >> 8);
    }
  }
}

bool DecompressTiffRow(const TTIFFVars& v, TTiffBlockState& st, int64_t packedLength, int32_t width, bool planar,
                       std::vector<uint8_t>& row, std::vector<uint8_t>& packed) {
  const int64_t unpacked = TiffUnpackedRowLength(v, width, planar);
  if (packedLength <= 0 || unpacked <= 0) return false;
  row.resize(static_cast<size_t>(unpacked));
  // Every path below fills the whole row or leaves it unused.
  packed.resize(static_cast<size_t>(packedLength));
  bool have = false;  // a row came out of the block
  switch (v.Compression) {
    case 1: {
      if (st.pos < st.block.size()) {
        const size_t n = std::min<size_t>(static_cast<size_t>(packedLength), st.block.size() - st.pos);
        std::memcpy(packed.data(), st.block.data() + st.pos, n);
        std::fill(packed.begin() + static_cast<ptrdiff_t>(n), packed.end(), uint8_t(0));
        have = true;
      }
      st.pos += static_cast<size_t>(packedLength);
      // The bit order is that of every byte, whatever the samples' size.
      if (have && v.FillOrder == 2)
        for (uint8_t& b : packed) IEReverseBitsInByte(b);
      break;
    }
    case 2:
    case 3:
    case 4: {
      if (!v.FaxDecoder) return false;
      if (st.fax.reference.empty()) st.fax.reference.assign(static_cast<size_t>(packedLength), 255);
      const TTiffFaxParams fax{.compression = v.Compression, .t4Options = v.T4Options, .t6Options = v.T6Options,
                               .fillOrder = v.FillOrder, .width = width};
      // Rows the block's codes end before are lost.
      if (st.fax.bitPos >= uint64_t(st.block.size()) * 8) return false;
      if (!v.FaxDecoder(st.block, fax, st.fax, packed)) return false;
      have = true;
      break;
    }
    case 5: {
      if (st.block.empty() || !st.lzwProc) return false;
      // The decoder keeps its state from row to row through the pointer.
      TTiffLzwDecodeState* state = st.lzw.release();
      const uint8_t* r = st.lzwProc(st.block.data(), static_cast<int64_t>(st.block.size()),
                                    static_cast<int32_t>(packedLength), state, v.FillOrder);
      st.lzw = decltype(st.lzw)(state, TTiffLzwStateFree{st.lzwProc});
      if (!r) return false;
      std::memcpy(packed.data(), r, packed.size());
      have = true;
      break;
    }
    case 8:
    case 32946: {
      if (!st.inflatedDone) {
        st.inflatedDone = true;
        // At most the rows this block can hold: a few hostile bytes do not
        // inflate into gigabytes.
        const int64_t rows = std::max<int64_t>(v.TileLength > 0 ? v.TileLength : v.RowsPerStrip, 1);
        std::span<const uint8_t> in = st.block;
        // Bytes stored least significant bit first are turned round in a
        // copy, as for every other compression but JPEG.
        std::vector<uint8_t> turned;
        if (v.FillOrder == 2) {
          turned.assign(in.begin(), in.end());
          for (uint8_t& b : turned) IEReverseBitsInByte(b);
          in = turned;
        }
        if (!inflatePartial(in, packedLength * rows, st.inflated) && !in.empty()) return false;
      }
      // A row the data do not reach (damaged or cut short) is lost.
      if (st.pos + size_t(packedLength) > st.inflated.size()) return false;
      std::memcpy(packed.data(), st.inflated.data() + st.pos, packed.size());
      have = true;
      st.pos += static_cast<size_t>(packedLength);
      break;
    }
    case 32773:
      std::fill(packed.begin(), packed.end(), uint8_t(0));
      if (!unpackBits(v, st, packed)) return false;
      have = true;
      break;
    default: break;
  }
  if (!have) return false;  // the block holds no more rows
  UndoTiffPredictor(v, packed.data(), width, planar ? 1 : v.SamplesPerPixel);
  const int32_t b = v.BitsPerSample;
  if (b == 1 || b == 8 || b == 16 || (!planar && TiffIsYCbCr21(v))) {
    row.swap(packed);  // the same length: no copy
  } else {
    const int64_t count = unpacked;
    unpackSamples(packed, count, b, row.data());
    if (v.Photometric == 0 || v.Photometric == 1) {
      const int mul = b == 4 ? 17 : b == 2 ? 85 : b == 7 ? 2 : 1;
      if (mul != 1) {
        for (uint8_t& s : row) s = static_cast<uint8_t>(s * mul);
      } else if (b < 8) {
        const uint32_t max = (1u << b) - 1;
        for (uint8_t& s : row) s = static_cast<uint8_t>((s * 255u + max / 2) / max);
      }
    }
  }
  return true;
}

namespace {

// Rows of one JPEG-compressed block (Compression 7), decoded whole.
void convertJpegBlock(TTIFFVars& v, TIEBitmap& bitmap, int32_t y0, int32_t x0, int32_t width, int32_t rows,
                      std::span<const uint8_t> block, TIOProgressRecord& progress, bool single) {
  TMemoryStream data, tables;
  data.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
  data.SetPosition(0);
  if (!v.JpegTables.empty()) {
    tables.WriteBuffer(v.JpegTables.data(), static_cast<int64_t>(v.JpegTables.size()));
    tables.SetPosition(0);
  }
  TIEBitmap tmp;
  TIOParamsVals& p = *v.Params;
  const int32_t dpiX = p.DpiX, dpiY = p.DpiY, w = p.Width, h = p.Height, ow = p.OriginalWidth,
                oh = p.OriginalHeight;
  TIOProgressRecord local = progress;
  if (!single) local.OnProgress = nullptr;
  const bool keep = v.Photometric == 2;
  ReadJpegStream(data, tmp, p, local,
                 {.tablesStream = v.JpegTables.empty() ? nullptr : &tables,
                  .keepYCbCr = keep,
                  .readMetadata = false,
                  .invertCmyk = true,
                  .applyIcc = false,
                  .colour = v.Colour});
  p.DpiX = dpiX;
  p.DpiY = dpiY;
  p.Width = w;
  p.Height = h;
  p.OriginalWidth = ow;
  p.OriginalHeight = oh;
  // Colour rows go only into a colour picture (a 1-bit picture cannot take them).
  if (progress.Aborted() || tmp.PixelFormat() != ie24RGB || bitmap.PixelFormat() != ie24RGB) return;
  const int32_t n = std::min({width, tmp.Width(), bitmap.Width() - x0});
  for (int32_t r = 0; r < rows && r < tmp.Height(); ++r) {
    const int32_t y = y0 + r;
    if (y >= bitmap.Height() || n <= 0) break;
    const uint8_t* s = tmp.Scanline(r);
    uint8_t* d = bitmap.Scanline(y) + size_t(x0) * 3;
    for (int32_t i = 0; i < n; ++i) {
      d[i * 3] = s[i * 3 + (keep ? 2 : 0)];
      d[i * 3 + 1] = s[i * 3 + 1];
      d[i * 3 + 2] = s[i * 3 + (keep ? 0 : 2)];
    }
  }
}

// The event fires when the percentage grows, not on every row. It is
// worked out in whole numbers: rows x (100 / height) in floating point fell
// just short of 100 at the last row of 3,000. Tiles side by side count the
// same picture rows again, which tells nothing new.
// A handler that resized or reallocated the picture leaves no rows to write
// into: the read stops there.
void countRow(TTIFFVars& v, TIEBitmap& bitmap, TIOProgressRecord& progress) {
  ++progress.Counter;
  const int32_t percent =
      static_cast<int32_t>(std::clamp<int64_t>(int64_t(progress.Counter) * 100 / std::max(v.ImageLength, 1), 0, INT32_MAX));
  if (percent <= v.LastPercent) return;
  v.LastPercent = percent;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const TIEBitmapPixelFormat pf = bitmap.PixelFormat();
  const uint64_t storage = bitmap.StorageGeneration();
  progress.Report(percent);
  if (bitmap.Width() != w || bitmap.Height() != h || bitmap.PixelFormat() != pf ||
      bitmap.StorageGeneration() != storage)
    progress.Abort("TIFF: the picture was changed by an event handler");
}

// Decodes `rows` rows of one chunky block into the bitmap from (x0, y0).
// One decoded row into bitmap row y, or into the resampler after the rows
// before it.
bool emitRow(TTIFFVars& v, TIEBitmap& bitmap, int32_t y, int32_t x0, int32_t width, std::span<const uint8_t> row,
             std::vector<uint8_t>& scratch) {
  if (!v.Resize) return ConvertTiffRow(v, bitmap, y, x0, width, row, scratch);
  if (y < v.ResizeNext) return true;
  PushTiffZeroRowsUntil(v, y);
  TIEBitmap& one = *v.RowPicture;
  std::memset(one.Scanline(0), 0, static_cast<size_t>(one.GetRowLength()));
  if (!ConvertTiffRow(v, one, 0, x0, width, row, scratch)) return false;
  v.Resize->PushRow(one.Scanline(0));
  ++v.ResizeNext;
  return true;
}

void unsupportedLayout(const TTIFFVars& v, TIOProgressRecord& progress) {
  progress.Abort("TIFF: photometric " + std::to_string(v.Photometric) + " with " +
                 std::to_string(v.SamplesPerPixel) + " samples of " + std::to_string(v.BitsPerSample) +
                 " bits is not supported");
}

void convertBlock(TTIFFVars& v, TIEBitmap& bitmap, int32_t y0, int32_t x0, int32_t width, int32_t rows,
                  std::span<const uint8_t> block, TIOProgressRecord& progress, bool single, RowBuffers& buf) {
  if (v.Compression == 7) {
    convertJpegBlock(v, bitmap, y0, x0, width, rows, block, progress, single);
    for (int32_t r = 0; r < rows; ++r) countRow(v, bitmap, progress);
    return;
  }
  const int64_t packed = TiffPackedRowLength(v, width, false);
  TTiffBlockState st;
  st.block = block;
  st.lzwProc = v.LzwDecoder;
  st.inflated.swap(buf.inflated);
  std::vector<uint8_t>& row = buf.row;
  const int32_t height = v.Resize ? v.ImageLength : bitmap.Height();
  for (int32_t r = 0; r < rows && !progress.Aborted(); ++r) {
    if (y0 + r >= height) break;  // tile rows below the picture
    row.clear();
    if (!DecompressTiffRow(v, st, packed, width, false, row, buf.packed)) {
      progress.Abort("TIFF: damaged compressed row");
      break;
    }
    if (!row.empty() && !emitRow(v, bitmap, y0 + r, x0, width, row, buf.convert)) {
      unsupportedLayout(v, progress);
      break;
    }
    countRow(v, bitmap, progress);
  }
  st.inflated.swap(buf.inflated);
}

// Planar rows: one row of every plane, interleaved into a chunky row, from
// (x0, y0) on; a block (strip or tile) is `width` pixels wide.
void convertPlanarBlocks(TTIFFVars& v, TIEBitmap& bitmap, int32_t y0, int32_t x0, int32_t width, int32_t rows,
                         RowBuffers& buf, TIOProgressRecord& progress) {
  const int32_t planes = v.SamplesPerPixel, b = v.BitsPerSample;
  if (b == 1 && planes > 1) return unsupportedLayout(v, progress);  // bit planes are not interleaved
  const int64_t packed = TiffPackedRowLength(v, width, true);
  const size_t bytes = b == 16 ? 2 : 1;
  std::vector<TTiffBlockState> st(static_cast<size_t>(planes));
  // Every block starts from rows of zeros, as a new picture does.
  std::vector<std::vector<uint8_t>>& planeRows = buf.planeRows;
  planeRows.resize(static_cast<size_t>(planes));
  for (int32_t p = 0; p < planes; ++p) {
    st[p].block = buf.planeBlocks[p];
    st[p].lzwProc = v.LzwDecoder;
    planeRows[p].clear();
  }
  std::vector<uint8_t>& chunky = buf.chunky;
  chunky.assign(static_cast<size_t>(TiffUnpackedRowLength(v, width, false)), 0);
  for (int32_t r = 0; r < rows && !progress.Aborted() && y0 + r < bitmap.Height(); ++r) {
    for (int32_t p = 0; p < planes; ++p) {
      std::vector<uint8_t>& pr = planeRows[p];
      if (pr.empty()) pr.assign(static_cast<size_t>(TiffUnpackedRowLength(v, width, true)), 0);
      if (!DecompressTiffRow(v, st[p], packed, width, true, pr, buf.packed))
        return progress.Abort("TIFF: damaged compressed row");
      for (int32_t x = 0; x < width; ++x)
        std::memcpy(&chunky[(size_t(x) * planes + p) * bytes], &pr[size_t(x) * bytes], bytes);
    }
    if (!ConvertTiffRow(v, bitmap, y0 + r, x0, width, chunky, buf.convert)) return unsupportedLayout(v, progress);
    countRow(v, bitmap, progress);
  }
}

// Whether a JPEG stream's marker segments reach a scan (tables-only streams
// do not).
bool jpegHasScan(std::span<const uint8_t> b) {
  size_t pos = 2;
  while (pos + 4 <= b.size() && b[pos] == 0xFF) {
    const uint8_t marker = b[pos + 1];
    if (marker == 0xDA) return true;
    if (marker == 0xD9) return false;
    pos += 2 + (size_t(b[pos + 2]) << 8 | b[pos + 3]);
  }
  return false;
}

}  // namespace

void PushTiffZeroRowsUntil(TTIFFVars& v, int32_t y) {
  if (!v.Resize || v.ResizeNext >= y) return;
  TIEBitmap& one = *v.RowPicture;
  std::memset(one.Scanline(0), 0, static_cast<size_t>(one.GetRowLength()));
  for (; v.ResizeNext < y; ++v.ResizeNext) v.Resize->PushRow(one.Scanline(0));
}

void DecodeTiffStrips(const TTIFFDirectory& dir, TTIFFVars& v, TIEBitmap& bitmap, TIOProgressRecord& progress) {
  const int32_t height = v.ImageLength, width = v.ImageWidth;
  progress.Step = 100.0 / std::max(height, 1);
  progress.Counter = 0;
  v.LastPercent = -1;
  const int32_t rps = v.RowsPerStrip;
  const size_t strips = v.StripOffsets.size();
  auto countAt = [&](size_t i) { return i < v.StripByteCounts.size() ? v.StripByteCounts[i] : 0; };
  // Every row comes from a strip: rows no strip holds would be memory that
  // was never decoded.
  const bool planarStrips = v.PlanarConfig == 2 && v.SamplesPerPixel > 1;
  const int64_t needed = (int64_t(height) + std::max(rps, 1) - 1) / std::max(rps, 1) *
                         (planarStrips ? int64_t(v.SamplesPerPixel) : 1);
  if (int64_t(strips) < needed)
    return progress.Abort("TIFF: " + std::to_string(strips) + " strip offsets for " + std::to_string(needed) +
                          " strips");
  auto pastTheEnd = [&](size_t i) {
    progress.Abort("TIFF: strip " + std::to_string(i) + " lies past the end of the file");
  };
  if (planarStrips) {
    const size_t perPlane = strips / static_cast<size_t>(v.SamplesPerPixel);
    const int64_t packed = TiffPackedRowLength(v, width, true);
    int64_t r = 0;
    RowBuffers buf;
    buf.planeBlocks.resize(static_cast<size_t>(v.SamplesPerPixel));
    for (size_t c = 0; c < perPlane && r < height && !progress.Aborted(); ++c, r += rps) {
      const int32_t rows = static_cast<int32_t>(std::min<int64_t>(rps, height - r));
      for (int32_t p = 0; p < v.SamplesPerPixel && !progress.Aborted(); ++p) {
        const size_t i = size_t(p) * perPlane + c;
        int64_t size = countAt(i);
        if (v.Compression == 1) size = std::max(size, packed * rows);
        readBlock(dir, v.StripOffsets[i], size, blockCap(packed, rows, width), buf.planeBlocks[p]);
        if (buf.planeBlocks[p].empty())
          pastTheEnd(i);
        else if (v.Compression == 1 && static_cast<int64_t>(buf.planeBlocks[p].size()) < packed * rows)
          progress.Abort("TIFF: the file ends in strip " + std::to_string(i) + " of " + std::to_string(strips));
      }
      if (progress.Aborted()) break;
      convertPlanarBlocks(v, bitmap, static_cast<int32_t>(r), 0, width, rows, buf, progress);
    }
    return;
  }
  const int64_t packed = TiffPackedRowLength(v, width, false);
  int64_t r = 0;
  RowBuffers buf;
  for (size_t i = 0; i < strips && r < height && !progress.Aborted(); ++i, r += rps) {
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(rps, height - r));
    int64_t size = countAt(i);
    // Uncompressed strips are read in full whatever their byte count says.
    if (v.Compression == 1) size = std::max(size, packed * rows);
    readBlock(dir, v.StripOffsets[i], size, blockCap(packed, rows, width), buf.block);
    // Rows the file does not hold would be black rows reported as read.
    if (v.Compression == 1 && static_cast<int64_t>(buf.block.size()) < packed * rows) {
      progress.Abort("TIFF: the file ends in strip " + std::to_string(i) + " of " + std::to_string(strips));
      break;
    }
    if (buf.block.empty()) {
      pastTheEnd(i);
      break;
    }
    convertBlock(v, bitmap, static_cast<int32_t>(r), 0, width, rows, buf.block, progress, strips == 1, buf);
  }
}

void DecodeTiffTiles(const TTIFFDirectory& dir, TTIFFVars& v, TIEBitmap& bitmap, TIOProgressRecord& progress,
                     int32_t onlyTile) {
  progress.Step = 100.0 / std::max(v.ImageLength, 1);
  progress.Counter = 0;
  v.LastPercent = -1;
  const bool planar = v.PlanarConfig == 2 && v.SamplesPerPixel > 1;
  const bool fromTiles = !v.TileOffsets.empty();
  const std::vector<int64_t>& offsets = fromTiles ? v.TileOffsets : v.StripOffsets;
  const std::vector<int64_t>& counts = fromTiles ? v.TileByteCounts : v.StripByteCounts;
  const int32_t tw = v.TileWidth, th = v.TileLength;
  const int64_t packed = TiffPackedRowLength(v, tw, planar);
  // Tiles cover the whole picture from the top left, row by row of tiles;
  // only those whose offsets exist are read.
  const int64_t across = (int64_t(bitmap.Width()) + tw - 1) / tw;
  const int64_t total = across * ((int64_t(bitmap.Height()) + th - 1) / th);
  // Every tile the picture (or the one tile asked for) needs has an offset:
  // a missing one would leave memory that was never decoded.
  const int64_t needed = onlyTile >= 0 ? int64_t(onlyTile) + 1 : total;
  const int64_t neededOffsets = planar ? (needed - 1) + int64_t(v.SamplesPerPixel - 1) * total + 1 : needed;
  if (int64_t(offsets.size()) < neededOffsets)
    return progress.Abort("TIFF: " + std::to_string(offsets.size()) + (fromTiles ? " tile" : " strip") +
                          " offsets for " + std::to_string(planar ? total * v.SamplesPerPixel : total) + " tiles");
  auto pastTheEnd = [&](size_t i) {
    progress.Abort("TIFF: tile " + std::to_string(i) + " lies past the end of the file");
  };
  if (planar) {
    // All tiles of the first plane, then those of the next.
    RowBuffers buf;
    buf.planeBlocks.resize(static_cast<size_t>(v.SamplesPerPixel));
    const int64_t first = onlyTile >= 0 ? onlyTile : 0, last = onlyTile >= 0 ? onlyTile + 1 : total;
    for (int64_t k = first; k < last && !progress.Aborted(); ++k) {
      const int64_t at = onlyTile >= 0 ? 0 : k;
      const int32_t x = static_cast<int32_t>(at % across * tw), y = static_cast<int32_t>(at / across * th);
      const int32_t rows = static_cast<int32_t>(std::min<int64_t>(th, bitmap.Height() - y));
      for (int32_t p = 0; p < v.SamplesPerPixel; ++p) {
        const size_t i = static_cast<size_t>(int64_t(p) * total + k);
        buf.planeBlocks[p].clear();
        int64_t size = i < counts.size() ? counts[i] : 0;
        if (v.Compression == 1) size = std::max(size, packed * rows);
        readBlock(dir, offsets[i], size, blockCap(packed, th, tw), buf.planeBlocks[p]);
        if (buf.planeBlocks[p].empty()) {
          pastTheEnd(i);
          break;
        }
        if (v.Compression == 1 && static_cast<int64_t>(buf.planeBlocks[p].size()) < packed * rows) {
          progress.Abort("TIFF: the file ends in tile " + std::to_string(i) + " of " + std::to_string(offsets.size()));
          break;
        }
      }
      if (progress.Aborted()) break;
      const int32_t counted = progress.Counter;
      convertPlanarBlocks(v, bitmap, y, x, tw, rows, buf, progress);
      if (x + tw < bitmap.Width()) progress.Counter = counted;
    }
    return;
  }
  const size_t first = onlyTile >= 0 ? static_cast<size_t>(onlyTile) : 0;
  const size_t last = onlyTile >= 0 ? first + 1 : std::min<size_t>(offsets.size(), static_cast<size_t>(total));
  RowBuffers buf;
  for (size_t i = first; i < last && i < offsets.size() && !progress.Aborted(); ++i) {
    const int64_t k = onlyTile >= 0 ? 0 : static_cast<int64_t>(i);
    const int32_t x = static_cast<int32_t>(k % across * tw), y = static_cast<int32_t>(k / across * th);
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(th, bitmap.Height() - y));
    int64_t size = i < counts.size() ? counts[i] : 0;
    // Uncompressed tiles, as strips, are read in full whatever their byte
    // count says, and a file that ends before their rows is cut short.
    if (v.Compression == 1) size = std::max(size, packed * rows);
    readBlock(dir, offsets[i], size, blockCap(packed, th, tw), buf.block);
    if (v.Compression == 1 && static_cast<int64_t>(buf.block.size()) < packed * rows) {
      progress.Abort("TIFF: the file ends in tile " + std::to_string(i) + " of " + std::to_string(offsets.size()));
      break;
    }
    if (buf.block.empty()) {
      pastTheEnd(i);
      break;
    }
    const int32_t counted = progress.Counter;
    convertBlock(v, bitmap, y, x, tw, rows, buf.block, progress, last - first == 1, buf);
    // Progress counts picture rows: once per row of tiles.
    if (x + tw < bitmap.Width()) progress.Counter = counted;
  }
}

void ReadOldJpegTiff(const TTIFFDirectory& dir, TTIFFVars& v, TIEBitmap& bitmap, TIOProgressRecord& progress) {
  progress.Step = 100.0 / std::max(v.ImageLength, 1);
  progress.Counter = 0;
  v.LastPercent = -1;
  TIOParamsVals tmpParams(nullptr);
  const int64_t total = streamSize(*dir.Stream);
  auto decode = [&](const std::vector<uint8_t>& bytes, TIEBitmap& target, TIOProgressRecord& pr, int maxRows,
                    bool readIcc) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    return ReadJpegStream(s, target, tmpParams, pr,
                          {.readMetadata = false,
                           .invertCmyk = true,
                           .readIcc = readIcc,
                           .maxRows = maxRows,
                           .colour = v.Colour});
  };
  if (!v.StripByteCounts.empty() && !v.StripOffsets.empty()) {
    if (!bitmap.Allocate(v.ImageWidth, v.ImageLength, ie24RGB)) return progress.Abort();
    // A single strip decodes with the caller's progress event, whose handler
    // may resize or reallocate the page the rows are copied into.
    const TPictureWatch page(bitmap, "TIFF");
    const int32_t rps = v.RowsPerStrip;
    std::vector<uint8_t> head;
    if (v.JpegInterchangeFormat > 0 && v.JpegInterchangeFormatLength > 0)
      head = readBlock(dir, v.JpegInterchangeFormat, v.JpegInterchangeFormatLength, v.JpegInterchangeFormatLength);
    // The first marker segment of strip 0, which later strips lack.
    std::vector<uint8_t> seg0;
    {
      const std::vector<uint8_t> s0 = readBlock(dir, v.StripOffsets[0] + 2, 2, 2);
      if (s0.size() == 2) seg0 = readBlock(dir, v.StripOffsets[0], (s0[0] << 8 | s0[1]) + 2, 65538);
    }
    const size_t strips = v.StripOffsets.size();
    // Without RowsPerStrip each strip holds the rows its own frame gives.
    const bool rowsGiven = FindTiffTag(dir, 278) >= 0;
    const bool firstIsStream = seg0.size() >= 2 && seg0[0] == 0xFF && seg0[1] == 0xD8;
    int64_t y0 = 0;
    for (size_t i = 0; i < strips && !progress.Aborted(); ++i) {
      if (rowsGiven) y0 = int64_t(rps) * int64_t(i);
      if (y0 >= v.ImageLength) break;
      std::vector<uint8_t> bytes = head;
      const int64_t count = i < v.StripByteCounts.size() ? v.StripByteCounts[i] : 0;
      const std::vector<uint8_t> data = readBlock(dir, v.StripOffsets[i], count, total);
      // Strips that are whole streams of their own need nothing of strip 0.
      if (i > 0 && !firstIsStream) bytes.insert(bytes.end(), seg0.begin(), seg0.end());
      // Tables kept apart as a stream of their own (start, tables, end) join
      // a strip that is a stream of its own: one start marker, no end between.
      const bool headEnds = bytes.size() >= 4 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9 &&
                            !jpegHasScan(bytes);
      const bool dataStarts = data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8;
      if (headEnds && dataStarts) bytes.resize(bytes.size() - 2);
      bytes.insert(bytes.end(), data.begin() + (headEnds && dataStarts ? 2 : 0), data.end());
      TIEBitmap part;
      TIOProgressRecord pr = progress;
      if (strips > 1) pr.OnProgress = nullptr;
      const int got = decode(bytes, part, pr, rowsGiven ? rps : -1, false);
      if (!page.Kept(progress)) return;
      // A strip whose own frame is shorter than RowsPerStrip (the last one
      // of many files) stops the decoder early with every row it owes: that
      // is no damage. A strip that gives fewer rows than it owes the page is.
      int64_t owed = std::min<int64_t>(v.ImageLength - y0, part.Height());
      if (rowsGiven) owed = std::min<int64_t>(owed, rps);
      if (progress.Aborted()) {
        if (got > 0 && got >= owed)
          *progress.Aborting = false;
        else
          progress.Abort("TIFF: old-style JPEG strip " + std::to_string(i) + " gives " + std::to_string(got) +
                         " of its rows");
      }
      if (part.PixelFormat() != ie24RGB) {
        if (!rowsGiven) break;  // where the next strip starts is unknown
        continue;
      }
      for (int32_t r = 0; r < part.Height() && r < rps && y0 + r < bitmap.Height(); ++r)
        std::memcpy(bitmap.Scanline(static_cast<int32_t>(y0 + r)), part.Scanline(r),
                    size_t(std::min(part.Width(), bitmap.Width())) * 3);
      if (!rowsGiven) y0 += std::max(part.Height(), 1);
      if (strips > 1) {
        const int32_t w = bitmap.Width(), h = bitmap.Height();
        const uint64_t storage = bitmap.StorageGeneration();
        progress.Report(static_cast<int32_t>(static_cast<int64_t>(i) * 100 / static_cast<int64_t>(strips)));
        if (bitmap.Width() != w || bitmap.Height() != h || bitmap.PixelFormat() != ie24RGB ||
            bitmap.StorageGeneration() != storage)
          return progress.Abort("TIFF: the picture was changed by an event handler");
      }
    }
    return;
  }
  const int64_t start = v.JpegInterchangeFormat > 0 ? v.JpegInterchangeFormat
                                                     : (v.StripOffsets.empty() ? 0 : v.StripOffsets[0]);
  if (dir.BaseOffset + start >= total || start <= 0) return progress.Abort();
  dir.Stream->SetPosition(dir.BaseOffset + start);
  const int64_t length = MeasureJpegStream(*dir.Stream);
  if (length <= 0 || dir.BaseOffset + start + length > total) return progress.Abort();
  const std::vector<uint8_t> bytes = readBlock(dir, start, length, length);
  decode(bytes, bitmap, progress, -1, true);
}
