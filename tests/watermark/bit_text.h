#pragma once
// Code words written as text in the decoder tests.

#include <cstdint>
#include <string>
#include <vector>

namespace bit_text {

// Bits given as text ("0101 1"), packed most significant first, zero padded.
inline std::vector<uint8_t> bits(const std::string& text) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

}  // namespace bit_text
