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
  TMemoryStream& GetData() { return data_; }
  const TMemoryStream& GetData() const { return data_; }
  // The byte order of the count, the entries and their data (Intel after
  // creation and after Reset).
  bool GetIntelOrder() const { return intelOrder_; }
  void SetIntelOrder(bool intel) { intelOrder_ = intel; }
  // The parsed tag table, entries as stored.
  const std::vector<TTIFFEntry>& GetTags() const { return tags_; }
  int32_t TagCount() const { return static_cast<int32_t>(tags_.size()); }
  int64_t GetBaseOffset() const { return baseOffset_; }
  // Reads the count and entries from the start of Data; entries that the data
  // does not hold are not read. An empty stream leaves the table alone.
  void LoadTagTable();
  // Empties the data and the table.
  void Reset();

private:
  TMemoryStream data_;
  bool intelOrder_ = true;
  std::vector<TTIFFEntry> tags_;
  int64_t baseOffset_ = 0;
};
