#include "imaging/io/codecs/tiff_lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imaging/core/utils.h"

namespace {
constexpr uint32_t kClear = 256, kEnd = 257, kFirstFree = 258, kTableSize = 4097;
}  // namespace

struct TTiffLzwDecodeState {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t bitPos = 0;
  int32_t rowLength = 0;
  uint32_t width = 9;
  int32_t prev = -1;
  uint32_t nextFree = kFirstFree;
  bool reverse = false;
  bool ended = false;
  // String table: each code's string is its prefix code's string plus one
  // byte; lengths make writing a string one backward walk of known size.
  std::array<uint16_t, kTableSize> prefix{};
  std::array<uint8_t, kTableSize> suffix{};
  std::array<uint8_t, kTableSize> first{};
  std::array<uint16_t, kTableSize> length{};
  // One row, plus the longest string a single code can give beyond a nearly
  // full row.
  std::vector<uint8_t> out;
  size_t held = 0;

  void reset() {
    nextFree = kFirstFree;
    width = 9;
  }
  uint8_t byteAt(uint64_t i) const {
    if (i >= size) return 0;  // the look-ahead past the block reads zeros
    uint8_t b = data[i];
    if (reverse) IEReverseBitsInByte(b);
    return b;
  }
  // -1 once the block's bits are used up.
  int32_t readCode() {
    if (bitPos + width > size * 8) return -1;
    const uint64_t at = bitPos >> 3;
    const uint32_t v = uint32_t(byteAt(at)) << 24 | uint32_t(byteAt(at + 1)) << 16 | uint32_t(byteAt(at + 2)) << 8 |
                       byteAt(at + 3);
    const uint32_t code = (v << (bitPos & 7)) >> (32 - width);
    bitPos += width;
    return static_cast<int32_t>(code);
  }
  bool emit(uint32_t code) {
    const size_t n = length[code];
    if (n == 0 || held + n > out.size()) return false;
    uint8_t* p = out.data() + held + n;
    for (uint32_t c = code; n && p > out.data() + held; c = prefix[c]) *--p = suffix[c];
    held += n;
    return true;
  }
  // Adds prev's string plus `head`.
  bool add(uint8_t head) {
    if (prev < 0 || static_cast<uint32_t>(prev) >= nextFree || nextFree >= kTableSize) return false;
    prefix[nextFree] = static_cast<uint16_t>(prev);
    suffix[nextFree] = head;
    first[nextFree] = first[prev];
    length[nextFree] = static_cast<uint16_t>(length[prev] + 1);
    ++nextFree;
    if (nextFree + 1 == (1u << width) && width < 12) ++width;
    return true;
  }
  // False on damaged data; a row cut short by the end of the data is padded
  // with zeros.
  bool decodeRow() {
    if (held > static_cast<size_t>(rowLength)) {
      std::memmove(out.data(), out.data() + rowLength, held - rowLength);
      held -= rowLength;
    } else {
      held = 0;
    }
    while (!ended && held < static_cast<size_t>(rowLength)) {
      int32_t code = readCode();
      if (code < 0 || code == int32_t(kEnd)) {
        ended = true;
        break;
      }
      if (code == int32_t(kClear)) {
        reset();
        code = readCode();
        if (code < 0 || code == int32_t(kEnd)) {
          ended = true;
          break;
        }
        if (code > 255) return false;
        if (!emit(code)) return false;
        prev = code;
        continue;
      }
      const uint32_t c = static_cast<uint32_t>(code);
      if (c < nextFree && (c < 256 || c >= kFirstFree)) {
        if (!emit(c)) return false;
        if (prev >= 0 && !add(first[c])) return false;
      } else if (c == nextFree && prev >= 0) {
        if (!add(first[prev]) || !emit(c)) return false;
      } else {
        return false;
      }
      prev = code;
    }
    if (held < static_cast<size_t>(rowLength)) std::memset(out.data() + held, 0, rowLength - held);
    return true;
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
    state->data = data;
    state->size = static_cast<uint64_t>(dataSize);
    state->rowLength = rowLength;
    state->reverse = fillOrder == 2;
    state->out.resize(static_cast<size_t>(rowLength) + kTableSize + 16);
    for (uint32_t i = 0; i < 256; ++i) {
      state->suffix[i] = state->first[i] = static_cast<uint8_t>(i);
      state->length[i] = 1;
    }
  }
  if (state->rowLength != rowLength) return nullptr;
  return state->decodeRow() ? state->out.data() : nullptr;
}
