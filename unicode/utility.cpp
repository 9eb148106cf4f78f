#include "unicode/utility.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/startup.h"
#include "unicode/synch.h"
#include "unicode/wide_runtime.h"

namespace {
template <typename View>
bool wildcardMatch(View mask, View text, int index) {
  using Ch = typename View::value_type;
  if (mask.empty()) throw EUclStringError("Search string cannot be blank");
  if (mask.size() == 1 && mask[0] == Ch('*')) return true;
  if (text.empty()) return false;
  if (index < 1 || static_cast<size_t>(index) > text.size()) throw EUclStringError("Argument out of range");

  // Greedy scan that, on a mismatch, lets the last star take one more
  // character and retries the rest of the mask from just after that star.
  size_t s = static_cast<size_t>(index) - 1;
  size_t p = 0;
  size_t starP = View::npos;  // mask position after the last star
  size_t starS = 0;           // text position that star ends at
  while (s < text.size()) {
    if (p < mask.size() && mask[p] == Ch('*')) {
      while (p < mask.size() && mask[p] == Ch('*')) ++p;
      starP = p;
      starS = s;
      continue;
    }
    if (p < mask.size() && (mask[p] == Ch('?') || mask[p] == text[s])) {
      ++p;
      ++s;
      continue;
    }
    if (starP == View::npos) return false;
    p = starP;
    s = ++starS;
  }
  while (p < mask.size() && mask[p] == Ch('*')) ++p;
  return p == mask.size();
}
}  // namespace

bool WildcardMatch(std::string_view mask, std::string_view text, int index) {
  return wildcardMatch(mask, text, index);
}

bool WildcardMatch(std::u32string_view mask, std::u32string_view text, int index) {
  return wildcardMatch(mask, text, index);
}

uint32_t DateTimeToDosDate(TDateTime value) {
  // Far outside 1980..2107 (and NaN): nothing to decode.
  if (!(value > 20000 && value < 80000)) return 0;
  int year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
  if (year < 1980 || year > 2107) return 0;
  const uint32_t date = static_cast<uint32_t>((year - 1980) * 512 + month * 32 + day);
  const uint32_t time = static_cast<uint32_t>(hour * 2048 + min * 32 + sec / 2);
  return (date << 16) | time;
}

bool TryDosDateToDateTime(uint32_t dos, TDateTime& out) {
  const int year = static_cast<int>(dos >> 25) + 1980;
  const int month = static_cast<int>((dos >> 21) & 15);
  const int day = static_cast<int>((dos >> 16) & 31);
  const int hour = static_cast<int>((dos >> 11) & 31);
  const int min = static_cast<int>((dos >> 5) & 63);
  const int sec = static_cast<int>(dos & 31) * 2;
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, 0, t)) return false;
  out = d + t;
  return true;
}

// ---------------------------------------------------------------------------
// Unit-version registry
// ---------------------------------------------------------------------------
bool TUnitVersioningModule::Holds(const TUnitVersionInfo* info) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e->Info() == info; });
}

void TUnitVersioningModule::Add(const TUnitVersionInfo* info) {
  if (!Holds(info)) entries_.push_back(std::make_unique<TUnitVersion>(info));
}

void TUnitVersioning::AddInfo(const void* instance, const TUnitVersionInfo* info) {
  for (auto& m : moduleList_) {
    if (m->ModuleHandle() == instance) {
      m->Add(info);
      return;
    }
  }
  auto m = std::make_unique<TUnitVersioningModule>(instance);
  m->Add(info);
  moduleList_.push_back(std::move(m));
}

void TUnitVersioning::DropModule(const void* instance) {
  for (size_t i = moduleList_.size(); i-- > 0;) {
    if (moduleList_[i]->ModuleHandle() == instance) {
      moduleList_.erase(moduleList_.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  // By index over the providers present now: one may add another while told,
  // which moves the list's storage.
  const size_t told = providerList_.size();
  for (size_t i = 0; i < told; ++i) providerList_[i]->ReleaseModuleUnitVersioningInfo(instance);
}

void TUnitVersioning::AddProvider(std::unique_ptr<TCustomUnitVersioningProvider> provider) {
  if (provider) providerList_.push_back(std::move(provider));
}

namespace {
// Guards this module's own view of the registry (the pointers below); the
// named mutex guards the address every module finds in the shared block.
std::recursive_mutex registryMutex;
std::unique_ptr<TUclMutex> registryLock;
void* registryBlock = nullptr;
TUnitVersioning* registry = nullptr;
bool registryOwned = false;
bool registryShutDown = false;

std::string ProcessSuffix() { return std::to_string(static_cast<long>(::getpid())); }

// Holds the named mutex for a scope.
class TRegistryLockHold {
public:
  explicit TRegistryLockHold(TUclMutex& mutex) : mutex_(mutex) { mutex_.Wait(kInfiniteWait); }
  ~TRegistryLockHold() { mutex_.Leave(); }
  TRegistryLockHold(const TRegistryLockHold&) = delete;
  TRegistryLockHold& operator=(const TRegistryLockHold&) = delete;

private:
  TUclMutex& mutex_;
};

TUnitVersioning* BlockRegistry() {
  TUnitVersioning* r = nullptr;
  std::memcpy(&r, registryBlock, sizeof r);
  return r;
}

void SetBlockRegistry(TUnitVersioning* r) { std::memcpy(registryBlock, &r, sizeof r); }

void FreeRegistry() {
  if (registryOwned) delete registry;
  registry = nullptr;
  registryOwned = false;
}
}  // namespace

TUnitVersioning* UnitVersionRegistry() {
  std::lock_guard lock(registryMutex);
  if (registryShutDown) return nullptr;
  const std::string mutexName = "MutexVIZ_UnitVersioning_" + ProcessSuffix();
  const std::string blockName = "ShmVIZ_UnitVersioning_" + ProcessSuffix();
  if (!registryLock) {
    // Names of this process id that no module of this process has opened
    // are left from an ended process of the same id that was killed before
    // its shut-down: a mutex it may have held and an address of its own
    // memory are never to be trusted.
    if (!SharedBlockMappedHere(blockName)) {
      RemoveMutexName(mutexName);
      RemoveSharedBlockName(blockName);
    }
    registryLock = std::make_unique<TUclMutex>(false, mutexName);
  }
  if (registry == nullptr) {
    const TRegistryLockHold hold(*registryLock);
    if (registryBlock == nullptr) {
      try {
        // The block holds one address.
        OpenSharedBlock(registryBlock, blockName, sizeof(TUnitVersioning*), FILE_MAP_ALL_ACCESS);
      } catch (const Exception&) {
        registryBlock = nullptr;
      }
    }
    if (registryBlock != nullptr) {
      registry = BlockRegistry();
      if (registry == nullptr) {
        registry = new TUnitVersioning;
        registryOwned = true;
        SetBlockRegistry(registry);
      }
    } else {
      // Without the block the registry is this module's own.
      registry = new TUnitVersioning;
      registryOwned = true;
    }
  } else if (registryBlock != nullptr) {
    // Another module may have made the registry since.
    const TRegistryLockHold hold(*registryLock);
    if (TUnitVersioning* shared = BlockRegistry()) registry = shared;
  }
  return registry;
}

void AddUnitVersion(const void* instance, const TUnitVersionInfo* info) {
  std::lock_guard lock(registryMutex);
  if (TUnitVersioning* r = UnitVersionRegistry()) r->AddInfo(instance, info);
}

void RemoveUnitVersions(const void* instance) {
  std::lock_guard lock(registryMutex);
  if (TUnitVersioning* r = UnitVersionRegistry()) r->DropModule(instance);
}

void UnitVersioningShutdown() {
  std::lock_guard lock(registryMutex);
  registryShutDown = true;
  // Nothing here may stop the shut-down of the units after it.
  try {
    if (registryBlock != nullptr && registryLock) {
      const TRegistryLockHold hold(*registryLock);
      SetBlockRegistry(nullptr);
      CloseSharedBlock(registryBlock);
    }
  } catch (...) {
  }
  registryBlock = nullptr;
  FreeRegistry();
  registryLock.reset();
}

void UnitVersioningReset() {
  UnitVersioningShutdown();
  std::lock_guard lock(registryMutex);
  registryShutDown = false;
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------
namespace {
// Identifies this program's units in the registry.
const char moduleTag = 0;

const TUnitVersionInfo kUnitVersions[] = {
    {"unicode/wide_runtime.cpp", "1.0", "2026-12-12", "unicode", "", nullptr},
    {"unicode/wide_strings.cpp", "1.0", "2026-12-12", "unicode", "", nullptr},
    {"unicode/mem_ini_file.cpp", "1.0", "2026-12-12", "unicode", "", nullptr},
    {"unicode/utility.cpp", "1.0", "2026-12-12", "unicode", "", nullptr},
};
}  // namespace

namespace {
// Built at start-up for the units that keep them; nothing reads them.
std::unique_ptr<TUclCharTables> ansiStringsTables, stringsTables;
std::unique_ptr<TUclCriticalSection> unicodeSection;
TUclSystemInfo systemInfo;

void BuildUtilityTables() {
  ansiStringsTables = std::make_unique<TUclCharTables>();
  ansiStringsTables->Build();
  stringsTables = std::make_unique<TUclCharTables>();
  stringsTables->Build();
  systemInfo = ReadSystemInfo();
  unicodeSection = std::make_unique<TUclCriticalSection>();
}

void FreeUtilityTables() {
  unicodeSection.reset();
  stringsTables.reset();
  ansiStringsTables.reset();
}
}  // namespace

char AnsiReplacementChar(int codePage) {
  if (!IsValidCodePage(codePage == CP_ACP ? DefaultCodePage : codePage))
    throw EUclInternalError("Failed to get ANSI replacement character");
  // The conversions put "?" for a character the page cannot hold.
  return '?';
}

namespace {
char ansiReplacementChar = '?';
}

void AddUnicodeStartupSteps(TStartup& startup) {
  startup.Add("unicode.codepage", [] { WdxSystemStartup(); }, [] { WdxSystemShutdown(); });
  startup.Add(
      "unicode.versions",
      [] {
        for (const TUnitVersionInfo& info : kUnitVersions) AddUnitVersion(&moduleTag, &info);
      },
      [] { RemoveUnitVersions(&moduleTag); });
  startup.Add("unicode.sharedblocks", [] { SharedBlocksStartup(); }, [] { SharedBlocksShutdown(); });
  startup.Add("unicode.tables", [] { BuildUtilityTables(); }, [] { FreeUtilityTables(); });
  startup.Add("unicode.registry", [] {}, [] { UnitVersioningShutdown(); });
  // The base unit: its start-up fails when the ANSI page gives no
  // information.
  startup.Add("unicode.base", [] { ansiReplacementChar = AnsiReplacementChar(CP_ACP); }, [] {});
}
