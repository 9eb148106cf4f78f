// The metafile picture: its header, then the player drawing every record onto
// a small bitmap, stretched and mirrored, so damaged records reach every
// drawing operation, under the program's own work budget: a few bytes may
// ask for millions of points, and each is to cost what the program allows.
// With FUZZ_PROGRAM_BUDGET set the picture is drawn as the batch draws a
// source metafile instead: at the size its header gives, held to the longest
// side the program draws, onto a canvas of that size with its budget.
#include "fuzz/fuzz_common.h"
#include "platform/metafile_player.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzz::ProgramBudget();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  fuzz::Run<EInvalidGraphic>([&] {
    TMetafile metafile;
    metafile.LoadFromStream(stream);
    if (fuzz::ProgramBudget()) {
      int64_t w = metafile.Width(), h = metafile.Height();
      if (w <= 0 || h <= 0) return;
      FitMetafileSize(w, h, kMetafileMaxSide);
      TBitmap picture;
      (void)DrawMetafilePicture(metafile.Data(), picture, int(w), int(h), clWhite, true);
      return;
    }
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(48, 32);
    for (const TRect& dest : {Rect(0, 0, 48, 32), Rect(40, 30, 2, 3)}) PlayMetafile(bmp.Canvas(), metafile.Data(), dest);
  });
  return 0;
}
