#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/metadata/icc_profile.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/scanline_convert.h"
#include "tests/imaging/io/jpeg_test_util.h"

using namespace jpegtest;

namespace {

std::vector<uint8_t> Convert(std::vector<uint8_t> src, int from, int count, int to, size_t dstSize) {
  std::vector<uint8_t> dst(dstSize, 0xAA);
  ConvertScanlineColorSpace(src.data(), from, dst.data(), nullptr, count, to, false);
  return dst;
}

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
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number[], cmsUInt16Number out[], void*) -> cmsInt32Number {
        cmsCIELab lab{60, -60, 50};
        cmsFloat2LabEncodedV2(out, &lab);
        return 1;
      },
      nullptr, 0);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
  cmsWriteTag(h, cmsSigAToB0Tag, lut);
  cmsWriteTag(h, cmsSigAToB1Tag, lut);
  cmsPipelineFree(lut);
  cmsCIEXYZ wp{0.9642, 1.0, 0.8249};
  cmsWriteTag(h, cmsSigMediaWhitePointTag, &wp);
  return SaveProfile(h);
}

std::vector<uint8_t> IccMarker(const std::vector<uint8_t>& profile, int seq = 1, int count = 1) {
  std::vector<uint8_t> v = Bytes(std::string("ICC_PROFILE\0\1\1", 14));
  v[12] = static_cast<uint8_t>(seq);
  v[13] = static_cast<uint8_t>(count);
  v.insert(v.end(), profile.begin(), profile.end());
  return v;
}

// A CMYK profile that works both ways, by the plain ink formula over sRGB:
// red comes from no cyan, full magenta and yellow, no black, and goes back.
// Small enough for one marker.
std::vector<uint8_t> TwoWayCmykProfile() {
  struct Cargo {
    cmsHTRANSFORM toLab, fromLab;
  } cargo;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
  cargo.toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cargo.fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);

  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* a2bLut = cmsStageAllocCLut16bit(nullptr, 6, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      a2bLut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* c) -> cmsInt32Number {
        const double k = in[3] / 65535.0;
        double rgb[3];
        for (int i = 0; i < 3; ++i) rgb[i] = (1 - in[i] / 65535.0) * (1 - k);
        cmsCIELab l;
        cmsDoTransform(static_cast<Cargo*>(c)->toLab, rgb, &l, 1);
        cmsFloat2LabEncodedV2(out, &l);
        return 1;
      },
      &cargo, 0);
  cmsPipelineInsertStage(a2b, cmsAT_BEGIN, a2bLut);
  cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* b2aLut = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
  cmsStageSampleCLut16bit(
      b2aLut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* c) -> cmsInt32Number {
        cmsCIELab l;
        cmsLabEncoded2FloatV2(&l, in);
        double rgb[3];
        cmsDoTransform(static_cast<Cargo*>(c)->fromLab, &l, rgb, 1);
        for (double& v : rgb) v = std::clamp(v, 0.0, 1.0);
        const double k = 1 - std::max({rgb[0], rgb[1], rgb[2]});
        for (int i = 0; i < 3; ++i) out[i] = static_cast<cmsUInt16Number>(k >= 1 ? 0 : std::lround((1 - rgb[i] - k) / (1 - k) * 65535));
        out[3] = static_cast<cmsUInt16Number>(std::lround(k * 65535));
        return 1;
      },
      &cargo, 0);
  cmsPipelineInsertStage(b2a, cmsAT_BEGIN, b2aLut);
  cmsWriteTag(h, cmsSigAToB0Tag, a2b);
  cmsWriteTag(h, cmsSigBToA0Tag, b2a);
  cmsPipelineFree(a2b);
  cmsPipelineFree(b2a);
  cmsCIEXYZ wp{0.9642, 1.0, 0.8249};
  cmsWriteTag(h, cmsSigMediaWhitePointTag, &wp);
  cmsDeleteTransform(cargo.toLab);
  cmsDeleteTransform(cargo.fromLab);
  return SaveProfile(h);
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
  EXPECT_EQ(Convert({0, 0, 255}, cslBGR, 1, cslGray, 1), (std::vector<uint8_t>{53}));
  EXPECT_EQ(Convert({1, 2, 3, 4, 5, 6}, cslRGB, 2, cslBGR, 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(Convert({1, 2, 3}, cslBGR, 1, cslBGR, 3), (std::vector<uint8_t>{1, 2, 3}));
  const auto gray = Convert({128, 128, 128}, cslYCbCr, 1, cslBGR, 3);
  for (uint8_t v : gray) EXPECT_NEAR(v, 128, 1);
  // A pair without a conversion leaves the row alone.
  EXPECT_EQ(Convert({1, 2, 3}, cslLab, 1, cslGray, 3), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA}));
}

// The Lab pairs go there and back within a few levels; a six-byte CMYK row is read
// as it is, not turned over in the caller's buffer.
TEST(JpegScanlineConvert, LabBothWaysAndSourcesStayAsGiven) {
  const std::vector<uint8_t> bgr = {255, 255, 255, 0, 0, 0, 40, 200, 90, 250, 10, 128};
  const auto lab = Convert(bgr, cslBGR, 4, cslLab, 12);
  EXPECT_NE(lab, bgr);
  const auto back = Convert(lab, cslLab, 4, cslBGR, 12);
  // Lab in bytes holds about 0.4 of an L* step: a few levels in a dark channel.
  for (size_t i = 0; i < bgr.size(); ++i) EXPECT_NEAR(back[i], bgr[i], 4) << i;
  std::vector<uint8_t> six = {0, 0, 0, 0, 9, 9, 255, 255, 255, 255, 9, 9};
  const auto before = six;
  std::vector<uint8_t> out(6);
  ConvertScanlineColorSpace(six.data(), cslCMYK6, out.data(), nullptr, 2, cslBGR, false);
  EXPECT_EQ(six, before);
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
}

TEST(JpegIcc, TextTagsAndDamagedProfiles) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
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
  EXPECT_EQ(icc.GetCprtText(), "No copyright, use freely");
  EXPECT_EQ(icc.GetDescText(), "Test RGB");
  TMemoryStream ms;
  icc.SaveToStream(ms, false);
  ASSERT_EQ(ms.Size(), static_cast<int64_t>(bytes.size()) + 4);
  EXPECT_EQ(static_cast<const uint8_t*>(ms.Memory())[0], bytes.size() & 0xFF);

  // Tag tables pointing outside the profile, cut profiles, noise.
  for (size_t cut : {size_t(100), size_t(140)}) {
    TIEICC c;
    c.LoadFromBuffer(bytes.data(), static_cast<int64_t>(cut));
    EXPECT_FALSE(c.HasProfile()) << cut;
  }
  std::vector<uint8_t> bad = bytes;
  std::memset(bad.data() + 132 + 4, 0x7F, 8);  // first tag: huge offset and size
  TIEICC c;
  c.LoadFromBuffer(bad.data(), static_cast<int64_t>(bad.size()));
  EXPECT_TRUE(c.GetCprtText().empty());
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
  EXPECT_FALSE(srgb.GetApplied());
  srgb.FreeTransform();
  EXPECT_TRUE(srgb.GetApplied());
  // Outputs other than blue-green-red and stored CMYK are not produced.
  EXPECT_FALSE(srgb.Transform(dest, iccRGB8, 2, out, rgb, 0, 0, iccGray8));
}

TEST(JpegIcc, CmykPicturesConvertThroughTheirOwnProfile) {
  Spec s;
  s.width = 16;
  s.height = 8;
  s.in = JCS_CMYK;
  s.pixel = [](int, int, int) -> uint8_t { return 255; };  // stored: no ink
  const auto plain = MakeJpeg(s);
  s.markers.push_back({JPEG_APP0 + 2, IccMarker(GreenCmykProfile())});
  s.markers.push_back({JPEG_COM, Bytes("kept")});
  const auto profiled = MakeJpeg(s);

  for (bool withProfile : {false, true}) {
    TMemoryStream ms;
    LoadInto(ms, withProfile ? profiled : plain);
    TIOParamsVals params(nullptr);
    TIEBitmap bmp;
    std::atomic<bool> aborting{false};
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    ASSERT_EQ(ReadJpegStream(ms, bmp, params, pr), 8);
    const uint8_t* px = bmp.Scanline(3) + 3 * 5;
    if (withProfile) {
      EXPECT_GT(px[1], px[2] + 60) << "green over red";
      EXPECT_GT(px[1], px[0] + 60) << "green over blue";
      ASSERT_NE(params.InputICC, nullptr);
      EXPECT_TRUE(params.InputICC->GetApplied());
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
  std::atomic<bool> aborting{false};
  TIOProgressRecord pr;
  pr.Aborting = &aborting;
  ReadJpegStream(ms, bmp, params, pr, {.nativeFormat = true});
  EXPECT_EQ(bmp.PixelFormat(), ieCMYK);
  EXPECT_FALSE(params.InputICC->GetApplied());
  EXPECT_GE(params.JpegMarkers->FindMarkerType(IEMarkerAPP2), 0);
}

TEST(JpegIcc, CmykWrittenBackThroughTheProfileItWasReadThrough) {
  // Stored CMYK is 255 minus the ink: red is no cyan, full magenta and
  // yellow, no black.
  const uint8_t red[4] = {255, 0, 0, 255};
  const auto twoWay = TwoWayCmykProfile();
  const auto oneWay = GreenCmykProfile();
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;
    J_COLOR_SPACE written;  // the file colour space of the copy
    bool profileKept;
  };
  const std::vector<uint8_t> half1(twoWay.begin(), twoWay.begin() + twoWay.size() / 2);
  const std::vector<uint8_t> half2(twoWay.begin() + twoWay.size() / 2, twoWay.end());
  const Case cases[] = {
      {"two-way profile", {IccMarker(twoWay)}, JCS_CMYK, true},
      // Its rows cannot go back through the profile: colour, no profile.
      {"one-way profile", {IccMarker(oneWay)}, JCS_YCbCr, false},
      // A chunk missing: no profile read, none written.
      {"incomplete profile", {IccMarker(half1, 1, 2)}, JCS_CMYK, false},
      {"complete in two chunks", {IccMarker(half1, 1, 2), IccMarker(half2, 2, 2)}, JCS_CMYK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spec s;
    s.width = 16;
    s.height = 8;
    s.in = JCS_CMYK;
    s.quality = 100;
    s.pixel = [&](int, int, int k) { return red[k]; };
    for (const auto& m : c.chunks) s.markers.push_back({JPEG_APP0 + 2, m});
    TMemoryStream in;
    LoadInto(in, MakeJpeg(s));
    TIOParamsVals params(nullptr);
    TIEBitmap bmp;
    std::atomic<bool> aborting{false};
    TIOProgressRecord pr;
    pr.Aborting = &aborting;
    ASSERT_EQ(ReadJpegStream(in, bmp, params, pr), 8);
    ASSERT_EQ(params.JpegColorSpace, 3);
    TMemoryStream out;
    WriteJpegStream(out, bmp, params, pr);
    ASSERT_FALSE(aborting);
    const Decoded d = DecodeJpeg(StreamBytes(out));  // CMYK files decode to CMYK
    EXPECT_EQ(d.fileSpace, c.written);
    std::vector<uint8_t> profile;
    for (const auto& [type, data] : d.markers)
      if (type == JPEG_APP0 + 2) profile.insert(profile.end(), data.begin() + 14, data.end());
    EXPECT_EQ(profile.empty(), !c.profileKept);
    if (c.profileKept) {
      EXPECT_EQ(profile, twoWay);
      // Within what the coarse tables of the test profile keep; the fixed
      // formula gives stored (255, 54, 60, 238).
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(d.pixels[4 * 20 + k], red[k], 20) << k;
    }
  }
}

TEST(JpegIcc, ConvertBitmapInPlace) {
  TIEBitmap bmp(5, 3, ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) bmp.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(50 * x), 100, static_cast<uint8_t>(80 * y)));
  TIEICC a, b;
  ASSERT_TRUE(a.OpenDefaultProfile());
  ASSERT_TRUE(b.OpenDefaultProfile());
  ASSERT_TRUE(a.ConvertBitmap(bmp, ie24RGB, b));
  EXPECT_TRUE(a.GetApplied());
  ASSERT_EQ(bmp.Width(), 5);
  const TRGB c = bmp.ReadRGBAt(4, 2);
  EXPECT_NEAR(c.r, 200, 2);
  EXPECT_NEAR(c.g, 100, 2);
  EXPECT_NEAR(c.b, 160, 2);
  // The alpha channel stays with the picture.
  bmp.GetAlphaBitmap()->Scanline(2)[4] = 77;
  ASSERT_TRUE(a.ConvertBitmap(bmp, ie24RGB, b));
  ASSERT_TRUE(bmp.HasAlpha());
  EXPECT_EQ(bmp.AlphaChannel()->Scanline(2)[4], 77);
  // Gray output is not something the transform writes; the picture stays.
  EXPECT_FALSE(a.ConvertBitmap(bmp, ie8g, b));
  EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
  // An RGB profile cannot produce CMYK.
  EXPECT_FALSE(a.ConvertBitmap(bmp, ieCMYK, b));
  EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
}

// Text tags read from the tag table of the raw bytes, opened or not: at most
// 128 bytes have no table, "desc" text starts 12 bytes into its tag and
// "cprt" 8, and a tag of 1000 bytes or more is passed over.
TEST(JpegIcc, TextTagsFromTheTagTable) {
  auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int k = 0; k < 4; ++k) v[at + k] = static_cast<uint8_t>(x >> (24 - 8 * k));
  };
  std::vector<uint8_t> raw(1400, 0);
  put32(raw, 128, 2);
  std::memcpy(raw.data() + 132, "desc", 4);
  put32(raw, 136, 200);
  put32(raw, 140, 40);
  std::memcpy(raw.data() + 200 + 12, "Described", 10);
  std::memcpy(raw.data() + 144, "cprt", 4);
  put32(raw, 148, 300);
  put32(raw, 152, 1000);
  std::memcpy(raw.data() + 300 + 8, "Too long", 9);
  TIEICC icc;
  icc.LoadFromBuffer(raw.data(), static_cast<int64_t>(raw.size()));
  EXPECT_EQ(icc.GetDescText(), "Described");
  EXPECT_EQ(icc.GetCprtText(), "");
  put32(raw, 152, 999);
  icc.LoadFromBuffer(raw.data(), static_cast<int64_t>(raw.size()));
  EXPECT_EQ(icc.GetCprtText(), "Too long");
  icc.LoadFromBuffer(raw.data(), 128);
  EXPECT_EQ(icc.GetDescText(), "");
  EXPECT_EQ(icc.GetCprtText(), "");
  TMemoryStream bare;
  icc.SaveToStream(bare, true);
  ASSERT_EQ(bare.Size(), 128);
  EXPECT_EQ(std::memcmp(bare.Memory(), raw.data(), 128), 0);
}

// One transform per key: the same formats, intent and flags reuse it; another
// key releases it (the profile counts as applied) and builds a new one.
TEST(JpegIcc, TransformIsReusedForTheSameKey) {
  TIEICC srgb, dest;
  ASSERT_TRUE(srgb.OpenDefaultProfile());
  ASSERT_TRUE(dest.OpenDefaultProfile());
  uint8_t bgr[3] = {10, 20, 30}, out[3] = {};
  ASSERT_TRUE(srgb.Transform(dest, iccBGR8, 1, out, bgr, 0, 0, iccBGR8));
  ASSERT_TRUE(srgb.Transform(dest, iccBGR8, 1, out, bgr, 0, 0, iccBGR8));
  EXPECT_FALSE(srgb.GetApplied());
  ASSERT_TRUE(srgb.Transform(dest, iccRGB8, 1, out, bgr, 0, 0, iccBGR8));
  EXPECT_TRUE(srgb.GetApplied());
  EXPECT_TRUE(srgb.HasTransform());
  srgb.CloseProfile();
  EXPECT_FALSE(srgb.HasTransform());
  EXPECT_FALSE(srgb.HasProfile());
}
