/*
 * Walks a folder tree from a root and collects the files and folders that meet two sets of
 * criteria. Search clears the old results and starts EnumFiles, which lets scanFolder handle one
 * folder and then calls itself for the sub-folders noted there. An entry passes DoCheckDir or
 * DoCheckFile, where an OnCheck handler takes the place of TFsSearchParams::Check, and then
 * DoFindDir or DoFindFile, which count, store and report it. Handlers may free the search object,
 * so the walk holds a weak token of life_ and tests it before touching a member again.
 */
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
  // WideCharUpper takes one 16-bit unit, so code points above U+FFFF are left out: cut to 16 bits,
  // U+10428 would turn into the unrelated U+0428. The surrogate range is left as it is too.
  for (char32_t& c : cps)
    if (c < 0xD800 || (c > 0xDFFF && c <= 0xFFFF)) c = WideCharUpper(static_cast<char16_t>(c));
  return cps;
}


// Two-second steps of the DOS date-time, as file times are compared.
TDateTime dosBound(TDateTime value) {
  // The value goes to the packed DOS form and back, which drops whatever that form cannot hold; a
  // date it cannot express fails here and raises EConvertError.
  TDateTime out;
  if (!TryDosDateToDateTime(DateTimeToDosDate(value), out))
    throw EConvertError(Format("Invalid date for a search bound: %g", value));
  return out;
}

// Both dates start with this value, and DefineProperties takes it to mean "not set" and leaves the
// property out.
constexpr TDateTime kDosEpoch = 29221;  // 1 January 1980

[[noreturn]] void invalidPropertyValue() { throw EReadError("Invalid property value"); }

int64_t integerValue(const TWdxStreamValue& value) {
  if (value.Kind != TWdxStreamValue::vaInteger) invalidPropertyValue();
  return value.Integer;
}

TDateTime dateValue(const TWdxStreamValue& value) {
  // An integer is taken as a whole day number, so 29221 reads as midnight of 1 January 1980; kinds
  // other than float and integer raise EReadError.
  if (value.Kind == TWdxStreamValue::vaFloat) return value.Float;
  return static_cast<TDateTime>(integerValue(value));
}

TWdxStreamValue integerStreamValue(uint32_t v) {
  TWdxStreamValue out;
  out.Kind = TWdxStreamValue::vaInteger;
  // A mask with its top bit set is stored as a negative number; the readers cast back to uint32_t,
  // so 0x80000000 comes back unchanged.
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
  // A null source or one of another type gives a null cast and is left to the base class. The
  // masks can be copied without the setters because the source already keeps them apart.
  if (auto* a = dynamic_cast<const TFsSearchAttributes*>(source)) {
    includeAttr_ = a->includeAttr_;
    excludeAttr_ = a->excludeAttr_;
    return;
  }
  TPersistent::Assign(source);
}

// With several bits in attr, a single one found in a mask decides the answer, and the include mask
// is asked first.
TFsAttrFlagKind TFsSearchAttributes::GetFlag(uint32_t attr) const {
  if (includeAttr_ & attr) return tsMustBeSet;
  if (excludeAttr_ & attr) return tsMustBeUnSet;
  return tsDontCare;
}

void TFsSearchAttributes::SetFlag(uint32_t attr, TFsAttrFlagKind kind) {
  // Clearing the bits in both masks first keeps the masks apart and is all that tsDontCare needs.
  includeAttr_ &= ~attr;
  excludeAttr_ &= ~attr;
  if (kind == tsMustBeSet) includeAttr_ |= attr;
  if (kind == tsMustBeUnSet) excludeAttr_ |= attr;
}

// A bit in both masks could never be met and would read as "must be set".
void TFsSearchAttributes::SetIncludeAttr(uint32_t mask) {
  includeAttr_ = mask;
  excludeAttr_ &= ~mask;
}

// The mirror of SetIncludeAttr: the later call wins. When a stream gives the same bit to both
// properties, it ends up in the mask that is read last.
void TFsSearchAttributes::SetExcludeAttr(uint32_t mask) {
  excludeAttr_ = mask;
  includeAttr_ &= ~mask;
}

void TFsSearchAttributes::DefineProperties(TWdxFiler& filer) {
  const auto* ancestor = dynamic_cast<const TFsSearchAttributes*>(filer.Ancestor());
  const uint32_t include = ancestor ? ancestor->includeAttr_ : 0, exclude = ancestor ? ancestor->excludeAttr_ : 0;
  filer.DefineProperty(
      "IncludeAttr", [this](const TWdxStreamValue& v) { SetIncludeAttr(static_cast<uint32_t>(integerValue(v))); },
      [this] { return integerStreamValue(includeAttr_); }, includeAttr_ != include);
  filer.DefineProperty(
      "ExcludeAttr", [this](const TWdxStreamValue& v) { SetExcludeAttr(static_cast<uint32_t>(integerValue(v))); },
      [this] { return integerStreamValue(excludeAttr_); }, excludeAttr_ != exclude);
}

// ---------------------------------------------------------------------------
// TFsSearchParams
// ---------------------------------------------------------------------------
TFsSearchParams::TFsSearchParams()
    : lastChangeAfter_(kDosEpoch), lastChangeBefore_(kDosEpoch), afterBound_(kDosEpoch), beforeBound_(kDosEpoch) {}

void TFsSearchParams::Assign(const TPersistent* source) {
  if (auto* p = dynamic_cast<const TFsSearchParams*>(source)) {
    attributes_.Assign(&p->attributes_);
    searchTypes_ = p->searchTypes_;
    minSize_ = p->minSize_;
    maxSize_ = p->maxSize_;
    lastChangeAfter_ = p->lastChangeAfter_;
    lastChangeBefore_ = p->lastChangeBefore_;
    // The rounded bounds are copied along with the dates they come from, since Check compares with
    // the bounds alone.
    afterBound_ = p->afterBound_;
    beforeBound_ = p->beforeBound_;
    fileMasks_.Assign(&p->fileMasks_);
    return;
  }
  TPersistent::Assign(source);
}

void TFsSearchParams::SetSearchTypes(TFsSearchTypes value) {
  searchTypes_ = value & (stAttribute | stFileMask | stFileMaskCaseSensitive | stLastChangeAfter |
                          stLastChangeBefore | stMaxSize | stMinSize);
}

void TFsSearchParams::SetLastChangeAfter(TDateTime value) {
  // The bound is worked out first because dosBound may throw; a refused date then leaves both the
  // old date and the old bound in place.
  afterBound_ = dosBound(value);
  lastChangeAfter_ = value;
}

void TFsSearchParams::SetLastChangeBefore(TDateTime value) {
  beforeBound_ = dosBound(value);
  lastChangeBefore_ = value;
}

// What is written is the date as it was set, not the rounded bound; reading goes through the
// setter, which derives the bound again and can raise EConvertError.
void TFsSearchParams::DefineProperties(TWdxFiler& filer) {
  filer.DefineProperty(
      "LastChangeAfter", [this](const TWdxStreamValue& v) { SetLastChangeAfter(dateValue(v)); },
      [this] { return dateStreamValue(lastChangeAfter_); }, lastChangeAfter_ != kDosEpoch);
  filer.DefineProperty(
      "LastChangeBefore", [this](const TWdxStreamValue& v) { SetLastChangeBefore(dateValue(v)); },
      [this] { return dateStreamValue(lastChangeBefore_); }, lastChangeBefore_ != kDosEpoch);
}

// The selected criteria are joined by "and", so the first one that fails settles the result. With
// no bits in searchTypes_ each entry passes. The name masks come last, as they need conversions of
// the name and the masks.
bool TFsSearchParams::Check(const TFsFindData& data) const {
  if (searchTypes_ & stAttribute) {
    if ((data.Attributes & attributes_.ExcludeAttr()) != 0) return false;
    // All included bits must be present: with an include mask of 0x3, an entry with 0x2 fails
    // although one bit matches.
    if ((data.Attributes & attributes_.IncludeAttr()) != attributes_.IncludeAttr()) return false;
  }
  // The limits themselves still pass: with a minimum of 100, a size of 100 is accepted and 99 is
  // not. The same holds for the maximum and for the two date bounds.
  if ((searchTypes_ & stMinSize) && data.Size < minSize_) return false;
  if ((searchTypes_ & stMaxSize) && data.Size > maxSize_) return false;
  if ((searchTypes_ & stLastChangeAfter) && data.LastWriteTime < afterBound_) return false;
  if ((searchTypes_ & stLastChangeBefore) && data.LastWriteTime > beforeBound_) return false;
  // One matching mask is enough, and an empty list accepts each name. stFileMaskCaseSensitive has
  // no effect without stFileMask, as it merely picks how name and mask are converted.
  if ((searchTypes_ & stFileMask) && fileMasks_.Count() > 0) {
    const bool exact = (searchTypes_ & stFileMaskCaseSensitive) != 0;
    const std::u32string name = exact ? FileNameCodePoints(data.Name) : upperName(data.Name);
    for (int i = 0; i < fileMasks_.Count(); ++i) {
      const std::u32string mask = exact ? FileNameCodePoints(fileMasks_.Get(i)) : upperName(fileMasks_.Get(i));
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
  options_ = options & (soAllowDuplicates | soCheckRootDirValid | soExcludeFilesInRootDir | soOwnerData |
                        soSearchDirs | soSearchFiles | soSorted | soStripDirs | soIncludeSystemHiddenDirs |
                        soIncludeSystemHiddenFiles);
  const TDuplicates dup = (options & soAllowDuplicates) ? dupAccept : dupIgnore;
  // The lists follow the new options at once. Nothing holds back a call from a handler during a
  // search, and the walk reads options_ afresh for its entries.
  files_.SetDuplicates(dup);
  directories_.SetDuplicates(dup);
  files_.SetSorted((options & soSorted) != 0);
  directories_.SetSorted((options & soSorted) != 0);
}

void TFsSearchFiles::SetDirOption(TFsDirOption value) {
  // A number cast to the enum can lie outside its names, hence the test as int. A refused value
  // leaves the former setting.
  const int v = static_cast<int>(value);
  if (v >= doExcludeSubDirs && v <= doExcludeCompleteInvalidDirs) dirOption_ = value;
}

void TFsSearchFiles::SetRecurseDepth(int value) {
  if (value >= 0) recurseDepth_ = value;
}

void TFsSearchFiles::SetErrorResponse(TFsErrorResponse value) {
  const int v = static_cast<int>(value);
  if (v >= erAbort && v <= erRaise) errorResponse_ = value;
}

bool TFsSearchFiles::Search() {
  // A handler that calls Search again gets false here, before ResetSearch could wipe the results
  // and the folder stack of the running walk.
  if (searching_) return false;
  ResetSearch();
  searching_ = true;
  const std::weak_ptr<void> life = life_.Weak();
  try {
    bool searchRoot = (options_ & soExcludeFilesInRootDir) == 0;
    if (searchRoot && (options_ & soCheckRootDirValid)) {
      // The root is judged by its name and the directory bit alone; its size and date stay 0 for
      // the criteria and for OnCheck.
      TFsFindData root;
      root.Name = ExtractFileName(ExcludeTrailingPathDelimiter(rootDirectory_));
      root.Attributes = faDirectory;
      searchRoot = DoCheckDir(root);
      if (life.expired()) return false;
    }
    // Without the root's own entries there is nothing to find when sub-folders are excluded, and
    // in the doExcludeCompleteInvalidDirs mode with soCheckRootDirValid the whole tree is left
    // out. Both count as a completed search with no results. In the other cases the walk still
    // passes through the root to reach its sub-folders.
    if (!searchRoot && (dirOption_ == doExcludeSubDirs ||
                        (dirOption_ == doExcludeCompleteInvalidDirs && (options_ & soCheckRootDirValid)))) {
      searching_ = false;
      return true;
    }
    const bool result = EnumFiles(rootDirectory_, searchRoot, 0);
    if (life.expired()) return false;  // a handler freed the search
    searching_ = false;
    return result;
  } catch (...) {
    // If the flag stayed set after an exception, later calls of Search would all return false. The
    // object may already be gone here, so the token is asked first.
    if (!life.expired()) searching_ = false;
    throw;
  }
}

void TFsSearchFiles::ResetSearch() {
  fileCount_ = 0;
  dirCount_ = 0;
  totalFileSize_ = 0;
  files_.Clear();
  directories_.Clear();
  openFolders_.clear();
  // An Abort from before the search is forgotten here; it has to come while the search runs.
  aborting_ = false;
}

// Searches one folder and then its sub-folders; depth is 0 for the root. With searchFiles false
// the entries are not reported, but the way down stays open. False ends the whole walk, as the
// callers pass it straight up.
bool TFsSearchFiles::EnumFiles(const std::string& folder, bool searchFiles, int depth) {
  // An empty folder is the current one; its entries keep bare names.
  const std::string dir = folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder);
  // Folder links are followed, so a link to the folder itself or to one
  // above it would make the walk endless (and list the same files again
  // under ever longer paths): such a folder is not entered.
  struct stat st{};
  // stat follows links, so a link and its target give the same pair. If it fails, the folder is
  // not recorded and scanFolder meets the error itself.
  const bool known = ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0;
  const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  // Skipping is no failure, hence true. Only the folders on the current path are compared: with
  // "/a/b/up" linking to "/a", "up" is skipped, while two sibling links to one folder outside the
  // path are both searched.
  if (known && std::find(openFolders_.begin(), openFolders_.end(), id) != openFolders_.end()) return true;
  struct OpenFolder {
    std::vector<std::pair<uint64_t, uint64_t>>& open;
    bool pushed;
    std::weak_ptr<void> life;  // a handler may have freed the search
    // Takes the folder off the stack on every way out, exceptions included. If the search was
    // freed, the vector went with it and must not be touched.
    ~OpenFolder() {
      if (pushed && !life.expired()) open.pop_back();
    }
  } openFolder{openFolders_, known, life_.Weak()};
  if (known) openFolders_.push_back(id);
  std::vector<std::pair<std::string, bool>> subDirs;
  int error = 0;
  // A handler may free the search: nothing of it is touched after that.
  const std::weak_ptr<void>& life = openFolder.life;
  // The order of the tests matters: HandleError is a member call and must not be reached once the
  // object is gone.
  if (!scanFolder(dir, searchFiles, subDirs, error) && (life.expired() || !HandleError(dir, error))) return false;
  if (life.expired()) return false;
  // With a limit of 1, the root at depth 0 enters its sub-folders (1 <= 1), but these do not enter
  // theirs (2 > 1). Sub-folders wait until the folder itself is done, so its own files are
  // reported before deeper ones.
  if (recurseDepth_ == 0 || depth + 1 <= recurseDepth_) {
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
  // Cleared so that an older errno cannot be taken for the cause of a failure.
  errno = 0;
  if (!ListDirectory(dir.empty() ? std::string(".") : dir, entries)) {
    error = errno;
    // A folder that is missing, is no folder or may not be read counts as empty: the walk goes on,
    // and neither OnError nor the error response comes into play. This holds for the root too, so
    // a missing root gives true and no results. Other errors go to HandleError.
    return error == ENOENT || error == ENOTDIR || error == EACCES;
  }
  // Name order, letter case ignored, ties by byte order.
  std::vector<std::pair<std::u32string, size_t>> order;
  order.reserve(entries.size());
  // The upper-cased keys are made once per entry instead of in each comparison; the index leads
  // back to the entry. "a.txt" and "A.txt" share a key, and byte order then puts "A.txt" first.
  for (size_t i = 0; i < entries.size(); ++i) order.emplace_back(upperName(entries[i].Name), i);
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].Name < entries[b.second].Name;
  });
  // The write test costs a system call per entry, so it is made only if a criteria set selects
  // stAttribute. Without that, an OnCheck handler never sees faReadOnly.
  const bool wantAttributes = ((fileParams_.SearchTypes() | dirParams_.SearchTypes()) & stAttribute) != 0;
  for (const auto& [key, index] : order) {
    // The flag is looked at before each entry, so an Abort from a handler lets the current entry
    // finish. The false returned here ends the walk, because HandleError refuses to go on while
    // aborting_ is set.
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
    // faNormal stands for "no other bit", so a folder, which has faDirectory, never carries it.
    if (data.Attributes == 0) data.Attributes = faNormal;
    const bool hiddenSystem = (data.Attributes & (faHidden | faSysFile)) == (faHidden | faSysFile);
    if (e.IsDir) {
      if (hiddenSystem && !(options_ & soIncludeSystemHiddenDirs)) continue;
      // In these two modes the check decides only whether a folder is reported, not whether it is
      // entered: doIncludeSubDirs enters rejected folders as well.
      if (dirOption_ == doExcludeSubDirs || dirOption_ == doIncludeSubDirs) {
        if (searchFiles && (options_ & soSearchDirs)) {
          const bool found = DoCheckDir(data);
          if (gone()) return false;
          if (found) DoFindDir(dir, data);
          if (gone()) return false;
        }
        if (dirOption_ == doIncludeSubDirs) subDirs.emplace_back(e.Name, true);
      } else {
        const bool valid = DoCheckDir(data);
        if (gone()) return false;
        if (valid && searchFiles && (options_ & soSearchDirs)) DoFindDir(dir, data);
        if (gone()) return false;
        // The result of the check becomes searchFiles for the sub-folder. doExcludeInvalidDirs
        // still enters a rejected folder, without reporting its entries, because valid folders may
        // lie below it; doExcludeCompleteInvalidDirs drops the whole branch.
        if (valid || dirOption_ == doExcludeInvalidDirs) subDirs.emplace_back(e.Name, valid);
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
  // Counter and total grow even if soOwnerData keeps the name out of the list, so they do not
  // depend on the list's length.
  ++fileCount_;
  totalFileSize_ += data.Size;
  const std::string text = (options_ & soStripDirs) ? data.Name : folder + data.Name;
  if (!(options_ & soOwnerData)) files_.Add(text);
  // The handler comes last: it may free the search, and no member is used after it. By then it can
  // already see the new count and list.
  if (OnFindFile) OnFindFile(*this, text);
}

void TFsSearchFiles::DoFindDir(const std::string& folder, const TFsFindData& data) {
  ++dirCount_;
  totalFileSize_ += data.Size;
  // The folder is empty or already ends in a delimiter, so "/pics/" and "old" simply join to
  // "/pics/old".
  const std::string text = (options_ & soStripDirs) ? data.Name : folder + data.Name;
  if (!(options_ & soOwnerData)) directories_.Add(text);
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
  // A handler replaces the criteria altogether; dirParams_ is not asked as well.
  return OnCheck ? OnCheck(*this, data, true) : dirParams_.Check(data);
}

bool TFsSearchFiles::DoCheckFile(const TFsFindData& data) {
  if ((data.Attributes & (faHidden | faSysFile)) == (faHidden | faSysFile) &&
      !(options_ & soIncludeSystemHiddenFiles))
    return false;
  return OnCheck ? OnCheck(*this, data, false) : fileParams_.Check(data);
}

bool TFsSearchFiles::HandleError(const std::string& folder, int error) {
  if (aborting_) return false;
  // The error response gives the default and the handler has the last word: it can stop an ignored
  // error or carry on after one that would abort or raise. With erRaise the exception comes only
  // if goOn is still false afterwards.
  bool goOn = errorResponse_ == erIgnore;
  if (OnError) {
    const std::weak_ptr<void> life = life_.Weak();
    OnError(*this, folder, goOn);
    if (life.expired()) return false;  // the handler freed the search
  }
  if (errorResponse_ == erRaise && !goOn) throw EOSError(SysErrorMessage(error));
  return goOn;
}
