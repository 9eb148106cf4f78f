#include "unicode/wide_runtime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "tests/unicode/temp_dir.h"

namespace {
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}
}  // namespace

TEST(WideUtf8, DecodeTable) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {bytes({0xC3, 0xA9}), u"\u00E9"},
      {bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
      // A four-byte sequence (an emoji) becomes its surrogate pair.
      {bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
      {bytes({'x', 0xF0, 0x9F, 0x98, 0x80, 'y'}), u"x\U0001F600y"},
      // Malformed pieces give one U+FFFD each; the rest of the text stays.
      {bytes({0xC3}), u"\uFFFD"},
      {bytes({0x41, 0xC3, 0x41}), u"A\uFFFDA"},
      {bytes({0x80, 'a'}), u"\uFFFDa"},
      {bytes({0xE2, 0x82, 'a'}), u"\uFFFDa"},
      {bytes({0xF0, 0x9F, 0x98}), u"\uFFFD"},
      {bytes({0xC0, 0x80}), u"\uFFFD\uFFFD"},        // over-long form
      {bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {bytes({0xFF, 'z'}), u"\uFFFDz"},
      // A lone surrogate half as the encoder writes it survives.
      {bytes({0xED, 0xA0, 0x80}), std::u16string(1, char16_t(0xD800))},
  };
  for (const Case& c : cases) EXPECT_EQ(UTF8ToWide(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(WideUtf8, EncodeTable) {
  EXPECT_EQ(WideToUTF8(u"\u00E9"), bytes({0xC3, 0xA9}));
  EXPECT_EQ(WideToUTF8(u"\u20AC"), bytes({0xE2, 0x82, 0xAC}));
  EXPECT_EQ(WideToUTF8(u"A\U0001F600"), bytes({'A', 0xF0, 0x9F, 0x98, 0x80}));
  const std::u16string lone(1, char16_t(0xDC00));
  EXPECT_EQ(WideToUTF8(lone), bytes({0xED, 0xB0, 0x80}));
  EXPECT_EQ(UTF8ToWide(WideToUTF8(lone)), lone);
}

TEST(WideUtf7, Table) {
  EXPECT_EQ(WideToUTF7(u"A+B"), "A+-B");
  EXPECT_EQ(WideToUTF7(u"\u00E9"), "+AOk");
  EXPECT_EQ(WideToUTF7(u"\u00E9x"), "+AOk-x");   // a base64 letter follows: "-" needed
  EXPECT_EQ(WideToUTF7(u"\u00E9."), "+AOk.");    // not a base64 letter
  EXPECT_EQ(WideToUTF7(u"a!b"), "a!b");          // optional direct characters go plain
  EXPECT_EQ(UTF7ToWide("+AOk-x"), u"\u00E9x");
  EXPECT_EQ(UTF7ToWide("+AOk"), u"\u00E9");
  EXPECT_EQ(UTF7ToWide("+-"), u"+");
  EXPECT_EQ(UTF7ToWide("a+AOk."), u"a\u00E9.");
  const std::u16string round = u"Hi \u20AC\u00E9 +- \U0001F600 end";
  EXPECT_EQ(UTF7ToWide(WideToUTF7(round)), round);
  for (const char* bad : {"+!", "+", "+A-", "caf\xC3\xA9", "+AOl-"}) {
    try {
      UTF7ToWide(bad);
      ADD_FAILURE() << bad;
    } catch (const EWdxGeneralError& e) {
      EXPECT_EQ(e.Message, "Invalid UTF7");
    }
  }
}

TEST(WideCodePages, Dispatch) {
  EXPECT_EQ(BytesToWide("+AOk", 65000), u"\u00E9");
  EXPECT_EQ(BytesToWide(bytes({0xC3, 0xA9}), 65001), u"\u00E9");
  EXPECT_EQ(BytesToWide(bytes({0xC3, 0xA9}), 0), u"\u00E9");
  EXPECT_EQ(WideToBytes(u"\u00E9", 65000), "+AOk");
  EXPECT_EQ(WideToBytes(u"\u00E9", 0), bytes({0xC3, 0xA9}));
}

TEST(WideReplace, FlagsAndWholeWord) {
  EXPECT_EQ(WideReplaceText(u"a-b-a", u"a", u"X", 0, false), u"X-b-a");
  EXPECT_EQ(WideReplaceText(u"a-b-a", u"a", u"X", wrfReplaceAll, false), u"X-b-X");
  EXPECT_EQ(WideReplaceText(u"Foo foo", u"foo", u"x", wrfIgnoreCase, false), u"x foo");
  EXPECT_EQ(WideReplaceText(u"AbcD", u"bc", u"-", wrfIgnoreCase, false), u"A-D");
  EXPECT_EQ(WideReplaceText(u"cat concat cat", u"cat", u"dog", wrfReplaceAll, true), u"dog concat dog");
  EXPECT_EQ(WideReplaceText(u"concat", u"cat", u"dog", 0, true), u"concat");
  EXPECT_EQ(WideReplaceText(u"abc", u"", u"x", wrfReplaceAll, false), u"abc");
}

TEST(WideSystemErrorText, KnownAndUnknown) {
  EXPECT_FALSE(SystemErrorText(ENOENT).empty());
  EXPECT_EQ(SystemErrorText(987654), u"Unspecified error (987654) from system.");
}

TEST(WidePWide, BlocksAndCopies) {
  PWideBlock b = PWideDuplicate(u"abc");
  EXPECT_EQ(PWideLength(b.get()), 3u);
  uint32_t size;
  std::memcpy(&size, reinterpret_cast<const char*>(b.get()) - 4, 4);
  EXPECT_EQ(size, 4u * 2 + 4);
  char16_t buf[8];
  PWideCopyLimited(buf, u"hello", 2);
  EXPECT_EQ(WideFromPWide(buf, -1), u"he");
  EXPECT_EQ(PWideFindChar(u"abc", u'c') - u"abc", 2);
  const char16_t* s = u"ab";
  EXPECT_EQ(PWideFindChar(s, 0), s + 2);
  EXPECT_EQ(PWideFindChar(s, u'z'), nullptr);
  char16_t sw[] = {0x1234, 0x00FF, 0, 0x1111};
  SwapUtf16Bytes(sw);
  EXPECT_EQ(sw[0], 0x3412);
  EXPECT_EQ(sw[1], 0xFF00);
  EXPECT_EQ(sw[3], 0x1111);
}

// A count whose block size wraps is refused, never a short block.
TEST(WidePWide, CountsBeyondTheAddressRangeAreRefused) {
  for (size_t chars : {SIZE_MAX / 2, SIZE_MAX / 2 - 1, SIZE_MAX})
    EXPECT_THROW(PWideAlloc(chars), EOutOfMemory) << chars;
}

TEST(WideFileNames, EveryByteSurvivesTheWideForm) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  const Case cases[] = {
      {"plain.set", u"plain.set"},
      {"caf\xC3\xA9.set", u"caf\u00E9.set"},
      {"caf\xE9.set", u"caf\xDCE9.set"},                      // Latin-1 byte
      {"\xF0\x9F\x93\xB7", u"\U0001F4F7"},                     // beyond 16 bits
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},                 // an encoded surrogate is no UTF-8
      {"\xC3(\xFF", u"\xDCC3(\xDCFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameToWide(c.bytes), c.wide) << c.bytes;
    EXPECT_EQ(WideToFileName(c.wide), c.bytes) << c.bytes;
  }
  EXPECT_EQ(FileNameCodePoints("x\xF0\x9F\x93\xB7\xE9"), (std::u32string{U'x', U'\U0001F4F7', 0xDCE9}));

  // The wide file routines open the very bytes.
  TempDir dir;
  dir.Write("caf\xE9.set", "[Setup]\n");
  const std::u16string name = FileNameToWide(dir.File("caf\xE9.set"));
  EXPECT_TRUE(WideFilePresent(name));
  const int fd = OpenWideFile(name, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_FALSE(WideFilePresent(FileNameToWide(dir.File("caf\xE8.set"))));
}

// A NUL ends no name: the file before it is neither found, opened nor emptied
// through the longer name.
TEST(WideFileNames, ANameHoldingANulNamesNoFile) {
  TempDir dir;
  const std::string keep = dir.Write("keep.ini", "[S]\nk=1\n");
  const std::u16string base = FileNameToWide(keep);
  for (const std::u16string& name : {base + u'\0', base + u'\0' + u"x", base + std::u16string(u"\0.bak", 5)}) {
    EXPECT_FALSE(WideFilePresent(name));
    errno = 0;
    EXPECT_EQ(OpenWideFile(name, 0), INVALID_WIDE_HANDLE);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(CreateWideFile(name), INVALID_WIDE_HANDLE);
    EXPECT_EQ(errno, EINVAL);
    struct stat st{};
    ASSERT_EQ(::stat(keep.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8);
  }
}

// The small text and file helpers: upper case, last character, word breaks
// by the character-type flags, code-page representability, the wide
// resource text's two forms, and a presence test where wildcards match and
// folders do not count.
TEST(WideHelpers, TextFlagsResourceTextAndPresence) {
  EXPECT_EQ(WideUpper(u"ab\u00E9z"), u"AB\u00C9Z");
  EXPECT_EQ(LastWideChar(u"abc"), u'c');
  EXPECT_EQ(LastWideChar(u""), 0);
  const struct {
    char16_t ch;
    bool brk;
    uint16_t flag;  // one flag the character has
  } chars[] = {{0, true, 0}, {u' ', true, 0x0008}, {u',', true, 0x0010}, {u'!', true, 0x0010},
               {u'a', false, 0x0002}, {u'Q', false, 0x0001}, {u'7', false, 0x0004}, {u'\t', true, 0x0008}};
  for (const auto& k : chars) {
    EXPECT_EQ(IsWordBreak(k.ch), k.brk) << int(k.ch);
    if (k.flag) {
      EXPECT_NE(WideCharTypeFlags(k.ch) & k.flag, 0) << int(k.ch);
    }
  }
  EXPECT_EQ(WideCharTypeFlags(u'a') & 0x0018, 0);
  // The default page is UTF-8 here: every character has its bytes.
  EXPECT_TRUE(IsAnsiRepresentable(u'\u20AC'));
  EXPECT_EQ(LoadWideResText(nullptr), u"");
  EXPECT_EQ(LoadWideResText("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9");
  EXPECT_EQ(LoadWideResText("plain"), u"plain");

  TempDir dir;
  dir.Write("photo12.jpg", "x");
  std::filesystem::create_directory(dir.File("folder"));
  EXPECT_TRUE(WideFilePresent(UTF8ToWide(dir.File("photo12.jpg"))));
  EXPECT_TRUE(WideFilePresent(UTF8ToWide(dir.File("photo??.jpg"))));
  EXPECT_TRUE(WideFilePresent(UTF8ToWide(dir.File("*.jpg"))));
  EXPECT_FALSE(WideFilePresent(UTF8ToWide(dir.File("*.png"))));
  EXPECT_FALSE(WideFilePresent(UTF8ToWide(dir.File("folder"))));
  EXPECT_FALSE(WideFilePresent(u""));
  const std::u16string full = FullWidePath(UTF8ToWide(dir.File("folder/../photo12.jpg")));
  EXPECT_EQ(full, UTF8ToWide(dir.File("photo12.jpg")));  // the folder steps resolved
  EXPECT_EQ(FullWidePath(UTF8ToWide(dir.File("./missing/./x/.."))), UTF8ToWide(dir.File("missing/")));
}
