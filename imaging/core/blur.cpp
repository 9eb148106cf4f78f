/*
 * Softens and filters rectangles of 8-bit planes in place and builds a drop shadow from them.
 * IEAddSoftShadow keeps a copy of the alpha plane around the object, has the plane blurred by
 * IEApplyFilter8 or IEGaussianBlur8, moves it by the offset, and then merges the copy back over it
 * pixel by pixel. The Gaussian works in 16.16 fixed point with weights from IEGaussianKernel, and
 * both filters read from buffers so that results never feed back into their own input.
 */
#include "imaging/core/blur.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "platform/runtime.h"

// The order matters: IEAddSoftShadow takes entry 1 by index, and the names below run in parallel.
// A kernel whose values add up to its divisor keeps flat areas at their level; entry 7 adds up to
// 9 over a divisor of 10, so a flat 200 becomes 180.
const std::array<TIEFilterKernel, IEPredefinedFilterCount> IEPredefinedFilters = {{
    {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0},
    {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9},
    {{1, 1, 1, 1, -8, 1, 1, 1, 1}, 1},
    {{-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1},
    {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1},
    {{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1},
    {{1, -2, 1, -2, 5, -2, 1, -2, 1}, 1},
    {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 10},
    {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16},
}};
const std::array<const char*, IEPredefinedFilterCount> IEPredefinedFilterNames = {
    "None", "Blur", "Edges", "Emboss", "High Pass 1", "High Pass 2", "High Pass 3", "Low Pass 1", "Low Pass 2"};

// The radius acts as the standard deviation and must not be 0, as it is a divisor. Dividing by the
// sum of all samples makes the weights add up to about 65536, so that blurring keeps the overall
// level.
TIEGaussianKernel IEGaussianKernel(double radius) {
  TIEGaussianKernel k;
  double values[201], sum = 0;
  for (int i = 0; i < 201; ++i) {
    const double d = (i - 100) / radius;
    values[i] = std::exp(-d * d / 2);
    sum += values[i];
  }
  // The loop after this one trims offsets whose weights came out as 0 on both sides, to save work
  // in the blur. For radius 1 the weight at offset 4 is about 9 and at offset 5 about 0.1, so
  // Radius ends at 4.
  for (int i = 0; i < 201; ++i) k.Weights[i] = RoundClamp(values[i] * 65536 / sum, 0, 65536);
  while (k.Radius > 1 && k.Weights[100 + k.Radius] == 0 && k.Weights[100 - k.Radius] == 0) --k.Radius;
  return k;
}

namespace {

// Blurs n values spaced `step` apart, through `line` as scratch; weights past
// either end apply to the end value.
void blurLine(uint8_t* values, ptrdiff_t step, int32_t n, const TIEGaussianKernel& k, std::vector<uint8_t>& line) {
  // The values are copied first because the results overwrite them while later positions still
  // need the old neighbours.
  line.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) line[i] = values[i * step];
  for (int32_t p = 0; p < n; ++p) {
    uint32_t sum = 0;
    for (int32_t o = -k.Radius; o <= k.Radius; ++o)
      sum += static_cast<uint32_t>(k.Weights[100 + o]) * line[std::clamp(p + o, 0, n - 1)];
    // Adding 32768, half of 65536, rounds to nearest instead of down. The limit of 255 covers
    // weights whose rounding makes them add up to slightly more than 65536.
    values[p * step] = static_cast<uint8_t>(std::min<uint32_t>((sum + 32768) >> 16, 255));
  }
}

}  // namespace

// The last two parameters are y2 and then x2, unlike in IEApplyFilter8. The corners are clamped
// into the bitmap, so a rectangle wholly to the right of it shrinks to the last column instead of
// being skipped. Neighbours are clamped into the rectangle, so pixels outside it have no
// influence.
void IEGaussianBlur8(TIEBitmap* bitmap, int32_t x1, int32_t y1, double radius, int32_t y2, int32_t x2) {
  if (!bitmap || bitmap->GetPixelFormat() != ie8g || !(radius > 0) || bitmap->IsUnallocated()) return;
  const int32_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  x1 = std::clamp(x1, 0, W - 1);
  x2 = std::clamp(x2, 0, W - 1);
  y1 = std::clamp(y1, 0, H - 1);
  y2 = std::clamp(y2, 0, H - 1);
  if (x2 < x1 || y2 < y1) return;
  const TIEGaussianKernel k = IEGaussianKernel(std::min(radius, 1e6));
  const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
  // The rectangle in memory, so that columns of file-backed bitmaps are reachable.
  std::vector<uint8_t> rect(static_cast<size_t>(w) * h), line;
  for (int32_t y = 0; y < h; ++y) std::memcpy(&rect[static_cast<size_t>(y) * w], bitmap->Scanline(y1 + y) + x1, w);
  for (int32_t y = 0; y < h; ++y) blurLine(&rect[static_cast<size_t>(y) * w], 1, w, k, line);
  // The columns a row at a time, each output row summed from whole rows:
  // walking a column steps a row's length per value, a cache miss each on a
  // wide picture. The sums are the same integers in another order.
  std::vector<uint32_t> sums(static_cast<size_t>(w));
  // rect holds the result of the row pass and is only read from here on, so the finished rows can
  // go straight into the bitmap.
  for (int32_t y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int32_t o = -k.Radius; o <= k.Radius; ++o) {
      const uint32_t weight = static_cast<uint32_t>(k.Weights[100 + o]);
      if (weight == 0) continue;
      const uint8_t* src = &rect[static_cast<size_t>(std::clamp(y + o, 0, h - 1)) * w];
      for (int32_t x = 0; x < w; ++x) sums[x] += weight * src[x];
    }
    uint8_t* out = bitmap->Scanline(y1 + y) + x1;
    for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(std::min<uint32_t>((sums[x] + 32768) >> 16, 255));
  }
  bitmap->SetAllOpaque(false);
}

void IEApplyFilter8(TIEBitmap* bitmap, const TIEFilterKernel& filter, int32_t x1, int32_t y1, int32_t x2,
                    int32_t y2) {
  if (!bitmap || bitmap->GetPixelFormat() != ie8g || bitmap->IsUnallocated()) return;
  const int32_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, W);
  y2 = std::min(y2, H);
  if (x2 <= x1 || y2 <= y1) return;
  const int32_t divisor = filter.Divisor == 0 ? 1 : filter.Divisor;
  const int32_t w = x2 - x1;
  // Three source rows (clamped into the bitmap) and the results, written back at the end.
  std::vector<uint8_t> rows[3];
  for (auto& r : rows) r.resize(static_cast<size_t>(W));
  // Results wait here until all rows are done, because the row below still needs the unfiltered
  // values of this one.
  std::vector<uint8_t> out(static_cast<size_t>(w) * (y2 - y1));
  auto load = [&](std::vector<uint8_t>& r, int32_t y) {
    std::memcpy(r.data(), bitmap->Scanline(std::clamp(y, 0, H - 1)), static_cast<size_t>(W));
  };
  for (int32_t y = y1; y < y2; ++y) {
    for (int32_t i = 0; i < 3; ++i) load(rows[i], y - 1 + i);
    for (int32_t x = x1; x < x2; ++x) {
      int64_t sum = 0;
      for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) sum += int64_t(filter.Values[r * 3 + c]) * rows[r][std::clamp(x - 1 + c, 0, W - 1)];
      // Taking the absolute value makes a dark spot respond as strongly as a bright one. With the
      // "Edges" kernel a pixel of 110 among neighbours of 120 gives 960 - 880 = 80, and a pixel of
      // 120 among neighbours of 110 gives -80, stored as 80 too.
      out[static_cast<size_t>(y - y1) * w + (x - x1)] = static_cast<uint8_t>(std::clamp<int64_t>(std::llabs(sum) / divisor, 0, 255));
    }
  }
  for (int32_t y = y1; y < y2; ++y) std::memcpy(bitmap->Scanline(y) + x1, &out[static_cast<size_t>(y - y1) * w], w);
  bitmap->SetAllOpaque(false);
}

int32_t IEAddSoftShadow(TIEBitmap* picture, int32_t offsetX, int32_t offsetY, int32_t x1, int32_t y1, int32_t x2,
                        int32_t y2, uint32_t shadowColour, int32_t intensity, double radius) {
  if (!picture || picture->IsUnallocated() || picture->IsAlphaChannel()) return 0;
  // Radius 0 selects the 3x3 box filter; the 2 put in its place then only serves to work out the
  // margin.
  const bool boxBlur = radius == 0;
  if (boxBlur) radius = 2;
  const int64_t offset = std::max(std::llabs(offsetX), std::llabs(offsetY));
  const int32_t margin = static_cast<int32_t>(
      std::clamp<int64_t>(2 * offset + TruncClamp(radius * 5, INT32_MIN / 4, INT32_MAX / 4), 1, INT32_MAX / 4));
  const int32_t half = margin / 2;
  const int32_t W = picture->GetWidth(), H = picture->GetHeight();
  // An empty object rectangle has no shadow to cast.
  if (x2 < x1 || y2 < y1) return margin;
  TIEBitmap* alpha = picture->GetAlphaBitmap();
  if (!alpha) return margin;
  alpha->SetAllOpaque(false);

  auto grown = [&](int32_t by, int32_t& gx1, int32_t& gy1, int32_t& gx2, int32_t& gy2) {
    gx1 = static_cast<int32_t>(std::clamp<int64_t>(int64_t(x1) - by, 0, W - 1));
    gy1 = static_cast<int32_t>(std::clamp<int64_t>(int64_t(y1) - by, 0, H - 1));
    gx2 = static_cast<int32_t>(std::clamp<int64_t>(int64_t(x2) + by, 0, W - 1));
    gy2 = static_cast<int32_t>(std::clamp<int64_t>(int64_t(y2) + by, 0, H - 1));
  };
  // Nothing beyond the object grown by the margin changes: the plane as it
  // was is kept over that rectangle only, not the whole picture's.
  int32_t gx1, gy1, gx2, gy2;
  grown(margin, gx1, gy1, gx2, gy2);
  const size_t gw = static_cast<size_t>(gx2 - gx1 + 1);
  std::vector<uint8_t> former(gw * static_cast<size_t>(gy2 - gy1 + 1));
  for (int32_t y = gy1; y <= gy2; ++y) std::memcpy(&former[size_t(y - gy1) * gw], alpha->Scanline(y) + gx1, gw);
  int32_t bx1, by1, bx2, by2;
  // Half the margin leaves room for the move. With an offset of 5 and radius 0 the margin is 2 * 5
  // + 10 = 20; the blur reaches 10 beyond the object and the move 5 more, still inside the 20 that
  // were kept.
  grown(half, bx1, by1, bx2, by2);
  if (boxBlur)
    IEApplyFilter8(alpha, IEPredefinedFilters[1], bx1, by1, bx2 + 1, by2 + 1);
  else
    IEGaussianBlur8(alpha, bx1, by1, radius, by2, bx2);
  if (offsetX != 0 || offsetY != 0) {
    // A move past the picture only clears the rectangle.
    auto moved = [](int32_t from, int32_t by) {
      return static_cast<int32_t>(std::clamp<int64_t>(int64_t(from) + by, INT32_MIN / 2, INT32_MAX / 2));
    };
    alpha->MoveRegion(bx1, by1, bx2, by2, moved(bx1, offsetX), moved(by1, offsetY), 0);
  }

  intensity = std::clamp(intensity, 0, 100);
  const TIEBitmapPixelFormat fmt = picture->GetPixelFormat();
  if (fmt != ie24RGB && fmt != ie1g) return margin;
  // The bytes are laid out as in a 24-bit pixel, blue first.
  const uint8_t shadow[3] = {static_cast<uint8_t>(shadowColour), static_cast<uint8_t>(shadowColour >> 8),
                             static_cast<uint8_t>(shadowColour >> 16)};
  // Divides the shadow's alpha below: 1 at intensity 100, 2 at 50 and 3 at 0, so even intensity 0
  // leaves a third of the shadow.
  const double D = 3 - intensity / 100.0 * 2;
  std::vector<uint8_t> alphaRow(gw);
  for (int32_t y = gy1; y <= gy2; ++y) {
    const uint8_t* formerRow = &former[size_t(y - gy1) * gw];
    std::memcpy(alphaRow.data(), alpha->Scanline(y) + gx1, gw);
    uint8_t* px = picture->Scanline(y);
    for (int32_t x = gx1; x <= gx2; ++x) {
      // a is the object's former alpha and b the shadow's at the same place. Where a is not 0 the
      // object wins or is mixed over the shadow; where only b is not 0 the pixel becomes shadow.
      const uint8_t a = formerRow[x - gx1], b = alphaRow[x - gx1];
      if (fmt == ie1g) {
        if (a != 0 || a == b)
          alphaRow[x - gx1] = a;
        else
          IESetBit(px, x, false);
        continue;
      }
      uint8_t* p = px + 3 * static_cast<size_t>(x);
      if (a != 0 || a == b) {
        if (a != 0 && a != 255) {
          // A half-transparent object pixel lets the shadow show through: the shadow is laid over
          // the pixel by N, then the object over that by R. With a = b = 128 the combined alpha is
          // 0.502 + 0.502 * 0.498 = 0.752, stored as 191.
          const double N = b / 255.0, R = a / 255.0;
          for (int c = 0; c < 3; ++c) {
            const double under = std::trunc(N * shadow[c] + (1 - N) * p[c]);
            p[c] = static_cast<uint8_t>(TruncClamp(R * p[c] + (1 - R) * under, 0, 255));
          }
          alphaRow[x - gx1] = static_cast<uint8_t>(TruncClamp((R + N * (1 - R)) * 255, 0, 255));
        } else {
          alphaRow[x - gx1] = a;
        }
      } else {
        // The colour is written at full strength, since the softness of the shadow lives in the
        // alpha plane alone.
        std::memcpy(p, shadow, 3);
        if (D != 1) alphaRow[x - gx1] = static_cast<uint8_t>(TruncClamp(b / D, 0, 255));
      }
    }
    std::memcpy(alpha->Scanline(y) + gx1, alphaRow.data(), gw);
  }
  return margin;
}
