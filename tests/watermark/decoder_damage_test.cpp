// Every decoder of the picture readers on data cut at every length and on
// damaged bytes: what it gives is the whole output, or it says that it fell
// short (Written) or met data its scheme has no meaning for (Damaged); never
// a different picture that passes for the one stored.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/watermark/bit_text.h"
#include "watermark/decoders.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Make = std::function<std::unique_ptr<TDecoder>()>;

using bit_text::bits;

// Codes of the given widths, most significant bit first (TIFF) or least
// significant first (GIF).
Bytes codes(const std::vector<std::pair<int, int>>& list, bool lsbFirst) {
  if (!lsbFirst) {
    std::string text;
    for (auto [code, width] : list)
      for (int b = width - 1; b >= 0; --b) text += (code >> b) & 1 ? '1' : '0';
    return bits(text);
  }
  Bytes out;
  uint32_t acc = 0, n = 0;
  for (auto [code, width] : list) {
    acc |= uint32_t(code) << n;
    n += width;
    for (; n >= 8; n -= 8, acc >>= 8) out.push_back(static_cast<uint8_t>(acc));
  }
  if (n) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

Bytes reversed(Bytes b) {
  for (uint8_t& v : b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (v & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
    v = r;
  }
  return b;
}

Bytes deflated(const Bytes& plain) {
  uLongf size = compressBound(plain.size());
  Bytes packed(size);
  compress(packed.data(), &size, plain.data(), plain.size());
  packed.resize(size);
  return packed;
}

struct Outcome {
  Bytes out;
  size_t written;
  bool damaged;
  bool Whole(const Bytes& expected) const { return !damaged && written >= expected.size() && out == expected; }
  bool Refused(size_t size) const { return damaged || written < size; }
};

Outcome run(const Make& make, const Bytes& in, size_t outSize) {
  auto d = make();
  d->DecodeInit();
  Outcome o{Bytes(outSize, 0xEE), 0, false};
  d->Decode(in, o.out);
  o.written = d->Written();
  o.damaged = d->Damaged();
  d->DecodeEnd();
  return o;
}

struct Scheme {
  const char* name;
  Make make;
  Bytes whole;
  size_t outSize;
};

// Two rows of eight pixels of each fax scheme: all white, then white 2,
// black 4, white 2 (1 = black in the decoders' rows).
const Bytes kFaxRows = {0x00, 0x3C};

std::vector<Scheme> schemes() {
  Bytes plain(600);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * i / 7);
  return {
      {"TIFF LZW", [] { return std::make_unique<TTIFFLZWDecoder>(); },
       codes({{256, 9}, {'A', 9}, {'B', 9}, {258, 9}, {260, 9}, {'C', 9}, {257, 9}}, false), 8},
      {"GIF LZW", [] { return std::make_unique<TGIFLZWDecoder>(2); },
       codes({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {8, 4}, {3, 4}, {5, 4}}, true), 8},
      {"PackBits", [] { return std::make_unique<TPackbitsRLEDecoder>(); }, {0x02, 1, 2, 3, 0xFD, 9, 0x00, 4}, 8},
      {"PCX", [] { return std::make_unique<TPCXRLEDecoder>(); }, {0xC3, 5, 0x10, 0xC4, 0xC1, 7}, 9},
      {"SGI 8", [] { return std::make_unique<TSGIRLEDecoder>(8); }, {0x82, 1, 2, 0x03, 7, 0x81, 9, 0x00}, 6},
      {"SGI 16", [] { return std::make_unique<TSGIRLEDecoder>(16); },
       {0x00, 0x82, 1, 2, 3, 4, 0x00, 0x02, 5, 6, 0, 0}, 8},
      {"CUT", [] { return std::make_unique<TCUTRLEDecoder>(); }, {6, 0, 0x83, 4, 0x02, 5, 6, 0x00}, 5},
      {"PSP", [] { return std::make_unique<TPSPRLEDecoder>(); }, {0x02, 1, 2, 0x83, 7, 0x01, 8}, 6},
      {"RLA", [] { return std::make_unique<TRLADecoder>(); }, {0x02, 0x41, 0xFD, 1, 2, 3}, 6},
      {"Targa", [] { return std::make_unique<TTargaRLEDecoder>(24); }, {0x81, 1, 2, 3, 0x00, 4, 5, 6}, 9},
      {"ThunderScan", [] { return std::make_unique<TThunderDecoder>(8); }, {0xC7, 0x45, 0x03, 0x01, 0xC1, 0x07}, 8},
      {"Group 3", [] { return std::make_unique<TCCITTFax3Decoder>(0, false, false, 8); },
       bits("000000000001 10011  000000000001 0111 011 0111  000000000001 000000000001"), 2},
      {"Group 3, least significant bit first",
       [] { return std::make_unique<TCCITTFax3Decoder>(0, true, false, 8); },
       reversed(bits("000000000001 10011  000000000001 0111 011 0111")),
       2},
      {"Modified Huffman", [] { return std::make_unique<TCCITTMHDecoder>(0, false, false, 8); },
       bits("10011 000   0111 011 0111 0000"), 2},
      {"Deflate", [] { return std::make_unique<TLZ77Decoder>(1, true); }, deflated(plain), plain.size()},
  };
}

}  // namespace

// Cut at every length, each scheme decodes its whole output or says it fell
// short: never rows of zeros in place of the lost ones.
TEST(DecoderDamage, CutAtEveryLength) {
  for (const Scheme& s : schemes()) {
    SCOPED_TRACE(s.name);
    const Outcome full = run(s.make, s.whole, s.outSize);
    ASSERT_FALSE(full.Refused(s.outSize));
    if (std::string(s.name).starts_with("Group 3") || std::string(s.name).starts_with("Modified")) {
      EXPECT_EQ(full.out, kFaxRows);
    }
    for (size_t n = 0; n < s.whole.size(); ++n) {
      SCOPED_TRACE(n);
      const Outcome cut = run(s.make, Bytes(s.whole.begin(), s.whole.begin() + static_cast<std::ptrdiff_t>(n)),
                              s.outSize);
      EXPECT_TRUE(cut.Whole(full.out) || cut.Refused(s.outSize));
    }
  }
}

// Bytes no encoder writes: each is refused, by Damaged where the scheme can
// tell (codes that have no meaning), by Written where the data only end.
TEST(DecoderDamage, DamagedBytes) {
  auto tiffLzw = [] { return std::make_unique<TTIFFLZWDecoder>(); };
  auto gifLzw = [] { return std::make_unique<TGIFLZWDecoder>(2); };
  auto g3 = [] { return std::make_unique<TCCITTFax3Decoder>(0, false, false, 8); };
  auto mh = [] { return std::make_unique<TCCITTMHDecoder>(0, false, false, 8); };
  auto inflate = [] { return std::make_unique<TLZ77Decoder>(1, true); };
  Bytes badHeader = deflated(Bytes(600, 9));
  badHeader[0] = 0x77;
  // The checksum after the data, met once the output is full.
  Bytes badSum = deflated(Bytes(600, 9));
  badSum.back() ^= 0x01;
  struct Case {
    const char* name;
    Make make;
    Bytes input;
    size_t outSize;
  };
  const Case cases[] = {
      {"TIFF LZW code past the next free one", tiffLzw,
       codes({{256, 9}, {'A', 9}, {400, 9}, {'B', 9}, {257, 9}}, false), 3},
      {"TIFF LZW next free code right after a clear", tiffLzw,
       codes({{256, 9}, {258, 9}, {'A', 9}, {257, 9}}, false), 3},
      {"TIFF LZW table code right after a clear", tiffLzw,
       codes({{256, 9}, {'A', 9}, {'B', 9}, {256, 9}, {258, 9}, {257, 9}}, false), 4},
      {"GIF LZW code past the next free one", gifLzw, codes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}, true), 3},
      {"GIF LZW next free code right after a clear", gifLzw, codes({{4, 3}, {6, 3}, {5, 3}}, true), 2},
      {"Group 3 code word no table holds", g3, bits("000000000001 000000001  000000000001 10011"), 2},
      {"Group 3 row with bits before its end of line", g3,
       bits("000000000001 10011 1 000000000001 10011"), 2},
      {"Group 3 end of line amid a row", g3, bits("000000000001 0111 000000000001 10011"), 2},
      {"Group 3 end of line amid a make-up run", g3, bits("000000000001 11011 000000000001 10011"), 2},
      {"Modified Huffman code word no table holds", mh, bits("10011 000 000000001 0000000"), 2},
      {"Modified Huffman end of line", mh, bits("10011 000 000000000001 0000"), 2},
      {"Deflate header", inflate, badHeader, 600},
      {"Deflate checksum", inflate, badSum, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(c.make, c.input, c.outSize);
    EXPECT_TRUE(o.damaged);
  }
}
