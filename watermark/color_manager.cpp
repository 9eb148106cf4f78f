/*
 * Converts rows of image samples from one colour scheme and bit depth to another, and builds the
 * palettes that go with indexed and grey targets. The setters record both sides of the conversion
 * and mark the prepared state stale when a depth, count or scheme changes. The next ConvertRow
 * then has prepareConversion choose one converter, and later rows reuse it until such a change.
 * The row converters share the source and target flags, a gamma table and, for YCbCr and Photo
 * YCC, four chroma tables. Set the depths before SetGammaValues, because its table is sized and
 * scaled for the depths in force at that call.
 */
#include "watermark/color_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/runtime.h"

namespace {

// The mask repeats every eight pixels with its top bit for pixel 0, so 0x88 selects pixels 0, 4,
// 8, 12 and so on.
inline bool selected(uint8_t mask, uint32_t i) { return (mask >> (7 - (i & 7))) & 1; }
inline uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
// The product is formed in 32 bits: the largest 16-bit case, 65535 * 65535 = 4294836225, still
// fits. The division truncates.
inline uint16_t mulDiv16(uint32_t a, uint32_t b, uint32_t c) { return static_cast<uint16_t>(a * b / c); }
inline uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// Stores the low byte first whatever the processor's byte order, and needs no alignment of p.
inline void write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline bool isGrayLike(TColorSchemeKind s) { return s == skIndexed || s == skGray || s == skGrayAlpha; }
inline bool hasAlpha(TColorSchemeKind s) { return s == skGrayAlpha || s == skRGBA || s == skBGRA; }
inline bool isRgbTarget(TColorSchemeKind s) { return s == skRGB || s == skRGBA; }
inline bool isBgrTarget(TColorSchemeKind s) { return s == skBGR || s == skBGRA; }
inline bool wide(uint8_t bits) { return bits == 8 || bits == 16; }

// Packed fields of `bits` bits, most significant first; a byte holds
// 8 div bits of them.
struct FieldCursor {
  uint8_t bits;
  uint32_t perByte;
  uint32_t field(uint32_t i, uint32_t& byte) const {
    // Returns the shift that brings the field down to bit 0 and sets byte to its place in the row.
    // With 4 bits, field 3 is in byte 1 at shift 0 and field 2 in byte 1 at shift 4. A field stays
    // within one byte; with 3 bits the shifts are 5 and 2, and the low two bits go unused.
    byte = i / perByte;
    return 8 - bits * (i % perByte + 1);
  }
};

// Field i of a row of `bits`-bit samples stored one after another, most
// significant bit first. Depths that do not divide a byte (3, 5, 6, 7) run
// across byte ends as files store them, so a row of n samples is read
// within its (n * bits + 7) div 8 bytes; for 1, 2, 4 and 8 bits this is the
// field of its own byte.
inline uint32_t sourceField(const uint8_t* src, uint32_t i, uint8_t bits) {
  // Bits are counted in 64 bits so that a long row cannot overflow. With 3-bit samples, sample 2
  // starts at bit 6 of byte 0 and ends in byte 1; the 16-bit window is then shifted right by 16 -
  // 6 - 3 = 7.
  const uint64_t first = uint64_t(i) * bits;
  const size_t byte = static_cast<size_t>(first / 8);
  const uint32_t offset = static_cast<uint32_t>(first % 8);
  uint32_t window = uint32_t(src[byte]) << 8;
  // The second byte is read only when the sample reaches into it, otherwise the last sample of a
  // row could read past the end of the buffer.
  if (offset + bits > 8) window |= src[byte + 1];
  return (window >> (16 - offset - bits)) & ((1u << bits) - 1);
}

}  // namespace

// Fills the gamma table at once, so that it holds usable values even if the caller turns on
// cfUseGamma without setting gammas.
TColorManager::TColorManager() {
  SetGammaValues(1.0f, 2.2f);
}

[[noreturn]] void TColorManager::RaiseConversionError(const char* message) { throw EColorConversionError(message); }

// Accepts 1 to 16 bits and raises before anything changes. A depth accepted here may still have no
// converter: 12 bits passes, but ConvertRow then raises. Setting the same value again keeps the
// prepared converter.
void TColorManager::SetSourceSampleBits(uint8_t v) {
  if (v == 0 || v > 16) RaiseConversionError(color_msg::BitsPerSample);
  if (v != sourceBits_) needsPreparation_ = true;
  sourceBits_ = v;
}
void TColorManager::SetTargetSampleBits(uint8_t v) {
  if (v == 0 || v > 16) RaiseConversionError(color_msg::BitsPerSample);
  if (v != targetBits_) needsPreparation_ = true;
  targetBits_ = v;
}
void TColorManager::SetSourceSampleCount(uint8_t v) {
  if (v == 0 || v > 4) RaiseConversionError(color_msg::SampleCount);
  if (v != sourceCount_) needsPreparation_ = true;
  sourceCount_ = v;
}
void TColorManager::SetTargetSampleCount(uint8_t v) {
  if (v == 0 || v > 4) RaiseConversionError(color_msg::SampleCount);
  if (v != targetCount_) needsPreparation_ = true;
  targetCount_ = v;
}
void TColorManager::SetSourceScheme(TColorSchemeKind v) {
  if (v != sourceScheme_) needsPreparation_ = true;
  sourceScheme_ = v;
}
void TColorManager::SetTargetScheme(TColorSchemeKind v) {
  if (v != targetScheme_) needsPreparation_ = true;
  targetScheme_ = v;
}

// Builds a lookup table from source sample to target sample with exponent 1 / (image gamma *
// screen gamma). A gamma that is zero or negative falls back to 1.0 or 2.2. With 8 bits on both
// sides and the fallback gammas, 128 becomes (128 / 255) ^ 0.4545 * 255, about 186.
void TColorManager::SetGammaValues(float imageGamma, float screenGamma) {
  imageGamma_ = imageGamma > 0 ? imageGamma : 1.0f;
  screenGamma_ = screenGamma > 0 ? screenGamma : 2.2f;
  const float e = 1.0f / (imageGamma_ * screenGamma_);
  // Depths above 8 bits use the full 256 entries, as 16-bit samples are reduced to a byte before
  // the lookup. For smaller depths the entries past inMax stay 0.
  const int inMax = sourceBits_ >= 8 ? 255 : (1 << sourceBits_) - 1;
  const int outMax = targetBits_ >= 8 ? 255 : (1 << targetBits_) - 1;
  gamma_.fill(0);
  for (int i = 0; i <= inMax; ++i)
    gamma_[i] = static_cast<uint8_t>(
        RoundClamp(std::pow(static_cast<float>(i) / static_cast<float>(inMax), e) * static_cast<float>(outMax), 0, 255));
}

// Fewer than three weights leave the remaining ones as they were, so an empty span changes only
// the factors. The factors must be 1, 2 or 4, with horizontal at least as large as vertical: 2 by
// 1 passes, 1 by 2 raises.
void TColorManager::SetChromaParameters(std::span<const float> weights, uint8_t horizontal, uint8_t vertical) {
  for (size_t i = 0; i < std::min<size_t>(weights.size(), 3); ++i) luma_[i] = weights[i];
  auto valid = [](uint8_t f) { return f == 1 || f == 2 || f == 4; };
  if (!valid(horizontal) || !valid(vertical)) RaiseConversionError(color_msg::Subsampling);
  if (horizontal < vertical) RaiseConversionError(color_msg::VerticalSubsampling);
  hSub_ = horizontal;
  vSub_ = vertical;
}

// Decides from depth and sample count alone, not from the scheme. One sample of 5 to 7 bits has no
// matching format and gives pfCustom, as do two samples per pixel; three samples of 16 bits are
// reported as pf24bit.
TPixelFormat TColorManager::PixelFormatFor(bool targetSide) const {
  const uint8_t bits = targetSide ? targetBits_ : sourceBits_;
  const uint8_t count = targetSide ? targetCount_ : sourceCount_;
  switch (count) {
    case 1:
      if (bits == 1) return pf1bit;
      if (bits >= 2 && bits <= 4) return pf4bit;
      if (bits >= 8) return pf8bit;
      return pfCustom;
    case 3: return bits <= 5 ? pf15bit : pf24bit;
    case 4: return bits >= 8 ? pf32bit : pfCustom;
    default: return pfCustom;
  }
}

// Works out the chroma part of each colour for every possible byte, so that convertYcc only adds
// integers per pixel. With weights 0.299, 0.587 and 0.114 the factors are c0 = 1.402, c1 = 0.714,
// c2 = 1.772 and c3 = 0.344; Cr 228 lies 100 above neutral and gives +140 for red and -71 for
// green.
void TColorManager::buildChromaTables() {
  const float kr = luma_[0], kg = luma_[1], kb = luma_[2];
  const float c0 = 2 - 2 * kr, c1 = kr * c0 / kg, c2 = 2 - 2 * kb, c3 = kb * c2 / kg;
  const bool photo = sourceScheme_ == skPhotoYCC;
  for (int i = 0; i < 256; ++i) {
    // The subtracted value is the neutral point where the table entry is 0: 128 for both YCbCr
    // channels, but 137 for the red and 156 for the blue difference of Photo YCC.
    const float e = static_cast<float>(photo ? i - 137 : i - 128);
    const float f = static_cast<float>(photo ? i - 156 : i - 128);
    // With each entry held to this bound, a luma byte plus two entries stays far inside the range
    // of int, even for extreme weights.
    constexpr int32_t big = 1 << 24;
    crToRed_[i] = RoundClamp(e * c0, -big, big);
    cbToBlue_[i] = RoundClamp(f * c2, -big, big);
    crToGreen_[i] = -RoundClamp(e * c1, -big, big);
    cbToGreen_[i] = -RoundClamp(f * c3, -big, big);
  }
}

// Chooses the converter from schemes and depths. Finding none is not an error here: converter_
// stays None and ConvertRow raises. If the scheme check raises, needsPreparation_ remains set, so
// the next row runs the check again.
void TColorManager::prepareConversion() {
  converter_ = Converter::None;
  // Grey and indexed sources go only to grey or indexed targets, and colour sources only to colour
  // ones. A target of skGrayAlpha does not count as grey here, though it does as a source.
  if (isGrayLike(sourceScheme_) != (targetScheme_ == skIndexed || targetScheme_ == skGray))
    RaiseConversionError(color_msg::IndexedMix);
  // The alpha flags follow the schemes, overriding whatever was set before. The converters take
  // their pixel step from these flags, so flag and scheme must agree.
  sourceFlags_ = hasAlpha(sourceScheme_) ? (sourceFlags_ | cfHasAlpha) : (sourceFlags_ & ~cfHasAlpha);
  targetFlags_ = hasAlpha(targetScheme_) ? (targetFlags_ | cfHasAlpha) : (targetFlags_ & ~cfHasAlpha);
  const uint8_t s = sourceBits_, t = targetBits_;
  const bool rgbT = isRgbTarget(targetScheme_), bgrT = isBgrTarget(targetScheme_);
  // Depths the converters have no rule for get no converter, so a load fails
  // instead of giving an empty picture.
  const bool colourDepths = wide(s) && wide(t);
  switch (sourceScheme_) {
    case skIndexed:
      if (s == 16 && t == 16) converter_ = Converter::Indices16To16;
      else if (s == 16 && t <= 8) converter_ = Converter::Indices16ToPacked;
      else if (t == 16 && s <= 8) converter_ = Converter::PackedTo16;
      else if (s <= 8 && t <= 8) converter_ = Converter::PackedSamples;
      break;
    case skGray:
      // When both sides have at most 8 bits, grey is rescaled as packed fields like indices.
      // GrayRow works in whole bytes, so 4-bit grey to 16 bits gets no converter.
      if (s <= 8 && t <= 8) converter_ = Converter::PackedSamples;
      else if ((s == 16 || t == 16) && colourDepths) converter_ = Converter::GrayRow;
      break;
    case skGrayAlpha:
      if (colourDepths) converter_ = Converter::GrayRow;
      break;
    case skRGB:
    case skRGBA:
      if (colourDepths && rgbT) converter_ = Converter::RgbToRgb;
      else if (colourDepths && bgrT) converter_ = Converter::RgbToBgr;
      break;
    case skBGR:
    case skBGRA:
      if (colourDepths && rgbT) converter_ = Converter::BgrToRgb;
      else if (colourDepths && bgrT) converter_ = Converter::BgrToBgr;
      break;
    case skCMYK:
      if (colourDepths && rgbT) converter_ = Converter::CmykToRgb;
      else if (colourDepths && bgrT) converter_ = Converter::CmykToBgr;
      break;
    case skCIELab:
      if (colourDepths && rgbT) converter_ = Converter::LabToRgb;
      else if (colourDepths && bgrT) converter_ = Converter::LabToBgr;
      break;
    case skYCbCr:
    case skPhotoYCC:
      buildChromaTables();
      if (colourDepths && rgbT) converter_ = Converter::YccToRgb;
      else if (colourDepths && bgrT) converter_ = Converter::YccToBgr;
      break;
    default: break;
  }
  needsPreparation_ = false;
}

// count is the number of target pixels, whether selected or not. The source holds samples for the
// selected pixels only, as in an interlaced pass: with mask 0x88 and 16 pixels, 4 source pixels
// are read. Unselected target pixels keep their contents, so several passes can fill one row. One
// span entry means interleaved samples, one entry per channel means planes.
void TColorManager::ConvertRow(std::span<const uint8_t* const> source, uint8_t* target, uint32_t count,
                               uint8_t mask) {
  if (needsPreparation_) prepareConversion();
  // This comes before the test for empty input, so an unsupported conversion raises even for a row
  // with no pixels.
  if (converter_ == Converter::None) RaiseConversionError(color_msg::NoConverter);
  if (source.empty() || source[0] == nullptr || target == nullptr || count == 0) return;
  switch (converter_) {
    case Converter::Indices16To16: convertIndices16To16(source[0], target, count, mask); break;
    case Converter::Indices16ToPacked: convertIndices16ToPacked(source[0], target, count, mask); break;
    case Converter::PackedTo16: convertPackedTo16(source[0], target, count, mask); break;
    case Converter::PackedSamples: convertPackedSamples(source[0], target, count, mask); break;
    case Converter::GrayRow: convertGrayRow(source[0], target, count, mask); break;
    // Only a change between RGB and BGR order matters to convertRgb, so two converters share each
    // call.
    case Converter::RgbToRgb:
    case Converter::BgrToBgr: convertRgb(source, target, count, mask, false); break;
    case Converter::RgbToBgr:
    case Converter::BgrToRgb: convertRgb(source, target, count, mask, true); break;
    case Converter::CmykToRgb: convertCmyk(source, target, count, mask, true); break;
    case Converter::CmykToBgr: convertCmyk(source, target, count, mask, false); break;
    case Converter::LabToRgb: convertLab(source, target, count, mask, true); break;
    case Converter::LabToBgr: convertLab(source, target, count, mask, false); break;
    case Converter::YccToRgb: convertYcc(source, target, count, mask, true); break;
    case Converter::YccToBgr: convertYcc(source, target, count, mask, false); break;
    case Converter::None: break;
  }
}

// 16-bit samples are stored in the file's byte order; cfSwapBytes marks a
// big-endian file. Every converter honours it, so 16-bit CMYK, L*a*b* and
// YCbCr of big-endian files come out right too.
uint16_t TColorManager::read16(const uint8_t* p) const {
  const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return (sourceFlags_ & cfSwapBytes) ? swap16(v) : v;
}

// The bytes must be swapped before scaling. Scaling amounts to v / 257 rounded down: 65535 gives
// 255, 257 gives 1 and 256 gives 0. Gamma comes last because its table is indexed by the reduced
// byte.
uint8_t TColorManager::scale16To8(uint16_t v, bool swap, bool gamma) const {
  if (swap) v = swap16(v);
  const uint8_t b = static_cast<uint8_t>(mulDiv16(v, 255, 65535));
  return gamma ? gamma_[b] : b;
}

void TColorManager::convertPackedSamples(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) {
  const uint8_t s = sourceBits_, t = targetBits_;
  // Equal depths need no scaling, so the whole row is copied, with a last partial byte rounded up
  // to a full one. A partial mask must take the loop, since source and target positions then
  // differ.
  if (s == t && mask == 0xFF) {
    std::memcpy(dst, src, (static_cast<size_t>(count) * s + 7) / 8);
    return;
  }
  const FieldCursor out{t, 8u / t};
  const uint32_t sMax = (1u << s) - 1, tMax = (1u << t) - 1;
  // Counts the source samples used so far; it falls behind i whenever the mask skips a pixel.
  uint32_t next = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!selected(mask, i)) continue;
    uint32_t tb = 0;
    const uint32_t tShift = out.field(i, tb);
    const uint32_t v = sourceField(src, next++, s);
    // Stretches the value so that the source maximum meets the target maximum: from 2 to 4 bits, 2
    // becomes 2 * 15 / 3 = 10. CreateColorPalette arranges its entries to suit these stretched
    // indices.
    const uint32_t w = v * tMax / sMax;
    // Only the bits of this field are replaced, because its neighbours in the byte may belong to
    // pixels written by another pass.
    dst[tb] = static_cast<uint8_t>((dst[tb] & ~(tMax << tShift)) | (w << tShift));
  }
}

void TColorManager::convertIndices16To16(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) {
  const bool swap = sourceFlags_ & cfSwapBytes;
  if (!swap && mask == 0xFF) {
    std::memcpy(dst, src, static_cast<size_t>(count) * 2);
    return;
  }
  // The target moves on for each pixel, the source only for selected ones, which is why src
  // advances inside the body.
  for (uint32_t i = 0; i < count; ++i, dst += 2) {
    if (!selected(mask, i)) continue;
    write16(dst, read16(src));
    src += 2;
  }
}

void TColorManager::convertIndices16ToPacked(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) {
  const FieldCursor out{targetBits_, 8u / targetBits_};
  const uint32_t tMax = (1u << targetBits_) - 1;
  for (uint32_t i = 0; i < count; ++i) {
    if (!selected(mask, i)) continue;
    uint32_t tb = 0;
    const uint32_t tShift = out.field(i, tb);
    // 65535 reaches the highest field value; for a 4-bit target 32768 gives 7, rounded down. With
    // at most 8 target bits the product fits 32 bits.
    const uint32_t w = read16(src) * tMax / 65535;
    src += 2;
    dst[tb] = static_cast<uint8_t>((dst[tb] & ~(tMax << tShift)) | (w << tShift));
  }
}

void TColorManager::convertPackedTo16(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) {
  const uint32_t sMax = (1u << sourceBits_) - 1;
  const bool swap = sourceFlags_ & cfSwapBytes;
  uint32_t next = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!selected(mask, i)) continue;
    // Spreads the sample over the full 16-bit range: the 4-bit value 5 becomes 5 * 65535 / 15 =
    // 21845.
    const uint16_t w = static_cast<uint16_t>(sourceField(src, next++, sourceBits_) * 65535 / sMax);
    write16(dst + 2 * i, swap ? swap16(w) : w);
  }
}

// Handles whole-byte grey samples. Source alpha is stepped over and dropped, as the target
// receives one sample per pixel. Widening by 257 repeats the byte, so 0x12 becomes 0x1212 and 255
// reaches exactly 65535.
void TColorManager::convertGrayRow(const uint8_t* src, uint8_t* dst, uint32_t count, uint8_t mask) {
  const uint8_t s = sourceBits_, t = targetBits_;
  const size_t step = (s / 8) * ((sourceFlags_ & cfHasAlpha) ? 2 : 1);
  const size_t out = t / 8;
  for (uint32_t i = 0; i < count; ++i, dst += out) {
    if (!selected(mask, i)) continue;
    if (s == 8 && t == 8) *dst = *src;
    else if (s == 8) write16(dst, static_cast<uint16_t>(*src * 257));
    else if (t == 8) *dst = static_cast<uint8_t>(mulDiv16(read16(src), 255, 65535));
    else write16(dst, read16(src));
    src += step;
  }
}

// Handles RGB and BGR in either direction, interleaved or planar, with 8 or 16 bits on each side.
// reverse exchanges the first and third channel, and the same exchange serves both directions.
void TColorManager::convertRgb(std::span<const uint8_t* const> src, uint8_t* dst, uint32_t count, uint8_t mask,
                               bool reverse) {
  const uint8_t s = sourceBits_, t = targetBits_;
  const bool srcAlpha = sourceFlags_ & cfHasAlpha, dstAlpha = targetFlags_ & cfHasAlpha;
  const bool planar = src.size() >= 3;
  const bool swap = sourceFlags_ & cfSwapBytes, gamma = targetFlags_ & cfUseGamma;
  const size_t sb = s / 8, tb = t / 8;
  const size_t srcStep = planar ? sb : sb * (srcAlpha ? 4 : 3);
  const size_t dstStep = tb * (dstAlpha ? 4 : 3);
  // Alpha is copied only if both sides have it and, for planar data, a fourth plane is supplied.
  // Otherwise the target's alpha bytes are left unwritten and keep what the caller put there.
  const bool copyAlpha = srcAlpha && dstAlpha && (!planar || src.size() >= 4);
  // The usual rows (8-bit interleaved, every pixel, no gamma) in one tight loop.
  if (s == 8 && t == 8 && !planar && !gamma && mask == 0xFF) {
    const uint8_t* p = src[0];
    const int first = reverse ? 2 : 0, last = reverse ? 0 : 2;
    for (uint32_t i = 0; i < count; ++i, p += srcStep, dst += dstStep) {
      dst[0] = p[first];
      dst[1] = p[1];
      dst[2] = p[last];
      if (copyAlpha) dst[3] = p[3];
    }
    return;
  }
  size_t offset = 0;
  // One offset serves all channels: in planar data it is the position within each plane, in
  // interleaved data the start of the pixel. It must not advance until all channels of the pixel
  // have been read.
  auto at = [&](int k) { return planar ? src[k] + offset : src[0] + offset + k * sb; };
  auto colour = [&](const uint8_t* p, uint8_t* q) {
    if (s == 8) {
      const uint8_t v = gamma ? gamma_[*p] : *p;
      if (t == 8) *q = v;
      else {
        const uint16_t w = static_cast<uint16_t>(v * 257);
        write16(q, swap ? swap16(w) : w);
      }
    } else {
      const uint16_t raw = static_cast<uint16_t>(p[0] | (p[1] << 8));
      if (t == 8) *q = scale16To8(raw, swap, gamma);
      else write16(q, swap ? swap16(raw) : raw);
    }
  };
  // Follows the same depth rules as colour but never applies gamma, as alpha is a coverage value
  // and not a brightness.
  auto alpha = [&](const uint8_t* p, uint8_t* q) {
    if (s == 8) {
      if (t == 8) *q = *p;
      else {
        const uint16_t w = static_cast<uint16_t>(*p * 257);
        write16(q, swap ? swap16(w) : w);
      }
    } else {
      const uint16_t raw = static_cast<uint16_t>(p[0] | (p[1] << 8));
      if (t == 8) *q = scale16To8(raw, swap, false);
      else write16(q, swap ? swap16(raw) : raw);
    }
  };
  for (uint32_t i = 0; i < count; ++i, dst += dstStep) {
    if (!selected(mask, i)) continue;
    for (int k = 0; k < 3; ++k) colour(at(k), dst + (reverse ? 2 - k : k) * tb);
    if (copyAlpha) alpha(at(3), dst + 3 * tb);
    offset += srcStep;
  }
}

// Takes channel values on the 0 to 255 scale, possibly outside it, and clamps them before storing.
// A 16-bit target gets each byte times 257. Alpha is not written, so a target with alpha keeps its
// own.
void TColorManager::writeColor(uint8_t* dst, int r, int g, int b, bool rgbOrder) const {
  const uint8_t first = clampByte(rgbOrder ? r : b), last = clampByte(rgbOrder ? b : r), mid = clampByte(g);
  if (targetBits_ == 8) {
    dst[0] = first;
    dst[1] = mid;
    dst[2] = last;
  } else {
    write16(dst, static_cast<uint16_t>(first * 257));
    write16(dst + 2, static_cast<uint16_t>(mid * 257));
    write16(dst + 4, static_cast<uint16_t>(last * 257));
  }
}

void TColorManager::convertCmyk(std::span<const uint8_t* const> src, uint8_t* dst, uint32_t count, uint8_t mask,
                                bool rgbOrder) {
  // All four inks are needed, so only exactly four planes count as planar; otherwise the first
  // entry is read as interleaved CMYK.
  const bool planar = src.size() == 4;
  const size_t sb = sourceBits_ / 8, tb = targetBits_ / 8;
  const size_t srcStep = planar ? sb : 4 * sb;
  const size_t dstStep = tb * ((targetFlags_ & cfHasAlpha) ? 4 : 3);
  size_t offset = 0;
  auto sample = [&](int k) {
    const uint8_t* p = planar ? src[k] + offset : src[0] + offset + k * sb;
    return sb == 1 ? uint32_t(*p) : uint32_t(read16(p));
  };
  for (uint32_t i = 0; i < count; ++i, dst += dstStep) {
    if (!selected(mask, i)) continue;
    const uint32_t c = sample(0), m = sample(1), y = sample(2), k = sample(3);
    offset += srcStep;
    if (sb == 1) {
      // This is (255 - x) * (255 - k) / 255 multiplied out, with ink and black both darkening the
      // paper. For x = 100 and k = 50 it gives 255 - 100 - 50 + 19 = 124.
      auto ch = [&](uint32_t x) { return 255 - int(x) - int(k) + mulDiv16(x, k, 255); };
      writeColor(dst, ch(c), ch(m), ch(y), rgbOrder);
    } else if (tb == 1) {
      auto ch = [&](uint32_t x) {
        const uint32_t t = mulDiv16(x, k, 65535);
        // x + k - t cannot exceed 65535, so the mask loses nothing and the product with 255 fits
        // 32 bits.
        const uint32_t u = ((x + k - t) & 0xFFFF) * 255 / 65535;
        return 255 - int(u);
      };
      writeColor(dst, ch(c), ch(m), ch(y), rgbOrder);
    } else {
      // The same formula at full precision, modulo 65536, where -1 stands for 65535: no ink and no
      // black give 65535, which is white. The result bypasses writeColor, which would cut it to 8
      // bits.
      auto ch = [&](uint32_t x) { return static_cast<uint16_t>((mulDiv16(x, k, 65535) - x - k - 1) & 0xFFFF); };
      const uint16_t r = ch(c), g = ch(m), b = ch(y);
      write16(dst, rgbOrder ? r : b);
      write16(dst + 2, g);
      write16(dst + 4, rgbOrder ? b : r);
    }
  }
}

// Goes from L*a*b* to XYZ relative to the white point and then through a matrix to RGB. L = 100
// with a = b = 0 gives x = y = z = 1, and each matrix row then sums to about 1, so white comes out
// as 255, 255, 255.
void TColorManager::convertLab(std::span<const uint8_t* const> src, uint8_t* dst, uint32_t count, uint8_t mask,
                               bool rgbOrder) {
  const bool planar = src.size() >= 3;
  const size_t sb = sourceBits_ / 8;
  const size_t srcStep = planar ? sb : 3 * sb;
  const size_t dstStep = (targetBits_ / 8) * ((targetFlags_ & cfHasAlpha) ? 4 : 3);
  const bool byteL = sourceFlags_ & cfLabByteL, offsetChroma = sourceFlags_ & cfLabOffsetChroma;
  size_t offset = 0;
  auto at = [&](int k) { return planar ? src[k] + offset : src[0] + offset + k * sb; };
  for (uint32_t i = 0; i < count; ++i, dst += dstStep) {
    if (!selected(mask, i)) continue;
    long double l, a, b;
    if (sb == 1) {
      l = *at(0);
      // With cfLabByteL the byte spans 0 to 255 and is brought to 0 to 100; without it the byte is
      // taken as L directly.
      if (byteL) l /= 2.55L;
      // The same byte means different chroma in the two encodings: 200 is 72 when stored with an
      // offset of 128, but -56 as a signed byte.
      a = offsetChroma ? *at(1) - 128.0L : static_cast<int8_t>(*at(1));
      b = offsetChroma ? *at(2) - 128.0L : static_cast<int8_t>(*at(2));
    } else {
      // 16-bit samples: L over 0..65535, chroma in 1/256 units.
      l = read16(at(0)) * 100.0L / 65535.0L;
      const uint16_t ra = read16(at(1)), rb = read16(at(2));
      a = (offsetChroma ? ra - 32768.0L : static_cast<int16_t>(ra)) / 256.0L;
      b = (offsetChroma ? rb - 32768.0L : static_cast<int16_t>(rb)) / 256.0L;
    }
    offset += srcStep;
    long double x, y, z;
    // Near black the cube law is replaced by a straight line. The two pieces meet at the limit:
    // for L = 8 both 8 / 903.3 and (24 / 116) ^ 3 are about 0.00886.
    if (l < 7.9996L) {
      y = l / 903.3L;
      x = y + a / 3893.5L;
      z = y - b / 1557.4L;
    } else {
      const long double t = (l + 16) / 116;
      // Strong chroma at low L can make the base negative. As the exponent is a whole number, pow
      // still gives a defined negative result, and the final clamp deals with it.
      x = std::pow(t + a / 500, 3.0L);
      y = t * t * t;
      z = std::pow(t - b / 200, 3.0L);
    }
    const int r = RoundClamp((2.998L * x - 1.458L * y - 0.541L * z) * 255, 0, 255);
    const int g = RoundClamp((-0.952L * x + 1.893L * y + 0.059L * z) * 255, 0, 255);
    const int bl = RoundClamp((0.099L * x - 0.198L * y + 1.099L * z) * 255, 0, 255);
    writeColor(dst, r, g, bl, rgbOrder);
  }
}

// Reads Y, Cb and Cr at the same offset for each pixel, so subsampled chroma must be expanded to
// full resolution before it gets here.
void TColorManager::convertYcc(std::span<const uint8_t* const> src, uint8_t* dst, uint32_t count, uint8_t mask,
                               bool rgbOrder) {
  const bool planar = src.size() >= 3;
  const size_t sb = sourceBits_ / 8;
  const size_t srcStep = planar ? sb : 3 * sb;
  const size_t dstStep = (targetBits_ / 8) * ((targetFlags_ & cfHasAlpha) ? 4 : 3);
  size_t offset = 0;
  // 16-bit samples are reduced to a byte because the chroma tables have 256 entries.
  auto sample = [&](int k) -> int {
    const uint8_t* p = planar ? src[k] + offset : src[0] + offset + k * sb;
    return sb == 1 ? *p : mulDiv16(read16(p), 255, 65535);
  };
  // Photo YCC keeps its full precision from 16 bits to 16 bits. The results
  // are clamped: written as they come, values past either end wrapped round
  // (the darkest chroma turned bright). A YCbCr source keeps the tables, as
  // the Photo YCC offsets would tint its greys.
  const bool photo16 = sourceScheme_ == skPhotoYCC && sb == 2 && targetBits_ == 16;
  auto raw = [&](int k) -> float {
    return static_cast<float>(read16(planar ? src[k] + offset : src[0] + offset + k * sb));
  };
  for (uint32_t i = 0; i < count; ++i, dst += dstStep) {
    if (!selected(mask, i)) continue;
    if (photo16) {
      // The neutral points are those of the 8-bit tables widened by 257: 156 * 257 = 40092 and 137
      // * 257 = 35209.
      const float l = raw(0) * 1.3584f, c1 = raw(1) - 40092.0f, c2 = raw(2) - 35209.0f;
      offset += srcStep;
      const uint16_t b = static_cast<uint16_t>(RoundClamp(l + 2.2179f * c1, 0, 65535));
      const uint16_t g = static_cast<uint16_t>(RoundClamp(l - 0.9271435f * c2 - 0.4302726f * c1, 0, 65535));
      const uint16_t r = static_cast<uint16_t>(RoundClamp(l + 1.8215f * c2, 0, 65535));
      write16(dst, rgbOrder ? r : b);
      write16(dst + 2, g);
      write16(dst + 4, rgbOrder ? b : r);
      continue;
    }
    const int y = sample(0), cb = sample(1), cr = sample(2);
    offset += srcStep;
    // The green tables already hold negative amounts, so everything is added. Sums may leave the
    // byte range, for example 200 + 140 = 340 for red, and writeColor clamps that to 255.
    writeColor(dst, y + crToRed_[cr], y + cbToGreen_[cb] + crToGreen_[cr], y + cbToBlue_[cb], rgbOrder);
  }
}

// Returns at most 256 entries and ignores colours beyond that. Missing data, too few planes or an
// unknown layout give black entries instead of an error.
std::vector<TRGBQuad> TColorManager::CreateColorPalette(std::span<const uint8_t* const> data,
                                                        TPaletteDataLayout layout, uint32_t colorCount,
                                                        bool blueFirst) const {
  const uint32_t n = std::min<uint32_t>(colorCount, 256);
  std::vector<TRGBQuad> pal(n);
  const bool swap = sourceFlags_ & cfSwapBytes, gamma = targetFlags_ & cfUseGamma;
  const bool planar = layout == pdlPlanar8Triple || layout == pdlPlanar8Single || layout == pdlPlanar16Triple ||
                      layout == pdlPlanar16Single;
  // Relies on the order of the enumeration: the 16-bit layouts must follow the 8-bit ones, with
  // pdlPlanar16Single last.
  const bool sixteen = layout >= pdlInterlaced16Triple;
  if (data.empty() || (planar && data.size() < 3) || layout > pdlPlanar16Single) return pal;
  const size_t stride = (layout == pdlInterlaced8Quad || layout == pdlInterlaced16Quad) ? 4 : 3;
  auto value = [&](const uint8_t* p) -> uint8_t {
    if (!sixteen) return gamma ? gamma_[*p] : *p;
    return scale16To8(static_cast<uint16_t>(p[0] | (p[1] << 8)), swap, gamma);
  };
  const size_t width = sixteen ? 2 : 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = planar ? value(data[k] + i * width) : value(data[0] + (i * stride + k) * width);
    // Planes are always taken in the order red, green, blue; blueFirst affects interleaved data
    // only.
    const bool bgr = !planar && blueFirst;
    pal[i].rgbRed = bgr ? c[2] : c[0];
    pal[i].rgbGreen = c[1];
    pal[i].rgbBlue = bgr ? c[0] : c[2];
  }
  // Indices widened by the row conversion pick their colours here. Sources
  // wider than 8 bits have no such widening.
  if (targetBits_ <= 8 && sourceBits_ <= 8 && sourceBits_ != targetBits_) {
    const uint32_t s = (1u << sourceBits_) - 1, t = (1u << targetBits_) - 1;
    std::vector<TRGBQuad> old = pal;
    // Pads a short palette with black, so that the lookups below stay in range for every source
    // index up to s.
    old.resize(std::max<size_t>(old.size(), s + 1));
    pal.assign(t + 1, TRGBQuad{});
    // Undoes the stretching of the row conversion: from 2 to 4 bits, index 2 was written as 10,
    // and entry 10 takes old colour 10 * 3 / 15 = 2. The result has t + 1 entries whatever
    // colorCount was.
    for (uint32_t j = 0; j <= t; ++j) pal[j] = old[j * s / t];
  }
  return pal;
}

// Builds an even grey ramp with one entry for each value of a target pixel, 256 at most. inverted
// only reverses the positions, so that entry 0 is the brightest.
std::vector<TRGBQuad> TColorManager::CreateGrayPalette(bool inverted) const {
  const int n = std::min(targetBits_ * targetCount_, 8);
  const int count = 1 << n, max = count - 1;
  // The whole-number step reaches 255 exactly for 1, 2, 4 and 8 bits, with steps 255, 85, 17 and
  // 1.
  const int step = 255 / std::max(max, 1);
  std::vector<TRGBQuad> pal(count);
  for (int i = 0; i < count; ++i) {
    const uint8_t g = (targetFlags_ & cfUseGamma) ? gamma_[(i * step) & 0xFF] : static_cast<uint8_t>(i * step);
    TRGBQuad& e = pal[inverted ? max - i : i];
    e.rgbRed = e.rgbGreen = e.rgbBlue = g;
  }
  return pal;
}
