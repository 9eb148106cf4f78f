#pragma once
// Runtime support in the shape the library code expects: the exception
// hierarchy, string and number conversions, dates and format settings.
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
class Exception : public std::exception {
public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  ~Exception() override = default;
  const char* what() const noexcept override { return Message.c_str(); }
  virtual const char* ClassName() const { return "Exception"; }

  std::string Message;
};

#define BRANTOKE_DECLARE_EXCEPTION(Name, Base)                 \
  class Name : public Base {                                   \
  public:                                                      \
    using Base::Base;                                          \
    const char* ClassName() const override { return #Name; }  \
  }

BRANTOKE_DECLARE_EXCEPTION(EAbort, Exception);
BRANTOKE_DECLARE_EXCEPTION(EConvertError, Exception);
BRANTOKE_DECLARE_EXCEPTION(EOutOfMemory, Exception);
BRANTOKE_DECLARE_EXCEPTION(EInOutError, Exception);
BRANTOKE_DECLARE_EXCEPTION(EOSError, Exception);
BRANTOKE_DECLARE_EXCEPTION(EAssertionFailed, Exception);
BRANTOKE_DECLARE_EXCEPTION(EInvalidOperation, Exception);
BRANTOKE_DECLARE_EXCEPTION(EInvalidPointer, Exception);
BRANTOKE_DECLARE_EXCEPTION(EInvalidArgument, Exception);
BRANTOKE_DECLARE_EXCEPTION(EExternal, Exception);
BRANTOKE_DECLARE_EXCEPTION(EIntError, EExternal);
BRANTOKE_DECLARE_EXCEPTION(ERangeError, EIntError);
BRANTOKE_DECLARE_EXCEPTION(EIntOverflow, EIntError);
BRANTOKE_DECLARE_EXCEPTION(EDivByZero, EIntError);
BRANTOKE_DECLARE_EXCEPTION(EMathError, EExternal);
BRANTOKE_DECLARE_EXCEPTION(EInvalidOp, EMathError);
BRANTOKE_DECLARE_EXCEPTION(EZeroDivide, EMathError);
BRANTOKE_DECLARE_EXCEPTION(EOverflow, EMathError);
BRANTOKE_DECLARE_EXCEPTION(EListError, Exception);
BRANTOKE_DECLARE_EXCEPTION(EStringListError, Exception);
BRANTOKE_DECLARE_EXCEPTION(EStreamError, Exception);
// Raised by a call of an operation that only descendants implement ("Abstract Error").
BRANTOKE_DECLARE_EXCEPTION(EAbstractError, Exception);
BRANTOKE_DECLARE_EXCEPTION(EFCreateError, EStreamError);
BRANTOKE_DECLARE_EXCEPTION(EFOpenError, EStreamError);
BRANTOKE_DECLARE_EXCEPTION(EFilerError, EStreamError);
BRANTOKE_DECLARE_EXCEPTION(EReadError, EFilerError);
BRANTOKE_DECLARE_EXCEPTION(EWriteError, EFilerError);
BRANTOKE_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
BRANTOKE_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);
BRANTOKE_DECLARE_EXCEPTION(EThread, Exception);

// Message texts of the runtime that callers and tests compare against.
namespace rtl_msg {
inline constexpr const char* ReadError = "Stream read error";
inline constexpr const char* WriteError = "Stream write error";
inline constexpr const char* FOpenError = "Cannot open file \"%s\". %s";
inline constexpr const char* FCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* ListIndexError = "List index out of bounds (%d)";
inline constexpr const char* DuplicateString = "String list does not allow duplicates";
inline constexpr const char* SortedListError = "Operation not allowed on sorted list";
inline constexpr const char* AssignError = "Cannot assign a %s to a %s";
inline constexpr const char* InvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* InvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* InvalidOp = "Invalid floating point operation";
inline constexpr const char* OutOfMemory = "Out of memory";
inline constexpr const char* UnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char* InvalidGraphic = "Invalid graphic format";
}  // namespace rtl_msg

// printf-style formatting into a std::string ("%s" takes a const char*).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

// ---------------------------------------------------------------------------
// Strings (8-bit strings are UTF-8; case mapping of these helpers is ASCII)
// ---------------------------------------------------------------------------
inline char UpperCaseChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char LowerCaseChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::string Trim(std::string_view s);       // removes bytes <= ' ' at both ends
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
int CompareText(std::string_view a, std::string_view b);  // ASCII case-insensitive, <0/0/>0
bool SameText(std::string_view a, std::string_view b);
int CompareStr(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
std::string StringReplace(std::string_view s, std::string_view from, std::string_view to, unsigned flags);
std::string StringOfChar(char c, int count);

std::string IntToStr(int64_t v);
std::string IntToHex(uint64_t v, int digits);
// Integer parsing as the runtime's Val: optional blanks, sign, decimal digits or
// hexadecimal after "$", "0x"/"0X" or "x"/"X". Values outside the 32-bit range fail.
bool TryStrToInt(std::string_view s, int32_t& out);
bool TryStrToInt64(std::string_view s, int64_t& out);
int32_t StrToInt(std::string_view s);  // raises EConvertError
int32_t StrToIntDef(std::string_view s, int32_t def);
int64_t StrToInt64Def(std::string_view s, int64_t def);
bool TryStrToFloat(std::string_view s, long double& out);  // decimal separator of FormatSettings
long double StrToFloat(std::string_view s);                 // raises EConvertError
std::string FloatToStr(long double v);  // shortest general form with up to 15 significant digits

// ---------------------------------------------------------------------------
// Dates: TDateTime is days since 1899-12-30, the fraction the time of day.
// ---------------------------------------------------------------------------
using TDateTime = double;

struct TFormatSettings {
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string ShortDateFormat = "yyyy/mm/dd";
  std::string LongDateFormat = "dddd, mmmm d, yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
  std::string ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
};

// The process-wide settings (fixed defaults at start-up; some Parts change them).
TFormatSettings& FormatSettings();

TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError on invalid dates
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime dt);  // 1 = Sunday
bool IsLeapYear(int year);
TDateTime Now();
TDateTime Date();
TDateTime UnixToDateTime(int64_t seconds);
// A moment given as seconds since 1970 (UTC) in local time.
TDateTime UnixToLocalDateTime(int64_t seconds, int milliseconds);
// Delphi-style format specifiers: c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy
// h hh n nn s ss z zzz t tt am/pm a/p / : and quoted text.
std::string FormatDateTime(std::string_view fmt, TDateTime dt, const TFormatSettings& fs);
std::string FormatDateTime(std::string_view fmt, TDateTime dt);  // uses FormatSettings()
std::string DateToStr(TDateTime dt);
std::string TimeToStr(TDateTime dt);
