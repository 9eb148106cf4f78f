// The metafile picture: its header, then the player drawing every record onto
// a small bitmap, stretched and mirrored, so damaged records reach every
// drawing operation.
#include "fuzz/fuzz_common.h"
#include "platform/metafile_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  fuzz::Run<EInvalidGraphic>([&] {
    TMetafile metafile;
    metafile.LoadFromStream(stream);
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(48, 32);
    bmp.Canvas().StretchDraw(Rect(0, 0, 48, 32), metafile);
    bmp.Canvas().StretchDraw(Rect(40, 30, 2, 3), metafile);
  });
  return 0;
}
