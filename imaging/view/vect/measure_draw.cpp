// Drawing of the measuring objects: rulers with their ticks and labels,
// angles with their value and arc, and the label box of a labelled line.
#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/core/utils.h"
#include "imaging/view/drawing/cairo_target.h"
#include "imaging/view/vect/object_draw_internal.h"
#include "platform/sysutils.h"

using namespace vectdraw;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Face, size and colour of the measuring objects' labels; zoom enlarges them.
void ApplyMeasureFont(TIECanvas& c, const std::optional<TIELogFont>& font, double iy, TColor color) {
  TFont& f = c.GetFont();
  int32_t height = 12;
  if (font) {
    const TLogFontA lf = ToLogFont(*font);
    if (lf.lfFaceName[0]) f.SetName(lf.lfFaceName);
    height = lf.lfHeight;
  }
  f.SetOrientation(0);
  f.SetSize(std::max(3, Tr(std::fabs(double(height)) / iy)));
  f.SetColor(color);
}

// A text extent as the canvas reports it, held where sums with a bounded
// coordinate stay within int32 however large the font.
int32_t TextExtent(int32_t v) { return std::clamp(v, 0, kHostCoordLimit); }

void SetMeasurePen(TIECanvas& c, int32_t width, TColor color) {
  c.Pen().SetMode(pmCopy);
  c.Pen().SetWidth(static_cast<float>(std::max(1, width)));
  c.Pen().SetStyle(psSolid);
  c.Pen().SetColor(color);
  c.Brush().SetStyle(bsClear);
}

}  // namespace

std::string TDudarEzVect::RulerLabel(double l, uint8_t unit) {
  return IEFormatFloatF(l, 'f', FloatPrecision, FloatDigits) + " " + ObjectUnitNames[std::min<int>(unit, 7)];
}

std::string TDudarEzVect::AngleLabel(double degrees) {
  if (AnglesBelow180 && degrees >= 180) degrees = 360 - degrees;
  return IEFormatFloatF(degrees, 'f', FloatPrecision, FloatDigits) + "\xC2\xB0";
}

void TDudarEzVect::DrawRuler(TIECanvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             const std::optional<TIELogFont>& font, double ix, double iy, uint8_t rulerType,
                             int32_t penWidth, TColor penColor, uint8_t unit, double l, TRect& drawn) {
  x1 = IEHostCoord(x1), y1 = IEHostCoord(y1), x2 = IEHostCoord(x2), y2 = IEHostCoord(y2);
  if (x1 == x2 && y1 == y2) return;
  TFontScope keepFont(c);
  SetMeasurePen(c, penWidth, penColor);
  double q;
  if (x1 == x2)
    q = y1 < y2 ? -kPi / 2 : kPi / 2;
  else
    q = IEVectorAngle(x1, y1, x2, y2, x1, y2);
  const bool rising = (x1 > x2 && y1 > y2) || (x1 < x2 && y1 < y2);
  const double r = rising ? 2 * kPi - q + kPi / 2 : q + kPi / 2;
  double cr = std::cos(r), sr = std::sin(r), crp = std::cos(r + kPi), srp = std::sin(r + kPi);
  double c2 = std::cos(r + 2 * kPi), cm = std::cos(r - kPi);
  ApplyMeasureFont(c, font, iy, penColor);
  const double b = IEPointDistance(x1, y1, x2, y2);
  c.DrawLine(x1, y1, x2, y2);
  Grow(drawn, x1, y1);
  Grow(drawn, x2, y2);
  double ux = 1, uy = 1;
  ComputeUnitsPerPixel(static_cast<TIEUnits>(std::min<int>(unit, ieuNANOMETERS)), ux, uy);

  if (rulerType == 0) {
    if (y1 == y2) cr = 0, sr = -1, crp = 0, srp = 1, c2 = 0, cm = 0;
    const int32_t t6 = Tr(6 / iy), t8 = Tr(8 / iy), t12 = Tr(12 / iy);
    const double dx = ux * ix * 10, dy = uy * iy * 10;  // tenths of a unit per destination pixel
    if (dx == 0 || dy == 0) return;
    const double sx = 1 / dx, sy = 1 / dy;
    const double fx = x1 > x2 ? sr : srp, fy = x1 > x2 ? crp : cr;
    const double step = std::hypot(sx * fx, sy * fy);
    if (!(std::isfinite(step) && step > 0) || !(b / step + 1 <= kMaxRulerTicks)) return;
    // The tick positions are sums of the step, tick after tick, so the walk
    // adds its way along; only the ticks and labels that can reach what the
    // target shows are drawn, and those that bound the drawn box measured.
    int64_t kLo = 0, kHi = int64_t(kMaxRulerTicks);
    if (auto* onBitmap = dynamic_cast<TCairoDrawTarget*>(&c.Target())) {
      const TRect shown = onBitmap->Canvas().ClipRect();
      if (shown.Left >= shown.Right || shown.Top >= shown.Bottom) {
        kHi = -1;
      } else {
        // Reach of a tick and its label from the tick's foot: the labels'
        // cells measured on runs of the widest digit, with room to spare.
        const std::string longest = IntToStr(int64_t(b / step + 2) / 10);
        int64_t w = 0, h = 0;
        for (char d = '0'; d <= '9'; ++d) {
          const std::string run(longest.size(), d);
          w = std::max<int64_t>(w, TextExtent(c.TextWidth(run)));
          h = std::max<int64_t>(h, TextExtent(c.TextHeight(run)));
        }
        const int64_t tick = std::max({std::abs(int64_t(t6)), std::abs(int64_t(t8)), std::abs(int64_t(t12))});
        const double reach = double(tick + std::max(1, penWidth) + 8 + 4 * (2 * h + 1) + 4 * w + 64);
        double lo = 0, hi = kMaxRulerTicks;
        auto narrow = [&](double from, double d, double low, double high) {
          if (d == 0) {
            if (from < low || from > high) hi = -1;
            return;
          }
          const double a = (low - from) / d, e = (high - from) / d;
          lo = std::max(lo, std::min(a, e));
          hi = std::min(hi, std::max(a, e));
        };
        narrow(x1, sx * fx, shown.Left - reach, shown.Right + reach);
        narrow(y1, sy * fy, shown.Top - reach, shown.Bottom + reach);
        // A sum drifts from the product by far less than a tick.
        if (lo <= hi) {
          kLo = TruncClamp(std::floor(lo) - 2, 0, int32_t(kMaxRulerTicks));
          kHi = TruncClamp(std::ceil(hi) + 2, 0, int32_t(kMaxRulerTicks));
        } else {
          kHi = -1;
        }
      }
    }
    // The foot of a tick: inside the ends' box along an axis while the
    // double is clear of its sides, else exactly as truncated.
    auto within = [](int32_t from, double e, int32_t to) {
      const double lo = std::min(from, to), hi = std::max(from, to), at = from + e;
      if (e == 0 || (at >= lo + 2 && at <= hi - 2)) return true;
      const int64_t p = int64_t(from) + Tr(e);
      return p >= lo && p <= hi;
    };
    auto inside = [&](double ex, double ey) { return within(x1, ex, x2) && within(y1, ey, y2); };
    auto tick = [&](int64_t k, double ex, double ey, bool draw) {
      const int32_t t = k % 10 == 0 ? t12 : (k % 5 == 0 ? t8 : t6);
      const int32_t px = x1 + Tr(cr * t + ex), py = y1 + Tr(sr * t + ey);
      const int32_t qx = x1 + Tr(crp * t + ex), qy = y1 + Tr(srp * t + ey);
      if (draw) {
        c.MoveTo(px, py);
        c.LineTo(qx, qy);
      }
      Grow(drawn, px, py);
      Grow(drawn, qx, qy);
      if (k % 10 == 0) {
        const std::string s = IntToStr(k / 10);
        const int32_t th = TextExtent(c.TextHeight(s)) * 2 + 1, hw = TextExtent(c.TextWidth(s)) / 2;
        int32_t tx, ty;
        if (rising) {
          tx = Tr(th * c2 + px - hw * cr * 2 + hw * sr);
          ty = Tr(th * sr + py + hw * cm) + 20;
        } else {
          tx = Tr(th * cr + px + hw * sr);
          ty = Tr(th * sr + py + hw * cr) + 20;
        }
        if (draw) c.TextOut(tx, ty, s);
        Grow(drawn, tx - 15, ty - 15);
        Grow(drawn, tx + 15, ty + 15);
      }
      return TPoint{qx, qy};
    };
    // Ticks of one length, and labels of one number of digits, move one
    // way along the ruler: the first and last of each bound the drawn box.
    auto boundsBox = [](int64_t k) {
      if (k < 10) return true;
      if (k % 10) return false;
      for (int64_t p = 10; p <= 1000000; p *= 10)
        if (k / 10 == p || k / 10 + 1 == p) return true;
      return false;
    };
    const double stopAt = b * b * (1 - 1e-9);
    struct TFoot {
      int64_t K = -1;
      double X = 0, Y = 0;
    };
    std::array<TFoot, 10> last{};  // the last ten feet inside the box
    double ax = 0, ay = 0;
    for (int64_t k = 0;; ++k) {
      const double ex = ax * fx, ey = ay * fy;
      // Feet move one way: once one leaves the box the rest stay out.
      if (!inside(ex, ey)) break;
      last[size_t(k % 10)] = {k, ex, ey};
      const bool shows = k >= kLo && k <= kHi;
      if (shows || boundsBox(k)) tick(k, ex, ey, shows);
      ax += sx;
      ay += sy;
      // In doubles: a saturated length would never reach a ruler longer
      // than the saturation, and the loop would not end.
      if ((ex * ex + ey * ey >= stopAt && std::trunc(std::hypot(ex, ey)) >= b) || double(k) >= kMaxRulerTicks) break;
    }
    int64_t end = -1;
    for (const TFoot& f : last) end = std::max(end, f.K);
    for (const TFoot& f : last)
      if (f.K >= 0 && (f.K < kLo || f.K > kHi)) {
        const TPoint q = tick(f.K, f.X, f.Y, false);
        // The pen is left where the last tick ended.
        if (f.K == end) c.MoveTo(q.X, q.Y);
      }
    return;
  }
  if (rulerType > 3) return;

  // A dimension line: bars across both ends and the length along the line.
  const int32_t f = Tr(9 / ix), g = Tr(9 / iy);
  for (const TPoint e : {TPoint{x1, y1}, TPoint{x2, y2}}) {
    const int32_t ax = e.X + Tr(cr * f), ay = e.Y + Tr(sr * g), bx = e.X + Tr(crp * f), by = e.Y + Tr(srp * g);
    c.DrawLine(ax, ay, bx, by);
    Grow(drawn, ax, ay);
    Grow(drawn, bx, by);
  }
  const double lineAngle = IELineAngle(x1, y1, x2, y2);
  double qt = 2 * kPi - lineAngle;
  if (UprightRulerLabels && qt > kPi / 2 && qt <= 3 * kPi / 2) qt -= kPi;
  c.GetFont().SetOrientation(Tr(-qt * 180 / kPi * 10));
  const double value = l != -1 ? l : std::hypot(std::abs(x2 - x1) * ux * ix, std::abs(y2 - y1) * uy * iy);
  const std::string label = RulerLabel(value, unit);
  const int32_t m = TextExtent(c.TextWidth(label)), n = TextExtent(c.TextHeight(label));
  const bool forward = !UprightRulerLabels || lineAngle < kPi / 2 - 0.000001 || lineAngle > 3 * kPi / 2;
  const double cq = std::cos(qt), sq = std::sin(qt);
  TPoint h;
  std::string text = label;
  if (rulerType == 1) {
    text = " " + label;
    h = forward ? TPoint{x1, y1} : TPoint{x2, y2};
  } else if (rulerType == 2) {
    h = forward ? TPoint{x1 + Tr(cq * (b - m) / 2), y1 + Tr(sq * (b - m) / 2)}
                : TPoint{x1 - Tr(cq * (m + b) / 2), y1 - Tr(sq * (m + b) / 2)};
  } else {
    text = label + " ";
    h = forward ? TPoint{x1 + Tr(cq * (b - m)), y1 + Tr(sq * (b - m))}
                : TPoint{x2 + Tr(cq * (b - m)), y2 + Tr(sq * (b - m))};
  }
  c.TextOut(h.X, h.Y, text);
  const TPoint e{h.X + Tr(cq * m - sq * n), h.Y + Tr(sq * m + cq * n)};
  for (const TPoint p : {h, e}) {
    Grow(drawn, p.X - 15, p.Y - 15);
    Grow(drawn, p.X + 15, p.Y + 15);
  }
}

void TDudarEzVect::DrawAngle(TIECanvas& c, const std::array<TPoint, 3>& points, const std::optional<TIELogFont>& font,
                             double ix, double iy, int32_t scale, bool toView, TRect& drawn, int32_t penWidth,
                             TColor penColor) {
  (void)ix;
  if (points[0].X == kUnsetPoint) return;
  TFontScope keepFont(c);
  SetMeasurePen(c, penWidth, penColor);
  ApplyMeasureFont(c, font, iy, penColor);
  std::array<TPoint, 3> mapped;
  int32_t set = 0;
  for (const TPoint& p : points) {
    if (p.X == kUnsetPoint) break;
    mapped[size_t(set)] = {ObjToViewX(p.X, toView, scale), ObjToViewY(p.Y, toView, scale)};
    if (set == 0)
      c.MoveTo(mapped[0].X, mapped[0].Y);
    else
      c.LineTo(mapped[size_t(set)].X, mapped[size_t(set)].Y);
    Grow(drawn, mapped[size_t(set)].X, mapped[size_t(set)].Y);
    ++set;
  }
  if (set < 3) return;
  const double v = IEAngleAtVertex(points[0].X, points[0].Y, points[1].X, points[1].Y, points[2].X, points[2].Y) *
                   180 / kPi;
  const std::string text = AngleLabel(v);
  const TPoint vx = mapped[1];
  c.TextOut(vx.X, vx.Y, text);
  Grow(drawn, vx.X, vx.Y);
  Grow(drawn, vx.X + TextExtent(c.TextWidth(text)), vx.Y + TextExtent(c.TextHeight(text)));
  const int32_t r = std::min(Tr(IEPointDistance(vx.X, vx.Y, mapped[2].X, mapped[2].Y)) / 4,
                             Tr(IEPointDistance(vx.X, vx.Y, mapped[0].X, mapped[0].Y)) / 4);
  const TPoint from = AnglesBelow180 && v >= 180 ? mapped[0] : mapped[2];
  const TPoint to = AnglesBelow180 && v >= 180 ? mapped[2] : mapped[0];
  c.Arc(vx.X - r, vx.Y - r, vx.X + r, vx.Y + r, from.X, from.Y, to.X, to.Y);
  Grow(drawn, vx.X - r, vx.Y - r);
  Grow(drawn, vx.X + r, vx.Y + r);
}

void TDudarEzVect::DrawLineLabel(TIECanvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIEVObject& o,
                                 double zx, double zy, bool toView, int32_t scale, TRect& drawn) {
  (void)zx;
  if (!o.Text) return;
  x1 = IEHostCoord(x1), y1 = IEHostCoord(y1), x2 = IEHostCoord(x2), y2 = IEHostCoord(y2);
  if (o.LabelPosition == 1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  TFontScope keepFont(c);
  double q = 0;
  if (o.Font) {
    static constexpr uint8_t kQualities[7] = {4, 5, 6, 0, 1, 3, 2};
    (*o.Font)[kLogFontQualityAt] = kQualities[std::min<int>(o.FontQuality, 6)];
    TLogFontA lf = ToLogFont(*o.Font);
    q = lf.lfEscapement / 10.0 * 3.14159265358979323846 / 180;
    lf.lfHeight = Tr(lf.lfHeight * zy);
    c.GetFont().SetLogFont(lf);
  }
  c.GetFont().SetColor(o.PenColor);
  const std::string& text = *o.Text;
  const int32_t tw = TextExtent(c.TextWidth(text)), th = TextExtent(c.TextHeight(text));
  const int32_t l = x1 < x2 ? x1 - tw : x1;
  const int32_t t = y1 < y2 ? y1 - th : y1;
  const int32_t r = l + tw, b = t + th;
  const double cq = std::cos(q), sq = std::sin(q);
  const int32_t v = Tr((b - t) - cq * th + sq * tw) / 2;
  int32_t h = 0;
  switch (o.TextAlign) {
    case 0: h = std::abs(Tr(sq * th)); break;
    case 1: h = Tr((r - l) - cq * tw); break;
    case 2:
    case 3: h = Tr((r - l) - cq * tw - sq * th) / 2; break;
    default: break;
  }
  c.Brush().SetColor(o.LabelBrushColor);
  c.Brush().SetStyle(o.LabelBrushStyle);
  c.Pen().SetStyle(o.LabelBorder != 0 ? psSolid : psClear);
  c.Pen().SetColor(o.PenColor);
  if (o.LabelBorder == 2) {
    c.RoundRect(l, t, r + 1, b + 1, 10, 10);
  } else if (o.LabelBorder == 3) {
    c.Ellipse(l, t - th, r + 1, b + 1 + th);
    Grow(drawn, l, t - th);
    Grow(drawn, r, b + th);
  } else {
    c.Rectangle(l, t, r + 1, b + 1);
  }
  Grow(drawn, l, t);
  Grow(drawn, r + 1, b + 1);
  c.Brush().SetStyle(bsClear);
  c.TextRect(TRect{l, t, r, b}, l + h, t + v, text);
  // Kept in bitmap coordinates whatever the destination was.
  auto back = [&](int32_t p, bool horizontal) {
    if (toView) return horizontal ? ClientToPictureX(p) : ClientToPictureY(p);
    return scale > 1 ? p / scale : p;
  };
  o.LabelRect = TRect{back(l, true), back(t, false), back(r, true), back(b, false)};
}
