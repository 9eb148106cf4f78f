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

// The entries of one directory under construction. Out-of-line data goes to
// the stream as each entry is made; offsets count from `base` (the TIFF
// header's position). Every block of data starts at an even offset.
class TTiffTagList {
public:
  TTiffTagList(TStream& stream, int64_t base) : stream_(stream), base_(base) {}

  void Long(uint16_t tag, uint32_t v);
  void Short(uint16_t tag, uint16_t v);
  void Byte(uint16_t tag, uint8_t v);
  // Inline text of at most 4 characters, Count = its length (no zero).
  void InlineAscii(uint16_t tag, const std::string& text);
  void InlineBytes(uint16_t tag, std::span<const uint8_t> bytes);
  void Rational(uint16_t tag, uint32_t numerator, uint32_t denominator);
  void Rational(uint16_t tag, double value) { Rationals(tag, std::span<const double>(&value, 1)); }
  void Rationals(uint16_t tag, std::span<const double> values);
  void SRational(uint16_t tag, double value);
  // Nothing for an empty text; otherwise the text and its terminating zero,
  // inline when they fit 4 bytes.
  void Ascii(uint16_t tag, const std::string& text);
  // UNDEFINED bytes (EXIF versions, one-byte EXIF codes).
  void Undefined(uint16_t tag, std::span<const uint8_t> bytes);
  void Shorts(uint16_t tag, std::span<const uint16_t> values);
  void Longs(uint16_t tag, std::span<const uint32_t> values);
  // UTF-16LE text and one zero character as BYTE data (the XP tags).
  void Wide(uint16_t tag, const std::u16string& text);
  // Data of any type: inline when it fits 4 bytes, else out of line.
  void Data(uint16_t tag, uint16_t type, uint32_t count, std::span<const uint8_t> bytes);
  // An entry whose value is set later (an offset).
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
  void Remove(uint16_t tag);

  // Makes the stream position even (relative to base) and returns it.
  uint32_t Align();
  uint32_t Offset() { return static_cast<uint32_t>(stream_.Position() - base_); }
  // Writes the directory (entries sorted by tag) at the next even offset and
  // returns that offset.
  uint32_t WriteDirectory(uint32_t nextOffset);
  const std::vector<TTIFFEntry>& Entries() const { return entries_; }
  TStream& Stream() { return stream_; }
  int64_t Base() const { return base_; }

private:
  TStream& stream_;
  int64_t base_;
  std::vector<TTIFFEntry> entries_;
};

struct TTiffWriteOptions {
  // Offsets count from the stream's start instead of from the TIFF header
  // (a TIFF behind the library's stream header is read that way).
  bool absoluteOffsets = false;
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
