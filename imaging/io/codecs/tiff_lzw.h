#pragma once
// LZW of TIFF Compression 5: codes most significant bit first, Clear 256,
// end of information 257, first free code 258, widths 9 to 12 bits switched
// one code early. The decoder works one row at a time over a strip or tile;
// it is reached through the TiffLzwDecodeProc hook (io_params.h).
#include <cstdint>

#include "imaging/io/io_params.h"

// A null state starts decoding the block (data, dataSize) and returns its
// first row; with a state, the next row (data is not used then); null data
// frees the state and returns null. The row is the first rowLength bytes of
// the answer; bytes the block does not hold are 0. Null also reports damaged
// data (an undefined code, a table past 4096 entries). fillOrder 2: the bits
// of each byte are stored least significant first.
const uint8_t* TiffLzwDecode(const uint8_t* data, int64_t dataSize, int32_t rowLength, TTiffLzwDecodeState*& state,
                             int32_t fillOrder);
