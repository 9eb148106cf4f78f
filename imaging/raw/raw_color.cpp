// From raw sensor values to full sensor-colour pixels: colour matrices,
// black level and white balance, and the bilinear filling of the channels
// the filter array did not sample.
#include <algorithm>
#include <cmath>

#include "imaging/raw/raw_decoder.h"

namespace {

// Every matrix below is installed through here. Setting UseMatrix also makes ScaleChannels leave
// RedScale and BlueScale out of the multipliers.
void setMatrix(TRawContext& c, const float (&m)[3][4]) {
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) c.ColorMatrix[r][k] = m[r][k];
  c.UseMatrix = true;
}

// A scaled sample limited to 0..limit; NaN and infinities of damaged white
// balance never reach an integer conversion.
uint16_t clampSample(double v, int32_t limit) {
  // Written as a negated test so that NaN, which fails every comparison, becomes 0 together with
  // zero and negative values.
  if (!(v > 0)) return 0;
  // Infinity ends here too. The clamp keeps a negative limit, possible when black exceeds white,
  // from wrapping to a large value.
  if (v > limit) return static_cast<uint16_t>(std::clamp(limit, 0, 65535));
  return static_cast<uint16_t>(static_cast<int32_t>(v));
}

// Multipliers that bring every channel's mean to the largest one; channels
// without samples (or a zero mean) keep theirs.
void balanceByMeans(TRawContext& c, const double* sum, const int64_t* count) {
  // Means of 400, 800 and 500 give multipliers 2, 1 and 1.6. When no channel has a positive mean,
  // all multipliers stay as they were.
  double mean[4] = {};
  double largest = 0;
  for (int k = 0; k < c.Colors; ++k) {
    if (count[k] > 0) mean[k] = sum[k] / static_cast<double>(count[k]);
    largest = std::max(largest, mean[k]);
  }
  for (int k = 0; k < c.Colors; ++k)
    if (mean[k] > 0) c.ChannelMultipliers[k] = static_cast<float>(largest / mean[k]);
}

}  // namespace

// Blends linearly between F (k = 0) and A (k = 1). The rows of both sum to 1, so those of any
// blend do too: k = 0.5 makes the first row 1.625, 0.375, -0.875, -0.125.
void blend_dc20_matrix(TRawContext& c, float k) {
  static constexpr float A[3][4] = {{2.25f, 0.75f, -1.75f, -0.25f},
                                    {-0.25f, 0.75f, 0.75f, -0.25f},
                                    {-0.25f, -1.75f, 0.75f, 2.25f}};
  static constexpr float F[3][4] = {{1, 0, 0, 0}, {0, 0.5f, 0.5f, 0}, {0, 0, 0, 1}};
  float m[3][4];
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 4; ++j) m[r][j] = A[r][j] * k + F[r][j] * (1 - k);
  setMatrix(c, m);
}

void set_coolpix_matrix(TRawContext& c) {
  static constexpr float m[3][4] = {{-1.936280f, 1.800443f, -1.448486f, 2.584324f},
                                    {1.405365f, -0.524955f, -0.289090f, 0.408680f},
                                    {-1.204965f, 1.082304f, 2.941367f, -1.818705f}};
  setMatrix(c, m);
}

void set_sony_matrix(TRawContext& c) {
  static constexpr float m[3][4] = {{1.321918f, 0, 0.149829f, -0.471747f},
                                    {-0.288764f, 1.129213f, -0.486517f, 0.646067f},
                                    {0.061336f, -0.199343f, 1.138007f, 0}};
  setMatrix(c, m);
}

// The channel multipliers are baked into the rows as they stand at the call, so they must be set
// before it; later changes do not reach the matrix. The fourth column stays 0.
void set_sigma_matrix(TRawContext& c) {
  static constexpr float S[3][3] = {{2.034395f, -0.727533f, -0.306746f},
                                    {-0.228719f, 1.231793f, -0.002829f},
                                    {-0.008615f, -0.153336f, 1.161781f}};
  float m[3][4] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = c.ChannelMultipliers[i] * S[i][j];
  setMatrix(c, m);
}

// The sensor's response G (rows green, magenta, cyan, yellow; columns red,
// green, blue) inverted in the least-squares sense: (GtG)^-1 Gt.
void invert_cmyg_matrix(TRawContext& c) {
  static constexpr double G[4][3] = {{0.11, 0.86, 0.08}, {0.50, 0.29, 0.51}, {0.11, 0.92, 0.75}, {0.81, 0.98, 0.08}};
  double a[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) a[i][j] += G[k][i] * G[k][j];
  // Inverse of the symmetric 3x3 matrix by cofactors.
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  double inv[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Taking the indices cyclically builds the cofactor's sign in, and taking rows from j and
      // columns from i transposes it, as an inverse needs.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      inv[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
    }
  float m[3][4];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) {
      double v = 0;
      for (int j = 0; j < 3; ++j) v += inv[i][j] * G[k][j];
      m[i][k] = static_cast<float>(v);
    }
  setMatrix(c, m);
}

// Must run once per decode, since it lowers WhiteLevel and rewrites the samples in place. It also
// has to precede interpolate_bilinear, because a 0 here means a channel that was not sampled.
void ScaleChannels(TRawContext& c) {
  c.WhiteLevel -= c.Black;
  const int colors = std::clamp(c.Colors, 1, 4);
  // A CameraRed of -1 means there are no camera values to use, so camera balance falls back to the
  // image's means.
  if (c.UseAutoWB || (c.UseCameraWB && c.CameraRed == -1)) {
    double sum[4] = {};
    int64_t count[4] = {};
    for (const auto& px : c.Image)
      for (int k = 0; k < colors; ++k) {
        if (px[k] == 0) continue;
        int32_t v = px[k] - c.Black;
        // Samples near clipping would skew the means. Both sides have black removed: with white
        // 4095 and black 95, raw values above 3995 are skipped.
        if (v > c.WhiteLevel - 100) continue;
        sum[k] += std::max(v, 0);
        ++count[k];
      }
    balanceByMeans(c, sum, count);
  }
  // Runs after the automatic balance and replaces its multipliers when both are asked for and the
  // camera values are usable.
  if (c.UseCameraWB && c.CameraRed != -1) {
    double sum[4] = {};
    int64_t count[4] = {};
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col) {
        const int k = c.FilterColor(r, col);
        const int32_t v = c.WhiteSample[r][col] - c.Black;
        if (v > 0) sum[k] += v;
        ++count[k];
      }
    double mean[4] = {}, smallest = 0, largest = 0;
    for (int k = 0; k < colors; ++k) {
      mean[k] = count[k] > 0 ? sum[k] / static_cast<double>(count[k]) : 0;
      smallest = k == 0 ? mean[k] : std::min(smallest, mean[k]);
      largest = std::max(largest, mean[k]);
    }
    // A positive smallest mean shows that every colour was measured, and keeps the division below
    // from hitting zero. Otherwise the camera's red and blue factors serve, if neither is 0.
    if (smallest > 0) {
      for (int k = 0; k < colors; ++k) c.ChannelMultipliers[k] = static_cast<float>(largest / mean[k]);
    } else if (c.CameraRed != 0 && c.CameraBlue != 0) {
      c.ChannelMultipliers[0] = c.CameraRed;
      c.ChannelMultipliers[1] = 1;
      c.ChannelMultipliers[2] = c.CameraBlue;
      c.ChannelMultipliers[3] = 1;
    }
  }
  if (!c.UseMatrix) {
    c.ChannelMultipliers[0] *= c.RedScale;
    c.ChannelMultipliers[2] *= c.BlueScale;
  }
  double mul[4];
  for (int k = 0; k < 4; ++k) mul[k] = c.ChannelMultipliers[k];
  // Black comes off before scaling: 1095 with black 95 and multiplier 1.6 becomes 1600. Zeros are
  // skipped so that unsampled channels stay 0.
  for (auto& px : c.Image)
    for (int k = 0; k < colors; ++k)
      if (px[k] != 0) px[k] = clampSample(static_cast<double>(px[k] - c.Black) * mul[k], c.WhiteLevel);
}

// Works in place: it reads from each neighbour only the colour sampled there and never writes a
// pixel's own sampled colour, so filled values do not feed later ones. The outermost pixels are
// left unfilled; decodePixels sets Trim to 1 alongside.
void interpolate_bilinear(TRawContext& c) {
  struct Neighbour {
    int64_t Offset;
    int Shift, Color;
  };
  struct Table {
    Neighbour N[8];
    int Fill[4][2];  // colour, weight
    int FillCount = 0;
  };
  const int colors = std::clamp(c.Colors, 1, 4);
  const int64_t width = c.Width;
  Table tables[8][2];
  // One table per row modulo 8 and column parity, so the filter pattern must repeat within that.
  // Columns 1 and 2 cover both parities without a negative column.
  for (int row = 0; row < 8; ++row)
    for (int col = 1; col < 3; ++col) {
      Table& t = tables[row][col & 1];
      int weight[4] = {};
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (dy == 0 && dx == 0) continue;
          // Side neighbours get shift 1 (weight 2), diagonal ones shift 0 (weight 1).
          const int shift = (dy == 0) + (dx == 0);
          const int color = c.FilterColor(row + dy, col + dx);
          // Offsets count pixels of Image, so Width must be its row stride; decodePixels sets it
          // to IWidth first.
          t.N[n++] = {dy * width + dx, shift, color};
          weight[color] += 1 << shift;
        }
      const int own = c.FilterColor(row, col);
      for (int k = 0; k < colors; ++k)
        // A colour missing from the neighbourhood cannot be filled here.
        if (k != own && weight[k] > 0) {
          t.Fill[t.FillCount][0] = k;
          t.Fill[t.FillCount][1] = weight[k];
          ++t.FillCount;
        }
    }
  for (int32_t row = 1; row < c.Height - 1; ++row)
    for (int32_t col = 1; col < c.Width - 1; ++col) {
      const Table& t = tables[row & 7][col & 1];
      auto* px = &c.Image[static_cast<size_t>(int64_t(row) * width + col)];
      int32_t sum[4] = {};
      // Four side neighbours of 100, 110, 120 and 130 sum to 920, and their weight of 8 gives 115.
      for (const Neighbour& nb : t.N) sum[nb.Color] += px[nb.Offset][nb.Color] << nb.Shift;
      for (int i = 0; i < t.FillCount; ++i)
        (*px)[t.Fill[i][0]] = static_cast<uint16_t>(sum[t.Fill[i][0]] / t.Fill[i][1]);
    }
}
