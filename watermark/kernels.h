#pragma once
// The one-dimensional filters of the kernel resamplers: a filter function,
// its support (half-width in source pixels), whether results need clamping,
// and parameters that tell the owning resampler when they change.
#include <memory>
#include <string>

#include "watermark/bitmap32.h"
#include "watermark/class_list.h"

class TCustomKernel : public TPersistent, public IPublishedProperties {
public:
  const char* ClassName() const override { return "TCustomKernel"; }
  virtual bool NeedsClamping() const { return false; }
  // Abstract here: raise EAbstractError.
  virtual float Evaluate(float x) const;
  virtual float Support() const;
  std::vector<TPublishedProperty> PublishedProperties() const override { return {}; }

  // The resampler told of parameter changes: a link, not owned; once the
  // observer is destroyed nothing is told.
  TNotifiablePersistent* Observer() const { return observerAlive_.expired() ? nullptr : observer_; }
  void SetObserver(TNotifiablePersistent* value) {
    observer_ = value;
    observerAlive_ = value ? value->Liveness() : std::weak_ptr<const void>();
  }

protected:
  void AssignTo(TPersistent* dest) const override;
  void NotifyObserver();

private:
  TNotifiablePersistent* observer_ = nullptr;
  std::weak_ptr<const void> observerAlive_;
};

class TBoxKernel : public TCustomKernel {
public:
  const char* ClassName() const override { return "TBoxKernel"; }
  float Evaluate(float x) const override;
  float Support() const override { return 1; }
};

class TLinearKernel : public TCustomKernel {
public:
  const char* ClassName() const override { return "TLinearKernel"; }
  float Evaluate(float x) const override;
  float Support() const override { return 1; }
};

class TCosineKernel : public TCustomKernel {
public:
  const char* ClassName() const override { return "TCosineKernel"; }
  float Evaluate(float x) const override;
  float Support() const override { return 1; }
};

class TSplineKernel : public TCustomKernel {
public:
  const char* ClassName() const override { return "TSplineKernel"; }
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float Support() const override { return 2; }
};

class TMitchellKernel : public TCustomKernel {
public:
  const char* ClassName() const override { return "TMitchellKernel"; }
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float Support() const override { return 2; }
};

class TCubicKernel : public TCustomKernel {
public:
  const char* ClassName() const override { return "TCubicKernel"; }
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float Support() const override { return 2; }
  float Coeff() const { return coeff_; }
  void SetCoeff(float v);
  std::vector<TPublishedProperty> PublishedProperties() const override;

private:
  float coeff_ = -0.5f;
};

class THermiteKernel : public TCustomKernel {
public:
  const char* ClassName() const override { return "THermiteKernel"; }
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float Support() const override { return 2; }
  float Bias() const { return bias_; }
  float Tension() const { return tension_; }
  void SetBias(float v);
  void SetTension(float v);
  std::vector<TPublishedProperty> PublishedProperties() const override;

private:
  float bias_ = 0, tension_ = 0;
};

// A sinc filter cut off at Width by a window function.
class TWindowedSincKernel : public TCustomKernel {
public:
  const char* ClassName() const override { return "TWindowedSincKernel"; }
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float Support() const override { return width_; }
  float Width() const { return width_; }
  // Values above 4 become 4; a width of 0 or less is refused.
  void SetWidth(float v);
  // Abstract here: raises EAbstractError.
  virtual float WindowValue(float x) const;
  std::vector<TPublishedProperty> PublishedProperties() const override;

protected:
  float width_ = 3.0f;
};

class TLanczosKernel : public TWindowedSincKernel {
public:
  const char* ClassName() const override { return "TLanczosKernel"; }
  float WindowValue(float x) const override;
};

class TGaussianKernel : public TWindowedSincKernel {
public:
  const char* ClassName() const override { return "TGaussianKernel"; }
  float WindowValue(float x) const override;
  float Sigma() const { return sigma_; }
  // 0 is refused (the window divides by it).
  void SetSigma(float v);
  std::vector<TPublishedProperty> PublishedProperties() const override;

private:
  float sigma_ = 1.33f;
};

class TBlackmanKernel : public TWindowedSincKernel {
public:
  const char* ClassName() const override { return "TBlackmanKernel"; }
  float WindowValue(float x) const override;
};

class THannKernel : public TWindowedSincKernel {
public:
  const char* ClassName() const override { return "THannKernel"; }
  float WindowValue(float x) const override;
};

class THammingKernel : public TWindowedSincKernel {
public:
  const char* ClassName() const override { return "THammingKernel"; }
  float WindowValue(float x) const override;
};

class TSinshKernel : public TCustomKernel {
public:
  const char* ClassName() const override { return "TSinshKernel"; }
  bool NeedsClamping() const override { return true; }
  float Evaluate(float x) const override;
  float Support() const override { return width_; }
  float Width() const { return width_; }
  float Coeff() const { return coeff_; }
  // Values above 4 become 4, as for the windowed sinc kernels: the width is
  // the taps on either side of every sample; a width of 0 or less is refused.
  void SetWidth(float v);
  // 0 is refused (the filter divides by it).
  void SetCoeff(float v);
  std::vector<TPublishedProperty> PublishedProperties() const override;

private:
  float width_ = 3.0f, coeff_ = 0.5f;
};

float NormalizedSinc(float x);

using TKernelClassList = TClassList<TCustomKernel>;
// Box, linear, cosine, spline, cubic, Mitchell, Lanczos, Gaussian, Blackman,
// Hann, Hamming, Sinsh, Hermite, in that order.
const TKernelClassList& KernelClassList();
