#pragma once
// The watermark library's Photo-CD reader: the Base image (768 x 512) of an
// image pack, its chroma planes enlarged and the Photo YCC samples converted
// by the colour manager, turned a quarter when the pack says so.
#include <memory>

#include "watermark/picture_reader.h"

class TPCDGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TPCDGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TPCDGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  // Image index 0 to 5 names the resolution (192 x 128 doubled that often).
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  // Always the Base resolution; a file that is no image pack loads nothing.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}
};
