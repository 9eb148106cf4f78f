#pragma once

#include <filesystem>
#include <system_error>

// The program finds its Data folder beside itself, so each run gets a place of its
// own. A hard link gives it that without a copy of the sanitizer build (near 200 MB)
// per test; a copy is the fallback where the two folders lie on different devices.
inline void PlaceProgram(const std::filesystem::path& program, const std::filesystem::path& where) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove(where, ec);
  fs::create_hard_link(program, where, ec);
  if (!ec) return;
  fs::copy_file(program, where);
  fs::permissions(where, fs::perms::owner_all);
}
