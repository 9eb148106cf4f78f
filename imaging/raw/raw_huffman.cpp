// The bit reader, the Huffman tree pool and its three builders, the Canon
// CIFF tables and the lossless JPEG loader.
#include <algorithm>
#include <string>
#include <strings.h>

#include "imaging/raw/raw_decoder.h"
#include "platform/sysutils.h"

namespace {

// Builds binary trees from several Huffman table layouts and walks them bit by bit to decode raw
// data. The trees share one node pool in the context. Builders take nodes in depth-first order and
// a tree is known by the index of its first node, so emptying the pool voids earlier roots.
// read_bits feeds decode_tree from a look-ahead buffer that must be primed where the coded data
// begins. An undefined code is recorded in Damaged and decoded as 0, so callers check there. The
// lossless JPEG loader runs the whole path from segments to pixels.
int32_t takeNode(TRawContext& c) {
  if (c.NextFreeNode >= kHuffmanPoolSize) throw Exception(": decoder table overflow");
  return c.NextFreeNode++;
}

// Canon CIFF tables, pairs 0 to 2, in the layout of a JPEG DHT segment.
constexpr uint8_t kCiffFirst[3][29] = {
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 0xff},
    {0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 0xff},
    {0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 0xff},
};
constexpr uint8_t kCiffSecond[3][180] = {
    {0x00, 0x02, 0x02, 0x02, 0x01, 0x04, 0x02, 0x01, 0x02, 0x05, 0x01, 0x01, 0x00, 0x00, 0x00, 0x8b, 0x03, 0x04,
     0x02, 0x05, 0x01, 0x06, 0x07, 0x08, 0x12, 0x13, 0x11, 0x14, 0x09, 0x15, 0x22, 0x00, 0x21, 0x16, 0x0a, 0xf0,
     0x23, 0x17, 0x24, 0x31, 0x32, 0x18, 0x19, 0x33, 0x25, 0x41, 0x34, 0x42, 0x35, 0x51, 0x36, 0x37, 0x38, 0x29,
     0x79, 0x26, 0x1a, 0x39, 0x56, 0x57, 0x28, 0x27, 0x52, 0x55, 0x58, 0x43, 0x76, 0x59, 0x77, 0x54, 0x61, 0xf9,
     0x71, 0x78, 0x75, 0x96, 0x97, 0x49, 0xb7, 0x53, 0xd7, 0x74, 0xb6, 0x98, 0x47, 0x48, 0x95, 0x69, 0x99, 0x91,
     0xfa, 0xb8, 0x68, 0xb5, 0xb9, 0xd6, 0xf7, 0xd8, 0x67, 0x46, 0x45, 0x94, 0x89, 0xf8, 0x81, 0xd5, 0xf6, 0xb4,
     0x88, 0xb1, 0x2a, 0x44, 0x72, 0xd9, 0x87, 0x66, 0xd4, 0xf5, 0x3a, 0xa7, 0x73, 0xa9, 0xa8, 0x86, 0x62, 0xc7,
     0x65, 0xc8, 0xc9, 0xa1, 0xf4, 0xd1, 0xe9, 0x5a, 0x92, 0x85, 0xa6, 0xe7, 0x93, 0xe8, 0xc1, 0xc6, 0x7a, 0x64,
     0xe1, 0x4a, 0x6a, 0xe6, 0xb3, 0xf1, 0xd3, 0xa5, 0x8a, 0xb2, 0x9a, 0xba, 0x84, 0xa4, 0x63, 0xe5, 0xc5, 0xf3,
     0xd2, 0xc4, 0x82, 0xaa, 0xda, 0xe4, 0xf2, 0xca, 0x83, 0xa3, 0xa2, 0xc3, 0xea, 0xc2, 0xe2, 0xe3, 0xff, 0xff},
    {0x00, 0x02, 0x02, 0x01, 0x04, 0x01, 0x04, 0x01, 0x03, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x8c, 0x02, 0x03,
     0x01, 0x04, 0x05, 0x12, 0x11, 0x06, 0x13, 0x07, 0x08, 0x14, 0x22, 0x09, 0x21, 0x00, 0x23, 0x15, 0x31, 0x32,
     0x0a, 0x16, 0xf0, 0x24, 0x33, 0x41, 0x42, 0x19, 0x17, 0x25, 0x18, 0x51, 0x34, 0x43, 0x52, 0x29, 0x35, 0x61,
     0x39, 0x71, 0x62, 0x36, 0x53, 0x26, 0x38, 0x1a, 0x37, 0x81, 0x27, 0x91, 0x79, 0x55, 0x45, 0x28, 0x72, 0x59,
     0xa1, 0xb1, 0x44, 0x69, 0x54, 0x58, 0xd1, 0xfa, 0x57, 0xe1, 0xf1, 0xb9, 0x49, 0x47, 0x63, 0x6a, 0xf9, 0x56,
     0x46, 0xa8, 0x2a, 0x4a, 0x78, 0x99, 0x3a, 0x75, 0x74, 0x86, 0x65, 0xc1, 0x76, 0xb6, 0x96, 0xd6, 0x89, 0x85,
     0xc9, 0xf5, 0x95, 0xb4, 0xc7, 0xf7, 0x8a, 0x97, 0xb8, 0x73, 0xb7, 0xd8, 0xd9, 0x87, 0xa7, 0x7a, 0x48, 0x82,
     0x84, 0xea, 0xf4, 0xa6, 0xc5, 0x5a, 0x94, 0xa4, 0xc6, 0x92, 0xc3, 0x68, 0xb5, 0xc8, 0xe4, 0xe5, 0xe6, 0xe9,
     0xa2, 0xa3, 0xe3, 0xc2, 0x66, 0x67, 0x93, 0xaa, 0xd4, 0xd5, 0xe7, 0xf8, 0x88, 0x9a, 0xd7, 0x77, 0xc4, 0x64,
     0xe2, 0x98, 0xa5, 0xca, 0xda, 0xe8, 0xf3, 0xf6, 0xa9, 0xb2, 0xb3, 0xf2, 0xd2, 0x83, 0xba, 0xd3, 0xff, 0xff},
    {0x00, 0x00, 0x06, 0x02, 0x01, 0x03, 0x03, 0x02, 0x05, 0x01, 0x02, 0x02, 0x08, 0x0a, 0x00, 0x75, 0x04, 0x05,
     0x03, 0x06, 0x02, 0x07, 0x01, 0x08, 0x09, 0x12, 0x13, 0x14, 0x11, 0x15, 0x0a, 0x16, 0x17, 0xf0, 0x00, 0x22,
     0x21, 0x18, 0x23, 0x19, 0x24, 0x32, 0x31, 0x25, 0x33, 0x38, 0x37, 0x34, 0x35, 0x36, 0x39, 0x79, 0x57, 0x58,
     0x59, 0x28, 0x56, 0x78, 0x27, 0x41, 0x29, 0x77, 0x26, 0x42, 0x76, 0x99, 0x1a, 0x55, 0x98, 0x97, 0xf9, 0x48,
     0x54, 0x96, 0x89, 0x47, 0xb7, 0x49, 0xfa, 0x75, 0x68, 0xb6, 0x67, 0x69, 0xb9, 0xb8, 0xd8, 0x52, 0xd7, 0x88,
     0xb5, 0x74, 0x51, 0x46, 0xd9, 0xf8, 0x3a, 0xd6, 0x87, 0x45, 0x7a, 0x95, 0xd5, 0xf6, 0x86, 0xb4, 0xa9, 0x94,
     0x53, 0x2a, 0xa8, 0x43, 0xf5, 0xf7, 0xd4, 0x66, 0xa7, 0x5a, 0x44, 0x8a, 0xc9, 0xe8, 0xc8, 0xe7, 0x9a, 0x6a,
     0x73, 0x4a, 0x61, 0xc7, 0xf4, 0xc6, 0x65, 0xe9, 0x72, 0xe6, 0x71, 0x91, 0x93, 0xa6, 0xda, 0x92, 0x85, 0x62,
     0xf3, 0xc5, 0xb2, 0xa4, 0x84, 0xba, 0x64, 0xa5, 0xb3, 0xd2, 0x81, 0xe5, 0xd3, 0xaa, 0xc4, 0xca, 0xf2, 0xb1,
     0xe4, 0xd1, 0x83, 0x63, 0xea, 0xc3, 0xe2, 0x82, 0xf1, 0xa3, 0xc2, 0xa1, 0xc1, 0xe3, 0xa2, 0xe1, 0xff, 0xff},
};

// The (code length, value) pairs of the 18 RADC trees, in code order.
constexpr int8_t kRadcPairs[] = {
    1, 1, 2, 3, 3, 4, 4, 2, 5, 7, 6, 5, 7, 6, 7, 8,                                   // 0
    1, 0, 2, 1, 3, 3, 4, 4, 5, 2, 6, 7, 7, 6, 8, 5, 8, 8,                             // 1
    2, 1, 2, 3, 3, 0, 3, 2, 3, 4, 4, 6, 5, 5, 6, 7, 6, 8,                             // 2
    2, 0, 2, 1, 2, 3, 3, 2, 4, 4, 5, 6, 6, 7, 7, 5, 7, 8,                             // 3
    2, 1, 2, 4, 3, 0, 3, 2, 3, 3, 4, 7, 5, 5, 6, 6, 6, 8,                             // 4
    2, 3, 3, 1, 3, 2, 3, 4, 3, 5, 3, 6, 4, 7, 5, 0, 5, 8,                             // 5
    2, 3, 2, 6, 3, 0, 3, 1, 4, 4, 4, 5, 4, 7, 5, 2, 5, 8,                             // 6
    2, 4, 2, 7, 3, 3, 3, 6, 4, 1, 4, 2, 4, 5, 5, 0, 5, 8,                             // 7
    2, 6, 3, 1, 3, 3, 3, 5, 3, 7, 3, 8, 4, 0, 5, 2, 5, 4,                             // 8
    2, 0, 2, 1, 3, 2, 3, 3, 4, 4, 4, 5, 5, 6, 5, 7, 4, 8,                             // 9
    1, 0, 2, 2, 2, -2,                                                                // 10
    1, -3, 1, 3,                                                                      // 11
    2, -17, 2, -5, 2, 5, 2, 17,                                                       // 12
    2, -7, 2, 2, 2, 9, 2, 18,                                                         // 13
    2, -18, 2, -9, 2, -2, 2, 7,                                                       // 14
    2, -28, 2, 28, 3, -49, 3, -9, 3, 9, 4, 49, 5, -79, 5, 79,                         // 15
    2, -1, 2, 13, 2, 26, 3, 39, 4, -16, 5, 55, 6, -37, 6, 76,                         // 16
    2, -26, 2, -13, 2, 1, 3, -39, 4, 16, 5, -55, 6, -76, 6, 37,                       // 17
};

// Returns the position of the first pair it did not use. A pair longer than the current level
// splits the node and the two halves take the pairs that follow, so a tree ends by itself once its
// codes are complete. Pairs 1,0 2,2 2,-2 give code 0 the value 0, code 10 the value 2 and code 11
// the value -2.
size_t buildRadc(TRawContext& c, size_t at, int level) {
  const int32_t node = takeNode(c);
  if (at + 1 >= std::size(kRadcPairs)) return at;
  if (level < kRadcPairs[at]) {
    // The child takes the next free node as its first act, so its index is known before the call.
    // The link is an int16_t, which limits pool indices to 32767.
    c.HuffmanPool[node].Branch0 = static_cast<int16_t>(c.NextFreeNode);
    at = buildRadc(c, at, level + 1);
    c.HuffmanPool[node].Branch1 = static_cast<int16_t>(c.NextFreeNode);
    return buildRadc(c, at, level + 1);
  }
  c.HuffmanPool[node].Leaf = kRadcPairs[at + 1];
  c.HuffmanPool[node].HasValue = true;
  return at + 2;
}

}  // namespace

// Serves 1 to 25 bits, first bit highest; -1 drops the buffer and refills it from the current
// stream position. A call that passes the range test leaves BitCount between 25 and 32, so the
// next one has enough bits before it refills.
uint32_t read_bits(TRawContext& c, int n) {
  if (n == 0 || n < -1 || n > 25) return 0;
  uint32_t result = 0;
  if (n == -1) {
    c.BitBuffer = 0;
    c.BitCount = 0;
  } else {
    if (c.BitCount < n) read_bits(c, -1);  // a reader nobody primed
    // The left shift pushes out the bits already used. With BitCount 32 and a top byte of 0xB4, 3
    // bits give 5 and leave 29; 5 more give 20 and leave 24, so one byte is loaded.
    result = static_cast<uint32_t>((uint64_t(c.BitBuffer) << (32 - c.BitCount)) & 0xFFFFFFFFu) >> (32 - n);
    c.BitCount -= n;
  }
  while (c.BitCount < 25) {
    const uint8_t b = c.Get1();
    c.BitBuffer = (c.BitBuffer << 8) | b;
    // JPEG puts a zero byte after a 0xFF inside the coded data; it carries no bits and is read
    // past.
    if (b == 0xFF && c.SkipAfterFF) c.Get1();
    c.BitCount += 8;
  }
  return result;
}

void reset_tree_pool(TRawContext& c) {
  c.HuffmanPool.fill(THuffNode{});
  c.NextFreeNode = 0;
}

// The source holds 16 counts, one for each code length, then the values in code order. LeafIndex
// counts the leaves placed so far across the recursion. The result is the source bytes used:
// counts 1, 1, 2 and then zeros give codes 0, 10, 110 and 111, so 16 + 4 = 20.
size_t build_tree_from_counts(TRawContext& c, std::span<const uint8_t> source, int level) {
  auto at = [&](size_t i) -> int32_t { return i < source.size() ? source[i] : 0; };
  if (level == 0) c.LeafIndex = 0;
  const int32_t node = takeNode(c);
  int32_t total = 0, i = 0;
  while (total <= c.LeafIndex && i < 16) total += at(static_cast<size_t>(i++));
  // Here i is the code length of the next leaf: with counts 1, 1, 2 and LeafIndex 2 the total
  // passes 2 at i = 3. Once the counts are used up, a node keeps neither branches nor value, which
  // marks an unused code.
  if (total > c.LeafIndex) {
    if (level < i) {
      c.HuffmanPool[node].Branch0 = static_cast<int16_t>(c.NextFreeNode);
      build_tree_from_counts(c, source, level + 1);
      c.HuffmanPool[node].Branch1 = static_cast<int16_t>(c.NextFreeNode);
      build_tree_from_counts(c, source, level + 1);
    } else {
      // A code whose value the table does not bring holds none.
      const size_t value = 16 + static_cast<size_t>(c.LeafIndex++);
      c.HuffmanPool[node].Leaf = at(value);
      c.HuffmanPool[node].HasValue = value < source.size();
    }
  }
  return 16 + static_cast<size_t>(c.LeafIndex);
}

void RawUndefinedCode(TRawContext& c, const char* format) {
  // Bits taken from beyond the end of the file are a file cut short.
  RawNoteCutShort(c);
  if (c.Damaged.empty()) c.Damaged = std::string("Corrupt ") + format + " data: a code its Huffman table does not hold";
}

// Reads one bit for each level until a node has no branches. The 0 returned for an undefined code
// can also be a real value; Damaged tells them apart.
int32_t decode_tree(TRawContext& c, int32_t root, const char* format) {
  int32_t n = std::clamp(root, 0, kHuffmanPoolSize - 1);
  while (c.HuffmanPool[n].Branch0 >= 0) n = read_bits(c, 1) ? c.HuffmanPool[n].Branch1 : c.HuffmanPool[n].Branch0;
  if (!c.HuffmanPool[n].HasValue) {
    RawUndefinedCode(c, format);
    return 0;
  }
  return c.HuffmanPool[n].Leaf;
}

void select_ciff_tables(TRawContext& c, uint32_t table) {
  const size_t pair = std::min<uint32_t>(table, 2);
  reset_tree_pool(c);
  build_tree_from_counts(c, kCiffFirst[pair]);
  c.SecondTree = c.NextFreeNode;
  build_tree_from_counts(c, kCiffSecond[pair]);
}

// The list has no separators: at moves on by the pairs each tree used, so a wrong length in one
// tree would shift the pairs of those behind it. The pool is not emptied here.
void build_radc_trees(TRawContext& c) {
  size_t at = 0;
  for (int32_t& root : c.RadcRoots) {
    root = c.NextFreeNode;
    at = buildRadc(c, at, 0);
  }
}

int32_t read_radc_token(TRawContext& c, int tree) {
  // Number 18 means plain bits, widened to the middle of their step: 5 bits holding 5 become 5 * 8
  // + 4 = 44, and 6 bits holding 5 become 5 * 4 + 2 = 22. The test of the third letter relies on
  // the short model names kodakRules assigns.
  if (tree == 18) {
    if (c.Model.size() > 2 && c.Model[2] == '4') return static_cast<int32_t>(read_bits(c, 5) << 3) + 4;
    return static_cast<int32_t>(read_bits(c, 6) << 2) + 2;
  }
  return decode_tree(c, c.RadcRoots[std::clamp(tree, 0, 17)], "Kodak RADC");
}

// A code is packed with its length in the top 5 bits and its own bits in the low 27; the leaf
// value is its index in codes. Code 0 is the root and is not searched, so entries of 0 match
// nothing. Of two equal entries the lower index wins.
void build_foveon_tree(TRawContext& c, std::span<const uint32_t, 1024> codes, uint32_t code) {
  const int32_t node = takeNode(c);
  if (code != 0)
    for (size_t i = 0; i < codes.size(); ++i)
      if (codes[i] == code) {
        c.HuffmanPool[node].Leaf = static_cast<int32_t>(i);
        c.HuffmanPool[node].HasValue = true;
        return;
      }
  if (code > 0xD7FFFFFFu) return;
  // One bit longer with a 0 at the end: 0x08000001, the one-bit code 1, gives 0x10000002 for code
  // 10, and next + 1 stands for code 11.
  const uint32_t next = (((code >> 27) + 1) << 27) | ((code << 1) & 0x7FFFFFFu);
  c.HuffmanPool[node].Branch0 = static_cast<int16_t>(c.NextFreeNode);
  build_foveon_tree(c, codes, next);
  c.HuffmanPool[node].Branch1 = static_cast<int16_t>(c.NextFreeNode);
  build_foveon_tree(c, codes, next + 1);
}

void jpeg_lossless_load_raw(TRawContext& c) {
  std::array<uint16_t, 4096> curve;
  read_kodak_curve(c, curve);
  c.ByteOrder = kRawOrderMM;
  if (c.Get2() != 0xFFD8) return;

  int64_t jrows = 0, jcols = 0;
  int32_t tableStart[2] = {0, 0};
  uint8_t data[256];
  for (;;) {
    const uint16_t tag = c.Get2();
    const int32_t len = int32_t(c.Get2()) - 2;
    if (tag <= 0xFF00 || len < 0 || len > 255) return;
    std::fill(std::begin(data), std::end(data), 0);
    c.Stream->Read(data, len);
    if (tag == 0xFFC3) {
      jrows = data[1] << 8 | data[2];
      jcols = int64_t(data[3] << 8 | data[4]) * 2;
    } else if (tag == 0xFFC4) {
      // A new segment replaces the earlier tables, so tables 0 and 1 must come together. Both
      // roots start at node 0: if just one table is given, even and odd columns share it.
      reset_tree_pool(c);
      tableStart[0] = tableStart[1] = c.NextFreeNode;
      // Each table ends with the segment: counts or values beyond it read 0.
      for (size_t at = 0; at < size_t(len) && data[at] < 2;) {
        tableStart[data[at]] = c.NextFreeNode;
        at += 1 + build_tree_from_counts(c, std::span<const uint8_t>(data + at + 1, size_t(len) - at - 1));
      }
    }
    if (tag == 0xFFDA) break;
  }
  if (jrows <= 0 || jcols <= 0) return;
  // Every value takes at least one bit: rows the rest of the file cannot
  // hold are not decoded.
  const int64_t bitsLeft = std::max<int64_t>(0, c.Stream->Size() - c.Tell()) * 8;
  // Kept so that a reduced row count is reported at the end as a file cut short. With 1000 bytes
  // left and 4000 values in a row, 8000 / 4000 + 1 allows 3 rows.
  const int64_t framed = jrows;
  jrows = std::min(jrows, bitsLeft / jcols + 1);

  // Must be set before the priming call, which already loads bytes of the scan.
  c.SkipAfterFF = true;
  read_bits(c, -1);
  // Even and odd columns are predicted apart: columns 0 and 1 from the same column of the row
  // above, later ones from the value two columns to the left.
  int32_t vpred[2] = {2048, 2048}, hpred[2] = {0, 0};
  int64_t blackSum = 0;
  int32_t smallest = INT32_MAX;
  for (int64_t jrow = 0; jrow < jrows; ++jrow) {
    c.ReportRow(jrow, jrows);
    for (int64_t jcol = 0; jcol < jcols; ++jcol) {
      const int32_t len = decode_tree(c, tableStart[jcol & 1], "lossless JPEG");
      if (!c.Damaged.empty()) return;
      // Differences are at most 16 bits: a longer code is damage.
      if (len > 16) {
        c.Damaged = "Corrupt lossless JPEG data: a difference longer than 16 bits";
        return;
      }
      int32_t diff = static_cast<int32_t>(read_bits(c, len));
      // A leading 0 bit marks a negative difference: of 3 bits, 101 stays 5 and 010 becomes 2 - 7
      // = -5.
      if (len > 0 && (diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
      int32_t& h = hpred[jcol & 1];
      if (jcol < 2) {
        int32_t& v = vpred[jcol];
        v = static_cast<int32_t>(int64_t(v) + diff);
        h = v;
      } else {
        h = static_cast<int32_t>(int64_t(h) + diff);
      }
      // The clamp serves the lookup alone; h goes on unclamped as the next prediction.
      const int32_t value = curve[static_cast<size_t>(std::clamp(h, 0, 4095))];

      const int64_t n = jrow * jcols + jcol;
      int64_t row, col;
      // This width is coded as three vertical strips, 1680 + 1680 + 1748 = 5108 columns, one after
      // another. With 3349 rows the first strip holds 5626320 values, so value number 5626320
      // lands at row 0, column 1680.
      if (c.RawWidth == 5108) {
        const int64_t t = n / (jrows * 1680);
        if (t > 1) {
          row = (n - jrows * 3360) / 1748;
          col = (n - jrows * 3360) % 1748 + 3360;
        } else {
          row = (n / 1680) % jrows;
          col = n % 1680 + t * 1680;
        }
      } else {
        if (c.RawWidth <= 0) return;
        row = n / c.RawWidth;
        col = n % c.RawWidth;
      }
      const int64_t r = row - c.TopMargin, cc = col - c.LeftMargin;
      // Columns beyond the right edge of the picture go into the black sum. The others count for
      // smallest, even those in the top and left margins, which are not placed.
      if (r < c.Height) {
        if (cc < c.Width) {
          if (r >= 0 && cc >= 0) c.Place(static_cast<int32_t>(r), static_cast<int32_t>(cc), uint32_t(value) << 2);
          smallest = std::min(smallest, value);
        } else {
          blackSum += value;
        }
      }
    }
    if (RawStreamSpent(c)) break;
  }
  // The bits the values took (the bytes read less the look-ahead still
  // unused) end inside the file unless the file was cut in the scan.
  if (jrows < framed || c.Tell() - c.BitCount / 8 > c.Stream->Size()) {
    c.Damaged = kRawFileCutShort;
    return;
  }
  // The sum is multiplied by 4 to match the values given to Place, which are shifted by 2.
  if (c.Width < c.RawWidth && c.Height > 0)
    c.Black = static_cast<int32_t>(std::min<int64_t>(blackSum * 4 / (int64_t(c.RawWidth - c.Width) * c.Height), INT32_MAX));
  if (strcasecmp(c.Make.c_str(), "KODAK") == 0) c.Black = smallest == INT32_MAX ? 0 : smallest * 4;
}
