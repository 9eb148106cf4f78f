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

void canon_600_load_raw(TRawContext&) { notBuilt("canon_600_load_raw()"); }
void canon_a5_load_raw(TRawContext&) { notBuilt("canon_a5_load_raw()"); }
void canon_compressed_load_raw(TRawContext&) { notBuilt("canon_compressed_load_raw()"); }
void jpeg_lossless_load_raw(TRawContext&) { notBuilt("jpeg_lossless_load_raw()"); }
void nikon_compressed_load_raw(TRawContext&) { notBuilt("nikon_compressed_load_raw()"); }
void nikon_packed_load_raw(TRawContext&) { notBuilt("nikon_packed_load_raw()"); }
void packed_12_interlaced_load_raw(TRawContext&) { notBuilt("packed_12_interlaced_load_raw()"); }
void packed_10_interlaced_load_raw(TRawContext&) { notBuilt("packed_10_interlaced_load_raw()"); }
void fuji_s2pro_load_raw(TRawContext&) { notBuilt("fuji_s2pro_load_raw()"); }
void fuji_diagonal_load_raw(TRawContext&) { notBuilt("fuji_diagonal_load_raw()"); }
void fuji_f700_load_raw(TRawContext&) { notBuilt("fuji_f700_load_raw()"); }
void rollei_10bit_load_raw(TRawContext&) { notBuilt("rollei_10bit_load_raw()"); }
void phase_one_scrambled_load_raw(TRawContext&) { notBuilt("phase_one_scrambled_load_raw()"); }
void ixpress_16bit_load_raw(TRawContext&) { notBuilt("ixpress_16bit_load_raw()"); }
void packed_12bit_load_raw(TRawContext&) { notBuilt("packed_12bit_load_raw()"); }
void olympus_interlaced_load_raw(TRawContext&) { notBuilt("olympus_interlaced_load_raw()"); }
void packed_10bit_load_raw(TRawContext&) { notBuilt("packed_10bit_load_raw()"); }
void radc_load_raw(TRawContext&) { notBuilt("radc_load_raw()"); }
void kodak_dc120_jpeg_load_raw(TRawContext&) { notBuilt("kodak_dc120_jpeg_load_raw()"); }
void kodak_dc120_shuffled_load_raw(TRawContext&) { notBuilt("kodak_dc120_shuffled_load_raw()"); }
void kodak_65000_load_raw(TRawContext&) { notBuilt("kodak_65000_load_raw()"); }
void kodak_65000_yuv_load_raw(TRawContext&) { notBuilt("kodak_65000_yuv_load_raw()"); }
void sony_f828_load_raw(TRawContext&) { notBuilt("sony_f828_load_raw()"); }
void foveon_tree_load_raw(TRawContext&) { notBuilt("foveon_tree_load_raw()"); }
void foveon_interpolate(TRawContext&) { notBuilt("foveon_interpolate()"); }

// The trees are built by the compressed Canon loader's own tables.
void select_ciff_tables(TRawContext&, uint32_t) {}

// CIFF files get no preview, names or maker notes from here yet.
void FindRawPreviews(TStream&, TIOParamsVals&) {}
