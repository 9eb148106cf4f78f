#pragma once
// Rotation by any angle (degrees, positive counter-clockwise, rows counted
// from the top): right-angle copies, the nearest-neighbour engine for every
// pixel format, the 1-bit engine, and the antialiased engines for 24-bit and
// 8-bit pictures (three shears with 12-bit blending, and inverse mapping with
// bilinear or bicubic sampling). Every engine grows the canvas to hold the
// whole rotated picture and fills the uncovered corners with a background.
#include <cstdint>

#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"

// True when the angle has no fraction and its integer value is divisible by 90.
bool IsMultipleOf90(double angle);

// Right-angle copy of `source` into `dest` (sized here, in the source's format,
// an ie8p palette copied): quarterTurns 1 counter-clockwise, -1 (or 3)
// clockwise, 2 the half turn, 0 a plain copy. The alpha channel is not copied.
void IERotate90(TIEBitmap& source, TIEBitmap& dest, int32_t quarterTurns);

// Nearest-neighbour rotation into `dest`, which is sized here; uncovered
// pixels get `background` (a Fill value: a TColor for colour formats, a level
// for gray ones; 1-bit pictures get 0).
void IERotateInto(TIEBitmap* source, TIEBitmap* dest, double background, TObject* sender,
                  const TIEProgressEvent& progress, double angle);
// Where IERotateInto takes each pixel of a width x height picture turned by
// `angle` from: the size of the turned picture, and the source pixel of
// any of its pixels (false where the background shows).
class IERotationMap {
public:
  IERotationMap(int32_t width, int32_t height, double angle);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Source(int32_t i, int32_t j, int32_t& sx, int32_t& sy) const;

private:
  int32_t w_, h_, width_ = 1, height_ = 1;
  int32_t quarter_ = -1;  // 0 to 3 for right angles
  double c_ = 1, s_ = 0, cx_ = 0, cy_ = 0, cx2_ = 0, cy2_ = 0;
};

// The part `part` (in turned coordinates) of what IERotateInto makes of
// `source` stretched without a filter to width x height, with an alpha
// channel turned alike (the source's, or 255 where it has none; 0 where the
// background shows): the pixels of the whole, made only where asked. False
// when the part is empty or finds no room.
bool IERotateStretchedPart(TIEBitmap& source, int32_t width, int32_t height, double angle, double background,
                           const TRect& part, TIEBitmap& dest);
// IERotateInto through a new bitmap whose pixels then replace the picture's.
void IERotateWithBackground(TIEBitmap* picture, double background, double angle);

// ie1g pictures; the background is white when `backgroundWhite`.
void RotateOneBit(TIEBitmap* picture, bool backgroundWhite, TObject* sender, const TIEProgressEvent& progress,
                  double angle);
// The same engine for 8-bit pictures with a background level.
void RotateOneBit8(TIEBitmap* picture, uint8_t background, double angle);

// Three-shear rotation of an ie24RGB picture; an ie1g picture goes to
// RotateOneBit (white background when red, green and blue are all non-zero).
void RotateByShears(TIEBitmap* picture, bool antialias, TObject* sender, const TIEProgressEvent& progress,
                    TRGB background, double angle);
// The same for ie8g and ie8p pictures; others are left unchanged.
void RotateByShears8(TIEBitmap* picture, bool antialias, uint8_t background, TObject* sender,
                     const TIEProgressEvent& progress, double angle);
// Inverse mapping with mode 1 bilinear, 2 bicubic sampling: ie24RGB pictures.
void RotateResampled(TIEBitmap* picture, TColor background, int32_t mode, TObject* sender,
                     const TIEProgressEvent& progress, double angle);
// The same for 8-bit pictures.
void RotateResampled8(TIEBitmap* picture, uint8_t background, int32_t mode, double angle);
