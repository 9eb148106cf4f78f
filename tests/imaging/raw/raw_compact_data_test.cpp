// Sensor data that compress to less than a bit a pixel: a flat scene coded
// as runs and end-of-block codes is a whole file, not one cut short, and
// loads to its flat picture, also when the file ends at its last code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// A Canon CIFF of an unlisted model, w x h values without the low-bit
// block: every block of 64 values is a first difference of 0 (11110 in
// tables 0) and the end-of-block code, 14 bits for 64 values. The first two
// blocks differ by +255 and -255 (code 11100 and 8 bits): the $FF $00 pair
// they make says that no low bits are stored; only the first row shows it.
Bytes FlatCanonCrw(int w, int h, bool lookAhead, int blocks = -1) {
  BitWriter bits;
  bits.stuff = true;
  for (uint32_t diff : {0xFFu, 0x00u}) {
    bits.Put(0x1C, 5);
    bits.Put(diff, 8);
    bits.Put(0x1FB, 9);
  }
  for (int block = 2; block < (blocks < 0 ? w * h / 64 : blocks); ++block) {
    bits.Put(0x1E, 5);
    bits.Put(0x1FB, 9);
  }
  Bytes coded = bits.Done();
  if (!lookAhead) coded.resize(coded.size() - 8);
  Bytes sensor(540 - 26, 0);
  sensor.insert(sensor.end(), coded.begin(), coded.end());
  Heap heap;
  heap.Add(0x2005, sensor);
  Bytes names = {'C', 'a', 'n', 'o', 'n', 0};
  for (char ch : std::string("Canon Test Camera")) names.push_back(uint8_t(ch));
  names.push_back(0);
  heap.Add(0x080A, names);
  Bytes size(12, 0);
  Put16(size, 2, uint16_t(w));
  Put16(size, 4, uint16_t(h));
  heap.Add(0x1031, size);
  heap.Add(0x1835, Bytes(4, 0));
  return CiffFile(heap);
}

// A Kodak DC40 of a flat scene: each band's multipliers, then for each
// pass runs of 8 predicted pairs (tree 1 answers 0, tree 9 answers 8, a
// step of 0 on every second pair) until the row is spent.
Bytes FlatDc40(bool lookAhead) {
  Bytes b = TiffWriter().Text(271, "Eastman Kodak Company").Text(272, "Digital Camera 40").Build();
  b.resize(1152, 0);
  BitWriter bits;
  for (int band = 0; band < 512 / 4; ++band) {
    for (int k = 0; k < 3; ++k) bits.Put(16, 6);
    for (int pass = 0; pass < 4; ++pass) {
      bits.Put(0, 1);
      for (int group = 0; group < 768 / 2 / 16; ++group) {
        bits.Put(0xF, 4);
        for (int step = 0; step < 4; ++step) bits.Put(0, 1);
      }
    }
  }
  Bytes coded = bits.Done();
  if (!lookAhead) coded.resize(coded.size() - 8);
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

// A Kodak DC120 file of a flat scene whose JPEG another program coded
// (cjpeg options), byte pairs swapped; empty without the program.
Bytes FlatDc120(const std::string& options) {
  if (!extools::Have("convert") || !extools::Have("cjpeg")) return {};
  Bytes jpeg = extools::Capture("convert -size 848x488 xc:'rgb(120,120,120)' ppm:- | cjpeg " + options + " 2>/dev/null");
  if (jpeg.empty()) return {};
  if (jpeg.size() & 1) jpeg.push_back(0);
  for (size_t i = 0; i + 1 < jpeg.size(); i += 2) std::swap(jpeg[i], jpeg[i + 1]);
  const auto tiff = [](uint32_t sub) { return TiffWriter().Text(271, "Kodak").Text(272, "DC120").Num(330, sub).Build(); };
  Bytes b = tiff(0);
  const uint32_t sub = uint32_t(b.size());
  b = tiff(sub);
  const uint32_t data = sub + 2 + 12 * 2 + 4;
  Put16(b, sub, 2);
  for (const auto& [i, tag, value] : {std::tuple{0u, uint16_t(259), 7u}, std::tuple{1u, uint16_t(273), data}}) {
    Put16(b, sub + 2 + 12 * i, tag);
    Put16(b, sub + 4 + 12 * i, 4);
    Put32(b, sub + 6 + 12 * i, 1);
    Put32(b, sub + 10 + 12 * i, value);
  }
  Put32(b, data - 4, 0);
  b.insert(b.end(), jpeg.begin(), jpeg.end());
  return b;
}

TEST(RawCompactData, FlatScenesBelowABitAPixelLoad) {
  struct Case {
    const char* name;
    Bytes file;
    int width, height;  // the picture: active size less the trimmed border
  };
  const Case cases[] = {
      {"Canon CRW, 1024 x 1024", FlatCanonCrw(1024, 1024, true), 1022, 1022},
      {"Canon CRW ending at its last code", FlatCanonCrw(1024, 1024, false), 1022, 1022},
      {"Kodak DC40", FlatDc40(true), 766, 510},
      {"Kodak DC40 ending at its last code", FlatDc40(false), 766, 510},
      // The camera's own size, not the file's: no least cost applies.
      {"Kodak DC120, arithmetic-coded JPEG", FlatDc120("-arithmetic"), 846, 974},
      {"Kodak DC120, progressive arithmetic-coded JPEG", FlatDc120("-progressive -arithmetic"), 846, 974},
  };
  // Less than an eighth of a bit a pixel is more than any Canon block or
  // RADC band can be: a size no file of these bytes holds.
  {
    Decode d;
    d.Run(FlatCanonCrw(16000, 16000, true, 1000));
    EXPECT_TRUE(d.aborting);
    EXPECT_EQ(d.reason, "the sensor size is more than the file can hold");
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.file.empty()) continue;  // no program to make it
    // Below a bit a pixel: the case shows what a bound at one bit refused.
    ASSERT_LT(k.file.size() * 8, size_t(k.width) * size_t(k.height));
    Decode d;
    d.Run(k.file);
    ASSERT_FALSE(d.aborting) << d.reason;
    ASSERT_EQ(d.bitmap.Width(), k.width);
    ASSERT_EQ(d.bitmap.Height(), k.height);
    // Flat: every pixel below the first rows as the centre one, the left
    // and right columns too.
    const auto at = [&](int x, int y) {
      const uint8_t* p = d.bitmap.Scanline(y) + 3 * x;
      return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    const auto centre = at(k.width / 2, k.height / 2);
    for (int y = 8; y < k.height; y += 37)
      for (int x : {0, 1, 8, 49, 90, 131, k.width / 2 + 3, k.width - 2, k.width - 1})
        ASSERT_EQ(at(x, y), centre) << x << "," << y;
  }
}

// A small file naming a sensor below the decoder's pixel limit but beyond
// what its bytes can code at the least its loader spends: refused before the
// working pixels are allocated.
TEST(RawCompactData, SmallFilesClaimingLargeSensorsAreRefused) {
  const std::vector<uint16_t> words(100, 1000);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"Leaf words, 8000 x 8000", LeafFile(10, 10, words, 8000, 8000)},
      {"Nucore words, 8000 x 8000", NucoreFile(8000, 8000, words)},
      {"Canon CIFF blocks, 8192 x 8192", FlatCanonCrw(8192, 8192, true, 1000)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_LT(k.file.size(), 100000u);
    Decode d;
    d.Run(k.file);
    EXPECT_TRUE(d.aborting);
    EXPECT_EQ(d.reason, "the sensor size is more than the file can hold");
    EXPECT_TRUE(d.bitmap.IsUnallocated());
  }
}

}  // namespace
