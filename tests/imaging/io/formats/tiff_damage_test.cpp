// TIFF strips of every compression cut at every length and damaged: the load
// gives the stored picture or fails with a reason; and bytes stored least
// significant bit first read alike in every compression.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <functional>
#include <tuple>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/core/utils.h"
#include "imaging/io/codecs/ccitt_codec.h"
#include "imaging/io/formats/tiff_reader.h"
#include "tests/imaging/io/tiff_builder.h"
#include "tests/imaging/io/tiff_hooks_guard.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tiffb::Entry;
using tiffb::Ifd;

struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TIEMask> alpha;
  std::atomic<bool> aborted{false};
  std::string reason;
  int32_t count = -1;
  // Every pixel, row by row, as red values.
  Bytes Pixels() {
    Bytes out;
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) out.push_back(bitmap.ReadColorAt(x, y).r);
    return out;
  }
};

std::unique_ptr<Loaded> Read(const Bytes& bytes) {
  auto l = std::make_unique<Loaded>();
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  progress.AbortReason = &l->reason;
  ReadTiffStream(ms, l->bitmap, l->params, progress, l->alpha, l->count, TiffReadOptionsFor(l->params));
  return l;
}

Bytes FileBytes(const std::string& name) {
  std::ifstream f(std::string(TEST_DATA_DIR) + "/damaged/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes Reversed(Bytes b) {
  for (uint8_t& v : b) IEReverseBitsInByte(v);
  return b;
}

// LZW codes of 9 bits, most significant bit first.
Bytes LzwCodes(const std::vector<uint32_t>& codes) {
  Bytes out((codes.size() * 9 + 7) / 8, 0);
  size_t bit = 0;
  for (uint32_t code : codes)
    for (int b = 8; b >= 0; --b, ++bit)
      if ((code >> b) & 1) out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  return out;
}

constexpr int32_t kW = 23, kH = 7;

// A one-bit page (1 = black) with runs of every length up to the width.
std::vector<Bytes> FaxRows() {
  std::vector<Bytes> rows(kH, Bytes((kW + 7) / 8, 0));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if ((x * (y + 1) / 5 + y) % 3 == 0) rows[y][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return rows;
}

Bytes FaxStrip(int compression, bool twoDimensional) {
  TMemoryStream s;
  TCcittEncodeState st;
  for (const Bytes& r : FaxRows()) {
    if (compression == 2) EncodeCcittHuffmanRow(r.data(), kW, s, 1);
    else if (compression == 4) EncodeCcittG4Row(r.data(), kW, s, 1, st);
    else if (twoDimensional) EncodeCcittG3Row(r.data(), kW, s, 1, st);
    else EncodeCcittRow1D(r.data(), kW, s, 1, st, true);
  }
  if (compression == 4) EncodeCcittG4Row(nullptr, kW, s, 1, st);
  else if (twoDimensional) EncodeCcittG3Row(nullptr, kW, s, 1, st);
  else if (compression == 3) FlushCcittPending(s, 1, st);
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return {p, p + s.Size()};
}

struct Strip {
  const char* name;
  std::vector<Entry> entries;
  Bytes data;
};

// One strip of each compression the reader decodes, for a small page.
std::vector<Strip> Strips() {
  std::vector<Strip> out;
  for (auto [name, compression, twoD] : {std::tuple{"modified Huffman", 2, false}, std::tuple{"Group 3", 3, false},
                                         std::tuple{"Group 3 2-D", 3, true}, std::tuple{"Group 4", 4, false}}) {
    Strip s{name, tiffb::Basic(kW, kH, {1}, 0, uint32_t(compression)), FaxStrip(compression, twoD)};
    if (twoD) s.entries.push_back({.tag = 292, .type = 4, .values = {1}});
    out.push_back(s);
  }
  Bytes grey(5 * 4);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 37 % 7 * 40);
  uLongf zlen = compressBound(grey.size());
  Bytes z(zlen);
  compress(z.data(), &zlen, grey.data(), grey.size());
  z.resize(zlen);
  out.push_back({"Deflate", tiffb::Basic(5, 4, {8}, 1, 8), z});
  std::vector<uint32_t> codes = {256};
  codes.insert(codes.end(), grey.begin(), grey.end());
  codes.push_back(257);
  const Bytes lzw = LzwCodes(codes);
  out.push_back({"LZW", tiffb::Basic(5, 4, {8}, 1, 5), lzw});
  Bytes packBits;
  for (int y = 0; y < 4; ++y) {
    packBits.push_back(0x01);
    packBits.insert(packBits.end(), grey.begin() + y * 5, grey.begin() + y * 5 + 2);
    packBits.push_back(0xFE);
    packBits.push_back(grey[size_t(y) * 5 + 2]);
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 3; x < 5; ++x) grey[size_t(y) * 5 + size_t(x)] = grey[size_t(y) * 5 + 2];
  out.push_back({"PackBits", tiffb::Basic(5, 4, {8}, 1, 32773), packBits});
  return out;
}

Bytes Build(const Strip& s, const Bytes& data, int fillOrder = 1) {
  Ifd ifd{.entries = s.entries, .strips = {data}};
  if (fillOrder != 1) ifd.entries.push_back({.tag = 266, .values = {uint32_t(fillOrder)}});
  return tiffb::Build(false, {ifd});
}

}  // namespace

// A strip cut anywhere gives the stored picture (only trailing end codes
// went) or fails with a reason: never rows that pass for read.
TEST(TiffDamage, StripsCutAtEveryLength) {
  TiffHooksGuard hooks;
  for (const Strip& s : Strips()) {
    SCOPED_TRACE(s.name);
    const auto whole = Read(Build(s, s.data));
    ASSERT_FALSE(whole->aborted) << whole->reason;
    const Bytes want = whole->Pixels();
    // A byte count of 0 stands for no count (the strip runs to the end).
    for (size_t n = 1; n < s.data.size(); ++n) {
      SCOPED_TRACE(n);
      const auto cut = Read(Build(s, Bytes(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(n))));
      if (cut->aborted)
        EXPECT_FALSE(cut->reason.empty());
      else
        EXPECT_EQ(cut->Pixels(), want);
    }
  }
}

// Bytes no encoder writes fail the load: fax code words no table holds (the
// decoder used to skip them and resynchronise on the next code that fits),
// and LZW codes not yet in the table.
TEST(TiffDamage, DamagedStripsFail) {
  TiffHooksGuard hooks;
  const std::vector<Strip> strips = Strips();
  auto named = [&](const std::string& n) {
    for (const Strip& s : strips)
      if (n == s.name) return s;
    return strips[0];
  };
  // Eight rows of white 23 ("0000100"), each after `lead`, on bytes of
  // their own; the third holds `bad` instead.
  auto whiteRows = [](const std::string& lead, const std::string& bad) {
    Bytes out;
    for (int y = 0; y < 8; ++y) {
      std::string row = lead + (y == 2 ? bad : "0000100");
      row.resize((row.size() + 7) / 8 * 8, '0');
      for (size_t i = 0; i < row.size(); i += 8) out.push_back(static_cast<uint8_t>(std::stoi(row.substr(i, 8), nullptr, 2)));
    }
    return out;
  };
  auto withSingles = [](std::vector<uint32_t> codes, int n) {
    codes.insert(codes.end(), size_t(n), 7);
    codes.push_back(257);
    return codes;
  };
  struct Case {
    const char* strip;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      // Nine bits "000000001" are no run code of either colour: here in
      // place of the third of eight white rows (the page has seven).
      {"Group 3", [&](Bytes& b) { b = whiteRows("000000000001", "000000001"); }},
      {"modified Huffman", [&](Bytes& b) { b = whiteRows("", "000000001"); }},
      // Twelve zero bits are no code of Group 4 data.
      {"Group 4", [](Bytes& b) { b.insert(b.begin() + 2, {0x00, 0x00}); }},
      {"Group 3 2-D", [](Bytes& b) { b.insert(b.begin() + 6, {0x00, 0x80}); }},
      // Code 300 after the first byte (the next free code is 258), and the
      // next free code right after the clear code.
      // Either left out, the rest would fill the page.
      {"LZW", [&](Bytes& b) { b = LzwCodes(withSingles({256, 7, 300}, 19)); }},
      {"LZW", [&](Bytes& b) { b = LzwCodes(withSingles({256, 258}, 20)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strip);
    const Strip s = named(c.strip);
    Bytes data = s.data;
    c.damage(data);
    const auto l = Read(Build(s, data));
    EXPECT_TRUE(l->aborted);
    EXPECT_FALSE(l->reason.empty());
  }
  // Undamaged, the same rows load.
  EXPECT_FALSE(Read(Build(named("Group 3"), whiteRows("000000000001", "0000100")))->aborted);
  EXPECT_FALSE(Read(Build(named("modified Huffman"), whiteRows("", "0000100")))->aborted);
  // A Group 4 page with five damaged bytes, as a file of another program.
  const auto page = Read(FileBytes("bad_g4.tif"));
  EXPECT_TRUE(page->aborted);
  EXPECT_EQ(page->reason, "TIFF: damaged compressed row");
}

// Bytes stored least significant bit first are the same picture in every
// compression (JPEG data are never stored so).
TEST(TiffDamage, FillOrder2InEveryCompression) {
  TiffHooksGuard hooks;
  std::vector<Strip> strips = Strips();
  strips.push_back({"none", tiffb::Basic(4, 2, {8}, 1), {1, 2, 3, 4, 200, 100, 50, 25}});
  for (const Strip& s : strips) {
    SCOPED_TRACE(s.name);
    const auto msb = Read(Build(s, s.data));
    const auto lsb = Read(Build(s, Reversed(s.data), 2));
    ASSERT_FALSE(msb->aborted);
    ASSERT_FALSE(lsb->aborted) << lsb->reason;
    EXPECT_EQ(lsb->Pixels(), msb->Pixels());
  }
}
