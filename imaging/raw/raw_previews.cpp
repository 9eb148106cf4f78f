// The CIFF preview reader: the smallest embedded JPEG picture, the names and
// the camera's maker-note records of a Canon CIFF heap.
#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "imaging/core/bitmap.h"
#include "platform/byte_reader.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/raw/raw_decoder.h"

namespace {

// Heaps nest: a file can chain them into deep or wide trees, so the walk is
// bounded in depth and in the records it visits.
constexpr int kMaxHeapDepth = 8;
constexpr int kMaxRecords = 4096;

struct TMakerRecord {
  uint16_t Tag;
  std::vector<uint8_t> Data;  // 16-bit words as stored
};

struct TCiffWalk {
  TStream& Stream;
  TIOParamsVals& Params;
  bool Big = false;
  int64_t Size = 0;
  int Records = 0;
  int64_t Best = 0;
  int32_t BestWidth = 2147483646, BestHeight = 2147483646;
  std::vector<TMakerRecord> MakerNotes;
  int64_t NoteBytes = 0;
  std::set<int64_t> Candidates;

  TCiffWalk(TStream& s, TIOParamsVals& p) : Stream(s), Params(p), Size(s.Size()) {}

  int64_t left() const { return std::max<int64_t>(0, Size - Stream.Position()); }
  uint16_t get2() {
    uint8_t b[2] = {};
    Stream.Read(b, 2);
    return TByteReader(b, 2).U16(Big);
  }
  uint32_t get4() {
    uint8_t b[4] = {};
    Stream.Read(b, 4);
    return TByteReader(b, 4).U32(Big);
  }
  std::string text(int64_t len) {
    std::string s;
    len = std::min(len, left());
    for (int64_t i = 0; i < len; ++i) {
      uint8_t ch = 0;
      if (Stream.Read(&ch, 1) != 1 || ch == 0) break;
      s.push_back(static_cast<char>(ch));
    }
    return s;
  }
  void makerNote(uint16_t tag, int64_t words) {
    // Every record holds bytes of its own: notes that would hold more than
    // the whole file repeat the same bytes (records or heaps that point at
    // one place), and are not copied again and again.
    if (NoteBytes >= Size) return;
    words = std::min({words, left() / 2, (Size - NoteBytes) / 2});
    NoteBytes += words * 2;
    TMakerRecord r{tag, std::vector<uint8_t>(static_cast<size_t>(words) * 2)};
    if (!r.Data.empty()) Stream.ReadBuffer(r.Data.data(), static_cast<int64_t>(r.Data.size()));
    MakerNotes.push_back(std::move(r));
  }
  void jpegCandidate(int64_t len) {
    if (len <= 0) return;
    const int64_t at = Stream.Position();
    // Records that name the same picture again (a heap met at every level of
    // itself) are not read again.
    if (!Candidates.insert(at).second) return;
    TDudarEzIO io;
    io.ReadInfoFromStreamAs(Stream, ioftJpeg);
    const int32_t w = io.Params().Width, h = io.Params().Height;
    if (w <= 0 || h <= 0) return;  // not a picture
    if (w < BestWidth && h < BestHeight) {
      Best = at;
      BestWidth = w;
      BestHeight = h;
    }
  }

  void heap(int64_t offset, int64_t length, int depth) {
    if (depth > kMaxHeapDepth || length < 4) return;
    const int64_t tableAt = offset + length - 4;
    if (tableAt < 0 || tableAt + 4 > Size) return;
    Stream.SetPosition(tableAt);
    const int64_t dir = offset + get4();
    if (dir < 0 || dir + 2 > Size) return;
    Stream.SetPosition(dir);
    const int32_t count = std::min<int32_t>(get2(), 256);
    for (int32_t i = 0; i < count && Records < kMaxRecords; ++i, ++Records) {
      const int64_t record = dir + 2 + int64_t(i) * 10;
      if (record + 10 > Size) return;
      Stream.SetPosition(record);
      const uint16_t type = get2();
      int64_t len = get4();
      const int64_t data = offset + get4();
      if (static_cast<int16_t>(type) < 0x4000) {
        if (data < 0 || data >= Size) continue;
        Stream.SetPosition(data);
      } else {
        Stream.SetPosition(record + 2);
        len = 8;
      }
      len = std::min(len, left());
      switch (type & 0x3FFF) {
        case 0x0805: Params.ExifImageDescription = text(len); break;
        case 0x080A:
          Params.ExifMake = text(len);
          Params.ExifModel = text(len);
          break;
        case 0x080B: Params.ExifSoftware = text(len); break;
        // The record's length is in bytes: its words, not as many words
        // as it has bytes (which copied whatever follows it too).
        case 0x102A: makerNote(4, len / 2); break;
        case 0x102D: makerNote(1, len / 2); break;
        case 0x1810:
          Params.ExifPixelXDimension = static_cast<int32_t>(get4());
          Params.ExifPixelYDimension = static_cast<int32_t>(get4());
          break;
        case 0x2007:
        case 0x2008: jpegCandidate(len); break;
        case 0x2800:
        case 0x2807:
        case 0x3000:
        case 0x3002:
        case 0x3003:
        case 0x3004:
        case 0x300A:
        case 0x300B: heap(Stream.Position(), len, depth + 1); break;
        default: break;
      }
    }
  }

  void writeMakerNotes() {
    TMemoryStream& out = Params.TagsHandler.GetData();
    out.Clear();
    TByteWriter w;
    const size_t n = MakerNotes.size();
    w.U16LE(static_cast<uint16_t>(n));
    uint32_t at = static_cast<uint32_t>(2 + 12 * n);
    for (const TMakerRecord& r : MakerNotes) {
      w.U16LE(r.Tag);
      w.U16LE(3);
      w.U32LE(static_cast<uint32_t>(r.Data.size() / 2));
      w.U32LE(at);
      at += static_cast<uint32_t>(r.Data.size());
    }
    for (const TMakerRecord& r : MakerNotes) w.Bytes(r.Data.data(), r.Data.size());
    out.WriteBuffer(w.Data().data(), static_cast<int64_t>(w.Size()));
    out.SetPosition(0);
    Params.TagsHandler.SetIntelOrder(true);  // whatever order a note read before had
    Params.TagsHandler.LoadTagTable();
  }
};

}  // namespace

void FindRawPreviews(TStream& stream, TIOParamsVals& params) {
  uint8_t head[14] = {};
  if (stream.Read(head, 14) != 14) return;
  const bool ii = head[0] == 'I' && head[1] == 'I', mm = head[0] == 'M' && head[1] == 'M';
  if ((!ii && !mm) || std::string(reinterpret_cast<const char*>(head + 6), 8) != "HEAPCCDR") return;
  TCiffWalk walk(stream, params);
  walk.Big = mm;
  const int64_t headerLength = TByteReader(head + 2, 4).U32(mm);
  walk.heap(headerLength, walk.Size - headerLength, 0);

  if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TIEBitmap>();
  params.ExifThumbnail->ReleaseStorage(true);
  if (walk.Best >= 1) {
    TDudarEzIO io;
    io.AttachBitmap(params.ExifThumbnail.get());
    stream.SetPosition(walk.Best);
    io.LoadFromStreamJpeg(stream);
    // A preview its codec reports damaged is no preview: it neither stands
    // in for the picture nor gives the colours it is matched to.
    if (io.Aborting()) params.ExifThumbnail->ReleaseStorage(true);
  }
  walk.writeMakerNotes();
}
