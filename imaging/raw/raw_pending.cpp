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

void canon_compressed_load_raw(TRawContext&) { notBuilt("canon_compressed_load_raw()"); }
void nikon_compressed_load_raw(TRawContext&) { notBuilt("nikon_compressed_load_raw()"); }
void radc_load_raw(TRawContext&) { notBuilt("radc_load_raw()"); }
void kodak_dc120_jpeg_load_raw(TRawContext&) { notBuilt("kodak_dc120_jpeg_load_raw()"); }
void kodak_65000_load_raw(TRawContext&) { notBuilt("kodak_65000_load_raw()"); }
void kodak_65000_yuv_load_raw(TRawContext&) { notBuilt("kodak_65000_yuv_load_raw()"); }
void sony_f828_load_raw(TRawContext&) { notBuilt("sony_f828_load_raw()"); }
void foveon_tree_load_raw(TRawContext&) { notBuilt("foveon_tree_load_raw()"); }
void foveon_interpolate(TRawContext&) { notBuilt("foveon_interpolate()"); }

// CIFF files get no preview, names or maker notes from here yet.
void FindRawPreviews(TStream&, TIOParamsVals&) {}
