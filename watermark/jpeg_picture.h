#pragma once
// The JPEG picture of the picture registry, decoded with libjpeg into a
// 24-bit class-library bitmap (blue, green, red rows).
#include <memory>

#include "platform/graphics.h"

class TJPEGImage : public TGraphic {
public:
  TJPEGImage();
  ~TJPEGImage() override;
  const char* ClassName() const override { return "TJPEGImage"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TJPEGImage>(); }
  int Width() const override;
  int Height() const override;
  void Draw(TCanvas& canvas, const TRect& dest) override;
  // Reads the rest of the stream as one JPEG datastream; damaged or
  // unsupported data raise EInvalidGraphic and leave the previous picture.
  void LoadFromStream(TStream& stream) override;
  // Baseline JPEG of the held pixels, quality 90.
  void SaveToStream(TStream& stream) override;
  void Assign(const TPersistent* source) override;
  // The decoded pixels (nil before a load).
  const TBitmap* Bitmap() const { return bitmap_.get(); }

private:
  std::unique_ptr<TBitmap> bitmap_;
};
