// A view's layers written to and read from a layers stream.
#include <algorithm>
#include <unordered_map>

#include "imaging/view/layers/layers_stream.h"
#include "platform/draw_budget.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/view/image_view.h"

namespace {

// Counts the layer pictures being loaded on this thread.
class TLoadDepth {
public:
  TLoadDepth() { ++depth_; }
  ~TLoadDepth() { --depth_; }
  TLoadDepth(const TLoadDepth&) = delete;
  TLoadDepth& operator=(const TLoadDepth&) = delete;
  static bool Inside() { return depth_ > 0; }

private:
  static inline thread_local int depth_ = 0;
};

// Leaves the layers reader or writer when a handler freed the view: no frame
// of the view's read or write touches it again, and the call returns.
struct TViewGone {};


}  // namespace

class TViewLayersTarget : public TIELayersReadTarget {
public:
  TViewLayersTarget(TDudarEzView& view, const TDudarEzView::TKeepRemoved& keep) : view_(view), keep_(keep) {}
  // All layers but the first go at once: one by one, each removal would
  // look through every layer left.
  void RemoveExtraLayers() override {
    if (view_.LayerCount() < 2) return;
    view_.eraseLayers(1, view_.LayerCount());
    view_.CurrentLayerIndex = -1;
    view_.SetCurrentLayerIndex(0);
    if (keep_.Gone()) throw TViewGone{};
  }
  // The record's layer is the first one or the one just added, whichever
  // layer a handler made current meanwhile; its picture is read through the
  // current picture, so it is made current (LoadPicture checks it still is).
  TIELayer& LayerFor(int32_t index) override {
    if (index > 0) view_.AddLayer();
    if (keep_.Gone()) throw TViewGone{};
    const int32_t at = index > 0 ? view_.LayerCount() - 1 : 0;
    TIELayer& layer = view_.LayerAt(at);
    last_ = at;
    MakeCurrent(*layer.Bitmap());
    return layer;
  }
  // Makes the layer showing `bitmap` current; false when it is gone or a
  // handler keeps another one current. The layer of the record being read
  // is tried first: a file of many records makes no scan of every layer
  // for each.
  bool MakeCurrent(const TIEBitmap& bitmap) {
    int32_t at = last_ >= 0 && last_ < view_.LayerCount() && view_.LayerAt(last_).Bitmap() == &bitmap ? last_ : -1;
    for (int32_t i = 0; at < 0 && i < view_.LayerCount(); ++i)
      if (view_.LayerAt(i).Bitmap() == &bitmap) at = i;
    if (at >= 0) {
      view_.SetCurrentLayerIndex(at);
      if (keep_.Gone()) throw TViewGone{};
    }
    return view_.GetIEBitmap() == &bitmap;
  }

private:
  TDudarEzView& view_;
  const TDudarEzView::TKeepRemoved& keep_;
  int32_t last_ = -1;
};

void TDudarEzView::WriteLayersStream(TStream& stream, int32_t imageFormat) {
  // The writer holds every layer while the I/O component's events run; the
  // component would otherwise take the view's pending load amid the write.
  TKeepRemoved keep(*this, TKeepRemoved::TTakeLoads{});
  if (keep.Gone()) return;
  const int32_t keepCurrent = CurrentLayerIndex;
  const bool keepSelectable = LayersSelectableOnly;
  LayersSelectableOnly = false;
  // Each layer becomes current in turn and the selection follows, clipped
  // to each: the one the host made comes back as it was. The snapshot is
  // the writer's own, not an entry of the saved selections a handler may
  // push or pop meanwhile.
  const bool keepSelection = Selected;
  TMemoryStream savedSelection;
  if (keepSelection) SaveSelectionToStream(savedSelection);
  auto restore = [&] {
    SetCurrentLayerIndex(keepCurrent);
    if (keep.Gone()) return;
    LayersSelectableOnly = keepSelectable;
    if (keepSelection) {
      savedSelection.SetPosition(0);
      LoadSelectionFromStream(savedSelection, 0);
    }
  };
  std::vector<TIELayer*> layers;
  for (auto& l : layers_) layers.push_back(l.get());
  TLayersWriteOptions options;
  // The layer showing each picture, found once for all layers rather than by
  // a scan per picture; looked up again once a handler changed the layers.
  std::unordered_map<const TIEBitmap*, int32_t> showing;
  uint32_t showingGeneration = 0;
  auto layerShowing = [&](const TIEBitmap& bitmap) -> int32_t {
    auto look = [&]() -> int32_t {
      const auto found = showing.find(&bitmap);
      return found != showing.end() && found->second < LayerCount() && LayerAt(found->second).Bitmap() == &bitmap
                 ? found->second
                 : -1;
    };
    if (!showing.empty() && showingGeneration == LayersGeneration())
      if (const int32_t at = look(); at >= 0) return at;
    showing.clear();
    for (int32_t i = 0; i < LayerCount(); ++i) showing[LayerAt(i).Bitmap()] = i;
    showingGeneration = LayersGeneration();
    return look();
  };
  options.SavePicture = [this, &keep, &layerShowing](TStream& s, int32_t format, TIEBitmap& bitmap) {
    if (const int32_t at = layerShowing(bitmap); at >= 0) {
      SetCurrentLayerIndex(at);
      if (keep.Gone()) throw TViewGone{};
    }
    TDudarEzIO& io = ViewIO();
    const TIEBitmapPixelFormat pf = IEBitmap->PixelFormat();
    io.Params().BitsPerSample = pf == ie1g ? 1 : 8;
    io.Params().SamplesPerPixel = pf == ie1g || pf == ie8g ? 1 : 3;
    io.SetAborting(false);
    // Written here and now, also when the component works in the background.
    // The view's component goes with the view.
    struct TSyncWrite {
      TDudarEzIO& io;
      bool async;
      const TKeepRemoved& keep;
      ~TSyncWrite() {
        if (!keep.Gone()) io.SetAsyncMode(async);
      }
    } sync{io, io.GetAsyncMode(), keep};
    io.SetAsyncMode(false);
    // A picture its format cannot hold fails the layers write, as a short
    // write does.
    try {
      io.SaveToStreamAs(s, static_cast<TIOFileType>(format));
    } catch (const EInvalidGraphic& e) {
      if (keep.Gone()) throw TViewGone{};
      throw EWriteError("Layers: the picture of a layer could not be written: " + e.Message);
    }
    if (keep.Gone()) throw TViewGone{};
    if (io.Aborting()) throw EWriteError("Layers: the picture of a layer could not be written");
  };
  try {
    // Each layer made current would update the view over all layers.
    TUpdateHold hold(*this);
    ::WriteLayersStream(stream, layers, imageFormat, options);
    hold.Release();
    if (keep.Gone()) return;
  } catch (const TViewGone&) {
    return;
  } catch (...) {
    if (keep.Gone()) throw;
    restore();
    throw;
  }
  restore();
}

bool TDudarEzView::ReadLayersStream(TStream& stream) {
  if (TLoadDepth::Inside()) {
    // Reached from a layer's picture by a format this reader does not know
    // as a layers stream: still one level only.
    LayersReadError = "Layers: a layer's picture may not hold layers; nested streams are refused";
    return false;
  }
  TKeepRemoved keep(*this);
  if (keep.Gone()) return false;
  TViewLayersTarget target(*this, keep);
  TLayersReadOptions options;
  options.LoadPicture = [this, &target, &keep](TStream& s, int32_t format, TIEBitmap& bitmap, bool isMask) {
    // Whatever the format number says, a picture that is an objects stream
    // would draw a view inside this load.
    if (IsObjectsStream(s) || IsLayersAndObjectsStream(s))
      throw EReadError("the picture is an objects stream; nested streams are refused");
    if (!target.MakeCurrent(bitmap)) throw EReadError("the layer being read is no longer the current one");
    TLoadDepth depth;
    TDudarEzIO& io = ViewIO();
    // A layer's picture is one picture: a document with layers of its own
    // (a PSD with PsdLoadLayers on) would empty the view that is being read.
    // It is read here and now, also when the component works in the
    // background (the stream is this read's).
    // The view's component goes with the view.
    struct TRestore {
      TDudarEzIO& io;
      bool native, psdLayers, async;
      const TKeepRemoved& keep;
      ~TRestore() {
        if (keep.Gone()) return;
        io.SetNativePixelFormat(native);
        io.Params().PsdLoadLayers = psdLayers;
        io.SetAsyncMode(async);
      }
    } restore{io, io.NativePixelFormat(), io.Params().PsdLoadLayers, io.GetAsyncMode(), keep};
    io.SetAsyncMode(false);
    if (isMask) io.SetNativePixelFormat(true);
    io.Params().PsdLoadLayers = false;
    io.SetAborting(false);
    const uint32_t generation = LayersGeneration();
    try {
      io.LoadFromStreamAs(s, static_cast<TIOFileType>(format));
    } catch (const TComponentGone&) {
      // An outer call of the component (a layers file it loads) learns it
      // went from this.
      throw;
    } catch (...) {
      if (keep.Gone()) throw TViewGone{};
      throw;
    }
    if (keep.Gone()) throw TViewGone{};
    // Whatever else reached the layers (an event of the I/O component), the
    // layer being read may be gone.
    if (LayersGeneration() != generation) throw EReadError("the layers changed while a layer's picture was read");
    if (GetIEBitmap() != &bitmap) throw EReadError("the layer's picture was replaced while it was read");
    return !io.Aborting();
  };
  options.MaxPixels = options.MaxTotalPixels = options.MaxCanvasPixels = TDrawBudget::ObjectLimits().CanvasPixels;
  options.MaxCanvasSide = TDrawBudget::ObjectLimits().CanvasSide;
  LayersReadError.clear();
  std::string reason;
  TLayersReadResult result;
  try {
    // Adding each layer would update the view over all layers read so far.
    TUpdateHold hold(*this);
    result = ::ReadLayersStream(stream, target, options, reason);
  } catch (const TViewGone&) {
    return false;
  }
  if (keep.Gone()) return false;
  if (result == lrNotLayers) {
    LayersReadError = reason;
    return false;
  }
  if (io_) {
    io_->Params().Width = io_->Params().OriginalWidth = LayerAt(0).Bitmap()->Width();
    io_->Params().Height = io_->Params().OriginalHeight = LayerAt(0).Bitmap()->Height();
  }
  Update();
  if (keep.Gone()) return false;
  if (result == lrBadVersion) {
    LayersReadError = reason;
    return false;
  }
  if (result == lrDamaged) {
    LayersReadError = reason;
    throw EReadError(reason);
  }
  return true;
}

bool TDudarEzView::LoadLayersFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return ReadLayersStream(stream);
}
