#pragma once
// The TIFF writer: one picture as an image file directory with its strips,
// written as a new single-page TIFF or inserted as a page into an existing
// Intel-order TIFF. Also the directory builder the EXIF and GPS directories
// use, and PackBits row coding.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "platform/byte_reader.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/load_settings.h"
#include "imaging/io/metadata/tags_handler.h"
#include "platform/classes.h"

// Values of TIOParamsVals::TiffCompression.
enum : uint8_t {
  tcNone = 0, tcCcittHuffman = 1, tcG3Fax1D = 2, tcG3Fax2D = 3, tcG4Fax = 4, tcLzw = 5, tcOldJpeg = 6, tcJpeg = 7,
  tcPackBits = 8, tcZip = 9, tcDeflate = 10
};

// (numerator, denominator) of a non-negative value: the denominator starts at
// 1,000,000 and drops by tens while the numerator would pass 2,147,483,640.
// The denominator stays at least 1 and the numerator is clamped, so the
// result is never 0/0.
struct TTiffRational {
  uint32_t Numerator = 0, Denominator = 1;
};
TTiffRational FloatToTiffRational(double value);
// The same for a value of either sign (a SRATIONAL): the magnitude's
// fraction with the value's sign on the numerator.
struct TTiffSRational {
  int32_t Numerator = 0, Denominator = 1;
};
TTiffSRational FloatToTiffSRational(double value);

struct TTiffWriteOptions {
  // Offsets count from the stream's start instead of from the TIFF header
  // (a TIFF behind the library's stream header is read that way).
  bool absoluteOffsets = false;
  // Rows written as CMYK or Lab go through its routine.
  TIEColourSettings colour = {};
};

// Writes the picture (bitmap may be null: the EXIF or resolution tags alone).
// insert clear: a new TIFF at the stream's position, result 1. insert set:
// the stream must hold an Intel-order TIFF from its start; the new directory
// is appended at its end and linked in as page params.TiffImageIndex; the
// result is the page count after the insertion. A failure sets the abort
// flag (result 0 when nothing was written).
int32_t WriteTiffStream(TStream& stream, bool insert, TIEBitmap* bitmap, TIOProgressRecord& progress,
                        TIOParamsVals& params, const TTiffWriteOptions& options = {});

// PackBits coding of one row.
void EncodePackBitsRow(std::span<const uint8_t> row, TByteWriter& out);

// The writer as the I/O component calls it (its row of the format table).
void WriteTiffForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress);

// Installs the TIFF hooks this unit serves when none is installed: the LZW
// encoder, the fax row decoder and the EXIF fields of the reader, the EXIF
// block reader and builder of the JPEG filter.
void IEInstallTiffHooks();
