#pragma once
// Small pixel, bit and colour routines shared by the imaging library: number
// clamps, colour packing and HSL, 1-bit row access, red-blue swaps, palette
// search, flips, picture comparison, DIB copies and the row-depth converter.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <span>
#include <vector>

#include "platform/event_handler.h"
#include "imaging/core/bitmap.h"
#include "platform/graphics.h"

class TIEQuantizer;

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------
int32_t IECeil(double x);
int32_t IEFloor(double x);
inline double IEMinDouble(double a, double b) { return a < b ? a : b; }
inline double IEMaxDouble(double a, double b) { return a > b ? a : b; }
inline int32_t IEMinInt(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t IEMaxInt(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t IEClamp(int32_t v, int32_t low, int32_t high) { return v <= low ? low : (v < high ? v : high); }
inline uint8_t IEClampByte(int32_t v) { return v < 0 ? 0 : (v < 256 ? static_cast<uint8_t>(v) : 255); }
inline void IESwapInt(int32_t& a, int32_t& b) { const int32_t t = a; a = b; b = t; }
inline void IESwapByte(uint8_t& a, uint8_t& b) { const uint8_t t = a; a = b; b = t; }
inline void IEOrderCorners(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
  if (x2 < x1) IESwapInt(x1, x2);
  if (y2 < y1) IESwapInt(y1, y2);
}

// ---------------------------------------------------------------------------
// Colours. A packed colour has red in bits 16..23, green 8..15, blue 0..7.
// ---------------------------------------------------------------------------
inline uint32_t IEMakeCMYK(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  return uint32_t(c) | (uint32_t(m) << 8) | (uint32_t(y) << 16) | (uint32_t(k) << 24);
}
int32_t IERGBLuminance(uint32_t packed);
inline int32_t IERGBLuminance(TRGB c) { return IERGBLuminance(IERGBToInt(c)); }
// Packed colour to TColor (red and blue exchanged).
inline TColor IERGBToColor(uint32_t packed) {
  return static_cast<TColor>(((packed & 0xFF) << 16) | (packed & 0xFF00) | ((packed >> 16) & 0xFF));
}
TRGB IEColorToRGB(TColor colour);
uint32_t IEColorToARGB(TColor colour, uint8_t alpha);
inline bool IEEqualRGB(TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
void IERGBToHSL(uint32_t packed, double& h, double& s, double& l);
TRGB IEHSLToRGB(double h, double s, double l);

// Float gray (0.0 .. 1.0) to 8 and 16 bits: Trunc(v x 255 / 65535); values
// outside 0..1 are clamped, NaN gives 0.
inline uint8_t IEFloatToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(static_cast<double>(v) * 255.0);
}
inline uint16_t IEFloatToWord(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return static_cast<uint16_t>(static_cast<double>(v) * 65535.0);
}

// ---------------------------------------------------------------------------
// Bits and buffers (1-bit rows: leftmost pixel in the high bit)
// ---------------------------------------------------------------------------
inline bool IEGetBit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void IESetBit(uint8_t* row, int32_t x, bool value) {
  if (value) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}
// Copies bitCount bits from source (starting at sourceBit) to dest (starting
// at destBit), keeping the dest bits around the run. sourceLength is the
// source's size in bytes; no byte past it is read.
void IECopyBits(uint8_t* dest, const uint8_t* source, int32_t destBit, int32_t sourceLength, int32_t bitCount,
                int32_t sourceBit);
void IEInvertBuffer(uint8_t* buffer, int32_t count);
void IEInvertBitmapBits(TIEBitmap* bitmap);
void IECopySwapRB(void* dest, const void* source, int32_t count);
void IESwapRB(void* buffer, int32_t count);
void IESwapRB48(void* buffer, int32_t count);
void IESwapRBPalette(TRGB* palette, int32_t count);

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------
// Colours of row y of any format, as TIEBitmap::ReadColorAt reads them (float
// levels clamped to 0..1).
void IEReadRowColors(TIEBitmap& bitmap, int32_t y, TRGB* out);
// Entry with the smallest |dr| + |dg| + |db| (first on ties); 0 for n = 0.
int32_t IENearestPaletteIndex(const TRGB* palette, int32_t count, TRGB colour);
// An ie1g copy of a picture of exactly two colours, bit 0 the darker one;
// nullptr for one colour or more than two.
std::unique_ptr<TIEBitmap> ReduceTwoColorToOneBit(TIEBitmap* picture, TRGB& first, TRGB& second);
bool IEBitmapsEqual(TIEBitmap* a, TIEBitmap* b);
// 0 horizontal mirror, 1 vertical mirror.
void IEFlip(TIEBitmap* bitmap, int32_t direction);
// Where the DIB copy writes its trace lines; the image I/O component points
// it at its debug log at start-up (empty: no trace).
extern TEventHandler<void(const std::string&)> IEDebugLogHook;
// A packed DIB (40-byte header, colour table, bottom-up rows) of the
// rectangle x1..x2-1, y1..y2-1 (x2, y2 of 0: width, height); empty on failure.
std::vector<uint8_t> _CopyBitmaptoDIBEx(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t dpiY, int32_t dpiX,
                                        int32_t y2, int32_t x2);
// Draws a packed DIB into dest (1 bit stays 1 bit, every other depth becomes
// 24 bits); `bits`, when given, holds the rows instead of the block. Returns
// the DIB's bit count: 0 when the header does not fit the block or the rows
// do not fit their data (dest untouched then); run-length DIBs are not drawn.
int32_t IEDrawDIBToDibbitmap(const uint8_t* dib, size_t dibSize, TIEDibbitmap* dest,
                             std::span<const uint8_t> bits = {});
std::unique_ptr<TBitmap> IECloneTBitmap(TBitmap* bitmap);
void IECopyTBitmap(TBitmap* source, TBitmap* dest);
// Converts one row between 1, 4, 8, 24 (and 32 as source) bits per pixel;
// returns the destination row's byte count. 4-bit results are ORed in, so
// the caller passes a cleared destination row.
int32_t IEConvertRowDepth(const uint8_t* source, uint8_t* dest, int32_t sourceBits, TIEQuantizer* quantizer,
                          int32_t paletteLength, const TRGB* palette, int32_t width, int32_t destBits);
