#pragma once
// Bilevel rows coded with the ITU-T T.4 and T.6 fax codes: TIFF compression 2
// (modified Huffman, byte-aligned rows), 3 (Group 3, 1-D or 2-D) and 4
// (Group 4). Used by the TIFF reader and writer and by the PostScript and PDF
// writers.
//
// Decoded rows: one bit per pixel, most significant first, 1 = white.
// Rows given to the encoders: same layout but 1 = black (the usual layout of
// a 1-bit picture whose black is the set bit).
// fillOrder 1 reads and writes the most significant bit of each data byte
// first, 2 the least significant first. Bit positions count from the start
// of the data block.
//
// The decoders never raise: a bad code word, or data that end inside a row,
// lose the row (the decoder returns -1); runs are cut at the row end, and an
// end of line before the row's end ends a short row.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/classes.h"

// One row of 1-D code from bitPos; returns the bit position after the row, -1
// when the row is lost.
int64_t DecodeCcittRow1D(std::span<uint8_t> row, std::span<const uint8_t> data, int32_t fillOrder, int64_t bitPos,
                         int32_t width);
// Compression 2: one row from the start of data; returns the bytes used (the
// bit count rounded up to whole bytes), -1 when the row is lost.
int64_t DecodeCcittHuffmanRow(std::span<uint8_t> row, std::span<const uint8_t> data, int32_t fillOrder,
                              int32_t width);
// One row of 2-D code (Group 3 rows tagged after their end of line, Group 4
// rows) against `reference`, which must start all white (0xFF bytes) at the
// start of a block and is replaced by the decoded row. eolCoded: a run of
// zero bits before a 1 counts as an end of line (fill bits). Returns the bit
// position after the row, -1 when the row is lost.
int64_t DecodeCcittRow2D(std::span<uint8_t> row, std::span<const uint8_t> data, bool eolCoded, int32_t fillOrder,
                         int64_t bitPos, std::span<uint8_t> reference, int32_t width);

// Encoder state of one strip: the reference row and the unfinished last
// byte. A fresh state starts a strip.
struct TCcittEncodeState {
  std::vector<uint8_t> reference;  // empty: no reference row yet
  int32_t pendingBits = 0;
  uint8_t pendingByte = 0;  // the pending bits, most significant first
};

// Compression 2: one row, padded with 0 bits to a whole byte.
void EncodeCcittHuffmanRow(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder);
// Group 3 1-D: one row, its unfinished last byte kept pending. withEol starts
// the row with an end of line, as T.4 readers expect in compression 3.
void EncodeCcittRow1D(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder,
                      TCcittEncodeState& state, bool withEol = false);
// Group 3 2-D: every row starts with an end of line and a tag bit; the first
// row of a strip is 1-D. A null row writes the final end of line and flushes.
void EncodeCcittG3Row(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder,
                      TCcittEncodeState& state);
// Group 4: every row 2-D against the previous one (all white at the start).
// A null row writes the end-of-block codes and flushes to a whole byte.
void EncodeCcittG4Row(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder,
                      TCcittEncodeState& state);
// Writes the pending bits padded with 0 bits to a whole byte (end of a strip
// of 1-D rows).
void FlushCcittPending(TStream& stream, int32_t fillOrder, TCcittEncodeState& state);
