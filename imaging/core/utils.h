#pragma once
// Small routines shared by the container, the format filters, the processing
// component and the view: bit arithmetic, byte swaps, the row-length rule,
// colour spaces, locale-proof numbers, text encoders and system wrappers.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "imaging/core/bitmap.h"
#include "platform/classes.h"
#include "platform/graphics.h"

// ---------------------------------------------------------------------------
// Bits and numbers
// ---------------------------------------------------------------------------
// Single-bit masks 128, 64, ... 1 (leftmost pixel first) followed by the
// 256-entry bit-reversal table.
extern const uint8_t IEBitMask8[8];
extern const uint8_t IEBitReverseTable[256];

// Bytes per row; 0 when the row would not fit 32 bits (callers then fail
// their allocation instead of getting a wrapped, too short row).
int32_t IERowLength(int32_t width, int32_t bitsPerPixel, int32_t alignment);
int32_t IEBitsOfTBitmapFormat(TPixelFormat format);
int32_t IETBitmapRowLength(int32_t width, TPixelFormat format);
int32_t IEMaskBitWidth(uint32_t mask);
int32_t IEBitsForCount(uint32_t n);
void IEReverseBitsInByte(uint8_t& b);
void IEReverseBitsInDWord(uint32_t& v);
uint32_t IEByteSwap16(uint32_t v);   // keeps bits 16..31
uint32_t IEByteSwap32(uint32_t v);
uint32_t IEByteSwap16If(uint32_t v, bool swap);  // low 16 bits only when swapping
uint32_t IEByteSwap32If(uint32_t v, bool swap);
long double IEIntPower(int32_t exponent, long double base);
long double IEPower(long double base, long double exponent);
double IEPowerDouble(double base, double exponent);
double IEArcCos(double x);
double IEArcTan2(double y, double x);
// Dots per inch of a density stored in pixels per metre, rounded half to
// even and held within +-limit; `fallback` when it rounds to 0.
int32_t IEDpiOfPixelsPerMetre(int64_t pixelsPerMetre, int32_t fallback,
                              int64_t limit = std::numeric_limits<int32_t>::max());
inline int32_t IEChooseInt(bool flag, int32_t a, int32_t b) { return flag ? a : b; }
inline double IEChooseFloat(bool flag, double a, double b) { return flag ? a : b; }
inline uint8_t IEChooseByte(bool flag, uint8_t a, uint8_t b) { return flag ? a : b; }
bool IESameGUID(const void* p, const void* q);

// ---------------------------------------------------------------------------
// Colour spaces
// ---------------------------------------------------------------------------
// Packed RGB: red in bits 16..23, green 8..15, blue 0..7.
// Lab bytes: L*2.5, signed a, signed b.
void IERGBToCIELab(uint8_t lab[3], uint32_t packedRGB);
inline void IERGBToCIELab(uint8_t lab[3], TRGB c) { IERGBToCIELab(lab, IERGBToInt(c)); }
// Packed Lab: L bits 0..7, a 8..15, b 16..23.
void IECIELabToRGB(TRGB& colour, uint32_t packedLab);
inline TRGB IECIELabToRGB(const uint8_t lab[3]) {
  TRGB c;
  IECIELabToRGB(c, uint32_t(lab[0]) | (uint32_t(lab[1]) << 8) | (uint32_t(lab[2]) << 16));
  return c;
}
void IEYCbCrToRGB(TRGB& colour, int32_t y, int32_t cb, int32_t cr);

// ---------------------------------------------------------------------------
// Numbers as text
// ---------------------------------------------------------------------------
long double IEStrToFloatDef(std::string_view text, long double def);
std::string IEFloatToTextDot(long double value);
std::string IEFloatToTextDotAlt(long double value);

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------
// ASCII85 (PostScript) of `count` bytes; both pointers advance; `total` counts
// the characters of the current line. Returns the characters written.
int32_t IEEncodeASCII85(const uint8_t*& source, int32_t count, char*& dest, int32_t& total);
// PackBits-style run-length with end marker 128; returns bytes written.
// Dest needs count + count / 128 + 2 bytes.
int32_t IEEncodeRunLength(const uint8_t* source, int32_t count, uint8_t* dest);
void IEEncodeBase64Group(const uint8_t* source, char* dest, int32_t count);
// Base64 of the stream from its position to its end, CR LF after every
// lineLength / 4 groups and after the last group, appended to `text`.
void IEWriteBase64Lines(TStream& stream, std::string& text, int32_t lineLength);

// ---------------------------------------------------------------------------
// Files and system
// ---------------------------------------------------------------------------
bool IEDirectoryExists(const std::string& path);
void IECreateDirectoryPath(const std::string& path);  // Exception "Cannot Create Directory" for ""
int32_t IEWindowsVersion();
bool IECPUHasMMX();
bool IERemoteDesktopActive();
bool IEClipboardOpenRetry();
bool IEPrimaryButtonDown();
int32_t IEUrlScheme(std::string_view name);    // 1 http, 2 https, 3 ftp, else 0
int32_t IEUrlSchemeW(std::u16string_view name);
std::string IEExtensionOf(std::string_view fileName, bool withDot);
std::u16string IEExtensionOfW(std::u16string_view fileName, bool withDot);
TFontStyles IELogFontToStyles(const TLogFontA* logFont);
// Gives an 8-bit class-library bitmap the 256-entry gray colour table.
void IEMakeGrayColorTable(TBitmap* bitmap);

// Scroll-bar and DrawDib bindings. The views run without windows here, so
// these are empty bindings (window is an opaque handle; bar 0 horizontal,
// 1 vertical).
void IEScrollSetRange(void* window, int32_t bar, int32_t min, int32_t max, bool redraw, bool flat);
void IEScrollSetPage(void* window, int32_t bar, int32_t page, bool redraw, bool flat);
void IEScrollSetPosition(void* window, int32_t bar, int32_t position, bool redraw, bool flat);
void IEScrollEnable(void* window, int32_t bar, int32_t arrows, bool flat);
void IEScrollShow(void* window, int32_t bar, bool show, bool flat);
void* IEVfwDrawDibOpen();
void IEVfwDrawDibClose(void* handle);
bool IEVfwDrawDibDraw(void* handle, void* dc, const TRect& dest, const void* header, const void* bits, const TRect& src);
int32_t IEVfwDrawDibRealize(void* handle, void* dc, bool background);

// Runtime wrappers.
std::string IETrimSpaces(std::string_view s);
std::string IELowerCase(std::string_view s);
std::string IEFormatInt(int64_t v);
int32_t IEParseIntDef(std::string_view s, int32_t def);
std::string IESubString(std::string_view s, int32_t index1, int32_t count);
std::string IEFormatFloatF(long double value, char format, int32_t precision, int32_t digits);
std::string IEFormatHex(uint64_t value, int32_t digits);
int32_t IEFindSubString(std::string_view sub, std::string_view s);
std::unique_ptr<char[]> IEDuplicateCStr(const char* text);

// ---------------------------------------------------------------------------
// Pictures and lists
// ---------------------------------------------------------------------------
// Makes the picture upright for an EXIF orientation code (2..8).
void IEApplyExifOrientation(TIEBitmap* bitmap, int32_t orientation);
void IEFitToBox(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t& newWidth,
                int32_t& newHeight);
void IESortByCallbacks(int32_t count, const std::function<int32_t(int32_t, int32_t)>& compare,
                       const std::function<void(int32_t, int32_t)>& exchange);
