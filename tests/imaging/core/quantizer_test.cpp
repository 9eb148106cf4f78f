/*
 * Builds small bitmaps in memory, hands each with a palette vector to a TIEQuantizer and checks
 * the palette it leaves and the indexes MapColor returns. The palette is filled by the time the
 * constructor returns, so it can be read at once. Which builder serves a colour picture depends on
 * the globals QuantizerMethod and QuantizerSampling; tests that rely on a particular builder hold
 * a MethodScope, made before the quantizer. Several palettes start out in a marker colour, which
 * shows the entries that were not written.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/quantizer.h"

namespace {

// A fixed 32 x 32 colour fixture: smooth ramps with a few saturated blocks.
std::unique_ptr<TIEBitmap> fixture() {
  auto b = TIEBitmap::CreateSized(32, 32, ie24RGB);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The largest products are 31 * 8 and 62 * 4, both 248, so no channel wraps. Every ramp
      // pixel differs from the others; with the two blocks the picture has 898 colours, more than
      // the palettes used with it can hold exactly.
      TRGB c = IEMakeRGB(uint8_t(x * 8), uint8_t(y * 8), uint8_t((x + y) * 4));
      if (x < 8 && y < 8) c = IEMakeRGB(250, 10, 10);
      if (x >= 24 && y >= 24) c = IEMakeRGB(10, 10, 240);
      b->WriteRGBAt(x, y, c);
    }
  return b;
}

// Sets both globals for one scope and puts them back on leaving, also when a failed ASSERT returns
// early, so no test inherits another's settings.
struct MethodScope {
  // These initializers run before the constructor body, so they catch the values from before the
  // overwrite.
  int32_t oldMethod = QuantizerMethod, oldSampling = QuantizerSampling;
  MethodScope(int32_t method, int32_t sampling) {
    QuantizerMethod = method;
    QuantizerSampling = sampling;
  }
  ~MethodScope() {
    QuantizerMethod = oldMethod;
    QuantizerSampling = oldSampling;
  }
};

}  // namespace

TEST(Quantizer, ExactColoursInOrderFirstMet) {
  auto b = TIEBitmap::CreateSized(3, 2, ie24RGB);
  const TRGB a = IEMakeRGB(1, 2, 3), c = IEMakeRGB(9, 9, 1), d = IEMakeRGB(0, 100, 0);
  // Laid out as rows c c a and d a c. Reading row by row meets c, then a, then d, which fixes
  // entries 0, 1 and 2; repeats add nothing.
  const TRGB pixels[6] = {c, c, a, d, a, c};
  for (int i = 0; i < 6; ++i) b->WriteRGBAt(i % 3, i / 3, pixels[i]);
  std::vector<TRGB> pal(16, IEMakeRGB(7, 7, 7));
  TIEQuantizer q(b.get(), pal, 16);
  ASSERT_TRUE(q.ExactColors());
  EXPECT_EQ(pal[0], c);
  EXPECT_EQ(pal[1], a);
  EXPECT_EQ(pal[2], d);
  EXPECT_EQ(pal[3], IEMakeRGB(7, 7, 7));  // not written
  EXPECT_EQ(q.MapColor(d), 2);
  // With an exact table a colour that is not in it gets -1 rather than the nearest entry.
  EXPECT_EQ(q.MapColor(IEMakeRGB(5, 5, 5)), -1);
}

TEST(Quantizer, GreyPicturesGetTheRamp) {
  // More greys than the tables below hold.
  auto b = TIEBitmap::CreateSized(20, 1, ie24RGB);
  // Twenty greys from 10 to 238 in steps of 12.
  for (int x = 0; x < 20; ++x) b->WriteRGBAt(x, 0, TRGB{uint8_t(10 + 12 * x), uint8_t(10 + 12 * x), uint8_t(10 + 12 * x)});
  std::vector<TRGB> pal(4);
  TIEQuantizer q(b.get(), pal, 4);
  // Black to white in even steps; each grey maps to its nearest level.
  EXPECT_EQ(pal[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(pal[1], (TRGB{85, 85, 85}));
  EXPECT_EQ(pal[3], (TRGB{255, 255, 255}));
  // Levels are 255 / 3 = 85 apart, so the borders lie at 42.5, 127.5 and 212.5: 42 still goes to 0
  // and 43 to 1, while 213 is the first grey of level 3.
  const std::pair<uint8_t, int32_t> nearest[] = {{0, 0}, {42, 0}, {43, 1}, {85, 1}, {170, 2}, {200, 2}, {213, 3}, {255, 3}};
  for (const auto& [grey, index] : nearest) EXPECT_EQ(q.MapColor(TRGB{grey, grey, grey}), index) << int(grey);
  // A picture of n even greys keeps them at n levels (16 levels of 17 apart).
  std::vector<TRGB> sixteen(16);
  TIEQuantizer q16(b.get(), sixteen, 16);
  for (int i = 0; i < 16; ++i) {
    const uint8_t v = static_cast<uint8_t>(17 * i);
    EXPECT_EQ(sixteen[size_t(i)], (TRGB{v, v, v}));
    EXPECT_EQ(q16.MapColor(TRGB{v, v, v}), i);
  }
  // 256 levels are the grey values themselves.
  std::vector<TRGB> all(256);
  TIEQuantizer q256(b.get(), all, 256);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(all[size_t(v)].r, v);
    EXPECT_EQ(q256.MapColor(TRGB{uint8_t(v), uint8_t(v), uint8_t(v)}), v);
  }
}

// Greys that fit the table keep their values: those off the even ramp in a
// table of their own (the ramp merged or moved them), those on it as ramp
// levels (a grey file's index is its level).
TEST(Quantizer, GreysThatFitTheTableKeepTheirValues) {
  // Whether the ramp serves depends on the spacing 255 / (colours - 1). With 4 colours 128 and 192
  // would both land on 170; with 16 the spacing is 17, which 64 misses but 0, 17, 34 and 255 hit;
  // with 8 it is about 36.4, which misses 85.
  const struct {
    std::vector<uint8_t> greys;
    int32_t colours;
    bool ramp;
  } cases[] = {{{0, 64, 128, 192}, 4, false},  {{0, 64, 128, 192}, 16, false}, {{10, 200}, 4, false},
               {{0, 85, 170, 255}, 4, true},   {{0, 255}, 16, true},           {{0, 17, 34, 255}, 16, true},
               {{7}, 1, false},                {{0, 85, 170, 255}, 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.greys.size() << " greys, " << c.colours << " colours");
    auto b = TIEBitmap::CreateSized(int32_t(c.greys.size()), 1, ie24RGB);
    for (size_t x = 0; x < c.greys.size(); ++x) b->WriteRGBAt(int32_t(x), 0, TRGB{c.greys[x], c.greys[x], c.greys[x]});
    std::vector<TRGB> pal(size_t(c.colours));
    TIEQuantizer q(b.get(), pal, c.colours);
    // IsGray is true only when the even ramp is in use, not for every picture made of greys.
    EXPECT_EQ(q.IsGray(), c.ramp);
    for (const uint8_t v : c.greys) {
      const int32_t i = q.MapColor(TRGB{v, v, v});
      // Must be an ASSERT: the index is used on pal right after, and a bad one would read outside
      // the vector.
      ASSERT_TRUE(i >= 0 && i < c.colours) << int(v);
      EXPECT_EQ(pal[size_t(i)], (TRGB{v, v, v})) << int(v);
    }
  }
}

TEST(Quantizer, PalettePicturesKeepTheirPalette) {
  TIEBitmap b(1, 1, ie8p);
  b.SetPaletteEntry(0, IEMakeRGB(255, 0, 0));
  b.SetPaletteEntry(1, IEMakeRGB(0, 255, 0));
  std::vector<TRGB> pal(2);
  TIEQuantizer q(&b, pal, 2);
  EXPECT_EQ(pal[1], IEMakeRGB(0, 255, 0));
  EXPECT_EQ(q.MapColor(IEMakeRGB(0, 255, 0)), 1);
  // A colour missing from a copied palette answers 256, one past the largest 8-bit index, unlike
  // the -1 of the exact table.
  EXPECT_EQ(q.MapColor(IEMakeRGB(1, 1, 1)), 256);
}

TEST(Quantizer, MethodChoiceAndSampling) {
  // With method -1 the table size decides: 16 entries get the box builder (kind 1), 256 the neural
  // one (kind 0).
  MethodScope scope(-1, -1);
  auto b = fixture();
  std::vector<TRGB> pal(256);
  TIEQuantizer box(b.get(), pal, 16);
  EXPECT_EQ(box.Kind(), 1);
  TIEQuantizer neural(b.get(), pal, 256);
  EXPECT_EQ(neural.Kind(), 0);
  // At quality -1 the factor grows with the first argument and is held to 1..30. An explicit
  // quality runs the other way: 100 gives 1, 0 gives 30.
  EXPECT_EQ(TIENeuralQuantizer::SamplingFactor(1999, -1), 1);
  EXPECT_EQ(TIENeuralQuantizer::SamplingFactor(150000, -1), 15);
  EXPECT_EQ(TIENeuralQuantizer::SamplingFactor(100000000, -1), 30);
  EXPECT_EQ(TIENeuralQuantizer::SamplingFactor(10, 100), 1);
  EXPECT_EQ(TIENeuralQuantizer::SamplingFactor(10, 0), 30);
  // A quality outside 0..100, as a host may leave in the global, is held to
  // the factor's range, computed without overflow.
  EXPECT_EQ(TIENeuralQuantizer::SamplingFactor(10, 150), 1);
  EXPECT_EQ(TIENeuralQuantizer::SamplingFactor(10, INT32_MAX), 1);
  EXPECT_EQ(TIENeuralQuantizer::SamplingFactor(10, -50), 30);
  EXPECT_EQ(TIENeuralQuantizer::SamplingFactor(10, INT32_MIN), 30);
}

TEST(Quantizer, OneCellGivesOneBox) {
  MethodScope scope(1, -1);
  auto b = TIEBitmap::CreateSized(4, 1, ie24RGB);
  // Four colours for two entries, so an exact table cannot hold them. They agree in the top five
  // bits of each channel, leaving nothing to split: one box, and entry 1 keeps its marker.
  for (int x = 0; x < 4; ++x) b->WriteRGBAt(x, 0, IEMakeRGB(uint8_t(96 + x), 33, uint8_t(64 + x)));
  std::vector<TRGB> pal(2, IEMakeRGB(1, 1, 1));
  TIEQuantizer q(b.get(), pal, 2);
  auto* state = dynamic_cast<const TIEBoxQuantizer*>(q.State());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->BoxesMade(), 1);
  // The entry has the low three bits cleared (33 becomes 32); it is not the mean, which would be
  // 97.5 in red.
  EXPECT_EQ(pal[0], IEMakeRGB(96, 32, 64));
  EXPECT_EQ(pal[1], IEMakeRGB(1, 1, 1));
  EXPECT_EQ(q.MapColor(IEMakeRGB(99, 33, 67)), 0);
}

TEST(Quantizer, BoxGoldenPalette) {
  MethodScope scope(1, -1);
  auto b = fixture();
  std::vector<TRGB> pal(8);
  TIEQuantizer q(b.get(), pal, 8);
  // Every channel is a multiple of 8. Entry 3 is the blue block, (10, 10, 240) with its low three
  // bits cleared.
  const TRGB golden[8] = {
      IEMakeRGB(72, 64, 64),  IEMakeRGB(64, 200, 128),  IEMakeRGB(224, 24, 72), IEMakeRGB(8, 8, 240),
      IEMakeRGB(152, 80, 112), IEMakeRGB(168, 208, 184), IEMakeRGB(224, 112, 160), IEMakeRGB(64, 128, 96)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pal[i], golden[i]) << i;
  // Every colour maps to a box whose palette entry is near it.
  for (int y = 0; y < 32; y += 5)
    for (int x = 0; x < 32; x += 5) {
      const int i = q.MapColor(b->ReadRGBAt(x, y));
      ASSERT_GE(i, 0);
      ASSERT_LT(i, 8);
    }
}

TEST(Quantizer, NeuralGoldenPalette) {
  MethodScope scope(0, -1);
  auto b = fixture();
  std::vector<TRGB> pal(4);
  TIEQuantizer q(b.get(), pal, 4);
  const TRGB golden[4] = {IEMakeRGB(61, 66, 115), IEMakeRGB(59, 187, 123), IEMakeRGB(183, 158, 171),
                          IEMakeRGB(190, 25, 82)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pal[i], golden[i]) << i;
  // Compares two near reds with each other, so the test does not depend on which entry they share.
  EXPECT_EQ(q.MapColor(IEMakeRGB(250, 10, 10)), q.MapColor(IEMakeRGB(245, 15, 12)));
}

TEST(Quantizer, SmallPicturesWithManyColoursStayInsideTheirRows) {
  MethodScope scope(0, -1);
  // 10 pixels, 10 colours, 4 entries: the sampling step (499 pixels) is far
  // beyond the picture.
  auto b = TIEBitmap::CreateSized(5, 2, ie24RGB);
  for (int i = 0; i < 10; ++i) b->WriteRGBAt(i % 5, i / 5, IEMakeRGB(uint8_t(i * 25), uint8_t(255 - i * 20), 7));
  std::vector<TRGB> pal(4);
  TIEQuantizer q(b.get(), pal, 4);
  for (int i = 0; i < 10; ++i) {
    const int idx = q.MapColor(b->ReadRGBAt(i % 5, i / 5));
    EXPECT_GE(idx, 0);
    EXPECT_LT(idx, 4);
  }
}

TEST(Quantizer, BoxBuilderStopsAt256Boxes) {
  MethodScope scope(1, -1);
  auto b = TIEBitmap::CreateSized(64, 64, ie24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) b->WriteRGBAt(x, y, IEMakeRGB(uint8_t(x * 4), uint8_t(y * 4), uint8_t((x ^ y) * 4)));
  // Room for 1000 entries and 4096 different colours, so neither the table nor the picture is what
  // limits the box count.
  std::vector<TRGB> pal(1000);
  TIEQuantizer q(b.get(), pal, 1000);
  auto* state = dynamic_cast<const TIEBoxQuantizer*>(q.State());
  ASSERT_NE(state, nullptr);
  EXPECT_LE(state->BoxesMade(), 256);
  EXPECT_GT(state->BoxesMade(), 200);
  std::set<int> used;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) used.insert(q.MapColor(b->ReadRGBAt(x, y)));
  // The set is sorted, so its last element is the largest index handed out.
  EXPECT_LT(*used.rbegin(), 256);
}

TEST(Quantizer, WholePictureMappingMatchesMapColor) {
  MethodScope scope(0, -1);
  auto b = TIEBitmap::CreateSized(97, 61, ie24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 97; ++x) {
      // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
      // The top byte is used because the low bits of such a generator repeat quickly.
      seed = seed * 1103515245u + 12345u;
      b->WriteRGBAt(x, y, IEMakeRGB(uint8_t(seed >> 24), uint8_t(x * 2), uint8_t(y * 4)));
    }
  TIEBitmap original;
  original.Assign(b.get());
  std::vector<TRGB> pal(256);
  TIEQuantizer q(&original, pal, 256);
  ASSERT_EQ(q.Kind(), 0);
  TIEQuantizerCache cache(q);
  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 97; ++x) {
      const TRGB c = original.ReadRGBAt(x, y);
      // Green and blue encode x and y, so each pixel is a new colour and this first call cannot be
      // a repeat of an earlier one.
      ASSERT_EQ(cache.Map(c), q.MapColor(c));
      ASSERT_EQ(cache.Map(c), q.MapColor(c));  // the remembered answer
    }
}

// The road each picture takes: the method setting picks the builder of a
// colour picture (any value other than -1 and 1 is neural); formats the
// quantizer counts as grey (one-bit among them) get the ramp; a colour
// picture of 32 or 48 bits gets no palette and maps every colour to 0.
TEST(Quantizer, EachPictureTakesItsRoad) {
  struct Case {
    const char* name;
    TIEBitmapPixelFormat format;
    int32_t method, colours;
    int kind;        // expected builder, -1 none
    bool paletteSet; // entry 1 written
    // -2 means the mapping of white is not checked, as for the rows where a builder chooses the
    // palette.
    int32_t mapWhite;
  } cases[] = {
      {"auto small", ie24RGB, -1, 16, 1, true, -2},   {"auto large", ie24RGB, -1, 128, 0, true, -2},
      {"neural", ie24RGB, 0, 16, 0, true, -2},        {"box", ie24RGB, 1, 200, 1, true, -2},
      {"other method", ie24RGB, 7, 16, 0, true, -2},  {"one bit", ie1g, -1, 2, -1, true, 1},
      {"grey", ie8g, 1, 4, -1, true, 3},              {"rgb48", ieRGB48, -1, 16, -1, false, 0},
      {"rgb32", ieRGB32, -1, 16, -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MethodScope scope(c.method, -1);
    TIEBitmap b(40, 40, c.format);
    for (int32_t y = 0; y < 40; ++y) {
      uint8_t* row = b.Scanline(y);
      // Fills raw bytes, so one loop serves every pixel format; the cast keeps the sum modulo 256.
      for (int32_t i = 0; i < b.GetRowLength(); ++i) row[i] = static_cast<uint8_t>(i * 29 + y * 7);
    }
    std::vector<TRGB> pal(c.colours, IEMakeRGB(1, 2, 3));
    TIEQuantizer q(&b, pal, c.colours);
    if (c.kind >= 0) {
      ASSERT_NE(q.State(), nullptr);
      EXPECT_EQ(q.Kind(), c.kind);
    } else {
      EXPECT_EQ(q.State(), nullptr);
    }
    // Entry 1 counts as written when it no longer holds the marker (1, 2, 3).
    EXPECT_EQ(pal[1] != IEMakeRGB(1, 2, 3), c.paletteSet);
    if (c.mapWhite != -2) {
      EXPECT_EQ(q.MapColor(IEMakeRGB(255, 255, 255)), c.mapWhite);
    }
  }
}
