// The JPEG 2000 reader over the codec library: JP2 files and code streams,
// full loads and header-only reads.
#include <algorithm>

#include "fuzz/fuzz_common.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/formats/jpeg2000_filter.h"
#include "imaging/io/io_params.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

uint64_t be32(const uint8_t* p) { return (uint64_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// The picture size a code stream's SIZ marker declares (anywhere in the
// input, for JP2 files), so that runs do not stop at the memory limit.
bool sizesAcceptable(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 22 <= size; ++i)
    if (data[i] == 0xFF && data[i + 1] == 0x51) {
      const uint64_t w = be32(data + i + 6) - std::min(be32(data + i + 6), be32(data + i + 14));
      const uint64_t h = be32(data + i + 10) - std::min(be32(data + i + 10), be32(data + i + 18));
      if (w * h > kMaxPixels) return false;
    }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!sizesAcceptable(data, size)) return 0;
  fuzz::Run<>([&] {
    for (bool headerOnly : {true, false}) {
      TFuzzStream stream(data, size);
      TIEBitmap bitmap;
      TIOParamsVals params(nullptr);
      std::atomic<bool> aborted{false};
      TIOProgressRecord progress;
      progress.Aborting = &aborted;
      ReadJpeg2000Stream(stream, bitmap, params, progress, {.headerOnly = headerOnly});
    }
  });
  return 0;
}
