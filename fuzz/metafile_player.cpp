// The metafile picture: its header, then the player drawing every record onto
// a small bitmap, stretched and mirrored, so damaged records reach every
// drawing operation, under the program's own work budget: a few bytes may
// ask for millions of points, and each is to cost what the program allows.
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
    for (const TRect& dest : {Rect(0, 0, 48, 32), Rect(40, 30, 2, 3)}) PlayMetafile(bmp.Canvas(), metafile.Data(), dest);
  });
  return 0;
}
