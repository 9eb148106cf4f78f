// Sensor data that are all dark, as a shot with the lens capped gives, are a
// black picture when the file names its camera. A file known by its size
// alone that holds only zeros says nothing of a camera: refused, like a
// loader that finds no sensor data at all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

TEST(RawDarkFrames, AllDarkSensorDataOfANamedCameraAreABlackPicture) {
  const std::vector<uint16_t> dark(64 * 48, 0);
  const struct {
    const char* name;
    Bytes file;
    bool loads;
  } cases[] = {
      {"Leaf words", LeafFile(64, 48, dark), true},
      {"Nucore words", NucoreFile(64, 48, dark), true},
      // Headerless files of a camera's size: Kodak curve bytes, eight-bit.
      {"Kodak DC20 size, all 0", Bytes(62464, 0), false},
      {"Creative PC-CAM 600 size, all 0", Bytes(787456, 0), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Decode d;
    d.Run(k.file);
    if (!k.loads) {
      EXPECT_TRUE(d.aborting);
      EXPECT_EQ(d.reason, "the camera's sensor data could not be read");
      EXPECT_TRUE(d.bitmap.IsUnallocated());
      continue;
    }
    ASSERT_FALSE(d.aborting) << d.reason;
    ASSERT_EQ(d.bitmap.Width(), 62);
    ASSERT_EQ(d.bitmap.Height(), 46);
    for (int y = 0; y < d.bitmap.Height(); ++y) {
      const uint8_t* p = d.bitmap.Scanline(y);
      for (int x = 0; x < 3 * d.bitmap.Width(); ++x) ASSERT_EQ(p[x], 0) << x / 3 << "," << y;
    }
  }
}

// Dark data now reach the colour steps: no step divides by their zero sums
// or means, and they stay black.
TEST(RawDarkFrames, ColourStepsKeepDarkDataBlack) {
  const struct {
    const char* name;
    bool foveon, autoWb, whiteSample, fourColours;
  } cases[] = {
      {"camera multipliers", false, false, false, false},
      {"automatic balance", false, true, false, false},
      {"the white sample's means", false, false, true, false},
      {"four colours", false, true, false, true},
      {"Foveon", true, false, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx x({});
    x.Area(16, 16, k.foveon ? 0 : (k.fourColours ? 0xB4B4B4B4 : 0x94949494));
    x.c.IsFoveon = k.foveon;
    x.c.Colors = k.fourColours ? 4 : 3;
    x.c.UseAutoWB = k.autoWb;
    if (k.whiteSample) x.c.CameraRed = -1;
    if (k.foveon)
      foveon_interpolate(x.c);
    else
      ScaleChannels(x.c);
    if (!k.foveon) interpolate_bilinear(x.c);
    ConvertToRgb(x.c);
    for (const auto& p : x.c.Image)
      for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(p[size_t(ch)], 0) << ch;
  }
}

// A dark frame in the Fuji diagonal layout shows no corner to turn about:
// the rotation keeps it as it is, black, in either depth.
TEST(RawDarkFrames, FujiLayoutOfADarkFrameIsKept) {
  for (TIEBitmapPixelFormat format : {ie24RGB, ieRGB48}) {
    TIEBitmap b(300, 200, format);
    b.Fill(0);
    RotateFujiLayout(b);
    ASSERT_EQ(b.Width(), 300);
    ASSERT_EQ(b.Height(), 200);
    ASSERT_EQ(b.PixelFormat(), format);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300 * (format == ie24RGB ? 3 : 6); ++x) ASSERT_EQ(b.Scanline(y)[x], 0);
  }
}

}  // namespace
