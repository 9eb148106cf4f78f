// The bit reader, the Huffman trees and the compressed and packed loaders,
// run on small files built here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/streams.h"
#include "imaging/raw/raw_decoder.h"
#include "platform/sysutils.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// A context on bytes, with an active area and a zeroed image ready for a
// loader.
struct Ctx {
  Bytes file;
  TIEMemStream mem;
  TRawStream in;
  TRawContext c;
  explicit Ctx(Bytes f) : file(std::move(f)), mem(file.data(), int64_t(file.size())), in(mem), c(in) {}
  Ctx& Area(int32_t w, int32_t h, uint32_t pattern = 0, int32_t rawW = 0, int32_t rawH = 0) {
    c.Width = c.IWidth = w;
    c.Height = c.IHeight = h;
    c.RawWidth = rawW ? rawW : w;
    c.RawHeight = rawH ? rawH : h;
    c.FilterPattern = pattern;
    c.Image.assign(size_t(w) * size_t(h), {});
    return *this;
  }
  // The value of (r, col) in its filter colour (channel 0 without a filter).
  uint16_t At(int r, int col) const { return c.Image[size_t(r * c.IWidth + col)][c.FilterColor(r, col)]; }
};

// Bits written most significant first; JPEG-style streams stuff $00 after
// every $FF.
struct BitWriter {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  bool stuff = false;
  void Put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = (acc << 1) | ((bits >> i) & 1);
      if (++n == 8) flush();
    }
  }
  Bytes Done() {
    while (n != 0) Put(1, 1);
    for (int i = 0; i < 8; ++i) out.push_back(0);  // the reader looks ahead
    return out;
  }

private:
  void flush() {
    out.push_back(uint8_t(acc));
    if (stuff && acc == 0xFF) out.push_back(0);
    acc = 0;
    n = 0;
  }
};

// JPEG difference coding: the length and the bits of d.
int DiffLength(int d) {
  int len = 0;
  for (int a = d < 0 ? -d : d; a; a >>= 1) ++len;
  return len;
}
uint32_t DiffBits(int d, int len) { return d >= 0 ? uint32_t(d) : uint32_t(d + (1 << len) - 1); }

// A lossless JPEG of two components in the layout the loader reads: values
// of rows x cols (cols even), coded with one table that gives length k the
// 5-bit code k.
Bytes LosslessJpeg(int rows, int cols, const std::vector<int>& values, bool withTables = true) {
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
      for (int i = 0; i < 16; ++i) dht.push_back(i == 4 ? 17 : 0);
      for (int v = 0; v <= 16; ++v) dht.push_back(uint8_t(v));
    }
    segment(0xFFC4, dht);
  }
  segment(0xFFDA, {1, 0});
  BitWriter w;
  w.stuff = true;
  int vpred[2] = {2048, 2048}, hpred[2] = {0, 0};
  for (int r = 0; r < rows; ++r)
    for (int col = 0; col < cols; ++col) {
      const int v = values[size_t(r * cols + col)];
      const int pred = col < 2 ? vpred[col] : hpred[col & 1];
      const int d = v - pred;
      const int len = DiffLength(d);
      w.Put(uint32_t(len), 5);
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
  } codes[] = {{0, 2, 7}, {1, 2, 8}, {4, 3, 9}, {5, 3, 10}, {6, 3, 11}, {7, 3, 0}};  // 111: reserved, empty
  for (const auto& k : codes) w.Put(k.code, k.len);
  Ctx bits(w.Done());
  bits.c.HuffmanPool = c.HuffmanPool;
  read_bits(bits.c, -1);
  for (const auto& k : codes) EXPECT_EQ(decode_tree(bits.c, 0), k.value) << k.code;

  // A table cut short by its segment: missing values read 0, nothing past
  // the span is touched.
  std::vector<uint8_t> cut(table, table + 18);
  reset_tree_pool(c);
  build_tree_from_counts(c, cut);
  int leaves = 0;
  for (int i = 0; i < c.NextFreeNode; ++i)
    if (c.HuffmanPool[size_t(i)].Branch0 < 0 && c.HuffmanPool[size_t(i)].Leaf != 0) ++leaves;
  EXPECT_EQ(leaves, 2);  // 7 and 8 only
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
  EXPECT_EQ(std::memcmp(&pool2, &c.HuffmanPool, sizeof pool2), 0);
  select_ciff_tables(c, 0);
  EXPECT_NE(std::memcmp(&pool2, &c.HuffmanPool, sizeof pool2), 0);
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
    for (int i = 0; i < 24; ++i) ASSERT_EQ(x.At(i / 6, i % 6), k.file == cases[2].file ? 2048 * 4 : 0) << k.name;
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
  // A huge declared size on a few bytes ends at once.
  Bytes huge = good;
  huge[7] = huge[8] = huge[9] = huge[10] = 0xFF;
  Ctx h(huge);
  h.Area(6, 4, 0x94949494);
  jpeg_lossless_load_raw(h.c);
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

}  // namespace
