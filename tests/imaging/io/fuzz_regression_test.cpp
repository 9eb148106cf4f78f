// Inputs that once broke an I/O reader under the fuzzer
// (tests/data/fuzz/<reader>/): each must now fail cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_params.h"
#include "imaging/io/jpeg_filter.h"
#include "imaging/io/jpeg_markers.h"
#include "platform/classes.h"

namespace {
namespace fs = std::filesystem;

std::vector<fs::path> Fixtures(const std::string& reader) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(TEST_DATA_DIR) / "fuzz" / reader))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

// Caps the JPEG library's own buffers for the test's lifetime, so a reader
// that sized them from a hostile header fails here instead of exhausting the
// machine.
struct JpegMemoryCap {
  JpegMemoryCap() { setenv("JPEGMEM", "256M", 1); }
  ~JpegMemoryCap() { unsetenv("JPEGMEM"); }
};

}  // namespace

// The JPEG load never raises: a damaged or impossible file sets Aborting.
TEST(IOFuzzRegression, JpegLoadAbortsCleanly) {
  JpegMemoryCap cap;
  if (FileFormatRegistry.empty()) BuildFormatRegistry();
  IERegisterJpegFormat();
  const auto files = Fixtures("jpeg_reader");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    TIEBitmap bitmap;
    TDudarEzIO io;
    io.AttachBitmap(&bitmap);
    EXPECT_NO_THROW(io.LoadFromStreamAs(ms, ioftJpeg));
    EXPECT_TRUE(io.Aborting);
  }
}

// Segment walks stop at the end of the data: a segment whose length runs past
// it ends the measured datastream there.
TEST(IOFuzzRegression, SegmentWalksStayInsideTheData) {
  const auto files = Fixtures("jpeg_markers");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    const int64_t start = FindJpegStart(ms);
    ASSERT_GE(start, 0);
    ms.SetPosition(start);
    const int64_t n = MeasureJpegStream(ms);
    EXPECT_GE(n, 0);
    EXPECT_LE(start + n, ms.Size());
    EXPECT_EQ(ms.Position(), start);
    TIOParamsVals params(nullptr);
    ReadJpegIccProfile(ms, params);
    EXPECT_EQ(ms.Position(), start);
  }
}

// Each fixture is an IPTC block exactly as the builder writes it (wrapped in
// its Photoshop resource): parsing it must give back every dataset, so a
// rebuild reproduces it byte for byte.
TEST(IOFuzzRegression, IptcBlocksSurviveARebuild) {
  const auto files = Fixtures("jpeg_markers_iptc");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    const auto bytes = ms.Bytes();
    const std::vector<uint8_t> block(bytes.begin(), bytes.end());
    TIEIPTCInfoList list;
    EXPECT_TRUE(list.ParseBlock(block.data(), static_cast<int64_t>(block.size())));
    EXPECT_EQ(list.BuildBlock(true), block);
  }
}
