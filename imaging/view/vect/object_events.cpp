// What the vector view reports to its host (the virtual operations behind
// its events), copying objects into another view, and ending interactions.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/core/utils.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/vect/objects.h"

bool TDudarEzVect::DoVectorialChanged() {
  TKeepRemoved keep(*this);
  ObjectsChangedInPress = true;
  BeforeChangeFired = false;
  if (OnVectorialChanged) OnVectorialChanged(this);
  return !keep.Gone();
}

bool TDudarEzVect::DoBeforeVectorialChanged() {
  if (BeforeChangeFired) return true;
  TKeepRemoved keep(*this);
  BeforeChangeFired = true;
  if (OnBeforeVectorialChanged) OnBeforeVectorialChanged(this);
  return !keep.Gone();
}

namespace {
// Runs a host's handler of the view; false when it freed the view.
template <class Handler, class... Args>
bool FireOn(TDudarEzView& view, const Handler& handler, Args&&... args) {
  if (!handler) return true;
  TDudarEzView::TKeepRemoved keep(view);
  handler(&view, std::forward<Args>(args)...);
  return !keep.Gone();
}
}  // namespace

bool TDudarEzVect::DoObjectMoveResize(int32_t h, uint8_t grip, int32_t& offsetX, int32_t& offsetY) {
  return FireOn(*this, OnObjectMoveResize, h, grip, offsetX, offsetY);
}
bool TDudarEzVect::DoObjectClick(int32_t h) { return FireOn(*this, OnObjectClick, h); }
bool TDudarEzVect::DoObjectDblClick(int32_t h) { return FireOn(*this, OnObjectDblClick, h); }
bool TDudarEzVect::DoObjectOver(int32_t h) { return FireOn(*this, OnObjectOver, h); }
bool TDudarEzVect::DoNewObject(int32_t h) { return FireOn(*this, OnNewObject, h); }
bool TDudarEzVect::DoUserSelectObject(int32_t h) { return FireOn(*this, OnUserSelectObject, h); }
bool TDudarEzVect::DoUserDeselectObject(int32_t h) { return FireOn(*this, OnUserDeselectObject, h); }

int32_t TDudarEzVect::CopyObjectTo(int32_t h, TDudarEzVect& dest) {
  const TIEVObject* o = ObjectByHandle(h);
  if (!o) return kNoObject;
  TIEVObject copy = *o;
  copy.BitmapIndex = -1;
  const int32_t nh = dest.AddObjectRecord(copy);
  // The destination gets a picture of its own: freeing this view leaves it intact.
  if (o->Kind == ievkBitmap || (o->Kind == ievkMemo && o->MemoHasBitmap))
    if (TIEBitmap* picture = GetSharedBitmap(o->BitmapIndex)) {
      const int32_t slot = dest.AllocSharedBitmapSlot();
      auto own = std::make_unique<TIEBitmap>();
      own->Assign(picture);
      dest.SharedBitmaps[static_cast<size_t>(slot)] = {std::move(own), 1};
      dest.ObjectByHandle(nh)->BitmapIndex = slot;
    }
  dest.Update();
  return nh;
}

void TDudarEzVect::CopyObjectsTo(TDudarEzVect& dest) {
  // The objects present now: a copy onto this view (or a handler adding
  // objects) must not feed the loop.
  std::vector<int32_t> handles;
  for (int32_t i = 0; i < ObjectCount(); ++i) handles.push_back(ObjectAt(i));
  // Each copy would update the destination, whose handlers may free it or
  // this view amid the loop: it hears of them once, when all are in.
  TUpdateHold hold(dest);
  for (int32_t h : handles)
    if (ObjectByHandle(h)) CopyObjectTo(h, dest);
  hold.Release();
}

void TDudarEzVect::AssignView(TDudarEzView* source) {
  if (source == this) return;
  // Handlers below may free this view or the source: each is asked after them.
  TKeepRemoved keep(*this);
  TDudarEzVect* vect = dynamic_cast<TDudarEzVect*>(source);
  std::optional<TKeepRemoved> sourceKept;
  if (vect) sourceKept.emplace(*vect);
  const double scale = vect ? vect->ScaleFactor : 0;
  TDudarEzView::AssignView(source);
  if (keep.Gone()) return;
  // A plain view brings its picture only; the objects stay.
  if (source && !vect) return;
  CancelInteraction();
  if (keep.Gone()) return;
  RemoveAllObjects();
  if (keep.Gone() || !vect || sourceKept->Gone()) return;
  vect->CopyObjectsTo(*this);
  if (keep.Gone()) return;
  SetScaleFactor(scale);
  if (!DoVectorialChanged()) return;
  Update();
}

void TDudarEzVect::AssignVect(TDudarEzVect* source) { AssignView(source); }

TFontStyles TDudarEzVect::GetObjFontStyle(int32_t h) {
  const TIEVObject* o = ObjectByHandle(h);
  if (!o || !o->Font) return 0;
  TLogFontA lf;
  std::memcpy(&lf, o->Font->data(), sizeof lf);
  return IELogFontToStyles(&lf);
}

void TDudarEzVect::CancelInteraction() {
  TKeepRemoved keep(*this);
  if (textEditObject_ >= 0) {
    EndTextEdit();
    if (keep.Gone()) return;
  }
  CreatingKind = ievkNone;
  DragGrip = 0;
  PolylineInProgress = AngleInProgress = -1;
  DraggedPolylinePoint = InsertPolylineSegment = -1;
  DeferredSelect = false;
  MeasureHintVisible = false;
  rubberShown_ = false;
  polylinePointMoved_ = false;
}

void TDudarEzVect::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  TKeepRemoved keep(*this);
  TDudarEzView::SetBounds(left, top, width, height);
  if (keep.Gone()) return;
  CancelInteraction();
  if (keep.Gone()) return;
  Update();
}

void TDudarEzVect::KeyDown(uint16_t& key, TShiftState shift) {
  TKeepRemoved keep(*this);
  if (key == VK_ESCAPE) {
    EndTextEdit();
    if (keep.Gone()) return;
  } else if (key == VK_F2 && !selectedObjects_.empty()) {
    const int32_t h = selectedObjects_.front();
    const TIEVObject* o = ObjectByHandle(h);
    // Starting again the edit already open would reload the object's text
    // over what was typed; an edit open on another object ends first and
    // keeps its text.
    if (o && (o->Kind == ievkText || o->Kind == ievkMemo) && h != textEditObject_) {
      if (textEditObject_ >= 0) EndTextEdit();
      if (keep.Gone()) return;
      // An edit a handler began while the other one ended stands.
      if (textEditObject_ < 0) {
        textEditObject_ = h;
        BeginTextEdit();
        if (keep.Gone()) return;
      }
    }
  }
  TDudarEzView::KeyDown(key, shift);
  if (selectedObjects_.size() == 1)
    if (TIEVObject* o = ObjectByHandle(selectedObjects_.front()); o && o->Kind == ievkExtended && o->ExtendedObject)
      o->ExtendedObject->KeyDown(key, shift);
}

void TDudarEzVect::SetMouseInteract(TIEMouseInteract value) {
  TKeepRemoved keep(*this);
  TDudarEzView::SetMouseInteract(value);
  if (keep.Gone()) return;
  if (MouseInteract != 0) VectorInteraction &= ~TIEVectInteract{0x17FFC};
  CancelInteraction();
}

void TDudarEzVect::MouseScrolled(int32_t dx, int32_t dy) {
  TDudarEzView::MouseScrolled(dx, dy);
  DragPoint = {IEHostCoord(int64_t(DragPoint.X) - dx), IEHostCoord(int64_t(DragPoint.Y) - dy)};
}

void TDudarEzVect::SetObjGripImage(TIEBitmap* picture) {
  // The picture given may be the grip image itself or a channel of it: the
  // former image stays alive until it is copied.
  TKeepRemoved keep(*this);
  if (!picture || picture->Width() <= 0 || picture->Height() <= 0) {
    // Grips being drawn may still read the former image, a layer show it.
    ReleasePicture(std::move(ObjGripImage));
    return;
  }
  ReleasePicture(std::exchange(ObjGripImage, std::make_unique<TIEBitmap>()));
  ObjGripImage->Assign(picture);
  GripSize = std::max(picture->Width(), picture->Height()) / 2;
}
