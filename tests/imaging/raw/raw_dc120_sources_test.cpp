// Kodak DC120 JPEG sensor data as other programs lay a JPEG out (sampling,
// progressive scans, optimised tables, restart markers): each is whole data
// and loads, none is taken for damage.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

TEST(RawDc120Sources, OtherProgramsJpegLayoutsLoad) {
  if (!extools::Have("convert")) GTEST_SKIP() << "no ImageMagick";
  const std::string flat = "convert -size 16x4 xc:'rgb(200,100,50)' ";
  const std::vector<std::pair<const char*, std::string>> makers = {
      {"ImageMagick, 4:4:4", flat + "-sampling-factor 1x1 -quality 95 jpeg:-"},
      {"ImageMagick, 4:2:0", flat + "-sampling-factor 2x2 -quality 95 jpeg:-"},
      {"ImageMagick, progressive", flat + "-interlace Plane -quality 95 jpeg:-"},
      {"cjpeg, restart markers every row of blocks", flat + "ppm:- | cjpeg -quality 95 -restart 1B"},
      {"cjpeg, optimised tables", flat + "ppm:- | cjpeg -quality 95 -optimize -sample 1x1"},
      {"cjpeg, progressive", flat + "ppm:- | cjpeg -quality 95 -progressive"},
      {"Pillow, optimised, progressive",
       "/usr/bin/python3 -c \"import io,sys; from PIL import Image; b=io.BytesIO(); "
       "Image.new('RGB',(16,4),(200,100,50)).save(b,'JPEG',quality=95,optimize=True,progressive=True); "
       "sys.stdout.buffer.write(b.getvalue())\""},
  };
  for (const auto& [name, command] : makers) {
    SCOPED_TRACE(name);
    Bytes jpeg = extools::Capture(command + " 2>/dev/null");
    if (jpeg.empty()) {
      ADD_FAILURE() << "the program made nothing: " << command;
      continue;
    }
    if (jpeg.size() & 1) jpeg.push_back(0);
    for (size_t i = 0; i + 1 < jpeg.size(); i += 2) std::swap(jpeg[i], jpeg[i + 1]);
    Ctx x(jpeg);
    x.Area(16, 8, 0x94949494);
    x.c.Stream->ClearPastEnd();
    kodak_dc120_jpeg_load_raw(x.c);
    RawNoteCutShort(x.c);
    EXPECT_EQ(x.c.Damaged, "");
    // Green (sample 1) at the even places of the even rows, shifted by 6.
    for (int col = 0; col < 16; col += 2) EXPECT_NEAR(x.At(0, col), 100 << 6, 3 << 6) << col;
  }
}

}  // namespace
