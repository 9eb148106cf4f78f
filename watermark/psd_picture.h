#pragma once
// The watermark library's Photoshop reader: the merged image's channel
// planes, raw or PackBits, converted by the colour manager. Layers are not
// read.
#include <memory>

#include "watermark/picture_reader.h"

class TPSDGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TPSDGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TPSDGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}
};
