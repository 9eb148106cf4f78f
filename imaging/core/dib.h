#pragma once
// Packed device-independent bitmaps (a BITMAPINFOHEADER or a larger version
// of it, an optional colour table, the pixel rows): the checked reading of
// the header shared by every DIB decoder, and the decoding of uncompressed
// rows.
#include <cstdint>
#include <span>

#include "imaging/core/bitmap.h"

// Compression values of the header.
inline constexpr uint32_t IEDibRGB = 0, IEDibRLE8 = 1, IEDibRLE4 = 2, IEDibBitFields = 3;

struct TIEDibLayout {
  uint32_t HeaderSize = 0;
  int32_t Width = 0;
  int32_t Height = 0;      // rows, always positive
  int32_t RawHeight = 0;   // the header's signed value (negative: first row on top)
  uint16_t BitCount = 0;
  uint32_t Compression = 0;
  uint32_t TableEntries = 0;  // colour-table entries present (1, 4 and 8 bits)
  TRGB Table[256] = {};       // entries past TableEntries are black
  uint32_t Masks[3] = {0x7C00, 0x03E0, 0x001F};  // red, green, blue (16 bits)
  uint64_t PixelOffset = 0;   // where the rows follow the header in the block
  int64_t RowBytes = 0;       // uncompressed row length, 32-bit aligned
  // True for the uncompressed road (compressions 0 to 3).
  bool IsRGB() const { return Compression <= IEDibBitFields; }
};

// Reads and checks a DIB's header against the block it came in: header size,
// dimensions, and for the uncompressed road the bit count, a colour table of
// at most 256 entries inside the block, bit-field masks whose shifts stay
// inside a pixel and run-length codes only for the depth they are made for. The masks of a header of 52 bytes or more are part of it;
// after a 40-byte header they follow it. False when anything is out of place.
bool IEReadDibLayout(std::span<const uint8_t> dib, TIEDibLayout& layout);

// Bytes the uncompressed rows of a checked layout occupy.
inline uint64_t IEDibPixelBytes(const TIEDibLayout& l) { return static_cast<uint64_t>(l.RowBytes) * l.Height; }

// Decodes the uncompressed rows of a checked layout from `pixels` (at least
// IEDibPixelBytes long) into `dest`, already allocated Width x Height at 1 bit
// for 1-bit DIBs (set bits white, whatever order the colour table has) and
// 24 bits otherwise.
void IEDecodeDibRows(const TIEDibLayout& layout, std::span<const uint8_t> pixels, TIEBaseBitmap& dest);

// Expands the run-length data of a checked 8-bit (RLE8) or 4-bit (RLE4)
// layout through its colour table into `dest`, already allocated Width x
// Height at 24 bits; pixels the data skips or never reaches are left as they
// are. False when the data ends before its end-of-picture code with rows
// still to come (a cut frame).
bool IEDecodeDibRunLength(const TIEDibLayout& layout, std::span<const uint8_t> data, TIEBaseBitmap& dest);
