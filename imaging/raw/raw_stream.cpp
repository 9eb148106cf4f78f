// The decoder's reader: a buffered window on the stream, zeros outside it,
// and the multi-byte values in the context's byte order.
#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"
#include "imaging/raw/raw_decoder.h"
#include "platform/sysutils.h"

namespace {
// Small enough that parsers jumping between far offsets stay cheap; rows
// and other long reads bypass it.
constexpr int64_t kWindow = 16 * 1024;
}

TRawStream::TRawStream(TStream& stream) : stream_(stream) {
  // Size and start position are taken once here; from then on pos_ is the reader's own, and the
  // stream is sought before each real read.
  size_ = stream.Size();
  pos_ = stream.Position();
}

// Moves the window to begin at pos. On failure the window is left empty, so later range checks
// miss it instead of serving stale bytes.
bool TRawStream::fill(int64_t pos) {
  bufStart_ = pos;
  bufLen_ = 0;
  if (pos < 0 || pos >= size_) return false;
  if (buf_.empty()) buf_.resize(kWindow);
  stream_.SetPosition(pos);
  const int64_t want = std::min<int64_t>(kWindow, size_ - pos);
  IEReadStreamUpTo(stream_, buf_.data(), want, bufLen_);
  return bufLen_ > 0;
}

// Fills all n bytes and moves on by n even where the stream has none, returning just the count of
// real ones. With size 100 and position 98, a read of 4 gives two bytes and two zeros, returns 2,
// leaves the position at 102 and adds 2 to pastEnd_.
int64_t TRawStream::Read(void* out, int64_t n) {
  if (n <= 0) return 0;
  auto* dst = static_cast<uint8_t*>(out);
  int64_t done = 0, real = 0;
  while (done < n) {
    const int64_t p = pos_ + done;
    if (p < 0) {  // zeros up to the start of the stream
      const int64_t k = std::min(n - done, -p);
      std::memset(dst + done, 0, static_cast<size_t>(k));
      done += k;
      continue;
    }
    if (p >= size_) break;
    // A long read that starts inside the window first drains it below, then comes here for the
    // rest.
    if (n - done >= kWindow && (p < bufStart_ || p >= bufStart_ + bufLen_)) {
      stream_.SetPosition(p);
      const int64_t want = std::min(n - done, size_ - p);
      const int64_t got = IEReadStreamUpTo(stream_, dst + done, want);
      done += got;
      real += got;
      if (got < want) break;
      continue;
    }
    if (p < bufStart_ || p >= bufStart_ + bufLen_) {
      if (!fill(p)) break;
    }
    const int64_t k = std::min(n - done, bufStart_ + bufLen_ - p);
    std::memcpy(dst + done, buf_.data() + (p - bufStart_), static_cast<size_t>(k));
    done += k;
    real += k;
  }
  if (done < n) std::memset(dst + done, 0, static_cast<size_t>(n - done));
  pos_ += n;
  pastEnd_ += n - real;
  return real;
}

uint8_t TRawStream::Get1() {
  const int64_t p = pos_++;
  if (p >= bufStart_ && p < bufStart_ + bufLen_) return buf_[static_cast<size_t>(p - bufStart_)];
  if (p < 0 || p >= size_ || !fill(p)) {
    ++pastEnd_;
    return 0;
  }
  // fill(p) put the window's start at p, so its first byte is the one wanted.
  return buf_[0];
}

uint16_t TRawContext::Get2() {
  // Needs no initial value: Read zeroes whatever it can't supply.
  uint8_t b[2];
  Stream->Read(b, 2);
  return TByteReader(b, 2).U16(BigEndian());
}

uint32_t TRawContext::Get4() {
  uint8_t b[4];
  Stream->Read(b, 4);
  return TByteReader(b, 4).U32(BigEndian());
}

void RawOutOfMemory(const char* routine) { throw Exception(std::string(": Out of memory in ") + routine); }
