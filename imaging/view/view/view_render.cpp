// Composing the view into a bitmap: background, every layer at its place,
// zoom, opacity, rotation, blend operation and mask, the marking outside
// layer 0 and the layer frames and grips; and the coordinate lookup tables.
#include <algorithm>
#include <cstring>
#include <cmath>

#include "imaging/core/render.h"
#include "imaging/core/resample.h"
#include "imaging/core/rotate.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/layers/layer_internal.h"
#include "imaging/view/view/image_view.h"
#include "platform/sysutils.h"

namespace {


// Tables longer than this are not built: the conversions' formulas serve.
constexpr int64_t kMaxTableEntries = int64_t(1) << 26;

}  // namespace

// ---------------------------------------------------------------------------
// Coordinate tables
// ---------------------------------------------------------------------------
void TDudarEzView::fillVisibleTables(TIEBitmap::TRenderTables& tables) {
  tables.Columns.clear();
  tables.Rows.clear();
  if (ScreenColumnsLen <= 0 || ScreenRowsLen <= 0) return;
  auto fill = [](std::vector<int32_t>& out, const std::vector<int32_t>& table, int32_t first, int32_t len,
                 int32_t off) {
    const int64_t n = std::min<int64_t>(len, int64_t(table.size()) - first);
    // The entries before the picture's offset are kept too: a window far wider
    // than the picture would ask for gigabytes of them, and the formulas serve.
    if (n <= 0 || off < 0 || off + n > kMaxTableEntries) return;
    out.assign(static_cast<size_t>(off + n), 0);
    for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(off + i)] = table[static_cast<size_t>(first + i)];
  };
  fill(tables.Columns, ZoomedToColumn, ScreenColumns, ScreenColumnsLen, OffX);
  fill(tables.Rows, ZoomedToRow, ScreenRows, ScreenRowsLen, OffY);
  // Both or neither: a table of one axis alone would mix the two mappings.
  if (tables.Columns.empty() || tables.Rows.empty()) {
    tables.Columns.clear();
    tables.Rows.clear();
  }
}

void TDudarEzView::ClearCoordTables() {
  ZoomedToColumn.clear();
  ColumnToZoomed.clear();
  ZoomedToRow.clear();
  RowToZoomed.clear();
  ScreenColumns = ScreenColumnsLen = ScreenRows = ScreenRowsLen = 0;
  ColumnScreens = ColumnScreensLen = RowScreens = RowScreensLen = 0;
}

void TDudarEzView::BuildCoordTables() {
  const std::array<int64_t, 6> key{IETruncI(zoomX_ * 1000), IETruncI(zoomY_ * 1000), DestWidth, DestHeight, ImageWidth,
                                   ImageHeight};
  if (key != tableKey_ || zoomX_ != tableZoomX_ || zoomY_ != tableZoomY_) {
    ClearCoordTables();
    tableKey_ = key;
    tableZoomX_ = zoomX_;
    tableZoomY_ = zoomY_;
    TIEBitmap* b = IEBitmap;
    if (DestWidth <= 0 || DestHeight <= 0 || !b || b->Width() <= 0 || b->Height() <= 0) return;
    const int64_t nx = int64_t(ZoomedWidth) + DestWidth + 1, ny = int64_t(ZoomedHeight) + DestHeight + 1;
    const int64_t mx = int64_t(IETruncI(nx * InvZoomX)) + 1, my = int64_t(IETruncI(ny * InvZoomY)) + 1;
    if (nx < 1 || ny < 1 || mx < 1 || my < 1) return;
    if (nx > kMaxTableEntries || ny > kMaxTableEntries || mx > kMaxTableEntries || my > kMaxTableEntries) return;
    auto build = [](int64_t n, int64_t m, double zoom, double inv, double factor, int32_t size,
                    std::vector<int32_t>& toPicture, std::vector<int32_t>& toZoomed) {
      toPicture.assign(static_cast<size_t>(n + 1), 0);
      toZoomed.assign(static_cast<size_t>(m + 1), 0);
      const int32_t last = std::max(size - 1, 0);
      if (zoom > 100) {
        for (int64_t z = n - 1; z >= 0; --z) {
          const int64_t c = std::clamp<int64_t>(IETruncI(z * inv), 0, m);
          toZoomed[static_cast<size_t>(c)] = static_cast<int32_t>(z);
          toPicture[static_cast<size_t>(z)] = static_cast<int32_t>(std::min<int64_t>(c, last));
        }
      } else {
        for (int64_t c = m - 1; c >= 0; --c) {
          const int64_t z = std::clamp<int64_t>(IETruncI(c * factor), 0, n);
          toZoomed[static_cast<size_t>(c)] = static_cast<int32_t>(z);
          toPicture[static_cast<size_t>(z)] = static_cast<int32_t>(std::min<int64_t>(c, last));
        }
      }
    };
    build(nx, mx, zoomX_, InvZoomX, ZoomFactorX, ImageWidth, ZoomedToColumn, ColumnToZoomed);
    build(ny, my, zoomY_, InvZoomY, ZoomFactorY, ImageHeight, ZoomedToRow, RowToZoomed);
    ScreenColumnsLen = DestWidth;
    ScreenRowsLen = DestHeight;
    ColumnScreensLen = IETruncI(DestWidth * InvZoomX);
    RowScreensLen = IETruncI(DestHeight * InvZoomY);
  }
  if (ScreenColumnsLen <= 0) return;
  const int32_t a = SnapZoomedX(ScrollPosX), b = SnapZoomedY(ScrollPosY);
  ScreenColumns = std::clamp<int32_t>(a, 0, static_cast<int32_t>(ZoomedToColumn.size()) - 1);
  ScreenRows = std::clamp<int32_t>(b, 0, static_cast<int32_t>(ZoomedToRow.size()) - 1);
  ColumnScreens = std::max(0, ZoomedToColumn[static_cast<size_t>(ScreenColumns)] - SrcX);
  RowScreens = std::max(0, ZoomedToRow[static_cast<size_t>(ScreenRows)] - SrcY);
  // The tables end where the zoomed picture does: keep every lookup inside them.
  ScreenColumnsLen = static_cast<int32_t>(std::min<int64_t>(DestWidth, int64_t(ZoomedToColumn.size()) - ScreenColumns));
  ScreenRowsLen = static_cast<int32_t>(std::min<int64_t>(DestHeight, int64_t(ZoomedToRow.size()) - ScreenRows));
  ColumnScreensLen = static_cast<int32_t>(
      std::min<int64_t>(IETruncI(DestWidth * InvZoomX), int64_t(ColumnToZoomed.size()) - ColumnScreens));
  RowScreensLen =
      static_cast<int32_t>(std::min<int64_t>(IETruncI(DestHeight * InvZoomY), int64_t(RowToZoomed.size()) - RowScreens));
}

int32_t TDudarEzView::SnapZoomedX(int32_t x) {
  x = std::max(x, 0);
  if (x < ZoomedWidth && !ZoomedToColumn.empty() && ScreenColumnsLen > 0 && size_t(x) < ZoomedToColumn.size()) {
    const size_t c = static_cast<size_t>(ZoomedToColumn[static_cast<size_t>(x)]);
    if (c < ColumnToZoomed.size()) return ColumnToZoomed[c];
  }
  return x;
}

int32_t TDudarEzView::SnapZoomedY(int32_t y) {
  y = std::max(y, 0);
  if (y < ZoomedHeight && !ZoomedToRow.empty() && ScreenRowsLen > 0 && size_t(y) < ZoomedToRow.size()) {
    const size_t r = static_cast<size_t>(ZoomedToRow[static_cast<size_t>(y)]);
    if (r < RowToZoomed.size()) return RowToZoomed[r];
  }
  return y;
}

// ---------------------------------------------------------------------------
// Grips
// ---------------------------------------------------------------------------
std::array<TRect, 9> TDudarEzView::GetLayerGripRects(int32_t index) {
  std::array<TRect, 9> r{};
  TIELayer& l = LayerAt(index);
  const int32_t g = LayerGripSize;
  auto sq = [g](int64_t cx, int64_t cy) {
    return TRect{IEClampI(cx - g), IEClampI(cy - g), IEClampI(cx + g), IEClampI(cy + g)};
  };
  if (l.GetRotation() == 0) {
    const TRect& c = l.GetClientRect();
    const int64_t mx = (int64_t(c.Left) + c.Right) / 2, my = (int64_t(c.Top) + c.Bottom) / 2;
    r = {sq(c.Left, c.Top), sq(c.Right, c.Top), sq(c.Right, c.Bottom), sq(c.Left, c.Bottom), sq(c.Left, my),
         sq(c.Right, my), sq(mx, c.Top), sq(mx, c.Bottom), {}};
  } else {
    const auto& p = l.GetRotatedCorners();
    auto mid = [&](int a, int b) { return sq((int64_t(p[a].X) + p[b].X) / 2, (int64_t(p[a].Y) + p[b].Y) / 2); };
    r = {sq(p[0].X, p[0].Y), sq(p[1].X, p[1].Y), sq(p[2].X, p[2].Y), sq(p[3].X, p[3].Y), mid(0, 3), mid(1, 2),
         mid(0, 1), mid(2, 3), {}};
  }
  r[8] = sq(l.BitmapToClientX(IERoundI(l.Bitmap()->Width() * l.GetRotationCenterX())),
            l.BitmapToClientY(IERoundI(l.Bitmap()->Height() * l.GetRotationCenterY())));
  return r;
}

int32_t TDudarEzView::LayerGripAt(int32_t x, int32_t y) {
  if (CurrentLayerIndex < 0) return 0;
  const auto rects = GetLayerGripRects(CurrentLayerIndex);
  for (int32_t i = 0; i < 9; ++i)
    if (IEPointInsideRect(x, y, rects[i].Left, rects[i].Top, rects[i].Right, rects[i].Bottom)) return i + 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------
void TDudarEzView::PaintBackground(TIEBitmap& bitmap, const TRect& pictureRect) {
  TCanvas* canvas = bitmap.GetCanvas();
  if (!canvas) {
    bitmap.Fill(Background());
    return;
  }
  PaintBackgroundTo(*canvas, bitmap.GetTBitmap(), backgroundStyle_, Background(), 0, 0, bitmap.Width(), bitmap.Height(),
                    pictureRect.Left, pictureRect.Top, pictureRect.Right, pictureRect.Bottom, ChessboardSize,
                    ChessboardBrushStyle, GradientEndColor, WallPaper.get(), WallPaperStyle);
}

bool TDudarEzView::backgroundStep(TIEBitmap& bitmap, const TRect* clipRect, bool whole, int32_t nextLayer) {
  if (!whole && OffX < 1 && OffY < 1 && DestWidth >= bitmap.Width() && DestHeight >= bitmap.Height() &&
      nextLayer >= 0) {
    TIELayer& l = LayerAt(nextLayer);
    TIEBitmap* a = l.Bitmap()->AlphaChannel();
    if (l.GetTransparency() > 254 && (!EnableAlphaChannel || !a || a->GetAllOpaque())) return true;
  }
  const TRect pictureRect{OffX, OffY, OffX + DestWidth, OffY + DestHeight};
  bool handled = false;
  const std::weak_ptr<char> alive = alive_;
  if (OnDrawBackground && bitmap.GetCanvas()) {
    TCanvas& canvas = *bitmap.GetCanvas();
    const uint64_t storage = bitmap.StorageGeneration();
    if (clipRect) canvas.SetClipRect(*clipRect);
    OnDrawBackground(this, canvas, Rect(0, 0, bitmap.Width(), bitmap.Height()), handled);
    // A handler that gave the target new storage took this canvas with it:
    // what was being drawn for the old one ends there.
    if (alive.expired() || bitmap.StorageGeneration() != storage) return false;
    if (clipRect) canvas.ResetClip();
  }
  if (handled) return true;
  // A host's wallpaper graphic draws itself: its Draw may free the view or
  // give the target new storage, as the handler above. (The target's canvas
  // is made first: it may move the pixels into a class-library bitmap.)
  bitmap.GetCanvas();
  const uint64_t storage = bitmap.StorageGeneration();
  if (!clipRect) {
    PaintBackground(bitmap, pictureRect);
    return !alive.expired() && bitmap.StorageGeneration() == storage;
  }
  // The clip rectangle (right and bottom included) gets the pixels the whole
  // background has there: a pattern keeps its place and nothing else is touched.
  const int32_t x1 = std::max(clipRect->Left, 0), y1 = std::max(clipRect->Top, 0);
  const int32_t x2 = std::min(clipRect->Right, bitmap.Width() - 1), y2 = std::min(clipRect->Bottom, bitmap.Height() - 1);
  if (x1 > x2 || y1 > y2) return true;
  TIEBitmap full(bitmap.Width(), bitmap.Height(), ie24RGB);
  full.SetLocation(ieTBitmap);
  PaintBackground(full, pictureRect);
  if (alive.expired() || bitmap.StorageGeneration() != storage) return false;
  for (int32_t y = y1; y <= y2; ++y)
    std::memcpy(bitmap.Scanline(y) + size_t(x1) * 3, full.Scanline(y) + size_t(x1) * 3, size_t(x2 - x1 + 1) * 3);
  return true;
}

void TDudarEzView::DrawBackgroundTo(TCanvas& canvas) {
  PaintBackgroundTo(canvas, nullptr, backgroundStyle_, Background(), 0, 0, Width(), Height(), 0, 0, 0, 0, ChessboardSize,
                    ChessboardBrushStyle, GradientEndColor, WallPaper.get(), WallPaperStyle);
}

namespace {

// The alpha channel of `layer` limited by the gray values of `mask`, laid
// over it by their positions and drawn sizes.
std::unique_ptr<TIEBitmap> MaskedAlpha(TIELayer& layer, TIELayer& mask, int32_t outsideStyle, int32_t outsideValue,
                                       int32_t width0, int32_t height0) {
  TIEBitmap& mb = *mask.Bitmap();
  if (mb.PixelFormat() != ie8g) mb.SetPixelFormat(ie8g);
  if (mb.HasAlpha()) mb.RemoveAlpha(true, clWhite);
  TIEBitmap& lb = *layer.Bitmap();
  TIEBitmap* old = lb.GetAlphaBitmap();
  const int32_t w = old->Width(), h = old->Height();
  auto a = std::make_unique<TIEBitmap>(w, h, ie8g);
  const int32_t mw = mb.Width(), mh = mb.Height();
  if (a->IsUnallocated() || mw == 0 || mh == 0) return a;
  const double sx = double(mask.GetWidth()) / mw, sy = double(mask.GetHeight()) / mh;
  const double lx = double(layer.GetWidth()) / std::max(lb.Width(), 1), ly = double(layer.GetHeight()) / std::max(lb.Height(), 1);
  // A mask drawn far smaller than its picture, or a layer far away, makes
  // these products pass any integer: held within a range no picture reaches.
  auto wide = [](double v) { return std::isnan(v) ? int64_t(0) : static_cast<int64_t>(std::clamp(v, -1e18, 1e18)); };
  std::vector<int64_t> cols(static_cast<size_t>(w));
  std::vector<bool> colOutside(static_cast<size_t>(w));
  for (int32_t c = 0; c < w; ++c) {
    cols[size_t(c)] = wide(std::nearbyint(lx * c / sx - mask.GetPosX() / sx + layer.GetPosX() / sx));
    const double px = std::nearbyint(double(cols[size_t(c)]) * sx) + layer.GetPosX();
    colOutside[size_t(c)] = outsideStyle == 1 && (px < 0 || px > width0);
  }
  for (int32_t y = 0; y < h; ++y) {
    const int64_t my = wide(std::nearbyint(ly * y / sy - mask.GetPosY() / sy + layer.GetPosY() / sy));
    const double py = std::nearbyint(double(my) * sy) + layer.GetPosY();
    uint8_t* dst = a->Scanline(y);
    const uint8_t* src = old->Scanline(y);
    if (outsideStyle == 1 && (py < 0 || py > height0)) {
      std::fill(dst, dst + w, static_cast<uint8_t>(std::clamp(outsideValue, 0, 255)));
      continue;
    }
    const uint8_t* mrow = my >= 0 && my < mh ? mb.Scanline(static_cast<int32_t>(my)) : nullptr;
    for (int32_t c = 0; c < w; ++c) {
      uint8_t m = 0;
      if (colOutside[size_t(c)]) m = static_cast<uint8_t>(std::clamp(outsideValue, 0, 255));
      else if (mrow && cols[size_t(c)] >= 0 && cols[size_t(c)] < mw) m = mrow[cols[size_t(c)]];
      dst[c] = std::min(src[c], m);
    }
  }
  a->SetAllOpaque(false);
  return a;
}

}  // namespace

bool TDudarEzView::drawLayer(TIEBitmap& bitmap, TIEBitmap::TRenderTables* rowCache, const TRect* clipRect,
                             int32_t i, bool& first, bool paintBackground, bool drawExtras) {
  TIELayer& L = LayerAt(i);
  // A handler below may free the view: its layers and their pictures stay
  // alive until the outermost call returns, the view does not.
  const std::weak_ptr<char> alive = alive_;
  // A part of the layer that finds no room: the layer's pictures are left as
  // they were and the paint says why once the layer is put back.
  std::string failure;
  // A magnifier takes its drawn size before the mask step sets its alpha
  // channel aside: put back after the render, the old one would no longer
  // fit the picture.
  const bool simple = LayersSameSize || (LayerCount() == 1 && L.GetDrawnWidth() == 0 && L.GetDrawnHeight() == 0 &&
                                         L.GetPosX() == 0 && L.GetPosY() == 0);
  const bool magnifier = i > 0 && L.GetMagnify().Enabled && L.GetMagnify().Rate >= 1;
  if (!simple && magnifier && L.GetRotation() == 0 && LayerGrip == 0 && magnifierFillsPicture(L, *L.Bitmap(), bitmap))
    sizeMagnifier(L, *L.Bitmap());
  // Mask step.
  TIELayer* mask = nullptr;
  std::unique_ptr<TIELayer> tempMask;
  if (i + 1 < LayerCount() && LayerAt(i + 1).GetIsMask() && !L.GetIsMask() && L.GetRotation() == 0) {
    mask = &LayerAt(i + 1);
  } else if (i > 0 && LayersOutsideStyle == 1) {
    tempMask = std::make_unique<TIELayer>(nullptr);
    tempMask->Bitmap()->Allocate(L.Bitmap()->Width(), L.Bitmap()->Height(), ie8g);
    tempMask->Bitmap()->Fill(255);
    tempMask->SetPosX(L.GetPosX());
    tempMask->SetPosY(L.GetPosY());
    tempMask->SetWidth(L.GetDrawnWidth());
    tempMask->SetHeight(L.GetDrawnHeight());
    mask = tempMask.get();
  }
  std::unique_ptr<TIEBitmap> setAside;
  bool hadAlpha = false;
  // The picture whose alpha channel is swapped for the masked one: a grip or
  // box handler may give the layer another picture before it is put back.
  TIEBitmap* const masked = L.Bitmap();
  if (mask) {
    hadAlpha = L.Bitmap()->HasAlpha();
    // A cache made before the layer's picture changed size would be read past its end.
    const bool cacheFits = L.DrawCache() && L.DrawCache()->Width() == L.Bitmap()->Width() &&
                           L.DrawCache()->Height() == L.Bitmap()->Height();
    std::unique_ptr<TIEBitmap> combined =
        cacheFits ? L.TakeDrawCache()
                  : MaskedAlpha(L, *mask, LayersOutsideStyle, LayersOutsideValue, LayerAt(0).Bitmap()->Width(),
                                LayerAt(0).Bitmap()->Height());
    setAside = L.Bitmap()->DetachAlphaBitmap();
    L.Bitmap()->SetAlphaBitmap(std::move(combined));
  }
  auto putMaskBack = [&] {
    if (!mask) return;
    // Kept alive by the running call even when the layer let it go.
    std::unique_ptr<TIEBitmap> combined = masked->DetachAlphaBitmap();
    const bool fits = setAside && setAside->Width() == masked->Width() && setAside->Height() == masked->Height();
    if (hadAlpha && fits) masked->SetAlphaBitmap(std::move(setAside));
    else masked->RemoveAlpha();
    if (!tempMask && L.Bitmap() == masked) L.SetDrawCache(std::move(combined));
  };
  if (first && paintBackground && !backgroundStep(bitmap, clipRect, false, i)) {
    putMaskBack();
    return false;
  }
  TResampleFilter filter = rfNone;
  if (ZoomFilterDelay < 1 && (L.GetDrawnWidth() != 0 || L.GetDrawnHeight() != 0 || zoomX_ != 100 || zoomY_ != 100))
    filter = L.GetUseResampleFilter() ? L.GetResampleFilter() : zoomFilter_;

  if (simple) {
    // The columns and rows come from the view's tables, so that a drawn pixel
    // shows the picture pixel the coordinate conversions name.
    TIEBitmap::TRenderTables local;
    TIEBitmap::TRenderTables& tables = rowCache ? *rowCache : local;
    fillVisibleTables(tables);
    L.Bitmap()->RenderTo(&bitmap, &tables, clipRect, OffX, OffY, DestWidth, DestHeight, SrcX, SrcY, SrcWidth,
                         SrcHeight, EnableAlphaChannel, false, L.GetTransparency(), filter, rowCache == nullptr,
                         L.GetOperation());
    TIELayerDrawnState::ClientRect(L) = {OffX, OffY, OffX + DestWidth, OffY + DestHeight};
    TIELayerDrawnState::DrawnArea(L) = {OffX, OffY, DestWidth, DestHeight, SrcX, SrcY, SrcWidth, SrcHeight};
  } else {
    TIEBitmap* B = L.Bitmap();
    // A rotated layer, or a magnifier larger than the paint shows, is made
    // for the paint: of such a picture only the part the target shows is
    // made (makePart), so a paint costs what it shows whatever the layer's
    // size. drawnW x drawnH is the whole picture's size.
    int32_t drawnW = B->Width(), drawnH = B->Height();
    TPartMaker makePart;
    std::unique_ptr<TIEBitmap> rotated;
    const int32_t keepW = L.GetDrawnWidth(), keepH = L.GetDrawnHeight(), keepX = L.GetPosX(), keepY = L.GetPosY();
    if (L.GetRotation() != 0) {
      const int32_t W = L.GetWidth(), H = L.GetHeight();
      const int32_t sw = std::max(W, 1), sh = std::max(H, 1);
      const double angle = L.GetRotation(), background = Background();
      const IERotationMap turn(sw, sh, angle);
      TIEBitmap* source = B;
      makePart = [source, sw, sh, angle, background](const TRect& part, TIEBitmap& out) {
        return IERotateStretchedPart(*source, sw, sh, angle, background, part, out);
      };
      drawnW = turn.Width();
      drawnH = turn.Height();
      L.SetWidth(drawnW);
      L.SetHeight(drawnH);
      std::array<TPoint, 4> c{TPoint{0, 0}, TPoint{W, 0}, TPoint{W, H}, TPoint{0, H}};
      IERotatePoints(c, 3, L.GetRotation(), IETruncI(W * L.GetRotationCenterX()), IETruncI(H * L.GetRotationCenterY()));
      int32_t minX = c[0].X, minY = c[0].Y;
      for (const TPoint& p : c) {
        minX = std::min(minX, p.X);
        minY = std::min(minY, p.Y);
      }
      L.SetPosX(IEClampI(int64_t(keepX) + minX));
      L.SetPosY(IEClampI(int64_t(keepY) + minY));
      for (TPoint& p : c) {
        p.X = IEClampI(int64_t(IETruncI((double(p.X) + keepX) * ZoomFactorX)) + OffX - ScrollPosX);
        p.Y = IEClampI(int64_t(IETruncI((double(p.Y) + keepY) * ZoomFactorY)) + OffY - ScrollPosY);
      }
      TIELayerDrawnState::RotatedCorners(L) = c;
    }
    if (magnifier) {
      const bool whole = makePart ? int64_t(drawnW) * drawnH <= int64_t(bitmap.Width()) * bitmap.Height()
                                  : magnifierFillsPicture(L, *B, bitmap);
      if (whole) {
        // Small enough to be refilled whole, as the layer's picture or the
        // rotated one.
        if (makePart) {
          rotated = std::make_unique<TIEBitmap>();
          if (makePart({0, 0, drawnW, drawnH}, *rotated)) {
            B = rotated.get();
            makePart = nullptr;
          }
        }
        if (!makePart) {
          magnifyLayer(bitmap, L, *B, filter);
          drawnW = B->Width();
          drawnH = B->Height();
        }
      } else {
        if (!makePart) {
          // The picture as it is, where the magnifier keeps its pixels.
          makePart = [B](const TRect& part, TIEBitmap& out) {
            const int32_t pw = part.Right - part.Left, ph = part.Bottom - part.Top;
            if (!out.Allocate(pw, ph, B->PixelFormat())) return false;
            if (B->PixelFormat() == ie8p) B->ClonePaletteInto(&out);
            const int32_t w = std::min(pw, B->Width() - part.Left), h = std::min(ph, B->Height() - part.Top);
            if (w > 0 && h > 0) B->CopyRegionTo(&out, part.Left, part.Top, 0, 0, w, h);
            return true;
          };
          if (LayerGrip == 0) {
            if (L.GetDrawnWidth() > 0) drawnW = L.GetDrawnWidth();
            if (L.GetDrawnHeight() > 0) drawnH = L.GetDrawnHeight();
          }
        }
        TPartMaker kept = std::move(makePart);
        const int32_t mw = drawnW, mh = drawnH;
        makePart = [this, &bitmap, &L, mw, mh, filter, kept](const TRect& part, TIEBitmap& out) {
          return magnifierPart(bitmap, L, mw, mh, filter, part, out, kept);
        };
      }
    }
    const int32_t BW = drawnW, BH = drawnH;
    auto nudgeX = [&](int32_t px) {
      int32_t x = PictureToClientX(px);
      const int32_t back = ClientToPictureX(x);
      if (back < px && x < INT32_MAX) ++x; else if (back > px && x > INT32_MIN) --x;
      return x;
    };
    auto nudgeY = [&](int32_t py) {
      int32_t y = PictureToClientY(py);
      const int32_t back = ClientToPictureY(y);
      if (back < py && y < INT32_MAX) ++y; else if (back > py && y > INT32_MIN) --y;
      return y;
    };
    const int32_t dw = L.GetDrawnWidth() ? L.GetDrawnWidth() : BW, dh = L.GetDrawnHeight() ? L.GetDrawnHeight() : BH;
    int32_t x = nudgeX(L.GetPosX()), y = nudgeY(L.GetPosY());
    const int32_t r = nudgeX(static_cast<int32_t>(std::clamp<int64_t>(int64_t(L.GetPosX()) + dw, INT32_MIN, INT32_MAX)));
    const int32_t b = nudgeY(static_cast<int32_t>(std::clamp<int64_t>(int64_t(L.GetPosY()) + dh, INT32_MIN, INT32_MAX)));
    // A layer read from a file may lie at the ends of the coordinate range:
    // sizes and offsets are worked out wide and held within int32.
    int32_t destW = IEClampI(int64_t(r) - x), destH = IEClampI(int64_t(b) - y);
    int32_t srcX = 0, srcY = 0, srcW = BW, srcH = BH;
    TIELayerDrawnState::ClientRect(L) = {x, y, r, b};
    if (L.GetCropped() && dw > 0 && dh > 0) {
      if (ClientToPictureX(x) < 0) {
        srcX = IEClampI(-int64_t(IETruncI(double(BW) / dw * L.GetPosX())));
        srcW = IEClampI(int64_t(srcW) - srcX);
        x = PictureToClientX(0);
        destW = IEClampI(int64_t(PictureToClientX(IEClampI(int64_t(L.GetPosX()) + dw))) - x);
      }
      if (ClientToPictureY(y) < 0) {
        srcY = IEClampI(-int64_t(IETruncI(double(BH) / dh * L.GetPosY())));
        srcH = IEClampI(int64_t(srcH) - srcY);
        y = PictureToClientY(0);
        destH = IEClampI(int64_t(PictureToClientY(IEClampI(int64_t(L.GetPosY()) + dh))) - y);
      }
      const int32_t w0 = LayerAt(0).Bitmap()->Width(), h0 = LayerAt(0).Bitmap()->Height();
      const int32_t cw = IEClampI(int64_t(L.GetClientRect().Right) - L.GetClientRect().Left),
                    ch = IEClampI(int64_t(L.GetClientRect().Bottom) - L.GetClientRect().Top);
      if (w0 < ClientToPictureX(IEClampI(int64_t(x) + destW)) && cw != 0) {
        destW = IEClampI(int64_t(PictureToClientX(w0)) - x);
        srcW = IETruncI(double(BW) / cw * destW);
      }
      if (h0 < ClientToPictureY(IEClampI(int64_t(y) + destH)) && ch != 0) {
        destH = IEClampI(int64_t(PictureToClientY(h0)) - y);
        srcH = IETruncI(double(BH) / ch * destH);
      }
    }
    if (rowCache) {
      rowCache->Columns.clear();
      rowCache->Rows.clear();
    }
    if (makePart) {
      const TRect part =
          IERenderSourcePart(BW, BH, bitmap.Width(), bitmap.Height(), x, y, destW, destH, srcX, srcY, srcW, srcH);
      if (!part.IsEmpty()) {
        TIEBitmap made;
        if (makePart(part, made)) {
          made.RenderTo(&bitmap, rowCache, clipRect, x, y, destW, destH, IEClampI(int64_t(srcX) - part.Left),
                        IEClampI(int64_t(srcY) - part.Top), srcW, srcH, EnableAlphaChannel, false, L.GetTransparency(),
                        filter, rowCache == nullptr, L.GetOperation());
        } else {
          failure = "no room to draw " + std::to_string(part.Width()) + " x " + std::to_string(part.Height()) +
                    " pixels of layer " + std::to_string(i);
        }
      }
    } else {
      B->RenderTo(&bitmap, rowCache, clipRect, x, y, destW, destH, srcX, srcY, srcW, srcH, EnableAlphaChannel, false,
                  L.GetTransparency(), filter, rowCache == nullptr, L.GetOperation());
    }
    TIELayerDrawnState::DrawnArea(L) = {x, y, destW, destH, srcX, srcY, srcW, srcH};
    if (L.GetRotation() != 0) {
      L.SetWidth(keepW);
      L.SetHeight(keepH);
      L.SetPosX(keepX);
      L.SetPosY(keepY);
    }
  }
  if (drawExtras && L.GetShowFrame() && bitmap.GetTBitmap()) {
    TBitmap& tb = *bitmap.GetTBitmap();
    // A handler that gives the target new storage frees `tb` with the old one.
    const uint64_t storage = bitmap.StorageGeneration();
    auto ended = [&] { return alive.expired() || bitmap.StorageGeneration() != storage; };
    const bool current = i == CurrentLayerIndex;
    const bool box = current ? (MouseInteract & ((1u << miMoveLayers) | (1u << miResizeLayers))) != 0
                             : LayersShowAllFrames;
    if (box) DrawLayerBox(tb, i);
    if (!ended() && current && (MouseInteract & (1u << miResizeLayers)) && !L.GetLocked()) {
      if (OnDrawLayerGrip) layerGripEvents(tb, &bitmap, i);
      else DrawLayerGrips(tb, i);
    }
    if (ended()) {
      putMaskBack();
      return false;
    }
    if (current && (MouseInteract & (1u << miRotateLayers))) DrawRotationCenterGrip(tb, i);
  }
  if (drawExtras && L.GetDrawOuter() && i == CurrentLayerIndex && bitmap.GetTBitmap()) DrawLayerOuter(*bitmap.GetTBitmap(), i);
  putMaskBack();
  first = false;
  if (!failure.empty()) throw EOutOfMemory("The view cannot be drawn: " + failure);
  return true;
}

void TDudarEzView::DrawLayerBox(TBitmap& bitmap, int32_t index) {
  if (OnDrawLayerBox) {
    OnDrawLayerBox(this, bitmap, index);
    return;
  }
  TIELayer& L = LayerAt(index);
  // The class library's own canvas: a one-pixel dotted line stays crisp,
  // and inverting it shows on any picture.
  TCanvas& c = bitmap.Canvas();
  const TPen keepPen = c.Pen();
  const TBrush keepBrush = c.Brush();
  c.Pen().Style = psDot;
  c.Pen().Mode = pmNot;
  c.Pen().Width = 1;
  c.Brush().Style = bsClear;
  if (L.GetRotation() != 0)
    c.Polygon({L.GetRotatedCorners().begin(), L.GetRotatedCorners().end()});
  else
    c.Rectangle(L.GetClientRect());
  c.Pen().Assign(&keepPen);
  c.Brush().Assign(&keepBrush);
}

void TDudarEzView::layerGripEvents(TBitmap& bitmap, const TIEBitmap* owner, int32_t index) {
  const auto rects = GetLayerGripRects(index);
  const std::weak_ptr<char> alive = alive_;
  const uint64_t storage = owner ? owner->StorageGeneration() : 0;
  // A handler may free the view, take the event away, or give the picture
  // that holds `bitmap` new storage (freeing `bitmap`).
  for (int32_t g = 0; g < 9; ++g) {
    OnDrawLayerGrip(this, bitmap, index, g, rects[size_t(g)]);
    if (alive.expired() || !OnDrawLayerGrip || (owner && owner->StorageGeneration() != storage)) return;
  }
}

void TDudarEzView::DrawLayerGrips(TBitmap& bitmap, int32_t index) {
  if (OnDrawLayerGrip) {
    layerGripEvents(bitmap, nullptr, index);
    return;
  }
  const auto rects = GetLayerGripRects(index);
  TIECanvas canvas(bitmap.Canvas(), true, true);
  canvas.Pen().SetStyle(psSolid);
  canvas.Pen().SetMode(pmCopy);
  canvas.Pen().SetColor(LayerGripPenColor);
  canvas.Pen().SetWidth(1);
  canvas.Brush().SetStyle(LayerGripBrushStyle);
  canvas.Brush().SetColor(LayerGripBrushColor);
  for (int32_t g = 0; g < 8; ++g) {
    if (LayerGripShape == 0) canvas.Rectangle(rects[size_t(g)]);
    else if (LayerGripShape == 1) canvas.Ellipse(rects[size_t(g)]);
  }
}

void TDudarEzView::DrawRotationCenterGrip(TBitmap& bitmap, int32_t index) {
  TIECanvas canvas(bitmap.Canvas(), true, true);
  canvas.Pen().SetStyle(psSolid);
  canvas.Pen().SetMode(pmCopy);
  canvas.Pen().SetColor(LayerGripPenColor);
  canvas.Brush().SetStyle(LayerGripBrushStyle);
  canvas.Brush().SetColor(LayerGripBrushColor);
  canvas.Ellipse(GetLayerGripRects(index)[8]);
}

// Dims what lies outside the layer being edited with a grey checker.
void TDudarEzView::DrawLayerOuter(TBitmap& bitmap, int32_t index) {
  if (bitmap.PixelFormat() != pf24bit) return;
  const TRect r = LayerAt(index).GetClientRect();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(bitmap.ScanLine(y));
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      const bool outside = x < r.Left || x > r.Right || y < r.Top || y > r.Bottom;
      if (outside && (x % 2) == (y % 2)) row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] = 97;
    }
  }
}

void TDudarEzView::outsideMarking(TIEBitmap& bitmap) {
  if (LayersOutsideStyle != 2 && LayersOutsideStyle != 3) return;
  const auto& d = LayerAt(0).GetDrawnArea();
  const int64_t x0 = d[0], y0 = d[1], w0 = d[2], h0 = d[3];
  const int32_t W = bitmap.Width(), H = bitmap.Height();
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    for (int32_t x = 0; x < W; ++x) {
      uint8_t* p = row + size_t(x) * 3;
      if (LayersOutsideStyle == 2) {
        const bool outside = x < x0 || x > x0 + w0 || y < y0 || y > y0 + h0;
        if (outside && (x + y) % 2 == 0) p[0] = p[1] = p[2] = 128;
      } else {
        const bool outside = x < x0 || x >= x0 + w0 || y < y0 || y >= y0 + h0;
        if (outside)
          for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(p[c] + LayersOutsideValue, 0, 255));
      }
    }
  }
}

void TDudarEzView::DrawViewToBitmap(TIEBitmap& bitmap, TIEBitmap::TRenderTables* rowCache, const TRect* clipRect,
                                    bool paintBackground, bool drawExtras) {
  drawViewTo(bitmap, rowCache, clipRect, paintBackground, drawExtras);
}

bool TDudarEzView::drawViewTo(TIEBitmap& bitmap, TIEBitmap::TRenderTables* rowCache, const TRect* clipRect,
                              bool paintBackground, bool drawExtras) {
  TKeepRemoved keep(*this);
  SyncLayers();
  if (keep.Gone()) return false;
  UpdateVisibleSource();
  BuildCoordTables();
  // Every layer is drawn whichever is current: an empty current layer (the
  // last one read from a layers file, say) must not hide the others.
  if (!IEBitmap || ImageWidth <= 0 || ImageHeight <= 0) return true;
  // A picture whose channel a host gave another size is not drawn, not even
  // its background: a paint neither reads past the channel nor changes it.
  if (TIEBitmap* a = IEBitmap->AlphaChannel(); a && (a->Width() != IEBitmap->Width() || a->Height() != IEBitmap->Height()))
    return true;
  if (bitmap.PixelFormat() != ie24RGB) return true;
  if (rowCache) {
    // The caller's cache keeps the target's row addresses, and only while
    // they are this target's; each layer maps its own columns and rows.
    const int32_t h = bitmap.Height();
    const bool sameTarget = bitmap.Location() != ieTempFile && h > 0 &&
                            rowCache->DestRows.size() == static_cast<size_t>(h) &&
                            rowCache->DestGeneration == bitmap.StorageGeneration();
    if (!sameTarget) rowCache->DestRows.clear();
  }
  bool first = true;
  for (int32_t i = 0; i < LayerCount(); ++i) {
    TIELayer& L = LayerAt(i);
    if (!L.GetVisible() || DestWidth == 0 || DestHeight == 0) continue;
    if (L.Bitmap()->Width() <= 0 || L.Bitmap()->Height() <= 0) continue;
    if (L.Bitmap()->Width() < LayersMinDrawSize && L.Bitmap()->Height() < LayersMinDrawSize) continue;
    if (!drawLayer(bitmap, rowCache, clipRect, i, first, paintBackground, drawExtras)) return false;
  }
  outsideMarking(bitmap);
  if (paintBackground && first && !backgroundStep(bitmap, clipRect, true, -1)) return false;
  if (drawExtras && bitmap.GetTBitmap()) {
    DrawSelectionMarks(*bitmap.GetTBitmap());
    DrawPixelGrid(*bitmap.GetTBitmap());
  }
  return true;
}
