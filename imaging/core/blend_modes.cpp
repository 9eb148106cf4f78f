/*
 * Combines a source pixel with a destination pixel and leaves the result in the destination.
 * IEApplyBlendMode does the plain copy, the single-channel copies and the HSL mixes itself, and
 * sends modes 1 to 30 through blendChannel, which sees one channel at a time. No state is kept
 * between calls.
 */
#include "imaging/core/blend_modes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"

namespace {

int32_t clampByte(int32_t v) { return std::clamp(v, 0, 255); }

// Modes 1 to 30: one rule per channel, s the source and d the destination.
int32_t blendChannel(int32_t s, int32_t d, TIEBlendMode mode) {
  switch (mode) {
    case 1: return std::min(d + s, 255);
    case 2: return std::abs(d - s);
    case 3: return d / std::max(s, 1);
    case 4: return (s * d) >> 8;
    case 5: return d | s;
    case 6: return d & s;
    case 7: return d ^ s;
    case 8: return std::max(d, s);
    case 9: return std::min(d, s);
    case 10: return (d + s) >> 1;
    case 11: return 255 - (((255 - d) * (255 - s)) >> 8);
    case 12: return 255 - std::abs(255 - s - d);
    case 13: return (d + s - (s * d) / 128) & 0xFF;
    case 14: return d >= 128 ? 255 - (((255 - d) * (255 - s)) >> 7) : (s * d) >> 7;
    case 15: return s >= 128 ? 255 - (((255 - d) * (255 - s)) >> 7) : (s * d) >> 7;
    case 16: {
      const double x = s / 255.0, y = d / 255.0;
      const double v = x >= 0.5 ? std::sqrt(y) * (2 * x - 1) + 2 * y * (1 - x) : y * y * (1 - 2 * x) + 2 * x * y;
      return clampByte(static_cast<int32_t>(v * 255));
    }
    case 17: {
      // The weight d moves the result from the product m towards the screen value of mode 11, c
      // being the gap between the two. For s = d = 128, m is 64, the screen value 192 and c 128,
      // so the result is 64 + 64 = 128.
      const int32_t m = (s * d) >> 8;
      const int32_t c = 255 - (((255 - d) * (255 - s)) >> 8) - m;
      return m + ((d * c) >> 8);
    }
    // The test for s = 255 must come first, because the divisor is 255 - s. With s = 128 and d =
    // 100, 25600 / 127 gives 201.
    case 18: return s == 255 ? 255 : std::min(255, (d * 256) / (255 - s));
    case 19: return s == 0 ? 0 : std::max(0, 255 - ((255 - d) << 8) / s);
    case 20: return d == 255 ? 255 : std::min(255, (s * 256) / (255 - d));
    case 21: return d == 0 ? 0 : std::max(0, 255 - ((255 - s) << 8) / d);
    case 22:
      if (s + d < 256) return s == 255 ? 255 : std::min(255, (d * 128) / (255 - s));
      // Here s + d is at least 256 and s at most 255, so d is at least 1 and the division cannot
      // be by zero. The same holds for s in mode 23.
      return std::max(0, 255 - ((255 - s) << 7) / d);
    case 23:
      if (s + d < 256) return d == 255 ? 255 : std::min(255, (s * 128) / (255 - d));
      return std::max(0, 255 - ((255 - d) << 7) / s);
    case 24: return s == 255 ? 255 : std::min(255, d * d / (255 - s));
    case 25: return d == 255 ? 255 : std::min(255, s * s / (255 - d));
    case 26: return s == 0 ? 0 : std::max(0, 255 - (255 - d) * (255 - d) / s);
    case 27: return d == 0 ? 0 : std::max(0, 255 - (255 - s) * (255 - s) / d);
    case 28: return clampByte(d + s - 256);
    case 29: return std::min(255, IECosineTable[s] + IECosineTable[d]);
    case 30: return clampByte(d + 2 * s - 256);
    default: return d;
  }
}

}  // namespace

void IEApplyBlendMode(TRGB source, TRGB& dest, TIEBlendMode mode) {
  if (mode == 0) {
    dest = source;
    return;
  }
  if (mode <= 30) {
    dest.r = static_cast<uint8_t>(clampByte(blendChannel(source.r, dest.r, mode)));
    dest.g = static_cast<uint8_t>(clampByte(blendChannel(source.g, dest.g, mode)));
    dest.b = static_cast<uint8_t>(clampByte(blendChannel(source.b, dest.b, mode)));
    return;
  }
  switch (mode) {
    case 31: dest.r = source.r; return;
    case 32: dest.g = source.g; return;
    case 33: dest.b = source.b; return;
    case 34:
    case 35:
    case 36:
    case 37: {
      double sh, ss, sl, dh, ds, dl;
      // Both pixels are taken apart before dest is assigned, since its own components go into the
      // new colour.
      IERGBToHSL(IERGBToInt(source), sh, ss, sl);
      IERGBToHSL(IERGBToInt(dest), dh, ds, dl);
      if (mode == 34) dest = IEHSLToRGB(sh, ds, dl);
      else if (mode == 35) dest = IEHSLToRGB(dh, ss, dl);
      else if (mode == 36) dest = IEHSLToRGB(sh, ss, dl);
      else dest = IEHSLToRGB(dh, ds, sl);
      return;
    }
    default: return;
  }
}
