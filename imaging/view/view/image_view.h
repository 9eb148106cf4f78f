#pragma once
// The imaging library's picture view: a stack of layers with zoom, scrolling
// and a background, rendered into an off-screen bitmap. The current layer's
// picture is the image the I/O and processing components attach to; the
// view makes one of each on first request.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_handler.h"
#include "imaging/core/mask.h"
#include "imaging/core/pending_loads.h"
#include "imaging/core/processing.h"
// The option records of the scroll bars and the mouse wheel.
#include "imaging/core/streams.h"
#include "imaging/io/image_io.h"
#include "imaging/view/geometry/geometry.h"
#include "imaging/view/layers/layer.h"
#include "imaging/view/view/selection_polygon.h"
#include "imaging/view/view/view_base.h"
#include "imaging/view/view/view_input.h"
#include "imaging/view/view/view_startup.h"
#include "platform/keep_alive.h"
// The transitions the view runs.
#include "imaging/view/view/transition_effects.h"

class TDudarEzProc;

enum TScrollStyle : uint8_t { ssNone = 0, ssHorizontal, ssVertical, ssBoth };
enum TIEBackgroundStyle : uint8_t {
  iebsSolid, iebsHorizontal, iebsVertical, iebsFDiagonal, iebsBDiagonal, iebsCross, iebsDiagCross,
  iebsChessboard, iebsDiagonals, iebsCropped, iebsCropShadow, iebsGradient, iebsSoftShadow, iebsPhotoLike,
};
enum TIEWallPaperStyle : uint8_t { iewoNormal, iewoStretch, iewoTile };
enum TIEMouseInteractItem : uint8_t {
  miZoom, miScroll, miSelect, miSelectPolygon, miSelectCircle, miSelectZoom, miSelectMagicWand, miSelectLasso,
  miMoveLayers, miResizeLayers, miRotateLayers, miMovingScroll,
};
using TIEMouseInteract = uint16_t;  // bit n = item n
enum TIESelectionOption : uint8_t {
  iesoAnimated, iesoSizeable, iesoMoveable, iesoFilled, iesoCutBorders, iesoMarkOuter, iesoCanScroll,
  iesoSelectTranspLayers, iesoRightButtonSelectLayers,
};
using TIESelectionOptions = uint16_t;  // bit n = option n
enum TIESelectionBase : uint8_t { iesbClientArea, iesbBitmap };
enum TIEGrip : uint8_t {
  ieNone, ieTopLeft, ieTopRight, ieBottomRight, ieBottomLeft, ieLeftSide, ieRightSide, ieTopSide, ieBottomSide,
  ieRotationCenter,
};
enum TIELayerEvent : uint8_t { ielSelected, ielMoved, ielResized, ielMoving, ielResizing, ielRotating, ielRotated };


// A scroll-bar call the view made; no window exists to carry it out.
struct TIEScrollCall {
  enum TKind : uint8_t { scRange, scPage, scPosition, scEnable, scShow };
  TKind Kind = scRange;
  int32_t Bar = 0;  // 0 horizontal, 1 vertical
  int32_t A = 0, B = 0;  // range min and max; page; position; arrows; shown
  bool Redraw = false;
};
// What the scroll bars of the view show after those calls.
struct TIEScrollBarState {
  int32_t Min = 0, Max = 0, Page = 0, Position = 0, Arrows = 0;
  bool Shown = false;
};

// Scroll-bar codes of the host's scroll messages.
enum : int32_t { SB_LINEUP = 0, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN, SB_THUMBPOSITION, SB_THUMBTRACK, SB_TOP,
                 SB_BOTTOM, SB_ENDSCROLL };

class TDudarEzView : public TIEView, public TIELayerHost, public TIEIOViewLink {
public:
  using TViewChangeEvent = TEventHandler<void(TObject* sender, int32_t change)>;
  using TZoomEvent = TEventHandler<void(TObject* sender, double& newZoom)>;
  using TLayerNotifyEvent = TEventHandler<void(TObject* sender, int32_t layer, TIELayerEvent event)>;
  using TDrawBackgroundEvent = TEventHandler<void(TObject* sender, TCanvas& canvas, const TRect& rect, bool& handled)>;

  explicit TDudarEzView(TComponent* owner = nullptr);
  ~TDudarEzView() override;
  const char* ClassName() const override { return "TDudarEzView"; }

  // ===================== layers =====================
  int32_t LayerCount() const { return static_cast<int32_t>(layers_.size()); }
  // Raises EListError for an index outside the list.
  TIELayer& LayerAt(int32_t index) const;
  TIELayer& CurrentLayer() const { return LayerAt(CurrentLayerIndex); }
  virtual void SetCurrentLayerIndex(int32_t index);
  // -1 when a handler freed the view meanwhile.
  int32_t AddLayer();
  void RemoveLayer(int32_t index);
  void RemoveAllLayers();
  void ClearLayer();
  void SyncLayers();
  // Counts the changes of the layer list (a layer added or removed).
  uint32_t LayersGeneration() const { return layersGeneration_; }
  // While one of the view's own calls runs (a paint, a read, a mouse or key
  // call), an event handler may remove layers or objects that the call
  // still holds: they are kept until the outermost call returns (of any
  // component: the one keep-alive of platform/keep_alive.h). A host's I/O
  // component loading straight into one of the view's pictures in the
  // background ends its load first: the call may read or free that picture.
  // A call that runs the processing or I/O component on the view's pictures
  // (or saves undo through it) takes the view's pending background load
  // first, with TTakeLoads: the delivery's handlers may free the view, and
  // the call then returns at once (Gone) instead of the inner component
  // taking it amid the call's work.
  class TKeepRemoved;

protected:
  // Expires when the view is freed: a helper that runs a host's handler
  // and goes on asks it, as the public calls ask their TKeepRemoved.
  std::weak_ptr<char> Life() const { return alive_; }

public:
  class TKeepRemoved {
  public:
    struct TTakeLoads {};
    explicit TKeepRemoved(TDudarEzView& view) : life_(view.alive_) { view.finishWritesIntoPictures(); }
    TKeepRemoved(TDudarEzView& view, TTakeLoads) : TKeepRemoved(view) {
      if (!Gone()) view.takePendingLoads();
    }
    TKeepRemoved(const TKeepRemoved&) = delete;
    TKeepRemoved& operator=(const TKeepRemoved&) = delete;
    // A handler run within the call freed the view.
    bool Gone() const { return life_.expired(); }

  private:
    TKeepAlive::TScope keep_;
    std::weak_ptr<char> life_;
  };

  bool IsEmpty();
  // A view: its picture, background and resolution; nullptr clears. A view
  // that holds more (objects) takes that too from a source of its kind.
  virtual void AssignView(TDudarEzView* source);
  void AssignTBitmap(TBitmap* source);

  // Merging and rendering of the layers (layer_render.cpp).
  void RenderLayersTo(TIEBitmap& bitmap);
  void MergeLayers();
  void ApplyLayerSizes(int32_t index);
  void ApplyLayerRotations(int32_t index);
  void CropLayerBorders(int32_t index);

  // The layers stream (layers_stream_view.cpp). Read: false for a stream
  // that is not a layers stream or has a version below 1; a damaged stream
  // raises EReadError, the layers read before the damage staying. A handler
  // freeing the view ends either at once (read: false).
  void WriteLayersStream(TStream& stream, int32_t imageFormat);
  bool ReadLayersStream(TStream& stream);
  bool LoadLayersFromFile(const std::string& fileName);
protected:
  // Why the last read stopped, when it did.
  std::string LayersReadError;
public:

  // ===================== components =====================
  TDudarEzIO& ViewIO();
  TDudarEzProc& ViewProc();
  virtual void SetOnProgress(TIEProgressEvent e);
  virtual void SetOnFinishWork(TIENotifyEvent e);
  virtual TIEProgressEvent GetOnProgress() const { return onProgress_ ? *onProgress_ : TIEProgressEvent(); }
  virtual TIENotifyEvent GetOnFinishWork() const { return onFinishWork_ ? *onFinishWork_ : TIENotifyEvent(); }

  // ===================== update machinery =====================
  void Update() override;
  void LockUpdate() { ++UpdateLock; }
  void UnlockUpdate();
  void UnlockUpdateEx() { if (UpdateLock > 0) --UpdateLock; }
  // Holds updates back over a run of changes to many layers (each update
  // visits every layer); the caller updates once when the run is over.
  class TUpdateHold {
  public:
    explicit TUpdateHold(TDudarEzView& v) : v_(v), life_(v.alive_) { v_.LockUpdate(); }
    // Runs no handler: a destructor reached by an exception (a nested call's
    // TComponentGone among them) must not raise another. A handler run
    // meanwhile may have freed the view.
    ~TUpdateHold() {
      if (held_ && !life_.expired()) v_.UnlockUpdateEx();
    }
    // Ends the hold and updates the view, whose handlers may throw or free it.
    void Release() {
      if (!std::exchange(held_, false) || life_.expired()) return;
      v_.UnlockUpdate();
    }
    bool Gone() const { return life_.expired(); }
    TUpdateHold(const TUpdateHold&) = delete;
    TUpdateHold& operator=(const TUpdateHold&) = delete;

  private:
    TDudarEzView& v_;
    std::weak_ptr<char> life_;
    bool held_ = true;
  };
  void LockPaint() override { ++PaintLock; }
  int32_t UnlockPaint() override;
  int32_t UnlockPaintEx() override;
  int32_t UpdateCount() const { return updateCount_; }
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
  // The window's size message: unless an Update runs, a running transition
  // stops and the layout follows the new client area.
  void WindowSized() override;
  // The focus changed: the whole window waits for the next paint.
  void WMSetFocus() override;
  void WMKillFocus() override;
  // The system palette changed. There is no main form to realise a palette
  // on, so the whole window waits for the next paint; answers that the
  // message was handled.
  bool PaletteChanged();

  // ===================== legacy and external bitmaps =====================
  bool LegacyBitmap() const { return legacyBitmap_; }
  virtual void SetLegacyBitmap(bool value);
  // Shows an outside container in the current layer (not owned); nullptr
  // gives the layer a new picture of its own. The alpha channel of a picture
  // the view holds is refused (nothing changes): it goes with its picture.
  void SetExternalBitmap(TIEBitmap* bitmap);

  // ===================== TIEView =====================
  TBitmap* GetTBitmap() override { return legacyTBitmap(); }
  TIEBitmap* GetIEBitmap() override { return IEBitmap; }
  TIEBitmap* GetAlphaChannel() override { return IEBitmap ? IEBitmap->GetAlphaBitmap() : nullptr; }
  bool GetHasAlphaChannel() override { return IEBitmap && IEBitmap->HasAlpha(); }
  void RemoveAlphaChannel(bool merge) override;
  // Also points the navigator at the picture now current.
  bool CallBitmapChangeEvents() override;
  void SetBackground(TColor c) override;
  void ImageChanged() override;

  // The layout and painting settings; each setter updates the view.
  bool Center() const { return center_; }
  TResampleFilter ZoomFilter() const { return zoomFilter_; }
  TIEBackgroundStyle BackgroundStyle() const { return backgroundStyle_; }
  TIESelectionOptions SelectionOptions() const { return selectionOptions_; }
  void SetCenter(bool value);
  // SavedZoomFilter follows, so that a mouse press does not bring back the old one.
  void SetZoomFilter(TResampleFilter value);
  void SetBackgroundStyle(TIEBackgroundStyle value);
  void SetEnableAlphaChannel(bool value);
  // A copy of `picture`; nullptr empties the wallpaper.
  void SetWallPaper(const TPicture* picture);
  void SetWallPaperStyle(TIEWallPaperStyle value);

  // ===================== zoom, scroll, mapping (zoom.cpp) =====================
  double ZoomX() const { return zoomX_; }
  double ZoomY() const { return zoomY_; }
  // Zoom in percent, held within kMinZoom..kMaxZoom (a NaN gives 100):
  // a picture of the greatest size stays fit to a screen, a pixel at most
  // ten thousand screen pixels wide.
  static constexpr double kMinZoom = 1e-4, kMaxZoom = 1e6;
  static double BoundZoom(double z);
  void SetZoom(double z);
  void SetZoomX(double z);
  void SetZoomY(double z);
  virtual void SetZoomCentred(double z);
  virtual void SetZoomXCentred(double z);
  virtual void SetZoomYCentred(double z);
  void ZoomAt(int32_t x, int32_t y, bool centre, double z);
  void GetMaxScrollPos(int32_t& maxX, int32_t& maxY);
  void ScrollTo(int32_t x, int32_t y);
  void ScrollToX(int32_t x);
  void ScrollToY(int32_t y);
  bool CanScroll();
  double GetFitZoom();
  void GetFitZooms(double& zx, double& zy);
  double ComputeAutoZoom(int32_t w, int32_t h, int32_t availW, int32_t availH, bool stretch, bool shrink);
  void GetBorderSize(int32_t& bx, int32_t& by, bool useBorderY, bool useBorderX);
  virtual void UpdateExtents();
  virtual void UpdateVisibleSource();
  virtual void ViewChanged(int32_t change);
  virtual int32_t GetClientWidthForView();
  virtual int32_t GetClientHeightForView();
  // Whether the host shows the view in a window of its own; the layout, the
  // scroll bars, the outline and the paint work for such a view only.
  virtual bool HasParentWindow() { return HasWindow(); }
  int32_t ClientToPictureX(int32_t x) override;
  int32_t ClientToPictureY(int32_t y) override;
  int32_t PictureToClientX(int32_t x) override;
  int32_t PictureToClientY(int32_t y) override;
  double LayerZoomFactorX() override { return ZoomFactorX; }
  void LayerBitmapReplaced(TIELayer& layer, TIEBitmap* former) override;
  bool HoldsAsItsOwnPart(const TIEBitmap* bitmap) const override;
  double LayerZoomFactorY() override { return ZoomFactorY; }
  TScrollStyle ScrollBars() const { return scrollBars_; }
  virtual void SetScrollBars(TScrollStyle style);
  void HScroll(int32_t code, int32_t position);
  void VScroll(int32_t code, int32_t position);
  // The host's scroll message: bar 0 horizontal, 1 vertical.
  void ScrollMessage(int32_t bar, int32_t code, int32_t position);
  void DoMouseWheel(int32_t delta, int32_t x, int32_t y, bool ctrl);

  // ===================== rendering (view_render.cpp) =====================
  // Composes the view into an ie24RGB bitmap of the client size.
  virtual void DrawViewToBitmap(TIEBitmap& bitmap, TIEBitmap::TRenderTables* rowCache, const TRect* clipRect,
                                bool paintBackground, bool drawExtras);
  virtual void BuildCoordTables();
  // Empties the coordinate tables and their screen spans.
  void ClearCoordTables();
  int32_t SnapZoomedX(int32_t x);
  int32_t SnapZoomedY(int32_t y);
  // Nine grip squares of a layer: corners, sides, rotation centre.
  std::array<TRect, 9> GetLayerGripRects(int32_t index);
  int32_t LayerGripAt(int32_t x, int32_t y);
  // Paints the view into BackBuffer at the client size (the host's paint).
  virtual void Paint();
  // The background alone over the client size.
  void PaintBackground(TIEBitmap& bitmap, const TRect& pictureRect);
  // The background over the control's size, without a picture.
  void DrawBackgroundTo(TCanvas& canvas);
  // The extras of a layer drawn on the rendered bitmap: its box (a dotted
  // inverting line), its grips, its rotation centre, and the grey checker
  // outside it. The events, when set, draw the box and the grips instead.
  void DrawLayerBox(TBitmap& bitmap, int32_t index);
  void DrawLayerGrips(TBitmap& bitmap, int32_t index);
  void DrawRotationCenterGrip(TBitmap& bitmap, int32_t index);
  void DrawLayerOuter(TBitmap& bitmap, int32_t index);
  TEventHandler<void(TObject* sender, TBitmap& bitmap, int32_t layer)> OnDrawLayerBox;
  TEventHandler<void(TObject* sender, TBitmap& bitmap, int32_t layer, int32_t grip, const TRect& rect)>
      OnDrawLayerGrip;
protected:
  // The draw of DrawViewToBitmap; false when a handler freed the view or
  // gave `bitmap` new storage, ending the draw into it.
  bool drawViewTo(TIEBitmap& bitmap, TIEBitmap::TRenderTables* rowCache, const TRect* clipRect, bool paintBackground,
                  bool drawExtras);

  // ===================== transitions (transition_view.cpp) =====================
  // Made on first need, freed with the view.
  std::unique_ptr<TIETransitionEffects> Transition;
public:
  TIETransitionEffects& GetTransition();
  void SetOnTransitionStop(TNotifyEvent e);
  TNotifyEvent GetOnTransitionStop() const { return Transition ? Transition->OnTransitionStop : nullptr; }
  void SetOnTransitionStep(TIETransitionStepEvent e);
  TIETransitionStepEvent GetOnTransitionStep() const { return Transition ? Transition->OnTransitionStep : nullptr; }
  // What the view shows now becomes the picture the next transition leaves.
  void PrepareTransition();
  // Runs a transition from the prepared picture to what the view shows now;
  // the host then ticks Transition->Tick while Transition->Timer is enabled.
  void RunTransition(uint8_t effect, int32_t duration, TIETransitionTiming timing = iettLinear,
                     bool updateOnStop = false);
  void AbortTransition() { if (Transition) Transition->Stop(); }
  bool TransitionRunning() const { return Transition && Transition->Running; }

  // ===================== TIEIOViewLink =====================
  TComponent* LinkComponent() override { return this; }
  TIEBitmap* LinkIEBitmap() override { return IEBitmap; }
  TBitmap* LinkTBitmap() override { return legacyTBitmap(); }
  int32_t LinkDpiX() override { return DpiX(); }
  int32_t LinkDpiY() override { return DpiY(); }
  void LinkSetDpiX(int32_t v) override { SetDpiX(v); }
  void LinkSetDpiY(int32_t v) override { SetDpiY(v); }
  TColor LinkBackground() override { return Background(); }
  int32_t LinkRegisterBitmapChange(std::function<void(bool destroying)> callback) override;
  void LinkRemoveBitmapChange(int32_t handle) override { RemoveBitmapChangeEvent(handle); }
  void LinkUpdate() override { Update(); }
  void LinkImageChange() override { ImageChanged(); }
  bool LinkIsFullView() override { return true; }
  void LinkApplyDpi(int32_t x, int32_t y) override;
  // The I/O component makes sure an attached view can take messages: what a
  // background load has for any view (its picture, resolution, update and
  // events) waits in the view's queue for the host's thread, shown or not.
  bool LinkHasParentWindow() override { return true; }
  void LinkPostMessage(uint32_t message, intptr_t wParam) override { PostViewMessage(message, wParam); }
  void LinkPostCall(std::function<void()> call) override;

  // ===================== posted messages =====================
  // Messages from other threads (the I/O component's background loads) wait
  // here until the host dispatches them on the view's own thread, as it
  // ticks the timers, so that the view changes on that thread only. Any
  // thread may post.
  void PostViewMessage(uint32_t message, intptr_t wParam);
  // Handles the waiting messages in the order they came, also those posted
  // meanwhile; returns how many.
  int32_t DispatchPostedMessages();
  int32_t PostedMessageCount();
  // IEM_UPDATE runs Update, IEM_PROGRESS fires OnProgress with wParam,
  // IEM_FINISHWORK fires OnFinishWork; other messages are ignored.
  void HandleViewMessage(uint32_t message, intptr_t wParam);

  // The part of the window waiting for the host's next Paint; empty when
  // nothing waits. Marks the back buffer for a new render.
  void InvalidateRectEx(const TRect& rect);
protected:
  TRect InvalidRect{};

public:
  // The view's state, read through these getters; what a host may change
  // goes through the setters below, which hold each value within the range
  // imaging/view/README.md gives.
  int32_t GetCurrentLayerIndex() const { return CurrentLayerIndex; }
  int32_t GetImageWidth() const { return ImageWidth; }
  int32_t GetImageHeight() const { return ImageHeight; }
  const std::string& GetLayersReadError() const { return LayersReadError; }
  const TRect& GetInvalidRect() const { return InvalidRect; }
  bool GetInvalidateOnUpdate() const { return InvalidateOnUpdate; }
  void SetInvalidateOnUpdate(bool value) { InvalidateOnUpdate = value; }
  bool GetNoInvalidateOnUpdate() const { return NoInvalidateOnUpdate; }
  void SetNoInvalidateOnUpdate(bool value) { NoInvalidateOnUpdate = value; }
  TIETransitionEffects* GetTransitionIfMade() const { return Transition.get(); }
  double GetZoomFactorX() const { return ZoomFactorX; }
  double GetZoomFactorY() const { return ZoomFactorY; }
  double GetInvZoomX() const { return InvZoomX; }
  double GetInvZoomY() const { return InvZoomY; }
  int32_t GetScrollPosX() const { return ScrollPosX; }
  int32_t GetScrollPosY() const { return ScrollPosY; }
  int32_t GetOffX() const { return OffX; }
  int32_t GetOffY() const { return OffY; }
  int32_t GetShownWidth() const { return ShownWidth; }
  int32_t GetShownHeight() const { return ShownHeight; }
  int32_t GetZoomedWidth() const { return ZoomedWidth; }
  int32_t GetZoomedHeight() const { return ZoomedHeight; }
  int32_t GetSrcX() const { return SrcX; }
  int32_t GetSrcY() const { return SrcY; }
  int32_t GetSrcWidth() const { return SrcWidth; }
  int32_t GetSrcHeight() const { return SrcHeight; }
  int32_t GetDestWidth() const { return DestWidth; }
  int32_t GetDestHeight() const { return DestHeight; }
  const std::vector<int32_t>& GetZoomedToColumn() const { return ZoomedToColumn; }
  const std::vector<int32_t>& GetColumnToZoomed() const { return ColumnToZoomed; }
  const std::vector<int32_t>& GetZoomedToRow() const { return ZoomedToRow; }
  const std::vector<int32_t>& GetRowToZoomed() const { return RowToZoomed; }
  int32_t GetScreenColumns() const { return ScreenColumns; }
  TResampleFilter GetSavedZoomFilter() const { return SavedZoomFilter; }
  int32_t GetZoomFilterDelay() const { return ZoomFilterDelay; }
  int32_t GetOutlineDelay() const { return OutlineDelay; }
  // The delay counters, started by a zoom or scroll, run down with the
  // outline timer's ticks.
  bool GetFlatScrollBars() const { return FlatScrollBars; }
  bool GetFlatScrollBarsInitialized() const { return FlatScrollBarsInitialized; }
  double GetHScrollScale() const { return HScrollScale; }
  double GetVScrollScale() const { return VScrollScale; }
  bool GetHScrollShown() const { return HScrollShown; }
  bool GetVScrollShown() const { return VScrollShown; }
  // The parameter records of the scroll bars and the wheel, the host's to set.
  TIEScrollBarParams& GetHScrollBarParams() { return HScrollBarParams; }
  TIEScrollBarParams& GetVScrollBarParams() { return VScrollBarParams; }
  TIEMouseWheelParams& GetMouseWheelParams() { return MouseWheelParams; }
  const TIERecentCalls<TIEScrollCall>& GetScrollCalls() const { return ScrollCalls; }
  void ClearScrollCalls() { ScrollCalls.clear(); }
  const std::array<TIEScrollBarState, 2>& GetScrollBarState() const { return ScrollBarState; }
  bool GetSelected() const { return Selected; }
  TIEMouseInteract GetMouseInteract() const { return MouseInteract; }
  TIEBitmap* GetBackBuffer() const { return BackBuffer.get(); }
  bool GetBackBufferDirty() const { return BackBufferDirty; }
  bool GetFullRepaint() const { return FullRepaint; }
  int32_t GetPaintLock() const { return PaintLock; }
  int32_t GetUpdateLock() const { return UpdateLock; }
  TCursor GetCursor() const { return Cursor; }
  TCursor GetDefaultCursor() const { return DefaultCursor; }
  TCursor GetSystemCursor() const { return SystemCursor; }
  const TIERecentCalls<TCursor>& GetCursorLog() const { return CursorLog; }
  bool GetHasOwner() const { return HasOwner; }
  // The view placed on a form: temporary cursors and mouse handling need one.
  void SetHasOwner(bool value) { HasOwner = value; }
  const TIEMask* GetSelectionMask() const { return SelectionMask.get(); }
  const TIEPolygonRecord* GetSelectionPolygon() const { return SelectionPolygon; }
  TColor GetSelectionColor1() const { return SelectionColor1; }
  TColor GetSelectionColor2() const { return SelectionColor2; }
  int32_t GetSelectionMaskBits() const { return SelectionMaskBits; }
  bool GetPolygonInProgress() const { return PolygonInProgress; }
  bool GetLassoInProgress() const { return LassoInProgress; }
  bool GetRectDragging() const { return RectDragging; }
  bool GetCircleDragging() const { return CircleDragging; }
  int32_t GetGripDragging() const { return GripDragging; }
  int32_t GetMoveState() const { return MoveState; }
  int32_t GetOutlinePhase() const { return OutlinePhase; }
  bool GetOutlineTimerEnabled() const { return OutlineTimerEnabled; }
  int32_t GetOutlineTimerInterval() const { return OutlineTimerInterval; }
  bool GetAutoScrolling() const { return AutoScrolling; }
  int32_t SavedSelectionCount() const { return static_cast<int32_t>(SavedSelections.size()); }
  bool GetMouseCapture() const { return MouseCapture; }
  TIEBitmap* GetWindowBitmap() const { return WindowBitmap.get(); }
  const TPicture* GetWallPaper() const { return WallPaper.get(); }
  TIEWallPaperStyle GetWallPaperStyle() const { return WallPaperStyle; }
  bool GetEnableAlphaChannel() const { return EnableAlphaChannel; }
  const std::string& GetInfoText() const { return InfoText; }
  int32_t GetSmoothScrollDivisor() const { return SmoothScrollDivisor; }
  double GetMouseScrollRatio() const { return MouseScrollRatio; }
  double GetSelectionAspectRatio() const { return SelectionAspectRatio; }
  int32_t GetSelectionFixedWidth() const { return SelectionFixedWidth; }
  int32_t GetSelectionFixedHeight() const { return SelectionFixedHeight; }
  int32_t GetMarkedPixelX() const { return MarkedPixelX; }
  int32_t GetMarkedPixelY() const { return MarkedPixelY; }
  // Where the host's pointer is (auto-scroll reads it) and whether its
  // primary button is down (smooth scrolling stops then).
  TPoint GetCursorPos() const { return CursorPos; }
  void SetCursorPos(TPoint p) { CursorPos = {IEHostCoord(p.X), IEHostCoord(p.Y)}; }
  bool GetPrimaryButtonDown() const { return PrimaryButtonDown; }
  void SetPrimaryButtonDown(bool value) { PrimaryButtonDown = value; }

  // Settings of the layout, the selection and the layers.
  bool GetAutoFit() const { return AutoFit; }
  bool GetAutoStretch() const { return AutoStretch; }
  bool GetAutoShrink() const { return AutoShrink; }
  void SetAutoFit(bool value) { AutoFit = value; }
  void SetAutoStretch(bool value) { AutoStretch = value; }
  void SetAutoShrink(bool value) { AutoShrink = value; }
  bool GetDelayZoomFilter() const { return DelayZoomFilter; }
  void SetDelayZoomFilter(bool value) { DelayZoomFilter = value; }
  bool GetKeepScrollBars() const { return KeepScrollBars; }
  void SetKeepScrollBars(bool value) { KeepScrollBars = value; }
  TIESelectionBase GetSelectionBase() const { return SelectionBase; }
  void SetSelectionBase(TIESelectionBase value) { SelectionBase = value <= iesbBitmap ? value : iesbClientArea; }
  bool GetShowPixelGrid() const { return ShowPixelGrid; }
  void SetShowPixelGrid(bool value) { setLook(ShowPixelGrid, value); }
  bool GetSkipOutlineDuringDelay() const { return SkipOutlineDuringDelay; }
  void SetSkipOutlineDuringDelay(bool value) { SkipOutlineDuringDelay = value; }
  bool GetLayersSameSize() const { return LayersSameSize; }
  void SetLayersSameSize(bool value) { LayersSameSize = value; }
  bool GetLayersSelectableOnly() const { return LayersSelectableOnly; }
  void SetLayersSelectableOnly(bool value) { LayersSelectableOnly = value; }
  bool GetLayersAutoUndo() const { return LayersAutoUndo; }
  void SetLayersAutoUndo(bool value) { LayersAutoUndo = value; }
  // 0 unchanged, 1 masked, 2 grey checkerboard, 3 brightened; others show it unchanged.
  uint8_t GetLayersOutsideStyle() const { return LayersOutsideStyle; }
  void SetLayersOutsideStyle(uint8_t value) { setLook(LayersOutsideStyle, value); }
  // The opacity outside layer 0 (style 1) or what brightens it (style 3): 0..255.
  int32_t GetLayersOutsideValue() const { return LayersOutsideValue; }
  void SetLayersOutsideValue(int32_t value) { setLook(LayersOutsideValue, std::clamp(value, 0, 255)); }
  // The boxes of the layers that are not current are drawn too.
  bool GetLayersShowAllFrames() const { return LayersShowAllFrames; }
  void SetLayersShowAllFrames(bool value) { setLook(LayersShowAllFrames, value); }
  // A layer is drawn once its picture is this wide or this high; below 0 reads 0.
  int32_t GetLayersMinDrawSize() const { return LayersMinDrawSize; }
  void SetLayersMinDrawSize(int32_t value) { setLook(LayersMinDrawSize, std::max(value, 0)); }
  // How a rotation made permanent resamples: off, or mode 0 (plain), 1
  // (bilinear), 2 (bicubic); other modes are refused.
  bool GetLayersRotationAntialias() const { return LayersRotationAntialias; }
  void SetLayersRotationAntialias(bool value) { LayersRotationAntialias = value; }
  int32_t GetLayersRotationAntialiasMode() const { return LayersRotationAntialiasMode; }
  void SetLayersRotationAntialiasMode(int32_t value) {
    if (value >= 0 && value <= 2) LayersRotationAntialiasMode = value;
  }
  // Entering layer rotation crops the transparent borders of the layers.
  bool GetLayersCropOnRotate() const { return LayersCropOnRotate; }
  void SetLayersCropOnRotate(bool value) { LayersCropOnRotate = value; }
  // The look of the layer grips: 0 squares, 1 circles (other shapes draw none).
  uint8_t GetLayerGripShape() const { return LayerGripShape; }
  void SetLayerGripShape(uint8_t value) { setLook(LayerGripShape, value); }
  TColor GetLayerGripPenColor() const { return LayerGripPenColor; }
  void SetLayerGripPenColor(TColor value) { setLook(LayerGripPenColor, value); }
  TColor GetLayerGripBrushColor() const { return LayerGripBrushColor; }
  void SetLayerGripBrushColor(TColor value) { setLook(LayerGripBrushColor, value); }
  TBrushStyle GetLayerGripBrushStyle() const { return LayerGripBrushStyle; }
  void SetLayerGripBrushStyle(TBrushStyle value) { setLook(LayerGripBrushStyle, value); }
  // The selection's outline and grips are drawn.
  bool GetDrawSelection() const { return DrawSelection; }
  void SetDrawSelection(bool value) { setLook(DrawSelection, value); }
  TColor GetSelectionGripPenColor() const { return SelectionGripPenColor; }
  void SetSelectionGripPenColor(TColor value) { setLook(SelectionGripPenColor, value); }
  TColor GetSelectionGripBrushColor() const { return SelectionGripBrushColor; }
  void SetSelectionGripBrushColor(TColor value) { setLook(SelectionGripBrushColor, value); }
  TBrushStyle GetSelectionGripBrushStyle() const { return SelectionGripBrushStyle; }
  void SetSelectionGripBrushStyle(TBrushStyle value) { setLook(SelectionGripBrushStyle, value); }
  bool GetSelectionMiddleGrips() const { return SelectionMiddleGrips; }
  void SetSelectionMiddleGrips(bool value) { setLook(SelectionMiddleGrips, value); }
  // The bottom colour of the gradient background, and the brush of the
  // chessboard's squares.
  TColor GetGradientEndColor() const { return GradientEndColor; }
  void SetGradientEndColor(TColor value) { setLook(GradientEndColor, value); }
  TBrushStyle GetChessboardBrushStyle() const { return ChessboardBrushStyle; }
  void SetChessboardBrushStyle(TBrushStyle value) { setLook(ChessboardBrushStyle, value); }
  // The magic wand's region grows by a pixel.
  bool GetMagicWandDilate() const { return MagicWandDilate; }
  void SetMagicWandDilate(bool value) { MagicWandDilate = value; }
  bool GetDoubleBuffer() const { return DoubleBuffer; }
  void SetDoubleBuffer(bool value) { DoubleBuffer = value; }
  int32_t GetCaptureChanges() const { return CaptureChanges; }
  bool GetSmoothScrollTimer() const { return SmoothScrollTimer; }
  // 0 outline, 1 connected fill, 2 every similar pixel; others are refused.
  uint8_t GetMagicWandMode() const { return MagicWandMode; }
  void SetMagicWandMode(uint8_t value) { if (value <= 2) MagicWandMode = value; }
  // The colour distance the magic wand accepts, 0..255.
  int32_t GetMagicWandTolerance() const { return MagicWandTolerance; }
  void SetMagicWandTolerance(int32_t value) { MagicWandTolerance = std::clamp(value, 0, 255); }
  // Grip squares and chessboard cells: 1..kMaxGripSize pixels.
  static constexpr int32_t kMaxGripSize = 1024;
  int32_t GetSelectionGripSize() const { return SelectionGripSize; }
  void SetSelectionGripSize(int32_t value) { setLook(SelectionGripSize, std::clamp(value, 1, kMaxGripSize)); }
  int32_t GetLayerGripSize() const { return LayerGripSize; }
  void SetLayerGripSize(int32_t value) { setLook(LayerGripSize, std::clamp(value, 1, kMaxGripSize)); }
  int32_t GetChessboardSize() const { return ChessboardSize; }
  void SetChessboardSize(int32_t value) { setLook(ChessboardSize, std::clamp(value, 1, kMaxGripSize)); }
  // Acts as if Alt were held; Shift adds to the selection.
  bool GetConstrainSelection() const { return ConstrainSelection; }
  void SetConstrainSelection(bool value) { ConstrainSelection = value; }
  bool GetMultiSelection() const { return MultiSelection; }
  void SetMultiSelection(bool value) { MultiSelection = value; }
  bool GetSelectZoomKeepAspect() const { return SelectZoomKeepAspect; }
  void SetSelectZoomKeepAspect(bool value) { SelectZoomKeepAspect = value; }
  bool GetOffScreen() const { return OffScreen; }
  void SetOffScreen(bool value) { OffScreen = value; }
  // An update marks the window for a paint while the first is set and the
  // second is not.
  // Pixels moved per pixel dragged (drag scroll), held within
  // -kMouseScrollRatioMax..kMouseScrollRatioMax (below 0 the picture moves
  // against the pointer); NaN gives 1.
  void SetMouseScrollRatio(double value);
  static constexpr double kMouseScrollRatioMax = 1024;
  // The size of a fixed-size selection (aspect ratio 0), 1..kHostCoordLimit.
  void SetSelectionFixedWidth(int32_t value);
  void SetSelectionFixedHeight(int32_t value);
  // The pixel marked in the grid, -1 none, else 0..kHostCoordLimit.
  void SetMarkedPixelX(int32_t value);
  void SetMarkedPixelY(int32_t value);
  // 1 or 8 bits per mask pixel; other values are refused. A new depth
  // takes effect with the next selection made from nothing.
  void SetSelectionMaskBits(int32_t value);
protected:

  // ===================== state =====================
  // Image and layers.
  int32_t CurrentLayerIndex = 0;
  bool LayersSameSize = false;
  bool LayersSelectableOnly = true;
  bool LayersAutoUndo = false;
  int32_t ImageWidth = 0, ImageHeight = 0;
  int32_t LastImageWidth = 0, LastImageHeight = 0;
  int32_t FreeCacheLayer = -1;
  bool EnableAlphaChannel = true;
  bool LayersRotationAntialias = false;
  int32_t LayersRotationAntialiasMode = 0;
  bool LayersCropOnRotate = true;
  int32_t LayersMinDrawSize = 2;
  uint8_t LayersOutsideStyle = 0;
  int32_t LayersOutsideValue = 60;
  bool LayersShowAllFrames = false;
  TColor LayerGripPenColor = 0;
  TColor LayerGripBrushColor = 0xBAFFFF;
  TBrushStyle LayerGripBrushStyle = bsSolid;
  int32_t LayerGripSize = 5;
  uint8_t LayerGripShape = 1;
  int32_t LayerGrip = 0;  // a grip drag in progress
  bool ShowPixelGrid = false;
  int32_t MarkedPixelX = -1, MarkedPixelY = -1;

  // Zoom and position.
  double ZoomFactorX = 1, ZoomFactorY = 1, InvZoomX = 1, InvZoomY = 1;
  int32_t ScrollPosX = 0, ScrollPosY = 0;
  int32_t OffX = 0, OffY = 0;
  int32_t ShownWidth = 0, ShownHeight = 0;
  int32_t ZoomedWidth = 0, ZoomedHeight = 0;
  int32_t SrcX = 0, SrcY = 0, SrcWidth = 0, SrcHeight = 0, DestWidth = 0, DestHeight = 0;
  bool AutoFit = false, AutoStretch = false, AutoShrink = false;
  TResampleFilter SavedZoomFilter = rfNone;
  bool DelayZoomFilter = false;
  int32_t ZoomFilterDelay = 0, OutlineDelay = 0;
public:
  static constexpr int32_t ZoomFilterDelayTicks = 4, OutlineDelayTicks = 2;
protected:

  // Scrolling.
  bool FlatScrollBars = false;
  double HScrollScale = 1.0, VScrollScale = 1.0;
  bool HScrollShown = false, VScrollShown = false;
  bool KeepScrollBars = false;
  TIEScrollBarParams HScrollBarParams, VScrollBarParams;
  TIEMouseWheelParams MouseWheelParams;
  double MouseScrollRatio = 1.0;
  int32_t SmoothScrollDivisor = 8;
  // The latest scroll-bar calls, oldest first.
  TIERecentCalls<TIEScrollCall> ScrollCalls;
  std::array<TIEScrollBarState, 2> ScrollBarState{};

  // Selection settings used by the layout and rendering.
  bool Selected = false;
  TIESelectionBase SelectionBase = iesbClientArea;
  bool DrawSelection = true;
  TIEMouseInteract MouseInteract = 0;

  // Painting.
  std::unique_ptr<TIEBitmap> BackBuffer;
  bool BackBufferDirty = true, FullRepaint = true;
  bool DoubleBuffer = true;
  TColor GradientEndColor = 0xFF0000;
  int32_t ChessboardSize = 16;
  TBrushStyle ChessboardBrushStyle = bsSolid;
  TIEWallPaperStyle WallPaperStyle = iewoNormal;
  bool DrawVersion = false;
  int32_t PaintLock = 0;
  int32_t UpdateLock = 0;
  bool Updating = false, UpdateReentered = false;
  bool InvalidateOnUpdate = true, NoInvalidateOnUpdate = false;
  bool OffScreen = false;
  int32_t Cursor = 1785;
public:

  // Events.
  TNotifyEvent OnImageChange;
  TViewChangeEvent OnViewChange;
  TZoomEvent OnZoomIn, OnZoomOut;
  TLayerNotifyEvent OnLayerNotify;
  TDrawBackgroundEvent OnDrawBackground;
protected:

  // The coordinate lookup tables of the last build.
  std::vector<int32_t> ZoomedToColumn, ColumnToZoomed, ZoomedToRow, RowToZoomed;
  int32_t ScreenColumns = 0, ScreenColumnsLen = 0, ScreenRows = 0, ScreenRowsLen = 0;
  int32_t ColumnScreens = 0, ColumnScreensLen = 0, RowScreens = 0, RowScreensLen = 0;

  // ===================== selections, mouse, painting and view services =====================
  // The selection (selection.cpp, selection_shapes.cpp): a polygon record in
  // picture coordinates of the current layer and the mask of selected pixels.
  std::unique_ptr<TIEMask> SelectionMask;
  int32_t SelectionMaskBits = 1, SelectionMaskValue = 1;
  std::vector<std::unique_ptr<TIEPolygonRecord>> Polygons;
  TIEPolygonRecord* SelectionPolygon = nullptr;
  TIESelectionBase SavedSelectionBase = iesbClientArea;
  TColor SelectionColor1 = clBlack, SelectionColor2 = clWhite;
  double SelectionAspectRatio = -1;  // -1 free, 0 fixed size, > 0 height / width
  int32_t SelectionFixedWidth = 100, SelectionFixedHeight = 100;
  bool ConstrainSelection = false;  // as if Alt were held
  bool MultiSelection = true;       // Shift adds to the selection
  bool SelectZoomKeepAspect = true;
  TColor SelectionGripPenColor = clBlack, SelectionGripBrushColor = 0xBAFFFF;
  TBrushStyle SelectionGripBrushStyle = bsSolid;
  int32_t SelectionGripSize = 5;
  bool SelectionMiddleGrips = true;
  int32_t MagicWandTolerance = 15;
  uint8_t MagicWandMode = 0;  // 0 outline, 1 connected fill, 2 every similar pixel
  bool MagicWandDilate = false;
  bool PolygonInProgress = false, LassoInProgress = false, RectDragging = false, CircleDragging = false;
  int32_t GripDragging = 0;  // 0 or 1..8
  int32_t MoveState = -1;    // -1 none, 0 moving the selection
  bool SelectionMoved = false;
  // The outline animation; the host ticks the timer while it is enabled.
  int32_t OutlinePhase = 0, OutlineBudget = -20;
  bool OutlineTimerExists = false, OutlineTimerEnabled = false;
  int32_t OutlineTimerInterval = 210;
public:
  // A negative OutlineBudget paces the timer so that drawing the traced
  // outline takes at most -OutlineBudget percent of the time, measured with
  // OutlineClock (milliseconds; none: the system's tick count).
  TEventHandler<uint32_t()> OutlineClock;
protected:
  // While OutlineDelay runs, the traced outline waits for the view to settle.
  bool SkipOutlineDuringDelay = true;
  bool AutoScrolling = false;
public:

  const TPoint* SelectionPoints() const;
  int32_t SelectionPointCount() const;
  // op 0 replaces the selection, 1 adds to it; client or picture coordinates
  // by SelectionBase.
  virtual void Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t op);
  void SelectRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t op, bool square, bool keepInside);
  virtual void AddSelectionPoint(int32_t x, int32_t y);
  virtual void FinishSelection();
  void Deselect();
  void MoveSelectionBy(int32_t dx, int32_t dy);
  void MagicWand(int32_t x, int32_t y, bool add);
  void ZoomSelection(bool keepAspect, bool fireEvent);
  void SetSelectionColor1(TColor c);
  void SetSelectionColor2(TColor c);
  void SetSelectionOptions(TIESelectionOptions options);
  int32_t SelectionLeft();
  int32_t SelectionTop();
  int32_t SelectionRight();
  int32_t SelectionBottom();
  // Hit tests in client coordinates.
  int32_t GripAt(int32_t x, int32_t y, bool shift);
  int32_t InsideSelection(int32_t x, int32_t y, bool shift);
  int32_t ResizeSelection(int32_t grip, int32_t x, int32_t y, bool constrained);
  void MoveSelection(int32_t state, int32_t dx, int32_t dy, bool cut);
  // An ellipse around the client point (cx, cy) with client radii.
  void SelectEllipse(int32_t cx, int32_t cy, int32_t radiusX, int32_t radiusY);
  void ClearPolygon();
  // Draws the outline and grips on the window; `fromTimer` advances the dash.
  void DrawOutlines(bool fromTimer, bool force);
  // The host's tick of the outline timer.
  void OutlineTimerTick();
protected:

  // Selection snapshots (selection_snapshot.cpp).
  std::vector<std::shared_ptr<TMemoryStream>> SavedSelections;
public:
  void SaveSelectionToStream(TStream& stream);
  // Mode 1: an undo (a box outside the picture moves back in); mode 2: carry
  // to another layer. A stream that ends early raises EReadError. False when
  // a handler freed the view.
  bool LoadSelectionFromStream(TStream& stream, int32_t mode);
  void PushSelection();
  bool PopSelection(bool remove, int32_t mode);
private:
  // Restores a snapshot still in the list, whichever place it has there.
  bool restoreSnapshot(const std::shared_ptr<TMemoryStream>& snapshot, bool remove, int32_t mode);
public:

  // Mouse and keys (mouse.cpp, mouse_layers.cpp). Coordinates are client
  // coordinates. A press captures the mouse until its button is released.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  virtual void MouseMove(TShiftState shift, int32_t x, int32_t y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  // A left double click: the press with ssDouble, then a polygon closes.
  virtual void DblClick(TShiftState shift, int32_t x, int32_t y);
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyUp(uint16_t& key, TShiftState shift);
  // The host asks whether the view wants a special key; OnSpecialKey decides.
  virtual bool WantSpecialKey(uint16_t charCode, TShiftState shift);
  virtual void SetMouseInteract(TIEMouseInteract value);
  virtual void MouseScrolled(int32_t dx, int32_t dy);
  bool AutoScrollToMouse();
protected:
  bool MouseCapture = false;
public:
  // A press of `button` holds the capture until its release.
  bool ButtonHeld(TMouseButton button) const { return (heldButtons_ >> button) & 1u; }
protected:
  int32_t CaptureChanges = 0;  // how often the capture was taken or released
  // Where the host's pointer is (auto-scroll reads it) and whether its
  // primary button is down (smooth scrolling stops then).
  TPoint CursorPos{};
  bool PrimaryButtonDown = false;
  int32_t MovingLayer = -1, RotatingLayer = -1, RotationCenterLayer = -1;
  bool LayerMoved = false, UndoSaved = false;
  double RotationAccumulator = 0;
  int32_t RotateStep = 45;
public:
  int32_t LayerAtPos(int32_t x, int32_t y, bool selectableOnly);
  bool InsideLayer(int32_t x, int32_t y, int32_t index);
  void LayerResize(int32_t x, int32_t y, bool constrained);
protected:

  // Cursors (view_services.cpp): Cursor is the control's; SystemCursor what
  // the screen shows, its latest changes logged in CursorLog.
  TCursor DefaultCursor = crCross;
  TCursor SystemCursor = crCross;
  bool CursorPending = true;
  bool HasOwner = false;
  TIERecentCalls<TCursor> CursorLog;
public:
  void SetCursor(TCursor value);
  void SetTempCursor(TCursor value);
  void RestoreCursor();
protected:

  // Painting (view_paint.cpp): the back buffer is copied to WindowBitmap,
  // what a window would show, with the outlines, caption and box over it.
  std::unique_ptr<TIEBitmap> WindowBitmap;
  std::unique_ptr<TPicture> WallPaper;
  bool ShowInfoText = true;
  std::string InfoText, InfoTemplate;
  int32_t InfoX = 0, InfoY = 0;
public:
  TNotifyEvent OnPaint, OnDrawBackBuffer;
  // A window paint that could not be made (no memory for the back buffer, a
  // handler that raised) still draws the caption, box and cursor and keeps
  // the pictures; this then tells why.
  TEventHandler<void(TObject* sender, const std::string& reason)> OnPaintError;
  TEventHandler<void(TObject* sender, TCanvas& canvas, const TRect& rect)> OnDrawCanvas;
  // Paints (x, y, width, height) of `canvas` for a picture at (left, top,
  // right, bottom); `bitmap` is the 24-bit bitmap behind the canvas or nullptr.
  static void PaintBackgroundTo(TCanvas& canvas, TBitmap* bitmap, TIEBackgroundStyle style, TColor color, int32_t x,
                                int32_t y, int32_t width, int32_t height, int32_t left, int32_t top, int32_t right,
                                int32_t bottom, int32_t chessSize, TBrushStyle chessBrushStyle, TColor gradientEnd,
                                TPicture* wallPaper, TIEWallPaperStyle wallPaperStyle);
  void BlitBackBuffer(const TRect& rect);
  void DrawVersionText();
  void SetInfoText(const std::string& text, int32_t x, int32_t y, const std::string& widthTemplate);
  void DrawSelectionMarks(TBitmap& bitmap);
  void DrawPixelGrid(TBitmap& bitmap);
  // A back buffer a host's handler made in a format no class-library bitmap
  // holds has none to hand out; the next paint makes the buffer anew.
  TBitmap* GetBackBufferTBitmap() {
    return BackBuffer && IEClassLibraryBitmapHolds(BackBuffer->PixelFormat()) ? BackBuffer->GetTBitmap() : nullptr;
  }
protected:

  // Services (view_services.cpp).
  TDudarEzView* Navigator = nullptr;
  bool NavigatorBusy = false;
public:
  void SetNavigator(TDudarEzView* view);
  void UpdateNavigatorRect();
  void NavigatorSelectionChanging(TObject* sender);
protected:
  bool SmoothScrollTimer = false;  // the host ticks SmoothScrollStep while set
  int32_t SmoothScrollTargetX = 0, SmoothScrollTargetY = 0;
public:
  void SmoothScrollTo(int32_t x, int32_t y);
  void SmoothScrollStep();
  // Values below 1 are refused: the step divides by the divisor.
  void SetSmoothScrollDivisor(int32_t value);
  virtual bool DoLayerNotify(int32_t layer, TIELayerEvent event);
  bool DoZoomIn(double& newZoom);
  bool DoZoomOut(double& newZoom);
  bool DoMouseInResizingGrip(int32_t grip);
  bool DoMouseInSel();
  void SetSelectionAspectRatio(double value);
  static constexpr double kSelectionAspectMin = 1.0 / 65536, kSelectionAspectMax = 65536;
  void SetFlatScrollBars(bool value);
protected:
  bool FlatScrollBarsInitialized = false;
public:
  bool GetDrawVersion() const { return DrawVersion; }
  void SetDrawVersion(bool value);
  std::string GetDudarEzVersion() const { return "3.0.2"; }
  void SetDudarEzVersion(const std::string&) {}
  void SetOnSaveUndo(TIESaveUndoEvent e);
  TIESaveUndoEvent GetOnSaveUndo() const { return onSaveUndo_; }
protected:
  std::vector<std::unique_ptr<TObject>> OwnedObjects;
public:
  void FreeOwnedObject(int32_t index);

  using TSelectionNotify = TEventHandler<void(TObject* sender)>;
  TSelectionNotify OnSelectionChange, OnSelectionChanging, OnBeforeSelectionChange, OnMouseInSel;
  TEventHandler<void(TObject* sender, int32_t grip)> OnMouseInResizingGrip;
  TEventHandler<void(TObject* sender, uint16_t charCode, TShiftState shift, bool& handled)> OnSpecialKey;
  TEventHandler<void(TObject* sender, TIEPolygonRecord& polygon, int32_t point, TCanvas& canvas, int32_t x, int32_t y)>
      OnDrawPolygon;

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // Invalidates the window: its next paint is a full one, and a shown
  // view's whole client area waits in InvalidRect.
  void repaintWindow();
  // The same, the client area waiting in InvalidRect shown or not.
  void invalidateWindow();
  // A setting of what the view draws: a new value renders the view again
  // at the next paint.
  template <class T>
  void setLook(T& field, T value) {
    if (field == value) return;
    field = value;
    BackBufferDirty = true;
    invalidateWindow();
  }
  // The current picture (the current layer's) and the class-library bitmap
  // behind it: hosts read them through GetIEBitmap and GetTBitmap and attach
  // an outside picture with SetExternalBitmap, so that the layer that frees
  // a picture always owns it.
  TIEBitmap* IEBitmap = nullptr;
  TBitmap* LegacyTBitmap = nullptr;
  // The picture's class-library bitmap as it is now: a load or an allocation
  // gives the picture another one, and the one noted before is freed.
  // A picture a load or a copy moved to memory for a format no such bitmap
  // holds goes back into one once its format fits again, when no call works
  // on it: a handler asking amid a load or a save of it gets none rather
  // than moving the pixels under the call, and an operation queued on it
  // ends first.
  TBitmap* legacyTBitmap() {
    if (legacyBitmap_ && IEBitmap && IEBitmap->LeftItsTBitmap()) {
      IEPendingLoads::FinishWritesTo({IEBitmap});
      if (!IEBitmap || !IEBitmap->LeftItsTBitmap()) return legacyTBitmapAsIs();
      if (IEBitmap->WorkedOn()) return nullptr;
      const TIEBitmapPixelFormat f = IEBitmap->PixelFormat();
      if (f == ieGray16 || !IEClassLibraryBitmapHolds(f)) return nullptr;
      IEBitmap->SetLocation(ieTBitmap);
      LegacyTBitmap = IEBitmap->GetTBitmap();
    }
    return legacyTBitmapAsIs();
  }
  TBitmap* legacyTBitmapAsIs() {
    if (LegacyTBitmap) LegacyTBitmap = IEBitmap && IEBitmap->Location() == ieTBitmap ? IEBitmap->GetTBitmap() : nullptr;
    return LegacyTBitmap;
  }
  bool center_ = true;
  TResampleFilter zoomFilter_ = rfNone;
  TIESelectionOptions selectionOptions_ =
      (1u << iesoAnimated) | (1u << iesoSizeable) | (1u << iesoMoveable) | (1u << iesoCanScroll);
  TIEBackgroundStyle backgroundStyle_ = iebsSolid;
  bool KeepingRemoved() const { return TKeepAlive::Holding(); }
  // Frees a picture the view or a layer held (a removed layer's, an
  // object's, a buffer): a layer other than `except` showing it without
  // owning it takes it over instead, so the view never shows a freed
  // picture; else it goes when the running call returns.
  void ReleasePicture(std::unique_ptr<TIEBitmap> picture, const TIELayer* except = nullptr);
  void LayerReleasesPicture(TIELayer& layer, std::unique_ptr<TIEBitmap> picture) override;
  bool AnotherLayerOwns(const TIELayer& layer, const TIEBitmap* bitmap) const override;
  void LayerTookPicture(TIELayer& layer) override;

private:
  // The mouse points of a drag (client coordinates).
  struct TMouseDrag {
    TPoint Raw{}, Anchor{}, InPicture{}, PrevRaw{}, PrevClamped{}, Rubber{};
    int32_t ScrollX = 0, ScrollY = 0, PointCount = 0;
    std::array<int32_t, 4> GripBox{};
    TRect LayerBox{};
    std::array<TPoint, 4> LayerCorners{};
    bool RubberShown = false;
    TMouseButton Button = mbLeft;
  } drag_;
  TIESaveUndoEvent onSaveUndo_;
  uint16_t heldButtons_ = 0;
  bool selectionDirty_ = false;
  // The selection a select-zoom press pushed, restored by its release:
  // handlers may push snapshots of their own meanwhile.
  std::shared_ptr<TMemoryStream> selectZoomSnapshot_;
  void takeCapture(TMouseButton button);
  void releaseCapture(TMouseButton button);
  void swapSelectionBase();
  // Fires a selection event with the application's selection base in place;
  // false when the handler freed the view.
  bool fireWithApplicationBase(const TSelectionNotify& event);
  void syncSelectionMaskSize();
  void applySelectionOptionsToPolygon();
  void closePolygon(TShiftState shift);
  void drawRubberBand();
  void mouseMoveHeld(TShiftState shift, int32_t x, int32_t y);
  void mouseMoveFree(TShiftState shift, int32_t x, int32_t y);
  void layersMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  void layersMouseMove(TShiftState shift, int32_t x, int32_t y);
  void layersMouseUp(int32_t x, int32_t y);
  void cursorForGrip(int32_t grip, TShiftState shift, int32_t x, int32_t y);
  void movingScroll(int32_t x, int32_t y);
  void addPolygonPoint(int32_t x, int32_t y, TShiftState shift);
  TPoint clampIntoLayer(int32_t x, int32_t y);
  void finishZoomSetting();
  // False when a handler freed the view or gave `window` (the picture that
  // holds `canvas`) new storage, taking the canvas with it.
  bool drawDashedOutline(TIEPolygonRecord& p, TCanvas& canvas, bool firstRecord, const TIEBitmap* window);
  void drawSelectionGrips(TCanvas& canvas);
  // Refills the picture B drawn for magnifier layer L from what `target` or
  // layer 0 shows under it.
  void magnifyLayer(TIEBitmap& target, TIELayer& L, TIEBitmap& B, TResampleFilter filter);
  // Gives B the layer's drawn size (the magnifier shows it at that size).
  void sizeMagnifier(TIELayer& L, TIEBitmap& B);
  // Makes `part` of a picture drawn for a layer whose whole would cost more
  // than the paint shows; false when there is no room for it.
  using TPartMaker = std::function<bool(const TRect& part, TIEBitmap& out)>;
  // Whether magnifier L's picture B is refilled whole at its drawn size: only
  // when that holds no more pixels than `target`; otherwise the paint makes
  // the shown part alone and B keeps its picture.
  bool magnifierFillsPicture(const TIELayer& L, TIEBitmap& B, TIEBitmap& target) const;
  // `part` of what magnifyLayer would make of a BW x BH picture; `kept` gives
  // the part of the picture as it is, where the magnifier keeps its pixels.
  bool magnifierPart(TIEBitmap& target, TIELayer& L, int32_t BW, int32_t BH, TResampleFilter filter,
                     const TRect& part, TIEBitmap& out, const TPartMaker& kept);
  TRect magnifierBox(const TIELayer& L, int32_t BW, int32_t BH);

private:
  friend class TViewLayersTarget;
  // The transitions show their frames in the window bitmap.
  friend class TIETransitionEffects;
  void recordScroll(TIEScrollCall call);
  void startDelays();
  void scrollTo(int32_t x, int32_t y, bool hBar, bool vBar);
  void updateScrollBars();
  void autoZoom();
  void setZoomFields(double zx, double zy);
  // One axis of the centred zoom step, clamped to `maxPos`.
  void zoomCentredAxis(bool horizontal, double z, int32_t maxPos);
  void scrollBarStep(int32_t bar, int32_t code, int32_t position);
  // A layer of the general case of the renderer; false when the draw ends
  // (a handler freed the view or gave the target new storage).
  bool drawLayer(TIEBitmap& bitmap, TIEBitmap::TRenderTables* rowCache, const TRect* clipRect, int32_t index,
                 bool& first, bool paintBackground, bool drawExtras);
  // The render tables of the shown part, from the coordinate tables.
  void fillVisibleTables(TIEBitmap::TRenderTables& tables);
  bool backgroundStep(TIEBitmap& bitmap, const TRect* clipRect, bool whole, int32_t nextLayer);
  // The grip handler's calls, ending when one gives `owner` (the picture
  // that holds `bitmap`) new storage.
  void layerGripEvents(TBitmap& bitmap, const TIEBitmap* owner, int32_t index);
  void outsideMarking(TIEBitmap& bitmap);
  // Layer `index`'s picture changed: the masked alpha cached from it goes.
  void dropDrawCaches(int32_t index);

  std::mutex postedLock_;
  struct TPosted {
    uint32_t Message = 0;
    intptr_t WParam = 0;
    std::function<void()> Call;  // a call posted by LinkPostCall instead
  };
  std::deque<TPosted> posted_;  // guarded by postedLock_
  // Expires with the view: a posted call's handler may free it.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  std::vector<std::unique_ptr<TIELayer>> layers_;
  void finishWritesIntoPictures();
  // Delivers the background loads pending for the view or its pictures.
  void takePendingLoads();
  uint32_t layersGeneration_ = 0;
  // Takes layers [from, to) out of the list, kept alive while a call holds them.
  void eraseLayers(int32_t from, int32_t to);
  bool legacyBitmap_ = true;
  double zoomX_ = 100, zoomY_ = 100;
  TScrollStyle scrollBars_ = ssBoth;
  std::unique_ptr<TDudarEzIO> io_;
  std::unique_ptr<TDudarEzProc> proc_;
  // Each in a block of its own, held while the handler runs from the queue:
  // it may set another one, and keeps its state.
  std::shared_ptr<TIEProgressEvent> onProgress_;
  std::shared_ptr<TIENotifyEvent> onFinishWork_;
  int32_t updateCount_ = 0;
  int32_t lastPaintWindow_ = 0;  // the window the last copy went to (WindowHandle)
  std::array<int64_t, 6> tableKey_{-1, -1, -1, -1, -1, -1};
  double tableZoomX_ = -1, tableZoomY_ = -1;
};


// The canvas of what the view's window shows, where transitions and
// outlines draw; none before the view is first painted.
TCanvas* GetViewCanvas(TDudarEzView& view);
