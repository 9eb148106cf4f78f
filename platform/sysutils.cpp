/*
 * Supplies text, number and date conversions on byte strings, with dates held as a count of days
 * whose fraction is the time. Parsing follows one pattern: a Try function reports failure by its
 * result, and the raising and defaulting forms wrap it. Date output decodes a value into calendar
 * fields and lets DateFormatter walk the format string. FormatSettings hands out one shared,
 * writable settings object that float parsing, float printing and the shorter FormatDateTime read
 * at each call, so a change there alters later results.
 */
#include "platform/sysutils.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>

#include "platform/runtime.h"

// Measures with a copy of the arguments because the first vsnprintf uses up its list and the
// second pass needs args unread. An empty result and a formatting error both give an empty string.
std::string FormatV(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  // The extra byte is the terminator, which lands on the string's own closing null.
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = FormatV(fmt, args);
  va_end(args);
  return s;
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperCaseChar(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LowerCaseChar(c);
  return r;
}

// The unsigned cast keeps bytes of 128 and up from counting as blank where char is signed; control
// characters do count.
static bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && isBlank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

// Orders by the first differing byte after folding, or by length when one text is a prefix of the
// other: "ab" against "abc" gives -1.
int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(UpperCaseChar(a[i]));
    int cb = static_cast<unsigned char>(UpperCaseChar(b[i]));
    if (ca != cb) return ca - cb;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

int CompareStr(std::string_view a, std::string_view b) {
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

// Searches folded copies but copies from the original text, which works because folding goes byte
// for byte and leaves positions unchanged. Inserted text is not searched again: replacing every
// "aa" in "aaa" with "b" gives "ba".
std::string StringReplace(std::string_view s, std::string_view from, std::string_view to, unsigned flags) {
  // An empty needle would match without advancing pos, so replacing all would not end.
  if (from.empty()) return std::string(s);
  std::string hay = (flags & rfIgnoreCase) ? UpperCase(s) : std::string(s);
  std::string needle = (flags & rfIgnoreCase) ? UpperCase(from) : std::string(from);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = hay.find(needle, pos);
    if (hit == std::string::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + needle.size();
    if (!(flags & rfReplaceAll)) break;
  }
  out.append(s.substr(pos));
  return out;
}

std::string StringOfChar(char c, int count) { return count > 0 ? std::string(static_cast<size_t>(count), c) : ""; }

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string IntToHex(uint64_t v, int digits) {
  std::string s = Format("%llX", static_cast<unsigned long long>(v));
  // The digit count is a minimum: 255 with 4 gives 00FF, and a longer number is not cut.
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

// Parses like the runtime's Val; `limit` bounds the magnitude of decimal
// values, hexadecimal values may use the full unsigned width and wrap.
static bool parseInteger(std::string_view s, int64_t& out, bool wide) {
  // Takes leading spaces, then one sign, then a hexadecimal prefix, in that order. Trailing spaces
  // or other stray characters fail, and out is written only on success.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  }
  // A bare sign or prefix, such as "-" or "$", holds no digits and is refused, as is empty text.
  if (i >= s.size()) return false;
  // Cannot overflow: the cap is tested after each digit, so at most a 64-bit value is multiplied
  // by 16.
  unsigned __int128 acc = 0;
  // A negative decimal may be one larger in magnitude: "-2147483648" passes the narrow limit while
  // "2147483648" fails.
  const unsigned __int128 cap = hex ? (wide ? (unsigned __int128)UINT64_MAX : 0xFFFFFFFFull)
                                    : (wide ? (unsigned __int128)INT64_MAX + (neg ? 1 : 0)
                                            : (unsigned __int128)INT32_MAX + (neg ? 1 : 0));
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    acc = acc * (hex ? 16 : 10) + static_cast<unsigned>(d);
    if (acc > cap) return false;
  }
  if (hex) {
    // Hexadecimal digits are a bit pattern of the target width; a sign
    // negates it with wrap-around.
    uint64_t bits = static_cast<uint64_t>(acc);
    // In the narrow case $FFFFFFFF becomes -1, and -$1 gives the same value.
    if (wide) out = static_cast<int64_t>(neg ? 0 - bits : bits);
    else out = static_cast<int32_t>(neg ? 0u - static_cast<uint32_t>(bits) : static_cast<uint32_t>(bits));
    return true;
  }
  if (neg) {
    // 2^63 has no positive int64_t to negate, so the minimum is given directly.
    out = acc == (unsigned __int128)INT64_MAX + 1 ? INT64_MIN : -static_cast<int64_t>(acc);
  } else {
    out = static_cast<int64_t>(acc);
  }
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& out) {
  int64_t v;
  if (!parseInteger(s, v, false)) return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view s, int64_t& out) { return parseInteger(s, out, true); }

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError(Format(rtl_msg::InvalidInteger, std::string(s).c_str()));
  return v;
}

// Yields def for malformed and out-of-range text alike, where StrToInt raises.
int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

bool TryStrToFloat(std::string_view s, long double& out) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  char dec = FormatSettings().DecimalSeparator;
  for (char& c : t) {
    // With a comma as separator "1,5" reads as 1.5 while "1.5" is refused.
    if (c == dec) c = '.';
    else if (c == '.' && dec != '.') return false;
  }
  // strtold also accepts names such as "inf" and "nan" and hexadecimal floats; this filter keeps
  // them out.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  char* end = nullptr;
  errno = 0;
  long double v = std::strtold(t.c_str(), &end);
  // Demands that the whole text was consumed, so "1e" and "1-2" fail. errno was cleared beforehand
  // because a successful strtold does not reset it.
  if (end != t.c_str() + t.size() || errno == ERANGE) return false;
  out = v;
  return true;
}

long double StrToFloat(std::string_view s) {
  long double v;
  if (!TryStrToFloat(s, v)) throw EConvertError(Format(rtl_msg::InvalidFloat, std::string(s).c_str()));
  return v;
}

std::string FloatToStr(long double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  // Prints fifteen significant digits, then rewrites the C exponent: 1e+20 becomes 1E20 and 1e-07
  // becomes 1E-7.
  std::string s = Format("%.15Lg", v);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') out += FormatSettings().DecimalSeparator;
    else if (c == 'e') {
      out += 'E';
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
        if (s[j] == '-') out += '-';
        ++j;
      }
      while (j + 1 < s.size() && s[j] == '0') ++j;
      // The loop leaves at least one exponent digit; the rest goes out in one piece, so the scan
      // ends here.
      out.append(s, j, std::string::npos);
      break;
    } else out += c;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------
TFormatSettings& FormatSettings() {
  static TFormatSettings fs;
  return fs;
}

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

static int daysInMonth(int year, int month) {
  static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeapYear(year)) ? 29 : d[month - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
static int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from 1 March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too, so yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: January has shifted month 10, so its first day gives 1532 / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: era 4, yoe 369, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes daysFromCivil, so its shifts must match those there: day 0 gives doe 135080, yoe 369, doy
// 306 and mp 10, which is 1 January 1970.
static void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365, so that the last day of a leap year or of the
  // 400-year cycle stays in its own year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

static constexpr int64_t UnixDateDelta = 25569;  // 1970-01-01 as TDateTime

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  // The month is tested before daysInMonth uses it as a table index; on failure out keeps its
  // value.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  out = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + UnixDateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  // The fraction of a 24-hour day: 18:00 is 64800000 / 86400000 = 0.75.
  out = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / 86400000.0;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

// A date-time decodes through its count of milliseconds, as the runtime's
// time stamp does: a value without one (NaN, an infinity, beyond 2^63 ms)
// raises EInvalidOp instead of decoding from an undefined day number.
static void checkDecodable(TDateTime dt) { (void)Trunc(static_cast<long double>(dt) * 86400000.0L); }

// The day of a date-time is its integer part truncated toward zero, and its
// time the absolute fraction: -1.5 is noon of 1899-12-29, not of 12-28.
static int64_t dayOf(TDateTime dt) { return Trunc(dt); }

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  // Rejects more than dayOf would: 1e12 fits as a day number, but its milliseconds pass 2^63.
  checkDecodable(dt);
  civilFromDays(dayOf(dt) - UnixDateDelta, year, month, day);
}

static int64_t msOfDay(TDateTime dt) {
  long double frac = std::fabs(static_cast<long double>(dt) - std::trunc(static_cast<long double>(dt)));
  int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0L));
  // Rounding can reach a full day: a fraction of 0.999999999 gives 86400000, held at 23:59:59.999
  // since the date is decoded separately and would not move on.
  return ms >= 86400000 ? 86399999 : ms;
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  checkDecodable(dt);
  int64_t ms = msOfDay(dt);
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

// Numbers Sunday 1 to Saturday 7. Adding 7 keeps the remainder positive for days before
// 1899-12-30: day -1 gives (-1 + 13) % 7 = 5, so 6, a Friday.
int DayOfWeek(TDateTime dt) {
  checkDecodable(dt);
  int64_t days = dayOf(dt);
  // 1899-12-30 was a Saturday (7).
  int64_t r = ((days % 7) + 7 + 6) % 7;
  return static_cast<int>(r) + 1;
}

// Applies no time zone, unlike UnixToLocalDateTime: 86400 gives 25570.
TDateTime UnixToDateTime(int64_t seconds) { return static_cast<double>(UnixDateDelta) + seconds / 86400.0; }

TDateTime UnixToLocalDateTime(int64_t seconds, int milliseconds) {
  time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  // The zeros stand if an encoder refuses its fields, for instance a year past 9999.
  TDateTime d = 0, tt = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, d);
  // A leap second reported as 60 is held at 59, the highest that TryEncodeTime accepts.
  TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), milliseconds, tt);
  return d + tt;
}

TDateTime Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return UnixToLocalDateTime(tv.tv_sec, static_cast<int>(tv.tv_usec / 1000));
}

TDateTime Date() { return std::floor(Now()); }

namespace {
// Expands one date-time, already decoded into fields, through a format string into out. month and
// dow count from 1, hence the - 1 when indexing the name tables.
struct DateFormatter {
  const TFormatSettings& fs;
  int year, month, day, hour, minute, second, msec, dow;
  std::string out;
  // Set by an hour field so that a following m or mm means minutes. Separators, quoted text and
  // am/pm marks leave it set, so "hh:mm" prints minutes and "dd/mm" the month.
  bool lastWasHour = false;

  static size_t runLength(std::string_view f, size_t i) {
    size_t n = 1;
    while (i + n < f.size() && std::tolower(static_cast<unsigned char>(f[i + n])) ==
                                   std::tolower(static_cast<unsigned char>(f[i])))
      ++n;
    return n;
  }

  // Looks over the whole format because the hour may come before its marker.
  bool hasAmPm(std::string_view f) const {
    std::string l = LowerCase(f);
    return l.find("am/pm") != std::string::npos || l.find("a/p") != std::string::npos ||
           l.find("ampm") != std::string::npos;
  }

  void two(int v) { out += Format("%02d", v); }

  // depth keeps settings formats that name themselves or each other from recursing without end: at
  // depth 2, fields that expand another format print nothing.
  void run(std::string_view f, int depth) {
    // Judged for each nested format by itself, so a marker in the outer format does not change the
    // hours of an expanded one.
    bool ampm = hasAmPm(f);
    size_t i = 0;
    while (i < f.size()) {
      char c = f[i];
      char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (c == '"' || c == '\'') {
        size_t j = f.find(c, i + 1);
        // An unclosed quote takes the rest of the format.
        if (j == std::string_view::npos) j = f.size();
        out.append(f.substr(i + 1, j - i - 1));
        i = j + 1;
        continue;
      }
      if (lc == 'a') {
        std::string rest = LowerCase(f.substr(i, 5));
        bool pm = hour >= 12;
        // The case of the marker's first letter chooses the case of the output; ampm below uses
        // the settings' strings instead.
        if (rest.rfind("am/pm", 0) == 0) { out += pm ? (f[i] == 'A' ? "PM" : "pm") : (f[i] == 'A' ? "AM" : "am"); i += 5; continue; }
        if (rest.rfind("a/p", 0) == 0) { out += pm ? (f[i] == 'A' ? "P" : "p") : (f[i] == 'A' ? "A" : "a"); i += 3; continue; }
        if (rest.rfind("ampm", 0) == 0) { out += pm ? fs.TimePMString : fs.TimeAMString; i += 4; continue; }
        out += c;
        ++i;
        continue;
      }
      size_t n = runLength(f, i);
      switch (lc) {
        case 'y':
          // Up to two letters print the last two digits, 2024 as 24; longer runs print four.
          if (n <= 2) two(year % 100);
          else out += Format("%04d", year);
          lastWasHour = false;
          break;
        case 'm':
          if (lastWasHour && n <= 2) {
            if (n == 1) out += std::to_string(minute); else two(minute);
          } else if (n == 1) out += std::to_string(month);
          else if (n == 2) two(month);
          else if (n == 3) out += fs.ShortMonthNames[month - 1];
          else out += fs.LongMonthNames[month - 1];
          lastWasHour = false;
          break;
        case 'd':
          if (n == 1) out += std::to_string(day);
          else if (n == 2) two(day);
          else if (n == 3) out += fs.ShortDayNames[dow - 1];
          else if (n == 4) out += fs.LongDayNames[dow - 1];
          else if (n == 5) { if (depth < 2) run(fs.ShortDateFormat, depth + 1); }
          else { if (depth < 2) run(fs.LongDateFormat, depth + 1); }
          lastWasHour = false;
          break;
        case 'h': {
          int h = hour;
          // On the 12-hour clock 0 and 12 both show as 12, and 13 as 1.
          if (ampm) { h %= 12; if (h == 0) h = 12; }
          if (n == 1) out += std::to_string(h); else two(h);
          lastWasHour = true;
          i += n;
          continue;
        }
        case 'n':
          if (n == 1) out += std::to_string(minute); else two(minute);
          lastWasHour = false;
          break;
        case 's':
          if (n == 1) out += std::to_string(second); else two(second);
          lastWasHour = false;
          break;
        case 'z':
          if (n >= 3) out += Format("%03d", msec); else out += std::to_string(msec);
          lastWasHour = false;
          break;
        case 't':
          if (depth < 2) run(n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, depth + 1);
          // An hour ending the nested format must not turn a later m into minutes.
          lastWasHour = false;
          break;
        case 'c':
          if (depth < 2) {
            run(fs.ShortDateFormat, depth + 1);
            // At exact midnight the time is left out, so a pure date prints as a date alone.
            if (hour || minute || second || msec) {
              out += ' ';
              run(fs.LongTimeFormat, depth + 1);
            }
          }
          lastWasHour = false;
          break;
        case '/':
          out.append(n, fs.DateSeparator);
          break;
        case ':':
          out.append(n, fs.TimeSeparator);
          break;
        default:
          out.append(f.substr(i, n));
          break;
      }
      i += n;
    }
  }
};
}  // namespace

std::string FormatDateTime(std::string_view fmt, TDateTime dt, const TFormatSettings& fs) {
  // Fills the fields by position, so their order in the struct matters; fs is held by reference
  // and must outlive the run.
  DateFormatter f{fs, 0, 0, 0, 0, 0, 0, 0, 0, {}};
  DecodeDate(dt, f.year, f.month, f.day);
  DecodeTime(dt, f.hour, f.minute, f.second, f.msec);
  f.dow = DayOfWeek(dt);
  f.run(fmt.empty() ? std::string_view("c") : fmt, 0);
  return f.out;
}

std::string FormatDateTime(std::string_view fmt, TDateTime dt) { return FormatDateTime(fmt, dt, FormatSettings()); }
// Five d's expand the settings' short date format; tt below expands the long time format.
std::string DateToStr(TDateTime dt) { return FormatDateTime("ddddd", dt); }
std::string TimeToStr(TDateTime dt) { return FormatDateTime("tt", dt); }
