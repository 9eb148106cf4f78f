// Layout and painting of the text control: lines broken at spaces, aligned
// from the alignment of their last character, every character on the line's
// common baseline, the caret and the character positions recorded.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "imaging/view/drawing/cairo_target.h"
#include "imaging/view/geometry/geometry.h"
#include "platform/byte_reader.h"
#include "platform/draw_budget.h"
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
  if (singleFormat_) {
    name = font_.Name();
    height = font_.Height();
    style = font_.Style();
    color = font_.Color();
    back = textBrush_.Color;
    brushStyle = textBrush_.Style;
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
  if (!keepCanvasColors_) {
    if (font.Color() != color) font.SetColor(color);
    if (canvas.Brush().Color() != back) canvas.Brush().SetColor(back);
  }
  if (canvas.Brush().Style() != brushStyle) canvas.Brush().SetStyle(brushStyle);
}

void TIETextControl::MeasureChar(LayoutRun& run, TIECanvas& canvas, int32_t i) {
  const size_t k = static_cast<size_t>(i);
  ApplyCharFormat(i, canvas);
  if (charWidths_[k] == 0) charWidths_[k] = canvas.TextWidth(CharText(text_[k]));
  if (charHeights_[k] == 0) {
    if (fixedLineHeight_ != 0) {
      charHeights_[k] = fixedLineHeight_;
      charLeadings_[k] = 0;
      charDescents_[k] = 0;
    } else {
      const TTextMetric m = canvas.TextMetrics();
      charHeights_[k] = m.tmHeight;
      charLeadings_[k] = std::abs(m.tmInternalLeading);
      charDescents_[k] = std::abs(m.tmDescent);
    }
  }
  run.width = charWidths_[k];
  if (run.measuring) {
    run.lastHeight = charHeights_[k];
    run.lastLeading = charLeadings_[k];
    run.lastDescent = charDescents_[k];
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
  auto ch = [&](int32_t j) { return j >= 0 && j < n ? text_[static_cast<size_t>(j)] : '\0'; };
  int32_t j = e - 1;
  if (j >= n) j = n - 1;
  if (ch(j) == '\n') --j;
  if (ch(j) == ' ') --j;
  // The line takes the alignment of that character: the LF that ends a
  // paragraph is outside the range a paragraph alignment sets.
  uint8_t a;
  if (singleFormat_)
    a = alignment_;
  else if (j >= 0 && ch(j) != '\n')
    a = FormatOf(j).Alignment;
  else if (std::max(0, e - 1) < n)
    a = FormatOf(std::max(0, e - 1)).Alignment;
  else
    a = currentFormat_.Alignment;
  if (a == 0 || a > 3 || j < 0) return 0;
  // Where the line ends inside the text area; positions count from the
  // left margin, so a wider margin must not shorten the line's room.
  const int64_t end = int64_t(charX_[static_cast<size_t>(j)]) - (run.LX - 1) + charWidths_[static_cast<size_t>(j)];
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
  if (collectText_) laidOutText_ += '\n';
  run.lineY = IEClampI(int64_t(run.lineY) + run.lineHeight + lineSpacing_);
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
  auto ch = [&](int32_t j) { return text_[static_cast<size_t>(j)]; };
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
  // Where the drawing can show anything: a stretched gap's spaces are drawn
  // there only. A paint gives its part; a drawing on a bitmap (an object's
  // memo) the bitmap's clip box, which a justified line in a box millions
  // of pixels wide would otherwise cross a space at a time.
  TRect shownArea = paintArea_;
  bool bounded = !paintArea_.IsEmpty();
  if (!bounded)
    if (auto* onBitmap = dynamic_cast<TCairoDrawTarget*>(&canvas.Target())) {
      shownArea = onBitmap->Canvas().ClipRect();
      bounded = true;
    }
  laidOutText_.clear();
  run.glyphs = zoom_ != 1.0;
  GrowArrays();

  // The box: frame and fill.
  canvas.Pen().SetWidth(1.0f);
  canvas.GetFont().SetColor(font_.Color());
  canvas.Pen().SetColor(font_.Color());
  canvas.Pen().SetStyle(borderPen_.Style);
  if (!keepCanvasColors_) canvas.Pen().SetColor(borderPen_.Color);
  canvas.Pen().SetMode(pmCopy);
  canvas.Brush().SetColor(fillBrush_.Color);
  canvas.Brush().SetStyle(fillBrush_.Style);
  canvas.Rectangle(X, Y, static_cast<int32_t>(std::clamp<int64_t>(int64_t(X) + IERoundI(W * zoom_), INT32_MIN, INT32_MAX)),
                   static_cast<int32_t>(std::clamp<int64_t>(int64_t(Y) + IERoundI(H * zoom_), INT32_MIN, INT32_MAX)));
  canvas.Pen().SetStyle(psSolid);

  const double w = W, h = H;
  // Truncated before the frame's pixels are taken off or added: fractional
  // and negative margins place the text as stored files expect.
  run.AW = IEClampI(int64_t(IETruncI(w - w * margins_[2] / 100 - w * margins_[0] / 100)) - 2);
  run.AH = IEClampI(int64_t(IETruncI(h - h * margins_[3] / 100 - h * margins_[1] / 100)) - 2);
  run.LX = IEClampI(int64_t(IETruncI(w * margins_[0] / 100)) + 1);
  run.TY = IEClampI(int64_t(IETruncI(h * margins_[1] / 100)) + 1);
  const int32_t AW = run.AW, AH = run.AH, LX = run.LX, TY = run.TY;

  const int32_t n = TextLength();
  bool anything = false;  // a character measured or drawn, or a line ended by an LF

  auto setCaret = [&](int32_t cx, int32_t cy, int32_t ch) {
    caretX_ = cx;
    caretY_ = cy;
    caretHeight_ = ch;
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
    charX_[static_cast<size_t>(i)] = IEClampI(int64_t(LX) + run.x);
    charY_[static_cast<size_t>(i)] = IEClampI(int64_t(TY) + run.lineY);
    // Lines only go down from here: the rest of the text would not show.
    if (shownOnly_ && run.lineY >= AH && lineSpacing_ >= 0 && fixedLineHeight_ >= 0) break;
    if (i >= n) {
      if (!run.measuring) break;
      EndLayoutLine(run);
      run.breakAt = kNone;
      continue;
    }
    const char ch = text_[static_cast<size_t>(i)];
    if (ch == '\n') {
      MeasureChar(run, canvas, i);
      anything = true;
      ++run.p;
      if (caretPos_ == 0 && i == 0)
        setCaret(LX, TY, run.lineHeight);
      else if (caretPos_ > i)
        setCaret(LX, IEClampI(int64_t(TY) + run.lineY + run.lineHeight), run.lineHeight);
      if (!run.measuring && collectText_) {
        // The line end is written by EndLayoutLine, or here for the last one.
        if (run.p >= n) laidOutText_ += '\n';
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
        const bool selected = selStart_ <= i && i < selEnd_;
        const TColor fontColor = canvas.GetFont().Color();
        const TColor brushColor = canvas.Brush().Color();
        const TBrushStyle brushStyle = canvas.Brush().Style();
        if (selected) {
          canvas.Brush().SetColor(Inverted(brushColor));
          canvas.GetFont().SetColor(Inverted(fontColor));
          canvas.Brush().SetStyle(bsSolid);
        }
        if (run.x != run.ux && run.prevEnd < run.x) {
          // A stretched gap takes the background of the character after it,
          // a space at each of its pixels. A paint draws those it shows only:
          // a justified line may stretch over a box far wider than the paint.
          int64_t from = run.prevEnd, to = run.x;
          if (bounded) {
            const int64_t slack = int64_t(canvas.TextWidth(" ")) + 1;
            if (!run.glyphs) {
              const int64_t base = int64_t(X) + LX;
              from = std::max<int64_t>(from, shownArea.Left - base - slack);
              to = std::min<int64_t>(to, shownArea.Right - base);
            } else {
              // A glyph lands at X + (x - X) * zoom, its space about zoom
              // times as wide.
              from = std::max<int64_t>(from, IETruncI((double(shownArea.Left) - X - 2.0 * slack * zoom_ - 2) / zoom_ - LX));
              to = std::min<int64_t>(to, IETruncI((double(shownArea.Right) - X) / zoom_ - LX + 1));
            }
          }
          for (int64_t c = from; c < to; ++c) {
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
        if (collectText_) laidOutText_ += ch;
        if (selected) {
          // Colours the format does not set again (KeepCanvasColors) must
          // not stay inverted for the characters after the selection.
          canvas.Brush().SetColor(brushColor);
          canvas.GetFont().SetColor(fontColor);
          canvas.Brush().SetStyle(brushStyle);
        }
      } else if (autoSize_ && visible_ && hasParent_) {
        SetHeight(IETruncI((double(py) + run.maxDescent + run.lineHeight) * zoom_));
        return;
      }
      if (caretPos_ == i)
        setCaret(IEClampI(int64_t(LX) + run.x), IEClampI(int64_t(TY) + run.lineY), run.lineHeight);
      else if (caretPos_ > i)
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
      const int32_t height = singleFormat_ ? font_.Height() : FormatOf(g.index).Height;
      canvas.GetFont().SetHeight(IETruncI(height * zoom_));
      const int32_t sx = IETruncI((double(g.x) - X) * zoom_);
      const int32_t sy = IETruncI((double(g.y) - Y) * zoom_);
      const bool selected = selStart_ <= g.index && g.index < selEnd_;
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
        int64_t stop = int64_t(X) + IETruncI((double(run.list[k + 1].x) - X) * zoom_);
        const int32_t step = std::max(1, canvas.TextWidth(" "));
        int64_t c = int64_t(X) + sx;
        if (bounded) {
          // Only what the drawing shows, each space where it would stand.
          if (c < int64_t(shownArea.Left) - step) c += (int64_t(shownArea.Left) - step - c) / step * step;
          stop = std::min<int64_t>(stop, shownArea.Right);
        }
        for (; c < stop; c += step) out(static_cast<int32_t>(c), IEClampI(int64_t(Y) + sy), " ");
      }
      out(IEClampI(int64_t(X) + sx), IEClampI(int64_t(Y) + sy), CharText(g.ch));
      if (selected) {
        canvas.Brush().SetColor(brushColor);
        canvas.GetFont().SetColor(fontColor);
        canvas.Brush().SetStyle(brushStyle);
      }
    }
    run.list.clear();
    for (size_t k = 0; k < charX_.size(); ++k) {
      charX_[k] = IETruncI(charX_[k] * zoom_);
      charY_[k] = IETruncI(charY_[k] * zoom_);
    }
    caretX_ = IETruncI(caretX_ * zoom_);
    caretY_ = IETruncI(caretY_ * zoom_);
    caretHeight_ = IETruncI(caretHeight_ * zoom_);
  }

  if (autoSize_ && int64_t(caretY_) + caretHeight_ > IETruncI(AH * zoom_) && visible_ && hasParent_)
    SetHeight(IETruncI(double(caretY_) + caretHeight_ + run.maxDescent));

  const size_t c = static_cast<size_t>(std::clamp(caretPos_, 0, n));
  charX_[c] = caretX_;
  charY_[c] = caretY_;
}

// ---------------------------------------------------------------------------
void TIETextControl::Paint() {
  if (!visible_ || !hasParent_) return;
  paintPending_ = false;
  caretShown_ = false;
  TRect part = Rect(0, 0, ClientWidth(), ClientHeight());
  if (!part.IsEmpty() && !shownPart_.IsEmpty()) {
    TRect shown;
    // Nothing shown: one pixel, drawn for the layout's positions.
    if (!IntersectRect(shown, part, shownPart_)) shown = Rect(0, 0, 1, 1);
    part = shown;
  }
  paintOrigin_ = Point(part.Left, part.Top);
  int32_t w = std::max(part.Right - part.Left, 0), h = std::max(part.Bottom - part.Top, 0);
  // A part larger than any canvas the library draws (a host's control of
  // vast size shown whole) would cost minutes and gigabytes for pixels no
  // screen shows: one pixel is painted, for the layout's positions, as for a
  // part not shown.
  if (w > 0 && h > 0 && (!IEPixelBudget(w, h) || !TDrawBudget::ObjectLimits().CanvasFits(w, h))) w = h = 1;
  if (paintBuffer_.Width() != w || paintBuffer_.Height() != h) {
    try {
      paintBuffer_.SetSize(w, h);
    } catch (const Exception&) {
      // A part too large for a picture (a host's control of vast size shown
      // whole): one pixel, drawn for the layout's positions, as for a part
      // not shown; a key press or a paint does not fail for it.
      w = h = 1;
      paintBuffer_.SetSize(w, h);
    }
  }
  // The picture behind comes from the host, whose code may free the
  // control or paint it anew: what is drawn here is the buffer as it is now.
  const auto life = life_.Weak();
  PaintBackground();
  if (life.expired()) return;
  w = paintBuffer_.Width();
  h = paintBuffer_.Height();
  if (w > 0 && h > 0) {
    TIECanvas canvas(paintBuffer_.Canvas(), false, true);
    paintArea_ = Rect(0, 0, w, h);
    struct Reset {
      TRect& area;
      ~Reset() { area = TRect{}; }
    } reset{paintArea_};
    LayoutAndDraw(canvas, -part.Left, -part.Top, IETruncI(ClientWidth() / zoom_), IETruncI(ClientHeight() / zoom_));
  }
  caretShown_ = true;
}

void TIETextControl::PaintBackground() {
  if (paintBuffer_.Width() <= 0 || paintBuffer_.Height() <= 0) return;
  const auto life = life_.Weak();
  // Run from a copy: the host's code may free the control, and the source
  // with it, while it runs.
  const std::function<TBitmap*()> source = fillBrush_.Style != bsSolid ? backgroundBitmap_ : nullptr;
  TBitmap* behind = source ? source() : nullptr;
  if (life.expired() || paintBuffer_.Width() <= 0 || paintBuffer_.Height() <= 0) return;
  TCanvas& c = paintBuffer_.Canvas();
  if (behind)
    c.CopyRect(Rect(0, 0, paintBuffer_.Width(), paintBuffer_.Height()), behind->Canvas(),
               Rect(IEClampI(int64_t(left_) + paintOrigin_.X), IEClampI(int64_t(top_) + paintOrigin_.Y),
                    IEClampI(int64_t(left_) + paintOrigin_.X + paintBuffer_.Width()),
                    IEClampI(int64_t(top_) + paintOrigin_.Y + paintBuffer_.Height())));
  if (fillBrush_.Style != bsClear) {
    c.Brush().Assign(&fillBrush_);
    c.FillRect(Rect(0, 0, paintBuffer_.Width(), paintBuffer_.Height()));
  }
}
