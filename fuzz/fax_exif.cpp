// The CCITT fax decoders (modified Huffman, Group 3 1-D and 2-D, Group 4 in
// both bit orders), the EXIF block reader and the TIFF annotation parser.
#include <vector>

#include "fuzz/fuzz_common.h"
#include "imaging/io/codecs/ccitt_codec.h"
#include "imaging/io/metadata/exif_block.h"
#include "imaging/io/metadata/annotations.h"
#include "imaging/io/io_params.h"
#include "imaging/io/formats/tiff_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const bool hooks = (IEInstallTiffHooks(), true);
  (void)hooks;
  const uint8_t mode = data[0];
  const int32_t width = 1 + ((data[1] | (data[2] << 8)) % 4096);
  // The body is copied so that the sanitizer sees reads past its end.
  const std::vector<uint8_t> body(data + 3, data + size);
  fuzz::Run<>([&] {
    switch (mode % 4) {
      case 0:
      case 1: {
        const size_t rb = static_cast<size_t>(width + 7) / 8;
        std::vector<uint8_t> row(rb), ref(rb, 0xFF);
        int64_t pos = 0;
        const int32_t fill = 1 + (mode >> 7);
        for (int y = 0; y < 64; ++y) {
          const int64_t next = (mode % 4 == 0) ? DecodeCcittRow2D(row, body, (mode >> 6) & 1, fill, pos, ref, width)
                                               : DecodeCcittRow1D(row, body, fill, pos, width);
          if (next < 0) break;  // a lost row
          if (next < pos) fuzz::Unexpected("result", "fax decoder", "bit position went back");
          pos = next;
        }
        if (DecodeCcittHuffmanRow(row, body, fill, width) > static_cast<int64_t>(body.size()) + 4)
          fuzz::Unexpected("result", "DecodeCcittHuffmanRow", "used more bytes than given");
        break;
      }
      case 2: {
        TIOParamsVals params(nullptr);
        std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
        block.insert(block.end(), body.begin(), body.end());
        ReadExifBlock(block.data(), static_cast<int64_t>(block.size()), params);
        break;
      }
      default: {
        TIEImagingAnnot annot;
        annot.LoadFromTiffBlock(body);
        annot.SaveToTiffBlock();
      }
    }
  });
  return 0;
}
