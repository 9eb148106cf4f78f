#include "imaging/io/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/core/library_startup.h"
#include "imaging/core/resample.h"
#include "platform/metafile_player.h"
#include "imaging/io/format_table.h"
#include "imaging/io/codecs/gif_lzw.h"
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
struct OpsSlot {
  bool Set = false;
  TIOFormatOps Ops;
};
std::array<OpsSlot, ioftBuiltInCount>& opsTable() {
  static std::array<OpsSlot, ioftBuiltInCount> table;
  return table;
}
}  // namespace

void IERegisterFormatOps(TIOFileType type, TIOFormatOps ops) {
  if (type <= 0 || type >= ioftBuiltInCount) return;
  opsTable()[type].Ops = std::move(ops);
  opsTable()[type].Set = true;
}

void IEUnregisterFormatOps(TIOFileType type) {
  if (type <= 0 || type >= ioftBuiltInCount) return;
  opsTable()[type] = OpsSlot{};
}

const TIOFormatOps* IEFormatOps(TIOFileType type) {
  if (type <= 0 || type >= ioftBuiltInCount || !opsTable()[type].Set) return nullptr;
  return &opsTable()[type].Ops;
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
  if (OnProgress) OnProgress(Sender, TryTruncToInt32(static_cast<long double>(Counter) * Step).value_or(0));
}

// ---------------------------------------------------------------------------
// Component
// ---------------------------------------------------------------------------
TDudarEzIO::TDudarEzIO(TComponent* owner) : TComponent(owner), Params(this) {
  ownedBitmap_ = std::make_unique<TIEBitmap>();
  IEBitmap = ownedBitmap_.get();
  OwnsBitmap = true;
  ProgressHook = [this](TObject* sender, int32_t per) { FireProgress(sender, per); };
}

TDudarEzIO::~TDudarEzIO() {
  WaitForIOThreads(false);
  CloseAviFile();
  // A destructor cannot report a failed close; the output is then removed.
  try {
    ClosePsFile();
  } catch (...) {
  }
  try {
    ClosePdfFile();
  } catch (...) {
  }
  if (attachedView_ && viewCallbackHandle_ != -1) attachedView_->LinkRemoveBitmapChange(viewCallbackHandle_);
  forgetView();
}

std::string TDudarEzIO::wide(const std::u16string& s) { return Utf16ToUtf8(s); }

void TDudarEzIO::forgetView() {
  if (attachedViewComponent_) RemoveFreeNotification(attachedViewComponent_);
  attachedViewComponent_ = nullptr;
  attachedView_ = nullptr;
  viewCallbackHandle_ = -1;
}

void TDudarEzIO::dropOwnedBitmap() {
  if (OwnsBitmap && ownedBitmap_) {
    if (IEBitmap == ownedBitmap_.get()) IEBitmap = nullptr;
    ownedBitmap_.reset();
  }
}

void TDudarEzIO::ownNewBitmap() {
  VclBitmap = nullptr;
  dropOwnedBitmap();
  ownedBitmap_ = std::make_unique<TIEBitmap>();
  IEBitmap = ownedBitmap_.get();
  OwnsBitmap = true;
}

void TDudarEzIO::viewGone() {
  forgetView();
  // The view's picture, or the class-library bitmap an owned one wraps, is
  // freed with the view: a later load must not write into it.
  ownNewBitmap();
}

void TDudarEzIO::forgetImage() {
  if (attachedImage_) {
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
  if (current == VclBitmap) return;
  VclBitmap = current;
  if (!IEBitmap) return;
  if (current)
    IEBitmap->WrapTBitmap(current, true);
  else
    IEBitmap->ReleaseStorage(true);
}

void TDudarEzIO::followImageBitmap() {
  if (!attachedImage_) return;
  TBitmap* current = &attachedImage_->PictureBitmap();
  if (current != VclBitmap) {
    VclBitmap = current;
    if (IEBitmap) IEBitmap->WrapTBitmap(VclBitmap, true);
  }
}

void TDudarEzIO::AttachBitmap(TIEBitmap* bitmap) {
  if (attachedView_ && viewCallbackHandle_ != -1) {
    attachedView_->LinkRemoveBitmapChange(viewCallbackHandle_);
    viewCallbackHandle_ = -1;
  }
  if (!bitmap && (attachedView_ || attachedImage_)) return;
  VclBitmap = nullptr;
  dropOwnedBitmap();
  OwnsBitmap = false;
  IEBitmap = bitmap;
  if (bitmap) {
    forgetView();
    forgetImage();
  }
}

void TDudarEzIO::SetAttachedTImage(TImage* image) {
  if (attachedView_ && viewCallbackHandle_ != -1) {
    attachedView_->LinkRemoveBitmapChange(viewCallbackHandle_);
    viewCallbackHandle_ = -1;
  }
  if (image != attachedImage_) forgetImage();
  if (!image) {
    // Only pixels of this component's own are released: a container the
    // caller attached keeps its picture.
    VclBitmap = nullptr;
    if (OwnsBitmap && IEBitmap) IEBitmap->ReleaseStorage(true);
    return;
  }
  forgetView();
  // A container of our own wraps the control's bitmap, so a container of
  // the caller's or of a view keeps its pixels.
  ownNewBitmap();
  attachedImage_ = image;
  VclBitmap = &image->PictureBitmap();
  IEBitmap->WrapTBitmap(VclBitmap, true);
  FreeNotification(image);
  image->LinkPictureChange(this, [this] { imagePictureChanged(); });
}

void TDudarEzIO::SetAttachedDudarEz(TIEIOViewLink* view) {
  if (attachedView_ && viewCallbackHandle_ != -1) attachedView_->LinkRemoveBitmapChange(viewCallbackHandle_);
  forgetView();
  forgetImage();
  VclBitmap = nullptr;
  dropOwnedBitmap();
  if (!view) {
    ownNewBitmap();
    return;
  }
  if (TIEBitmap* b = view->LinkIEBitmap()) {
    IEBitmap = b;
    OwnsBitmap = false;
  } else {
    ownedBitmap_ = std::make_unique<TIEBitmap>();
    IEBitmap = ownedBitmap_.get();
    OwnsBitmap = true;
    VclBitmap = view->LinkTBitmap();
    if (VclBitmap) IEBitmap->WrapTBitmap(VclBitmap, false);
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
  VclBitmap = attachedView_->LinkTBitmap();
  if (OwnsBitmap) {
    if (IEBitmap && VclBitmap) IEBitmap->WrapTBitmap(VclBitmap, false);
  } else if (TIEBitmap* b = attachedView_->LinkIEBitmap()) {
    IEBitmap = b;
    VclBitmap = nullptr;
  }
  Params.SetDpiX(attachedView_->LinkDpiX());
  Params.SetDpiY(attachedView_->LinkDpiY());
}

void TDudarEzIO::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The view is going away: forget it without calling into it.
  if (operation == opRemove && attachedView_ && component == attachedViewComponent_) {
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

void TDudarEzIO::ReceiveAcquiredBitmap(TIEBitmap* bitmap, TIOParamsVals*& params) {
  PrepareBitmap();
  bool handled = false;
  DoAcquireBitmap(bitmap, handled);
  if (handled) return;
  params = &Params;
  if (IEBitmap && bitmap) IEBitmap->Assign(bitmap);
  if (AutoAdjustDPI) AdjustDPI();
  UpdateAttached();
}

void TDudarEzIO::DoAcquireBitmap(TIEBitmap* bitmap, bool& handled) {
  if (OnAcquireBitmap) OnAcquireBitmap(this, bitmap, handled);
}

void TDudarEzIO::ResetAcquireState() { AcquireCounter = 0; }

// A shown view changes only on its host's thread: what one of our threads
// has for it goes through the view's message queue.
bool TDudarEzIO::PostsToView() {
  return attachedView_ && attachedView_->LinkHasParentWindow() && IsIOThreadCaller();
}

void TDudarEzIO::FireFinishWork() {
  if (ProgressHook) ProgressHook(this, 100);
  if (!OnFinishWork) return;
  if (PostsToView())
    attachedView_->LinkPostMessage(IEM_FINISHWORK, 0);
  else
    OnFinishWork(this);
}

TBitmap* TDudarEzIO::GetBitmap() {
  if (IEBitmap && IEBitmap->Location() == ieTBitmap) return IEBitmap->GetTBitmap();
  return VclBitmap;
}

void TDudarEzIO::FireProgress(TObject* sender, int32_t per) {
  if (!OnProgress) return;
  if (PostsToView())
    attachedView_->LinkPostMessage(IEM_PROGRESS, per);
  else
    OnProgress(sender, per);
}

void TDudarEzIO::UpdateViewDpi() {
  if (attachedView_ && attachedView_->LinkIsFullView()) attachedView_->LinkApplyDpi(Params.DpiX, Params.DpiY);
}

void TDudarEzIO::UpdateAttached() {
  if (VclBitmap && IEBitmap) IEBitmap->RemoveAlpha(false);
  if (attachedView_) {
    if (PostsToView())
      attachedView_->LinkPostMessage(IEM_UPDATE, 0);
    else
      attachedView_->LinkUpdate();
    attachedView_->LinkImageChange();
  } else if (VclBitmap && VclBitmap->OnChange) {
    // Marked modified: the graphic's change notification, through a copy as
    // the handler may replace, and so free, the bitmap.
    auto changed = VclBitmap->OnChange;
    changed(VclBitmap);
  }
}

bool TDudarEzIO::PrepareBitmap(std::initializer_list<TIEBitmapPixelFormat> allowed) {
  if (!IEBitmap) return false;
  followImageBitmap();
  if (VclBitmap) IEBitmap->WrapTBitmap(VclBitmap, false);
  if (allowed.size() == 0) return true;
  const TIEBitmapPixelFormat f = IEBitmap->PixelFormat();
  for (TIEBitmapPixelFormat a : allowed)
    if (a == f) return true;
  return false;
}

TIOProgressRecord TDudarEzIO::MakeProgress() {
  TIOProgressRecord p;
  p.OnProgress = ProgressHook;
  p.Sender = this;
  p.Aborting = &Aborting;
  AbortReason.clear();
  p.AbortReason = &AbortReason;
  return p;
}

TIOProgressRecord TDudarEzIO::MakeInfoProgress() {
  TIOProgressRecord p;
  p.Aborting = &Aborting;
  AbortReason.clear();
  p.AbortReason = &AbortReason;
  return p;
}

void TDudarEzIO::CheckDpi() {
  if (Params.DpiX < 2) Params.SetDpiX(IEDefaultDpiX);
  if (Params.DpiY < 2) Params.SetDpiY(IEDefaultDpiY);
}

void TDudarEzIO::ConvertForWriter() {
  if (!IEBitmap) return;
  const TIEBitmapPixelFormat f = IEBitmap->PixelFormat();
  if (f != ie24RGB && f != ie1g) IEBitmap->SetPixelFormat(ie24RGB);
}

void TDudarEzIO::AdjustDPI() {
  if (!PrepareBitmap()) return;
  const int32_t dpiX = Params.DpiX, dpiY = Params.DpiY;
  if (dpiX == dpiY || dpiX <= 0 || dpiY <= 0) return;
  if (IEBitmap->Width() == 0 || IEBitmap->Height() == 0) return;
  // A stretch to more than this many pixels per side is refused: a file's
  // resolution fields must not make the step allocate without bound.
  constexpr long double kMaxSide = 1 << 20;
  long double w = Params.Width, h = Params.Height;
  if (h < w) {
    h = std::trunc(h / dpiY * dpiX);
  } else {
    w = std::trunc(w / dpiX * dpiY);
  }
  if (!(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide)) return;
  const int32_t newW = static_cast<int32_t>(w), newH = static_cast<int32_t>(h);
  if (Params.Height < Params.Width) {
    Params.Height = newH;
    Params.DpiY = dpiX;
  } else {
    Params.Width = newW;
    Params.DpiX = dpiY;
  }

  std::unique_ptr<TIEBitmap> alpha = IEBitmap->DetachAlphaBitmap();
  auto scaled = std::make_unique<TIEBitmap>();
  if (FilteredAdjustDPI) {
    if (IEBitmap->PixelFormat() != ie24RGB) IEBitmap->SetPixelFormat(ie24RGB);
    if (!scaled->Allocate(newW, newH, ie24RGB)) return;
    ResampleBitmap(IEBitmap, scaled.get(), rfFastLinear, nullptr, {});
  } else {
    if (!scaled->Allocate(newW, newH, IEBitmap->PixelFormat())) return;
    IEBitmap->ClonePaletteInto(scaled.get());
    ResampleNoFilter(IEBitmap, scaled.get(), nullptr, {});
  }
  IEBitmap->Assign(scaled.get());
  if (alpha) {
    auto newAlpha = std::make_unique<TIEBitmap>();
    if (newAlpha->Allocate(newW, newH, ie8g)) {
      ResampleNoFilter(alpha.get(), newAlpha.get(), nullptr, {});
      IEBitmap->SetAlphaBitmap(std::move(newAlpha));
    }
  }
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
  if (std::memcmp(h, tag, n) != 0) return false;
  for (size_t i = n; i < 5; ++i)
    if (h[i] != 0) return false;
  uint32_t len32 = 0;
  for (int i = 0; i < 4; ++i) len32 |= uint32_t(h[8 + i]) << (8 * i);
  length = static_cast<int32_t>(len32);
  return true;
}

// ---------------------------------------------------------------------------
// Common load frames
// ---------------------------------------------------------------------------
int TDudarEzIO::RunLoadWorker(TIOFileType type, const TIOFormatOps& ops, TStream& stream, bool fromFile) {
  Aborting = false;
  AbortReason.clear();
  if (!PrepareBitmap()) {
    if (!fromFile) FireFinishWork();
    return 0;
  }
  Params.ClearMetadata();
  Params.ClearPictureFacts();
  TIOProgressRecord progress = MakeProgress();
  IEBitmap->RemoveAlpha(false);

  int64_t headerEnd = -1;
  if (!fromFile && ops.StreamHeader != ishNone && (ops.StreamHeader == ishAlwaysProbe || StreamHeaders)) {
    const int64_t start = stream.Position();
    int64_t length = 0;
    if (ReadStreamHeader(stream, ops.StreamHeaderTag, length)) {
      // A length that runs past the stream is not believed.
      const int64_t size = stream.Size();
      headerEnd = (length >= 0 && start + 12 + length <= size) ? start + 12 + length : size;
    } else if (ops.StreamHeader == ishAlwaysProbe) {
      stream.SetPosition(start);
    } else {
      Aborting = true;
      FireFinishWork();
      return 0;
    }
  }

  int result = 0;
  try {
    std::unique_ptr<TIEMask> mask;
    if (ops.Read) ops.Read(*this, stream, progress, false, mask);
    if (ops.LoadReturnsImageCount) result = Params.ImageCount;
    if (mask) {
      if (TIEBitmap* alpha = IEBitmap->GetAlphaBitmap()) alpha->LoadFromMask(mask.get());
    }
    if (headerEnd >= 0) stream.SetPosition(headerEnd);
    if (ops.CheckDpi) CheckDpi();
    if (AutoAdjustDPI && ops.SquarePixel) AdjustDPI();
    if (!fromFile) Params.FileName.clear();
    Params.FileType = type;
    if (fromFile ? ops.ViewDpiOnFileLoad : ops.ViewDpiOnStreamLoad) UpdateViewDpi();
    UpdateAttached();
  } catch (...) {
    if (!fromFile) FireFinishWork();
    throw;
  }
  if (!fromFile) FireFinishWork();
  return result;
}

int TDudarEzIO::LoadStreamFrame(TIOFileType type, const TIOFormatOps& ops, TStream& stream) {
  return RunLoadWorker(type, ops, stream, false);
}

int TDudarEzIO::LoadFileFrame(TIOFileType type, const TIOFormatOps& ops, const std::string& fileName) {
  std::unique_ptr<TFileStream> file;
  if (ops.OpensFileInFrame) {
    Aborting = true;
    if (!PrepareBitmap()) {
      FireFinishWork();
      return 0;
    }
    try {
      file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    } catch (...) {
      FireFinishWork();
      throw;
    }
    Aborting = false;
  } else {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  }
  int result = 0;
  try {
    result = RunLoadWorker(type, ops, *file, true);
  } catch (...) {
    file.reset();
    if (ops.OpensFileInFrame) Params.FileName = Utf8ToUtf16(fileName);
    FireFinishWork();
    throw;
  }
  file.reset();
  const std::u16string wideName = Utf8ToUtf16(fileName);
  if (ops.OpensFileInFrame) Params.FileName = wideName;
  FireFinishWork();
  Params.FileName = wideName;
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
      Aborting = true;
    }
    if (Aborting && stream.WriteErrorCode() != 0)
      AbortReason = "cannot write " + fileName + ": " + SysErrorMessage(stream.WriteErrorCode());
  };
  TUnnamedFile unnamed(dir);
  if (unnamed.Handle() >= 0) {
    {
      TFileStream stream(fileName, TFileStream::TAdoptHandle{::fcntl(unnamed.Handle(), F_DUPFD_CLOEXEC, 0)});
      writeAll(stream);
    }
    if (Aborting) return;  // the unnamed file goes with its handle
    ::fchmod(unnamed.Handle(), newFileMode(fileName));
    TTempFile named(unnamed.LinkInto(dir, ".bk", ".tmp"));
    if (named.Path().empty() || !RenameFile(named.Path(), fileName)) {
      Aborting = true;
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
  if (Aborting) return;  // the guard removes the partial output
  if (!putFileInPlace(tmpName, fileName)) {
    Aborting = true;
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
  Aborting = false;
  if (!PrepareBitmap()) {
    FireFinishWork();
    return;
  }
  try {
    if (ops.ConvertOnSave) ConvertForWriter();
    TIOProgressRecord progress = MakeProgress();
    const bool header = StreamHeaders && ops.StreamHeader != ishNone;
    const int64_t headerPos = header ? BeginStreamHeader(stream) : 0;
    if (ops.Write) {
      ops.Write(*this, stream, progress);
    } else {
      Aborting = true;
    }
    if (header) EndStreamHeader(stream, headerPos, ops.StreamHeaderTag);
  } catch (...) {
    FireFinishWork();
    throw;
  }
  FireFinishWork();
}

void TDudarEzIO::SaveFileFrame(TIOFileType type, const TIOFormatOps& ops, const std::string& fileName) {
  const std::u16string wideName = Utf8ToUtf16(fileName);
  if (ops.FileSaveThroughStream) {
    if (ops.FileSaveSetsAborting) Aborting = true;
    WriteFileSafely(fileName, [&](TStream& stream) {
      if (ops.FileSaveSetsAborting) Aborting = false;
      if (ops.SaveToStream)
        ops.SaveToStream(*this, stream);
      else
        SaveStreamFrame(type, ops, stream);
      if (!IEBitmap) Aborting = true;  // nothing was written: no file
      Params.FileName = wideName;
      Params.FileType = type;
    });
    return;
  }
  Aborting = true;
  try {
    WriteFileSafely(fileName, [&](TStream& stream) {
      Aborting = false;
      if (!PrepareBitmap()) {
        Aborting = true;  // nothing to write: no file
        return;
      }
      if (ops.ConvertOnSave) ConvertForWriter();
      TIOProgressRecord progress = MakeProgress();
      if (ops.Write)
        ops.Write(*this, stream, progress);
      else
        Aborting = true;
      Params.FileName = wideName;
      Params.FileType = type;
    });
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
  Aborting = true;
  FireFinishWork();
}

int TDudarEzIO::LoadFromFileFormat(TIOFileType type, const std::string& fileName) {
  if (QueueOnIOThread([this, type, fileName] { LoadFromFileFormat(type, fileName); })) return -1;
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
}

int TDudarEzIO::LoadFromStreamFormat(TIOFileType type, TStream& stream) {
  if (QueueOnIOThread([this, type, &stream] { LoadFromStreamFormat(type, stream); })) return -1;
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
}

void TDudarEzIO::SaveToFileFormat(TIOFileType type, const std::string& fileName) {
  if (QueueOnIOThread([this, type, fileName] { SaveToFileFormat(type, fileName); })) return;
  const TIOFormatOps* ops = IEFormatOps(type);
  if (!ops || (!ops->SaveToFile && !ops->Write && !ops->SaveToStream)) {
    Aborting = true;
    AbortReason = "no writer for this file type";
    return;
  }
  if (ops->SaveToFile) {
    ops->SaveToFile(*this, fileName);
    return;
  }
  SaveFileFrame(type, *ops, fileName);
}

void TDudarEzIO::SaveToStreamFormat(TIOFileType type, TStream& stream) {
  if (QueueOnIOThread([this, type, &stream] { SaveToStreamFormat(type, stream); })) return;
  const TIOFormatOps* ops = IEFormatOps(type);
  if (!ops || (!ops->SaveToStream && !ops->Write)) {
    Aborting = true;
    return;
  }
  if (ops->SaveToStream) {
    ops->SaveToStream(*this, stream);
    return;
  }
  SaveStreamFrame(type, *ops, stream);
}

void TDudarEzIO::LoadFromFileLayersObjects(const std::string& fileName, TIOFileType fileType) {
  if (const TIOFormatOps* ops = IEFormatOps(fileType); ops && ops->LoadFromFile)
    ops->LoadFromFile(*this, fileName);
  else
    missingOpsLoad();
  Params.FileType = fileType;
}

void TDudarEzIO::LoadFromStreamLayersObjects(TStream& stream, TIOFileType fileType) {
  if (const TIOFormatOps* ops = IEFormatOps(fileType); ops && ops->LoadFromStream) ops->LoadFromStream(*this, stream);
  Params.FileType = fileType;
}
