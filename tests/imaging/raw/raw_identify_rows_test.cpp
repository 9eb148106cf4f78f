// Camera table rows of makes whose files give the raw size in a raw
// sub-directory (NIKON, Kodak): what each model is identified as.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "imaging/core/streams.h"
#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// A TIFF of the make and model with a raw sub-directory of 300 x 200 values
// of the given compression, whose data (zeros) follow it.
Bytes WithRawDirectory(const std::string& make, const std::string& model, uint32_t compression) {
  Bytes b = TiffWriter().Text(271, make).Text(272, model).Num(330, 0).Build();
  const uint32_t sub = uint32_t(b.size());
  Put32(b, 8 + 2 + 12 * 2 + 8, sub);
  Put16(b, sub, 4);
  const uint32_t data = sub + 2 + 12 * 4 + 4;  // zeros behind the directory
  const uint32_t entries[4][2] = {{256, 300}, {257, 200}, {259, compression}, {273, data}};
  for (int i = 0; i < 4; ++i) {
    Put16(b, sub + 2 + 12 * i, uint16_t(entries[i][0]));
    Put16(b, sub + 4 + 12 * i, 4);
    Put32(b, sub + 6 + 12 * i, 1);
    Put32(b, sub + 10 + 12 * i, entries[i][1]);
  }
  b.resize(b.size() + 512, 0);
  return b;
}

TEST(RawIdentifyRows, RowsOfRawSubDirectoryMakes) {
  struct Row {
    const char *make, *model;
    uint32_t compression;
    int32_t width, rawWidth, left, colors;
    uint32_t filter;
    TRawLoadProc loader;
    int32_t black, white, yMag;
    std::array<float, 4> mul;
    bool cmy = false;
  };
  const Row rows[] = {
      {"NIKON CORPORATION", "NIKON D1", 0, 300, 300, 0, 3, 0x16161616, nikon_packed_load_raw, 0, 0x4000, 1,
       {0.838f, 1, 1.095f, 1}},
      {"NIKON CORPORATION", "NIKON D1H", 0, 300, 300, 0, 3, 0x16161616, nikon_packed_load_raw, 0, 0x4000, 1,
       {2.301f, 1, 1.129f, 1}},
      {"NIKON CORPORATION", "NIKON D1X", 34713, 4024, 300, 0, 3, 0x16161616, nikon_compressed_load_raw, 0, 0x4000, 2,
       {1.91f, 1, 1.22f, 1}},
      // The D100's data are tested: zeros at the data are not compressed.
      {"NIKON CORPORATION", "NIKON D100", 34713, 303, 306, 0, 3, 0x61616161, nikon_packed_load_raw, 0, 15632, 1,
       {2.374f, 1, 1.677f, 1}},
      {"NIKON CORPORATION", "NIKON D2H", 34713, 2482, 300, 6, 3, 0x49494949, nikon_compressed_load_raw, 0, 0x4000, 1,
       {2.8f, 1, 1.2f, 1}},
      {"NIKON CORPORATION", "NIKON D70", 34713, 300, 300, 0, 3, 0x16161616, nikon_compressed_load_raw, 0, 0x4000, 1,
       {2.043f, 1, 1.625f, 1}},
      {"NIKON", "E5400", 0, 300, 300, 0, 3, 0x16161616, nikon_packed_load_raw, 0, 0x4000, 1, {1.7f, 1, 1.344f, 1}},
      {"NIKON", "E8800", 0, 300, 300, 0, 3, 0x16161616, nikon_packed_load_raw, 0, 0x4000, 1, {2.131f, 1, 1.3f, 1}},
      {"NIKON", "E5700", 0, 300, 300, 0, 4, 0xB4B4B4B4, nikon_packed_load_raw, 0, 0x4000, 1, {1.3f, 1.3f, 1, 1.148f}},
      // Kodak: the width less 4 behind a left margin for some models.
      {"KODAK", "NC2000F", 1, 296, 300, 1, 3, 0x61616161, kodak_easy_load_raw, 0, 0x4000, 1, {1.509f, 1, 2.686f, 1}},
      {"KODAK", "EOSDCS3B", 1, 296, 300, 2, 3, 0x61616161, kodak_easy_load_raw, 0, 0x4000, 1, {1.629f, 1, 2.767f, 1}},
      {"KODAK", "DCS460A", 1, 296, 300, 2, 1, 0, kodak_easy_load_raw, 0, 0x4000, 1, {1, 1, 1, 1}},
      {"KODAK", "DCS660M", 7, 300, 300, 0, 1, 0, jpeg_lossless_load_raw, 855, 0x4000, 1, {1, 1, 1, 1}},
      {"KODAK", "DCS315C", 1, 300, 300, 0, 3, 0x61616161, kodak_easy_load_raw, 32, 0x4000, 1, {1, 1.068f, 1.036f, 1}},
      {"KODAK", "DCS72$", 1, 300, 300, 0, 3, 0x61616161, kodak_easy_load_raw, 0, 0x4000, 1, {1.35f, 1, 1.18f, 1},
       true},
      {"KODAK", "DCS PRO 14N", 65000, 300, 300, 0, 3, 0, kodak_65000_yuv_load_raw, 0, 0x4000, 1,
       {1, 1.0323f, 1.258f, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.model);
    const Bytes file = WithRawDirectory(r.make, r.model, r.compression);
    TIEMemStream mem(file.data(), int64_t(file.size()));
    TRawStream in(mem);
    TRawContext c(in);
    ASSERT_EQ(IdentifyCamera(c), 0);
    EXPECT_EQ(c.Height, 200);
    EXPECT_EQ(c.Width, r.width);
    EXPECT_EQ(c.RawWidth, r.rawWidth);
    EXPECT_EQ(c.LeftMargin, r.left);
    EXPECT_EQ(c.Colors, r.colors);
    EXPECT_EQ(c.FilterPattern, r.filter);
    EXPECT_EQ(c.LoadRawProc, r.loader);
    EXPECT_EQ(c.Black, r.black);
    EXPECT_EQ(c.WhiteLevel, r.white);
    EXPECT_EQ(c.YMag, r.yMag);
    EXPECT_EQ(c.IsCmy, r.cmy);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(c.ChannelMultipliers[k], r.mul[k]) << k;
  }
}

}  // namespace
