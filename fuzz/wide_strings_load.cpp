// Wide string-list loading: byte-order mark detection, UTF-16 (both orders),
// UTF-8 and the 8-bit code pages, then the name/value lookups over the lines.
#include <string>

#include "fuzz/fuzz_common.h"
#include "unicode/wide_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the path so one corpus drives all of them.
  const uint8_t mode = size > 0 ? data[0] : 0;
  TFuzzStream stream(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  fuzz::Run<EReadError, EConvertError>([&] {
    TWdxStringList list;
    switch (mode % 4) {
      case 0: list.LoadFromStream(stream); break;
      case 1: list.LoadFromStreamBOM(stream, false); break;
      case 2: list.AnsiStrings().LoadFromStream(stream, 1252); break;
      default: list.AnsiStrings().LoadFromStream(stream, 65001); break;
    }
    const int n = list.Count();
    for (int i = 0; i < n && i < 64; ++i) {
      const std::u16string name = list.NameAt(i);
      (void)list.IndexOfName(name);
      (void)list.IndexOf(list[i]);
    }
    // Saving what was read must work for anything that was read.
    TMemoryStream out;
    list.SaveToStream(out);
    out.SetPosition(0);
    TWdxStringList back;
    back.LoadFromStream(out);
    if (back.Count() != n) fuzz::Unexpected("round trip", "line count", "differs after save and load");
  });
  return 0;
}
