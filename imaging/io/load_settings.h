#pragma once
// The library's settings a reader needs, handed to it in its options. A
// reader never reads them itself: the I/O component's side of each filter
// (its ...ForIO function) fills them once per load from what stands now, so
// a reader is a function of its arguments and a test sets them without
// touching globals.
#include <cstdint>

#include "imaging/io/formats/scanline_convert.h"
#include "imaging/io/io_params.h"

// The resolution a picture gets when its file gives none.
struct TIEDefaultDpi {
  int32_t x = 300;
  int32_t y = 300;
};

// IEDefaultDpiX and IEDefaultDpiY as they stand.
TIEDefaultDpi IECurrentDefaultDpi();

// How rows change colour layout: the conversion routine and whether
// profiled pictures are colour managed.
struct TIEColourSettings {
  TIEColorConvertProc convert = ConvertScanlineColorSpace;
  bool enableCms = false;
  // One row through the routine, with these settings' colour management.
  void Convert(const void* src, int srcFormat, void* dst, TIOParamsVals* params, int count, int dstFormat) const {
    convert(src, srcFormat, dst, params, count, dstFormat, enableCms);
  }
};

// ColorConvertProc and IEEnableCms as they stand.
TIEColourSettings IECurrentColourSettings();

// The codec a load or save uses: the parameters' own, else the library's
// installed one (null when neither is set).
TGifLzwDecodeProc IEGifLzwDecoderOf(const TIOParamsVals& params);
TGifLzwEncodeProc IEGifLzwEncoderOf(const TIOParamsVals& params);
TTiffLzwDecodeProc IETiffLzwDecoderOf(const TIOParamsVals& params);
TTiffLzwEncodeProc IETiffLzwEncoderOf(const TIOParamsVals& params);
