/*
 * Checks how output names are built from templates, how their folders are created, and how file
 * times are read and written. The name tests pass a fixed date and compare strings, while the
 * folder and time tests work on real files in a temporary directory. File times go through two
 * pairs of calls, one using local date-times and one using instants, and both keep time in steps
 * of two seconds. A selector picks the time: 1 is last access, 2 is last write, and setting 0
 * changes both.
 */
#include "batch/output_names.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "platform/files.h"
#include "tests/unicode/temp_dir.h"

namespace {
// Templates get this moment as an argument, so results do not depend on the clock. Its parts all
// differ, which exposes a swapped field, and 5 minutes and 9 seconds show the leading zero.
const TDateTime kNow = EncodeDate(2026, 12, 10) + EncodeTime(14, 5, 9, 0);

// Sets a file's last-write time to a local date-time.
void setLocalMTime(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
  // Sets the access time to the same moment too. A failed ASSERT returns only from this helper, so
  // the calling test carries on, marked as failed.
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether summer time applies on that date.
  tm.tm_isdst = -1;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = mktime(&tm);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
}  // namespace

TEST(NameTemplate, Table) {
  struct Case {
    const char* tmpl;
    const char* file;
    int32_t counter;
    const char* expected;
  };
  // The first run of "#" sets the counter's width, and that run is then replaced wherever it
  // occurs: with 5, "##-####" has the run "##", so "####" becomes "0505". A counter wider than the
  // run is not cut. Field names must match in case, or they stay as typed. The source's folder is
  // dropped and its extension kept.
  const Case cases[] = {
      {"newname_####", "photo.JPG", 7, "newname_0007.JPG"},
      {"newname_####", "/some/folder/photo.JPG", 7, "newname_0007.JPG"},
      {"img##", "a.jpg", 12345, "img12345.jpg"},
      {"{filename}_{ext}", "a.jpg", 1, "a_jpg.jpg"},
      {"{filename}", "photo.jpg.jpg", 1, "photo.jpg.jpg"},
      {"##-####", "a.png", 5, "05-0505.png"},
      {"##-###", "a.png", 5, "05-05#.png"},  // a rest shorter than the run stays
      {"{filename}-#", "a#b.jpg", 3, "a3b-3.jpg"},  // the name's "#" is taken as the run
      {"{FILENAME}{Ext}", "a.jpg", 1, "{FILENAME}{Ext}.jpg"},
      {"n_#", "README", 4, "n_4"},
      {"n#", "a.jpg", -7, "n-7.jpg"},
      {"", "/x/y/p.Png", 9, "p.Png"},
      {"{DATE:YY_MM_DD}", "a.jpg", 1, "10_12_26.jpg"},
      {"{DATE:YYYY_MM_DD}", "a.jpg", 1, "2026_12_10_.jpg"},
      {"{DATE:YYMMDD}", "a.jpg", 1, "261210.jpg"},
      {"{DATE:YYYYMMDD}", "a.jpg", 1, "20261210.jpg"},
      {"{TIME:hh_mm}", "a.jpg", 1, "14_05.jpg"},
      {"{TIME:hh_mm_ss}", "a.jpg", 1, "14_05_09.jpg"},
      {"{TIME:hhmm}", "a.jpg", 1, "1405.jpg"},
      {"{TIME:hhmmss}", "a.jpg", 1, "140509.jpg"},
      {"{date:yymmdd}", "a.jpg", 1, "{date:yymmdd}.jpg"},
      {"{DATE:YYMMDD}-{DATE:YYMMDD}_{TIME:hhmm}", "a.jpg", 1, "261210-261210_1405.jpg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ApplyNameTemplate(c.tmpl, c.file, c.counter, kNow), c.expected) << c.tmpl << " / " << c.file;
}

TEST(NameTemplate, LeavesProcessFormatSettingsAlone) {
  // This is a copy, so a change that the template call made to the process's settings would show
  // up against it.
  const TFormatSettings before = FormatSettings();
  ApplyNameTemplate("{DATE:YY_MM_DD}{TIME:hh_mm_ss}", "a.jpg", 1, kNow);
  EXPECT_EQ(FormatSettings().DateSeparator, before.DateSeparator);
  EXPECT_EQ(FormatSettings().ShortDateFormat, before.ShortDateFormat);
}

TEST(OutputNames, ExtensionsAndReplace) {
  EXPECT_EQ(ReplaceExtension("a.b.jpg", ".png"), "a.b.png");
  EXPECT_EQ(ReplaceExtension("/d/x.y/name.JPEG", ".jpg"), "/d/x.y/name.jpg");
  // The dot in the folder name does not count as the start of an extension, so the new one is
  // appended.
  EXPECT_EQ(ReplaceExtension("/d/x.y/name", ".jpg"), "/d/x.y/name.jpg");
  EXPECT_EQ(ApplyExtensionCase(".Jpg", 0), ".JPG");
  EXPECT_EQ(ApplyExtensionCase(".Jpg", 1), ".jpg");
  EXPECT_EQ(ApplyExtensionCase(".Jpg", 2), ".Jpg");
  EXPECT_EQ(StrReplaceAll("aXbxc", "x", "-", false), "a-b-c");
  EXPECT_EQ(StrReplaceAll("aXbxc", "x", "-", true), "aXb-c");
  // Inserted text is not searched again; otherwise replacing "a" with "aa" would never end.
  EXPECT_EQ(StrReplaceAll("aa", "a", "aa", true), "aaaa");
  // Matches are taken from the left without overlapping: the first two letters become "b" and the
  // third is left over.
  EXPECT_EQ(StrReplaceAll("aaa", "aa", "b", true), "ba");
  EXPECT_EQ(StrReplaceAll("abc", "", "x", true), "abc");
  // In code page 437 the byte E9 is a capital theta, not the accented e it is in Latin-1, so this
  // shows that the page number is honoured.
  EXPECT_EQ(AnsiToWideCP("\x82t\xE9", 437), u"\u00E9t\u0398");
  EXPECT_EQ(AnsiToWideCP("\xC3\xA9", 65001), u"\u00E9");
  EXPECT_EQ(AnsiToWideCP("", 437), u"");
}

TEST(OutputNames, ForceSubDirs) {
  TempDir dir;
  // What follows the last slash counts as a file name, so only a/b is created. The call below ends
  // in a slash and therefore creates d as well.
  ForceSubDirs(dir.Path(), "a/b/c");
  EXPECT_TRUE(DirectoryExists(dir.File("a/b")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("a/b/c")));
  ForceSubDirs(dir.Path() + "/", "a/b/d/");  // existing parts are fine
  EXPECT_TRUE(DirectoryExists(dir.File("a/b/d")));
  dir.Write("file", "x");
  ForceSubDirs(dir.Path(), "file/sub/");  // cannot be created: nothing reported
  EXPECT_FALSE(std::filesystem::exists(dir.File("file/sub")));
}

TEST(FileDates, TwoSecondStepsAndRange) {
  TempDir dir;
  const std::string f = dir.Write("a.jpg", "x");
  // The odd second is rounded down, so 10:00:01 reads back as 10:00:00.
  setLocalMTime(f, 2026, 3, 4, 10, 0, 1);
  EXPECT_EQ(GetFileDate(f, 2), EncodeDate(2026, 3, 4) + EncodeTime(10, 0, 0, 0));
  EXPECT_EQ(GetFileDate(f, 1), EncodeDate(2026, 3, 4) + EncodeTime(10, 0, 0, 0));
  EXPECT_NE(GetFileDate(f, 0), -1);
  EXPECT_EQ(GetFileDate(dir.Path(), 2), -1);
  EXPECT_EQ(GetFileDate(dir.File("missing"), 2), -1);
  // A time in 1975 is out of range and gives the same -1 as a folder or a missing file.
  setLocalMTime(f, 1975, 6, 1, 12, 0, 0);
  EXPECT_EQ(GetFileDate(f, 2), -1);
}

TEST(FileDates, SetOneTimeAndRefuseNoDate) {
  TempDir dir;
  const std::string f = dir.Write("a.jpg", "x");
  setLocalMTime(f, 2020, 1, 2, 3, 4, 6);
  // Both the half second and the odd second are lost: 9:10:11.5 is stored as 9:10:10.
  const TDateTime d = EncodeDate(2024, 7, 8) + EncodeTime(9, 10, 11, 500);
  const TDateTime steps = EncodeDate(2024, 7, 8) + EncodeTime(9, 10, 10, 0);
  EXPECT_EQ(SetFileDate(f, 1, d), 0);
  EXPECT_EQ(GetFileDate(f, 1), steps);
  EXPECT_EQ(GetFileDate(f, 2), EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 6, 0));  // untouched
  EXPECT_EQ(SetFileDate(f, 2, d), 0);
  EXPECT_EQ(GetFileDate(f, 2), steps);
  // "No date" must not change the file.
  EXPECT_EQ(SetFileDate(f, 0, -1), EINVAL);
  EXPECT_EQ(SetFileDate(f, 2, -1), EINVAL);
  EXPECT_EQ(GetFileDate(f, 2), steps);
  // The creation time maps to the last write and access times here.
  const TDateTime c = EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 0);
  EXPECT_EQ(SetFileDate(f, 0, c), 0);
  EXPECT_EQ(GetFileDate(f, 2), c);
  EXPECT_EQ(GetFileDate(f, 1), c);
  // Failures come back as errno values, with 0 for success.
  EXPECT_EQ(SetFileDate(dir.File("missing"), 2, c), ENOENT);
}

TEST(FileDates, InstantsInTheRepeatedHourAreCopiedExactly) {
  // Central European time: 2026-10-25 02:00..03:00 local happens twice.
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the string getenv returned. After that,
  // `old` serves only to tell whether TZ was set.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  TempDir dir;
  const std::string src = dir.Write("src.jpg", "x"), out = dir.Write("out.jpg", "y");
  const time_t firstHalfPast2 = 1792888200;  // 00:30 UTC, 02:30 summer time
  // The first two instants both read 02:30 on the local clock, an hour apart, so a copy made
  // through local time could not tell them apart. The third has an odd second and must come out as
  // the second.
  for (const time_t t : {firstHalfPast2, firstHalfPast2 + 3600, firstHalfPast2 + 3601}) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    const std::optional<timespec> instant = GetFileInstant(src, 2);
    ASSERT_TRUE(instant.has_value());
    EXPECT_EQ(instant->tv_sec, t - t % 2);  // two-second steps
    EXPECT_EQ(SetFileInstant(out, 0, *instant), 0);
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, t - t % 2) << t;
    EXPECT_EQ(st.st_atim.tv_sec, t - t % 2) << t;
  }
  // TZ applies to the whole process and other tests work with local times, so the earlier value,
  // or its absence, is put back and tzset makes the C library read it again.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
