// Undo snapshots of the objects: the view's own list of objects streams, or
// entries of the processing component's undo list.
#include <memory>
#include <utility>

#include "imaging/core/processing.h"
#include "imaging/view/vect/objects.h"
#include "platform/keep_alive.h"

void TDudarEzVect::SaveObjectsUndo() {
  UndoSavedInPress = ObjAutoUndo;
  if (!ObjAutoUndo) return;
  if (ObjUndoMode == ieumSeparated)
    PushObjectsUndo();
  else
    ViewProc().SaveUndo(ieuObject);
}

void TDudarEzVect::PushObjectsUndo() {
  if (ObjUndoLimit <= 0) return;
  auto snapshot = std::make_unique<TMemoryStream>();
  // An object of a host's class may free the view from its SaveToStream.
  const std::weak_ptr<char> life = Life();
  SaveObjectsToStream(*snapshot);
  if (life.expired()) return;
  while (!objectsUndo_.empty() && static_cast<int64_t>(objectsUndo_.size()) >= ObjUndoLimit) {
    TKeepAlive::Retire(std::move(objectsUndo_.front()));
    objectsUndo_.erase(objectsUndo_.begin());
  }
  objectsUndo_.push_back(std::move(snapshot));
  if (const TIESaveUndoEvent& e = GetOnSaveUndo()) e(this, ieuObject);
}

// The host restores a step by loading one of these streams into the view,
// whose handlers may drop them meanwhile: a dropped one lives on until the
// outermost call returns.
void TDudarEzVect::DropLastObjectsUndo() {
  if (objectsUndo_.empty()) return;
  TKeepAlive::Retire(std::move(objectsUndo_.back()));
  objectsUndo_.pop_back();
}

void TDudarEzVect::ClearObjectsUndo() {
  for (auto& snapshot : objectsUndo_) TKeepAlive::Retire(std::move(snapshot));
  objectsUndo_.clear();
}

void TDudarEzVect::DiscardPressUndo() {
  if (ObjectsChangedInPress || !ObjAutoUndo || !UndoSavedInPress) return;
  if (ObjUndoMode == ieumSeparated) {
    DropLastObjectsUndo();
    return;
  }
  // The newest objects entry, even when image entries were saved after it.
  TDudarEzProc& proc = ViewProc();
  for (int32_t i = proc.UndoCount() - 1; i >= 0; --i)
    if (proc.GetUndoSource(i) == ieuObject) {
      proc.ClearUndoAt(proc.UndoCount() - 1 - i);
      break;
    }
}

void IEInstallObjectUndoHooks() {
  TIEProcViewHooks& h = IEProcViewHooks();
  // Other sources keep whatever handled them before.
  auto save = h.SaveState;
  auto restore = h.RestoreState;
  h.SaveState = [save](TIEView* v, TIEUndoSource source, TStream& stream) {
    if (auto* vect = dynamic_cast<TDudarEzVect*>(v); vect && source == ieuObject) {
      vect->SaveObjectsToStream(stream);
      return true;
    }
    if (auto* vect = dynamic_cast<TDudarEzVect*>(v); vect && source == ieuObjectsAndLayers) {
      vect->SaveLayersAndObjects(stream, -1);
      return true;
    }
    return save ? save(v, source, stream) : false;
  };
  h.RestoreState = [restore](TIEView* v, TIEUndoSource source, TStream& stream) {
    // The handlers the restore runs may free the view.
    if (auto* vect = dynamic_cast<TDudarEzVect*>(v); vect && source == ieuObject) {
      TDudarEzView::TKeepRemoved keep(*vect);
      vect->CancelInteraction();
      if (keep.Gone()) return;
      vect->LoadObjectsFromStream(stream);
      if (keep.Gone()) return;
      vect->Update();
      return;
    }
    if (auto* vect = dynamic_cast<TDudarEzVect*>(v); vect && source == ieuObjectsAndLayers) {
      TDudarEzView::TKeepRemoved keep(*vect);
      vect->CancelInteraction();
      if (keep.Gone()) return;
      vect->LoadLayersAndObjects(stream);
      if (keep.Gone()) return;
      vect->Update();
      return;
    }
    if (restore) restore(v, source, stream);
  };
}
