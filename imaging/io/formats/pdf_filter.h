#pragma once
// PDF 1.4 documents, one page per picture, each picture an image XObject
// fitted into the paper. Written only.
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/formats/pdf_objects.h"
#include "platform/classes.h"

// Adds one page showing the picture. Pictures other than one-bit and 24-bit
// colour are added from a 24-bit copy.
void AddPdfImagePage(TIEPDFDocument& document, TIEBitmap& bitmap, TIOParamsVals& params,
                     TIOProgressRecord& progress);
// Writes the whole file at the stream's position and frees the document; a
// null document does nothing. A failed write raises EWriteError.
void WritePdfDocument(std::unique_ptr<TIEPDFDocument>& document, TStream& stream, TIOParamsVals& params);
// A document of one page.
void WritePdfStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress);

void WritePdfForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);
