#pragma once
// The one checked reader for bytes that come from a file. Every format filter
// and picture reader parses headers, chunks and tables through it: reading
// past the end yields zeros and sets a sticky failure instead of throwing or
// touching memory that was not given, so a parser can read a whole record and
// check Failed() once. Header-only, so the platform's own picture readers can
// use it without linking the I/O library.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/classes.h"

class TByteReader {
public:
  TByteReader() = default;
  explicit TByteReader(std::span<const uint8_t> data) : data_(data) {}
  TByteReader(const uint8_t* data, size_t size) : data_(data, size) {}
  // The reader only views its bytes: keep them in a variable that outlives it.
  TByteReader(std::vector<uint8_t>&&) = delete;

  uint8_t U8() {
    if (!need(1)) return 0;
    return data_[pos_++];
  }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  uint16_t U16LE() {
    if (!need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint16_t U16BE() {
    if (!need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint32_t U32LE() {
    if (!need(4)) return 0;
    const uint32_t v = uint32_t(data_[pos_]) | (uint32_t(data_[pos_ + 1]) << 8) | (uint32_t(data_[pos_ + 2]) << 16) |
                       (uint32_t(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return v;
  }
  uint32_t U32BE() {
    if (!need(4)) return 0;
    const uint32_t v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
                       (uint32_t(data_[pos_ + 2]) << 8) | uint32_t(data_[pos_ + 3]);
    pos_ += 4;
    return v;
  }
  int16_t I16LE() { return static_cast<int16_t>(U16LE()); }
  int16_t I16BE() { return static_cast<int16_t>(U16BE()); }
  int32_t I32LE() { return static_cast<int32_t>(U32LE()); }
  int32_t I32BE() { return static_cast<int32_t>(U32BE()); }
  // For formats whose byte order is decided by the file (TIFF, camera RAW).
  uint16_t U16(bool bigEndian) { return bigEndian ? U16BE() : U16LE(); }
  uint32_t U32(bool bigEndian) { return bigEndian ? U32BE() : U32LE(); }

  // Copies n bytes; past the end the missing bytes are zero and the reader fails.
  void Bytes(void* out, size_t n) {
    const size_t have = std::min(n, Remaining());
    if (have) std::memcpy(out, data_.data() + pos_, have);
    if (have < n) {
      std::memset(static_cast<uint8_t*>(out) + have, 0, n - have);
      fail();
    } else {
      pos_ += have;
    }
  }
  // A view of the next n bytes, or an empty view (and failure) when fewer remain.
  std::span<const uint8_t> Bytes(size_t n) {
    if (!need(n)) return {};
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // Text of n bytes, cut at its first NUL.
  std::string Text(size_t n) {
    auto s = Bytes(n);
    const auto end = std::find(s.begin(), s.end(), uint8_t(0));
    return std::string(s.begin(), end);
  }
  void Skip(size_t n) {
    if (need(n)) pos_ += n;
  }
  // A reader limited to the next n bytes (one chunk or block); this reader
  // moves past them. Asking for more than remains fails both readers' reads
  // beyond what is there, never the bytes that are.
  TByteReader Sub(size_t n) {
    const size_t have = std::min(n, Remaining());
    TByteReader sub(data_.subspan(pos_, have));
    pos_ += have;
    if (have < n) {
      fail();
      sub.short_ = true;
    }
    return sub;
  }

  size_t Remaining() const { return failed_ ? 0 : data_.size() - pos_; }
  size_t Position() const { return pos_; }
  size_t Size() const { return data_.size(); }
  // Moves to an absolute offset; an offset past the end fails.
  bool Seek(size_t offset) {
    if (offset > data_.size()) {
      fail();
      return false;
    }
    pos_ = offset;
    return true;
  }
  bool Failed() const { return failed_; }
  // True when this reader was cut short by the data it was carved from.
  bool Truncated() const { return short_; }
  std::span<const uint8_t> Data() const { return data_; }

private:
  bool need(size_t n) {
    if (failed_ || n > data_.size() - pos_) {
      fail();
      return false;
    }
    return true;
  }
  void fail() {
    failed_ = true;
    pos_ = data_.size();
  }
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
  bool short_ = false;
};

// The writing side: headers and tables are built in memory with it, then
// written in one checked write.
class TByteWriter {
public:
  void U8(uint8_t v) { data_.push_back(v); }
  void U16LE(uint16_t v) { U8(static_cast<uint8_t>(v)); U8(static_cast<uint8_t>(v >> 8)); }
  void U16BE(uint16_t v) { U8(static_cast<uint8_t>(v >> 8)); U8(static_cast<uint8_t>(v)); }
  void U32LE(uint32_t v) { U16LE(static_cast<uint16_t>(v)); U16LE(static_cast<uint16_t>(v >> 16)); }
  void U32BE(uint32_t v) { U16BE(static_cast<uint16_t>(v >> 16)); U16BE(static_cast<uint16_t>(v)); }
  void U16(uint16_t v, bool bigEndian) { bigEndian ? U16BE(v) : U16LE(v); }
  void U32(uint32_t v, bool bigEndian) { bigEndian ? U32BE(v) : U32LE(v); }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data_.insert(data_.end(), b, b + n);
  }
  void Zeros(size_t n) { data_.insert(data_.end(), n, 0); }
  // Text of exactly n bytes: cut, or padded with zeros.
  void Text(const std::string& s, size_t n) {
    const size_t k = std::min(n, s.size());
    Bytes(s.data(), k);
    Zeros(n - k);
  }
  // Overwrites bytes already written (sizes and offsets known only later).
  void PatchU32LE(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  }
  void PatchU32BE(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  size_t Size() const { return data_.size(); }
  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }

private:
  std::vector<uint8_t> data_;
};

// Fills out[got, n) with as many bytes as the stream gives: fewer only at its
// end. `got` counts them as they come, so when the stream raises it still
// holds what was read before.
inline void IEReadStreamUpTo(TStream& stream, uint8_t* out, int64_t n, int64_t& got) {
  while (got < n) {
    const int64_t r = stream.Read(out + got, n - got);
    if (r <= 0) break;
    got += r;
  }
}
// The count of bytes read into out, up to n.
inline int64_t IEReadStreamUpTo(TStream& stream, uint8_t* out, int64_t n) {
  int64_t got = 0;
  IEReadStreamUpTo(stream, out, n, got);
  return got;
}

// Reads up to maxBytes from the stream's position (fewer at its end) into
// `out`, whose storage is reused. Never raises: a failing stream gives what
// was read before it failed.
inline void IEReadStreamBytes(TStream& stream, int64_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  if (maxBytes <= 0) return;
  int64_t left = 0;
  try {
    left = stream.Size() - stream.Position();
  } catch (...) {
    left = maxBytes;
  }
  out.resize(static_cast<size_t>(std::clamp<int64_t>(std::min(left, maxBytes), 0, maxBytes)));
  int64_t got = 0;
  try {
    IEReadStreamUpTo(stream, out.data(), static_cast<int64_t>(out.size()), got);
  } catch (...) {
  }
  out.resize(static_cast<size_t>(got));
}

inline std::vector<uint8_t> IEReadStreamBytes(TStream& stream, int64_t maxBytes) {
  std::vector<uint8_t> out;
  IEReadStreamBytes(stream, maxBytes, out);
  return out;
}

// Bytes of one row of `width` pixels at `bitsPerPixel`, padded to a multiple
// of `alignBytes` (1 = packed, 4 = DIB rows). -1 when a size is not positive
// or the result does not fit in 31 bits (rows are addressed with int32_t).
inline int64_t IERowBytes(int64_t width, int64_t bitsPerPixel, int64_t alignBytes = 1) {
  if (width <= 0 || bitsPerPixel <= 0 || alignBytes <= 0) return -1;
  if (width > std::numeric_limits<int32_t>::max() || bitsPerPixel > 256) return -1;
  const int64_t bits = width * bitsPerPixel;  // < 2^40
  const int64_t alignBits = alignBytes * 8;
  const int64_t bytes = (bits + alignBits - 1) / alignBits * alignBytes;
  return bytes > std::numeric_limits<int32_t>::max() ? -1 : bytes;
}

// The largest picture a reader allocates, in pixels: 268 megapixels (a
// 16000 x 16000 panorama fits). It also bounds width and height so that
// coordinates and row sizes stay in 32 bits, and a few header bytes claiming
// more are refused before gigabytes are allocated.
inline constexpr int64_t kIEMaxPixels = int64_t(1) << 28;

// Whether a reader may allocate a width x height picture whose data should
// come from `bytesAvailable` bytes of the file at `minBitsPerPixel` (the least
// a compressed pixel can cost: 0 for formats that compress without bound).
// Refuses sizes that are not positive, exceed the limit, or that the file
// cannot hold.
inline bool IEPixelBudget(int64_t width, int64_t height, int64_t bytesAvailable = -1, double minBitsPerPixel = 0) {
  if (width <= 0 || height <= 0) return false;
  if (width > std::numeric_limits<int32_t>::max() || height > std::numeric_limits<int32_t>::max()) return false;
  if (width > kIEMaxPixels / height) return false;
  if (bytesAvailable >= 0 && minBitsPerPixel > 0) {
    const long double need = static_cast<long double>(width) * height * minBitsPerPixel / 8.0L;
    if (need > static_cast<long double>(bytesAvailable) + 1) return false;
  }
  return true;
}
