// The canvas: drawing on a bitmap's pixels through Cairo. 32-bit bitmaps are
// drawn in place; other formats go through a 32-bit copy of just the
// rectangle an operation touches, and only pixels that changed are written
// back (so palette indices and 16-bit values of untouched pixels survive).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics.h"
#include "platform/graphics_rows.h"
#include "platform/graphics_text.h"
#include "platform/pixel_region.h"

using namespace gfx;

struct TCanvasImpl {
  // Cuts a box to the clip rectangle and the clip region's bounds; false
  // when nothing is left.
  static bool CutToClip(const TCanvas& c, TRect& box) {
    if (c.clipped_ && !IntersectRect(box, box, c.clip_)) return false;
    if (c.region_ && !IntersectRect(box, box, c.region_->Bounds())) return false;
    return true;
  }
  // A clip region that its bounds do not describe: drawing is kept to its
  // spans pixel by pixel.
  static const TPixelRegion* Mask(const TCanvas& c) { return c.region_ && !c.region_->IsRect() ? c.region_.get() : nullptr; }

  // Calls f(left, right) for the runs of row y between x0 and x1 that lie
  // inside the region (inside: true) or outside it.
  template <class F>
  static void Runs(const TPixelRegion& region, int y, int x0, int x1, bool inside, F&& f) {
    const std::span<const int32_t> s = region.Row(y);
    // The first span that may reach past x0.
    size_t i = size_t(std::ranges::upper_bound(s, x0) - s.begin()) & ~size_t(1);
    int at = x0;
    for (; i + 1 < s.size() && s[i] < x1; i += 2) {
      const int l = std::max(x0, s[i]), r = std::min(x1, s[i + 1]);
      if (inside) {
        if (r > l) f(l, r);
      } else if (l > at) {
        f(at, l);
      }
      at = std::max(at, r);
    }
    if (!inside && at < x1) f(at, x1);
  }

  // A rectangle of the bitmap as 32-bit pixels (blue low), optionally with a
  // Cairo context whose user space is bitmap coordinates. Under a clip
  // region, pixels outside it are put back as they were when it ends.
  class Region {
  public:
    Region(TCanvas& canvas, const TRect& bounds) : bmp_(*canvas.bitmap_) {
      TRect all = Rect(0, 0, bmp_.Width(), bmp_.Height());
      TRect r;
      if (!IntersectRect(r, bounds, all)) return;
      if (!CutToClip(canvas, r)) return;
      if (!bmp_.Bits()) return;
      mask_ = Mask(canvas);
      box_ = r;
      w_ = r.Width();
      h_ = r.Height();
      direct_ = Is32(bmp_.PixelFormat());
      keepFourth_ = canvas.KeepsFourthByte;
      if (direct_) {
        base_ = bmp_.ScanLine(r.Top) + size_t(r.Left) * 4;
        stride_ = bmp_.RowLength();
      } else {
        scratch_.resize(size_t(w_) * h_);
        for (int y = 0; y < h_; ++y)
          DecodeRow(bmp_.ScanLine(r.Top + y), bmp_.PixelFormat(), bmp_.Palette(), r.Left, w_, &scratch_[size_t(y) * w_]);
        base_ = reinterpret_cast<uint8_t*>(scratch_.data());
        stride_ = w_ * 4;
      }
      if (mask_ && direct_) {
        kept_.resize(size_t(w_) * h_);
        for (int y = 0; y < h_; ++y) std::memcpy(&kept_[size_t(y) * w_], Row(y), size_t(w_) * 4);
      }
      valid_ = true;
    }
    ~Region() {
      if (!valid_) return;
      if (cr_) {
        cairo_destroy(cr_);
        cairo_surface_flush(surface_);
        cairo_surface_destroy(surface_);
      }
      if (mask_ && direct_)
        for (int y = 0; y < h_; ++y)
          Runs(*mask_, box_.Top + y, box_.Left, box_.Right, false, [&](int l, int r) {
            std::memcpy(Row(y) + (l - box_.Left), &kept_[size_t(y) * w_ + size_t(l - box_.Left)], size_t(r - l) * 4);
          });
      if (direct_) {
        // Cairo leaves no defined fourth byte: drawn pixels get 0, as GDI
        // leaves them, and untouched pixels keep theirs.
        if (!before_.empty())
          for (int y = 0; y < h_; ++y) {
            uint32_t* now = Row(y);
            const uint32_t* was = &before_[size_t(y) * w_];
            for (int x = 0; x < w_; ++x)
              now[x] = ((now[x] ^ was[x]) & 0xFFFFFF) ? (now[x] & 0xFFFFFF) : was[x];
          }
        return;
      }
      TPixelFormat pf = bmp_.PixelFormat();
      std::unique_ptr<PaletteMapper> mapper;
      if (IsPaletted(pf)) mapper = std::make_unique<PaletteMapper>(bmp_.Palette());
      std::vector<uint32_t> wasRow(w_);
      const uint32_t* was = wasRow.data();
      for (int y = 0; y < h_; ++y) {
        uint32_t* now = &scratch_[size_t(y) * w_];
        uint8_t* row = bmp_.ScanLine(box_.Top + y);
        DecodeRow(row, pf, bmp_.Palette(), box_.Left, w_, wasRow.data());
        if (mask_)
          Runs(*mask_, box_.Top + y, box_.Left, box_.Right, false, [&](int l, int r) {
            std::copy(was + (l - box_.Left), was + (r - box_.Left), now + (l - box_.Left));
          });
        int x = 0;
        while (x < w_) {
          if (((now[x] ^ was[x]) & 0xFFFFFF) == 0) { ++x; continue; }
          int e = x + 1;
          while (e < w_ && ((now[e] ^ was[e]) & 0xFFFFFF) != 0) ++e;
          EncodeRow(now + x, e - x, pf, mapper.get(), row, box_.Left + x);
          x = e;
        }
      }
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    bool Valid() const { return valid_; }
    const TRect& Box() const { return box_; }
    bool Direct() const { return direct_; }
    uint32_t* Row(int y) { return reinterpret_cast<uint32_t*>(base_ + size_t(y) * stride_); }

    cairo_t* Cairo(bool antiAlias) {
      if (!cr_) {
        if (direct_ && keepFourth_) {
          before_.resize(size_t(w_) * h_);
          for (int y = 0; y < h_; ++y) std::memcpy(&before_[size_t(y) * w_], Row(y), size_t(w_) * 4);
        }
        surface_ = cairo_image_surface_create_for_data(base_, CAIRO_FORMAT_RGB24, w_, h_, stride_);
        cr_ = cairo_create(surface_);
        cairo_translate(cr_, -box_.Left, -box_.Top);
      }
      cairo_set_antialias(cr_, antiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
      return cr_;
    }

  private:
    TBitmap& bmp_;
    TRect box_{};
    int w_ = 0, h_ = 0;
    bool valid_ = false, direct_ = false, keepFourth_ = true;
    uint8_t* base_ = nullptr;
    int stride_ = 0;
    const TPixelRegion* mask_ = nullptr;
    std::vector<uint32_t> scratch_, before_, kept_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
  };

  static void SetColor(cairo_t* cr, TColor c) {
    uint32_t rgb = ColorToRGB(c);
    cairo_set_source_rgb(cr, (rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, ((rgb >> 16) & 0xFF) / 255.0);
  }

  // Brush as the current source; false for a clear brush.
  static bool SetBrush(cairo_t* cr, const TBrush& b) {
    if (b.Style == bsClear) return false;
    if (b.Style == bsSolid) {
      SetColor(cr, b.Color);
      return true;
    }
    // Hatches: 8x8 lines in the brush colour over a transparent background.
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* t = cairo_create(tile);
    cairo_set_antialias(t, CAIRO_ANTIALIAS_NONE);
    SetColor(t, b.Color);
    auto hline = [&] { cairo_rectangle(t, 0, 4, 8, 1); };
    auto vline = [&] { cairo_rectangle(t, 4, 0, 1, 8); };
    auto diag = [&](bool forward) {
      for (int i = 0; i < 8; ++i) cairo_rectangle(t, forward ? 7 - i : i, i, 1, 1);
    };
    switch (b.Style) {
      case bsHorizontal: hline(); break;
      case bsVertical: vline(); break;
      case bsFDiagonal: diag(false); break;
      case bsBDiagonal: diag(true); break;
      case bsCross: hline(); vline(); break;
      default: diag(false); diag(true); break;
    }
    cairo_fill(t);
    cairo_destroy(t);
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
    cairo_set_source(cr, pat);
    cairo_pattern_destroy(pat);
    cairo_surface_destroy(tile);
    return true;
  }

  // Pen as the current source and line style; false when nothing is drawn.
  static bool SetPen(cairo_t* cr, const TPen& p) {
    if (p.Style == psClear || p.Mode == pmNop) return false;
    int w = std::max(1, p.Width);
    cairo_set_line_width(cr, w);
    cairo_set_line_cap(cr, w > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, w > 1 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    switch (p.Mode) {
      case pmBlack: SetColor(cr, clBlack); break;
      case pmWhite: SetColor(cr, clWhite); break;
      case pmNot:
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
        break;
      default: SetColor(cr, p.Color); break;
    }
    static const double dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6},
                        dashDotDot[] = {9, 3, 3, 3, 3, 3};
    switch (w == 1 ? p.Style : psSolid) {
      case psDash: cairo_set_dash(cr, dash, 2, 0); break;
      case psDot: cairo_set_dash(cr, dot, 2, 0); break;
      case psDashDot: cairo_set_dash(cr, dashDot, 4, 0); break;
      case psDashDotDot: cairo_set_dash(cr, dashDotDot, 6, 0); break;
      default: cairo_set_dash(cr, nullptr, 0, 0); break;
    }
    return true;
  }

  static double PenOffset(const TPen& p) { return (std::max(1, p.Width) % 2) ? 0.5 : 0.0; }

  // Coordinates come from callers unchecked: bounds are worked out wide and
  // brought back into range.
  static int32_t Clamp32(double v) {
    if (!(v > INT32_MIN)) return INT32_MIN;
    if (!(v < INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
  }
  static TRect Box64(double l, double t, double r, double b) {
    return Rect(Clamp32(std::floor(l)), Clamp32(std::floor(t)), Clamp32(std::ceil(r)), Clamp32(std::ceil(b)));
  }

  static TRect PointsBounds(const std::vector<TPoint>& pts, int grow) {
    TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& p : pts) {
      r.Left = std::min(r.Left, p.X);
      r.Top = std::min(r.Top, p.Y);
      r.Right = std::max(r.Right, p.X);
      r.Bottom = std::max(r.Bottom, p.Y);
    }
    return Box64(double(r.Left) - grow, double(r.Top) - grow, double(r.Right) + grow + 1, double(r.Bottom) + grow + 1);
  }

  // Runs a Cairo drawing over the part of `bounds` inside the bitmap and the
  // clip, in tiles that Cairo's image surfaces can hold (and that keep the
  // 32-bit copy of other formats small).
  template <class Draw>
  static void Paint(TCanvas& c, const TRect& bounds, Draw&& draw) {
    if (!c.bitmap_) return;
    TRect box;
    if (!IntersectRect(box, bounds, Rect(0, 0, c.bitmap_->Width(), c.bitmap_->Height()))) return;
    if (!CutToClip(c, box)) return;
    constexpr int kTile = 8192;
    for (int64_t ty = box.Top; ty < box.Bottom; ty += kTile)
      for (int64_t tx = box.Left; tx < box.Right; tx += kTile) {
        Region rg(c, Rect(int32_t(tx), int32_t(ty), int32_t(std::min<int64_t>(box.Right, tx + kTile)),
                          int32_t(std::min<int64_t>(box.Bottom, ty + kTile))));
        if (!rg.Valid()) continue;
        cairo_t* cr = rg.Cairo(c.AntiAlias);
        cairo_save(cr);
        draw(cr);
        cairo_restore(cr);
      }
  }

  // Fills a shape's path with the brush and strokes the outline path with
  // the pen (each path function builds its path on the context).
  template <class Path>
  static void FillAndStroke(TCanvas& c, const TRect& bounds, Path&& fillPath, Path&& strokePath) {
    Paint(c, bounds, [&](cairo_t* cr) { FillAndStrokeOn(cr, c, fillPath, strokePath); });
  }
  template <class Path>
  static void FillAndStrokeOn(cairo_t* cr, TCanvas& c, Path& fillPath, Path& strokePath) {
    if (SetBrush(cr, c.brush_)) {
      cairo_new_path(cr);
      fillPath(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr);
    }
    if (SetPen(cr, c.pen_)) {
      cairo_new_path(cr);
      strokePath(cr);
      cairo_stroke(cr);
    }
  }

  static void EllipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
    if (rx <= 0 || ry <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
  }

  static void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) {
      cairo_rectangle(cr, x, y, w, h);
      return;
    }
    auto corner = [&](double cx, double cy, double a0) {
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
      cairo_restore(cr);
    };
    cairo_new_sub_path(cr);
    corner(x + w - rx, y + ry, -M_PI / 2);
    corner(x + w - rx, y + h - ry, 0);
    corner(x + rx, y + h - ry, M_PI / 2);
    corner(x + rx, y + ry, M_PI);
    cairo_close_path(cr);
  }

  // Nearest-neighbour copy of a bitmap rectangle into the canvas, with the
  // canvas copy mode; pixels of the transparent colour are skipped.
  static void Stretch(TCanvas& c, TRect dest, const TBitmap& src, TRect srcRect, bool transparent,
                      uint32_t transparentRGB) {
    bool mirrorX = dest.Right < dest.Left, mirrorY = dest.Bottom < dest.Top;
    if (mirrorX) std::swap(dest.Left, dest.Right);
    if (mirrorY) std::swap(dest.Top, dest.Bottom);
    TRect srcAll = Rect(0, 0, src.Width(), src.Height());
    if (dest.IsEmpty() || srcRect.IsEmpty() || !src.Bits()) return;
    const int64_t dw = int64_t(dest.Right) - dest.Left, dh = int64_t(dest.Bottom) - dest.Top,
                  sw = int64_t(srcRect.Right) - srcRect.Left, sh = int64_t(srcRect.Bottom) - srcRect.Top;
    TBitmap& dst = *c.bitmap_;
    const TPixelFormat pf = dst.PixelFormat();
    if (!mirrorX && !mirrorY && dw == sw && dh == sh && c.CopyMode == cmSrcCopy && !transparent &&
        src.PixelFormat() == pf && TBitmap::BitsPerPixel(pf) >= 8 && (!IsPaletted(pf) || src.Palette() == dst.Palette()) &&
        &src != &dst && dst.Bits() && !Mask(c)) {
      // Same format, same size: whole rows of bytes.
      TRect box;
      TRect srcIn;
      if (!IntersectRect(srcIn, srcRect, srcAll)) return;
      const int64_t ox = int64_t(dest.Left) - srcRect.Left, oy = int64_t(dest.Top) - srcRect.Top;
      TRect reach = Box64(double(srcIn.Left + ox), double(srcIn.Top + oy), double(srcIn.Right + ox),
                          double(srcIn.Bottom + oy));
      if (!IntersectRect(box, reach, Rect(0, 0, dst.Width(), dst.Height()))) return;
      if (!CutToClip(c, box)) return;
      const size_t bpp = size_t(TBitmap::BitsPerPixel(pf)) / 8;
      for (int y = box.Top; y < box.Bottom; ++y) {
        const uint8_t* from = src.ScanLine(int(y - oy)) + size_t(box.Left - ox) * bpp;
        std::memcpy(dst.ScanLine(y) + size_t(box.Left) * bpp, from, size_t(box.Width()) * bpp);
      }
      return;
    }
    Region rg(c, dest);
    if (!rg.Valid()) return;
    const TRect& box = rg.Box();
    const uint32_t key = RGBToPixel(transparentRGB & 0xFFFFFF);
    const TCopyMode mode = c.CopyMode;
    const bool keepFourth = Is32(src.PixelFormat());
    // Source column of every destination column; 128-bit products because
    // both spans may approach 2^32.
    auto sourceOf = [](int64_t d, int64_t start, int64_t span, int64_t dspan) -> int64_t {
      return start + static_cast<int64_t>((__int128(2 * d + 1) * span) / (2 * __int128(dspan)));
    };
    std::vector<int64_t> xs(box.Width());
    for (int i = 0; i < box.Width(); ++i) {
      int64_t dx = int64_t(box.Left) + i - dest.Left;
      if (mirrorX) dx = dw - 1 - dx;
      xs[i] = sourceOf(dx, srcRect.Left, sw, dw);
    }
    std::vector<uint32_t> srow(src.Width());
    int64_t lastSy = -1;
    for (int y = box.Top; y < box.Bottom; ++y) {
      int64_t dy = int64_t(y) - dest.Top;
      if (mirrorY) dy = dh - 1 - dy;
      int64_t sy = sourceOf(dy, srcRect.Top, sh, dh);
      uint32_t* out = rg.Row(y - box.Top);
      if (sy < 0 || sy >= srcAll.Bottom) continue;
      if (sy != lastSy) {
        DecodeRow(src.ScanLine(int(sy)), src.PixelFormat(), src.Palette(), 0, src.Width(), srow.data());
        lastSy = sy;
      }
      for (int i = 0; i < box.Width(); ++i) {
        int64_t sx = xs[i];
        if (sx < 0 || sx >= srcAll.Right) continue;
        uint32_t s = srow[sx];
        if (!keepFourth) s &= 0xFFFFFF;
        if (transparent && (s & 0xFFFFFF) == key) continue;
        uint32_t& d = out[i];
        switch (mode) {
          case cmSrcPaint: d = (d | s) & 0xFFFFFF; break;
          case cmSrcAnd: d = d & s & 0xFFFFFF; break;
          case cmSrcInvert: d = (d ^ s) & 0xFFFFFF; break;
          case cmBlackness: d = 0; break;
          case cmWhiteness: d = 0xFFFFFF; break;
          default: d = s; break;
        }
      }
    }
  }

  // Blends 32-bit pixels with alpha (blue, green, red, alpha) into the canvas.
  static void StretchAlpha(TCanvas& c, TRect dest, const TBitmap& src) {
    if (dest.IsEmpty() || src.Width() == 0 || src.Height() == 0 || !src.Bits()) return;
    Region rg(c, dest);
    if (!rg.Valid()) return;
    const TRect& box = rg.Box();
    const int64_t dw = int64_t(dest.Right) - dest.Left, dh = int64_t(dest.Bottom) - dest.Top, sw = src.Width(),
                  sh = src.Height();
    for (int y = box.Top; y < box.Bottom; ++y) {
      int sy = static_cast<int>((2 * (int64_t(y) - dest.Top) + 1) * sh / (2 * dh));
      const uint8_t* srow = src.ScanLine(sy);
      uint32_t* out = rg.Row(y - box.Top);
      for (int x = box.Left; x < box.Right; ++x) {
        int sx = static_cast<int>((2 * (int64_t(x) - dest.Left) + 1) * sw / (2 * dw));
        const uint8_t* s = srow + size_t(sx) * 4;
        unsigned a = s[3];
        if (a == 0) continue;
        uint32_t& d = out[x - box.Left];
        if (a == 255) {
          d = s[0] | (s[1] << 8) | (uint32_t(s[2]) << 16);
          continue;
        }
        uint32_t r = 0;
        for (int k = 0; k < 3; ++k) {
          unsigned dv = (d >> (8 * k)) & 0xFF;
          unsigned v = (s[k] * a + dv * (255 - a) + 127) / 255;
          r |= v << (8 * k);
        }
        d = r;
      }
    }
  }

  static void DrawText(TCanvas& c, int x, int y, const std::string& utf8, const TRect* clipRect) {
    CanvasFont font(c.font_, c.AntiAlias);
    const int cx = font.Width(utf8), cy = font.CellHeight();
    const double angle = c.font_.Orientation() * M_PI / 1800.0;
    const double cs = std::cos(angle), sn = std::sin(angle);
    // Corners of the text cell turned counter-clockwise about (x, y); the
    // slack covers italic overhang and glyphs that reach past their advance.
    const double slack = font.Em() / 2 + 2;
    double xs[4], ys[4];
    const double px[4] = {-slack, cx + slack, cx + slack, -slack}, py[4] = {-slack, -slack, cy + slack, cy + slack};
    for (int k = 0; k < 4; ++k) {
      xs[k] = x + px[k] * cs + py[k] * sn;
      ys[k] = y - px[k] * sn + py[k] * cs;
    }
    TRect bounds = Box64(*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                         *std::max_element(xs, xs + 4) + 1, *std::max_element(ys, ys + 4) + 1);
    const bool opaque = c.brush_.Style == bsSolid;
    if (clipRect) {
      if (opaque) {
        TRect r = *clipRect;
        UnionRect(bounds, bounds, r);
      }
      if (!IntersectRect(bounds, bounds, *clipRect)) return;
    }
    if (!clipRect) c.penPos_ = Point(Clamp32(double(x) + cx), y);
    Paint(c, bounds, [&](cairo_t* cr) {
      if (clipRect) {
        cairo_rectangle(cr, clipRect->Left, clipRect->Top, clipRect->Width(), clipRect->Height());
        cairo_clip(cr);
        if (opaque) {
          SetColor(cr, c.brush_.Color);
          cairo_paint(cr);
        }
      }
      cairo_translate(cr, x, y);
      cairo_rotate(cr, -angle);
      if (opaque && !clipRect) {
        SetColor(cr, c.brush_.Color);
        cairo_rectangle(cr, 0, 0, cx, cy);
        cairo_fill(cr);
      }
      if (!utf8.empty()) {
        font.Apply(cr);
        SetColor(cr, c.font_.Color());
        cairo_move_to(cr, 0, font.Ascent());
        cairo_show_text(cr, utf8.c_str());
        cairo_new_path(cr);
        double thick = std::max(1.0, std::round(font.Em() / 14));
        if (font.Underline()) {
          cairo_rectangle(cr, 0, font.Ascent() + std::max(1.0, std::round(font.Em() / 10)), cx, thick);
          cairo_fill(cr);
        }
        if (font.StrikeOut()) {
          cairo_rectangle(cr, 0, font.Ascent() - std::round(font.Em() * 0.28), cx, thick);
          cairo_fill(cr);
        }
      }
    });
  }

  static TSize Extent(TCanvas& c, const std::string& utf8) {
    CanvasFont font(c.font_, c.AntiAlias);
    return TSize{font.Width(utf8), font.CellHeight()};
  }
};

namespace gfx {
void StretchCopyToCanvas(TCanvas& c, const TRect& dest, const TBitmap& src, const TRect& srcRect, bool transparent,
                         uint32_t transparentRGB) {
  TCanvasImpl::Stretch(c, dest, src, srcRect, transparent, transparentRGB);
}
void AlphaBlendToCanvas(TCanvas& c, const TRect& dest, const TBitmap& src32) {
  TCanvasImpl::StretchAlpha(c, dest, src32);
}
}  // namespace gfx

// ---------------------------------------------------------------------------
TCanvas::TCanvas(TBitmap* owner) : bitmap_(owner) {}
TCanvas::~TCanvas() = default;

TColor TCanvas::Pixel(int x, int y) const { return bitmap_ ? bitmap_->PixelColor(x, y) : -1; }

void TCanvas::SetPixel(int x, int y, TColor c) {
  if (!bitmap_) return;
  if (!PtVisible(x, y)) return;
  bitmap_->SetPixelColor(x, y, c);
}

void TCanvas::MoveTo(int x, int y) { penPos_ = Point(x, y); }

void TCanvas::LineTo(int x, int y) {
  TPoint from = penPos_;
  penPos_ = Point(x, y);
  if (!bitmap_) return;
  TCanvasImpl::Paint(*this, TCanvasImpl::PointsBounds({from, penPos_}, std::max(1, pen_.Width) + 1), [&](cairo_t* cr) {
    if (!TCanvasImpl::SetPen(cr, pen_)) return;
    double o = TCanvasImpl::PenOffset(pen_);
    cairo_move_to(cr, from.X + o, from.Y + o);
    cairo_line_to(cr, x + o, y + o);
    cairo_stroke(cr);
  });
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (!bitmap_) return;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const bool noPen = pen_.Style == psClear;
  const double pw = std::max(1, pen_.Width);
  auto fill = [=](cairo_t* cr) {
    // Without a pen the filled area is one pixel smaller on the right and at the bottom.
    cairo_rectangle(cr, x1, y1, (double(x2) - x1) - (noPen ? 1 : 0), (double(y2) - y1) - (noPen ? 1 : 0));
  };
  auto stroke = [=](cairo_t* cr) {
    cairo_rectangle(cr, x1 + pw / 2, y1 + pw / 2, std::max(0.0, (double(x2) - x1) - pw), std::max(0.0, (double(y2) - y1) - pw));
  };
  TCanvasImpl::FillAndStroke(*this, TCanvasImpl::Box64(x1 - 1.0, y1 - 1.0, x2 + 1.0, y2 + 1.0), std::function<void(cairo_t*)>(fill),
                             std::function<void(cairo_t*)>(stroke));
}

void TCanvas::FillRect(const TRect& r) {
  if (!bitmap_ || brush_.Style == bsClear || r.IsEmpty()) return;
  if (brush_.Style != bsSolid || AntiAlias) {
    TCanvasImpl::Paint(*this, r, [&](cairo_t* cr) {
      TCanvasImpl::SetBrush(cr, brush_);
      cairo_rectangle(cr, r.Left, r.Top, double(r.Right) - r.Left, double(r.Bottom) - r.Top);
      cairo_fill(cr);
    });
    return;
  }
  // Solid fills write the pixel value straight into the rows.
  TRect box;
  if (!IntersectRect(box, r, Rect(0, 0, bitmap_->Width(), bitmap_->Height()))) return;
  if (!TCanvasImpl::CutToClip(*this, box)) return;
  if (!bitmap_->Bits()) return;
  TPixelFormat pf = bitmap_->PixelFormat();
  std::vector<uint32_t> run(box.Width(), RGBToPixel(ColorToRGB(brush_.Color)));
  std::unique_ptr<PaletteMapper> mapper;
  if (IsPaletted(pf)) mapper = std::make_unique<PaletteMapper>(bitmap_->Palette());
  const TPixelRegion* mask = TCanvasImpl::Mask(*this);
  for (int y = box.Top; y < box.Bottom; ++y) {
    if (!mask) {
      EncodeRow(run.data(), box.Width(), pf, mapper.get(), bitmap_->ScanLine(y), box.Left);
      continue;
    }
    TCanvasImpl::Runs(*mask, y, box.Left, box.Right, true,
                      [&](int l, int r) { EncodeRow(run.data(), r - l, pf, mapper.get(), bitmap_->ScanLine(y), l); });
  }
}

void TCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty()) return;
  FillRect(Rect(r.Left, r.Top, r.Right, r.Top + 1));
  FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom));
  FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Bottom));
  FillRect(Rect(r.Right - 1, r.Top, r.Right, r.Bottom));
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  if (!bitmap_) return;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const double pw = std::max(1, pen_.Width);
  const double cx = (double(x1) + x2) / 2.0, cy = (double(y1) + y2) / 2.0;
  auto fill = [=](cairo_t* cr) { TCanvasImpl::EllipsePath(cr, cx, cy, ((double(x2) - x1)) / 2.0, ((double(y2) - y1)) / 2.0); };
  auto stroke = [=](cairo_t* cr) {
    TCanvasImpl::EllipsePath(cr, cx, cy, ((double(x2) - x1) - pw) / 2.0, ((double(y2) - y1) - pw) / 2.0);
  };
  TCanvasImpl::FillAndStroke(*this, TCanvasImpl::Box64(x1 - 1.0, y1 - 1.0, x2 + 1.0, y2 + 1.0), std::function<void(cairo_t*)>(fill),
                             std::function<void(cairo_t*)>(stroke));
}

void TCanvas::RoundRect(int x1, int y1, int x2, int y2, int rx, int ry) {
  if (!bitmap_) return;
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const double pw = std::max(1, pen_.Width);
  auto fill = [=](cairo_t* cr) { TCanvasImpl::RoundRectPath(cr, x1, y1, (double(x2) - x1), (double(y2) - y1), rx / 2.0, ry / 2.0); };
  auto stroke = [=](cairo_t* cr) {
    TCanvasImpl::RoundRectPath(cr, x1 + pw / 2, y1 + pw / 2, (double(x2) - x1) - pw, (double(y2) - y1) - pw, rx / 2.0, ry / 2.0);
  };
  TCanvasImpl::FillAndStroke(*this, TCanvasImpl::Box64(x1 - 1.0, y1 - 1.0, x2 + 1.0, y2 + 1.0), std::function<void(cairo_t*)>(fill),
                             std::function<void(cairo_t*)>(stroke));
}

void TCanvas::Polygon(const std::vector<TPoint>& points) {
  if (!bitmap_ || points.size() < 2) return;
  const double o = TCanvasImpl::PenOffset(pen_);
  auto path = [&points, o](cairo_t* cr) {
    cairo_move_to(cr, points[0].X + o, points[0].Y + o);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].X + o, points[i].Y + o);
    cairo_close_path(cr);
  };
  std::function<void(cairo_t*)> f(path);
  TCanvasImpl::FillAndStroke(*this, TCanvasImpl::PointsBounds(points, std::max(1, pen_.Width) + 1), f, f);
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
  if (!bitmap_ || points.empty()) return;
  penPos_ = points.back();
  if (points.size() < 2) return;
  TCanvasImpl::Paint(*this, TCanvasImpl::PointsBounds(points, std::max(1, pen_.Width) + 1), [&](cairo_t* cr) {
    if (!TCanvasImpl::SetPen(cr, pen_)) return;
    const double o = TCanvasImpl::PenOffset(pen_);
    cairo_move_to(cr, points[0].X + o, points[0].Y + o);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].X + o, points[i].Y + o);
    cairo_stroke(cr);
  });
}

void TCanvas::PolyBezier(const std::vector<TPoint>& points) {
  if (!bitmap_ || points.size() < 4) return;
  TCanvasImpl::Paint(*this, TCanvasImpl::PointsBounds(points, std::max(1, pen_.Width) + 1), [&](cairo_t* cr) {
    if (!TCanvasImpl::SetPen(cr, pen_)) return;
    const double o = TCanvasImpl::PenOffset(pen_);
    cairo_move_to(cr, points[0].X + o, points[0].Y + o);
    for (size_t i = 1; i + 2 < points.size(); i += 3)
      cairo_curve_to(cr, points[i].X + o, points[i].Y + o, points[i + 1].X + o, points[i + 1].Y + o,
                     points[i + 2].X + o, points[i + 2].Y + o);
    cairo_stroke(cr);
  });
}

void TCanvasPath::MoveTo(double x, double y) {
  ops_.push_back(Op::Move);
  xy_.insert(xy_.end(), {x, y});
  open_ = true;
}

void TCanvasPath::LineTo(double x, double y) {
  if (!open_) return MoveTo(x, y);
  ops_.push_back(Op::Line);
  xy_.insert(xy_.end(), {x, y});
}

void TCanvasPath::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!open_) MoveTo(x1, y1);
  ops_.push_back(Op::Curve);
  xy_.insert(xy_.end(), {x1, y1, x2, y2, x3, y3});
}

void TCanvasPath::Close() {
  if (!open_) return;
  ops_.push_back(Op::Close);
  open_ = false;
}

void TCanvasPath::Append(const TCanvasPath& other) {
  ops_.insert(ops_.end(), other.ops_.begin(), other.ops_.end());
  xy_.insert(xy_.end(), other.xy_.begin(), other.xy_.end());
  open_ = other.open_;
}

bool TCanvasPath::Bounds(double& left, double& top, double& right, double& bottom) const {
  if (xy_.empty()) return false;
  left = right = xy_[0];
  top = bottom = xy_[1];
  for (size_t i = 0; i + 1 < xy_.size(); i += 2) {
    left = std::min(left, xy_[i]);
    right = std::max(right, xy_[i]);
    top = std::min(top, xy_[i + 1]);
    bottom = std::max(bottom, xy_[i + 1]);
  }
  return true;
}

namespace {

void AddPath(cairo_t* cr, const TCanvasPath& path, double o) {
  const double* v = path.Coords().data();
  for (TCanvasPath::Op op : path.Ops()) {
    switch (op) {
      case TCanvasPath::Op::Move: cairo_move_to(cr, v[0] + o, v[1] + o); v += 2; break;
      case TCanvasPath::Op::Line: cairo_line_to(cr, v[0] + o, v[1] + o); v += 2; break;
      case TCanvasPath::Op::Curve:
        cairo_curve_to(cr, v[0] + o, v[1] + o, v[2] + o, v[3] + o, v[4] + o, v[5] + o);
        v += 6;
        break;
      case TCanvasPath::Op::Close: cairo_close_path(cr); break;
    }
  }
}

// Bounds of a path grown by `grow` pixels; empty for an empty path or one
// whose points are not numbers.
TRect PathBox(const TCanvasPath& path, double grow) {
  double l, t, r, b;
  if (!path.Bounds(l, t, r, b) || !std::isfinite(l + t + r + b)) return TRect{};
  auto clamp = [](double v) { return v < INT32_MIN ? double(INT32_MIN) : v > INT32_MAX ? double(INT32_MAX) : v; };
  return Rect(int32_t(clamp(std::floor(l - grow))), int32_t(clamp(std::floor(t - grow))),
              int32_t(clamp(std::ceil(r + grow + 1))), int32_t(clamp(std::ceil(b + grow + 1))));
}

}  // namespace

void TCanvas::FillPath(const TCanvasPath& path, TFillRule rule) {
  if (!bitmap_ || brush_.Style == bsClear) return;
  TRect box = PathBox(path, 1);
  if (box.IsEmpty()) return;
  TCanvasImpl::Paint(*this, box, [&](cairo_t* cr) {
    if (!TCanvasImpl::SetBrush(cr, brush_)) return;
    AddPath(cr, path, 0);
    cairo_set_fill_rule(cr, rule == frWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  });
}

void TCanvas::StrokePath(const TCanvasPath& path, double width) {
  if (!bitmap_ || !(width < 1e6)) return;
  if (!(width >= 1)) width = 1;
  TRect box = PathBox(path, width + 1);
  if (box.IsEmpty()) return;
  TPen pen;
  pen.Assign(&pen_);
  pen.Width = static_cast<int>(std::lround(width));
  TCanvasImpl::Paint(*this, box, [&](cairo_t* cr) {
    if (!TCanvasImpl::SetPen(cr, pen)) return;
    cairo_set_line_width(cr, width);
    AddPath(cr, path, TCanvasImpl::PenOffset(pen));
    cairo_stroke(cr);
  });
}

int TCanvas::TextAscent() { return gfx::CanvasFont(font_, AntiAlias).Ascent(); }

TTextMetric TCanvas::TextMetrics() {
  const gfx::CanvasFont f(font_, AntiAlias);
  TTextMetric m;
  m.tmAscent = f.Ascent();
  m.tmDescent = f.Descent();
  m.tmHeight = f.CellHeight();
  m.tmInternalLeading = std::max(0, m.tmHeight - static_cast<int32_t>(std::lround(f.Em())));
  return m;
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
  if (!bitmap_) return;
  TCanvasImpl::DrawText(*this, x, y, SanitizeUtf8(text), nullptr);
}

void TCanvas::TextOutW(int x, int y, std::u16string_view text) {
  if (!bitmap_) return;
  TCanvasImpl::DrawText(*this, x, y, Utf16ToUtf8(text), nullptr);
}

void TCanvas::TextRect(const TRect& clip, int x, int y, std::string_view text) {
  if (!bitmap_) return;
  TCanvasImpl::DrawText(*this, x, y, SanitizeUtf8(text), &clip);
}

TSize TCanvas::TextExtent(std::string_view text) { return TCanvasImpl::Extent(*this, SanitizeUtf8(text)); }
TSize TCanvas::TextExtentW(std::u16string_view text) { return TCanvasImpl::Extent(*this, Utf16ToUtf8(text)); }

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
  if (graphic.Empty()) return;
  graphic.Draw(*this, Rect(x, y, x + graphic.Width(), y + graphic.Height()));
}

void TCanvas::StretchDraw(const TRect& dest, TGraphic& graphic) {
  if (graphic.Empty()) return;
  graphic.Draw(*this, dest);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& src) {
  if (!bitmap_ || !source.bitmap_) return;
  if (source.bitmap_ == bitmap_) {
    // Source and destination overlap: copy from a snapshot.
    TBitmap snapshot;
    snapshot.Assign(source.bitmap_);
    TCanvasImpl::Stretch(*this, dest, snapshot, src, false, 0);
    return;
  }
  TCanvasImpl::Stretch(*this, dest, *source.bitmap_, src, false, 0);
}

TRect TCanvas::ClipRect() const {
  TRect r = bitmap_ ? Rect(0, 0, bitmap_->Width(), bitmap_->Height()) : TRect{};
  if (!TCanvasImpl::CutToClip(*this, r)) return TRect{};
  return r;
}

void TCanvas::SetClipRect(const TRect& r) {
  clipped_ = true;
  clip_ = r;
}

void TCanvas::SetClipRegion(std::shared_ptr<const TPixelRegion> region) { region_ = std::move(region); }

void TCanvas::ResetClip() {
  clipped_ = false;
  clip_ = {};
  region_.reset();
}

bool TCanvas::PtVisible(int x, int y) const {
  const TPoint p = Point(x, y);
  return bitmap_ && PtInRect(Rect(0, 0, bitmap_->Width(), bitmap_->Height()), p) && (!clipped_ || PtInRect(clip_, p)) &&
         (!region_ || region_->Contains(x, y));
}

// ---------------------------------------------------------------------------
void TBitmap::Draw(TCanvas& canvas, const TRect& dest) {
  if (Empty()) return;
  if (canvas.Bitmap() == this) {
    TBitmap snapshot;
    snapshot.Assign(this);
    snapshot.Draw(canvas, dest);
    return;
  }
  TCanvasImpl::Stretch(canvas, dest, *this, Rect(0, 0, width_, height_), Transparent(),
                       static_cast<uint32_t>(TransparentColor()));
}
