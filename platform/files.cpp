/*
 * Wraps Linux file calls behind path strings, mostly reporting failure by false, an empty string,
 * zero or nullopt. The path helpers work on text alone, except that making a path absolute reads
 * the current folder. File times travel as timespec and become local date-times at the edge, so
 * code that copies times can stay with the instants. Temporary names come from one retry loop,
 * which a creating or linking step drives by its errno. Owned temporary files also sit in a
 * process-wide slot table that a signal handler reads, so the order of the writes to a slot
 * matters.
 */
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/runtime.h"

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  if (r.empty() || r.back() != PathDelim) r += PathDelim;
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  // The length test keeps the root "/" whole. One delimiter goes at most, so "a//" becomes "a/".
  if (r.size() > 1 && r.back() == PathDelim) r.pop_back();
  return r;
}

std::string ExtractFilePath(std::string_view fileName) {
  size_t p = fileName.rfind(PathDelim);
  return p == std::string_view::npos ? std::string() : std::string(fileName.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view fileName) {
  size_t p = fileName.rfind(PathDelim);
  if (p == std::string_view::npos) return {};
  if (p == 0) return "/";
  return std::string(fileName.substr(0, p));
}

std::string ExtractFileName(std::string_view fileName) {
  size_t p = fileName.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? fileName : fileName.substr(p + 1));
}

std::string ExtractFileExt(std::string_view fileName) {
  size_t slash = fileName.rfind(PathDelim);
  size_t dot = fileName.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension. A leading dot
  // counts, so ".profile" is all extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(fileName.substr(dot));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view ext) {
  std::string old = ExtractFileExt(fileName);
  // Cuts by the old extension's length, so a name without one just gains the new: "a.b/c" with
  // ".txt" gives "a.b/c.txt".
  return std::string(fileName.substr(0, fileName.size() - old.size())) + std::string(ext);
}

// Joins without resolving anything: "../a" under "/home/x" gives "/home/x/../a". If the current
// folder cannot be read, the name comes back as it was.
std::string ExpandFileName(std::string_view fileName) {
  std::string f(fileName);
  if (!f.empty() && f[0] == '/') return f;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return f;
  return IncludeTrailingPathDelimiter(cwd) + f;
}

bool FileExists(const std::string& fileName) {
  struct stat st{};
  return !fileName.empty() && stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& dirName) {
  struct stat st{};
  return !dirName.empty() && stat(dirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& dirName) { return ::mkdir(dirName.c_str(), 0777) == 0; }

bool ForceDirectories(const std::string& dirName) {
  std::string d = ExcludeTrailingPathDelimiter(dirName);
  if (d.empty()) return false;
  if (DirectoryExists(d)) return true;
  std::string parent = ExtractFileDir(d);
  // Parents are made first, by recursion: "a/b/c" goes down to "a", whose parent is empty.
  // Comparing parent with d ends the recursion at the root.
  if (!parent.empty() && parent != d && !ForceDirectories(parent)) return false;
  // The second test accepts a folder that another process made between the check above and this
  // call.
  return CreateDir(d) || DirectoryExists(d);
}

bool DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

std::optional<int64_t> FileSize(const std::string& fileName) {
  struct stat st{};
  if (stat(fileName.c_str(), &st) != 0) return std::nullopt;
  return st.st_size;
}

std::string SysErrorMessage(int err) {
  char buf[256];
  // The GNU strerror_r may return a static text and leave buf untouched, so the returned pointer
  // is used, not buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

TDateTime FileTimeToDateTime(const timespec& ts) {
  // Nanoseconds are cut to whole milliseconds, 1999999 becoming 1, so a time that goes through a
  // date-time and back loses the rest.
  return UnixToLocalDateTime(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// The range test is written negated so that NaN fails it too. The output is written only on
// success.
bool DateTimeToFileTime(TDateTime dt, timespec& out) {
  // Beyond any file time (and beyond what a date decodes from).
  if (!(std::fabs(dt) < 1e11)) return false;
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  tm local{};
  local.tm_year = y - 1900;
  local.tm_mon = mo - 1;
  local.tm_mday = d;
  local.tm_hour = h;
  local.tm_min = mi;
  local.tm_sec = s;
  // A negative value lets mktime work out whether daylight-saving time applies on that date.
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1) && (y != 1969 || mo != 12 || d != 31)) return false;
  out.tv_sec = t;
  out.tv_nsec = static_cast<long>(ms) * 1000000L;
  return true;
}

std::optional<timespec> FileInstant(const std::string& fileName, int which) {
  struct statx sx{};
  if (which < 0 || which > 2 ||
      statx(AT_FDCWD, fileName.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_ATIME, &sx) != 0)
    return std::nullopt;
  // The last write is the default, serving both which 2 and a creation time the file system did
  // not report in stx_mask.
  const statx_timestamp* t = &sx.stx_mtime;
  if (which == 0 && (sx.stx_mask & STATX_BTIME)) t = &sx.stx_btime;
  if (which == 1) t = &sx.stx_atime;
  timespec ts{};
  ts.tv_sec = t->tv_sec;
  ts.tv_nsec = t->tv_nsec;
  return ts;
}

bool SetFileInstants(const std::string& fileName, const timespec* accessed, const timespec* modified) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 0;
  // UTIME_OMIT tells utimensat to leave that time alone, so a null pointer changes nothing for its
  // entry.
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (accessed) times[0] = *accessed;
  if (modified) times[1] = *modified;
  return utimensat(AT_FDCWD, fileName.c_str(), times, 0) == 0;
}

std::optional<TDateTime> FileCreationTime(const std::string& fileName) {
  const std::optional<timespec> ts = FileInstant(fileName, 0);
  if (!ts) return std::nullopt;
  return FileTimeToDateTime(*ts);
}

std::optional<TDateTime> FileModificationTime(const std::string& fileName) {
  const std::optional<timespec> ts = FileInstant(fileName, 2);
  if (!ts) return std::nullopt;
  return FileTimeToDateTime(*ts);
}

bool SetFileTimes(const std::string& fileName, TDateTime modified, TDateTime accessed) {
  timespec a{}, m{};
  // Both dates are converted before the file is touched, so one bad date leaves both times as they
  // were. SetFileInstants takes the access time first, the reverse of this order.
  if (!DateTimeToFileTime(accessed, a) || !DateTimeToFileTime(modified, m)) return false;
  return SetFileInstants(fileName, &a, &m);
}

bool ListDirectory(const std::string& dir, std::vector<TDirEntry>& out) {
  out.clear();
  std::string d = dir.empty() ? std::string(".") : dir;
  DIR* h = opendir(d.c_str());
  if (!h) return false;
  std::string base = IncludeTrailingPathDelimiter(d);
  while (dirent* e = readdir(h)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // stat follows links, so a link is listed with its target's kind, size and time. Dangling
    // links and entries removed since readdir are skipped without failing the listing.
    if (stat((base + name).c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    TDirEntry entry;
    entry.Name = name;
    entry.IsDir = S_ISDIR(st.st_mode);
    entry.IsHidden = name[0] == '.';
    entry.Size = st.st_size;
    entry.Modified = FileTimeToDateTime(st.st_mtim);
    out.push_back(std::move(entry));
  }
  closedir(h);
  return true;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink does not terminate the text, so the length it returned sets the end.
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() { return ExtractFilePath(ProgramPath()); }

std::string TempDirectory() {
  const char* t = getenv("TMPDIR");
  std::string d = (t && *t && DirectoryExists(t)) ? t : "/tmp";
  return IncludeTrailingPathDelimiter(d);
}

namespace {
// A name no other file of the folder is likely to have; `make` creates the
// file (or a link) and gives 0 or the errno.
template <class Make>
std::string uniqueName(const std::string& dir, const std::string& prefix, const std::string& suffix, Make make) {
  std::string base = IncludeTrailingPathDelimiter(dir.empty() ? TempDirectory() : dir);
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The clock, the process id and a counter are mixed so that processes and quick successive
    // calls differ. Uniqueness does not rest on this: make must refuse an existing name with
    // EEXIST, which leads to another try, up to 100. Another error ends the search at once.
    uint32_t r = static_cast<uint32_t>(QueryPerformanceCounter()) ^ (static_cast<uint32_t>(getpid()) << 16) ^ (++counter * 2654435761u);
    std::string path = base + prefix + IntToHex(r, 8) + suffix;
    const int err = make(path);
    if (err == 0) return path;
    if (err != EEXIST) return {};
  }
  return {};
}
}  // namespace

std::string CreateTempFile(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  return uniqueName(dir, prefix, suffix, [](const std::string& path) {
    // O_EXCL makes the check for an existing name and the creation one step, giving the EEXIST
    // that uniqueName retries on.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  });
}

TUnnamedFile::TUnnamedFile(const std::string& dir) {
#ifdef O_TMPFILE
  fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
}

TUnnamedFile::~TUnnamedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TUnnamedFile::LinkInto(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  if (fd_ < 0) return {};
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return uniqueName(dir, prefix, suffix, [&](const std::string& path) {
    // The /proc entry is a link to the open file, and AT_SYMLINK_FOLLOW links the file itself
    // rather than that entry. A hard link cannot cross file systems, so dir must be on the one the
    // file was made on.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    // Returned before the fallback, whose own error could replace EEXIST and stop uniqueName from
    // trying another name.
    if (err == EEXIST) return err;
    // Without /proc the handle itself can be linked (where permitted).
    if (::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
  });
}

std::optional<uint64_t> DiskFree(const std::string& path) {
  struct statvfs sv{};
  if (statvfs(path.c_str(), &sv) != 0) return std::nullopt;
  // f_bavail counts what unprivileged users may take, in units of f_frsize. Widening comes first
  // so the product is formed in 64 bits.
  return static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
}

uint64_t PhysicalMemoryTotal() {
  struct sysinfo si{};
  if (sysinfo(&si) != 0) return 0;
  return static_cast<uint64_t>(si.totalram) * si.mem_unit;
}

uint64_t PhysicalMemoryAvailable() {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

namespace {
// Temporary files a SIGINT or SIGTERM removes before the process ends. The
// handler reads only what a slot holds once it is marked ready.
struct TempSlot {
  // Claimed reserves the slot for one owner while its path is being written; ready then shows the
  // path to the signal handler.
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  char path[PATH_MAX];
};
TempSlot tempSlots[64];

// Uses only atomics and calls allowed in a signal handler. The signal is blocked while this runs,
// so the raised one arrives on return and ends the process by the default action, showing the
// parent the true cause.
void removeTempsAndDie(int sig) {
  for (TempSlot& s : tempSlots)
    if (s.ready.load(std::memory_order_acquire)) ::unlink(s.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installTempHandlers() {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    // Handlers the program set, and signals it ignores, are left alone. SA_SIGINFO is tested first
    // because sa_handler is then not the valid member.
    if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = removeTempsAndDie;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

int registerTemp(const std::string& path) {
  // A path must fit with its terminating zero. With -1, here or when all 64 slots are taken, the
  // owner still deletes the file but a signal does not.
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  static std::once_flag handlers;
  std::call_once(handlers, installTempHandlers);
  for (int i = 0; i < 64; ++i) {
    bool expected = false;
    if (!tempSlots[i].claimed.compare_exchange_strong(expected, true)) continue;
    std::memcpy(tempSlots[i].path, path.c_str(), path.size() + 1);
    // The release store pairs with the handler's acquire load, so a slot seen as ready has its
    // whole path.
    tempSlots[i].ready.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregisterTemp(int slot) {
  if (slot < 0) return;
  // Ready is cleared before claimed; otherwise a new owner could overwrite the path while the
  // handler still reads it.
  tempSlots[slot].ready.store(false, std::memory_order_release);
  tempSlots[slot].claimed.store(false);
}
}  // namespace

// Registers path_, since the parameter has been moved from; this relies on path_ being declared
// before slot_.
TTempFile::TTempFile(std::string path) : path_(std::move(path)), slot_(registerTemp(path_)) {}

TTempFile& TTempFile::operator=(TTempFile&& o) noexcept {
  if (this != &o) {
    // The file held so far is deleted before its slot is given up, so a signal in between still
    // finds it listed.
    if (!path_.empty()) ::unlink(path_.c_str());
    unregisterTemp(slot_);
    path_ = std::move(o.path_);
    slot_ = o.slot_;
    o.path_.clear();
    // The slot now belongs to this object; the source's destructor must not free it.
    o.slot_ = -1;
  }
  return *this;
}

TTempFile::~TTempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  unregisterTemp(slot_);
}

std::string TTempFile::Release() {
  unregisterTemp(slot_);
  slot_ = -1;
  std::string p = std::move(path_);
  // A moved-from string has no promised content, and the destructor deletes whatever path_ names,
  // so it is emptied explicitly.
  path_.clear();
  return p;
}
