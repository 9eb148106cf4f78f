// Layout and painting of the text control: lines broken at spaces, aligned
// from the alignment of their last character, every character on the line's
// common baseline, the caret and the character positions recorded.
#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/view/geometry/geometry.h"
#include "imaging/view/text/text_control.h"

namespace {

constexpr int32_t kNone = -1;

// One character as the font layer draws it: control characters as a space,
// and every other byte as the code point of the same number.
std::string CharText(char ch) {
  const uint8_t c = static_cast<uint8_t>(ch);
  if (c < 31 || c == 127) return " ";
  if (c < 0x80) return std::string(1, ch);
  std::string s;
  s += static_cast<char>(0xC0 | (c >> 6));
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

TColor Inverted(TColor c) { return static_cast<TColor>(~ColorToRGB(c) & 0xFFFFFF); }

}  // namespace

struct TIETextControl::LayoutRun {
  int32_t X = 0, Y = 0;
  int32_t AW = 0, AH = 0, LX = 0, TY = 0;
  int32_t p = 0;
  int32_t lineStart = 0;
  bool measuring = true;
  int32_t lineY = 0, lineHeight = 0, maxLeading = 0, maxDescent = 0;
  int32_t x = 0, ux = 0;
  int32_t prevEnd = 0;
  int32_t breakAt = kNone;
  double factor = 1.0;
  int32_t width = 0;  // of the character measured at the current index
  int32_t lastHeight = 0, lastLeading = 0, lastDescent = 0;
  bool glyphs = false;  // record instead of draw (a zoomed run)
  struct Glyph {
    int32_t x, y;
    char ch;
    int32_t index;
  };
  std::vector<Glyph> list;
};

// ---------------------------------------------------------------------------
void TIETextControl::ApplyCharFormat(int32_t i, TIECanvas& canvas) {
  TFont& font = canvas.GetFont();
  std::string name;
  int32_t height;
  uint8_t style;
  TColor color, back;
  TBrushStyle brushStyle;
  if (SingleFormat) {
    name = Font.Name();
    height = Font.Height();
    style = Font.Style();
    color = Font.Color();
    back = TextBrush.Color;
    brushStyle = TextBrush.Style;
  } else {
    const TIETextFormat& f = FormatOf(i);
    name = f.FontName();
    height = f.Height;
    style = f.Style;
    color = f.Color;
    back = f.BackColor;
    brushStyle = f.BrushStyle <= bsDiagCross ? static_cast<TBrushStyle>(f.BrushStyle) : bsClear;
  }
  if (font.Name() != name) font.SetName(name);
  if (font.Height() != height) font.SetHeight(height);
  if (font.Style() != style) font.SetStyle(style);
  if (!KeepCanvasColors) {
    if (font.Color() != color) font.SetColor(color);
    if (canvas.Brush().Color() != back) canvas.Brush().SetColor(back);
  }
  if (canvas.Brush().Style() != brushStyle) canvas.Brush().SetStyle(brushStyle);
}

void TIETextControl::MeasureChar(LayoutRun& run, TIECanvas& canvas, int32_t i) {
  const size_t k = static_cast<size_t>(i);
  ApplyCharFormat(i, canvas);
  if (CharWidths[k] == 0) CharWidths[k] = canvas.TextWidth(CharText(Text[k]));
  if (CharHeights[k] == 0) {
    if (FixedLineHeight != 0) {
      CharHeights[k] = FixedLineHeight;
      CharLeadings[k] = 0;
      CharDescents[k] = 0;
    } else {
      const TTextMetric m = canvas.TextMetrics();
      CharHeights[k] = m.tmHeight;
      CharLeadings[k] = std::abs(m.tmInternalLeading);
      CharDescents[k] = std::abs(m.tmDescent);
    }
  }
  run.width = CharWidths[k];
  if (run.measuring) {
    run.lastHeight = CharHeights[k];
    run.lastLeading = CharLeadings[k];
    run.lastDescent = CharDescents[k];
    run.lineHeight = std::max(run.lineHeight, run.lastHeight);
    run.maxLeading = std::max(run.maxLeading, run.lastLeading);
    run.maxDescent = std::max(run.maxDescent, run.lastDescent);
  }
}

int32_t TIETextControl::AlignOffset(LayoutRun& run, int32_t e) {
  run.factor = 1.0;
  const int32_t n = TextLength();
  // The last character that shows: not the terminator, the LF or the space
  // that ends the line.
  auto ch = [&](int32_t j) { return j >= 0 && j < n ? Text[static_cast<size_t>(j)] : '\0'; };
  int32_t j = e - 1;
  if (j >= n) j = n - 1;
  if (ch(j) == '\n') --j;
  if (ch(j) == ' ') --j;
  // The line takes the alignment of that character: the LF that ends a
  // paragraph is outside the range a paragraph alignment sets.
  uint8_t a;
  if (SingleFormat)
    a = Alignment;
  else if (j >= 0 && ch(j) != '\n')
    a = FormatOf(j).Alignment;
  else if (std::max(0, e - 1) < n)
    a = FormatOf(std::max(0, e - 1)).Alignment;
  else
    a = CurrentFormat.Alignment;
  if (a == 0 || a > 3 || j < 0) return 0;
  // Where the line ends inside the text area; positions count from the
  // left margin, so a wider margin must not shorten the line's room.
  const int64_t end = int64_t(CharX[static_cast<size_t>(j)]) - (run.LX - 1) + CharWidths[static_cast<size_t>(j)];
  switch (a) {
    case 1: return static_cast<int32_t>(std::clamp<int64_t>(run.AW - end - 1, INT32_MIN, INT32_MAX));
    case 2: return static_cast<int32_t>(std::clamp<int64_t>((run.AW - end) / 2, INT32_MIN, INT32_MAX));
    default: {
      // The last line of a paragraph keeps its natural spacing.
      if (j + 1 >= n || ch(j + 1) == '\n' || (j + 2 >= n && ch(j + 2) == '\0')) return 0;
      const double sum = static_cast<double>(end + 1);
      run.factor = sum == 0 ? 1.0 : run.AW / sum;
      return 0;
    }
  }
}

void TIETextControl::EndLayoutLine(LayoutRun& run) {
  if (run.measuring) {
    run.measuring = false;
    run.x = run.ux = AlignOffset(run, run.p);
    run.prevEnd = 0;
    run.p = run.lineStart;
    return;
  }
  if (CollectText) LaidOutText += '\n';
  run.lineY = IEClampI(int64_t(run.lineY) + run.lineHeight + LineSpacing);
  run.lineStart = run.p;
  run.measuring = true;
  run.lineHeight = run.lastHeight;
  run.maxLeading = run.lastLeading;
  run.maxDescent = run.lastDescent;
  run.breakAt = kNone;
  run.x = run.ux = run.prevEnd = 0;
  run.factor = 1.0;
}

void TIETextControl::BreakLayoutLine(LayoutRun& run) {
  auto ch = [&](int32_t j) { return Text[static_cast<size_t>(j)]; };
  int32_t q = run.p;
  while (q > run.lineStart && ch(q) != ' ') --q;
  if (q <= run.lineStart) q = run.p;
  if (ch(q) == ' ') ++q;
  run.breakAt = q;
  run.measuring = false;
  run.p = run.lineStart;
  run.x = run.ux = AlignOffset(run, q);
  run.prevEnd = 0;
}

// ---------------------------------------------------------------------------
void TIETextControl::LayoutAndDraw(TIECanvas& canvas, int32_t X, int32_t Y, int32_t W, int32_t H) {
  if (W <= 1 || H <= 1) return;
  LayoutRun run;
  run.X = X;
  run.Y = Y;
  LaidOutText.clear();
  run.glyphs = Zoom != 1.0;
  GrowArrays();

  // The box: frame and fill.
  canvas.Pen().SetWidth(1.0f);
  canvas.GetFont().SetColor(Font.Color());
  canvas.Pen().SetColor(Font.Color());
  canvas.Pen().SetStyle(BorderPen.Style);
  if (!KeepCanvasColors) canvas.Pen().SetColor(BorderPen.Color);
  canvas.Pen().SetMode(pmCopy);
  canvas.Brush().SetColor(FillBrush.Color);
  canvas.Brush().SetStyle(FillBrush.Style);
  canvas.Rectangle(X, Y, static_cast<int32_t>(std::clamp<int64_t>(int64_t(X) + IERoundI(W * Zoom), INT32_MIN, INT32_MAX)),
                   static_cast<int32_t>(std::clamp<int64_t>(int64_t(Y) + IERoundI(H * Zoom), INT32_MIN, INT32_MAX)));
  canvas.Pen().SetStyle(psSolid);

  const double w = W, h = H;
  // Truncated before the frame's pixels are taken off or added: fractional
  // and negative margins place the text as stored files expect.
  run.AW = IEClampI(int64_t(IETruncI(w - w * Margins[2] / 100 - w * Margins[0] / 100)) - 2);
  run.AH = IEClampI(int64_t(IETruncI(h - h * Margins[3] / 100 - h * Margins[1] / 100)) - 2);
  run.LX = IEClampI(int64_t(IETruncI(w * Margins[0] / 100)) + 1);
  run.TY = IEClampI(int64_t(IETruncI(h * Margins[1] / 100)) + 1);
  const int32_t AW = run.AW, AH = run.AH, LX = run.LX, TY = run.TY;

  const int32_t n = TextLength();
  bool anything = false;  // a character measured or drawn, or a line ended by an LF

  auto setCaret = [&](int32_t cx, int32_t cy, int32_t ch) {
    CaretX = cx;
    CaretY = cy;
    CaretHeight = ch;
  };
  // Text runs are placed by their top; the ascent of the current font puts
  // them on the baseline. Runs of one format ask the font layer once.
  std::string ascentName;
  int32_t ascentHeight = 0, ascent = 0;
  uint8_t ascentStyle = 0;
  bool ascentKnown = false;
  auto out = [&](int32_t x, int32_t baseline, const std::string& s) {
    const TFont& f = canvas.GetFont();
    if (!ascentKnown || f.Height() != ascentHeight || f.Style() != ascentStyle || f.Name() != ascentName) {
      ascentName = f.Name();
      ascentHeight = f.Height();
      ascentStyle = f.Style();
      ascent = canvas.TextMetrics().tmAscent;
      ascentKnown = true;
    }
    canvas.TextOut(x, IEClampI(int64_t(baseline) - ascent), s);
  };

  for (;;) {
    const int32_t i = run.p;
    CharX[static_cast<size_t>(i)] = IEClampI(int64_t(LX) + run.x);
    CharY[static_cast<size_t>(i)] = IEClampI(int64_t(TY) + run.lineY);
    // Lines only go down from here: the rest of the text would not show.
    if (ShownOnly && run.lineY >= AH && LineSpacing >= 0 && FixedLineHeight >= 0) break;
    if (i >= n) {
      if (!run.measuring) break;
      EndLayoutLine(run);
      run.breakAt = kNone;
      continue;
    }
    const char ch = Text[static_cast<size_t>(i)];
    if (ch == '\n') {
      MeasureChar(run, canvas, i);
      anything = true;
      ++run.p;
      if (CaretPos == 0 && i == 0)
        setCaret(LX, TY, run.lineHeight);
      else if (CaretPos > i)
        setCaret(LX, IEClampI(int64_t(TY) + run.lineY + run.lineHeight), run.lineHeight);
      if (!run.measuring && CollectText) {
        // The line end is written by EndLayoutLine, or here for the last one.
        if (run.p >= n) LaidOutText += '\n';
      }
      if (run.measuring || run.p < n)
        EndLayoutLine(run);
      else
        break;
      continue;
    }
    if (!run.measuring && i == run.breakAt) {
      EndLayoutLine(run);
      continue;
    }
    MeasureChar(run, canvas, i);
    anything = true;
    const int32_t cw = run.width;
    if (run.measuring && int64_t(run.x) + cw + 2 >= AW) {
      BreakLayoutLine(run);
      if (run.breakAt == run.lineStart) break;
      continue;
    }
    if (!run.measuring) {
      const int32_t px = IEClampI(int64_t(X) + LX + run.x);
      // The baseline lies above the deepest descent of the line, so that
      // every character stays inside its line.
      const int32_t py = IEClampI(int64_t(Y) + TY + run.lineY + run.lineHeight - run.maxDescent);
      if (int64_t(py) + run.maxDescent < int64_t(Y) + TY + AH) {
        const bool selected = SelStart <= i && i < SelEnd;
        const TColor fontColor = canvas.GetFont().Color();
        const TColor brushColor = canvas.Brush().Color();
        const TBrushStyle brushStyle = canvas.Brush().Style();
        if (selected) {
          canvas.Brush().SetColor(Inverted(brushColor));
          canvas.GetFont().SetColor(Inverted(fontColor));
          canvas.Brush().SetStyle(bsSolid);
        }
        if (run.x != run.ux && run.prevEnd < run.x) {
          // A stretched gap takes the background of the character after it.
          for (int32_t c = run.prevEnd; c < run.x; ++c) {
            if (run.glyphs)
              run.list.push_back({IEClampI(int64_t(X) + LX + c), py, ' ', i});
            else
              out(IEClampI(int64_t(X) + LX + c), py, " ");
          }
        }
        if (int64_t(px) + cw < int64_t(X) + LX + AW) {
          if (run.glyphs)
            run.list.push_back({px, py, ch, i});
          else
            out(px, py, CharText(ch));
        }
        if (CollectText) LaidOutText += ch;
        if (selected) {
          // Colours the format does not set again (KeepCanvasColors) must
          // not stay inverted for the characters after the selection.
          canvas.Brush().SetColor(brushColor);
          canvas.GetFont().SetColor(fontColor);
          canvas.Brush().SetStyle(brushStyle);
        }
      } else if (AutoSize && Visible && HasParent) {
        SetHeight(IETruncI((double(py) + run.maxDescent + run.lineHeight) * Zoom));
        return;
      }
      if (CaretPos == i)
        setCaret(IEClampI(int64_t(LX) + run.x), IEClampI(int64_t(TY) + run.lineY), run.lineHeight);
      else if (CaretPos > i)
        setCaret(IEClampI(int64_t(LX) + run.x + cw), IEClampI(int64_t(TY) + run.lineY), run.lineHeight);
    }
    run.ux = IEClampI(int64_t(run.ux) + cw);
    run.prevEnd = IEClampI(int64_t(run.x) + cw);
    run.x = IETruncI(run.ux * run.factor);
    ++run.p;
  }

  if (!anything) setCaret(LX, TY, canvas.TextMetrics().tmHeight);

  if (run.glyphs) {
    for (size_t k = 0; k < run.list.size(); ++k) {
      const LayoutRun::Glyph& g = run.list[k];
      ApplyCharFormat(g.index, canvas);
      const int32_t height = SingleFormat ? Font.Height() : FormatOf(g.index).Height;
      canvas.GetFont().SetHeight(IETruncI(height * Zoom));
      const int32_t sx = IETruncI((double(g.x) - X) * Zoom);
      const int32_t sy = IETruncI((double(g.y) - Y) * Zoom);
      const bool selected = SelStart <= g.index && g.index < SelEnd;
      const TColor fontColor = canvas.GetFont().Color();
      const TColor brushColor = canvas.Brush().Color();
      const TBrushStyle brushStyle = canvas.Brush().Style();
      if (selected) {
        canvas.Brush().SetColor(Inverted(brushColor));
        canvas.GetFont().SetColor(Inverted(fontColor));
        canvas.Brush().SetStyle(bsSolid);
      }
      if (k + 1 < run.list.size() && run.list[k + 1].y == g.y) {
        // Scaled glyphs do not meet exactly: the gap to the next one takes
        // this character's background.
        const int64_t stop = int64_t(X) + IETruncI((double(run.list[k + 1].x) - X) * Zoom);
        const int32_t step = std::max(1, canvas.TextWidth(" "));
        for (int64_t c = int64_t(X) + sx; c < stop; c += step) out(static_cast<int32_t>(c), IEClampI(int64_t(Y) + sy), " ");
      }
      out(IEClampI(int64_t(X) + sx), IEClampI(int64_t(Y) + sy), CharText(g.ch));
      if (selected) {
        canvas.Brush().SetColor(brushColor);
        canvas.GetFont().SetColor(fontColor);
        canvas.Brush().SetStyle(brushStyle);
      }
    }
    run.list.clear();
    for (size_t k = 0; k < CharX.size(); ++k) {
      CharX[k] = IETruncI(CharX[k] * Zoom);
      CharY[k] = IETruncI(CharY[k] * Zoom);
    }
    CaretX = IETruncI(CaretX * Zoom);
    CaretY = IETruncI(CaretY * Zoom);
    CaretHeight = IETruncI(CaretHeight * Zoom);
  }

  if (AutoSize && int64_t(CaretY) + CaretHeight > IETruncI(AH * Zoom) && Visible && HasParent)
    SetHeight(IETruncI(double(CaretY) + CaretHeight + run.maxDescent));

  const size_t c = static_cast<size_t>(std::clamp(CaretPos, 0, n));
  CharX[c] = CaretX;
  CharY[c] = CaretY;
}

// ---------------------------------------------------------------------------
void TIETextControl::Paint() {
  if (!Visible || !HasParent) return;
  paintPending_ = false;
  caretShown_ = false;
  TRect part = Rect(0, 0, ClientWidth(), ClientHeight());
  if (!part.IsEmpty() && !ShownPart.IsEmpty()) {
    TRect shown;
    // Nothing shown: one pixel, drawn for the layout's positions.
    if (!IntersectRect(shown, part, ShownPart)) shown = Rect(0, 0, 1, 1);
    part = shown;
  }
  paintOrigin_ = Point(part.Left, part.Top);
  const int32_t w = std::max(part.Right - part.Left, 0), h = std::max(part.Bottom - part.Top, 0);
  if (PaintBuffer.Width() != w || PaintBuffer.Height() != h) PaintBuffer.SetSize(w, h);
  PaintBackground();
  if (PaintBuffer.Width() > 0 && PaintBuffer.Height() > 0) {
    TIECanvas canvas(PaintBuffer.Canvas(), false, true);
    LayoutAndDraw(canvas, -part.Left, -part.Top, IETruncI(ClientWidth() / Zoom), IETruncI(ClientHeight() / Zoom));
  }
  caretShown_ = true;
}

void TIETextControl::PaintBackground() {
  if (PaintBuffer.Width() <= 0 || PaintBuffer.Height() <= 0) return;
  TCanvas& c = PaintBuffer.Canvas();
  if (TBitmap* behind = FillBrush.Style != bsSolid && BackgroundBitmap ? BackgroundBitmap() : nullptr)
    c.CopyRect(Rect(0, 0, PaintBuffer.Width(), PaintBuffer.Height()), behind->Canvas(),
               Rect(IEClampI(int64_t(left_) + paintOrigin_.X), IEClampI(int64_t(top_) + paintOrigin_.Y),
                    IEClampI(int64_t(left_) + paintOrigin_.X + PaintBuffer.Width()),
                    IEClampI(int64_t(top_) + paintOrigin_.Y + PaintBuffer.Height())));
  if (FillBrush.Style != bsClear) {
    c.Brush().Assign(&FillBrush);
    c.FillRect(Rect(0, 0, PaintBuffer.Width(), PaintBuffer.Height()));
  }
}
