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
  const int32_t w = std::max(view.GetClientWidthForView(), 1), h = std::max(view.GetClientHeightForView(), 1);
  auto picture = std::make_unique<TIEBitmap>(w, h, ie24RGB);
  view.DrawViewToBitmap(*picture, nullptr, nullptr, true, true);
  return picture;
}

}  // namespace

void TDudarEzView::PrepareTransition() {
  auto shown = ShownPicture(*this);
  GetTransition().SetFromPicture(*shown);
}

void TDudarEzView::RunTransition(uint8_t effect, int32_t duration, TIETransitionTiming timing, bool updateOnStop) {
  auto shown = ShownPicture(*this);
  // Frames go to the back buffer at (0, 0): it must cover the client area.
  if (BackBuffer->Width() != shown->Width() || BackBuffer->Height() != shown->Height() ||
      BackBuffer->PixelFormat() != ie24RGB)
    BackBuffer->Allocate(shown->Width(), shown->Height(), ie24RGB);
  GetTransition().Start(*shown, effect, duration, timing, updateOnStop);
}
