/*
 * Builds output file names from a template and holds helpers for extensions, folders, file times
 * and text conversion. ApplyNameTemplate fills in name, counter and date tokens one after another
 * through StrReplaceAll and puts the source extension at the end. The time routines come in two
 * layers: GetFileInstant and SetFileInstant work on exact instants, and GetFileDate and
 * SetFileDate wrap them for local date-times in two-second steps. The functions share no state of
 * their own.
 */
#include "batch/output_names.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include "platform/files.h"
#include "unicode/utility.h"
#include "unicode/wide_runtime.h"

std::string StrReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement,
                          bool caseSensitive) {
  // An empty pattern would match everywhere without moving i forward, and the loop would never
  // end.
  if (pattern.empty()) return std::string(text);
  auto matchAt = [&](size_t pos) {
    for (size_t k = 0; k < pattern.size(); ++k) {
      const char a = text[pos + k], b = pattern[k];
      if (caseSensitive ? a != b : LowerCaseChar(a) != LowerCaseChar(b)) return false;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The length test must come first, as matchAt reads pattern.size() bytes without a check of
    // its own. After a match the scan goes on behind it: "aa" to "b" turns "aaa" into "ba".
    if (i + pattern.size() <= text.size() && matchAt(i)) {
      out.append(replacement);
      i += pattern.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string ApplyNameTemplate(std::string_view tmpl, std::string_view fileName, int32_t counter, TDateTime now) {
  const std::string name = ExtractFileName(fileName);
  if (tmpl.empty()) return name;
  const std::string ext = ExtractFileExt(name);
  // ext includes its dot, so "cat.png" splits into "cat" and ".png".
  const std::string base = name.substr(0, name.size() - ext.size());

  std::string out = StrReplaceAll(tmpl, "{filename}", base, true);
  out = StrReplaceAll(out, "{ext}", ext.empty() ? std::string() : ext.substr(1), true);

  const size_t hash = out.find('#');
  if (hash != std::string::npos) {
    size_t n = 0;
    while (hash + n < out.size() && out[hash + n] == '#') ++n;
    // The length of the run is a minimum width: "###" gives "007" for 7 and "1234" for 1234.
    const std::string digits = Format("%.*d", static_cast<int>(n), counter);
    // Further stretches of n signs are replaced too: "##_##" with counter 5 becomes "05_05".
    out = StrReplaceAll(out, std::string(n, '#'), digits, true);
  }

  // The tokens are formatted with a record of their own: "/" stands for "_",
  // and the process-wide settings stay as the rest of the program set them.
  static const struct {
    const char* token;
    const char* format;
  } kTokens[] = {
      {"{DATE:YY_MM_DD}", "dd/mm/yy"}, {"{DATE:YYYY_MM_DD}", "yyyy/mm/dd/"}, {"{DATE:YYMMDD}", "yymmdd"},
      {"{DATE:YYYYMMDD}", "yyyymmdd"}, {"{TIME:hh_mm}", "hh/nn"},            {"{TIME:hh_mm_ss}", "hh/nn/ss"},
      {"{TIME:hhmm}", "hhnn"},         {"{TIME:hhmmss}", "hhnnss"},
  };
  TFormatSettings fs = FormatSettings();
  fs.DateSeparator = '_';
  for (const auto& t : kTokens) {
    // Formatting is skipped for tokens that do not occur. In the time formats "/" also yields the
    // date separator, so "{TIME:hh_mm}" at 14:05 gives "14_05".
    if (out.find(t.token) == std::string::npos) continue;
    fs.ShortDateFormat = t.format;
    out = StrReplaceAll(out, t.token, FormatDateTime(t.format, now, fs), true);
  }
  // The source extension is added whatever the template holds: "{filename}_##" with "/in/cat.png"
  // and counter 3 gives "cat_03.png".
  return out + ext;
}

std::string ApplyNameTemplate(std::string_view tmpl, std::string_view fileName, int32_t counter) {
  // The clock is read once, so all tokens of a name show the same moment.
  return ApplyNameTemplate(tmpl, fileName, counter, Now());
}

std::string ReplaceExtension(std::string_view name, std::string_view ext) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" with ".jpg" becomes "/a.b/c.jpg".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string(name) + std::string(ext);
  return std::string(name.substr(0, dot)) + std::string(ext);
}

std::string ApplyExtensionCase(std::string_view ext, int32_t changeCase) {
  if (changeCase == 0) return UpperCase(ext);
  if (changeCase == 1) return LowerCase(ext);
  return std::string(ext);
}

void ForceSubDirs(const std::string& base, std::string_view relative) {
  try {
    std::string folder = base;
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', start)) {
      if (!folder.empty() && folder.back() != '/') folder += '/';
      // Each piece keeps its slash, so parents are made before their children: base "/out" with
      // "a/b/c.jpg" makes "/out/a/" and then "/out/a/b/".
      folder.append(relative.substr(start, slash + 1 - start));
      start = slash + 1;
      if (!DirectoryExists(folder)) CreateDir(folder);
    }
  } catch (...) {
    // Creating the folders is best effort: the save reports what went wrong.
  }
}

std::optional<timespec> GetFileInstant(const std::string& path, int which) {
  if (DirectoryExists(path)) return std::nullopt;
  std::optional<timespec> ts = FileInstant(path, which);
  if (!ts) return std::nullopt;
  // Two-second steps of the local reading, inside the DOS range; the
  // instant itself is kept, so a repeated local hour cannot shift it.
  const TDateTime local = FileTimeToDateTime(*ts);
  if (!std::isfinite(local) || DateTimeToDosDate(local) == 0) return std::nullopt;
  int h, m, s, ms;
  DecodeTime(local, h, m, s, ms);
  // Only the odd second is taken off the instant: a local 10:00:05.3 becomes 10:00:04 plus the
  // second's fraction, which the next line clears with the nanoseconds.
  ts->tv_sec -= s % 2;
  ts->tv_nsec = 0;
  return ts;
}

int SetFileInstant(const std::string& path, int which, const timespec& instant) {
  if (which < 0 || which > 2) return EINVAL;
  // A null pointer marks the time that is not to be set.
  const timespec* access = which == 0 || which == 1 ? &instant : nullptr;
  const timespec* write = which == 0 || which == 2 ? &instant : nullptr;
  return SetFileInstants(path, access, write) ? 0 : errno;
}

TDateTime GetFileDate(const std::string& path, int which) {
  const std::optional<timespec> ts = GetFileInstant(path, which);
  return ts ? FileTimeToDateTime(*ts) : -1;
}

int SetFileDate(const std::string& path, int which, TDateTime value) {
  // NaN and infinity are turned away before any conversion sees them.
  if (which < 0 || which > 2 || !std::isfinite(value)) return EINVAL;
  const uint32_t dos = DateTimeToDosDate(value);
  TDateTime steps;
  timespec ts{};
  // The value passes through the DOS form so that the file gets the rounded time; the tests run in
  // order, each needing the result of the one before.
  if (dos == 0 || !TryDosDateToDateTime(dos, steps) || !DateTimeToFileTime(steps, ts)) return EINVAL;
  return SetFileInstant(path, which, ts);
}

std::u16string AnsiToWideCP(std::string_view text, int codePage) {
  if (text.empty()) return {};
  return BytesToWide(text, codePage);
}
