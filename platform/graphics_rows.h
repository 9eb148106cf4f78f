#pragma once
// Row codecs between the bitmap pixel formats and 32-bit blue-green-red-x
// pixels (one uint32_t each: blue in the low byte), shared by the bitmap,
// canvas and file code of the platform layer. Not for use outside platform/.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/graphics.h"

namespace gfx {

inline uint32_t QuadToPixel(const TRGBQuad& q) {
  return q.rgbBlue | (uint32_t(q.rgbGreen) << 8) | (uint32_t(q.rgbRed) << 16);
}
// TColor / RGB value (red low) <-> pixel (blue low).
inline uint32_t RGBToPixel(uint32_t rgb) {
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}
inline uint32_t PixelToRGB(uint32_t px) { return RGBToPixel(px & 0xFFFFFF); }

// Maps colours to the nearest palette entry; remembers recent answers.
class PaletteMapper {
public:
  explicit PaletteMapper(const std::vector<TRGBQuad>& palette);
  int Index(uint32_t pixel);  // pixel: blue low, fourth byte ignored

private:
  int search(uint32_t pixel) const;
  std::vector<uint32_t> entries_;
  static constexpr int kCache = 4096;
  std::vector<uint32_t> keys_;
  std::vector<int16_t> values_;
};

// One lookup without a mapper (pixel: blue low).
int NearestPaletteEntry(const std::vector<TRGBQuad>& palette, uint32_t pixel);

// Pixels x0 .. x0+n-1 of a row, as 32-bit pixels. The fourth byte is the
// stored one for 32-bit formats, else 0.
void DecodeRow(const uint8_t* row, TPixelFormat pf, const std::vector<TRGBQuad>& palette, int x0, int n,
               uint32_t* out);
// Writes pixels x0 .. x0+n-1 of a row; bits of neighbouring pixels in packed
// formats are kept. `mapper` is needed for paletted formats. With keep32,
// 32-bit formats take the fourth byte from `in`, else it is left as stored.
void EncodeRow(const uint32_t* in, int n, TPixelFormat pf, PaletteMapper* mapper, uint8_t* row, int x0,
               bool keep32 = true);

inline bool IsPaletted(TPixelFormat pf) { return pf == pf1bit || pf == pf4bit || pf == pf8bit; }
inline int PaletteCapacity(TPixelFormat pf) { return pf == pf1bit ? 2 : pf == pf4bit ? 16 : pf == pf8bit ? 256 : 0; }
inline bool Is32(TPixelFormat pf) { return pf == pf32bit || pf == pfDevice || pf == pfCustom; }

// Nearest-neighbour copy of srcRect of a bitmap into dest of a canvas (clip,
// copy mode and transparent colour applied).
void StretchCopyToCanvas(TCanvas& c, const TRect& dest, const TBitmap& src, const TRect& srcRect, bool transparent,
                         uint32_t transparentRGB);
// Blends a 32-bit bitmap with alpha in its fourth byte, stretched to dest.
void AlphaBlendToCanvas(TCanvas& c, const TRect& dest, const TBitmap& src32);
// Draws srcRect of a 32-bit bitmap (alpha in its fourth byte: 0 leaves the
// destination, 255 puts the pixel by the copy mode, others blend) through
// an affine map of source pixel coordinates onto the canvas: x' = x m[0] +
// y m[2] + m[4], y' = x m[1] + y m[3] + m[5]. Nearest pixel, as GDI's copies.
// The rectangle `r` shaded from colour `from` at its left (top when
// `vertical`) to `to` at its right (bottom): each column (row) takes the
// mix at its place. Colours as red, green, blue of 0..255. Written row by
// row, as a solid fill is.
void GradientRectToCanvas(TCanvas& c, const TRect& r, const std::array<double, 3>& from,
                          const std::array<double, 3>& to, bool vertical);
void AffineBlitToCanvas(TCanvas& c, const TBitmap& src32, const TRect& srcRect, const std::array<double, 6>& m,
                        TCopyMode mode);

}  // namespace gfx
