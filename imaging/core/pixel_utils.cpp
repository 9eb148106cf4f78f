/*
 * Converts between colour notations (CMYK, HSL, packed values), moves and inverts runs of bits and
 * pixels, compares and flips pictures, and carries pixels between TIEBitmap, DIB blocks and
 * TBitmap. The picture functions work row by row through Scanline and lean on the bit helpers: the
 * horizontal flip of a 1-bit picture and the DIB export both shift their rows with IECopyBits. The
 * state shared between calls is the pair of CMYK converters, held in atomics, and the debug log
 * hook. Failures are reported through the result (null, an empty vector or 0) or by leaving the
 * target as it was.
 */
#include "imaging/core/pixel_utils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "imaging/core/dib.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "platform/runtime.h"

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

int32_t IECeil(double x) {
  // The truncation goes towards zero, so a correction is needed on the positive side only: 2.3
  // gives t = 2 with 0.3 left over and becomes 3, while -2.3 gives t = -2, which is already the
  // ceiling.
  const int32_t t = TruncClamp(x, INT32_MIN, INT32_MAX);
  return (x - t > 0 && t < INT32_MAX) ? t + 1 : t;  // held at the end of the range
}

// Mirror of IECeil: truncation has already floored positive values, so one is taken off for
// negative fractions only. -2.3 gives t = -2, leaves -0.3 and becomes -3.
int32_t IEFloor(double x) {
  const int32_t t = TruncClamp(x, INT32_MIN, INT32_MAX);
  return (x - t < 0 && t > INT32_MIN) ? t - 1 : t;
}

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

namespace {
// Installed once at start-up and read for every pixel from any thread.
std::atomic<bool (*)(TCMYK, TRGB&)> gCmykToRgbConverter{nullptr};
std::atomic<bool (*)(TRGB, TCMYK&)> gRgbToCmykConverter{nullptr};
}  // namespace

// The two stores are separate, so a thread converting at the same moment may see one new converter
// and one old one. A null member brings back the built-in formula for that direction.
void IESetCmykConverters(TIECmykConverters converters) {
  gCmykToRgbConverter.store(converters.toRgb, std::memory_order_release);
  gRgbToCmykConverter.store(converters.toCmyk, std::memory_order_release);
}

// An installed converter may decline by returning false, and the formula below then applies. In
// that formula the components count light, not ink: 255 in all four gives white, and k = 0 gives
// black whatever the others hold.
TRGB CmykToRgb(TCMYK cmyk) {
  if (auto* convert = gCmykToRgbConverter.load(std::memory_order_acquire)) {
    TRGB rgb;
    if (convert(cmyk, rgb)) return rgb;
  }
  return IEMakeRGB(static_cast<uint8_t>(cmyk.c * cmyk.k / 255), static_cast<uint8_t>(cmyk.m * cmyk.k / 255),
                   static_cast<uint8_t>(cmyk.y * cmyk.k / 255));
}

TCMYK RgbToCmyk(TRGB rgb) {
  if (auto* convert = gRgbToCmykConverter.load(std::memory_order_acquire)) {
    TCMYK cmyk;
    if (convert(rgb, cmyk)) return cmyk;
  }
  // k is the brightest channel and the others are scaled up against it, which is the inverse of
  // the formula in CmykToRgb. (200, 100, 50) gives k = 200 and c, m, y = 255, 127, 63; the integer
  // divisions make the way back (200, 99, 49), so a round trip can lose a step.
  int32_t k = std::max({rgb.r, rgb.g, rgb.b});
  // Black would divide by zero; with k = 1 the three components still come out as 0.
  if (k == 0) k = 1;
  return TCMYK{static_cast<uint8_t>(rgb.r * 255 / k), static_cast<uint8_t>(rgb.g * 255 / k),
               static_cast<uint8_t>(rgb.b * 255 / k), static_cast<uint8_t>(k)};
}

int32_t IERGBLuminance(uint32_t packed) { return IEGray8((packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF); }

TRGB IEColorToRGB(TColor colour) {
  const uint32_t v = ColorToRGB(colour);
  return IEMakeRGB(static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
                   static_cast<uint8_t>((v >> 16) & 0xFF));
}

// The value from ColorToRGB has red in its low byte while the result has it in bits 16 to 23, so
// the outer bytes trade places: 0x0000FF with alpha 0x80 becomes 0x80FF0000.
uint32_t IEColorToARGB(TColor colour, uint8_t alpha) {
  const uint32_t v = ColorToRGB(colour);
  return (uint32_t(alpha) << 24) | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// Takes red from bits 16 to 23 of packed and gives h, s and l each on a scale of 0 to 1, the scale
// IEHSLToRGB reads.
void IERGBToHSL(uint32_t packed, double& h, double& s, double& l) {
  const double r = ((packed >> 16) & 0xFF) / 255.0, g = ((packed >> 8) & 0xFF) / 255.0,
               b = (packed & 0xFF) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  l = (mx + mn) / 2;
  // A grey has no hue, and d would be zero in the divisions below.
  if (mx == mn) {
    h = s = 0;
    return;
  }
  const double d = mx - mn;
  s = l >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  // The brightest channel picks the third of the colour circle, counted in sixths: red around 0,
  // green around 2, blue around 4. (255, 128, 0) gives h = 0.502, which the division by 6 turns
  // into about 0.084.
  if (r == mx)
    h = (g - b) / d;
  else if (g != mx)
    h = (r - g) / d + 4;
  else
    h = (b - r) / d + 2;
  h /= 6;
  // Only the red case can go below zero, when blue exceeds green; one turn is added to bring it
  // back into range.
  if (h < 0) h += 1;
}

namespace {

// Corrects by one turn at most. That is enough for the thirds IEHSLToRGB adds to or takes from a
// hue within 0 to 1; a hue further out than one turn stays out of range.
double wrapUnit(double h) {
  if (h < 0) h += 1;
  else if (h > 1) h -= 1;
  return h;
}

// Value of one channel at hue h: it climbs from m1 to m2 over the first sixth, holds m2 up to one
// half, falls back until two thirds and stays at m1 for the rest.
double hueValue(double m1, double m2, double h) {
  h = wrapUnit(h);
  if (6 * h < 1) return m1 + (m2 - m1) * 6 * h;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

uint8_t unitToByte(double v) { return static_cast<uint8_t>(RoundClamp(v * 255.0, 0, 255)); }

}  // namespace

TRGB IEHSLToRGB(double h, double s, double l) {
  h = wrapUnit(h);
  s = std::clamp(s, 0.0, 1.0);
  l = std::clamp(l, 0.0, 1.0);
  if (s == 0) return IEMakeRGB(unitToByte(l), unitToByte(l), unitToByte(l));
  // m2 is the highest and m1 the lowest channel value, with l halfway between them. For h = 1/3, s
  // = 1, l = 0.5 they are 1 and 0, and the green channel, read at h itself, gets 255 while the
  // other two, read a third of a turn away, get 0.
  const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
  const double m1 = 2 * l - m2;
  return IEMakeRGB(unitToByte(hueValue(m1, m2, h + 1.0 / 3.0)), unitToByte(hueValue(m1, m2, h)),
                   unitToByte(hueValue(m1, m2, h - 1.0 / 3.0)));
}

// ---------------------------------------------------------------------------
// Bits and buffers
// ---------------------------------------------------------------------------

void IECopyBits(uint8_t* dest, const uint8_t* source, int32_t destBit, int32_t sourceLength, int32_t bitCount,
                int32_t sourceBit) {
  // Bit positions count from the high bit of the first byte. Only the source has a length to check
  // against, so dest must have room for destBit + bitCount bits.
  if (bitCount < 1 || destBit < 0 || sourceBit < 0 || !dest || !source) return;
  // Source bytes past sourceLength read as zero, so a copy running over the end writes zero bits
  // there. The 64-bit positions keep the sums from overflowing.
  auto srcByte = [&](int64_t i) -> uint32_t { return i < sourceLength ? source[i] : 0u; };
  int64_t d = destBit, s = sourceBit, remaining = bitCount;
  while (remaining > 0) {
    const int64_t di = d >> 3;
    const int off = static_cast<int>(d & 7);
    // Each pass fills one destination byte at most. With destBit 6, sourceBit 3 and 5 bits, the
    // first pass writes 2 bits under mask 0x03 and the second writes 3 bits under mask 0xE0.
    const int n = static_cast<int>(std::min<int64_t>(8 - off, remaining));
    const int64_t si = s >> 3;
    const int sh = static_cast<int>(s & 7);
    uint32_t w = srcByte(si) << 8;
    // The second source byte is fetched only when the bits wanted cross into it.
    if (sh + n > 8) w |= srcByte(si + 1);
    const uint8_t bits = static_cast<uint8_t>((w << sh) >> 8);  // next 8 source bits, high bit first
    const uint8_t mask = static_cast<uint8_t>((0xFF >> off) & (0xFF << (8 - off - n)));
    // Bits outside the mask keep their old value, so neighbouring pixels in a shared byte survive.
    dest[di] = static_cast<uint8_t>((dest[di] & ~mask) | ((bits >> off) & mask));
    d += n;
    s += n;
    remaining -= n;
  }
}

void IEInvertBuffer(uint8_t* buffer, int32_t count) {
  for (int32_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
}

// Works on the stored bytes whatever the pixel format: in a palette picture the indices are
// inverted, not the colours. Alpha is not touched here.
void IEInvertBitmapBits(TIEBitmap* bitmap) {
  if (!bitmap) return;
  const int32_t h = bitmap->GetHeight(), bytes = (bitmap->GetRowLength() / 2) * 2;
  for (int32_t y = 0; y < h; ++y) IEInvertBuffer(bitmap->Scanline(y), bytes);
}

void IECopySwapRB(void* dest, const void* source, int32_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < count; ++i, d += 3, s += 3) {
    // All three bytes are read before one is written, so dest and source may be the same buffer.
    const uint8_t a = s[0], b = s[1], c = s[2];
    d[0] = c; d[1] = b; d[2] = a;
  }
}

void IESwapRB(void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < count; ++i, p += 3) std::swap(p[0], p[2]);
}

void IESwapRB48(void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  // Six bytes make one pixel of three 16-bit samples. Both bytes of the first and third samples
  // move together, so the byte order within a sample is kept.
  for (int32_t i = 0; i < count; ++i, p += 6) {
    std::swap(p[0], p[4]);
    std::swap(p[1], p[5]);
  }
}

void IESwapRBPalette(TRGB* palette, int32_t count) {
  for (int32_t i = 0; i < count; ++i) std::swap(palette[i].r, palette[i].b);
}

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------

int32_t IENearestPaletteIndex(const TRGB* palette, int32_t count, TRGB colour) {
  // The distance is the sum of the three channel differences. The strict comparison below keeps
  // the lowest index on a tie, and an empty palette gives 0.
  int32_t best = 0, bestDist = INT32_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t d = std::abs(palette[i].r - colour.r) + std::abs(palette[i].g - colour.g) +
                      std::abs(palette[i].b - colour.b);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

// out must have room for one colour per pixel of the row's width.
void IEReadRowColors(TIEBitmap& bitmap, int32_t y, TRGB* out) {
  const TIEBitmapPixelFormat f = bitmap.GetPixelFormat();
  IEReadPixelColors(f, bitmap.Scanline(y), 0, bitmap.GetWidth(), bitmap.PaletteData(), bitmap.GetPaletteLength(), out);
}

// Gives a 1-bit picture in which 0 stands for first and 1 for second, first being the darker, or
// null unless the picture has exactly two colours. The references may already have been written
// when null is returned, so they count only with a result.
std::unique_ptr<TIEBitmap> ReduceTwoColorToOneBit(TIEBitmap* picture, TRGB& first, TRGB& second) {
  if (!picture || picture->IsUnallocated()) return nullptr;
  const int32_t w = picture->GetWidth(), h = picture->GetHeight();
  auto result = TIEBitmap::CreateSized(w, h, ie1g);
  if (result->IsUnallocated()) return nullptr;
  std::vector<TRGB> colours(static_cast<size_t>(w));
  int32_t count = 0;
  for (int32_t y = 0; y < h && count <= 2; ++y) {
    IEReadRowColors(*picture, y, colours.data());
    uint8_t* out = result->Scanline(y);
    std::memset(out, 0, static_cast<size_t>(result->GetRowLength()));
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = colours[x];
      if (count == 0) {
        first = c;
        count = 1;
      } else if (!(c == first) && (count < 2 || !(c == second))) {
        if (count == 1) {
          second = c;
          count = 2;
        } else {
          // The break leaves only this row; the count of 3 then stops the outer loop and leads to
          // the null result below.
          count = 3;
          break;
        }
      }
      if (!(c == first)) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  if (count != 2) return nullptr;
  // The weights add up to 100, so the greys stay within 0 to 255. If white is met first and black
  // second, their greys are 255 and 0: the bits are inverted and the colours swapped together,
  // which keeps each bit tied to its colour. With equal greys the order of discovery stands.
  auto grey = [](TRGB c) { return Round((c.r * 21 + c.g * 71 + c.b * 8) / 100.0L); };
  if (grey(second) < grey(first)) {
    for (int32_t y = 0; y < h; ++y) IEInvertBuffer(result->Scanline(y), result->GetRowLength());
    std::swap(first, second);
  }
  return result;
}

bool IEBitmapsEqual(TIEBitmap* a, TIEBitmap* b) {
  // Two null pictures are equal; one null and one picture are not.
  if (!a || !b) return a == b;
  if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight() || a->HasAlpha() != b->HasAlpha() ||
      a->GetPixelFormat() != b->GetPixelFormat())
    return false;
  auto rowsEqual = [](TIEBitmap* p, TIEBitmap* q) {
    const int32_t w = p->GetWidth(), h = p->GetHeight(), bits = p->GetBitsPerPixel();
    // The channels of pictures without rows are not fitted to them: each
    // may have a size and format of its own.
    if (q->GetWidth() != w || q->GetHeight() != h || q->GetBitsPerPixel() != bits) return false;
    // Only the pixel bytes count: row padding holds whatever was there.
    const int64_t pixelBits = static_cast<int64_t>(w) * bits;
    const size_t whole = static_cast<size_t>(pixelBits / 8);
    const int rest = static_cast<int>(pixelBits % 8);
    // Selects the used high bits of a partly filled last byte. A 1-bit row of 10 pixels has whole
    // = 1 and rest = 2, so the mask is 0xC0 and the six padding bits are ignored.
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> rest);
    std::vector<uint8_t> keep(whole + 1);
    for (int32_t y = 0; y < h; ++y) {
      // p's row is copied before q's is asked for, so the comparison does not depend on p's
      // pointer staying valid across the second Scanline call.
      std::memcpy(keep.data(), p->Scanline(y), whole + (rest ? 1 : 0));
      const uint8_t* r = q->Scanline(y);
      if (std::memcmp(keep.data(), r, whole) != 0) return false;
      if (rest && ((keep[whole] ^ r[whole]) & lastMask)) return false;
    }
    return true;
  };
  if (!rowsEqual(a, b)) return false;
  // HasAlpha was found equal above, so testing a speaks for both.
  if (a->HasAlpha()) return rowsEqual(a->FittedAlpha(), b->FittedAlpha());
  return true;
}

// Direction 1 turns the picture upside down, 0 mirrors it left to right, and other values do
// nothing. The result is built in a second picture and copied back at the end, so a failed
// allocation leaves the original unchanged.
void IEFlip(TIEBitmap* bitmap, int32_t direction) {
  if (!bitmap || bitmap->IsUnallocated() || (direction != 0 && direction != 1)) return;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  const TIEBitmapPixelFormat f = bitmap->GetPixelFormat();
  const int32_t bits = bitmap->GetBitsPerPixel();
  TIEBitmap flipped(w, h, f);
  if (flipped.IsUnallocated()) return;
  bitmap->ClonePaletteInto(&flipped);
  const int32_t rowLength = bitmap->GetRowLength();
  std::vector<uint8_t> row(static_cast<size_t>(rowLength) + 8);
  std::vector<uint8_t> rev(static_cast<size_t>(rowLength) + 8);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t sy = direction == 1 ? h - 1 - y : y;
    std::memcpy(row.data(), bitmap->Scanline(sy), rowLength);
    uint8_t* out = flipped.Scanline(y);
    if (direction == 1) {
      std::memcpy(out, row.data(), rowLength);
    } else if (f == ie1g) {
      const int32_t bytes = (w + 7) / 8;
      // Reversing the byte order and the bits in each byte mirrors the whole row, but the padding
      // then comes first. For w = 10 the row takes 2 bytes and the 6 padding bits lead, so the
      // copy starts at bit 6 to put the last pixel at position 0.
      for (int32_t i = 0; i < bytes; ++i) rev[i] = IEBitReverseTable[row[bytes - 1 - i]];
      const int32_t shift = (w % 8) ? 8 - (w % 8) : 0;
      std::memset(out, 0, rowLength);
      IECopyBits(out, rev.data(), 0, bytes, w, shift);
    } else {
      const int32_t px = bits / 8;
      for (int32_t x = 0; x < w; ++x)
        std::memcpy(out + static_cast<size_t>(x) * px, row.data() + static_cast<size_t>(w - 1 - x) * px, px);
    }
  }
  bitmap->CopyImageFrom(flipped);
  // The alpha channel is a picture too and must be flipped the same way, or transparency would no
  // longer line up with the pixels.
  if (TIEBitmap* alpha = bitmap->FittedAlpha()) IEFlip(alpha, direction);
}

// ---------------------------------------------------------------------------
// DIBs
// ---------------------------------------------------------------------------

TEventHandler<void(const std::string&)> IEDebugLogHook;

namespace {

void trace(const std::string& line) {
  if (IEDebugLogHook) IEDebugLogHook(line);
}

}  // namespace

// Builds a packed DIB (40-byte header, colour table, rows) from the rectangle x1..x2, y1..y2,
// whose right and bottom edges are exclusive. Mind the parameter order: the vertical values come
// before the horizontal ones in the second half of the list. An empty vector means that nothing
// was produced.
std::vector<uint8_t> _CopyBitmaptoDIBEx(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t dpiY, int32_t dpiX,
                                        int32_t y2, int32_t x2) {
  trace("_CopyBitmaptoDIBEx: begin");
  if (!bitmap || bitmap->IsUnallocated()) return {};
  const TIEBitmapPixelFormat f = bitmap->GetPixelFormat();
  if (f != ie1g && f != ie8p && f != ie8g && f != ie24RGB) {
    trace("_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse");
    // The conversion is done on a copy, so the caller's picture keeps its format. The copy is
    // 24-bit, so the nested call does not come back here.
    TIEBitmap copy;
    copy.Assign(bitmap);
    copy.SetPixelFormat(ie24RGB);
    if (copy.IsUnallocated()) return {};
    return _CopyBitmaptoDIBEx(&copy, x1, y1, dpiY, dpiX, y2, x2);
  }
  const int32_t iw = bitmap->GetWidth(), ih = bitmap->GetHeight();
  // Zero for x2 or y2 stands for the full width or height; this must be settled before the
  // clamping, which would leave zero as an empty rectangle.
  if (x2 == 0) x2 = iw;
  if (y2 == 0) y2 = ih;
  // The rectangle is kept inside the picture.
  x1 = std::clamp(x1, 0, iw);
  x2 = std::clamp(x2, 0, iw);
  y1 = std::clamp(y1, 0, ih);
  y2 = std::clamp(y2, 0, ih);
  const int32_t w = x2 - x1, h = y2 - y1;
  if (w < 1 || h < 1) return {};
  const int32_t bitCount = f == ie1g ? 1 : (f == ie24RGB ? 24 : 8);
  const int32_t tableBytes = bitCount == 1 ? 8 : (bitCount == 8 ? 1024 : 0);
  const int32_t rowLength = IERowLength(w, bitCount, 32);
  std::vector<uint8_t> dib;
  const size_t total = 44 + static_cast<size_t>(tableBytes) + static_cast<size_t>(rowLength) * h;
  trace("_CopyBitmaptoDIBEx: allocate " + std::to_string(total) + " bytes");
  try {
    // Zero filling matters: row padding, the fourth byte of each table entry and entries past the
    // end of a short palette are not written later.
    dib.assign(total, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  uint8_t* p = dib.data();
  TByteWriter header;
  header.U32LE(40);
  header.U32LE(static_cast<uint32_t>(w));
  header.U32LE(static_cast<uint32_t>(h));
  header.U16LE(1);  // planes
  header.U16LE(static_cast<uint16_t>(bitCount));
  header.Zeros(8);  // compression, image size
  // The header wants pixels per metre, hence the number of inches in a metre: 96 dpi gives 3779
  // after truncation.
  header.U32LE(static_cast<uint32_t>(TruncClamp(dpiX * 39.3700787L, INT32_MIN, INT32_MAX)));
  header.U32LE(static_cast<uint32_t>(TruncClamp(dpiY * 39.3700787L, INT32_MIN, INT32_MAX)));
  header.Zeros(8);  // colours used, important
  std::memcpy(p, header.Data().data(), header.Size());
  uint8_t* table = p + 40;
  trace(bitCount == 1 ? "_CopyBitmaptoDIBEx: ie1g"
                      : bitCount == 8 ? "_CopyBitmaptoDIBEx: ie8g or ie8p" : "_CopyBitmaptoDIBEx: ie24RGB");
  if (bitCount == 1) {
    // Entry 0 stays black from the zero fill and entry 1 becomes white, matching a 1-bit picture
    // where a set bit is white.
    std::memset(table + 4, 255, 4);
  } else if (f == ie8p) {
    const int32_t n = std::min(bitmap->GetPaletteLength(), 256);
    for (int32_t i = 0; i < n; ++i) {
      const TRGB c = bitmap->GetPaletteEntry(i);
      table[4 * i] = c.b; table[4 * i + 1] = c.g; table[4 * i + 2] = c.r;
    }
  } else if (f == ie8g) {
    for (int32_t i = 0; i < 256; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(i);
  }
  uint8_t* rows = table + tableBytes;
  const int32_t srcLength = bitmap->GetRowLength();
  // A positive height in the header means that rows are stored bottom-up, so the copy starts with
  // the rectangle's last row. For 1-bit rows x1 may fall inside a byte, which is why they go
  // through IECopyBits.
  for (int32_t y = y2 - 1, i = 0; y >= y1; --y, ++i) {
    const uint8_t* src = bitmap->Scanline(y);
    uint8_t* dst = rows + static_cast<size_t>(rowLength) * i;
    if (bitCount == 1)
      IECopyBits(dst, src, 0, srcLength, w, x1);
    else if (bitCount == 8)
      std::memcpy(dst, src + x1, w);
    else
      std::memcpy(dst, src + static_cast<size_t>(x1) * 3, static_cast<size_t>(w) * 3);
  }
  return dib;
}

// Returns the DIB's bit count, or 0 when the block cannot be read or dest cannot be allocated.
// Other compressions also return their bit count, with dest left alone, so a non-zero result alone
// does not prove that pixels were written.
int32_t IEDrawDIBToDibbitmap(const uint8_t* dib, size_t dibSize, TIEDibbitmap* dest, std::span<const uint8_t> bits) {
  if (!dib || !dest) return 0;
  const std::span<const uint8_t> block(dib, dibSize);
  TIEDibLayout layout;
  if (!IEReadDibLayout(block, layout) || !layout.IsRGB()) return 0;
  if (layout.Compression != IEDibRGB && layout.Compression != IEDibBitFields) return layout.BitCount;  // not drawn
  // The pixels may come apart from the header, as in a DIB section; without separate bits they are
  // taken from the block itself.
  const std::span<const uint8_t> pixels = bits.empty() ? block.subspan(layout.PixelOffset) : bits;
  // Counts the whole rows available by dividing, as multiplying the row size by a height read from
  // the data could overflow.
  if (pixels.size() / static_cast<uint64_t>(layout.RowBytes) < static_cast<uint64_t>(layout.Height)) return 0;
  // 1-bit DIBs keep their depth; the other depths are expanded to 24 bits by the row decoder.
  if (!dest->AllocateDib(layout.Width, layout.Height, layout.BitCount == 1 ? 1 : 24)) return 0;
  IEDecodeDibRows(layout, pixels, *dest);
  return layout.BitCount;
}

void IECopyTBitmap(TBitmap* source, TBitmap* dest) {
  if (!source || !dest || source == dest) return;
  const TPixelFormat pf = source->PixelFormat();
  // An empty source gives a 1 x 1 dest of the same format, with its pixel left unset by this
  // function.
  if (source->Width() == 0 || source->Height() == 0) {
    dest->SetPixelFormat(pf);
    dest->SetSize(1, 1);
    return;
  }
  if (dest->Width() != source->Width() || dest->Height() != source->Height() || dest->PixelFormat() != pf) {
    // The format is changed while dest is a single pixel, so its old contents are not converted at
    // full size only to be overwritten.
    dest->SetSize(1, 1);
    dest->SetPixelFormat(pf);
    dest->SetSize(source->Width(), source->Height());
  }
  if (!source->Palette().empty()) dest->SetPalette(source->Palette());
  const size_t bytes = static_cast<size_t>(source->RowLength()) * source->Height();
  // The rows are copied as one block, which is valid only when both bitmaps have the same row
  // length; otherwise no pixels are copied.
  if (dest->RowLength() == source->RowLength()) std::memcpy(dest->Bits(), source->Bits(), bytes);
}

// The result is never null: a null bitmap gives a new, empty TBitmap.
std::unique_ptr<TBitmap> IECloneTBitmap(TBitmap* bitmap) {
  auto result = std::make_unique<TBitmap>();
  IECopyTBitmap(bitmap, result.get());
  return result;
}

int32_t IEConvertRowDepth(const uint8_t* source, uint8_t* dest, int32_t sourceBits, TIEQuantizer* quantizer,
                          int32_t paletteLength, const TRGB* palette, int32_t width, int32_t destBits) {
  // The palette is copied into a full table of 256 entries, so an index beyond paletteLength reads
  // black instead of memory past the caller's array.
  TRGB pal[256] = {};
  if (palette) std::memcpy(pal, palette, sizeof(TRGB) * static_cast<size_t>(std::clamp(paletteLength, 0, 256)));
  auto mapColour = [&](const uint8_t* p) -> int32_t {
    // Without a quantizer, or when it finds no match and returns a negative index, the pixel gets
    // index 0.
    if (!quantizer) return 0;
    const int32_t i = quantizer->MapColor(TRGB{p[0], p[1], p[2]});
    return i < 0 ? 0 : i;
  };
  auto nibble = [&](int32_t x, int32_t v) {
    // The even pixel goes into the high half of the byte. The value is OR-ed in, so the caller
    // must hand over a zeroed dest for conversions to 4 bits from 1 or 24.
    dest[x >> 1] |= static_cast<uint8_t>((x & 1) ? (v & 15) : ((v & 15) << 4));
  };
  const int32_t bytes1 = (width + 7) / 8, bytes4 = (width + 1) / 2;
  // The key joins both depths in one number: 24 to 4 bits is 24 * 100 + 4 = 2404.
  switch (sourceBits * 100 + destBits) {
    case 101: std::memcpy(dest, source, bytes1); break;
    case 104: for (int32_t x = 0; x < width; ++x) nibble(x, IEGetBit(source, x) ? 1 : 0); break;
    case 108: for (int32_t x = 0; x < width; ++x) dest[x] = IEGetBit(source, x) ? 1 : 0; break;
    case 124:
      for (int32_t x = 0; x < width; ++x) std::memcpy(dest + 3 * x, &pal[IEGetBit(source, x) ? 1 : 0], 3);
      break;
    case 404: std::memcpy(dest, source, bytes4); break;
    case 408:
      for (int32_t x = 0; x < width; ++x) dest[x] = (x & 1) ? (source[x >> 1] & 15) : (source[x >> 1] >> 4);
      break;
    case 424:
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t idx = (x & 1) ? (source[x >> 1] & 15) : (source[x >> 1] >> 4);
        std::memcpy(dest + 3 * x, &pal[idx], 3);
      }
      break;
    case 801:
      // Bits are only ever set below, so the row is cleared first. A non-zero source value becomes
      // 1, whatever its size.
      std::memset(dest, 0, bytes1);
      for (int32_t x = 0; x < width; ++x)
        if (source[x]) dest[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    case 808: std::memcpy(dest, source, width); break;
    case 824: for (int32_t x = 0; x < width; ++x) std::memcpy(dest + 3 * x, &pal[source[x]], 3); break;
    case 2404: for (int32_t x = 0; x < width; ++x) nibble(x, mapColour(source + 3 * x)); break;
    case 2408: for (int32_t x = 0; x < width; ++x) dest[x] = static_cast<uint8_t>(mapColour(source + 3 * x)); break;
    case 2424: std::memcpy(dest, source, static_cast<size_t>(width) * 3); break;
    case 3224:
      // The first three bytes of each 4-byte pixel are kept in their order and the fourth is
      // dropped.
      for (int32_t x = 0; x < width; ++x) std::memcpy(dest + 3 * x, source + 4 * x, 3);
      break;
    default: break;
  }
  // The result is the byte length of a row at destBits, padding not counted: 3 pixels take 1 byte
  // at 1 bit and 2 bytes at 4 bits. It depends on destBits alone, so a pair of depths the switch
  // above does not handle still returns a length though dest was not written.
  switch (destBits) {
    case 1: return bytes1;
    case 4: return bytes4;
    case 8: return width;
    case 24: return width * 3;
    default: return 0;
  }
}
