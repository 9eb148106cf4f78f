// Sensor data that are all dark, as a shot with the lens capped gives, are a
// black picture; a loader that finds no sensor data at all is a refused file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

}  // namespace
