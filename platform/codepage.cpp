/*
 * Converts text between UTF-16 and 8-bit code pages. Pages that map to UTF-8 go through the
 * hand-written routines here, while the others pass as little-endian bytes through iconv. Both
 * paths replace malformed input and carry on, so bad text does not stop a conversion.
 */
#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <string>

namespace {

// Unlisted numbers become "CP" plus the number, so 1252 gives "CP1252"; whether that exists is
// known only once iconv_open accepts it.
std::string iconvName(int codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_UTF8: return "UTF-8";
    case CP_UTF7: return "UTF-7";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 28591: return "ISO-8859-1";
    case 20127: return "ASCII";
    default: return "CP" + std::to_string(codePage);
  }
}

// Ties the iconv handle to a scope, so every return path closes it; a failed open leaves the value
// -1, which must not be closed.
struct Iconv {
  iconv_t h;
  Iconv(const std::string& to, const std::string& from) : h(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (h != reinterpret_cast<iconv_t>(-1)) iconv_close(h);
  }
  bool ok() const { return h != reinterpret_cast<iconv_t>(-1); }
};

// Converts with iconv; an undecodable input byte becomes `bad` in the output
// and conversion goes on after it.
std::string convert(const std::string& to, const std::string& from, std::string_view in, std::string_view bad,
                    size_t unit) {
  Iconv cv(to, from);
  // An unknown code page gives an empty result, the same as empty input does.
  if (!cv.ok()) return {};
  std::string out;
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = 0;
  while (true) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    size_t r = iconv(cv.h, srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
    // iconv advances its pointers and counts even when it fails, so the output made so far is
    // counted before the error is handled.
    used = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1)) {
      if (srcLeft == 0) {
        // Flush any shift state.
        dst = out.data() + used;
        dstLeft = out.size() - used;
        iconv(cv.h, nullptr, nullptr, &dst, &dstLeft);
        used = out.size() - dstLeft;
        break;
      }
      continue;
    }
    if (errno == E2BIG) {
      // Growing moves the buffer, which is why dst is recomputed from used on each pass.
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: skip one input unit and emit the replacement.
    size_t skip = std::min(unit, srcLeft);
    src += skip;
    srcLeft -= skip;
    if (out.size() - used < bad.size()) out.resize(out.size() * 2 + bad.size());
    out.replace(used, bad.size(), bad);
    used += bad.size();
    // Returns the converter to its initial state, so the bytes after the bad one are decoded
    // afresh.
    iconv(cv.h, nullptr, nullptr, nullptr, nullptr);
    if (srcLeft == 0) break;
  }
  out.resize(used);
  return out;
}

}  // namespace

// Returns the length of the sequence at `at`, or 0 if it is malformed or cut short, leaving *cp
// untouched then. `at` must be below s.size().
size_t Utf8CharAt(std::string_view s, size_t at, uint32_t* cp) {
  const auto c = static_cast<unsigned char>(s[at]);
  size_t n;
  uint32_t v;
  if (c < 0x80) n = 1, v = c;
  else if (c >= 0xC2 && c <= 0xDF) n = 2, v = c & 0x1Fu;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, v = c & 0x0Fu;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, v = c & 0x07u;
  else return 0;
  if (n > s.size() - at) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[at + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    v = v << 6 | (cc & 0x3Fu);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF, which the lead byte ranges alone
  // let through: E0 80 80 decodes to 0 in three bytes.
  if ((n == 3 && v < 0x800) || (n == 4 && v < 0x10000) || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0;
  if (cp) *cp = v;
  return n;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0xFFFD;
    size_t len = Utf8CharAt(s, i, &cp);
    // Only one byte is skipped, so a valid character right after a broken sequence survives: E2 82
    // 41 gives two U+FFFD and then "A".
    if (len == 0) cp = 0xFFFD, len = 1;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // lone surrogate
    }
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) { out += static_cast<char>(0xC0 | cp >> 6); out += static_cast<char>(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Assembles units byte by byte, independent of the host's byte order; an odd last byte is dropped.
static std::u16string fromUtf16LE(const std::string& bytes) {
  std::u16string r(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return r;
}

std::u16string MultiByteToWide(std::string_view text, int codePage) {
  std::string name = iconvName(codePage);
  if (name == "UTF-8") return Utf8ToUtf16(text);
  static const std::string replacement("\xFD\xFF", 2);  // U+FFFD little-endian
  return fromUtf16LE(convert("UTF-16LE", name, text, replacement, 1));
}

std::string WideToMultiByte(std::u16string_view text, int codePage) {
  std::string name = iconvName(codePage);
  if (name == "UTF-8") return Utf16ToUtf8(text);
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  // A unit of 2 skips one whole UTF-16 code unit per error, keeping the rest aligned.
  return convert(name + "//TRANSLIT", "UTF-16LE", bytes, "?", 2);
}

// Tests only the decoding direction, by opening a converter and closing it again.
bool IsValidCodePage(int codePage) {
  Iconv cv("UTF-16LE", iconvName(codePage));
  return cv.ok();
}
