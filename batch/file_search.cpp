#include "batch/file_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/files.h"
#include "unicode/utility.h"
#include "unicode/wide_runtime.h"

namespace {
// A name or mask by code point, upper-cased; bytes that are no UTF-8 stay
// bytes of their own and match only themselves.
std::u32string upperName(std::string_view s) {
  std::u32string cps = FileNameCodePoints(s);
  for (char32_t& c : cps)
    if (c < 0xD800 || (c > 0xDFFF && c <= 0xFFFF)) c = WideCharUpper(static_cast<char16_t>(c));
  return cps;
}


// Two-second steps of the DOS date-time, as file times are compared.
TDateTime dosBound(TDateTime value) {
  TDateTime out;
  if (!TryDosDateToDateTime(DateTimeToDosDate(value), out))
    throw EConvertError(Format("Invalid date for a search bound: %g", value));
  return out;
}

constexpr TDateTime kDosEpoch = 29221;  // 1 January 1980

[[noreturn]] void invalidPropertyValue() { throw EReadError("Invalid property value"); }

int64_t integerValue(const TWdxStreamValue& value) {
  if (value.Kind != TWdxStreamValue::vaInteger) invalidPropertyValue();
  return value.Integer;
}

TDateTime dateValue(const TWdxStreamValue& value) {
  if (value.Kind == TWdxStreamValue::vaFloat) return value.Float;
  return static_cast<TDateTime>(integerValue(value));
}

TWdxStreamValue integerStreamValue(uint32_t v) {
  TWdxStreamValue out;
  out.Kind = TWdxStreamValue::vaInteger;
  out.Integer = static_cast<int32_t>(v);
  return out;
}

TWdxStreamValue dateStreamValue(TDateTime v) {
  TWdxStreamValue out;
  out.Kind = TWdxStreamValue::vaFloat;
  out.Float = v;
  return out;
}
}  // namespace

// ---------------------------------------------------------------------------
// TFsSearchAttributes
// ---------------------------------------------------------------------------
void TFsSearchAttributes::Assign(const TPersistent* source) {
  if (auto* a = dynamic_cast<const TFsSearchAttributes*>(source)) {
    IncludeAttr = a->IncludeAttr;
    ExcludeAttr = a->ExcludeAttr;
    return;
  }
  TPersistent::Assign(source);
}

TFsAttrFlagKind TFsSearchAttributes::GetFlag(uint32_t attr) const {
  if (IncludeAttr & attr) return tsMustBeSet;
  if (ExcludeAttr & attr) return tsMustBeUnSet;
  return tsDontCare;
}

void TFsSearchAttributes::SetFlag(uint32_t attr, TFsAttrFlagKind kind) {
  IncludeAttr &= ~attr;
  ExcludeAttr &= ~attr;
  if (kind == tsMustBeSet) IncludeAttr |= attr;
  if (kind == tsMustBeUnSet) ExcludeAttr |= attr;
}

void TFsSearchAttributes::DefineProperties(TWdxFiler& filer) {
  const auto* ancestor = dynamic_cast<const TFsSearchAttributes*>(filer.Ancestor());
  const uint32_t include = ancestor ? ancestor->IncludeAttr : 0, exclude = ancestor ? ancestor->ExcludeAttr : 0;
  filer.DefineProperty(
      "IncludeAttr", [this](const TWdxStreamValue& v) { IncludeAttr = static_cast<uint32_t>(integerValue(v)); },
      [this] { return integerStreamValue(IncludeAttr); }, IncludeAttr != include);
  filer.DefineProperty(
      "ExcludeAttr", [this](const TWdxStreamValue& v) { ExcludeAttr = static_cast<uint32_t>(integerValue(v)); },
      [this] { return integerStreamValue(ExcludeAttr); }, ExcludeAttr != exclude);
}

// ---------------------------------------------------------------------------
// TFsSearchParams
// ---------------------------------------------------------------------------
TFsSearchParams::TFsSearchParams()
    : lastChangeAfter_(kDosEpoch), lastChangeBefore_(kDosEpoch), afterBound_(kDosEpoch), beforeBound_(kDosEpoch) {}

void TFsSearchParams::Assign(const TPersistent* source) {
  if (auto* p = dynamic_cast<const TFsSearchParams*>(source)) {
    Attributes.Assign(&p->Attributes);
    SearchTypes = p->SearchTypes;
    MinSize = p->MinSize;
    MaxSize = p->MaxSize;
    lastChangeAfter_ = p->lastChangeAfter_;
    lastChangeBefore_ = p->lastChangeBefore_;
    afterBound_ = p->afterBound_;
    beforeBound_ = p->beforeBound_;
    FileMasks.Assign(&p->FileMasks);
    return;
  }
  TPersistent::Assign(source);
}

void TFsSearchParams::SetLastChangeAfter(TDateTime value) {
  afterBound_ = dosBound(value);
  lastChangeAfter_ = value;
}

void TFsSearchParams::SetLastChangeBefore(TDateTime value) {
  beforeBound_ = dosBound(value);
  lastChangeBefore_ = value;
}

void TFsSearchParams::DefineProperties(TWdxFiler& filer) {
  filer.DefineProperty(
      "LastChangeAfter", [this](const TWdxStreamValue& v) { SetLastChangeAfter(dateValue(v)); },
      [this] { return dateStreamValue(lastChangeAfter_); }, lastChangeAfter_ != kDosEpoch);
  filer.DefineProperty(
      "LastChangeBefore", [this](const TWdxStreamValue& v) { SetLastChangeBefore(dateValue(v)); },
      [this] { return dateStreamValue(lastChangeBefore_); }, lastChangeBefore_ != kDosEpoch);
}

bool TFsSearchParams::Check(const TFsFindData& data) const {
  if (SearchTypes & stAttribute) {
    if ((data.Attributes & Attributes.ExcludeAttr) != 0) return false;
    if ((data.Attributes & Attributes.IncludeAttr) != Attributes.IncludeAttr) return false;
  }
  if ((SearchTypes & stMinSize) && data.Size < MinSize) return false;
  if ((SearchTypes & stMaxSize) && data.Size > MaxSize) return false;
  if ((SearchTypes & stLastChangeAfter) && data.LastWriteTime < afterBound_) return false;
  if ((SearchTypes & stLastChangeBefore) && data.LastWriteTime > beforeBound_) return false;
  if ((SearchTypes & stFileMask) && FileMasks.Count() > 0) {
    const bool exact = (SearchTypes & stFileMaskCaseSensitive) != 0;
    const std::u32string name = exact ? FileNameCodePoints(data.Name) : upperName(data.Name);
    for (int i = 0; i < FileMasks.Count(); ++i) {
      const std::u32string mask = exact ? FileNameCodePoints(FileMasks.Get(i)) : upperName(FileMasks.Get(i));
      if (WildcardMatch(mask, name, 1)) return true;
    }
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TFsSearchFiles
// ---------------------------------------------------------------------------
TFsSearchFiles::TFsSearchFiles(TComponent* owner) : TFsComponent(owner) { SetOptions(soSearchFiles); }

void TFsSearchFiles::SetOptions(TFsSearchOptions options) {
  options_ = options;
  const TDuplicates dup = (options & soAllowDuplicates) ? dupAccept : dupIgnore;
  Files.Duplicates = dup;
  Directories.Duplicates = dup;
  Files.SetSorted((options & soSorted) != 0);
  Directories.SetSorted((options & soSorted) != 0);
}

bool TFsSearchFiles::Search() {
  if (searching_) return false;
  ResetSearch();
  searching_ = true;
  const std::weak_ptr<void> life = life_.Weak();
  try {
    bool searchRoot = (options_ & soExcludeFilesInRootDir) == 0;
    if (searchRoot && (options_ & soCheckRootDirValid)) {
      TFsFindData root;
      root.Name = ExtractFileName(ExcludeTrailingPathDelimiter(RootDirectory));
      root.Attributes = faDirectory;
      searchRoot = DoCheckDir(root);
      if (life.expired()) return false;
    }
    if (!searchRoot && (DirOption == doExcludeSubDirs ||
                        (DirOption == doExcludeCompleteInvalidDirs && (options_ & soCheckRootDirValid)))) {
      searching_ = false;
      return true;
    }
    const bool result = EnumFiles(RootDirectory, searchRoot, 0);
    if (life.expired()) return false;  // a handler freed the search
    searching_ = false;
    return result;
  } catch (...) {
    if (!life.expired()) searching_ = false;
    throw;
  }
}

void TFsSearchFiles::ResetSearch() {
  FileCount = 0;
  DirCount = 0;
  TotalFileSize = 0;
  Files.Clear();
  Directories.Clear();
  openFolders_.clear();
  aborting_ = false;
}

bool TFsSearchFiles::EnumFiles(const std::string& folder, bool searchFiles, int depth) {
  // An empty folder is the current one; its entries keep bare names.
  const std::string dir = folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder);
  // Folder links are followed, so a link to the folder itself or to one
  // above it would make the walk endless (and list the same files again
  // under ever longer paths): such a folder is not entered.
  struct stat st{};
  const bool known = ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0;
  const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (known && std::find(openFolders_.begin(), openFolders_.end(), id) != openFolders_.end()) return true;
  struct OpenFolder {
    std::vector<std::pair<uint64_t, uint64_t>>& open;
    bool pushed;
    std::weak_ptr<void> life;  // a handler may have freed the search
    ~OpenFolder() {
      if (pushed && !life.expired()) open.pop_back();
    }
  } openFolder{openFolders_, known, life_.Weak()};
  if (known) openFolders_.push_back(id);
  std::vector<std::pair<std::string, bool>> subDirs;
  int error = 0;
  // A handler may free the search: nothing of it is touched after that.
  const std::weak_ptr<void>& life = openFolder.life;
  if (!scanFolder(dir, searchFiles, subDirs, error) && (life.expired() || !HandleError(dir, error))) return false;
  if (life.expired()) return false;
  if (RecurseDepth == 0 || depth + 1 <= RecurseDepth) {
    for (const auto& [name, searchThere] : subDirs)
      if (!EnumFiles(dir + name, searchThere, depth + 1)) return false;
  }
  return true;
}

bool TFsSearchFiles::scanFolder(const std::string& dir, bool searchFiles,
                                std::vector<std::pair<std::string, bool>>& subDirs, int& error) {
  // Each handler may free the search: it then ends, touching nothing of it.
  const std::weak_ptr<void> life = life_.Weak();
  auto gone = [&life] { return life.expired(); };
  DoBeginScanDir(dir);
  if (gone()) return false;
  std::vector<TDirEntry> entries;
  errno = 0;
  if (!ListDirectory(dir.empty() ? std::string(".") : dir, entries)) {
    error = errno;
    return error == ENOENT || error == ENOTDIR || error == EACCES;
  }
  // Name order, letter case ignored, ties by byte order.
  std::vector<std::pair<std::u32string, size_t>> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order.emplace_back(upperName(entries[i].Name), i);
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].Name < entries[b.second].Name;
  });
  const bool wantAttributes = ((FileParams.SearchTypes | DirParams.SearchTypes) & stAttribute) != 0;
  for (const auto& [key, index] : order) {
    if (aborting_) {
      DoAbort();
      return false;
    }
    const TDirEntry& e = entries[index];
    TFsFindData data;
    data.Name = e.Name;
    // A folder has no size of its own here (the bytes the system gives are
    // its listing's), so folders found add nothing to the total of files.
    data.Size = !e.IsDir && e.Size > 0 ? static_cast<uint64_t>(e.Size) : 0;
    data.LastWriteTime = e.Modified;
    if (e.IsDir) data.Attributes |= faDirectory;
    if (e.IsHidden) data.Attributes |= faHidden;
    if (wantAttributes && ::access((dir.empty() ? e.Name : dir + e.Name).c_str(), W_OK) != 0)
      data.Attributes |= faReadOnly;
    if (data.Attributes == 0) data.Attributes = faNormal;
    const bool hiddenSystem = (data.Attributes & (faHidden | faSysFile)) == (faHidden | faSysFile);
    if (e.IsDir) {
      if (hiddenSystem && !(options_ & soIncludeSystemHiddenDirs)) continue;
      if (DirOption == doExcludeSubDirs || DirOption == doIncludeSubDirs) {
        if (searchFiles && (options_ & soSearchDirs)) {
          const bool found = DoCheckDir(data);
          if (gone()) return false;
          if (found) DoFindDir(dir, data);
          if (gone()) return false;
        }
        if (DirOption == doIncludeSubDirs) subDirs.emplace_back(e.Name, true);
      } else {
        const bool valid = DoCheckDir(data);
        if (gone()) return false;
        if (valid && searchFiles && (options_ & soSearchDirs)) DoFindDir(dir, data);
        if (gone()) return false;
        if (valid || DirOption == doExcludeInvalidDirs) subDirs.emplace_back(e.Name, valid);
      }
    } else if (searchFiles && (options_ & soSearchFiles)) {
      const bool found = DoCheckFile(data);
      if (gone()) return false;
      if (found) DoFindFile(dir, data);
      if (gone()) return false;
    }
  }
  return true;
}

void TFsSearchFiles::DoBeginScanDir(const std::string& folder) {
  if (OnBeginScanDir) OnBeginScanDir(*this, folder);
}

void TFsSearchFiles::DoFindFile(const std::string& folder, const TFsFindData& data) {
  ++FileCount;
  TotalFileSize += data.Size;
  const std::string text = (options_ & soStripDirs) ? data.Name : folder + data.Name;
  if (!(options_ & soOwnerData)) Files.Add(text);
  if (OnFindFile) OnFindFile(*this, text);
}

void TFsSearchFiles::DoFindDir(const std::string& folder, const TFsFindData& data) {
  ++DirCount;
  TotalFileSize += data.Size;
  const std::string text = (options_ & soStripDirs) ? data.Name : folder + data.Name;
  if (!(options_ & soOwnerData)) Directories.Add(text);
  if (OnFindDirectory) OnFindDirectory(*this, text);
}

void TFsSearchFiles::DoAbort() {
  if (OnAbort) OnAbort(*this);
}

void TFsSearchFiles::DoProgress() {
  if (OnProgress) OnProgress(*this);
}

bool TFsSearchFiles::DoCheckDir(const TFsFindData& data) {
  if ((data.Attributes & (faHidden | faSysFile)) == (faHidden | faSysFile) &&
      !(options_ & soIncludeSystemHiddenDirs))
    return false;
  return OnCheck ? OnCheck(*this, data, true) : DirParams.Check(data);
}

bool TFsSearchFiles::DoCheckFile(const TFsFindData& data) {
  if ((data.Attributes & (faHidden | faSysFile)) == (faHidden | faSysFile) &&
      !(options_ & soIncludeSystemHiddenFiles))
    return false;
  return OnCheck ? OnCheck(*this, data, false) : FileParams.Check(data);
}

bool TFsSearchFiles::HandleError(const std::string& folder, int error) {
  if (aborting_) return false;
  bool goOn = ErrorResponse == erIgnore;
  if (OnError) {
    const std::weak_ptr<void> life = life_.Weak();
    OnError(*this, folder, goOn);
    if (life.expired()) return false;  // the handler freed the search
  }
  if (ErrorResponse == erRaise && !goOn) throw EOSError(SysErrorMessage(error));
  return goOn;
}
