/*
 * Copies the library's global settings into values, so a later change to them does not reach a
 * load already holding its copy, and picks each LZW codec by trying the parameters' routine first,
 * then the global one.
 */
#include "imaging/io/load_settings.h"

#include "imaging/core/defs.h"
#include "imaging/io/image_io.h"

TIEDefaultDpi IECurrentDefaultDpi() { return {.x = IEDefaultDpiX, .y = IEDefaultDpiY}; }

TIEColourSettings IECurrentColourSettings() { return {.convert = ColorConvertProc, .enableCms = IEEnableCms}; }

TGifLzwDecodeProc IEGifLzwDecoderOf(const TIOParamsVals& params) {
  return params.GifLzwDecoder ? params.GifLzwDecoder : GifLzwDecodeProc;
}

TGifLzwEncodeProc IEGifLzwEncoderOf(const TIOParamsVals& params) {
  return params.GifLzwEncoder ? params.GifLzwEncoder : GifLzwEncodeProc;
}

TTiffLzwDecodeProc IETiffLzwDecoderOf(const TIOParamsVals& params) {
  return params.TiffLzwDecoder ? params.TiffLzwDecoder : TiffLzwDecodeProc;
}

TTiffLzwEncodeProc IETiffLzwEncoderOf(const TIOParamsVals& params) {
  return params.TiffLzwEncoder ? params.TiffLzwEncoder : TiffLzwEncodeProc;
}
