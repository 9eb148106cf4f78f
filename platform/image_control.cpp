#include "platform/image_control.h"

#include <algorithm>

TImage::TImage(TComponent* owner) : TComponent(owner) {
  // A graphic replaced through the picture itself (SetGraphic, Assign,
  // LoadFromFile) frees the old one: that is a change of the picture too.
  picture_->OnChange = [this](TObject*) {
    watchGraphic();
    PictureChanged();
  };
}

TImage::~TImage() {
  // Components told of this control's end may still touch its bitmap; its
  // changes must no longer call back into a control that is going.
  picture_->OnChange = nullptr;
  if (TGraphic* g = picture_->Graphic()) g->OnChange = nullptr;
  links_.clear();
}

void TImage::watchGraphic() {
  if (TGraphic* g = picture_->Graphic()) g->OnChange = [this](TObject*) { PictureChanged(); };
}

TPicture& TImage::Picture() {
  watchGraphic();
  return *picture_;
}

void TImage::SetPicture(const TPicture& picture) {
  // The picture reports the new graphic itself; copying it onto itself
  // replaces nothing and is still told as a change.
  if (&picture == picture_.get()) PictureChanged();
  picture_->Assign(&picture);
}

TBitmap& TImage::PictureBitmap() {
  // A graphic of another kind replaced by a bitmap is reported by the picture.
  TBitmap& b = picture_->Bitmap();
  watchGraphic();
  return b;
}

void TImage::PictureChanged() {
  ++changes_;
  // A link may drop itself or another while being told: only those still
  // linked at their turn are called.
  const auto links = links_;
  for (const auto& [component, changed] : links) {
    const bool linked =
        std::any_of(links_.begin(), links_.end(), [c = component](const auto& l) { return l.first == c; });
    if (linked && changed) changed();
  }
  if (OnPictureChange) OnPictureChange(this);
}

void TImage::LinkPictureChange(TComponent* component, std::function<void()> changed) {
  if (!component) return;
  UnlinkPictureChange(component);
  links_.emplace_back(component, std::move(changed));
  // The link must not outlive the component.
  FreeNotification(component);
}

void TImage::UnlinkPictureChange(TComponent* component) {
  std::erase_if(links_, [component](const auto& l) { return l.first == component; });
}

void TImage::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove) UnlinkPictureChange(component);
}
