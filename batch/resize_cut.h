#pragma once
// Bringing a loaded picture to the size the settings ask for: resampling into
// a box (optionally padded to the full box) or cutting the canvas.
#include <cstdint>
#include <optional>

#include "imaging/core/defs.h"

class TIEBitmap;
class TDudarEzProc;

struct TScaleSize {
  int32_t Width = 0, Height = 0;
  int32_t BoxWidth = 0, BoxHeight = 0;  // the box after the "Swap" rule
};

// Output size of a w x h picture for box a x b and resize type (after the
// -4..-1 -> 3 rule): ratios in extended precision, sizes truncated toward
// zero. nullopt when a side is not a positive 32-bit size.
std::optional<TScaleSize> ComputeScaleSize(int32_t w, int32_t h, int32_t a, int32_t b, int32_t resizeType,
                                           bool swap);

// What ScalePicture resamples a w x h picture to, and with which filter;
// nullopt where it fails before resampling. Reads the setting "Swap".
// `orientation` (EXIF, 1 to 8) is how the stored picture is viewed: the box
// applies to the picture as viewed, and the size and box come back in the
// stored picture's terms.
struct TScalePlan {
  TScaleSize Size;
  TResampleFilter Filter = rfNone;
};
std::optional<TScalePlan> PlanScale(int32_t w, int32_t h, int32_t a, int32_t b, int32_t resizeType, int32_t filter,
                                    int32_t orientation = 1);

// Resamples `image` through `proc` into box a x b by resize type and filter;
// with "FillColorChecked" the picture is centred on a box filled with
// fillColour (TColor). Reads the settings "Swap" and "FillColorChecked".
// `resampled`: the picture was already resampled while it loaded (to what
// PlanScale gives for its loaded size, `loadedWidth` x `loadedHeight`); only
// the padding is left. False (picture unchanged or as far as it got) on any
// failure.
// `orientation` as for PlanScale.
bool ScalePicture(TDudarEzProc& proc, TIEBitmap* image, int32_t a, int32_t b, int32_t resizeType, int32_t filter,
                  int32_t fillColour, bool resampled = false, int32_t loadedWidth = 0, int32_t loadedHeight = 0,
                  int32_t orientation = 1);

// Changes the canvas of the processor's picture to a x b without resampling:
// alignment 1 centres, 2 right/bottom, other values left/top. The box and the
// alignments are those of the picture as viewed with EXIF `orientation`.
// False on failure.
bool CutPicture(TDudarEzProc& proc, int32_t a, int32_t b, int32_t horizontalAlign, int32_t verticalAlign,
                int32_t orientation = 1);

// Whether EXIF `orientation` shows the stored picture turned a quarter
// (5 to 8), its width as the viewed height.
bool IsSideways(int32_t orientation);
