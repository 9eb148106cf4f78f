// The metafile picture: its header, then the player drawing every record onto
// a small bitmap, stretched and mirrored, so damaged records reach every
// drawing operation. A small work budget keeps each input quick: a few bytes
// may ask for millions of points.
#include "fuzz/fuzz_common.h"
#include "platform/metafile_player.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::LowerMetafileBudget();
  return 0;
}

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
