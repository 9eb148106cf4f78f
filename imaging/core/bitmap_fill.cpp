// TIEBitmap: fills, rectangle copies, canvas resize, stretching and the raw
// stream.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/render.h"
#include "imaging/core/resample.h"
#include "imaging/core/resample_internal.h"
#include "imaging/core/utils.h"
#include "platform/held_changes.h"
#include "platform/keep_alive.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"

namespace {

// Trunc of a fill value; values without an integer (NaN, huge) give 0.
int64_t FillInteger(double v) {
  auto r = TryTruncToInt64(v);
  return r ? *r : 0;
}

// A float level for a fill value: NaN has no level and gives 0, as it gives
// the integer formats; beyond the float range the value takes the largest
// level of its sign (the narrowing alone is undefined there).
float FillLevel(double v) {
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(std::clamp(v, -static_cast<double>(std::numeric_limits<float>::max()),
                                       static_cast<double>(std::numeric_limits<float>::max())));
}

TRGB FillColour(int64_t n) {
  const uint32_t rgb = ColorToRGB(static_cast<TColor>(static_cast<uint32_t>(n)));
  return IEMakeRGB(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// The bytes of one pixel of `format` for fill integer n (not ie1g / ie32f).
std::vector<uint8_t> PixelBytes(TIEBitmapPixelFormat format, int64_t n) {
  std::vector<uint8_t> px(static_cast<size_t>(IEBytesPerPixel(format)));
  switch (format) {
    case ie8p:
    case ie8g:
      px[0] = static_cast<uint8_t>(n);
      break;
    case ieGray16: {
      const uint16_t v = static_cast<uint16_t>(n);
      std::memcpy(px.data(), &v, 2);
      break;
    }
    case ie24RGB: {
      const TRGB c = FillColour(n);
      std::memcpy(px.data(), &c, 3);
      break;
    }
    case ieCMYK: {
      const TCMYK c = RgbToCmyk(FillColour(n));
      std::memcpy(px.data(), &c, 4);
      break;
    }
    case ieRGB48: {
      const TRGB c = FillColour(n);
      const TRGB48 w{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257), static_cast<uint16_t>(c.b * 257)};
      std::memcpy(px.data(), &w, 6);
      break;
    }
    case ieCIELab: {
      const TRGB c = FillColour(n);
      IERGBToCIELab(px.data(), c);
      break;
    }
    case ieRGB32: {
      const TRGB c = FillColour(n);
      std::memcpy(px.data(), &c, 3);
      break;
    }
    default:
      break;
  }
  return px;
}

bool IsWhite(TRGB c) { return c.r == 255 && c.g == 255 && c.b == 255; }

void SetBits(uint8_t* row, int32_t x1, int32_t x2, bool on) {
  for (int32_t x = x1; x <= x2; ++x) {
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    if (on)
      row[x >> 3] |= m;
    else
      row[x >> 3] &= static_cast<uint8_t>(~m);
  }
}

// Copies `count` bits from bit `from` of src to bit `to` of dst, keeping the
// other bits of dst.
void CopyBitRun(const uint8_t* src, int32_t from, uint8_t* dst, int32_t to, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t s = from + i, d = to + i;
    const bool on = (src[s >> 3] & (0x80 >> (s & 7))) != 0;
    const uint8_t m = static_cast<uint8_t>(0x80 >> (d & 7));
    if (on)
      dst[d >> 3] |= m;
    else
      dst[d >> 3] &= static_cast<uint8_t>(~m);
  }
}

// The clipping of CopyRegionTo; false when nothing is left to copy.
bool ClipRegion(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t& srcX, int32_t& srcY,
                int32_t& dstX, int32_t& dstY, int32_t& width, int32_t& height) {
  if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return false;
  int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = width, h = height;
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  // A rectangle that starts past the destination's or the source's far edge
  // has nothing to copy: pulled back to the last column or row, it pasted
  // that one there.
  if (dx >= dstW || dy >= dstH || sx >= srcW || sy >= srcH) return false;
  sx = std::clamp<int64_t>(sx, 0, srcW - 1);
  sy = std::clamp<int64_t>(sy, 0, srcH - 1);
  w = std::min({w, srcW - sx, dstW - dx});
  h = std::min({h, srcH - sy, dstH - dy});
  if (w < 1 || h < 1) return false;
  srcX = static_cast<int32_t>(sx);
  srcY = static_cast<int32_t>(sy);
  dstX = static_cast<int32_t>(dx);
  dstY = static_cast<int32_t>(dy);
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

// Fills this container's rows from the first `rows` rows of `old` (top-left
// content kept); new bytes are zero. Only the old pixels come along: the
// bytes (or, in a 1-bit row, the bits) that padded an old row may hold
// anything (a fill writes whole rows) and would show as new columns.
void CopyRowsFrom(TIEBitmap& self, TIEBitmap& old, int32_t rows) {
  const int32_t rowLength = self.GetRowLength(), oldRowLength = old.GetRowLength();
  const int64_t oldBits = static_cast<int64_t>(old.GetWidth()) * old.GetBitsPerPixel();
  const size_t n = static_cast<size_t>(std::min<int64_t>({rowLength, oldRowLength, (oldBits + 7) / 8}));
  // Bits of the last copied byte that belong to old pixels (8: all of it).
  const int tailBits = n == static_cast<size_t>((oldBits + 7) / 8) && oldBits % 8 ? static_cast<int>(oldBits % 8) : 8;
  const size_t rowLen = static_cast<size_t>(rowLength);
  std::vector<uint8_t> line(static_cast<size_t>(oldRowLength));
  TIEScanlineAccessScope oldAccess(old, iesRead), selfAccess(self, iesWrite);
  const int32_t h = self.GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = self.Scanline(y);
    if (y < rows) {
      std::memcpy(line.data(), old.Scanline(y), line.size());
      std::memcpy(out, line.data(), n);
      if (n > 0 && tailBits < 8) out[n - 1] &= static_cast<uint8_t>(0xFF00 >> tailBits);
      if (rowLen > n) std::memset(out + n, 0, rowLen - n);
    } else {
      std::memset(out, 0, rowLen);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Fills
// ---------------------------------------------------------------------------
void TIEBitmap::Fill(double value) {
  const TIEBitmapPixelFormat fmt = GetPixelFormat();
  if (fmt == ieNoFormat || IsUnallocated()) return;
  const int32_t w = GetWidth(), h = GetHeight();
  const int64_t n = FillInteger(value);
  TIEScanlineAccessScope access(*this, iesWrite);
  const size_t rowLen = static_cast<size_t>(GetRowLength());

  if (fmt == ie1g || fmt == ie8p || fmt == ie8g) {
    const uint8_t b = fmt == ie1g ? (n != 0 ? 255 : 0) : static_cast<uint8_t>(n);
    for (int32_t y = 0; y < h; ++y) std::memset(Scanline(y), b, rowLen);
    AllOpaque = fmt == ie1g ? (n != 0) : (n == 255);
    return;
  }
  if (fmt == ie32f) {
    const float f = FillLevel(value);
    std::vector<uint8_t> row(rowLen, 0);
    for (int32_t x = 0; x < w; ++x) std::memcpy(row.data() + 4 * static_cast<size_t>(x), &f, 4);
    for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), row.data(), static_cast<size_t>(w) * 4);
    AllOpaque = value == 1.0;
    return;
  }
  const std::vector<uint8_t> px = PixelBytes(fmt, n);
  const size_t bpp = px.size();
  // ieRGB32 keeps its fourth byte, so it is written pixel by pixel.
  if (fmt == ieRGB32) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* out = Scanline(y);
      for (int32_t x = 0; x < w; ++x) std::memcpy(out + 4 * static_cast<size_t>(x), px.data(), 3);
    }
  } else {
    std::vector<uint8_t> row(rowLen, 0);
    for (int32_t x = 0; x < w; ++x) std::memcpy(row.data() + bpp * x, px.data(), bpp);
    const size_t copy = fmt == ie24RGB ? rowLen : bpp * static_cast<size_t>(w);
    for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), row.data(), copy);
  }
  if (fmt == ieGray16)
    AllOpaque = static_cast<uint16_t>(n) == 65535 && n == 65535;
  else
    AllOpaque = IsWhite(FillColour(n));
}

void TIEBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value) {
  const TIEBitmapPixelFormat fmt = GetPixelFormat();
  if (fmt == ieNoFormat || IsUnallocated()) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, GetWidth() - 1);
  y2 = std::min(y2, GetHeight() - 1);
  if (x2 < x1 || y2 < y1) return;
  const int64_t n = FillInteger(value);
  if (fmt == ie1g) {
    for (int32_t y = y1; y <= y2; ++y) SetBits(Scanline(y), x1, x2, n != 0);
    return;
  }
  std::vector<uint8_t> px;
  if (fmt == ie32f) {
    const float f = static_cast<float>(n);
    px.resize(4);
    std::memcpy(px.data(), &f, 4);
  } else {
    px = PixelBytes(fmt, n);
  }
  const size_t bpp = static_cast<size_t>(IEBytesPerPixel(fmt));
  const size_t write = fmt == ieRGB32 ? 3 : bpp;
  const int32_t count = x2 - x1 + 1;
  std::vector<uint8_t> span(bpp * count);
  for (int32_t i = 0; i < count; ++i) std::memcpy(span.data() + bpp * i, px.data(), bpp);
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* out = Scanline(y) + bpp * x1;
    if (write == bpp) {
      std::memcpy(out, span.data(), span.size());
    } else {
      for (int32_t i = 0; i < count; ++i) std::memcpy(out + bpp * i, px.data(), write);
    }
  }
}

// ---------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------
void TIEBitmap::CopyRegionTo(TIEBitmap* dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY,
                             int32_t width, int32_t height) {
  if (!dest) return;
  if (!ClipRegion(GetWidth(), GetHeight(), dest->GetWidth(), dest->GetHeight(), srcX, srcY, dstX, dstY, width,
                  height))
    return;
  const TIEBitmapPixelFormat sf = GetPixelFormat(), df = dest->GetPixelFormat();
  std::vector<uint8_t> line(static_cast<size_t>(GetRowLength()));
  if (sf == ie1g && df == ie1g) {
    for (int32_t i = 0; i < height; ++i) {
      std::memcpy(line.data(), Scanline(srcY + i), line.size());
      CopyBitRun(line.data(), srcX, dest->Scanline(dstY + i), dstX, width);
    }
  } else if (sf == ie1g && df == ie24RGB) {
    for (int32_t i = 0; i < height; ++i) {
      std::memcpy(line.data(), Scanline(srcY + i), line.size());
      uint8_t* out = dest->Scanline(dstY + i) + 3 * static_cast<size_t>(dstX);
      for (int32_t x = 0; x < width; ++x) {
        const int32_t s = srcX + x;
        const uint8_t v = (line[s >> 3] & (0x80 >> (s & 7))) ? 255 : 0;
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
      }
    }
  } else if (sf == df && sf != ieNoFormat && sf != ie1g) {
    const size_t bpp = static_cast<size_t>(IEBytesPerPixel(sf));
    const size_t n = bpp * width;
    for (int32_t i = 0; i < height; ++i) {
      std::memcpy(line.data(), Scanline(srcY + i) + bpp * srcX, n);
      std::memcpy(dest->Scanline(dstY + i) + bpp * dstX, line.data(), n);
    }
  }
}

void TIEBitmap::CombineAlphaRegionTo(TIEBitmap* dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY,
                                     int32_t width, int32_t height) {
  if (!dest) return;
  TIEBitmap* sa = IsAlphaChannel() ? this : GetAlphaBitmap();
  TIEBitmap* da = dest->IsAlphaChannel() ? dest : dest->GetAlphaBitmap();
  if (!sa || !da || sa->GetPixelFormat() != ie8g || da->GetPixelFormat() != ie8g) return;
  if (!ClipRegion(sa->GetWidth(), sa->GetHeight(), da->GetWidth(), da->GetHeight(), srcX, srcY, dstX, dstY, width,
                  height))
    return;
  std::vector<uint8_t> line(static_cast<size_t>(width));
  for (int32_t i = 0; i < height; ++i) {
    std::memcpy(line.data(), sa->Scanline(srcY + i) + srcX, line.size());
    uint8_t* out = da->Scanline(dstY + i) + dstX;
    for (int32_t x = 0; x < width; ++x) out[x] = std::max(out[x], line[x]);
  }
}

void TIEBitmap::MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t dstX, int32_t dstY,
                           double fillValue) {
  const int64_t w = static_cast<int64_t>(x2) - x1 + 1, h = static_cast<int64_t>(y2) - y1 + 1;
  if (w < 1 || h < 1 || IsUnallocated()) return;
  const int32_t tw = static_cast<int32_t>(std::min<int64_t>(w, GetWidth()));
  const int32_t th = static_cast<int32_t>(std::min<int64_t>(h, GetHeight()));
  TIEBitmap temp;
  if (!temp.Allocate(tw, th, GetPixelFormat())) return;
  CopyRegionTo(&temp, x1, y1, 0, 0, tw, th);
  FillRect(x1, y1, x2, y2, fillValue);
  temp.CopyRegionTo(this, 0, 0, dstX, dstY, tw, th);
}

// ---------------------------------------------------------------------------
// Width and height
// ---------------------------------------------------------------------------
void TIEBitmap::SetWidth(int32_t width) {
  width = std::max(width, 0);
  if (width == GetWidth()) return;
  ResizeSide(width, fHeight, true);
}

void TIEBitmap::SetHeight(int32_t height) {
  height = std::max(height, 0);
  if (height == GetHeight()) return;
  ResizeSide(fWidth, height, false);
}

namespace {

// The bitmap's own resize empties it when the new pixels cannot be had, so
// they are built apart, given the overlapping pixels and copied in only once
// they exist (a copy that finds no room leaves the bitmap as it was). New
// pixels are zero, as the bitmap's own resize leaves them.
void ResizeBitmapStore(TBitmap& store, int32_t width, int32_t height) {
  if (width == store.Width() && height == store.Height()) return;
  TBitmap fresh;
  fresh.SetPixelFormat(store.PixelFormat());
  fresh.SetSize(width, height);
  const int32_t rows = std::min(height, store.Height());
  const int64_t bits = static_cast<int64_t>(std::min(width, store.Width())) * TBitmap::BitsPerPixel(store.PixelFormat());
  const size_t bytes = static_cast<size_t>(bits / 8);
  const int tailBits = static_cast<int>(bits % 8);
  for (int32_t y = 0; bits > 0 && y < rows; ++y) {
    const uint8_t* from = store.ScanLine(y);
    uint8_t* to = fresh.ScanLine(y);
    std::memcpy(to, from, bytes);
    // Bits past the kept width in a packed row's last byte start at zero.
    if (tailBits) to[bytes] = static_cast<uint8_t>(from[bytes] & (0xFF << (8 - tailBits)));
  }
  // Everything else of the bitmap stays as it was.
  fresh.SetPalette(store.Palette());
  if (store.TransparentMode == tmFixed) fresh.SetTransparentColor(store.TransparentColor());
  fresh.TransparentMode = store.TransparentMode;
  fresh.SetTransparent(store.Transparent());
  fresh.HandleType = store.HandleType;
  store.Assign(&fresh);
}

}  // namespace

// The picture is resized before its alpha channel, so that a picture whose
// new rows cannot be had keeps its pixels and its channel as they were.
void TIEBitmap::ResizeSide(int32_t width, int32_t height, bool widthSide) {
  auto sizeAlpha = [&](TIEBitmap& a) {
    if (widthSide)
      a.SetWidth(width);
    else
      a.SetHeight(height);
  };
  auto putAlphaBack = [&](std::unique_ptr<TIEBitmap> alpha) {
    if (!alpha) return;
    try {
      sizeAlpha(*alpha);
    } catch (const EOutOfMemory&) {
      // SetAlphaBitmap fits it, or raises with it kept as it was.
    }
    SetAlphaBitmap(std::move(alpha));
  };
  ForgetFreedTBitmap();
  if (fLocation == ieTBitmap) {
    if (!fBitmapStore) {
      fOwnedBitmap = std::make_unique<TBitmap>();
      fBitmapStore = fOwnedBitmap.get();
    }
    // The bitmap's host hears of the resize once the picture is whole.
    TKeepAlive::TScope keep;
    THeldChanges held(fBitmapStore);
    std::unique_ptr<TIEBitmap> alpha = DetachAlphaBitmap();
    try {
      ResizeBitmapStore(*fBitmapStore, widthSide ? width : fBitmapStore->Width(),
                        widthSide ? fBitmapStore->Height() : height);
    } catch (...) {
      fAlphaBitmap = std::move(alpha);
      throw;
    }
    // Forces the bitmap's layout to be read again.
    if (widthSide)
      fWidth = -1;
    else
      fHeight = -1;
    SyncFromTBitmap();
    putAlphaBack(std::move(alpha));
    held.Release();
    return;
  }
  const bool hasRows = fPixelFormat != ieNoFormat && fWidth > 0 && fHeight > 0;
  if (!hasRows || width < 1 || height < 1) {
    if (fAlphaBitmap) sizeAlpha(*fAlphaBitmap);
    if (!ResizeStorage(width, height)) throw EOutOfMemory("Not enough memory to resize the picture");
    return;
  }
  std::unique_ptr<TIEBitmap> alpha = DetachAlphaBitmap();
  if (!ResizeStorage(width, height)) {
    fAlphaBitmap = std::move(alpha);
    throw EOutOfMemory("Not enough memory to resize the picture");
  }
  putAlphaBack(std::move(alpha));
}

// New storage of (width, height) keeping the top-left content; new bytes are
// zero. False, with the picture as it was, when the new rows cannot be had.
bool TIEBitmap::ResizeStorage(int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (fPixelFormat == ieNoFormat || fHeight <= 0 || fWidth <= 0) {
    // Nothing to keep. A size without a format waits for the format; a
    // picture with a format gets its rows as soon as both sides are set, so
    // that it never claims a size whose rows do not exist.
    if (fPixelFormat != ieNoFormat && width > 0 && height > 0) {
      const int32_t bareWidth = fWidth, bareHeight = fHeight;
      std::unique_ptr<TIEBitmap> alpha = DetachAlphaBitmap();
      if (!Allocate(width, height, fPixelFormat)) {
        fWidth = bareWidth;
        fHeight = bareHeight;
        fAlphaBitmap = std::move(alpha);
        return false;
      }
      Fill(0);
      // The channel may be as sizeless as the picture was: it takes the
      // picture's size with it, or goes.
      if (alpha && (alpha->Width() != width || alpha->Height() != height)) {
        if (alpha->Allocate(width, height, ie8g)) alpha->Fill(0);
        else alpha.reset();
      }
      if (alpha) SetAlphaBitmap(std::move(alpha));
      AllOpaque = false;
      return true;
    }
    NewGeneration();
    fWidth = width;
    fHeight = height;
    return true;
  }
  const TIEBitmapPixelFormat fmt = fPixelFormat;
  const int32_t oldHeight = fHeight;
  TIEBitmap old;
  MoveStorageTo(old);
  std::unique_ptr<TIEBitmap> alpha = old.DetachAlphaBitmap();
  if (width < 1 || height < 1) {
    // A side of 0 empties the picture by intent.
    Allocate(width, height, fmt);
    return true;
  }
  if (!Allocate(width, height, fmt)) {
    old.MoveStorageTo(*this);
    fAlphaBitmap = std::move(alpha);
    ForceReallocate = true;
    return false;
  }
  CopyRowsFrom(*this, old, std::min(oldHeight, height));
  // The palette went with the old storage; a resized paletted picture keeps it.
  if (old.GetPaletteLength() > 0) old.ClonePaletteInto(this);
  if (alpha) SetAlphaBitmap(std::move(alpha));
  AllOpaque = false;
  return true;
}

namespace {

void AlignBeforeResize(TIEBitmap* b, int32_t newWidth, int32_t newHeight, double fill, uint8_t ha, uint8_t va) {
  const int32_t w = b->GetWidth(), h = b->GetHeight();
  if (newWidth < w) {
    const int32_t d = (w - newWidth) / 2;
    if (ha == 1)
      b->MoveRegion(d, 0, newWidth + d - 1, h - 1, 0, 0, fill);
    else if (ha == 2)
      b->MoveRegion(w - newWidth, 0, w - 1, h - 1, 0, 0, fill);
  }
  if (newHeight < h) {
    const int32_t d = (h - newHeight) / 2;
    if (va == 1)
      b->MoveRegion(0, d, w - 1, newHeight + d - 1, 0, 0, fill);
    else if (va == 2)
      b->MoveRegion(0, h - newHeight, w - 1, h - 1, 0, 0, fill);
  }
}

void AlignAfterResize(TIEBitmap* b, int32_t wo, int32_t ho, double fill, uint8_t ha, uint8_t va) {
  const int32_t w = b->GetWidth(), h = b->GetHeight();
  if (wo < w) {
    b->FillRect(wo, 0, w - 1, h - 1, fill);
    if (ha == 1)
      b->MoveRegion(0, 0, wo - 1, ho - 1, (w - wo) / 2, 0, fill);
    else if (ha == 2)
      b->MoveRegion(0, 0, wo - 1, ho - 1, w - wo, 0, fill);
  }
  if (ho < h) {
    b->FillRect(0, ho, w - 1, h - 1, fill);
    if (va == 1)
      b->MoveRegion(0, 0, w - 1, ho - 1, 0, (h - ho) / 2, fill);
    else if (va == 2)
      b->MoveRegion(0, 0, w - 1, ho - 1, 0, h - ho, fill);
  }
}

}  // namespace

void TIEBitmap::ResizeCanvas(int32_t newWidth, int32_t newHeight, double fillValue, int32_t alphaFill,
                             uint8_t horizontalAlign, uint8_t verticalAlign) {
  if (newWidth < 1 || newHeight < 1) return;
  const int32_t wo = GetWidth(), ho = GetHeight();
  auto offset = [](int32_t oldSide, int32_t newSide, uint8_t align) -> int32_t {
    const int64_t d = static_cast<int64_t>(newSide) - oldSide;
    return static_cast<int32_t>(align == 1 ? d / 2 : align == 2 ? d : 0);
  };
  const int32_t dx = offset(wo, newWidth, horizontalAlign), dy = offset(ho, newHeight, verticalAlign);
  // The channel moves with the picture's pixels: one a host reallocated
  // takes the picture's size first.
  if (fPixelFormat != ieNoFormat && wo >= 1 && ho >= 1) FittedAlpha();
  if (fLocation == ieTBitmap && fPixelFormat != ieNoFormat && wo >= 1 && ho >= 1) {
    // A class-library bitmap is resized where it is (it may be the caller's),
    // in one step: the new canvas and channel are made apart first, so a
    // failure leaves the size and every pixel as they were.
    TIEBitmap canvas, channel;
    if (!canvas.Allocate(newWidth, newHeight, fPixelFormat) ||
        (fAlphaBitmap && !channel.Allocate(newWidth, newHeight, ie8g)))
      throw EOutOfMemory("Not enough memory to resize the canvas");
    canvas.FillRect(0, 0, newWidth - 1, newHeight - 1, fillValue);
    CopyRegionTo(&canvas, 0, 0, dx, dy, wo, ho);
    if (fAlphaBitmap) {
      channel.FillRect(0, 0, newWidth - 1, newHeight - 1, alphaFill);
      fAlphaBitmap->CopyRegionTo(&channel, 0, 0, dx, dy, wo, ho);
    }
    if (!fBitmapStore) {
      fOwnedBitmap = std::make_unique<TBitmap>();
      fBitmapStore = fOwnedBitmap.get();
    }
    // The bitmap's host hears of the resize once the canvas is whole.
    TKeepAlive::TScope keep;
    THeldChanges held(fBitmapStore);
    try {
      ResizeBitmapStore(*fBitmapStore, newWidth, newHeight);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("Not enough memory to resize the canvas");
    }
    // Forces the bitmap's layout to be read again.
    fWidth = -1;
    SyncFromTBitmap();
    canvas.CopyRegionTo(this, 0, 0, 0, 0, newWidth, newHeight);
    AllOpaque = false;
    if (fAlphaBitmap) {
      // Its storage is replaced in place: callers may hold the channel's
      // address, and its old rows live until the running call returns.
      auto oldRows = std::make_unique<TIEBitmap>();
      fAlphaBitmap->MoveStorageTo(*oldRows);
      channel.MoveStorageTo(*fAlphaBitmap);
      TKeepAlive::Retire(std::move(oldRows));
      fAlphaBitmap->SetIsAlphaChannel(true);
      fAlphaBitmap->AllOpaque = false;
    }
    held.Release();
    return;
  }
  if (fLocation == ieTBitmap || fPixelFormat == ieNoFormat || wo < 1 || ho < 1) {
    // Nothing to keep.
    AlignBeforeResize(this, newWidth, newHeight, fillValue, horizontalAlign, verticalAlign);
    if (fAlphaBitmap)
      AlignBeforeResize(fAlphaBitmap.get(), newWidth, newHeight, alphaFill, horizontalAlign, verticalAlign);
    SetWidth(newWidth);
    SetHeight(newHeight);
    AlignAfterResize(this, wo, ho, fillValue, horizontalAlign, verticalAlign);
    if (fAlphaBitmap) AlignAfterResize(fAlphaBitmap.get(), wo, ho, alphaFill, horizontalAlign, verticalAlign);
    return;
  }
  // The new rows (and the channel's) are had before a pixel moves: a canvas
  // that cannot be allocated leaves the picture as it was.
  const TIEBitmapPixelFormat fmt = fPixelFormat;
  TIEBitmap old;
  MoveStorageTo(old);
  std::unique_ptr<TIEBitmap> alpha = old.DetachAlphaBitmap();
  // The channel's old rows live until the running call returns: a reader
  // that let this run may still hold them.
  auto oldAlpha = std::make_unique<TIEBitmap>();
  bool alphaMoved = false;
  auto restore = [&] {
    if (alphaMoved) {
      alpha->ReleaseStorage(true);
      oldAlpha->MoveStorageTo(*alpha);
    }
    old.MoveStorageTo(*this);
    fAlphaBitmap = std::move(alpha);
    ForceReallocate = true;
    throw EOutOfMemory("Not enough memory to resize the canvas");
  };
  if (!Allocate(newWidth, newHeight, fmt)) restore();
  if (alpha) {
    // Resized in place: callers may hold the channel's address.
    alpha->MoveStorageTo(*oldAlpha);
    alphaMoved = true;
    alpha->SetIsAlphaChannel(true);
    if (!alpha->Allocate(newWidth, newHeight, ie8g)) restore();
  }
  FillRect(0, 0, newWidth - 1, newHeight - 1, fillValue);
  old.CopyRegionTo(this, 0, 0, dx, dy, wo, ho);
  if (old.GetPaletteLength() > 0) old.ClonePaletteInto(this);
  AllOpaque = false;
  if (alpha) {
    alpha->FillRect(0, 0, newWidth - 1, newHeight - 1, alphaFill);
    oldAlpha->CopyRegionTo(alpha.get(), 0, 0, dx, dy, oldAlpha->GetWidth(), oldAlpha->GetHeight());
    alpha->AllOpaque = false;
    fAlphaBitmap = std::move(alpha);
    TKeepAlive::Retire(std::move(oldAlpha));
  }
}

// ---------------------------------------------------------------------------
// Stretching
// ---------------------------------------------------------------------------
void TIEBitmap::StretchCopyTo(TIEBitmap* dest, int32_t dstX, int32_t dstY, int32_t dstWidth, int32_t dstHeight,
                              int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                              TResampleFilter filter, int32_t transparency) {
  if (!dest || IsUnallocated()) return;
  const int32_t W = GetWidth(), H = GetHeight();
  // The source rectangle is kept inside the picture.
  {
    int64_t x0 = std::max<int64_t>(srcX, 0), y0 = std::max<int64_t>(srcY, 0);
    int64_t x1 = std::min<int64_t>(static_cast<int64_t>(srcX) + srcWidth, W);
    int64_t y1 = std::min<int64_t>(static_cast<int64_t>(srcY) + srcHeight, H);
    if (x1 <= x0 || y1 <= y0) return;
    srcX = static_cast<int32_t>(x0);
    srcY = static_cast<int32_t>(y0);
    srcWidth = static_cast<int32_t>(x1 - x0);
    srcHeight = static_cast<int32_t>(y1 - y0);
  }
  const TIEBitmapPixelFormat fmt = GetPixelFormat();

  if (filter != rfNone && (dstWidth != srcWidth || dstHeight != srcHeight)) {
    if (dstWidth < 1 || dstHeight < 1) return;
    // A rectangle wholly off the destination draws nothing: it is not resampled
    // (at its whole size) for that.
    const int64_t left = std::max<int64_t>(dstX, 0), top = std::max<int64_t>(dstY, 0);
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(dstX) + dstWidth, dest->GetWidth());
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(dstY) + dstHeight, dest->GetHeight());
    if (right <= left || bottom <= top) {
      dest->GetAlphaBitmap();
      return;
    }
    // Only the part that lands on the destination is resampled: a small
    // picture stretched far past the destination's edges costs no more than
    // the pixels it shows.
    const TRect window{static_cast<int32_t>(left - dstX), static_cast<int32_t>(top - dstY),
                       static_cast<int32_t>(right - dstX), static_cast<int32_t>(bottom - dstY)};
    auto scaled = IEResampleRegion(*this, srcX, srcY, srcWidth, srcHeight, dstWidth, dstHeight, filter, true,
                                   dstWidth <= srcWidth && fmt == ie1g && !HasAlpha(), &window);
    if (!scaled) return;
    const int32_t ww = window.Right - window.Left, wh = window.Bottom - window.Top;
    scaled->StretchCopyTo(dest, static_cast<int32_t>(left), static_cast<int32_t>(top), ww, wh, 0, 0, ww, wh, rfNone,
                          transparency);
    return;
  }

  if (dstWidth <= 0 || dstHeight <= 0) return;
  try {
    const int64_t sy = static_cast<int64_t>(static_cast<double>(srcHeight) / dstHeight * 16384);
    const int64_t sx = static_cast<int64_t>(static_cast<double>(srcWidth) / dstWidth * 16384);
    const int32_t DW = dest->GetWidth(), DH = dest->GetHeight();
    const int32_t y0 = std::max(dstY, 0);
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(dstY) + dstHeight - 1, DH - 1));
    const int32_t x0 = std::max(dstX, 0);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(dstX) + dstWidth - 1, DW - 1));
    if (y1 < y0 || x1 < x0) {
      dest->GetAlphaBitmap();
      return;
    }
    // Maps always stay inside the (clipped) source rectangle.
    std::vector<int32_t> cmap(static_cast<size_t>(x1 - x0 + 1)), rmap(static_cast<size_t>(y1 - y0 + 1));
    for (int32_t x = x0; x <= x1; ++x)
      cmap[x - x0] = srcX + static_cast<int32_t>(std::min<int64_t>(((x - static_cast<int64_t>(dstX)) * sx) >> 14, srcWidth - 1));
    for (int32_t y = y0; y <= y1; ++y)
      rmap[y - y0] = srcY + static_cast<int32_t>(std::min<int64_t>((sy * (y - static_cast<int64_t>(dstY))) >> 14, srcHeight - 1));

    TIEBitmap* da = dest->GetAlphaBitmap();
    const uint8_t cap = static_cast<uint8_t>(std::clamp(transparency, 0, 255));
    if (TIEBitmap* sa = FittedAlpha(); sa && !sa->AllOpaque) {
      std::vector<uint8_t> line(static_cast<size_t>(sa->GetRowLength()));
      // Each source row once, however many result rows repeat it.
      int32_t copied = -1;
      for (int32_t y = y0; y <= y1; ++y) {
        if (rmap[y - y0] != std::exchange(copied, rmap[y - y0]))
          std::memcpy(line.data(), sa->Scanline(rmap[y - y0]), line.size());
        uint8_t* out = da->Scanline(y);
        for (int32_t x = x0; x <= x1; ++x) out[x] = std::min<uint8_t>(cap, line[cmap[x - x0]]);
      }
      da->AllOpaque = false;
    } else {
      da->FillRect(x0, y0, x1, y1, transparency);
      if (cap != 255) da->AllOpaque = false;
    }

    if (dest->GetPixelFormat() != ie24RGB) return;
    std::vector<uint8_t> line(static_cast<size_t>(GetRowLength()));
    const bool unscaled = sx == 16384 && sy == 16384;
    int32_t copied = -1;
    for (int32_t y = y0; y <= y1; ++y) {
      if (rmap[y - y0] != std::exchange(copied, rmap[y - y0])) std::memcpy(line.data(), Scanline(rmap[y - y0]), line.size());
      uint8_t* out = dest->Scanline(y);
      if (fmt == ie1g) {
        for (int32_t x = x0; x <= x1; ++x) {
          const int32_t c = cmap[x - x0];
          const uint8_t v = (line[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
          out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
        }
      } else if (fmt == ie24RGB) {
        if (unscaled) {
          std::memcpy(out + 3 * static_cast<size_t>(x0), line.data() + 3 * static_cast<size_t>(cmap[0]),
                      3 * static_cast<size_t>(x1 - x0 + 1));
        } else {
          for (int32_t x = x0; x <= x1; ++x) std::memcpy(out + 3 * static_cast<size_t>(x), line.data() + 3 * static_cast<size_t>(cmap[x - x0]), 3);
        }
      }
    }
  } catch (...) {
    // A failed stretch leaves the destination as far as it got.
  }
}

// ---------------------------------------------------------------------------
// Raw stream
// ---------------------------------------------------------------------------
namespace {

constexpr char kRawSignature[12] = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};

class RawWriter {
public:
  RawWriter(void* buffer, TStream* stream) : buf_(static_cast<uint8_t*>(buffer)), stream_(stream) {}
  void Put(const void* p, size_t n) {
    if (buf_) {
      std::memcpy(buf_, p, n);
      buf_ += n;
    } else if (stream_) {
      stream_->WriteBuffer(p, static_cast<int64_t>(n));
    }
  }
  template <typename T> void Value(const T& v) { Put(&v, sizeof v); }
  bool ToStream() const { return !buf_ && stream_; }
  TStream* Stream() const { return stream_; }

private:
  uint8_t* buf_;
  TStream* stream_;
};

class RawReader {
public:
  RawReader(const void* buffer, TStream* stream) : buf_(static_cast<const uint8_t*>(buffer)), stream_(stream) {}
  bool Get(void* p, size_t n) {
    if (buf_) {
      std::memcpy(p, buf_, n);
      buf_ += n;
      return true;
    }
    if (!stream_) return false;
    return stream_->Read(p, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
  }
  template <typename T> bool Value(T& v) { return Get(&v, sizeof v); }
  // Bytes left, or -1 when unknown (memory buffer).
  int64_t Remaining() {
    if (buf_ || !stream_) return -1;
    return stream_->Size() - stream_->Position();
  }

private:
  const uint8_t* buf_;
  TStream* stream_;
};

}  // namespace

namespace {

// Bytes of an alpha row in a raw stream.
int64_t RawAlphaRowLength(int32_t width) { return IERowLengthInline(width, 8, 32); }

// `height` rows of `streamRowLength` bytes into the first rows of `b`, each
// cut or padded with zeros to the container's own row length; rows past
// its height are read and dropped.
bool ReadRawRows(RawReader& r, TIEBitmap& b, int64_t streamRowLength, int32_t height) {
  const size_t n = static_cast<size_t>(streamRowLength), own = static_cast<size_t>(b.GetRowLength());
  std::vector<uint8_t> line(n);
  TIEScanlineAccessScope access(b, iesWrite);
  for (int32_t y = 0; y < height; ++y) {
    if (!r.Get(line.data(), n)) return false;
    if (y >= b.GetHeight()) continue;  // a channel that could not take the size
    uint8_t* row = b.Scanline(y);
    std::memcpy(row, line.data(), std::min(n, own));
    if (own > n) std::memset(row + n, 0, own - n);
  }
  return true;
}

}  // namespace

void TIEBitmap::SaveRaw(void* buffer, TStream* stream) {
  RawWriter w(buffer, stream);
  const int32_t width = GetWidth(), height = GetHeight();
  const int32_t rowLen = GetRowLength();
  w.Put(kRawSignature, 12);
  w.Value<int32_t>(0);
  const int32_t palLen = GetPaletteLength();
  w.Value<int32_t>(palLen);
  for (int32_t i = 0; i < palLen; ++i) {
    const TRGB c = GetPaletteEntry(i);
    w.Put(&c, 3);
  }
  w.Value<int32_t>(width);
  w.Value<int32_t>(height);
  w.Value<uint8_t>(static_cast<uint8_t>(GetPixelFormat()));
  w.Value<uint8_t>(AllOpaque ? 1 : 0);
  w.Value<int32_t>(PaletteEntriesUsed);
  w.Value<double>(DisplayBlackValue);
  w.Value<double>(DisplayWhiteValue);
  for (int32_t s : ChannelShift) w.Value<int32_t>(s);
  w.Value<uint8_t>(ChannelShiftEnabled ? 1 : 0);
  w.Value<int32_t>(DisplayContrast);
  w.Value<int32_t>(fRowAlignment);
  const int64_t pixelBytes = static_cast<int64_t>(rowLen) * height;
  if (w.ToStream()) {
    try {
      const int64_t want = w.Stream()->Size() + pixelBytes;
      if (static_cast<uint64_t>(want) < IEPhysicalMemory(1)) w.Stream()->SetSize(want);
    } catch (...) {
    }
  }
  {
    TIEScanlineAccessScope access(*this, iesRead);
    for (int32_t y = 0; y < height; ++y) w.Put(Scanline(y), static_cast<size_t>(rowLen));
  }
  // The reader takes alpha rows of the picture's size, a byte a pixel: a
  // channel is saved only with the rows it goes with.
  TIEBitmap* alpha = fAlphaBitmap.get();
  if (alpha && (width <= 0 || height <= 0 || alpha->GetWidth() != width || alpha->GetHeight() != height ||
                alpha->GetPixelFormat() != ie8g))
    alpha = nullptr;
  w.Value<uint8_t>(alpha ? 1 : 0);
  if (alpha) {
    // Alpha rows go at the length of a channel the container makes (32-bit
    // aligned): the reader cannot learn another, and a host may have
    // realigned this one.
    const size_t arow = static_cast<size_t>(RawAlphaRowLength(width));
    const size_t have = std::min(arow, static_cast<size_t>(alpha->GetRowLength()));
    const int32_t ah = alpha->GetHeight();
    if (w.ToStream()) {
      try {
        w.Stream()->SetSize(w.Stream()->Size() + static_cast<int64_t>(arow) * ah);
      } catch (...) {
      }
    }
    std::vector<uint8_t> line(arow, 0);
    TIEScanlineAccessScope access(*alpha, iesRead);
    for (int32_t y = 0; y < ah; ++y) {
      std::memcpy(line.data(), alpha->Scanline(y), have);
      w.Put(line.data(), arow);
    }
    w.Value<uint8_t>(alpha->AllOpaque ? 1 : 0);
  }
}

bool TIEBitmap::LoadRaw(const void* buffer, TStream* stream) {
  RawReader r(buffer, stream);
  char sig[12];
  if (!r.Get(sig, 12) || std::memcmp(sig, kRawSignature, 12) != 0) return false;
  int32_t version = -1, palLen = 0;
  if (!r.Value(version) || version < 0) return false;
  // Sizes come from the data: refuse what cannot be a saved picture.
  if (!r.Value(palLen) || palLen < 0 || palLen > 256) return false;
  std::vector<TRGB> pal(static_cast<size_t>(palLen));
  if (palLen > 0 && !r.Get(pal.data(), 3 * static_cast<size_t>(palLen))) return false;
  int32_t width = 0, height = 0, used = 256, contrast = 0, alignment = 32;
  uint8_t format = 0, allOpaque = 0, shiftEnabled = 0;
  double black = 0, white = 0;
  int32_t shift[4] = {};
  bool ok = r.Value(width) && r.Value(height) && r.Value(format) && r.Value(allOpaque) && r.Value(used) &&
            r.Value(black) && r.Value(white) && r.Get(shift, sizeof shift) && r.Value(shiftEnabled) &&
            r.Value(contrast) && r.Value(alignment);
  if (!ok || width < 0 || height < 0 || format >= IEPixelFormatCount) return false;
  if (alignment != 8 && alignment != 16 && alignment != 32 && alignment != 64) return false;
  const TIEBitmapPixelFormat fmt = static_cast<TIEBitmapPixelFormat>(format);
  const int64_t rowLen = IERowLengthInline(width, IEBitsOfFormat(fmt), alignment);
  const int64_t remaining = r.Remaining();
  if (remaining >= 0 && height > 0 && rowLen > remaining / height) return false;

  SetRowAlignment(alignment);
  if (width == 0 || height == 0 || fmt == ieNoFormat) {
    ReleaseStorage(true);
  } else if (!Allocate(width, height, fmt)) {
    return false;
  }
  AllOpaque = allOpaque != 0;
  SetPaletteEntriesUsed(used);
  SetDisplayBlackValue(black);
  SetDisplayWhiteValue(white);
  for (int32_t c = 0; c < 4; ++c) SetChannelShift(c, shift[c]);
  ChannelShiftEnabled = shiftEnabled != 0;
  SetDisplayContrast(contrast);
  for (int32_t i = 0; i < std::min(palLen, GetPaletteLength()); ++i) SetPaletteEntry(i, pal[i]);
  // Rows are read at the stream's length: a container in a file or a
  // class-library bitmap keeps its own alignment, and its rows would take
  // the stream out of step.
  if (!IsUnallocated() && !ReadRawRows(r, *this, rowLen, height)) return false;
  // The has-alpha byte follows an empty picture too: what comes after the
  // picture in the stream is read from where it begins.
  // A stream that ends before it is cut short: taken whole, it passed a
  // damaged picture (or one whose alpha channel was lost) as loaded.
  uint8_t hasAlpha = 0;
  if (!r.Value(hasAlpha)) return false;
  if (IsUnallocated()) {
    RemoveAlpha(false);
    return !hasAlpha;
  }
  // A picture saved without alpha does not keep the channel this container had.
  if (!hasAlpha) RemoveAlpha(false);
  if (hasAlpha) {
    TIEBitmap* alpha = GetAlphaBitmap();
    if (!alpha) return true;
    if (alpha->GetWidth() != width || alpha->GetHeight() != height) alpha->Allocate(width, height, ie8g);
    if (!ReadRawRows(r, *alpha, RawAlphaRowLength(width), height)) return false;
    uint8_t aop = 0;
    if (!r.Value(aop)) return false;
    alpha->AllOpaque = aop != 0;
  }
  return true;
}
