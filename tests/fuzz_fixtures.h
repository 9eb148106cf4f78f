#pragma once
// Regression inputs kept from fuzzing (tests/data/fuzz/<reader>/).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::filesystem::path> FuzzFixtures(const std::string& reader) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(TEST_DATA_DIR) / "fuzz" / reader))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

// Caps the JPEG library's own buffers for the test's lifetime, so a reader
// that sized them from a hostile header fails here instead of exhausting the
// machine.
struct JpegMemoryCap {
  JpegMemoryCap() { setenv("JPEGMEM", "256M", 1); }
  ~JpegMemoryCap() { unsetenv("JPEGMEM"); }
  JpegMemoryCap(const JpegMemoryCap&) = delete;
  JpegMemoryCap& operator=(const JpegMemoryCap&) = delete;
};
