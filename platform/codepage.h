#pragma once
// Code-page conversions (glibc iconv). 8-bit strings are UTF-8, so the "ANSI"
// and "OEM" pages are UTF-8; malformed input decodes to U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int CP_ACP = 0;
inline constexpr int CP_OEMCP = 1;
inline constexpr int CP_UTF7 = 65000;
inline constexpr int CP_UTF8 = 65001;

std::u16string MultiByteToWide(std::string_view text, int codePage);
std::string WideToMultiByte(std::u16string_view text, int codePage);
std::u16string Utf8ToUtf16(std::string_view text);
// The byte length of the well-formed UTF-8 character at `at` (with its code
// point in `cp` when given); 0 when the bytes there are malformed: overlong,
// a surrogate, past U+10FFFF or cut short.
size_t Utf8CharAt(std::string_view text, size_t at, uint32_t* cp = nullptr);
std::string Utf16ToUtf8(std::u16string_view text);
bool IsValidCodePage(int codePage);
