/*
 * Builds a complete PNG in memory from a PngSpec. MakePng writes the signature and header, then
 * the caller's early chunks, the image data, the late chunks and the end chunk. Pixels flow from
 * the sample callback through packRow, which packs and filters one row, into imageData, which runs
 * the passes and deflates the result; chunk frames each piece. Spec fields are used as given, so
 * the caller picks a combination that fits together.
 */
#pragma once
// Test files in the PNG format, written by the tests themselves: any colour
// type and depth, every row filter, Adam7 interlacing, extra chunks, image
// data split over many chunks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace png_builder {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// The length counts the data alone, while the CRC covers type and data. The type must be four
// characters, since the CRC reads exactly four.
inline Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // zlib's crc32 returns its initial value for a null pointer, and data() of an empty vector may
  // be null; calling it then could lose the CRC of the type.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  put32(out, static_cast<uint32_t>(crc));
  return out;
}

inline int samplesOf(uint8_t colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

struct PngSpec {
  uint32_t width = 4, height = 3;
  uint8_t depth = 8, colorType = 2;
  bool interlaced = false;
  // Sample k of pixel (x, y), in the range of the depth.
  std::function<uint32_t(int, int, int)> sample = [](int x, int y, int k) { return (x * 40 + y * 70 + k * 30) & 0xFF; };
  // Written between IHDR and the first IDAT, and between the last IDAT and IEND. A palette image
  // needs its PLTE in the first list.
  std::vector<std::pair<std::string, Bytes>> before, after;
  int filter = 0;
  size_t idatPiece = 0;  // split the image data into chunks of this size, with empty ones between
};

// Picks the neighbour closest to a + b - c, ties going to a, then b. With a=50, b=60, c=40 the
// estimate is 70, the distances are 20, 10 and 30, and b wins.
inline uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One filtered row (filter byte first) of the pixels x0, x0 + step, ... of row y.
inline Bytes packRow(const PngSpec& s, int y, int x0, int step, const Bytes& prev) {
  const int n = samplesOf(s.colorType);
  Bytes raw;
  uint32_t acc = 0, held = 0;
  for (int x = x0; x < static_cast<int>(s.width); x += step)
    for (int k = 0; k < n; ++k) {
      const uint32_t v = s.sample(x, y, k);
      if (s.depth == 16) {
        raw.push_back(static_cast<uint8_t>(v >> 8));
        raw.push_back(static_cast<uint8_t>(v));
      } else {
        // Samples fill a byte from the high bits down: at depth 2, samples 1, 2, 3, 0 give 0x6C. A
        // sample wider than the depth would spill into its neighbours, so the callback must stay
        // in range.
        acc = (acc << s.depth) | v;
        held += s.depth;
        if (held == 8) raw.push_back(static_cast<uint8_t>(acc)), acc = 0, held = 0;
      }
    }
  // Pads a partial last byte with low zero bits: 1-bit pixels 1, 0, 1 become 0xA0.
  if (held) raw.push_back(static_cast<uint8_t>(acc << (8 - held)));
  // Distance to the matching byte of the previous pixel, at least 1 where pixels are smaller than
  // a byte.
  const size_t bpp = std::max<size_t>(1, n * s.depth / 8);
  Bytes out = {static_cast<uint8_t>(s.filter)};
  for (size_t i = 0; i < raw.size(); ++i) {
    const int a = i >= bpp ? raw[i - bpp] : 0, b = prev.empty() ? 0 : prev[i], c = i >= bpp && !prev.empty() ? prev[i - bpp] : 0;
    int f = 0;
    switch (s.filter) {
      case 1: f = a; break;
      case 2: f = b; break;
      case 3: f = (a + b) / 2; break;
      case 4: f = paeth(a, b, c); break;
    }
    // Wraps modulo 256: raw 5 less prediction 10 is stored as 251.
    out.push_back(static_cast<uint8_t>(raw[i] - f));
  }
  out.insert(out.end(), raw.begin(), raw.end());  // the raw row rides along for the next row's filter
  return out;
}

inline Bytes imageData(const PngSpec& s) {
  Bytes all;
  auto pass = [&](int x0, int xs, int y0, int ys) {
    // Starts empty in each pass, so a pass's first row is filtered against zeros.
    Bytes prev;
    for (int y = y0; y < static_cast<int>(s.height); y += ys) {
      // A pass without columns emits nothing, not even filter bytes; at width 4 this drops the
      // pass starting at x = 4.
      if (x0 >= static_cast<int>(s.width)) return;
      Bytes both = packRow(s, y, x0, xs, prev);
      const size_t half = (both.size() - 1) / 2;
      all.insert(all.end(), both.begin(), both.begin() + 1 + static_cast<std::ptrdiff_t>(half));
      prev.assign(both.begin() + 1 + static_cast<std::ptrdiff_t>(half), both.end());
    }
  };
  if (s.interlaced) {
    // First column, column step, first row, row step of each pass.
    const int p[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    for (auto& q : p) pass(q[0], q[1], q[2], q[3]);
  } else {
    pass(0, 1, 0, 1);
  }
  // Holds the worst-case capacity going in and the real length coming out, hence the resize.
  uLongf size = compressBound(all.size());
  Bytes z(size);
  compress2(z.data(), &size, all.data(), all.size(), 9);
  z.resize(size);
  return z;
}

inline Bytes MakePng(const PngSpec& s) {
  Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes ihdr;
  put32(ihdr, s.width);
  put32(ihdr, s.height);
  ihdr.insert(ihdr.end(), {s.depth, s.colorType, 0, 0, static_cast<uint8_t>(s.interlaced ? 1 : 0)});
  auto add = [&](const Bytes& c) { png.insert(png.end(), c.begin(), c.end()); };
  add(chunk("IHDR", ihdr));
  for (auto& [t, d] : s.before) add(chunk(t, d));
  const Bytes z = imageData(s);
  if (s.idatPiece == 0) {
    add(chunk("IDAT", z));
  } else {
    // Ten bytes in pieces of 4 become chunks of 4, 4 and 2, each followed by an empty one.
    for (size_t i = 0; i < z.size(); i += s.idatPiece) {
      add(chunk("IDAT", Bytes(z.begin() + static_cast<std::ptrdiff_t>(i),
                              z.begin() + static_cast<std::ptrdiff_t>(std::min(z.size(), i + s.idatPiece)))));
      add(chunk("IDAT", {}));
    }
  }
  for (auto& [t, d] : s.after) add(chunk(t, d));
  add(chunk("IEND", {}));
  return png;
}

}  // namespace png_builder
