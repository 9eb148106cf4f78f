/*
 * Supplies the conversions the imaging code leans on: bit order and row sizes, colour spaces,
 * numbers and text, encoders, paths, and turning a bitmap upright. The functions keep no state
 * between calls; the tables are constant, and ASCII85 hands its running positions back through
 * reference arguments. Number formatting does depend on the shared decimal separator in
 * FormatSettings. Orientation is built from flips and one quarter-turn routine, which copies the
 * bitmap aside, reallocates it and then turns its alpha channel the same way. Text positions count
 * from 1, so 0 can mean not found.
 */
#include "imaging/core/utils.h"

#include <cpuid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/core/pixel_utils.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"

// ---------------------------------------------------------------------------
// Bits and numbers
// ---------------------------------------------------------------------------
const uint8_t IEBitMask8[8] = {128, 64, 32, 16, 8, 4, 2, 1};

namespace {
// Mirrors each byte value, bit b moving to bit 7 - b, so 1 becomes 128 and 6 becomes 96.
constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr auto kReverse = MakeReverseTable();
}  // namespace

// The macros spell out the 256 entries as constant expressions, so the table is filled before any
// run-time initialisation and other static objects may use it.
const uint8_t IEBitReverseTable[256] = {
#define R(i) kReverse[i]
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef R
};

// Returns 0 for an alignment that is not positive and for a row too long for 32 bits, so callers
// must take 0 as a failure as well as an empty row.
int32_t IERowLength(int32_t width, int32_t bitsPerPixel, int32_t alignment) {
  if (alignment <= 0) return 0;
  const int64_t len = IERowLengthInline(width, bitsPerPixel, alignment);
  return len > INT32_MAX ? 0 : static_cast<int32_t>(len);
}

int32_t IEBitsOfTBitmapFormat(TPixelFormat format) {
  switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

int32_t IETBitmapRowLength(int32_t width, TPixelFormat format) {
  return IERowLength(width, IEBitsOfTBitmapFormat(format), 32);
}

// Skips the zeros below the mask, then counts the first unbroken run of ones: 0x07E0 gives 6. A
// mask with gaps counts its lowest run alone, so 0xF0F gives 4.
int32_t IEMaskBitWidth(uint32_t mask) {
  if (mask == 0) return 0;
  while (!(mask & 1)) mask >>= 1;
  int32_t n = 0;
  while (mask & 1) {
    ++n;
    mask >>= 1;
  }
  return n;
}

// Finds the smallest number of bits whose power of two reaches n: 8 gives 3, 9 gives 4 and 1 gives
// 0. Zero has no answer and returns -1.
int32_t IEBitsForCount(uint32_t n) {
  if (n == 0) return -1;
  int32_t high = 31;
  while (!(n & (1u << high))) --high;
  // Clearing the lowest set bit leaves zero exactly for a power of two; other counts need one bit
  // more.
  return (n & (n - 1)) == 0 ? high : high + 1;
}

void IEReverseBitsInByte(uint8_t& b) { b = IEBitReverseTable[b]; }

// Mirrors the bits in each byte and swaps the byte order as well, which together mirror the whole
// word: 0x00000001 becomes 0x80000000.
void IEReverseBitsInDWord(uint32_t& v) {
  v = (uint32_t(IEBitReverseTable[v & 0xFF]) << 24) | (uint32_t(IEBitReverseTable[(v >> 8) & 0xFF]) << 16) |
      (uint32_t(IEBitReverseTable[(v >> 16) & 0xFF]) << 8) | IEBitReverseTable[v >> 24];
}

// Keeps the upper half, so 0x12345678 becomes 0x12347856; IEByteSwap16If drops the upper half when
// it swaps and gives 0x7856.
uint32_t IEByteSwap16(uint32_t v) { return (v & 0xFFFF0000u) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }
uint32_t IEByteSwap32(uint32_t v) { return __builtin_bswap32(v); }
uint32_t IEByteSwap16If(uint32_t v, bool swap) { return swap ? (((v & 0xFF) << 8) | ((v >> 8) & 0xFF)) : v; }
uint32_t IEByteSwap32If(uint32_t v, bool swap) { return swap ? __builtin_bswap32(v) : v; }

int32_t IEDpiOfPixelsPerMetre(int64_t pixelsPerMetre, int32_t fallback, int64_t limit) {
  // An inch is 2.54 cm, hence the two steps: 3780 pixels per metre are 96.012 per inch, which
  // rounds to 96. The fallback replaces a result of 0 alone; others are held within plus or minus
  // the limit.
  const int64_t dpi = Round(static_cast<long double>(pixelsPerMetre) / 100.0L * 2.54L);
  return dpi == 0 ? fallback : static_cast<int32_t>(std::clamp<int64_t>(dpi, -limit, limit));
}

// Squares the base once per exponent bit and multiplies in the powers whose bit is set; exponent
// 10 is binary 1010, so the result is base^2 times base^8. The exponent comes before the base in
// the argument list.
long double IEIntPower(int32_t exponent, long double base) {
  // Widened first because negating the smallest 32-bit integer would overflow.
  int64_t e = exponent;
  bool negative = e < 0;
  if (negative) e = -e;
  long double result = 1.0L;
  while (e > 0) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  return negative ? 1.0L / result : result;
}

long double IEPower(long double base, long double exponent) {
  if (exponent == 0.0L) return 1.0L;
  if (base == 0.0L && exponent > 0.0L) return 0.0L;
  // Whole exponents go through multiplication, which also gives negative bases a real result; the
  // logarithm below would yield NaN for them.
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0L)
    return IEIntPower(static_cast<int32_t>(exponent), base);
  return std::exp(exponent * std::log(base));
}

double IEPowerDouble(double base, double exponent) {
  if (exponent == 0.0) return 1.0;
  if (base == 0.0 && exponent > 0.0) return 0.0;
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0)
    return static_cast<double>(IEIntPower(static_cast<int32_t>(exponent), base));
  return std::exp(exponent * std::log(base));
}

// The max keeps an argument that rounding pushed just past 1 or -1 from taking the root of a
// negative number, so 1.0000001 still gives 0.
double IEArcCos(double x) { return std::atan2(std::sqrt(std::max(0.0, 1.0 - x * x)), x); }
double IEArcTan2(double y, double x) { return std::atan2(y, x); }
bool IESameGUID(const void* p, const void* q) { return std::memcmp(p, q, 16) == 0; }

// ---------------------------------------------------------------------------
// Colour spaces
// ---------------------------------------------------------------------------
void IERGBToCIELab(uint8_t lab[3], uint32_t packedRGB) {
  // Red sits in bits 16 to 23 of the packed value and blue in the lowest byte. Each channel is
  // made linear before the matrix, and X and Z are scaled to the reference white before the cube
  // roots.
  auto lin = [](uint32_t c) {
    double v = static_cast<double>(c) / 255.0;
    return v <= 0.03928 ? v / 12.92 : IEPowerDouble((v + 0.055) / 1.055, 2.4);
  };
  const double r = lin((packedRGB >> 16) & 0xFF), g = lin((packedRGB >> 8) & 0xFF), b = lin(packedRGB & 0xFF);
  const double X = (0.412453 * r + 0.357580 * g + 0.180423 * b) / 0.95047;
  const double Y = 0.212671 * r + 0.715160 * g + 0.072169 * b;
  const double Z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  auto f = [](double t) { return t <= 0.008856 ? t * 7.787 + 16.0 / 116.0 : IEPowerDouble(t, 1.0 / 3.0); };
  const double L = Y <= 0.008856 ? Y * 903.3 : 116.0 * f(Y) - 16.0;
  // L runs from 0 to 100, so the factor 2.5 spreads it over 0 to 250 and still fits a byte.
  lab[0] = static_cast<uint8_t>(static_cast<int64_t>(std::trunc(L * 2.5)));
  // The a and b parts are signed and kept as two's complement bytes, so -20 is stored as 236;
  // IECIELabToRGB casts back to int8_t to recover the sign.
  lab[1] = static_cast<uint8_t>(static_cast<int64_t>(std::trunc((f(X) - f(Y)) * 500.0)) & 0xFF);
  lab[2] = static_cast<uint8_t>(static_cast<int64_t>(std::trunc((f(Y) - f(Z)) * 200.0)) & 0xFF);
}

void IECIELabToRGB(TRGB& colour, uint32_t packedLab) {
  const double L = static_cast<double>(packedLab & 0xFF);
  const double a = static_cast<int8_t>((packedLab >> 8) & 0xFF);
  const double b = static_cast<int8_t>((packedLab >> 16) & 0xFF);
  // The L byte holds L x 2.5 (see IERGBToCIELab); reading it back with the
  // same scale keeps white white.
  const double fy = (L / 2.5 + 16.0) / 116.0;
  const double fx = fy + a / 500.0;
  const double fz = fy - b / 200.0;
  // Undoes both branches of f in IERGBToCIELab, using the straight line near black and the cube
  // above it.
  auto inv = [](double f) {
    double c = f * f * f;
    return c <= 0.008856 ? (f - 0.13793103448) / 7.787 : c;
  };
  const double X = inv(fx) * 0.95047, Y = inv(fy), Z = inv(fz) * 1.08883;
  auto out = [](double v) -> uint8_t {
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * IEPowerDouble(v, 0.41666666667) - 0.055;
    double r = std::nearbyint(v * 255.0);
    // Written as a negated comparison so that NaN also ends up as 0 instead of reaching the cast.
    if (!(r > 0.0)) return 0;
    if (r > 255.0) return 255;
    return static_cast<uint8_t>(r);
  };
  colour.r = out(3.2406 * X - 1.5372 * Y - 0.4986 * Z);
  colour.g = out(-0.9689 * X + 1.8758 * Y + 0.0415 * Z);
  colour.b = out(0.0557 * X - 0.2040 * Y + 1.0570 * Z);
}

// Both chroma values are centred on 128, so cb = cr = 128 gives a grey of level y. Results are
// truncated, not rounded, then held to 0..255: y = 255 with cr = 255 reaches 433 in red and is
// stored as 255.
void IEYCbCrToRGB(TRGB& colour, int32_t y, int32_t cb, int32_t cr) {
  auto clamp = [](double v) -> uint8_t {
    double t = std::trunc(v);
    if (!(t > 0.0)) return 0;
    if (t > 255.0) return 255;
    return static_cast<uint8_t>(t);
  };
  colour.r = clamp(y + 1.402 * (cr - 128));
  colour.g = clamp(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128));
  colour.b = clamp(y + 1.772 * (cb - 128));
}

// ---------------------------------------------------------------------------
// Numbers as text
// ---------------------------------------------------------------------------
long double IEStrToFloatDef(std::string_view text, long double def) {
  long double v;
  if (TryStrToFloat(text, v)) return v;
  std::string s(text);
  size_t p = s.find(',');
  if (p != std::string::npos) {
    s[p] = '.';
  } else {
    p = s.find('.');
    if (p != std::string::npos) s[p] = ',';
  }
  if (TryStrToFloat(s, v)) return v;
  return def;
}

std::string IEFloatToTextDot(long double value) {
  std::string s = FloatToStr(value);
  const char sep = FormatSettings().DecimalSeparator;
  // The configured separator may be neither comma nor dot, so it is replaced as well.
  for (char& c : s)
    if (c == ',' || c == sep) c = '.';
  return s;
}

std::string IEFloatToTextDotAlt(long double value) { return IEFloatToTextDot(value); }

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------
int32_t IEEncodeASCII85(const uint8_t*& source, int32_t count, char*& dest, int32_t& total) {
  int32_t written = 0;
  auto put = [&](char c) {
    *dest++ = c;
    ++written;
  };
  while (count > 0) {
    const int32_t n = std::min(count, 4);
    uint32_t v = 0;
    // A short last group is padded with zero bytes on the right.
    for (int32_t i = 0; i < 4; ++i) v = (v << 8) | (i < n ? source[i] : 0);
    source += n;
    count -= n;
    int32_t chars;
    // Just a full group of zeros shortens to one character; a padded one must keep its digits,
    // because their number tells the decoder how many bytes there were.
    if (n == 4 && v == 0) {
      put('z');
      chars = 1;
    } else {
      char digits[5];
      for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<char>(v % 85 + 33);
        v /= 85;
      }
      // n bytes need n + 1 digits, so a single last byte becomes two characters.
      for (int32_t i = 0; i <= n; ++i) put(digits[i]);
      chars = n + 1;
    }
    total += chars;
    // Checked after a whole group, so a line already at 74 can still grow by five to 79.
    if (total > 74) {
      put('\r');
      put('\n');
      total = 0;
    }
  }
  put('~');
  put('>');
  put('\r');
  put('\n');
  return written;
}

int32_t IEEncodeRunLength(const uint8_t* source, int32_t count, uint8_t* dest) {
  // Worst case count + count / 128 + 2 bytes: a literal is only broken by a
  // run of three or more (which pays for the next literal's length byte) or
  // by its 128-byte limit.
  auto runAt = [&](int32_t i) {
    int32_t run = 1;
    while (i + run < count && run < 128 && source[i + run] == source[i]) ++run;
    return run;
  };
  int32_t out = 0;
  int32_t i = 0;
  while (i < count) {
    const int32_t run = runAt(i);
    // At the start of a step even a pair is coded as a run, since it costs two bytes either way. A
    // run of 2 to 128 gets a length byte of 255 down to 129, so "AAAB" becomes 254, A, 0, B, 128.
    if (run >= 2) {
      dest[out++] = static_cast<uint8_t>(257 - run);
      dest[out++] = source[i];
      i += run;
      continue;
    }
    // A pair inside a literal stays there, because breaking out would cost another length byte:
    // "ABBC" is one literal of four, with length byte 3.
    int32_t len = 1;
    while (i + len < count && len < 128 && runAt(i + len) < 3) ++len;
    dest[out++] = static_cast<uint8_t>(len - 1);
    std::memcpy(dest + out, source + i, static_cast<size_t>(len));
    out += len;
    i += len;
  }
  // The end mark is written even for empty input; no run or literal produces 128 as its length
  // byte.
  dest[out++] = 128;
  return out;
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Needs at least one source byte and writes exactly four characters without a terminator. One byte
// gives two characters and two '=', two bytes give three and one.
void IEEncodeBase64Group(const uint8_t* source, char* dest, int32_t count) {
  const uint32_t b0 = source[0];
  const uint32_t b1 = count > 1 ? source[1] : 0;
  const uint32_t b2 = count > 2 ? source[2] : 0;
  const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
  dest[0] = kBase64[(v >> 18) & 63];
  dest[1] = kBase64[(v >> 12) & 63];
  dest[2] = count > 1 ? kBase64[(v >> 6) & 63] : '=';
  dest[3] = count > 2 ? kBase64[v & 63] : '=';
}

// Appends to text, keeping what it holds. Lines break at whole groups: a length of 76 gives 19
// groups, and a length below 4 still gets one.
void IEWriteBase64Lines(TStream& stream, std::string& text, int32_t lineLength) {
  const int32_t groupsPerLine = std::max(lineLength / 4, 1);
  int32_t inLine = 0;
  uint8_t buf[3];
  char out[4];
  bool any = false;
  while (true) {
    int64_t n = stream.Read(buf, 3);
    if (n <= 0) break;
    any = true;
    IEEncodeBase64Group(buf, out, static_cast<int32_t>(n));
    text.append(out, 4);
    if (++inLine >= groupsPerLine) {
      text += "\r\n";
      inLine = 0;
    }
    // A read of fewer than three bytes is taken as the end of the data, since its group has
    // already been padded.
    if (n < 3) break;
  }
  // Ends a partly filled last line; a full one has its break already and an empty stream adds
  // nothing.
  if (any && inLine > 0) text += "\r\n";
}

// ---------------------------------------------------------------------------
// Files and system
// ---------------------------------------------------------------------------
bool IEDirectoryExists(const std::string& path) { return DirectoryExists(path); }

void IECreateDirectoryPath(const std::string& path) {
  if (path.empty()) throw Exception("Cannot Create Directory");
  std::string p = path;
  if (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  // Only the root needs nothing: there are no drive letters here, and a
  // one- or two-letter folder ("ab/cd") is made like any other.
  if (p == "/" || DirectoryExists(p)) return;
  std::string parent = ExtractFilePath(p);
  if (parent != p) {
    // Parents are made first, as CreateDir comes after the recursion; that stops at an existing
    // folder, the root or a relative name without a parent.
    if (!parent.empty() && parent != "/") IECreateDirectoryPath(parent);
    CreateDir(p);
  }
}

int32_t IEWindowsVersion() { return 0; }

bool IECPUHasMMX() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Fails when the processor does not offer leaf 1, in which case the feature bits would be
  // meaningless. Bit 23 of edx reports MMX.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (edx & (1u << 23)) != 0;
}

bool IERemoteDesktopActive() { return false; }
bool IEClipboardOpenRetry() { return true; }
bool IEPrimaryButtonDown() { return false; }

namespace {
template <typename S>
int32_t UrlSchemeOf(const S& name) {
  std::string lower;
  // Wide characters beyond ASCII become '?', because plain narrowing could forge a letter: U+0168
  // would turn into 'h'.
  for (auto c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : (c < 128 ? static_cast<char>(c) : '?');
  // Searching backwards from position 0 can match at the start alone, so a scheme later in the
  // name does not count.
  if (lower.rfind("http://", 0) == 0) return 1;
  if (lower.rfind("https://", 0) == 0) return 2;
  if (lower.rfind("ftp://", 0) == 0) return 3;
  return 0;
}
}  // namespace

int32_t IEUrlScheme(std::string_view name) { return UrlSchemeOf(name); }
int32_t IEUrlSchemeW(std::u16string_view name) { return UrlSchemeOf(name); }

std::string IEExtensionOf(std::string_view fileName, bool withDot) {
  std::string ext = LowerCase(ExtractFileExt(fileName));
  if (!withDot && !ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext;
}

std::u16string IEExtensionOfW(std::u16string_view fileName, bool withDot) {
  size_t dot = std::u16string_view::npos;
  // Scans from the end and stops at the first slash, so a dot in a folder name is not taken for an
  // extension: "a.b/c" has none, while "x.tar.GZ" gives "gz".
  for (size_t i = fileName.size(); i-- > 0;) {
    if (fileName[i] == u'/') break;
    if (fileName[i] == u'.') {
      dot = i;
      break;
    }
  }
  if (dot == std::u16string_view::npos) return {};
  std::u16string ext(fileName.substr(withDot ? dot : dot + 1));
  for (auto& c : ext)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return ext;
}

TFontStyles IELogFontToStyles(const TLogFontA* lf) {
  if (!lf) return 0;
  TFontStyles s = 0;
  if (lf->lfWeight >= 700) s |= fsBold;
  if (lf->lfItalic) s |= fsItalic;
  if (lf->lfUnderline) s |= fsUnderline;
  if (lf->lfStrikeOut) s |= fsStrikeOut;
  return s;
}

// Entry i becomes the grey of level i, so pixel bytes then read directly as brightness. Bitmaps of
// other formats are left alone.
void IEMakeGrayColorTable(TBitmap* bitmap) {
  if (!bitmap || bitmap->PixelFormat() != pf8bit) return;
  std::vector<TRGBQuad> pal(256);
  for (int i = 0; i < 256; ++i) pal[static_cast<size_t>(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  bitmap->SetPalette(pal);
}

void IEScrollSetRange(void*, int32_t, int32_t, int32_t, bool, bool) {}
void IEScrollSetPage(void*, int32_t, int32_t, bool, bool) {}
void IEScrollSetPosition(void*, int32_t, int32_t, bool, bool) {}
void IEScrollEnable(void*, int32_t, int32_t, bool) {}
void IEScrollShow(void*, int32_t, bool, bool) {}
void* IEVfwDrawDibOpen() { return nullptr; }
void IEVfwDrawDibClose(void*) {}
bool IEVfwDrawDibDraw(void*, void*, const TRect&, const void*, const void*, const TRect&) { return false; }
int32_t IEVfwDrawDibRealize(void*, void*, bool) { return 0; }

std::string IETrimSpaces(std::string_view s) { return Trim(s); }
std::string IELowerCase(std::string_view s) { return LowerCase(s); }
std::string IEFormatInt(int64_t v) { return IntToStr(v); }
int32_t IEParseIntDef(std::string_view s, int32_t def) { return StrToIntDef(s, def); }

std::string IESubString(std::string_view s, int32_t index1, int32_t count) {
  // A start below 1 is moved to 1 without shortening the count, so ("abcd", 0, 2) gives "ab"; a
  // count past the end is cut there.
  if (index1 < 1) index1 = 1;
  if (count <= 0 || static_cast<size_t>(index1) > s.size()) return {};
  return std::string(s.substr(static_cast<size_t>(index1 - 1), static_cast<size_t>(count)));
}

std::string IEFormatFloatF(long double value, char format, int32_t precision, int32_t digits) {
  precision = std::clamp(precision, 1, 18);
  digits = std::clamp(digits, 0, 18);
  char buf[128];
  switch (format) {
    case 'e':
    // Precision means significant digits, and one stands before the decimal mark, so one less is
    // asked for after it.
    case 'E': std::snprintf(buf, sizeof buf, "%.*LE", precision - 1, value); break;
    case 'g':
    case 'G': std::snprintf(buf, sizeof buf, "%.*Lg", precision, value); break;
    default: std::snprintf(buf, sizeof buf, "%.*Lf", digits, value); break;
  }
  std::string s = buf;
  const char sep = FormatSettings().DecimalSeparator;
  for (char& c : s)
    if (c == '.') c = sep;
  return s;
}

std::string IEFormatHex(uint64_t value, int32_t digits) { return IntToHex(value, digits); }

// Returns a position counting from 1: "cd" in "abcd" is 3. An empty search text counts as not
// found.
int32_t IEFindSubString(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

std::unique_ptr<char[]> IEDuplicateCStr(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  auto p = std::make_unique<char[]>(n + 1);
  // The extra byte copies the terminator along with the text.
  std::memcpy(p.get(), text, n + 1);
  return p;
}

// ---------------------------------------------------------------------------
// EXIF orientation
// ---------------------------------------------------------------------------
namespace {

// Pixel moves on raw rows: whole bytes for every format but ie1g.
inline void CopyPixel(const uint8_t* src, int32_t sx, uint8_t* dst, int32_t dx, int32_t bpp) {
  if (bpp == 1) {
    // The leftmost pixel is the highest bit: pixel 10 is in byte 1 under mask 0x20. Writing
    // changes that bit alone, as its neighbours belong to other pixels.
    const bool on = src[sx >> 3] & (0x80 >> (sx & 7));
    if (on)
      dst[dx >> 3] |= static_cast<uint8_t>(0x80 >> (dx & 7));
    else
      dst[dx >> 3] &= static_cast<uint8_t>(~(0x80 >> (dx & 7)));
  } else {
    const int32_t n = bpp / 8;
    std::memcpy(dst + static_cast<int64_t>(dx) * n, src + static_cast<int64_t>(sx) * n, static_cast<size_t>(n));
  }
}

// Rotates by a quarter turn; clockwise when `clockwise`.
void RotateQuarter(TIEBitmap& b, bool clockwise) {
  const int32_t w = b.GetWidth(), h = b.GetHeight(), bpp = b.GetBitsPerPixel(), rl = b.GetRowLength();
  if (w <= 0 || h <= 0) return;
  const TIEBitmapPixelFormat f = b.GetPixelFormat();
  // The old pixels, palette and alpha are taken out before Allocate swaps width and height, since
  // the loop below reads them while writing to the new rows.
  std::vector<uint8_t> src(static_cast<size_t>(rl) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) std::memcpy(src.data() + static_cast<size_t>(rl) * y, b.Scanline(y), static_cast<size_t>(rl));
  std::vector<TRGB> palette;
  for (int32_t i = 0; i < b.GetPaletteLength(); ++i) palette.push_back(b.GetPaletteEntry(i));
  const int32_t usedEntries = b.GetPaletteEntriesUsed();
  auto alpha = b.DetachAlphaBitmap();
  b.SetForceReallocate(true);
  if (!b.Allocate(h, w, f)) return;
  for (size_t i = 0; i < palette.size(); ++i) b.SetPaletteEntry(static_cast<int32_t>(i), palette[i]);
  b.SetPaletteEntriesUsed(usedEntries);
  // New pixel (x, y): clockwise comes from old (y, h - 1 - x); counter-clockwise from (w - 1 - y, x).
  for (int32_t y = 0; y < w; ++y) {
    uint8_t* d = b.Scanline(y);
    for (int32_t x = 0; x < h; ++x) {
      const int32_t sx = clockwise ? y : w - 1 - y;
      const int32_t sy = clockwise ? h - 1 - x : x;
      CopyPixel(src.data() + static_cast<size_t>(rl) * sy, sx, d, x, bpp);
    }
  }
  if (alpha) {
    // The alpha channel is a bitmap of its own and turns by the same rule, so it still lines up
    // with the pixels when it is attached again.
    RotateQuarter(*alpha, clockwise);
    b.SetAlphaBitmap(std::move(alpha));
  }
}

}  // namespace

void IEApplyExifOrientation(TIEBitmap* bitmap, int32_t orientation) {
  if (!bitmap || bitmap->IsUnallocated()) return;
  TIEBitmap& b = *bitmap;
  // Flips go through IEFlip (alpha channel included): 0 mirrors left to
  // right, 1 top to bottom.
  switch (orientation) {
    case 2: IEFlip(bitmap, 0); break;
    case 3:
      // Mirroring both ways is a half turn, so the size stays the same and no quarter turn is
      // needed.
      IEFlip(bitmap, 1);
      IEFlip(bitmap, 0);
      break;
    case 4: IEFlip(bitmap, 1); break;
    // 5 (row 0 on the left, column 0 at the top) is a transpose and 7 its
    // opposite; each is a quarter turn followed by a horizontal flip.
    case 5:
      // The turn takes new (x, y) from old (y, h - 1 - x); mirroring x then gives old (y, x),
      // which is the transpose. Swapping the two steps would give the opposite diagonal.
      RotateQuarter(b, true);
      IEFlip(bitmap, 0);
      break;
    case 6: RotateQuarter(b, true); break;
    case 7:
      RotateQuarter(b, false);
      IEFlip(bitmap, 0);
      break;
    case 8: RotateQuarter(b, false); break;
    // Orientation 1 and values outside 2 to 8 leave the bitmap untouched.
    default: break;
  }
}

void IEFitToBox(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t& newWidth,
                int32_t& newHeight) {
  if (width == 0 || height == 0) return;
  // The smaller factor lets both sides fit: 400 x 200 in a box of 100 x 100 takes 0.25 and becomes
  // 100 x 50. Small images are enlarged as well. With a zero source side the outputs keep their
  // old values.
  const long double f = std::min(static_cast<long double>(maxHeight) / height, static_cast<long double>(maxWidth) / width);
  // A very thin image would truncate to nothing, so each side is kept at 1 or more.
  newWidth = std::max<int32_t>(1, TruncClamp(width * f, INT32_MIN, INT32_MAX));
  newHeight = std::max<int32_t>(1, TruncClamp(height * f, INT32_MIN, INT32_MAX));
}

// An in-place quicksort that sees items only by index, so the caller can sort parallel arrays
// together. Equal items may change order, and exchange can be called with the same index twice.
void IESortByCallbacks(int32_t count, const std::function<int32_t(int32_t, int32_t)>& compare,
                       const std::function<void(int32_t, int32_t)>& exchange) {
  if (count <= 0) return;
  std::function<void(int32_t, int32_t)> sort = [&](int32_t l, int32_t r) {
    int32_t i;
    do {
      i = l;
      int32_t j = r;
      // l + r passes 32 bits beyond 2^30 items; this form cannot.
      int32_t p = l + (r - l) / 2;
      do {
        // The scans stop at the part's ends: a comparison that is no order
        // (every item below the pivot, say) would run them past the items.
        while (i < r && compare(i, p) < 0) ++i;
        while (j > l && compare(j, p) > 0) --j;
        if (i <= j) {
          // The pivot is known by index, not by a copied value, so when an exchange moves it the
          // index must follow, or later comparisons would use another item.
          if (p == i)
            p = j;
          else if (p == j)
            p = i;
          exchange(i, j);
          ++i;
          --j;
        }
      } while (i <= j);
      // Recurses into the left part, while the outer loop carries on with the right part, starting
      // at i.
      if (l < j) sort(l, j);
      l = i;
    } while (i < r);
  };
  sort(0, count - 1);
}
