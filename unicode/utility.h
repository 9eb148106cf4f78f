#pragma once
// Small utility routines: the wildcard matcher of the file search, the DOS
// date packer, and the unit-version registry that the units fill at start-up.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysutils.h"

class TStartup;

BRANTOKE_DECLARE_EXCEPTION(EUclError, Exception);
BRANTOKE_DECLARE_EXCEPTION(EUclInternalError, EUclError);
BRANTOKE_DECLARE_EXCEPTION(EUclStringError, EUclError);

// Byte-exact match of text (from the 1-based position index on) against a
// mask where "*" matches any run (also none) and "?" one character.
// An empty mask raises EUclStringError "Search string cannot be blank"; an
// index outside the text raises EUclStringError "Argument out of range".
bool WildcardMatch(std::string_view mask, std::string_view text, int index = 1);
// The same over code points, so that "?" takes one character of a name
// whatever its UTF-8 or UTF-16 length.
bool WildcardMatch(std::u32string_view mask, std::u32string_view text, int index = 1);

// Packed DOS date and time (date in the high 16 bits, two-second steps);
// 0 for years outside 1980..2107.
uint32_t DateTimeToDosDate(TDateTime value);
// The date-time of a packed DOS date and time; false when it names no valid
// date or time.
bool TryDosDateToDateTime(uint32_t dos, TDateTime& out);

// ---------------------------------------------------------------------------
// Unit-version registry: one per process. A module is identified by any
// stable address of its own (its "instance").
// ---------------------------------------------------------------------------
struct TUnitVersionInfo {
  std::string RCSfile;
  std::string Revision;
  std::string Date;
  std::string LogPath;
  std::string Extra;
  const void* Data = nullptr;
};

class TUnitVersion {
public:
  explicit TUnitVersion(const TUnitVersionInfo* info) : info_(info) {}
  const TUnitVersionInfo* Info() const { return info_; }

private:
  const TUnitVersionInfo* info_;
};

class TUnitVersioningModule {
public:
  explicit TUnitVersioningModule(const void* instance) : moduleHandle_(instance) {}
  const void* ModuleHandle() const { return moduleHandle_; }
  int EntryCount() const { return static_cast<int>(entries_.size()); }
  const TUnitVersion& Entries(int index) const { return *entries_.at(static_cast<size_t>(index)); }
  bool Holds(const TUnitVersionInfo* info) const;
  // Adds a record the module does not hold yet; one it holds stays once.
  void Add(const TUnitVersionInfo* info);

private:
  const void* moduleHandle_;
  std::vector<std::unique_ptr<TUnitVersion>> entries_;
};

// A source of version records that the registry tells when a module
// leaves it. This program adds none.
class TCustomUnitVersioningProvider {
public:
  virtual ~TCustomUnitVersioningProvider() = default;
  virtual void ReleaseModuleUnitVersioningInfo(const void* instance) = 0;
};

class TUnitVersioning {
public:
  virtual ~TUnitVersioning() = default;
  virtual void AddInfo(const void* instance, const TUnitVersionInfo* info);
  // Frees the last module entry of the instance, then tells every provider.
  virtual void DropModule(const void* instance);
  int ModuleCount() const { return static_cast<int>(moduleList_.size()); }
  const TUnitVersioningModule& Modules(int index) const { return *moduleList_.at(static_cast<size_t>(index)); }
  // The providers, owned by the registry (empty in this program).
  void AddProvider(std::unique_ptr<TCustomUnitVersioningProvider> provider);
  int ProviderCount() const { return static_cast<int>(providerList_.size()); }

private:
  std::vector<std::unique_ptr<TUnitVersioningModule>> moduleList_;
  std::vector<std::unique_ptr<TCustomUnitVersioningProvider>> providerList_;
};

// The process's registry, made on first use; nullptr once its shut-down began.
TUnitVersioning* UnitVersionRegistry();
void AddUnitVersion(const void* instance, const TUnitVersionInfo* info);
void RemoveUnitVersions(const void* instance);
// Ends the registry: later registrations and removals do nothing.
void UnitVersioningShutdown();
// Only for tests: a fresh registry as before the first use.
void UnitVersioningReset();

// The character the code page puts for one it cannot hold. Raises
// EUclInternalError "Failed to get ANSI replacement character" when the
// system has no information on the page.
char AnsiReplacementChar(int codePage);

// Adds the start-up and shut-down steps of the Unicode and utility units, in
// their order (the code page, the version registrations, the registry).
void AddUnicodeStartupSteps(TStartup& startup);
