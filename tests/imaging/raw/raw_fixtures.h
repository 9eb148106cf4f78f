#pragma once
// Small RAW files built by the tests (a TIFF directory writer, CIFF heaps,
// the headerless and Nucore layouts) and a run of the reader on them.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/streams.h"
#include "imaging/io/image_io.h"
#include "imaging/raw/camera_raw.h"
#include "imaging/raw/raw_decoder.h"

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

// Bits written most significant first; JPEG-style streams stuff $00 after
// every $FF.
struct BitWriter {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  bool stuff = false;
  void Put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = (acc << 1) | ((bits >> i) & 1);
      if (++n == 8) flush();
    }
  }
  Bytes Done() {
    while (n != 0) Put(1, 1);
    for (int i = 0; i < 8; ++i) out.push_back(0);  // the reader looks ahead
    return out;
  }

private:
  void flush() {
    out.push_back(uint8_t(acc));
    if (stuff && acc == 0xFF) out.push_back(0);
    acc = 0;
    n = 0;
  }
};

// A CIFF heap: data first, then the record table, then the table's offset.
struct Heap {
  Bytes Body;
  std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> Records;
  Heap& Add(uint16_t type, const Bytes& data) {
    Records.emplace_back(type, uint32_t(data.size()), uint32_t(Body.size()));
    Body.insert(Body.end(), data.begin(), data.end());
    return *this;
  }
  Heap& Raw(uint16_t type, uint32_t len, uint32_t offset) {
    Records.emplace_back(type, len, offset);
    return *this;
  }
  Bytes Build() const {
    Bytes b = Body;
    const uint32_t table = uint32_t(b.size());
    Put16(b, b.size(), uint16_t(Records.size()));
    for (const auto& [type, len, off] : Records) {
      const size_t at = b.size();
      Put16(b, at, type);
      Put32(b, at + 2, len);
      Put32(b, at + 6, off);
    }
    Put32(b, b.size(), table);
    return b;
  }
};

// A CIFF file: the 26-byte header, then the heap.
inline Bytes CiffFile(const Heap& heap) {
  Bytes b = {'I', 'I'};
  Put32(b, 2, 26);
  PutText(b, 6, "HEAPCCDR");
  b.resize(26);
  const Bytes h = heap.Build();
  b.insert(b.end(), h.begin(), h.end());
  return b;
}

// The sensor data of a Canon CIFF of w x h values (w a multiple of 8, h of
// 8), as the heap's first record (file offset 26): the 2 low bits of every
// value, a $FF $01 pair at 540 that says they are there, then from 540 + w x
// h / 4 one block of 64 Huffman-coded values (tables 0) per 8 x 8: a first
// difference of 8 to 15, the rest 0. The 8 bytes of look-ahead padding
// end it.
inline Bytes CanonSensor(int w, int h) {
  const size_t lowBits = size_t(w) * size_t(h) / 4;
  Bytes b(540 - 26 + lowBits, 0);
  for (size_t i = 0; i < lowBits; ++i) b[i] = uint8_t(i * 37);
  b[540 - 26] = 0xFF;
  b[541 - 26] = 0x01;
  BitWriter bits;
  bits.stuff = true;
  for (int block = 0; block < w * h / 64; ++block) {
    bits.Put(0, 2);                     // 4 bits of difference follow
    bits.Put(uint32_t(8 + block % 8), 4);
    bits.Put(0x1FB, 9);                 // end of block
  }
  const Bytes coded = bits.Done();
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

// A Canon CIFF of an unlisted model with w x h sensor values, decoder
// tables 0, and further records.
inline Bytes CanonCrw(int w, int h, Heap heap = {}) {
  Heap all;
  all.Add(0x2005, CanonSensor(w, h));
  Bytes names = {'C', 'a', 'n', 'o', 'n', 0};
  for (char ch : std::string("Canon Test Camera")) names.push_back(uint8_t(ch));
  names.push_back(0);
  all.Add(0x080A, names);
  Bytes size(12, 0);
  Put16(size, 2, uint16_t(w));
  Put16(size, 4, uint16_t(h));
  all.Add(0x1031, size);
  all.Add(0x1835, Bytes(4, 0));
  for (const auto& [type, len, off] : heap.Records) {
    all.Records.emplace_back(type, len, uint32_t(all.Body.size() + off));
  }
  all.Body.insert(all.Body.end(), heap.Body.begin(), heap.Body.end());
  return CiffFile(all);
}

// A context on bytes, with an active area and a zeroed image ready for a
// loader.
struct Ctx {
  Bytes file;
  TIEMemStream mem;
  TRawStream in;
  TRawContext c;
  explicit Ctx(Bytes f) : file(std::move(f)), mem(file.data(), int64_t(file.size())), in(mem), c(in) {}
  Ctx& Area(int32_t w, int32_t h, uint32_t pattern = 0, int32_t rawW = 0, int32_t rawH = 0) {
    c.Width = c.IWidth = w;
    c.Height = c.IHeight = h;
    c.RawWidth = rawW ? rawW : w;
    c.RawHeight = rawH ? rawH : h;
    c.FilterPattern = pattern;
    c.Image.assign(size_t(w) * size_t(h), {});
    return *this;
  }
  // The value of (r, col) in its filter colour (channel 0 without a filter).
  uint16_t At(int r, int col) const { return c.Image[size_t(r * c.IWidth + col)][c.FilterColor(r, col)]; }
};

// One run of the reader on bytes: the picture, the parameters, the abort
// flag with its reason and the progress reports.
struct Decode {
  TDudarEzIO io;
  TIEBitmap bitmap;
  std::atomic<bool> aborting{false};
  std::string reason;
  std::vector<int32_t> reports;
  TIOProgressRecord progress;
  Decode() {
    progress.Aborting = &aborting;
    progress.AbortReason = &reason;
    progress.OnProgress = [this](TObject*, int32_t p) { reports.push_back(p); };
  }
  void Run(const Bytes& file, bool preview = false) {
    TIEMemStream s(file.data(), int64_t(file.size()));
    ReadRawStream(s, bitmap, io.Params(), preview, progress, RawReadOptionsNow());
  }
};

}  // namespace rawtest
