// The readers of the PCX, DCX, Targa, icon, cursor, PNM, WBMP, BMP, PNG, GIF
// and TIFF filters behind the I/O component, and content detection. The
// first byte picks one of them, so each input costs one reader's work: a
// header-only read, then a full load with the type forced.
#include <cstdlib>
#include <iterator>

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

// New readers are appended, so the seeds' first bytes keep their reader; the
// value after the last picks content detection.
const TIOFileType kTypes[] = {ioftPcx, ioftDcx, ioftTga, ioftIco, ioftCur, ioftPnm,
                              ioftWbmp, ioftBmp, ioftPng, ioftGif, ioftTiff};

// Pictures above this size are legal (a few header bytes of run-length,
// deflate or LZW data may claim a gigapixel) and only slow every run: the
// full load skips them.
constexpr uint64_t kMaxPixels = uint64_t(1) << 18;

uint64_t le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Sizes the header-only read does not report: every GIF frame, and BMP and
// PNG headers the header reader may refuse before giving their size.
bool sizesAcceptable(const uint8_t* data, size_t size) {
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
  for (size_t i = 0; size > 0 && data[0] == 'G' && i + 9 <= size; ++i)
    if (data[i] == 0x2C && le(data + i + 5, 2) * le(data + i + 7, 2) > kMaxPixels) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const size_t pick = data[0] % (std::size(kTypes) + 1);
  ++data;
  --size;
  bool skipped = false;
  fuzz::Run<>([&] {
    if (pick == std::size(kTypes)) {
      TFuzzStream stream(data, size);
      (void)DetectStreamFormat(stream);
      return;
    }
    const TIOFileType type = kTypes[pick];
    TDudarEzIO io;
    {
      TFuzzStream stream(data, size);
      io.ReadInfoFromStreamAs(stream, type);
    }
    const uint64_t pixels = uint64_t(std::max(io.Params().Width, 0)) * uint64_t(std::max(io.Params().Height, 0));
    if (pixels > kMaxPixels || !sizesAcceptable(data, size)) {
      skipped = true;
      return;
    }
    TFuzzStream stream(data, size);
    TIEBitmap bitmap;
    io.AttachBitmap(&bitmap);
    io.LoadFromStreamAs(stream, type);
  });
  return skipped ? -1 : 0;
}
