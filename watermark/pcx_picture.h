#pragma once
// The watermark library's ZSoft Paintbrush reader (also the screen captures
// that share its layout): the pixel area expanded in one piece, rows
// converted by the colour manager, 16-colour four-plane pictures packed here.
#include <memory>

#include "watermark/picture_reader.h"

class TPCXGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TPCXGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TPCXGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}
};
