#pragma once
// PostScript Level 2 documents with DSC comments, one page per picture, the
// picture fitted into the paper. Written only.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "platform/classes.h"

// Where the page count line and the end of the last page lie in the stream.
struct TIEPsPositions {
  int64_t PagesLine = 0;
  int64_t End = 0;
};

// Writes the header; the record follows the document while pages are added.
std::unique_ptr<TIEPsPositions> WritePsHeader(TStream& stream, TIOParamsVals& params);
// Adds one page after the last and counts it in the header. The stream must
// be readable as well.
void AppendPsPage(TIEPsPositions& positions, TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                  TIOProgressRecord& progress);
// Writes the trailer at the end of the last page and frees the record; a
// null record does nothing.
void WritePsTrailer(std::unique_ptr<TIEPsPositions>& positions, TStream& stream);
// Header, one page and trailer. Pictures other than one-bit and 24-bit colour
// are written from a 24-bit copy. A failed write raises EWriteError.
void WritePsStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress);

// "%%Pages: " and the count padded with spaces to 6 characters.
std::string FormatPsPageCount(int32_t count);

void WritePsForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
