// zlib decompression: the inflate stream read whole, its rewinding and forward
// seeks, and the whole-block inflate with a bounded output.
#include <vector>

#include "fuzz/fuzz_common.h"
#include "imaging/core/zlib_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Run<EZLibError, EReadError>([&] {
    TFuzzStream source(data, size);
    TZDecompressionStream z(&source);
    std::vector<uint8_t> buf(4096);
    int64_t total = 0, n;
    while ((n = z.Read(buf.data(), static_cast<int64_t>(buf.size()))) > 0) {
      total += n;
      if (total > (int64_t(1) << 26)) break;
    }
    z.Seek(0, soBeginning);
    z.Seek(total / 2, soCurrent);
  });
  fuzz::Run<EZLibError>([&] {
    const std::vector<uint8_t> out = InflateBuffer(data, static_cast<int64_t>(size), 0, int64_t(1) << 24);
    (void)out;
  });
  return 0;
}
