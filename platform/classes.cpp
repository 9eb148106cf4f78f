/*
 * Implements the runtime base the program's classes stand on: assignment between objects,
 * component ownership, streams, pointer and string lists, and a thread wrapper. Components form a
 * tree in which an owner deletes its children, and a separate two-way link tells unrelated
 * components when one of them dies. Streams build on Read, Write and Seek: ReadBuffer and
 * WriteBuffer turn short counts into exceptions, and the load, save and copy helpers go through
 * those. A file stream keeps one buffer that holds either bytes read ahead or bytes waiting to be
 * written, so switching between the two flushes or drops it first.
 */
#include "platform/classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

// ---------------------------------------------------------------------------
// Object model
// ---------------------------------------------------------------------------
void TPersistent::Assign(const TPersistent* source) {
  // The source gets the first say. If its AssignTo does not know this class, the default AssignTo
  // calls this object's AssignError, so an unsupported pair ends in EConvertError instead of a
  // silent no-op.
  if (source) {
    source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  throw EConvertError(Format(rtl_msg::AssignError, source ? source->ClassName() : "nil", ClassName()));
}

// The owner's Notification with opInsert runs inside this base constructor, when the derived part
// does not exist yet, so an owner may store the pointer but must not use it as its derived class.
TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Set before anything else so that RemoveComponent sends no opRemove from an owner that is half
  // gone.
  destroying_ = true;
  // Tell everyone who asked that we are going.
  auto notifies = notifies_;
  // Walks a copy, because RemoveFreeNotification erases from the lists on both sides. The link is
  // cut before the call, so the receiver no longer refers to this object when its handler runs.
  for (TComponent* c : notifies) {
    c->RemoveFreeNotification(this);
    c->Notification(this, opRemove);
  }
  notifies_.clear();
  // Owned components die with their owner, last created first.
  while (!components_.empty()) {
    // The child is unlinked before it is deleted, otherwise its destructor would call back into
    // RemoveComponent. Testing for empty on each pass also allows a child's destructor to delete
    // its siblings.
    TComponent* c = components_.back();
    components_.pop_back();
    c->owner_ = nullptr;
    delete c;
  }
  // Reached with an owner only when this component is deleted on its own. The owner then gets
  // opRemove for an object whose derived destructors have already run, so the pointer is good for
  // comparing and little else.
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError(Format(rtl_msg::ListIndexError, index));
  return components_[static_cast<size_t>(index)];
}

void TComponent::InsertComponent(TComponent* c) {
  // Inserting a component twice is harmless. One that belongs to another owner is first removed
  // there, which sends that owner opRemove, so a component has one owner at a time.
  if (!c || c->owner_ == this) return;
  if (c->owner_) c->owner_->RemoveComponent(c);
  components_.push_back(c);
  c->owner_ = this;
  Notification(c, opInsert);
}

// Detaches without deleting: the caller becomes responsible for the component. One that is not in
// the list is ignored.
void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it == components_.end()) return;
  components_.erase(it);
  c->owner_ = nullptr;
  if (!destroying_) Notification(c, opRemove);
}

// The link is stored on both sides, without duplicates, so whichever of the two dies first can
// tell the other and neither keeps a dangling entry.
void TComponent::FreeNotification(TComponent* c) {
  if (!c || c == this) return;
  if (std::find(notifies_.begin(), notifies_.end(), c) == notifies_.end()) notifies_.push_back(c);
  if (std::find(c->notifies_.begin(), c->notifies_.end(), this) == c->notifies_.end()) c->notifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* c) {
  std::erase(notifies_, c);
  if (c) std::erase(c->notifies_, this);
}

// Passes the news down the whole tree of owned components. An override should call this base
// version, or its children hear nothing. Handlers must not add or remove components of this owner
// meanwhile, since the loop runs over the live list.
void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) std::erase(notifies_, component);
  for (TComponent* c : components_) c->Notification(component, operation);
}

// ---------------------------------------------------------------------------
// TStream
// ---------------------------------------------------------------------------
int64_t TStream::Size() {
  // Measured by seeking to the end and back, so the position is unchanged afterwards. A class
  // whose Seek from the end asks for Size() needs its own version, as TFileStream has, or the two
  // would call each other forever.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count <= 0) return;
  // Makes a single Read call, so a short count is an error even if more could follow. The position
  // has already moved past the bytes that were delivered.
  if (Read(buffer, count) != count) throw EReadError(rtl_msg::ReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (Write(buffer, count) != count) throw EWriteError(rtl_msg::WriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source from its beginning, not from its current position, and the
  // return value is then the source's size.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  // The extra byte keeps the buffer non-empty for an empty source. A 3 MB copy takes three passes
  // of at most 1,048,577 bytes. If the source ends early, ReadBuffer raises after the earlier
  // blocks have already been written.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)) + 1);
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

// ---------------------------------------------------------------------------
// TFileStream
// ---------------------------------------------------------------------------
static constexpr size_t FileBufferSize = 64 * 1024;

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
  // The high byte selects creation, which empties an existing file; otherwise the low two bits
  // choose the access. Bits outside these two masks have no effect here.
  if ((mode & 0xFF00) == fmCreate) {
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      // Saved at once, because building the message makes calls that may change errno.
      int err = errno;
      throw EFCreateError(Format(rtl_msg::FCreateError, ExpandFileName(fileName).c_str(), SysErrorMessage(err).c_str()));
    }
  } else {
    int flags = O_CLOEXEC;
    switch (mode & 3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
    fd_ = ::open(fileName.c_str(), flags);
    int err = errno;
    if (fd_ >= 0) {
      // A directory can be opened read-only and would fail only at the first read, so it is
      // refused here and reported like any other failed open.
      struct stat st{};
      if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        err = EISDIR;
      }
    }
    if (fd_ < 0)
      throw EFOpenError(Format(rtl_msg::FOpenError, ExpandFileName(fileName).c_str(), SysErrorMessage(err).c_str()));
  }
  // Sized once and kept: Read and Write also use this size as the limit from which a transfer
  // bypasses the buffer.
  buf_.resize(FileBufferSize);
}

// Takes over the descriptor: the destructor closes it, so the caller must not.
TFileStream::TFileStream(const std::string& fileName, TAdoptHandle handle) : fileName_(fileName), fd_(handle.Handle) {
  if (fd_ < 0)
    throw EFCreateError(Format(rtl_msg::FCreateError, ExpandFileName(fileName).c_str(), SysErrorMessage(errno).c_str()));
  buf_.resize(FileBufferSize);
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) {
    // A destructor must not let an exception out, so a failed last write goes unreported here.
    // Code that has to know calls Flush() before the stream is destroyed.
    try {
      flushWrite();
    } catch (...) {
    }
    ::close(fd_);
  }
}

// Writes the pending block at its own file offset with pwrite, so the result does not depend on
// the descriptor's position. A partial write continues from where it stopped, and an interrupted
// one is retried.
void TFileStream::flushWrite() {
  if (dirty_ == 0) return;
  size_t done = 0;
  while (done < dirty_) {
    ssize_t w = ::pwrite(fd_, buf_.data() + done, dirty_ - done, bufStart_ + static_cast<int64_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      noteWriteError(w);
      // The block is given up after an error; otherwise the destructor or the next call would try
      // the same bytes again.
      dirty_ = 0;
      throw EWriteError(rtl_msg::WriteError);
    }
    done += static_cast<size_t>(w);
  }
  dirty_ = 0;
}

void TFileStream::dropRead() { bufLen_ = 0; }

void TFileStream::noteWriteError(ssize_t written) {
  // A write that takes nothing without an error is a device that is full.
  if (writeError_ == 0) writeError_ = written < 0 ? errno : ENOSPC;
}

void TFileStream::Flush() { flushWrite(); }

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The buffer is about to be reused for reading, and the file must hold the pending bytes before
  // they can be read back. This can raise EWriteError, while a failing read just ends with a short
  // count.
  flushWrite();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    // Serve from the read buffer when the position lies inside it.
    if (bufLen_ > 0 && pos_ >= bufStart_ && pos_ < bufStart_ + static_cast<int64_t>(bufLen_)) {
      size_t off = static_cast<size_t>(pos_ - bufStart_);
      size_t n = std::min<size_t>(bufLen_ - off, static_cast<size_t>(count));
      std::memcpy(out, buf_.data() + off, n);
      out += n;
      pos_ += static_cast<int64_t>(n);
      total += static_cast<int64_t>(n);
      count -= static_cast<int64_t>(n);
      continue;
    }
    // Large remainders go straight into the caller's memory. After a first read of 10 bytes has
    // filled the 65,536-byte buffer, a read of 70,000 takes 65,526 from it; the remaining 4,474
    // are below the limit and cause a refill instead.
    if (count >= static_cast<int64_t>(buf_.size())) {
      ssize_t r = ::pread(fd_, out, static_cast<size_t>(count), pos_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      out += r;
      pos_ += r;
      total += r;
      count -= r;
      continue;
    }
    ssize_t r = ::pread(fd_, buf_.data(), buf_.size(), pos_);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // The failed call may have disturbed the buffer, so the old block must not be served again.
      bufLen_ = 0;
      break;
    }
    // Nothing is copied yet: the next pass finds the position inside the new block and serves the
    // request from it.
    bufStart_ = pos_;
    bufLen_ = static_cast<size_t>(r);
  }
  return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing reuses the same buffer, and bytes read ahead could be out of date after the write.
  dropRead();
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Append to the pending block when contiguous, else flush first.
  if (dirty_ > 0 && pos_ != bufStart_ + static_cast<int64_t>(dirty_)) flushWrite();
  int64_t total = 0;
  try {
    while (count > 0) {
      // Repeated on each pass, because a flush in the middle of the call empties the block and the
      // next one starts at a new offset.
      if (dirty_ == 0) bufStart_ = pos_;
      // The direct path needs an empty block so that bytes reach the file in order. With 60,000
      // bytes pending, a write of 100,000 first adds 5,536 to fill and flush the block, then sends
      // the other 94,464 directly.
      if (dirty_ == 0 && count >= static_cast<int64_t>(buf_.size())) {
        ssize_t w = ::pwrite(fd_, in, static_cast<size_t>(count), pos_);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          noteWriteError(w);
          break;
        }
        in += w;
        pos_ += w;
        total += w;
        count -= w;
        continue;
      }
      size_t n = std::min<size_t>(buf_.size() - dirty_, static_cast<size_t>(count));
      std::memcpy(buf_.data() + dirty_, in, n);
      dirty_ += n;
      in += n;
      pos_ += static_cast<int64_t>(n);
      total += static_cast<int64_t>(n);
      count -= static_cast<int64_t>(n);
      if (dirty_ == buf_.size()) flushWrite();
    }
  } catch (const EWriteError&) {
    // The failed flush discarded the block, which may include bytes accepted by earlier calls, so
    // a partial count would mislead. Returning 0 makes WriteBuffer raise.
    return 0;
  }
  return total;
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
  int64_t target;
  switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = pos_ + offset; break;
    default: target = Size() + offset; break;
  }
  // A target before the start becomes 0; one past the end is kept, and reading there gives 0
  // bytes.
  if (target < 0) target = 0;
  // The pending block must end at the current position, so it is written out before a real move.
  // Asking for the position with a zero offset from the current one costs no flush.
  if (target != pos_ && dirty_ > 0) flushWrite();
  pos_ = target;
  return pos_;
}

int64_t TFileStream::Size() {
  // Without the flush the file system would not count the pending bytes.
  flushWrite();
  struct stat st{};
  if (fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

void TFileStream::SetSize(int64_t newSize) {
  flushWrite();
  // Bytes read ahead may lie beyond the new end and must not be served after a cut.
  dropRead();
  if (newSize < 0 || ::ftruncate(fd_, newSize) != 0) throw EWriteError(rtl_msg::WriteError);
  if (pos_ > newSize) pos_ = newSize;
}

// ---------------------------------------------------------------------------
// Memory streams
// ---------------------------------------------------------------------------
int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  // Seek does not limit the position to the size, so it may lie past the end; that reads as end of
  // data.
  if (count <= 0 || pos_ >= size_) return 0;
  int64_t n = std::min(count, size_ - pos_);
  std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

// Memory set through SetPointer is read-only to this class: taking 0 bytes makes WriteBuffer
// raise. TMemoryStream supplies a real Write.
int64_t TCustomMemoryStream::Write(const void*, int64_t) { return 0; }

int64_t TCustomMemoryStream::Seek(int64_t offset, int origin) {
  int64_t target;
  switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = pos_ + offset; break;
    default: target = size_ + offset; break;
  }
  pos_ = std::max<int64_t>(0, target);
  return pos_;
}

// Writes the whole content whatever the current position is, and leaves that position alone.
void TCustomMemoryStream::SaveToStream(TStream& stream) { stream.WriteBuffer(data_, size_); }

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

void TCustomMemoryStream::SetPointer(const void* data, int64_t size) {
  // Only the address is kept, so the memory must outlive its use here. The const is cast away
  // because TMemoryStream shares this field for its writable storage.
  data_ = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  size_ = size;
  pos_ = 0;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EOutOfMemory(rtl_msg::OutOfMemory);
  try {
    storage_.resize(static_cast<size_t>(newSize));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(rtl_msg::OutOfMemory);
  } catch (const std::length_error&) {
    throw EOutOfMemory(rtl_msg::OutOfMemory);
  }
  // Resizing can move the storage, so the pointer is fetched again; pointers taken from the stream
  // earlier are stale after this call.
  data_ = storage_.data();
  size_ = newSize;
  if (pos_ > size_) pos_ = size_;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = pos_ + count;
  if (end > size_) {
    if (end > static_cast<int64_t>(storage_.capacity())) {
      // Grows by at least half so that many small writes do not reallocate each time: with a
      // capacity of 1,000, a write ending at 1,001 reserves 1,500, while one ending at 4,000
      // reserves exactly that.
      size_t cap = std::max<size_t>(static_cast<size_t>(end), storage_.capacity() + storage_.capacity() / 2);
      try {
        storage_.reserve(cap);
      } catch (const std::bad_alloc&) {
        return 0;
      }
    }
    int64_t pos = pos_;
    // If the position was past the old end, the gap between them is filled with zeros.
    SetSize(end);
    pos_ = pos;
  }
  std::memcpy(data_ + pos_, buffer, static_cast<size_t>(count));
  pos_ += count;
  return count;
}

void TMemoryStream::Clear() {
  storage_.clear();
  // Asks for the memory itself to be released, whereas SetSize(0) keeps the capacity for reuse.
  storage_.shrink_to_fit();
  data_ = nullptr;
  size_ = 0;
  pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  // Loads the source from its beginning, wherever it stood, and replaces the present content.
  stream.SetPosition(0);
  int64_t n = stream.Size();
  SetSize(n);
  if (n > 0) stream.ReadBuffer(data_, n);
  pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

// ---------------------------------------------------------------------------
// TList
// ---------------------------------------------------------------------------
void* TList::Get(int index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(rtl_msg::ListIndexError, index));
  return items_[static_cast<size_t>(index)];
}

void TList::Put(int index, void* item) {
  if (index < 0 || index >= Count()) throw EListError(Format(rtl_msg::ListIndexError, index));
  items_[static_cast<size_t>(index)] = item;
}

int TList::Add(void* item) {
  items_.push_back(item);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) throw EListError(Format(rtl_msg::ListIndexError, index));
  items_.insert(items_.begin() + index, item);
}

void TList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError(Format(rtl_msg::ListIndexError, index));
  // Drops the pointer only: the list does not own what its items point to.
  items_.erase(items_.begin() + index);
}

// Takes out the first match and returns the index it had, or -1 when the item is not there.
int TList::Remove(void* item) {
  int i = IndexOf(item);
  if (i >= 0) Delete(i);
  return i;
}

int TList::IndexOf(void* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::Exchange(int a, int b) {
  if (a < 0 || a >= Count()) throw EListError(Format(rtl_msg::ListIndexError, a));
  if (b < 0 || b >= Count()) throw EListError(Format(rtl_msg::ListIndexError, b));
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
}

void TList::Move(int from, int to) {
  if (from == to) return;
  void* item = Get(from);
  if (to < 0 || to >= Count()) throw EListError(Format(rtl_msg::ListIndexError, to));
  // The target is the index in the finished list: moving 0 to 2 in A B C D leaves B C D, then
  // inserts to give B C A D. The target was checked against the full count, so it is at most the
  // end of the shortened list.
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, item);
}

void TList::Sort(const std::function<int(void*, void*)>& compare) {
  // Items that compare equal keep their order. The callback returns a negative number when its
  // first argument belongs first, and must be consistent over the whole list.
  std::stable_sort(items_.begin(), items_.end(), [&](void* a, void* b) { return compare(a, b) < 0; });
}

// ---------------------------------------------------------------------------
// TStringList
// ---------------------------------------------------------------------------
TStringList::~TStringList() {
  if (ownsObjects_)
    for (auto& it : items_) delete it.obj;
}

void TStringList::Assign(const TPersistent* source) {
  if (auto* s = dynamic_cast<const TStringList*>(source)) {
    if (s == this) return;
    Clear();
    // Object pointers are shared, not cloned, so at most one of the two lists may own them.
    for (const auto& it : s->items_) items_.push_back({it.s, it.obj});
    // The sort and case settings stay those of this list, so the source's order may not fit them.
    if (sorted_) Sort();
    return;
  }
  TPersistent::Assign(source);
}

// Sorting and searching both go through this one comparison; Find works only while they agree.
int TStringList::compare(const std::string& a, const std::string& b) const {
  return caseSensitive_ ? CompareStr(a, b) : CompareText(a, b);
}

const std::string& TStringList::Get(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(Format(rtl_msg::ListIndexError, index));
  return items_[static_cast<size_t>(index)].s;
}

void TStringList::Put(int index, const std::string& s) {
  // Free placement would break the order that Find's binary search depends on, so a sorted list
  // refuses it.
  if (sorted_) throw EStringListError(rtl_msg::SortedListError);
  if (index < 0 || index >= Count()) throw EStringListError(Format(rtl_msg::ListIndexError, index));
  items_[static_cast<size_t>(index)].s = s;
}

TObject* TStringList::GetObject(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(Format(rtl_msg::ListIndexError, index));
  return items_[static_cast<size_t>(index)].obj;
}

void TStringList::PutObject(int index, TObject* obj) {
  if (index < 0 || index >= Count()) throw EStringListError(Format(rtl_msg::ListIndexError, index));
  items_[static_cast<size_t>(index)].obj = obj;
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, TObject* obj) {
  int index;
  // An unsorted list appends and does not look at the duplicates setting; that applies only when
  // the list is sorted.
  if (!sorted_) {
    index = Count();
  } else if (Find(s, index)) {
    switch (duplicates_) {
      // The existing entry stays as it is and the object passed in is not stored, so it remains
      // the caller's to free.
      case dupIgnore: return index;
      case dupError: throw EStringListError(rtl_msg::DuplicateString);
      case dupAccept: break;
    }
  }
  items_.insert(items_.begin() + index, Item{s, obj});
  return index;
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, TObject* obj) {
  if (sorted_) throw EStringListError(rtl_msg::SortedListError);
  if (index < 0 || index > Count()) throw EStringListError(Format(rtl_msg::ListIndexError, index));
  items_.insert(items_.begin() + index, Item{s, obj});
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EStringListError(Format(rtl_msg::ListIndexError, index));
  if (ownsObjects_) delete items_[static_cast<size_t>(index)].obj;
  items_.erase(items_.begin() + index);
}

void TStringList::Clear() {
  if (ownsObjects_)
    for (auto& it : items_) delete it.obj;
  items_.clear();
}

void TStringList::Exchange(int a, int b) {
  if (a < 0 || a >= Count()) throw EStringListError(Format(rtl_msg::ListIndexError, a));
  if (b < 0 || b >= Count()) throw EStringListError(Format(rtl_msg::ListIndexError, b));
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
}

int TStringList::IndexOf(const std::string& s) const {
  if (sorted_) {
    int i;
    return Find(s, i) ? i : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (compare(items_[static_cast<size_t>(i)].s, s) == 0) return i;
  return -1;
}

int TStringList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[static_cast<size_t>(i)].s;
    // The first separator divides the line: with '=' as separator, "a=b=c" has the name "a" and
    // the value "b=c". Lines without one have no name and are skipped.
    size_t p = s.find(nameValueSeparator_);
    if (p != std::string::npos && compare(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(TObject* obj) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].obj == obj) return i;
  return -1;
}

// Binary search that needs the list in compare() order. The index is the match, or on a miss the
// place where the string would be inserted: "bb" in a, b, b, c gives 3.
bool TStringList::Find(const std::string& s, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = compare(items_[static_cast<size_t>(mid)].s, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates the match is unique, and this ends the loop at once. With
        // them the search goes on to the left and gives the first equal entry: "b" in a, b, b, c
        // gives 1.
        if (duplicates_ != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) { return compare(a.s, b.s) < 0; });
}

// Neighbours are swapped only on a positive result, so equal entries keep their order. The cost
// grows with the square of the count. Find cannot search the resulting order, so use this while
// the list is not marked as sorted.
void TStringList::CustomSort(const std::function<int(TStringList&, int, int)>& cmp) {
  // Insertion sort through indices so the callback sees the list's state.
  for (int i = 1; i < Count(); ++i)
    for (int j = i; j > 0 && cmp(*this, j - 1, j) > 0; --j) std::swap(items_[static_cast<size_t>(j - 1)], items_[static_cast<size_t>(j)]);
}

void TStringList::SetSorted(bool sorted) {
  // Sorts only on the change from off to on; switching off leaves the entries where they are.
  if (sorted && !sorted_) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool value) {
  caseSensitive_ = value;
  // The new rule can order the same strings differently, and Find would miss entries in the old
  // order.
  if (sorted_) Sort();
}

std::string TStringList::Names(int index) const {
  const std::string& s = Get(index);
  size_t p = s.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Get(index);
  size_t p = s.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // An empty value removes the line instead of storing a name with nothing after it.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = name + nameValueSeparator_ + value;
  if (i < 0) Add(line);
  else items_[static_cast<size_t>(i)].s = line;
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& it : items_) {
    out += it.s;
    // The last line gets its break too; SetText does not turn that final break into an extra empty
    // line.
    out += '\n';
  }
  return out;
}

void TStringList::SetText(std::string_view text) {
  // The text is a view and is read after this call, so it must not point into this list's own
  // strings.
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    Add(std::string(text.substr(i, j - i)));
    // CR LF, a lone CR and a lone LF each count as one break, so "a\r\nb\n\nc" gives a, b, an
    // empty line and c.
    if (j < text.size() && text[j] == '\r') ++j;
    if (j < text.size() && text[j] == '\n') ++j;
    i = j;
  }
}

std::string TStringList::CommaText() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    if (i) out += ',';
    const std::string& s = items_[static_cast<size_t>(i)].s;
    // An empty string is quoted as well, so that a list with one empty entry differs from an empty
    // list.
    bool quote = s.empty() || s.find_first_of(" \",") != std::string::npos;
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      // A quote inside an entry is doubled, which SetCommaText reads back as one.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void TStringList::SetCommaText(std::string_view text) {
  Clear();
  size_t i = 0;
  // Blanks here are the space and all control characters below it. Outside quotes they separate
  // items just as commas do.
  auto skipBlanks = [&] { while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i; };
  skipBlanks();
  while (i < text.size()) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          // Two quotes in a row stand for one and do not close the item. A quote that is not
          // closed takes everything to the end of the text.
          if (i + 1 < text.size() && text[i + 1] == '"') { item += '"'; i += 2; continue; }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && static_cast<unsigned char>(text[i]) > ' ') item += text[i++];
    }
    Add(item);
    skipBlanks();
    if (i < text.size() && text[i] == ',') {
      ++i;
      skipBlanks();
      // A comma at the very end announces one more, empty item: a b,"c, d", gives a, then b, then
      // c, d as one item, and an empty one.
      if (i >= text.size()) Add("");
    }
  }
}

void TStringList::LoadFromStream(TStream& stream) {
  // Reads from the current position to the end, unlike TMemoryStream, which rewinds first.
  int64_t n = stream.Size() - stream.Position();
  std::string data(static_cast<size_t>(std::max<int64_t>(n, 0)), '\0');
  if (n > 0) data.resize(static_cast<size_t>(stream.Read(data.data(), n)));
  SetText(data);
}

void TStringList::SaveToStream(TStream& stream) const {
  std::string t = Text();
  stream.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
}

void TStringList::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TStringList::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------
// The thread never starts inside the base constructor: the derived object is
// not complete there. Callers call Start() once construction is done.
TThread::TThread(bool) {}

namespace {
// The thread object its own terminate handler freed, on that thread.
thread_local const TThread* freedByItsHandler = nullptr;
}  // namespace

TThread::~TThread() {
  // Derived destructors have finished by now while Execute may still be running, so a class whose
  // Execute uses its own members must wait for the thread in its own destructor.
  Terminate();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Freed by its own terminate handler: the thread cannot wait for itself.
    freedByItsHandler = this;
    // A std::thread that is still joinable when destroyed ends the program, so it has to be let go
    // here.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TThread::Start() {
  // An object runs once: later calls do nothing, even after the thread has ended.
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] {
    // An exception leaving a thread function would end the whole process, so whatever Execute
    // raises is dropped here.
    try {
      Execute();
    } catch (...) {
    }
    // Finished only once the handler returned: a host that waits for it may
    // then set or clear the handler. One that raises ends the thread as
    // Execute does.
    try {
      // Runs on the worker thread itself, not on the thread that called Start().
      if (OnTerminate) OnTerminate(this);
    } catch (...) {
    }
    // The handler may have deleted this object, so no member may be touched until this is ruled
    // out. The check compares just the address with a thread-local value, which outlives the
    // object.
    if (freedByItsHandler == this) return;
    finished_ = true;
  });
}

int TThread::WaitFor() {
  // On the thread itself (its terminate handler) there is nothing to wait for.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // A thread that was not started, or was already joined, returns its value at once.
  return ReturnValue;
}

// Both return the new value, so a counter that drops to zero is seen by exactly one caller.
int InterlockedIncrement(std::atomic<int>& v) { return ++v; }
int InterlockedDecrement(std::atomic<int>& v) { return --v; }
