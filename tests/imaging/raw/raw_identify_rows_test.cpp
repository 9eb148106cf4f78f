// Camera table rows of makes whose files give the raw size in a raw
// sub-directory (NIKON, Kodak) or in their own header (Phase One, Rollei,
// SIGMA, Minolta): what each model is identified as.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "imaging/core/streams.h"
#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// A TIFF of the make and model with a raw sub-directory of 300 x 200 values
// of the given compression, whose data (zeros) follow it.
Bytes WithRawDirectory(const std::string& make, const std::string& model, uint32_t compression) {
  // Tag 330 is written as 0 first, because the sub-directory goes behind the finished TIFF and its
  // position is known only once that is built.
  Bytes b = TiffWriter().Text(271, make).Text(272, model).Num(330, 0).Build();
  const uint32_t sub = uint32_t(b.size());
  // The value field of the third entry: 8 bytes of header, 2 of entry count, two entries of 12
  // bytes, then 8 bytes into the entry. This holds only while 330 stays the third tag written
  // above; another tag before it would move the field.
  Put32(b, 8 + 2 + 12 * 2 + 8, sub);
  Put16(b, sub, 4);
  const uint32_t data = sub + 2 + 12 * 4 + 4;  // zeros behind the directory
  const uint32_t entries[4][2] = {{256, 300}, {257, 200}, {259, compression}, {273, data}};
  // Each 12-byte entry is the tag, type 4 (a 32-bit value), a count of 1 and the value itself. The
  // writes start at the end of the buffer and lengthen it as they go.
  for (int i = 0; i < 4; ++i) {
    Put16(b, sub + 2 + 12 * i, uint16_t(entries[i][0]));
    Put16(b, sub + 4 + 12 * i, 4);
    Put32(b, sub + 6 + 12 * i, 1);
    Put32(b, sub + 10 + 12 * i, entries[i][1]);
  }
  // The entries end at sub + 50, so the first 4 of these zeros are the link to a next directory
  // (none) and the other 508 are the data, which start at sub + 54.
  b.resize(b.size() + 512, 0);
  return b;
}

// Builds one small TIFF for each row and identifies it. All rows store 300 x 200, so an expected
// width other than 300 comes from the rule for the model: NC2000F gives 300 - 4 = 296, while D2H
// gives 2482 whatever the directory says.
TEST(RawIdentifyRows, RowsOfRawSubDirectoryMakes) {
  struct Row {
    const char *make, *model;
    uint32_t compression;
    int32_t width, rawWidth, left, colors;
    uint32_t filter;
    TRawLoadProc loader;
    int32_t black, white, yMag;
    std::array<float, 4> mul;
    // The two flags stay last with defaults, so that most rows can leave them out. The rows are
    // filled by position, so a row that sets dataMarked has to spell out cmy as well.
    bool cmy = false;
    bool dataMarked = false;  // a byte at 15 of the data is not 0
  };
  // The two D100 rows differ only in the marked byte, yet expect different loaders and widths: 303
  // of 306 when taken as packed, 300 of 300 when taken as compressed. Rows of one make also differ
  // in black level, such as 855 for DCS660M and 32 for DCS315C.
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
      // A byte at 15, 31 ... 255 of its data that is not 0: compressed.
      {"NIKON CORPORATION", "NIKON D100", 34713, 300, 300, 0, 3, 0x61616161, nikon_compressed_load_raw, 0, 15632, 1,
       {2.374f, 1, 1.677f, 1}, false, true},
      {"NIKON CORPORATION", "NIKON D2H", 34713, 2482, 300, 6, 3, 0x49494949, nikon_compressed_load_raw, 0, 0x4000, 1,
       {2.8f, 1, 1.2f, 1}},
      {"NIKON CORPORATION", "NIKON D70", 34713, 300, 300, 0, 3, 0x16161616, nikon_compressed_load_raw, 0, 0x4000, 1,
       {2.043f, 1, 1.625f, 1}},
      {"NIKON", "E5400", 0, 300, 300, 0, 3, 0x16161616, nikon_packed_load_raw, 0, 0x4000, 1, {1.7f, 1, 1.344f, 1}},
      {"NIKON", "E8800", 0, 300, 300, 0, 3, 0x16161616, nikon_packed_load_raw, 0, 0x4000, 1, {2.131f, 1, 1.3f, 1}},
      {"NIKON", "E5700", 0, 300, 300, 0, 4, 0xB4B4B4B4, nikon_packed_load_raw, 0, 0x4000, 1, {1.3f, 1.3f, 1, 1.148f}},
      // A Canon TIFF of Kodak's making: its size from the raw sub-directory.
      {"Canon", "EOS D2000C", 7, 300, 300, 0, 3, 0x61616161, jpeg_lossless_load_raw, 800, 0x4000, 1,
       {1, 1, 1.25f, 1}},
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
    Bytes file = WithRawDirectory(r.make, r.model, r.compression);
    // Byte 15 of the data: the last 512 bytes begin with the 4-byte directory link, so the data
    // start at size - 512 + 4. This must follow any change to the layout in WithRawDirectory.
    if (r.dataMarked) file[file.size() - 512 + 4 + 15] = 1;
    TIEMemStream mem(file.data(), int64_t(file.size()));
    TRawStream in(mem);
    TRawContext c(in);
    // A failed ASSERT leaves the whole test, so later rows are not run; the EXPECT checks below
    // report each wrong field and go on.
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

// A big-endian header in which only the raw height varies. The stored skip of 20 leads from 16 to
// 16 + 20 + 136 = 172, where the width stands, with the height 16 bytes further on. The width is
// 4000 for all rows, so the height alone tells the models apart.
Bytes PhaseOne(uint32_t rawHeight) {
  Bytes b(256, 0);
  std::memcpy(b.data() + 4, "MMMMRawT", 8);
  Put32(b, 12, 20, true);  // skip 20 + 136 from 16
  Put32(b, 172, 4000, true);
  Put32(b, 188, rawHeight, true);
  return b;
}

// A text header padded with zeros to 256 bytes. The height is 2000 for both widths, yet the rows
// expect 1030 and 1960 lines, so the geometry follows from the width.
Bytes Rollei(int width) {
  const std::string text = "DSC-Image\nHDR=100\nX  =" + std::to_string(width) + "\nY  =2000\nEOHD\n";
  Bytes b(text.begin(), text.end());
  b.resize(256);
  return b;
}

// The last four bytes of the file point to the directory at 200, and the raw size stands at 248
// and 252. The properties from 124 must end before 200: SD10 takes 24 + 4 + 1 = 29 characters of
// two bytes and ends at 182.
Bytes Sigma(const std::string& model, uint32_t rawWidth, uint32_t rawHeight) {
  Bytes b(320, 0);
  std::memcpy(b.data(), "FOVb", 4);
  std::memcpy(b.data() + 200, "CAMF", 4);
  // The length of 24 is given because the literal holds zero bytes, at which a plain conversion to
  // a string would stop. Names and values alternate, each closed by a zero.
  const std::string props = std::string("CAMMANUF\0SIGMA\0CAMMODEL\0", 24) + model + std::string(1, '\0');
  for (size_t i = 0; i < props.size(); ++i) Put16(b, 124 + 2 * i, uint8_t(props[i]));
  Put32(b, 248, rawWidth);
  Put32(b, 252, rawHeight);
  Put32(b, 316, 200);  // the directory
  return b;
}

// A Minolta MRW of 1000 x 800 with the make and model in its TIFF; the
// header's values are read in the TIFF's byte order (little-endian here).
Bytes Minolta(const std::string& model) {
  // The 48-byte header holds the height at 24 and the width at 26, and the TIFF with the make and
  // model follows straight behind it. The signature starts with a zero byte, so it is copied by
  // length and not as a string.
  Bytes b(48, 0);
  std::memcpy(b.data(), "\0MRM", 4);
  Put32(b, 4, 4000);
  Put16(b, 24, 800);
  Put16(b, 26, 1000);
  const Bytes t = TiffWriter().Text(271, "MINOLTA").Text(272, model).Build();
  b.insert(b.end(), t.begin(), t.end());
  b.resize(8192, 0);
  return b;
}

TEST(RawIdentifyRows, RowsOfHeaderSizedMakes) {
  struct Row {
    const char* name;
    // A function and not the bytes, so that a file is built only when its row runs; the Sinar file
    // alone takes over 12 MB.
    std::function<Bytes()> file;
    std::string model;
    int32_t height, width, top, left;
    uint32_t filter;
    TRawLoadProc loader;
    std::array<int32_t, 2> args;
    int32_t white, yMag;
    std::array<float, 2> mul;  // m0, m2
  };
  // The first loader argument of the rows that expect unpacked_load_raw; the rows with other
  // loaders expect both arguments to be 0.
  constexpr int32_t kBig = 0x4D4D;
  // The SIGMA rows show that each axis is cut by itself: 2304 x 763 takes width 2271 and left 17
  // from the wide case, height 756 and top 2 from the low one, and doubles YMag. The G400, G500
  // and G600 rows replace the 1000 x 800 of their header by fixed sizes, while A1, A2 and 7 keep
  // it.
  const Row rows[] = {
      {"Phase One 2060", [] { return PhaseOne(2060); }, "LightPhase", 2048, 3080, 5, 22, 0x94949494,
       phase_one_scrambled_load_raw, {0, 0}, 65535, 1, {1.331f, 1.154f}},
      {"Phase One 2682", [] { return PhaseOne(2682); }, "H10", 2672, 4012, 5, 26, 0x94949494,
       phase_one_scrambled_load_raw, {0, 0}, 65535, 1, {1, 1}},
      {"Phase One 4128", [] { return PhaseOne(4128); }, "H20", 4098, 4098, 20, 26, 0x49494949,
       phase_one_scrambled_load_raw, {0, 0}, 65535, 1, {1.963f, 1.43f}},
      {"Phase One 5488", [] { return PhaseOne(5488); }, "H25", 5458, 4098, 20, 26, 0x49494949,
       phase_one_scrambled_load_raw, {0, 0}, 65535, 1, {2.8f, 1.2f}},
      {"Rollei 1316", [] { return Rollei(1316); }, "d530flex", 1030, 1300, 1, 6, 0x16161616, rollei_10bit_load_raw,
       {0, 0}, 0x4000, 1, {1.8f, 1.3f}},
      {"Rollei 2568", [] { return Rollei(2568); }, "d530flex", 1960, 2560, 2, 8, 0x16161616, rollei_10bit_load_raw,
       {0, 0}, 0x4000, 1, {1.8f, 1.3f}},
      {"SIGMA 1152 x 763", [] { return Sigma("SD9", 1152, 763); }, "SD9", 756, 1136, 2, 8, 0, foveon_tree_load_raw,
       {0, 0}, 5600, 1, {1.179f, 0.713f}},
      {"SIGMA SD10 2304 x 1531", [] { return Sigma("SD10", 2304, 1531); }, "SD10", 1514, 2271, 7, 17, 0,
       foveon_tree_load_raw, {0, 0}, 5600, 1, {1.179f * 2.07f, 0.713f * 2.3f}},
      {"SIGMA twice as wide as high", [] { return Sigma("SD9", 2304, 763); }, "SD9", 756, 2271, 2, 17, 0,
       foveon_tree_load_raw, {0, 0}, 5600, 2, {1.179f, 0.713f}},
      {"DiMAGE A1", [] { return Minolta("DiMAGE A1"); }, "DiMAGE A1", 800, 1000, 0, 0, 0x94949494,
       packed_12bit_load_raw, {0, 0}, 15916, 1, {1.42f, 1.25f}},
      {"DiMAGE A2", [] { return Minolta("DiMAGE A2"); }, "DiMAGE A2", 800, 1000, 0, 0, 0x94949494,
       packed_12bit_load_raw, {0, 0}, 16380, 1, {1.42f, 1.25f}},
      {"DiMAGE 7", [] { return Minolta("DiMAGE 7"); }, "DiMAGE 7", 800, 1000, 0, 0, 0x94949494, unpacked_load_raw,
       {kBig, -2}, 15860, 1, {1.42f, 1.25f}},
      {"DiMAGE G400", [] { return Minolta("DiMAGE G400"); }, "DiMAGE G400", 1716, 2304, 0, 0, 0x61616161,
       unpacked_load_raw, {kBig, -4}, 15856, 1, {1.42f, 1.25f}},
      {"DiMAGE G500", [] { return Minolta("DiMAGE G500"); }, "DiMAGE G500", 1956, 2607, 0, 0, 0x61616161,
       unpacked_load_raw, {kBig, -4}, 15856, 1, {1.42f, 1.25f}},
      {"DiMAGE G600", [] { return Minolta("DiMAGE G600"); }, "DiMAGE G600", 2136, 2848, 0, 0, 0x61616161,
       unpacked_load_raw, {kBig, -4}, 15856, 1, {1.42f, 1.25f}},
      {"KD-400Z", [] { return TiffWriter().Text(271, "Test").Text(272, "Digital Camera KD-400Z").Build(); },
       "Digital Camera KD-400Z", 1712, 2312, 0, 0, 0x94949494, unpacked_load_raw, {kBig, -4}, 15856, 1,
       {1.42f, 1.25f}},
      {"Ixpress: no make, 680 x 680", [] { return TiffWriter().Num(256, 680).Num(257, 680).Build(); }, "Ixpress",
       4084, 4080, 0, 0, 0x49494949, ixpress_16bit_load_raw, {0, 0}, 65535, 1, {1.963f, 1.43f}},
      {"Sinar: its size behind 8BPS",
       [] {
         // The size is 2048 * 3072 values of two bytes, 12,582,912, and 68 bytes more. The height
         // stands before the width, both big-endian.
         Bytes b(12582980, 0);
         std::memcpy(b.data(), "8BPS", 4);
         Put32(b, 14, 2048, true);
         Put32(b, 18, 3072, true);
         return b;
       },
       "", 2048, 3072, 0, 0, 0x61616161, unpacked_load_raw, {kBig, 0}, 65535, 1, {1, 1}},
      {"E2100 whose groups pass the test", [] { return Bytes(2940928, 0xFF); }, "E2100", 1206, 1616, 0, 0,
       0x94949494, packed_12_interlaced_load_raw, {0, 0}, 0x4000, 1, {1.945f, 1.04f}},
      {"E2100 whose groups fail it is an E2500", [] { return Bytes(2940928, 0); }, "E2500", 1204, 1616, 0, 0,
       0x4B4B4B4B, nikon_packed_load_raw, {0, 0}, 0x4000, 1, {1.3f, 1}},
      {"E4300 with data in its last 424 bytes is a DiMAGE Z2",
       [] {
         // The same size as the E4300 row below, where all bytes are 0; the single 1 at the very
         // end is what makes the other camera of it.
         Bytes b(5869568, 0);
         b.back() = 1;
         return b;
       },
       "DiMAGE Z2", 1710, 2288, 0, 0, 0x16161616, packed_12_interlaced_load_raw, {0, 0}, 0x4000, 1, {1, 1}},
      {"E4300", [] { return Bytes(5869568, 0); }, "E4300", 1710, 2288, 0, 0, 0x16161616, nikon_packed_load_raw,
       {0, 0}, 0x4000, 1, {1, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Bytes file = r.file();
    TIEMemStream mem(file.data(), int64_t(file.size()));
    TRawStream in(mem);
    TRawContext c(in);
    ASSERT_EQ(IdentifyCamera(c), 0);
    EXPECT_EQ(c.Model, r.model);
    EXPECT_EQ(c.Height, r.height);
    EXPECT_EQ(c.Width, r.width);
    EXPECT_EQ(c.TopMargin, r.top);
    EXPECT_EQ(c.LeftMargin, r.left);
    EXPECT_EQ(c.FilterPattern, r.filter);
    EXPECT_EQ(c.LoadRawProc, r.loader);
    EXPECT_EQ(c.LoaderArgs[0], r.args[0]);
    EXPECT_EQ(c.LoaderArgs[1], r.args[1]);
    EXPECT_EQ(c.WhiteLevel, r.white);
    EXPECT_EQ(c.YMag, r.yMag);
    // Only the first and third multipliers are compared, as the rows hold just these two.
    EXPECT_FLOAT_EQ(c.ChannelMultipliers[0], r.mul[0]);
    EXPECT_FLOAT_EQ(c.ChannelMultipliers[2], r.mul[1]);
  }
}

// Canon CIFF files known by their stored width, and the models that change
// the rule's multipliers.
TEST(RawIdentifyRows, CanonRowsByStoredWidth) {
  // The multipliers here include the second, since the four-colour rows do not have 1 there: G1
  // expects 1.405.
  struct Row {
    const char* model;
    uint16_t rawWidth;
    int32_t height, width, top, left, colors, white;
    uint32_t filter;
    std::array<float, 3> mul;  // m0, m1, m2
  };
  // Models of one stored width share their geometry but not always their colours: at 2144 the S10
  // has three and the G1 four, and at 2376 only the S30 departs from the multipliers of the G2 and
  // S40.
  const Row rows[] = {
      // Keyed by its model before the widths: its own width, the stored height.
      {"Canon PowerShot Pro90 IS", 1944, 2600, 1896, 0, 0, 4, 0x4000, 0xB4B4B4B4, {1.496f, 1.509f, 1}},
      {"Canon PowerShot S10", 2144, 1550, 2088, 8, 4, 3, 0x4000, 0x94949494, {1.785f, 1, 1.266f}},
      {"Canon PowerShot G1", 2144, 1550, 2088, 8, 4, 4, 0x4000, 0xB4B4B4B4, {1.446f, 1.405f, 1.016f}},
      {"Canon PowerShot S20", 2224, 1448, 2176, 6, 48, 3, 0x4000, 0x94949494, {1.592f, 1, 1.261f}},
      {"Canon PowerShot G2", 2376, 1720, 2312, 6, 12, 3, 0x4000, 0x94949494, {1.965f, 1, 1.208f}},
      {"Canon PowerShot S40", 2376, 1720, 2312, 6, 12, 3, 0x4000, 0x94949494, {1.965f, 1, 1.208f}},
      {"Canon PowerShot S30", 2376, 1720, 2312, 6, 12, 3, 0x4000, 0x94949494, {1.855f, 1, 1.339f}},
      {"Canon PowerShot G3", 2672, 1960, 2616, 6, 12, 3, 0x4000, 0x94949494, {1.895f, 1, 1.403f}},
      {"Canon EOS 300D DIGITAL", 3152, 2056, 3088, 12, 64, 3, 16000, 0x94949494, {2.242f, 1, 1.245f}},
      {"Canon EOS Kiss Digital", 3152, 2056, 3088, 12, 64, 3, 16000, 0x94949494, {1.882f, 1, 1.094f}},
      {"Canon EOS 10D", 3160, 2328, 3112, 12, 44, 3, 0x4000, 0x94949494, {1.85f, 1, 1.53f}},
      {"Canon PowerShot G5", 3344, 2472, 3288, 6, 4, 3, 0x4000, 0x94949494, {1.621f, 1, 1.528f}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.model);
    Heap heap;
    // One record holds the make and the model, each closed by a zero; the model repeats the brand,
    // as in "Canon PowerShot G1".
    Bytes names = {'C', 'a', 'n', 'o', 'n', 0};
    for (char ch : std::string(r.model)) names.push_back(uint8_t(ch));
    names.push_back(0);
    heap.Add(0x080A, names);
    // The width stands at 2 and the height at 4. The height is 2600 for every row and only the
    // Pro90 expects it back, so a rule that wrongly passed it through would show in the other
    // rows.
    Bytes size(12, 0);
    Put16(size, 2, r.rawWidth);
    Put16(size, 4, 2600);
    heap.Add(0x1031, size);
    const Bytes file = CiffFile(heap);
    TIEMemStream mem(file.data(), int64_t(file.size()));
    TRawStream in(mem);
    TRawContext c(in);
    ASSERT_EQ(IdentifyCamera(c), 0);
    EXPECT_EQ(c.LoadRawProc, &canon_compressed_load_raw);
    EXPECT_EQ(c.Height, r.height);
    EXPECT_EQ(c.Width, r.width);
    EXPECT_EQ(c.TopMargin, r.top);
    EXPECT_EQ(c.LeftMargin, r.left);
    EXPECT_EQ(c.Colors, r.colors);
    EXPECT_EQ(c.WhiteLevel, r.white);
    EXPECT_EQ(c.FilterPattern, r.filter);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(c.ChannelMultipliers[k], r.mul[k]) << k;
  }
}

}  // namespace

namespace {

// The Kodak DC rows: the model and, for the DC20 family, the file's size
// (above 99,999 bytes the larger sensor) choose geometry and loader.
TEST(RawIdentifyRows, KodakDcRowsByModelAndFileSize) {
  // The two DC25 rows lie on either side of the size limit, 100000 being the first size above it.
  // The larger sensor doubles the raw width from 256 to 512 and moves the data by 256 bytes, from
  // 15681 to 15937.
  const struct {
    const char* model;
    size_t size;
    const char* named;
    int32_t width, rawWidth;
    int64_t dataOffset;
    TRawLoadProc loader;
  } rows[] = {
      {"KODAK DC25 ZOOM", 60000, "DC25", 249, 256, 15681, kodak_easy_load_raw},
      {"KODAK DC25 ZOOM", 100000, "DC25", 501, 512, 15937, kodak_easy_load_raw},
      {"Kodak DC50 Zoom", 400000, "DC50", 768, 768, 19712, radc_load_raw},
      {"Kodak DC120 ZOOM Digital Camera", 900000, "DC120", 848, 848, 0, kodak_dc120_shuffled_load_raw},
  };
  for (const auto& r : rows) {
    // The size is part of the trace because the model alone does not tell the two DC25 rows apart.
    SCOPED_TRACE(std::string(r.model) + ", " + std::to_string(r.size));
    Bytes file = TiffWriter().Text(271, "Eastman Kodak Company").Text(272, r.model).Build();
    // Zeros bring the file to the size under test. The size has to exceed that of the TIFF, or
    // this would cut the directory off.
    file.resize(r.size, 0);
    TIEMemStream mem(file.data(), int64_t(file.size()));
    TRawStream in(mem);
    TRawContext c(in);
    ASSERT_EQ(IdentifyCamera(c), 0);
    // The long make in the file is shortened, and the model loses its brand and suffix: "KODAK
    // DC25 ZOOM" becomes "DC25".
    EXPECT_EQ(c.Make, "Kodak");
    EXPECT_EQ(c.Model, r.named);
    EXPECT_EQ(c.Width, r.width);
    EXPECT_EQ(c.RawWidth, r.rawWidth);
    EXPECT_EQ(c.DataOffset, r.dataOffset);
    EXPECT_EQ(c.LoadRawProc, r.loader);
  }
}

}  // namespace
