#include "imaging/io/formats/writer_picture.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/color_reduction.h"
#include "imaging/core/pixel_utils.h"

namespace {
// Lightness from which a pixel is white in a one-bit picture.
constexpr int32_t kMiddleLightness = 128;
}  // namespace

TWriterSamples IEWriterSamples(TIEBitmap& picture, int32_t bits, int32_t samples) {
  const TIEBitmapPixelFormat f = picture.PixelFormat();
  if (bits >= 1 && bits <= 8) return {bits, samples};
  if (bits == 16 && samples != 1) return {bits, samples};
  const bool grey = f == ie1g || f == ie8g || f == ieGray16 || f == ie32f ||
                    ((f == ie8p || f == ie24RGB || f == ieRGB32 || f == ieRGB48) && picture.IsGrayImage());
  if (bits == 16 && grey) return {16, 1};
  switch (f) {
    case ie1g: return {1, 1};
    case ie8p:
    case ie8g:
    case ie32f: return {8, 1};
    case ieGray16: return {16, 1};
    case ieCMYK:
    case ieRGB32: return {8, 4};
    case ieRGB48: return {16, 3};
    default: return {8, 3};
  }
}

TWriterPicture::TWriterPicture(TIEBitmap& bitmap, const TWriterPictureRequest& request) : picture_(&bitmap) {
  const TIEBitmapPixelFormat f = bitmap.PixelFormat();
  switch (request.depth) {
    case TWriterDepth::Bilevel:
      table_ = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
      if (f == ie1g) return;
      {
        TRGB darker{}, lighter{};
        copy_ = ReduceTwoColorToOneBit(&bitmap, darker, lighter);
        if (copy_) {
          table_ = {darker, lighter};
          twoColours_ = true;
        } else {
          // A picture that a resize or a mark made grey is no longer two
          // colours: black and white by its lightness keeps what was black
          // black and what was white white. A dither, or a threshold at the
          // average, would draw a near-white picture in black.
          copy_ = std::make_unique<TIEBitmap>();
          IEThresholdToBW(&bitmap, copy_.get(), kMiddleLightness);
        }
        picture_ = copy_.get();
      }
      return;
    case TWriterDepth::Indexed: {
      const bool keep = f == ie24RGB || (f == ie8p && request.keepPalettePicture);
      if (!keep) picture_ = IEConvertedCopy(bitmap, ie24RGB, copy_);
      const int32_t n = std::clamp<int32_t>(request.colours, 1, 256);
      table_.assign(static_cast<size_t>(n), TRGB{});
      quantizer_ = std::make_unique<TIEQuantizer>(picture_, std::span<TRGB>(table_), n);
      cache_.emplace(*quantizer_);
      return;
    }
    case TWriterDepth::Colour:
      if (f != ie24RGB) picture_ = IEConvertedCopy(bitmap, ie24RGB, copy_);
      return;
  }
}

uint8_t TWriterPicture::IndexOf(TRGB colour) { return static_cast<uint8_t>(std::max(cache_->Map(colour), 0)); }

void TWriterPicture::RowIndexes(int32_t y, std::span<uint8_t> out) {
  const int32_t w = picture_->Width();
  if (picture_->PixelFormat() == ie8p) {
    std::memcpy(out.data(), picture_->Scanline(y), static_cast<size_t>(w));
    return;
  }
  const uint8_t* row = picture_->Scanline(y);
  for (int32_t x = 0; x < w; ++x) {
    TRGB c;
    std::memcpy(&c, row + 3 * x, 3);
    out[static_cast<size_t>(x)] = IndexOf(c);
  }
}
