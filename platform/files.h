#pragma once
// Paths, files and folders, the program's own path, temporary files and
// machine facts. The path delimiter is "/".
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysutils.h"

inline constexpr char PathDelim = '/';

std::string IncludeTrailingPathDelimiter(std::string_view path);  // "" -> "/"
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Folder part up to and including the last "/" ("" when none).
std::string ExtractFilePath(std::string_view fileName);
// Folder part without the trailing "/" (kept for the root).
std::string ExtractFileDir(std::string_view fileName);
std::string ExtractFileName(std::string_view fileName);
// Extension with its dot (".jpg"); "" when the name part has no dot.
std::string ExtractFileExt(std::string_view fileName);
std::string ChangeFileExt(std::string_view fileName, std::string_view ext);
std::string ExpandFileName(std::string_view fileName);

bool FileExists(const std::string& fileName);       // regular files (and links to them)
bool DirectoryExists(const std::string& dirName);
bool ForceDirectories(const std::string& dirName);
bool CreateDir(const std::string& dirName);
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& from, const std::string& to);  // replaces `to`
std::optional<int64_t> FileSize(const std::string& fileName);
// The system's text for the last error (errno), as messages show it.
std::string SysErrorMessage(int err);

// The one conversion between file instants and local date-times. A local
// reading names an instant only up to the repeated hour at the end of
// daylight-saving time: carry the instant where one is at hand.
TDateTime FileTimeToDateTime(const timespec& instant);
bool DateTimeToFileTime(TDateTime local, timespec& instant);

// A file's instants: which 0 the creation (the birth time where the file
// system reports it, else the last write), 1 the last access, 2 the last
// write. nullopt when there is no such file or folder.
std::optional<timespec> FileInstant(const std::string& fileName, int which);
// Sets the last access and/or the last write (a null pointer leaves it).
bool SetFileInstants(const std::string& fileName, const timespec* accessed, const timespec* modified);

// File times as TDateTime in local time (the instants above).
std::optional<TDateTime> FileCreationTime(const std::string& fileName);
std::optional<TDateTime> FileModificationTime(const std::string& fileName);
// Sets modification and access time.
bool SetFileTimes(const std::string& fileName, TDateTime modified, TDateTime accessed);

// A directory listing entry (regular files and folders of one folder).
struct TDirEntry {
  std::string Name;
  bool IsDir = false;
  bool IsHidden = false;  // name starts with "."
  int64_t Size = 0;
  TDateTime Modified = 0;
};
// Lists one folder (no recursion), "." and ".." excluded; false when it
// cannot be opened.
bool ListDirectory(const std::string& dir, std::vector<TDirEntry>& out);

std::string ProgramPath();  // the running program's full path
std::string ProgramFolder();   // its folder, ending in "/"
// $TMPDIR or /tmp, ending in "/".
std::string TempDirectory();
// A new, empty file created exclusively (mode 0600) in `dir` with a name
// `prefix` + unique part + `suffix`; returns its path or "" on failure.
std::string CreateTempFile(const std::string& dir, const std::string& prefix, const std::string& suffix);
// Free bytes on the file system holding `path`; nullopt when unknown.
std::optional<uint64_t> DiskFree(const std::string& path);
uint64_t PhysicalMemoryTotal();
uint64_t PhysicalMemoryAvailable();

// RAII owner of a temporary file: removed when the owner goes, and also
// when SIGINT or SIGTERM ends the process while it is owned (where the
// program left those signals at their default).
class TTempFile {
public:
  TTempFile() = default;
  explicit TTempFile(std::string path);
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  TTempFile(TTempFile&& o) noexcept : path_(std::move(o.path_)), slot_(o.slot_) {
    o.path_.clear();
    o.slot_ = -1;
  }
  TTempFile& operator=(TTempFile&& o) noexcept;
  ~TTempFile();
  const std::string& Path() const { return path_; }
  // Forget the file (it is kept, e.g. after being renamed).
  std::string Release();

private:
  std::string path_;
  int slot_ = -1;  // its place in the list the signal handler removes
};

// A file made in a folder without a name (O_TMPFILE): a process killed while
// writing it leaves nothing behind. Handle() is negative where the file
// system has no such files.
class TUnnamedFile {
public:
  explicit TUnnamedFile(const std::string& dir);
  TUnnamedFile(const TUnnamedFile&) = delete;
  TUnnamedFile& operator=(const TUnnamedFile&) = delete;
  ~TUnnamedFile();
  int Handle() const { return fd_; }
  // Gives the file a new name `prefix` + unique part + `suffix` in dir; the
  // path, or "" when it cannot be linked.
  std::string LinkInto(const std::string& dir, const std::string& prefix, const std::string& suffix);

private:
  int fd_ = -1;
};
