#pragma once
// The work a drawn file may cause, as the pixel limit bounds what a raster
// file may allocate: the canvas an objects or layers file may size, the
// pixels its records may cover together, and the glyphs and points they may
// lay out. Past any of them the load fails with a reason naming it. One
// budget serves the batch and a view alike.
#include <cstdint>
#include <string>

#include "platform/byte_reader.h"

struct TIEDrawBudget {
  // The largest canvas, and the pixels all layers of a layers file hold.
  int64_t CanvasPixels = kIEMaxPixels;
  // Pixels the records may cover together, in canvases ...
  int64_t CoverPerCanvas = 64;
  // ... and never less than this, so that small canvases keep many objects.
  int64_t MinCoverPixels = int64_t(1) << 24;
  // Characters of text and points of polylines, curves and angles.
  int64_t Glyphs = int64_t(1) << 22;
  int64_t Points = int64_t(1) << 22;

  int64_t CoverPixels(int64_t canvasPixels) const {
    const int64_t scaled = canvasPixels > INT64_MAX / CoverPerCanvas ? INT64_MAX : canvasPixels * CoverPerCanvas;
    return scaled > MinCoverPixels ? scaled : MinCoverPixels;
  }
};

// The process's budget; tools and fuzz targets may lower it before loading.
TIEDrawBudget& IEDrawBudget();
