#pragma once
// The watermark library's RLA reader: rows of run-length coded channels,
// merged by the colour manager (with the file's gamma when it names one).
#include <memory>

#include "watermark/picture_reader.h"

class TRLAGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TRLAGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TRLAGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}
};
