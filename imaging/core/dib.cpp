/*
 * Turns a packed DIB into bitmap rows in two stages. IEReadDibLayout parses the header into a
 * layout of sizes, colour table, masks and pixel offset; IEDecodeDibRows or IEDecodeDibRunLength
 * then fills an allocated bitmap from it. The decoders use the layout's fields without checking
 * them again, so they rely on a layout for which the reader returned true.
 */
#include "imaging/core/dib.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "imaging/core/pixel_utils.h"
#include "platform/byte_reader.h"

bool IEReadDibLayout(std::span<const uint8_t> dib, TIEDibLayout& l) {
  l = TIEDibLayout{};
  TByteReader r(dib);
  l.HeaderSize = r.U32LE();
  l.Width = r.I32LE();
  l.RawHeight = r.I32LE();
  r.Skip(2);  // planes
  l.BitCount = r.U16LE();
  l.Compression = r.U32LE();
  r.Skip(12);  // image size, pixels per metre
  const uint32_t colorsUsed = r.U32LE();
  // One test covers all the reads above, so no field may be relied on before this point.
  if (r.Failed() || l.HeaderSize < 40 || l.HeaderSize > dib.size()) return false;
  // INT32_MIN has no positive 32-bit counterpart, so the negation below would overflow.
  if (l.RawHeight == 0 || l.RawHeight == INT32_MIN) return false;
  l.Height = l.RawHeight < 0 ? -l.RawHeight : l.RawHeight;
  if (!IEPixelBudget(l.Width, l.Height)) return false;
  l.PixelOffset = l.HeaderSize;
  // RowBytes and TableEntries stay 0 on this way out.
  if (!l.IsRGB()) return true;  // video layouts are sized by their decoders

  const uint16_t bc = l.BitCount;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) return false;
  if ((l.Compression == IEDibRLE8 && bc != 8) || (l.Compression == IEDibRLE4 && bc != 4)) return false;
  l.RowBytes = IERowBytes(l.Width, bc, 4);
  if (l.RowBytes < 0) return false;
  if (bc <= 8) {
    if (colorsUsed > 256) return false;
    // A count of 0 stands for the full table, such as 16 entries at 4 bits.
    l.TableEntries = colorsUsed ? colorsUsed : (1u << bc);
    TByteReader t(dib.subspan(l.HeaderSize));
    for (uint32_t i = 0; i < l.TableEntries; ++i) {
      const uint8_t b = t.U8(), g = t.U8(), red = t.U8();
      t.Skip(1);
      l.Table[i] = TRGB{b, g, red};
    }
    if (t.Failed()) return false;
    l.PixelOffset = l.HeaderSize + uint64_t(l.TableEntries) * 4;
  } else if ((bc == 16 || bc == 32) && l.Compression == IEDibBitFields) {
    // Three 4-byte masks after the 40 basic bytes end at 52, hence the limit.
    const bool inside = l.HeaderSize >= 52;
    TByteReader m(dib.subspan(inside ? 40 : l.HeaderSize));
    for (uint32_t& mask : l.Masks) mask = m.U32LE();
    if (m.Failed()) return false;
    l.PixelOffset = inside ? l.HeaderSize : l.HeaderSize + 12;
    if (bc == 16) {
      // red >> (bR + bG + bB - 8), green >> (bG + bB - 8), blue << (8 - bB).
      const int bR = std::popcount(l.Masks[0]), bG = std::popcount(l.Masks[1]), bB = std::popcount(l.Masks[2]);
      // Keeps the decoder's shift counts from going negative or past 31. Masks of 5, 6 and 5 bits
      // give shifts of 8, 3 and 3.
      if (bG + bB < 8 || bR + bG + bB - 8 > 31 || bB > 8) return false;
    }
  }
  return l.PixelOffset <= dib.size();
}

void IEDecodeDibRows(const TIEDibLayout& l, std::span<const uint8_t> pixels, TIEBaseBitmap& dest) {
  // Too little data leaves the destination untouched.
  if (pixels.size() < IEDibPixelBytes(l)) return;
  const int32_t w = l.Width;
  const int bR = std::popcount(l.Masks[0]), bG = std::popcount(l.Masks[1]), bB = std::popcount(l.Masks[2]);
  // The shifts bring each field to the top of its byte, assuming red, green and blue lie side by
  // side with blue lowest. With the default masks they are 7, 2 and 3, so 0x7FFF becomes 248, 248,
  // 248.
  const int shiftR = bR + bG + bB - 8, shiftG = bG + bB - 8, shiftB = 8 - bB;
  // A 1-bit picture keeps white as set bits whatever its colour table says.
  const bool invert1 = l.BitCount == 1 && IERGBLuminance(l.Table[0]) > IERGBLuminance(l.Table[1]);
  const bool bottomUp = l.RawHeight > 0;
  for (int32_t y = 0; y < l.Height; ++y) {
    // A positive raw height means the last row is stored first: with 10 rows, y = 0 reads stored
    // row 9.
    const uint8_t* src = pixels.data() + static_cast<uint64_t>(l.RowBytes) * (bottomUp ? l.Height - 1 - y : y);
    uint8_t* out = dest.Scanline(y);
    switch (l.BitCount) {
      case 1: {
        const int32_t bytes = (w + 7) / 8;
        for (int32_t i = 0; i < bytes; ++i) out[i] = invert1 ? static_cast<uint8_t>(~src[i]) : src[i];
        break;
      }
      case 4:
        for (int32_t x = 0; x < w; ++x) {
          // The high half of each byte is the left pixel.
          const uint8_t idx = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
          std::memcpy(out + 3 * x, &l.Table[idx], 3);
        }
        break;
      case 8:
        for (int32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, &l.Table[src[x]], 3);
        break;
      case 16:
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t v = static_cast<uint32_t>(src[2 * x] | (src[2 * x + 1] << 8));
          out[3 * x + 2] = static_cast<uint8_t>((v & l.Masks[0]) >> shiftR);
          out[3 * x + 1] = static_cast<uint8_t>((v & l.Masks[1]) >> shiftG);
          out[3 * x] = static_cast<uint8_t>(((v & 0xFF) & l.Masks[2]) << shiftB);
        }
        break;
      case 24:
        std::memcpy(out, src, static_cast<size_t>(w) * 3);
        break;
      case 32:
        for (int32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, src + 4 * x, 3);
        break;
      default:
        break;
    }
  }
}

// Works as a small interpreter: x and row form a cursor that the codes move, and out follows row.
// A count above 0 is a run; a count of 0 makes the second byte a command or a literal length.
bool IEDecodeDibRunLength(const TIEDibLayout& l, std::span<const uint8_t> data, TIEBaseBitmap& dest) {
  const bool rle4 = l.Compression == IEDibRLE4;
  const bool bottomUp = l.RawHeight > 0;
  TByteReader r(data);
  int64_t row = 0;  // counted from the first stored row
  int64_t x = 0;
  uint8_t* out = dest.Scanline(bottomUp ? l.Height - 1 : 0);
  // x advances even past the right edge, where nothing is written.
  const auto pixel = [&](uint8_t index) {
    if (x < l.Width) std::memcpy(out + 3 * x, &l.Table[index], 3);
    ++x;
  };
  // On false, out still points at the old row, so callers stop at once.
  const auto moveTo = [&](int64_t next) {
    row = next;
    if (row >= l.Height) return false;
    out = dest.Scanline(static_cast<int32_t>(bottomUp ? l.Height - 1 - row : row));
    return true;
  };
  while (r.Remaining() >= 2) {
    const uint8_t n = r.U8(), v = r.U8();
    if (n > 0) {  // a run of n pixels
      // In RLE4 the two halves of v alternate: n = 5 with v = 0x12 gives 1, 2, 1, 2, 1.
      for (int k = 0; k < n && x < l.Width; ++k) pixel(rle4 ? ((k & 1) ? v & 15 : v >> 4) : v);
      continue;
    }
    if (v == 0) {  // end of row
      x = 0;
      if (!moveTo(row + 1)) return true;
    } else if (v == 1) {  // end of picture
      return true;
    } else if (v == 2) {  // move right and up
      if (r.Remaining() < 2) break;
      const uint8_t dx = r.U8(), dy = r.U8();
      // The move is relative and keeps the column, unlike the end-of-row code, which resets x to
      // 0.
      x += dx;
      if (dy && !moveTo(row + dy)) return true;
    } else {  // v pixels given one by one, padded to a whole word
      // Five RLE4 pixels take 3 bytes, followed by one byte of padding.
      const size_t bytes = rle4 ? (v + 1u) / 2 : v;
      if (r.Remaining() < bytes) break;
      // The whole literal block is consumed first, so pixels cut off at the right edge cannot put
      // the reader out of step with the next code.
      const auto given = r.Bytes(bytes);
      for (int k = 0; k < v && x < l.Width; ++k)
        pixel(rle4 ? ((k & 1) ? given[k / 2] & 15 : given[k / 2] >> 4) : given[k]);
      // The padding byte may be absent when the data ends here.
      if (bytes & 1) r.Skip(std::min<size_t>(1, r.Remaining()));
    }
  }
  // Data that stops after the last row's pixels, without its end codes, is whole.
  return row == l.Height - 1 && x >= l.Width;
}
