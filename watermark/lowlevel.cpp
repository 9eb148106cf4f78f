/*
 * Answers processor feature queries and provides the fill, copy, division and coordinate folding
 * routines used on 32-bit pixels. The feature tests build on each other: HasCPUID guards the
 * standard leaves, HasExtendedLeaves the extended ones, and CpuHasFeature combines them.
 * FillPixels is a process-wide pointer that ChooseFillRoutine switches between two forms with the
 * same result.
 */
#include "watermark/lowlevel.h"

#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/sysutils.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define WM_HAVE_CPUID 1
#endif

int CountProcessors() {
  // The standard library may return 0 when the number is unknown; callers get at least 1.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

bool HasCPUID() {
#ifdef WM_HAVE_CPUID
  return __get_cpuid_max(0, nullptr) != 0;
#else
  return false;
#endif
}

namespace {
struct CpuidRegs {
  unsigned a = 0, b = 0, c = 0, d = 0;
};
CpuidRegs cpuid(unsigned leaf) {
  CpuidRegs r;
#ifdef WM_HAVE_CPUID
  // For a leaf the processor lacks, the call leaves the registers untouched, so the zeros set
  // above read as no features.
  __get_cpuid(leaf, &r.a, &r.b, &r.c, &r.d);
#else
  (void)leaf;
#endif
  return r;
}
}  // namespace

uint32_t ProcessorSignature() { return HasCPUID() ? cpuid(1).a : 0; }
uint32_t StandardFeatures() { return HasCPUID() ? cpuid(1).d : 0; }
bool HasExtendedLeaves() {
#ifdef WM_HAVE_CPUID
  // Its result is signed in some compilers' headers and unsigned in others.
  return HasCPUID() && static_cast<uint32_t>(__get_cpuid_max(0x80000000u, nullptr)) > 0x80000000u;
#else
  return false;
#endif
}
uint32_t ExtendedFeatures() { return HasExtendedLeaves() ? cpuid(0x80000001u).d : 0; }

bool CpuHasFeature(int index) {
  // Bits 8 to 11 of the signature are the processor family; below 5 every feature is reported
  // absent.
  if (!HasCPUID() || ((ProcessorSignature() >> 8) & 0xF) < 5) return false;
  switch (index) {
    case cfMMX: return (StandardFeatures() & 0x00800000u) != 0;
    case cfExMMX:
      // SSE includes the extended MMX instructions, so its bit is enough; otherwise the extended
      // leaf decides.
      if (StandardFeatures() & 0x02000000u) return true;
      return HasExtendedLeaves() && (ExtendedFeatures() & 0x00400000u) != 0;
    case cfSSE: return (StandardFeatures() & 0x02000000u) != 0;
    case cfSSE2: return (StandardFeatures() & 0x04000000u) != 0;
    case cf3DNow: return HasExtendedLeaves() && (ExtendedFeatures() & 0x80000000u) != 0;
    case cf3DNowExt: return HasExtendedLeaves() && (ExtendedFeatures() & 0x40000000u) != 0;
    default: return false;
  }
}

void FillPixelsPlain(uint32_t* address, int count, uint32_t value) {
  for (int i = 0; i < count; ++i) address[i] = value;
}

// One word for an odd count, then pairs with 64-bit stores.
void FillPixelsWide(uint32_t* address, int count, uint32_t value) {
  if (count <= 0) return;
  if (count & 1) {
    *address++ = value;
    --count;
  }
  const uint64_t pair = (static_cast<uint64_t>(value) << 32) | value;
  // memcpy allows for an address that is not a multiple of 8, as happens after the single word. A
  // count of 5 is one word and two pairs.
  for (int i = 0; i < count; i += 2) std::memcpy(address + i, &pair, 8);
}

TFillPixelsProc FillPixels = FillPixelsWide;

void ChooseFillRoutine(bool mmx) { FillPixels = mmx ? FillPixelsWide : FillPixelsPlain; }

void CopyPixels(const uint32_t* source, uint32_t* target, int count) {
  if (count <= 0 || source == target) return;
  // A target that starts inside the source run repeats words, as a forward
  // copy does; every other case is an ordinary move.
  if (target > source && target < source + count) {
    // With target = source + 1, the words A B C D copied for a count of 3 become A A A A.
    for (int i = 0; i < count; ++i) target[i] = source[i];
    return;
  }
  std::memmove(target, source, static_cast<size_t>(count) * 4);
}

int DivideWithRemainder(int dividend, int divisor, int& remainder) {
  // The two divisions the processor traps on are raised as errors instead.
  if (divisor == 0) throw EDivByZero("Division by zero");
  if (divisor == -1 && dividend == INT32_MIN) throw EIntOverflow("Integer overflow");
  // Both results round toward zero: -7 by 2 gives -3, remainder -1.
  remainder = dividend % divisor;
  return dividend / divisor;
}

// Both fold in 64 bits: value - hi and the range width overflow 32 bits for
// extreme coordinates.
int WrapInto(int value, int lo, int hi) {
  const int64_t d = static_cast<int64_t>(hi) - lo + 1;
  if (d <= 0) return lo;
  // Counting from hi keeps the negative remainder inside the range: for 0..9, -2 gives 9 + (-11 %
  // 10) = 8, while 12 takes the line below and gives 2.
  if (value < lo) return static_cast<int>(hi + (static_cast<int64_t>(value) - hi) % d);
  return static_cast<int>(lo + (static_cast<int64_t>(value) - lo) % d);
}

// Each odd repetition of the range runs backwards and the edge value occurs twice: for 0..3, 4
// gives 3 and 5 gives 2, while -1 gives 0 and -2 gives 1.
int MirrorInto(int value, int lo, int hi) {
  const int64_t d = static_cast<int64_t>(hi) - lo + 1;
  if (d <= 0) return lo;
  const int64_t base = value < lo ? hi : lo;
  const int64_t offset = static_cast<int64_t>(value) - base;
  int64_t result = offset % d + base;
  if ((offset / d) & 1) result = static_cast<int64_t>(lo) + hi - result;
  return static_cast<int>(result);
}

bool LoadThemeLibrary() { return false; }
void UnloadThemeLibrary() {}
bool ThemesActive() { return false; }
