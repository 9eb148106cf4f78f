/*
 * Supplies filter weights for a signed distance x from the sampled point, and holds each filter's
 * shape settings in a usable range. The windowed sinc classes share one Evaluate, which multiplies
 * the sinc by the WindowValue of the derived class. The setters follow one path: refuse or limit
 * the value, return if nothing changed, store, then notify, so an observer that reads back finds
 * the new value. The published property lists name these same getters and setters.
 */
#include "watermark/kernels.h"

#include <algorithm>
#include <cmath>

#include "platform/sysutils.h"

namespace {
constexpr float kPi = 3.14159265358979323846f;
// Shape settings are held where the kernel stays finite and its weights stay
// far inside the resamplers' sums.
constexpr float kMaxShape = 16.0f;
constexpr float kMinSinshCoeff = 1.0f / 1024, kMaxSinshCoeff = 1024.0f;
// Being noreturn, this lets the abstract float methods end without a return value.
[[noreturn]] void abstractError() { throw EAbstractError("Abstract Error"); }
}  // namespace

// The value 1 at x = 0 is the limit of sin(px)/px; computing it there would give 0/0, a NaN. At
// other whole x the result is 0 up to rounding, so a point lying exactly on a pixel takes almost
// nothing from its neighbours.
float NormalizedSinc(float x) {
  if (x == 0) return 1;
  const float px = kPi * x;
  return std::sin(px) / px;
}

// ---------------------------------------------------------------------------
float TCustomKernel::Evaluate(float) const { abstractError(); }
float TCustomKernel::Support() const { abstractError(); }

// The target may be a kernel of any class, not just this one; other objects are left to the base
// class.
void TCustomKernel::AssignTo(TPersistent* dest) const {
  if (dynamic_cast<TCustomKernel*>(dest)) {
    CopyPublishedProperties(*this, *dest);
    return;
  }
  TPersistent::AssignTo(dest);
}

// Observer() gives null once the observer's liveness token has expired, so the stored raw pointer
// is not followed after that object is gone.
void TCustomKernel::NotifyObserver() {
  if (TNotifiablePersistent* o = Observer()) o->Changed();
}

// Both ends count: a point halfway between two pixels sees them at -0.5 and 0.5 and weighs them
// equally.
float TBoxKernel::Evaluate(float x) const { return (x >= -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TLinearKernel::Evaluate(float x) const {
  if (x >= -1 && x < 0) return x + 1;
  if (x >= 0 && x < 1) return 1 - x;
  return 0;
}

float TCosineKernel::Evaluate(float x) const {
  return std::fabs(x) < 1 ? (std::cos(kPi * x) + 1) / 2 : 0.0f;
}

// The pieces meet at s = 1 with 1/6. On a pixel the weights are 1/6, 2/3 and 1/6, which add up to
// 1 but soften the picture.
float TSplineKernel::Evaluate(float x) const {
  const float s = std::fabs(x);
  if (s < 1) return s * s * s / 2 - s * s + 2.0f / 3.0f;
  if (s < 2) {
    const float t = 2 - s;
    return t * t * t / 6;
  }
  return 0;
}

// On a pixel the weight is 8/9, with 1/18 from each neighbour, again 1 in total; between s = 1 and
// 2 it goes below 0.
float TMitchellKernel::Evaluate(float x) const {
  const float s = std::fabs(x);
  if (s < 1) return (7 * s * s * s - 12 * s * s + 16.0f / 3.0f) / 6;
  if (s < 2) return (-7.0f / 3.0f * s * s * s + 12 * s * s - 20 * s + 32.0f / 3.0f) / 6;
  return 0;
}

// Whatever coeff_ is, the weight is 1 at 0 and 0 at 1 and 2; coeff_ sets the slope at s = 1. With
// -0.5, s = 1.5 gives -0.5 * 0.125 = -0.0625, a negative weight, hence NeedsClamping.
float TCubicKernel::Evaluate(float x) const {
  const float a = coeff_, s = std::fabs(x);
  if (s < 1) return (a + 2) * s * s * s - (a + 3) * s * s + 1;
  if (s < 2) return a * (s * s * s - 5 * s * s + 8 * s - 4);
  return 0;
}

void TCubicKernel::SetCoeff(float v) {
  // NaN would pass through std::clamp and compare unequal to the old value, so it has to be
  // stopped first.
  if (!std::isfinite(v)) return;
  v = std::clamp(v, -kMaxShape, kMaxShape);
  if (v == coeff_) return;
  coeff_ = v;
  NotifyObserver();
}

std::vector<TPublishedProperty> TCubicKernel::PublishedProperties() const {
  return {FloatProperty("Coeff", this, &TCubicKernel::Coeff, &TCubicKernel::SetCoeff)};
}

float THermiteKernel::Evaluate(float x) const {
  const float t = (1 - tension_) / 2;
  const float p = (1 + bias_) * t, q = (1 - bias_) * t;
  const float zf = std::floor(x);
  const float d = std::fabs(zf - x);
  const float d2 = d * d, d3 = d2 * d;
  const float m1 = d3 - 2 * d2 + d, m2 = d3 - d2, a3 = -2 * d3 + 3 * d2, a0 = 1 - a3;
  if (zf == -2) return m2 * q;
  if (zf == -1) return m1 * q + a3 + (p - q) * m2;
  if (zf == 0) return (p - q) * m1 + a0 - m2 * p;
  if (zf == 1) return -m1 * p;
  return 0;
}

void THermiteKernel::SetBias(float v) {
  if (!std::isfinite(v)) return;
  v = std::clamp(v, -kMaxShape, kMaxShape);
  if (v == bias_) return;
  bias_ = v;
  NotifyObserver();
}

void THermiteKernel::SetTension(float v) {
  if (!std::isfinite(v)) return;
  v = std::clamp(v, -kMaxShape, kMaxShape);
  if (v == tension_) return;
  tension_ = v;
  NotifyObserver();
}

std::vector<TPublishedProperty> THermiteKernel::PublishedProperties() const {
  return {FloatProperty("Bias", this, &THermiteKernel::Bias, &THermiteKernel::SetBias),
          FloatProperty("Tension", this, &THermiteKernel::Tension, &THermiteKernel::SetTension)};
}

// ---------------------------------------------------------------------------
float TWindowedSincKernel::Evaluate(float x) const {
  const float s = std::fabs(x);
  // The cut comes before the window is asked, so WindowValue gets distances from 0 up to but
  // excluding width_.
  if (s >= width_) return 0;
  return WindowValue(s) * NormalizedSinc(s);
}

float TWindowedSincKernel::WindowValue(float) const { abstractError(); }

void TWindowedSincKernel::SetWidth(float v) {
  // A support of 0 or less would leave every cluster without a tap.
  if (!(v > 0)) return;
  // NaN has already failed the test above; infinity passes it and becomes 4 here.
  if (v > 4.0f) v = 4.0f;
  if (v == width_) return;
  width_ = v;
  NotifyObserver();
}

std::vector<TPublishedProperty> TWindowedSincKernel::PublishedProperties() const {
  return {FloatProperty("Width", this, &TWindowedSincKernel::Width, &TWindowedSincKernel::SetWidth)};
}

float TLanczosKernel::WindowValue(float x) const { return NormalizedSinc(x / width_); }

// The window halves each time x * x grows by sigma_.
float TGaussianKernel::WindowValue(float x) const { return std::pow(2.0f, -x * x / sigma_); }

void TGaussianKernel::SetSigma(float v) {
  // Only a positive sigma keeps the window at or below 1; a tiny one makes
  // it a spike, which stays finite.
  if (!std::isfinite(v) || !(v > 0) || v == sigma_) return;
  sigma_ = v;
  NotifyObserver();
}

std::vector<TPublishedProperty> TGaussianKernel::PublishedProperties() const {
  auto props = TWindowedSincKernel::PublishedProperties();
  props.push_back(FloatProperty("Sigma", this, &TGaussianKernel::Sigma, &TGaussianKernel::SetSigma));
  return props;
}

// The terms add up to 1 at x = 0 and to 0.42 - 0.5 + 0.08 = 0 at width_, so the filter fades out
// without a step.
float TBlackmanKernel::WindowValue(float x) const {
  return 0.42f + 0.5f * std::cos(kPi * x / width_) + 0.08f * std::cos(2 * kPi * x / width_);
}

float THannKernel::WindowValue(float x) const { return 0.5f + 0.5f * std::cos(kPi * x / width_); }

float THammingKernel::WindowValue(float x) const { return 0.54f + 0.46f * std::cos(kPi * x / width_); }

// The value at 0 is the limit of the quotient. The sign of coeff_ cancels out, and where sinh
// overflows to infinity the weight becomes 0. There is no cut at width_ here; the reach is given
// by Support alone.
float TSinshKernel::Evaluate(float x) const {
  if (x == 0) return 1;
  return coeff_ * std::sin(kPi * x) / std::sinh(kPi * coeff_ * x);
}

void TSinshKernel::SetWidth(float v) {
  if (!(v > 0)) return;
  if (v > 4.0f) v = 4.0f;
  if (v == width_) return;
  width_ = v;
  NotifyObserver();
}

void TSinshKernel::SetCoeff(float v) {
  // Too small a coefficient leaves sinh with nothing to divide by.
  if (!std::isfinite(v) || v == 0) return;
  // The magnitude is limited and the sign kept: -0.0001 becomes -1/1024.
  v = std::copysign(std::clamp(std::fabs(v), kMinSinshCoeff, kMaxSinshCoeff), v);
  if (v == coeff_) return;
  coeff_ = v;
  NotifyObserver();
}

std::vector<TPublishedProperty> TSinshKernel::PublishedProperties() const {
  return {FloatProperty("Width", this, &TSinshKernel::Width, &TSinshKernel::SetWidth),
          FloatProperty("Coeff", this, &TSinshKernel::Coeff, &TSinshKernel::SetCoeff)};
}

// ---------------------------------------------------------------------------
const TKernelClassList& KernelClassList() {
  // Built on the first call and shared afterwards. The header promises this order, so inserting a
  // class in the middle shifts the positions of those behind it.
  static const TKernelClassList list = [] {
    TKernelClassList l;
    l.Add<TBoxKernel>();
    l.Add<TLinearKernel>();
    l.Add<TCosineKernel>();
    l.Add<TSplineKernel>();
    l.Add<TCubicKernel>();
    l.Add<TMitchellKernel>();
    l.Add<TLanczosKernel>();
    l.Add<TGaussianKernel>();
    l.Add<TBlackmanKernel>();
    l.Add<THannKernel>();
    l.Add<THammingKernel>();
    l.Add<TSinshKernel>();
    l.Add<THermiteKernel>();
    return l;
  }();
  return list;
}
