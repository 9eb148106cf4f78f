// The bit reader, the Huffman trees and the compressed and packed loaders,
// run on small files built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/streams.h"
#include "imaging/io/image_io.h"
#include "imaging/raw/camera_raw.h"
#include "tests/imaging/io/external_tools.h"
#include "imaging/raw/raw_decoder.h"
#include "platform/sysutils.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// JPEG difference coding: the length and the bits of d.
int DiffLength(int d) {
  int len = 0;
  for (int a = d < 0 ? -d : d; a; a >>= 1) ++len;
  return len;
}
uint32_t DiffBits(int d, int len) { return d >= 0 ? uint32_t(d) : uint32_t(d + (1 << len) - 1); }

// Code-length counts (of lengths 1 to 16) of a table of the 17 difference
// lengths 0 to 16, which take the canonical codes in that order.
using CodeCounts = std::array<uint8_t, 16>;
constexpr CodeCounts kFiveBitCodes = {0, 0, 0, 0, 17};

// A lossless JPEG of two components in the layout the loader reads: values
// of rows x cols (cols even), coded with one table (by default, length k has
// the 5-bit code k).
Bytes LosslessJpeg(int rows, int cols, const std::vector<int>& values, bool withTables = true,
                   const CodeCounts& counts = kFiveBitCodes) {
  Bytes b = {0xFF, 0xD8};
  auto segment = [&](uint16_t tag, const Bytes& data) {
    b.push_back(uint8_t(tag >> 8));
    b.push_back(uint8_t(tag));
    b.push_back(uint8_t((data.size() + 2) >> 8));
    b.push_back(uint8_t(data.size() + 2));
    b.insert(b.end(), data.begin(), data.end());
  };
  segment(0xFFC3, {12, uint8_t(rows >> 8), uint8_t(rows), uint8_t((cols / 2) >> 8), uint8_t(cols / 2), 2});
  if (withTables) {
    Bytes dht;
    for (uint8_t table : {0, 1}) {
      dht.push_back(table);
      dht.insert(dht.end(), counts.begin(), counts.end());
      for (int v = 0; v <= 16; ++v) dht.push_back(uint8_t(v));
    }
    segment(0xFFC4, dht);
  }
  segment(0xFFDA, {1, 0});
  std::vector<std::pair<uint32_t, int>> codes;  // code and its length, by difference length
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len, code <<= 1)
    for (int i = 0; i < counts[size_t(len - 1)]; ++i) codes.emplace_back(code++, len);
  BitWriter w;
  w.stuff = true;
  int vpred[2] = {2048, 2048}, hpred[2] = {0, 0};
  for (int r = 0; r < rows; ++r)
    for (int col = 0; col < cols; ++col) {
      const int v = values[size_t(r * cols + col)];
      const int pred = col < 2 ? vpred[col] : hpred[col & 1];
      const int d = v - pred;
      const int len = DiffLength(d);
      w.Put(codes.at(size_t(len)).first, codes.at(size_t(len)).second);
      w.Put(DiffBits(d, len), len);
      if (col < 2) vpred[col] = v;
      hpred[col & 1] = v;
    }
  const Bytes data = w.Done();
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(RawBits, ReadBits) {
  Ctx x({0xAB, 0xCD, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A});
  TRawContext& c = x.c;
  c.SkipAfterFF = true;
  EXPECT_EQ(read_bits(c, -1), 0u);
  EXPECT_EQ(read_bits(c, 0), 0u);
  const int64_t pos = c.Tell();
  EXPECT_EQ(read_bits(c, 0), 0u);
  EXPECT_EQ(c.Tell(), pos);  // no refill
  const struct {
    int n;
    uint32_t want;
  } cases[] = {{4, 0xA}, {4, 0xB}, {8, 0xCD}, {8, 0xFF}, {12, 0x123}, {1, 0}, {3, 4}, {25, 0x56789Au << 1}};
  for (const auto& k : cases) EXPECT_EQ(read_bits(c, k.n), k.want) << k.n;
  // A reset drops what was buffered and starts from the stream's position.
  Ctx y({0xF0, 0x0F, 0x55, 0xAA, 0x11});
  read_bits(y.c, -1);
  EXPECT_EQ(read_bits(y.c, 4), 0xFu);
  read_bits(y.c, -1);
  EXPECT_EQ(read_bits(y.c, 8), 0x11u);  // the next unread byte
  // Widths the reader cannot give return 0.
  EXPECT_EQ(read_bits(y.c, 26), 0u);
  EXPECT_EQ(read_bits(y.c, -2), 0u);
}

TEST(RawBits, CanonicalCodesFromCounts) {
  Ctx x({});
  TRawContext& c = x.c;
  // Lengths 2, 2, 3, 3, 3 -> 00, 01, 100, 101, 110.
  const uint8_t table[] = {0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9, 10, 11};
  reset_tree_pool(c);
  EXPECT_EQ(build_tree_from_counts(c, table), 21u);
  BitWriter w;
  const struct {
    uint32_t code;
    int len, value;
  } codes[] = {{0, 2, 7}, {1, 2, 8}, {4, 3, 9}, {5, 3, 10}, {6, 3, 11}};
  for (const auto& k : codes) w.Put(k.code, k.len);
  w.Put(7, 3);  // 111: reserved, no code
  Ctx bits(w.Done());
  bits.c.HuffmanPool = c.HuffmanPool;
  read_bits(bits.c, -1);
  for (const auto& k : codes) EXPECT_EQ(decode_tree(bits.c, 0, "test"), k.value) << k.code;
  EXPECT_TRUE(bits.c.Damaged.empty());
  EXPECT_EQ(decode_tree(bits.c, 0, "test"), 0);
  EXPECT_EQ(bits.c.Damaged, "Corrupt test data: a code its Huffman table does not hold");

  // A table cut short by its segment: the codes of the missing values hold
  // none, nothing past the span is touched.
  std::vector<uint8_t> cut(table, table + 18);
  reset_tree_pool(c);
  build_tree_from_counts(c, cut);
  int leaves = 0, empty = 0;
  for (int i = 0; i < c.NextFreeNode; ++i)
    if (c.HuffmanPool[size_t(i)].Branch0 < 0) ++(c.HuffmanPool[size_t(i)].HasValue ? leaves : empty);
  EXPECT_EQ(leaves, 2);  // 7 and 8 only
  EXPECT_EQ(empty, 4);   // 9, 10, 11 and the reserved 111
}

TEST(RawBits, TreePoolOverflowAndCiffTables) {
  Ctx x({});
  TRawContext& c = x.c;
  // 16-bit codes for 255 values need more nodes than the pool has.
  std::vector<uint8_t> big(16, 0);
  for (int i = 11; i < 16; ++i) big[size_t(i)] = 255;  // values beyond read 0
  reset_tree_pool(c);
  try {
    build_tree_from_counts(c, big);
    FAIL() << "no overflow";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message), ": decoder table overflow");
  }
  // Pair selection saturates at 2: 7 builds the same trees as 2.
  select_ciff_tables(c, 2);
  const auto pool2 = c.HuffmanPool;
  const int second2 = c.SecondTree;
  select_ciff_tables(c, 7);
  EXPECT_EQ(c.SecondTree, second2);
  EXPECT_TRUE(pool2 == c.HuffmanPool);
  select_ciff_tables(c, 0);
  EXPECT_FALSE(pool2 == c.HuffmanPool);
}

TEST(RawBits, RadcTokens) {
  // Tree 11 is (1, -3) (1, 3); tree 10 (1, 0) (2, 2) (2, -2); token 18 is a
  // fixed-length value depending on the model.
  BitWriter w;
  w.Put(0, 1);
  w.Put(1, 1);
  w.Put(0, 1);
  w.Put(2, 2);
  w.Put(3, 2);
  w.Put(5, 6);
  w.Put(5, 5);
  Ctx x(w.Done());
  TRawContext& c = x.c;
  reset_tree_pool(c);
  build_radc_trees(c);
  EXPECT_LT(c.NextFreeNode, 300);
  read_bits(c, -1);
  EXPECT_EQ(read_radc_token(c, 11), -3);
  EXPECT_EQ(read_radc_token(c, 11), 3);
  EXPECT_EQ(read_radc_token(c, 10), 0);
  EXPECT_EQ(read_radc_token(c, 10), 2);
  EXPECT_EQ(read_radc_token(c, 10), -2);
  c.Model = "DC50";
  EXPECT_EQ(read_radc_token(c, 18), 5 * 4 + 2);
  c.Model = "DC40";
  EXPECT_EQ(read_radc_token(c, 18), 5 * 8 + 4);
}

TEST(RawLosslessJpeg, RoundTrip) {
  // 4 stored rows of 6 columns: 2 jpeg rows of 12 values.
  std::vector<int> values(24);
  for (int i = 0; i < 24; ++i) values[size_t(i)] = (i * 397 + 50) % 4096;
  values[5] = 0;
  values[6] = 4095;
  Ctx x(LosslessJpeg(2, 12, values));
  x.Area(6, 4, 0x94949494);
  jpeg_lossless_load_raw(x.c);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(x.At(i / 6, i % 6), values[size_t(i)] * 4) << i;
  EXPECT_EQ(x.c.Black, 0);

  // Margins: the columns right of the active area give the black level.
  Ctx m(LosslessJpeg(2, 12, values));
  m.Area(4, 3, 0x94949494, 6, 4);
  m.c.TopMargin = 1;
  m.c.LeftMargin = 1;
  jpeg_lossless_load_raw(m.c);
  EXPECT_EQ(m.At(0, 0), values[7] * 4);
  EXPECT_EQ(m.At(2, 3), values[22] * 4);
  const int64_t sum = values[11] + values[17] + values[23];
  EXPECT_EQ(m.c.Black, sum * 4 / (2 * 3));

  // Kodak: black is four times the smallest value of the active rows.
  std::vector<int> lifted(values);
  for (int& v : lifted) v += 10;
  Ctx k(LosslessJpeg(2, 12, lifted));
  k.Area(6, 4, 0x94949494);
  k.c.Make = "Kodak";
  jpeg_lossless_load_raw(k.c);
  EXPECT_EQ(k.c.Black, 10 * 4);
  // With margins, the rows above the active area and the columns left of it
  // count for it, the columns right of it (the black sum's) do not.
  std::vector<int> edged(lifted);
  edged[0] = 3;   // stored row 0, column 0: above and left of the area
  edged[11] = 1;  // stored row 1, column 5: right of it
  Ctx e(LosslessJpeg(2, 12, edged));
  e.Area(4, 3, 0x94949494, 6, 4);
  e.c.TopMargin = 1;
  e.c.LeftMargin = 1;
  e.c.Make = "KODAK";
  jpeg_lossless_load_raw(e.c);
  EXPECT_EQ(e.c.Black, 3 * 4);
}

// Tables of every shape decode, and so does data that ends with its last
// code (the bit reader's look-ahead past it is no lost data) or with the
// end marker behind it.
TEST(RawLosslessJpeg, EveryTableShapeDecodesToTheLastCode) {
  const struct {
    const char* name;
    CodeCounts counts;
  } tables[] = {
      {"5-bit codes, the all-ones codes left out", kFiveBitCodes},
      {"a full tree: its last code is all ones", {0, 0, 0, 15, 2}},
      {"codes of 1 to 16 bits, the last 16 ones", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
      {"codes of 2 to 15 bits, the all-ones code left out", {0, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  // Differences of every length 0 to 16, of both signs, in an order that
  // leaves the last code's end at every bit of a byte across the tables.
  const int rows = 5, cols = 8;
  std::vector<int> values(rows * cols);
  int vpred[2] = {2048, 2048}, hpred[2] = {0, 0};
  for (int i = 0; i < rows * cols; ++i) {
    const int len = (i * 7) % 17, col = i % cols;
    const int d = len == 0 ? 0 : ((i & 1) ? 1 : -1) * ((1 << (len - 1)) + i);
    int& p = col < 2 ? vpred[col] : hpred[col & 1];
    p += d;
    hpred[col & 1] = p;
    values[size_t(i)] = p;
  }
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    Bytes file = LosslessJpeg(rows, cols, values, true, t.counts);
    file.resize(file.size() - 8);  // the writer's look-ahead padding
    for (const bool marker : {false, true}) {
      Bytes b = file;
      if (marker) b.insert(b.end(), {0xFF, 0xD9});
      Ctx x(b);
      x.Area(cols, rows, 0x94949494);
      x.c.Stream->ClearPastEnd();
      jpeg_lossless_load_raw(x.c);
      RawNoteCutShort(x.c);
      EXPECT_EQ(x.c.Damaged, "") << marker;
      for (int i = 0; i < rows * cols; ++i)
        ASSERT_EQ(x.At(i / cols, i % cols), std::clamp(values[size_t(i)], 0, 4095) * 4) << i << " " << marker;
    }
  }
}

TEST(RawLosslessJpeg, DamagedStreamsLoadNothingAndEndQuickly) {
  std::vector<int> values(24, 100);
  const Bytes good = LosslessJpeg(2, 12, values);
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  Bytes noSoi = good;
  noSoi[1] = 0xD9;
  cases.push_back({"no start of image", noSoi});
  Bytes shortLen = good;
  shortLen[5] = 1;  // SOF3 length 1
  cases.push_back({"segment length below 2", shortLen});
  cases.push_back({"no tables", LosslessJpeg(2, 12, values, false)});
  for (const Case& k : cases) {
    Ctx x(k.file);
    x.Area(6, 4, 0x94949494);
    jpeg_lossless_load_raw(x.c);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(x.At(i / 6, i % 6), 0) << k.name;
    // Without tables no code is defined: damage, not a flat picture.
    EXPECT_EQ(x.c.Damaged.empty(), k.file != cases[2].file) << k.name;
  }
  // A table whose code says "17 bits of difference" stops the load.
  Bytes b = {0xFF, 0xD8, 0xFF, 0xC3, 0, 8, 12, 0, 1, 0, 1, 2, 0xFF, 0xC4, 0, 20, 0, 1};
  b.resize(b.size() + 15, 0);
  b.push_back(17);
  for (uint8_t v : {0xFF, 0xDA, 0, 2, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}) b.push_back(v);
  Ctx x(b);
  x.Area(2, 1, 0x94949494);
  jpeg_lossless_load_raw(x.c);
  EXPECT_EQ(x.At(0, 0), 0);
  EXPECT_FALSE(x.c.Damaged.empty());  // the picture is refused, not left black
  // A huge declared size on a few bytes ends at once.
  Bytes huge = good;
  huge[7] = huge[8] = huge[9] = huge[10] = 0xFF;
  Ctx h(huge);
  h.Area(6, 4, 0x94949494);
  jpeg_lossless_load_raw(h.c);
}

// Segments before the frame: a segment of up to 255 bytes is read over, one
// of 256 or more and a tag at or below $FF00 end the load with nothing.
TEST(RawLosslessJpeg, SegmentLengthsAndTags) {
  std::vector<int> values(24);
  for (int i = 0; i < 24; ++i) values[size_t(i)] = 300 + i * 7;
  const Bytes good = LosslessJpeg(2, 12, values);
  auto withSegment = [&](uint16_t tag, size_t length) {
    Bytes b(good.begin(), good.begin() + 2);
    b.push_back(uint8_t(tag >> 8));
    b.push_back(uint8_t(tag));
    b.push_back(uint8_t((length + 2) >> 8));
    b.push_back(uint8_t(length + 2));
    b.resize(b.size() + length, 0x11);
    b.insert(b.end(), good.begin() + 2, good.end());
    return b;
  };
  const struct {
    const char* name;
    Bytes file;
    bool loads;
  } cases[] = {
      {"255 bytes of an application segment", withSegment(0xFFE1, 255), true},
      {"256 bytes", withSegment(0xFFE1, 256), false},
      {"a tag of $FF00", withSegment(0xFF00, 4), false},
      {"a tag of $FF01", withSegment(0xFF01, 4), true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx x(k.file);
    x.Area(6, 4, 0x94949494);
    jpeg_lossless_load_raw(x.c);
    EXPECT_TRUE(x.c.Damaged.empty());
    EXPECT_EQ(x.At(0, 0), k.loads ? 300 << 2 : 0);
    EXPECT_EQ(x.At(3, 5), k.loads ? (300 + 23 * 7) << 2 : 0);
  }
}

TEST(RawLosslessJpeg, SlicedLayoutOfWidth5108) {
  // Rows x 3360 jpeg columns fill stored columns 0..3359 of every row, the
  // rest 3360..5107.
  const int rows = 2, cols = 5108;
  std::vector<int> values(size_t(rows * cols));
  for (size_t i = 0; i < values.size(); ++i) values[i] = int(i % 4000);
  Ctx x(LosslessJpeg(rows, cols, values));
  x.Area(cols, rows, 0x94949494);
  jpeg_lossless_load_raw(x.c);
  // n = 1680 (first row, second slice): row 0, column 1680... slice 0 holds
  // the first 1680 columns of both rows.
  EXPECT_EQ(x.At(1, 0), values[1680] * 4);
  EXPECT_EQ(x.At(0, 1680), values[3360] * 4);
  EXPECT_EQ(x.At(0, 3360), values[rows * 3360] * 4);
  EXPECT_EQ(x.At(1, 3360), values[rows * 3360 + 1748] * 4);
}


// ---------------------------------------------------------------------------
// Loaders
// ---------------------------------------------------------------------------

const Bytes kGroup = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};

TEST(RawLoaders, PackedGroupsUnpack) {
  struct Case {
    const char* name;
    TRawLoadProc load;
    int width;
    Bytes file;
    std::vector<uint32_t> want;  // stored values of row 0
  };
  Bytes c600(kGroup.begin(), kGroup.begin() + 10);
  c600.resize(1120);
  Bytes a5(kGroup.begin(), kGroup.begin() + 10);
  Bytes qv(kGroup.begin(), kGroup.begin() + 5);
  qv.resize(3232);
  const Case cases[] = {
      {"canon_600", canon_600_load_raw, 8, c600, {0x48, 0x15b, 0x1e1, 0x268, 0x2f2, 0x378, 0x3c2, 0x44}},
      {"canon_a5", canon_a5_load_raw, 8, a5, {0xd0, 0x127, 0x215, 0x2bc, 0x26b, 0x30d, 0x388, 0x211}},
      {"packed_10bit", packed_10bit_load_raw, 4, qv, {0x48, 0x345, 0x19e, 0x9a}},
  };
  for (const Case& k : cases) {
    Ctx x(k.file);
    x.Area(k.width, 1);
    k.load(x.c);
    for (size_t i = 0; i < k.want.size(); ++i) EXPECT_EQ(x.At(0, int(i)), k.want[i] << 4) << k.name << " " << i;
  }
  // Twelve bytes give eight 12-bit values of the first field's row.
  Ctx p(kGroup);
  p.Area(8, 1);
  packed_12_interlaced_load_raw(p.c);
  const uint32_t p12[] = {0x785, 0x634, 0x12f, 0xde, 0xbc9, 0xa44, 0x332, 0x211};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.At(0, i), p12[i] << 2) << i;
}

TEST(RawLoaders, FieldOrders) {
  // PowerShot 600: even rows first, then the odd ones. Row i of the file
  // holds the value 4 * (i + 1) in its first column.
  Bytes b(1120 * 5, 0);
  for (int i = 0; i < 5; ++i) b[size_t(1120 * i)] = uint8_t(i + 1);
  Ctx x(b);
  x.Area(8, 5);
  canon_600_load_raw(x.c);
  const int order[5] = {0, 2, 4, 1, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(x.At(order[i], 0), (i + 1) << 2 << 4) << i;

  // Two fields of 12-bit values: rows 0, 2 then 1, 3 (E-models ask for it).
  BitWriter w;
  for (int i = 0; i < 4; ++i) w.Put(uint32_t(100 + i), 12);
  Ctx e(w.Done());
  e.Area(1, 4);
  e.c.Model = "E5700";
  nikon_packed_load_raw(e.c);
  EXPECT_EQ(e.At(0, 0), 100 << 2);
  EXPECT_EQ(e.At(2, 0), 101 << 2);
  EXPECT_EQ(e.At(1, 0), 102 << 2);
  EXPECT_EQ(e.At(3, 0), 103 << 2);

  // packed_12bit: RawWidth is the row in bytes; the rest of a row is dropped.
  BitWriter q;
  q.Put(0xABC, 12);
  q.Put(0, 12);
  q.Put(0, 16);  // 5 bytes a row, 3 of them used
  q.Put(0x123, 12);
  Ctx k(q.Done());
  k.Area(2, 2, 0, 5);
  packed_12bit_load_raw(k.c);
  EXPECT_EQ(k.At(0, 0), 0xABC << 2);
  EXPECT_EQ(k.At(1, 0), 0x123 << 2);

  // Olympus: the second field starts at the next 2048-byte boundary.
  BitWriter f0, f1;
  f0.Put(21, 12);
  f0.Put(22, 12);
  f1.Put(23, 12);
  f1.Put(24, 12);
  Bytes ob = f0.Done();
  ob.resize(2048);
  const Bytes second = f1.Done();
  ob.insert(ob.end(), second.begin(), second.end());
  Ctx o(ob);
  o.Area(1, 4);
  olympus_interlaced_load_raw(o.c);
  const int olympusRows[4] = {0, 2, 1, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(o.At(olympusRows[i], 0), (21 + i) << 2) << i;

  // E950: 10-bit rows in the order 2i mod height, 28 bytes after each.
  BitWriter t;
  for (int i = 0; i < 3; ++i) {
    t.Put(uint32_t(500 + i), 10);
    for (int k = 0; k < 28; ++k) t.Put(0, 8);
  }
  Ctx e9(t.Done());
  e9.Area(1, 3);
  packed_10_interlaced_load_raw(e9.c);
  EXPECT_EQ(e9.At(0, 0), 500 << 4);
  EXPECT_EQ(e9.At(2, 0), 501 << 4);
  EXPECT_EQ(e9.At(1, 0), 502 << 4);

  // Nikon packed values before the left margin are read but not placed.
  BitWriter m;
  for (uint32_t v : {7u, 8u, 9u}) m.Put(v, 12);
  Ctx n(m.Done());
  n.Area(2, 1, 0, 3);
  n.c.LeftMargin = 1;
  nikon_packed_load_raw(n.c);
  EXPECT_EQ(n.At(0, 0), 8 << 2);
  EXPECT_EQ(n.At(0, 1), 9 << 2);
}

// Values worked out by hand from the packing rules: the black level of the
// masked columns and the bytes dropped between two fields.
TEST(RawLoaders, MaskedBlackAndFieldGaps) {
  struct Expect {
    int row, col;
    uint32_t value;
  };
  struct Case {
    const char* name;
    TRawLoadProc load;
    int width, height, rawWidth;
    Bytes file;
    std::vector<Expect> values;
    int32_t black;  // -1: left as it was
  };
  // PowerShot 600: three rows of 1120 bytes, in the rows 0, 2, 1. File row 0
  // holds eight 10-bit values of 1023 in its second group (columns 8..15,
  // masked when the width is 8): black = 8 * 1023 * 16 div ((896 - 8) * 3)
  // = 49.
  Bytes c600(1120 * 3, 0);
  std::fill(c600.begin() + 10, c600.begin() + 20, 0xFF);
  c600[0] = 0x40;             // column 0 of row 0: 0x40 << 2 = 0x100
  c600[2 * 1120 + 2] = 0x20;  // file row 2 is row 1; column 1: 0x20 << 2 = 0x80
  // PowerShot A5: rows of 16 values in 20 bytes, 8 active; column 15 is the
  // masked p7 of the second group (b9 << 8 | b8, 10 bits): 0x305 & 0x3FF =
  // 0x305, black = 0x305 * 16 div (1 * 1).
  Bytes a5(20, 0);
  a5[1] = 0x01;   // column 0: b1 << 2 = 4
  a5[18] = 0x05;  // b8 of the second group
  a5[19] = 0x03;  // b9 of the second group
  // E2100 and Z2: a row of 12 bytes (8 values), the gap, the second field.
  auto interlaced = [](int width, size_t gap) {
    const size_t row = size_t(width) * 3 / 2;
    Bytes b(row * 2 + gap, 0);
    std::fill(b.begin() + long(row), b.begin() + long(row + gap), 0xFF);  // never read as values
    b[1] = 0x11;              // row 0, column 1: b1 | b2 << 8
    b[row + gap + 1] = 0x22;  // row 1, column 1
    return b;
  };
  const Case cases[] = {
      {"canon_600", canon_600_load_raw, 8, 3, 896, c600, {{0, 0, 0x100 << 4}, {1, 1, 0x80 << 4}, {2, 1, 0}}, 49},
      {"canon_a5", canon_a5_load_raw, 15, 1, 16, a5, {{0, 0, 4 << 4}, {0, 14, 0}}, 0x305 * 16},
      {"packed_12_interlaced, 424 bytes between the fields", packed_12_interlaced_load_raw, 8, 2, 8,
       interlaced(8, 424), {{0, 1, 0x11 << 2}, {1, 1, 0x22 << 2}, {1, 0, 0}}, -1},
      {"packed_12_interlaced, 8792 bytes at width 1616", packed_12_interlaced_load_raw, 1616, 2, 1616,
       interlaced(1616, 8792), {{0, 1, 0x11 << 2}, {1, 1, 0x22 << 2}, {1, 2, 0}}, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx x(k.file);
    x.Area(k.width, k.height, 0, k.rawWidth);
    x.c.Black = -1;
    k.load(x.c);
    for (const Expect& e : k.values) EXPECT_EQ(x.At(e.row, e.col), e.value) << e.row << "," << e.col;
    EXPECT_EQ(x.c.Black, k.black);
  }
}

TEST(RawLoaders, WordLoaders) {
  // Imacon: last row first, each row mirrored, from offset 49384.
  Bytes b(49384 + 2 * 4090 * 2, 0);
  Put16(b, 49384, 11);
  Put16(b, 49384 + 2, 22);
  Put16(b, 49384 + 8180, 33);
  Ctx x(b);
  x.Area(2, 2);
  ixpress_16bit_load_raw(x.c);
  EXPECT_EQ(x.At(1, 1), 11);
  EXPECT_EQ(x.At(1, 0), 22);
  EXPECT_EQ(x.At(0, 1), 33);

  // Phase One: the two key words unscramble each pair of words.
  Bytes ph(64, 0);
  Put32(ph, 8, 0);                        // v: the keys follow 296 bytes later
  Put16(ph, 8 + 4 + 296, 0x1111, true);   // a
  Put16(ph, 8 + 4 + 298, 0x2222, true);   // b
  const size_t data = 400;
  Put16(ph, data + 12, 0x1234, true);
  Put16(ph, data + 14, 0x5678, true);
  Ctx pc(ph);
  pc.Area(2, 1);
  pc.c.ByteOrder = kRawOrderMM;
  pc.c.DataOffset = data;
  phase_one_scrambled_load_raw(pc.c);
  const uint16_t xw = 0x1234 ^ 0x1111, yw = 0x5678 ^ 0x2222;
  EXPECT_EQ(pc.At(0, 0), (yw & 0xAAAA) | (xw & 0x5555));
  EXPECT_EQ(pc.At(0, 1), (xw & 0xAAAA) | (yw & 0x5555));

  // DC120 rows are rotated by row x mul + add bytes.
  Bytes dc(848 * 2, 0);
  dc[848 + 636] = 5;               // unshuffled place: not column 0
  dc[848 + (192 + 636) % 848] = 9;  // row 1, column 0
  Ctx d(dc);
  d.Area(2, 2);
  kodak_dc120_shuffled_load_raw(d.c);
  EXPECT_EQ(d.At(1, 0), 9 << 6);
}

TEST(RawLoaders, FujiDiagonalLayout) {
  // S7000 geometry: stored (y, x) lands at (icol - x + y / 2, x + (y + 1) / 2).
  Bytes b(size_t(2048) * 2 * 3, 0);
  Put16(b, 0, 10);                    // y 0, x 0
  Put16(b, 2048 * 2 + 2 * 5, 20);     // y 1, x 5
  Put16(b, 2048 * 4 + 2 * 2047, 30);  // y 2, x 2047
  Ctx x(b);
  x.Area(2060, 2050);
  x.c.LoaderArgs[0] = 2048;
  x.c.LoaderArgs[1] = 2047;
  x.c.LoaderArgs[2] = 3;
  fuji_diagonal_load_raw(x.c);
  EXPECT_TRUE(x.c.FujiLayout);
  EXPECT_EQ(x.At(2047, 0), 10 << 2);
  EXPECT_EQ(x.At(2042, 6), 20 << 2);
  EXPECT_EQ(x.At(1, 2048), 30 << 2);
}

// The loaders the tests above leave out, each on a few values worked out by
// hand from its layout: where a stored value lands and how it is scaled.
TEST(RawLoaders, DiagonalWordAndByteLayouts) {
  struct Expect {
    int row, col;
    uint32_t value;
  };
  struct Case {
    const char* name;
    TRawLoadProc load;
    Bytes file;
    std::function<void(TRawContext&)> setup;
    std::vector<Expect> values;
    int32_t black;  // -1: left as it was
  };
  // S2Pro: 141376 bytes skipped, big-endian rows of 2944 words; stored (y, x)
  // lands at (y + (x + 1) / 2, 2143 - y + x / 2), times 4.
  Bytes s2(141376 + 2944 * 2 * 2, 0);
  Put16(s2, 0, 0x7777, true);  // skipped
  Put16(s2, 141376, 0x102, true);
  Put16(s2, 141376 + 2, 0x203, true);
  Put16(s2, 141376 + 4, 0x304, true);
  Put16(s2, 141376 + 2944 * 2, 0x405, true);
  // S5000: 11824 bytes skipped, little-endian rows of 1472 words, columns
  // 0..1423: stored (y, x) at (1423 - x + y / 2, x + (y + 1) / 2), times 4.
  Bytes s5(11824 + 1472 * 2 * 3, 0);
  Put16(s5, 0, 3);  // skipped: it would land on (1423, 0)
  Put16(s5, 11824, 5);
  Put16(s5, 11824 + 1472 * 2 + 2 * 2, 6);       // y 1, x 2: (1421, 3)
  Put16(s5, 11824 + 1472 * 4 + 2 * 1423, 7);    // y 2, x 1423: (1, 1424)
  Put16(s5, 11824 + 1472 * 4 + 2 * 1424, 8);    // past the used columns
  // F700: rows of 2 x 1472 little-endian words, the second half for the
  // secondary pixels; columns 0..1439, values as stored.
  Bytes f7(1472 * 4 * 2, 0);
  Put16(f7, 0, 7);
  Put16(f7, 1472 * 2, 9);
  Put16(f7, 1472 * 4, 11);              // y 1, x 0: (1439, 1)
  Put16(f7, 1472 * 4 + 1472 * 2, 13);
  auto area = [](int w, int h, int rawW = 0) {
    return [=](TRawContext& c) {
      c.Width = c.IWidth = w;
      c.Height = c.IHeight = h;
      c.RawWidth = rawW ? rawW : w;
      c.RawHeight = h;
      c.Image.assign(size_t(w) * size_t(h), {});
    };
  };
  auto fuji = [&](int w, int h, int32_t words, int32_t icol, int32_t rows) {
    return [=](TRawContext& c) {
      area(w, h)(c);
      c.LoaderArgs[0] = words;
      c.LoaderArgs[1] = icol;
      c.LoaderArgs[2] = rows;
    };
  };
  // Eight-bit rows of RawWidth bytes, times 64; the masked third column
  // gives black = (30 + 60) * 64 / 2.
  const Bytes eight = {10, 20, 30, 40, 50, 60};
  // Half size: a 2 x 2 block of four colours fills the four channels of one
  // pixel.
  auto half = [](TRawContext& c) {
    c.Width = c.Height = c.RawWidth = c.RawHeight = 2;
    c.IWidth = c.IHeight = 1;
    c.Shrink = 1;
    c.FilterPattern = 0xE4E4E4E4;
    c.Image.assign(1, {});
  };
  const Case cases[] = {
      {"fuji_s2pro", fuji_s2pro_load_raw, s2, area(2150, 4),
       {{0, 2143, 0x102 * 4}, {1, 2143, 0x203 * 4}, {1, 2144, 0x304 * 4}, {1, 2142, 0x405 * 4}}, -1},
      {"fuji_diagonal S5000", fuji_diagonal_load_raw, s5, fuji(1430, 1430, 1472, 1423, 3),
       {{1423, 0, 5 * 4}, {1421, 3, 6 * 4}, {1, 1424, 7 * 4}, {0, 1425, 0}}, -1},
      {"fuji_f700", fuji_f700_load_raw, f7, area(4, 1441), {{1439, 0, 7}, {1439, 1, 11}}, -1},
      {"fuji_f700 secondary", fuji_f700_load_raw, f7,
       [&](TRawContext& c) {
         area(4, 1441)(c);
         c.UseSecondary = true;
       },
       {{1439, 0, 9}, {1439, 1, 13}}, -1},
      {"eight_bit", eight_bit_load_raw, eight, area(2, 2, 3),
       {{0, 0, 10 << 6}, {0, 1, 20 << 6}, {1, 0, 40 << 6}, {1, 1, 50 << 6}}, 2880},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ctx x(k.file);
    k.setup(x.c);
    x.c.Black = -1;
    k.load(x.c);
    for (const Expect& e : k.values) EXPECT_EQ(x.c.ValueAt(e.row, e.col), e.value) << e.row << "," << e.col;
    EXPECT_EQ(x.c.Black, k.black);
    EXPECT_EQ(x.c.FujiLayout, k.load != eight_bit_load_raw);
  }
  // Half size: each of the four values is its own channel of pixel 0.
  Ctx h(Bytes{1, 2, 3, 4});
  half(h.c);
  eight_bit_load_raw(h.c);
  EXPECT_EQ(h.c.Image[0], (std::array<uint16_t, 4>{1 << 6, 2 << 6, 3 << 6, 4 << 6}));
}

TEST(RawLoaders, RolleiGroups) {
  // Five words go to the first counter; their top 6 bits of each first
  // byte form three 10-bit values for the second counter.
  Bytes b = {0x04, 0x01, 0x08, 0x02, 0x0C, 0x03, 0x10, 0x04, 0x14, 0x05, 0xAA};  // the short tail is ignored
  Ctx x(b);
  x.Area(8, 2);
  rollei_10bit_load_raw(x.c);
  EXPECT_EQ(x.At(0, 0), (0x0401 & 0x3FF) << 4);
  EXPECT_EQ(x.At(0, 4), (0x1405 & 0x3FF) << 4);
  // Second counter starts at 8 * 2 * 5 / 8 = 10: row 1, column 2.
  const uint32_t store = 1u << 24 | 2u << 18 | 3u << 12 | 4u << 6 | 5u;
  EXPECT_EQ(x.At(1, 2), ((store >> 20) & 0x3FF) << 4);
  EXPECT_EQ(x.At(1, 3), ((store >> 10) & 0x3FF) << 4);
  EXPECT_EQ(x.At(1, 4), (store & 0x3FF) << 4);
}

// A CRW body whose only block is one difference d of 4 bits for the first
// value; the rest of the block is zero.
Bytes CanonBlock(int d, bool withLowBits) {
  Bytes b(540 + (withLowBits ? 16 : 0), 0);
  BitWriter w;
  w.Put(0, 2);            // symbol 4 of the first table: 4 bits follow
  w.Put(uint32_t(d), 4);  // positive difference
  w.Put(0x1FB, 9);        // symbol 0 of the second table: end of block
  const Bytes bits = w.Done();
  b.insert(b.end(), bits.begin(), bits.end());
  if (withLowBits)
    b[26] = 0x1B;  // low bits 3, 2, 1, 0 of values 0 to 3
  else
    b.insert(b.end(), {0xFF, 0x00});  // a $FF $00 pair: no low bits
  return b;
}

TEST(RawLoaders, CanonCompressed) {
  for (const bool low : {false, true}) {
    Ctx x(CanonBlock(10, low));
    x.Area(8, 8);
    select_ciff_tables(x.c, 0);
    EXPECT_EQ(has_low_bits_block(x.c), low);
    canon_compressed_load_raw(x.c);
    if (low) {
      EXPECT_EQ(x.At(0, 0), (522 * 4 + 3) << 2);
      EXPECT_EQ(x.At(0, 1), (512 * 4 + 2) << 2);
      EXPECT_EQ(x.At(0, 2), (522 * 4 + 1) << 2);
      EXPECT_EQ(x.At(1, 0), (512 * 4) << 2);
    } else {
      EXPECT_EQ(x.At(0, 0), 522 << 4);
      EXPECT_EQ(x.At(0, 2), 522 << 4);
      EXPECT_EQ(x.At(0, 1), 512 << 4);
      EXPECT_EQ(x.At(1, 0), 512 << 4);  // each stored row starts again at 512
    }
  }
  // $FF followed by a non-zero byte anywhere from 540 means low bits.
  Bytes b(600, 0);
  b[560] = 0xFF;
  b[580] = 0xFF;
  b[581] = 0x01;
  Ctx y(b);
  EXPECT_TRUE(has_low_bits_block(y.c));
  b[560 - 30] = 0xFF;  // before 540: not looked at
  b[581] = 0;
  Ctx z(b);
  EXPECT_FALSE(has_low_bits_block(z.c));
}

TEST(RawLoaders, NikonCompressedDecodesTheMarginButPlacesTheArea) {
  Bytes b(16, 0);
  const size_t curveAt = 16;
  Put16(b, curveAt, 100);
  Put16(b, curveAt + 2, 200);
  Put16(b, curveAt + 8, 1000);  // curve size
  for (int i = 0; i < 1000; ++i) Put16(b, curveAt + 10 + 2 * size_t(i), uint16_t(i));
  BitWriter w;
  w.Put(0x1E, 5);  // length 0
  w.Put(0x1E, 5);
  for (int i = 0; i < 6; ++i) {
    w.Put(0xE, 4);  // length 1
    w.Put(1, 1);    // +1
  }
  const size_t dataAt = b.size();
  const Bytes bits = w.Done();
  b.insert(b.end(), bits.begin(), bits.end());
  Ctx x(b);
  x.Area(2, 1, 0, 8);
  x.c.LeftMargin = 6;
  x.c.CurveOffset = curveAt;
  x.c.DataOffset = int64_t(dataAt);
  nikon_compressed_load_raw(x.c);
  EXPECT_EQ(x.At(0, 0), 103 << 2);
  EXPECT_EQ(x.At(0, 1), 203 << 2);
  // A curve of no entries is a buffer that cannot be had.
  Ctx e(Bytes(64, 0));
  e.Area(2, 1, 0, 8);
  e.c.CurveOffset = 16;
  EXPECT_THROW(nikon_compressed_load_raw(e.c), Exception);
}

TEST(RawLoaders, RadcBandOfPredictedValues) {
  // One band of 4 x 4: multipliers 16, then tree 1 answers 0 (repeat the
  // predictor) twice for the first colour and once for each other one.
  BitWriter w;
  for (int k = 0; k < 3; ++k) w.Put(16, 6);
  for (int k = 0; k < 4; ++k) w.Put(0, 1);
  Ctx x(w.Done());
  x.Area(4, 4, 0x94949494);
  radc_load_raw(x.c);
  // Every value is 2048; the odd places then take (v - 2048) * 2 plus the
  // mean of their row neighbours. At the left and right edges the one
  // neighbour there counts twice: a flat band stays flat (a missing
  // neighbour read as 0 gave 1024 there).
  const uint16_t want[4][4] = {{2048, 2048, 2048, 2048}, {2048, 2048, 2048, 2048},
                               {2048, 2048, 2048, 2048}, {2048, 2048, 2048, 2048}};
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) EXPECT_EQ(x.At(r, col), want[r][col]) << r << "," << col;
}

TEST(RawLoaders, RadcZeroMultiplierRaises) {
  Ctx x(Bytes(64, 0));
  x.Area(8, 4, 0x94949494);
  try {
    radc_load_raw(x.c);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message).rfind(": ", 0), 0u);
  }
}

TEST(RawLoaders, Kodak65000Blocks) {
  // A block of 4 (len and 7 = 4): 16 bits are preloaded; lengths 2 each.
  Bytes b = {0x22, 0x22, 0x00, 0xB6, 0, 0, 0, 0, 0, 0, 0, 0};
  Ctx x(b);
  x.Area(4, 1);
  x.c.Make = "Kodak";
  kodak_65000_load_raw(x.c);
  EXPECT_EQ(x.At(0, 0), 2 * 4);
  EXPECT_EQ(x.At(0, 1), 0);  // -2 is no index
  EXPECT_EQ(x.At(0, 2), 5 * 4);
  EXPECT_EQ(x.At(0, 3), 0);
  // A length beyond 12 makes the block plain: six words for eight values.
  Bytes p;
  for (uint16_t v : {0xF123, 0x2456, 0x3789, 0x4ABC, 0x5DEF, 0x6012}) {
    p.push_back(uint8_t(v >> 8));
    p.push_back(uint8_t(v));
  }
  p.resize(32, 0);
  Ctx y(p);
  y.Area(8, 1);
  kodak_65000_load_raw(y.c);
  const uint32_t want[8] = {0xF35, 0x246, 0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x012};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(y.At(0, i), want[i] * 4) << i;
  // Odd block lengths and short files end without reading uninitialised
  // lengths (checked by the sanitizers).
  Ctx z(Bytes{0x55, 0x05});
  z.Area(3, 2);
  kodak_65000_load_raw(z.c);
  Ctx v(Bytes{0x21, 0x43});
  v.Area(6, 2);
  kodak_65000_yuv_load_raw(v.c);
}

TEST(RawLoaders, SonyKeyStreamRunsOnAcrossCalls) {
  Ctx a(Bytes{}), b(Bytes{});
  std::vector<uint32_t> whole = {1, 2, 3, 4, 5, 6};
  sony_descramble(a.c, whole, 0x12345678, true);
  std::vector<uint32_t> first = {1, 2, 3}, second = {4, 5, 6};
  sony_descramble(b.c, first, 0x12345678, true);
  sony_descramble(b.c, second, 0x12345678, false);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, whole);
  EXPECT_NE(whole[0], 1u);
  // Starting again repeats the stream.
  std::vector<uint32_t> again = {1, 2, 3};
  sony_descramble(b.c, again, 0x12345678, true);
  EXPECT_EQ(again[0], whole[0]);
}

TEST(RawLoaders, FoveonTreeDifferences) {
  Bytes b(260, 0);
  Put16(b, 260, 5);
  Put16(b, 262, uint16_t(-3));
  b.resize(260 + 2048);
  Put32(b, 260 + 2048, 1u << 27);
  Put32(b, 260 + 2052, 1u << 27 | 1);
  b.resize(260 + 2048 + 4096);
  for (uint32_t word : {0x2C000000u, 0xE0000000u}) Put32(b, b.size(), word, true);
  Ctx x(b);
  x.Area(2, 2);
  foveon_tree_load_raw(x.c);
  auto px = [&](int r, int col) { return x.c.Image[size_t(r * 2 + col)]; };
  EXPECT_EQ(px(0, 0)[0], 5);
  EXPECT_EQ(px(0, 0)[1], 5);
  EXPECT_EQ(px(0, 0)[2], 0);  // negative: not stored
  EXPECT_EQ(px(0, 1)[0], 10);
  EXPECT_EQ(px(0, 1)[1], 2);
  EXPECT_EQ(px(1, 1)[0], 2);
  EXPECT_EQ(px(1, 1)[2], 2);
}

TEST(RawLoaders, FoveonRowEndingOnAWordSkipsOneWord) {
  // Codes 0 -> 0, 10 -> 1, 11 -> 2; a row of 6 pixels x 3 channels with
  // fourteen 2-bit and four 1-bit codes uses exactly one 32-bit word.
  Bytes b(260 + 2048 + 4096, 0);
  Put16(b, 260 + 2, 1);
  Put16(b, 260 + 4, 7);
  Put32(b, 260 + 2048, 1u << 27);
  Put32(b, 260 + 2052, 2u << 27 | 2);
  Put32(b, 260 + 2056, 2u << 27 | 3);
  BitWriter w;
  for (int i = 0; i < 14; ++i) w.Put(2, 2);
  for (int i = 0; i < 4; ++i) w.Put(0, 1);
  w.Put(0xFFFFFFFFu, 32);  // dropped
  w.Put(3, 2);             // row 1: 7 in the first channel, then zeros
  w.Put(0, 30);
  const Bytes bits = w.Done();
  b.insert(b.end(), bits.begin(), bits.end());
  Ctx x(b);
  x.Area(6, 2);
  foveon_tree_load_raw(x.c);
  EXPECT_EQ(x.c.Image[6][0], 7);
  EXPECT_EQ(x.c.Image[6][1], 0);
}

TEST(RawLoaders, Dc120Jpeg) {
  if (!extools::Have("/usr/bin/python3")) GTEST_SKIP();
  const Bytes jpeg = extools::Capture(
      "/usr/bin/python3 -c \"import io,sys; from PIL import Image; b=io.BytesIO(); "
      "Image.new('RGB',(8,2),(200,100,50)).save(b,'JPEG',quality=100,subsampling=0); "
      "sys.stdout.buffer.write(b.getvalue())\"");
  if (jpeg.empty()) GTEST_SKIP() << "no PIL";
  Bytes swapped = jpeg;
  if (swapped.size() & 1) swapped.push_back(0);
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  Ctx x(swapped);
  x.Area(8, 4, 0x94949494);
  kodak_dc120_jpeg_load_raw(x.c);
  auto near = [](int got, int want) { return got >= want - 3 * 64 && got <= want + 3 * 64; };
  EXPECT_TRUE(near(x.At(0, 0), 100 << 6)) << x.At(0, 0);
  EXPECT_TRUE(near(x.At(0, 1), 400 << 5)) << x.At(0, 1);
  EXPECT_TRUE(near(x.At(1, 0), 100 << 5)) << x.At(1, 0);
  EXPECT_TRUE(near(x.At(3, 7), 100 << 6)) << x.At(3, 7);

  Ctx wrong(swapped);
  wrong.Area(8, 6, 0x94949494);
  try {
    kodak_dc120_jpeg_load_raw(wrong.c);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message), ": incorrect JPEG dimensions");
  }
  EXPECT_TRUE(x.c.Damaged.empty());
  // A stream cut in its scan ends at the supplied end marker, and the rows
  // the library made up for it are no picture.
  Bytes noisy = extools::Capture(
      "/usr/bin/python3 -c \"import io,sys; from PIL import Image; b=io.BytesIO(); "
      "Image.effect_noise((64,16),60).convert('RGB').save(b,'JPEG',quality=95,subsampling=0); "
      "sys.stdout.buffer.write(b.getvalue())\"");
  ASSERT_FALSE(noisy.empty());
  if (noisy.size() & 1) noisy.push_back(0);
  for (size_t i = 0; i + 1 < noisy.size(); i += 2) std::swap(noisy[i], noisy[i + 1]);
  // Whole, it decodes; cut at any length (every length over the last 512
  // bytes, a stride before), it is refused: damage, or the JPEG library's
  // error for a cut in the headers.
  auto reason = [&](size_t len) -> std::string {
    Ctx c(Bytes(noisy.begin(), noisy.begin() + long(len)));
    c.Area(64, 32, 0x94949494);
    try {
      kodak_dc120_jpeg_load_raw(c.c);
    } catch (const Exception& e) {
      return e.Message.empty() ? "?" : std::string(e.Message);
    }
    RawNoteCutShort(c.c);
    return c.c.Damaged;
  };
  ASSERT_EQ(reason(noisy.size()), "");
  const size_t tail = noisy.size() > 512 ? noisy.size() - 512 : 0;
  for (size_t len = 0; len < noisy.size() - 2; len = len < tail ? std::min(len + 13, tail) : len + 1)
    ASSERT_NE(reason(len), "") << len;
}

TEST(RawFoveon, CurveBoundaries) {
  static const int16_t c2[20] = {0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7};
  const struct {
    int64_t x, want;
  } cases[] = {{-1000, -8}, {-20, -8}, {-19, -7}, {-3, -2}, {-1, -1}, {0, 0}, {4, 3}, {19, 7}, {20, 8}, {1 << 20, 8}};
  for (const auto& k : cases) EXPECT_EQ(apply_foveon_curve(k.x, c2), k.want) << k.x;
}

TEST(RawFoveon, SizeLimits) {
  // Too small for the sixteenth-size picture: its buffer cannot be had.
  Ctx tiny({});
  tiny.Area(3, 3);
  try {
    foveon_interpolate(tiny.c);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message), ": Out of memory in foveon_interpolate()");
  }
  // 4 x 4 skips the windowed steps; larger pictures run them all (the
  // sanitizers check the reach of every window).
  for (int size : {4, 5, 16}) {
    Ctx x({});
    x.Area(size, size + 3);
    uint32_t seed = 12345;
    for (auto& p : x.c.Image)
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1103515245u + 12345u;
        p[size_t(k)] = uint16_t((seed >> 16) % 30000);
      }
    foveon_interpolate(x.c);
  }
  // A flat grey stays flat in the middle.
  Ctx flat({});
  flat.Area(16, 16);
  for (auto& p : flat.c.Image) p = {4000, 4000, 4000, 0};
  foveon_interpolate(flat.c);
  EXPECT_EQ(flat.c.Image[size_t(8 * 16 + 8)], flat.c.Image[size_t(8 * 16 + 9)]);
}

// A TIFF of a make and model whose sub-directory (tag 330, at 178) holds the
// raw picture's entries; the data follow the sub-directory, at
// SubIfdDataAt(entries).
constexpr uint32_t SubIfdDataAt(size_t entries) { return uint32_t(178 + 2 + 12 * entries + 4); }
Bytes SubIfdTiff(const char* make, const char* model, const std::vector<std::pair<uint16_t, uint32_t>>& entries,
                 const Bytes& data) {
  Bytes b = TiffWriter().Text(271, make).Text(272, model).Num(330, 178).Build();
  EXPECT_EQ(b.size(), 178u);
  Put16(b, 178, uint16_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = 180 + 12 * i;
    Put16(b, at, entries[i].first);
    Put16(b, at + 2, 4);
    Put32(b, at + 4, 1);
    Put32(b, at + 8, entries[i].second);
  }
  Put32(b, SubIfdDataAt(entries.size()) - 4, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A Kodak TIFF whose sub-directory holds the raw picture's size, coding and
// data offset.
Bytes KodakTiff(uint32_t compression, uint32_t photometric, const Bytes& data, uint32_t w, uint32_t h) {
  return SubIfdTiff("Kodak", "DCS TEST",
                    {{256, w}, {257, h}, {259, compression}, {262, photometric}, {273, SubIfdDataAt(5)}}, data);
}

// Bits of the Kodak 65000 codings: consumed from the low end of 32-bit
// groups stored as two 16-bit values, first byte high, the lower one first.
void PutKodakWord(Bytes& b, uint32_t w) {
  for (uint32_t v : {w >> 8, w, w >> 24, w >> 16}) b.push_back(uint8_t(v));
}

// Camera files of 64 x 48 sensor values for the bit-level and compressed
// loaders.
Bytes MinoltaPacked12() {
  Bytes data(64 * 48 * 3 / 2);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 2654435761u) >> 11);
  return SubIfdTiff("MINOLTA", "DiMAGE A1", {{256, 64}, {257, 48}, {273, SubIfdDataAt(3)}}, data);
}

Bytes NikonCompressed() {
  // Four vertical predictors and a curve of 64 entries, then the codes:
  // length 0 is 11110, length 1 is 1110 and one bit.
  Bytes data(10, 0);
  Put16(data, 8, 64);
  for (size_t i = 0; i < 64; ++i) Put16(data, 10 + 2 * i, uint16_t(100 + 50 * i));
  const uint32_t curveAt = SubIfdDataAt(5), codesAt = curveAt + uint32_t(data.size());
  BitWriter w;
  for (size_t i = 0; i < 64 * 48; ++i) {
    const uint32_t r = uint32_t((i * 2654435761u) >> 13);
    if (r & 1) {
      w.Put(0xE, 4);
      w.Put(r >> 1 & 1, 1);
    } else {
      w.Put(0x1E, 5);
    }
  }
  const Bytes bits = w.Done();
  data.insert(data.end(), bits.begin(), bits.end());
  return SubIfdTiff("NIKON", "NIKON D9", {{256, 64}, {257, 48}, {259, 34713}, {291, curveAt}, {273, codesAt}}, data);
}

Bytes Kodak65000(bool yuv) {
  Bytes data;
  uint32_t n = 0;
  auto diffs = [&](int count, int len) {
    // Positive differences of len bits, as many as a 32-bit group holds.
    for (int done = 0; done < count;) {
      uint32_t w = 0;
      for (int i = 0; i < 32 / len && done < count; ++i, ++done) w |= ((1u << (len - 1)) | (++n * 7 & 1)) << (len * i);
      PutKodakWord(data, w);
    }
  };
  if (yuv) {
    // A block of 192 lengths of 2 per pair of rows: six per pair of columns.
    for (int rows = 0; rows < 48; rows += 2) {
      data.insert(data.end(), 96, 0x22);
      diffs(192, 2);
    }
  } else {
    // A block of 64 lengths of 4 per row.
    for (int row = 0; row < 48; ++row) {
      data.insert(data.end(), 32, 0x44);
      diffs(64, 4);
    }
  }
  return KodakTiff(65000, yuv ? 6 : 32803, data, 64, 48);
}

// Sensor data that end before the picture does: refused with a reason and
// the bitmap untouched, while the same file whole decodes.
TEST(CameraRawReader, FilesCutShortAreRefused) {
  std::vector<uint16_t> words(64 * 48);
  std::vector<int> values(64 * 64);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(1000 + (i * 7919) % 3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = int(100 + (i * 7919) % 3900);
  const Bytes jpeg = LosslessJpeg(64, 64, values);
  struct Case {
    const char* name;
    Bytes whole, cut;
  };
  const Case cases[] = {
      {"uncompressed rows", LeafFile(64, 48, words),
       LeafFile(64, 48, std::vector<uint16_t>(words.begin(), words.begin() + 64 * 24))},
      {"lossless JPEG", KodakTiff(7, 32803, jpeg, 64, 64),
       KodakTiff(7, 32803, Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)), 64, 64)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const bool cut : {false, true}) {
      Decode d;
      d.bitmap.Allocate(3, 2, ie24RGB);
      d.Run(cut ? k.cut : k.whole);
      EXPECT_EQ(d.aborting, cut);
      if (cut) {
        EXPECT_EQ(d.reason, "the file ends before the camera's sensor data do");
        EXPECT_EQ(d.bitmap.Width(), 3);
      } else {
        EXPECT_GT(d.bitmap.Width(), 3);
      }
    }
  }
}

// Loads a file through the reader; true when it was refused with a reason
// and the bitmap left as it was.
bool RefusedWithReason(const Bytes& file, std::string* why = nullptr) {
  Decode d;
  d.bitmap.Allocate(3, 2, ie24RGB);
  d.Run(file);
  if (why) *why = d.reason;
  return d.aborting && !d.reason.empty() && d.bitmap.Width() == 3 && d.bitmap.Height() == 2;
}

// A file cut at any length is refused, never decoded with its lost rows;
// every length over the last 256 bytes, a stride before.
TEST(CameraRawReader, FilesCutAtEveryLengthAreRefused) {
  std::vector<uint16_t> words(64 * 48);
  std::vector<int> values(64 * 64);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(1000 + (i * 7919) % 3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = int(100 + (i * 7919) % 3900);
  const Bytes jpeg = LosslessJpeg(64, 64, values);
  const struct {
    const char* name;
    Bytes file;
    size_t padding;  // zeros behind the samples, for the bit reader's look-ahead
  } cases[] = {
      {"uncompressed rows", LeafFile(64, 48, words), 0},
      {"lossless JPEG", KodakTiff(7, 32803, jpeg, 64, 64), 8},
      {"packed 12-bit", MinoltaPacked12(), 0},
      {"Nikon compressed", NikonCompressed(), 8},
      {"Kodak 65000", Kodak65000(false), 0},
      {"Kodak 65000 YUV", Kodak65000(true), 0},
      {"Canon compressed", CanonCrw(64, 48), 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_FALSE(RefusedWithReason(k.file));
    ASSERT_FALSE(RefusedWithReason(Bytes(k.file.begin(), k.file.end() - long(k.padding))));
    const size_t end = k.file.size() - k.padding;
    const size_t tail = end > 256 ? end - 256 : 0;
    for (size_t len = 0; len < end; len = len < tail ? std::min(len + 37, tail) : len + 1)
      ASSERT_TRUE(RefusedWithReason(Bytes(k.file.begin(), k.file.begin() + long(len)))) << len << " of " << k.file.size();
  }
}

// Damaged bytes in a lossless JPEG within a camera file are refused with a
// reason, not decoded as a picture.
TEST(CameraRawReader, DamagedLosslessJpegBytesAreRefused) {
  std::vector<int> values(16 * 16);
  for (size_t i = 0; i < values.size(); ++i) values[i] = int(100 + (i * 7919) % 3900);
  const Bytes jpeg = LosslessJpeg(16, 16, values);
  const Bytes good = KodakTiff(7, 32803, jpeg, 16, 16);
  const size_t jpegAt = good.size() - jpeg.size();
  size_t scan = 0;  // behind the scan header
  for (size_t i = 0; i + 1 < jpeg.size() && !scan; ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scan = i + 6;
  ASSERT_GT(scan, 0u);
  const struct {
    const char* name;
    size_t at;  // within the JPEG stream
    uint8_t value;
    const char* reason = nullptr;
  } cases[] = {
      {"no start of image", 1, 0xD9},
      {"frame marker lost", 2, 0x00},
      {"frame of no rows", 8, 0x00},
      {"segment length above the segment", 4, 0x40},
      // 11111: the table holds 17 codes of 5 bits, not this one.
      {"a code the table does not hold", scan, 0xFF,
       "Corrupt lossless JPEG data: a code its Huffman table does not hold"},
  };
  ASSERT_FALSE(RefusedWithReason(good));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes b = good;
    b[jpegAt + k.at] = k.value;
    std::string why;
    EXPECT_TRUE(RefusedWithReason(b, &why));
    if (k.reason) {
      EXPECT_EQ(why, k.reason);
    }
  }
}

TEST(RawLosslessJpeg, KodakTiffDecodesThroughTheReader) {
  std::vector<int> values(8 * 4);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 100 + int(i) * 50;
  const Bytes file = KodakTiff(7, 32803, LosslessJpeg(4, 8, values), 8, 4);
  TIEMemStream s(file.data(), int64_t(file.size()));
  ASSERT_TRUE(IsRawStream(s));
  Decode d;
  d.Run(file);
  EXPECT_FALSE(d.aborting);
  EXPECT_EQ(d.io.Params().RawCameraName, "Kodak DCS TEST ");
  ASSERT_EQ(d.bitmap.Width(), 6);
  ASSERT_EQ(d.bitmap.Height(), 2);
  // Values rise along the rows: so does the decoded brightness.
  const uint8_t* top = d.bitmap.Scanline(0);
  const uint8_t* bottom = d.bitmap.Scanline(1);
  EXPECT_LT(top[0] + top[1] + top[2], bottom[15] + bottom[16] + bottom[17]);
}

}  // namespace
