#include "unicode/synch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "unicode/utility.h"
#include "unicode/wide_runtime.h"

namespace {

// Names carry the process id, so parallel runs of the tests never meet.
std::string Unique(const std::string& stem) { return stem + "_" + std::to_string(::getpid()); }

// Where the system keeps named semaphores and shared memory.
bool SemaphoreExists(const std::string& name) { return ::access(("/dev/shm/sem." + name).c_str(), F_OK) == 0; }
bool BlockExists(const std::string& name) { return ::access(("/dev/shm/" + name).c_str(), F_OK) == 0; }

// The system handle and the name stay the object's: a handle written from
// outside was closed twice.
template <class D>
concept WritableHandle = requires(D& d) {
  d.Handle = nullptr;
  d.PreExisting = false;
};
static_assert(!WritableHandle<TUclMutex>);

TEST(UclMutex, WaitLeaveAndTimeout) {
  const std::string name = Unique("synch_test_mutex");
  {
    TUclMutex a(false, name);
    EXPECT_FALSE(a.PreExisting());
    EXPECT_TRUE(SemaphoreExists(name));
    TUclMutex b(false, name);  // the same system mutex
    EXPECT_TRUE(b.PreExisting());

    EXPECT_EQ(a.Wait(0), woSignaled);
    EXPECT_EQ(b.Wait(20), woTimeout);
    // Held here, another thread cannot take it until it is left.
    TWaitOutcome other = woError;
    std::thread([&] { other = b.Wait(20); }).join();
    EXPECT_EQ(other, woTimeout);
    // Only the holder leaves it, through any object of the name.
    bool left = true;
    std::thread([&] { left = b.Leave(); }).join();
    EXPECT_FALSE(left);
    std::thread([&] { other = b.Wait(20); }).join();
    EXPECT_EQ(other, woTimeout);
    EXPECT_TRUE(b.Leave());
    EXPECT_FALSE(a.Leave());  // left already: the mutex is not released twice
    std::thread([&] {
      other = b.Wait(kInfiniteWait);
      left = b.Leave();
    }).join();
    EXPECT_EQ(other, woSignaled);
    EXPECT_TRUE(left);
    EXPECT_EQ(a.Wait(0), woSignaled);
    EXPECT_EQ(b.Wait(0), woTimeout);
    EXPECT_TRUE(a.Leave());
  }
  // The name goes with the object that made it.
  EXPECT_FALSE(SemaphoreExists(name));

  TUclMutex owned(true, name);
  EXPECT_EQ(owned.Wait(0), woTimeout);
  EXPECT_TRUE(owned.Leave());
  EXPECT_EQ(owned.Wait(0), woSignaled);
}

// The holder is told apart per system mutex, process and thread: one whose
// object went, a newer mutex of the name, a forked child or a later thread
// with a reused id does not make a Leave through another object succeed.
TEST(UclMutex, OnlyTheHolderOfThisSystemMutexLeavesIt) {
  struct Case {
    const char* what;
    bool left;  // what Leave answers
    std::function<bool(const std::string& name)> run;
  } cases[] = {
      {"holder after the maker's object is gone", true,
       [](const std::string& name) {
         auto maker = std::make_unique<TUclMutex>(false, name);
         TUclMutex b(false, name);
         EXPECT_EQ(b.Wait(0), woSignaled);
         maker.reset();
         const bool left = b.Leave();
         EXPECT_EQ(b.Wait(0), woSignaled);  // left once: free again
         EXPECT_TRUE(b.Leave());
         return left;
       }},
      {"holder of a newer mutex of the name", false,
       [](const std::string& name) {
         auto maker = std::make_unique<TUclMutex>(false, name);
         TUclMutex old(false, name);
         maker.reset();  // the name is gone; old keeps its semaphore
         TUclMutex fresh(false, name);
         EXPECT_EQ(fresh.Wait(0), woSignaled);
         const bool left = old.Leave();
         EXPECT_EQ(old.Wait(0), woSignaled);
         EXPECT_EQ(old.Wait(0), woTimeout);  // never released twice
         EXPECT_TRUE(old.Leave());
         EXPECT_TRUE(fresh.Leave());
         return left;
       }},
      {"forked child of the holder", false,
       [](const std::string& name) {
         TUclMutex m(false, name);
         EXPECT_EQ(m.Wait(0), woSignaled);
         const pid_t child = ::fork();
         if (child == 0) ::_exit(m.Leave() ? 1 : 0);
         int status = 0;
         EXPECT_EQ(::waitpid(child, &status, 0), child);
         EXPECT_TRUE(WIFEXITED(status));
         EXPECT_EQ(m.Wait(0), woTimeout);  // still held
         EXPECT_TRUE(m.Leave());
         return WEXITSTATUS(status) == 1;
       }},
      {"thread after the holding thread ended", false,
       [](const std::string& name) {
         TUclMutex m(false, name);
         std::thread([&] { EXPECT_EQ(m.Wait(0), woSignaled); }).join();
         bool left = true;
         std::thread([&] { left = m.Leave(); }).join();
         EXPECT_EQ(m.Wait(0), woTimeout);  // still held
         return left;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(Unique("synch_test_holder")), c.left);
  }
}

TEST(UclMutex, CreationFailureCarriesTheSystemError) {
  try {
    TUclMutex bad(false, "no/slashes/in/names");
    FAIL() << "created";
  } catch (const EUclMutexError& e) {
    EXPECT_NE(e.ErrorCode(), 0u);
    EXPECT_EQ(e.ErrorText(), std::strerror(static_cast<int>(e.ErrorCode())));
    EXPECT_EQ(e.Message, "Win32 error: " + e.ErrorText() + " (" + std::to_string(e.ErrorCode()) + ")\r\nFailed to create mutex");
  }
}

TEST(UclCriticalSections, InterfaceSection) {
  TUclIntfCriticalSection s;
  void* object = nullptr;
  EXPECT_EQ(s.QueryInterface("IInterface", &object), 0);
  EXPECT_EQ(object, &s);
  EXPECT_EQ(s.QueryInterface("IStream", &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
  // Taking a reference enters, dropping it leaves; it nests on one thread.
  EXPECT_EQ(s.AddRef(), 0);
  EXPECT_EQ(s.AddRef(), 0);
  EXPECT_EQ(s.Release(), 0);
  EXPECT_EQ(s.Release(), 0);
  TUclCriticalSection plain;
  plain.Enter();
  plain.Leave();
}

TEST(SharedBlock, UseCountsAndRelease) {
  const std::string name = Unique("synch_test_block");
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(OpenSharedBlock(first, name, 16, FILE_MAP_ALL_ACCESS), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(BlockExists(name));
  std::memcpy(first, "shared", 7);
  // Names are compared without regard to case.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(OpenSharedBlock(second, upper, 16, FILE_MAP_ALL_ACCESS), kAlreadyExists);
  EXPECT_EQ(second, first);
  EXPECT_EQ(SharedBlockUseCount(first), 2);

  void* stranger = reinterpret_cast<void*>(uintptr_t(0x1000));
  EXPECT_FALSE(CloseSharedBlock(stranger));
  EXPECT_NE(stranger, nullptr);
  void* none = nullptr;
  EXPECT_TRUE(CloseSharedBlock(none));

  EXPECT_TRUE(CloseSharedBlock(second));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(SharedBlockUseCount(first), 1);
  EXPECT_STREQ(static_cast<const char*>(first), "shared");  // still mapped
  EXPECT_TRUE(BlockExists(name));
  void* last = first;
  EXPECT_TRUE(CloseSharedBlock(last));
  EXPECT_EQ(SharedBlockUseCount(first), 0);
  EXPECT_FALSE(BlockExists(name));
}

TEST(SharedBlock, BlockMadeElsewhere) {
  const std::string name = Unique("synch_test_outside");
  // Made by another party through the system alone.
  const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 8), 0);
  ASSERT_EQ(::pwrite(fd, "outside", 8, 0), 8);
  ::close(fd);

  void* view = nullptr;
  EXPECT_EQ(OpenSharedBlock(view, name, 8, FILE_MAP_READ), kAlreadyExists);
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(static_cast<const char*>(view), "outside");
  EXPECT_TRUE(CloseSharedBlock(view));
  EXPECT_TRUE(BlockExists(name));  // not ours to remove

  // A view larger than the block would fault when touched: refused.
  EXPECT_THROW(OpenSharedBlock(view, name, 1 << 20, FILE_MAP_ALL_ACCESS), EOSError);
  EXPECT_EQ(view, nullptr);
  ::shm_unlink(("/" + name).c_str());
}

TEST(SharedBlock, Errors) {
  struct Case {
    std::string name;
    uint32_t size;
    std::string message;
  };
  const std::string missing = Unique("synch_test_missing");
  const Case cases[] = {
      {"", 4, "Invalid MMF name \"\""},
      {"a\\b", 4, "Invalid MMF name \"a\\b\""},
      {missing, 0, "The MMF named \"" + missing + "\" cannot be created empty"},
  };
  for (const Case& c : cases) {
    void* view = reinterpret_cast<void*>(uintptr_t(1));
    try {
      OpenSharedBlock(view, c.name, c.size, FILE_MAP_ALL_ACCESS);
      ADD_FAILURE() << c.name << " opened";
    } catch (const ESharedMemError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    EXPECT_EQ(view, nullptr);
  }
  EXPECT_FALSE(BlockExists(missing));
}

TEST(UnitVersioning, RegistryLivesUnderTheNamedMutexAndBlock) {
  UnitVersioningReset();
  const std::string pid = std::to_string(::getpid());
  const char module = 0;
  const TUnitVersionInfo info{"one", "1", "", "", "", nullptr};
  AddUnitVersion(&module, &info);
  TUnitVersioning* r = UnitVersionRegistry();
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(SemaphoreExists("MutexVIZ_UnitVersioning_" + pid));
  ASSERT_TRUE(BlockExists("ShmVIZ_UnitVersioning_" + pid));

  // Another module of the process finds the registry's address in the block.
  void* block = nullptr;
  EXPECT_EQ(OpenSharedBlock(block, "ShmVIZ_UnitVersioning_" + pid, sizeof(void*), FILE_MAP_READ), kAlreadyExists);
  TUnitVersioning* seen = nullptr;
  std::memcpy(&seen, block, sizeof seen);
  EXPECT_EQ(seen, r);
  EXPECT_TRUE(CloseSharedBlock(block));

  UnitVersioningShutdown();
  EXPECT_EQ(UnitVersionRegistry(), nullptr);
  EXPECT_FALSE(SemaphoreExists("MutexVIZ_UnitVersioning_" + pid));
  EXPECT_FALSE(BlockExists("ShmVIZ_UnitVersioning_" + pid));
  UnitVersioningReset();
}

// A process of the same id killed before its shut-down left its mutex held
// and its block holding an address of its own: neither is trusted.
TEST(UnitVersioning, LeftoversOfAKilledProcessAreReplaced) {
  UnitVersioningReset();
  const std::string pid = std::to_string(::getpid());
  sem_t* held = ::sem_open(("/MutexVIZ_UnitVersioning_" + pid).c_str(), O_CREAT | O_EXCL, 0600, 0u);
  ASSERT_NE(held, SEM_FAILED);
  const int fd = ::shm_open(("/ShmVIZ_UnitVersioning_" + pid).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  const uintptr_t stale = 0xDEAD0000;
  ASSERT_EQ(::pwrite(fd, &stale, sizeof stale, 0), static_cast<ssize_t>(sizeof stale));
  ::close(fd);

  const char module = 0;
  const TUnitVersionInfo info{"one", "1", "", "", "", nullptr};
  AddUnitVersion(&module, &info);  // neither hangs on the held mutex nor follows the address
  TUnitVersioning* r = UnitVersionRegistry();
  ASSERT_NE(r, nullptr);
  EXPECT_NE(reinterpret_cast<uintptr_t>(r), stale);
  EXPECT_EQ(r->ModuleCount(), 1);
  UnitVersioningShutdown();
  EXPECT_FALSE(SemaphoreExists("MutexVIZ_UnitVersioning_" + pid));
  EXPECT_FALSE(BlockExists("ShmVIZ_UnitVersioning_" + pid));
  ::sem_close(held);
  UnitVersioningReset();
}

TEST(Platform, Classes) {
  using V = TPlatformVersion;
  auto make = [](V::Family family, uint32_t major, uint32_t minor, const std::function<void(V&)>& more = nullptr) {
    V v;
    v.PlatformId = family;
    v.Major = major;
    v.Minor = minor;
    if (more) more(v);
    return v;
  };
  struct Case {
    V v;
    int want;
  };
  const Case cases[] = {
      {V{}, 0},
      {make(V::Win9x, 4, 0), 1},
      {make(V::Win9x, 4, 0, [](V& v) { v.ServiceText = "B"; }), 2},
      {make(V::Win9x, 4, 10), 3},
      {make(V::Win9x, 4, 10, [](V& v) { v.ServiceText = "A"; }), 4},
      {make(V::Win9x, 4, 10, [](V& v) { v.KernelProductMajor = 4, v.KernelProductMinor = 90; }), 5},
      {make(V::Win9x, 4, 90), 5},
      {make(V::Win9x, 4, 91), 0},
      {make(V::WinNT, 3, 51), 8},
      {make(V::WinNT, 4, 0), 9},
      {make(V::WinNT, 5, 2), 12},
      {make(V::WinNT, 5, 2, [](V& v) { v.X86 = false; }), 13},
      {make(V::WinNT, 5, 2, [](V& v) { v.SecondServerRelease = true; }), 14},
      {make(V::WinNT, 6, 1, [](V& v) { v.Workstation = false; }), 18},
      {make(V::WinNT, 6, 2), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ClassifyPlatform(cases[i].v), cases[i].want) << i;
  EXPECT_EQ(ClassifyPlatform(), 0);
  EXPECT_GT(ReadSystemInfo().PageSize, 0);
}

TEST(CharTables, CaseFormsAndTypes) {
  TUclCharTables t;
  t.Build();
  EXPECT_EQ(t.Upper('a'), 'A');
  EXPECT_EQ(t.Lower('A'), 'a');
  EXPECT_EQ(t.Upper('A'), 'A');
  EXPECT_EQ(t.Swapped('a'), 'A');
  EXPECT_EQ(t.Swapped('Z'), 'z');
  EXPECT_EQ(t.Swapped('5'), '5');
  EXPECT_EQ(t.Types('A') & 0x0101, 0x0101);  // upper-case, alphabetic
  EXPECT_EQ(t.Types('7') & 0x0084, 0x0084);  // digit, hex digit
  EXPECT_EQ(t.Types(' ') & 0x0048, 0x0048);  // space, blank
  // A lone byte above 127 is no character of the default code page.
  EXPECT_EQ(t.Upper(0xE9), 0xE9);
  EXPECT_EQ(t.Swapped(0xC9), 0xC9);

  // Built once: a later build under another code page keeps the first tables,
  // which a fresh build would not give.
  const int saved = DefaultCodePage;
  DefaultCodePage = 1252;
  TUclCharTables fresh;
  fresh.Build();
  t.Build();
  DefaultCodePage = saved;
  EXPECT_EQ(fresh.Upper(0xE9), 0xC9);
  EXPECT_EQ(t.Upper(0xE9), 0xE9);
  EXPECT_TRUE(t.Built());
}

}  // namespace
