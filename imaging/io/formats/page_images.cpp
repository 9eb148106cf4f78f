/*
 * Prepares pictures for page documents: it brings a bitmap to 1-bit or 24-bit RGB, then yields its
 * rows raw, CCITT-coded or run-length-coded as byte vectors. Both row loops report progress and
 * check a watch on the bitmap after each row. Failures travel as EWriteError, which the I/O entry
 * point turns into an abort on the progress record.
 */
#include "imaging/io/formats/page_images.h"

#include <cstring>
#include <string>

#include "imaging/core/utils.h"
#include "imaging/io/codecs/ccitt_codec.h"

// The result is either bitmap itself or the copy made through holder, so keep holder as long as
// the result is in use. params is changed to match the picture returned.
TIEBitmap& IEPagePicture(TIEBitmap& bitmap, TIOParamsVals& params, std::unique_ptr<TIEBitmap>& holder,
                         const char* format) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) throw EWriteError(std::string(format) + ": empty picture");
  TIEBitmap* picture = &bitmap;
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB)
    picture = IEConvertedCopy(bitmap, ie24RGB, holder);
  const bool bilevel = picture->PixelFormat() == ie1g;
  params.BitsPerSample = bilevel ? 1 : 8;
  params.SamplesPerPixel = bilevel ? 1 : 3;
  return *picture;
}

void IECheckPaperSize(int32_t width, int32_t height, int32_t most, const char* format) {
  if (width < 1 || height < 1 || width > most || height > most)
    throw EWriteError(std::string(format) + ": paper size out of range");
}

std::vector<uint8_t> EncodeCcittPicture(TIEBitmap& bitmap, int32_t k, TIOProgressRecord& progress,
                                        const char* format) {
  const TPictureWatch watch(bitmap, format);
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // Negative k selects G4 rows; zero and positive k both select G3.
  const auto encodeRow = k < 0 ? EncodeCcittG4Row : EncodeCcittG3Row;
  TMemoryStream memory;
  TCcittEncodeState state;
  for (int32_t y = 0; y < h; ++y) {
    encodeRow(bitmap.Scanline(y), w, memory, 1, state);
    IEReportPageRow(progress, watch, y, h);
  }
  // The closing call with a null row must precede the copy below, so that anything it writes is
  // included.
  encodeRow(nullptr, w, memory, 1, state);
  std::vector<uint8_t> coded = IEMemoryStreamBytes(memory);
  // Zero-pads to a multiple of four: 5 bytes become 8, while 8 stay 8.
  coded.resize((coded.size() + 3) / 4 * 4, 0);
  return coded;
}

void IEReportPageRow(TIOProgressRecord& progress, const TPictureWatch& watch, int32_t y, int32_t h) {
  // The product is 64-bit because (y + 1) * 100 would overflow int32_t beyond 21,474,836 rows.
  progress.Report(static_cast<int32_t>(static_cast<int64_t>(y + 1) * 100 / h));
  if (const auto why = watch.Changed()) throw EWriteError(*why);
}

std::vector<uint8_t> IEPageRows(TIEBitmap& bitmap, int32_t rowBytes, TIOProgressRecord& progress,
                                const char* format) {
  const int32_t h = bitmap.Height();
  const TPictureWatch watch(bitmap, format);
  std::vector<uint8_t> rows(static_cast<size_t>(static_cast<int64_t>(rowBytes) * h));
  for (int32_t y = 0; y < h; ++y) {
    // Each scanline must hold at least rowBytes readable bytes.
    std::memcpy(rows.data() + static_cast<int64_t>(rowBytes) * y, bitmap.Scanline(y), static_cast<size_t>(rowBytes));
    IEReportPageRow(progress, watch, y, h);
  }
  return rows;
}

std::vector<uint8_t> IEEncodeRunLengthBlock(const uint8_t* data, int64_t count, int64_t limit, const char* format) {
  if (count > limit) throw EWriteError(std::string(format) + ": image data too large to encode");
  // Leaves room for growth on incompressible data: 256 bytes reserve 256 + 2 + 2 = 260.
  std::vector<uint8_t> out(static_cast<size_t>(count + count / 128 + 2));
  out.resize(static_cast<size_t>(IEEncodeRunLength(data, static_cast<int32_t>(count), out.data())));
  return out;
}

void IEWritePageDocumentForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress,
                              void (*write)(TStream&, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&)) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("no picture is attached");
  try {
    write(stream, *io.GetIEBitmap(), io.Params(), progress);
  } catch (const EWriteError& e) {
    progress.Abort(e.Message);
  }
}

std::vector<uint8_t> IEMemoryStreamBytes(TMemoryStream& memory) {
  const auto* data = static_cast<const uint8_t*>(memory.Memory());
  return std::vector<uint8_t>(data, data + memory.Size());
}
