#include "imaging/io/format_registry.h"

#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "imaging/io/format_table.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/keep_alive.h"
#include "platform/sysutils.h"

namespace {

struct RegistryState {
  TIEFormatRegistryList entries;
  bool built = false;
};

RegistryState& state() {
  static RegistryState s;
  return s;
}

void fillBuiltIns(TIEFormatRegistryList& entries);

// The entries, built on first use.
TIEFormatRegistryList& registry() {
  RegistryState& s = state();
  if (!s.built) {
    s.built = true;
    fillBuiltIns(s.entries);
  }
  return s.entries;
}

// Built-in entries are detected by their slots and read and written by the
// operations registered for their type, so their own procedures stay empty.
bool BuiltInTryProc(TStream&, TIOFileType) { return false; }

std::array<TIEStreamTest, idsCount>& detectTests() {
  static std::array<TIEStreamTest, idsCount> tests;
  return tests;
}

std::string extensionOf(const std::string& fileName) { return LowerCase(ExtractFileExt(fileName)); }

}  // namespace

namespace {
void fillBuiltIns(TIEFormatRegistryList& entries) {
  entries.clear();
  for (const TIEFormatRow& row : IEFormatTable()) {
    // A content test without a filter of its own (video) comes with the
    // registry; the filters install theirs when they are registered.
    if (row.test && !row.read && !row.write) IESetDetectTest(row.slot, row.test);
    if (!row.listed) continue;
    auto info = std::make_unique<TIEFileFormatInfo>();
    info->FormatType = row.type;
    info->DisplayName = row.name;
    info->Extensions = row.extensions;
    info->IsInternal = true;
    info->PreviewPages = row.previewPages;
    info->TryProc = BuiltInTryProc;
    entries.push_back(std::move(info));
  }
}
}  // namespace

const TIEFormatRegistryList& FileFormatRegistry() { return registry(); }

void BuildFormatRegistry() {
  state().built = true;
  fillBuiltIns(state().entries);
}

void FreeFormatRegistry() {
  for (auto& info : state().entries) TKeepAlive::Retire(std::move(info));
  state().entries.clear();
  state().built = false;
}

void RegisterFormatEntry(std::unique_ptr<TIEFileFormatInfo> info) {
  if (info) registry().push_back(std::move(info));
}

void UnregisterFormatEntry(TIOFileType fileType) {
  TIEFormatRegistryList& entries = registry();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if ((*it)->FormatType == fileType) {
      // Its own read or write may be what unregisters it.
      TKeepAlive::Retire(std::move(*it));
      entries.erase(it);
      return;
    }
  }
}

TIEFileFormatInfo* FindFormatByType(TIOFileType fileType) {
  for (auto& info : registry())
    if (info->FormatType == fileType) return info.get();
  return nullptr;
}

std::string FormatExtensionAt(TIOFileType fileType, int n) {
  const TIEFileFormatInfo* info = FindFormatByType(fileType);
  if (!info || n < 0) return "";
  const std::string& exts = info->Extensions;
  size_t start = 0;
  for (int i = 0;; ++i) {
    size_t end = exts.find(';', start);
    if (i == n) return exts.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

int FormatExtensionCount(TIOFileType fileType) {
  int n = 0;
  while (!FormatExtensionAt(fileType, n).empty()) ++n;
  return n;
}

bool IEListsExtension(std::string_view list, std::string_view ext) {
  if (ext.empty()) return false;
  for (size_t start = 0; start <= list.size();) {
    const size_t end = std::min(list.find(';', start), list.size());
    if (SameText(list.substr(start, end - start), ext)) return true;
    start = end + 1;
  }
  return false;
}

TIEFileFormatInfo* FindFormatByExtension(const std::string& ext) {
  std::string_view e = ext;
  if (!e.empty() && e[0] == '.') e.remove_prefix(1);
  if (e.empty()) return nullptr;
  for (auto& info : registry())
    if (IEListsExtension(info->Extensions, e)) return info.get();
  return nullptr;
}

TIOFileType ExtensionToFileType(const std::string& ext) {
  const TIEFileFormatInfo* info = FindFormatByExtension(LowerCase(ext));
  return info ? info->FormatType : ioftUnknown;
}

bool IsReadableExtension(const std::string& fileName) {
  const TIEFileFormatInfo* info = FindFormatByExtension(extensionOf(fileName));
  if (!info) return false;
  if (!info->IsInternal) return static_cast<bool>(info->ReadProc);
  return IEFormatLoadsFiles(info->FormatType) || info->FormatType == ioftWmf || info->FormatType == ioftEmf;
}

bool IsReadableExtension(const std::u16string& fileName) { return IsReadableExtension(Utf16ToUtf8(fileName)); }

namespace {
// A host's test may replace itself, or another one detection holds, while it
// runs: the one replaced lives until the outermost call returns.
void replaceTest(TIEStreamTest& slot, TIEStreamTest test) {
  TKeepAlive::Retire(std::make_unique<TIEStreamTest>(std::exchange(slot, std::move(test))));
}
}  // namespace

void IESetDetectTest(TIEDetectSlot slot, TIEStreamTest test) {
  if (slot >= 0 && slot < idsCount) replaceTest(detectTests()[slot], std::move(test));
}

namespace {
TIEStreamTest& rawSizeOnlyTest() {
  static TIEStreamTest test;
  return test;
}
}  // namespace

void IESetRawSizeOnlyTest(TIEStreamTest test) { replaceTest(rawSizeOnlyTest(), std::move(test)); }

TIOFileType IEDetectSlotType(TIEDetectSlot slot) {
  if (slot < 0 || slot >= idsCount) return ioftUnknown;
  for (const TIEFormatRow& row : IEFormatTable())
    if (row.slot == slot) return row.type;
  return ioftUnknown;
}

bool IsAviStream(TStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t b[12] = {};
  const int64_t got = stream.Read(b, sizeof b);
  stream.SetPosition(pos);
  return got == 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

namespace {
// The first bytes at pos, zero-filled past the end; the position is restored.
void peek(TStream& stream, int64_t pos, uint8_t* out, int64_t count) {
  std::memset(out, 0, static_cast<size_t>(count));
  stream.Read(out, count);
  stream.SetPosition(pos);
}
// The bytes read as a NUL-ended text of at most `count` bytes.
bool textIs(const uint8_t* b, int count, const char* text) {
  const size_t n = strnlen(reinterpret_cast<const char*>(b), static_cast<size_t>(count));
  return n == std::strlen(text) && std::memcmp(b, text, n) == 0;
}
}  // namespace

TIOFileType DetectStreamFormat(TStream& stream) {
  // The host's tests and format entries it runs may change the tables.
  TKeepAlive::TScope keep;
  TIOFileType result = ioftUnknown;
  int64_t pos = -1;
  TIEFormatRegistryList& entries = registry();  // installs the registry's own content tests
  try {
    const int64_t size = stream.Size();
    pos = stream.Position();
    uint8_t b[16];
    if (size > 12) {
      peek(stream, pos, b, 5);
      if (textIs(b, 5, "JFIF")) return ioftJpeg;
    }
    if (size > 13) {
      peek(stream, pos, b, 3);
      if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F') return ioftGif;
    }
    if (size > 12) {
      peek(stream, pos, b, 5);
      if (textIs(b, 5, "PCX2")) return ioftPcx;
    }
    if (size > 4) {
      peek(stream, pos, b, 4);
      if (textIs(b, 4, "PCX")) return ioftPcx;
    }
    if (size > 14) {
      peek(stream, pos, b, 2);
      if (b[0] == 'B' && b[1] == 'M') return ioftBmp;
    }
    if (size > 128) {
      peek(stream, pos, b, 2);
      if (b[0] == 10 && b[1] <= 5) return ioftPcx;
    }
    if (size > 12) {
      peek(stream, pos, b, 5);
      if (textIs(b, 5, "TIFF")) return ioftTiff;
    }
    for (int slot = 0; slot < idsCameraRaw; ++slot) {
      const TIEStreamTest& test = detectTests()[slot];
      if (!test) continue;
      if (slot == idsPng && !(size > 8)) continue;
      stream.SetPosition(pos);
      if (test(stream)) {
        result = IEDetectSlotType(static_cast<TIEDetectSlot>(slot));
        stream.SetPosition(pos);
        return result;
      }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      TIEFileFormatInfo* info = entries[i].get();
      if (!info->TryProc) continue;
      stream.SetPosition(pos);
      if (info->TryProc(stream, info->FormatType)) {
        result = info->FormatType;
        break;
      }
    }
    stream.SetPosition(pos);
    if (result == ioftUnknown && detectTests()[idsCameraRaw] && detectTests()[idsCameraRaw](stream))
      result = ioftCameraRaw;
    stream.SetPosition(pos);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    // Detection never raises: what was found so far stands, and the caller
    // gets its position back where the stream allows.
    if (pos >= 0) {
      try {
        stream.SetPosition(pos);
      } catch (...) {
      }
    }
  }
  return result;
}

TIOFileType DetectFileFormat(const std::string& fileName, bool strict) {
  TKeepAlive::TScope keep;
  TIOFileType result = ioftUnknown;
  if (fileName.empty() || !FileExists(fileName)) return result;
  // The extension's entry is looked up only after the content tests: a
  // format's test may register or unregister the format the extension names.
  const TIEFileFormatInfo* entry = nullptr;
  try {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    result = DetectStreamFormat(stream);
    entry = FindFormatByExtension(extensionOf(fileName));
    // Any bytes of one of the sensor sizes pass for a camera's: that guess
    // yields to a format the extension names.
    if (result == ioftCameraRaw && entry && entry->FormatType != ioftCameraRaw && rawSizeOnlyTest() &&
        rawSizeOnlyTest()(stream))
      result = entry->FormatType;
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    result = ioftUnknown;
  }
  // Again: the size test above is a host's too.
  entry = FindFormatByExtension(extensionOf(fileName));
  if (entry && entry->FormatType == ioftCameraRaw && result == ioftTiff) result = ioftCameraRaw;
  if (entry && !entry->IsInternal) {
    result = entry->FormatType;
  } else if (strict && result != ioftUnknown) {
    if (!entry)
      result = ioftUnknown;
    else if (result == ioftIco || result == ioftCur)
      result = entry->FormatType;
    else if (entry->FormatType != result)
      result = ioftUnknown;
  }
  return result;
}

TIOFileType DetectFileFormat(const std::u16string& fileName, bool strict) {
  return DetectFileFormat(Utf16ToUtf8(fileName), strict);
}
