// Bitmaps under turned and skewed transforms, skewed copies, palettes and
// palette-index colour tables, paletted device bitmaps and glyph-index text.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/metafile_player.h"
#include "tests/metafile_builder.h"
#include "tests/platform/metafile_test_util.h"

namespace {

using metafile_builder::Bytes;
using metafile_builder::Emf;
using metafile_builder::f32;
using metafile_builder::put16;
using metafile_builder::put32;
using metafile_builder::Wmf;
using namespace metafile_test;

constexpr uint32_t kGrey = 0x808080, kNavy = 0x800000;

// A DIB as its BITMAPINFO (header and colour table) and its bits.
struct Dib {
  Bytes info, bits;
};

Bytes Header(int w, int h, int bpp, int used) {
  Bytes b;
  for (uint32_t v : {40u, uint32_t(w), uint32_t(h)}) put32(b, v);
  put16(b, 1), put16(b, uint32_t(bpp));
  for (int v : {0, 0, 0, 0, used, 0}) put32(b, uint32_t(v));
  return b;
}

// 2 x 2, top row red and green, bottom row blue and white.
Dib Quad() {
  const Bytes packed = metafile_builder::Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
  return {Bytes(packed.begin(), packed.begin() + 40), Bytes(packed.begin() + 40, packed.end())};
}

// A monochrome 2 x 2 mask, top row first: set pixels are drawn.
Dib Mask(bool tl, bool tr, bool bl, bool br) {
  Dib d{Header(2, 2, 1, 2), {}};
  put32(d.info, 0), put32(d.info, 0xFFFFFF);
  for (const auto& [l, r] : {std::pair{bl, br}, std::pair{tl, tr}}) put32(d.bits, (l ? 0x80u : 0) | (r ? 0x40u : 0));
  return d;
}

// One row of 8-bit pixels whose colour table holds 16-bit indices into the
// logical palette.
Dib PaletteIndexed(const std::vector<uint16_t>& table, const std::vector<uint8_t>& pixels) {
  Dib d{Header(int(pixels.size()), 1, 8, int(table.size())), {}};
  for (uint16_t i : table) put16(d.info, i);
  d.bits.assign(pixels.begin(), pixels.end());
  d.bits.resize((pixels.size() + 3) / 4 * 4, 0);
  return d;
}

// Record fields that take the offsets and sizes of the bitmap and its mask.
constexpr int64_t kSlot = int64_t(1) << 40;
constexpr int64_t kInfoAt = kSlot, kInfoSize = kSlot + 1, kBitsAt = kSlot + 2, kBitsSize = kSlot + 3,
                  kMaskInfoAt = kSlot + 4, kMaskInfoSize = kSlot + 5, kMaskBitsAt = kSlot + 6, kMaskBitsSize = kSlot + 7;

// A bitmap record: its fields after type and size, then the bitmap and mask.
void BitmapRecord(Emf& e, uint32_t type, const std::vector<int64_t>& fields, const Dib& dib, const Dib& mask = {}) {
  const uint64_t infoAt = 8 + 4 * fields.size(), bitsAt = infoAt + dib.info.size(),
                 maskInfoAt = bitsAt + dib.bits.size(), maskBitsAt = maskInfoAt + mask.info.size();
  const uint64_t slots[8] = {infoAt, dib.info.size(), bitsAt, dib.bits.size(),
                             mask.info.empty() ? 0 : maskInfoAt, mask.info.size(), maskBitsAt, mask.bits.size()};
  Bytes tail;
  for (int64_t v : fields) put32(tail, uint32_t(v >= kSlot ? slots[v - kSlot] : uint64_t(v)));
  for (const Bytes* b : {&dib.info, &dib.bits, &mask.info, &mask.bits}) tail.insert(tail.end(), b->begin(), b->end());
  e.Rec(type, {}, tail);
}

const int64_t kOne = f32(1);
const std::vector<int64_t> kNoTransform = {kOne, 0, 0, kOne, 0, 0};
constexpr int64_t kSrcCopy = 0x00CC0020;

std::vector<int64_t> Join(std::initializer_list<std::vector<int64_t>> parts) {
  std::vector<int64_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A grey picture with no pen and a red brush selected.
Emf GreyGround() {
  Emf e;
  e.Brush(1, 0, kGrey).Select(1).Select(Emf::kStock | 8).Rectangle(0, 0, 101, 101);
  e.Brush(2, 0, kRed).Select(2);
  return e;
}

// Every bitmap record draws the 2 x 2 picture into the logical rectangle
// (0, 0, 2, 2) turned by the world transform: its pixels land where the
// transform takes them, and the rest of the box around them is untouched.
TEST(MetafileBlits, BitmapRecordsFollowATurnedWorldTransform) {
  const Dib quad = Quad();
  const std::vector<int64_t> dest = {0, 0, 0, 0, 0, 0, 2, 2};
  const std::vector<int64_t> bitmap = {0, 0, kInfoAt, kInfoSize, kBitsAt, kBitsSize};  // background, usage
  const struct {
    const char* name;
    std::function<void(Emf&)> record;
    // Colours of the top-left, top-right, bottom-left and bottom-right pixels.
    std::array<uint32_t, 4> shown;
    int tolerance = 0;
  } cases[] = {
      {"BitBlt", [&](Emf& e) { BitmapRecord(e, 76, Join({dest, {kSrcCopy, 0, 0}, kNoTransform, bitmap}), quad); },
       {kRed, kGreen, kBlue, kWhite}},
      {"StretchBlt", [&](Emf& e) { BitmapRecord(e, 77, Join({dest, {kSrcCopy, 0, 0}, kNoTransform, bitmap, {2, 2}}), quad); },
       {kRed, kGreen, kBlue, kWhite}},
      {"StretchDIBits",
       [&](Emf& e) {
         BitmapRecord(e, 81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, kInfoAt, kInfoSize, kBitsAt, kBitsSize, 0, kSrcCopy, 2, 2}, quad);
       },
       {kRed, kGreen, kBlue, kWhite}},
      {"SetDIBitsToDevice",
       [&](Emf& e) { BitmapRecord(e, 80, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, kInfoAt, kInfoSize, kBitsAt, kBitsSize, 0, 0, 2}, quad); },
       {kRed, kGreen, kBlue, kWhite}},
      {"TransparentBlt: white is the key",
       [&](Emf& e) { BitmapRecord(e, 116, Join({dest, {kWhite, 0, 0}, kNoTransform, bitmap, {2, 2}}), quad); },
       {kRed, kGreen, kBlue, kGrey}},
      {"MaskBlt: the mask's clear pixels keep the ground",
       [&](Emf& e) {
         BitmapRecord(e, 78,
                      Join({dest, {0xAACC0020, 0, 0}, kNoTransform, bitmap,
                            {0, 0, 0, kMaskInfoAt, kMaskInfoSize, kMaskBitsAt, kMaskBitsSize}}),
                      quad, Mask(true, false, false, true));
       },
       {kRed, kGrey, kGrey, kWhite}},
      {"AlphaBlend: half over the ground",
       [&](Emf& e) { BitmapRecord(e, 114, Join({dest, {0x00800000, 0, 0}, kNoTransform, bitmap, {2, 2}}), quad); },
       {0x4040C0, 0x40C040, 0xC04040, 0xC0C0C0}, 1},
  };
  const double c = 20 / std::sqrt(2.0);
  for (const auto& k : cases) {
    // A quarter turn, 20 pixels a unit: x runs down, y runs left from (100, 0).
    Emf quarter = GreyGround();
    quarter.Xform(35, 0, 20, -20, 0, 100, 0);
    k.record(quarter);
    const auto& s = k.shown;
    ExpectProbes(*Play(quarter.Build()), {{90, 10, s[0]}, {90, 30, s[1]}, {70, 10, s[2]}, {70, 30, s[3]}, {50, 20, kGrey}},
                 std::string(k.name) + ", quarter turn", k.tolerance);
    // An eighth of a turn: a diamond whose box corners stay grey.
    Emf eighth = GreyGround();
    eighth.Xform(35, float(c), float(c), float(-c), float(c), 50, 10);
    k.record(eighth);
    ExpectProbes(*Play(eighth.Build()),
                 {{50, 24, s[0]}, {64, 38, s[1]}, {36, 38, s[2]}, {50, 52, s[3]},
                  {25, 14, kGrey}, {75, 14, kGrey}, {25, 62, kGrey}, {75, 62, kGrey}},
                 std::string(k.name) + ", eighth turn", k.tolerance);
  }
}

// PlgBlt fields: the three corners, the source rectangle, then the bitmap
// and the mask.
void PlgBlt(Emf& e, std::array<int, 6> corners, const Dib& dib, const Dib& mask = {},
            std::array<int, 4> source = {0, 0, 2, 2}) {
  std::vector<int64_t> f = {0, 0, 0, 0};
  f.insert(f.end(), corners.begin(), corners.end());
  f.insert(f.end(), source.begin(), source.end());
  f.insert(f.end(), kNoTransform.begin(), kNoTransform.end());
  const std::vector<int64_t> rest = {0, 0, kInfoAt, kInfoSize, kBitsAt, kBitsSize, 0, 0, 0,
                                     kMaskInfoAt, kMaskInfoSize, kMaskBitsAt, kMaskBitsSize};
  f.insert(f.end(), rest.begin(), rest.end());
  BitmapRecord(e, 79, f, dib, mask);
}

TEST(MetafileBlits, SkewedCopiesFillTheirParallelogram) {
  const Dib quad = Quad();
  const struct {
    const char* name;
    std::array<int, 6> corners;  // top-left, top-right, bottom-left of the source
    std::vector<Probe> probes;
    Dib mask = {};
    std::function<void(Emf&)> before = {};
  } cases[] = {
      {"upright", {10, 10, 60, 10, 10, 40},
       {{20, 15, kRed}, {50, 15, kGreen}, {20, 35, kBlue}, {50, 35, kWhite}, {65, 20, kGrey}, {20, 45, kGrey}}},
      // (10, 10), (50, 10), (90, 50), (50, 50): the box's lower-left corner is not in it.
      {"sheared", {10, 10, 50, 10, 50, 50},
       {{30, 15, kRed}, {45, 15, kGreen}, {45, 40, kBlue}, {70, 45, kWhite}, {20, 40, kGrey}, {60, 15, kGrey}}},
      // The source's top edge runs down, its left edge to the left.
      {"turned", {60, 10, 60, 50, 20, 10}, {{55, 15, kRed}, {55, 40, kGreen}, {30, 15, kBlue}, {30, 40, kWhite}}},
      {"masked", {10, 10, 60, 10, 10, 40},
       {{20, 15, kRed}, {50, 15, kGrey}, {20, 35, kGrey}, {50, 35, kWhite}}, Mask(true, false, false, true)},
      // The corners are logical: the world transform takes them.
      {"scaled by the world", {5, 5, 30, 5, 5, 20},
       {{20, 15, kRed}, {50, 15, kGreen}, {20, 35, kBlue}, {50, 35, kWhite}, {65, 20, kGrey}},
       {}, [](Emf& e) { e.Xform(35, 2, 0, 0, 2, 0, 0); }},
  };
  for (const auto& k : cases) {
    Emf e = GreyGround();
    if (k.before) k.before(e);
    PlgBlt(e, k.corners, quad, k.mask);
    ExpectProbes(*Play(e.Build()), k.probes, k.name);
  }
  // A source rectangle partly outside the bitmap keeps its scale: its
  // right column (past the bitmap) is not drawn, nor stretched over.
  Emf wide = GreyGround();
  PlgBlt(wide, {10, 10, 70, 10, 10, 40}, quad, {}, {0, 0, 3, 2});
  ExpectProbes(*Play(wide.Build()), {{20, 15, kRed}, {40, 15, kGreen}, {60, 15, kGrey}}, "source past the bitmap");
}

TEST(MetafileBlits, DamagedOrCostlySkewedCopiesAreRefused) {
  const Dib quad = Quad();
  const struct {
    const char* name;
    std::function<void(Emf&)> record;
  } damaged[] = {
      {"no bitmap", [&](Emf& e) { PlgBlt(e, {10, 10, 60, 10, 10, 40}, Dib{}); }},
      {"bits cut short", [&](Emf& e) { PlgBlt(e, {10, 10, 60, 10, 10, 40}, Dib{quad.info, {1, 2, 3}}); }},
      {"empty source", [&](Emf& e) { PlgBlt(e, {10, 10, 60, 10, 10, 40}, quad, {}, {0, 0, 0, 2}); }},
      {"corners past 32 bits",
       [&](Emf& e) {
         e.Xform(35, 2, 0, 0, 2, 0, 0);
         PlgBlt(e, {10, 10, 2000000000, 10, 10, 40}, quad);
         e.Xform(35, 1, 0, 0, 1, 0, 0);
       }},
      {"corners on one line", [&](Emf& e) { PlgBlt(e, {10, 10, 60, 10, 90, 10}, quad); }},
      {"damaged mask", [&](Emf& e) { PlgBlt(e, {10, 10, 60, 10, 10, 40}, quad, Dib{Header(2, 2, 1, 2), {}}); }},
  };
  for (const auto& k : damaged) {
    Emf e = GreyGround();
    k.record(e);
    e.Rectangle(80, 80, 100, 100);  // drawn after the refused record
    auto b = Play(e.Build());
    EXPECT_EQ(Count(*b, Rect(0, 0, 100, 80), kGrey), 100 * 80) << k.name;
    EXPECT_EQ(At(*b, 90, 90), kRed) << k.name;
  }
  // The copy is charged the box it covers.
  Emf big;
  PlgBlt(big, {0, 0, 100, 0, 0, 100}, quad);
  auto bmp = Play(Emf().Build());
  TDrawBudget budget(5000, 1 << 20, 1 << 18);
  EXPECT_EQ(PlayMetafile(bmp->Canvas(), big.Build(), Rect(0, 0, 100, 100), &budget).Outcome,
            TMetafilePlayResult::OverBudget);
}

// Colour tables of palette indices take their colours from the logical
// palette selected; the system's default palette without one.
TEST(MetafileBlits, PaletteIndexColourTablesUseTheSelectedPalette) {
  auto entries = [](std::initializer_list<uint32_t> colours, uint8_t flags = 0) {
    Bytes b;
    for (uint32_t c : colours) put32(b, c | uint32_t(flags) << 24);
    return b;
  };
  auto create = [&](Emf& e, int index, std::initializer_list<uint32_t> colours) {
    Bytes t;
    put16(t, 0x300), put16(t, uint32_t(colours.size()));
    const Bytes en = entries(colours);
    t.insert(t.end(), en.begin(), en.end());
    e.Rec(49, {index}, t);
  };
  const struct {
    const char* name;
    std::function<void(Emf&)> palette;
    std::vector<uint16_t> table;
    uint32_t left, right;
  } cases[] = {
      {"default palette", [](Emf&) {}, {13, 16}, kRed, kBlue},
      {"created and selected", [&](Emf& e) { create(e, 3, {kGreen, kRed, kBlue}); e.Rec(48, {3}); }, {2, 0}, kBlue, kGreen},
      {"entries set after", [&](Emf& e) { create(e, 3, {kGreen, kRed, kBlue}); e.Rec(48, {3}).Rec(50, {3, 2, 1}, entries({kWhite})); },
       {2, 1}, kWhite, kRed},
      {"entries set past the end are dropped",
       [&](Emf& e) { create(e, 3, {kGreen, kRed}); e.Rec(48, {3}).Rec(50, {3, 1, 3}, entries({kBlue, kWhite, kBlack})); },
       {0, 1}, kGreen, kBlue},
      // Indices past the palette wrap round to it: 5 of 2 entries is 1.
      {"resized", [&](Emf& e) { create(e, 3, {kGreen, kRed, kBlue}); e.Rec(48, {3}).Rec(51, {3, 2}); }, {5, 65535}, kRed, kRed},
      {"grown", [&](Emf& e) { create(e, 3, {kGreen}); e.Rec(48, {3}).Rec(51, {3, 2}); }, {0, 1}, kGreen, kBlack},
      {"deleted while selected", [&](Emf& e) { create(e, 3, {kGreen}); e.Rec(48, {3}).Rec(40, {3}); }, {13, 0}, kRed, kBlack},
      {"stock palette selected again",
       [&](Emf& e) { create(e, 3, {kGreen}); e.Rec(48, {3}).Rec(48, {0x8000000F}); }, {13, 0}, kRed, kBlack},
      {"restored with the state", [&](Emf& e) { create(e, 3, {kGreen}); e.Rec(33, {}).Rec(48, {3}).Rec(34, {-1}); }, {13, 0}, kRed, kBlack},
      {"a damaged palette is not created", [&](Emf& e) { e.Rec(49, {3, 0x300 | 200 << 16}, entries({kGreen})).Rec(48, {3}); },
       {13, 0}, kRed, kBlack},
  };
  for (const auto& k : cases) {
    Emf e;
    k.palette(e);
    BitmapRecord(e, 81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, kInfoAt, kInfoSize, kBitsAt, kBitsSize, 1, kSrcCopy, 100, 100},
                 PaletteIndexed(k.table, {0, 1}));
    ExpectProbes(*Play(e.Build()), {{25, 50, k.left}, {75, 50, k.right}}, k.name);
  }
  // A table cut short draws nothing.
  Emf cut;
  Dib d = PaletteIndexed({13, 16}, {0, 1});
  d.info.resize(d.info.size() - 1);
  BitmapRecord(cut, 81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, kInfoAt, kInfoSize, kBitsAt, kBitsSize, 1, kSrcCopy, 100, 100}, d);
  EXPECT_EQ(Count(*Play(cut.Build()), Rect(0, 0, 100, 100), kWhite), 100 * 100);
}

// The 16-bit form's palette records work on the palette selected.
TEST(MetafileBlits, WmfPaletteRecords) {
  auto words = [](std::initializer_list<uint32_t> colours, uint8_t flags = 0) {
    std::vector<int> w;
    for (uint32_t c : colours) w.push_back(int(c & 0xFFFF)), w.push_back(int((c >> 16) | uint32_t(flags) << 8));
    return w;
  };
  auto record = [](Wmf& m, uint16_t function, std::initializer_list<int> head, const std::vector<int>& entries) {
    Bytes tail;
    for (int v : entries) put16(tail, uint32_t(v));
    m.Rec(function, head, tail);
  };
  const struct {
    const char* name;
    std::function<void(Wmf&)> palette;
    std::vector<uint16_t> table;
    uint32_t left, right;
  } cases[] = {
      {"default palette", [](Wmf&) {}, {13, 16}, kRed, kBlue},
      {"created and selected",
       [&](Wmf& m) { record(m, 0x00F7, {0x300, 3}, words({kGreen, kRed, kBlue})); m.Rec(0x0234, {0}).Rec(0x0035, {}); },
       {2, 0}, kBlue, kGreen},
      {"entries set",
       [&](Wmf& m) {
         record(m, 0x00F7, {0x300, 3}, words({kGreen, kRed, kBlue}));
         m.Rec(0x0234, {0});
         record(m, 0x0037, {1, 1}, words({kWhite}));
       },
       {1, 2}, kWhite, kBlue},
      // Animation changes only the entries reserved for it.
      {"animated",
       [&](Wmf& m) {
         std::vector<int> w = words({kGreen}, 0);
         const std::vector<int> reserved = words({kRed}, 1);
         w.insert(w.end(), reserved.begin(), reserved.end());
         record(m, 0x00F7, {0x300, 2}, w);
         m.Rec(0x0234, {0});
         record(m, 0x0436, {0, 2}, words({kBlue, kWhite}));
       },
       {0, 1}, kGreen, kWhite},
      {"resized", [&](Wmf& m) { record(m, 0x00F7, {0x300, 3}, words({kGreen, kRed, kBlue})); m.Rec(0x0234, {0}).Rec(0x0139, {1}); },
       {0, 2}, kGreen, kGreen},
      {"a brush in the slot is not a palette", [&](Wmf& m) { m.Brush(0, kGreen).Rec(0x0234, {0}); }, {13, 16}, kRed, kBlue},
  };
  for (const auto& k : cases) {
    Wmf m;
    k.palette(m);
    // StretchDIB: rop, usage, source h, w, y, x, destination h, w, y, x, then the packed DIB.
    const Dib d = PaletteIndexed(k.table, {0, 1});
    Bytes packed = d.info;
    packed.insert(packed.end(), d.bits.begin(), d.bits.end());
    m.Rec(0x0F43, {0x20, 0xCC, 1, 1, 2, 0, 0, 100, 100, 0, 0}, packed);
    ExpectProbes(*Play(m.Build()), {{25, 50, k.left}, {75, 50, k.right}}, k.name);
  }
}

// Device bitmaps of 4 and 8 bits index the device's colours: the sixteen
// standard ones; the default palette's twenty at the ends of 256, with a
// realized logical palette between them.
TEST(MetafileBlits, WmfPalettedDeviceBitmaps) {
  // StretchBlt: rop, source h, w, y, x, destination h, w, y, x, then Bitmap16 and its row.
  auto blt = [](Wmf& m, int w, int bpp, const Bytes& row) {
    m.Rec(0x0B23, {0x20, 0xCC, 1, w, 0, 0, 100, 100, 0, 0, 0, w, 1, int(row.size()), 1 | bpp << 8, 0, 0}, row);
  };
  Wmf four;
  blt(four, 2, 4, {0x9C, 0});
  ExpectProbes(*Play(four.Build()), {{25, 50, kRed}, {75, 50, kBlue}}, "4 bits");

  Wmf eight;
  blt(eight, 4, 8, {4, 249, 10, 255});
  ExpectProbes(*Play(eight.Build()), {{12, 50, kNavy}, {37, 50, kRed}, {62, 50, kBlack}, {87, 50, kWhite}}, "8 bits");

  Wmf realized;
  Bytes pal;
  put16(pal, 0x300), put16(pal, 1), put32(pal, kGreen);
  realized.Rec(0x00F7, {}, pal).Rec(0x0234, {0}).Rec(0x0035, {});
  blt(realized, 4, 8, {4, 249, 10, 255});
  ExpectProbes(*Play(realized.Build()), {{12, 50, kNavy}, {62, 50, kGreen}}, "8 bits, palette realized");

  // Planes of one bit each and rows shorter than the width are refused.
  for (const auto& [planesBpp, rowBytes] : {std::pair{4 | 1 << 8, 2}, std::pair{1 | 8 << 8, 2}}) {
    Wmf bad;
    bad.Rec(0x0B23, {0x20, 0xCC, 1, 4, 0, 0, 100, 100, 0, 0, 0, 4, 1, rowBytes, planesBpp, 0, 0}, {1, 2, 3, 4});
    EXPECT_EQ(Count(*Play(bad.Build()), Rect(0, 0, 100, 100), kWhite), 100 * 100) << planesBpp;
  }
}

// The glyph of a character in the font the player picks for "DejaVu Sans".
unsigned GlyphOf(char32_t c) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  FcChar8* file = nullptr;
  int index = 0;
  unsigned glyph = 0;
  FT_Library lib;
  FT_Face face;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && FT_Init_FreeType(&lib) == 0) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    if (FT_New_Face(lib, reinterpret_cast<const char*>(file), index, &face) == 0) {
      glyph = FT_Get_Char_Index(face, c);
      FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
  }
  if (match) FcPatternDestroy(match);
  return glyph;
}

struct Ink {
  int count = 0;
  TRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  bool operator==(const Ink& o) const {
    return count == o.count && box.Left == o.box.Left && box.Top == o.box.Top && box.Right == o.box.Right &&
           box.Bottom == o.box.Bottom;
  }
};

Ink InkOf(const TBitmap& b) {
  Ink ink;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (At(b, x, y) != kWhite) {
        ++ink.count;
        ink.box = Rect(std::min(ink.box.Left, x), std::min(ink.box.Top, y), std::max(ink.box.Right, x + 1),
                       std::max(ink.box.Bottom, y + 1));
      }
  return ink;
}

// ExtTextOutW, SmallTextOut and PolyTextOut entries with 16-bit glyph ids.
Bytes SmallText(int x, int y, const std::vector<uint16_t>& s, uint32_t options) {
  Bytes t;
  for (uint32_t v : {uint32_t(x), uint32_t(y), uint32_t(s.size()), options | 0x100, 1u, f32(1), f32(1)}) put32(t, v);
  if (options & 0x200)
    for (uint16_t c : s) t.push_back(uint8_t(c));
  else
    for (uint16_t c : s) put16(t, c);
  return t;
}

Bytes WmfFont() {
  Bytes face(std::begin("DejaVu Sans"), std::end("DejaVu Sans"));
  Bytes t;
  for (int v : {-20, 0, 0, 0, 400}) put16(t, uint32_t(v));
  for (int i = 0; i < 8; ++i) t.push_back(0);
  t.insert(t.end(), face.begin(), face.end());
  return t;
}

// A glyph drawn by its index lays down the ink of its character.
TEST(MetafileBlits, GlyphIndicesDrawTheFontsGlyphs) {
  const uint16_t h = uint16_t(GlyphOf('H'));
  ASSERT_NE(h, 0);
  auto emf = [](const std::function<void(Emf&)>& text) {
    Emf e;
    e.Font(1, -20).Select(1);
    text(e);
    return InkOf(*Play(e.Build()));
  };
  const Ink letter = emf([](Emf& e) { e.TextW(10, 10, u"H"); });
  ASSERT_GT(letter.count, 20);
  EXPECT_EQ(emf([&](Emf& e) { e.TextW(10, 10, std::u16string(1, char16_t(h)), 0x10); }), letter) << "ExtTextOutW";
  EXPECT_EQ(emf([&](Emf& e) { e.Rec(108, {}, SmallText(10, 10, {h}, 0x10)); }), letter) << "SmallTextOut";
  EXPECT_EQ(emf([&](Emf& e) { e.Rec(108, {}, SmallText(10, 10, {h}, 0x210)); }), letter) << "SmallTextOut, 8 bits";
  EXPECT_EQ(emf([&](Emf& e) { e.Rec(108, {}, SmallText(10, 10, {'H'}, 0x200)); }), letter) << "SmallTextOut, characters";

  // The 16-bit form's ExtTextOut: y, x, count, options, then the bytes.
  auto wmf = [](uint16_t options, uint8_t c) {
    Wmf m;
    m.Rec(0x02FB, {}, WmfFont()).Select(0);
    m.Rec(0x0A32, {10, 10, 1, options}, {c});
    return InkOf(*Play(m.Build()));
  };
  ASSERT_LT(h, 256);
  EXPECT_EQ(wmf(0x10, uint8_t(h)), wmf(0, 'H')) << "ExtTextOut";
  EXPECT_GT(wmf(0, 'H').count, 20);
}

TEST(MetafileBlits, GlyphIndicesKeepSpacingBoundsAndBudget) {
  using metafile_builder::put32;
  const uint16_t h = uint16_t(GlyphOf('H'));
  // ExtTextOutW with a spacing array: the second glyph 60 units on.
  Bytes tail;
  for (int v : {0, 0, 0, 0}) put32(tail, uint32_t(v));
  put32(tail, 1), put32(tail, f32(1)), put32(tail, f32(1));
  for (int v : {10, 10, 2, 76, 0x10, 0, 0, -1, -1, 80}) put32(tail, uint32_t(v));
  put16(tail, h), put16(tail, h);
  put32(tail, 60), put32(tail, 10);
  Emf spaced;
  spaced.Font(1, -20).Select(1).Rec(84, {}, tail);
  auto b = Play(spaced.Build());
  EXPECT_GT(30 * 40 - Count(*b, Rect(65, 0, 95, 40), kWhite), 20);
  EXPECT_EQ(Count(*b, Rect(35, 0, 65, 40), kWhite), 30 * 40);

  // Indices past the font's glyphs draw its missing glyph.
  auto ink = [](uint16_t glyph) {
    Emf e;
    e.Font(1, -20).Select(1).TextW(10, 10, std::u16string(1, char16_t(glyph)), 0x10);
    return InkOf(*Play(e.Build()));
  };
  EXPECT_GT(ink(0).count, 0);
  EXPECT_EQ(ink(65535), ink(0));

  // Every glyph is charged to the drawing's budget.
  Emf many;
  many.Font(1, -20).Select(1).TextW(10, 10, std::u16string(3, char16_t(h)), 0x10);
  auto bmp = Play(Emf().Build());
  TDrawBudget budget(int64_t(1) << 28, 1 << 20, 2);
  EXPECT_EQ(PlayMetafile(bmp->Canvas(), many.Build(), Rect(0, 0, 100, 100), &budget).Outcome,
            TMetafilePlayResult::OverBudget);
}

}  // namespace
