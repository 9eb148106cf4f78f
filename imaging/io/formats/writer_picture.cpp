#include "imaging/io/formats/writer_picture.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/core/color_reduction.h"
#include "imaging/core/pixel_utils.h"

namespace {
// Lightness from which a pixel is white in a one-bit picture.
constexpr int32_t kMiddleLightness = 128;
constexpr TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};

// The one colour of a picture that has a single one.
std::optional<TRGB> singleColour(TIEBitmap& bitmap) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w <= 0 || h <= 0) return std::nullopt;
  std::vector<TRGB> row(static_cast<size_t>(w));
  IEReadRowColors(bitmap, 0, row.data());
  const TRGB first = row[0];
  for (int32_t y = 0; y < h; ++y) {
    IEReadRowColors(bitmap, y, row.data());
    if (!std::all_of(row.begin(), row.end(), [&](TRGB c) { return c == first; })) return std::nullopt;
  }
  return first;
}

// A copy in which fully transparent pixels take the first visible colour, so
// that colours nobody sees count for nothing; null when no pixel is hidden.
std::unique_ptr<TIEBitmap> hiddenPixelsFilled(TIEBitmap& bitmap) {
  TIEBitmap* alpha = bitmap.FittedAlpha();
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (!alpha) return nullptr;
  std::optional<TPoint> hidden, visible;
  for (int32_t y = 0; y < h && !(hidden && visible); ++y) {
    const uint8_t* a = alpha->Scanline(y);
    for (int32_t x = 0; x < w; ++x) (a[x] == 0 ? hidden : visible) = TPoint{x, y};
  }
  if (!hidden || !visible) return nullptr;
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(&bitmap);
  if (copy->PixelFormat() != ie24RGB) copy->SetPixelFormat(ie24RGB);
  if (copy->PixelFormat() != ie24RGB || copy->Width() != w || copy->Height() != h) return nullptr;
  const TRGB shown = copy->ReadRGBAt(visible->X, visible->Y);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = alpha->Scanline(y);
    auto* row = reinterpret_cast<TRGB*>(copy->Scanline(y));
    for (int32_t x = 0; x < w; ++x)
      if (a[x] == 0) row[x] = shown;
  }
  return copy;
}
}  // namespace

TWriterSamples IEWriterSamples(TIEBitmap& picture, int32_t bits, int32_t samples) {
  const TIEBitmapPixelFormat f = picture.PixelFormat();
  // 5 to 7 bits in three samples or more is colour of 15 to 21 bits (the
  // 5-5-5 BMP and Targa readers leave), not a table of 32 to 128 colours.
  const bool fewerBitsColour = bits >= 5 && bits <= 7 && samples >= 3;
  if (bits >= 1 && bits <= 8 && !fewerBitsColour) return {bits, samples};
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
      table_ = {kBlack, kWhite};
      if (f == ie1g) return;
      if (keepTwoColours(bitmap)) return;
      // Colours under fully transparent pixels are nobody's: without them
      // the picture may still be two colours.
      if (const std::unique_ptr<TIEBitmap> filled = hiddenPixelsFilled(bitmap); filled && keepTwoColours(*filled))
        return;
      // A picture that a resize or a mark made grey is no longer two
      // colours: black and white by its lightness keeps what was black
      // black and what was white white. A dither, or a threshold at the
      // average, would draw a near-white picture in black.
      copy_ = std::make_unique<TIEBitmap>();
      IEThresholdToBW(&bitmap, copy_.get(), kMiddleLightness);
      picture_ = copy_.get();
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

bool TWriterPicture::keepTwoColours(TIEBitmap& source) {
  TRGB darker{}, lighter{};
  copy_ = ReduceTwoColorToOneBit(&source, darker, lighter);
  if (copy_) {
    table_ = {darker, lighter};
  } else if (const std::optional<TRGB> only = singleColour(source)) {
    // One colour fills the picture: bits of 0 with that colour, or of 1 for
    // white, so a plain one-bit file shows it where it can.
    copy_ = TIEBitmap::CreateSized(source.Width(), source.Height(), ie1g);
    const uint8_t bits = *only == kWhite ? 0xFF : 0;
    for (int32_t y = 0; y < copy_->Height() && !copy_->IsUnallocated(); ++y)
      std::memset(copy_->Scanline(y), bits, static_cast<size_t>(copy_->GetRowLength()));
    if (!(*only == kWhite) && !(*only == kBlack)) table_ = {*only, *only};
  } else {
    return false;
  }
  picture_ = copy_.get();
  twoColours_ = true;
  return true;
}

bool TWriterPicture::OwnColours() const {
  return table_.size() == 2 && !(table_[0] == kBlack && table_[1] == kWhite);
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
