// Content detection of the format registry, from the start of a stream and
// from a position inside it (pictures embedded in other files).
#include "fuzz/fuzz_common.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/formats/jpeg_filter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterJpegFormat();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte is where in the rest detection starts.
  const size_t start = data[0] % 24;
  TFuzzStream stream(data + 1, size - 1);
  const int64_t pos = static_cast<int64_t>(std::min(start, size - 1));
  stream.SetPosition(pos);
  fuzz::Run<>([&] {
    (void)DetectStreamFormat(stream);
    if (stream.Position() != pos) fuzz::Unexpected("result", "DetectStreamFormat", "moved the stream position");
  });
  return 0;
}
