#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "platform/sysutils.h"

namespace {

void expectBox(const TIEMask& m, int x1, int y1, int x2, int y2) {
  EXPECT_EQ(m.GetBoxX1(), x1);
  EXPECT_EQ(m.GetBoxY1(), y1);
  EXPECT_EQ(m.GetBoxX2(), x2);
  EXPECT_EQ(m.GetBoxY2(), y2);
}

int countSelected(const TIEMask& m) {
  int n = 0;
  for (int y = 0; y < m.GetHeight(); ++y)
    for (int x = 0; x < m.GetWidth(); ++x) n += m.IsSelected(x, y);
  return n;
}

}  // namespace

TEST(Mask, NewAndPreparedMasks) {
  TIEMask m;
  EXPECT_TRUE(m.HasNoSelection());
  EXPECT_EQ(m.GetValue(0, 0), 0);
  m.Prepare(10, 10, 1);
  m.SetValue(3, 4, 1);
  EXPECT_NE(m.GetValue(3, 4), 0);
  expectBox(m, 3, 4, 3, 4);
  EXPECT_EQ(m.GetValue(-1, 4), 0);
  m.SetValue(12, 4, 1);  // outside: ignored
  expectBox(m, 3, 4, 3, 4);
  m.ClearAll();
  EXPECT_TRUE(m.HasNoSelection());
  EXPECT_EQ(countSelected(m), 0);
}

TEST(Mask, PolygonFillAndBounds) {
  for (int bits : {1, 8}) {
    TIEMask m;
    m.Prepare(20, 20, bits);
    const TPoint square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    m.FillPolygon(bits == 1 ? 1 : 255, square, 4);
    expectBox(m, 0, 0, 9, 9);
    EXPECT_EQ(countSelected(m), 100) << bits;
    EXPECT_TRUE(m.IsSelected(9, 9));
    EXPECT_FALSE(m.IsSelected(10, 9));
    m.RecomputeBounds();
    expectBox(m, 0, 0, 9, 9);
  }
  TIEMask m;
  m.Prepare(20, 20, 8);
  const TPoint two[9] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {IEPolygonSeparator, IEPolygonSeparator},
                         {10, 10}, {14, 10}, {14, 14}, {10, 14}};
  m.FillPolygons(200, two, 9);
  EXPECT_EQ(countSelected(m), 32);
  EXPECT_EQ(m.GetValue(12, 12), 200);
  EXPECT_FALSE(m.GetAllSet());
  // A triangle: rows narrow toward the apex.
  TIEMask t;
  t.Prepare(10, 10, 1);
  const TPoint tri[3] = {{0, 0}, {8, 0}, {0, 8}};
  t.FillPolygon(1, tri, 3);
  EXPECT_TRUE(t.IsSelected(7, 0));
  EXPECT_FALSE(t.IsSelected(7, 4));
  EXPECT_TRUE(t.IsSelected(0, 7));
}

TEST(Mask, PolygonRowsOutsideTheMaskAreNotWalked) {
  // Edges entering from far above must land where stepping every row would
  // put them: the same polygon moved down onto a tall mask is the reference.
  const std::vector<std::vector<TPoint>> shapes = {
      {{-7, -1000}, {25, 13}, {3, 29}},
      {{40, -5000}, {-3, 30}, {9, 12}, {30, 31}},
      {{0, -999}, {1, 40}, {29, -3}, {-1, 17}},  // crossing edges
  };
  for (const auto& shape : shapes) {
    const int shift = 6000;
    TIEMask clipped, tall;
    clipped.Prepare(30, 32, 8);
    tall.Prepare(30, 32 + shift, 8);
    std::vector<TPoint> moved = shape;
    for (TPoint& p : moved) p.Y += shift;
    clipped.FillPolygon(255, shape.data(), static_cast<int32_t>(shape.size()));
    tall.FillPolygon(255, moved.data(), static_cast<int32_t>(moved.size()));
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 30; ++x) ASSERT_EQ(clipped.GetValue(x, y), tall.GetValue(x, y + shift)) << x << "," << y;
  }
  // Extreme vertices: no row walk of billions and no overflow of the edge
  // deltas; the whole mask lies inside.
  TIEMask m;
  m.Prepare(16, 16, 1);
  const TPoint huge[4] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, -2000000000}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 2000000000}};
  m.FillPolygon(1, huge, 4);
  EXPECT_EQ(countSelected(m), 256);
  const TPoint spike[3] = {{5, -2000000000}, {6, 10}, {4, 10}};
  m.ClearAll();
  m.FillPolygon(1, spike, 3);
  EXPECT_TRUE(m.IsSelected(5, 9));
  EXPECT_FALSE(m.IsSelected(5, 10));
}

TEST(Mask, DegeneratePolygonKeepsEarlierBox) {
  TIEMask m;
  m.Prepare(20, 20, 8);
  const TPoint pts[7] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}, {IEPolygonSeparator, 0}, {15, 15}, {18, 15}};
  m.FillPolygons(255, pts, 7);
  EXPECT_FALSE(m.HasNoSelection());
  expectBox(m, 2, 2, 5, 5);
}

TEST(Mask, SpansOutsideRowsAreSkipped) {
  TIEMask m;
  m.Prepare(16, 4, 8);
  EXPECT_EQ(m.SetSpan(9, 2, 5, -1), 0);
  EXPECT_EQ(m.SetSpan(9, 2, 5, 4), 0);
  EXPECT_EQ(countSelected(m), 0);
  EXPECT_EQ(m.SetSpan(9, -5, 40, 1), 16);
  EXPECT_EQ(m.GetValue(15, 1), 9);
  TIEMask b;
  b.Prepare(20, 1, 1);
  EXPECT_EQ(b.SetSpan(1, 3, 17, 0), 15);
  EXPECT_FALSE(b.IsSelected(2, 0));
  EXPECT_TRUE(b.IsSelected(3, 0));
  EXPECT_TRUE(b.IsSelected(17, 0));
  EXPECT_FALSE(b.IsSelected(18, 0));
  b.SetSpan(0, 5, 9, 0);
  EXPECT_FALSE(b.IsSelected(7, 0));
  EXPECT_TRUE(b.IsSelected(10, 0));
}

TEST(Mask, AllSetFollowsWrittenValues) {
  for (int bits : {1, 8}) {
    TIEMask m;
    m.Prepare(10, 3, bits);
    m.FillAll(255);
    EXPECT_TRUE(m.GetAllSet()) << bits;
    m.SetValue(1, 1, bits == 1 ? 1 : 255);
    EXPECT_TRUE(m.GetAllSet()) << bits;
    m.SetValue(1, 1, 0);
    EXPECT_FALSE(m.GetAllSet()) << bits;
    m.FillAll(0);
    EXPECT_FALSE(m.GetAllSet()) << bits;
    m.FillAll(255);
    m.SetSpan(0, 0, 2, 0);
    EXPECT_FALSE(m.GetAllSet()) << bits;
    m.RecomputeFull();
    EXPECT_FALSE(m.GetAllSet()) << bits;
  }
  // Width 10: only the first byte and bits of pixels 8 and 9 count.
  TIEMask m;
  m.Prepare(10, 2, 1);
  for (int y = 0; y < 2; ++y) {
    m.RowAddress(y)[0] = 0xFF;
    m.RowAddress(y)[1] = 0xC0;
  }
  m.RecomputeFull();
  EXPECT_TRUE(m.GetAllSet());
  m.RowAddress(1)[1] = 0x80;
  m.RecomputeFull();
  EXPECT_FALSE(m.GetAllSet());
}

TEST(Mask, MoveByClipsOrLimits) {
  for (int bits : {1, 8}) {
    TIEMask m;
    m.Prepare(12, 6, bits);
    for (int x = 2; x <= 4; ++x) m.SetValue(x, 1, 255);
    int dx = -5, dy = 0;
    m.MoveBy(dx, dy, false);
    EXPECT_EQ(dx, -2) << bits;
    expectBox(m, 0, 1, 2, 1);
    EXPECT_TRUE(m.IsSelected(0, 1));
    EXPECT_FALSE(m.IsSelected(3, 1));
    dx = 10;
    dy = 2;
    m.MoveBy(dx, dy, true);  // the part leaving the mask is cut
    EXPECT_EQ(dx, 10);
    EXPECT_TRUE(m.IsSelected(10, 3)) << bits;
    EXPECT_TRUE(m.IsSelected(11, 3)) << bits;
    EXPECT_EQ(countSelected(m), 2) << bits;
  }
}

TEST(Mask, ChangeSizeKeepsTopLeft) {
  TIEMask m;
  m.Prepare(10, 10, 8);
  m.SetValue(1, 1, 7);
  m.SetValue(8, 8, 7);
  m.ChangeSize(5, 4);
  EXPECT_EQ(m.GetValue(1, 1), 7);
  expectBox(m, 1, 1, 4, 3);
  m.ChangeSize(12, 12);
  EXPECT_EQ(m.GetValue(1, 1), 7);
  EXPECT_EQ(m.GetValue(8, 8), 0);
  // A mask with rows but no columns (as an empty picture's alpha gives) grows
  // from nothing.
  m.Prepare(0, 6, 8);
  m.ChangeSize(3, 6);
  EXPECT_EQ(m.GetValue(2, 5), 0);
}

// A wider mask's new columns are unselected although FillAll set the bytes
// (and, at one bit, the bits) past the old width.
TEST(Mask, ChangeSizeSelectsNoNewColumn) {
  for (const int32_t bits : {1, 8})
    for (const int32_t w : {3, 10, 13}) {
      TIEMask m;
      m.Prepare(w, 4, bits);
      m.FillAll(255);
      m.ChangeSize(w + 30, 5);
      for (int32_t y = 0; y < 4; ++y) {
        EXPECT_NE(m.GetValue(w - 1, y), 0) << bits << " " << w;
        for (int32_t x = w; x < w + 30; ++x) ASSERT_EQ(m.GetValue(x, y), 0) << bits << " " << w << " " << x;
      }
      EXPECT_EQ(m.GetValue(0, 4), 0);
    }
}

// Sizes past a row length or the machine's memory raise and keep the mask.
TEST(Mask, SizesBeyondMemoryAreRefused) {
  struct Case { int32_t w, h, bits; bool prepare; } cases[] = {
      {INT32_MAX, INT32_MAX, 8, true}, {INT32_MAX, INT32_MAX, 8, false},
      {16, 2, INT32_MAX, true}, {INT32_MAX, 2, 64, true},
  };
  for (const auto& c : cases) {
    TIEMask m;
    m.Prepare(4, 3, 8);
    m.SetValue(3, 2, 9);
    if (c.prepare)
      EXPECT_THROW(m.Prepare(c.w, c.h, c.bits), EOutOfMemory) << c.w << "x" << c.h << "x" << c.bits;
    else
      EXPECT_THROW(m.ChangeSize(c.w, c.h), EOutOfMemory) << c.w << "x" << c.h;
    EXPECT_EQ(m.GetWidth(), 4);
    EXPECT_EQ(m.GetValue(3, 2), 9);
  }
}

TEST(Mask, CopySelectedPixels) {
  auto src = TIEBitmap::CreateSized(4, 4, ie24RGB);
  auto dst = TIEBitmap::CreateSized(4, 4, ie24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      src->WriteRGBAt(x, y, TRGB{200, 200, 200});
      dst->WriteRGBAt(x, y, TRGB{100, 100, 100});
    }
  TIEMask m;
  m.Prepare(4, 4, 8);
  m.SetValue(1, 1, 128);
  m.SetValue(2, 1, 255);
  m.CopySelectedPixels(dst.get(), src.get(), false, false, true);
  EXPECT_EQ(dst->ReadRGBAt(1, 1).g, 150);  // halfway
  EXPECT_EQ(dst->ReadRGBAt(2, 1).g, 199);  // (100 * 255) >> 8
  EXPECT_EQ(dst->ReadRGBAt(0, 0).g, 100);
  EXPECT_EQ(dst->ReadAlphaAt(1, 1), 128);
  EXPECT_EQ(dst->ReadAlphaAt(2, 1), 255);
  EXPECT_EQ(dst->ReadAlphaAt(0, 0), 255);  // outside the box

  // 1-bit mask, box-sized source written into the full picture.
  auto piece = TIEBitmap::CreateSized(2, 1, ie8g);
  piece->WriteByteAt(0, 0, 11);
  piece->WriteByteAt(1, 0, 22);
  auto full = TIEBitmap::CreateSized(6, 3, ie8g);
  full->Fill(0);
  TIEMask bits;
  bits.Prepare(6, 3, 1);
  bits.SetValue(3, 2, 1);
  bits.SetValue(4, 2, 1);
  bits.CopySelectedPixels(full.get(), piece.get(), false, true, false);
  EXPECT_EQ(full->ReadByteAt(3, 2), 11);
  EXPECT_EQ(full->ReadByteAt(4, 2), 22);
  EXPECT_EQ(full->ReadByteAt(2, 2), 0);

  // A source whose alpha channel a host reallocated to one pixel: the rows
  // past it read as opaque, the one pixel as the host wrote it.
  auto small = TIEBitmap::CreateSized(4, 4, ie24RGB);
  small->GetAlphaBitmap()->Fill(0);
  ASSERT_TRUE(small->AlphaChannel()->Allocate(1, 1, ie8g));
  small->AlphaChannel()->Fill(9);
  auto into = TIEBitmap::CreateSized(4, 4, ie24RGB);
  TIEMask most;
  most.Prepare(4, 4, 8);
  most.SetValue(0, 0, 255);
  most.SetValue(0, 3, 255);
  most.CopySelectedPixels(into.get(), small.get(), false, false, true);
  EXPECT_EQ(into->ReadAlphaAt(0, 0), 9);
  EXPECT_EQ(into->ReadAlphaAt(0, 3), 255);
}

TEST(Mask, DrawingOntoBitmaps) {
  TIEMask m;
  m.Prepare(4, 4, 1);
  m.SetValue(1, 1, 1);
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(8, 8);
  m.ShadeUnselected(bmp, 0, 0, 8, 8, 0, 0, 4, 4);
  EXPECT_EQ(bmp.ScanLine(0)[0], 97);      // unselected, even
  EXPECT_EQ(bmp.ScanLine(0)[3], 0);       // odd position stays
  EXPECT_EQ(bmp.ScanLine(2)[2 * 3], 0);   // selected (2, 2) -> mask (1, 1)
  TBitmap canvasBmp;
  canvasBmp.SetPixelFormat(pf24bit);
  canvasBmp.SetSize(4, 4);
  m.PaintInverted(canvasBmp.Canvas(), 0, 0, 4, 4, 0, 0, 4, 4);
  EXPECT_EQ(canvasBmp.ScanLine(1)[3], 255);
  EXPECT_EQ(canvasBmp.ScanLine(0)[0], 0);
  m.PaintOutline(canvasBmp.Canvas(), 0, 0, 4, 4, 0, 0, 4, 4, 0, clRed, clBlue);
  EXPECT_NE(canvasBmp.Canvas().Pixel(1, 1), static_cast<TColor>(clWhite));
}

TEST(Mask, CopySelectedPixelsStaysInsideSmallerPictures) {
  TIEMask m;
  m.Prepare(10, 10, 8);
  m.FillAll(255);
  m.RecomputeBounds();
  auto src = TIEBitmap::CreateSized(10, 10, ie8g);
  src->Fill(9);
  auto small = TIEBitmap::CreateSized(4, 3, ie8g);
  small->Fill(0);
  m.CopySelectedPixels(small.get(), src.get(), false, false, true);
  EXPECT_EQ(small->ReadByteAt(3, 2), 8);  // 0 + (9 * 255) >> 8
  EXPECT_EQ(small->ReadAlphaAt(3, 2), 255);
  m.CopySelectedPixels(src.get(), small.get(), false, true, true);
  EXPECT_EQ(src->ReadByteAt(5, 5), 9);
}

// Selected pixels of every format: a 1-bit mask copies the whole pixel where
// its bit is set, an 8-bit mask weighs 24-bit, grey and palette bytes, copies
// a 1-bit pixel where it is not 0 and leaves other formats alone; the box-
// sized source is read from the box's corner, also at one bit per pixel.
TEST(Mask, CopySelectedPixelsOfEveryFormat) {
  const TIEBitmapPixelFormat formats[] = {ie1g, ie8p, ie8g, ieGray16, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ieRGB32};
  const auto pixel = [](TIEBitmap& b, int32_t x, int32_t y) {
    const int32_t bits = b.GetBitsPerPixel();
    const uint8_t* r = b.Scanline(y);
    if (bits == 1) return std::vector<uint8_t>{uint8_t((r[x >> 3] >> (7 - (x & 7))) & 1)};
    return std::vector<uint8_t>(r + x * bits / 8, r + (x + 1) * bits / 8);
  };
  for (const int32_t maskBits : {1, 8})
    for (const TIEBitmapPixelFormat f : formats) {
      SCOPED_TRACE(std::to_string(maskBits) + " bit mask, format " + std::to_string(int(f)));
      TIEBitmap piece(3, 2, f), full(12, 5, f);
      for (int32_t y = 0; y < 2; ++y) std::memset(piece.Scanline(y), 0xE7, static_cast<size_t>(piece.GetRowLength()));
      for (int32_t y = 0; y < 5; ++y) std::memset(full.Scanline(y), 0x10, static_cast<size_t>(full.GetRowLength()));
      piece.GetAlphaBitmap()->Fill(200);
      const std::vector<uint8_t> at9 = pixel(full, 9, 1), at11 = pixel(full, 11, 2), at10 = pixel(full, 10, 1),
                                 at8 = pixel(full, 8, 1);
      TIEMask m;
      m.Prepare(12, 5, maskBits);
      m.SetValue(9, 1, maskBits == 1 ? 1 : 128);   // box corner: piece (0, 0)
      m.SetValue(11, 2, maskBits == 1 ? 1 : 255);  // piece (2, 1)
      m.CopySelectedPixels(&full, &piece, false, true, true);
      EXPECT_EQ(pixel(full, 10, 1), at10) << "unselected";
      EXPECT_EQ(pixel(full, 8, 1), at8) << "left of the box";
      const bool weighs = f == ie24RGB || f == ie8g || f == ie8p;
      std::vector<uint8_t> half = at9, most = at11;
      const std::vector<uint8_t> src0 = pixel(piece, 0, 0), src2 = pixel(piece, 2, 1);
      for (size_t i = 0; i < half.size(); ++i) {
        half[i] = uint8_t(at9[i] + (((src0[i] - at9[i]) * 128) >> 8));
        most[i] = uint8_t(at11[i] + (((src2[i] - at11[i]) * 255) >> 8));
      }
      if (maskBits == 1 || f == ie1g) {
        EXPECT_EQ(pixel(full, 9, 1), src0);
        EXPECT_EQ(pixel(full, 11, 2), src2);
      } else {
        EXPECT_EQ(pixel(full, 9, 1), weighs ? half : at9);
        EXPECT_EQ(pixel(full, 11, 2), weighs ? most : at11);
      }
      EXPECT_EQ(full.ReadAlphaAt(9, 1), maskBits == 1 ? 200 : 128);
      EXPECT_EQ(full.ReadAlphaAt(11, 2), 200);
      EXPECT_EQ(full.ReadAlphaAt(10, 1), 0);
      EXPECT_EQ(full.ReadAlphaAt(8, 1), 255);
      EXPECT_FALSE(full.AlphaChannel()->GetAllOpaque());
    }
}

// The outline is the selected pixels with a clear neighbour, and those on the
// drawing's edge that show the box's edge; dashed in runs of four along the
// diagonal, moved by the phase. Zoomed twice, the outline is two pixels deep
// where the neighbours are clear.
TEST(Mask, OutlineIsDashedAlongTheDiagonal) {
  TIEMask m;
  m.Prepare(4, 4, 1);
  for (int32_t y = 0; y < 3; ++y) m.SetSpan(1, 0, 2, y);
  m.RecomputeBounds();
  struct Case {
    int32_t zoom, phase;
  } cases[] = {{1, 0}, {1, 5}, {2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << ", phase " << c.phase);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(10, 10);
    for (int32_t y = 0; y < 10; ++y) std::memset(bmp.ScanLine(y), 255, 30);
    const int32_t size = 4 * c.zoom;
    m.PaintOutline(bmp.Canvas(), 1, 1, size, size, 0, 0, 4, 4, c.phase, clRed, clBlue);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        const int32_t bx = x - 1, by = y - 1;  // drawing position
        const bool selected = bx >= 0 && by >= 0 && bx < 3 * c.zoom && by < 3 * c.zoom;
        const bool edge = selected && (bx == 0 || by == 0 || bx == 3 * c.zoom - 1 || by == 3 * c.zoom - 1);
        TColor want = clWhite;
        if (edge) want = ((x + y + c.phase) & 7) < 4 ? clBlue : clRed;
        EXPECT_EQ(bmp.Canvas().Pixel(x, y), want) << x << "," << y;
      }
  }
}

// Unselected pixels are shaded on the even squares of the drawn area; a
// drawing that starts left of or above the bitmap is cut, its source moving
// by the cut part at the zoom, and shows what the whole drawing shows there.
TEST(Mask, ShadeOfADrawingCutAtTheBitmapsEdge) {
  TIEMask m;
  m.Prepare(4, 4, 8);
  m.SetValue(1, 1, 200);
  m.SetValue(3, 2, 9);
  for (const auto& [xDest, yDest] : {std::pair{0, 0}, std::pair{-2, 0}, std::pair{0, -4}, std::pair{-6, -2}}) {
    SCOPED_TRACE(testing::Message() << xDest << "," << yDest);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(8, 8);
    m.ShadeUnselected(bmp, xDest, yDest, 8, 8, 0, 0, 4, 4);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t bx = x - xDest, by = y - yDest;  // position in the whole drawing
        const bool shown = bx < 8 && by < 8;
        const bool selected = m.GetValue(bx / 2, by / 2) != 0;
        const uint8_t want = shown && !selected && ((x + y) & 1) == 0 ? 97 : 0;
        EXPECT_EQ(bmp.ScanLine(y)[3 * x], want) << x << "," << y;
      }
  }
}
