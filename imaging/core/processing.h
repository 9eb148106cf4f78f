#pragma once
// TDudarEzProc: the image processing component. It works on one container,
// the working bitmap, which it owns or borrows (AttachBitmap, or a view), and
// runs every operation through the same frame: make the bitmap consistent,
// admit or convert its pixel format, optionally snapshot for undo, work, tell
// the attached target, fire the finish events.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_handler.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"
#include "imaging/core/resample.h"
#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/keep_alive.h"
#include "platform/types.h"

class TIEView;  // interactive view (imaging/view), reached only through hooks
class TIEMask;
class TImage;

enum TIEUndoSource : uint8_t {
  ieuUnknown = 0,
  ieuImage = 1,
  ieuSelection = 2,
  ieuObject = 3,
  ieuLayer = 4,
  ieuFullLayer = 5,
  ieuObjectsAndLayers = 6,
};

// Set of pixel formats an operation accepts: bit n stands for format n. The
// empty set accepts every format.
using TIEProcFormats = uint32_t;
constexpr TIEProcFormats IEProcFormat(TIEBitmapPixelFormat f) { return TIEProcFormats{1} << static_cast<unsigned>(f); }
inline constexpr TIEProcFormats IEProcAllFormats = 0;

// Preview dialog options; stored only.
enum TPRPreviewsParam : uint8_t { prppShowResetButton = 0, prppHardReset = 1, prppDefaultLockPreview = 2 };
using TPRPreviewsParams = uint32_t;  // bit n = TPRPreviewsParam n

using TIESaveUndoEvent = TEventHandler<void(TObject* sender, TIEUndoSource source)>;
using TIEPreviewEvent = TEventHandler<void(TObject* sender, int32_t previewType)>;
using TIENotifyEvent = TEventHandler<void(TObject* sender)>;

// What the component needs of an attached view. The view unit fills these at
// start-up; while a hook is empty that part of the attachment is inert.
struct TIEProcViewHooks {
  std::function<TComponent*(TIEView*)> AsComponent;
  std::function<TColor(TIEView*)> GetBackground;
  std::function<void(TIEView*, TColor)> SetBackground;
  std::function<TIEBitmap*(TIEView*)> GetIEBitmap;     // nil when the view has none
  std::function<TBitmap*(TIEView*)> GetLegacyBitmap;   // nil when none
  // Registers callback(data, view, destroying); returns a handle (>= 0).
  std::function<intptr_t(TIEView*, void (*)(void*, TIEView*, bool), void*)> RegisterBitmapChangeEvent;
  std::function<void(TIEView*, intptr_t)> RemoveBitmapChangeEvent;
  std::function<void(TIEView*)> Update;
  std::function<void(TIEView*)> ImageChanged;
  // Image views only: true when a selection exists; mask, polygon points.
  std::function<bool(TIEView*, TIEMask*&, const TPoint*&, int32_t&)> GetSelection;
  // Image views only: current layer index, or -1 when the view has no layers.
  std::function<int32_t(TIEView*)> CurrentLayerIndex;
  // Image views only: assigns layer `index` (clamped by the view) from a snapshot.
  std::function<bool(TIEView*, int32_t, TIEBitmap*)> RestoreLayer;
  // Stream undo sources (selection, objects, layers): save into / restore from.
  std::function<bool(TIEView*, TIEUndoSource, TStream&)> SaveState;
  std::function<void(TIEView*, TIEUndoSource, TStream&)> RestoreState;
};
TIEProcViewHooks& IEProcViewHooks();

// Number of the clipboard format "DUDAREZ RAW FORMAT", set by the processing
// start-up step (0 before it); nothing reads it.
extern uint32_t IERawClipboardFormat;
// Installs the processing unit's start-up step (1-bit expansion table, raw
// clipboard format) in the library start-up.
void IERegisterProcessingStartup();

// Inclusive bounds (Right = width - 1) of the alpha values other than 0;
// the whole picture without an alpha channel.
TRect IEGetOpaqueBounds(TIEBitmap* bitmap);

class TDudarEzProc : public TComponent {
public:
  explicit TDudarEzProc(TComponent* owner = nullptr);
  ~TDudarEzProc() override;
  const char* ClassName() const override { return "TDudarEzProc"; }
  TDudarEzProc(const TDudarEzProc&) = delete;
  TDudarEzProc& operator=(const TDudarEzProc&) = delete;

  // --- published settings ---
  // True when created with an owner.
  bool GetAutoUndo() const { return AutoUndo; }
  void SetAutoUndo(bool value) { AutoUndo = value; }
  bool GetAutoConvertFormat() const { return AutoConvertFormat; }
  void SetAutoConvertFormat(bool value) { AutoConvertFormat = value; }
  // Most entries kept on each side, 0..kMaxUndoLimit (0 switches undo and
  // redo off); values outside are held at the nearer end. Entries past a
  // lowered limit go at the next save.
  static constexpr int32_t kMaxUndoLimit = 4096;
  int32_t GetUndoLimit() const { return UndoLimit; }
  void SetUndoLimit(int32_t value) { UndoLimit = std::clamp(value, int32_t{0}, kMaxUndoLimit); }
  // Where image snapshots are kept; an unknown location gives ieTempFile.
  TIEBitmapLocation GetUndoLocation() const { return UndoLocation; }
  void SetUndoLocation(TIEBitmapLocation value) { UndoLocation = value <= ieTBitmap ? value : ieTempFile; }
  TMsgLanguage GetMsgLanguage() const { return MsgLanguage; }
  void SetMsgLanguage(TMsgLanguage value) { MsgLanguage = value == msEnglish ? msEnglish : msSystem; }
  // Only the three known options are kept.
  TPRPreviewsParams GetPreviewsParams() const { return PreviewsParams; }
  void SetPreviewsParams(TPRPreviewsParams value) { PreviewsParams = value & 7u; }
  TIEPreviewEvent GetOnPreview() const { return OnPreview; }
  void SetOnPreview(TIEPreviewEvent e) { OnPreview = std::move(e); }
  TIEProgressEvent GetOnProgress() const { return OnProgress; }
  void SetOnProgress(TIEProgressEvent e) { OnProgress = std::move(e); }
  TIENotifyEvent GetOnFinishWork() const { return OnFinishWork; }
  void SetOnFinishWork(TIENotifyEvent e) { OnFinishWork = std::move(e); }
  TIESaveUndoEvent GetOnSaveUndo() const { return OnSaveUndo; }
  void SetOnSaveUndo(TIESaveUndoEvent e) { OnSaveUndo = std::move(e); }

  TFont& PreviewFont() { return *previewFont_; }
  void SetPreviewFont(const TFont& font);

  // --- attachment ---
  // Nil after AttachBitmap(nil) with nothing attached, and once a picture
  // given to AttachBitmap has been freed by its owner.
  TIEBitmap* Bitmap() const { return attachedGone() ? nullptr : bitmap_; }
  bool OwnsBitmap() const { return ownsBitmap_; }
  void AttachBitmap(TIEBitmap* bitmap);  // the caller keeps ownership
  TIEView* AttachedDudarEz() const { return view_; }
  void SetAttachedDudarEz(TIEView* view);
  // The picture control whose picture bitmap the working bitmap wraps.
  TImage* AttachedTImage() const { return image_; }
  void SetAttachedTImage(TImage* image);
  TColor Background() const;
  void SetBackground(TColor value);

  // --- operation frame ---
  bool PrepareBitmap(TIEProcFormats accepted);
  bool AdmitPixelFormat(TIEProcFormats accepted);
  void SaveUndoCaptioned(const std::string& caption, TIEUndoSource source);
  void Update();
  virtual void FinishWork();
  // Rectangle x2/y2 exclusive; mask nil without a selection.
  bool GetViewSelection(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, TIEMask*& mask,
                        const TPoint*& points, int32_t& pointCount);
  // workBitmap is the working bitmap or, with a selection, `copy`: a copy of
  // the selection's box that EndImageOperation writes back through the mask.
  bool BeginImageOperation(TIEProcFormats accepted, const std::string& caption, TIEBitmap*& workBitmap,
                           std::unique_ptr<TIEBitmap>& copy, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                           TIEMask*& mask);
  void EndImageOperation(std::unique_ptr<TIEBitmap> copy, TIEMask* mask);

  // --- undo and redo (position 0 is the newest entry) ---
  virtual void SaveUndo(TIEUndoSource source = ieuImage);
  virtual void Undo(bool addRedo = false);
  virtual void UndoAt(int32_t position, bool addRedo = false);
  virtual void SaveRedo(TIEUndoSource source = ieuImage);
  virtual void ClearLastRedo();
  virtual void Redo();
  virtual void RedoAt(int32_t position);
  int32_t UndoCount() const { return static_cast<int32_t>(undo_.size()); }
  int32_t RedoCount() const { return static_cast<int32_t>(redo_.size()); }
  TIEUndoSource GetUndoSource(int32_t index) const;  // index from the oldest
  TIEUndoSource GetRedoSource(int32_t index) const;
  std::string UndoCaption(int32_t index) const;      // index from the oldest
  std::string RedoCaption(int32_t index) const;
  void ClearUndoAt(int32_t position);
  void ClearUndo();
  void ClearRedo();

  // --- canvas (no resampling) ---
  // Alignment: 0 left/top, 1 centre, 2 right/bottom, other values as 0.
  void ImageResize(int32_t newWidth, int32_t newHeight, uint8_t horizontalAlign = 0, uint8_t verticalAlign = 0,
                   int32_t fillAlpha = 255);
  // Inclusive corners; clipped to the picture, an empty result changes nothing.
  void Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void CropRect(const TRect& r) { Crop(r.Left, r.Top, r.Right, r.Bottom); }  // Right/Bottom inclusive here
  void CropTransparentBorder();
  void Clear();
  void Fill(TRGB colour);

  // --- resampling ---
  // -1 keeps the aspect from the other side, 0 keeps the side, other values
  // are taken as their absolute value.
  void Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filter = rfNone);
  void ResampleInto(TIEBitmap* destination, int32_t newWidth, int32_t newHeight, TResampleFilter filter = rfNone);

  // --- rotation (rotate.cpp) ---
  // Degrees, positive counter-clockwise; the canvas grows to hold the whole
  // picture. antialiasMode 0 three shears, 1 bilinear, 2 bicubic (24-bit
  // pictures); background -1 means Background().
  void Rotate(double angle, bool antialias = true, int32_t antialiasMode = 0, TColor background = -1);

  // --- colour depth (bodies with the colour reduction routines) ---
  void ConvertTo(int32_t colours, bool threshold = false);
  void ConvertToBWOrdered();
  void ConvertTo24Bit();

  // Why the last operation stopped without its result, when it did (a
  // handler replaced or reallocated the picture it worked on); empty after
  // an operation that ended normally.
  const std::string& AbortReason() const { return abortReason_; }

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  bool AutoUndo = false;
  bool AutoConvertFormat = true;
  int32_t UndoLimit = 1;
  TIEBitmapLocation UndoLocation = ieTempFile;
  TMsgLanguage MsgLanguage = msSystem;
  TPRPreviewsParams PreviewsParams = (1u << prppShowResetButton) | (1u << prppHardReset);
  TIEPreviewEvent OnPreview;
  TIEProgressEvent OnProgress;
  TIENotifyEvent OnFinishWork;
  TIESaveUndoEvent OnSaveUndo;

  // Opened by every public operation (nested ones join the outermost): what
  // a handler frees stays alive until the outermost returns, the attached
  // picture's change notifications are held and told once at the end, and a
  // control's picture replaced by a handler is followed only then.
  class TRunningCall {
  public:
    explicit TRunningCall(TDudarEzProc& proc);
    ~TRunningCall() noexcept(false);
    TRunningCall(const TRunningCall&) = delete;
    TRunningCall& operator=(const TRunningCall&) = delete;
    bool Nested() const { return nested_; }
    // The component was freed by the delivery the call waited for: the call
    // returns at once, touching nothing of it.
    bool Gone() const { return gone_; }

  private:
    TCallFrame frame_;
    TDudarEzProc& proc_;
    // A handler may free the component amid the call.
    std::weak_ptr<char> life_;
    bool nested_;
    bool gone_ = false;
    std::optional<TIEBitmap::TWorkedOn> workedOn_;
  };
  // Thrown by the progress hook when a handler replaced what the operation
  // works on; the outermost operation ends there without its result.
  struct TPictureReplaced {};
  // The progress event handed to the routines: the host's handler, then the
  // check (empty without a handler).
  const TIEProgressEvent& progressEvent() const;
  void abandonOperation();
  // Lets a pending background load of the working picture or view end and
  // deliver (on the host's thread). The delivery runs the host's handlers:
  // false when one of them freed this component.
  bool finishPendingLoads();
  bool settleBeforeStep();
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  // The picture an operation works on, as the handlers it fires may find it.
  struct TPictureMark {
    TIEBitmap* Bitmap;
    int32_t Width, Height;
    TIEBitmapPixelFormat Format;
    uint64_t Generation;
  };
  TPictureMark markPicture() const;
  // Within an operation: ends it (TPictureReplaced) when a handler fired since
  // `mark` replaced, freed or resized its picture.
  void keepPicture(const TPictureMark& mark) const;
  // Where an operation writes its result while handlers may run. Apart, the
  // result is a picture of the working bitmap's storage kind, seeded with
  // nothing, the picture's pixels or the whole picture, that takes the
  // picture's place at Commit; otherwise it is the working bitmap itself,
  // for work during which no handler runs. Commit first ends the operation
  // (TPictureReplaced, see Check): the picture is then left as it was, and
  // nothing is written into what the handler put in its place.
  enum class TSeed : uint8_t { Nothing, Pixels, Picture };
  class TPictureWrite {
  public:
    // `into`: another picture than the working bitmap takes the result.
    TPictureWrite(TDudarEzProc& proc, bool apart, TSeed seed, TIEBitmap* into = nullptr);
    TPictureWrite(const TPictureWrite&) = delete;
    TPictureWrite& operator=(const TPictureWrite&) = delete;
    TIEBitmap& Target() { return apart_ ? result_ : *into_; }
    // Apart: ends the operation when a handler replaced, reallocated or
    // resized the picture (or swapped its alpha channel) since the write began.
    void Check() const;
    // With `resultAlpha` the result's alpha channel (or none) replaces the
    // picture's; otherwise the picture keeps its own. False when the work
    // made no result (nothing was taken).
    bool Commit(bool resultAlpha);

  private:
    TDudarEzProc& proc_;
    bool apart_;
    TIEBitmap result_;
    TPictureMark mark_{};
    TIEBitmap* into_;
    uint64_t intoGeneration_;
  };
  // The attached view's selection mask and box as the view has them now
  // (false without a selection).
  bool viewSelection(const TIEMask*& mask, TRect& box) const;
  // The operation's captioned undo snapshot; OnSaveUndo's handler may take
  // the picture away.
  void snapshot(const std::string& caption);
  // The class-library bitmap whose change notification a call holds: the
  // attached one, or the one the working bitmap keeps its pixels in.
  TGraphic* pictureGraphic() const;
  void holdPictureChanges();
  void dropPictureHold(bool alive);
  TGraphic* heldPicture_ = nullptr;
  std::weak_ptr<void> heldLife_;
  int32_t callDepth_ = 0;
  bool imageReplaced_ = false;
  bool followingOwnChange_ = false;  // the component turns the control's graphic into a bitmap
  std::string abortReason_;
  TIEProgressEvent progressHook_;

  // The size Resample and ResampleInto make of the attached picture; false
  // without one.
  bool ResampleSize(int32_t newWidth, int32_t newHeight, int32_t& width, int32_t& height);
  // The reason given for a size past the picture limit.
  static std::string pastPictureLimit(int64_t width, int64_t height);
  struct Entry {
    TIEUndoSource Source = ieuUnknown;
    std::string Caption;
    // Shared: a restore holds them while the view's handlers run, and those
    // may clear or trim the lists.
    std::shared_ptr<TIEBitmap> Image;
    int32_t LayerIndex = -1;
    std::shared_ptr<TMemoryStream> Stream;
  };
  // Returns whether step 2 was reached (the undo side fires OnSaveUndo then).
  bool saveEntry(std::vector<Entry>& list, TIEUndoSource source, const std::string& caption);
  void saveUndo(TIEUndoSource source, const std::string& caption);
  void restoreEntry(std::vector<Entry>& list, int32_t position, bool addRedo);
  void removeViewCallback();
  static void viewBitmapChanged(void* self, TIEView* view, bool destroying);
  // The attached view goes away: its picture goes with it.
  void viewGone();
  void ownNewBitmap();
  void forgetImage();
  // The attached control's picture may have been given a new bitmap since.
  void followImageBitmap();
  // The control's picture was changed: its old graphic may be freed already.
  void imagePictureChanged();

  std::unique_ptr<TIEBitmap> owned_;
  TIEBitmap* bitmap_ = nullptr;
  bool ownsBitmap_ = true;
  // The life of a picture given to AttachBitmap: its owner may free it (a
  // view's layer removed, an alpha channel dropped) while it stays attached.
  std::weak_ptr<void> attachedLife_;
  // The working picture is a caller's that has been freed since it was attached.
  bool attachedGone() const { return bitmap_ && !ownsBitmap_ && !view_ && attachedLife_.expired(); }
  // Each public call first lets go of such a picture: it then works on none.
  void forgetFreedPicture();
  TBitmap* attachedBitmap_ = nullptr;  // class-library bitmap the working bitmap wraps
  TIEView* view_ = nullptr;
  TImage* image_ = nullptr;
  intptr_t viewCallback_ = -1;
  TColor backgroundValue_ = 0;
  std::unique_ptr<TFont> previewFont_;
  std::vector<Entry> undo_, redo_;  // oldest first
};
