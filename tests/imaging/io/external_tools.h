#pragma once
// Independent programs that check the filters in tests: files they write are
// read by our filters and compared with how they decode them themselves.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace extools {

inline bool Have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command; empty when it failed.
inline std::vector<uint8_t> Capture(const std::string& command) {
  std::vector<uint8_t> out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  if (::pclose(p) != 0) out.clear();
  return out;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The pixels ImageMagick decodes from a file, as red-green-blue bytes, top
// row first (its raw output otherwise keeps a bottom-up file's row order).
inline std::vector<uint8_t> MagickRgb(const std::string& file) {
  return Capture("convert '" + file + "' -auto-orient -depth 8 rgb:- 2>/dev/null");
}
inline std::vector<uint8_t> MagickAlpha(const std::string& file) {
  return Capture("convert '" + file + "' -auto-orient -depth 8 -alpha extract gray:- 2>/dev/null");
}

}  // namespace extools
