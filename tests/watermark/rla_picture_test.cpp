// The watermark library's RLA reader.
#include <gtest/gtest.h>

#include "reader_test_util.h"
#include "watermark/rla_picture.h"

namespace {

using namespace reader_test;

// MakeRla turns one of these into file bytes. The edges are inclusive, so the defaults 0 to 1 give
// a 2 by 2 picture. Nothing ties the fields to each other: rows may hold fewer rows than bottom
// and top promise, which the huge-size cases rely on.
struct RlaSpec {
  int16_t left = 0, right = 1, bottom = 0, top = 1;
  uint16_t channels = 3, mattes = 0, bits = 8, revision = 0xFFFE;
  std::string gamma = "1.0", name = "rgb";
  std::vector<std::vector<Bytes>> rows{};  // stored rows: each channel's samples
};

void be16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }

// Lays out a 740-byte header, a table of one 32-bit offset per stored row, then the rows. Offsets
// count from the start of the file: kRows has two rows of three 5-byte channels, so they are 740 +
// 8 = 748 and 748 + 15 = 763.
Bytes MakeRla(const RlaSpec& s) {
  Bytes b(740, 0);
  put16(b, 8, static_cast<uint16_t>(s.left)), put16(b, 10, static_cast<uint16_t>(s.right));
  put16(b, 12, static_cast<uint16_t>(s.bottom)), put16(b, 14, static_cast<uint16_t>(s.top));
  put16(b, 20, s.channels), put16(b, 22, s.mattes), put16(b, 26, s.revision);
  std::copy(s.gamma.begin(), s.gamma.end(), b.begin() + 28);
  std::copy(s.name.begin(), s.name.end(), b.begin() + 580);
  put16(b, 658, s.bits);
  Bytes body;
  std::vector<uint32_t> offsets;
  const uint32_t first = static_cast<uint32_t>(740 + 4 * s.rows.size());
  for (const auto& row : s.rows) {
    offsets.push_back(first + static_cast<uint32_t>(body.size()));
    // A count byte of -n announces n bytes taken as they are: two samples give -2, stored as 0xFE.
    // The length word ahead of the packet counts that byte too, so it is 3 here.
    for (const Bytes& samples : row) {
      // One literal packet.
      Bytes packed{static_cast<uint8_t>(-static_cast<int>(samples.size()))};
      packed = packed + samples;
      be16(body, static_cast<uint32_t>(packed.size()));
      body = body + packed;
    }
  }
  for (uint32_t o : offsets) be16(b, o >> 16), be16(b, o & 0xFFFF);
  return b + body;
}

uint32_t px(const TBitmap& b, int x, int y) { return static_cast<uint32_t>(b.PixelColor(x, y)); }

const std::vector<std::vector<Bytes>> kRows = {{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 10}, {11, 12}}};

}  // namespace

TEST(RlaPicture, RowOrderMatteAndGamma) {
  struct Case {
    const char* name;
    RlaSpec spec;
    TPixelFormat pf;
    uint32_t topLeft, bottomRight;
  };
  // The first stored pixel of kRows is (1, 3, 5) and its last (8, 10, 12). With bottom 0 and top 1
  // the first stored row lands at the bottom, so the top left comes from the second row.
  const Case cases[] = {
      {"bottom below top: bottom-up", {.rows = kRows}, pf24bit, RGB(7, 9, 11), RGB(2, 4, 6)},
      {"bottom above top: top-down", {.bottom = 1, .top = 0, .rows = kRows}, pf24bit, RGB(1, 3, 5), RGB(8, 10, 12)},
      {"one matte channel", {.mattes = 1, .rows = {{{1, 2}, {3, 4}, {5, 6}, {0, 90}}, {{7, 8}, {9, 10}, {11, 12}, {0, 0}}}},
       pf32bit, RGB(7, 9, 11), RGB(2, 4, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Load<TRLAGraphic>(MakeRla(c.spec));
    ASSERT_EQ(g->PixelFormat(), c.pf);
    ASSERT_EQ(g->Width(), 2);
    EXPECT_EQ(px(*g, 0, 0), c.topLeft);
    EXPECT_EQ(px(*g, 1, 1), c.bottomRight);
  }
  // Byte 7 is the fourth byte of the second pixel. The matte sample 90 sits in the first stored
  // row, which is the bottom one here.
  EXPECT_EQ(Load<TRLAGraphic>(MakeRla(cases[2].spec))->ScanLine(1)[7], 90);

  // A gamma text sets the gamma table, read with "." whatever the locale.
  auto g = Load<TRLAGraphic>(MakeRla({.gamma = " 2.2", .rows = kRows}));
  EXPECT_FLOAT_EQ(g->GetImageProperties().Gamma, 2.2f);
  EXPECT_TRUE(g->GetImageProperties().Flags & ifGammaApplied);
  const auto& table = g->ColorManager().GammaTable();
  EXPECT_EQ(px(*g, 0, 0), RGB(table[7], table[9], table[11]));
  // An identity table would let the check above pass with no gamma applied.
  EXPECT_NE(table[7], 7);
  for (const char* text : {"abc", "2,2", ""}) {
    g = Load<TRLAGraphic>(MakeRla({.gamma = text, .rows = kRows}));
    EXPECT_FLOAT_EQ(g->GetImageProperties().Gamma, 1.0f) << text;
    EXPECT_EQ(px(*g, 0, 0), RGB(7, 9, 11)) << text;
  }
}

TEST(RlaPicture, SignatureAndHostileFiles) {
  TRLAGraphic probe;
  // The revision word decides here: a name in capitals and an unknown name pass, while 0xFFFD is
  // refused even with the name rgb.
  for (const auto& [name, revision, expected] :
       {std::tuple{"RGB", 0xFFFE, true}, std::tuple{"xyz", 0xFFFE, true}, std::tuple{"rgb", 0xFFFD, false}}) {
    const Bytes b = MakeRla({.revision = static_cast<uint16_t>(revision), .name = name, .rows = kRows});
    TMemoryStream ms;
    ms.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    ms.SetPosition(0);
    EXPECT_EQ(probe.CanLoad(ms), expected) << name;
  }
  // The last channel ends the file as a two-byte length and a three-byte packet, so this cut
  // leaves a length of 3 with nothing behind it.
  Bytes cut = MakeRla({.rows = kRows});
  cut.erase(cut.end() - 3, cut.end());
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"xyz pictures load nothing", MakeRla({.name = "xyz", .rows = kRows}), "loaded"},
      {"16-bit channels", MakeRla({.bits = 16, .rows = kRows}), "EInvalidGraphic: Invalid color format in RLA file."},
      {"one channel", MakeRla({.channels = 1, .rows = kRows}), "EInvalidGraphic: Invalid color format in RLA file."},
      {"huge height", MakeRla({.bottom = -30000, .top = 30000, .rows = kRows}),
       "EInvalidGraphic: Cannot load image. Invalid or unexpected RLA image format."},
      {"huge width, two rows", MakeRla({.left = -30000, .right = 30000, .rows = kRows}),
       "EInvalidGraphic: Cannot load image. Invalid or unexpected RLA image format."},
      {"right left of left", MakeRla({.left = 5, .right = 1, .rows = kRows}),
       "EInvalidGraphic: Cannot load image. Invalid or unexpected RLA image format."},
      {"cut in a row", cut, "EReadError: Stream read error"},
      {"a channel's runs end before its row", MakeRla({.rows = {{{1}, {3, 4}, {5, 6}}, {{7, 8}, {9, 10}, {11, 12}}}}),
       "EInvalidGraphic: Cannot load image. Compression error found in RLA file."},
      {"cut in the header", Bytes(300, 0), "EReadError: Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // LoadError gives "loaded" or the exception's class and message, so a load that fails for
    // another reason than the case intends is caught too.
    EXPECT_EQ(LoadError<TRLAGraphic>(c.bytes), c.expected);
  }
  // Index 0 is the xyz case: CanLoad accepts such a file and loading raises nothing, yet the
  // picture stays empty.
  EXPECT_TRUE(Load<TRLAGraphic>(cases[0].bytes)->Empty());
}
