#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <limits>

#include "imaging/core/bitmap.h"
#include "imaging/core/blend_modes.h"
#include "imaging/core/defs.h"
#include "platform/graphics.h"

namespace {

TRGB Gray(uint8_t v) { return TRGB{v, v, v}; }

// A 24-bit destination of one colour.
std::unique_ptr<TIEBitmap> Canvas(int w, int h, TRGB c, bool inFile = false) {
  auto b = std::make_unique<TIEBitmap>();
  if (inFile) b->SetFileThreshold(0);
  b->Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->WriteRGBAt(x, y, c);
  return b;
}

// 2 x 2 picture: red, green / blue, white.
std::unique_ptr<TIEBitmap> Quad() {
  auto b = std::make_unique<TIEBitmap>(2, 2, ie24RGB);
  b->WriteRGBAt(0, 0, IEMakeRGB(255, 0, 0));
  b->WriteRGBAt(1, 0, IEMakeRGB(0, 255, 0));
  b->WriteRGBAt(0, 1, IEMakeRGB(0, 0, 255));
  b->WriteRGBAt(1, 1, IEMakeRGB(255, 255, 255));
  return b;
}

void Draw(TIEBitmap& src, TIEBitmap& dst, int32_t transparency = 255, TIEBlendMode mode = 0,
          TResampleFilter filter = rfNone) {
  src.RenderTo(&dst, nullptr, nullptr, 0, 0, dst.Width(), dst.Height(), 0, 0, src.Width(), src.Height(), true, false,
               transparency, filter, true, mode);
}

}  // namespace

TEST(Render, ZoomRepeatsPixelsAndNegativeStartClips) {
  auto src = Quad();
  auto dst = Canvas(4, 4, Gray(7));
  Draw(*src, *dst);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst->ReadRGBAt(x, y), src->ReadRGBAt(x / 2, y / 2)) << x << "," << y;

  // Starting at x = -2 only the right half is visible: the source start moves
  // by Round(2 x 2/4) = 1 column.
  auto clipped = Canvas(4, 4, Gray(7));
  src->RenderTo(clipped.get(), nullptr, nullptr, -2, 0, 4, 4, 0, 0, 2, 2, false, false, 255, rfNone, true, 0);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(clipped->ReadRGBAt(0, y), src->ReadRGBAt(1, y / 2));
    EXPECT_EQ(clipped->ReadRGBAt(1, y), src->ReadRGBAt(1, y / 2));
    EXPECT_EQ(clipped->ReadRGBAt(2, y), Gray(7));
  }

  // Rectangles past the end, zero sizes and far-away starts draw nothing and never overrun.
  auto far = Canvas(4, 4, Gray(7));
  src->RenderTo(far.get(), nullptr, nullptr, 4, 0, 4, 4, 0, 0, 2, 2, false, false, 255, rfNone, true, 0);
  src->RenderTo(far.get(), nullptr, nullptr, 0, 0, 0, 4, 0, 0, 2, 2, false, false, 255, rfNone, true, 0);
  src->RenderTo(far.get(), nullptr, nullptr, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0, 2, 2, false, false,
                255, rfNone, true, 0);
  src->RenderTo(far.get(), nullptr, nullptr, 2, 2, INT32_MAX, INT32_MAX, -5, -5, INT32_MAX, INT32_MAX, false, false,
                255, rfNone, true, 0);
  EXPECT_EQ(far->ReadRGBAt(0, 0), Gray(7));
}

TEST(Render, MixingByTransparencyAndAlpha) {
  struct Case { int32_t transparency; int alpha; uint8_t src, dst, expect; } cases[] = {
      {128, -1, 255, 0, 127},
      {255, 255, 255, 0, 254},  // mixed (alpha not all opaque elsewhere): 255 x 255 / 256 floored
      {128, -1, 0, 10, 5},
      {1, -1, 9, 10, 9},
      {255, 0, 200, 30, 30},
      {100, 200, 255, 0, 99},    // the smaller of transparency and alpha
  };
  for (const auto& c : cases) {
    TIEBitmap src(2, 1, ie24RGB);
    src.WriteRGBAt(0, 0, Gray(c.src));
    src.WriteRGBAt(1, 0, Gray(c.src));
    if (c.alpha >= 0) {
      TIEBitmap* a = src.GetAlphaBitmap();
      a->WriteByteAt(0, 0, static_cast<uint8_t>(c.alpha));
      a->WriteByteAt(1, 0, 0);
      src.AlphaChannel()->SetAllOpaque(false);
    }
    auto dst = Canvas(1, 1, Gray(c.dst));
    src.RenderTo(dst.get(), nullptr, nullptr, 0, 0, 1, 1, 0, 0, 1, 1, true, false, c.transparency, rfNone, true, 0);
    EXPECT_EQ(dst->ReadRGBAt(0, 0), Gray(c.expect)) << c.transparency << " " << c.alpha << " " << int(c.src);
  }
}

TEST(Render, ContrastShiftsAndDisplayRange) {
  TIEBitmap rgb(2, 1, ie24RGB);
  rgb.WriteRGBAt(0, 0, Gray(200));
  rgb.WriteRGBAt(1, 0, Gray(100));
  rgb.SetDisplayContrast(10);
  auto dst = Canvas(2, 1, Gray(0));
  Draw(rgb, *dst);
  EXPECT_EQ(dst->ReadRGBAt(0, 0), Gray(255));
  EXPECT_EQ(dst->ReadRGBAt(1, 0), Gray(72));

  rgb.SetDisplayContrast(0);
  rgb.SetChannelShiftEnabled(true);
  rgb.SetChannelShift(0, 10);   // red
  rgb.SetChannelShift(2, -150);  // blue
  Draw(rgb, *dst);
  EXPECT_EQ(dst->ReadRGBAt(0, 0), IEMakeRGB(210, 200, 50));

  // 16-bit colour: the same contrast on 16-bit values, then the high byte.
  TIEBitmap w(1, 1, ieRGB48);
  w.WriteRGB48At(0, 0, TRGB48{200 * 256, 100 * 256, 0x1234});
  w.SetDisplayContrast(10);
  Draw(w, *dst);
  EXPECT_EQ(dst->ReadRGBAt(0, 0), IEMakeRGB(255, 72, 0));

  TIEBitmap g(3, 1, ie8g);
  g.WriteByteAt(0, 0, 150);
  g.WriteByteAt(1, 0, 220);
  g.WriteByteAt(2, 0, 50);
  g.SetDisplayBlackValue(100);
  g.SetDisplayWhiteValue(200);
  auto gd = Canvas(3, 1, Gray(1));
  Draw(g, *gd);
  EXPECT_EQ(gd->ReadRGBAt(0, 0), Gray(127));
  EXPECT_EQ(gd->ReadRGBAt(1, 0), Gray(255));
  EXPECT_EQ(gd->ReadRGBAt(2, 0), Gray(0));
  g.SetDisplayWhiteValue(100);  // empty range: the sample itself
  Draw(g, *gd);
  EXPECT_EQ(gd->ReadRGBAt(0, 0), Gray(150));
}

// Contrast and channel shifts are held in their ranges: below -100 the
// contrast factor would turn negative and invert the picture.
TEST(Render, ContrastAndShiftsHeldInTheirRanges) {
  constexpr int32_t lo = TIEBitmap::kMinDisplayContrast, hi = TIEBitmap::kMaxDisplayContrast;
  constexpr int32_t shift = TIEBitmap::kMaxChannelShift;
  const struct {
    int32_t given, contrast, shift;
  } cases[] = {{INT32_MIN, lo, -shift}, {-101, lo, -101}, {lo, lo, lo}, {0, 0, 0}, {hi, hi, hi},
               {hi + 1, hi, hi + 1}, {shift + 1, hi, shift}, {INT32_MAX, hi, shift}};
  for (const auto& c : cases) {
    TIEBitmap b;
    b.SetDisplayContrast(c.given);
    b.SetChannelShift(1, c.given);
    EXPECT_EQ(b.GetDisplayContrast(), c.contrast) << c.given;
    EXPECT_EQ(b.GetChannelShift(1), c.shift) << c.given;
  }
  TIEBitmap b;
  b.SetChannelShift(4, 9);
  b.SetChannelShift(-1, 9);
  EXPECT_EQ(b.GetChannelShift(4), 0);
  EXPECT_EQ(b.GetChannelShift(-1), 0);

  TIEBitmap rgb(2, 1, ie24RGB);
  rgb.WriteRGBAt(0, 0, Gray(200));
  rgb.WriteRGBAt(1, 0, Gray(100));
  rgb.SetDisplayContrast(-1000);
  auto dst = Canvas(2, 1, Gray(0));
  Draw(rgb, *dst);
  EXPECT_EQ(dst->ReadRGBAt(0, 0), Gray(128));
  EXPECT_EQ(dst->ReadRGBAt(1, 0), Gray(128));
}

// A display end that is not a number renders as the default end 0 would:
// NaN used to turn into the lowest integer (8-bit gray near white) or a
// range that made every float sample black.
TEST(Render, NonFiniteDisplayEndsRenderAsTheDefault) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (TIEBitmapPixelFormat format : {ie8g, ie32f}) {
    SCOPED_TRACE(format);
    const double white = format == ie8g ? 200 : 1;
    TIEBitmap g(2, 1, format);
    if (format == ie8g) {
      g.WriteByteAt(0, 0, 50);
      g.WriteByteAt(1, 0, 150);
    } else {
      g.WriteFloatAt(0, 0, 0.25f);
      g.WriteFloatAt(1, 0, 0.75f);
    }
    g.SetDisplayBlackValue(0);
    g.SetDisplayWhiteValue(white);
    auto want = Canvas(2, 1, Gray(1));
    Draw(g, *want);
    EXPECT_EQ(want->ReadRGBAt(0, 0), Gray(63));
    EXPECT_EQ(want->ReadRGBAt(1, 0), Gray(191));
    for (double black : {std::nan(""), inf, -inf}) {
      g.SetDisplayBlackValue(black);
      auto got = Canvas(2, 1, Gray(1));
      Draw(g, *got);
      EXPECT_EQ(got->ReadRGBAt(0, 0), want->ReadRGBAt(0, 0)) << black;
      EXPECT_EQ(got->ReadRGBAt(1, 0), want->ReadRGBAt(1, 0)) << black;
    }
  }
}

TEST(Render, EveryPixelFormatBecomesBlueGreenRed) {
  auto dst = Canvas(2, 1, Gray(9));
  auto check = [&](TIEBitmap& src, TRGB first, TRGB second) {
    Draw(src, *dst);
    EXPECT_EQ(dst->ReadRGBAt(0, 0), first) << int(src.PixelFormat());
    EXPECT_EQ(dst->ReadRGBAt(1, 0), second) << int(src.PixelFormat());
  };
  TIEBitmap bw(2, 1, ie1g);
  bw.Scanline(0)[0] = 0x80;
  check(bw, Gray(255), Gray(0));
  TIEBitmap pal(2, 1, ie8p);
  pal.SetPaletteEntry(3, IEMakeRGB(1, 2, 3));
  pal.SetPaletteEntry(4, IEMakeRGB(4, 5, 6));
  pal.WriteByteAt(0, 0, 3);
  pal.WriteByteAt(1, 0, 4);
  check(pal, IEMakeRGB(1, 2, 3), IEMakeRGB(4, 5, 6));
  TIEBitmap g16(2, 1, ieGray16);
  g16.WriteWordAt(0, 0, 0xAB12);
  g16.WriteWordAt(1, 0, 0x0100);
  check(g16, Gray(0xAB), Gray(1));
  TIEBitmap f(2, 1, ie32f);
  f.WriteFloatAt(0, 0, 0.5f);
  f.WriteFloatAt(1, 0, 7.0f);  // out of range stays white
  check(f, Gray(127), Gray(255));
  TIEBitmap rgba(2, 1, ieRGB32);
  const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(rgba.Scanline(0), px, 8);
  check(rgba, TRGB{1, 2, 3}, TRGB{5, 6, 7});
  TIEBitmap w(2, 1, ieRGB48);
  w.WriteRGB48At(0, 0, TRGB48{0xFF00, 0x8000, 0x0100});
  w.WriteRGB48At(1, 0, TRGB48{0, 0, 0xFFFF});
  check(w, IEMakeRGB(255, 128, 1), IEMakeRGB(0, 0, 255));
  TIEBitmap cmyk(2, 1, ieCMYK);
  cmyk.WriteCMYKAt(0, 0, 0xFFFFFFFF);  // no ink
  cmyk.WriteCMYKAt(1, 0, 0xFF0000FF);  // k 255, c 255, m and y full ink
  check(cmyk, Gray(255), IEMakeRGB(255, 0, 0));
}

TEST(Render, BlendModes) {
  IEComputeCosineTable();
  struct Case { TIEBlendMode mode; uint8_t s, d, expect; } cases[] = {
      {0, 10, 250, 10},   {1, 200, 100, 255}, {2, 10, 250, 240}, {3, 0, 200, 200},  {4, 128, 200, 100},
      {7, 0xF0, 0x3C, 0xCC}, {10, 11, 100, 55}, {11, 0, 100, 101}, {13, 255, 255, 2},  {18, 255, 3, 255},
      {19, 0, 200, 0},    {28, 100, 100, 0},  {29, 0, 0, 0},     {29, 255, 255, 255}, {30, 200, 0, 144},
      {38, 1, 99, 99},
  };
  for (const auto& c : cases) {
    TRGB d = Gray(c.d);
    IEApplyBlendMode(Gray(c.s), d, c.mode);
    EXPECT_EQ(d, Gray(c.expect)) << int(c.mode);
  }
  TRGB d = IEMakeRGB(10, 20, 30);
  IEApplyBlendMode(IEMakeRGB(200, 210, 220), d, 32);
  EXPECT_EQ(d, IEMakeRGB(10, 210, 30));
  // Hue of a pure red source on a gray destination keeps the gray's lightness and saturation (none).
  d = Gray(100);
  IEApplyBlendMode(IEMakeRGB(255, 0, 0), d, 34);
  EXPECT_EQ(d, Gray(100));
  d = Gray(100);
  IEApplyBlendMode(IEMakeRGB(255, 0, 0), d, 36);  // hue and saturation of red, lightness of the gray
  EXPECT_EQ(d, IEMakeRGB(200, 0, 0));

  // Through the renderer: mode 2 over the destination, then mixed.
  TIEBitmap src(1, 1, ie24RGB);
  src.WriteRGBAt(0, 0, Gray(10));
  auto dst = Canvas(1, 1, Gray(250));
  Draw(src, *dst, 255, 2);
  EXPECT_EQ(dst->ReadRGBAt(0, 0), Gray(240));
  dst = Canvas(1, 1, Gray(250));
  Draw(src, *dst, 128, 2);
  EXPECT_EQ(dst->ReadRGBAt(0, 0), Gray(245));
}

TEST(Render, ResampledRoadAndOneBitReduction) {
  // 2 x 2 black/white enlarged with a filter gives in-between grays; rfNone gives none.
  TIEBitmap src(2, 1, ie24RGB);
  src.WriteRGBAt(0, 0, Gray(0));
  src.WriteRGBAt(1, 0, Gray(255));
  auto dst = Canvas(8, 1, Gray(9));
  Draw(src, *dst, 255, 0, rfTriangle);
  int between = 0;
  for (int x = 0; x < 8; ++x) {
    const uint8_t v = dst->ReadRGBAt(x, 0).g;
    between += v > 0 && v < 255;
  }
  EXPECT_GT(between, 0);
  EXPECT_EQ(dst->ReadRGBAt(0, 0), Gray(0));
  EXPECT_EQ(dst->ReadRGBAt(7, 0), Gray(255));

  // A 1-bit checker reduced to one pixel is box-averaged to mid gray.
  TIEBitmap bw(2, 2, ie1g);
  bw.Scanline(0)[0] = 0x80;
  bw.Scanline(1)[0] = 0x40;
  auto one = Canvas(1, 1, Gray(9));
  Draw(bw, *one, 255, 0, rfTriangle);
  EXPECT_NEAR(one->ReadRGBAt(0, 0).g, 127, 1);
}

TEST(Render, TablesAreHandedBackAndCallerTablesAreBounded) {
  auto src = Quad();
  auto dst = Canvas(4, 4, Gray(7));
  TIEBitmap::TRenderTables tables;
  src->RenderTo(dst.get(), &tables, nullptr, 0, 0, 4, 4, 0, 0, 2, 2, false, true, 255, rfNone, false, 0);
  ASSERT_EQ(tables.Columns.size(), 4u);
  EXPECT_EQ(tables.Columns[3], 1);
  EXPECT_EQ(tables.Rows[1], 0);
  EXPECT_EQ(tables.DestRows.size(), 4u);

  // A caller's column table that points past the source stops the row there.
  auto dst2 = Canvas(4, 4, Gray(7));
  TIEBitmap::TRenderTables given;
  given.Columns = {0, 1, 99, 0};
  src->RenderTo(dst2.get(), &given, nullptr, 0, 0, 4, 4, 0, 0, 2, 2, false, false, 255, rfNone, true, 0);
  EXPECT_EQ(dst2->ReadRGBAt(1, 0), src->ReadRGBAt(1, 0));
  EXPECT_EQ(dst2->ReadRGBAt(2, 0), Gray(7));
  EXPECT_EQ(dst2->ReadRGBAt(3, 0), Gray(7));
  EXPECT_EQ(given.Columns.size(), 4u);  // the caller's table is never freed
  EXPECT_TRUE(given.Rows.empty());      // the built one is, with freeTables

  // The update rectangle limits the rows and columns drawn.
  auto dst3 = Canvas(4, 4, Gray(7));
  const TRect update = Rect(2, 2, 3, 3);
  src->RenderTo(dst3.get(), nullptr, &update, 0, 0, 4, 4, 0, 0, 2, 2, false, false, 255, rfNone, true, 0);
  EXPECT_EQ(dst3->ReadRGBAt(2, 2), src->ReadRGBAt(1, 1));
  EXPECT_EQ(dst3->ReadRGBAt(3, 3), Gray(7));
  EXPECT_EQ(dst3->ReadRGBAt(1, 2), Gray(7));
}

// Rows a caller's tables keep for one target never serve another picture,
// whatever that picture went through since it was allocated: its alpha
// channel made, given, taken away or removed counts as new storage of its
// own, not as the storage another picture holds.
TEST(Render, RowsKeptForOneTargetServeNoOther) {
  struct Case {
    const char* what;
    void (*change)(TIEBitmap&);
  };
  const Case cases[] = {
      {"alpha removed", [](TIEBitmap& b) { b.GetAlphaBitmap(); b.RemoveAlpha(false); }},
      {"alpha taken", [](TIEBitmap& b) { b.GetAlphaBitmap(); (void)b.DetachAlphaBitmap(); }},
      {"alpha given", [](TIEBitmap& b) { b.SetAlphaBitmap(std::make_unique<TIEBitmap>(4, 4, ie8g)); }},
  };
  for (const Case& c : cases) {
    for (int32_t changes = 1; changes <= 4; ++changes) {
      auto src = Quad();
      auto second = Canvas(4, 4, Gray(7));
      auto first = Canvas(4, 4, Gray(7));
      TIEBitmap::TRenderTables tables;
      src->RenderTo(first.get(), &tables, nullptr, 0, 0, 4, 4, 0, 0, 2, 2, false, true, 255, rfNone, false, 0);
      first->Fill(0);
      for (int32_t k = 0; k < changes; ++k) c.change(*second);
      src->RenderTo(second.get(), &tables, nullptr, 0, 0, 4, 4, 0, 0, 2, 2, false, true, 255, rfNone, false, 0);
      EXPECT_EQ(first->ReadRGBAt(0, 0), Gray(0)) << c.what << " " << changes;
      EXPECT_EQ(second->ReadRGBAt(0, 0), src->ReadRGBAt(0, 0)) << c.what << " " << changes;
    }
  }
}

// A resampled drawing limited by an update rectangle makes only what falls
// inside it: those pixels are the ones the whole drawing gives, and nothing
// outside is touched.
TEST(Render, ResampledDrawingKeepsToTheUpdateRectangle) {
  struct Case {
    TResampleFilter filter;
    TIEBitmapPixelFormat format;
    bool alpha;
    int32_t transparency;
    TIEBlendMode blend;
    int32_t xDst, yDst, dxDst, dyDst;
    TRect update;
  };
  const Case cases[] = {
      {rfTriangle, ie24RGB, false, 255, 0, 0, 0, 40, 30, Rect(5, 4, 23, 17)},
      {rfLanczos3, ie24RGB, true, 180, 0, -13, -6, 61, 47, Rect(0, 10, 40, 11)},   // one row, rectangle off the corner
      {rfMitchell, ie24RGB, true, 255, 3, 4, 2, 25, 19, Rect(-5, -5, 12, 50)},      // blended, update reaching outside
      {rfHermite, ie1g, false, 255, 0, 0, 0, 40, 30, Rect(17, 3, 18, 29)},          // bits, one column
      {rfBSpline, ie24RGB, false, 255, 0, 6, 6, 3, 2, Rect(0, 0, 40, 30)},          // reduced, update holds it all
      {rfBilinear, ie24RGB, true, 255, 0, -2, 0, 44, 30, Rect(9, 9, 30, 21)},       // area filter
      {rfTriangle, ie24RGB, false, 255, 0, 0, 0, 20, 15, Rect(25, 20, 40, 30)},     // update misses the drawing
      {rfBilinear, ie24RGB, true, 255, 0, 3, 2, 9, 7, Rect(5, 4, 9, 8)},           // reduced: area sums, alpha boxes
      {rfFastLinear, ie1g, true, 200, 0, 1, 1, 8, 6, Rect(0, 3, 7, 5)},             // 1-bit boxes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "filter " << c.filter << ", rect " << c.xDst << "," << c.yDst << " "
                                      << c.dxDst << "x" << c.dyDst);
    TIEBitmap src(11, 8, c.format);
    uint32_t seed = 77;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t i = 0; i < src.GetRowLength(); ++i)
        src.Scanline(y)[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    if (c.alpha)
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 11; ++x) src.WriteAlphaAt(x, y, static_cast<uint8_t>(x * 23 + y * 7));
    src.SetDisplayContrast(3);
    auto whole = Canvas(40, 30, Gray(9)), part = Canvas(40, 30, Gray(9));
    src.RenderTo(whole.get(), nullptr, nullptr, c.xDst, c.yDst, c.dxDst, c.dyDst, 1, 0, 10, 8, true, true,
                 c.transparency, c.filter, true, c.blend);
    src.RenderTo(part.get(), nullptr, &c.update, c.xDst, c.yDst, c.dxDst, c.dyDst, 1, 0, 10, 8, true, true,
                 c.transparency, c.filter, true, c.blend);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const bool in = x >= c.update.Left && x < c.update.Right && y >= c.update.Top && y < c.update.Bottom;
        wrong += part->ReadRGBAt(x, y) != (in ? whole->ReadRGBAt(x, y) : Gray(9));
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Render, FileBackedContainersAndTBitmapTarget) {
  // Rows of a file-backed source and destination are valid one at a time.
  auto src = std::make_unique<TIEBitmap>();
  src->SetFileThreshold(0);
  src->Allocate(3, 3, ie24RGB);
  ASSERT_EQ(src->Location(), ieTempFile);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src->WriteRGBAt(x, y, IEMakeRGB(uint8_t(x * 50), uint8_t(y * 50), 1));
  auto dst = Canvas(6, 6, Gray(0), true);
  ASSERT_EQ(dst->Location(), ieTempFile);
  src->RenderTo(dst.get(), nullptr, nullptr, 0, 0, 6, 6, 0, 0, 3, 3, false, true, 200, rfNone, true, 0);
  EXPECT_EQ(dst->ReadRGBAt(5, 5), IEMakeRGB(78, 78, 0));
  EXPECT_EQ(dst->ReadRGBAt(0, 0), IEMakeRGB(0, 0, 0));

  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(4, 2);
  auto quad = Quad();
  quad->DrawIntoTBitmap(&bmp, 0, 0, 4, 2, 0, 0, 2, 2, 255, rfNone, 0);
  const uint8_t* row = bmp.ScanLine(1);
  EXPECT_EQ(row[0], 255);  // blue of the bottom-left source pixel
  EXPECT_EQ(row[3 * 3], 255);
  EXPECT_EQ(row[3 * 3 + 2], 255);
}

// Every per-channel mode against its formula, over a grid of source and
// destination levels that meets each mode's ends and branches.
TEST(Render, EveryChannelBlendModeFollowsItsFormula) {
  IEComputeCosineTable();
  const auto cosine = [](int i) { return static_cast<int>(std::nearbyint(64 - 64 * std::cos(i * M_PI / 255))); };
  const auto formula = [&](int mode, int s, int d) -> int {
    switch (mode) {
      case 0: return s;
      case 1: return std::min(d + s, 255);
      case 2: return std::abs(d - s);
      case 3: return d / std::max(s, 1);
      case 4: return (s * d) >> 8;
      case 5: return d | s;
      case 6: return d & s;
      case 7: return d ^ s;
      case 8: return std::max(d, s);
      case 9: return std::min(d, s);
      case 10: return (d + s) >> 1;
      case 11: return 255 - (((255 - d) * (255 - s)) >> 8);
      case 12: return 255 - std::abs(255 - s - d);
      case 13: return (d + s - (s * d) / 128) & 255;
      case 14: return d >= 128 ? 255 - (((255 - d) * (255 - s)) >> 7) : (s * d) >> 7;
      case 15: return s >= 128 ? 255 - (((255 - d) * (255 - s)) >> 7) : (s * d) >> 7;
      case 16: {
        const double x = s / 255.0, y = d / 255.0;
        const double v = x >= 0.5 ? std::sqrt(y) * (2 * x - 1) + 2 * y * (1 - x) : y * y * (1 - 2 * x) + 2 * x * y;
        return static_cast<int>(v * 255);
      }
      case 17: {
        const int m = (s * d) >> 8, c = 255 - (((255 - d) * (255 - s)) >> 8) - m;
        return m + ((d * c) >> 8);
      }
      case 18: return s == 255 ? 255 : std::min(255, (d * 256) / (255 - s));
      case 19: return s == 0 ? 0 : std::max(0, 255 - ((255 - d) << 8) / s);
      case 20: return d == 255 ? 255 : std::min(255, (s * 256) / (255 - d));
      case 21: return d == 0 ? 0 : std::max(0, 255 - ((255 - s) << 8) / d);
      case 22:
        return s + d < 256 ? (s == 255 ? 255 : std::min(255, (d * 128) / (255 - s)))
                           : std::max(0, 255 - ((255 - s) << 7) / d);
      case 23:
        return s + d < 256 ? (d == 255 ? 255 : std::min(255, (s * 128) / (255 - d)))
                           : std::max(0, 255 - ((255 - d) << 7) / s);
      case 24: return s == 255 ? 255 : std::min(255, d * d / (255 - s));
      case 25: return d == 255 ? 255 : std::min(255, s * s / (255 - d));
      case 26: return s == 0 ? 0 : std::max(0, 255 - (255 - d) * (255 - d) / s);
      case 27: return d == 0 ? 0 : std::max(0, 255 - (255 - s) * (255 - s) / d);
      case 28: return std::clamp(d + s - 256, 0, 255);
      case 29: return std::min(255, cosine(s) + cosine(d));
      case 30: return std::clamp(d + 2 * s - 256, 0, 255);
      default: return d;
    }
  };
  const int levels[] = {0, 1, 2, 64, 127, 128, 129, 200, 254, 255};
  for (int mode = 0; mode <= 30; ++mode)
    for (int s : levels)
      for (int d : levels) {
        TRGB out = Gray(static_cast<uint8_t>(d));
        IEApplyBlendMode(Gray(static_cast<uint8_t>(s)), out, static_cast<TIEBlendMode>(mode));
        ASSERT_EQ(out, Gray(static_cast<uint8_t>(formula(mode, s, d)))) << "mode " << mode << " s " << s << " d " << d;
      }
  // Modes 31..33 take one channel of the source; above 37 nothing changes.
  const TRGB s = IEMakeRGB(200, 210, 220), d0 = IEMakeRGB(10, 20, 30);
  const TRGB oneChannel[] = {IEMakeRGB(200, 20, 30), IEMakeRGB(10, 210, 30), IEMakeRGB(10, 20, 220)};
  for (int mode = 31; mode <= 33; ++mode) {
    TRGB out = d0;
    IEApplyBlendMode(s, out, static_cast<TIEBlendMode>(mode));
    EXPECT_EQ(out, oneChannel[mode - 31]) << mode;
  }
  for (TIEBlendMode mode : {TIEBlendMode(38), TIEBlendMode(255)}) {
    TRGB out = d0;
    IEApplyBlendMode(s, out, mode);
    EXPECT_EQ(out, d0) << int(mode);
  }
  TRGB out = Gray(100);
  IEApplyBlendMode(Gray(200), out, 37);  // lightness of the source onto a grey
  EXPECT_EQ(out, Gray(200));
}

// Rows copied from the previous destination row (reuse rows) give what the
// rows rendered one by one give, mixed, zoomed and into a class-library
// bitmap alike.
TEST(Render, ReusedRowsMatchRowsRenderedOneByOne) {
  TIEBitmap src(3, 2, ie24RGB);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) src.WriteRGBAt(x, y, IEMakeRGB(uint8_t(40 * x), uint8_t(90 * y), 7));
  src.GetAlphaBitmap()->Fill(255);
  src.WriteAlphaAt(1, 1, 60);
  // Each destination row has a background of its own: a reused row is mixed
  // or blended with its own row, not a copy of the row above it.
  auto stripes = [](TIEBitmap& c) {
    for (int32_t y = 0; y < c.GetHeight(); ++y)
      for (int32_t x = 0; x < c.GetWidth(); ++x) c.WriteRGBAt(x, y, Gray(static_cast<uint8_t>(33 + 29 * y)));
  };
  for (const auto& [transparency, blend] : {std::pair{255, 0}, std::pair{100, 0}, std::pair{255, 2}, std::pair{100, 2}}) {
    SCOPED_TRACE(testing::Message() << "transparency " << transparency << ", blend mode " << blend);
    auto a = Canvas(9, 7, Gray(33)), b = Canvas(9, 7, Gray(33));
    stripes(*a);
    stripes(*b);
    src.RenderTo(a.get(), nullptr, nullptr, 1, 0, 7, 7, 0, 0, 3, 2, true, false, transparency, rfNone, true, blend);
    src.RenderTo(b.get(), nullptr, nullptr, 1, 0, 7, 7, 0, 0, 3, 2, true, true, transparency, rfNone, true, blend);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(a->ReadRGBAt(x, y), b->ReadRGBAt(x, y)) << x << "," << y;
    TBitmap host;
    host.SetPixelFormat(pf24bit);
    host.SetSize(9, 7);
    TIEBitmap wrap;
    wrap.WrapTBitmap(&host, true);
    stripes(wrap);
    src.RenderIntoTBitmap(&host, nullptr, nullptr, 1, 0, 7, 7, 0, 0, 3, 2, true, true, transparency, rfNone, true,
                          blend);
    wrap.WrapTBitmap(&host, true);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(wrap.ReadRGBAt(x, y), a->ReadRGBAt(x, y)) << x << "," << y;
  }
}

// The resampled road hands the picture's contrast and channel shifts to what
// it draws, and mixes by the resampled alpha: a flat picture, enlarged or
// reduced by any filter that keeps a flat area, is drawn as the plain road
// draws it. Red 100 shifted by 50 at contrast 10 (k = 2) gives 172, green and
// blue 72; alpha 128 over 0 halves them.
TEST(Render, ResampledRoadKeepsContrastShiftsAndAlpha) {
  for (const TResampleFilter filter : {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest,
                                       rfLinear, rfFastLinear, rfBilinear, rfBicubic, rfNone})
    for (const int32_t side : {3, 12}) {
      SCOPED_TRACE(testing::Message() << "filter " << int(filter) << ", source " << side);
      TIEBitmap src(side, side, ie24RGB);
      src.Fill(0x646464);
      src.GetAlphaBitmap()->Fill(128);
      src.SetChannelShiftEnabled(true);
      src.SetChannelShift(0, 50);
      src.SetDisplayContrast(10);
      auto dst = Canvas(7, 7, Gray(0));
      src.RenderTo(dst.get(), nullptr, nullptr, 0, 0, 7, 7, 0, 0, side, side, true, false, 255, filter, true, 0);
      for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x) ASSERT_EQ(dst->ReadRGBAt(x, y), IEMakeRGB(86, 36, 36)) << x << "," << y;
    }
}
