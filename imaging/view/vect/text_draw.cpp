// Drawing of text objects: one line in a box, text laid along a curve, and
// the lines of a memo.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "imaging/view/vect/object_draw_internal.h"
#include "platform/codepage.h"

using namespace vectdraw;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The characters of 8-bit text held as UTF-8, each kept whole.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
    n = std::min(n, text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

struct TPointD {
  double X = 0, Y = 0;
};

// One character of curved text, centred on its baseline at `from` and
// turned towards `to` (rotation -10) or by `rotation` tenths of a degree.
void DrawCurveChar(TIECanvas& c, const TRect& box, const std::string& ch, TRect& drawn, int32_t rotation, TPointD from,
                   TPointD to) {
  int32_t escapement = rotation;
  if (rotation == -10) {
    const double dx = to.X - from.X, dy = to.Y - from.Y;
    if (dx > -0.01 && dx < 0.01) {
      escapement = dy > 0 ? 2700 : 900;
    } else {
      double a = std::atan(-dy / dx);
      if (from.X > to.X) a += kPi;
      escapement = Tr(a * 180 / kPi * 10 + 0.5);
    }
  }
  TFont& f = c.GetFont();
  if (f.Orientation() != escapement) f.SetOrientation(escapement);
  // The run's top-left corner, so that the reference point lies at the
  // middle of the character on its baseline.
  const int32_t w = c.TextWidth(ch), h = c.TextHeight(ch);
  const double a = escapement * kPi / 1800, ca = std::cos(a), sa = std::sin(a);
  const double ascent = h * 0.8;
  const int32_t x = box.Left + Tr(from.X - w / 2.0 * ca - ascent * sa);
  const int32_t y = box.Top + Tr(from.Y + w / 2.0 * sa - ascent * ca);
  c.TextOut(x, y, ch);
  const int32_t px = box.Left + Tr(from.X), py = box.Top + Tr(from.Y);
  Grow(drawn, px, py);
  Grow(drawn, px - w, py - h);
  Grow(drawn, px + w, py + h);
}

void DrawCurvedText(TIECanvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TIEVObject& o, TRect& drawn) {
  const std::vector<std::string> chars = Characters(*o.Text);
  const double bw = std::abs(double(x2) - x1), bh = std::abs(double(y2) - y1);
  auto scaled = [&](const TIEDPointD& p) { return TPointD{p.X * bw, p.Y * bh}; };
  double pathLength = 0;
  for (size_t i = 1; i < o.TextCurve.size(); ++i)
    pathLength += std::hypot(std::fabs(o.TextCurve[i].X - o.TextCurve[i - 1].X) * bw,
                             std::fabs(o.TextCurve[i].Y - o.TextCurve[i - 1].Y) * bh);
  const int32_t step = Tr(pathLength / double(chars.size()));
  const TRect box{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  TPointD at = scaled(o.TextCurve[0]);
  double run = 0;
  size_t next = 0;
  for (size_t i = 1; i < o.TextCurve.size() && next < chars.size(); ++i) {
    const TPointD p = scaled(o.TextCurve[i]);
    run += std::hypot(p.X - at.X, p.Y - at.Y);
    while (run >= step && next < chars.size()) {
      if (run != 0) {
        const TPointD n{at.X + (p.X - at.X) * step / run, at.Y + (p.Y - at.Y) * step / run};
        DrawCurveChar(c, box, chars[next], drawn, o.TextCurveCharRotation, at, n);
        at = n;
      }
      run -= step;
      ++next;
    }
    at = p;
  }
}

// Where a line of text lies along its baseline: its width, and the advance
// of each character, measured alone once per distinct character (a line is
// laid out as its characters' advances, one after another). False when the
// text is malformed or has more distinct characters than `most`: measuring
// them would cost what laying it out costs.
class TAdvances {
public:
  bool Measure(TIECanvas& c, const std::string& text, size_t most) {
    width_ = 0;
    for (size_t i = 0; i < text.size();) {
      const size_t n = Utf8CharAt(text, i);
      if (n == 0) return false;
      const int32_t a = advance(c, text, i, n);
      if (a < 0 || widths_.size() > most) return false;
      width_ += a;
      i += n;
    }
    return true;
  }
  int64_t Width() const { return width_; }
  // The characters that reach into [from, to) along the baseline, and the
  // advance before the first of them.
  std::string Part(TIECanvas& c, const std::string& text, double from, double to, int64_t& before, int64_t& width) {
    size_t first = text.size(), last = text.size();
    int64_t at = 0;
    before = 0;
    for (size_t i = 0; i < text.size();) {
      const size_t n = Utf8CharAt(text, i);
      const int64_t next = at + advance(c, text, i, n);
      if (first == text.size() && double(next) > from) first = i, before = at;
      if (double(at) >= to) {
        last = i;
        break;
      }
      at = next;
      i += n;
    }
    width = at - before;
    return first < last ? text.substr(first, last - first) : std::string();
  }

private:
  int32_t advance(TIECanvas& c, const std::string& text, size_t i, size_t n) {
    uint32_t key = 0;
    for (size_t k = 0; k < n; ++k) key = (key << 8) | static_cast<uint8_t>(text[i + k]);
    auto it = widths_.find(key);
    if (it == widths_.end()) it = widths_.emplace(key, c.TextWidth(text.substr(i, n))).first;
    return it->second;
  }
  std::unordered_map<uint32_t, int32_t> widths_;
  int64_t width_ = 0;
};

// The part of a line of text that a box `room` pixels wide can show, from the
// end the text is aligned to (0 left, 1 right): every character advances by
// a pixel at least, so no more than `room` of them reach into the box; and
// where the characters' own advances are known, no more than those that
// reach it (in a large font, a few). The whole text when it is short,
// centred, turned, or its part not wider than the box.
std::string ShownPart(TIECanvas& c, const std::string& text, uint8_t align, int64_t room) {
  const size_t most = static_cast<size_t>(std::max<int64_t>(room, 0)) + 2;
  if ((align != 0 && align != 1) || text.size() <= most) return text;
  auto continues = [&](size_t i) { return i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80; };
  size_t from = 0, to = most;
  if (align == 0) {
    while (continues(to)) ++to;  // the last character whole
  } else {
    from = text.size() - most, to = text.size();
    while (continues(from)) ++from;
  }
  std::string part = text.substr(from, to - from);
  if (c.TextWidth(part) <= room) return text;
  // Each glyph drawn costs its size, also where the box clips it away: the
  // characters past the first that leaves the box (and one more, for a
  // glyph reaching back over its advance) are not drawn.
  TAdvances advances;
  if (!advances.Measure(c, part, 256)) return part;
  const int64_t width = advances.Width();
  int64_t before = 0, shown = 0;
  if (align == 0) {
    const std::string cut = advances.Part(c, part, 0, double(room), before, shown);
    size_t end = cut.size();
    if (end < part.size()) end += Utf8CharAt(part, end);
    return end == 0 ? part : part.substr(0, end);
  }
  const std::string cut = advances.Part(c, part, double(width - room), double(width), before, shown);
  size_t begin = part.size() - cut.size();
  if (begin > 0) {
    --begin;
    while (begin > 0 && (static_cast<uint8_t>(part[begin]) & 0xC0) == 0x80) --begin;
  }
  return part.substr(begin);
}

// The span [from, to) along the line from `origin` in direction (ux, uy)
// that lies inside the box; false when the line misses it.
bool SpanInBox(double ox, double oy, double ux, double uy, double left, double top, double right, double bottom,
               double& from, double& to) {
  from = -1e300, to = 1e300;
  auto slab = [&](double o, double u, double lo, double hi) {
    if (std::abs(u) < 1e-12) return o >= lo && o <= hi;
    double a = (lo - o) / u, b = (hi - o) / u;
    if (a > b) std::swap(a, b);
    from = std::max(from, a), to = std::min(to, b);
    return from <= to;
  };
  return slab(ox, ux, left, right) && slab(oy, uy, top, bottom);
}

}  // namespace

void TDudarEzVect::DrawTextObject(TIECanvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIEVObject& o,
                                  int32_t handle, double zx, double zy, bool drawingAlpha, TRect& drawn) {
  // A memo without text still shows its box.
  if (!o.Text && o.Kind != ievkMemo) return;
  // While the object is edited in place its editor shows the text; a text
  // object keeps an outline just outside its box.
  if (handle >= 0 && handle == textEditObject_) {
    if (o.Kind == ievkText) {
      c.Brush().SetStyle(bsClear);
      c.Rectangle(IEClampI(int64_t(x1) - 1), IEClampI(int64_t(y1) - 1), IEClampI(int64_t(x2) + 1),
                  IEClampI(int64_t(y2) + 1));
    }
    return;
  }
  TFontScope keepFont(c);
  if (o.Font) {
    static constexpr uint8_t kQualities[7] = {4, 5, 6, 0, 1, 3, 2};
    (*o.Font)[kLogFontQualityAt] = kQualities[std::min<int>(o.FontQuality, 6)];
    TLogFontA lf = ToLogFont(*o.Font);
    lf.lfHeight = lf.lfHeight != 0 || o.Kind == ievkMemo ? Tr(lf.lfHeight * zy) : y2 - y1;
    c.GetFont().SetLogFont(lf);
  }
  c.GetFont().SetColor(o.PenColor);

  if (o.Kind == ievkMemo) {
    DrawMemoObject(c, std::min(x1, x2), std::min(y1, y2), o, zy, drawingAlpha);
    return;
  }
  if (!o.TextCurve.empty()) {
    if (!o.Text->empty()) DrawCurvedText(c, x1, y1, x2, y2, o, drawn);
    return;
  }
  const double q = o.Font ? ToLogFont(*o.Font).lfEscapement / 10.0 * kPi / 180 : 0;
  const int64_t room = std::abs(int64_t(x2) - x1) + 1;
  std::string text = q == 0 && o.TextAlign <= 1 ? ShownPart(c, *o.Text, o.TextAlign, room) : *o.Text;
  const double cq = std::cos(q), sq = std::sin(q);
  // A centred or turned line longer than its box could show is placed by
  // its characters' advances, and only the characters that can reach into
  // the box are laid out. Every character advances by a pixel at least: a
  // line of no more characters than the box is long may fit, and is laid
  // out whole.
  const double reach = std::hypot(double(room), std::abs(double(y2) - y1) + 1);
  const int32_t pen = o.PenStyle != psClear ? RoundClamp(zx * (double(o.PenWidth) + 1), -1000000, 1000000) : 0;
  // The top-left corner of the run, from its width and height.
  int64_t tx = 0, ty = 0;
  auto place = [&](int32_t tw, int32_t th) {
    const int32_t v = Tr((double(y2) - y1) - cq * th + sq * tw) / 2;
    int32_t h = 0;
    switch (o.TextAlign) {
      case 0: h = std::abs(Tr(sq * th)) + pen; break;
      case 1: h = Tr((double(x2) - x1) - cq * tw) - pen; break;
      case 2:
      case 3: h = Tr((double(x2) - x1) - cq * tw - sq * th) / 2; break;
      default: break;
    }
    tx = int64_t(x1) + h, ty = int64_t(y1) + v;
  };
  TAdvances advances;
  if (text.size() == o.Text->size() && double(text.size()) > reach + 2 &&
      advances.Measure(c, text, static_cast<size_t>(reach) + 256)) {
    const int32_t th = c.TextHeight(std::string());
    place(IEClampI(advances.Width()), th);
    // The run's cell, turned about its top-left corner, reaches its height
    // and some overhang beside its baseline.
    const double margin = 2.0 * th + 2;
    double from = 0, to = 0;
    int64_t before = 0, width = 0;
    std::string part;
    if (SpanInBox(double(tx), double(ty), cq, -sq, double(x1) - margin, double(y1) - margin, double(x2) + margin,
                  double(y2) + margin, from, to))
      part = advances.Part(c, text, from, to, before, width);
    // A layout that is not its characters' advances one after another is
    // laid out whole.
    if (part.empty() || c.TextWidth(part) == width) {
      text = std::move(part);
      // Whole pixels along a straight line; a turned one is placed to the
      // nearest pixel.
      tx += q == 0 ? before : std::llround(before * cq);
      ty -= q == 0 ? 0 : std::llround(before * sq);
    } else {
      place(c.TextWidth(text), c.TextHeight(text));
    }
  } else {
    place(c.TextWidth(text), c.TextHeight(text));
  }
  c.Rectangle(x1, y1, IEClampI(int64_t(x2) + 1), IEClampI(int64_t(y2) + 1));
  c.Brush().SetStyle(bsClear);
  c.TextRect(TRect{x1, y1, x2, y2}, IEClampI(tx), IEClampI(ty), text);
}
