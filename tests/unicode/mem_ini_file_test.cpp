#include "unicode/mem_ini_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "tests/unicode/temp_dir.h"

namespace {
// An ini object over the given text, loaded from a UTF-8 file.
class IniText {
public:
  explicit IniText(const std::string& text)
      : path_(dir_.Write("t.ini", text)), ini_(std::make_unique<TWdxMemIniFile>(UTF8ToWide(path_))) {}
  TWdxMemIniFile& operator*() { return *ini_; }
  TWdxMemIniFile* operator->() { return ini_.get(); }
  const std::string& Path() const { return path_; }

private:
  TempDir dir_;
  std::string path_;
  std::unique_ptr<TWdxMemIniFile> ini_;
};
}  // namespace

TEST(MemIniFile, ParsingTable) {
  struct Case {
    const char* text;
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;  // nullptr: missing (the default is returned)
  };
  const Case cases[] = {
      {"k=before\n[S]\nk=1", u"S", u"k", u"1"},
      {"k=before\n[S]\n", u"S", u"k", nullptr},                         // lines before the header are ignored
      {"[  Setup  ]\nk=v", u"Setup", u"k", u"v"},                        // blanks inside the brackets
      {"[setup]\nK=v", u"SETUP", u"k", u"v"},                            // names in any letter case
      {"[S]\na=1\nb=2\n[S]\na=3", u"S", u"a", u"3"},                     // the later block is read
      {"[S]\na=1\nb=2\n[S]\na=3", u"S", u"b", nullptr},                  // first block unseen
      {"[S]\nk=1\nk=2", u"S", u"k", u"2"},                               // last duplicate key wins
      {"[S]\n  k  =  v x  \n", u"S", u"k", u"  v x"},                    // key trimmed, value keeps lead
      {"[S]\nk=a;b", u"S", u"k", u"a;b"},                                // ";" inside a value
      {"[S]\n;k=1", u"S", u"k", nullptr},                                // comment line
      {"[S]\n;k=1", u"S", u";k", nullptr},
      {"[S]\nnoequals", u"S", u"noequals", nullptr},                     // a line without "="
      {"[S]\nk=", u"S", u"k", u""},
      {"[S]\nk=x=y", u"S", u"k", u"x=y"},
      {"[S]\r\nk=crlf\r\n", u"S", u"k", u"crlf"},
      {"[T]\nk=1", u"S", u"k", nullptr},                                 // other sections unseen
      {"[S]\n\tk\t=\t1\t", u"S", u"k", u"\t1"},
      {"[S\nk=1", u"S", u"k", nullptr},                                  // unclosed header skipped
  };
  for (const Case& c : cases) {
    IniText ini(c.text);
    const std::u16string got = ini->ReadString(c.section, c.key, u"<default>");
    EXPECT_EQ(got, c.expected ? std::u16string(c.expected) : u"<default>") << c.text;
  }
}

TEST(MemIniFile, IntegerSyntax) {
  struct Case {
    const char* value;
    int32_t expected;  // read with default -7
  };
  const Case cases[] = {
      {"12", 12},          {" 12", 12},          {"+12", 12},          {"-12", -12},
      {"$1F", 31},         {"0x1F", 31},         {"0X1f", 31},         {"x1F", 31},
      {"X1F", 31},         {"-$10", -16},        {"$FFFFFFFF", -1},    {"$00FF00", 65280},
      {"0xFF", 255},       {"$0000000001", 1},   {"$100000000", -7},   {"0x", -7},
      {"$", -7},           {"12abc", -7},        {"", -7},             {"yes", -7},
      {"2147483647", 2147483647},                {"2147483648", -7},   {"-2147483648", INT32_MIN},
      {"-2147483649", -7}, {"99999999999999999999", -7},               {"1 2", -7},
      {"- 1", -7},         {"1.5", -7},
  };
  for (const Case& c : cases) {
    IniText ini(std::string("[S]\nk=") + c.value + "\n");
    EXPECT_EQ(ini->ReadInteger(u"S", u"k", -7), c.expected) << c.value;
  }
}

// A number the double cannot hold is a failed conversion and gives the
// default, as a malformed one does; the largest finite values still read.
TEST(MemIniFile, FloatOverflowGivesTheDefault) {
  constexpr double dmax = std::numeric_limits<double>::max();
  struct Case {
    const char* value;
    double expected;  // read with default -7
  };
  const Case cases[] = {
      {"1.5", 1.5},        {"-2.5e3", -2500},   {"1e308", 1e308},    {"1.7976931348623157e308", dmax},
      {"-1.7976931348623157e308", -dmax},       {"1.7976931348623158e308", dmax},
      {"1e400", -7},       {"-1e400", -7},      {"1e4000", -7},      {"1e5000", -7},
      {"1.8e308", -7},     {"abc", -7},         {"", -7},            {"1.5x", -7},
  };
  for (const Case& c : cases) {
    TWdxMemIniFile ini(u"");
    ini.WriteString(u"S", u"k", UTF8ToWide(c.value));
    EXPECT_EQ(ini.ReadFloat(u"S", u"k", -7), c.expected) << c.value;
  }
}

TEST(MemIniFile, BoolAndMissing) {
  IniText ini("[S]\ntwo=2\nword=true\nzero=0\nneg=-1\n");
  EXPECT_TRUE(ini->ReadBool(u"S", u"two", false));
  EXPECT_FALSE(ini->ReadBool(u"S", u"word", false));
  EXPECT_TRUE(ini->ReadBool(u"S", u"word", true));
  EXPECT_FALSE(ini->ReadBool(u"S", u"zero", true));
  EXPECT_TRUE(ini->ReadBool(u"S", u"neg", false));
  EXPECT_TRUE(ini->ReadBool(u"S", u"absent", true));
  EXPECT_EQ(ini->ReadInteger(u"Nope", u"two", 5), 5);

  TWdxMemIniFile none(u"");
  EXPECT_EQ(none.ReadString(u"S", u"k", u"d"), u"d");
  TempDir dir;
  TWdxMemIniFile missing(UTF8ToWide(dir.File("absent.ini")));
  EXPECT_EQ(missing.ReadInteger(u"S", u"k", 9), 9);
}

TEST(MemIniFile, WriteAndUpdateFile) {
  IniText ini("[A]\nx=1\n[B]\ny=2\n");
  ini->WriteString(u"a", u"X", u"10");
  ini->WriteInteger(u"C", u"z", -3);
  ini->WriteBool(u"B", u"flag", true);
  ini->DeleteKey(u"B", u"y");
  EXPECT_EQ(ini->ReadInteger(u"A", u"x", 0), 10);
  EXPECT_EQ(ini->ReadInteger(u"C", u"z", 0), -3);
  ini->UpdateFile();
  TWdxMemIniFile back(UTF8ToWide(ini.Path()));
  TWdxStringList sections;
  back.ReadSections(sections);
  ASSERT_EQ(sections.GetCount(), 3);
  EXPECT_EQ(sections.Get(2), u"C");
  TWdxStringList keys;
  back.ReadSection(u"B", keys);
  ASSERT_EQ(keys.GetCount(), 1);
  EXPECT_EQ(keys.Get(0), u"flag");
  EXPECT_EQ(back.ReadString(u"A", u"X", u""), u"10");
  back.EraseSection(u"a");
  back.ReadSections(u"b", sections);
  ASSERT_EQ(sections.GetCount(), 1);
  EXPECT_EQ(sections.Get(0), u"B");
}

TEST(MemIniFile, BinaryStream) {
  IniText ini("[S]\nb=00A1ff\n");
  TMemoryStream m;
  EXPECT_EQ(ini->ReadBinaryStream(u"S", u"b", m), 3);
  EXPECT_EQ(m.Size(), 3);
  m.SetPosition(0);
  ini->WriteBinaryStream(u"S", u"c", m);
  EXPECT_EQ(ini->ReadString(u"S", u"c", u""), u"00A1FF");
}

TEST(StringHash, LastAddedFoundFirst) {
  TWdxStringHash h(256);
  EXPECT_EQ(h.HashOf(u"AB"), ((uint32_t{'A'} << 2) ^ 'B'));
  h.Add(u"K", 1);
  h.Add(u"K", 2);
  EXPECT_EQ(h.ValueOf(u"K"), 2);
  EXPECT_EQ(h.ValueOf(u"k"), -1);
  h.Clear();
  EXPECT_EQ(h.ValueOf(u"K"), -1);
}

// A date-time with no day to decode (NaN, an infinity, far beyond any
// calendar) is refused as the runtime refuses it, and nothing is written.
TEST(MemIniFile, DateWritesOfUndecodableValues) {
  TWdxMemIniFile ini(u"");
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   1e300, -1e19}) {
    EXPECT_THROW(ini.WriteDate(u"S", u"d", v), EInvalidOp) << v;
    EXPECT_THROW(ini.WriteDateTime(u"S", u"d", v), EInvalidOp) << v;
    EXPECT_THROW(ini.WriteTime(u"S", u"d", v), EInvalidOp) << v;
    EXPECT_EQ(ini.ReadString(u"S", u"d", u"none"), u"none") << v;
  }
  ini.WriteDate(u"S", u"d", EncodeDate(2024, 2, 29));
  EXPECT_EQ(ini.ReadDate(u"S", u"d", -1), EncodeDate(2024, 2, 29));
}

// A written date reads back as the same day, early years included; only a
// year of one or two digits falls into the century window.
TEST(MemIniFile, DatesReadBackAsWritten) {
  TWdxMemIniFile ini(u"");
  for (int year : {1, 50, 99, 100, 1899, 1900, 2024, 9999}) {
    const TDateTime d = EncodeDate(year, 3, 4);
    ini.WriteDate(u"S", u"d", d);
    EXPECT_EQ(ini.ReadDate(u"S", u"d", -1), d) << year;
    // Before 1899-12-30 the time of day counts away from zero.
    const TDateTime dt = d < 0 ? d - 0.75 : d + 0.75;
    ini.WriteDateTime(u"S", u"t", dt);
    EXPECT_EQ(ini.ReadDateTime(u"S", u"t", -1), dt) << year;
  }
  for (double dt : {-1.5, -1.25, -2.75, -693593.5}) {  // 1899-12-29 12:00 ... 0001-01-01 12:00
    ini.WriteDateTime(u"S", u"t", dt);
    EXPECT_EQ(ini.ReadDateTime(u"S", u"t", 1), dt) << dt;
  }
  struct Case {
    const char16_t* text;
    int year;
  } cases[] = {{u"49/03/04", 2049}, {u"50/03/04", 1950}, {u"7/03/04", 2007}, {u"050/03/04", 50}};
  for (const Case& c : cases) {
    ini.WriteString(u"S", u"d", c.text);
    EXPECT_EQ(ini.ReadDate(u"S", u"d", -1), EncodeDate(c.year, 3, 4)) << c.year;
  }
}

// The hashed lookups answer as the plain ones under the list's current letter
// case and separator, also when these change after an index was built.
TEST(HashedStringList, LookupsFollowCaseAndSeparatorChanges) {
  TWdxHashedStringList list;
  for (auto s : {u"Key=1", u"key:2", u"VALUE"}) list.Add(s);
  EXPECT_EQ(list.IndexOf(u"value"), 2);
  EXPECT_EQ(list.IndexOfName(u"KEY"), 0);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf(u"value"), -1);
  EXPECT_EQ(list.IndexOf(u"VALUE"), 2);
  EXPECT_EQ(list.IndexOfName(u"KEY"), -1);
  EXPECT_EQ(list.IndexOfName(u"Key"), 0);
  list.SetNameValueSeparator(u':');
  EXPECT_EQ(list.IndexOfName(u"key"), 1);
  EXPECT_EQ(list.IndexOfName(u"Key"), -1);
  list.SetCaseSensitive(false);
  EXPECT_EQ(list.IndexOfName(u"KEY"), 1);
  EXPECT_EQ(list.IndexOf(u"value"), 2);
}

// An entry whose line would not read back as written (breaking into keys or
// sections of the writer's choosing, ending the file, found under no key, or
// read as a comment or a header) is refused whole: nothing changes in memory
// or in the file written after.
TEST(MemIniFile, WritesThatWouldNotReadBackAreRefused) {
  struct Case {
    const char* name;
    std::u16string section, key, value;
  } cases[] = {
      {"LF in the value", u"A", u"k", u"x\n[B]\ninjected=1"},
      {"CR in the value", u"A", u"k", u"x\rinjected=1"},
      {"CR LF in the value", u"A", u"k", u"x\r\ninjected=1"},
      {"line separator in the value", u"A", u"k", u"x\u2028injected=1"},
      {"NUL in the value", u"A", u"k", std::u16string(u"x\0tail", 6)},
      {"value ending in LF", u"A", u"k", u"x\n"},
      {"LF in the key", u"A", u"injected=1\nk", u"x"},
      {"CR in a new section's name", u"N\r[B]", u"k", u"x"},
      {"= in the key", u"A", u"k=", u"x"},
      {"key read as a comment", u"A", u";k", u"x"},
      {"key read as a comment after blanks", u"A", u" \t;k", u"x"},
      {"line read as a section header", u"B", u"[injected", u"1]"},
      {"section with blanks at its ends", u" A ", u"k", u"x"},
      {"section led by a tab", u"\tA", u"k", u"x"},
      {"key with blanks at its ends", u"A", u" k ", u"x"},
      {"key ending in a blank", u"A", u"k ", u"x"},
      {"key of blanks only", u"A", u"  ", u"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniText ini("[A]\nk=old\n[B]\ny=2\n");
    EXPECT_THROW(ini->WriteString(c.section, c.key, c.value), EConvertError);
    EXPECT_EQ(ini->ReadString(u"A", u"k", u""), u"old");
    ini->UpdateFile();
    TWdxMemIniFile back(UTF8ToWide(ini.Path()));
    TWdxStringList sections, keys;
    back.ReadSections(sections);
    EXPECT_EQ(sections.GetTextStr(), u"A\r\nB\r\n");
    back.ReadSection(u"A", keys);
    EXPECT_EQ(keys.GetTextStr(), u"k\r\n");
    EXPECT_EQ(back.ReadString(u"A", u"k", u""), u"old");
    EXPECT_EQ(back.ReadString(u"B", u"injected", u"none"), u"none");
    EXPECT_EQ(back.ReadString(u"B", u"y", u""), u"2");
  }
  // Near misses are written and read back, in memory and from the file.
  const std::pair<std::u16string, std::u16string> kept[] = {
      {u"k1", u"a\tb\x1F" u"c\fd"}, {u"k2", u";v"}, {u"k3", u"[v]"}, {u"[k", u"v"}, {u"k]", u"[v"}, {u"[k]", u""},
      {u"k;", u"v"}, {u"", u"v"}, {u"k 4", u"  led by blanks"}, {u"k\u00A05", u"v"}};
  IniText ini("[A]\n");
  for (const auto& [key, value] : kept) ini->WriteString(u"A", key, value);
  ini->UpdateFile();
  TWdxMemIniFile back(UTF8ToWide(ini.Path()));
  for (const auto& [key, value] : kept) {
    EXPECT_EQ(ini->ReadString(u"A", key, u"none"), value) << WideToUTF8(key);
    EXPECT_EQ(back.ReadString(u"A", key, u"none"), value) << WideToUTF8(key);
  }
}

// An ini object named with a NUL inside loads nothing and writes nothing: the
// file named by the bytes before the NUL is neither read nor replaced.
TEST(MemIniFile, AFileNameHoldingANulNamesNoFile) {
  IniText keep("[S]\nk=1\n");
  TWdxMemIniFile ini(UTF8ToWide(keep.Path()) + u'\0' + u"x");
  EXPECT_EQ(ini.ReadString(u"S", u"k", u"none"), u"none");
  ini.WriteString(u"S", u"k", u"2");
  EXPECT_THROW(ini.UpdateFile(), EFCreateError);
  TWdxMemIniFile back(UTF8ToWide(keep.Path()));
  EXPECT_EQ(back.ReadString(u"S", u"k", u""), u"1");
}

// Lines handed to the parser that hold line breaks or a NUL are split there:
// no entry carries a break into the file, which reads back the same.
TEST(MemIniFile, ParsedLinesHoldingBreaksReadAsTheirFile) {
  const std::u16string items[] = {u"[A]", u"k=x\n[B]\ninjected=1", u"m=y\rn=z", u"p=1\u2028q=2",
                                  std::u16string(u"r=3\0[C]", 8), u"s=4"};
  TWdxStringList lines;
  for (const std::u16string& item : items) lines.Add(item);
  TempDir dir;
  TWdxMemIniFile ini(UTF8ToWide(dir.File("p.ini")));
  ini.ParseLines(lines);
  ini.UpdateFile();
  TWdxMemIniFile back(ini.FileName());
  TWdxStringList sections, backSections;
  ini.ReadSections(sections);
  back.ReadSections(backSections);
  EXPECT_EQ(sections.GetTextStr(), u"A\r\nB\r\nC\r\n");
  EXPECT_EQ(backSections.GetTextStr(), sections.GetTextStr());
  for (const char16_t* section : {u"A", u"B", u"C"}) {
    TWdxStringList values, backValues;
    ini.ReadSectionValues(section, values);
    back.ReadSectionValues(section, backValues);
    EXPECT_EQ(backValues.GetTextStr(), values.GetTextStr()) << WideToUTF8(section);
  }
  EXPECT_EQ(ini.ReadString(u"A", u"k", u""), u"x");
  EXPECT_EQ(ini.ReadString(u"B", u"injected", u""), u"1");
  EXPECT_EQ(ini.ReadString(u"B", u"q", u""), u"2");
  EXPECT_EQ(ini.ReadString(u"B", u"r", u""), u"3");
  EXPECT_EQ(ini.ReadString(u"C", u"s", u""), u"4");
}

// The section listings and the written file: values are every line of the
// section as stored, names the part before "=" (empty for a line without
// one), sections in file order with repeats; the file written is a header,
// the lines and an empty line per section, UTF-16 with its mark; Clear
// leaves nothing to read.
TEST(MemIniFile, ListingsAndTheFileWritten) {
  IniText ini("[A]\nx=1\nbare\nx=2\n[b]\ny= 3\n[A]\nz=4\n");
  TWdxStringList values, names, sections;
  ini->ReadSectionValues(u"a", values);
  EXPECT_EQ(values.GetTextStr(), u"z=4\r\n");  // the later block of that name
  ini->ReadSectionValues(u"B", values);
  EXPECT_EQ(values.GetTextStr(), u"y= 3\r\n");
  ini->ReadSections(sections);
  EXPECT_EQ(sections.GetTextStr(), u"A\r\nb\r\nA\r\n");
  IniText one("[A]\nx=1\nbare\nx=2\n");
  one->ReadSection(u"A", names);
  EXPECT_EQ(names.GetTextStr(), u"x\r\n\r\nx\r\n");
  one->ReadSectionValues(u"A", values);
  EXPECT_EQ(values.GetTextStr(), u"x=1\r\nbare\r\nx=2\r\n");
  values.Add(u"stale");
  one->ReadSectionValues(u"none", values);
  EXPECT_EQ(values.GetCount(), 0);

  one->UpdateFile();
  std::ifstream f(one.Path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string want = "\xFF\xFE";
  for (char c : std::string("[A]\r\nx=1\r\nbare\r\nx=2\r\n\r\n")) want += std::string{c, '\0'};
  EXPECT_EQ(bytes, want);

  one->Clear();
  one->ReadSections(sections);
  EXPECT_EQ(sections.GetCount(), 0);
  EXPECT_EQ(one->ReadString(u"A", u"x", u"gone"), u"gone");

  // Buckets: the rotate-and-xor hash modulo their count.
  TWdxStringHash h(7);
  uint32_t v = 0;
  for (char16_t c : std::u16string(u"Setup\u00E9")) v = ((v << 2) | (v >> 30)) ^ c;
  EXPECT_EQ(h.HashOf(u"Setup\u00E9"), v);
  h.Add(u"Setup\u00E9", 4);
  h.Add(u"other", 5);
  EXPECT_EQ(h.ValueOf(u"Setup\u00E9"), 4);
  EXPECT_EQ(h.ValueOf(u"other"), 5);
}

// A change handler of the hashed list reads it as changed (the indexes are
// dropped before it runs), and may free it.
TEST(HashedStringList, ChangeHandlersSeeTheChangeAndMayFreeTheList) {
  TWdxHashedStringList list;
  list.Add(u"a=1");
  ASSERT_EQ(list.IndexOfName(u"a"), 0);  // builds the name index
  ASSERT_EQ(list.IndexOf(u"a=1"), 0);
  int seenName = -2, seenLine = -2;
  list.OnChange = [&](TObject*) {
    seenName = list.IndexOfName(u"b");
    seenLine = list.IndexOf(u"b=2");
  };
  list.Add(u"b=2");
  EXPECT_EQ(seenName, 1);
  EXPECT_EQ(seenLine, 1);

  auto* doomed = new TWdxHashedStringList;
  doomed->OnChange = [&](TObject*) { delete doomed; };
  doomed->Add(u"x=1");  // nothing of it touched after its handler
}
