#pragma once
// The per-picture pipeline: one source picture becomes one output file.
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

class TDudarEzIO;
class TDudarEzProc;

// Output extension (with its dot) and file type of an "OutputFormat" value.
std::string ExtensionForFormat(int32_t format);
int32_t FileTypeForFormat(int32_t format);
// Reduces the colour depth for the output format and records bits per sample
// and samples per pixel in the I/O component's parameters.
void ApplyColorDepth(TDudarEzIO& io, TDudarEzProc& proc);
// Processes one picture; sets StatusText and returns whether it was written.
// A failed picture also leaves its reason in FailureReason.
bool ProcessPicture(const std::string& sourcePath, const std::string& destDir);

// The files a run was given, by folder and name and by file identity. An
// output may replace its own source, never another file of the list that is
// still to be read (or was read already: its picture is the user's).
class TSourceIndex {
public:
  void Add(const std::string& path);
  // True when saving to outPath would replace a listed file other than source.
  bool ReplacesOther(const std::string& outPath, const std::string& source) const;
  // The run's outputs: one never replaces another (three sources a.bmp,
  // a.jpg and a.png all named a.jpg keep the first).
  void AddWritten(const std::string& outPath);
  bool WrittenBefore(const std::string& outPath) const;

private:
  using Entry = std::tuple<dev_t, ino_t, std::string>;  // folder identity, name
  using Identity = std::pair<dev_t, ino_t>;
  std::set<Entry> entries_;
  std::set<Identity> files_;
  std::set<Identity> written_;
};
