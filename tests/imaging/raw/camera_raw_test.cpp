/*
 * Exercises the camera RAW reader on sensor files laid out in memory and on stored fuzz inputs,
 * from recognising the container to the finished bitmap. Whole decodes go through the Decode
 * fixture. Narrower tests stop after IdentifyCamera or ParseRawContainer, or run a single step on
 * a hand-filled TRawContext; there the test takes the caller's part, setting the sizes and
 * assigning Image before it runs a loader, the interpolation, the scaling or the output. Expected
 * values are worked out from the bytes the test itself wrote. Registering the RAW format changes
 * process-wide state, which the tests that do it undo at their end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"
#include "imaging/core/streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/metadata/exif_block.h"
#include "imaging/raw/camera_raw.h"
#include "imaging/raw/raw_decoder.h"
#include "platform/sysutils.h"
#include "tests/fuzz_fixtures.h"
#include "tests/imaging/raw/raw_fixtures.h"
#include "tests/unicode/temp_dir.h"

using namespace rawtest;

namespace {

// The identification alone, on a context whose stream outlives the call.
struct Identified {
  // Members are initialised in the order declared here, and each one is built on the one before:
  // mem reads file's buffer, in wraps mem, c reads through in. Reordering them would build a
  // reader on something not yet constructed.
  Bytes file;
  TIEMemStream mem;
  TRawStream in;
  TRawContext c;
  int result;
  // The options run after the context exists but before IdentifyCamera, because identification
  // itself depends on some of them; FourColorRgb, for example, changes the filter pattern and the
  // number of colours it reports.
  explicit Identified(Bytes f, const std::function<void(TRawContext&)>& options = {})
      : file(std::move(f)), mem(file.data(), int64_t(file.size())), in(mem), c(in) {
    if (options) options(c);
    result = IdentifyCamera(c);
  }
};

// 787456 bytes are 1024 of blank header plus 1024 x 768 samples of one byte. With nothing written
// in the header, the exact length is what the camera is recognised by, so it must not change.
Bytes PcCamFile(uint8_t value) {
  Bytes b(787456, 0);
  std::memset(b.data() + 1024, value, 768 * 1024);
  return b;
}

TEST(CameraRaw, PcCam600DecodesEndToEnd) {
  Decode d;
  d.Run(PcCamFile(100));
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.io.Params().RawCameraName, "Creative PC-CAM 600 ");
  // The sensor is 1024 x 768; the full-size decode trims one pixel from each side, which leaves
  // 1022 x 766.
  EXPECT_EQ(d.io.Params().Width, 1022);
  EXPECT_EQ(d.io.Params().Height, 766);
  EXPECT_EQ(d.io.Params().OriginalWidth, 1022);
  EXPECT_EQ(d.io.Params().DpiX, IEDefaultDpiX);
  EXPECT_EQ(d.io.Params().BitsPerSample, 8);
  EXPECT_EQ(d.io.Params().SamplesPerPixel, 3);
  ASSERT_EQ(d.bitmap.PixelFormat(), ie24RGB);
  ASSERT_EQ(d.bitmap.Width(), 1022);
  ASSERT_EQ(d.bitmap.Height(), 766);
  // A flat field: every pixel alike, blue strongest (multiplier 2.73, then
  // clipped), green weakest.
  const TRGB p = d.bitmap.ReadRGBAt(500, 300);
  // The two corners are compared with the middle because pixels at the edge have fewer neighbours
  // to interpolate from; a border that was not trimmed or filled would differ here.
  EXPECT_EQ(p, d.bitmap.ReadRGBAt(0, 0));
  EXPECT_EQ(p, d.bitmap.ReadRGBAt(1021, 765));
  EXPECT_GT(p.b, p.r);
  EXPECT_GT(p.r, p.g);
  EXPECT_GT(p.g, 0);
  // Rows 0..49 from the loader, then the pipeline's steps.
  ASSERT_GE(d.reports.size(), 4u);
  // The last four reports belong to the steps after loading, so the loader's own reports are
  // everything before them. The ASSERT on the size keeps end() - 4 inside the vector.
  EXPECT_EQ(std::vector<int32_t>(d.reports.end() - 4, d.reports.end()), (std::vector<int32_t>{70, 85, 90, 100}));
  for (size_t i = 0; i + 4 < d.reports.size(); ++i) EXPECT_LE(d.reports[i], 49);
  // The loader tells each row: from 0, never going back, up to 49 for its last.
  ASSERT_GT(d.reports.size(), 4u + 1);
  const std::vector<int32_t> rows(d.reports.begin(), d.reports.end() - 4);
  EXPECT_EQ(rows.front(), 0);
  EXPECT_EQ(rows.back(), 49);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));

  // 48-bit output keeps red, green, blue words in that order.
  Decode d16;
  // Without this option the same file gives ie24RGB, as above; with it the decode keeps 16 bits
  // per channel.
  d16.io.Params().NativePixelFormat = true;
  d16.Run(PcCamFile(100));
  ASSERT_EQ(d16.bitmap.PixelFormat(), ieRGB48);
  EXPECT_EQ(d16.io.Params().BitsPerSample, 16);
  const TRGB48 w = d16.bitmap.ReadRGB48At(500, 300);
  EXPECT_GT(w.b, w.r);
  EXPECT_GT(w.r, w.g);
  // 257 maps the 8-bit range onto the 16-bit one (255 x 257 = 65535), so dividing by it makes the
  // two decodes comparable. The tolerance of 1 leaves room for rounding.
  EXPECT_NEAR(w.b / 257.0, p.b, 1.0);
}

// A host's option that is no number, or none a float holds, decodes as its
// default would (it was undefined behaviour converting it).
TEST(CameraRaw, OptionsNoFloatHoldsTakeTheirDefaults) {
  // The reference picture is decoded with the four options untouched; half size gives 1024 / 2 =
  // 512 columns, and the decodes below must use it too for the pixels to correspond.
  Decode base;
  base.io.Params().RawHalfSize = true;
  base.Run(PcCamFile(100));
  ASSERT_EQ(base.bitmap.Width(), 512);
  const TRGB expected = base.bitmap.ReadRGBAt(200, 100);
  // Pointers to members let one loop set each option in turn, giving 4 options x 4 values = 16
  // decodes. Of the values, 1e300 is a finite double but lies beyond the largest float, about
  // 3.4e38.
  double TIOParamsVals::*const options[] = {&TIOParamsVals::RawGamma, &TIOParamsVals::RawBrightness,
                                            &TIOParamsVals::RawRedScale, &TIOParamsVals::RawBlueScale};
  for (auto option : options)
    for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
      SCOPED_TRACE(v);
      Decode d;
      d.io.Params().RawHalfSize = true;
      d.io.Params().*option = v;
      d.Run(PcCamFile(100));
      ASSERT_EQ(d.bitmap.Width(), 512);
      EXPECT_EQ(d.bitmap.ReadRGBAt(200, 100), expected);
    }
}

// Each 2 x 2 filter block gives one pixel, so 1024 x 768 becomes 512 x 384, with (511, 383) the
// last pixel.
TEST(CameraRaw, HalfSizeFillsOnePixelPerFilterBlock) {
  Decode d;
  d.io.Params().RawHalfSize = true;
  d.Run(PcCamFile(100));
  ASSERT_FALSE(d.aborting);
  // No interpolation and no trimmed border; the parameters keep the full size.
  EXPECT_EQ(d.bitmap.Width(), 512);
  EXPECT_EQ(d.bitmap.Height(), 384);
  EXPECT_EQ(d.io.Params().Width, 1022);
  const TRGB p = d.bitmap.ReadRGBAt(0, 0);
  EXPECT_EQ(p, d.bitmap.ReadRGBAt(511, 383));
  EXPECT_GT(p.g, 0);
}

// The bitmap starts as 2 x 2 ie8g, a shape no decode of this file would give, so finding it
// unchanged shows that a preview leaves the bitmap alone. Progress is a single report of 100.
TEST(CameraRaw, PreviewFillsParametersOnly) {
  Decode d;
  d.bitmap.Allocate(2, 2, ie8g);
  d.Run(PcCamFile(100), true);
  EXPECT_FALSE(d.aborting);
  EXPECT_EQ(d.io.Params().Width, 1022);
  EXPECT_EQ(d.io.Params().RawCameraName, "Creative PC-CAM 600 ");
  EXPECT_EQ(d.bitmap.Width(), 2);
  EXPECT_EQ(d.bitmap.PixelFormat(), ie8g);
  EXPECT_EQ(d.reports, std::vector<int32_t>{100});
}

// The bytes step by 37 from 11 (11, 48, 85, ...), which matches no signature, and 1000 is no known
// headerless length. The stream starts at 5 rather than 0, so a test that merely rewound it would
// be caught.
TEST(CameraRaw, UnknownStreamIsRefusedWithoutTouchingAnything) {
  Bytes junk(1000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
  TIEMemStream s(junk.data(), int64_t(junk.size()));
  s.SetPosition(5);
  EXPECT_FALSE(IsRawStream(s));
  EXPECT_EQ(s.Position(), 5);

  // The bitmap has a shape beforehand, so a refusal that cleared or resized it would show in its
  // width.
  Decode d;
  d.bitmap.Allocate(3, 2, ie24RGB);
  d.Run(junk);
  EXPECT_TRUE(d.aborting);
  EXPECT_EQ(d.bitmap.Width(), 3);
  EXPECT_TRUE(d.io.Params().RawCameraName.empty());
}

// A TIFF-built file of a camera no rule knows keeps the resolution its
// directory states, per inch, whatever unit it is given in.
TEST(CameraRaw, UnknownTiffCameraKeepsItsResolution) {
  IEInstallTiffHooks();  // the EXIF fields of the directory, as a load reads them
  // Unit 3 is the centimetre: 100 x 2.54 = 254, and 40 x 2.54 = 101.6, which is cut to 101 and not
  // rounded. Units 2 (inch) and 1 (none stated) pass the numbers through unchanged.
  struct Case {
    uint16_t unit;
    uint32_t x, y;  // pixels per unit
    int32_t dpiX, dpiY;
  } cases[] = {{3, 100, 40, 254, 101}, {2, 300, 72, 300, 72}, {1, 300, 72, 300, 72}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.unit);
    TiffWriter t;
    // Type 5 is a rational, which does not fit in the entry's four value bytes; the zeros are
    // placeholders for the offsets patched in below.
    t.Text(271, "Nobody").Num(282, 0, 5).Num(283, 0, 5).Num(296, k.unit, 3);
    Bytes b = t.Build();
    const uint32_t at = uint32_t(b.size());
    for (uint32_t i = 0; i < 2; ++i) {
      // The directory starts at 8 with a 2-byte count and 12-byte entries whose value field is at
      // +8. Entry 0 is the make, so the two resolutions are entries 1 and 2 and their value fields
      // lie at 30 and 42. Adding a tag below 282 would move both.
      Put32(b, 8 + 2 + 12 * (1 + i) + 8, at + 8 * i);  // the rationals' offsets
      Put32(b, at + 8 * i, i == 0 ? k.x : k.y);
      Put32(b, at + 8 * i + 4, 1);
    }
    Decode d;
    TIEMemStream s(b.data(), int64_t(b.size()));
    // The reader is called directly because the TIFF helpers have to be passed in its options. The
    // load still ends in an abort, since no rule knows the make, yet the resolution must have been
    // filled in by then.
    ReadRawStream(s, d.bitmap, d.io.Params(), false, d.progress,
                  {.findTiffHeader = FindTiffHeader, .readTiffExifThumbnail = ReadTiffExifThumbnail});
    EXPECT_TRUE(d.aborting);
    EXPECT_EQ(d.io.Params().DpiX, k.dpiX);
    EXPECT_EQ(d.io.Params().DpiY, k.dpiY);
  }
  // A host's EXIF reader may give any value: a NaN resolution is none.
  TiffWriter t;
  t.Text(271, "Nobody");
  const Bytes b = t.Build();
  TIEMemStream s(b.data(), int64_t(b.size()));
  TDudarEzIO io;
  TIEBitmap bitmap;
  // progress holds a pointer to this flag, so it has to be set up before the call and outlive it;
  // the reader reports the refusal through it.
  std::atomic<bool> aborting{false};
  TIOProgressRecord progress;
  progress.Aborting = &aborting;
  TRawReadOptions options{.findTiffHeader = FindTiffHeader};
  // Stands in for the host's reader and claims success, so the values it leaves go through the
  // same conversion to integers as real ones.
  options.readTiffExifThumbnail = [](TStream&, TIOParamsVals& p) {
    p.ExifXResolution = std::nan("");
    p.ExifYResolution = -1e300;
    return true;
  };
  ReadRawStream(s, bitmap, io.Params(), false, progress, options);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(io.Params().DpiX, 0);
  // -1e300 does not fit in 32 bits and is held at the lowest value, while the NaN in the other
  // direction becomes 0.
  EXPECT_EQ(io.Params().DpiY, INT32_MIN);
}

TEST(CameraRaw, LeafTiffIdentifiesAndDecodes) {
  const uint32_t w = 8, h = 6;
  std::vector<uint16_t> words(w * h);
  // The values run from 1000 to 1600 with a period of 7 against a width of 8, so each row starts
  // one step further on and a loader that slipped a row or a column would not match.
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(1000 + 100 * (i % 7));
  const Bytes file = LeafFile(w, h, words);

  Identified id(file);
  ASSERT_EQ(id.result, 0);
  EXPECT_EQ(id.c.Make, "Leaf");
  EXPECT_EQ(id.c.LoadRawProc, &unpacked_load_raw);
  // 0x4D4D is "MM", which makes the loader read its words big-endian; the second argument is a
  // shift, and 0 keeps the words as stored.
  EXPECT_EQ(id.c.LoaderArgs[0], 0x4D4D);
  EXPECT_EQ(id.c.LoaderArgs[1], 0);
  EXPECT_EQ(id.c.WhiteLevel, 65535);
  EXPECT_EQ(id.c.FilterPattern, 0x94949494u);
  EXPECT_EQ(id.c.Width, int32_t(w));
  EXPECT_EQ(id.c.Height, int32_t(h));
  // The loader is called below with no seek in between, so identification must leave the stream
  // standing on the sensor data.
  EXPECT_EQ(id.c.Tell(), id.c.DataOffset);

  // The loader stores the words unchanged in their filter colours.
  id.c.IHeight = id.c.Height;
  id.c.IWidth = id.c.Width;
  // The loader writes into Image but does not size it. It has to be assigned after IHeight and
  // IWidth are set, with one four-channel pixel per sensor position.
  id.c.Image.assign(size_t(w * h), {});
  id.c.LoadRawProc(id.c);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t col = 0; col < w; ++col)
      EXPECT_EQ(id.c.Image[r * w + col][id.c.FilterColor(int(r), int(col))], words[r * w + col]);

  // Portrait pictures get the other pattern.
  EXPECT_EQ(Identified(LeafFile(4, 6, std::vector<uint16_t>(24, 1))).c.FilterPattern, 0x16161616u);

  Decode d;
  d.Run(file);
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.io.Params().RawCameraName, "Leaf  ");
  EXPECT_EQ(d.bitmap.Width(), int32_t(w - 2));
  EXPECT_EQ(d.bitmap.Height(), int32_t(h - 2));
}

TEST(CameraRaw, SizesTheFileCannotHoldAreRefused) {
  // A few hundred bytes claiming a gigapixel sensor: refused before any
  // allocation, like an unknown file.
  Decode d;
  // The tags claim 40000 x 30000, which is 1.2 billion pixels, while the file carries 48 words, or
  // 96 bytes, of sensor data.
  d.Run(LeafFile(8, 6, std::vector<uint16_t>(48, 1), 40000, 30000));
  EXPECT_TRUE(d.aborting);
  EXPECT_TRUE(d.bitmap.IsUnallocated());
  // A width of zero is no camera at all.
  EXPECT_NE(Identified(TiffWriter().Num(256, 0).Num(257, 6).Num(324, 100).Build()).result, 0);
}

// The words 1 to 24 are distinct, so a misplaced pixel shows. The loader stores them times 4: the
// last word, 24, must arrive as 96 in the channel of its filter colour.
TEST(CameraRaw, NucoreHeaderAndLoader) {
  const uint32_t w = 6, h = 4;
  std::vector<uint16_t> words(w * h);
  for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i + 1);
  Identified id(NucoreFile(w, h, words));
  ASSERT_EQ(id.result, 0);
  EXPECT_EQ(id.c.Make, "Nucore");
  EXPECT_EQ(id.c.Model, "RAW");
  EXPECT_EQ(id.c.DataOffset, 64);
  EXPECT_EQ(id.c.FilterPattern, 0x61616161u);
  EXPECT_EQ(id.c.LoadRawProc, &nucore_load_raw);
  id.c.IHeight = h;
  id.c.IWidth = w;
  id.c.Image.assign(w * h, {});
  nucore_load_raw(id.c);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t col = 0; col < w; ++col)
      EXPECT_EQ(id.c.Image[r * w + col][id.c.FilterColor(int(r), int(col))], words[r * w + col] * 4);
}

TEST(CameraRaw, KodakDc20) {
  // 62464 is 244 x 256. The data begin at 257, one row and one byte in, and the 242 rows of 256
  // end at 257 + 61952 = 62209, still inside the file. The samples vary between 40 and 89.
  Bytes file(62464, 0);
  for (size_t i = 257; i < file.size(); ++i) file[i] = uint8_t(40 + i % 50);
  Identified id(file);
  ASSERT_EQ(id.result, 0);
  EXPECT_EQ(id.c.Make, "Kodak");
  EXPECT_EQ(id.c.Model, "DC20");
  EXPECT_EQ(id.c.Height, 242);
  EXPECT_EQ(id.c.Width, 249);
  EXPECT_EQ(id.c.RawWidth, 256);
  EXPECT_EQ(id.c.DataOffset, 257);
  EXPECT_EQ(id.c.Colors, 4);
  EXPECT_EQ(id.c.FilterPattern, 0x8D8D8D8Du);
  EXPECT_TRUE(id.c.UseMatrix);
  // This comes to 1.625, halfway between 2.25 and 1.
  EXPECT_FLOAT_EQ(id.c.ColorMatrix[0][0], 2.25f * 0.5f + 0.5f);
  EXPECT_EQ(id.c.LoadRawProc, &kodak_easy_load_raw);

  Decode d;
  d.Run(file);
  ASSERT_FALSE(d.aborting);
  // 249 x 242 less one pixel on each side.
  EXPECT_EQ(d.bitmap.Width(), 247);
  EXPECT_EQ(d.bitmap.Height(), 240);
  EXPECT_EQ(d.io.Params().RawCameraName, "Kodak DC20 ");
}

// Each case builds a file and names what the container should give. A null wantMake means
// identification must fail; otherwise the names are compared on a second context, where
// ParseRawContainer runs alone and no camera rule has touched them yet.
TEST(CameraRaw, Signatures) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* wantMake;  // nullptr: nothing recognised
    const char* wantModel;
  };
  // Lays texts at given offsets into a zeroed buffer. Nothing checks the bounds, so a caller must
  // choose a size that covers its last text.
  auto head = [](std::initializer_list<std::pair<size_t, std::string>> parts, size_t size = 4096) {
    Bytes b(size, 0);
    for (const auto& [at, text] : parts) std::memcpy(b.data() + at, text.data(), text.size());
    return b;
  };
  const Case cases[] = {
      {"phase one", [&] { return head({{4, "MMMMRawT"}}); }, "Phase One", ""},
      {"contax", [&] { return head({{25, "ARECOYK"}}); }, "CONTAX", "N DIGITAL"},
      {"CIFF heap",
       [&] {
         // The length 19 is given because the text holds a zero byte: 5 for the make, 1 for the
         // zero, 13 for the model. The heap takes 80 bytes: 64 of data, then a table of 2 + 10
         // bytes, then 4 for the closing word.
         Bytes b = head({{0, "II"}, {6, "HEAPCCDR"}, {26, std::string("Canon\0Canon EOS D30", 19)}}, 26 + 80);
         Put32(b, 2, 26);
         Put16(b, 26 + 64, 1);  // the record table behind the data
         // One 10-byte record: type 0x080A, length 32, offset 0. Offsets count from the start of
         // the heap, so this points at the make and model written at byte 26 of the file.
         Put16(b, 26 + 66, 0x080A);
         Put32(b, 26 + 68, 32);
         Put32(b, 26 + 72, 0);
         Put32(b, 26 + 76, 64);  // the heap's last word: where its table is
         return b;
       },
       "Canon", "Canon EOS D30"},
      {"Fuji",
       [&] {
         Bytes b = head({{0, "FUJIFILM"}}, 212);
         // The header field says 200 while the TIFF is appended at 212; the reader is expected to
         // look 12 bytes past the stored offset.
         Put32(b, 84, 200, true);
         const Bytes t = TiffWriter().Text(271, "FUJIFILM").Text(272, "FinePix S5000").Build();
         b.insert(b.end(), t.begin(), t.end());
         return b;
       },
       "FUJIFILM", "FinePix S5000"},
      {"Foveon",
       [&] {
         Bytes b = head({{0, "FOVb"}, {200, "CAMF"}}, 320);
         // The last word of the file points back to the directory entry at 200, and the word at
         // 204 says its data are at 100. The property text itself starts 24 bytes into that, at
         // 124.
         Put32(b, 316, 200);
         Put32(b, 204, 100);
         const std::string props("CAMMANUF\0SIGMA\0CAMMODEL\0SD9\0", 28);
         // Property names and values are 16-bit characters ended by zeros, so each byte of the
         // text takes two in the file. The explicit length of 28 keeps the embedded zeros.
         for (size_t i = 0; i < props.size(); ++i) Put16(b, 124 + 2 * i, uint8_t(props[i]));
         return b;
       },
       "SIGMA", "SD9"},
      {"rollei", [&] { return head({{0, "DSC-Image\nHDR=100\nX  =16\nY  =8\nEOHD\n"}}); }, "Rollei", "d530flex"},
      {"nucore BR", [&] { return NucoreFile(4, 4, {}); }, "Nucore", "RAW"},
      {"BMQ without its mark", [&] { return head({{0, "BM"}}); }, nullptr, nullptr},
      {"headerless size", [&] { return Bytes(1976352); }, "Casio", "QV-2000UX"},
      {"headerless unknown size", [&] { return Bytes(1976353); }, nullptr, nullptr},
      {"TIFF with Adobe software",
       [&] { return TiffWriter().Text(271, "Leaf").Text(305, "Adobe Photoshop").Build(); }, nullptr, nullptr},
      {"NIKON TIFF without raw data", [&] { return TiffWriter().Text(271, "NIKON CORPORATION").Build(); }, nullptr,
       nullptr},
      {"JPEG whose EXIF is followed by a marker",
       [&] {
         Bytes b = head({{0, "\xFF\xD8\xFF\xE1"}, {6, "Exif"}});
         // A JPEG segment length counts its own two bytes: 8 from position 4 ends at 12, which is
         // where the next marker's 0xFF is put.
         Put16(b, 4, 8, true);
         b[12] = 0xFF;
         return b;
       },
       nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes file = k.make();
    // Built for the refused cases too, because whether identification succeeds is the one thing
    // they check.
    Identified id(file);
    if (!k.wantMake) {
      EXPECT_NE(id.result, 0);
      continue;
    }
    // Names as the container gave them (rules may fail later for lack of
    // a loader, which is not what this table tests).
    TIEMemStream mem(file.data(), int64_t(file.size()));
    TRawStream in(mem);
    TRawContext c(in);
    ParseRawContainer(c);
    EXPECT_EQ(c.Make, k.wantMake);
    EXPECT_EQ(c.Model, k.wantModel);
  }
}

TEST(CameraRaw, IdentificationSpotChecks) {
  auto tiff = [](const std::string& make, const std::string& model) {
    Bytes b = TiffWriter().Text(271, make).Text(272, model).Num(256, 3596).Num(257, 2360).Build();
    return b;
  };
  {
    Identified id(tiff("Canon", "Canon EOS 20D"));
    ASSERT_EQ(id.result, 0);
    // The make is dropped from the front of the model, and the loader and multipliers below go
    // with the shortened name.
    EXPECT_EQ(id.c.Model, "EOS 20D");
    EXPECT_EQ(id.c.LoadRawProc, &jpeg_lossless_load_raw);
    EXPECT_EQ(id.c.FilterPattern, 0x94949494u);
    // The size in the tags less the margins the camera rule takes off: 2348 x 3522.
    EXPECT_EQ(id.c.Height, 2360 - 12);
    EXPECT_EQ(id.c.Width, 3596 - 74);
    EXPECT_FLOAT_EQ(id.c.ChannelMultipliers[0], 1.95f);
  }
  // Kodak model names are compared literally. Kodak files give the raw
  // size and compression in a sub-directory.
  auto kodak = [](const std::string& model, uint32_t compression) {
    Bytes b = TiffWriter().Text(271, "KODAK").Text(272, model).Num(330, 0).Build();
    const uint32_t sub = uint32_t(b.size());
    // Tag 330 is the third entry, so its value field is at 8 + 2 + 24 + 8 = 42. It is written once
    // the main file is built, when the position of the appended sub-directory is known.
    Put32(b, 8 + 2 + 12 * 2 + 8, sub);
    Put16(b, sub, 3);
    const uint32_t entries[3][2] = {{256, 300}, {257, 200}, {259, compression}};
    for (int i = 0; i < 3; ++i) {
      // Each entry takes 12 bytes: tag, type 4 (a 32-bit number), count 1, and the value at +8,
      // which is sub + 10 for the first.
      Put16(b, sub + 2 + 12 * i, uint16_t(entries[i][0]));
      Put16(b, sub + 4 + 12 * i, 4);
      Put32(b, sub + 6 + 12 * i, 1);
      Put32(b, sub + 10 + 12 * i, entries[i][1]);
    }
    return b;
  };
  {
    // The dollar sign is an ordinary character of the name: DCS62$ gets the CMY rule, DCS62X does
    // not.
    Identified id(kodak("DCS62$", 1));
    ASSERT_EQ(id.result, 0);
    EXPECT_TRUE(id.c.IsCmy);
    EXPECT_EQ(id.c.Black, 740);
    EXPECT_EQ(id.c.LoadRawProc, &kodak_easy_load_raw);
    EXPECT_FALSE(Identified(kodak("DCS62X", 1)).c.IsCmy);
    // A compression the decoder does not know is no camera.
    EXPECT_NE(Identified(kodak("DCS62$", 99)).result, 0);
  }
  // A headerless E990 whose data fail the test is an E995.
  {
    // A file filled with 1 holds none of the four values that are counted, so the count is 0 and
    // the test for an E990 fails.
    Identified id(Bytes(4771840, 1));
    ASSERT_EQ(id.result, 0);
    EXPECT_EQ(id.c.Make, "NIKON");
    EXPECT_EQ(id.c.Model, "E995");
    EXPECT_EQ(id.c.FilterPattern, 0xE1E1E1E1u);
    EXPECT_EQ(id.c.Colors, 4);
    EXPECT_TRUE(id.c.UseMatrix);  // the four-colour inverse
  }
  // One whose 2,000 bytes at 2383920 repeat 0, 85, 170 or 255 more than 400
  // times passes: an E990 with the Coolpix matrix.
  for (uint8_t v : {0, 85, 170, 255}) {
    Bytes b(4771840, 1);
    // 401 equal bytes are the smallest run that passes. The rest of the file is 1, which does not
    // count, so clearing a single byte below takes the count to exactly 400.
    std::fill(b.begin() + 2383920, b.begin() + 2383920 + 401, v);
    Identified id(b);
    ASSERT_EQ(id.result, 0);
    EXPECT_EQ(id.c.Model, "E990");
    EXPECT_EQ(id.c.FilterPattern, 0xB4B4B4B4u);
    EXPECT_FLOAT_EQ(id.c.ChannelMultipliers[0], 1.196f);
    EXPECT_TRUE(id.c.UseMatrix);
    b[2383920] = 1;  // 400 times is not more than 400
    EXPECT_EQ(Identified(b).c.Model, "E995");
  }
  // Four-colour mode: the green beside blue becomes colour 3.
  for (const auto& [w, want] : {std::pair{8u, 0xB4B4B4B4u}, std::pair{4u, 0x1E1E1E1Eu}}) {
    // A pattern holds two bits per filter position, lowest first. 0x94 reads 0, 1, 1, 2 (red,
    // green, green, blue); changing the green next to blue to 3 gives 0, 1, 3, 2, which is 0xB4.
    // The 4 x 6 portrait file starts from 0x16, or 2, 1, 1, 0, and becomes 2, 3, 1, 0, which is
    // 0x1E.
    Identified id(LeafFile(w, 6, std::vector<uint16_t>(w * 6, 1)), [](TRawContext& c) { c.FourColorRgb = true; });
    ASSERT_EQ(id.result, 0);
    EXPECT_EQ(id.c.FilterPattern, want);
    EXPECT_EQ(id.c.Colors, 4);
    // Colour 3 is still a green, so it takes over green's multiplier.
    EXPECT_FLOAT_EQ(id.c.ChannelMultipliers[3], id.c.ChannelMultipliers[1]);
  }
}

// One row of the camera table each: what a TIFF-built file of that make and
// model (3596 x 2360 in its tags) is identified as.
TEST(CameraRaw, CameraTableRows) {
  // The fields are the expected context values, in the order the checks below read them. The two
  // args mean whatever the row's loader makes of them; for unpacked_load_raw they are the byte
  // order mark and the shift.
  struct Row {
    const char* make;
    const char* model;
    int32_t height, width, rawWidth, left, dataOffset, colors;
    uint32_t filter;
    TRawLoadProc loader;
    std::array<int32_t, 2> args;
    int32_t black, white, yMag;
    std::array<float, 4> mul;
    bool matrix;
  };
  // "MM", the big-endian mark; rows with 0x4949 ("II") expect little-endian words.
  constexpr int32_t kBig = 0x4D4D;
  // The files claim 3596 x 2360 throughout, so a row with another size shows that the camera's
  // rule overrides the tags: the PowerShot A50 comes out 1290 wide and 968 high. Rows that keep
  // 3596 x 2360 take the size from the file.
  const Row rows[] = {
      {"Canon", "PowerShot A50", 968, 1290, 1320, 0, 0, 4, 0x1B4E4B1E, canon_a5_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.75f, 1.381f, 1, 1.182f}, true},
      {"Canon", "EOS-1DS", 2718, 4082, 4082, 0, 289168, 3, 0x61616161, jpeg_lossless_load_raw, {0, 0}, 0, 14464, 1,
       {1.66f, 1, 1.13f, 1}, false},
      {"PENTAX", "Optio S4", 1737, 2324, 3520, 0, 0, 3, 0x94949494, packed_12bit_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.308f, 1, 1.275f, 1}, false},
      {"Nikon", "E950", 1203, 1616, 1616, 0, 0, 4, 0x4B4B4B4B, packed_10_interlaced_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.18193f, 1, 1.16452f, 1.1725f}, true},
      {"FUJIFILM", "FinePix E550", 3587, 3588, 3588, 0, 0, 3, 0x49494949, fuji_diagonal_load_raw, {2048, 2047}, 0,
       63488, 1, {1.45f, 1, 1.25f, 1}, false},
      {"PENTAX", "*ist D", 2024, 3040, 3040, 0, 65536, 3, 0x94949494, unpacked_load_raw, {kBig, -2}, 0, 0x4000, 1,
       {1.76f, 1.07f, 1, 1}, false},
      {"OLYMPUS", "E-20N", 2360, 3596, 3596, 0, 0, 3, 0x94949494, unpacked_load_raw, {kBig, 2}, 640, 0x4000, 1,
       {1.43f, 1, 1.77f, 1}, false},
      {"OLYMPUS", "C5060WZ", 2360, 3596, 3596, 0, 0, 3, 0x94949494, olympus_interlaced_load_raw, {0, 0}, 0, 0x4000, 1,
       {2.285f, 1, 1.023f, 1}, false},
      {"SONY", "DSC-F828", 2460, 3288, 3360, 5, 0, 4, 0xB4B4B4B4, sony_f828_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.512f, 1.02f, 1.405f, 1}, true},
      {"CASIO", "EX-P600", 2142, 2844, 4288, 0, 0, 3, 0x94949494, packed_12bit_load_raw, {0, 0}, 0, 0x4000, 1,
       {2.356f, 1.069f, 1, 1}, false},
      // Rows keyed by the model alone (any make names them).
      {"Test", "PowerShot 600", 613, 854, 854, 0, 0, 4, 0xE1E4E1E4, canon_600_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.137f, 1.257f, 1, 1}, true},
      {"Test", "PowerShot A5 Zoom", 776, 960, 992, 0, 0, 4, 0x1E4E1E4E, canon_a5_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.5842f, 1.2966f, 1.0419f, 1}, true},
      {"Test", "PowerShot Pro70", 1024, 1552, 1552, 0, 0, 4, 0x1E4B4E1B, canon_a5_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.389f, 1.343f, 1, 1.034f}, true},
      {"Test", "FinePixS2Pro", 3584, 3583, 3583, 0, 0, 3, 0x61616161, fuji_s2pro_load_raw, {0, 0}, 512, 0x4000, 1,
       {1.424f, 1, 1.718f, 1}, false},
      {"Test", "FinePix S5000", 2499, 2500, 2500, 0, 0, 3, 0x49494949, fuji_diagonal_load_raw, {1472, 1423}, 0,
       63488, 1, {1.639f, 1, 1.438f, 1}, false},
      {"Test", "FinePix S20Pro", 2523, 2524, 2524, 0, 0, 3, 0x49494949, fuji_f700_load_raw, {0, 0}, 0, 15872, 1,
       {1.639f, 1, 1.438f, 1}, false},
      {"Test", "Digital Camera KD-510Z", 1956, 2607, 2624, 0, 4032, 3, 0x61616161, unpacked_load_raw, {kBig, -4}, 0,
       15856, 1, {1.42f, 1, 1.25f, 1}, false},
      {"Test", "Optio S", 1544, 2068, 3136, 0, 0, 3, 0x94949494, packed_12bit_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.506f, 1, 1.152f, 1}, false},
      {"Test", "DMC-LC1", 1928, 2568, 2568, 0, 1024, 3, 0x94949494, unpacked_load_raw, {0x4949, 2}, 0, 0x4000, 1,
       {1.883f, 1, 1.367f, 1}, false},
      {"Test", "N DIGITAL", 2047, 3072, 3072, 0, 6656, 3, 0x61616161, packed_12bit_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.366f, 1, 1.251f, 1}, false},
      {"Test", "PC-CAM 600", 768, 1024, 1024, 0, 1024, 3, 0x49494949, eight_bit_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.14f, 1, 2.73f, 1}, false},
      {"Test", "QV-2000UX", 1208, 1632, 1632, 0, 3264, 3, 0x94949494, eight_bit_load_raw, {0, 0}, 0, 0x4000, 1,
       {1, 1, 1, 1}, false},
      {"Test", "QV-3*00EX", 1546, 2070, 2080, 0, 0, 3, 0x94949494, eight_bit_load_raw, {0, 0}, 0, 0x4000, 1,
       {1, 1, 1, 1}, false},
      {"Test", "QV-4000", 1700, 2260, 2260, 0, 0, 3, 0x94949494, unpacked_load_raw, {kBig, 2}, 0, 0x4000, 1,
       {1, 1, 1, 1}, false},
      {"Test", "QV-5700", 1924, 2576, 2576, 0, 0, 3, 0x94949494, packed_10bit_load_raw, {0, 0}, 0, 0x4000, 1,
       {1, 1, 1, 1}, false},
      // Olympus files give the size of their tags (the height rounded to even).
      {"OLYMPUS", "E-1", 2360, 3596, 3596, 0, 0, 3, 0x61616161, unpacked_load_raw, {0x4949, 2}, 0, 0x4000, 1,
       {1.57f, 1, 1.48f, 1}, false},
      {"OLYMPUS", "E-10", 2360, 3596, 3596, 0, 0, 3, 0x94949494, unpacked_load_raw, {kBig, 2}, 0, 0x4000, 1,
       {1.43f, 1, 1.77f, 1}, false},
      {"OLYMPUS", "C5050Z", 2360, 3596, 3596, 0, 0, 3, 0x16161616, olympus_interlaced_load_raw, {0, 0}, 0, 0x4000, 1,
       {1.533f, 1, 1.88f, 1}, false},
      {"OLYMPUS", "C8080WZ", 2360, 3596, 3596, 0, 0, 3, 0x16161616, olympus_interlaced_load_raw, {0, 0}, 0, 0x4000,
       1, {2.335f, 1, 1.323f, 1}, false},
      // Canon TIFF: the stored size less the margins.
      {"Canon", "Canon EOS-1Ds Mark II", 3349 - 13, 5108 - 98, 5108, 98, 0, 3, 0x94949494, jpeg_lossless_load_raw,
       {0, 0}, 0, 14848, 1, {1.609f, 1, 1.848f, 1}, false},
      {"Canon", "Canon EOS-1D", 1662, 2496, 2496, 0, 288912, 3, 0x61616161, jpeg_lossless_load_raw, {0, 0}, 0, 0x4000,
       1, {1.976f, 1, 1.282f, 1}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.make) + " " + r.model);
    Identified id(TiffWriter().Text(271, r.make).Text(272, r.model).Num(256, 3596).Num(257, 2360).Build());
    // ASSERT leaves the whole test, so the rows after one that is not identified are not checked
    // in that run.
    ASSERT_EQ(id.result, 0);
    EXPECT_EQ(id.c.Height, r.height);
    EXPECT_EQ(id.c.Width, r.width);
    EXPECT_EQ(id.c.RawWidth, r.rawWidth);
    EXPECT_EQ(id.c.LeftMargin, r.left);
    EXPECT_EQ(id.c.DataOffset, r.dataOffset);
    EXPECT_EQ(id.c.Colors, r.colors);
    EXPECT_EQ(id.c.FilterPattern, r.filter);
    EXPECT_EQ(id.c.LoadRawProc, r.loader);
    EXPECT_EQ(id.c.LoaderArgs[0], r.args[0]);
    EXPECT_EQ(id.c.LoaderArgs[1], r.args[1]);
    EXPECT_EQ(id.c.Black, r.black);
    EXPECT_EQ(id.c.WhiteLevel, r.white);
    EXPECT_EQ(id.c.YMag, r.yMag);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(id.c.ChannelMultipliers[k], r.mul[k]) << k;
    EXPECT_EQ(id.c.UseMatrix, r.matrix);
  }
}

// The loader finds no sensor data to read: the file is refused with a
// reason, not delivered as a black picture.
TEST(CameraRaw, CompressedCanonWithoutItsJpegStreamIsRefused) {
  Decode d;
  Bytes b = TiffWriter().Text(271, "Canon").Text(272, "Canon EOS 20D").Build();
  // A sensor of 3596 x 2360 at one bit per pixel needs 1,060,820 bytes, so the file is long enough
  // to get past the size check and the refusal comes from the loader, as the reason shows.
  b.resize(1200000);  // enough for the sensor at one bit per pixel
  d.Run(b);
  EXPECT_TRUE(d.aborting);
  EXPECT_EQ(d.reason, "the camera's sensor data could not be read");
  EXPECT_TRUE(d.bitmap.IsUnallocated());
}

// Prepares a context for steps that work on Image alone. Working size and full size are set equal,
// as in a decode that is not halved, and the channels start at zero, so a test fills in just the
// values it needs. RawWidth is left alone; a loader test has to set it.
TRawContext& Grid(TRawContext& c, int32_t w, int32_t h, uint32_t pattern) {
  c.Width = c.IWidth = w;
  c.Height = c.IHeight = h;
  c.FilterPattern = pattern;
  c.Image.assign(size_t(w * h), {});
  return c;
}

TEST(CameraRaw, BilinearFillsFromTheNeighbours) {
  Bytes none;
  // A context cannot be built without a stream; this empty one is enough, as the data are put
  // straight into Image.
  TIEMemStream mem(none.data(), 0);
  TRawStream in(mem);
  TRawContext c(in);
  Grid(c, 3, 3, 0x94949494);
  // Red, green / green, blue in the top-left block.
  ASSERT_EQ(c.FilterColor(0, 0), 0);
  ASSERT_EQ(c.FilterColor(0, 1), 1);
  ASSERT_EQ(c.FilterColor(1, 1), 2);
  // In a 3 x 3 grid the middle pixel is the one with neighbours on every side. It is a blue
  // position, with reds at its corners and greens beside, above and below it.
  const uint16_t v[9] = {100, 20, 300, 40, 777, 60, 700, 80, 900};
  for (int i = 0; i < 9; ++i) c.Image[size_t(i)][c.FilterColor(i / 3, i % 3)] = v[i];
  interpolate_bilinear(c);
  // Missing red is the mean of the four corners, 2000 / 4 = 500. Green weighs its four direct
  // neighbours by 2 out of 8, which gives 400 / 8 = 50.
  EXPECT_EQ(c.Image[4][0], (100 + 300 + 700 + 900) / 4);
  EXPECT_EQ(c.Image[4][1], (2 * (20 + 40 + 60 + 80)) / 8);
  EXPECT_EQ(c.Image[4][2], 777);
  EXPECT_EQ(c.Image[0][1], 0);  // borders stay
}

// Runs ScaleChannels on a single pixel, whose own values then serve as the picture's means in the
// automatic cases. Each case changes a few options on a fresh context and compares three channels.
TEST(CameraRaw, ScaleChannels) {
  Bytes none;
  TIEMemStream mem(none.data(), 0);
  TRawStream in(mem);
  struct Case {
    const char* name;
    std::function<void(TRawContext&)> setup;
    uint16_t in[3];
    uint16_t out[3];
  };
  const Case cases[] = {
      {"black, multipliers and white level",
       [](TRawContext& c) {
         // Black is taken off before multiplying: (1100 - 100) x 2 = 2000 and 600 - 100 = 500.
         // Blue would be 19900 x 1.5 = 29850 but is held at 16284, the white level 16384 less the
         // black.
         c.Black = 100;
         c.ChannelMultipliers[0] = 2;
         c.ChannelMultipliers[2] = 1.5f;
       },
       {1100, 600, 20000},
       {2000, 500, 16284}},
      {"zero stays zero", [](TRawContext& c) { c.ChannelMultipliers[0] = 3; }, {0, 10, 0}, {0, 10, 0}},
      {"scales without a matrix",
       [](TRawContext& c) {
         c.RedScale = 2;
         c.BlueScale = 0.5f;
       },
       {100, 100, 100},
       {200, 100, 50}},
      {"scales leave a matrix camera alone",
       [](TRawContext& c) {
         // Same scales as the case before; UseMatrix alone makes them have no effect.
         c.UseMatrix = true;
         c.RedScale = 2;
         c.BlueScale = 0.5f;
       },
       {100, 100, 100},
       {100, 100, 100}},
      {"camera white balance from the camera's multipliers",
       [](TRawContext& c) {
         c.UseCameraWB = true;
         c.CameraRed = 2;
         c.CameraBlue = 3;
       },
       {100, 100, 100},
       {200, 100, 300}},
      {"camera white balance with CameraRed -1 is automatic",
       [](TRawContext& c) {
         // CameraRed of -1 means the file gave no multipliers. Each channel is then raised to the
         // strongest one's mean, 400: the factors are 4, 2 and 1.
         c.UseCameraWB = true;
         c.CameraRed = -1;
       },
       {100, 200, 400},
       {400, 400, 400}},
      {"camera white balance from the white sample's means per filter colour",
       [](TRawContext& c) {
         c.UseCameraWB = true;
         c.CameraRed = 5;  // the sample wins over the camera's multipliers
         c.CameraBlue = 5;
         c.FilterPattern = 0x94949494;
         // The filter pattern sorts the 8 x 8 sample into colours with means 200, 100 and 50. The
         // strongest mean over each gives factors of 1, 2 and 4, and with them 100 becomes 100,
         // 200 and 400.
         const int16_t level[3] = {200, 100, 50};
         for (int r = 0; r < 8; ++r)
           for (int col = 0; col < 8; ++col) c.WhiteSample[r][col] = level[c.FilterColor(r, col)];
       },
       {100, 100, 100},
       {100, 200, 400}},
      {"automatic white balance skips values near the white level",
       [](TRawContext& c) {
         // Red at 950 is too close to the white level of 1000 to count as a sample, so it keeps
         // its factor of 1. The strongest remaining mean is green's 200, which doubles blue.
         c.UseAutoWB = true;
         c.WhiteLevel = 1000;
       },
       {950, 200, 100},
       {950, 200, 200}},
      {"channels without samples keep their multiplier",
       [](TRawContext& c) {
         // Red is left out as near white and blue as zero. Green is the one channel measured and
         // is its own maximum, so nothing changes.
         c.UseAutoWB = true;
         c.WhiteLevel = 1000;
       },
       {950, 200, 0},
       {950, 200, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TRawContext c(in);
    c.Width = c.IWidth = c.Height = c.IHeight = 1;
    c.Image.assign(1, {k.in[0], k.in[1], k.in[2], 0});
    // The setup runs after the pixel is filled in and before scaling, so a case may change
    // whatever it likes on the context.
    k.setup(c);
    ScaleChannels(c);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(c.Image[0][size_t(j)], k.out[j]) << j;
  }
}

TEST(CameraRaw, WhitePointAndToneTable) {
  Bytes none;
  TIEMemStream mem(none.data(), 0);
  TRawStream in(mem);
  // Runs conversion and output on a 10 x 10 blue field and returns a pixel from the middle.
  // ConvertToRgb has to come first: WriteRawOutput derives the white point from the brightnesses
  // of the converted picture.
  auto run = [&](const std::string& make, bool oneBright) {
    TRawContext c(in);
    Grid(c, 10, 10, 0);
    c.Make = make;
    c.Brightness = 0.5f;
    c.WhiteLevel = 65535;
    // Blue 1600 gives a brightness of 800; one pixel may be brighter.
    for (auto& px : c.Image) px = {0, 0, 1600, 0};
    // Both special pixels lie away from (5, 5), the one read back, so they act on it through the
    // white point alone.
    if (oneBright) c.Image[99] = {0, 0, 3200, 0};
    c.Image[0] = {0, 0, 0, 0};
    ConvertToRgb(c);
    TIEBitmap out;
    WriteRawOutput(c, out, false);
    return out.ReadRGBAt(5, 5);
  };
  // 98 pixels at brightness 800: the white point is 1600, twice the
  // brightness, where the tone factor is exactly Brightness x 442 / 1600.
  EXPECT_NEAR(run("Creative", false).b, 221, 1);
  EXPECT_EQ(run("Creative", false).r, 0);
  // One pixel of 100 is within the top 1 % of other makers, but above the
  // top 0.5 % that Fuji pictures keep: their white point moves up.
  EXPECT_NEAR(run("Creative", true).b, 221, 1);
  // 1600 x 2^0.4 x 0.5 x 442 / 3200
  EXPECT_NEAR(run("FUJIFILM", true).b, 145, 1);

  // A camera whose rows are stored at half height: every row is written twice.
  TRawContext tall(in);
  Grid(tall, 3, 2, 0);
  tall.YMag = 2;
  tall.WhiteLevel = 65535;
  // The two source rows hold different values, so the check that output rows 1 and 2 differ rules
  // out one source row having been written four times.
  for (size_t i = 0; i < tall.Image.size(); ++i) tall.Image[i] = {uint16_t(300 * i), 900, uint16_t(100 * i), 0};
  ConvertToRgb(tall);
  TIEBitmap twice;
  WriteRawOutput(tall, twice, false);
  ASSERT_EQ(twice.Width(), 3);
  ASSERT_EQ(twice.Height(), 4);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(twice.ReadRGBAt(x, 0), twice.ReadRGBAt(x, 1));
    EXPECT_EQ(twice.ReadRGBAt(x, 2), twice.ReadRGBAt(x, 3));
  }
  EXPECT_NE(twice.ReadRGBAt(2, 1), twice.ReadRGBAt(2, 2));

  TRawContext dark(in);
  Grid(dark, 2, 1, 0);
  // The lit pixel gives the picture a brightness to work with, while the zero one beside it must
  // come out black.
  dark.Image[1] = {0, 0, 1600, 0};
  ConvertToRgb(dark);
  TIEBitmap out;
  WriteRawOutput(dark, out, false);
  EXPECT_EQ(out.ReadRGBAt(0, 0), TRGB{});
}

TEST(CameraRaw, UnpackedShiftsLeftForNegativeShifts) {
  Bytes file = {0x0F, 0xFF, 0x00, 0x01};
  TIEMemStream mem(file.data(), int64_t(file.size()));
  TRawStream in(mem);
  TRawContext c(in);
  Grid(c, 2, 1, 0x94949494);
  // Grid does not set the stored row length; 2 means the rows have no padding after their two
  // words.
  c.RawWidth = 2;
  c.LoaderArgs[0] = 0x4D4D;
  c.LoaderArgs[1] = -4;
  unpacked_load_raw(c);
  // 0x0FFF shifted left by 4 is 0xFFF0 = 65520, which fits exactly in 16 bits; the second word, 1,
  // becomes 16. The columns alternate red and green, hence channels 0 and 1.
  EXPECT_EQ(c.Image[0][0], 65520);
  EXPECT_EQ(c.Image[1][1], 16);
}

// A 2 x 2 picture leaves no room for the turned layout, so it must come back in its own size.
TEST(CameraRaw, RotateFujiLayoutKeepsTinyPictures) {
  TIEBitmap b(2, 2, ie24RGB);
  b.Fill(0x123456);
  RotateFujiLayout(b);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Height(), 2);
}

// An 8 x 6 picture whose first row is lit from column 2 to 6 turns into
// 2 x 6 columns and 2 x (8 - 2) - 4 rows; the 48-bit form gives the same
// picture in words.
TEST(CameraRaw, RotateFujiLayoutTurnsTheDiagonal) {
  TIEBitmap b8(8, 6, ie24RGB), b16(8, 6, ieRGB48);
  for (int r = 0; r < 6; ++r)
    for (int f = 0; f < 8; ++f) {
      const int i = r * 8 + f + 1;
      // i runs from 1 to 48, so red stays within 192 and green does not fall below 8. Multiplying
      // by 5 modulo 49 scrambles blue without repeating a value, so no two lit pixels are alike
      // and a wrong source position is visible.
      TRGB p{uint8_t(4 * i), uint8_t(200 - 4 * i), uint8_t(4 * ((i * 5) % 49))};
      if (r == 0 && (f < 2 || f == 7)) p = {};
      std::memcpy(b8.Scanline(r) + 3 * f, &p, 3);
      // Multiplying by 257 spreads 8 bits over 16, so both bitmaps hold the same picture and can
      // be compared after the turn.
      const TRGB48 w{uint16_t(p.r * 257), uint16_t(p.g * 257), uint16_t(p.b * 257)};
      std::memcpy(b16.Scanline(r) + 6 * f, &w, 6);
    }
  // These are read before the turn because RotateFujiLayout replaces the bitmap's contents.
  const TRGB corner = b8.ReadRGBAt(6, 0), inner = b8.ReadRGBAt(3, 1);
  RotateFujiLayout(b8);
  RotateFujiLayout(b16);
  ASSERT_EQ(b8.PixelFormat(), ie24RGB);
  ASSERT_EQ(b8.Width(), 12);
  ASSERT_EQ(b8.Height(), 8);
  ASSERT_EQ(b16.PixelFormat(), ieRGB48);
  ASSERT_EQ(b16.Width(), 12);
  ASSERT_EQ(b16.Height(), 8);
  // Source (row 0, column 6) lands in row 5 - 1, column 2 x 5 + 1; source
  // (1, 3) in row 3 - 1, column 2 x 3 + 1.
  EXPECT_EQ(b8.ReadRGBAt(11, 4), corner);
  EXPECT_EQ(b8.ReadRGBAt(7, 2), inner);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      const TRGB p = b8.ReadRGBAt(x, y);
      EXPECT_EQ(b16.ReadRGB48At(x, y), (TRGB48{uint16_t(p.r * 257), uint16_t(p.g * 257), uint16_t(p.b * 257)}))
          << x << "," << y;
    }
}

// The files contradict themselves or point back at themselves. What is tested is that detection
// and decoding return at all, or throw the library's Exception; another exception type would fail
// the test.
TEST(CameraRaw, HostileContainersEndQuickly) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    // A directory that names itself as the next one.
    TiffWriter t;
    t.Num(271, 0);
    // The directory itself starts at 8, so following the link leads straight back to it.
    t.NextIfd = 8;
    cases.push_back({"TIFF directory loop", t.Build()});
  }
  {
    // Tag 330 with four billion sub-directories.
    cases.push_back({"huge SubIFD count", TiffWriter().Text(271, "Leaf").Num(330, 8, 4, 0xFFFFFFFF).Build()});
  }
  {
    // A CIFF heap whose record is a sub-heap that is the heap itself.
    Bytes b(64, 0);
    b[0] = 'I';
    b[1] = 'I';
    Put32(b, 2, 26);
    std::memcpy(b.data() + 6, "HEAPCCDR", 8);
    // heap at 26, length 38: table at offset 0 of it, one record 0x300A.
    Put16(b, 26, 1);
    Put16(b, 28, 0x300A);
    // Length 38 and offset 0 describe the parent heap exactly (64 - 26 = 38), so descending into
    // the record does not make the range any smaller.
    Put32(b, 30, 38);
    Put32(b, 34, 0);
    Put32(b, 60, 0);
    cases.push_back({"CIFF heap inside itself", b});
  }
  cases.push_back({"Rollei header without its end", [] {
                     // The header's lines are looked for up to an EOHD line; here 291 letters
                     // follow the signature without a line break or an end mark.
                     Bytes b(300, 'a');
                     std::memcpy(b.data(), "DSC-Image", 9);
                     return b;
                   }()});
  {
    Bytes b(300, 0);
    std::memcpy(b.data(), "FOVb", 4);
    Put32(b, 296, 100);
    // The bytes of "CAMF" as a little-endian word, so the entry is accepted and its offset of 250
    // gets followed.
    Put32(b, 100, 0x464D4143);
    Put32(b, 104, 250);  // properties behind the directory
    cases.push_back({"Foveon properties in the wrong place", b});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TIEMemStream s(k.bytes.data(), int64_t(k.bytes.size()));
    try {
      (void)IsRawStream(s);
      Decode d;
      d.Run(k.bytes);
    } catch (const Exception& e) {
      // rfind with position 0 asks whether the message starts with ": ".
      EXPECT_EQ(std::string(e.Message).rfind(": ", 0), 0u) << e.Message;
    }
  }
}

TEST(CameraRaw, LoadOperationsAndDetection) {
  IERegisterCameraRawFormat();
  const Bytes file = PcCamFile(90);
  TIEMemStream s(file.data(), int64_t(file.size()));
  // The same stream is loaded below without a seek in between.
  EXPECT_EQ(DetectStreamFormat(s), ioftCameraRaw);
  TDudarEzIO io;
  TIEBitmap bitmap;
  io.AttachBitmap(&bitmap);
  io.LoadFromStream(s);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, ioftCameraRaw);
  EXPECT_EQ(bitmap.Width(), 1022);
  // Takes the process-wide registration back for the tests that follow. The checks above are
  // EXPECTs, so a failed one still gets here.
  IEUnregisterFormatOps(ioftCameraRaw);
  IESetDetectTest(idsCameraRaw, nullptr);
}

// A format registered at run time in place of the built-in entry, taking the
// extension "RAW", reads what the camera RAW loaders are handed, by file and
// by stream.
TEST(CameraRaw, ARunTimeFormatTakingTheRawExtensionReadsInstead) {
  IERegisterCameraRawFormat();
  // With the built-in entry gone, a request for ioftCameraRaw has to find its reader through the
  // RAW extension.
  UnregisterFormatEntry(ioftCameraRaw);
  int reads = 0;
  auto info = std::make_unique<TIEFileFormatInfo>();
  info->FormatType = 100;
  info->Extensions = "RAW";
  // Captures reads by reference, so the entry must be gone from the registry before this test
  // returns; FreeFormatRegistry below sees to that. Previews are not counted.
  info->ReadProc = [&](TStream&, TIEBitmap& b, TIOParamsVals&, bool preview, TIOProgressRecord&) {
    if (!preview) ++reads;
    b.Allocate(3, 2, ie24RGB);
  };
  RegisterFormatEntry(std::move(info));
  const Bytes file = PcCamFile(90);
  TempDir dir;
  const std::string path = dir.Write("a.raw", std::string(file.begin(), file.end()));
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "stream");
    TDudarEzIO io;
    TIEMemStream s(file.data(), int64_t(file.size()));
    if (fromFile)
      io.LoadFromFileFormat(ioftCameraRaw, path);
    else
      io.LoadFromStreamFormat(ioftCameraRaw, s);
    EXPECT_FALSE(io.Aborting());
    // The load asked for ioftCameraRaw, but the parameters carry the type of the entry that did
    // the reading.
    EXPECT_EQ(io.Params().FileType, 100);
    EXPECT_EQ(io.GetIEBitmap()->Width(), 3);
  }
  // One full read through the file and one through the stream; a reader called twice for one load
  // would show here.
  EXPECT_EQ(reads, 2);
  FreeFormatRegistry();  // the built-in entries again
  TDudarEzIO io;
  TIEMemStream s(file.data(), int64_t(file.size()));
  io.LoadFromStreamFormat(ioftCameraRaw, s);
  EXPECT_EQ(io.Params().FileType, ioftCameraRaw);
  EXPECT_EQ(io.GetIEBitmap()->Width(), 1022);
  IEUnregisterFormatOps(ioftCameraRaw);
  IESetDetectTest(idsCameraRaw, nullptr);
}

// Replays stored inputs through detection and a full decode. Refusal is a fine outcome, and so is
// an Exception whose message starts with ": ".
TEST(CameraRaw, FuzzFindings) {
  for (const auto& path : FuzzFixtures("camera_raw")) {
    SCOPED_TRACE(path.string());
    TFileStream f(path.string(), fmOpenRead);
    std::vector<uint8_t> bytes(size_t(f.Size()));
    // An empty vector may have no buffer, so a file of length zero is not read but is still
    // decoded.
    if (!bytes.empty()) f.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    TIEMemStream s(bytes.data(), int64_t(bytes.size()));
    (void)IsRawStream(s);
    Decode d;
    try {
      d.Run(bytes);
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.Message).rfind(": ", 0), 0u) << e.Message;
    }
  }
}

}  // namespace

// What each container gives besides the names: sizes, data position,
// orientation, time, curve and the camera's white balance, each file laid
// out by hand.
TEST(CameraRaw, ContainerValues) {
  // The defaults are what a container gives when it says nothing: no rotation, no time, a white
  // balance of 0 and no curve.
  struct Want {
    std::string make, model;
    int64_t dataOffset;
    int32_t rawWidth, rawHeight, flip = 0, timestamp = 0;
    float red = 0, blue = 0;
    int64_t curveOffset = 0;
    int32_t curveLength = 0;
  };
  // An IFD of (tag, type, count, value) at `at`, ended by a zero link.
  auto ifd = [](Bytes& b, size_t at, std::initializer_list<std::array<uint32_t, 4>> entries, bool big) {
    Put16(b, at, uint16_t(entries.size()), big);
    size_t p = at + 2;
    for (const auto& e : entries) {
      Put16(b, p, uint16_t(e[0]), big);
      Put16(b, p + 2, uint16_t(e[1]), big);
      Put32(b, p + 4, e[2], big);
      // A TIFF value shorter than four bytes sits at the front of its field, so one or two SHORTs
      // have to be written as 16 bits. In big-endian order a 32-bit write would put the number in
      // the last two bytes.
      if (e[1] == 3 && e[2] < 3) Put16(b, p + 8, uint16_t(e[3]), big);
      else Put32(b, p + 8, e[3], big);
      p += 12;
    }
    Put32(b, p, 0, big);
  };
  // A CIFF heap with names, sizes, rotation, time and white balance records;
  // without its index record the white balance index stays -1.
  auto ciff = [](bool withWbi) {
    const size_t h = 26;
    Bytes b(h + 466, 0);
    std::memcpy(b.data(), "II", 2);
    Put32(b, 2, uint32_t(h));
    std::memcpy(b.data() + 6, "HEAPCCDR", 8);
    PutText(b, h, "Canon");
    PutText(b, h + 6, "Canon PowerShot S30");
    // Record offsets count from h: the size record at 128 holds the width at +2 and the height at
    // +4. The rotation record at 144 holds 270 degrees at +12, which is expected as Flip 5.
    Put16(b, h + 128 + 2, 2000);
    Put16(b, h + 128 + 4, 1500);
    Put32(b, h + 144 + 12, 270);
    Put32(b, h + 176, 123456789);
    // With index 2 the four words from +104 apply: red is 512 / 256 = 2 and blue 300 / 100 = 3.
    Put16(b, h + 192 + 14, 2);  // wbi 2: the third step of 8 bytes
    for (const auto& [at, v] : {std::pair{104, 256}, {106, 512}, {108, 300}, {110, 100}})
      Put16(b, h + 224 + at, uint16_t(v));
    // At +80, where an index past 5 reads: red 300 / 100, blue 50 / 100.
    for (const auto& [at, v] : {std::pair{80, 100}, {82, 300}, {84, 50}, {86, 100}})
      Put16(b, h + 224 + at, uint16_t(v));
    // Type, length and offset from the heap's start. Without the index record its type is written
    // as 0 while its bytes stay in place, so the two files differ in that one number.
    const std::array<uint32_t, 3> records[] = {{0x080A, 64, 0},  {0x1031, 8, 128},
                                               {0x1810, 16, 144}, {0x180E, 4, 176},
                                               {withWbi ? 0x102Au : 0u, 16, 192}, {0x0032, 112, 224}};
    Put16(b, h + 400, 6);
    for (size_t i = 0; i < 6; ++i) {
      Put16(b, h + 402 + 10 * i, uint16_t(records[i][0]));
      Put32(b, h + 404 + 10 * i, records[i][1]);
      Put32(b, h + 408 + 10 * i, records[i][2]);
    }
    // The closing word says the table is at 400. Its count and six 10-byte records end at 462,
    // exactly where this word stands, so another record would need a longer heap.
    Put32(b, h + 462, 400);
    return b;
  };
  // A NIKON TIFF whose maker note (at 400, its own TIFF header at 410) holds
  // a curve tag and a white balance tag with values for each model's place.
  // Without a raw size the make is cleared: the values are what is tested.
  auto nikon = [&](const std::string& model) {
    Bytes b(700, 0);
    std::memcpy(b.data(), "II*\0", 4);
    Put32(b, 4, 8);
    PutText(b, 200, "NIKON");
    PutText(b, 264, model);
    // The main directory leads to the EXIF directory at 100 through tag 34665, and that one to the
    // maker note at 400 through tag 37500.
    ifd(b, 8, {{271, 2, 6, 200}, {272, 2, uint32_t(model.size() + 1), 264}, {34665, 4, 1, 100}}, false);
    ifd(b, 100, {{37500, 7, 64, 400}}, false);
    std::memcpy(b.data() + 400, "Nikon\0\x02\x10\0\0", 10);
    std::memcpy(b.data() + 410, "MM\0*\0\0\0\x08", 8);
    // The inner directory is big-endian although the outer file is little-endian, and its offsets
    // count from 410: the curve lies at 510 and the white balance at 610. The expected curve
    // offset, 410 + 100 + 2112 = 2622, is past the end of this file; it is recorded, not read.
    ifd(b, 418, {{140, 7, 4, 100}, {151, 7, 80, 200}}, true);
    const size_t wb = 410 + 200;
    // The D2H gives 400 / 200 = 2 and 300 / 100 = 3, the D70 600 / 300 and 900 / 300. The D100 has
    // two values in units of 1/256: 1024 is 4 and 1280 is 5.
    for (const auto& [at, v] : {std::pair{10, 400}, {12, 200}, {14, 100}, {16, 300},  // D2H
                                {20, 600}, {22, 300}, {24, 900}, {26, 300},            // D70
                                {72, 1024}, {74, 1280}})                               // D100
      Put16(b, wb + at, uint16_t(v), true);
    return b;
  };
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    Want want;
  };
  const Case cases[] = {
      {"phase one: sizes behind a skip the header gives",
       [] {
         Bytes b(256, 0);
         std::memcpy(b.data() + 4, "MMMMRawT", 8);
         Put32(b, 12, 20, true);  // skip 20 + 136 from 16
         // 16 + 156 = 172 is the width's place; the height follows 16 bytes later, at 188.
         Put32(b, 172, 1234, true);
         Put32(b, 188, 567, true);
         return b;
       },
       {"Phase One", "", 4, 1234, 567}},
      {"minolta: header sizes and the white balance behind two skips",
       [&] {
         Bytes b(128, 0);
         std::memcpy(b.data(), "\0MRM", 4);
         // The sensor data start 8 bytes past the stored 1000, hence 1008. The height is stored
         // before the width. Of the four words at 66, red is 512 / 256 = 2 and blue 384 / 128 = 3.
         Put32(b, 4, 1000, true);
         Put32(b, 12, 10, true);  // 16 + 10 + 4 = 30
         Put16(b, 24, 300, true);
         Put16(b, 26, 400, true);
         Put32(b, 30, 20, true);  // 34 + 20 + 12 = 66
         std::memcpy(b.data() + 48, "MM\0*\0\0\0\0", 8);
         for (const auto& [at, v] : {std::pair{66, 512}, {68, 256}, {70, 128}, {72, 384}}) Put16(b, at, uint16_t(v), true);
         return b;
       },
       {"", "", 1008, 400, 300, 0, 0, 2.0f, 3.0f}},
      {"nucore BMQ: the 2597 columns of a B model",
       [] {
         Bytes b(64, 0);
         b[0] = 'B', b[1] = 'M';
         Put32(b, 10, 8192);
         // The stored width of 2597 is expected back as 2598.
         Put32(b, 18, 2597);
         Put32(b, 22, 100);
         Put32(b, 38, 2834);
         Put32(b, 42, 2834);
         return b;
       },
       {"Nucore", "BMQ", 8192, 2598, 100}},
      {"rollei: the thumbnail lies before the data",
       [] {
         // HDR gives a header of 100 bytes and TX and TY a thumbnail of 4 x 3 pixels with two
         // bytes each, so the data begin at 100 + 24 = 124.
         const std::string text = "DSC-Image\nHDR=100\nX  =16\nY  =8\nTX =4\nTY =3\nEOHD\n";
         Bytes b(text.begin(), text.end());
         b.resize(256);
         return b;
       },
       {"Rollei", "d530flex", 124, 16, 8}},
      {"CIFF: sizes, rotation, time and the white balance of the wbi", [&] { return ciff(true); },
       {"Canon", "Canon PowerShot S30", 26, 2000, 1500, 5, 123456789, 2.0f, 3.0f}},
      {"CIFF without the wbi: the white balance of an index past 5", [&] { return ciff(false); },
       {"Canon", "Canon PowerShot S30", 26, 2000, 1500, 5, 123456789, 3.0f, 0.5f}},

      {"TIFF: multipliers, orientation, curve and the Leaf data position",
       [&] {
         Bytes b = {'I', 'I', 42, 0};
         Put32(b, 4, 8);
         // Tags 17 and 18 hold the multipliers in units of 1/256, so 512 is 2 and 768 is 3.
         // Orientation 8 becomes Flip 5. The curve's length is the count of tag 291 and its
         // position the tag's value.
         ifd(b, 8,
             {{17, 3, 1, 512}, {18, 3, 1, 768}, {256, 4, 1, 100}, {257, 4, 1, 50}, {274, 3, 1, 8},
              {291, 4, 4096, 1000}, {324, 4, 1, 777}},
             false);
         return b;
       },
       {"Leaf", "", 777, 100, 50, 5, 0, 2.0f, 3.0f, 1000, 4096}},
      {"TIFF: a raw sub-directory with a strip table",
       [&] {
         Bytes b = {'I', 'I', 42, 0};
         Put32(b, 4, 8);
         ifd(b, 8, {{330, 4, 1, 64}}, false);
         ifd(b, 64, {{256, 4, 1, 640}, {257, 4, 1, 480}, {273, 4, 2, 200}, {291, 4, 300, 900}}, false);
         // Tag 273 has a count of 2, so its value 200 is the place of a table; the data position
         // is the table's first number.
         Put32(b, 200, 4321);
         b.resize(256);
         return b;
       },
       {"", "", 4321, 640, 480, 0, 0, 0, 0, 900, 300}},
      {"Nikon maker note: D70 white balance and curve at offsets from its own header",
       [&] { return nikon("NIKON D70"); }, {"", "NIKON D70", 0, 0, 0, 0, 0, 2.0f, 3.0f, 410 + 100 + 2112}},
      {"Nikon maker note: D2H white balance, blue as d / c", [&] { return nikon("NIKON D2H"); },
       {"", "NIKON D2H", 0, 0, 0, 0, 0, 2.0f, 3.0f, 410 + 100 + 2112}},
      {"Nikon maker note: the D100 is named with its trailing blank", [&] { return nikon("NIKON D100 "); },
       {"", "NIKON D100 ", 0, 0, 0, 0, 0, 4.0f, 5.0f, 410 + 100 + 2112}},
      {"Nikon maker note: other models read no white balance", [&] { return nikon("NIKON D100"); },
       {"", "NIKON D100", 0, 0, 0, 0, 0, 0, 0, 410 + 100 + 2112}},
      {"Olympus maker note: short values, and the strip of the main directory",
       [&] {
         Bytes b(500, 0);
         std::memcpy(b.data(), "II*\0", 4);
         Put32(b, 4, 8);
         PutText(b, 200, "OLYMPUS OPTICAL CO.,LTD");
         ifd(b, 8, {{256, 4, 1, 320}, {257, 4, 1, 241}, {271, 2, 24, 200}, {273, 4, 1, 300}, {34665, 4, 1, 100}},
             false);
         // Although tag 273 has a count of 1 here, the expected data position is the number stored
         // at 300, not 300 itself. The odd height of 241 comes back as 242.
         Put32(b, 300, 5555);
         ifd(b, 100, {{37500, 7, 64, 400}}, false);
         std::memcpy(b.data() + 400, "OLYMP\0\x01\0", 8);
         // With a count of 4, the helper writes these as 32-bit words; in little-endian order
         // their first two bytes still read as 512 and 768, or 2 and 3 in units of 1/256.
         ifd(b, 408, {{4119, 3, 4, 512}, {4120, 3, 4, 768}}, false);
         return b;
       },
       {"OLYMPUS", "", 5555, 320, 242, 0, 0, 2.0f, 3.0f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes file = k.make();
    TIEMemStream mem(file.data(), int64_t(file.size()));
    TRawStream in(mem);
    TRawContext c(in);
    // Only the container is parsed, since the camera rules that IdentifyCamera applies afterwards
    // could replace the sizes and names under test.
    ParseRawContainer(c);
    const Want& w = k.want;
    EXPECT_EQ(c.Make, w.make);
    EXPECT_EQ(c.Model, w.model);
    EXPECT_EQ(c.DataOffset, w.dataOffset);
    EXPECT_EQ(c.RawWidth, w.rawWidth);
    EXPECT_EQ(c.RawHeight, w.rawHeight);
    EXPECT_EQ(c.Flip, w.flip);
    EXPECT_EQ(c.Timestamp, w.timestamp);
    EXPECT_FLOAT_EQ(c.CameraRed, w.red);
    EXPECT_FLOAT_EQ(c.CameraBlue, w.blue);
    EXPECT_EQ(c.CurveOffset, w.curveOffset);
    EXPECT_EQ(c.CurveLength, w.curveLength);
  }
}
