#pragma once
// Selection by colour distance from a seed pixel: the connected region around
// the seed into a mask, every similar pixel into a mask, or the outline of
// the connected region as a polygon. A pixel matches when each of its red,
// green and blue values differs from the seed's by at most the tolerance;
// regions are 4-connected. Every pixel format is read as colour.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "platform/types.h"

// Sets maskValue on every pixel of the region around (x, y) (with maxFilter
// on the 3 x 3 block around each, clipped to the picture). The mask is not
// cleared first. Nothing when (x, y) is outside the picture.
void IEMagicWandFill(TIEBitmap* bitmap, int32_t x, int32_t y, bool maxFilter, int32_t tolerance, TIEMask* mask,
                     int32_t maskValue);
// Sets maskValue on every pixel of the picture that matches the colour at (x, y).
void IEMagicWandGlobal(TIEBitmap* bitmap, int32_t x, int32_t y, int32_t tolerance, TIEMask* mask, int32_t maskValue);
// The outer outline of the region around (x, y) along pixel edges, in pixel
// coordinates (consecutive equal points included); empty when (x, y) is
// outside the picture. With maxFilter the region grows by one pixel inside its
// own bounding rectangle.
// The outline is traced on a grid of quarter-pixel cells over the region's
// bounding box (16 cells, 4 bytes, a pixel): a region whose grid would pass
// IEMagicWandOutlineCells (2^30 cells, 256 MiB; about 8000 x 8000 pixels) is
// refused, with an empty outline and `reason` saying why.
inline int64_t IEMagicWandOutlineCells = int64_t(1) << 30;
std::vector<TPoint> IEMagicWandPolygon(TIEBitmap* bitmap, int32_t x, int32_t y, bool maxFilter, int32_t tolerance,
                                       std::string* reason = nullptr);
