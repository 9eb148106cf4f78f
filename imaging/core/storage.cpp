#include "imaging/core/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/files.h"
#include "platform/huge_pages.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"

#include <malloc.h>

#include <mutex>

std::string IETempDirectory;

// ---------------------------------------------------------------------------
// Allocators
// ---------------------------------------------------------------------------
namespace {
constexpr size_t kHybridSmall = 1048576;
constexpr size_t kHybridExtra = 4;
// Pictures are written once right after allocation: their blocks take huge
// pages where the system has them.
void* largeBlock(size_t bytes, bool zeroed) {
  void* p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  AdviseHugePages(p, bytes);
  return p;
}
// A batch loads one large picture after another: freeing a picture's block
// returns it to the system and the next one is faulted in page by page
// again. The two largest freed blocks (a source and its resized result) are
// kept for the next large requests they fit (and do not waste more than half
// of), and cleared there unless the caller overwrites them whole.
constexpr size_t kSpareMin = 4 * kHybridSmall;

class SpareBlock {
public:
  ~SpareBlock() {
    for (const Kept& k : kept_) std::free(k.Block);
  }
  // The smallest kept block of at least `bytes` (its first `bytes` zeroed
  // when asked), or nullptr.
  uint8_t* Take(size_t bytes, bool zeroed) {
    uint8_t* p = nullptr;
    {
      std::lock_guard lock(mutex_);
      Kept* best = nullptr;
      for (Kept& k : kept_)
        if (k.Block && k.Size >= bytes && k.Size / 2 <= bytes && (!best || k.Size < best->Size)) best = &k;
      if (!best) return nullptr;
      p = static_cast<uint8_t*>(best->Block);
      *best = Kept{};
    }
    if (zeroed) std::memset(p, 0, bytes);  // outside the lock: other threads need not wait
    return p;
  }
  // Keeps `start` in place of the smallest kept block when it is larger;
  // frees whichever is not kept.
  void Give(void* start) {
    const size_t size = malloc_usable_size(start);
    if (size < kSpareMin) {
      std::free(start);
      return;
    }
    void* drop = start;
    {
      std::lock_guard lock(mutex_);
      Kept* smallest = &kept_[0];
      for (Kept& k : kept_)
        if (k.Size < smallest->Size) smallest = &k;
      if (size > smallest->Size) {
        drop = smallest->Block;
        *smallest = Kept{start, size};
      }
    }
    std::free(drop);
  }

private:
  struct Kept {
    void* Block = nullptr;
    size_t Size = 0;
  };
  std::mutex mutex_;
  Kept kept_[2];
};

SpareBlock& Spare() {
  static SpareBlock spare;
  return spare;
}
}  // namespace

void* IEGlobalAllocZeroed(size_t bytes) {
  if (bytes == 0) bytes = 1;
  return largeBlock(bytes, true);
}

void IEGlobalFree(void*& block) {
  std::free(block);
  block = nullptr;
}

namespace {
void* HybridAlloc(size_t bytes, bool zeroed) {
  if (bytes > SIZE_MAX - kHybridExtra) return nullptr;
  uint8_t* p = nullptr;
  uint8_t tag = 0;
  if (bytes < kHybridSmall) {
    p = static_cast<uint8_t*>(std::malloc(bytes + kHybridExtra));
    if (!p) {
      p = static_cast<uint8_t*>(std::calloc(1, bytes + kHybridExtra));
      tag = 1;
    }
  } else {
    // Large blocks come from the system (lazily mapped), or are the largest
    // block freed so far; zeroed unless the caller overwrites them anyway.
    p = Spare().Take(bytes + kHybridExtra, zeroed);
    if (!p) p = static_cast<uint8_t*>(largeBlock(bytes + kHybridExtra, zeroed));
    tag = 1;
  }
  if (!p) return nullptr;
  p[0] = tag;
  return p + 1;
}
}  // namespace

void* IEHybridAlloc(size_t bytes) { return HybridAlloc(bytes, true); }

void* IEHybridAllocForOverwrite(size_t bytes) { return HybridAlloc(bytes, false); }

void IEHybridFree(void*& block) {
  if (!block) return;
  uint8_t* start = static_cast<uint8_t*>(block) - 1;
  // Both tags come from the same system allocator here; only large blocks
  // are kept for reuse (Take clears them for the callers that need it).
  if (start[0] == 1)
    Spare().Give(start);
  else
    std::free(start);
  block = nullptr;
}

bool IETryGetMem(void*& block, size_t bytes) {
  block = std::malloc(bytes == 0 ? 1 : bytes);
  return block != nullptr;
}

void IEFreeMem(void*& block) {
  std::free(block);
  block = nullptr;
}

uint64_t IEPhysicalMemory(int which) {
  return which == 0 ? PhysicalMemoryTotal() : PhysicalMemoryAvailable();
}

std::string IETempFolder() {
  if (!IETempDirectory.empty()) return IETempDirectory;
  return TempDirectory();
}

// ---------------------------------------------------------------------------
// Temporary file stream
// ---------------------------------------------------------------------------
TIETemporaryFileStream::TIETemporaryFileStream(const std::string& fileName) {
  fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) throw EInOutError("Unable to create " + fileName);
  // Nobody else needs the name: the file lives exactly as long as the handle.
  ::unlink(fileName.c_str());
}

TIETemporaryFileStream::~TIETemporaryFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TIETemporaryFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t r = ::pread(fd_, p + done, static_cast<size_t>(count - done), pos_ + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  pos_ += done;
  return done;
}

int64_t TIETemporaryFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t r = ::pwrite(fd_, p + done, static_cast<size_t>(count - done), pos_ + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  pos_ += done;
  return done;
}

int64_t TIETemporaryFileStream::Seek(int64_t offset, int origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
  pos_ = base + offset;
  if (pos_ < 0) pos_ = 0;
  return pos_;
}

int64_t TIETemporaryFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

void TIETemporaryFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || ::ftruncate(fd_, newSize) != 0) throw EInOutError("Unable to size temporary file");
}

void TIETemporaryFileStream::ReadAt(int64_t offset, void* buffer, int64_t count) {
  pos_ = offset;
  int64_t got = Read(buffer, count);
  // A file that ends early (or an I/O error) must not leave stale bytes in the row.
  if (got < count) std::memset(static_cast<uint8_t*>(buffer) + got, 0, static_cast<size_t>(count - got));
}

void TIETemporaryFileStream::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  pos_ = offset;
  if (Write(buffer, count) != count) throw EWriteError(rtl_msg::WriteError);
}

std::string UniqueTempFileName(const std::string& prefix, const std::string& folder) {
  std::string name;
  do {
    name = folder + prefix + "-" + IntToHex(static_cast<uint32_t>(Random(2147483647)), 8) + ".tmp";
  } while (FileExists(name));
  return name;
}

// ---------------------------------------------------------------------------
// Temporary-file store
// ---------------------------------------------------------------------------
TIEFileBuffer::~TIEFileBuffer() { CloseFile(); }

bool TIEFileBuffer::AllocateFile(const std::string& prefix, int64_t size) {
  if (size < 0) return false;
  CloseFile();
  std::string folder = IETempFolder();
  // Free space is measured where the file will live.
  std::string probe = folder.empty() ? std::string(".") : folder;
  auto freeBytes = DiskFree(probe);
  int64_t free = freeBytes ? static_cast<int64_t>(std::min<uint64_t>(*freeBytes, INT64_MAX)) : -1;
  if (free - IETempFileReserve < size) return false;
  try {
    // The name test and the exclusive create may race with another process;
    // a lost race just tries the next name.
    for (int attempt = 0; attempt < 16 && !fTempStream; ++attempt) {
      fTempName = UniqueTempFileName(prefix, folder);
      try {
        fTempStream = std::make_unique<TIETemporaryFileStream>(fTempName);
      } catch (const EInOutError&) {
        if (attempt == 15) throw;
      }
    }
    fTempStream->SetSize(size);
  } catch (...) {
    fTempStream.reset();
    return false;
  }
  return true;
}

uint8_t* TIEFileBuffer::MapRegion(TIEScanlineAccess access, int64_t offset, int64_t length) {
  if (length < 0) length = 0;
  Region r;
  r.Offset = offset;
  r.Length = length;
  r.Access = access;
  r.Buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(length == 0 ? 1 : length));
  if (fTempStream && (access & iesRead)) fTempStream->ReadAt(offset, r.Buffer.get(), length);
  uint8_t* p = r.Buffer.get();
  fMappedRegions.push_back(std::move(r));
  return p;
}

int TIEFileBuffer::FindRegion(const void* buffer) const {
  for (size_t i = 0; i < fMappedRegions.size(); ++i)
    if (fMappedRegions[i].Buffer.get() == buffer) return static_cast<int>(i);
  return -1;
}

void TIEFileBuffer::UnmapRegion(void* buffer) {
  int idx = FindRegion(buffer);
  if (idx < 0) throw EListError(Format(rtl_msg::ListIndexError, idx));
  Region r = std::move(fMappedRegions[static_cast<size_t>(idx)]);
  fMappedRegions.erase(fMappedRegions.begin() + idx);
  if (fTempStream && (r.Access & iesWrite)) fTempStream->WriteAt(r.Offset, r.Buffer.get(), r.Length);
}

void TIEFileBuffer::UnmapAll() {
  if (!fTempStream) return;
  while (!fMappedRegions.empty()) UnmapRegion(fMappedRegions.back().Buffer.get());
}

void TIEFileBuffer::CloseFile() {
  // The file goes away with its handle, so mapped rows need not be written back.
  fMappedRegions.clear();
  fTempStream.reset();
}

void TIEFileBuffer::CopyTo(TIEFileBuffer& dest, int64_t offset, int64_t size) {
  if (!fTempStream || !dest.fTempStream) return;
  UnmapAll();
  dest.UnmapAll();
  constexpr int64_t kChunk = 1048576;
  std::vector<uint8_t> buf(static_cast<size_t>(std::clamp<int64_t>(size, 1, kChunk)));
  int64_t pos = offset;
  int64_t left = size;
  while (left > 0) {
    int64_t n = std::min(left, kChunk);
    fTempStream->ReadAt(pos, buf.data(), n);
    dest.fTempStream->WriteAt(pos, buf.data(), n);
    pos += n;
    left -= n;
  }
}
