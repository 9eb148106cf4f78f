// The bit-level and compressed loaders on sensor data cut at every length
// and on codes their tables do not hold: each is refused with its reason,
// never decoded as a picture with made-up values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "imaging/raw/raw_decoder.h"
#include "platform/sysutils.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// Values that are not all alike, for fixtures.
uint32_t Noise(size_t i) { return uint32_t((i * 2654435761u) >> 7); }

// A loader's whole data and what it needs besides.
struct LoaderCase {
  const char* name;
  TRawLoadProc loader;
  Bytes file;
  size_t dataStart;  // cut at every length from here, with a stride before
  size_t padding;    // trailing bytes the loader never reads or only looks ahead into
  std::function<void(Ctx&)> setup;
  // Damaged bytes that form a code the loader's table does not hold, and
  // the format named in the reason.
  size_t damageAt = 0;
  Bytes damage{};
  const char* format = nullptr;
};

// Runs the loader as the reader does; the image and the reason it gave.
std::string Load(const LoaderCase& k, Bytes file, std::vector<std::array<uint16_t, 4>>* image = nullptr) {
  Ctx x(std::move(file));
  k.setup(x);
  x.c.Stream->ClearPastEnd();
  k.loader(x.c);
  RawNoteCutShort(x.c);
  if (image) *image = x.c.Image;
  return x.c.Damaged;
}

LoaderCase Packed12() {
  // 8 x 4 values of 12 bits, rows of 12 bytes.
  Bytes b(48);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(Noise(i));
  return {"packed 12-bit", packed_12bit_load_raw, b, 0, 0, [](Ctx& x) { x.Area(8, 4, 0x94949494, 12); }};
}

LoaderCase CanonCompressed() {
  Bytes b(26, 0);
  const Bytes sensor = CanonSensor(16, 8);
  b.insert(b.end(), sensor.begin(), sensor.end());
  // Past the first difference, 16 one bits (the $FF bytes each drop the
  // byte behind them): a code of the second table that holds no value.
  return {"Canon compressed", canon_compressed_load_raw, b, 540, 8,
          [](Ctx& x) {
            x.Area(16, 8, 0x94949494);
            select_ciff_tables(x.c, 0);
          },
          540 + 32, {0x2B, 0xFF, 0x00, 0xFF, 0x00}, "Canon CRW"};
}

LoaderCase NikonCompressed() {
  // Four vertical predictors, a curve of 16 entries, then the codes: length
  // 0 is 11110, length 1 is 1110 and one bit.
  Bytes b(16, 0);
  Put16(b, 16 + 8, 16);
  for (int i = 0; i < 16; ++i) Put16(b, 16 + 10 + 2 * size_t(i), uint16_t(100 + 200 * i));
  const size_t dataAt = b.size();
  BitWriter w;
  for (size_t i = 0; i < 8 * 4; ++i)
    if (Noise(i) & 1) {
      w.Put(0xE, 4);
      w.Put(Noise(i) >> 1 & 1, 1);
    } else {
      w.Put(0x1E, 5);
    }
  const Bytes bits = w.Done();
  b.insert(b.end(), bits.begin(), bits.end());
  // Ten one bits: the one code of the built-in table past its values.
  return {"Nikon compressed", nikon_compressed_load_raw, b, dataAt, 8,
          [dataAt](Ctx& x) {
            x.Area(8, 4, 0x94949494);
            x.c.CurveOffset = 16;
            x.c.DataOffset = int64_t(dataAt);
          },
          dataAt, {0xFF, 0xFF}, "Nikon"};
}

LoaderCase Radc() {
  // Bands of 4 rows of 8: multipliers 16; each pass gives its values
  // plainly (tree 1 answers 8, then tree 8 answers 8), 6 bits each.
  BitWriter w;
  size_t n = 0;
  for (int band = 0; band < 2; ++band) {
    for (int k = 0; k < 3; ++k) w.Put(16, 6);
    for (int pass = 0; pass < 4; ++pass) {
      w.Put(0xFF, 8);
      for (int i = 0; i < 4; ++i) w.Put(Noise(n++) & 63, 6);
      w.Put(6, 3);
      for (int i = 0; i < 4; ++i) w.Put(Noise(n++) & 63, 6);
    }
  }
  return {"Kodak RADC", radc_load_raw, w.Done(), 0, 8, [](Ctx& x) { x.Area(8, 8, 0x94949494); }};
}

// Foveon codes: code i is i one bits and a zero (i below 26), difference i.
// 26 one bits lead to no code.
constexpr size_t kFoveonData = 260 + 2048 + 4096;
Bytes FoveonHeader() {
  Bytes b(kFoveonData, 0);
  for (uint32_t i = 0; i < 26; ++i) {
    Put16(b, 260 + 2 * i, uint16_t(i + 1));
    Put32(b, 260 + 2048 + 4 * i, (i + 1) << 27 | ((2u << i) - 2));
  }
  return b;
}

LoaderCase Foveon() {
  // 4 x 4 pixels; each row starts a 32-bit word, and a row that fills its
  // last word whole is followed by a word that is dropped. The last row
  // takes 12 bits of its word: the two bytes below them are never used.
  Bytes b = FoveonHeader();
  BitWriter w;
  size_t n = 0;
  for (int row = 0; row < 4; ++row) {
    int used = 0;
    for (int v = 0; v < 4 * 3; ++v) {
      const int ones = row < 3 ? int(Noise(n++) % 4) : 0;
      w.Put((1u << ones) - 1, ones);
      w.Put(0, 1);
      used += ones + 1;
    }
    w.Put(0, (32 - used % 32) % 32);
    if (used % 32 == 0 && row < 3) w.Put(0, 32);
  }
  const Bytes bits = w.Done();
  b.insert(b.end(), bits.begin(), bits.end());
  return {"Foveon", foveon_tree_load_raw, b, kFoveonData, 8 + 2, [](Ctx& x) {
            x.Area(4, 4);
            x.c.IsFoveon = true;
          },
          kFoveonData, {0xFF, 0xFF, 0xFF, 0xFF}, "Foveon"};
}

// Kodak 65000 bits: consumed from the low end of 32-bit groups stored as
// two 16-bit values, first byte high, the lower one first.
void PutKodakWord(Bytes& b, uint32_t w) {
  for (uint32_t v : {w >> 8, w, w >> 24, w >> 16}) b.push_back(uint8_t(v));
}

LoaderCase Kodak65000() {
  // Rows of one block of 8: lengths 3, then positive differences 4 to 7.
  Bytes b;
  size_t n = 0;
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 4; ++i) b.push_back(0x33);
    uint32_t w = 0;
    for (int i = 0; i < 8; ++i) w |= (4 + (Noise(n++) & 3)) << (3 * i);
    PutKodakWord(b, w);
  }
  return {"Kodak 65000", kodak_65000_load_raw, b, 0, 0, [](Ctx& x) { x.Area(8, 2, 0x94949494); }};
}

LoaderCase Kodak65000Yuv() {
  // One block of 12 lengths of 2 (its length and 7 = 4: 16 bits are loaded
  // first), then the 32-bit group that holds the last four differences.
  Bytes b(6, 0x22);
  uint32_t first = 0, last = 0;
  for (int i = 0; i < 8; ++i) first |= (2 + (Noise(i) & 1)) << (2 * i);
  for (int i = 0; i < 4; ++i) last |= (2 + (Noise(8 + i) & 1)) << (2 * i);
  b.push_back(uint8_t(first >> 8));
  b.push_back(uint8_t(first));
  PutKodakWord(b, last);
  return {"Kodak 65000 YUV", kodak_65000_yuv_load_raw, b, 0, 0, [](Ctx& x) { x.Area(4, 2); }};
}

LoaderCase Sony() {
  // The key stream's key and header are zeros; rows from 862144.
  Bytes b(862144 + 2 * 8 * 2, 0);
  for (size_t i = 862144; i < b.size(); ++i) b[i] = uint8_t(Noise(i));
  return {"Sony", sony_f828_load_raw, b, 862144, 0, [](Ctx& x) { x.Area(4, 2, 0x94949494, 8); }};
}

LoaderCase Dc120Shuffled() {
  Bytes b(4 * 848);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(Noise(i) | 1);
  return {"DC120 shuffled", kodak_dc120_shuffled_load_raw, b, b.size() - 300, 0,
          [](Ctx& x) { x.Area(8, 4, 0x94949494); }};
}

Bytes NoiseBytes(size_t n, size_t from = 0) {
  Bytes b(n);
  for (size_t i = from; i < n; ++i) b[i] = uint8_t(Noise(i) | 1);
  return b;
}

// The loaders of whole rows and of other packings, on a few rows each.
std::vector<LoaderCase> RowCases() {
  const auto area = [](int32_t w, int32_t h, int32_t rawW = 0) {
    return [=](Ctx& x) { x.Area(w, h, 0x94949494, rawW); };
  };
  // Phase One: a key at 8 + 4 + 296, rows from the data offset + 12.
  Bytes phase = NoiseBytes(320 + 12 + 2 * 8 * 2, 332);
  return {
      {"PowerShot 600", canon_600_load_raw, NoiseBytes(2 * 1120), 1120 - 100, 0, area(8, 2)},
      {"PowerShot A5", canon_a5_load_raw, NoiseBytes(2 * 10), 0, 0, area(8, 2)},
      {"Kodak curve bytes", kodak_easy_load_raw, NoiseBytes(2 * 8), 0, 0, area(8, 2)},
      {"Nikon packed", nikon_packed_load_raw, NoiseBytes(2 * 12), 0, 0, area(8, 2)},
      // Rows 0 and 2, 424 bytes between the fields, rows 1 and 3.
      {"packed 12-bit interlaced", packed_12_interlaced_load_raw, NoiseBytes(2 * 12 + 424 + 2 * 12), 0, 0,
       area(8, 4)},
      // Ten bytes of values and 28 dropped a row.
      {"packed 10-bit interlaced", packed_10_interlaced_load_raw, NoiseBytes(2 * 38), 0, 0, area(8, 2)},
      {"packed 10-bit", packed_10bit_load_raw, NoiseBytes(3232), 3232 - 300, 0, area(8, 1)},
      // Two fields of two rows, the second 2048 bytes on.
      {"Olympus interlaced", olympus_interlaced_load_raw, NoiseBytes(2048 + 24), 2048 - 32, 0, area(8, 4)},
      {"Phase One", phase_one_scrambled_load_raw, phase, 332, 0,
       [](Ctx& x) {
         x.Area(8, 2, 0x94949494);
         x.c.DataOffset = 320;
       }},
      {"Ixpress", ixpress_16bit_load_raw, NoiseBytes(49384 + 8180, 49384), 49384 + 8180 - 300, 0, area(4, 1)},
      // Ten-byte groups of eight values.
      {"Rollei", rollei_10bit_load_raw, NoiseBytes(2 * 10), 0, 0, area(8, 2)},
  };
}

std::vector<LoaderCase> Cases() {
  std::vector<LoaderCase> all = {Packed12(), CanonCompressed(), NikonCompressed(), Radc(),  Foveon(),
                                 Kodak65000(), Kodak65000Yuv(), Sony(), Dc120Shuffled()};
  for (LoaderCase& k : RowCases()) all.push_back(std::move(k));
  return all;
}

// The whole data decode (also without the look-ahead padding, to the same
// values); data cut at any length are refused, never decoded with zeros
// for the lost values.
TEST(RawLoaderCuts, DataCutAtEveryLengthAreRefused) {
  for (const LoaderCase& k : Cases()) {
    SCOPED_TRACE(k.name);
    std::vector<std::array<uint16_t, 4>> whole, trimmed;
    ASSERT_EQ(Load(k, k.file, &whole), "");
    ASSERT_TRUE(std::any_of(whole.begin(), whole.end(), [](const auto& p) { return p != std::array<uint16_t, 4>{}; }));
    const size_t end = k.file.size() - k.padding;
    ASSERT_EQ(Load(k, Bytes(k.file.begin(), k.file.begin() + long(end)), &trimmed), "");
    EXPECT_EQ(trimmed, whole);
    const size_t stride = std::max<size_t>(1, k.dataStart / 16);
    for (size_t len = 0; len < end; len = len < k.dataStart ? std::min(len + stride, k.dataStart) : len + 1)
      ASSERT_EQ(Load(k, Bytes(k.file.begin(), k.file.begin() + long(len))), kRawFileCutShort) << len << " of " << end;
  }
}

// A code the loader's table does not hold is damage of its format, not a
// value of 0.
TEST(RawLoaderCuts, CodesTheTableDoesNotHoldAreDamage) {
  for (const LoaderCase& k : Cases()) {
    if (!k.format) continue;
    SCOPED_TRACE(k.name);
    Bytes b = k.file;
    std::copy(k.damage.begin(), k.damage.end(), b.begin() + long(k.damageAt));
    EXPECT_EQ(Load(k, b), std::string("Corrupt ") + k.format + " data: a code its Huffman table does not hold");
  }
  // A Canon file without its decoder table record holds no code at all: not
  // a flat picture.
  LoaderCase noTables = CanonCompressed();
  noTables.setup = [](Ctx& x) { x.Area(16, 8, 0x94949494); };
  EXPECT_EQ(Load(noTables, noTables.file), "Corrupt Canon CRW data: a code its Huffman table does not hold");
}

}  // namespace
