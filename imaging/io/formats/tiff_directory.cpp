/*
 * Reads the tag directories of a TIFF stream and turns their entries into numbers, rationals,
 * arrays and text. ReadTiffHeader must come first: it stores the stream, the base offset and the
 * byte order in the TTIFFDirectory, and LoadTiffDirectory then fills the entries that the getters
 * look up. A value of up to four bytes sits in the entry itself, while a longer one is fetched
 * from the stream through readRange, which checks its bounds. The stream is borrowed, so it must
 * outlive the use of the directory, and loads and fetches move its position. The two format probes
 * at the end put that position back.
 */
#include "imaging/io/formats/tiff_directory.h"

#include <algorithm>
#include <array>
#include <span>
#include <cstring>
#include <unordered_set>

#include "platform/byte_reader.h"

// Types not listed, unknown ones included, count as one byte an element, so dataSize never becomes
// zero merely because of a strange type.
uint32_t TiffTypeSize(uint16_t fieldType) {
  switch (fieldType) {
    case tftShort:
    case tftSShort: return 2;
    case tftLong:
    case tftSLong:
    case tftFloat:
    case 13: return 4;  // IFD offsets
    case tftRational:
    case tftSRational:
    case tftDouble: return 8;
    default: return 1;
  }
}

// Differs from TiffTypeSize only from tftSRational up, where an element counts as one byte:
// tftDouble gives 1 here and 8 there.
uint32_t TiffIptcTypeSize(uint16_t fieldType) { return fieldType >= tftSRational ? 1 : TiffTypeSize(fieldType); }

namespace {

// A stream that cannot tell its size counts as empty, which makes readRange refuse any request for
// one or more bytes.
int64_t streamSize(TStream& s) {
  try {
    return s.Size();
  } catch (...) {
    return 0;
  }
}

// The n bytes at `rel` from the base, or false when they do not lie wholly
// inside the stream.
bool readRange(TStream* s, int64_t base, int64_t rel, uint64_t n, std::vector<uint8_t>& out) {
  out.clear();
  if (!s || rel < 0) return false;
  const int64_t size = streamSize(*s);
  const int64_t pos = base + rel;
  // Comparing n with the room left, instead of adding it to pos, keeps a huge n from overflowing:
  // with size 100 and pos 90, n may be at most 10.
  if (pos < 0 || pos > size || n > static_cast<uint64_t>(size - pos)) return false;
  try {
    s->SetPosition(pos);
  } catch (...) {
    return false;
  }
  // A read can still come up short after the bounds check. The result is then false, but `out`
  // keeps the bytes that did arrive.
  out = IEReadStreamBytes(*s, static_cast<int64_t>(n));
  return out.size() == n;
}

bool readRange(const TTIFFDirectory& d, int64_t rel, uint64_t n, std::vector<uint8_t>& out) {
  return readRange(d.Stream, d.BaseOffset, rel, n, out);
}

// The Value field's four bytes as the file holds them.
std::array<uint8_t, 4> valueBytes(const TTIFFDirectory& d, uint32_t value) {
  std::array<uint8_t, 4> b{};
  // Undoes the 32-bit read of the Value field. A big-endian SHORT 1 was read as 0x00010000 and
  // becomes 00 01 00 00 again, so elementOf finds the 1 in the first two bytes.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(d.BigEndian() ? value >> (24 - 8 * i) : value >> (8 * i));
  return b;
}

bool isIntegerType(uint16_t t) { return t == tftShort || t == tftLong || t == 13; }

// Element i of a SHORT, LONG or BYTE value held in `bytes` (file order).
int64_t elementOf(const TTIFFDirectory& d, uint16_t type, std::span<const uint8_t> bytes, size_t i) {
  TByteReader r(bytes);
  const uint32_t size = TiffTypeSize(type);
  // The caller guarantees that element i lies inside `bytes`; nothing here compares i with the
  // length.
  r.Skip(i * size);
  switch (type) {
    case tftByte: return r.U8();
    case tftShort: return r.U16(d.BigEndian());
    // The cast to a signed type extends the sign, so the stored 0xFFFF comes back as -1 and not
    // 65535.
    case tftSShort: return static_cast<int16_t>(r.U16(d.BigEndian()));
    case tftSLong: return static_cast<int32_t>(r.U32(d.BigEndian()));
    default: return r.U32(d.BigEndian());
  }
}

// Widened before multiplying: 0x20000000 elements of 8 bytes would wrap to 0 in 32 bits and pass
// for a value held in the entry.
uint64_t dataSize(const TTIFFEntry& e) { return uint64_t(e.Count) * TiffTypeSize(e.FieldType); }

// The pointer refers into dir.Entries, so reloading the directory invalidates it.
const TTIFFEntry* find(const TTIFFDirectory& dir, uint16_t tag) {
  const int32_t i = FindTiffTag(dir, tag);
  return i < 0 ? nullptr : &dir.Entries[static_cast<size_t>(i)];
}

}  // namespace

// Only the two order letters are tested; bytes 2 and 3 are skipped. On failure firstOffset is 0,
// which LoadTiffDirectory treats as an empty chain.
bool ReadTiffHeader(TStream& stream, int64_t base, TTIFFDirectory& dir, uint32_t& firstOffset) {
  std::vector<uint8_t> head;
  firstOffset = 0;
  if (!readRange(&stream, base, 0, 8, head)) return false;
  if (head[0] == 'I' && head[1] == 'I')
    dir.ByteOrderIntel = 1;
  else if (head[0] == 'M' && head[1] == 'M')
    dir.ByteOrderIntel = 0;
  else
    return false;
  dir.Stream = &stream;
  dir.BaseOffset = base;
  TByteReader r(head);
  r.Skip(4);
  firstOffset = r.U32(dir.BigEndian());
  return true;
}

// Walks the chain of directories from firstOffset, keeps the entries of number `index` (from 0)
// and goes on to count the others. The result tells whether that one was loaded; when it is false,
// the entries are empty.
bool LoadTiffDirectory(TTIFFDirectory& dir, int32_t index, int64_t firstOffset, int32_t& count) {
  dir.Entries.clear();
  dir.EntryCount = 0;
  count = 0;
  if (!dir.Stream) return false;
  const int64_t size = streamSize(*dir.Stream);
  const bool be = dir.BigEndian();
  std::unordered_set<int64_t> visited;
  bool found = false;
  std::vector<uint8_t> buf;
  int64_t o = firstOffset;
  // Remembering each offset ends a chain that loops back, such as 8, 200, 8, and
  // kTiffMaxDirectories bounds one that merely runs on.
  while (o > 0 && count < kTiffMaxDirectories && visited.insert(o).second) {
    if (!readRange(dir, o, 2, buf)) break;
    const uint16_t n = TByteReader(buf).U16(be);
    if (n == 0) break;
    if (count == index) {
      // Entries the stream does not hold are absent.
      const int64_t avail = std::max<int64_t>(0, size - (dir.BaseOffset + o + 2));
      // With 10 entries announced but 50 bytes left, 50 / 12 gives 4 whole entries to keep.
      const int64_t held = std::min<int64_t>(n, avail / 12);
      if (readRange(dir, o + 2, uint64_t(held) * 12, buf)) {
        TByteReader r(buf);
        dir.Entries.resize(static_cast<size_t>(held));
        for (TTIFFEntry& e : dir.Entries) {
          e.Tag = r.U16(be);
          e.FieldType = r.U16(be);
          e.Count = r.U32(be);
          // Value is read as one 32-bit number whatever the type, so shorter inline values must go
          // through GetTiffInlineValue or valueBytes before use.
          e.Value = r.U32(be);
        }
        dir.EntryCount = static_cast<uint16_t>(held);
        found = true;
      }
    }
    // The link to the next directory follows the announced n entries, not the held ones: at offset
    // 8 with 3 entries it is at 8 + 2 + 36 = 46.
    const int64_t after = o + 2 + int64_t(n) * 12;
    if (dir.BaseOffset + after >= size) break;
    int64_t next = 0;
    if (readRange(dir, after, 4, buf)) next = TByteReader(buf).U32(be);
    // An offset below 8 would point into the header. Zero ends the loop, as does an unreadable
    // link, which leaves next at 0.
    if (next == o || next < 8 || dir.BaseOffset + next >= size) next = 0;
    ++count;
    o = next;
  }
  return found;
}

bool LoadTiffDirectoryAt(TTIFFDirectory& dir, int64_t offset) {
  int32_t count = 0;
  return LoadTiffDirectory(dir, 0, offset, count);
}

// With duplicate tags the first entry wins, and every getter that looks up by tag inherits this.
int32_t FindTiffTag(const TTIFFDirectory& dir, uint16_t tag) {
  for (size_t i = 0; i < dir.Entries.size(); ++i)
    if (dir.Entries[i].Tag == tag) return static_cast<int32_t>(i);
  return -1;
}

// Takes the first element from the end of Value where the file's order put it: a big-endian SHORT
// 5 is held as 0x00050000, and the shift by 16 gives 5. Meaningful only when the data fits in the
// entry, since otherwise Value is an offset.
int64_t GetTiffInlineValue(const TTIFFDirectory& dir, const TTIFFEntry& e) {
  switch (e.FieldType) {
    case tftShort:
    case tftSShort: return dir.BigEndian() ? e.Value >> 16 : e.Value & 0xFFFF;
    case tftByte:
    case tftSByte: return dir.BigEndian() ? e.Value >> 24 : e.Value & 0xFF;
    default: return e.Value;
  }
}

// `def` stands in only for an absent tag; a present entry is used whatever its type or count.
int64_t GetTiffTagValue(const TTIFFDirectory& dir, uint16_t tag, int64_t def) {
  const TTIFFEntry* e = find(dir, tag);
  return e ? GetTiffInlineValue(dir, *e) : def;
}

double GetTiffRationalAt(const TTIFFDirectory& dir, uint16_t tag, uint32_t i) {
  const TTIFFEntry* e = find(dir, tag);
  if (!e || i >= e->Count) return 0;
  std::vector<uint8_t> b;
  // A rational takes 8 bytes and so never fits in the entry; Value is always the offset of the
  // first one.
  if (!readRange(dir, int64_t(e->Value) + int64_t(i) * 8, 8, b)) return 0;
  TByteReader r(b);
  const uint32_t rawNum = r.U32(dir.BigEndian());
  const uint32_t rawDen = r.U32(dir.BigEndian());
  // An unsigned rational uses all 32 bits: 0xFFFFFFFF/1 is a large value,
  // not -1. Only the signed type has signed halves.
  double num = 0, den = 0;
  if (e->FieldType == tftRational) {
    num = double(rawNum);
    den = double(rawDen);
  } else {
    num = double(static_cast<int32_t>(rawNum));
    den = double(static_cast<int32_t>(rawDen));
  }
  // A zero denominator counts as 1, so 72/0 gives 72 instead of an infinity.
  if (den == 0) den = 1;
  return num / den;
}

double GetTiffRational(const TTIFFDirectory& dir, uint16_t tag) { return GetTiffRationalAt(dir, tag, 0); }

// Fetches just the one element, not the whole array. Two SHORTs fill the entry's four bytes; with
// three, element 2 is read at Value + 4. Other types, an index past Count and a failed read all
// give 0.
int64_t GetTiffEntryValueAt(const TTIFFDirectory& dir, const TTIFFEntry& e, uint32_t i) {
  if (!isIntegerType(e.FieldType) || i >= e.Count) return 0;
  if (dataSize(e) <= 4) return elementOf(dir, e.FieldType, valueBytes(dir, e.Value), i);
  const uint32_t size = TiffTypeSize(e.FieldType);
  std::vector<uint8_t> b;
  if (!readRange(dir, int64_t(e.Value) + int64_t(i) * size, size, b)) return 0;
  return elementOf(dir, e.FieldType, b, 0);
}

int64_t GetTiffIntegerAt(const TTIFFDirectory& dir, uint16_t tag, uint32_t i) {
  const TTIFFEntry* e = find(dir, tag);
  return e ? GetTiffEntryValueAt(dir, *e, i) : 0;
}

std::vector<uint8_t> GetTiffEntryData(const TTIFFDirectory& dir, const TTIFFEntry& e) {
  const uint64_t n = dataSize(e);
  if (n <= 4) {
    const auto b = valueBytes(dir, e.Value);
    return std::vector<uint8_t>(b.begin(), b.begin() + n);
  }
  std::vector<uint8_t> out;
  // The result is not tested here: failure can leave `out` empty or short, so callers needing all
  // the bytes compare the size.
  readRange(dir, e.Value, n, out);
  return out;
}

std::vector<uint8_t> GetTiffTagData(const TTIFFDirectory& dir, uint16_t tag) {
  const TTIFFEntry* e = find(dir, tag);
  return e ? GetTiffEntryData(dir, *e) : std::vector<uint8_t>{};
}

std::vector<int64_t> GetTiffTagArray(const TTIFFDirectory& dir, uint16_t tag) {
  std::vector<int64_t> out;
  const TTIFFEntry* e = find(dir, tag);
  if (!e || e->Count == 0) return out;
  // A single value is taken from the entry before the type check, so this path accepts any type.
  if (e->Count == 1) return {GetTiffInlineValue(dir, *e)};
  const uint16_t type = e->FieldType;
  if (!isIntegerType(type) && type != tftByte && type != tftSShort && type != tftSLong) return out;
  const std::vector<uint8_t> data = GetTiffEntryData(dir, *e);
  // All or nothing: a partly read array is returned as empty. As the bytes are already in hand, a
  // false Count cannot cause a huge allocation below.
  if (data.size() != dataSize(*e)) return out;
  out.resize(e->Count);
  for (size_t i = 0; i < out.size(); ++i) out[i] = elementOf(dir, type, data, i);
  return out;
}

// Count is taken as a number of bytes whatever the field type, and zero bytes are kept;
// ReadTiffAscii strips the trailing ones.
std::string ReadTiffInlineText(const TTIFFDirectory& dir, uint16_t tag) {
  const TTIFFEntry* e = find(dir, tag);
  if (!e || e->Count < 1 || e->Count > 4) return "";
  const auto b = valueBytes(dir, e->Value);
  return std::string(b.begin(), b.begin() + e->Count);
}

namespace {
std::string withoutTrailingZeros(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}
}  // namespace

std::string ReadTiffAscii(const TTIFFDirectory& dir, uint16_t tag) {
  const TTIFFEntry* e = find(dir, tag);
  if (!e || e->Count == 0) return "";
  if (e->Count <= 4) return withoutTrailingZeros(ReadTiffInlineText(dir, tag));
  if (e->Count > kTiffMaxText) return "";
  std::vector<uint8_t> b;
  if (!readRange(dir, e->Value, e->Count, b)) return "";
  return withoutTrailingZeros(std::string(b.begin(), b.end()));
}

std::u16string ReadTiffWideText(const TTIFFDirectory& dir, uint16_t tag) {
  const TTIFFEntry* e = find(dir, tag);
  if (!e || e->Count > kTiffMaxText) return u"";
  const std::vector<uint8_t> b = GetTiffEntryData(dir, *e);
  if (b.size() < e->Count) return u"";
  // Count is in bytes, two to a character, so an odd last byte is dropped: 7 bytes give 3
  // characters.
  std::u16string s(e->Count / 2, u'\0');
  // The low byte comes first here even in a big-endian file.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

// Bytes 1, 0, 12 become "1.0.12"; the loop leaves a final dot, which is removed.
std::string TiffBytesToDottedText(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes) s += std::to_string(b) + ".";
  if (!s.empty()) s.pop_back();
  return s;
}

// Each part between dots yields one byte, so "2.300.x" gives 2, 255, 0. Empty text is one empty
// part and gives a single 0, not an empty vector.
std::vector<uint8_t> TiffDottedTextToBytes(const std::string& text) {
  std::vector<uint8_t> out;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int v = 0;
    bool number = !part.empty() && part.size() < 10;
    for (char c : part) {
      if (c < '0' || c > '9') number = false;
      else v = v * 10 + (c - '0');
    }
    // A byte field: a larger number is written as 255, not as its low bits.
    out.push_back(static_cast<uint8_t>(number ? std::min(v, 255) : 0));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

void CopyTiffDirectoryToTagsHandler(const TTIFFDirectory& dir, uint16_t tag, TIETagsHandler& handler) {
  // Resetting first means that each early return below leaves the handler empty.
  handler.Reset();
  const TTIFFEntry* src = find(dir, tag);
  if (!src || !dir.Stream) return;
  std::vector<uint8_t> block;
  // The source entry's Count is used as the byte length of the nested directory, and that block
  // must hold the entire entry table.
  if (!readRange(dir, src->Value, src->Count, block) || block.size() < 2) return;
  const bool be = dir.BigEndian();
  TByteReader r(block);
  const uint16_t n = r.U16(be);
  if (n == 0 || n > 256 || 2 + uint64_t(n) * 12 > block.size()) return;
  const int64_t size = streamSize(*dir.Stream);
  // The copy keeps the file's byte order (the handler's IntelOrder says
  // which), so entries and their data read alike; only the data offsets
  // change, to positions inside the copy.
  TByteWriter out;
  out.U16(n, be);
  // Room for the whole table is reserved first, so data appended later lands behind it and its
  // offsets are final: with 2 entries the first data starts at 2 + 24 = 26.
  out.Zeros(size_t(n) * 12);
  size_t entryPos = 2;
  std::vector<uint8_t> data;
  for (uint16_t i = 0; i < n; ++i) {
    TTIFFEntry e;
    e.Tag = r.U16(be);
    e.FieldType = r.U16(be);
    e.Count = r.U32(be);
    e.Value = r.U32(be);
    // One entry of a type beyond tftDouble discards the whole copy, whereas an entry whose data
    // cannot be read is only left out.
    if (e.FieldType > tftDouble) return handler.Reset();
    const uint64_t bytes = dataSize(e);
    if (bytes > 4) {
      // Out-of-line data must lie inside the stream at a positive offset.
      if (static_cast<int32_t>(e.Value) <= 0 || int64_t(e.Count) >= size) continue;
      if (!readRange(dir, e.Value, bytes, data)) continue;
      e.Value = static_cast<uint32_t>(out.Size());
      out.Bytes(data.data(), data.size());
    }
    TByteWriter entry;
    entry.U16(e.Tag, be);
    entry.U16(e.FieldType, be);
    entry.U32(e.Count, be);
    entry.U32(e.Value, be);
    // The address is fetched anew for each entry because appending data may have moved the buffer.
    std::memcpy(out.Data().data() + entryPos, entry.Data().data(), 12);
    // Advances only for entries that were kept, so they stay packed together and the unused slots
    // at the end remain zero.
    entryPos += 12;
  }
  handler.SetIntelOrder(!be);
  handler.GetData().WriteBuffer(out.Data().data(), static_cast<int64_t>(out.Size()));
  handler.LoadTagTable();
}

bool IsTiffStream(TStream& stream) {
  const int64_t start = stream.Position();
  bool ok = false;
  std::vector<uint8_t> head;
  const int64_t size = streamSize(stream);
  // Nine bytes are needed, one more than the header, because head[8] is tested below.
  if (size - start > 8 && readRange(&stream, start, 0, 9, head)) {
    TTIFFDirectory dir;
    uint32_t first = 0;
    if (ReadTiffHeader(stream, start, dir, first)) {
      ok = int64_t(first) < size && (dir.ByteOrderIntel || head[8] != 0xBA);
      if (ok) {
        // The first directory must load and hold tags 256 and 257, the image width and length; a
        // matching header alone is not enough.
        ok = LoadTiffDirectoryAt(dir, first) && FindTiffTag(dir, 256) >= 0 && FindTiffTag(dir, 257) >= 0;
      }
    }
  }
  // The probe leaves the position as it found it, whatever the answer, so the caller can go on
  // reading from the same place.
  stream.SetPosition(start);
  return ok;
}

// Looks only at the first directory, where any one of three independent signs is enough. Type and
// count are checked for the first two, so a tag number alone does not decide.
bool IsTiffCameraRaw(TStream& stream) {
  const int64_t start = stream.Position();
  bool raw = false;
  TTIFFDirectory dir;
  uint32_t first = 0;
  if (ReadTiffHeader(stream, start, dir, first) && LoadTiffDirectoryAt(dir, first)) {
    const int32_t dng = FindTiffTag(dir, 50706);
    if (dng >= 0 && dir.Entries[dng].FieldType == tftByte && dir.Entries[dng].Count == 4) raw = true;
    const int32_t ph = FindTiffTag(dir, 262);
    if (ph >= 0 && dir.Entries[ph].FieldType == tftShort && dir.Entries[ph].Count == 1) {
      const int64_t v = GetTiffInlineValue(dir, dir.Entries[ph]);
      if (v == 32803 || v == 34892) raw = true;
    }
    // Both tags must be present and the picture under 200 each way, so 160 by 120 qualifies. A
    // missing width or length reads as 0 and also passes.
    if (FindTiffTag(dir, 330) >= 0 && FindTiffTag(dir, 37398) >= 0 && GetTiffTagValue(dir, 256, 0) < 200 &&
        GetTiffTagValue(dir, 257, 0) < 200)
      raw = true;
  }
  stream.SetPosition(start);
  return raw;
}
