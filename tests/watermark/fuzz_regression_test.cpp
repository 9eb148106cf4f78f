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
#include "watermark/color_manager.h"
#include "watermark/decoders.h"
#include "watermark/jpeg_picture.h"
#include "watermark/picture_formats.h"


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

// The picture readers' inputs carry the fuzz target's reader choice in their
// first byte; each loads or fails with one of the readers' own errors.
TEST(WatermarkFuzzRegression, PictureReadersFailCleanly) {
  const char* const extensions[] = {"png", "tif", "eps", "tga", "pcx", "ppm", "gif", "psd",
                                    "sgi", "cel", "psp", "rla", "cut", "pcd"};
  WatermarkLibraryStartup();
  const auto files = FuzzFixtures("watermark_readers");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TMemoryStream all;
    all.LoadFromFile(f.string());
    ASSERT_GT(all.Size(), 0);
    const auto bytes = all.Bytes();
    const char* ext = extensions[bytes[0] % std::size(extensions)];
    const TFileFormatList* list = FileFormatList();
    const int index = list->IndexOfExtension(ext);
    ASSERT_GE(index, 0) << ext;
    std::unique_ptr<TGraphic> graphic = list->Extensions()[index]->ClassEntry->PictureClass.Factory();
    TMemoryStream ms;
    ms.WriteBuffer(bytes.data() + 1, static_cast<int64_t>(bytes.size() - 1));
    ms.SetPosition(0);
    try {
      graphic->LoadFromStream(ms);
    } catch (const EInvalidGraphic&) {
    } catch (const EReadError&) {
    } catch (const EColorConversionError&) {
    } catch (const EPicCompression&) {
    } catch (const EConvertError&) {
    }
  }
  WatermarkLibraryShutdown();
}
