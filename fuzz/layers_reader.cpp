// The layers stream: detection, the header and records, raw pictures inflated
// no further than their headers allow; then a write of what was read that
// must read back with as many layers. Then the same bytes as the batch reads
// them: through the I/O component with the view registered, so that pictures
// of other formats (and nested streams) are loaded and the layers merged.
#include <memory>
#include <vector>

#include "fuzz/drawn_files.h"
#include "fuzz/fuzz_common.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/view/layers/layers_stream.h"
#include "imaging/view/view/image_view.h"

namespace {

struct ListTarget : TIELayersReadTarget {
  std::vector<std::unique_ptr<TIELayer>> layers;
  ListTarget() { layers.push_back(std::make_unique<TIELayer>()); }
  void RemoveExtraLayers() override { layers.resize(1); }
  TIELayer& LayerFor(int32_t index) override {
    if (index > 0) layers.push_back(std::make_unique<TIELayer>());
    return *layers.back();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartDrawnFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  fuzz::Run<>([&] {
    (void)IsLayersStream(stream);
    ListTarget target;
    TLayersReadOptions options;
    options.MaxPixels = options.MaxTotalPixels = int64_t(1) << 20;
    std::string reason;
    if (ReadLayersStream(stream, target, options, reason) != lrRead) return;
    std::vector<TIELayer*> layers;
    for (auto& l : target.layers) layers.push_back(l.get());
    TMemoryStream out;
    WriteLayersStream(out, layers, kLayersRawFormat);
    out.SetPosition(0);
    ListTarget back;
    if (ReadLayersStream(out, back, {}, reason) != lrRead || back.layers.size() != target.layers.size())
      fuzz::Unexpected("round trip", "ReadLayersStream", "written layers do not read back");
  });
  // The batch's road: the component reads into its view, which is merged.
  stream.SetPosition(0);
  fuzz::Run<>([&] {
    TDudarEzView view;
    view.SetLegacyBitmap(false);
    TDudarEzIO& io = view.ViewIO();
    io.LoadFromStreamAs(stream, ioftLayers);
    if (io.Aborting()) return;
    // Layers placed far apart make a merged picture beyond the pixel limit:
    // refused, as the batch reports it.
    fuzz::Run<EOutOfMemory>([&] { view.MergeLayers(); });
  });
  return 0;
}
