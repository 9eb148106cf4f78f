#pragma once
// Inside the TIFF writer: the directory builder its writer and the EXIF and
// GPS directories share.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/io/metadata/tags_handler.h"
#include "platform/classes.h"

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
