// Loaders and steps of the compressed formats, Foveon sensors and CIFF
// previews that this decoder does not have yet. A file that needs one is
// recognised but fails its decode with the decoder's error.
#include "imaging/raw/raw_decoder.h"
#include "platform/sysutils.h"

namespace {
[[noreturn]] void notBuilt(const char* routine) {
  throw Exception(std::string(": Unsupported raw format in ") + routine);
}
}  // namespace

void foveon_interpolate(TRawContext&) { notBuilt("foveon_interpolate()"); }
