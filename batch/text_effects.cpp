/*
 * Implements copying between effect settings objects. Each Assign asks by dynamic_cast whether the
 * source is of its own class; if so it copies the fields and returns, otherwise it hands the
 * source to TComponent::Assign. TIAEffect copies its parts through their own Assign, so two
 * effects never share a part object.
 */
#include "batch/text_effects.h"

void TEnabledClass::SetEnabled(bool value) {
  if (value != enabled_) enabled_ = value;
}

void TEnabledClass::Assign(const TPersistent* source) {
  // The cast also gives null for a null source, which then goes to the base class.
  if (auto* s = dynamic_cast<const TEnabledClass*>(source)) {
    SetEnabled(s->Enabled());
    return;
  }
  TComponent::Assign(source);
}

void TIAShadow::Assign(const TPersistent* source) {
  if (auto* s = dynamic_cast<const TIAShadow*>(source)) {
    SetEnabled(s->Enabled());
    blur_ = s->blur_;
    alpha_ = s->alpha_;
    color_ = s->color_;
    offsetX_ = s->offsetX_;
    offsetY_ = s->offsetY_;
    return;
  }
  TComponent::Assign(source);
}

void TIAGradual::Assign(const TPersistent* source) {
  if (auto* s = dynamic_cast<const TIAGradual*>(source)) {
    SetEnabled(s->Enabled());
    style_ = s->style_;
    startColor_ = s->startColor_;
    endColor_ = s->endColor_;
    return;
  }
  TComponent::Assign(source);
}

// The picture is created at once because Picture() and Assign dereference it without a test.
TIATexture::TIATexture(TComponent* owner) : TEnabledClass(owner), picture_(std::make_unique<TPicture>()) {}

void TIATexture::Assign(const TPersistent* source) {
  if (auto* s = dynamic_cast<const TIATexture*>(source)) {
    SetEnabled(s->Enabled());
    mode_ = s->mode_;
    picture_->Assign(s->picture_.get());
    return;
  }
  TComponent::Assign(source);
}

// The parts get no owner component; the unique_ptr members alone free them.
TIAEffect::TIAEffect(TComponent* owner)
    : TEnabledClass(owner),
      shadow_(std::make_unique<TIAShadow>()),
      gradual_(std::make_unique<TIAGradual>()),
      texture_(std::make_unique<TIATexture>()) {}

void TIAEffect::Assign(const TPersistent* source) {
  if (auto* s = dynamic_cast<const TIAEffect*>(source)) {
    SetEnabled(s->Enabled());
    alpha_ = s->alpha_;
    blur_ = s->blur_;
    noise_ = s->noise_;
    outline_ = s->outline_;
    horzMirror_ = s->horzMirror_;
    vertMirror_ = s->vertMirror_;
    spray_ = s->spray_;
    angle_ = s->angle_;
    // Copies into the existing parts, so references taken earlier from Shadow() stay valid.
    shadow_->Assign(s->shadow_.get());
    gradual_->Assign(s->gradual_.get());
    texture_->Assign(s->texture_.get());
    return;
  }
  TComponent::Assign(source);
}
