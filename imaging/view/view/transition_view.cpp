/*
 * Animates a view from its old look to its new one. PrepareTransition draws the client area as the
 * picture to leave; after the caller has changed the view, RunTransition draws it again as the
 * picture to reach and starts the run. Both use one engine per view, made at first need, so
 * setting a handler also creates it.
 */
#include "imaging/view/view/image_view.h"

TIETransitionEffects& TDudarEzView::GetTransition() {
  if (!Transition) Transition = std::make_unique<TIETransitionEffects>(this);
  return *Transition;
}

void TDudarEzView::SetOnTransitionStop(TNotifyEvent e) { GetTransition().OnTransitionStop = std::move(e); }

void TDudarEzView::SetOnTransitionStep(TIETransitionStepEvent e) { GetTransition().OnTransitionStep = std::move(e); }

namespace {

// What the view shows over its client area.
std::unique_ptr<TIEBitmap> ShownPicture(TDudarEzView& view) {
  // An empty client area still gives a picture of 1 by 1.
  const int32_t w = std::max(view.GetClientWidthForView(), 1), h = std::max(view.GetClientHeightForView(), 1);
  auto picture = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  view.DrawViewToBitmap(*picture, nullptr, nullptr, true, true);
  return picture;
}

}  // namespace

void TDudarEzView::PrepareTransition() {
  // The drawing's handlers may free the view.
  TKeepRemoved keep(*this);
  auto shown = ShownPicture(*this);
  if (keep.Gone()) return;
  GetTransition().SetFromPicture(*shown);
}

void TDudarEzView::RunTransition(uint8_t effect, int32_t duration, TIETransitionTiming timing, bool updateOnStop) {
  TKeepRemoved keep(*this);
  auto shown = ShownPicture(*this);
  if (keep.Gone()) return;
  GetTransition().Start(*shown, effect, duration, timing, updateOnStop);
}
