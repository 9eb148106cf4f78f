#include "imaging/io/codecs/ccitt_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "imaging/io/codecs/tiff_lzw_encoder.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

enum class Scheme { Huffman, G3_1D, G3_2D, G4 };

using Rows = std::vector<std::vector<uint8_t>>;  // encoder layout: 1 = black

std::vector<uint8_t> encode(const Rows& rows, int32_t width, Scheme scheme, int32_t fillOrder) {
  TMemoryStream s;
  TCcittEncodeState st;
  for (const auto& r : rows) {
    switch (scheme) {
      case Scheme::Huffman: EncodeCcittHuffmanRow(r.data(), width, s, fillOrder); break;
      case Scheme::G3_1D: EncodeCcittRow1D(r.data(), width, s, fillOrder, st, true); break;
      case Scheme::G3_2D: EncodeCcittG3Row(r.data(), width, s, fillOrder, st); break;
      case Scheme::G4: EncodeCcittG4Row(r.data(), width, s, fillOrder, st); break;
    }
  }
  if (scheme == Scheme::G3_2D) EncodeCcittG3Row(nullptr, width, s, fillOrder, st);
  if (scheme == Scheme::G4) EncodeCcittG4Row(nullptr, width, s, fillOrder, st);
  if (scheme == Scheme::G3_1D) FlushCcittPending(s, fillOrder, st);
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return {p, p + s.Size()};
}

// Decoded rows come back with 1 = white.
Rows decode(const std::vector<uint8_t>& data, int32_t width, int32_t height, Scheme scheme, int32_t fillOrder) {
  const size_t rb = static_cast<size_t>(width + 7) / 8;
  Rows out(height, std::vector<uint8_t>(rb));
  std::vector<uint8_t> ref(rb, 0xFF);
  int64_t pos = 0;
  std::span<const uint8_t> d(data);
  for (int32_t y = 0; y < height; ++y) {
    switch (scheme) {
      case Scheme::Huffman:
        pos += DecodeCcittHuffmanRow(out[y], pos <= static_cast<int64_t>(d.size()) ? d.subspan(pos) : d.last(0),
                                     fillOrder, width);
        break;
      case Scheme::G3_1D: pos = DecodeCcittRow1D(out[y], d, fillOrder, pos, width); break;
      case Scheme::G3_2D: pos = DecodeCcittRow2D(out[y], d, false, fillOrder, pos, ref, width); break;
      case Scheme::G4: pos = DecodeCcittRow2D(out[y], d, false, fillOrder, pos, ref, width); break;
    }
  }
  return out;
}

// Inverts a row and clears the padding bits, so rows compare in the
// encoder's layout.
std::vector<uint8_t> invert(std::vector<uint8_t> r, int32_t width) {
  for (auto& b : r) b = static_cast<uint8_t>(~b);
  if (width % 8) r.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
  return r;
}

Rows randomRows(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t rb = static_cast<size_t>(width + 7) / 8;
  Rows rows(height, std::vector<uint8_t>(rb, 0));
  for (int32_t y = 0; y < height; ++y) {
    auto& r = rows[y];
    switch (y % 6) {
      case 0:  // noise
        for (auto& b : r) b = static_cast<uint8_t>(rng());
        break;
      case 1:  // all black
        std::fill(r.begin(), r.end(), 0xFF);
        break;
      case 2:  // all white
        break;
      default: {  // long runs of random length, often similar to the row above
        if (y > 0 && rng() % 2) r = rows[y - 1];
        int32_t x = 0;
        bool black = rng() % 2;
        while (x < width) {
          const int32_t run = 1 + static_cast<int32_t>(rng() % (rng() % 3 ? 40 : 3000));
          if (black)
            for (int32_t i = x; i < std::min(width, x + run); ++i) r[i >> 3] |= uint8_t(0x80 >> (i & 7));
          else if (rng() % 3 == 0)
            for (int32_t i = x; i < std::min(width, x + run); ++i) r[i >> 3] &= uint8_t(~(0x80 >> (i & 7)));
          x += run;
          black = !black;
        }
      }
    }
    if (width % 8) r.back() &= static_cast<uint8_t>(0xFF << (8 - width % 8));
  }
  return rows;
}

TEST(CcittCodec, RoundTripsEveryScheme) {
  struct Case {
    Scheme scheme;
    int32_t width, height, fillOrder;
  };
  const Case cases[] = {
      {Scheme::Huffman, 1728, 24, 1}, {Scheme::Huffman, 13, 12, 2},  {Scheme::G3_1D, 1728, 24, 1},
      {Scheme::G3_1D, 5000, 12, 2},   {Scheme::G3_2D, 1728, 30, 1},  {Scheme::G3_2D, 6001, 18, 2},
      {Scheme::G4, 1728, 30, 1},      {Scheme::G4, 7, 13, 1},        {Scheme::G4, 6001, 24, 2},
      {Scheme::G4, 1, 6, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scheme " << int(c.scheme) << " width " << c.width << " fill " << c.fillOrder);
    const Rows rows = randomRows(c.width, c.height, static_cast<uint32_t>(c.width * 7 + c.height));
    const auto data = encode(rows, c.width, c.scheme, c.fillOrder);
    const Rows back = decode(data, c.width, c.height, c.scheme, c.fillOrder);
    for (int32_t y = 0; y < c.height; ++y) ASSERT_EQ(invert(back[y], c.width), rows[y]) << "row " << y;
  }
}

TEST(CcittCodec, RunCodesFollowT4) {
  // 2,561 white pixels: the 2,560 make-up code, then the terminating code of 1.
  std::vector<uint8_t> row(321, 0);
  row.back() = 0x7F;  // pixel 2560 white, then 7 black
  TMemoryStream s;
  EncodeCcittHuffmanRow(row.data(), 2568, s, 1);
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  // 000000011111 (2560) 000111 (white 1) 00011 (black 7)
  // = 00000001 11110001 11000110 (padded)
  ASSERT_EQ(s.Size(), 3);
  EXPECT_EQ(p[0], 0x01);
  EXPECT_EQ(p[1], 0xF1);
  EXPECT_EQ(p[2], 0xC6);

  // An all-black row starts with a white run of 0 (00110101).
  std::vector<uint8_t> black(1, 0xFF);
  TMemoryStream b;
  EncodeCcittHuffmanRow(black.data(), 8, b, 1);
  ASSERT_GE(b.Size(), 1);
  EXPECT_EQ(static_cast<const uint8_t*>(b.Memory())[0], 0x35);
}

TEST(CcittCodec, HuffmanRowsUseWholeBytes) {
  // White 3 (1000), black 1 (010), white 4 (1011): 11 bits, 2 bytes.
  const std::vector<uint8_t> data = {0b10000101, 0b01100000, 0xFF};
  std::vector<uint8_t> row(1);
  EXPECT_EQ(DecodeCcittHuffmanRow(row, data, 1, 8), 2);
  EXPECT_EQ(row[0], 0b11101111);
}

TEST(CcittCodec, FillOrder2IsTheBitReversedData) {
  const Rows rows = randomRows(300, 20, 5);
  auto data = encode(rows, 300, Scheme::G4, 1);
  for (auto& b : data) b = IEBitReverseTable[b];
  const Rows back = decode(data, 300, 20, Scheme::G4, 2);
  for (int y = 0; y < 20; ++y) EXPECT_EQ(invert(back[y], 300), rows[y]);
}

TEST(CcittCodec, Group3RowsTaggedOneDimensionalAndFillBits) {
  // Every row of a 2-D Group 3 file may carry tag 1; the ends of line may be
  // preceded by fill bits.
  const int32_t width = 40;
  const Rows rows = randomRows(width, 6, 9);
  TMemoryStream s;
  TCcittEncodeState st;
  for (const auto& r : rows) {
    TMemoryStream row;
    TCcittEncodeState rs;
    EncodeCcittRow1D(r.data(), width, row, 1, rs);
    FlushCcittPending(row, 1, rs);
    // EOL with 4 fill bits (0000 000000000001), tag 1, row, padded.
    const uint8_t eol[2] = {0x00, 0x01};
    std::vector<uint8_t> bits;
    s.WriteBuffer(eol, 2);
    // tag bit 1 then the row bytes shifted by one bit.
    const auto* p = static_cast<const uint8_t*>(row.Memory());
    uint8_t carry = 0x80;
    for (int64_t i = 0; i < row.Size(); ++i) {
      const uint8_t out = static_cast<uint8_t>(carry | (p[i] >> 1));
      s.WriteBuffer(&out, 1);
      carry = static_cast<uint8_t>(p[i] << 7);
    }
    s.WriteBuffer(&carry, 1);
  }
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  const std::vector<uint8_t> data(p, p + s.Size());
  // Rows end early or late by a few 0 bits: with eolCoded the zero runs are
  // ends of line.
  const size_t rb = (width + 7) / 8;
  std::vector<uint8_t> ref(rb, 0xFF), out(rb);
  int64_t pos = 0;
  for (const auto& r : rows) {
    pos = DecodeCcittRow2D(out, data, true, 1, pos, ref, width);
    EXPECT_EQ(invert(out, width), r);
  }
}

TEST(CcittCodec, HostileDataEndsRowsAndNeverOverReads) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> data(rng() % 64);
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 ? rng() : 0);
    const int32_t width = 1 + static_cast<int32_t>(rng() % 3000);
    std::vector<uint8_t> row((width + 7) / 8), ref((width + 7) / 8, 0xFF);
    int64_t pos = 0;
    // A row the data do not hold is lost (-1): the page ends there.
    for (int y = 0; y < 8; ++y) {
      const int64_t next = DecodeCcittRow2D(row, data, round % 2, 1 + round % 2, pos, ref, width);
      if (next < 0) break;
      EXPECT_GE(next, pos);
      pos = next;
    }
    pos = 0;
    for (int y = 0; y < 8 && pos >= 0; ++y) pos = DecodeCcittRow1D(row, data, 1, pos, width);
    EXPECT_LE(DecodeCcittHuffmanRow(row, data, 2, width), static_cast<int64_t>(data.size()) + 5);
  }
  // Fill bits of any length before a row's end of line; a code word no table
  // holds ("000000001") loses the row.
  // 48 fill bits, an end of line, white 12 ("001000"), black 2 ("11").
  const std::vector<uint8_t> filled = {0, 0, 0, 0, 0, 0, 0x00, 0x12, 0x30};
  std::vector<uint8_t> row8(2);
  EXPECT_GT(DecodeCcittRow1D(row8, filled, 1, 0, 14), 0);
  EXPECT_EQ(row8[0], 0xFF);
  EXPECT_EQ(row8[1] & 0xFC, 0xF0);
  const std::vector<uint8_t> bad = {0x00, 0x10, 0x08};
  EXPECT_EQ(DecodeCcittRow1D(row8, bad, 1, 0, 14), -1);
  // A row buffer too small for the width is left alone.
  std::vector<uint8_t> small(1, 0x55), ref(1, 0xFF);
  const std::vector<uint8_t> data = {0x00, 0x12};
  EXPECT_EQ(DecodeCcittRow2D(small, data, false, 1, 3, ref, 100), 3);
  EXPECT_EQ(small[0], 0x55);
}

// Uncompressed mode: zero-prefix codes move the coding position (length 1 to
// 5 by the length, 6 by 5) until an exit code (length 7 to 11) gives the
// colour; the pixels are left white.
TEST(CcittCodec, UncompressedModeMovesThePositionOnly) {
  const std::string cases[] = {
      "0000001111" "000001" "001" "0000001" "0",
      "000000001111" "01" "000001" "1" "00000001" "0",
  };
  for (const std::string& bits : cases) {
    std::vector<uint8_t> data((bits.size() + 7) / 8 + 2, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i] == '1') data[i / 8] |= uint8_t(0x80 >> (i % 8));
    std::vector<uint8_t> row(1, 0), ref(1, 0xFF);
    EXPECT_EQ(DecodeCcittRow2D(row, data, false, 1, 0, ref, 8), int64_t(bits.size())) << bits;
    EXPECT_EQ(row[0], 0xFF) << bits;
  }
}

// Strips written by tiffcp decode to the pixels of the picture it was given.
TEST(CcittCodec, DecodesTiffcpStrips) {
  if (!extools::Have("tiffcp") || !extools::Have("/usr/bin/python3")) GTEST_SKIP() << "tiffcp or python3 missing";
  // A folder of its own: runs of the tests side by side must not share files.
  const TempDir tmp;
  const std::string& dir = tmp.Path();
  const std::string src = dir + "/ccitt_src.tif";
  const std::string make =
      "/usr/bin/python3 -c \"\nfrom PIL import Image, ImageDraw\nim = Image.new('1', (523, 91), 1)\n"
      "d = ImageDraw.Draw(im)\nd.ellipse((10, 5, 300, 80), fill=0)\nd.rectangle((320, 0, 522, 40), fill=0)\n"
      "d.text((330, 50), 'Fax 0123', fill=0)\nd.line((0, 90, 522, 0), fill=1, width=3)\n"
      "im.save('" +
      src + "')\"";
  ASSERT_TRUE(extools::Run(make));
  auto pixels = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; sys.stdout.buffer.write(Image.open('" +
                                 src + "').tobytes())\"");
  const int32_t width = 523, height = 91;
  const size_t rb = (width + 7) / 8;
  ASSERT_EQ(pixels.size(), rb * height);
  struct Case {
    const char* option;
    Scheme scheme;
    int32_t fillOrder;
  };
  const Case cases[] = {{"g4", Scheme::G4, 1},           {"g4 -f lsb2msb", Scheme::G4, 2},
                        {"g3:1d", Scheme::G3_1D, 1},     {"g3:2d", Scheme::G3_2D, 1},
                        {"g3:2d:fill", Scheme::G3_2D, 1}, {"g3:1d:fill -f lsb2msb", Scheme::G3_1D, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string out = dir + "/ccitt_out.tif";
    ASSERT_TRUE(extools::Run("tiffcp -c " + std::string(c.option) + " -r 1000 '" + src + "' '" + out + "'"));
    const auto strip = extools::Capture(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open('" + out +
        "'); o = im.tag_v2[273][0]; n = im.tag_v2[279][0]; f = open('" + out +
        "', 'rb'); f.seek(o); sys.stdout.buffer.write(f.read(n))\"");
    ASSERT_FALSE(strip.empty());
    std::vector<uint8_t> ref(rb, 0xFF);
    std::vector<uint8_t> row(rb);
    int64_t pos = 0;
    for (int32_t y = 0; y < height; ++y) {
      if (c.scheme == Scheme::G3_1D)
        pos = DecodeCcittRow1D(row, strip, c.fillOrder, pos, width);
      else
        pos = DecodeCcittRow2D(row, strip, std::string(c.option).find("fill") != std::string::npos, c.fillOrder,
                               pos, ref, width);
      // The source is min-is-black, so its set bits are coded as black runs.
      std::vector<uint8_t> want(pixels.begin() + y * rb, pixels.begin() + (y + 1) * rb);
      for (auto& b : want) b = static_cast<uint8_t>(~b);
      if (width % 8) {
        row.back() |= static_cast<uint8_t>(0xFF >> (width % 8));
        want.back() |= static_cast<uint8_t>(0xFF >> (width % 8));
      }
      ASSERT_EQ(row, want) << "row " << y;
    }
  }
}

TEST(TiffLzwEncoder, StepsWidthsAndClearsLikeTheReaders) {
  // Code streams long enough to pass every width and several table resets
  // decode through tiffcp (uncompressing them) to the same bytes.
  if (!extools::Have("tiffcp") || !extools::Have("/usr/bin/python3")) GTEST_SKIP() << "tiffcp or python3 missing";
  std::mt19937 rng(11);
  std::vector<uint8_t> bytes(300 * 400);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 977 < 500 ? rng() % 7 : rng());
  const auto code = TiffLzwEncodeBlock(bytes);
  // Split over calls, the stream is the same.
  TMemoryStream s;
  TTiffLzwEncodeState* st = nullptr;
  for (size_t i = 0; i < bytes.size(); i += 1234)
    TiffLzwEncode(bytes.data() + i, static_cast<int32_t>(std::min<size_t>(1234, bytes.size() - i)), s, st);
  TiffLzwEncode(nullptr, 0, s, st);
  EXPECT_EQ(st, nullptr);
  ASSERT_EQ(s.Size(), static_cast<int64_t>(code.size()));
  EXPECT_EQ(std::memcmp(s.Memory(), code.data(), code.size()), 0);

  // A one-strip 8-bit grey TIFF around the code, decoded by libtiff.
  TByteWriter w;
  w.Bytes("II", 2);
  w.U16LE(42);
  w.U32LE(8);
  const uint16_t n = 8;
  w.U16LE(n);
  const uint32_t dataAt = 8 + 2 + n * 12 + 4;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    w.U16LE(tag);
    w.U16LE(type);
    w.U32LE(count);
    w.U32LE(value);
  };
  entry(256, 4, 1, 300);
  entry(257, 4, 1, 400);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 5);
  entry(262, 3, 1, 1);
  entry(273, 4, 1, dataAt);
  entry(278, 4, 1, 400);
  entry(279, 4, 1, static_cast<uint32_t>(code.size()));
  w.U32LE(0);
  w.Bytes(code.data(), code.size());
  const TempDir tmp;
  const std::string in = tmp.File("lzw_in.tif"), out = tmp.File("lzw_out.tif");
  FILE* f = std::fopen(in.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(w.Data().data(), 1, w.Size(), f);
  std::fclose(f);
  ASSERT_TRUE(extools::Run("tiffcp -c none '" + in + "' '" + out + "'"));
  const auto file = extools::FileBytes(out);
  const auto plain = extools::Capture(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; sys.stdout.buffer.write(Image.open('" + out +
      "').tobytes())\"");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(plain, bytes);
}

}  // namespace
