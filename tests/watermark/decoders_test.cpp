// The picture readers' decoders: each scheme's cases, the bounds of both
// spans, and fax and LZW data written by an independent encoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "imaging/codec_support/t4_codes.h"
#include "tests/watermark/bit_text.h"
#include "watermark/decoders.h"
#include "watermark/picture_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes decode(TDecoder& d, const Bytes& in, size_t outSize, size_t* used = nullptr) {
  Bytes out(outSize, 0xEE);
  const size_t u = d.Decode(in, out);
  if (used) *used = u;
  return out;
}

using bit_text::bits;

// TIFF LZW codes, most significant bit first, with the width each code is
// written in.
Bytes lzwCodes(const std::vector<std::pair<int, int>>& codes) {
  std::string text;
  for (auto [code, width] : codes)
    for (int b = width - 1; b >= 0; --b) text += (code >> b) & 1 ? '1' : '0';
  return bits(text);
}

struct Case {
  const char* name;
  std::function<std::unique_ptr<TDecoder>()> make;
  Bytes input;
  size_t outSize;
  Bytes expected;
  size_t used;
};

}  // namespace

// Each run-length scheme: its packets, its end marker, and the bounds of both
// spans (output cut short, input that ends inside a packet); the output the
// decoder does not reach is zero.
TEST(Decoders, RunLengthSchemes) {
  auto packbits = [] { return std::make_unique<TPackbitsRLEDecoder>(); };
  auto pcx = [] { return std::make_unique<TPCXRLEDecoder>(); };
  auto sgi8 = [] { return std::make_unique<TSGIRLEDecoder>(8); };
  auto sgi16 = [] { return std::make_unique<TSGIRLEDecoder>(16); };
  auto cut = [] { return std::make_unique<TCUTRLEDecoder>(); };
  auto psp = [] { return std::make_unique<TPSPRLEDecoder>(); };
  auto rla = [] { return std::make_unique<TRLADecoder>(); };
  auto targa24 = [] { return std::make_unique<TTargaRLEDecoder>(24); };
  auto targa15 = [] { return std::make_unique<TTargaRLEDecoder>(15); };
  auto targa12 = [] { return std::make_unique<TTargaRLEDecoder>(12); };
  const Case cases[] = {
      {"packbits -128 skipped, -3 repeats", packbits, {0x80, 0xFD, 0x41}, 4, {0x41, 0x41, 0x41, 0x41}, 3},
      {"packbits literal", packbits, {0x02, 1, 2, 3}, 3, {1, 2, 3}, 4},
      {"packbits literal past input", packbits, {0x05, 1, 2}, 6, {1, 2, 0, 0, 0, 0}, 3},
      {"packbits run past output", packbits, {0x81, 7, 0x00, 9}, 3, {7, 7, 7}, 2},
      {"packbits run without its byte", packbits, {0xFD}, 2, {0, 0}, 1},
      {"pcx run, plain byte, empty run", pcx, {0xC3, 5, 0x10, 0xC0, 9}, 5, {5, 5, 5, 0x10, 0}, 5},
      {"pcx run cut by output", pcx, {0xFF, 1}, 4, {1, 1, 1, 1}, 2},
      {"sgi copy, repeat, end", sgi8, {0x82, 1, 2, 0x03, 7, 0x00, 0x81, 9}, 6, {1, 2, 7, 7, 7, 0}, 6},
      {"sgi words", sgi16, {0x00, 0x82, 1, 2, 3, 4, 0x00, 0x02, 5, 6, 0, 0}, 8, {1, 2, 3, 4, 5, 6, 5, 6}, 10},
      {"cut skips count, ends at 0", cut, {0xAA, 0xBB, 0x82, 4, 0x02, 5, 6, 0x00, 0x81, 9}, 6, {4, 4, 5, 6, 0, 0}, 8},
      {"psp literal, run, zero counts", psp, {0x02, 1, 2, 0x83, 7, 0x00, 0x80, 8}, 6, {1, 2, 7, 7, 7, 0}, 8},
      {"rla run and literal", rla, {0x02, 0x41, 0xFD, 1, 2, 3}, 6, {0x41, 0x41, 0x41, 1, 2, 3}, 6},
      {"targa run of four", targa24, {0x83, 1, 2, 3, 0x00, 9, 9, 9}, 12, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 4},
      {"targa literal then run", targa15, {0x00, 1, 2, 0x81, 3, 4}, 6, {1, 2, 3, 4, 3, 4}, 6},
      {"targa run past output", targa24, {0xFF, 1, 2, 3}, 6, {1, 2, 3, 1, 2, 3}, 4},
      {"targa other depth decodes nothing", targa12, {0x81, 1, 2}, 4, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = c.make();
    size_t used = 0;
    EXPECT_EQ(decode(*d, c.input, c.outSize, &used), c.expected);
    EXPECT_EQ(used, c.used);
  }
}

TEST(Decoders, TargaEncoderPackets) {
  TTargaRLEDecoder enc(24);
  auto encode = [&](const Bytes& pixels) {
    Bytes out(2 * pixels.size() + 2);
    out.resize(enc.Encode(pixels, static_cast<uint32_t>(pixels.size() / 3), out));
    return out;
  };
  EXPECT_EQ(encode({1, 2, 3, 4, 5, 6}), (Bytes{0x00, 1, 2, 3, 0x00, 4, 5, 6}));
  EXPECT_EQ(encode({1, 2, 3}), (Bytes{0x00, 1, 2, 3}));
  const Bytes same(300 * 3, 7);
  EXPECT_EQ(encode(same), (Bytes{0xFF, 7, 7, 7, 0xFF, 7, 7, 7, 0xAB, 7, 7, 7}));
  // Literal up to an equal pair, then the run; decoding gives the row back.
  const Bytes row = {1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  const Bytes packed = encode(row);
  EXPECT_EQ(packed, (Bytes{0x01, 1, 1, 1, 2, 2, 2, 0x82, 3, 3, 3}));
  TTargaRLEDecoder dec(24);
  EXPECT_EQ(decode(dec, packed, row.size()), row);
}

TEST(Decoders, TiffLzw) {
  TTIFFLZWDecoder d;
  // "ABABABA": A B 258(AB) 260(ABA), end.
  Bytes in = lzwCodes({{256, 9}, {'A', 9}, {'B', 9}, {258, 9}, {260, 9}, {257, 9}});
  EXPECT_EQ(decode(d, in, 7), (Bytes{'A', 'B', 'A', 'B', 'A', 'B', 'A'}));
  // Output cut in the middle of a string.
  EXPECT_EQ(decode(d, in, 5), (Bytes{'A', 'B', 'A', 'B', 'A'}));
  // A clear code right before the end code decodes to nothing; a code above
  // the next free code stops the decoder as damaged.
  EXPECT_EQ(decode(d, lzwCodes({{256, 9}, {257, 9}}), 2), (Bytes{0, 0}));
  EXPECT_EQ(decode(d, lzwCodes({{256, 9}, {'A', 9}, {400, 9}, {'B', 9}, {257, 9}}), 3), (Bytes{'A', 0, 0}));
  EXPECT_TRUE(d.Damaged());

  // The width grows to 10 once code 510 is assigned (early change): 254
  // single bytes after the first assign 258..510, and the next code is read
  // 10 bits wide.
  std::vector<std::pair<int, int>> codes = {{256, 9}};
  Bytes expected;
  for (int i = 0; i < 254; ++i) {
    codes.push_back({i, 9});
    expected.push_back(static_cast<uint8_t>(i));
  }
  codes.push_back({'Z', 10});
  codes.push_back({257, 10});
  expected.push_back('Z');
  EXPECT_EQ(decode(d, lzwCodes(codes), expected.size()), expected);
}

TEST(Decoders, GifLzw) {
  // Initial code size 2: clear 4, end 5, codes 3 bits wide, least
  // significant bit first; data after the end code is still decoded.
  auto pack = [](const std::vector<std::pair<int, int>>& codes) {
    Bytes out;
    uint32_t acc = 0, n = 0;
    for (auto [code, width] : codes) {
      acc |= uint32_t(code) << n;
      n += width;
      while (n >= 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc >>= 8;
        n -= 8;
      }
    }
    if (n) out.push_back(static_cast<uint8_t>(acc));
    return out;
  };
  TGIFLZWDecoder d(2);
  EXPECT_EQ(decode(d, pack({{4, 3}, {1, 3}, {1, 3}, {6, 3}, {5, 4}}), 4), (Bytes{1, 1, 1, 1}));
  const Bytes more = pack({{4, 3}, {2, 3}, {5, 3}, {0, 3}, {0, 3}, {0, 3}});
  EXPECT_EQ(decode(d, more, 3), (Bytes{2, 0, 0}));
  TGIFLZWDecoder tooWide(12);
  EXPECT_EQ(decode(tooWide, Bytes(8, 0xFF), 4), (Bytes{0, 0, 0, 0}));
}

TEST(Decoders, ThunderScan) {
  TThunderDecoder d(8);
  // $C7 stores 7; $45 the deltas 0, +1, +1; $03 repeats 9 three times.
  EXPECT_EQ(decode(d, {0xC7, 0x45, 0x03}, 4), (Bytes{0x77, 0x89, 0x99, 0x90}));
  // Two-bit deltas with "none", three-bit deltas, and a run bounded by the output.
  EXPECT_EQ(decode(d, {0xC5, 0x6B, 0x9D}, 3), (Bytes{0x54, 0x74, 0}));
  EXPECT_EQ(decode(d, {0xC1, 0x3F}, 3), (Bytes{0x11, 0x11, 0x11}));
  // Rows of an odd width: each starts on a byte of its own, from a last pixel of 0.
  TThunderDecoder odd(3);
  EXPECT_EQ(decode(odd, {0xC7, 0xC8, 0xC9, 0x41, 0xC2, 0xC3}, 4), (Bytes{0x78, 0x90, 0x00, 0x10}));
  TThunderDecoder empty(0);
  EXPECT_EQ(decode(empty, {0xC1}, 2), (Bytes{0, 0}));
}

TEST(Decoders, DeflateStreams) {
  Bytes plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  uLongf size = compressBound(plain.size());
  Bytes packed(size);
  ASSERT_EQ(compress(packed.data(), &size, plain.data(), plain.size()), Z_OK);
  packed.resize(size);

  // Reset per call: every strip is a fresh stream; one that ends early
  // leaves the rest of its output zero.
  TLZ77Decoder strips(1, true);
  strips.DecodeInit();
  EXPECT_EQ(decode(strips, packed, plain.size()), plain);
  EXPECT_EQ(decode(strips, packed, plain.size()), plain);
  Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  const Bytes half = decode(strips, cut, plain.size());
  EXPECT_EQ(half.back(), 0);
  EXPECT_EQ(half[0], plain[0]);
  strips.DecodeEnd();

  // One stream across calls: pieces of input continue it; after its end
  // nothing more is decoded.
  TLZ77Decoder one(1, false);
  one.DecodeInit();
  Bytes out(plain.size());
  const size_t first = packed.size() / 3;
  one.Decode(std::span<const uint8_t>(packed.data(), first), out);
  const size_t produced = out.size() - one.OutputLeft();
  EXPECT_EQ(one.InputLeft(), 0u);
  std::span<uint8_t> rest(out.data() + produced, out.size() - produced);
  one.Decode(std::span<const uint8_t>(packed.data() + first, packed.size() - first), rest);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(one.LastResult(), Z_STREAM_END);
  EXPECT_EQ(decode(one, packed, 4), (Bytes{0, 0, 0, 0}));
  one.DecodeEnd();
}

TEST(Decoders, SwapAndDifferenceRoutines) {
  Bytes b = {1, 2, 3, 4, 5, 6, 7, 8};
  SwapShorts(b, 0);
  SwapLongs(b, -1);
  EXPECT_EQ(b, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  SwapShorts(b, 1);
  EXPECT_EQ(b, (Bytes{2, 1, 3, 4, 5, 6, 7, 8}));
  SwapLongs(b, 5);  // limited to the two values the buffer holds
  EXPECT_EQ(b, (Bytes{4, 3, 1, 2, 8, 7, 6, 5}));
  EXPECT_EQ(SwapLong(0x11223344u), 0x44332211u);

  Bytes r = {1, 1, 1, 1};
  UndoDifference8(r, 3);
  EXPECT_EQ(r, (Bytes{1, 2, 3, 4}));
  r = {200, 100};
  UndoDifference8(r, 1);
  EXPECT_EQ(r, (Bytes{200, 44}));
  r = {10, 20, 30, 1, 2, 3, 1, 1, 1};
  UndoDifference24(r, 2);
  EXPECT_EQ(r, (Bytes{10, 20, 30, 11, 22, 33, 12, 23, 34}));
  r = {1, 2, 3, 4, 1, 1, 1, 1};
  UndoDifference32(r, 99);  // bounded by the row
  EXPECT_EQ(r, (Bytes{1, 2, 3, 4, 2, 3, 4, 5}));
}

TEST(Decoders, UpsamplePlane) {
  Bytes plane(4 * 4, 0);
  plane[0] = 10, plane[1] = 20, plane[4] = 30, plane[5] = 40;
  ASSERT_TRUE(UpsamplePlane(2, 2, 4, plane));
  EXPECT_EQ(plane, (Bytes{10, 15, 20, 20, 20, 25, 30, 30, 30, 35, 40, 40, 30, 35, 40, 40}));
  Bytes small(7);
  EXPECT_FALSE(UpsamplePlane(2, 2, 4, small));
  // Planes one pixel wide or high double too; the last row repeats the one
  // above it. What cannot hold the doubled plane is refused untouched.
  const struct {
    int32_t w, h, stride;
    Bytes in, out;
    bool ok;
  } cases[] = {
      {1, 2, 2, {10, 0, 30, 0, 0, 0, 0, 0}, {10, 10, 20, 20, 30, 30, 30, 30}, true},
      {2, 1, 4, {10, 20, 0, 0, 0, 0, 0, 0}, {10, 15, 20, 20, 10, 15, 20, 20}, true},
      {1, 1, 2, {7, 0, 0, 0}, {7, 7, 7, 7}, true},
      {0, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, false},
      {2, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, false},
      {1, 2, 2, {1, 2, 3}, {1, 2, 3}, false},
  };
  for (const auto& c : cases) {
    Bytes b = c.in;
    EXPECT_EQ(UpsamplePlane(c.w, c.h, c.stride, b), c.ok) << c.w << "x" << c.h;
    EXPECT_EQ(b, c.out) << c.w << "x" << c.h;
  }
}

// ---------------------------------------------------------------------------
namespace {

// The T.4 codes of one run of a colour: make-up codes, then a terminating code.
template <class Terminating, class MakeUp>
std::string runCode(int run, const Terminating& terminating, const MakeUp& makeUp) {
  std::string s;
  while (run >= 64) {
    const int m = std::min(run / 64, 40);
    s += m <= 27 ? makeUp[m - 1] : t4::kExtendedMakeUp[m - 28];
    run -= m * 64;
  }
  return s + terminating[run];
}
std::string whiteCode(int run) { return runCode(run, t4::kWhiteTerminating, t4::kWhiteMakeUp); }
std::string blackCode(int run) { return runCode(run, t4::kBlackTerminating, t4::kBlackMakeUp); }

}  // namespace

TEST(FaxDecoders, Group3Rows) {
  const std::string eol = t4::kEndOfLine;
  // Rows of 16 pixels: 3 white, 12 black, 1 white; then 16 white.
  const std::string data = eol + whiteCode(3) + blackCode(12) + whiteCode(1) + eol + whiteCode(16) + eol + eol + eol +
                           eol + eol + eol;
  TCCITTFax3Decoder d(0, false, false, 16);
  // The return-to-control codes at the end add no rows.
  EXPECT_EQ(decode(d, bits(data), 6), (Bytes{0x1F, 0xFE, 0, 0, 0, 0}));

  // Without a leading end-of-line, everything up to the first one is lost.
  const std::string noSync = whiteCode(16) + eol + whiteCode(0) + blackCode(16);
  EXPECT_EQ(decode(d, bits(noSync), 4), (Bytes{0xFF, 0xFF, 0, 0}));

  // Bits stored least significant first; the caller's bytes stay as they are.
  Bytes reversed = bits(data);
  for (auto& b : reversed) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    b = r;
  }
  const Bytes copy = reversed;
  TCCITTFax3Decoder rev(0, true, false, 16);
  EXPECT_EQ(decode(rev, reversed, 4), (Bytes{0x1F, 0xFE, 0, 0}));
  EXPECT_EQ(reversed, copy);

  // The last row's runs sit in the final byte of the data: they are kept.
  const std::string tail = eol + whiteCode(2) + blackCode(2) + whiteCode(4);
  TCCITTFax3Decoder eight(0, false, false, 8);
  EXPECT_EQ(decode(eight, bits(tail), 1), (Bytes{0x30}));
}

TEST(FaxDecoders, ModifiedHuffmanRows) {
  // A white run of 1728 (make-up 1728 and terminating 0) completes a row;
  // the next row starts at the next input byte.
  std::string row1 = whiteCode(1728);
  while (row1.size() % 8) row1 += '0';
  const std::string row2 = whiteCode(0) + blackCode(8) + whiteCode(1720);
  TCCITTMHDecoder d(0, false, false, 1728);
  const Bytes out = decode(d, bits(row1 + row2), 2 * 216);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[215], 0);
  EXPECT_EQ(out[216], 0xFF);
  EXPECT_EQ(out[217], 0);

  // Word alignment: each row's codes start on an even input byte (one byte
  // of codes is followed by a byte of padding), and the rows come out one
  // after the other, one byte each.
  std::string rows;
  for (const std::string& r : {whiteCode(3) + blackCode(5), whiteCode(8), whiteCode(0) + blackCode(8),
                               whiteCode(5) + blackCode(3)}) {
    std::string padded = r;
    while (padded.size() % 16) padded += '0';
    rows += padded;
  }
  TCCITTMHDecoder words(0, false, true, 8);
  EXPECT_EQ(decode(words, bits(rows), 4), (Bytes{0x1F, 0, 0xFF, 0x07}));
  // Rows of 5 bytes of codes (runs of 0 switch the colour): the padding byte
  // after each one is skipped.
  std::string wide;
  for (int i = 0; i < 3; ++i) {
    std::string r = whiteCode(4) + blackCode(0) + whiteCode(0) + blackCode(20);
    while (r.size() % 8) r += '0';
    if (r.size() % 16) r += "00000000";
    wide += r;
  }
  TCCITTMHDecoder words24(0, false, true, 24);
  EXPECT_EQ(decode(words24, bits(wide), 9), (Bytes{0x0F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF}));
  // A black run of 12 starting at bit 3 of a byte.
  TCCITTMHDecoder one(0, false, false, 16);
  EXPECT_EQ(decode(one, bits(whiteCode(3) + blackCode(12) + whiteCode(1)), 3), (Bytes{0x1F, 0xFE, 0}));
  // Output bounds: a huge black run fills only its row, not the next one.
  EXPECT_EQ(decode(one, bits(whiteCode(0) + blackCode(2560) + blackCode(2560)), 3), (Bytes{0xFF, 0xFF, 0}));
}

// ---------------------------------------------------------------------------
namespace {

// A baseline JPEG of w x h RGB pixels through libjpeg itself.
Bytes makeJpeg(int w, int h, bool ycc, int quality = 95, bool arithmetic = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (!ycc) jpeg_set_colorspace(&c, JCS_RGB);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_set_quality(&c, quality, TRUE);
  c.arith_code = arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  // Eight rows of one colour, then noise that compresses badly.
  Bytes row(static_cast<size_t>(w) * 3);
  uint32_t seed = 1;
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      if (c.next_scanline < 8) {
        row[3 * x] = 200, row[3 * x + 1] = 100, row[3 * x + 2] = 50;
      } else {
        for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes data(out, out + size);
  free(out);
  return data;
}

TImageProperties jpegStrip(int w, int h) {
  TImageProperties p;
  p.Width = w;
  p.Height = h;
  p.StripRows = {static_cast<uint32_t>(h)};
  p.SamplesPerPixel = 3;
  p.BitsPerSample = 8;
  p.PlanarLayout = 1;
  p.BytesPerRow = static_cast<uint32_t>(w * 3);
  p.Scheme = skYCbCr;
  p.ChromaSubsampling = {1, 1};
  return p;
}

}  // namespace

TEST(JpegStripDecoder, RowsChecksAndTables) {
  const Bytes strip = makeJpeg(100, 16, true);
  TImageProperties p = jpegStrip(100, 16);
  TTIFFJPEGDecoder d(p);
  d.DecodeInit();
  const Bytes rows = decode(d, strip, 4800);
  // Blue, green, red order, close to the colour written.
  EXPECT_NEAR(rows[0], 50, 3);
  EXPECT_NEAR(rows[1], 100, 3);
  EXPECT_NEAR(rows[2], 200, 3);
  try {
    decode(d, strip, 4801);
    FAIL();
  } catch (const EPicCompression& e) {
    EXPECT_STREQ(e.what(), "Fractional JPEG scanline unsupported.");
  }
  // The decoder stays usable after a failed strip.
  EXPECT_NEAR(decode(d, strip, 4800)[2], 200, 3);
  d.DecodeEnd();

  auto expectError = [](TImageProperties props, const Bytes& data, const char* text) {
    TTIFFJPEGDecoder dec(props);
    dec.DecodeInit();
    try {
      decode(dec, data, static_cast<size_t>(props.BytesPerRow) * props.StripRows[0]);
      ADD_FAILURE() << text;
    } catch (const EPicCompression& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  TImageProperties wrongSize = jpegStrip(100, 20);
  expectError(wrongSize, strip, "Improper JPEG strip/tile size.");
  TImageProperties wrongCount = jpegStrip(100, 16);
  wrongCount.SamplesPerPixel = 4;
  expectError(wrongCount, strip, "Improper JPEG component count.");
  TImageProperties wrongSampling = jpegStrip(100, 16);
  wrongSampling.ChromaSubsampling = {2, 2};
  expectError(wrongSampling, strip, "Improper JPEG sampling factors.");
  TImageProperties twelveBits = jpegStrip(100, 16);
  twelveBits.BitsPerSample = 12;
  expectError(twelveBits, strip, "Improper JPEG data precision.");

  // Tables that hold an image are refused when the decoder starts.
  TImageProperties bogus = jpegStrip(100, 16);
  bogus.JpegTablesData = strip;
  TTIFFJPEGDecoder withTables(bogus);
  try {
    withTables.DecodeInit();
    FAIL();
  } catch (const EPicCompression& e) {
    EXPECT_STREQ(e.what(), "Bogus JPEG tables field.");
  }
  // Damaged data: the library's own error number.
  TTIFFJPEGDecoder broken(p);
  broken.DecodeInit();
  EXPECT_THROW(decode(broken, Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 3, 0}, 4800), EInvalidGraphic);
}

TEST(JpegStripDecoder, DataThatEndEarlyAreDamaged) {
  const Bytes strip = makeJpeg(64, 64, false);
  TImageProperties p = jpegStrip(64, 64);
  p.Scheme = skRGB;
  TTIFFJPEGDecoder d(p);
  d.DecodeInit();
  const Bytes cut(strip.begin(), strip.begin() + static_cast<std::ptrdiff_t>(strip.size() * 2 / 3));
  testing::internal::CaptureStderr();
  // The rows below the data would be grey: the strip is lost.
  EXPECT_THROW(decode(d, cut, 64 * 3 * 64), EPicCompression);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Warning: JPEG decompression error. Unexpected end of input.\n");

  // Arithmetic-coded data read zeros past their end without a warning of
  // their own: cut inside the last row of blocks, the strip is lost too.
  const Bytes arith = makeJpeg(64, 64, false, 95, true);
  TTIFFJPEGDecoder a(p);
  a.DecodeInit();
  EXPECT_EQ(decode(a, arith, 64 * 3 * 64).size(), size_t(64 * 3 * 64));
  testing::internal::CaptureStderr();
  EXPECT_THROW(decode(a, Bytes(arith.begin(), arith.end() - 40), 64 * 3 * 64), EPicCompression);
  testing::internal::GetCapturedStderr();
}

// A full GIF string table takes no new strings until a clear code (a
// "deferred clear"): code 4095 keeps the string it was given, also after
// further codes, as the encoder meant it.
TEST(Decoders, GifLzwFullTableKeepsItsStrings) {
  std::vector<std::pair<int, int>> codes = {{256, 9}};
  Bytes expected;
  int width = 9, next = 258;
  for (int i = 0; i <= 3838; ++i) {
    const int byte = i % 251;
    codes.push_back({byte, width});
    expected.push_back(static_cast<uint8_t>(byte));
    if (i == 0) continue;
    if (next == (1 << width) - 1 && width < 12) ++width;
    ++next;
  }
  ASSERT_EQ(next, 4096);
  const Bytes last = {static_cast<uint8_t>(3837 % 251), static_cast<uint8_t>(3838 % 251)};
  for (auto code : {4095, int('Q'), 4095, 257}) codes.push_back({code, 12});
  expected.insert(expected.end(), last.begin(), last.end());
  expected.push_back('Q');
  expected.insert(expected.end(), last.begin(), last.end());
  Bytes packed;
  uint32_t acc = 0, n = 0;
  for (auto [code, w] : codes) {
    acc |= uint32_t(code) << n;
    for (n += w; n >= 8; n -= 8) packed.push_back(static_cast<uint8_t>(acc)), acc >>= 8;
  }
  if (n) packed.push_back(static_cast<uint8_t>(acc));
  TGIFLZWDecoder d(8);
  EXPECT_EQ(decode(d, packed, expected.size()), expected);
  EXPECT_FALSE(d.Damaged());
}
