#pragma once
// The LZW codec of GIF frames. The GIF filter reaches it only through the
// hooks of io_params.h (GifLzwDecodeProc, GifLzwEncodeProc), which the
// library's start-up sets to these two.
#include <cstdint>

#include "platform/classes.h"

// Reads one frame's LZW data from the position (code size byte, sub-blocks,
// terminator) into width x height index bytes at `buffer`, rows top-down.
// Damaged data, and data that ends before the frame's last pixel, restore
// the position (the caller's sign of failure).
void GifLzwDecode(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* buffer);
// Writes the code size byte, the sub-blocks and the terminator for the
// width x height index bytes at `pixels` (rows top-down), each below
// 2^bitsPerPixel; interlaced output takes the rows in the four passes.
void GifLzwEncode(TStream& stream, int32_t height, int32_t width, bool interlaced, const uint8_t* pixels,
                  int32_t bitsPerPixel);
