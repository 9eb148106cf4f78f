#pragma once
// The watermark library's GIF reader: the first image of the file as an
// 8-bit palette bitmap.
#include <memory>

#include "watermark/picture_reader.h"

class TGIFGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TGIFGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TGIFGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}
};
