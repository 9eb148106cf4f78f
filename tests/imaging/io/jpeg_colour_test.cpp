/*
 * Checks JPEG colour handling at three levels: fixed formulas on single rows, ICC profiles on
 * buffers and bitmaps, and the full reader on CMYK files. Inputs are built in memory: Little CMS
 * makes a profile, SaveProfile turns it into bytes, IccMarker wraps those for an APP2 marker, and
 * MakeJpeg embeds it in a picture for ReadJpegStream. The made-up green profile gives a result the
 * fixed formulas cannot, which shows which path the pixels took. The Applied flag and the
 * surviving markers must then agree with the space the pixels ended in.
 */
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/icc_profile.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/jpeg_filter.h"
#include "imaging/io/scanline_convert.h"
#include "tests/imaging/io/jpeg_test_util.h"

using namespace jpegtest;

namespace {

// The destination starts as 0xAA, so bytes the conversion does not write stay recognisable.
// dstSize is in bytes and must cover count pixels of the target space, for example 6 for two BGR
// pixels.
std::vector<uint8_t> Convert(std::vector<uint8_t> src, int from, int count, int to, size_t dstSize) {
  std::vector<uint8_t> dst(dstSize, 0xAA);
  ConvertScanlineColorSpace(src.data(), from, dst.data(), nullptr, count, to);
  return dst;
}

// Takes over the handle and closes it, so callers must not use h afterwards. The first save has no
// buffer and only reports the size; the second fills a vector of that size.
std::vector<uint8_t> SaveProfile(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<uint8_t> out(n);
  cmsSaveProfileToMem(h, out.data(), &n);
  cmsCloseProfile(h);
  return out;
}

// A CMYK output profile that maps every colour to one green, so a picture
// converted through it cannot be mistaken for the fixed formulas' result.
std::vector<uint8_t> GreenCmykProfile() {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  // Two grid points on each of four ink axes make 16 nodes. The sampler gives them all the same
  // Lab value, so interpolation between them yields that colour for any ink mix.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number[], cmsUInt16Number out[], void*) -> cmsInt32Number {
        cmsCIELab lab{60, -60, 50};
        // The version 2 Lab encoding matches the 2.1 profile version set above; the version 4
        // encoding scales the 16-bit values differently.
        cmsFloat2LabEncodedV2(out, &lab);
        return 1;
      },
      nullptr, 0);
  // The pipeline owns the stage from here, so freeing the pipeline also frees clut. cmsWriteTag
  // stores its own copy, which allows one pipeline to serve both tags and be freed before the
  // profile is saved.
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsWriteTag(h, cmsSigAToB0Tag, lut);
  cmsWriteTag(h, cmsSigAToB1Tag, lut);
  cmsPipelineFree(lut);
  cmsCIEXYZ wp{0.9642, 1.0, 0.8249};
  cmsWriteTag(h, cmsSigMediaWhitePointTag, &wp);
  return SaveProfile(h);
}

std::vector<uint8_t> IccMarker(const std::vector<uint8_t>& profile) {
  // The explicit length 14 keeps the embedded zero byte: 12 bytes of identifier, then chunk number
  // 1 and chunk count 1. The whole profile therefore has to fit in one marker, whose payload is
  // limited to 65533 bytes.
  std::vector<uint8_t> v = Bytes(std::string("ICC_PROFILE\0\1\1", 14));
  v.insert(v.end(), profile.begin(), profile.end());
  return v;
}

}  // namespace

TEST(JpegScanlineConvert, FixedConversions) {
  // Stored CMYK: all 255 is white, K 0 is black.
  EXPECT_EQ(Convert({255, 255, 255, 255}, cslCMYKInv, 1, cslBGR, 3), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(Convert({255, 255, 255, 0}, cslCMYKInv, 1, cslBGR, 3), (std::vector<uint8_t>{0, 0, 0}));
  // Six-byte CMYK, stored directly: no ink is white.
  EXPECT_EQ(Convert({0, 0, 0, 0, 9, 9}, cslCMYK6, 1, cslBGR, 3), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(Convert({0, 0, 0}, cslBGR, 1, cslCMYKInv, 4), (std::vector<uint8_t>{0, 0, 0, 1}));
  // 16-bit red, green, blue words 12AB 34CD 56EF: high bytes, blue first.
  EXPECT_EQ(Convert({0xAB, 0x12, 0xCD, 0x34, 0xEF, 0x56}, cslRGB16LE, 1, cslBGR, 3),
            (std::vector<uint8_t>{0x56, 0x34, 0x12}));
  EXPECT_EQ(Convert({0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF}, cslRGB16BE, 1, cslBGR, 3),
            (std::vector<uint8_t>{0x56, 0x34, 0x12}));
  // Pure red gives 53, about 0.21 of 255; the 0.299 weight used for JPEG luma would give 76.
  EXPECT_EQ(Convert({0, 0, 255}, cslBGR, 1, cslGray, 1), (std::vector<uint8_t>{53}));
  EXPECT_EQ(Convert({1, 2, 3, 4, 5, 6}, cslRGB, 2, cslBGR, 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(Convert({1, 2, 3}, cslBGR, 1, cslBGR, 3), (std::vector<uint8_t>{1, 2, 3}));
  // Both chroma samples at 128 mean no colour, so the three outputs should equal the luma within
  // rounding.
  const auto gray = Convert({128, 128, 128}, cslYCbCr, 1, cslBGR, 3);
  for (uint8_t v : gray) EXPECT_NEAR(v, 128, 1);
  // A pair without a conversion leaves the row alone.
  EXPECT_EQ(Convert({1, 2, 3}, cslLab, 1, cslGray, 3), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA}));
}

TEST(JpegIcc, TextTagsAndDamagedProfiles) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  // Below version 4, Little CMS writes these texts as the older text and description types instead
  // of the multi-language one, so those are the types the parser meets here.
  cmsSetProfileVersion(h, 2.1);
  cmsMLU* cprt = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(cprt, "en", "US", "No copyright, use freely");
  cmsWriteTag(h, cmsSigCopyrightTag, cprt);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "Test RGB");
  cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(cprt);
  cmsMLUfree(desc);
  const auto bytes = SaveProfile(h);

  TIEICC icc;
  icc.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(icc.HasProfile());
  EXPECT_EQ(icc.CprtText, "No copyright, use freely");
  EXPECT_EQ(icc.DescText, "Test RGB");
  TMemoryStream ms;
  icc.SaveToStream(ms, false);
  // The saved form is the profile behind a 4-byte prefix, whose first byte is the low byte of the
  // profile's length.
  ASSERT_EQ(ms.Size(), static_cast<int64_t>(bytes.size()) + 4);
  EXPECT_EQ(static_cast<const uint8_t*>(ms.Memory())[0], bytes.size() & 0xFF);

  // Tag tables pointing outside the profile, cut profiles, noise.
  for (size_t cut : {size_t(100), size_t(140)}) {
    // 100 bytes end inside the 128-byte header; 140 end inside the first tag entry, which spans
    // bytes 132 to 143.
    TIEICC c;
    c.LoadFromBuffer(bytes.data(), static_cast<int64_t>(cut));
    EXPECT_FALSE(c.HasProfile()) << cut;
  }
  std::vector<uint8_t> bad = bytes;
  // The header takes 128 bytes and the tag count 4, so entries start at 132; the further 4 skips
  // the signature and leaves it intact.
  std::memset(bad.data() + 132 + 4, 0x7F, 8);  // first tag: huge offset and size
  TIEICC c;
  c.LoadFromBuffer(bad.data(), static_cast<int64_t>(bad.size()));
  EXPECT_TRUE(c.CprtText.empty());
  c.Clear();
  EXPECT_FALSE(c.HasProfile());
  EXPECT_EQ(c.RawLength(), 0);
}

TEST(JpegIcc, TransformsBetweenProfiles) {
  TIEICC srgb, dest;
  ASSERT_TRUE(srgb.OpenDefaultProfile());
  ASSERT_TRUE(dest.OpenDefaultProfile());
  const uint8_t rgb[6] = {255, 0, 0, 10, 200, 30};
  uint8_t out[6] = {};
  ASSERT_TRUE(srgb.Transform(dest, iccRGB8, 2, out, rgb, 0, 0, iccBGR8));
  EXPECT_NEAR(out[2], 255, 1);  // red, written blue-green-red
  EXPECT_NEAR(out[0], 0, 1);
  EXPECT_NEAR(out[4], 200, 2);
  EXPECT_TRUE(srgb.HasTransform());
  // Applied stays false while the transform is still held and turns true once FreeTransform
  // releases it.
  EXPECT_FALSE(srgb.Applied);
  srgb.FreeTransform();
  EXPECT_TRUE(srgb.Applied);
  // Outputs other than blue-green-red and stored CMYK are not produced.
  EXPECT_FALSE(srgb.Transform(dest, iccRGB8, 2, out, rgb, 0, 0, iccGray8));
}

TEST(JpegIcc, CmykPicturesConvertThroughTheirOwnProfile) {
  Spec s;
  s.width = 16;
  s.height = 8;
  s.in = JCS_CMYK;
  s.pixel = [](int, int, int) -> uint8_t { return 255; };  // stored: no ink
  // Built before the markers are added, so both files hold the same samples and differ only in
  // their markers.
  const auto plain = MakeJpeg(s);
  s.markers.push_back({JPEG_APP0 + 2, IccMarker(GreenCmykProfile())});
  // The comment marker is the control: dropping the profile must not drop unrelated markers.
  s.markers.push_back({JPEG_COM, Bytes("kept")});
  const auto profiled = MakeJpeg(s);

  for (bool withProfile : {false, true}) {
    TMemoryStream ms;
    LoadInto(ms, withProfile ? profiled : plain);
    TIOParamsVals params(nullptr);
    TIEBitmap bmp;
    bool aborting = false;
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    ASSERT_EQ(ReadJpegStream(ms, nullptr, bmp, params, pr, false, false, true, false, true, true, -1, false), 8);
    // Row 3, pixel 5, at three bytes a pixel: px[0] is blue, px[1] green and px[2] red.
    const uint8_t* px = bmp.Scanline(3) + 3 * 5;
    if (withProfile) {
      EXPECT_GT(px[1], px[2] + 60) << "green over red";
      EXPECT_GT(px[1], px[0] + 60) << "green over blue";
      ASSERT_NE(params.InputICC, nullptr);
      EXPECT_TRUE(params.InputICC->Applied);
      // The pixels left the profile's colour space: its markers go.
      EXPECT_EQ(params.JpegMarkers->FindMarkerType(IEMarkerAPP2), -1);
      EXPECT_GE(params.JpegMarkers->FindMarkerType(IEMarkerCOM), 0);
    } else {
      EXPECT_EQ(px[0], 255);
      EXPECT_EQ(px[1], 255);
      EXPECT_EQ(px[2], 255);
    }
  }

  // Kept as CMYK, the profile still describes the pixels.
  TMemoryStream ms;
  LoadInto(ms, profiled);
  TIOParamsVals params(nullptr);
  TIEBitmap bmp;
  bool aborting = false;
  TIOProgressRecord pr;
  pr.Aborting = &aborting;
  // Only the last argument differs from the reads above; true keeps the CMYK samples, so no
  // transform runs and the APP2 marker must stay.
  ReadJpegStream(ms, nullptr, bmp, params, pr, false, false, true, false, true, true, -1, true);
  EXPECT_EQ(bmp.PixelFormat(), ieCMYK);
  EXPECT_FALSE(params.InputICC->Applied);
  EXPECT_GE(params.JpegMarkers->FindMarkerType(IEMarkerAPP2), 0);
}

TEST(JpegIcc, ConvertBitmapInPlace) {
  TIEBitmap bmp(5, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) bmp.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(50 * x), 100, static_cast<uint8_t>(80 * y)));
  TIEICC a, b;
  ASSERT_TRUE(a.OpenDefaultProfile());
  ASSERT_TRUE(b.OpenDefaultProfile());
  ASSERT_TRUE(a.ConvertBitmap(bmp, ie24RGB, b));
  EXPECT_TRUE(a.Applied);
  ASSERT_EQ(bmp.Width(), 5);
  // Pixel (4, 2) was written as red 50 * 4 = 200, green 100, blue 80 * 2 = 160. Both profiles are
  // the default one, so the values should come back within rounding.
  const TRGB c = bmp.ReadRGBAt(4, 2);
  EXPECT_NEAR(c.r, 200, 2);
  EXPECT_NEAR(c.g, 100, 2);
  EXPECT_NEAR(c.b, 160, 2);
  // Gray output is not something the transform writes; the picture stays.
  EXPECT_FALSE(a.ConvertBitmap(bmp, ie8g, b));
  EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
  // An RGB profile cannot produce CMYK.
  EXPECT_FALSE(a.ConvertBitmap(bmp, ieCMYK, b));
  EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
}
