#pragma once
// Inside the TIFF unit: what the reader hands the fax row decoder for each
// row of a CCITT-coded block.
#include <cstdint>
#include <vector>

struct TTiffFaxState {
  uint64_t bitPos = 0;               // in the block
  std::vector<uint8_t> reference;    // previous row (2-D coding)
  bool endOfLineLed = false;         // Group 3: the block's first row starts with an end of line
};
struct TTiffFaxParams {
  int32_t compression = 0;  // 2, 3 or 4
  int32_t t4Options = 0, t6Options = 0;
  int32_t fillOrder = 1;
  int32_t width = 0;
};
