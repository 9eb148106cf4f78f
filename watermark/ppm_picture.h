#pragma once
// The watermark library's portable bitmap, graymap and pixmap reader (text
// and raw forms), parsed through its own read buffer straight into the
// bitmap's rows.
#include <array>
#include <memory>
#include <string>

#include "watermark/picture_reader.h"

class TPPMGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TPPMGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TPPMGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}

private:
  // Reads the magic and the header numbers of its type; the type digit, or
  // -1 when the data do not start with "P".
  int readHeader(TStream& stream);
  uint8_t nextByte(TStream& stream);
  int32_t readNumber(TStream& stream);
  uint8_t readBitDigit(TStream& stream);

  std::array<uint8_t, 4096> textBuffer_{};
  size_t bufferIndex_ = 0, bufferFill_ = 0;
  int32_t maxValue_ = 255;
};
