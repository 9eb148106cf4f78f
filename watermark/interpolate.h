#pragma once
// The weighting curve and pixel-pair interpolation behind the sub-pixel reads
// of TBitmap32.
#include <array>
#include <cstdint>

#include "watermark/bitmap32.h"

// Entry i weights a fraction of 255 - i steps of 1/256; entry 255 a whole pixel.
extern std::array<uint8_t, 256> GammaCurve;
// GammaCurve[i] = Round(255 * (i / 255) ^ gamma).
void BuildGammaCurve(float gamma);

// Blends the pixel pair at c11 (pixel and right neighbour) by wx, the pair at
// c21 likewise, then the two results by wy (weights apply to the left and
// upper colour).
using TInterpolatePixelsProc = TColor32 (*)(uint32_t wx, uint32_t wy, const TColor32* c11, const TColor32* c21);
extern TInterpolatePixelsProc InterpolatePixels;
TColor32 InterpolatePixelsPlain(uint32_t wx, uint32_t wy, const TColor32* c11, const TColor32* c21);
TColor32 InterpolatePixelsMMX(uint32_t wx, uint32_t wy, const TColor32* c11, const TColor32* c21);

// Start-up of the bitmap unit (use-counted): interpolation routine, gamma
// curve and fill routine chosen from the processor.
void Bitmap32UnitStartup();
void Bitmap32UnitShutdown();
