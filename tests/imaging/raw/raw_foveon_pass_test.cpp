// The Foveon pass on an 8 x 8 picture, every step reached (the windowed
// steps need five rows and columns): the values worked out step by step
// from the pass's rules by an independent calculation.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "imaging/core/streams.h"
#include "imaging/raw/raw_decoder.h"

namespace {

// Fills an 8 x 8 picture of three channels from a formula, runs foveon_interpolate on it in place
// and compares the 192 results with a stored table. The context is set up by hand instead of by
// identifying a file, so the sizes and the pixels must be in place before the call. The comparison
// is exact: a change in rounding that moves a value by 1 fails here.
TEST(RawFoveonPass, EightByEightThroughEveryStep) {
  static constexpr uint16_t kWant[8][8][3] = {
      {{1056, 712, 1722}, {30, 13, 262}, {511, 356, 961}, {1772, 1157, 2707},
       {68, 78, 378}, {631, 431, 1122}, {1889, 1226, 2869}, {189, 161, 538}},
      {{424, 293, 854}, {497, 345, 953}, {1761, 1150, 2687}, {54, 71, 363},
       {617, 423, 1112}, {1877, 1219, 2853}, {175, 153, 523}, {736, 498, 1265}},
      {{449, 313, 888}, {1752, 1147, 2644}, {37, 83, 239}, {549, 464, 1009},
       {2107, 914, 2891}, {17, 273, 402}, {725, 490, 1256}, {1983, 1284, 2990}},
      {{1138, 769, 1829}, {26, 83, 338}, {539, 460, 985}, {2110, 888, 2880},
       {17, 243, 393}, {658, 534, 1161}, {1970, 1279, 2975}, {272, 215, 652}},
      {{500, 350, 962}, {579, 397, 1062}, {2097, 883, 2861}, {17, 219, 377},
       {645, 525, 1143}, {2204, 969, 3020}, {260, 207, 635}, {814, 552, 1382}},
      {{526, 368, 1001}, {1834, 1197, 2753}, {18, 195, 368}, {634, 517, 1125},
       {2206, 943, 3002}, {244, 222, 514}, {806, 540, 1371}, {2066, 1334, 3095}},
      {{1224, 819, 1935}, {113, 134, 453}, {675, 457, 1190}, {1937, 1254, 2927},
       {238, 189, 603}, {796, 537, 1348}, {2053, 1324, 3086}, {358, 265, 762}},
      {{577, 406, 1075}, {659, 451, 1170}, {1924, 1250, 2908}, {225, 182, 586},
       {784, 527, 1334}, {2042, 1320, 3067}, {345, 258, 747}, {895, 604, 1496}},
  };
  // An empty stream, needed only because the context is built on one; the pixels come from the
  // loop below.
  TIEMemStream mem(nullptr, 0);
  TRawStream in(mem);
  TRawContext c(in);
  c.Width = c.IWidth = c.Height = c.IHeight = 8;
  c.Image.resize(64);
  // The remainder never wraps, as its largest operand is 7 * 37 + 7 * 53 + 2 * 101 = 832. Pixel
  // (0, 0) starts as 1400, 1501, 1602, with the 900 that lifts every third diagonal above its
  // neighbours.
  for (int r = 0; r < 8; ++r)
    for (int col = 0; col < 8; ++col)
      for (int k = 0; k < 3; ++k)
        c.Image[size_t(r * 8 + col)][size_t(k)] =
            uint16_t((r * 37 + col * 53 + k * 101) % 3000 + 500 + ((r + col) % 3 == 0 ? 900 : 0));
  foveon_interpolate(c);
  for (int r = 0; r < 8; ++r)
    for (int col = 0; col < 8; ++col)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(c.Image[size_t(r * 8 + col)][size_t(k)], kWant[r][col][k]) << r << "," << col << "," << k;
}

}  // namespace
