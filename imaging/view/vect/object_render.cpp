// Drawing the vector objects through the drawing facade, in bitmap
// coordinates at 1:1.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/vect/objects.h"

namespace {

// The picture of an entry as a 24-bit class-library bitmap for the facade.
std::unique_ptr<TIEBitmap> DrawablePicture(TIEBitmap& source) {
  auto b = std::make_unique<TIEBitmap>();
  b->Assign(&source);
  if (b->PixelFormat() != ie24RGB) b->SetPixelFormat(ie24RGB);
  b->SetLocation(ieTBitmap);
  return b;
}

void ApplyFont(TIECanvas& c, const TIEVObject& o) {
  TFont& f = c.GetFont();
  if (o.Font) {
    const std::string face = LogFontFace(*o.Font);
    if (!face.empty()) f.SetName(face);
    const int32_t h = LogFontHeight(*o.Font);
    if (h != 0) f.SetHeight(h);
  }
  f.SetColor(o.PenColor);
}

}  // namespace

void RenderObject(TDudarEzVect& view, TIECanvas& c, const TIEVObject& o) {
  if (!(o.Style & 8)) return;
  c.Pen().SetColor(o.PenColor);
  c.Pen().SetStyle(o.PenStyle);
  c.Pen().SetWidth(static_cast<float>(std::max(1, o.PenWidth)));
  c.Pen().SetTransparency(o.Transparency);
  c.Brush().SetColor(o.BrushColor);
  c.Brush().SetStyle(o.BrushStyle);
  c.Brush().SetTransparency(o.Transparency);
  const int32_t x1 = o.X1, y1 = o.Y1, x2 = o.X2, y2 = o.Y2;
  switch (o.Kind) {
    case ievkLine:
    case ievkRuler:
    case ievkLineLabel:
      c.DrawLine(x1, y1, x2, y2);
      break;
    case ievkBox:
      c.Rectangle(x1, y1, x2 + 1, y2 + 1);
      break;
    case ievkEllipse:
      c.Ellipse(x1, y1, x2 + 1, y2 + 1);
      break;
    case ievkArc: {
      const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0, rx = (x2 - x1) / 2.0, ry = (y2 - y1) / 2.0;
      auto px = [&](double a) { return static_cast<int32_t>(std::lround(cx + rx * std::cos(a))); };
      auto py = [&](double a) { return static_cast<int32_t>(std::lround(cy - ry * std::sin(a))); };
      c.Arc(x1, y1, x2 + 1, y2 + 1, px(o.StartAngle), py(o.StartAngle), px(o.EndAngle), py(o.EndAngle));
      break;
    }
    case ievkPolyline: {
      if (o.PolylinePoints.empty()) break;
      // Points were recorded in PolylineBounds; they follow the current corners.
      const TRect& b = o.PolylineBounds;
      const double sx = b.Right != b.Left ? double(x2 - x1) / (b.Right - b.Left) : 1.0;
      const double sy = b.Bottom != b.Top ? double(y2 - y1) / (b.Bottom - b.Top) : 1.0;
      std::vector<TPoint> pts;
      pts.reserve(o.PolylinePoints.size());
      for (const TPoint& p : o.PolylinePoints)
        pts.push_back({static_cast<int32_t>(std::lround(x1 + (p.X - b.Left) * sx)),
                       static_cast<int32_t>(std::lround(y1 + (p.Y - b.Top) * sy))});
      const int32_t high = static_cast<int32_t>(pts.size()) - 1;
      if (o.PolylineClosed)
        c.Polygon(pts, high);
      else
        c.Polyline(pts, high);
      break;
    }
    case ievkAngle: {
      std::vector<TPoint> pts(o.AnglePoints.begin(), o.AnglePoints.end());
      c.Polyline(pts, 2);
      break;
    }
    case ievkBitmap:
    case ievkMemo: {
      TIEBitmap* pic = view.GetSharedBitmap(o.BitmapIndex);
      if (o.Kind == ievkBitmap && !pic) {
        // No picture: a crossed frame stands in for it.
        c.Brush().SetStyle(bsClear);
        c.Rectangle(x1, y1, x2 + 1, y2 + 1);
        c.DrawLine(x1, y1, x2, y2);
        c.DrawLine(x1, y2, x2, y1);
        break;
      }
      if (pic && (o.Kind == ievkBitmap || o.MemoHasBitmap) && pic->Width() > 0 && pic->Height() > 0) {
        auto drawable = DrawablePicture(*pic);
        TDrawTransform t;
        t.XX = double(x2 - x1 + 1) / drawable->Width();
        t.YY = double(y2 - y1 + 1) / drawable->Height();
        t.X0 = x1;
        t.Y0 = y1;
        c.Target().DrawPicture(*drawable->GetTBitmap(), t, static_cast<uint8_t>(std::clamp(o.Transparency, 0, 255)),
                               c.AntiAlias());
        if (o.BitmapBorder) {
          c.Brush().SetStyle(bsClear);
          c.Rectangle(x1, y1, x2 + 1, y2 + 1);
        }
      } else if (o.Kind == ievkMemo && o.BrushStyle != bsClear) {
        c.FillRect(TRect{x1, y1, x2 + 1, y2 + 1});
      }
      if (o.Kind == ievkMemo && o.Text && !o.Text->empty()) {
        ApplyFont(c, o);
        c.TextRect(TRect{x1, y1, x2 + 1, y2 + 1}, x1, y1, *o.Text);
      }
      break;
    }
    case ievkText:
      if (o.BrushStyle != bsClear) c.FillRect(TRect{x1, y1, x2 + 1, y2 + 1});
      if (o.Text && !o.Text->empty()) {
        ApplyFont(c, o);
        c.TextRect(TRect{x1, y1, x2 + 1, y2 + 1}, x1, y1, *o.Text);
      }
      break;
    default:
      break;
  }
}

void TDudarEzVect::RenderObjectsToBitmap(TIEBitmap& bitmap, bool antialias, int32_t handle) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return;
  const TIEBitmapPixelFormat format = bitmap.PixelFormat();
  // Drawn into a 24-bit copy; the picture keeps its own alpha channel.
  TIEBitmap work;
  work.Assign(&bitmap);
  if (work.HasAlpha()) work.RemoveAlpha();
  if (format != ie24RGB) work.SetPixelFormat(ie24RGB);
  work.SetLocation(ieTBitmap);
  {
    TIECanvas c(*work.GetCanvas(), antialias, antialias);
    if (handle == kTemplateObject) {
      for (int32_t h : order_) RenderObject(*this, c, *records_[static_cast<size_t>(h)]);
    } else if (TIEVObject* o = ObjectByHandle(handle)) {
      RenderObject(*this, c, *o);
    }
  }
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
