// The view unit's start-up: screen values and the default resolution, the
// hooks through which the processing component reaches a view, and the
// layers format and the Photoshop layers installed in the I/O component.
#include <functional>
#include <memory>

#include "imaging/core/defs.h"
#include "imaging/core/library_startup.h"
#include "imaging/core/pending_loads.h"
#include "imaging/core/processing.h"
#include "imaging/core/utils.h"
#include "imaging/io/format_registry.h"
#include "imaging/view/drawing/ie_canvas.h"
#include "imaging/view/layers/layers_stream.h"
#include "imaging/view/layers/psd_layers.h"
#include "imaging/view/text/text_control.h"
#include "platform/draw_budget.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/vect/objects_budget.h"
#include "imaging/view/view/image_view.h"
#include "imaging/view/view/view_startup.h"

int32_t ViewGridMinZoom = 400;

namespace {

std::unique_ptr<TPen>& InvertPen() {
  static std::unique_ptr<TPen> pen;
  return pen;
}

}  // namespace

TPen* ViewInvertPen() { return InvertPen().get(); }

namespace {

TDudarEzView* AsImageView(TIEView* v) { return dynamic_cast<TDudarEzView*>(v); }

void InstallProcessingHooks() {
  TIEProcViewHooks& h = IEProcViewHooks();
  h.AsComponent = [](TIEView* v) -> TComponent* { return v; };
  h.GetBackground = [](TIEView* v) { return v->Background(); };
  h.SetBackground = [](TIEView* v, TColor c) { v->SetBackground(c); };
  h.GetIEBitmap = [](TIEView* v) { return v->GetIEBitmap(); };
  h.GetLegacyBitmap = [](TIEView* v) { return v->GetTBitmap(); };
  h.RegisterBitmapChangeEvent = [](TIEView* v, void (*fn)(void*, TIEView*, bool), void* data) {
    return v->RegisterBitmapChangeEvent([fn, data](TIEView* sender, bool destroying) { fn(data, sender, destroying); });
  };
  h.RemoveBitmapChangeEvent = [](TIEView* v, intptr_t handle) { v->RemoveBitmapChangeEvent(handle); };
  h.Update = [](TIEView* v) { v->Update(); };
  h.ImageChanged = [](TIEView* v) { v->ImageChanged(); };
  h.GetSelection = [](TIEView* v, TIEMask*& mask, const TPoint*& points, int32_t& count) {
    TDudarEzView* view = AsImageView(v);
    if (!view || !view->GetSelected()) return false;
    // The component copies pixels through the mask; it never changes it.
    mask = const_cast<TIEMask*>(view->GetSelectionMask());
    points = view->SelectionPoints();
    count = view->SelectionPointCount();
    return true;
  };
  h.CurrentLayerIndex = [](TIEView* v) {
    TDudarEzView* view = AsImageView(v);
    return view ? view->GetCurrentLayerIndex() : -1;
  };
  h.RestoreLayer = [](TIEView* v, int32_t index, TIEBitmap* snapshot) {
    TDudarEzView* view = AsImageView(v);
    if (!view || !snapshot) return false;
    TIEBitmap* const picture = view->LayerAt(std::clamp(index, 0, view->LayerCount() - 1)).Bitmap();
    // A background save may still read the layer's picture.
    IEPendingLoads::FinishWritesTo({picture});
    picture->Assign(snapshot);
    return true;
  };
  h.SaveState = [](TIEView* v, TIEUndoSource source, TStream& stream) {
    TDudarEzView* view = AsImageView(v);
    if (!view) return false;
    if (source == ieuSelection) {
      view->SaveSelectionToStream(stream);
      return true;
    }
    if (source == ieuLayer || source == ieuFullLayer) {
      for (int32_t i = 0; i < view->LayerCount(); ++i)
        view->LayerAt(i).SaveState(stream, source == ieuFullLayer && i == view->GetCurrentLayerIndex());
      return true;
    }
    return false;
  };
  h.RestoreState = [](TIEView* v, TIEUndoSource source, TStream& stream) {
    TDudarEzView* view = AsImageView(v);
    if (!view) return;
    if (source == ieuSelection) {
      view->LoadSelectionFromStream(stream, 1);
      return;
    }
    if (source != ieuLayer && source != ieuFullLayer) return;
    // Records of layers removed since are skipped by their length.
    while (stream.Size() - stream.Position() >= 20) {
      const int64_t start = stream.Position();
      int32_t length = 0;
      TIEGuid guid{};
      stream.ReadBuffer(&length, 4);
      stream.ReadBuffer(guid.data(), guid.size());
      if (length < 20 || length > stream.Size() - start) break;
      for (int32_t i = 0; i < view->LayerCount(); ++i)
        if (view->LayerAt(i).GetGUID() == guid) {
          stream.SetPosition(start);
          view->LayerAt(i).LoadState(stream);
          break;
        }
      stream.SetPosition(start + length);
    }
    view->Update();
  };
}

// On the thread of a background load the view's own reads wait for the
// host's thread: the bytes are taken now, and the view reads them when the
// load is delivered.
bool DeferViewRead(TDudarEzIO& io, TStream& stream, std::function<int(TDudarEzIO&, TStream&)> read) {
  if (!io.LoadsInBackground()) return false;
  auto bytes = std::make_shared<TMemoryStream>();
  bytes->CopyFrom(stream, stream.Size() - stream.Position());
  bytes->SetPosition(0);
  io.DeferToDelivery([&io, bytes, read = std::move(read)] { read(io, *bytes); });
  return true;
}

int LoadLayersStream(TDudarEzIO& io, TStream& stream);

constexpr const char* kLayersViewGone = "Layers: the view was freed while its layers were read";

// A read of the attached view run for the component. The view's handlers
// may free the view, and the component with it when it is the view's own:
// false then. A failed read sets the component's reason, the view's own
// while the view lives (`reason`), else `goneReason`.
bool ReadAttachedView(TDudarEzIO& io, TDudarEzView& view, const std::function<bool()>& read,
                      const std::function<std::string()>& reason, const char* goneReason) {
  const TDudarEzView::TKeepRemoved keep(view);
  bool ok = false;
  if (!io.RunViewWork([&] { ok = read(); })) return false;
  if (!ok) {
    io.SetAborting(true);
    io.SetAbortReason(keep.Gone() ? goneReason : reason());
  }
  return true;
}

// A layers file: into the attached view, or flattened through a view of its own.
int LoadLayersFile(TDudarEzIO& io, const std::string& fileName) {
  io.SetAborting(false);
  io.SetAbortReason({});
  if (!io.GetIEBitmap()) return 0;
  try {
    if (io.LoadsInBackground() && dynamic_cast<TDudarEzView*>(io.AttachedDudarEz())) {
      TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
      DeferViewRead(io, f, LoadLayersStream);
    } else if (auto* attached = dynamic_cast<TDudarEzView*>(io.AttachedDudarEz())) {
      if (!ReadAttachedView(
              io, *attached, [&] { return attached->LoadLayersFromFile(fileName); },
              [&] {
                return attached->GetLayersReadError().empty() ? "Layers: not a layers file"
                                                              : attached->GetLayersReadError();
              },
              kLayersViewGone))
        return 0;
    } else {
      TDudarEzView view;
      view.SetLegacyBitmap(false);
      if (view.LoadLayersFromFile(fileName)) {
        view.MergeLayers();
        view.GetIEBitmap()->MoveStorageTo(*io.GetIEBitmap());
        io.Params().Width = io.Params().OriginalWidth = io.GetIEBitmap()->Width();
        io.Params().Height = io.Params().OriginalHeight = io.GetIEBitmap()->Height();
      } else {
        io.SetAborting(true);
        io.SetAbortReason(view.GetLayersReadError().empty() ? "Layers: not a layers file" : view.GetLayersReadError());
      }
    }
  } catch (const Exception& e) {
    io.SetAborting(true);
    if (io.GetAbortReason().empty()) io.SetAbortReason(e.Message);
  }
  io.FireFinishWork();
  return 0;
}

int LoadLayersStream(TDudarEzIO& io, TStream& stream) {
  io.SetAborting(false);
  io.SetAbortReason({});
  auto* view = dynamic_cast<TDudarEzView*>(io.AttachedDudarEz());
  if (!view) {
    // Nothing would be read: say so instead of reporting the old picture as loaded.
    io.SetAborting(true);
    io.SetAbortReason("Layers: a layers stream is read only into an attached view");
    return 0;
  }
  if (DeferViewRead(io, stream, LoadLayersStream)) return 0;
  try {
    if (!ReadAttachedView(
            io, *view, [&] { return view->ReadLayersStream(stream); }, [&] { return view->GetLayersReadError(); },
            kLayersViewGone))
      return 0;
  } catch (const Exception& e) {
    io.SetAborting(true);
    io.SetAbortReason(e.Message);
  }
  return 0;
}

// An objects file (sized to its objects) or a layers-and-objects file: into
// the attached vector view, or drawn into the picture through a view of its own.
int LoadObjectsFromStreamInto(TDudarEzIO& io, TStream& stream, bool withLayers) {
  io.SetAborting(false);
  io.SetAbortReason({});
  try {
    if (auto* attached = dynamic_cast<TDudarEzVect*>(io.AttachedDudarEz())) {
      if (DeferViewRead(io, stream, [withLayers](TDudarEzIO& i, TStream& s) {
            return LoadObjectsFromStreamInto(i, s, withLayers);
          }))
        return 0;
      ReadAttachedView(
          io, *attached,
          [&] { return withLayers ? attached->LoadLayersAndObjects(stream) : attached->LoadObjectsFromStream(stream); },
          [&] { return attached->GetObjectsReadError(); }, kObjectsViewGoneReason);
      return 0;
    }
    if (!io.GetIEBitmap()) return 0;
    TDudarEzVect view;
    view.SetLegacyBitmap(false);
    const bool ok = withLayers ? view.LoadLayersAndObjects(stream) : view.LoadObjectsFromStream(stream);
    if (!ok) {
      io.SetAborting(true);
      io.SetAbortReason(view.GetObjectsReadError().empty() ? "Objects: not an objects file" : view.GetObjectsReadError());
      return 0;
    }
    if (withLayers) {
      // The objects draw on a class-library bitmap: the layers are merged
      // straight into one, which this view (nobody else sees it) then holds.
      // Merged elsewhere and moved in, a picture near the pixel limit would
      // be written twice over, rather than drawn through copies of it.
      // Layers that leave no extent (layer 0 cropped away to the left or
      // above) merge as the view merges them, at layer 0's size.
      TIEBitmap merged;
      merged.SetLocation(ieTBitmap);
      view.RenderLayersTo(merged);
      if (merged.Width() > 0 && merged.Height() > 0) {
        view.RemoveAllLayers();
        merged.MoveStorageTo(*view.GetIEBitmap());
        view.Update();
      } else {
        view.MergeLayers();
      }
    } else {
      const TRect extent = view.ObjectsExtent();
      if (extent.Right <= 0 || extent.Bottom <= 0) {
        io.SetAborting(true);
        io.SetAbortReason("Objects: the file holds no objects to draw");
        return 0;
      }
      if (!TDrawBudget::ObjectLimits().CanvasFits(extent.Right, extent.Bottom)) {
        io.SetAborting(true);
        io.SetAbortReason("Objects: the objects cover too large a picture");
        return 0;
      }
      // Where the objects' canvas can draw: no copy is made to draw them. The
      // picture there before is replaced: it is not moved (a format a
      // class-library bitmap has no layout for could not be).
      if (view.GetIEBitmap()->Location() != ieTBitmap) view.GetIEBitmap()->ReleaseStorage(true);
      view.GetIEBitmap()->SetLocation(ieTBitmap);
      view.GetIEBitmap()->Allocate(extent.Right, extent.Bottom, ie24RGB);
      view.GetIEBitmap()->Fill(clWhite);
    }
    // The load estimated against the view's own picture, not yet the canvas
    // the objects are drawn on: a charge known beforehand refuses the file
    // before any drawing.
    if (const std::string over = ObjectsOverDrawBudget(view); !over.empty()) {
      io.SetAborting(true);
      io.SetAbortReason(over);
      return 0;
    }
    // What the objects draw is counted again as it is drawn, every internal
    // pass included: the estimate cannot see them all.
    TDrawBudget budget(TDrawBudget::ObjectLimits(), view.GetIEBitmap()->Width(), view.GetIEBitmap()->Height());
    view.SetDrawBudget(&budget);
    view.MergeObjectsIntoImage(true);
    view.SetDrawBudget(nullptr);
    if (budget.Exceeded()) {
      io.SetAborting(true);
      io.SetAbortReason("Objects: " + budget.Reason());
      return 0;
    }
    // Handed over, not copied: the view ends here.
    view.GetIEBitmap()->MoveStorageTo(*io.GetIEBitmap());
    io.Params().Width = io.Params().OriginalWidth = io.GetIEBitmap()->Width();
    io.Params().Height = io.Params().OriginalHeight = io.GetIEBitmap()->Height();
  } catch (const Exception& e) {
    io.SetAborting(true);
    if (io.GetAbortReason().empty()) io.SetAbortReason(e.Message);
  }
  return 0;
}

int LoadObjectsFileInto(TDudarEzIO& io, const std::string& fileName, bool withLayers) {
  try {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadObjectsFromStreamInto(io, f, withLayers);
  } catch (const Exception& e) {
    io.SetAborting(true);
    io.SetAbortReason(e.Message);
  }
  io.FireFinishWork();
  return 0;
}

void RegisterLayersFormat() {
  TIOFormatOps ops;
  ops.LoadFromFile = LoadLayersFile;
  ops.LoadFromStream = LoadLayersStream;
  IERegisterFormatOps(ioftLayers, std::move(ops));
  IESetDetectTest(idsLayers, IsLayersStream);
  TIOFormatOps objects;
  objects.LoadFromFile = [](TDudarEzIO& io, const std::string& f) { return LoadObjectsFileInto(io, f, false); };
  objects.LoadFromStream = [](TDudarEzIO& io, TStream& s) { return LoadObjectsFromStreamInto(io, s, false); };
  IERegisterFormatOps(ioftVectObjects, std::move(objects));
  IESetDetectTest(idsObjects, IsObjectsStream);
  TIOFormatOps all;
  all.LoadFromFile = [](TDudarEzIO& io, const std::string& f) { return LoadObjectsFileInto(io, f, true); };
  all.LoadFromStream = [](TDudarEzIO& io, TStream& s) { return LoadObjectsFromStreamInto(io, s, true); };
  IERegisterFormatOps(ioftLayersObjects, std::move(all));
  IESetDetectTest(idsLayersObjects, IsLayersAndObjectsStream);
  IEInstallPsdLayerHooks();
}

}  // namespace

void InitViewGlobals() {
  IEScreenColorDepth = 24;
  IERemoteSession = IERemoteDesktopActive();
  IEScreenDpiX = 96;
  IEScreenDpiY = 96;
  IEDefaultDpiX = 300;
  IEDefaultDpiY = 300;
  IEHasMMX = IECPUHasMMX();
  // The system metrics of a plain window frame.
  IEEdgeWidth = IEEdgeHeight = 2;
  IEBorderWidth = IEBorderHeight = 1;
  IEHScrollHeight = IEVScrollWidth = 17;
  ViewGridMinZoom = 400;
  InvertPen() = std::make_unique<TPen>();
  InvertPen()->Mode = pmNot;
  InvertPen()->Style = psSolid;
  InvertPen()->Width = 1;
}

void ViewModuleInit() {
  InitViewGlobals();
  InstallProcessingHooks();
  IEInstallObjectUndoHooks();
  InitTextControl();
}

void ViewModuleDone() {
  DoneTextControl();
  InvertPen().reset();
}

void IERegisterViewStartup() {
  IERegisterStartupStep(iesGdiPlus, GdiPlusModuleInit, GdiPlusModuleDone);
  IERegisterStartupStep(iesView, ViewModuleInit, ViewModuleDone);
  IERegisterStartupStep(iesVectorObjects, InitVectorObjects, DoneVectorObjects);
  static bool added = false;
  if (!added) {
    IEAddImageIOStartupStep(RegisterLayersFormat);
    added = true;
  }
}
