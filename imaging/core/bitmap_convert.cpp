// Container copies (between containers, class-library bitmaps, DIB bitmaps
// and masks) and the pixel-format conversion matrix.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_reduction.h"
#include "imaging/core/mask.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/storage.h"
#include "imaging/core/utils.h"
#include "platform/held_changes.h"
#include "platform/keep_alive.h"

namespace {

// ---------------------------------------------------------------------------
// Row conversions
// ---------------------------------------------------------------------------

inline uint16_t g16(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint16_t>(((r * 257) * 212 + (g * 257) * 713 + (b * 257) * 75) / 1000);
}
inline float gf(int32_t r, int32_t g, int32_t b) {
  return static_cast<float>((r * 0.2126L + g * 0.7152L + b * 0.0722L) / 255);
}
inline void putWord(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint16_t getWord(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void putFloat(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
inline float getFloat(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }
inline void put48(uint8_t* p, uint16_t r, uint16_t g, uint16_t b) {
  const TRGB48 v{r, g, b};
  std::memcpy(p, &v, 6);
}
inline TRGB48 get48(const uint8_t* p) { TRGB48 v; std::memcpy(&v, p, 6); return v; }

// Per-palette tables of an ie8p source.
struct PaletteTables {
  TRGB rgb[256];
  uint8_t gray8[256];
  uint16_t gray16[256];
  float grayF[256];
  PaletteTables(TIEBitmap& s, const TIEGrayWeights& gray) {
    for (int i = 0; i < 256; ++i) {
      rgb[i] = s.GetPaletteEntry(i);
      gray8[i] = gray(rgb[i].r, rgb[i].g, rgb[i].b);
      gray16[i] = g16(rgb[i].r, rgb[i].g, rgb[i].b);
      grayF[i] = gf(rgb[i].r, rgb[i].g, rgb[i].b);
    }
  }
};

constexpr int pair(TIEBitmapPixelFormat s, TIEBitmapPixelFormat d) { return s * 16 + d; }

// Fills one destination row from one source row; false for a pair without a
// direct row rule.
bool convertRow(TIEBitmapPixelFormat sf, TIEBitmapPixelFormat df, const uint8_t* s, uint8_t* d, int32_t w,
                const PaletteTables* pt, const TIEGrayWeights& gray) {
  switch (pair(sf, df)) {
    // --- 1-bit source ---
    case pair(ie1g, ie8p):
      for (int32_t x = 0; x < w; ++x) d[x] = IEGetBit(s, x) ? 1 : 0;
      return true;
    case pair(ie1g, ie8g):
      for (int32_t x = 0; x < w; ++x) d[x] = IEGetBit(s, x) ? 255 : 0;
      return true;
    case pair(ie1g, ieGray16):
      for (int32_t x = 0; x < w; ++x) putWord(d + 2 * x, IEGetBit(s, x) ? 65535 : 0);
      return true;
    case pair(ie1g, ie24RGB):
      IEExpandOneBitRow(s, d, w);
      return true;
    case pair(ie1g, ie32f):
      for (int32_t x = 0; x < w; ++x) putFloat(d + 4 * x, IEGetBit(s, x) ? 1.0f : 0.0f);
      return true;
    case pair(ie1g, ieRGB48):
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = IEGetBit(s, x) ? 65535 : 0;
        put48(d + 6 * x, v, v, v);
      }
      return true;
    case pair(ie1g, ieRGB32):
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t v = IEGetBit(s, x) ? 255 : 0;
        d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = v;
        d[4 * x + 3] = 255;
      }
      return true;

    // --- palette source ---
    case pair(ie8p, ie8g):
      for (int32_t x = 0; x < w; ++x) d[x] = pt->gray8[s[x]];
      return true;
    case pair(ie8p, ieGray16):
      for (int32_t x = 0; x < w; ++x) putWord(d + 2 * x, pt->gray16[s[x]]);
      return true;
    case pair(ie8p, ie24RGB):
      for (int32_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, &pt->rgb[s[x]], 3);
      return true;
    case pair(ie8p, ie32f):
      for (int32_t x = 0; x < w; ++x) putFloat(d + 4 * x, pt->grayF[s[x]]);
      return true;
    case pair(ie8p, ieRGB48):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = pt->rgb[s[x]];
        put48(d + 6 * x, c.r * 257, c.g * 257, c.b * 257);
      }
      return true;
    case pair(ie8p, ieRGB32):
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(d + 4 * x, &pt->rgb[s[x]], 3);
        d[4 * x + 3] = 255;
      }
      return true;

    // --- 8-bit gray source ---
    case pair(ie8g, ieGray16):
      for (int32_t x = 0; x < w; ++x) putWord(d + 2 * x, static_cast<uint16_t>(s[x] * 257));
      return true;
    case pair(ie8g, ie24RGB):
      for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
      return true;
    case pair(ie8g, ie32f):
      for (int32_t x = 0; x < w; ++x) putFloat(d + 4 * x, static_cast<float>(s[x] / 255.0L));
      return true;
    case pair(ie8g, ieRGB48):
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = static_cast<uint16_t>(s[x] * 257);
        put48(d + 6 * x, v, v, v);
      }
      return true;
    case pair(ie8g, ieRGB32):
      for (int32_t x = 0; x < w; ++x) {
        d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[x];
        d[4 * x + 3] = 255;
      }
      return true;

    // --- 16-bit gray source ---
    case pair(ieGray16, ie8p):
    case pair(ieGray16, ie8g):
      for (int32_t x = 0; x < w; ++x) d[x] = s[2 * x + 1];
      return true;
    case pair(ieGray16, ie24RGB):
      for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[2 * x + 1];
      return true;
    case pair(ieGray16, ie32f):
      for (int32_t x = 0; x < w; ++x) putFloat(d + 4 * x, static_cast<float>(getWord(s + 2 * x) / 65535.0L));
      return true;
    case pair(ieGray16, ieRGB48):
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = getWord(s + 2 * x);
        put48(d + 6 * x, v, v, v);
      }
      return true;
    case pair(ieGray16, ieRGB32):
      for (int32_t x = 0; x < w; ++x) {
        d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[2 * x + 1];
        d[4 * x + 3] = 255;
      }
      return true;

    // --- 24-bit source ---
    case pair(ie24RGB, ie8g):
      for (int32_t x = 0; x < w; ++x, s += 3) d[x] = gray(s[2], s[1], s[0]);
      return true;
    case pair(ie24RGB, ieGray16):
      for (int32_t x = 0; x < w; ++x, s += 3) putWord(d + 2 * x, g16(s[2], s[1], s[0]));
      return true;
    case pair(ie24RGB, ie32f):
      for (int32_t x = 0; x < w; ++x, s += 3) putFloat(d + 4 * x, gf(s[2], s[1], s[0]));
      return true;
    case pair(ie24RGB, ieCMYK):
      for (int32_t x = 0; x < w; ++x, s += 3) {
        const TCMYK c = RgbToCmyk(TRGB{s[0], s[1], s[2]});
        std::memcpy(d + 4 * x, &c, 4);
      }
      return true;
    case pair(ie24RGB, ieRGB48):
      for (int32_t x = 0; x < w; ++x, s += 3) put48(d + 6 * x, s[2] * 257, s[1] * 257, s[0] * 257);
      return true;
    case pair(ie24RGB, ieCIELab):
      for (int32_t x = 0; x < w; ++x, s += 3) IERGBToCIELab(d + 3 * x, TRGB{s[0], s[1], s[2]});
      return true;
    case pair(ie24RGB, ieRGB32):
      for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
      return true;

    // --- float source (values outside 0..1 are clamped) ---
    case pair(ie32f, ie8p):
    case pair(ie32f, ie8g):
      for (int32_t x = 0; x < w; ++x) d[x] = IEFloatToByte(getFloat(s + 4 * x));
      return true;
    case pair(ie32f, ieGray16):
      for (int32_t x = 0; x < w; ++x) putWord(d + 2 * x, IEFloatToWord(getFloat(s + 4 * x)));
      return true;
    case pair(ie32f, ie24RGB):
      for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = IEFloatToByte(getFloat(s + 4 * x));
      return true;
    case pair(ie32f, ieRGB48):
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = IEFloatToWord(getFloat(s + 4 * x));
        put48(d + 6 * x, v, v, v);
      }
      return true;
    case pair(ie32f, ieRGB32):
      for (int32_t x = 0; x < w; ++x) {
        d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = IEFloatToByte(getFloat(s + 4 * x));
        d[4 * x + 3] = 255;
      }
      return true;

    // --- CMYK, Lab and 32-bit sources ---
    case pair(ieCMYK, ie24RGB):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = CmykToRgb(TCMYK{s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]});
        std::memcpy(d + 3 * x, &c, 3);
      }
      return true;
    case pair(ieCMYK, ieRGB32):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = CmykToRgb(TCMYK{s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]});
        std::memcpy(d + 4 * x, &c, 3);
        d[4 * x + 3] = 255;
      }
      return true;
    case pair(ieCIELab, ie24RGB):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = IECIELabToRGB(s + 3 * x);
        std::memcpy(d + 3 * x, &c, 3);
      }
      return true;
    case pair(ieCIELab, ieRGB32):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = IECIELabToRGB(s + 3 * x);
        std::memcpy(d + 4 * x, &c, 3);
        d[4 * x + 3] = 255;
      }
      return true;
    case pair(ieRGB32, ie24RGB):
      for (int32_t x = 0; x < w; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
      return true;

    // --- 48-bit source ---
    case pair(ieRGB48, ie8g):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB48 p = get48(s + 6 * x);
        d[x] = gray(p.r / 256, p.g / 256, p.b / 256);
      }
      return true;
    case pair(ieRGB48, ieGray16):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB48 p = get48(s + 6 * x);
        putWord(d + 2 * x, static_cast<uint16_t>((p.r * 212 + p.g * 713 + p.b * 75) / 1000));
      }
      return true;
    case pair(ieRGB48, ie24RGB):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB48 p = get48(s + 6 * x);
        d[3 * x] = static_cast<uint8_t>(p.b >> 8);
        d[3 * x + 1] = static_cast<uint8_t>(p.g >> 8);
        d[3 * x + 2] = static_cast<uint8_t>(p.r >> 8);
      }
      return true;
    case pair(ieRGB48, ie32f):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB48 p = get48(s + 6 * x);
        putFloat(d + 4 * x, static_cast<float>((p.r * 0.2126L / 256 + p.g * 0.7152L / 256 + p.b * 0.0722L / 256) / 255));
      }
      return true;
    case pair(ieRGB48, ieRGB32):
      for (int32_t x = 0; x < w; ++x) {
        const TRGB48 p = get48(s + 6 * x);
        d[4 * x] = static_cast<uint8_t>(p.b >> 8);
        d[4 * x + 1] = static_cast<uint8_t>(p.g >> 8);
        d[4 * x + 2] = static_cast<uint8_t>(p.r >> 8);
        d[4 * x + 3] = 255;
      }
      return true;
    default:
      return false;
  }
}

// Level 0..63 of each pixel for the ordered dither.
void ditherLevels(TIEBitmapPixelFormat sf, const uint8_t* s, int32_t w, const PaletteTables* pt, uint8_t* levels,
                  const TIEGrayWeights& gray) {
  switch (sf) {
    case ie8p:
      for (int32_t x = 0; x < w; ++x) levels[x] = pt->gray8[s[x]] >> 2;
      break;
    case ie8g:
      for (int32_t x = 0; x < w; ++x) levels[x] = s[x] >> 2;
      break;
    case ieGray16:
      for (int32_t x = 0; x < w; ++x) levels[x] = static_cast<uint8_t>(getWord(s + 2 * x) >> 10);
      break;
    case ie24RGB:
      for (int32_t x = 0; x < w; ++x, s += 3) levels[x] = gray(s[2], s[1], s[0]) >> 2;
      break;
    case ie32f:
      for (int32_t x = 0; x < w; ++x) levels[x] = IEFloatToByte(getFloat(s + 4 * x)) >> 2;
      break;
    case ieRGB48:
      for (int32_t x = 0; x < w; ++x) {
        const TRGB48 p = get48(s + 6 * x);
        levels[x] = gray(p.r / 256, p.g / 256, p.b / 256) >> 2;
      }
      break;
    default:
      std::memset(levels, 0, static_cast<size_t>(w));
      break;
  }
}

// Pairs converted by first turning the source itself into ie24RGB.
bool goesVia24(TIEBitmapPixelFormat sf, TIEBitmapPixelFormat df) {
  if (sf == df || sf == ie24RGB) return false;
  if (df == ieCMYK || df == ieCIELab) return true;
  if (sf == ieCMYK || sf == ieCIELab || sf == ieRGB32) return df != ie24RGB && df != ieRGB32;
  if (sf == ieRGB48 && df == ie8p) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Copy helpers
// ---------------------------------------------------------------------------

void TIEBitmap::SetGrayRampPalette() {
  if (fPalette.size() < 256) fPalette.resize(256);
  for (int i = 0; i < 256; ++i) fPalette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  fPaletteLength = 256;
}

// Gives this container the size and format of `s` with fresh storage.
// `assign`: the copy-everything flavour (alignment taken over, alpha channel
// released); otherwise the alpha channel stays. False when no storage was made.
namespace {

// Whether a class-library bitmap can take a picture of a format it holds at
// that size (rows laid out at `alignment` as the container counts them).
bool BitmapStoreHolds(int32_t width, int32_t height, TIEBitmapPixelFormat format, int32_t alignment) {
  const TPixelFormat pf = format == ie1g ? pf1bit : format == ie24RGB ? pf24bit : format == ieRGB32 ? pf32bit : pf8bit;
  if (width < 1 || height < 1) return false;
  const int64_t rowLength = TBitmap::RowLengthFor(width, pf);
  const uint64_t bytes = static_cast<uint64_t>(rowLength) * static_cast<uint64_t>(height);
  const uint64_t laidOut = static_cast<uint64_t>(IERowLengthInline(width, IEBitsOfFormat(format), alignment)) *
                           static_cast<uint64_t>(height);
  return rowLength <= INT32_MAX && bytes <= TBitmap::MaxPixelBytes() && laidOut <= IEPhysicalMemory(0);
}

// Gives `b` new storage as Allocate does, except that a picture whose new
// storage cannot be had is kept as it was (false then): the copies that fill
// a container anew raise on that, and must not have emptied it first. A
// request for no pixels empties it, as Allocate does; a wrapped caller's
// bitmap is resized in place, as Allocate does.
bool AllocateKeepingPicture(TIEBitmap& b, int32_t width, int32_t height, TIEBitmapPixelFormat format) {
  const bool reused = !b.GetForceReallocate() && width == b.GetWidth() && height == b.GetHeight() &&
                      format == b.GetPixelFormat();
  const bool wanted = width > 0 && height > 0 && format != ieNoFormat && format < IEPixelFormatCount;
  if (!wanted || reused || b.WrapsTBitmap() || b.IsUnallocated()) return b.Allocate(width, height, format);
  const bool alphaChannel = b.IsAlphaChannel();
  TIEBitmap old;
  b.MoveStorageTo(old);
  b.SetIsAlphaChannel(alphaChannel);
  if (b.Allocate(width, height, format)) return true;
  b.ReleaseStorage(true);
  old.MoveStorageTo(b);
  b.SetIsAlphaChannel(alphaChannel);
  b.SetForceReallocate(true);
  return false;
}

}  // namespace

bool TIEBitmap::PrepareCopyOf(TIEBitmap& s, bool assign) {
  // A wrap of a freed bitmap is let go first: doing it amid the copy would
  // drop the size just laid out.
  ForgetFreedTBitmap();
  const int32_t w = s.GetWidth(), h = s.GetHeight();
  const TIEBitmapPixelFormat f = s.GetPixelFormat();
  bool leaving = false;
  if (fLocation == ieTBitmap) {
    if (s.IsUnallocated()) return false;
    // Float, CMYK, 48-bit and Lab pixels cannot live in a class-library
    // bitmap: they are kept in memory instead of being squeezed into one.
    if (!IEClassLibraryBitmapHolds(f)) {
      leaving = true;
    } else if (!BitmapStoreHolds(w, h, f, assign ? s.RowAlignment() : fRowAlignment)) {
      // The bitmap is resized in place, its pixels going first: a size it
      // cannot take leaves the picture as it was.
      return false;
    }
  }
  // A class-library bitmap is resized in place; other storage is made anew,
  // the picture kept aside until it exists: a copy that cannot be had
  // leaves the picture as it was.
  const bool anew = fLocation != ieTBitmap || leaving;
  const bool alphaChannel = fIsAlphaChannel;
  TIEBitmap old;
  if (anew) {
    MoveStorageTo(old);
    fIsAlphaChannel = alphaChannel;
    if (leaving) fLocation = ieInMemory;
  }
  fWidth = w;
  fHeight = h;
  fPixelFormat = f;
  if (assign) fRowAlignment = s.RowAlignment();
  if (AllocateStorage()) {
    if (leaving) fLeftTBitmap = !old.fWrapsTBitmap;
    if (anew && !assign) fAlphaBitmap = std::move(old.fAlphaBitmap);
    return true;
  }
  if (!anew) {
    ReleaseStorage(assign);
    return false;
  }
  if (s.IsUnallocated()) {
    // A copy of no picture is no picture.
    ReleaseStorage(assign);
    if (anew && !assign) fAlphaBitmap = std::move(old.fAlphaBitmap);
    return false;
  }
  ReleaseStorage(true);
  old.MoveStorageTo(*this);
  fIsAlphaChannel = alphaChannel;
  ForceReallocate = true;
  return false;
}

void TIEBitmap::CopyRowsOf(TIEBitmap& s) {
  TIEScanlineAccessScope sa(s, iesRead), da(*this, iesWrite);
  const int32_t h = std::min(fHeight, s.GetHeight());
  if (fLocation == ieTempFile && s.fLocation == ieTempFile && fRowLength == s.fRowLength && fHeight == s.fHeight) {
    UnmapAllRows();
    s.UnmapAllRows();
    s.fFileStore->CopyTo(*fFileStore, 0, static_cast<int64_t>(s.fRowLength) * s.fHeight);
    return;
  }
  if (s.GetPixelFormat() == ieGray16 && fPixelFormat == ie8g) {
    // A class-library bitmap keeps 16-bit gray as its significant byte.
    const int32_t w = std::min(fWidth, s.GetWidth());
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* src = s.Scanline(y);
      uint8_t* dst = Scanline(y);
      for (int32_t x = 0; x < w; ++x) dst[x] = src[2 * x + 1];
    }
    return;
  }
  const size_t n = static_cast<size_t>(std::min(fRowLength, s.GetRowLength()));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = s.Scanline(y);
    std::memcpy(Scanline(y), src, n);
  }
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

TIEBitmap* IEConvertedCopy(TIEBitmap& source, TIEBitmapPixelFormat format, std::unique_ptr<TIEBitmap>& holder) {
  holder = std::make_unique<TIEBitmap>();
  holder->Assign(&source);
  holder->SetPixelFormat(format);
  return holder.get();
}

void TIEBitmap::AssignBitmap(TIEBitmap& source) {
  if (&source == this) return;
  if (&source == fAlphaBitmap.get()) {
    // Releasing this container's storage would free the source first.
    TIEBitmap copy;
    copy.AssignBitmap(source);
    AssignBitmap(copy);
    return;
  }
  ForceReallocate = true;
  // The copy's writes tell the host of the class-library bitmap the pixels
  // are kept in once, when the copy is whole; its handler may free the source.
  TKeepAlive::TScope keep;
  THeldChanges held(fLocation == ieTBitmap ? BitmapStore() : nullptr);
  const bool ok = PrepareCopyOf(source, true);
  if (!ok && fLocation == ieTBitmap && source.IsUnallocated()) return;
  // A copy that cannot be had is no success (a commit reporting one lost
  // the picture).
  if (!ok && !source.IsUnallocated()) throw EOutOfMemory("Not enough memory to copy the picture");
  if (ok) {
    AllOpaque = source.AllOpaque;
    CopyRowsOf(source);
    if (!fIsAlphaChannel) {
      if (source.HasAlpha()) {
        auto alpha = std::make_unique<TIEBitmap>();
        alpha->fIsAlphaChannel = true;
        alpha->fLocation = fLocation == ieTBitmap ? ieInMemory : fLocation;
        alpha->AssignBitmap(*source.AlphaChannel());
        SetAlphaBitmap(std::move(alpha));
      } else {
        RemoveAlpha(false, clWhite);
      }
    }
  }
  source.ClonePaletteInto(this);
  ConvertDither = source.ConvertDither;
  held.Release();
}

void TIEBitmap::CopyImageFrom(TIEBitmap& source) {
  if (&source == this || source.IsUnallocated()) return;
  ForceReallocate = true;
  TKeepAlive::TScope keep;
  THeldChanges held(fLocation == ieTBitmap ? BitmapStore() : nullptr);
  if (!PrepareCopyOf(source, false)) throw EOutOfMemory("Not enough memory to copy the picture");
  AllOpaque = false;
  CopyRowsOf(source);
  FitAlphaToSize();
  source.ClonePaletteInto(this);
  held.Release();
}

void TIEBitmap::AssignTBitmap(TBitmap* bitmap) {
  if (!bitmap) return;
  ForgetFreedTBitmap();
  if (fLocation == ieTBitmap) {
    if (!fBitmapStore) {
      fOwnedBitmap = std::make_unique<TBitmap>();
      fBitmapStore = fOwnedBitmap.get();
      fWrapsTBitmap = false;
    }
    // Both bitmaps' hosts hear of the copy once it is done: a handler run
    // amid it could free the picture's bitmap while it is being written.
    TKeepAlive::TScope keep;
    THeldChanges held(fBitmapStore);
    held.Hold(bitmap);
    const TPixelFormat pf = bitmap->PixelFormat();
    if (pf != pf1bit && pf != pf24bit && pf != pf32bit) bitmap->SetPixelFormat(pf24bit);
    // The bitmap is copied in place, its pixels going first: a size it
    // cannot take leaves the picture as it was.
    const TIEBitmapPixelFormat kept =
        bitmap->PixelFormat() == pf1bit ? ie1g : bitmap->PixelFormat() == pf32bit ? ieRGB32 : ie24RGB;
    if (bitmap != fBitmapStore && bitmap->Width() > 0 && bitmap->Height() > 0 &&
        !BitmapStoreHolds(bitmap->Width(), bitmap->Height(), kept, fRowAlignment))
      throw EOutOfMemory("Not enough memory to copy the picture");
    if (bitmap != fBitmapStore) IECopyTBitmap(bitmap, fBitmapStore);
    fWidth = fBitmapStore->Width();
    fHeight = fBitmapStore->Height();
    switch (fBitmapStore->PixelFormat()) {
      case pf1bit: fPixelFormat = ie1g; break;
      case pf32bit: fPixelFormat = ieRGB32; break;
      default: fPixelFormat = ie24RGB; break;
    }
    fBitsPerPixel = IEBitmapBitsPerPixel[fPixelFormat];
    fChannels = IEBitmapChannelCount[fPixelFormat];
    fRowLength = fBitmapStore->RowLength();
    fPalette.clear();
    fPaletteLength = 0;
    BuildBitmapRowCache();
    FitAlphaToSize();
    // The handlers may free the picture: nothing of it is read after this.
    held.Release();
    return;
  }

  const int32_t w = bitmap->Width(), h = bitmap->Height();
  const TPixelFormat pf = bitmap->PixelFormat();
  // Only a monochrome device bitmap is black and white by definition; any
  // other 1-bit bitmap has two colours of its own, kept as a palette.
  const bool blackAndWhite = pf == pf1bit && bitmap->HandleType == bmDDB;
  TIEBitmapPixelFormat f;
  switch (pf) {
    case pf1bit: f = blackAndWhite ? ie1g : ie8p; break;
    case pf4bit:
    case pf8bit: f = ie8p; break;
    case pf15bit:
    case pf16bit:
    case pf24bit: f = ie24RGB; break;
    case pf32bit: f = ieRGB32; break;
    default: return;
  }
  if (!AllocateKeepingPicture(*this, w, h, f)) {
    if (w > 0 && h > 0) throw EOutOfMemory("Not enough memory to copy the picture");
    return;
  }
  AllOpaque = false;
  if (f == ie8p) {
    const auto& pal = bitmap->Palette();
    const size_t n = std::min<size_t>(pf == pf1bit ? 2 : pf == pf4bit ? 16 : 256, fPalette.size());
    for (size_t i = 0; i < n; ++i)
      fPalette[i] = i < pal.size() ? TRGB{pal[i].rgbBlue, pal[i].rgbGreen, pal[i].rgbRed} : TRGB{};
  }
  TIEScanlineAccessScope da(*this, iesWrite);
  const size_t n = static_cast<size_t>(std::min(fRowLength, bitmap->RowLength()));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = bitmap->ScanLine(y);
    uint8_t* dst = Scanline(y);
    switch (pf) {
      case pf1bit:
        if (blackAndWhite)
          std::memcpy(dst, src, n);
        else
          for (int32_t x = 0; x < w; ++x) dst[x] = IEGetBit(src, x) ? 1 : 0;
        break;
      case pf4bit:
        for (int32_t x = 0; x < w; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
        break;
      case pf15bit:
        for (int32_t x = 0; x < w; ++x) {
          const uint16_t p = static_cast<uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
          dst[3 * x + 2] = static_cast<uint8_t>(((p >> 10) & 31) << 3);
          dst[3 * x + 1] = static_cast<uint8_t>(((p >> 5) & 31) << 3);
          dst[3 * x] = static_cast<uint8_t>((p & 31) << 3);
        }
        break;
      case pf16bit:
        for (int32_t x = 0; x < w; ++x) {
          const uint16_t p = static_cast<uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
          dst[3 * x + 2] = static_cast<uint8_t>((p >> 11) << 3);
          dst[3 * x + 1] = static_cast<uint8_t>(((p >> 5) & 63) << 2);
          dst[3 * x] = static_cast<uint8_t>((p & 31) << 3);
        }
        break;
      default:
        std::memcpy(dst, src, n);
        break;
    }
  }
}

void TIEBitmap::WrapTBitmap(TBitmap* bitmap, bool releaseFirst) {
  // Its own bitmap is already what it wraps; releasing first would free it.
  if (bitmap != nullptr && bitmap == fBitmapStore) return;
  if (releaseFirst) ReleaseStorage(true);
  if (!bitmap) return;
  // Rows come from the wrapped bitmap from now on: memory, fragments or a
  // file left from an earlier location would otherwise still answer Scanline
  // with the old, differently sized rows.
  ReleasePixelStorage();
  if (fOwnedBitmap && fOwnedBitmap.get() != bitmap) fOwnedBitmap.reset();
  fWidth = bitmap->Width();
  fHeight = bitmap->Height();
  switch (bitmap->PixelFormat()) {
    case pf1bit: fPixelFormat = ie1g; break;
    case pf24bit: fPixelFormat = ie24RGB; break;
    case pf32bit: fPixelFormat = ieRGB32; break;
    default: break;
  }
  fBitsPerPixel = IEBitsOfFormat(fPixelFormat);
  fChannels = fPixelFormat < IEPixelFormatCount ? IEBitmapChannelCount[fPixelFormat] : 0;
  fRowLength = bitmap->RowLength();
  fLocation = ieTBitmap;
  fWrapsTBitmap = true;
  fWrappedLife = bitmap->LifeToken();
  fBitmapStore = bitmap;
  BuildBitmapRowCache();
}

void TIEBitmap::AssignDibbitmap(TIEDibbitmap* source) {
  if (!source) return;
  ForgetFreedTBitmap();
  const int32_t w = source->GetWidth(), h = source->GetHeight(), bits = source->GetBitsPerPixel();
  // The bitmap's host hears of the copy once the rows are in.
  TKeepAlive::TScope keep;
  THeldChanges held(fLocation == ieTBitmap ? fBitmapStore : nullptr);
  if (fLocation == ieTBitmap) {
    if (bits == 1 || bits == 24) {
      const TIEBitmapPixelFormat f = bits == 1 ? ie1g : ie24RGB;
      // The bitmap is resized in place, its pixels going first: a size it
      // cannot take leaves the picture as it was.
      if (w > 0 && h > 0 && !BitmapStoreHolds(w, h, f, fRowAlignment))
        throw EOutOfMemory("Not enough memory to copy the picture");
      fWidth = w;
      fHeight = h;
      fPixelFormat = f;
      if (!AllocateStorage()) {
        ReleaseStorage(true);
        if (w > 0 && h > 0) throw EOutOfMemory("Not enough memory to copy the picture");
        return;
      }
    } else {
      return;
    }
  } else {
    TIEBitmapPixelFormat f;
    switch (bits) {
      case 1: f = ie1g; break;
      case 8: f = ie8g; break;
      case 24: f = ie24RGB; break;
      default: return;
    }
    if (!AllocateKeepingPicture(*this, w, h, f)) {
      if (w > 0 && h > 0) throw EOutOfMemory("Not enough memory to copy the picture");
      return;
    }
  }
  TIEScanlineAccessScope da(*this, iesWrite);
  const size_t n = static_cast<size_t>(std::min(fRowLength, source->GetRowLength()));
  for (int32_t y = 0; y < fHeight && y < h; ++y) std::memcpy(Scanline(y), source->Scanline(y), n);
  held.Release();
}

void TIEBitmap::LoadFromMask(TIEMask* mask) {
  if (!mask) {
    Fill(255);
    return;
  }
  if (mask->GetBitsPerPixel() != 1 && mask->GetBitsPerPixel() != 8) return;
  if (!AllocateKeepingPicture(*this, mask->GetWidth(), mask->GetHeight(), mask->GetBitsPerPixel() == 1 ? ie1g : ie8g)) {
    if (mask->GetWidth() > 0 && mask->GetHeight() > 0) throw EOutOfMemory("Not enough memory to copy the mask");
    return;
  }
  TIEScanlineAccessScope da(*this, iesWrite);
  const size_t n = static_cast<size_t>(std::min(fRowLength, mask->GetRowLength()));
  for (int32_t y = 0; y < fHeight; ++y) std::memcpy(Scanline(y), mask->RowAddress(y), n);
  AllOpaque = mask->GetAllSet();
}

void TIEBitmap::StoreToMask(TIEMask* mask) {
  if (!mask) return;
  const TIEBitmapPixelFormat f = GetPixelFormat();
  const int32_t w = GetWidth(), h = GetHeight();
  TIEScanlineAccessScope sa(*this, iesRead);
  if (f == ie1g || f == ie8g) {
    mask->Prepare(w, h, f == ie1g ? 1 : 8);
    const size_t n = static_cast<size_t>(std::min(GetRowLength(), mask->GetRowLength()));
    if (n > 0)
      for (int32_t y = 0; y < h; ++y) std::memcpy(mask->RowAddress(y), Scanline(y), n);
    mask->SetAllSet(AllOpaque);
  } else if (f == ie24RGB) {
    mask->Prepare(w, h, 8);
    const TIEGrayWeights gray;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = Scanline(y);
      uint8_t* d = mask->RowAddress(y);
      for (int32_t x = 0; x < w; ++x, s += 3) d[x] = gray(s[2], s[1], s[0]) >> 2;
    }
  }
}

// ---------------------------------------------------------------------------
// Pixel-format conversion
// ---------------------------------------------------------------------------

void TIEBitmap::SetPixelFormat(TIEBitmapPixelFormat format) {
  if (format == GetPixelFormat()) return;
  ConvertPixelFormat(format);
}

void TIEBitmap::ConvertPixelFormat(TIEBitmapPixelFormat format) {
  NewGeneration();  // new rows by intent, even where a class-library bitmap keeps its block
  if (fLocation != ieTBitmap) {
    const bool wasAlphaChannel = fIsAlphaChannel;
    TIEBitmap tmp;
    MoveStorageTo(tmp);
    fIsAlphaChannel = wasAlphaChannel;
    fWidth = tmp.fWidth;
    fHeight = tmp.fHeight;
    fPixelFormat = format;
    const bool hadRows = tmp.fPixelFormat != ieNoFormat && tmp.fWidth > 0 && tmp.fHeight > 0;
    // A conversion that cannot be had leaves the picture as it was, and
    // says so: an empty picture passed for a converted one.
    auto putBack = [&] {
      ReleaseStorage(true);
      tmp.MoveStorageTo(*this);
      fIsAlphaChannel = wasAlphaChannel;
      ForceReallocate = true;
    };
    if (!AllocateStorage()) {
      if (!hadRows) {
        ReleaseStorage(true);
        return;
      }
      putBack();
      throw EOutOfMemory("Not enough memory to convert the picture");
    }
    if (!hadRows) return;
    try {
      ConvertFrom(tmp);
    } catch (...) {
      putBack();
      throw;
    }
    return;
  }

  ForgetFreedTBitmap();
  TBitmap* bmp = fBitmapStore;
  if (!bmp) {
    fPixelFormat = format;
    UpdateLayout();
    return;
  }
  const TIEBitmapPixelFormat current = GetPixelFormat();
  const bool hasPixels = bmp->Width() > 0 && bmp->Height() > 0;
  // The bitmap's host hears of the conversion once it is done: a handler run
  // amid it (on the bitmap's new format or size) could release or free the
  // picture and its bitmap while the conversion still writes into them.
  TKeepAlive::TScope keep;
  THeldChanges held(bmp);
  if (current == ie1g && format == ie24RGB) {
    if (hasPixels) {
      TBitmap expanded;
      ExpandOneBitTBitmapTo24(bmp, &expanded);
      // Taken over whole once it exists (the bitmap's own resize empties it
      // when the pixels cannot be had); the rest of the bitmap stays.
      if (bmp->TransparentMode == tmFixed) expanded.SetTransparentColor(bmp->TransparentColor());
      expanded.TransparentMode = bmp->TransparentMode;
      expanded.SetTransparent(bmp->Transparent());
      expanded.HandleType = bmp->HandleType;
      bmp->Assign(&expanded);
    } else {
      bmp->SetPixelFormat(pf24bit);
    }
  } else if (current == ie24RGB && format == ie1g) {
    if (hasPixels) {
      TIEBitmap wrap;
      wrap.WrapTBitmap(bmp, false);
      if (ConvertDither == 0)
        DitherOrderedToBW(&wrap);
      else
        ConvertToBWThreshold(&wrap, -1);
      // Black and white is made apart and taken over only once it exists.
      if (bmp->PixelFormat() != pf1bit) throw EOutOfMemory("Not enough memory to convert the picture");
    } else {
      bmp->SetPixelFormat(pf1bit);
    }
  } else if (current == ie24RGB && format == ie8g && hasPixels) {
    TIEBitmap gray;
    gray.CopyImageFrom(*this);
    gray.SetPixelFormat(ie8g);
    CopyImageFrom(gray);
  } else if (hasPixels && format != ieNoFormat) {
    // Every other pair is converted in memory and brought back; formats a
    // class-library bitmap cannot hold stay in memory.
    TIEBitmap work;
    work.AssignBitmap(*this);
    work.SetPixelFormat(format);
    AssignBitmap(work);
    held.Release();
    return;
  }
  if (fLocation == ieTBitmap && fBitmapStore == bmp) {
    fPixelFormat = format;
    SyncFromTBitmap();
    FitAlphaToSize();
  }
  // The handler may free the picture: nothing of it is read after this.
  held.Release();
}

void TIEBitmap::ConvertFrom(TIEBitmap& source) {
  if (&source == this || fLocation == ieTBitmap) return;
  const TIEBitmapPixelFormat sf = source.GetPixelFormat();
  if (sf == ieNoFormat) return;
  if (source.GetWidth() != GetWidth() || source.GetHeight() != GetHeight()) return;
  const TIEBitmapPixelFormat df = GetPixelFormat();
  if (goesVia24(sf, df)) {
    source.ConvertPixelFormat(ie24RGB);
    if (source.GetPixelFormat() != ie24RGB) return;
    ConvertFrom(source);
    return;
  }
  const int32_t w = GetWidth(), h = GetHeight();
  const TIEGrayWeights gray;
  if (!IsUnallocated()) {
    if (sf == df) {
      // Same format: a plain copy rather than untouched rows.
      CopyRowsOf(source);
      if (df == ie8p) source.ClonePaletteInto(this);
    } else if (df == ie1g && ConvertDither != 0) {
      if (sf == ieRGB48) source.ConvertPixelFormat(ie24RGB);
      IEThresholdToBW(&source, this, -1);
    } else if (df == ie1g) {
      std::unique_ptr<PaletteTables> pt;
      if (sf == ie8p) pt = std::make_unique<PaletteTables>(source, gray);
      std::vector<uint8_t> levels(static_cast<size_t>(w));
      TIEScanlineAccessScope sa(source, iesRead), da(*this, iesWrite);
      for (int32_t y = 0; y < h; ++y) {
        ditherLevels(sf, source.Scanline(y), w, pt.get(), levels.data(), gray);
        uint8_t* d = Scanline(y);
        std::memset(d, 0, static_cast<size_t>(fRowLength));
        for (int32_t x = 0; x < w; ++x)
          if (levels[x] > IEOrderedDither8[x & 7][y & 7]) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    } else if (sf == ie24RGB && df == ie8p) {
      TRGB palette[256] = {};
      const int32_t n = std::clamp(PaletteEntriesUsed, 1, 256);
      TIEQuantizer quantizer(&source, std::span<TRGB>(palette, 256), n);
      TIEQuantizerCache map(quantizer);
      fPalette.assign(palette, palette + 256);
      fPaletteLength = 256;
      TIEScanlineAccessScope sa(source, iesRead), da(*this, iesWrite);
      std::vector<uint8_t> row(static_cast<size_t>(w));
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = source.Scanline(y);
        for (int32_t x = 0; x < w; ++x, s += 3) {
          const int32_t i = map.Map(TRGB{s[0], s[1], s[2]});
          row[x] = static_cast<uint8_t>(i < 0 ? 0 : std::min(i, 255));
        }
        std::memcpy(Scanline(y), row.data(), static_cast<size_t>(w));
      }
    } else {
      std::unique_ptr<PaletteTables> pt;
      if (sf == ie8p) pt = std::make_unique<PaletteTables>(source, gray);
      if (df == ie8p) {
        if (sf == ie1g) {
          if (fPalette.size() < 256) fPalette.resize(256);
          fPalette[0] = TRGB{0, 0, 0};
          fPalette[1] = TRGB{255, 255, 255};
          fPaletteLength = 256;
        } else {
          SetGrayRampPalette();
        }
      }
      TIEScanlineAccessScope sa(source, iesRead), da(*this, iesWrite);
      if (sf == ie8g && df == ie8p) {
        CopyRowsOf(source);
      } else {
        for (int32_t y = 0; y < h; ++y) {
          const uint8_t* s = source.Scanline(y);
          if (!convertRow(sf, df, s, Scanline(y), w, pt.get(), gray)) break;
        }
      }
    }
  }
  SetAlphaBitmap(source.DetachAlphaBitmap());
  PushPaletteToTBitmap();
}

bool TIEBitmap::IsGrayImage() {
  const TIEBitmapPixelFormat f = GetPixelFormat();
  if (f == ie8p) {
    for (int32_t i = 0; i < fPaletteLength; ++i) {
      const TRGB c = fPalette[static_cast<size_t>(i)];
      if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
  }
  if (f != ie24RGB && f != ieRGB32 && f != ieRGB48) return true;
  TIEScanlineAccessScope sa(*this, iesRead);
  const int32_t w = GetWidth(), h = GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = Scanline(y);
    if (f == ie24RGB) {
      for (int32_t x = 0; x < w; ++x, s += 3)
        if (s[0] != s[1] || s[1] != s[2]) return false;
    } else if (f == ieRGB32) {
      for (int32_t x = 0; x < w; ++x, s += 4)
        if (s[0] != s[1] || s[1] != s[2]) return false;
    } else {
      for (int32_t x = 0; x < w; ++x, s += 6) {
        const TRGB48 p = get48(s);
        if (p.r != p.g || p.g != p.b) return false;
      }
    }
  }
  return true;
}
