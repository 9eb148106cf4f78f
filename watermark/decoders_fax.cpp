// One-dimensional T.4 fax decoders: Group 3 rows with end-of-line codes and
// byte-aligned modified Huffman rows.
#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/codec_support/t4_codes.h"
#include "watermark/decoders.h"

namespace {

// Run markers: an end of line, a bit string no code starts with, and data
// that end before a code or inside one.
constexpr int32_t kEndOfLine = -1, kInvalid = -2, kEndOfData = -3;

const std::array<uint8_t, 256>& bitReversal() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r = static_cast<uint8_t>(r | (0x80 >> b));
      t[i] = r;
    }
    return t;
  }();
  return table;
}

template <class State> void insert(std::vector<State>& tree, const char* bits, int32_t run) {
  size_t s = 0;
  for (const char* p = bits; *p; ++p) {
    const int bit = *p == '1';
    if (tree[s].next[bit] == 0) {
      tree.push_back({});
      tree[s].next[bit] = static_cast<int32_t>(tree.size() - 1);
    }
    s = static_cast<size_t>(tree[s].next[bit]);
  }
  tree[s].run = run;
}

template <class State, class Terminating, class MakeUp>
void buildTree(std::vector<State>& tree, const Terminating& terminating, const MakeUp& makeUp) {
  tree.assign(1, State{});
  for (size_t i = 0; i < terminating.size(); ++i) insert(tree, terminating[i], static_cast<int32_t>(i));
  int32_t run = 64;
  for (const char* code : makeUp) insert(tree, code, run), run += 64;
  for (const char* code : t4::kExtendedMakeUp) insert(tree, code, run), run += 64;
  insert(tree, t4::kEndOfLine, kEndOfLine);
  for (const char* code : {"000000001", "0000000001", "00000000001", "000000000000"}) insert(tree, code, kInvalid);
}

}  // namespace

TCCITTDecoder::TCCITTDecoder(uint32_t faxOptions, bool reverseBitOrder, bool wordAligned, uint32_t rowWidth)
    : faxOptions_(faxOptions), reverseBitOrder_(reverseBitOrder), wordAligned_(wordAligned), rowWidth_(rowWidth) {
  buildTree(whiteTree_, t4::kWhiteTerminating, t4::kWhiteMakeUp);
  buildTree(blackTree_, t4::kBlackTerminating, t4::kBlackMakeUp);
}

void TCCITTDecoder::startInput(std::span<const uint8_t> input, std::span<uint8_t> output) {
  // Bits stored least significant first are reversed in a copy: the caller's
  // buffer stays as it was.
  if (reverseBitOrder_) {
    reversed_.resize(input.size());
    const auto& rev = bitReversal();
    std::transform(input.begin(), input.end(), reversed_.begin(), [&](uint8_t b) { return rev[b]; });
    in_ = reversed_.data();
  } else {
    in_ = input.data();
  }
  inputLeft_ = inputSize_ = input.size();
  unreadBits_ = 0;
  nextBitMask_ = 0;
  inputByte_ = 0;
  out_ = output;
  outPos_ = 0;
  rowStart_ = 0;
  freeBits_ = 8;
  pixelsLeft_ = rowWidth_;
}

int TCCITTDecoder::peekBit() {
  if (unreadBits_ == 0 && inputLeft_ > 0) {
    inputByte_ = *in_++;
    --inputLeft_;
    nextBitMask_ = 0x80;
    unreadBits_ = 8;
  }
  return (inputByte_ & nextBitMask_) != 0;
}

int TCCITTDecoder::readBit() {
  const int bit = peekBit();
  nextBitMask_ >>= 1;
  if (unreadBits_ > 0) --unreadBits_;
  return bit;
}

int32_t TCCITTDecoder::readRun() {
  const std::vector<State>& tree = whiteRun_ ? whiteTree_ : blackTree_;
  // Wide and capped: endless make-up codes cannot overflow the sum.
  int64_t sum = 0;
  size_t state = 0;
  for (;;) {
    const State& node = tree[state];
    if (state != 0 && node.next[0] == 0 && node.next[1] == 0) {  // a whole code
      if (node.run < 0) return sum == 0 ? node.run : kInvalid;
      sum = std::min<int64_t>(sum + node.run, INT32_MAX);
      if (node.run < 64) return static_cast<int32_t>(sum);
      state = 0;
      continue;
    }
    if (!bitsLeft()) return kEndOfData;
    const int32_t next = node.next[readBit()];
    if (next == 0) return kInvalid;
    state = static_cast<size_t>(next);
  }
}

bool TCCITTDecoder::writeRunBits(uint32_t n) {
  // A run past the row's end is cut there: it must not spill into the next.
  n = std::min(n, pixelsLeft_);
  const bool black = !whiteRun_;
  uint32_t rest = n;
  const uint32_t b = std::min<uint32_t>(n, freeBits_);
  if (b >= 1 && b <= 7) {
    freeBits_ = static_cast<uint8_t>(freeBits_ - b);
    if (black && outPos_ < out_.size()) out_[outPos_] |= static_cast<uint8_t>(((1u << b) - 1) << freeBits_);
    if (freeBits_ == 0) {
      ++outPos_;
      freeBits_ = 8;
    }
    rest = n - b;
  }
  const size_t whole = rest / 8;
  if (black && outPos_ < out_.size())
    std::memset(out_.data() + outPos_, 0xFF, std::min(whole, out_.size() - outPos_));
  outPos_ += whole;
  const uint32_t r = rest % 8;
  if (r) {
    freeBits_ = static_cast<uint8_t>(8 - r);
    if (black && outPos_ < out_.size()) out_[outPos_] |= static_cast<uint8_t>(0xFF00u >> r);
  }
  pixelsLeft_ -= std::min(n, pixelsLeft_);
  return pixelsLeft_ == 0;
}

void TCCITTDecoder::finishRow() {
  whiteRun_ = false;
  // The next row starts a whole row further on.
  outPos_ = rowStart_ + (size_t(rowWidth_) + 7) / 8;
  rowStart_ = outPos_;
  written_ = std::min(outPos_, out_.size());
  freeBits_ = 8;
  pixelsLeft_ = rowWidth_;
}

TCCITTDecoder::Mark TCCITTDecoder::mark() const { return {in_, inputLeft_, inputByte_, nextBitMask_, unreadBits_}; }

void TCCITTDecoder::rewind(const Mark& m) {
  in_ = m.in;
  inputLeft_ = m.inputLeft;
  inputByte_ = m.inputByte;
  nextBitMask_ = m.nextBitMask;
  unreadBits_ = m.unreadBits;
}

// ---------------------------------------------------------------------------
// Every row starts with an end of line (fill zeros before it allowed). A
// strip that does not start with one loses its bits up to the first (its
// rows then fall short). Anything else before a later row is damage:
// skipping to the next end of line would hide a row whose codes were bad.
bool TCCITTFax3Decoder::startRow(bool first) {
  bool endOfLine = false;
  for (;;) {
    const Mark before = mark();
    int zeros = 0;
    while (bitsLeft() && peekBit() == 0) {
      readBit();
      ++zeros;
    }
    if (!bitsLeft()) return true;  // the data end here
    if (zeros >= 11) {
      readBit();
      endOfLine = true;
      continue;
    }
    if (first && !endOfLine) {
      zeros = 0;
      while (zeros < 11 && bitsLeft()) zeros = readBit() ? 0 : zeros + 1;
      while (bitsLeft() && !readBit()) {
      }
      endOfLine = true;
      continue;
    }
    rewind(before);
    return endOfLine;
  }
}

size_t TCCITTFax3Decoder::decode(std::span<const uint8_t> input, std::span<uint8_t> output) {
  startInput(input, output);
  // Rows end when the input's last bit is used, not when its last byte is
  // loaded, so the runs in the final byte of a strip are kept.
  bool first = true;
  while (bitsLeft() && outPos_ < out_.size()) {
    if (!startRow(first)) {
      damaged_ = true;
      break;
    }
    first = false;
    if (!bitsLeft()) break;
    whiteRun_ = true;
    for (;;) {
      const int32_t run = readRun();
      // An end of line amid the row cuts it short, which no encoder does: a
      // damaged byte that turned the row's codes into others would shift
      // every row after it.
      if (run == kInvalid || run == kEndOfLine) damaged_ = true;
      if (run < 0) return input.size() - inputLeft_;  // the row is lost
      if (writeRunBits(static_cast<uint32_t>(run))) break;
      whiteRun_ = !whiteRun_;
    }
    finishRow();
  }
  return input.size() - inputLeft_;
}

size_t TCCITTMHDecoder::decode(std::span<const uint8_t> input, std::span<uint8_t> output) {
  startInput(input, output);
  whiteRun_ = true;
  while (bitsLeft() && outPos_ < out_.size()) {
    const int32_t run = readRun();
    if (run == kEndOfData) break;
    // Modified Huffman rows hold no end of line.
    if (run < 0) {
      damaged_ = true;
      break;
    }
    if (writeRunBits(static_cast<uint32_t>(run))) {
      finishRow();
      // The next row's codes start on an input byte of their own, with word
      // alignment on an even byte of the strip. The output rows keep the
      // reader's stride whatever the alignment of the codes.
      if (unreadBits_ < 8) unreadBits_ = 0;
      if (wordAligned_) {
        const size_t next = inputSize_ - inputLeft_ - (unreadBits_ == 8 ? 1 : 0);
        if (next & 1) {
          if (unreadBits_ == 8)
            unreadBits_ = 0;
          else if (inputLeft_ > 0)
            ++in_, --inputLeft_;
        }
      }
    }
    whiteRun_ = !whiteRun_;
  }
  return input.size() - inputLeft_;
}
