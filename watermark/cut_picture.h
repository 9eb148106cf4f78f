#pragma once
// The watermark library's CUT reader: 8-bit indices in run-length rows, the
// palette from a companion ".pal" file beside the picture (256 grays when
// there is none).
#include <memory>
#include <string>
#include <utility>

#include "watermark/picture_reader.h"

class TCUTGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TCUTGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TCUTGraphic>(); }
  // The format has no signature: the registry chooses it by extension.
  bool CanLoad(TStream&) const override { return false; }
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  // Finds the palette file beside the picture, then loads the picture.
  void LoadFromFile(const std::string& fileName) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}

  // The companion palette of the picture being loaded; empty: none. A load
  // from a stream alone takes the palette file set here.
  const std::string& PaletteFileName() const { return paletteFileName_; }
  void SetPaletteFileName(std::string fileName) { paletteFileName_ = std::move(fileName); }

private:
  void loadPaletteFile();
  std::string paletteFileName_;
};
