#pragma once
// The resamplers a TBitmap32 can own: nearest neighbour (the default), linear,
// draft (block averages for reductions) and kernel convolution, each also a
// sampler of its bitmap with a pixel access mode for points near the edges.
#include <memory>
#include <string>

#include "watermark/bitmap32.h"
#include "watermark/class_list.h"
#include "watermark/integer_map.h"
#include "watermark/kernels.h"

class TTransformer;

enum TPixelAccessMode : uint8_t { pamUnsafe = 0, pamSafe = 1, pamWrap = 2, pamTransparentEdge = 3 };
enum TKernelMode : uint8_t { kmDynamic = 0, kmTableNearest = 1, kmTableLinear = 2 };

class TBitmap32Resampler : public TCustomResampler, public IPublishedProperties {
public:
  // The bitmap is the owner (not owned); it takes ownership of the resampler
  // through TBitmap32::SetResampler, which binds the resampler to itself
  // whatever bitmap it was made for. Without a bitmap it samples 0.
  explicit TBitmap32Resampler(TBitmap32* bitmap = nullptr) : bitmap_(bitmap) {}
  const char* ClassName() const override { return "TBitmap32Resampler"; }
  TBitmap32* Bitmap() const { return bitmap_; }
  TPixelAccessMode PixelAccessMode() const { return pixelAccessMode_; }
  void SetPixelAccessMode(TPixelAccessMode v);
  // The class of transformer that suits this resampler.
  virtual std::unique_ptr<TTransformer> NewTransformer(TCustomSampler* nested) const;

  void Changed() override;
  void BeginSampling() override;
  bool HasBounds() override { return true; }
  TRect SampleBounds() override;
  std::vector<TPublishedProperty> PublishedProperties() const override;

protected:
  friend class TBitmap32;  // binds its resampler
  void AssignTo(TPersistent* dest) const override;
  // The clip rectangle taken by BeginSampling, held to the bitmap's size now:
  // the bitmap may have been resized since.
  TRect SamplingClip() const;
  TBitmap32* bitmap_;
  TRect clipRect_{};

private:
  TPixelAccessMode pixelAccessMode_ = pamSafe;
};

class TNearestResampler : public TBitmap32Resampler {
public:
  using TBitmap32Resampler::TBitmap32Resampler;
  const char* ClassName() const override { return "TNearestResampler"; }
  std::unique_ptr<TTransformer> NewTransformer(TCustomSampler* nested) const override;
  void BeginSampling() override;
  TColor32 SampleInteger(int x, int y) override;
  TColor32 SampleFixed(TFixed x, TFixed y) override;
  TColor32 SampleFloat(float x, float y) override;
  float SupportWidth() override { return 1; }
  void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) override;

private:
  TColor32 (TNearestResampler::*reader_)(int, int) = nullptr;
  TColor32 readUnsafe(int x, int y);
  TColor32 readSafe(int x, int y);
  TColor32 readWrap(int x, int y);
  TColor32 readEdge(int x, int y);
};

class TLinearResampler : public TBitmap32Resampler {
public:
  explicit TLinearResampler(TBitmap32* bitmap = nullptr);
  const char* ClassName() const override { return "TLinearResampler"; }
  void BeginSampling() override;
  TColor32 SampleFixed(TFixed x, TFixed y) override;
  TColor32 SampleFloat(float x, float y) override;
  float SupportWidth() override { return 1; }
  void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) override;

protected:
  std::unique_ptr<TLinearKernel> linearKernel_;

private:
  TColor32 (TLinearResampler::*reader_)(TFixed, TFixed) = nullptr;
  TColor32 readUnsafe(TFixed x, TFixed y);
  TColor32 readSafe(TFixed x, TFixed y);
  TColor32 readWrap(TFixed x, TFixed y);
  TColor32 readEdge(TFixed x, TFixed y);
};

class TDraftResampler : public TLinearResampler {
public:
  using TLinearResampler::TLinearResampler;
  const char* ClassName() const override { return "TDraftResampler"; }
  void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) override;
};

class TKernelResampler : public TBitmap32Resampler {
public:
  explicit TKernelResampler(TBitmap32* bitmap = nullptr);
  ~TKernelResampler() override;
  const char* ClassName() const override { return "TKernelResampler"; }

  TCustomKernel* Kernel() const { return kernel_.get(); }
  // Null and the current kernel are ignored.
  void SetKernel(std::unique_ptr<TCustomKernel> value);
  std::string KernelClassName() const { return kernel_->ClassName(); }
  // An empty, current or unregistered name changes nothing.
  void SetKernelClassName(const std::string& name);
  TKernelMode KernelMode() const { return kernelMode_; }
  void SetKernelMode(TKernelMode v);
  int TableSize() const { return tableSize_; }
  // Held within 2..kMaxTableSize: the linear table mode works in 16.16
  // fixed point over the rows, and each row costs a kernel evaluation per tap.
  static constexpr int kMaxTableSize = 16384;
  void SetTableSize(int v);

  float SupportWidth() override { return kernel_->Support(); }
  void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) override;
  void BeginSampling() override;
  void EndSampling() override;
  TColor32 SampleFloat(float x, float y) override;
  TColor32 SampleFixed(TFixed x, TFixed y) override { return TCustomSampler::SampleFixed(x, y); }
  std::vector<TPublishedProperty> PublishedProperties() const override;
  // The weight table of the table modes, while sampling.
  const TIntegerMap* WeightTable() const { return weightTable_.get(); }

private:
  void weights(float fraction, int w, int32_t* out) const;
  std::unique_ptr<TCustomKernel> kernel_;
  TKernelMode kernelMode_ = kmDynamic;
  int tableSize_ = 32;
  std::unique_ptr<TIntegerMap> weightTable_;
  TColor32 outerColor_ = 0;
};

using TResamplerClassList = TClassList<TBitmap32Resampler, TBitmap32*>;
// Nearest, linear, draft, kernel, in that order.
const TResamplerClassList& ResamplerClassList();
