#pragma once
// The image I/O component: loads pictures into an image container and saves
// them from it, finding the format by content, extension or explicit type.
//
// The formats of this library are rows of the format table (format_table.h),
// installed at start-up. Beyond them, without touching the dispatch:
//  - IERegisterFormatOps(type, ops) gives a format its reader and writer (the
//    common load and save frames run around them) or whole operations of its
//    own where its frame differs;
//  - IESetDetectTest (format_registry.h) adds its content test in its slot;
//  - RegisterFormatEntry adds a run-time format with its own procedures.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/event_handler.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"
#include "imaging/core/mask.h"
#include "imaging/core/resample.h"
#include "imaging/core/storage.h"  // IETempDirectory
#include "imaging/io/format_registry.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/keep_alive.h"

class TDudarEzIO;
class TMetafile;
class TImage;
struct TIEIOThreadList;
struct TIEAviState;

using TIENotifyEvent = TEventHandler<void(TObject* sender)>;
using TIEAcquireBitmapEvent = TEventHandler<void(TObject* sender, TIEBitmap* bitmap, bool& handled)>;
// See TDudarEzIO::StreamedResize.
using TIEStreamedResize = std::function<std::unique_ptr<TIEResampleStream>(
    int32_t width, int32_t height, TIEBitmapPixelFormat format, int32_t orientation, TIEBitmap& picture)>;

// What every filter receives for progress and cancellation. A filter reports
// Trunc(Counter * Step) through Report, polls Aborted() between units and
// calls Abort() instead of raising on data it cannot read.
struct TIOProgressRecord {
  TIEProgressEvent OnProgress;  // empty for header-only reads
  TObject* Sender = nullptr;
  int32_t Counter = 0;
  int32_t Val1 = 0, Val2 = 0;  // for the filter's own use
  double Step = 0;             // percent per unit (100 / units)
  int64_t Reserved = 0;        // for the filter's own use
  std::atomic<bool>* Aborting = nullptr;  // the component's flag, set from any thread
  std::string* AbortReason = nullptr;  // the component's reason, for tests and logs

  void Report(int32_t percent) const {
    if (OnProgress) OnProgress(Sender, percent);
  }
  // Reports Trunc(Counter * Step).
  void ReportCounter() const;
  bool Aborted() const { return Aborting && Aborting->load(); }
  void Abort() const {
    if (Aborting) Aborting->store(true);
  }
  // Aborts and keeps a short reason naming the format ("PNG: ..."). The
  // first reason of a load is kept: it is the refusal nearest the damage.
  void Abort(std::string_view reason) const {
    Abort();
    if (AbortReason && AbortReason->empty()) *AbortReason = reason;
  }
};

// Messages that a background thread of the I/O component posts to a shown
// view instead of calling it: the view's update after a load, its progress
// event (wParam the percentage) and its finish event.
enum : uint32_t { IEM_UPDATE = 0x1F58, IEM_PROGRESS = 0x1F5B, IEM_FINISHWORK = 0x1F5C };

// What the I/O component needs of an attached view. The view components sit
// above this library, so they implement this interface instead of being
// called by name.
class TIEIOViewLink {
public:
  virtual ~TIEIOViewLink() = default;
  virtual TComponent* LinkComponent() = 0;  // asked for free notification
  virtual TIEBitmap* LinkIEBitmap() = 0;    // may be nil
  virtual TBitmap* LinkTBitmap() = 0;
  virtual int32_t LinkDpiX() = 0;
  virtual int32_t LinkDpiY() = 0;
  virtual void LinkSetDpiX(int32_t v) = 0;
  virtual void LinkSetDpiY(int32_t v) = 0;
  virtual TColor LinkBackground() = 0;
  // Returns the handle of the registration.
  virtual int32_t LinkRegisterBitmapChange(std::function<void(bool destroying)> callback) = 0;
  virtual void LinkRemoveBitmapChange(int32_t handle) = 0;
  virtual void LinkUpdate() = 0;        // after a load
  virtual void LinkImageChange() = 0;   // after a load
  // A view shown by a host has a window; a background thread reaches it
  // only through LinkPostMessage, which any thread may call.
  virtual bool LinkHasParentWindow() { return false; }
  virtual void LinkPostMessage(uint32_t /*message*/, intptr_t /*wParam*/) {}
  // Runs `call` on the host's thread when the view's posted messages are
  // handled, after those posted before it; any thread may post.
  virtual void LinkPostCall(std::function<void()> call) { call(); }
  // A view with DPI and layers (the full view, not the basic one).
  virtual bool LinkIsFullView() { return false; }
  // Sets the view's DPI under its update lock.
  virtual void LinkApplyDpi(int32_t, int32_t) {}
};

// ---------------------------------------------------------------------------
// Per-format operations
// ---------------------------------------------------------------------------
enum TIOStreamHeaderMode : uint8_t {
  ishNone = 0,      // the format has no stream header
  ishOptional,      // written and expected when StreamHeaders is set (TIFF)
  ishAlwaysProbe,   // written when StreamHeaders is set; always looked for when loading (JPEG)
};

// How the common load and save frames treat a format, where it differs from
// the usual.
struct TIOFrameTraits {
  bool OpensFileInFrame = false;   // file loader sets Aborting before PrepareBitmap and FileName before the event
  bool CheckDpi = true;
  bool SquarePixel = true;
  bool ViewDpiOnFileLoad = true;
  bool ViewDpiOnStreamLoad = true;
  bool ConvertOnSave = false;      // to ie24RGB unless ie24RGB or ie1g
  bool FileSaveSetsAborting = true;
  bool FileSaveThroughStream = false;  // the file saver runs the stream saver (its event comes first)
  bool StreamLoadOnDetect = true;      // LoadFromStream dispatches to this format
  bool LoadReturnsImageCount = false;  // loads return Params.ImageCount (TIFF directories)
  TIOStreamHeaderMode StreamHeader = ishNone;
  const char* StreamHeaderTag = "";    // 4 characters
};

// The filter calls of the common frames. Read fills io.GetIEBitmap() and
// io.Params; a mask it hands back becomes the container's alpha channel.
// Preview: header fields of Params only (ReadInfo operations).
using TIOFilterRead = void (*)(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                               std::unique_ptr<TIEMask>& mask);
using TIOFilterWrite = void (*)(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);

struct TIOFormatOps : TIOFrameTraits {
  std::function<void(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                     std::unique_ptr<TIEMask>& mask)>
      Read;
  std::function<void(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress)> Write;

  // Whole operations, replacing the frames above when set (build them on the
  // frames of TDudarEzIO). Loaders return the frame or directory count where
  // the format has one, else 0. A SaveToFile of its own writes through
  // TDudarEzIO::WriteFileSafely, so a failed save leaves no file behind.
  std::function<int(TDudarEzIO& io, const std::string& fileName)> LoadFromFile;
  std::function<int(TDudarEzIO& io, TStream& stream)> LoadFromStream;
  std::function<void(TDudarEzIO& io, const std::string& fileName)> SaveToFile;
  std::function<void(TDudarEzIO& io, TStream& stream)> SaveToStream;
};

// Installs (replaces) the operations of a built-in type (0 < type < ioftBuiltInCount).
void IERegisterFormatOps(TIOFileType type, TIOFormatOps ops);
void IEUnregisterFormatOps(TIOFileType type);
// nullptr when the type has none.
const TIOFormatOps* IEFormatOps(TIOFileType type);
// Whether operations registered for a built-in type load it from a file, load
// it from a stream, or save it. A format whose filter is not registered can
// neither be read nor written.
bool IEFormatLoadsFiles(TIOFileType type);
bool IEFormatLoadsStreams(TIOFileType type);
bool IEFormatSaves(TIOFileType type);
bool IEFormatSavesStreams(TIOFileType type);

// The type whose file saver SaveToFile uses for the name's extension, or
// ioftUnknown (then the registry decides).
TIOFileType IEWriterTypeOfExtension(const std::string& fileName);

// Loading from internet addresses (set by that unit; unset: refused).
extern std::function<void(TDudarEzIO& io, const std::string& url)> IELoadFromUrlProc;

// ---------------------------------------------------------------------------
// Settings and hooks of the I/O unit
// ---------------------------------------------------------------------------
extern bool UseCmykProfile;
extern bool IEEnableCms;
extern int32_t MetafileMaxSize;
extern std::string DebugLogFileName;
extern bool AviLibraryOpen;
extern bool BufferedReadSwitch;

void DudarEzIOModuleInit();
void DudarEzIOModuleDone();
// Installs the two above as the image I/O step of the library start-up.
void IERegisterImageIOStartup();
// Adds a step that DudarEzIOModuleInit runs after the registry is built and
// the table's filters are installed, in the order added (units above this
// library install their operations and detection tests here). Call before the library start-up.
void IEAddImageIOStartupStep(std::function<void()> init);
void DebugLog(const std::string& message);
void DudarEzIOEmptyHook();

// ---------------------------------------------------------------------------
// The component
// ---------------------------------------------------------------------------
using TIOPreviewsParams = uint32_t;
enum TIEDialogsMeasureUnit : uint8_t { ieduInches = 0, ieduCm = 1, ieduSelectable = 2 };

struct TIEPageOutput;  // an open multi-page PostScript or PDF file

class TDudarEzIO : public TComponent {
public:
  explicit TDudarEzIO(TComponent* owner = nullptr);
  ~TDudarEzIO() override;
  TDudarEzIO(const TDudarEzIO&) = delete;
  TDudarEzIO& operator=(const TDudarEzIO&) = delete;
  const char* ClassName() const override { return "TDudarEzIO"; }

private:
  // Declared first: params_ (below) reads them while it takes its defaults.
  std::unique_ptr<TIEBitmap> ownedBitmap_;
  // The working container: ownedBitmap_, a caller's (AttachBitmap) or a view's.
  TIEBitmap* ieBitmap_ = nullptr;
  TBitmap* vclBitmap_ = nullptr;
  bool ownsBitmap_ = true;
  TIEIOViewLink* attachedView_ = nullptr;
  // The life of a picture given to AttachBitmap: its owner may free it (a
  // view's layer removed, an alpha channel dropped) while it stays attached.
  std::weak_ptr<void> attachedLife_;
  // The working picture is a caller's that has been freed since it was attached.
  bool attachedGone() const { return ieBitmap_ && !ownsBitmap_ && !attachedView_ && attachedLife_.expired(); }
  // Each public call first lets go of such a picture: loads and saves are
  // then refused as with no picture attached.
  void forgetFreedPicture();
  TComponent* attachedViewComponent_ = nullptr;  // the same object, for its free notification
  int32_t viewCallbackHandle_ = -1;
  TCriticalSection threadLock_;
  std::shared_ptr<TIEIOThreadList> ioThreads_;  // set once, under threadLock_
  std::shared_ptr<TIEAviState> avi_;
  std::shared_ptr<TIEPageOutput> psOutput_, pdfOutput_;

public:

  // --- attachment ---
  void AttachBitmap(TIEBitmap* bitmap);
  // During a background load into a shown view: the loading thread's
  // picture (see FinishBackgroundLoad); the view shows its own until then.
  // Nil once a picture given to AttachBitmap has been freed by its owner.
  TIEBitmap* GetIEBitmap() const;
  // The class-library bitmap the container wraps (a picture control's or a
  // view's), nil when none; whether the container is the component's own.
  TBitmap* GetVclBitmap() const { return vclBitmap_; }
  bool OwnsBitmap() const { return ownsBitmap_; }
  TIEIOViewLink* AttachedDudarEz() const { return attachedView_; }
  TIEIOViewLink* GetAttachedDudarEz() const { return attachedView_; }
  void SetAttachedDudarEz(TIEIOViewLink* view);
  void ViewBitmapChanged(bool destroying);
  // The picture control whose picture bitmap the container wraps.
  TImage* AttachedTImage() const { return attachedImage_; }
  TImage* GetAttachedTImage() const { return attachedImage_; }
  void SetAttachedTImage(TImage* image);

  TColor Background() const;
  TColor GetBackground() const { return Background(); }
  void SetBackground(TColor c);
  bool NativePixelFormat() const { return params_.NativePixelFormat; }
  void SetNativePixelFormat(bool v);
  // The parameters and metadata of the picture (owned, never replaced).
  TIOParamsVals& Params();
  const TIOParamsVals& Params() const;
  // Set when a load or save is refused, fails or is cancelled; a host's
  // progress handler cancels the running one by setting it, and filters reach
  // it through the progress record.
  bool Aborting() const { return aborting_.load(); }
  void SetAborting(bool v) { aborting_.store(v); }
  bool GetNativePixelFormat() const { return NativePixelFormat(); }
  TIOParamsVals& GetParams() { return Params(); }
  const TIOParamsVals& GetParams() const { return Params(); }
  bool GetAborting() const { return Aborting(); }

  // --- events and hooks ---
  virtual void ReceiveAcquiredBitmap(TIEBitmap* bitmap, TIOParamsVals*& params);
  virtual void ResetAcquireState();
  virtual void FireFinishWork();
  virtual TBitmap* GetBitmap();
  virtual void FireProgress(TObject* sender, int32_t per);
  // Gives an attached full view the resolution (Params' after a load).
  virtual void UpdateViewDpi(int32_t dpiX, int32_t dpiY);

  // --- dispatch (file names are UTF-8; the wide forms convert) ---
  virtual void DoAcquireBitmap(TIEBitmap* bitmap, bool& handled);
  virtual void LoadFromFileByExtension(const std::string& fileName);
  virtual void LoadFromFile(const std::string& fileName);
  virtual void SaveToFile(const std::string& fileName);
  virtual void SaveAsSourceConstant(const std::string& fileName, TIOFileType fileType, uint8_t kind);
  virtual void LoadFromFileAs(const std::string& fileName, TIOFileType fileType);
  virtual void LoadFromBuffer(const void* buffer, int64_t bufferSize, TIOFileType fileType);
  virtual void ReadInfoFromFile(const std::string& fileName);
  virtual void ReadInfoFromFileAs(const std::string& fileName, TIOFileType fileType);
  virtual void ReadInfoFromStream(TStream& stream);
  virtual void ReadInfoFromStreamAs(TStream& stream, TIOFileType fileType);
  virtual void LoadFromStream(TStream& stream);
  virtual void LoadFromStreamAs(TStream& stream, TIOFileType fileType);
  virtual void SaveToStreamAs(TStream& stream, TIOFileType fileType);

  void LoadFromFileByExtension(const std::u16string& f) { LoadFromFileByExtension(wide(f)); }
  void LoadFromFile(const std::u16string& f) { LoadFromFile(wide(f)); }
  void SaveToFile(const std::u16string& f) { SaveToFile(wide(f)); }
  void LoadFromFileAs(const std::u16string& f, TIOFileType t) { LoadFromFileAs(wide(f), t); }
  void ReadInfoFromFile(const std::u16string& f) { ReadInfoFromFile(wide(f)); }
  void ReadInfoFromFileAs(const std::u16string& f, TIOFileType t) { ReadInfoFromFileAs(wide(f), t); }
  void LoadFromFile(const char* f) { LoadFromFile(std::string(f)); }
  void SaveToFile(const char* f) { SaveToFile(std::string(f)); }

  // --- per-format operations (through the operation table) ---
  // Without operations for the type: a load sets Aborting and fires the
  // finish event; a file save sets Aborting; nothing is created.
  int LoadFromFileFormat(TIOFileType type, const std::string& fileName);
  int LoadFromStreamFormat(TIOFileType type, TStream& stream);
  void SaveToFileFormat(TIOFileType type, const std::string& fileName);
  void SaveToStreamFormat(TIOFileType type, TStream& stream);

  int LoadFromFileTiff(const std::string& f) { return LoadFromFileFormat(ioftTiff, f); }
  int LoadFromStreamTiff(TStream& s) { return LoadFromStreamFormat(ioftTiff, s); }
  void SaveToFileTiff(const std::string& f) { SaveToFileFormat(ioftTiff, f); }
  void SaveToStreamTiff(TStream& s) { SaveToStreamFormat(ioftTiff, s); }
  int LoadFromFileGif(const std::string& f) { return LoadFromFileFormat(ioftGif, f); }
  int LoadFromStreamGif(TStream& s) { return LoadFromStreamFormat(ioftGif, s); }
  void SaveToFileGif(const std::string& f) { SaveToFileFormat(ioftGif, f); }
  void SaveToStreamGif(TStream& s) { SaveToStreamFormat(ioftGif, s); }
  void LoadFromFileJpeg(const std::string& f) { LoadFromFileFormat(ioftJpeg, f); }
  void LoadFromStreamJpeg(TStream& s) { LoadFromStreamFormat(ioftJpeg, s); }
  void SaveToFileJpeg(const std::string& f) { SaveToFileFormat(ioftJpeg, f); }
  void SaveToStreamJpeg(TStream& s) { SaveToStreamFormat(ioftJpeg, s); }
  void LoadFromFilePcx(const std::string& f) { LoadFromFileFormat(ioftPcx, f); }
  void LoadFromStreamPcx(TStream& s) { LoadFromStreamFormat(ioftPcx, s); }
  void SaveToFilePcx(const std::string& f) { SaveToFileFormat(ioftPcx, f); }
  void SaveToStreamPcx(TStream& s) { SaveToStreamFormat(ioftPcx, s); }
  void LoadFromFileBmp(const std::string& f) { LoadFromFileFormat(ioftBmp, f); }
  void LoadFromStreamBmp(TStream& s) { LoadFromStreamFormat(ioftBmp, s); }
  void SaveToFileBmp(const std::string& f) { SaveToFileFormat(ioftBmp, f); }
  void SaveToStreamBmp(TStream& s) { SaveToStreamFormat(ioftBmp, s); }
  void LoadFromFileIco(const std::string& f) { LoadFromFileFormat(ioftIco, f); }
  void LoadFromStreamIco(TStream& s) { LoadFromStreamFormat(ioftIco, s); }
  void SaveToFileIco(const std::string& f) { SaveToFileFormat(ioftIco, f); }
  void SaveToStreamIco(TStream& s) { SaveToStreamFormat(ioftIco, s); }
  void LoadFromFileCur(const std::string& f) { LoadFromFileFormat(ioftCur, f); }
  void LoadFromStreamCur(TStream& s) { LoadFromStreamFormat(ioftCur, s); }
  void LoadFromFilePng(const std::string& f) { LoadFromFileFormat(ioftPng, f); }
  void LoadFromStreamPng(TStream& s) { LoadFromStreamFormat(ioftPng, s); }
  void SaveToFilePng(const std::string& f) { SaveToFileFormat(ioftPng, f); }
  void SaveToStreamPng(TStream& s) { SaveToStreamFormat(ioftPng, s); }
  void LoadFromFileTga(const std::string& f) { LoadFromFileFormat(ioftTga, f); }
  void LoadFromStreamTga(TStream& s) { LoadFromStreamFormat(ioftTga, s); }
  void SaveToFileTga(const std::string& f) { SaveToFileFormat(ioftTga, f); }
  void SaveToStreamTga(TStream& s) { SaveToStreamFormat(ioftTga, s); }
  void LoadFromFilePnm(const std::string& f) { LoadFromFileFormat(ioftPnm, f); }
  void LoadFromStreamPnm(TStream& s) { LoadFromStreamFormat(ioftPnm, s); }
  void SaveToFilePnm(const std::string& f) { SaveToFileFormat(ioftPnm, f); }
  void SaveToStreamPnm(TStream& s) { SaveToStreamFormat(ioftPnm, s); }
  void LoadFromFileWbmp(const std::string& f) { LoadFromFileFormat(ioftWbmp, f); }
  void LoadFromStreamWbmp(TStream& s) { LoadFromStreamFormat(ioftWbmp, s); }
  void SaveToFileWbmp(const std::string& f) { SaveToFileFormat(ioftWbmp, f); }
  void SaveToStreamWbmp(TStream& s) { SaveToStreamFormat(ioftWbmp, s); }
  void LoadFromFileJp2(const std::string& f) { LoadFromFileFormat(ioftJp2, f); }
  void LoadFromStreamJp2(TStream& s) { LoadFromStreamFormat(ioftJp2, s); }
  void SaveToFileJp2(const std::string& f) { SaveToFileFormat(ioftJp2, f); }
  void SaveToStreamJp2(TStream& s) { SaveToStreamFormat(ioftJp2, s); }
  void LoadFromFileJ2k(const std::string& f) { LoadFromFileFormat(ioftJ2k, f); }
  void LoadFromStreamJ2k(TStream& s) { LoadFromStreamFormat(ioftJ2k, s); }
  void SaveToFileJ2k(const std::string& f) { SaveToFileFormat(ioftJ2k, f); }
  void SaveToStreamJ2k(TStream& s) { SaveToStreamFormat(ioftJ2k, s); }
  void SaveToFilePs(const std::string& f) { SaveToFileFormat(ioftPs, f); }
  void SaveToStreamPs(TStream& s) { SaveToStreamFormat(ioftPs, s); }
  void SaveToFilePdf(const std::string& f) { SaveToFileFormat(ioftPdf, f); }
  void SaveToStreamPdf(TStream& s) { SaveToStreamFormat(ioftPdf, s); }
  void LoadFromFileDcx(const std::string& f) { LoadFromFileFormat(ioftDcx, f); }
  void LoadFromStreamDcx(TStream& s) { LoadFromStreamFormat(ioftDcx, s); }
  void SaveToFileDcx(const std::string& f) { SaveToFileFormat(ioftDcx, f); }
  void SaveToStreamDcx(TStream& s) { SaveToStreamFormat(ioftDcx, s); }
  void LoadFromFileCameraRaw(const std::string& f) { LoadFromFileFormat(ioftCameraRaw, f); }
  void LoadFromStreamCameraRaw(TStream& s) { LoadFromStreamFormat(ioftCameraRaw, s); }
  void LoadFromFileRawPixels(const std::string& f) { LoadFromFileFormat(ioftRawPixels, f); }
  void LoadFromStreamRawPixels(TStream& s) { LoadFromStreamFormat(ioftRawPixels, s); }
  void LoadFromFilePsd(const std::string& f) { LoadFromFileFormat(ioftPsd, f); }
  void LoadFromStreamPsd(TStream& s) { LoadFromStreamFormat(ioftPsd, s); }
  void SaveToFilePsd(const std::string& f) { SaveToFileFormat(ioftPsd, f); }
  void SaveToStreamPsd(TStream& s) { SaveToStreamFormat(ioftPsd, s); }
  // Metafiles (WMF, EMF) are drawn into the working container
  // (imaging/io/metafile_import.cpp). A width or height below 0 follows the
  // other side's proportion (both: the metafile's own size); the larger side
  // is held to MetafileMaxSize; WithAlpha makes pixels the drawing left
  // untouched transparent. A file that is no metafile raises EInvalidGraphic;
  // an empty one sets Aborting. Width or Height 0 does nothing.
  void LoadFromFileMetafile(const std::string& f) { LoadFromFileMetafile(f, -1, -1, true); }
  void LoadFromFileMetafile(const std::string& fileName, int32_t width, int32_t height, bool withAlpha);
  // Sets the metafile's size as LoadFromFileMetafile describes; fires no
  // event. The picture gets `defaultDpi` as its resolution.
  void ImportMetafile(TMetafile& metafile, int32_t width, int32_t height, bool withAlpha,
                      const TIEDefaultDpi& defaultDpi = IECurrentDefaultDpi());
  // Objects, layers, layers and objects (25, 26, 27): the view components
  // install LoadFromFile/LoadFromStream operations for these types; they run
  // without the common frame. Params.FileType is set in every case; without
  // operations the file form sets Aborting and fires the finish event, the
  // stream form reads nothing.
  void LoadFromFileLayersObjects(const std::string& fileName, TIOFileType fileType);
  void LoadFromStreamLayersObjects(TStream& stream, TIOFileType fileType);

  // --- video frames ---
  // Opens an AVI file's first video stream; the number of its frames, 0 (and
  // Aborting) when it cannot be read. An AVI already open is closed first.
  int32_t OpenAviFile(const std::string& fileName);
  // Loads frame `index` of the open AVI file. No open file, an index out of
  // range, a damaged frame or a codec other than uncompressed DIB and
  // Motion-JPEG set Aborting and leave the container as it was.
  void LoadAviFrame(int32_t index);
  void CloseAviFile();

  // --- multi-page PostScript and PDF files ---
  // CreatePsFile and CreatePdfFile start a document (an open one of the same
  // kind is closed first; a file that cannot be created raises its error);
  // SavePsPage and SavePdfPage add the container's picture as the next page,
  // with the paper and compression parameters of that moment; ClosePsFile and
  // ClosePdfFile finish it. The file appears under its name when it is closed
  // and every page was written; otherwise it is removed and Aborting is set.
  // A page without an open document sets Aborting. The destructor closes
  // what is open.
  void CreatePsFile(const std::string& fileName);
  void SavePsPage();
  void ClosePsFile();
  void CreatePdfFile(const std::string& fileName);
  void SavePdfPage();
  void ClosePdfFile();

  // --- internet addresses ---
  // Downloads an http, https or ftp address and loads the bytes by content.
  // Failure (a refused address, transfer or certificate, or bytes of no known
  // format) sets Aborting and fires the finish event.
  void LoadFromUrl(const std::string& url);

  // --- background threads ---
  // With AsyncMode set, a container that is not the component's own and a
  // caller that is not one of the component's threads, queues `call` on a new
  // thread and returns true; otherwise returns false and the caller runs the
  // operation itself. An exception leaving a queued call sets Aborting.
  bool QueueOnIOThread(std::function<void()> call);
  // A load queued as QueueOnIOThread does. Into a shown view it reads into a
  // picture of its own: the view's picture, resolution and events change on
  // the host's thread when the view's posted messages deliver the result.
  bool QueueLoadOnIOThread(std::function<void()> call);
  // A stream load about to be queued: the bytes from the stream's position to
  // its end, read now on the caller's thread (its position is kept). Null when
  // the load will run on the caller's thread, or the stream cannot be read.
  std::shared_ptr<TStream> StreamForQueuedLoad(TStream& stream);
  // True on the thread of a background load into a shown view.
  bool LoadsInBackground();
  // On that thread: `step` runs on the host's thread when the load is
  // delivered, before the view hears of it (reads only the view can make).
  // An empty step hands the picture read to the view's current picture at
  // that point; without one it goes after the steps. Called on any other
  // thread, it runs `step` at once.
  void DeferToDelivery(std::function<void()> step);
  // On the host's thread: waits for a background load and delivers its
  // result now (nothing when none is pending). The delivery runs the host's
  // handlers: false when one of them freed this component, whose caller
  // then returns at once.
  bool FinishBackgroundLoad();
  bool IsIOThreadCaller();
  // True on one of our threads while a shown view is attached: its events
  // are posted to the view then.
  bool PostsToView();
  // Waits until every queued operation has ended; Cancel sets Aborting while
  // waiting, so filters stop at their next check. Called on one of the
  // component's own threads it returns at once.
  void WaitForIOThreads(bool cancel);

  // --- the common frames, for format operations to build on ---
  // Load worker: everything between the opened stream and the finish event.
  // The loads return what the format reports (the number of images for
  // formats that count them), else 0.
  int RunLoadWorker(TIOFileType type, const TIOFormatOps& ops, TStream& stream, bool fromFile);
  int LoadFileFrame(TIOFileType type, const TIOFormatOps& ops, const std::string& fileName);
  int LoadStreamFrame(TIOFileType type, const TIOFormatOps& ops, TStream& stream);
  // Save frames; the file frame writes to a temporary file in the same
  // folder and puts it in place only when the save succeeded.
  void SaveFileFrame(TIOFileType type, const TIOFormatOps& ops, const std::string& fileName);
  void SaveStreamFrame(TIOFileType type, const TIOFormatOps& ops, TStream& stream);
  // A file saver of its own: `write` gets a stream on a temporary file that
  // becomes fileName when it returns without Aborting; otherwise it is
  // removed. Exceptions pass on after the temporary file is removed.
  void WriteFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write);

  TIOProgressRecord MakeProgress();
  TIOProgressRecord MakeInfoProgress();  // no event, only the abort flag
  void CheckDpi();
  void AdjustDPI();  // the square-pixel step
  // Empty allowed list: any format. False without a container, or when its
  // format is not allowed.
  bool PrepareBitmap(std::initializer_list<TIEBitmapPixelFormat> allowed = {});
  // Tells the attached view (or class-library bitmap) of the new picture. The
  // view's handlers may free this component: the call it runs in then ends
  // at once (TComponentGone), and a host's own call returns quietly.
  void UpdateAttached();
  // Runs the attached view's own work (a read into the view), whose handlers
  // may free this component: then the call it runs in ends at once, touching
  // nothing of it. Outside any call of the component (a read a background
  // load's delivery runs) it returns false instead, and the caller touches
  // nothing more; what the work raised then has nobody left to tell.
  template <class F>
  bool RunViewWork(F&& work) {
    const std::weak_ptr<char> life = alive_;
    const int32_t frames = callDepth_;
    try {
      work();
    } catch (...) {
      if (!life.expired()) throw;
      if (frames > 0) throw TComponentGone{frames};
      return false;
    }
    if (!life.expired()) return true;
    if (frames > 0) throw TComponentGone{frames};
    return false;
  }
  // Converts a container that is neither ie24RGB nor ie1g to ie24RGB.
  void ConvertForWriter();

  // 12-byte stream header: tag, zero, little-endian data length.
  static int64_t BeginStreamHeader(TStream& stream);  // placeholder; returns its position
  static void EndStreamHeader(TStream& stream, int64_t headerPos, const char* tag);
  // Reads 12 bytes; true when they start with tag and a zero (length set).
  // On false the stream is left after the 12 bytes (or where the read ended).
  static bool ReadStreamHeader(TStream& stream, const char* tag, int64_t& length);

  // --- settings and events ---
  // The background without an attached view; with one, Background() is the view's.
  TColor GetBackgroundColor() const { return BackgroundColor; }
  void SetBackgroundColor(TColor value) { BackgroundColor = value; }
  TMsgLanguage GetMsgLanguage() const { return MsgLanguage; }
  void SetMsgLanguage(TMsgLanguage value) { MsgLanguage = value == msEnglish ? msEnglish : msSystem; }
  TIOPreviewsParams GetPreviewsParams() const { return PreviewsParams; }
  void SetPreviewsParams(TIOPreviewsParams value) { PreviewsParams = value; }
  bool GetSimplifiedParamsDialogs() const { return SimplifiedParamsDialogs; }
  void SetSimplifiedParamsDialogs(bool value) { SimplifiedParamsDialogs = value; }
  std::function<void(TObject*)> GetOnDoPreviews() const { return OnDoPreviews; }  // kept only
  void SetOnDoPreviews(std::function<void(TObject*)> e) { OnDoPreviews = std::move(e); }
  bool GetStreamHeaders() const { return StreamHeaders; }
  void SetStreamHeaders(bool value) { StreamHeaders = value; }
  const TFont& GetPreviewFont() const { return PreviewFont; }  // kept only
  void SetPreviewFont(const TFont& font) { PreviewFont.Assign(&font); }
  std::function<void(TObject*)> GetOnIOPreview() const { return OnIOPreview; }  // kept only
  void SetOnIOPreview(std::function<void(TObject*)> e) { OnIOPreview = std::move(e); }
  // An unknown unit gives ieduInches.
  TIEDialogsMeasureUnit GetDialogsMeasureUnit() const { return DialogsMeasureUnit; }
  void SetDialogsMeasureUnit(TIEDialogsMeasureUnit value) { DialogsMeasureUnit = value <= ieduSelectable ? value : ieduInches; }
  bool GetAutoAdjustDPI() const { return AutoAdjustDPI; }
  void SetAutoAdjustDPI(bool value) { AutoAdjustDPI = value; }
  bool GetFilteredAdjustDPI() const { return FilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool value) { FilteredAdjustDPI = value; }
  bool GetAsyncMode() const { return AsyncMode; }
  void SetAsyncMode(bool value) { AsyncMode = value; }
  int32_t GetAcquireCounter() const { return AcquireCounter; }
  const std::u16string& GetProxyAddress() const { return ProxyAddress; }
  const std::u16string& GetProxyUser() const { return ProxyUser; }
  const std::u16string& GetProxyPassword() const { return ProxyPassword; }
  // A queued download reads them.
  void SetProxyAddress(std::u16string value) {
    if (waitForOwnThreads()) ProxyAddress = std::move(value);
  }
  void SetProxyUser(std::u16string value) {
    if (waitForOwnThreads()) ProxyUser = std::move(value);
  }
  void SetProxyPassword(std::u16string value) {
    if (waitForOwnThreads()) ProxyPassword = std::move(value);
  }
  // Why the last load or header read was refused, when its reader said so;
  // empty otherwise. Never shown to the user: the system's texts stay.
  // Loaders installed from above the I/O layer give theirs with the setter.
  // The component's threads write the reason: the host reads and sets it
  // after them.
  const std::string& GetAbortReason();
  void SetAbortReason(std::string reason) {
    if (waitForOwnThreads()) AbortReason = std::move(reason);
  }
  // Set by a caller that resizes every picture it loads, so that a picture
  // is never held whole: a reader that makes its rows in order calls it once
  // it knows the decoded size, pixel format and the orientation the file
  // states for viewing (1 when none; the caller's box may apply to the
  // picture as viewed). A stream returned (after allocating the picture at
  // its target size) takes every row, and the picture then holds the
  // stream's result; null loads as usual. Readers that cannot stream, and
  // loads that change the picture afterwards (orientation, DPI adjustment),
  // do not call it.
  // Held by a reader for its read: a hook that sets another one goes on,
  // keeping its state.
  std::shared_ptr<const TIEStreamedResize> GetStreamedResize() const { return StreamedResize; }
  void SetStreamedResize(TIEStreamedResize e);
  TIEProgressEvent GetOnProgress() const { return handlerOf(OnProgress); }
  void SetOnProgress(TIEProgressEvent e) { setHandler(OnProgress, std::move(e)); }
  TIENotifyEvent GetOnFinishWork() const { return handlerOf(OnFinishWork); }
  void SetOnFinishWork(TIENotifyEvent e) { setHandler(OnFinishWork, std::move(e)); }
  TIEAcquireBitmapEvent GetOnAcquireBitmap() const { return handlerOf(OnAcquireBitmap); }
  void SetOnAcquireBitmap(TIEAcquireBitmapEvent e) { setHandler(OnAcquireBitmap, std::move(e)); }

protected:
  void Notification(TComponent* component, TOperation operation) override;

public:
  // Opened by every public load, save and acquisition (nested calls join the
  // outermost): what a handler frees stays alive until the outermost call
  // returns, the attached picture's change notifications are held and told
  // once at its end, and a control's picture replaced by a handler is
  // followed only then.
  class TRunningCall {
  public:
    explicit TRunningCall(TDudarEzIO& io);
    ~TRunningCall() noexcept(false);
    TRunningCall(const TRunningCall&) = delete;
    TRunningCall& operator=(const TRunningCall&) = delete;
    // The component was freed by the delivery the call waited for, or by a
    // later hand-over within the call (a step that takes a pending load), or
    // the call came from another component's thread while this one's threads
    // work: the call returns at once, touching nothing of it.
    bool Gone() const { return gone_ || life_.expired(); }

  private:
    TCallFrame frame_;
    TDudarEzIO& io_;
    std::weak_ptr<char> life_;
    bool gone_ = false;
  };
  // Runs a host's handler during a call, then re-reads what the call works
  // on: when the handler replaced, reallocated or resized the picture (or a
  // nested load did), the filter that runs ends at once and its load or save
  // with Aborting and its reason, instead of writing into what it no longer
  // owns or reading what is no longer the picture.
  template <class F>
  void CallHandler(F&& handler) {
    if (!settleBeforeFrame()) return;
    TIEBitmap* const before = ieBitmap_;
    const uint64_t generation = before ? before->StorageGeneration() : 0;
    // The handler may free the picture itself: its token tells, not the
    // pointer.
    const std::weak_ptr<void> beforeLife = before ? before->LifeToken() : std::weak_ptr<void>();
    const std::weak_ptr<char> life = alive_;
    const int32_t frames = callDepth_;
    ++handlerDepth_;
    try {
      handler();
    } catch (...) {
      if (life.expired()) throw TComponentGone{frames};
      --handlerDepth_;
      throw;
    }
    if (life.expired()) throw TComponentGone{frames};
    --handlerDepth_;
    checkAfterHandler(before, generation, beforeLife);
  }
  // Runs a filter's read or write on the picture; false when a handler
  // replaced the picture meanwhile (Aborting and AbortReason are set then).
  // A filter that frees the component (a run-time format's procedure, or a
  // host's own filter) leaves nothing of it to touch: the call it runs in
  // ends at once (TComponentGone); outside any call it returns false, or
  // passes on what the filter raised.
  template <class F>
  bool RunFilter(F&& filter) {
    const std::weak_ptr<char> life = alive_;
    const int32_t frames = callDepth_;
    // Only while the filter runs: the end events' handlers may take the
    // picture where they like.
    const TIEBitmap::TWorkedOn working(ieBitmap_);
    ++filterDepth_;
    try {
      filter();
    } catch (const TComponentGone&) {
      throw;
    } catch (const TPictureReplaced&) {
      if (life.expired()) return filterFreedComponent(frames);
      --filterDepth_;
      return false;
    } catch (...) {
      // Within a call, its callers would tell the failure through the
      // component: the call ends instead.
      if (!life.expired()) --filterDepth_;
      else filterFreedComponent(frames);
      throw;
    }
    if (life.expired()) return filterFreedComponent(frames);
    --filterDepth_;
    return !targetReplaced_;
  }

private:
  TColor BackgroundColor = 0;
  TMsgLanguage MsgLanguage = msSystem;
  TIOPreviewsParams PreviewsParams = 0;
  bool SimplifiedParamsDialogs = true;
  std::function<void(TObject*)> OnDoPreviews;  // kept only
  bool StreamHeaders = false;
  TFont PreviewFont;
  std::function<void(TObject*)> OnIOPreview;  // kept only
  TIEDialogsMeasureUnit DialogsMeasureUnit = ieduInches;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool AsyncMode = false;
  int32_t AcquireCounter = 0;
  std::u16string ProxyAddress, ProxyUser, ProxyPassword;
  std::string AbortReason;
  std::shared_ptr<const TIEStreamedResize> StreamedResize;
  // The progress the component hands its readers and writers: the host's
  // handler under the running call's checks.
  TIEProgressEvent ProgressHook;
  // Each handler lives in a block of its own, which a call holds while the
  // handler runs: one set meanwhile (by the host while our thread fires the
  // event, or by the handler itself) takes over from the next event, and the
  // running one keeps its state and lives until it returns.
  mutable std::mutex handlersLock_;
  template <class F>
  std::shared_ptr<F> heldHandler(const std::shared_ptr<F>& handler) const {
    std::lock_guard lock(handlersLock_);
    return handler;
  }
  template <class F>
  F handlerOf(const std::shared_ptr<F>& handler) const {
    const std::shared_ptr<F> held = heldHandler(handler);
    return held ? *held : F();
  }
  template <class F>
  void setHandler(std::shared_ptr<F>& handler, F e) {
    // Declared before the lock: the handler replaced goes after it is let go.
    std::shared_ptr<F> next = e ? std::make_shared<F>(std::move(e)) : nullptr;
    std::lock_guard lock(handlersLock_);
    handler.swap(next);
  }
  std::shared_ptr<TIEProgressEvent> OnProgress;
  std::shared_ptr<TIENotifyEvent> OnFinishWork;
  std::shared_ptr<TIEAcquireBitmapEvent> OnAcquireBitmap;

  // A background load into a shown view: the picture it reads into (the
  // host's thread sets and clears it), and what it leaves for the delivery.
  // Read by other components' threads, which never take the delivery.
  std::atomic<TIEBitmap*> backgroundPicture_{nullptr};
  // Deliveries running on the host's thread: until the last ends, another
  // component's thread is refused as while the load was pending (the
  // delivery moves and frees what such a call would read).
  std::atomic<int32_t> deliveries_{0};
  // True while a load's result waits for the host or is being delivered.
  bool loadInHostsHands() const { return backgroundPicture_ || deliveries_ > 0; }
  // Counts the loads into the component, queued or run at once: a delivery
  // whose step made a later one leaves the view to it.
  std::atomic<uint64_t> loadsStarted_{0};
  void noteLoad() { ++loadsStarted_; }
  // Shares it with the queued delivery: a delivery the host forces keeps it
  // even when a handler drains the queue or frees the view meanwhile.
  std::shared_ptr<TIEBitmap> backgroundHold_;
  bool backgroundDpi_ = false, backgroundUpdate_ = false, backgroundFinish_ = false;
  std::vector<std::function<void()>> backgroundSteps_;
  // Nothing of the component may be touched here.
  static bool filterFreedComponent(int32_t frames) {
    if (frames > 0) throw TComponentGone{frames};
    return false;
  }
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  void deliverBackgroundLoad(TIEBitmap& picture);
  bool queueThread(std::function<void()> call);
  std::shared_ptr<TIEIOThreadList> threadList(bool create);
  // Whether a queued operation still runs on a picture kept in `store`.
  bool IOThreadWorksOnStore(const void* store);
  void abandonIOThreads();
  TIOParamsVals params_;
  // Atomic: a queued call's thread and the host both set and read it.
  std::atomic<bool> aborting_{false};
  friend class TRunningCall;
  struct TPictureReplaced {};
  // What UpdateViewDpi and UpdateAttached tell, without ending the call
  // when the view's handlers free this component (the caller asks).
  void applyViewDpi(int32_t dpiX, int32_t dpiY);
  void failQueuedCall();
  // True when a save or other work the host starts now goes to a thread.
  bool QueuesCalls();
  void updateAttachedView();
  bool settleBeforeFrame();
  void settleParams() const;
  bool runsThreads();
  void checkAfterHandler(TIEBitmap* before, uint64_t generation, const std::weak_ptr<void>& beforeLife);
  int32_t filterDepth_ = 0;
  // The class-library bitmap whose change notification a call holds: the
  // attached one, or the one the picture keeps its pixels in.
  TGraphic* pictureGraphic() const;
  // Holds the change notifications of pictureGraphic() while a call runs;
  // `alive` false drops a hold on a bitmap that went with its view.
  void holdPictureChanges();
  void dropPictureHold(bool alive);
  TGraphic* heldPicture_ = nullptr;
  std::weak_ptr<void> heldLife_;
  int32_t finishingDepth_ = -1;  // the call depth at which FireFinishWork runs
  int32_t callDepth_ = 0;
  int32_t handlerDepth_ = 0;
  bool imageReplaced_ = false;   // the control's picture changed under a handler
  // Within one of the component's calls a resolution set in the parameters
  // reaches the attached view when the outermost call ends, once: the view's
  // handlers would otherwise run amid a reader still writing the parameters
  // (and may free them with the view). True when the notice is held so.
  bool holdViewDpiNotice(bool x);
  friend class TIOParamsVals;
  bool heldDpiX_ = false, heldDpiY_ = false;  // the view's resolution notices the call holds
  int32_t heldDepth_ = 0;                       // the outermost call that holds one
  void tellHeldViewDpi();
  // The writes are done once a frame tells the view of the picture or fires
  // its end events: a held resolution reaches the view first, so that those
  // handlers see it and what they set is not overwritten afterwards.
  void tellHeldViewDpiBeforeEvents();
  bool targetReplaced_ = false;  // see TargetReplaced
  static std::string wide(const std::u16string& s);
  void forgetView();
  void forgetImage();
  // The attached control's picture may have been given a new bitmap since.
  void followImageBitmap();
  // The control's picture was changed: its old graphic may be freed already.
  void imagePictureChanged();
  TImage* attachedImage_ = nullptr;
  void dropOwnedBitmap();
  // A new empty picture of the component's own in place of the current one.
  void ownNewBitmap();
  // The attached view goes away: its picture goes with it.
  void viewGone();
  void registryLoadFrame(const std::string* fileName, TStream* stream, TIEFileFormatInfo& entry, bool byExtension);
  void saveByRegistry(const std::string& fileName, TIEFileFormatInfo* entry);
  void missingOpsLoad();
  void refuseUnknownType(TIOFileType type);
  // Gives a finished temporary file the name fileName and the mode a new
  // file there gets; false (and the temporary file kept) when it cannot.
  static bool putFileInPlace(const std::string& tmpName, const std::string& fileName);
  // A new temporary file in fileName's folder; raises EFCreateError naming
  // fileName when none can be made.
  static std::string createTempBeside(const std::string& fileName);
  std::shared_ptr<TIEPageOutput> createPageOutput(const std::string& fileName);
  void closePageOutput(std::shared_ptr<TIEPageOutput>& output);
  // On the host's thread: waits for the queued loads, one straight into the
  // picture and one delivered to a shown view, and delivers the latter.
  // False as FinishBackgroundLoad.
  bool finishPendingLoad();
  // Waits for the component's threads, delivering nothing; false on another
  // component's thread while they work (refused).
  bool waitForOwnThreads();

};
