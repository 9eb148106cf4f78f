#pragma once
// The watermark library's Truevision reader and writer: stored rows copied
// straight into the bitmap (the file's blue-green-red order is the bitmap's),
// run-length packets expanded across the whole picture.
#include <memory>

#include "watermark/picture_reader.h"

class TTargaGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TTargaGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TTargaGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  // Run-length compressed.
  void SaveToStream(TStream& stream) override { WriteToStream(stream, true); }
  // Rows top row first; 1- and 4-bit bitmaps are first widened to 8 bits.
  void WriteToStream(TStream& stream, bool compressed);
};
