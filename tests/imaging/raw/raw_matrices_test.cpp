// The colour matrices the camera rules set (each marks the camera as one
// computed through a matrix, and the four-colour one undoes the sensor) and
// the conversion of sensor channels to red, green, blue by kind of camera.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "imaging/core/streams.h"
#include "imaging/raw/raw_decoder.h"

namespace {

TEST(RawMatrices, EntriesAndTheInverseOfTheSensor) {
  TIEMemStream mem(nullptr, 0);
  TRawStream in(mem);
  struct Case {
    const char* name;
    void (*set)(TRawContext&);
    int row, col;
    float want;
  };
  const Case cases[] = {
      {"DC20 blend at one half", [](TRawContext& c) { blend_dc20_matrix(c, 0.5f); }, 0, 0, 1.625f},
      {"DC20 blend at one half, green row", [](TRawContext& c) { blend_dc20_matrix(c, 0.5f); }, 1, 2, 0.625f},
      {"DC20 blend at 0 is the plain filter", [](TRawContext& c) { blend_dc20_matrix(c, 0); }, 2, 3, 1.0f},
      {"Coolpix", set_coolpix_matrix, 2, 2, 2.941367f},
      {"Sony", set_sony_matrix, 0, 3, -0.471747f},
      {"Sigma by the multipliers", set_sigma_matrix, 2, 2, 3 * 1.161781f},
      {"Sigma's fourth column is 0", set_sigma_matrix, 1, 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TRawContext c(in);
    c.ChannelMultipliers[0] = 2;
    c.ChannelMultipliers[2] = 3;
    k.set(c);
    EXPECT_TRUE(c.UseMatrix);
    EXPECT_FLOAT_EQ(c.ColorMatrix[k.row][k.col], k.want);
  }
  // The four-colour matrix times the sensor's response is the identity.
  static constexpr double G[4][3] = {{0.11, 0.86, 0.08}, {0.50, 0.29, 0.51}, {0.11, 0.92, 0.75}, {0.81, 0.98, 0.08}};
  TRawContext c(in);
  invert_cmyg_matrix(c);
  EXPECT_TRUE(c.UseMatrix);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += c.ColorMatrix[i][k] * G[k][j];
      EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-5) << i << "," << j;
    }
}

// One pixel through the conversion: its red, green, blue, the brightness in
// the fourth channel and the histogram bin it counts in.
TEST(RawMatrices, ConversionToRgbByKind) {
  TIEMemStream mem(nullptr, 0);
  TRawStream in(mem);
  struct Case {
    const char* name;
    int colors;
    bool matrix, cmy;
    int32_t white;
    std::array<uint16_t, 4> in, out;
  };
  const Case cases[] = {
      {"four colours without a matrix merge the greens", 4, false, false, 0x4000, {100, 200, 300, 400},
       {100, 300, 300, 217}},
      {"one colour is grey, held to the white level", 1, false, false, 400, {500, 0, 0, 0}, {400, 400, 400, 346}},
      {"a matrix, negative results held to 0", 3, true, false, 0x4000, {100, 200, 300, 0}, {200, 200, 0, 141}},
      {"cyan, magenta, yellow, held to the white level", 3, false, true, 300, {100, 200, 250, 0},
       {50, 300, 150, 169}},
      {"red, green, blue stay, above the white level too", 3, false, false, 500, {1000, 2000, 3000, 0},
       {1000, 2000, 3000, 1870}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TRawContext c(in);
    c.Width = c.Height = 1;
    c.Trim = 0;
    c.Colors = k.colors;
    c.IsCmy = k.cmy;
    c.WhiteLevel = k.white;
    if (k.matrix) {
      c.UseMatrix = true;
      c.ColorMatrix[0][0] = 2;
      c.ColorMatrix[1][1] = 1;
      c.ColorMatrix[2][2] = -1;
    }
    c.Image.assign(1, k.in);
    ConvertToRgb(c);
    EXPECT_EQ(c.Image[0], k.out);
    EXPECT_EQ(c.Histogram[k.out[3] >> 3], 1);
  }
}

}  // namespace
