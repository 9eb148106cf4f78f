/*
 * Drives the TIFF reader from bare LZW codes up to whole pages and compares pixels, parameters and
 * abort flags with known values. Small files are built in memory as directories of tags plus
 * strips or tiles, then passed through Read, which loads them into a fresh Loaded. Other files
 * come from command line tools, and ImageMagick's decoding of the same file serves as the
 * reference; these tests skip themselves when a tool they look for is missing. The decoder hooks
 * are global variables shared by the tests, so a test that replaces one has to put it back before
 * the next test loads a picture.
 */
#include "imaging/io/formats/tiff_reader.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/codecs/tiff_lzw.h"
#include "imaging/io/codecs/tiff_lzw_encoder.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/scanline_convert.h"
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/metadata/icc_profile.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/tiff_hooks_guard.h"
#include "tests/imaging/io/tiff_builder.h"
#include "tests/unicode/temp_dir.h"

namespace {

using tiffb::Entry;
using tiffb::Ifd;

// Holds what one load writes to, so that a test can look at it afterwards. The progress record
// keeps pointers to aborted and reason, so the object must stay at one address for the whole load.
// That is why it is made on the heap and handed around by unique_ptr; the atomic member also rules
// out copying or moving it.
struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TIEMask> alpha;
  std::atomic<bool> aborted{false};
  std::string reason;
  // Starts at -1, a value no page count can have, so a count the reader did not set is told apart
  // from a file with zero pages.
  int32_t count = -1;
};

// Loads the bytes as a TIFF stream and returns the outcome without judging it; the caller checks
// aborted, reason and the pixels. The order matters: setup changes the parameters first, because
// TiffReadOptionsFor takes those parameters together with the explicit options to form what the
// reader gets.
std::unique_ptr<Loaded> Read(const std::vector<uint8_t>& bytes, std::function<void(TIOParamsVals&)> setup = {},
                             TTiffReadOptions options = {}, bool inFile = false) {
  auto l = std::make_unique<Loaded>();
  // With a threshold of 0 the picture's rows are kept in a temporary file instead of memory. It
  // has to be set before the load, since the reader allocates the picture.
  if (inFile) l->bitmap.SetFileThreshold(0);
  if (setup) setup(l->params);
  TMemoryStream ms;
  // The test that cuts a file at each length also passes zero bytes. An empty vector may have a
  // null data pointer, so nothing is written then and the reader meets an empty stream.
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position behind the last byte, and the reader starts at the current
  // position, so the stream is wound back first.
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  progress.AbortReason = &l->reason;
  ReadTiffStream(ms, l->bitmap, l->params, progress, l->alpha, l->count, TiffReadOptionsFor(l->params, options));
  return l;
}

// TIFF LZW written the way other writers write it: Clear first, widths
// switched one code early, Clear again when the table is nearly full.
// `compat`: the old form, codes least significant bit first and widths
// switched only when the table is full.
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& in, bool compat = false) {
  // Bits collect in acc until whole bytes can be taken out; bits counts those still waiting. next
  // is the code the following table entry will get. It starts at 258 because 0 to 255 stand for
  // single bytes, 256 for Clear and 257 for the end of the data.
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0, width = 9;
  uint32_t next = 258;
  auto put = [&](uint32_t code) {
    if (compat) {
      // Least significant bit first: a new code goes above the waiting bits and bytes leave from
      // the bottom. At most 7 bits wait between calls, so with a 12-bit code no more than 19 bits
      // are in use.
      acc |= uint64_t(code) << bits;
      bits += width;
      for (; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
    } else {
      // Most significant bit first: older bits move up and bytes leave from the top of the waiting
      // ones. Bits already written stay in acc above them, which does no harm because the cast to
      // a byte drops them.
      acc = (acc << width) | code;
      bits += width;
      while (bits >= 8) {
        out.push_back(uint8_t(acc >> (bits - 8)));
        bits -= 8;
      }
    }
    // The width grows after a code has gone out, so the change holds from the next code on. At 9
    // bits the limit is 511 in the usual form and 512 in the old one. The test for equality is
    // enough because next rises by one at a time between codes. Above 12 bits there is no wider
    // code, so growth stops there.
    if (next == (1u << width) - (compat ? 0 : 1) && width < 12) ++width;
  };
  // Maps a known string, given by its code, plus one more byte to the code of the longer string.
  // Strings are thus stored as chains and are not kept in full.
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
  put(256);
  if (!in.empty()) {
    // w is the code of the longest string matched so far. While w plus the next byte is in the
    // table the match just grows. When it is not, w is written, the longer string becomes a new
    // entry, and matching starts again from that byte. For 65 65 65 the codes are 65 and then 258,
    // the entry made from the first two bytes.
    uint32_t w = in[0];
    for (size_t i = 1; i < in.size(); ++i) {
      auto it = dict.find({w, in[i]});
      if (it != dict.end()) {
        w = it->second;
        continue;
      }
      put(w);
      // The last entry given out is 4093. The next time round the table is dropped, so codes stay
      // within 12 bits. Clear has to be written before the width goes back to 9, because the
      // decoder still reads it at the old width.
      if (next > 4093) {
        put(256);
        dict.clear();
        next = 258;
        width = 9;
      } else {
        dict[{w, in[i]}] = next++;
      }
      w = in[i];
    }
    // The loop writes a string only when the following byte breaks the match, so the last match is
    // still pending here. For empty input there is none, and the stream is just Clear and the end
    // code.
    put(w);
  }
  put(257);
  // Fewer than 8 bits may be left over. In the old form they already sit at the low end of the
  // byte; in the usual form they are shifted up to the high end. The rest of the byte is zero in
  // both.
  if (bits > 0) out.push_back(compat ? uint8_t(acc) : uint8_t(acc << (8 - bits)));
  return out;
}

// Decodes row by row, as the reader does, and joins the rows. Damage gives an empty vector, so a
// caller asking for at least one row can tell it from success. The old and the usual form are not
// named to the decoder; it has to recognise them from the data.
std::vector<uint8_t> LzwDecodeAll(const std::vector<uint8_t>& data, int32_t rowLength, int32_t rows,
                                  int32_t fillOrder = 1) {
  std::vector<uint8_t> out;
  // The first call creates the state and later calls carry on from it. The calls pass the same
  // start of the data each time, so the position in the code stream lives in this state, and
  // strings running across a row end depend on it.
  TTiffLzwDecodeState* st = nullptr;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = TiffLzwDecode(data.data(), int64_t(data.size()), rowLength, st, fillOrder);
    // One failed row spoils the whole result: rows decoded before it are thrown away as well. The
    // loop is left by break and not by return, so that the state is still released below.
    if (!row) {
      out.clear();
      break;
    }
    out.insert(out.end(), row, row + rowLength);
  }
  // A call with null data is the request to release the state. It must come after a failure too,
  // and the check that st is null again shows that the decoder gave it up.
  TiffLzwDecode(nullptr, 0, 0, st, 0);
  EXPECT_EQ(st, nullptr);
  return out;
}

TEST(TiffLzw, RoundTripsRandomDataLongRunsAndBothFillOrders) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs;
  std::vector<uint8_t> random(60000);
  for (auto& b : random) b = uint8_t(rng());
  inputs.push_back(random);
  inputs.push_back(std::vector<uint8_t>(200000, 0x41));  // long run: string-plus-first-byte codes, clears
  // Bytes of three values only give many repeats of varied length, a middle case between random
  // bytes, which hardly repeat, and the single long run.
  std::vector<uint8_t> few(50000);
  for (auto& b : few) b = uint8_t(rng() % 3);
  inputs.push_back(few);
  for (const auto& in : inputs) {
    for (int32_t rowLength : {1, 7, 100, 1000}) {
      // Only whole rows can be decoded, so the input is shortened to fit: 60,000 bytes in rows of
      // 7 give 8,571 rows, or 59,997 bytes. The shortened part is what gets encoded and compared.
      const int32_t rows = int32_t(in.size() / rowLength);
      const std::vector<uint8_t> part(in.begin(), in.begin() + int64_t(rows) * rowLength);
      std::vector<uint8_t> code = LzwEncode(part);
      EXPECT_EQ(LzwDecodeAll(code, rowLength, rows), part) << rowLength;
      // Reverses the bits within a byte: the two products spread copies of the byte, the masks
      // pick bits from them, and the last product gathers these in mirrored order. 0x01 becomes
      // 0x80. Data stored with fill order 2 look like this, and the decoder must undo it.
      for (uint8_t& b : code) b = uint8_t(((b * 0x0802LU & 0x22110LU) | (b * 0x8020LU & 0x88440LU)) * 0x10101LU >> 16);
      EXPECT_EQ(LzwDecodeAll(code, rowLength, rows, 2), part) << "fill order 2, " << rowLength;
      // The decoder gets no hint that this is the old form. The two differ from the first byte on:
      // a 9-bit Clear starts with 0x80 when the high bit goes first and with 0x00 when the low bit
      // goes first.
      EXPECT_EQ(LzwDecodeAll(LzwEncode(part, true), rowLength, rows), part) << "old form, " << rowLength;
    }
  }
}

TEST(TiffLzw, DamagedAndShortDataNeverLeaveTheBuffers) {
  std::vector<uint8_t> row(50);
  // Multiples of 7 taken as bytes do not repeat within 50 values, so no pair of bytes occurs twice
  // and each code stands for a single byte. That makes it easy to tell how many bytes a cut stream
  // still holds.
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7);
  std::vector<uint8_t> code = LzwEncode(row);
  // Cut: the rows the data reach decode, a row they end in is lost.
  std::vector<uint8_t> cut(code.begin(), code.begin() + 10);
  // Ten bytes are 80 bits, or eight whole codes of 9 bits: Clear and seven data bytes. A row of 50
  // cannot be filled from that, so the result is empty, while a row of 5 can.
  EXPECT_TRUE(LzwDecodeAll(cut, 50, 3).empty());
  EXPECT_EQ(LzwDecodeAll(cut, 5, 1), std::vector<uint8_t>({0, 7, 14, 21, 28}));
  // Undefined codes (0x1FF right after Clear) report damage.
  EXPECT_TRUE(LzwDecodeAll({0x80, 0x3F, 0xF0, 0x00}, 4, 1).empty());
  // Random garbage never crashes and ends.
  std::mt19937 rng(3);
  // The result is ignored, since random codes may happen to decode. What counts is that the calls
  // return and that LzwDecodeAll sees the state released after each of them. The length starts at
  // 1, so the input is not empty.
  for (int k = 0; k < 200; ++k) {
    std::vector<uint8_t> junk(1 + rng() % 300);
    for (auto& b : junk) b = uint8_t(rng());
    (void)LzwDecodeAll(junk, 1 + int32_t(rng() % 40), 20);
  }
}

// ---------------------------------------------------------------------------
// Files built here, each showing one rule.

std::vector<uint8_t> Raw(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Samples under 16 bits must come out the same in both byte orders, so the files are built in
// each. A sample is spread over the full range by its largest value: 4 bits times 17, 2 bits times
// 85. With white as zero the result is then inverted.
TEST(TiffReader, GreyDepthsScaleToEightBits) {
  for (bool be : {false, true}) {
    // 4 bits: 0, 1, ..., 15 -> 0, 17, ..., 255; 2 bits: 0..3 -> 0, 85, 170, 255.
    Ifd g4{.entries = tiffb::Basic(16, 1, {4}, 1), .strips = {Raw({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})}};
    auto l = Read(tiffb::Build(be, {g4}));
    ASSERT_FALSE(l->aborted);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(l->bitmap.ReadColorAt(x, 0).r, x * 17);
    // 0x1B is 00 01 10 11 in bits, so the four pixels hold 0, 1, 2 and 3. Inverted and scaled they
    // read 255, 170, 85 and 0.
    Ifd g2{.entries = tiffb::Basic(4, 1, {2}, 0), .strips = {Raw({0x1B})}};  // white is zero
    l = Read(tiffb::Build(be, {g2}), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
    // There is no own pixel format for 2-bit grey, so even a request for the native format yields
    // 24-bit colour.
    ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(l->bitmap.ReadColorAt(0, 0).g, 255);
    EXPECT_EQ(l->bitmap.ReadColorAt(1, 0).g, 170);
    EXPECT_EQ(l->bitmap.ReadColorAt(3, 0).g, 0);
    // 8-bit white is zero reads alike as ie8g and as ie24RGB.
    Ifd g8{.entries = tiffb::Basic(3, 1, {8}, 0), .strips = {Raw({0, 100, 255})}};
    auto native = Read(tiffb::Build(be, {g8}), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
    auto rgb = Read(tiffb::Build(be, {g8}));
    ASSERT_EQ(native->bitmap.PixelFormat(), ie8g);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(native->bitmap.ReadByteAt(x, 0), rgb->bitmap.ReadColorAt(x, 0).r);
    // The stored value is 100 and white is zero, so the grey is 255 - 100 = 155. The native rows
    // hold the inverted value and not the file's byte.
    EXPECT_EQ(native->bitmap.ReadByteAt(1, 0), 155);
  }
}

// One 16-bit colour sample holds red, green and blue in five bits each
// (bits 10-14, 5-9, 0-4), each scaled by 8; bit 15 is no colour.
TEST(TiffReader, FiveFiveFiveColourWords) {
  // The largest five-bit value is 31, and 31 x 8 = 248, so full intensity does not reach 255. The
  // last word, 0x0421, has the lowest bit of each colour set and gives 8 three times. 0xFFFF also
  // sets bit 15 and must read like plain white.
  struct Case { uint16_t word; int r, g, b; } cases[] = {
      {0x7C00, 248, 0, 0}, {0x03E0, 0, 248, 0}, {0x001F, 0, 0, 248}, {0xFFFF, 248, 248, 248}, {0x0421, 8, 8, 8},
  };
  std::vector<uint8_t> strip;
  for (const Case& c : cases) {
    // The low byte goes first because the file below is built in Intel order. Strip bytes go into
    // the file as given, so the test has to order them itself.
    strip.push_back(uint8_t(c.word));
    strip.push_back(uint8_t(c.word >> 8));
  }
  Ifd rgb{.entries = tiffb::Basic(std::size(cases), 1, {16}, 2), .strips = {strip}};
  auto l = Read(tiffb::Build(false, {rgb}));
  ASSERT_FALSE(l->aborted) << l->reason;
  ASSERT_EQ(l->bitmap.PixelFormat(), ie24RGB);
  for (size_t x = 0; x < std::size(cases); ++x) {
    const TRGB c = l->bitmap.ReadColorAt(int32_t(x), 0);
    EXPECT_EQ(c.r, cases[x].r) << x;
    EXPECT_EQ(c.g, cases[x].g) << x;
    EXPECT_EQ(c.b, cases[x].b) << x;
  }
}

// CIELab samples (L in 0..255 for 0..100, a and b signed) reach colour
// through the colour hook: the neutral axis is grey from black to white.
TEST(TiffReader, CieLabNeutralAxis) {
  // Three pixels with a and b at zero and L at 0, 255 and 128. The last is about 50 on the scale
  // of 100, which should come out as a medium grey.
  Ifd lab{.entries = tiffb::Basic(3, 1, {8, 8, 8}, 8), .strips = {Raw({0, 0, 0, 255, 0, 0, 128, 0, 0})}};
  auto l = Read(tiffb::Build(false, {lab}));
  ASSERT_FALSE(l->aborted) << l->reason;
  const TRGB black = l->bitmap.ReadColorAt(0, 0), white = l->bitmap.ReadColorAt(1, 0), mid = l->bitmap.ReadColorAt(2, 0);
  // The limits leave room for rounding in the colour conversion. For the middle pixel the channels
  // must agree within 2, while its brightness is only held between 60 and 200.
  EXPECT_LE(std::max({black.r, black.g, black.b}), 2);
  EXPECT_GE(std::min({white.r, white.g, white.b}), 253);
  EXPECT_NEAR(mid.r, mid.g, 2);
  EXPECT_NEAR(mid.b, mid.g, 2);
  EXPECT_GT(mid.g, 60);
  EXPECT_LT(mid.g, 200);
}

TEST(TiffReader, AlphaSamples) {
  // RGBA unassociated, RGBA with NoAlpha, 5 samples with associated alpha.
  Ifd rgba{.entries = tiffb::Basic(2, 1, {8, 8, 8, 8}, 2), .strips = {Raw({10, 20, 30, 40, 50, 60, 70, 255})}};
  // Tag 338 is ExtraSamples, which says what the samples beyond the colours mean: 2 is opacity
  // that leaves the colours untouched, 1 is opacity the colours were already multiplied by.
  rgba.entries.push_back({.tag = 338, .values = {2}});
  auto l = Read(tiffb::Build(false, {rgba}));
  ASSERT_TRUE(l->alpha);
  EXPECT_EQ(l->alpha->GetValue(0, 0), 40);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 0).r, 10);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 0).b, 30);
  // Without alpha the fourth sample must still be stepped over. Green of the second pixel reads 60
  // only if pixels are taken four bytes apart.
  l = Read(tiffb::Build(false, {rgba}), {}, {.noAlpha = true});
  EXPECT_FALSE(l->alpha);
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 0).g, 60);
  // Associated alpha 128 over a colour byte 64 gives 127; a colour byte
  // brighter than its alpha stays at 255.
  Ifd assoc{.entries = tiffb::Basic(2, 1, {8, 8, 8, 8, 8}, 2), .strips = {Raw({64, 200, 0, 128, 0, 64, 9, 9, 10, 0})}};
  // Two extra samples: the first is the associated opacity, the second has no stated meaning and
  // must be passed over. In the first pixel 64 x 255 / 128 is 127.5, cut to 127, while 200 x 255 /
  // 128 would be 398 and stops at 255.
  assoc.entries.push_back({.tag = 338, .values = {1, 0}});
  l = Read(tiffb::Build(true, {assoc}));
  ASSERT_TRUE(l->alpha);
  EXPECT_EQ(l->alpha->GetValue(0, 0), 128);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 0).r, 127);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 0).g, 255);
  EXPECT_EQ(l->alpha->GetValue(1, 0), 10);
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 0).r, 255);
  // CMYK with an alpha sample, unassociated and associated: no ink is
  // white, full black ink is dark, and the fifth sample is the opacity.
  for (const uint16_t kind : {2, 1}) {
    SCOPED_TRACE(kind);
    // In the first pixel the inks are zero and the opacity is 40. In the second black ink and
    // opacity are both 200. Different opacities show that the fifth sample of the right pixel is
    // used.
    Ifd cmyka{.entries = tiffb::Basic(2, 1, {8, 8, 8, 8, 8}, 5), .strips = {Raw({0, 0, 0, 0, 40, 0, 0, 0, 200, 200})}};
    cmyka.entries.push_back({.tag = 338, .values = {kind}});
    l = Read(tiffb::Build(false, {cmyka}));
    ASSERT_TRUE(l->alpha);
    EXPECT_EQ(l->alpha->GetValue(0, 0), 40);
    EXPECT_EQ(l->alpha->GetValue(1, 0), 200);
    EXPECT_GE(l->bitmap.ReadColorAt(0, 0).g, 250);
    EXPECT_LE(l->bitmap.ReadColorAt(1, 0).g, 80);
  }
}

TEST(TiffReader, PaletteAndOneBitRules) {
  // ColorMap of 16-bit values: the high bytes; index 1 = red.
  Ifd pal{.entries = tiffb::Basic(2, 1, {1}, 3), .strips = {Raw({0x40})}};
  // A colour map lists the reds first, then the greens, then the blues. With two entries the reds
  // are 0 and 0xFF00, the greens 0 and 0, the blues 0 and 0x8000. The strip byte 0x40 is 01 in its
  // top two bits, so the pixels use index 0 and index 1.
  pal.entries.push_back({.tag = 320, .values = {0, 0xFF00, 0, 0, 0, 0x8000}});
  auto l = Read(tiffb::Build(false, {pal}));
  ASSERT_FALSE(l->aborted);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 0).r, 0);
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 0).r, 255);
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 0).b, 0x80);
  EXPECT_EQ(l->params.PaletteCount, 2);
  // A colour map of the wrong size is ignored, and a palette picture without
  // one reads as a grey ramp.
  Ifd bad{.entries = tiffb::Basic(3, 1, {8}, 3), .strips = {Raw({0, 128, 255})}};
  // A picture with 8-bit indices needs 3 x 256 = 768 values in its map, and this one has three.
  // PaletteCount stays 0, yet the picture keeps its palette format, filled with greys, so index
  // 128 shows as 128.
  bad.entries.push_back({.tag = 320, .values = {1, 2, 3}});
  l = Read(tiffb::Build(true, {bad}), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
  ASSERT_FALSE(l->aborted);
  EXPECT_EQ(l->params.PaletteCount, 0);
  EXPECT_EQ(l->bitmap.PixelFormat(), ie8p);
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 0).g, 128);
  // One sample of 1 bit labelled RGB reads as white is zero; black is zero
  // uncompressed is copied.
  Ifd bw{.entries = tiffb::Basic(8, 1, {1}, 2), .strips = {Raw({0x0F})}};
  l = Read(tiffb::Build(false, {bw}));
  ASSERT_EQ(l->bitmap.PixelFormat(), ie1g);
  // Because white is zero here, the stored 0x0F is inverted to 0xF0. With photometric 1 below the
  // same byte arrives unchanged.
  EXPECT_EQ(l->bitmap.Scanline(0)[0], 0xF0);
  bw.entries = tiffb::Basic(8, 1, {1}, 1);
  l = Read(tiffb::Build(false, {bw}));
  EXPECT_EQ(l->bitmap.Scanline(0)[0], 0x0F);
}

TEST(TiffReader, StripsPackBitsAndShortData) {
  // PackBits: a run of 10 cut at the row end of 4, then a literal row.
  Ifd pb{.entries = tiffb::Basic(4, 2, {8}, 1, 32773), .strips = {Raw({0xF7, 9, 3, 1, 2, 3, 4})}};
  // The header 0xF7 is -9 as a signed byte, which means the next byte is repeated 10 times. Four
  // of them fill the first row and six are dropped. The header 3 then announces four literal
  // bytes, 1 to 4, for the second row.
  auto l = Read(tiffb::Build(false, {pb}));
  ASSERT_FALSE(l->aborted);
  EXPECT_EQ(l->bitmap.ReadColorAt(3, 0).r, 9);
  // The run's extra bytes were dropped; the next header starts the next row.
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 1).r, 1);
  EXPECT_EQ(l->bitmap.ReadColorAt(3, 1).r, 4);
  // Uncompressed: a StripByteCounts too small is read in full length.
  Ifd small{.entries = tiffb::Basic(2, 2, {8}, 1), .strips = {Raw({1, 2, 3, 4})}};
  // Two rows of two bytes need four, but the count says one. For uncompressed data the needed
  // length follows from the picture's size, so the last pixel must still read 4.
  small.entries.push_back({.tag = 279, .type = 4, .values = {1}});
  l = Read(tiffb::Build(false, {small}));
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 1).r, 4);
  // No byte counts at all: to the end of the stream; a stream that does not
  // hold every row is damaged.
  Ifd none{.entries = tiffb::Basic(2, 3, {8}, 1)};
  std::vector<uint8_t> file = tiffb::Build(false, {none});
  // The length of the file without the offset tag is where the samples will be put, so
  // StripOffsets can name that place before the final file exists.
  const uint32_t at = uint32_t(file.size());
  file.insert(file.end(), {5, 6, 7});
  none.entries.push_back({.tag = 273, .type = 4, .values = {at}});
  // Rebuild with the offset now known: the data stays at the end.
  std::vector<uint8_t> again = tiffb::Build(false, {none});
  ASSERT_LE(again.size(), at + 16);
  again.resize(at + 16, 0);
  again.resize(at);
  again.insert(again.end(), {5, 6, 7});
  // Three rows of two pixels need six bytes and only three follow the offset. After the next three
  // are added the rows are 5 6, 7 8 and 9 10, so the first pixel of the second row reads 7.
  EXPECT_TRUE(Read(again)->aborted);
  again.insert(again.end(), {8, 9, 10});
  l = Read(again);
  ASSERT_FALSE(l->aborted);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 1).r, 7);
}

TEST(TiffReader, DeflateAndLzwWithThePredictor) {
  // 3 x 2 RGB, 8 bits, differences from the left pixel.
  const std::vector<uint8_t> pixels = {10, 20, 30, 11, 22, 33, 255, 0, 1, 5, 5, 5, 6, 6, 6, 7, 7, 7};
  // Holds the differences a writer would store. The first pixel of a row stays whole and later
  // ones hold the distance to the pixel on their left, per colour, modulo 256. The second pixel 11
  // 22 33 becomes 1 2 3, and the third, 255 0 1, becomes 244 234 224. They are taken from pixels
  // and not from diff, so the order of the loop does not change the result.
  std::vector<uint8_t> diff = pixels;
  for (int y = 0; y < 2; ++y)
    for (int i = 17; i >= 3; --i)
      if (i % 9 >= 3) diff[y * 9 + i % 9] = uint8_t(pixels[y * 9 + i % 9] - pixels[y * 9 + i % 9 - 3]);
  uLongf zlen = compressBound(diff.size());
  std::vector<uint8_t> z(zlen);
  ASSERT_EQ(compress(z.data(), &zlen, diff.data(), diff.size()), Z_OK);
  // compressBound gives an upper limit, and compress then sets zlen to the length really used.
  // Cutting the vector to it keeps unused zero bytes out of the strip.
  z.resize(zlen);
  // Codes 8 and 32946 both stand for Deflate, so they carry the same data; 5 is LZW. The predictor
  // is undone after either has been unpacked.
  for (auto [compression, data] : {std::pair{8, z}, std::pair{32946, z}, std::pair{5, LzwEncode(diff)}}) {
    for (bool be : {false, true}) {
      Ifd ifd{.entries = tiffb::Basic(3, 2, {8, 8, 8}, 2, uint32_t(compression)), .strips = {data}};
      // Tag 317 with value 2 announces horizontal differences. Without it the reader would show
      // the differences themselves as colours.
      ifd.entries.push_back({.tag = 317, .values = {2}});
      auto l = Read(tiffb::Build(be, {ifd}));
      ASSERT_FALSE(l->aborted) << compression;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          const TRGB c = l->bitmap.ReadColorAt(x, y);
          const uint8_t* e = &pixels[(y * 3 + x) * 3];
          EXPECT_EQ((std::vector<int>{c.r, c.g, c.b}), (std::vector<int>{e[0], e[1], e[2]})) << compression;
        }
    }
  }
}

TEST(TiffReader, PagesResolutionAndParameters) {
  Ifd p0{.entries = tiffb::Basic(2, 1, {8}, 1), .strips = {Raw({1, 2})}};
  // The resolution is 11811 / 100 = 118.11 per unit, and tag 296 with value 3 makes the unit a
  // centimetre. Times 2.54 that is 299.9994 per inch. The whole-number DpiX cuts this to 299,
  // while ExifXResolution keeps the fraction. Vertically 300 x 2.54 gives exactly 762.
  p0.entries.push_back({.tag = 282, .type = 5, .values = {11811, 100}});
  p0.entries.push_back({.tag = 283, .type = 5, .values = {300, 1}});
  p0.entries.push_back({.tag = 296, .values = {3}});
  // Text in a TIFF ends with a zero byte that counts as part of its length. It is spelled out here
  // with the length 4, and the parameter must come back without it.
  p0.entries.push_back({.tag = 269, .type = 2, .text = std::string("doc\0", 4)});
  p0.entries.push_back({.tag = 297, .values = {0, 2}});
  Ifd p1{.entries = tiffb::Basic(3, 1, {8}, 1), .strips = {Raw({9, 9, 9})}};
  const auto file = tiffb::Build(true, {p0, p1});
  auto l = Read(file);
  EXPECT_EQ(l->count, 2);
  EXPECT_EQ(l->params.DpiX, 299);
  EXPECT_NEAR(l->params.ExifXResolution, 299.9994, 1e-9);
  EXPECT_EQ(l->params.DpiY, 762);
  EXPECT_EQ(l->params.TiffDocumentName, "doc");
  EXPECT_EQ(l->params.TiffPageCount, 2);
  // The file was built in Motorola order, which the parameter shows as false.
  EXPECT_FALSE(l->params.TiffByteOrder);
  EXPECT_EQ(l->params.ImageCount, 2);
  l = Read(file, [](TIOParamsVals& p) { p.TiffImageIndex = 1; });
  EXPECT_EQ(l->bitmap.Width(), 3);
  EXPECT_EQ(l->bitmap.ReadColorAt(2, 0).r, 9);
  // A page past the last: nothing read, the load fails, the count still given.
  l = Read(file, [](TIOParamsVals& p) { p.TiffImageIndex = 5; });
  EXPECT_TRUE(l->aborted);
  EXPECT_EQ(l->count, 2);
  EXPECT_EQ(l->bitmap.Width(), 0);
  // Header only.
  l = Read(file, {}, {.headerOnly = true});
  // A header read fills in the size in the parameters but leaves the bitmap empty, so its width
  // stays 0.
  EXPECT_EQ(l->params.Width, 2);
  EXPECT_EQ(l->bitmap.Width(), 0);
}

// The file's Compression and Photometric as the parameters name them, read
// from the header alone.
TEST(TiffReader, CompressionAndPhotometricCodes) {
  // Each row pairs a file's codes with the numbers the parameters use for them. The two mappings
  // are independent; they share rows only to save files. Compression 3 splits by the lowest bit of
  // T4Options: 0 gives 2, while 1 and 5, where that bit is set, give 3.
  struct Case {
    uint32_t compression, t4, photometric;
    int want, wantPhotometric;
  } cases[] = {
      {1, 0, 0, 0, 0},     {2, 0, 1, 1, 1},     {3, 0, 2, 2, 2},    {3, 1, 3, 3, 3},    {3, 5, 4, 3, 4},
      {4, 0, 5, 4, 5},     {5, 0, 6, 5, 6},     {6, 0, 8, 6, 7},    {7, 0, 2, 7, 2},    {8, 0, 2, 10, 2},
      {32773, 0, 2, 8, 2}, {32946, 0, 2, 9, 2}, {34712, 0, 9, 11, 4},
  };
  for (const Case& c : cases) {
    // The two strip bytes are not valid data for many of these compressions. That does not matter,
    // since a header read does not decode them.
    Ifd ifd{.entries = tiffb::Basic(2, 1, {8}, c.photometric, c.compression), .strips = {Raw({1, 2})}};
    if (c.t4) ifd.entries.push_back({.tag = 292, .type = 4, .values = {c.t4}});
    // An unknown photometric keeps what the parameters held.
    auto l = Read(tiffb::Build(false, {ifd}), [](TIOParamsVals& p) { p.TiffPhotometric = 4; }, {.headerOnly = true});
    EXPECT_EQ(l->params.TiffCompression, c.want) << c.compression << "/" << c.t4;
    EXPECT_EQ(l->params.TiffPhotometric, c.wantPhotometric) << c.photometric;
  }
  // Absent tags: one sample of one bit, photometric 2 (so white is zero: 0),
  // fill order 1, page 0 of 0; XMP of an earlier picture is dropped.
  Ifd bare{.entries = {{.tag = 256, .type = 4, .values = {2}}, {.tag = 257, .type = 4, .values = {1}}}};
  auto l = Read(tiffb::Build(true, {bare}), [](TIOParamsVals& p) {
    p.XmpData = "old";
    p.TiffPhotometric = 5;
    p.TiffPageNumber = p.TiffPageCount = 7;
    p.TiffFillOrder = 2;
  }, {.headerOnly = true});
  EXPECT_EQ(l->params.TiffPhotometric, 0);
  EXPECT_EQ(l->params.TiffFillOrder, 1);
  EXPECT_EQ(l->params.TiffPageNumber, 0);
  EXPECT_EQ(l->params.TiffPageCount, 0);
  EXPECT_EQ(l->params.BitsPerSample, 1);
  EXPECT_EQ(l->params.SamplesPerPixel, 1);
  EXPECT_EQ(l->params.XmpData, "");
  // A colour map of byte values is taken as it is.
  Ifd pal{.entries = tiffb::Basic(2, 1, {1}, 3), .strips = {Raw({0x40})}};
  // No value here is above 255, so the map is taken as bytes; cutting to high bytes would turn it
  // all black. Index 1 has red 200, green 100 and blue 50. The expected TRGB lists blue first.
  pal.entries.push_back({.tag = 320, .values = {0, 200, 0, 100, 0, 50}});
  l = Read(tiffb::Build(false, {pal}));
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 0), (TRGB{50, 100, 200}));
  // A header whose first directory offset is 0 holds no picture: the load
  // fails (a header read stays quiet) rather than passing with nothing read.
  const std::vector<uint8_t> empty = {'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0};
  l = Read(empty);
  EXPECT_TRUE(l->aborted);
  EXPECT_EQ(l->reason, "TIFF: no image file directory");
  EXPECT_FALSE(Read(empty, {}, {.headerOnly = true})->aborted);
  // Samples of different depths are refused.
  Ifd mixed{.entries = tiffb::Basic(1, 1, {8, 8, 16}, 2), .strips = {Raw({1, 2, 3, 4})}};
  EXPECT_TRUE(Read(tiffb::Build(false, {mixed}))->aborted);
}

// With NativePixelFormat each layout gets its own pixel format.
TEST(TiffReader, NativePixelFormats) {
  // Most rows show a layout with a format of its own. The last two differ: 8-bit RGB has ie24RGB
  // as its own format anyway, and 4-bit grey has none, so it falls back to the same.
  struct Case {
    std::vector<uint32_t> bits;
    uint32_t photometric;
    TIEBitmapPixelFormat native;
  } cases[] = {
      {{1}, 1, ie1g},           {{8}, 3, ie8p},          {{8}, 0, ie8g},        {{8}, 1, ie8g},
      {{16}, 1, ieGray16},      {{8, 8, 8, 8}, 5, ieCMYK}, {{16, 16, 16, 16}, 5, ieCMYK},
      {{16, 16, 16}, 2, ieRGB48}, {{8, 8, 8}, 2, ie24RGB}, {{4}, 1, ie24RGB},
  };
  for (const Case& c : cases) {
    // Size of one row of two pixels, rounded up to whole bytes: one sample of 1 bit needs 2 bits
    // and so 1 byte, four samples of 16 bits need 16 bytes.
    const size_t bytes = (c.bits.size() * c.bits[0] * 2 + 7) / 8;
    Ifd ifd{.entries = tiffb::Basic(2, 1, c.bits, c.photometric), .strips = {std::vector<uint8_t>(bytes, 0x11)}};
    auto l = Read(tiffb::Build(false, {ifd}), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
    ASSERT_FALSE(l->aborted) << c.bits.size() << "x" << c.bits[0] << " photometric " << c.photometric;
    EXPECT_EQ(l->bitmap.PixelFormat(), c.native) << c.bits.size() << "x" << c.bits[0] << " photometric " << c.photometric;
    l = Read(tiffb::Build(false, {ifd}));
    // Without the native format, all these layouts become 24-bit colour, except 1-bit pictures,
    // which stay at one bit.
    EXPECT_EQ(l->bitmap.PixelFormat(), c.bits[0] == 1 ? ie1g : ie24RGB) << c.bits.size() << "x" << c.bits[0];
  }
}

TEST(TiffReader, TilesAtTheEdgesAndOneTileByIndex) {
  // 5 x 3 picture in 4 x 2 tiles: 2 x 2 tiles, the right and bottom ones cut.
  std::vector<std::vector<uint8_t>> tiles;
  for (int t = 0; t < 4; ++t) {
    std::vector<uint8_t> tile(8);
    // The tens digit of a sample is its tile and the ones digit its place within the tile. Pixel
    // (3, 1) is in tile 0 at 1 x 4 + 3 and reads 7. Pixel (4, 2) is the first of tile 3 and reads
    // 30.
    for (int i = 0; i < 8; ++i) tile[i] = uint8_t(t * 10 + i);
    tiles.push_back(tile);
  }
  Ifd ifd{.entries = tiffb::Basic(5, 3, {8}, 1), .strips = tiles, .tiled = true};
  ifd.entries.push_back({.tag = 322, .values = {4}});
  ifd.entries.push_back({.tag = 323, .values = {2}});
  auto l = Read(tiffb::Build(false, {ifd}));
  ASSERT_FALSE(l->aborted);
  EXPECT_EQ(l->bitmap.ReadColorAt(3, 1).r, 7);
  EXPECT_EQ(l->bitmap.ReadColorAt(4, 0).r, 10);
  EXPECT_EQ(l->bitmap.ReadColorAt(4, 2).r, 30);
  EXPECT_EQ(l->bitmap.ReadColorAt(0, 2).r, 20);
  // Asking for one tile gives it as a picture of its own, at its full width of 4 even though only
  // one column of it lies within the page. Pixel (1, 1) is at place 5 of tile 3 and so reads 35.
  l = Read(tiffb::Build(false, {ifd}), [](TIOParamsVals& p) { p.TiffGetTile = 3; });
  ASSERT_FALSE(l->aborted);
  EXPECT_EQ(l->bitmap.Width(), 4);
  EXPECT_EQ(l->bitmap.ReadColorAt(1, 1).r, 35);
}


// Uncompressed strips and tiles, chunky and planar, whose rows run past the
// end of the file: damaged, never read as if whole.
TEST(TiffReader, UncompressedBlocksCutShortAreDamaged) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool tiled;
    std::vector<uint8_t> blocks;  // bytes of each block, stored one after another
  };
  // Tag 284 with value 2 stores the samples of each colour in blocks of their own, one plane after
  // another.
  auto planar = [](std::vector<Entry> e) {
    e.push_back({.tag = 284, .values = {2}});
    return e;
  };
  auto tiles = [](std::vector<Entry> e) {
    e.push_back({.tag = 322, .values = {4}});
    e.push_back({.tag = 323, .values = {2}});
    return e;
  };
  const Case cases[] = {
      {"chunky strips", tiffb::Basic(2, 2, {8}, 1), false, {4}},
      {"chunky tiles", tiles(tiffb::Basic(8, 2, {8}, 1)), true, {8, 8}},
      {"planar strips", planar(tiffb::Basic(2, 2, {8, 8, 8}, 2)), false, {4, 4, 4}},
      {"planar tiles", tiles(planar(tiffb::Basic(4, 2, {8, 8, 8}, 2))), true, {8, 8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The blocks go after the directory, at the end of the file, so that
    // cutting the file cuts them.
    auto build = [&](uint32_t at) {
      Ifd ifd{.entries = c.entries};
      std::vector<uint32_t> offsets, counts;
      for (uint8_t n : c.blocks) {
        offsets.push_back(at);
        counts.push_back(n);
        at += n;
      }
      ifd.entries.push_back({.tag = uint16_t(c.tiled ? 324 : 273), .type = 4, .values = offsets});
      ifd.entries.push_back({.tag = uint16_t(c.tiled ? 325 : 279), .type = 4, .values = counts});
      return tiffb::Build(false, {ifd});
    };
    // The blocks start where the directory ends, and that is known only after building. The first
    // build, with offsets from 0, gives the length. The second has as many entries and values, so
    // its length is the same and the offsets now fit.
    std::vector<uint8_t> file = build(0);
    file = build(uint32_t(file.size()));
    size_t total = 0;
    for (uint8_t n : c.blocks) total += n;
    // The samples count up from 10 through all blocks, so the first pixel's red is 10 in chunky
    // and planar files alike.
    for (size_t i = 0; i < total; ++i) file.push_back(uint8_t(10 + i));
    auto whole = Read(file);
    EXPECT_FALSE(whole->aborted) << whole->reason;
    EXPECT_EQ(whole->bitmap.ReadColorAt(0, 0).r, 10);
    // Only the very last byte goes, so the last row of the last block is one short. That must be
    // enough to fail the load.
    file.pop_back();
    auto cut = Read(file);
    EXPECT_TRUE(cut->aborted);
    // rfind with position 0 can match only at the start, so this checks how the reason begins and
    // leaves the rest of the text free.
    EXPECT_EQ(cut->reason.rfind("TIFF: the file ends in", 0), 0u) << cut->reason;
  }
}

TEST(TiffReader, SixteenBitsAndYCbCr) {
  // 16-bit CMYK reads alike in both byte orders; 16-bit RGB gives ieRGB48
  // with NativePixelFormat.
  for (bool be : {false, true}) {
    tiffb::Writer w(be);
    // The writer puts 16-bit samples in the file's byte order, so both files hold the same values
    // and must read the same.
    for (uint32_t v : {0x0000u, 0xFFFFu, 0x8000u, 0x0000u, 0x1234u, 0x0000u, 0xFF00u, 0x8080u}) w.U16(v);
    Ifd cmyk{.entries = tiffb::Basic(2, 1, {16, 16, 16, 16}, 5), .strips = {w.b}};
    auto l = Read(tiffb::Build(be, {cmyk}), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
    ASSERT_EQ(l->bitmap.PixelFormat(), ieCMYK);
    // The packed value has cyan in its lowest byte and black in its highest. The inks 00 FF 80 00
    // are inverted to FF 00 7F FF and, read from black down to cyan, give FF7F00FF.
    EXPECT_EQ(l->bitmap.ReadCMYKAt(0, 0), 0xFF7F00FFu) << be;  // high bytes 00 FF 80 00, inverted
    EXPECT_EQ(l->bitmap.ReadCMYKAt(1, 0), 0x7F00FFEDu) << be;
    tiffb::Writer r(be);
    for (uint32_t v : {0x0102u, 0x0304u, 0x0506u}) r.U16(v);
    Ifd rgb{.entries = tiffb::Basic(1, 1, {16, 16, 16}, 2), .strips = {r.b}};
    l = Read(tiffb::Build(be, {rgb}), [](TIOParamsVals& p) { p.NativePixelFormat = true; });
    ASSERT_EQ(l->bitmap.PixelFormat(), ieRGB48);
    // ReadWordAt counts 16-bit words along the row, not pixels. Words 0 and 2 are red and blue of
    // the single pixel. Without the native format only the high bytes 1 and 5 remain.
    EXPECT_EQ(l->bitmap.ReadWordAt(0, 0), 0x0102);
    EXPECT_EQ(l->bitmap.ReadWordAt(2, 0), 0x0506);
    l = Read(tiffb::Build(be, {rgb}));
    EXPECT_EQ(l->bitmap.ReadColorAt(0, 0).r, 1);
    EXPECT_EQ(l->bitmap.ReadColorAt(0, 0).b, 5);
  }
  // YCbCr 2 by 1: Y0 Y1 Cb Cr groups; neutral chroma gives grey.
  Ifd ycc{.entries = tiffb::Basic(3, 1, {8, 8, 8}, 6), .strips = {Raw({50, 200, 128, 128, 90, 0, 128, 128})}};
  // Tag 530 with 2 and 1 lets two pixels in a row share one pair of colour samples. Three pixels
  // need two groups of four bytes; the second brightness of the last group, 0, is padding and must
  // not show.
  ycc.entries.push_back({.tag = 530, .values = {2, 1}});
  auto l = Read(tiffb::Build(false, {ycc}));
  ASSERT_FALSE(l->aborted);
  EXPECT_NEAR(l->bitmap.ReadColorAt(0, 0).r, 50, 1);
  EXPECT_NEAR(l->bitmap.ReadColorAt(1, 0).g, 200, 1);
  EXPECT_NEAR(l->bitmap.ReadColorAt(2, 0).b, 90, 1);
}

// A profile the rows were converted through is spent: the picture is in the
// library's colour space and is written without it. Rows kept in the file's
// colour space keep it.
TEST(TiffReader, AProfileUsedOnTheRowsIsNotWrittenAgain) {
  const std::vector<uint8_t> profile = IEBuiltInCmykProfile();
  ASSERT_FALSE(profile.empty());
  Ifd cmyk{.entries = tiffb::Basic(2, 1, {8, 8, 8, 8}, 5), .strips = {Raw({0, 0, 0, 0, 0, 255, 255, 0})}};
  cmyk.entries.push_back({.tag = 34675, .type = 7, .text = std::string(profile.begin(), profile.end())});
  const auto file = tiffb::Build(false, {cmyk});
  // With the native format the rows stay CMYK, so the profile still describes them and must be
  // written. Otherwise they were converted to RGB through it, and writing it would attach a CMYK
  // profile to RGB rows.
  for (bool native : {false, true}) {
    auto l = Read(file, [&](TIOParamsVals& p) { p.NativePixelFormat = native; });
    ASSERT_FALSE(l->aborted);
    ASSERT_EQ(l->bitmap.PixelFormat(), native ? ieCMYK : ie24RGB);
    ASSERT_NE(l->params.InputICC, nullptr);
    EXPECT_EQ(l->params.InputICC->GetApplied(), !native);
    TMemoryStream out;
    // Writing gets an abort flag of its own, so a failure there cannot be confused with one from
    // the load.
    std::atomic<bool> aborted{false};
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    WriteTiffStream(out, false, &l->bitmap, progress, l->params);
    ASSERT_FALSE(aborted);
    TTIFFDirectory dir;
    uint32_t first = 0;
    ASSERT_TRUE(ReadTiffHeader(out, 0, dir, first));
    ASSERT_TRUE(LoadTiffDirectoryAt(dir, first));
    // FindTiffTag gives a negative index for a tag that is absent. 34675 is the ICC profile, which
    // must be present exactly when the rows were kept as CMYK.
    EXPECT_EQ(FindTiffTag(dir, 34675) >= 0, native) << native;
  }
}

TEST(TiffReader, FileBackedPicturesReadLikeMemoryOnes) {
  // Tiles write each row in pieces, so they are the case that matters.
  std::vector<std::vector<uint8_t>> tiles;
  // 40 x 20 pixels in tiles of 16 x 16 take three tiles across and two down. The right column and
  // the bottom row of tiles reach beyond the picture.
  for (int t = 0; t < 6; ++t) {
    std::vector<uint8_t> tile(16 * 16 * 3);
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = uint8_t(t * 40 + i);
    tiles.push_back(LzwEncode(tile));
  }
  Ifd ifd{.entries = tiffb::Basic(40, 20, {8, 8, 8}, 2, 5), .strips = tiles, .tiled = true};
  ifd.entries.push_back({.tag = 322, .values = {16}});
  ifd.entries.push_back({.tag = 323, .values = {16}});
  const auto file = tiffb::Build(false, {ifd});
  // The same bytes are loaded twice, the second time with rows in a temporary file. The check of
  // Location shows that the second load really went that way.
  auto mem = Read(file), disk = Read(file, {}, {}, true);
  ASSERT_FALSE(mem->aborted);
  ASSERT_EQ(disk->bitmap.Location(), ieTempFile);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      const TRGB a = mem->bitmap.ReadColorAt(x, y), b = disk->bitmap.ReadColorAt(x, y);
      ASSERT_EQ((std::vector<int>{a.r, a.g, a.b}), (std::vector<int>{b.r, b.g, b.b})) << x << "," << y;
    }
  EXPECT_EQ(mem->bitmap.ReadColorAt(17, 0).b, 45);  // tile 1, third sample of its second pixel
}

TEST(TiffReader, OldStyleJpegThroughInterchangeFormat) {
  if (!extools::Have("convert")) GTEST_SKIP();
  TempDir dir;
  const std::string jpg = dir.File("a.jpg");
  ASSERT_TRUE(extools::Run("convert -size 16x8 xc:'rgb(200,40,40)' -quality 95 '" + jpg + "'"));
  const std::vector<uint8_t> jpeg = extools::FileBytes(jpg);
  // Compression says 1; only JPEGInterchangeFormat names the data.
  Ifd ifd{.entries = tiffb::Basic(16, 8, {8, 8, 8}, 6, 1), .strips = {jpeg}};
  // The offset is a placeholder until the strip's place is known. The header takes 8 bytes and the
  // strip follows it, so the value becomes 8 below, while tag 514 already has the length.
  ifd.entries.push_back({.tag = 513, .type = 4, .values = {0}});
  ifd.entries.push_back({.tag = 514, .type = 4, .values = {uint32_t(jpeg.size())}});
  std::vector<uint8_t> file = tiffb::Build(false, {ifd});
  // The strip is the first thing after the header.
  ifd.entries[ifd.entries.size() - 2].values = {8};
  file = tiffb::Build(false, {ifd});
  auto l = Read(file);
  ASSERT_FALSE(l->aborted);
  ASSERT_EQ(l->bitmap.Width(), 16);
  // JPEG loses some detail, so the plain colour is only expected within 6 of what was drawn.
  EXPECT_NEAR(l->bitmap.ReadColorAt(5, 5).r, 200, 6);
  EXPECT_NEAR(l->bitmap.ReadColorAt(5, 5).g, 40, 6);
}

TEST(TiffReader, SubImagesExifDirectoryThumbnailsAndProgress) {
  // Directory 0 names a sub-image (SubIFDs) and an EXIF directory; both are
  // written as further directories of the chain, whose offsets are patched in.
  Ifd main{.entries = tiffb::Basic(2, 1, {8}, 1), .strips = {Raw({1, 2})}};
  // Both offsets are zero in the first build and get their real values once the directories can be
  // located. Changing the numbers does not change the length of the file, so the directories stay
  // where they were found.
  main.entries.push_back({.tag = 330, .type = 4, .values = {0}});
  main.entries.push_back({.tag = 34665, .type = 4, .values = {0}});
  Ifd sub{.entries = tiffb::Basic(3, 1, {8}, 1), .strips = {Raw({7, 8, 9})}};
  Ifd exif{.entries = {{.tag = 36864, .type = 7, .text = "0230"}}};
  auto file = tiffb::Build(false, {main, sub, exif});
  // Bytes 4 to 7 of the header hold the offset of the first directory, low byte first in this
  // file.
  const uint32_t first = uint32_t(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24);
  // Offsets of directories 1 and 2: follow the chain by hand.
  auto next = [&](uint32_t at) {
    const uint16_t n = uint16_t(file[at] | file[at + 1] << 8);
    // A directory is a count of two bytes, entries of 12 bytes each, and then the offset of the
    // next directory. With 10 entries that offset is 122 bytes after the start.
    const size_t p = at + 2 + 12 * n;
    return uint32_t(file[p] | file[p + 1] << 8 | file[p + 2] << 16 | file[p + 3] << 24);
  };
  const uint32_t at1 = next(first), at2 = next(at1);
  main.entries[main.entries.size() - 2].values = {at1};
  main.entries.back().values = {at2};
  file = tiffb::Build(false, {main, sub, exif});
  // Confirms that the second build left the directories in place. If it had moved them, the
  // patched offsets would point at something else.
  ASSERT_EQ(next(first), at1);

  int32_t exifTags = 0;
  // The hook records how many entries the EXIF directory has, or -1 when it gets none, so a call
  // without EXIF is told apart from no call. It refers to a local variable and so must be removed
  // before the test ends.
  TiffReadExifFieldsProc = [&](const TTIFFDirectory&, const TTIFFDirectory* e, const TTIFFDirectory*,
                               TIOParamsVals&) { exifTags = e ? int32_t(e->Entries.size()) : -1; };
  auto l = Read(file, [](TIOParamsVals& p) { p.TiffSubIndex = 0; });
  ASSERT_FALSE(l->aborted);
  EXPECT_EQ(l->bitmap.Width(), 3);
  EXPECT_EQ(l->bitmap.ReadColorAt(2, 0).r, 9);
  EXPECT_EQ(exifTags, -1);  // the sub-image has no EXIF directory
  // A sub-image whose directory lies past the end is lost, not an empty success.
  main.entries[main.entries.size() - 2].values = {uint32_t(file.size() + 100)};
  EXPECT_TRUE(Read(tiffb::Build(false, {main, sub, exif}), [](TIOParamsVals& p) { p.TiffSubIndex = 0; })->aborted);
  l = Read(file);
  TiffReadExifFieldsProc = nullptr;
  EXPECT_TRUE(l->params.HasExif);
  // The full page does have an EXIF directory, and it was built with one entry.
  EXPECT_EQ(exifTags, 1);
  EXPECT_EQ(l->bitmap.Width(), 2);

  // Thumbnails over 400 pixels are refused.
  Ifd big{.entries = tiffb::Basic(401, 1, {8}, 1), .strips = {std::vector<uint8_t>(401, 5)}};
  // One pixel over the limit is enough to refuse the picture as a thumbnail. The same file loads
  // as a normal picture on the next line, so the size alone decides.
  EXPECT_TRUE(Read(tiffb::Build(false, {big}), {}, {.thumbnailMode = true})->aborted);
  EXPECT_FALSE(Read(tiffb::Build(false, {big}))->aborted);

  // Progress reaches 100 over the rows of several strips.
  Ifd rows{.entries = tiffb::Basic(2, 10, {8}, 1), .strips = {std::vector<uint8_t>(8, 1), std::vector<uint8_t>(8, 2),
                                                              std::vector<uint8_t>(4, 3)}};
  // With 4 rows in a strip, the 10 rows need strips of 4, 4 and 2 rows, or 8, 8 and 4 bytes. The
  // bottom row is in the third strip, whose samples are 3.
  rows.entries.push_back({.tag = 278, .values = {4}});
  const auto bytes = tiffb::Build(true, {rows});
  TMemoryStream rs;
  rs.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  rs.SetPosition(0);
  TIEBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  std::vector<int> reported;
  TIOProgressRecord pr;
  pr.Aborting = &aborting;
  // Read sets no progress event, so the load is spelled out here with a record that has one.
  pr.OnProgress = [&](TObject*, int percent) { reported.push_back(percent); };
  std::unique_ptr<TIEMask> alpha;
  int32_t count = 0;
  ReadTiffStream(rs, bitmap, params, pr, alpha, count, TiffReadOptionsFor(params));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 100);
  EXPECT_EQ(bitmap.ReadColorAt(1, 9).r, 3);
}

// The progress event fires when Trunc(rows done x 100 / height) changes:
// 3,000 rows give each percentage once, 3 rows give 33, 66 and 100.
TEST(TiffReader, ProgressFiresWhenThePercentageChanges) {
  // With 3,000 rows the first row is 0.03 percent, cut to 0, so the list starts at 0 and has 101
  // entries. With three rows the first report is already 33, and 0 does not occur.
  std::vector<int> all(101);
  for (int i = 0; i <= 100; ++i) all[size_t(i)] = i;
  const struct {
    uint32_t height, rowsPerStrip;
    std::vector<int> expected;
  } cases[] = {{3000, 3000, all}, {3000, 7, all}, {3, 1, {33, 66, 100}}};
  for (const auto& c : cases) {
    Ifd ifd{.entries = tiffb::Basic(1, c.height, {8}, 1)};
    // The last strip takes what is left over: 3,000 rows in strips of 7 give 428 full strips and
    // one of 4 rows. The strip size must not show in the reports, so both variants expect the same
    // list.
    for (uint32_t r = 0; r < c.height; r += c.rowsPerStrip)
      ifd.strips.push_back(std::vector<uint8_t>(std::min(c.rowsPerStrip, c.height - r), 9));
    ifd.entries.push_back({.tag = 278, .values = {c.rowsPerStrip}});
    const auto bytes = tiffb::Build(false, {ifd});
    TMemoryStream rs;
    rs.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    rs.SetPosition(0);
    TIEBitmap bitmap;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    std::vector<int> reported;
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    pr.OnProgress = [&](TObject*, int percent) { reported.push_back(percent); };
    std::unique_ptr<TIEMask> alpha;
    int32_t count = 0;
    ReadTiffStream(rs, bitmap, params, pr, alpha, count, TiffReadOptionsFor(params));
    ASSERT_FALSE(aborting.load()) << c.height;
    EXPECT_EQ(reported, c.expected) << c.height << " rows, " << c.rowsPerStrip << " a strip";
  }
  // Tiles side by side count the same rows again: 5 x 3 in 4 x 2 tiles
  // still tells 33, 66 and 100 once each, never going back.
  std::vector<std::vector<uint8_t>> tiles(4, std::vector<uint8_t>(8, 9));
  Ifd tiled{.entries = tiffb::Basic(5, 3, {8}, 1), .strips = tiles, .tiled = true};
  tiled.entries.push_back({.tag = 322, .values = {4}});
  tiled.entries.push_back({.tag = 323, .values = {2}});
  const auto bytes = tiffb::Build(false, {tiled});
  TMemoryStream rs;
  rs.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  rs.SetPosition(0);
  TIEBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  std::vector<int> reported;
  TIOProgressRecord pr;
  pr.Aborting = &aborting;
  pr.OnProgress = [&](TObject*, int percent) { reported.push_back(percent); };
  // The exact list is compared, so a repeated or falling percentage from the second tile of a tile
  // row would fail the test.
  std::unique_ptr<TIEMask> alpha;
  int32_t count = 0;
  ReadTiffStream(rs, bitmap, params, pr, alpha, count, TiffReadOptionsFor(params));
  ASSERT_FALSE(aborting.load());
  EXPECT_EQ(reported, (std::vector<int>{33, 66, 100}));
}

// Code streams of another TIFF writer, long enough to pass every code width
// and several table clears, decode alike in both bit orders.
TEST(TiffLzw, OtherWritersStreamsDecodeInBothFillOrders) {
  if (!extools::Have("tiffcp") || !extools::Have("convert")) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
  TempDir dir;
  const std::string grey = dir.File("grey.tif");
  ASSERT_TRUE(extools::Run("convert -size 300x400 plasma:fractal -seed 4 -colorspace gray -depth 8 '" + grey + "'"));
  const auto expected = extools::MagickRgb(grey);
  ASSERT_EQ(expected.size(), 300u * 400 * 3);
  for (const char* order : {"msb2lsb", "lsb2msb"}) {
    const std::string out = dir.File(std::string(order) + ".tif");
    // The option -r 400 puts the whole picture into one strip, which makes one long code stream.
    // The option -f selects the bit order under test.
    ASSERT_TRUE(extools::Run("tiffcp -c lzw -f " + std::string(order) + " -r 400 '" + grey + "' '" + out + "'"));
    auto l = Read(extools::FileBytes(out));
    ASSERT_FALSE(l->aborted) << order << ": " << l->reason;
    // Wrong pixels are counted and checked once, so a bad load gives one message instead of
    // thousands. Comparing red is enough for a grey picture.
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 300; ++x) wrong += l->bitmap.ReadColorAt(x, y).r != expected[(size_t(y) * 300 + x) * 3];
    EXPECT_EQ(wrong, 0) << order;
  }
}

// A progress handler that shrinks the picture amid the rows stops the read
// with its reason, in strips, tiles and planes alike.
TEST(TiffReader, PictureShrunkByAHandlerAmidTheRows) {
  std::vector<uint8_t> rows(64 * 40);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7);
  Ifd strips{.entries = tiffb::Basic(64, 40, {8}, 1), .strips = {rows}};
  // Tiles of 32 x 32 over 64 x 40 pixels make two across and two down. The lower pair reaches
  // beyond the picture.
  Ifd tiles{.entries = tiffb::Basic(64, 40, {8}, 1), .tiled = true};
  tiles.entries.push_back({.tag = 322, .values = {32}});
  tiles.entries.push_back({.tag = 323, .values = {32}});
  for (int t = 0; t < 4; ++t) tiles.strips.push_back(std::vector<uint8_t>(32 * 32, uint8_t(t * 50)));
  Ifd planes{.entries = tiffb::Basic(64, 40, {8, 8, 8}, 2), .strips = {rows, rows, rows}};
  planes.entries.push_back({.tag = 284, .values = {2}});
  const std::pair<const char*, Ifd> cases[] = {{"strips", strips}, {"tiles", tiles}, {"planes", planes}};
  for (const auto& [name, ifd] : cases) {
    const auto file = tiffb::Build(false, {ifd});
    TMemoryStream ms;
    ms.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    ms.SetPosition(0);
    TIEBitmap bitmap;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    std::string reason;
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    pr.AbortReason = &reason;
    bool shrunk = false;
    // The first report replaces the bitmap with one of 2 x 2 while most of the 40 rows are still
    // to come. The reader must notice that the size no longer fits before it stores further rows.
    // The flag keeps the handler from doing this again.
    pr.OnProgress = [&](TObject*, int) {
      if (!shrunk) bitmap.Allocate(2, 2, ie24RGB);
      shrunk = true;
    };
    std::unique_ptr<TIEMask> alpha;
    int32_t count = 0;
    ReadTiffStream(ms, bitmap, params, pr, alpha, count, TiffReadOptionsFor(params));
    EXPECT_TRUE(shrunk) << name;
    EXPECT_EQ(reason, "TIFF: the picture was changed by an event handler") << name;
  }
}

TEST(TiffReader, LzwWithoutADecoderIsRefused) {
  Ifd ifd{.entries = tiffb::Basic(4, 1, {8}, 1, 5), .strips = {LzwEncode({1, 2, 3, 4})}};
  const auto file = tiffb::Build(false, {ifd});
  const TTiffLzwDecodeProc saved = TiffLzwDecodeProc;
  TiffLzwDecodeProc = nullptr;
  // Both places a decoder can come from are emptied: the global one above and the parameters' own
  // here. With neither, the strip cannot be unpacked and the load has to fail.
  auto l = Read(file, [](TIOParamsVals& p) { p.TiffLzwDecoder = nullptr; });
  // Put back straight after the load, because other tests read LZW files through this global.
  TiffLzwDecodeProc = saved;
  EXPECT_TRUE(l->aborted);
  // The parameters' own decoder is used before the global one.
  l = Read(file, [](TIOParamsVals& p) { p.TiffLzwDecoder = TiffLzwDecode; });
  EXPECT_FALSE(l->aborted);
  EXPECT_EQ(l->bitmap.ReadColorAt(3, 0).r, 4);
}

// ---------------------------------------------------------------------------
// Hostile files: each must end with the abort flag or quietly, never crash.

struct Hostile {
  const char* name;
  // Changes the base picture, 6 x 4 pixels of 8-bit grey in one uncompressed strip of 24 bytes.
  // The cases address its entries by place: 0 is the width, 2 the bit depths, 3 the compression, 4
  // the photometric and 5 the samples per pixel. A change in that order would make them spoil the
  // wrong tag.
  std::function<void(Ifd&)> mutate;
  // Whether the load must fail. A few odd files are still readable and expect false.
  bool aborts;
};

TEST(TiffReader, HostileTable) {
  // Tests run before may have installed the fax codec; CCITT data here must
  // find none.
  struct NoFaxCodec {
    // Clears the global codec for the length of this test. The destructor restores it on any way
    // out, including the early return of a failed assertion.
    TTiffFaxDecodeRowProc saved = TiffFaxDecodeRowProc;
    NoFaxCodec() { TiffFaxDecodeRowProc = nullptr; }
    ~NoFaxCodec() { TiffFaxDecodeRowProc = saved; }
  } noFax;
  const Hostile cases[] = {
      {"bits 0", [](Ifd& i) { i.entries[2].values = {0}; }, true},
      {"bits 17", [](Ifd& i) { i.entries[2].values = {17}; }, true},
      {"bits differ", [](Ifd& i) { i.entries[2].values = {8, 16, 8}; i.entries[5].values = {3}; }, true},
      {"samples 0", [](Ifd& i) { i.entries[5].values = {0}; }, true},
      {"huge width", [](Ifd& i) { i.entries[0].values = {0xFFFFFFF0u}; }, true},
      {"width 0", [](Ifd& i) { i.entries[0].values = {0}; }, true},
      {"row overflow", [](Ifd& i) { i.entries[0].values = {0x7FFFFFFF}; i.entries[5].values = {60000}; }, true},
      {"eleven planes", [](Ifd& i) {
         i.entries[2].values = std::vector<uint32_t>(11, 8);
         i.entries[5].values = {11};
         i.entries.push_back({.tag = 284, .values = {2}});
       }, true},
      {"unknown compression", [](Ifd& i) { i.entries[3].values = {34712}; }, true},
      {"CCITT without its codec", [](Ifd& i) { i.entries[3].values = {4}; }, true},
      {"strip offset past the end", [](Ifd& i) { i.entries.push_back({.tag = 273, .type = 4, .values = {0x7FFFFFF0}}); }, true},
      {"strip count lies", [](Ifd& i) { i.entries.push_back({.tag = 279, .type = 4, .values = {0xFFFFFFFF}}); }, false},
      {"rows per strip 0", [](Ifd& i) { i.entries.push_back({.tag = 278, .values = {0}}); }, false},
      {"tile of 1 x 1e6", [](Ifd& i) {
         i.entries.push_back({.tag = 322, .values = {1}});
         i.entries.push_back({.tag = 323, .type = 4, .values = {1000000}});
       }, true},
      {"LZW garbage", [](Ifd& i) { i.entries[3].values = {5}; i.strips = {Raw({0xFF, 0xFF, 0xFF, 0xFF})}; }, true},
      {"Deflate garbage", [](Ifd& i) { i.entries[3].values = {8}; i.strips = {Raw({1, 2, 3, 4})}; }, true},
      {"JPEG garbage", [](Ifd& i) { i.entries[3].values = {7}; i.strips = {Raw({0xFF, 0xD8, 0xFF, 0xC0})}; }, true},
      {"old JPEG nowhere", [](Ifd& i) { i.entries[3].values = {6}; i.entries.push_back({.tag = 513, .type = 4, .values = {0x7FFFFF}}); }, true},
      // Layouts no conversion knows are refused, not shown as untouched rows.
      {"palette 16 bits", [](Ifd& i) { i.entries[2].values = {16}; i.entries[4].values = {3}; }, true},
      {"YCbCr 2x2 outside JPEG", [](Ifd& i) {
         i.entries[2].values = {8, 8, 8};
         i.entries[4].values = {6};
         i.entries[5].values = {3};
         i.entries.push_back({.tag = 530, .values = {2, 2}});
         // The 72 bytes are 6 x 4 x 3, more than the 36 that 2 x 2 sharing needs. The file is
         // therefore not short of data, and it is the layout that must cause the refusal.
         i.strips = {std::vector<uint8_t>(72, 128)};
       }, true},
      {"no StripOffsets", [](Ifd& i) { i.strips.clear(); }, true},
      // Data that end before the rows do.
      {"PackBits short", [](Ifd& i) { i.entries[3].values = {32773}; i.strips = {Raw({0x07, 9, 9, 9})}; }, true},
      {"Deflate short", [](Ifd& i) {
         std::vector<uint8_t> z(64);
         uLongf n = z.size();
         const std::vector<uint8_t> rows(24, 9);
         compress(z.data(), &n, rows.data(), rows.size());
         // Half of a valid stream: it starts well and then breaks off, unlike the garbage case,
         // which is wrong from the first byte.
         z.resize(n / 2);
         i.entries[3].values = {8};
         i.strips = {z};
       }, true},
      {"LZW short", [](Ifd& i) {
         i.entries[3].values = {5};
         // A complete and correct LZW stream that holds 12 bytes, two of the four rows. The
         // decoder meets its regular end with rows still missing, and that must count as damage
         // too.
         const std::vector<uint8_t> rows(12, 9);
         i.strips = {TiffLzwEncodeBlock(rows)};
       }, true},
      // Strips that do not cover the picture.
      {"LZW strip past the end", [](Ifd& i) {
         i.entries[3].values = {5};
         i.strips.clear();
         i.entries.push_back({.tag = 273, .type = 4, .values = {0x7FFFFFF0}});
         i.entries.push_back({.tag = 279, .type = 4, .values = {24}});
       }, true},
      {"fewer StripOffsets than strips", [](Ifd& i) {
         // Four rows in strips of 2 need two strips, and one is supplied. The rows of the second
         // have no data behind them.
         i.entries.push_back({.tag = 278, .values = {2}});
         i.strips = {std::vector<uint8_t>(12, 77)};
       }, true},
      {"second strip past the end", [](Ifd& i) {
         i.entries[3].values = {8};
         i.entries.push_back({.tag = 278, .values = {2}});
         std::vector<uint8_t> z(64);
         uLongf n = z.size();
         const std::vector<uint8_t> rows(12, 9);
         compress(z.data(), &n, rows.data(), rows.size());
         z.resize(n);
         i.strips.clear();
         i.entries.push_back({.tag = 273, .type = 4, .values = {8, 0x7FFFFFF0}});
         i.entries.push_back({.tag = 279, .type = 4, .values = {uint32_t(n), uint32_t(n)}});
       }, true},
      {"fewer TileOffsets than tiles", [](Ifd& i) {
         // A width of 32 needs two tiles of 16 across, and the file has one. The tile given is
         // complete, 16 x 16 = 256 bytes, so it is the missing second one that matters.
         i.entries[0].values = {32};
         i.entries.push_back({.tag = 322, .values = {16}});
         i.entries.push_back({.tag = 323, .values = {16}});
         i.tiled = true;
         i.strips = {std::vector<uint8_t>(256, 77)};
       }, true},
      {"tiles without TileOffsets", [](Ifd& i) {
         i.strips.clear();
         i.entries.push_back({.tag = 322, .values = {16}});
         i.entries.push_back({.tag = 323, .values = {16}});
       }, true},
      // Subsampled YCbCr rows hold two bytes a pixel, not three: neither the
      // predictor nor planes of full rows fit them.
      {"YCbCr 2x1 with the predictor", [](Ifd& i) {
         i.entries[2].values = {8, 8, 8};
         i.entries[4].values = {6};
         i.entries[5].values = {3};
         i.entries[3].values = {8};
         i.entries.push_back({.tag = 317, .values = {2}});
         i.entries.push_back({.tag = 530, .values = {2, 1}});
         std::vector<uint8_t> z(128);
         uLongf n = z.size();
         // 48 bytes are 6 x 4 pixels at two bytes each, the right amount for 2 x 1 sharing. The
         // refusal must therefore come from the predictor and not from missing data.
         const std::vector<uint8_t> rows(48, 9);
         compress(z.data(), &n, rows.data(), rows.size());
         z.resize(n);
         i.strips = {z};
       }, true},
      {"planar YCbCr 2x1", [](Ifd& i) {
         i.entries[2].values = {8, 8, 8};
         i.entries[4].values = {6};
         i.entries[5].values = {3};
         i.entries.push_back({.tag = 284, .values = {2}});
         i.entries.push_back({.tag = 530, .values = {2, 1}});
         // Three full planes of 24 bytes, as if the colour samples were not shared, contradict the
         // tag that says they are.
         i.strips = {std::vector<uint8_t>(24, 1), std::vector<uint8_t>(24, 2), std::vector<uint8_t>(24, 3)};
       }, true},
  };
  for (const Hostile& c : cases) {
    for (bool be : {false, true}) {
      // A new base picture is made for each run, because mutate changes it and one case must not
      // carry over into the next.
      Ifd ifd{.entries = tiffb::Basic(6, 4, {8}, 1), .strips = {std::vector<uint8_t>(24, 77)}};
      c.mutate(ifd);
      auto l = Read(tiffb::Build(be, {ifd}));
      EXPECT_EQ(l->aborted, c.aborts) << c.name;
    }
  }
  // Cuts at every length of a small complete file.
  Ifd ifd{.entries = tiffb::Basic(6, 4, {8, 8, 8}, 2, 5), .strips = {LzwEncode(std::vector<uint8_t>(72, 3))}};
  const auto file = tiffb::Build(false, {ifd});
  // A cut that loses the directory, or the StripOffsets entry of it (the
  // sixth by tag), leaves nothing to decode: damaged, never a picture of
  // whatever memory held.
  const size_t ifdAt = file[4] | file[5] << 8 | file[6] << 16 | size_t(file[7]) << 24;
  for (size_t n = 0; n < file.size(); ++n) {
    auto l = Read(std::vector<uint8_t>(file.begin(), file.begin() + n));
    // The limit is the 2 bytes of the entry count plus six entries of 12 bytes. Cuts below 8 bytes
    // lose part of the header, and later cuts lose only what follows StripOffsets; for both, the
    // test just asks that the load returns.
    if (n >= 8 && n < ifdAt + 2 + 6 * 12) {
      EXPECT_TRUE(l->aborted) << n;
    }
  }
}

// ---------------------------------------------------------------------------
// Files written by other programs decode to what ImageMagick decodes.

TEST(TiffReader, MatchesOtherDecodersAcrossLayouts) {
  // The tests that compare with other programs are skipped, not failed, where these programs are
  // not installed.
  if (!extools::Have("tiffcp") || !extools::Have("convert")) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
  TempDir dir;
  struct Base {
    const char* name;
    const char* make;  // ImageMagick options making it from a plasma picture
  };
  // 37 pixels do not fill whole bytes at low depths: at 1 bit a row takes 4 bytes and 5 bits. 37 x
  // 21 also leaves cut tiles at the right and at the bottom when tiles are 16 x 16, so the edges
  // are covered in many combinations.
  const Base bases[] = {
      {"rgb", "-type TrueColor -depth 8"},
      {"grey", "-colorspace Gray -depth 8"},
      {"grey4", "-colorspace Gray -depth 4"},
      {"grey16", "-colorspace Gray -depth 16"},
      {"rgb16", "-type TrueColor -depth 16"},
      {"rgba", "-type TrueColorAlpha -depth 8"},
      {"palette", "-type Palette -colors 200 -depth 8"},
      {"palette4", "-type Palette -colors 14 -depth 4"},
      {"bilevel", "-monochrome"},
      {"cmyk", "-colorspace CMYK -depth 8"},
  };
  struct Variant {
    const char* name;
    const char* tiffcp;
    int tolerance;
  };
  const Variant variants[] = {
      {"none", "-c none", 0},         {"packbits", "-c packbits", 0},
      {"lzw", "-c lzw", 0},           {"lzw-pred", "-c lzw:2", 0},
      {"zip-pred-be", "-B -c zip:2", 0},
      {"tiles", "-c lzw -t -w 16 -l 16", 0},
      {"strips-be", "-B -r 3 -c packbits", 0},
      {"planar", "-p separate -c zip", 0},
      {"jpeg", "-c jpeg:90", 12},
  };
  for (const Base& b : bases) {
    const std::string base = dir.File(std::string(b.name) + ".tif");
    ASSERT_TRUE(extools::Run("convert -size 37x21 plasma:fractal " + std::string(b.make) + " '" + base + "'"));
    for (const Variant& v : variants) {
      const std::string name = std::string(b.name) + "-" + v.name;
      const bool jpeg = std::string(v.name) == "jpeg";
      const std::string bn = b.name;
      // JPEG is tried with 8-bit RGB and grey only.
      if (jpeg && bn != "rgb" && bn != "grey") continue;
      const std::string vn = v.name;
      // Storing planes apart makes a difference only with several samples per pixel, so pictures
      // with one sample are left out of the planar variant.
      const bool oneSample = bn != "rgb" && bn != "rgb16" && bn != "rgba" && bn != "cmyk";
      if (vn == "planar" && (oneSample || bn == "rgb16")) continue;
      // The predictor is for samples of 8 bits and more.
      if (vn.find("pred") != std::string::npos && (bn == "grey4" || bn == "palette4" || bn == "bilevel")) continue;
      const std::string file = dir.File(name + ".tif");
      // A failing tool is reported but does not end the test, so the remaining combinations still
      // run.
      if (!extools::Run("tiffcp " + std::string(v.tiffcp) + " '" + base + "' '" + file + "'")) {
        ADD_FAILURE() << "tiffcp failed: " << name;
        continue;
      }
      // The reference is decoded from the converted file and not from the base picture. For JPEG
      // both sides thus start from the same lossy data, and the tolerance covers only the
      // difference between decoders.
      const auto expected = extools::MagickRgb(file);
      ASSERT_EQ(expected.size(), 37u * 21 * 3) << name;
      auto l = Read(extools::FileBytes(file));
      ASSERT_FALSE(l->aborted) << name;
      ASSERT_EQ(l->bitmap.Width(), 37) << name;
      int worst = 0;
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x) {
          const TRGB got = l->bitmap.ReadColorAt(x, y);
          const uint8_t* e = &expected[(size_t(y) * 37 + x) * 3];
          worst = std::max({worst, std::abs(got.r - e[0]), std::abs(got.g - e[1]), std::abs(got.b - e[2])});
        }
      // CMYK goes through the library's own conversion formula.
      // 16-bit samples: their high byte, where ImageMagick rounds.
      const int tolerance = bn == "cmyk" ? 3 : bn.find("16") != std::string::npos ? 1 : v.tolerance;
      EXPECT_LE(worst, tolerance) << name;
      if (bn == "rgba") {
        // Opacity is compared exactly, unlike the colours. It passes through no colour conversion,
        // and the lossy variant is not used with this picture.
        ASSERT_TRUE(l->alpha) << name;
        const auto a = extools::MagickAlpha(file);
        ASSERT_EQ(a.size(), 37u * 21);
        for (int y = 0; y < 21; ++y)
          for (int x = 0; x < 37; ++x) ASSERT_EQ(l->alpha->GetValue(x, y), a[size_t(y) * 37 + x]) << name;
      }
    }
  }
}

// Fax pages of every CCITT scheme, white or black as zero, decode as the
// other decoders show them.
TEST(TiffReader, FaxPagesMatchOtherDecodersForBothPhotometrics) {
  if (!extools::Have("tiffcp") || !extools::Have("convert") || !extools::Have("/usr/bin/python3"))
    GTEST_SKIP() << "libtiff tools, ImageMagick or python3 missing";
  TiffHooksGuard hooks;
  TempDir dir;
  const std::string white = dir.File("white.tif"), black = dir.File("black.tif");
  // ImageMagick writes a min-is-white Group 4 page, Pillow min-is-black pages.
  ASSERT_TRUE(extools::Run("convert -size 37x21 plasma:fractal -monochrome -compress Group4 '" + white + "'"));
  // The script saves the same page in three CCITT schemes. The name of each file is made from pil-
  // and the compression's name, which the table of cases below relies on.
  const std::string pillow = "from PIL import Image\n"
                             "im = Image.open('" + white + "').convert('1')\n"
                             "for c in ('tiff_ccitt', 'group3', 'group4'):\n"
                             "    im.save('" + dir.File("pil-") + "' + c + '.tif', compression=c)\n";
  ASSERT_TRUE(extools::Run("/usr/bin/python3 -c \"" + pillow + "\""));
  ASSERT_TRUE(extools::Run("cp '" + dir.File("pil-group4.tif") + "' '" + black + "'"));
  struct Case {
    const char* name;
    std::string file;
    // With null the file is read as its first writer left it. Otherwise tiffcp converts it, which
    // gives the schemes and combinations with the photometric that the two writers do not produce
    // here.
    const char* tiffcp;  // re-encoding by tiffcp, or none
  };
  const Case cases[] = {
      {"white-g4", white, nullptr},
      {"white-g3", white, "-c g3"},
      {"white-g3-2d", white, "-c g3:2d"},
      {"black-mh", dir.File("pil-tiff_ccitt.tif"), nullptr},
      {"black-g3", dir.File("pil-group3.tif"), nullptr},
      {"black-g4", black, nullptr},
      {"black-g3-2d", black, "-c g3:2d"},
      {"black-g4-tiffcp", dir.File("pil-group3.tif"), "-c g4"},
  };
  for (const Case& c : cases) {
    std::string file = c.file;
    if (c.tiffcp) {
      file = dir.File(std::string(c.name) + ".tif");
      ASSERT_TRUE(extools::Run("tiffcp " + std::string(c.tiffcp) + " '" + c.file + "' '" + file + "'")) << c.name;
    }
    const auto expected = extools::MagickRgb(file);
    ASSERT_EQ(expected.size(), 37u * 21 * 3) << c.name;
    auto l = Read(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << c.name;
    ASSERT_EQ(l->bitmap.Width(), 37) << c.name;
    // The pages are black and white, so red stands for the whole pixel, and no deviation is
    // allowed.
    int wrong = 0;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 37; ++x) wrong += l->bitmap.ReadColorAt(x, y).r != expected[(size_t(y) * 37 + x) * 3];
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

// Layouts other programs write that were read differently or refused: each
// file decodes to what ImageMagick decodes (or, where ImageMagick mixes the
// planes of a planar grey picture with alpha, to the chunky file's pixels).
TEST(TiffReader, OtherProgramsLayoutsDecodeAlike) {
  if (!extools::Have("tiffcp") || !extools::Have("convert")) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
  TiffHooksGuard hooks;
  TempDir dir;
  const std::string rgb = dir.File("rgb.tif"), grey = dir.File("grey.tif"), greyAlpha = dir.File("ga.tif");
  ASSERT_TRUE(extools::Run("convert -size 37x21 plasma:fractal -seed 4 -depth 8 '" + rgb + "'"));
  ASSERT_TRUE(extools::Run("convert '" + rgb + "' -colorspace gray '" + grey + "'"));
  // The opacity rises from left to right with i/w, so mirrored or shifted opacity would show,
  // which a constant value would hide.
  ASSERT_TRUE(extools::Run("convert '" + grey + "' -alpha set -channel A -fx 'i/w' +channel '" + greyAlpha + "'"));
  struct Case {
    const char* name;
    std::string command;  // makes `file` from the pictures above
    int tolerance;
    bool alpha;
  };
  // Quoted for use in the shell commands; the plain path to the same file is taken again in the
  // loop. Each command overwrites that file, so it has to be read before the next case runs.
  const std::string out = "'" + dir.File("out.tif") + "'";
  const Case cases[] = {
      {"fill order lsb, 2 bits", "convert '" + grey + "' -depth 2 -define tiff:fill-order=lsb " + out, 0, false},
      {"fill order lsb, 4 bits", "convert '" + grey + "' -depth 4 -define tiff:fill-order=lsb " + out, 0, false},
      {"fill order lsb, 16 bits", "convert '" + grey + "' -depth 16 -define tiff:fill-order=lsb " + out, 1, false},
      {"12-bit grey", "convert '" + grey + "' -depth 12 " + out, 1, false},
      // Grey of 3, 5, 6 and 7 bits spans the whole range, as other readers take it.
      {"3-bit grey", "convert '" + grey + "' -depth 3 " + out, 1, false},
      {"5-bit grey", "convert '" + grey + "' -depth 5 " + out, 1, false},
      {"6-bit grey", "convert '" + grey + "' -depth 6 " + out, 1, false},
      {"7-bit grey", "convert '" + grey + "' -depth 7 " + out, 1, false},
      {"16-bit RGBA, associated", "convert '" + rgb + "' -alpha set -channel A -fx 'i/w' +channel -depth 16 "
                                  "-define tiff:alpha=associated " + out, 1, true},
      {"JPEG by ImageMagick", "convert '" + rgb + "' -compress JPEG -quality 95 " + out, 0, false},
      {"JPEG by the TIFF library", "tiffcp -c jpeg -r 16 '" + rgb + "' " + out, 0, false},
      {"JPEG as RGB by the TIFF library", "tiffcp -c jpeg:r -r 8 '" + rgb + "' " + out, 0, false},
      {"tiled and planar", "tiffcp -c lzw -t -w 16 -l 16 -p separate '" + rgb + "' " + out, 0, false},
      {"16-bit grey with alpha", "convert '" + greyAlpha + "' -depth 16 " + out, 1, true},
      {"16-bit grey with alpha, planar", "convert '" + greyAlpha + "' -depth 16 -endian MSB -define tiff:planar=separate " + out, 1, true},
      {"8-bit RGBA, associated", "convert '" + rgb + "' -alpha set -channel A -fx 'i/w' +channel "
                                 "-define tiff:alpha=associated " + out, 1, true},
      {"16-bit CMYK, Motorola", "convert '" + rgb + "' -colorspace CMYK -depth 16 -endian MSB " + out, 3, false},
      {"16-bit CMYK, Intel", "convert '" + rgb + "' -colorspace CMYK -depth 16 -endian LSB " + out, 3, false},
      {"2-bit palette", "convert '" + rgb + "' -type Palette -colors 4 -depth 2 " + out, 0, false},
      {"1-bit palette", "convert '" + rgb + "' -colors 2 -type Palette -depth 1 " + out, 0, false},
      {"16-bit RGBA, Motorola", "convert '" + rgb + "' -alpha set -channel A -fx 'i/w' +channel -depth 16 "
                                "-endian MSB " + out, 1, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(extools::Run(c.command)) << c.name;
    const std::string file = dir.File("out.tif");
    const auto expected = extools::MagickRgb(file);
    ASSERT_EQ(expected.size(), 37u * 21 * 3) << c.name;
    auto l = Read(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << c.name;
    ASSERT_EQ(l->bitmap.Width(), 37) << c.name;
    int worst = 0;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 37; ++x) {
        const TRGB got = l->bitmap.ReadColorAt(x, y);
        const uint8_t* e = &expected[(size_t(y) * 37 + x) * 3];
        worst = std::max({worst, std::abs(got.r - e[0]), std::abs(got.g - e[1]), std::abs(got.b - e[2])});
      }
    EXPECT_LE(worst, c.tolerance) << c.name;
    // Checked in both directions: a picture with opacity must give a mask, and one without must
    // not get one.
    ASSERT_EQ(l->alpha != nullptr, c.alpha) << c.name;
    if (c.alpha) {
      const auto a = extools::MagickAlpha(file);
      // Opacity may differ by 1, since 16-bit values can be cut or rounded when they are brought
      // down to 8 bits. Larger differences are counted.
      int wrong = 0;
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x) wrong += std::abs(l->alpha->GetValue(x, y) - a[size_t(y) * 37 + x]) > 1;
      EXPECT_EQ(wrong, 0) << c.name;
    }
  }
  // Planar grey with alpha reads as the same picture stored chunky.
  const std::string planar = dir.File("ga-planar.tif");
  ASSERT_TRUE(extools::Run("tiffcp -p separate '" + greyAlpha + "' '" + planar + "'"));
  // Both files hold the same samples and differ in how they are stored, so colours and opacity
  // must agree exactly and no outside decoder is needed.
  auto chunky = Read(extools::FileBytes(greyAlpha)), separate = Read(extools::FileBytes(planar));
  ASSERT_TRUE(chunky->alpha && separate->alpha);
  int wrong = 0;
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x)
      wrong += chunky->bitmap.ReadColorAt(x, y) != separate->bitmap.ReadColorAt(x, y) ||
               chunky->alpha->GetValue(x, y) != separate->alpha->GetValue(x, y);
  EXPECT_EQ(wrong, 0);
}

// Files Pillow writes, one layout and compression each, decode to what
// ImageMagick decodes, alpha included.
TEST(TiffReader, PillowLayoutsDecodeAlike) {
  if (!extools::Have("convert") || !extools::Have("/usr/bin/python3")) GTEST_SKIP() << "ImageMagick or python3 missing";
  TiffHooksGuard hooks;
  TempDir dir;
  const std::string file = dir.File("pil.tif");
  struct Case {
    const char* mode;  // a Pillow mode made from a colour picture
    const char* compression;
    int tolerance;
    bool alpha;
  } cases[] = {
      {"1", "raw", 0, false},          {"1", "packbits", 0, false},     {"1", "group4", 0, false},
      {"1", "group3", 0, false},       {"1", "tiff_lzw", 0, false},     {"L", "tiff_lzw", 0, false},
      // ImageMagick scales the colour map's 65,280 to 254; its high byte is 255.
      {"L", "tiff_adobe_deflate", 0, false}, {"LA", "raw", 0, true},    {"P", "packbits", 1, false},
      {"RGB", "tiff_lzw", 0, false},   {"RGBA", "tiff_adobe_deflate", 0, true}, {"I;16", "raw", 1, false},
      {"CMYK", "raw", 3, false},       {"RGB", "jpeg", 12, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.mode) + " " + c.compression;
    const std::string mode = c.mode;
    // The 16-bit mode is reached through 32-bit integers, and 257 stretches the range exactly: 255
    // x 257 = 65,535. LA goes through L first and so gets its opacity added to a plain grey
    // picture.
    const std::string convert = mode == "I;16" ? "convert('I').point(lambda v: v * 257).convert('I;16')"
                                : mode == "LA" ? "convert('L').convert('LA')"
                                               : "convert('" + mode + "')";
    // The drawing has a different colour in each column and an ellipse that breaks the pattern, so
    // swapped channels or displaced rows show up. The values stay in range: at x = 36 red is 252
    // and green 39.
    ASSERT_TRUE(extools::Run("/usr/bin/python3 -c \"from PIL import Image, ImageDraw\n"
                             "im = Image.new('RGB', (37, 21))\nd = ImageDraw.Draw(im)\n"
                             "for x in range(37):\n d.line((x, 0, x, 20), fill=(x * 7, 255 - x * 6, (x * 40) % 256))\n"
                             "d.ellipse((5, 3, 30, 18), fill=(20, 200, 90))\n"
                             "im." + convert + ".save('" + file + "', compression='" + c.compression + "')\"")) << name;
    const auto expected = extools::MagickRgb(file);
    ASSERT_EQ(expected.size(), 37u * 21 * 3) << name;
    auto l = Read(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << name << ": " << l->reason;
    ASSERT_EQ(l->bitmap.Width(), 37) << name;
    int worst = 0;
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 37; ++x) {
        const TRGB got = l->bitmap.ReadColorAt(x, y);
        const uint8_t* e = &expected[(size_t(y) * 37 + x) * 3];
        worst = std::max({worst, std::abs(got.r - e[0]), std::abs(got.g - e[1]), std::abs(got.b - e[2])});
      }
    EXPECT_LE(worst, c.tolerance) << name;
    EXPECT_EQ(l->alpha != nullptr, c.alpha) << name;
  }
  // YCbCr samples without subsampling, uncompressed, are refused with a reason.
  ASSERT_TRUE(extools::Run("/usr/bin/python3 -c \"from PIL import Image\n"
                           "Image.new('RGB', (5, 3), (200, 30, 60)).convert('YCbCr').save('" + file + "')\""));
  auto l = Read(extools::FileBytes(file));
  EXPECT_TRUE(l->aborted);
  // The reason has to name the photometric, so that a user can see which property of the file was
  // not supported.
  EXPECT_NE(l->reason.find("photometric 6"), std::string::npos) << l->reason;
}

// Built here: a palette picture with an alpha sample keeps its opacity;
// BitsPerSample given once serves every sample; an old-style JPEG whose
// tables stand alone in JPEGInterchangeFormat joins them to its strip.
TEST(TiffReader, PaletteAlphaSingleBitsValueAndSeparateJpegTables) {
  // Reds take places 0 to 255, greens 256 to 511 and blues 512 to 767. Entry 1 is thus pure red
  // and entry 2 pure blue.
  std::vector<uint32_t> map(3 * 256, 0);
  map[1] = 0xFFFF;            // index 1: red
  map[512 + 2] = 0xFFFF;      // index 2: blue
  Ifd pal{.entries = tiffb::Basic(3, 1, {8, 8}, 3), .strips = {Raw({1, 255, 2, 128, 0, 0})}};
  // The pixels are pairs of index and opacity: 1 with 255, 2 with 128 and 0 with 0. The index is
  // looked up in the map while the opacity must pass through unchanged.
  pal.entries.push_back({.tag = 320, .values = map});
  pal.entries.push_back({.tag = 338, .values = {2}});
  auto p = Read(tiffb::Build(false, {pal}));
  ASSERT_FALSE(p->aborted);
  ASSERT_TRUE(p->alpha);
  EXPECT_EQ(p->bitmap.ReadColorAt(0, 0), IEMakeRGB(255, 0, 0));
  EXPECT_EQ(p->alpha->GetValue(0, 0), 255);
  EXPECT_EQ(p->alpha->GetValue(1, 0), 128);
  EXPECT_EQ(p->alpha->GetValue(2, 0), 0);

  Ifd once{.entries = tiffb::Basic(2, 1, {8}, 2), .strips = {Raw({10, 20, 30, 40, 50, 60})}};
  once.entries[5].values = {3};  // three samples, one BitsPerSample value
  // If the single depth were not applied to all three samples, the second pixel would not start at
  // the fourth byte and could not read 40, 50, 60.
  auto o = Read(tiffb::Build(true, {once}));
  ASSERT_FALSE(o->aborted);
  EXPECT_EQ(o->bitmap.ReadColorAt(1, 0), IEMakeRGB(40, 50, 60));

  // A plain return and not a skip, because the first two parts have already been checked and
  // should count as run.
  if (!extools::Have("convert")) return;
  TempDir dir;
  const std::string jpg = dir.File("a.jpg");
  ASSERT_TRUE(extools::Run("convert -size 16x16 xc:'rgb(200,40,40)' -quality 95 '" + jpg + "'"));
  const std::vector<uint8_t> jpeg = extools::FileBytes(jpg);
  // Tables (quantisation and Huffman) into a stream of their own; the rest,
  // frame and scan, into the strip.
  std::vector<uint8_t> tables = {0xFF, 0xD8}, image = {0xFF, 0xD8};
  size_t at = 2;
  // Walks the JPEG segments up to the start of the scan, 0xDA. A segment is a marker of two bytes
  // and a length, high byte first, that includes itself but not the marker. A length field of 67
  // thus means 69 bytes to copy. 0xDB marks quantisation tables and 0xC4 Huffman tables.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const size_t n = 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    auto& to = jpeg[at + 1] == 0xDB || jpeg[at + 1] == 0xC4 ? tables : image;
    to.insert(to.end(), jpeg.begin() + at, jpeg.begin() + at + n);
    at += n;
  }
  // From the scan marker on, the bytes are copied as they are, since the compressed data are not
  // divided into segments with lengths. The end marker of the original comes along with them.
  image.insert(image.end(), jpeg.begin() + at, jpeg.end());
  tables.insert(tables.end(), {0xFF, 0xD9});
  // One block in the file: the strip, then the tables.
  std::vector<uint8_t> block = image;
  block.insert(block.end(), tables.begin(), tables.end());
  Ifd old{.entries = tiffb::Basic(16, 16, {8, 8, 8}, 6, 6), .strips = {block}};
  // The block is stored as one strip, but its byte count is set to the image part alone. The
  // tables follow it, so they start at 8 for the header plus the length of the image part. Without
  // joining the two the strip has no tables and cannot be decoded.
  old.entries.push_back({.tag = 279, .type = 4, .values = {uint32_t(image.size())}});
  old.entries.push_back({.tag = 513, .type = 4, .values = {uint32_t(8 + image.size())}});
  old.entries.push_back({.tag = 514, .type = 4, .values = {uint32_t(tables.size())}});
  const std::vector<uint8_t> file = tiffb::Build(false, {old});
  auto j = Read(file);
  ASSERT_FALSE(j->aborted);
  ASSERT_EQ(j->bitmap.Width(), 16);
  EXPECT_NEAR(j->bitmap.ReadColorAt(5, 5).r, 200, 6);
  EXPECT_NEAR(j->bitmap.ReadColorAt(5, 5).g, 40, 6);

  // Old-style JPEG without RowsPerStrip: two strips, each a whole stream of
  // 8 rows, fill the page one after the other.
  const std::string blue = dir.File("b.jpg");
  ASSERT_TRUE(extools::Run("convert -size 16x8 xc:'rgb(30,40,220)' -quality 95 '" + blue + "'"));
  const std::string red = dir.File("r.jpg");
  ASSERT_TRUE(extools::Run("convert -size 16x8 xc:'rgb(200,40,40)' -quality 95 '" + red + "'"));
  Ifd two{.entries = tiffb::Basic(16, 16, {8, 8, 8}, 6, 6),
          .strips = {extools::FileBytes(red), extools::FileBytes(blue)}};
  auto t = Read(tiffb::Build(false, {two}));
  ASSERT_FALSE(t->aborted);
  EXPECT_NEAR(t->bitmap.ReadColorAt(3, 2).r, 200, 6);
  // Row 13 is row 5 of the second strip. It is blue only if the reader learnt from the first
  // stream that a strip has 8 rows.
  EXPECT_NEAR(t->bitmap.ReadColorAt(3, 13).b, 220, 6);
  EXPECT_NEAR(t->bitmap.ReadColorAt(3, 13).r, 30, 6);
}

// Old-style JPEG strips: a last strip whose frame holds only the rows left
// is whole; a strip whose data end early is damaged, whatever share of its
// rows arrived.
TEST(TiffReader, OldStyleJpegStripsCutShortAreDamaged) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  // Makes a plain JPEG of the given size and returns its bytes. EXPECT is used because ASSERT
  // returns without a value, which a function with a result does not allow. Colour and height are
  // part of the file name, so the pictures made here do not overwrite each other.
  auto jpeg = [&](int w, int h, const char* colour) {
    const std::string f = dir.File(std::string(colour) + std::to_string(h) + ".jpg");
    EXPECT_TRUE(extools::Run("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:'" + colour +
                             "' -sampling-factor 1x1 -quality 95 '" + f + "'"));
    return extools::FileBytes(f);
  };
  const std::vector<uint8_t> tall = jpeg(16, 80, "rgb(200,40,40)");
  // Nine tenths of the data: most rows of the strip, not all.
  const std::vector<uint8_t> cut(tall.begin(), tall.begin() + static_cast<std::ptrdiff_t>(tall.size() * 9 / 10));
  // The cut stream is tried with and without RowsPerStrip, because without the tag the reader has
  // to take the number of rows from the stream itself. The last case has 12 rows in strips of 8,
  // so its second stream holds the 4 rows left.
  const struct {
    const char* name;
    uint32_t height;
    std::vector<std::vector<uint8_t>> strips;
    int32_t rowsPerStrip;  // -1: no tag
    bool damaged;
  } cases[] = {
      {"cut, rows not given", 80, {cut}, -1, true},
      {"cut, rows given", 80, {cut}, 80, true},
      {"whole", 80, {tall}, 80, false},
      {"short last frame", 12, {jpeg(16, 8, "rgb(30,40,220)"), jpeg(16, 4, "rgb(200,40,40)")}, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ifd ifd{.entries = tiffb::Basic(16, c.height, {8, 8, 8}, 6, 6), .strips = c.strips};
    if (c.rowsPerStrip > 0) ifd.entries.push_back({.tag = 278, .type = 4, .values = {uint32_t(c.rowsPerStrip)}});
    auto l = Read(tiffb::Build(false, {ifd}));
    EXPECT_EQ(l->aborted, c.damaged) << l->reason;
    if (c.damaged) {
      EXPECT_FALSE(l->reason.empty());
    } else {
      // Looks at the bottom row, which a load that stopped early would not have filled. The last
      // strip is red in both undamaged cases.
      EXPECT_NEAR(l->bitmap.ReadColorAt(3, static_cast<int32_t>(c.height) - 1).r, 200, 6);
    }
  }
}

// Old-style JPEG progress: several strips report Trunc(i / strips x 100)
// after strip i, a single datastream reports through the JPEG reader's own
// rows; a handler that shrinks the page amid them stops the load either way.
TEST(TiffReader, OldStyleJpegProgressPerStripOrRow) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const std::string f = dir.File("s.jpg");
  ASSERT_TRUE(extools::Run("convert -size 16x8 xc:'rgb(30,40,220)' -sampling-factor 1x1 -quality 95 '" + f + "'"));
  const std::vector<uint8_t> strip = extools::FileBytes(f);
  // One strip of 8 rows reports after each row: 1/8 is 12.5 percent, cut to 12, and so on up to
  // 100. Three strips count from 0, so the last report is 2/3, cut to 66, and 100 does not occur.
  const struct {
    const char* name;
    int strips;
    std::vector<int32_t> events;
  } cases[] = {{"three strips", 3, {0, 33, 66}}, {"one strip", 1, {12, 25, 37, 50, 62, 75, 87, 100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ifd ifd{.entries = tiffb::Basic(16, uint32_t(8 * c.strips), {8, 8, 8}, 6, 6),
            .strips = std::vector<std::vector<uint8_t>>(size_t(c.strips), strip)};
    ifd.entries.push_back({.tag = 278, .type = 4, .values = {8}});
    const auto file = tiffb::Build(false, {ifd});
    for (const bool shrink : {false, true}) {
      auto l = std::make_unique<Loaded>();
      TMemoryStream ms;
      ms.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
      ms.SetPosition(0);
      std::vector<int32_t> events;
      TIOProgressRecord progress;
      progress.Aborting = &l->aborted;
      progress.AbortReason = &l->reason;
      progress.OnProgress = [&](TObject*, int32_t per) {
        events.push_back(per);
        // A report of 0 is left alone so that the page changes amid the work. The check of the
        // width limits the change to one time, since the page is then 2 wide.
        if (shrink && per > 0 && l->bitmap.Width() > 2) l->bitmap.Allocate(2, 2, ie24RGB);
      };
      ReadTiffStream(ms, l->bitmap, l->params, progress, l->alpha, l->count, TiffReadOptionsFor(l->params));
      // Without the change the events must match exactly, and the bottom row must be filled. With
      // it any reason will do, as strips and rows are handled in different places.
      if (!shrink) {
        EXPECT_FALSE(l->aborted) << l->reason;
        EXPECT_EQ(events, c.events);
        EXPECT_NEAR(l->bitmap.ReadColorAt(3, 8 * c.strips - 1).b, 220, 6);
      } else {
        EXPECT_TRUE(l->aborted);
        EXPECT_FALSE(l->reason.empty());
      }
    }
  }
}

// Every orientation code turns a page upright as ImageMagick's auto-orient
// shows it, in TIFF and in JPEG, alpha with its pixels; the orientation left
// for a writer is then 1.
TEST(TiffReader, OrientationCodesTurnTiffAndJpegPicturesUpright) {
  if (!extools::Have("convert") || !extools::Have("exiftool")) GTEST_SKIP() << "ImageMagick or exiftool missing";
  TiffHooksGuard hooks;
  TempDir dir;
  // The names are in the order of the orientation codes, starting with code 1.
  const char* names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                         "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
  // 5 x 3 blocks of 8 pixels, each its own colour, so that JPEG keeps them.
  const std::string base = dir.File("base.png");
  // A picture of 5 x 3 pixels is scaled to 40 x 24. Red rises to the right, green downwards and
  // blue alternates, so a turn or mirroring puts different colours in place. The opacity follows
  // the columns and has to turn along with them.
  ASSERT_TRUE(extools::Run("convert -size 5x3 xc: -alpha set -channel RGBA -fx 'i/w' -channel R -fx 'i/w' "
                           "-channel G -fx 'j/h' -channel B -fx '(i+j)%2' +channel -scale 800% '" + base + "'"));
  for (int code = 1; code <= 8; ++code) {
    for (const char* ext : {"tif", "jpg"}) {
      const std::string file = dir.File(std::to_string(code) + "." + ext);
      ASSERT_TRUE(extools::Run("convert '" + base + "' -orient " + names[code - 1] + " -quality 100 '" + file + "'"));
      // ImageMagick keeps a JPEG's orientation only in an EXIF block.
      if (std::string(ext) == "jpg") {
        ASSERT_TRUE(extools::Run("exiftool -overwrite_original -n -Orientation=" + std::to_string(code) + " '" + file +
                                 "'"));
      }
      const auto expected = extools::MagickRgb(file);
      const bool tiff = std::string(ext) == "tif";
      auto l = std::make_unique<Loaded>();
      TMemoryStream ms;
      const auto bytes = extools::FileBytes(file);
      ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      ms.SetPosition(0);
      TIOProgressRecord progress;
      progress.Aborting = &l->aborted;
      if (tiff) {
        // The two readers have separate switches for this, so each branch sets its own. Without
        // the switch the page would keep the orientation it was stored in.
        l->params.TiffEnableAdjustOrientation = true;
        ReadTiffStream(ms, l->bitmap, l->params, progress, l->alpha, l->count);
      } else {
        l->params.EnableAdjustOrientation = true;
        ReadJpegStream(ms, l->bitmap, l->params, progress, JpegReadOptionsFor());
      }
      const std::string what = std::string(ext) + " " + std::to_string(code);
      ASSERT_FALSE(l->aborted) << what;
      // Codes 5 to 8 swap rows and columns, so a page of 40 x 24 becomes 24 x 40.
      const int w = code >= 5 ? 24 : 40, h = code >= 5 ? 40 : 24;
      ASSERT_EQ(l->bitmap.Width(), w) << what;
      ASSERT_EQ(l->bitmap.Height(), h) << what;
      ASSERT_EQ(expected.size(), size_t(w) * h * 3) << what;
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TRGB got = l->bitmap.ReadColorAt(x, y);
          const uint8_t* e = &expected[(size_t(y) * w + x) * 3];
          worst = std::max({worst, std::abs(got.r - e[0]), std::abs(got.g - e[1]), std::abs(got.b - e[2])});
        }
      // The TIFF must match exactly. The JPEG is lossy and two decoders are compared, so it may
      // differ by up to 24, still far less than a misplaced block would give.
      EXPECT_LE(worst, tiff ? 0 : 24) << what;
      // Both fields must say 1 after the turn. If an old code stayed behind, a writer would store
      // it with the upright rows and the next reader would turn them again.
      EXPECT_EQ(l->params.TiffOrientation, 1) << what;
      EXPECT_EQ(l->params.ExifOrientation, 1) << what;
      if (tiff) {
        ASSERT_TRUE(l->alpha) << what;
        const auto a = extools::MagickAlpha(file);
        ASSERT_EQ(a.size(), size_t(w) * h) << what;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) wrong += l->alpha->GetValue(x, y) != a[size_t(y) * w + x];
        EXPECT_EQ(wrong, 0) << what;
      }
    }
  }
}

TEST(TiffReader, LoadsThroughTheIOComponentByExtension) {
  if (!extools::Have("convert")) GTEST_SKIP();
  TempDir dir;
  const std::string file = dir.File("p.tiff");
  // Two pictures in one command become two pages of a single file, the first red and the second
  // blue.
  ASSERT_TRUE(extools::Run("convert -size 9x5 xc:red xc:blue '" + file + "'"));
  // Registered before the loads and the extension checks below, which depend on the TIFF format
  // being known to the library.
  IERegisterFormat(ioftTiff);
  TIEBitmap bitmap;
  TDudarEzIO io;
  io.AttachBitmap(&bitmap);
  // Selects the second page. The load still returns the number of pages in the file, 2, and the
  // blue pixel shows which of them was read.
  io.Params().TiffImageIndex = 1;
  EXPECT_EQ(io.LoadFromFileTiff(file), 2);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(bitmap.Width(), 9);
  EXPECT_EQ(bitmap.ReadColorAt(2, 2).b, 255);
  EXPECT_EQ(io.Params().ImageCount, 2);
  EXPECT_TRUE(IsReadableExtension(std::string("x.tif")));
  // The check of extensions must ignore case and accept both spellings.
  EXPECT_TRUE(IsReadableExtension(std::string("x.TIFF")));
}

}  // namespace
