// A host's calls on an objects view, played from the input (view_calls.h):
// every call must end cleanly, whatever the coordinates, sizes, order and
// event handlers; the sanitizers and the time-out catch the rest.
#include "fuzz/drawn_files.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/view_calls.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartDrawnFiles();
  (void)fuzz::ViewCallFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Run<>([&] { fuzz::PlayViewCalls(data, size); });
  return 0;
}
