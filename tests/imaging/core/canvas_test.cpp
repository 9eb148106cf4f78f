#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/processing.h"

namespace {

// Every pixel of a 24-bit picture carries its own coordinates.
void Coordinates(TIEBitmap& b) {
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x)
      b.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 77));
}

bool IsBackground(TIEBitmap& b, int32_t x, int32_t y) { return b.ReadRGBAt(x, y) == IEMakeRGB(0, 0, 200); }

}  // namespace

// For each alignment: where the old picture lands, and the background around.
TEST(ImageResize, AlignmentTable) {
  struct Case {
    int32_t w, h;
    uint8_t ha, va;
    int32_t offX, offY;  // new position of old pixel (0, 0)... or, when shrinking, old pixel at new (0, 0)
  } cases[] = {
      {200, 100, 1, 1, 50, 25}, {200, 100, 2, 2, 100, 50}, {200, 100, 0, 0, 0, 0}, {200, 100, 7, 9, 0, 0},
      {99, 50, 1, 0, 0, 0},     {60, 30, 1, 1, -20, -10},  {60, 30, 2, 2, -40, -20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " align " << int(c.ha) << "," << int(c.va));
    TIEBitmap pic(100, 50, ie24RGB);
    Coordinates(pic);
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    proc.SetBackground(static_cast<TColor>(0xC80000));  // blue 200
    proc.ImageResize(c.w, c.h, c.ha, c.va, 255);
    ASSERT_EQ(pic.GetWidth(), c.w);
    ASSERT_EQ(pic.GetHeight(), c.h);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const int32_t ox = x - c.offX, oy = y - c.offY;
        if (ox >= 0 && ox < 100 && oy >= 0 && oy < 50)
          ASSERT_EQ(pic.ReadRGBAt(x, y), IEMakeRGB(static_cast<uint8_t>(ox), static_cast<uint8_t>(oy), 77)) << x << "," << y;
        else
          ASSERT_TRUE(IsBackground(pic, x, y)) << x << "," << y;
      }
  }
}

TEST(ImageResize, NewAlphaAreaTakesFillAlpha) {
  TIEBitmap pic(10, 10, ie24RGB);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  int finished = 0;
  proc.SetOnFinishWork([&](TObject*) { ++finished; });
  proc.ImageResize(10, 10, 0, 0, 0);  // same size: nothing, no events
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(pic.HasAlpha());
  proc.ImageResize(30, 30, 0, 0, 0);
  ASSERT_TRUE(pic.HasAlpha());
  EXPECT_EQ(pic.ReadAlphaAt(9, 9), 255);
  EXPECT_EQ(pic.ReadAlphaAt(10, 9), 0);
  EXPECT_EQ(pic.ReadAlphaAt(29, 29), 0);
  EXPECT_EQ(finished, 1);
  proc.ImageResize(0, 5);
  proc.ImageResize(-5, 5);
  EXPECT_EQ(pic.GetWidth(), 30);
  // A fill alpha below 0 is transparent.
  TIEBitmap other(4, 4, ie24RGB);
  proc.AttachBitmap(&other);
  proc.ImageResize(8, 8, 0, 0, -5);
  ASSERT_TRUE(other.HasAlpha());
  EXPECT_EQ(other.ReadAlphaAt(7, 7), 0);
  EXPECT_EQ(other.ReadAlphaAt(3, 3), 255);
  // A canvas no picture of the library may have keeps the picture as it was.
  finished = 0;
  proc.ImageResize(INT32_MAX, 1);
  EXPECT_EQ(other.GetWidth(), 8);
  EXPECT_EQ(other.GetHeight(), 8);
  EXPECT_EQ(finished, 0);
  EXPECT_NE(proc.AbortReason().find("largest picture"), std::string::npos) << proc.AbortReason();
}

TEST(Crop, RectanglesAreClipped) {
  struct Case { int32_t x1, y1, x2, y2, w, h, firstX, firstY; } cases[] = {
      {10, 10, 19, 29, 10, 20, 10, 10},  // plain
      {0, 0, 99, 49, 100, 50, 0, 0},     // the whole picture: nothing
      {-5, 40, 200, 400, 100, 10, 0, 40},  // reaches outside: clipped
      {60, 10, 50, 20, 100, 50, 0, 0},   // empty: nothing
      {120, 0, 130, 5, 100, 50, 0, 0},   // wholly outside: nothing
  };
  for (const auto& c : cases) {
    TIEBitmap pic(100, 50, ie24RGB);
    Coordinates(pic);
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    proc.Crop(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(pic.GetWidth(), c.w);
    EXPECT_EQ(pic.GetHeight(), c.h);
    EXPECT_EQ(pic.ReadRGBAt(0, 0), IEMakeRGB(static_cast<uint8_t>(c.firstX), static_cast<uint8_t>(c.firstY), 77));
  }
}

TEST(Crop, TransparentBorderAndPalette) {
  TIEBitmap pic(20, 20, ie8p);
  for (int i = 0; i < 256; ++i) pic.SetPaletteEntry(i, IEMakeRGB(i, 0, 0));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) pic.Scanline(y)[x] = static_cast<uint8_t>(x + 20 * y);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  proc.CropTransparentBorder();  // no alpha: the whole picture, nothing changes
  EXPECT_EQ(pic.GetWidth(), 20);
  TIEBitmap* a = pic.GetAlphaBitmap();
  a->Fill(0);
  a->FillRect(3, 4, 8, 15, 255);
  EXPECT_EQ(IEGetOpaqueBounds(&pic), (TRect{3, 4, 8, 15}));
  proc.CropTransparentBorder();
  EXPECT_EQ(pic.GetWidth(), 6);
  EXPECT_EQ(pic.GetHeight(), 12);
  EXPECT_EQ(pic.Scanline(0)[0], 3 + 20 * 4);
  EXPECT_EQ(pic.GetPaletteEntry(77), IEMakeRGB(77, 0, 0));
  EXPECT_EQ(pic.ReadAlphaAt(0, 0), 255);
  a = pic.GetAlphaBitmap();
  a->Fill(0);
  proc.CropTransparentBorder();  // nothing opaque: nothing cropped
  EXPECT_EQ(pic.GetWidth(), 6);
}

TEST(ProcFill, ByFormat) {
  TIEBitmap bw(16, 4, ie1g);
  bw.Fill(1);
  TDudarEzProc proc;
  proc.AttachBitmap(&bw);
  proc.Fill(IEMakeRGB(0, 0, 255));  // red byte 0: black
  EXPECT_EQ(bw.Scanline(2)[1], 0);

  TIEBitmap grey(4, 4, ie8g);
  grey.Fill(9);
  proc.AttachBitmap(&grey);
  int finished = 0;
  proc.SetOnFinishWork([&](TObject*) { ++finished; });
  proc.Fill(IEMakeRGB(1, 2, 3));
  EXPECT_EQ(grey.Scanline(3)[3], 9);
  EXPECT_EQ(finished, 1);

  TIEBitmap colour(5, 7, ie24RGB);
  proc.AttachBitmap(&colour);
  std::vector<int32_t> progress;
  proc.SetOnProgress([&](TObject*, int32_t p) { progress.push_back(p); });
  proc.Fill(IEMakeRGB(1, 2, 3));
  EXPECT_EQ(colour.ReadRGBAt(4, 6), IEMakeRGB(1, 2, 3));
  ASSERT_EQ(progress.size(), 8u);  // one per row, then the finish
  for (int32_t p : progress) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
  }
}

TEST(ProcClear, FillsWithTheBackground) {
  TIEBitmap pic(3, 3, ie24RGB);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  proc.SetBackground(static_cast<TColor>(0x0000FF));
  proc.Clear();
  EXPECT_EQ(pic.ReadRGBAt(2, 2), IEMakeRGB(255, 0, 0));
}

namespace {

// One pixel's bytes whatever the format; a one-bit pixel is its bit.
std::vector<uint8_t> PixelAt(TIEBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.Scanline(y);
  if (b.GetPixelFormat() == ie1g) return {static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1)};
  const int32_t n = IEBytesPerPixel(b.GetPixelFormat());
  return std::vector<uint8_t>(row + static_cast<size_t>(n) * x, row + static_cast<size_t>(n) * (x + 1));
}

// What a fill writes of a pixel: all of it but the fourth byte of ieRGB32,
// which fills leave alone.
std::vector<uint8_t> FilledPart(TIEBitmap& b, int32_t x, int32_t y) {
  std::vector<uint8_t> v = PixelAt(b, x, y);
  if (b.GetPixelFormat() == ieRGB32) v.resize(3);
  return v;
}

void Pattern(TIEBitmap& b, bool alpha) {
  const int32_t n = std::max(1, IEBytesPerPixel(b.GetPixelFormat()));
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    uint8_t* row = b.Scanline(y);
    if (b.GetPixelFormat() == ie1g) {
      for (int32_t x = 0; x < b.GetWidth(); ++x)
        if ((x * 7 + y * 3) % 5 < 2) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      continue;
    }
    for (int32_t i = 0; i < n * b.GetWidth(); ++i) row[i] = static_cast<uint8_t>(i * 13 + y * 29 + 1);
    if (b.GetPixelFormat() == ie32f)
      for (int32_t x = 0; x < b.GetWidth(); ++x) {
        const float v = static_cast<float>((x + y) % 10) / 10.0f;
        std::memcpy(row + 4 * x, &v, 4);
      }
  }
  if (alpha) {
    TIEBitmap* a = b.GetAlphaBitmap();
    for (int32_t y = 0; y < b.GetHeight(); ++y)
      for (int32_t x = 0; x < b.GetWidth(); ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x * 11 + y);
  }
}

}  // namespace

// Every format, with and without a channel, keeps each pixel and alpha value
// where the canvas operations put it; one-bit rows cut and moved at columns
// that are not byte boundaries among them.
TEST(CanvasOperations, EveryFormatAndChannelKeepsItsPixels) {
  const TIEBitmapPixelFormat formats[] = {ie1g,  ie8p,   ie8g,    ieGray16, ie24RGB,
                                          ie32f, ieCMYK, ieRGB48, ieCIELab, ieRGB32};
  struct Op {
    const char* name;
    std::function<void(TDudarEzProc&)> run;
    int32_t w, h, dx, dy;  // new size; where old pixel (0, 0) lands
    int32_t fillAlpha;     // alpha of new area; -1: no new area
  } ops[] = {
      {"crop", [](TDudarEzProc& p) { p.Crop(3, 2, 17, 10); }, 15, 9, -3, -2, -1},
      {"grow centred", [](TDudarEzProc& p) { p.ImageResize(30, 20, 1, 1, 0); }, 30, 20, 4, 3, 0},
      {"grow at the end", [](TDudarEzProc& p) { p.ImageResize(26, 14, 2, 2, 255); }, 26, 14, 5, 1, 255},
      {"shrink centred", [](TDudarEzProc& p) { p.ImageResize(12, 8, 1, 1, 255); }, 12, 8, -4, -2, -1},
      {"shrink at the end", [](TDudarEzProc& p) { p.ImageResize(13, 7, 2, 0, 255); }, 13, 7, -8, 0, -1},
  };
  for (const TIEBitmapPixelFormat f : formats)
    for (const bool alpha : {false, true})
      for (const bool classBitmap : {false, true})
        for (const auto& op : ops) {
          // A class-library bitmap holds the formats a screen bitmap has.
          if (classBitmap && f != ie1g && f != ie8p && f != ie8g && f != ie24RGB && f != ieRGB32) continue;
          SCOPED_TRACE(::testing::Message() << "format " << int(f) << (alpha ? " with alpha, " : ", ")
                                            << (classBitmap ? "class-library bitmap, " : "") << op.name);
          TIEBitmap pic(21, 13, f), source(21, 13, f);
          if (classBitmap) {
            pic.SetLocation(ieTBitmap);
            ASSERT_EQ(pic.Location(), ieTBitmap);
            ASSERT_EQ(pic.GetPixelFormat(), f);
          }
          Pattern(pic, alpha);
          Pattern(source, alpha);
          TIEBitmap fill(1, 1, f);
          TDudarEzProc proc;
          proc.SetBackground(static_cast<TColor>(0x0000FF));
          fill.Fill(static_cast<double>(proc.Background()));
          proc.AttachBitmap(&pic);
          op.run(proc);
          ASSERT_EQ(pic.GetWidth(), op.w);
          ASSERT_EQ(pic.GetHeight(), op.h);
          ASSERT_EQ(pic.GetPixelFormat(), f);
          const bool hasAlpha = alpha || (op.fillAlpha >= 0 && op.fillAlpha < 255);
          ASSERT_EQ(pic.HasAlpha(), hasAlpha);
          for (int32_t y = 0; y < op.h; ++y)
            for (int32_t x = 0; x < op.w; ++x) {
              const int32_t ox = x - op.dx, oy = y - op.dy;
              const bool inside = ox >= 0 && ox < 21 && oy >= 0 && oy < 13;
              if (inside) {
                ASSERT_EQ(PixelAt(pic, x, y), PixelAt(source, ox, oy)) << x << "," << y;
              } else {
                ASSERT_EQ(FilledPart(pic, x, y), FilledPart(fill, 0, 0)) << x << "," << y;
              }
              if (hasAlpha) {
                ASSERT_EQ(pic.ReadAlphaAt(x, y), inside ? (alpha ? source.ReadAlphaAt(ox, oy) : 255) : op.fillAlpha)
                    << "alpha " << x << "," << y;
              }
            }
          if (f == ie8p) {
            EXPECT_EQ(pic.GetPaletteEntry(200), source.GetPaletteEntry(200));
          }
        }
}

// The transparent border is cut at columns that are not byte boundaries of a
// one-bit picture, and Clear fills every format with the background.
TEST(CanvasOperations, TransparentBorderAndClearOfEveryFormat) {
  for (const TIEBitmapPixelFormat f : {ie1g, ie8g, ie24RGB, ieRGB48, ieRGB32}) {
    SCOPED_TRACE(::testing::Message() << "format " << int(f));
    TIEBitmap pic(21, 13, f), source(21, 13, f);
    Pattern(pic, false);
    Pattern(source, false);
    TIEBitmap* a = pic.GetAlphaBitmap();
    a->Fill(0);
    a->FillRect(5, 3, 5, 3, 1);
    a->FillRect(13, 9, 13, 9, 200);
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    proc.SetAutoUndo(true);
    proc.CropTransparentBorder();
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_TRUE(proc.GetAutoUndo());
    ASSERT_EQ(pic.GetWidth(), 9);
    ASSERT_EQ(pic.GetHeight(), 7);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(PixelAt(pic, x, y), PixelAt(source, x + 5, y + 3)) << x << "," << y;
    EXPECT_EQ(pic.ReadAlphaAt(0, 0), 1);
    EXPECT_EQ(pic.ReadAlphaAt(8, 6), 200);
    proc.SetBackground(static_cast<TColor>(0xFFFFFF));
    TIEBitmap fill(1, 1, f);
    fill.Fill(static_cast<double>(proc.Background()));
    proc.Clear();
    EXPECT_EQ(proc.UndoCaption(0), "Clear");
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(FilledPart(pic, x, y), FilledPart(fill, 0, 0)) << x << "," << y;
  }
}

// A picture of one pixel is cleared to the background before its canvas grows
// (with the clear's own finish), so all of the new canvas is background; a
// picture two pixels wide keeps its pixels.
TEST(ImageResize, OnePixelIsClearedFirst) {
  struct Case { int32_t w, h; int finishes; bool kept; } cases[] = {{1, 1, 2, false}, {2, 1, 1, true}, {1, 2, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    TIEBitmap pic(c.w, c.h, ie24RGB);
    pic.WriteRGBAt(0, 0, IEMakeRGB(1, 2, 3));
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    proc.SetBackground(static_cast<TColor>(0xC80000));
    int finished = 0;
    proc.SetOnFinishWork([&](TObject*) { ++finished; });
    proc.ImageResize(3, 3, 0, 0, 255);
    EXPECT_EQ(finished, c.finishes);
    EXPECT_EQ(pic.ReadRGBAt(0, 0), c.kept ? IEMakeRGB(1, 2, 3) : IEMakeRGB(0, 0, 200));
    EXPECT_TRUE(IsBackground(pic, 2, 2));
  }
}
