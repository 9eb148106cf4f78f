// The operations of a view on all its layers at once: rendering them into
// one bitmap, merging them into layer 0, and making drawn sizes, rotations
// and transparent borders permanent in the layers' pictures.
#include <algorithm>
#include <array>
#include <vector>

#include "imaging/core/processing.h"
#include "platform/byte_reader.h"
#include "imaging/view/geometry/geometry.h"
#include "platform/draw_budget.h"
#include "platform/held_changes.h"
#include "platform/keep_alive.h"
#include "imaging/view/view/image_view.h"

void TDudarEzView::RenderLayersTo(TIEBitmap& bitmap) {
  // A picture the view draws from (a layer's, a mask layer's, a buffer of
  // the view's) would be enlarged and converted while it is read: the
  // layers are drawn over a copy of it, which then takes its place.
  bool own = HoldsAsItsOwnPart(&bitmap) || &bitmap == BackBuffer.get() || &bitmap == WindowBitmap.get();
  for (int32_t i = 0; i < LayerCount() && !own; ++i) own = LayerAt(i).Bitmap() == &bitmap;
  if (own) {
    TKeepRemoved keep(*this);
    const std::weak_ptr<void> target = bitmap.LifeToken();
    TIEBitmap apart;
    apart.Assign(&bitmap);
    RenderLayersTo(apart);
    if (target.expired()) return;
    bitmap.Assign(&apart);
    if (!keep.Gone()) Update();
    return;
  }
  // The host of a class-library bitmap drawn into hears of it once, when
  // the render is done (a bitmap retired meanwhile lives until then).
  TKeepAlive::TScope keepRetired;
  THeldChanges held;
  if (bitmap.Location() == ieTBitmap) held.Hold(bitmap.BitmapStore());
  const std::weak_ptr<void> target = bitmap.LifeToken();
  auto tellHost = [&] {
    if (!target.expired() && bitmap.Location() == ieTBitmap && bitmap.BitmapStore())
      bitmap.BitmapStore()->NotifyChanged();
  };
  TIELayer& l0 = LayerAt(0);
  int64_t right = int64_t(l0.GetPosX()) + l0.GetWidth(), bottom = int64_t(l0.GetPosY()) + l0.GetHeight();
  int64_t shiftX = 0, shiftY = 0;
  for (int32_t i = 0; i < LayerCount(); ++i) {
    TIELayer& l = LayerAt(i);
    if (l.GetCropped()) continue;
    right = std::max(right, int64_t(l.GetPosX()) + l.GetWidth());
    bottom = std::max(bottom, int64_t(l.GetPosY()) + l.GetHeight());
    if (l.GetPosX() < 0) shiftX = std::max(shiftX, -int64_t(l.GetPosX()));
    if (l.GetPosY() < 0) shiftY = std::max(shiftY, -int64_t(l.GetPosY()));
  }
  const int64_t w = right + shiftX, h = bottom + shiftY;
  // Layers placed far apart make a canvas far larger than any of them.
  if (w > 0 && h > 0 && (!IEPixelBudget(w, h) || !TDrawBudget::ObjectLimits().CanvasFits(w, h)))
    throw EOutOfMemory("Layers: a merged picture of " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels exceeds the pixel limit (the canvas budget)");
  if (w > 0 && h > 0 && (bitmap.IsUnallocated() || bitmap.Width() <= 0 || bitmap.Height() <= 0)) {
    // Nothing to enlarge: the layers are drawn over a fresh background.
    if (!bitmap.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), ie24RGB))
      throw EOutOfMemory("Layers: no memory for a merged picture of " + std::to_string(w) + " x " +
                         std::to_string(h) + " pixels");
    bitmap.Fill(Background());
  }
  if (bitmap.PixelFormat() != ie24RGB) bitmap.SetPixelFormat(ie24RGB);
  // A canvas already of the merged size is drawn on as it is: resized, a
  // class-library bitmap's would be made anew and copied twice over.
  if (bitmap.Width() != w || bitmap.Height() != h)
    bitmap.ResizeCanvas(static_cast<int32_t>(std::max<int64_t>(w, 0)), static_cast<int32_t>(std::max<int64_t>(h, 0)),
                        Background(), 255, 0, 0);

  const double zx = zoomX_, zy = zoomY_;
  const int32_t sx = ScrollPosX, sy = ScrollPosY, iw = ImageWidth, ih = ImageHeight;
  // The coordinate tables of what the view shows are set aside, not
  // rebuilt, after the render at 100 %: at a large zoom they are long, and
  // a host may render the layers again and again.
  struct TTables {
    std::vector<int32_t> ZoomedToColumn, ColumnToZoomed, ZoomedToRow, RowToZoomed;
    std::array<int32_t, 8> Positions{};
    std::array<int64_t, 6> Key{};
    double KeyZoomX = 0, KeyZoomY = 0;
  } shown{std::move(ZoomedToColumn), std::move(ColumnToZoomed), std::move(ZoomedToRow), std::move(RowToZoomed),
          {ScreenColumns, ScreenColumnsLen, ScreenRows, ScreenRowsLen, ColumnScreens, ColumnScreensLen, RowScreens,
           RowScreensLen},
          tableKey_, tableZoomX_, tableZoomY_};
  ClearCoordTables();
  tableKey_ = {-1, -1, -1, -1, -1, -1};
  setZoomFields(100, 100);
  ScrollPosX = ScrollPosY = 0;
  OffX = static_cast<int32_t>(shiftX);
  OffY = static_cast<int32_t>(shiftY);
  ShownWidth = ZoomedWidth = ImageWidth = l0.Bitmap()->Width();
  ShownHeight = ZoomedHeight = ImageHeight = l0.Bitmap()->Height();
  auto restore = [&] {
    ImageWidth = iw;
    ImageHeight = ih;
    ScrollPosX = sx;
    ScrollPosY = sy;
    ZoomedToColumn = std::move(shown.ZoomedToColumn);
    ColumnToZoomed = std::move(shown.ColumnToZoomed);
    ZoomedToRow = std::move(shown.ZoomedToRow);
    RowToZoomed = std::move(shown.RowToZoomed);
    const auto& q = shown.Positions;
    ScreenColumns = q[0], ScreenColumnsLen = q[1], ScreenRows = q[2], ScreenRowsLen = q[3];
    ColumnScreens = q[4], ColumnScreensLen = q[5], RowScreens = q[6], RowScreensLen = q[7];
    tableKey_ = shown.Key;
    tableZoomX_ = shown.KeyZoomX;
    tableZoomY_ = shown.KeyZoomY;
    setZoomFields(zx, zy);
    const bool keep = NoInvalidateOnUpdate;
    NoInvalidateOnUpdate = true;
    const std::weak_ptr<char> alive = alive_;
    Update();
    // The update's handler may free the view.
    if (alive.expired()) return;
    BuildCoordTables();
    NoInvalidateOnUpdate = keep;
  };
  try {
    DrawViewToBitmap(bitmap, nullptr, nullptr, false, false);
  } catch (...) {
    tellHost();
    restore();
    throw;
  }
  tellHost();
  restore();
}

void TDudarEzView::MergeLayers() {
  TKeepRemoved hold(*this, TKeepRemoved::TTakeLoads{});
  if (hold.Gone()) return;
  TIEBitmap merged(IEBitmap->Width(), IEBitmap->Height(), ie24RGB);
  merged.Fill(Background());
  RenderLayersTo(merged);
  if (hold.Gone()) return;
  RemoveAllLayers();
  if (hold.Gone()) return;
  // Layers placed far apart merge into a picture near the pixel limit: it
  // is handed over rather than copied, so that it is never held twice, when
  // the view's picture keeps its pixels as the merged one does. A picture in
  // a class-library bitmap, or laid out otherwise, takes a copy.
  if (IEBitmap->Location() != ieTBitmap && IEBitmap->Location() == merged.Location() &&
      IEBitmap->RowAlignment() == merged.RowAlignment() &&
      IEBitmap->GetAllocatorKind() == merged.GetAllocatorKind())
    merged.MoveStorageTo(*IEBitmap);
  else
    IEBitmap->Assign(&merged);
  Update();
}

namespace {
// Where `layer` is in the list now (-1 once removed): handlers fired while
// layers are applied may remove or reorder them.
int32_t IndexOfLayer(const TDudarEzView& view, const TIELayer* layer) {
  for (int32_t i = 0; i < view.LayerCount(); ++i)
    if (&view.LayerAt(i) == layer) return i;
  return -1;
}
}  // namespace

void TDudarEzView::ApplyLayerSizes(int32_t index) {
  TKeepRemoved hold(*this, TKeepRemoved::TTakeLoads{});
  if (hold.Gone()) return;
  TDudarEzProc proc;
  TIELayer* const keep = CurrentLayerIndex >= 0 && CurrentLayerIndex < LayerCount() ? &CurrentLayer() : nullptr;
  // The layers to apply, taken first; each is found again after every handler.
  std::vector<TIELayer*> todo;
  for (int32_t i = 0; i < LayerCount(); ++i)
    if (index == -1 || index == i) todo.push_back(&LayerAt(i));
  for (TIELayer* layer : todo) {
    if (layer->GetDrawnWidth() == 0 && layer->GetDrawnHeight() == 0) continue;
    int32_t i = IndexOfLayer(*this, layer);
    if (i < 0) continue;
    SetCurrentLayerIndex(i);
    if (hold.Gone()) return;
    if ((i = IndexOfLayer(*this, layer)) < 0) continue;
    TIELayer& l = *layer;
    proc.AttachBitmap(l.Bitmap());
    proc.Resample(l.GetWidth(), l.GetHeight(), l.GetUseResampleFilter() ? l.GetResampleFilter() : zoomFilter_);
    l.SetWidth(0);
    l.SetHeight(0);
    dropDrawCaches(i);
  }
  if (const int32_t k = IndexOfLayer(*this, keep); k >= 0) SetCurrentLayerIndex(k);
}

void TDudarEzView::ApplyLayerRotations(int32_t index) {
  TKeepRemoved hold(*this, TKeepRemoved::TTakeLoads{});
  if (hold.Gone()) return;
  TDudarEzProc proc;
  proc.SetBackground(Background());
  TIELayer* const keep = CurrentLayerIndex >= 0 && CurrentLayerIndex < LayerCount() ? &CurrentLayer() : nullptr;
  std::vector<TIELayer*> todo;
  for (int32_t i = 0; i < LayerCount(); ++i)
    if (index == -1 || index == i) todo.push_back(&LayerAt(i));
  for (TIELayer* layer : todo) {
    if (layer->GetRotation() == 0) continue;
    int32_t i = IndexOfLayer(*this, layer);
    if (i < 0) continue;
    ApplyLayerSizes(i);
    if (hold.Gone()) return;
    if ((i = IndexOfLayer(*this, layer)) < 0) continue;
    SetCurrentLayerIndex(i);
    if (hold.Gone()) return;
    if ((i = IndexOfLayer(*this, layer)) < 0) continue;
    TIELayer& l = *layer;
    const int32_t w = l.GetWidth(), h = l.GetHeight();
    std::array<TPoint, 4> c{TPoint{0, 0}, TPoint{w, 0}, TPoint{w, h}, TPoint{0, h}};
    const int32_t px = l.GetPosX(), py = l.GetPosY();
    l.Bitmap()->GetAlphaBitmap();
    proc.AttachBitmap(l.Bitmap());
    proc.Rotate(l.GetRotation(), LayersRotationAntialias, LayersRotationAntialiasMode, Background());
    // The centre comes from a file or the host and may be NaN or huge.
    IERotatePoints(c, 3, l.GetRotation(), IETruncI(w * l.GetRotationCenterX()), IETruncI(h * l.GetRotationCenterY()));
    int32_t minX = c[0].X, minY = c[0].Y;
    for (const TPoint& p : c) {
      minX = std::min(minX, p.X);
      minY = std::min(minY, p.Y);
    }
    l.SetPosX(IEClampI(int64_t(px) + minX));
    l.SetPosY(IEClampI(int64_t(py) + minY));
    l.SetWidth(0);
    l.SetHeight(0);
    l.SetRotation(0);
    const TRect b = IEGetOpaqueBounds(l.Bitmap());
    if (b.Right >= b.Left && b.Bottom >= b.Top) {
      proc.CropRect(b);
      l.SetPosX(IEClampI(int64_t(l.GetPosX()) + b.Left));
      l.SetPosY(IEClampI(int64_t(l.GetPosY()) + b.Top));
    }
    dropDrawCaches(i);
  }
  if (const int32_t k = IndexOfLayer(*this, keep); k >= 0) SetCurrentLayerIndex(k);
}

void TDudarEzView::CropLayerBorders(int32_t index) {
  TKeepRemoved hold(*this, TKeepRemoved::TTakeLoads{});
  if (hold.Gone()) return;
  TDudarEzProc proc;
  proc.SetAutoUndo(false);
  for (int32_t i = 0; i < LayerCount(); ++i) {
    if (index != -1 && index != i) continue;
    proc.AttachBitmap(LayerAt(i).Bitmap());
    proc.CropTransparentBorder();
    dropDrawCaches(i);
  }
}

void TDudarEzView::dropDrawCaches(int32_t index) {
  // The masked alpha of a layer is made from its own picture and from the
  // mask layer above it.
  LayerAt(index).FreeDrawCache();
  if (index > 0) LayerAt(index - 1).FreeDrawCache();
}
