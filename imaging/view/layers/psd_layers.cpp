#include "imaging/view/layers/psd_layers.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/core/processing.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/image_io.h"
#include "imaging/view/layers/layer.h"
#include "imaging/view/view/image_view.h"

namespace {

TDudarEzView* ViewOf(TDudarEzIO& io) { return dynamic_cast<TDudarEzView*>(io.AttachedDudarEz()); }

// A free-standing layer with a document layer's properties; it takes the
// document layer's picture when that one owns it, else copies it.
std::unique_ptr<TIELayer> LayerFromPsd(TPsdLayer& p) {
  std::unique_ptr<TIELayer> l;
  if (p.ownBitmap && p.bitmap == p.ownBitmap.get()) {
    l = std::make_unique<TIELayer>(nullptr, std::move(p.ownBitmap));
    p.bitmap = nullptr;
  } else {
    l = std::make_unique<TIELayer>();
    if (p.bitmap) l->Bitmap()->Assign(p.bitmap);
  }
  l->SetPosX(p.posX);
  l->SetPosY(p.posY);
  l->SetTransparency(p.opacity);
  l->SetName(p.name);
  l->SetVisible(p.visible);
  l->SetCropped(p.cropped);
  l->SetIsMask(p.isMask);
  return l;
}

// A view layer as the document writer takes it; the picture stays the view's.
TPsdLayer PsdFromLayer(TIELayer& l) {
  TPsdLayer p;
  p.bitmap = l.Bitmap();
  p.posX = l.GetPosX();
  p.posY = l.GetPosY();
  p.opacity = static_cast<uint8_t>(std::clamp(l.GetTransparency(), 0, 255));
  p.name = l.GetName();
  p.visible = l.GetVisible();
  p.cropped = l.GetCropped();
  p.isMask = l.GetIsMask();
  p.width = l.GetWidth();
  p.height = l.GetHeight();
  p.resampleFilter = l.GetUseResampleFilter() ? l.GetResampleFilter() : rfNone;
  return p;
}

void LoadPsdLayers(TDudarEzIO& io, std::vector<TPsdLayer>& layers) {
  TDudarEzView* view = ViewOf(io);
  if (!view || layers.empty()) return;
  // The update at the end runs the host's handlers: outside a destructor,
  // as what they raise (a nested call's TComponentGone) must leave.
  TDudarEzView::TUpdateHold hold(*view);
  int32_t target = io.Params().PsdReplaceLayers ? 0 : view->AddLayer();
  if (hold.Gone()) return;
  // A first layer away from the origin gets a transparent layer of the
  // document's size under it, so that the view keeps the document's extent.
  if (layers[0].posX != 0 || layers[0].posY != 0) {
    TIELayer& under = view->LayerAt(target);
    under.Reset();
    TIEBitmap* b = under.Bitmap();
    if (!b->Allocate(io.Params().Width, io.Params().Height, ie24RGB)) {
      io.SetAborting(true);
      if (io.GetAbortReason().empty()) io.SetAbortReason("PSD: no memory for the document's canvas");
      hold.Release();
      return;
    }
    b->GetAlphaBitmap()->Fill(0);
    target = view->AddLayer();
    if (hold.Gone()) return;
  }
  view->LayerAt(target).AssignProperties(*LayerFromPsd(layers[0]));
  for (size_t i = 1; i < layers.size(); ++i) {
    const int32_t added = view->AddLayer();
    if (hold.Gone()) return;
    view->LayerAt(added).AssignProperties(*LayerFromPsd(layers[i]));
  }
  hold.Release();
}

bool GatherPsdLayers(TDudarEzIO& io, std::vector<TPsdLayer>& layers, TIEBitmap& merged) {
  TDudarEzView* view = ViewOf(io);
  if (!view || view->LayerCount() == 0) return false;
  // Rendering enlarges a picture to the layers' extent; it needs one to start from.
  TIEBitmap* background = view->LayerAt(0).Bitmap();
  if (!merged.Allocate(std::max(1, background->Width()), std::max(1, background->Height()), ie24RGB)) return false;
  merged.Fill(view->Background());
  view->RenderLayersTo(merged);
  if (merged.IsUnallocated() || merged.Width() == 0 || merged.Height() == 0) return false;
  const TIEBitmapPixelFormat first = background->PixelFormat();
  if (first != ieNoFormat && first != merged.PixelFormat()) merged.SetPixelFormat(first);
  for (int32_t i = 0; i < view->LayerCount(); ++i) layers.push_back(PsdFromLayer(view->LayerAt(i)));
  return true;
}

}  // namespace

void IEInstallPsdLayerHooks() {
  // A background load changes the view on the host's thread, when it is
  // delivered: the picture read goes between the two steps, as it does here.
  IESetPsdLayerHooks({.ViewTakesLayers = [](TDudarEzIO& io) { return ViewOf(io) != nullptr; },
                      .LoadLayers =
                          [](TDudarEzIO& io, std::vector<TPsdLayer>& layers) {
                            if (!io.LoadsInBackground()) return LoadPsdLayers(io, layers);
                            auto kept = std::make_shared<std::vector<TPsdLayer>>(std::move(layers));
                            io.DeferToDelivery(nullptr);
                            io.DeferToDelivery([&io, kept] { LoadPsdLayers(io, *kept); });
                          },
                      .GatherLayers = GatherPsdLayers,
                      .RemoveLayers =
                          [](TDudarEzIO& io) {
                            auto remove = [&io] {
                              if (TDudarEzView* view = ViewOf(io)) view->RemoveAllLayers();
                            };
                            if (io.LoadsInBackground()) io.DeferToDelivery(remove);
                            else remove();
                          }});
}
