#pragma once
// Colour reduction and conversion: n-colour quantization of 24-bit pictures,
// ordered dither and thresholds to black and white, the grey histogram, the
// average colour and the 1-bit to 24-bit expansion.
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"

// 8 x 8 ordered-dither thresholds (0..63), indexed [x mod 8][y mod 8]; a level
// v (0..63) becomes white when v > the threshold.
extern const int32_t IEOrderedDither8[8][8];

// Progress of the worker routines: the event (may be empty) and its sender.
struct TIEProgressRec {
  const TIEProgressEvent* Event = nullptr;
  TObject* Sender = nullptr;
  void Report(int32_t percent) const {
    if (Event && *Event) (*Event)(Sender, percent);
  }
};

// Replaces every pixel of an ie24RGB picture by its entry in an n-colour
// palette (the caller's, when given with n entries, else one built here).
void QuantizeInPlace(TIEBitmap* bitmap, int32_t n, TRGB* palette, TObject* sender,
                     const TIEProgressEvent* progress);
// ie24RGB to ie1g by the 8 x 8 ordered dither.
void DitherOrderedToBW(TIEBitmap* bitmap, const TIEProgressRec& progress = {});
// ie24RGB to ie1g through IEThresholdToBW.
void ConvertToBWThreshold(TIEBitmap* bitmap, int32_t threshold, const TIEProgressRec& progress = {});
// Any format to an ie1g destination of the same size (allocated when it is
// not). threshold -2: maximum entropy, -1: grey of the average colour.
void IEThresholdToBW(TIEBitmap* source, TIEBitmap* dest, int32_t threshold, const TIEProgressRec& progress = {});
void IEGrayHistogram(TIEBitmap* bitmap, int32_t histogram[256]);
void IEAverageColor(TIEBitmap* bitmap, int32_t& red, int32_t& green, int32_t& blue);
// 1-bit source rows expanded into an ie24RGB destination of the same size.
void ExpandOneBitTo24(TIEBitmap* source, TIEBitmap* dest, const TIEProgressRec& progress = {});
void ExpandOneBitTBitmapTo24(TBitmap* source, TBitmap* dest, const TIEProgressRec& progress = {});
// One ie1g row of `width` pixels as ie24RGB (white for set bits).
void IEExpandOneBitRow(const uint8_t* source, uint8_t* dest, int32_t width);
