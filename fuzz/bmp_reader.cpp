// The platform BMP reader (uncompressed and RLE), then every use a loaded
// bitmap must survive: pixel reads through the palette, a format change and a
// save that loads again.
#include "fuzz/fuzz_common.h"
#include "platform/graphics.h"

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// An RLE picture may claim any size from a few bytes; those above 16
// megapixels only spend the run's memory and time (the reader's known
// behaviour), so they are skipped.
bool HugeRle(const uint8_t* data, size_t size) {
  if (size < 34 || U32(data + 14) < 40) return false;
  const uint32_t compression = U32(data + 30);
  if (compression != 1 && compression != 2) return false;
  const int64_t w = static_cast<int32_t>(U32(data + 18)), h = static_cast<int32_t>(U32(data + 22));
  return w > 0 && h > 0 && w * h > (int64_t(1) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (HugeRle(data, size)) return -1;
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
