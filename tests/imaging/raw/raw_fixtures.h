#pragma once
// Small RAW files built by the tests: a TIFF directory writer and the
// headerless and Nucore layouts.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rawtest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint16_t v, bool big = false) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(big ? v >> 8 : v);
  b[at + 1] = uint8_t(big ? v : v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v, bool big = false) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (big ? 24 - 8 * i : 8 * i));
}
inline void PutText(Bytes& b, size_t at, const std::string& s) {
  if (b.size() < at + s.size() + 1) b.resize(at + s.size() + 1);
  std::memcpy(b.data() + at, s.data(), s.size());
  b[at + s.size()] = 0;
}

// A little-endian TIFF with one directory at offset 8. Texts go to a data
// area behind the directory; entries are written in the order given.
struct TiffWriter {
  struct Entry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
    std::string Text;  // for type 2
  };
  std::vector<Entry> Entries;
  uint32_t NextIfd = 0;

  TiffWriter& Num(uint16_t tag, uint32_t value, uint16_t type = 4, uint32_t count = 1) {
    Entries.push_back({tag, type, count, value, {}});
    return *this;
  }
  TiffWriter& Text(uint16_t tag, const std::string& text) {
    Entries.push_back({tag, 2, uint32_t(text.size() + 1), 0, text});
    return *this;
  }
  // Header, directory and texts; the bytes can be extended behind.
  Bytes Build() const {
    Bytes b = {'I', 'I', 42, 0};
    Put32(b, 4, 8);
    size_t at = 8;
    Put16(b, at, uint16_t(Entries.size()));
    size_t data = at + 2 + 12 * Entries.size() + 4;
    Put32(b, data - 4, NextIfd);
    for (size_t i = 0; i < Entries.size(); ++i) {
      const Entry& e = Entries[i];
      const size_t p = at + 2 + 12 * i;
      Put16(b, p, e.Tag);
      Put16(b, p + 2, e.Type);
      Put32(b, p + 4, e.Count);
      if (e.Type == 2) {
        Put32(b, p + 8, uint32_t(data));
        PutText(b, data, e.Text);
        data += 64;  // names are read as 64-byte fields
        b.resize(data);
      } else if (e.Type == 3 && e.Count < 3) {
        Put16(b, p + 8, uint16_t(e.Value));
      } else {
        Put32(b, p + 8, e.Value);
      }
    }
    return b;
  }
};

// A Leaf-style TIFF: tag 324 gives the data offset, the stored size comes
// from tags 256 and 257; the data are big-endian 16-bit words.
inline Bytes LeafFile(uint32_t width, uint32_t height, const std::vector<uint16_t>& words,
                      uint32_t claimedWidth = 0, uint32_t claimedHeight = 0) {
  TiffWriter t;
  t.Num(256, claimedWidth ? claimedWidth : width).Num(257, claimedHeight ? claimedHeight : height).Num(324, 0);
  Bytes b = t.Build();
  const uint32_t dataAt = uint32_t(b.size());
  Put32(b, 8 + 2 + 12 * 2 + 8, dataAt);  // value of the third entry
  for (size_t i = 0; i < words.size(); ++i) Put16(b, dataAt + 2 * i, words[i], true);
  return b;
}

// A Nucore "BR" file: header, then little-endian words from offset 64.
inline Bytes NucoreFile(uint32_t width, uint32_t height, const std::vector<uint16_t>& words) {
  Bytes b = {'B', 'R'};
  Put32(b, 10, 64);  // added to the data offset
  Put32(b, 14, 0);
  Put32(b, 18, width);
  Put32(b, 22, height);
  b.resize(64);
  for (size_t i = 0; i < words.size(); ++i) Put16(b, 64 + 2 * i, words[i]);
  return b;
}

}  // namespace rawtest
