#include <gtest/gtest.h>

#include <vector>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/storage.h"
#include "platform/files.h"

TEST(IEPixelStorage, HybridAllocatorTagsAndZeroing) {
  void* small = IEHybridAlloc(1048575);
  void* large = IEHybridAlloc(1048576);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(small)[-1], 0);
  EXPECT_EQ(static_cast<uint8_t*>(large)[-1], 1);
  const auto* z = static_cast<const uint8_t*>(large);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(z[1048575], 0);
  std::memset(small, 1, 1048575);
  IEHybridFree(small);
  IEHybridFree(large);
  EXPECT_EQ(small, nullptr);
  EXPECT_EQ(large, nullptr);
}

TEST(IEPixelStorage, LargeBlocksAreReusedClearedAndOnlyWhenTheyFit) {
  constexpr size_t kBig = 8 << 20;
  void* first = IEHybridAlloc(kBig);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0xAB, kBig);
  void* const kept = first;
  IEHybridFree(first);
  // Far smaller requests do not take the kept block.
  void* small = IEHybridAlloc(kBig / 4);
  ASSERT_NE(small, nullptr);
  EXPECT_NE(small, kept);
  IEHybridFree(small);
  void* again = IEHybridAlloc(kBig - 4096);
  ASSERT_EQ(again, kept);
  const auto* z = static_cast<const uint8_t*>(again);
  EXPECT_EQ(z[-1], 1);
  for (size_t i = 0; i < kBig - 4096; i += 4093) ASSERT_EQ(z[i], 0) << i;
  EXPECT_EQ(z[kBig - 4097], 0);
  IEHybridFree(again);
  // A caller that overwrites the block gets the kept one too; written and
  // freed, it is kept again and cleared for the next ordinary request.
  void* over = IEHybridAllocForOverwrite(kBig - 4096);
  ASSERT_EQ(over, kept);
  EXPECT_EQ(static_cast<uint8_t*>(over)[-1], 1);
  std::memset(over, 0xCD, kBig - 4096);
  IEHybridFree(over);
  void* cleared = IEHybridAlloc(kBig - 4096);
  ASSERT_EQ(cleared, kept);
  z = static_cast<const uint8_t*>(cleared);
  for (size_t i = 0; i < kBig - 4096; i += 4093) ASSERT_EQ(z[i], 0) << i;
  // A picture and its smaller result: both are kept, each for the request it
  // fits best.
  void* result = IEHybridAlloc(kBig * 5 / 8);
  void* const keptResult = result;
  IEHybridFree(cleared);
  IEHybridFree(result);
  void* second = IEHybridAllocForOverwrite(kBig * 5 / 8);
  void* first2 = IEHybridAllocForOverwrite(kBig);
  EXPECT_EQ(second, keptResult);
  EXPECT_EQ(first2, kept);
  IEHybridFree(second);
  IEHybridFree(first2);
}

TEST(IEPixelStorage, PhysicalMemory) {
  EXPECT_GT(IEPhysicalMemory(0), 0u);
  EXPECT_LE(IEPhysicalMemory(1), IEPhysicalMemory(0));
}

TEST(IEPixelStorage, TemporaryFileNamesAndExclusiveCreation) {
  const std::string folder = TempDirectory();
  const std::string a = UniqueTempFileName("IMG", folder);
  const std::string b = UniqueTempFileName("IMG", folder);
  EXPECT_NE(a, b);
  const std::string name = ExtractFileName(a);
  ASSERT_EQ(name.size(), 3 + 1 + 8 + 4);
  EXPECT_EQ(name.substr(0, 4), "IMG-");
  EXPECT_EQ(name.substr(12), ".tmp");
  for (char c : name.substr(4, 8)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << name;

  // A name that exists is never taken over.
  TTempFile existing(CreateTempFile(folder, "IMG-", ".tmp"));
  ASSERT_FALSE(existing.Path().empty());
  try {
    TIETemporaryFileStream s(existing.Path());
    FAIL() << "an existing file was opened";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message, "Unable to create " + existing.Path());
  }
  EXPECT_TRUE(FileExists(existing.Path()));
}

TEST(IEPixelStorage, FileStoreMapsReadsAndWritesBack) {
  TIEFileBuffer fb;
  EXPECT_FALSE(fb.IsOpen());
  ASSERT_TRUE(fb.AllocateFile("IMG", 100));
  EXPECT_TRUE(fb.IsOpen());
  EXPECT_FALSE(FileExists(fb.TempName()));  // gone from the folder, alive through the handle
  EXPECT_EQ(fb.FileSize(), 100);

  uint8_t* w = fb.MapRegion(iesWrite, 10, 5);
  std::memcpy(w, "hello", 5);
  uint8_t* r = fb.MapRegion(iesRead, 0, 4);
  EXPECT_EQ(fb.RegionCount(), 2);
  EXPECT_EQ(fb.FindRegion(r), 1);
  r[0] = 'X';  // read-only region: dropped on unmap
  fb.UnmapRegion(w);
  fb.UnmapRegion(r);
  EXPECT_EQ(fb.RegionCount(), 0);
  EXPECT_THROW(fb.UnmapRegion(w), EListError);

  uint8_t* back = fb.MapRegion(iesRead, 8, 8);
  EXPECT_EQ(std::memcmp(back, "\0\0hello\0", 8), 0);
  fb.UnmapAll();

  // Beyond the end of the file the row reads as zeros, not as stale memory.
  uint8_t* past = fb.MapRegion(iesRead, 96, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(past[i], 0) << i;
  fb.UnmapAll();

  // File to file.
  TIEFileBuffer other;
  ASSERT_TRUE(other.AllocateFile("IMG", 100));
  fb.CopyTo(other, 0, 0);  // nothing
  fb.CopyTo(other, 0, 100);
  uint8_t* copied = other.MapRegion(iesRead, 10, 5);
  EXPECT_EQ(std::memcmp(copied, "hello", 5), 0);
  EXPECT_NE(other.TempName(), fb.TempName());
  const std::string name = fb.TempName();
  fb.CloseFile();
  EXPECT_FALSE(fb.IsOpen());
  EXPECT_EQ(fb.TempName(), name);  // the name outlives the file
  EXPECT_EQ(fb.FileSize(), 0);
}

TEST(IEPixelStorage, ShortWriteRaises) {
  TIEFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile("IMG", 10));
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim = old;
  lim.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  uint8_t* w = fb.MapRegion(iesWrite, 4000, 200);
  std::memset(w, 1, 200);
  bool raised = false;
  try {
    fb.UnmapRegion(w);
  } catch (const EWriteError& e) {
    raised = true;
    EXPECT_EQ(e.Message, "Stream write error");
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(raised);
  EXPECT_EQ(fb.RegionCount(), 0);
}

TEST(IEPixelStorage, FileStoreKeepsTheReserveFreeAndUsesTheTempFolder) {
  const std::string saved = IETempDirectory;
  TIEFileBuffer fb;
  auto free = DiskFree(TempDirectory());
  ASSERT_TRUE(free.has_value());
  EXPECT_FALSE(fb.AllocateFile("IMG", static_cast<int64_t>(*free)));  // would leave less than the reserve
  EXPECT_FALSE(fb.IsOpen());

  IETempDirectory = "/nonexistent-folder-for-pixels/";
  EXPECT_FALSE(fb.AllocateFile("IMG", 10));
  IETempDirectory = TempDirectory();
  EXPECT_TRUE(fb.AllocateFile("IMG", 10));
  EXPECT_EQ(ExtractFilePath(fb.TempName()), TempDirectory());
  IETempDirectory = saved;
}

// A file-backed picture assigned to a file-backed container goes file to
// file in chunks: a picture of more than two chunks arrives whole, its last
// row included, and the source stays as it was.
TEST(IEPixelStorage, FileToFileCopyCarriesEveryChunk) {
  TIEBitmap src, dst;
  for (TIEBitmap* b : {&src, &dst}) {
    b->SetFileThreshold(0);
    b->SetLocation(ieTempFile);
  }
  ASSERT_TRUE(src.Allocate(1001, 997, ie24RGB));  // about 2.9 MiB
  ASSERT_EQ(src.Location(), ieTempFile);
  for (int32_t y = 0; y < src.GetHeight(); ++y) {
    uint8_t* r = src.Scanline(y);
    for (int32_t i = 0; i < src.GetRowLength(); ++i) r[i] = static_cast<uint8_t>(y * 7 + i);
  }
  ASSERT_TRUE(dst.Allocate(5, 5, ie8g));
  ASSERT_EQ(dst.Location(), ieTempFile);
  dst.Assign(&src);
  ASSERT_EQ(dst.Location(), ieTempFile);
  ASSERT_EQ(dst.GetRowLength(), src.GetRowLength());
  for (int32_t y : {0, 1, 357, 358, 700, 996}) {
    const uint8_t* row = src.Scanline(y);  // the only row valid until the next call
    std::vector<uint8_t> a(row, row + src.GetRowLength());
    const uint8_t* b = dst.Scanline(y);
    for (int32_t i = 0; i < src.GetRowLength(); ++i)
      ASSERT_EQ(b[i], a[static_cast<size_t>(i)]) << "row " << y << " byte " << i;
  }
}
