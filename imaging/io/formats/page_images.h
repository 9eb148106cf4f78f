#pragma once
// What the PostScript and PDF writers share: the picture a page shows, and
// its rows and codes as both documents take them.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/formats/picture_watch.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "platform/classes.h"

// The picture a page of PostScript or PDF shows: the picture itself when it
// is one-bit or 24-bit colour, else a 24-bit copy kept in `holder`; its depth
// goes into params. An empty picture raises EWriteError naming `format`.
TIEBitmap& IEPagePicture(TIEBitmap& bitmap, TIOParamsVals& params, std::unique_ptr<TIEBitmap>& holder,
                         const char* format);

// A paper side of no points (or fewer), or longer than `most` points, gives
// no page a reader can show: it raises EWriteError "<format>: paper size out
// of range", before anything of the page is written.
void IECheckPaperSize(int32_t width, int32_t height, int32_t most, const char* format);

// A one-bit picture's rows coded with CCITT Group 4 (k < 0) or Group 3
// two-dimensional (k > 0) codes, padded with zeros to a multiple of 4 bytes.
// The set bits (white) go to the coder as its black, so a CCITTFaxDecode
// filter with /BlackIs1 true gives back the picture's own bits.
std::vector<uint8_t> EncodeCcittPicture(TIEBitmap& bitmap, int32_t k, TIOProgressRecord& progress,
                                        const char* format);

// The progress once row y of h rows is done. A handler that changed the
// picture the rows come from raises EWriteError "<format>: the picture was
// changed by an event handler": no row is read past what it now holds.
void IEReportPageRow(TIOProgressRecord& progress, const TPictureWatch& watch, int32_t y, int32_t h);

// The picture's rows, top first, each `rowBytes` long, as they are stored
// (BGR for colour).
std::vector<uint8_t> IEPageRows(TIEBitmap& bitmap, int32_t rowBytes, TIOProgressRecord& progress,
                                const char* format);

// The run-length code of a block. The encoder counts in 32 bits, and a
// writer may need less: a block longer than `limit` raises EWriteError
// "<format>: image data too large to encode".
std::vector<uint8_t> IEEncodeRunLengthBlock(const uint8_t* data, int64_t count, int64_t limit, const char* format);

// Writes the I/O component's picture as a document of one page with `write`;
// no picture, or a failed write, sets the abort flag.
void IEWritePageDocumentForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress,
                              void (*write)(TStream&, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&));

// A copy of the bytes a memory stream holds.
std::vector<uint8_t> IEMemoryStreamBytes(TMemoryStream& memory);
