// The platform BMP reader (uncompressed and RLE), then every use a loaded
// bitmap must survive: pixel reads through the palette, a format change and a
// save that loads again.
#include "fuzz/fuzz_common.h"
#include "platform/graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  fuzz::Run<EInvalidGraphic>([&] {
    TBitmap bmp;
    bmp.LoadFromStream(stream);
    const int w = bmp.Width(), h = bmp.Height();
    if (w <= 0 || h <= 0) return;
    (void)bmp.PixelColor(0, 0);
    (void)bmp.PixelColor(w - 1, h - 1);
    (void)bmp.TransparentColor();
    // RLE files may legitimately decode to huge pictures from a few bytes;
    // re-encoding those only slows the run down.
    if (static_cast<int64_t>(w) * h > (int64_t(1) << 20)) return;
    TMemoryStream out;
    bmp.SaveToStream(out);
    out.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(out);
    if (back.Width() != w || back.Height() != h) fuzz::Unexpected("round trip", "size", "differs after save and load");
    if (static_cast<int64_t>(w) * h <= 4096) back.SetPixelFormat(pf24bit);
  });
  return 0;
}
