// The AVI frame reader: the RIFF walk, the video stream's headers and the
// first frames (uncompressed DIB rows and Motion-JPEG).
#include "fuzz/fuzz_common.h"
#include "fuzz/jpeg_screen.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/avi/avi_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Motion-JPEG frames go through the JPEG library, screened as in the JPEG targets.
  if (!fuzz::JpegSizeAcceptable(data, size)) return 0;
  fuzz::Run<>([&] {
    TFuzzStream stream(data, size);
    TIEAviReader avi;
    if (!avi.Open(stream)) return;
    (void)avi.FrameDelay();
    TIOParamsVals params(nullptr);
    for (int32_t i = 0; i < avi.FrameCount() && i < 4; ++i) {
      TIEBitmap frame;
      (void)avi.ReadFrame(i, frame, params);
    }
  });
  return 0;
}
