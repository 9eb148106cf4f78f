#include "platform/image_control.h"

TImage::TImage(TComponent* owner) : TComponent(owner) {}

TImage::~TImage() {
  // Components told of this control's end may still touch its bitmap; its
  // changes must no longer call back into a control that is going.
  if (TGraphic* g = picture_->Graphic()) g->OnChange = nullptr;
}

void TImage::watchGraphic() {
  if (TGraphic* g = picture_->Graphic()) g->OnChange = [this](TObject*) { PictureChanged(); };
}

TPicture& TImage::Picture() {
  watchGraphic();
  return *picture_;
}

void TImage::SetPicture(const TPicture& picture) {
  picture_->Assign(&picture);
  watchGraphic();
  PictureChanged();
}

TBitmap& TImage::PictureBitmap() {
  const TGraphic* before = picture_->Graphic();
  TBitmap& b = picture_->Bitmap();
  watchGraphic();
  if (before != &b) PictureChanged();
  return b;
}

void TImage::PictureChanged() {
  ++changes_;
  if (OnPictureChange) OnPictureChange(this);
}
