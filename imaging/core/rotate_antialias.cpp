// The antialiased rotation engines: three shears whose shifted rows and
// columns blend neighbouring pixels with 12-bit weights, and an inverse
// mapping that samples bilinearly or bicubically inside a temporary 3-pixel
// border of background. One byte per channel, three channels for ie24RGB and
// one for the 8-bit forms.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "imaging/core/rotate.h"
#include "platform/runtime.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t nearest(double v) { return RoundClamp(v, INT32_MIN / 4, INT32_MAX / 4); }

// A picture's pixels as one packed block.
struct Raster {
  int32_t w = 0, h = 0, ch = 0;
  std::vector<uint8_t> px;
  Raster(int32_t width, int32_t height, int32_t channels, const uint8_t* background)
      : w(std::max(width, 1)), h(std::max(height, 1)), ch(channels), px(static_cast<size_t>(w) * h * ch) {
    for (size_t i = 0; i < px.size(); i += ch) std::memcpy(&px[i], background, static_cast<size_t>(ch));
  }
  uint8_t* at(int32_t x, int32_t y) { return px.data() + (static_cast<size_t>(y) * w + x) * ch; }
  const uint8_t* at(int32_t x, int32_t y) const { return px.data() + (static_cast<size_t>(y) * w + x) * ch; }
};

Raster load(TIEBitmap& b, int32_t ch) {
  const uint8_t zero[3] = {0, 0, 0};
  Raster r(b.GetWidth(), b.GetHeight(), ch, zero);
  TIEScanlineAccessScope reading(b, iesRead);
  for (int32_t y = 0; y < r.h; ++y)
    std::memcpy(r.at(0, y), b.Scanline(y), static_cast<size_t>(r.w) * ch);
  return r;
}

// Gives the picture the raster's size and pixels (format and palette kept,
// the alpha channel dropped).
void store(TIEBitmap& picture, const Raster& r) {
  const TIEBitmapPixelFormat fmt = picture.GetPixelFormat();
  std::vector<TRGB> palette;
  for (int32_t i = 0; i < picture.GetPaletteLength(); ++i) palette.push_back(picture.GetPaletteEntry(i));
  const int32_t used = picture.GetPaletteEntriesUsed();
  picture.SetAlphaBitmap(nullptr);
  auto fill = [&](TIEBitmap& b) {
    for (size_t i = 0; i < palette.size(); ++i) b.SetPaletteEntry(static_cast<int32_t>(i), palette[i]);
    b.SetPaletteEntriesUsed(used);
    TIEScanlineAccessScope writing(b, iesWrite);
    for (int32_t y = 0; y < r.h; ++y) std::memcpy(b.Scanline(y), r.at(0, y), static_cast<size_t>(r.w) * r.ch);
  };
  if (picture.Location() == ieTBitmap) {
    // A class-library bitmap stays the same object, as on the other rotation
    // roads: a host may hold it. A fresh allocation would replace it.
    TIEBitmap result;
    result.SetLocation(ieInMemory);
    if (!result.Allocate(r.w, r.h, fmt)) return;
    fill(result);
    picture.CopyImageFrom(result);
    picture.SetPaletteEntriesUsed(used);
    return;
  }
  picture.SetForceReallocate(true);
  if (!picture.Allocate(r.w, r.h, fmt)) return;
  fill(picture);
}

// previous x A + current x (4096 - A), rounded, in 12-bit fixed point.
inline uint8_t blend(int32_t previous, int32_t current, int32_t a) {
  const int64_t v = (static_cast<int64_t>(previous) * a + static_cast<int64_t>(current) * (4096 - a) + 2048) >> 12;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// Writes n source pixels into a line of len pixels from `offset` on (pixels
// outside the line are dropped); strides are in bytes. With antialias each
// pixel is blended with the one before it (the background before the first),
// and a positive weight adds one pixel blending the last with the background.
void shearLine(const uint8_t* src, ptrdiff_t srcStep, int32_t n, uint8_t* dst, ptrdiff_t dstStep, int32_t len,
               int32_t offset, int32_t a, bool antialias, const uint8_t* background, int32_t ch) {
  const uint8_t* prev = background;
  for (int32_t k = 0; k < n; ++k) {
    const uint8_t* cur = src + k * srcStep;
    const int64_t pos = static_cast<int64_t>(offset) + k;
    if (pos >= 0 && pos < len) {
      uint8_t* out = dst + pos * dstStep;
      for (int32_t c = 0; c < ch; ++c) out[c] = antialias ? blend(prev[c], cur[c], a) : cur[c];
    }
    prev = cur;
  }
  const int64_t last = static_cast<int64_t>(offset) + n;
  if (antialias && a > 0 && n > 0 && last >= 0 && last < len) {
    uint8_t* out = dst + last * dstStep;
    for (int32_t c = 0; c < ch; ++c) out[c] = blend(prev[c], background[c], a);
  }
}

void report(const TIEProgressEvent& progress, TObject* sender, double percent) {
  if (progress) progress(sender, TruncClamp(percent, 0, 100));
}

// The whole percentage of `done` steps out of `total`: a step of 100 / total
// times `done` can fall a hair short of a whole number (3 of 300 rows gave
// 0.999..., reported as 0).
void reportSteps(const TIEProgressEvent& progress, TObject* sender, int64_t done, int64_t total) {
  if (progress && total > 0) progress(sender, static_cast<int32_t>(std::clamp<int64_t>(done * 100 / total, 0, 100)));
}

void shearRotate(TIEBitmap& picture, int32_t ch, bool antialias, const uint8_t* bg, TObject* sender,
                 const TIEProgressEvent& progress, double angle) {
  if (picture.IsUnallocated() || !std::isfinite(angle)) return;
  // Thousandths of a degree within one turn; right angles are whole copies.
  double c = static_cast<double>(Trunc(std::fmod(static_cast<long double>(angle) * 1000.0L, 360000.0L))) / 1000.0;
  int32_t quarters = 0;
  while (c > 45) { ++quarters; c -= 90; }
  while (c < -45) { --quarters; c += 90; }
  if (quarters % 4 != 0) {
    TIEBitmap turned;
    IERotate90(picture, turned, quarters);
    if (turned.IsUnallocated()) return;
    picture.SetAlphaBitmap(nullptr);
    picture.CopyImageFrom(turned);
  }
  if (c == 0) return;

  const Raster src = load(picture, ch);
  const int32_t W = src.w, H = src.h;
  const double theta = c * kPi / 180.0;
  const double t = std::fabs(std::sin(theta / 2) / std::cos(theta / 2)), s = std::fabs(std::sin(theta));
  const bool positive = theta > 0;

  const int32_t W1 = nearest(H * t + W + 1);
  const int32_t fullH = nearest(s * W1 + H + 1);
  const int32_t u = nearest((W1 - W) * s);
  const int32_t H2 = fullH - 2 * u;
  const int32_t v = nearest(t * (fullH - H - u));
  const int32_t W3 = nearest(t * H2 + W1 + 1 - 2 * v);
  if (W1 < 1 || H2 < 1 || W3 < 1) return;
  const int64_t steps = int64_t(H) + W1 + H2;

  Raster first(W1, H, ch, bg);
  for (int32_t y = 0; y < H; ++y) {
    const double F = (positive ? y : H - y) * t;
    const int32_t n = nearest(F);
    const int32_t a = TruncClamp((F - n) * 4096, -4096, 4096);
    shearLine(src.at(0, y), ch, W, first.at(0, y), ch, W1, n, a, antialias, bg, ch);
    reportSteps(progress, sender, y, steps);
  }
  Raster second(W1, H2, ch, bg);
  for (int32_t x = 0; x < W1; ++x) {
    const double F = (positive ? W1 - x : x) * s;
    const int32_t a = nearest((F - nearest(F)) * 4096);
    shearLine(first.at(x, 0), static_cast<ptrdiff_t>(W1) * ch, H, second.at(x, 0), static_cast<ptrdiff_t>(W1) * ch,
              H2, nearest(F) - u, a, antialias, bg, ch);
    reportSteps(progress, sender, int64_t(H) + x, steps);
  }
  Raster third(W3, H2, ch, bg);
  for (int32_t y = 0; y < H2; ++y) {
    const double F = (positive ? y : H2 - y) * t;
    const int32_t a = nearest((F - nearest(F)) * 4096);
    shearLine(second.at(0, y), ch, W1, third.at(0, y), ch, W3, nearest(F) - v, a, antialias, bg, ch);
    reportSteps(progress, sender, int64_t(H) + W1 + y, steps);
  }
  store(picture, third);
}

void resampledRotate(TIEBitmap& picture, int32_t ch, const uint8_t* bg, int32_t mode, TObject* sender,
                     const TIEProgressEvent& progress, double angle) {
  if (picture.IsUnallocated() || !std::isfinite(angle) || (mode != 1 && mode != 2)) return;
  // The picture inside a 3-pixel border of background.
  const Raster inner = load(picture, ch);
  Raster src(inner.w + 6, inner.h + 6, ch, bg);
  for (int32_t y = 0; y < inner.h; ++y)
    std::memcpy(src.at(3, y + 3), inner.at(0, y), static_cast<size_t>(inner.w) * ch);
  const int32_t W = src.w, H = src.h;
  const double theta = angle * kPi / 180.0, cs = std::cos(theta), sn = std::sin(theta);
  const int32_t W2 = nearest(std::fabs(sn) * (H - 1) + std::fabs(cs) * (W - 1));
  const int32_t H2 = nearest(std::fabs(cs) * (H - 1) + std::fabs(sn) * (W - 1));
  if (W2 - 6 < 1 || H2 - 6 < 1) return;
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, cx2 = (W2 - 1) / 2.0, cy2 = (H2 - 1) / 2.0;
  auto pixel = [&](int64_t x, int64_t y) -> const uint8_t* {
    return x >= 0 && x < W && y >= 0 && y < H ? src.at(static_cast<int32_t>(x), static_cast<int32_t>(y)) : bg;
  };
  // Only the part inside the border is kept: destination (i, j) of the result
  // is pixel (i - 3, j - 3) of the picture.
  // The border rows are not worked out, but they are reported as every row of
  // the turned canvas is.
  Raster out(W2 - 6, H2 - 6, ch, bg);
  for (int32_t j = 0; j < H2; ++j) {
    for (int32_t i = 3; i < W2 - 3 && j >= 3 && j < H2 - 3; ++i) {
      const double x = (i - cx2) * cs + cx - (j - cy2) * sn;
      const double y = (i - cx2) * sn + cy + (j - cy2) * cs;
      const int64_t tx = static_cast<int64_t>(std::trunc(std::clamp(x, -1e9, 1e9)));
      const int64_t ty = static_cast<int64_t>(std::trunc(std::clamp(y, -1e9, 1e9)));
      uint8_t* o = out.at(i - 3, j - 3);
      if (mode == 1) {
        const double fx = x - std::floor(x), fy = y - std::floor(y);
        const uint8_t *p00 = pixel(tx, ty), *p10 = pixel(tx + 1, ty), *p01 = pixel(tx, ty + 1),
                      *p11 = pixel(tx + 1, ty + 1);
        for (int32_t c = 0; c < ch; ++c) {
          const double top = p00[c] + (p10[c] - p00[c]) * fx;
          const double bottom = p01[c] + (p11[c] - p01[c]) * fx;
          o[c] = static_cast<uint8_t>(TruncClamp(top + (bottom - top) * fy, 0, 255));
        }
      } else {
        const double dx = x - static_cast<double>(tx), dy = y - static_cast<double>(ty);
        auto weights = [](double d, double w[4]) {
          w[0] = -d * (1 - d) * (1 - d);
          w[1] = 1 - 2 * d * d + d * d * d;
          w[2] = d * (1 + d - d * d);
          w[3] = d * d * (d - 1);
        };
        double wx[4], wy[4];
        weights(dx, wx);
        weights(dy, wy);
        for (int32_t c = 0; c < ch; ++c) {
          double sum = 0;
          for (int32_t m = 0; m < 4; ++m)
            for (int32_t k = 0; k < 4; ++k) sum += wx[k] * wy[m] * pixel(tx + k - 1, ty + m - 1)[c];
          // The weights add up to 1 only up to rounding: a flat 255 must not truncate to 254.
          const int32_t v = TruncClamp(sum + (sum < 0 ? -1e-6 : 1e-6), -255, 255);
          o[c] = static_cast<uint8_t>(std::min(std::abs(v), 255));
        }
      }
    }
    if (ch == 3) report(progress, sender, j * 100.0 / H2);
  }
  store(picture, out);
}

}  // namespace

void RotateByShears(TIEBitmap* picture, bool antialias, TObject* sender, const TIEProgressEvent& progress,
                    TRGB background, double angle) {
  if (!picture) return;
  const TIEBitmapPixelFormat fmt = picture->GetPixelFormat();
  if (fmt == ie1g) {
    RotateOneBit(picture, background.r != 0 && background.g != 0 && background.b != 0, sender, progress, angle);
    return;
  }
  if (fmt != ie24RGB) return;
  const uint8_t bg[3] = {background.b, background.g, background.r};
  shearRotate(*picture, 3, antialias, bg, sender, progress, angle);
}

void RotateByShears8(TIEBitmap* picture, bool antialias, uint8_t background, TObject* sender,
                     const TIEProgressEvent& progress, double angle) {
  if (!picture) return;
  const TIEBitmapPixelFormat fmt = picture->GetPixelFormat();
  if (fmt != ie8g && fmt != ie8p) return;
  shearRotate(*picture, 1, antialias, &background, sender, progress, angle);
}

void RotateResampled(TIEBitmap* picture, TColor background, int32_t mode, TObject* sender,
                     const TIEProgressEvent& progress, double angle) {
  if (!picture || picture->GetPixelFormat() != ie24RGB) return;
  const TRGB c = IEColorToRGB(background);
  const uint8_t bg[3] = {c.b, c.g, c.r};
  resampledRotate(*picture, 3, bg, mode, sender, progress, angle);
}

void RotateResampled8(TIEBitmap* picture, uint8_t background, int32_t mode, double angle) {
  if (!picture || picture->GetBitsPerPixel() != 8) return;
  resampledRotate(*picture, 1, &background, mode, nullptr, nullptr, angle);
}
