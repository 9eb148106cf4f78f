/*
 * Checks the wildcard matcher, the packing of dates into the 32-bit DOS form, the registry of unit
 * version records and the replacement character of a code page. The first two run through tables
 * of inputs and expected results. The global registry stays closed after a shut-down until
 * UnitVersioningReset, so the tests that use it reset it first and last; the provider tests build
 * a local registry instead.
 */
#include "unicode/utility.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/codepage.h"
#include "platform/startup.h"

TEST(WildcardMatch, Table) {
  struct Case {
    const char* mask;
    const char* text;
    bool match;
  };
  // Matching is case-sensitive and must use up the whole text. For "*?B" on "ABB" the first try
  // ends at the middle B with one B left over, so the star has to grow to take "A" before the
  // match succeeds.
  const Case cases[] = {
      {"*.JPG", "A.JPG", true},    {"*.JPG", "X.JPG.JPG", true}, {"*.JPG", "A.JPEG", false},
      {"*.*", "A.B", true},        {"*.*", "ABC", false},        {"?", "A", true},
      {"?", "AB", false},          {"?", "", false},             {"*", "", true},
      {"*", "ANY", true},          {"A*", "A", true},            {"*A*B", "XAYB", true},
      {"*AB", "ABAB", true},       {"*?B", "AB", true},
      // Backtracking past a "?" taken by an earlier try.
      {"*?B", "ABB", true},        {"*A?C", "AAXC", true},      {"A*B*C", "AXBYBZC", true},
      {"A*B*C", "AXBYBZ", false},  {"*.jpg", "A.JPG", false},   {"PHOTO??.JPG", "PHOTO01.JPG", true},
      {"PHOTO??.JPG", "PHOTO1.JPG", false},                      {"**", "", false},
      {"A", "", false},            {"ABC", "AB", false},         {"AB", "ABC", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.mask, c.text, 1), c.match) << c.mask << " / " << c.text;
}

TEST(WildcardMatch, StartIndexAndErrors) {
  // Positions count from 1: starting at 3, only "CD" of "ABCD" is matched.
  EXPECT_TRUE(WildcardMatch("C*", "ABCD", 3));
  EXPECT_FALSE(WildcardMatch("A*", "ABCD", 3));
  // Returns the text of the error raised, or "no error", so a call that fails to throw shows up as
  // a mismatch.
  auto message = [](const char* mask, const char* text, int index) {
    try {
      WildcardMatch(mask, text, index);
    } catch (const EUclStringError& e) {
      return e.Message;
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("", "A", 1), "Search string cannot be blank");
  EXPECT_EQ(message("A", "ABC", 0), "Argument out of range");
  EXPECT_EQ(message("A", "ABC", 4), "Argument out of range");
}

TEST(DosDate, Table) {
  struct Case {
    int y, mo, d, h, mi, s;
    uint32_t packed;
  };
  // The high word is (year - 1980) * 512 + month * 32 + day, the low word hour * 2048 + minute *
  // 32 + second / 2. Seconds 8 and 9 therefore both pack as 4, and years outside 1980 to 2107 give
  // 0.
  const Case cases[] = {
      {1979, 12, 31, 23, 59, 59, 0},
      {1980, 1, 1, 0, 0, 0, 0x00210000},
      {2107, 12, 31, 23, 59, 59, 0xFF9FBF7D},
      {2108, 1, 1, 0, 0, 0, 0},
      {2026, 12, 10, 14, 5, 9, ((2026u - 1980) * 512 + 12 * 32 + 10) << 16 | (14 * 2048 + 5 * 32 + 4)},
      {2026, 12, 10, 14, 5, 8, ((2026u - 1980) * 512 + 12 * 32 + 10) << 16 | (14 * 2048 + 5 * 32 + 4)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateTimeToDosDate(EncodeDate(c.y, c.mo, c.d) + EncodeTime(c.h, c.mi, c.s, 0)), c.packed)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
  EXPECT_EQ(DateTimeToDosDate(std::nan("")), 0u);
  EXPECT_EQ(DateTimeToDosDate(-1), 0u);
  TDateTime back = 0;
  ASSERT_TRUE(TryDosDateToDateTime(0xFF9FBF7D, back));
  // Second 59 was packed as 29, so it comes back as 58.
  EXPECT_EQ(back, EncodeDate(2107, 12, 31) + EncodeTime(23, 59, 58, 0));
  EXPECT_FALSE(TryDosDateToDateTime(0, back));  // month 0
}

TEST(UnitVersioning, ModulesAndShutdown) {
  UnitVersioningReset();
  // Only the addresses matter: each variable stands for one module handle.
  const char modA = 0, modB = 0;
  const TUnitVersionInfo one{"one", "1", "", "", "", nullptr}, two{"two", "1", "", "", "", nullptr};
  AddUnitVersion(&modA, &one);
  AddUnitVersion(&modA, &one);  // the same record once per module
  AddUnitVersion(&modA, &two);
  AddUnitVersion(&modB, &one);
  TUnitVersioning* r = UnitVersionRegistry();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->ModuleCount(), 2);
  EXPECT_EQ(r->Modules(0).EntryCount(), 2);
  EXPECT_EQ(r->Modules(0).Entries(1).Info(), &two);
  RemoveUnitVersions(&modA);
  ASSERT_EQ(r->ModuleCount(), 1);
  EXPECT_EQ(r->Modules(0).ModuleHandle(), &modB);
  UnitVersioningShutdown();
  EXPECT_EQ(UnitVersionRegistry(), nullptr);
  RemoveUnitVersions(&modB);  // does nothing after the shut-down
  // Adding after a shut-down must not bring the registry back; only the reset allows that.
  AddUnitVersion(&modB, &one);
  EXPECT_EQ(UnitVersionRegistry(), nullptr);
  UnitVersioningReset();
}

TEST(UnitVersioning, StartupSteps) {
  UnitVersioningReset();
  {
    // Nothing calls Finalize here: the end of this scope destroys startup, and that must shut the
    // registry down.
    TStartup startup;
    AddUnicodeStartupSteps(startup);
    startup.Initialize();
    ASSERT_NE(UnitVersionRegistry(), nullptr);
    EXPECT_EQ(UnitVersionRegistry()->ModuleCount(), 1);
  }
  EXPECT_EQ(UnitVersionRegistry(), nullptr);
  UnitVersioningReset();
}

// Removing a module tells every provider the registry owns, also when the
// registry held no entry of it.
TEST(UnitVersioning, ProvidersHearOfModulesThatLeave) {
  struct Provider : TCustomUnitVersioningProvider {
    explicit Provider(std::vector<const void*>& log) : left(log) {}
    void ReleaseModuleUnitVersioningInfo(const void* instance) override { left.push_back(instance); }
    std::vector<const void*>& left;
  };
  // Declared before the registry, so it outlives the providers that hold a reference to it.
  std::vector<const void*> left;
  TUnitVersioning r;
  EXPECT_EQ(r.ProviderCount(), 0);
  r.AddProvider(std::make_unique<Provider>(left));
  r.AddProvider(std::make_unique<Provider>(left));
  const char modA = 0, modB = 0;
  const TUnitVersionInfo one{"one", "1", "", "", "", nullptr};
  r.AddInfo(&modA, &one);
  r.DropModule(&modA);
  r.DropModule(&modB);
  EXPECT_EQ(r.ModuleCount(), 0);
  // Two providers hear of each of the two calls, which gives four entries, grouped by call.
  EXPECT_EQ(left, (std::vector<const void*>{&modA, &modA, &modB, &modB}));
}

// A provider may add providers while told of a module leaving; those present
// before are each told once, the new ones not.
TEST(UnitVersioning, ProviderAddsProvidersWhileTold) {
  struct Quiet : TCustomUnitVersioningProvider {
    explicit Quiet(int& n) : told(n) {}
    void ReleaseModuleUnitVersioningInfo(const void*) override { ++told; }
    int& told;
  };
  struct Adder : TCustomUnitVersioningProvider {
    Adder(TUnitVersioning& r, int& n) : reg(r), told(n) {}
    void ReleaseModuleUnitVersioningInfo(const void*) override {
      // Grows the provider list while DropModule is still going through it.
      for (int i = 0; i < 8; ++i) reg.AddProvider(std::make_unique<Quiet>(told));
    }
    TUnitVersioning& reg;
    int& told;
  };
  int told = 0;
  TUnitVersioning r;
  r.AddProvider(std::make_unique<Adder>(r, told));
  r.AddProvider(std::make_unique<Quiet>(told));
  const char mod = 0;
  r.DropModule(&mod);
  EXPECT_EQ(r.ProviderCount(), 10);
  // Adder does not count itself, so the 1 comes from the Quiet added before the call; the eight
  // new ones make up the 10 providers but stay untold.
  EXPECT_EQ(told, 1);
}

TEST(UnitVersioning, AnsiReplacementCharacter) {
  EXPECT_EQ(AnsiReplacementChar(CP_ACP), '?');
  try {
    AnsiReplacementChar(12345);  // a page the system knows nothing of
    FAIL() << "no error";
  } catch (const EUclInternalError& e) {
    EXPECT_EQ(e.Message, "Failed to get ANSI replacement character");
  }
}
