/*
 * Hands a finished document to an outside script and gathers the results in one PageReport.
 * ReadPages saves the bytes in a temporary directory and runs the script there, then takes facts
 * from standard output, complaints from standard error and pictures from numbered files. Call
 * HavePageReader first, since the script's Python imaging module may not be installed.
 */
#pragma once
// Runs page_reader.py, the independent reader of written PDF and PostScript
// files, and collects what it reports.
#include <map>
#include <string>
#include <vector>

#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

struct PageReport {
  bool ok = false;
  std::string error;                        // the reader's complaint
  std::map<std::string, std::string> keys;  // its key=value lines
  std::vector<std::vector<uint8_t>> pages;  // each page's picture, RGB, top row first

  const std::string& operator[](const std::string& key) const {
    // Static, so the returned reference stays valid after the call.
    static const std::string none = "(missing)";
    auto it = keys.find(key);
    return it == keys.end() ? none : it->second;
  }
};

inline bool HavePageReader() { return extools::Run("/usr/bin/python3 -c 'import PIL'"); }

inline PageReport ReadPages(const std::vector<uint8_t>& file) {
  PageReport r;
  TempDir dir;
  const std::string path = dir.Write("doc", std::string(file.begin(), file.end()));
  const std::string script = TEST_DATA_DIR "/../imaging/io/page_reader.py";
  const std::string cmd = "/usr/bin/python3 '" + script + "' '" + path + "' '" + dir.Path() + "' 2>'" +
                          dir.File("err") + "'";
  const std::vector<uint8_t> out = extools::Capture(cmd);
  const std::vector<uint8_t> err = extools::FileBytes(dir.File("err"));
  r.error.assign(err.begin(), err.end());
  // Anything on standard error, even a warning, makes the report fail, and so does silence on both
  // streams.
  r.ok = r.error.empty() && !out.empty();
  std::string text(out.begin(), out.end());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Splits at the first equals sign, so a value may contain more of them.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) r.keys[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  // Pages count from 1, and the first file that yields no bytes ends the list.
  for (int p = 1;; ++p) {
    std::vector<uint8_t> rgb = extools::FileBytes(dir.File("page" + std::to_string(p) + ".rgb"));
    if (rgb.empty()) break;
    r.pages.push_back(std::move(rgb));
  }
  return r;
}
