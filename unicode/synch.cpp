#include "unicode/synch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "platform/codepage.h"
#include "unicode/wide_runtime.h"

namespace {

// POSIX object names are one path component after a slash.
std::string SystemName(const std::string& name) { return "/" + name; }

std::string Format(const char* pattern, const std::string& value) {
  std::string out;
  for (const char* p = pattern; *p != 0; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += value;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------
EUclWin32Error::EUclWin32Error(const std::string& text)
    : EUclError(""), errorCode_(static_cast<uint32_t>(errno)), errorText_(std::strerror(errno)) {
  Message = "Win32 error: " + errorText_ + " (" + std::to_string(errorCode_) + ")\r\n" + text;
}

// ---------------------------------------------------------------------------
// Dispatcher objects
// ---------------------------------------------------------------------------
TUclDispatcherObject::~TUclDispatcherObject() {
  if (handle_ != nullptr) {
    sem_close(handle_);
    // The name lives as long as the object that made it, as a system mutex
    // lives as long as its handles.
    if (created_) sem_unlink(SystemName(name_).c_str());
  }
}

TWaitOutcome TUclDispatcherObject::Wait(uint32_t timeoutMs) {
  if (handle_ == nullptr) return woError;
  int rc;
  if (timeoutMs == kInfiniteWait) {
    do rc = sem_wait(handle_);
    while (rc != 0 && errno == EINTR);
  } else {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    do rc = sem_timedwait(handle_, &deadline);
    while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) return errno == ETIMEDOUT ? woTimeout : woError;
  Acquired();
  return woSignaled;
}

namespace {

// The holder of each system mutex this process has open. A semaphore knows
// no owner, so a release by anyone else is refused here, as the system mutex
// refuses it. The semaphore itself is the key: the system maps a semaphore
// once per process, so every object open on it shares the handle, and a new
// semaphore of the name is another one. The handle may be reused only once
// the last object on it is gone, and its record goes with that object.
struct TMutexHold {
  int Objects = 0;  // objects of this process open on the semaphore
  bool Held = false;
  pid_t Process = 0;  // a forked child inherits the record, not the hold
  uint64_t Thread = 0;
};
std::mutex gMutexHoldersLock;
std::map<const sem_t*, TMutexHold> gMutexHolders;

// The calling thread, told apart from every other thread this process has
// run: a thread id is reused once its thread has ended.
uint64_t ThreadToken() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t token = next.fetch_add(1, std::memory_order_relaxed);
  return token;
}

}  // namespace

TUclMutex::TUclMutex(bool initialOwner, const std::string& name) {
  name_ = name;
  const std::string sys = SystemName(name);
  // A free mutex is a semaphore of value 1; one made owned starts at 0.
  handle_ = sem_open(sys.c_str(), O_CREAT | O_EXCL, 0600, initialOwner ? 0u : 1u);
  if (handle_ != SEM_FAILED) {
    created_ = true;
  } else if (errno == EEXIST) {
    handle_ = sem_open(sys.c_str(), 0);
    preExisting_ = handle_ != SEM_FAILED;
  }
  if (handle_ == SEM_FAILED) {
    handle_ = nullptr;
    throw EUclMutexError("Failed to create mutex");
  }
  {
    const std::lock_guard lock(gMutexHoldersLock);
    TMutexHold& hold = gMutexHolders[handle_];
    // A semaphore just made has no holder yet.
    if (created_) hold = TMutexHold{};
    ++hold.Objects;
  }
  if (created_ && initialOwner) Acquired();
  // An existing mutex is not owned by opening it.
  if (preExisting_ && initialOwner) Wait(kInfiniteWait);
}

TUclMutex::~TUclMutex() {
  if (handle_ == nullptr) return;
  const std::lock_guard lock(gMutexHoldersLock);
  const auto hold = gMutexHolders.find(handle_);
  if (hold != gMutexHolders.end() && --hold->second.Objects <= 0) gMutexHolders.erase(hold);
}

void TUclMutex::Acquired() {
  const std::lock_guard lock(gMutexHoldersLock);
  TMutexHold& hold = gMutexHolders[handle_];
  hold.Held = true;
  hold.Process = ::getpid();
  hold.Thread = ThreadToken();
}

bool TUclMutex::Leave() {
  if (handle_ == nullptr) return false;
  const std::lock_guard lock(gMutexHoldersLock);
  const auto hold = gMutexHolders.find(handle_);
  if (hold == gMutexHolders.end()) return false;
  TMutexHold& h = hold->second;
  if (!h.Held || h.Process != ::getpid() || h.Thread != ThreadToken()) return false;
  if (sem_post(handle_) != 0) return false;
  h.Held = false;
  return true;
}

int32_t TUclIntfCriticalSection::QueryInterface(const std::string& interfaceName, void** object) {
  if (object == nullptr) return kNoInterface;
  if (interfaceName == "IInterface" || interfaceName == "IUnknown") {
    *object = this;
    return 0;
  }
  *object = nullptr;
  return kNoInterface;
}

// ---------------------------------------------------------------------------
// Shared blocks
// ---------------------------------------------------------------------------
namespace {

struct TMMFHandleListItem {
  TMMFHandleListItem* Link = nullptr;
  void* View = nullptr;
  int MappingHandle = -1;
  std::string BlockName;
  int32_t UseCount = 0;
  uint32_t Size = 0;
  bool Created = false;  // this process made the name, and removes it
};

TMMFHandleListItem* gMMFHandleList = nullptr;
std::atomic<TUclIntfCriticalSection*> gMMFLock{nullptr};
std::atomic<bool> gMMFShutDown{false};

// The list's lock, made on first use; none once the units shut down.
TUclIntfCriticalSection* MMFLock() {
  TUclIntfCriticalSection* lock = gMMFLock.load(std::memory_order_acquire);
  if (lock != nullptr || gMMFShutDown.load(std::memory_order_acquire)) return lock;
  auto fresh = std::make_unique<TUclIntfCriticalSection>();
  TUclIntfCriticalSection* expected = nullptr;
  if (gMMFLock.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
  return expected;  // another thread won; ours is freed
}

// Holds the list's lock for a scope, as an interface reference would.
class TMMFGuard {
public:
  TMMFGuard() : lock_(MMFLock()) {
    if (lock_ != nullptr) lock_->AddRef();
  }
  ~TMMFGuard() {
    if (lock_ != nullptr) lock_->Release();
  }
  TMMFGuard(const TMMFGuard&) = delete;
  TMMFGuard& operator=(const TMMFGuard&) = delete;

private:
  TUclIntfCriticalSection* lock_;
};

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    const auto lx = (x >= 'A' && x <= 'Z') ? x + 32 : x, ly = (y >= 'A' && y <= 'Z') ? y + 32 : y;
    if (lx != ly) return false;
  }
  return true;
}

[[noreturn]] void RaiseLastOSError() {
  const int code = errno;
  throw EOSError("System Error.  Code: " + std::to_string(code) + ".\r\n" + std::strerror(code));
}

}  // namespace

int OpenSharedBlock(void*& memory, const std::string& name, uint32_t size, uint32_t desiredAccess) {
  memory = nullptr;
  if (ClassifyPlatform() <= 9 && (name.empty() || name.find('\\') != std::string::npos))
    throw ESharedMemError(Format("Invalid MMF name \"%s\"", name));

  const TMMFGuard guard;
  for (TMMFHandleListItem* item = gMMFHandleList; item != nullptr; item = item->Link) {
    if (SameNameIgnoringCase(item->BlockName, name)) {
      ++item->UseCount;
      memory = item->View;
      return kAlreadyExists;
    }
  }

  const bool readOnly = (desiredAccess & (FILE_MAP_WRITE | FILE_MAP_COPY)) == 0;
  const bool copyOnWrite = desiredAccess == FILE_MAP_COPY;
  const std::string sys = SystemName(name);
  int result = kAlreadyExists;
  bool created = false;
  int fd = shm_open(sys.c_str(), readOnly ? O_RDONLY : O_RDWR, 0600);
  if (fd < 0) {
    if (errno != ENOENT) RaiseLastOSError();
    if (size == 0) throw ESharedMemError(Format("The MMF named \"%s\" cannot be created empty", name));
    fd = shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      created = true;
      result = 0;
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const int code = errno;
        close(fd);
        shm_unlink(sys.c_str());
        errno = code;
        RaiseLastOSError();
      }
    } else if (errno == EEXIST) {
      // Made by someone else between the two calls.
      fd = shm_open(sys.c_str(), readOnly ? O_RDONLY : O_RDWR, 0600);
    }
    if (fd < 0) RaiseLastOSError();
  }

  // A view reaching past the end of the block would fault on first touch;
  // size 0 maps the whole of an existing block.
  struct stat st{};
  int failure = fstat(fd, &st) != 0 ? errno : 0;
  const uint64_t blockSize = failure == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const uint64_t mapSize = size != 0 ? size : blockSize;
  if (failure == 0 && (mapSize == 0 || mapSize > blockSize || mapSize > UINT32_MAX)) failure = EINVAL;
  void* view = MAP_FAILED;
  if (failure == 0) {
    const int prot = readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    view = mmap(nullptr, mapSize, prot, copyOnWrite ? MAP_PRIVATE : MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) failure = errno;
  }
  if (failure != 0) {
    close(fd);
    if (created) shm_unlink(sys.c_str());
    errno = failure;
    RaiseLastOSError();
  }
  auto* item = new TMMFHandleListItem;
  item->Link = gMMFHandleList;
  item->View = view;
  item->MappingHandle = fd;
  item->BlockName = name;
  item->UseCount = 1;
  item->Size = static_cast<uint32_t>(mapSize);
  item->Created = created;
  gMMFHandleList = item;
  memory = view;
  return result;
}

bool CloseSharedBlock(void*& memory) {
  if (memory == nullptr) return true;
  const TMMFGuard guard;
  TMMFHandleListItem** link = &gMMFHandleList;
  for (TMMFHandleListItem* item = gMMFHandleList; item != nullptr; link = &item->Link, item = item->Link) {
    if (item->View != memory) continue;
    if (item->UseCount < 2) {
      munmap(item->View, item->Size);
      close(item->MappingHandle);
      // The name goes with the last handle, as a system mapping does.
      if (item->Created) shm_unlink(SystemName(item->BlockName).c_str());
      *link = item->Link;
      delete item;
    } else {
      --item->UseCount;
    }
    memory = nullptr;
    return true;
  }
  return false;
}

bool SharedBlockMappedHere(const std::string& name) {
  const TMMFGuard guard;
  for (TMMFHandleListItem* item = gMMFHandleList; item != nullptr; item = item->Link)
    if (SameNameIgnoringCase(item->BlockName, name)) return true;
  return false;
}

void RemoveMutexName(const std::string& name) { sem_unlink(SystemName(name).c_str()); }

void RemoveSharedBlockName(const std::string& name) { shm_unlink(SystemName(name).c_str()); }

int32_t SharedBlockUseCount(const void* memory) {
  if (memory == nullptr) return 0;
  const TMMFGuard guard;
  for (TMMFHandleListItem* item = gMMFHandleList; item != nullptr; item = item->Link)
    if (item->View == memory) return item->UseCount;
  return 0;
}

void SharedBlocksStartup() { gMMFShutDown.store(false, std::memory_order_release); }

void SharedBlocksShutdown() {
  gMMFShutDown.store(true, std::memory_order_release);
  delete gMMFLock.exchange(nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Platform
// ---------------------------------------------------------------------------
int ClassifyPlatform(const TPlatformVersion& v) {
  switch (v.PlatformId) {
    case TPlatformVersion::Win9x: {
      const bool bOrC = v.ServiceText == "B" || v.ServiceText == "C";
      if (v.Minor < 10) return bOrC ? 2 : 1;
      if (v.Minor < 90) {
        if (v.KernelProductMajor == 4 && v.KernelProductMinor == 90) return 5;
        return (v.ServiceText == "A" || v.ServiceText == "B") ? 4 : 3;
      }
      return v.Minor == 90 ? 5 : 0;
    }
    case TPlatformVersion::WinNT:
      switch (v.Major) {
        case 3:
          if (v.Minor == 10) return 6;
          if (v.Minor == 50) return 7;
          if (v.Minor == 51) return 8;
          return 0;
        case 4: return 9;
        case 5:
          if (v.Minor == 0) return 10;
          if (v.Minor == 1) return 11;
          if (v.Minor == 2) {
            if (v.SecondServerRelease) return 14;
            return (v.Workstation && !v.X86) ? 13 : 12;
          }
          return 0;
        case 6:
          if (v.Minor == 0) return v.Workstation ? 15 : 16;
          if (v.Minor == 1) return v.Workstation ? 17 : 18;
          return 0;
        default: return 0;
      }
    default: return 0;
  }
}

int ClassifyPlatform() { return ClassifyPlatform(TPlatformVersion{}); }

TUclSystemInfo ReadSystemInfo() {
  TUclSystemInfo info;
  info.ProcessorCount = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const long page = sysconf(_SC_PAGESIZE);
  info.PageSize = page > 0 ? static_cast<int32_t>(page) : 4096;
  // Mappings are placed on page boundaries here.
  info.AllocationGranularity = info.PageSize;
  info.PlatformClass = ClassifyPlatform();
  return info;
}

// ---------------------------------------------------------------------------
// Character tables
// ---------------------------------------------------------------------------
void TUclCharTables::Build() {
  if (built_) return;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    // Only single bytes that are whole characters of the default code page
    // have a type and a case; the rest map to themselves.
    const std::u16string wide = MultiByteToWide(std::string(1, static_cast<char>(byte)), DefaultCodePage);
    const bool single = wide.size() == 1 && !(b >= 0x80 && wide[0] == 0xFFFD);
    types_[b] = single ? WideCharTypeFlags(wide[0]) : 0;
    lower_[b] = upper_[b] = byte;
    if (single) {
      const std::string up = WideToMultiByte(std::u16string(1, WideCharUpper(wide[0])), DefaultCodePage);
      if (up.size() == 1) upper_[b] = static_cast<uint8_t>(up[0]);
      // The lower-case form: the byte whose upper-case form this one is.
      if (types_[b] & 0x0001)
        for (int c = 0; c < 256; ++c) {
          if (c == b) continue;
          const std::u16string w = MultiByteToWide(std::string(1, static_cast<char>(c)), DefaultCodePage);
          if (w.size() != 1 || (c >= 0x80 && w[0] == 0xFFFD) || !(WideCharTypeFlags(w[0]) & 0x0002)) continue;
          const std::string u = WideToMultiByte(std::u16string(1, WideCharUpper(w[0])), DefaultCodePage);
          if (u.size() == 1 && static_cast<uint8_t>(u[0]) == byte) {
            lower_[b] = static_cast<uint8_t>(c);
            break;
          }
        }
    }
  }
  for (int b = 0; b < 256; ++b)
    swapped_[b] = (types_[b] & 0x0001) ? lower_[b] : (types_[b] & 0x0002) ? upper_[b] : static_cast<uint8_t>(b);
  built_ = true;
}
