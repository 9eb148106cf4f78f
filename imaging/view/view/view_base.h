#pragma once
// The base of every view: what the I/O and processing components need to
// know about a view without the full view class (background, resolution,
// border) and the callbacks through which they hear that the view's picture
// was replaced or that the view is going away. No window exists: the host
// gives the view its size and drives it with plain calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/event_handler.h"
#include "imaging/core/bitmap.h"
#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/keep_alive.h"

enum TBorderStyle : uint8_t { bsNone = 0, bsSingle = 1 };

class TIEView : public TComponent {
public:
  using TBitmapChangeCallback = TEventHandler<void(TIEView* sender, bool destroying)>;
  using TNotifyEvent = TEventHandler<void(TObject* sender)>;

  explicit TIEView(TComponent* owner = nullptr);
  ~TIEView() override;
  TIEView(const TIEView&) = delete;
  TIEView& operator=(const TIEView&) = delete;
  const char* ClassName() const override { return "TIEView"; }

  // --- callbacks: a handle >= 0; each registration is called on its own ---
  intptr_t RegisterBitmapChangeEvent(TBitmapChangeCallback callback);
  // Negative and unknown handles are ignored.
  void RemoveBitmapChangeEvent(intptr_t handle);
  // False when a callback freed the view: the caller returns at once.
  virtual bool CallBitmapChangeEvents();
  int32_t BitmapChangeEventCount() const { return static_cast<int32_t>(callbacks_.size()); }
  // Every registration hears once, in order, that the view goes away (a
  // derived view calls it while its own members still stand).
  void CallGoingAway();

  // --- properties ---
  TColor Background() const { return background_; }
  TColor GetBackground() const { return background_; }
  virtual void SetBackground(TColor c) { background_ = c; }
  int32_t DpiX() const { return dpiX_; }
  int32_t DpiY() const { return dpiY_; }
  int32_t GetDpiX() const { return dpiX_; }
  int32_t GetDpiY() const { return dpiY_; }
  virtual void SetDpiX(int32_t v) { if (v != 0) dpiX_ = v; }
  virtual void SetDpiY(int32_t v) { if (v != 0) dpiY_ = v; }
  void SetDpi(int32_t x, int32_t y) { SetDpiX(x); SetDpiY(y); }
  TBorderStyle BorderStyle() const { return borderStyle_; }
  TBorderStyle GetBorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle v);
  bool Ctl3D() const { return ctl3D_; }
  bool GetCtl3D() const { return ctl3D_; }
  // A 3D look of the view's own; ParentCtl3D goes off.
  void SetCtl3D(bool v);
  // While on, the view takes its parent's 3D look, which the host tells with
  // ParentCtl3DChanged (the view holds no parent of its own).
  bool ParentCtl3D() const { return parentCtl3D_; }
  bool GetParentCtl3D() const { return parentCtl3D_; }
  void SetParentCtl3D(bool v) { parentCtl3D_ = v; }
  void ParentCtl3DChanged(bool parentCtl3D);
  // How often the window was made again for a border or 3D change. A shown
  // view's new window brings a size message (WindowSized), as its client
  // area changed with the border.
  int32_t WindowRecreations() const { return recreations_; }
  // Names the window the view has now: 0 without one, another number each
  // time the window is made again.
  int32_t WindowHandle() const { return hasWindow_ ? recreations_ + 1 : 0; }
  virtual void WindowSized() {}

  // --- size: the control's size and the client area inside its border ---
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  virtual void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  int32_t BorderWidth() const;
  int32_t ClientWidth() const { return std::max(0, width_ - 2 * BorderWidth()); }
  int32_t ClientHeight() const { return std::max(0, height_ - 2 * BorderWidth()); }
  // A host that shows the view gives it a parent and a window; without one
  // the layout works on a default client size.
  bool HasWindow() const { return hasWindow_; }
  void SetHasWindow(bool v) { hasWindow_ = v; }

  // --- the picture, filled in by the image view ---
  virtual TBitmap* GetTBitmap() { return nullptr; }
  virtual TIEBitmap* GetIEBitmap() { return nullptr; }
  virtual TIEBitmap* GetAlphaChannel() = 0;
  virtual bool GetHasAlphaChannel() = 0;
  virtual void RemoveAlphaChannel(bool merge) = 0;
  virtual void LockPaint() = 0;
  virtual int32_t UnlockPaint() = 0;
  virtual int32_t UnlockPaintEx() = 0;
  virtual void ImageChanged() {}
  virtual void Update() {}

  TNotifyEvent OnMouseEnter, OnMouseLeave;
  // The mouse entered or left the view (the host's notification).
  void MouseEnter();
  void MouseLeave();

  // --- focus ---
  // The host tells that the view's window took or lost the keyboard focus:
  // OnEnter and OnExit fire when that changes.
  TNotifyEvent OnEnter, OnExit;
  bool Focused() const { return focused_; }
  virtual void WMSetFocus();
  virtual void WMKillFocus();
  // The view takes the focus itself (a press on it); a view its host does
  // not show cannot.
  bool CanFocus() const { return hasWindow_; }
  void SetFocus() {
    if (CanFocus() && !focused_) WMSetFocus();
  }

private:
  void recreateWindow();
  struct Registration {
    intptr_t Handle;
    TBitmapChangeCallback Callback;
  };
  std::vector<Registration> callbacks_;
  TLifeToken life_;
  intptr_t nextHandle_ = 1;
  TColor background_ = static_cast<TColor>(0xFF00000F);
  int32_t dpiX_ = 0, dpiY_ = 0;
  TBorderStyle borderStyle_ = bsSingle;
  bool ctl3D_ = true;
  bool parentCtl3D_ = true;
  int32_t recreations_ = 0;
  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool hasWindow_ = false;
  bool focused_ = false;
};
