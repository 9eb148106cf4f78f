/*
 * Checks path splitting, temporary files, directory listing and code page conversion against the
 * real file system and literal byte strings. The file tests work in directories whose names carry
 * the process id, so parallel runs don't collide, and remove them at the end. The signal test
 * forks a child that owns a temporary file, learns its path through a pipe, and kills it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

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
    // A TDateTime counts days, so 1.0 / 86400 allows one second of rounding in the stored time.
    EXPECT_NEAR(*FileModificationTime(path), when, 1.0 / 86400);
    std::vector<TDirEntry> entries;
    ASSERT_TRUE(ListDirectory(dir, entries));
    // The temporary file and "sub": the listing doesn't descend into "deeper".
    EXPECT_EQ(entries.size(), 2u);
  }
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(DiskFree(dir).has_value());
  EXPECT_GT(PhysicalMemoryTotal(), 0u);
  EXPECT_FALSE(ProgramFolder().empty());
  // rmdir removes only empty directories, so the deepest goes first.
  rmdir((dir + "sub/deeper").c_str());
  rmdir((dir + "sub").c_str());
  rmdir(dir.c_str());
}

TEST(CodePages, RoundTripsAndMalformedInput) {
  EXPECT_EQ(Utf8ToUtf16("A\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"A\u00E9\U0001F600"));
  // The literal is split because "\xFFb" would read b as another hex digit.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), std::u16string(u"a\uFFFDb"));
  // A three-byte sequence cut after two bytes gives one U+FFFD for each byte.
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), std::u16string(u"\uFFFD\uFFFD"));
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600\u00E9"), "\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(MultiByteToWide("\x82", 437), std::u16string(u"\u00E9"));
  EXPECT_EQ(WideToMultiByte(u"\u00E9", 1252), "\xE9");
  EXPECT_EQ(MultiByteToWide("\x80", 1252), std::u16string(u"\u20AC"));
  std::u16string text = u"Hi Mom -\u263A-!";
  std::string utf7 = WideToMultiByte(text, CP_UTF7);
  EXPECT_EQ(MultiByteToWide(utf7, CP_UTF7), text);
}

// A process ended by SIGTERM or SIGINT while it owns a temporary file leaves
// no file behind; an unnamed file is seen by no one until it is linked.
TEST(Files, TemporaryFilesGoWithTheProcessAndUnnamedFilesAreLinked) {
  const std::string dir = TempDirectory() + "brantoke_signal_" + IntToStr(getpid()) + "/";
  ASSERT_TRUE(ForceDirectories(dir));
  for (int sig : {SIGTERM, SIGINT}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TTempFile t(CreateTempFile(dir, ".bk", ".tmp"));
      const std::string& p = t.Path();
      // The extra byte sends the terminating zero along with the path.
      if (write(fds[1], p.c_str(), p.size() + 1) < 0) _exit(3);
      pause();
      // Reached only if a signal handler returns; the exit code then fails the WIFSIGNALED check
      // below.
      _exit(4);
    }
    // With the parent's write end closed, read returns 0 instead of blocking if the child dies
    // early.
    close(fds[1]);
    char path[4096] = {};
    ASSERT_GT(read(fds[0], path, sizeof path - 1), 0);
    close(fds[0]);
    EXPECT_TRUE(FileExists(path));
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_FALSE(FileExists(path)) << sig;
  }

  TUnnamedFile unnamed(dir);
  // A negative handle means no unnamed file could be had here, and this part is skipped.
  if (unnamed.Handle() >= 0) {
    ASSERT_EQ(write(unnamed.Handle(), "abc", 3), 3);
    std::vector<TDirEntry> entries;
    ASSERT_TRUE(ListDirectory(dir, entries));
    EXPECT_TRUE(entries.empty());
    const std::string linked = unnamed.LinkInto(dir, ".bk", ".tmp");
    ASSERT_FALSE(linked.empty());
    EXPECT_EQ(FileSize(linked).value_or(-1), 3);
    // Once linked, the file has a name and would keep rmdir from succeeding.
    std::remove(linked.c_str());
  }
  rmdir(dir.c_str());
}
