#pragma once
// Pictures ImageMagick writes in a test, and the check that a reader decodes
// them to the pixels ImageMagick decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

// The size of every such picture: a fractal plasma, so that runs, single
// pixels and every colour meet the reader.
inline constexpr int kMagickWidth = 23, kMagickHeight = 17;

// Writes `spec` ("name.ext", or "coder:name.ext" to choose ImageMagick's
// coder) in the folder with the plasma's seed and further options; returns
// the file's path, empty when ImageMagick failed.
inline std::string MakeMagickPicture(TempDir& dir, const std::string& spec, int seed, const std::string& options) {
  const size_t colon = spec.find(':');
  const std::string prefix = colon == std::string::npos ? "" : spec.substr(0, colon + 1);
  const std::string file = dir.File(colon == std::string::npos ? spec : spec.substr(colon + 1));
  const std::string size = std::to_string(kMagickWidth) + "x" + std::to_string(kMagickHeight);
  if (!extools::Run("convert -size " + size + " plasma:fractal -seed " + std::to_string(seed) + " " + options + " '" +
                    prefix + file + "'"))
    return "";
  return file;
}

// The bitmap holds the pixels ImageMagick decodes the file to, each sample
// within `tolerance`.
inline void ExpectDecodedLikeMagick(TIEBitmap& bitmap, const std::string& file, int tolerance) {
  const auto expected = extools::MagickRgb(file);
  ASSERT_EQ(expected.size(), size_t(kMagickWidth) * kMagickHeight * 3) << file;
  for (int y = 0; y < kMagickHeight; ++y)
    for (int x = 0; x < kMagickWidth; ++x) {
      const uint8_t* e = &expected[(static_cast<size_t>(y) * kMagickWidth + x) * 3];
      const TRGB got = bitmap.ReadColorAt(x, y);
      ASSERT_LE(std::abs(got.r - e[0]), tolerance) << file << " at " << x << "," << y;
      ASSERT_LE(std::abs(got.g - e[1]), tolerance) << file << " at " << x << "," << y;
      ASSERT_LE(std::abs(got.b - e[2]), tolerance) << file << " at " << x << "," << y;
    }
}
