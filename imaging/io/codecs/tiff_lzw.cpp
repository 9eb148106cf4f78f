#include "imaging/io/codecs/tiff_lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/core/utils.h"

namespace {
constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258, kTableSize = 4097;
// The longest string one code can stand for: the table's size.
constexpr size_t kLongestString = kTableSize;
// Room past the decoded bytes: strings are copied eight bytes at a time and
// may write up to seven bytes beyond their end.
constexpr size_t kSlack = 16;
// Bytes decoded at a time ahead of the rows asked for, so that the loop over
// codes runs long between its checks.
constexpr size_t kBatch = 64 * 1024;
}  // namespace

// Decoded bytes live in one buffer from the last Clear code on: a table entry
// is where its string was last written (the previous code's string plus the
// first byte written after it) and its length, so a code's string is copied
// from the output itself, eight bytes at a time.
struct TTiffLzwDecodeState {
  // The block, bit-reversed when stored least significant bit first, with
  // zero bytes past its end for the look-ahead of the bit reader.
  std::vector<uint8_t> data;
  uint64_t totalBits = 0;
  uint64_t bitPos = 0;
  int32_t rowLength = 0;
  uint32_t width = 9;
  uint32_t nextFree = kFirstFree;
  // The old "compat" form: codes packed least significant bit first, widths
  // switched when the table is full rather than one code early.
  bool compat = false;
  bool ended = false;
  bool damaged = false;
  // Previous code's string: where it was written and its length (0 before
  // the first code after a Clear).
  size_t prevAt = 0;
  uint32_t prevLength = 0;
  std::array<uint32_t, kTableSize> at{};
  std::array<uint16_t, kTableSize> length{};
  std::vector<uint8_t> out;
  size_t held = 0;    // bytes decoded into out
  size_t served = 0;  // bytes of out already handed out as rows
  size_t clearAt = 0;  // where the strings of the current table start

  uint32_t readCode() {
    const uint64_t byte = bitPos >> 3;
    const unsigned shift = static_cast<unsigned>(bitPos & 7);
    const uint8_t* p = data.data() + byte;
    uint32_t code;
    if (compat) {
      const uint32_t v = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
      code = (v >> shift) & ((1u << width) - 1);
    } else {
      const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      code = (v << shift) >> (32 - width);
    }
    bitPos += width;
    return code;
  }

  // Drops what no row and no table entry needs any more, and makes room for
  // `want` more bytes plus the longest string.
  void makeRoom(size_t want) {
    const size_t keep = std::min(served, clearAt);
    if (keep > 0 && keep * 2 >= held) {
      std::memmove(out.data(), out.data() + keep, held - keep);
      held -= keep;
      served -= keep;
      clearAt -= keep;
      prevAt -= std::min(prevAt, keep);
      for (uint32_t c = kFirstFree; c < nextFree; ++c) at[c] -= static_cast<uint32_t>(keep);
    }
    const size_t need = held + want + kLongestString + kSlack;
    if (out.size() < need) out.resize(std::max(need, out.size() * 2));
  }

  // Decodes codes until `target` bytes are held, the data ends or is damaged.
  void decodeTo(size_t target) {
    uint8_t* const o = out.data();
    size_t h = held;
    while (h < target) {
      if (bitPos + width > totalBits) {
        ended = true;
        break;
      }
      const uint32_t code = readCode();
      if (code == kClear) {
        nextFree = kFirstFree;
        width = 9;
        prevLength = 0;
        clearAt = h;
        continue;
      }
      if (code == kEnd) {
        ended = true;
        break;
      }
      uint32_t n;
      if (code < 256) {
        o[h] = static_cast<uint8_t>(code);
        n = 1;
      } else if (code < nextFree && prevLength != 0) {
        n = length[code];
        const uint8_t* s = o + at[code];
        uint8_t* d = o + h;
        for (uint32_t k = 0; k < n; k += 8) std::memcpy(d + k, s + k, 8);
      } else if (code < nextFree) {
        damaged = true;  // only a single byte may follow a Clear
        break;
      } else if (code == nextFree && prevLength != 0) {
        // The previous string plus its own first byte.
        n = prevLength + 1;
        const uint8_t* s = o + prevAt;
        uint8_t* d = o + h;
        for (uint32_t k = 0; k < prevLength; k += 8) std::memcpy(d + k, s + k, 8);
        d[prevLength] = *s;
      } else {
        damaged = true;
        break;
      }
      if (prevLength != 0) {
        if (nextFree >= kTableSize) {
          damaged = true;
          break;
        }
        at[nextFree] = static_cast<uint32_t>(prevAt);
        length[nextFree] = static_cast<uint16_t>(prevLength + 1);
        ++nextFree;
        if (nextFree + (compat ? 0 : 1) == (1u << width) && width < 12) ++width;
      }
      prevAt = h;
      prevLength = n;
      h += n;
    }
    held = h;
  }

  // The next row, or null on damaged data or data that end before the row
  // does: zeros in place of the lost samples would pass for a picture.
  const uint8_t* nextRow() {
    const size_t rl = static_cast<size_t>(rowLength);
    if (held - served < rl && !ended && !damaged) {
      // A small block does not get a large buffer.
      const size_t want = std::max(rl, std::min(kBatch, size_t(totalBits)));
      makeRoom(want);
      decodeTo(served + want);
    }
    if (held - served < rl) return nullptr;
    const uint8_t* row = out.data() + served;
    served += rl;
    return row;
  }
};

const uint8_t* TiffLzwDecode(const uint8_t* data, int64_t dataSize, int32_t rowLength, TTiffLzwDecodeState*& state,
                             int32_t fillOrder) {
  if (!data && state) {
    delete state;
    state = nullptr;
    return nullptr;
  }
  if (!state) {
    if (!data || dataSize < 0 || rowLength <= 0) return nullptr;
    // The caller owns the state and frees it with a call without data.
    state = new TTiffLzwDecodeState;
    TTiffLzwDecodeState& st = *state;
    st.data.assign(data, data + dataSize);
    if (fillOrder == 2)
      for (uint8_t& b : st.data) IEReverseBitsInByte(b);
    st.data.resize(st.data.size() + 8, 0);
    st.totalBits = static_cast<uint64_t>(dataSize) * 8;
    st.rowLength = rowLength;
    // New-style data starts with a Clear code, whose top bit is set.
    st.compat = dataSize >= 2 && st.data[0] == 0 && (st.data[1] & 1);
  }
  if (state->rowLength != rowLength) return nullptr;
  return state->nextRow();
}
