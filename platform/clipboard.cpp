/*
 * Holds the clipboard as blocks keyed by format number in one process-wide store, whose mutex
 * every public function locks for its whole run. The mutex is released between calls, so the Open
 * flag spans a session: open first, then empty, set or get, then close. Registering a name and
 * asking for a format work without opening.
 */
#include "platform/clipboard.h"

#include <cctype>
#include <map>
#include <mutex>

namespace {

struct Store {
  std::mutex Lock;
  std::map<std::string, uint32_t> Names;
  std::map<uint32_t, std::vector<uint8_t>> Blocks;
  uint32_t NextFormat = 0xC000;  // where the system numbers registered formats
  bool Open = false;
  bool Available = true;
};

Store& S() {
  static Store s;
  return s;
}

}  // namespace

uint32_t RegisterClipboardFormat(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> g(S().Lock);
  // An existing entry is kept, and the counter moves only for a new one: a first name "Foo" gets
  // 0xC000, "FOO" finds the same entry, the next new name gets 0xC001.
  auto [it, added] = S().Names.emplace(key, S().NextFormat);
  if (added) ++S().NextFormat;
  return it->second;
}

bool OpenClipboard() {
  std::lock_guard<std::mutex> g(S().Lock);
  if (!S().Available || S().Open) return false;
  S().Open = true;
  return true;
}

void CloseClipboard() {
  std::lock_guard<std::mutex> g(S().Lock);
  S().Open = false;
}

bool EmptyClipboard() {
  std::lock_guard<std::mutex> g(S().Lock);
  if (!S().Open) return false;
  S().Blocks.clear();
  return true;
}

bool SetClipboardData(uint32_t format, std::vector<uint8_t> data) {
  std::lock_guard<std::mutex> g(S().Lock);
  if (!S().Open) return false;
  S().Blocks[format] = std::move(data);
  return true;
}

bool IsClipboardFormatAvailable(uint32_t format) {
  std::lock_guard<std::mutex> g(S().Lock);
  return S().Blocks.count(format) != 0;
}

std::optional<std::vector<uint8_t>> GetClipboardData(uint32_t format) {
  std::lock_guard<std::mutex> g(S().Lock);
  if (!S().Open) return std::nullopt;
  auto it = S().Blocks.find(format);
  if (it == S().Blocks.end()) return std::nullopt;
  return it->second;
}

void SetClipboardAvailable(bool available) {
  std::lock_guard<std::mutex> g(S().Lock);
  S().Available = available;
}

void ResetClipboard() {
  std::lock_guard<std::mutex> g(S().Lock);
  // Names and NextFormat stay, so identifiers already handed out keep their meaning.
  S().Blocks.clear();
  S().Open = false;
  S().Available = true;
}
