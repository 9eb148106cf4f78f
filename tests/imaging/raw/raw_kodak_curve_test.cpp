// The Kodak tone curve: who reads one, where it is found, how a short one
// is filled and what it makes the white level.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

TEST(RawKodakCurve, ReadersPlacesAndFilling) {
  // A directory at 12 of two entries, the second tag 2317 pointing at a
  // curve of 3 values at 200; another curve of 5 values at 100.
  Bytes file(8300, 0);
  Put16(file, 12, 2);
  Put16(file, 14, 100);
  Put16(file, 26, 2317);
  Put32(file, 30, 3);
  Put32(file, 34, 200);
  for (int i = 0; i < 5; ++i) Put16(file, 100 + 2 * size_t(i), uint16_t(10 + i));
  for (int i = 0; i < 3; ++i) Put16(file, 200 + 2 * size_t(i), uint16_t(700 + i));
  // 4,100 values at 300: only the first 4,096 are taken.
  for (int i = 0; i < 4100; ++i) Put16(file, 300 + 2 * size_t(i), uint16_t(i / 2));
  struct Case {
    const char* name;
    std::string make;
    int64_t curveOffset;
    int32_t curveLength;
    bool directory;  // whether the tag 2317 entry is there
    std::vector<std::pair<int, uint16_t>> want;  // (entry, value)
    int32_t white;
  };
  const Case cases[] = {
      {"another make keeps the identity", "Canon", 100, 5, false, {{0, 0}, {4095, 4095}}, 0x4000},
      {"no curve position: the identity", "KODAK", 0, 5, false, {{0, 0}, {100, 100}, {4095, 4095}}, 0x4000},
      {"the make in any case; the last value repeats", "Kodak", 100, 5, false,
       {{0, 10}, {4, 14}, {5, 14}, {4095, 14}}, 14 << 2},
      {"tag 2317 moves the curve", "KODAK", 100, 5, true, {{0, 700}, {2, 702}, {3, 702}, {4095, 702}}, 702 << 2},
      {"a curve of no entries is none", "KODAK", 100, 0, false, {{0, 0}, {4095, 4095}}, 0x4000},
      {"at most 4096 entries", "KODAK", 300, 4100, false, {{0, 0}, {4095, 2047}}, 2047 << 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes f = file;
    if (!k.directory) Put16(f, 26, 1);
    Ctx x(f);
    x.c.Make = k.make;
    x.c.CurveOffset = k.curveOffset;
    x.c.CurveLength = k.curveLength;
    x.c.DataOffset = 77;
    std::array<uint16_t, 4096> curve{};
    read_kodak_curve(x.c, curve);
    for (const auto& [i, v] : k.want) EXPECT_EQ(curve[size_t(i)], v) << i;
    EXPECT_EQ(x.c.WhiteLevel, k.white);
    // A Kodak make ends at the data; other makes leave the stream alone.
    if (k.make != "Canon") {
      EXPECT_EQ(x.c.Tell(), 77);
    }
  }
}

}  // namespace
