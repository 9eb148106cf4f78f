// Rules of single loaders that depend on the model, the size or the
// compression: the Nikon second field, the byte after every tenth value,
// the Kodak black, the Canon low bits of the 2672-wide sensor.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

TEST(RawLoaderRules, NikonPackedFieldsAndGaps) {
  // An E model numbered below 5000 finds its second field at half the file.
  BitWriter first, second;
  for (uint32_t v : {100u, 101u}) first.Put(v, 12);
  for (uint32_t v : {102u, 103u}) second.Put(v, 12);
  Bytes b = first.Done();
  b.resize(32, 0);
  const Bytes s = second.Done();
  b.insert(b.end(), s.begin(), s.end());
  b.resize(64, 0);
  for (const char* model : {"E4300", "E5700"}) {
    SCOPED_TRACE(model);
    Ctx x(b);
    x.Area(1, 4);
    x.c.Model = model;
    nikon_packed_load_raw(x.c);
    const bool early = model[1] == '4';
    EXPECT_EQ(x.At(0, 0), 100 << 2);
    EXPECT_EQ(x.At(2, 0), 101 << 2);
    // The later model reads on behind the first field (zeros there).
    EXPECT_EQ(x.At(1, 0), early ? 102 << 2 : 0);
    EXPECT_EQ(x.At(3, 0), early ? 103 << 2 : 0);
  }
  // Compression 34713: one byte dropped after every tenth value.
  BitWriter w;
  for (uint32_t i = 0; i < 10; ++i) w.Put(200 + i, 12);
  w.Put(0xEE, 8);
  for (uint32_t i = 10; i < 12; ++i) w.Put(200 + i, 12);
  Ctx y(w.Done());
  y.Area(12, 1);
  y.c.TiffCompression = 34713;
  nikon_packed_load_raw(y.c);
  for (int col = 0; col < 12; ++col) EXPECT_EQ(y.At(0, col), (200 + col) << 2) << col;
}

TEST(RawLoaderRules, KodakCurveBytesBlackLevel) {
  struct Case {
    const char* model;
    int32_t black;
  };
  // Columns 0 and 3 are masked (10 and 40): mean 25, scaled by 4.
  for (const Case& k : {Case{"DCS TEST", 100}, Case{"DC25", 0}}) {
    SCOPED_TRACE(k.model);
    Ctx x(Bytes{10, 20, 30, 40});
    x.Area(2, 1, 0, 4);
    x.c.LeftMargin = 1;
    x.c.Model = k.model;
    kodak_easy_load_raw(x.c);
    EXPECT_EQ(x.At(0, 0), 20 * 4);
    EXPECT_EQ(x.At(0, 1), 30 * 4);
    EXPECT_EQ(x.c.Black, k.black);
  }
}

// Canon blocks with low bits: on a sensor 2672 wide a value below 512 is
// raised by 2, on others it stays. Row 0's even values are 112 (a first
// difference of -400, then +400 against the carry), the rest 512.
TEST(RawLoaderRules, CanonLowBitsOfThe2672Sensor) {
  for (const int w : {2672, 2664}) {
    SCOPED_TRACE(w);
    Bytes b(540 + 2 * size_t(w), 0);
    b[26 + 2 * size_t(w) - 300] = 0xFF;  // a $FF $01 pair in the low bits (row 7): they are there
    b[26 + 2 * size_t(w) - 299] = 0x01;
    BitWriter bits;
    bits.stuff = true;
    for (uint32_t diff : {111u, 400u}) {  // -400 and +400 in 9 bits
      bits.Put(0x1D, 5);
      bits.Put(diff, 9);
      bits.Put(0x1FB, 9);
    }
    for (int block = 2; block < w / 8; ++block) {
      bits.Put(0x1E, 5);
      bits.Put(0x1FB, 9);
    }
    const Bytes coded = bits.Done();
    b.insert(b.end(), coded.begin(), coded.end());
    Ctx x(b);
    x.Area(w, 8);
    select_ciff_tables(x.c, 0);
    canon_compressed_load_raw(x.c);
    ASSERT_TRUE(x.c.Damaged.empty()) << x.c.Damaged;
    const int low = 112 * 4 + (w == 2672 ? 2 : 0);
    for (int col : {0, 2, 64, 130, w - 2}) EXPECT_EQ(x.At(0, col), low << 2) << col;
    EXPECT_EQ(x.At(0, 1), 512 * 4 << 2);
    EXPECT_EQ(x.At(1, 0), 512 * 4 << 2);
  }
}

// A DC50's RADC data of 8 x 8 from arbitrary bits (every token tree is
// full, so any bits decode): two bands through the multipliers' rescaling,
// coded and repeated pairs, fixed-length tokens, the row carried to the
// next band and the filling of the odd places. The values were worked out
// from the coding's rules by an independent calculation.
TEST(RawLoaderRules, RadcFromArbitraryBits) {
  Bytes b = {68, 32, 130, 60, 253, 230, 241, 194, 107, 48, 249, 14, 199, 221, 1, 228,
             136, 117, 52, 162, 15, 11, 13, 4, 195, 110, 216, 14, 113, 224, 253, 119};
  b.resize(200, 0);
  static constexpr uint16_t kWant[8][8] = {
      {2014, 0, 2093, 0, 2048, 0, 2048, 0},
      {0, 1991, 9176, 2025, 2036, 2048, 2048, 2048},
      {2009, 0, 2492, 0, 2273, 0, 1972, 0},
      {10945, 1985, 0, 3120, 2696, 2272, 2269, 2266},
      {2143, 4937, 2428, 0, 2682, 0, 2214, 0},
      {1318, 2320, 0, 2507, 0, 2427, 0, 2131},
      {2183, 791, 2380, 0, 2436, 0, 2242, 0},
      {0, 2268, 0, 2388, 0, 2295, 0, 2129},
  };
  Ctx x(b);
  x.Area(8, 8, 0x61616161);
  x.c.Model = "DC50";
  radc_load_raw(x.c);
  ASSERT_TRUE(x.c.Damaged.empty()) << x.c.Damaged;
  for (int r = 0; r < 8; ++r)
    for (int col = 0; col < 8; ++col) EXPECT_EQ(x.At(r, col), kWant[r][col]) << r << "," << col;
}

}  // namespace
