// The Foveon pass: colour correction, red sharpening, neighbour clipping,
// chroma smoothing, the output matrix and the low-resolution recombination
// of three-layer sensor pictures.
#include <algorithm>
#include <span>

#include "imaging/raw/raw_decoder.h"

namespace {

// Scales the polynomial result of step 1 per output channel, before the limit of 32000.
constexpr float kGain[3] = {1.0321f, 1.0f, 1.1124f};
// Rows are output channels, columns the nine terms in the order of terms[] in step 1: three
// squares, the products 0·1, 2·0 and 1·2, then three cubes. 16384 stands for 1.0, undone by the
// shift of 14.
constexpr int64_t kTrans[3][9] = {
    {4141, 37726, 11265, -30437, 16066, -41102, 326, -413, 362},
    {1770, -1316, 3480, -2139, 213, -4998, -2381, 3496, -2008},
    {-3838, -24025, -12968, 20144, -12195, 30272, -631, -2025, 822},
};
// 8192 stands for 1.0. The rows sum to 5922, 5923 and 5922, so equal channels stay equal: 1000,
// 1000, 1000 becomes 723 three times.
constexpr int64_t kOutput[3][3] = {{7576, -2933, 1279}, {-11594, 29911, -12394}, {4000, -18850, 20772}};

// The curves hold values for x from 0 up; apply_foveon_curve mirrors them for negative x. Their
// last entry plus 1 bounds the result, here 27 either way.
constexpr int16_t kCurve1[72] = {0,  1,  2,  2,  3,  4,  5,  6,  6,  7,  8,  9,  9,  10, 11, 11, 12, 13,
                                 13, 14, 14, 15, 16, 16, 17, 17, 18, 18, 18, 19, 19, 20, 20, 20, 21, 21,
                                 21, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 25, 25, 25, 25,
                                 25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26};
constexpr int16_t kCurve2[20] = {0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7};
constexpr int16_t kCurve3[72] = {0,  1,  1,  2,  2,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  8,  9,
                                 9,  10, 10, 10, 10, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13,
                                 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
constexpr int16_t kCurve4[36] = {0, 1,  1,  2,  3,  3,  4,  4,  5,  6,  6,  7,  7,  7,  8,  8,  9,  9,
                                 9, 10, 10, 10, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 12, 12, 12};
constexpr int16_t kCurve5[110] = {
    0,  1,  1,  2,  3,  3,  4,  5,  6,  6,  7,  7,  8,  9,  9,  10, 11, 11, 12, 12, 13, 13,
    14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 18, 19, 19, 19, 20, 20, 20, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25,
    25, 25, 25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26,
    26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 26};

// Shifts the magnitude, so negative values round toward zero like positive ones: sshr(-5, 1) is
// -2, where a plain shift gives -3.
int64_t sshr(int64_t x, int s) { return x < 0 ? -((-x) >> s) : x >> s; }

// Limits while still 64 bits wide, so the later cast to 16 bits cannot wrap.
int32_t clampTo(int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); }

}  // namespace

// The curve must not be empty. With the 20 entries of kCurve2, x = 3 gives 2, -3 gives -2, and 25
// gives 8.
int64_t apply_foveon_curve(int64_t x, std::span<const int16_t> curve) {
  const int64_t n = static_cast<int64_t>(curve.size());
  // Tested before the mirrored lookup, which would otherwise index at or beyond n.
  if (x <= -n) return -curve[static_cast<size_t>(n - 1)] - 1;
  if (x < 0) return -curve[static_cast<size_t>(-x)];
  if (x < n) return curve[static_cast<size_t>(x)];
  return curve[static_cast<size_t>(n - 1)] + 1;
}

// Works in place on Image, each step taking the previous one's result, so their order matters.
// Image must hold Height rows of exactly Width pixels: px indexes by Width and tests no bounds.
void foveon_interpolate(TRawContext& c) {
  const int64_t height = c.Height, width = c.Width;
  auto px = [&](int64_t r, int64_t col) -> std::array<uint16_t, 4>& {
    return c.Image[static_cast<size_t>(r * width + col)];
  };

  // 1. Colour correction.
  for (int64_t row = 0; row < height; ++row) {
    // Starting from the row's own first pixel makes its difference 0.
    int64_t prev[3];
    for (int k = 0; k < 3; ++k) prev[k] = px(row, 0)[k];
    for (int64_t col = 0; col < width; ++col) {
      auto& p = px(row, col);
      int64_t f[3];
      for (int k = 0; k < 3; ++k) {
        // Adds about 0.8 of the step from the left neighbour. From 1000 to 1100, d is 100 and f is
        // 1179; the squared part strengthens rises and weakens falls.
        const int64_t d = p[k] - prev[k];
        // Keeps the uncorrected value, since p is overwritten below and the next column needs the
        // original.
        prev[k] = p[k];
        f[k] = p[k] + sshr((d + d * d / 16384) * 13107, 14);
      }
      const int64_t q[9] = {f[0] * f[0] >> 14, f[1] * f[1] >> 14, f[2] * f[2] >> 14,
                            sshr(f[0] * f[1], 14), sshr(f[2] * f[0], 14), sshr(f[1] * f[2], 14),
                            0, 0, 0};
      // Cubes, shifted after each multiplication to stay on the scale of the other terms.
      const int64_t q6 = sshr(f[0] * q[0], 14), q7 = sshr(f[1] * q[1], 14), q8 = sshr(f[2] * q[2], 14);
      const int64_t terms[9] = {q[0], q[1], q[2], q[3], q[4], q[5], q6, q7, q8};
      for (int j = 0; j < 3; ++j) {
        int64_t sum = 0;
        for (int k = 0; k < 9; ++k) sum += kTrans[j][k] * terms[k];
        const float v = static_cast<float>(sshr(sum, 14) + f[j]) * kGain[j];
        // Limited as a float first, because converting an out-of-range float to uint16_t is
        // undefined.
        p[j] = static_cast<uint16_t>(std::clamp(v, 0.0f, 32000.0f));
      }
    }
  }

  // Steps 2 and 4 need two neighbours on all sides; smaller pictures skip them, and larger ones
  // keep a two-pixel border untouched by them.
  const bool windows = height >= 5 && width >= 5;
  // Five rows of per-column sums, each computed from a row before the step
  // changes it.
  std::vector<std::array<int64_t, 3>> window;
  // A ring: the five consecutive rows around a pixel fall into different slots, and row i + 5
  // replaces row i.
  auto windowRow = [&](int64_t i) -> std::array<int64_t, 3>* {
    return window.data() + static_cast<size_t>((i % 5) * width);
  };
  if (windows) window = RawBuffer<std::array<int64_t, 3>>(5 * width, "foveon_interpolate()");

  // 2. Sharpening of the first channel against a 5 x 5 smoothing.
  if (windows) {
    int64_t last = -1;
    for (int64_t row = 2; row < height - 2; ++row) {
      // The first pass loads rows 0 to 4, later ones a single row. Row + 2 is still unsharpened
      // when summed, so the smoothing sees no results of this step.
      while (last < row + 2) {
        ++last;
        auto* w = windowRow(last);
        for (int64_t col = 2; col < width - 2; ++col)
          w[col][0] = (px(last, col)[0] * 6 + (px(last, col - 1)[0] + px(last, col + 1)[0]) * 4 +
                       px(last, col - 2)[0] + px(last, col + 2)[0] + 8) >> 4;
      }
      int64_t previous = 0;
      for (int64_t col = 2; col < width - 2; ++col) {
        // Weights 1, 4, 6, 4, 1 sum to 16, hence the rounding 8 and the shift of 4.
        const int64_t y = (6 * windowRow(row)[col][0] + 4 * (windowRow(row - 1)[col][0] + windowRow(row + 1)[col][0]) +
                           windowRow(row - 2)[col][0] + windowRow(row + 2)[col][0] + 8) >> 4;
        if (col == 2) previous = y;
        // Leans an eighth toward the left column's smoothing.
        const int64_t z = (7 * y + previous) >> 3;
        auto& p = px(row, col);
        // Adds a quarter of the detail: 1000 against a smoothed 800 becomes 1050. Interior values
        // above 10000 are cut even without detail.
        p[0] = static_cast<uint16_t>(clampTo(p[0] + sshr(p[0] - z, 2), 10000));
        previous = y;
      }
    }
  }

  // 3. Each value within the range of its neighbours.
  for (int64_t row = 1; row < height - 1; ++row) {
    // Holds the left neighbour as it was before clipping. The row above is already clipped; the
    // right and lower neighbours are not yet.
    int32_t left[3];
    for (int k = 0; k < 3; ++k) left[k] = px(row, 0)[k];
    for (int64_t col = 1; col < width - 1; ++col) {
      auto& p = px(row, col);
      for (int k = 0; k < 3; ++k) {
        int32_t lo = left[k], hi = left[k];
        const int32_t around[7] = {px(row - 1, col - 1)[k], px(row - 1, col)[k], px(row - 1, col + 1)[k],
                                   px(row, col + 1)[k],     px(row + 1, col - 1)[k], px(row + 1, col)[k],
                                   px(row + 1, col + 1)[k]};
        for (int32_t v : around) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        left[k] = p[k];
        // An isolated 200 among neighbours from 90 to 120 becomes 120.
        p[k] = static_cast<uint16_t>(std::clamp<int32_t>(p[k], lo, hi));
      }
    }
  }

  // 4. Chroma smoothing.
  if (windows) {
    // Restarts the ring, so the sums left by step 2 are replaced before use.
    int64_t last = -1;
    for (int64_t row = 2; row < height - 2; ++row) {
      while (last < row + 2) {
        ++last;
        auto* w = windowRow(last);
        for (int64_t col = 2; col < width - 2; ++col)
          for (int k = 0; k < 3; ++k)
            w[col][k] = int64_t(px(last, col - 2)[k]) + px(last, col - 1)[k] + px(last, col)[k] +
                        px(last, col + 1)[k] + px(last, col + 2)[k];
      }
      for (int64_t col = 2; col < width - 2; ++col) {
        auto& p = px(row, col);
        int64_t s[3] = {0, 0, 0};
        for (int64_t r = row - 2; r <= row + 2; ++r)
          for (int k = 0; k < 3; ++k) s[k] += windowRow(r)[col][k];
        // Ratio of the pixel's brightness to that of its 25 neighbours, in 1/65536. 1500 is 25
        // times 60, and the offsets keep the divisor above zero in black areas.
        const int64_t u = ((60 + int64_t(p[0]) + p[1] + p[2]) << 16) / (1500 + s[0] + s[1] + s[2]);
        int64_t f[3];
        for (int k = 0; k < 3; ++k) {
          // The neighbourhood's colour at the pixel's own brightness. In a flat 100, 100, 100 area
          // u is 2621 and a is 99; the steps below then bring all three channels to 77.
          const int64_t a = (u * s[k]) >> 16;
          const int64_t g = apply_foveon_curve(a - p[k], kCurve1) + p[k] - 13 - (k == 1 ? 1 : 0);
          f[k] = g - apply_foveon_curve(g, kCurve2);
        }
        // Mean with the middle channel counted twice; the channels are then pulled toward it by at
        // most 8.
        const int64_t m = sshr(f[0] + 2 * f[1] + f[2], 2);
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint16_t>(clampTo(f[k] - apply_foveon_curve(f[k] - m, kCurve2), 65535));
      }
    }
  }

  // 5. Output matrix.
  for (auto& p : c.Image) {
    // A copy, because p is overwritten while the later rows still need all three inputs.
    const int64_t v[3] = {p[0], p[1], p[2]};
    for (int j = 0; j < 3; ++j)
      p[j] = static_cast<uint16_t>(clampTo(sshr(kOutput[j][0] * v[0] + kOutput[j][1] * v[1] + kOutput[j][2] * v[2] + 4096, 13), 24000));
  }

  // 6. A sixteenth-size picture, smoothed from the bottom up.
  const int64_t lowH = height / 4, lowW = width / 4;
  // A picture under 4 pixels high or wide gives a size of 0, for which RawBuffer raises.
  std::vector<std::array<int64_t, 3>> low = RawBuffer<std::array<int64_t, 3>>(lowH * lowW, "foveon_interpolate()");
  // Bottom up, since each block mixes in the finished block below. s sums 16 pixels, so the
  // weights are 1840 + 16 · 141 = 4096, and a flat 100 stays 100.
  for (int64_t br = lowH - 1; br >= 0; --br)
    for (int64_t bc = 0; bc < lowW; ++bc) {
      int64_t s[3] = {0, 0, 0};
      for (int64_t r = br * 4; r < br * 4 + 4; ++r)
        for (int64_t col = bc * 4; col < bc * 4 + 4; ++col)
          for (int k = 0; k < 3; ++k) s[k] += px(r, col)[k];
      auto& out = low[static_cast<size_t>(br * lowW + bc)];
      for (int k = 0; k < 3; ++k)
        out[k] = br == lowH - 1 ? s[k] >> 4 : (1840 * low[static_cast<size_t>((br + 1) * lowW + bc)][k] + 141 * s[k]) >> 12;
    }

  // 7. Recombination with the smoothed picture.
  const int64_t rows = lowH * 4, cols = lowW * 4;
  std::vector<std::array<int64_t, 3>> a(static_cast<size_t>(cols)), b(static_cast<size_t>(cols)), smooth(static_cast<size_t>(cols));
  static constexpr std::span<const int16_t> kDetail[3] = {kCurve3, kCurve4, kCurve5};
  for (int64_t row = 0; row < rows; ++row) {
    if ((row & 3) == 0) {
      // Smooths right to left into a, then left to right into b. The weights 1485 and 6707 sum to
      // 8192; starting from 0, a flat 100 gives 18 at the last column and climbs from there.
      int64_t h[3] = {0, 0, 0};
      for (int64_t col = cols - 1; col >= 0; --col)
        for (int k = 0; k < 3; ++k) {
          h[k] = (1485 * low[static_cast<size_t>((row / 4) * lowW + col / 4)][k] + 6707 * h[k]) >> 13;
          a[static_cast<size_t>(col)][k] = h[k];
        }
      h[0] = h[1] = h[2] = 0;
      for (int64_t col = 0; col < cols; ++col)
        for (int k = 0; k < 3; ++k) {
          h[k] = (1485 * a[static_cast<size_t>(col)][k] + 6707 * h[k]) >> 13;
          b[static_cast<size_t>(col)][k] = h[k];
        }
    }
    // Carries the smoothing down from row to row, so rows must run in order; b changes every
    // fourth row.
    for (int64_t col = 0; col < cols; ++col)
      for (int k = 0; k < 3; ++k) {
        int64_t& r = smooth[static_cast<size_t>(col)][k];
        r = row == 0 ? b[static_cast<size_t>(col)][k] : (6707 * r + 1485 * b[static_cast<size_t>(col)][k]) >> 13;
      }
    for (int64_t col = 0; col < cols; ++col) {
      auto& p = px(row, col);
      const auto& r = smooth[static_cast<size_t>(col)];
      // Rescales the smoothed colour to the pixel's brightness, so mainly the ratio of its
      // channels counts, not its level.
      const int64_t v = ((60 + int64_t(p[0]) + p[1] + p[2]) << 16) / (60 + r[0] + r[1] + r[2]);
      int64_t t[3];
      for (int k = 0; k < 3; ++k) t[k] = apply_foveon_curve(sshr(v * r[k], 16) - p[k], kDetail[k]);
      // An eighth of the summed corrections is taken back from all channels: 8, 4, 4 gives m = 2
      // and adds 6, 2, 2.
      const int64_t m = sshr(t[0] + t[1] + t[2], 3);
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint16_t>(clampTo(p[k] + t[k] - m, 65535));
    }
  }
}
