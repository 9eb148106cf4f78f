#pragma once
// The object model, streams and lists that the library code builds on.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "platform/event_handler.h"
#include "platform/sysutils.h"

// ---------------------------------------------------------------------------
// Object model
// ---------------------------------------------------------------------------
class TObject {
public:
  virtual ~TObject() = default;
  // The class name that messages show ("Cannot assign a TFont to a TBitmap").
  virtual const char* ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
public:
  const char* ClassName() const override { return "TPersistent"; }
  // Copies from source; the base asks source->AssignTo(this) and raises
  // EConvertError "Cannot assign a %s to a %s" ("nil" for no source).
  virtual void Assign(const TPersistent* source);

protected:
  virtual void AssignTo(TPersistent* dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

enum TOperation { opInsert, opRemove };

// Owner-owned tree: a component created with an owner is freed by it.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  const char* ClassName() const override { return "TComponent"; }

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  // Asks to be told (Notification opRemove) when `c` is destroyed.
  void FreeNotification(TComponent* c);
  void RemoveFreeNotification(TComponent* c);
  std::string Name;
  int Tag = 0;
  bool Destroying() const { return destroying_; }

protected:
  virtual void Notification(TComponent* component, TOperation operation);

private:
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> notifies_;
  bool destroying_ = false;
};

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------
enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
inline constexpr int soFromBeginning = 0;
inline constexpr int soFromCurrent = 1;
inline constexpr int soFromEnd = 2;

class TStream : public TObject {
public:
  const char* ClassName() const override { return "TStream"; }
  // Read and Write return the number of bytes moved (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

  // Exactly `count` bytes or EReadError "Stream read error" / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from the source's position; count 0 copies the whole
  // source from its start. Returns the count copied.
  int64_t CopyFrom(TStream& source, int64_t count);

  template <typename T> T ReadValue() { T v; ReadBuffer(&v, sizeof v); return v; }
  template <typename T> void WriteValue(const T& v) { WriteBuffer(&v, sizeof v); }
};

enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

// A buffered file stream (decoders read small pieces). Share flags are ignored.
class TFileStream : public TStream {
public:
  // Raises EFOpenError / EFCreateError with the path and the system's message.
  TFileStream(const std::string& fileName, uint32_t mode);
  // Takes over an open read-write handle (closed with the stream); fileName
  // only names it in messages. A negative handle raises EFCreateError.
  struct TAdoptHandle {
    int Handle;
  };
  TFileStream(const std::string& fileName, TAdoptHandle handle);
  ~TFileStream() override;
  const char* ClassName() const override { return "TFileStream"; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override;
  void SetSize(int64_t newSize) override;
  const std::string& FileName() const { return fileName_; }
  int Handle() const { return fd_; }
  void Flush();
  // The system's error number of the first write the file refused (a full
  // disk, a quota), 0 while every write went through.
  int WriteErrorCode() const { return writeError_; }

private:
  void flushWrite();
  void dropRead();
  void noteWriteError(ssize_t written);
  std::string fileName_;
  int fd_ = -1;
  int writeError_ = 0;
  int64_t pos_ = 0;  // logical position
  std::vector<uint8_t> buf_;
  int64_t bufStart_ = 0;  // file offset of buf_[0]
  size_t bufLen_ = 0;     // valid read bytes in buf_
  size_t dirty_ = 0;      // pending write bytes in buf_
};

// Memory stream; TCustomMemoryStream can also look at memory it does not own.
class TCustomMemoryStream : public TStream {
public:
  const char* ClassName() const override { return "TCustomMemoryStream"; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // read-only view: 0
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override { return size_; }
  void* Memory() const { return data_; }
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);
  // Read-only view of external memory.
  void SetPointer(const void* data, int64_t size);

protected:
  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t pos_ = 0;
};

class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  const char* ClassName() const override { return "TMemoryStream"; }
  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;  // raises EOutOfMemory when impossible
  void Clear();
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  std::span<const uint8_t> Bytes() const { return {data_, static_cast<size_t>(size_)}; }

private:
  std::vector<uint8_t> storage_;
};

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------
class TList : public TObject {
public:
  const char* ClassName() const override { return "TList"; }
  int Count() const { return static_cast<int>(items_.size()); }
  void* Get(int index) const;  // EListError "List index out of bounds (%d)"
  void Put(int index, void* item);
  void* operator[](int index) const { return Get(index); }
  int Add(void* item);
  void Insert(int index, void* item);
  void Delete(int index);
  int Remove(void* item);
  int IndexOf(void* item) const;
  void Exchange(int a, int b);
  void Move(int from, int to);
  void Clear() { items_.clear(); }
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }
  void Sort(const std::function<int(void*, void*)>& compare);
  std::vector<void*>& Items() { return items_; }

private:
  std::vector<void*> items_;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// 8-bit string list with objects and name=value access.
class TStringList : public TPersistent {
public:
  const char* ClassName() const override { return "TStringList"; }
  void Assign(const TPersistent* source) override;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Get(int index) const;  // EStringListError on a bad index
  void Put(int index, const std::string& s);
  const std::string& operator[](int index) const { return Get(index); }
  TObject* GetObject(int index) const;
  void PutObject(int index, TObject* obj);
  int Add(const std::string& s);
  int AddObject(const std::string& s, TObject* obj);
  void Insert(int index, const std::string& s);
  void InsertObject(int index, const std::string& s, TObject* obj);
  void Delete(int index);
  void Clear();
  void Exchange(int a, int b);
  int IndexOf(const std::string& s) const;
  int IndexOfName(const std::string& name) const;
  int IndexOfObject(TObject* obj) const;
  // Binary search on a sorted list; returns whether found and the index (or
  // insertion point).
  bool Find(const std::string& s, int& index) const;
  void Sort();
  void CustomSort(const std::function<int(TStringList&, int, int)>& compare);

  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  std::string Values(const std::string& name) const;
  void SetValue(const std::string& name, const std::string& value);

  std::string Text() const;  // lines joined with "\n" after each
  void SetText(std::string_view text);  // splits at CR, LF or CR LF
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates value) { duplicates_ = value; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value);
  char NameValueSeparator() const { return nameValueSeparator_; }
  void SetNameValueSeparator(char c) { nameValueSeparator_ = c; }
  // Whether the list frees the objects of the items it deletes and holds at its end.
  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool value) { ownsObjects_ = value; }
  ~TStringList() override;

private:
  int compare(const std::string& a, const std::string& b) const;
  struct Item { std::string s; TObject* obj = nullptr; };
  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
  char nameValueSeparator_ = '=';
  bool ownsObjects_ = false;
};

// ---------------------------------------------------------------------------
// Threads and locks
// ---------------------------------------------------------------------------
class TCriticalSection {
public:
  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }
  bool TryEnter() { return m_.try_lock(); }
  // Usable with std::lock_guard.
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

private:
  std::recursive_mutex m_;
};

class TThread : public TObject {
public:
  // Start() runs Execute; derived classes call WaitFor() in their destructor.
  explicit TThread(bool createSuspended);
  ~TThread() override;  // terminates and waits
  const char* ClassName() const override { return "TThread"; }
  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  int WaitFor();
  bool Finished() const { return finished_; }
  int ReturnValue = 0;
  TEventHandler<void(TThread*)> OnTerminate;

protected:
  virtual void Execute() = 0;

private:
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
};

int InterlockedIncrement(std::atomic<int>& v);
int InterlockedDecrement(std::atomic<int>& v);
