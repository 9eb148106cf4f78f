#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"
#include "imaging/core/library_startup.h"

namespace {

class Counted : public TObject {
public:
  explicit Counted(int* deleted) : deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }

private:
  int* deleted_;
};

}  // namespace

TEST(IELibraryStartup, UseCountsAndStepOrder) {
  // Another test of this program may hold the library; start from zero.
  while (IEStaticUseCount() > 0) StaticFinalize();
  StaticFinalize();  // never started: nothing happens
  EXPECT_EQ(IEStaticUseCount(), 0);

  std::vector<std::string> log;
  auto reg = [&](TIEStartupSlot slot, const std::string& name) {
    IERegisterStartupStep(slot, [&log, name] { log.push_back("+" + name); }, [&log, name] { log.push_back("-" + name); });
  };
  reg(iesGdiPlus, "gdi");
  reg(iesImageIO, "io");
  reg(iesView, "view");
  reg(iesTextControl, "text");

  IEDefaultDpiX = IEDefaultDpiY = 0;
  IEGrayWeightRed = 0;
  IEFileThresholdOverride = 5;
  StaticInitialize();
  StaticInitialize();
  EXPECT_EQ(IEStaticUseCount(), 2);
  EXPECT_TRUE(IEStaticInitialized());
  EXPECT_EQ(log, (std::vector<std::string>{"+gdi", "+io", "+view", "+text"}));
  EXPECT_EQ(IEGrayWeightRed, 21);
  EXPECT_EQ(IEGrayWeightGreen, 71);
  EXPECT_EQ(IEGrayWeightBlue, 8);
  EXPECT_EQ(IEFileThresholdOverride, -1);
  EXPECT_EQ(IEDefaultDpiX, 0);  // the registered view step owns the resolution
  EXPECT_EQ(IEGetMessageWord(msEnglish, 0), u"Preview");
  EXPECT_EQ(IEGetMessageWord(msEnglish, 11), u"Value");
  EXPECT_EQ(IEGetMessageWord(msEnglish, 103), u"Value");
  EXPECT_EQ(IEGetMessageWord(msEnglish, 145), u"Fit");
  for (int i = 0; i < IEMessageWordCount; ++i) EXPECT_TRUE(IEGetMessageWord(msSystem, uint8_t(i)).empty());
  EXPECT_EQ(IECosineTable[0], 0);
  EXPECT_EQ(IECosineTable[255], 128);
  for (int i = 1; i < 256; ++i) EXPECT_GE(IECosineTable[i], IECosineTable[i - 1]);

  int deleted = 0;
  ASSERT_NE(IELibraryObjects(), nullptr);
  IELibraryObjects()->Add(new Counted(&deleted));

  StaticFinalize();
  EXPECT_TRUE(IEStaticInitialized());
  EXPECT_EQ(log.size(), 4u);
  StaticFinalize();
  EXPECT_FALSE(IEStaticInitialized());
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"+gdi", "+io", "+view", "+text", "-text", "-view", "-io", "-gdi"}));
  EXPECT_TRUE(IEGetMessageWord(msEnglish, 0).empty());

  // Without a view step the library sets the default resolution itself.
  for (auto slot : {iesGdiPlus, iesImageIO, iesView, iesTextControl}) IERegisterStartupStep(slot, nullptr, nullptr);
  StaticInitialize();
  EXPECT_EQ(IEDefaultDpiX, 300);
  EXPECT_EQ(IEDefaultDpiY, 300);
  TIEBitmap b;  // threshold from physical memory once the override is -1
  EXPECT_EQ(b.GetFileThreshold(), static_cast<int64_t>(static_cast<long double>(IEPhysicalMemory(0)) / 1.3L));
  StaticFinalize();
  EXPECT_EQ(IEStaticUseCount(), 0);
}

TEST(IELibraryStartup, FailingStepStopsStartup) {
  while (IEStaticUseCount() > 0) StaticFinalize();
  std::vector<std::string> log;
  IERegisterStartupStep(iesGdiPlus, [&] { log.push_back("+gdi"); }, [&] { log.push_back("-gdi"); });
  IERegisterStartupStep(iesImageIO, [] { throw Exception("no codecs"); }, nullptr);
  EXPECT_THROW(StaticInitialize(), Exception);
  EXPECT_EQ(IEStaticUseCount(), 0);
  EXPECT_FALSE(IEStaticInitialized());
  EXPECT_EQ(log, (std::vector<std::string>{"+gdi", "-gdi"}));
  IERegisterStartupStep(iesGdiPlus, nullptr, nullptr);
  IERegisterStartupStep(iesImageIO, nullptr, nullptr);
}

// A start-up that waits while another thread shuts the library down starts
// it again, marked as started, so that its own shut-down runs.
TEST(IELibraryStartup, StartWhileAnotherThreadShutsDown) {
  while (IEStaticUseCount() > 0) StaticFinalize();
  std::atomic<bool> shuttingDown{false};
  IERegisterStartupStep(iesTextControl, nullptr, [&] {
    shuttingDown = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  StaticInitialize();
  std::thread other([&] {
    while (!shuttingDown) std::this_thread::yield();
    StaticInitialize();
  });
  StaticFinalize();
  other.join();
  IERegisterStartupStep(iesTextControl, nullptr, nullptr);
  EXPECT_EQ(IEStaticUseCount(), 1);
  EXPECT_TRUE(IEStaticInitialized());
  StaticFinalize();
  EXPECT_EQ(IEStaticUseCount(), 0);
  EXPECT_FALSE(IEStaticInitialized());
}

// Every slot in its place: the definitions and the container's defaults run
// between the drawing facade and JPEG 2000, the colour management is taken at
// the container's defaults and let go after JPEG 2000 and before the
// definitions, and shut-down runs the rest in reverse.
TEST(IELibraryStartup, EverySlotRunsInItsPlace) {
  while (IEStaticUseCount() > 0) StaticFinalize();
  std::vector<std::string> log;
  // Each entry notes whether the definitions' word table was filled then.
  auto reg = [&](TIEStartupSlot slot, const std::string& name) {
    auto note = [&log, name](const char* sign) {
      log.push_back(sign + name + (IEGetMessageWord(msEnglish, 0).empty() ? "" : "*"));
    };
    IERegisterStartupStep(slot, [note] { note("+"); }, [note] { note("-"); });
  };
  const std::pair<TIEStartupSlot, const char*> slots[] = {
      {iesGdiPlus, "gdi"},         {iesJpeg2000, "j2k"}, {iesVectorObjects, "objects"},
      {iesImageIO, "io"},          {iesProcessing, "proc"}, {iesView, "view"},
      {iesCcitt, "ccitt"},         {iesTextControl, "text"}, {iesColorManagement, "cms"},
  };
  for (const auto& [slot, name] : slots) reg(slot, name);
  StaticInitialize();
  StaticFinalize();
  for (const auto& [slot, name] : slots) IERegisterStartupStep(slot, nullptr, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"+gdi", "+cms*", "+j2k*", "+objects*", "+io*", "+proc*", "+view*",
                                           "+ccitt*", "+text*", "-text*", "-ccitt*", "-view*", "-proc*", "-io*",
                                           "-objects*", "-j2k*", "-cms*", "-gdi"}));
  EXPECT_EQ(IEStaticUseCount(), 0);
}

// The word table's cells take what is stored, outside the table nothing; the
// definitions' fixed values.
TEST(IELibraryDefinitions, WordCellsAndFixedValues) {
  const std::u16string saved = IEGetMessageWord(msSystem, 145);
  IESetMessageWord(msSystem, 145, u"Fit \u00e4");
  EXPECT_EQ(IEGetMessageWord(msSystem, 145), u"Fit \u00e4");
  IESetMessageWord(msSystem, 146, u"past");
  IESetMessageWord(2, 0, u"past");
  EXPECT_TRUE(IEGetMessageWord(msSystem, 146).empty());
  EXPECT_TRUE(IEGetMessageWord(2, 0).empty());
  IESetMessageWord(msSystem, 145, saved);
  for (const TIELANGUAGECHARINFO& info : IELanguageInfo) {
    EXPECT_EQ(info.CharacterSet, 1);
    EXPECT_TRUE(info.FaceName.empty());
  }
  EXPECT_STREQ(IEVersion, "3.0.2");
}
