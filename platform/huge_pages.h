#pragma once
// Advice for large pixel blocks that are written right after allocation.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// With 4 KiB pages the first touch of a picture of hundreds of megabytes
// costs hundreds of thousands of page faults, with transparent huge pages a
// few hundred. Only the 2 MiB-aligned interior of the block is advised; a
// kernel without the feature simply ignores the advice.
inline void AdviseHugePages(void* block, size_t bytes) {
  constexpr uintptr_t kHugePage = 2097152;
  if (!block || bytes < 2 * kHugePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
