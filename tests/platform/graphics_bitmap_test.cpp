#include <gtest/gtest.h>

#include <cstring>

#include "platform/classes.h"
#include "platform/graphics.h"

namespace {

const TPixelFormat kFormats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};

// What a channel reads back after a store in `bits` bits: the kept high bits
// repeated into the low ones.
uint32_t Widened(uint32_t v, int bits) {
  v >>= 8 - bits;
  return ((v << (8 - bits)) | (v >> (2 * bits - 8))) & 0xFF;
}

TColor Quantised(TColor c, TPixelFormat pf) {
  uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  if (pf == pf15bit || pf == pf16bit) {
    r = Widened(r, 5);
    b = Widened(b, 5);
    g = Widened(g, pf == pf16bit ? 6 : 5);
  }
  return static_cast<TColor>(RGB(r, g, b));
}

std::vector<uint8_t> StreamBytes(TMemoryStream& s) {
  auto* p = static_cast<uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.Size());
}

}  // namespace

TEST(GraphicsBitmap, RowsAreTopDownAlignedAndZeroed) {
  struct Case { TPixelFormat pf; int width; int rowLength; };
  const Case cases[] = {{pf1bit, 5, 4},   {pf1bit, 33, 8},  {pf4bit, 9, 8},   {pf8bit, 5, 8},
                        {pf15bit, 5, 12}, {pf16bit, 2, 4},  {pf24bit, 5, 16}, {pf24bit, 4, 12},
                        {pf32bit, 5, 20}};
  for (const auto& c : cases) {
    TBitmap b;
    b.SetPixelFormat(c.pf);
    b.SetSize(c.width, 3);
    SCOPED_TRACE(testing::Message() << "format " << c.pf << " width " << c.width);
    EXPECT_EQ(b.RowLength(), c.rowLength);
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), c.rowLength);
    EXPECT_EQ(b.ScanLine(0), b.Bits());
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < c.rowLength; ++i) ASSERT_EQ(b.ScanLine(y)[i], 0);
    EXPECT_THROW(b.ScanLine(3), ERangeError);
    EXPECT_THROW(b.ScanLine(-1), ERangeError);
  }
}

TEST(GraphicsBitmap, PalettesPerFormat) {
  TBitmap b;
  b.SetPixelFormat(pf1bit);
  ASSERT_EQ(b.Palette().size(), 2u);
  EXPECT_EQ(b.Palette()[0], (TRGBQuad{0, 0, 0, 0}));
  EXPECT_EQ(b.Palette()[1], (TRGBQuad{255, 255, 255, 0}));
  b.SetPixelFormat(pf4bit);
  EXPECT_EQ(b.Palette().size(), 16u);
  b.SetPixelFormat(pf8bit);
  EXPECT_EQ(b.Palette().size(), 256u);
  const TRGBQuad last = b.Palette()[255];
  b.SetPalette({{1, 2, 3, 0}});  // a short palette replaces only its entries
  ASSERT_EQ(b.Palette().size(), 256u);
  EXPECT_EQ(b.Palette()[0], (TRGBQuad{1, 2, 3, 0}));
  EXPECT_EQ(b.Palette()[255], last);
  b.SetPixelFormat(pf24bit);
  EXPECT_TRUE(b.Palette().empty());
}

TEST(GraphicsBitmap, PixelFormatConversionTable) {
  // Colours every format can hold exactly (the 1-bit ones only black and white).
  const TColor colours[] = {clBlack, clMaroon, clTeal, clGray};
  const TColor mono[] = {clBlack, clWhite, clWhite, clBlack};
  for (TPixelFormat from : kFormats) {
    for (TPixelFormat to : kFormats) {
      const bool bw = from == pf1bit || to == pf1bit;
      TBitmap b;
      b.SetPixelFormat(from);
      b.SetSize(4, 2);
      for (int x = 0; x < 4; ++x) b.SetPixelColor(x, 1, bw ? mono[x] : colours[x]);
      b.SetPixelFormat(to);
      SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
      ASSERT_EQ(b.PixelFormat(), to);
      ASSERT_EQ(b.Width(), 4);
      for (int x = 0; x < 4; ++x) {
        TColor want = bw ? mono[x] : colours[x];
        const bool paletted = to == pf1bit || to == pf4bit || to == pf8bit;
        EXPECT_EQ(b.PixelColor(x, 1), paletted ? want : Quantised(Quantised(want, from), to)) << "x " << x;
        EXPECT_EQ(b.PixelColor(x, 0), clBlack);
      }
    }
  }
}

// A 15- or 16-bit pixel reads with each channel's high bits repeated below:
// full scale is 255 (white is white, not $F8F8F8), and writing what was read
// stores the same word.
TEST(GraphicsBitmap, HighColourPixelsReadAtFullScale) {
  const struct {
    TPixelFormat pf;
    uint16_t word;
    TColor want;
  } cases[] = {
      {pf15bit, 0x7FFF, clWhite},          {pf15bit, 0x0000, clBlack},
      {pf15bit, 0x7C00, clRed},            {pf15bit, 0x03E0, clLime},
      {pf15bit, 0x001F, clBlue},           {pf15bit, 0x0421, TColor(RGB(8, 8, 8))},
      {pf15bit, 0x4210, TColor(RGB(0x84, 0x84, 0x84))},
      {pf16bit, 0xFFFF, clWhite},          {pf16bit, 0x07E0, clLime},
      {pf16bit, 0xF800, clRed},            {pf16bit, 0x0020, TColor(RGB(0, 4, 0))},
      {pf16bit, 0x0841, TColor(RGB(8, 8, 8))}, {pf16bit, 0x8410, TColor(RGB(0x84, 0x82, 0x84))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.pf << " word " << c.word);
    TBitmap b;
    b.SetPixelFormat(c.pf);
    b.SetSize(2, 1);
    b.ScanLine(0)[2] = uint8_t(c.word);
    b.ScanLine(0)[3] = uint8_t(c.word >> 8);
    EXPECT_EQ(b.PixelColor(1, 0), c.want);
    b.SetPixelColor(0, 0, b.PixelColor(1, 0));
    EXPECT_EQ(b.ScanLine(0)[0] | (b.ScanLine(0)[1] << 8), c.word & (c.pf == pf15bit ? 0x7FFF : 0xFFFF));
    // The same rule when the whole picture changes format.
    b.SetPixelFormat(pf24bit);
    EXPECT_EQ(b.PixelColor(1, 0), c.want);
  }
}

TEST(GraphicsBitmap, WideningKeepsPaletteIndices) {
  TBitmap b;
  b.SetPixelFormat(pf4bit);
  b.SetSize(3, 1);
  std::vector<TRGBQuad> pal(16);
  pal[5] = {10, 20, 30, 0};
  pal[6] = {10, 20, 30, 0};  // same colour twice: only the index tells them apart
  b.SetPalette(pal);
  b.ScanLine(0)[0] = 0x56;
  b.ScanLine(0)[1] = 0x60;
  b.SetPixelFormat(pf8bit);
  EXPECT_EQ(b.ScanLine(0)[0], 5);
  EXPECT_EQ(b.ScanLine(0)[1], 6);
  EXPECT_EQ(b.ScanLine(0)[2], 6);
  EXPECT_EQ(b.Palette()[6], (TRGBQuad{10, 20, 30, 0}));
}

TEST(GraphicsBitmap, ResizeKeepsOverlapAndZeroesNewPixels) {
  TBitmap b;
  b.SetPixelFormat(pf1bit);
  b.SetSize(3, 2);
  std::memset(b.ScanLine(0), 0xFF, b.RowLength());  // bits past the width set too
  b.SetSize(12, 3);
  EXPECT_EQ(b.ScanLine(0)[0], 0xE0);
  EXPECT_EQ(b.ScanLine(0)[1], 0x00);
  EXPECT_EQ(b.ScanLine(2)[0], 0x00);

  TBitmap c;
  c.SetSize(2, 2);
  c.SetPixelColor(1, 1, clRed);
  c.SetSize(3, 3);
  EXPECT_EQ(c.PixelColor(1, 1), clRed);
  EXPECT_EQ(c.PixelColor(2, 2), clBlack);
  EXPECT_THROW(c.SetSize(-1, 2), EInvalidGraphic);
  EXPECT_THROW(c.SetSize(0x7FFFFFFF, 0x7FFFFFFF), Exception);
  EXPECT_EQ(c.Width() * c.Height(), 0);
}

TEST(GraphicsBitmap, AssignAndTransparentColour) {
  TBitmap a;
  a.SetPixelFormat(pf8bit);
  a.SetSize(3, 2);
  std::vector<TRGBQuad> pal(256);
  pal[7] = {0, 0, 255, 0};
  a.SetPalette(pal);
  a.ScanLine(1)[0] = 7;
  a.SetTransparent(true);
  EXPECT_EQ(a.TransparentMode, tmAuto);
  EXPECT_EQ(a.TransparentColor(), clRed);  // bottom-left pixel
  a.SetTransparentColor(clLime);
  EXPECT_EQ(a.TransparentMode, tmFixed);

  TBitmap b;
  b.Assign(&a);
  EXPECT_EQ(b.PixelFormat(), pf8bit);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.ScanLine(1)[0], 7);
  EXPECT_EQ(b.Palette(), a.Palette());
  EXPECT_TRUE(b.Transparent());
  EXPECT_EQ(b.TransparentColor(), clLime);
  EXPECT_NE(b.Bits(), a.Bits());

  TFont f;
  try {
    b.Assign(&f);
    FAIL() << "assigning a font to a bitmap must fail";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a TFont to a TBitmap");
  }
}

TEST(GraphicsBitmap, SubclassKeepsBitmapBehaviour) {
  struct TReaderGraphic : TBitmap {
    const char* ClassName() const override { return "TReaderGraphic"; }
  };
  TReaderGraphic r;
  r.SetSize(2, 2);
  r.SetPixelColor(0, 0, clBlue);
  TBitmap b;
  b.Assign(&r);
  EXPECT_EQ(b.PixelColor(0, 0), clBlue);
}

// ---------------------------------------------------------------------------
TEST(GraphicsBmp, RoundTripEveryFormat) {
  for (TPixelFormat pf : kFormats) {
    TBitmap a;
    a.SetPixelFormat(pf);
    a.SetSize(7, 3);
    if (pf == pf8bit) {
      std::vector<TRGBQuad> pal(256);
      for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
      a.SetPalette(pal);
    }
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < a.RowLength(); ++i) a.ScanLine(y)[i] = uint8_t(y * 31 + i * 7 + 1);
    TMemoryStream s;
    a.SaveToStream(s);
    s.SetPosition(0);
    TBitmap b;
    b.LoadFromStream(s);
    SCOPED_TRACE(testing::Message() << "format " << pf);
    ASSERT_EQ(b.PixelFormat(), pf);
    ASSERT_EQ(b.Width(), 7);
    ASSERT_EQ(b.Height(), 3);
    EXPECT_EQ(b.Palette(), a.Palette());
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), a.RowLength()), 0) << "row " << y;
  }
}

namespace {
// A BMP file with a 40-byte header; pixels given bottom-up as stored.
std::vector<uint8_t> MakeBmp(int32_t w, int32_t h, uint16_t bpp, uint32_t compression,
                             const std::vector<uint8_t>& palette, const std::vector<uint8_t>& data,
                             uint32_t clrUsed = 0) {
  std::vector<uint8_t> f(54);
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i)); };
  f[0] = 'B';
  f[1] = 'M';
  put32(10, uint32_t(54 + palette.size()));
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  f[26] = 1;
  f[28] = uint8_t(bpp);
  put32(30, compression);
  put32(34, uint32_t(data.size()));
  put32(46, clrUsed);
  f.insert(f.end(), palette.begin(), palette.end());
  f.insert(f.end(), data.begin(), data.end());
  put32(2, uint32_t(f.size()));
  return f;
}

void Load(TBitmap& b, const std::vector<uint8_t>& bytes) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  b.LoadFromStream(s);
}

std::vector<uint8_t> GreyPalette(int n) {
  std::vector<uint8_t> p;
  for (int i = 0; i < n; ++i) p.insert(p.end(), {uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16), 0});
  return p;
}
}  // namespace

TEST(GraphicsBmp, ReadsRle8AndRle4) {
  // RLE8, 6 x 3: row 2 (bottom) a run and an absolute group, row 1 skipped by
  // a delta, row 0 a run that overflows the width (clipped), then the end.
  std::vector<uint8_t> rle8 = {3, 1, 0, 3, 4, 5, 6, 0,  // run of three 1, absolute 4 5 6 (padded)
                               0, 0,                     // end of line
                               0, 2, 2, 1,               // delta: two right, one up
                               9, 7,                     // run past the right edge
                               0, 1};                    // end of bitmap
  TBitmap b;
  Load(b, MakeBmp(6, 3, 8, 1, GreyPalette(16), rle8, 16));
  ASSERT_EQ(b.PixelFormat(), pf8bit);
  const uint8_t want8[3][6] = {{0, 0, 7, 7, 7, 7}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 4, 5, 6}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.ScanLine(y)[x], want8[y][x]) << x << "," << y;

  // RLE4, 5 x 1: a run alternating nibbles, then an absolute group of three
  // that reaches past the right edge.
  std::vector<uint8_t> rle4 = {3, 0x12, 0, 3, 0x34, 0x50, 0, 1};
  TBitmap c;
  Load(c, MakeBmp(5, 1, 4, 2, GreyPalette(16), rle4, 16));
  ASSERT_EQ(c.PixelFormat(), pf4bit);
  EXPECT_EQ(c.ScanLine(0)[0], 0x12);
  EXPECT_EQ(c.ScanLine(0)[1], 0x13);
  EXPECT_EQ(c.ScanLine(0)[2] & 0xF0, 0x40);

  // Eight bytes of run-length data cannot reach a millionth row.
  TBitmap d;
  EXPECT_THROW(Load(d, MakeBmp(4, 1000000, 4, 2, GreyPalette(16), rle4, 16)), EInvalidGraphic);
  // Nor stand for a row a billion pixels wide.
  EXPECT_THROW(Load(d, MakeBmp(1000000000, 1, 4, 2, GreyPalette(16), rle4, 16)), EInvalidGraphic);
}

TEST(GraphicsBmp, TopDownAndBitFields) {
  // 2 x 2 top-down, 32-bit with masks in the 40-byte header's tail: red in
  // the low byte instead of blue.
  std::vector<uint8_t> masks = {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0};
  std::vector<uint8_t> px = {0x10, 0x20, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto f = MakeBmp(2, -2, 32, 3, masks, px);
  TBitmap b;
  Load(b, f);
  EXPECT_EQ(b.PixelColor(0, 0), static_cast<TColor>(RGB(0x10, 0x20, 0x30)));
}

TEST(GraphicsBmp, BitFieldPixelsAcrossRows) {
  // Masks that need converting, at 16 bits (small, and large enough to be
  // converted through a table of values) and 32 bits: every pixel checked.
  struct Case {
    int32_t w, h;
    uint16_t bpp;
  };
  for (const Case c : {Case{3, 2, 16}, Case{300, 220, 16}, Case{5, 3, 32}}) {
    const uint32_t red = c.bpp == 16 ? 0x0F00 : 0xFF, green = c.bpp == 16 ? 0x00F0 : 0xFF00,
                   blue = c.bpp == 16 ? 0x000F : 0xFF0000;
    std::vector<uint8_t> masks;
    for (uint32_t m : {red, green, blue})
      for (int i = 0; i < 4; ++i) masks.push_back(uint8_t(m >> (8 * i)));
    const size_t bytes = c.bpp / 8, row = (size_t(c.w) * bytes + 3) / 4 * 4;
    auto value = [&](int x, int y) { return uint32_t(x * 2654435761u + y * 40503u) & (c.bpp == 16 ? 0xFFFF : ~0u); };
    std::vector<uint8_t> data(row * size_t(c.h));
    for (int y = 0; y < c.h; ++y)  // bottom-up
      for (int x = 0; x < c.w; ++x)
        for (size_t i = 0; i < bytes; ++i)
          data[size_t(c.h - 1 - y) * row + x * bytes + i] = uint8_t(value(x, y) >> (8 * i));
    TBitmap b;
    Load(b, MakeBmp(c.w, c.h, c.bpp, 3, masks, data));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint32_t v = value(x, y);
        const TColor want = c.bpp == 16 ? RGB(((v >> 8) & 15) << 4, ((v >> 4) & 15) << 4, (v & 15) << 4)
                                        : RGB(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
        ASSERT_EQ(b.PixelColor(x, y), want) << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
}

TEST(GraphicsBmp, HostileHeadersFailCleanly) {
  TBitmap good;
  good.SetSize(3, 3);
  TMemoryStream gs;
  good.SaveToStream(gs);
  const std::vector<uint8_t> valid = StreamBytes(gs);

  auto expectInvalid = [](const std::vector<uint8_t>& bytes, const std::string& what) {
    TBitmap b;
    b.SetSize(1, 1);
    b.SetPixelColor(0, 0, clRed);
    try {
      Load(b, bytes);
      ADD_FAILURE() << what << ": loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message, "Bitmap image is not valid") << what;
    }
    EXPECT_EQ(b.Width(), 1) << what;  // unchanged after a failure
    EXPECT_EQ(b.PixelColor(0, 0), clRed) << what;
  };
  for (size_t n = 0; n < valid.size(); ++n)
    expectInvalid(std::vector<uint8_t>(valid.begin(), valid.begin() + n), "truncated");

  expectInvalid(MakeBmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, {}, {1, 2, 3}), "huge");
  expectInvalid(MakeBmp(100000, 100000, 32, 0, {}, std::vector<uint8_t>(64)), "more rows than data");
  expectInvalid(MakeBmp(0x7FFFFFFF, 2, 8, 1, GreyPalette(256), {0, 1}), "huge rle");
  expectInvalid(MakeBmp(-4, 2, 24, 0, {}, std::vector<uint8_t>(64)), "negative width");
  expectInvalid(MakeBmp(4, 2, 7, 0, {}, std::vector<uint8_t>(64)), "bit count");
  expectInvalid(MakeBmp(4, 2, 24, 1, {}, std::vector<uint8_t>(64)), "rle8 on 24 bits");
  expectInvalid(MakeBmp(4, -2, 8, 1, GreyPalette(256), {0, 1}), "top-down rle");
  auto f = valid;
  f[0] = 'X';
  expectInvalid(f, "signature");
  f = valid;
  f[14] = 200;  // header size larger than any known header
  expectInvalid(f, "header size");

  // A colour count far beyond the bit depth reads only the entries that fit.
  TBitmap b;
  Load(b, MakeBmp(1, 1, 1, 0, GreyPalette(2), {0x80, 0, 0, 0}, 0xFFFFFFFFu));
  EXPECT_EQ(b.Palette().size(), 2u);

  // Run-length data that end before the end-of-bitmap code and the last row
  // leave rows never decoded: an absolute group past the data, data cut
  // short, a delta cut short.
  expectInvalid(MakeBmp(4, 4, 8, 1, GreyPalette(256), {0, 200, 1, 2, 0, 2, 250, 250, 255, 9, 0, 2}),
                "rle absolute group past the data");
  const std::vector<uint8_t> rle8 = {3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 0, 2, 2, 1, 9, 7, 0, 1};
  for (size_t n : {2u, 8u, 10u, 12u})
    expectInvalid(MakeBmp(6, 3, 8, 1, GreyPalette(16), std::vector<uint8_t>(rle8.begin(), rle8.begin() + n), 16),
                  "rle8 cut at " + std::to_string(n));
  expectInvalid(MakeBmp(5, 2, 4, 2, GreyPalette(16), {3, 0x12, 0, 3, 0x34}, 16), "rle4 cut");
  // Malformed runs past the edges, no end marker, but the data reach the
  // last row: the picture is whole.
  std::vector<uint8_t> rle = {0, 0, 0, 0, 0, 2, 250, 250, 255, 9};
  TBitmap r;
  Load(r, MakeBmp(4, 4, 8, 1, GreyPalette(256), rle));
  EXPECT_EQ(r.Width(), 4);
}

TEST(GraphicsBmp, MutatedFilesFailOnlyWithExceptions) {
  // Damaged copies of small files of every coding: each either loads or
  // raises; the sanitizers catch any read or write out of bounds.
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(MakeBmp(6, 3, 8, 1, GreyPalette(16), {3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 0, 2, 2, 1, 9, 7, 0, 1}, 16));
  seeds.push_back(MakeBmp(5, 2, 4, 2, GreyPalette(16), {3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 5, 0x77, 0, 1}, 16));
  seeds.push_back(MakeBmp(2, -2, 32, 3, {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0}, std::vector<uint8_t>(16, 9)));
  seeds.push_back(MakeBmp(3, 2, 16, 0, {}, std::vector<uint8_t>(16, 0x55)));
  seeds.push_back(MakeBmp(9, 2, 1, 0, GreyPalette(2), std::vector<uint8_t>(8, 0xA5)));
  uint32_t seed = 12345;
  auto next = [&seed] { seed = seed * 0x08088405u + 1; return seed >> 8; };
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> f = seeds[round % seeds.size()];
    int edits = 1 + next() % 4;
    for (int e = 0; e < edits; ++e) f[next() % f.size()] = uint8_t(next());
    if (next() % 4 == 0) f.resize(next() % f.size());
    TBitmap b;
    try {
      Load(b, f);
      ++loaded;
      for (int y = 0; y < b.Height(); ++y) (void)b.ScanLine(y)[b.RowLength() - 1];
    } catch (const Exception&) {
    }
  }
  EXPECT_GT(loaded, 0);
}
