/*
 * Keeps ordered lists of UTF-16 strings with optional attached objects and moves them between
 * memory, text files, 8-bit lists and component streams. Loading reads the rest of a stream,
 * decodes it to one wide text and hands that to SetTextStr, which cuts it into items; saving joins
 * the items with GetTextStr and writes UTF-16LE. The base class builds its operations on a few
 * virtual primitives, and TWdxStringList supplies the storage, change events, search and sort.
 * Bulk changes run inside nested BeginUpdate/EndUpdate pairs, so the stored list reports them
 * once, when the outermost pair closes.
 */
#include "unicode/wide_strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {
std::string utf8(std::u16string_view s) { return WideToUTF8(s); }

// The error number comes in as an argument because the path and text conversions below may change
// errno before the message is built.
[[noreturn]] void raiseFileError(bool create, std::u16string_view fileName, int err) {
  const std::string path = utf8(FullWidePath(fileName));
  const std::string sys = utf8(SystemErrorText(err));
  if (create) throw EFCreateError(Format(rtl_msg::FCreateError, path.c_str(), sys.c_str()));
  throw EFOpenError(Format(rtl_msg::FOpenError, path.c_str(), sys.c_str()));
}

// Reads everything from the stream's position to its end.
std::vector<uint8_t> readRest(TStream& stream) {
  const int64_t size = stream.Size();
  const int64_t pos = stream.Position();
  // A position at or past the end gives an empty vector rather than a negative size.
  const int64_t n = size > pos ? size - pos : 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  if (n > 0) stream.ReadBuffer(bytes.data(), n);
  return bytes;
}

// Builds each unit from two bytes by shifting, so the result does not depend on the host's byte
// order: 41 00 gives U+0041 when bigEndian is false and U+4100 when it is true. An odd last byte
// is left out, so five bytes give two units. With fewer than two bytes p is never read.
std::u16string unitsFrom(const uint8_t* p, size_t bytes, bool bigEndian) {
  std::u16string out(bytes / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t a = p[2 * i], b = p[2 * i + 1];
    out[i] = bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>(a | (b << 8));
  }
  return out;
}

// Splits the units by hand, low byte first, so the output is little-endian on any host. It writes
// no byte-order mark; a caller that wants one writes it before the call.
void writeUtf16LE(TStream& stream, std::u16string_view text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Reduces the comparison to -1, 0 or 1. The order is that of 16-bit units, not of code points:
// U+1F600 is stored as D83D DE00 and so sorts before U+FF01.
int compareUnits(std::u16string_view a, std::u16string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
}  // namespace

// ---------------------------------------------------------------------------
// TWdxFileStream
// ---------------------------------------------------------------------------
TWdxFileStream::TWdxFileStream(std::u16string_view fileName, uint32_t mode) {
  // The low byte is masked off for the second test, so access bits added to fmCreate still create
  // the file. The same flag later picks which of the two exceptions is raised.
  const bool create = mode == fmWideCreate || (mode & 0xFF00) == fmCreate;
  fd_ = create ? CreateWideFile(fileName) : OpenWideFile(fileName, mode);
  if (fd_ < 0) raiseFileError(create, fileName, errno);
}

TWdxFileStream::~TWdxFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Repeats the system call until count bytes are in, because one read may deliver fewer. End of
// file and a read error both end the loop, so the caller sees either as a result below count. A
// call interrupted by a signal is tried again.
int64_t TWdxFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t r = ::read(fd_, p + done, static_cast<size_t>(count - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  return done;
}

// Works like Read: partial writes are continued, interrupted ones repeated, and a failure shows
// only as a result smaller than count.
int64_t TWdxFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t r = ::write(fd_, p + done, static_cast<size_t>(count - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  return done;
}

int64_t TWdxFileStream::Seek(int64_t offset, int origin) {
  // An origin that is neither soFromEnd nor soFromCurrent counts from the start of the file.
  const int whence = origin == soFromEnd ? SEEK_END : (origin == soFromCurrent ? SEEK_CUR : SEEK_SET);
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

// ftruncate leaves the file position where it was, so after shrinking, the position can lie beyond
// the new end.
void TWdxFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) throw EWriteError(rtl_msg::WriteError);
}

// ---------------------------------------------------------------------------
// TAnsiStringsForWideStringsAdapter
// ---------------------------------------------------------------------------
TAnsiStringsForWideStringsAdapter::TAnsiStringsForWideStringsAdapter(TWideStrings* wideStrings, int codePage)
    : wideStrings_(wideStrings) {
  if (!wideStrings_) throw EInvalidPointer("An 8-bit view needs the list it shows");
  // A page outside 0 to 65535 is ignored, which leaves the field at 0, and CodePage() then answers
  // DefaultCodePage.
  SetAdapterCodePage(codePage);
}

void TAnsiStringsForWideStringsAdapter::SetAdapterCodePage(int codePage) {
  if (codePage >= 0 && codePage <= 0xFFFF) adapterCodePage_ = codePage;
}

std::string TAnsiStringsForWideStringsAdapter::Get(int index) const {
  // The page is asked for at each conversion through the virtual CodePage(). Changing it alters
  // how items read from now on, not the wide text already stored.
  return WideToBytes(wideStrings_->Get(index), CodePage());
}
int TAnsiStringsForWideStringsAdapter::Count() const { return wideStrings_->GetCount(); }
TObject* TAnsiStringsForWideStringsAdapter::GetObject(int index) const { return wideStrings_->GetObject(index); }
void TAnsiStringsForWideStringsAdapter::Put(int index, std::string_view s) {
  wideStrings_->Put(index, BytesToWide(s, CodePage()));
}
void TAnsiStringsForWideStringsAdapter::PutObject(int index, TObject* obj) { wideStrings_->PutObject(index, obj); }
void TAnsiStringsForWideStringsAdapter::Insert(int index, std::string_view s) {
  wideStrings_->Insert(index, BytesToWide(s, CodePage()));
}
int TAnsiStringsForWideStringsAdapter::Add(std::string_view s) {
  const int index = Count();
  Insert(index, s);
  return index;
}
void TAnsiStringsForWideStringsAdapter::Clear() { wideStrings_->Clear(); }
void TAnsiStringsForWideStringsAdapter::Delete(int index) { wideStrings_->Delete(index); }
void TAnsiStringsForWideStringsAdapter::Assign(const TStringList& source) { wideStrings_->Assign(&source); }

// Decodes with the codePage argument, not the view's own page. Reading and decoding finish before
// the list is touched, so an exception in either leaves the old items in place.
void TAnsiStringsForWideStringsAdapter::LoadFromStream(TStream& stream, int codePage) {
  const std::vector<uint8_t> bytes = readRest(stream);
  const std::u16string text =
      BytesToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), codePage);
  // updateBracket is protected in TWideStrings and this class is not derived from it, so the
  // begin/end pair is written out. Without the EndUpdate in the handler, an exception would leave
  // the list in its updating state.
  wideStrings_->BeginUpdate();
  try {
    wideStrings_->SetTextStr(text);
  } catch (...) {
    wideStrings_->EndUpdate();
    throw;
  }
  wideStrings_->EndUpdate();
}

void TAnsiStringsForWideStringsAdapter::SaveToStream(TStream& stream, int codePage) const {
  const std::string bytes = WideToBytes(wideStrings_->GetTextStr(), codePage);
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------
// TWideStrings
// ---------------------------------------------------------------------------
char16_t TWideStrings::Delimiter() {
  // Reading an unset character stores the default and marks its bit in defined_, so this getter
  // changes the list. QuoteChar and the non-const NameValueSeparator work the same way.
  if (!(defined_ & 1)) SetDelimiter(u',');
  return delimiter_;
}
void TWideStrings::SetDelimiter(char16_t c) {
  // The bit is tested along with the value because 0 is both the initial content of the field and
  // a character a caller may set on purpose.
  if (delimiter_ != c || !(defined_ & 1)) {
    defined_ |= 1;
    delimiter_ = c;
  }
}
char16_t TWideStrings::QuoteChar() {
  if (!(defined_ & 2)) SetQuoteChar(u'"');
  return quoteChar_;
}
void TWideStrings::SetQuoteChar(char16_t c) {
  if (quoteChar_ != c || !(defined_ & 2)) {
    defined_ |= 2;
    quoteChar_ = c;
  }
}
char16_t TWideStrings::NameValueSeparator() {
  if (!(defined_ & 4)) SetNameValueSeparator(u'=');
  return nvSep_;
}
void TWideStrings::SetNameValueSeparator(char16_t c) {
  if (nvSep_ != c || !(defined_ & 4)) {
    defined_ |= 4;
    nvSep_ = c;
  }
}

void TWideStrings::AssignTo(TPersistent* dest) const {
  if (auto* w = dynamic_cast<TWideStrings*>(dest)) {
    w->Assign(this);
    return;
  }
  if (auto* s = dynamic_cast<TStringList*>(dest)) {
    s->Clear();
    // This method is const, so the const overload answers: an unset separator reads as '=' and is
    // not marked as defined. Only the low byte of the separator reaches the 8-bit list.
    s->SetNameValueSeparator(static_cast<char>(NameValueSeparator() & 0xFF));
    for (int i = 0; i < GetCount(); ++i) s->AddObject(WideToBytes(Get(i), CP_ACP), GetObject(i));
    return;
  }
  TPersistent::AssignTo(dest);
}

void TWideStrings::Assign(const TPersistent* source) {
  // Without this return, Clear would empty the source before its items are copied.
  if (source == this) return;
  if (auto* w = dynamic_cast<const TWideStrings*>(source)) {
    updateBracket([&] {
      Clear();
      // The bits and characters are copied raw instead of through the setters, so a character that
      // was unset in the source is unset here too.
      defined_ = w->defined_;
      delimiter_ = w->delimiter_;
      quoteChar_ = w->quoteChar_;
      nvSep_ = w->nvSep_;
      AddStrings(*w);
    });
    return;
  }
  if (auto* s = dynamic_cast<const TStringList*>(source)) {
    updateBracket([&] {
      Clear();
      // The class library's 8-bit list here has no delimiter or quote of its
      // own to set: its characters are always the comma and the double quote.
      SetNameValueSeparator(static_cast<uint8_t>(s->NameValueSeparator()));
      SetQuoteChar(u'"');
      SetDelimiter(u',');
      AddStrings(*s);
    });
    return;
  }
  TPersistent::Assign(source);
}

// The base class stores no objects: this answers nullptr and PutObject drops its argument. A list
// that keeps objects has to override both.
TObject* TWideStrings::GetObject(int) const { return nullptr; }

// Puts CR LF after each item, the last one included: "a" and "b" give six units. An empty list
// gives an empty text while one empty item gives CR LF, so SetTextStr can tell the two apart. The
// first pass only sums the lengths, to reserve the memory in one step.
std::u16string TWideStrings::GetTextStr() const {
  const int n = GetCount();
  size_t len = 0;
  for (int i = 0; i < n; ++i) len += Get(i).size() + 2;
  std::u16string out;
  out.reserve(len);
  for (int i = 0; i < n; ++i) {
    out += Get(i);
    out += u"\r\n";
  }
  return out;
}

void TWideStrings::Put(int index, const std::u16string& s) {
  // The object has to be fetched first, since Delete removes it together with the text.
  TObject* obj = GetObject(index);
  Delete(index);
  InsertObject(index, s, obj);
}

void TWideStrings::PutObject(int, TObject*) {}
void TWideStrings::SetCapacity(int) {}

void TWideStrings::SetTextStr(std::u16string_view text) {
  updateBracket([&] {
    Clear();
    const size_t n = text.size();
    size_t pos = 0;
    // A zero unit ends the text, and whatever follows it is ignored. A break at the very end adds
    // no empty item, because the loop stops once pos reaches n: "a" CR LF gives one item, while
    // "a" CR LF LF "b" gives "a", an empty item and "b".
    while (pos < n && text[pos] != 0) {
      const size_t start = pos;
      while (pos < n && text[pos] != 0 && text[pos] != u'\n' && text[pos] != u'\r' && text[pos] != u'\u2028') ++pos;
      Add(std::u16string(text.substr(start, pos - start)));
      // These three tests run in this order so that CR LF is consumed as one break. LF CR is two
      // breaks, since the CR is met only on the next round.
      if (pos < n && text[pos] == u'\r') ++pos;
      if (pos < n && text[pos] == u'\n') ++pos;
      if (pos < n && text[pos] == u'\u2028') ++pos;
    }
  });
}

void TWideStrings::SetUpdateState(bool) {}

// Ignores case by comparing the upper-case forms. IndexOf and IndexOfName go through this virtual
// method, so an override changes what they find.
int TWideStrings::CompareStrings(std::u16string_view s1, std::u16string_view s2) const {
  return compareUnits(WideUpper(s1), WideUpper(s2));
}

int TWideStrings::Add(const std::u16string& s) {
  const int index = GetCount();
  Insert(index, s);
  return index;
}

int TWideStrings::AddObject(const std::u16string& s, TObject* obj) {
  const int index = Add(s);
  PutObject(index, obj);
  return index;
}

void TWideStrings::AddStrings(const TStringList& strings) {
  updateBracket([&] {
    for (int i = 0; i < strings.Count(); ++i) AddObject(BytesToWide(strings.Get(i), CP_ACP), strings.GetObject(i));
  });
}

void TWideStrings::AddStrings(const TWideStrings& strings) {
  updateBracket([&] {
    // Count first: adding a list to itself copies it once.
    const int n = strings.GetCount();
    for (int i = 0; i < n; ++i) AddObject(strings.Get(i), strings.GetObject(i));
  });
}

void TWideStrings::Exchange(int index1, int index2) {
  updateBracket([&] {
    // Text and object of the first item are saved before Put overwrites them. Put keeps the object
    // already at an index, which is why the objects are moved by separate calls.
    const std::u16string s = Get(index1);
    TObject* o = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s);
    PutObject(index2, o);
  });
}

PWideBlock TWideStrings::GetText() const {
  const std::u16string text = GetTextStr();
  PWideBlock block = PWideAlloc(text.size() + 1);
  std::memcpy(block.get(), text.data(), text.size() * sizeof(char16_t));
  return block;
}

int TWideStrings::IndexOf(std::u16string_view s) const {
  for (int i = 0; i < GetCount(); ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

int TWideStrings::IndexOfName(std::u16string_view name) const {
  const char16_t sep = NameValueSeparator();
  for (int i = 0; i < GetCount(); ++i) {
    const std::u16string s = Get(i);
    const size_t p = s.find(sep);
    // An item without the separator has no name and is passed over, even when name is empty. An
    // item such as "=x" does have an empty name and matches it.
    if (p == std::u16string::npos) continue;
    if (CompareStrings(std::u16string_view(s).substr(0, p), name) == 0) return i;
  }
  return -1;
}

int TWideStrings::IndexOfObject(const TObject* obj) const {
  for (int i = 0; i < GetCount(); ++i)
    if (GetObject(i) == obj) return i;
  return -1;
}

void TWideStrings::InsertObject(int index, const std::u16string& s, TObject* obj) {
  Insert(index, s);
  PutObject(index, obj);
}

void TWideStrings::LoadFromFile(std::u16string_view fileName) {
  TWdxFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

// Takes the bytes as UTF-16LE without looking for a byte-order mark; TWdxStrings overrides this to
// detect one. The bracket inside SetTextStr nests in this one, so only the outer end reports the
// change.
void TWideStrings::LoadFromStream(TStream& stream) {
  updateBracket([&] {
    const std::vector<uint8_t> bytes = readRest(stream);
    SetTextStr(unitsFrom(bytes.data(), bytes.size(), false));
  });
}

void TWideStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  // A target outside the list fails before the item is taken out, not after.
  if (newIndex < 0 || newIndex >= GetCount()) {
    (void)Get(curIndex);
    throw EStringListError(Format(rtl_msg::ListIndexError, newIndex));
  }
  updateBracket([&] {
    const std::u16string s = Get(curIndex);
    TObject* o = GetObject(curIndex);
    // newIndex is the place in the finished list, so it needs no correction after the removal.
    // Moving item 0 of a, b, c to 2 leaves b, c, and inserting at 2 gives b, c, a.
    Delete(curIndex);
    InsertObject(newIndex, s, o);
  });
}

void TWideStrings::SaveToFile(std::u16string_view fileName) {
  TWdxFileStream stream(fileName, TWdxFileStream::fmWideCreate);
  SaveToStream(stream);
}

void TWideStrings::SaveToStream(TStream& stream) { writeUtf16LE(stream, GetTextStr()); }

void TWideStrings::SetText(const char16_t* text) { SetTextStr(WideFromPWide(text, -1)); }

void TWideStrings::BeginUpdate() {
  // Only the outermost call tells the list. The count rises afterwards, so if SetUpdateState
  // throws, no level is left open.
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TWideStrings::EndUpdate() {
  // One too many would leave the count below zero, and the next bracket
  // would then never tell the list it updates.
  if (updateCount_ == 0) return;
  // The count drops before the list is told, so code run from SetUpdateState finds the update
  // closed and can open a new one.
  --updateCount_;
  if (updateCount_ == 0) SetUpdateState(false);
}

std::u16string TWideStrings::NameAt(int index) const { return ExtractName(Get(index)); }

// An empty result means either that there is no separator or that the text begins with it.
std::u16string TWideStrings::ExtractName(std::u16string_view s) const {
  const size_t p = s.find(NameValueSeparator());
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(s.substr(0, p));
}

// ---------------------------------------------------------------------------
// Component-stream persistence and the outside adapter
// ---------------------------------------------------------------------------
// The list detaches its adapter while its items are still there; by now
// nothing is attached unless a list outside this module forgot to.
TWideStrings::~TWideStrings() { SetAdapter(nullptr); }

void TWideStrings::SetAdapter(std::shared_ptr<IWideStringsAdapter> adapter) {
  // The old adapter is out before it hears, so one that detaches itself from
  // ReleaseStrings finds nothing attached and does not recurse.
  if (auto old = std::move(adapter_)) old->ReleaseStrings();
  // The adapter is stored before it is told, so Adapter() already returns it while
  // ReferenceStrings runs.
  adapter_ = std::move(adapter);
  if (adapter_) adapter_->ReferenceStrings(this);
}

void TWideStrings::readStringsValue(const TWdxStreamValue& value) {
  auto text = [](const TWdxStreamValue& v, std::u16string& out) {
    if (v.Kind == TWdxStreamValue::vaString) out = BytesToWide(v.Ansi, CP_ACP);
    else if (v.Kind == TWdxStreamValue::vaWString) out = v.Wide;
    else return false;
    return true;
  };
  std::u16string whole;
  // A single string is a whole text and is split into lines. Strings inside a list are added as
  // they are, so a line break within one stays part of that item.
  if (text(value, whole)) {
    SetTextStr(whole);
    return;
  }
  // A value of another kind leaves the present items alone; the list is cleared only once a real
  // list has arrived.
  if (value.Kind != TWdxStreamValue::vaList) return;
  updateBracket([&] {
    Clear();
    for (const TWdxStreamValue& item : value.Items) {
      std::u16string line;
      if (text(item, line)) Add(line);
    }
  });
}

void TWideStrings::DefineProperties(TWdxFiler& filer) {
  const auto* ancestor = dynamic_cast<const TWideStrings*>(filer.Ancestor());
  // With an ancestor, an empty list still counts as data when the ancestor has items, so the
  // emptiness is written and reading it back clears the inherited items. An ancestor that is not a
  // TWideStrings is treated as none.
  const bool hasData = ancestor ? !Equals(*ancestor) : GetCount() > 0;
  filer.DefineProperty(
      "Strings", [this](const TWdxStreamValue& v) { readStringsValue(v); },
      [this] {
        TWdxStreamValue list;
        list.Kind = TWdxStreamValue::vaList;
        for (int i = 0; i < GetCount(); ++i) {
          TWdxStreamValue item;
          item.Kind = TWdxStreamValue::vaWString;
          item.Wide = Get(i);
          list.Items.push_back(std::move(item));
        }
        return list;
      },
      hasData);
}

namespace {

// The items of a list of 8-bit strings, each decoded; nullopt for a value
// of another kind. Decoding errors reach the caller.
template <typename Decode>
std::optional<std::vector<std::u16string>> decodedItems(const TWdxStreamValue& value, Decode decode) {
  if (value.Kind != TWdxStreamValue::vaList) return std::nullopt;
  std::vector<std::u16string> items;
  for (const TWdxStreamValue& item : value.Items)
    if (item.Kind == TWdxStreamValue::vaString) items.push_back(decode(item.Ansi));
  return items;
}

}  // namespace

void TWdxStrings::DefineProperties(TWdxFiler& filer) {
  TWideStrings::DefineProperties(filer);
  // The callbacks below capture this helper by copy, so they hold no reference to a local of this
  // method.
  auto replaceItems = [this](const std::vector<std::u16string>& items) {
    updateBracket([&] {
      Clear();
      for (const std::u16string& s : items) Add(s);
    });
  };
  filer.DefineProperty("WideStrings", [this](const TWdxStreamValue& v) { readStringsValue(v); }, nullptr, false);
  filer.DefineProperty(
      "WideStringsW",
      [this, replaceItems](const TWdxStreamValue& v) {
        // Dropped undecoded when the switch is off and the list already holds
        // what an older stream gave it.
        if (!WdxRuntimeUTFStreaming && GetCount() > 0) return;
        // The whole value is decoded before replaceItems clears anything, so a decoding error
        // leaves the old items in the list. An empty list value does clear it, while a value that
        // is not a list changes nothing.
        if (const auto items = decodedItems(v, [](const std::string& s) { return UTF8ToWide(s); }))
          replaceItems(*items);
      },
      nullptr, false);
  filer.DefineProperty(
      "WideStrings_UTF7",
      [replaceItems](const TWdxStreamValue& v) {
        if (!WdxRuntimeUTFStreaming) return;
        if (const auto items = decodedItems(v, [](const std::string& s) { return UTF7ToWide(s); }))
          replaceItems(*items);
      },
      nullptr, false);
}

// Compares the exact units in order. Case counts here, even where CompareStrings ignores it, while
// attached objects and the three special characters do not.
bool TWideStrings::Equals(const TWideStrings& other) const {
  if (GetCount() != other.GetCount()) return false;
  for (int i = 0; i < GetCount(); ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// TWdxStrings
// ---------------------------------------------------------------------------
TWdxStrings::TWdxStrings() : ansiStrings_(std::make_unique<TAnsiStringsForWideStringsAdapter>(this, 0)) {}
TWdxStrings::~TWdxStrings() = default;

TWdxFileEncoding TWdxStrings::DetectEncoding(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t remaining = stream.Size() - start;
  if (remaining >= 2) {
    uint8_t b[2];
    stream.ReadBuffer(b, 2);
    // The two bytes are joined low byte first: FF FE gives 0xFEFF and means little-endian, FE FF
    // gives 0xFFFE and means big-endian.
    const uint16_t mark = static_cast<uint16_t>(b[0] | (b[1] << 8));
    if (mark == 0xFEFF) return feUtf16LE;
    if (mark == 0xFFFE) return feUtf16BE;
    // The two bytes read were not a mark. Going back lets the three-byte test, or the caller's
    // read, start at the same place again.
    stream.SetPosition(start);
  }
  if (remaining >= 3) {
    uint8_t b[3];
    stream.ReadBuffer(b, 3);
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return feUtf8;
    stream.SetPosition(start);
  }
  return feAnsi;
}

void TWdxStrings::LoadFromFile(std::u16string_view fileName) {
  TWdxFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  lastFileEncoding_ = DetectEncoding(stream);
  // Detection may have left the stream behind the mark. LoadFromStream detects the encoding again
  // by itself, so it has to start at the mark, otherwise the text would be taken for feAnsi.
  stream.SetPosition(0);
  LoadFromStream(stream);
}

void TWdxStrings::LoadFromStream(TStream& stream) { LoadFromStreamBOM(stream, true); }

void TWdxStrings::LoadFromStreamBOM(TStream& stream, bool withBOM) {
  updateBracket([&] {
    // Detection has to come before readRest, which starts at the current position and so leaves
    // the mark out of the text. Without withBOM the data is taken as UTF-16LE and nothing is
    // skipped.
    const TWdxFileEncoding enc = withBOM ? DetectEncoding(stream) : feUtf16LE;
    const std::vector<uint8_t> bytes = readRest(stream);
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::u16string text;
    switch (enc) {
      case feUtf16LE:
      case feUtf16BE: text = unitsFrom(bytes.data(), bytes.size(), enc == feUtf16BE); break;
      case feUtf8: text = UTF8ToWide(raw); break;
      case feAnsi: text = BytesToWide(raw, CP_ACP); break;
    }
    SetTextStr(text);
  });
}

void TWdxStrings::SaveToFile(std::u16string_view fileName) {
  TWdxFileStream stream(fileName, TWdxFileStream::fmWideCreate);
  SaveToStream(stream);
}

void TWdxStrings::SaveToStream(TStream& stream) { SaveToStreamBOM(stream, true); }

// Writes UTF-16LE whatever encoding the last load found. A stream saved with withBOM false carries
// no mark, so it has to be loaded with withBOM false as well.
void TWdxStrings::SaveToStreamBOM(TStream& stream, bool withBOM) {
  if (withBOM) {
    const uint8_t mark[2] = {0xFF, 0xFE};
    stream.WriteBuffer(mark, 2);
  }
  writeUtf16LE(stream, GetTextStr());
}

// ---------------------------------------------------------------------------
// TWdxStringList
// ---------------------------------------------------------------------------
TWdxStringList::~TWdxStringList() {
  // First, while the items are there: the adapter may read them as it lets go.
  SetAdapter(nullptr);
  OnChange = nullptr;
  OnChanging = nullptr;
}

void TWdxStringList::indexError(int index) { throw EStringListError(Format(rtl_msg::ListIndexError, index)); }

void TWdxStringList::checkIndex(int index) const {
  if (index < 0 || index >= GetCount()) indexError(index);
}

std::u16string TWdxStringList::Get(int index) const {
  checkIndex(index);
  return items_[static_cast<size_t>(index)].s;
}

TObject* TWdxStringList::GetObject(int index) const {
  checkIndex(index);
  return items_[static_cast<size_t>(index)].obj;
}

// Every change checks its indexes again after Changing: the handler may have
// emptied or shortened the list.
void TWdxStringList::Put(int index, const std::u16string& s) {
  checkIndex(index);
  if (!changingLeftTheList()) return;
  checkIndex(index);
  items_[static_cast<size_t>(index)].s = s;
  Changed();
}

void TWdxStringList::PutObject(int index, TObject* obj) {
  checkIndex(index);
  if (!changingLeftTheList()) return;
  checkIndex(index);
  items_[static_cast<size_t>(index)].obj = obj;
  Changed();
}

// The capacity is the number the list tells; storage is taken as items
// come, so a host's capacity of 2^31 - 1 costs nothing until it is filled.
void TWdxStringList::SetCapacity(int newCapacity) {
  // Keeps the capacity at or above the item count. InsertItem relies on this, as it grows only
  // when the two are equal.
  if (newCapacity < GetCount()) newCapacity = GetCount();
  capacity_ = newCapacity;
}

void TWdxStringList::grow() {
  // Small lists grow by fixed steps and larger ones by a quarter: from 0 the capacity goes 4, 8,
  // 12, 28, 44, 60, 76, 95. The sum is taken in 64 bits and capped, so it cannot overflow int.
  const int64_t delta = capacity_ > 64 ? capacity_ / 4 : (capacity_ > 8 ? 16 : 4);
  SetCapacity(static_cast<int>(std::min<int64_t>(int64_t{capacity_} + delta, INT32_MAX)));
  items_.reserve(static_cast<size_t>(capacity_));
}

void TWdxStringList::SetUpdateState(bool updating) {
  // The flag is stored first because Changed stays silent while it is set. Opening an update fires
  // no event; closing it fires OnChange, even if nothing was altered in between.
  updating_ = updating;
  if (!updating) Changed();
}

int TWdxStringList::CompareStrings(std::u16string_view s1, std::u16string_view s2) const {
  if (caseSensitive_) return compareUnits(s1, s2);
  return compareUnits(WideUpper(s1), WideUpper(s2));
}

int TWdxStringList::Add(const std::u16string& s) { return AddObject(s, nullptr); }

int TWdxStringList::AddObject(const std::u16string& s, TObject* obj) {
  // The index is kept in a local because a handler run by InsertItem may free the list, after
  // which GetCount could not be asked.
  const int index = GetCount();
  InsertItem(index, s, obj);
  return index;
}

void TWdxStringList::Clear() {
  // Clearing an empty list fires no events.
  if (items_.empty()) return;
  if (!changingLeftTheList()) return;
  items_.clear();
  items_.shrink_to_fit();
  // Back to 0 together with the storage, so the next insertion finds count and capacity equal and
  // grows from the start.
  capacity_ = 0;
  Changed();
}

void TWdxStringList::Delete(int index) {
  checkIndex(index);
  if (!changingLeftTheList()) return;
  checkIndex(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TWdxStringList::Exchange(int index1, int index2) {
  checkIndex(index1);
  checkIndex(index2);
  if (!changingLeftTheList()) return;
  checkIndex(index1);
  checkIndex(index2);
  // Swaps whole items, so text and object travel together and one pair of events covers the
  // change, unlike the base version built from Put and PutObject.
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

int TWdxStringList::IndexOf(std::u16string_view s) const { return TWideStrings::IndexOf(s); }

int TWdxStringList::IndexOfName(std::u16string_view name) const { return TWideStrings::IndexOfName(name); }

void TWdxStringList::Insert(int index, const std::u16string& s) { InsertObject(index, s, nullptr); }

void TWdxStringList::InsertObject(int index, const std::u16string& s, TObject* obj) {
  // Checked here so that a bad index raises before OnChanging fires; InsertItem checks again after
  // it. An index equal to the count is allowed and appends.
  if (index < 0 || index > GetCount()) indexError(index);
  InsertItem(index, s, obj);
}

void TWdxStringList::InsertItem(int index, const std::u16string& s, TObject* obj) {
  if (!changingLeftTheList()) return;
  if (index < 0 || index > GetCount()) indexError(index);
  if (GetCount() == capacity_) grow();
  items_.insert(items_.begin() + index, Item{s, obj});
  Changed();
}

void TWdxStringList::SetDuplicates(TDuplicates value) {
  // Compared as an int, so a number cast to the enumeration from outside its range is refused and
  // the old setting stays.
  const int v = static_cast<int>(value);
  if (v >= dupIgnore && v <= dupError) duplicates_ = value;
}

void TWdxStringList::Changed() {
  if (!updating_ && OnChange) OnChange(this);
}

void TWdxStringList::Changing() {
  if (!updating_ && OnChanging) OnChanging(this);
}

bool TWdxStringList::changingLeftTheList() {
  // The weak reference is a local, so it can still be asked after the handler has destroyed the
  // list and life_ with it. On false the caller must return at once without touching a member.
  const std::weak_ptr<void> life = life_.Weak();
  Changing();
  return !life.expired();
}

// A binary search, so the items must already be in CompareStrings order; the list does not keep
// that order itself, and a change of case sensitivity can break it. On a miss, index is the place
// where s would have to be inserted.
bool TWdxStringList::Find(std::u16string_view s, int& index) const {
  bool result = false;
  int l = 0, h = GetCount() - 1;
  while (l <= h) {
    // The sum is halved as unsigned, so two large indexes do not turn it negative.
    const int i = static_cast<int>(static_cast<unsigned>(l + h) >> 1);
    const int c = CompareStrings(items_[static_cast<size_t>(i)].s, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        result = true;
        // Setting l past the new h ends the search at this hit. With dupAccept it goes on to the
        // left for the first equal item: in b, b, b a search for b gives index 0, otherwise it
        // gives 1.
        if (duplicates_ != dupAccept) l = i;
      }
    }
  }
  index = l;
  return result;
}

void TWdxStringList::Sort() {
  CustomSort([](TWdxStringList& list, int a, int b) {
    list.checkIndex(a);
    list.checkIndex(b);
    return list.CompareStrings(list.items_[static_cast<size_t>(a)].s, list.items_[static_cast<size_t>(b)].s);
  });
}

void TWdxStringList::CustomSort(const TCompare& compare) {
  if (GetCount() < 2) return;
  if (!changingLeftTheList()) return;
  // The OnChanging handler may have shortened the list, so the count is tested again and the
  // bounds below are taken from its present size.
  if (GetCount() < 2) return;
  quickSort(0, GetCount() - 1, compare);
  Changed();
}

// Partitions around a middle item, recurses into the left part and loops on the right one. Equal
// items may change their relative order. The comparison receives indexes, so it must read the
// items as they stand at that moment.
void TWdxStringList::quickSort(int l, int r, const TCompare& compare) {
  int i;
  do {
    i = l;
    int j = r;
    int p = static_cast<int>(static_cast<unsigned>(l + r) >> 1);
    do {
      // The bounds hold a comparison that is not an order (or a list its
      // comparison changed) inside the list; with an order they never stop a scan.
      while (i < r && compare(*this, i, p) < 0) ++i;
      while (j > l && compare(*this, j, p) > 0) --j;
      if (i <= j) {
        checkIndex(i);
        checkIndex(j);
        if (i != j) std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
        // The pivot is known by its index, so p has to follow it when a swap moves it. Sorting c,
        // a, b starts with p = 1; swapping 0 and 1 gives a, c, b, and p becomes 0. Without this
        // the rest of the pass would compare against a different item.
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) quickSort(l, j, compare);
    // The right part starts at i, and the outer loop handles it without another call. It ends when
    // fewer than two items remain there.
    l = i;
  } while (i < r);
}
