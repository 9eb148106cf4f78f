#pragma once
// The watermark library's SGI image reader: one plane per channel, stored
// plain or run-length encoded, merged by the colour manager.
#include <memory>
#include <vector>

#include "watermark/decoders.h"
#include "watermark/picture_reader.h"

class TSGIGraphic : public TPicFormatsGraphic {
public:
  const char* ClassName() const override { return "TSGIGraphic"; }
  std::unique_ptr<TGraphic> CreateSame() const override { return std::make_unique<TSGIGraphic>(); }
  bool CanLoad(TStream& stream) const override;
  bool ReadImageProperties(TStream& stream, uint32_t imageIndex) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream&) override {}

private:
  // Fills each given buffer (null: skipped) with stored row `row` of its
  // channel; data past the stream's end leave the rest zero.
  void readChannelRows(TStream& stream, std::span<uint8_t* const> buffers, int32_t row, uint32_t bytesPerChannel);

  std::vector<uint32_t> rowStarts_, rowLengths_;
  std::unique_ptr<TSGIRLEDecoder> rowDecoder_;
};
