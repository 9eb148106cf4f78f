// Sensor data that are all dark, as a shot with the lens capped gives, are a
// black picture; a loader that finds no sensor data at all is a refused file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

TEST(RawDarkFrames, AllDarkSensorDataAreABlackPicture) {
  // Headerless files known by their size, every sensor byte 0: eight-bit,
  // Kodak curve-byte and packed loaders.
  const struct {
    const char* camera;
    size_t size;
  } rows[] = {
      {"Kodak DC20", 62464},
      {"Creative PC-CAM 600", 787456},
      {"Casio QV-2000UX", 1976352},
      {"NIKON E950", 2465792},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.camera);
    Decode d;
    d.Run(Bytes(r.size, 0));
    ASSERT_FALSE(d.aborting) << d.reason;
    ASSERT_FALSE(d.bitmap.IsUnallocated());
    ASSERT_GT(d.bitmap.Width(), 0);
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
