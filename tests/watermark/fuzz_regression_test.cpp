// Inputs that once broke a watermark reader under the fuzzer
// (tests/data/fuzz/<reader>/): each must now fail cleanly.
#include <gtest/gtest.h>

#include "fuzz_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "watermark/bitmap32.h"
#include "watermark/jpeg_picture.h"


TEST(WatermarkFuzzRegression, Bitmap32DataFailsCleanly) {
  const auto files = FuzzFixtures("bitmap32_data");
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
  const auto files = FuzzFixtures("watermark_jpeg");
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
