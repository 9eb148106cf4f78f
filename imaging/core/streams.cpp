#include "imaging/core/streams.h"

#include <cerrno>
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
  std::string name = Utf16ToUtf8(fileName);
  if (mode != IEFileModeCreate) {
    const unsigned access = mode & 3u;
    const unsigned sharing = mode & 0xF0u;
    if (access > 2 || sharing > 64)
      throw EFOpenError(Format(rtl_msg::FOpenError, ExpandFileName(name).c_str(), SysErrorMessage(EINVAL).c_str()));
  }
  return name;
}

uint32_t FileStreamMode(uint16_t mode) {
  if (mode == IEFileModeCreate) return fmCreate;
  return mode & 3u;  // sharing has no counterpart here
}

}  // namespace

TIEWideFileStream::TIEWideFileStream(const std::u16string& fileName, uint16_t mode)
    : TFileStream(CheckedFileName(fileName, mode), FileStreamMode(mode)),
      readOnly_(mode != IEFileModeCreate && (mode & 3u) == 0) {}

int64_t TIEBufferedReadStream::Write(const void*, int64_t) {
  throw Exception("TIEBufferedReadStream cannot write!");
}

void IEStreamWriteChecked(TStream& stream, bool& failed, const void* data, int64_t count) {
  if (stream.Write(data, count) < count) failed = true;
}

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
  int32_t left = n;
  while (left > 0) {
    const int32_t part = std::min(left, kChunk);
    const size_t at = s.size();
    s.resize(at + static_cast<size_t>(part));
    if (stream.Read(s.data() + at, part) != part) throw EReadError(rtl_msg::ReadError);
    left -= part;
  }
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
  growBy_ = capacity_ = initialCapacity;
  data_ = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity_ > 0 ? capacity_ : 1));
}

void TIEByteArray::SetSize(int32_t n) {
  if (n < 0) n = 0;
  int32_t newCapacity = capacity_;
  if (n > size_) {
    if (n > capacity_) newCapacity = n + growBy_;
  } else if (n < size_) {
    if (n < capacity_ - growBy_) newCapacity = n + growBy_;
  }
  if (newCapacity != capacity_) {
    auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(newCapacity > 0 ? newCapacity : 1));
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
  if (count <= 0) return 0;
  const int32_t old = size_;
  SetSize(size_ + count);
  const int64_t got = stream.Read(data_.get() + old, count);
  const int32_t n = got > 0 ? static_cast<int32_t>(got) : 0;
  SetSize(old + n);
  return n;
}

// ---------------------------------------------------------------------------
// Record list
// ---------------------------------------------------------------------------
void TIEList::SetCount(int32_t n) {
  if (n < 0) n = 0;
  Items.resize(static_cast<size_t>(n) * static_cast<size_t>(ItemBytes));
  ItemCount = n;
  ModifiedFlags |= 1;
}

void TIEList::Delete(int32_t index) {
  if (index < 0 || index >= ItemCount) return;
  const size_t at = static_cast<size_t>(index) * ItemBytes;
  Items.erase(Items.begin() + static_cast<ptrdiff_t>(at), Items.begin() + static_cast<ptrdiff_t>(at + ItemBytes));
  --ItemCount;
  ModifiedFlags |= 1;
}

void TIEList::Clear() {
  Items.clear();
  Items.shrink_to_fit();
  ItemCount = 0;
  ModifiedFlags = 0;
}

void TIEList::Assign(const TIEList* other) {
  if (!other || other == this) return;
  ItemCount = other->ItemCount;
  ItemBytes = other->ItemBytes;
  ModifiedFlags = other->ModifiedFlags;
  Items = other->Items;
}

int32_t TIEList::AddItem(const void* item) {
  SetCount(ItemCount + 1);
  if (ItemBytes > 0) std::memcpy(ItemAddress(ItemCount - 1), item, static_cast<size_t>(ItemBytes));
  return ItemCount - 1;
}

// ---------------------------------------------------------------------------
// Hash set
// ---------------------------------------------------------------------------
THash1::THash1(int32_t bits) : Bits(bits) {
  if (Bits < 0) Bits = 0;
  if (Bits > 24) Bits = 24;
  BucketCount = 1 << Bits;
  values_.assign(static_cast<size_t>(BucketCount), 0);
  chains_.assign(static_cast<size_t>(BucketCount), nullptr);
  states_.assign(static_cast<size_t>(BucketCount), 0);
  extras_.assign(static_cast<size_t>(BucketCount), 0);
}

THash1::~THash1() {
  for (THash1Item* item : chains_) {
    while (item) {
      THash1Item* next = item->Next;
      delete item;
      item = next;
    }
  }
}

bool THash1::Insert(int32_t value, int32_t& bucket, THash1Item*& newItem) {
  newItem = nullptr;
  bucket = value & (BucketCount - 1);
  const size_t b = static_cast<size_t>(bucket);
  switch (states_[b]) {
    case 0:
      states_[b] = 1;
      values_[b] = value;
      break;
    case 1: {
      if (values_[b] == value) return false;
      auto first = std::make_unique<THash1Item>();
      first->Value = values_[b];
      first->Extra = extras_[b];
      auto second = std::make_unique<THash1Item>();
      second->Value = value;
      newItem = second.get();
      first->Next = second.release();
      chains_[b] = first.release();
      states_[b] = 2;
      break;
    }
    default: {
      THash1Item* item = chains_[b];
      THash1Item* last = nullptr;
      for (; item; last = item, item = item->Next)
        if (item->Value == value) return false;
      auto added = std::make_unique<THash1Item>();
      added->Value = value;
      newItem = added.get();
      last->Next = added.release();
      break;
    }
  }
  ++Count;
  return true;
}

bool THash1::Add(int32_t value) {
  int32_t bucket;
  THash1Item* item;
  return Insert(value, bucket, item);
}

bool THash1::Contains(int32_t value) const {
  const size_t b = static_cast<size_t>(value & (BucketCount - 1));
  if (states_[b] == 1) return values_[b] == value;
  for (THash1Item* item = chains_[b]; item; item = item->Next)
    if (item->Value == value) return true;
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
  if (Bits) {
    void* p = Bits;
    IEHybridFree(p);
  }
  Bits = nullptr;
  Width = Height = BitsPerPixel = RowLength = 0;
}

void TIEWorkBitmap::Allocate(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (Bits && width == Width && height == Height && bitsPerPixel == BitsPerPixel) return;
  release();
  if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return;
  const int64_t rl = ((static_cast<int64_t>(width) * bitsPerPixel + 31) >> 5) * 4;
  if (rl > INT32_MAX) return;
  const int64_t size = rl * height;
  void* p = IEHybridAlloc(static_cast<size_t>(size));
  if (!p) return;
  Width = width;
  Height = height;
  BitsPerPixel = bitsPerPixel;
  RowLength = static_cast<int32_t>(rl);
  Bits = static_cast<uint8_t*>(p);
}
