// Drawing the vector objects through the drawing facade, in bitmap
// coordinates at 1:1 or in view coordinates with the zoom.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/blur.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/view/vect/object_draw_internal.h"

using namespace vectdraw;

namespace {

// The picture of an entry as a 24-bit class-library bitmap for the facade.
std::unique_ptr<TIEBitmap> DrawablePicture(TIEBitmap& source) {
  auto b = std::make_unique<TIEBitmap>();
  b->Assign(&source);
  if (b->PixelFormat() != ie24RGB) b->SetPixelFormat(ie24RGB);
  b->SetLocation(ieTBitmap);
  return b;
}

TColor Gray(int32_t t) {
  const auto v = static_cast<uint32_t>(std::clamp(t, 0, 255));
  return static_cast<TColor>(v | (v << 8) | (v << 16));
}

// Text and memos get their transparency from a blended buffer; so do
// shadows. Everything else draws straight onto the destination.
bool NeedsBuffer(const TIEVObject& o) {
  if (o.SoftShadow.Enabled) return true;
  return o.Transparency < 255 && (o.Kind == ievkText || o.Kind == ievkMemo);
}

// A kept drawing buffer of w x h, made again only when its size differs:
// painting every frame must not allocate a picture-sized bitmap per object.
TIEBitmap& KeptBuffer(std::unique_ptr<TIEBitmap>& slot, int32_t w, int32_t h) {
  if (!slot || slot->Width() != w || slot->Height() != h || slot->PixelFormat() != ie24RGB) {
    slot = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    slot->SetLocation(ieTBitmap);
  }
  return *slot;
}

}  // namespace

int32_t TDudarEzVect::ObjToViewX(int32_t x, bool toView, int32_t scale) {
  const int64_t v = int64_t(toView ? PictureToClientX(x) : x) * scale;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 4, INT32_MAX / 4));
}

int32_t TDudarEzVect::ObjToViewY(int32_t y, bool toView, int32_t scale) {
  const int64_t v = int64_t(toView ? PictureToClientY(y) : y) * scale;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 4, INT32_MAX / 4));
}

int32_t TDudarEzVect::ZoomedPenWidth(const TIEVObject& o, double zx, double zy) const {
  if (!ZoomObjectsWidth) return o.PenWidth;
  return IECeil(std::max(std::min(zx, zy) * o.PenWidth, 1.0));
}

void TDudarEzVect::PolylineScale(const TIEVObject& o, double& sx, double& sy) const {
  const TRect& b = o.PolylineBounds;
  sx = b.Right != b.Left ? (double(o.X2) - o.X1) / (double(b.Right) - b.Left) : 1.0;
  sy = b.Bottom != b.Top ? (double(o.Y2) - o.Y1) / (double(b.Bottom) - b.Top) : 1.0;
}

void TDudarEzVect::DrawLineEnd(TIECanvas& c, TRect& drawn, int32_t length, int32_t width, uint8_t shape, int32_t x1,
                               int32_t y1, int32_t x2, int32_t y2) {
  if (shape != 1 && shape != 2) return;
  // Along the line from its end (x1, y1) inwards, and across it; a line of
  // no length has no direction and points to the right.
  double ux = double(x2) - x1, uy = double(y2) - y1;
  const double len = std::hypot(ux, uy);
  if (len > 0) {
    ux /= len;
    uy /= len;
  } else {
    ux = 1, uy = 0;
  }
  const double h = width * 0.5, nx = -uy, ny = ux;
  const double bx = x1 + length * ux, by = y1 + length * uy;
  std::vector<TPoint> tri;
  if (shape == 1) {
    // Base across the end point, tip on the line inside.
    tri = {{Tr(x1 + h * nx), Tr(y1 + h * ny)}, {Tr(x1 - h * nx), Tr(y1 - h * ny)}, {Tr(bx), Tr(by)}};
  } else {
    // Base across the line inside, tip at the end point.
    tri = {{Tr(bx + h * nx), Tr(by + h * ny)}, {Tr(bx - h * nx), Tr(by - h * ny)}, {x1, y1}};
  }
  c.Polygon(tri, 2);
  for (const TPoint& p : tri) Grow(drawn, p.X, p.Y);
}

void TDudarEzVect::HighlightRect(TIEBitmap& dest, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor color,
                                 int32_t opacity) {
  if (dest.Width() <= 0 || dest.Height() <= 0 || dest.PixelFormat() != ie24RGB) return;
  x1 = std::clamp(x1, 0, dest.Width() - 1), x2 = std::clamp(x2, 0, dest.Width() - 1);
  y1 = std::clamp(y1, 0, dest.Height() - 1), y2 = std::clamp(y2, 0, dest.Height() - 1);
  IEOrderCorners(x1, y1, x2, y2);
  const TRGB mask = IEColorToRGB(color);
  const int32_t a = std::clamp(opacity, 0, 255);
  auto mix = [a](uint8_t p, uint8_t m) { return static_cast<uint8_t>(((p & m) * a + p * (255 - a) + 127) / 255); };
  for (int32_t y = y1; y <= y2; ++y)
    for (int32_t x = x1; x <= x2; ++x) {
      const TRGB p = dest.ReadRGBAt(x, y);
      dest.WriteRGBAt(x, y, TRGB{mix(p.b, mask.b), mix(p.g, mask.g), mix(p.r, mask.r)});
    }
}

bool TDudarEzVect::DrawObject(TIEVObject& o, int32_t handle, TIECanvas& c, const TDrawParams& p) {
  if (ObjDrawingDisabled) return false;
  const int32_t scale = std::max(1, p.Scale);
  const double zx = (p.ToView ? ZoomFactorX : 1.0) * scale, zy = (p.ToView ? ZoomFactorY : 1.0) * scale;
  const int32_t x1 = ObjToViewX(o.X1, p.ToView, scale), y1 = ObjToViewY(o.Y1, p.ToView, scale);
  int32_t x2 = ObjToViewX(o.X2, p.ToView, scale), y2 = ObjToViewY(o.Y2, p.ToView, scale);
  if (o.Kind == ievkBitmap) {
    // A zoomed picture covers whole zoomed pixels of its last column and row.
    if (zx != 1.0 && o.X2 < INT32_MAX) x2 = ObjToViewX(o.X2 + 1, p.ToView, scale) - 1;
    if (zy != 1.0 && o.Y2 < INT32_MAX) y2 = ObjToViewY(o.Y2 + 1, p.ToView, scale) - 1;
  }
  if (o.Highlight) o.PenWidth = 1;
  const int32_t pw = ZoomedPenWidth(o, zx, zy);
  const int32_t transparency = p.DrawingAlpha || p.Buffered ? 255 : o.Transparency;
  c.Pen().SetStyle(o.PenStyle);
  c.Pen().SetWidth(static_cast<float>(std::max(1, pw)));
  c.Pen().SetMode(pmCopy);
  c.Pen().SetColor(o.PenColor);
  c.Pen().SetTransparency(transparency);
  c.Brush().SetTransparency(transparency);
  o.DrawnRect = TRect{2000000000, 2000000000, -2000000000, -2000000000};
  o.DrawnPenWidth = pw;
  if (!(o.Style & 8)) return false;
  if (p.CheckVisible &&
      !IERectanglesOverlap(x1, y1, x2, y2, OffX * scale, OffY * scale, (OffX + ShownWidth) * scale,
                           (OffY + ShownHeight) * scale))
    return false;
  // The host may draw an object itself, or decorate what was drawn; either
  // way the box it was handed counts as covered, for the blend that follows.
  const TRect box{x1, y1, x2, y2};
  bool handled = false;
  if (OnBeforeDrawObject) {
    OnBeforeDrawObject(this, handle, c, box, p.DrawingAlpha, handled);
    Grow(o.DrawnRect, x1, y1);
    Grow(o.DrawnRect, x2, y2);
  }
  if (!handled) drawByKind(o, handle, c, p, x1, y1, x2, y2, pw, zx, zy, scale);
  if (OnAfterDrawObject) {
    bool ignored = false;
    OnAfterDrawObject(this, handle, c, box, p.DrawingAlpha, ignored);
    Grow(o.DrawnRect, x1, y1);
    Grow(o.DrawnRect, x2, y2);
  }
  return true;
}

void TDudarEzVect::drawByKind(TIEVObject& o, int32_t handle, TIECanvas& c, const TDrawParams& p, int32_t x1,
                              int32_t y1, int32_t x2, int32_t y2, int32_t pw, double zx, double zy, int32_t scale) {
  auto brush = [&] {
    c.Brush().SetColor(o.BrushColor);
    c.Brush().SetStyle(o.BrushStyle);
  };
  auto extend = [&] {
    Grow(o.DrawnRect, x1, y1);
    Grow(o.DrawnRect, x2, y2);
  };
  switch (o.Kind) {
    case ievkLine:
    case ievkLineLabel:
      if (pw > 1) c.Pen().SetHandle(pw);
      c.DrawLine(x1, y1, x2, y2);
      extend();
      brush();
      DrawLineEnd(c, o.DrawnRect, Tr(o.ShapeHeight * zy), Tr(o.ShapeWidth * zx), o.StartShape, x1, y1, x2, y2);
      DrawLineEnd(c, o.DrawnRect, Tr(o.ShapeHeight * zy), Tr(o.ShapeWidth * zx), o.EndShape, x2, y2, x1, y1);
      if (o.Kind == ievkLineLabel) DrawLineLabel(c, x1, y1, x2, y2, o, zx, zy, p.ToView, scale, o.DrawnRect);
      break;
    case ievkBox:
      brush();
      c.Pen().SetLineJoin(0);
      extend();
      if (o.Highlight && p.DrawingAlpha) {
        // The opacity of the whole box (the brush colour is its gray level).
        c.Brush().SetStyle(bsSolid);
        c.FillRect(TRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1});
      } else if (o.Highlight) {
        if (p.Pixels) HighlightRect(*p.Pixels, x1, y1, x2, y2, o.BrushColor, p.Buffered ? 255 : o.Transparency);
      } else {
        c.Rectangle(x1, y1, x2 + 1, y2 + 1);
      }
      break;
    case ievkEllipse:
      brush();
      extend();
      c.Ellipse(x1, y1, x2 + 1, y2 + 1);
      break;
    case ievkArc: {
      brush();
      const double hx = (double(x2) - x1) / 2, hy = (double(y2) - y1) / 2;
      auto px = [&](double a) { return x1 + Tr(hx + hx * std::cos(a)); };
      auto py = [&](double a) { return y1 + Tr(hy + hy * std::sin(a)); };
      c.Arc(x1, y1, x2 + 1, y2 + 1, px(o.StartAngle), py(o.StartAngle), px(o.EndAngle), py(o.EndAngle));
      extend();
      break;
    }
    case ievkPolyline: {
      brush();
      c.Pen().SetLineJoin(2);
      const TRect& b = o.PolylineBounds;
      if (o.PolylinePoints.empty() || (b.Left == b.Right && b.Top == b.Bottom)) break;
      double sx, sy;
      PolylineScale(o, sx, sy);
      o.ScaledPoints.resize(o.PolylinePoints.size());
      for (size_t i = 0; i < o.PolylinePoints.size(); ++i) {
        const TPoint& q = o.PolylinePoints[i];
        o.ScaledPoints[i] = {
            ObjToViewX(RoundClamp((double(q.X) - b.Left) * sx + o.X1, INT32_MIN, INT32_MAX), p.ToView, scale),
            ObjToViewY(RoundClamp((double(q.Y) - b.Top) * sy + o.Y1, INT32_MIN, INT32_MAX), p.ToView, scale)};
      }
      const int32_t high = static_cast<int32_t>(o.ScaledPoints.size()) - 1;
      if (o.PolylineClosed)
        c.Polygon(o.ScaledPoints, high);
      else
        c.Polyline(o.ScaledPoints, high);
      if (scale != 1)
        for (TPoint& q : o.ScaledPoints) q = {q.X / scale, q.Y / scale};
      extend();
      break;
    }
    case ievkBitmap:
      brush();
      extend();
      DrawBitmapObject(o, c, pw, x1, y1, x2, y2, p.DrawingAlpha);
      break;
    case ievkText:
    case ievkMemo:
      c.Pen().SetLineJoin(0);
      brush();
      extend();
      if (o.Kind == ievkMemo && o.MemoHasBitmap && !p.DrawingAlpha && GetSharedBitmap(o.BitmapIndex))
        DrawBitmapObject(o, c, pw, x1, y1, x2, y2, false);
      DrawTextObject(c, x1, y1, x2, y2, o, handle, zx, zy, p.DrawingAlpha, o.DrawnRect);
      break;
    case ievkRuler: {
      c.Pen().SetLineJoin(0);
      brush();
      double ux = 1, uy = 1;
      ComputeUnitsPerPixel(static_cast<TIEUnits>(std::min<int>(o.RulerUnit, ieuNANOMETERS)), ux, uy);
      const double l = std::hypot(std::abs(double(o.X2) - o.X1) * ux, std::abs(double(o.Y2) - o.Y1) * uy);
      DrawRuler(c, x1, y1, x2, y2, o.Font, 1 / zx, 1 / zy, o.RulerType, o.PenWidth, o.PenColor, o.RulerUnit, l,
                o.DrawnRect);
      break;
    }
    case ievkAngle:
      c.Pen().SetLineJoin(0);
      brush();
      DrawAngle(c, o.AnglePoints, o.Font, 1 / zx, 1 / zy, scale, p.ToView, o.DrawnRect, o.PenWidth, o.PenColor);
      break;
    case ievkExtended:
      brush();
      extend();
      if (o.ExtendedObject) o.ExtendedObject->Draw(c, x1, y1, x2, y2, p.DrawingAlpha, zx, zy);
      break;
    default:
      break;
  }
}

void TDudarEzVect::DrawBitmapObject(TIEVObject& o, TIECanvas& c, int32_t pw, int32_t x1, int32_t y1, int32_t x2,
                                    int32_t y2, bool drawingAlpha) {
  TIEBitmap* pic = GetSharedBitmap(o.BitmapIndex);
  if (!pic || pic->Width() <= 0 || pic->Height() <= 0) {
    // No picture: a crossed frame stands in for it.
    c.Rectangle(x1, y1, x2 + 1, y2 + 1);
    c.DrawLine(x1, y1, x2, y2);
    c.DrawLine(x2, y1, x1, y2);
    return;
  }
  IEOrderCorners(x1, y1, x2, y2);
  if (drawingAlpha) {
    // The alpha pass: the picture's box at the object's opacity.
    c.Brush().SetStyle(bsSolid);
    c.FillRect(TRect{x1, y1, x2 + 1, y2 + 1});
  } else {
    auto drawable = DrawablePicture(*pic);
    TDrawTransform t;
    t.XX = double(x2 - x1 + 1) / drawable->Width();
    t.YY = double(y2 - y1 + 1) / drawable->Height();
    t.X0 = x1;
    t.Y0 = y1;
    c.Target().DrawPicture(*drawable->GetTBitmap(), t, static_cast<uint8_t>(std::clamp(o.Transparency, 0, 255)),
                           c.AntiAlias());
  }
  if (o.BitmapBorder) {
    // Rounds of the pen width inside the picture's box.
    c.Brush().SetColor(o.PenColor);
    c.Brush().SetStyle(bsSolid);
    for (int32_t i = 0; i < std::min(pw, std::max(x2 - x1, y2 - y1) / 2 + 1); ++i) {
      c.FillRect(TRect{x1 + i, y1 + i, x2 + 1 - i, y1 + i + 1});
      c.FillRect(TRect{x1 + i, y2 - i, x2 + 1 - i, y2 - i + 1});
      c.FillRect(TRect{x1 + i, y1 + i, x1 + i + 1, y2 + 1 - i});
      c.FillRect(TRect{x2 - i, y1 + i, x2 - i + 1, y2 + 1 - i});
    }
  }
}

void RenderObject(TDudarEzVect& view, TIECanvas& canvas, const TIEVObject& object) {
  TIEVObject copy = object;
  view.DrawObject(copy, kNoObject, canvas, {});
}

void TDudarEzVect::RenderObjectIntoPicture(TIEBitmap& work, TIEVObject& o, int32_t handle, bool antialias,
                                           bool toView) {
  if (!NeedsBuffer(o)) {
    TIECanvas c(*work.GetCanvas(), antialias, antialias);
    TDrawParams p;
    p.ToView = p.CheckVisible = toView;
    p.Pixels = &work;
    DrawObject(o, handle, c, p);
    return;
  }
  // The object is drawn twice into one buffer of the picture's size: first
  // in gray levels of its opacity, which become the buffer's alpha channel,
  // then in its colours over its pen colour (so that soft edges keep it).
  // Text and memos stay inside their box: only that part of the buffer is
  // cleared, drawn and blended, so a small label costs its box, not the
  // picture. A shadow may fall anywhere and takes the whole picture.
  const int32_t w = work.Width(), h = work.Height();
  TIEBitmap& colour = KeptBuffer(ObjRenderBuffer, w, h);
  TRect area{0, 0, w, h};
  if (!toView && !o.SoftShadow.Enabled && (o.Kind == ievkText || o.Kind == ievkMemo)) {
    const int64_t margin = std::clamp<int64_t>(o.PenWidth, 0, 1 << 16) + 4;
    area.Left = static_cast<int32_t>(std::clamp<int64_t>(int64_t(std::min(o.X1, o.X2)) - margin, 0, w));
    area.Top = static_cast<int32_t>(std::clamp<int64_t>(int64_t(std::min(o.Y1, o.Y2)) - margin, 0, h));
    area.Right = static_cast<int32_t>(std::clamp<int64_t>(int64_t(std::max(o.X1, o.X2)) + 1 + margin, 0, w));
    area.Bottom = static_cast<int32_t>(std::clamp<int64_t>(int64_t(std::max(o.Y1, o.Y2)) + 1 + margin, 0, h));
    if (area.Left >= area.Right || area.Top >= area.Bottom) return;
  }
  const size_t areaBytes = static_cast<size_t>(area.Right - area.Left) * 3;
  auto fillArea = [&](TColor c) {
    const TRGB v = IEColorToRGB(c);
    for (int32_t y = area.Top; y < area.Bottom; ++y) {
      uint8_t* row = colour.Scanline(y) + size_t(area.Left) * 3;
      for (size_t x = 0; x < areaBytes; x += 3) row[x] = v.b, row[x + 1] = v.g, row[x + 2] = v.r;
    }
  };
  TDrawParams p;
  p.ToView = p.CheckVisible = toView;
  p.Buffered = true;
  {
    fillArea(clBlack);
    const TColor keep[4] = {o.PenColor, o.BrushColor, o.LabelBrushColor, o.MemoBorderColor};
    o.PenColor = o.BrushColor = o.LabelBrushColor = o.MemoBorderColor = Gray(o.Transparency);
    TIECanvas c(*colour.GetCanvas(), false, false);
    c.Target().Clip(area);
    p.Pixels = &colour;
    p.DrawingAlpha = true;
    const bool drawn = DrawObject(o, handle, c, p);
    o.PenColor = keep[0], o.BrushColor = keep[1], o.LabelBrushColor = keep[2], o.MemoBorderColor = keep[3];
    if (!drawn) return;
  }
  const TRect& d = o.DrawnRect;
  if (d.Left > d.Right || d.Top > d.Bottom) return;
  const int64_t grow = o.DrawnPenWidth;
  int32_t l = static_cast<int32_t>(std::clamp<int64_t>(int64_t(d.Left) - grow, area.Left, area.Right - 1));
  int32_t t = static_cast<int32_t>(std::clamp<int64_t>(int64_t(d.Top) - grow, area.Top, area.Bottom - 1));
  int32_t r = static_cast<int32_t>(std::clamp<int64_t>(int64_t(d.Right) + grow, area.Left, area.Right - 1));
  int32_t b = static_cast<int32_t>(std::clamp<int64_t>(int64_t(d.Bottom) + grow, area.Top, area.Bottom - 1));
  // Transparent outside what the object covered.
  TIEBitmap* plane = colour.GetAlphaBitmap();
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    uint8_t* row = plane->Scanline(y);
    std::memset(row + area.Left, 0, static_cast<size_t>(area.Right - area.Left));
    if (y < t || y > b) continue;
    const uint8_t* gray = colour.Scanline(y);
    for (int32_t x = l; x <= r; ++x) row[x] = gray[size_t(x) * 3 + 2];
  }
  plane->AllOpaque = false;
  fillArea(o.PenColor);
  // A highlighter changes what lies under it: it starts from the picture.
  if (o.Highlight && o.Kind == ievkBox)
    for (int32_t y = area.Top; y < area.Bottom; ++y)
      std::memcpy(colour.Scanline(y) + size_t(area.Left) * 3, work.Scanline(y) + size_t(area.Left) * 3, areaBytes);
  {
    TIECanvas c(*colour.GetCanvas(), antialias, antialias);
    c.Target().Clip(area);
    p.Pixels = &colour;
    p.DrawingAlpha = false;
    DrawObject(o, handle, c, p);
  }
  if (o.SoftShadow.Enabled) {
    const TIEVSoftShadow& s = o.SoftShadow;
    const uint32_t shade = (uint32_t(s.Color[2]) << 16) | (uint32_t(s.Color[1]) << 8) | s.Color[0];
    // Limits of a sane shadow: a file may hold any numbers.
    const double radius = std::clamp(s.Radius, 0.0, 100.0);
    const int32_t g = IEAddSoftShadow(&colour, std::clamp(s.OffsetX, -1000, 1000), std::clamp(s.OffsetY, -1000, 1000),
                                      l, t, r, b, shade, s.Intensity, radius);
    l = std::max(l - g, 0), t = std::max(t - g, 0);
    r = std::min(r + g, w - 1), b = std::min(b + g, h - 1);
  }
  for (int32_t y = t; y <= b; ++y) {
    const uint8_t* a = plane->Scanline(y);
    for (int32_t x = l; x <= r; ++x) {
      if (a[x] == 0) continue;
      const TRGB s = colour.ReadRGBAt(x, y), q = work.ReadRGBAt(x, y);
      auto mix = [k = a[x]](uint8_t sv, uint8_t dv) { return static_cast<uint8_t>((sv * k + dv * (255 - k) + 127) / 255); };
      work.WriteRGBAt(x, y, TRGB{mix(s.b, q.b), mix(s.g, q.g), mix(s.r, q.r)});
    }
  }
}

void TDudarEzVect::RenderObjectsToBitmap(TIEBitmap& bitmap, bool antialias, int32_t handle) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0 || ObjDrawingDisabled) return;
  const TIEBitmapPixelFormat format = bitmap.PixelFormat();
  auto drawAll = [&](TIEBitmap& into) {
    if (handle == kTemplateObject) {
      for (int32_t h : order_) RenderObjectIntoPicture(into, *records_[static_cast<size_t>(h)], h, antialias);
    } else if (TIEVObject* o = ObjectByHandle(handle)) {
      RenderObjectIntoPicture(into, *o, handle, antialias);
    }
  };
  // A 24-bit picture the canvas can reach is drawn in place: a copy of a
  // picture at the pixel limit costs a gigabyte.
  if (format == ie24RGB && !bitmap.HasAlpha() && bitmap.Location() == ieTBitmap) {
    drawAll(bitmap);
    return;
  }
  // Drawn into a 24-bit copy; the picture keeps its own alpha channel.
  TIEBitmap work;
  work.Assign(&bitmap);
  if (work.HasAlpha()) work.RemoveAlpha();
  if (format != ie24RGB) work.SetPixelFormat(ie24RGB);
  work.SetLocation(ieTBitmap);
  drawAll(work);
  work.SetLocation(ieInMemory);
  if (format == ie24RGB) {
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      std::memcpy(bitmap.Scanline(y), work.Scanline(y), static_cast<size_t>(bitmap.Width()) * 3);
  } else {
    work.SetPixelFormat(format);
    const int64_t rowBytes = (int64_t(bitmap.Width()) * IEBitsOfFormat(format) + 7) / 8;
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      std::memcpy(bitmap.Scanline(y), work.Scanline(y), static_cast<size_t>(rowBytes));
  }
}

void TDudarEzVect::MergeObjectsIntoImage(bool antialias) {
  if (!IEBitmap) return;
  RenderObjectsToBitmap(*IEBitmap, antialias, kTemplateObject);
  Update();
  ImageChanged();
}
