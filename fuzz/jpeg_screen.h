#pragma once
// Skips JPEG inputs whose frame header claims a picture larger than the run
// may decode within its memory limit. A few header bytes can claim gigapixels,
// and the JPEG library sizes its whole-picture buffers from them; those inputs
// are kept as fixtures of their own and would otherwise stop every run.
#include <cstddef>
#include <cstdint>

namespace fuzz {

inline constexpr uint64_t kMaxJpegPixels = uint64_t(1) << 22;

// False when any start-of-frame marker in the data claims more pixels.
inline bool JpegSizeAcceptable(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 9 <= size; ++i) {
    if (data[i] != 0xFF) continue;
    const uint8_t m = data[i + 1];
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
    const uint64_t h = (uint64_t(data[i + 5]) << 8) | data[i + 6];
    const uint64_t w = (uint64_t(data[i + 7]) << 8) | data[i + 8];
    if (w * h > kMaxJpegPixels) return false;
  }
  return true;
}

}  // namespace fuzz
