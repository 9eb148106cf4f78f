/*
 * Checks the Targa reader and writer on streams in memory and against other programs. Input bytes
 * come from a header description turned into a file by MakeTga, from the writer through
 * WriteBytes, or from ImageMagick and Pillow; ReadBytes then decodes them into a Loaded. The
 * results are compared with the source picture, with values worked out by hand, or with what the
 * other program decodes. Test pictures for mapped formats use few enough colours to fit their
 * colour map, so those comparisons can be exact. Tests that call ImageMagick are skipped where its
 * convert program is not found.
 */
#include "imaging/io/formats/tga_filter.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <functional>
#include <limits>
#include <vector>

#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "platform/byte_reader.h"
#include "platform/sysutils.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/magick_pictures.h"
#include "tests/unicode/temp_dir.h"

namespace {

// Describes a Targa file field by field. The defaults give an uncompressed true-colour picture of
// 4 x 2 pixels at 24 bits, stored top row first, which needs 4 * 2 * 3 = 24 bytes of data. Nothing
// ties the sizes of map and data to the header fields, so a test can make a header promise more
// than the file holds.
struct TgaSpec {
  uint8_t mapType = 0, imageType = 2, mapEntrySize = 0, depth = 24, descriptor = 0x20;
  uint16_t mapFirst = 0, mapLength = 0, width = 4, height = 2;
  std::vector<uint8_t> id, map, data, extension;
  uint32_t extensionOffset = 0;  // 0: no footer at all
};

// Writes the 18-byte header, then the id, colour map, pixels and extension back to back in the
// order the format lays down. The id length is taken from the vector, while the other lengths are
// written just as the spec gives them, right or wrong.
std::vector<uint8_t> MakeTga(const TgaSpec& s) {
  TByteWriter w;
  w.U8(static_cast<uint8_t>(s.id.size()));
  w.U8(s.mapType);
  w.U8(s.imageType);
  w.U16LE(s.mapFirst);
  w.U16LE(s.mapLength);
  w.U8(s.mapEntrySize);
  // These two words are the picture's x and y origin, left at zero.
  w.U16LE(0);
  w.U16LE(0);
  w.U16LE(s.width);
  w.U16LE(s.height);
  w.U8(s.depth);
  w.U8(s.descriptor);
  for (const auto* part : {&s.id, &s.map, &s.data, &s.extension}) w.Bytes(part->data(), part->size());
  // The footer is 26 bytes: the extension offset, a zero developer offset, and the signature of 17
  // characters with its closing zero byte. The offset counts from the start of the file and is not
  // checked here against where the extension really lies.
  if (s.extensionOffset) {
    w.U32LE(s.extensionOffset);
    w.U32LE(0);
    w.Bytes("TRUEVISION-XFILE.", 18);
  }
  return w.Data();
}

// Lives on the heap behind a unique_ptr because the atomic flag can be neither copied nor moved.
// alpha stays null when the reader finds no alpha channel.
struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TIEMask> alpha;
  std::atomic<bool> aborted{false};
};

// Runs the reader over the bytes and returns whatever it produced, even after a failure: the
// caller has to look at aborted before using the bitmap. An empty vector gives an empty stream,
// which the test of cut headers relies on.
std::unique_ptr<Loaded> ReadBytes(const std::vector<uint8_t>& bytes) {
  auto l = std::make_unique<Loaded>();
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, so the reader would otherwise start with nothing left
  // to read.
  ms.SetPosition(0);
  TIOProgressRecord progress;
  progress.Aborting = &l->aborted;
  ReadTgaStream(ms, l->bitmap, l->params, progress, l->alpha);
  return l;
}

// params is taken by reference and not const because the writer puts back what it really used;
// WriterDefaultsAndFooter reads those values afterwards. A failed write is reported with EXPECT,
// since ASSERT cannot leave a function that returns a value.
std::vector<uint8_t> WriteBytes(TIEBitmap& b, TIOParamsVals& params, TIEMask* alpha = nullptr) {
  TMemoryStream ms;
  std::atomic<bool> aborted{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborted;
  WriteTgaStream(ms, b, params, alpha, progress);
  EXPECT_FALSE(aborted);
  std::vector<uint8_t> out(static_cast<size_t>(ms.Size()));
  ms.SetPosition(0);
  if (!out.empty()) ms.ReadBuffer(out.data(), ms.Size());
  return out;
}

// Fills a 24-bit picture with at most the given number of colours. Two colours give pure black and
// white, which survive one bit a pixel. Otherwise green falls by 3 for each step of k: with 60
// colours it runs from 200 down to 23 without wrapping, so different k stay different colours even
// though red wraps (59 * 9 = 531 becomes 19).
void FillPattern(TIEBitmap& b, int w, int h, int colours) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Runs of equal pixels and single ones, so that both packet kinds occur.
      const int k = ((x / 3) * 7 + y) % colours;
      b.WriteRGBAt(x, y, colours == 2 ? TRGB{uint8_t(k * 255), uint8_t(k * 255), uint8_t(k * 255)}
                                      : TRGB{uint8_t(k * 9), uint8_t(200 - k * 3), uint8_t(k * 5 + 2)});
    }
}


// Grey with alpha reaches the writers with its alpha: a PNG written from it
// keeps every alpha level, as one written from a grey PNG with alpha does.
TEST(TgaFilter, GreyWithAlphaKeepsItsLevelsWhenWrittenAsPng) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  // This test goes through TDudarEzIO, which picks a format for the file, and not straight to the
  // stream functions, so the formats have to be registered first.
  IERegisterFormatFilters();
  TempDir dir;
  TgaSpec s;
  s.imageType = 3;
  s.depth = 16;
  // 0x28 joins 0x20, top row first, with 8 in the low four bits, the number of alpha bits in a
  // pixel.
  s.descriptor = 0x28;
  s.width = 8;
  s.height = 2;
  // Grey rises by 16 and alpha by 17, so from the second pixel on the two bytes differ and a swap
  // of them would be noticed.
  for (int i = 0; i < 16; ++i) {
    s.data.push_back(static_cast<uint8_t>(i * 16));  // grey
    s.data.push_back(static_cast<uint8_t>(i * 17));  // alpha 0, 17, ... 255
  }
  const auto bytes = MakeTga(s);
  const std::string tga = dir.Write("la.tga", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  TIEBitmap picture;
  TDudarEzIO io;
  io.AttachBitmap(&picture);
  io.LoadFromFile(tga);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  // Two samples stand for grey and alpha. The save below uses the same io object, and with it the
  // parameters this load has set.
  EXPECT_EQ(io.Params().SamplesPerPixel, 2);
  const std::string png = dir.File("la.png");
  io.SaveToFile(png);
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  const auto alpha = extools::MagickAlpha(png);
  const auto rgb = extools::MagickRgb(png);
  ASSERT_EQ(alpha.size(), 16u);
  ASSERT_EQ(rgb.size(), 48u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(alpha[static_cast<size_t>(i)], i * 17) << i;
    // Pixel 0 has alpha 0, and the grey of a fully transparent pixel is left out of the
    // comparison.
    if (i > 0) {
      EXPECT_EQ(rgb[static_cast<size_t>(i) * 3], i * 16) << i;
    }
  }
}

}  // namespace

// Writes a pattern and reads it back, expecting the exact colours. That works for the mapped and
// one-bit cases because the pattern never has more colours than the depth can hold: 50 for 8 bits,
// 14 for 4 bits and 2 for one bit.
TEST(TgaFilter, RoundTripsEachDepth) {
  struct Case {
    const char* name;
    int bits, samples, colours;
    bool compressed, alpha;
  } cases[] = {{"24 plain", 8, 3, 60, false, false}, {"24 rle", 8, 3, 60, true, false},
               {"32 alpha", 8, 3, 60, true, true},   {"8 mapped rle", 8, 1, 50, true, false},
               {"8 mapped", 8, 1, 50, false, false}, {"4 mapped", 4, 1, 14, true, false},
               {"1 bit", 1, 1, 2, true, false}};
  for (const auto& c : cases)
    for (int w : {1, 5, 131}) {
      // Width 131 needs more than one packet a row, as a packet covers at most 128 pixels, and at
      // one bit a pixel it leaves 3 bits over in a seventeenth byte.
      SCOPED_TRACE(testing::Message() << c.name << ", width " << w);
      TIEBitmap src;
      FillPattern(src, w, 3, c.colours);
      TIEMask mask;
      if (c.alpha) {
        mask.Prepare(w, 3, 8);
        // Even at width 1 the levels are 0, 1 and 2. They must not all be zero, because the reader
        // takes an alpha channel of zeros as none, and not all 255, because the writer drops one
        // that is opaque.
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < w; ++x) mask.SetValue(x, y, (x * 31 + y) & 255);
      }
      TIOParamsVals p(nullptr);
      p.BitsPerSample = c.bits;
      // The alpha case also asks for 3 samples: handing over a mask is what makes the writer add
      // the fourth byte.
      p.SamplesPerPixel = c.samples;
      p.TgaCompressed = c.compressed;
      auto l = ReadBytes(WriteBytes(src, p, c.alpha ? &mask : nullptr));
      ASSERT_FALSE(l->aborted);
      ASSERT_EQ(l->bitmap.Width(), w);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(l->bitmap.ReadColorAt(x, y), src.ReadColorAt(x, y)) << x << "," << y;
          if (c.alpha) {
            ASSERT_EQ(l->alpha->GetValue(x, y), (x * 31 + y) & 255);
          }
        }
      EXPECT_EQ(l->alpha != nullptr, c.alpha);
    }
}

// What each kind of file reports and how its pixels are placed: depth and
// samples by pixel depth, a grey ramp for 8 bits without a map, a 3-3-2
// cube under a map that leaves entries out, the mirror of descriptor bit 4.
// Colours are blue, green, red; 5-bit samples take the full range.
TEST(TgaFilter, ParametersAndPixelPlacement) {
  struct Case {
    const char* name;
    uint8_t imageType, depth, descriptor, mapType;
    // Pixel bytes as they lie in the file. The 16-bit values are little-endian: 0x1F, 0x00 is
    // 0x001F, the low five bits, which are blue, and 0x00, 0x7C is 0x7C00, the red bits; 31
    // becomes 255. In the one-bit case 0x40 is 01000000, read from the high bit down, so the first
    // pixel is black and the second white.
    std::vector<uint8_t> data;
    int bits, samples;
    bool grey;
    TRGB first, second;  // pixels (0, 0) and (1, 0)
  } cases[] = {
      {"24 bits", 2, 24, 0x20, 0, {1, 2, 3, 4, 5, 6}, 8, 3, false, {1, 2, 3}, {4, 5, 6}},
      {"24 bits right to left", 2, 24, 0x30, 0, {1, 2, 3, 4, 5, 6}, 8, 3, false, {4, 5, 6}, {1, 2, 3}},
      {"16 bits 5-5-5", 2, 16, 0x20, 0, {0x1F, 0x00, 0x00, 0x7C}, 5, 3, false, {255, 0, 0}, {0, 0, 255}},
      {"8-bit grey", 3, 8, 0x20, 0, {7, 200}, 8, 1, true, {7, 7, 7}, {200, 200, 200}},
      {"one bit", 3, 1, 0x20, 0, {0x40}, 1, 1, false, {0, 0, 0}, {255, 255, 255}},
      // Map entries 1 and 2 only: index 0 keeps the cube's colour (28, 28, 60 as red, green, blue).
      {"mapped, cube beneath", 1, 8, 0x20, 1, {0, 2}, 8, 1, false, {60, 28, 28}, {7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TgaSpec s;
    s.imageType = c.imageType;
    s.depth = c.depth;
    s.descriptor = c.descriptor;
    s.width = 2;
    s.height = 1;
    s.data = c.data;
    // mapFirst is 1, so the first triple belongs to index 1 and {7, 8, 9} to index 2. Index 0 has
    // no entry in the file.
    if (c.mapType) {
      s.mapType = 1;
      s.mapFirst = 1;
      s.mapLength = 2;
      s.mapEntrySize = 24;
      s.map = {1, 2, 3, 7, 8, 9};
    }
    auto l = ReadBytes(MakeTga(s));
    ASSERT_FALSE(l->aborted);
    EXPECT_EQ(l->params.BitsPerSample, c.bits);
    EXPECT_EQ(l->params.SamplesPerPixel, c.samples);
    // Only the 8-bit picture reports grey; the one-bit picture has image type 3 as well but is not
    // marked so.
    EXPECT_EQ(l->params.TgaGrayLevel, c.grey);
    EXPECT_EQ(l->bitmap.ReadColorAt(0, 0), c.first);
    EXPECT_EQ(l->bitmap.ReadColorAt(1, 0), c.second);
  }
}

// Covers rules of the reader that need files made by hand: packets that run across rows, row
// order, when a fourth byte counts as alpha, and the date of a file without an extension.
TEST(TgaFilter, ReadingRules) {
  // Bottom-up by default; a 4-pixel packet fills the rest of one row and the
  // start of the next.
  TgaSpec s;
  s.imageType = 10;
  s.descriptor = 0;
  // The high bit of a packet byte marks a run and the low seven bits hold the length less one. So
  // 0x81 is two pixels of 1, 0x83 four pixels of 2, and 0x01 two literal pixels, 3 and 4. Together
  // they make the 8 pixels of 4 x 2, stored as the rows 1 1 2 2 and 2 2 3 4.
  s.data = {0x81, 1, 1, 1, 0x83, 2, 2, 2, 0x01, 3, 3, 3, 4, 4, 4};
  auto l = ReadBytes(MakeTga(s));
  ASSERT_FALSE(l->aborted);
  const uint8_t expected[2][4] = {{2, 2, 3, 4}, {1, 1, 2, 2}};  // row 0 is the file's last row
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(l->bitmap.ReadColorAt(x, y).r, expected[y][x]) << x << "," << y;
  EXPECT_TRUE(l->params.TgaCompressed);

  // Alpha: all zero means none; a single 1 keeps it; a 32-bit colour map gives it.
  TgaSpec a;
  // The descriptor keeps its default 0x20, which declares no alpha bits, so here the values of the
  // fourth bytes decide whether there is an alpha channel.
  a.depth = 32;
  a.width = 2;
  a.height = 1;
  a.data = {9, 9, 9, 0, 8, 8, 8, 0};
  EXPECT_EQ(ReadBytes(MakeTga(a))->alpha, nullptr);
  // Byte 7 is the fourth byte of the second pixel.
  a.data[7] = 1;
  auto kept = ReadBytes(MakeTga(a));
  ASSERT_NE(kept->alpha, nullptr);
  EXPECT_EQ(kept->alpha->GetValue(1, 0), 1);
  TgaSpec mapped;
  mapped.mapType = 1;
  mapped.imageType = 1;
  mapped.depth = 8;
  mapped.mapLength = 2;
  mapped.mapEntrySize = 32;
  // Two entries of blue, green, red and alpha. Index 0 therefore gives alpha 40, and index 1 the
  // colour 50, 60, 70.
  mapped.map = {10, 20, 30, 40, 50, 60, 70, 255};
  mapped.width = 2;
  mapped.height = 1;
  mapped.data = {0, 1};
  auto m = ReadBytes(MakeTga(mapped));
  ASSERT_NE(m->alpha, nullptr);
  EXPECT_EQ(m->alpha->GetValue(0, 0), 40);
  EXPECT_EQ(m->bitmap.ReadColorAt(1, 0), (TRGB{50, 60, 70}));

  // A version 1 file keeps today's date; a version 2 file gives its fields.
  const TDateTime before = Now();
  TgaSpec v1;
  v1.data.assign(24, 7);
  // TDateTime counts in days, so 1.0 / 86400 is one second of slack, enough for a date that has
  // lost its fraction of a second.
  EXPECT_GE(ReadBytes(MakeTga(v1))->params.TgaDate, before - 1.0 / 86400);
}

TEST(TgaFilter, WriterDefaultsAndFooter) {
  TIEBitmap b;
  FillPattern(b, 5, 2, 9);
  TIOParamsVals p(nullptr);
  p.TgaAuthor = "An author whose name is longer than forty characters";
  // A time in whole seconds, because the extension stores no smaller unit and the date is later
  // expected back unchanged.
  p.TgaDate = EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 0);
  const auto bytes = WriteBytes(b, p);
  TByteReader r(bytes);
  r.Skip(2);
  EXPECT_EQ(r.U8(), 10);  // true colour, run-length
  // Byte 17 is the descriptor, the last of the header: top row first and no alpha bits.
  r.Seek(17);
  EXPECT_EQ(r.U8(), 0x20);
  // The footer takes the last 26 bytes and begins with the offset of the extension area.
  r.Seek(bytes.size() - 26);
  const uint32_t ext = r.U32LE();
  r.Skip(4);
  EXPECT_EQ(r.Text(18), "TRUEVISION-XFILE.");
  // At 474 in the extension area lie the pixel aspect ratio and then the gamma, each as a
  // numerator and a denominator. The defaults read as 10000 / 10000 = 1.0 and 22000 / 10000 = 2.2.
  r.Seek(ext + 474);
  EXPECT_EQ(r.U16LE(), 10000);
  EXPECT_EQ(r.U16LE(), 10000);
  EXPECT_EQ(r.U16LE(), 22000);
  EXPECT_EQ(r.U16LE(), 10000);
  auto l = ReadBytes(bytes);
  // The author field has room for 40 characters and a closing zero, so the longer name comes back
  // cut.
  EXPECT_EQ(l->params.TgaAuthor, p.TgaAuthor.substr(0, 40));
  EXPECT_DOUBLE_EQ(l->params.TgaDate, p.TgaDate);

  // A ratio that is no number is written as none; one past the field's
  // range as its largest.
  struct Ratio {
    double value;
    uint16_t stored;
  };
  // Converting a NaN, or a double out of range, to an integer is undefined in C++, so these values
  // have to be dealt with before the conversion. With a denominator of 10000 the largest
  // numerator, 65535, stands for 6.5535.
  for (const Ratio c : {Ratio{std::numeric_limits<double>::quiet_NaN(), 0}, Ratio{-1, 0},
                        Ratio{std::numeric_limits<double>::infinity(), 65535}, Ratio{1e300, 65535}}) {
    SCOPED_TRACE(c.value);
    TIOParamsVals odd(nullptr);
    odd.TgaAspectRatio = c.value;
    odd.TgaGamma = c.value;
    const auto ob = WriteBytes(b, odd);
    TByteReader o(ob);
    o.Seek(ob.size() - 26);
    // The offset is read at the footer before the seek takes place, as an argument is evaluated
    // before the call.
    o.Seek(o.U32LE() + 474);
    EXPECT_EQ(o.U16LE(), c.stored);
    // Steps over the aspect ratio's denominator to the numerator of the gamma.
    o.Skip(2);
    EXPECT_EQ(o.U16LE(), c.stored);
  }

  // Four bits: 16 map entries, never compressed, and the parameters say so.
  TIOParamsVals four(nullptr);
  four.SamplesPerPixel = 1;
  four.BitsPerSample = 4;
  const auto fb = WriteBytes(b, four);
  // Byte 1 says that a colour map is present, byte 2 that the picture is mapped without
  // compression, and bytes 5 and 6 give the map's length, low byte first. The pattern has only
  // four colours at this size (k is 0, 1, 7 or 8), yet the map is written with 16 entries.
  EXPECT_EQ(fb[1], 1);
  EXPECT_EQ(fb[2], 1);
  EXPECT_EQ(fb[5] | (fb[6] << 8), 16);
  EXPECT_FALSE(four.TgaCompressed);
  EXPECT_EQ(four.PaletteCount, 16);
  EXPECT_EQ(fb[16], 8);  // a byte an index: no reader takes four-bit Targa pixels

  // An alpha channel that is opaque everywhere is not written.
  TIEMask opaque;
  opaque.Prepare(5, 2, 8);
  opaque.FillAll(255);
  TIOParamsVals q(nullptr);
  // Byte 16 is the pixel depth; it would be 32 had the mask been written.
  EXPECT_EQ(WriteBytes(b, q, &opaque)[16], 24);
}

// Separates damage that must stop the load from faults the reader has to get past. A bad type,
// depth or size, or missing pixels, aborts; an odd colour map or a wrong extension offset still
// leaves a picture. The check is on the abort flag alone, not on the pixels.
TEST(TgaFilter, HostileFilesStayInBounds) {
  TgaSpec base;
  base.data.assign(24, 0x33);
  struct Case {
    const char* name;
    std::function<void(TgaSpec&)> mutate;
    bool aborts;
  } cases[] = {
      {"image type 4", [](TgaSpec& s) { s.imageType = 4; }, true},
      {"depth 12", [](TgaSpec& s) { s.depth = 12; }, true},
      {"map type 2", [](TgaSpec& s) { s.mapType = 2; }, true},
      {"zero width", [](TgaSpec& s) { s.width = 0; }, true},
      {"65535 x 65535 from a few bytes", [](TgaSpec& s) { s.width = s.height = 65535; }, true},
      {"colour map past entry 255",
       [](TgaSpec& s) {
         // Entries 250 to 269 are announced, 14 of them past index 255, and 20 * 3 = 60 bytes are
         // really there, so the pixel data after the map still starts where the header implies.
         s.mapType = 1, s.imageType = 1, s.depth = 8, s.mapFirst = 250, s.mapLength = 20, s.mapEntrySize = 24;
         s.map.assign(60, 5);
       },
       false},
      {"colour map entry size 7", [](TgaSpec& s) { s.mapType = 1, s.mapLength = 3, s.mapEntrySize = 7, s.map.assign(3, 0); },
       false},
      {"extension offset past the end", [](TgaSpec& s) { s.extensionOffset = 100000; }, false},
      {"extension offset inside the header", [](TgaSpec& s) { s.extensionOffset = 1; }, false},
      // A file that ends before its last row is damaged.
      {"short pixel data", [](TgaSpec& s) { s.data.resize(5); }, true},
      {"run-length data cut in a packet", [](TgaSpec& s) { s.imageType = 10, s.data = {0x85, 1}; }, true},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    TgaSpec s = base;
    c.mutate(s);
    auto l = ReadBytes(MakeTga(s));
    EXPECT_EQ(l->aborted, c.aborts) << c.name;
  }
  // Lengths 0 to 17 all fall short of the 18-byte header, so none of them may yield a picture.
  for (size_t cut = 0; cut < 18; ++cut) {
    auto bytes = MakeTga(base);
    bytes.resize(cut);
    EXPECT_TRUE(ReadBytes(bytes)->aborted) << cut;
  }
}

// Lets ImageMagick write the file and compares this reader's pixels with ImageMagick's own
// decoding of it. The options vary compression, colour map, grey, alpha and the corner where the
// rows begin.
TEST(TgaFilter, FilesOfAnotherProgramDecodeAlike) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    const char* options;
    bool alpha;
  } cases[] = {{"rgb.tga", "-type TrueColor -compress None", false},
               {"rle.tga", "-type TrueColor -compress RLE", false},
               {"alpha.tga", "-alpha set -channel A -evaluate set 50% +channel -type TrueColorAlpha", true},
               {"palette.tga", "-type Palette -colors 20", false},
               {"gray.tga", "-type Grayscale", false},
               {"bottomleft.tga", "-type TrueColor -orient BottomLeft", false},
               {"palette_rle.tga", "-type Palette -colors 20 -compress RLE", false},
               {"gray_rle.tga", "-type Grayscale -compress RLE", false},
               {"topright.tga", "-type TrueColor -orient TopRight", false},
               {"alpha_rle.tga", "-alpha set -channel A -fx 'i/w' +channel -type TrueColorAlpha -compress RLE", true}};
  for (const auto& c : cases) {
    const std::string file = MakeMagickPicture(dir, c.name, 7, c.options);
    ASSERT_FALSE(file.empty()) << c.name;
    auto l = ReadBytes(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << c.name;
    ExpectDecodedLikeMagick(l->bitmap, file, 0);
    // A fatal failure inside the helper only leaves the helper, so the test has to ask for it and
    // stop by itself.
    if (HasFatalFailure()) return;
    ASSERT_EQ(l->alpha != nullptr, c.alpha) << c.name;
    if (c.alpha) {
      const auto a = extools::MagickAlpha(file);
      ASSERT_EQ(a.size(), 23u * 17) << c.name;
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(l->alpha->GetValue(x, y), a[size_t(y) * 23 + x]) << c.name;
    }
  }
}

// Grey with alpha (a grey and an alpha byte a pixel), plain and run-length,
// as Pillow writes it.
TEST(TgaFilter, PillowGreyWithAlphaDecodesAlike) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  const std::string plain = dir.File("la.tga"), rle = dir.File("la-rle.tga");
  // Both files come from one image, so the same formulas serve for both. No value reaches 256:
  // grey ends at 22 * 11 = 242 and alpha at 16 * 15 + 2 = 242. Neighbours in a row differ in grey,
  // so a row holds no two equal pixels side by side.
  ASSERT_TRUE(extools::Run("/usr/bin/python3 -c \"from PIL import Image\n"
                           "im = Image.new('LA', (23, 17))\n"
                           "im.putdata([((x * 11) % 256, (y * 15 + x // 8) % 256) for y in range(17) for x in range(23)])\n"
                           "im.save('" + plain + "')\n"
                           "im.save('" + rle + "', compression='tga_rle')\""));
  for (const std::string& file : {plain, rle}) {
    auto l = ReadBytes(extools::FileBytes(file));
    ASSERT_FALSE(l->aborted) << file;
    ASSERT_NE(l->alpha, nullptr) << file;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        const uint8_t g = static_cast<uint8_t>((x * 11) % 256);
        ASSERT_EQ(l->bitmap.ReadColorAt(x, y), (TRGB{g, g, g})) << file << " at " << x << "," << y;
        ASSERT_EQ(l->alpha->GetValue(x, y), (y * 15 + x / 8) % 256) << file << " at " << x << "," << y;
      }
  }
}

// Alpha is 0 along the whole first row and first column, and the colours are still compared there:
// the reader must keep the colour of a fully transparent pixel.
TEST(TgaFilter, PillowRunLengthWithAlphaDecodesAlike) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  const std::string file = dir.File("pillow.tga");
  ASSERT_TRUE(extools::Run("/usr/bin/python3 -c \"from PIL import Image\n"
                           "im = Image.new('RGBA', (19, 7))\n"
                           "im.putdata([((x * 13) % 256, (y * 40) % 256, 90 if x % 5 else 200, (x * y * 9) % 256)"
                           " for y in range(7) for x in range(19)])\n"
                           "im.save('" + file + "', compression='tga_rle')\""));
  auto l = ReadBytes(extools::FileBytes(file));
  ASSERT_FALSE(l->aborted);
  ASSERT_NE(l->alpha, nullptr);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 19; ++x) {
      const TRGB c = l->bitmap.ReadColorAt(x, y);
      ASSERT_EQ(c.r, (x * 13) % 256) << x << "," << y;
      ASSERT_EQ(c.g, (y * 40) % 256);
      ASSERT_EQ(c.b, x % 5 ? 90 : 200);
      ASSERT_EQ(l->alpha->GetValue(x, y), (x * y * 9) % 256);
    }
}

// Mapped pictures of 16 and 256 colours read in ImageMagick as written.
TEST(TgaFilter, MappedFilesReadInAnotherProgram) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  for (const int bits : {4, 8}) {
    SCOPED_TRACE(bits);
    TIEBitmap src;
    // 14 and 50 colours fit maps of 16 and 256 entries, so ImageMagick must give back the source
    // colours exactly.
    FillPattern(src, 23, 5, bits == 4 ? 14 : 50);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = bits;
    p.SamplesPerPixel = 1;
    const auto bytes = WriteBytes(src, p);
    const std::string file = dir.File("mapped.tga");
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes; ImageMagick opens the file by name in the next step.
    std::fclose(f);
    const auto rgb = extools::MagickRgb(file);
    ASSERT_EQ(rgb.size(), 23u * 5 * 3);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 23; ++x) {
        const TRGB c = src.ReadColorAt(x, y);
        // Three bytes a pixel, row after row: pixel (2, 1) starts at (23 + 2) * 3 = 75.
        const uint8_t* got = &rgb[(size_t(y) * 23 + x) * 3];
        ASSERT_EQ(got[0], c.r) << x << "," << y;
        ASSERT_EQ(got[1], c.g) << x << "," << y;
        ASSERT_EQ(got[2], c.b) << x << "," << y;
      }
  }
}

// What the writer makes (run-length rows longer than a packet, mapped, grey,
// one-bit and with alpha) another program decodes to the pixels this reader gives.
TEST(TgaFilter, WrittenFilesDecodeAlikeInAnotherProgram) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  // samples of 4 means three colour samples plus a mask. Some cases have more colours than their
  // format can hold, such as 7 at one bit, so the decoded pixels are compared between the two
  // readers and not with the source.
  struct Case { int bits, samples; bool compressed, grey, alpha; int colours; } cases[] = {
      {8, 3, true, false, false, 1000}, {8, 3, false, false, false, 1000}, {8, 1, true, false, false, 50},
      {8, 1, false, false, false, 50},  {8, 1, true, true, false, 50},     {8, 1, false, true, false, 50},
      {1, 1, false, false, false, 2},   {1, 1, true, false, false, 7},     {8, 4, false, false, true, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "/" << c.samples << (c.compressed ? " rle" : "") << (c.grey ? " grey" : "")
                                    << (c.alpha ? " alpha" : "") << " " << c.colours);
    TIEBitmap b;
    b.Allocate(300, 5, ie24RGB);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 300; ++x) {
        // Distinct neighbours over the whole first row, then runs.
        const int k = y == 0 ? x % c.colours : ((x / 140) * 3 + y) % c.colours;
        // The first row has no equal neighbours, so with compression its 300 pixels need literal
        // packets of at most 128. The rows below are runs of 140, 140 and 20 pixels, and a run of
        // 140 has to be split as well.
        const uint8_t v = uint8_t(k * 37 % 256);
        b.WriteRGBAt(x, y, c.colours == 2 ? TRGB{uint8_t(k * 255), uint8_t(k * 255), uint8_t(k * 255)}
                           : c.grey       ? TRGB{v, v, v}
                                          : TRGB{v, uint8_t(k * 11 % 256), uint8_t(k / 4)});
      }
    TIEMask mask;
    if (c.alpha) {
      mask.Prepare(300, 5, 8);
      mask.FillAll(255);
      // Only every seventh pixel of row 2 is lowered, beginning with 0 at x = 0, and the rest
      // stays at 255. That is enough for the channel to count as not opaque and be written.
      for (int x = 0; x < 300; x += 7) mask.SetValue(x, 2, uint8_t(x % 256));
      mask.SetAllSet(false);
    }
    TIOParamsVals p(nullptr);
    p.BitsPerSample = c.bits == 8 && c.samples == 4 ? 8 : c.bits;
    p.SamplesPerPixel = c.samples == 4 ? 3 : c.samples;
    p.TgaCompressed = c.compressed;
    p.TgaGrayLevel = c.grey;
    const auto bytes = WriteBytes(b, p, c.alpha ? &mask : nullptr);
    const std::string file = dir.File("w.tga");
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto l = ReadBytes(bytes);
    ASSERT_FALSE(l->aborted);
    // ImageMagick refuses Targa files of one bit a pixel; Pillow reads them.
    const auto rgb = c.bits == 1 ? extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                                    "sys.stdout.buffer.write(Image.open('" + file +
                                                    "').convert('RGB').tobytes())\"")
                                 : extools::MagickRgb(file);
    ASSERT_EQ(rgb.size(), 300u * 5 * 3);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 300; ++x) {
        const uint8_t* e = &rgb[(size_t(y) * 300 + x) * 3];
        ASSERT_EQ(l->bitmap.ReadColorAt(x, y), IEMakeRGB(e[0], e[1], e[2])) << x << "," << y;
      }
    if (c.alpha) {
      ASSERT_NE(l->alpha, nullptr);
      // The alpha is checked apart from the colours, one byte a pixel, against the levels
      // ImageMagick reads from the same file.
      const auto a = extools::MagickAlpha(file);
      ASSERT_EQ(a.size(), 300u * 5);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 300; ++x) ASSERT_EQ(l->alpha->GetValue(x, y), a[size_t(y) * 300 + x]) << x << "," << y;
    }
  }
}
