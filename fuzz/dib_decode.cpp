// Packed DIBs and video frames: the header, colour table and masks checked
// against the block, through the video-frame decoder and the drawing into a
// DIB section. The first byte chooses whether the pixel bits follow the header
// in the block or come apart from it (then the next two bytes give the
// block's length).
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/video_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool apart = data[0] & 1;
  ++data;
  --size;
  std::vector<uint8_t> block, bits;
  if (apart) {
    if (size < 2) return 0;
    const size_t n = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
    block.assign(data + 2, data + 2 + n);
    bits.assign(data + 2 + n, data + size);
  } else {
    block.assign(data, data + size);
  }
  fuzz::Run<>([&] {
    TIEBitmap bitmap;
    IEDecodeDIB(block, &bitmap, bits);
    // A decoded picture has the header's size.
    if (!bitmap.IsUnallocated()) {
      const int32_t w = static_cast<int32_t>(block[4] | (block[5] << 8) | (block[6] << 16) | (uint32_t(block[7]) << 24));
      const int32_t h = static_cast<int32_t>(block[8] | (block[9] << 8) | (block[10] << 16) | (uint32_t(block[11]) << 24));
      if (bitmap.GetWidth() != w || bitmap.GetHeight() != (h < 0 ? -h : h))
        fuzz::Unexpected("result", "IEDecodeDIB", "the picture's size is not the header's");
    }
    TIEDibbitmap dib;
    IEDrawDIBToDibbitmap(block.data(), block.size(), &dib, bits);
  });
  return 0;
}
