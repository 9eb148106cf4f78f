/*
 * Converts one row of pixels from a file's layout to another, in most cases the library's
 * blue-green-red. A row is first offered to the ICC profile held in the parameters; only when that
 * declines does the built-in arithmetic run, chosen by source layout and then by destination
 * layout. The routine is reached through a replaceable function pointer, so a substitute has to
 * honour the same arguments.
 */
#include "imaging/io/formats/scanline_convert.h"

#include <lcms2.h>

#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/utils.h"
#include "imaging/io/metadata/icc_profile.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"

TIEColorConvertProc ColorConvertProc = ConvertScanlineColorSpace;

namespace {

// The profile a row of these parameters is described by.
TIEICC* RowProfile(TIOParamsVals* params) {
  // The output profile stands in only when the input one is missing or empty. The result may still
  // be null or hold no profile, so the caller tests for both.
  TIEICC* in = params->InputICC.get();
  TIEICC* out = params->OutputICC.get();
  if (out != nullptr && (in == nullptr || !in->HasProfile())) return out;
  return in;
}

// True means the row in dst is finished. Each false return sends the caller on to the built-in
// arithmetic.
bool TryProfile(const void* src, int srcFormat, void* dst, TIOParamsVals* params, int count, int dstFormat,
                bool enableCms) {
  if (params == nullptr) return false;
  TIEICC* profile = RowProfile(params);
  // A profile marked as applied is passed over, so its conversion is not done a second time.
  if (profile == nullptr || !profile->HasProfile() || profile->GetApplied()) return false;
  const bool cmykRow = srcFormat == cslCMYKInv && dstFormat == cslBGR;
  if (!enableCms) {
    // Without general colour management only CMYK rows use their own profile
    // (in place of a built-in CMYK profile).
    if (!(cmykRow && UseCmykProfile && profile->ColorSpace() == cmsSigCmykData)) return false;
  }
  // A 6-byte CMYK row is not a layout the profile engine takes.
  if (srcFormat == cslCMYK6 || srcFormat == cslYCbCr) return false;
  TIEICC* def = params->GetDefaultICC();
  if (def == nullptr) return false;
  // The default profile is opened by the first row that needs it; later rows find it loaded.
  if (!def->HasProfile() && !def->OpenDefaultProfile()) return false;
  return profile->Transform(*def, srcFormat, count, dst, src, 0, 0, dstFormat);
}

}  // namespace

void ConvertScanlineColorSpace(const void* src, int srcFormat, void* dst, TIOParamsVals* params, int count,
                               int dstFormat, bool enableCms) {
  if (count <= 0 || src == nullptr || dst == nullptr) return;
  if (TryProfile(src, srcFormat, dst, params, count, dstFormat, enableCms)) return;

  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  switch (srcFormat) {
    case cslRGB:
      if (dstFormat == cslBGR) IECopySwapRB(d, s, count);
      break;
    case cslBGR:
      switch (dstFormat) {
        case cslBGR:
          // The move tolerates overlapping buffers, so a row may be converted onto itself.
          std::memmove(d, s, static_cast<size_t>(count) * 3);
          break;
        case cslCMYKInv:
          for (int i = 0; i < count; ++i, s += 3, d += 4) {
            // TRGB lists blue first, so the row's bytes go in unswapped. TCMYK carries inverted
            // values, which is why the result is stored as it comes.
            const TCMYK k = RgbToCmyk(TRGB{s[0], s[1], s[2]});
            d[0] = k.c;
            d[1] = k.m;
            d[2] = k.y;
            d[3] = k.k;
          }
          break;
        case cslLab:
          for (int i = 0; i < count; ++i, s += 3, d += 3) IERGBToCIELab(d, TRGB{s[0], s[1], s[2]});
          break;
        case cslGray: {
          const TIEGrayWeights gray;
          // The weights take red, green, blue, hence the reversed indexes.
          for (int i = 0; i < count; ++i, s += 3) d[i] = gray(s[2], s[1], s[0]);
          break;
        }
        default:
          break;
      }
      break;
    case cslCMYKInv:
      // The whole row is tried through the built-in profile first; the loop is the fallback when
      // that returns false.
      if (dstFormat == cslBGR && !IECmykRowToBgrThroughProfile(s, 4, d, count))
        for (int i = 0; i < count; ++i, s += 4, d += 3) {
          const TRGB c = CmykToRgb(TCMYK{s[0], s[1], s[2], s[3]});
          d[0] = c.b;
          d[1] = c.g;
          d[2] = c.r;
        }
      break;
    case cslCMYK6:
      if (dstFormat == cslBGR && !IECmykRowToBgrThroughProfile(s, 6, d, count))
        for (int i = 0; i < count; ++i, s += 6, d += 3) {
          // Direct ink values are turned into the inverted form CmykToRgb takes: no ink, 0,
          // becomes 255. Bytes 4 and 5 of each pixel are ignored.
          const TRGB c = CmykToRgb(TCMYK{uint8_t(255 - s[0]), uint8_t(255 - s[1]), uint8_t(255 - s[2]),
                                         uint8_t(255 - s[3])});
          d[0] = c.b;
          d[1] = c.g;
          d[2] = c.r;
        }
      break;
    case cslLab:
      if (dstFormat == cslBGR)
        for (int i = 0; i < count; ++i, s += 3, d += 3) {
          const TRGB c = IECIELabToRGB(s);
          d[0] = c.b;
          d[1] = c.g;
          d[2] = c.r;
        }
      break;
    case cslRGB16LE:
      // High bytes of little-endian words: bytes 1, 3, 5.
      if (dstFormat == cslBGR)
        for (int i = 0; i < count; ++i, s += 6, d += 3) {
          d[0] = s[5];
          d[1] = s[3];
          d[2] = s[1];
        }
      break;
    case cslRGB16BE:
      if (dstFormat == cslBGR)
        for (int i = 0; i < count; ++i, s += 6, d += 3) {
          // Big-endian words have the high byte first, so bytes 0, 2 and 4 are kept. The low byte
          // is dropped without rounding: 0x80FF gives 0x80.
          d[0] = s[4];
          d[1] = s[2];
          d[2] = s[0];
        }
      break;
    case cslYCbCr:
      if (dstFormat == cslBGR)
        for (int i = 0; i < count; ++i, s += 3, d += 3) {
          TRGB c;
          IEYCbCrToRGB(c, s[0], s[1], s[2]);
          d[0] = c.b;
          d[1] = c.g;
          d[2] = c.r;
        }
      break;
    default:
      break;
  }
}
