/*
 * Keeps the markers of a JPEG file as a list of codes and payload streams, and translates IPTC
 * datasets to and from their binary block. Both classes hold parallel containers, MarkerStreams
 * with MarkerTypes and Entries with Values, whose items belong together by index, so each change
 * must be made to both. ArrangeMarkers puts the markers into order through CompareMarkers. In the
 * IPTC part, ParseBlock fills the list through AddDataset and BuildBlock writes it out again,
 * either bare or wrapped as a Photoshop resource.
 */
#include "imaging/io/metadata/jpeg_markers.h"

#include "platform/byte_reader.h"

#include <algorithm>
#include <cstring>
#include <numeric>

// ---------------------------------------------------------------------------
// Marker list
// ---------------------------------------------------------------------------

bool IEIsExifPayload(const uint8_t* data, int64_t length) {
  // Only the zero-terminated text counts: "Exif" 0 followed by anything.
  return data != nullptr && length >= 5 && std::memcmp(data, "Exif", 5) == 0;
}

bool IEIsIccChunkPayload(const uint8_t* data, int64_t length) {
  // The 12 compared bytes include the closing zero. Two more must follow, the chunk's sequence
  // number and the chunk count, so the shortest accepted payload has 14 bytes and CompareMarkers
  // may read byte 12.
  return data != nullptr && length > 13 && std::memcmp(data, "ICC_PROFILE", 12) == 0;
}

void TIEMarkerList::checkIndex(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format(rtl_msg::ListIndexError, index));
}

void TIEMarkerList::Assign(const TIEMarkerList& source) {
  // Without this test, Clear would destroy the markers that are about to be copied.
  if (&source == this) return;
  Clear();
  for (int i = 0; i < source.GetCount(); ++i)
    AppendMarker(source.GetMarkerType(i), source.GetMarkerData(i), source.GetMarkerLength(i));
}

uint8_t* TIEMarkerList::GetMarkerData(int index) const {
  checkIndex(index);
  return static_cast<uint8_t*>(MarkerStreams[index]->Memory());
}

uint8_t TIEMarkerList::GetMarkerType(int index) const {
  checkIndex(index);
  return MarkerTypes[index];
}

int TIEMarkerList::GetMarkerLength(int index) const {
  checkIndex(index);
  return static_cast<int>(MarkerStreams[index]->Size());
}

TMemoryStream& TIEMarkerList::GetMarkerStream(int index) const {
  checkIndex(index);
  return *MarkerStreams[index];
}

int TIEMarkerList::FindMarkerType(uint8_t code) const {
  for (int i = 0; i < GetCount(); ++i)
    if (MarkerTypes[i] == code) return i;
  return -1;
}

// Makes a stream with its own copy of the bytes, rewound for reading. Null data or a length of
// zero gives an empty stream, so a marker without payload still has one.
static std::unique_ptr<TMemoryStream> NewPayload(const void* data, int64_t length) {
  auto ms = std::make_unique<TMemoryStream>();
  if (length > 0 && data != nullptr) {
    ms->WriteBuffer(data, length);
    ms->SetPosition(0);
  }
  return ms;
}

int TIEMarkerList::AppendMarker(uint8_t code, const void* data, int64_t length) {
  // A payload too long for one marker segment is refused before either list changes; the caller
  // sees -1 instead of an index.
  if (length < 0 || length > IEMaxMarkerPayload) return -1;
  auto ms = NewPayload(data, length);
  MarkerStreams.push_back(std::move(ms));
  MarkerTypes.push_back(code);
  return GetCount() - 1;
}

bool TIEMarkerList::ReplaceMarker(int index, uint8_t code, const void* data, int64_t length) {
  // A bad index raises, while a bad length only answers false and keeps the old marker.
  checkIndex(index);
  if (length < 0 || length > IEMaxMarkerPayload) return false;
  MarkerStreams[index] = NewPayload(data, length);
  MarkerTypes[index] = code;
  return true;
}

void TIEMarkerList::RemoveMarker(int index) {
  checkIndex(index);
  MarkerStreams.erase(MarkerStreams.begin() + index);
  MarkerTypes.erase(MarkerTypes.begin() + index);
}

void TIEMarkerList::Clear() {
  MarkerStreams.clear();
  MarkerTypes.clear();
}

// Orders by marker code, and two ICC chunks by the sequence number in byte 12. A negative result
// puts i first, zero leaves the order to the stable sort.
int TIEMarkerList::CompareMarkers(int i, int j) const {
  const int ci = GetMarkerType(i), cj = GetMarkerType(j);
  if (ci == IEMarkerAPP2 && cj == IEMarkerAPP2) {
    const uint8_t* pi = GetMarkerData(i);
    const uint8_t* pj = GetMarkerData(j);
    if (IEIsIccChunkPayload(pi, GetMarkerLength(i)) && IEIsIccChunkPayload(pj, GetMarkerLength(j)))
      return static_cast<int>(pi[12]) - static_cast<int>(pj[12]);
  }
  return ci - cj;
}

void TIEMarkerList::ExchangeMarkers(int i, int j) {
  checkIndex(i);
  checkIndex(j);
  std::swap(MarkerStreams[i], MarkerStreams[j]);
  std::swap(MarkerTypes[i], MarkerTypes[j]);
}

void TIEMarkerList::ArrangeMarkers() {
  const int n = GetCount();
  // A stable sort keeps markers of one code (two APP1 blocks, several COM) in
  // the order the picture had them.
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Only indices are sorted; the markers stay in place meanwhile, so CompareMarkers can look them
  // up. COM, ICC chunk 2, ICC chunk 1, APP0 come out as APP0, chunk 1, chunk 2, COM.
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return CompareMarkers(a, b) < 0; });
  std::vector<std::unique_ptr<TMemoryStream>> streams(n);
  std::vector<uint8_t> types(n);
  // The streams have single owners and are moved, so each index must occur exactly once in order,
  // as iota ensures.
  for (int k = 0; k < n; ++k) {
    streams[k] = std::move(MarkerStreams[order[k]]);
    types[k] = MarkerTypes[order[k]];
  }
  MarkerStreams = std::move(streams);
  MarkerTypes = std::move(types);

  // Readers expect the EXIF block to be the first APP1.
  const int k = FindMarkerType(IEMarkerAPP1);
  // After the sort the APP1 markers lie together, with k the first of them.
  if (k < 0) return;
  for (int i = k + 1; i < n; ++i)
    if (MarkerTypes[i] == IEMarkerAPP1 && IEIsExifPayload(GetMarkerData(i), GetMarkerLength(i))) ExchangeMarkers(k, i);
}

// ---------------------------------------------------------------------------
// IPTC datasets
// ---------------------------------------------------------------------------

void TIEIPTCInfoList::Assign(const TIEIPTCInfoList& source) {
  if (&source == this) return;
  Entries = source.Entries;
  Values = source.Values;
  Modified = source.Modified;
}

int TIEIPTCInfoList::GetRecordNumber(int index) const { return Entries.at(index).RecordNumber; }
int TIEIPTCInfoList::GetDatasetNumber(int index) const { return Entries.at(index).DatasetNumber; }
int TIEIPTCInfoList::GetDataLength(int index) const { return Entries.at(index).DataLength; }

// The pointer leads into the list's own storage and holds only until the list changes; an empty
// value gives nullptr.
const uint8_t* TIEIPTCInfoList::GetData(int index) const {
  const auto& v = Values.at(index);
  return v.empty() ? nullptr : v.data();
}

std::string TIEIPTCInfoList::GetString(int index) const {
  const auto& v = Values.at(index);
  return std::string(v.begin(), v.end());
}

int TIEIPTCInfoList::IndexOf(int record, int dataset) const {
  for (int i = 0; i < GetCount(); ++i)
    if (Entries[i].RecordNumber == record && Entries[i].DatasetNumber == dataset) return i;
  return -1;
}

// Adds one item to Entries and one to Values. A negative length counts as 0, and null data with a
// positive length stores that many zero bytes.
int TIEIPTCInfoList::AddDataset(int record, int dataset, int length, const void* data) {
  if (length < 0) length = 0;
  TIEIPTCEntry e;
  e.RecordNumber = record;
  e.DatasetNumber = dataset;
  e.DataLength = length;
  const auto* p = static_cast<const uint8_t*>(data);
  Entries.push_back(e);
  if (p != nullptr && length > 0)
    Values.emplace_back(p, p + length);
  else
    Values.emplace_back(static_cast<size_t>(length), uint8_t{0});
  Modified = true;
  return GetCount() - 1;
}

void TIEIPTCInfoList::Clear() {
  Entries.clear();
  Values.clear();
  Modified = true;
}

// Writes each dataset as the byte 0x1C, record, dataset, length and value. An empty list gives an
// empty vector, not a bare header.
std::vector<uint8_t> TIEIPTCInfoList::BuildBlock(bool wrap) const {
  if (Entries.empty()) return {};
  TByteWriter out;
  if (wrap) {
    // "Photoshop 3.0" and its zero, the IPTC resource, an empty name, the size.
    static const uint8_t kHeader[26] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0',
                                        0,   '8', 'B', 'I', 'M', 0x04, 0x04, 0,  0,  0,  0,  0,  0};
    out.Bytes(kHeader, sizeof kHeader);
  } else {
    // Record version 2:0, value 2: every reader expects it first.
    static const uint8_t kVersion[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
    out.Bytes(kVersion, sizeof kVersion);
  }
  // Counts the dataset bytes alone, without the header and the final pad byte, for the resource
  // size.
  uint32_t running = 0;
  for (size_t i = 0; i < Entries.size(); ++i) {
    const TIEIPTCEntry& e = Entries[i];
    // The bytes held are written: an entry's length field can be changed
    // apart from them.
    const std::vector<uint8_t>& value = Values[i];
    // A stored 2:0 entry is left out, as the bare form has already written its own; empty values
    // are dropped too.
    if ((e.RecordNumber == 2 && e.DatasetNumber == 0) || value.empty()) continue;
    const uint32_t len = static_cast<uint32_t>(value.size());
    out.U8(0x1C);
    // Byte fields: a number beyond is written as the nearest they hold.
    out.U8(static_cast<uint8_t>(std::clamp(e.RecordNumber, 0, 255)));
    out.U8(static_cast<uint8_t>(std::clamp(e.DatasetNumber, 0, 255)));
    // The top bit of the 2-byte length marks the extended form, so 32767 is the longest short
    // value. A value of 40000 bytes takes a 9-byte head and adds 40009.
    if (len <= 0x7FFF) {
      out.U16BE(static_cast<uint16_t>(len));
      running += len + 5;
    } else {
      // Extended dataset: a 4-byte length follows.
      out.U16BE(0x8004);
      out.U32BE(len);
      running += len + 9;
    }
    out.Bytes(value.data(), len);
  }
  // The pad byte is not part of the size: a wrapped 4-byte value gives 26 + 9 = 35 bytes, is
  // padded to 36, and the size field says 9.
  if (out.Size() % 2 != 0) out.U8(0);
  // Offset 22 is the last four bytes of the 26-byte header, left zero until the total is known.
  if (wrap) out.PatchU32BE(22, running);
  return std::move(out.Data());
}

// Replaces the list with the datasets found in a bare or Photoshop-wrapped block. Bytes before the
// first 0x1C are skipped, and in a run of 0x1C bytes the last one counts as the dataset's start.
// True when at least one dataset was read.
bool TIEIPTCInfoList::ParseBlock(const void* buffer, int64_t length) {
  Clear();
  const auto* b = static_cast<const uint8_t*>(buffer);
  if (b == nullptr || length <= 0) return false;
  int64_t p = 0;
  if (length >= 13 && std::memcmp(b, "Photoshop 3.0", 13) == 0) {
    static const uint8_t kRes[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
    // Stays at the end if no IPTC resource is found, so nothing is parsed from other resources.
    p = length;
    for (int64_t q = 13; q + 6 <= length; ++q)
      if (std::memcmp(b + q, kRes, 6) == 0) {
        p = q + 6;
        // Step over the resource name (a length-prefixed text padded to even
        // length) and the 4-byte size: a size byte of 28 would otherwise be
        // taken for the first dataset.
        if (p < length) {
          // The length byte and the name together are rounded up to even: an empty name takes 2
          // bytes, one of 3 characters takes 4, one of 4 takes 6. The size field adds 4.
          const int64_t after = p + ((1 + int64_t(b[p]) + 1) & ~int64_t(1)) + 4;
          if (after <= length) p = after;
        }
        break;
      }
  }
  while (p < length && b[p] != 0x1C) ++p;
  while (p + 1 < length && b[p + 1] == 0x1C) ++p;

  bool added = false;
  while (p < length && b[p] == 0x1C) {
    // At least one byte must follow the 5-byte head.
    if (!(p + 5 < length)) break;
    TByteReader d(b + p, static_cast<size_t>(length - p));
    d.Skip(1);
    const int record = d.U8();
    const int dataset = d.U8();
    const uint16_t shortLength = d.U16BE();
    int64_t header = 5;
    int64_t len = shortLength;
    // With the top bit set the real length is in the next 4 bytes, and the low bits of the short
    // field are ignored.
    if (shortLength & 0x8000) {
      header = 9;
      len = d.I32BE();
      if (d.Failed()) break;
    }
    if (len < 0) len = -len;
    // A length running past the block ends the parse; datasets added before it are kept.
    if (len > length - p - header) break;
    AddDataset(record, dataset, static_cast<int>(len), b + p + header);
    p += header + len;
    added = true;
  }
  // Clear and AddDataset have both set the flag; a list just read from a block counts as
  // unchanged.
  Modified = false;
  return added;
}
