/*
 * Draws on small in-memory bitmaps through their canvases and checks the result pixel by pixel, or
 * byte by byte where the storage format matters. Most tests follow one path: size a bitmap, set
 * pen, brush, font or clip on its canvas, draw, then read back through PixelColor, ScanLine or the
 * ink's bounding box. Canvas settings and the pen position persist between calls, so the order of
 * statements within a test matters. The colour and font record tests need no bitmap, and the text
 * tests compare against measured extents rather than fixed glyph sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/graphics.h"

namespace {

// The tests count on a bitmap fresh from here reading as black, which is why clBlack stands for
// "not drawn" in their checks.
void Make(TBitmap& b, TPixelFormat pf, int w, int h) {
  b.SetPixelFormat(pf);
  b.SetSize(w, h);
}

// Bounding box of the pixels that differ from `background`.
TRect InkBox(const TBitmap& b, TColor background) {
  // Starts inside out, so the first differing pixel sets all four sides. With no ink it stays that
  // way, Left at the width and Right at 0. Right and Bottom are exclusive: a single pixel at (3,
  // 2) gives (3, 2, 4, 3).
  TRect r{b.Width(), b.Height(), 0, 0};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.PixelColor(x, y) != background) {
        r.Left = std::min(r.Left, x);
        r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x + 1);
        r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r;
}

}  // namespace

TEST(GraphicsColour, SystemColoursAndPlainValues) {
  // Red sits in the lowest byte of a colour value, blue in the third.
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FFu);
  EXPECT_EQ(ColorToRGB(clBtnFace), RGB(240, 240, 240));
  EXPECT_EQ(ColorToRGB(clWindow), RGB(255, 255, 255));
  EXPECT_EQ(ColorToRGB(clWindowText), 0u);
  // The top byte is a marker, not part of the colour, and is dropped.
  EXPECT_EQ(ColorToRGB(0x02123456), 0x123456u);
  EXPECT_EQ(GetRValue(ColorToRGB(clHighlight)), 51);
}

TEST(GraphicsCanvas, FillRectWritesExactPixelsInEveryFormat) {
  const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};
  for (TPixelFormat pf : formats) {
    TBitmap b;
    Make(b, pf, 9, 5);
    // The read-back must match exactly, so the colour has to be one the format can hold; one bit
    // per pixel leaves room for two.
    TColor colour = pf == pf1bit ? clWhite : clRed;
    b.Canvas().Brush().Color = colour;
    // Right and bottom are exclusive: columns 1 to 7 of rows 1 and 2. At one bit per pixel the
    // span starts inside the first byte of the row, so its neighbour at column 0 must survive.
    b.Canvas().FillRect(Rect(1, 1, 8, 3));
    SCOPED_TRACE(testing::Message() << "format " << pf);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) {
        bool inside = x >= 1 && x < 8 && y >= 1 && y < 3;
        TColor want = inside ? colour : clBlack;
        ASSERT_EQ(b.PixelColor(x, y), want) << x << "," << y;
      }
  }
  // pf24bit bytes exactly, and a paletted fill takes the nearest entry.
  TBitmap c;
    Make(c, pf24bit, 2, 1);
  c.Canvas().Brush().Color = static_cast<TColor>(RGB(1, 2, 3));
  c.Canvas().FillRect(Rect(0, 0, 1, 1));
  // Bytes are stored blue, green, red, so RGB(1, 2, 3) reads 3, 2, 1. The fourth byte belongs to
  // the next pixel, outside the fill.
  EXPECT_EQ(c.ScanLine(0)[0], 3);
  EXPECT_EQ(c.ScanLine(0)[1], 2);
  EXPECT_EQ(c.ScanLine(0)[2], 1);
  EXPECT_EQ(c.ScanLine(0)[3], 0);
  TBitmap p;
    Make(p, pf8bit, 2, 1);
  std::vector<TRGBQuad> pal(256);
  // Quads are ordered blue, green, red, reserved. This red of 250 is 5 away from clRed, while the
  // other entries are black and 255 away, so index 9 must win.
  pal[9] = {0, 0, 250, 0};
  p.SetPalette(pal);
  p.Canvas().Brush().Color = clRed;
  p.Canvas().FillRect(Rect(0, 0, 2, 1));
  EXPECT_EQ(p.ScanLine(0)[0], 9);
}

TEST(GraphicsCanvas, ShapesOutlineWithPenAndFillWithBrush) {
  for (bool direct : {false, true}) {
    TBitmap b;
    Make(b, direct ? pf32bit : pf24bit, 8, 6);
    TCanvas& c = b.Canvas();
    c.Pen().Color = clBlue;
    c.Brush().Color = clYellow;
    // The outline lies inside the rectangle: with exclusive edges 7 and 5, its right and bottom
    // sides fall on column 6 and row 4.
    c.Rectangle(1, 1, 7, 5);
    SCOPED_TRACE(direct ? "pf32bit" : "pf24bit");
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        bool in = x >= 1 && x < 7 && y >= 1 && y < 5;
        bool edge = in && (x == 1 || x == 6 || y == 1 || y == 4);
        ASSERT_EQ(b.PixelColor(x, y), edge ? clBlue : in ? clYellow : clBlack) << x << "," << y;
      }
    if (direct) {
      // Drawn pixels get a zero fourth byte, others keep theirs.
      EXPECT_EQ(b.ScanLine(2)[2 * 4 + 3], 0);
    }
  }
  // A horizontal line covers its start and stops before its end point.
  TBitmap l;
    Make(l, pf24bit, 8, 3);
  l.Canvas().Pen().Color = clWhite;
  l.Canvas().MoveTo(1, 1);
  l.Canvas().LineTo(6, 1);
  EXPECT_EQ(InkBox(l, clBlack), Rect(1, 1, 6, 2));
  EXPECT_EQ(l.Canvas().PenPos(), Point(6, 1));
}

TEST(GraphicsCanvas, FourthByteOfUntouchedPixelsSurvivesDrawing) {
  TBitmap b;
    Make(b, pf32bit, 6, 6);
  // Marks the fourth byte of every pixel with a value drawing would not leave there by itself.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) b.ScanLine(y)[x * 4 + 3] = 0x7F;
  b.Canvas().Pen().Color = clWhite;
  // A clear brush leaves the inside of the ellipse undrawn, so the centre pixel has to keep its
  // mark.
  b.Canvas().Brush().Style = bsClear;
  b.Canvas().Ellipse(0, 0, 6, 6);
  EXPECT_EQ(b.ScanLine(3)[3 * 4 + 3], 0x7F);  // centre: not drawn
}

TEST(GraphicsCanvas, ClipAndPaletteIndicesOfUntouchedPixels) {
  TBitmap b;
    Make(b, pf8bit, 6, 4);
  std::vector<TRGBQuad> pal(256);
  pal[3] = {0, 0, 0, 0};  // a second black
  pal[255] = {255, 255, 255, 0};
  b.SetPalette(pal);
  // Fills the bitmap with the second black. Turning untouched pixels into colours and back could
  // yield index 0, also black, which PixelColor would not reveal; hence the checks on raw indices.
  for (int y = 0; y < 4; ++y) std::memset(b.ScanLine(y), 3, 6);
  TCanvas& c = b.Canvas();
  c.SetClipRect(Rect(0, 0, 3, 4));
  c.Pen().Color = clWhite;
  c.MoveTo(0, 1);
  c.LineTo(6, 1);  // through Cairo: only the changed pixels are written back
  EXPECT_EQ(c.ClipRect(), Rect(0, 0, 3, 4));
  EXPECT_EQ(b.ScanLine(1)[0], 255);
  EXPECT_EQ(b.ScanLine(1)[2], 255);
  EXPECT_EQ(b.ScanLine(1)[3], 3);  // clipped away
  EXPECT_EQ(b.ScanLine(0)[0], 3);  // untouched index survives
  // The fill below lies outside the clip of columns 0 to 2, so the clip has to go first. Of that
  // rectangle only pixel (5, 3) is on the bitmap.
  c.ResetClip();
  c.Brush().Color = clWhite;
  c.FillRect(Rect(5, 3, 9, 9));
  EXPECT_EQ(b.ScanLine(3)[5], 255);
}

TEST(GraphicsCanvas, DrawCopiesWithTransparencyAndStretch) {
  TBitmap src;
    Make(src, pf24bit, 2, 2);
  src.SetPixelColor(0, 0, clRed);
  src.SetPixelColor(1, 0, clLime);
  src.SetPixelColor(0, 1, clBlue);  // bottom-left: the automatic transparent colour
  src.SetPixelColor(1, 1, clWhite);
  TBitmap dst;
    Make(dst, pf24bit, 6, 6);
  // Doubling turns each source pixel into a 2 by 2 block: (2, 1) comes from source (1, 0), and (0,
  // 2) from source (0, 1). Blue is copied here because transparency is not yet switched on.
  dst.Canvas().StretchDraw(Rect(0, 0, 4, 4), src);
  EXPECT_EQ(dst.PixelColor(1, 1), clRed);
  EXPECT_EQ(dst.PixelColor(2, 1), clLime);
  EXPECT_EQ(dst.PixelColor(3, 3), clWhite);
  EXPECT_EQ(dst.PixelColor(0, 2), clBlue);
  EXPECT_EQ(dst.PixelColor(4, 4), clBlack);

  // Same size and format: copied as it is, cut at the edges and the clip.
  TBitmap d1;
  Make(d1, pf24bit, 3, 3);
  d1.Canvas().SetClipRect(Rect(0, 0, 3, 2));
  // Shifted left by one, source column 1 lands on column 0 and nothing reaches column 1. Source
  // row 1 would land on row 2, which the clip excludes.
  d1.Canvas().Draw(-1, 1, src);
  EXPECT_EQ(d1.PixelColor(0, 1), clLime);
  EXPECT_EQ(d1.PixelColor(1, 1), clBlack);
  EXPECT_EQ(d1.PixelColor(0, 2), clBlack);  // clipped

  src.SetTransparent(true);
  TBitmap d2;
    Make(d2, pf8bit, 3, 3);
  // Source (0, 1) is the blue pixel and falls on (1, 2), which therefore keeps its black.
  d2.Canvas().Draw(1, 1, src);
  EXPECT_EQ(d2.PixelColor(1, 1), clRed);
  EXPECT_EQ(d2.PixelColor(1, 2), clBlack);  // transparent pixel left alone
  EXPECT_EQ(d2.PixelColor(2, 2), clWhite);
}

TEST(GraphicsText, ExtentsGrowWithSizeAndIgnoreEscapement) {
  TBitmap b;
    Make(b, pf24bit, 4, 4);
  TCanvas& c = b.Canvas();
  c.Font().SetName("Arial");  // absent here: a metric-compatible face stands in
  TSize last{0, 0};
  for (int size : {8, 12, 20, 36}) {
    c.Font().SetSize(size);
    TSize s = c.TextExtent("Watermark");
    EXPECT_GT(s.cx, last.cx) << size;
    EXPECT_GT(s.cy, last.cy) << size;
    // A negative height measures the characters without the cell's internal leading, so the cell
    // is at least that tall.
    EXPECT_GE(s.cy, -c.Font().Height());
    last = s;
  }
  c.Font().SetHeight(-20);
  TSize flat = c.TextExtentW(u"Watermark");
  EXPECT_EQ(flat, c.TextExtent("Watermark"));
  // Angles are in tenths of a degree, so this is a quarter turn. The extent is that of the
  // unturned text.
  c.Font().SetOrientation(900);
  EXPECT_EQ(c.TextExtentW(u"Watermark"), flat);
  // Empty text has no width but still the height of a line.
  EXPECT_EQ(c.TextExtent("").cx, 0);
  EXPECT_GT(c.TextExtent("").cy, 0);
  // A positive height is the cell height.
  c.Font().SetHeight(30);
  EXPECT_NEAR(c.TextExtent("x").cy, 30, 1);
  // Malformed text and lone surrogates are measured, not rejected.
  EXPECT_GT(c.TextExtent("a\xff" "b").cx, 0);
  EXPECT_GT(c.TextExtentW(std::u16string(1, char16_t(0xD800))).cx, 0);
}

TEST(GraphicsText, OpaqueAndClearBackgrounds) {
  TBitmap b;
    Make(b, pf24bit, 120, 40);
  TCanvas& c = b.Canvas();
  c.Font().SetHeight(-16);
  c.Font().SetColor(clWhite);
  c.Brush().Color = clBlue;
  TSize s = c.TextExtent("Hello");
  c.TextOut(10, 5, "Hello");
  // The whole text cell is painted: brush colour or ink, nothing outside.
  EXPECT_EQ(InkBox(b, clBlack), Rect(10, 5, 10 + s.cx, 5 + s.cy));
  EXPECT_EQ(c.PenPos(), Point(10 + s.cx, 5));

  TBitmap t;
    Make(t, pf24bit, 120, 40);
  t.Canvas().Font().SetHeight(-16);
  t.Canvas().Font().SetColor(clWhite);
  t.Canvas().Brush().Style = bsClear;
  t.Canvas().TextOut(10, 5, "Hello");
  TRect ink = InkBox(t, clBlack);
  EXPECT_FALSE(ink.IsEmpty());
  // The slack of a pixel or two allows for glyphs that overhang their cell.
  EXPECT_GT(ink.Left, 10 - 2);
  EXPECT_LT(ink.Width(), s.cx + 2);
  EXPECT_LT(ink.Height(), s.cy);  // only glyph pixels, not the cell
  // Without anti-aliasing the ink is two-level.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      TColor p = t.PixelColor(x, y);
      ASSERT_TRUE(p == clBlack || p == clWhite) << x << "," << y;
    }
}

TEST(GraphicsText, EscapementTurnsTextCounterClockwise) {
  TBitmap b;
    Make(b, pf24bit, 200, 200);
  TCanvas& c = b.Canvas();
  c.Font().SetHeight(-20);
  c.Font().SetColor(clWhite);
  c.Brush().Style = bsClear;
  TSize s = c.TextExtent("Rotated text");
  c.Font().SetOrientation(900);
  c.TextOut(50, 180, "Rotated text");
  // At 90 degrees the text runs upwards from (50, 180), its cell to the right.
  TRect ink = InkBox(b, clBlack);
  // The quarter turn swaps the extents: the cell spans s.cy to the right of x = 50 and s.cx
  // upwards from y = 180, with one pixel allowed for rounding.
  EXPECT_GE(ink.Left, 50 - 1);
  EXPECT_LE(ink.Right, 50 + s.cy + 1);
  EXPECT_LE(ink.Bottom, 180 + 1);
  EXPECT_GE(ink.Top, 180 - s.cx - 1);
  EXPECT_GT(ink.Height(), ink.Width());

  // 8-bit canvas with a grey ramp: white ink lands on entry 255.
  TBitmap g;
    Make(g, pf8bit, 100, 40);
  std::vector<TRGBQuad> grey(256);
  // Index equals brightness, so a smoothed edge would show up as an index between 0 and 255 and be
  // counted in `other`.
  for (int i = 0; i < 256; ++i) grey[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  g.SetPalette(grey);
  g.Canvas().Font().SetHeight(-20);
  g.Canvas().Font().SetColor(clWhite);
  g.Canvas().Brush().Style = bsClear;
  g.Canvas().TextOutW(2, 2, u"Ink");
  int ink255 = 0, other = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      uint8_t v = g.ScanLine(y)[x];
      ink255 += v == 255;
      other += v != 255 && v != 0;
    }
  EXPECT_GT(ink255, 20);
  EXPECT_EQ(other, 0);
}

TEST(GraphicsFont, LogFontRoundTripAndSizes) {
  TFont f;
  // Heights follow size * 96 / 72, rounded and negated: 8 gives 10.67 and so -11, 12 gives -16, 9
  // gives -12.
  EXPECT_EQ(f.Height(), -11);
  EXPECT_EQ(f.Size(), 8);
  f.SetSize(12);
  EXPECT_EQ(f.Height(), -16);
  f.SetSize(9);
  EXPECT_EQ(f.Height(), -12);

  // Zeroed first because the whole record is compared with memcmp, including the bytes behind the
  // face name.
  TLogFontA lf{};
  lf.lfHeight = -27;
  lf.lfWidth = 11;
  // Escapement and orientation differ on purpose: Orientation() must report the escapement, while
  // the round trip must still return 300.
  lf.lfEscapement = 450;
  lf.lfOrientation = 300;
  // A weight of 600 is not reported as fsBold below, yet must come back unchanged instead of being
  // reduced to 400 or 700.
  lf.lfWeight = 600;
  lf.lfItalic = 1;
  lf.lfStrikeOut = 1;
  lf.lfCharSet = 238;
  lf.lfOutPrecision = 3;
  lf.lfClipPrecision = 2;
  lf.lfQuality = 4;
  lf.lfPitchAndFamily = 2 | 0x20;
  std::strcpy(lf.lfFaceName, "Times New Roman");
  f.SetLogFont(lf);
  EXPECT_EQ(f.Name(), "Times New Roman");
  EXPECT_EQ(f.Orientation(), 450);
  EXPECT_EQ(f.Style(), fsItalic | fsStrikeOut);
  EXPECT_EQ(f.Pitch(), fpVariable);
  TLogFontA back = f.GetLogFont();
  EXPECT_EQ(std::memcmp(&back, &lf, sizeof lf), 0);

  TFont copy;
  copy.Assign(&f);
  back = copy.GetLogFont();
  EXPECT_EQ(std::memcmp(&back, &lf, sizeof lf), 0);

  // A face name without terminator in a record read from a file.
  std::memset(lf.lfFaceName, 'A', sizeof lf.lfFaceName);
  f.SetLogFont(lf);
  // All 32 characters are taken and reading stops at the end of the array. Written back, the last
  // one gives way to the terminator.
  EXPECT_EQ(f.Name(), std::string(32, 'A'));
  EXPECT_EQ(f.GetLogFont().lfFaceName[31], '\0');

  f.SetStyle(fsBold);
  EXPECT_EQ(f.GetLogFont().lfWeight, 700);
  f.SetStyle(0);
  EXPECT_EQ(f.GetLogFont().lfWeight, 400);
}

TEST(GraphicsCanvas, ExtremeCoordinatesDrawNothingOutside) {
  TBitmap b;
  Make(b, pf24bit, 4, 4);
  TCanvas& c = b.Canvas();
  c.Pen().Width = 1000000000;
  // Corners at both ends of the range make widths of 2^32 - 1, which overflow 32-bit arithmetic.
  c.MoveTo(INT32_MIN, INT32_MIN);
  c.LineTo(INT32_MAX, INT32_MAX);
  c.Pen().Width = 1;
  c.Rectangle(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  c.Ellipse(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
  // Comes after the pen shapes, so it paints over whatever they left. The brush colour is never
  // set here; the final check rests on its default being white.
  c.FillRect(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  // INT32_MIN has no positive counterpart in 32 bits, so it cannot simply be negated to get a
  // size.
  c.Font().SetHeight(INT32_MIN);
  c.TextOut(INT32_MAX - 1, INT32_MIN, "x");
  c.Font().SetHeight(-12);
  c.Font().SetOrientation(INT32_MAX);
  c.TextOut(1, 1, "x");
  // Source and target are the same bitmap, scaled up to the full coordinate range.
  c.StretchDraw(Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), b);
  EXPECT_EQ(b.PixelColor(0, 0), clWhite);  // the brush fill covered the bitmap
}

TEST(GraphicsCanvas, CopyRectWithRectanglesPastTheEdges) {
  TBitmap src;
  Make(src, pf24bit, 3, 3);
  src.SetPixelColor(0, 0, clRed);
  src.SetPixelColor(2, 2, clLime);
  TBitmap dst;
  Make(dst, pf24bit, 3, 3);
  dst.Canvas().CopyRect(Rect(1, 1, 4, 4), src.Canvas(), Rect(0, 0, 3, 3));
  EXPECT_EQ(dst.PixelColor(1, 1), clRed);
  EXPECT_EQ(dst.PixelColor(0, 0), clBlack);
  // The offset is -2 both ways, so only source (2, 2) lands on the bitmap, at (0, 0).
  dst.Canvas().CopyRect(Rect(-2, -2, 1, 1), src.Canvas(), Rect(0, 0, 3, 3));
  EXPECT_EQ(dst.PixelColor(0, 0), clLime);
  // Nothing is checked after these two calls; they only have to return, one with both rectangles
  // off the bitmaps, the other shrinking a source of nearly 2^32 pixels a side to 3.
  dst.Canvas().CopyRect(Rect(INT32_MIN, 0, INT32_MIN + 3, 3), src.Canvas(), Rect(INT32_MIN, 0, INT32_MIN + 3, 3));
  dst.Canvas().CopyRect(Rect(0, 0, 3, 3), src.Canvas(), Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
}

TEST(GraphicsCanvas, WideBitmapsAreDrawnInTiles) {
  // Wider than one Cairo surface may be: the line must reach the far end.
  TBitmap b;
  Make(b, pf8bit, 40000, 2);
  std::vector<TRGBQuad> pal(256);
  pal[1] = {255, 255, 255, 0};
  b.SetPalette(pal);
  b.Canvas().Pen().Color = clWhite;
  b.Canvas().MoveTo(0, 0);
  // The end point is exclusive, so 39999 is the last pixel drawn. Row 1 has to stay at index 0.
  b.Canvas().LineTo(40000, 0);
  EXPECT_EQ(b.ScanLine(0)[0], 1);
  EXPECT_EQ(b.ScanLine(0)[20000], 1);
  EXPECT_EQ(b.ScanLine(0)[39999], 1);
  EXPECT_EQ(b.ScanLine(1)[39999], 0);
}
