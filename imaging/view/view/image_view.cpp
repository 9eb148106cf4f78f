#include "imaging/view/view/image_view.h"
#include "platform/held_changes.h"

#include <algorithm>
#include <unordered_map>

#include "imaging/core/pending_loads.h"
#include "imaging/core/processing.h"
#include "imaging/view/drawing/ie_canvas.h"

namespace {
// The view keeps its layers from the destructor of its components on.
}  // namespace

TDudarEzView::TDudarEzView(TComponent* owner) : TIEView(owner) {
  LockUpdate();
  LoadGdiPlus();
  HasOwner = owner != nullptr;
  IELoadViewCursors();
  SelectionMask = std::make_unique<TIEMask>();
  Polygons.push_back(std::make_unique<TIEPolygonRecord>());
  SelectionPolygon = Polygons.front().get();
  WallPaper = std::make_unique<TPicture>();
  auto bitmap = std::make_unique<TIEBitmap>();
  bitmap->SetLocation(ieTBitmap);
  IEBitmap = bitmap.get();
  LegacyTBitmap = IEBitmap->GetTBitmap();
  ImageWidth = IEBitmap->Width();
  ImageHeight = IEBitmap->Height();
  auto layer0 = std::make_unique<TIELayer>(this, std::move(bitmap));
  layer0->SetShowFrame(false);
  layer0->SetLocked(true);
  layers_.push_back(std::move(layer0));
  CurrentLayerIndex = 0;
  SetBounds(0, 0, 105, 105);
  SetDpi(IEDefaultDpiX, IEDefaultDpiY);
  BackBuffer = std::make_unique<TIEBitmap>(10, 10, ie24RGB);
  SelectionMask->Prepare(IEBitmap->Width(), IEBitmap->Height(), SelectionMaskBits);
  SetSelectionColor1(SelectionColor1);
  SetSelectionColor2(SelectionColor2);
  UnlockUpdate();
}

TDudarEzView::~TDudarEzView() {
  finishWritesIntoPictures();
  // Attached components let go while the view's queue still stands: a
  // background load posts its result to it.
  CallGoingAway();
  OwnedObjects.clear();
  SetNavigator(nullptr);
  io_.reset();
  proc_.reset();
  // The components above may call back while they go: the layers stay until
  // now. A view freed by a handler amid another component's call (a load
  // into a layer's picture given to AttachBitmap) leaves its layers' pictures
  // alive until that call returns, as a removed layer's.
  for (auto& l : layers_) {
    // Kept alive past the view: nothing reaches the view through them.
    if (l) l->clearOwner();
    TKeepAlive::Retire(std::move(l));
  }
  layers_.clear();
  IEBitmap = nullptr;
  LegacyTBitmap = nullptr;
  UnloadGdiPlus();
}

// ---------------------------------------------------------------------------
// Layers
// ---------------------------------------------------------------------------
TIELayer& TDudarEzView::LayerAt(int32_t index) const {
  if (index < 0 || index >= LayerCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return *layers_[static_cast<size_t>(index)];
}

void TDudarEzView::SetCurrentLayerIndex(int32_t index) {
  if (index < 0 || index >= LayerCount() || index == CurrentLayerIndex) return;
  if (CurrentLayerIndex >= 0 && CurrentLayerIndex < LayerCount() &&
      LayerAt(CurrentLayerIndex).Bitmap() != IEBitmap)
    LayerAt(CurrentLayerIndex).SetBitmap(IEBitmap, LayerAt(CurrentLayerIndex).OwnsBitmap());
  // The selection follows the current layer, moved to the new layer's place.
  const bool carrySelection = Selected && CurrentLayerIndex >= 0 && CurrentLayerIndex < LayerCount();
  if (carrySelection) PushSelection();
  CurrentLayerIndex = index;
  while (LayersSelectableOnly && CurrentLayerIndex != 0 && !LayerAt(CurrentLayerIndex).GetSelectable()) --CurrentLayerIndex;
  IEBitmap = LayerAt(CurrentLayerIndex).Bitmap();
  LegacyTBitmap = IEBitmap->Location() == ieTBitmap ? IEBitmap->GetTBitmap() : nullptr;
  // The selection's outline and update may run handlers that free the view.
  const std::weak_ptr<char> alive = alive_;
  if (carrySelection) PopSelection(true, 2);
  if (alive.expired() || !CallBitmapChangeEvents()) return;
  Update();
}

void TDudarEzView::finishWritesIntoPictures() {
  if (!IEPendingLoads::AnyQueued()) return;
  std::vector<const void*> pictures{IEBitmap};
  for (const auto& l : layers_)
    if (l && l->Bitmap() != IEBitmap) pictures.push_back(l->Bitmap());
  IEPendingLoads::FinishWritesTo(pictures);
}

void TDudarEzView::takePendingLoads() {
  // A queued operation's thread never waits for another's.
  if (IEPendingLoads::OnWorkerThread()) return;
  const std::weak_ptr<char> alive = alive_;
  std::vector<const void*> pictures{IEBitmap};
  for (const auto& l : layers_)
    if (l && l->Bitmap() != IEBitmap) pictures.push_back(l->Bitmap());
  IEPendingLoads::FinishFor(IEBitmap, static_cast<TComponent*>(this));
  // A delivery's handler may have freed the view or changed its layers: the
  // pictures taken above are only compared, never read.
  for (size_t i = 1; i < pictures.size() && !alive.expired(); ++i) IEPendingLoads::FinishFor(pictures[i], nullptr);
}

void TDudarEzView::eraseLayers(int32_t from, int32_t to) {
  ++layersGeneration_;
  std::vector<std::unique_ptr<TIELayer>> removed;
  for (int32_t i = from; i < to; ++i) removed.push_back(std::move(layers_[static_cast<size_t>(i)]));
  layers_.erase(layers_.begin() + from, layers_.begin() + to);
  // A layer left showing a removed layer's picture keeps it; the layers
  // left are looked through once for all the pictures removed.
  std::unordered_map<const TIEBitmap*, std::unique_ptr<TIEBitmap>> pictures;
  for (auto& l : removed)
    if (std::unique_ptr<TIEBitmap> p = l->ReleaseBitmap()) pictures.emplace(p.get(), std::move(p));
  for (size_t i = 0; i < layers_.size() && !pictures.empty(); ++i) {
    TIELayer& l = *layers_[i];
    const auto shown = l.OwnsBitmap() ? pictures.end() : pictures.find(l.Bitmap());
    if (shown == pictures.end()) continue;
    std::unique_ptr<TIEBitmap> picture = std::move(shown->second);
    pictures.erase(shown);
    l.SetBitmap(picture.release(), true);
  }
  for (auto& [at, picture] : pictures) TKeepAlive::Retire(std::move(picture));
  for (auto& l : removed) TKeepAlive::Retire(std::move(l));
}

int32_t TDudarEzView::AddLayer() {
  // A view-change handler may remove the new layer before it is cleared:
  // it stays alive to the end of the call, and is looked up again.
  TKeepRemoved keep(*this);
  ++layersGeneration_;
  layers_.push_back(std::make_unique<TIELayer>(this, IEBitmap));
  TIELayer* const added = layers_.back().get();
  auto indexOfAdded = [&]() -> int32_t {
    for (int32_t i = LayerCount() - 1; i >= 0; --i)
      if (&LayerAt(i) == added) return i;
    return -1;
  };
  SetCurrentLayerIndex(LayerCount() - 1);
  if (keep.Gone()) return -1;
  // A handler may have made another layer current: the new one is cleared.
  if (indexOfAdded() >= 0) {
    if (IEBitmap == added->Bitmap()) {
      ClearLayer();
    } else {
      added->Bitmap()->Fill(Background());
      added->Bitmap()->RemoveAlpha();
      Update();
    }
    if (keep.Gone()) return -1;
  }
  const int32_t at = indexOfAdded();
  return at >= 0 ? at : LayerCount() - 1;
}

void TDudarEzView::RemoveLayer(int32_t index) {
  if (LayerCount() < 2 || index < 0 || index >= LayerCount()) return;
  const int32_t current = CurrentLayerIndex;
  // The mask layer over the removed one goes with it.
  const int32_t removed = index + 1 < LayerCount() && LayerAt(index + 1).GetIsMask() ? 2 : 1;
  // The list always keeps a layer: the only picture stays, with its mask,
  // as a single layer does.
  if (removed == LayerCount()) return;
  // The removed layers' pictures stay until this call returns: a navigator
  // or a handler may read them before the next layer is current.
  TKeepRemoved keep(*this);
  eraseLayers(index, index + removed);
  int32_t next = current;
  if (current >= index && current < index + removed)
    next = std::min(index, LayerCount() - 1);
  else if (current > index)
    next = current - removed;
  CurrentLayerIndex = -1;
  SetCurrentLayerIndex(std::clamp(next, 0, LayerCount() - 1));
}

void TDudarEzView::RemoveAllLayers() {
  TKeepRemoved keep(*this);
  {
    TUpdateHold hold(*this);
    while (LayerCount() > 1) {
      eraseLayers(1, LayerCount());
      CurrentLayerIndex = -1;
      SetCurrentLayerIndex(0);
      if (keep.Gone()) return;
      LayerAt(0).Reset();
    }
  }
  ClearLayer();
}

void TDudarEzView::ClearLayer() {
  finishWritesIntoPictures();
  IEBitmap->Fill(Background());
  RemoveAlphaChannel(false);
  Update();
}

void TDudarEzView::LayerBitmapReplaced(TIELayer& layer, TIEBitmap* former) {
  // A host gave the current layer another picture through the layer itself:
  // the view shows and hands out that one, and nobody may keep the former.
  if (former != IEBitmap || !layer.Bitmap() || CurrentLayerIndex < 0 || CurrentLayerIndex >= LayerCount() ||
      &LayerAt(CurrentLayerIndex) != &layer)
    return;
  IEBitmap = layer.Bitmap();
  LegacyTBitmap = IEBitmap->Location() == ieTBitmap ? IEBitmap->GetTBitmap() : nullptr;
  CallBitmapChangeEvents();
}

void TDudarEzView::SyncLayers() {
  // Resizing reallocates the layers' pictures.
  finishWritesIntoPictures();
  // The class-library bitmaps the pictures are kept in (the one GetTBitmap
  // hands out among them) tell their hosts once the layers are in step: a
  // handler adding or removing layers amid the walk would pull the list
  // from under it.
  TKeepAlive::TScope keep;
  THeldChanges held;
  for (const auto& l : layers_)
    if (TIEBitmap* b = l ? l->Bitmap() : nullptr; b && b->Location() == ieTBitmap) held.Hold(b->BitmapStore());
  // The walk, each picture in step; the handlers are told after it.
  [this] {
    if (LegacyTBitmap && IEBitmap->Location() == ieTBitmap) IEBitmap->SyncFromTBitmap();
    if (CurrentLayerIndex >= 0 && CurrentLayerIndex < LayerCount() && LayerAt(CurrentLayerIndex).Bitmap() != IEBitmap)
      LayerAt(CurrentLayerIndex).SetBitmap(IEBitmap, false);
    ImageWidth = LayerAt(0).Bitmap()->Width();
    ImageHeight = LayerAt(0).Bitmap()->Height();
    if (!LayersSameSize || LayerCount() < 2) return;
    for (auto& l : layers_) {
      ImageWidth = std::max(ImageWidth, l->Bitmap()->Width());
      ImageHeight = std::max(ImageHeight, l->Bitmap()->Height());
    }
    for (auto& l : layers_) {
      TIEBitmap* b = l->Bitmap();
      // An alpha channel of another size than the layer's picture is brought
      // to the common size too, its added margin transparent; before the
      // picture grows it is fitted to the picture, so that both grow alike.
      auto fitAlpha = [b](int32_t w, int32_t h) {
        TIEBitmap* a = b->AlphaChannel();
        if (a && w > 0 && h > 0 && (a->Width() != w || a->Height() != h)) a->ResizeCanvas(w, h, 0, 0, 0, 0);
      };
      if (b->Width() != ImageWidth || b->Height() != ImageHeight) {
        fitAlpha(b->Width(), b->Height());
        b->GetAlphaBitmap();
        b->ResizeCanvas(ImageWidth, ImageHeight, Background(), 0, 0, 0);
      }
      fitAlpha(ImageWidth, ImageHeight);
    }
  }();
  held.Release();
}

bool TDudarEzView::IsEmpty() { return IEBitmap->Width() < 2 && IEBitmap->Height() < 2; }

void TDudarEzView::AssignView(TDudarEzView* source) {
  if (!source) {
    ClearLayer();
    return;
  }
  // The updates' handlers may free this view, or the source; so may the
  // host of the class-library bitmap the picture is kept in, told of the
  // copy: the source's settings are read before it.
  TKeepRemoved keep(*this);
  finishWritesIntoPictures();
  const int32_t dpiX = source->DpiX(), dpiY = source->DpiY();
  const TColor background = source->Background();
  IEBitmap->Assign(source->IEBitmap);
  if (keep.Gone()) return;
  // The colour and resolution are taken as they are: the one update and
  // image change below tell of the whole copy.
  TIEView::SetBackground(background);
  SetDpi(dpiX, dpiY);
  if (keep.Gone()) return;
  Update();
  if (keep.Gone()) return;
  ImageChanged();
}

void TDudarEzView::AssignTBitmap(TBitmap* source) {
  if (!source) {
    ClearLayer();
    return;
  }
  finishWritesIntoPictures();
  IEBitmap->AssignTBitmap(source);
  if (IEBitmap->PixelFormat() != ie1g && IEBitmap->PixelFormat() != ie24RGB) IEBitmap->SetPixelFormat(ie24RGB);
  const std::weak_ptr<char> alive = alive_;
  Update();
  // The update's handlers may free the view.
  if (alive.expired()) return;
  ImageChanged();
}

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------
TDudarEzIO& TDudarEzView::ViewIO() {
  if (!io_) {
    io_ = std::make_unique<TDudarEzIO>();
    io_->SetAttachedDudarEz(this);
    io_->SetOnProgress(GetOnProgress());
    io_->SetOnFinishWork(GetOnFinishWork());
  }
  return *io_;
}

TDudarEzProc& TDudarEzView::ViewProc() {
  if (!proc_) {
    proc_ = std::make_unique<TDudarEzProc>();
    proc_->SetAttachedDudarEz(this);
    proc_->SetOnSaveUndo(onSaveUndo_);
    proc_->SetOnProgress(GetOnProgress());
    proc_->SetOnFinishWork(GetOnFinishWork());
  }
  return *proc_;
}

void TDudarEzView::SetOnProgress(TIEProgressEvent e) {
  onProgress_ = e ? std::make_shared<TIEProgressEvent>(e) : nullptr;
  if (io_) io_->SetOnProgress(e);
  if (proc_) proc_->SetOnProgress(e);
}

void TDudarEzView::SetOnFinishWork(TIENotifyEvent e) {
  onFinishWork_ = e ? std::make_shared<TIENotifyEvent>(e) : nullptr;
  if (io_) io_->SetOnFinishWork(e);
  if (proc_) proc_->SetOnFinishWork(e);
}

bool TDudarEzView::CallBitmapChangeEvents() {
  // The navigator's handlers may free this view too.
  const std::weak_ptr<char> alive = alive_;
  // The navigator may still show a picture that is about to be freed: it
  // takes the current one before a handler can make either view draw.
  if (Navigator && Navigator->IEBitmap != IEBitmap) Navigator->SetExternalBitmap(IEBitmap);
  if (alive.expired() || !TIEView::CallBitmapChangeEvents()) return false;
  // A handler may have made another picture current.
  if (Navigator && Navigator->IEBitmap != IEBitmap) Navigator->SetExternalBitmap(IEBitmap);
  return !alive.expired();
}

int32_t TDudarEzView::LinkRegisterBitmapChange(std::function<void(bool destroying)> callback) {
  return static_cast<int32_t>(
      RegisterBitmapChangeEvent([cb = std::move(callback)](TIEView*, bool destroying) { cb(destroying); }));
}

void TDudarEzView::PostViewMessage(uint32_t message, intptr_t wParam) {
  std::lock_guard lock(postedLock_);
  posted_.push_back({message, wParam, nullptr});
}

void TDudarEzView::LinkPostCall(std::function<void()> call) {
  std::lock_guard lock(postedLock_);
  posted_.push_back({0, 0, std::move(call)});
}

int32_t TDudarEzView::PostedMessageCount() {
  std::lock_guard lock(postedLock_);
  return static_cast<int32_t>(posted_.size());
}

int32_t TDudarEzView::DispatchPostedMessages() {
  int32_t handled = 0;
  const std::weak_ptr<char> alive = alive_;
  for (;;) {
    TPosted m;
    {
      std::lock_guard lock(postedLock_);
      if (posted_.empty()) return handled;
      m = std::move(posted_.front());
      posted_.pop_front();
    }
    // Handled unlocked: the handlers may post again.
    if (m.Call) {
      TKeepRemoved keep(*this);
      // What the call captured (a background load's picture) may still be
      // worked on by a call this one runs inside: it goes with that call.
      auto call = std::make_unique<std::function<void()>>(std::move(m.Call));
      try {
        (*call)();
      } catch (...) {
        TKeepAlive::Retire(std::move(call));
        throw;
      }
      TKeepAlive::Retire(std::move(call));
    } else {
      HandleViewMessage(m.Message, m.WParam);
    }
    ++handled;
    // A handler freed the view: its queue went with it.
    if (alive.expired()) return handled;
  }
}

void TDudarEzView::HandleViewMessage(uint32_t message, intptr_t wParam) {
  switch (message) {
    case IEM_UPDATE: Update(); break;
    case IEM_PROGRESS:
      if (const auto handler = onProgress_) (*handler)(this, static_cast<int32_t>(wParam));
      break;
    case IEM_FINISHWORK:
      if (const auto handler = onFinishWork_) (*handler)(this);
      break;
    default: break;
  }
}

void TDudarEzView::InvalidateRectEx(const TRect& rect) {
  BackBufferDirty = true;
  UnionRect(InvalidRect, InvalidRect, rect);
}

void TDudarEzView::invalidateWindow() {
  repaintWindow();
  const TRect client = Rect(0, 0, ClientWidth(), ClientHeight());
  UnionRect(InvalidRect, InvalidRect, client);
}

// OnEnter or OnExit may free the view: the callers ask their guards.
void TDudarEzView::WMSetFocus() {
  const std::weak_ptr<char> alive = alive_;
  TIEView::WMSetFocus();
  if (!alive.expired()) invalidateWindow();
}

void TDudarEzView::WMKillFocus() {
  const std::weak_ptr<char> alive = alive_;
  TIEView::WMKillFocus();
  if (!alive.expired()) invalidateWindow();
}

bool TDudarEzView::PaletteChanged() {
  invalidateWindow();
  return true;
}

void TDudarEzView::LinkApplyDpi(int32_t x, int32_t y) {
  LockUpdate();
  SetDpi(x, y);
  UnlockUpdateEx();
}

void TDudarEzView::SetCenter(bool value) {
  if (value == center_) return;
  center_ = value;
  Update();
}

void TDudarEzView::SetZoomFilter(TResampleFilter value) {
  SavedZoomFilter = value;
  if (value == zoomFilter_) return;
  zoomFilter_ = value;
  Update();
}

void TDudarEzView::SetBackgroundStyle(TIEBackgroundStyle value) {
  backgroundStyle_ = value;
  BackBufferDirty = FullRepaint = true;
  Update();
}

void TDudarEzView::SetEnableAlphaChannel(bool value) {
  EnableAlphaChannel = value;
  Update();
}

void TDudarEzView::SetWallPaper(const TPicture* picture) {
  if (!WallPaper) WallPaper = std::make_unique<TPicture>();
  WallPaper->Assign(picture);
  Update();
}

void TDudarEzView::SetWallPaperStyle(TIEWallPaperStyle value) {
  if (value == WallPaperStyle) return;
  WallPaperStyle = value;
  Update();
}

// ---------------------------------------------------------------------------
// Update machinery
// ---------------------------------------------------------------------------
void TDudarEzView::Update() {
  if (UpdateLock > 0 || Updating) return;
  // A handler run below may free the view, also while an exception (a
  // nested call's TComponentGone) leaves through here.
  const std::weak_ptr<char> alive = alive_;
  Updating = true;
  try {
    ++updateCount_;
    for (int32_t i = 0; i < LayerCount(); ++i)
      if (FreeCacheLayer < 0 || FreeCacheLayer == i) LayerAt(i).FreeDrawCache();
    FreeCacheLayer = -1;
    SyncLayers();
    if (alive.expired()) return;
    if ((AutoFit || AutoStretch || AutoShrink) && ImageWidth != 0 && ImageHeight != 0) {
      autoZoom();
      if (alive.expired()) return;
    }
    const int32_t w = IEBitmap->Width(), h = IEBitmap->Height();
    if (w != LastImageWidth || h != LastImageHeight) {
      LastImageWidth = w;
      LastImageHeight = h;
      TIEBitmap* a = IEBitmap->AlphaChannel();
      if (a && (a->Width() != w || a->Height() != h)) {
        a->Allocate(w, h, ie8g);
        a->Fill(255);
      }
      syncSelectionMaskSize();
    }
    {
      // Shown or not, the scroll position stays within the picture: a view
      // without a window has its client size too, and a position left past
      // the end of a smaller picture would show nothing of it.
      int32_t maxX, maxY;
      GetMaxScrollPos(maxX, maxY);
      const int32_t sx = std::clamp(ScrollPosX, 0, std::max(maxX, 0)), sy = std::clamp(ScrollPosY, 0, std::max(maxY, 0));
      if (sx != ScrollPosX || sy != ScrollPosY) {
        ScrollPosX = sx;
        ScrollPosY = sy;
        ViewChanged(0);
        if (alive.expired()) return;
      }
      if (HasParentWindow()) updateScrollBars();
    }
    UpdateExtents();
    UpdateVisibleSource();
    BackBufferDirty = FullRepaint = true;
    // A shown view's whole window waits for the host's next paint, unless
    // the host keeps that for itself.
    if (HasParentWindow() && InvalidateOnUpdate && !NoInvalidateOnUpdate)
      InvalidateRectEx(Rect(0, 0, ClientWidth(), ClientHeight()));
    if (Navigator) {
      Navigator->Update();
      // The navigator's handlers may free this view.
      if (alive.expired()) return;
      UpdateNavigatorRect();
      if (alive.expired()) return;
    }
  } catch (...) {
    if (!alive.expired()) Updating = false;
    throw;
  }
  Updating = false;
}

void TDudarEzView::UnlockUpdate() {
  UnlockUpdateEx();
  if (UpdateLock == 0) Update();
}

int32_t TDudarEzView::UnlockPaint() {
  if (PaintLock > 0) --PaintLock;
  if (PaintLock == 0) Update();
  return PaintLock;
}

int32_t TDudarEzView::UnlockPaintEx() {
  if (PaintLock > 0) --PaintLock;
  return PaintLock;
}

void TDudarEzView::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  // A size below zero is none, also for telling whether the size changed.
  width = std::max(width, 0);
  height = std::max(height, 0);
  const bool resized = width != Width() || height != Height();
  TKeepRemoved keep(*this);
  TIEView::SetBounds(left, top, width, height);
  if (keep.Gone()) return;
  // Frames of a running transition were made for the old size.
  if (resized && !Updating && Transition) Transition->Stop();
  if (keep.Gone()) return;
  Update();
}

void TDudarEzView::WindowSized() {
  if (Updating) return;
  if (Transition) Transition->Stop();
  Update();
}

// ---------------------------------------------------------------------------
// Properties, legacy and external bitmaps
// ---------------------------------------------------------------------------
void TDudarEzView::RemoveAlphaChannel(bool merge) {
  finishWritesIntoPictures();
  if (IEBitmap) IEBitmap->RemoveAlpha(merge, Background());
}

void TDudarEzView::SetBackground(TColor c) {
  TIEView::SetBackground(c);
  const std::weak_ptr<char> alive = alive_;
  Update();
  // The update's handlers may free the view.
  if (alive.expired()) return;
  ImageChanged();
}

void TDudarEzView::ImageChanged() {
  if (OnImageChange) OnImageChange(this);
}

void TDudarEzView::SetLegacyBitmap(bool value) {
  if (value == legacyBitmap_) return;
  // Moving the pixels to other storage frees the former.
  finishWritesIntoPictures();
  if (value) {
    // A picture no class-library bitmap can hold (CMYK, 48-bit, Lab, float)
    // stays where it is, as a load of one does: the view then has no
    // class-library bitmap to hand out.
    if (IEClassLibraryBitmapHolds(IEBitmap->PixelFormat()) || IEBitmap->IsUnallocated()) {
      IEBitmap->SetLocation(ieTBitmap);
      LegacyTBitmap = IEBitmap->GetTBitmap();
    } else {
      LegacyTBitmap = nullptr;
    }
  } else {
    IEBitmap->SetLocation(ieTempFile);
    LegacyTBitmap = nullptr;
  }
  legacyBitmap_ = value;
  if (!CallBitmapChangeEvents()) return;
  Update();
}

bool TDudarEzView::HoldsAsItsOwnPart(const TIEBitmap* bitmap) const {
  if (!bitmap) return false;
  // A layer's draw cache goes at the renderer's next paint.
  for (const auto& l : layers_)
    if (TIEBitmap* cache = l->DrawCache(); cache && (cache == bitmap || cache->AlphaChannel() == bitmap)) return true;
  if (!bitmap->IsAlphaChannel()) return false;
  for (const auto& l : layers_)
    if (l->Bitmap() && l->Bitmap()->AlphaChannel() == bitmap) return true;
  return (BackBuffer && BackBuffer->AlphaChannel() == bitmap) || (WindowBitmap && WindowBitmap->AlphaChannel() == bitmap);
}

void TDudarEzView::ReleasePicture(std::unique_ptr<TIEBitmap> picture, const TIELayer* except) {
  if (!picture) return;
  for (auto& l : layers_)
    if (l.get() != except && l->Bitmap() == picture.get() && !l->OwnsBitmap()) {
      l->SetBitmap(picture.release(), true);
      return;
    }
  TKeepAlive::Retire(std::move(picture));
}

bool TDudarEzView::AnotherLayerOwns(const TIELayer& layer, const TIEBitmap* bitmap) const {
  for (const auto& l : layers_)
    if (l.get() != &layer && l->OwnsBitmap() && l->Bitmap() == bitmap) return true;
  return false;
}

void TDudarEzView::LayerTookPicture(TIELayer& layer) {
  // A layer shown the alpha channel of a host's picture before a layer came
  // to own that picture would be left on freed memory when the view frees
  // it, or drops its channel: it takes a copy of its own instead.
  TIEBitmap* const alpha = layer.Bitmap()->AlphaChannel();
  if (!alpha) return;
  for (size_t i = 0; i < layers_.size(); ++i) {
    TIELayer& l = *layers_[i];
    if (&l == &layer || l.Bitmap() != alpha) continue;
    auto copy = std::make_unique<TIEBitmap>();
    copy->SetIsAlphaChannel(true);
    copy->AssignBitmap(*alpha);
    l.SetBitmap(copy.release(), true);
  }
}

void TDudarEzView::LayerReleasesPicture(TIELayer& layer, std::unique_ptr<TIEBitmap> picture) {
  ReleasePicture(std::move(picture), &layer);
}

void TDudarEzView::SetExternalBitmap(TIEBitmap* bitmap) {
  if (CurrentLayerIndex < 0 || HoldsAsItsOwnPart(bitmap)) return;
  // The former picture stays until this call returns: a navigator or a
  // handler may still read it before it learns of the new one.
  TKeepRemoved keep(*this);
  TIELayer& layer = CurrentLayer();
  // A picture the layer owned may still be written or drawn by the running
  // call (a reader, a paint): it goes when that call returns.
  if (layer.Bitmap() != bitmap) ReleasePicture(layer.ReleaseBitmap(), &layer);
  if (!bitmap) {
    auto own = std::make_unique<TIEBitmap>();
    IEBitmap = own.get();
    layer.SetBitmap(own.release(), true);
    LegacyTBitmap = nullptr;
    // The layer's former picture may be freed: nobody may keep it.
    if (!CallBitmapChangeEvents()) return;
    Update();
    return;
  }
  IEBitmap = bitmap;
  // The layer's own picture given back stays the layer's to free.
  layer.SetBitmap(bitmap, bitmap == layer.Bitmap() && layer.OwnsBitmap());
  LegacyTBitmap = bitmap->Location() == ieTBitmap ? bitmap->GetTBitmap() : nullptr;
  if (!CallBitmapChangeEvents()) return;
  Update();
}
