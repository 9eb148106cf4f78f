#pragma once
// The watermark library's own PNG reader: chunks with their checksums, image
// data inflated through one zlib stream, row filters undone, rows converted
// by the colour manager; the file's gamma, background and single transparent
// colour carried over to the bitmap.
#include <memory>

#include "watermark/picture_reader.h"

class TPNGGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TPNGGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TPNGGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;

  // The colours the last load found ($1FFFFFFF: no transparent colour).
  TColor TransparentColorValue() const { return transparentColorValue_; }
  TColor BackgroundColorValue() const { return backgroundColorValue_; }

private:
  TColor transparentColorValue_ = clNone;
  TColor backgroundColorValue_ = clWhite;
};
