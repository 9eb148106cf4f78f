#pragma once
// Wide (UTF-16) text helpers: UTF-8 and UTF-7 codecs, code-page conversion,
// wide file operations, system error texts, search-and-replace and a few
// zero-terminated wide-string routines.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/sysutils.h"

BRANTOKE_DECLARE_EXCEPTION(EWdxError, Exception);
BRANTOKE_DECLARE_EXCEPTION(EWdxGeneralError, EWdxError);
BRANTOKE_DECLARE_EXCEPTION(EWdxInternalError, EWdxError);

// The code page 8-bit text is in when a caller names none (0: the ANSI page,
// which is UTF-8 here).
extern int DefaultCodePage;
void WdxSystemStartup();
void WdxSystemShutdown();

// UTF-8. Encoding writes a valid surrogate pair as one four-byte sequence and
// a lone surrogate half as a three-byte sequence. Decoding never fails: a
// four-byte sequence gives a surrogate pair, three-byte encoded surrogate
// halves give that unit, and every malformed piece gives U+FFFD.
std::string WideToUTF8(std::u16string_view text);
std::u16string UTF8ToWide(std::string_view text);

// File names are bytes. Their wide form keeps every byte: valid UTF-8 is
// decoded as such, and each byte of a malformed piece becomes the lone
// surrogate U+DC00 + byte, which WideToFileName turns back into that byte.
// Wide names given to the file routines below go through WideToFileName.
std::u16string FileNameToWide(std::string_view name);
std::string WideToFileName(std::u16string_view name);
// Code points of a file name's wide form (surrogate pairs joined, escaped
// bytes kept as their lone surrogates), for matching names by character.
std::u32string FileNameCodePoints(std::string_view name);

// UTF-7 (RFC 2152). Decoding raises EWdxGeneralError "Invalid UTF7".
std::string WideToUTF7(std::u16string_view text);
std::u16string UTF7ToWide(std::string_view text);

// Code page 65000 is UTF-7, 65001 UTF-8 (as are the ANSI, OEM and thread
// pages 0, 1 and 3); any other page goes through iconv.
std::u16string BytesToWide(std::string_view text, int codePage);
std::string WideToBytes(std::u16string_view text, int codePage);

// Swaps the bytes of each unit in place up to the first zero unit.
void SwapUtf16Bytes(char16_t* p);

// Wide resource text: an 8-bit text that starts with EF BB BF (and is longer
// than 3 bytes) is UTF-8 after the mark, otherwise it is in the default page.
std::u16string LoadWideResText(const char* text);

// Files. The handles are file descriptors; -1 on failure (errno is kept).
// A name holding a NUL names no file (EINVAL).
inline constexpr int INVALID_WIDE_HANDLE = -1;
int CreateWideFile(std::u16string_view name);
// Access from the low two bits of mode (0 read, 1 write, 2 both); sharing
// bits have no meaning here.
int OpenWideFile(std::u16string_view name, uint32_t mode);
// True when something exists under the name (wildcards in the last part
// match too) and the first thing found is not a folder.
bool WideFilePresent(std::u16string_view name);
std::u16string FullWidePath(std::u16string_view name);
// The system's message for an error code; "Unspecified error (%d) from
// system." when it has none.
std::u16string SystemErrorText(int code);

enum : uint32_t { wrfReplaceAll = 1, wrfIgnoreCase = 2 };
std::u16string WideReplaceText(std::u16string_view s, std::u16string_view oldPattern,
                               std::u16string_view newPattern, uint32_t flags, bool wholeWord);
char16_t WideCharUpper(char16_t c);
std::u16string WideUpper(std::u16string_view text);
char16_t LastWideChar(std::u16string_view text);
// True for 0 and for space and punctuation characters.
bool IsWordBreak(char16_t ch);
// Character-type flags: 0x0001 upper, 0x0002 lower, 0x0004 digit,
// 0x0008 space, 0x0010 punctuation, 0x0020 control, 0x0040 blank,
// 0x0080 hex digit, 0x0100 alphabetic.
uint16_t WideCharTypeFlags(char16_t ch);
bool IsAnsiRepresentable(char16_t ch);

// Zero-terminated wide strings. Blocks are owned by the returned pointer.
struct PWideDeleter {
  void operator()(char16_t* p) const;
};
using PWideBlock = std::unique_ptr<char16_t, PWideDeleter>;
PWideBlock PWideAlloc(size_t chars);
PWideBlock PWideDuplicate(const char16_t* p);
size_t PWideLength(const char16_t* p);
const char16_t* PWideEnd(const char16_t* p);
char16_t* PWideCopyLimited(char16_t* dest, const char16_t* src, size_t max);
char16_t* PWideCopyFrom(char16_t* dest, std::u16string_view text);
const char16_t* PWideFindChar(const char16_t* p, char16_t ch);
const char16_t* PWideLastChar(std::u16string_view text);
char16_t* PWideMove(char16_t* dest, const char16_t* src, size_t n);
// count -1: up to the terminator.
std::u16string WideFromPWide(const char16_t* p, ptrdiff_t count);

class TCanvas;
struct TSize;
TSize CanvasWideTextExtent(TCanvas& canvas, std::u16string_view text);
int CanvasWideTextWidth(TCanvas& canvas, std::u16string_view text);
