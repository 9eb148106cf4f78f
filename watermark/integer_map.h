#pragma once
// A two-dimensional map of 32-bit integers (the weight table of the kernel
// resampler) and the logical operations on runs of 32-bit pixels.
#include <cstdint>
#include <span>
#include <vector>

#include "watermark/bitmap32.h"

class TIntegerMap : public TCustomMap {
public:
  const char* ClassName() const override { return "TIntegerMap"; }
  bool Empty() const override { return bits_.empty(); }
  // No check: x and y lie inside the map.
  int32_t* ValueAddress(int x, int y) { return bits_.data() + x + static_cast<int64_t>(y) * width_; }
  int32_t& Value(int x, int y) { return *ValueAddress(x, y); }
  // The values, row by row; their count follows the size only.
  std::span<int32_t> Bits() { return bits_; }
  const std::vector<int32_t>& Values() const { return bits_; }

protected:
  // Resizes in memory order: existing values keep their index, new ones are 0.
  void ChangeSize(int& width, int& height, int newWidth, int newHeight) override;

private:
  std::vector<int32_t> bits_;
};

// In place: target[i] = target[i] op mask for i < count.
using TLogicalRowProc = void (*)(uint32_t* target, uint32_t mask, int count);
// target[i] = source[i] op mask for i < count; nothing for count <= 0.
using TLogicalRowToProc = void (*)(const uint32_t* source, uint32_t* target, int count, uint32_t mask);
extern TLogicalRowProc XorRow, AndRow, OrRow;
extern TLogicalRowToProc XorRowTo, AndRowTo, OrRowTo;
// The word-at-a-time set or the block set (16 words per turn); both give the
// same results. Chosen at start-up from the processor, tests pick either.
void ChooseLogicalRowRoutines(bool blocks);
