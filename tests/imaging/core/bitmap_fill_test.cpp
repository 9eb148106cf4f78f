#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/core/bitmap.h"
#include "platform/classes.h"

TEST(BitmapFill, ValuesAndAllOpaqueByFormat) {
  struct Case { TIEBitmapPixelFormat f; double v; bool opaque; } cases[] = {
      {ie1g, 1, true},     {ie1g, 0, false},          {ie8g, 255, true},     {ie8g, 254, false},
      {ie24RGB, 0xFFFFFF, true}, {ie24RGB, 0xFFFFFE, false}, {ieGray16, 65535, true}, {ie32f, 1.0, true},
      {ieRGB48, 0xFFFFFF, true}, {ie8g, 511, false},
  };
  for (const auto& c : cases) {
    TIEBitmap b(5, 3, c.f);
    b.Fill(c.v);
    EXPECT_EQ(b.GetAllOpaque(), c.opaque) << int(c.f) << " " << c.v;
  }
  TIEBitmap rgb(3, 2, ie24RGB);
  rgb.Fill(0x0000FF);  // TColor red
  EXPECT_EQ(rgb.ReadRGBAt(2, 1), IEMakeRGB(255, 0, 0));
  TIEBitmap w(3, 2, ieRGB48);
  w.Fill(0x00FF00);
  EXPECT_EQ(w.ReadRGB48At(1, 1), (TRGB48{0, 65535, 0}));
}

TEST(BitmapFill, FloatFillKeepsFractionsFillRectDoesNot) {
  TIEBitmap f(4, 4, ie32f);
  f.Fill(0.5);
  EXPECT_FLOAT_EQ(f.ReadFloatAt(3, 3), 0.5f);
  f.FillRect(1, 1, 2, 2, 0.5);
  EXPECT_FLOAT_EQ(f.ReadFloatAt(1, 1), 0.0f);
  EXPECT_FLOAT_EQ(f.ReadFloatAt(3, 3), 0.5f);
}

// Float levels from values a float cannot hold are defined: NaN gives 0 and
// values past the float range its largest level of their sign.
TEST(BitmapFill, FloatFillOfValuesBeyondAFloat) {
  const float big = std::numeric_limits<float>::max();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double v; float level; } cases[] = {
      {1e300, big}, {-1e300, -big}, {inf, big}, {-inf, -big}, {std::nan(""), 0.0f}, {0.25, 0.25f},
  };
  for (const auto& c : cases) {
    TIEBitmap f(3, 2, ie32f);
    f.Fill(c.v);
    EXPECT_EQ(f.ReadFloatAt(2, 1), c.level) << c.v;
    EXPECT_FALSE(f.GetAllOpaque()) << c.v;
  }
}

TEST(BitmapFill, Rgb32KeepsItsFourthByteInEveryRow) {
  TIEBitmap b(3, 3, ieRGB32);
  for (int y = 0; y < 3; ++y) std::memset(b.Scanline(y), 0x5A, 12);
  b.Fill(0x112233);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = b.Scanline(y) + 4 * x;
      EXPECT_EQ(p[0], 0x11);
      EXPECT_EQ(p[2], 0x33);
      EXPECT_EQ(p[3], 0x5A);
    }
}

TEST(BitmapFill, FillRectClipsAndSetsBits) {
  TIEBitmap b(16, 2, ie1g);
  b.Fill(0);
  b.FillRect(-4, 0, 9, 100, 1);
  EXPECT_EQ(b.Scanline(1)[0], 0xFF);
  EXPECT_EQ(b.Scanline(1)[1], 0xC0);
  b.FillRect(5, 0, 2, 1, 1);  // empty
  b.FillRect(20, 0, 30, 1, 0);  // outside
  EXPECT_EQ(b.Scanline(0)[1], 0xC0);
}

TEST(CopyRegion, NegativeDestinationShiftsTheSource) {
  TIEBitmap src(40, 2, ie8g), dst(40, 2, ie8g);
  for (int x = 0; x < 40; ++x) src.Scanline(0)[x] = static_cast<uint8_t>(x);
  dst.Fill(200);
  src.CopyRegionTo(&dst, 5, 0, -10, 0, 20, 1);  // copies from 15, 10 columns
  EXPECT_EQ(dst.Scanline(0)[0], 15);
  EXPECT_EQ(dst.Scanline(0)[9], 24);
  EXPECT_EQ(dst.Scanline(0)[10], 200);
  // Bits to bits keep the destination's other bits; bits to colour expand.
  TIEBitmap b1(16, 1, ie1g), b2(16, 1, ie1g), c(16, 1, ie24RGB);
  b1.Fill(1);
  b2.Fill(0);
  b1.CopyRegionTo(&b2, 0, 0, 3, 0, 4, 1);
  EXPECT_EQ(b2.Scanline(0)[0], 0x1E);
  b2.CopyRegionTo(&c, 0, 0, 0, 0, 16, 1);
  EXPECT_EQ(c.ReadRGBAt(3, 0), IEMakeRGB(255, 255, 255));
  EXPECT_EQ(c.ReadRGBAt(2, 0), IEMakeRGB(0, 0, 0));
}

TEST(ResizeCanvas, AlignmentsAndFill) {
  struct Case { int32_t w; uint8_t ha; int32_t firstCol, lastCol, firstValue; } cases[] = {
      {50, 1, 0, 49, 25},    // keeps columns 25..74
      {200, 1, 50, 149, 0},  // old picture at 50..149
      {200, 2, 100, 199, 0},
      {200, 0, 0, 99, 0},
  };
  for (const auto& c : cases)
  for (int64_t threshold : {int64_t{1} << 40, int64_t{0}}) {  // memory, then a temporary file
    SCOPED_TRACE(threshold);
    TIEBitmap b;
    b.SetFileThreshold(threshold);
    ASSERT_TRUE(b.Allocate(100, 100, ie8g));
    ASSERT_EQ(b.Location(), threshold ? ieInMemory : ieTempFile);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) b.Scanline(y)[x] = static_cast<uint8_t>(x);
    b.ResizeCanvas(c.w, 100, 255, 0, c.ha, 0);
    ASSERT_EQ(b.GetWidth(), c.w);
    const uint8_t* row = b.Scanline(99);
    for (int x = 0; x < c.w; ++x) {
      if (x < c.firstCol || x > c.lastCol)
        EXPECT_EQ(row[x], 255) << c.w << " col " << x;
      else
        EXPECT_EQ(row[x], c.firstValue + x - c.firstCol) << c.w << " col " << x;
    }
  }
}

TEST(ResizeCanvas, AlphaTakesAlphaFillAndPaletteSurvives) {
  TIEBitmap b(4, 4, ie8p);
  for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, IEMakeRGB(i, i, 0));
  b.Fill(3);
  b.GetAlphaBitmap();
  b.ResizeCanvas(8, 6, 9, 0, 0, 0);
  EXPECT_EQ(b.GetPaletteEntry(200), IEMakeRGB(200, 200, 0));
  EXPECT_EQ(b.Scanline(5)[7], 9);
  EXPECT_EQ(b.Scanline(3)[3], 3);
  EXPECT_EQ(b.ReadAlphaAt(3, 3), 255);
  EXPECT_EQ(b.ReadAlphaAt(4, 0), 0);
  EXPECT_EQ(b.ReadAlphaAt(0, 5), 0);
}

// Every size and alignment on both axes: the old picture lands at its
// offset, the rest (alpha included) takes the fill, on a picture in memory,
// on one in a temporary file and on one in a class-library bitmap.
TEST(ResizeCanvas, BothAxesEveryAlignment) {
  const int32_t W = 7, H = 5;
  for (TIEBitmapLocation where : {ieInMemory, ieTempFile, ieTBitmap})
    for (int32_t nw : {3, 7, 12})
      for (int32_t nh : {2, 9})
        for (uint8_t ha = 0; ha < 3; ++ha)
          for (uint8_t va = 0; va < 3; ++va) {
            SCOPED_TRACE(::testing::Message() << int(where) << " " << nw << "x" << nh << " " << int(ha) << int(va));
            TIEBitmap b;
            if (where == ieTBitmap)
              b.SetLocation(ieTBitmap);
            else
              b.SetFileThreshold(where == ieInMemory ? int64_t{1} << 40 : 0);
            ASSERT_TRUE(b.Allocate(W, H, ie8g));
            ASSERT_EQ(b.Location(), where);
            for (int y = 0; y < H; ++y)
              for (int x = 0; x < W; ++x) b.Scanline(y)[x] = static_cast<uint8_t>(10 * y + x);
            TIEBitmap* a = b.GetAlphaBitmap();
            for (int y = 0; y < H; ++y)
              for (int x = 0; x < W; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(100 + 10 * y + x);
            b.ResizeCanvas(nw, nh, 250, 7, ha, va);
            ASSERT_EQ(b.GetWidth(), nw);
            ASSERT_EQ(b.GetHeight(), nh);
            ASSERT_EQ(b.AlphaChannel(), a);  // resized in place
            const int32_t dx = ha == 1 ? (nw - W) / 2 : ha == 2 ? nw - W : 0;
            const int32_t dy = va == 1 ? (nh - H) / 2 : va == 2 ? nh - H : 0;
            for (int y = 0; y < nh; ++y)
              for (int x = 0; x < nw; ++x) {
                const int sx = x - dx, sy = y - dy;
                const bool old = sx >= 0 && sy >= 0 && sx < W && sy < H;
                EXPECT_EQ(b.Scanline(y)[x], old ? 10 * sy + sx : 250) << x << "," << y;
                EXPECT_EQ(b.ReadAlphaAt(x, y), old ? 100 + 10 * sy + sx : 7) << x << "," << y;
              }
          }
}

// A rectangle wholly off the destination is not resampled at all (here it
// would be a temporary of 2^31 pixels).
TEST(StretchCopy, NothingDrawnNothingResampled) {
  TIEBitmap src(4, 4, ie24RGB), dst(10, 10, ie24RGB);
  src.Fill(0xFFFFFF);
  dst.Fill(0);
  src.StretchCopyTo(&dst, -50000, 0, 40000, 50000, 0, 0, 4, 4, rfTriangle, 255);
  src.StretchCopyTo(&dst, 10, 0, 65536, 32768, 0, 0, 4, 4, rfLanczos3, 255);
  EXPECT_EQ(dst.ReadRGBAt(0, 0), IEMakeRGB(0, 0, 0));
  EXPECT_TRUE(dst.HasAlpha());
}

TEST(StretchCopy, EqualSizesCopyAndSetTransparency) {
  TIEBitmap src(6, 4, ie24RGB), dst(10, 10, ie24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) src.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 1));
  dst.Fill(0);
  src.StretchCopyTo(&dst, 2, 3, 6, 4, 0, 0, 6, 4, rfNone, 128);
  EXPECT_EQ(dst.ReadRGBAt(2, 3), IEMakeRGB(0, 0, 1));
  EXPECT_EQ(dst.ReadRGBAt(7, 6), IEMakeRGB(5, 3, 1));
  ASSERT_TRUE(dst.HasAlpha());
  EXPECT_EQ(dst.ReadAlphaAt(7, 6), 128);
  EXPECT_EQ(dst.ReadAlphaAt(0, 0), 255);
  // A source rectangle reaching outside the picture is clipped to it.
  TIEBitmap big(30, 30, ie24RGB);
  big.Fill(0);
  src.StretchCopyTo(&big, 0, 0, 30, 30, -100, -100, 1000, 1000, rfTriangle, 255);
  src.StretchCopyTo(&big, 0, 0, 30, 30, 3, 2, 1000, 1000, rfNone, 255);
  EXPECT_EQ(big.ReadRGBAt(29, 29), IEMakeRGB(5, 3, 1));
}

TEST(RawStream, RoundTripWithPaletteAlphaAndSettings) {
  TIEBitmap b(7, 5, ie8p);
  for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, IEMakeRGB(i, 255 - i, i / 2));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) b.Scanline(y)[x] = static_cast<uint8_t>(x * 30 + y);
  TIEBitmap* a = b.GetAlphaBitmap();
  a->FillRect(0, 0, 2, 2, 40);
  a->SetAllOpaque(false);
  b.SetDisplayContrast(12);
  b.SetChannelShift(2, -3);
  b.SetDisplayWhiteValue(0.75);
  TMemoryStream s;
  b.SaveRaw(s);
  s.SetPosition(0);
  TIEBitmap c;
  ASSERT_TRUE(c.LoadRaw(s));
  EXPECT_EQ(c.GetPixelFormat(), ie8p);
  EXPECT_EQ(c.GetWidth(), 7);
  EXPECT_EQ(c.Scanline(4)[6], 6 * 30 + 4);
  EXPECT_EQ(c.GetPaletteEntry(10), IEMakeRGB(10, 245, 5));
  EXPECT_EQ(c.ReadAlphaAt(1, 1), 40);
  EXPECT_EQ(c.ReadAlphaAt(5, 4), 255);
  EXPECT_FALSE(c.AlphaChannel()->GetAllOpaque());
  EXPECT_EQ(c.GetDisplayContrast(), 12);
  EXPECT_EQ(c.GetChannelShift(2), -3);
  EXPECT_EQ(c.GetDisplayWhiteValue(), 0.75);
}

// A raw stream's contrast and channel shifts are held in their ranges as
// they are read, as the setters hold them.
TEST(RawStream, SettingsOutsideTheirRangesAreHeldOnRead) {
  TIEBitmap b(2, 2, ie24RGB);
  b.SetDisplayContrast(4660);  // markers to find in the stream
  b.SetChannelShift(3, 4661);
  b.SetPaletteEntriesUsed(123);
  b.SetDisplayBlackValue(4662.5);
  b.SetDisplayWhiteValue(4663.5);
  TMemoryStream s;
  b.SaveRaw(s);
  auto patch = [&](auto marker, auto value) {
    static_assert(sizeof marker == sizeof value);
    auto* bytes = static_cast<uint8_t*>(s.Memory());
    uint8_t* end = bytes + s.Size();
    const auto* m = reinterpret_cast<const uint8_t*>(&marker);
    uint8_t* at = std::search(bytes, end, m, m + sizeof marker);
    ASSERT_NE(at, end) << marker;
    std::memcpy(at, &value, sizeof value);
  };
  patch(4660, INT32_MIN);
  patch(4661, INT32_MAX);
  patch(123, INT32_MAX);
  patch(4662.5, std::nan(""));
  patch(4663.5, -std::numeric_limits<double>::infinity());
  s.SetPosition(0);
  TIEBitmap c;
  ASSERT_TRUE(c.LoadRaw(s));
  EXPECT_EQ(c.GetDisplayContrast(), TIEBitmap::kMinDisplayContrast);
  EXPECT_EQ(c.GetChannelShift(3), TIEBitmap::kMaxChannelShift);
  EXPECT_EQ(c.GetPaletteEntriesUsed(), TIEBitmap::kMaxPaletteEntries);
  EXPECT_EQ(c.GetDisplayBlackValue(), 0.0);
  EXPECT_EQ(c.GetDisplayWhiteValue(), 0.0);
}

// What a raw stream restores is what was saved, and the stream stays in
// step after any picture, an empty one included.
TEST(RawStream, RestoresOnlyWhatWasSavedAndStaysInStep) {
  // A picture saved without alpha into a container that had one.
  TIEBitmap plain(4, 4, ie24RGB);
  plain.Fill(0x102030);
  TMemoryStream s;
  plain.SaveRaw(s);
  s.SetPosition(0);
  TIEBitmap c(4, 4, ie24RGB);
  c.GetAlphaBitmap()->Fill(0);
  ASSERT_TRUE(c.LoadRaw(s));
  EXPECT_FALSE(c.HasAlpha());

  // An empty picture, with and without a channel left over, then a value.
  for (bool keptAlpha : {false, true}) {
    SCOPED_TRACE(keptAlpha);
    TIEBitmap empty;
    if (keptAlpha) {
      empty.Allocate(3, 3, ie24RGB);
      empty.GetAlphaBitmap();
      empty.ReleaseStorage(true);
    }
    TMemoryStream t;
    empty.SaveRaw(t);
    const int32_t after = 0x12345678;
    t.WriteBuffer(&after, 4);
    t.SetPosition(0);
    TIEBitmap d;
    EXPECT_TRUE(d.LoadRaw(t));
    int32_t read = 0;
    t.ReadBuffer(&read, 4);
    EXPECT_EQ(read, after);
  }

  // A channel a host reallocated to another size or format is not saved
  // with rows it does not go with: what follows is read from where it is.
  for (const auto& [w, h, format] : {std::tuple{4, 4, ie1g}, {8, 8, ie8g}, {4, 4, ie24RGB}}) {
    SCOPED_TRACE(format);
    TIEBitmap picture(4, 4, ie24RGB);
    picture.GetAlphaBitmap();
    ASSERT_TRUE(picture.AlphaChannel()->Allocate(w, h, format));
    TMemoryStream t;
    picture.SaveRaw(t);
    const int32_t after = 0x12345678;
    t.WriteBuffer(&after, 4);
    t.SetPosition(0);
    TIEBitmap d;
    EXPECT_TRUE(d.LoadRaw(t));
    int32_t read = 0;
    t.ReadBuffer(&read, 4);
    EXPECT_EQ(read, after);
  }

  // Channel shifts at the ends of the integers, as a stream may carry them.
  TIEBitmap shifted(4, 4, ie24RGB);
  shifted.Fill(0x808080);
  shifted.SetChannelShiftEnabled(true);
  shifted.SetChannelShift(0, INT32_MAX);
  shifted.SetChannelShift(1, INT32_MIN);
  TIEBitmap target(4, 4, ie24RGB);
  shifted.DrawInto(&target, 0, 0, 4, 4, 0, 0, 4, 4, 255, rfNone, TIEBlendMode(0));
  const TRGB px = target.ReadRGBAt(1, 1);
  const int channels[3] = {px.r, px.g, px.b};
  EXPECT_EQ(std::count(channels, channels + 3, 255), 1);
  EXPECT_EQ(std::count(channels, channels + 3, 0), 1);
}

TEST(RawStream, RefusesForeignAndHostileHeaders) {
  auto header = [](int32_t version, int32_t palLen, int32_t w, int32_t h, uint8_t fmt) {
    auto s = std::make_unique<TMemoryStream>();
    s->WriteBuffer("TIEBITMAPRAW", 12);
    s->WriteValue(version);
    s->WriteValue(palLen);
    s->WriteValue(w);
    s->WriteValue(h);
    s->WriteValue(fmt);
    const uint8_t zeros[64] = {};
    s->WriteBuffer(zeros, 1 + 4 + 8 + 8 + 16 + 1 + 4);
    s->WriteValue<int32_t>(32);
    s->SetPosition(0);
    return s;
  };
  TIEBitmap b(2, 2, ie8g);
  EXPECT_FALSE(b.LoadRaw(*header(-1, 0, 2, 2, ie8g)));
  EXPECT_FALSE(b.LoadRaw(*header(0, 100000, 2, 2, ie8g)));
  EXPECT_FALSE(b.LoadRaw(*header(0, 0, 2, 2, 99)));
  EXPECT_FALSE(b.LoadRaw(*header(0, 0, 60000, 60000, ie24RGB)));  // rows missing from the stream
  TMemoryStream other;
  other.WriteBuffer("NOTABITMAP!!", 12);
  other.SetPosition(0);
  EXPECT_FALSE(b.LoadRaw(other));
  EXPECT_EQ(b.GetWidth(), 2);
}

// A stream cut anywhere, the last byte included, is refused: cut before the
// has-alpha byte or the alpha channel's opacity byte it was taken as whole.
TEST(RawStream, EveryCutIsRefused) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
    TIEBitmap b(3, 2, ie8g);
    b.Fill(7);
    if (alpha) b.GetAlphaBitmap()->Fill(9);
    TMemoryStream whole;
    b.SaveRaw(whole);
    const std::vector<uint8_t> bytes(static_cast<const uint8_t*>(whole.Memory()),
                                     static_cast<const uint8_t*>(whole.Memory()) + whole.Size());
    for (size_t length = 0; length < bytes.size(); ++length) {
      TMemoryStream cut;
      cut.WriteBuffer(bytes.data(), static_cast<int64_t>(length));
      cut.SetPosition(0);
      TIEBitmap c;
      EXPECT_FALSE(c.LoadRaw(cut)) << length << " of " << bytes.size();
    }
    whole.SetPosition(0);
    TIEBitmap c;
    EXPECT_TRUE(c.LoadRaw(whole));
    EXPECT_EQ(c.HasAlpha(), alpha);
  }
}

TEST(StretchCopy, ResampledPathsWriteColour) {
  TIEBitmap bits(16, 16, ie1g);
  for (int y = 0; y < 16; ++y) bits.Scanline(y)[0] = bits.Scanline(y)[1] = 0xAA;
  TIEBitmap dst(8, 8, ie24RGB);
  dst.Fill(0x123456);
  bits.StretchCopyTo(&dst, 0, 0, 8, 8, 0, 0, 16, 16, rfTriangle, 255);  // area reduction of the bits
  EXPECT_EQ(dst.ReadRGBAt(3, 3), IEMakeRGB(85, 85, 85));
  EXPECT_EQ(dst.ReadAlphaAt(7, 7), 255);

  TIEBitmap grey(4, 4, ie8g);
  grey.Fill(100);
  TIEBitmap big(10, 10, ie24RGB);
  big.Fill(0);
  grey.StretchCopyTo(&big, 1, 1, 8, 8, 0, 0, 4, 4, rfLanczos3, 200);  // grey becomes colour first
  EXPECT_EQ(big.ReadRGBAt(4, 4), IEMakeRGB(100, 100, 100));
  EXPECT_EQ(big.ReadRGBAt(0, 0), IEMakeRGB(0, 0, 0));
  EXPECT_EQ(big.ReadAlphaAt(4, 4), 200);
}

namespace {

// A picture of every pixel different (and an alpha channel on request).
void Busy(TIEBitmap& b, int32_t w, int32_t h, TIEBitmapPixelFormat format, bool alpha) {
  ASSERT_TRUE(b.Allocate(w, h, format));
  uint32_t seed = 12345;
  auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t i = 0; i < b.GetRowLength(); ++i) row[i] = next();
  }
  if (alpha)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) b.WriteAlphaAt(x, y, next());
}

}  // namespace

// A rectangle landing partly on the destination resamples only what lands:
// the pixels equal those of the whole rectangle resampled into a destination
// big enough to hold it, alpha included.
TEST(StretchCopy, PartlyVisibleRectangleMatchesTheWholeResample) {
  struct Case {
    TResampleFilter filter;
    TIEBitmapPixelFormat format;
    bool alpha;
    int32_t srcW, srcH, dstX, dstY, dstW, dstH;
  };
  const Case cases[] = {
      {rfTriangle, ie24RGB, false, 9, 7, -31, -17, 80, 60},    // enlarged, top-left corner shows
      {rfLanczos3, ie24RGB, true, 13, 11, 5, -40, 70, 90},     // bottom part, alpha along
      {rfMitchell, ie24RGB, false, 50, 40, -20, -9, 30, 25},   // reduced both ways
      {rfBSpline, ie8g, true, 6, 9, -100, 3, 130, 8},          // grey goes colour first
      {rfHermite, ie1g, false, 17, 5, 12, -7, 40, 33},         // bits through the kernel
      {rfBell, ie24RGB, true, 2, 1, -3, -5, 41, 23},           // a two-pixel source
      {rfNearest, ieRGB48, false, 5, 4, -7, -2, 29, 12},       // deep colour, converted first
      {rfLinear, ie24RGB, true, 1, 1, -4, -4, 30, 30},         // one pixel: the plain copy
      {rfBilinear, ie24RGB, true, 8, 6, -11, -3, 37, 21},      // area filter, alpha by the fast one
      {rfBicubic, ie24RGB, false, 9, 30, -6, -2, 40, 20},      // grows across only
      {rfFastLinear, ie24RGB, true, 7, 5, -9, -13, 33, 41},
      {rfFastLinear, ie8g, false, 30, 20, -4, -6, 22, 17},     // reduced: the box engine's window
      {rfFastLinear, ie24RGB, true, 30, 20, -4, -6, 30, 17},   // as wide, fewer rows
      {rfBilinear, ie24RGB, true, 40, 30, -9, -7, 33, 26},     // area sums, alpha boxes
      {rfBicubic, ie8g, false, 31, 23, 3, -4, 30, 21},
      {rfBicubic, ie24RGB, true, 29, 25, -8, -2, 29, 21},      // as wide
      {rfBilinear, ie1g, true, 40, 24, -5, -3, 31, 20},        // 1-bit boxes (the alpha keeps the linear road)
      {rfFastLinear, ie1g, true, 33, 19, -2, 4, 25, 19},       // 1-bit, narrower only
      {rfProjectBW, ie24RGB, false, 6, 5, -8, -1, 40, 27},
      {rfProjectWB, ie1g, false, 5, 8, -3, 2, 30, 22},
      {rfBilinear, ie1g, false, 6, 4, -14, -5, 43, 29},        // 1-bit linear
      {rfBicubic, ie1g, false, 24, 16, -3, 2, 18, 45},         // 1-bit box reduction, taller
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "filter " << c.filter << ", format " << c.format << ", rect " << c.dstX
                                      << "," << c.dstY << " " << c.dstW << "x" << c.dstH);
    TIEBitmap src;
    Busy(src, c.srcW, c.srcH, c.format, c.alpha);
    TIEBitmap whole(c.dstW, c.dstH, ie24RGB), part(24, 19, ie24RGB);
    whole.Fill(0x102030);
    part.Fill(0x102030);
    TIEBitmap untouched;
    untouched.Assign(&part);
    src.StretchCopyTo(&whole, 0, 0, c.dstW, c.dstH, 0, 0, c.srcW, c.srcH, c.filter, 200);
    src.StretchCopyTo(&part, c.dstX, c.dstY, c.dstW, c.dstH, 0, 0, c.srcW, c.srcH, c.filter, 200);
    int32_t inside = 0, wrong = 0;
    for (int32_t y = 0; y < part.GetHeight(); ++y)
      for (int32_t x = 0; x < part.GetWidth(); ++x) {
        const int32_t wx = x - c.dstX, wy = y - c.dstY;
        const bool in = wx >= 0 && wy >= 0 && wx < c.dstW && wy < c.dstH;
        inside += in;
        const TRGB want = in ? whole.ReadRGBAt(wx, wy) : untouched.ReadRGBAt(x, y);
        const uint8_t wantAlpha = in ? whole.ReadAlphaAt(wx, wy) : 255;
        if (part.ReadRGBAt(x, y) != want || part.ReadAlphaAt(x, y) != wantAlpha) ++wrong;
      }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(wrong, 0);
  }
}

// A small picture stretched to a rectangle of 10^12 pixels of which a
// hundred by a hundred show: only those are made.
TEST(StretchCopy, GiganticRectangleMakesOnlyWhatShows) {
  for (TResampleFilter filter : {rfLanczos3, rfTriangle, rfBilinear, rfBicubic, rfFastLinear}) {
    SCOPED_TRACE(filter);
    TIEBitmap src(100, 100, ie24RGB), dst(100, 100, ie24RGB);
    src.Fill(0x3C5A78);
    src.GetAlphaBitmap()->Fill(90);
    dst.Fill(0);
    src.StretchCopyTo(&dst, -400000, -700000, 1000000, 1000000, 0, 0, 100, 100, filter, 255);
    int32_t right = 0;
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 100; ++x) right += dst.ReadRGBAt(x, y) == src.ReadRGBAt(0, 0) && dst.ReadAlphaAt(x, y) == 90;
    EXPECT_EQ(right, 100 * 100);
  }
}

// A raw stream laid out field by field by hand is read as it says, and the
// writer puts each field at the same offset.
TEST(RawStream, FieldsSitAtTheirOffsets) {
  TMemoryStream s;
  s.WriteBuffer("TIEBITMAPRAW", 12);
  s.WriteValue<int32_t>(0);        // version
  s.WriteValue<int32_t>(256);      // palette length
  for (int i = 0; i < 256; ++i) {  // blue, green, red
    const uint8_t e[3] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    s.WriteBuffer(e, 3);
  }
  s.WriteValue<int32_t>(3);        // width
  s.WriteValue<int32_t>(2);        // height
  s.WriteValue<uint8_t>(ie8p);
  s.WriteValue<uint8_t>(1);        // all opaque
  s.WriteValue<int32_t>(17);       // palette entries used
  s.WriteValue<double>(2.5);       // black
  s.WriteValue<double>(200.0);     // white
  for (int32_t v : {1, -2, 3, -4}) s.WriteValue<int32_t>(v);
  s.WriteValue<uint8_t>(1);        // shifts enabled
  s.WriteValue<int32_t>(-7);       // contrast
  s.WriteValue<int32_t>(16);       // row alignment: rows of 4 bytes
  const uint8_t rows[8] = {10, 11, 12, 0xEE, 20, 21, 22, 0xEE};
  s.WriteBuffer(rows, 8);
  s.WriteValue<uint8_t>(1);        // has alpha
  const uint8_t alpha[8] = {0, 50, 100, 0, 150, 200, 250, 0};
  s.WriteBuffer(alpha, 8);
  s.WriteValue<uint8_t>(0);        // alpha all opaque
  const int64_t size = s.Size();
  s.SetPosition(0);
  TIEBitmap b;
  ASSERT_TRUE(b.LoadRaw(s));
  EXPECT_EQ(s.Position(), size);
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(b.GetHeight(), 2);
  EXPECT_EQ(b.GetPixelFormat(), ie8p);
  EXPECT_EQ(b.RowAlignment(), 16);
  EXPECT_EQ(b.GetRowLength(), 4);
  EXPECT_TRUE(b.GetAllOpaque());
  EXPECT_EQ(b.GetPaletteEntriesUsed(), 17);
  EXPECT_EQ(b.GetDisplayBlackValue(), 2.5);
  EXPECT_EQ(b.GetDisplayWhiteValue(), 200.0);
  EXPECT_EQ(b.GetChannelShift(0), 1);
  EXPECT_EQ(b.GetChannelShift(3), -4);
  EXPECT_TRUE(b.GetChannelShiftEnabled());
  EXPECT_EQ(b.GetDisplayContrast(), -7);
  EXPECT_EQ(b.GetPaletteEntry(200), (TRGB{200, 55, 100}));
  EXPECT_EQ(b.ReadByteAt(0, 0), 10);
  EXPECT_EQ(b.ReadByteAt(2, 1), 22);
  ASSERT_TRUE(b.HasAlpha());
  EXPECT_EQ(b.ReadAlphaAt(1, 0), 50);
  EXPECT_EQ(b.ReadAlphaAt(2, 1), 250);
  EXPECT_FALSE(b.AlphaChannel()->GetAllOpaque());
  // Written back, every byte but the padding (whatever the rows held) is the same.
  TMemoryStream out;
  b.SaveRaw(out);
  ASSERT_EQ(out.Size(), size);
  std::vector<uint8_t> want(static_cast<size_t>(size)), got(static_cast<size_t>(size));
  s.SetPosition(0);
  s.ReadBuffer(want.data(), size);
  out.SetPosition(0);
  out.ReadBuffer(got.data(), size);
  const int64_t rowsAt = 12 + 4 + 4 + 768 + 4 + 4 + 1 + 1 + 4 + 8 + 8 + 16 + 1 + 4 + 4;
  for (int64_t i = 0; i < size; ++i) {
    const int64_t inRows = i - rowsAt, inAlpha = i - rowsAt - 9;
    if ((inRows >= 0 && inRows < 8 && inRows % 4 == 3) || (inAlpha >= 0 && inAlpha < 8 && inAlpha % 4 == 3)) continue;
    ASSERT_EQ(got[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << "offset " << i;
  }
}

// A stream's rows are read at the length its alignment gives, whatever the
// reading container can realign: a container in a file or a class-library
// bitmap keeps its own alignment, and an alpha channel a host realigned has
// rows of another length. The stream stays in step and the pixels arrive.
TEST(RawStream, RowsAreReadAtTheStreamsLengthWhereverTheyGo) {
  struct Case { int32_t alignment; TIEBitmapLocation where; int32_t alphaAlignment; } cases[] = {
      {8, ieTempFile, 32}, {64, ieTempFile, 32}, {8, ieTBitmap, 32}, {16, ieTBitmap, 32},
      {8, ieInMemory, 32}, {32, ieInMemory, 8}, {32, ieTempFile, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.alignment) + " bits, location " + std::to_string(int(c.where)) + ", alpha " +
                 std::to_string(c.alphaAlignment));
    TIEBitmap src;
    src.SetRowAlignment(c.alignment);
    ASSERT_TRUE(src.Allocate(13, 3, ie1g));
    src.Fill(0);
    for (int32_t y = 0; y < 3; ++y) src.Scanline(y)[1] = static_cast<uint8_t>(0x40 >> y);  // pixels 9, 10, 11
    src.GetAlphaBitmap();
    src.AlphaChannel()->SetRowAlignment(c.alphaAlignment);
    src.WriteAlphaAt(12, 2, 77);
    TMemoryStream s;
    src.SaveRaw(s);
    s.WriteValue<int32_t>(0x5EED);  // what follows the picture in the stream
    s.SetPosition(0);
    TIEBitmap dst;
    dst.SetFileThreshold(c.where == ieTempFile ? 0 : 1 << 30);
    dst.SetLocation(c.where);
    ASSERT_TRUE(dst.Allocate(4, 4, ie1g));
    ASSERT_TRUE(dst.LoadRaw(s));
    int32_t after = 0;
    s.ReadBuffer(&after, 4);
    EXPECT_EQ(after, 0x5EED);
    ASSERT_EQ(dst.GetWidth(), 13);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 13; ++x)
        ASSERT_EQ(dst.ReadColorAt(x, y).r, x == 9 + y ? 255 : 0) << x << "," << y;
    EXPECT_EQ(dst.ReadAlphaAt(12, 2), 77);
    EXPECT_EQ(dst.ReadAlphaAt(11, 2), 255);
  }
}

// The direct stretch's alpha: a source channel that is not all opaque is
// mapped and capped by the transparency; otherwise (no channel, or an opaque
// one) the rectangle takes the transparency. Formats without a direct road
// write no pixels, the alpha just the same.
TEST(StretchCopy, DirectAlphaIsMappedAndCapped) {
  struct Case { TIEBitmapPixelFormat f; bool channel, opaque; } cases[] = {
      {ie24RGB, true, false}, {ie24RGB, true, true}, {ie24RGB, false, false}, {ie1g, true, false}, {ie8g, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.f)) + (c.channel ? " channel" : "") + (c.opaque ? " opaque" : ""));
    TIEBitmap src(2, 2, c.f), dst(6, 6, ie24RGB);
    src.Fill(c.f == ie1g ? 1 : c.f == ie8g ? 255 : 0xFFFFFF);
    if (c.channel) {
      const uint8_t v[4] = {10, 100, 200, 255};
      for (int i = 0; i < 4; ++i) src.WriteAlphaAt(i % 2, i / 2, c.opaque ? 255 : v[i]);
      src.AlphaChannel()->SetAllOpaque(c.opaque);
    }
    dst.Fill(0);
    src.StretchCopyTo(&dst, 1, 1, 4, 4, 0, 0, 2, 2, rfNone, 150);
    const bool mapped = c.channel && !c.opaque;
    EXPECT_EQ(dst.ReadAlphaAt(1, 1), mapped ? 10 : 150);
    EXPECT_EQ(dst.ReadAlphaAt(4, 2), mapped ? 100 : 150);
    EXPECT_EQ(dst.ReadAlphaAt(2, 4), mapped ? 150 : 150);
    EXPECT_EQ(dst.ReadAlphaAt(0, 0), 255);
    EXPECT_EQ(dst.ReadAlphaAt(5, 5), 255);
    EXPECT_EQ(dst.ReadRGBAt(3, 3), c.f == ie8g ? IEMakeRGB(0, 0, 0) : IEMakeRGB(255, 255, 255));
  }
}

// Combined alpha keeps the larger of the two values inside the clipped
// rectangle, creating the channels it lacks (opaque), and nothing else.
// A rectangle that starts past the far edge of the destination or of the
// source copies nothing (it pasted the last column or row there); one that
// reaches in copies its part.
TEST(CopyRegion, RectanglesStartingPastAnEdgeCopyNothing) {
  struct Case {
    int32_t srcX, srcY, dstX, dstY, width, height, copied;
  } cases[] = {
      {0, 0, 4, 0, 2, 2, 0}, {0, 0, 0, 4, 2, 2, 0}, {0, 0, 9, 9, 2, 2, 0},  // past the destination
      {4, 0, 0, 0, 2, 2, 0}, {0, 5, 0, 0, 2, 2, 0},                         // past the source
      {5, 0, -8, 0, 20, 2, 0},  // the cut of a negative destination carries the source past it
      {0, 0, 3, 3, 2, 2, 1}, {2, 0, -1, 0, 20, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcX << "," << c.srcY << " to " << c.dstX << "," << c.dstY);
    for (const TIEBitmapPixelFormat f : {ie8g, ie1g}) {
      TIEBitmap src(4, 4, f), dst(4, 4, f);
      src.Fill(255);
      dst.Fill(0);
      src.CopyRegionTo(&dst, c.srcX, c.srcY, c.dstX, c.dstY, c.width, c.height);
      int32_t copied = 0;
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) copied += dst.ReadColorAt(x, y).r != 0;
      EXPECT_EQ(copied, c.copied) << int(f);
      dst.GetAlphaBitmap()->Fill(0);
      src.GetAlphaBitmap()->Fill(255);
      src.CombineAlphaRegionTo(&dst, c.srcX, c.srcY, c.dstX, c.dstY, c.width, c.height);
      copied = 0;
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) copied += dst.ReadAlphaAt(x, y) != 0;
      EXPECT_EQ(copied, c.copied) << "alpha " << int(f);
    }
  }
  TIEBitmap moved(4, 4, ie8g);
  moved.Fill(9);
  moved.MoveRegion(0, 0, 1, 1, 6, 6, 0);
  EXPECT_EQ(moved.ReadByteAt(3, 3), 9);
  EXPECT_EQ(moved.ReadByteAt(0, 0), 0);
}

TEST(CopyRegion, CombinedAlphaKeepsTheLargerValue) {
  TIEBitmap src(4, 3, ie24RGB), dst(5, 4, ie24RGB);
  src.GetAlphaBitmap()->Fill(0);
  src.WriteAlphaAt(0, 0, 40);
  src.WriteAlphaAt(1, 0, 200);
  dst.GetAlphaBitmap()->Fill(100);
  src.CombineAlphaRegionTo(&dst, 0, 0, -1, 2, 4, 3);  // from column 1, two rows land
  EXPECT_EQ(dst.ReadAlphaAt(0, 2), 200);
  EXPECT_EQ(dst.ReadAlphaAt(1, 2), 100);
  EXPECT_EQ(dst.ReadAlphaAt(0, 1), 100);
  EXPECT_EQ(dst.ReadAlphaAt(3, 3), 100);
  TIEBitmap plain(2, 2, ie24RGB), target(2, 2, ie24RGB);
  target.GetAlphaBitmap()->Fill(7);
  plain.CombineAlphaRegionTo(&target, 0, 0, 0, 0, 2, 2);
  ASSERT_TRUE(plain.HasAlpha());
  EXPECT_EQ(target.ReadAlphaAt(1, 1), 255);
}
