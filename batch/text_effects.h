/*
 * Holds the values that describe a text effect, arranged as a small tree. A TIAEffect owns one
 * shadow, one gradient and one texture, and each of these has its own on/off flag beside the flag
 * of the effect itself. Callers change a part in place through the reference its accessor returns,
 * or copy whole objects with Assign or the part setters. Nothing is drawn here.
 */
#pragma once
// Settings of the text renderer's effects: shadow, gradient fill, texture
// fill and the effect itself (opacity, blur, angle, noise, spray, outline and
// mirrors). Setters store values as given; the renderer's arithmetic decides
// what values outside the declared ranges produce.
#include <cstdint>
#include <memory>

#include "platform/classes.h"
#include "platform/graphics.h"

using TAlpha = uint8_t;         // 0..100
using TBlurStrength = uint8_t;  // 0..100
using TSprayRange = uint8_t;    // 0..100
using TOffset = int8_t;         // -20..20
using TAngle = int16_t;         // -360..360 degrees
// Stored in one byte and numbered from 0 (gsLeftToRight) to 5 (gsCenterToTB), so reordering the
// names changes their numbers.
enum TGradualStyle : uint8_t { gsLeftToRight, gsRightToLeft, gsTopToBottom, gsBottomToTop, gsCenterToLR, gsCenterToTB };
enum TTextureMode : uint8_t { tmTiled, tmStretched, tmCenter, tmNormal };

// Adds an on/off flag to TComponent and is the common base of the effect and its parts.
class TEnabledClass : public TComponent {
public:
  explicit TEnabledClass(TComponent* owner = nullptr) : TComponent(owner) {}
  const char* ClassName() const override { return "TEnabledClass"; }
  void Assign(const TPersistent* source) override;
  bool Enabled() const { return enabled_; }
  // Virtual, and the Assign methods go through it, so an override also sees a flag that arrives by
  // copying.
  virtual void SetEnabled(bool value);

private:
  // Off at first, so a new TIAEffect starts with its own flag and those of its three parts all
  // false.
  bool enabled_ = false;
};

class TIAShadow : public TEnabledClass {
public:
  using TEnabledClass::TEnabledClass;
  const char* ClassName() const override { return "TIAShadow"; }
  void Assign(const TPersistent* source) override;
  TBlurStrength Blur() const { return blur_; }
  void SetBlur(TBlurStrength v) { blur_ = v; }
  TAlpha Alpha() const { return alpha_; }
  void SetAlpha(TAlpha v) { alpha_ = v; }
  TColor Color() const { return color_; }
  void SetColor(TColor v) { color_ = v; }
  TOffset OffsetX() const { return offsetX_; }
  // The narrow parameter type converts before the body runs: an int 200 arrives as -56, since an
  // int8_t holds -128 to 127.
  void SetOffsetX(TOffset v) { offsetX_ = v; }
  TOffset OffsetY() const { return offsetY_; }
  void SetOffsetY(TOffset v) { offsetY_ = v; }

private:
  TBlurStrength blur_ = 80;
  TAlpha alpha_ = 70;
  // This is 0x444444, a dark grey with all three channels at 68.
  TColor color_ = 4473924;
  TOffset offsetX_ = 2, offsetY_ = 2;
};

class TIAGradual : public TEnabledClass {
public:
  using TEnabledClass::TEnabledClass;
  const char* ClassName() const override { return "TIAGradual"; }
  void Assign(const TPersistent* source) override;
  TGradualStyle Style() const { return style_; }
  void SetStyle(TGradualStyle v) { style_ = v; }
  TColor StartColor() const { return startColor_; }
  void SetStartColor(TColor v) { startColor_ = v; }
  TColor EndColor() const { return endColor_; }
  void SetEndColor(TColor v) { endColor_ = v; }

private:
  TGradualStyle style_ = gsLeftToRight;
  // Runs from white to black until other colours are set.
  TColor startColor_ = 0xFFFFFF, endColor_ = 0;
};

class TIATexture : public TEnabledClass {
public:
  // Declared here instead of inherited as in the shadow and gradient classes, because the picture
  // object must be created first.
  explicit TIATexture(TComponent* owner = nullptr);
  const char* ClassName() const override { return "TIATexture"; }
  void Assign(const TPersistent* source) override;
  TTextureMode Mode() const { return mode_; }
  void SetMode(TTextureMode v) { mode_ = v; }
  // The reference lasts as long as this object, since no method here replaces the picture object,
  // only its content.
  TPicture& Picture() { return *picture_; }
  const TPicture& Picture() const { return *picture_; }
  // Copies by TPicture::Assign into the owned picture; the caller keeps its own object.
  void SetPicture(const TPicture& v) { picture_->Assign(&v); }

private:
  TTextureMode mode_ = tmTiled;
  std::unique_ptr<TPicture> picture_;
};

// The root of the settings tree. Its unique_ptr members rule out the copy constructor, so Assign
// is the way to duplicate an effect.
class TIAEffect : public TEnabledClass {
public:
  explicit TIAEffect(TComponent* owner = nullptr);
  const char* ClassName() const override { return "TIAEffect"; }
  void Assign(const TPersistent* source) override;
  TAlpha Alpha() const { return alpha_; }
  void SetAlpha(TAlpha v) { alpha_ = v; }
  TBlurStrength Blur() const { return blur_; }
  void SetBlur(TBlurStrength v) { blur_ = v; }
  TAngle Angle() const { return angle_; }
  // Needs 16 bits: the declared range of -360 to 360 does not fit in the single byte the other
  // numbers use.
  void SetAngle(TAngle v) { angle_ = v; }
  uint8_t Noise() const { return noise_; }
  void SetNoise(uint8_t v) { noise_ = v; }
  TSprayRange Spray() const { return spray_; }
  void SetSpray(TSprayRange v) { spray_ = v; }
  bool Outline() const { return outline_; }
  void SetOutline(bool v) { outline_ = v; }
  bool HorzMirror() const { return horzMirror_; }
  void SetHorzMirror(bool v) { horzMirror_ = v; }
  bool VertMirror() const { return vertMirror_; }
  void SetVertMirror(bool v) { vertMirror_ = v; }
  // The owned settings objects; the setters copy into them.
  TIAShadow& Shadow() { return *shadow_; }
  // Copies the values, enabled flag included, into the owned shadow; v is not kept and may go away
  // afterwards.
  void SetShadow(const TIAShadow& v) { shadow_->Assign(&v); }
  TIAGradual& Gradual() { return *gradual_; }
  void SetGradual(const TIAGradual& v) { gradual_->Assign(&v); }
  TIATexture& Texture() { return *texture_; }
  void SetTexture(const TIATexture& v) { texture_->Assign(&v); }

private:
  // The top of the 0 to 100 range, while the other numbers below start at 0 and the switches at
  // false.
  TAlpha alpha_ = 100;
  TBlurStrength blur_ = 0;
  TAngle angle_ = 0;
  uint8_t noise_ = 0;
  TSprayRange spray_ = 0;
  bool outline_ = false, horzMirror_ = false, vertMirror_ = false;
  // Filled by the constructor and not reset by any method here, which is why the accessors
  // dereference them without a test.
  std::unique_ptr<TIAShadow> shadow_;
  std::unique_ptr<TIAGradual> gradual_;
  std::unique_ptr<TIATexture> texture_;
};
