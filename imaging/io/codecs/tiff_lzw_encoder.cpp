/*
 * Turns bytes into TIFF LZW codes, packed most significant bit first. Each state opens with a
 * Clear code, matches the longest known string across calls, and ends through finish(), which
 * writes the pending string and the end code. Streaming calls must pass the same state until a
 * call with null data finishes and frees it; the block form does all this in one call.
 */
#include "imaging/io/codecs/tiff_lzw_encoder.h"

#include <array>
#include <memory>

namespace {
constexpr int32_t kClear = 256;
constexpr int32_t kEnd = 257;
constexpr int32_t kFirstFree = 258;
constexpr int32_t kMaxCode = 4095;
constexpr int32_t kHashSize = 5003;  // prime above 4096 x 1.2
}  // namespace

struct TTiffLzwEncodeState {
  // Hash of (prefix code, byte) -> code; key -1 marks a free slot.
  std::array<int32_t, kHashSize> keys;
  std::array<int16_t, kHashSize> codes;
  int32_t prefix = -1;  // the string matched so far
  int32_t nextCode = kFirstFree;
  int32_t width = 9;
  uint32_t acc = 0;
  int32_t accBits = 0;
  std::vector<uint8_t> out;

  TTiffLzwEncodeState() { keys.fill(-1); }

  void put(int32_t code) {
    acc = (acc << width) | static_cast<uint32_t>(code);
    accBits += width;
    while (accBits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (accBits - 8)));
      accBits -= 8;
    }
  }
  void reset() {
    keys.fill(-1);
    nextCode = kFirstFree;
    width = 9;
  }
  // Bytes 65, 65, 65 emit 65, store the pair as 258, then leave 258 pending in prefix for the next
  // call or finish().
  void encode(const uint8_t* data, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t c = data[i];
      if (prefix < 0) {
        prefix = c;
        continue;
      }
      const int32_t key = (prefix << 8) | c;
      int32_t h = ((c << 4) ^ prefix) % kHashSize;
      // The table size is prime, so this step reaches every slot; at most 3836 entries leave free
      // ones to stop the probe.
      const int32_t step = h == 0 ? 1 : kHashSize - h;
      bool found = false;
      while (keys[h] != -1) {
        if (keys[h] == key) {
          prefix = codes[h];
          found = true;
          break;
        }
        h -= step;
        if (h < 0) h += kHashSize;
      }
      if (found) continue;
      put(prefix);
      prefix = c;
      keys[h] = key;
      codes[h] = static_cast<int16_t>(nextCode++);
      // Clearing at 4094 keeps codes within 12 bits; prefix survives and becomes the first code
      // after the Clear.
      if (nextCode == kMaxCode - 1) {
        put(kClear);
        reset();
      } else if (nextCode > (1 << width) - 1) {
        // The decoder's table lags one entry behind, so 512 here matches its switch at 511.
        ++width;
      }
    }
  }
  void finish() {
    if (prefix >= 0) {
      put(prefix);
      // The decoder adds an entry for this code too; its width may step.
      if (++nextCode == kMaxCode - 1) {
        put(kClear);
        width = 9;
      } else if (nextCode > (1 << width) - 1) {
        ++width;
      }
    }
    put(kEnd);
    if (accBits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - accBits)));
    accBits = 0;
  }
};

void TiffLzwEncode(const uint8_t* data, int32_t count, TStream& stream, TTiffLzwEncodeState*& state) {
  if (!data) {
    if (!state) return;
    // Frees the state even if a write throws.
    std::unique_ptr<TTiffLzwEncodeState> owned(state);
    state = nullptr;
    owned->finish();
    if (!owned->out.empty()) stream.WriteBuffer(owned->out.data(), static_cast<int64_t>(owned->out.size()));
    return;
  }
  if (!state) {
    state = new TTiffLzwEncodeState();
    state->put(kClear);
  }
  state->encode(data, count);
  // Keep the output buffer small: whole bytes go to the stream as they come.
  if (state->out.size() >= 4096) {
    stream.WriteBuffer(state->out.data(), static_cast<int64_t>(state->out.size()));
    state->out.clear();
  }
}

std::vector<uint8_t> TiffLzwEncodeBlock(std::span<const uint8_t> data) {
  TTiffLzwEncodeState s;
  s.put(kClear);
  s.encode(data.data(), static_cast<int32_t>(data.size()));
  s.finish();
  // A member is not moved implicitly; without the move it would be copied.
  return std::move(s.out);
}
