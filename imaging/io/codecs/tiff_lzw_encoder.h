#pragma once
// LZW encoder of TIFF compression 5 (also PDF's LZWDecode with its default
// early change): codes most significant bit first, Clear 256, end of
// information 257, code widths 9 to 12 switched one code early.
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/io/io_params.h"

// Continues one code stream over calls. A null state starts a stream (Clear
// code first); null data writes the pending code and the end code, flushes
// to the stream and frees the state. Installed as TiffLzwEncodeProc.
void TiffLzwEncode(const uint8_t* data, int32_t count, TStream& stream, TTiffLzwEncodeState*& state);

// The whole code stream of one block.
std::vector<uint8_t> TiffLzwEncodeBlock(std::span<const uint8_t> data);
