// Rendering a zoomed rectangle of any container into a 24-bit container:
// clipping, the resampled road for ie24RGB and ie1g sources, the per-format
// row conversion with display range, contrast and channel shifts, the blend
// modes and the mixing by transparency and alpha.
#include "imaging/core/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "imaging/core/blend_modes.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/resample.h"
#include "imaging/core/utils.h"
#include "platform/runtime.h"

namespace {

// The window of a resampled picture, alpha channel included.
std::unique_ptr<TIEBitmap> cropWindow(TIEBitmap& whole, const TRect& win) {
  const int32_t w = win.Right - win.Left, h = win.Bottom - win.Top;
  auto part = std::make_unique<TIEBitmap>(w, h, whole.GetPixelFormat());
  if (part->IsUnallocated()) return nullptr;
  whole.CopyRegionTo(part.get(), win.Left, win.Top, 0, 0, w, h);
  // The all-opaque flag is carried over from the whole channel, not worked out for the window. A
  // window that holds only opaque pixels of a partly transparent picture is therefore still marked
  // as not opaque, and RenderTo mixes it.
  if (TIEBitmap* a = whole.AlphaChannel()) {
    TIEBitmap* pa = part->GetAlphaBitmap();
    a->CopyRegionTo(pa, win.Left, win.Top, 0, 0, w, h);
    pa->SetAllOpaque(a->GetAllOpaque());
  }
  return part;
}

}  // namespace

// Two roads lead to the same pixels. The window alone is made when the filter has a windowed form,
// otherwise the full newWidth x newHeight result is made and cropped at the end. Both choose the
// filter by the same tests, so a change to one road must be repeated in the other or strips of a
// repaint will not match a full paint.
std::unique_ptr<TIEBitmap> IEResampleRegion(TIEBitmap& source, int32_t x, int32_t y, int32_t width,
                                            int32_t height, int32_t newWidth, int32_t newHeight,
                                            TResampleFilter filter, bool withAlpha, bool boxReduceOneBit,
                                            const TRect* window) {
  const TIEBitmapPixelFormat fmt = source.GetPixelFormat();
  TRect win{0, 0, newWidth, newHeight};
  if (window) {
    win = *window;
    if (win.Left < 0 || win.Top < 0 || win.Right > newWidth || win.Bottom > newHeight || win.Right <= win.Left ||
        win.Bottom <= win.Top)
      return nullptr;
  }
  const int32_t winWidth = win.Right - win.Left, winHeight = win.Bottom - win.Top;
  const bool whole = winWidth == newWidth && winHeight == newHeight;
  if (boxReduceOneBit && fmt == ie1g) {
    auto reduced = std::make_unique<TIEBitmap>(winWidth, winHeight, ie24RGB);
    if (reduced->IsUnallocated()) return nullptr;
    // The source rectangle goes in as its first and last pixel, inclusive: x = 10 with width = 5
    // ends at column 14. This road returns before any alpha is copied, and RenderTo asks for it
    // only when no alpha is wanted.
    IEReduceOneBitBoxWindow(&source, x, y, reduced.get(), y + height - 1, x + width - 1, newWidth, newHeight,
                            win.Left, win.Top);
    return reduced;
  }
  // The resamplers take their scale from the full size of the container they get, so the rectangle
  // is cut out into one of its own first. The format conversion below then also changes this copy
  // and leaves the source as it was.
  TIEBitmap part(width, height, fmt);
  if (part.IsUnallocated()) return nullptr;
  source.CopyRegionTo(&part, x, y, 0, 0, width, height);
  // The indices mean nothing without their palette, so it must be in place before the conversion
  // to ie24RGB.
  if (fmt == ie8p) source.ClonePaletteInto(&part);
  if (withAlpha && source.HasAlpha()) {
    TIEBitmap* pa = part.GetAlphaBitmap();
    TIEBitmap* sa = source.FittedAlpha();
    sa->CopyRegionTo(pa, x, y, 0, 0, width, height);
    pa->SetAllOpaque(sa->GetAllOpaque());
  }
  // The resamplers below write ie1g and ie24RGB pixels only.
  if (fmt != ie1g && fmt != ie24RGB) part.ConvertPixelFormat(ie24RGB);
  const TIEBitmapPixelFormat pf = part.GetPixelFormat();
  const bool project = filter == rfProjectBW || filter == rfProjectWB;
  const bool tiny = width < 2 && height < 2;
  // The roads the planes take below, as the filter of their windowed form
  // (the pixels' nullopt: none; a road that makes only whole results of
  // these sizes says so too).
  const bool kernel = filter >= rfTriangle && filter <= rfLinear;
  std::optional<TResampleFilter> pixelsRoad;
  if (pf == ie1g) {
    // The kernel leaves a one-pixel source's result as allocated.
    if (!(kernel && tiny)) pixelsRoad = filter;
  } else {
    pixelsRoad = IEResampleWrites(pf, filter) && !tiny ? filter : rfNone;
  }
  // Repeats the choice ResampleSingleChannel makes for the full-size road: plain copy for no
  // filter, an out-of-range filter or a one-pixel source, the kernel filters as they are, and fast
  // linear for the others. Keep the two in step, or the alpha of a window will differ from the
  // alpha of the whole.
  const TResampleFilter alphaRoad =
      filter == rfNone || filter > rfProjectWB || tiny ? rfNone : (kernel ? filter : rfFastLinear);
  if (!whole && pixelsRoad) {
    auto scaled = std::make_unique<TIEBitmap>(winWidth, winHeight, ie24RGB);
    if (scaled->IsUnallocated()) return nullptr;
    // A false result here or for the alpha below is not an error: the half-made window is dropped
    // and the full-size road takes over.
    bool made = IEResampleWindow(&part, scaled.get(), *pixelsRoad, newWidth, newHeight, win.Left, win.Top);
    if (made && part.HasAlpha()) {
      TIEBitmap* sa = scaled->GetAlphaBitmap();
      made = IEResampleWindow(part.AlphaChannel(), sa, alphaRoad, newWidth, newHeight, win.Left, win.Top);
      sa->SetAllOpaque(part.AlphaChannel()->GetAllOpaque());
    }
    // A 1-bit source kept at its size is made whole below (the copy keeps
    // its format).
    if (made) return scaled;
  }
  // Only a projection of a 1-bit source stays 1-bit. The other filters produce intermediate grays,
  // which need ie24RGB.
  auto scaled = std::make_unique<TIEBitmap>(newWidth, newHeight, pf == ie1g && project ? ie1g : ie24RGB);
  if (scaled->IsUnallocated()) return nullptr;
  if (pf == ie1g)
    ResampleOneBit(&part, scaled.get(), filter);
  else if (IEResampleWrites(pf, filter) && !tiny)
    ResampleKernel24(&part, scaled.get(), filter, nullptr, nullptr);
  else
    ResampleNoFilter(&part, scaled.get(), nullptr, nullptr);
  if (part.HasAlpha()) {
    TIEBitmap* sa = scaled->GetAlphaBitmap();
    ResampleSingleChannel(part.AlphaChannel(), sa, filter);
    sa->SetAllOpaque(part.AlphaChannel()->GetAllOpaque());
  }
  return whole ? std::move(scaled) : cropWindow(*scaled, win);
}

namespace {

// Contrast factor in 16.16 fixed point.
int64_t contrastFactor(int32_t c) {
  // Positive values grow linearly and negative ones by square root: 5 gives 1.5 (98304), 0 gives 1
  // (65536), -25 gives 0.5 (32768) and -100 gives 0. Below -100 the factor turns negative and
  // light and dark swap.
  const long double k = c >= 0 ? 1.0L + c / 10.0L : 1.0L - std::sqrt(-static_cast<long double>(c)) / 10.0L;
  return TruncClamp(k * 65536.0L, INT32_MIN, INT32_MAX);
}

// The same curve as contrastFactor, kept as a double for the 16-bit channels. The two must change
// together, or ieRGB48 pictures will show another contrast than 8-bit ones.
double contrastFactorFloat(int32_t c) { return c >= 0 ? 1.0 + c / 10.0 : 1.0 - std::sqrt(-static_cast<double>(c)) / 10.0; }

// What turns one source row into blue, green, red values for the destination
// columns.
struct RowConverter {
  TIEBitmapPixelFormat format = ieNoFormat;
  // Contrast and channel shifts (colour formats); shifts in blue, green, red order.
  bool adjust = false;
  int64_t k = 65536;
  double kf = 1.0;
  int32_t shift[3] = {0, 0, 0};
  // Display range of the gray formats.
  bool range = false;
  // White may lie below black, which shows the picture inverted. Equal values mean no range, and
  // gray() must not be called with them because it divides by their difference.
  double black = 0, white = 0;
  const TRGB* palette = nullptr;
  int32_t paletteLength = 0;

  // The shift is added first, then the distance from mid-gray 128 is scaled, so contrast also
  // stretches the shift. With x = 100, s = 10 and k = 98304, -18 becomes -27 and the result is
  // 101. The 64-bit product holds the largest factor times the largest shift.
  uint8_t adjust8(int32_t x, int32_t s) const {
    return static_cast<uint8_t>(std::clamp<int64_t>(k * (int64_t(x) + s - 128) / 65536 + 128, 0, 255));
  }
  // Works around 32768 at full 16-bit precision and drops to 8 bits only at the end: x = 40000
  // with kf = 1.5 and no shift gives 43616, which is 170 after the division by 256.
  uint8_t adjust16(int32_t x, int32_t s) const {
    const int64_t y = TruncClamp(kf * (double(x) + s - 32768) + 32768.0, INT32_MIN, INT32_MAX);
    return static_cast<uint8_t>(std::clamp<int64_t>(y / 256, 0, 255));
  }
  uint8_t gray(double s) const {
    const double lo = std::min(black, white), hi = std::max(black, white);
    // Written as a negation so that a NaN sample fails the test and takes the lower limit instead
    // of reaching the conversion to an integer.
    if (!(s >= lo)) s = lo;
    if (s > hi) s = hi;
    // Dividing by the signed difference handles both directions: 150 in the range 100 to 200 gives
    // 127, and so it does in the range 200 to 100, where 100 shows as 255 and 200 as 0.
    return static_cast<uint8_t>(TruncClamp((s - black) / (white - black) * 255.0, 0, 255));
  }

  // Writes n pixels, the i-th taken from source column cols[i]. Repeated entries enlarge and
  // skipped columns reduce, so the conversion is also the horizontal nearest-neighbour scaling.
  // The entries are not checked here; the caller keeps them inside the row.
  void Convert(const uint8_t* row, const int32_t* cols, int32_t n, TRGB* out) const {
    switch (format) {
      case ie24RGB:
      case ieRGB32: {
        // Blue, green, red are the first three bytes of either pixel.
        const size_t size = format == ie24RGB ? 3 : 4;
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t* p = row + size * static_cast<size_t>(cols[i]);
          out[i] = adjust ? TRGB{adjust8(p[0], shift[0]), adjust8(p[1], shift[1]), adjust8(p[2], shift[2])}
                          : TRGB{p[0], p[1], p[2]};
        }
        break;
      }
      case ie1g:
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t v = IEGetBit(row, cols[i]) ? 255 : 0;
          out[i] = TRGB{v, v, v};
        }
        break;
      case ie8g:
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t s = row[cols[i]];
          const uint8_t v = range ? gray(s) : s;
          out[i] = TRGB{v, v, v};
        }
        break;
      case ie8p:
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t idx = row[cols[i]];
          // An index past the palette's end gives a default colour rather than a read outside the
          // table. With a length of 0 the palette pointer is not touched at all.
          out[i] = idx < paletteLength ? palette[idx] : TRGB{};
        }
        break;
      case ieGray16:
        for (int32_t i = 0; i < n; ++i) {
          uint16_t s;
          std::memcpy(&s, row + 2 * static_cast<size_t>(cols[i]), 2);
          // Without a display range the high byte is shown, so 0x1234 becomes 0x12.
          const uint8_t v = range ? gray(s) : static_cast<uint8_t>(s >> 8);
          out[i] = TRGB{v, v, v};
        }
        break;
      case ie32f:
        for (int32_t i = 0; i < n; ++i) {
          float s;
          std::memcpy(&s, row + 4 * static_cast<size_t>(cols[i]), 4);
          const uint8_t v = range ? gray(s) : IEFloatToByte(s);
          out[i] = TRGB{v, v, v};
        }
        break;
      case ieCMYK:
        for (int32_t i = 0; i < n; ++i) {
          TCMYK c;
          std::memcpy(&c, row + 4 * static_cast<size_t>(cols[i]), 4);
          out[i] = CmykToRgb(c);
        }
        break;
      case ieCIELab:
        for (int32_t i = 0; i < n; ++i) out[i] = IECIELabToRGB(row + 3 * static_cast<size_t>(cols[i]));
        break;
      case ieRGB48:
        for (int32_t i = 0; i < n; ++i) {
          TRGB48 p;
          std::memcpy(&p, row + 6 * static_cast<size_t>(cols[i]), 6);
          out[i] = adjust ? TRGB{adjust16(p.b, shift[0]), adjust16(p.g, shift[1]), adjust16(p.r, shift[2])}
                          : TRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8),
                                 static_cast<uint8_t>(p.r >> 8)};
        }
        break;
      default:
        std::fill(out, out + n, TRGB{});
        break;
    }
  }
};

// The formats that take contrast, channel shifts and blend modes. Convert needs an adjust branch
// for each format listed here.
bool colourFormat(TIEBitmapPixelFormat f) { return f == ie24RGB || f == ieRGB32 || f == ieRGB48; }

inline uint8_t mixChannel(int32_t d, int32_t v, int32_t a) {
  // Floor of the weighted difference (an arithmetic shift), as the library mixes everywhere.
  return static_cast<uint8_t>(d + (((v - d) * a) >> 8));
}

// The destination and source rectangles RenderTo works on once both are cut
// to the destination's and the source's size; computed in 64 bits, as a
// rectangle far outside must not wrap.
struct RenderClip {
  int64_t dx, dy, dw, dh, sx, sy, sw, sh;
};

bool clipRender(int64_t W, int64_t H, int64_t DW, int64_t DH, int32_t xDst, int32_t yDst, int32_t dxDst,
                int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, RenderClip& c) {
  // Later steps divide by the destination sizes, so empty and negative ones must be gone before
  // them.
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return false;
  if (xDst >= DW || yDst >= DH) return false;
  int64_t dx = xDst, dy = yDst, dw = dxDst, dh = dyDst, sx = xSrc, sy = ySrc, sw = dxSrc, sh = dySrc;
  // The part above the destination is cut from both rectangles in proportion, which keeps the
  // scale. For yDst = -10, dyDst = 100 and dySrc = 200, 20 source rows go, leaving 180 rows for
  // 90. The source move must be worked out before dh shrinks.
  if (dy < 0) {
    const int64_t move = Round(static_cast<long double>(-dy) * sh / dh);
    sy += move;
    sh -= move;
    dh += dy;
    dy = 0;
  }
  if (dx < 0) {
    const int64_t move = Round(static_cast<long double>(-dx) * sw / dw);
    sx += move;
    sw -= move;
    dw += dx;
    dx = 0;
  }
  // A rectangle wholly above or left of the destination ends here, which also keeps a zero size
  // out of the divisions below.
  if (dw <= 0 || dh <= 0) return false;
  if (dy + dh > DH) {
    // Same proportion at the far edge: top 950, height 100 and a destination of 1000 rows cut 50
    // destination rows and, of 200 source rows, 100. The source cut is truncated, so a partly
    // needed row is kept.
    const int64_t excess = dy + dh - DH;
    sh -= Trunc(static_cast<long double>(excess) * sh / dh);
    dh -= excess;
  }
  if (dx + dw > DW) {
    const int64_t excess = dx + dw - DW;
    sw -= Trunc(static_cast<long double>(excess) * sw / dw);
    dw -= excess;
  }
  // Cutting to the source leaves the destination rectangle as it is, so what remains of the source
  // is stretched over it: sx = -5 with sw = 20 becomes 0 and 15 while dw stays.
  if (sx < 0) { sw += sx; sx = 0; }
  if (sy < 0) { sh += sy; sy = 0; }
  if (sx + sw > W) sw = W - sx;
  if (sy + sh > H) sh = H - sy;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  c = {dx, dy, dw, dh, sx, sy, sw, sh};
  return true;
}

}  // namespace

TRect IERenderSourcePart(int32_t srcWidth, int32_t srcHeight, int32_t destWidth, int32_t destHeight, int32_t xDst,
                         int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                         int32_t dySrc) {
  RenderClip c;
  // Uses the same clipping as RenderTo, rounding included; a separate calculation could leave out
  // a row or column that RenderTo reads.
  if (!clipRender(srcWidth, srcHeight, destWidth, destHeight, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, c))
    return {};
  return {static_cast<int32_t>(c.sx), static_cast<int32_t>(c.sy), static_cast<int32_t>(c.sx + c.sw),
          static_cast<int32_t>(c.sy + c.sh)};
}

// Clips first, then takes one of three ways: a resampled window drawn by a second call, a straight
// row copy for unchanged ie24RGB pixels, or row conversion through column and row tables with
// blending and mixing. Invalid or empty input returns without drawing.
void TIEBitmap::RenderTo(TIEBitmap* dest, TRenderTables* tables, const TRect* updateRect, int32_t xDst,
                         int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                         int32_t dySrc, bool useAlpha, bool reuseRows, int32_t transparency,
                         TResampleFilter filter, bool freeTables, TIEBlendMode blend) {
  if (!dest || dest == this || IsUnallocated() || dest->IsUnallocated()) return;
  if (dest->GetPixelFormat() != ie24RGB) return;
  const int32_t W = GetWidth(), H = GetHeight(), DW = dest->GetWidth(), DH = dest->GetHeight();
  // An alpha channel out of step with the picture would be read past its end.
  if (useAlpha) FittedAlpha();
  RenderClip clip;
  if (!clipRender(W, H, DW, DH, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, clip)) return;
  const int64_t dx = clip.dx, dy = clip.dy, dw = clip.dw, dh = clip.dh, sx = clip.sx, sy = clip.sy, sw = clip.sw,
                sh = clip.sh;

  const TIEBitmapPixelFormat fmt = GetPixelFormat();
  transparency = std::clamp(transparency, 0, 255);

  if (filter != rfNone && (dw != sw || dh != sh) && (fmt == ie24RGB || fmt == ie1g)) {
    const bool project = filter == rfProjectBW || filter == rfProjectWB;
    const bool withAlpha = useAlpha && HasAlpha();
    // Box reduction is for a 1-bit source that does not grow in width. Alpha and the projection
    // filters rule it out, since that road carries no alpha and has its own fixed filter.
    const bool boxReduce = !(sw < dw || fmt != ie1g || withAlpha || project);
    // Only the part of the rectangle inside the update rectangle is
    // resampled: a repaint of a strip makes a strip.
    int64_t wx0 = dx, wy0 = dy, wx1 = dx + dw, wy1 = dy + dh;
    if (updateRect) {
      wx0 = std::max<int64_t>(wx0, updateRect->Left);
      wy0 = std::max<int64_t>(wy0, updateRect->Top);
      wx1 = std::min<int64_t>(wx1, updateRect->Right);
      wy1 = std::min<int64_t>(wy1, updateRect->Bottom);
    }
    if (wx1 <= wx0 || wy1 <= wy0) return;
    // The window counts from the corner of the clipped rectangle: dx = 50 with an update rectangle
    // from 100 to 200 gives 50 to 150.
    const TRect window{static_cast<int32_t>(wx0 - dx), static_cast<int32_t>(wy0 - dy), static_cast<int32_t>(wx1 - dx),
                       static_cast<int32_t>(wy1 - dy)};
    auto scaled = IEResampleRegion(*this, static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                                   static_cast<int32_t>(sw), static_cast<int32_t>(sh), static_cast<int32_t>(dw),
                                   static_cast<int32_t>(dh), filter, withAlpha, boxReduce, &window);
    if (!scaled) return;
    // The second call reads these settings from the resampled picture, not from this one. The
    // display range is not needed there because the result is ie24RGB or ie1g.
    std::copy(std::begin(ChannelShift), std::end(ChannelShift), std::begin(scaled->ChannelShift));
    scaled->ChannelShiftEnabled = ChannelShiftEnabled;
    scaled->DisplayContrast = DisplayContrast;
    const int32_t ww = static_cast<int32_t>(wx1 - wx0), wh = static_cast<int32_t>(wy1 - wy0);
    // Passing rfNone ends the recursion. The caller's tables are withheld because their entries
    // point into this source, while the window has rows and columns of its own.
    scaled->RenderTo(dest, nullptr, updateRect, static_cast<int32_t>(wx0), static_cast<int32_t>(wy0), ww, wh, 0, 0, ww,
                     wh, useAlpha, reuseRows, transparency, rfNone, true, blend);
    return;
  }

  TRenderTables local;
  TRenderTables& t = tables ? *tables : local;
  // A table that is not empty counts as the caller's: it is used as it stands and survives the
  // clean-up at the end.
  const bool givenColumns = !t.Columns.empty(), givenRows = !t.Rows.empty();
  bool givenDest = !t.DestRows.empty();

  // Rows and columns to draw, inclusive, in destination coordinates.
  int64_t x0 = dx, x1 = dx + dw - 1, y0 = dy, y1 = dy + dh - 1;
  if (updateRect) {
    x0 = std::max<int64_t>(x0, updateRect->Left);
    y0 = std::max<int64_t>(y0, updateRect->Top);
    x1 = std::min<int64_t>(x1, static_cast<int64_t>(updateRect->Right) - 1);
    y1 = std::min<int64_t>(y1, static_cast<int64_t>(updateRect->Bottom) - 1);
  }
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, DW - 1);
  y1 = std::min<int64_t>(y1, DH - 1);
  // Tables from the caller: no entry may point outside them or past the source.
  auto shrinkToTable = [](const std::vector<int32_t>& table, int64_t first, int64_t& last, int32_t limit) {
    // The span ends before the first bad entry: with 100 entries, a last column of 120 becomes 99,
    // and an invalid entry at 50 makes it 49. If the first entry is already bad the span is empty
    // and nothing is drawn.
    last = std::min<int64_t>(last, static_cast<int64_t>(table.size()) - 1);
    for (int64_t i = first; i <= last; ++i)
      if (table[i] < 0 || table[i] >= limit) {
        last = i - 1;
        break;
      }
  };
  if (givenColumns) shrinkToTable(t.Columns, x0, x1, W);
  if (givenRows) shrinkToTable(t.Rows, y0, y1, H);
  if (x1 < x0 || y1 < y0) return;

  // Steps in units of 1/16384, used only to recognise an unscaled drawing. Truncation lets a
  // source larger by less than one unit count as well; the direct copy stays inside it because the
  // source is then at least as large as the destination.
  const int32_t vStep = TruncClamp(static_cast<long double>(sh) / dh * 16384, 0, INT32_MAX);
  const int32_t hStep = TruncClamp(static_cast<long double>(sw) / dw * 16384, 0, INT32_MAX);
  const bool oneToOne = vStep == 16384 && hStep == 16384;

  TIEBitmap* alpha = useAlpha ? FittedAlpha() : nullptr;
  // Alpha values are looked at only when the channel is not flagged all-opaque, so that flag has
  // to be right for transparency to show.
  const bool mixed = transparency < 255 || (alpha && !alpha->GetAllOpaque());
  const bool adjust = ChannelShiftEnabled || DisplayContrast != 0 || blend != 0;
  const bool direct = fmt == ie24RGB && oneToOne && !mixed && !adjust;

  TIEScanlineAccessScope readSource(*this, iesRead);
  std::unique_ptr<TIEScanlineAccessScope> readAlpha;
  if (alpha) readAlpha = std::make_unique<TIEScanlineAccessScope>(*alpha, iesRead);

  // Destination rows are cached only where their addresses stay valid.
  const bool stableDest = dest->Location() != ieTempFile;
  // Rows kept from an earlier call serve only while they are still the
  // target's storage: the target may have moved its pixels since (another
  // location, a new allocation, even one at the same addresses), also
  // between the layers of one paint. The size query follows a class-library
  // bitmap that moved its rows first.
  (void)dest->GetHeight();
  const uint64_t destGeneration = dest->StorageGeneration();
  if (givenDest && (!stableDest || t.DestRows.size() != static_cast<size_t>(DH) || t.DestGeneration != destGeneration)) {
    t.DestRows.clear();
    givenDest = false;
  }
  if (stableDest && !givenDest) {
    // Every row is taken, not just those drawn now, so a kept table also serves a later call with
    // another update rectangle.
    t.DestRows.resize(static_cast<size_t>(DH));
    for (int32_t y = 0; y < DH; ++y) t.DestRows[y] = dest->Scanline(y);
    // Taking the rows may itself have moved them (a class-library bitmap
    // made on first use): they belong to the storage as it is now.
    t.DestGeneration = dest->StorageGeneration();
  }
  const bool useDestTable = stableDest && static_cast<int64_t>(t.DestRows.size()) >= DH;

  if (!direct) {
    if (!givenColumns) {
      t.Columns.resize(static_cast<size_t>(std::max<int64_t>(DW, x1 + 1)));
      for (int64_t x = x0; x <= x1; ++x)
        t.Columns[x] = static_cast<int32_t>(std::clamp<int64_t>((x - dx) * sw / dw + sx, 0, W - 1));
    }
    if (!givenRows) {
      t.Rows.resize(static_cast<size_t>(std::max<int64_t>(DH, y1 + 1)));
      for (int64_t y = y0; y <= y1; ++y)
        t.Rows[y] = static_cast<int32_t>(std::clamp<int64_t>((y - dy) * sh / dh + sy, 0, H - 1));
    }
  }

  RowConverter conv;
  conv.format = fmt;
  conv.adjust = colourFormat(fmt) && (ChannelShiftEnabled || DisplayContrast != 0);
  conv.k = contrastFactor(DisplayContrast);
  conv.kf = contrastFactorFloat(DisplayContrast);
  if (ChannelShiftEnabled) {
    // ChannelShift is stored red first and the converter works blue first, hence the crossed
    // indices.
    conv.shift[0] = ChannelShift[2];
    conv.shift[1] = ChannelShift[1];
    conv.shift[2] = ChannelShift[0];
  }
  if (fmt == ie32f) {
    conv.black = DisplayBlackValue;
    conv.white = DisplayWhiteValue;
  } else {
    // Integer samples get whole limits, so 10.2 and 10.9 both become 10 and switch the range off;
    // for ie32f they remain a valid range.
    conv.black = static_cast<double>(TruncClamp(DisplayBlackValue, INT32_MIN, INT32_MAX));
    conv.white = static_cast<double>(TruncClamp(DisplayWhiteValue, INT32_MIN, INT32_MAX));
  }
  conv.range = conv.black != conv.white;
  conv.palette = PaletteData();
  conv.paletteLength = GetPaletteLength();
  // Blend modes are dropped for formats other than the colour ones, which are then drawn plainly
  // or mixed.
  const TIEBlendMode mode = colourFormat(fmt) ? blend : 0;

  const int32_t n = static_cast<int32_t>(x1 - x0 + 1);
  try {
    auto destRow = [&](int64_t y) -> uint8_t* {
      return (useDestTable ? t.DestRows[y] : dest->Scanline(static_cast<int32_t>(y))) + 3 * x0;
    };
    if (direct) {
      for (int64_t y = y0; y <= y1; ++y) {
        const uint8_t* src = Scanline(static_cast<int32_t>(y + sy - dy)) + 3 * (x0 + sx - dx);
        std::memcpy(destRow(y), src, 3 * static_cast<size_t>(n));
      }
    } else {
      std::vector<TRGB> line(static_cast<size_t>(n));
      // Without an alpha channel these weights stay at the transparency for all rows.
      std::vector<uint8_t> weight(static_cast<size_t>(n), static_cast<uint8_t>(transparency));
      const int32_t* cols = t.Columns.data() + x0;
      int64_t lastSourceRow = -1;
      for (int64_t y = y0; y <= y1; ++y) {
        const int32_t sr = t.Rows[y];
        // Consecutive destination rows of one source row share its conversion.
        if (!(reuseRows && sr == lastSourceRow)) {
          conv.Convert(Scanline(sr), cols, n, line.data());
          if (mixed && alpha) {
            const uint8_t* a = alpha->Scanline(sr);
            // The smaller of the two wins; they are not multiplied. Transparency 200 gives 100
            // over an alpha of 100, and stays 200 over an alpha of 255.
            for (int32_t i = 0; i < n; ++i) weight[i] = std::min<uint8_t>(static_cast<uint8_t>(transparency), a[cols[i]]);
          }
          lastSourceRow = sr;
        }
        uint8_t* out = destRow(y);
        if (!mixed && mode == 0) {
          std::memcpy(out, line.data(), 3 * static_cast<size_t>(n));
          continue;
        }
        for (int32_t i = 0; i < n; ++i, out += 3) {
          TRGB d{out[0], out[1], out[2]};
          TRGB v = line[i];
          if (mode != 0) {
            TRGB b = d;
            // The blended colour comes back in b, which starts as the destination pixel. Mixing
            // follows, so transparency fades the blended result towards the old pixel, which is
            // why d is kept unchanged.
            IEApplyBlendMode(v, b, mode);
            v = b;
          }
          if (mixed) {
            const int32_t a = weight[i];
            out[0] = mixChannel(d.b, v.b, a);
            out[1] = mixChannel(d.g, v.g, a);
            out[2] = mixChannel(d.r, v.r, a);
          } else {
            out[0] = v.b;
            out[1] = v.g;
            out[2] = v.r;
          }
        }
      }
    }
  } catch (const std::exception&) {
    // A failing row leaves the destination partly drawn, as a view repaint expects.
  }

  if (freeTables) {
    // Only tables built in this call are emptied. Destination rows that were handed in but found
    // stale count as built here.
    if (!givenDest) t.DestRows.clear();
    if (!givenColumns) t.Columns.clear();
    if (!givenRows) t.Rows.clear();
  }
}

void TIEBitmap::DrawInto(TIEBitmap* dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc,
                         int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t transparency,
                         TResampleFilter filter, TIEBlendMode blend) {
  // Draws on the whole destination with alpha and with tables that last for this call only.
  RenderTo(dest, nullptr, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false, transparency,
           filter, true, blend);
}

void TIEBitmap::RenderIntoTBitmap(TBitmap* dest, TRenderTables* tables, const TRect* updateRect, int32_t xDst,
                                  int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
                                  int32_t dxSrc, int32_t dySrc, bool useAlpha, bool reuseRows,
                                  int32_t transparency, TResampleFilter filter, bool freeTables,
                                  TIEBlendMode blend) {
  if (!dest) return;
  TIEBitmap wrap;
  // The wrapper lives for this call and gives RenderTo the container it expects; a bitmap that
  // does not appear as ie24RGB through it is left undrawn.
  wrap.WrapTBitmap(dest, false);
  RenderTo(&wrap, tables, updateRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, useAlpha, reuseRows,
           transparency, filter, freeTables, blend);
}

void TIEBitmap::DrawIntoTBitmap(TBitmap* dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                                int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, int32_t transparency,
                                TResampleFilter filter, TIEBlendMode blend) {
  RenderIntoTBitmap(dest, nullptr, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, false,
                    transparency, filter, true, blend);
}
