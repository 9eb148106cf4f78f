// The camera RAW content test and reader: detection runs the test on every
// file no other format claims, so both must be safe and quick on any bytes.
#include "fuzz/fuzz_common.h"
#include "fuzz/jpeg_screen.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/codec_support/jpeg_lib.h"
#include "imaging/raw/camera_raw.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterJpegFormat();  // the CIFF previews are read through it
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz::JpegSizeAcceptable(data, size)) return -1;
  TFuzzStream stream(data, size);
  const int64_t pos = size > 3 ? 3 : 0;
  stream.SetPosition(pos);
  const bool known = IsRawStream(stream);
  if (stream.Position() != pos) fuzz::Unexpected("result", "IsRawStream", "moved the stream position");
  (void)known;
  for (const bool preview : {true, false}) {
    // The reader needs the parameters only, not a whole I/O component.
    TIOParamsVals params(nullptr);
    TIEBitmap bitmap;
    std::atomic<bool> aborting{false};
    TIOProgressRecord progress;
    progress.Aborting = &aborting;
    fuzz::Run<>([&] {
      try {
        ReadRawStream(stream, bitmap, params, preview, progress, RawReadOptionsNow());
      } catch (const EIEJpegException&) {
        // The JPEG library's errors of an embedded JPEG stream.
      } catch (const Exception& e) {
        // The decoder's own failures begin ": ".
        if (e.Message.rfind(": ", 0) != 0) throw;
      }
    });
  }
  return 0;
}
