// EXIF, GPS, IPTC and XMP written back by the JPEG and TIFF savers, checked
// by independent readers: the values a camera file holds come back with
// their signs, counts and types, nothing the source lacked is added, and an
// output raises no warning its source does not raise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/formats/tiff_directory.h"
#include "imaging/io/image_io.h"
#include "tests/imaging/io/external_tools.h"

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// exiftool's validation warnings of a file, one per line.
std::set<std::string> Warnings(const std::string& path) {
  const auto lines = Lines(Text(extools::Capture("exiftool -validate -warning -a -s -s -s '" + path + "' 2>&1")));
  std::set<std::string> out;
  // The first line sums them up ("2 Warnings", "OK").
  for (size_t i = 1; i < lines.size(); ++i) out.insert(lines[i]);
  return out;
}

class ExifWriting : public testing::Test {
protected:
  void SetUp() override {
    if (!extools::Have("exiftool") || !extools::Have("convert")) GTEST_SKIP() << "exiftool or convert missing";
    IERegisterFormatFilters();
    char tmpl[] = "/tmp/exifwrite_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    io_.AttachBitmap(&bitmap_);
  }
  void TearDown() override {
    if (!dir_.empty()) extools::Run("rm -rf '" + dir_ + "'");
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A camera-like JPEG: negative rationals, one ISO value, one-byte codes,
  // a GPS position, a short model name, IPTC and XMP.
  std::string CameraJpeg() {
    const std::string path = Path("camera.jpg");
    EXPECT_TRUE(extools::Run("convert -size 64x48 gradient:red-blue '" + path + "'"));
    EXPECT_TRUE(extools::Run("exiftool -q -overwrite_original -Make=Mk -Model=Cam -ExposureCompensation=-1.33 "
                             "-BrightnessValue=-2.5 -ISO=100 -FileSource#=3 -SceneType#=1 -Flash#=0 "
                             "-GPSLatitude=45.5 -GPSLatitudeRef=N -DateTimeOriginal='2024:01:02 03:04:05' "
                             "-XMP:Title=hello -IPTC:Keywords=kw '" +
                             path + "'"));
    return path;
  }
  // Loads `source` and saves it as `name` (the extension picks the format).
  std::string Resave(const std::string& source, const std::string& name) {
    io_.LoadFromFile(source);
    EXPECT_FALSE(io_.Aborting());
    const std::string out = Path(name);
    io_.SaveToFile(out);
    EXPECT_FALSE(io_.Aborting());
    return out;
  }

  TIEBitmap bitmap_;
  TDudarEzIO io_;
  std::string dir_;
};

const char* const kFields =
    "-ExposureCompensation -BrightnessValue -ISO -FileSource -SceneType -Flash -GPSLatitudeRef -GPSLatitude "
    "-Model -DateTimeOriginal";

TEST_F(ExifWriting, CameraFieldsComeBackAsTheSourceHoldsThem) {
  const std::string source = CameraJpeg();
  const auto expected = Text(extools::Capture(std::string("exiftool -n -s -s -s ") + kFields + " '" + source + "'"));
  ASSERT_FALSE(expected.empty());
  for (const char* name : {"out.jpg", "out.tif"}) {
    SCOPED_TRACE(name);
    const std::string out = Resave(source, name);
    EXPECT_EQ(Text(extools::Capture(std::string("exiftool -n -s -s -s ") + kFields + " '" + out + "'")), expected);
    // Tags the source lacks are not made up as zeros.
    const auto invented = Text(extools::Capture(
        "exiftool -s -s -s -ApertureValue -GPSAltitude -GPSSpeedRef -WhiteBalance '" + out + "'"));
    EXPECT_EQ(invented, "") << out;
  }
}

TEST_F(ExifWriting, AJpegOutputWarnsOfNothingItsSourceDoesNot) {
  const std::string source = CameraJpeg();
  const std::set<std::string> before = Warnings(source);
  const std::string out = Resave(source, "out.jpg");
  for (const auto& w : Warnings(out)) EXPECT_TRUE(before.contains(w)) << w;
  // The picture's size where the source wrote one: a 64 x 48 source whose
  // EXIF size the output keeps as its own.
  extools::Run("exiftool -q -overwrite_original -ExifImageWidth=640 -ExifImageHeight=480 '" + source + "'");
  const std::string sized = Resave(source, "sized.jpg");
  EXPECT_EQ(Text(extools::Capture("exiftool -n -s -s -s -ExifImageWidth -ExifImageHeight '" + sized + "'")),
            "64\n48\n");
}

TEST_F(ExifWriting, XmpAndIptcAreStoredOnce) {
  const std::string out = Resave(CameraJpeg(), "once.jpg");
  const auto lines = Lines(Text(extools::Capture("exiftool -a -G1 -s -Title -Keywords '" + out + "'")));
  EXPECT_EQ(lines.size(), 2u) << Text(extools::Capture("exiftool -a -G1 -s -Title -Keywords '" + out + "'"));
}

TEST_F(ExifWriting, TiffLibraryReadsTheExifDirectoryWithoutWarnings) {
  if (!extools::Have("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  const std::string out = Resave(CameraJpeg(), "exif.tif");
  const std::string report = Text(extools::Capture("tiffinfo '" + out + "' 2>&1"));
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.find("arning"), std::string::npos) << report;
  EXPECT_NE(report.find("Model: Cam"), std::string::npos) << report;
}

// A CMYK photo keeps an Adobe segment that describes the data written with
// it, so another decoder shows the same picture.
TEST_F(ExifWriting, CmykJpegKeepsAnAdobeSegmentTrueToItsData) {
  const std::string source = Path("cmyk.jpg");
  ASSERT_TRUE(extools::Run("convert -size 64x48 gradient:red-blue -colorspace CMYK '" + source + "'"));
  const std::string out = Resave(source, "cmyk_out.jpg");
  const std::string fields = "exiftool -n -s -s -s -ColorComponents -ColorTransform '";
  EXPECT_EQ(Text(extools::Capture(fields + out + "'")), Text(extools::Capture(fields + source + "'")));
  const std::string psnr =
      Text(extools::Capture("compare -metric PSNR '" + source + "' '" + out + "' null: 2>&1; true"));
  EXPECT_GT(std::atof(psnr.c_str()), 30.0) << psnr;
}

}  // namespace

