// Layout and painting of the text control with a fixed-pitch font.
#include <gtest/gtest.h>

#include "imaging/view/drawing/cairo_target.h"
#include "tests/imaging/view/text/text_test_support.h"

namespace {

TColor PixelOf(TBitmap& b, int32_t x, int32_t y) { return b.Canvas().Pixel(x, y); }

// The box of margins: the first character sits at the left margin plus one,
// the first line at the top margin plus one; a right-aligned character ends
// two pixels inside the right margin whatever the left margin is.
TEST(TextLayout, MarginsPlaceTheTextArea) {
  const int32_t cw = MonoWidth();
  struct Case {
    std::array<double, 4> margins;
    int32_t w, h, lx, ty, aw;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 200, 100, 1, 1, 198},
      {{10, 10, 10, 10}, 200, 100, 21, 11, 158},
      {{25, 50, 0, 0}, 80, 60, 21, 31, 58},
      // Truncated before the frame pixel is added: -0.5 pixels place it at 1.
      {{-0.25, -0.5, 0, 0}, 200, 100, 1, 1, 198},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lx);
    for (uint8_t align : {uint8_t(0), uint8_t(1)}) {
      auto c = MonoControl("a");
      c->SetMargins(k.margins);
      c->SetSingleFormat(true);
      c->SetAlignment(align);
      TextSurface s(k.w, k.h);
      c->LayoutAndDraw(*s.Canvas, 0, 0, k.w, k.h);
      EXPECT_EQ(c->GetCharY()[0], k.ty);
      if (align == 0)
        EXPECT_EQ(c->GetCharX()[0], k.lx);
      else
        EXPECT_EQ(c->GetCharX()[0] + cw, k.lx + k.aw - 2);
    }
  }
}

TEST(TextLayout, ExtremeSpacingHeightsAndPlacesStayInTheIntegers) {
  // Values near the ends of the integers (a file gave them): positions
  // saturate instead of wrapping (the sanitizers watch the arithmetic).
  struct Case {
    int32_t spacing, fixedHeight, x, y;
  } cases[] = {
      {INT32_MAX, 0, 0, 0},
      {INT32_MIN, 0, 0, 0},
      {0, INT32_MAX - 1, 0, 0},
      {INT32_MAX / 2, INT32_MAX / 2, INT32_MAX - 10, INT32_MAX - 10},
      {-5, INT32_MIN + 1, INT32_MIN + 10, INT32_MIN + 10},
  };
  for (const Case& k : cases) {
    auto c = MonoControl("ab\ncd\nef");
    c->SetLineSpacing(k.spacing);
    c->SetFixedLineHeight(k.fixedHeight);
    c->SetMargins({99.9, 99.9, 99.9, 99.9});
    TextSurface s(60, 60);
    c->LayoutAndDraw(*s.Canvas, k.x, k.y, 60, 60);
    if (k.spacing >= 0 && k.fixedHeight >= 0) {
      EXPECT_GE(c->GetCharY()[6], c->GetCharY()[3]) << k.spacing;
    }
  }
}

TEST(TextLayout, ShownOnlyStopsAtTheFirstLineBelowTheBox) {
  const int32_t cw = MonoWidth();
  std::string text;
  while (text.size() < 20000) text += "abc ";
  auto c = MonoControl(text);
  c->SetCollectText(true);
  c->SetShownOnly(true);
  const int32_t w = 8 * cw + 2;
  TextSurface s(w, 60);
  c->LayoutAndDraw(*s.Canvas, 0, 0, w, 60);
  // A few lines of "abc abc " fit in 60 pixels; the 2,500 others are not laid out.
  EXPECT_LE(c->GetLaidOutText().size(), 5u * 9);
  EXPECT_EQ(c->GetLaidOutText().substr(0, 8), "abc abc ");
  EXPECT_EQ(c->GetCharWidths()[text.size() - 1], 0) << "the last character was measured";
}

TEST(TextLayout, BreaksAfterTheSpaceAndStacksLines) {
  const int32_t cw = MonoWidth();
  auto c = MonoControl("ab cd");
  c->SetLineSpacing(3);
  c->SetCollectText(true);
  // Room for "ab " but not for "ab c": the area is four characters wide.
  const int32_t w = 4 * cw + 2;
  TextSurface s(w, 100);
  c->LayoutAndDraw(*s.Canvas, 0, 0, w, 100);
  EXPECT_EQ(c->GetLaidOutText(), "ab \ncd");
  EXPECT_EQ(c->GetCharY()[2], 1);  // the space stays on the first line
  EXPECT_EQ(c->GetCharX()[3], 1);
  const int32_t lineHeight = c->GetCharHeights()[0];
  EXPECT_GT(lineHeight, 16);
  EXPECT_EQ(c->GetCharY()[3], 1 + lineHeight + 3);
  EXPECT_EQ(c->GetCharY()[4], c->GetCharY()[3]);
  // The caret at the start, with the line's height.
  EXPECT_EQ(c->GetCaretX(), 1);
  EXPECT_EQ(c->GetCaretY(), 1);
  EXPECT_EQ(c->GetCaretHeight(), lineHeight);
}

TEST(TextLayout, LongWordIsCutAndTooWideCharacterEndsTheLayout) {
  const int32_t cw = MonoWidth();
  {
    auto c = MonoControl("abcdefg");
    c->SetCollectText(true);
    const int32_t w = 4 * cw + 2;  // three characters fit, a fourth would touch the edge
    TextSurface s(w, 200);
    c->LayoutAndDraw(*s.Canvas, 0, 0, w, 200);
    EXPECT_EQ(c->GetLaidOutText(), "abc\ndef\ng");
    EXPECT_EQ(c->GetCharX()[3], 1);
    EXPECT_GT(c->GetCharY()[3], c->GetCharY()[2]);
  }
  {
    auto c = MonoControl("ab");
    c->SetCaretPos(2);
    TextSurface s(cw, 50);
    c->LayoutAndDraw(*s.Canvas, 0, 0, cw, 50);
    EXPECT_EQ(c->GetCharX()[1], -1);  // never laid out
  }
}

TEST(TextLayout, EmptyTextPutsTheCaretAtTheAreaStart) {
  auto c = MonoControl("");
  c->SetMargins({10, 10, 10, 10});
  TextSurface s(200, 100);
  s.Canvas->GetFont().SetName(kMonoFont);
  s.Canvas->GetFont().SetHeight(-16);
  c->LayoutAndDraw(*s.Canvas, 0, 0, 200, 100);
  EXPECT_EQ(c->GetCaretX(), 21);
  EXPECT_EQ(c->GetCaretY(), 11);
  EXPECT_EQ(c->GetCaretHeight(), s.Canvas->TextMetrics().tmHeight);
}

TEST(TextLayout, AlignmentsOfALine) {
  const int32_t cw = MonoWidth();
  const int32_t w = 20 * cw + 2;  // an area exactly twenty characters wide
  const int32_t aw = w - 2;
  struct Case {
    uint8_t align;
    int32_t firstX;
  };
  // "abcd" is four characters; right leaves two pixels, centre splits the rest.
  const Case cases[] = {{0, 1}, {1, 1 + aw - (4 * cw + 1) - 1}, {2, 1 + (aw - (4 * cw + 1)) / 2}, {3, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.align));
    auto c = MonoControl("abcd");
    c->SetCaretPos(4);
    c->SetParagraphAlignment(k.align);
    TextSurface s(w, 60);
    c->LayoutAndDraw(*s.Canvas, 0, 0, w, 60);
    EXPECT_EQ(c->GetCharX()[0], k.firstX);
    EXPECT_EQ(c->GetCharX()[3] - c->GetCharX()[0], 3 * cw);  // a single line is never stretched
  }
}

// An alignment past justify is refused: the paragraph keeps its alignment.
TEST(TextLayout, AnUnknownAlignmentLeavesTheParagraphAsItWas) {
  const int32_t cw = MonoWidth();
  const int32_t w = 20 * cw + 2;
  auto c = MonoControl("abcd");
  c->SetCaretPos(4);
  c->SetParagraphAlignment(1);
  c->SetParagraphAlignment(4);
  TextSurface s(w, 60);
  c->LayoutAndDraw(*s.Canvas, 0, 0, w, 60);
  EXPECT_EQ(c->GetCharX()[0], 1 + (w - 2) - (4 * cw + 1) - 1);
}

// An alignment key aligns the caret's paragraph only, though the LF that
// ends it keeps its former format.
TEST(TextLayout, ParagraphAlignmentReachesItsLinesOnly) {
  const int32_t cw = MonoWidth();
  const int32_t w = 20 * cw + 2;
  for (uint16_t key : {uint16_t('R'), uint16_t('E')}) {
    auto c = MonoControl("ab\ncd\nef");
    c->SetCaretPos(4);
    c->KeyDown(key, ssCtrl);
    TextSurface s(w, 100);
    c->LayoutAndDraw(*s.Canvas, 0, 0, w, 100);
    const int32_t right = 1 + (w - 2) - (2 * cw + 1) - 1, centre = 1 + ((w - 2) - (2 * cw + 1)) / 2;
    EXPECT_EQ(c->GetCharX()[0], 1);
    EXPECT_EQ(c->GetCharX()[3], key == 'R' ? right : centre);
    EXPECT_EQ(c->GetCharX()[6], 1);
  }
}

TEST(TextLayout, JustifiedParagraphStretchesAllButItsLastLine) {
  const int32_t cw = MonoWidth();
  auto c = MonoControl("aa bb cc dd ee\nff gg");
  c->SetCollectText(true);
  c->SetCaretPos(0);
  c->SetParagraphAlignment(3);
  c->SetCaretPos(16);
  c->SetParagraphAlignment(3);
  const int32_t w = 10 * cw + 2;  // "aa bb cc " fits, "aa bb cc d" does not
  TextSurface s(w, 200);
  c->LayoutAndDraw(*s.Canvas, 0, 0, w, 200);
  EXPECT_EQ(c->GetLaidOutText(), "aa bb cc \ndd ee\nff gg");
  // First line: "cc" is pushed right, its end close to the area's end.
  EXPECT_GT(c->GetCharX()[7], 1 + 7 * cw);
  EXPECT_GE(c->GetCharX()[7] + cw, 1 + 9 * cw);
  // The last line of each paragraph keeps its natural spacing.
  EXPECT_EQ(c->GetCharX()[12] - c->GetCharX()[9], 3 * cw);
  EXPECT_EQ(c->GetCharX()[19] - c->GetCharX()[15], 4 * cw);
  // The stretched gaps are painted in the characters' background: with a
  // grey background no white column remains between "aa" and "bb".
  auto g = MonoControl("aa bb cc dd");
  g->SetCaretPos(0);
  g->SetParagraphAlignment(3);
  std::vector<TIETextFormat> grey = g->GetFormats();
  for (auto& f : grey) f.BackColor = clGray;
  g->SetFormats(grey);
  TBrush fill;
  fill.Assign(&g->GetFillBrush());
  fill.Color = clWhite;
  g->SetFillBrush(fill);
  TextSurface t(w, 100);
  g->LayoutAndDraw(*t.Canvas, 0, 0, w, 100);
  const int32_t y = g->GetCharY()[0] + 2;
  for (int32_t x = g->GetCharX()[0]; x < g->GetCharX()[6] + cw; ++x) EXPECT_NE(PixelOf(t.Bitmap, x, y), clWhite) << x;
}

// A justified line stretched over a box far wider than the bitmap it is
// drawn on paints its gap's background where the bitmap shows it (its
// spaces are drawn there only, not across the whole box).
TEST(TextLayout, AGapWiderThanTheBitmapIsPaintedWhereItShows) {
  for (const double zoom : {1.0, 0.5}) {
    SCOPED_TRACE(zoom);
    // The long word takes lines of its own: "a " alone is stretched across
    // the box, some 2000 characters wide.
    auto g = MonoControl("a " + std::string(3000, 'b'));
    g->SetCaretPos(0);
    g->SetParagraphAlignment(3);
    g->SetZoom(zoom);
    std::vector<TIETextFormat> grey = g->GetFormats();
    for (auto& f : grey) f.BackColor = clGray;
    g->SetFormats(grey);
    TBrush fill;
    fill.Assign(&g->GetFillBrush());
    fill.Color = clWhite;
    g->SetFillBrush(fill);
    TextSurface t(300, 60);
    g->LayoutAndDraw(*t.Canvas, 0, 0, 2000 * MonoWidth(), 1000);
    ASSERT_GT(g->GetCharX()[1], 300);  // the space stands past the bitmap
    const int32_t y = g->GetCharY()[0] + 1;
    for (int32_t x = g->GetCharX()[0] + MonoWidth() + 1; x < 300; ++x) EXPECT_NE(PixelOf(t.Bitmap, x, y), clWhite) << x;
  }
}

TEST(TextLayout, ZoomDoublesPositionsAndBox) {
  auto plain = MonoControl("ab cd\nef");
  auto zoomed = MonoControl("ab cd\nef");
  zoomed->SetZoom(2.0);
  TextSurface s1(200, 100), s2(400, 200);
  plain->LayoutAndDraw(*s1.Canvas, 0, 0, 200, 100);
  zoomed->LayoutAndDraw(*s2.Canvas, 0, 0, 200, 100);
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(zoomed->GetCharX()[i], 2 * plain->GetCharX()[i]) << i;
    EXPECT_EQ(zoomed->GetCharY()[i], 2 * plain->GetCharY()[i]) << i;
  }
  // The frame covers 2W x 2H pixels.
  EXPECT_EQ(PixelOf(s2.Bitmap, 399, 100), clBlack);
  EXPECT_EQ(PixelOf(s2.Bitmap, 200, 199), clBlack);
  EXPECT_EQ(PixelOf(s1.Bitmap, 199, 50), clBlack);
}

TEST(TextLayout, SelectedCharactersAreInverted) {
  for (double zoom : {1.0, 2.0}) {
    SCOPED_TRACE(zoom);
    auto c = MonoControl("abc");
    c->SetSelStart(1);
    c->SetSelEnd(2);
    c->SetZoom(zoom);
    TextSurface s(static_cast<int32_t>(200 * zoom), static_cast<int32_t>(60 * zoom));
    c->LayoutAndDraw(*s.Canvas, 0, 0, 200, 60);
    const int32_t y = c->GetCharY()[0] + 1;
    // The cell corner of a selected character is the inverted white; the
    // others keep their white background.
    EXPECT_EQ(PixelOf(s.Bitmap, c->GetCharX()[1], y), clBlack);
    EXPECT_EQ(PixelOf(s.Bitmap, c->GetCharX()[0], y), clWhite);
    EXPECT_EQ(PixelOf(s.Bitmap, c->GetCharX()[2], y), clWhite);
    // Some of the selected glyph is drawn in the inverted (white) ink.
    int whites = 0;
    for (int32_t x = c->GetCharX()[1]; x < c->GetCharX()[2]; ++x)
      for (int32_t yy = c->GetCharY()[0]; yy < c->GetCharY()[0] + c->GetCharHeights()[1]; ++yy)
        whites += PixelOf(s.Bitmap, x, yy) == clWhite;
    EXPECT_GT(whites, 0);
  }
}

// With the canvas keeping its colours the format does not set them again:
// the characters after a selection are drawn in the colours before it.
TEST(TextLayout, CharactersAfterASelectionKeepTheCanvasColours) {
  auto c = MonoControl("abcd");
  c->SetKeepCanvasColors(true);
  c->SetSelStart(1);
  c->SetSelEnd(2);
  TextSurface s(200, 60);
  s.Canvas->GetFont().SetColor(clBlack);
  s.Canvas->Brush().SetColor(clWhite);
  c->LayoutAndDraw(*s.Canvas, 0, 0, 200, 60);
  auto count = [&](int32_t i, TColor colour) {
    int n = 0;
    for (int32_t x = c->GetCharX()[i]; x < c->GetCharX()[i + 1]; ++x)
      for (int32_t y = c->GetCharY()[0]; y < c->GetCharY()[0] + c->GetCharHeights()[i]; ++y)
        n += PixelOf(s.Bitmap, x, y) == colour;
    return n;
  };
  EXPECT_GT(count(1, clBlack), count(1, clWhite)) << "the selected character: white ink on black";
  for (int32_t i : {0, 2}) {
    EXPECT_GT(count(i, clWhite), count(i, clBlack)) << i;
    EXPECT_GT(count(i, clBlack), 0) << i;
  }
}

TEST(TextLayout, AutoSizeGrowsTheControlAndStops) {
  auto c = MonoControl("aa bb cc dd ee ff gg hh");
  c->SetAutoSize(true);
  c->SetVisible(true);
  c->SetHasParent(true);
  c->SetCollectText(true);
  const int32_t cw = MonoWidth();
  c->SetBounds(0, 0, 6 * cw + 2, 30);
  c->Paint();
  EXPECT_GT(c->Height(), 30);
  // The run ended at the first line that did not fit.
  EXPECT_EQ(c->GetLaidOutText().find("cc"), std::string::npos);
}

TEST(TextLayout, PaintDrawsIntoTheBufferAndPlacesTheCaret) {
  auto c = MonoControl("hello");
  c->SetBounds(0, 0, 120, 40);
  c->Paint();
  EXPECT_FALSE(c->CaretShown());  // not shown by a host yet
  c->SetVisible(true);
  c->SetHasParent(true);
  c->SetCaretPos(5);
  c->Paint();
  EXPECT_TRUE(c->CaretShown());
  EXPECT_EQ(c->GetPaintBuffer().Width(), 120);
  EXPECT_EQ(c->GetCaretX(), 1 + 5 * MonoWidth());
  int dark = 0;
  for (int32_t x = 1; x < c->GetCaretX(); ++x)
    for (int32_t y = 1; y < 30; ++y) dark += c->GetPaintBuffer().PixelColor(x, y) == clBlack;
  EXPECT_GT(dark, 20);
}

// Memos from streams may carry format indexes beyond their list or no
// format at all: they draw with a format of the list or the default one.
TEST(TextLayout, HostileFormatIndexesAreClamped) {
  auto c = std::make_unique<TIETextControl>();
  ChangeFont(*c, [](TFont& f) { f.SetName(kMonoFont); });
  c->SetText("abc");
  c->SetCharFormats({0, 7, -3});
  c->InitFromText();
  ASSERT_EQ(c->GetFormats().size(), 1u);
  EXPECT_EQ(c->GetFormats()[0].UseCount, 3);
  EXPECT_EQ(c->GetFormats()[0].FontName(), kMonoFont);
  EXPECT_EQ(c->GetCharFormats(), (std::vector<int32_t>{0, 0, 0}));

  TIETextFormat bold = c->GetFormats()[0];
  bold.Style = fsBold;
  std::vector<TIETextFormat> two = c->GetFormats();
  two.push_back(bold);
  c->SetFormats(two);
  c->SetCharFormats({5, -1, 1});
  c->InitFromText();
  EXPECT_EQ(c->GetCharFormats(), (std::vector<int32_t>{1, 0, 1}));

  // A text placed without its indexes still lays out.
  c->SetText("abcdef");
  c->SetCharFormats({});
  TextSurface s(100, 40);
  c->LayoutAndDraw(*s.Canvas, 0, 0, 100, 40);
  EXPECT_GE(c->GetCharX()[5], 0);
}

}  // namespace

namespace {

// Draws on a bitmap and keeps where every text run went, with its font.
class RunRecorder : public TCairoDrawTarget {
public:
  using TCairoDrawTarget::TCairoDrawTarget;
  struct Run {
    int32_t X, Y;
    std::string Text;
    TTextMetric Metric;
  };
  void TextOut(int32_t x, int32_t y, const std::string& text, const TRect* clip) override {
    Runs.push_back({x, y, text, TextMetrics()});
    TCairoDrawTarget::TextOut(x, y, text, clip);
  }
  std::vector<Run> Runs;
};

// Characters of different sizes on one line share its baseline, and no
// character cell reaches below the line into the next one.
TEST(TextLayout, MixedSizesShareTheBaselineInsideTheirLine) {
  auto c = MonoControl("aBc\nde");
  TIETextFormat big = c->GetFormats()[0];
  big.Height = -32;
  c->SetCharFormat(1, big);
  TextSurface s(300, 200);
  RunRecorder rec(s.Bitmap.Canvas());
  TIECanvas canvas(rec, false, true);
  c->LayoutAndDraw(canvas, 0, 0, 300, 200);
  ASSERT_EQ(rec.Runs.size(), 5u);
  const int32_t lineTop = c->GetCharY()[0], nextTop = c->GetCharY()[4];
  EXPECT_EQ(nextTop - lineTop, c->GetCharHeights()[1]);  // the line is as high as its largest character
  const int32_t baseline = rec.Runs[0].Y + rec.Runs[0].Metric.tmAscent;
  for (int k = 0; k < 3; ++k) {
    const auto& r = rec.Runs[static_cast<size_t>(k)];
    EXPECT_EQ(r.Y + r.Metric.tmAscent, baseline) << k;
    EXPECT_GE(r.Y, lineTop) << k;
    EXPECT_LE(r.Y + r.Metric.tmHeight, nextTop) << k;
  }
  EXPECT_GT(rec.Runs[1].Metric.tmHeight, rec.Runs[0].Metric.tmHeight);
  EXPECT_EQ(rec.Runs[3].Y, nextTop);
}

}  // namespace
