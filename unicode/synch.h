#pragma once
// Process-wide synchronisation and named shared memory for the utility
// units: a named mutex (a POSIX named semaphore), critical sections, named
// shared blocks (POSIX shared memory) and the platform classification.
#include <semaphore.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/classes.h"
#include "unicode/utility.h"

BRANTOKE_DECLARE_EXCEPTION(ESharedMemError, EUclError);

// A system error: the calling thread's last error code (errno) and the
// system's message for it, with a text of the caller's.
class EUclWin32Error : public EUclError {
public:
  explicit EUclWin32Error(const std::string& text);
  const char* ClassName() const override { return "EUclWin32Error"; }
  uint32_t ErrorCode() const { return errorCode_; }
  const std::string& ErrorText() const { return errorText_; }

private:
  uint32_t errorCode_ = 0;
  std::string errorText_;
};

class EUclMutexError : public EUclWin32Error {
public:
  using EUclWin32Error::EUclWin32Error;
  const char* ClassName() const override { return "EUclMutexError"; }
};

enum TWaitOutcome : uint8_t { woAbandoned = 0, woError = 1, woIoCompletion = 2, woSignaled = 3, woTimeout = 4 };

constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

// A named system object that can be waited for.
class TUclDispatcherObject : public TObject {
public:
  ~TUclDispatcherObject() override;
  TUclDispatcherObject(const TUclDispatcherObject&) = delete;
  TUclDispatcherObject& operator=(const TUclDispatcherObject&) = delete;
  const char* ClassName() const override { return "TUclDispatcherObject"; }

  // Waits at most timeoutMs milliseconds (kInfiniteWait: no limit).
  TWaitOutcome Wait(uint32_t timeoutMs);

  // The system object existed before this one.
  bool PreExisting() const { return preExisting_; }
  sem_t* Handle() const { return handle_; }
  const std::string& Name() const { return name_; }

protected:
  TUclDispatcherObject() = default;
  bool preExisting_ = false;
  sem_t* handle_ = nullptr;
  std::string name_;
  // A wait on the object succeeded on the calling thread.
  virtual void Acquired() {}
  bool created_ = false;  // this object made the name, and removes it
};

// A named mutex shared by every module and thread of the process that opens
// the same name. Unlike a recursive system mutex, a holder that waits again
// blocks: nothing here waits twice.
class TUclMutex : public TUclDispatcherObject {
public:
  // Raises EUclMutexError "Failed to create mutex" when the system object
  // cannot be made or opened.
  TUclMutex(bool initialOwner, const std::string& name);
  ~TUclMutex() override;
  const char* ClassName() const override { return "TUclMutex"; }
  // True when the system released the mutex. As with a system mutex, only
  // the thread that holds it (through any object open on the same system
  // mutex) may leave it: any other thread, a thread of another process, or a
  // later thread of this one gets false and the mutex stays held.
  bool Leave();

protected:
  void Acquired() override;
};

// A critical section the object owns from construction to destruction.
class TUclCriticalSection : public TObject {
public:
  const char* ClassName() const override { return "TUclCriticalSection"; }
  void Enter() { section_.lock(); }
  void Leave() { section_.unlock(); }

private:
  std::recursive_mutex section_;
};

// A critical section held through interface references: taking a reference
// enters it, dropping one leaves it; reference counting never frees it.
class TUclIntfCriticalSection : public TObject {
public:
  const char* ClassName() const override { return "TUclIntfCriticalSection"; }
  int32_t AddRef() {
    section_.lock();
    return 0;
  }
  int32_t Release() {
    section_.unlock();
    return 0;
  }
  // 0 and the object for the reference-counted interface, else
  // E_NOINTERFACE.
  int32_t QueryInterface(const std::string& interfaceName, void** object);

private:
  std::recursive_mutex section_;
};

// Access codes of OpenSharedBlock (the system's view access bits).
enum : uint32_t {
  FILE_MAP_COPY = 0x0001,
  FILE_MAP_WRITE = 0x0002,
  FILE_MAP_READ = 0x0004,
  FILE_MAP_ALL_ACCESS = 0xF001F,
};
constexpr int kAlreadyExists = 183;
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002);

// Maps the named block of size bytes into memory. 183 when it existed
// already (mapped by this process, whose use count then rises, or by the
// system), else 0. An empty name or one with a backslash raises
// ESharedMemError "Invalid MMF name "%s""; a block that does not exist and
// size 0 raises ESharedMemError "The MMF named "%s" cannot be created
// empty"; a system failure, an existing block smaller than size included,
// raises EOSError.
int OpenSharedBlock(void*& memory, const std::string& name, uint32_t size, uint32_t desiredAccess);
// Releases one use of the block at memory (the view when it was the last).
// True when memory was empty or was found; memory is then empty.
bool CloseSharedBlock(void*& memory);
// True when this process has the named block mapped (names compared
// without regard to case).
bool SharedBlockMappedHere(const std::string& name);
// Removes the system names of a mutex and of a shared block: objects of the
// name made later are new ones; those open keep working.
void RemoveMutexName(const std::string& name);
void RemoveSharedBlockName(const std::string& name);
// The use count of the block at memory in this process; 0 when not mapped.
int32_t SharedBlockUseCount(const void* memory);
// Ends the shared-block list: its lock is freed and no new one is made
// until the next start-up.
void SharedBlocksShutdown();
void SharedBlocksStartup();

// The platform class of the Windows family and version given: 0 for one it
// does not classify, 1..5 for the 9x family, 6..18 for NT 3.1..6.1.
struct TPlatformVersion {
  enum Family { Other, Win9x, WinNT } PlatformId = Other;
  uint32_t Major = 0, Minor = 0;
  std::string ServiceText;              // CSD text ("A", "B", "C" on the 9x family)
  uint32_t KernelProductMajor = 0;      // 9x: the kernel file's product version
  uint32_t KernelProductMinor = 0;
  bool Workstation = true;              // NT: a workstation product
  bool SecondServerRelease = false;     // NT 5.2: the system reports the second release
  bool X86 = true;                      // NT 5.2: the processor architecture is x86
};
int ClassifyPlatform(const TPlatformVersion& version);
// This system's class: 0, since Linux is none of those families.
int ClassifyPlatform();

// What the system-information start-up reads.
struct TUclSystemInfo {
  int32_t ProcessorCount = 0;
  int32_t AllocationGranularity = 0;
  int32_t PageSize = 0;
  bool IsWinNT = false;
  int32_t PlatformClass = 0;
};
TUclSystemInfo ReadSystemInfo();

// The 8-bit character tables: the character-type flags of every byte in the
// default code page, and its lower-case, upper-case and swapped-case forms.
// Built once: a second Build leaves them as they are.
class TUclCharTables {
public:
  void Build();
  bool Built() const { return built_; }
  uint16_t Types(uint8_t c) const { return types_[c]; }
  uint8_t Lower(uint8_t c) const { return lower_[c]; }
  uint8_t Upper(uint8_t c) const { return upper_[c]; }
  uint8_t Swapped(uint8_t c) const { return swapped_[c]; }

private:
  uint16_t types_[256] = {};
  uint8_t lower_[256] = {};
  uint8_t upper_[256] = {};
  uint8_t swapped_[256] = {};
  bool built_ = false;
};
