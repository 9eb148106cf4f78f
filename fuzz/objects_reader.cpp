// The objects stream: detection, the picture table and the object records of
// every version; what was read must write and read back with as many objects.
// Then the same bytes as the batch reads them: through the I/O component with
// the view registered (objects alone, or after layers), drawn into the
// picture, memos laid out, under the program's own drawing budget.
#include "fuzz/drawn_files.h"
#include "fuzz/fuzz_common.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/view/vect/objects.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartDrawnFiles(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  fuzz::Run<>([&] {
    (void)IsObjectsStream(stream);
    (void)IsLayersAndObjectsStream(stream);
    TDudarEzVect view;
    if (!view.LoadObjectsFromStream(stream)) return;
    TMemoryStream out;
    view.SaveObjectsToStream(out);
    out.SetPosition(0);
    TDudarEzVect back;
    if (!back.LoadObjectsFromStream(out) || back.ObjectCount() != view.ObjectCount())
      fuzz::Unexpected("round trip", "LoadObjectsFromStream", "written objects do not read back");
  });
  stream.SetPosition(0);
  fuzz::Run<>([&] {
    const TIOFileType type = IsLayersAndObjectsStream(stream) ? ioftLayersObjects : ioftVectObjects;
    TIEBitmap picture;
    TDudarEzIO io;
    io.AttachBitmap(&picture);
    io.LoadFromStreamAs(stream, type);
  });
  return 0;
}
