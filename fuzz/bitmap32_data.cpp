// The 32-bit bitmap's stored "Data" property (sizes and pixels from the
// stream), a write that must read back equal, and the clipped sub-pixel reads
// at the edges of whatever size was read.
#include "fuzz/fuzz_common.h"
#include "watermark/bitmap32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  fuzz::Run<EReadError>([&] {
    TBitmap32 bmp;
    bmp.ReadData(stream);
    if (bmp.Empty()) return;
    const int w = bmp.Width(), h = bmp.Height();
    (void)bmp.PixelAtClipped(w, h);
    (void)bmp.PixelAt256Clipped((w - 1) * 256 + 255, (h - 1) * 256 + 255);
    (void)bmp.PixelAtWrapped(-1, -1);
    TMemoryStream out;
    bmp.WriteData(out);
    out.SetPosition(0);
    TBitmap32 back;
    back.ReadData(out);
    if (!back.SameContent(bmp)) fuzz::Unexpected("round trip", "TBitmap32", "content differs after write and read");
  });
  return 0;
}
