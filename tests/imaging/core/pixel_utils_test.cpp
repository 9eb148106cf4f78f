/*
 * Pins down the low-level pixel helpers with small hand-computed inputs: number clamping, colour
 * conversion, bit and channel moves, flips, equality, bitmap copies, two-colour reduction, DIB
 * blocks and row depth conversion. Most cases build a tiny picture or byte row, run one helper and
 * compare exact bytes, so byte order, rounding and return values are all part of what is fixed.
 * DIB blocks made by the copy helper are fed to the drawing helper, which ties the two layouts
 * together. The log hook is global state: the tests that set it clear it again before their
 * captured log goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/quantizer.h"
#include "platform/graphics.h"

TEST(PixelNumbers, ClampsAndRounding) {
  EXPECT_EQ(IEClamp(5, 5, 10), 5);
  EXPECT_EQ(IEClamp(10, 5, 10), 10);
  EXPECT_EQ(IEClamp(-3, 5, 10), 5);
  EXPECT_EQ(IEFloor(-0.5), -1);
  EXPECT_EQ(IEFloor(2.0), 2);
  EXPECT_EQ(IECeil(2.0), 2);
  EXPECT_EQ(IECeil(2.1), 3);
  // Rounding goes towards positive infinity, not away from zero, so -2.5 gives -2.
  EXPECT_EQ(IECeil(-2.5), -2);
  // Past the ends of the range: held there.
  EXPECT_EQ(IECeil(2147483647.5), INT32_MAX);
  EXPECT_EQ(IECeil(1e300), INT32_MAX);
  // The floor here would be -2147483649, one below the int32_t range, and converting such a double
  // to int32_t is undefined in C++. The limit therefore has to be applied before the conversion.
  EXPECT_EQ(IEFloor(-2147483648.5), INT32_MIN);
  EXPECT_EQ(IEFloor(-1e300), INT32_MIN);
  EXPECT_EQ(IEClampByte(300), 255);
  EXPECT_EQ(IEClampByte(-1), 0);
  int32_t x1 = 9, y1 = 1, x2 = 2, y2 = 4;
  // Each axis is ordered by itself: x goes from 9,2 to 2,9 while y, already 1,4, stays.
  IEOrderCorners(x1, y1, x2, y2);
  EXPECT_EQ(x1, 2);
  EXPECT_EQ(x2, 9);
  EXPECT_EQ(y1, 1);
}

TEST(PixelColours, CmykFormulasAndPacking) {
  // The channels are stored inverted: 255 means no ink, so four times 255 is white, and k = 0
  // alone is enough for black.
  EXPECT_EQ(CmykToRgb(TCMYK{255, 255, 255, 255}), (TRGB{255, 255, 255}));
  EXPECT_EQ(CmykToRgb(TCMYK{255, 255, 255, 0}), (TRGB{0, 0, 0}));
  // Black comes back with k = 1, not 0, so black does not return the same four bytes as the CMYK
  // black converted above.
  EXPECT_EQ(RgbToCmyk(TRGB{0, 0, 0}), (TCMYK{0, 0, 0, 1}));
  // k is the largest channel, 100, and the others are scaled by it: 100 * 255 / 100 = 255, 50 *
  // 255 / 100 = 127.5 cut to 127, and 0.
  EXPECT_EQ(RgbToCmyk(IEMakeRGB(100, 50, 0)), (TCMYK{255, 127, 0, 100}));
  EXPECT_EQ(IERGBLuminance(0xFF0000u), 53);
  // The integer form holds red in its high byte, the platform colour holds it in its low byte, so
  // the outer bytes change places and the middle one stays.
  EXPECT_EQ(IERGBToColor(0x123456u), 0x563412);
  EXPECT_EQ(IEColorToRGB(clRed), IEMakeRGB(255, 0, 0));
  EXPECT_EQ(IEColorToARGB(clBlue, 0x80), 0x800000FFu);
  // The first argument, c, lands in the lowest byte and k in the highest.
  EXPECT_EQ(IEMakeCMYK(1, 2, 3, 4), 0x04030201u);
}

TEST(PixelColours, HslRoundTrip) {
  // Red, green and blue each get a turn as the largest channel, which selects the hue branch. The
  // grey has equal channels and so no hue, and must still come back unchanged.
  const TRGB colours[] = {IEMakeRGB(255, 0, 0), IEMakeRGB(12, 200, 99), IEMakeRGB(128, 128, 128),
                          IEMakeRGB(1, 2, 250), IEMakeRGB(250, 240, 5)};
  for (TRGB c : colours) {
    double h, s, l;
    IERGBToHSL(IERGBToInt(c), h, s, l);
    EXPECT_EQ(IEHSLToRGB(h, s, l), c) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  double h, s, l;
  IERGBToHSL(0x0000FF, h, s, l);
  // Hue is a fraction of the full circle, not degrees: blue at 240 of 360 is 2/3.
  EXPECT_DOUBLE_EQ(h, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(s, 1.0);
  EXPECT_DOUBLE_EQ(l, 0.5);
}

// Bit 0 is the top bit of byte 0. The source reads 10110011 01011100, so five bits from position
// 0, 10110, placed at positions 3 to 7 give 00010110, which is 0x16. Bits 13 to 15 are 100 and
// give 0x80 at position 0.
TEST(PixelBits, CopyBitsKeepsNeighbours) {
  struct Case {
    int destBit, count, sourceBit;
    uint8_t expect0, expect1;
  } cases[] = {
      {0, 8, 0, 0xB3, 0x00},   // whole byte
      {3, 5, 0, 0x16, 0x00},   // into the low bits of byte 0
      {6, 4, 2, 0x03, 0x00},   // across a byte boundary (bits 1100)
      {0, 3, 13, 0x80, 0x00},  // from the second source byte
  };
  const uint8_t source[2] = {0xB3, 0x5C};
  for (const Case& c : cases) {
    uint8_t dest[3] = {0, 0, 0};
    IECopyBits(dest, source, c.destBit, 2, c.count, c.sourceBit);
    EXPECT_EQ(dest[0], c.expect0) << c.destBit << "/" << c.sourceBit;
    EXPECT_EQ(dest[1], c.expect1) << c.destBit << "/" << c.sourceBit;
    EXPECT_EQ(dest[2], 0);
  }
  // A destination of all ones shows what the zeroed one cannot: that zero bits are written too,
  // and that the set bits around the run survive.
  uint8_t dest[2] = {0xFF, 0xFF};
  IECopyBits(dest, source, 2, 2, 3, 1);  // bits 011 into positions 2..4
  EXPECT_EQ(dest[0], 0xDF);
  IECopyBits(dest, source, -1, 2, 3, 1);  // negative position: nothing
  EXPECT_EQ(dest[0], 0xDF);
}

TEST(PixelBits, SwapsAndInversion) {
  uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  // The count is in pixels of three bytes: 1,2,3,4,5,6 becomes 3,2,1,6,5,4, and the copying
  // version below turns it back.
  IESwapRB(px, 2);
  EXPECT_EQ(px[0], 3);
  EXPECT_EQ(px[5], 4);
  uint8_t out[6];
  IECopySwapRB(out, px, 2);
  EXPECT_EQ(out[0], 1);
  uint8_t w[6] = {1, 2, 3, 4, 5, 6};
  // Whole 16-bit samples change places, and the two bytes inside a sample keep their order:
  // 5,6,3,4,1,2.
  IESwapRB48(w, 1);
  EXPECT_EQ(w[0], 5);
  EXPECT_EQ(w[1], 6);
  EXPECT_EQ(w[4], 1);
  uint8_t buf[2] = {0x0F, 0xFF};
  IEInvertBuffer(buf, 2);
  EXPECT_EQ(buf[0], 0xF0);
  EXPECT_EQ(buf[1], 0x00);
}

TEST(PixelPictures, NearestPaletteEntry) {
  const TRGB pal[3] = {IEMakeRGB(0, 0, 0), IEMakeRGB(100, 100, 100), IEMakeRGB(200, 200, 200)};
  EXPECT_EQ(IENearestPaletteIndex(pal, 3, IEMakeRGB(150, 150, 150)), 1);  // tie: the first
  EXPECT_EQ(IENearestPaletteIndex(pal, 3, IEMakeRGB(190, 199, 250)), 2);
  // An empty palette also answers 0, so the result is no proof that an entry exists at that index.
  EXPECT_EQ(IENearestPaletteIndex(pal, 0, IEMakeRGB(1, 1, 1)), 0);
}

TEST(PixelPictures, TwoColourReduction) {
  // White picture with black text, white met first.
  auto b = TIEBitmap::CreateSized(4, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) b->WriteRGBAt(x, y, TRGB{255, 255, 255});
  b->WriteRGBAt(2, 1, TRGB{});
  TRGB first, second;
  auto one = ReduceTwoColorToOneBit(b.get(), first, second);
  ASSERT_TRUE(one);
  // The colours are returned by brightness, not by the order met: black is first although the scan
  // starts on white.
  EXPECT_EQ(first, TRGB{});
  EXPECT_EQ(second, (TRGB{255, 255, 255}));
  EXPECT_EQ(one->ReadColorAt(2, 1).r, 0);
  EXPECT_EQ(one->ReadColorAt(0, 0).r, 255);
  // A third colour, even one close to black, makes the reduction return null, so callers must test
  // the result.
  b->WriteRGBAt(0, 1, IEMakeRGB(9, 9, 9));
  EXPECT_FALSE(ReduceTwoColorToOneBit(b.get(), first, second));
  auto plain = TIEBitmap::CreateSized(2, 2, ie8g);
  for (int y = 0; y < 2; ++y) std::memset(plain->Scanline(y), 4, 2);
  EXPECT_FALSE(ReduceTwoColorToOneBit(plain.get(), first, second));
}

TEST(PixelPictures, FlipsAndEquality) {
  TIEBitmap b(10, 2, ie1g);
  std::memset(b.Scanline(0), 0, 4);
  std::memset(b.Scanline(1), 0, 4);
  IESetBit(b.Scanline(0), 0, true);
  IESetBit(b.Scanline(0), 3, true);
  IESetBit(b.Scanline(1), 9, true);
  // Direction 0 mirrors left to right: in a width of 10, pixel x goes to 9 - x, so 0 goes to 9 and
  // 3 to 6. Direction 1 swaps the rows.
  IEFlip(&b, 0);
  EXPECT_EQ(b.Width(), 10);
  EXPECT_TRUE(IEGetBit(b.Scanline(0), 9));
  EXPECT_TRUE(IEGetBit(b.Scanline(0), 6));
  EXPECT_FALSE(IEGetBit(b.Scanline(0), 0));
  EXPECT_TRUE(IEGetBit(b.Scanline(1), 0));
  IEFlip(&b, 1);
  EXPECT_TRUE(IEGetBit(b.Scanline(0), 0));

  auto c = TIEBitmap::CreateSized(3, 2, ie24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) c->WriteRGBAt(x, y, IEMakeRGB(uint8_t(x), uint8_t(y), 0));
  c->WriteAlphaAt(0, 0, 3);
  TIEBitmap d;
  d.Assign(c.get());
  EXPECT_TRUE(IEBitmapsEqual(c.get(), &d));
  IEFlip(c.get(), 0);
  EXPECT_EQ(c->ReadRGBAt(0, 1), IEMakeRGB(2, 1, 0));
  EXPECT_EQ(c->ReadAlphaAt(2, 0), 3);
  EXPECT_FALSE(IEBitmapsEqual(c.get(), &d));
  IEFlip(c.get(), 0);
  EXPECT_TRUE(IEBitmapsEqual(c.get(), &d));
  // The second flip has restored the pixels and the alpha, so only the absent channel can make the
  // pictures differ now.
  d.RemoveAlpha();
  EXPECT_FALSE(IEBitmapsEqual(c.get(), &d));
}

TEST(PixelPictures, DibCopyAndDraw) {
  auto cmyk = TIEBitmap::CreateSized(3, 2, ieCMYK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) cmyk->WriteCMYKAt(x, y, 0xFF0000FFu);  // c=255, k=255: red
  std::vector<std::string> log;
  IEDebugLogHook = [&](const std::string& line) { log.push_back(line); };
  std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(cmyk.get(), 0, 0, 300, 300, 0, 0);
  // The hook holds a reference to the local log and must be cleared before the test ends, or a
  // later message would write to a destroyed vector.
  IEDebugLogHook = nullptr;
  // Three pixels of three bytes are 9, padded to a 12-byte row. With the 40-byte header, two rows
  // end at 64, and four more bytes follow them.
  ASSERT_EQ(dib.size(), 44u + 12u * 2u);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[1], "_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse");
  EXPECT_EQ(log.back(), "_CopyBitmaptoDIBEx: ie24RGB");
  EXPECT_EQ(dib[14], 24);
  EXPECT_EQ(dib[0 + 40 + 2], 255);  // first pixel's red
  EXPECT_EQ(cmyk->PixelFormat(), ieCMYK);  // the picture itself is untouched
  TIEDibbitmap out;
  EXPECT_EQ(IEDrawDIBToDibbitmap(dib.data(), dib.size(), &out), 24);
  EXPECT_EQ(out.GetWidth(), 3);
  EXPECT_EQ(out.Scanline(1)[2], 255);
  // A header whose pixels run past the block is refused, also when its
  // sizes would overflow the byte count.
  EXPECT_EQ(IEDrawDIBToDibbitmap(dib.data(), 50, &out), 0);
  // Only the header and four bytes are kept, then width and height both become 0x7FFFFFFF. At 32
  // bits one row alone needs 8,589,934,588 bytes, past 32-bit arithmetic, and all rows together
  // exceed a signed 64-bit count.
  std::vector<uint8_t> hostile(dib.begin(), dib.begin() + 44);
  for (int i : {4, 8}) hostile[i] = 0xFF, hostile[i + 1] = 0xFF, hostile[i + 2] = 0xFF, hostile[i + 3] = 0x7F;
  hostile[14] = 32;
  EXPECT_EQ(IEDrawDIBToDibbitmap(hostile.data(), hostile.size(), &out), 0);

  TIEBitmap bw(9, 3, ie1g);
  for (int y = 0; y < 3; ++y) std::memset(bw.Scanline(y), 0, 4);
  IESetBit(bw.Scanline(2), 8, true);
  // The last two arguments are the bottom edge, then the right edge, both exclusive: rows 1 to 2
  // and columns 1 to 8. Zeros in both places, as in the call above, take the whole picture.
  dib = _CopyBitmaptoDIBEx(&bw, 1, 1, 96, 96, 3, 9);
  ASSERT_FALSE(dib.empty());
  EXPECT_EQ(dib[4], 8);                 // width x2 - x1
  // The pixels start after the 40-byte header and two palette entries of four bytes.
  EXPECT_EQ(dib[40 + 8], 0x01);         // bottom row first: pixel 8 became pixel 7
}

TEST(PixelPictures, RowDepthConverter) {
  const TRGB pal[2] = {IEMakeRGB(10, 20, 30), IEMakeRGB(40, 50, 60)};
  const uint8_t bits[1] = {0xA0};  // pixels 0 and 2 set
  uint8_t out[24] = {};
  // The return value is the destination row's length in bytes, here 3 pixels * 3. Palette colours
  // are written blue first, so entry 1 starts with 60.
  EXPECT_EQ(IEConvertRowDepth(bits, out, 1, nullptr, 2, pal, 3, 24), 9);
  EXPECT_EQ(out[0], 60);  // blue of entry 1
  EXPECT_EQ(out[3], 30);
  std::memset(out, 0, sizeof out);
  // Three 4-bit pixels round up to two bytes. The first pixel takes the high half, so indexes
  // 1,0,1 become 0x10 0x10.
  EXPECT_EQ(IEConvertRowDepth(bits, out, 1, nullptr, 2, pal, 3, 4), 2);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x10);
  const uint8_t bytes[3] = {1, 0, 1};
  EXPECT_EQ(IEConvertRowDepth(bytes, out, 8, nullptr, 0, nullptr, 3, 1), 1);
  EXPECT_EQ(out[0], 0xA0);

  auto pic = TIEBitmap::CreateSized(2, 1, ie24RGB);
  pic->WriteRGBAt(0, 0, IEMakeRGB(1, 1, 200));
  pic->WriteRGBAt(1, 0, IEMakeRGB(200, 1, 1));
  TRGB qp[16];
  TIEQuantizer q(pic.get(), qp, 16);
  std::memset(out, 0, sizeof out);
  // Going from 24 to 4 bits needs the quantizer built from the same picture: blue gets index 0 and
  // red index 1, packed as 0x01.
  EXPECT_EQ(IEConvertRowDepth(pic->Scanline(0), out, 24, &q, 16, qp, 2, 4), 1);
  EXPECT_EQ(out[0], 0x01);
}

// Every format mirrors pixel by pixel, its channel with it; one-bit rows of
// every width a byte's bits can leave over.
TEST(PixelPictures, FlipsOfEveryFormatAndWidth) {
  // One-bit pixels share bytes, so they are compared as a single bit; other formats compare their
  // full run of bytes per pixel.
  auto pixel = [](TIEBitmap& b, int32_t x, int32_t y) {
    const uint8_t* row = b.Scanline(y);
    if (b.GetPixelFormat() == ie1g) return std::vector<uint8_t>{static_cast<uint8_t>(IEGetBit(row, x) ? 1 : 0)};
    const size_t n = static_cast<size_t>(IEBytesPerPixel(b.GetPixelFormat()));
    return std::vector<uint8_t>(row + n * x, row + n * (x + 1));
  };
  for (const TIEBitmapPixelFormat f : {ie1g, ie8p, ie8g, ieGray16, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ieRGB32})
    for (const int32_t w : {1, 7, 8, 9, 17})
      for (const int32_t direction : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "format " << int(f) << " width " << w << " direction " << direction);
        const int32_t h = 3;
        TIEBitmap pic(w, h, f), source(w, h, f);
        for (TIEBitmap* b : {&pic, &source}) {
          // The pattern fills the whole row, padding included, so padding bits that slid into the
          // picture during a one-bit mirror would show up as wrong pixels.
          for (int32_t y = 0; y < h; ++y)
            for (int32_t i = 0; i < b->GetRowLength(); ++i)
              b->Scanline(y)[i] = static_cast<uint8_t>(i * 37 + y * 11 + 5);
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) b->GetAlphaBitmap()->Scanline(y)[x] = static_cast<uint8_t>(x * 9 + y);
        }
        IEFlip(&pic, direction);
        ASSERT_EQ(pic.GetWidth(), w);
        ASSERT_EQ(pic.GetPixelFormat(), f);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            // The expected source position: at width 9, a horizontal flip takes pixel 0 from 8.
            // With three rows, a vertical flip leaves the middle row in place.
            const int32_t sx = direction == 0 ? w - 1 - x : x, sy = direction == 1 ? h - 1 - y : y;
            ASSERT_EQ(pixel(pic, x, y), pixel(source, sx, sy)) << x << "," << y;
            ASSERT_EQ(pic.ReadAlphaAt(x, y), source.ReadAlphaAt(sx, sy)) << x << "," << y;
          }
      }
}

// Class-library bitmap copies keep the bits of every row, one-bit included;
// an empty source leaves one pixel of its format. The in-place helpers.
TEST(PixelPictures, BitmapCopiesAndInPlaceHelpers) {
  TBitmap source;
  source.SetPixelFormat(pf1bit);
  source.SetSize(9, 3);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < source.RowLength(); ++i) source.ScanLine(y)[i] = static_cast<uint8_t>(0x5A + 17 * y + i);
  TBitmap dest;
  // The destination starts with another format and size, so the copy has to replace both and not
  // only the bits.
  dest.SetPixelFormat(pf24bit);
  dest.SetSize(2, 2);
  IECopyTBitmap(&source, &dest);
  ASSERT_EQ(dest.PixelFormat(), pf1bit);
  ASSERT_EQ(dest.Width(), 9);
  ASSERT_EQ(dest.Height(), 3);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(dest.ScanLine(y), source.ScanLine(y), source.RowLength()), 0) << y;
  const auto clone = IECloneTBitmap(&source);
  EXPECT_EQ(std::memcmp(clone->ScanLine(2), source.ScanLine(2), source.RowLength()), 0);
  TBitmap none;
  none.SetPixelFormat(pf8bit);
  IECopyTBitmap(&none, &dest);
  EXPECT_EQ(dest.Width(), 1);
  EXPECT_EQ(dest.Height(), 1);
  EXPECT_EQ(dest.PixelFormat(), pf8bit);

  TIEBitmap bw(9, 2, ie1g);
  for (int y = 0; y < 2; ++y) std::memset(bw.Scanline(y), 0x0F, bw.GetRowLength());
  // The inversion runs over the full row length: the padding bytes turn from 0x0F to 0xF0 as well.
  IEInvertBitmapBits(&bw);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < bw.GetRowLength(); ++i) EXPECT_EQ(bw.Scanline(y)[i], 0xF0) << y << " " << i;
  TRGB pal[2] = {IEMakeRGB(1, 2, 3), IEMakeRGB(4, 5, 6)};
  IESwapRBPalette(pal, 2);
  EXPECT_EQ(pal[0], IEMakeRGB(3, 2, 1));
  EXPECT_EQ(pal[1], IEMakeRGB(6, 5, 4));
  // A grey picture's DIB: its ramp as the colour table, and each step's line.
  TIEBitmap grey(3, 2, ie8g);
  std::vector<std::string> log;
  IEDebugLogHook = [&](const std::string& line) { log.push_back(line); };
  const std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(&grey, 0, 0, 96, 96, 0, 0);
  IEDebugLogHook = nullptr;
  // The colour table takes 256 * 4 = 1024 bytes, and each row of 3 bytes is padded to 4. The sum,
  // 1076, is the number the log reports.
  EXPECT_EQ(dib.size(), 44u + 1024u + 4u * 2u);
  // The full list is compared, so the wording, number and order of the log lines are fixed here.
  EXPECT_EQ(log, (std::vector<std::string>{"_CopyBitmaptoDIBEx: begin", "_CopyBitmaptoDIBEx: allocate 1076 bytes",
                                           "_CopyBitmaptoDIBEx: ie8g or ie8p"}));
  ASSERT_GE(dib.size(), 40u + 4u * 200u + 4u);
  EXPECT_EQ(dib[40 + 4 * 200], 200);
  EXPECT_EQ(dib[40 + 4 * 200 + 3], 0);
  EXPECT_TRUE(IEEqualRGB(IEMakeRGB(1, 2, 3), IEMakeRGB(1, 2, 3)));
  EXPECT_FALSE(IEEqualRGB(IEMakeRGB(1, 2, 3), IEMakeRGB(1, 2, 4)));
}

// Each pair of depths the converter takes, and those it leaves unwritten with
// the destination's length still given back.
TEST(PixelPictures, RowDepthConverterEveryPair) {
  const TRGB pal[3] = {IEMakeRGB(10, 20, 30), IEMakeRGB(40, 50, 60), IEMakeRGB(70, 80, 90)};
  // The nibbles read high half first as indexes 2, 1, 0, which is why the 24-bit result starts
  // with 90, 80, 70, entry 2 with blue first.
  const uint8_t bits[1] = {0xA0}, nibbles[2] = {0x21, 0x00}, bytes[3] = {2, 0, 1};
  const uint8_t rgb[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, rgba[12] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99};
  struct Case {
    const uint8_t* source;
    int32_t from, to, length;
    std::vector<uint8_t> want;  // empty: nothing written
  } cases[] = {
      {bits, 1, 1, 1, {0xA0}},
      {nibbles, 4, 4, 2, {0x21, 0x00}},
      {nibbles, 4, 8, 3, {2, 1, 0}},
      {nibbles, 4, 24, 9, {90, 80, 70, 60, 50, 40, 30, 20, 10}},
      {bytes, 8, 8, 3, {2, 0, 1}},
      {bytes, 8, 24, 9, {90, 80, 70, 30, 20, 10, 60, 50, 40}},
      {rgb, 24, 24, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {rgba, 32, 24, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {nibbles, 4, 1, 1, {}},
      {bytes, 8, 4, 2, {}},
      {rgb, 24, 1, 1, {}},
      {rgba, 32, 8, 3, {}},
      {rgba, 32, 4, 2, {}},
      {rgb, 24, 16, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to);
    // The filler 0xEE makes an untouched byte distinguishable from a written zero.
    std::vector<uint8_t> out(16, 0xEE);
    EXPECT_EQ(IEConvertRowDepth(c.source, out.data(), c.from, nullptr, 3, pal, 3, c.to), c.length);
    if (c.want.empty()) {
      EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
    } else {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<ptrdiff_t>(c.want.size())), c.want);
    }
  }
}

// Pictures compare by their pixels: what row padding holds does not count,
// and the same bytes in another format are another picture.
TEST(PixelPictures, EqualityComparesPixelsNotPadding) {
  // Width 9 leaves one pixel in the second byte, so only its top bit may take part in the
  // comparison.
  TIEBitmap a(9, 2, ie1g), b(9, 2, ie1g);
  for (int y = 0; y < 2; ++y) {
    std::memset(a.Scanline(y), 0, a.GetRowLength());
    std::memset(b.Scanline(y), 0, b.GetRowLength());
    a.Scanline(y)[0] = b.Scanline(y)[0] = 0xA5;
    a.Scanline(y)[1] = 0x80;
    b.Scanline(y)[1] = 0xFF;  // pixel 8 set in both; the seven bits after it are padding
  }
  EXPECT_TRUE(IEBitmapsEqual(&a, &b));
  b.Scanline(1)[1] = 0x7F;  // pixel 8 cleared
  EXPECT_FALSE(IEBitmapsEqual(&a, &b));
  TIEBitmap grey(4, 1, ie8g), indexed(4, 1, ie8p);
  std::memset(grey.Scanline(0), 7, 4);
  std::memset(indexed.Scanline(0), 7, 4);
  EXPECT_FALSE(IEBitmapsEqual(&grey, &indexed));
}

// Compressed DIBs are not drawn: run-length ones answer their bit count, the
// others 0; the destination keeps what it had.
TEST(PixelPictures, CompressedDibsAreNotDrawn) {
  for (const auto& [compression, bitCount, answer] :
       {std::tuple{1u, 8, 8}, std::tuple{2u, 4, 4}, std::tuple{4u, 24, 0}, std::tuple{5u, 24, 0}}) {
    SCOPED_TRACE(::testing::Message() << "compression " << compression);
    // The block has room for the header, a full colour table and 64 bytes more, enough for 4 x 4
    // pixels at these depths, so a short block cannot be the reason for not drawing.
    std::vector<uint8_t> dib(40 + 1024 + 64, 0);
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) dib[at + i] = uint8_t(v >> (8 * i)); };
    put32(0, 40);
    put32(4, 4);
    put32(8, 4);
    dib[12] = 1;
    dib[14] = static_cast<uint8_t>(bitCount);
    put32(16, compression);
    put32(20, 16);
    TIEDibbitmap out;
    ASSERT_TRUE(out.AllocateDib(2, 2, 24));
    // An answer of 8 or 4 does not mean that something was drawn; the width below is still 2, not
    // the header's 4.
    EXPECT_EQ(IEDrawDIBToDibbitmap(dib.data(), dib.size(), &out), answer);
    EXPECT_EQ(out.GetWidth(), 2);
  }
}

// A one-bit picture and a two-colour palette picture reduce to their own
// pixels, the darker colour as bit 0 whichever came first.
TEST(PixelPictures, TwoColourReductionOfOneBitAndPalettePictures) {
  TIEBitmap bw(10, 2, ie1g);
  for (int y = 0; y < 2; ++y) std::memset(bw.Scanline(y), 0, bw.GetRowLength());
  IESetBit(bw.Scanline(0), 0, true);  // white first
  IESetBit(bw.Scanline(1), 9, true);
  TRGB first, second;
  auto one = ReduceTwoColorToOneBit(&bw, first, second);
  ASSERT_TRUE(one);
  EXPECT_EQ(first, TRGB{});
  EXPECT_EQ(second, (TRGB{255, 255, 255}));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(IEGetBit(one->Scanline(y), x), IEGetBit(bw.Scanline(y), x)) << x << "," << y;

  TIEBitmap indexed(3, 1, ie8p);
  indexed.SetPaletteEntry(4, IEMakeRGB(200, 10, 10));  // grey 50
  indexed.SetPaletteEntry(9, IEMakeRGB(10, 200, 10));  // grey 145, met first
  indexed.Scanline(0)[0] = 9;
  indexed.Scanline(0)[1] = 4;
  indexed.Scanline(0)[2] = 9;
  // Index 9 is met first but is the brighter colour, so it becomes bit 1 and index 4 becomes bit
  // 0: the row 9, 4, 9 reads 1, 0, 1.
  one = ReduceTwoColorToOneBit(&indexed, first, second);
  ASSERT_TRUE(one);
  EXPECT_EQ(first, IEMakeRGB(200, 10, 10));
  EXPECT_EQ(second, IEMakeRGB(10, 200, 10));
  EXPECT_TRUE(IEGetBit(one->Scanline(0), 0));
  EXPECT_FALSE(IEGetBit(one->Scanline(0), 1));
  EXPECT_TRUE(IEGetBit(one->Scanline(0), 2));
}
