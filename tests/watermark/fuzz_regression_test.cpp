// Inputs that once broke a watermark reader under the fuzzer
// (tests/data/fuzz/<reader>/): each must now fail cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "watermark/bitmap32.h"
#include "watermark/jpeg_picture.h"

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

TEST(WatermarkFuzzRegression, Bitmap32DataFailsCleanly) {
  const auto files = Fixtures("bitmap32_data");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    TBitmap32 bmp;
    try {
      bmp.ReadData(ms);
    } catch (const EReadError&) {
      EXPECT_TRUE(bmp.Empty());
      continue;
    }
    if (bmp.Empty()) continue;
    TMemoryStream out;
    bmp.WriteData(out);
    out.SetPosition(0);
    TBitmap32 back;
    back.ReadData(out);
    EXPECT_TRUE(back.SameContent(bmp));
  }
}

// Every fixture is a file the JPEG picture must refuse; one whose header
// claims more pixels than can be held ("oversized_") is refused as out of
// memory before the picture is decoded.
TEST(WatermarkFuzzRegression, JpegPictureRefusesCleanly) {
  JpegMemoryCap cap;
  const auto files = Fixtures("watermark_jpeg");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream ms;
    ms.LoadFromFile(f.string());
    TJPEGImage jpeg;
    if (f.filename().string().rfind("oversized_", 0) == 0) {
      EXPECT_THROW(jpeg.LoadFromStream(ms), EOutOfMemory);
    } else {
      EXPECT_THROW(jpeg.LoadFromStream(ms), EInvalidGraphic);
    }
    EXPECT_TRUE(jpeg.Empty());
  }
}
