/*
 * Resizes the integer map's store and applies XOR, AND or OR with one mask to runs of 32-bit
 * pixels. The operators are small structs given as template arguments, so each loop is written
 * once for the three of them. The routines are reached through function pointers:
 * ChooseLogicalRowRoutines repoints the source-to-target set, while the in-place set keeps its one
 * form.
 */
#include "watermark/integer_map.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/files.h"
#include "platform/sysutils.h"

void TIntegerMap::ChangeSize(int& width, int& height, int newWidth, int newHeight) {
  // Bounded as the 32-bit bitmap is: a size it refuses leaves the map as it was.
  const uint64_t values = static_cast<uint64_t>(newWidth) * static_cast<uint64_t>(newHeight);
  // The limit is in bytes, and 0 switches this check off. A value takes 4 bytes, so 1000 x 1000
  // values count as 4,000,000.
  const uint64_t limit = PhysicalMemoryTotal();
  if (values > static_cast<uint64_t>(INT32_MAX) || (limit != 0 && values * 4 > limit))
    throw Exception("Can't allocate the integer map");
  try {
    bits_.resize(static_cast<size_t>(values), 0);
  } catch (const std::bad_alloc&) {
    throw Exception("Can't allocate the integer map");
  }
  // Set after the resize has succeeded, so size and store still agree when it throws.
  width = newWidth;
  height = newHeight;
}

namespace {

struct Xor {
  static uint32_t op(uint32_t a, uint32_t m) { return a ^ m; }
  static uint64_t op(uint64_t a, uint64_t m) { return a ^ m; }
};
struct And {
  static uint32_t op(uint32_t a, uint32_t m) { return a & m; }
  static uint64_t op(uint64_t a, uint64_t m) { return a & m; }
};
struct Or {
  static uint32_t op(uint32_t a, uint32_t m) { return a | m; }
  static uint64_t op(uint64_t a, uint64_t m) { return a | m; }
};

template <class Op>
void rowInPlace(uint32_t* target, uint32_t mask, int count) {
  for (int i = 0; i < count; ++i) target[i] = Op::op(target[i], mask);
}

template <class Op>
void rowToPlain(const uint32_t* source, uint32_t* target, int count, uint32_t mask) {
  for (int i = 0; i < count; ++i) target[i] = Op::op(source[i], mask);
}

// Sixteen words per turn as eight 64-bit operations, then the rest singly.
template <class Op>
void rowToBlocks(const uint32_t* source, uint32_t* target, int count, uint32_t mask) {
  if (count <= 0) return;
  // The mask fills both halves, so byte order does not matter: 0xFF000000 becomes
  // 0xFF000000FF000000.
  const uint64_t m2 = (uint64_t(mask) << 32) | mask;
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // Copying through v asks no 64-bit alignment of either pointer.
    uint64_t v[8];
    std::memcpy(v, source + i, sizeof v);
    for (auto& w : v) w = Op::op(w, m2);
    std::memcpy(target + i, v, sizeof v);
  }
  for (; i < count; ++i) target[i] = Op::op(source[i], mask);
}

}  // namespace

TLogicalRowProc XorRow = rowInPlace<Xor>, AndRow = rowInPlace<And>, OrRow = rowInPlace<Or>;
TLogicalRowToProc XorRowTo = rowToBlocks<Xor>, AndRowTo = rowToBlocks<And>, OrRowTo = rowToBlocks<Or>;

void ChooseLogicalRowRoutines(bool blocks) {
  XorRowTo = blocks ? rowToBlocks<Xor> : rowToPlain<Xor>;
  AndRowTo = blocks ? rowToBlocks<And> : rowToPlain<And>;
  OrRowTo = blocks ? rowToBlocks<Or> : rowToPlain<Or>;
}
