/*
 * Writes small settings files into a temporary program folder, has LoadSettings read them and
 * checks the global variables it fills. The tests share those globals, so SettingsFolder clears
 * them in its destructor. A load that finds the [Setup] section starts again from the defaults,
 * while a file without that section is refused and leaves the earlier values standing. The cases
 * cover defaults, number and text syntax, the font size limit, encodings and the cleared state.
 */
#include "batch/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/unicode/temp_dir.h"

namespace {
// A program folder with a Data/ sub-folder holding settings files.
class SettingsFolder {
public:
  SettingsFolder() { std::filesystem::create_directory(dir_.File("Data")); }
  // The globals outlive the fixture, so without this reset a test would begin with the values of
  // the one before it.
  ~SettingsFolder() { ResetSettings(); }
  // The file goes into Data/, but LoadSettings gets the program folder and the bare name, so it
  // has to add the Data part itself.
  bool Load(const std::string& name, const std::string& content) {
    dir_.Write("Data/" + name, content);
    return LoadSettings(Dir(), name);
  }
  // The slash at the end matters: the expected WmImage path is made by plain concatenation onto
  // this string.
  std::string Dir() const { return dir_.Path() + "/"; }

private:
  TempDir dir_;
};
}  // namespace

TEST(Settings, DefaultsOfAnEmptySetup) {
  SettingsFolder f;
  f.Load("empty.set", "[Setup]\n");
  EXPECT_EQ(Filter, 7);
  EXPECT_TRUE(KeepDateTime);
  EXPECT_FALSE(RemoveExif);
  EXPECT_FALSE(KeepQuality);
  EXPECT_EQ(OutputFormat, 0);
  EXPECT_EQ(JPEGQuality, 80);
  EXPECT_EQ(PNGComp, 9);
  EXPECT_EQ(TIFFComp, 0);
  EXPECT_EQ(BmpColor, 0);
  EXPECT_EQ(GIFColor, 0);
  EXPECT_EQ(PCXColor, 0);
  EXPECT_EQ(TGAColor, 0);
  EXPECT_EQ(ChangeCase, 2);
  EXPECT_FALSE(OverwriteOutput);
  EXPECT_FALSE(RenameChecked);
  EXPECT_EQ(RnMask, "newname_####");
  EXPECT_EQ(StartNo, 1);
  EXPECT_FALSE(WatermarkChecked);
  EXPECT_EQ(WmType, 0);
  EXPECT_EQ(WmText, u"Your Watermarking");
  // The default image path is absolute, built from the folder given to LoadSettings.
  EXPECT_EQ(WmImage, f.Dir() + "Data/dontcopy.png");
  EXPECT_FALSE(RemoveBgChecked);
  EXPECT_EQ(WmBgColor, 0xFFFFFF);
  EXPECT_EQ(WmPosit, 9);
  EXPECT_EQ(WmAngle, 0);
  EXPECT_EQ(WmTrans, 60);
  EXPECT_EQ(FontName, "Arial");
  EXPECT_EQ(FontColor, 0xFFFFFF);
  EXPECT_EQ(FontSize, 28);
  EXPECT_EQ(FontCharSet, 1);
  EXPECT_EQ(FontStyle, 1);
  EXPECT_EQ(FontPitch, 1);
  EXPECT_TRUE(ResizeChecked);
  EXPECT_FALSE(Swap);
  EXPECT_EQ(RsAlign, 0);
  EXPECT_EQ(RsMode, 1);
  EXPECT_EQ(RsType, 3);
  EXPECT_FALSE(FillColorChecked);
  EXPECT_EQ(FillColor, 0xFFFFFF);
  EXPECT_EQ(RsValign, 0);
  EXPECT_EQ(RsHeight, 480);
  EXPECT_EQ(RsWidth, 640);
  EXPECT_FALSE(ChangeDPI);
  EXPECT_EQ(NewDPI, 72);
}

TEST(Settings, ValuesAndSyntax) {
  SettingsFolder f;
  f.Load("a.set",
         "; written by hand\n"
         "[Other]\nJPEGQuality=5\n"
         "[SETUP]\n"
         "keepdatetime=yes\n"
         "RemoveExif=-1\n"
         "WmBgColor=$00FF00\n"
         "FillColor=0x00FF00\n"
         "FontColor=0xFF\n"
         "JPEGQuality=\n"
         "RnMask=\n"
         "filter=3\n"
         "StartNo= 42\n"
         "FontName= Liberation Sans\n"
         "WmText=\xC2\xA9 {$DN} \xF0\x9F\x98\x80\n");
  EXPECT_TRUE(KeepDateTime);
  EXPECT_TRUE(RemoveExif);
  // Both $ and 0x introduce hexadecimal, so $00FF00 is 255 * 256 = 65280.
  EXPECT_EQ(WmBgColor, 65280);
  EXPECT_EQ(FillColor, 65280);
  EXPECT_EQ(FontColor, 255);
  // An empty number falls back to the default 80, and the 5 under [Other] is not picked up.
  EXPECT_EQ(JPEGQuality, 80);
  // Unlike a number, a text key with nothing after the equals sign is taken as empty instead of
  // getting its default.
  EXPECT_EQ(RnMask, "");
  EXPECT_EQ(Filter, 3);
  EXPECT_EQ(StartNo, 42);
  // Text keeps the blank after the equals sign, whereas the number in "StartNo= 42" is read past
  // it.
  EXPECT_EQ(FontName, " Liberation Sans");
  EXPECT_EQ(WmText, u"\u00A9 {$DN} \U0001F600");

  f.Load("b.set", "[Setup]\nKeepDateTime=0\nWmType=2\n");
  EXPECT_FALSE(KeepDateTime);
  EXPECT_EQ(WmType, 2);
  // A later file replaces every setting, also those it does not name.
  EXPECT_EQ(Filter, 7);
  EXPECT_EQ(StartNo, 1);
  EXPECT_EQ(RnMask, "newname_####");
}

// A font size the renderer cannot draw (its supersampled height overflowed
// and the run reported success) is held at the greatest size.
TEST(Settings, FontSizeHeldWithinItsRange) {
  SettingsFolder f;
  // Limits apply on both sides and keep the sign. The lowest 32-bit value is included because it
  // has no positive counterpart in 32 bits, so negating it would overflow.
  const std::pair<const char*, int32_t> cases[] = {
      {"500000000", kMaxFontSize}, {"-2147483648", -kMaxFontSize}, {"72", 72}, {"-12", -12}};
  for (const auto& [text, want] : cases) {
    f.Load("f.set", std::string("[Setup]\nFontSize=") + text + "\n");
    EXPECT_EQ(FontSize, want) << text;
  }
}

TEST(Settings, Utf16FileAndMissingFile) {
  SettingsFolder f;
  // Little-endian mark first; each ASCII character then becomes its own byte followed by a zero
  // byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[Setup]\r\nRsWidth=1024\r\n")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  f.Load("w.set", utf16);
  EXPECT_EQ(RsWidth, 1024);
  EXPECT_EQ(RsHeight, 480);
  // A missing file still brings back the defaults: the width drops from 1024 to 640.
  LoadSettings(f.Dir(), "gone.set");
  EXPECT_EQ(RsWidth, 640);
  // A name that is no UTF-8 is opened by its own bytes.
  f.Load("caf\xE9.set", "[Setup]\nRsWidth=800\n");
  EXPECT_EQ(RsWidth, 800);
}

TEST(Settings, ResetGivesZeroes) {
  SettingsFolder f;
  // Loading first gives the globals non-zero defaults, so the zeroes below come from the reset.
  f.Load("a.set", "[Setup]\n");
  ResetSettings();
  EXPECT_EQ(Filter, 0);
  EXPECT_FALSE(KeepDateTime);
  EXPECT_EQ(ChangeCase, 0);
  EXPECT_EQ(JPEGQuality, 0);
  EXPECT_TRUE(RnMask.empty());
  EXPECT_TRUE(WmText.empty());
  EXPECT_TRUE(WmImage.empty());
  EXPECT_FALSE(ResizeChecked);
}

TEST(Settings, FileWithoutTheSectionOrNotTextChangesNothing) {
  SettingsFolder f;
  // 1234 is neither the default 640 nor the 99 in the refused files, so a fallback to defaults and
  // a wrongly accepted file would both show.
  ASSERT_TRUE(f.Load("a.set", "[Setup]\nRsWidth=1234\n"));
  std::string utf16NoMark;
  for (char c : std::string("[Setup]\r\nRsWidth=99\r\n")) {
    utf16NoMark.push_back(c);
    utf16NoMark.push_back('\0');
  }
  const std::pair<const char*, std::string> refused[] = {
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"UTF-16 without its mark", utf16NoMark},
      {"another section", "[Other]\nRsWidth=99\n"},
      {"empty", ""},
      {"the section after a NUL", std::string("x") + '\0' + "\n[Setup]\nRsWidth=99\n"},
  };
  for (const auto& [what, content] : refused) {
    EXPECT_FALSE(f.Load("bad.set", content)) << what;
    EXPECT_EQ(RsWidth, 1234) << what;
  }
  // Letter case and a section with no keys at all are fine.
  EXPECT_TRUE(f.Load("b.set", "[setup]\n"));
  EXPECT_EQ(RsWidth, 640);
}

// Settings files as other editors save them: with each byte-order mark,
// Windows line ends, an end-of-file mark, tabs, and 8-bit text from an older
// editor (read through, the one letter lost): each is read, none refused.
TEST(Settings, FilesOtherEditorsWriteAreRead) {
  // Puts the zero byte before each character for big-endian and after it for little-endian, so 'R'
  // is 00 52 or 52 00.
  auto utf16 = [](const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
      if (bigEndian) out.push_back('\0');
      out.push_back(c);
      if (!bigEndian) out.push_back('\0');
    }
    return out;
  };
  const std::string body = "[Setup]\r\nRsWidth=1111\r\n\tFontName=Tahoma\r\n";
  const struct {
    const char* what;
    std::string content;
    const char* font;
  } cases[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + body, "Tahoma"},
      {"UTF-16 little-endian", utf16(body, false), "Tahoma"},
      {"UTF-16 big-endian", utf16(body, true), "Tahoma"},
      {"an end-of-file mark", body + "\x1A", "Tahoma"},
      {"Latin-1 text", "[Setup]\nRsWidth=1111\nFontName=Caf\xE9\n", "Caf\xEF\xBF\xBD"},
  };
  for (const auto& k : cases) {
    // A fresh folder for each case zeroes the settings in between, so the 1111 of one case cannot
    // satisfy the next.
    SettingsFolder f;
    EXPECT_TRUE(f.Load("e.set", k.content)) << k.what;
    EXPECT_EQ(RsWidth, 1111) << k.what;
    // In the Latin-1 case the lone byte E9 is not valid UTF-8 and turns into U+FFFD, whose UTF-8
    // bytes are EF BF BD.
    EXPECT_EQ(FontName, k.font) << k.what;
  }
}
