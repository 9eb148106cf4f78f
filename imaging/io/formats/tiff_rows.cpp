// TIFF row conversion: decoded rows of samples into the bitmap's pixel
// format, by photometric interpretation, samples per pixel and bits.
#include <algorithm>
#include <cstring>

#include "imaging/io/formats/scanline_convert.h"
#include "imaging/io/formats/tiff_decode_internal.h"

namespace {

// A 16-bit sample in the file's byte order.
uint16_t word(const TTIFFVars& v, const uint8_t* p) {
  return v.BigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
}
// Its high-order byte.
uint8_t highByte(const TTIFFVars& v, const uint8_t* p) { return v.BigEndian ? p[0] : p[1]; }

void setAlpha(const TTIFFVars& v, int32_t x, int32_t y, uint8_t a) {
  if (v.AlphaMask) v.AlphaMask->SetValue(x, y, a);
}

// Colour bytes of premultiplied pixels divided by their alpha; bright
// samples with little alpha stay at 255 instead of wrapping.
uint8_t unpremultiply(uint8_t c, uint8_t a) {
  const double d = std::max(1.0 / 255.0, a / 255.0);
  return static_cast<uint8_t>(std::min(255.0, c / d));
}

void bgrFromRgb(const TTIFFVars& v, TIOParamsVals* params, const uint8_t* src, size_t stride, int32_t n, uint8_t* dst,
                std::vector<uint8_t>& packed) {
  if (stride == 3) return v.Colour.Convert(src, cslRGB, dst, params, n, cslBGR);
  packed.resize(size_t(n) * 3);
  for (int32_t i = 0; i < n; ++i) std::memcpy(&packed[size_t(i) * 3], src + size_t(i) * stride, 3);
  v.Colour.Convert(packed.data(), cslRGB, dst, params, n, cslBGR);
}

// Chunky RGB of 8 bits with 3 or more samples.
void rgb8(const TTIFFVars& v, uint8_t* dst, const uint8_t* s, int32_t x0, int32_t y, int32_t n,
          std::vector<uint8_t>& scratch) {
  const int32_t spp = v.SamplesPerPixel;
  bool alpha = false;
  if (!v.NoAlpha && spp == 4) alpha = true;
  if (!v.NoAlpha && spp >= 5)
    for (int32_t k = 0; k < v.ExtraSampleCount; ++k)
      if (v.ExtraSampleValues[k] == 1 || v.ExtraSampleValues[k] == 2) alpha = true;
  if (!alpha) return bgrFromRgb(v, v.Params, s, size_t(spp), n, dst, scratch);
  if (v.AlphaMask && spp >= 5) v.AlphaMask->SetAllSet(false);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = s + size_t(i) * spp;
    uint8_t* d = dst + size_t(i) * 3;
    d[0] = p[2];
    d[1] = p[1];
    d[2] = p[0];
    for (int32_t k = 3; k < spp && k - 3 < kTiffMaxPlanes; ++k) {
      // A fourth sample without ExtraSamples is taken as unassociated alpha.
      const int32_t kind = k - 3 < v.ExtraSampleCount ? v.ExtraSampleValues[k - 3] : (spp == 4 ? 2 : 0);
      const uint8_t a = p[k];
      if (kind == 1) {
        setAlpha(v, x0 + i, y, a);
        for (int c = 0; c < 3; ++c) d[c] = unpremultiply(d[c], a);
      } else if (kind == 2 || spp == 4) {
        setAlpha(v, x0 + i, y, a);
      }
    }
  }
}

// The kind of a fourth sample: 1 associated alpha, 2 unassociated (also
// when ExtraSamples does not say), 0 none.
int32_t fourthSampleKind(const TTIFFVars& v) {
  if (v.NoAlpha) return 0;
  return v.ExtraSampleCount > 0 ? v.ExtraSampleValues[0] : 2;
}

void rgb16(const TTIFFVars& v, TIEBitmap& bitmap, uint8_t* dst, const uint8_t* s, int32_t x0, int32_t y, int32_t n,
           std::vector<uint8_t>& packed) {
  const size_t stride = size_t(v.SamplesPerPixel) * 2;
  const int32_t alphaKind = v.SamplesPerPixel == 4 ? fourthSampleKind(v) : 0;
  if (alphaKind == 1 || alphaKind == 2) {
    // Alpha to its mask; associated colours divided by their alpha first.
    if (v.AlphaMask) v.AlphaMask->SetAllSet(false);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* p = s + i * stride;
      const uint32_t a = word(v, p + 6);
      setAlpha(v, x0 + i, y, uint8_t(a >> 8));
      for (int c = 0; c < 3; ++c) {
        uint32_t w = word(v, p + c * 2);
        if (alphaKind == 1) w = a == 0 ? 0 : std::min<uint32_t>(65535, (w * 65535 + a / 2) / a);
        if (bitmap.PixelFormat() == ieRGB48) {
          const uint16_t w16 = uint16_t(w);
          std::memcpy(dst + (size_t(i) * 3 + c) * 2, &w16, 2);
        } else {
          dst[size_t(i) * 3 + 2 - c] = uint8_t((w * 255 + 32767) / 65535);
        }
      }
    }
    return;
  }
  if (bitmap.PixelFormat() == ieRGB48) {
    for (int32_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        const uint16_t w = word(v, s + i * stride + c * 2);
        std::memcpy(dst + (size_t(i) * 3 + c) * 2, &w, 2);
      }
    return;
  }
  const int from = v.BigEndian ? cslRGB16BE : cslRGB16LE;
  if (stride == 6) return v.Colour.Convert(s, from, dst, v.Params, n, cslBGR);
  packed.resize(size_t(n) * 6);
  for (int32_t i = 0; i < n; ++i) std::memcpy(&packed[size_t(i) * 6], s + i * stride, 6);
  v.Colour.Convert(packed.data(), from, dst, v.Params, n, cslBGR);
}

// Bit x of a packed 1-bit row.
bool bitAt(const uint8_t* s, int64_t x) { return (s[x >> 3] >> (7 - (x & 7))) & 1; }

void oneBit(const TTIFFVars& v, uint8_t* dst, const uint8_t* s, int32_t x0, int32_t n) {
  // The fax decoder gives 1 for white runs, which are zero bits of the page:
  // white under min-is-white, black under min-is-black. Other data is the
  // page's own bits, where min-is-white has 1 for black.
  const bool fax = v.Compression >= 2 && v.Compression <= 4;
  const bool invert = (v.Photometric == 0 && (v.Compression == 1 || v.Compression > 4)) || (v.Photometric == 1 && fax);
  if ((x0 & 7) == 0) {
    const int32_t bytes = (n + 7) / 8;
    uint8_t* d = dst + x0 / 8;
    for (int32_t i = 0; i < bytes; ++i) {
      uint8_t b = invert ? uint8_t(~s[i]) : s[i];
      if (i == bytes - 1 && (n & 7)) {
        // Bits past the picture's last pixel keep their value.
        const uint8_t keep = uint8_t(0xFF >> (n & 7));
        b = uint8_t((b & ~keep) | (d[i] & keep));
      }
      d[i] = b;
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const int64_t x = int64_t(x0) + i;
    const bool on = bitAt(s, i) != invert;
    uint8_t& d = dst[x >> 3];
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    d = on ? uint8_t(d | m) : uint8_t(d & ~m);
  }
}

}  // namespace

bool ConvertTiffRow(const TTIFFVars& v, TIEBitmap& bitmap, int32_t y, int32_t x0, int32_t width,
                    std::span<const uint8_t> row, std::vector<uint8_t>& scratch) {
  if (y < 0 || y >= bitmap.Height() || x0 < 0 || x0 >= bitmap.Width()) return true;
  const int32_t n = std::min(width, bitmap.Width() - x0);
  if (n <= 0) return true;
  const int64_t need = TiffUnpackedRowLength(v, width, false);
  if (need < 0 || static_cast<int64_t>(row.size()) < need) return true;
  const TIEBitmapPixelFormat fmt = bitmap.PixelFormat();
  uint8_t* line = bitmap.Scanline(y);
  const uint8_t* s = row.data();
  // Samples other than 1 and 16 bits arrive one byte each (colour indexes
  // keep their own size for the palette's rules).
  const int32_t P = v.Photometric, S = v.SamplesPerPixel;
  const int32_t B = v.BitsPerSample == 1 || v.BitsPerSample == 16 || P == 3 ? v.BitsPerSample : 8;
  TIOParamsVals* params = v.Params;
  uint8_t* bgr = line + size_t(x0) * 3;
  const bool grey = P == 0 || P == 1;

  if (P == 2 && S >= 3 && B == 8) {
    if (fmt == ie24RGB) rgb8(v, bgr, s, x0, y, n, scratch);
  } else if (P == 2 && (S == 3 || S == 4) && B == 16) {
    rgb16(v, bitmap, fmt == ieRGB48 ? line + size_t(x0) * 6 : bgr, s, x0, y, n, scratch);
  } else if (P == 2 && S == 1 && B == 16) {
    for (int32_t i = 0; i < n; ++i) {
      uint16_t w;
      std::memcpy(&w, s + size_t(i) * 2, 2);  // machine order
      bgr[i * 3 + 0] = uint8_t((w & 31) * 8);
      bgr[i * 3 + 1] = uint8_t(((w >> 5) & 31) * 8);
      bgr[i * 3 + 2] = uint8_t(((w >> 10) & 31) * 8);
    }
  } else if (P == 3 && S == 2 && B == 8) {
    if (v.AlphaMask && !v.NoAlpha) v.AlphaMask->SetAllSet(false);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t idx = s[i * 2];
      const TRGB c = idx < v.Palette.size() ? v.Palette[idx] : TRGB{0, 0, 0};
      std::memcpy(bgr + i * 3, &c, 3);
      // ExtraSamples alpha is opacity, as in every other layout.
      if (!v.NoAlpha) setAlpha(v, x0 + i, y, s[i * 2 + 1]);
    }
  } else if (P == 3 && B <= 8) {
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t idx = B == 1 ? uint8_t(bitAt(s, int64_t(i) * S)) : s[size_t(i) * S];
      if (fmt == ie8p) {
        line[x0 + i] = idx;
      } else {
        const TRGB c = idx < v.Palette.size() ? v.Palette[idx] : TRGB{0, 0, 0};
        std::memcpy(bgr + i * 3, &c, 3);
      }
    }
  } else if (grey && S == 1 && (B == 8 || B == 4 || B == 2 || B == 7)) {
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t g = P == 0 ? uint8_t(255 - s[i]) : s[i];
      if (fmt == ie8g) line[x0 + i] = g;
      else std::memset(bgr + i * 3, g, 3);
    }
  } else if (grey && S == 2 && B == 8) {
    if (v.AlphaMask && !v.NoAlpha) v.AlphaMask->SetAllSet(false);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t g = P == 0 ? uint8_t(255 - s[i * 2]) : s[i * 2];
      if (fmt == ie8g) line[x0 + i] = g;
      else std::memset(bgr + i * 3, g, 3);
      if (!v.NoAlpha) setAlpha(v, x0 + i, y, s[i * 2 + 1]);
    }
  } else if (grey && S == 2 && B == 16) {
    // Grey with alpha of 16 bits, as image editors write it: both by their
    // high byte.
    if (v.AlphaMask && !v.NoAlpha) v.AlphaMask->SetAllSet(false);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* p = s + size_t(i) * 4;
      const uint8_t g = P == 0 ? uint8_t(255 - highByte(v, p)) : highByte(v, p);
      std::memset(bgr + i * 3, g, 3);
      if (!v.NoAlpha) setAlpha(v, x0 + i, y, highByte(v, p + 2));
    }
  } else if (grey && S == 1 && B == 16) {
    // 16-bit grey holding 12 significant bits is not told apart: always the
    // high byte.
    for (int32_t i = 0; i < n; ++i) {
      const uint16_t w = word(v, s + size_t(i) * 2);
      if (fmt == ieGray16) {
        const uint16_t g = P == 0 ? uint16_t(~w) : w;
        std::memcpy(line + (size_t(x0) + i) * 2, &g, 2);
      } else {
        std::memset(bgr + i * 3, uint8_t((P == 0 ? 65535 - w : w) >> 8), 3);
      }
    }
  } else if (grey && S == 1 && B == 1) {
    if (fmt == ie1g) oneBit(v, line, s, x0, n);
  } else if (P == 5 && S >= 4 && (B == 8 || (B == 16 && S == 4))) {
    // A fifth sample named alpha is the pixel's opacity, as after RGB;
    // associated inks are divided by it first.
    const int32_t alphaKind = S >= 5 && B == 8 && !v.NoAlpha && v.ExtraSampleCount > 0 ? v.ExtraSampleValues[0] : 0;
    const bool alpha = alphaKind == 1 || alphaKind == 2;
    if (alpha && v.AlphaMask) v.AlphaMask->SetAllSet(false);
    std::vector<uint8_t>& inv = scratch;
    inv.resize(size_t(n) * 4);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t a = alpha ? s[size_t(i) * S + 4] : 255;
      if (alpha) setAlpha(v, x0 + i, y, a);
      for (int c = 0; c < 4; ++c) {
        uint8_t val = B == 8 ? s[size_t(i) * S + c] : highByte(v, s + (size_t(i) * S + c) * 2);
        if (alphaKind == 1) val = unpremultiply(val, a);
        inv[size_t(i) * 4 + c] = uint8_t(255 - val);
      }
    }
    if (fmt == ieCMYK) std::memcpy(line + size_t(x0) * 4, inv.data(), size_t(n) * 4);
    else v.Colour.Convert(inv.data(), cslCMYKInv, bgr, params, n, cslBGR);
  } else if (P == 8 && S == 3 && B == 8) {
    v.Colour.Convert(s, cslLab, bgr, params, n, cslBGR);
  } else if (P == 6 && S == 3 && B == 8 && v.YCbCrSubSampling[0] == 2 && v.YCbCrSubSampling[1] == 1) {
    std::vector<uint8_t>& ycc = scratch;
    ycc.resize(size_t(n) * 3);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* g = s + size_t(i / 2) * 4;
      ycc[size_t(i) * 3] = g[i & 1];
      ycc[size_t(i) * 3 + 1] = g[2];
      ycc[size_t(i) * 3 + 2] = g[3];
    }
    v.Colour.Convert(ycc.data(), cslYCbCr, bgr, params, n, cslBGR);
  } else {
    // A layout without a conversion: a picture of untouched rows would pass
    // for the file's.
    return false;
  }
  return true;
}
