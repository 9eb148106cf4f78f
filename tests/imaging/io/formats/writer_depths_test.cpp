// Every writer takes any picture with any depth setting: it writes what the
// format can hold nearest to the setting, a file its reader takes back at the
// picture's size, or it fails with a reason. Never a file no reader opens,
// never a failure reported as success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "platform/classes.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/unicode/temp_dir.h"

namespace {

constexpr int32_t kWidth = 13, kHeight = 7;

TRGB Colour(int32_t x, int32_t y) {
  return TRGB{uint8_t(x * 19), uint8_t(200 - y * 23), uint8_t((x + y) * 11)};
}

// A picture of the given pixel format; `alpha` adds a channel that is not
// opaque everywhere.
void Fill(TIEBitmap& b, TIEBitmapPixelFormat format, bool alpha) {
  TIEBitmap colour;
  colour.Allocate(kWidth, kHeight, ie24RGB);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) colour.WriteRGBAt(x, y, Colour(x, y));
  b.Assign(&colour);
  b.SetPixelFormat(format);
  if (alpha)
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) b.GetAlphaBitmap()->WriteByteAt(x, y, x < 4 ? 0 : 255);
}

class WriterDepths : public testing::Test {
protected:
  void SetUp() override {
    IERegisterFormatFilters();
    GifLzwDecodeProc = GifLzwDecode;
    GifLzwEncodeProc = GifLzwEncode;
  }
  void TearDown() override {
    GifLzwDecodeProc = decode_;
    GifLzwEncodeProc = encode_;
  }

private:
  TGifLzwDecodeProc decode_ = GifLzwDecodeProc;
  TGifLzwEncodeProc encode_ = GifLzwEncodeProc;
};

TEST_F(WriterDepths, EveryPictureAndSettingGivesAReadableFileOrAReason) {
  const std::pair<TIOFileType, const char*> formats[] = {
      {ioftPcx, "PCX"}, {ioftTga, "Targa"}, {ioftBmp, "BMP"}, {ioftGif, "GIF"}, {ioftTiff, "TIFF"}};
  const std::pair<TIEBitmapPixelFormat, bool> pictures[] = {
      {ie1g, false}, {ie8g, false}, {ie8p, false}, {ie24RGB, false}, {ie24RGB, true}, {ieRGB48, false}};
  const std::pair<int32_t, int32_t> settings[] = {{1, 1}, {4, 1}, {8, 1}, {8, 3}, {8, 4}, {16, 1}, {16, 3}};
  for (const auto& [type, name] : formats)
    for (const auto& [format, alpha] : pictures)
      for (const auto& [bits, samples] : settings) {
        SCOPED_TRACE(testing::Message() << name << ", pixel format " << int(format) << (alpha ? " with alpha" : "")
                                        << ", " << bits << " x " << samples);
        TDudarEzIO io;
        Fill(*io.GetIEBitmap(), format, alpha);
        io.Params().BitsPerSample = bits;
        io.Params().SamplesPerPixel = samples;
        TMemoryStream s;
        io.SaveToStreamFormat(type, s);
        if (io.Aborting()) {
          EXPECT_FALSE(io.GetAbortReason().empty());
          continue;
        }
        ASSERT_GT(s.Size(), 0);
        s.SetPosition(0);
        TDudarEzIO back;
        back.LoadFromStreamFormat(type, s);
        ASSERT_FALSE(back.Aborting()) << back.GetAbortReason();
        EXPECT_EQ(back.GetIEBitmap()->Width(), kWidth);
        EXPECT_EQ(back.GetIEBitmap()->Height(), kHeight);
      }
}

// A picture with transparency at the PCX default depth (8 bits by 4
// samples, as a PNG source leaves it) is written as 24-bit colour.
TEST_F(WriterDepths, PcxOfAPictureWithAlphaKeepsItsColours) {
  TDudarEzIO io;
  Fill(*io.GetIEBitmap(), ie24RGB, true);
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 4;
  TMemoryStream s;
  io.SaveToStreamFormat(ioftPcx, s);
  ASSERT_FALSE(io.Aborting());
  s.SetPosition(0);
  TDudarEzIO back;
  back.LoadFromStreamFormat(ioftPcx, s);
  ASSERT_FALSE(back.Aborting());
  EXPECT_EQ(back.Params().BitsPerSample * back.Params().SamplesPerPixel, 24);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) ASSERT_EQ(back.GetIEBitmap()->ReadRGBAt(x, y), Colour(x, y)) << x << "," << y;

  // A picture too wide for 16-bit sizes is refused, and nothing is written.
  TDudarEzIO wide;
  wide.GetIEBitmap()->Allocate(70000, 1, ie24RGB);
  TMemoryStream none;
  wide.SaveToStreamFormat(ioftPcx, none);
  EXPECT_TRUE(wide.Aborting());
  EXPECT_EQ(wide.GetAbortReason().rfind("PCX: ", 0), 0u) << wide.GetAbortReason();
  EXPECT_EQ(none.Size(), 0);
}

// A picture of two colours of its own, written as a one-bit GIF, keeps them
// (its table is no longer black and white whatever the colours).
TEST_F(WriterDepths, TwoColoursAtOneBitKeepTheirColours) {
  for (TIOFileType type : {ioftGif}) {
    TDudarEzIO io;
    io.GetIEBitmap()->Allocate(kWidth, kHeight, ie24RGB);
    const TRGB red{0, 0, 255}, white{255, 255, 255};
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) io.GetIEBitmap()->WriteRGBAt(x, y, (x + y) % 3 ? red : white);
    io.Params().BitsPerSample = 1;
    io.Params().SamplesPerPixel = 1;
    TMemoryStream s;
    io.SaveToStreamFormat(type, s);
    ASSERT_FALSE(io.Aborting()) << int(type);
    s.SetPosition(0);
    TDudarEzIO back;
    back.LoadFromStreamFormat(type, s);
    ASSERT_FALSE(back.Aborting()) << int(type);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        ASSERT_EQ(back.GetIEBitmap()->ReadColorAt(x, y), (x + y) % 3 ? red : white) << int(type) << " " << x << "," << y;
  }
}

// A grey picture written at one bit (a black and white source that a resize
// or a mark made grey) is black where it is darker than middle grey and white
// elsewhere, in every writer, as other programs read the files: near-white
// stays white, dark green black, and nothing is dithered.
TEST_F(WriterDepths, GreyPicturesAtOneBitAreBlackAndWhiteByLightness) {
  if (!extools::Have("convert") || !extools::Run("/usr/bin/python3 -c 'import PIL'"))
    GTEST_SKIP() << "ImageMagick or Pillow not installed";
  const TRGB colours[] = {{255, 255, 255}, {254, 254, 254}, {200, 200, 200}, {160, 160, 160}, {129, 129, 129},
                          {127, 127, 127}, {90, 90, 90},    {40, 40, 40},    {1, 1, 1},       {0, 0, 0},
                          {4, 41, 9},      {200, 240, 255}, {243, 243, 243}};
  const bool white[] = {true, true, true, true, true, false, false, false, false, false, false, true, true};
  constexpr int32_t n = sizeof colours / sizeof colours[0], band = 3, w = n * band, h = 9;
  TempDir dir;
  const std::pair<TIOFileType, const char*> formats[] = {
      {ioftPng, "png"}, {ioftBmp, "bmp"}, {ioftTiff, "tif"}, {ioftPcx, "pcx"}, {ioftTga, "tga"}, {ioftGif, "gif"}};
  for (const auto& [type, ext] : formats) {
    SCOPED_TRACE(ext);
    TDudarEzIO io;
    io.GetIEBitmap()->Allocate(w, h, ie24RGB);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) io.GetIEBitmap()->WriteRGBAt(x, y, colours[x / band]);
    io.Params().BitsPerSample = 1;
    io.Params().SamplesPerPixel = 1;
    const std::string file = dir.File(std::string("bw.") + ext);
    {
      TFileStream out(file, fmCreate);
      io.SaveToStreamFormat(type, out);
    }
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    // ImageMagick takes a set bit of a one-bit PCX as black whatever its
    // palette says, and reads no one-bit Targa; Pillow reads both.
    const std::vector<uint8_t> rgb =
        type == ioftPcx || type == ioftTga ? extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                           "sys.stdout.buffer.write(Image.open('" + file + "').convert('RGB').tobytes())\"")
                        : extools::MagickRgb(file);
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
        const int want = white[x / band] ? 255 : 0;
        ASSERT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({want, want, want})) << x << "," << y;
      }
  }
}

// A picture asked for at one bit keeps its own colours in every writer: two
// colours other than black and white go through the writer's palette, or the
// file is written at the picture's depth where a one-bit file can only be
// black and white; transparency stays where the format carries it. Checked
// as Pillow decodes the files.
TEST_F(WriterDepths, OneBitPicturesKeepTheirColoursAndTransparency) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow not installed";
  const std::pair<TRGB, TRGB> pairs[] = {{{0, 0, 255}, {255, 0, 0}},       {{0, 0, 0}, {255, 255, 255}},
                                         {{255, 255, 255}, {0, 0, 0}},     {{0, 0, 255}, {0, 0, 255}},
                                         {{64, 64, 64}, {200, 200, 200}},  {{0, 255, 255}, {0, 100, 0}},
                                         {{255, 255, 255}, {255, 255, 255}}};
  struct Format {
    TIOFileType type;
    const char* ext;
    bool carriesAlpha;
  };
  const Format formats[] = {{ioftPng, "png", true},  {ioftGif, "gif", true},  {ioftIco, "ico", true},
                            {ioftTga, "tga", true},  {ioftTiff, "tif", true}, {ioftBmp, "bmp", false},
                            {ioftPcx, "pcx", false}, {ioftPnm, "pnm", false}};
  constexpr int32_t w = 12, h = 6;
  struct Case {
    std::string file;
    const Format* format;
    TRGB left, right;
    bool clear;
  };
  std::vector<Case> cases;
  TempDir dir;
  auto clearAt = [](const Case& c, int32_t x, int32_t y) { return c.clear && y < 2 && x % 4 != 1; };
  for (const Format& format : formats)
    for (const auto& [left, right] : pairs)
      for (const bool clear : {false, true}) {
        Case c{dir.File(std::to_string(cases.size()) + "." + format.ext), &format, left, right, clear};
        SCOPED_TRACE(c.file);
        TDudarEzIO io;
        TIEBitmap& b = *io.GetIEBitmap();
        b.Allocate(w, h, ie24RGB);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            b.WriteRGBAt(x, y, x < w / 2 ? left : right);
            if (clear) b.GetAlphaBitmap()->WriteByteAt(x, y, clearAt(c, x, y) ? 0 : 255);
          }
        io.Params().BitsPerSample = 1;
        io.Params().SamplesPerPixel = 1;
        io.Params().IcoSizes[0] = {w, h};
        io.Params().IcoBitCounts[0] = 1;
        {
          TFileStream out(c.file, fmCreate);
          io.SaveToStreamFormat(format.type, out);
        }
        ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
        cases.push_back(c);
      }
  // One run of Pillow decodes them all.
  std::string files;
  for (const Case& c : cases) files += " '" + c.file + "'";
  const std::vector<uint8_t> rgba = extools::Capture(
      "/usr/bin/python3 -c \"import sys; from PIL import Image\nfor f in sys.argv[1:]: "
      "sys.stdout.buffer.write(Image.open(f).convert('RGBA').tobytes())\"" + files);
  const size_t each = size_t(w) * h * 4;
  ASSERT_EQ(rgba.size(), each * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.format->ext << ", colours " << IERGBToInt(c.left) << " and "
                                    << IERGBToInt(c.right) << (c.clear ? ", transparent corner" : ""));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = rgba.data() + each * i + (size_t(y) * w + x) * 4;
        if (clearAt(c, x, y) && c.format->carriesAlpha) {
          ASSERT_EQ(p[3], 0) << x << "," << y;
          continue;
        }
        const TRGB want = x < w / 2 ? c.left : c.right;
        ASSERT_EQ(std::vector<int>({p[0], p[1], p[2], p[3]}), std::vector<int>({want.r, want.g, want.b, 255}))
            << x << "," << y;
      }
  }
}

// JPEG 2000 at one bit a sample keeps a picture of other colours than black
// and white at eight bits, so its colours survive.
TEST_F(WriterDepths, OneBitJpeg2000OfColoursKeepsThem) {
  if (!extools::Run("/usr/bin/python3 -c 'from PIL import features; assert features.check(\"jpg_2000\")'"))
    GTEST_SKIP() << "Pillow without JPEG 2000";
  const TRGB a{60, 30, 200}, b{250, 120, 10};
  TDudarEzIO io;
  io.GetIEBitmap()->Allocate(kWidth, kHeight, ie24RGB);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) io.GetIEBitmap()->WriteRGBAt(x, y, x < 5 ? a : b);
  io.Params().BitsPerSample = 1;
  io.Params().SamplesPerPixel = 1;
  TempDir dir;
  const std::string file = dir.File("two.jp2");
  {
    TFileStream out(file, fmCreate);
    io.SaveToStreamFormat(ioftJp2, out);
  }
  ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
  const std::vector<uint8_t> rgb = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                                    "sys.stdout.buffer.write(Image.open('" + file +
                                                    "').convert('RGB').tobytes())\"");
  ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint8_t* p = rgb.data() + (size_t(y) * kWidth + x) * 3;
      const TRGB want = x < 5 ? a : b;
      ASSERT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({want.r, want.g, want.b})) << x << "," << y;
    }
}

}  // namespace
