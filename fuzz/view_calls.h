#pragma once
// Plays bytes as a host's calls on an objects view: mouse and keys with any
// coordinates, zoom, scroll, size and border, layers and objects added,
// removed and selected, small layers, objects and Photoshop streams loaded,
// paints and renders, undo, the timers the host ticks, and event handlers
// that change the view from inside an event (remove the objects or layers,
// end the interaction, load another file, free the view: the next call then
// plays on a new view made as the first one).
//
// The input is a list of calls: one byte picks the call (below
// kExtendedFrom its value modulo the number of calls, in the order of TCall;
// from kExtendedFrom on the next byte picks one of TExtraCall), the bytes
// after it give its arguments. The dispatch of posted messages, whose
// argument byte meant nothing, plays one of the host's calls of
// view_calls_host_events.h after it when that byte is kHostCallMark: a
// value no kept input gives there, so that they keep their meaning. Handlers are picked the same way (events past
// the first 14 and actions past the first 15 through one more byte), so that
// inputs written for the first calls and handlers keep their meaning. A missing byte reads as 0, so every input plays to its end.
// A coordinate is one byte: below 200 a point near the 300 x 200 client
// area (2 b - 50), 200..239 one of the extreme values of kExtremes, and
// from 240 on the four bytes after it (little-endian, any 32-bit value).
//
// The fuzz target and the regression test of its findings both play their
// inputs through PlayViewCalls.
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/processing.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/view/text/text_control.h"
#include "imaging/view/vect/objects.h"
#include "imaging/view/layers/layer.h"
#include "imaging/view/view/transition_effects.h"
#include "platform/classes.h"
#include "platform/image_control.h"
#include "platform/input.h"

namespace fuzz {

enum TCall : uint8_t {
  kMouseDown, kMouseMove, kMouseUp, kDblClick, kKey, kZoom, kScroll, kSetBounds, kBorder, kMouseInteract,
  kVectorInteract, kAddLayer, kRemoveLayer, kCurrentLayer, kLayerProps, kAddObject, kSelectObject, kUnselectAll,
  kRemoveAllObjects, kLoadStream, kPaint, kRenderLayers, kUndo, kHandler, kTextEdit, kTimers, kSelection,
  kHostPicture, kViewSettings, kWheel, kScrollMessage, kCancel, kObjectProps, kMergeLayers, kPicture,
  kCallCount
};
inline constexpr uint8_t kExtendedFrom = 245;  // 7 * kCallCount: bytes below play TCall
inline constexpr uint8_t kHostCallMark = 0x5A;

// Calls reached through a byte from kExtendedFrom on and the byte after it.
enum TExtraCall : uint8_t {
  xcBackgroundLoad, xcTransition, xcImageAttach, xcProcessing, xcCopyObjects, xcMergeObjects, xcTextEditObject,
  xcDrawToBitmap, xcLayerSizes, xcSyncLayers, xcRemoveFirstLayer, xcMaskLayer, xcExternalPicture, xcDispatch,
  xcSaveStreams, xcMemoWithoutWidth, xcPlainLoad, xcLayersSameSize, xcMemoShortcut,
  xcHostValue, xcVectOp, xcViewOp,
  xcExtraCount
};

inline constexpr std::array<int32_t, 40> kExtremes{
    INT32_MIN, INT32_MIN + 1, -2000000000, -1073741824, -1000000000, -16777216, -1000000, -65536, -32768, -10000,
    -1000,     -2,            -1,          0,           1,           2,          3,        255,    256,    1000,
    10000,     32767,         32768,       65535,       65536,       1000000,    16777216, 1 << 30, 1000000000,
    2000000000, INT32_MAX - 1, INT32_MAX,  0xFFFFF,     0x100000,    -0xFFFFF,   4096,     8192,   100000,
    500000,    -500000};

// Floating values a host may set, from the least to the greatest.
inline constexpr std::array<double, 24> kRatios{
    0, -1, 1, 1.5, 0.25, 4, 100, 1e-300, 4.9e-324, 1e-10, 1e-4, 0.001, 1e6, 1e7, 2e8, 1e10, 1e12, 1e300, -5,
    -1e300, 65536, 1.0 / 65536, 1024, std::numeric_limits<double>::infinity()};

class TCallBytes {
public:
  TCallBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  int32_t I32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(U8()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  int32_t Coord() {
    const uint8_t b = U8();
    if (b < 200) return 2 * int32_t(b) - 50;
    if (b < 240) return kExtremes[size_t(b - 200)];
    return I32();
  }
  // A ratio, zoom or scale: one of kRatios, a NaN, or the eight bytes after
  // it (any double).
  double Ratio() {
    const uint8_t b = U8();
    if (b < 200) return kRatios[b % kRatios.size()];
    if (b < 240) return std::numeric_limits<double>::quiet_NaN();
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(U8()) << (8 * i);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  // A size of something shown: mostly small, sometimes any value.
  int32_t Size() {
    const uint8_t b = U8();
    if (b < 160) return b;
    if (b < 200) return 160 + (b - 160) * 16;
    if (b < 240) return kExtremes[size_t(b - 200)];
    return I32();
  }
  // A value for a setter that holds `lo`..`hi`: its ends, just past them,
  // the ends of the type, or one inside.
  int32_t Ranged(int64_t lo, int64_t hi) {
    const uint8_t b = U8();
    const auto held = [](int64_t v) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    switch (b % 8) {
      case 0: return held(lo - 1);
      case 1: return held(lo);
      case 2: return held(hi);
      case 3: return held(hi + 1);
      case 4: return INT32_MIN;
      case 5: return INT32_MAX;
      default: return held(lo + int64_t(b >> 3) * (hi - lo) / 31);
    }
  }
  // The same for a floating setting: its ends, past them, the infinities, a
  // NaN, the least positive values and one inside.
  double RangedRatio(double lo, double hi) {
    const uint8_t b = U8();
    switch (b % 12) {
      case 0: return lo;
      case 1: return hi;
      case 2: return lo - (std::abs(lo) + 1);
      case 3: return hi + (std::abs(hi) + 1);
      case 4: return std::nextafter(lo, -std::numeric_limits<double>::infinity());
      case 5: return std::nextafter(hi, std::numeric_limits<double>::infinity());
      case 6: return std::numeric_limits<double>::infinity();
      case 7: return -std::numeric_limits<double>::infinity();
      case 8: return std::numeric_limits<double>::quiet_NaN();
      case 9: return b & 0x80 ? std::numeric_limits<double>::denorm_min() : -0.0;
      default: return lo + (hi - lo) * double(b >> 4) / 15;
    }
  }
  // `n` bytes of the input (fewer at its end).
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
#include "fuzz/view_calls_host_args.h"
namespace fuzz {

// Small files the calls load: made once by the library itself.
struct TViewCallFiles {
  std::vector<std::vector<uint8_t>> Streams;  // objects, layers, PSD layers, layers with a PSD, both

  static std::vector<uint8_t> Bytes(TMemoryStream& s) {
    const auto* p = static_cast<const uint8_t*>(s.Memory());
    return {p, p + s.Size()};
  }

  static TIEVObject Object(TIEVObjectKind kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    TIEVObject o;
    o.Kind = kind;
    o.X1 = x1, o.Y1 = y1, o.X2 = x2, o.Y2 = y2;
    if (kind == ievkText || kind == ievkMemo) o.Text = "Ab c\nd";
    if (kind == ievkPolyline) o.PolylinePoints = {{0, 0}, {30, 10}, {10, 40}};
    return o;
  }

  static void AddEveryKind(TDudarEzVect& v) {
    const TIEVObjectKind kinds[] = {ievkLine,  ievkBox,   ievkEllipse, ievkArc,       ievkText, ievkRuler,
                                    ievkPolyline, ievkAngle, ievkMemo, ievkLineLabel};
    int32_t i = 0;
    for (TIEVObjectKind k : kinds) {
      v.AddObjectRecord(Object(k, 5 + i * 7, 4 + i * 5, 40 + i * 9, 30 + i * 6));
      ++i;
    }
    auto pic = std::make_unique<TIEBitmap>(8, 6, ie24RGB);
    pic->Fill(0x336699);
    const int32_t h = v.AddObjectRecord(Object(ievkBitmap, 20, 20, 60, 50));
    v.SetObjBitmap(h, pic.get());
  }

  static void AddLayers(TDudarEzView& v) {
    v.GetIEBitmap()->Allocate(60, 40, ie24RGB);
    v.GetIEBitmap()->Fill(0xFFFFFF);
    const int32_t a = v.AddLayer();
    TIELayer& la = v.LayerAt(a);
    la.Bitmap()->Allocate(20, 10, ie24RGB);
    la.Bitmap()->Fill(0x0000FF);
    la.Bitmap()->GetAlphaBitmap()->Fill(128);
    la.SetPosX(5), la.SetPosY(6);
    const int32_t m = v.AddLayer();
    TIELayer& lm = v.LayerAt(m);
    lm.Bitmap()->Allocate(16, 12, ie24RGB);
    lm.Bitmap()->Fill(0x00FF00);
    lm.Bitmap()->GetAlphaBitmap()->Fill(200);
    lm.SetMagnify({.Enabled = true});
    lm.SetPosX(20), lm.SetPosY(10);
  }

  TViewCallFiles() {
    {
      TDudarEzVect v;
      AddEveryKind(v);
      TMemoryStream s;
      v.SaveObjectsToStream(s);
      Streams.push_back(Bytes(s));
    }
    {
      TDudarEzView v;
      AddLayers(v);
      TMemoryStream s;
      v.WriteLayersStream(s, ioftPng);
      Streams.push_back(Bytes(s));
      TMemoryStream psd;
      v.ViewIO().SaveToStreamPsd(psd);
      Streams.push_back(Bytes(psd));
      TMemoryStream nested;
      v.WriteLayersStream(nested, ioftPsd);
      Streams.push_back(Bytes(nested));
    }
    {
      TDudarEzVect v;
      AddLayers(v);
      AddEveryKind(v);
      TMemoryStream s;
      v.SaveLayersAndObjects(s, ioftBmp);
      Streams.push_back(Bytes(s));
    }
  }
};

inline const TViewCallFiles& ViewCallFiles() {
  static const TViewCallFiles files;
  return files;
}

// What a handler does from inside an event.
enum THandlerAction : uint8_t {
  haNothing, haRemoveAllObjects, haRemoveAllLayers, haRemoveLayer, haCancelInteraction, haLoadObjects, haLoadLayers,
  haLoadPsd, haDeselect, haAddLayer, haUnselectObjects, haZoom, haPaint, haUpdate, haEndTextEdit,
  haActionCount,
  // Reached through a byte of 255 and the byte after it.
  haLoadPicture = haActionCount, haHostPicture, haOwnPicture, haAttachImage, haFreeImage, haCopyObjects,
  haBackgroundLoad, haMergeObjects, haNameTextObject, haApplySizes, haSyncLayers, haResizePicture, haDispatch,
  haRemoveFirstLayer, haSetCurrentLayer0, haResizeTarget,
  // The objects view's own operations, read from the input where the event fires.
  haVectOp,
  // One of the calls of view_calls_view_ops.h, read from the input the same way.
  haViewOp,
  // The host closes the window: the handler frees the view.
  haFreeView,
  // The host gives a picture the view hands out (its back buffer, its window
  // picture, a transition's frame or end picture) new storage: another size
  // or another pixel format.
  haReallocViewPicture,
  haAllActionCount,
  // The host's actions of view_calls_host_events.h (THostAction), from here on.
  haHostFrom = 64
};

// An action from the byte after a 255, or from one byte over all of them. The
// last byte value frees the view, the one before it reallocates a picture of
// the view; the others pick what they picked before those actions were added,
// so kept inputs keep their meaning.
inline THandlerAction ExtraAction(uint8_t b) {
  if (b == 254) return haReallocViewPicture;
  return b == 255 ? haFreeView : static_cast<THandlerAction>(haActionCount + b % (haFreeView - haActionCount));
}
inline THandlerAction AnyAction(uint8_t b) {
  return b == 255 ? haFreeView : static_cast<THandlerAction>(b % haFreeView);
}

// Events a handler can be set on, past the first 14 (SetHandler).
enum TExtraEvent : uint8_t {
  xeDrawPolygon, xePaint, xeDrawCanvas, xeDrawBackBuffer, xeDrawBackground, xeDrawLayerBox, xeDrawLayerGrip,
  xeZoomIn, xeZoomOut, xeMouseInResizingGrip, xeMouseInSel, xeImageChange, xeSpecialKey, xeBitmapChange,
  xeTransitionStep, xeTransitionStop, xeProgress, xeFinishWork, xePictureChange, xeMeasureHint,
  xeUserSelectObject, xeUserDeselectObject, xeObjectClick, xeObjectDblClick, xeObjectOver, xeObjectMoveResize,
  xeDragLenEnd, xeMouseEnter, xeMouseLeave, xeTextCursorMoved, xeTextChange, xeTextControlKeyDown,
  xeProcProgress, xeProcFinishWork, xeSaveUndo, xeAcquireBitmap, xeChooseFont, xeChooseColor, xeImageIOProgress, xeEnter, xeExit,
  xePaintError, xeExtraCount
};

// What the grammar reaches: calls as component:name (the components of
// view_calls_view_ops.h), then the events it sets handlers on. The test of
// the grammar checks every public operation of each component, and every
// event, against these names.
inline constexpr const char* kGrammarNames[] = {
    // calls, as component:name
    "view:MouseDown", "view:MouseMove", "view:MouseUp", "view:DblClick", "text:KeyDown", "view:KeyDown",
    "view:KeyUp", "text:SetZoom", "view:SetZoom", "view:ZoomAt", "view:ScrollTo", "view:SetBounds",
    "view:SetBorderStyle", "view:SetMouseInteract", "view:VectorInteraction", "view:AddLayer", "view:RemoveLayer",
    "view:SetCurrentLayerIndex", "view:LayerAt", "layer:SetRotation", "view:AddObjectRecord", "view:SetObjBitmap",
    "view:SelectObject", "view:UnselectAll", "view:RemoveAllObjects", "view:RemoveAllLayers",
    "view:LoadObjectsFromStream", "view:ReadLayersStream", "io:LoadFromStreamPsd", "io:LoadFromStreamAs",
    "view:LoadLayersAndObjects", "text:Paint", "view:Paint", "view:RenderLayersTo", "proc:SaveUndo", "proc:Undo",
    "view:TextEditorChanged", "view:TextEditorKeyDown", "view:MemoEditorKeyDown", "edit:KeyPress", "text:KeyPress",
    "view:OutlineTimerTick", "view:DragTimerTick", "view:SmoothScrollStep", "view:Select", "view:AddSelectionPoint",
    "view:SelectEllipse", "view:MagicWand", "view:Deselect", "view:MoveSelectionBy", "view:FinishSelection",
    "view:SetSelectionAspectRatio", "view:SetExternalBitmap", "view:SetCenter", "view:SetZoomFilter",
    "view:SetBackgroundStyle", "view:SetScrollBars", "view:SetObjAntialias", "view:SetObjBitmapRendering",
    "view:SetSelectionOptions", "view:SetLegacyBitmap", "view:DoMouseWheel", "view:ScrollMessage",
    "view:CancelInteraction", "view:MergeLayers", "view:ApplyLayerRotations", "view:CropLayerBorders", "view:Update",
    "view:EndTextEdit", "io:AsyncMode", "io:LoadFromStream",
    "io:WaitForIOThreads", "view:DispatchPostedMessages", "view:GetTransition", "trans:Start", "trans:Tick",
    "trans:Stop", "trans:SetFromPicture", "trans:PanZoomSource", "io:SetAttachedTImage", "proc:SetAttachedTImage",
    "image:PictureChanged", "proc:Resample", "proc:Rotate", "proc:Crop", "proc:ConvertToBWOrdered",
    "proc:AttachBitmap", "view:CopyObjectsTo", "view:CopyObjectTo", "view:MergeObjectsIntoImage",
    "view:SetTextEditObject", "view:BeginTextEdit", "view:DrawViewToBitmap", "view:ApplyLayerSizes",
    "view:SyncLayers", "layer:IsMask", "view:WriteLayersStream", "view:SaveObjectsToStream",
    "view:SaveLayersAndObjects", "io:LoadFromStreamPng", "view:LayersSameSize", "io:SetOnProgress",
    "proc:SetOnProgress", "view:SetOnProgress", "proc:SetOnFinishWork", "view:SetOnFinishWork", "view:SetOnSaveUndo",
    "view:RegisterBitmapChangeEvent", "view:RemoveBitmapChangeEvent", "view:SetOnTransitionStop",
    "view:SetOnTransitionStep", "view:SetOnTextEditCursorMoved", "text:SetMargins", "text:SetLineSpacing",
    "text:SetFixedLineHeight", "text:SetFont", "text:SetCaretPos", "edit:SetSelStart", "text:SetSelStart",
    "text:SetSelEnd", "text:SetAnchor", "text:SetInsertMode", "text:SetAutoSize", "text:SetShownPart",
    "text:SetCurrentFormat", "text:SetSingleFormat",
    // events
    "OnBeforeDrawObject", "OnAfterDrawObject", "OnVectorialChanged", "OnDeactivateTextEdit", "OnActivateTextEdit",
    "OnSelectionChange", "OnSelectionChanging", "OnLayerNotify", "OnNewObject", "OnSelectObject",
    "OnBeforeVectorialChanged", "OnViewChange", "OnBeforeSelectionChange", "OnTextKeyDown", "OnDrawPolygon",
    "OnPaint", "OnDrawCanvas", "OnDrawBackBuffer", "OnDrawBackground", "OnDrawLayerBox", "OnDrawLayerGrip",
    "OnZoomIn", "OnZoomOut", "OnMouseInResizingGrip", "OnMouseInSel", "OnImageChange", "OnSpecialKey",
    "OnTransitionStep", "OnTransitionStop", "OnProgress", "OnFinishWork", "OnPictureChange", "OnMeasureHint",
    "OnUserSelectObject", "OnUserDeselectObject", "OnObjectClick", "OnObjectDblClick", "OnObjectOver",
    "OnObjectMoveResize", "OnDragLenEnd", "OnMouseEnter", "OnMouseLeave", "OnCursorMoved", "OnChange", "OnKeyDown",
    "OnSaveUndo", "OnAcquireBitmap", "OnChooseFont", "OnChooseColor", "OnEnter", "OnExit", "OnPaintError",
};

}  // namespace fuzz
#include "fuzz/view_calls_vect_ops.h"
namespace fuzz {

// A rotated or magnifying layer is made at its drawn size: the host keeps
// such layers to a few thousand pixels a side.
inline void KeepLayerModest(TIELayer& l) {
  // A drawn size the container can hold but that takes minutes to make
  // (a mouse press or a merge resamples the layer to it) is the host's own
  // costly request; sizes past what any machine's memory holds (the
  // container's limit) are refused at once and stay.
  const int64_t area = int64_t(l.GetWidth()) * l.GetHeight();
  if (area > (int64_t(1) << 24) && area <= (int64_t(1) << 36)) {
    l.SetWidth(std::min<int64_t>(l.GetDrawnWidth(), 4096));
    l.SetHeight(std::min<int64_t>(l.GetDrawnHeight(), 4096));
  }
  if (l.GetDrawnWidth() <= 4096 && l.GetDrawnHeight() <= 4096) return;
  l.SetRotation(0);
  TIEMagnify m = l.GetMagnify();
  m.Enabled = false;
  l.SetMagnify(m);
}

// A host's handler that adds a layer of the picture's size on every event
// asks for gigabytes of a large picture (layers kept the picture's size
// grow with it): that is its own request, not a finding. Layers are added
// while they are few and all of them together stay modest.
inline bool RoomForALayer(TDudarEzView& v) {
  if (v.LayerCount() >= 12) return false;
  int64_t area = 0;
  for (int32_t i = 0; i < v.LayerCount(); ++i) {
    TIEBitmap* b = v.LayerAt(i).Bitmap();
    if (b) area += int64_t(b->Width()) * b->Height();
  }
  TIEBitmap* p = v.GetIEBitmap();
  if (p) area += int64_t(p->Width()) * p->Height();
  return area <= (int64_t(1) << 26);
}

class TViewCallPlayer;
struct TViewOpsState;
inline void ForgetLinkHandles(TViewOpsState& s);
// One of the calls of view_calls_view_ops.h.
inline void PlayViewOp(TViewCallPlayer& p, TCallBytes& in);
// The host's calls and actions of view_calls_host_events.h.
struct THostCalls;
inline std::unique_ptr<THostClassEvents> MakeHostCalls(TViewCallPlayer& p);
inline void PlayHostCall(TViewCallPlayer& p);
inline void HostAct(TViewCallPlayer& p, THandlerAction a);

class TViewCallPlayer {
  friend struct TViewOps;
  friend struct THostCalls;
  friend void PlayHostCall(TViewCallPlayer& p);
  friend void HostAct(TViewCallPlayer& p, THandlerAction a);

public:
  explicit TViewCallPlayer(TCallBytes& in) : in_(in) {
    RegisterHostObjectClass();
    host_ = MakeHostCalls(*this);
    HostClassEvents() = host_.get();
    owner_ = std::make_unique<TComponent>();
    MakeView();
  }
  // A new window, as the host opens it at the start and after a handler
  // closed the last one.
  void MakeView() {
    v_ = new TDudarEzVect(owner_.get());  // freed by its owner, or by a handler
    // Registrations the host made were the freed view's.
    if (ops_) ForgetLinkHandles(*ops_);
    viewGone_ = false;
    v_->SetHasWindow(true);
    v_->SetHasOwner(true);
    v_->SetBounds(0, 0, 304, 204);
    v_->GetIEBitmap()->Allocate(100, 100, ie24RGB);
    v_->GetIEBitmap()->Fill(0xFFFFFF);
    v_->Update();
    v_->Paint();
  }
  ~TViewCallPlayer() {
    closing_ = true;  // a host's handlers leave a view that is going away alone
    if (v_) {
      v_->ViewIO().WaitForIOThreads(false);
      v_->DispatchPostedMessages();
    }
    imageIO_.reset();
    imageProc_.reset();
    image_.reset();
    owner_.reset();   // the view first: it may still show a host picture
    ops_.reset();
    // Bitmaps the view's pictures wrapped go after the view.
    HostClassEvents() = nullptr;
    host_.reset();
  }
  TViewCallPlayer(const TViewCallPlayer&) = delete;
  TViewCallPlayer& operator=(const TViewCallPlayer&) = delete;

  void Play() {
    // A bound on the calls keeps every input short to run: a host repeating
    // a costly call thousands of times is no finding.
    // VIEW_CALLS_TRACE set: each call and its time go to stderr, to find
    // the slow call of a slow input.
    static const bool trace = std::getenv("VIEW_CALLS_TRACE") != nullptr;
    for (int32_t n = 0; n < 512 && !in_.Done(); ++n) {
      const uint8_t b = in_.U8();
      const auto c = static_cast<TCall>(b % kCallCount);
      const auto start = std::chrono::steady_clock::now();
      if (b < kExtendedFrom) {
        Call(c);
      } else {
        const uint8_t x = in_.U8();
        if (trace) std::fprintf(stderr, "extra call %d\n", x % xcExtraCount);
        ExtraCall(static_cast<TExtraCall>(x % xcExtraCount));
      }
      // A handler closed the window amid the call: the host opens another.
      if (viewGone_) MakeView();
      KeepLayersModest();
      if (trace)
        std::fprintf(stderr, "call %d: %d, %lld ms\n", n, int(c),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
    }
  }

private:
  TCallBytes& in_;
  std::unique_ptr<TComponent> owner_;
  TDudarEzVect* v_ = nullptr;
  std::vector<std::unique_ptr<TIEBitmap>> hostPictures_;
  int32_t handlerActions_ = 0;
  bool closing_ = false;
  const std::thread::id hostThread_ = std::this_thread::get_id();
  // A picture control with components of its own attached (I/O and
  // processing), whose handlers reach the view too.
  std::unique_ptr<TImage> image_;
  std::unique_ptr<TDudarEzIO> imageIO_;
  std::unique_ptr<TDudarEzProc> imageProc_;
  TIEBitmap::TRenderTables rowCache_;
  std::unique_ptr<TIEBitmap> cacheTarget_;
  int32_t bitmapChangeHandle_ = -1;
  std::shared_ptr<TViewOpsState> ops_;
  std::unique_ptr<THostClassEvents> host_;
  // A handler freed the view: nothing touches it until the next call makes
  // a new one.
  bool viewGone_ = false;
  // The picture control's processing works on the view's picture.
  bool procOnView_ = false;

  bool Went() const { return viewGone_; }
  // The host frees the view from a handler, and with it what the player
  // keeps for that view only. Its own I/O, processing and editors go with it.
  void FreeView() {
    static const bool trace = std::getenv("VIEW_CALLS_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "a handler frees the view\n");
    TDudarEzVect* v = v_;
    v_ = nullptr;
    viewGone_ = true;
    bitmapChangeHandle_ = -1;
    if (procOnView_) imageProc_->AttachBitmap(nullptr);
    procOnView_ = false;
    delete v;
  }

  void ReallocViewPicture() {
    const int32_t k = handlerActions_;
    const bool reformat = (k & 1) != 0;
    auto realloc = [&](TIEBitmap* b) {
      if (!b) return;
      if (reformat) b->Allocate(b->Width(), b->Height(), (k & 2) ? ie8g : ie1g);
      else b->Allocate(1 + k % 300, 1 + k % 200, ie24RGB);
    };
    auto resize = [&](TBitmap* b) {
      if (!b) return;
      if (reformat) b->SetPixelFormat(pf8bit);
      else b->SetSize(1 + k % 90, b->Height());
    };
    switch ((k >> 2) % 4) {
      case 0: realloc(V().GetBackBuffer()); break;
      case 1: realloc(V().GetWindowBitmap()); break;
      case 2: resize(V().GetTransition().GetFrameBitmap()); break;
      default: resize(V().GetTransition().GetToBitmap()); break;
    }
  }

  // A small PNG, made once.
  static const std::vector<uint8_t>& Png() {
    static const std::vector<uint8_t> bytes = [] {
      TDudarEzIO io;
      io.GetIEBitmap()->Allocate(23, 17, ie24RGB);
      io.GetIEBitmap()->Fill(0x3080F0);
      TMemoryStream s;
      io.SaveToStreamPng(s);
      return TViewCallFiles::Bytes(s);
    }();
    return bytes;
  }
  void LoadPng(TDudarEzIO& io) {
    TMemoryStream s;
    s.WriteBuffer(Png().data(), static_cast<int64_t>(Png().size()));
    s.SetPosition(0);
    io.LoadFromStreamPng(s);
  }
  TImage& Image() {
    if (!image_) {
      image_ = std::make_unique<TImage>();
      image_->PictureBitmap().SetSize(12, 9);
    }
    return *image_;
  }
  void FreeImage() {
    if (imageIO_) imageIO_->WaitForIOThreads(false);
    image_.reset();
  }
  // A load in the background while the host goes on with its view; the
  // result arrives when the host dispatches.
  void BackgroundLoad(uint8_t b) {
    TDudarEzVect& v = V();
    TDudarEzIO& io = v.ViewIO();
    io.SetAsyncMode(true);
    TMemoryStream s;
    const auto& files = ViewCallFiles().Streams;
    const std::vector<uint8_t>& bytes = b & 1 ? Png() : files[1 + (b >> 1) % (files.size() - 1)];
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    io.LoadFromStream(s);
    // Each step may run a handler that frees the view (and its I/O).
    if ((b & 4) && !Went()) v.Paint();
    if ((b & 8) && !Went() && RoomForALayer(v)) v.AddLayer();
    if ((b & 16) && !Went()) v.SetZoom(v.ZoomX() < 100 ? 150 : 50);
    if ((b & 32) && !Went()) v.RemoveAllLayers();
    if ((b & 64) && !Went()) v.Paint();
    if (Went()) return;
    io.WaitForIOThreads(false);
    if (Went()) return;
    io.SetAsyncMode(false);
    if (!(b & 128)) v.DispatchPostedMessages();
  }

  TDudarEzVect& V() { return *v_; }
  TShiftState Shift() { return static_cast<TShiftState>(in_.U8() & 0x7F); }
  TMouseButton Button() { return static_cast<TMouseButton>(in_.U8() % 3); }
  int32_t Index(int32_t count) { return count > 0 ? in_.U8() % count : 0; }

  // Stream `which` (0 objects, 1 layers, 2 Photoshop with layers, 3 layers
  // whose pictures are Photoshop files, 4 layers and objects), or `raw`
  // read as that kind.
  void Load(size_t which, TStream* raw) {
    const auto& files = ViewCallFiles().Streams;
    which %= files.size();
    TMemoryStream s;
    if (raw) {
      raw->SetPosition(0);
      s.CopyFrom(*raw, raw->Size());
    } else {
      const auto& b = files[which];
      s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    }
    s.SetPosition(0);
    // A damaged layers stream raises EReadError (the layers before the
    // damage stay); the other loads refuse with a reason.
    try {
      switch (which) {
        case 0: (void)V().LoadObjectsFromStream(s); break;
        case 1: (void)V().ReadLayersStream(s); break;
        case 2: V().ViewIO().LoadFromStreamPsd(s); break;
        case 3: V().ViewIO().LoadFromStreamAs(s, ioftLayers); break;
        default: (void)V().LoadLayersAndObjects(s); break;
      }
    } catch (const EReadError&) {
    }
  }

  // Layer sizes come from more calls than the grammar sizes itself (a grip
  // dragged to a far coordinate sizes the layer to it, and a later call or
  // a handler resamples it): every layer is held modest between the host's
  // calls and before each handler acts.
  void KeepLayersModest() {
    if (!v_) return;
    for (int32_t i = 0; i < v_->LayerCount(); ++i) KeepLayerModest(v_->LayerAt(i));
  }

  void Act(THandlerAction a) {
    // A handler that changes the view may make the view call it again: a
    // host's handler would not loop for ever, nor do these.
    // A handler run after the view went (later in the same call) leaves it.
    // The view's I/O given a picture of the host's has no view to post to:
    // its events (the view's own handlers) arrive on its loading thread, as
    // any component's without a view. A host's handler there leaves the
    // view, which the host's thread goes on working on, alone.
    if (std::this_thread::get_id() != hostThread_) return;
    if (closing_ || viewGone_ || ++handlerActions_ > 64) return;
    KeepLayersModest();
    switch (a) {
      case haNothing: break;
      case haRemoveAllObjects: V().RemoveAllObjects(); break;
      case haRemoveAllLayers: V().RemoveAllLayers(); break;
      case haRemoveLayer: V().RemoveLayer(V().LayerCount() - 1); break;
      case haCancelInteraction: V().CancelInteraction(); break;
      case haLoadObjects: Load(0, nullptr); break;
      case haLoadLayers: Load(1, nullptr); break;
      case haLoadPsd:
        V().ViewIO().Params().PsdLoadLayers = true;
        Load(2, nullptr);
        break;
      case haDeselect: V().Deselect(); break;
      case haAddLayer:
        if (RoomForALayer(V())) V().AddLayer();
        break;
      case haUnselectObjects: V().UnselectAll(); break;
      case haZoom: V().SetZoom(V().ZoomX() < 100 ? 400 : 25); break;
      case haPaint: V().Paint(); break;
      case haUpdate: V().Update(); break;
      case haEndTextEdit: V().EndTextEdit(); break;
      case haLoadPicture: LoadPng(V().ViewIO()); break;
      case haHostPicture: {
        auto p = std::make_unique<TIEBitmap>(17, 11, ie24RGB);
        p->Fill(0x808000);
        p->GetAlphaBitmap()->Fill(90);
        V().SetExternalBitmap(p.get());
        hostPictures_.push_back(std::move(p));
        break;
      }
      case haOwnPicture: V().SetExternalBitmap(nullptr); break;
      case haAttachImage:
        if (!imageIO_) imageIO_ = std::make_unique<TDudarEzIO>();
        imageIO_->SetAttachedTImage(&Image());
        break;
      case haFreeImage: FreeImage(); break;
      case haCopyObjects:
        // A drawing handler copying every object doubles them at each object
        // drawn: the host's own exponential work, no finding past a few thousand.
        if (V().ObjectCount() < 4096) V().CopyObjectsTo(V());
        break;
      case haBackgroundLoad: BackgroundLoad(static_cast<uint8_t>(handlerActions_ * 37)); break;
      case haMergeObjects: V().MergeObjectsIntoImage(handlerActions_ & 1); break;
      case haNameTextObject: V().SetTextEditObject(V().ObjectCount() > 0 ? V().ObjectAt(0) : -1); break;
      case haApplySizes: V().ApplyLayerSizes(-1); break;
      case haSyncLayers: V().SyncLayers(); break;
      case haResizePicture:
        V().GetIEBitmap()->Allocate(1 + handlerActions_ % 90, 1 + handlerActions_ % 70, ie24RGB);
        break;
      case haDispatch: V().DispatchPostedMessages(); break;
      case haRemoveFirstLayer: V().RemoveLayer(0); break;
      case haSetCurrentLayer0: V().SetCurrentLayerIndex(0); break;
      case haResizeTarget:
        if (cacheTarget_) cacheTarget_->Allocate(40, 30, ie24RGB);
        break;
      case haVectOp: PlayVectOp(V(), in_, in_.U8(), &viewGone_); break;
      case haViewOp: PlayViewOp(*this, in_); break;
      case haFreeView: FreeView(); break;
      case haReallocViewPicture: ReallocViewPicture(); break;
      default:
        if (a >= haHostFrom) HostAct(*this, a);
        break;
    }
  }

  // A handler: writes what it is handed by reference (`write` picks the
  // values, 0 writes nothing), then acts. Only the host's thread writes, and
  // only while the handler would act.
  template <class... A> void Handle(THandlerAction a, uint8_t write, A&&... args) {
    if (write && std::this_thread::get_id() == hostThread_ && !closing_ && !viewGone_ && handlerActions_ < 64)
      WriteHandedArgs(write, args...);
    Act(a);
  }

  void SetHandler() {
    const uint8_t event = in_.U8();
    const uint8_t action = in_.U8();
    const auto a = action < 255 ? static_cast<THandlerAction>(action % haActionCount) : ExtraAction(in_.U8());
    SetHandlerOn(event, a, 0);
  }

  // A handler on the view's event `event` (from 252 on, one of TExtraEvent
  // picked by the next byte) that writes what it is handed as `write` says.
  void SetHandlerOn(uint8_t event, THandlerAction a, uint8_t write) {
    TDudarEzVect& v = V();
    if (event >= 252) {
      SetExtraHandler(static_cast<TExtraEvent>(in_.U8() % xeExtraCount), a, write);
      return;
    }
    auto act = [this, a, write](auto&&... args) { Handle(a, write, args...); };
    switch (event % 14) {
      case 0: v.OnBeforeDrawObject = act; break;
      case 1: v.OnAfterDrawObject = act; break;
      case 2: v.OnVectorialChanged = act; break;
      case 3: v.OnDeactivateTextEdit = act; break;
      case 4: v.OnActivateTextEdit = act; break;
      case 5: v.OnSelectionChange = act; break;
      case 6: v.OnSelectionChanging = act; break;
      case 7: v.OnLayerNotify = act; break;
      case 8: v.OnNewObject = act; break;
      case 9: v.OnSelectObject = act; break;
      case 10: v.OnBeforeVectorialChanged = act; break;
      case 11: v.OnViewChange = act; break;
      case 12: v.OnBeforeSelectionChange = act; break;
      default: v.OnTextKeyDown = act; break;
    }
  }

  void SetExtraHandler(TExtraEvent e, THandlerAction a, uint8_t write = 0) {
    TDudarEzVect& v = V();
    auto act = [this, a, write](auto&&... args) { Handle(a, write, args...); };
    switch (e) {
      case xeDrawPolygon: v.OnDrawPolygon = act; break;
      case xePaint: v.OnPaint = act; break;
      case xePaintError: v.OnPaintError = act; break;
      case xeDrawCanvas: v.OnDrawCanvas = act; break;
      case xeDrawBackBuffer: v.OnDrawBackBuffer = act; break;
      case xeDrawBackground: v.OnDrawBackground = act; break;
      case xeDrawLayerBox: v.OnDrawLayerBox = act; break;
      case xeDrawLayerGrip: v.OnDrawLayerGrip = act; break;
      case xeZoomIn: v.OnZoomIn = act; break;
      case xeZoomOut: v.OnZoomOut = act; break;
      case xeMouseInResizingGrip: v.OnMouseInResizingGrip = act; break;
      case xeMouseInSel: v.OnMouseInSel = act; break;
      case xeImageChange: v.OnImageChange = act; break;
      case xeSpecialKey: v.OnSpecialKey = act; break;
      case xeEnter: v.OnEnter = act; break;
      case xeExit: v.OnExit = act; break;
      case xeBitmapChange:
        v.RemoveBitmapChangeEvent(bitmapChangeHandle_);
        bitmapChangeHandle_ = static_cast<int32_t>(v.RegisterBitmapChangeEvent([this, a](TIEView*, bool destroying) {
          if (!destroying) Act(a);
        }));
        break;
      case xeTransitionStep: v.SetOnTransitionStep(act); break;
      case xeTransitionStop: v.SetOnTransitionStop(act); break;
      case xeProgress: v.SetOnProgress(act); break;
      case xeFinishWork: v.SetOnFinishWork(act); break;
      case xePictureChange: Image().OnPictureChange = act; break;
      case xeMeasureHint: v.OnMeasureHint = act; break;
      case xeUserSelectObject: v.OnUserSelectObject = act; break;
      case xeUserDeselectObject: v.OnUserDeselectObject = act; break;
      case xeObjectClick: v.OnObjectClick = act; break;
      case xeObjectDblClick: v.OnObjectDblClick = act; break;
      case xeObjectOver: v.OnObjectOver = act; break;
      case xeObjectMoveResize: v.OnObjectMoveResize = act; break;
      case xeDragLenEnd: v.OnDragLenEnd = act; break;
      case xeMouseEnter: v.OnMouseEnter = act; break;
      case xeMouseLeave: v.OnMouseLeave = act; break;
      case xeTextCursorMoved: v.SetOnTextEditCursorMoved(act); break;
      case xeTextChange:
        if (v.GetTextEditor()) v.GetTextEditor()->OnChange = [this, a](TObject*) {
          if (Went()) return;
          V().TextEditorChanged();
          Act(a);
        };
        break;
      case xeTextControlKeyDown:
        if (v.GetMemoEditor()) v.GetMemoEditor()->OnKeyDown = [this, a](TObject*, uint16_t& key, TShiftState shift) {
          if (Went()) return;
          V().MemoEditorKeyDown(key, shift);
          Act(a);
        };
        break;
      case xeProcProgress: v.ViewProc().SetOnProgress(act); break;
      case xeProcFinishWork: v.ViewProc().SetOnFinishWork(act); break;
      case xeSaveUndo: v.SetOnSaveUndo(act); break;
      case xeAcquireBitmap: v.ViewIO().SetOnAcquireBitmap(act); break;
      case xeChooseFont:
        if (v.GetMemoEditor()) v.GetMemoEditor()->OnChooseFont = [this, a](TFont& f) {
          f.SetHeight(-(1 + handlerActions_ % 90));
          Act(a);
          return (handlerActions_ & 1) != 0;
        };
        break;
      case xeChooseColor:
        if (v.GetMemoEditor()) v.GetMemoEditor()->OnChooseColor = [this, a](TColor& c) {
          c = 0x123456;
          Act(a);
          return true;
        };
        break;
      default:
        if (!imageIO_) imageIO_ = std::make_unique<TDudarEzIO>();
        imageIO_->SetOnProgress(act);
        break;
    }
  }

  void ExtraCall(TExtraCall c) {
    TDudarEzVect& v = V();
    const uint8_t b = in_.U8();
    switch (c) {
      case xcBackgroundLoad: BackgroundLoad(b); break;
      case xcTransition: {
        TIETransitionEffects& t = v.GetTransition();
        switch (b % 5) {
          case 0: t.SetFromPicture(*v.GetIEBitmap()); break;
          case 1: {
            // Pan over a host picture that may go while the run goes on.
            t.SetPanZoom(b & 0x40 && !hostPictures_.empty() ? hostPictures_.back().get() : v.GetIEBitmap(), {0, 0, 10, 10},
                         {2, 2, 30, 20});
            if (Went()) break;
            TIEBitmap to(20 + b % 7, 10 + b % 5, ie24RGB);
            to.Fill(0x102030);
            t.Start(to, static_cast<uint8_t>(1 + (b >> 3) % TIETransitionEffects::EffectCount), 50, iettLinear, b & 0x80);
            break;
          }
          case 2: t.Tick(); break;
          case 3: t.Stop(); break;
          default:
            if (!hostPictures_.empty() && t.GetPanZoomSource() == hostPictures_.back().get()) t.SetPanZoom(nullptr, {}, {});
            if (!hostPictures_.empty() && !(b & 0x80)) {
              // The host drops a picture it no longer shows.
              bool shown = false;
              for (int32_t i = 0; i < v.LayerCount(); ++i) shown = shown || v.LayerAt(i).Bitmap() == hostPictures_.back().get();
              if (!shown) hostPictures_.pop_back();
            }
            break;
        }
        break;
      }
      case xcImageAttach:
        switch (b % 6) {
          case 0:
            if (!imageIO_) imageIO_ = std::make_unique<TDudarEzIO>();
            imageIO_->SetAttachedTImage(&Image());
            LoadPng(*imageIO_);
            break;
          case 1:
            if (!imageProc_) imageProc_ = std::make_unique<TDudarEzProc>();
            imageProc_->SetAttachedTImage(&Image());
            procOnView_ = false;
            break;
          case 2: FreeImage(); break;
          case 3: Image().PictureBitmap().SetSize(1 + b % 40, 1 + b % 30); Image().PictureChanged(); break;
          case 4:
            if (imageIO_) imageIO_->SetAttachedTImage(nullptr);
            break;
          default:
            if (imageProc_) imageProc_->AttachBitmap(v.GetIEBitmap());
            procOnView_ = imageProc_ != nullptr;
            break;
        }
        break;
      case xcProcessing: {
        TDudarEzProc* proc = (b & 0x80) && imageProc_ ? imageProc_.get() : &v.ViewProc();
        if (!proc->Bitmap()) break;
        switch (b % 5) {
          case 0: proc->Resample(1 + b % 60, 1 + (b >> 2) % 50, static_cast<TResampleFilter>(b % 4)); break;
          case 1: proc->Rotate(double(b % 90), b & 0x20); break;
          case 2: proc->Crop(1, 1, 1 + b % 20, 1 + b % 15); break;
          case 3: proc->ConvertToBWOrdered(); break;
          default: proc->SaveUndo(ieuImage); break;
        }
        if (!Went()) v.Update();
        break;
      }
      case xcCopyObjects: {
        if (b & 1) {
          v.CopyObjectsTo(v);
        } else {
          TDudarEzVect other;
          v.CopyObjectsTo(other);
          if (!Went() && v.ObjectCount() > 0) (void)v.CopyObjectTo(v.ObjectAt(0), v);
        }
        break;
      }
      case xcMergeObjects:
        v.MergeObjectsIntoImage(b & 1);
        if (!Went()) v.Update();
        break;
      case xcTextEditObject: {
        const int32_t n = v.ObjectCount();
        v.SetTextEditObject(n > 0 && !(b & 0x80) ? v.ObjectAt(Index(n)) : -1);
        if ((b & 1) && !Went()) v.BeginTextEdit();
        break;
      }
      case xcDrawToBitmap: {
        if (!cacheTarget_ || (b & 1)) {
          cacheTarget_ = std::make_unique<TIEBitmap>(20 + b % 80, 20 + (b >> 1) % 60, ie24RGB);
        }
        v.DrawViewToBitmap(*cacheTarget_, (b & 2) ? &rowCache_ : nullptr, nullptr, b & 4, b & 8);
        // The row tables were the freed view's.
        if (Went()) rowCache_ = {};
        if (b & 16) cacheTarget_.reset();
        break;
      }
      case xcLayerSizes: {
        TIELayer& l = v.LayerAt(Index(v.LayerCount()));
        l.SetWidth(1 + b % 50);
        l.SetHeight(1 + (b >> 2) % 40);
        if (b & 1) v.ApplyLayerSizes(-1);
        else v.SetMouseInteract(static_cast<TIEMouseInteract>(v.GetMouseInteract() ^ (1u << miResizeLayers)));
        break;
      }
      case xcSyncLayers:
        v.SyncLayers();
        if (!Went()) v.Update();
        break;
      case xcRemoveFirstLayer: v.RemoveLayer(0); break;
      case xcMaskLayer: {
        TIELayer& l = v.LayerAt(Index(v.LayerCount()));
        l.SetIsMask(!l.GetIsMask());
        if (!Went()) v.Update();
        break;
      }
      case xcExternalPicture: {
        auto p = std::make_unique<TIEBitmap>(1 + b % 50, 1 + b % 40, ie24RGB);
        p->Fill(0x00A0A0);
        if (b & 1) p->GetAlphaBitmap()->Fill(b);
        v.SetExternalBitmap(p.get());
        hostPictures_.push_back(std::move(p));
        break;
      }
      case xcDispatch:
        v.DispatchPostedMessages();
        if (b == kHostCallMark && !Went()) PlayHostCall(*this);
        break;
      case xcSaveStreams: {
        TMemoryStream s;
        // A picture its format cannot hold refuses the save with its reason.
        try {
          switch (b % 3) {
            case 0: v.WriteLayersStream(s, b & 4 ? ioftPng : ioftBmp); break;
            case 1: v.SaveObjectsToStream(s); break;
            default: v.SaveLayersAndObjects(s, ioftBmp); break;
          }
        } catch (const EWriteError&) {
        }
        break;
      }
      case xcMemoWithoutWidth: {
        v.SetBounds(0, 0, b & 1 ? 0 : 300, b & 2 ? 0 : 200);
        if (Went()) break;
        TIEVObject o = TViewCallFiles::Object(ievkMemo, 0, 0, 5000 + b, 4000);
        const int32_t h = v.AddObjectRecord(o);
        if (Went()) break;
        v.SetTextEditObject(h);
        if (Went()) break;
        v.BeginTextEdit();
        if (!Went() && v.GetMemoEditor() && v.GetMemoEditor()->GetVisible()) {
          char ch = 'q';
          v.GetMemoEditor()->KeyPress(ch);
          if (!Went()) v.GetMemoEditor()->Paint();
        }
        break;
      }
      case xcPlainLoad: LoadPng(v.ViewIO()); break;
      case xcMemoShortcut:
        if (v.GetMemoEditor() && v.GetMemoEditor()->GetVisible()) {
          const TShortCut sc = TextEditShortcuts[b % TextEditShortcuts.size()];
          uint16_t key = sc & 0xFF;
          const TShiftState shift = static_cast<TShiftState>(((sc & scShift) ? ssShift : 0) | ((sc & scCtrl) ? ssCtrl : 0) |
                                                             ((sc & scAlt) ? ssAlt : 0));
          v.GetMemoEditor()->KeyDown(key, shift);
          if ((b & 0x80) && !Went()) v.GetMemoEditor()->Paint();
        }
        break;
      case xcHostValue: HostValue(); break;
      case xcVectOp: PlayVectOp(v, in_, b, &viewGone_); break;
      case xcViewOp: PlayViewOp(*this, in_); break;
      default:
        v.SetLayersSameSize(!v.GetLayersSameSize());
        if (!Went()) v.SyncLayers();
        if (!Went()) v.Update();
        break;
    }
  }

  void Call(TCall c) {
    TDudarEzVect& v = V();
    switch (c) {
      case kMouseDown: {
        const TMouseButton b = Button();
        const TShiftState s = Shift();
        const int32_t x = in_.Coord(), y = in_.Coord();
        v.SetCursorPos({x, y});
        v.MouseDown(b, s, x, y);
        break;
      }
      case kMouseMove: {
        const TShiftState s = Shift();
        const int32_t x = in_.Coord(), y = in_.Coord();
        v.SetCursorPos({x, y});
        v.MouseMove(s, x, y);
        break;
      }
      case kMouseUp: {
        const TMouseButton b = Button();
        const TShiftState s = Shift();
        const int32_t x = in_.Coord(), y = in_.Coord();
        v.SetCursorPos({x, y});
        v.MouseUp(b, s, x, y);
        break;
      }
      case kDblClick: {
        const TShiftState s = Shift();
        const int32_t x = in_.Coord(), y = in_.Coord();
        v.DblClick(s, x, y);
        break;
      }
      case kKey: {
        static constexpr uint16_t keys[] = {VK_F2, VK_ESCAPE, VK_RETURN, VK_DELETE, VK_LEFT, VK_RIGHT, VK_UP,
                                            VK_DOWN, VK_HOME, VK_END, VK_BACK, VK_TAB, 'A', ' ', 16, 17};
        const uint8_t b = in_.U8();
        uint16_t key = keys[b % 16];
        const TShiftState s = Shift();
        if (b & 0x10) v.KeyUp(key, s);
        else v.KeyDown(key, s);
        break;
      }
      case kZoom: {
        static constexpr double zooms[] = {100, 1, 0.01, 0.5, 3, 33, 250, 1000, 5000, 100000, 12.5, 7};
        const uint8_t b = in_.U8();
        const double z = zooms[b % 12];
        if (b & 0x40) v.ZoomAt(in_.Coord(), in_.Coord(), b & 0x80, z);
        else v.SetZoom(z);
        break;
      }
      case kScroll: v.ScrollTo(in_.Coord(), in_.Coord()); break;
      case kSetBounds: {
        const int32_t l = in_.Coord(), t = in_.Coord();
        // The client area is what the host shows: a window, not any number.
        const int32_t w = std::min(in_.Size(), 1024), h = std::min(in_.Size(), 1024);
        v.SetBounds(l, t, w, h);
        break;
      }
      case kBorder: v.SetBorderStyle(v.BorderStyle() == bsNone ? bsSingle : bsNone); break;
      case kMouseInteract: v.SetMouseInteract(in_.U16()); break;
      case kVectorInteract: {
        const uint8_t b = in_.U8();
        v.SetVectorInteraction(b < 17 ? VI(static_cast<TIEVectInteractItem>(b)) : (uint32_t(b) << 9) ^ in_.U16());
        break;
      }
      case kAddLayer: {
        if (!RoomForALayer(v)) break;
        const int32_t i = v.AddLayer();
        if (Went()) break;
        TIELayer& l = v.LayerAt(i);
        const int32_t w = in_.U8() % 64, h = in_.U8() % 64;
        l.Bitmap()->Allocate(w, h, ie24RGB);
        l.Bitmap()->Fill(0x8040C0);
        if (in_.U8() & 1) l.Bitmap()->GetAlphaBitmap()->Fill(100);
        break;
      }
      case kRemoveLayer: v.RemoveLayer(Index(v.LayerCount())); break;
      case kCurrentLayer: v.SetCurrentLayerIndex(Index(v.LayerCount())); break;
      case kLayerProps: {
        TIELayer& l = v.LayerAt(Index(v.LayerCount()));
        const uint8_t what = in_.U8();
        // A rotated or magnifying layer is made at its size: the host asks
        // for pictures no larger than a few thousand pixels a side then.
        auto modest = [&] {
          l.SetWidth(std::clamp(l.GetDrawnWidth(), -4096, 4096));
          l.SetHeight(std::clamp(l.GetDrawnHeight(), -4096, 4096));
        };
        switch (what % 10) {
          case 0: l.SetPosX(in_.Coord()); l.SetPosY(in_.Coord()); break;
          case 1: {
            l.SetWidth(in_.Size());
            l.SetHeight(in_.Size());
            // Sizes a machine's memory holds but that take minutes to make
            // are the host's own costly request; past that they are refused.
            const int64_t area = int64_t(l.GetWidth()) * l.GetHeight();
            if (area > (int64_t(1) << 24) && area <= (int64_t(1) << 36)) modest();
            if (std::abs(int64_t(l.GetDrawnWidth())) > 4096 || std::abs(int64_t(l.GetDrawnHeight())) > 4096) {
              l.SetRotation(0);
              TIEMagnify m = l.GetMagnify();
              m.Enabled = false;
              l.SetMagnify(m);
            }
            break;
          }
          case 2: modest(); l.SetRotation(double(in_.Coord())); break;
          case 3: {
            modest();
            TIEMagnify m = l.GetMagnify();
            m.Enabled = !m.Enabled;
            m.Rate = 1 + in_.U8() % 8;
            m.Source = in_.U8() & 1;
            m.Shape = in_.U8() & 1;
            l.SetMagnify(m);
            break;
          }
          case 4: l.SetTransparency(in_.U8()); break;
          case 5: l.SetLocked(!l.GetLocked()); break;
          case 6: l.SetVisible(!l.GetVisible()); break;
          case 7: l.SetCropped(!l.GetCropped()); break;
          case 8: l.Bitmap()->GetAlphaBitmap()->Fill(in_.U8()); break;
          default: l.SetSelectable(!l.GetSelectable()); break;
        }
        if (!Went()) v.Update();
        break;
      }
      case kAddObject: {
        const auto kind = static_cast<TIEVObjectKind>(1 + in_.U8() % kLastObjectKind);
        const int32_t x1 = in_.Coord(), y1 = in_.Coord(), x2 = in_.Coord(), y2 = in_.Coord();
        TIEVObject o = TViewCallFiles::Object(kind == ievkExtended || kind == ievkBitmap ? ievkBox : kind, x1, y1, x2, y2);
        const uint8_t style = in_.U8();
        o.PenWidth = 1 + style % 8;
        if (style & 0x10) o.TextAutoSize = true;
        if (style & 0x20) o.SoftShadow.Enabled = true;
        if (style & 0x40) o.Transparency = 100;
        const int32_t h = v.AddObjectRecord(o);
        if (Went()) break;
        if (kind == ievkBitmap) {
          TIEBitmap pic(4 + style % 9, 3 + style % 5, ie24RGB);
          pic.Fill(0x204080);
          if (TIEVObject* r = v.ObjectByHandle(h)) r->Kind = ievkBitmap;
          v.SetObjBitmap(h, &pic);
        }
        if (!Went()) v.Update();
        break;
      }
      case kSelectObject: {
        const int32_t n = v.ObjectCount();
        if (n > 0) v.SelectObject(v.ObjectAt(Index(n)));
        break;
      }
      case kUnselectAll: v.UnselectAll(); break;
      case kRemoveAllObjects: v.RemoveAllObjects(); break;
      case kLoadStream: {
        // Low bits: the stream; 0x40: Photoshop layers become the view's;
        // 0x80: bytes of the input as the stream (the readers under the
        // view's state).
        const uint8_t which = in_.U8();
        v.ViewIO().Params().PsdLoadLayers = (which & 0x40) != 0;
        if (which & 0x80) {
          const std::vector<uint8_t> raw = in_.Bytes(in_.U16() % 2048);
          TMemoryStream s;
          s.WriteBuffer(raw.data(), static_cast<int64_t>(raw.size()));
          Load(which & 7, &s);
        } else {
          Load(which & 7, nullptr);
        }
        break;
      }
      case kPaint: v.Paint(); break;
      case kRenderLayers: {
        // Layers placed far apart make a merged picture past the pixel
        // limit: the render refuses it with EOutOfMemory.
        TIEBitmap out;
        try {
          v.RenderLayersTo(out);
        } catch (const EOutOfMemory&) {
        }
        break;
      }
      case kUndo: {
        const uint8_t b = in_.U8();
        switch (b % 6) {
          case 0: v.ViewProc().SaveUndo(ieuImage); break;
          case 1: v.ViewProc().SaveUndo(ieuObject); break;
          case 2: v.ViewProc().SaveUndo(ieuLayer); break;
          case 3: v.ViewProc().Undo(b & 0x40); break;
          case 4: v.SetObjAutoUndo(!v.GetObjAutoUndo()); v.SetObjUndoLimit(1 + b % 5); break;
          default:
            v.SetObjUndoMode(v.GetObjUndoMode() == TDudarEzVect::ieumSeparated ? TDudarEzVect::ieumShared
                                                                                : TDudarEzVect::ieumSeparated);
            break;
        }
        break;
      }
      case kHandler: SetHandler(); break;
      case kTextEdit: {
        const uint8_t b = in_.U8();
        if (v.GetTextEditor() && v.GetTextEditor()->GetVisible()) {
          // Typed or taken back at the end of the text, the caret put there
          // from far past it.
          TIEEdit& e = *v.GetTextEditor();
          e.SetSelStart(INT32_MAX);
          char ch = b & 1 ? static_cast<char>('a' + b % 26) : '\b';
          e.KeyPress(ch);
          if (Went() || !v.GetTextEditor()) break;
          v.TextEditorChanged();
          uint16_t key = (b & 6) == 6 ? VK_RETURN : (b & 6) == 4 ? VK_ESCAPE : 0;
          if (key && !Went()) v.TextEditorKeyDown(key, 0);
        } else if (v.GetMemoEditor() && v.GetMemoEditor()->GetVisible()) {
          if (b & 0x80) TextControlValue(*v.GetMemoEditor());
          if (Went() || !v.GetMemoEditor()) break;
          char ch = static_cast<char>(b & 1 ? 'a' + b % 26 : 13);
          uint16_t key = (b & 6) == 6 ? VK_ESCAPE : (b & 6) == 4 ? VK_LEFT : 0;
          if (key) {
            v.GetMemoEditor()->KeyDown(key, 0);
            if (!Went() && v.GetMemoEditor()) v.MemoEditorKeyDown(key, 0);
          } else {
            v.GetMemoEditor()->KeyPress(ch);
          }
          if ((b & 8) && !Went() && v.GetMemoEditor()) v.GetMemoEditor()->Paint();
        }
        break;
      }
      case kTimers: {
        const uint8_t b = in_.U8();
        if (b & 1) v.OutlineTimerTick();
        if ((b & 2) && !Went()) v.DragTimerTick();
        if ((b & 4) && !Went() && v.GetSmoothScrollTimer()) v.SmoothScrollStep();
        if ((b & 8) && !Went()) v.SetPrimaryButtonDown(!v.GetPrimaryButtonDown());
        break;
      }
      case kSelection: {
        const uint8_t b = in_.U8();
        v.SetSelectionBase((b & 0x80) ? iesbBitmap : iesbClientArea);
        switch (b % 8) {
          case 0: v.Select(in_.Coord(), in_.Coord(), in_.Coord(), in_.Coord(), b & 0x10 ? 1 : 0); break;
          case 1: v.AddSelectionPoint(in_.Coord(), in_.Coord()); break;
          case 2: v.SelectEllipse(in_.Coord(), in_.Coord(), in_.Coord(), in_.Coord()); break;
          case 3: v.MagicWand(in_.Coord(), in_.Coord(), b & 0x10); break;
          case 4: v.Deselect(); break;
          case 5: v.MoveSelectionBy(in_.Coord(), in_.Coord()); break;
          case 6: v.FinishSelection(); break;
          default: v.SetSelectionAspectRatio(b & 0x10 ? 0 : (b & 0x20 ? -1 : 1.5)); break;
        }
        break;
      }
      case kHostPicture: {
        const uint8_t b = in_.U8();
        if (b & 1) {
          auto p = std::make_unique<TIEBitmap>(1 + in_.U8() % 80, 1 + in_.U8() % 80, ie24RGB);
          p->Fill(0x10A050);
          v.SetExternalBitmap(p.get());
          hostPictures_.push_back(std::move(p));
        } else {
          // The layer gets a picture of its own again; the host keeps its
          // pictures until the view is gone (other layers may show them).
          v.SetExternalBitmap(nullptr);
        }
        break;
      }
      case kViewSettings: {
        const uint8_t b = in_.U8();
        switch (b % 12) {
          case 0: v.SetCenter(!v.Center()); break;
          case 1: v.SetAutoFit(!v.GetAutoFit()); if (!Went()) v.Update(); break;
          case 2: v.SetZoomFilter(static_cast<TResampleFilter>((b >> 4) % 14)); break;
          case 3: v.SetBackgroundStyle(static_cast<TIEBackgroundStyle>((b >> 4) % (iebsPhotoLike + 1))); break;
          case 4: v.SetDelayZoomFilter(!v.GetDelayZoomFilter()); break;
          case 5: v.SetScrollBars(static_cast<TScrollStyle>(b >> 6)); break;
          case 6: v.SetLayersSameSize(!v.GetLayersSameSize()); if (!Went()) v.Update(); break;
          case 7: v.SetObjAntialias(!v.GetObjAntialias()); break;
          case 8: v.SetObjBitmapRendering(!v.GetObjBitmapRendering()); break;
          case 9: v.SetSelectionOptions(in_.U16()); break;
          case 10: v.SetShowPixelGrid(!v.GetShowPixelGrid()); if (!Went()) v.Update(); break;
          default:
            // A picture a class-library bitmap cannot hold is refused.
            try {
              v.SetLegacyBitmap(!v.LegacyBitmap());
            } catch (const EOutOfMemory&) {
            }
            break;
        }
        break;
      }
      case kWheel: v.DoMouseWheel(in_.Coord(), in_.Coord(), in_.Coord(), in_.U8() & 1); break;
      case kScrollMessage: {
        const uint8_t b = in_.U8();
        v.ScrollMessage(b & 1, (b >> 1) % 9, in_.Coord());
        break;
      }
      case kCancel: v.CancelInteraction(); break;
      case kObjectProps: {
        const int32_t n = v.ObjectCount();
        if (n == 0) break;
        TIEVObject* o = v.ObjectByHandle(v.ObjectAt(Index(n)));
        if (!o) break;
        const uint8_t b = in_.U8();
        switch (b % 6) {
          case 0: o->X1 = in_.Coord(); o->Y1 = in_.Coord(); o->X2 = in_.Coord(); o->Y2 = in_.Coord(); break;
          case 1: o->PenWidth = in_.Size(); break;
          case 2: o->PenStyle = static_cast<TPenStyle>((b >> 4) % 7); break;
          case 3: o->TextAutoSize = !o->TextAutoSize; break;
          case 4: o->Style = static_cast<uint8_t>(in_.U8() & 15); break;
          default: o->BrushStyle = static_cast<TBrushStyle>((b >> 4) % 8); break;
        }
        v.Update();
        break;
      }
      case kMergeLayers: {
        const uint8_t b = in_.U8();
        if (b & 1) {
          try {
            v.MergeLayers();
          } catch (const EOutOfMemory&) {
          }
        }
        else if (b & 2) v.ApplyLayerRotations(-1);
        else v.CropLayerBorders(-1);
        break;
      }
      case kPicture: {
        const int32_t w = in_.U8() % 128, h = in_.U8() % 128;
        v.GetIEBitmap()->Allocate(w, h, ie24RGB);
        if (Went()) break;
        v.GetIEBitmap()->Fill(0xC0C0C0);
        if (!Went()) v.Update();
        break;
      }
      default: break;
    }
  }

  // A setting with a range, set to any value: the view holds each within
  // its range.
  // A setting of the memo editor at any value a host may pass.
  void TextControlValue(TIETextControl& m) {
    const uint8_t b = in_.U8();
    switch (b % 8) {
      case 0: m.SetZoom(in_.Ratio()); break;
      case 1: {
        std::array<double, 4> margins{};
        for (double& d : margins) d = in_.Ratio() * 100;
        m.SetMargins(margins);
        break;
      }
      case 2:
        m.SetLineSpacing(in_.Coord());
        if (!Went()) m.SetFixedLineHeight(in_.Coord());
        break;
      case 3: {
        TFont f;
        f.Assign(&m.GetFont());
        f.SetHeight(in_.Coord());
        m.SetFont(f);
        break;
      }
      case 4:
        m.SetCaretPos(in_.Coord());
        if (!Went()) m.SetSelStart(in_.Coord());
        if (!Went()) m.SetSelEnd(in_.Coord());
        break;
      case 5:
        m.SetAnchor(in_.Coord(), in_.Coord());
        if (!Went()) m.SetInsertMode(b & 0x10);
        if (!Went()) m.SetAutoSize(b & 0x20);
        break;
      case 6: {
        // Any place; what a window shows is held to a few megapixels, as
        // each paint covers it.
        const int32_t l = in_.Coord(), t = in_.Coord();
        const int32_t w = std::min(in_.Size(), 1 << 12), h = std::min(in_.Size(), 1 << 10);
        m.SetShownPart(Rect(l, t, IEClampI(int64_t(l) + w), IEClampI(int64_t(t) + h)));
        break;
      }
      default: {
        TIETextFormat f = m.GetCurrentFormat();
        f.Height = in_.Coord();
        f.Alignment = in_.U8();
        m.SetCurrentFormat(f);
        if (!Went()) m.SetSingleFormat(b & 0x10);
        break;
      }
    }
  }

  void HostValue() {
    TDudarEzVect& v = V();
    const uint8_t b = in_.U8();
    switch (b % 20) {
      case 16: {
        // Any zoom, from the least the view takes to the greatest.
        const double z = in_.Ratio();
        if (b & 0x40) v.ZoomAt(in_.Coord(), in_.Coord(), b & 0x80, z);
        else v.SetZoom(z);
        break;
      }
      case 17: {
        // Any place and size; a window the host shows is held to a few
        // megapixels, as each paint covers it.
        const int32_t l = in_.Coord(), t = in_.Coord();
        int32_t w = in_.Size(), h = in_.Size();
        if (w > 0 && h > 0 && int64_t(w) * h > (int64_t(1) << 22)) {
          w = std::min(w, 1 << 14);
          h = static_cast<int32_t>(std::min<int64_t>(h, (int64_t(1) << 22) / w));
        }
        v.SetBounds(l, t, w, h);
        break;
      }
      case 18: {
        // A picture of up to a few thousand pixels a side, a megapixel in all.
        const int32_t w = in_.U16() % 4097;
        int32_t h = in_.U16() % 4097;
        if (int64_t(w) * h > (int64_t(1) << 20)) h = (1 << 20) / std::max(w, 1);
        v.GetIEBitmap()->Allocate(w, h, ie24RGB);
        if (Went()) break;
        v.GetIEBitmap()->Fill(0xC0C0C0);
        if (!Went()) v.Update();
        break;
      }
      case 19:
        v.SetSelectionAspectRatio(in_.Ratio());
        if (!Went()) v.SetConstrainSelection(b & 0x40);
        break;
      case 0: v.SetMouseScrollRatio(in_.Ratio()); break;
      case 1: v.SetSelectionAspectRatio(in_.Ratio()); break;
      case 2:
        v.SetSelectionFixedWidth(in_.Coord());
        if (!Went()) v.SetSelectionFixedHeight(in_.Coord());
        break;
      case 3:
        v.SetMarkedPixelX(in_.Coord());
        if (!Went()) v.SetMarkedPixelY(in_.Coord());
        if (!Went()) v.SetShowPixelGrid(true);
        break;
      case 4: v.SetSelectionMaskBits(in_.Coord()); break;
      case 5:
        v.SetSmoothScrollDivisor(in_.Coord());
        if (!Went()) v.SmoothScrollTo(in_.Coord(), in_.Coord());
        break;
      case 6:
        v.SetMagicWandTolerance(in_.Coord());
        if (!Went()) v.SetMagicWandMode(in_.U8());
        break;
      case 7:
        v.SetSelectionGripSize(in_.Coord());
        if (!Went()) v.SetLayerGripSize(in_.Coord());
        if (!Went()) v.SetGripSize(in_.Coord());
        break;
      case 8:
        v.SetChessboardSize(in_.Coord());
        if (!Went()) v.SetBackgroundStyle(iebsChessboard);
        break;
      case 9: {
        // The template of new objects: a click makes an object its size.
        TIEVObject& t = v.TemplateObject();
        t.X1 = in_.Coord(), t.Y1 = in_.Coord(), t.X2 = in_.Coord(), t.Y2 = in_.Coord();
        v.SetCenterNewObjects(b & 0x10);
        break;
      }
      case 10:
        v.SetZoomX(in_.Ratio());
        if (!Went()) v.SetZoomY(in_.Ratio());
        break;
      case 11: v.SetScaleFactor(in_.Ratio()); break;
      case 12:
        v.SetFloatDigits(in_.Coord());
        if (!Went()) v.SetFloatPrecision(in_.Coord());
        break;
      case 13: v.SetHitDistanceLimit(in_.Coord()); break;
      case 14: {
        // A layer at the ends of the range, of any drawn size.
        TIELayer& l = v.LayerAt(Index(v.LayerCount()));
        l.SetPosX(in_.Coord()), l.SetPosY(in_.Coord());
        l.SetCropped(b & 0x10);
        v.Update();
        break;
      }
      default:
        v.SetLayersOutsideValue(in_.Coord());
        if (!Went()) v.SetLayersOutsideStyle(in_.U8());
        break;
    }
  }
};

// Plays `data` on a new view. Raises what the library raises: the caller
// decides which errors are clean.
inline void PlayViewCalls(const uint8_t* data, size_t size) {
  TCallBytes in(data, size);
  TViewCallPlayer player(in);
  player.Play();
}

}  // namespace fuzz

#include "fuzz/view_calls_view_ops.h"
#include "fuzz/view_calls_host_events.h"
