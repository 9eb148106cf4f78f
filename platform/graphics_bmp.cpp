// BMP files for TBitmap: reading of every common header and compression,
// writing of uncompressed files. Every size and offset of the file is checked
// before it is used.
#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"
#include "platform/graphics.h"
#include "platform/graphics_rows.h"

using namespace gfx;

namespace {

constexpr const char* kInvalidBitmap = "Bitmap image is not valid";
[[noreturn]] void Invalid() { throw EInvalidGraphic(kInvalidBitmap); }

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

void ReadExact(TStream& s, void* buf, int64_t n) {
  if (n < 0 || s.Read(buf, n) != n) Invalid();
}

// One colour channel of a bit-field pixel.
struct Channel {
  int shift = 0, bits = 0;
  explicit Channel(uint32_t mask) {
    if (!mask) return;
    while (!(mask & 1)) { mask >>= 1; ++shift; }
    while (mask & 1) { mask >>= 1; ++bits; }
  }
  uint32_t Get(uint32_t v) const {
    if (!bits) return 0;
    uint32_t x = (v >> shift) & ((bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1));
    return bits >= 8 ? x >> (bits - 8) : x << (8 - bits);
  }
};

// Run-length decoding into index rows (bottom-up in the file). Data that run
// out before the end-of-bitmap code and before the last row leave rows never
// decoded: the file is cut short.
void DecodeRle(const std::vector<uint8_t>& data, bool four, TBitmap& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  int x = 0, y = h - 1;
  size_t i = 0;
  bool ended = false;
  auto put = [&](int idx) {
    if (x >= 0 && x < w && y >= 0 && y < h) {
      uint8_t* row = bmp.ScanLine(y);
      if (four) {
        uint8_t& d = row[x >> 1];
        d = (x & 1) ? uint8_t((d & 0xF0) | (idx & 0x0F)) : uint8_t((d & 0x0F) | ((idx & 0x0F) << 4));
      } else {
        row[x] = uint8_t(idx);
      }
    }
    ++x;
  };
  while (i + 1 < data.size() && y >= 0) {
    uint8_t n = data[i], c = data[i + 1];
    i += 2;
    if (n > 0) {
      // A run: the byte repeats (RLE4: its two nibbles alternate).
      int cnt = std::min<int>(n, std::max(0, w - x));
      for (int k = 0; k < cnt; ++k) put(four ? ((k & 1) ? (c & 0x0F) : (c >> 4)) : c);
      x += n - cnt;
      continue;
    }
    if (c == 0) {  // end of line
      x = 0;
      --y;
    } else if (c == 1) {  // end of bitmap
      ended = true;
      break;
    } else if (c == 2) {  // delta
      if (i + 1 >= data.size()) break;
      x += data[i];
      y -= data[i + 1];
      i += 2;
    } else {  // absolute run of c pixels, padded to a 16-bit boundary
      size_t bytes = four ? (c + 1) / 2 : c;
      size_t padded = (bytes + 1) & ~size_t(1);
      if (i + bytes > data.size()) bytes = data.size() - i;
      int pixels = four ? int(std::min<size_t>(c, bytes * 2)) : int(bytes);
      for (int k = 0; k < pixels; ++k) {
        uint8_t b = data[i + (four ? k / 2 : k)];
        put(four ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
      }
      i += std::min(padded, data.size() - i);
    }
  }
  if (!ended && y > 0) Invalid();
}

}  // namespace

void TBitmap::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t total = stream.Size() - start;
  uint8_t fh[14];
  ReadExact(stream, fh, 14);
  if (fh[0] != 'B' || fh[1] != 'M') Invalid();
  TByteReader fileHeader(fh, sizeof fh);
  fileHeader.Skip(10);
  const uint32_t offBits = fileHeader.U32LE();

  uint8_t ih[124] = {};
  ReadExact(stream, ih, 4);
  const uint32_t hs = TByteReader(ih, 4).U32LE();
  bool core = hs == 12;
  if (!core && !(hs == 16 || (hs >= 40 && hs <= 124) || hs == 64)) Invalid();
  if (int64_t(hs) > total - 14) Invalid();
  ReadExact(stream, ih + 4, std::min<uint32_t>(hs, 124) - 4);

  // Fields past the header's own size read as the zeros ih holds there.
  TByteReader info(ih, sizeof ih);
  info.Skip(4);
  int64_t width, height;
  int bpp;
  uint32_t compression = 0, clrUsed = 0, sizeImage = 0;
  if (core) {
    width = info.U16LE();
    height = info.I16LE();
    info.Skip(2);  // planes
    bpp = info.U16LE();
  } else {
    width = info.I32LE();
    height = info.I32LE();
    info.Skip(2);  // planes
    bpp = info.U16LE();
    compression = info.U32LE();
    sizeImage = info.U32LE();
    info.Skip(8);  // resolution
    clrUsed = info.U32LE();
  }
  const bool topDown = height < 0;
  height = height < 0 ? -height : height;
  if (width <= 0 || height <= 0) Invalid();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) Invalid();
  const bool rle8 = compression == 1, rle4 = compression == 2;
  const bool fields = compression == 3 || compression == 6;
  if (compression > 3 && compression != 6) Invalid();
  if ((rle8 && bpp != 8) || (rle4 && bpp != 4) || (fields && bpp != 16 && bpp != 32)) Invalid();
  if ((rle8 || rle4) && topDown) Invalid();

  // Colour masks follow a 40-byte header, or sit inside the larger ones.
  uint32_t masks[4] = {0, 0, 0, 0};
  int64_t pos = 14 + hs;
  if (fields) {
    if (hs >= 52) {
      info.Seek(40);
      for (int k = 0; k < 3; ++k) masks[k] = info.U32LE();
      if (hs >= 56) masks[3] = info.U32LE();
    } else {
      uint8_t m[16];
      const size_t n = compression == 6 ? 16 : 12;
      ReadExact(stream, m, static_cast<int64_t>(n));
      TByteReader mr(m, n);
      for (int k = 0; k < 3; ++k) masks[k] = mr.U32LE();
      if (compression == 6) masks[3] = mr.U32LE();
      pos += static_cast<int64_t>(n);
    }
  }

  // Palette.
  std::vector<TRGBQuad> palette;
  if (bpp <= 8) {
    uint32_t cap = 1u << bpp;
    uint32_t n = clrUsed ? std::min(clrUsed, cap) : cap;
    int entry = core ? 3 : 4;
    if (int64_t(n) * entry > total - pos) Invalid();
    stream.Seek(start + pos, soBeginning);
    std::vector<uint8_t> raw(size_t(n) * entry);
    ReadExact(stream, raw.data(), int64_t(raw.size()));
    palette.resize(cap);
    for (uint32_t k = 0; k < n; ++k) palette[k] = {raw[k * entry], raw[k * entry + 1], raw[k * entry + 2], 0};
    pos += int64_t(clrUsed ? std::min<uint64_t>(clrUsed, uint64_t(total)) : cap) * entry;
  }
  // Pixel data: at the stated offset when that lies inside the file, else
  // right after the palette.
  int64_t dataPos = (offBits >= 14 + hs && int64_t(offBits) < total) ? int64_t(offBits) : std::min(pos, total);
  const int64_t available = total - dataPos;

  TPixelFormat pf;
  Channel cr(0), cg(0), cb(0), ca(0);
  bool convert = false;
  switch (bpp) {
    case 1: pf = pf1bit; break;
    case 4: pf = pf4bit; break;
    case 8: pf = pf8bit; break;
    case 16:
      if (!fields || (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)) pf = pf15bit;
      else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) pf = pf16bit;
      else { pf = pf24bit; convert = true; }
      break;
    case 24: pf = pf24bit; break;
    default:
      pf = pf32bit;
      convert = fields && !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
      break;
  }
  if (convert) {
    if (!masks[0] && !masks[1] && !masks[2]) Invalid();
    cr = Channel(masks[0]);
    cg = Channel(masks[1]);
    cb = Channel(masks[2]);
    ca = Channel(masks[3]);
  }

  const int64_t srcRow = IERowBytes(width, bpp, 4);
  if (srcRow < 0) Invalid();
  if (!rle4 && !rle8 && height > available / srcRow) Invalid();
  // Run-length data reaches a new row only through an end-of-line (2 bytes)
  // or a delta (4 bytes, at most 255 rows): more rows than that cannot be
  // meant, however the header reads.
  if ((rle4 || rle8) && height > 64 * available + 1) Invalid();
  // Nor is a picture that would hold more than 65536 pixels per byte of
  // data: sparse files are legal, but not a few bytes standing for gigabytes.
  if ((rle4 || rle8) && width * height > (available + 1) * 65536) Invalid();
  if (uint64_t(RowLengthFor(width, pf)) * uint64_t(height) > MaxPixelBytes() || width > INT32_MAX / 32 ||
      !IEPixelBudget(width, height))
    Invalid();

  TBitmap tmp;
  tmp.SetPixelFormat(pf);
  tmp.SetSize(static_cast<int>(width), static_cast<int>(height));
  if (bpp <= 8) tmp.palette_ = palette;
  stream.Seek(start + dataPos, soBeginning);

  if (rle4 || rle8) {
    int64_t n = (sizeImage && sizeImage <= available) ? sizeImage : available;
    std::vector<uint8_t> data(static_cast<size_t>(n));
    ReadExact(stream, data.data(), n);
    DecodeRle(data, rle4, tmp);
  } else {
    std::vector<uint8_t> row(static_cast<size_t>(srcRow));
    std::vector<uint32_t> px(convert ? size_t(width) : 0);
    const size_t pixelBytes = size_t(bpp) / 8;
    const bool withAlpha = masks[3] && bpp == 32;
    auto colourOf = [&](uint32_t v) { return cb.Get(v) | (cg.Get(v) << 8) | (cr.Get(v) << 16); };
    // A large 16-bit picture has more pixels than values: each value is
    // converted once.
    std::vector<uint32_t> colours16(convert && bpp == 16 && width * height >= 65536 ? 65536 : 0);
    for (size_t v = 0; v < colours16.size(); ++v) colours16[v] = colourOf(uint32_t(v));
    for (int64_t r = 0; r < height; ++r) {
      ReadExact(stream, row.data(), srcRow);
      uint8_t* dst = tmp.ScanLine(static_cast<int>(topDown ? r : height - 1 - r));
      if (!convert) {
        std::memcpy(dst, row.data(), static_cast<size_t>(std::min<int64_t>(srcRow, tmp.rowLength_)));
        continue;
      }
      // The whole row's pixels at once, then converted without a check each.
      const std::span<const uint8_t> src = TByteReader(row.data(), row.size()).Bytes(size_t(width) * pixelBytes);
      if (src.size() != size_t(width) * pixelBytes) Invalid();
      const uint8_t* p = src.data();
      if (!colours16.empty()) {
        for (size_t x = 0; x < size_t(width); ++x, p += 2) px[x] = colours16[size_t(p[0] | p[1] << 8)];
      } else if (pixelBytes == 2) {
        for (size_t x = 0; x < size_t(width); ++x, p += 2) px[x] = colourOf(uint32_t(p[0] | p[1] << 8));
      } else {
        for (size_t x = 0; x < size_t(width); ++x, p += 4) {
          const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
          px[x] = colourOf(v) | ((withAlpha ? ca.Get(v) : 0) << 24);
        }
      }
      EncodeRow(px.data(), static_cast<int>(width), pf, nullptr, dst, 0);
    }
  }

  width_ = tmp.width_;
  height_ = tmp.height_;
  format_ = tmp.format_;
  rowLength_ = tmp.rowLength_;
  pixels_ = std::move(tmp.pixels_);
  palette_ = std::move(tmp.palette_);
  Changed();
}

void TBitmap::SaveToStream(TStream& stream) {
  TPixelFormat pf = format_ == pfDevice || format_ == pfCustom ? pf32bit : format_;
  const int bpp = pf == pf15bit ? 16 : BitsPerPixel(pf);
  const int64_t rowLen = RowLengthFor(width_, pf);
  const uint32_t palCount = IsPaletted(pf) ? uint32_t(PaletteCapacity(pf)) : 0;
  const uint32_t maskBytes = pf == pf16bit ? 12 : 0;
  const uint32_t off = 14 + 40 + maskBytes + palCount * 4;
  const int64_t imageSize = rowLen * height_;
  if (off + imageSize > int64_t(UINT32_MAX)) throw EInvalidGraphic(kInvalidBitmap);

  std::vector<uint8_t> head(off, 0);
  head[0] = 'B';
  head[1] = 'M';
  Put32(&head[2], uint32_t(off + imageSize));
  Put32(&head[10], off);
  uint8_t* ih = &head[14];
  Put32(ih, 40);
  Put32(ih + 4, uint32_t(width_));
  Put32(ih + 8, uint32_t(height_));
  Put16(ih + 12, 1);
  Put16(ih + 14, uint32_t(bpp));
  Put32(ih + 16, pf == pf16bit ? 3 : 0);
  Put32(ih + 20, uint32_t(imageSize));
  Put32(ih + 24, 3780);  // 96 dpi
  Put32(ih + 28, 3780);
  Put32(ih + 32, 0);
  Put32(ih + 36, 0);
  if (pf == pf16bit) {
    Put32(ih + 40, 0xF800);
    Put32(ih + 44, 0x07E0);
    Put32(ih + 48, 0x001F);
  }
  std::vector<TRGBQuad> pal = palette_;
  pal.resize(palCount);
  for (uint32_t k = 0; k < palCount; ++k) {
    uint8_t* q = &head[14 + 40 + maskBytes + k * 4];
    q[0] = pal[k].rgbBlue;
    q[1] = pal[k].rgbGreen;
    q[2] = pal[k].rgbRed;
    q[3] = 0;
  }
  stream.WriteBuffer(head.data(), int64_t(head.size()));
  for (int y = height_ - 1; y >= 0; --y) stream.WriteBuffer(pixels_.get() + size_t(y) * rowLength_, rowLen);
}
