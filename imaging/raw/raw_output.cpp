// From sensor colours to the caller's picture: RGB with a brightness
// value, the white point from the brightness histogram, the tone table of
// brightness and gamma, and the Fuji layout turned upright.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "imaging/raw/raw_decoder.h"

namespace {

// Turns the sensor colours in c.Image into a finished bitmap. ConvertToRgb has to run first: it
// leaves RGB in components 0 to 2 and brightness in component 3, and counts the brightness values
// in the histogram. WriteRawOutput takes its white point from that histogram, scales each pixel by
// a factor looked up from its brightness, and then releases c.Image, so it can run only once for
// each load. RotateFujiLayout needs nothing but the resulting bitmap. The first two must use the
// same Trim, since pixels in the border get no brightness.
int32_t limitTo(double v, int32_t hi) {
  // The negated test also sends NaN to 0, where converting it to an integer would be undefined.
  if (!(v > 0)) return 0;
  return v >= hi ? hi : static_cast<int32_t>(v);
}

}  // namespace

void ConvertToRgb(TRawContext& c) {
  if (c.DocumentMode) c.Colors = 1;
  c.Histogram.fill(0);
  const int colors = std::clamp(c.Colors, 1, 4);
  const int32_t white = c.WhiteLevel;
  for (int32_t row = c.Trim; row < c.Height - c.Trim; ++row)
    for (int32_t col = c.Trim; col < c.Width - c.Trim; ++col) {
      auto& px = c.Image[static_cast<size_t>(int64_t(row) * c.Width + col)];
      // The second and fourth colours are averaged here, before component 3 is overwritten with
      // the brightness.
      if (colors == 4 && !c.UseMatrix) px[1] = static_cast<uint16_t>((px[1] + px[3]) >> 1);
      double rgb[3];
      bool computed = true;
      if (colors == 1) {
        // In document mode only the component under the pixel's own filter is used, so no colour
        // from the neighbours enters.
        const uint16_t v = c.DocumentMode ? px[c.FilterColor(row, col)] : px[0];
        rgb[0] = rgb[1] = rgb[2] = v;
      } else if (c.UseMatrix) {
        for (int r = 0; r < 3; ++r) {
          double v = 0;
          for (int k = 0; k < colors; ++k) v += px[k] * static_cast<double>(c.ColorMatrix[r][k]);
          rgb[r] = v;
        }
      } else if (c.IsCmy) {
        const int32_t c0 = px[0], c1 = px[1], c2 = px[2];
        // Each output is the sum of two components less the third: 100, 80, 60 gives 120, 40, 80.
        // Negative results are limited to 0 below.
        rgb[0] = c0 + c1 - c2;
        rgb[1] = c1 + c2 - c0;
        rgb[2] = c2 + c0 - c1;
      } else {
        // The components already serve as RGB here and are left as they are, without the limit to
        // the white level.
        computed = false;
      }
      if (computed)
        for (int r = 0; r < 3; ++r) px[r] = static_cast<uint16_t>(limitTo(rgb[r], white));
      // Halving keeps the result within 16 bits: three components of 65535 give about 56755.
      const double b = std::sqrt(double(px[0]) * px[0] + double(px[1]) * px[1] + double(px[2]) * px[2]) / 2;
      px[3] = static_cast<uint16_t>(limitTo(b, 65535));
      // Dropping 3 bits maps 0..65535 onto bins 0..8191, the range WriteRawOutput walks.
      ++c.Histogram[px[3] >> 3];
    }
}

void WriteRawOutput(TRawContext& c, TIEBitmap& bitmap, bool native16) {
  const char* routine = native16 ? "write_ppm16()" : "write_ppm()";
  // White point: the brightness below which all but the top 1 % (0.5 % for
  // Fuji) of the pixels lie.
  const double share = c.Make == "FUJIFILM" ? 0.005 : 0.01;
  const int64_t limit = static_cast<int64_t>(share * c.Width * c.Height);
  // Walks down from the brightest bin until more than the allowed number of pixels has been
  // passed. For 1000 by 1000 pixels at 1 % it stops at the bin that takes the total above 10000,
  // or at bin 0.
  int value = 8191;
  int64_t total = 0;
  for (;; --value) {
    total += c.Histogram[static_cast<size_t>(value)];
    if (total > limit || value == 0) break;
  }
  // A bin is 8 brightness steps wide, so max is twice the brightness at the white point. Bin 1000
  // stands for brightness 8000 and gives 16000, and the i * 2 / max below is then exactly 1.
  double max = value << 4;
  // An all-black picture would otherwise divide by zero.
  if (max == 0) max = 1;
  // With a max of 16000 and a Brightness of 1, a grey pixel at the white point has components of
  // about 9238, which this factor brings to about 255.
  const double mul = c.Brightness * 442.0 / max;
  // The curve is worked out only for the brightness values the picture
  // holds: a small picture needs a few of the 65536 powers.
  uint16_t brightest = 0;
  for (const auto& px : c.Image) brightest = std::max(brightest, px[3]);
  std::vector<double> tone = RawBuffer<double>(int64_t(brightest) + 1, routine);
  std::vector<uint8_t> toneKnown = RawBuffer<uint8_t>(int64_t(brightest) + 1, routine);
  // Entry 0 counts as known so that a power of zero is never worked out; with a Gamma below 1 the
  // exponent is negative.
  toneKnown[0] = 1;
  auto toneOf = [&](uint16_t i) {
    if (!toneKnown[i]) {
      // The exponent is Gamma - 1 because the result multiplies the colour, which contributes the
      // remaining power itself. One factor for all three components keeps their ratios until the
      // limit cuts in.
      const double t = static_cast<double>(IEPower(i * 2.0 / max, static_cast<double>(c.Gamma) - 1)) * mul;
      tone[i] = native16 ? t / 255 * 65535 : t;
      toneKnown[i] = 1;
    }
    return tone[i];
  };

  // The enlarged size is worked out in 64 bits and checked against the pixel budget before it is
  // narrowed for the allocation.
  const int64_t outWidth = int64_t(c.Width - 2 * c.Trim) * c.XMag;
  const int64_t outHeight = int64_t(c.Height - 2 * c.Trim) * c.YMag;
  if (!IEPixelBudget(outWidth, outHeight)) RawOutOfMemory(routine);
  if (!bitmap.AllocateAsDecoded(static_cast<int32_t>(outWidth), static_cast<int32_t>(outHeight), native16 ? ieRGB48 : ie24RGB))
    RawOutOfMemory(routine);
  const int32_t hi = native16 ? 65535 : 255;
  std::vector<uint16_t> row16;
  std::vector<uint8_t> row8;
  if (native16)
    row16 = RawBuffer<uint16_t>(outWidth * 3, routine);
  else
    row8 = RawBuffer<uint8_t>(outWidth * 3, routine);
  int32_t outRow = 0;
  for (int32_t row = c.Trim; row < c.Height - c.Trim; ++row) {
    int64_t o = 0;
    for (int32_t col = c.Trim; col < c.Width - c.Trim; ++col) {
      const auto& px = c.Image[static_cast<size_t>(int64_t(row) * c.Width + col)];
      const double f = toneOf(px[3]);
      int32_t v[3];
      for (int k = 0; k < 3; ++k) v[k] = limitTo(px[k] * f, hi);
      // Pixels are repeated XMag times within the row buffer, and the finished row is then written
      // YMag times, so the tone work is done once for each source pixel.
      for (int m = 0; m < c.XMag; ++m)
        for (int k = 0; k < 3; ++k) {
          if (native16)
            row16[static_cast<size_t>(o)] = static_cast<uint16_t>(v[k]);
          else
            row8[static_cast<size_t>(o)] = static_cast<uint8_t>(v[k]);
          ++o;
        }
    }
    for (int m = 0; m < c.YMag; ++m, ++outRow) {
      uint8_t* dst = bitmap.Scanline(outRow);
      // 48-bit rows keep the order red, green, blue; 24-bit rows have red and blue exchanged as
      // they are copied.
      if (native16)
        std::memcpy(dst, row16.data(), static_cast<size_t>(outWidth) * 6);
      else
        IECopySwapRB(dst, row8.data(), static_cast<int32_t>(outWidth));
    }
  }
  // The sensor data is no longer needed; clear alone would keep its memory reserved.
  c.Image.clear();
  c.Image.shrink_to_fit();
}

void RotateFujiLayout(TIEBitmap& bitmap) {
  const TIEBitmapPixelFormat format = bitmap.PixelFormat();
  if (format != ie24RGB && format != ieRGB48) return;
  const int32_t bpp = format == ieRGB48 ? 6 : 3;
  const int32_t comps = 3, compBytes = bpp / 3;
  const int32_t W = bitmap.Width(), H = bitmap.Height();
  if (W <= 0 || H <= 0) return;

  auto isZero = [&](const uint8_t* p) {
    for (int i = 0; i < bpp; ++i)
      if (p[i]) return false;
    return true;
  };
  const uint8_t* top = bitmap.Scanline(0);
  // The extent of the turned picture is read from the first row, where pixels of exact zero count
  // as empty corner. A row that is entirely zero ends with last at 0, and the bitmap is then left
  // alone.
  int32_t left = 0;
  while (left < W && isZero(top + int64_t(left) * bpp)) ++left;
  if (left == W) left = 0;
  int32_t last = W - 1;
  while (last > 0 && isZero(top + int64_t(last) * bpp)) --last;
  const int64_t half = last;
  const int64_t rows = 2 * (int64_t(W) - left) - 4;
  // Too small to hold a turned picture: it stays as it is.
  if (rows < 2 || half < 1 || !IEPixelBudget(2 * half, rows)) return;

  std::vector<uint8_t> mid = RawBuffer<uint8_t>(rows * half * bpp, "RotateFujiLayout()");
  for (int32_t r = 0; r < H; ++r) {
    const uint8_t* src = bitmap.Scanline(r);
    for (int32_t f = 0; f < W; ++f) {
      // Moving along one source diagonal changes the row g, along the other the column o. With
      // last at 60, source pixel (0, 60) goes to row 5, column 59, and (1, 60) to row 6, column
      // 59. Pixels falling outside the turned area are dropped.
      const int64_t g = int64_t(r) + f - last + 5;
      const int64_t o = (int64_t(f) + half - r - 1) / 2;
      if (g >= 0 && g < rows && o >= 0 && o < half)
        std::memcpy(&mid[static_cast<size_t>((g * half + o) * bpp)], src + int64_t(f) * bpp, static_cast<size_t>(bpp));
    }
  }
  auto at = [&](int64_t j, int64_t i) { return &mid[static_cast<size_t>((j * half + i) * bpp)]; };
  auto comp = [&](const uint8_t* p, int k) -> uint32_t {
    if (compBytes == 1) return p[k];
    uint16_t v;
    // Copied through memcpy because the byte buffer promises no alignment for 16-bit access.
    std::memcpy(&v, p + 2 * k, 2);
    return v;
  };

  const int64_t outWidth = 2 * half;
  TIEBitmap turned;
  // On failure the caller's bitmap is still untouched, as it is replaced only at the very end.
  if (!turned.Allocate(static_cast<int32_t>(outWidth), static_cast<int32_t>(rows), format)) return;
  std::vector<uint8_t> line = RawBuffer<uint8_t>(outWidth * bpp, "RotateFujiLayout()");
  for (int64_t j = 1; j < rows; ++j) {
    for (int64_t l = 1; l < outWidth; ++l) {
      uint8_t* out = &line[static_cast<size_t>(l * bpp)];
      // The packed rows supply every second output pixel, in a checkerboard. The pixels between
      // them become the mean of their four neighbours.
      if (((j + l) & 1) == 0) {
        std::memcpy(out, at(j, l / 2), static_cast<size_t>(bpp));
      } else if (j <= rows - 2 && l <= outWidth - 2) {
        // Samples sit at odd columns in odd rows and at even columns in even rows, so the left and
        // right neighbours have different indexes. For j = 1, l = 4 they are 1 and 2; for j = 2, l
        // = 5 they are 2 and 3.
        const int64_t h0 = (j & 1) ? l / 2 - 1 : l / 2, h1 = h0 + 1;
        for (int k = 0; k < comps; ++k) {
          const uint32_t s = comp(at(j - 1, l / 2), k) + comp(at(j + 1, l / 2), k) + comp(at(j, h0), k) +
                             comp(at(j, h1), k);
          if (compBytes == 1) {
            out[k] = static_cast<uint8_t>(s >> 2);
          } else {
            const uint16_t v = static_cast<uint16_t>(s >> 2);
            std::memcpy(out + 2 * k, &v, 2);
          }
        }
      }
    }
    std::memcpy(turned.Scanline(static_cast<int32_t>(j - 1)), line.data(), line.size());
  }
  // Rows are written one place higher than they are computed, so the last row gets no data and has
  // to be cleared.
  std::memset(turned.Scanline(static_cast<int32_t>(rows - 1)), 0, line.size());
  bitmap.Assign(&turned);
}
