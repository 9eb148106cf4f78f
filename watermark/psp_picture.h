#pragma once
// The watermark library's Paint Shop Pro reader: the first raster layer of
// a file of major version 3 or later, its channels raw, run-length or
// deflated, merged by the colour manager.
#include <array>
#include <memory>
#include <vector>

#include "watermark/picture_reader.h"

class TPSPGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TPSPGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TPSPGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}

private:
  struct BlockHeader {
    uint8_t id0 = 0;
    uint16_t type = 0;
    uint32_t totalLength = 0;
    int64_t dataStart = 0;
    int64_t end() const { return dataStart + totalLength; }
  };
  bool readBlockHeader(TStream& stream, BlockHeader& header);
  // Reads the attribute block that follows the file header.
  void readAttributes(TStream& stream);
  // Loads one layer block's channels and rows; false when the layer is not
  // a raster layer.
  bool loadLayer(TStream& stream, const BlockHeader& layer);
  void readChannel(TStream& stream);

  // Composite, red, green and blue, each Height rows of planeRow_ bytes.
  std::array<std::vector<uint8_t>, 4> planes_;
  int64_t planeRow_ = 0;
};
