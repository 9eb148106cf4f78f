#include "imaging/core/pending_loads.h"
#include "imaging/core/processing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "imaging/core/color_reduction.h"
#include "imaging/core/library_startup.h"
#include "imaging/core/mask.h"
#include "imaging/core/resample_internal.h"
#include "platform/byte_reader.h"
#include "platform/clipboard.h"
#include "platform/held_changes.h"
#include "platform/image_control.h"
#include "platform/sysutils.h"

uint32_t IERawClipboardFormat = 0;

void IERegisterProcessingStartup() {
  IERegisterStartupStep(
      iesProcessing,
      [] {
        uint8_t bits = 0, rgb[3];
        IEExpandOneBitRow(&bits, rgb, 1);  // builds the expansion table
        IERawClipboardFormat = RegisterClipboardFormat("DUDAREZ RAW FORMAT");
      },
      nullptr);
}

TIEProcViewHooks& IEProcViewHooks() {
  static TIEProcViewHooks hooks;
  return hooks;
}

namespace {

// Formats tried, in order, when an operation does not accept the current one.
constexpr TIEBitmapPixelFormat kPreference[IEPixelFormatCount][7] = {
    {ieNoFormat},                                                      // ieNoFormat
    {ie8g, ieGray16, ie32f, ie24RGB, ieNoFormat},                      // ie1g
    {ie24RGB, ieCMYK, ieRGB48, ieCIELab, ieNoFormat},                  // ie8p
    {ieGray16, ie32f, ie24RGB, ieCMYK, ieRGB48, ieNoFormat},           // ie8g
    {ie32f, ie8g, ieRGB48, ie24RGB, ieCMYK, ieNoFormat},               // ieGray16
    {ieCMYK, ieCIELab, ieRGB48, ie8p, ieGray16, ie8g, ieNoFormat},     // ie24RGB
    {ieGray16, ie8g, ie24RGB, ieRGB48, ieCIELab, ieNoFormat},          // ie32f
    {ie24RGB, ieRGB48, ieCIELab, ie8g, ieNoFormat},                    // ieCMYK
    {ie24RGB, ieCMYK, ieCIELab, ieGray16, ieNoFormat},                 // ieRGB48
    {ie24RGB, ieCMYK, ieRGB48, ie8g, ieNoFormat},                      // ieCIELab
    {ie24RGB, ieCMYK, ieRGB48, ie8g, ieNoFormat},                      // ieRGB32
};

bool InSet(TIEProcFormats set, TIEBitmapPixelFormat f) { return (set & IEProcFormat(f)) != 0; }

[[noreturn]] void ListIndexError(int32_t index) {
  throw EListError(Format("List index out of bounds (%d)", index));
}

// The class-library bitmap a picture other than the working bitmap keeps
// its pixels in, held while an operation writes it: its handler hears of
// the result once it is made, not amid the allocation.
TGraphic* StoreOf(TIEBitmap* picture) {
  return picture && picture->Location() == ieTBitmap ? picture->BitmapStore() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and attachment
// ---------------------------------------------------------------------------
TDudarEzProc::TDudarEzProc(TComponent* owner) : TComponent(owner), previewFont_(std::make_unique<TFont>()) {
  AutoUndo = owner != nullptr;
  ownNewBitmap();
  progressHook_ = [this](TObject* sender, int32_t percent) {
    TIEBitmap* const before = bitmap_;
    const uint64_t generation = before ? before->StorageGeneration() : 0;
    // Through a copy: the handler may assign another one, or free this
    // component and the event with it.
    if (auto handler = OnProgress) {
      const std::weak_ptr<char> life = alive_;
      const int32_t frames = callDepth_;
      handler(sender, percent);
      if (life.expired()) throw TComponentGone{frames};
    }
    // The handler may have replaced, reallocated or resized the picture the
    // routine works on (the size query re-reads a resized class-library
    // bitmap): the operation then ends here.
    // A caller's picture the handler freed is not read again.
    bool replaced = imageReplaced_ || bitmap_ != before || attachedGone();
    if (!replaced && before) {
      (void)before->GetWidth();
      replaced = before->StorageGeneration() != generation;
    }
    if (replaced) throw TPictureReplaced{};
  };
}

TDudarEzProc::TRunningCall::TRunningCall(TDudarEzProc& proc)
    : proc_(proc), life_(proc.alive_), nested_(proc.callDepth_ > 0) {
  proc_.forgetFreedPicture();
  if (!nested_ && !proc_.finishPendingLoads()) {
    gone_ = true;
    return;
  }
  // The delivery's handlers may have freed the attached picture.
  proc_.forgetFreedPicture();
  workedOn_.emplace(proc_.bitmap_);
  if (proc_.callDepth_++ == 0) {
    proc_.imageReplaced_ = false;
    proc_.abortReason_.clear();
  }
  proc_.holdPictureChanges();
}

TDudarEzProc::TRunningCall::~TRunningCall() noexcept(false) {
  if (gone_ || life_.expired() || --proc_.callDepth_ > 0) return;
  // The host hears of the change here, once, now that the operation's own
  // writes are done.
  frame_.Finish([this] {
    proc_.dropPictureHold(true);
    if (life_.expired()) return;
    if (std::exchange(proc_.imageReplaced_, false) && proc_.image_) proc_.imagePictureChanged();
  });
}

const TIEProgressEvent& TDudarEzProc::progressEvent() const {
  static const TIEProgressEvent none;
  return OnProgress ? progressHook_ : none;
}

void TDudarEzProc::abandonOperation() {
  if (abortReason_.empty()) abortReason_ = "the picture was replaced by an event handler while the operation ran";
}

TDudarEzProc::TPictureMark TDudarEzProc::markPicture() const {
  if (!bitmap_) return TPictureMark{nullptr, 0, 0, ieNoFormat, 0};
  // The size queries first: they re-read a class-library bitmap.
  return TPictureMark{bitmap_, bitmap_->GetWidth(), bitmap_->GetHeight(), bitmap_->GetPixelFormat(),
                      bitmap_->StorageGeneration()};
}

TDudarEzProc::TPictureWrite::TPictureWrite(TDudarEzProc& proc, bool apart, TSeed seed, TIEBitmap* into)
    : proc_(proc), apart_(apart), into_(into ? into : proc.bitmap_) {
  TIEBitmap& picture = *proc.bitmap_;
  if (apart_) {
    // The storage settings of the picture that takes the result, so that the
    // result can take its place instead of being copied back.
    result_.SetFileThreshold(into_->GetFileThreshold());
    result_.SetAllocatorKind(into_->GetAllocatorKind());
    result_.SetRowAlignment(into_->RowAlignment());
    if (seed == TSeed::Pixels) {
      result_.CopyImageFrom(picture);
    } else if (seed == TSeed::Picture) {
      result_.Assign(&picture);
    }
  }
  mark_ = proc.markPicture();
  (void)into_->GetWidth();  // re-reads a class-library bitmap
  intoGeneration_ = into_->StorageGeneration();
}

void TDudarEzProc::TPictureWrite::Check() const {
  // In place the work itself changes the picture, and no handler ran.
  if (!apart_) return;
  proc_.keepPicture(mark_);
  if (proc_.callDepth_ == 0) return;
  // Only the handlers' doing: the work wrote nothing of either picture.
  (void)into_->GetWidth();
  if (mark_.Bitmap->StorageGeneration() != mark_.Generation || into_->StorageGeneration() != intoGeneration_)
    throw TPictureReplaced{};
}

bool TDudarEzProc::TPictureWrite::Commit(bool resultAlpha) {
  Check();
  if (!apart_) return true;
  if (result_.IsUnallocated()) return false;
  TIEBitmap& picture = *into_;
  std::unique_ptr<TIEBitmap> alpha = resultAlpha ? nullptr : picture.DetachAlphaBitmap();
  const bool ownStorage = !picture.GetWrapsMemory() && !picture.WrapsTBitmap() && !picture.IsAlphaChannel();
  if (ownStorage && picture.Location() != ieTBitmap && result_.Location() == picture.Location()) {
    result_.MoveStorageTo(picture);
  } else {
    picture.Assign(&result_);
  }
  if (alpha) picture.SetAlphaBitmap(std::move(alpha));
  return true;
}

bool TDudarEzProc::viewSelection(const TIEMask*& mask, TRect& box) const {
  mask = nullptr;
  box = TRect{};
  auto& hooks = IEProcViewHooks();
  TIEMask* m = nullptr;
  const TPoint* points = nullptr;
  int32_t count = 0;
  if (!view_ || !hooks.GetSelection || !hooks.GetSelection(view_, m, points, count) || !m || m->HasNoSelection())
    return false;
  mask = m;
  box = TRect{m->GetBoxX1(), m->GetBoxY1(), m->GetBoxX2(), m->GetBoxY2()};
  return true;
}

void TDudarEzProc::keepPicture(const TPictureMark& mark) const {
  if (callDepth_ == 0) return;
  if (attachedGone()) throw TPictureReplaced{};
  const TPictureMark now = markPicture();
  if (imageReplaced_ || now.Bitmap != mark.Bitmap || now.Width != mark.Width || now.Height != mark.Height ||
      now.Format != mark.Format)
    throw TPictureReplaced{};
}

void TDudarEzProc::snapshot(const std::string& caption) {
  // Marked once the picture is read afresh from what it wraps, as the
  // snapshot reads it: only a handler's change ends the operation.
  PrepareBitmap(IEProcAllFormats);
  const TPictureMark mark = markPicture();
  SaveUndoCaptioned(caption, ieuImage);
  keepPicture(mark);
}

TGraphic* TDudarEzProc::pictureGraphic() const {
  if (attachedBitmap_) return attachedBitmap_;
  // A working bitmap kept in a class-library bitmap of its own: that
  // bitmap's change notification is a handler like any other, and would
  // otherwise run amid the work (on every SetSize of an allocation).
  if (bitmap_ && bitmap_->Location() == ieTBitmap) return bitmap_->BitmapStore();
  return nullptr;
}

void TDudarEzProc::holdPictureChanges() {
  TGraphic* const picture = pictureGraphic();
  if (callDepth_ == 0 || heldPicture_ == picture) return;
  dropPictureHold(true);
  heldPicture_ = picture;
  if (heldPicture_) {
    heldLife_ = heldPicture_->LifeToken();
    heldPicture_->HoldChanges();
  }
}

void TDudarEzProc::dropPictureHold(bool alive) {
  TGraphic* held = std::exchange(heldPicture_, nullptr);
  // A graphic freed under the call (a picture replaced by its owner) has
  // nothing left to release.
  if (held && alive && !std::exchange(heldLife_, {}).expired()) held->ReleaseChanges();
}

TDudarEzProc::~TDudarEzProc() {
  removeViewCallback();
  ClearUndo();
  ClearRedo();
}

void TDudarEzProc::ownNewBitmap() {
  // A running operation may still be working on the old one.
  TKeepAlive::Retire(std::exchange(owned_, std::make_unique<TIEBitmap>()));
  bitmap_ = owned_.get();
  ownsBitmap_ = true;
}

void TDudarEzProc::viewGone() {
  dropPictureHold(false);
  view_ = nullptr;
  // The view's picture, or the class-library bitmap an owned one wraps, is
  // freed with the view: a later operation must not work on it.
  attachedBitmap_ = nullptr;
  ownNewBitmap();
}

void TDudarEzProc::SetPreviewFont(const TFont& font) { previewFont_->Assign(&font); }

void TDudarEzProc::removeViewCallback() {
  if (view_ && viewCallback_ >= 0 && IEProcViewHooks().RemoveBitmapChangeEvent)
    IEProcViewHooks().RemoveBitmapChangeEvent(view_, viewCallback_);
  viewCallback_ = -1;
}

void TDudarEzProc::forgetImage() {
  if (image_) {
    // The control's picture outlives its component part: its hold can go.
    if (heldPicture_ == attachedBitmap_) dropPictureHold(true);
    image_->UnlinkPictureChange(this);
    RemoveFreeNotification(image_);
  }
  image_ = nullptr;
}

void TDudarEzProc::imagePictureChanged() {
  // Follows at once rather than at the next operation: a size or pixel query
  // in between would otherwise read the freed bitmap. Another kind of graphic
  // is not turned into a bitmap from within its own change notification; the
  // next operation does that.
  auto* current = dynamic_cast<TBitmap*>(image_->Picture().Graphic());
  if (current == attachedBitmap_) return;
  if (callDepth_ > 0 && !followingOwnChange_) {
    // Replaced while an operation works on the old bitmap, which is kept
    // alive meanwhile: the operation ends, and the new one is followed once
    // the outermost operation returns.
    imageReplaced_ = true;
    return;
  }
  if (heldPicture_ == attachedBitmap_) dropPictureHold(true);
  attachedBitmap_ = current;
  holdPictureChanges();
  if (!bitmap_) return;
  if (current)
    bitmap_->WrapTBitmap(current, true);
  else
    bitmap_->ReleaseStorage(true);
}

void TDudarEzProc::followImageBitmap() {
  if (!image_ || imageReplaced_) return;
  // A graphic of another kind becomes a bitmap here: the component's own change.
  followingOwnChange_ = true;
  TBitmap* current = &image_->PictureBitmap();
  followingOwnChange_ = false;
  if (current != attachedBitmap_) {
    if (heldPicture_ == attachedBitmap_) dropPictureHold(true);
    attachedBitmap_ = current;
    if (bitmap_) bitmap_->WrapTBitmap(attachedBitmap_, true);
    holdPictureChanges();
  }
}

void TDudarEzProc::forgetFreedPicture() {
  if (attachedGone()) bitmap_ = nullptr;
}

void TDudarEzProc::AttachBitmap(TIEBitmap* bitmap) {
  // The picture this component owns (its own or the wrapper of an attached
  // TImage) is already the working one: retiring it would free what is then
  // attached. Its alpha channel would go with it, so that attach is refused.
  if (bitmap && owned_) {
    if (bitmap == owned_.get() && bitmap == bitmap_) return;
    if (bitmap == owned_->AlphaChannel()) {
      abortReason_ = "the alpha channel of the component's own picture cannot be attached in its place";
      return;
    }
  }
  // A nil attach with a view or a TImage attached changes nothing: without the
  // view's callback the working picture would stay one the view later frees.
  if (!bitmap && (view_ || image_)) return;
  if (view_) removeViewCallback();
  if (heldPicture_ == attachedBitmap_) dropPictureHold(true);
  attachedBitmap_ = nullptr;
  TKeepAlive::Retire(std::move(owned_));
  ownsBitmap_ = false;
  bitmap_ = bitmap;
  attachedLife_ = bitmap ? bitmap->LifeToken() : std::weak_ptr<void>();
  if (bitmap) {
    view_ = nullptr;
    forgetImage();
  }
}

void TDudarEzProc::SetAttachedTImage(TImage* image) {
  removeViewCallback();
  dropPictureHold(true);
  if (image == image_) {
    if (!image) return;
  } else {
    forgetImage();
  }
  if (!image) {
    // Only pixels of this component's own are released: a container the
    // caller attached keeps its picture.
    attachedBitmap_ = nullptr;
    if (ownsBitmap_ && bitmap_) bitmap_->ReleaseStorage(true);
    return;
  }
  image_ = image;
  view_ = nullptr;
  attachedBitmap_ = &image->PictureBitmap();
  // The working bitmap becomes one of our own that wraps the control's
  // bitmap, so a container of the caller's or of a view keeps its pixels.
  ownNewBitmap();
  bitmap_->WrapTBitmap(attachedBitmap_, true);
  FreeNotification(image);
  image->LinkPictureChange(this, [this] { imagePictureChanged(); });
}

void TDudarEzProc::SetAttachedDudarEz(TIEView* view) {
  auto& hooks = IEProcViewHooks();
  removeViewCallback();
  forgetImage();
  dropPictureHold(true);
  view_ = view;
  TKeepAlive::Retire(std::move(owned_));
  attachedBitmap_ = nullptr;
  if (!view) {
    ownNewBitmap();
    return;
  }
  TIEBitmap* ie = hooks.GetIEBitmap ? hooks.GetIEBitmap(view) : nullptr;
  attachedBitmap_ = hooks.GetLegacyBitmap ? hooks.GetLegacyBitmap(view) : nullptr;
  if (!ie) {
    ownNewBitmap();
    if (attachedBitmap_) bitmap_->WrapTBitmap(attachedBitmap_, true);
  } else {
    bitmap_ = ie;
    ownsBitmap_ = false;
    attachedBitmap_ = nullptr;
  }
  if (hooks.AsComponent) {
    if (TComponent* c = hooks.AsComponent(view)) FreeNotification(c);
  }
  if (hooks.RegisterBitmapChangeEvent) viewCallback_ = hooks.RegisterBitmapChangeEvent(view, &viewBitmapChanged, this);
}

void TDudarEzProc::viewBitmapChanged(void* self, TIEView* view, bool destroying) {
  auto* p = static_cast<TDudarEzProc*>(self);
  auto& hooks = IEProcViewHooks();
  if (destroying) {
    p->viewCallback_ = -1;  // the view frees its record itself
    p->viewGone();
    return;
  }
  // The view's previous bitmap may be gone already (its life token tells);
  // one still alive must not stay held for good.
  p->dropPictureHold(true);
  p->attachedBitmap_ = hooks.GetLegacyBitmap ? hooks.GetLegacyBitmap(view) : nullptr;
  if (p->ownsBitmap_) {
    if (p->attachedBitmap_) p->bitmap_->WrapTBitmap(p->attachedBitmap_, true);
  } else if (TIEBitmap* ie = hooks.GetIEBitmap ? hooks.GetIEBitmap(view) : nullptr) {
    p->bitmap_ = ie;
    p->attachedBitmap_ = nullptr;
  }
  // Once the working bitmap is the view's current one.
  p->holdPictureChanges();
}

void TDudarEzProc::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  auto& hooks = IEProcViewHooks();
  if (operation == opRemove && view_ && hooks.AsComponent && hooks.AsComponent(view_) == component) {
    removeViewCallback();
    viewGone();
  }
  if (operation == opRemove && image_ && component == image_) {
    // The control's bitmap goes with it: a later operation must not work on it.
    image_ = nullptr;
    attachedBitmap_ = nullptr;
    ownNewBitmap();
  }
}

TColor TDudarEzProc::Background() const {
  if (view_ && IEProcViewHooks().GetBackground) return IEProcViewHooks().GetBackground(view_);
  return backgroundValue_;
}

void TDudarEzProc::SetBackground(TColor value) {
  if (view_ && IEProcViewHooks().SetBackground)
    IEProcViewHooks().SetBackground(view_, value);
  else
    backgroundValue_ = value;
}

// ---------------------------------------------------------------------------
// Operation frame
// ---------------------------------------------------------------------------
bool TDudarEzProc::PrepareBitmap(TIEProcFormats accepted) try {
  TRunningCall call(*this);
  if (call.Gone()) return false;
  if (!bitmap_) return false;
  followImageBitmap();
  if (attachedBitmap_) bitmap_->WrapTBitmap(attachedBitmap_, false);
  // A host may have reallocated the alpha channel through AlphaChannel(): it
  // takes the picture's size now, before the operation marks the picture,
  // not amid it, where that new storage looked like a handler's doing.
  if (bitmap_->HasAlpha()) bitmap_->GetAlphaBitmap();
  return AdmitPixelFormat(accepted);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
  return false;
}

// The frame's steps are public: a host may call one on its own while a queued
// save reads the picture, or a load into a view without a window writes it on
// a thread. Like every operation, each first lets that work end (and, outside
// an operation, takes a load's result); false when that freed the component.
bool TDudarEzProc::settleBeforeStep() {
  if (callDepth_ > 0) {
    IEPendingLoads::FinishWritesTo({bitmap_});
    return true;
  }
  if (!finishPendingLoads()) return false;
  forgetFreedPicture();
  return true;
}

bool TDudarEzProc::AdmitPixelFormat(TIEProcFormats accepted) {
  if (!settleBeforeStep() || !bitmap_) return false;
  const TIEBitmapPixelFormat current = bitmap_->GetPixelFormat();
  if (accepted == 0 || InSet(accepted, current)) return true;
  if (!AutoConvertFormat) return false;
  if (current < IEPixelFormatCount) {
    for (TIEBitmapPixelFormat f : kPreference[current]) {
      if (f == ieNoFormat) break;
      if (InSet(accepted, f)) {
        bitmap_->SetPixelFormat(f);
        return true;
      }
    }
  }
  for (int f = IEPixelFormatCount - 1; f >= 0; --f) {
    if (InSet(accepted, static_cast<TIEBitmapPixelFormat>(f))) {
      bitmap_->SetPixelFormat(static_cast<TIEBitmapPixelFormat>(f));
      return true;
    }
  }
  return false;
}

void TDudarEzProc::SaveUndoCaptioned(const std::string& caption, TIEUndoSource source) {
  if (!PrepareBitmap(IEProcAllFormats)) return;
  if (bitmap_->GetWidth() < 2 || bitmap_->GetHeight() < 2) return;
  saveUndo(source, caption);
}

void TDudarEzProc::Update() {
  if (!settleBeforeStep()) return;
  forgetFreedPicture();
  if (attachedBitmap_ && bitmap_) bitmap_->RemoveAlpha(false);
  auto& hooks = IEProcViewHooks();
  if (view_) {
    // The view's handlers may free the view, and this component with it:
    // the operation then ends at once; a host's own call returns quietly.
    const std::weak_ptr<char> life = alive_;
    const int32_t frames = callDepth_;
    if (hooks.Update) hooks.Update(view_);
    if (life.expired()) {
      if (frames > 0) throw TComponentGone{frames};
      return;
    }
    // The view's own handlers may have detached it.
    if (view_ && hooks.ImageChanged) hooks.ImageChanged(view_);
    if (life.expired() && frames > 0) throw TComponentGone{frames};
  } else if (TGraphic* picture = pictureGraphic()) {
    // Marked modified: told once the operation's own writes are done. A
    // picture written in place in its class-library bitmap is told too, as
    // an allocation would have told it.
    picture->NotifyChanged();
  }
}

void TDudarEzProc::FinishWork() {
  // Through copies: a handler may free this component, and the events with it.
  const std::weak_ptr<char> life = alive_;
  const int32_t frames = callDepth_;
  // Called by the host outside any operation, there is none to end.
  if (auto handler = OnProgress) handler(this, 100);
  if (life.expired()) {
    if (frames > 0) throw TComponentGone{frames};
    return;
  }
  if (auto handler = OnFinishWork) handler(this);
  if (life.expired() && frames > 0) throw TComponentGone{frames};
}

bool TDudarEzProc::GetViewSelection(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, TIEMask*& mask,
                                    const TPoint*& points, int32_t& pointCount) {
  if (!settleBeforeStep()) {
    x1 = y1 = x2 = y2 = 0;
    mask = nullptr;
    points = nullptr;
    pointCount = 0;
    return false;
  }
  followImageBitmap();
  if (bitmap_ && attachedBitmap_) bitmap_->WrapTBitmap(attachedBitmap_, false);
  x1 = y1 = 0;
  x2 = bitmap_ ? bitmap_->GetWidth() : 0;
  y2 = bitmap_ ? bitmap_->GetHeight() : 0;
  mask = nullptr;
  points = nullptr;
  pointCount = 0;
  auto& hooks = IEProcViewHooks();
  if (!view_ || !hooks.GetSelection) return false;
  if (!hooks.GetSelection(view_, mask, points, pointCount)) {
    mask = nullptr;
    return false;
  }
  if (mask && !mask->HasNoSelection()) {
    x1 = mask->GetBoxX1();
    y1 = mask->GetBoxY1();
    x2 = mask->GetBoxX2() + 1;
    y2 = mask->GetBoxY2() + 1;
  }
  return true;
}

bool TDudarEzProc::BeginImageOperation(TIEProcFormats accepted, const std::string& caption, TIEBitmap*& workBitmap,
                                       std::unique_ptr<TIEBitmap>& copy, int32_t& x1, int32_t& y1, int32_t& x2,
                                       int32_t& y2, TIEMask*& mask) {
  workBitmap = nullptr;
  copy.reset();
  mask = nullptr;
  if (AutoUndo) snapshot(caption);
  if (!PrepareBitmap(accepted)) return false;
  const TPoint* points = nullptr;
  int32_t count = 0;
  GetViewSelection(x1, y1, x2, y2, mask, points, count);
  if (!mask || mask->HasNoSelection()) {
    mask = nullptr;
    workBitmap = bitmap_;
    return true;
  }
  const int32_t w = mask->GetBoxX2() - mask->GetBoxX1() + 1, h = mask->GetBoxY2() - mask->GetBoxY1() + 1;
  copy = std::make_unique<TIEBitmap>(w, h, bitmap_->GetPixelFormat());
  bitmap_->ClonePaletteInto(copy.get());
  bitmap_->CopyRegionTo(copy.get(), mask->GetBoxX1(), mask->GetBoxY1(), 0, 0, w, h);
  x1 = y1 = 0;
  x2 = w;
  y2 = h;
  workBitmap = copy.get();
  return true;
}

void TDudarEzProc::EndImageOperation(std::unique_ptr<TIEBitmap> copy, TIEMask* mask) {
  if (!settleBeforeStep()) return;
  if (copy && mask) {
    mask->CopySelectedPixels(bitmap_, copy.get(), false, true, false);
    if (TIEBitmap* ca = copy->FittedAlpha(); ca && !ca->GetAllOpaque()) {
      TIEBitmap* a = bitmap_->GetAlphaBitmap();
      mask->CopySelectedPixels(a, ca, false, true, false);
      a->SetAllOpaque(false);
    }
  }
  copy.reset();
  Update();
}

// ---------------------------------------------------------------------------
// Undo and redo
// ---------------------------------------------------------------------------
bool TDudarEzProc::saveEntry(std::vector<Entry>& list, TIEUndoSource source, const std::string& caption) {
  if (UndoLimit == 0) return false;
  Entry e;
  e.Source = source;
  e.Caption = caption;
  auto& hooks = IEProcViewHooks();
  if (source == ieuImage) {
    if (!PrepareBitmap(IEProcAllFormats)) return false;
    if (bitmap_->GetWidth() >= 2 && bitmap_->GetHeight() >= 2) {
      e.Image = std::make_unique<TIEBitmap>();
      e.Image->SetFileThreshold(0);
      if (e.Image->Location() != UndoLocation) e.Image->SetLocation(UndoLocation);
      e.Image->Assign(bitmap_);
      e.LayerIndex = (view_ && hooks.CurrentLayerIndex) ? hooks.CurrentLayerIndex(view_) : -1;
      e.Image->SetUndoLayerIndex(e.LayerIndex);
    }
  } else if (source != ieuUnknown && view_ && hooks.SaveState) {
    auto stream = std::make_unique<TMemoryStream>();
    if (hooks.SaveState(view_, source, *stream)) e.Stream = std::move(stream);
  }
  if (e.Image || e.Stream) {
    while (!list.empty() && static_cast<int64_t>(list.size()) >= UndoLimit) list.erase(list.begin());
    list.push_back(std::move(e));
  }
  return true;
}

bool TDudarEzProc::finishPendingLoads() {
  // A background load into the picture or the view would otherwise write
  // what the call reads, or replace its result when it is delivered.
  const TIEProcViewHooks& hooks = IEProcViewHooks();
  const void* view = view_ && hooks.AsComponent ? static_cast<const void*>(hooks.AsComponent(view_)) : nullptr;
  const std::weak_ptr<char> alive = alive_;
  IEPendingLoads::FinishFor(bitmap_, view);
  return !alive.expired();
}

void TDudarEzProc::SaveUndo(TIEUndoSource source) { saveUndo(source, std::string()); }

void TDudarEzProc::saveUndo(TIEUndoSource source, const std::string& caption) {
  if (callDepth_ == 0 && !finishPendingLoads()) return;
  // The caption goes in with the step: the handler may save steps of its own.
  if (!saveEntry(undo_, source, caption)) return;
  // Through a copy: the handler may free this component, and the event with
  // it; the operation it runs in then ends at once.
  if (auto handler = OnSaveUndo) {
    const std::weak_ptr<char> life = alive_;
    const int32_t frames = callDepth_;
    handler(this, source);
    if (life.expired() && frames > 0) throw TComponentGone{frames};
  }
}

void TDudarEzProc::SaveRedo(TIEUndoSource source) {
  if (callDepth_ == 0 && !finishPendingLoads()) return;
  saveEntry(redo_, source, std::string());
}

void TDudarEzProc::restoreEntry(std::vector<Entry>& list, int32_t position, bool addRedo) {
  if (position < 0) ListIndexError(position);
  if (!PrepareBitmap(IEProcAllFormats) || position >= static_cast<int32_t>(list.size())) return;
  const size_t index = list.size() - position - 1;
  const TIEUndoSource source = list[index].Source;
  // The view's hooks run its handlers, which may clear or trim the lists or
  // free this component: what is restored is held here.
  const std::weak_ptr<char> alive = alive_;
  if (addRedo) SaveRedo(source);  // may trim only the redo side
  if (alive.expired() || index >= list.size()) return;
  const std::shared_ptr<TIEBitmap> image = list[index].Image;
  const std::shared_ptr<TMemoryStream> stream = list[index].Stream;
  const int32_t layer = list[index].LayerIndex;
  auto& hooks = IEProcViewHooks();
  if (image) {
    const bool toLayer = view_ && layer >= 0 && hooks.RestoreLayer && hooks.RestoreLayer(view_, layer, image.get());
    if (alive.expired()) return;
    if (!toLayer) bitmap_->Assign(image.get());
    Update();
  } else if (stream && view_ && hooks.RestoreState) {
    stream->SetPosition(0);
    hooks.RestoreState(view_, source, *stream);
  }
}

void TDudarEzProc::Undo(bool addRedo) { UndoAt(0, addRedo); }
void TDudarEzProc::UndoAt(int32_t position, bool addRedo) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  restoreEntry(undo_, position, addRedo);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}
void TDudarEzProc::Redo() { RedoAt(0); }
void TDudarEzProc::RedoAt(int32_t position) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  restoreEntry(redo_, position, false);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

TIEUndoSource TDudarEzProc::GetUndoSource(int32_t index) const {
  return (index >= 0 && index < UndoCount()) ? undo_[index].Source : ieuUnknown;
}
TIEUndoSource TDudarEzProc::GetRedoSource(int32_t index) const {
  return (index >= 0 && index < RedoCount()) ? redo_[index].Source : ieuUnknown;
}
std::string TDudarEzProc::UndoCaption(int32_t index) const {
  return (index >= 0 && index < UndoCount()) ? undo_[index].Caption : std::string();
}
std::string TDudarEzProc::RedoCaption(int32_t index) const {
  return (index >= 0 && index < RedoCount()) ? redo_[index].Caption : std::string();
}

void TDudarEzProc::ClearUndoAt(int32_t position) {
  if (position < 0) ListIndexError(position);
  if (position >= UndoCount()) return;
  undo_.erase(undo_.begin() + (undo_.size() - position - 1));
}

void TDudarEzProc::ClearUndo() { undo_.clear(); }
void TDudarEzProc::ClearRedo() { redo_.clear(); }
void TDudarEzProc::ClearLastRedo() {
  if (!redo_.empty()) redo_.pop_back();
}

// ---------------------------------------------------------------------------
// Canvas operations
// ---------------------------------------------------------------------------
TRect IEGetOpaqueBounds(TIEBitmap* bitmap) {
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  TRect r{0, 0, w - 1, h - 1};
  TIEBitmap* alpha = bitmap->FittedAlpha();
  if (!alpha) return r;
  int32_t left = w, right = -1, top = h, bottom = -1;
  TIEScanlineAccessScope access(*alpha, iesRead);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = alpha->Scanline(y);
    int32_t first = 0;
    while (first < w && row[first] == 0) ++first;
    if (first == w) continue;
    int32_t last = w - 1;
    while (row[last] == 0) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, y);
    bottom = y;
  }
  // Nothing opaque: Left past Right (and Top past Bottom), which crops nothing.
  return TRect{left, top, right, bottom};
}

void TDudarEzProc::ImageResize(int32_t newWidth, int32_t newHeight, uint8_t horizontalAlign, uint8_t verticalAlign,
                               int32_t fillAlpha) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (!PrepareBitmap(IEProcAllFormats)) return;
    if (newWidth < 1 || newHeight < 1) return;
    if (bitmap_->GetWidth() == newWidth && bitmap_->GetHeight() == newHeight) return;
    // The container drops a picture whose new canvas it cannot allocate: a
    // canvas past the library's picture limit is refused before it is tried.
    if (!IEPixelBudget(newWidth, newHeight) &&
        int64_t{newWidth} * newHeight > int64_t{bitmap_->GetWidth()} * bitmap_->GetHeight()) {
      abortReason_ = pastPictureLimit(newWidth, newHeight);
      return;
    }
    if (AutoUndo) snapshot(Format("ImageResize %d,%d", newWidth, newHeight));
    if (bitmap_->GetWidth() < 2 && bitmap_->GetHeight() < 2) {
      const TPictureMark mark = markPicture();
      Clear();
      keepPicture(mark);  // its finish events ran handlers
    }
    // An alpha value is a byte: below 0 is transparent, not a wrapped 251.
    fillAlpha = std::clamp(fillAlpha, 0, 255);
    if (fillAlpha < 255) bitmap_->GetAlphaBitmap();
    bitmap_->ResizeCanvas(newWidth, newHeight, static_cast<double>(Background()), fillAlpha,
                          horizontalAlign <= 2 ? horizontalAlign : 0, verticalAlign <= 2 ? verticalAlign : 0);
    Update();
    FinishWork();
  } catch (const TPictureReplaced&) {
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzProc::Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (!PrepareBitmap(IEProcAllFormats)) return;
    const int32_t w = bitmap_->GetWidth(), h = bitmap_->GetHeight();
    // Only the part inside the picture is kept; an empty part changes nothing.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, w - 1);
    y2 = std::min(y2, h - 1);
    if (x2 < x1 || y2 < y1) return;
    if (x1 == 0 && y1 == 0 && x2 == w - 1 && y2 == h - 1) return;
    if (AutoUndo) snapshot("Crop");
    const int32_t cw = x2 + 1 - x1, ch = y2 + 1 - y1;
    TIEBitmap part(cw, ch, bitmap_->GetPixelFormat());
    if (part.IsUnallocated()) return;
    bitmap_->ClonePaletteInto(&part);
    bitmap_->CopyRegionTo(&part, x1, y1, 0, 0, cw, ch);
    // The channel's part is taken before the picture shrinks: the picture's
    // copy cuts its channel to the top left corner.
    std::unique_ptr<TIEBitmap> partAlpha;
    if (TIEBitmap* alpha = bitmap_->FittedAlpha()) {
      partAlpha = std::make_unique<TIEBitmap>(cw, ch, ie8g);
      if (partAlpha->IsUnallocated()) return;
      alpha->CopyRegionTo(partAlpha.get(), x1, y1, 0, 0, cw, ch);
      partAlpha->SetAllOpaque(alpha->GetAllOpaque());
    }
    bitmap_->CopyImageFrom(part);
    if (TIEBitmap* alpha = partAlpha ? bitmap_->AlphaChannel() : nullptr) alpha->CopyImageFrom(*partAlpha);
    Update();
    FinishWork();
  } catch (const TPictureReplaced&) {
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzProc::CropTransparentBorder() try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (!PrepareBitmap(IEProcAllFormats)) return;
    const bool saved = AutoUndo;
    AutoUndo = false;
    try {
      CropRect(IEGetOpaqueBounds(bitmap_));
    } catch (const TComponentGone&) {
      throw;
    } catch (...) {
      AutoUndo = saved;
      throw;
    }
    AutoUndo = saved;
  } catch (const TPictureReplaced&) {
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzProc::Clear() try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (!PrepareBitmap(IEProcAllFormats)) return;
    if (AutoUndo) snapshot("Clear");
    bitmap_->Fill(static_cast<double>(Background()));
    Update();
    FinishWork();
  } catch (const TPictureReplaced&) {
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzProc::Fill(TRGB colour) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    TIEBitmap* work = nullptr;
    std::unique_ptr<TIEBitmap> copy;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TIEMask* mask = nullptr;
    if (!BeginImageOperation(IEProcAllFormats, "Fill", work, copy, x1, y1, x2, y2, mask)) return;
    const TIEMask* selection = nullptr;
    TRect box{};
    viewSelection(selection, box);
    // A selection's box is filled in a copy already; the whole picture is
    // filled apart while a progress handler may end the fill half-way.
    const TIEBitmapPixelFormat fmt = work->GetPixelFormat();
    TPictureWrite out(*this, copy || (OnProgress && fmt == ie24RGB), copy ? TSeed::Nothing : TSeed::Pixels);
    if (!copy) work = &out.Target();
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, work->GetWidth());
    y2 = std::min(y2, work->GetHeight());
    if (x2 > x1 && y2 > y1) {
      if (fmt == ie24RGB) {
        IEProgressSender report(this, progressEvent());
        const int32_t rows = y2 - y1;
        for (int32_t y = y1; y < y2; ++y) {
          uint8_t* row = work->Scanline(y);
          for (int32_t x = x1; x < x2; ++x) std::memcpy(row + 3 * static_cast<size_t>(x), &colour, 3);
          report.Always(IETruncPercent((y - y1 + 1) * 100.0 / rows));
        }
      } else if (fmt == ie1g) {
        const bool on = colour.r != 0;
        for (int32_t y = y1; y < y2; ++y) {
          uint8_t* row = work->Scanline(y);
          for (int32_t x = x1; x < x2; ++x) {
            const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
            if (on)
              row[x >> 3] |= m;
            else
              row[x >> 3] &= static_cast<uint8_t>(~m);
          }
        }
      }
    }
    if (copy) {
      // The copy goes back through the mask it was cut by: a handler that
      // changed the selection or its view ends the fill instead.
      out.Check();
      const TIEMask* now = nullptr;
      TRect nowBox{};
      viewSelection(now, nowBox);
      if (now != selection || nowBox != box) {
        abortReason_ = "the selection was changed by an event handler while the operation ran";
        throw TPictureReplaced{};
      }
    } else if (!out.Commit(false)) {
      return;
    }
    EndImageOperation(std::move(copy), mask);
    FinishWork();
  } catch (const TPictureReplaced&) {
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

// ---------------------------------------------------------------------------
// Resampling
// ---------------------------------------------------------------------------
void TDudarEzProc::Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (!PrepareBitmap(IEProcAllFormats)) return;
    if (bitmap_->GetWidth() == 0 || bitmap_->GetHeight() == 0) return;
    if (newWidth < 0 && newHeight < 0) return;
    if (AutoUndo) snapshot(Format("Resample %d,%d", newWidth, newHeight));
    int32_t w = 0, h = 0;
    const bool ownStorage = !bitmap_->GetWrapsMemory() && !bitmap_->WrapsTBitmap() && !bitmap_->IsAlphaChannel();
    // In place, a progress handler ending the operation half-way would leave
    // the picture half overwritten: with one, the result is made apart.
    if (ownStorage && !OnProgress && ResampleSize(newWidth, newHeight, w, h) &&
        IEResampleInPlace(bitmap_, w, h, filter, this, progressEvent())) {
      const TPictureMark mark = markPicture();
      FinishWork();  // the end of the resampling, as ResampleInto reports it
      keepPicture(mark);
      Update();
      FinishWork();
      return;
    }
    // ResampleInto's work, on the picture as prepared above.
    TPictureWrite out(*this, true, TSeed::Nothing);
    if (!ResampleSize(newWidth, newHeight, w, h) || !out.Target().Allocate(w, h, bitmap_->GetPixelFormat())) return;
    ResampleBitmap(bitmap_, &out.Target(), filter, this, progressEvent());
    FinishWork();  // the end of the resampling, as ResampleInto reports it
    if (!out.Commit(true)) return;
    Update();
    FinishWork();
  } catch (const TPictureReplaced&) {
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

bool TDudarEzProc::ResampleSize(int32_t newWidth, int32_t newHeight, int32_t& width, int32_t& height) {
  const int64_t W = bitmap_->GetWidth(), H = bitmap_->GetHeight();
  if (W < 1 || H < 1 || (newWidth < 0 && newHeight < 0)) return false;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // -1 keeps the picture's proportions from the other side as it comes out:
  // a height of 0 keeps the height, hence the width (not the 0 as asked).
  const int64_t heightAsked = newHeight == 0 ? H : std::llabs(static_cast<int64_t>(newHeight));
  int64_t w = newWidth == -1 ? heightAsked * W / H : (newWidth == 0 ? W : std::llabs(static_cast<int64_t>(newWidth)));
  w = std::clamp<int64_t>(w, 1, kMax);
  int64_t h = newHeight == -1 ? H * w / W : (newHeight == 0 ? H : std::llabs(static_cast<int64_t>(newHeight)));
  h = std::clamp<int64_t>(h, 1, kMax);
  // As a resized canvas: a size past the library's picture limit is refused
  // before its pixels are made (in memory or a temporary file).
  if (!IEPixelBudget(w, h) && w * h > W * H) {
    abortReason_ = pastPictureLimit(w, h);
    return false;
  }
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

std::string TDudarEzProc::pastPictureLimit(int64_t width, int64_t height) {
  return "a picture of " + std::to_string(width) + "x" + std::to_string(height) +
         " would exceed the largest picture the library makes (" + std::to_string(kIEMaxPixels) + " pixels)";
}

void TDudarEzProc::ResampleInto(TIEBitmap* destination, int32_t newWidth, int32_t newHeight, TResampleFilter filter) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  try {
    if (!destination || !PrepareBitmap(IEProcAllFormats)) return;
    int32_t w = 0, h = 0;
    if (!ResampleSize(newWidth, newHeight, w, h)) return;
    THeldChanges held(StoreOf(destination));
    // A progress handler may reallocate or free the destination as well;
    // the working picture as the destination is the source too.
    const bool own = destination == bitmap_;
    const std::weak_ptr<void> destinationLife = destination->LifeToken();
    TPictureWrite out(*this, static_cast<bool>(OnProgress) || own, TSeed::Nothing, destination);
    if (!out.Target().Allocate(w, h, bitmap_->GetPixelFormat())) return;
    ResampleBitmap(bitmap_, &out.Target(), filter, this, progressEvent());
    // A caller's destination freed by a handler is not read again.
    if (destinationLife.expired()) throw TPictureReplaced{};
    if (!out.Commit(true)) return;
    held.Release();
    if (own) Update();
    FinishWork();
  } catch (const TPictureReplaced&) {
    if (call.Nested()) throw;
    abandonOperation();
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}
