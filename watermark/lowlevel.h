#pragma once
// Processor features and the small routines under the 32-bit bitmap: runs of
// 32-bit values, clamping, wrapping and mirroring of coordinates, 16.16 fixed
// point.
#include <cstdint>

// Instruction sets tested by CpuHasFeature.
enum TCpuFeature : int { cfMMX = 0, cfExMMX = 1, cfSSE = 2, cfSSE2 = 3, cf3DNow = 4, cf3DNowExt = 5 };

int CountProcessors();
bool HasCPUID();
uint32_t ProcessorSignature();
uint32_t StandardFeatures();
uint32_t ExtendedFeatures();
bool HasExtendedLeaves();
bool CpuHasFeature(int index);
inline bool HasMMX() { return CpuHasFeature(cfMMX); }
inline bool HasExtendedMMX() { return CpuHasFeature(cfExMMX); }
inline bool Has3DNow() { return CpuHasFeature(cf3DNow); }

inline int ClampChannel(int value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// Writes Value into Count words (nothing for Count <= 0); chosen at start-up.
using TFillPixelsProc = void (*)(uint32_t* address, int count, uint32_t value);
extern TFillPixelsProc FillPixels;
void FillPixelsPlain(uint32_t* address, int count, uint32_t value);
void FillPixelsWide(uint32_t* address, int count, uint32_t value);
void ChooseFillRoutine(bool mmx);
// Copies Count words forward, lowest address first.
void CopyPixels(const uint32_t* source, uint32_t* target, int count);

inline int LimitTo(int value, int lo, int hi) {
  if (value < lo) value = lo;
  return value > hi ? hi : value;
}
inline int LimitToMax(int value, int max) { return value > max ? max : (value < 0 ? 0 : value); }
int WrapInto(int value, int lo, int hi);
int MirrorInto(int value, int lo, int hi);
int DivideWithRemainder(int dividend, int divisor, int& remainder);
inline int RoundFixed(int32_t x) { return static_cast<int32_t>(static_cast<int64_t>(x) + 0x7FFF) >> 16; }
inline int32_t MultiplyFixed(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}

// The theme library of the window system does not exist here; the binding
// stays empty and reports so.
bool LoadThemeLibrary();
void UnloadThemeLibrary();
bool ThemesActive();
