#pragma once
// The watermark library's own TIFF reader (first image of the file, strips
// decoded by the library's decoders, rows converted by the colour manager)
// and the EPS reader that reads the TIFF preview of an encapsulated
// PostScript file.
#include <cstdint>
#include <memory>
#include <vector>

#include "watermark/picture_reader.h"

class TTIFFGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TTIFFGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TTIFFGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  // No TIFF is written by this library.
  void SaveToStream(TStream&) override {}

  // One directory entry in machine order: values that fit in four bytes sit
  // in Value, first value in the lowest bytes; others are at offset Value.
  struct TEntry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0, Value = 0;
  };
  const std::vector<TEntry>& Directory() const { return directory_; }
  uint32_t YCbCrPositioning() const { return ycbcrPositioning_; }
  const std::vector<float>& YCbCrCoefficients() const { return ycbcrCoefficients_; }

private:
  class TagReader;
  bool readDirectory(TStream& stream, uint32_t offset, uint32_t imageIndex);
  void loadStrips(TStream& stream, TagReader& tags);

  std::vector<TEntry> directory_;
  uint32_t ycbcrPositioning_ = 1;
  std::vector<float> ycbcrCoefficients_;
  uint32_t faxOptions_ = 0;
};

class TEPSGraphic : public TTIFFGraphic {
public:
  const char* ClassName() const override { return "TEPSGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TEPSGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  // Moves to the preview the 30-byte header names and reads it as a TIFF.
  void LoadFromStream(TStream& stream) override;
};
