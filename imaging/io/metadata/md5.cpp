/*
 * Computes a digest by running 64-byte blocks through one mixing function that updates four 32-bit
 * state words. IEMd5 feeds it the caller's whole blocks in place, then a padded copy of the
 * remainder, and lays the state out as bytes. IEMd5Hex turns that result into text.
 */
#include "imaging/io/metadata/md5.h"

#include <cmath>
#include <cstring>

namespace {

struct TMd5Tables {
  uint32_t K[64];
  TMd5Tables() {
    for (int i = 0; i < 64; ++i) K[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
  }
};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// c must stay within 1 to 31, as kShift does: a shift by 32 would be undefined.
uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void block(uint32_t h[4], const uint8_t* p, const uint32_t* K) {
  uint32_t m[16];
  // Assembling words byte by byte, lowest first, gives the same result on any host order and needs
  // no aligned input.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 | uint32_t(p[i * 4 + 3]) << 24;
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The sum takes the old a before the four variables move round.
    f += a + K[i] + m[g];
    a = d;
    d = c;
    c = b;
    b += rotl(f, kShift[i]);
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

}  // namespace

std::array<uint8_t, 16> IEMd5(const void* data, size_t length) {
  static const TMd5Tables tables;
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* p = static_cast<const uint8_t*>(data);
  size_t whole = length / 64 * 64;
  for (size_t i = 0; i < whole; i += 64) block(h, p + i, tables.K);
  // The rest, the 0x80 byte, zeros and the length in bits: one or two blocks.
  uint8_t tail[128] = {};
  const size_t rest = length - whole;
  // Skipping the copy for an empty rest lets a null pointer with length 0 pass.
  if (rest > 0) std::memcpy(tail, p + whole, rest);
  tail[rest] = 0x80;
  // 55 left-over bytes still fit one block (55 + 9 = 64); 56 need a second.
  const size_t tailSize = rest + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = uint64_t(length) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < tailSize; i += 64) block(h, tail + i, tables.K);
  std::array<uint8_t, 16> out{};
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return out;
}

std::string IEMd5Hex(const void* data, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : IEMd5(data, length)) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}
