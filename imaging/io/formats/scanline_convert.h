#pragma once
// Row colour conversion between the layouts the JPEG and TIFF filters meet in
// files and the library's blue-green-red rows.
#include <cstdint>

class TIOParamsVals;

// Pixel layouts of a row (SrcFormat and DstFormat).
enum : int {
  cslRGB = 0,        // 3 bytes red, green, blue
  cslBGR = 1,        // 3 bytes blue, green, red (ie24RGB rows)
  cslCMYKInv = 2,    // 4 bytes C, M, Y, K each stored as 255 minus its value
  cslCMYK6 = 3,      // 6 bytes, the first four C, M, Y, K stored directly
  cslLab = 4,        // 3 bytes in the library's Lab encoding
  cslGray = 5,       // 1 byte gray (destination only)
  cslRGB16LE = 6,    // red, green, blue 16-bit little-endian words
  cslRGB16BE = 7,    // red, green, blue 16-bit big-endian words
  cslYCbCr = 8,      // 3 bytes Y, Cb, Cr
};

// Converts count pixels from src into dst; params may be null. Pairs without
// a conversion leave dst unchanged. `enableCms`: the caller's colour
// management of profiled pictures in general (its IEEnableCms).
void ConvertScanlineColorSpace(const void* src, int srcFormat, void* dst, TIOParamsVals* params, int count,
                               int dstFormat, bool enableCms);

using TIEColorConvertProc = void (*)(const void* src, int srcFormat, void* dst, TIOParamsVals* params, int count,
                                     int dstFormat, bool enableCms);
// The routine every filter calls (ConvertScanlineColorSpace unless replaced).
extern TIEColorConvertProc ColorConvertProc;

// IEEnableCms (colour management of profiled pictures in general; off) and
// UseCmykProfile (CMYK rows carrying a CMYK profile are converted through it)
// are settings of the I/O unit (image_io.h).

// No CMYK profile ships with the program: always false, so CMYK conversions
// without a profile of their own use the fixed formulas.
bool InitCmykProfile();
