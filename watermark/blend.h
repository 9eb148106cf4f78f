#pragma once
// Per-pixel arithmetic on TColor32: weighted mix (combine), source-alpha
// blend, compositing onto a transparent target (merge), each with a master
// alpha, as colour, in-memory and row forms, plus channel-wise operations.
//
// Two routine sets exist with slightly different numbers: the plain set and
// the MMX family (the set every x86-64 processor selects). The procedure
// variables below point at one set; start-up picks it from the processor,
// tests may pick either with ChooseBlendRoutines.
#include <array>
#include <cstdint>

#include "watermark/bitmap32.h"

using TCombineColorProc = TColor32 (*)(TColor32 x, TColor32 y, uint32_t w);
using TCombineColorIntoProc = void (*)(TColor32 x, TColor32& y, uint32_t w);
using TCombineRowProc = void (*)(const TColor32* src, TColor32* dst, int count, uint32_t w);
using TBlendColorProc = TColor32 (*)(TColor32 f, TColor32 b);
using TBlendColorIntoProc = void (*)(TColor32 f, TColor32& b);
using TBlendColorMasterProc = TColor32 (*)(TColor32 f, TColor32 b, uint32_t m);
using TBlendColorIntoMasterProc = void (*)(TColor32 f, TColor32& b, uint32_t m);
using TBlendRowProc = void (*)(const TColor32* src, TColor32* dst, int count);
using TBlendRowMasterProc = void (*)(const TColor32* src, TColor32* dst, int count, uint32_t m);
using TColorOpProc = TColor32 (*)(TColor32 x, TColor32 y);
using TScaleColorProc = TColor32 (*)(TColor32 c, uint32_t w);

extern TCombineColorProc CombineColor;
extern TCombineColorIntoProc CombineColorInto;
extern TCombineRowProc CombineRow;
extern TBlendColorProc BlendColor;
extern TBlendColorIntoProc BlendColorInto;
extern TBlendColorMasterProc BlendColorMaster;
extern TBlendColorIntoMasterProc BlendColorIntoMaster;
extern TBlendRowProc BlendRow;
extern TBlendRowMasterProc BlendRowMaster;
extern TBlendColorProc MergeColor;
extern TBlendColorIntoProc MergeColorInto;
extern TBlendColorMasterProc MergeColorMaster;
extern TBlendColorIntoMasterProc MergeColorIntoMaster;
extern TBlendRowProc MergeRow;
extern TBlendRowMasterProc MergeRowMaster;

extern TColorOpProc AddColors, SubtractColors, DivideColors, ModulateColors, LighterOfColors, DarkerOfColors,
    DifferenceOfColors, AverageOfColors, ExcludeColors;
extern TScaleColorProc ScaleColor;

// Indexed by TCombineMode: cmBlend the blend routine, cmMerge the merge routine.
extern TBlendColorProc BlendColorByMode[2];
extern TBlendColorIntoProc BlendColorIntoByMode[2];
extern TBlendColorMasterProc BlendColorMasterByMode[2];
extern TBlendColorIntoMasterProc BlendColorIntoMasterByMode[2];
extern TBlendRowProc BlendRowByMode[2];
extern TBlendRowMasterProc BlendRowMasterByMode[2];

// MultiplyTable[a][b] = Round(a * b / 255); DivideTable[d][n] = low byte of
// Round(n * 255 / d), 0 for d = 0.
extern const std::array<std::array<uint8_t, 256>, 256> MultiplyTable;
extern const std::array<std::array<uint8_t, 256>, 256> DivideTable;

extern bool MMXActive;
// Sets every procedure variable: the MMX family when `mmx`, else the plain
// set; the three extended operations follow `extendedMMX`.
void ChooseBlendRoutines(bool mmx, bool extendedMMX);
// Once per process (use-counted): routines chosen from the processor.
void BlendUnitStartup();
void BlendUnitShutdown();
// Kept for callers that end a run of vector code before floating point;
// nothing to do in portable code.
inline void EndMMX() {}

// The routines of each set, reachable directly for tests and benchmarks.
namespace blend_plain {
TColor32 CombineColor(TColor32 x, TColor32 y, uint32_t w);
void CombineColorInto(TColor32 x, TColor32& y, uint32_t w);
void CombineRow(const TColor32* src, TColor32* dst, int count, uint32_t w);
TColor32 BlendColor(TColor32 f, TColor32 b);
void BlendColorInto(TColor32 f, TColor32& b);
TColor32 BlendColorMaster(TColor32 f, TColor32 b, uint32_t m);
void BlendColorIntoMaster(TColor32 f, TColor32& b, uint32_t m);
void BlendRow(const TColor32* src, TColor32* dst, int count);
void BlendRowMaster(const TColor32* src, TColor32* dst, int count, uint32_t m);
}  // namespace blend_plain

namespace blend_mmx {
TColor32 CombineColor(TColor32 x, TColor32 y, uint32_t w);
void CombineColorInto(TColor32 x, TColor32& y, uint32_t w);
void CombineRow(const TColor32* src, TColor32* dst, int count, uint32_t w);
TColor32 BlendColor(TColor32 f, TColor32 b);
void BlendColorInto(TColor32 f, TColor32& b);
TColor32 BlendColorMaster(TColor32 f, TColor32 b, uint32_t m);
void BlendColorIntoMaster(TColor32 f, TColor32& b, uint32_t m);
void BlendRow(const TColor32* src, TColor32* dst, int count);
void BlendRowMaster(const TColor32* src, TColor32* dst, int count, uint32_t m);
// Pixel-at-a-time forms of the two row routines (the reference for the
// vector code).
void BlendRowScalar(const TColor32* src, TColor32* dst, int count);
void BlendRowMasterScalar(const TColor32* src, TColor32* dst, int count, uint32_t m);
}  // namespace blend_mmx
