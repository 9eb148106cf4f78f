// The readers of the PCX, DCX, Targa, icon, cursor, PNM, WBMP, BMP, PNG,
// GIF and TIFF filters behind the I/O component: full loads with the type forced,
// header-only reads, and content detection.
#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterFormatFilters();
  return 0;
}

namespace {

// BMP, PNG and GIF headers may claim up to a gigapixel from a few bytes (legal
// for run-length, deflate and LZW data); such inputs would only stop every
// run at the memory limit, so the full loads of those three skip them.
constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

uint64_t le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool sizesAcceptable(const uint8_t* data, size_t size) {
  // A core header's sizes end at byte 22, the others' at 26.
  if (size >= 22 && data[0] == 'B' && (size >= 26 || le(data + 14, 4) == 12)) {
    const bool core = le(data + 14, 4) == 12;
    const uint64_t w = core ? le(data + 18, 2) : static_cast<uint32_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le(data + 18, 4)))));
    const uint64_t h = core ? le(data + 20, 2) : static_cast<uint32_t>(std::abs(static_cast<int64_t>(static_cast<int32_t>(le(data + 22, 4)))));
    if (w * h > kMaxPixels) return false;
  }
  if (size >= 24 && data[0] == 0x89) {
    const uint64_t w = (le(data + 16, 1) << 24) | (le(data + 17, 1) << 16) | (le(data + 18, 1) << 8) | data[19];
    const uint64_t h = (le(data + 20, 1) << 24) | (le(data + 21, 1) << 16) | (le(data + 22, 1) << 8) | data[23];
    if (w * h > kMaxPixels) return false;
  }
  for (size_t i = 0; data[0] == 'G' && i + 9 <= size; ++i)
    if (data[i] == 0x2C && le(data + i + 5, 2) * le(data + i + 7, 2) > kMaxPixels) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Run<>([&] {
    const bool full = sizesAcceptable(data, size);
    for (TIOFileType type :
         {ioftPcx, ioftDcx, ioftTga, ioftIco, ioftCur, ioftPnm, ioftWbmp, ioftBmp, ioftPng, ioftGif, ioftTiff}) {
      if (full || (type != ioftBmp && type != ioftPng && type != ioftGif && type != ioftIco)) {
        TFuzzStream stream(data, size);
        TIEBitmap bitmap;
        TDudarEzIO io;
        io.AttachBitmap(&bitmap);
        io.LoadFromStreamAs(stream, type);
      }
      TFuzzStream stream(data, size);
      TDudarEzIO io;
      io.ReadInfoFromStreamAs(stream, type);
    }
    TFuzzStream stream(data, size);
    (void)DetectStreamFormat(stream);
  });
  return 0;
}
