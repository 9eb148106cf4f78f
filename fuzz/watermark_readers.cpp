// The watermark library's own picture readers, each made through the picture
// registry's record of its extension. The first byte picks the extension.
#include <iterator>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "watermark/decoders.h"
#include "watermark/picture_formats.h"
#include "watermark/picture_reader.h"

namespace {

// Pictures above this size are legal and only slow to fill while fuzzing.
constexpr int64_t kMaxPixels = int64_t(1) << 18;

// New readers are appended, so the seeds' first bytes keep their reader.
const char* const kExtensions[] = {"png", "tif", "eps", "tga", "pcx", "ppm", "gif", "psd",
                                   "sgi", "cel", "psp", "rla", "cut", "pcd"};

// The registry is looked up once, not for every input.
struct Startup {
  TGraphicFactory factories[std::size(kExtensions)];
  Startup() {
    WatermarkLibraryStartup();
    const TFileFormatList* list = FileFormatList();
    for (size_t i = 0; i < std::size(kExtensions); ++i) {
      const int index = list->IndexOfExtension(kExtensions[i]);
      if (index < 0) fuzz::Unexpected("registry", kExtensions[i], "extension not registered");
      factories[i] = list->Extensions()[index]->ClassEntry->PictureClass.Factory;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Startup startup;
  if (size < 1) return -1;
  const size_t pick = data[0] % std::size(kExtensions);
  const char* ext = kExtensions[pick];
  const TGraphicFactory& factory = startup.factories[pick];
  TFuzzStream stream(data + 1, size - 1);
  bool tooLarge = false;
  fuzz::Run<EInvalidGraphic, EReadError, EColorConversionError, EPicCompression, EConvertError>([&] {
    std::unique_ptr<TGraphic> graphic = factory();
    auto* reader = dynamic_cast<TPicFormatsGraphic*>(graphic.get());
    if (reader == nullptr) fuzz::Unexpected("registry", ext, "not a picture reader");
    // The EPS reader finds its TIFF behind a header of its own.
    if (std::string_view(ext) != "eps" && reader->ReadImageProperties(stream, 0)) {
      const int64_t pixels = int64_t(reader->GetImageProperties().Width) * reader->GetImageProperties().Height;
      tooLarge = pixels > kMaxPixels;
    }
    if (tooLarge) return;
    stream.SetPosition(0);
    reader->LoadFromStream(stream);
    if (reader->Empty()) return;
    (void)reader->PixelColor(reader->Width() - 1, reader->Height() - 1);
  });
  return tooLarge ? -1 : 0;
}
