// The JPEG reader behind the I/O component: the whole load (markers, IPTC,
// EXIF, ICC profile, pixels) with the type forced and by content detection,
// then a header-only pass.
#include "fuzz/fuzz_common.h"
#include "fuzz/jpeg_screen.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/io/formats/jpeg_filter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterJpegFormat();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::JpegSizeAcceptable(data, size)) return -1;
  fuzz::Run<>([&] {
    {
      TFuzzStream stream(data, size);
      TIEBitmap bitmap;
      TDudarEzIO io;
      io.AttachBitmap(&bitmap);
      io.LoadFromStreamAs(stream, ioftJpeg);
    }
    {
      TFuzzStream stream(data, size);
      TIEBitmap bitmap;
      TDudarEzIO io;
      io.AttachBitmap(&bitmap);
      io.Params().NativePixelFormat = true;
      io.LoadFromStream(stream);
    }
    {
      TFuzzStream stream(data, size);
      TDudarEzIO io;
      io.ReadInfoFromStreamAs(stream, ioftJpeg);
    }
  });
  return 0;
}
