/*
 * Checks the routines that reduce or expand colour depth, first as free functions and then through
 * TDudarEzProc, which works on the bitmap attached to it and reports by events. Most tests build a
 * tiny picture whose grey levels can be worked out by hand, run one operation and read the pixels
 * back. The grey level behind many expected values is (21 red + 71 green + 8 blue) / 100 in
 * integer arithmetic. Later tests run the same operations over pixel formats, file-backed storage,
 * progress reports and alpha channels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_reduction.h"
#include "imaging/core/processing.h"

namespace {

// The caller owns the result. Passing uniform(...).get() straight to a routine is fine, because
// the temporary lives until the end of that full expression.
std::unique_ptr<TIEBitmap> uniform(int w, int h, TRGB c) {
  auto b = TIEBitmap::CreateSized(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->WriteRGBAt(x, y, c);
  return b;
}

// Red alone decides, which is enough for the one-bit pictures it is used on, where a pixel reads
// back as black or white.
bool white(TIEBitmap& b, int x, int y) { return b.ReadColorAt(x, y).r == 255; }

}  // namespace

// An 8 x 8 uniform picture meets each threshold of the tile once, so the number of white pixels
// equals the dither level. For (250, 255, 255) the grey is (5250 + 18105 + 2040) / 100 = 253, and
// 253 shr 2 = 63.
TEST(OrderedDither, TableCases) {
  struct Case {
    TRGB colour;
    int whiteCount;  // of 64 positions
  } cases[] = {
      {IEMakeRGB(251, 251, 251), 64},  // above 250 everywhere: level 64
      {IEMakeRGB(250, 255, 255), 63},  // grey 253 -> level 63
      {IEMakeRGB(0, 0, 0), 0},
      {IEMakeRGB(128, 128, 128), 32},  // level 32: thresholds 0..31
  };
  for (const Case& c : cases) {
    auto b = uniform(8, 8, c.colour);
    // Works in place: the same bitmap object holds the one-bit result afterwards.
    DitherOrderedToBW(b.get());
    ASSERT_EQ(b->PixelFormat(), ie1g);
    int count = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) count += white(*b, x, y);
    EXPECT_EQ(count, c.whiteCount) << int(c.colour.r);
  }
  // Level 63 is black only where the table holds 63: (7, 0).
  auto b = uniform(8, 8, IEMakeRGB(250, 255, 255));
  DitherOrderedToBW(b.get());
  EXPECT_FALSE(white(*b, 7, 0));
  // The mirrored position of (7, 0). Exchanging x and y in the table lookup would fail both
  // checks, though the count above would still be right.
  EXPECT_TRUE(white(*b, 0, 7));
}

// A threshold of 0 or more is a grey level, and a pixel at that level is already white: with 100
// the third pixel turns white. -1 takes the average, here 750 / 6 = 125, so white begins at 150.
// -2 splits by entropy.
TEST(Threshold, FixedAverageAndEntropy) {
  // Grey levels 0, 50, 100, 150, 200, 250 across.
  auto make = [] {
    auto b = TIEBitmap::CreateSized(6, 1, ie8g);
    for (int x = 0; x < 6; ++x) b->WriteByteAt(x, 0, uint8_t(x * 50));
    return b;
  };
  struct Case {
    int threshold;
    const char* bits;
  } cases[] = {{100, "001111"}, {-1, "000111"}, {251, "000000"}, {0, "111111"}};
  for (const Case& c : cases) {
    auto src = make();
    TIEBitmap dst;
    // The target starts as an empty bitmap and gets its size and one-bit format from the call.
    IEThresholdToBW(src.get(), &dst, c.threshold);
    ASSERT_EQ(dst.PixelFormat(), ie1g);
    std::string got;
    for (int x = 0; x < 6; ++x) got += white(dst, x, 0) ? '1' : '0';
    EXPECT_EQ(got, c.bits) << c.threshold;
  }
  // A uniform picture has no entropy split: everything white.
  auto flat = uniform(4, 4, TRGB{90, 90, 90});
  TIEBitmap dst;
  IEThresholdToBW(flat.get(), &dst, -2);
  for (int x = 0; x < 4; ++x) EXPECT_TRUE(white(dst, x, 3));
  // Two clusters split between them.
  auto two = TIEBitmap::CreateSized(4, 1, ie8g);
  const uint8_t v[4] = {20, 30, 200, 220};
  for (int x = 0; x < 4; ++x) two->WriteByteAt(x, 0, v[x]);
  // The target still holds the 4 x 4 result of the uniform picture, so this call also covers
  // reusing a bitmap of another size.
  IEThresholdToBW(two.get(), &dst, -2);
  EXPECT_FALSE(white(dst, 1, 0));
  EXPECT_TRUE(white(dst, 2, 0));
}

// Red is 255 in row 0 and 0 in row 1, giving 255 / 2 = 127. Blue averages 0 in row 0 and 127 in
// row 1, giving 127 / 2 = 63; each division truncates.
TEST(ColourStatistics, HistogramAndAverage) {
  auto b = TIEBitmap::CreateSized(2, 2, ie24RGB);
  b->WriteRGBAt(0, 0, IEMakeRGB(255, 0, 0));
  b->WriteRGBAt(1, 0, IEMakeRGB(255, 0, 0));
  b->WriteRGBAt(0, 1, IEMakeRGB(0, 0, 255));
  b->WriteRGBAt(1, 1, IEMakeRGB(0, 0, 0));
  int32_t h[256];
  // The array is not initialised here and is used again below, so the exact counts hold only if
  // the routine clears it first.
  IEGrayHistogram(b.get(), h);
  EXPECT_EQ(h[53], 2);  // 255 * 21 / 100
  EXPECT_EQ(h[20], 1);  // 255 * 8 / 100
  EXPECT_EQ(h[0], 1);
  int32_t r, g, bl;
  IEAverageColor(b.get(), r, g, bl);
  EXPECT_EQ(r, 127);  // rows 255 and 0 averaged per row, then over rows
  EXPECT_EQ(g, 0);
  EXPECT_EQ(bl, 63);
  // Nine pixels need a second byte, of which only the top bit belongs to the picture; counting its
  // padding would raise h[0] above 1. One-bit pixels are counted at 0 and 1, not at 0 and 255.
  TIEBitmap one(9, 1, ie1g);
  one.Scanline(0)[0] = 0xFF;
  one.Scanline(0)[1] = 0;
  IEGrayHistogram(&one, h);
  EXPECT_EQ(h[1], 8);
  EXPECT_EQ(h[0], 1);
}

// 0xA5 is 10100101 and gives pixels 0 to 7. The top two bits of 0x40 are 01 and give pixels 8 and
// 9, so the leftmost pixel is the highest bit.
TEST(Expansion, TenPixelRow) {
  TIEBitmap src(10, 1, ie1g);
  src.Scanline(0)[0] = 0xA5;
  src.Scanline(0)[1] = 0x40;  // pixel 9 set
  TIEBitmap dst;
  ExpandOneBitTo24(&src, &dst);
  ASSERT_EQ(dst.PixelFormat(), ie24RGB);
  const char* expect = "1010010101";
  for (int x = 0; x < 10; ++x) EXPECT_EQ(dst.ReadRGBAt(x, 0).g, expect[x] == '1' ? 255 : 0) << x;
}

TEST(ProcConvertTo, ColourCountsAndEvents) {
  auto b = TIEBitmap::CreateSized(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) b->WriteRGBAt(x, y, IEMakeRGB(uint8_t(x * 16), uint8_t(y * 16), uint8_t(x * y)));
  TDudarEzProc proc;
  proc.AttachBitmap(b.get());
  int finished = 0, firstProgress = -1;
  proc.SetOnFinishWork([&](TObject*) { ++finished; });
  // Keeps the first percentage only; -1 marks that none has come yet.
  proc.SetOnProgress([&](TObject*, int32_t p) {
    if (firstProgress < 0) firstProgress = p;
  });
  proc.ConvertTo(16);
  std::set<uint32_t> colours;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) colours.insert(IERGBToInt(b->ReadRGBAt(x, y)));
  EXPECT_LE(colours.size(), 16u);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(firstProgress, 6);  // Trunc(100 / 16.5 * 1), after the first row

  auto before = IERGBToInt(b->ReadRGBAt(3, 3));
  // The picture already has at most 16 colours, so a limit of 2000 leaves the sampled pixel alone,
  // yet the finish event still fires.
  proc.ConvertTo(2000);
  EXPECT_EQ(IERGBToInt(b->ReadRGBAt(3, 3)), before);
  EXPECT_EQ(finished, 2);

  proc.ConvertTo(2, true);
  EXPECT_EQ(b->PixelFormat(), ie1g);
  proc.ConvertTo24Bit();
  EXPECT_EQ(b->PixelFormat(), ie24RGB);
  // Counts the events so far, so the next check doesn't depend on how many the two conversions
  // before it raised.
  const int events = finished;
  proc.ConvertTo24Bit();  // already 24-bit: nothing, no event
  EXPECT_EQ(finished, events);
}

// Pixel (1, 2) holds index 60 + 2 = 62, whose entry is (62, 193, 31). The picture uses only 16
// different entries, so a limit of 256 must keep that colour exactly.
TEST(ProcConvertTo, PalettePictureIsConvertedFirst) {
  TIEBitmap b(4, 4, ie8p);
  for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, IEMakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) b.WriteByteAt(x, y, uint8_t(x * 60 + y));
  TDudarEzProc proc;
  proc.AttachBitmap(&b);
  proc.ConvertTo(256);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.ReadRGBAt(1, 2), IEMakeRGB(62, 193, 31));
}

TEST(ProcConvertTo, FileBackedPictures) {
  auto make = [] {
    auto b = std::make_unique<TIEBitmap>();
    // Must come before Allocate, which then puts the pixels in a temporary file, as the location
    // check below confirms.
    b->SetFileThreshold(0);
    b->Allocate(40, 30, ie24RGB);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) b->WriteRGBAt(x, y, IEMakeRGB(uint8_t(x * 6), uint8_t(y * 8), uint8_t(x ^ y)));
    return b;
  };
  auto b = make();
  ASSERT_EQ(b->Location(), ieTempFile);
  auto memory = TIEBitmap::CreateSized(40, 30, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) memory->WriteRGBAt(x, y, b->ReadRGBAt(x, y));
  // The 1200 pixels all differ in colour, since red follows x and green follows y. A limit of 300
  // therefore forces a real reduction, and the file-backed result must match the in-memory one
  // pixel for pixel.
  QuantizeInPlace(b.get(), 300, nullptr, nullptr, nullptr);
  QuantizeInPlace(memory.get(), 300, nullptr, nullptr, nullptr);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(b->ReadRGBAt(x, y), memory->ReadRGBAt(x, y));
  auto d = make();
  DitherOrderedToBW(d.get());
  EXPECT_EQ(d->PixelFormat(), ie1g);
  // Going from one bit to a palette must leave white at index 1.
  d->SetPixelFormat(ie8p);
  EXPECT_EQ(d->GetPaletteEntry(1), (TRGB{255, 255, 255}));
}

// The grey level and the average colour of one pixel in each format the
// statistics read, and the threshold taking that level: white at it, black
// one above it.
TEST(ColourStatistics, EveryFormatReadsItsOwnLayout) {
  struct Case {
    const char* name;
    TIEBitmapPixelFormat format;
    std::function<void(TIEBitmap&)> fill;
    TRGB average;
    int grey;
  } cases[] = {
      {"8p", ie8p,
       [](TIEBitmap& b) {
         // Index 7 differs from the expected grey of 117, so reading the index instead of its
         // palette colour would show.
         b.SetPaletteEntry(7, IEMakeRGB(200, 100, 50));
         b.Scanline(0)[0] = 7;
       },
       IEMakeRGB(200, 100, 50), (200 * 21 + 100 * 71 + 50 * 8) / 100},
      {"gray16", ieGray16, [](TIEBitmap& b) { reinterpret_cast<uint16_t*>(b.Scanline(0))[0] = 0xAB12; },
       IEMakeRGB(0xAB, 0xAB, 0xAB), 0xAB},
      {"32f", ie32f, [](TIEBitmap& b) { reinterpret_cast<float*>(b.Scanline(0))[0] = 0.5f; }, IEMakeRGB(127, 127, 127),
       127},
      {"rgb32", ieRGB32,
       [](TIEBitmap& b) {
         // The bytes lie as blue, green, red and an unused fourth, so red is 30 and the grey is
         // (630 + 1420 + 80) / 100 = 21.
         const uint8_t px[4] = {10, 20, 30, 0};
         std::memcpy(b.Scanline(0), px, 4);
       },
       IEMakeRGB(30, 20, 10), (30 * 21 + 20 * 71 + 10 * 8) / 100},
      {"rgb48", ieRGB48,
       [](TIEBitmap& b) {
         // The two statistics narrow 0x8000 differently: the average gives 127, while the grey
         // uses the high byte, 128. That makes the grey 14451 / 100 = 144; with 127 it would be
         // 143.
         const uint16_t px[3] = {0xFFFF, 0x8000, 0x0101};  // red, green, blue
         std::memcpy(b.Scanline(0), px, 6);
       },
       IEMakeRGB(255, 127, 1), (21 * 255 + 71 * 128 + 8 * 1) / 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b(1, 1, c.format);
    c.fill(b);
    int32_t r, g, bl, h[256];
    IEAverageColor(&b, r, g, bl);
    EXPECT_EQ(IEMakeRGB(uint8_t(r), uint8_t(g), uint8_t(bl)), c.average);
    IEGrayHistogram(&b, h);
    EXPECT_EQ(h[c.grey], 1);
    TIEBitmap bw;
    IEThresholdToBW(&b, &bw, c.grey);
    EXPECT_TRUE(white(bw, 0, 0));
    IEThresholdToBW(&b, &bw, c.grey + 1);
    EXPECT_FALSE(white(bw, 0, 0));
  }
}

// Each black-and-white and expansion routine reports after every row, the
// same percentage again when it repeats.
TEST(ColourReductionProgress, EveryRowReports) {
  // More than 100 rows makes percentages repeat: rows 1 to 3 report 0, row 4 reports 1 and row 300
  // reports 99. Being a compile-time constant, h can be used in the lambdas without a capture.
  const int h = 300;
  struct Case {
    const char* name;
    std::function<void(const TIEProgressRec&)> run;
  } cases[] = {
      {"dither", [](const TIEProgressRec& p) { DitherOrderedToBW(uniform(3, h, TRGB{9, 9, 9}).get(), p); }},
      {"threshold", [](const TIEProgressRec& p) { ConvertToBWThreshold(uniform(3, h, TRGB{9, 9, 9}).get(), -2, p); }},
      {"expand",
       [](const TIEProgressRec& p) {
         TIEBitmap one(3, h, ie1g), out;
         ExpandOneBitTo24(&one, &out, p);
       }},
      {"quantize",
       [](const TIEProgressRec& p) { QuantizeInPlace(uniform(3, h, TRGB{9, 9, 9}).get(), 16, nullptr, nullptr, p.Event); }},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> got;
    // A named variable, because the progress record holds only its address and it must outlive the
    // run.
    const TIEProgressEvent ev = [&](TObject*, int32_t p) { got.push_back(p); };
    c.run(TIEProgressRec{&ev, nullptr});
    ASSERT_EQ(got.size(), size_t(h)) << c.name;
    for (int r = 1; r <= h; ++r) ASSERT_EQ(got[r - 1], int32_t(100 / (h + 0.5) * r)) << c.name << " row " << r;
  }
}

// One-bit and transparent pictures through the colour-depth operations: the
// channel stays with the picture whatever its format becomes.
TEST(ProcConvertTo, AlphaStaysThroughEveryDepth) {
  struct Case {
    const char* name;
    TIEBitmapPixelFormat format, want;
    std::function<void(TDudarEzProc&)> run;
  } cases[] = {
      {"16 colours", ie24RGB, ie24RGB, [](TDudarEzProc& p) { p.ConvertTo(16); }},
      {"dither", ie24RGB, ie1g, [](TDudarEzProc& p) { p.ConvertTo(2); }},
      {"threshold", ie24RGB, ie1g, [](TDudarEzProc& p) { p.ConvertTo(2, true); }},
      {"ordered", ie24RGB, ie1g, [](TDudarEzProc& p) { p.ConvertToBWOrdered(); }},
      {"one bit to 16 colours", ie1g, ie24RGB, [](TDudarEzProc& p) { p.ConvertTo(16); }},
      {"one bit ordered", ie1g, ie1g, [](TDudarEzProc& p) { p.ConvertToBWOrdered(); }},
      {"expand", ie1g, ie24RGB, [](TDudarEzProc& p) { p.ConvertTo24Bit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b(9, 5, c.format);
    if (c.format == ie1g) b.Scanline(2)[0] = 0xF0;
    else
      for (int x = 0; x < 9; ++x) b.WriteRGBAt(x, 2, IEMakeRGB(uint8_t(x * 30), 200, 40));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) b.GetAlphaBitmap()->Scanline(y)[x] = uint8_t(x * 20);
    // The values above were written straight into the channel's rows, so its opaque flag is
    // cleared by hand.
    b.AlphaChannel()->SetAllOpaque(false);
    TDudarEzProc proc;
    proc.AttachBitmap(&b);
    c.run(proc);
    EXPECT_EQ(b.GetPixelFormat(), c.want);
    ASSERT_TRUE(b.HasAlpha());
    EXPECT_EQ(b.AlphaChannel()->GetWidth(), 9);
    // The last row is checked, with values from 0 to 160, so a channel rebuilt as fully opaque or
    // cut short would fail.
    for (int x = 0; x < 9; ++x) EXPECT_EQ(b.AlphaChannel()->Scanline(4)[x], x * 20) << x;
  }
}
