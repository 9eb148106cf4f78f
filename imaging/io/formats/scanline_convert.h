#pragma once
// Row colour conversion between the layouts the JPEG and TIFF filters meet in
// files and the library's blue-green-red rows.
#include <cstdint>
#include <vector>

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

// The built-in CMYK output profile (coated offset press, L*a*b* connection
// space), inflated from the program's data; empty when that fails.
std::vector<uint8_t> IEBuiltInCmykProfile();

// Opens the built-in profile and the engine's sRGB profile and prepares the
// transforms between them. Runs once: later calls answer from its first
// outcome until IEFreeCmykProfile.
bool InitCmykProfile();
// Frees the profiles and their transforms (the I/O unit's shut-down).
void IEFreeCmykProfile();

// Installs (at the I/O unit's start-up) or removes the converters through
// which CmykToRgb and RgbToCmyk take the built-in profile while
// UseCmykProfile is set and the profile opens.
void IEInstallCmykProfileConverters();
void IERemoveCmykProfileConverters();

// count pixels of CMYK (stride 4: stored as 255 minus each value; stride 6:
// the first four bytes direct) into blue-green-red through the built-in
// profile, exactly as CmykToRgb would pixel by pixel. False (dst untouched)
// when the converters are not installed, UseCmykProfile is off or the
// profile does not open.
bool IECmykRowToBgrThroughProfile(const uint8_t* src, int stride, uint8_t* dst, int count);
