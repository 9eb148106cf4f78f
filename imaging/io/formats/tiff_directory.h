#pragma once
// The TIFF directory layer: the file header and byte order, the chain of
// image file directories, and the values of their entries. Every TIFF-built
// stream of the library (TIFF pictures, their EXIF and GPS directories, EXIF
// blocks of JPEG and camera RAW files) is read through it.
//
// Offsets inside the file count from the directory's BaseOffset. Nothing here
// trusts the file: values whose data would lie beyond the stream read as
// absent, chains that loop end, and no operation raises.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/metadata/tags_handler.h"
#include "platform/classes.h"

// Field types of directory entries.
enum : uint16_t {
  tftByte = 1, tftAscii = 2, tftShort = 3, tftLong = 4, tftRational = 5, tftSByte = 6, tftUndefined = 7,
  tftSShort = 8, tftSLong = 9, tftSRational = 10, tftFloat = 11, tftDouble = 12
};

// Bytes of one value of a field type (0..12; unknown types count 1).
uint32_t TiffTypeSize(uint16_t fieldType);
// The IPTC tag's variant: as above, but types 10 to 12 count one byte.
uint32_t TiffIptcTypeSize(uint16_t fieldType);

// One loaded directory. Entries are held in machine order; for a Motorola
// file the Value field is the file's four bytes read as one big-endian
// number, so an inline SHORT sits in its high half and a BYTE in its top byte.
struct TTIFFDirectory {
  uint8_t ByteOrderIntel = 1;  // 1 for "II"
  TStream* Stream = nullptr;
  std::vector<TTIFFEntry> Entries;
  uint16_t EntryCount = 0;
  int64_t BaseOffset = 0;

  bool BigEndian() const { return ByteOrderIntel == 0; }
};

// Reads the 8-byte header at `base`: sets the directory's stream, base and
// byte order and gives the first directory's offset. False when the stream is
// too short or starts with neither "II" nor "MM".
bool ReadTiffHeader(TStream& stream, int64_t base, TTIFFDirectory& dir, uint32_t& firstOffset);

// Loads directory number `index` (0-based) of the chain starting at
// `firstOffset` into dir (whose Stream, BaseOffset and ByteOrderIntel are set).
// `count` receives the number of directories walked. Each offset is visited
// once and at most kTiffMaxDirectories are walked, so a looping chain ends.
inline constexpr int32_t kTiffMaxDirectories = 65536;
bool LoadTiffDirectory(TTIFFDirectory& dir, int32_t index, int64_t firstOffset, int32_t& count);
// Loads the single directory at `offset` (an EXIF, GPS or sub-image directory).
bool LoadTiffDirectoryAt(TTIFFDirectory& dir, int64_t offset);

// Index of the first entry with the tag, -1 when absent.
int32_t FindTiffTag(const TTIFFDirectory& dir, uint16_t tag);
// The inline value: SHORT as 16 bits, BYTE as 8 bits, other types the whole
// Value field; `def` when absent.
int64_t GetTiffTagValue(const TTIFFDirectory& dir, uint16_t tag, int64_t def);
int64_t GetTiffInlineValue(const TTIFFDirectory& dir, const TTIFFEntry& entry);
// numerator / denominator (signed; a zero denominator counts as 1); 0 when
// absent, when i >= Count or when the value lies beyond the stream.
double GetTiffRational(const TTIFFDirectory& dir, uint16_t tag);
double GetTiffRationalAt(const TTIFFDirectory& dir, uint16_t tag, uint32_t i);
// Element i of a SHORT or LONG tag; 0 for other types, when absent, or when
// the element lies beyond the stream.
int64_t GetTiffIntegerAt(const TTIFFDirectory& dir, uint16_t tag, uint32_t i);
int64_t GetTiffEntryValueAt(const TTIFFDirectory& dir, const TTIFFEntry& entry, uint32_t i);
// All Count elements (inline value when Count is 1). Empty when absent or
// when the values do not lie wholly inside the stream.
std::vector<int64_t> GetTiffTagArray(const TTIFFDirectory& dir, uint16_t tag);
// Count x type-size raw bytes of the tag (inline ones from the Value field in
// file order). Empty when absent or beyond the stream.
std::vector<uint8_t> GetTiffTagData(const TTIFFDirectory& dir, uint16_t tag);
std::vector<uint8_t> GetTiffEntryData(const TTIFFDirectory& dir, const TTIFFEntry& entry);

// Longest text read from an ASCII or wide-text tag.
inline constexpr uint32_t kTiffMaxText = 1048575;
// Text of an ASCII tag without its trailing zeros; empty when absent, longer
// than kTiffMaxText, or beyond the stream.
std::string ReadTiffAscii(const TTIFFDirectory& dir, uint16_t tag);
// Text held inside the Value field (Count 1 to 4; empty otherwise).
std::string ReadTiffInlineText(const TTIFFDirectory& dir, uint16_t tag);
// UTF-16LE text of a BYTE tag (the XP tags) without trailing zero characters.
std::u16string ReadTiffWideText(const TTIFFDirectory& dir, uint16_t tag);

// "2.2.0.0" from {2, 2, 0, 0} and back (parts that are not numbers give 0).
std::string TiffBytesToDottedText(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> TiffDottedTextToBytes(const std::string& text);

// Copies the directory stored as the data of `tag` (the EXIF maker note) into
// the handler: a 16-bit count, the entries, then their out-of-line data with
// Values pointing into it, all in the file's byte order (handler.GetIntelOrder()).
// Entries whose data lies outside the stream are left out; an unknown field
// type leaves the handler empty.
void CopyTiffDirectoryToTagsHandler(const TTIFFDirectory& dir, uint16_t tag, TIETagsHandler& handler);

// Content tests (the position is restored). IsTiffStream: a TIFF header whose
// first directory loads with ImageWidth and ImageLength. IsTiffCameraRaw: a
// TIFF-built camera RAW file (DNG, CFA or linear raw data, TIFF/EP).
bool IsTiffStream(TStream& stream);
bool IsTiffCameraRaw(TStream& stream);
