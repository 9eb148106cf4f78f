// CMYK conversions through the built-in profile, checked against Pillow's
// colour management run on the same profile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/formats/scanline_convert.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "platform/files.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/jpeg_test_util.h"

using namespace jpegtest;

namespace {

// The converters as the I/O unit's start-up installs them.
class CmykProfileTest : public ::testing::Test {
protected:
  void SetUp() override {
    UseCmykProfile = true;
    IEInstallCmykProfileConverters();
  }
  void TearDown() override {
    IERemoveCmykProfileConverters();
    IEFreeCmykProfile();
    UseCmykProfile = true;
    if (!profilePath_.empty()) ::unlink(profilePath_.c_str());
  }

  // The built-in profile written out for Pillow.
  const std::string& ProfileFile() {
    if (profilePath_.empty()) {
      profilePath_ = TempDirectory() + "cmyk_profile_" + std::to_string(::getpid()) + ".icc";
      const std::vector<uint8_t> bytes = IEBuiltInCmykProfile();
      if (FILE* f = std::fopen(profilePath_.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    }
    return profilePath_;
  }

  // Pillow's colour management (relative colorimetric, whole 8-bit pixels)
  // from one profile to the other, "sRGB" being its own built-in one; the
  // converted pixels, packed.
  std::vector<uint8_t> Converted(const std::string& from, const std::string& to, const std::vector<uint8_t>& pixels) {
    static const char kScript[] =
        "import sys\n"
        "from PIL import Image, ImageCms as C\n"
        "src, dst, data = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])\n"
        "prof = lambda n: C.createProfile(\"sRGB\") if n == \"sRGB\" else C.getOpenProfile(n)\n"
        "mode, out = (\"RGB\", \"CMYK\") if src == \"sRGB\" else (\"CMYK\", \"RGB\")\n"
        "im = Image.frombytes(mode, (len(data) // len(mode), 1), data)\n"
        "t = C.buildTransform(prof(src), prof(dst), mode, out, C.Intent.RELATIVE_COLORIMETRIC, C.FLAGS[\"NOTPRECALC\"])\n"
        "sys.stdout.buffer.write(C.applyTransform(im, t).tobytes())\n";
    std::string hex;
    char buf[4];
    for (uint8_t b : pixels) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      hex += buf;
    }
    return extools::Capture(std::string("/usr/bin/python3 -c '") + kScript + "' '" + from + "' '" + to + "' " + hex +
                            " 2>/dev/null");
  }

  // Stored CMYK (255 minus each ink) through Pillow: red, green, blue.
  std::vector<TRGB> ReferenceRgb(const std::vector<TCMYK>& stored) {
    std::vector<uint8_t> ink;
    for (const TCMYK& c : stored)
      for (uint8_t v : {c.c, c.m, c.y, c.k}) ink.push_back(uint8_t(255 - v));
    const std::vector<uint8_t> rgb = Converted(ProfileFile(), "sRGB", ink);
    std::vector<TRGB> out;
    for (size_t i = 0; i + 3 <= rgb.size(); i += 3) out.push_back(IEMakeRGB(rgb[i], rgb[i + 1], rgb[i + 2]));
    return out;
  }

  std::vector<TCMYK> ReferenceCmyk(const std::vector<TRGB>& colours) {
    std::vector<uint8_t> rgb;
    for (const TRGB& c : colours)
      for (uint8_t v : {c.r, c.g, c.b}) rgb.push_back(v);
    const std::vector<uint8_t> ink = Converted("sRGB", ProfileFile(), rgb);
    std::vector<TCMYK> out;
    for (size_t i = 0; i + 4 <= ink.size(); i += 4)
      out.push_back(TCMYK{uint8_t(255 - ink[i]), uint8_t(255 - ink[i + 1]), uint8_t(255 - ink[i + 2]),
                          uint8_t(255 - ink[i + 3])});
    return out;
  }

  static bool HavePillowCms() { return extools::Run("/usr/bin/python3 -c \"from PIL import ImageCms\""); }

  std::string profilePath_;
};

// Pillow converts without precalculated tables and rounds to whole 8-bit
// levels; the conversions go through the engine's precalculated 16-bit tables,
// which fall up to three and a half levels short in the darkest colours, where
// the sRGB curve is steepest. With half a level of rounding on each side that
// is four levels; the fixed formulas miss by tens.
constexpr int kTolerance = 4;

void ExpectClose(TRGB got, TRGB want, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(got.r, want.r, kTolerance);
  EXPECT_NEAR(got.g, want.g, kTolerance);
  EXPECT_NEAR(got.b, want.b, kTolerance);
}

const std::vector<TCMYK> kStoredCmyk = {
    {255, 255, 255, 255},  // no ink
    {255, 255, 255, 0},    // black ink only
    {0, 255, 255, 255},    // cyan
    {255, 0, 255, 255},    // magenta
    {255, 255, 0, 255},    // yellow
    {128, 64, 200, 180},   {10, 20, 30, 40}, {250, 90, 3, 220},
};

const std::vector<TRGB> kRgb = {IEMakeRGB(0, 0, 0),       IEMakeRGB(255, 255, 255), IEMakeRGB(255, 0, 0),
                                IEMakeRGB(128, 128, 128), IEMakeRGB(200, 100, 50),  IEMakeRGB(12, 240, 77)};

TEST_F(CmykProfileTest, BuiltInProfileIsACmykPrinterProfileOverLab) {
  const std::vector<uint8_t> p = IEBuiltInCmykProfile();
  ASSERT_GT(p.size(), 128u);
  // The declared size is the size of the whole profile.
  EXPECT_EQ((uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]), p.size());
  EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 16), "prtr");
  EXPECT_EQ(std::string(p.begin() + 16, p.begin() + 20), "CMYK");
  EXPECT_EQ(std::string(p.begin() + 20, p.begin() + 24), "Lab ");
  EXPECT_TRUE(InitCmykProfile());
  EXPECT_TRUE(InitCmykProfile());  // answered from the first outcome
}

TEST_F(CmykProfileTest, ConversionsFollowTheProfileBothWays) {
  if (!HavePillowCms()) GTEST_SKIP() << "Pillow's ImageCms missing";
  const std::vector<TRGB> rgb = ReferenceRgb(kStoredCmyk);
  ASSERT_EQ(rgb.size(), kStoredCmyk.size());
  for (size_t i = 0; i < kStoredCmyk.size(); ++i) {
    const TCMYK c = kStoredCmyk[i];
    const std::string what = "CMYK " + std::to_string(i);
    ExpectClose(CmykToRgb(c), rgb[i], what);
    // The row conversion, in both CMYK layouts, gives what the pixel one does.
    uint8_t bgr[3];
    const uint8_t inverted[4] = {c.c, c.m, c.y, c.k};
    ConvertScanlineColorSpace(inverted, cslCMYKInv, bgr, nullptr, 1, cslBGR, false);
    EXPECT_EQ(TRGB(bgr[0], bgr[1], bgr[2]), CmykToRgb(c)) << what;
    const uint8_t direct[6] = {uint8_t(255 - c.c), uint8_t(255 - c.m), uint8_t(255 - c.y), uint8_t(255 - c.k), 7, 7};
    ConvertScanlineColorSpace(direct, cslCMYK6, bgr, nullptr, 1, cslBGR, false);
    EXPECT_EQ(TRGB(bgr[0], bgr[1], bgr[2]), CmykToRgb(c)) << what;
  }
  // No ink is the paper: white under relative colorimetric rendering.
  EXPECT_EQ(CmykToRgb(TCMYK{255, 255, 255, 255}), IEMakeRGB(255, 255, 255));

  const std::vector<TCMYK> cmyk = ReferenceCmyk(kRgb);
  ASSERT_EQ(cmyk.size(), kRgb.size());
  for (size_t i = 0; i < kRgb.size(); ++i) {
    SCOPED_TRACE("RGB " + std::to_string(i));
    const TCMYK got = RgbToCmyk(kRgb[i]);
    EXPECT_NEAR(got.c, cmyk[i].c, kTolerance);
    EXPECT_NEAR(got.m, cmyk[i].m, kTolerance);
    EXPECT_NEAR(got.y, cmyk[i].y, kTolerance);
    EXPECT_NEAR(got.k, cmyk[i].k, kTolerance);
    uint8_t stored[4];
    const uint8_t bgr[3] = {kRgb[i].b, kRgb[i].g, kRgb[i].r};
    ConvertScanlineColorSpace(bgr, cslBGR, stored, nullptr, 1, cslCMYKInv, false);
    EXPECT_EQ(TCMYK(stored[0], stored[1], stored[2], stored[3]), got);
  }
}

TEST_F(CmykProfileTest, FormulasWhenTheProfileIsNotWanted) {
  const TCMYK c{128, 64, 200, 180};
  const TRGB formula = IEMakeRGB(128 * 180 / 255, 64 * 180 / 255, 200 * 180 / 255);
  ASSERT_NE(CmykToRgb(c), formula);
  UseCmykProfile = false;
  EXPECT_EQ(CmykToRgb(c), formula);
  EXPECT_EQ(RgbToCmyk(IEMakeRGB(0, 0, 0)), (TCMYK{0, 0, 0, 1}));
  UseCmykProfile = true;
  IERemoveCmykProfileConverters();  // the I/O unit shut down
  EXPECT_EQ(CmykToRgb(c), formula);
  uint8_t bgr[3];
  const uint8_t row[4] = {c.c, c.m, c.y, c.k};
  ConvertScanlineColorSpace(row, cslCMYKInv, bgr, nullptr, 1, cslBGR, false);
  EXPECT_EQ(TRGB(bgr[0], bgr[1], bgr[2]), formula);
}

TEST_F(CmykProfileTest, CmykJpegWithoutProfileReadsThroughTheBuiltInProfile) {
  if (!HavePillowCms()) GTEST_SKIP() << "Pillow's ImageCms missing";
  // Four flat quarters, so the decoded samples are the written ones.
  Spec s;
  s.width = s.height = 32;
  s.in = JCS_CMYK;
  s.quality = 100;
  s.pixel = [](int x, int y, int c) {
    static const uint8_t quarters[4][4] = {{255, 255, 255, 255}, {40, 200, 90, 230}, {200, 30, 250, 160},
                                           {255, 255, 255, 20}};
    return quarters[(y / 16) * 2 + x / 16][c];
  };
  const std::vector<uint8_t> data = MakeJpeg(s);

  auto read = [&](bool native, TIEBitmap& bmp) {
    TMemoryStream ms;
    LoadInto(ms, data);
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TIOProgressRecord p;
    p.Aborting = &aborting;
    return ReadJpegStream(ms, bmp, params, p, {.nativeFormat = native});
  };
  TIEBitmap cmyk, rgb;
  ASSERT_GT(read(true, cmyk), 0);
  ASSERT_GT(read(false, rgb), 0);
  ASSERT_EQ(cmyk.PixelFormat(), ieCMYK);
  ASSERT_EQ(rgb.PixelFormat(), ie24RGB);

  // The middle of each quarter.
  const std::pair<int, int> kSpots[] = {{8, 8}, {24, 8}, {8, 24}, {24, 24}};
  std::vector<TCMYK> stored;
  for (const auto& [x, y] : kSpots) {
    const uint8_t* px = cmyk.Scanline(y) + 4 * x;
    stored.push_back(TCMYK{px[0], px[1], px[2], px[3]});
  }
  const std::vector<TRGB> want = ReferenceRgb(stored);
  ASSERT_EQ(want.size(), 4u);
  int i = 0;
  for (const auto& [x, y] : kSpots) {
    const uint8_t* px = rgb.Scanline(y) + 3 * x;
    ExpectClose(TRGB(px[0], px[1], px[2]), want[i], "quarter " + std::to_string(i));
    ++i;
  }
}

}  // namespace
