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
  // A handler may free the control while its picture is being changed: the
  // picture lives until the call that changes it returns.
  TKeepAlive::Retire(std::move(picture_));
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
  if (&picture == picture_.get()) {
    PictureChanged();  // its handler may free the control: nothing is left to copy
    return;
  }
  picture_->Assign(&picture);
}

TBitmap& TImage::PictureBitmap() {
  TKeepAlive::TScope call;
  const std::weak_ptr<void> life = life_.Weak();
  // A graphic of another kind replaced by a bitmap is reported by the picture.
  TBitmap& b = picture_->Bitmap();
  if (!life.expired()) watchGraphic();
  return b;
}

void TImage::PictureChanged() {
  ++changes_;
  const std::weak_ptr<void> life = life_.Weak();
  // A link may drop itself or another while being told: only those still
  // linked at their turn are called. One may free the control.
  const auto links = links_;
  for (const auto& [component, changed] : links) {
    const bool linked =
        std::any_of(links_.begin(), links_.end(), [c = component](const auto& l) { return l.first == c; });
    if (linked && changed) changed();
    if (life.expired()) return;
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
