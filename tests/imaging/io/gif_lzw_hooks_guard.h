#pragma once
// Installs the GIF LZW codec for one test and puts back whatever was installed
// before, on every way out of the test, so tests that run later see the
// globals they expect.
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/io_params.h"

class GifLzwHooksGuard {
public:
  GifLzwHooksGuard() {
    GifLzwDecodeProc = GifLzwDecode;
    GifLzwEncodeProc = GifLzwEncode;
  }
  ~GifLzwHooksGuard() {
    GifLzwDecodeProc = decode_;
    GifLzwEncodeProc = encode_;
  }
  GifLzwHooksGuard(const GifLzwHooksGuard&) = delete;
  GifLzwHooksGuard& operator=(const GifLzwHooksGuard&) = delete;

private:
  TGifLzwDecodeProc decode_ = GifLzwDecodeProc;
  TGifLzwEncodeProc encode_ = GifLzwEncodeProc;
};
