/*
 * Walks the chunk structure of an AVI file once to build an index of frame positions, then decodes
 * single frames from it on demand. Open takes the stream number, format and timing from the header
 * list first, because collectFrames needs that number to recognise the stream's chunks. ReadFrame
 * later seeks back into the same stream through the stored offsets, so the stream must stay open
 * and unchanged, and its position is moved by each call that reads. Nothing is decoded until
 * ReadFrame runs.
 */
#include "imaging/io/avi/avi_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "imaging/core/streams.h"
#include "imaging/core/video_frames.h"
#include "platform/byte_reader.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "platform/runtime.h"

namespace {

// The header list is a few kilobytes; a larger one is not read into memory.
constexpr uint32_t kMaxHeaderList = 16u << 20;
// "rec " lists may group frames; deeper nesting is not followed.
constexpr int kMaxListDepth = 4;

bool idIs(const uint8_t* b, const char* id) { return std::memcmp(b, id, 4) == 0; }

// The code holds its first character in the lowest byte, so 0x47504A4D yields M, J, P, G in that
// order. Upper-casing makes "mjpg" match too.
bool isMotionJpeg(uint32_t compression) {
  char c[4];
  for (int i = 0; i < 4; ++i) c[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(compression >> (8 * i))));
  return std::memcmp(c, "MJPG", 4) == 0;
}

// Reads 8 (or 12) bytes at `pos`; false when the stream ends first.
bool readAt(TStream& stream, int64_t pos, uint8_t* out, int64_t count) {
  stream.SetPosition(pos);
  return stream.Read(out, count) == count;
}

uint32_t le32(const uint8_t* b) {
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

}  // namespace

bool TIEAviReader::Open(TStream& stream) {
  *this = TIEAviReader{};
  stream_ = &stream;
  streamSize_ = stream.Size();
  int64_t pos = stream.Position();
  bool first = true;
  // The first RIFF list holds the headers and the first frames; files larger
  // than a RIFF list allows continue in further "AVIX" lists.
  while (pos + 12 <= streamSize_) {
    uint8_t h[12];
    if (!readAt(stream, pos, h, 12) || !idIs(h, "RIFF") || !idIs(h + 8, first ? "AVI " : "AVIX")) break;
    // A file cut short declares more bytes than it has; clipping to the stream size keeps the
    // chunks that did arrive.
    const int64_t end = std::min<int64_t>(pos + 8 + le32(h + 4), streamSize_);
    int64_t at = pos + 12;
    while (at + 12 <= end) {
      uint8_t c[12];
      if (!readAt(stream, at, c, 12)) break;
      const uint32_t size = le32(c + 4);
      if (idIs(c, "LIST")) {
        // The list size counts the four bytes of the list type but not the 8-byte chunk header. A
        // "movi" list met before a usable header list is passed over, since the stream number is
        // still unknown.
        const int64_t listEnd = std::min<int64_t>(at + 8 + size, end);
        if (first && idIs(c + 8, "hdrl") && videoStream_ < 0) {
          if (!readHeaderList(at + 12, size >= 4 ? size - 4 : 0)) break;
        } else if (idIs(c + 8, "movi") && videoStream_ >= 0) {
          collectFrames(at + 12, listEnd, 0);
        }
      }
      // Chunks start on even offsets, and the pad byte is not counted in the size: a size of 5
      // advances by 8 + 5 + 1 = 14.
      at += 8 + int64_t(size) + (size & 1);
    }
    first = false;
    pos += 8 + int64_t(le32(h + 4)) + (le32(h + 4) & 1);
  }
  if (videoStream_ < 0) {
    *this = TIEAviReader{};
    return false;
  }
  // A header that counts fewer frames than the file holds limits the
  // stream; one that counts more is not believed.
  if (length_ > 0 && length_ < frames_.size()) frames_.resize(length_);
  // A video stream without any complete frame still opens, with a frame count of 0.
  return true;
}

bool TIEAviReader::readHeaderList(int64_t offset, uint32_t size) {
  if (size > kMaxHeaderList) return false;
  // The buffer is sized by what the stream really holds, so a damaged size field cannot force a
  // large allocation.
  const int64_t have = std::min<int64_t>(size, streamSize_ - offset);
  if (have <= 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(have));
  stream_->SetPosition(offset);
  if (stream_->Read(bytes.data(), have) != have) return false;

  TByteReader r(bytes);
  int32_t streamIndex = -1;
  while (r.Remaining() >= 8 && videoStream_ < 0) {
    const std::string id = r.Text(4);
    const uint32_t chunkSize = r.U32LE();
    TByteReader chunk = r.Sub(chunkSize);
    if (chunkSize & 1) r.Skip(1);
    if (id != "LIST" || chunk.Text(4) != "strl") continue;
    ++streamIndex;
    bool video = false;
    while (chunk.Remaining() >= 8) {
      const std::string sub = chunk.Text(4);
      const uint32_t subSize = chunk.U32LE();
      TByteReader body = chunk.Sub(subSize);
      if (subSize & 1) chunk.Skip(1);
      if (sub == "strh") {
        video = body.Text(4) == "vids";
        body.Skip(4 + 4 + 2 + 2 + 4);  // handler, flags, priority, language, initial frames
        const uint32_t scale = body.U32LE(), rate = body.U32LE();
        body.Skip(4);  // start
        const uint32_t length = body.U32LE();
        // A stream header too short to hold these fields disqualifies the stream, and its format
        // chunk is then ignored.
        if (body.Failed()) video = false;
        if (video) {
          scale_ = scale;
          rate_ = rate;
          length_ = length;
        }
      } else if (sub == "strf" && video) {
        // A DIB header: at least the 40-byte information header.
        const auto data = body.Data();
        if (data.size() < 40) return false;
        format_.assign(data.begin(), data.end());
        compression_ = le32(format_.data() + 16);
        // Setting this ends both loops, so later video streams are never looked at. The index
        // counts every "strl" list, audio included, because chunk names use that numbering.
        videoStream_ = streamIndex;
        break;
      }
    }
    if (streamIndex >= 99) break;  // chunk names hold two digits
  }
  return true;
}

void TIEAviReader::collectFrames(int64_t offset, int64_t end, int depth) {
  // Stream 12 gives '1' and '2', matching chunks named "12db" or "12dc".
  const uint8_t digits[2] = {static_cast<uint8_t>('0' + videoStream_ / 10), static_cast<uint8_t>('0' + videoStream_ % 10)};
  int64_t at = offset;
  while (at + 8 <= end) {
    uint8_t c[12];
    if (!readAt(*stream_, at, c, 8)) return;
    const uint32_t size = le32(c + 4);
    const int64_t data = at + 8;
    if (idIs(c, "LIST")) {
      if (depth < kMaxListDepth && size >= 4 && readAt(*stream_, data, c + 8, 4) && idIs(c + 8, "rec "))
        collectFrames(data + 4, std::min<int64_t>(data + size, end), depth + 1);
    } else if (c[0] == digits[0] && c[1] == digits[1] && c[2] == 'd' && (c[3] == 'b' || c[3] == 'c')) {
      // A frame cut off by the end of the file is not there.
      if (data + int64_t(size) > streamSize_) return;
      frames_.push_back({data, size});
    }
    at = data + int64_t(size) + (size & 1);
  }
}

int32_t TIEAviReader::FrameDelay() const {
  if (rate_ == 0) return 0;
  // Scale 1 with rate 25 gives 40 ms; 1001 with 30000 gives 33 after truncation. A result too
  // large for 32 bits becomes 0.
  return TryTruncToInt32(static_cast<long double>(scale_) * 1000 / rate_).value_or(0);
}

int32_t TIEAviReader::ReadFrame(int32_t index, TIEBitmap& bitmap, TIOParamsVals& scratch, std::string* why) {
  const auto refuse = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return 0;
  };
  if (!stream_ || index < 0 || index >= FrameCount()) return refuse("no such frame in the open file");
  // An empty chunk repeats the frame before it (a dropped frame).
  int32_t i = index;
  while (i >= 0 && frames_[static_cast<size_t>(i)].Size == 0) --i;
  // If frames 2 and 3 are empty, asking for frame 3 decodes frame 1.
  if (i < 0) return refuse("the frame is empty and follows no frame it could repeat");
  const FrameRef& f = frames_[static_cast<size_t>(i)];
  std::vector<uint8_t> data(f.Size);
  stream_->SetPosition(f.Offset);
  if (stream_->Read(data.data(), f.Size) != int64_t(f.Size)) return refuse("the frame is cut short");

  // Decoding goes into a local bitmap, so a failure part-way leaves the caller's picture
  // untouched.
  TIEBitmap frame;
  int32_t bitCount = 0;
  if (isMotionJpeg(compression_)) {
    TIEMemStream jpeg(data.data(), static_cast<int64_t>(data.size()));
    std::atomic<bool> aborting{false};
    std::string reason;
    TIOProgressRecord progress;
    progress.Aborting = &aborting;
    progress.AbortReason = &reason;
    ReadJpegStream(jpeg, frame, scratch, progress, {.readMetadata = false, .applyIcc = false, .readIcc = false});
    if (aborting || frame.Width() <= 0 || frame.Height() <= 0)
      return refuse(reason.empty() ? "JPEG: the frame holds no picture" : reason);
    bitCount = 24;
  } else {
    std::string reason;
    // Frame chunks carry only pixel data; the header and colour table come from the format saved
    // by readHeaderList.
    bitCount = IEDecodeDIB(format_, &frame, data, &reason);
    if (bitCount == 0) return refuse(reason);
  }
  bitmap.Assign(&frame);
  return bitCount;
}
