#include "imaging/io/image_io.h"
#include "imaging/io/progress_percent.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "imaging/core/pending_loads.h"
#include "imaging/core/library_startup.h"
#include "imaging/core/quantizer.h"
#include "imaging/core/resample.h"
#include "platform/metafile_player.h"
#include "imaging/io/format_table.h"
#include "imaging/io/io_threads_internal.h"
#include "imaging/io/no_picture_internal.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/formats/scanline_convert.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/image_control.h"
#include "platform/runtime.h"

bool UseCmykProfile = true;
bool IEEnableCms = false;
int32_t MetafileMaxSize = kMetafileMaxSide;
std::string DebugLogFileName;
bool AviLibraryOpen = false;
bool BufferedReadSwitch = false;
std::function<void(TDudarEzIO& io, const std::string& url)> IELoadFromUrlProc;

// ---------------------------------------------------------------------------
// Operation table
// ---------------------------------------------------------------------------
namespace {
// Operations replaced or removed while one of them runs (a handler may
// register formats) live until the outermost call returns.
std::array<std::unique_ptr<TIOFormatOps>, ioftBuiltInCount>& opsTable() {
  static std::array<std::unique_ptr<TIOFormatOps>, ioftBuiltInCount> table;
  return table;
}
}  // namespace

void IERegisterFormatOps(TIOFileType type, TIOFormatOps ops) {
  if (type <= 0 || type >= ioftBuiltInCount) return;
  TKeepAlive::Retire(std::exchange(opsTable()[type], std::make_unique<TIOFormatOps>(std::move(ops))));
}

void IEUnregisterFormatOps(TIOFileType type) {
  if (type <= 0 || type >= ioftBuiltInCount) return;
  TKeepAlive::Retire(std::move(opsTable()[type]));
}

const TIOFormatOps* IEFormatOps(TIOFileType type) {
  if (type <= 0 || type >= ioftBuiltInCount) return nullptr;
  return opsTable()[type].get();
}

bool IEFormatLoadsFiles(TIOFileType type) {
  const TIOFormatOps* ops = IEFormatOps(type);
  return ops && (ops->LoadFromFile || ops->Read);
}

bool IEFormatLoadsStreams(TIOFileType type) {
  const TIOFormatOps* ops = IEFormatOps(type);
  return ops && (ops->LoadFromStream || ops->Read);
}

bool IEFormatSaves(TIOFileType type) {
  const TIOFormatOps* ops = IEFormatOps(type);
  return ops && (ops->SaveToFile || ops->Write || ops->SaveToStream);
}

bool IEFormatSavesStreams(TIOFileType type) {
  const TIOFormatOps* ops = IEFormatOps(type);
  return ops && (ops->SaveToStream || ops->Write);
}

// ---------------------------------------------------------------------------
// Unit start-up
// ---------------------------------------------------------------------------
namespace {
std::vector<std::function<void()>>& startupSteps() {
  static std::vector<std::function<void()>> steps;
  return steps;
}
}  // namespace

void IEAddImageIOStartupStep(std::function<void()> init) {
  if (init) startupSteps().push_back(std::move(init));
}

void IERegisterImageIOStartup() { IERegisterStartupStep(iesImageIO, DudarEzIOModuleInit, DudarEzIOModuleDone); }

void DudarEzIOModuleInit() {
  GifLzwDecodeProc = GifLzwDecode;
  GifLzwEncodeProc = GifLzwEncode;
  IETempDirectory.clear();
  BuildFormatRegistry();
  IERegisterFormatFilters();
  IELoadFromUrlProc = [](TDudarEzIO& io, const std::string& url) { io.LoadFromUrl(url); };
  for (const auto& step : startupSteps()) step();
  AviLibraryOpen = false;
  IEEnableCms = false;
  QuantizerMethod = -1;
  QuantizerSampling = -1;
  BufferedReadSwitch = false;
  UseCmykProfile = true;
  IEInstallCmykProfileConverters();
  MetafileMaxSize = kMetafileMaxSide;
}

void DudarEzIOModuleDone() {
  IERemoveCmykProfileConverters();
  IEFreeCmykProfile();
  FreeFormatRegistry();
  AviLibraryOpen = false;
}

void DebugLog(const std::string& message) {
  if (DebugLogFileName.empty()) return;
  if (FILE* f = std::fopen(DebugLogFileName.c_str(), "a")) {
    const TDateTime now = Now();
    const std::string line = DateToStr(now) + " " + TimeToStr(now) + " : " + message + "\n";
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

void DudarEzIOEmptyHook() {}

void TIOProgressRecord::ReportCounter() const {
  if (OnProgress) OnProgress(Sender, ProgressPercent(Counter, Step));
}

// ---------------------------------------------------------------------------
// Component
// ---------------------------------------------------------------------------
TDudarEzIO::TDudarEzIO(TComponent* owner) : TComponent(owner), params_(this) {
  ownedBitmap_ = std::make_unique<TIEBitmap>();
  ieBitmap_ = ownedBitmap_.get();
  ownsBitmap_ = true;
  ProgressHook = [this](TObject* sender, int32_t per) { FireProgress(sender, per); };
  // Another component about to work on the picture this component loads
  // into, or on its view, lets the load end first.
  IEPendingLoads::Register(this, [this](const void* picture, const void* view, bool writersOnly) {
    if (IsIOThreadCaller() || IEOnIOThread()) return;
    if (writersOnly) {
      if (picture == ieBitmap_ || IOThreadWorksOnStore(picture)) WaitForIOThreads(false);
      return;
    }
    const bool concerns =
        (view && attachedView_ && attachedView_->LinkComponent() == view) ||
        (picture && (picture == ieBitmap_ || (attachedView_ && picture == attachedView_->LinkIEBitmap())));
    if (concerns) finishPendingLoad();
  });
}

TDudarEzIO::~TDudarEzIO() {
  // Freed by a handler on one of its own threads: those threads are let go
  // first, so a host's wait for them (a finish the Unregister below waits
  // for) ends.
  const bool ownThread = IsIOThreadCaller();
  if (ownThread) abandonIOThreads();
  IEPendingLoads::Unregister(this);
  if (!ownThread) WaitForIOThreads(false);
  // A load abandoned here is not delivered: the closes below wait for none.
  avi_.reset();
  // A destructor cannot report a failed close; the output is then removed.
  try {
    if (psOutput_) closePageOutput(psOutput_);
  } catch (...) {
  }
  try {
    if (pdfOutput_) closePageOutput(pdfOutput_);
  } catch (...) {
  }
  if (attachedView_ && viewCallbackHandle_ != -1) attachedView_->LinkRemoveBitmapChange(viewCallbackHandle_);
  forgetView();
  // Freed by a handler amid a call: the picture's notifications that call
  // held are not left held for good.
  if (callDepth_ > 0) dropPictureHold(true);
}

std::string TDudarEzIO::wide(const std::u16string& s) { return Utf16ToUtf8(s); }

TDudarEzIO::TRunningCall::TRunningCall(TDudarEzIO& io) : io_(io), life_(io.alive_) {
  // While a queued operation runs, the working picture and the parameters
  // are its thread's to read and write: a call the host makes meanwhile (a
  // stream save, a header read) first lets every queued operation end and
  // takes a background load's result, so it never sees a half-read picture
  // nor writes what a thread reads.
  if (!io_.finishPendingLoad()) {
    gone_ = true;
    return;
  }
  io_.forgetFreedPicture();
  // Nor does it write (or read) a picture another component's queued load
  // or save still works on: a save of the view's picture on a thread reads
  // what this call may reallocate.
  IEFinishOthersOnPicture(io_.ieBitmap_);
  if (io_.callDepth_++ == 0) io_.imageReplaced_ = false;
  io_.holdPictureChanges();
}

TDudarEzIO::TRunningCall::~TRunningCall() noexcept(false) {
  if (Gone() || --io_.callDepth_ > 0) return;
  // The host hears of the change here, once, now that the call's own writes
  // are done; a handler may replace the picture from there, which is
  // followed at once.
  frame_.Finish([this] {
    io_.dropPictureHold(true);
    if (life_.expired()) return;
    if (std::exchange(io_.imageReplaced_, false) && io_.attachedImage_) io_.imagePictureChanged();
    if (life_.expired()) return;
    io_.tellHeldViewDpi();
  });
}

bool TDudarEzIO::holdViewDpiNotice(bool x) {
  if (callDepth_ == 0) return false;
  heldDepth_ = heldDpiX_ || heldDpiY_ ? std::min(heldDepth_, callDepth_) : callDepth_;
  (x ? heldDpiX_ : heldDpiY_) = true;
  return true;
}

void TDudarEzIO::tellHeldViewDpiBeforeEvents() {
  // A nested call (a save from a handler of a load) tells only what it or a
  // call inside it held: the outer call's reader may still be writing.
  if ((!heldDpiX_ && !heldDpiY_) || callDepth_ > heldDepth_) return;
  const std::weak_ptr<char> life = alive_;
  const int32_t frames = callDepth_;
  tellHeldViewDpi();
  if (life.expired() && frames > 0) throw TComponentGone{frames};
}

void TDudarEzIO::tellHeldViewDpi() {
  const std::weak_ptr<char> life = alive_;
  // The view's handlers may free this component, or set a resolution again.
  if (std::exchange(heldDpiX_, false) && attachedView_) attachedView_->LinkSetDpiX(params_.DpiX);
  if (life.expired()) return;
  if (std::exchange(heldDpiY_, false) && attachedView_) attachedView_->LinkSetDpiY(params_.DpiY);
}

TGraphic* TDudarEzIO::pictureGraphic() const {
  if (vclBitmap_) return vclBitmap_;
  // A picture kept in a class-library bitmap of its own: that bitmap's change
  // notification is a handler like any other, and would otherwise run amid
  // the load (on every SetSize of an allocation).
  if (ieBitmap_ && ieBitmap_->Location() == ieTBitmap) return ieBitmap_->BitmapStore();
  return nullptr;
}

void TDudarEzIO::holdPictureChanges() {
  TGraphic* const picture = pictureGraphic();
  if (callDepth_ == 0 || heldPicture_ == picture) return;
  dropPictureHold(true);
  heldPicture_ = picture;
  if (heldPicture_) {
    heldLife_ = heldPicture_->LifeToken();
    heldPicture_->HoldChanges();
  }
}

void TDudarEzIO::dropPictureHold(bool alive) {
  TGraphic* held = std::exchange(heldPicture_, nullptr);
  // A graphic freed under the call (a picture replaced by its owner) has
  // nothing left to release.
  if (held && alive && !std::exchange(heldLife_, {}).expired()) held->ReleaseChanges();
}

void TDudarEzIO::checkAfterHandler(TIEBitmap* before, uint64_t generation, const std::weak_ptr<void>& beforeLife) {
  // A picture the handler freed is forgotten at once: nothing reads it
  // again, the working picture included.
  const bool freed = before && beforeLife.expired();
  if (freed && ieBitmap_ == before) ieBitmap_ = nullptr;
  // Only while a filter works on the picture; a nested call's handlers are
  // checked, the finish event's own are not.
  if (filterDepth_ == 0 || callDepth_ == finishingDepth_) return;
  bool replaced = freed || imageReplaced_ || ieBitmap_ != before;
  // A handler may have resized the class-library bitmap behind the picture:
  // the size query re-reads it.
  if (!replaced && before) {
    (void)before->Width();
    replaced = before->StorageGeneration() != generation;
  }
  if (!replaced) return;
  targetReplaced_ = true;
  aborting_ = true;
  AbortReason = "the picture was replaced by an event handler while it was being loaded or saved";
  throw TPictureReplaced{};
}

void TDudarEzIO::forgetView() {
  if (attachedViewComponent_) RemoveFreeNotification(attachedViewComponent_);
  attachedViewComponent_ = nullptr;
  attachedView_ = nullptr;
  viewCallbackHandle_ = -1;
}

void TDudarEzIO::dropOwnedBitmap() {
  if (ownsBitmap_ && ownedBitmap_) {
    if (ieBitmap_ == ownedBitmap_.get()) ieBitmap_ = nullptr;
    // A running call may still be writing it.
    TKeepAlive::Retire(std::move(ownedBitmap_));
  }
}

void TDudarEzIO::ownNewBitmap() {
  vclBitmap_ = nullptr;
  dropOwnedBitmap();
  ownedBitmap_ = std::make_unique<TIEBitmap>();
  ieBitmap_ = ownedBitmap_.get();
  ownsBitmap_ = true;
}

void TDudarEzIO::viewGone() {
  // A background load still reads into its own picture: it ends first, its
  // result going with the view.
  if (backgroundPicture_) {
    WaitForIOThreads(true);
    backgroundPicture_ = nullptr;
    backgroundHold_.reset();
  }
  dropPictureHold(false);
  forgetView();
  // The view's picture, or the class-library bitmap an owned one wraps, is
  // freed with the view: a later load must not write into it.
  ownNewBitmap();
}

void TDudarEzIO::forgetImage() {
  if (attachedImage_) {
    // The control's picture outlives its component part (and a replaced
    // graphic is kept while a call runs): its hold can be released.
    if (heldPicture_ == vclBitmap_) dropPictureHold(true);
    attachedImage_->UnlinkPictureChange(this);
    RemoveFreeNotification(attachedImage_);
  }
  attachedImage_ = nullptr;
}

void TDudarEzIO::imagePictureChanged() {
  // Follows at once rather than at the next load or save: a size or pixel
  // query in between would otherwise read the freed bitmap. Another kind of
  // graphic is not turned into a bitmap from within its own change
  // notification; the next operation does that.
  auto* current = dynamic_cast<TBitmap*>(attachedImage_->Picture().Graphic());
  if (current == vclBitmap_) return;
  if (handlerDepth_ > 0) {
    // Replaced by a handler while a call works on the old bitmap, which is
    // kept alive meanwhile: the call ends with its reason, and the new one
    // is followed once the outermost call returns.
    imageReplaced_ = true;
    return;
  }
  if (heldPicture_ == vclBitmap_) {
    // Releasing runs the host's change handlers: they may free this
    // component or replace the picture again.
    const std::weak_ptr<char> alive = alive_;
    dropPictureHold(true);
    if (alive.expired() || !attachedImage_) return;
    current = dynamic_cast<TBitmap*>(attachedImage_->Picture().Graphic());
  }
  vclBitmap_ = current;
  holdPictureChanges();
  if (!ieBitmap_) return;
  if (current)
    ieBitmap_->WrapTBitmap(current, true);
  else
    ieBitmap_->ReleaseStorage(true);
}

void TDudarEzIO::followImageBitmap() {
  if (!attachedImage_) return;
  if (imageReplaced_) return;  // followed when the outermost call returns
  TBitmap* current = &attachedImage_->PictureBitmap();
  if (current != vclBitmap_) {
    if (heldPicture_ == vclBitmap_) {
      const std::weak_ptr<char> alive = alive_;
      dropPictureHold(true);
      if (alive.expired() || !attachedImage_) return;
      current = &attachedImage_->PictureBitmap();
    }
    vclBitmap_ = current;
    if (ieBitmap_) ieBitmap_->WrapTBitmap(vclBitmap_, true);
    holdPictureChanges();
  }
}

void TDudarEzIO::forgetFreedPicture() {
  if (attachedGone()) ieBitmap_ = nullptr;
}

void TDudarEzIO::AttachBitmap(TIEBitmap* bitmap) {
  // The pending load's thread writes the picture this replaces; a queued
  // save reads it.
  if (!finishPendingLoad()) return;
  // The picture this component owns (its own or the wrapper of an attached
  // TImage or view) is already the working one: dropping it would free what
  // is then attached. Its alpha channel would go with it, so that attach is
  // refused.
  if (bitmap && ownsBitmap_ && ownedBitmap_) {
    if (bitmap == ownedBitmap_.get() && bitmap == ieBitmap_) return;
    if (bitmap == ownedBitmap_->AlphaChannel()) {
      aborting_ = true;
      AbortReason = "the alpha channel of the component's own picture cannot be attached in its place";
      return;
    }
  }
  // A nil attach with a view or a TImage attached changes nothing: without the
  // view's callback the working picture would stay one the view later frees.
  if (!bitmap && (attachedView_ || attachedImage_)) return;
  if (attachedView_ && viewCallbackHandle_ != -1) {
    attachedView_->LinkRemoveBitmapChange(viewCallbackHandle_);
    viewCallbackHandle_ = -1;
  }
  if (heldPicture_ == vclBitmap_) dropPictureHold(true);
  vclBitmap_ = nullptr;
  dropOwnedBitmap();
  ownsBitmap_ = false;
  ieBitmap_ = bitmap;
  attachedLife_ = bitmap ? bitmap->LifeToken() : std::weak_ptr<void>();
  if (bitmap) {
    forgetView();
    forgetImage();
  }
}

void TDudarEzIO::SetAttachedTImage(TImage* image) {
  if (!finishPendingLoad()) return;
  dropPictureHold(true);
  if (attachedView_ && viewCallbackHandle_ != -1) {
    attachedView_->LinkRemoveBitmapChange(viewCallbackHandle_);
    viewCallbackHandle_ = -1;
  }
  if (image != attachedImage_) forgetImage();
  if (!image) {
    // Only pixels of this component's own are released: a container the
    // caller attached keeps its picture.
    vclBitmap_ = nullptr;
    if (ownsBitmap_ && ieBitmap_) ieBitmap_->ReleaseStorage(true);
    return;
  }
  forgetView();
  // A container of our own wraps the control's bitmap, so a container of
  // the caller's or of a view keeps its pixels.
  ownNewBitmap();
  attachedImage_ = image;
  vclBitmap_ = &image->PictureBitmap();
  ieBitmap_->WrapTBitmap(vclBitmap_, true);
  FreeNotification(image);
  image->LinkPictureChange(this, [this] { imagePictureChanged(); });
}

void TDudarEzIO::SetAttachedDudarEz(TIEIOViewLink* view) {
  if (!finishPendingLoad()) return;
  dropPictureHold(true);
  if (attachedView_ && viewCallbackHandle_ != -1) attachedView_->LinkRemoveBitmapChange(viewCallbackHandle_);
  forgetView();
  forgetImage();
  vclBitmap_ = nullptr;
  dropOwnedBitmap();
  if (!view) {
    ownNewBitmap();
    return;
  }
  if (TIEBitmap* b = view->LinkIEBitmap()) {
    ieBitmap_ = b;
    ownsBitmap_ = false;
  } else {
    ownedBitmap_ = std::make_unique<TIEBitmap>();
    ieBitmap_ = ownedBitmap_.get();
    ownsBitmap_ = true;
    vclBitmap_ = view->LinkTBitmap();
    if (vclBitmap_) ieBitmap_->WrapTBitmap(vclBitmap_, false);
  }
  attachedView_ = view;
  attachedViewComponent_ = view->LinkComponent();
  if (attachedViewComponent_) FreeNotification(attachedViewComponent_);
  viewCallbackHandle_ = view->LinkRegisterBitmapChange([this](bool destroying) { ViewBitmapChanged(destroying); });
}

void TDudarEzIO::ViewBitmapChanged(bool destroying) {
  if (!attachedView_) return;
  if (destroying) {
    viewGone();
    return;
  }
  // A background load keeps its own picture; the view's is taken again when
  // the result is delivered.
  if (backgroundPicture_) return;
  // A queued save reads the picture and the parameters changed here.
  if (IEPendingLoads::AnyQueued()) WaitForIOThreads(false);
  // The view's previous bitmap may be gone already (its life token tells);
  // one still alive must not stay held for good. Releasing it runs the
  // host's change handlers, which may detach the view or free this component.
  const std::weak_ptr<char> alive = alive_;
  dropPictureHold(true);
  if (alive.expired() || !attachedView_) return;
  vclBitmap_ = attachedView_->LinkTBitmap();
  if (ownsBitmap_) {
    if (ieBitmap_ && vclBitmap_) ieBitmap_->WrapTBitmap(vclBitmap_, false);
  } else if (TIEBitmap* b = attachedView_->LinkIEBitmap()) {
    ieBitmap_ = b;
    vclBitmap_ = nullptr;
  }
  // Once the picture is the view's current one.
  holdPictureChanges();
  if (alive.expired() || !attachedView_) return;
  // Each setting may run a handler: both are read first. A resolution the
  // parameters hold for the view and have not told it yet (a load's, told
  // when its call ends) is newer than the view's: a layered load that adds
  // the view's layers keeps the file's resolution.
  const bool takeX = !heldDpiX_, takeY = !heldDpiY_;
  const auto dpiX = attachedView_->LinkDpiX(), dpiY = attachedView_->LinkDpiY();
  if (takeX) params_.SetDpiX(dpiX);
  if (alive.expired()) return;
  if (takeY) params_.SetDpiY(dpiY);
}

void TDudarEzIO::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The view is going away: forget it without calling into it.
  if (operation == opRemove && attachedView_ && component == attachedViewComponent_) {
    dropPictureHold(false);
    attachedView_ = nullptr;
    attachedViewComponent_ = nullptr;
    viewCallbackHandle_ = -1;
    ownNewBitmap();
  }
  if (operation == opRemove && attachedImage_ && component == attachedImage_) {
    // The control's bitmap goes with it: a later load must not write into it.
    attachedImage_ = nullptr;
    ownNewBitmap();
  }
}

TColor TDudarEzIO::Background() const { return attachedView_ ? attachedView_->LinkBackground() : BackgroundColor; }

void TDudarEzIO::SetBackground(TColor c) {
  if (!attachedView_) BackgroundColor = c;
}

void TDudarEzIO::ReceiveAcquiredBitmap(TIEBitmap* bitmap, TIOParamsVals*& params) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  PrepareBitmap();
  bool handled = false;
  DoAcquireBitmap(bitmap, handled);
  // The host took the picture itself: nothing was loaded here.
  if (handled) return;
  // The handler may have attached another picture or freed the one attached.
  PrepareBitmap();
  noteLoad();
  params = &params_;
  if (ieBitmap_ && bitmap) ieBitmap_->Assign(bitmap);
  if (AutoAdjustDPI) AdjustDPI();
  UpdateAttached();
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::DoAcquireBitmap(TIEBitmap* bitmap, bool& handled) {
  // Held while it runs: the handler may assign another one.
  const auto handler = heldHandler(OnAcquireBitmap);
  if (!handler) return;
  // The handler may free the component (a host dropping an acquisition).
  const std::weak_ptr<char> life = alive_;
  const int32_t frames = callDepth_;
  (*handler)(this, bitmap, handled);
  if (life.expired() && frames > 0) throw TComponentGone{frames};
}

void TDudarEzIO::ResetAcquireState() { AcquireCounter = 0; }

// A shown view changes only on its host's thread: what one of our threads
// has for it goes through the view's message queue.
bool TDudarEzIO::PostsToView() {
  return attachedView_ && attachedView_->LinkHasParentWindow() && IsIOThreadCaller();
}

void TDudarEzIO::FireFinishWork() {
  tellHeldViewDpiBeforeEvents();
  // The work is done: what the handlers do from here is theirs.
  const std::weak_ptr<char> life = alive_;
  struct Done {
    int32_t& depth;
    int32_t saved;
    const std::weak_ptr<char>& life;
    ~Done() {
      if (!life.expired()) depth = saved;
    }
  } done{finishingDepth_, std::exchange(finishingDepth_, callDepth_), life};
  const int32_t frames = callDepth_;
  if (ProgressHook) ProgressHook(this, 100);
  // Fired by the host outside any call, a progress handler freeing the
  // component has no call to end.
  if (life.expired()) {
    if (frames > 0) throw TComponentGone{frames};
    return;
  }
  if (LoadsInBackground()) {
    backgroundFinish_ = true;  // fired when the picture is delivered
    return;
  }
  // Held while it runs: the handler may free the component, and with it
  // the event it runs from.
  const auto handler = heldHandler(OnFinishWork);
  if (!handler) return;
  if (PostsToView()) {
    attachedView_->LinkPostMessage(IEM_FINISHWORK, 0);
    return;
  }
  (*handler)(this);
  // Called by the host outside any call, there is no call to end.
  if (life.expired() && frames > 0) throw TComponentGone{frames};
}

TBitmap* TDudarEzIO::GetBitmap() {
  if (ieBitmap_ && !attachedGone() && ieBitmap_->Location() == ieTBitmap) return ieBitmap_->GetTBitmap();
  return vclBitmap_;
}

void TDudarEzIO::FireProgress(TObject* sender, int32_t per) {
  if (!heldHandler(OnProgress) || !settleBeforeFrame()) return;
  // Held while it runs: the handler may assign another one. Taken after the
  // settling, whose delivery may have set another.
  const auto handler = heldHandler(OnProgress);
  if (!handler) return;
  if (PostsToView())
    attachedView_->LinkPostMessage(IEM_PROGRESS, per);
  else if (callDepth_ > 0)
    CallHandler([&] { (*handler)(sender, per); });
  else
    // Called by the host outside any call: a handler freeing the component
    // has no call to end.
    try {
      CallHandler([&] { (*handler)(sender, per); });
    } catch (const TComponentGone&) {
    }
}

void TDudarEzIO::SetStreamedResize(TIEStreamedResize e) {
  // The pending load's readers hold it while they read.
  if (!finishPendingLoad()) return;
  StreamedResize = e ? std::make_shared<const TIEStreamedResize>(std::move(e)) : nullptr;
}

void TDudarEzIO::SetNativePixelFormat(bool v) {
  // The pending load's or a queued save's thread reads it.
  if (!finishPendingLoad()) return;
  params_.NativePixelFormat = v;
}

void TDudarEzIO::UpdateViewDpi(int32_t dpiX, int32_t dpiY) {
  tellHeldViewDpiBeforeEvents();
  const std::weak_ptr<char> life = alive_;
  const int32_t frames = callDepth_;
  applyViewDpi(dpiX, dpiY);
  if (life.expired() && frames > 0) throw TComponentGone{frames};
}

void TDudarEzIO::applyViewDpi(int32_t dpiX, int32_t dpiY) {
  // A background load gives the view its resolution when the host takes the
  // result, from the parameters the load left.
  if (LoadsInBackground()) {
    backgroundDpi_ = true;
    return;
  }
  if (attachedView_ && attachedView_->LinkIsFullView()) attachedView_->LinkApplyDpi(dpiX, dpiY);
}

// The common frames and helpers are public: a host may call one on its own
// while a queued operation or a background load works on the picture (a
// background load into a shown view even makes its own picture the working
// one). Like every public call, each first lets that work end and takes the
// load's result, so it never writes or reads what a thread works on. False
// when the delivery's handlers freed the component; within another call of
// it, that call then ends too.
bool TDudarEzIO::settleBeforeFrame() {
  if (IsIOThreadCaller()) return true;
  // On another component's thread nothing waits: the call is refused while
  // ours work, and it is no call of this component that could end.
  if (IEOnIOThread()) return finishPendingLoad();
  // Once the threads have ended, the depth is this thread's own.
  WaitForIOThreads(false);
  const int32_t frames = callDepth_;
  if (!finishPendingLoad()) {
    if (frames > 0) throw TComponentGone{frames};
    return false;
  }
  forgetFreedPicture();
  IEFinishOthersOnPicture(ieBitmap_);
  return true;
}

// Off the component's threads, amid a background load into a shown view, the
// working picture is the thread's own: the host is given the view's picture,
// which the load's result replaces when it is delivered.
TIEBitmap* TDudarEzIO::GetIEBitmap() const {
  if (attachedGone()) return nullptr;
  if (backgroundPicture_ && attachedView_ && !const_cast<TDudarEzIO*>(this)->IsIOThreadCaller())
    if (TIEBitmap* b = attachedView_->LinkIEBitmap()) return b;
  return ieBitmap_;
}

// A queued operation's thread reads and writes the parameters: the host
// takes them once it has ended.
void TDudarEzIO::settleParams() const {
  if (!IEPendingLoads::AnyQueued() || IEOnIOThread()) return;
  const_cast<TDudarEzIO*>(this)->WaitForIOThreads(false);
}

TIOParamsVals& TDudarEzIO::Params() {
  settleParams();
  return params_;
}

const TIOParamsVals& TDudarEzIO::Params() const {
  settleParams();
  return params_;
}

void TDudarEzIO::UpdateAttached() {
  if (!settleBeforeFrame()) return;
  tellHeldViewDpiBeforeEvents();
  const std::weak_ptr<char> life = alive_;
  const int32_t frames = callDepth_;
  updateAttachedView();
  if (life.expired() && frames > 0) throw TComponentGone{frames};
}

void TDudarEzIO::updateAttachedView() {
  const std::weak_ptr<char> life = alive_;
  if (LoadsInBackground()) {
    backgroundUpdate_ = true;
    return;
  }
  if (vclBitmap_ && ieBitmap_) ieBitmap_->RemoveAlpha(false);
  if (attachedView_) {
    if (PostsToView())
      attachedView_->LinkPostMessage(IEM_UPDATE, 0);
    else
      attachedView_->LinkUpdate();
    // The update's handlers may have freed the view, and this component.
    if (life.expired() || !attachedView_) return;
    attachedView_->LinkImageChange();
  } else if (vclBitmap_) {
    // Marked modified: told once the call's own writes are done.
    vclBitmap_->NotifyChanged();
  }
}

bool TDudarEzIO::PrepareBitmap(std::initializer_list<TIEBitmapPixelFormat> allowed) {
  if (!settleBeforeFrame() || !ieBitmap_) return false;
  followImageBitmap();
  if (vclBitmap_) ieBitmap_->WrapTBitmap(vclBitmap_, false);
  // A host may have reallocated the alpha channel through AlphaChannel():
  // the writers read it with the picture's rows and columns.
  if (ieBitmap_->HasAlpha()) ieBitmap_->GetAlphaBitmap();
  if (allowed.size() == 0) return true;
  const TIEBitmapPixelFormat f = ieBitmap_->PixelFormat();
  for (TIEBitmapPixelFormat a : allowed)
    if (a == f) return true;
  return false;
}

TIOProgressRecord TDudarEzIO::MakeProgress() {
  TIOProgressRecord p;
  if (!settleBeforeFrame()) return p;
  p.OnProgress = ProgressHook;
  p.Sender = this;
  p.Aborting = &aborting_;
  AbortReason.clear();
  p.AbortReason = &AbortReason;
  return p;
}

TIOProgressRecord TDudarEzIO::MakeInfoProgress() {
  TIOProgressRecord p;
  if (!settleBeforeFrame()) return p;
  p.Aborting = &aborting_;
  AbortReason.clear();
  p.AbortReason = &AbortReason;
  return p;
}

void TDudarEzIO::CheckDpi() {
  if (!settleBeforeFrame()) return;
  if (params_.DpiX < 2) params_.SetDpiX(IEDefaultDpiX);
  if (params_.DpiY < 2) params_.SetDpiY(IEDefaultDpiY);
}

void TDudarEzIO::ConvertForWriter() {
  if (!settleBeforeFrame() || !ieBitmap_) return;
  const TIEBitmapPixelFormat f = ieBitmap_->PixelFormat();
  if (f != ie24RGB && f != ie1g) ieBitmap_->SetPixelFormat(ie24RGB);
}

void TDudarEzIO::AdjustDPI() try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  if (!PrepareBitmap()) return;
  const int32_t dpiX = params_.DpiX, dpiY = params_.DpiY;
  if (dpiX == dpiY || dpiX <= 0 || dpiY <= 0) return;
  if (ieBitmap_->Width() == 0 || ieBitmap_->Height() == 0) return;
  // A stretch to more than this many pixels per side is refused: a file's
  // resolution fields must not make the step allocate without bound.
  constexpr long double kMaxSide = 1 << 20;
  long double w = params_.Width, h = params_.Height;
  if (h < w) {
    h = std::trunc(h / dpiY * dpiX);
  } else {
    w = std::trunc(w / dpiX * dpiY);
  }
  if (!(w >= 1 && h >= 1)) return;
  // Nor past the largest picture the library makes: a thin picture of a few
  // hundred bytes at a resolution ratio of thousands would become gigabytes.
  if (w > kMaxSide || h > kMaxSide || w * h > static_cast<long double>(kIEMaxPixels)) {
    aborting_ = true;
    AbortReason = "the picture stretched to square pixels (" + std::to_string(int64_t(w)) + "x" +
                  std::to_string(int64_t(h)) + ") would exceed the largest picture the library makes";
    return;
  }
  const int32_t newW = static_cast<int32_t>(w), newH = static_cast<int32_t>(h);
  // Everything the stretch needs is had before the picture, its alpha
  // channel or the parameters change: without the memory the picture stays
  // whole and the step fails.
  const TIEBitmapPixelFormat format = FilteredAdjustDPI ? ie24RGB : ieBitmap_->PixelFormat();
  auto scaled = std::make_unique<TIEBitmap>();
  // In the picture's own kind of storage, so that the stretched picture can
  // take its place without a copy that could fail.
  scaled->SetFileThreshold(ieBitmap_->GetFileThreshold());
  scaled->SetAllocatorKind(ieBitmap_->GetAllocatorKind());
  scaled->SetRowAlignment(ieBitmap_->RowAlignment());
  std::unique_ptr<TIEBitmap> newAlpha;
  bool allocated = scaled->Allocate(newW, newH, format);
  if (allocated && ieBitmap_->HasAlpha()) {
    newAlpha = std::make_unique<TIEBitmap>();
    allocated = newAlpha->Allocate(newW, newH, ie8g);
  }
  // The filter works on 24-bit pixels: a picture of another format is
  // converted apart, so that a stretch that cannot be made leaves it as it was.
  std::unique_ptr<TIEBitmap> source24;
  if (allocated && FilteredAdjustDPI && ieBitmap_->PixelFormat() != ie24RGB) {
    source24 = std::make_unique<TIEBitmap>();
    allocated = source24->Allocate(ieBitmap_->Width(), ieBitmap_->Height(), ie24RGB);
  }
  if (!allocated) {
    aborting_ = true;
    AbortReason = "no memory to stretch the picture to square pixels (" + std::to_string(newW) + "x" +
                  std::to_string(newH) + ")";
    return;
  }
  std::unique_ptr<TIEBitmap> alpha = ieBitmap_->DetachAlphaBitmap();
  if (FilteredAdjustDPI) {
    if (source24) source24->ConvertFrom(*ieBitmap_);
    ResampleBitmap(source24 ? source24.get() : ieBitmap_, scaled.get(), rfFastLinear, nullptr, {});
    source24.reset();
  } else {
    ieBitmap_->ClonePaletteInto(scaled.get());
    ResampleNoFilter(ieBitmap_, scaled.get(), nullptr, {});
  }
  auto noRoom = [&] {
    // The picture keeps its pixels and its alpha channel.
    if (alpha) ieBitmap_->SetAlphaBitmap(std::move(alpha));
    aborting_ = true;
    AbortReason = "no memory to stretch the picture to square pixels (" + std::to_string(newW) + "x" +
                  std::to_string(newH) + ")";
  };
  const bool ownStorage = !ieBitmap_->GetWrapsMemory() && !ieBitmap_->WrapsTBitmap() && !ieBitmap_->IsAlphaChannel();
  if (ownStorage && ieBitmap_->Location() != ieTBitmap && scaled->Location() == ieBitmap_->Location()) {
    scaled->MoveStorageTo(*ieBitmap_);
  } else if (TBitmap* store = ieBitmap_->Location() == ieTBitmap ? ieBitmap_->BitmapStore() : nullptr) {
    // A class-library bitmap (its own or the caller's) is written in place,
    // in one step: the stretched pixels are laid out in a bitmap of their own
    // first, whose copy into the picture's bitmap happens whole or not at all
    // (copied straight in, a copy without room emptied the picture).
    TBitmap laidOut;
    bool made = false;
    {
      TIEBitmap into;
      into.WrapTBitmap(&laidOut, false);
      into.Assign(scaled.get());
      made = !into.IsUnallocated() && into.Width() == newW && into.Height() == newH;
    }
    if (made) {
      laidOut.TransparentMode = store->TransparentMode;
      if (store->TransparentMode == tmFixed) laidOut.SetTransparentColor(store->TransparentColor());
      laidOut.SetTransparent(store->Transparent());
      laidOut.HandleType = store->HandleType;
      try {
        store->Assign(&laidOut);
      } catch (const Exception&) {
        made = false;
      } catch (const std::bad_alloc&) {
        made = false;
      }
    }
    if (!made || ieBitmap_->Width() != newW || ieBitmap_->Height() != newH) {
      noRoom();
      return;
    }
  } else {
    // Storage of the caller's is written in place; the copy may still find
    // no room, which is no stretch.
    ieBitmap_->Assign(scaled.get());
    if (ieBitmap_->IsUnallocated() || ieBitmap_->Width() != newW || ieBitmap_->Height() != newH) {
      noRoom();
      return;
    }
  }
  // The parameters follow only a picture that was stretched.
  if (params_.Height < params_.Width) {
    params_.Height = newH;
    params_.DpiY = dpiX;
  } else {
    params_.Width = newW;
    params_.DpiX = dpiY;
  }
  if (alpha && newAlpha) {
    ResampleNoFilter(alpha.get(), newAlpha.get(), nullptr, {});
    ieBitmap_->SetAlphaBitmap(std::move(newAlpha));
  }
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

// ---------------------------------------------------------------------------
// Stream header
// ---------------------------------------------------------------------------
int64_t TDudarEzIO::BeginStreamHeader(TStream& stream) {
  const int64_t pos = stream.Position();
  const uint8_t zero[12] = {};
  stream.WriteBuffer(zero, sizeof zero);
  return pos;
}

void TDudarEzIO::EndStreamHeader(TStream& stream, int64_t headerPos, const char* tag) {
  const int64_t end = stream.Position();
  // The header was written before what it measures: a place past that would
  // grow the stream to it (gigabytes of zeros for a far value).
  if (headerPos < 0 || headerPos > end - 12) throw EWriteError("Stream write error");
  int64_t length = end - headerPos - 12;
  if (length < 0) length = 0;
  uint8_t h[12] = {};
  std::memcpy(h, tag, std::min<size_t>(4, std::strlen(tag)));
  const uint32_t len32 = length > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(length);
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<uint8_t>(len32 >> (8 * i));
  stream.SetPosition(headerPos);
  stream.WriteBuffer(h, sizeof h);
  stream.SetPosition(end);
}

bool TDudarEzIO::ReadStreamHeader(TStream& stream, const char* tag, int64_t& length) {
  uint8_t h[12] = {};
  const int64_t got = stream.Read(h, sizeof h);
  length = 0;
  if (got != 12) return false;
  const size_t n = std::min<size_t>(4, std::strlen(tag));
  // The older PCX tag is "PCX" and a zero, with no length: the picture
  // starts after those four bytes and runs to the end of the stream.
  if (std::strcmp(tag, "PCX2") == 0 && std::memcmp(h, "PCX\0", 4) == 0) {
    length = -1;
    return true;
  }
  if (std::memcmp(h, tag, n) != 0) return false;
  for (size_t i = n; i < 5; ++i)
    if (h[i] != 0) return false;
  uint32_t len32 = 0;
  for (int i = 0; i < 4; ++i) len32 |= uint32_t(h[8 + i]) << (8 * i);
  length = len32;
  return true;
}

// ---------------------------------------------------------------------------
// Common load frames
// ---------------------------------------------------------------------------
int TDudarEzIO::RunLoadWorker(TIOFileType type, const TIOFormatOps& ops, TStream& stream, bool fromFile) try {
  TRunningCall call(*this);
  if (call.Gone()) return 0;
  noteLoad();
  // A load started from a handler of another load has its own verdict.
  struct Replaced {
    bool& flag;
    bool outer;
    std::weak_ptr<char> life;
    ~Replaced() {
      if (!life.expired()) flag = outer || flag;
    }
  } replaced{targetReplaced_, std::exchange(targetReplaced_, false), alive_};
  aborting_ = false;
  AbortReason.clear();
  if (!PrepareBitmap()) {
    RefuseNoPicture(*this);
    if (!fromFile) FireFinishWork();
    return 0;
  }
  params_.ClearMetadata();
  params_.ClearPictureFacts();
  TIOProgressRecord progress = MakeProgress();
  ieBitmap_->RemoveAlpha(false);

  int64_t headerEnd = -1;
  if (!fromFile && ops.StreamHeader != ishNone && (ops.StreamHeader == ishAlwaysProbe || StreamHeaders)) {
    const int64_t start = stream.Position();
    int64_t length = 0;
    if (ReadStreamHeader(stream, ops.StreamHeaderTag, length)) {
      const int64_t size = stream.Size();
      if (length < 0) {
        stream.SetPosition(start + 4);
      } else {
        // A length that runs past the stream is not believed.
        headerEnd = start + 12 + length <= size ? start + 12 + length : size;
      }
    } else if (ops.StreamHeader == ishAlwaysProbe) {
      stream.SetPosition(start);
    } else {
      aborting_ = true;
      AbortReason = std::string("no \"") + ops.StreamHeaderTag + "\" stream header where the picture starts";
      FireFinishWork();
      return 0;
    }
  }

  int result = 0;
  try {
    std::unique_ptr<TIEMask> mask;
    if (ops.Read) RunFilter([&] { ops.Read(*this, stream, progress, false, mask); });
    if (targetReplaced_) {
      // Nothing of this load reaches the picture a handler put in place.
      aborting_ = true;
      if (!fromFile) FireFinishWork();
      return 0;
    }
    if (ops.LoadReturnsImageCount) result = params_.ImageCount;
    if (mask) {
      if (TIEBitmap* alpha = ieBitmap_->GetAlphaBitmap()) alpha->LoadFromMask(mask.get());
    }
    if (headerEnd >= 0) stream.SetPosition(headerEnd);
    if (ops.CheckDpi) CheckDpi();
    if (AutoAdjustDPI && ops.SquarePixel) AdjustDPI();
    if (!fromFile) params_.FileName.clear();
    params_.FileType = type;
    if (fromFile ? ops.ViewDpiOnFileLoad : ops.ViewDpiOnStreamLoad) UpdateViewDpi(params_.DpiX, params_.DpiY);
    UpdateAttached();
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    if (!fromFile) FireFinishWork();
    throw;
  }
  if (!fromFile) FireFinishWork();
  return result;
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
  return 0;
}

int TDudarEzIO::LoadStreamFrame(TIOFileType type, const TIOFormatOps& ops, TStream& stream) {
  return RunLoadWorker(type, ops, stream, false);
}

int TDudarEzIO::LoadFileFrame(TIOFileType type, const TIOFormatOps& ops, const std::string& fileName) {
  if (!settleBeforeFrame()) return 0;
  std::unique_ptr<TFileStream> file;
  if (ops.OpensFileInFrame) {
    aborting_ = true;
    if (!PrepareBitmap()) {
      RefuseNoPicture(*this);
      FireFinishWork();
      return 0;
    }
    try {
      file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    } catch (const TComponentGone&) {
      throw;
    } catch (...) {
      FireFinishWork();
      throw;
    }
    aborting_ = false;
  } else {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  }
  int result = 0;
  try {
    result = RunLoadWorker(type, ops, *file, true);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    file.reset();
    if (ops.OpensFileInFrame) params_.FileName = Utf8ToUtf16(fileName);
    FireFinishWork();
    throw;
  }
  file.reset();
  const std::u16string wideName = Utf8ToUtf16(fileName);
  if (ops.OpensFileInFrame) params_.FileName = wideName;
  FireFinishWork();
  params_.FileName = wideName;
  return result;
}

// ---------------------------------------------------------------------------
// Common save frames
// ---------------------------------------------------------------------------
namespace {
mode_t newFileMode(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}
}  // namespace

void TDudarEzIO::WriteFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write) {
  if (!settleBeforeFrame()) return;
  // Written without a name first, where the file system can: a process
  // killed while writing leaves nothing in the folder. The finished file
  // gets a temporary name and the rename puts it in place at once.
  std::string dir = ExtractFilePath(fileName);
  if (dir.empty()) dir = "./";
  // A write the file system refused is told by the system's reason (a full
  // disk), not by the stream's or the writer's general one.
  const auto writeAll = [&](TFileStream& stream) {
    try {
      write(stream);
      stream.Flush();
    } catch (const EWriteError&) {
      if (stream.WriteErrorCode() == 0) throw;
      aborting_ = true;
    }
    if (aborting_ && stream.WriteErrorCode() != 0)
      AbortReason = "cannot write " + fileName + ": " + SysErrorMessage(stream.WriteErrorCode());
  };
  TUnnamedFile unnamed(dir);
  if (unnamed.Handle() >= 0) {
    {
      TFileStream stream(fileName, TFileStream::TAdoptHandle{::fcntl(unnamed.Handle(), F_DUPFD_CLOEXEC, 0)});
      writeAll(stream);
    }
    if (aborting_) return;  // the unnamed file goes with its handle
    ::fchmod(unnamed.Handle(), newFileMode(fileName));
    TTempFile named(unnamed.LinkInto(dir, ".bk", ".tmp"));
    if (named.Path().empty() || !RenameFile(named.Path(), fileName)) {
      aborting_ = true;
      AbortReason = "cannot replace " + fileName + ": " + SysErrorMessage(errno);
      return;
    }
    named.Release();
    return;
  }
  TTempFile guard(createTempBeside(fileName));
  const std::string& tmpName = guard.Path();
  {
    TFileStream stream(tmpName, fmCreate);
    writeAll(stream);
  }
  if (aborting_) return;  // the guard removes the partial output
  if (!putFileInPlace(tmpName, fileName)) {
    aborting_ = true;
    AbortReason = "cannot replace " + fileName + ": " + SysErrorMessage(errno);
    return;
  }
  guard.Release();
}

std::string TDudarEzIO::createTempBeside(const std::string& fileName) {
  std::string dir = ExtractFilePath(fileName);
  if (dir.empty()) dir = "./";
  // A short name of its own: any legal output name (up to 255 bytes) can
  // be written, and the rename puts the final name in place.
  std::string tmpName = CreateTempFile(dir, ".bk", ".tmp");
  if (tmpName.empty())
    throw EFCreateError(Format("Cannot create file \"%s\". %s", ExpandFileName(fileName).c_str(),
                               SysErrorMessage(errno).c_str()));
  return tmpName;
}

bool TDudarEzIO::putFileInPlace(const std::string& tmpName, const std::string& fileName) {
  ::chmod(tmpName.c_str(), newFileMode(fileName));
  return RenameFile(tmpName, fileName);
}

void TDudarEzIO::SaveStreamFrame(TIOFileType, const TIOFormatOps& ops, TStream& stream) {
  if (!settleBeforeFrame()) return;
  aborting_ = false;
  if (!PrepareBitmap()) {
    RefuseNoPicture(*this);
    FireFinishWork();
    return;
  }
  if (RefuseEmptyPicture(*this)) {
    FireFinishWork();
    return;
  }
  try {
    if (ops.ConvertOnSave) ConvertForWriter();
    TIOProgressRecord progress = MakeProgress();
    const bool header = StreamHeaders && ops.StreamHeader != ishNone;
    const int64_t headerPos = header ? BeginStreamHeader(stream) : 0;
    if (ops.Write) {
      RunFilter([&] { ops.Write(*this, stream, progress); });
    } else {
      aborting_ = true;
    }
    if (header) EndStreamHeader(stream, headerPos, ops.StreamHeaderTag);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    FireFinishWork();
    throw;
  }
  FireFinishWork();
}

void TDudarEzIO::SaveFileFrame(TIOFileType type, const TIOFormatOps& ops, const std::string& fileName) {
  if (!settleBeforeFrame()) return;
  const std::u16string wideName = Utf8ToUtf16(fileName);
  if (ops.FileSaveThroughStream) {
    if (ops.FileSaveSetsAborting) aborting_ = true;
    WriteFileSafely(fileName, [&](TStream& stream) {
      if (ops.FileSaveSetsAborting) aborting_ = false;
      if (ops.SaveToStream)
        ops.SaveToStream(*this, stream);
      else
        SaveStreamFrame(type, ops, stream);
      if (!ieBitmap_) aborting_ = true;  // nothing was written: no file
      params_.FileName = wideName;
      params_.FileType = type;
    });
    return;
  }
  aborting_ = true;
  try {
    WriteFileSafely(fileName, [&](TStream& stream) {
      aborting_ = false;
      if (!PrepareBitmap()) {
        RefuseNoPicture(*this);  // nothing to write: no file
        return;
      }
      if (RefuseEmptyPicture(*this)) return;
      // A PNM file takes 16-bit samples: its file saver keeps 48-bit colour
      // (its stream saver converts it as the other writers do).
      const bool keepsDeepColour = type == ioftPnm && ieBitmap_->PixelFormat() == ieRGB48;
      if (ops.ConvertOnSave && !keepsDeepColour) ConvertForWriter();
      TIOProgressRecord progress = MakeProgress();
      if (ops.Write)
        RunFilter([&] { ops.Write(*this, stream, progress); });
      else
        aborting_ = true;
      params_.FileName = wideName;
      params_.FileType = type;
    });
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    FireFinishWork();
    throw;
  }
  FireFinishWork();
}

// ---------------------------------------------------------------------------
// Per-format entry points
// ---------------------------------------------------------------------------
void TDudarEzIO::missingOpsLoad() {
  aborting_ = true;
  AbortReason = "no reader for this file type";
  FireFinishWork();
}

int TDudarEzIO::LoadFromFileFormat(TIOFileType type, const std::string& fileName) try {
  if (QueueLoadOnIOThread([this, type, fileName] { LoadFromFileFormat(type, fileName); })) return -1;
  TRunningCall call(*this);
  if (call.Gone()) return -1;
  const TIOFormatOps* ops = IEFormatOps(type);
  if (!ops) {
    missingOpsLoad();
    return 0;
  }
  if (ops->LoadFromFile) return ops->LoadFromFile(*this, fileName);
  if (!ops->Read) {
    missingOpsLoad();
    return 0;
  }
  return LoadFileFrame(type, *ops, fileName);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
  return -1;
}

int TDudarEzIO::LoadFromStreamFormat(TIOFileType type, TStream& stream) try {
  if (auto copy = StreamForQueuedLoad(stream);
      copy && QueueLoadOnIOThread([this, type, copy] { LoadFromStreamFormat(type, *copy); }))
    return -1;
  TRunningCall call(*this);
  if (call.Gone()) return -1;
  const TIOFormatOps* ops = IEFormatOps(type);
  if (!ops) {
    missingOpsLoad();
    return 0;
  }
  if (ops->LoadFromStream) return ops->LoadFromStream(*this, stream);
  if (!ops->Read) {
    missingOpsLoad();
    return 0;
  }
  return LoadStreamFrame(type, *ops, stream);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
  return -1;
}

void TDudarEzIO::SaveToFileFormat(TIOFileType type, const std::string& fileName) try {
  if (!FinishBackgroundLoad()) return;
  const auto layers = QueuesCalls() ? IETakeQueuedPsdLayers(*this, type) : nullptr;
  if (QueueOnIOThread([this, type, fileName, layers] {
        IEWithQueuedPsdLayers(layers, [&] { SaveToFileFormat(type, fileName); });
      }))
    return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  const TIOFormatOps* ops = IEFormatOps(type);
  if (!ops || (!ops->SaveToFile && !ops->Write && !ops->SaveToStream)) {
    aborting_ = true;
    AbortReason = "no writer for this file type";
    return;
  }
  if (ops->SaveToFile) {
    ops->SaveToFile(*this, fileName);
    return;
  }
  SaveFileFrame(type, *ops, fileName);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::SaveToStreamFormat(TIOFileType type, TStream& stream) try {
  // On the caller's thread, as SaveToStreamAs.
  TRunningCall call(*this);
  if (call.Gone()) return;
  const TIOFormatOps* ops = IEFormatOps(type);
  if (!ops || (!ops->SaveToStream && !ops->Write)) {
    aborting_ = true;
    AbortReason = "no writer for this file type";
    return;
  }
  if (ops->SaveToStream) {
    ops->SaveToStream(*this, stream);
    return;
  }
  SaveStreamFrame(type, *ops, stream);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::LoadFromFileLayersObjects(const std::string& fileName, TIOFileType fileType) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  noteLoad();
  if (const TIOFormatOps* ops = IEFormatOps(fileType); ops && ops->LoadFromFile)
    ops->LoadFromFile(*this, fileName);
  else
    missingOpsLoad();
  // A host's own operations may have freed this component.
  if (call.Gone()) return;
  params_.FileType = fileType;
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}

void TDudarEzIO::LoadFromStreamLayersObjects(TStream& stream, TIOFileType fileType) try {
  TRunningCall call(*this);
  if (call.Gone()) return;
  noteLoad();
  if (const TIOFormatOps* ops = IEFormatOps(fileType); ops && ops->LoadFromStream) ops->LoadFromStream(*this, stream);
  if (call.Gone()) return;
  params_.FileType = fileType;
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}
