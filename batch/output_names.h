#pragma once
// Output file names from the name template, and the small file and string
// routines of the per-picture pipeline.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sysutils.h"

// The new file name (extension included) of fileName by the template:
// "{filename}" the base name, "{ext}" the extension without its dot, the run
// of "#" that begins at the first "#" the zero-padded counter, and the date
// and time tokens ("{DATE:YY_MM_DD}", "{DATE:YYYY_MM_DD}", "{DATE:YYMMDD}",
// "{DATE:YYYYMMDD}", "{TIME:hh_mm}", "{TIME:hh_mm_ss}", "{TIME:hhmm}",
// "{TIME:hhmmss}") the local time `now`. An empty template keeps the name.
// The process-wide format settings are left as they are.
std::string ApplyNameTemplate(std::string_view tmpl, std::string_view fileName, int32_t counter, TDateTime now);
std::string ApplyNameTemplate(std::string_view tmpl, std::string_view fileName, int32_t counter);

// The name with its extension (from the last "." of the name part on)
// replaced by ext, which carries its own dot; a name without one gets ext
// appended.
std::string ReplaceExtension(std::string_view name, std::string_view ext);

// Extension case of the output name: 0 upper, 1 lower, other values keep it.
std::string ApplyExtensionCase(std::string_view ext, int32_t changeCase);

// Creates, below base, each folder of the relative path that ends in "/",
// in order; a last part without "/" is ignored. Failures are silent.
void ForceSubDirs(const std::string& base, std::string_view relative);

// A file's instant in the two-second steps of its local DOS reading: which
// 0 the creation (the birth time where the file system reports it, else the
// last write), 1 the last access, 2 the last write. nullopt when there is no
// such file, the path is a folder, or the local time lies outside
// 1980..2107. Carrying the instant keeps a copied date exact in the hour
// that daylight-saving time repeats.
std::optional<timespec> GetFileInstant(const std::string& path, int which);
// Sets one instant of a file: which 1 the last access, 2 the last write; 0,
// the creation time, which this system cannot set, sets both. 0 or errno.
int SetFileInstant(const std::string& path, int which, const timespec& instant);

// A file's time in local time, in the two-second steps of DOS date-times:
// which 0 the creation time (the birth time where the file system reports
// it, else the last write), 1 the last access, 2 the last write. -1 when
// there is no such file, the path is a folder, or the time lies outside
// 1980..2107.
TDateTime GetFileDate(const std::string& path, int which);

// Sets one time of a file to the local date-time (in two-second steps):
// which 1 the last access, 2 the last write; 0, the creation time, which
// this system cannot set, sets the last write and the last access. Returns
// 0 or the error code; a date outside 1980..2107 (such as GetFileDate's -1)
// changes nothing and returns EINVAL.
int SetFileDate(const std::string& path, int which, TDateTime value);

// Replaces every non-overlapping occurrence of pattern from the left, never
// rescanning inserted text; without caseSensitive ASCII letters match in
// either case and the untouched text keeps its own.
std::string StrReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement,
                          bool caseSensitive);

// 8-bit text in the given code page to wide text (437 for the watermark
// macros; 0 and 65001 are UTF-8).
std::u16string AnsiToWideCP(std::string_view text, int codePage);
