#pragma once
// JPEG application and comment markers kept as raw payloads (replayed by the
// JPEG writer), and the IPTC datasets of a picture with the parser and builder
// of the IPTC byte block (bare, or wrapped in a Photoshop image resource).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/classes.h"

// The largest payload a JPEG segment can carry: its 16-bit length field counts
// itself too.
inline constexpr int IEMaxMarkerPayload = 65533;

inline constexpr uint8_t IEMarkerAPP0 = 0xE0;
inline constexpr uint8_t IEMarkerAPP1 = 0xE1;
inline constexpr uint8_t IEMarkerAPP2 = 0xE2;
inline constexpr uint8_t IEMarkerAPP13 = 0xED;
inline constexpr uint8_t IEMarkerAPP14 = 0xEE;
inline constexpr uint8_t IEMarkerCOM = 0xFE;

class TIEMarkerList : public TObject {
public:
  TIEMarkerList() = default;
  ~TIEMarkerList() override { Clear(); }
  TIEMarkerList(const TIEMarkerList&) = delete;
  TIEMarkerList& operator=(const TIEMarkerList&) = delete;
  const char* ClassName() const override { return "TIEMarkerList"; }

  void Assign(const TIEMarkerList& source);

  int GetCount() const { return static_cast<int>(MarkerTypes.size()); }
  // Address of the payload (nullptr for an empty one). Indexes out of range
  // raise EListError like the class-library list.
  uint8_t* GetMarkerData(int index) const;
  uint8_t GetMarkerType(int index) const;
  int GetMarkerLength(int index) const;
  TMemoryStream& GetMarkerStream(int index) const;

  int FindMarkerType(uint8_t code) const;
  // Copies the payload into a new marker at the end and returns its index;
  // a payload that no JPEG segment can hold (above IEMaxMarkerPayload bytes, or
  // a negative length) is refused with -1 and the list is unchanged.
  int AppendMarker(uint8_t code, const void* data, int64_t length);
  // Puts a new payload and code at index; refused (false, nothing changed) on
  // the same lengths as AppendMarker.
  bool ReplaceMarker(int index, uint8_t code, const void* data, int64_t length);
  void RemoveMarker(int index);
  void Clear();

  // Order used before writing: by code; split ICC profile chunks (APP2
  // "ICC_PROFILE") by their sequence number.
  int CompareMarkers(int i, int j) const;
  void ExchangeMarkers(int i, int j);
  // Ascending code order (equal codes keep their order), then each later
  // EXIF APP1 block exchanged into the first APP1's place, so that an EXIF
  // block (of several, the last) comes before every other APP1.
  void ArrangeMarkers();

private:
  void checkIndex(int index) const;

  // Same index in both; changed only through the members above, so a code
  // and its payload never part.
  std::vector<std::unique_ptr<TMemoryStream>> MarkerStreams;
  std::vector<uint8_t> MarkerTypes;
};

// True when the payload, read as a zero-terminated text, is exactly "Exif".
bool IEIsExifPayload(const uint8_t* data, int64_t length);
// True for an APP2 payload that is a chunk of a split ICC profile.
bool IEIsIccChunkPayload(const uint8_t* data, int64_t length);

struct TIEIPTCEntry {
  int32_t RecordNumber = 0;
  int32_t DatasetNumber = 0;
  int32_t DataLength = 0;
};

class TIEIPTCInfoList : public TObject {
public:
  TIEIPTCInfoList() = default;
  ~TIEIPTCInfoList() override = default;
  TIEIPTCInfoList(const TIEIPTCInfoList&) = delete;
  TIEIPTCInfoList& operator=(const TIEIPTCInfoList&) = delete;
  const char* ClassName() const override { return "TIEIPTCInfoList"; }

  void Assign(const TIEIPTCInfoList& source);

  int GetCount() const { return static_cast<int>(Entries.size()); }
  int GetRecordNumber(int index) const;
  int GetDatasetNumber(int index) const;
  int GetDataLength(int index) const;
  const uint8_t* GetData(int index) const;  // nullptr for an empty dataset
  std::string GetString(int index) const;   // the data bytes as 8-bit text
  // Index of the first dataset record:dataset, -1 when absent.
  int IndexOf(int record, int dataset) const;

  // Appends a copy of the data; returns the new index.
  int AddDataset(int record, int dataset, int length, const void* data);
  void Clear();

  // The IPTC byte block; empty when the list holds no datasets.
  std::vector<uint8_t> BuildBlock(bool wrap) const;
  // Replaces the list with the datasets found in the block; true when at least
  // one dataset was added. Never raises.
  bool ParseBlock(const void* buffer, int64_t length);

  // Set by every change of the datasets, cleared by a parse; a writer
  // rebuilds the block only when it is set.
  bool IsModified() const { return Modified; }
  void SetModified(bool modified) { Modified = modified; }

private:
  // Same index in both; an entry's length is its value's size.
  std::vector<TIEIPTCEntry> Entries;
  std::vector<std::vector<uint8_t>> Values;
  bool Modified = false;
};
