#pragma once
// Wide (UTF-16) string lists and the text files under them. A file's
// encoding is told by its byte-order mark; text is split into lines at CR,
// LF, CR LF and U+2028.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_handler.h"
#include "platform/classes.h"
#include "platform/keep_alive.h"
#include "unicode/component_streams.h"
#include "unicode/wide_runtime.h"

enum TWdxFileEncoding : uint8_t { feAnsi = 0, feUtf16LE = 1, feUtf16BE = 2, feUtf8 = 3 };

// A stream over a file opened by a wide name. Mode 0xFFFF (or fmCreate)
// creates or truncates; any other mode opens an existing file with the
// access of its low two bits.
class TWdxFileStream : public TStream {
public:
  static constexpr uint32_t fmWideCreate = 0xFFFF;
  // Raises EFOpenError / EFCreateError "... file "<full path>". <system text>".
  TWdxFileStream(std::u16string_view fileName, uint32_t mode);
  ~TWdxFileStream() override;
  TWdxFileStream(const TWdxFileStream&) = delete;
  TWdxFileStream& operator=(const TWdxFileStream&) = delete;
  const char* ClassName() const override { return "TWdxFileStream"; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  void SetSize(int64_t newSize) override;
  int Handle() const { return fd_; }

private:
  int fd_ = -1;
};

class TWideStrings;

// An outside view of a wide list. Attaching it to a list calls its
// reference operation with the list; detaching (another adapter attached,
// or the list freed) calls its release operation first.
class IWideStringsAdapter {
public:
  virtual ~IWideStringsAdapter() = default;
  virtual void ReferenceStrings(TWideStrings* strings) = 0;
  virtual void ReleaseStrings() = 0;
};

// The 8-bit view of a wide list: items converted in its code page.
class TAnsiStringsForWideStringsAdapter : public TObject {
public:
  // The view shows one list for its whole life; nullptr raises EInvalidPointer.
  explicit TAnsiStringsForWideStringsAdapter(TWideStrings* wideStrings, int codePage = 0);
  const char* ClassName() const override { return "TAnsiStringsForWideStringsAdapter"; }
  virtual int CodePage() const { return adapterCodePage_ != 0 ? adapterCodePage_ : DefaultCodePage; }
  TWideStrings* WideStrings() const { return wideStrings_; }
  // 0 (the default code page) to 65535; other values are refused.
  int AdapterCodePage() const { return adapterCodePage_; }
  void SetAdapterCodePage(int codePage);
  std::string Get(int index) const;
  int Count() const;
  TObject* GetObject(int index) const;
  void Put(int index, std::string_view s);
  void PutObject(int index, TObject* obj);
  void Insert(int index, std::string_view s);
  int Add(std::string_view s);
  void Clear();
  void Delete(int index);
  // Copies an 8-bit list into the wide list.
  void Assign(const TStringList& source);
  // The rest of the stream as one 8-bit text in codePage, set as the text.
  void LoadFromStream(TStream& stream, int codePage);
  void SaveToStream(TStream& stream, int codePage) const;

private:
  TWideStrings* wideStrings_;
  int adapterCodePage_ = 0;
};

class TWideStrings : public TPersistent {
public:
  ~TWideStrings() override;
  const char* ClassName() const override { return "TWideStrings"; }
  void Assign(const TPersistent* source) override;

  // The persisted property "Strings": written as a list of wide strings when
  // the list differs from the ancestor's (without an ancestor, when it has
  // items); read from one 8-bit or wide string (the whole text) or a list of
  // them (the items). Values of other kinds are read and dropped.
  virtual void DefineProperties(TWdxFiler& filer);

  IWideStringsAdapter* Adapter() const { return adapter_.get(); }
  // Releases the adapter attached before, then references the new one
  // (nullptr detaches).
  void SetAdapter(std::shared_ptr<IWideStringsAdapter> adapter);

  virtual std::u16string Get(int index) const = 0;
  virtual int GetCapacity() const { return GetCount(); }
  virtual int GetCount() const = 0;
  virtual TObject* GetObject(int index) const;
  virtual std::u16string GetTextStr() const;
  virtual void Put(int index, const std::u16string& s);
  virtual void PutObject(int index, TObject* obj);
  virtual void SetCapacity(int newCapacity);
  virtual void SetTextStr(std::u16string_view text);
  virtual void SetUpdateState(bool updating);
  virtual int CompareStrings(std::u16string_view s1, std::u16string_view s2) const;
  virtual int Add(const std::u16string& s);
  virtual int AddObject(const std::u16string& s, TObject* obj);
  virtual void AddStrings(const TStringList& strings);
  virtual void AddStrings(const TWideStrings& strings);
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  virtual void Exchange(int index1, int index2);
  virtual PWideBlock GetText() const;
  virtual int IndexOf(std::u16string_view s) const;
  virtual int IndexOfName(std::u16string_view name) const;
  virtual int IndexOfObject(const TObject* obj) const;
  virtual void Insert(int index, const std::u16string& s) = 0;
  virtual void InsertObject(int index, const std::u16string& s, TObject* obj);
  virtual void LoadFromFile(std::u16string_view fileName);
  virtual void LoadFromStream(TStream& stream);
  virtual void Move(int curIndex, int newIndex);
  virtual void SaveToFile(std::u16string_view fileName);
  virtual void SaveToStream(TStream& stream);
  virtual void SetText(const char16_t* text);

  int Count() const { return GetCount(); }
  std::u16string operator[](int index) const { return Get(index); }
  void BeginUpdate();
  void EndUpdate();
  std::u16string NameAt(int index) const;
  std::u16string ExtractName(std::u16string_view s) const;
  bool Equals(const TWideStrings& other) const;

  char16_t Delimiter();
  void SetDelimiter(char16_t c);
  char16_t QuoteChar();
  void SetQuoteChar(char16_t c);
  char16_t NameValueSeparator();
  void SetNameValueSeparator(char16_t c);
  char16_t NameValueSeparator() const { return (defined_ & 4) ? nvSep_ : u'='; }

  // Which of the three characters have a value: bit 0 the delimiter, bit 1
  // the quote, bit 2 the separator. Only their setters (and Assign) set them.
  uint8_t Defined() const { return defined_; }
  // The nesting of BeginUpdate; an EndUpdate without its BeginUpdate does
  // nothing, so the bracket cannot go below zero.
  int UpdateCount() const { return updateCount_; }

protected:
  void AssignTo(TPersistent* dest) const override;
  // Replaces the items by the text or the items of a "Strings" value.
  void readStringsValue(const TWdxStreamValue& value);
  char16_t delimiter_ = 0, quoteChar_ = 0, nvSep_ = 0;

  // Runs body between BeginUpdate and an EndUpdate that runs on every path.
  template <typename F> void updateBracket(F&& body) {
    BeginUpdate();
    try {
      body();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

private:
  std::shared_ptr<IWideStringsAdapter> adapter_;
  uint8_t defined_ = 0;
  int updateCount_ = 0;
};

class TWdxStrings : public TWideStrings {
public:
  TWdxStrings();
  ~TWdxStrings() override;
  const char* ClassName() const override { return "TWdxStrings"; }

  // Reads the byte-order mark at the stream's position and leaves the
  // stream behind it (or where it was when there is none).
  static TWdxFileEncoding DetectEncoding(TStream& stream);

  // Adds to "Strings" three forms that are read, never written:
  // "WideStrings" (as "Strings"), "WideStringsW" (a list of UTF-8 strings;
  // with the run-time UTF switch off it is dropped when the list already has
  // items) and "WideStrings_UTF7" (a list of UTF-7 strings, applied only
  // with the switch on).
  void DefineProperties(TWdxFiler& filer) override;
  void LoadFromFile(std::u16string_view fileName) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToFile(std::u16string_view fileName) override;
  void SaveToStream(TStream& stream) override;
  virtual void LoadFromStreamBOM(TStream& stream, bool withBOM);
  virtual void SaveToStreamBOM(TStream& stream, bool withBOM);

  TAnsiStringsForWideStringsAdapter& AnsiStrings() { return *ansiStrings_; }
  void SetAnsiStrings(const TStringList& value) { ansiStrings_->Assign(value); }

  // The encoding the last LoadFromFile found; only such a load changes it.
  TWdxFileEncoding LastFileEncoding() const { return lastFileEncoding_; }

private:
  std::unique_ptr<TAnsiStringsForWideStringsAdapter> ansiStrings_;
  TWdxFileEncoding lastFileEncoding_ = feUtf16LE;
};

class TWdxStringList : public TWdxStrings {
public:
  using TNotifyEvent = TEventHandler<void(TObject* sender)>;
  using TCompare = std::function<int(TWdxStringList& list, int index1, int index2)>;

  TWdxStringList() = default;
  ~TWdxStringList() override;
  const char* ClassName() const override { return "TWdxStringList"; }

  std::u16string Get(int index) const override;
  int GetCapacity() const override { return capacity_; }
  int GetCount() const override { return static_cast<int>(items_.size()); }
  TObject* GetObject(int index) const override;
  void Put(int index, const std::u16string& s) override;
  void PutObject(int index, TObject* obj) override;
  void SetCapacity(int newCapacity) override;
  void SetUpdateState(bool updating) override;
  int CompareStrings(std::u16string_view s1, std::u16string_view s2) const override;
  int Add(const std::u16string& s) override;
  int AddObject(const std::u16string& s, TObject* obj) override;
  void Clear() override;
  void Delete(int index) override;
  void Exchange(int index1, int index2) override;
  int IndexOf(std::u16string_view s) const override;
  int IndexOfName(std::u16string_view name) const override;
  void Insert(int index, const std::u16string& s) override;
  void InsertObject(int index, const std::u16string& s, TObject* obj) override;

  virtual void Changed();
  virtual void Changing();
  virtual void InsertItem(int index, const std::u16string& s, TObject* obj);
  virtual bool Find(std::u16string_view s, int& index) const;
  virtual void Sort();
  virtual void CustomSort(const TCompare& compare);

  bool Updating() const { return updating_; }
  // The list offers no sorted mode: it keeps the order items are put in,
  // and Sorted stays false.
  bool Sorted() const { return false; }
  // How Find treats equal items: dupIgnore, dupAccept or dupError; other
  // values are refused.
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates value);
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value) { caseSensitive_ = value; }
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

protected:
  // Raises EStringListError "List index out of bounds (%d)".
  [[noreturn]] static void indexError(int index);
  void checkIndex(int index) const;

private:
  struct Item {
    std::u16string s;
    TObject* obj = nullptr;
  };
  void grow();
  void quickSort(int l, int r, const TCompare& compare);
  // Changing, and whether the list is still there: a handler may free it,
  // and the change then ends without touching it.
  bool changingLeftTheList();
  std::vector<Item> items_;
  int capacity_ = 0;
  bool updating_ = false;
  TDuplicates duplicates_ = dupIgnore;
  bool caseSensitive_ = false;
  TLifeToken life_;
};
