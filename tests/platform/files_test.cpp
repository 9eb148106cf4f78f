#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/codepage.h"
#include "platform/files.h"

TEST(Paths, HelpersSplitAndJoin) {
  EXPECT_EQ(ExtractFilePath("/a/b/c.jpg"), "/a/b/");
  EXPECT_EQ(ExtractFilePath("c.jpg"), "");
  EXPECT_EQ(ExtractFileName("/a/b/c.jpg"), "c.jpg");
  EXPECT_EQ(ExtractFileExt("/a/b.d/c"), "");
  EXPECT_EQ(ExtractFileExt("/a/b/c.tar.JPG"), ".JPG");
  EXPECT_EQ(ChangeFileExt("/a/b/c.jpg", ".png"), "/a/b/c.png");
  EXPECT_EQ(ChangeFileExt("/a/b/c", ".png"), "/a/b/c.png");
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/x"), "/x/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/x/"), "/x/");
  EXPECT_EQ(ExtractFileDir("/x/y.z"), "/x");
}

TEST(Files, TempFilesTimesAndListing) {
  std::string dir = TempDirectory() + "brantoke_files_" + IntToStr(getpid()) + "/";
  ASSERT_TRUE(ForceDirectories(dir + "sub/deeper"));
  std::string path;
  {
    TTempFile t(CreateTempFile(dir, "IMG", ".tmp"));
    path = t.Path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(dir + "sub"));
    EXPECT_TRUE(DirectoryExists(dir + "sub"));
    TDateTime when = EncodeDate(2020, 5, 17) + EncodeTime(8, 30, 0, 0);
    ASSERT_TRUE(SetFileTimes(path, when, when));
    EXPECT_NEAR(*FileModificationTime(path), when, 1.0 / 86400);
    std::vector<TDirEntry> entries;
    ASSERT_TRUE(ListDirectory(dir, entries));
    EXPECT_EQ(entries.size(), 2u);
  }
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(DiskFree(dir).has_value());
  EXPECT_GT(PhysicalMemoryTotal(), 0u);
  EXPECT_FALSE(ProgramFolder().empty());
  rmdir((dir + "sub/deeper").c_str());
  rmdir((dir + "sub").c_str());
  rmdir(dir.c_str());
}

TEST(CodePages, RoundTripsAndMalformedInput) {
  EXPECT_EQ(Utf8ToUtf16("A\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"A\u00E9\U0001F600"));
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), std::u16string(u"a\uFFFDb"));
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), std::u16string(u"\uFFFD\uFFFD"));
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600\u00E9"), "\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(MultiByteToWide("\x82", 437), std::u16string(u"\u00E9"));
  EXPECT_EQ(WideToMultiByte(u"\u00E9", 1252), "\xE9");
  EXPECT_EQ(MultiByteToWide("\x80", 1252), std::u16string(u"\u20AC"));
  std::u16string text = u"Hi Mom -\u263A-!";
  std::string utf7 = WideToMultiByte(text, CP_UTF7);
  EXPECT_EQ(MultiByteToWide(utf7, CP_UTF7), text);
}
