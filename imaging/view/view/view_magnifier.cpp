// Magnifier layers: before such a layer is drawn, its picture is refilled
// with the enlarged view of what lies under its centre. A magnifier drawn
// larger than the paint shows keeps its picture: the paint makes the shown
// part alone, with the pixels the whole would have there.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "imaging/view/geometry/geometry.h"
#include "imaging/view/view/image_view.h"

namespace {

// Layer 0's area a source box covers, when it lies wholly inside layer 0:
// only then does a magnifier of layer 0 show it.
bool boxInsideLayer0(TDudarEzView& v, const TRect& box, int32_t W0, int32_t H0, int32_t& x1, int32_t& y1, int32_t& w2,
                     int32_t& h2) {
  x1 = v.ClientToPictureX(box.Left);
  y1 = v.ClientToPictureY(box.Top);
  const int32_t x2 = v.ClientToPictureX(box.Right), y2 = v.ClientToPictureY(box.Bottom);
  const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  if (!(x1 >= 0 && y1 >= 0 && x1 < W0 - w && y1 < H0 - h && w < W0 && h < H0)) return false;
  w2 = static_cast<int32_t>(w);
  h2 = static_cast<int32_t>(h);
  return true;
}

// The magnifier's shape in its alpha channel: the part of a BW x BH plane
// that starts at (left, top).
void shapeAlpha(TIEBitmap& alpha, uint8_t shape, int32_t BW, int32_t BH, int32_t left, int32_t top) {
  const int32_t w = alpha.Width(), h = alpha.Height();
  if (shape == 0) {
    alpha.Fill(255);
    return;
  }
  if (shape != 1) return;
  alpha.Fill(0);
  alpha.SetAllOpaque(false);
  // The ellipse inside (0, 0)..(BW - 1, BH - 1), edges included.
  const double rx = (BW - 1) / 2.0, ry = (BH - 1) / 2.0;
  for (int32_t y = 0; y < h; ++y) {
    const int64_t gy = int64_t(top) + y;
    const double dy = ry > 0 ? (gy - ry) / ry : 0;
    if (dy * dy > 1) continue;
    const double half = rx * std::sqrt(1 - dy * dy);
    const int64_t from = std::max<int64_t>({0, IERoundI(rx - half), left});
    const int64_t to = std::min<int64_t>({BW - 1, IERoundI(rx + half), int64_t(left) + w - 1});
    uint8_t* row = alpha.Scanline(y);
    for (int64_t x = from; x <= to; ++x) row[x - left] = 255;
  }
}

}  // namespace

void TDudarEzView::sizeMagnifier(TIELayer& L, TIEBitmap& B) {
  const int32_t w0 = B.Width(), h0 = B.Height();
  const int32_t nw = L.GetDrawnWidth() > 0 ? L.GetDrawnWidth() : w0, nh = L.GetDrawnHeight() > 0 ? L.GetDrawnHeight() : h0;
  if (nw == w0 && nh == h0) return;
  const bool hasRows = w0 > 0 && h0 > 0 && B.PixelFormat() != ieNoFormat;
  if (hasRows && nw > 0 && nh > 0 && !B.GetWrapsMemory() && !B.WrapsTBitmap()) {
    // Made apart and taken only once whole: a paint that cannot have the new
    // size leaves the picture it was given (resized in place, a picture kept
    // in a class-library bitmap is emptied by a failed allocation, and one
    // whose second side fails is left half resized).
    TIEBitmap sized;
    sized.SetFileThreshold(B.GetFileThreshold());
    sized.SetAllocatorKind(B.GetAllocatorKind());
    if (sized.Location() != B.Location()) sized.SetLocation(B.Location());
    if (!sized.Allocate(nw, nh, B.PixelFormat()))
      throw EOutOfMemory("Not enough memory to size the magnifier's picture to " + std::to_string(nw) + " x " +
                         std::to_string(nh) + " pixels");
    sized.Fill(0);
    B.ClonePaletteInto(&sized);
    const int32_t w = std::min(w0, nw), h = std::min(h0, nh);
    B.CopyRegionTo(&sized, 0, 0, 0, 0, w, h);
    if (TIEBitmap* alpha = B.FittedAlpha()) {
      std::unique_ptr<TIEBitmap> a = TIEBitmap::CreateAlpha(nw, nh, ieInMemory);
      if (!a || a->Width() != nw || a->Height() != nh)
        throw EOutOfMemory("Not enough memory for the magnifier's alpha channel");
      a->Fill(0);
      a->SetAllOpaque(false);
      alpha->CopyRegionTo(a.get(), 0, 0, 0, 0, w, h);
      sized.SetAlphaBitmap(std::move(a));
    }
    sized.MoveStorageTo(B);
    return;
  }
  // The side that shrinks the picture goes first: a tall picture made wide
  // before it is made short would pass through a huge one.
  const bool widthFirst = int64_t(nw) * h0 <= int64_t(w0) * nh;
  if (widthFirst && nw != w0) B.SetWidth(nw);
  if (nh != h0) B.SetHeight(nh);
  if (!widthFirst && nw != w0) B.SetWidth(nw);
}

bool TDudarEzView::magnifierFillsPicture(const TIELayer& L, TIEBitmap& B, TIEBitmap& target) const {
  const bool sized = LayerGrip == 0;
  const int64_t nw = sized && L.GetDrawnWidth() > 0 ? L.GetDrawnWidth() : B.Width(),
                nh = sized && L.GetDrawnHeight() > 0 ? L.GetDrawnHeight() : B.Height();
  return nw * nh <= int64_t(target.Width()) * target.Height();
}

TRect TDudarEzView::magnifierBox(const TIELayer& L, int32_t BW, int32_t BH) {
  const double rate = L.GetMagnify().Rate;
  const int64_t w = IETruncI(BW / (rate / ZoomFactorX)), h = IETruncI(BH / (rate / ZoomFactorY));
  const int64_t cx = int64_t(PictureToClientX(L.GetPosX())) + IETruncI(BW * ZoomFactorX / 2);
  const int64_t cy = int64_t(PictureToClientY(L.GetPosY())) + IETruncI(BH * ZoomFactorY / 2);
  return TRect{IEClampI(cx - w / 2), IEClampI(cy - h / 2), IEClampI(cx + w - w / 2), IEClampI(cy + h - h / 2)};
}

void TDudarEzView::magnifyLayer(TIEBitmap& target, TIELayer& L, TIEBitmap& B, TResampleFilter filter) {
  if (LayerGrip == 0) sizeMagnifier(L, B);
  const int32_t BW = B.Width(), BH = B.Height();
  if (BW <= 0 || BH <= 0) return;
  const TRect box = magnifierBox(L, BW, BH);
  // The magnifier shows colour pixels whatever its picture held: a screen
  // copy lands in a class-library bitmap, which has no layout for some
  // formats (a Lab picture made every draw of the view raise).
  if (L.GetMagnify().Source <= 1 && B.PixelFormat() != ie24RGB) B.SetPixelFormat(ie24RGB);
  if (L.GetMagnify().Source == 1) {
    B.SetLocation(ieTBitmap);
    if (B.GetCanvas() && target.GetCanvas()) B.GetCanvas()->CopyRect(Rect(0, 0, BW, BH), *target.GetCanvas(), box);
  } else if (L.GetMagnify().Source == 0) {
    TIEBitmap& base = *LayerAt(0).Bitmap();
    int32_t x1, y1, w2, h2;
    // Only a box wholly inside layer 0 is copied; otherwise the layer keeps
    // what it showed last.
    if (boxInsideLayer0(*this, box, base.Width(), base.Height(), x1, y1, w2, h2)) {
      B.Fill(0);
      base.DrawInto(&B, 0, 0, BW, BH, x1, y1, w2, h2, 255, filter, static_cast<TIEBlendMode>(0));
    }
  }
  TIEBitmap* alpha = B.GetAlphaBitmap();
  if (!alpha || alpha->Width() != BW || alpha->Height() != BH) return;
  shapeAlpha(*alpha, L.GetMagnify().Shape, BW, BH, 0, 0);
}

bool TDudarEzView::magnifierPart(TIEBitmap& target, TIELayer& L, int32_t BW, int32_t BH, TResampleFilter filter,
                                 const TRect& part, TIEBitmap& out, const TPartMaker& kept) {
  const int32_t pw = part.Right - part.Left, ph = part.Bottom - part.Top;
  if (BW <= 0 || BH <= 0 || pw <= 0 || ph <= 0) return false;
  const TRect box = magnifierBox(L, BW, BH);
  // The whole picture placed so that the part lands on `out`.
  const TRect whole{-part.Left, -part.Top, IEClampI(int64_t(BW) - part.Left), IEClampI(int64_t(BH) - part.Top)};
  TIEBitmap& base = *LayerAt(0).Bitmap();
  int32_t x1, y1, w2, h2;
  if (L.GetMagnify().Source == 1) {
    if (!out.Allocate(pw, ph, ie24RGB)) return false;
    out.SetLocation(ieTBitmap);
    if (out.GetCanvas() && target.GetCanvas()) out.GetCanvas()->CopyRect(whole, *target.GetCanvas(), box);
  } else if (L.GetMagnify().Source == 0 && boxInsideLayer0(*this, box, base.Width(), base.Height(), x1, y1, w2, h2)) {
    if (!out.Allocate(pw, ph, ie24RGB)) return false;
    out.Fill(0);
    base.DrawInto(&out, whole.Left, whole.Top, BW, BH, x1, y1, w2, h2, 255, filter, static_cast<TIEBlendMode>(0));
  } else if (!kept(part, out)) {
    return false;
  }
  TIEBitmap* alpha = out.GetAlphaBitmap();
  if (!alpha || alpha->Width() != pw || alpha->Height() != ph) return false;
  shapeAlpha(*alpha, L.GetMagnify().Shape, BW, BH, part.Left, part.Top);
  return true;
}
