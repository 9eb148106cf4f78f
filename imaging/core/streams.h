#pragma once
// Streams, lists and small classes of the imaging library.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes.h"

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------
inline constexpr uint16_t IEFileModeCreate = 0xFFFF;

// File stream opened by a wide (UTF-16) name. Mode 0xFFFF creates (replacing);
// otherwise the low two bits are the access (0 read, 1 write, 2 both) and
// bits 4..7 the sharing (ignored on this system; above 64 refused).
// Raises EFCreateError / EFOpenError "Cannot create/open file "%s". %s".
class TIEWideFileStream : public TFileStream {
public:
  TIEWideFileStream(const std::u16string& fileName, uint16_t mode);
  const char* ClassName() const override { return "TIEWideFileStream"; }
  // A stream opened for reading only writes nothing.
  int64_t Write(const void* buffer, int64_t count) override {
    return readOnly_ ? 0 : TFileStream::Write(buffer, count);
  }

private:
  bool readOnly_;
};

// Read-only stream over the caller's memory (not owned); writes store nothing.
// A negative size is an empty stream.
class TIEMemStream : public TCustomMemoryStream {
public:
  TIEMemStream(const void* buffer, int64_t size) { SetPointer(buffer, size > 0 ? size : 0); }
  const char* ClassName() const override { return "TIEMemStream"; }
  int64_t Write(const void*, int64_t) override { return 0; }
  void SetSize(int64_t) override {}
};

// Read-only pass-through to a source stream (not owned).
class TIEBufferedReadStream : public TStream {
public:
  explicit TIEBufferedReadStream(TStream* source, int32_t = 0, bool = false) : source_(source) {}
  const char* ClassName() const override { return "TIEBufferedReadStream"; }
  int64_t Read(void* buffer, int64_t count) override { return source_->Read(buffer, count); }
  // Raises Exception "TIEBufferedReadStream cannot write!".
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override { return source_->Seek(offset, origin); }

private:
  TStream* source_;
};

// Writes and sets `failed` on a short write (never clears it).
void IEStreamWriteChecked(TStream& stream, bool& failed, const void* data, int64_t count);
// int32 length (little-endian) then the bytes.
void IEWriteStreamString(TStream& stream, const std::string& text);
// Reads that form; a negative length, a length beyond the stream's remaining
// bytes or a short read raises EReadError "Stream read error".
void IEReadStreamString(TStream& stream, std::string& text);
void IEWriteTextLine(TStream& stream, const std::string& text);  // text + CR LF

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------
// Growable byte buffer with a fixed growth step.
class TIEByteArray : public TObject {
public:
  explicit TIEByteArray(int32_t initialCapacity);
  const char* ClassName() const override { return "TIEByteArray"; }
  void SetSize(int32_t n);
  void AppendByte(uint8_t b);
  int32_t AppendFromStream(TStream& stream, int32_t count);
  int32_t Size() const { return size_; }
  int32_t Capacity() const { return capacity_; }
  int32_t GrowBy() const { return growBy_; }
  uint8_t* Data() { return data_.get(); }

private:
  int32_t size_ = 0;
  int32_t capacity_ = 0;
  int32_t growBy_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

// Flat list of fixed-size records. The count, item size and items change only
// through the operations, so an item address always lies inside the items.
class TIEList : public TObject {
public:
  TIEList() { Clear(); }
  // A negative item size counts as 0.
  explicit TIEList(int32_t itemBytes) : itemBytes_(itemBytes > 0 ? itemBytes : 0) { Clear(); }
  const char* ClassName() const override { return "TIEList"; }
  virtual void SetCount(int32_t n);
  virtual void Delete(int32_t index);
  virtual void Clear();
  virtual void Assign(const TIEList* other);
  int32_t AddItem(const void* item);
  uint8_t* ItemAddress(int32_t index) { return items_.data() + static_cast<size_t>(index) * itemBytes_; }
  int32_t Count() const { return itemCount_; }
  int32_t ItemBytes() const { return itemBytes_; }
  // Bit 0: changed since the last Clear.
  uint8_t ModifiedFlags() const { return modifiedFlags_; }

private:
  int32_t itemCount_ = 0;
  int32_t itemBytes_ = 0;
  std::vector<uint8_t> items_;
  uint8_t modifiedFlags_ = 0;
};

class TIERecordList : public TIEList {
public:
  explicit TIERecordList(int32_t itemBytes) : TIEList(itemBytes) {}
  const char* ClassName() const override { return "TIERecordList"; }
};

// Set of 32-bit values in 2^bits buckets with chains.
// Chain items belong to their set, which alone links them.
class THash1Item : public TObject {
public:
  int32_t Value() const { return value_; }
  const THash1Item* Next() const { return next_; }
  int32_t Extra() const { return extra_; }

private:
  friend class THash1;
  int32_t value_ = 0;
  THash1Item* next_ = nullptr;
  int32_t extra_ = 0;
};

// Owns its chain items: not copyable.
class THash1 : public TObject {
public:
  explicit THash1(int32_t bits);
  ~THash1() override;
  THash1(const THash1&) = delete;
  THash1& operator=(const THash1&) = delete;
  const char* ClassName() const override { return "THash1"; }
  // True when the value was new; newItem is the chain item made (or nullptr).
  bool Insert(int32_t value, int32_t& bucket, THash1Item*& newItem);
  bool Add(int32_t value);
  bool Contains(int32_t value) const;
  int32_t Count() const { return count_; }
  int32_t Bits() const { return bits_; }
  int32_t BucketCount() const { return bucketCount_; }

private:
  int32_t count_ = 0;
  int32_t bits_ = 0;
  int32_t bucketCount_ = 0;
  std::vector<int32_t> values_;            // state 1: the value
  std::vector<THash1Item*> chains_;        // state 2: first chain item
  std::vector<uint8_t> states_;            // 0 empty, 1 one value, 2 chain
  std::vector<int32_t> extras_;
};

// ---------------------------------------------------------------------------
// Scratch pixels of the resamplers: rows bottom-up, 32-bit aligned.
// ---------------------------------------------------------------------------
// Owns its pixels: not copyable.
class TIEWorkBitmap : public TObject {
public:
  TIEWorkBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
  ~TIEWorkBitmap() override;
  TIEWorkBitmap(const TIEWorkBitmap&) = delete;
  TIEWorkBitmap& operator=(const TIEWorkBitmap&) = delete;
  const char* ClassName() const override { return "TIEWorkBitmap"; }
  void Allocate(int32_t width, int32_t height, int32_t bitsPerPixel);
  uint8_t* Scanline(int32_t y) { return bits_ + static_cast<int64_t>(rowLength_) * (height_ - y - 1); }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t BitsPerPixel() const { return bitsPerPixel_; }
  int32_t RowLength() const { return rowLength_; }
  uint8_t* Bits() { return bits_; }

private:
  void release();
  int32_t width_ = 0, height_ = 0, bitsPerPixel_ = 0, rowLength_ = 0;
  uint8_t* bits_ = nullptr;
};

// ---------------------------------------------------------------------------
// Option records of the view's scroll bars and mouse wheel
// ---------------------------------------------------------------------------
class TIEScrollBarParams : public TObject {
public:
  const char* ClassName() const override { return "TIEScrollBarParams"; }
  int32_t LineStep = -1;
  int32_t PageStep = -1;
  bool Tracking = true;
};

class TIEMouseWheelParams : public TObject {
public:
  const char* ClassName() const override { return "TIEMouseWheelParams"; }
  bool InvertDirection = false;
  uint8_t Action = 2;     // 0 none, 1 scroll, 2 zoom
  uint8_t Variation = 1;  // 0 absolute, 1 percentage
  int32_t Value = 8;
  uint8_t ZoomPosition = 0;  // 0 centre, other at the mouse
};
