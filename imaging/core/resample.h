#pragma once
// Resampling of a TIEBitmap to a new size: the dispatch by filter and pixel
// format, the nearest-neighbour copy, the two-pass kernel resampler and the
// fast, projection and area resamplers. Every routine takes a destination
// already allocated with the target size.
#include <cstdint>
#include <memory>

#include "imaging/core/defs.h"
#include "imaging/core/resample_filter.h"

class TIEBitmap;
enum TIEBitmapPixelFormat : uint8_t;
class TObject;

// Resamples source into destination with filter. A filter the source's format
// has no path for, a filter number outside the type, or a source below 2
// pixels on both sides takes the nearest-neighbour copy, so the destination is
// always written. An ie24RGB source with alpha gets its fully transparent
// pixels recoloured grey (128, 128, 128).
void ResampleBitmap(TIEBitmap* source, TIEBitmap* destination, TResampleFilter filter, TObject* sender,
                    const TIEProgressEvent& progress);

// Resamples an ie24RGB or ie8g picture without alpha to width2 x height2 with
// a kernel filter (or the fast linear one reducing both ways), writing the
// result over the first bytes of the picture's own pixel block: the same
// bytes as ResampleBitmap, without a second picture in memory. False, with
// the picture untouched, where the format, filter, storage or sizes do not
// allow it, and for results under a sixteenth of the block, which would keep
// it all.
bool IEResampleInPlace(TIEBitmap* picture, int32_t width2, int32_t height2, TResampleFilter filter, TObject* sender,
                       const TIEProgressEvent& progress);

// A kernel resampling whose source rows arrive one at a time, top to bottom,
// as a decoder makes them: the source is never held whole. The result is
// written into `destination`, already allocated with the target size in the
// source's pixel format, with the same bytes ResampleBitmap gives.
class TIEResampleStream {
public:
  // Whether a W x H source of `format` resampled to W2 x H2 with `filter`
  // streams (ie24RGB and ie8g without alpha through the kernel filters).
  static bool Streams(int32_t W, int32_t H, TIEBitmapPixelFormat format, int32_t W2, int32_t H2,
                      TResampleFilter filter);
  TIEResampleStream(int32_t W, int32_t H, TIEBitmap* destination, TResampleFilter filter);
  ~TIEResampleStream();
  TIEResampleStream(const TIEResampleStream&) = delete;
  TIEResampleStream& operator=(const TIEResampleStream&) = delete;
  // The next source row: W pixels of the destination's format.
  void PushRow(const uint8_t* row);
  // Every output row is written (all source rows arrived).
  bool Complete() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Nearest-neighbour copy in every pixel format (destination in the source's).
void ResampleNoFilter(TIEBitmap* source, TIEBitmap* destination, TObject* sender, const TIEProgressEvent& progress);
// Non-1-bit sources: ie24RGB through the colour kernel, ie8g through the
// single-channel kernel, the fast filters through their routines.
void ResampleKernel24(TIEBitmap* source, TIEBitmap* destination, TResampleFilter filter, TObject* sender,
                      const TIEProgressEvent& progress);
void ResampleSingleChannel(TIEBitmap* source, TIEBitmap* destination, TResampleFilter filter);
void ResampleOneBit(TIEBitmap* source, TIEBitmap* destination, TResampleFilter filter);

// Fast, projection and area resamplers.
void ResampleFastLinear(TIEBitmap* source, TIEBitmap* destination, TObject* sender, const TIEProgressEvent& progress);
void ResampleFastLinear8(TIEBitmap* source, TIEBitmap* destination, TObject* sender, const TIEProgressEvent& progress);
void ResampleOneBitLinear(TIEBitmap* source, TIEBitmap* destination, TObject* sender,
                          const TIEProgressEvent& progress);
// Box reduction of the inclusive source rectangle (x1, y1)-(x2, y2) of an
// ie1g source into an ie24RGB destination.
void ReduceOneBitBox(TIEBitmap* source, int32_t x1, int32_t y1, TIEBitmap* destination, int32_t y2, int32_t x2);
// Only the window (left, top, destination's size) of that reduction to
// W2 x H2: the same bytes as those pixels of the whole.
void IEReduceOneBitBoxWindow(TIEBitmap* source, int32_t x1, int32_t y1, TIEBitmap* destination, int32_t y2,
                             int32_t x2, int32_t W2, int32_t H2, int32_t left, int32_t top);
void ResampleProjection(TIEBitmap* source, TIEBitmap* destination, bool whiteWins, TObject* sender,
                        const TIEProgressEvent& progress);
void ResampleProjectionOneBit(TIEBitmap* source, TIEBitmap* destination, bool whiteWins, TObject* sender,
                              const TIEProgressEvent& progress);
void ResampleBilinearBicubic(TIEBitmap* source, TIEBitmap* destination, bool bicubic, TObject* sender,
                             const TIEProgressEvent& progress);
void ResampleBilinearBicubicWide(TIEBitmap* source, TIEBitmap* destination, bool bicubic, TObject* sender,
                                 const TIEProgressEvent& progress);

// Part of a resampling: the window (left, top, destination's width x height)
// of `source` resampled to W2 x H2, the same bytes as those pixels of the
// whole result, without the rest being made (work and memory follow the
// window). rfNone: the nearest-neighbour copy of ResampleNoFilter. A kernel
// filter (rfTriangle..rfLinear): the kernel engine for ie24RGB, ie8g and ie1g
// (into ie24RGB) sources of more than one pixel. rfFastLinear, rfBilinear,
// rfBicubic: those filters for ie24RGB and ie8g sources, and the linear one
// for ie1g sources (into ie24RGB) resized. False, destination untouched, for anything else or a window not inside
// W2 x H2.
bool IEResampleWindow(TIEBitmap* source, TIEBitmap* destination, TResampleFilter filter, int32_t W2, int32_t H2,
                      int32_t left, int32_t top);

// True when ResampleBitmap has a filtering path for this source format and
// filter (otherwise it takes the nearest-neighbour copy).
bool IEResampleWrites(int sourceFormat, TResampleFilter filter);
