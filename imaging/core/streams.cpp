/*
 * Handles the library's raw bytes: checked file opening, length-prefixed strings and text lines on
 * streams, a growable byte buffer, a flat record list, an integer set and a scratch pixel block.
 * The byte buffer and the record list grow through SetSize and SetCount, which may move the
 * storage, so an address taken earlier goes stale. The set files a value under its low bits, and a
 * bucket goes from empty to one value to a chain, never back. The work bitmap shows its dimensions
 * only while it holds pixels.
 */
#include "imaging/core/streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "imaging/core/storage.h"
#include "imaging/core/utils.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/sysutils.h"

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------
namespace {

// Checks the mode word before anything is opened; returns the 8-bit name.
std::string CheckedFileName(const std::u16string& fileName, uint16_t mode) {
  // Runs while the base class arguments are evaluated, so a bad mode throws before TFileStream is
  // constructed. The create mode skips the test because its low bits, read as an access, would be
  // 3 and refused.
  std::string name = Utf16ToUtf8(fileName);
  if (mode != IEFileModeCreate) {
    const unsigned access = mode & 3u;
    const unsigned sharing = mode & 0xF0u;
    if (access > 2 || sharing > 64)
      throw EFOpenError(Format(rtl_msg::FOpenError, ExpandFileName(name).c_str(), SysErrorMessage(EINVAL).c_str()));
  }
  return name;
}

// Reduces the mode to what TFileStream is given: 0x42 becomes access 2, with the sharing bits
// dropped.
uint32_t FileStreamMode(uint16_t mode) {
  if (mode == IEFileModeCreate) return fmCreate;
  return mode & 3u;  // sharing has no counterpart here
}

}  // namespace

// The create mode needs its own test here, and a created file stays writable.
TIEWideFileStream::TIEWideFileStream(const std::u16string& fileName, uint16_t mode)
    : TFileStream(CheckedFileName(fileName, mode), FileStreamMode(mode)),
      readOnly_(mode != IEFileModeCreate && (mode & 3u) == 0) {}

int64_t TIEBufferedReadStream::Write(const void*, int64_t) {
  throw Exception("TIEBufferedReadStream cannot write!");
}

// The flag is sticky, so a caller can make a series of writes and test it once at the end.
void IEStreamWriteChecked(TStream& stream, bool& failed, const void* data, int64_t count) {
  if (stream.Write(data, count) < count) failed = true;
}

// An empty string is just four zero bytes; "ab" is the length 2 followed by two bytes.
void IEWriteStreamString(TStream& stream, const std::string& text) {
  const int32_t n = static_cast<int32_t>(text.size());
  stream.WriteBuffer(&n, 4);
  if (n > 0) stream.WriteBuffer(text.data(), n);
}

void IEReadStreamString(TStream& stream, std::string& text) {
  int32_t n = 0;
  stream.ReadBuffer(&n, 4);
  if (n < 0) throw EReadError(rtl_msg::ReadError);
  // The length comes from the stream: grow with the bytes that really arrive
  // instead of trusting it for one allocation.
  std::string s;
  constexpr int32_t kChunk = 65536;
  // A length of 150000 is read as 65536, 65536 and 18928 bytes, so a false length costs at most
  // one chunk beyond the data present.
  int32_t left = n;
  while (left > 0) {
    const int32_t part = std::min(left, kChunk);
    const size_t at = s.size();
    s.resize(at + static_cast<size_t>(part));
    if (stream.Read(s.data() + at, part) != part) throw EReadError(rtl_msg::ReadError);
    left -= part;
  }
  // Assigned last, so a read that throws leaves the caller's string as it was.
  text = std::move(s);
}

void IEWriteTextLine(TStream& stream, const std::string& text) {
  if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  stream.WriteBuffer("\r\n", 2);
}

// ---------------------------------------------------------------------------
// Byte array
// ---------------------------------------------------------------------------
TIEByteArray::TIEByteArray(int32_t initialCapacity) {
  if (initialCapacity < 0) initialCapacity = 0;
  // The initial capacity doubles as the growth step; starting from 0 therefore reallocates on
  // every increase to exactly the size asked for.
  growBy_ = capacity_ = initialCapacity;
  // At least one byte is allocated, so Data() is not null even at capacity 0.
  data_ = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity_ > 0 ? capacity_ : 1));
}

// Growth leaves one step of slack, and the block shrinks only when more than one step would be
// spare. With a step of 100, size 101 gives capacity 201; going back to 101 keeps the block, while
// 100 moves to a block of 200.
void TIEByteArray::SetSize(int32_t n) {
  if (n < 0) n = 0;
  // The capacity is a 32-bit count: a size whose capacity (size plus the
  // growth step) leaves that range is refused before anything changes.
  auto capacityFor = [this](int32_t size) {
    const int64_t c = static_cast<int64_t>(size) + growBy_;
    if (c > INT32_MAX) throw EOutOfMemory(rtl_msg::OutOfMemory);
    return static_cast<int32_t>(c);
  };
  int32_t newCapacity = capacity_;
  if (n > size_) {
    if (n > capacity_) newCapacity = capacityFor(n);
  } else if (n < size_) {
    if (n < capacity_ - growBy_) newCapacity = capacityFor(n);
  }
  if (newCapacity != capacity_) {
    auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(newCapacity > 0 ? newCapacity : 1));
    // The new block starts zeroed, but growing inside the existing capacity clears nothing, so
    // bytes from an earlier, larger size can reappear.
    std::memcpy(block.get(), data_.get(), static_cast<size_t>(std::min(size_, newCapacity)));
    data_ = std::move(block);
    capacity_ = newCapacity;
  }
  size_ = n;
}

void TIEByteArray::AppendByte(uint8_t b) {
  SetSize(size_ + 1);
  data_[static_cast<size_t>(size_ - 1)] = b;
}

int32_t TIEByteArray::AppendFromStream(TStream& stream, int32_t count) {
  // The count is what the caller asks for, not what the stream holds: the
  // buffer grows by what arrives, a piece at a time, never past 32 bits.
  constexpr int32_t kPiece = 65536;
  int32_t total = 0;
  while (total < count && size_ < INT32_MAX) {
    const int32_t old = size_;
    const int32_t want = std::min({count - total, kPiece, INT32_MAX - old});
    SetSize(old + want);
    const int64_t got = stream.Read(data_.get() + old, want);
    const int32_t n = got > 0 ? static_cast<int32_t>(std::min<int64_t>(got, want)) : 0;
    // Trims the room made for the piece to what was read; an error result counts as zero bytes.
    // Asking for 100000 from a stream with 70000 left reads 65536, then 4464 of 34464, and returns
    // 70000.
    SetSize(old + n);
    total += n;
    if (n < want) break;
  }
  return total;
}

// ---------------------------------------------------------------------------
// Record list
// ---------------------------------------------------------------------------
void TIEList::SetCount(int32_t n) {
  if (n < 0) n = 0;
  // Added records are zero-filled, and records beyond a smaller count are dropped.
  items_.resize(static_cast<size_t>(n) * static_cast<size_t>(itemBytes_));
  itemCount_ = n;
  modifiedFlags_ |= 1;
}

void TIEList::Delete(int32_t index) {
  if (index < 0 || index >= itemCount_) return;
  const size_t at = static_cast<size_t>(index) * itemBytes_;
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(at), items_.begin() + static_cast<ptrdiff_t>(at + itemBytes_));
  --itemCount_;
  modifiedFlags_ |= 1;
}

// Keeps the item size, so the list can be refilled with the same kind of record.
void TIEList::Clear() {
  items_.clear();
  items_.shrink_to_fit();
  itemCount_ = 0;
  modifiedFlags_ = 0;
}

void TIEList::Assign(const TIEList* other) {
  if (!other || other == this) return;
  itemCount_ = other->itemCount_;
  itemBytes_ = other->itemBytes_;
  modifiedFlags_ = other->modifiedFlags_;
  items_ = other->items_;
}

int32_t TIEList::AddItem(const void* item) {
  // This may move the items, so the source record must not lie inside this list.
  SetCount(itemCount_ + 1);
  if (itemBytes_ > 0) std::memcpy(ItemAddress(itemCount_ - 1), item, static_cast<size_t>(itemBytes_));
  return itemCount_ - 1;
}

// ---------------------------------------------------------------------------
// Hash set
// ---------------------------------------------------------------------------
THash1::THash1(int32_t bits) : bits_(bits) {
  // The bucket count must be a power of two, because the bucket is picked by masking; the upper
  // limit gives 16777216 buckets.
  if (bits_ < 0) bits_ = 0;
  if (bits_ > 24) bits_ = 24;
  bucketCount_ = 1 << bits_;
  values_.assign(static_cast<size_t>(bucketCount_), 0);
  chains_.assign(static_cast<size_t>(bucketCount_), nullptr);
  states_.assign(static_cast<size_t>(bucketCount_), 0);
  extras_.assign(static_cast<size_t>(bucketCount_), 0);
}

THash1::~THash1() {
  for (THash1Item* item : chains_) {
    while (item) {
      THash1Item* next = item->next_;
      delete item;
      item = next;
    }
  }
}

bool THash1::Insert(int32_t value, int32_t& bucket, THash1Item*& newItem) {
  newItem = nullptr;
  // With 4 bits, 5 and 21 both land in bucket 5; a negative value masks to a valid bucket too.
  bucket = value & (bucketCount_ - 1);
  const size_t b = static_cast<size_t>(bucket);
  switch (states_[b]) {
    case 0:
      states_[b] = 1;
      values_[b] = value;
      break;
    case 1: {
      if (values_[b] == value) return false;
      // Both items exist before the bucket is touched, so a failed allocation leaves the set
      // unchanged. The old value takes its extra along and stays first in the chain.
      auto first = std::make_unique<THash1Item>();
      first->value_ = values_[b];
      first->extra_ = extras_[b];
      auto second = std::make_unique<THash1Item>();
      second->value_ = value;
      newItem = second.get();
      first->next_ = second.release();
      chains_[b] = first.release();
      states_[b] = 2;
      break;
    }
    default: {
      THash1Item* item = chains_[b];
      THash1Item* last = nullptr;
      for (; item; last = item, item = item->next_)
        if (item->value_ == value) return false;
      auto added = std::make_unique<THash1Item>();
      added->value_ = value;
      newItem = added.get();
      // A chain starts with two items, so last is never null here.
      last->next_ = added.release();
      break;
    }
  }
  ++count_;
  return true;
}

bool THash1::Add(int32_t value) {
  int32_t bucket;
  THash1Item* item;
  return Insert(value, bucket, item);
}

bool THash1::Contains(int32_t value) const {
  const size_t b = static_cast<size_t>(value & (bucketCount_ - 1));
  // In state 2 the single-value slot is stale and must not be consulted; an empty bucket has a
  // null chain and falls through to false.
  if (states_[b] == 1) return values_[b] == value;
  for (THash1Item* item = chains_[b]; item; item = item->next_)
    if (item->value_ == value) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Work bitmap
// ---------------------------------------------------------------------------
TIEWorkBitmap::TIEWorkBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width > 0 && height > 0) Allocate(width, height, bitsPerPixel);
}

TIEWorkBitmap::~TIEWorkBitmap() { release(); }

void TIEWorkBitmap::release() {
  if (bits_) {
    void* p = bits_;
    IEHybridFree(p);
  }
  bits_ = nullptr;
  width_ = height_ = bitsPerPixel_ = rowLength_ = 0;
}

void TIEWorkBitmap::Allocate(int32_t width, int32_t height, int32_t bitsPerPixel) {
  // An identical request keeps the block with its old pixels; it is not cleared.
  if (bits_ && width == width_ && height == height_ && bitsPerPixel == bitsPerPixel_) return;
  release();
  if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return;
  // Rounds the row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, so 8 words or 32
  // bytes.
  const int64_t rl = ((static_cast<int64_t>(width) * bitsPerPixel + 31) >> 5) * 4;
  if (rl > INT32_MAX) return;
  const int64_t size = rl * height;
  void* p = IEHybridAlloc(static_cast<size_t>(size));
  if (!p) return;
  // Set only after the allocation succeeded, so a refused or failed request leaves zero dimensions
  // and null bits for callers to test.
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  rowLength_ = static_cast<int32_t>(rl);
  bits_ = static_cast<uint8_t*>(p);
}
