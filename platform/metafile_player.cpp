// The metafile picture and the player's drawing: mapping, shapes, text,
// bitmaps, clipping, saved states and paths. Record decoding lives in
// metafile_wmf.cpp and metafile_emf.cpp.
#include "platform/metafile_player.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstring>

#include "platform/codepage.h"
#include "platform/graphics_rows.h"
#include "platform/graphics_text.h"
#include "platform/metafile_player_internal.h"

namespace mfplay {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLimit = 2147483647.0;  // device coordinates stay inside 32 bits
constexpr size_t kMaxSavedStates = 4096;
// The tallest text the canvas draws (its fonts are held to this size).
constexpr double kMaxTextPixels = 16384;

bool InRange(double v) { return std::isfinite(v) && v >= -kLimit && v <= kLimit; }

// Work worked out in floating point as a count for the budget: past any
// budget when too large or not a number, nothing below zero.
int64_t WorkCount(double v) { return !(v < 9e18) ? INT64_MAX : v > 0 ? int64_t(v) : 0; }

int32_t RoundPixel(double v) {
  if (!InRange(v)) throw RecordFault{};
  return static_cast<int32_t>(std::lround(v));
}

TColor ColorOf(uint32_t colorRef) { return static_cast<TColor>(colorRef & 0xFFFFFF); }

// A rectangle with its corners in order, as records may give them either way.
TRect Ordered(TRect r) {
  if (r.Right < r.Left) std::swap(r.Left, r.Right);
  if (r.Bottom < r.Top) std::swap(r.Top, r.Bottom);
  return r;
}

// The fields of a BITMAPINFOHEADER (or of the older 12-byte header) that
// lay out the colour table.
struct DibHeader {
  uint32_t size = 0;
  int64_t width = 0, height = 0;
  uint64_t bpp = 0, compression = 0, used = 0;
  // Bit-field masks that follow a 40-byte header.
  uint64_t MaskBytes() const { return size != 40 ? 0 : compression == 3 ? 12 : compression == 6 ? 16 : 0; }
  uint64_t Entries() const { return used ? std::min<uint64_t>(used, 256) : bpp <= 8 ? (uint64_t(1) << bpp) : 0; }
  // A palette-index table holds 16-bit indices.
  uint64_t EntryBytes(uint32_t usage) const { return usage == 1 ? 2 : size == 12 ? 3 : 4; }
};

bool ReadDibHeader(std::span<const uint8_t> info, DibHeader& h) {
  TByteReader r(info);
  h.size = r.U32LE();
  if (h.size == 12) {
    h.width = r.U16LE();
    h.height = r.I16LE();
    r.Skip(2);
    h.bpp = r.U16LE();
  } else {
    h.width = r.I32LE();
    h.height = r.I32LE();
    r.Skip(2);
    h.bpp = r.U16LE();
    h.compression = r.U32LE();
    if (h.size >= 36) {
      r.Skip(12);
      h.used = r.U32LE();
    }
  }
  return !r.Failed() && h.size >= 12;
}

}  // namespace

bool SplitPackedDib(std::span<const uint8_t> dib, std::span<const uint8_t>& info, std::span<const uint8_t>& bits,
                    uint32_t usage) {
  DibHeader h;
  if (!ReadDibHeader(dib, h)) return false;
  const uint64_t size = uint64_t(h.size) + h.MaskBytes() + h.Entries() * h.EntryBytes(usage);
  if (size > dib.size()) return false;
  info = dib.first(size_t(size));
  bits = dib.subspan(size_t(size));
  return true;
}

std::span<const uint32_t> DefaultPalette() {
  static constexpr uint32_t kColours[20] = {
      0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
      0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  return kColours;
}

PaletteEntries ReadPaletteEntries(TByteReader& r, uint64_t count) {
  if (count * 4 > r.Remaining()) throw RecordFault{};
  PaletteEntries entries(static_cast<size_t>(count));
  for (uint32_t& e : entries) e = r.U32LE();
  return entries;
}

int CodePageOfCharset(uint8_t charset) {
  switch (charset) {
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 1252;
  }
}

// A figure under construction: logical points in, device points out.
class Player::Figure {
public:
  explicit Figure(const Player& p) : path(own_), p_(p), xf_(p.Total()) {}
  // Draws onto an existing path (the open figure of a path bracket).
  Figure(const Player& p, TCanvasPath& onto) : path(onto), p_(p), xf_(p.Total()) {}
  void Move(Pt q) {
    Pt d = dev(q);
    path.MoveTo(d.x, d.y);
  }
  void Line(Pt q) {
    Pt d = dev(q);
    path.LineTo(d.x, d.y);
  }
  void Curve(Pt a, Pt b, Pt c) {
    Pt da = dev(a), db = dev(b), dc = dev(c);
    path.CurveTo(da.x, da.y, db.x, db.y, dc.x, dc.y);
  }
  void Close() { path.Close(); }
  // Elliptic arc on (cx, cy, rx, ry) from parameter angle a0 over `sweep`
  // (positive: counter-clockwise as seen with y pointing down); joins its
  // start to the figure with a line, or starts the figure there.
  void ArcPath(double cx, double cy, double rx, double ry, double a0, double sweep, bool join) {
    auto at = [&](double a) { return Pt{cx + rx * std::cos(a), cy - ry * std::sin(a)}; };
    if (join) Line(at(a0));
    else Move(at(a0));
    const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    const double step = sweep / segments;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < segments; ++i) {
      const double t0 = a0 + step * i, t1 = t0 + step;
      Pt p0 = at(t0), p1 = at(t1);
      Pt d0{-rx * std::sin(t0), -ry * std::cos(t0)}, d1{-rx * std::sin(t1), -ry * std::cos(t1)};
      Curve({p0.x + k * d0.x, p0.y + k * d0.y}, {p1.x - k * d1.x, p1.y - k * d1.y}, p1);
    }
    end = at(a0 + sweep);
  }
private:
  TCanvasPath own_;

public:
  TCanvasPath& path;
  Pt end;

private:
  Pt dev(Pt q) const {
    p_.ChargePoints(1);
    Pt d = xf_.Apply(q);
    if (!InRange(d.x) || !InRange(d.y)) throw RecordFault{};
    return d;
  }
  const Player& p_;
  Xform xf_;
};

Player::Player(TCanvas& canvas, const TRect& dest, TDrawBudget& budget)
    : canvas_(canvas), dest_(dest), budget_(budget) {
  savedPen_.Assign(&canvas.Pen());
  savedBrush_.Assign(&canvas.Brush());
  savedFont_.Assign(&canvas.Font());
  savedCopyMode_ = canvas.CopyMode;
  savedBrushOrigin_ = canvas.BrushOrigin;
  hadClip_ = canvas.ClipRect() != Rect(0, 0, canvas.Bitmap() ? canvas.Bitmap()->Width() : 0,
                                       canvas.Bitmap() ? canvas.Bitmap()->Height() : 0);
  savedClip_ = canvas.ClipRect();
  savedRegion_ = canvas.ClipRegion();
  // What the canvas does beyond the boxes charged here is charged as well.
  savedBudget_ = canvas.Budget;
  canvas.Budget = &budget;
}

Player::~Player() {
  canvas_.Pen().Assign(&savedPen_);
  canvas_.Brush().Assign(&savedBrush_);
  canvas_.Font().Assign(&savedFont_);
  canvas_.CopyMode = savedCopyMode_;
  canvas_.BrushOrigin = savedBrushOrigin_;
  if (hadClip_) canvas_.SetClipRect(savedClip_);
  else canvas_.ResetClip();
  canvas_.SetClipRegion(savedRegion_);
  canvas_.Budget = savedBudget_;
}

// ---------------------------------------------------------------------------
// Mapping
Xform Player::Total() const {
  const DcState& s = dc_;
  double sx = 1, sy = 1, ox = s.vpOrgX, oy = s.vpOrgY;
  // A 16-bit metafile is played the way its frame was set up: its text mode
  // (and any other) stands for the anisotropic mapping of the frame.
  int mode = s.mapMode;
  if (wmf_ && MillimetresPerUnit(mode) == 0 && mode != kMmIsotropic) mode = kMmAnisotropic;
  switch (mode) {
    case kMmLoMetric:
    case kMmHiMetric:
    case kMmLoEnglish:
    case kMmHiEnglish:
    case kMmTwips:
      sx = devPerMmX_ * MillimetresPerUnit(mode);
      sy = -devPerMmY_ * MillimetresPerUnit(mode);
      break;
    case kMmIsotropic:
    case kMmAnisotropic:
      sx = s.winExtX != 0 ? s.vpExtX / s.winExtX : 0;
      sy = s.winExtY != 0 ? s.vpExtY / s.winExtY : 0;
      if (mode == kMmIsotropic) {
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    default: break;
  }
  Xform page{sx, 0, 0, sy, ox - s.winOrgX * sx, oy - s.winOrgY * sy};
  return s.world.Then(page).Then(base_);
}

Pt Player::ToDevice(Pt logical) const {
  Pt d = Total().Apply(logical);
  if (!InRange(d.x) || !InRange(d.y)) throw RecordFault{};
  return d;
}

Pt Player::ToLogical(Pt device) const {
  const Xform t = Total();
  const double det = t.m11 * t.m22 - t.m12 * t.m21;
  if (det == 0 || !std::isfinite(det)) return dc_.cur;
  const double x = device.x - t.dx, y = device.y - t.dy;
  return {(x * t.m22 - y * t.m21) / det, (y * t.m11 - x * t.m12) / det};
}

double Player::PenWidthPixels() const {
  if (dc_.pen.cosmetic || dc_.pen.width <= 0) return 1;
  const Xform t = Total();
  return dc_.pen.width * std::hypot(t.m11, t.m12);
}

double Player::FontHeightPixels(double logical) const {
  const Xform t = Total();
  return logical * std::hypot(t.m21, t.m22);
}

TRect Player::DeviceRect(double l, double t, double r, double b, bool keepOrder) const {
  Pt c[4] = {ToDevice({l, t}), ToDevice({r, t}), ToDevice({r, b}), ToDevice({l, b})};
  if (keepOrder) return Rect(RoundPixel(c[0].x), RoundPixel(c[0].y), RoundPixel(c[2].x), RoundPixel(c[2].y));
  double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
  for (const Pt& p : c) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return Rect(RoundPixel(x0), RoundPixel(y0), RoundPixel(x1), RoundPixel(y1));
}

// ---------------------------------------------------------------------------
// Work
void Player::Mark(double l, double t, double r, double b) const {
  if (!measuring_ || !std::isfinite(l + t + r + b)) return;
  drawn_ = {std::min(drawn_[0], l), std::min(drawn_[1], t), std::max(drawn_[2], r), std::max(drawn_[3], b)};
}

std::optional<std::array<double, 4>> Player::DrawnPastFrame() const {
  if (!(drawn_[2] > drawn_[0]) || !(drawn_[3] > drawn_[1]) || base_.m11 == 0 || base_.m22 == 0) return std::nullopt;
  // Back from the destination to the frame.
  double l = frame_[0] + (drawn_[0] - base_.dx) / base_.m11, r = frame_[0] + (drawn_[2] - base_.dx) / base_.m11;
  double t = frame_[1] + (drawn_[1] - base_.dy) / base_.m22, b = frame_[1] + (drawn_[3] - base_.dy) / base_.m22;
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  // Boxes rounded to whole pixels reach a pixel past what is drawn.
  const double px = 1 / std::fabs(base_.m11), py = 1 / std::fabs(base_.m22);
  if (l >= frame_[0] - px && t >= frame_[1] - py && r <= frame_[2] + px && b <= frame_[3] + py) return std::nullopt;
  return std::array<double, 4>{l, t, r, b};
}

void Player::ChargeBox(double l, double t, double r, double b, bool mark) const {
  if (mark) Mark(l, t, r, b);
  const TRect clip = canvas_.ClipRect();
  const double x0 = std::max<double>(l, clip.Left), x1 = std::min<double>(r, clip.Right);
  const double y0 = std::max<double>(t, clip.Top), y1 = std::min<double>(b, clip.Bottom);
  if (!(x1 > x0) || !(y1 > y0)) return;
  const int64_t area = int64_t(std::ceil(x1 - x0)) * int64_t(std::ceil(y1 - y0));
  if (!budget_.Pixels(area)) throw BudgetSpent{};
}

// What scan-converting and stroking a path walks beyond the box it fills:
// the rows its edges cross (a polygon zigzagging over the picture crosses
// every row once per point) and its length, both cut to the clip.
namespace {

struct PathWork {
  double crossings = 0, length = 0;
};

PathWork WalkPath(const TCanvasPath& path, const TRect& clip) {
  PathWork work;
  const double top = clip.Top, bottom = clip.Bottom, width = double(clip.Right) - clip.Left;
  double cx = 0, cy = 0, sx = 0, sy = 0;
  auto edge = [&](double x, double y) {
    const double y0 = std::max(std::min(cy, y), top), y1 = std::min(std::max(cy, y), bottom);
    if (y1 > y0) work.crossings += y1 - y0;
    work.length += std::hypot(std::min(std::fabs(x - cx), width), std::min(std::fabs(y - cy), bottom - top));
    cx = x, cy = y;
  };
  const std::vector<double>& xy = path.Coords();
  size_t i = 0;
  for (TCanvasPath::Op op : path.Ops()) {
    switch (op) {
      case TCanvasPath::Op::Move:
        cx = sx = xy[i], cy = sy = xy[i + 1];
        i += 2;
        break;
      case TCanvasPath::Op::Line:
        edge(xy[i], xy[i + 1]);
        i += 2;
        break;
      case TCanvasPath::Op::Curve:
        // The control polygon reaches as far as the curve does.
        for (int k = 0; k < 3; ++k, i += 2) edge(xy[i], xy[i + 1]);
        break;
      case TCanvasPath::Op::Close:
        edge(sx, sy);
        break;
    }
  }
  return work;
}

}  // namespace

void Player::ChargePath(const TCanvasPath& path, double grow, bool stroke) const {
  double l, t, r, b;
  if (!path.Bounds(l, t, r, b)) return;
  Mark(l, t, r, b);
  // A fill covers its box; a stroke only the band along its length.
  if (!stroke) ChargeBox(std::floor(l - grow), std::floor(t - grow), std::ceil(r + grow), std::ceil(b + grow), false);
  const PathWork work = WalkPath(path, canvas_.ClipRect());
  // A stroke covers a band of its pen's width along its length and, at
  // every point, a join or an end as wide as the pen; a dashed one (only a
  // thin pen is) lays every dash whole. Fill and stroke alike walk every row their edges
  // cross.
  const uint32_t style = dc_.pen.style & kPsStyleMask;
  const bool dashed = stroke && style >= 1 && style <= 4 && PenWidthPixels() <= 1;
  const double band = (work.length + double(path.Ops().size())) * std::max(1.0, 2 * grow);
  // Two crossings a row are a plain shape's sides, the cost of a few
  // pixels each; past them, every edge crossing a row is kept in order by
  // the scan converter (a zigzag crosses each row once per point).
  const TRect clip = canvas_.ClipRect();
  const double rows = std::max(0.0, std::min<double>(b, clip.Bottom) - std::max<double>(t, clip.Top));
  const double sides = std::min(work.crossings, 2 * rows);
  const double extra = (stroke ? 0.0 : double(TDrawWork::Times(sides, TDrawWork::kMetafileSideCrossing))) +
                       double(TDrawWork::Times(work.crossings - sides, TDrawWork::kMetafileRowCrossing)) +
                       (stroke ? double(TDrawWork::Times(band, dashed ? TDrawWork::kMetafileDashedArea : 1)) : 0);
  if (!budget_.Pixels(WorkCount(extra))) throw BudgetSpent{};
}

void Player::ChargePoints(int64_t n) const {
  if (!budget_.Points(n)) throw BudgetSpent{};
}

void Player::Fail(TMetafilePlayResult::TOutcome outcome, std::string reason) {
  if (!result_.Ok()) return;
  result_.Outcome = outcome;
  result_.Reason = std::move(reason);
}

// ---------------------------------------------------------------------------
// Painting
void Player::FillDevice(const TCanvasPath& path) {
  const BrushData& b = dc_.brush;
  if (b.style == 1) return;
  ChargePath(path, 1, false);
  if (charging_) return;
  TBrush& cb = canvas_.Brush();
  canvas_.BrushOrigin = Point(dc_.brushOrgX, dc_.brushOrgY);
  if (b.pattern) {
    // The canvas's other painting (text backgrounds, bands) stays solid.
    struct Unset {
      TBrush& b;
      ~Unset() { b.Bitmap.reset(); }
    } unset{cb};
    cb.Style = bsSolid;
    cb.Bitmap = PatternImage(*b.pattern);
    canvas_.FillPath(path, dc_.winding ? frWinding : frAlternate);
    return;
  }
  if (b.style == 2) {
    if (dc_.bkOpaque) {
      cb.Style = bsSolid;
      cb.Color = ColorOf(dc_.bkColor);
      canvas_.FillPath(path, dc_.winding ? frWinding : frAlternate);
    }
    cb.Style = static_cast<TBrushStyle>(bsHorizontal + std::min<uint32_t>(b.hatch, 5));
  } else {
    cb.Style = bsSolid;
  }
  cb.Color = ColorOf(b.color);
  canvas_.FillPath(path, dc_.winding ? frWinding : frAlternate);
}

void Player::StrokeDevice(const TCanvasPath& path) {
  const uint32_t style = dc_.pen.style & kPsStyleMask;
  if (style == kPsNull) return;
  ChargePath(path, PenWidthPixels() / 2 + 2, true);
  TPen& p = canvas_.Pen();
  p.Color = ColorOf(dc_.pen.color);
  p.Style = style <= 4 ? static_cast<TPenStyle>(style) : psSolid;
  // Ends and corners belong to geometric pens; a cosmetic pen is a pixel
  // wide and has none.
  const uint32_t cap = dc_.pen.cosmetic ? 0 : dc_.pen.style & kPsEndCapMask;
  const uint32_t join = dc_.pen.cosmetic ? 0 : dc_.pen.style & kPsJoinMask;
  p.EndCap = cap == kPsEndCapSquare ? pecSquare : cap == kPsEndCapFlat ? pecFlat : pecRound;
  p.Join = join == kPsJoinBevel ? pjBevel : join == kPsJoinMiter ? pjMiter : pjRound;
  p.MiterLimit = dc_.miterLimit;
  const double width = PenWidthPixels();
  if (p.Join == pjMiter && width > 1) {
    // Every corner may grow a spike up to the limit times half the width
    // long, which the path's own length does not count.
    const TRect clip = canvas_.ClipRect();
    const double spike = std::min(dc_.miterLimit * width * width / 4, double(clip.Width()) * clip.Height());
    const double work = spike * double(path.Ops().size());
    if (!budget_.Pixels(WorkCount(work))) throw BudgetSpent{};
  }
  if (charging_) return;
  switch (dc_.rop2) {
    case 1: p.Mode = pmBlack; break;
    case 6: p.Mode = pmNot; break;
    case 11: p.Mode = pmNop; break;
    case 16: p.Mode = pmWhite; break;
    default: p.Mode = pmCopy; break;
  }
  canvas_.StrokePath(path, width);
}

void Player::Emit(const TCanvasPath& devicePath, bool fill, bool stroke) {
  if (inPath_) {
    path_.Append(devicePath);
    return;
  }
  if (fill) FillDevice(devicePath);
  if (stroke) StrokeDevice(devicePath);
}

void Player::Poly(const std::vector<Pt>& pts, bool closed) {
  if (pts.size() < 2) return;
  Figure f(*this);
  f.Move(pts[0]);
  for (size_t i = 1; i < pts.size(); ++i) f.Line(pts[i]);
  if (closed) f.Close();
  Emit(f.path, closed, true);
}

void Player::PolyPoly(const std::vector<std::vector<Pt>>& polys, bool closed) {
  Figure f(*this);
  for (const auto& pts : polys) {
    if (pts.size() < 2) continue;
    f.Move(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) f.Line(pts[i]);
    if (closed) f.Close();
  }
  if (!f.path.Empty()) Emit(f.path, closed, true);
}

void Player::Bezier(const std::vector<Pt>& pts, bool fromCurrent) {
  std::vector<Pt> all;
  if (fromCurrent) all.push_back(dc_.cur);
  all.insert(all.end(), pts.begin(), pts.end());
  if (all.size() < 4) return;
  const bool cont = fromCurrent && inPath_;
  if (cont) OpenFigure();
  Figure f = cont ? Figure(*this, path_) : Figure(*this);
  if (!cont) f.Move(all[0]);
  size_t i = 1;
  for (; i + 2 < all.size(); i += 3) f.Curve(all[i], all[i + 1], all[i + 2]);
  if (fromCurrent) dc_.cur = all[i - 1];
  if (!cont) Emit(f.path, false, true);
}

void Player::PolylineTo(const std::vector<Pt>& pts) {
  if (pts.empty()) return;
  if (inPath_) {
    OpenFigure();
    Figure f(*this, path_);
    for (const Pt& p : pts) f.Line(p);
    dc_.cur = pts.back();
    return;
  }
  std::vector<Pt> all{dc_.cur};
  all.insert(all.end(), pts.begin(), pts.end());
  dc_.cur = pts.back();
  Poly(all, false);
}

void Player::PolyDraw(const std::vector<Pt>& pts, const std::vector<uint8_t>& types) {
  Figure f(*this);
  f.Move(dc_.cur);
  Pt start = dc_.cur;
  for (size_t i = 0; i < pts.size(); ++i) {
    const uint8_t t = types[i] & 6;
    if (t == 6) {
      f.Move(pts[i]);
      start = pts[i];
    } else if (t == 2) {
      f.Line(pts[i]);
    } else if (t == 4 && i + 2 < pts.size()) {
      f.Curve(pts[i], pts[i + 1], pts[i + 2]);
      i += 2;
    } else {
      break;
    }
    dc_.cur = pts[i];
    if (types[i] & 1) {
      f.Close();
      f.Move(start);
      dc_.cur = start;
    }
  }
  Emit(f.path, false, true);
}

void Player::MoveTo(Pt p) {
  if (inPath_) {
    Pt d = ToDevice(p);
    path_.MoveTo(d.x, d.y);
  }
  dc_.cur = p;
}

void Player::LineTo(Pt p) {
  if (inPath_) {
    Pt d = ToDevice(p);
    OpenFigure();
    path_.LineTo(d.x, d.y);
    dc_.cur = p;
    return;
  }
  Pt from = dc_.cur;
  dc_.cur = p;
  Poly({from, p}, false);
}

void Player::Rectangle(double l, double t, double r, double b) {
  Figure f(*this);
  f.Move({l, t});
  f.Line({r, t});
  f.Line({r, b});
  f.Line({l, b});
  f.Close();
  Emit(f.path, true, true);
}

void Player::RoundRect(double l, double t, double r, double b, double w, double h) {
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  const double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
  if (rx <= 0 || ry <= 0) return Rectangle(l, t, r, b);
  Figure f(*this);
  f.ArcPath(r - rx, t + ry, rx, ry, 0, kPi / 2, false);
  f.ArcPath(l + rx, t + ry, rx, ry, kPi / 2, kPi / 2, true);
  f.ArcPath(l + rx, b - ry, rx, ry, kPi, kPi / 2, true);
  f.ArcPath(r - rx, b - ry, rx, ry, 1.5 * kPi, kPi / 2, true);
  f.Close();
  Emit(f.path, true, true);
}

void Player::Ellipse(double l, double t, double r, double b) {
  const double rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
  if (rx <= 0 || ry <= 0) return;
  Figure f(*this);
  f.ArcPath((l + r) / 2, (t + b) / 2, rx, ry, 0, 2 * kPi, false);
  f.Close();
  Emit(f.path, true, true);
}

void Player::Arc(ArcKind kind, double l, double t, double r, double b, Pt start, Pt end) {
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
  if (rx <= 0 || ry <= 0) return;
  auto angle = [&](Pt p) { return std::atan2(-(p.y - cy) / ry, (p.x - cx) / rx); };
  const double a0 = angle(start), a1 = angle(end);
  double sweep = a1 - a0;
  if (dc_.clockwise) {
    if (sweep >= 0) sweep -= 2 * kPi;
  } else if (sweep <= 0) {
    sweep += 2 * kPi;
  }
  Figure f(*this);
  if (kind == kPie) f.Move({cx, cy});
  if (kind == kArcTo) f.Move(dc_.cur);
  f.ArcPath(cx, cy, rx, ry, a0, sweep, kind == kPie || kind == kArcTo);
  if (kind == kArcTo) dc_.cur = f.end;
  const bool closed = kind == kChord || kind == kPie;
  if (closed) f.Close();
  Emit(f.path, closed, true);
}

void Player::AngleArc(Pt center, double radius, double startDeg, double sweepDeg) {
  if (!std::isfinite(radius) || !std::isfinite(startDeg) || !std::isfinite(sweepDeg)) throw RecordFault{};
  sweepDeg = std::clamp(sweepDeg, -360.0, 360.0);
  startDeg = std::fmod(startDeg, 360.0);
  Figure f(*this);
  f.Move(dc_.cur);
  f.ArcPath(center.x, center.y, radius, radius, startDeg * kPi / 180, sweepDeg * kPi / 180, true);
  dc_.cur = f.end;
  Emit(f.path, false, true);
}

void Player::SetPixel(Pt p, uint32_t color) {
  Pt d = ToDevice(p);
  ChargeBox(std::floor(d.x), std::floor(d.y), std::floor(d.x) + 1, std::floor(d.y) + 1);
  if (charging_) return;
  canvas_.SetPixel(RoundPixel(std::floor(d.x)), RoundPixel(std::floor(d.y)), ColorOf(color));
}

void Player::FillRectDevice(const TRect& r, uint32_t color) {
  TBrush& b = canvas_.Brush();
  b.Style = bsSolid;
  b.Color = ColorOf(color);
  const TRect n = Ordered(r);
  ChargeBox(n.Left, n.Top, n.Right, n.Bottom);
  if (charging_) return;
  canvas_.FillRect(n);
}

// ---------------------------------------------------------------------------
// Text
void Player::Text(Pt at, const std::u16string& text, uint32_t options, const double* rect,
                  const std::vector<double>* dx) {
  if (dx && dx->size() >= text.size() && text.size() > 1) {
    // The record places every character: each is drawn at its own advance,
    // left-aligned, after the whole is placed by the alignment.
    const uint32_t align = dc_.textAlign;
    struct KeepAlign {
      uint32_t& a;
      uint32_t was;
      ~KeepAlign() { a = was; }
    } keep{dc_.textAlign, align};
    if (align & kTaUpdateCp) at = dc_.cur;
    double total = 0;
    for (size_t i = 0; i < text.size(); ++i) total += (*dx)[i];
    double shift = 0;
    if ((align & kTaCenter) == kTaCenter) shift = total / 2;
    else if (align & kTaRight) shift = total;
    const double e = dc_.font.escapement * kPi / 1800.0;
    const double ux = std::cos(e), uy = -std::sin(e);
    if (rect && (options & kEtoOpaque)) FillRectDevice(DeviceRect(rect[0], rect[1], rect[2], rect[3]), dc_.bkColor);
    dc_.textAlign = align & ~uint32_t(kTaUpdateCp | kTaCenter);
    double along = -shift;
    for (size_t i = 0; i < text.size(); ++i) {
      Text({at.x + along * ux, at.y + along * uy}, text.substr(i, 1), options & ~uint32_t(kEtoOpaque), rect);
      along += (*dx)[i];
    }
    if (align & kTaUpdateCp) dc_.cur = {at.x + (total - shift) * ux, at.y + (total - shift) * uy};
    return;
  }
  const bool updateCp = dc_.textAlign & kTaUpdateCp;
  if (updateCp) at = dc_.cur;
  // Laying the text out costs per glyph before any pixel is drawn.
  if (!budget_.Glyphs(int64_t(text.size())) || !budget_.Pixels(TDrawWork::Times(double(text.size()), TDrawWork::kMetafileGlyph)))
    throw BudgetSpent{};
  const Xform t = Total();
  const Pt ref = ToDevice(at);
  if (rect && (options & kEtoOpaque)) FillRectDevice(DeviceRect(rect[0], rect[1], rect[2], rect[3]), dc_.bkColor);

  const FontData& fd = dc_.font;
  TFont& font = canvas_.Font();
  font.SetName(fd.face.empty() ? "Arial" : fd.face);
  const double h = FontHeightPixels(fd.height);
  // The canvas draws text up to a height; a taller one is left undrawn,
  // and the playing says so.
  if (!(std::fabs(h) <= kMaxTextPixels)) {
    Fail(TMetafilePlayResult::Undrawn, "a text is " + (std::isfinite(h) ? std::to_string(std::llround(std::fabs(h))) : std::string("too many")) +
                                           " pixels tall, more than the " + std::to_string(int(kMaxTextPixels)) +
                                           " pixels text is drawn at");
    return;
  }
  // Large glyphs are rasterised whole, each its full cell however little
  // of it shows: taken from the budget before any is made.
  if (std::fabs(h) > 256 && !budget_.Pixels(WorkCount(double(text.size()) * h * h))) throw BudgetSpent{};
  int height = static_cast<int>(std::lround(h));
  if (fd.height != 0 && height == 0) height = fd.height < 0 ? -1 : 1;
  font.SetHeight(height);
  font.SetWidth(0);
  TFontStyles style = 0;
  if (fd.weight >= 600) style |= fsBold;
  if (fd.italic) style |= fsItalic;
  if (fd.underline) style |= fsUnderline;
  if (fd.strikeOut) style |= fsStrikeOut;
  font.SetStyle(style);
  font.SetColor(ColorOf(dc_.textColor));
  font.SetCharset(fd.charset);
  // The baseline's direction on the device: the escapement turned by the
  // transform (mirrored axes included).
  const double e = fd.escapement * kPi / 1800.0;
  const double bx = std::cos(e) * t.m11 - std::sin(e) * t.m21, by = std::cos(e) * t.m12 - std::sin(e) * t.m22;
  const double angle = (bx == 0 && by == 0) ? 0 : std::atan2(-by, bx);
  font.SetOrientation(static_cast<int>(std::lround(angle * 1800 / kPi)));

  // Glyph indices name the font's glyphs directly, without its character map.
  const bool glyphs = options & kEtoGlyphIndex;
  const std::vector<uint16_t> ids = glyphs ? std::vector<uint16_t>(text.begin(), text.end()) : std::vector<uint16_t>{};
  const TSize extent = glyphs ? gfx::GlyphsExtent(canvas_, ids) : canvas_.TextExtentW(text);
  const int width = extent.cx, cell = extent.cy;
  double along = 0, down = 0;
  if ((dc_.textAlign & kTaCenter) == kTaCenter) along = width / 2.0;
  else if (dc_.textAlign & kTaRight) along = width;
  if ((dc_.textAlign & kTaBaseline) == kTaBaseline) down = canvas_.TextAscent();
  else if (dc_.textAlign & kTaBottom) down = cell;
  const double ux = std::cos(angle), uy = -std::sin(angle);  // along the baseline
  const double nx = std::sin(angle), ny = std::cos(angle);   // down the glyphs
  const double x = ref.x - along * ux - down * nx, y = ref.y - along * uy - down * ny;

  TBrush& b = canvas_.Brush();
  b.Style = dc_.bkOpaque ? bsSolid : bsClear;
  b.Color = ColorOf(dc_.bkColor);
  const bool clip = rect && (options & kEtoClipped);
  if (clip) {
    TRect r = DeviceRect(rect[0], rect[1], rect[2], rect[3]);
    TRect now = canvas_.ClipRect();
    TRect both;
    if (!IntersectRect(both, now, r)) both = Rect(0, 0, 0, 0);
    canvas_.SetClipRect(both);
  }
  {
    // The box the glyphs may touch: their cell turned with the baseline.
    double l = x, t = y, r = x, bt = y;
    for (const double a : {0.0, double(width)})
      for (const double d : {0.0, double(cell)}) {
        const double px = x + a * ux + d * nx, py = y + a * uy + d * ny;
        l = std::min(l, px), r = std::max(r, px), t = std::min(t, py), bt = std::max(bt, py);
      }
    Mark(l, t, r, bt);
    ChargeBox(std::floor(l) - 1, std::floor(t) - 1, std::ceil(r) + 1, std::ceil(bt) + 1, false);
  }
  if (!charging_) {
    if (glyphs) gfx::GlyphsOut(canvas_, RoundPixel(x), RoundPixel(y), ids);
    else canvas_.TextOutW(RoundPixel(x), RoundPixel(y), text);
  }
  if (clip) ApplyClip();
  if (updateCp) dc_.cur = ToLogical({ref.x + (width - along) * ux, ref.y + (width - along) * uy});
}

// ---------------------------------------------------------------------------
// Bitmaps
namespace {

struct DibFacts {
  int64_t width = 0, height = 0;
  bool bottomUp = true;
};

// A BITMAPINFO whose colour table holds 16-bit indices into the logical
// palette, with the colours they index in their place; an index past the
// palette wraps round to it. Empty when the table does not fit.
std::vector<uint8_t> ResolvePaletteIndices(std::span<const uint8_t> info, const DibHeader& h,
                                           std::span<const uint32_t> palette) {
  const uint64_t head = uint64_t(h.size) + h.MaskBytes(), n = h.bpp <= 8 ? h.Entries() : 0;
  if (head + n * 2 > info.size()) return {};
  std::vector<uint8_t> out(info.begin(), info.begin() + ptrdiff_t(head));
  TByteReader r(info.subspan(size_t(head)));
  for (uint64_t k = 0; k < n; ++k) {
    const uint16_t index = r.U16LE();
    const uint32_t c = palette.empty() ? 0 : palette[index % palette.size()];
    out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    if (h.size != 12) out.push_back(0);
  }
  return out;
}

std::shared_ptr<TBitmap> DecodeDibBytes(std::span<const uint8_t> info, std::span<const uint8_t> bits);

// Makes a bitmap of a BITMAPINFO and its bits by wrapping them in a BMP file
// for the platform's reader; nothing when they do not make a plausible DIB.
// A colour table of palette indices (usage 1) takes its colours from
// `palette`.
// With `dibs`, a bitmap an earlier playing decoded is taken from there (its
// cost charged again, as the drawing's own), and one decoded here is kept.
std::shared_ptr<TBitmap> DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage,
                                   DibFacts& facts, std::span<const uint32_t> palette,
                                   int64_t maxPixels = INT64_MAX, TDrawBudget* budget = nullptr,
                                   DecodedDibs* dibs = nullptr, bool take = false) {
  const std::span<const uint8_t> given = info;
  DibHeader header;
  if (usage > 1 || !ReadDibHeader(info, header) || header.size > info.size()) return nullptr;
  std::vector<uint8_t> resolved;
  if (usage == 1) {
    resolved = ResolvePaletteIndices(info, header, palette);
    if (resolved.empty()) return nullptr;
    info = resolved;
  }
  facts.width = header.width;
  facts.height = header.height;
  const int64_t bpp = int64_t(header.bpp), compression = int64_t(header.compression);
  facts.bottomUp = facts.height > 0;
  const int64_t h = facts.height < 0 ? -facts.height : facts.height;
  if (!IEPixelBudget(facts.width, h) || facts.width * h > maxPixels) return nullptr;
  // Decoding is a pass over every pixel, whatever part of it is drawn:
  // taken from the budget before it is made.
  if (budget && !budget->Pixels(facts.width * h)) throw BudgetSpent{};
  if (compression == 1 || compression == 2) {
    // Run-length data may skip whole areas; still bound what it can claim.
    if (facts.width * h > std::min<int64_t>(int64_t(1) << 26, int64_t(bits.size() + 1) * 4096)) return nullptr;
  } else {
    const int64_t row = IERowBytes(facts.width, bpp, 4);
    if (row < 0 || row > int64_t(bits.size()) / h) return nullptr;
  }
  if (dibs)
    if (std::optional<DecodedDibs::Entry> found = dibs->Find(given, bits, usage, palette, take))
      return found->bitmap;
  std::shared_ptr<TBitmap> bmp = DecodeDibBytes(info, bits);
  if (dibs && !take) dibs->Keep(given, bits, usage, palette, bmp, facts.width * h);
  return bmp;
}

std::shared_ptr<TBitmap> DecodeDibBytes(std::span<const uint8_t> info, std::span<const uint8_t> bits) {
  TMemoryStream file;
  TByteWriter w;
  w.U8('B');
  w.U8('M');
  w.U32LE(static_cast<uint32_t>(std::min<uint64_t>(14 + info.size() + bits.size(), UINT32_MAX)));
  w.U32LE(0);
  w.U32LE(static_cast<uint32_t>(14 + info.size()));
  w.Bytes(info.data(), info.size());
  w.Bytes(bits.data(), bits.size());
  file.Write(w.Data().data(), static_cast<int64_t>(w.Size()));
  file.SetPosition(0);
  auto bmp = std::make_shared<TBitmap>();
  try {
    bmp->LoadFromStream(file);
  } catch (const Exception&) {
    return nullptr;
  }
  return bmp;
}

TCopyMode CopyModeOf(uint32_t rop) {
  switch (rop) {
    case cmSrcPaint: return cmSrcPaint;
    case cmSrcAnd: return cmSrcAnd;
    case cmSrcInvert: return cmSrcInvert;
    case cmBlackness: return cmBlackness;
    case cmWhiteness: return cmWhiteness;
    default: return cmSrcCopy;
  }
}

// The source rectangle (left, top, width, height) cut to the bitmap; false
// when nothing of it is left.
bool SourceInside(const TBitmap& bmp, int64_t sx, int64_t top, int64_t sw, int64_t sh, TRect& src) {
  return sw > 0 && sh > 0 && InRange(double(sx)) && InRange(double(top)) && InRange(double(sx + sw)) &&
         InRange(double(top + sh)) &&
         IntersectRect(src, Rect(int32_t(sx), int32_t(top), int32_t(sx + sw), int32_t(top + sh)),
                       Rect(0, 0, bmp.Width(), bmp.Height()));
}

// Decodes a DIB and cuts the source rectangle (rows counted as the bitmap
// stores them) to it: `top` is the rectangle's top row counted from the
// bitmap's top, `src` what of it the bitmap holds. Null when nothing is left.
std::shared_ptr<TBitmap> DecodeSource(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage,
                                      std::span<const uint32_t> palette, int64_t sx, int64_t sy, int64_t sw,
                                      int64_t sh, int64_t& top, TRect& src, TDrawBudget& budget, DecodedDibs* dibs,
                                      bool take) {
  DibFacts facts;
  std::shared_ptr<TBitmap> bmp = DecodeDib(info, bits, usage, facts, palette, INT64_MAX, &budget, dibs, take);
  if (!bmp) return nullptr;
  top = facts.bottomUp ? int64_t(bmp->Height()) - sy - sh : sy;
  if (!SourceInside(*bmp, sx, top, sw, sh, src)) return nullptr;
  return bmp;
}

// The pixels `src` of a bitmap as an opaque 32-bit bitmap.
std::unique_ptr<TBitmap> Opaque32(TBitmap& bmp, const TRect& src) {
  auto part = std::make_unique<TBitmap>();
  part->SetPixelFormat(pf32bit);
  part->SetSize(src.Width(), src.Height());
  part->Canvas().CopyRect(Rect(0, 0, src.Width(), src.Height()), bmp.Canvas(), src);
  for (int row = 0; row < src.Height(); ++row) {
    uint8_t* p = part->ScanLine(row);
    for (int col = 0; col < src.Width(); ++col) p[size_t(col) * 4 + 3] = 255;
  }
  return part;
}

// Makes the part's pixels of the key colour transparent.
void KeyAlpha(TBitmap& part, uint32_t key) {
  const uint32_t pixel = gfx::RGBToPixel(key & 0xFFFFFF);
  for (int row = 0; row < part.Height(); ++row) {
    uint8_t* p = part.ScanLine(row);
    for (int col = 0; col < part.Width(); ++col, p += 4)
      if ((p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16)) == pixel) p[3] = 0;
  }
}

// Makes the part's pixels transparent where the mask's, counted from (mx,
// my), are clear (black) or missing.
void MaskAlpha(TBitmap& part, const TBitmap& mask, int64_t mx, int64_t my) {
  for (int row = 0; row < part.Height(); ++row) {
    uint8_t* p = part.ScanLine(row);
    for (int col = 0; col < part.Width(); ++col, p += 4) {
      const int64_t x = mx + col, y = my + row;
      const bool shown = x >= 0 && y >= 0 && x < mask.Width() && y < mask.Height() &&
                         (ColorToRGB(mask.PixelColor(int(x), int(y))) & 0xFFFFFF) != 0;
      if (!shown) p[3] = 0;
    }
  }
}

}  // namespace

DecodedDibs::Key DecodedDibs::KeyOf(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage) {
  return {reinterpret_cast<uintptr_t>(info.data()), info.size(), reinterpret_cast<uintptr_t>(bits.data()),
          bits.size(), usage};
}

std::optional<DecodedDibs::Entry> DecodedDibs::Find(std::span<const uint8_t> info, std::span<const uint8_t> bits,
                                                    uint32_t usage, std::span<const uint32_t> palette, bool take) {
  const auto at = entries_.find(KeyOf(info, bits, usage));
  if (at == entries_.end()) return std::nullopt;
  // Palette indices resolved with another palette make other colours.
  if (usage == 1 && !std::ranges::equal(at->second.palette, palette)) return std::nullopt;
  if (!take) return at->second;
  Entry found = std::move(at->second);
  room_ += found.pixels;
  entries_.erase(at);
  return found;
}

void DecodedDibs::Keep(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage,
                       std::span<const uint32_t> palette, std::shared_ptr<TBitmap> bitmap, int64_t pixels) {
  if (bitmap) pixels = std::max<int64_t>(pixels, int64_t(bitmap->Width()) * bitmap->Height());
  else pixels = 0;
  const Key key = KeyOf(info, bits, usage);
  if (pixels > room_ || entries_.contains(key)) return;
  Entry& e = entries_[key];
  e.palette.assign(palette.begin(), palette.end());
  if (usage != 1) e.palette.clear();
  e.bitmap = std::move(bitmap);
  e.pixels = pixels;
  room_ -= pixels;
}

bool Player::Turned() const {
  const Xform t = Total();
  return t.m12 != 0 || t.m21 != 0;
}

void Player::Place(const TBitmap& part, Pt origin, Pt ax, Pt ay, TCopyMode mode) {
  // The part was made pixel by pixel, and is read so again.
  if (!budget_.Pixels(int64_t(part.Width()) * part.Height())) throw BudgetSpent{};
  const Xform m = Xform{ax.x, ax.y, ay.x, ay.y, origin.x, origin.y}.Then(Total());
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (const double u : {0.0, double(part.Width())})
    for (const double v : {0.0, double(part.Height())}) {
      const Pt d = m.Apply({u, v});
      if (!InRange(d.x) || !InRange(d.y)) throw RecordFault{};
      l = std::min(l, d.x), r = std::max(r, d.x), t = std::min(t, d.y), b = std::max(b, d.y);
    }
  ChargeBox(std::floor(l), std::floor(t), std::ceil(r), std::ceil(b));
  if (charging_) return;
  gfx::AffineBlitToCanvas(canvas_, part, Rect(0, 0, part.Width(), part.Height()),
                          {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy}, mode);
}

void Player::PlaceInRect(const TBitmap& part, const TRect& src, double x, double y, double w, double h, int64_t sx,
                         int64_t top, int64_t sw, int64_t sh, TCopyMode mode) {
  const double kx = w / double(sw), ky = h / double(sh);
  Place(part, {x + double(src.Left - sx) * kx, y + double(src.Top - top) * ky}, {kx, 0}, {0, ky}, mode);
}

void Player::PatBlt(double x, double y, double w, double h, uint32_t rop) {
  const TRect r = DeviceRect(x, y, x + w, y + h);
  switch (rop) {
    case cmBlackness: return FillRectDevice(r, 0);
    case cmWhiteness: return FillRectDevice(r, 0xFFFFFF);
    case 0x00AA0029: return;  // leaves the destination
    case 0x00550009: return InvertDevice(r);
    default: {
      Figure f(*this);
      f.Move({x, y});
      f.Line({x + w, y});
      f.Line({x + w, y + h});
      f.Line({x, y + h});
      f.Close();
      if (!inPath_) FillDevice(f.path);
    }
  }
}

void Player::InvertDevice(const TRect& r) {
  const TRect n = Ordered(r);
  if (n.IsEmpty()) return;
  ChargeBox(n.Left, n.Top, n.Right, n.Bottom);
  if (charging_) return;
  // Exclusive or with white turns every pixel to its inverse.
  TBitmap white;
  white.SetPixelFormat(pf24bit);
  white.SetSize(1, 1);
  white.SetPixelColor(0, 0, clWhite);
  canvas_.CopyMode = cmSrcInvert;
  canvas_.CopyRect(n, white.Canvas(), Rect(0, 0, 1, 1));
  canvas_.CopyMode = cmSrcCopy;
}

void Player::GradientTriangle(const std::array<Pt, 3>& corners, const std::array<const double*, 3>& colours) {
  if (inPath_) return;
  Figure f(*this);
  f.Move(corners[0]);
  f.Line(corners[1]);
  f.Line(corners[2]);
  f.Close();
  ChargePath(f.path, 1, false);
  // Each pixel's colour is worked out for itself, several times what a
  // plain fill of the triangle's box costs.
  double l, t, r, b;
  if (f.path.Bounds(l, t, r, b)) {
    const TRect clip = canvas_.ClipRect();
    const double w = std::min<double>(r, clip.Right) - std::max<double>(l, clip.Left);
    const double h = std::min<double>(b, clip.Bottom) - std::max<double>(t, clip.Top);
    if (w > 0 && h > 0 && !budget_.Pixels(TDrawWork::Times((w + 1) * (h + 1), TDrawWork::kMetafileGradientPixel - 1)))
      throw BudgetSpent{};
  }
  if (charging_) return;
  const std::vector<double>& d = f.path.Coords();
  std::array<TColor, 3> rgb;
  for (int k = 0; k < 3; ++k) {
    auto channel = [&](int i) { return uint8_t(std::clamp(colours[k][i], 0.0, 255.0)); };
    rgb[k] = ColorOf(RGB(channel(0), channel(1), channel(2)));
  }
  canvas_.GradientTriangle({d[0], d[1], d[2], d[3], d[4], d[5]}, rgb);
}

void Player::FloodFill(Pt at, uint32_t colour, bool surface) {
  // What a fill reaches depends on the pixels drawn before it: it is
  // charged as it spreads, when drawn.
  if (inPath_ || dc_.brush.style == 1 || charging_) return;
  TBitmap* bmp = canvas_.Bitmap();
  const Pt d = ToDevice(at);
  const TRect clip = canvas_.ClipRect();
  const int64_t x0 = int64_t(std::floor(d.x)), y0 = int64_t(std::floor(d.y));
  if (!bmp || x0 < clip.Left || x0 >= clip.Right || y0 < clip.Top || y0 >= clip.Bottom) return;
  const uint32_t key = colour & 0xFFFFFF, paint = dc_.brush.color & 0xFFFFFF;
  auto rgb = [&](int64_t x, int64_t y) { return ColorToRGB(bmp->PixelColor(int(x), int(y))) & 0xFFFFFF; };
  // Surface: the area of the given colour; border: everything up to it. A
  // pixel already of the brush's colour counts as filled.
  const bool shaped = canvas_.ClipRegion() != nullptr;
  auto open = [&](int64_t x, int64_t y) {
    // A pixel the clip keeps unpainted would be seeded again and again.
    if (shaped && !canvas_.PtVisible(int(x), int(y))) return false;
    const uint32_t c = rgb(x, y);
    return c != paint && (surface ? c == key : c != key);
  };
  if (!open(x0, y0)) return;
  TBrush& b = canvas_.Brush();
  b.Style = bsSolid;
  b.Color = ColorOf(paint);
  std::vector<std::pair<int64_t, int64_t>> seeds{{x0, y0}};
  while (!seeds.empty()) {
    auto [sx, sy] = seeds.back();
    seeds.pop_back();
    if (!open(sx, sy)) continue;
    int64_t l = sx, r = sx + 1;
    while (l > clip.Left && open(l - 1, sy)) --l;
    while (r < clip.Right && open(r, sy)) ++r;
    ChargeBox(double(l), double(sy), double(r), double(sy + 1));
    canvas_.FillRect(Rect(int32_t(l), int32_t(sy), int32_t(r), int32_t(sy + 1)));
    for (const int64_t ny : {sy - 1, sy + 1}) {
      if (ny < clip.Top || ny >= clip.Bottom) continue;
      // One seed for each run of open pixels next to this one.
      for (int64_t x = l; x < r; ++x)
        if (open(x, ny) && (x == l || !open(x - 1, ny))) seeds.emplace_back(x, ny);
      // A maze of a shape can ask for a seed for nearly every pixel.
      if (seeds.size() > (size_t(1) << 20)) throw RecordFault{};
    }
  }
}

void Player::GradientRect(double x0, double y0, double x1, double y1, const double* from, const double* to,
                          bool vertical) {
  if (inPath_) return;
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  const TRect d = DeviceRect(x0, y0, x1, y1);
  const TRect clip = canvas_.ClipRect();
  TRect shown;
  if (!IntersectRect(shown, d, clip)) return;
  ChargeBox(shown.Left, shown.Top, shown.Right, shown.Bottom);
  if (!budget_.Pixels(TDrawWork::Times(double(shown.Width()) * shown.Height(), TDrawWork::kMetafileGradientPixel - 1)))
    throw BudgetSpent{};
  if (charging_) return;
  gfx::GradientRectToCanvas(canvas_, d, {from[0], from[1], from[2]}, {to[0], to[1], to[2]}, vertical);
}

const GdiObject* Player::Object(uint32_t index, GdiObject::Kind kind) const {
  if (index >= objects_.size() || !objects_[index] || objects_[index]->kind != kind) return nullptr;
  return &*objects_[index];
}

void Player::Region(const RegionRects& rects, RegionOp op, const BrushData* brush, double w, double h) {
  if (inPath_ || rects.empty()) return;
  TPixelRegion area = DeviceRegion(rects);
  if (op == RegionOp::Frame) {
    // The frame's width and height are logical units.
    const Xform t = Total();
    auto pixels = [](double v) { return v > 0 ? int32_t(std::lround(std::min(v, 1e6))) : 0; };
    const int32_t fw = pixels(std::fabs(w) * std::hypot(t.m11, t.m12)), fh = pixels(std::fabs(h) * std::hypot(t.m21, t.m22));
    Require(TPixelRegion::Frame(area, std::max(fw, w != 0 ? 1 : 0), std::max(fh, h != 0 ? 1 : 0), area, RegionWork()));
  }
  const std::vector<TRect> boxes = area.Rects();
  if (op == RegionOp::Invert) {
    for (const TRect& q : boxes) InvertDevice(q);
    return;
  }
  ChargePoints(int64_t(boxes.size()) * 4);
  TCanvasPath path;
  for (const TRect& q : boxes) {
    path.MoveTo(q.Left, q.Top);
    path.LineTo(q.Right, q.Top);
    path.LineTo(q.Right, q.Bottom);
    path.LineTo(q.Left, q.Bottom);
    path.Close();
  }
  if (path.Empty()) return;
  const BrushData current = dc_.brush;
  if (brush) dc_.brush = *brush;
  struct Restore {
    Player& p;
    BrushData b;
    ~Restore() { p.dc_.brush = b; }
  } restore{*this, current};
  FillDevice(path);
}

void Player::Dib(double x, double y, double w, double h, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
                 std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage, uint32_t rop,
                 std::optional<uint32_t> transparent) {
  if (inPath_) return;
  DibFacts facts;
  std::shared_ptr<TBitmap> bmp =
      DecodeDib(info, bits, usage, facts, LogicalPalette(), INT64_MAX, &budget_, dibs_, lastUse_);
  if (!bmp) return;
  // Bottom-up bitmaps count source rows from their last one.
  const int64_t top = facts.bottomUp ? int64_t(bmp->Height()) - sy - sh : sy;
  if (!InRange(double(sx)) || !InRange(double(top)) || !InRange(double(sx + sw)) || !InRange(double(top + sh)))
    throw RecordFault{};
  if (Turned()) {
    TRect src;
    if (!SourceInside(*bmp, sx, top, sw, sh, src)) return;
    std::unique_ptr<TBitmap> part = Opaque32(*bmp, src);
    if (transparent) KeyAlpha(*part, *transparent);
    return PlaceInRect(*part, src, x, y, w, h, sx, top, sw, sh, transparent ? cmSrcCopy : CopyModeOf(rop));
  }
  const TRect d = DeviceRect(x, y, x + w, y + h, true);
  ChargeBox(std::min(d.Left, d.Right), std::min(d.Top, d.Bottom), std::max(d.Left, d.Right), std::max(d.Top, d.Bottom));
  if (charging_) return;
  if (transparent) {
    // Pixels of the key colour leave the destination as it was.
    TRect src;
    if (!SourceInside(*bmp, sx, top, sw, sh, src)) return;
    TBitmap part;
    part.SetPixelFormat(pf24bit);
    part.SetSize(src.Width(), src.Height());
    part.Canvas().CopyRect(Rect(0, 0, src.Width(), src.Height()), bmp->Canvas(), src);
    part.SetTransparent(true);
    part.TransparentMode = tmFixed;
    part.SetTransparentColor(ColorOf(*transparent));
    canvas_.StretchDraw(d, part);
    return;
  }
  canvas_.CopyMode = CopyModeOf(rop);
  canvas_.CopyRect(d, bmp->Canvas(), Rect(int32_t(sx), int32_t(top), int32_t(sx + sw), int32_t(top + sh)));
  canvas_.CopyMode = cmSrcCopy;
}

void Player::AlphaDib(double x, double y, double w, double h, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
                      std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage, uint8_t constant,
                      bool perPixel) {
  if (inPath_ || constant == 0) return;
  int64_t top;
  TRect src;
  std::shared_ptr<TBitmap> bmp =
      DecodeSource(info, bits, usage, LogicalPalette(), sx, sy, sw, sh, top, src, budget_, dibs_, lastUse_);
  if (!bmp) return;
  const bool turned = Turned();
  const TRect d = turned ? TRect{} : DeviceRect(x, y, x + w, y + h);
  if (!turned) ChargeBox(d.Left, d.Top, d.Right, d.Bottom);
  if (!turned && charging_) return;
  // The blend takes straight colours and an alpha per pixel: the source's
  // own (premultiplied in the file) when it has one, times the constant.
  const bool own = perPixel && bmp->PixelFormat() == pf32bit;
  std::unique_ptr<TBitmap> part;
  if (own) {
    part = std::make_unique<TBitmap>();
    part->SetPixelFormat(pf32bit);
    part->SetSize(src.Width(), src.Height());
    for (int row = 0; row < src.Height(); ++row)
      std::memcpy(part->ScanLine(row), bmp->ScanLine(src.Top + row) + size_t(src.Left) * 4, size_t(src.Width()) * 4);
  } else {
    part = Opaque32(*bmp, src);
  }
  for (int row = 0; row < src.Height(); ++row) {
    uint8_t* p = part->ScanLine(row);
    for (int col = 0; col < src.Width(); ++col, p += 4) {
      const unsigned a = p[3];
      if (own && a > 0 && a < 255)
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::min(255u, (p[k] * 255u + a / 2) / a));
      p[3] = uint8_t((a * constant + 127) / 255);
    }
  }
  if (turned) return PlaceInRect(*part, src, x, y, w, h, sx, top, sw, sh, cmSrcCopy);
  gfx::AlphaBlendToCanvas(canvas_, d, *part);
}

void Player::MaskDib(double x, double y, double w, double h, int64_t sx, int64_t sy, std::span<const uint8_t> info,
                     std::span<const uint8_t> bits, uint32_t usage, int64_t mx, int64_t my,
                     std::span<const uint8_t> maskInfo, std::span<const uint8_t> maskBits) {
  if (inPath_) return;
  DibFacts facts, maskFacts;
  std::shared_ptr<TBitmap> bmp =
      DecodeDib(info, bits, usage, facts, LogicalPalette(), INT64_MAX, &budget_, dibs_, lastUse_);
  std::shared_ptr<TBitmap> mask = DecodeDib(maskInfo, maskBits, 0, maskFacts, {}, INT64_MAX, &budget_, dibs_, lastUse_);
  if (!bmp || !mask) return;
  const int64_t cw = int64_t(std::fabs(w)), ch = int64_t(std::fabs(h));
  // Only what both bitmaps hold is drawn.
  const int64_t top = facts.bottomUp ? int64_t(bmp->Height()) - sy - ch : sy;
  const int64_t maskTop = maskFacts.bottomUp ? int64_t(mask->Height()) - my - ch : my;
  if (cw <= 0 || ch <= 0 || sx < 0 || top < 0 || mx < 0 || maskTop < 0 || sx + cw > bmp->Width() ||
      top + ch > bmp->Height() || mx + cw > mask->Width() || maskTop + ch > mask->Height())
    return;
  std::unique_ptr<TBitmap> part = Opaque32(*bmp, Rect(int32_t(sx), int32_t(top), int32_t(sx + cw), int32_t(top + ch)));
  MaskAlpha(*part, *mask, mx, maskTop);
  if (Turned()) return Place(*part, {x, y}, {w / double(cw), 0}, {0, h / double(ch)}, cmSrcCopy);
  const TRect d = DeviceRect(x, y, x + w, y + h);
  ChargeBox(d.Left, d.Top, d.Right, d.Bottom);
  if (charging_) return;
  gfx::AlphaBlendToCanvas(canvas_, d, *part);
}

void Player::PlgDib(const std::array<Pt, 3>& corners, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
                    std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage, int64_t mx,
                    int64_t my, std::span<const uint8_t> maskInfo, std::span<const uint8_t> maskBits) {
  if (inPath_) return;
  int64_t top;
  TRect src;
  std::shared_ptr<TBitmap> bmp =
      DecodeSource(info, bits, usage, LogicalPalette(), sx, sy, sw, sh, top, src, budget_, dibs_, lastUse_);
  if (!bmp) return;
  std::unique_ptr<TBitmap> part = Opaque32(*bmp, src);
  if (!maskInfo.empty()) {
    // The mask lines up with the source rectangle from (mx, my).
    DibFacts maskFacts;
    std::shared_ptr<TBitmap> mask =
        DecodeDib(maskInfo, maskBits, 0, maskFacts, {}, INT64_MAX, &budget_, dibs_, lastUse_);
    if (!mask) return;
    const int64_t maskTop = maskFacts.bottomUp ? int64_t(mask->Height()) - my - sh : my;
    MaskAlpha(*part, *mask, mx + (src.Left - sx), maskTop + (src.Top - top));
  }
  // The source's top edge runs to the second corner, its left edge to the third.
  const Pt& o = corners[0];
  const Pt ax{(corners[1].x - o.x) / double(sw), (corners[1].y - o.y) / double(sw)};
  const Pt ay{(corners[2].x - o.x) / double(sh), (corners[2].y - o.y) / double(sh)};
  const double u = double(src.Left - sx), v = double(src.Top - top);
  Place(*part, {o.x + u * ax.x + v * ay.x, o.y + u * ax.y + v * ay.y}, ax, ay, cmSrcCopy);
}

// Patterns are decoded once and kept as long as their brush: each is held
// to a size, and all of a drawing's together to a total.
constexpr int64_t kPatternPixels = int64_t(1) << 18;
constexpr int64_t kPatternPixelsTotal = int64_t(1) << 22;

BrushData Player::PatternBrush(std::shared_ptr<BrushPattern> pattern, uint32_t average) {
  BrushData b;
  b.style = 3;
  b.color = average;
  b.pattern = std::move(pattern);
  return b;
}

BrushData Player::DibPatternBrush(std::span<const uint8_t> info, std::span<const uint8_t> bits, uint32_t usage) {
  const BrushData grey{0, 0x808080, 0, nullptr};
  DibFacts facts;
  std::shared_ptr<TBitmap> bmp = DecodeDib(info, bits, usage, facts, LogicalPalette(), kPatternPixels);
  if (!bmp) return grey;
  const int64_t n = int64_t(bmp->Width()) * bmp->Height();
  if (n > kPatternPixelsTotal - patternPixels_) return grey;
  patternPixels_ += n;
  if (!budget_.Pixels(n)) throw BudgetSpent{};
  bmp->SetPixelFormat(pf32bit);
  uint64_t sum[3] = {0, 0, 0};
  for (int y = 0; y < bmp->Height(); ++y) {
    const uint8_t* p = bmp->ScanLine(y);
    for (int x = 0; x < bmp->Width(); ++x, p += 4)
      for (int k = 0; k < 3; ++k) sum[k] += p[2 - k];  // blue first in the row
  }
  auto pattern = std::make_shared<BrushPattern>();
  pattern->width = bmp->Width();
  pattern->height = bmp->Height();
  pattern->image = std::move(bmp);
  return PatternBrush(std::move(pattern), RGB(uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)));
}

BrushData Player::MonoPatternBrush(std::span<const uint8_t> bits, int64_t width, int64_t height, int64_t stride,
                                   bool bottomUp) {
  const BrushData grey{0, 0x808080, 0, nullptr};
  if (width <= 0 || height <= 0 || width > kPatternPixels || height > kPatternPixels ||
      width * height > kPatternPixels || stride < (width + 7) / 8 || stride * height > int64_t(bits.size()))
    return grey;
  const int64_t n = width * height;
  if (n > kPatternPixelsTotal - patternPixels_) return grey;
  patternPixels_ += n;
  if (!budget_.Pixels(n)) throw BudgetSpent{};
  auto pattern = std::make_shared<BrushPattern>();
  pattern->mono = true;
  pattern->width = int(width);
  pattern->height = int(height);
  pattern->bits.resize(size_t(n));
  int64_t set = 0;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = bits.data() + (bottomUp ? height - 1 - y : y) * stride;
    for (int64_t x = 0; x < width; ++x) set += pattern->bits[size_t(y * width + x)] = (row[x / 8] >> (7 - x % 8)) & 1;
  }
  // What cannot tile the pattern paints the grey of its share of set bits.
  return PatternBrush(std::move(pattern), uint8_t(set * 255 / n) * 0x010101u);
}

std::optional<BrushData> Player::MonoDibPatternBrush(std::span<const uint8_t> info, std::span<const uint8_t> bits) {
  DibHeader h;
  if (!ReadDibHeader(info, h) || h.bpp != 1 || h.compression != 0) return std::nullopt;
  return MonoPatternBrush(bits, h.width, h.height < 0 ? -h.height : h.height, (h.width + 31) / 32 * 4, h.height > 0);
}

std::shared_ptr<const TBitmap> Player::PatternImage(BrushPattern& pattern) {
  if (!pattern.mono) return pattern.image;
  const uint32_t fore = dc_.textColor & 0xFFFFFF, back = dc_.bkColor & 0xFFFFFF;
  if (pattern.image && pattern.fore == fore && pattern.back == back) return pattern.image;
  if (!budget_.Pixels(int64_t(pattern.width) * pattern.height)) throw BudgetSpent{};
  auto bmp = std::make_shared<TBitmap>();
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(pattern.width, pattern.height);
  const uint32_t pixel[2] = {gfx::RGBToPixel(fore), gfx::RGBToPixel(back)};
  for (int y = 0; y < pattern.height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(bmp->ScanLine(y));
    for (int x = 0; x < pattern.width; ++x) row[x] = pixel[pattern.bits[size_t(y) * pattern.width + x]];
  }
  pattern.image = bmp;
  pattern.fore = fore, pattern.back = back;
  return bmp;
}

// ---------------------------------------------------------------------------
// Regions, clip and state
namespace {

// What building and combining regions costs next to filling pixels: a unit
// (a row or band visited, a span read or written) is worth this many.
constexpr int64_t kRegionUnitPixels = 16;

}  // namespace

TPixelRegion::Work Player::RegionWork() const {
  return [this](int64_t units) { return units <= INT64_MAX / kRegionUnitPixels && budget_.Pixels(units * kRegionUnitPixels); };
}

void Player::Require(bool ok) const {
  if (ok) return;
  if (budget_.Exceeded()) throw BudgetSpent{};
  throw RecordFault{};
}

TRect Player::DeviceBounds() const {
  const TBitmap* bmp = canvas_.Bitmap();
  return Rect(0, 0, bmp ? bmp->Width() : 0, bmp ? bmp->Height() : 0);
}

TPixelRegion Player::MapRegion(const RegionRects& rects, const Xform& to) const {
  ChargePoints(int64_t(rects.size()) * 2);
  TPixelRegion out;
  if ((to.m12 == 0 && to.m21 == 0) || (to.m11 == 0 && to.m22 == 0)) {
    // Rectangles stay rectangles. Regions may stand for "everything" with
    // corners far past any device: those are held at the 32-bit edge.
    auto pixel = [](double v) { return int32_t(std::lround(std::clamp(v, -2e9, 2e9))); };
    std::vector<TRect> boxes;
    boxes.reserve(rects.size());
    for (const auto& q : rects) {
      const Pt a = to.Apply({q[0], q[1]}), b = to.Apply({q[2], q[3]});
      if (!std::isfinite(a.x + a.y + b.x + b.y)) throw RecordFault{};
      boxes.push_back(Rect(pixel(std::min(a.x, b.x)), pixel(std::min(a.y, b.y)), pixel(std::max(a.x, b.x)),
                           pixel(std::max(a.y, b.y))));
    }
    Require(TPixelRegion::FromRects(boxes, out, RegionWork()));
    return out;
  }
  // Turned or slanted: the rectangles' outlines, as the pixels they cover
  // on the device.
  TCanvasPath path;
  for (const auto& q : rects) {
    const Pt c[4] = {to.Apply({q[0], q[1]}), to.Apply({q[2], q[1]}), to.Apply({q[2], q[3]}), to.Apply({q[0], q[3]})};
    path.MoveTo(c[0].x, c[0].y);
    for (int k = 1; k < 4; ++k) path.LineTo(c[k].x, c[k].y);
    path.Close();
  }
  Require(TPixelRegion::FromPath(path, frWinding, DeviceBounds(), out, RegionWork()));
  return out;
}

TPixelRegion Player::DeviceRegion(const RegionRects& logical) const { return MapRegion(logical, Total()); }

TPixelRegion Player::ReferenceRegion(const RegionRects& reference) const { return MapRegion(reference, base_); }

void Player::ApplyClip() {
  // The caller's clip, cut by the drawing's; a plain rectangle needs no
  // region on the canvas.
  TRect rect = hadClip_ ? savedClip_ : DeviceBounds();
  std::shared_ptr<const TPixelRegion> region = savedRegion_;
  if (const auto& clip = dc_.clip) {
    if (clip->IsRect()) {
      if (!IntersectRect(rect, rect, clip->Bounds())) rect = Rect(0, 0, 0, 0);
    } else if (!region) {
      region = clip;
    } else {
      auto both = std::make_shared<TPixelRegion>();
      Require(TPixelRegion::Combine(*region, *clip, TPixelRegion::Op::And, *both, RegionWork()));
      region = std::move(both);
    }
  }
  if (dc_.clip || hadClip_) canvas_.SetClipRect(rect);
  else canvas_.ResetClip();
  canvas_.SetClipRegion(std::move(region));
}

void Player::CombineClip(TPixelRegion region, uint32_t mode) {
  auto next = std::make_shared<TPixelRegion>();
  if (mode == kRgnCopy) {
    *next = std::move(region);
  } else {
    static const TPixelRegion::Op ops[] = {TPixelRegion::Op::And, TPixelRegion::Op::Or, TPixelRegion::Op::Xor,
                                           TPixelRegion::Op::Diff};
    if (mode < kRgnAnd || mode > kRgnDiff) throw RecordFault{};
    const TPixelRegion whole(DeviceBounds());
    Require(TPixelRegion::Combine(dc_.clip ? *dc_.clip : whole, region, ops[mode - kRgnAnd], *next, RegionWork()));
  }
  dc_.clip = std::move(next);
  ApplyClip();
}

void Player::IntersectClip(const TRect& device) { CombineClip(TPixelRegion(Ordered(device)), kRgnAnd); }

void Player::ExcludeClip(const TRect& device) { CombineClip(TPixelRegion(Ordered(device)), kRgnDiff); }

void Player::SelectClipRegion(uint32_t index) {
  // An empty slot selects no region: the clip is removed.
  if (index < objects_.size() && !objects_[index]) return ResetClip();
  if (const GdiObject* o = Object(index, GdiObject::Region)) CombineClip(DeviceRegion(o->region), kRgnCopy);
}

void Player::OffsetClip(double x, double y) {
  if (!dc_.clip) return;
  const Pt o = ToDevice({0, 0}), d = ToDevice({x, y});
  Require(RegionWork()(int64_t(dc_.clip->RectCount()) + 1));
  auto moved = std::make_shared<TPixelRegion>(*dc_.clip);
  if (!moved->Offset(RoundPixel(d.x - o.x), RoundPixel(d.y - o.y))) throw RecordFault{};
  dc_.clip = std::move(moved);
  ApplyClip();
}

void Player::ResetClip() {
  dc_.clip.reset();
  ApplyClip();
}

void Player::Save() {
  if (saved_.size() >= kMaxSavedStates) return;
  saved_.push_back(dc_);
}

void Player::Restore(int32_t which) {
  // Negative: that many states back; positive: the state of that number.
  const int64_t n = int64_t(saved_.size());
  const int64_t index = which < 0 ? n + which : int64_t(which) - 1;
  if (index < 0 || index >= n) return;
  dc_ = saved_[size_t(index)];
  saved_.resize(size_t(index));
  ApplyClip();
}

// ---------------------------------------------------------------------------
// Paths
void Player::BeginPath() {
  path_.Clear();
  widened_ = false;
  inPath_ = true;
}

// A line drawn into a path without an open figure starts one at the current
// position.
void Player::OpenFigure() {
  if (path_.FigureOpen()) return;
  Pt d = ToDevice(dc_.cur);
  path_.MoveTo(d.x, d.y);
}

void Player::CloseFigure() {
  if (inPath_) path_.Close();
}

void Player::FinishPath(bool fill, bool stroke) {
  inPath_ = false;
  TCanvasPath p = std::move(path_);
  path_.Clear();
  if (widened_) {
    // The widened path is the area the pen would cover: filling it paints
    // that stroke in the brush's colour.
    widened_ = false;
    if (!fill || dc_.brush.style == 1) return;
    const PenData pen = dc_.pen;
    dc_.pen.style = 0;
    dc_.pen.color = dc_.brush.color;
    StrokeDevice(p);
    dc_.pen = pen;
    return;
  }
  if (fill) FillDevice(p);
  if (stroke) StrokeDevice(p);
}

void Player::ClipToPath(uint32_t mode) {
  inPath_ = false;
  widened_ = false;
  const TCanvasPath path = std::move(path_);
  path_.Clear();
  // Without a path there is nothing to select: the clip stays.
  if (path.Empty()) return;
  // The path is in device pixels already; what lies off the device cannot
  // be drawn, and a path may reach far past it.
  TPixelRegion area;
  Require(TPixelRegion::FromPath(path, dc_.winding ? frWinding : frAlternate, DeviceBounds(), area, RegionWork()));
  CombineClip(std::move(area), mode);
}

// ---------------------------------------------------------------------------
// Objects
void Player::CreateFirstFree(GdiObject obj) {
  // The hint keeps a full table from being scanned again for every object.
  for (; freeHint_ < objects_.size(); ++freeHint_)
    if (!objects_[freeHint_]) {
      objects_[freeHint_++] = std::move(obj);
      return;
    }
  // A full table takes no more objects.
}

void Player::CreateAt(uint32_t index, GdiObject obj) {
  if (index == 0 || index >= objects_.size()) throw RecordFault{};
  objects_[index] = std::move(obj);
}

std::optional<BrushData> Player::BrushAt(uint32_t index) const {
  if (index & 0x80000000u) {
    switch (index & 0x7FFFFFFF) {
      case 0: return BrushData{0, 0xFFFFFF, 0, {}};
      case 1: return BrushData{0, 0xC0C0C0, 0, {}};
      case 2: return BrushData{0, 0x808080, 0, {}};
      case 3: return BrushData{0, 0x404040, 0, {}};
      case 4: return BrushData{0, 0, 0, {}};
      case 5: return BrushData{1, 0, 0, {}};
      default: return std::nullopt;
    }
  }
  if (const GdiObject* o = Object(index, GdiObject::Brush)) return o->brush;
  return std::nullopt;
}

std::span<const uint32_t> Player::LogicalPalette() const {
  if (const GdiObject* o = Object(dc_.palette, GdiObject::Palette)) return o->palette;
  return DefaultPalette();
}

PaletteEntries* Player::PaletteAt(uint32_t index) {
  if (index >= objects_.size() || !objects_[index] || objects_[index]->kind != GdiObject::Palette) return nullptr;
  return &objects_[index]->palette;
}

void Player::SelectPalette(uint32_t index) {
  if (index == kDefaultPaletteIndex || PaletteAt(index)) dc_.palette = index;
}

void Player::SetPaletteEntries(PaletteEntries& palette, uint64_t start, const PaletteEntries& entries, bool animate) {
  for (uint64_t i = 0; i < entries.size() && start + i < palette.size(); ++i) {
    uint32_t& e = palette[size_t(start + i)];
    if (!animate) e = entries[size_t(i)];
    else if ((e >> 24) & kPcReserved) e = (e & 0xFF000000u) | (entries[size_t(i)] & 0xFFFFFF);
  }
}

void Player::ResizePalette(PaletteEntries& palette, uint64_t count) {
  // Colour tables index a palette with 16 bits: more entries reach nothing.
  if (count > 65536) throw RecordFault{};
  palette.resize(size_t(count), 0);
}

void Player::Select(uint32_t index) {
  if (index & 0x80000000u) {
    // Stock objects.
    if (auto b = BrushAt(index)) {
      dc_.brush = *b;
      return;
    }
    switch (index & 0x7FFFFFFF) {
      case 6: dc_.pen = {0, 0, true, 0xFFFFFF}; break;
      case 7: dc_.pen = {0, 0, true, 0}; break;
      case 8: dc_.pen = {kPsNull, 0, true, 0}; break;
      case 10: case 11: case 12: case 13: case 14: case 16: case 17: dc_.font = FontData{}; break;
      default: break;
    }
    return;
  }
  if (index >= objects_.size() || !objects_[index]) return;
  const GdiObject& o = *objects_[index];
  switch (o.kind) {
    case GdiObject::Pen: dc_.pen = o.pen; break;
    case GdiObject::Brush: dc_.brush = o.brush; break;
    case GdiObject::Font: dc_.font = o.font; break;
    default: break;
  }
}

void Player::Delete(uint32_t index) {
  if (index >= objects_.size()) return;
  objects_[index].reset();
  freeHint_ = std::min<size_t>(freeHint_, index);
}

}  // namespace mfplay

// ---------------------------------------------------------------------------
// Header and picture
namespace {

// The window extent of a 16-bit metafile without placeable header: the first
// SetWindowExt record's, as the picture's size in its own units.
bool WmfWindowExtent(TByteReader r, int& w, int& h) {
  while (r.Remaining() >= 6) {
    const uint64_t words = r.U32LE();
    const uint16_t fn = r.U16LE();
    if (words < 3 || (words - 3) * 2 > r.Remaining() || fn == 0) return false;
    TByteReader rec = r.Sub(size_t((words - 3) * 2));
    if (fn == 0x020C) {
      h = std::abs(rec.I16LE());
      w = std::abs(rec.I16LE());
      return !rec.Failed();
    }
  }
  return false;
}

int Pixels(int64_t units, double perInch) {
  return static_cast<int>(std::lround(std::fabs(double(units)) * 96.0 / perInch));
}

}  // namespace

bool ReadMetafileHeader(std::span<const uint8_t> data, TMetafileHeader& header) {
  TByteReader r(data);
  header = {};
  const uint32_t first = r.U32LE();
  if (first == 1 && data.size() >= 88) {
    TByteReader e(data);
    e.Skip(24);
    const int32_t fl = e.I32LE(), ft = e.I32LE(), fr = e.I32LE(), fb = e.I32LE();
    if (e.U32LE() != 0x464D4520) return false;
    header.Enhanced = true;
    header.Width = Pixels(int64_t(fr) - fl, 2540);
    header.Height = Pixels(int64_t(fb) - ft, 2540);
    return true;
  }
  if (first == mfplay::kPlaceableKey) {
    r.Skip(2);
    const int16_t l = r.I16LE(), t = r.I16LE(), rr = r.I16LE(), b = r.I16LE();
    const uint16_t inch = r.U16LE();
    r.Skip(6);
    const uint16_t type = r.U16LE(), words = r.U16LE();
    if (r.Failed() || (type != 1 && type != 2) || words < 9) return false;
    if (inch != 0) {
      header.Width = Pixels(int64_t(rr) - l, inch);
      header.Height = Pixels(int64_t(b) - t, inch);
    }
    return true;
  }
  r.Seek(0);
  const uint16_t type = r.U16LE(), words = r.U16LE();
  if (r.Failed() || (type != 1 && type != 2) || words != 9 || data.size() < 18) return false;
  r.Seek(18);
  int w = 0, h = 0;
  if (WmfWindowExtent(r, w, h)) header.Width = w, header.Height = h;
  return true;
}

void FitMetafileSize(int64_t& width, int64_t& height, int64_t most) {
  most = std::max<int64_t>(1, most);
  if (width <= most && height <= most) return;
  if (width < height) {
    width = std::max<int64_t>(1, width * most / height);
    height = most;
  } else {
    height = std::max<int64_t>(1, height * most / width);
    width = most;
  }
}

namespace {

// `beforeDrawing` runs once the records are charged within the budget,
// before the first is drawn.
TMetafilePlayResult Play(TCanvas& canvas, std::span<const uint8_t> data, const TRect& dest, TDrawBudget* budget,
                         const std::function<void()>& beforeDrawing) {
  if (!canvas.Bitmap()) return {};
  if (data.size() < 4) return {TMetafilePlayResult::CutShort, "the file ends inside its header"};
  std::optional<TDrawBudget> own;
  if (!budget) budget = &own.emplace(TDrawBudget::ForCanvas(canvas.Bitmap()->Width(), canvas.Bitmap()->Height()));
  TByteReader r(data);
  const uint32_t key = r.U32LE();
  // The bitmaps the first playings decode are drawn from by the last. What
  // they hold meanwhile is bounded (64 MB at four bytes a pixel): a drawing
  // of more is decoded again, not held whole beside the canvas.
  mfplay::DecodedDibs dibs(int64_t(1) << 24);
  // The records are charged once without drawing, on a copy of the budget:
  // a drawing that would pass it is refused with nothing of it drawn, not
  // after most of the budget was spent drawing.
  auto overBudget = [&](const std::optional<std::array<double, 4>>& drawn) {
    TDrawBudget scratch = *budget;
    mfplay::Player charge(canvas, dest, scratch);
    charge.ChargeOnly();
    charge.ShareDecoded(dibs, false);
    if (drawn) charge.MapDrawing(*drawn);
    if (key == 1) charge.PlayEmf(data);
    else charge.PlayWmf(data);
    if (charge.Result().Outcome != TMetafilePlayResult::OverBudget) return std::optional<TMetafilePlayResult>();
    // A budget shared with other drawings is spent as the drawing would have spent it.
    *budget = scratch;
    return std::optional(charge.Result());
  };
  if (key == 1) {
    if (auto refused = overBudget(std::nullopt)) return *refused;
    if (beforeDrawing) beforeDrawing();
    mfplay::Player player(canvas, dest, *budget);
    player.ShareDecoded(dibs, true);
    player.PlayEmf(data);
    return player.Result();
  }
  std::optional<std::array<double, 4>> drawn;
  if (key == mfplay::kPlaceableKey) {
    // The records played once with nothing let through the clip, on a
    // budget of their own, to find where they draw.
    const TRect full = Rect(0, 0, canvas.Bitmap()->Width(), canvas.Bitmap()->Height());
    const TRect clip = canvas.ClipRect();
    const bool clipped = clip != full;
    const std::shared_ptr<const TPixelRegion> region = canvas.ClipRegion();
    canvas.SetClipRect(Rect(0, 0, 0, 0));
    {
      TDrawBudget scratch = *budget;
      mfplay::Player measure(canvas, dest, scratch);
      measure.Measure();
      measure.ShareDecoded(dibs, false);
      measure.PlayWmf(data);
      if (measure.Result().Outcome != TMetafilePlayResult::OverBudget) drawn = measure.DrawnPastFrame();
    }
    if (clipped) canvas.SetClipRect(clip);
    else canvas.ResetClip();
    canvas.SetClipRegion(region);
  }
  if (auto refused = overBudget(drawn)) return *refused;
  if (beforeDrawing) beforeDrawing();
  mfplay::Player player(canvas, dest, *budget);
  player.ShareDecoded(dibs, true);
  if (drawn) player.MapDrawing(*drawn);
  player.PlayWmf(data);
  return player.Result();
}

}  // namespace

TMetafilePlayResult PlayMetafile(TCanvas& canvas, std::span<const uint8_t> data, const TRect& dest,
                                 TDrawBudget* budget) {
  return Play(canvas, data, dest, budget, nullptr);
}

TMetafilePlayResult DrawMetafilePicture(std::span<const uint8_t> data, TBitmap& picture, int width, int height,
                                        TColor background, bool markUntouched) {
  // Drawn where the picture is to be transparent, so that the file is drawn
  // once: what still holds it afterwards is where nothing was drawn.
  constexpr uint32_t kUntouched = 0x010203;
  picture.SetPixelFormat(pf32bit);
  picture.SetSize(width, height);
  if (picture.Width() != width || picture.Height() != height || width <= 0 || height <= 0) return {};
  TCanvas& canvas = picture.Canvas();
  // Nothing takes the fourth byte from the drawing: it is set below.
  const bool keep = canvas.KeepsFourthByte;
  canvas.KeepsFourthByte = false;
  TDrawBudget budget = TDrawBudget::ForCanvas(width, height);
  // The background is laid only under a drawing that is to be made: a
  // refused one costs no pass over the picture.
  bool laid = false;
  auto lay = [&] {
    canvas.Brush().Style = bsSolid;
    canvas.Brush().Color = markUntouched ? static_cast<TColor>(kUntouched) : background;
    canvas.FillRect(Rect(0, 0, width, height));
    laid = true;
  };
  const TMetafilePlayResult played = Play(canvas, data, Rect(0, 0, width, height), &budget, lay);
  canvas.KeepsFourthByte = keep;
  if (played.Outcome == TMetafilePlayResult::OverBudget) return played;
  if (!laid) lay();
  const uint32_t mark = gfx::RGBToPixel(kUntouched), back = gfx::RGBToPixel(ColorToRGB(background) & 0xFFFFFF);
  for (int y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(picture.ScanLine(y));
    for (int x = 0; x < width; ++x) {
      const uint32_t c = row[x] & 0xFFFFFF;
      row[x] = markUntouched && c == mark ? back : c | 0xFF000000u;
    }
  }
  return played;
}

// ---------------------------------------------------------------------------
void TMetafile::Assign(const TPersistent* source) {
  if (auto m = dynamic_cast<const TMetafile*>(source)) {
    data_ = m->data_;
    enhanced_ = m->enhanced_;
    width_ = m->width_;
    height_ = m->height_;
    Changed();
    return;
  }
  if (source == nullptr) {
    data_.clear();
    enhanced_ = false;
    width_ = height_ = 0;
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

void TMetafile::SetWidth(int w) {
  width_ = std::max(0, w);
  Changed();
}

void TMetafile::SetHeight(int h) {
  height_ = std::max(0, h);
  Changed();
}

void TMetafile::Draw(TCanvas& canvas, const TRect& dest) { lastPlay_ = PlayMetafile(canvas, data_, dest); }

void TMetafile::LoadFromStream(TStream& stream) {
  std::vector<uint8_t> bytes = IEReadStreamBytes(stream, INT64_MAX);
  TMetafileHeader header;
  if (!ReadMetafileHeader(bytes, header)) throw EInvalidGraphic("Metafile is not valid");
  data_ = std::move(bytes);
  enhanced_ = header.Enhanced;
  width_ = header.Width;
  height_ = header.Height;
  Changed();
}

void TMetafile::SaveToStream(TStream& stream) {
  if (!data_.empty()) stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}
