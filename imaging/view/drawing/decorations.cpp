#include "imaging/view/drawing/decorations.h"

#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap.h"
#include "imaging/core/blur.h"
#include "imaging/view/geometry/geometry.h"
#include "platform/held_changes.h"

void IEDrawBevelFrame(TCanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor light, TColor dark) {
  TPen& pen = canvas.Pen();
  pen.Style = psSolid;
  pen.Mode = pmCopy;
  pen.Width = 1;
  pen.Color = light;
  canvas.MoveTo(x1, y2);
  canvas.LineTo(x1, y1);
  canvas.LineTo(x2, y1);
  pen.Color = dark;
  canvas.MoveTo(x1, y2);
  canvas.LineTo(x2, y2);
  canvas.LineTo(x2, y1);
}

void IEDrawBevelFrameIE(TIECanvas& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor light, TColor dark) {
  canvas.Pen().SetMode(pmCopy);
  canvas.Pen().SetStyle(psSolid);
  canvas.Pen().SetColor(light);
  canvas.MoveTo(x1, y2);
  canvas.LineTo(x1, y1);
  canvas.LineTo(x2, y1);
  canvas.Pen().SetColor(dark);
  canvas.MoveTo(x1, y2);
  canvas.LineTo(x2, y2);
  canvas.LineTo(x2, y1);
}

void IEDrawTextBox(TCanvas& canvas, int32_t& x, int32_t& y, const std::string& text, const TFont& font,
                   const TBrush& brush, TBitmap& saveBitmap, int32_t maxX, int32_t maxY, TColor light, TColor dark) {
  const TQuietCanvasTools quiet(canvas);
  canvas.Font().Assign(&font);
  canvas.Brush().Assign(&brush);
  // Sides and corners in 64 bits, held where they stay integers: a host's
  // text in a huge font measures millions of pixels.
  const int64_t w = int64_t(canvas.TextWidth(text)) + 12, h = int64_t(canvas.TextHeight(text)) + 12;
  auto held = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -int64_t(kHostCoordLimit), kHostCoordLimit)); };
  x = held(std::min<int64_t>(std::max(x, 0), int64_t(maxX) - w - 1));
  y = held(std::min<int64_t>(std::max(y, 0), int64_t(maxY) - h - 1));
  // Only what the box covers of the area and the canvas is kept: in a huge
  // font the box is millions of pixels a side, its most far off the window.
  const int64_t left = std::max(x, 0), top = std::max(y, 0);
  int64_t right = std::min<int64_t>(int64_t(x) + w, maxX), bottom = std::min<int64_t>(int64_t(y) + h, maxY);
  if (const TBitmap* on = canvas.Bitmap())
    right = std::min<int64_t>(right, on->Width()), bottom = std::min<int64_t>(bottom, on->Height());
  const int32_t keptW = int32_t(std::max<int64_t>(right - left, 0)), keptH = int32_t(std::max<int64_t>(bottom - top, 0));
  saveBitmap.SetPixelFormat(pf24bit);
  saveBitmap.SetSize(keptW, keptH);
  if (keptW > 0 && keptH > 0)
    saveBitmap.Canvas().CopyRect(Rect(0, 0, keptW, keptH), canvas,
                                 Rect(int32_t(left), int32_t(top), int32_t(left) + keptW, int32_t(top) + keptH));
  const int32_t x2 = held(int64_t(x) + w), y2 = held(int64_t(y) + h);
  canvas.FillRect(Rect(x + 6, y + 6, x2, y2));
  IEDrawBevelFrame(canvas, x + 6, y + 6, x2 - 1, y2 - 1, light, dark);
  canvas.TextOut(x + 9, y + 9, text);
}

void IEDrawInfoBox(TCanvas& canvas, int32_t& x, int32_t& y, const std::string& text, const std::string& widthText) {
  const TQuietCanvasTools quiet(canvas);
  TIECanvas ie(canvas, true, true);
  TFont& font = ie.GetFont();
  font.SetName("Arial");
  font.SetSize(9);
  font.SetColor(clBlack);
  ie.Brush().SetColor(0x0060FFFF);
  ie.Brush().SetStyle(bsSolid);
  ie.Brush().SetTransparency(128);
  const int32_t w = std::max(ie.TextWidth(text), ie.TextWidth(widthText)) + 12;
  const int32_t h = ie.TextHeight(text) + 12;
  // Held where the box's far corner stays an integer (far past any canvas).
  x = std::clamp(x, 0, kHostCoordLimit);
  y = std::clamp(y, 0, kHostCoordLimit);
  ie.FillRect(Rect(x + 6, y + 6, x + w, y + h));
  IEDrawBevelFrameIE(ie, x + 6, y + 6, x + w - 1, y + h - 1, clWhite, RGB(128, 128, 128));
  ie.Brush().SetStyle(bsClear);
  ie.TextOut(x + 9, y + 9, text);
}

namespace {

// Scales a pixel's colour by f, in the bitmap when it holds the pixel, else
// on the canvas.
void Darken(TCanvas& canvas, TBitmap* bitmap, int32_t x, int32_t y, double f) {
  auto scale = [f](uint8_t v) { return static_cast<uint8_t>(std::clamp(std::trunc(v * f), 0.0, 255.0)); };
  if (bitmap && bitmap->PixelFormat() == pf24bit && x >= 0 && y >= 0 && x < bitmap->Width() &&
      y < bitmap->Height()) {
    uint8_t* p = bitmap->ScanLine(y) + size_t(x) * 3;
    p[0] = scale(p[0]);
    p[1] = scale(p[1]);
    p[2] = scale(p[2]);
    return;
  }
  const TColor c = canvas.Pixel(x, y);
  if (c < 0) return;
  const uint32_t rgb = ColorToRGB(c);
  canvas.SetPixel(x, y, RGB(scale(GetRValue(rgb)), scale(GetGValue(rgb)), scale(GetBValue(rgb))));
}

double ShadowFactor(double t) { return std::exp(-0.1 - t * t / 6); }

int32_t Ramp(double v) { return static_cast<int32_t>(std::clamp(std::trunc(v), 0.0, 255.0)); }

}  // namespace

namespace {

// What a shadow can touch: the canvas's bitmap, the bitmap given and the
// canvas's clip box, from the origin on. Sides and loops are worked out in 64
// bits and kept to it, so that far or huge rectangles neither wrap nor spin.
struct Area {
  int64_t right = 0, bottom = 0;  // exclusive
};

Area Drawable(TCanvas& canvas, TBitmap* bitmap) {
  Area a;
  if (TBitmap* b = canvas.Bitmap()) {
    a.right = b->Width();
    a.bottom = b->Height();
  }
  if (bitmap) {
    a.right = std::max<int64_t>(a.right, bitmap->Width());
    a.bottom = std::max<int64_t>(a.bottom, bitmap->Height());
  }
  const TRect c = canvas.ClipRect();
  a.right = std::max<int64_t>(a.right, c.Right);
  a.bottom = std::max<int64_t>(a.bottom, c.Bottom);
  return a;
}

// The solid shadow: the rectangle kept to the drawable area.
void FillClipped(TCanvas& canvas, const Area& a, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  left = std::max<int64_t>(left, -1);
  top = std::max<int64_t>(top, -1);
  right = std::min<int64_t>(right, a.right + 1);
  bottom = std::min<int64_t>(bottom, a.bottom + 1);
  if (right <= left || bottom <= top) return;
  canvas.FillRect(Rect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                       static_cast<int32_t>(bottom)));
}

// The darkening strip along one side: for k in [0, depth), the run from
// `from` to `to0 + k` at `at + k`; `along` tells whether runs go down (true)
// or across.
void DarkenStrip(TCanvas& canvas, TBitmap* bitmap, const Area& a, int64_t depth, int64_t at, int64_t from,
                 int64_t to0, bool down) {
  const int64_t sideLimit = down ? a.right : a.bottom, runLimit = down ? a.bottom : a.right;
  const int64_t kFirst = std::max<int64_t>(0, -at), kLast = std::min<int64_t>(depth - 1, sideLimit - 1 - at);
  for (int64_t k = kFirst; k <= kLast; ++k) {
    const double f = ShadowFactor((depth - k) / (depth / 3.0));
    const int64_t first = std::max<int64_t>(from, 0), last = std::min<int64_t>(to0 + k, runLimit - 1);
    for (int64_t v = first; v <= last; ++v) {
      if (down)
        Darken(canvas, bitmap, static_cast<int32_t>(at + k), static_cast<int32_t>(v), f);
      else
        Darken(canvas, bitmap, static_cast<int32_t>(v), static_cast<int32_t>(at + k), f);
    }
  }
}

// The gray ramp: for i in [0, length], cells s(i)..thickness across, where
// s(i) counts the i' <= i past length - thickness + 1.
void Ramps(TCanvas& canvas, const Area& a, int64_t x1, int64_t y1, int64_t length, int64_t thickness,
           bool down) {
  const int64_t t = std::max<int64_t>(length - thickness + 1, -1);
  const int64_t lengthOrigin = down ? y1 : x1, acrossOrigin = down ? x1 : y1;
  const int64_t lengthLimit = down ? a.bottom : a.right, acrossLimit = down ? a.right : a.bottom;
  const int64_t iFirst = std::max<int64_t>(0, -lengthOrigin), iLast = std::min(length, lengthLimit - 1 - lengthOrigin);
  for (int64_t i = iFirst; i <= iLast; ++i) {
    const int64_t s = std::max<int64_t>(0, i - t);
    const int32_t r = Ramp(std::exp(double(length - 3 * i) / length) / std::exp(1.0) * 255);
    const int64_t jFirst = std::max(s, -acrossOrigin), jLast = std::min(thickness, acrossLimit - 1 - acrossOrigin);
    for (int64_t j = jFirst; j <= jLast; ++j) {
      const int32_t v = std::max(Ramp(std::exp(double(j) / thickness) / std::exp(1.0) * 255), r);
      const int64_t x = down ? x1 + j : x1 + i, y = down ? y1 + i : y1 + j;
      canvas.SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), RGB(v, v, v));
    }
  }
}

}  // namespace

void IEDrawShadowVertical(TCanvas& canvas, TBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          int32_t kind) {
  const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  if (w <= 0 || h <= 0) return;
  const Area a = Drawable(canvas, bitmap);
  switch (kind) {
    case 1: FillClipped(canvas, a, x1, y1 + w, x2, int64_t(y2) + 1); break;
    case 2: DarkenStrip(canvas, bitmap, a, w, x1, y1 + w, y2 - w + 3, true); break;
    case 3: Ramps(canvas, a, x1, y1, h, w, true); break;
    default: break;
  }
}

void IEDrawShadowHorizontal(TCanvas& canvas, TBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            int32_t kind) {
  const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  if (w <= 0 || h <= 0) return;
  const Area a = Drawable(canvas, bitmap);
  switch (kind) {
    case 1: FillClipped(canvas, a, x1 + h, y1, int64_t(x2) + 1, y2); break;
    case 2: DarkenStrip(canvas, bitmap, a, h, y1, x1 + h, x2 - h + 1, false); break;
    case 3: Ramps(canvas, a, x1, y1, w, h, false); break;
    default: break;
  }
}

void IEDrawSoftShadow(TBitmap& bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (bitmap.PixelFormat() != pf24bit) return;
  constexpr double kRadius = 2.5;
  // The blurred mask is made only where it reaches the bitmap: a picture
  // zoomed far past the view would otherwise ask for a mask of its own size.
  // Cut further than the blur reaches from the bitmap, it blurs the bitmap's
  // pixels as the whole one would.
  const int64_t reach = int64_t(IEGaussianKernel(kRadius).Radius) + 1;
  const int64_t ox = std::max<int64_t>(int64_t(left) - 5, -reach), oy = std::max<int64_t>(int64_t(top) - 5, -reach);
  const int64_t ex = std::min<int64_t>(int64_t(right) + 6, int64_t(bitmap.Width()) + reach);
  const int64_t ey = std::min<int64_t>(int64_t(bottom) + 6, int64_t(bitmap.Height()) + reach);
  const int64_t mw = ex - ox, mh = ey - oy;
  if (mw <= 0 || mh <= 0 || mw > INT32_MAX || mh > INT32_MAX) return;
  TIEBitmap mask(static_cast<int32_t>(mw), static_cast<int32_t>(mh), ie8g);
  if (mask.IsUnallocated()) return;
  mask.Fill(0);
  // The picture's box and two pixels past its right and bottom.
  mask.FillRect(IEClampI(int64_t(left) - ox), IEClampI(int64_t(top) - oy), IEClampI(int64_t(right) + 2 - ox),
                IEClampI(int64_t(bottom) + 2 - oy), 255);
  IEGaussianBlur8(&mask, 0, 0, kRadius, mask.Height() - 1, mask.Width() - 1);
  const int64_t x0 = std::max<int64_t>(int64_t(left) - 5, 0), y0 = std::max<int64_t>(int64_t(top) - 5, 0);
  const int64_t x1 = std::min<int64_t>(int64_t(right) + 5, bitmap.Width() - 1);
  const int64_t y1 = std::min<int64_t>(int64_t(bottom) + 5, bitmap.Height() - 1);
  for (int64_t y = y0; y <= y1; ++y) {
    uint8_t* row = bitmap.ScanLine(static_cast<int>(y));
    for (int64_t x = x0; x <= x1; ++x) {
      if (x >= left && x < right && y >= top && y < bottom) continue;
      const int64_t mx = x - ox, my = y - oy;
      if (mx < 0 || my < 0 || mx >= mw || my >= mh) continue;
      const double k = 1 - mask.ReadByteAt(static_cast<int32_t>(mx), static_cast<int32_t>(my)) / 255.0;
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<uint8_t>(std::trunc(row[x * 3 + c] * k));
    }
  }
}
