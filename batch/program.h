#pragma once
// The batch driver's program run: banner, command line, settings, search and
// the per-picture loop. Returns the exit status.
#include <string>
#include <vector>

// Exit status of a run that ended on a command-line or settings error.
inline constexpr int ExitUsageError = 2;
// Exit status of a run in which at least one picture failed (its reason is
// on standard error).
inline constexpr int ExitPicturesFailed = 3;

class TFsSearchFiles;

int RunProgram(const std::vector<std::string>& args);
// The run's search: the folder alone (no sub-folders), the one mask, folder
// errors ignored.
void ConfigureSourceSearch(TFsSearchFiles& search, const std::string& folder, const std::string& mask);
void WriteBanner();
void WriteUsage(const std::string& programName);
// The path with "/" appended unless it already ends in one ("" gives "/").
std::string IncludeTrailingBackslash(const std::string& path);
// Start-up and shut-down of the units the run needs, in dependency order.
void StartupUnits();
void ShutdownUnits();
