#pragma once
// Lists the files (and optionally folders) below a root folder that meet a
// set of criteria: file masks, attributes, sizes and last-change bounds.
// Entries of each folder are taken in name order (case ignored, ties by byte
// order), so lists and the counters built from them are reproducible.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_handler.h"
#include "platform/classes.h"
#include "platform/keep_alive.h"
#include "unicode/component_streams.h"

// File attribute bits as the criteria name them. On this system "hidden"
// means a name starting with "."; nothing is a system file.
enum : uint32_t {
  faReadOnly = 0x0001,
  faHidden = 0x0002,
  faSysFile = 0x0004,
  faDirectory = 0x0010,
  faArchive = 0x0020,
  faNormal = 0x0080,
  faTemporary = 0x0100,
  faSparseFile = 0x0200,
  faReparsePoint = 0x0400,
  faCompressed = 0x0800,
  faOffline = 0x1000,
  faNotContentIndexed = 0x2000,
  faEncrypted = 0x4000,
};

// The file system's data of one found entry.
struct TFsFindData {
  std::string Name;
  uint32_t Attributes = 0;
  uint64_t Size = 0;
  TDateTime LastWriteTime = 0;  // local time
};

// The empty record of the base's "about" property: it carries no data.
struct TFsLibAboutInfo {};

// The base of the search component.
class TFsComponent : public TComponent {
public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TFsComponent"; }
  TFsLibAboutInfo AboutFsLib() const { return {}; }
  void SetAboutFsLib(const TFsLibAboutInfo&) {}
};

enum TFsDirOption { doExcludeSubDirs, doIncludeSubDirs, doExcludeInvalidDirs, doExcludeCompleteInvalidDirs };

using TFsSearchOptions = uint16_t;
enum : TFsSearchOptions {
  soAllowDuplicates = 1 << 0,
  soCheckRootDirValid = 1 << 1,
  soExcludeFilesInRootDir = 1 << 2,
  soOwnerData = 1 << 3,
  soSearchDirs = 1 << 4,
  soSearchFiles = 1 << 5,
  soSorted = 1 << 6,
  soStripDirs = 1 << 7,
  soIncludeSystemHiddenDirs = 1 << 8,
  soIncludeSystemHiddenFiles = 1 << 9,
};

using TFsSearchTypes = uint8_t;
enum : TFsSearchTypes {
  stAttribute = 1 << 0,
  stFileMask = 1 << 1,
  stFileMaskCaseSensitive = 1 << 2,
  stLastChangeAfter = 1 << 3,
  stLastChangeBefore = 1 << 4,
  stMaxSize = 1 << 5,
  stMinSize = 1 << 6,
};

enum TFsErrorResponse { erAbort, erIgnore, erRaise };
enum TFsAttrFlagKind { tsMustBeSet, tsDontCare, tsMustBeUnSet };

class TFsSearchAttributes : public TPersistent {
public:
  const char* ClassName() const override { return "TFsSearchAttributes"; }
  void Assign(const TPersistent* source) override;
  TFsAttrFlagKind GetFlag(uint32_t attr) const;
  void SetFlag(uint32_t attr, TFsAttrFlagKind kind);
  // The two masks as the integer properties "IncludeAttr" and "ExcludeAttr",
  // each written when it differs from the ancestor's (without an ancestor,
  // when it is not 0).
  void DefineProperties(TWdxFiler& filer);
  // The masks stay apart: a bit set in one leaves the other.
  uint32_t IncludeAttr() const { return includeAttr_; }
  void SetIncludeAttr(uint32_t mask);
  uint32_t ExcludeAttr() const { return excludeAttr_; }
  void SetExcludeAttr(uint32_t mask);

  // The published attribute properties.
  TFsAttrFlagKind ReadOnly() const { return GetFlag(faReadOnly); }
  void SetReadOnly(TFsAttrFlagKind k) { SetFlag(faReadOnly, k); }
  TFsAttrFlagKind Hidden() const { return GetFlag(faHidden); }
  void SetHidden(TFsAttrFlagKind k) { SetFlag(faHidden, k); }
  TFsAttrFlagKind System() const { return GetFlag(faSysFile); }
  void SetSystem(TFsAttrFlagKind k) { SetFlag(faSysFile, k); }
  TFsAttrFlagKind Archive() const { return GetFlag(faArchive); }
  void SetArchive(TFsAttrFlagKind k) { SetFlag(faArchive, k); }
  TFsAttrFlagKind Normal() const { return GetFlag(faNormal); }
  void SetNormal(TFsAttrFlagKind k) { SetFlag(faNormal, k); }
  TFsAttrFlagKind Temporary() const { return GetFlag(faTemporary); }
  void SetTemporary(TFsAttrFlagKind k) { SetFlag(faTemporary, k); }
  TFsAttrFlagKind SparseFile() const { return GetFlag(faSparseFile); }
  void SetSparseFile(TFsAttrFlagKind k) { SetFlag(faSparseFile, k); }
  TFsAttrFlagKind ReparsePoint() const { return GetFlag(faReparsePoint); }
  void SetReparsePoint(TFsAttrFlagKind k) { SetFlag(faReparsePoint, k); }
  TFsAttrFlagKind Compressed() const { return GetFlag(faCompressed); }
  void SetCompressed(TFsAttrFlagKind k) { SetFlag(faCompressed, k); }
  TFsAttrFlagKind OffLine() const { return GetFlag(faOffline); }
  void SetOffLine(TFsAttrFlagKind k) { SetFlag(faOffline, k); }
  TFsAttrFlagKind NotContentIndexed() const { return GetFlag(faNotContentIndexed); }
  void SetNotContentIndexed(TFsAttrFlagKind k) { SetFlag(faNotContentIndexed, k); }
  TFsAttrFlagKind Encrypted() const { return GetFlag(faEncrypted); }
  void SetEncrypted(TFsAttrFlagKind k) { SetFlag(faEncrypted, k); }

private:
  uint32_t includeAttr_ = 0;
  uint32_t excludeAttr_ = 0;
};

class TFsSearchParams : public TPersistent {
public:
  TFsSearchParams();
  const char* ClassName() const override { return "TFsSearchParams"; }
  void Assign(const TPersistent* source) override;
  // Whether one found entry meets every selected criterion.
  bool Check(const TFsFindData& data) const;
  // "LastChangeAfter" and "LastChangeBefore" as date-times, each written only
  // when it is not 29221 (1 January 1980); a value read goes through its
  // setter.
  void DefineProperties(TWdxFiler& filer);

  // The owned attribute criteria; setting them copies.
  TFsSearchAttributes& Attributes() { return attributes_; }
  const TFsSearchAttributes& Attributes() const { return attributes_; }
  void SetAttributes(const TFsSearchAttributes& value) { attributes_.Assign(&value); }
  // The criteria used: bits of stAttribute..stMinSize; other bits are dropped.
  TFsSearchTypes SearchTypes() const { return searchTypes_; }
  void SetSearchTypes(TFsSearchTypes value);
  uint64_t MinSize() const { return minSize_; }
  void SetMinSize(uint64_t value) { minSize_ = value; }
  uint64_t MaxSize() const { return maxSize_; }
  void SetMaxSize(uint64_t value) { maxSize_ = value; }
  TDateTime LastChangeAfter() const { return lastChangeAfter_; }
  TDateTime LastChangeBefore() const { return lastChangeBefore_; }
  // Bounds count in the two-second steps of DOS date-times; a date outside
  // 1980..2107 raises EConvertError.
  void SetLastChangeAfter(TDateTime value);
  void SetLastChangeBefore(TDateTime value);
  // The owned list of masks; setting it copies.
  TStringList& FileMasks() { return fileMasks_; }
  const TStringList& FileMasks() const { return fileMasks_; }
  void SetFileMasks(const TStringList& value) { fileMasks_.Assign(&value); }

private:
  TFsSearchAttributes attributes_;
  TFsSearchTypes searchTypes_ = 0;
  uint64_t minSize_ = 0;
  uint64_t maxSize_ = 0;
  TStringList fileMasks_;
  TDateTime lastChangeAfter_;
  TDateTime lastChangeBefore_;
  TDateTime afterBound_;
  TDateTime beforeBound_;
};

class TFsSearchFiles : public TFsComponent {
public:
  using TNameEvent = TEventHandler<void(TFsSearchFiles& sender, const std::string& path)>;
  using TCheckEvent = TEventHandler<bool(TFsSearchFiles& sender, const TFsFindData& data, bool isDir)>;
  using TErrorEvent = TEventHandler<void(TFsSearchFiles& sender, const std::string& folder, bool& goOn)>;
  using TNotify = TEventHandler<void(TFsSearchFiles& sender)>;

  explicit TFsSearchFiles(TComponent* owner = nullptr);
  const char* ClassName() const override { return "TFsSearchFiles"; }

  // Runs one search; false while a search runs or when it was ended early.
  bool Search();
  void Abort() { aborting_ = true; }

  // The four folder modes; other values are refused.
  TFsDirOption DirOption() const { return dirOption_; }
  void SetDirOption(TFsDirOption value);
  // Levels of sub-folders searched, 0 for no limit; below 0 is refused.
  int RecurseDepth() const { return recurseDepth_; }
  void SetRecurseDepth(int value);
  // Read when a search starts.
  const std::string& RootDirectory() const { return rootDirectory_; }
  void SetRootDirectory(const std::string& value) { rootDirectory_ = value; }
  // The ten options; other bits are dropped.
  TFsSearchOptions Options() const { return options_; }
  void SetOptions(TFsSearchOptions options);
  // erAbort, erIgnore or erRaise; other values are refused.
  TFsErrorResponse ErrorResponse() const { return errorResponse_; }
  void SetErrorResponse(TFsErrorResponse value);
  // The owned criteria of folders and of files; setting them copies.
  TFsSearchParams& DirParams() { return dirParams_; }
  const TFsSearchParams& DirParams() const { return dirParams_; }
  void SetDirParams(const TFsSearchParams& value) { dirParams_.Assign(&value); }
  TFsSearchParams& FileParams() { return fileParams_; }
  const TFsSearchParams& FileParams() const { return fileParams_; }
  void SetFileParams(const TFsSearchParams& value) { fileParams_.Assign(&value); }

  TNameEvent OnBeginScanDir;
  TNameEvent OnFindFile;
  TNameEvent OnFindDirectory;
  TNotify OnAbort;
  TErrorEvent OnError;
  TCheckEvent OnCheck;
  TNotify OnProgress;

  // The results: only a search writes them.
  const TStringList& Files() const { return files_; }
  const TStringList& Directories() const { return directories_; }
  int FileCount() const { return fileCount_; }
  int DirCount() const { return dirCount_; }
  uint64_t TotalFileSize() const { return totalFileSize_; }
  bool Searching() const { return searching_; }
  bool Aborting() const { return aborting_; }

protected:
  virtual void DoBeginScanDir(const std::string& folder);
  virtual void DoFindFile(const std::string& folder, const TFsFindData& data);
  virtual void DoFindDir(const std::string& folder, const TFsFindData& data);
  virtual void DoAbort();
  virtual void DoProgress();
  virtual bool DoCheckDir(const TFsFindData& data);
  virtual bool DoCheckFile(const TFsFindData& data);
  virtual bool HandleError(const std::string& folder, int error);
  virtual void ResetSearch();
  virtual bool EnumFiles(const std::string& folder, bool searchFiles, int depth);

private:
  bool scanFolder(const std::string& folder, bool searchFiles, std::vector<std::pair<std::string, bool>>& subDirs,
                  int& error);
  // A handler that frees the search ends it: Search returns false.
  TLifeToken life_;
  TFsDirOption dirOption_ = doIncludeSubDirs;
  int recurseDepth_ = 0;
  std::string rootDirectory_;
  TFsErrorResponse errorResponse_ = erAbort;
  TFsSearchParams dirParams_;
  TFsSearchParams fileParams_;
  TStringList files_;
  TStringList directories_;
  int fileCount_ = 0;
  int dirCount_ = 0;
  uint64_t totalFileSize_ = 0;
  TFsSearchOptions options_ = soSearchFiles;
  // Device and file number of each folder being searched, from the root down
  // to the current one: a link back to one of them is not entered again.
  std::vector<std::pair<uint64_t, uint64_t>> openFolders_;
  bool searching_ = false;
  bool aborting_ = false;
};

