// The image container's raw stream ("TIEBITMAPRAW"): header, palette, rows and
// the alpha channel, then a save that must load back.
#include "fuzz/fuzz_common.h"
#include "imaging/core/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
