// The objects stream: detection, the picture table and the object records of
// every version; what was read must write and read back with as many objects,
// and draws into a small picture as the batch draws it.
#include "fuzz/fuzz_common.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "imaging/view/vect/objects.h"

// The pictures of the table are PNG (or BMP) files read by the I/O filters.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IERegisterFormatFilters();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  fuzz::Run<>([&] {
    (void)IsObjectsStream(stream);
    (void)IsLayersAndObjectsStream(stream);
    TDudarEzVect view;
    if (!view.LoadObjectsFromStream(stream)) return;
    (void)view.ObjectsExtent();
    TIEBitmap picture(48, 32, ie24RGB);
    picture.Fill(clWhite);
    view.RenderObjectsToBitmap(picture, true);
    TMemoryStream out;
    view.SaveObjectsToStream(out);
    out.SetPosition(0);
    TDudarEzVect back;
    if (!back.LoadObjectsFromStream(out) || back.ObjectCount() != view.ObjectCount())
      fuzz::Unexpected("round trip", "LoadObjectsFromStream", "written objects do not read back");
  });
  return 0;
}
