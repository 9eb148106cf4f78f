// The readers of the PCX, DCX, Targa, icon, cursor, PNM, WBMP and TIFF filters
// behind the I/O component: full loads with the type forced, header-only
// reads, and content detection.
#include "fuzz/fuzz_common.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (FileFormatRegistry.empty()) BuildFormatRegistry();
  IERegisterFormatFilters();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Run<>([&] {
    for (TIOFileType type : {ioftPcx, ioftDcx, ioftTga, ioftIco, ioftCur, ioftPnm, ioftWbmp, ioftTiff}) {
      {
        TFuzzStream stream(data, size);
        TIEBitmap bitmap;
        TDudarEzIO io;
        io.AttachBitmap(&bitmap);
        io.LoadFromStreamAs(stream, type);
      }
      TFuzzStream stream(data, size);
      TDudarEzIO io;
      io.ReadInfoFromStreamAs(stream, type);
    }
    TFuzzStream stream(data, size);
    (void)DetectStreamFormat(stream);
  });
  return 0;
}
