// The watermark's JPEG picture (the picture registry's JPEG class).
#include "fuzz/fuzz_common.h"
#include "fuzz/jpeg_screen.h"
#include "watermark/jpeg_picture.h"

// Decodes one input as a TJPEGImage and reads its bottom-right pixel, so that a claimed size
// without pixels behind it shows; EInvalidGraphic is an accepted outcome, and inputs the size
// screen refuses return -1 undecoded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::JpegSizeAcceptable(data, size)) return -1;
  TFuzzStream stream(data, size);
  fuzz::Run<EInvalidGraphic>([&] {
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    if (jpeg.Empty()) return;
    const TBitmap* bmp = jpeg.Bitmap();
    if (bmp == nullptr || bmp->Width() != jpeg.Width() || bmp->Height() != jpeg.Height())
      fuzz::Unexpected("result", "TJPEGImage", "picture size and pixels disagree");
    (void)bmp->PixelColor(bmp->Width() - 1, bmp->Height() - 1);
  });
  return 0;
}
