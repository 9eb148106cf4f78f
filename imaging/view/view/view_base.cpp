/*
 * Keeps the state every view shares and tells listeners when the picture changes or the view goes
 * away. Border and 3D changes go through recreateWindow, which calls WindowSized if there is a
 * window. Handlers may free the view, so code that goes on after a callback first checks the life
 * token.
 */
#include "imaging/view/view/view_base.h"

#include <algorithm>

#include "imaging/core/defs.h"

TIEView::TIEView(TComponent* owner) : TComponent(owner) {}

// If a derived view has already called this, the list is empty here and nobody hears twice.
TIEView::~TIEView() { CallGoingAway(); }

void TIEView::CallGoingAway() {
  while (!callbacks_.empty()) {
    // Taken off the list before the call, so the callback can remove any handle, its own included,
    // without upsetting the loop.
    Registration r = std::move(callbacks_.front());
    callbacks_.erase(callbacks_.begin());
    if (r.Callback) r.Callback(this, true);
  }
}

intptr_t TIEView::RegisterBitmapChangeEvent(TBitmapChangeCallback callback) {
  // Handles count up from 1 and are not reused, so a stale one cannot remove a later registration.
  const intptr_t h = nextHandle_++;
  callbacks_.push_back({h, std::move(callback)});
  return h;
}

void TIEView::RemoveBitmapChangeEvent(intptr_t handle) {
  if (handle < 0) return;
  auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const Registration& r) { return r.Handle == handle; });
  if (it != callbacks_.end()) callbacks_.erase(it);
}

bool TIEView::CallBitmapChangeEvents() {
  // A callback may register or remove others: call those present at the
  // start. One may free the view: the list goes with it.
  const std::weak_ptr<void> life = life_.Weak();
  std::vector<intptr_t> handles;
  for (const Registration& r : callbacks_) handles.push_back(r.Handle);
  for (intptr_t h : handles) {
    // Looked up again by handle, as an earlier callback may have removed it or moved the list's
    // storage.
    auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const Registration& r) { return r.Handle == h; });
    if (it != callbacks_.end() && it->Callback) {
      // The copy keeps the function alive if it removes its own registration.
      TBitmapChangeCallback cb = it->Callback;
      cb(this, false);
      if (life.expired()) return false;
    }
  }
  return true;
}

void TIEView::SetBorderStyle(TBorderStyle v) {
  if (v == borderStyle_) return;
  borderStyle_ = v;
  recreateWindow();
}

void TIEView::SetCtl3D(bool v) {
  if (v == ctl3D_) return;
  ctl3D_ = v;
  parentCtl3D_ = false;
  recreateWindow();
}

void TIEView::ParentCtl3DChanged(bool parentCtl3D) {
  if (!parentCtl3D_) return;
  // The new layout's handlers may free the view.
  const std::weak_ptr<void> life = life_.Weak();
  SetCtl3D(parentCtl3D);
  if (life.expired()) return;
  // SetCtl3D turns this off on a change; following the parent must outlast it.
  parentCtl3D_ = true;
}

void TIEView::recreateWindow() {
  ++recreations_;
  if (hasWindow_) WindowSized();
}

void TIEView::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

int32_t TIEView::BorderWidth() const {
  if (borderStyle_ == bsNone) return 0;
  return ctl3D_ ? IEEdgeWidth : IEBorderWidth;
}

void TIEView::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TIEView::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TIEView::WMSetFocus() {
  if (focused_) return;
  // Set before the event, so a handler that calls SetFocus does not fire OnEnter again.
  focused_ = true;
  if (OnEnter) OnEnter(this);
}

void TIEView::WMKillFocus() {
  if (!focused_) return;
  focused_ = false;
  if (OnExit) OnExit(this);
}
