#pragma once
// Raw bytes of one TIFF directory kept with the picture parameters, so that
// tags the library does not interpret (the maker note) survive a round trip.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/classes.h"

// One 12-byte directory entry as stored in the file.
#pragma pack(push, 1)
struct TTIFFEntry {
  uint16_t Tag = 0;
  uint16_t FieldType = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;
};
#pragma pack(pop)
static_assert(sizeof(TTIFFEntry) == 12);

class TIETagsHandler : public TObject {
public:
  const char* ClassName() const override { return "TIETagsHandler"; }

  // A 16-bit entry count, the 12-byte entries, then their data.
  TMemoryStream Data;
  bool IntelOrder = true;
  std::vector<TTIFFEntry> Tags;  // the parsed tag table
  int64_t BaseOffset = 0;

  int32_t TagCount() const { return static_cast<int32_t>(Tags.size()); }
  // Reads the count and entries from the start of Data; entries that the data
  // does not hold are not read. An empty stream leaves the table alone.
  void LoadTagTable();
  // Empties the data and the table.
  void Reset();
};
