#pragma once
// Row conversion of the picture readers: from the samples a file stores
// (scheme, bits, samples per pixel, byte order) into the layout of the
// class-library bitmap a reader fills, and the palettes of indexed and gray
// pictures.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/graphics.h"
#include "platform/sysutils.h"

BRANTOKE_DECLARE_EXCEPTION(EColorConversionError, Exception);

enum TColorSchemeKind : uint8_t {
  skNone, skIndexed, skGray, skGrayAlpha, skRGB, skRGBA, skBGR, skBGRA, skCMY, skCMYK, skCIELab, skYCbCr, skPhotoYCC
};

enum TConversionFlag : uint8_t {
  cfHasAlpha = 1, cfUseGamma = 2, cfSwapBytes = 4, cfLabByteL = 8, cfLabOffsetChroma = 16
};
using TConversionFlags = uint8_t;
inline constexpr TConversionFlags kConversionFlagsMask =
    cfHasAlpha | cfUseGamma | cfSwapBytes | cfLabByteL | cfLabOffsetChroma;

// How CreateColorPalette finds the entries in its data.
enum TPaletteDataLayout : uint8_t {
  pdlInterlaced8Triple, pdlInterlaced8Quad, pdlPlanar8Triple, pdlPlanar8Single,
  pdlInterlaced16Triple, pdlInterlaced16Quad, pdlPlanar16Triple, pdlPlanar16Single
};

namespace color_msg {
inline constexpr const char* BitsPerSample = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
inline constexpr const char* SampleCount = "Sample count per pixel does not correspond to the given color scheme.";
inline constexpr const char* IndexedMix = "Conversion between indexed and non-indexed pixel formats is not supported.";
inline constexpr const char* NoConverter = "Color conversion failed. Could not find a proper method.";
inline constexpr const char* Subsampling = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
inline constexpr const char* VerticalSubsampling = "Vertical subsampling value must be <= horizontal subsampling value.";
}  // namespace color_msg

class TColorManager {
public:
  TColorManager();

  uint8_t SourceSampleBits() const { return sourceBits_; }
  uint8_t TargetSampleBits() const { return targetBits_; }
  uint8_t SourceSampleCount() const { return sourceCount_; }
  uint8_t TargetSampleCount() const { return targetCount_; }
  TColorSchemeKind SourceScheme() const { return sourceScheme_; }
  TColorSchemeKind TargetScheme() const { return targetScheme_; }
  void SetSourceSampleBits(uint8_t v);
  void SetTargetSampleBits(uint8_t v);
  void SetSourceSampleCount(uint8_t v);
  void SetTargetSampleCount(uint8_t v);
  void SetSourceScheme(TColorSchemeKind v);
  void SetTargetScheme(TColorSchemeKind v);

  // Set by readers; changing them needs no new preparation. Only the five
  // conversion flags are kept (bits outside them are dropped).
  TConversionFlags SourceFlags() const { return sourceFlags_; }
  TConversionFlags TargetFlags() const { return targetFlags_; }
  void SetSourceFlags(TConversionFlags v) { sourceFlags_ = v & kConversionFlagsMask; }
  void SetTargetFlags(TConversionFlags v) { targetFlags_ = v & kConversionFlagsMask; }

  // Converts `count` pixels. One source pointer: interleaved samples; more:
  // one plane per sample. Pixel i is converted when bit (7 - i mod 8) of
  // `mask` is set; the source holds the selected pixels packed. The caller
  // provides rows large enough for `count` pixels on both sides.
  void ConvertRow(std::span<const uint8_t* const> source, uint8_t* target, uint32_t count, uint8_t mask);
  void ConvertRow(const uint8_t* source, uint8_t* target, uint32_t count, uint8_t mask) {
    const uint8_t* one[1] = {source};
    ConvertRow(std::span<const uint8_t* const>(one, 1), target, count, mask);
  }

  TPixelFormat PixelFormatFor(bool targetSide) const;
  // Entries of a palette; `data` holds one pointer for interleaved layouts,
  // three (red, green, blue) for planar ones. At most 256 entries.
  std::vector<TRGBQuad> CreateColorPalette(std::span<const uint8_t* const> data, TPaletteDataLayout layout,
                                           uint32_t colorCount, bool blueFirst) const;
  // 2^n gray entries for n = target bits x target samples (at most 8); white
  // first when inverted.
  std::vector<TRGBQuad> CreateGrayPalette(bool inverted) const;
  void SetGammaValues(float imageGamma, float screenGamma);
  // Stores the weights (one to three), then checks and stores the factors.
  void SetChromaParameters(std::span<const float> weights, uint8_t horizontal, uint8_t vertical);
  [[noreturn]] static void RaiseConversionError(const char* message);

  float ImageGamma() const { return imageGamma_; }
  float ScreenGamma() const { return screenGamma_; }
  const std::array<uint8_t, 256>& GammaTable() const { return gamma_; }
  const std::array<float, 3>& LumaWeights() const { return luma_; }
  uint8_t HorizontalSubsampling() const { return hSub_; }
  uint8_t VerticalSubsampling() const { return vSub_; }
  // Chroma tables of the last YCbCr or Photo YCC preparation.
  const std::array<int32_t, 256>& CrToRed() const { return crToRed_; }
  const std::array<int32_t, 256>& CbToBlue() const { return cbToBlue_; }
  const std::array<int32_t, 256>& CrToGreen() const { return crToGreen_; }
  const std::array<int32_t, 256>& CbToGreen() const { return cbToGreen_; }

private:
  TConversionFlags sourceFlags_ = 0;
  TConversionFlags targetFlags_ = 0;
  enum class Converter {
    None, Indices16To16, Indices16ToPacked, PackedTo16, PackedSamples, GrayRow, RgbToRgb, RgbToBgr, BgrToRgb,
    BgrToBgr, CmykToRgb, CmykToBgr, LabToRgb, LabToBgr, YccToRgb, YccToBgr
  };
  void prepareConversion();
  void buildChromaTables();
  uint8_t scale16To8(uint16_t v, bool swap, bool gamma) const;
  uint16_t read16(const uint8_t* p) const;

  void convertPackedSamples(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask);
  void convertIndices16To16(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask);
  void convertIndices16ToPacked(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask);
  void convertPackedTo16(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask);
  void convertGrayRow(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask);
  void convertRgb(std::span<const uint8_t* const> src, uint8_t* dst, uint32_t count, uint8_t mask, bool reverse);
  void convertCmyk(std::span<const uint8_t* const> src, uint8_t* dst, uint32_t count, uint8_t mask, bool rgbOrder);
  void convertLab(std::span<const uint8_t* const> src, uint8_t* dst, uint32_t count, uint8_t mask, bool rgbOrder);
  void convertYcc(std::span<const uint8_t* const> src, uint8_t* dst, uint32_t count, uint8_t mask, bool rgbOrder);
  // Writes one colour (0..255 each) as 8- or 16-bit samples in the target order.
  void writeColor(uint8_t* dst, int r, int g, int b, bool rgbOrder) const;

  bool needsPreparation_ = true;
  uint8_t sourceBits_ = 8, targetBits_ = 8, sourceCount_ = 3, targetCount_ = 3;
  float imageGamma_ = 1.0f, screenGamma_ = 2.2f;
  std::array<uint8_t, 256> gamma_{};
  std::array<float, 3> luma_{0.299f, 0.587f, 0.114f};
  uint8_t hSub_ = 1, vSub_ = 1;
  std::array<int32_t, 256> crToRed_{}, cbToBlue_{}, crToGreen_{}, cbToGreen_{};
  TColorSchemeKind sourceScheme_ = skRGB, targetScheme_ = skBGR;
  Converter converter_ = Converter::None;
};
