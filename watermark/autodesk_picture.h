#pragma once
// The watermark library's Autodesk cel and picture reader: 8-bit palette
// pictures stored without compression.
#include <memory>

#include "watermark/picture_reader.h"

class TAutodeskGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TAutodeskGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TAutodeskGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}
};
