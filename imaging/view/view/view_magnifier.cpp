// Magnifier layers: before such a layer is drawn, its picture is refilled
// with the enlarged view of what lies under its centre.
#include <algorithm>
#include <cmath>

#include "imaging/view/geometry/geometry.h"
#include "imaging/view/view/image_view.h"

void TDudarEzView::sizeMagnifier(TIELayer& L, TIEBitmap& B) {
  // The side that shrinks the picture goes first: a tall picture made wide
  // before it is made short would pass through a huge one.
  const int32_t w0 = B.Width(), h0 = B.Height();
  const int32_t nw = L.Width > 0 ? L.Width : w0, nh = L.Height > 0 ? L.Height : h0;
  const bool widthFirst = int64_t(nw) * h0 <= int64_t(w0) * nh;
  if (widthFirst && nw != w0) B.SetWidth(nw);
  if (nh != h0) B.SetHeight(nh);
  if (!widthFirst && nw != w0) B.SetWidth(nw);
}

void TDudarEzView::magnifyLayer(TIEBitmap& target, TIELayer& L, TIEBitmap& B, TResampleFilter filter) {
  if (LayerGrip == 0) sizeMagnifier(L, B);
  const int32_t BW = B.Width(), BH = B.Height();
  if (BW <= 0 || BH <= 0) return;
  const double rate = L.Magnify.Rate;
  const int32_t w = IETruncI(BW / (rate / ZoomFactorX)), h = IETruncI(BH / (rate / ZoomFactorY));
  // A layer may lie at the ends of the range: the box is worked out wide.
  const int64_t cx = int64_t(PictureToClientX(L.PosX)) + IETruncI(BW * ZoomFactorX / 2);
  const int64_t cy = int64_t(PictureToClientY(L.PosY)) + IETruncI(BH * ZoomFactorY / 2);
  const TRect box{IEClampI(cx - w / 2), IEClampI(cy - h / 2), IEClampI(cx + w - w / 2), IEClampI(cy + h - h / 2)};
  if (L.Magnify.Source == 1) {
    B.SetLocation(ieTBitmap);
    if (B.GetCanvas() && target.GetCanvas()) B.GetCanvas()->CopyRect(Rect(0, 0, BW, BH), *target.GetCanvas(), box);
  } else if (L.Magnify.Source == 0) {
    if (B.PixelFormat() != ie24RGB) B.SetPixelFormat(ie24RGB);
    TIEBitmap& base = *LayerAt(0).Bitmap();
    const int32_t W0 = base.Width(), H0 = base.Height();
    const int32_t x1 = ClientToPictureX(box.Left), y1 = ClientToPictureY(box.Top);
    const int32_t x2 = ClientToPictureX(box.Right), y2 = ClientToPictureY(box.Bottom);
    const int64_t w2 = int64_t(x2) - x1 + 1, h2 = int64_t(y2) - y1 + 1;
    // Only a box wholly inside layer 0 is copied; otherwise the layer keeps
    // what it showed last.
    if (x1 >= 0 && y1 >= 0 && x1 < W0 - w2 && y1 < H0 - h2 && w2 < W0 && h2 < H0) {
      B.Fill(0);
      base.DrawInto(&B, 0, 0, BW, BH, x1, y1, static_cast<int32_t>(w2), static_cast<int32_t>(h2), 255, filter,
                    static_cast<TIEBlendMode>(0));
    }
  }
  TIEBitmap* alpha = B.GetAlphaBitmap();
  if (!alpha || alpha->Width() != BW || alpha->Height() != BH) return;
  if (L.Magnify.Shape == 0) {
    alpha->Fill(255);
  } else if (L.Magnify.Shape == 1) {
    alpha->Fill(0);
    alpha->AllOpaque = false;
    // The ellipse inside (0, 0)..(BW - 1, BH - 1), edges included.
    const double rx = (BW - 1) / 2.0, ry = (BH - 1) / 2.0;
    for (int32_t y = 0; y < BH; ++y) {
      const double dy = ry > 0 ? (y - ry) / ry : 0;
      if (dy * dy > 1) continue;
      const double half = rx * std::sqrt(1 - dy * dy);
      const int32_t from = std::max(0, IERoundI(rx - half)), to = std::min(BW - 1, IERoundI(rx + half));
      uint8_t* row = alpha->Scanline(y);
      for (int32_t x = from; x <= to; ++x) row[x] = 255;
    }
  }
}
