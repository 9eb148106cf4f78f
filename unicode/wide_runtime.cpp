/*
 * Converts text between UTF-16 units and bytes, and builds file access, searching and raw string
 * blocks on top of that. BytesToWide and WideToBytes choose a codec by page number: UTF-7 and
 * UTF-8 are coded here, other pages are passed on. File names take their own path through
 * FileNameToWide and WideToFileName, because a name that is not valid UTF-8 must still come back
 * byte for byte. Case mapping and character classes rest on one UTF-8 locale made at first use,
 * and whole-word replacing rests on those classes. DefaultCodePage is the one shared value callers
 * can change.
 */
#include "unicode/wide_runtime.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "unicode/utility.h"

int DefaultCodePage = CP_ACP;
namespace {
int savedDefaultCodePage = CP_ACP;
}

// The page is set before it is saved, so the saved value is CP_ACP and shut-down undoes any change
// made to DefaultCodePage in between.
void WdxSystemStartup() {
  DefaultCodePage = CP_ACP;
  savedDefaultCodePage = DefaultCodePage;
}

void WdxSystemShutdown() { DefaultCodePage = savedDefaultCodePage; }

// ---------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------
std::string WideToUTF8(std::u16string_view text) {
  std::string out;
  // Three bytes per unit is the upper bound: a surrogate pair takes four bytes but uses two units.
  out.reserve(text.size() * 3);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // written as F0 9F 98 80. The extra ++i skips the low half, which would otherwise be encoded
      // a second time.
      const uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {
// Length of the strictly valid UTF-8 sequence at s[i] (no overlong forms, no
// encoded surrogates); 0 when there is none.
size_t validUtf8At(const uint8_t* s, size_t n, size_t i) {
  // Both tests check k < n first, so a sequence cut off by the end of the text counts as invalid
  // and is not read past.
  auto cont = [&](size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
  auto in = [&](size_t k, uint8_t lo, uint8_t hi) { return k < n && s[k] >= lo && s[k] <= hi; };
  const uint8_t b = s[i];
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  // Stricter than UTF8ToWide, which accepts ED A0..BF. Here ED B2 80 must not decode to U+DC80,
  // because that unit stands for the single byte 80 and the name would come back two bytes
  // shorter.
  if (b >= 0xE0 && b <= 0xEF)
    return in(i + 1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) && cont(i + 2) ? 3 : 0;
  if (b >= 0xF0 && b <= 0xF4)
    return in(i + 1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

// Only bytes from 0x80 up are ever escaped, since a byte below that is valid by itself; hence
// DC80..DCFF and not DC00..DCFF.
bool escapedByte(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }
}  // namespace

std::u16string FileNameToWide(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  for (size_t i = 0; i < name.size();) {
    const size_t len = validUtf8At(s, name.size(), i);
    if (len == 0) {
      // Takes one byte at a time, so the bytes after it are tested afresh. The name 41 FF 42
      // becomes 0041 DCFF 0042.
      out.push_back(static_cast<char16_t>(0xDC00 + s[i]));
      ++i;
    } else {
      out += UTF8ToWide(name.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Encodes the stretches between escaped bytes with WideToUTF8 and writes each escaped byte raw.
// start marks the first unit not yet written.
std::string WideToFileName(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    // A low half in DC80..DCFF may also belong to a real pair. U+10080 is D800 DC80; without this
    // test the pair would be split and the name would get a stray byte 80 in place of F0 90 82 80.
    const bool pairedLow = i > 0 && name[i - 1] >= 0xD800 && name[i - 1] <= 0xDBFF;
    if (!escapedByte(name[i]) || pairedLow) continue;
    out += WideToUTF8(name.substr(start, i - start));
    out.push_back(static_cast<char>(name[i] - 0xDC00));
    start = i + 1;
  }
  out += WideToUTF8(name.substr(start));
  return out;
}

std::u32string FileNameCodePoints(std::string_view name) {
  const std::u16string w = FileNameToWide(name);
  std::u32string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    const char32_t c = w[i];
    // A pair found here comes from a real four-byte sequence: FileNameToWide escapes encoded
    // surrogate halves, so no lone high half can stand before an escaped byte and be joined to it.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00u));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The bounds on the second byte shut out overlong forms (E0 80.., F0 80..) and values above 10FFFF
// (F4 90..). How far i moves after an error decides how many replacement characters appear: E2 82
// 41 gives one U+FFFD for the first two bytes, then "A".
std::u16string UTF8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  auto cont = [&](size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
  while (i < n) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // Each malformed piece (the longest prefix of a valid sequence) becomes
    // one replacement character; decoding resumes at the byte after it.
    if (b >= 0xC2 && b <= 0xDF) {
      if (cont(i + 1)) {
        out.push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F)));
        i += 2;
      } else {
        out.push_back(u'\uFFFD');
        i += 1;
      }
      continue;
    }
    if (b >= 0xE0 && b <= 0xEF) {
      // Encoded surrogate halves (ED A0..BF) are accepted: they are what the
      // encoder writes for a lone half, so such text survives a round trip.
      const uint8_t lo = (b == 0xE0) ? 0xA0 : 0x80;
      if (i + 1 < n && s[i + 1] >= lo && s[i + 1] <= 0xBF) {
        if (cont(i + 2)) {
          out.push_back(static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
          i += 3;
        } else {
          out.push_back(u'\uFFFD');
          i += 2;
        }
      } else {
        out.push_back(u'\uFFFD');
        i += 1;
      }
      continue;
    }
    if (b >= 0xF0 && b <= 0xF4) {
      const uint8_t lo = (b == 0xF0) ? 0x90 : 0x80;
      const uint8_t hi = (b == 0xF4) ? 0x8F : 0xBF;
      if (i + 1 < n && s[i + 1] >= lo && s[i + 1] <= hi) {
        if (cont(i + 2)) {
          if (cont(i + 3)) {
            const uint32_t cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                                (s[i + 3] & 0x3Fu);
            // The offset from 0x10000 has at most 20 bits, ten for each half: 1F600 leaves F600,
            // which gives D83D and DE00.
            const uint32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            i += 4;
          } else {
            out.push_back(u'\uFFFD');
            i += 3;
          }
        } else {
          out.push_back(u'\uFFFD');
          i += 2;
        }
      } else {
        out.push_back(u'\uFFFD');
        i += 1;
      }
      continue;
    }
    // Stray continuation bytes, C0, C1 and F5..FF.
    out.push_back(u'\uFFFD');
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------
// UTF-7
// ---------------------------------------------------------------------------
namespace {
constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// "+" is missing here because it opens a base64 run. Backslash and tilde are in none of the direct
// sets, so WideToUTF7 encodes them.
constexpr const char* kDirect = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:?";
constexpr const char* kOptDirect = "!\"#$%&*;<=>@[]^_`{|}";
constexpr const char* kSpaces = "\t\r\n ";

struct Utf7Tables {
  int8_t base64Value[128];
  bool mustEncodeOptional[128];  // optional direct characters go plain
  // Everything starts as "must be encoded" and the three sets then clear their own characters, so
  // a character left out of all sets is encoded. The -1 entries in base64Value are what ends a run
  // in UTF7ToWide.
  Utf7Tables() {
    for (int i = 0; i < 128; ++i) {
      base64Value[i] = -1;
      mustEncodeOptional[i] = true;
    }
    for (int i = 0; kBase64[i]; ++i) base64Value[static_cast<uint8_t>(kBase64[i])] = static_cast<int8_t>(i);
    for (const char* set : {kDirect, kOptDirect, kSpaces})
      for (const char* p = set; *p; ++p) mustEncodeOptional[static_cast<uint8_t>(*p)] = false;
  }
};

const Utf7Tables& utf7() {
  static const Utf7Tables tables;
  return tables;
}
}  // namespace

// Characters that cannot go plain are gathered into base64 runs opened by "+". The bits of
// neighbouring units are packed together, so a run is padded only at its end. For U+00E9 the 16
// bits give "A", "O" and four bits over, which are padded to "k": "+AOk".
std::string WideToUTF7(std::u16string_view text) {
  const Utf7Tables& t = utf7();
  std::string out;
  out.reserve(text.size() * 3);
  bool inRun = false;
  uint32_t bits = 0;
  int nbits = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    const bool plain = c < 128 && !t.mustEncodeOptional[c];
    if (plain) {
      if (inRun) {
        if (nbits > 0) {
          // The leftover bits are shifted to the top of a six-bit digit and filled with zeros.
          // UTF7ToWide insists that this padding is zero.
          out.push_back(kBase64[(bits << (6 - nbits)) & 0x3F]);
          nbits = 0;
          bits = 0;
        }
        inRun = false;
        // The closing "-" is needed only when the next character would read as part of the run, or
        // is itself a "-" that the decoder would drop as the terminator. Before a space, for
        // example, nothing is added.
        if (t.base64Value[c] >= 0 || c == u'-') out.push_back('-');
      }
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (!inRun) {
      // Outside a run a plus sign has the short form "+-". Inside one it is packed as base64 like
      // its neighbours, and the run goes on.
      if (c == u'+') {
        out += "+-";
        continue;
      }
      out.push_back('+');
      inRun = true;
    }
    bits = (bits << 16) | c;
    nbits += 16;
    while (nbits >= 6) {
      nbits -= 6;
      out.push_back(kBase64[(bits >> nbits) & 0x3F]);
    }
    // Only the bits not yet written are kept, 0, 2 or 4 of them, so adding the next 16 cannot
    // overflow the 32-bit buffer.
    bits &= (1u << nbits) - 1;
  }
  if (inRun && nbits > 0) out.push_back(kBase64[(bits << (6 - nbits)) & 0x3F]);
  return out;
}

// Collects six bits per base64 digit and gives out a unit whenever 16 are ready. Text already
// decoded is lost when the exception is raised.
std::u16string UTF7ToWide(std::string_view text) {
  const Utf7Tables& t = utf7();
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  auto invalid = [] { throw EWdxGeneralError("Invalid UTF7"); };
  while (i < n) {
    uint8_t b = s[i];
    if (b != '+') {
      if (b >= 128) invalid();
      out.push_back(b);
      ++i;
      continue;
    }
    ++i;  // past "+"
    if (i < n && s[i] == '-') {
      out.push_back(u'+');
      ++i;
      continue;
    }
    uint32_t bits = 0;
    int nbits = 0;
    size_t units = 0;
    while (i < n && s[i] < 128 && t.base64Value[s[i]] >= 0) {
      bits = (bits << 6) | static_cast<uint32_t>(t.base64Value[s[i]]);
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        out.push_back(static_cast<char16_t>((bits >> nbits) & 0xFFFF));
        ++units;
      }
      // Keeps fewer than 16 undelivered bits, so the buffer stays within 21 bits. For "AOk" 18
      // bits come in, 00E9 goes out and two zero bits remain.
      bits &= (1u << nbits) - 1;
      ++i;
    }
    // A run must give at least one unit and end in zero padding. This also rejects a "+" at the
    // end of the text or before a character that is not base64.
    if (units == 0 || bits != 0) invalid();
    if (i < n && s[i] == '-') ++i;  // the run's terminator is dropped
  }
  return out;
}

// ---------------------------------------------------------------------------
// Code pages
// ---------------------------------------------------------------------------
namespace {
bool isUtf8Page(int cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == 3 || cp == CP_UTF8; }
}  // namespace

// Empty text returns before the page is looked at, so a page number that cannot be converted goes
// unnoticed there. With CP_UTF7 malformed text raises, while the UTF-8 pages put in U+FFFD.
std::u16string BytesToWide(std::string_view text, int codePage) {
  if (text.empty()) return {};
  if (codePage == CP_UTF7) return UTF7ToWide(text);
  if (isUtf8Page(codePage)) return UTF8ToWide(text);
  return MultiByteToWide(text, codePage);
}

std::string WideToBytes(std::u16string_view text, int codePage) {
  if (text.empty()) return {};
  if (codePage == CP_UTF7) return WideToUTF7(text);
  if (isUtf8Page(codePage)) return WideToUTF8(text);
  return WideToMultiByte(text, codePage);
}

void SwapUtf16Bytes(char16_t* p) {
  if (!p) return;
  // The text must end in a zero unit, or the loop runs past it. The cast drops the bits shifted
  // above 16: 0x1234 becomes 0x3412.
  for (; *p; ++p) *p = static_cast<char16_t>((*p >> 8) | (*p << 8));
}

std::u16string LoadWideResText(const char* text) {
  if (!text) return {};
  const size_t len = std::strlen(text);
  // A text that is only the mark fails the length test and is decoded in the default page, so the
  // mark itself is then kept as text.
  if (len > 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) return UTF8ToWide(std::string_view(text + 3, len - 3));
  return BytesToWide(std::string_view(text, len), DefaultCodePage);
}

// ---------------------------------------------------------------------------
// Files and error texts
// ---------------------------------------------------------------------------
// A name holding a NUL names no file: the system would take the bytes before
// it as the name, and a create would empty that other file.
namespace {
// Must run before c_str() is handed to the system. It sets errno itself because no system call is
// made that would do so.
bool holdsNul(const std::string& path) {
  if (path.find('\0') == std::string::npos) return false;
  errno = EINVAL;
  return true;
}
}  // namespace

int CreateWideFile(std::u16string_view name) {
  const std::string path = WideToFileName(name);
  if (holdsNul(path)) return INVALID_WIDE_HANDLE;
  // An existing file is emptied at once. O_CLOEXEC keeps the descriptor from being inherited by a
  // program started later, and a failed open returns -1, the same value as INVALID_WIDE_HANDLE.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int OpenWideFile(std::u16string_view name, uint32_t mode) {
  const std::string path = WideToFileName(name);
  int flags;
  switch (mode & 3) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: errno = EINVAL; return INVALID_WIDE_HANDLE;
  }
  if (holdsNul(path)) return INVALID_WIDE_HANDLE;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return INVALID_WIDE_HANDLE;
  // A folder is not a file to read or write.
  struct stat st{};
  // The system lets a folder be opened for reading, so the check is needed. It is made on the open
  // descriptor, so it tests the very object that would be returned.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno.
    errno = EISDIR;
    return INVALID_WIDE_HANDLE;
  }
  return fd;
}

bool WideFilePresent(std::u16string_view name) {
  const std::string path = WideToFileName(name);
  if (path.empty() || holdsNul(path)) return false;
  const std::string file = ExtractFileName(path);
  if (file.find_first_of("*?") == std::string::npos) {
    struct stat st{};
    // stat follows links, so a link to a regular file counts as present; a folder, device or
    // socket does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  std::string dir = ExtractFilePath(path);
  std::vector<TDirEntry> entries;
  if (!ListDirectory(dir.empty() ? std::string(".") : dir, entries)) return false;
  // Both sides are upper-cased, so a wildcard search ignores case, unlike the plain name above,
  // which is left to the file system. The first matching entry in listing order decides the
  // answer, even if a later one is of the other kind.
  const std::string mask = UpperCase(file);
  for (const TDirEntry& e : entries)
    if (WildcardMatch(mask, UpperCase(e.Name), 1)) return !e.IsDir;
  return false;
}

std::u16string FullWidePath(std::u16string_view name) {
  // "." and ".." steps are taken out by the text alone, links not followed:
  // the path named, as a message shows it, whether or not it exists.
  const std::string full = ExpandFileName(WideToFileName(name));
  // "/a/b/../c" becomes "/a/c" even when b is a link that leads elsewhere, so the result is meant
  // for showing and may not name the file the system would open.
  return FileNameToWide(std::filesystem::path(full).lexically_normal().native());
}

std::u16string SystemErrorText(int code) {
  char buf[256];
  // This form of strerror_r may return a fixed string and leave buf untouched, so the returned
  // pointer must be used, not buf.
  const char* msg = ::strerror_r(code, buf, sizeof buf);
  std::string text = msg ? msg : "";
  // glibc names codes it has no text for "Unknown error N".
  if (Trim(text).empty() || text.rfind("Unknown error", 0) == 0)
    text = Format("Unspecified error (%d) from %s.", code, "system");
  return UTF8ToWide(text);
}

// ---------------------------------------------------------------------------
// Case, character types, replace
// ---------------------------------------------------------------------------
namespace {
// Made once and kept for the life of the process. It is separate from the program's own locale, so
// case and class results do not change with setlocale. Null when neither spelling of the name is
// known, and callers must handle that.
locale_t utf8Locale() {
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}
}  // namespace

// Maps one unit to exactly one unit. Surrogate halves stay as they are, and without a locale only
// ASCII letters change.
char16_t WideCharUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  locale_t loc = utf8Locale();
  if (!loc) return c;
  const wint_t u = ::towupper_l(static_cast<wint_t>(c), loc);
  // Keep the length: a mapping outside the basic plane is not taken.
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// The result has the same length as the input, unit for unit. WideReplaceText depends on this to
// use positions found in the upper-cased copy in the original text.
std::u16string WideUpper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = WideCharUpper(c);
  return out;
}

// Zero for empty text, which IsWordBreak takes as a break, so the start of the text counts as a
// word boundary.
char16_t LastWideChar(std::u16string_view text) { return text.empty() ? u'\0' : text.back(); }

// One character can carry several flags: "A" gives 0x0001 | 0x0080 | 0x0100 = 0x0181. Surrogate
// halves give 0, because half a character has no class.
uint16_t WideCharTypeFlags(char16_t ch) {
  locale_t loc = utf8Locale();
  const wint_t c = ch;
  uint16_t f = 0;
  if (ch >= 0xD800 && ch <= 0xDFFF) return 0;
  // Without the locale only ASCII is classified and everything above it gets no flags.
  auto test = [&](int (*fn)(wint_t, locale_t), int (*ascii)(wint_t)) {
    return loc ? fn(c, loc) != 0 : (c < 0x80 && ascii(c) != 0);
  };
  if (test(::iswupper_l, ::iswupper)) f |= 0x0001;
  if (test(::iswlower_l, ::iswlower)) f |= 0x0002;
  if (test(::iswdigit_l, ::iswdigit)) f |= 0x0004;
  if (test(::iswspace_l, ::iswspace)) f |= 0x0008;
  if (test(::iswpunct_l, ::iswpunct)) f |= 0x0010;
  if (test(::iswcntrl_l, ::iswcntrl)) f |= 0x0020;
  if (test(::iswblank_l, ::iswblank)) f |= 0x0040;
  if (test(::iswxdigit_l, ::iswxdigit)) f |= 0x0080;
  if (test(::iswalpha_l, ::iswalpha)) f |= 0x0100;
  return f;
}

// An underscore is punctuation, so "foo" is a whole word in "foo_bar". Digits and surrogate halves
// are not breaks.
bool IsWordBreak(char16_t ch) { return ch == 0 || (WideCharTypeFlags(ch) & (0x0008 | 0x0010)) != 0; }

// The ANSI page is UTF-8 here, so every unit except a surrogate half can be encoded by itself.
bool IsAnsiRepresentable(char16_t ch) { return ch < 0xD800 || ch > 0xDFFF; }

// Searches in upper-cased copies when case is ignored, but copies from s, so kept text retains its
// case. With whole words and replace-all, "cat" to "dog" turns "cat concat cat" into "dog concat
// dog". Replaced text is not searched again.
std::u16string WideReplaceText(std::u16string_view s, std::u16string_view oldPattern,
                               std::u16string_view newPattern, uint32_t flags, bool wholeWord) {
  std::u16string searchStore, patternStore;
  std::u16string_view search = s, pattern = oldPattern;
  if (flags & wrfIgnoreCase) {
    searchStore = WideUpper(s);
    patternStore = WideUpper(oldPattern);
    search = searchStore;
    pattern = patternStore;
  }
  std::u16string result;
  size_t rest = 0;  // start of the text still to copy (same index in both copies)
  // An empty pattern would match at rest without moving forward, and a replace-all would never
  // end.
  if (pattern.empty()) return std::u16string(s);
  while (rest < s.size()) {
    const size_t p = search.find(pattern, rest);
    if (p == std::u16string_view::npos) break;
    const size_t after = p + pattern.size();
    if (wholeWord) {
      // When the match directly follows the previous one, the character before it is read from the
      // output, so it may be the last one of the replacement.
      const char16_t before = (p == rest) ? LastWideChar(result) : s[p - 1];
      const char16_t next = after < s.size() ? s[after] : u'\0';
      if (!IsWordBreak(before) || !IsWordBreak(next)) {
        // A match inside a word is copied whole and the search resumes after it. It does not use
        // up the single replacement when replace-all is off.
        result.append(s.substr(rest, after - rest));
        rest = after;
        continue;
      }
    }
    result.append(s.substr(rest, p - rest));
    result.append(newPattern);
    rest = after;
    if (!(flags & wrfReplaceAll)) break;
  }
  result.append(s.substr(rest));
  return result;
}

// ---------------------------------------------------------------------------
// Zero-terminated wide strings
// ---------------------------------------------------------------------------
void PWideDeleter::operator()(char16_t* p) const {
  // The pointer lies four bytes into the allocation, so it must be moved back before free. Only
  // pointers from PWideAlloc may be given to this deleter.
  if (p) std::free(reinterpret_cast<char*>(p) - 4);
}

// chars must include the terminator. Memory is laid out as a four-byte size, which counts itself,
// followed by the zeroed characters: PWideAlloc(3) takes 10 bytes and stores 10. An untouched
// block of at least one character reads as an empty string.
PWideBlock PWideAlloc(size_t chars) {
  // The size prefix and the characters must fit one size_t: a wrapped
  // count would give a block shorter than the characters written into it.
  if (chars > (SIZE_MAX - 4) / 2) throw EOutOfMemory(rtl_msg::OutOfMemory);
  const size_t bytes = chars * 2 + 4;
  char* raw = static_cast<char*>(std::calloc(1, bytes));
  if (!raw) throw EOutOfMemory(rtl_msg::OutOfMemory);
  const uint32_t size32 = static_cast<uint32_t>(bytes);
  std::memcpy(raw, &size32, 4);
  return PWideBlock(reinterpret_cast<char16_t*>(raw + 4));
}

// Null gives a null block, not an empty string. The copy takes n + 1 units so that the terminator
// comes along.
PWideBlock PWideDuplicate(const char16_t* p) {
  if (!p) return PWideBlock();
  const size_t n = PWideLength(p);
  PWideBlock b = PWideAlloc(n + 1);
  std::memcpy(b.get(), p, (n + 1) * sizeof(char16_t));
  return b;
}

size_t PWideLength(const char16_t* p) {
  if (!p) return 0;
  size_t n = 0;
  while (p[n]) ++n;
  return n;
}

const char16_t* PWideEnd(const char16_t* p) { return p + PWideLength(p); }

// max does not count the terminator, so dest needs room for max + 1 units.
char16_t* PWideCopyLimited(char16_t* dest, const char16_t* src, size_t max) {
  size_t i = 0;
  for (; i < max && src[i]; ++i) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

// Stops at a zero inside text. There is no limit on the destination, which needs up to text.size()
// + 1 units.
char16_t* PWideCopyFrom(char16_t* dest, std::u16string_view text) {
  size_t i = 0;
  for (; i < text.size() && text[i]; ++i) dest[i] = text[i];
  dest[i] = 0;
  return dest;
}

const char16_t* PWideFindChar(const char16_t* p, char16_t ch) {
  for (;; ++p) {
    // Tested before the end check, so searching for 0 finds the terminator instead of giving null.
    if (*p == ch) return p;
    if (*p == 0) return nullptr;
  }
}

// The pointer refers into the caller's buffer and lasts only as long as that does.
const char16_t* PWideLastChar(std::u16string_view text) { return text.empty() ? nullptr : &text.back(); }

// The ranges may overlap. Exactly n units are moved and no terminator is added.
char16_t* PWideMove(char16_t* dest, const char16_t* src, size_t n) {
  std::memmove(dest, src, n * sizeof(char16_t));
  return dest;
}

std::u16string WideFromPWide(const char16_t* p, ptrdiff_t count) {
  if (!p) return {};
  if (count < 0) return std::u16string(p, PWideLength(p));
  // A count of zero or more is taken literally: zeros inside are kept, and p must have that many
  // readable units.
  return std::u16string(p, static_cast<size_t>(count));
}

// ---------------------------------------------------------------------------
// Canvas text
// ---------------------------------------------------------------------------
TSize CanvasWideTextExtent(TCanvas& canvas, std::u16string_view text) { return canvas.TextExtentW(text); }

int CanvasWideTextWidth(TCanvas& canvas, std::u16string_view text) { return CanvasWideTextExtent(canvas, text).cx; }
