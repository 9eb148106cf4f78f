// The Photoshop reader: the merged picture, the layers into a list, a
// header-only read, and the merged picture with only its layers' alpha.
#include "fuzz/fuzz_common.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/io_params.h"

namespace {

// Headers may claim a gigapixel from a few bytes of run-length rows; such
// inputs would only stop every run at the memory limit.
constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

uint64_t be32(const uint8_t* p) { return (uint64_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 26 && be32(data + 14) * be32(data + 18) > kMaxPixels) return 0;
  fuzz::Run<>([&] {
    for (int mode = 0; mode < 4; ++mode) {
      TFuzzStream stream(data, size);
      TIEBitmap bitmap;
      TIOParamsVals params(nullptr);
      std::vector<TPsdLayer> layers;
      std::atomic<bool> aborted{false};
      TIOProgressRecord progress;
      progress.Aborting = &aborted;
      ReadPsdStream(stream, bitmap, params, &layers, progress,
                    {.headerOnly = mode == 2,
                     .loadLayers = mode == 1,
                     .nativePixelFormat = mode == 1,
                     .layerAlphaOnly = mode == 3});
    }
  });
  return 0;
}
