#include "imaging/io/codecs/gif_lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxCodes = 4096;
constexpr int kHashSize = 5003;
constexpr int kBlockSize = 254;

// Rows of a frame in file order: in sequence, or in the four interlace passes.
class RowOrder {
public:
  RowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}
  int64_t Row() const { return row_; }
  // False once every row was given.
  bool Next() {
    if (!interlaced_) return ++row_ < height_;
    row_ += kStep[pass_];
    while (row_ >= height_ && pass_ < 3) row_ = kStart[++pass_];
    return row_ < height_;
  }

private:
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  int32_t height_;
  bool interlaced_;
  int64_t row_ = 0;
  int pass_ = 0;
};

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------
struct IndexSink {
  uint8_t* buffer;
  int32_t width, height;
  RowOrder rows;
  int32_t column = 0;
  bool done = false;
  IndexSink(uint8_t* b, int32_t w, int32_t h, bool interlaced)
      : buffer(b), width(w), height(h), rows(h, interlaced), done(w <= 0 || h <= 0) {}
  void Put(uint8_t v) {
    if (done) return;
    buffer[rows.Row() * width + column] = v;
    if (++column == width) {
      column = 0;
      done = !rows.Next();
    }
  }
};

struct BitSource {
  const std::vector<uint8_t>& data;
  size_t pos = 0;
  uint32_t acc = 0;
  int held = 0;
  // False when the data ran out before a whole code.
  bool Read(int width, int& code) {
    while (held < width) {
      if (pos >= data.size()) return false;
      acc |= uint32_t(data[pos++]) << held;
      held += 8;
    }
    code = static_cast<int>(acc & ((1u << width) - 1));
    acc >>= width;
    held -= width;
    return true;
  }
  bool BytesLeft() const { return pos < data.size(); }
};

struct StringTable {
  std::array<uint16_t, kMaxCodes> prefix{};
  std::array<uint8_t, kMaxCodes> suffix{};
  std::array<uint8_t, kMaxCodes> stack{};
  int singles;
  explicit StringTable(int clear) : singles(clear) {
    for (int i = 0; i < clear; ++i) suffix[i] = static_cast<uint8_t>(i);
  }
  // Writes the string of code; returns its first byte. Chains are at most
  // 4096 links, so a table hostile data made cyclic cannot hang.
  uint8_t Output(int code, IndexSink& sink) {
    int n = 0;
    while (code >= singles && n < kMaxCodes - 1) {
      stack[n++] = suffix[code];
      code = prefix[code];
    }
    const uint8_t first = suffix[code & (kMaxCodes - 1)];
    stack[n++] = first;
    while (n > 0) sink.Put(stack[--n]);
    return first;
  }
  uint8_t First(int code) const {
    int n = 0;
    while (code >= singles && n++ < kMaxCodes) code = prefix[code];
    return suffix[code & (kMaxCodes - 1)];
  }
};

uint8_t readByte(TStream& s, bool& ok) {
  uint8_t b = 0;
  ok = s.Read(&b, 1) == 1;
  return b;
}

}  // namespace

namespace {

// Decodes the codes into the sink. False when they are damaged: a code not
// yet in the table, or a clear code and the end code with data behind them.
bool decodeCodes(const std::vector<uint8_t>& data, int s, IndexSink& sink) {
  const int clear = 1 << s, end = clear + 1;
  StringTable table(clear);
  BitSource bits{data};
  int codeWidth = s + 1, nextFree = clear + 2, limit = 1 << codeWidth;
  bool full = false;
  int prev = -1, code = 0;
  auto add = [&](uint8_t last) {
    table.prefix[nextFree] = static_cast<uint16_t>(prev);
    table.suffix[nextFree] = last;
    if (++nextFree == limit) {
      if (codeWidth < 12) {
        ++codeWidth;
        limit <<= 1;
      } else {
        full = true;
      }
    }
  };
  while (bits.Read(codeWidth, code)) {
    if (code == clear) {
      codeWidth = s + 1;
      nextFree = clear + 2;
      limit = 1 << codeWidth;
      full = false;
      do {
        if (!bits.Read(codeWidth, code)) return true;
      } while (code == clear);
      if (code == end) return !bits.BytesLeft();
      if (code >= nextFree) return false;  // no string yet: the data are damaged
      table.Output(code, sink);
      prev = code;
      continue;
    }
    if (code == end) return true;
    if (full) {
      // A full table stays as it is until the next clear code: encoders may
      // defer clearing, and every code below 4096 is defined then.
      table.Output(code, sink);
      prev = code;
      continue;
    }
    if (prev < 0) {  // data that does not start with a clear code
      if (code >= nextFree) return false;
      table.Output(code, sink);
      prev = code;
      continue;
    }
    if (code < nextFree) {
      const uint8_t first = table.Output(code, sink);
      add(first);
    } else if (code == nextFree) {
      add(table.First(prev));
      table.Output(code, sink);
    } else {
      return false;
    }
    prev = code;
  }
  return true;
}

}  // namespace

void GifLzwDecode(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* buffer) {
  const int64_t start = stream.Position();
  bool ok = false;
  const int s = readByte(stream, ok);
  if (!ok || s < 2 || s > 9) {
    stream.SetPosition(start);
    return;
  }
  std::vector<uint8_t> data;
  for (;;) {
    const uint8_t n = readByte(stream, ok);
    if (!ok || n == 0) break;
    const size_t at = data.size();
    data.resize(at + n);
    const int64_t got = stream.Read(data.data() + at, n);
    data.resize(at + static_cast<size_t>(std::max<int64_t>(got, 0)));
    if (got < n) break;
  }
  IndexSink sink(buffer, width, height, interlaced);
  // Codes that end (by the end code or with the data) before the frame's
  // last pixel lose the rest of the frame: that is damage too, not a frame
  // whose missing pixels pass for index 0.
  if (!decodeCodes(data, s, sink) || !sink.done) stream.SetPosition(start);
}

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------
namespace {

class Encoder {
public:
  Encoder(TStream& stream, int codeSize) : stream_(stream), initWidth_(codeSize + 1), clear_(1 << codeSize) {
    keys_.fill(-1);
  }

  void Run(const uint8_t* pixels, int32_t width, int32_t height, bool interlaced) {
    const uint8_t mask = static_cast<uint8_t>(clear_ - 1);
    resetWidth();
    nextFree_ = clear_ + 2;
    RowOrder rows(height, interlaced);
    bool first = true;
    int prefix = 0;
    if (width > 0 && height > 0) {
      do {
        const uint8_t* row = pixels + rows.Row() * width;
        for (int32_t x = 0; x < width; ++x) {
          const int k = row[x] & mask;
          if (first) {
            prefix = k;
            first = false;
            keys_.fill(-1);
            output(clear_);
            continue;
          }
          prefix = step(prefix, k);
        }
      } while (rows.Next());
    }
    if (!first) output(prefix);
    output(clear_ + 1);
    if (held_ > 0) byte(static_cast<uint8_t>(acc_));
    flush();
    const uint8_t zero = 0;
    stream_.WriteBuffer(&zero, 1);
  }

private:
  // The code the prefix continues to with pixel k, or the new prefix k
  // after the prefix was written.
  int step(int prefix, int k) {
    const int32_t key = (k << 12) + prefix;
    int slot = (k << 4) ^ prefix;
    if (keys_[slot] == key) return codes_[slot];
    if (keys_[slot] >= 0) {
      const int disp = slot == 0 ? 1 : kHashSize - slot;
      do {
        slot -= disp;
        if (slot < 0) slot += kHashSize;
        if (keys_[slot] == key) return codes_[slot];
      } while (keys_[slot] > 0);
    }
    output(prefix);
    if (nextFree_ < kMaxCodes) {
      codes_[slot] = static_cast<uint16_t>(nextFree_++);
      keys_[slot] = key;
    } else {
      keys_.fill(-1);
      nextFree_ = clear_ + 2;
      clearFlag_ = true;
      output(clear_);
    }
    return k;
  }

  void resetWidth() {
    width_ = initWidth_;
    largest_ = (1 << width_) - 1;
  }

  void output(int code) {
    acc_ |= uint32_t(code) << held_;
    held_ += width_;
    while (held_ >= 8) {
      byte(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      held_ -= 8;
    }
    if (clearFlag_) {
      resetWidth();
      clearFlag_ = false;
    } else if (nextFree_ > largest_) {
      ++width_;
      largest_ = width_ == 12 ? kMaxCodes : (1 << width_) - 1;
    }
  }

  void byte(uint8_t b) {
    block_[blockLength_++] = b;
    if (blockLength_ == kBlockSize) flush();
  }
  void flush() {
    if (blockLength_ == 0) return;
    const auto n = static_cast<uint8_t>(blockLength_);
    stream_.WriteBuffer(&n, 1);
    stream_.WriteBuffer(block_.data(), blockLength_);
    blockLength_ = 0;
  }

  TStream& stream_;
  const int initWidth_, clear_;
  int width_ = 0, largest_ = 0, nextFree_ = 0;
  bool clearFlag_ = false;
  uint32_t acc_ = 0;
  int held_ = 0;
  std::array<int32_t, kHashSize> keys_{};
  std::array<uint16_t, kHashSize> codes_{};
  std::array<uint8_t, kBlockSize> block_{};
  int blockLength_ = 0;
};

}  // namespace

void GifLzwEncode(TStream& stream, int32_t height, int32_t width, bool interlaced, const uint8_t* pixels,
                  int32_t bitsPerPixel) {
  const int codeSize = std::clamp(bitsPerPixel, 2, 8);
  const auto c = static_cast<uint8_t>(codeSize);
  stream.WriteBuffer(&c, 1);
  auto encoder = std::make_unique<Encoder>(stream, codeSize);
  encoder->Run(pixels, width, height, interlaced);
}
