#include "imaging/view/vect/objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/pixel_utils.h"
#include "imaging/view/text/text_control.h"
#include "platform/keep_alive.h"

const char* const ObjectUnitNames[8] = {"pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers"};

int32_t LogFontHeight(const TIELogFont& f) {
  int32_t h;
  std::memcpy(&h, f.data(), 4);
  return h;
}
void SetLogFontHeight(TIELogFont& f, int32_t height) { std::memcpy(f.data(), &height, 4); }
std::string LogFontFace(const TIELogFont& f) {
  const char* p = reinterpret_cast<const char*>(f.data() + kLogFontFaceAt);
  return std::string(p, strnlen(p, 32));
}
void SetLogFontFace(TIELogFont& f, const std::string& face) {
  std::fill(f.begin() + kLogFontFaceAt, f.end(), uint8_t(0));
  std::memcpy(f.data() + kLogFontFaceAt, face.data(), std::min<size_t>(face.size(), 31));
}

namespace {

// A 64 x 64 placeholder standing for the default picture of new objects.
std::unique_ptr<TIEBitmap> DefaultObjectPicture() {
  auto b = std::make_unique<TIEBitmap>(64, 64, ie24RGB);
  b->Fill(0xFFFFFF);
  for (int32_t i = 8; i < 56; ++i)
    for (int32_t j = 8; j < 56; ++j) b->WriteRGBAt(j, i, IEMakeRGB(0x80, 0x80, 0x80));
  return b;
}

TIELogFont DefaultFont() {
  TIELogFont f{};
  SetLogFontHeight(f, -13);
  const int32_t weight = 400;
  std::memcpy(f.data() + 16, &weight, 4);
  SetLogFontFace(f, "Arial");
  return f;
}

bool SamePicture(TIEBitmap& a, TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat() ||
      a.HasAlpha() != b.HasAlpha())
    return false;
  const int64_t rowBytes = (int64_t(a.Width()) * IEBitsOfFormat(a.PixelFormat()) + 7) / 8;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), static_cast<size_t>(rowBytes)) != 0) return false;
  if (a.HasAlpha()) return SamePicture(*a.GetAlphaBitmap(), *b.GetAlphaBitmap());
  return true;
}

}  // namespace

TDudarEzVect::TDudarEzVect(TComponent* owner) : TDudarEzView(owner) {
  GripBrush.Color = 0xBAFFFF;
  GripBrush.Style = bsSolid;
  MeasureHintBrush.Color = 0x60FFFF;
  MeasureHintBrush.Style = bsSolid;
  MeasureHintFont.SetColor(clBlack);
  MeasureHintFont.SetStyle(fsBold);
  template_.Font = DefaultFont();
  auto picture = DefaultObjectPicture();
  SetObjBitmap(kTemplateObject, picture.get());
  // Both editors exist, hidden, for the view's life: a host may set their
  // events and look before the first edit.
  TextEditor = std::make_unique<TIEEdit>();
  MemoEditor = std::make_unique<TIETextControl>();
}

TDudarEzVect::~TDudarEzVect() {
  // An edit in progress gives its text back, without resizing for a window that is going.
  destroying_ = true;
  CancelInteraction();
  // The layers outlive these members: a picture a layer shows goes to it.
  clearSharedBitmaps();
  ReleasePicture(std::move(ObjGripImage));
  ReleasePicture(std::move(ObjRenderBuffer));
  ReleasePicture(std::move(objOpacityBuffer_));
  // An object of the host's own kind may free the view from its own draw or
  // read: it lives until the call that runs it returns.
  for (auto& record : records_) TKeepAlive::Retire(std::move(record));
}

void TDudarEzVect::clearSharedBitmaps() {
  for (auto& e : SharedBitmaps) ReleasePicture(std::move(e.Bitmap));
  SharedBitmaps.clear();
  sharedFreeFrom_ = 0;
}

bool TDudarEzVect::HoldsAsItsOwnPart(const TIEBitmap* bitmap) const {
  if (TDudarEzView::HoldsAsItsOwnPart(bitmap)) return true;
  if (!bitmap || !bitmap->IsAlphaChannel()) return false;
  auto channelOf = [bitmap](const std::unique_ptr<TIEBitmap>& b) { return b && b->AlphaChannel() == bitmap; };
  for (const auto& e : SharedBitmaps)
    if (channelOf(e.Bitmap)) return true;
  return channelOf(ObjGripImage) || channelOf(ObjRenderBuffer) || channelOf(objOpacityBuffer_);
}

TIEVObject* TDudarEzVect::ObjectByHandle(int32_t h) {
  if (h == kTemplateObject) return &template_;
  if (h == kLastObject) return records_.empty() ? nullptr : records_.back().get();
  if (h < 0 || h >= ObjectRecordCount()) return nullptr;
  return records_[static_cast<size_t>(h)].get();
}

int32_t TDudarEzVect::AddObjectRecord(const TIEVObject& source) {
  // The copy clones the source's instance of a host's object class, whose
  // Clone may change the view, remove the source or free the view: the
  // handle is taken once the copy is made.
  TKeepAlive::TScope keep;
  const std::weak_ptr<char> life = Life();
  auto rec = std::make_unique<TIEVObject>(source);
  if (life.expired()) return kNoObject;
  const int32_t n = ObjectRecordCount();
  TIEVObject& o = *rec;
  o.BitmapIndex = -1;
  // The caller's data belongs to the caller; a new object starts without any.
  o.UserData.clear();
  const TIEVObjectKind k = o.Kind;
  if (k != ievkText && k != ievkLineLabel && k != ievkExtended && k != ievkMemo) o.Text.reset();
  if (k != ievkText && k != ievkLineLabel && k != ievkExtended && k != ievkMemo && k != ievkRuler && k != ievkAngle)
    o.Font.reset();
  if (k != ievkText && k != ievkLineLabel && k != ievkExtended) o.TextCurve.clear();
  if (k != ievkMemo) {
    o.MemoCharFormats.reset();
    o.MemoFormats.clear();
  }
  if ((k == ievkText || k == ievkLineLabel || k == ievkExtended) && !o.Text) o.Text = std::string();
  if (k != ievkLine && k != ievkRuler && k != ievkPolyline && k != ievkLineLabel) IEOrderCorners(o.X1, o.Y1, o.X2, o.Y2);
  if (k != ievkPolyline) {
    o.PolylinePoints.clear();
    o.PolylineBounds = TRect{};
  }
  o.ScaledPoints.clear();
  if (k != ievkExtended) o.ExtendedObject.reset();
  records_.push_back(std::move(rec));
  order_.push_back(n);
  // The copy of the record holds a clone of the source's instance.
  if (TIEVExtendedObject* e = o.ExtendedObject.get()) {
    e->Owner = this;
    e->Record = &o;
    e->SetHandle(n);
  }
  if (k == ievkBitmap || (k == ievkMemo && source.MemoHasBitmap)) SetObjBitmapIndex(n, source.BitmapIndex);
  return n;
}

void TDudarEzVect::SetObjUserData(int32_t h, std::vector<uint8_t> data) {
  TIEVObject* o = ObjectByHandle(h);
  if (!o) return;
  o->UserData = std::move(data);
  // A host may draw objects by their data (the draw events).
  if (h != kTemplateObject) Update();
}

void TDudarEzVect::SetObjFont(int32_t h, const TIELogFont& font, TColor color) {
  if (TIEVObject* o = ObjectByHandle(h)) {
    o->Font = font;
    o->Font->back() = 0;
    o->PenColor = color;
  }
}

void TDudarEzVect::ReleaseSharedBitmap(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(SharedBitmaps.size())) return;
  TIESharedBitmap& e = SharedBitmaps[static_cast<size_t>(index)];
  if (e.UseCount <= 1) {
    // A paint going on may still draw the picture, and a layer may show it.
    ReleasePicture(std::move(e.Bitmap));
    e.UseCount = 0;
    sharedFreeFrom_ = std::min(sharedFreeFrom_, static_cast<size_t>(index));
  } else {
    --e.UseCount;
  }
}

int32_t TDudarEzVect::AllocSharedBitmapSlot() {
  for (size_t i = std::min(sharedFreeFrom_, SharedBitmaps.size()); i < SharedBitmaps.size(); ++i)
    if (!SharedBitmaps[i].Bitmap) {
      sharedFreeFrom_ = i + 1;
      return static_cast<int32_t>(i);
    }
  SharedBitmaps.emplace_back();
  sharedFreeFrom_ = SharedBitmaps.size();
  return static_cast<int32_t>(SharedBitmaps.size() - 1);
}

TIEBitmap* TDudarEzVect::GetSharedBitmap(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(SharedBitmaps.size())) return nullptr;
  return SharedBitmaps[static_cast<size_t>(index)].Bitmap.get();
}

int32_t TDudarEzVect::FindSharedBitmap(TIEBitmap& picture) {
  // From the newest entry down: a picture just added is the likeliest match.
  for (size_t i = SharedBitmaps.size(); i-- > 0;)
    if (SharedBitmaps[i].Bitmap && SamePicture(*SharedBitmaps[i].Bitmap, picture)) return static_cast<int32_t>(i);
  return -1;
}

void TDudarEzVect::SetObjBitmapIndex(int32_t h, int32_t index) {
  // The entry given may be the object's own, which the release below frees.
  TKeepRemoved keep(*this);
  TIEVObject* o = ObjectByHandle(h);
  if (!o) return;
  TIEBitmap* picture = GetSharedBitmap(index);
  // Counted before the former is released: the object's own entry stays.
  if (picture && ShareBitmaps) ++SharedBitmaps[static_cast<size_t>(index)].UseCount;
  ReleaseSharedBitmap(o->BitmapIndex);
  // A negative index (no picture) is kept as the caller gave it; one past
  // the table or naming a free entry leaves the object with none (drawn
  // crossed) rather than counting a use of what is not there.
  o->BitmapIndex = index < 0 ? index : -1;
  if (!picture) return;
  if (ShareBitmaps) {
    o->BitmapIndex = index;
  } else {
    const int32_t slot = AllocSharedBitmapSlot();
    auto copy = std::make_unique<TIEBitmap>();
    copy->Assign(picture);
    SharedBitmaps[static_cast<size_t>(slot)] = {std::move(copy), 1};
    o->BitmapIndex = slot;
  }
}

void TDudarEzVect::SetObjBitmap(int32_t h, TIEBitmap* picture) {
  // The picture given may be the object's own (or a channel of it): the
  // release below must not free it before it is searched for and copied.
  TKeepRemoved keep(*this);
  TIEVObject* o = ObjectByHandle(h);
  if (!o) return;
  ReleaseSharedBitmap(o->BitmapIndex);
  o->BitmapIndex = -1;
  if (!picture) return;
  if (ShareBitmaps) {
    const int32_t found = FindSharedBitmap(*picture);
    if (found >= 0) {
      ++SharedBitmaps[static_cast<size_t>(found)].UseCount;
      o->BitmapIndex = found;
      return;
    }
  }
  const int32_t slot = AllocSharedBitmapSlot();
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(picture);
  SharedBitmaps[static_cast<size_t>(slot)] = {std::move(copy), 1};
  o->BitmapIndex = slot;
}

void TDudarEzVect::CompactSharedBitmaps() {
  std::vector<int32_t> newIndex(SharedBitmaps.size(), -1);
  std::vector<TIESharedBitmap> kept;
  for (size_t i = 0; i < SharedBitmaps.size(); ++i)
    if (SharedBitmaps[i].Bitmap) {
      newIndex[i] = static_cast<int32_t>(kept.size());
      kept.push_back(std::move(SharedBitmaps[i]));
    }
  SharedBitmaps = std::move(kept);
  sharedFreeFrom_ = 0;
  auto renumber = [&](TIEVObject& o) {
    if (o.BitmapIndex < 0) return;  // no picture: nothing to renumber
    if (o.BitmapIndex < static_cast<int32_t>(newIndex.size()))
      o.BitmapIndex = newIndex[static_cast<size_t>(o.BitmapIndex)];
    else
      o.BitmapIndex = -1;
  };
  for (auto& r : records_) renumber(*r);
  renumber(template_);
}

void TDudarEzVect::AddPolylinePoint(int32_t h, int32_t x, int32_t y) {
  TIEVObject* o = ObjectByHandle(h);
  if (!o) return;
  if (!o->PolylinePoints.empty() && o->PolylinePoints.back() == TPoint{x, y}) return;
  o->PolylinePoints.push_back({x, y});
  o->X1 = std::min(o->X1, x);
  o->X2 = std::max(o->X2, x);
  o->Y1 = std::min(o->Y1, y);
  o->Y2 = std::max(o->Y2, y);
  o->PolylineBounds = TRect{o->X1, o->Y1, o->X2, o->Y2};
}

void TDudarEzVect::AddToSelection(int32_t h) {
  if (h == kLastObject) h = ObjectRecordCount() - 1;
  TIEVObject* o = ObjectByHandle(h);
  if (o && h >= 0 && (o->Style & 1)) selectedObjects_.push_back(h);
}

bool TDudarEzVect::IsSelected(int32_t h) const {
  if (h == kLastObject) h = static_cast<int32_t>(records_.size()) - 1;
  return std::find(selectedObjects_.begin(), selectedObjects_.end(), h) != selectedObjects_.end();
}

void TDudarEzVect::UnselectObject(int32_t h) {
  if (h == kLastObject) h = ObjectRecordCount() - 1;
  auto it = std::find(selectedObjects_.begin(), selectedObjects_.end(), h);
  if (it == selectedObjects_.end()) return;
  selectedObjects_.erase(it);
  if (OnSelectObject) OnSelectObject(this);
}

void TDudarEzVect::ClearSelection() {
  selectedObjects_.clear();
  if (OnSelectObject) OnSelectObject(this);
}

void TDudarEzVect::dropAll() {
  for (auto& r : records_) ReleaseSharedBitmap(r->BitmapIndex);
  // Records an event handler removed while a call held them stay until it returns.
  for (auto& r : records_) TKeepAlive::Retire(std::move(r));
  records_.clear();
  order_.clear();
  selectedObjects_.clear();
  // Handles start again at 0: the next object there is not the one the
  // pointer was on.
  ExtendedObjectUnderMouse = -1;
}

void TDudarEzVect::RemoveAllObjects() {
  TKeepRemoved keep(*this);
  // The undo saved below may go through the processing component.
  if (ObjAutoUndo && ObjUndoMode != ieumSeparated) {
    TKeepRemoved call(*this, TKeepRemoved::TTakeLoads{});
    if (call.Gone()) return;
  }
  // An edit or drag in progress would otherwise write into whatever takes
  // the freed handles next.
  CancelInteraction();
  if (keep.Gone()) return;
  SaveObjectsUndo();
  if (keep.Gone()) return;
  dropAll();
  std::unique_ptr<TIEBitmap> kept;
  if (GetSharedBitmap(template_.BitmapIndex))
    kept = std::move(SharedBitmaps[static_cast<size_t>(template_.BitmapIndex)].Bitmap);
  clearSharedBitmaps();
  template_.BitmapIndex = -1;
  if (kept) SetObjBitmap(kTemplateObject, kept.get());
  ReleasePicture(std::move(kept));
  if (!DoVectorialChanged()) return;
  Update();
}

void TDudarEzVect::ComputeUnitsPerPixel(TIEUnits unit, double& x, double& y) {
  x = y = 1.0;
  if (unit != ieuPIXELS) {
    x = 1.0 / std::max(1, DpiX());
    y = 1.0 / std::max(1, DpiY());
    static constexpr double kFactor[8] = {1, 1, 2.54 / 100000, 2.54 / 100, 2.54, 25.4, 25400, 25400000};
    x *= kFactor[std::min<int>(unit, 7)];
    y *= kFactor[std::min<int>(unit, 7)];
  }
  x *= ScaleFactor;
  y *= ScaleFactor;
}

void TDudarEzVect::SetMUnit(TIEUnits unit) {
  template_.RulerUnit = unit;
  mUnit_ = unit;
  ComputeUnitsPerPixel(unit, UnitsPerPixelX, UnitsPerPixelY);
  // A measure on screen shows the new unit at once.
  RefreshMeasureHint(-1000000, -1000000);
}

void TDudarEzVect::SetScaleFactor(double value) {
  // NaN and infinities hold 1, the default: saved, they made the objects
  // stream (and every undo snapshot of it) unreadable.
  ScaleFactor = std::isfinite(value) ? value : 1.0;
  ComputeUnitsPerPixel(mUnit_, UnitsPerPixelX, UnitsPerPixelY);
  RefreshMeasureHint(-1000000, -1000000);
  Update();
}

TRect TDudarEzVect::ObjectsExtent() {
  TRect r{0, 0, 0, 0};
  for (int32_t h : order_) {
    const TIEVObject& o = *records_[static_cast<size_t>(h)];
    // Corners of a file may lie at the very end of the integers.
    r.Right = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(r.Right, int64_t(std::max(o.X1, o.X2)) + 1), INT32_MAX));
    r.Bottom = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(r.Bottom, int64_t(std::max(o.Y1, o.Y2)) + 1), INT32_MAX));
  }
  return r;
}
