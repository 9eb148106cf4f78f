/*
 * Checks conversion between pixel formats, both from one bitmap into another and in place, and the
 * copying of whole bitmaps, class-library bitmaps and masks. Anonymous helpers build a three-pixel
 * source in a given format and hold the expected colour and grey levels, which the matrix test
 * combines for each pair of different formats. Converting into another bitmap can change the
 * source as well: its alpha channel moves to the target, and some pairs first turn the source into
 * 24-bit. Sources are therefore built or copied anew for each conversion whose starting state
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_reduction.h"
#include "imaging/core/mask.h"
#include "imaging/core/utils.h"

namespace {

// The matrix test takes both source and target from this list, giving 90 ordered pairs of
// different formats. A format added here also needs cases in putPixel and kMid, or its pixels go
// unwritten and its mid value unchecked.
const TIEBitmapPixelFormat kFormats[] = {ie1g,  ie8p,  ie8g,    ieGray16, ie24RGB,
                                         ie32f, ieCMYK, ieRGB48, ieCIELab, ieRGB32};

// Indexed by the enumerator's value, so the strings must keep the order of the enumeration, with
// "none" at 0.
const char* name(TIEBitmapPixelFormat f) {
  static const char* names[] = {"none", "1g", "8p", "8g", "Gray16", "24RGB", "32f", "CMYK", "RGB48", "CIELab", "RGB32"};
  return names[f];
}

// Writes pixel x of row 0 as black (0), white (1) or the mid value (2).
void putPixel(TIEBitmap& b, int x, int kind) {
  const TRGB mid = IEMakeRGB(200, 100, 50);
  uint8_t* row = b.Scanline(0);
  switch (b.PixelFormat()) {
    // Writes only the first byte, so x must stay below 8. Any kind other than 1 clears the bit.
    case ie1g: if (kind == 1) row[0] |= 0x80 >> x; else row[0] &= ~(0x80 >> x); break;
    // The kind is itself the palette index; makeSource sets entries 0 to 2 to match.
    case ie8p: row[x] = static_cast<uint8_t>(kind); break;
    case ie8g: row[x] = kind == 0 ? 0 : kind == 1 ? 255 : 100; break;
    case ieGray16: b.WriteWordAt(x, 0, kind == 0 ? 0 : kind == 1 ? 65535 : 25700); break;
    case ie24RGB: b.WriteRGBAt(x, 0, kind == 0 ? TRGB{} : kind == 1 ? TRGB{255, 255, 255} : mid); break;
    case ie32f: b.WriteFloatAt(x, 0, kind == 0 ? 0.0f : kind == 1 ? 1.0f : 0.5f); break;
    case ieCMYK: {
      // The channels are stored inverted, 255 meaning no ink: all 255 is white, and k at 0 gives
      // black. With k at 255 the first three bytes read as red, green and blue.
      const TCMYK c = kind == 0 ? TCMYK{255, 255, 255, 0} : kind == 1 ? TCMYK{255, 255, 255, 255} : TCMYK{200, 100, 50, 255};
      std::memcpy(row + 4 * x, &c, 4);
      break;
    }
    case ieRGB48: {
      // Multiplying by 257 widens a byte exactly: 200 * 257 = 51400, or 0xC8C8, and 255 * 257 =
      // 65535.
      const uint16_t k = kind == 1 ? 65535 : 0;
      b.WriteRGB48At(x, 0, kind == 2 ? TRGB48{200 * 257, 100 * 257, 50 * 257} : TRGB48{k, k, k});
      break;
    }
    case ieCIELab:
      IERGBToCIELab(row + 3 * x, kind == 0 ? TRGB{} : kind == 1 ? TRGB{255, 255, 255} : mid);
      break;
    case ieRGB32: {
      // The members run blue, green, red and a fourth byte, hence 50, 100, 200 for the mid colour.
      // The 9 matches no alpha value of makeSource, so taking alpha from the pixel instead of the
      // channel would be noticed.
      const TRGBA c = kind == 0 ? TRGBA{0, 0, 0, 9} : kind == 1 ? TRGBA{255, 255, 255, 9} : TRGBA{50, 100, 200, 9};
      std::memcpy(row + 4 * x, &c, 4);
      break;
    }
    default: break;
  }
}

// A 3 x 1 picture: black, white, mid value; alpha 10, 20, 30.
std::unique_ptr<TIEBitmap> makeSource(TIEBitmapPixelFormat f) {
  auto b = TIEBitmap::CreateSized(3, 1, f);
  if (f == ie8p) {
    b->SetPaletteEntry(0, TRGB{});
    b->SetPaletteEntry(1, TRGB{255, 255, 255});
    b->SetPaletteEntry(2, IEMakeRGB(200, 100, 50));
  }
  if (f == ie1g) b->Scanline(0)[0] = 0;
  // One bit has no mid value, so pixel 2 of that format is written as black.
  for (int x = 0; x < 3; ++x) putPixel(*b, x, f == ie1g && x == 2 ? 0 : x);
  for (int x = 0; x < 3; ++x) b->WriteAlphaAt(x, 0, static_cast<uint8_t>(10 * (x + 1)));
  return b;
}

bool isGrayTarget(TIEBitmapPixelFormat f) { return f == ie8g || f == ieGray16 || f == ie32f; }

// A colour after a trip through the Lab bytes.
TRGB viaLab(TRGB c) {
  // Colours change slightly in the byte form of Lab, so tests involving it compare with what
  // survives the trip, not with the original.
  uint8_t lab[3];
  IERGBToCIELab(lab, c);
  return IECIELabToRGB(lab);
}

// What each source's mid pixel becomes: its colour, and its grey level in
// 8-bit, 16-bit (high byte) and float (x 255, truncated) targets.
struct MidCase {
  // The three grey levels are kept apart because each kind of target computes grey in its own way
  // and they can differ by one.
  TIEBitmapPixelFormat source;
  TRGB colour;
  int gray8, gray16, grayF;
};
// The mid colour gives (4200 + 7100 + 400) / 100 = 117. Only ieRGB48 into float gives 118: its
// words are divided by 256, so 51400 counts as 200.78 and the weighted sum is 118.1 instead of
// 117.65. One-bit sources have no row, having no mid value.
const MidCase kMid[] = {
    {ie8p, IEMakeRGB(200, 100, 50), 117, 117, 117},
    {ie8g, IEMakeRGB(100, 100, 100), 100, 100, 100},
    {ieGray16, IEMakeRGB(100, 100, 100), 100, 100, 100},
    {ie24RGB, IEMakeRGB(200, 100, 50), 117, 117, 117},
    {ie32f, IEMakeRGB(127, 127, 127), 127, 127, 127},
    {ieCMYK, IEMakeRGB(200, 100, 50), 117, 117, 117},
    {ieRGB48, IEMakeRGB(200, 100, 50), 117, 117, 118},
    {ieCIELab, IEMakeRGB(200, 100, 50), 117, 117, 117},
    {ieRGB32, IEMakeRGB(200, 100, 50), 117, 117, 117},
};

// The channels are promoted to int before subtracting, so a difference below zero doesn't wrap.
void expectNear(TRGB got, TRGB want, int tol, const std::string& where) {
  EXPECT_LE(std::abs(got.r - want.r), tol) << where << " red " << int(got.r) << " want " << int(want.r);
  EXPECT_LE(std::abs(got.g - want.g), tol) << where << " green " << int(got.g) << " want " << int(want.g);
  EXPECT_LE(std::abs(got.b - want.b), tol) << where << " blue " << int(got.b) << " want " << int(want.b);
}

}  // namespace

TEST(ConvertMatrix, EveryCellKeepsBlackWhiteMidAndAlpha) {
  for (TIEBitmapPixelFormat sf : kFormats) {
    for (TIEBitmapPixelFormat df : kFormats) {
      if (sf == df) continue;
      const std::string where = std::string(name(sf)) + " -> " + name(df);
      auto src = makeSource(sf);
      TIEBitmap dst(3, 1, df);
      // The source isn't const, since the conversion takes its alpha channel away and may change
      // its format.
      dst.ConvertFrom(*src);
      ASSERT_EQ(dst.PixelFormat(), df) << where;
      // Lab holds colours to its own precision; everything else exactly.
      const bool lab = sf == ieCIELab || df == ieCIELab;
      const int tol = lab ? 1 : 0;
      // White through Lab need not come back as exactly 255, so the expected value makes the same
      // trip.
      const TRGB whiteWant = lab ? viaLab(TRGB{255, 255, 255}) : TRGB{255, 255, 255};
      expectNear(dst.ReadColorAt(0, 0), TRGB{}, tol, where + " black");
      // A one-bit target has only full white, even from a Lab source, so it is compared with 255
      // and not with the Lab value.
      if (df != ie1g) expectNear(dst.ReadColorAt(1, 0), whiteWant, tol, where + " white");
      else EXPECT_EQ(dst.ReadColorAt(1, 0).r, 255) << where;
      ASSERT_TRUE(dst.HasAlpha()) << where;
      // The channel was handed over, not copied: the source no longer has one.
      EXPECT_FALSE(src->HasAlpha()) << where;
      for (int x = 0; x < 3; ++x) EXPECT_EQ(dst.ReadAlphaAt(x, 0), 10 * (x + 1)) << where;

      if (sf == ie1g || df == ie1g) continue;
      for (const MidCase& m : kMid) {
        if (m.source != sf) continue;
        TRGB want = lab ? viaLab(m.colour) : m.colour;
        int t = lab ? 1 : (df == ieCMYK ? 1 : 0);
        // The grey expectations replace the colour chosen above, including the Lab one, so these
        // lines must follow the first assignment of want.
        if (df == ie8g) want = TRGB{uint8_t(m.gray8), uint8_t(m.gray8), uint8_t(m.gray8)};
        if (df == ieGray16) want = TRGB{uint8_t(m.gray16), uint8_t(m.gray16), uint8_t(m.gray16)};
        if (df == ie32f) want = TRGB{uint8_t(m.grayF), uint8_t(m.grayF), uint8_t(m.grayF)};
        // Here the rounding of Lab and that of the second conversion add up, so this wider
        // tolerance must be set last to replace the earlier one.
        if (sf == ieCIELab && (isGrayTarget(df) || df == ieCMYK)) t = 4;
        expectNear(dst.ReadColorAt(2, 0), want, t, where + " mid");
      }
    }
  }
}

TEST(ConvertMatrix, ExactValuesOfSelectedCells) {
  // 24-bit white into 16-bit gray and float.
  auto white = TIEBitmap::CreateSized(1, 1, ie24RGB);
  white->WriteRGBAt(0, 0, TRGB{255, 255, 255});
  TIEBitmap g16(1, 1, ieGray16), f(1, 1, ie32f), g8(1, 1, ie8g);
  g16.ConvertFrom(*white);
  f.ConvertFrom(*white);
  g8.ConvertFrom(*white);
  EXPECT_EQ(g16.ReadWordAt(0, 0), 65535);
  EXPECT_FLOAT_EQ(f.ReadFloatAt(0, 0), 1.0f);
  EXPECT_EQ(g8.ReadByteAt(0, 0), 255);

  // RgbToCmyk of black keeps k at 1.
  auto black = TIEBitmap::CreateSized(1, 1, ie24RGB);
  black->WriteRGBAt(0, 0, TRGB{});
  TIEBitmap cmyk(1, 1, ieCMYK);
  cmyk.ConvertFrom(*black);
  // The top byte is k and the three below are c, m and y, all 0.
  EXPECT_EQ(cmyk.ReadCMYKAt(0, 0), 0x01000000u);
}

// Without clamping, 1.5 would become 382 and wrap to 126 in a byte. A value that is not a number
// must give 0.
TEST(ConvertMatrix, FloatValuesOutsideRangeAreClamped) {
  auto src = TIEBitmap::CreateSized(4, 1, ie32f);
  src->WriteFloatAt(0, 0, -0.5f);
  src->WriteFloatAt(1, 0, 1.5f);
  src->WriteFloatAt(2, 0, 3.0f);
  src->WriteFloatAt(3, 0, std::nanf(""));
  for (TIEBitmapPixelFormat df : {ie8g, ieGray16, ie24RGB, ieRGB48, ieRGB32, ie8p}) {
    auto copy = std::make_unique<TIEBitmap>();
    // Each target gets its own copy, because a conversion may alter its source and would spoil the
    // next round.
    copy->Assign(src.get());
    TIEBitmap dst(4, 1, df);
    dst.ConvertFrom(*copy);
    EXPECT_EQ(dst.ReadColorAt(0, 0).r, 0) << name(df);
    EXPECT_EQ(dst.ReadColorAt(1, 0).r, 255) << name(df);
    EXPECT_EQ(dst.ReadColorAt(2, 0).g, 255) << name(df);
    EXPECT_EQ(dst.ReadColorAt(3, 0).b, 0) << name(df);
  }
}

// This pair has no direct route: the source itself becomes 24-bit first and stays so. The mid
// pixel then gives grey 117.
TEST(ConvertMatrix, ViaTwentyFourChangesTheSource) {
  auto src = makeSource(ieCMYK);
  TIEBitmap dst(3, 1, ie8g);
  dst.ConvertFrom(*src);
  EXPECT_EQ(src->PixelFormat(), ie24RGB);
  EXPECT_EQ(dst.ReadByteAt(2, 0), 117);
}

// A refused conversion must leave both sides alone: the target keeps its 7s and the source keeps
// its alpha channel, which a successful one would have taken.
TEST(ConvertMatrix, DifferentSizesAndEmptySourcesWriteNothing) {
  auto src = makeSource(ie24RGB);
  TIEBitmap dst(4, 1, ie8g);
  dst.Fill(7);
  dst.ConvertFrom(*src);
  EXPECT_EQ(dst.ReadByteAt(0, 0), 7);
  EXPECT_TRUE(src->HasAlpha());
  TIEBitmap empty;
  dst.ConvertFrom(empty);
  EXPECT_EQ(dst.ReadByteAt(0, 0), 7);
}

// White has level 255 shr 2 = 63, and a pixel is white only when its level is above the threshold,
// so the one position holding 63 stays black. DitherOrderedToBW differs here: it makes greys above
// 250 white everywhere.
TEST(ConvertOneBit, OrderedDitherOfWhiteLeavesOnlyTheTopThreshold) {
  auto src = TIEBitmap::CreateSized(8, 8, ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src->WriteRGBAt(x, y, TRGB{255, 255, 255});
  TIEBitmap dst(8, 8, ie1g);
  // 0 selects the ordered dither; the default, 1, thresholds at the average grey.
  dst.SetConvertDither(0);
  dst.ConvertFrom(*src);
  int black = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (dst.ReadColorAt(x, y).r == 0) {
        ++black;
        EXPECT_EQ(IEOrderedDither8[x][y], 63);
      }
  EXPECT_EQ(black, 1);
}

// Each of the 64 thresholds, row i = x mod 8 and column j = y mod 8: a pixel
// at its threshold (level shr 2 = T) is black, one a step above is white.
TEST(ConvertOneBit, OrderedDitherFollowsEveryThreshold) {
  // Written out here instead of using IEOrderedDither8, so a wrong entry in the library's table
  // would be caught.
  static const uint8_t T[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
  // Step 0 puts each pixel at its threshold and step 1 one level above. For T = 32 the greys are
  // 128 and 132, giving levels 32 and 33: black, then white.
  for (const int step : {0, 1}) {
    TIEBitmap src(16, 9, ie8g);  // past one tile in both directions
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 16; ++x) src.WriteByteAt(x, y, static_cast<uint8_t>(std::min(4 * (T[x & 7][y & 7] + step), 255)));
    TIEBitmap dst(16, 9, ie1g);
    dst.SetConvertDither(0);
    dst.ConvertFrom(src);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 16; ++x) {
        // Threshold 63 can't be exceeded: 4 * 64 = 256 is capped at 255, which is still level 63,
        // so that position is black in both steps.
        const bool white = step == 1 && T[x & 7][y & 7] < 63;
        EXPECT_EQ(dst.ReadColorAt(x, y).r, white ? 255 : 0) << x << "," << y << " step " << step;
      }
  }
}

TEST(ConvertOneBit, ThresholdUsesTheAverageGrey) {
  // Grey levels 10, 100, 200: average 103, so 100 is black and 200 white.
  auto src = TIEBitmap::CreateSized(3, 1, ie8g);
  src->WriteByteAt(0, 0, 10);
  src->WriteByteAt(1, 0, 100);
  src->WriteByteAt(2, 0, 200);
  src->SetPixelFormat(ie1g);  // ConvertDither 1 by default
  EXPECT_EQ(src->PixelFormat(), ie1g);
  EXPECT_EQ(src->ReadColorAt(0, 0).r, 0);
  EXPECT_EQ(src->ReadColorAt(1, 0).r, 0);
  EXPECT_EQ(src->ReadColorAt(2, 0).r, 255);
}

TEST(ConvertPixelFormat, SameFormatDoesNothing) {
  auto b = TIEBitmap::CreateSized(2, 2, ie24RGB);
  b->WriteRGBAt(1, 1, TRGB{1, 2, 3});
  b->WriteAlphaAt(0, 0, 5);
  // Keeping the address lets the test see that the pixels were not allocated again, besides being
  // unchanged.
  uint8_t* row = b->Scanline(1);
  b->SetPixelFormat(ie24RGB);
  EXPECT_EQ(b->Scanline(1), row);
  EXPECT_EQ(b->ReadRGBAt(1, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(b->ReadAlphaAt(0, 0), 5);
}

TEST(ConvertPixelFormat, OneBitToLabEndsWithBlackAndWhite) {
  auto b = TIEBitmap::CreateSized(2, 1, ie1g);
  // 0x40 leaves pixel 0 clear (black) and sets pixel 1 (white).
  b->Scanline(0)[0] = 0x40;
  b->SetPixelFormat(ieCIELab);
  ASSERT_EQ(b->PixelFormat(), ieCIELab);
  uint8_t black[3], white[3];
  IERGBToCIELab(black, TRGB{});
  IERGBToCIELab(white, TRGB{255, 255, 255});
  EXPECT_EQ(std::memcmp(b->Scanline(0), black, 3), 0);
  EXPECT_EQ(std::memcmp(b->Scanline(0) + 3, white, 3), 0);
}

TEST(ConvertPixelFormat, FileBackedImagesConvertRowByRow) {
  auto b = std::make_unique<TIEBitmap>();
  // A threshold of 0 sends the allocation to a temporary file, so it has to be set first.
  b->SetFileThreshold(0);
  ASSERT_TRUE(b->Allocate(5, 4, ie24RGB));
  ASSERT_EQ(b->Location(), ieTempFile);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) b->WriteRGBAt(x, y, IEMakeRGB(uint8_t(x * 50), uint8_t(y * 60), 0));
  b->SetPixelFormat(ie8g);
  EXPECT_EQ(b->Location(), ieTempFile);
  // Pixel (4, 3) is (200, 180, 0): 16980 / 100 = 169, with no share from blue.
  EXPECT_EQ(b->ReadByteAt(4, 3), (200 * 21 + 180 * 71) / 100);
  TIEBitmap copy;
  copy.SetFileThreshold(0);
  copy.Assign(b.get());
  EXPECT_EQ(copy.Location(), ieTempFile);
  EXPECT_EQ(copy.ReadByteAt(4, 3), b->ReadByteAt(4, 3));
}

TEST(ConvertPixelFormat, ClassLibraryBitmapConvertsEveryPair) {
  TIEBitmap b(3, 1, ie8g);
  b.SetLocation(ieTBitmap);
  ASSERT_EQ(b.Location(), ieTBitmap);
  b.WriteByteAt(0, 0, 40);
  b.SetPixelFormat(ie24RGB);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetTBitmap()->PixelFormat(), pf24bit);
  EXPECT_EQ(b.ReadRGBAt(0, 0), (TRGB{40, 40, 40}));
  // The weights add up to 100, so an equal-channel colour returns to its own grey: 40 * 100 / 100
  // = 40.
  b.SetPixelFormat(ie8g);
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_EQ(b.ReadByteAt(0, 0), 40);
  b.SetPixelFormat(ie24RGB);
  b.SetPixelFormat(ie1g);
  EXPECT_EQ(b.GetTBitmap()->PixelFormat(), pf1bit);
  b.SetPixelFormat(ieCMYK);  // a class-library bitmap cannot hold CMYK
  EXPECT_EQ(b.PixelFormat(), ieCMYK);
  // Rather than refusing the format, the bitmap moves its pixels to another kind of storage.
  EXPECT_NE(b.Location(), ieTBitmap);
}

TEST(ContainerCopy, AssignDropsAlphaAndCopyImageFromKeepsIt) {
  auto src = TIEBitmap::CreateSized(2, 2, ie24RGB);
  auto withAlpha = TIEBitmap::CreateSized(2, 2, ie24RGB);
  withAlpha->WriteAlphaAt(1, 1, 77);
  TIEBitmap a;
  a.Assign(withAlpha.get());
  EXPECT_EQ(a.ReadAlphaAt(1, 1), 77);
  // Assign makes the target match its source fully, so a source without a channel removes the one
  // the target had.
  a.Assign(src.get());
  EXPECT_FALSE(a.HasAlpha());

  TIEBitmap c;
  c.Assign(withAlpha.get());
  // CopyImageFrom replaces the pixels only, and the target's own channel stays.
  c.CopyImageFrom(*src);
  ASSERT_TRUE(c.HasAlpha());
  EXPECT_EQ(c.ReadAlphaAt(1, 1), 77);
  // A kept alpha channel follows a new size instead of pointing past it.
  auto wide = TIEBitmap::CreateSized(5, 3, ie8g);
  c.CopyImageFrom(*wide);
  EXPECT_EQ(c.AlphaChannel()->Width(), 5);
  EXPECT_EQ(c.ReadAlphaAt(1, 1), 77);
  // The channel grew from 2 x 2 to 5 x 3: old values keep their places and the added area is
  // opaque.
  EXPECT_EQ(c.ReadAlphaAt(4, 2), 255);
}

TEST(ContainerCopy, AssignFromOwnAlphaChannel) {
  auto b = TIEBitmap::CreateSized(3, 2, ie24RGB);
  b->WriteAlphaAt(2, 1, 44);
  // The source belongs to the target here, so Assign must finish reading the channel before
  // releasing it. The picture then becomes the 8-bit grey channel, with no channel of its own.
  b->Assign(b->AlphaChannel());
  ASSERT_EQ(b->PixelFormat(), ie8g);
  EXPECT_EQ(b->ReadByteAt(2, 1), 44);
  EXPECT_FALSE(b->HasAlpha());
}

TEST(ContainerCopy, SixteenBitClassLibraryBitmap) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf16bit);
  bmp.SetSize(1, 1);
  bmp.ScanLine(0)[0] = 0xFF;
  bmp.ScanLine(0)[1] = 0xFF;
  TIEBitmap b;
  b.SetLocation(ieInMemory);
  b.AssignTBitmap(&bmp);
  ASSERT_EQ(b.PixelFormat(), ie24RGB);
  // The 5-6-5 fields are shifted up without filling the low bits: 31 * 8 = 248 and 63 * 4 = 252,
  // not 255.
  EXPECT_EQ(b.ReadRGBAt(0, 0), IEMakeRGB(248, 252, 248));
}

TEST(ContainerCopy, OneBitClassLibraryBitmapKeepsItsColours) {
  // Pixels 0 1 1 0 over a two-entry colour table.
  const TRGBQuad red{0, 0, 255, 0}, blue{255, 0, 0, 0}, white{255, 255, 255, 0}, black{0, 0, 0, 0};
  // The handle type decides the result: a bmDIB bitmap becomes a palette picture even when its
  // table is just white and black, while the bmDDB one stays one-bit.
  struct Case {
    TBitmapHandleType handle;
    std::vector<TRGBQuad> table;
    TIEBitmapPixelFormat format;
    TRGB first, second;  // colours of pixels 0 and 1
  };
  const Case cases[] = {
      {bmDIB, {red, blue}, ie8p, IEMakeRGB(255, 0, 0), IEMakeRGB(0, 0, 255)},
      {bmDIB, {white, black}, ie8p, IEMakeRGB(255, 255, 255), IEMakeRGB(0, 0, 0)},  // no negative
      {bmDDB, {black, white}, ie1g, IEMakeRGB(0, 0, 0), IEMakeRGB(255, 255, 255)},  // monochrome device bitmap
  };
  for (TIEBitmapLocation location : {ieInMemory, ieTempFile}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << int(location) << " " << int(c.handle));
      TBitmap bmp;
      bmp.SetPixelFormat(pf1bit);
      bmp.SetSize(4, 1);
      bmp.SetPalette(c.table);
      bmp.HandleType = c.handle;
      // 0x60 is 01100000, whose top four bits are the pixels.
      bmp.ScanLine(0)[0] = 0x60;
      TIEBitmap b;
      // Only the file case lowers the threshold to 0; the memory case writes back the value it
      // already had.
      b.SetFileThreshold(location == ieTempFile ? 0 : b.GetFileThreshold());
      b.SetLocation(location);
      b.AssignTBitmap(&bmp);
      ASSERT_EQ(b.PixelFormat(), c.format);
      EXPECT_EQ(b.Location(), location);
      EXPECT_EQ(b.ReadColorAt(0, 0), c.first);
      EXPECT_EQ(b.ReadColorAt(1, 0), c.second);
      EXPECT_EQ(b.ReadColorAt(2, 0), c.second);
      EXPECT_EQ(b.ReadColorAt(3, 0), c.first);
      if (c.format == ie8p) {
        EXPECT_EQ(b.ReadByteAt(1, 0), 1);
        // The table has two entries, so the ones after them must be black and not leftovers.
        EXPECT_EQ(b.GetPaletteEntry(2), TRGB{});
      }
    }
  }
}

TEST(ContainerCopy, MasksRoundTrip) {
  TIEMask mask;
  mask.Prepare(9, 2, 1);
  // Column 8 is the first pixel of the row's second byte, so this catches a copy that handles only
  // whole first bytes or misplaces the bit.
  mask.SetValue(8, 1, 1);
  TIEBitmap b;
  b.LoadFromMask(&mask);
  ASSERT_EQ(b.PixelFormat(), ie1g);
  EXPECT_EQ(b.ReadColorAt(8, 1).r, 255);
  EXPECT_EQ(b.ReadColorAt(7, 1).r, 0);
  TIEMask back;
  b.StoreToMask(&back);
  EXPECT_EQ(back.GetBitsPerPixel(), 1);
  EXPECT_NE(back.GetValue(8, 1), 0);
  EXPECT_EQ(back.GetValue(0, 0), 0);

  auto rgb = TIEBitmap::CreateSized(1, 1, ie24RGB);
  rgb->WriteRGBAt(0, 0, TRGB{255, 255, 255});
  rgb->StoreToMask(&back);
  EXPECT_EQ(back.GetBitsPerPixel(), 8);
  // A picture that isn't one-bit gives an 8-bit mask on a scale up to 63, so white at 255 is
  // stored as 63. The mask was one-bit before and is set up anew.
  EXPECT_EQ(back.GetValue(0, 0), 63);
}

TEST(ContainerCopy, IsGrayImage) {
  auto b = TIEBitmap::CreateSized(2, 1, ie24RGB);
  b->WriteRGBAt(0, 0, TRGB{5, 5, 5});
  b->WriteRGBAt(1, 0, TRGB{9, 9, 9});
  EXPECT_TRUE(b->IsGrayImage());
  b->WriteRGBAt(1, 0, TRGB{9, 9, 8});
  EXPECT_FALSE(b->IsGrayImage());
  TIEBitmap f(1, 1, ie32f);
  // No pixel was written, so the answer rests on the format having a single channel.
  EXPECT_TRUE(f.IsGrayImage());
}

// The direct cells of the conversion matrix, each with a level that shows
// its weights, shifts and truncation: red 200, green 100, blue 50 (grey 117
// by the library weights), 16-bit grey 0x1234, float 0.5.
TEST(ConvertMatrix, DirectCellsGiveTheirExactValues) {
  const auto put = [](TIEBitmap& b) {
    switch (b.GetPixelFormat()) {
      case ie8p: b.SetPaletteEntry(5, IEMakeRGB(200, 100, 50)); b.WriteByteAt(0, 0, 5); break;
      case ie8g: b.WriteByteAt(0, 0, 200); break;
      case ieGray16: b.WriteWordAt(0, 0, 0x1234); break;
      case ie24RGB: b.WriteRGBAt(0, 0, IEMakeRGB(200, 100, 50)); break;
      case ie32f: b.WriteFloatAt(0, 0, 0.5f); break;
      // These are 200, 100 and 50 times 257 plus 5, 7 and 9. The extra low bits show whether a
      // conversion works on whole words or only on their high bytes.
      case ieRGB48: b.WriteRGB48At(0, 0, TRGB48{51405, 25707, 12859}); break;
      default: break;
    }
  };
  // The target's channel values: bytes, words or the float.
  const auto read = [](TIEBitmap& b) -> std::vector<double> {
    const uint8_t* r = b.Scanline(0);
    switch (b.GetPixelFormat()) {
      case ie8p: case ie8g: return {double(r[0])};
      case ieGray16: return {double(b.ReadWordAt(0, 0))};
      case ie24RGB: return {double(r[2]), double(r[1]), double(r[0])};
      case ie32f: return {b.ReadFloatAt(0, 0)};
      case ieRGB48: { const TRGB48 v = b.ReadRGB48At(0, 0); return {double(v.r), double(v.g), double(v.b)}; }
      case ieRGB32: return {double(r[2]), double(r[1]), double(r[0]), double(r[3])};
      default: return {};
    }
  };
  // Float targets use finer weights than the integer 21, 71 and 8: 42.52 + 71.52 + 3.61 = 117.65,
  // or about 0.4614 of 255. The 48-bit version divides its words by 256 first and comes to about
  // 0.4633.
  const double gf24 = (200 * 0.2126 + 100 * 0.7152 + 50 * 0.0722) / 255;
  const double gf48 = (51405 * 0.2126 / 256 + 25707 * 0.7152 / 256 + 12859 * 0.0722 / 256) / 255;
  // The 16-bit grey 30184 has high byte 117 but isn't 117 * 257 = 30069, so it can't come from
  // widening the 8-bit grey. Float 0.5 truncates: 127.5 to 127 and 32767.5 to 32767. A 16-bit grey
  // of 0x1234 keeps only 0x12 in byte targets but passes whole into ieRGB48.
  struct Case { TIEBitmapPixelFormat from, to; std::vector<double> expect; } cases[] = {
      {ie8p, ie8g, {117}}, {ie8p, ieGray16, {30184}}, {ie8p, ie24RGB, {200, 100, 50}}, {ie8p, ie32f, {gf24}},
      {ie8p, ieRGB48, {51400, 25700, 12850}}, {ie8p, ieRGB32, {200, 100, 50, 255}},
      {ie8g, ieGray16, {51400}}, {ie8g, ie24RGB, {200, 200, 200}}, {ie8g, ie32f, {200 / 255.0}},
      {ie8g, ieRGB48, {51400, 51400, 51400}}, {ie8g, ieRGB32, {200, 200, 200, 255}}, {ie8g, ie8p, {200}},
      {ieGray16, ie8g, {0x12}}, {ieGray16, ie8p, {0x12}}, {ieGray16, ie24RGB, {0x12, 0x12, 0x12}},
      {ieGray16, ie32f, {0x1234 / 65535.0}}, {ieGray16, ieRGB48, {0x1234, 0x1234, 0x1234}},
      {ieGray16, ieRGB32, {0x12, 0x12, 0x12, 255}},
      {ie24RGB, ie8g, {117}}, {ie24RGB, ieGray16, {30184}}, {ie24RGB, ie32f, {gf24}},
      {ie24RGB, ieRGB48, {51400, 25700, 12850}}, {ie24RGB, ieRGB32, {200, 100, 50, 255}},
      {ie32f, ie8g, {127}}, {ie32f, ie8p, {127}}, {ie32f, ieGray16, {32767}}, {ie32f, ie24RGB, {127, 127, 127}},
      {ie32f, ieRGB48, {32767, 32767, 32767}}, {ie32f, ieRGB32, {127, 127, 127, 255}},
      {ieRGB48, ie8g, {117}}, {ieRGB48, ieGray16, {30191}}, {ieRGB48, ie24RGB, {200, 100, 50}},
      {ieRGB48, ie32f, {gf48}}, {ieRGB48, ieRGB32, {200, 100, 50, 255}},
  };
  for (const auto& c : cases) {
    auto src = TIEBitmap::CreateSized(1, 1, c.from);
    put(*src);
    TIEBitmap dst(1, 1, c.to);
    dst.ConvertFrom(*src);
    const std::vector<double> got = read(dst);
    // Stops before the loop if the counts differ, since the loop indexes both lists; a target that
    // read doesn't handle returns an empty list and fails here.
    ASSERT_EQ(got.size(), c.expect.size()) << name(c.from) << " to " << name(c.to);
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.expect[i], c.to == ie32f ? 1e-6 : 0) << name(c.from) << " to " << name(c.to) << " channel " << i;
    // The pixel's index is its grey level, so the palette must map 200 to grey 200 for the picture
    // to look right.
    if (c.to == ie8p && c.from != ie8p) {
      EXPECT_EQ(dst.GetPaletteEntry(200), IEMakeRGB(200, 200, 200)) << name(c.from) << ": the grey ramp";
    }
  }
}
