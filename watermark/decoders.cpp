// The byte-loop decoders: run-length schemes and the two LZW variants.
#include "watermark/decoders.h"

#include <algorithm>
#include <array>
#include <cstring>

void RaiseDecoderError(const char* message) { throw EPicCompression(message); }

size_t TDecoder::Decode(std::span<const uint8_t> input, std::span<uint8_t> output) {
  std::fill(output.begin(), output.end(), uint8_t(0));
  written_ = 0;
  damaged_ = false;
  return std::min(decode(input, output), input.size());
}

size_t TDecoder::Encode(std::span<const uint8_t>, uint32_t, std::span<uint8_t>) { return 0; }

namespace {

// Output cursor that never writes past its span.
struct Sink {
  std::span<uint8_t> out;
  size_t pos = 0;
  size_t* tally = nullptr;  // told the bytes written when the sink goes
  ~Sink() {
    if (tally) *tally = pos;
  }
  bool full() const { return pos >= out.size(); }
  size_t room() const { return out.size() - pos; }
  void put(uint8_t b) {
    if (pos < out.size()) out[pos++] = b;
  }
  void fill(uint8_t b, size_t n) {
    n = std::min(n, room());
    std::memset(out.data() + pos, b, n);
    pos += n;
  }
  void copy(const uint8_t* p, size_t n) {
    n = std::min(n, room());
    if (n) std::memcpy(out.data() + pos, p, n);
    pos += n;
  }
};

// LZW string table of 4096 entries; a string is written from a stack built
// backwards along the prefix chain. Chains are cut at 4096 links, so a table
// that hostile data made cyclic cannot hang the decoder.
struct LzwTable {
  std::array<uint16_t, 4096> prefix{};
  std::array<uint8_t, 4096> suffix{};
  std::array<uint8_t, 4096> stack{};
  uint16_t singles = 256;
  explicit LzwTable(uint16_t singleCount) : singles(singleCount) {
    for (uint16_t i = 0; i < singleCount; ++i) suffix[i] = static_cast<uint8_t>(i);
  }
  // Fills the stack end-first with the string of code; its length.
  size_t expand(uint16_t code) {
    size_t n = 0;
    while (code >= singles && n < stack.size() - 1) {
      stack[stack.size() - 1 - n++] = suffix[code];
      code = prefix[code];
    }
    stack[stack.size() - 1 - n++] = suffix[code & 0xFFF];
    return n;
  }
  const uint8_t* top(size_t n) const { return stack.data() + stack.size() - n; }
  // Writes the string of `code` (for the next free code: the previous
  // string and its own first byte) and returns its first byte.
  uint8_t write(Sink& sink, uint16_t code, int32_t prev, uint32_t nextFree) {
    const bool pending = code == nextFree;
    const size_t n = expand(pending ? static_cast<uint16_t>(prev) : code);
    const uint8_t head = *top(n);
    sink.copy(top(n), n);
    if (pending) sink.put(head);
    return head;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
size_t TTargaRLEDecoder::pixelBytes() const {
  switch (depth_) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

size_t TTargaRLEDecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  const size_t bpp = pixelBytes();
  if (bpp == 0) return 0;
  Sink sink{output.first(output.size() / bpp * bpp), 0, &written_};
  size_t remaining = output.size() / bpp, i = 0;
  while (remaining > 0 && i < in.size()) {
    const uint8_t h = in[i++];
    const size_t n = (h & 0x7F) + 1u;
    if (h & 0x80) {
      if (in.size() - i < bpp) {
        i = in.size();
        break;
      }
      for (size_t k = 0; k < n && !sink.full(); ++k) sink.copy(in.data() + i, bpp);
      i += bpp;
    } else {
      const size_t bytes = std::min(n * bpp, in.size() - i);
      sink.copy(in.data() + i, bytes);
      i += bytes;
    }
    remaining -= std::min(remaining, n);
  }
  return i;
}

size_t TTargaRLEDecoder::Encode(std::span<const uint8_t> input, uint32_t count, std::span<uint8_t> output) {
  const size_t bpp = (depth_ + 1) / 8;
  if (bpp == 0 || bpp > 4) return 0;
  count = static_cast<uint32_t>(std::min<size_t>(count, input.size() / bpp));
  auto pixel = [&](size_t i) {
    uint32_t v = 0;
    for (size_t b = 0; b < bpp; ++b) v = (v << 8) | input[i * bpp + b];
    return v;
  };
  Sink sink{output};
  size_t cursor = 0, left = count;
  while (left > 0) {
    size_t literal = 0;
    if (left == 1) {
      literal = 1;
    } else if (pixel(cursor) != pixel(cursor + 1)) {
      while (literal + 1 < left && pixel(cursor + literal) != pixel(cursor + literal + 1)) ++literal;
      if (literal + 1 == left) literal = left - 1;
    }
    size_t run = 1;
    while (run < left && pixel(cursor + run) == pixel(cursor)) ++run;
    literal = std::min<size_t>(literal, 128);
    run = std::min<size_t>(run, 128);
    if (literal > 0) {
      if (sink.room() < literal * bpp + 1) break;
      sink.put(static_cast<uint8_t>(literal - 1));
      sink.copy(input.data() + cursor * bpp, literal * bpp);
      cursor += literal;
      left -= literal;
    } else if (run > 1) {
      if (sink.room() < bpp + 1) break;
      sink.put(static_cast<uint8_t>((run - 1) | 0x80));
      sink.copy(input.data() + (cursor + run - 1) * bpp, bpp);
      cursor += run;
      left -= run;
    }
  }
  return sink.pos;
}

// ---------------------------------------------------------------------------
namespace {

// The code handling both LZW variants share. TIFF stores no entries once the
// table is full and widens codes one entry early; GIF widens when the entry of
// the widest code is stored.
struct LzwCodes {
  LzwCodes(uint16_t singles, uint32_t firstWidth, bool tiff)
      : table(singles), clear(singles), end(static_cast<uint16_t>(singles + 1)),
        first(static_cast<uint16_t>(singles + 2)), firstWidth(firstWidth), width(firstWidth), nextFree(first),
        tiff(tiff) {}
  // False at the end code and at a code that is not in the table yet (damaged
  // data: skipping it would shift every pixel after it).
  bool Step(uint16_t code, Sink& sink) {
    if (code == end) return false;
    if (code == clear) {
      width = firstWidth;
      nextFree = first;
      prev = -1;
      return true;
    }
    if (code > nextFree || (prev < 0 && code >= clear)) {
      damaged = true;
      return false;
    }
    if (prev < 0) {
      sink.put(table.suffix[code]);
      prev = code;
      return true;
    }
    const uint8_t head = table.write(sink, code, prev, nextFree);
    if (tiff) {
      if (nextFree < 4096) store(head), ++nextFree;
      if (nextFree == (1u << width) - 1 && width < 12) ++width;
    } else if (nextFree < 4096) {
      // A full table takes no new strings until a clear code: encoders that
      // defer the clear go on sending codes of the strings it holds.
      store(head);
      if (nextFree == (1u << width) - 1 && width < 12) ++width;
      ++nextFree;
    }
    prev = code;
    return true;
  }
  void store(uint8_t head) {
    table.prefix[nextFree] = static_cast<uint16_t>(prev);
    table.suffix[nextFree] = head;
  }
  LzwTable table;
  const uint16_t clear, end, first;
  const uint32_t firstWidth;
  uint32_t width, nextFree;
  int32_t prev = -1;
  const bool tiff;
  bool damaged = false;
};

}  // namespace

size_t TTIFFLZWDecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  LzwCodes lzw(256, 9, true);
  Sink sink{output, 0, &written_};
  uint32_t acc = 0, held = 0;
  size_t i = 0;
  while (i < in.size() && !sink.full()) {
    acc = (acc << 8) | in[i++];
    held += 8;
    while (held >= lzw.width && !sink.full()) {
      const uint16_t code = static_cast<uint16_t>((acc >> (held - lzw.width)) & ((1u << lzw.width) - 1));
      held -= lzw.width;
      if (!lzw.Step(code, sink)) {
        damaged_ = lzw.damaged;
        return i;
      }
    }
  }
  return i;
}

// The end code ends only the current input byte's codes.
size_t TGIFLZWDecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  if (codeSize_ < 1 || codeSize_ > 11) return 0;
  LzwCodes lzw(static_cast<uint16_t>(1u << codeSize_), codeSize_ + 1u, false);
  Sink sink{output, 0, &written_};
  uint32_t acc = 0, held = 0;
  size_t i = 0;
  while (i < in.size() && !sink.full()) {
    acc |= uint32_t(in[i++]) << held;
    held += 8;
    while (held >= lzw.width && !sink.full()) {
      const uint16_t code = static_cast<uint16_t>(acc & ((1u << lzw.width) - 1));
      acc >>= lzw.width;
      held -= lzw.width;
      if (!lzw.Step(code, sink)) {
        if (lzw.damaged) {
          damaged_ = true;
          return i;
        }
        // The rest of this byte's bits go with it; without dropping them the
        // bit store would grow past its 32 bits on every end code.
        acc = 0;
        held = 0;
        break;
      }
    }
  }
  return i;
}

// ---------------------------------------------------------------------------
size_t TPackbitsRLEDecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  Sink sink{output, 0, &written_};
  size_t i = 0;
  while (i < in.size() && !sink.full()) {
    const int8_t n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      const size_t count = std::min<size_t>(n + 1u, in.size() - i);
      sink.copy(in.data() + i, count);
      i += count;
    } else if (n != -128) {
      if (i >= in.size()) break;
      sink.fill(in[i++], static_cast<size_t>(1 - n));
    }
  }
  return i;
}

size_t TPCXRLEDecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  Sink sink{output, 0, &written_};
  size_t i = 0;
  while (!sink.full() && i < in.size()) {
    const uint8_t b = in[i++];
    if ((b & 0xC0) == 0xC0) {
      if (i >= in.size()) break;
      sink.fill(in[i++], b & 0x3F);
    } else {
      sink.put(b);
    }
  }
  return i;
}

size_t TSGIRLEDecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  Sink sink{output, 0, &written_};
  size_t i = 0;
  if (sampleBits_ == 16) {
    while (in.size() - i >= 2 && !sink.full()) {
      const uint16_t header = static_cast<uint16_t>((in[i] << 8) | in[i + 1]);
      i += 2;
      const size_t count = header & 0x7F;
      if (count == 0) break;
      if (header & 0x80) {
        const size_t bytes = std::min(count * 2, (in.size() - i) & ~size_t(1));
        sink.copy(in.data() + i, bytes);
        i += bytes;
      } else {
        if (in.size() - i < 2) break;
        for (size_t k = 0; k < count && !sink.full(); ++k) sink.copy(in.data() + i, 2);
        i += 2;
      }
    }
    return i;
  }
  while (i < in.size() && !sink.full()) {
    const uint8_t b = in[i++];
    const size_t count = b & 0x7F;
    if (count == 0) break;
    if (b & 0x80) {
      const size_t bytes = std::min(count, in.size() - i);
      sink.copy(in.data() + i, bytes);
      i += bytes;
    } else {
      if (i >= in.size()) break;
      sink.fill(in[i++], count);
    }
  }
  return i;
}

size_t TCUTRLEDecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  Sink sink{output, 0, &written_};
  size_t i = std::min<size_t>(2, in.size());
  while (i < in.size()) {
    const uint8_t b = in[i++];
    if (b == 0) break;
    const size_t count = b & 0x7F;
    if (b & 0x80) {
      if (i >= in.size()) break;
      sink.fill(in[i++], count);
    } else {
      const size_t bytes = std::min(count, in.size() - i);
      sink.copy(in.data() + i, bytes);
      i += bytes;
    }
  }
  return i;
}

size_t TPSPRLEDecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  Sink sink{output, 0, &written_};
  size_t i = 0;
  while (i < in.size() && !sink.full()) {
    const uint8_t b = in[i++];
    if (b < 0x80) {
      const size_t bytes = std::min<size_t>(b, in.size() - i);
      sink.copy(in.data() + i, bytes);
      i += bytes;
    } else {
      if (i >= in.size()) break;
      sink.fill(in[i++], b - 0x80u);
    }
  }
  return i;
}

size_t TRLADecoder::decode(std::span<const uint8_t> in, std::span<uint8_t> output) {
  Sink sink{output, 0, &written_};
  size_t i = 0;
  while (i < in.size() && !sink.full()) {
    const int8_t n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      if (i >= in.size()) break;
      sink.fill(in[i++], n + 1u);
    } else {
      const size_t bytes = std::min<size_t>(static_cast<size_t>(-n), in.size() - i);
      sink.copy(in.data() + i, bytes);
      i += bytes;
    }
  }
  return i;
}
