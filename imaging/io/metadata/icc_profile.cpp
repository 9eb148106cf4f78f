/*
 * Keeps an ICC profile as raw bytes together with the LittleCMS handles opened from them, and
 * converts pixels from this profile's colours into those of another. Loading replaces the bytes,
 * opens them and reads two text tags. Transform builds an engine transform on first use and keeps
 * it while the formats, intent and flags stay the same, which lets ConvertBitmap work row by row
 * at little cost. Releasing a transform marks the profile as applied, so the order of release and
 * reset matters throughout.
 */
#include "imaging/io/metadata/icc_profile.h"

#include "imaging/core/bitmap.h"
#include "platform/byte_reader.h"

#include <lcms2.h>

#include <array>
#include <cstring>

namespace {

// The engine's pixel type for a layout code; 0 when the layout cannot be
// handed over as it is (Lab bytes are converted by hand).
cmsUInt32Number LcmsType(int code) {
  switch (code & 0x7F) {
    case iccRGB8: return TYPE_RGB_8;
    case iccBGR8: return TYPE_BGR_8;
    case iccCMYKInv8: return TYPE_CMYK_8_REV;
    case iccCMYK8: return TYPE_CMYK_8;
    // Doubles, because Transform unpacks Lab bytes into cmsCIELab values before the engine sees
    // them.
    case iccLab8: return TYPE_Lab_DBL;
    case iccGray8: return TYPE_GRAY_8;
    case iccRGB16: return TYPE_RGB_16;
    case iccRGB16BE: return TYPE_RGB_16_SE;
    case iccThreeChannel8: return CHANNELS_SH(3) | BYTES_SH(1);
    default: return 0;
  }
}

// Used to step through the input between pieces, so it must agree with the layouts in LcmsType.
// The default of 3 covers RGB, BGR, Lab and the generic three-channel layout.
int InputBytesPerPixel(int code) {
  switch (code & 0x7F) {
    case iccCMYKInv8:
    case iccCMYK8: return 4;
    case iccGray8: return 1;
    case iccRGB16:
    case iccRGB16BE: return 6;
    default: return 3;
  }
}

// Extracts a zero-terminated text of fewer than 1000 characters lying wholly
// inside the profile.
bool TakeText(const std::vector<uint8_t>& raw, uint64_t at, std::string& out) {
  if (at >= raw.size()) return false;
  // The terminator must be found within 1000 bytes, which limits the text to 999 characters. When
  // it is not found, out is left unchanged.
  const uint64_t limit = std::min<uint64_t>(raw.size(), at + 1000);
  for (uint64_t i = at; i < limit; ++i)
    if (raw[i] == 0) {
      out.assign(reinterpret_cast<const char*>(raw.data() + at), static_cast<size_t>(i - at));
      return true;
    }
  return false;
}

}  // namespace

bool IELoadColorManagement() { return true; }

TIEICC::~TIEICC() { Clear(); }

void TIEICC::Assign(const TIEICC& source) {
  if (&source == this) return;
  Clear();
  raw_ = source.raw_;
  if (!raw_.empty()) OpenRawProfile();
  // Copied last, because Clear resets the mark.
  applied_ = source.applied_;
}

void TIEICC::LoadFromBuffer(const void* data, int64_t length) {
  // The bytes may be this profile's own (or a part of them), which Clear()
  // frees: take them before clearing.
  std::vector<uint8_t> bytes;
  if (data != nullptr && length > 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.assign(p, p + length);
  }
  Clear();
  raw_ = std::move(bytes);
  OpenRawProfile();
}

bool TIEICC::OpenRawProfile() {
  CloseProfile();
  // An empty profile is not handed to the engine; the handle stays null and the result is false.
  if (!raw_.empty()) systemProfile_ = cmsOpenProfileFromMem(raw_.data(), static_cast<cmsUInt32Number>(raw_.size()));
  ReadTextTags();
  return systemProfile_ != nullptr;
}

bool TIEICC::OpenDefaultProfile() {
  Clear();
  systemProfile_ = cmsCreate_sRGBProfile();
  return systemProfile_ != nullptr;
}

// The mark is reset after CloseProfile, since releasing a live transform there sets it.
void TIEICC::Clear() {
  CloseProfile();
  raw_.clear();
  raw_.shrink_to_fit();
  applied_ = false;
}

void TIEICC::CloseProfile() {
  // The transform goes before the profile it was built from, and the cached key is reset to -1
  // with it.
  FreeTransform();
  if (systemProfile_ != nullptr) cmsCloseProfile(static_cast<cmsHPROFILE>(systemProfile_));
  systemProfile_ = nullptr;
  cachedInputFormat_ = cachedOutputFormat_ = cachedIntent_ = cachedFlags_ = -1;
}

void TIEICC::FreeTransform() {
  // Without a transform nothing happens and the applied mark keeps its value, so repeated calls
  // are harmless.
  if (systemTransform_ != nullptr) {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(systemTransform_));
    systemTransform_ = nullptr;
    applied_ = true;
  }
}

void TIEICC::SaveToStream(TStream& stream, bool withoutLength) const {
  if (!withoutLength) {
    // The length prefix is written byte by byte, low byte first, whatever the machine's own order;
    // an empty profile gives four zero bytes.
    const uint32_t n = static_cast<uint32_t>(raw_.size());
    const uint8_t le[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    stream.WriteBuffer(le, 4);
  }
  if (!raw_.empty()) stream.WriteBuffer(raw_.data(), static_cast<int64_t>(raw_.size()));
}

uint32_t TIEICC::ColorSpace() const {
  if (systemProfile_ == nullptr) return 0;
  return static_cast<uint32_t>(cmsGetColorSpace(static_cast<cmsHPROFILE>(systemProfile_)));
}

// Walks the tag table, which follows the 128-byte profile header: a 4-byte count, then 12 bytes
// per tag holding signature, offset and size. Damage ends the walk, and texts found before it are
// kept.
void TIEICC::ReadTextTags() {
  cprtText_.clear();
  descText_.clear();
  const uint64_t len = raw_.size();
  if (len <= 132) return;
  TByteReader r(raw_.data(), raw_.size());
  r.Seek(128);
  const int32_t count = r.I32BE();
  if (count < 0 || count > 1000) return;
  for (int32_t i = 0; i < count; ++i) {
    TByteReader tag = r.Sub(12);
    if (tag.Truncated()) return;
    const uint8_t* p = tag.Bytes(4).data();
    const int32_t off = tag.I32BE();
    const int32_t size = tag.I32BE();
    // Summed in 64 bits, so two large 32-bit values cannot wrap round and pass.
    if (off < 0 || size < 0 || uint64_t(off) + uint64_t(size) > len) return;
    if (std::memcmp(p, "cprt", 4) == 0 && size < 1000) {
      // The text follows 8 bytes of type signature and reserved space; in "desc" a 4-byte
      // character count comes as well, hence 12 there.
      TakeText(raw_, uint64_t(off) + 8, cprtText_);
    } else if (std::memcmp(p, "desc", 4) == 0 && size < 1000) {
      TakeText(raw_, uint64_t(off) + 12, descText_);
    }
  }
}

bool TIEICC::Transform(TIEICC& dest, int inputFormat, int64_t count, void* output, const void* input, int flags,
                       int intent, int outputFormat) {
  const int outCode = outputFormat & 0x7F;
  if (outCode != iccBGR8 && outCode != iccCMYKInv8) return false;
  if (!HasProfile() || !dest.HasProfile()) return false;
  const cmsUInt32Number inType = LcmsType(inputFormat);
  if (inType == 0) return false;

  // Any difference in the key builds a new transform. A failed creation leaves the handle null, so
  // the next call tries again.
  if (systemTransform_ == nullptr || cachedInputFormat_ != inputFormat || cachedOutputFormat_ != outputFormat ||
      cachedIntent_ != intent || cachedFlags_ != flags) {
    FreeTransform();
    systemTransform_ = cmsCreateTransform(static_cast<cmsHPROFILE>(systemProfile_), inType,
                                         static_cast<cmsHPROFILE>(dest.systemProfile_), LcmsType(outCode),
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC);
    cachedInputFormat_ = inputFormat;
    cachedOutputFormat_ = outputFormat;
    cachedIntent_ = intent;
    cachedFlags_ = flags;
  }
  if (systemTransform_ == nullptr) return false;
  // A count of zero or less still reports whether a transform could be made, without touching the
  // buffers.
  if (count <= 0) return true;

  auto* xf = static_cast<cmsHTRANSFORM>(systemTransform_);
  const int outBpp = outCode == iccBGR8 ? 3 : 4;
  if ((inputFormat & 0x7F) == iccLab8) {
    // The library's Lab bytes are not a layout the engine knows.
    std::array<cmsCIELab, 512> lab;
    const auto* src = static_cast<const uint8_t*>(input);
    auto* dst = static_cast<uint8_t*>(output);
    for (int64_t done = 0; done < count;) {
      const int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(lab.size()));
      for (int64_t i = 0; i < n; ++i, src += 3) {
        // Bytes 125, 246, 20 become L 50, a -10, b 20.
        lab[i].L = src[0] / 2.5;
        lab[i].a = static_cast<int8_t>(src[1]);
        lab[i].b = static_cast<int8_t>(src[2]);
      }
      cmsDoTransform(xf, lab.data(), dst, static_cast<cmsUInt32Number>(n));
      dst += n * outBpp;
      done += n;
    }
    return true;
  }
  // Large rows in pieces: the engine counts pixels in 32 bits.
  const auto* src = static_cast<const uint8_t*>(input);
  auto* dst = static_cast<uint8_t*>(output);
  const int inBpp = InputBytesPerPixel(inputFormat);
  for (int64_t done = 0; done < count;) {
    // At most 16,777,216 pixels go in one call: a run of 20,000,000 is split into that many and
    // 3,222,784.
    const int64_t n = std::min<int64_t>(count - done, int64_t(1) << 24);
    cmsDoTransform(xf, src, dst, static_cast<cmsUInt32Number>(n));
    src += n * inBpp;
    dst += n * outBpp;
    done += n;
  }
  return true;
}

namespace {
int LayoutOfFormat(TIEBitmapPixelFormat f) {
  switch (f) {
    case ie8g: return iccGray8;
    case ie24RGB: return iccBGR8;
    case ieCMYK: return iccCMYKInv8;
    case ieRGB48: return iccRGB16;
    case ieCIELab: return iccLab8;
    default: return -1;
  }
}
}  // namespace

bool TIEICC::ConvertBitmap(TIEBitmap& bitmap, int targetPixelFormat, TIEICC& dest) {
  const auto target = static_cast<TIEBitmapPixelFormat>(targetPixelFormat);
  const int in = LayoutOfFormat(bitmap.PixelFormat());
  const int out = LayoutOfFormat(target);
  // Only blue-green-red and stored CMYK rows are produced; anything else would
  // leave the new picture unwritten.
  if (in < 0 || (out != iccBGR8 && out != iccCMYKInv8)) return false;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w <= 0 || h <= 0) return false;
  // Rows go into a separate bitmap, so a failure on the way leaves the caller's picture as it was.
  TIEBitmap converted;
  if (!converted.Allocate(w, h, target)) return false;
  for (int32_t y = 0; y < h; ++y)
    if (!Transform(dest, in, w, converted.Scanline(y), bitmap.Scanline(y), 0, 0, out)) return false;
  // Releasing here sets the applied mark once the whole picture is converted, and makes the next
  // conversion build a transform for its own dest.
  FreeTransform();
  // The move takes the alpha channel with the pixels: the picture's own goes
  // along, at the picture's size.
  if (bitmap.HasAlpha()) {
    bitmap.FittedAlpha();
    converted.SetAlphaBitmap(bitmap.DetachAlphaBitmap());
  }
  converted.MoveStorageTo(bitmap);
  return true;
}
