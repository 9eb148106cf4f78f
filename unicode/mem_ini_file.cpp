/*
 * Holds an ini file in memory as a list of section names, each with an attached hashed list of
 * "name=value" lines, and converts typed values to and from the text of those lines. The typed
 * readers and writers all go through ReadString and WriteString, and a reader falls back to the
 * caller's default when the text does not convert. ParseLines fills the sections and UpdateFile
 * writes them back, so changes stay in memory until UpdateFile is called. Lookups use hashes that
 * are rebuilt on the first search after a change.
 */
#include "unicode/mem_ini_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

// ---------------------------------------------------------------------------
// TWdxStringHash
// ---------------------------------------------------------------------------
TWdxStringHash::TWdxStringHash(size_t size) : buckets_(std::max<size_t>(size, 1), -1) {}

// Rotates the 32-bit hash left by two bits, then mixes in the next unit by exclusive or. For "AB"
// it goes 0, 0x41, then 0x104 ^ 0x42 = 0x146. Case matters here, so callers fold the key first.
uint32_t TWdxStringHash::HashOf(std::u16string_view key) const {
  uint32_t h = 0;
  for (char16_t c : key) h = ((h << 2) | (h >> 30)) ^ c;
  return h;
}

// The new item goes to the head of its bucket's chain, so of several equal keys the one added last
// is found first. Items are linked by index, not by pointer, because items_ may move as it grows.
void TWdxStringHash::Add(std::u16string_view key, int32_t value) {
  const size_t b = HashOf(key) % buckets_.size();
  items_.push_back({buckets_[b], std::u16string(key), value});
  buckets_[b] = static_cast<int32_t>(items_.size() - 1);
}

void TWdxStringHash::Clear() {
  std::fill(buckets_.begin(), buckets_.end(), -1);
  items_.clear();
}

// The chain ends at index -1, which is also the result for a missing key. Stored values therefore
// have to be non-negative, as list indexes are.
int32_t TWdxStringHash::ValueOf(std::u16string_view key) const {
  for (int32_t i = buckets_[HashOf(key) % buckets_.size()]; i >= 0; i = items_[static_cast<size_t>(i)].Next)
    if (items_[static_cast<size_t>(i)].Key == key) return items_[static_cast<size_t>(i)].Value;
  return -1;
}

// ---------------------------------------------------------------------------
// TWdxHashedStringList
// ---------------------------------------------------------------------------
std::u16string TWdxHashedStringList::key(std::u16string_view s) const {
  return CaseSensitive() ? std::u16string(s) : WideUpper(s);
}

// The hash is built on demand and thrown away by Changed. A switch of case sensitivity also forces
// a rebuild, since the stored keys were folded under the old rule. Even this const lookup may
// write to the cache. For duplicate strings the highest index is returned.
int TWdxHashedStringList::IndexOf(std::u16string_view s) const {
  if (!valueHashValid_ || valueHashCase_ != CaseSensitive()) {
    valueHash_.Clear();
    for (int i = 0; i < GetCount(); ++i) valueHash_.Add(key(Get(i)), i);
    valueHashValid_ = true;
    valueHashCase_ = CaseSensitive();
  }
  return valueHash_.ValueOf(key(s));
}

// Works like IndexOf, but the keys are the parts before the first separator, so the separator in
// use is remembered too. Lines without a separator are not entered and cannot be found by name.
// When a name occurs twice, the later line wins.
int TWdxHashedStringList::IndexOfName(std::u16string_view name) const {
  const char16_t sep = NameValueSeparator();
  if (!nameHashValid_ || nameHashCase_ != CaseSensitive() || nameHashSep_ != sep) {
    nameHash_.Clear();
    for (int i = 0; i < GetCount(); ++i) {
      const std::u16string line = Get(i);
      const size_t p = line.find(sep);
      if (p != std::u16string::npos) nameHash_.Add(key(std::u16string_view(line).substr(0, p)), i);
    }
    nameHashValid_ = true;
    nameHashCase_ = CaseSensitive();
    nameHashSep_ = sep;
  }
  return nameHash_.ValueOf(key(name));
}

void TWdxHashedStringList::Changed() {
  // Before the handler runs: it may read the list, or free it.
  valueHashValid_ = false;
  nameHashValid_ = false;
  TWdxStringList::Changed();
}

// ---------------------------------------------------------------------------
// Integer and date conversions
// ---------------------------------------------------------------------------
bool IniTryStrToInt(std::string_view s, int32_t& out) { return TryStrToInt(s, out); }

namespace {
// The number and date parsers take byte strings, so text passes through the ANSI code page on the
// way in and out.
std::string narrow(std::u16string_view s) { return WideToBytes(s, CP_ACP); }
std::u16string widen(std::string_view s) { return BytesToWide(s, CP_ACP); }

// Numbers of a date or time text split at any of the separators.
bool splitNumbers(std::string_view s, std::string_view seps, std::vector<int>& parts,
                  std::vector<int>* digits = nullptr) {
  parts.clear();
  if (digits) digits->clear();
  size_t i = 0;
  // Each turn takes one number, the blanks around it and one separator. With "/" the text "12/
  // 5/2024" gives 12, 5, 2024 with digit counts 2, 1, 4. An empty field as in "1//2" fails, but a
  // separator at the very end is accepted.
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    if (s[i] < '0' || s[i] > '9') return false;
    int64_t v = 0;
    const size_t first = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      // Stopping here keeps the value within int, however many digits follow.
      if (v > 1000000) return false;
      ++i;
    }
    parts.push_back(static_cast<int>(v));
    if (digits) digits->push_back(static_cast<int>(i - first));
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size()) {
      if (seps.find(s[i]) == std::string_view::npos) return false;
      ++i;
    }
  }
  return !parts.empty();
}

bool tryStrToDate(std::string_view s, TDateTime& out) {
  const TFormatSettings& fs = FormatSettings();
  std::vector<int> n, digits;
  if (!splitNumbers(s, std::string_view(&fs.DateSeparator, 1), n, &digits) || n.size() != 3) return false;
  // Order of the fields as the short date format lists them.
  std::string order;
  // Only the first appearance of each letter counts, so "dd/MM/yyyy" gives "dmy". A format that
  // lacks one of the three falls back to year, month, day.
  for (char c : LowerCase(fs.ShortDateFormat))
    if ((c == 'y' || c == 'm' || c == 'd') && order.find(c) == std::string::npos) order.push_back(c);
  if (order.size() != 3) order = "ymd";
  int y = 0, m = 0, d = 0, yearDigits = 0;
  // With order "dmy", the numbers 31, 12, 49 become day 31, month 12 and year 49, which the window
  // below turns into 2049; a year written 50 becomes 1950.
  for (size_t k = 0; k < 3; ++k) {
    (order[k] == 'y' ? y : order[k] == 'm' ? m : d) = n[k];
    if (order[k] == 'y') yearDigits = digits[k];
  }
  // Only a year of one or two digits is taken into the century window: the
  // four digits of year 50 as written ("0050") stay year 50.
  if (yearDigits <= 2) y += y < 50 ? 2000 : 1900;
  return TryEncodeDate(y, m, d, out);
}

bool tryStrToTime(std::string_view s, TDateTime& out) {
  // One to three numbers are accepted and missing ones count as zero: "7:30" is 7:30:00 and "7" is
  // 7:00:00.
  std::vector<int> n;
  if (!splitNumbers(s, std::string_view(&FormatSettings().TimeSeparator, 1), n) || n.size() > 3) return false;
  while (n.size() < 3) n.push_back(0);
  return TryEncodeTime(n[0], n[1], n[2], 0, out);
}

bool tryStrToDateTime(std::string_view s, TDateTime& out) {
  const std::string t = Trim(s);
  // The first blank separates date from time, so a date written with blanks around its separators
  // fails here. Text without a blank is tried as a date first, then as a time.
  const size_t sp = t.find(' ');
  TDateTime d = 0, tm = 0;
  if (sp == std::string::npos) return tryStrToDate(t, out) || tryStrToTime(t, out);
  if (!tryStrToDate(std::string_view(t).substr(0, sp), d) || !tryStrToTime(Trim(std::string_view(t).substr(sp + 1)), tm))
    return false;
  // In a TDateTime the fraction counts away from zero, even before day zero: day -1 at 6:00 is -1
  // - 0.25 = -1.25, not -0.75.
  out = d < 0 ? d - tm : d + tm;
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------
// TWdxCustomIniFile
// ---------------------------------------------------------------------------
int32_t TWdxCustomIniFile::ReadInteger(std::u16string_view section, std::u16string_view ident, int32_t def) const {
  std::u16string s = ReadString(section, ident, u"");
  // Rewrites the C hexadecimal prefix to the Pascal one: "0x1F" loses its zero, then the x becomes
  // "$", giving "$1F" or 31. A bare "0x" is left alone and goes to the parser as it stands.
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    s.erase(0, 1);
    s[0] = u'$';
  }
  int32_t v;
  return IniTryStrToInt(narrow(s), v) ? v : def;
}

void TWdxCustomIniFile::WriteInteger(std::u16string_view section, std::u16string_view ident, int32_t value) {
  WriteString(section, ident, widen(IntToStr(value)));
}

bool TWdxCustomIniFile::ReadBool(std::u16string_view section, std::u16string_view ident, bool def) const {
  // Any non-zero number is true. Words such as "yes" are not numbers and yield the default.
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TWdxCustomIniFile::WriteBool(std::u16string_view section, std::u16string_view ident, bool value) {
  WriteString(section, ident, value ? u"1" : u"0");
}

int TWdxCustomIniFile::ReadBinaryStream(std::u16string_view section, std::u16string_view ident, TStream& value) const {
  const std::u16string text = ReadString(section, ident, u"");
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  auto hexval = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  // Decoding stops at the first pair that is not hexadecimal, and a single digit left over is
  // ignored. "0AFFZ1" writes the bytes 0A and FF and returns 2; what was decoded before the bad
  // pair is kept.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hexval(text[i]), lo = hexval(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  if (!bytes.empty()) value.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return static_cast<int>(bytes.size());
}

void TWdxCustomIniFile::WriteBinaryStream(std::u16string_view section, std::u16string_view ident, TStream& value) {
  // Only the part from the current position to the end is stored, so a caller who wants the whole
  // stream must rewind it first. A position past the end counts as nothing left and stores an
  // empty value.
  const int64_t n = std::max<int64_t>(value.Size() - value.Position(), 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  if (n > 0) value.ReadBuffer(bytes.data(), n);
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  WriteString(section, ident, text);
}

TDateTime TWdxCustomIniFile::ReadDate(std::u16string_view section, std::u16string_view ident, TDateTime def) const {
  const std::string s = narrow(ReadString(section, ident, u""));
  TDateTime v;
  // The text is read by the date separator and field order in force now, so a value written under
  // other format settings may give the default or another date.
  return !s.empty() && tryStrToDate(Trim(s), v) ? v : def;
}

TDateTime TWdxCustomIniFile::ReadDateTime(std::u16string_view section, std::u16string_view ident,
                                          TDateTime def) const {
  const std::string s = narrow(ReadString(section, ident, u""));
  TDateTime v;
  return !s.empty() && tryStrToDateTime(s, v) ? v : def;
}

double TWdxCustomIniFile::ReadFloat(std::u16string_view section, std::u16string_view ident, double def) const {
  const std::string s = narrow(ReadString(section, ident, u""));
  long double v;
  if (s.empty() || !TryStrToFloat(s, v)) return def;
  // The text is read in extended precision: a value that would round to an
  // infinity as a double overflows, a failed conversion like any bad number.
  constexpr double dmax = std::numeric_limits<double>::max();
  // The largest double is 2^1024 - 2^971, and the spacing there is 2^971. Half a step further,
  // 2^1024 - 2^970, is where rounding would reach infinity.
  const long double overflow = std::ldexp(1.0L, 1024) - std::ldexp(1.0L, 970);  // half an ulp past dmax
  // The negated comparison also catches NaN, for which a plain "greater or equal" test would be
  // false.
  if (!(std::fabs(v) < overflow)) return def;
  // Values between the largest double and the overflow limit are brought back to the largest
  // double, with their sign.
  if (std::fabs(v) > dmax) return v < 0 ? -dmax : dmax;
  return static_cast<double>(v);
}

TDateTime TWdxCustomIniFile::ReadTime(std::u16string_view section, std::u16string_view ident, TDateTime def) const {
  const std::string s = narrow(ReadString(section, ident, u""));
  TDateTime v;
  return !s.empty() && tryStrToTime(Trim(s), v) ? v : def;
}

void TWdxCustomIniFile::WriteDate(std::u16string_view section, std::u16string_view ident, TDateTime value) {
  WriteString(section, ident, widen(DateToStr(value)));
}

void TWdxCustomIniFile::WriteDateTime(std::u16string_view section, std::u16string_view ident, TDateTime value) {
  WriteString(section, ident, widen(FormatDateTime("c", value)));
}

void TWdxCustomIniFile::WriteFloat(std::u16string_view section, std::u16string_view ident, double value) {
  WriteString(section, ident, widen(FloatToStr(value)));
}

void TWdxCustomIniFile::WriteTime(std::u16string_view section, std::u16string_view ident, TDateTime value) {
  WriteString(section, ident, widen(TimeToStr(value)));
}

void TWdxCustomIniFile::ReadSections(std::u16string_view prefix, TWideStrings& strings) const {
  ReadSections(strings);
  const std::u16string up = WideUpper(prefix);
  // Runs backwards so that a deletion does not shift the entries still to be checked. Case is
  // ignored even if the sections are case-sensitive, a name shorter than the prefix is removed,
  // and an empty prefix keeps everything.
  for (int i = strings.GetCount() - 1; i >= 0; --i) {
    const std::u16string head = WideUpper(std::u16string_view(strings.Get(i)).substr(0, prefix.size()));
    if (head != up) strings.Delete(i);
  }
}

// ---------------------------------------------------------------------------
// TWdxMemIniFile
// ---------------------------------------------------------------------------
namespace {
// Control characters such as tab and NUL count as blanks too, while wider Unicode spaces do not.
bool isBlank(char16_t c) { return c <= 32; }

// Returns a view into the argument, so the caller's text must outlive the result. Text of blanks
// only gives an empty view.
std::u16string_view trimUnits(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The stored file breaks lines at these units and ends its text at a NUL, so
// a name or value holding one would read back as other lines (keys and
// sections of the caller's choosing) or lose the rest of the file.
constexpr std::u16string_view kBreaks(u"\0\n\r\u2028", 4);
// The explicit length in kBreaks keeps its leading NUL in the set; measured as a terminated
// string, the set would be empty.
bool breaksLine(std::u16string_view s) { return s.find_first_of(kBreaks) != std::u16string_view::npos; }

// Whether the line written for an entry reads back as that key: a key holding
// "=" is never found again, not even in memory (so every write added a line),
// a key with blanks at an end is read back without them (so found under the
// written name no more), and a line that parses as a comment or a section
// header loses the entry.
bool readsBackAsKey(std::u16string_view ident, std::u16string_view entry) {
  if (ident.find(u'=') != std::u16string_view::npos || trimUnits(ident) != ident) return false;
  // The entry contains at least "=", so the trimmed text is never empty and its first and last
  // units exist.
  const std::u16string_view s = trimUnits(entry);
  // The value matters as well as the name: name "[a" with value "b]" forms "[a=b]", which
  // ParseLines would take for a header, whereas the same name with value "b" is accepted.
  return s[0] != u';' && !(s[0] == u'[' && s.back() == u']');
}
}  // namespace

TWdxMemIniFile::TWdxMemIniFile(std::u16string fileName) : TWdxCustomIniFile(std::move(fileName)) {
  sections_.SetNameValueSeparator(u'=');
  LoadValues();
}

// Nothing is saved here: changes not yet written by UpdateFile are lost.
TWdxMemIniFile::~TWdxMemIniFile() { Clear(); }

// Replaces everything held in memory. A missing file or empty name is not an error and leaves no
// sections.
void TWdxMemIniFile::LoadValues() {
  if (!FileName().empty() && WideFilePresent(FileName())) {
    TWdxStringList list;
    list.LoadFromFile(FileName());
    ParseLines(list);
  } else {
    Clear();
  }
}

void TWdxMemIniFile::Clear() {
  // sections_ holds plain pointers to the lists in owned_, so the names go first and no entry
  // points to a freed list.
  sections_.Clear();
  owned_.clear();
}

// Does not look for an existing section of that name; WriteString checks before calling, while
// ParseLines calls it for each header. The new list takes over the case rule that sections_ has at
// this moment.
TWdxHashedStringList* TWdxMemIniFile::AddSection(std::u16string_view section) {
  auto list = std::make_unique<TWdxHashedStringList>();
  list->SetCaseSensitive(sections_.CaseSensitive());
  list->SetNameValueSeparator(u'=');
  TWdxHashedStringList* raw = list.get();
  // Ownership is settled before the list is attached, so it is not leaked if AddObject throws. The
  // raw pointer stays valid when owned_ grows, as only the owning pointers move.
  owned_.push_back(std::move(list));
  sections_.AddObject(std::u16string(section), raw);
  return raw;
}

// The cast is unchecked and relies on AddSection being what attaches the objects.
TWdxHashedStringList* TWdxMemIniFile::sectionAt(int index) const {
  return static_cast<TWdxHashedStringList*>(sections_.GetObject(index));
}

void TWdxMemIniFile::ParseLines(const TWideStrings& lines) {
  // Lines holding line breaks (or a NUL) are split there, so no entry carries
  // a break into the file written from them, and nothing after a NUL is lost.
  for (int i = 0; i < lines.GetCount(); ++i)
    if (breaksLine(lines.Get(i))) {
      TWdxStringList split;
      for (int k = 0; k < lines.GetCount(); ++k) {
        const std::u16string line = lines.Get(k);
        size_t start = 0;
        for (size_t at; (at = line.find_first_of(kBreaks, start)) != std::u16string::npos; start = at + 1)
          split.Add(line.substr(start, at - start));
        split.Add(line.substr(start));
      }
      // The split lines hold no breaks, so this call goes straight to the parsing below and
      // recurses no further. The empty pieces that "\r\n" leaves behind are skipped there.
      ParseLines(split);
      return;
    }
  Clear();
  TWdxHashedStringList* current = nullptr;
  for (int i = 0; i < lines.GetCount(); ++i) {
    const std::u16string line = lines.Get(i);
    const std::u16string_view s = trimUnits(line);
    // Blank lines and comments are not stored, so UpdateFile writes the file without them.
    if (s.empty() || s[0] == u';') continue;
    if (s[0] == u'[' && s.back() == u']' && s.size() >= 2) {
      current = AddSection(trimUnits(s.substr(1, s.size() - 2)));
      continue;
    }
    // Entries before the first section header belong to no section and are dropped.
    if (!current) continue;
    const size_t eq = s.find(u'=');
    if (eq == std::u16string_view::npos) {
      // A line without "=" is kept and written back, though lookups by name pass over it.
      current->Add(std::u16string(s));
    } else {
      // Blanks around the name are removed, while those after the first "=" belong to the value:
      // "a = b = c" is stored as "a= b = c".
      std::u16string entry(trimUnits(s.substr(0, eq)));
      entry += u'=';
      entry += s.substr(eq + 1);
      current->Add(entry);
    }
  }
}

std::u16string TWdxMemIniFile::ReadString(std::u16string_view section, std::u16string_view ident,
                                          std::u16string_view def) const {
  const int si = sections_.IndexOf(section);
  if (si < 0) return std::u16string(def);
  const TWdxHashedStringList* lines = sectionAt(si);
  const int ki = lines->IndexOfName(ident);
  if (ki < 0) return std::u16string(def);
  const std::u16string line = lines->Get(ki);
  // The value starts after the name and one separator: for "Width=80" and ident "width" that is
  // position 6, giving "80". A key present with nothing after "=" gives an empty string, not the
  // default.
  return ident.size() + 1 <= line.size() ? line.substr(ident.size() + 1) : std::u16string();
}

void TWdxMemIniFile::WriteString(std::u16string_view section, std::u16string_view ident, std::u16string_view value) {
  std::u16string entry(ident);
  entry += u'=';
  entry += value;
  // A section name, too, is read back without the blanks at its ends. A
  // value keeps its leading blanks; its trailing ones go with the line's.
  if (breaksLine(section) || breaksLine(entry) || trimUnits(section) != section || !readsBackAsKey(ident, entry))
    throw EConvertError(Format("Ini entry [%s] %s cannot be stored as a line that reads back as written",
                               WideToUTF8(section).c_str(), WideToUTF8(ident).c_str()));
  // Reached only after the checks above, so a refused entry neither changes a line nor leaves a
  // new empty section behind. Replacing a line keeps its place but takes the caller's spelling of
  // the name.
  const int si = sections_.IndexOf(section);
  TWdxHashedStringList* lines = si >= 0 ? sectionAt(si) : AddSection(section);
  const int ki = lines->IndexOfName(ident);
  if (ki >= 0)
    lines->Put(ki, entry);
  else
    lines->Add(entry);
}

void TWdxMemIniFile::ReadSection(std::u16string_view section, TWideStrings& strings) const {
  // The update is closed on both the normal and the exception path, so BeginUpdate and EndUpdate
  // stay paired. An unknown section leaves the caller's list empty.
  strings.BeginUpdate();
  try {
    strings.Clear();
    const int si = sections_.IndexOf(section);
    if (si >= 0) {
      const TWdxHashedStringList* lines = sectionAt(si);
      for (int i = 0; i < lines->GetCount(); ++i) strings.Add(lines->ExtractName(lines->Get(i)));
    }
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

void TWdxMemIniFile::ReadSections(TWideStrings& strings) const {
  strings.BeginUpdate();
  try {
    strings.Clear();
    for (int i = 0; i < sections_.GetCount(); ++i) strings.Add(sections_.Get(i));
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

void TWdxMemIniFile::ReadSectionValues(std::u16string_view section, TWideStrings& strings) const {
  strings.BeginUpdate();
  try {
    strings.Clear();
    const int si = sections_.IndexOf(section);
    if (si >= 0) {
      const TWdxHashedStringList* lines = sectionAt(si);
      // Whole lines are copied, including those without "=".
      for (int i = 0; i < lines->GetCount(); ++i) strings.Add(lines->Get(i));
    }
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

void TWdxMemIniFile::EraseSection(std::u16string_view section) {
  const int si = sections_.IndexOf(section);
  if (si < 0) return;
  // The pointer is fetched before the entry is deleted, because afterwards nothing else tells
  // which list in owned_ belonged to it. The list is freed last, once sections_ no longer refers
  // to it.
  TWdxHashedStringList* lines = sectionAt(si);
  sections_.Delete(si);
  owned_.erase(std::remove_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == lines; }),
               owned_.end());
}

void TWdxMemIniFile::DeleteKey(std::u16string_view section, std::u16string_view ident) {
  const int si = sections_.IndexOf(section);
  if (si < 0) return;
  TWdxHashedStringList* lines = sectionAt(si);
  const int ki = lines->IndexOfName(ident);
  // Only one line is removed: if the name occurs twice, the earlier line becomes the one found.
  // The section stays even when it has no lines left.
  if (ki >= 0) lines->Delete(ki);
}

// Rebuilds the whole file from memory: a section A holding x=1 becomes "[A]", "x=1" and an empty
// line. The empty line only separates sections and is skipped on loading.
void TWdxMemIniFile::UpdateFile() {
  TWdxStringList list;
  list.BeginUpdate();
  for (int i = 0; i < sections_.GetCount(); ++i) {
    std::u16string header(1, u'[');
    header.append(sections_.Get(i)).push_back(u']');
    list.Add(header);
    const TWdxHashedStringList* lines = sectionAt(i);
    for (int k = 0; k < lines->GetCount(); ++k) list.Add(lines->Get(k));
    list.Add(u"");
  }
  list.EndUpdate();
  list.SaveToFile(FileName());
}
