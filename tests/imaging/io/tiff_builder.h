#pragma once
// Builds small TIFF files in either byte order for the TIFF tests: the
// directories' entries are given as numbers, strips as bytes; offsets and the
// directory chain are laid out here.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Entries and directories are written with designated initialisers that name
// only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tiffb {

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 3;  // SHORT
  std::vector<uint32_t> values;  // numbers (rationals: numerator, denominator pairs)
  std::string text;              // ASCII and BYTE data given as text (used when values is empty)
  int64_t countOverride = -1;    // the Count field, when it must lie
};

struct Ifd {
  std::vector<Entry> entries;
  // Placed before the directory; StripOffsets/StripByteCounts (or the tile
  // tags when tiled) are added from them.
  std::vector<std::vector<uint8_t>> strips;
  bool tiled = false;
  int64_t nextOverride = -1;  // the next-directory offset, when it must lie
};

inline uint32_t TypeSize(uint16_t t) {
  switch (t) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
  }
}

class Writer {
public:
  explicit Writer(bool be) : be_(be) {}
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint32_t v) {
    if (be_) { U8(uint8_t(v >> 8)); U8(uint8_t(v)); } else { U8(uint8_t(v)); U8(uint8_t(v >> 8)); }
  }
  void U32(uint32_t v) {
    if (be_) { U16(v >> 16); U16(v & 0xFFFF); } else { U16(v & 0xFFFF); U16(v >> 16); }
  }
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(be_ ? v >> (24 - 8 * i) : v >> (8 * i));
  }
  std::vector<uint8_t> Data(const Entry& e) {
    Writer w(be_);
    if (e.values.empty()) {
      for (char c : e.text) w.U8(uint8_t(c));
    } else {
      for (uint32_t v : e.values) {
        switch (TypeSize(e.type)) {
          case 1: w.U8(uint8_t(v)); break;
          case 2: w.U16(v); break;
          default: w.U32(v); break;
        }
      }
    }
    return w.b;
  }
  std::vector<uint8_t> b;
  bool be_;
};

inline uint32_t Count(const Entry& e, size_t bytes) {
  if (e.countOverride >= 0) return uint32_t(e.countOverride);
  const uint32_t size = TypeSize(e.type);
  if (!e.values.empty() && (e.type == 5 || e.type == 10)) return uint32_t(e.values.size() / 2);
  return uint32_t(bytes / size);
}

inline std::vector<uint8_t> Build(bool bigEndian, std::vector<Ifd> ifds) {
  Writer w(bigEndian);
  w.U8(bigEndian ? 'M' : 'I');
  w.U8(bigEndian ? 'M' : 'I');
  w.U16(42);
  const size_t firstAt = w.b.size();
  w.U32(0);
  size_t linkAt = firstAt;
  for (Ifd& ifd : ifds) {
    std::vector<uint32_t> offs, counts;
    for (auto& s : ifd.strips) {
      offs.push_back(uint32_t(w.b.size()));
      counts.push_back(uint32_t(s.size()));
      w.b.insert(w.b.end(), s.begin(), s.end());
      if (w.b.size() & 1) w.U8(0);
    }
    if (!ifd.strips.empty()) {
      const bool haveCounts = std::any_of(ifd.entries.begin(), ifd.entries.end(), [&](const Entry& e) {
        return e.tag == (ifd.tiled ? 325 : 279);
      });
      ifd.entries.push_back({.tag = uint16_t(ifd.tiled ? 324 : 273), .type = 4, .values = offs});
      if (!haveCounts) ifd.entries.push_back({.tag = uint16_t(ifd.tiled ? 325 : 279), .type = 4, .values = counts});
    }
    std::stable_sort(ifd.entries.begin(), ifd.entries.end(),
                     [](const Entry& a, const Entry& c) { return a.tag < c.tag; });
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint32_t> where;
    for (const Entry& e : ifd.entries) {
      data.push_back(w.Data(e));
      where.push_back(0);
      if (data.back().size() > 4) {
        where.back() = uint32_t(w.b.size());
        w.b.insert(w.b.end(), data.back().begin(), data.back().end());
        if (w.b.size() & 1) w.U8(0);
      }
    }
    w.Patch32(linkAt, uint32_t(w.b.size()));
    w.U16(uint32_t(ifd.entries.size()));
    for (size_t i = 0; i < ifd.entries.size(); ++i) {
      const Entry& e = ifd.entries[i];
      w.U16(e.tag);
      w.U16(e.type);
      w.U32(Count(e, data[i].size()));
      if (data[i].size() > 4) {
        w.U32(where[i]);
      } else {
        std::vector<uint8_t> v = data[i];
        v.resize(4, 0);
        w.b.insert(w.b.end(), v.begin(), v.end());
      }
    }
    linkAt = w.b.size();
    w.U32(0);
    if (ifd.nextOverride >= 0) w.Patch32(linkAt, uint32_t(ifd.nextOverride));
  }
  return w.b;
}

// The common tags of a picture of one strip per RowsPerStrip rows.
inline std::vector<Entry> Basic(uint32_t w, uint32_t h, std::vector<uint32_t> bits, uint32_t photometric,
                                uint32_t compression = 1) {
  return {{.tag = 256, .type = 4, .values = {w}},
          {.tag = 257, .type = 4, .values = {h}},
          {.tag = 258, .values = bits},
          {.tag = 259, .values = {compression}},
          {.tag = 262, .values = {photometric}},
          {.tag = 277, .values = {uint32_t(bits.size())}}};
}

}  // namespace tiffb
