#pragma once
// Frames of the first video stream of a RIFF AVI file: uncompressed DIB
// frames (and the packed YUV layouts the DIB decoder knows) and Motion-JPEG
// frames. Every other codec is refused.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/io_params.h"
#include "platform/classes.h"

class TDudarEzIO;

class TIEAviReader {
public:
  // Reads the headers and the list of frames of `stream` (kept, not owned;
  // it must outlive the reader). False when the stream is not an AVI file or
  // holds no video stream; the reader is then empty.
  bool Open(TStream& stream);

  // Frames of the video stream that the file really holds.
  int32_t FrameCount() const { return static_cast<int32_t>(frames_.size()); }
  // Milliseconds per frame; 0 when the header gives no rate.
  int32_t FrameDelay() const;
  uint32_t Rate() const { return rate_; }
  uint32_t Scale() const { return scale_; }
  // The frame format's compression code (0 for uncompressed rows).
  uint32_t Compression() const { return compression_; }

  // Decodes frame `index` into `bitmap` (ie1g for 1-bit frames, ie24RGB
  // otherwise); `scratch` receives what the JPEG reader reports. Returns the
  // source bit count, or 0 when the frame is missing, damaged or of a codec
  // that is not read; `bitmap` is then left as it was and `why`, when given,
  // receives the reason (the frame codec's own).
  int32_t ReadFrame(int32_t index, TIEBitmap& bitmap, TIOParamsVals& scratch, std::string* why = nullptr);

private:
  struct FrameRef {
    int64_t Offset = 0;
    uint32_t Size = 0;
  };
  bool readHeaderList(int64_t offset, uint32_t size);
  void collectFrames(int64_t offset, int64_t end, int depth);

  TStream* stream_ = nullptr;
  int64_t streamSize_ = 0;
  int32_t videoStream_ = -1;
  uint32_t rate_ = 0, scale_ = 0, length_ = 0;
  uint32_t compression_ = 0;
  std::vector<uint8_t> format_;  // the stream format: a DIB header and its colour table
  std::vector<FrameRef> frames_;
};

// The AVI road of loading by extension (its row of the format table): opens
// the file, loads frame Params.ImageIndex and closes it.
int LoadAviFileForIO(TDudarEzIO& io, const std::string& fileName);
