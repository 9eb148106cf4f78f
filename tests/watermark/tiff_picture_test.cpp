// The watermark library's own TIFF and EPS readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "platform/classes.h"
#include "reader_test_util.h"
#include "watermark/bitmap32.h"
#include "watermark/decoders.h"
#include "watermark/tiff_picture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The numbers follow the TIFF standard: type 3 is SHORT, 4 LONG, 5 RATIONAL. Every value is held
// as 32 bits here and is narrowed to its type when values() encodes it, so a SHORT keeps just its
// low 16 bits.
struct Tag {
  uint16_t tag, type;
  std::vector<uint32_t> values;  // rationals as numerator, denominator pairs
};

// Describes a TIFF of one directory for MakeTiff. The strips are bytes as stored: MakeTiff
// compresses nothing, so a test that names a compression in its tags must supply strip bytes
// already in that scheme.
struct TiffSpec {
  bool bigEndian = false;
  std::vector<Tag> tags;
  std::vector<Bytes> strips;
  // When true, MakeTiff adds StripOffsets (273) and StripByteCounts (279) from the strips. Set it
  // to false when a test supplies its own, possibly inconsistent, versions of these tags, or there
  // would be duplicates.
  bool stripTags = true;
  bool dataLast = false;  // strips after the directory, the last one ending the file
};

// Appends integers to b in the byte order fixed at construction. The buffer is public because
// callers also insert raw bytes, take its size as the current file offset and resize it for
// padding.
class Writer {
public:
  explicit Writer(bool be) : be_(be) {}
  void u16(uint16_t v) {
    if (be_) b.push_back(static_cast<uint8_t>(v >> 8)), b.push_back(static_cast<uint8_t>(v));
    else b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    if (be_) u16(static_cast<uint16_t>(v >> 16)), u16(static_cast<uint16_t>(v));
    else u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16));
  }
  // Overwrites four bytes that were written earlier, for offsets known only later. The copy does
  // not grow the buffer, so at + 4 must not pass its end; the temporary Writer gives the number
  // the same byte order as the rest.
  void patch32(size_t at, uint32_t v) {
    Writer w(be_);
    w.u32(v);
    std::copy(w.b.begin(), w.b.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  }
  Bytes b;

private:
  bool be_;
};

// Joins two code lists for the LZW cases. The left operand is taken by value, so appending leaves
// the caller's list as it was.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Encodes a tag's values at the width of its type: two bytes for 3 and 8, four for 4, 5, 9 and 10,
// one for the rest. MakeTiff calls it in both of its passes over the tags, and the length must
// come out the same in both, since it decides between an inline value and an offset.
Bytes values(const Tag& t, bool be) {
  Writer w(be);
  for (uint32_t v : t.values) {
    switch (t.type) {
      case 3:
      case 8: w.u16(static_cast<uint16_t>(v)); break;
      case 4:
      case 5:
      case 9:
      case 10: w.u32(v); break;
      default: w.b.push_back(static_cast<uint8_t>(v)); break;
    }
  }
  return w.b;
}

// Lays the file out as header, strips, values too long for their entries, then the directory; with
// dataLast the strips move behind the directory. Offsets not known when their field is written get
// a zero first and are patched afterwards.
Bytes MakeTiff(const TiffSpec& s) {
  Writer w(s.bigEndian);
  w.b = s.bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  w.u16(42);
  // Placeholder at byte 4 for the offset of the directory, patched once the strips and the long
  // values before it have been written.
  w.u32(0);
  std::vector<uint32_t> offsets, counts;
  // Appends the strips and notes where each one starts. It clears the offsets first because with
  // dataLast the list already holds placeholders, which the real positions replace.
  auto writeStrips = [&] {
    offsets.clear();
    for (const Bytes& strip : s.strips) {
      offsets.push_back(static_cast<uint32_t>(w.b.size()));
      w.b.insert(w.b.end(), strip.begin(), strip.end());
    }
  };
  for (const Bytes& strip : s.strips) counts.push_back(static_cast<uint32_t>(strip.size()));
  // The zeros stand in for offsets that do not exist yet. There must be one per strip, so that the
  // tag takes as much room, and falls on the same side of the four-byte limit, as it will with the
  // real numbers.
  if (!s.dataLast) writeStrips();
  else offsets.assign(s.strips.size(), 0);
  std::vector<Tag> tags = s.tags;
  if (s.stripTags) {
    tags.push_back({273, 4, offsets});
    tags.push_back({279, 4, counts});
  }
  // TIFF wants directory entries in ascending tag order, while tests append tags in whatever order
  // suits them. The stable sort keeps entries with the same number in the order they were given.
  std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
  std::vector<uint32_t> fields;
  size_t offsetsAt = 0;
  for (const Tag& t : tags) {
    Bytes v = values(t, s.bigEndian);
    // An entry has four bytes for its value; anything longer is written here and the entry gets
    // its offset. One strip offset (4 bytes) stays inline, while two (8 bytes) go outside.
    if (v.size() > 4) {
      // Remembers where the array of strip offsets begins, so that dataLast can fill it in after
      // the strips are written.
      if (t.tag == 273) offsetsAt = w.b.size();
      fields.push_back(static_cast<uint32_t>(w.b.size()));
      w.b.insert(w.b.end(), v.begin(), v.end());
      if (w.b.size() & 1) w.b.push_back(0);
    } else {
      v.resize(4, 0);
      uint32_t raw = 0;
      // An inline value is already in the file's byte order and starts at the left of its field: a
      // SHORT 8 in a big-endian file is 00 08 00 00. It is carried as raw memory, not as a number.
      std::memcpy(&raw, v.data(), 4);
      fields.push_back(raw);
    }
  }
  const uint32_t ifd = static_cast<uint32_t>(w.b.size());
  w.patch32(4, ifd);
  w.u16(static_cast<uint16_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    w.u16(tags[i].tag);
    w.u16(tags[i].type);
    // The count is in values of the type, not in 32-bit words: a rational is two words, so {100,
    // 1} counts as one.
    w.u32(static_cast<uint32_t>(tags[i].type == 5 || tags[i].type == 10 ? tags[i].values.size() / 2 : tags[i].values.size()));
    const Bytes v = values(tags[i], s.bigEndian);
    // An inline strip offset lives in the entry itself. Tag, type and count are already written,
    // so the current end of the buffer is the position of its value field.
    if (tags[i].tag == 273 && v.size() <= 4) offsetsAt = w.b.size();
    if (v.size() > 4) {
      w.u32(fields[i]);
    } else {
      const size_t at = w.b.size();
      w.u32(0);
      // Copied byte for byte, because w.u32 would swap the already encoded bytes in a big-endian
      // file. The zero written just before makes room for the copy.
      std::memcpy(&w.b[at], &fields[i], 4);
    }
  }
  // A next-directory offset of 0 ends the chain, so the file holds a single picture.
  w.u32(0);
  if (s.dataLast) {
    writeStrips();
    // MakeTiff writes the offsets as LONGs, so entry i lies 4 * i bytes after the first, whether
    // the array is inline or outside. Without stripTags there is no array of its own to patch.
    for (size_t i = 0; i < offsets.size() && s.stripTags; ++i) w.patch32(offsetsAt + 4 * i, offsets[i]);
  }
  return w.b;
}

// Width, height, bits, samples, photometric and compression; one strip of
// all rows unless the caller adds RowsPerStrip.
std::vector<Tag> basic(uint32_t w, uint32_t h, uint32_t bits, uint32_t samples, uint32_t photometric,
                       uint32_t compression = 1) {
  // The order of this list matters: tests edit entries by index, with 0 width, 1 height, 2 bits, 3
  // compression, 4 photometric and 5 samples. Add further tags at the end, or those tests will
  // change the wrong entry.
  return {{256, 4, {w}},           {257, 4, {h}},           {258, 3, std::vector<uint32_t>(samples, bits)},
          {259, 3, {compression}}, {262, 3, {photometric}}, {277, 3, {samples}}};
}

// Writing leaves the stream at its end, so it is rewound before loading. The stream is gone when
// this returns, and the tests go on to read pixels from the graphic alone.
std::unique_ptr<TTIFFGraphic> load(const Bytes& tiff) {
  TMemoryStream ms;
  ms.WriteBuffer(tiff.data(), static_cast<int64_t>(tiff.size()));
  ms.SetPosition(0);
  auto g = std::make_unique<TTIFFGraphic>();
  g->LoadFromStream(ms);
  return g;
}

// Turns the outcome of a load into text: "loaded", or the exception's class and message. Just the
// library's Exception is caught; another kind of exception passes through and fails the test,
// which the damage loops depend on.
std::string loadError(const Bytes& tiff) {
  try {
    load(tiff);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
  return "loaded";
}

const std::string kInvalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected TIF/TIFF image format.";
const std::string kCompression = "EInvalidGraphic: Cannot load image. The compression scheme is not supported for TIF/TIFF files.";

}  // namespace

TEST(TiffPicture, GrayStripsAndPalettes) {
  // Little-endian 8-bit gray without RowsPerStrip: one strip of all rows.
  TiffSpec s;
  s.tags = basic(3, 2, 8, 1, 1);
  // Two rows of three pixels: 100 at (1, 0) shows as 0x646464 and 30 at (2, 1) as 0x1E1E1E.
  s.strips = {{0, 100, 255, 10, 20, 30}};
  auto g = load(MakeTiff(s));
  ASSERT_EQ(g->PixelFormat(), pf8bit);
  EXPECT_EQ(g->GetImageProperties().StripRows, std::vector<uint32_t>{2});
  EXPECT_EQ(g->PixelColor(1, 0), 0x646464);
  EXPECT_EQ(g->PixelColor(2, 1), 0x1E1E1E);
  EXPECT_EQ(g->Palette()[255].rgbRed, 255);
  // Photometric 0: the palette runs from white to black.
  s.tags = basic(3, 2, 8, 1, 0);
  auto inverted = load(MakeTiff(s));
  EXPECT_EQ(inverted->Palette()[0].rgbRed, 255);
  EXPECT_EQ(inverted->PixelColor(2, 0), 0x000000);
  // Without a Compression tag the strips are uncompressed.
  s.tags = basic(3, 2, 8, 1, 1);
  // Index 3 of the list from basic is the Compression tag.
  s.tags.erase(s.tags.begin() + 3);
  EXPECT_EQ(load(MakeTiff(s))->PixelColor(2, 1), 0x1E1E1E);

  // A palette of 4-bit indices from 48 colour map values: the first 16 of
  // each plane; strips of one row each, big-endian.
  TiffSpec p;
  p.bigEndian = true;
  p.tags = basic(2, 2, 4, 1, 3);
  p.tags.push_back({278, 3, {1}});
  std::vector<uint32_t> map(48);
  // The map stores all reds, then all greens, then all blues, 16 of each for 4-bit indices. Red
  // climbs in steps of 4096, green falls from 0xFFFF and blue is constant, so a mixed-up plane
  // shows.
  for (int i = 0; i < 16; ++i) map[i] = i * 4096, map[16 + i] = 0xFFFF - i, map[32 + i] = 0x8000;
  p.tags.push_back({320, 3, map});
  // The high nibble is the left pixel: 0x1F holds indices 1 and 15, and 0x20 holds 2 and 0.
  p.strips = {{0x1F}, {0x20}};
  auto pal = load(MakeTiff(p));
  ASSERT_EQ(pal->PixelFormat(), pf4bit);
  // Map values are scaled by 255 / 65535 and truncated: for index 1, red 4096 becomes 15, green
  // 0xFFFE becomes 254 and blue 0x8000 becomes 127, not 128.
  EXPECT_EQ(static_cast<uint32_t>(pal->PixelColor(0, 0)), RGB(4096 * 255 / 65535, 0xFFFE * 255 / 65535, 127));
  EXPECT_EQ(static_cast<uint32_t>(pal->PixelColor(1, 0)), RGB(15 * 4096 * 255 / 65535, (0xFFFF - 15) * 255 / 65535, 127));
  EXPECT_EQ(static_cast<uint32_t>(pal->PixelColor(0, 1)), RGB(2 * 4096 * 255 / 65535, (0xFFFF - 2) * 255 / 65535, 127));
}

// Samples below 8 bits land in bitmaps of 1, 4 or 8 bits a pixel: each
// stored level shows its own gray, and depths that do not divide a byte are
// read across byte ends as stored.
TEST(TiffPicture, LowDepthsShowTheirLevels) {
  struct Case {
    const char* name;
    uint32_t bits, photometric;
    Bytes strip;
    std::vector<uint32_t> grays;
  };
  auto gray = [](std::initializer_list<int> levels) {
    std::vector<uint32_t> out;
    for (int v : levels) out.push_back(static_cast<uint32_t>(RGB(v, v, v)));
    return out;
  };
  // Level v of n bits becomes v * 255 / (2^n - 1), truncated. 0x1B is 00 01 10 11, the levels 0 to
  // 3. The three bytes of the 3-bit case hold 0 to 7 in a row, where level 2 gives 72. The 6-bit
  // samples are 0, 21, 42 and 63, and 21 * 255 / 63 is 85.
  const Case cases[] = {
      {"2 bits", 2, 1, {0x1B}, gray({0, 85, 170, 255})},
      {"2 bits, white is zero", 2, 0, {0x1B}, gray({255, 170, 85, 0})},
      {"3 bits", 3, 1, {0x05, 0x39, 0x77}, gray({0, 36, 72, 109, 145, 182, 218, 255})},
      {"6 bits", 6, 1, {0x01, 0x5A, 0xBF}, gray({0, 85, 170, 255})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffSpec s;
    s.tags = basic(static_cast<uint32_t>(c.grays.size()), 1, c.bits, 1, c.photometric);
    s.strips = {c.strip};
    // The strip ends the file, so reading even one byte more than the samples need would run off
    // the stream.
    s.dataLast = true;
    auto g = load(MakeTiff(s));
    std::vector<uint32_t> shown;
    for (int x = 0; x < g->Width(); ++x) shown.push_back(static_cast<uint32_t>(g->PixelColor(x, 0)));
    EXPECT_EQ(shown, c.grays);
  }
  // A palette of 2-bit indices keeps each index's colour.
  TiffSpec p;
  p.tags = basic(4, 1, 2, 1, 3);
  std::vector<uint32_t> map(12);
  // 0x1111 * (i + 1) scales exactly to 0x11 * (i + 1), so the expected reds need no rounding.
  for (int i = 0; i < 4; ++i) map[i] = 0x1111 * (i + 1), map[4 + i] = 0, map[8 + i] = 0xFFFF;
  p.tags.push_back({320, 3, map});
  p.strips = {{0x1B}};
  auto pal = load(MakeTiff(p));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(static_cast<uint32_t>(pal->PixelColor(x, 0)), RGB(0x11 * (x + 1), 0, 255)) << x;
  // Palettes of depths that do not divide a byte cannot be widened.
  p.tags = basic(8, 1, 3, 1, 3);
  // 24 values are the right size for a 3-bit map, three planes of eight, so the refusal comes from
  // the depth and not from the length of the map.
  p.tags.push_back({320, 3, std::vector<uint32_t>(24, 0)});
  p.strips = {{0x05, 0x39, 0x77}};
  EXPECT_EQ(loadError(MakeTiff(p)), "EInvalidGraphic: Invalid color format in TIF/TIFF file.");
}

TEST(TiffPicture, ColourSchemesAndByteOrder) {
  // Big-endian 16-bit RGB: 24-bit rows, samples swapped and scaled.
  TiffSpec s;
  s.bigEndian = true;
  s.tags = basic(2, 1, 16, 3, 2);
  s.tags.push_back({284, 3, {1}});
  // Pixel 0 is FFFF, 8000, 0010 in red, green, blue; rows hold blue first. 0x8000 becomes 0x7F
  // because samples are scaled by 255 / 65535 and truncated, where taking the high byte would give
  // 0x80.
  s.strips = {{0xFF, 0xFF, 0x80, 0x00, 0x00, 0x10, 0x12, 0x34, 0x00, 0x00, 0xFF, 0xFF}};
  auto g = load(MakeTiff(s));
  ASSERT_EQ(g->PixelFormat(), pf24bit);
  EXPECT_EQ(g->ScanLine(0)[0], 0x00);
  EXPECT_EQ(g->ScanLine(0)[1], 0x7F);
  EXPECT_EQ(g->ScanLine(0)[2], 0xFF);
  EXPECT_EQ(static_cast<uint32_t>(g->PixelColor(1, 0)), RGB(0x12, 0, 0xFF));

  // CMYK, RGBA with its alpha, and 8-bit CIE L*a*b*.
  TiffSpec cmyk;
  cmyk.tags = basic(1, 1, 8, 4, 5);
  // No cyan or black with full magenta and yellow makes pure red.
  cmyk.strips = {{0, 255, 255, 0}};
  EXPECT_EQ(load(MakeTiff(cmyk))->PixelColor(0, 0), clRed);
  TiffSpec rgba;
  rgba.tags = basic(1, 1, 8, 4, 2);
  rgba.tags.push_back({338, 3, {2}});
  // ExtraSamples 2 marks the fourth sample as unassociated alpha. The colours come out as stored,
  // merely reordered to blue, green, red, and are not multiplied by the alpha of 40.
  rgba.strips = {{10, 20, 30, 40}};
  auto a = load(MakeTiff(rgba));
  ASSERT_EQ(a->PixelFormat(), pf32bit);
  EXPECT_EQ(Bytes(a->ScanLine(0), a->ScanLine(0) + 4), (Bytes{30, 20, 10, 40}));
  EXPECT_TRUE(a->GetImageProperties().HasAlphaChannel);
  TiffSpec lab;
  lab.tags = basic(1, 1, 8, 3, 8);
  // An L* byte of 255 stands for 100, and zero a* and b* are neutral, so the pixel is white.
  lab.strips = {{255, 0, 0}};
  EXPECT_EQ(load(MakeTiff(lab))->PixelColor(0, 0), clWhite);
}

TEST(TiffPicture, HeaderRecord) {
  TiffSpec s;
  s.bigEndian = true;
  s.tags = basic(2, 2, 8, 3, 6);
  s.tags.push_back({530, 3, {2, 1}});
  s.tags.push_back({282, 5, {100, 1}});
  s.tags.push_back({283, 5, {300, 2}});
  // Unit 3 is the centimetre, and the record holds dots per inch: 100 per cm becomes 254, and 300
  // / 2 = 150 per cm becomes 381.
  s.tags.push_back({296, 3, {3}});
  s.tags.push_back({266, 3, {2}});
  s.tags.push_back({317, 3, {2}});
  // Every sample has the same value, so the expected colour does not depend on how lumas and
  // chromas are arranged.
  s.strips = {Bytes(12, 128)};
  const Bytes tiff = MakeTiff(s);
  TMemoryStream ms;
  ms.WriteBuffer(tiff.data(), static_cast<int64_t>(tiff.size()));
  ms.SetPosition(0);
  TTIFFGraphic g;
  EXPECT_TRUE(g.CanLoad(ms));
  // CanLoad must put the stream back where it found it, since the same stream is read again right
  // after.
  EXPECT_EQ(ms.Position(), 0);
  ASSERT_TRUE(g.ReadImageProperties(ms, 0));
  const TImageProperties& p = g.GetImageProperties();
  EXPECT_EQ(p.ChromaSubsampling, (Bytes{2, 1}));
  EXPECT_FLOAT_EQ(p.ResolutionX, 254.0f);
  EXPECT_FLOAT_EQ(p.ResolutionY, 381.0f);
  EXPECT_EQ(p.Flags, ifBigEndian | ifReversedBitOrder);
  EXPECT_EQ(p.Scheme, skYCbCr);
  EXPECT_EQ(p.FormatVersion, 42u);
  EXPECT_EQ(p.Predictor, 2u);
  EXPECT_EQ(p.JpegTableFlags, 3u);
  // The file has no coefficients tag, so these are the defaults.
  EXPECT_EQ(g.YCbCrCoefficients(), (std::vector<float>{0.299f, 0.587f, 0.114f}));
  // The file has one directory, so there is no image with index 1.
  EXPECT_FALSE(g.ReadImageProperties(ms, 1));
  // Uncompressed YCbCr converts through the chroma tables; with FillOrder 2
  // the stored bytes 0x80 are read bit-reversed, as 0x01.
  ms.SetPosition(0);
  g.LoadFromStream(ms);
  // With luma and both chromas at 1, red and blue fall below zero and are clamped, while green is
  // 1 + 127 * (0.344 + 0.714), about 135; the rounding of the tables gives 136.
  EXPECT_EQ(static_cast<uint32_t>(g.PixelColor(1, 1)), RGB(0, 136, 0));
}

// Faults of the stored data that the reader refuses with its own messages,
// and damaged files that fail cleanly.
TEST(TiffPicture, RefusedAndDamagedFiles) {
  // Starts from a 4 x 2 gray file that loads and lets the case change it before it is built, so a
  // failure comes from the edit and not from the base file.
  auto gray = [](std::function<void(TiffSpec&)> edit) {
    TiffSpec s;
    s.tags = basic(4, 2, 8, 1, 1);
    s.strips = {Bytes(8, 50)};
    edit(s);
    return MakeTiff(s);
  };
  struct Case {
    const char* name;
    Bytes file;
    std::string expected;
  };
  const std::string notPlanes = "EInvalidGraphic: Cannot load image. Separate sample planes are not supported for TIF/TIFF files.";
  // Edits address the entries of basic by index: 2 bits, 3 compression, 4 photometric, 5 samples.
  // Tag 292 holds the Group 3 options, where bit 0 means two-dimensional coding and bit 1
  // uncompressed mode. The map of 771 values is three planes of 257, one more than 8-bit indices
  // can reach.
  const Case cases[] = {
      {"group 4", gray([](TiffSpec& s) { s.tags[3].values = {4}; }), kCompression},
      {"old-style JPEG", gray([](TiffSpec& s) { s.tags[3].values = {6}; }), kCompression},
      {"unknown compression", gray([](TiffSpec& s) { s.tags[3].values = {77}; }), kCompression},
      {"2-D group 3", gray([](TiffSpec& s) { s.tags[3].values = {3}, s.tags.push_back({292, 4, {1}}); }), kCompression},
      {"uncompressed-mode group 3", gray([](TiffSpec& s) { s.tags[3].values = {3}, s.tags.push_back({292, 4, {2}}); }),
       kCompression},
      {"zero width", gray([](TiffSpec& s) { s.tags[0].values = {0}; }), kInvalid},
      {"RGB of one sample", gray([](TiffSpec& s) { s.tags[4].values = {2}; }), kInvalid},
      {"CMYK of three samples", gray([](TiffSpec& s) { s.tags[4].values = {5}, s.tags[5].values = {3}, s.tags[2].values = {8, 8, 8}; }),
       kInvalid},
      {"separate planes", gray([](TiffSpec& s) { s.tags[4].values = {2}, s.tags[5].values = {3}, s.tags.push_back({284, 3, {2}}); }),
       notPlanes},
      {"colour map of 771 values", gray([](TiffSpec& s) { s.tags[4].values = {3}, s.tags.push_back({320, 3, std::vector<uint32_t>(771, 1)}); }),
       kInvalid},
      {"byte counts shorter than offsets",
       gray([](TiffSpec& s) {
         s.stripTags = false;
         s.tags[3].values = {32773};
         s.tags.push_back({273, 4, {8, 9}});
         // One row per strip makes two strips for the two rows, yet the byte counts name just one.
         s.tags.push_back({278, 3, {1}});
         s.tags.push_back({279, 4, {1}});
       }),
       kInvalid},
      {"huge picture", gray([](TiffSpec& s) { s.tags[0].values = {0x40000000}, s.tags[1].values = {0x40000000}; }), kInvalid},
      {"strip past the end", gray([](TiffSpec& s) { s.stripTags = false, s.tags.push_back({273, 4, {5000}}); }),
       "EReadError: Stream read error"},
      {"12 bits per sample", gray([](TiffSpec& s) { s.tags[2].values = {12}; }),
       "EColorConversionError: Color conversion failed. Could not find a proper method."},
      {"five samples", gray([](TiffSpec& s) { s.tags[5].values = {5}, s.tags[4].values = {2}; }),
       kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadError(c.file), c.expected);
  }
  Bytes version = gray([](TiffSpec&) {});
  // Byte 2 is the low byte of the version number in a little-endian file, so 42 becomes 43, the
  // number BigTIFF uses.
  version[2] = 43;
  EXPECT_EQ(loadError(version), kInvalid);

  // Tiled pictures load as an empty bitmap without error.
  auto tiled = load(gray([](TiffSpec& s) { s.tags.push_back({322, 3, {16}}), s.tags.push_back({323, 3, {16}}); }));
  EXPECT_TRUE(tiled->Empty());

  // Every truncation and every single-byte change fails cleanly or loads.
  const Bytes good = gray([](TiffSpec&) {});
  // The result is ignored on purpose, as some damaged files may still load. What counts is that
  // nothing other than the library's Exception comes out and that the process survives.
  for (size_t n = 0; n < good.size(); ++n) loadError(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
  for (size_t i = 0; i < good.size(); ++i)
    for (uint8_t v : {0x00, 0x01, 0x7F, 0xFF}) {
      // Starts from the good file each time, so the damage is one byte and does not add up.
      Bytes b = good;
      b[i] = v;
      loadError(b);
    }
}

TEST(TiffPicture, StripsThatEndEarly) {
  // An uncompressed picture whose last strip holds fewer rows than
  // RowsPerStrip, ending the file: the rows it has are read.
  TiffSpec s;
  s.tags = basic(2, 3, 8, 1, 1);
  s.tags.push_back({278, 3, {2}});
  // Three rows at two per strip leave one row of two bytes for the second strip; a reader that
  // insisted on two rows would ask for bytes the file does not have.
  s.strips = {{1, 2, 3, 4}, {5, 6}};
  s.dataLast = true;
  const Bytes file = MakeTiff(s);
  // Confirms that the last strip really ends the file, without which the test would prove nothing.
  ASSERT_EQ(file.back(), 6);
  auto g = load(file);
  EXPECT_EQ(g->PixelColor(1, 2), 0x060606);

  // Compressed data that end before the strip's rows lose them: damaged,
  // never a mark with black rows.
  const std::string cut = "EInvalidGraphic: Cannot load image. The TIF/TIFF file ends before its picture data do.";
  struct Case {
    const char* name;
    uint32_t compression, bits, photometric;
    Bytes strip;
  };
  // Modified Huffman rows of 8 pixels: white 2, black 2, white 4, byte aligned.
  const Bytes mhRow = {0b01111110, 0b11000000};
  Bytes mhTwo = mhRow;
  mhTwo.insert(mhTwo.end(), mhRow.begin(), mhRow.end());
  // Sixteen bytes of value 9, the pixels of a 4 x 4 picture at 8 bits.
  const Bytes zeros(16, 9);
  uLongf zLength = compressBound(16);
  Bytes deflated(zLength);
  ASSERT_EQ(compress(deflated.data(), &zLength, zeros.data(), 16), Z_OK);
  deflated.resize(zLength);
  // The PackBits control byte 0x07 announces eight literal bytes, but four follow. The Deflate
  // stream is cut in half, and the fax strip has one row where the picture has two.
  const Case cases[] = {
      {"PackBits", 32773, 8, 1, {0x07, 9, 9, 9, 9}},
      {"Deflate", 8, 8, 1, Bytes(deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(deflated.size() / 2))},
      {"fax", 2, 1, 0, mhRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffSpec t;
    t.tags = basic(c.bits == 1 ? 8 : 4, c.bits == 1 ? 2 : 4, c.bits, 1, c.photometric, c.compression);
    t.strips = {c.strip};
    EXPECT_EQ(loadError(MakeTiff(t)), cut);
    // The counter-check: the same picture with both fax rows present loads, so the error above is
    // due to the missing row and not to the codes.
    if (c.bits == 1) {
      t.strips = {mhTwo};
      EXPECT_EQ(loadError(MakeTiff(t)), "loaded");
    }
  }
}

TEST(TiffPicture, EncapsulatedPostScriptPreview) {
  TiffSpec s;
  s.tags = basic(2, 1, 8, 1, 1);
  s.strips = {{7, 9}};
  const Bytes tiff = MakeTiff(s);
  // Builds a DOS-style EPS: magic number, offset and length of the PostScript, of a metafile and
  // of the TIFF, then a 16-bit field, 30 bytes in all. The arguments are written as given, so
  // cases can state a wrong offset or length.
  auto eps = [&](uint32_t tiffOffset, uint32_t tiffLength) {
    Writer w(false);
    w.u32(0xC6D3D0C5u);
    for (int i = 0; i < 4; ++i) w.u32(0);
    w.u32(tiffOffset);
    w.u32(tiffLength);
    w.u16(0xFFFF);
    // Filler up to byte 40, where the TIFF starts. Offsets inside the TIFF count from its own
    // beginning: its strip at 8 lies at byte 48 of the EPS, so the reader has to read relative to
    // the preview.
    w.b.resize(40, '%');
    w.b.insert(w.b.end(), tiff.begin(), tiff.end());
    return w.b;
  };
  auto stream = [](const Bytes& b) {
    auto ms = std::make_unique<TMemoryStream>();
    ms->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    ms->SetPosition(0);
    return ms;
  };
  TEPSGraphic g;
  EXPECT_FALSE(g.CanLoad(*stream(eps(0, 100))));
  EXPECT_FALSE(g.CanLoad(*stream(eps(40, 0))));
  auto ms = stream(eps(40, static_cast<uint32_t>(tiff.size())));
  EXPECT_TRUE(g.CanLoad(*ms));
  g.LoadFromStream(*ms);
  EXPECT_EQ(g.PixelColor(1, 0), 0x090909);
  // A preview longer than what the file holds was cut off with the file.
  EXPECT_EQ(reader_test::LoadError<TEPSGraphic>(eps(40, static_cast<uint32_t>(tiff.size() + 1))), reader_test::CutShort("EPS"));
  TiffSpec big;
  big.tags = basic(16, 16, 8, 1, 1);
  big.strips = {Bytes(256, 7)};
  // The 256 pixel bytes end the file, so even a cut of one byte loses picture data and no cut may
  // load.
  big.dataLast = true;
  const Bytes bigTiff = MakeTiff(big);
  // The whole file must load first; otherwise the cuts could fail for a reason that has nothing to
  // do with the cut.
  ASSERT_EQ(reader_test::LoadError<TTIFFGraphic>(bigTiff), "loaded");
  EXPECT_EQ(reader_test::CutsThatLoad<TTIFFGraphic>(bigTiff), std::vector<int>{});
  Writer whole(false);
  whole.u32(0xC6D3D0C5u);
  for (int i = 0; i < 4; ++i) whole.u32(0);
  whole.u32(40);
  whole.u32(static_cast<uint32_t>(bigTiff.size()));
  whole.b.resize(40, '%');
  whole.b.insert(whole.b.end(), bigTiff.begin(), bigTiff.end());
  ASSERT_EQ(reader_test::LoadError<TEPSGraphic>(whole.b), "loaded");
  EXPECT_EQ(reader_test::CutsThatLoad<TEPSGraphic>(whole.b), std::vector<int>{});
  Bytes bad = eps(40, 10);
  // Spoils the magic number, so the file is no longer recognised as an EPS with a preview.
  bad[0] = 0;
  try {
    g.LoadFromStream(*stream(bad));
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message, "Cannot load image. Invalid or unexpected EPS image format.");
  }
}

// YCbCr subsampled in blocks (h x v lumas, then Cb and Cr) gives each pixel
// its block's chroma, as libtiff's tiff2rgba reads it; partial blocks at the
// right and bottom edges included.
TEST(TiffPicture, SubsampledYCbCrAsLibtiffReadsIt) {
  if (!extools::Have("convert") || !extools::Have("tiff2rgba")) GTEST_SKIP() << "ImageMagick or tiff2rgba missing";
  reader_test::TempDir dir("tiff_ycc");
  struct Case {
    const char* name;
    uint8_t h, v;
    bool tag;  // false: the tag is missing, 2 x 2 by default
    uint32_t rowsPerStrip;
  };
  const Case cases[] = {{"2 x 2 by default, strips of 2 rows", 2, 2, false, 2},
                        {"2 x 1, one strip", 2, 1, true, 3},
                        {"4 x 2", 4, 2, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 5 is a multiple of neither 2 nor 4, and 3 is not a multiple of 2, so these sizes produce the
    // partial blocks at the edges.
    const uint32_t w = 5, h = 3;
    TiffSpec s;
    s.tags = basic(w, h, 8, 3, 6);
    if (c.tag) s.tags.push_back({530, 3, {c.h, c.v}});
    s.tags.push_back({278, 3, {c.rowsPerStrip}});
    // Both divisions round up, because a partial block is stored in full: a width of 5 in blocks
    // of 2 takes 3 blocks.
    const uint32_t across = (w + c.h - 1) / c.h, bandsPerStrip = (c.rowsPerStrip + c.v - 1) / c.v;
    Bytes strip;
    int seed = 0;
    for (uint32_t band = 0; band < (h + c.v - 1) / c.v; ++band) {
      for (uint32_t bx = 0; bx < across; ++bx) {
        // Lumas are spread over 40 to 219 (40, 77, 114 and so on), so that neighbours differ and a
        // misplaced sample shows.
        for (int k = 0; k < c.h * c.v; ++k) strip.push_back(static_cast<uint8_t>(40 + (seed++ * 37) % 180));
        // Cb changes with the block column and Cr with the band, so chroma taken from the wrong
        // block gives a visibly different colour.
        strip.push_back(static_cast<uint8_t>(90 + 20 * bx));
        strip.push_back(static_cast<uint8_t>(170 - 25 * band));
      }
      // Closes a strip after its full number of bands. Each strip starts with a new block, since
      // blocks do not cross strips.
      if ((band + 1) % bandsPerStrip == 0) s.strips.push_back(strip), strip.clear();
    }
    if (!strip.empty()) s.strips.push_back(strip);
    const Bytes file = MakeTiff(s);
    const std::string path = dir.path + "ycc.tif";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    ASSERT_TRUE(extools::Run("tiff2rgba -c none '" + path + "' '" + dir.path + "rgba.tif'"));
    const Bytes want = extools::MagickRgb(dir.path + "rgba.tif");
    ASSERT_EQ(want.size(), size_t(w * h * 3));
    const Bytes got = reader_test::Rgb(*load(file));
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    // A difference of 2 per channel leaves room for different rounding in the two YCbCr
    // conversions.
    EXPECT_LE(worst, 2);
  }
}

// ThunderScan rows decode one by one, as libtiff's tiff2rgba reads them: an
// odd width pads each row to a byte, and each row's deltas start from 0.
TEST(TiffPicture, ThunderScanRowsAsLibtiffReadsThem) {
  if (!extools::Have("convert") || !extools::Have("tiff2rgba")) GTEST_SKIP() << "ImageMagick or tiff2rgba missing";
  reader_test::TempDir dir("tiff_thunder");
  TiffSpec s;
  // Three pixels of 4 bits make 12 bits, so a decoded row takes two bytes with half of the second
  // unused. Treating the strip as one run of pixels would shift the later rows.
  s.tags = basic(3, 3, 4, 1, 1, 32809);
  s.strips = {{0xC7, 0xC8, 0xC9, 0x41, 0xC2, 0xC3, 0xCF, 0x02, 0x9F}};
  const Bytes file = MakeTiff(s);
  const std::string path = dir.path + "thunder.tif";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  ASSERT_TRUE(extools::Run("tiff2rgba -c none '" + path + "' '" + dir.path + "rgba.tif'"));
  EXPECT_EQ(reader_test::Rgb(*load(file)), extools::MagickRgb(dir.path + "rgba.tif"));
}

// Compression 32771: modified Huffman rows whose codes start on even bytes of
// the strip (a byte of padding after a row of one byte of codes), read into
// rows of one byte each, as the 16 rows of bits they stand for; least
// significant bit first alike.
TEST(TiffPicture, WordAlignedHuffmanRows) {
  // The first, second and fourth rows fit in one byte and are followed by a zero byte. The third
  // needs 8 + 6 = 14 bits, which fill two bytes, so it has no extra padding.
  const Bytes codes = {0x83, 0x00, 0x98, 0x00, 0x35, 0x14, 0xC8, 0x00};  // W3 B5 | W8 | W0 B8 | W5 B3
  // A set bit is a black pixel, leftmost in the highest bit: 0x1F is three white, then five black.
  const uint8_t black[4] = {0x1F, 0x00, 0xFF, 0x07};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "fill order 2" : "fill order 1");
    TiffSpec s;
    s.tags = basic(8, 4, 1, 1, 0, 32771);
    s.tags.push_back({266, 3, {reversed ? 2u : 1u}});
    Bytes strip = codes;
    if (reversed)
      for (uint8_t& b : strip) {
        uint8_t r = 0;
        // Bit k moves to position 7 - k, so 0x83 becomes 0xC1. Rows and padding stay where they
        // are; just the bits within each byte turn round.
        for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
        b = r;
      }
    s.strips = {strip};
    auto g = load(MakeTiff(s));
    ASSERT_EQ(g->Width(), 8);
    ASSERT_EQ(g->Height(), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(g->PixelColor(x, y) & 0xFFFFFF, (black[y] >> (7 - x)) & 1 ? 0u : 0xFFFFFFu) << x << "," << y;
  }
}

// Files written by other programs, in every compression the reader decodes,
// give the pixels they were made from.
TEST(TiffPicture, CompressionsOfOtherPrograms) {
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0 || std::system("tiffcp -h >/dev/null 2>&1; command -v tiffcp >/dev/null") != 0)
    GTEST_SKIP() << "Pillow or tiffcp missing";
  // The process id keeps test runs at the same time from writing into each other's files.
  const std::string dir = testing::TempDir() + "tiff_other_" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(dir);
  // Writes each picture as TIFF and as raw bytes to compare with, then has tiffcp recompress it.
  // 45 pixels do not fill whole bytes at one bit each, and 37 rows in strips of 8 leave a last
  // strip of 5. JPEG gets the smooth picture, because the random blue of the other one would not
  // survive lossy coding. The 16-bit reference is scaled by 255 / 65535 and truncated, as the
  // reader does.
  const std::string script =
      "import PIL.Image as I, random, subprocess\n"
      "random.seed(3)\n"
      "d='" + dir + "'\n"
      "W,H=45,37\n"
      "rgb=I.new('RGB',(W,H)); rgb.putdata([((x*5+y)%256,(y*7)%256,random.randrange(256)) for y in range(H) for x in range(W)])\n"
      "rgb.save(d+'rgb.tif'); open(d+'rgb.raw','wb').write(rgb.tobytes())\n"
      "sm=I.new('RGB',(W,H)); sm.putdata([(x*5,y*6,(x+y)*2) for y in range(H) for x in range(W)])\n"
      "sm.save(d+'sm.tif'); open(d+'sm.raw','wb').write(sm.tobytes())\n"
      "bw=I.new('1',(W,H)); bw.putdata([255 if (x//3+y//5)%2 else 0 for y in range(H) for x in range(W)])\n"
      "bw.save(d+'bw.tif'); open(d+'bw.raw','wb').write(bw.convert('L').tobytes())\n"
      "g16=I.new('I;16',(W,H)); g16.putdata([(x*1400+y*300)%65536 for y in range(H) for x in range(W)])\n"
      "g16.save(d+'g16.tif'); open(d+'g16.raw','wb').write(bytes((v*255//65535) for v in g16.getdata()))\n"
      "def cp(src,opt,dst): subprocess.run(['tiffcp','-c',opt,'-r','8',d+src,d+dst],check=True)\n"
      "cp('rgb.tif','lzw:2','rgb_lzw2.tif'); cp('rgb.tif','zip:2','rgb_zip2.tif'); cp('rgb.tif','packbits','rgb_pb.tif')\n"
      "cp('rgb.tif','lzw','rgb_lzw.tif'); cp('g16.tif','lzw:2','g16_lzw2.tif')\n"
      "subprocess.run(['tiffcp','-c','jpeg:r:95','-r','16',d+'sm.tif',d+'rgb_jpeg.tif'],check=True)\n"
      "subprocess.run(['tiffcp','-c','jpeg:95','-r','16',d+'sm.tif',d+'ycc_jpeg.tif'],check=True)\n"
      "cp('bw.tif','g3','bw_g3.tif'); cp('bw.tif','g3:fill','bw_g3fill.tif'); cp('bw.tif','g4','bw_g4.tif')\n"
      "cp('bw.tif','g3:2d','bw_g32d.tif')\n"
      "bw.save(d+'bw_mh.tif', compression='tiff_ccitt')\n"
      "subprocess.run(['tiffcp','-f','lsb2msb','-c','g3',d+'bw.tif',d+'bw_g3lsb.tif'],check=True)\n"
      "for c in ('none','lzw','packbits'): subprocess.run(['tiffcp','-f','lsb2msb','-c',c,d+'bw.tif',d+'bw_lsb_'+c+'.tif'],check=True)\n";
  std::ofstream(dir + "make.py") << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir + "make.py' >/dev/null").c_str()), 0);
  auto raw = [&](const std::string& name) {
    std::ifstream f(dir + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  const Bytes rgb = raw("rgb.raw"), sm = raw("sm.raw"), bw = raw("bw.raw"), g16 = raw("g16.raw");
  struct File {
    const char* name;
    // A reference, so the vectors read above must outlive the table.
    const Bytes& pixels;
    int channels;
    int tolerance;
  };
  // Lossless schemes must match exactly. The two JPEG files get a tolerance and are compared with
  // the smooth picture they were made from.
  const File files[] = {{"rgb.tif", rgb, 3, 0},        {"rgb_lzw.tif", rgb, 3, 0},      {"rgb_lzw2.tif", rgb, 3, 0},
                        {"rgb_zip2.tif", rgb, 3, 0},   {"rgb_pb.tif", rgb, 3, 0},       {"rgb_jpeg.tif", sm, 3, 12},
                        {"ycc_jpeg.tif", sm, 3, 24},  {"g16_lzw2.tif", g16, 1, 0},     {"bw_g3.tif", bw, 1, 0},
                        {"bw_g3fill.tif", bw, 1, 0},   {"bw_g3lsb.tif", bw, 1, 0},      {"bw_mh.tif", bw, 1, 0},
                        // Bytes stored least significant bit first, in every compression.
                        {"bw_lsb_none.tif", bw, 1, 0}, {"bw_lsb_lzw.tif", bw, 1, 0},    {"bw_lsb_packbits.tif", bw, 1, 0}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    TFileStream fs(dir + f.name, fmOpenRead);
    TTIFFGraphic g;
    g.LoadFromStream(fs);
    ASSERT_EQ(g.Width(), 45);
    ASSERT_EQ(g.Height(), 37);
    int64_t worst = 0, sum = 0;
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 45; ++x) {
        // The colour value holds red in its low byte, so shifting by 8 * k gives the channels in
        // the order of the raw file. For gray pictures comparing the first channel is enough.
        const uint32_t c = static_cast<uint32_t>(g.PixelColor(x, y));
        for (int k = 0; k < f.channels; ++k) {
          const int want = f.pixels[(y * 45 + x) * f.channels + k];
          const int got = (c >> (8 * k)) & 0xFF;
          worst = std::max<int64_t>(worst, std::abs(want - got));
          sum += std::abs(want - got);
        }
      }
    EXPECT_LE(worst, f.tolerance);
    // Lossy files must also be close on average: the mean error over the 45 * 37 * 3 samples has
    // to stay below 8, so a picture that is slightly wrong everywhere does not pass on its worst
    // sample alone.
    if (f.tolerance) {
      EXPECT_LT(sum / (45 * 37 * 3), 8);
    }
  }
  for (const char* refused : {"bw_g4.tif", "bw_g32d.tif"}) {
    TFileStream fs(dir + refused, fmOpenRead);
    TTIFFGraphic g;
    try {
      g.LoadFromStream(fs);
      ADD_FAILURE() << refused;
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ("EInvalidGraphic: " + e.Message, kCompression);
    }
  }
  // Through the picture registry: .tif, .tiff and .fax load with this reader.
  std::filesystem::copy_file(dir + "bw_g3.tif", dir + "page.FAX");
  // The upper-case extension also checks that the registry finds the reader whatever the case of
  // the file name.
  TBitmap32 page;
  page.LoadFromFile(dir + "page.FAX");
  EXPECT_EQ(page.Width(), 45);
  std::filesystem::remove_all(dir);
}

// Strips whose codes the schemes have no meaning for fail the mark with the
// compression error: an LZW code not yet in the table (the rest used to fill
// the strip as if it were not there), fax code words no table holds and
// deflate data that do not inflate; a ThunderScan strip that ends after its
// first row is cut short (its lost row was black).
TEST(TiffPicture, DamagedStripsFailTheMark) {
  const std::string damaged = "EInvalidGraphic: Cannot load image. Compression error found in TIF/TIFF file.";
  const std::string cut = "EInvalidGraphic: Cannot load image. The TIF/TIFF file ends before its picture data do.";
  // Packs codes of 9 bits, highest bit first, as TIFF's LZW does: 18 codes make 162 bits, or 21
  // bytes. Good for short lists only, as the width does not grow with the table.
  auto lzw = [](std::vector<int> codes) {
    Bytes out((codes.size() * 9 + 7) / 8, 0);
    size_t bit = 0;
    for (int code : codes)
      for (int b = 8; b >= 0; --b, ++bit)
        if ((code >> b) & 1) out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    return out;
  };
  // 256 clears the table; the 16 literals after it are the pixels of a 4 x 4 picture.
  std::vector<int> singles = {256};
  for (int i = 0; i < 16; ++i) singles.push_back(i * 16);
  std::vector<int> past = singles, afterClear = singles;
  // After the clear and two literals the table holds 258, and 259 is the highest code that could
  // validly follow, so 300 points past it.
  past.insert(past.begin() + 3, 300);
  // 258 is the first free code, but straight after a clear there is no earlier string to build it
  // from, so it has no meaning there.
  afterClear.insert(afterClear.begin() + 1, 258);
  // Modified Huffman rows of 8 pixels: white 8, then nine bits no code has.
  const Bytes mhBad = {0b10011000, 0b00000000, 0b10000000};
  // Group 3: an end of line, white 8, an end of line, then a bad code word.
  const Bytes g3Bad = {0x00, 0x19, 0x80, 0x08, 0x04};
  Bytes inflated(16, 7);
  uLongf zLength = compressBound(16);
  Bytes deflated(zLength);
  ASSERT_EQ(compress(deflated.data(), &zLength, inflated.data(), 16), Z_OK);
  deflated.resize(zLength);
  // The low four bits of the first zlib byte name the method, and 7 is not Deflate's 8, so
  // inflating fails at the header. This is damage, unlike the shortened stream of the earlier
  // test, which counts as cut off.
  deflated[0] = 0x77;
  std::ifstream f(std::string(TEST_DATA_DIR) + "/damaged/thunder_cut.tif", std::ios::binary);
  const Bytes thunder((std::istreambuf_iterator<char>(f)), {});
  struct Case {
    const char* name;
    uint32_t compression, bits, photometric;
    Bytes strip;
    std::string error;
  };
  const Case cases[] = {
      {"LZW code past the next free one", 5, 8, 1, lzw(past + std::vector<int>{257}), damaged},
      {"LZW next free code after a clear", 5, 8, 1, lzw(afterClear + std::vector<int>{257}), damaged},
      {"modified Huffman", 2, 1, 0, mhBad, damaged},
      {"Group 3", 3, 1, 0, g3Bad, damaged},
      {"Deflate", 8, 8, 1, deflated, damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffSpec t;
    t.tags = basic(c.bits == 1 ? 8 : 4, c.bits == 1 ? 2 : 4, c.bits, 1, c.photometric, c.compression);
    t.strips = {c.strip};
    EXPECT_EQ(loadError(MakeTiff(t)), c.error);
  }
  // A file that could not be opened would read as empty and fail with some other error; the size
  // check makes that plain first.
  ASSERT_EQ(thunder.size(), 126u);
  EXPECT_EQ(loadError(thunder), cut);
}
