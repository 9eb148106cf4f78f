#pragma once
// Our drawing of a 16-bit metafile next to another player's (libwmf's
// wmf2gd, at 100 × 100): each pixel is taken as the nearest of white, red,
// green and blue, and the pixels whose colours agree are counted.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "tests/imaging/io/external_tools.h"

namespace wmf2gd_compare {

// Index of the nearest of white, red, green, blue to red-green-blue bytes.
inline int Nearest(const uint8_t* rgb) {
  static const int palette[4][3] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < 4; ++i) {
    const int d = std::abs(rgb[0] - palette[i][0]) + std::abs(rgb[1] - palette[i][1]) + std::abs(rgb[2] - palette[i][2]);
    if (d < bestD) best = i, bestD = d;
  }
  return best;
}

// How many of the 10,000 pixels agree; -1 when the other player draws no
// picture. `flip`: ours is compared upside down.
inline int Agreement(const std::string& wmf, const std::string& png, TIEBitmap& ours, bool flip = false) {
  if (!extools::Run("wmf2gd -t png --maxwidth=100 --maxheight=100 --maxsize -o '" + png + "' '" + wmf + "'")) return -1;
  const std::vector<uint8_t> theirs = extools::MagickRgb(png);
  if (theirs.size() != 100u * 100 * 3 || ours.Width() != 100 || ours.Height() != 100) return -1;
  int agree = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const uint8_t* p = ours.Scanline(flip ? 99 - y : y) + 3 * x;  // blue, green, red
      const uint8_t mine[3] = {p[2], p[1], p[0]};
      agree += Nearest(mine) == Nearest(&theirs[size_t(y * 100 + x) * 3]);
    }
  return agree;
}

}  // namespace wmf2gd_compare
