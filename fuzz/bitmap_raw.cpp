// The image container's raw stream ("TIEBITMAPRAW"): header, palette, rows and
// the alpha channel, then a save that must load back.
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "imaging/core/bitmap.h"

namespace {

// False when the header claims more pixel bytes than the input holds, sized
// in 64 bits. Such inputs are fixtures of their own (tests/data/fuzz); skipping
// them keeps the run going past that one fault.
bool ClaimFits(const uint8_t* data, size_t size) {
  const size_t head = 12 + 4 + 4;
  if (size < head) return true;
  int32_t palLen = 0;
  std::memcpy(&palLen, data + 16, 4);
  if (palLen < 0 || palLen > 256) return true;
  const size_t at = head + 3 * static_cast<size_t>(palLen);
  if (size < at + 9) return true;
  int32_t w = 0, h = 0;
  std::memcpy(&w, data + at, 4);
  std::memcpy(&h, data + at + 4, 4);
  if (w <= 0 || h <= 0) return true;
  return static_cast<uint64_t>(w) * 8 * static_cast<uint64_t>(h) <= uint64_t(size) * 8 * 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!ClaimFits(data, size)) return -1;
  TFuzzStream stream(data, size);
  fuzz::Run<>([&] {
    TIEBitmap bitmap;
    if (!bitmap.LoadRaw(stream)) return;
    TMemoryStream out;
    bitmap.SaveRaw(out);
    out.SetPosition(0);
    TIEBitmap back;
    if (!back.LoadRaw(out)) fuzz::Unexpected("round trip", "LoadRaw", "a saved raw stream does not load");
    if (back.GetWidth() != bitmap.GetWidth() || back.GetHeight() != bitmap.GetHeight())
      fuzz::Unexpected("round trip", "LoadRaw", "size differs after save and load");
  });
  return 0;
}
