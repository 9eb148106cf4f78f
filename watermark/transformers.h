#pragma once
// Samplers that forward to another sampler, optionally through a geometric
// transformation of the requested point. No concrete transformation exists
// here: the base raises for every mapping it is asked for.
#include "watermark/bitmap32.h"
#include "watermark/class_list.h"

BRANTOKE_DECLARE_EXCEPTION(ENestedException, Exception);
BRANTOKE_DECLARE_EXCEPTION(ETransformNotImplemented, Exception);

class TTransformation : public TNotifiablePersistent {
public:
  const char* ClassName() const override { return "TTransformation"; }
  void Changed() override;
  virtual void PrepareTransform() {}
  virtual void ReverseInt(int x, int y, int& srcX, int& srcY);
  virtual void ReverseFixed(TFixed x, TFixed y, TFixed& srcX, TFixed& srcY);
  // Raises ETransformNotImplemented here.
  virtual void ReverseFloat(float x, float y, float& srcX, float& srcY);
  virtual void ForwardInt(int x, int y, int& dstX, int& dstY);
  virtual void ForwardFixed(TFixed x, TFixed y, TFixed& dstX, TFixed& dstY);
  // Raises ETransformNotImplemented here.
  virtual void ForwardFloat(float x, float y, float& dstX, float& dstY);
  virtual bool HasTransformedBounds() { return true; }
  virtual TRect TransformedBounds(const TFloatRect& r);
  // Point forms: prepare the transformation first when it is not valid.
  // (A transformer without a transformation passes points unchanged.)
  TPoint ReversePoint(TPoint p);
  TFloatPoint ReverseFloatPoint(TFloatPoint p);
  TPoint ForwardPoint(TPoint p);
  TFloatPoint ForwardFloatPoint(TFloatPoint p);

  // False until PrepareTransform of a descendant readies it, and again after
  // every change.
  bool TransformValid() const { return transformValid_; }
  const TFloatRect& SrcRect() const { return srcRect_; }

protected:
  bool transformValid_ = false;
  TFloatRect srcRect_;
};

class TNestedSampler : public TCustomSampler, public IPublishedProperties {
public:
  explicit TNestedSampler(TCustomSampler* sampler = nullptr) { SetSampler(sampler); }
  const char* ClassName() const override { return "TNestedSampler"; }
  // Null once the sampler set is destroyed: the link does not own it.
  TCustomSampler* Sampler() const { return samplerAlive_.expired() ? nullptr : sampler_; }
  // A sampler whose chain of nested samplers leads back to this one would
  // sample without end: refused (ENestedException), the link kept.
  void SetSampler(TCustomSampler* value);
  TColor32 SampleInteger(int x, int y) override;
  TColor32 SampleFixed(TFixed x, TFixed y) override;
  TColor32 SampleFloat(float x, float y) override;
  // Raise ENestedException "Nested sampler is nil" without a nested sampler
  // (also once the one set is destroyed).
  void BeginSampling() override;
  void EndSampling() override;
  bool HasBounds() override;
  TRect SampleBounds() override;
  std::vector<TPublishedProperty> PublishedProperties() const override { return {}; }

protected:
  void AssignTo(TPersistent* dest) const override;
  TCustomSampler& nested() const;

private:
  TCustomSampler* sampler_ = nullptr;
  std::weak_ptr<const void> samplerAlive_;
};

class TTransformer : public TNestedSampler {
public:
  explicit TTransformer(TCustomSampler* sampler = nullptr, TTransformation* transformation = nullptr)
      : TNestedSampler(sampler) {
    SetTransformation(transformation);
  }
  const char* ClassName() const override { return "TTransformer"; }
  // Null once the transformation set is destroyed: points then pass unchanged.
  TTransformation* Transformation() const { return transformationAlive_.expired() ? nullptr : transformation_; }
  void SetTransformation(TTransformation* value) {
    transformation_ = value;
    transformationAlive_ = value ? value->Liveness() : std::weak_ptr<const void>();
  }
  TColor32 SampleInteger(int x, int y) override;
  TColor32 SampleFixed(TFixed x, TFixed y) override;
  TColor32 SampleFloat(float x, float y) override;
  void BeginSampling() override;
  bool HasBounds() override;
  TRect SampleBounds() override;

protected:
  void AssignTo(TPersistent* dest) const override;

private:
  TTransformation* transformation_ = nullptr;
  std::weak_ptr<const void> transformationAlive_;
};

// Maps the point, then reads the nested sampler at whole pixels.
class TNearestTransformer : public TTransformer {
public:
  using TTransformer::TTransformer;
  const char* ClassName() const override { return "TNearestTransformer"; }
  TColor32 SampleInteger(int x, int y) override;
  TColor32 SampleFixed(TFixed x, TFixed y) override;
  TColor32 SampleFloat(float x, float y) override;
};
