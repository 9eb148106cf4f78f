/*
 * Checks the wide string list through its public calls: loading and saving with encoding marks,
 * line splitting, indexes and capacity, sorting, change events, copies to and from the 8-bit list,
 * property streaming, adapters and the 8-bit view. File tests write raw bytes into a temporary
 * folder, load them into a list and compare the lines as a plain vector. Event tests hang counting
 * or hostile handlers on OnChange and OnChanging, because a single change calls both while a
 * bracketed change calls only OnChange, once, at its end. The streaming tests share the global
 * WdxRuntimeUTFStreaming, so the test that sets it saves it first and puts it back last.
 */
#include "unicode/wide_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/unicode/temp_dir.h"

namespace {
// Taking ints lets a braced list hold values above 0x7F without a cast at each use, and push_back
// keeps zero bytes, which UTF-16 content needs and a plain string literal would end at.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Copies the lines out through Get, so a test can compare the whole content at once, order and
// count included, and can sort the copy without touching the list.
std::vector<std::u16string> items(const TWideStrings& l) {
  std::vector<std::u16string> v;
  for (int i = 0; i < l.GetCount(); ++i) v.push_back(l.Get(i));
  return v;
}

// File names from the temporary folder are UTF-8 std::string, while the list's file calls take
// UTF-16.
std::u16string wide(const std::string& s) { return UTF8ToWide(s); }
}  // namespace

TEST(WdxStringsFile, EncodingDetection) {
  TempDir dir;
  struct Case {
    std::string content;
    std::vector<std::u16string> items;
    TWdxFileEncoding encoding;
  };
  // The mark alone picks the encoding: FF FE, FE FF and EF BB BF are stripped and recorded, and
  // content without one counts as feAnsi. The last row is unmarked yet still reads C3 A9 as one
  // character, since the default code page here is UTF-8. A file holding only a mark gives no
  // lines but still records its encoding.
  const Case cases[] = {
      {bytes({0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b', 0}), {u"a", u"b"}, feUtf16LE},
      {bytes({0xFE, 0xFF, 0, 'a', 0, '\r', 0, '\n', 0, 'b'}), {u"a", u"b"}, feUtf16BE},
      {bytes({0xEF, 0xBB, 0xBF, 'a'}), {u"a"}, feUtf8},
      {"a", {u"a"}, feAnsi},
      {"", {}, feAnsi},
      {bytes({0xFF, 0xFE}), {}, feUtf16LE},
      // An odd last byte after a UTF-16 mark is dropped.
      {bytes({0xFF, 0xFE, 'a', 0, 'b'}), {u"a"}, feUtf16LE},
      // UTF-32LE reads as UTF-16LE whose first unit is 0: no lines.
      {bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0}), {}, feUtf16LE},
      // A malformed byte or an emoji no longer empties the whole file.
      {bytes({0xEF, 0xBB, 0xBF, 'k', '=', 0xF0, 0x9F, 0x98, 0x80, '\n', 'n', '=', '2'}),
       {u"k=\U0001F600", u"n=2"}, feUtf8},
      {bytes({0xEF, 0xBB, 0xBF, 'a', 0x80, 'b', '\n', 'c'}), {u"a\uFFFDb", u"c"}, feUtf8},
      {bytes({'x', '=', 0xC3, 0xA9}), {u"x=\u00E9"}, feAnsi},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter moves on here, so the messages below use n - 1 to name the case that was just
    // written.
    const std::string path = dir.Write("f" + std::to_string(n++), c.content);
    TWdxStringList list;
    list.LoadFromFile(wide(path));
    EXPECT_EQ(items(list), c.items) << "case " << n - 1;
    EXPECT_EQ(list.LastFileEncoding(), c.encoding) << "case " << n - 1;
  }
}

TEST(WdxStringsFile, StreamLoadKeepsLastEncoding) {
  TMemoryStream s;
  // Three mark bytes and the letter make four. Writing leaves the position at the end, so it must
  // go back to 0 or the load would find nothing to read.
  s.WriteBuffer("\xEF\xBB\xBFq", 4);
  s.SetPosition(0);
  TWdxStringList list;
  list.LoadFromStream(s);
  EXPECT_EQ(items(list), std::vector<std::u16string>{u"q"});
  // The UTF-8 mark was honoured for the text, but only LoadFromFile records an encoding; after a
  // stream load a fresh list still reports its initial feUtf16LE.
  EXPECT_EQ(list.LastFileEncoding(), feUtf16LE);
}

TEST(WideStringsText, LineSplitting) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> items;
  };
  // The explicit length keeps the embedded zero; built from the pointer alone, the string would
  // stop after the first letter and the case would not test that a zero ends the text.
  const std::u16string zeroB(u"a\0b", 3);
  // CR LF is one break, and so is a U+2028 directly after LF or CR LF. LF followed by CR is two,
  // so "a\n\rb" gives an empty line in the middle. A break at the very end adds no further line:
  // "a\r\n" is one item, and a lone "\r\n" is one empty item.
  const Case cases[] = {
      {u"", {}},
      {u"a\r\rb", {u"a", u"", u"b"}},
      {u"a\n\rb", {u"a", u"", u"b"}},
      {u"a\r\n", {u"a"}},
      {u"a\u2028b", {u"a", u"b"}},
      {zeroB, {u"a"}},
      {u"a\r\n\u2028b", {u"a", u"b"}},
      {u"a\n\u2028b", {u"a", u"b"}},
      {u"a\nb", {u"a", u"b"}},
      {u"\r\n", {u""}},
  };
  for (const Case& c : cases) {
    TWdxStringList list;
    list.SetTextStr(c.text);
    EXPECT_EQ(items(list), c.items);
  }
}

TEST(WideStringsText, SaveWritesMarkAndCrLf) {
  TWdxStringList list;
  list.Add(u"a");
  list.Add(u"b");
  TMemoryStream s;
  list.SaveToStream(s);
  const auto b = s.Bytes();
  // The last line gets its CR LF too, so two one-letter lines take 2 bytes of mark and 6 bytes
  // each, 14 in all.
  EXPECT_EQ(std::string(b.begin(), b.end()), bytes({0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b', 0, '\r', 0, '\n', 0}));
  TWdxStringList empty;
  TMemoryStream e;
  empty.SaveToStream(e);
  // An empty list still writes the two-byte mark, which is what lets a later load tell the
  // encoding.
  EXPECT_EQ(e.Size(), 2);

  TempDir dir;
  const std::u16string path = wide(dir.File("out.txt"));
  list.SaveToFile(path);
  TWdxStringList back;
  back.LoadFromFile(path);
  EXPECT_TRUE(back.Equals(list));
  EXPECT_EQ(back.LastFileEncoding(), feUtf16LE);
}

TEST(WdxStringList, IndexOfName) {
  TWdxStringList list;
  for (auto s : {u"key", u"KEY=1", u"=x"}) list.Add(s);
  // The line "key" at 0 has no separator and so no name, which is why the match, made without
  // regard to case, is "KEY=1" at 1.
  EXPECT_EQ(list.IndexOfName(u"Key"), 1);
  EXPECT_EQ(list.IndexOfName(u""), 2);
  EXPECT_EQ(list.IndexOfName(u"other"), -1);
  EXPECT_EQ(list.NameAt(1), u"KEY");
  EXPECT_EQ(list.NameAt(0), u"");
  EXPECT_EQ(list.IndexOf(u"key=1"), 1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf(u"key=1"), -1);
}

TEST(WdxStringList, GrowthSteps) {
  TWdxStringList list;
  std::vector<int> caps;
  for (int i = 0; i < 96; ++i) {
    list.Add(u"x");
    // Records a capacity only when it differs from the last one, so caps holds the growth steps
    // and not one entry per added line.
    if (caps.empty() || caps.back() != list.GetCapacity()) caps.push_back(list.GetCapacity());
  }
  // The steps are 4 up to a capacity of 8, then 16 up to 64, then a quarter of the capacity
  // rounded down: 60 + 16 = 76, 76 + 19 = 95, 95 + 23 = 118. The 96th line is the one that no
  // longer fits in 95 and forces the last step.
  EXPECT_EQ(caps, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  list.Clear();
  EXPECT_EQ(list.GetCapacity(), 0);

  // A capacity set by a host: never below the count, and the largest one
  // takes no storage of its own (it asked for 2^31 entries at once).
  list.Add(u"a");
  list.Add(u"b");
  // The rows run on one list of two lines, and each is a fresh request: 0 and the negative values
  // are raised to the count of 2. The last row's capacity is still in force for the Add after the
  // loop.
  for (const auto& [set, kept] : std::vector<std::pair<int, int>>{
           {INT32_MAX, INT32_MAX}, {0, 2}, {-1, 2}, {INT32_MIN, 2}, {40, 40}, {INT32_MAX - 1, INT32_MAX - 1}}) {
    list.SetCapacity(set);
    EXPECT_EQ(list.GetCapacity(), kept) << set;
  }
  list.Add(u"c");
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetCapacity(), INT32_MAX - 1);
}

TEST(WdxStringList, IndexErrors) {
  TWdxStringList list;
  for (auto s : {u"a", u"b", u"c"}) list.Add(s);
  // Returns the text of an index error, or "no error" when the call went through, so a missing
  // exception shows as a plain mismatch. An exception of another type passes on and fails the
  // test.
  auto message = [&](auto&& op) {
    try {
      op();
    } catch (const EStringListError& e) {
      return e.Message;
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { list.Get(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(message([&] { list.Get(3); }), "List index out of bounds (3)");
  EXPECT_EQ(message([&] { list.Exchange(0, 5); }), "List index out of bounds (5)");
  EXPECT_EQ(message([&] { list.Exchange(7, 1); }), "List index out of bounds (7)");
  // With three lines, 3 is a valid place to insert, as it appends, and 4 is the first one refused.
  // Get and Delete already refuse 3, because they need an existing line.
  EXPECT_EQ(message([&] { list.Insert(4, u"z"); }), "List index out of bounds (4)");
  EXPECT_EQ(message([&] { list.Delete(3); }), "List index out of bounds (3)");
  // None of the refused calls may have changed a line or the order.
  EXPECT_EQ(items(list), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  list.Insert(3, u"d");
  list.Exchange(0, 3);
  // After the insert the order is a b c d, the exchange makes it d b c a, and moving 0 to 1 gives
  // b d c a.
  list.Move(0, 1);
  EXPECT_EQ(items(list), (std::vector<std::u16string>{u"b", u"d", u"c", u"a"}));
}

// A move to a place outside the list fails before it takes the item out.
TEST(WdxStringList, MoveOutsideKeepsTheItem) {
  // The target is a place among the three existing lines, so 3 is refused here even though Insert
  // would accept it as an append.
  for (int target : {-1, 3, 9}) {
    TWdxStringList list;
    for (auto s : {u"a", u"b", u"c"}) list.Add(s);
    try {
      list.Move(0, target);
      ADD_FAILURE() << "no error for " << target;
    } catch (const EStringListError& e) {
      EXPECT_EQ(e.Message, "List index out of bounds (" + std::to_string(target) + ")");
    }
    EXPECT_EQ(items(list), (std::vector<std::u16string>{u"a", u"b", u"c"})) << target;
  }
}

// An OnChanging handler that shortens the list: the change that called it
// fails by index instead of writing past the items left.
TEST(WdxStringList, ChangingHandlerThatShortensTheList) {
  struct Case {
    const char* name;
    std::function<void(TWdxStringList&)> op;
  };
  // The indexes are valid for the three lines present at the call, and become invalid once the
  // handler has left a single line. An index check made only before the handler would let these
  // calls through.
  const std::vector<Case> cases = {
      {"Put", [](TWdxStringList& l) { l.Put(2, u"x"); }},
      {"PutObject", [](TWdxStringList& l) { l.PutObject(2, &l); }},
      {"Delete", [](TWdxStringList& l) { l.Delete(2); }},
      {"Exchange", [](TWdxStringList& l) { l.Exchange(0, 2); }},
      {"Insert", [](TWdxStringList& l) { l.Insert(3, u"x"); }},
      {"Sort", [](TWdxStringList& l) { l.Sort(); }},
  };
  for (const Case& c : cases) {
    TWdxStringList list;
    for (auto s : {u"c", u"b", u"a"}) list.Add(s);
    list.OnChanging = [&](TObject*) {
      // Cleared first, so that the two deletes below do not call the handler again.
      list.OnChanging = nullptr;
      list.Delete(0);
      list.Delete(0);
    };
    // Sort takes no index from its caller, so it has nothing to refuse and simply sorts the one
    // line left.
    if (std::string(c.name) == "Sort") {
      c.op(list);
    } else {
      EXPECT_THROW(c.op(list), EStringListError) << c.name;
    }
    EXPECT_EQ(items(list), (std::vector<std::u16string>{u"a"})) << c.name;
  }
}

// A comparison that is no order keeps the sort inside the list.
TEST(WdxStringList, CustomSortWithAComparisonThatIsNoOrder) {
  for (int answer : {-1, 1}) {
    TWdxStringList list;
    for (auto s : {u"e", u"d", u"c", u"b", u"a"}) list.Add(s);
    // Both Get calls throw for an index outside the list, so running them on each comparison
    // proves that the sort never asks about a place that does not exist, even with a constant
    // answer.
    list.CustomSort([&](TWdxStringList& l, int i, int j) {
      (void)l.Get(i);
      (void)l.Get(j);
      return answer;
    });
    auto got = items(list);
    // No particular order can be expected from such a comparison, so the copy is sorted and only
    // the set of lines is checked: none lost and none doubled.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"e"})) << answer;
  }
  // A comparison that empties the list ends the sort by index.
  TWdxStringList list;
  for (auto s : {u"b", u"a", u"c"}) list.Add(s);
  EXPECT_THROW(list.CustomSort([](TWdxStringList& l, int, int) {
    l.Clear();
    return 1;
  }),
               EStringListError);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(WdxStringList, FileErrors) {
  TempDir dir;
  const std::string missing = dir.File("missing.ini");
  TWdxStringList list;
  list.Add(u"keep");
  try {
    list.LoadFromFile(wide(missing));
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message, "Cannot open file \"" + missing + "\". No such file or directory");
  }
  // The failed open comes before the list is cleared, so the old line is still there.
  EXPECT_EQ(list.GetCount(), 1);
  const std::string bad = dir.File("no/such/folder.txt");
  try {
    list.SaveToFile(wide(bad));
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message, "Cannot create file \"" + bad + "\". No such file or directory");
  }
  // A folder exists but cannot be read as a file, and must fail as an open error too.
  EXPECT_THROW(list.LoadFromFile(wide(dir.Path())), EFOpenError);
}

TEST(WdxStringList, EventsOncePerBracket) {
  TWdxStringList list;
  int changes = 0, changing = 0;
  list.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++changes;
  };
  list.OnChanging = [&](TObject*) { ++changing; };
  list.Add(u"a");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(changing, 1);
  list.SetTextStr(u"x\ny\nz");
  // Replacing the text is a bracketed change: one OnChange for the three lines together, and no
  // OnChanging, whose count stays at 1.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(changing, 1);
  list.Clear();
  list.Clear();  // empty: no events
  EXPECT_EQ(changes, 3);
}

TEST(WdxStringList, SortAndFind) {
  TWdxStringList list;
  for (auto s : {u"pear", u"Apple", u"fig", u"banana", u"apple2"}) list.Add(s);
  list.Sort();
  EXPECT_EQ(items(list), (std::vector<std::u16string>{u"Apple", u"apple2", u"banana", u"fig", u"pear"}));
  int index = -1;
  EXPECT_TRUE(list.Find(u"FIG", index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(list.Find(u"cherry", index));
  // On a miss, index is the place where the text would go to keep the order: "cherry" belongs
  // after "banana" at 2, so 3, the place "fig" holds now.
  EXPECT_EQ(index, 3);
}

TEST(WideStringsAssign, WideAndEightBit) {
  TWdxStringList a;
  a.Add(u"\u00E9=1");
  a.SetNameValueSeparator(u':');
  TWdxStringList b;
  b.Assign(&a);
  EXPECT_TRUE(b.Equals(a));
  EXPECT_EQ(b.NameValueSeparator(), u':');
  TStringList s;
  s.Assign(&a);
  ASSERT_EQ(s.Count(), 1);
  EXPECT_EQ(s.Get(0), "\xC3\xA9=1");
  TWdxStringList c;
  c.SetDelimiter(u';');
  c.SetQuoteChar(u'\'');
  c.Add(u"old");
  int changes = 0, changings = 0;
  c.OnChange = [&](TObject*) { ++changes; };
  c.OnChanging = [&](TObject*) { ++changings; };
  c.Assign(&s);
  EXPECT_TRUE(c.Equals(a));
  EXPECT_EQ(c.AnsiStrings().Get(0), "\xC3\xA9=1");
  // The 8-bit list's characters come with it: its delimiter and quote are
  // the comma and the double quote. The whole copy is one change.
  EXPECT_EQ(c.Delimiter(), u',');
  EXPECT_EQ(c.QuoteChar(), u'"');
  // Defined is a bit set: 1 for the delimiter, 2 for the quote and 4 for the name separator. The
  // two setters above gave 3, and the copy brings the separator as well.
  EXPECT_EQ(c.Defined(), 7);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(changings, 0);
}

namespace {
// Leaves Kind at its default, which the list reads as 8-bit text.
TWdxStreamValue ansi(const std::string& s) {
  TWdxStreamValue v;
  v.Ansi = s;
  return v;
}
// Overloads the earlier helper by argument type: UTF-16 text becomes a stream value here, while a
// std::string is still converted to UTF-16.
TWdxStreamValue wide(const std::u16string& s) {
  TWdxStreamValue v;
  v.Kind = TWdxStreamValue::vaWString;
  v.Wide = s;
  return v;
}
// A local variable called list hides this function, so the tests that build values with it name
// their string list l.
TWdxStreamValue list(std::vector<TWdxStreamValue> items) {
  TWdxStreamValue v;
  v.Kind = TWdxStreamValue::vaList;
  v.Items = std::move(items);
  return v;
}
}  // namespace

TEST(WideStringsPersistence, StringsWrittenAgainstTheAncestor) {
  TWdxStringList l;
  // Each call uses a new filer, so the result holds only what this one pass wrote against the
  // given ancestor.
  auto written = [&l](const TPersistent* ancestor) {
    TWdxFiler filer(ancestor);
    l.DefineProperties(filer);
    return filer.Written();
  };
  EXPECT_TRUE(written(nullptr).empty());  // nothing to write
  l.Add(u"a");
  l.Add(u"\u00E9\u4E2D");
  auto out = written(nullptr);
  ASSERT_EQ(out.size(), 1u);  // the three other forms are never written
  EXPECT_EQ(out[0].first, "Strings");
  ASSERT_EQ(out[0].second.Kind, TWdxStreamValue::vaList);
  ASSERT_EQ(out[0].second.Items.size(), 2u);
  EXPECT_EQ(out[0].second.Items[1].Kind, TWdxStreamValue::vaWString);
  EXPECT_EQ(out[0].second.Items[1].Wide, u"\u00E9\u4E2D");
  TWdxStringList same;
  same.Assign(&l);
  // An ancestor with equal lines means there is nothing to store; one extra line in it is enough
  // for the property to be written again.
  EXPECT_TRUE(written(&same).empty());
  same.Add(u"b");
  EXPECT_EQ(written(&same).size(), 1u);

  // Read back into a fresh list, and a single text split into lines.
  TWdxStringList back;
  TWdxFiler reader;
  back.DefineProperties(reader);
  EXPECT_TRUE(reader.Read("Strings", out[0].second));
  EXPECT_EQ(items(back), items(l));
  // Each read replaces the former lines instead of adding to them.
  reader.Read("Strings", ansi("x\r\ny"));
  EXPECT_EQ(items(back), (std::vector<std::u16string>{u"x", u"y"}));
  reader.Read("WideStrings", list({ansi("p"), wide(u"q")}));
  EXPECT_EQ(items(back), (std::vector<std::u16string>{u"p", u"q"}));
  EXPECT_FALSE(reader.Read("Other", ansi("z")));
}

TEST(WideStringsPersistence, Utf8AndUtf7FormsFollowTheSwitch) {
  // The switch is global, so its value is kept here and restored at the end for the tests that
  // follow.
  const bool keep = WdxRuntimeUTFStreaming;
  const TWdxStreamValue utf8 = list({ansi("\xC3\xA9"), ansi("b")});
  const TWdxStreamValue utf7 = list({ansi("+AOk-"), ansi("c")});
  const TWdxStreamValue badUtf7 = list({ansi("+&&&")});
  // With the switch off, the UTF-8 form fills only a list that is still empty, and the UTF-7 form
  // is ignored. With it on, both replace what the list holds.
  struct Case {
    bool on, startFilled;
    const char* name;
    const TWdxStreamValue* value;
    std::vector<std::u16string> expected;
  } cases[] = {
      {false, false, "WideStringsW", &utf8, {u"\u00E9", u"b"}},
      {false, true, "WideStringsW", &utf8, {u"old"}},
      {true, true, "WideStringsW", &utf8, {u"\u00E9", u"b"}},
      {false, false, "WideStrings_UTF7", &utf7, {}},
      {false, false, "WideStrings_UTF7", &badUtf7, {}},  // dropped undecoded
      {true, true, "WideStrings_UTF7", &utf7, {u"\u00E9", u"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.on ? " on" : " off"));
    WdxRuntimeUTFStreaming = c.on;
    TWdxStringList l;
    if (c.startFilled) l.Add(u"old");
    TWdxFiler reader;
    l.DefineProperties(reader);
    // Read tells whether the name is known, so it returns true even where the value is then
    // dropped.
    EXPECT_TRUE(reader.Read(c.name, *c.value));
    EXPECT_EQ(items(l), c.expected);
  }
  WdxRuntimeUTFStreaming = true;
  TWdxStringList l;
  TWdxFiler reader;
  l.DefineProperties(reader);
  // The same value that was dropped while the switch was off is now decoded, and "&" is no base64
  // letter.
  EXPECT_THROW(reader.Read("WideStrings_UTF7", badUtf7), EWdxGeneralError);
  WdxRuntimeUTFStreaming = keep;
}

TEST(WideStringsPersistence, AdapterReferencedAndReleased) {
  struct Adapter : IWideStringsAdapter {
    explicit Adapter(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    void ReferenceStrings(TWideStrings* s) override { log.push_back(name + (s ? " referenced" : " null")); }
    void ReleaseStrings() override { log.push_back(name + " released"); }
    std::vector<std::string>& log;
    std::string name;
  };
  std::vector<std::string> log;
  auto a = std::make_shared<Adapter>(log, "a");
  {
    TWdxStringList l;
    l.SetAdapter(a);
    EXPECT_EQ(l.Adapter(), a.get());
    l.SetAdapter(std::make_shared<Adapter>(log, "b"));
    // The list must give up its share of the old adapter on replacement, leaving the test's own
    // pointer as the only one.
    EXPECT_EQ(a.use_count(), 1);
  }
  // The old adapter is released before the new one is referenced, and the list's destruction
  // releases the last.
  EXPECT_EQ(log, (std::vector<std::string>{"a referenced", "a released", "b referenced", "b released"}));
}

// An adapter may read the list as it lets go, also when the list is being
// destroyed, and may detach itself from there.
TEST(WideStringsPersistence, AdapterReadsOrDetachesOnRelease) {
  struct Adapter : IWideStringsAdapter {
    Adapter(std::vector<int>& log, bool detach) : log(log), detach(detach) {}
    void ReferenceStrings(TWideStrings* s) override { strings = s; }
    void ReleaseStrings() override {
      // Detaching from inside the release calls back into SetAdapter. If the list still held the
      // adapter then, it would release it again without end; the limit turns that into a test
      // failure.
      ASSERT_LT(log.size(), 4u) << "release recursed";
      log.push_back(strings ? strings->GetCount() : -1);
      if (detach && strings) strings->SetAdapter(nullptr);
      strings = nullptr;
    }
    std::vector<int>& log;
    bool detach;
    TWideStrings* strings = nullptr;
  };
  for (const bool detach : {false, true}) {
    SCOPED_TRACE(detach ? "detaches itself" : "reads");
    std::vector<int> log;
    {
      TWdxStringList l;
      l.Add(u"a");
      l.SetAdapter(std::make_shared<Adapter>(log, detach));
      l.SetAdapter(nullptr);
      EXPECT_EQ(l.Adapter(), nullptr);
      l.Add(u"b");
      l.SetAdapter(std::make_shared<Adapter>(log, detach));
    }
    // The first release sees the one line present when the adapter was set to null, the second
    // sees both lines during destruction, so the lines must outlive the adapter.
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
  }
}

// The list's small rules, one after another on the same lists: the three
// characters defined on first read or set, the 8-bit copies both ways (the
// characters cut to their low byte or zero-extended), objects kept through
// Put and found by IndexOfObject, the text as a zero-terminated block and
// back, nested update brackets that tell once, and comparison by letter case.
TEST(WdxStringList, CharactersObjectsTextAndBrackets) {
  TWdxStringList l;
  // Reading a character that was not set defines it with its default, so each getter below adds
  // its bit: 1, then 3, and the separator's setter makes 7.
  EXPECT_EQ(l.Defined(), 0);
  EXPECT_EQ(l.Delimiter(), u',');
  EXPECT_EQ(l.Defined(), 1);
  EXPECT_EQ(l.QuoteChar(), u'"');
  EXPECT_EQ(l.Defined(), 3);
  l.SetNameValueSeparator(u'\u0141');  // low byte 0x41
  EXPECT_EQ(l.Defined(), 7);
  l.SetDelimiter(u';');
  EXPECT_EQ(l.Delimiter(), u';');

  TObject a, b;
  EXPECT_EQ(l.AddObject(u"x\u0141y", &a), 0);
  l.InsertObject(0, u"first", &b);
  l.Put(1, u"x\u0141z");
  EXPECT_EQ(l.GetObject(1), &a);
  EXPECT_EQ(l.IndexOfObject(&a), 1);
  // Both lines carry an object, so none matches null.
  EXPECT_EQ(l.IndexOfObject(nullptr), -1);
  EXPECT_EQ(l.ExtractName(u"k\u0141v"), u"k");
  EXPECT_EQ(l.NameAt(1), u"x");
  EXPECT_EQ(l.ExtractName(u"none"), u"");

  TStringList eight;
  eight.Add("stale");
  eight.Assign(&l);
  ASSERT_EQ(eight.Count(), 2);
  EXPECT_EQ(eight.Get(0), "first");
  EXPECT_EQ(eight.GetObject(1), &a);
  // U+0141 does not fit in a byte, and its low byte 0x41 is the letter A.
  EXPECT_EQ(eight.NameValueSeparator(), 'A');
  TWdxStringList back;
  eight.SetNameValueSeparator('\xE9');
  back.Assign(&eight);
  EXPECT_EQ(back.NameValueSeparator(), u'\u00E9');  // the byte's number, not converted
  EXPECT_EQ(back.GetObject(1), &a);
  TWdxStringList added;
  added.AddStrings(eight);
  EXPECT_EQ(added.GetCount(), 2);

  l.Clear();
  l.SetText(u"one\r\ntwo\u2028three");
  EXPECT_EQ(items(l), (std::vector<std::u16string>{u"one", u"two", u"three"}));
  PWideBlock text = l.GetText();
  // GetText ends each line with CR LF, so the U+2028 break does not come back as it was read.
  EXPECT_EQ(std::u16string(text.get()), u"one\r\ntwo\r\nthree\r\n");

  int changes = 0, changings = 0;
  l.OnChange = [&](TObject*) { ++changes; };
  l.OnChanging = [&](TObject*) { ++changings; };
  l.BeginUpdate();
  l.BeginUpdate();
  l.Add(u"four");
  l.Delete(0);
  l.EndUpdate();
  // Only the outer EndUpdate tells the change; the inner one just lowers the count.
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(l.Updating());
  l.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(changings, 0);
  EXPECT_EQ(l.UpdateCount(), 0);
  l.Add(u"five");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(changings, 1);

  EXPECT_EQ(l.CompareStrings(u"abc", u"ABC"), 0);
  l.SetCaseSensitive(true);
  EXPECT_NE(l.CompareStrings(u"abc", u"ABC"), 0);
  EXPECT_LT(l.CompareStrings(u"a", u"b"), 0);
}

// The 8-bit view in a code page of its own, and the file stream's modes: the
// create mode makes or empties a file, an open mode needs the file.
TEST(WdxStringList, EightBitViewAndFileStreamModes) {
  TWdxStringList l;
  EXPECT_EQ(l.AnsiStrings().CodePage(), DefaultCodePage);
  // A second view of the same list, here in UTF-7: what is loaded through it lands in l as UTF-16,
  // and Get encodes the line again on reading.
  TAnsiStringsForWideStringsAdapter utf7(&l, 65000);
  TMemoryStream in;
  const std::string text = "A+AOk-b\r\nc";
  in.Write(text.data(), static_cast<int64_t>(text.size()));
  in.SetPosition(0);
  utf7.LoadFromStream(in, utf7.CodePage());
  EXPECT_EQ(items(l), (std::vector<std::u16string>{u"A\u00E9b", u"c"}));
  EXPECT_EQ(utf7.Get(0), "A+AOk-b");
  TMemoryStream out;
  // The page passed here decides the bytes, and no mark is written in front of them.
  l.AnsiStrings().SaveToStream(out, 65001);
  EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size())),
            "A\xC3\xA9" "b\r\nc\r\n");

  TempDir dir;
  const std::u16string name = UTF8ToWide(dir.Write("f.txt", "old content"));
  {
    TWdxFileStream s(name, TWdxFileStream::fmWideCreate);
    EXPECT_EQ(s.Size(), 0);
    s.Write("ab", 2);
  }
  {
    TWdxFileStream s(name, fmOpenRead | fmShareDenyWrite);
    // Zeroed, so the two bytes read are already a terminated string.
    char buf[4] = {};
    EXPECT_EQ(s.Read(buf, 4), 2);
    EXPECT_EQ(std::string(buf), "ab");
  }
  EXPECT_THROW(TWdxFileStream(UTF8ToWide(dir.File("missing")), fmOpenRead), EFOpenError);
}

// A change handler that frees the list ends the change: nothing of the list
// is touched after its handler returns, whichever change and handler.
TEST(WdxStringList, AHandlerFreeingTheListEndsTheChange) {
  const struct {
    const char* what;
    std::function<void(TWdxStringList&)> change;
    bool bracketed = false;  // tells only once, when done
  } changes[] = {
      {"add", [](TWdxStringList& l) { l.Add(u"d"); }},
      {"insert", [](TWdxStringList& l) { l.Insert(0, u"d"); }},
      {"put", [](TWdxStringList& l) { l.Put(1, u"d"); }},
      {"put object", [](TWdxStringList& l) { l.PutObject(1, nullptr); }},
      {"delete", [](TWdxStringList& l) { l.Delete(1); }},
      {"exchange", [](TWdxStringList& l) { l.Exchange(0, 2); }},
      {"clear", [](TWdxStringList& l) { l.Clear(); }},
      {"sort", [](TWdxStringList& l) { l.Sort(); }},
      {"move", [](TWdxStringList& l) { l.Move(0, 2); }, true},
      {"text", [](TWdxStringList& l) { l.SetTextStr(u"x\ny"); }, true},
      {"assign", [](TWdxStringList& l) {
         TWdxStringList other;
         other.Add(u"q");
         l.Assign(&other);
       },
       true},
  };
  for (bool before : {true, false}) {
    for (const auto& k : changes) {
      SCOPED_TRACE(std::string(k.what) + (before ? " / changing" : " / changed"));
      auto* list = new TWdxStringList;
      for (auto s : {u"c", u"a", u"b"}) list->Add(s);
      bool freed = false;
      auto free = [&](TObject*) {
        // The flag lives outside the list, so it can be read after the delete, and setting it
        // first keeps a repeated call from deleting twice.
        if (std::exchange(freed, true)) return;
        delete list;
      };
      if (before)
        list->OnChanging = free;
      else
        list->OnChange = free;
      // Whether the change returns or throws once its list is gone is left open; what counts is
      // that it stops there.
      try {
        k.change(*list);
      } catch (const std::exception&) {
      }
      // A bracketed change does not call OnChanging, so with that handler "move", "text" and
      // "assign" leave the list alive and it is deleted below.
      EXPECT_EQ(freed, !(before && k.bracketed));
      if (!freed) delete list;
    }
  }
}

// What a host can set keeps its rule: the duplicates policy and the view's
// code page refuse values outside their kinds, an extra EndUpdate leaves the
// bracket balanced, and the state read-only to a host changes only by the
// list's own calls.
TEST(WdxStringList, SettersKeepTheirRules) {
  TWdxStringList l;
  struct DupCase {
    int value;
    TDuplicates kept;
  };
  // The order matters: the value 3 is tried after dupError and again after dupIgnore, and each
  // time the policy set before it must remain.
  for (const DupCase& c : {DupCase{dupAccept, dupAccept}, DupCase{dupError, dupError}, DupCase{3, dupError},
                           DupCase{dupIgnore, dupIgnore}, DupCase{3, dupIgnore}}) {
    l.SetDuplicates(static_cast<TDuplicates>(c.value));
    EXPECT_EQ(l.Duplicates(), c.kept) << c.value;
  }

  TAnsiStringsForWideStringsAdapter view(&l);
  struct PageCase {
    int value, kept;
  };
  // Pages from 0 to 65535 are taken and others leave the last one in place, so 65536 keeps 65001
  // and INT32_MIN keeps the 0 set just before it.
  for (const PageCase& c : {PageCase{65001, 65001}, PageCase{-1, 65001}, PageCase{65536, 65001},
                            PageCase{0xFFFF, 0xFFFF}, PageCase{0, 0}, PageCase{INT32_MIN, 0}}) {
    view.SetAdapterCodePage(c.value);
    EXPECT_EQ(view.AdapterCodePage(), c.kept) << c.value;
  }
  // The constructor has no earlier page to keep, so a value out of range gives 0.
  EXPECT_EQ(TAnsiStringsForWideStringsAdapter(&l, -5).AdapterCodePage(), 0);
  EXPECT_THROW(TAnsiStringsForWideStringsAdapter(nullptr), EInvalidPointer);
  EXPECT_EQ(view.WideStrings(), &l);

  // An EndUpdate too many: the next bracket still holds its events back and
  // tells the change once at its end.
  int changes = 0;
  l.OnChange = [&](TObject*) { ++changes; };
  // Were the count to drop to -1 here, the next BeginUpdate would only bring it to 0 and each Add
  // would tell its own change.
  l.EndUpdate();
  EXPECT_EQ(l.UpdateCount(), 0);
  EXPECT_EQ(changes, 0);
  l.BeginUpdate();
  EXPECT_TRUE(l.Updating());
  l.Add(u"a");
  l.Add(u"b");
  EXPECT_EQ(changes, 0);
  l.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(l.Updating());

  // The list keeps its order: no sorted mode to switch on.
  EXPECT_FALSE(l.Sorted());
  l.Insert(0, u"z");
  EXPECT_EQ(items(l), (std::vector<std::u16string>{u"z", u"a", u"b"}));
}
