// The platform ICO reader: directory, embedded bitmaps with their AND masks,
// then a save that must load again.
#include "fuzz/fuzz_common.h"
#include "platform/graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  fuzz::Run<EInvalidGraphic>([&] {
    TIcon icon;
    icon.LoadFromStream(stream);
    if (icon.Empty()) return;
    const TBitmap* img = icon.Image();
    if (img != nullptr && img->Width() > 0 && img->Height() > 0)
      (void)img->PixelColor(img->Width() - 1, img->Height() - 1);
    if (img != nullptr && static_cast<int64_t>(img->Width()) * img->Height() > (int64_t(1) << 20)) return;
    TMemoryStream out;
    icon.SaveToStream(out);
    out.SetPosition(0);
    TIcon back;
    back.LoadFromStream(out);
  });
  return 0;
}
