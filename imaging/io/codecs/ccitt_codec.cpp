#include "imaging/io/codecs/ccitt_codec.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/core/utils.h"
#include "imaging/codec_support/t4_codes.h"

namespace {

// ---------------------------------------------------------------------------
// Code tables
// ---------------------------------------------------------------------------
// Run markers of entries that are no run.
constexpr int32_t kRunSkip = -1;  // 9 to 11 zero bits ending in a 1
constexpr int32_t kRunEol = -3;   // end of line, with or without fill bits
constexpr int kEntries = 128;
constexpr int kEndOfData = 127;  // an end of line stands for the end of the data

struct TCode {
  int32_t length = 0;
  uint32_t bits = 0;
  int32_t run = 0;
};

struct TNode {
  int16_t value = -1;  // table index of the code ending here, -1 inside
  std::array<int32_t, 2> child{-1, -1};
};

struct TColourTable {
  std::array<TCode, kEntries> codes;
  std::vector<TNode> tree;
};

TCode fromText(const char* text, int32_t run) {
  TCode c;
  c.run = run;
  for (const char* p = text; *p; ++p) {
    c.bits = (c.bits << 1) | uint32_t(*p == '1');
    ++c.length;
  }
  return c;
}

template <class Terminating, class MakeUp>
TColourTable buildTable(const Terminating& terminating, const MakeUp& makeUp) {
  TColourTable t;
  for (int i = 0; i < 64; ++i) t.codes[i] = fromText(terminating[i], i);
  for (int i = 0; i < 27; ++i) t.codes[64 + i] = fromText(makeUp[i], (i + 1) * 64);
  for (int i = 0; i < 13; ++i) t.codes[91 + i] = fromText(t4::kExtendedMakeUp[i], 1792 + i * 64);
  t.codes[104] = fromText(t4::kEndOfLine, kRunEol);
  for (int i = 0; i < 3; ++i) t.codes[105 + i] = TCode{9 + i, 1, kRunSkip};
  for (int i = 0; i < 20; ++i) t.codes[108 + i] = TCode{13 + i, 1, kRunEol};
  t.tree.emplace_back();
  for (int idx = 0; idx < kEntries; ++idx) {
    const TCode& c = t.codes[idx];
    int32_t node = 0;
    for (int b = c.length - 1; b >= 0; --b) {
      const int bit = (c.bits >> b) & 1;
      if (t.tree[node].child[bit] < 0) {
        t.tree[node].child[bit] = static_cast<int32_t>(t.tree.size());
        t.tree.emplace_back();
      }
      node = t.tree[node].child[bit];
    }
    t.tree[node].value = static_cast<int16_t>(idx);
  }
  return t;
}

const TColourTable& table(bool black) {
  static const TColourTable white = buildTable(t4::kWhiteTerminating, t4::kWhiteMakeUp);
  static const TColourTable blk = buildTable(t4::kBlackTerminating, t4::kBlackMakeUp);
  return black ? blk : white;
}

// Two-dimensional mode codes, tried in this order.
enum EMode { kModeZeros, kModePass, kModeHorizontal, kModeV0 = 6, kModeUncompressed10 = 10, kModeUncompressed12,
             kModeEol };
struct TModeCode {
  int32_t length;
  uint32_t bits;
};
constexpr std::array<TModeCode, 13> kModes = {{{12, 0x000},
                                               {4, 0x1},
                                               {3, 0x1},
                                               {7, 0x02},
                                               {6, 0x02},
                                               {3, 0x2},
                                               {1, 0x1},
                                               {3, 0x3},
                                               {6, 0x03},
                                               {7, 0x03},
                                               {10, 0x00F},
                                               {12, 0x00F},
                                               {12, 0x001}}};

// ---------------------------------------------------------------------------
// Reading bits
// ---------------------------------------------------------------------------
class TBitSource {
public:
  TBitSource(std::span<const uint8_t> data, int32_t fillOrder, int64_t pos)
      : data_(data), reverse_(fillOrder == 2), pos_(std::max<int64_t>(pos, 0)) {}

  int64_t pos() const { return pos_; }
  void setPos(int64_t p) { pos_ = p; }
  void skip(int64_t n) { pos_ += n; }
  bool atEnd() const { return pos_ >= totalBits(); }
  int64_t totalBits() const { return static_cast<int64_t>(data_.size()) * 8; }

  uint8_t byteAt(int64_t i) const {
    if (i < 0 || i >= static_cast<int64_t>(data_.size())) return 0;
    return reverse_ ? IEBitReverseTable[data_[i]] : data_[i];
  }
  int bit(int64_t p) const { return (byteAt(p >> 3) >> (7 - (p & 7))) & 1; }
  // The next 32 bits from pos, most significant first; bits past the end
  // read as 0.
  uint32_t window() const {
    const int64_t byte = pos_ >> 3;
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v = (v << 8) | byteAt(byte + i);
    return static_cast<uint32_t>(v >> (8 - (pos_ & 7)));
  }
  int readBit() {
    const int b = bit(pos_);
    ++pos_;
    return b;
  }

private:
  std::span<const uint8_t> data_;
  bool reverse_;
  int64_t pos_;
};

// The table index of the run code at the source position (the position moves
// past it), kEndOfData at the end of the data or for a code the data end
// inside, or -1 when no code matches (a bad code word).
int decodeRunCode(TBitSource& src, bool black) {
  if (src.atEnd()) return kEndOfData;
  const TColourTable& t = table(black);
  const uint32_t w = src.window();
  int32_t node = 0;
  for (int step = 0; step < 32; ++step) {
    node = t.tree[node].child[(w >> (31 - step)) & 1];
    if (node < 0) break;
    if (t.tree[node].value >= 0) {
      if (src.pos() + step + 1 > src.totalBits()) return kEndOfData;
      src.skip(step + 1);
      return t.tree[node].value;
    }
  }
  return -1;
}

// Decoded rows: 1 = white.
void clearBits(std::span<uint8_t> row, int64_t from, int64_t to) {
  for (int64_t x = from; x < to; ++x) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}
bool blackAt(std::span<const uint8_t> row, int64_t x) { return !((row[x >> 3] >> (7 - (x & 7))) & 1); }

bool rowFits(std::span<const uint8_t> row, int32_t width) {
  return width > 0 && static_cast<int64_t>(row.size()) * 8 >= width;
}

// One run (make-up codes and a terminating code) of the colour from the
// source. Returns the run length, or -1 when a code is bad or an end of line
// or the end of the data interrupts the run: the row is lost.
int64_t decodeRun(TBitSource& src, bool black) {
  int64_t total = 0;
  for (;;) {
    const int idx = decodeRunCode(src, black);
    if (idx < 0 || idx == kEndOfData) return -1;
    const int32_t run = table(black).codes[idx].run;
    if (run < 0) return -1;
    total += run;
    if (idx < 64) return total;
  }
}

// Changing elements of the reference row: the first pixel after a0 whose
// colour differs from the pixel before it and is `black`; width when none.
int64_t nextChange(std::span<const uint8_t> ref, int64_t after, int32_t width, bool black) {
  for (int64_t p = std::max<int64_t>(after + 1, 0); p < width; ++p) {
    const bool here = blackAt(ref, p);
    const bool before = p > 0 && blackAt(ref, p - 1);
    if (here != before && here == black) return p;
  }
  return width;
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoders
// ---------------------------------------------------------------------------
int64_t DecodeCcittRow1D(std::span<uint8_t> row, std::span<const uint8_t> data, int32_t fillOrder, int64_t bitPos,
                         int32_t width) {
  if (!rowFits(row, width)) return bitPos;
  std::fill(row.begin(), row.begin() + (width + 7) / 8, uint8_t(0xFF));
  TBitSource src(data, fillOrder, bitPos);
  int64_t x = 0;
  bool black = false;
  bool anyCode = false, makeUpPending = false;
  while (x < width || makeUpPending) {
    // Fill bits before the row's end of line may run longer than any code.
    while (!anyCode && src.pos() + 32 <= src.totalBits() && src.window() == 0) src.skip(8);
    const int idx = decodeRunCode(src, black);
    // A bad code word, or data that end before the row does: the row is
    // lost, and picking up at the next code that fits would give garbage.
    if (idx < 0 || idx == kEndOfData) return -1;
    const int32_t run = table(black).codes[idx].run;
    if (run == kRunSkip) return -1;
    if (run == kRunEol) {
      if (!anyCode) {
        anyCode = true;  // the end of line before the row
        continue;
      }
      if (black) clearBits(row, x, width);
      break;
    }
    anyCode = true;
    const int64_t end = std::min<int64_t>(x + run, width);
    if (black) clearBits(row, x, end);
    x = end;
    makeUpPending = idx >= 64;
    if (!makeUpPending) black = !black;
  }
  return src.pos();
}

int64_t DecodeCcittHuffmanRow(std::span<uint8_t> row, std::span<const uint8_t> data, int32_t fillOrder,
                              int32_t width) {
  const int64_t bits = DecodeCcittRow1D(row, data, fillOrder, 0, width);
  return bits < 0 ? -1 : (bits + 7) / 8;
}

int64_t DecodeCcittRow2D(std::span<uint8_t> row, std::span<const uint8_t> data, bool eolCoded, int32_t fillOrder,
                         int64_t bitPos, std::span<uint8_t> reference, int32_t width) {
  if (!rowFits(row, width) || !rowFits(reference, width)) return bitPos;
  const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
  std::fill(row.begin(), row.begin() + rowBytes, uint8_t(0xFF));
  TBitSource src(data, fillOrder, bitPos);
  int64_t a0 = -1;
  bool black = false;
  auto finish = [&] {
    std::copy(row.begin(), row.begin() + rowBytes, reference.begin());
    return src.pos();
  };
  // Bad code words and data that end inside the row lose the row: the
  // codes after a bad one are read against the wrong reference positions.
  while (a0 < width) {
    if (src.atEnd()) return -1;
    const uint32_t w = src.window();
    int mode = -1;
    for (int m = 0; m < static_cast<int>(kModes.size()); ++m) {
      if ((w >> (32 - kModes[m].length)) == kModes[m].bits) {
        mode = m;
        break;
      }
    }
    if (mode < 0 || src.pos() + kModes[mode].length > src.totalBits()) return -1;
    const int64_t start = std::max<int64_t>(a0, 0);
    const int64_t eolStart = src.pos();
    bool endOfLine = mode == kModeEol;
    if (mode == kModeZeros) {
      // Fill bits come only before an end of line of Group 3 rows.
      if (!eolCoded) return -1;
      while (!src.atEnd() && src.readBit() == 0) {
      }
      endOfLine = true;
    } else {
      src.skip(kModes[mode].length);
    }
    if (endOfLine) {
      if (a0 < 0) {
        // The tag bit of a Group 3 row: 1 = the row is coded 1-D.
        if (src.readBit() == 1) {
          const int64_t end = DecodeCcittRow1D(row, data, fillOrder, src.pos(), width);
          if (end < 0) return -1;
          src.setPos(end);
          return finish();
        }
        continue;
      }
      // A short row: the end of line belongs to the next row.
      if (black) clearBits(row, start, width);
      src.setPos(eolStart);
      return finish();
    }
    switch (mode) {
      case kModePass: {
        const int64_t b1 = nextChange(reference, a0, width, !black);
        const int64_t b2 = nextChange(reference, b1, width, black);
        if (black) clearBits(row, start, b2);
        a0 = std::max(b2, start);
        break;
      }
      case kModeHorizontal: {
        const int64_t r1 = decodeRun(src, black);
        if (r1 < 0) return -1;
        const int64_t a1 = std::min<int64_t>(start + r1, width);
        if (black) clearBits(row, start, a1);
        const int64_t r2 = decodeRun(src, !black);
        if (r2 < 0) return -1;
        const int64_t a2 = std::min<int64_t>(a1 + r2, width);
        if (!black) clearBits(row, a1, a2);
        a0 = a2;
        break;
      }
      case kModeUncompressed10:
      case kModeUncompressed12: {
        int64_t x = start;
        for (;;) {
          int32_t length = 1;
          while (!src.atEnd() && src.readBit() == 0) ++length;
          if (length <= 5) {
            x += length;
          } else if (length == 6) {
            x += 5;
          } else {
            black = src.readBit() == 1;
            x += std::min(length, 11) - 7;
            break;
          }
          if (src.atEnd()) break;
        }
        a0 = std::min<int64_t>(x, width);
        break;
      }
      default: {  // vertical
        const int64_t k = mode - kModeV0;
        const int64_t b1 = nextChange(reference, a0, width, !black);
        // A change before the coding position is no code an encoder writes.
        if (b1 + k < start) return -1;
        const int64_t a1 = std::min<int64_t>(b1 + k, width);
        if (black) clearBits(row, start, a1);
        a0 = a1;
        black = !black;
        break;
      }
    }
  }
  return finish();
}

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------
namespace {

class TBitSink {
public:
  TBitSink(TStream& stream, int32_t fillOrder, TCcittEncodeState& state)
      : stream_(stream), reverse_(fillOrder == 2), state_(state) {
    acc_ = state.pendingByte;
    bits_ = state.pendingBits;
  }
  ~TBitSink() = default;

  void put(uint32_t code, int32_t length) {
    for (int b = length - 1; b >= 0; --b) {
      acc_ = static_cast<uint8_t>((acc_ << 1) | ((code >> b) & 1));
      if (++bits_ == 8) {
        out_.push_back(reverse_ ? IEBitReverseTable[acc_] : acc_);
        acc_ = 0;
        bits_ = 0;
      }
    }
  }
  void padToByte() {
    if (bits_) put(0, 8 - bits_);
  }
  // Writes the whole bytes; the unfinished one stays pending.
  void commit() {
    if (!out_.empty()) stream_.WriteBuffer(out_.data(), static_cast<int64_t>(out_.size()));
    out_.clear();
    state_.pendingByte = static_cast<uint8_t>(acc_ << (8 - bits_) >> (8 - bits_));
    state_.pendingBits = bits_;
  }

private:
  TStream& stream_;
  bool reverse_;
  TCcittEncodeState& state_;
  std::vector<uint8_t> out_;
  uint8_t acc_ = 0;
  int32_t bits_ = 0;
};

// Encoder rows: 1 = black.
int pixel(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The first x >= from whose pixel is not `colour`; width when none.
int64_t findDiff(const uint8_t* row, int64_t from, int32_t width, int colour) {
  int64_t x = from;
  while (x < width && (x & 7)) {
    if (pixel(row, x) != colour) return x;
    ++x;
  }
  const uint8_t same = colour ? 0xFF : 0x00;
  while (x + 8 <= width && row[x >> 3] == same) x += 8;
  while (x < width && pixel(row, x) == colour) ++x;
  return std::min<int64_t>(x, width);
}

void putCode(TBitSink& sink, const TCode& c) { sink.put(c.bits, c.length); }

void putRun(TBitSink& sink, int64_t n, bool black) {
  const TColourTable& t = table(black);
  while (n >= 64) {
    const int64_t makeUp = std::min<int64_t>(n / 64 * 64, 2560);
    const int idx = makeUp <= 1728 ? 63 + static_cast<int>(makeUp / 64) : 91 + static_cast<int>((makeUp - 1792) / 64);
    putCode(sink, t.codes[idx]);
    n -= makeUp;
  }
  putCode(sink, t.codes[n]);
}

void putEol(TBitSink& sink) { sink.put(1, 12); }

void encode1D(TBitSink& sink, const uint8_t* row, int32_t width) {
  int64_t x = 0;
  int colour = 0;
  while (x < width) {
    const int64_t end = findDiff(row, x, width, colour);
    putRun(sink, end - x, colour == 1);
    x = end;
    colour ^= 1;
  }
  if (width <= 0) putRun(sink, 0, false);
}

void encode2D(TBitSink& sink, const uint8_t* row, const uint8_t* ref, int32_t width) {
  auto px = [&](const uint8_t* r, int64_t x) { return x < width ? pixel(r, x) : 0; };
  int64_t a0 = 0;
  int64_t a1 = pixel(row, 0) ? 0 : findDiff(row, 0, width, 0);
  int64_t b1 = pixel(ref, 0) ? 0 : findDiff(ref, 0, width, 0);
  for (;;) {
    const int64_t b2 = b1 < width ? findDiff(ref, b1, width, px(ref, b1)) : width;
    if (b2 >= a1) {
      const int64_t d = b1 - a1;
      if (d < -3 || d > 3) {
        const int64_t a2 = a1 < width ? findDiff(row, a1, width, px(row, a1)) : width;
        sink.put(kModes[kModeHorizontal].bits, kModes[kModeHorizontal].length);
        const bool whiteFirst = a0 + a1 == 0 || px(row, a0) == 0;
        putRun(sink, a1 - a0, !whiteFirst);
        putRun(sink, a2 - a1, whiteFirst);
        a0 = a2;
      } else {
        const TModeCode& m = kModes[kModeV0 - d];  // a1 left of b1 is VL
        sink.put(m.bits, m.length);
        a0 = a1;
      }
    } else {
      sink.put(kModes[kModePass].bits, kModes[kModePass].length);
      a0 = b2;
    }
    if (a0 >= width) break;
    const int c = px(row, a0);
    a1 = findDiff(row, a0, width, c);
    b1 = findDiff(ref, a0, width, c ^ 1);
    b1 = findDiff(ref, b1, width, c);
  }
}

size_t rowBytes(int32_t width) { return static_cast<size_t>(std::max(width, 0) + 7) / 8; }

}  // namespace

void EncodeCcittHuffmanRow(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder) {
  TCcittEncodeState state;
  TBitSink sink(stream, fillOrder, state);
  encode1D(sink, row, width);
  sink.padToByte();
  sink.commit();
}

void EncodeCcittRow1D(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder,
                      TCcittEncodeState& state, bool withEol) {
  TBitSink sink(stream, fillOrder, state);
  if (withEol) putEol(sink);
  encode1D(sink, row, width);
  sink.commit();
}

void EncodeCcittG3Row(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder,
                      TCcittEncodeState& state) {
  TBitSink sink(stream, fillOrder, state);
  if (!row) {
    putEol(sink);
    sink.padToByte();
    sink.commit();
    state = TCcittEncodeState{};
    return;
  }
  putEol(sink);
  if (state.reference.empty()) {
    sink.put(1, 1);
    encode1D(sink, row, width);
  } else {
    sink.put(0, 1);
    encode2D(sink, row, state.reference.data(), width);
  }
  state.reference.assign(row, row + rowBytes(width));
  sink.commit();
}

void EncodeCcittG4Row(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder,
                      TCcittEncodeState& state) {
  TBitSink sink(stream, fillOrder, state);
  if (!row) {
    putEol(sink);
    putEol(sink);
    sink.padToByte();
    sink.commit();
    state = TCcittEncodeState{};
    return;
  }
  if (state.reference.size() != rowBytes(width)) state.reference.assign(rowBytes(width), 0);
  if (width > 0) encode2D(sink, row, state.reference.data(), width);
  state.reference.assign(row, row + rowBytes(width));
  sink.commit();
}

void FlushCcittPending(TStream& stream, int32_t fillOrder, TCcittEncodeState& state) {
  TBitSink sink(stream, fillOrder, state);
  sink.padToByte();
  sink.commit();
  state = TCcittEncodeState{};
}
