// Every writer takes any picture with any depth setting: it writes what the
// format can hold nearest to the setting, a file its reader takes back at the
// picture's size, or it fails with a reason. Never a file no reader opens,
// never a failure reported as success.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "tests/imaging/io/gif_lzw_hooks_guard.h"
#include "imaging/core/streams.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/formats/pnm_filter.h"
#include "imaging/io/formats/wbmp_filter.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "imaging/io/load_settings.h"
#include "platform/classes.h"
#include "tests/imaging/io/external_tools.h"
#include "tests/imaging/io/tiff_builder.h"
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
  void SetUp() override { IERegisterFormatFilters(); }

private:
  GifLzwHooksGuard gifLzw_;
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

namespace {

// What Pillow decodes from each file, as red-green-blue bytes (16-bit grey
// scaled, not clipped), in one run; where it reads no picture of the size,
// what ImageMagick decodes from the file's first picture.
std::vector<std::vector<uint8_t>> OtherProgramsRgb(const std::vector<std::string>& files, size_t bytes) {
  std::string command =
      "/usr/bin/python3 -c \"import sys, struct\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
      " try:\n  i = Image.open(p)\n"
      "  if i.mode.startswith('I'): i = i.convert('I').point(lambda v: v / 257).convert('L')\n"
      "  d = i.convert('RGB').tobytes()\n except Exception: d = b''\n"
      " sys.stdout.buffer.write(struct.pack('<I', len(d)) + d)\"";
  for (const std::string& f : files) command += " '" + f + "'";
  const std::vector<uint8_t> out = extools::Capture(command + " 2>/dev/null");
  std::vector<std::vector<uint8_t>> rgb;
  for (size_t at = 0; at + 4 <= out.size() && rgb.size() < files.size();) {
    const size_t n = out[at] | out[at + 1] << 8 | out[at + 2] << 16 | size_t(out[at + 3]) << 24;
    at += 4;
    rgb.emplace_back(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(std::min(at + n, out.size())));
    at += n;
  }
  rgb.resize(files.size());
  // Pillow reads one-bit JPEG 2000 samples as 128 and a Lab document's
  // samples as colour: ImageMagick reads those (all in one run where it reads
  // every one), and an indexed document not at all.
  std::vector<size_t> magick;
  std::string many = "convert";
  for (size_t i = 0; i < files.size(); ++i)
    for (const char* ext : {".jp2", ".j2k", ".lab.psd"})
      if (files[i].ends_with(ext)) {
        magick.push_back(i);
        many += " '" + files[i] + "[0]'";
      }
  const std::vector<uint8_t> all = extools::Capture(many + " -depth 8 rgb:- 2>/dev/null");
  for (size_t k = 0; k < magick.size(); ++k) {
    const size_t i = magick[k];
    std::vector<uint8_t> theirs = all.size() == magick.size() * bytes
                                      ? std::vector<uint8_t>(all.begin() + std::ptrdiff_t(k * bytes),
                                                             all.begin() + std::ptrdiff_t((k + 1) * bytes))
                                      : extools::MagickRgb(files[i] + "[0]");
    if (theirs.size() == bytes) rgb[i] = std::move(theirs);
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (rgb[i].size() != bytes) rgb[i] = extools::MagickRgb(files[i] + "[0]");
  return rgb;
}

}  // namespace

// A reader leaves its file's sample fields in the parameters (5-5-5 colour in
// one 16-bit sample, 16-bit colour with alpha, grey and alpha, 12 or 32 bits,
// none at all): every writer takes a picture of every pixel format with
// another file's fields, and other programs read the picture's own colours
// back (to 1 step: 16-bit samples and CMYK round either way).
TEST_F(WriterDepths, AnotherFilesSampleFieldsKeepThePicturesColours) {
  if (!extools::Have("convert") || !extools::Run("/usr/bin/python3 -c 'import PIL'"))
    GTEST_SKIP() << "ImageMagick or Pillow not installed";
  TempDir dir;
  const std::pair<TIOFileType, const char*> writers[] = {
      {ioftPng, "png"}, {ioftBmp, "bmp"}, {ioftTiff, "tif"}, {ioftGif, "gif"}, {ioftPcx, "pcx"},
      {ioftTga, "tga"}, {ioftPnm, "ppm"}, {ioftIco, "ico"}, {ioftJp2, "jp2"}, {ioftJ2k, "j2k"},
      {ioftPsd, "psd"}, {ioftJpeg, "jpg"}};
  const std::pair<TIEBitmapPixelFormat, bool> pictures[] = {
      {ie1g, false},   {ie8p, false},    {ie8g, false},    {ieGray16, false}, {ie24RGB, false},
      {ie24RGB, true}, {ieCMYK, false}, {ieRGB48, false}, {ieCIELab, false}, {ie32f, false}};
  struct Fields {
    int32_t bits, samples;
    uint8_t photometric;  // TIFF's, left by its reader
  };
  // 5 x 3: the 5-5-5 colour BMP and Targa readers leave.
  const Fields fields[] = {{16, 1, 2}, {16, 4, 2}, {8, 2, 1}, {12, 1, 1}, {32, 1, 1}, {0, 0, 2}, {8, 4, 5}, {5, 3, 2}};
  struct Written {
    std::string what, file;
    TIEBitmapPixelFormat format;
    bool alpha, lossy;
  };
  std::vector<Written> written;
  for (const auto& [type, ext] : writers)
    for (const auto& [format, alpha] : pictures)
      for (const Fields& f : fields) {
        // JPEG, and a document that keeps Lab samples, keep colours only on
        // average.
        Written w{std::string(ext) + ", pixel format " + std::to_string(int(format)) + (alpha ? " with alpha" : "") +
                      ", " + std::to_string(f.bits) + " x " + std::to_string(f.samples) + ", photometric " +
                      std::to_string(f.photometric),
                  dir.File(std::to_string(written.size()) + (format == ieCIELab ? ".lab." : ".") + ext), format, alpha,
                  type == ioftJpeg || (type == ioftPsd && format == ieCIELab)};
        SCOPED_TRACE(w.what);
        TDudarEzIO io;
        Fill(*io.GetIEBitmap(), format, alpha);
        io.Params().BitsPerSample = f.bits;
        io.Params().SamplesPerPixel = f.samples;
        io.Params().TiffPhotometric = f.photometric;
        io.Params().IcoSizes[0] = {kWidth, kHeight};
        io.Params().IcoBitCounts[0] = 0;
        try {
          io.SaveToFileFormat(type, w.file);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "refused: " << e.what();
          continue;
        }
        if (io.Aborting()) {
          ADD_FAILURE() << "refused: " << io.GetAbortReason();
          continue;
        }
        written.push_back(w);
      }
  std::vector<std::string> files;
  for (const Written& w : written) files.push_back(w.file);
  const auto decoded = OtherProgramsRgb(files, size_t(kWidth) * kHeight * 3);
  for (size_t i = 0; i < written.size(); ++i) {
    const Written& w = written[i];
    SCOPED_TRACE(w.what);
    ASSERT_EQ(decoded[i].size(), size_t(kWidth) * kHeight * 3);
    TIEBitmap want;
    Fill(want, w.format, false);
    want.SetPixelFormat(ie24RGB);
    int worst = 0;
    int64_t total = 0, samples = 0;
    // Transparent pixels have no colour to keep.
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = w.alpha ? 4 : 0; x < kWidth; ++x) {
        const TRGB c = want.ReadRGBAt(x, y);
        const uint8_t* p = decoded[i].data() + (size_t(y) * kWidth + x) * 3;
        for (int d : {std::abs(p[0] - c.r), std::abs(p[1] - c.g), std::abs(p[2] - c.b)}) {
          worst = std::max(worst, d);
          total += d;
          ++samples;
        }
      }
    if (w.lossy)
      EXPECT_LE(total, 12 * samples);
    else
      EXPECT_LE(worst, 1);
  }
}

// A grey picture of as many levels as a table of the depth asked for holds
// keeps every level as ImageMagick reads the files: even levels, white
// included (a ramp of steps of 256 / n made 85 of 64 and white of 192 in
// four greys), and levels off the even ramp (0, 64, 128, 192), which the
// even ramp alone would merge.
TEST_F(WriterDepths, EvenGreysKeepTheirLevelsInATable) {
  if (!extools::Have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  TempDir dir;
  const std::pair<TIOFileType, const char*> writers[] = {
      {ioftGif, "gif"}, {ioftBmp, "bmp"}, {ioftPcx, "pcx"}, {ioftTga, "tga"}, {ioftTiff, "tif"}, {ioftPng, "png"}};
  for (const bool even : {true, false})
    for (const auto& [type, ext] : writers)
      for (const int32_t bits : {2, 4}) {
        // BMP and PCX have no two-bit tables, Targa takes 16 or 256 colours.
        if (bits == 2 && (type == ioftBmp || type == ioftPcx || type == ioftTga)) continue;
        SCOPED_TRACE(testing::Message() << ext << ", " << bits << " bits, " << (even ? "even" : "off the ramp"));
        const int32_t levels = 1 << bits, step = even ? 255 / (levels - 1) : 256 / levels;
        TDudarEzIO io;
        TIEBitmap& b = *io.GetIEBitmap();
        b.Allocate(kWidth, kHeight, ie24RGB);
        for (int32_t y = 0; y < kHeight; ++y)
          for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t v = static_cast<uint8_t>((x + y) % levels * step);
            b.WriteRGBAt(x, y, TRGB{v, v, v});
          }
        io.Params().BitsPerSample = bits;
        io.Params().SamplesPerPixel = 1;
        const std::string file = dir.File(std::string("grey.") + ext);
        io.SaveToFileFormat(type, file);
        ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
        const std::vector<uint8_t> rgb = extools::MagickRgb(file);
        ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
        for (int32_t y = 0; y < kHeight; ++y)
          for (int32_t x = 0; x < kWidth; ++x)
            ASSERT_EQ(rgb[(size_t(y) * kWidth + x) * 3], (x + y) % levels * step) << x << "," << y;
      }
}

// A picture beyond what a format holds is refused, and the refusal says why:
// by the format's words on the component's reason, or by the message of what
// the save raised.
TEST_F(WriterDepths, RefusalsNameTheirReason) {
  struct Case {
    TIOFileType type;
    int32_t width, height;
    const char* reason;  // a part of the reason
  };
  const Case cases[] = {{ioftPng, 1 << 20, 1, "width"},   {ioftJpeg, 65501, 1, "65500"},
                        {ioftGif, 65536, 1, "GIF: "},     {ioftPcx, 65536, 1, "PCX: "},
                        {ioftTga, 1, 65536, "Targa: "},   {ioftPsd, 30001, 1, "PSD: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    TDudarEzIO io;
    ASSERT_TRUE(io.GetIEBitmap()->Allocate(c.width, c.height, ie24RGB));
    io.GetIEBitmap()->Fill(0);
    TMemoryStream s;
    std::string reason;
    try {
      io.SaveToStreamFormat(c.type, s);
      EXPECT_TRUE(io.Aborting());
      reason = io.GetAbortReason();
    } catch (const std::exception& e) {
      reason = e.what();
    }
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  // An empty picture written by the stream writers themselves.
  TIEBitmap empty;
  TIOParamsVals params(nullptr);
  for (int k = 0; k < 2; ++k) {
    std::atomic<bool> aborted{false};
    std::string reason;
    TIOProgressRecord progress;
    progress.Aborting = &aborted;
    progress.AbortReason = &reason;
    TMemoryStream s;
    if (k == 0)
      WritePnmStream(s, empty, params, progress, IECurrentColourSettings());
    else
      WriteWbmpStream(s, empty, progress);
    EXPECT_TRUE(aborted) << k;
    EXPECT_NE(reason.find("empty"), std::string::npos) << reason;
  }
}

// A 5-5-5 colour TIFF (one 16-bit sample a pixel) of more colours than a
// table holds, as a reader leaves it, with its fields in the parameters: each
// output keeps every colour read, as Pillow reads the files.
TEST_F(WriterDepths, AFiveFiveFiveTiffIsWrittenInColour) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow not installed";
  constexpr int32_t w = 24, h = 12;
  std::vector<uint8_t> strip;
  for (int32_t i = 0; i < w * h; ++i) {
    const uint32_t v = uint32_t(i) * 113 % 32768;
    strip.push_back(uint8_t(v));
    strip.push_back(uint8_t(v >> 8));
  }
  const std::vector<uint8_t> tiff =
      tiffb::Build(false, {tiffb::Ifd{.entries = tiffb::Basic(w, h, {16}, 2), .strips = {strip}}});
  TempDir dir;
  for (const auto& [type, ext] : std::vector<std::pair<TIOFileType, std::string>>{
           {ioftPng, "png"}, {ioftBmp, "bmp"}, {ioftTiff, "tif"}, {ioftPcx, "pcx"}, {ioftTga, "tga"}}) {
    SCOPED_TRACE(ext);
    TDudarEzIO io;
    TMemoryStream in;
    in.WriteBuffer(tiff.data(), int64_t(tiff.size()));
    in.SetPosition(0);
    io.LoadFromStreamFormat(ioftTiff, in);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    ASSERT_EQ(io.Params().BitsPerSample * 10 + io.Params().SamplesPerPixel, 161);
    const std::string file = dir.File("out." + ext);
    io.SaveToFileFormat(type, file);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    const std::vector<uint8_t> rgb = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                                      "sys.stdout.buffer.write(Image.open('" + file +
                                                      "').convert('RGB').tobytes())\"");
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
    for (int32_t i = 0; i < w * h; ++i) {
      const TRGB c = io.GetIEBitmap()->ReadColorAt(i % w, i / w);
      ASSERT_EQ(std::vector<int>({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}), std::vector<int>({c.r, c.g, c.b})) << i;
    }
  }
}

// Every extension the file save knows picks its writer, whatever its case, and
// the file it makes comes back through each file loader road: by type, by
// extension and by content. PostScript and PDF have no reader: their loads
// set the abort flag, as does a load by the write-only extension ".win" (a
// Targa name the registry lists for writing only; its content still loads).
TEST_F(WriterDepths, EachSaveExtensionAndItsFileLoaders) {
  const std::pair<const char*, TIOFileType> extensions[] = {
      {"JPG", ioftJpeg}, {"jpeg", ioftJpeg}, {"jpe", ioftJpeg}, {"jif", ioftJpeg}, {"jp2", ioftJp2},
      {"J2K", ioftJ2k},  {"jpc", ioftJ2k},   {"j2c", ioftJ2k},  {"pcx", ioftPcx},  {"dcx", ioftDcx},
      {"gif", ioftGif},  {"tif", ioftTiff},  {"TIFF", ioftTiff}, {"fax", ioftTiff}, {"g3f", ioftTiff},
      {"g3n", ioftTiff}, {"png", ioftPng},   {"bmp", ioftBmp},  {"dib", ioftBmp},  {"rle", ioftBmp},
      {"tga", ioftTga},  {"targa", ioftTga}, {"vda", ioftTga},  {"icb", ioftTga},  {"vst", ioftTga},
      {"win", ioftTga},  {"pxm", ioftPnm},   {"pbm", ioftPnm},  {"pgm", ioftPnm},  {"ppm", ioftPnm},
      {"ico", ioftIco},  {"wbmp", ioftWbmp}, {"ps", ioftPs},    {"EPS", ioftPs},   {"pdf", ioftPdf},
      {"psd", ioftPsd}};
  TempDir dir;
  int n = 0;
  for (const auto& [ext, type] : extensions) {
    SCOPED_TRACE(ext);
    const std::string file = dir.File("p" + std::to_string(n++) + "." + ext);
    TDudarEzIO io;
    Fill(*io.GetIEBitmap(), ie24RGB, false);
    io.Params().IcoSizes[0] = {kWidth, kHeight};
    io.SaveToFile(file);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    EXPECT_EQ(io.Params().FileType, type);
    ASSERT_GT(extools::FileBytes(file).size(), 0u);
    const bool readable = type != ioftPs && type != ioftPdf;
    for (int road = 0; road < 3; ++road) {
      SCOPED_TRACE(road == 0 ? "by type" : road == 1 ? "by extension" : "by content");
      TDudarEzIO back;
      if (road == 0) back.LoadFromFileAs(file, type);
      if (road == 1) back.LoadFromFileByExtension(file);
      if (road == 2) back.LoadFromFile(file);
      const bool reads = readable && !(road == 1 && std::string(ext) == "win");
      EXPECT_EQ(back.Aborting(), !reads) << back.GetAbortReason();
      if (!reads) continue;
      EXPECT_EQ(back.Params().FileType, type);
      EXPECT_EQ(back.GetIEBitmap()->Width(), kWidth);
      EXPECT_EQ(back.GetIEBitmap()->Height(), kHeight);
    }
  }
}

// The save frame converts the working picture to 24-bit colour for the
// writers that need it, and leaves it to the others; the PNM file saver keeps
// 48-bit colour, its stream saver does not.
TEST_F(WriterDepths, SavesConvertThePictureOnlyForWritersThatNeedIt) {
  struct Case {
    TIOFileType type;
    const char* ext;
    bool converts;
  } cases[] = {{ioftJpeg, "jpg", true}, {ioftPcx, "pcx", true},  {ioftTga, "tga", true},  {ioftIco, "ico", true},
               {ioftPnm, "pgm", true},  {ioftWbmp, "wbmp", true}, {ioftJp2, "jp2", true}, {ioftJ2k, "j2k", true},
               {ioftPs, "ps", true},    {ioftPdf, "pdf", true},  {ioftGif, "gif", false}, {ioftTiff, "tif", false},
               {ioftBmp, "bmp", false}, {ioftPng, "png", false}, {ioftDcx, "dcx", false}, {ioftPsd, "psd", false}};
  TempDir dir;
  for (const Case& c : cases)
    for (const bool toFile : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.ext << (toFile ? " file" : " stream"));
      TDudarEzIO io;
      Fill(*io.GetIEBitmap(), ie8g, false);
      io.Params().IcoSizes[0] = {kWidth, kHeight};
      TMemoryStream out;
      if (toFile)
        io.SaveToFile(dir.File(std::string("c.") + c.ext));
      else
        io.SaveToStreamFormat(c.type, out);
      ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
      EXPECT_EQ(io.GetIEBitmap()->PixelFormat(), c.converts ? ie24RGB : ie8g);
    }
  for (const bool toFile : {true, false}) {
    TDudarEzIO io;
    Fill(*io.GetIEBitmap(), ieRGB48, false);
    TMemoryStream out;
    if (toFile)
      io.SaveToFile(dir.File("deep.ppm"));
    else
      io.SaveToStreamFormat(ioftPnm, out);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    EXPECT_EQ(io.GetIEBitmap()->PixelFormat(), toFile ? ieRGB48 : ie24RGB) << (toFile ? "file" : "stream");
    if (toFile) {  // with its 16-bit samples
      const std::vector<uint8_t> ppm = extools::FileBytes(dir.File("deep.ppm"));
      EXPECT_NE(std::string(ppm.begin(), ppm.begin() + std::min<size_t>(ppm.size(), 20)).find("65535"), std::string::npos);
      TDudarEzIO back;
      back.Params().NativePixelFormat = true;
      back.LoadFromFile(dir.File("deep.ppm"));
      ASSERT_FALSE(back.Aborting()) << back.GetAbortReason();
      ASSERT_EQ(back.GetIEBitmap()->PixelFormat(), ieRGB48);
      EXPECT_EQ(0, std::memcmp(back.GetIEBitmap()->Scanline(3), io.GetIEBitmap()->Scanline(3), kWidth * 6u));
    }
  }
}

// Files of every BMP, GIF, PCX and DCX layout the writers make, cut at every
// length: a cut file is refused with the abort flag and a reason naming its
// format, or (where only bytes no pixel needs went) reads as the whole file.
TEST_F(WriterDepths, FilesCutAtEveryLengthAreRefusedWithAReasonOrWhole) {
  struct Case {
    TIOFileType type;
    const char* name;
    int bits, samples;
    bool alpha;
    int compression;  // BMP run-length, PCX run-length
    bool interlaced;
  } cases[] = {{ioftBmp, "BMP", 1, 1, false, 0, false},  {ioftBmp, "BMP", 4, 1, false, 1, false},
               {ioftBmp, "BMP", 8, 1, false, 1, false},  {ioftBmp, "BMP", 8, 1, false, 0, false},
               {ioftBmp, "BMP", 8, 3, false, 0, false},  {ioftBmp, "BMP", 8, 3, true, 0, false},
               {ioftGif, "GIF", 1, 1, false, 0, false},  {ioftGif, "GIF", 8, 1, true, 0, true},
               {ioftPcx, "PCX", 1, 1, false, 1, false},  {ioftPcx, "PCX", 4, 1, false, 0, false},
               {ioftPcx, "PCX", 8, 3, false, 1, false},  {ioftDcx, "DCX", 8, 1, false, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.bits << "x" << c.samples << (c.alpha ? " alpha" : "")
                                    << (c.compression ? " compressed" : ""));
    TDudarEzIO io;
    Fill(*io.GetIEBitmap(), ie24RGB, c.alpha);
    io.Params().BitsPerSample = c.bits;
    io.Params().SamplesPerPixel = c.samples;
    io.Params().BmpCompression = static_cast<uint8_t>(c.compression);
    io.Params().BmpHandleTransparency = c.alpha;
    io.Params().PcxCompression = static_cast<uint8_t>(c.compression);
    io.Params().GifInterlaced = c.interlaced;
    TMemoryStream whole;
    io.SaveToStreamFormat(c.type, whole);
    ASSERT_FALSE(io.Aborting()) << io.GetAbortReason();
    const std::vector<uint8_t> bytes(static_cast<const uint8_t*>(whole.Memory()),
                                     static_cast<const uint8_t*>(whole.Memory()) + whole.Size());
    auto load = [&](size_t n) {
      auto back = std::make_unique<TDudarEzIO>();
      back->Params().BmpHandleTransparency = c.alpha;
      TIEMemStream s(bytes.data(), static_cast<int64_t>(n));
      back->LoadFromStreamFormat(c.type, s);
      return back;
    };
    auto full = load(bytes.size());
    ASSERT_FALSE(full->Aborting()) << full->GetAbortReason();
    TIEBitmap& want = *full->GetIEBitmap();
    for (size_t n = 0; n < bytes.size(); ++n) {
      auto cut = load(n);
      if (cut->Aborting()) {
        // A DCX page cut short is a PCX picture cut short.
        const std::string& reason = cut->GetAbortReason();
        EXPECT_TRUE(reason.rfind(std::string(c.name) + ":", 0) == 0 || (c.type == ioftDcx && reason.rfind("PCX:", 0) == 0))
            << "cut at " << n << " of " << bytes.size() << ": \"" << cut->GetAbortReason() << "\"";
        continue;
      }
      TIEBitmap& got = *cut->GetIEBitmap();
      ASSERT_EQ(got.Width(), want.Width()) << "cut at " << n;
      ASSERT_EQ(got.Height(), want.Height()) << "cut at " << n;
      bool same = got.HasAlpha() == want.HasAlpha();
      for (int32_t y = 0; y < want.Height() && same; ++y)
        for (int32_t x = 0; x < want.Width() && same; ++x)
          same = got.ReadColorAt(x, y) == want.ReadColorAt(x, y) &&
                 (!want.HasAlpha() || got.ReadAlphaAt(x, y) == want.ReadAlphaAt(x, y));
      EXPECT_TRUE(same) << "cut at " << n << " of " << bytes.size() << " reads as a whole picture of other pixels";
    }
  }
}

// GIF and PCX files of every depth the writers make (interlaced, transparent,
// run-length or plain, a DCX page) decode in Pillow (or ImageMagick) to what
// they decode to here.
TEST_F(WriterDepths, GifAndPcxOfEveryDepthDecodeAlikeInAnotherProgram) {
  if (!extools::Run("/usr/bin/python3 -c 'import PIL'")) GTEST_SKIP() << "Pillow is not installed";
  struct Case {
    TIOFileType type;
    const char* ext;
    int bits, samples;
    bool alpha, option;  // option: GIF interlaced, PCX run-length
  } cases[] = {{ioftGif, "gif", 2, 1, false, false}, {ioftGif, "gif", 4, 1, false, true},
               {ioftGif, "gif", 8, 1, true, true},   {ioftGif, "gif", 8, 3, true, false},
               {ioftPcx, "pcx", 1, 1, false, true},  {ioftPcx, "pcx", 4, 1, false, false},
               {ioftPcx, "pcx", 4, 1, false, true},  {ioftPcx, "pcx", 8, 1, false, true},
               {ioftPcx, "pcx", 8, 3, false, false}, {ioftPcx, "pcx", 8, 3, false, true},
               {ioftDcx, "dcx", 8, 3, false, true}};
  TempDir dir;
  std::vector<std::string> files;
  for (const Case& c : cases) {
    TDudarEzIO io;
    Fill(*io.GetIEBitmap(), ie24RGB, c.alpha);
    io.Params().BitsPerSample = c.bits;
    io.Params().SamplesPerPixel = c.samples;
    io.Params().GifInterlaced = c.option;
    io.Params().PcxCompression = c.option;
    const std::string file = dir.File(std::to_string(files.size()) + "." + c.ext);
    {
      TFileStream out(file, fmCreate);
      io.SaveToStreamFormat(c.type, out);
    }
    ASSERT_FALSE(io.Aborting()) << file << ": " << io.GetAbortReason();
    files.push_back(file);
  }
  const size_t each = size_t(kWidth) * kHeight * 4;
  for (size_t i = 0; i < files.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.ext << " " << c.bits << "x" << c.samples << (c.alpha ? " alpha" : "")
                                    << (c.option ? " option" : ""));
    // Pillow has no reader for 16 colours in one 4-bit plane (it takes them as
    // four 1-bit planes only) and decodes every PCX as run-length data: those
    // files, and the plain ones, are checked with ImageMagick.
    const bool magick = c.type == ioftPcx && (c.bits == 4 || !c.option);
    if (magick && !extools::Have("convert")) continue;
    std::vector<uint8_t> rgba;
    if (magick) {
      size_t rgb = 0;
      for (const uint8_t v : extools::MagickRgb(files[i])) {
        rgba.push_back(v);
        if (++rgb % 3 == 0) rgba.push_back(255);
      }
    } else {
      rgba = extools::Capture("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                              "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
                              files[i] + "'");
    }
    ASSERT_EQ(rgba.size(), each) << "the other program does not read " << files[i];
    TDudarEzIO back;
    back.LoadFromFile(files[i]);
    ASSERT_FALSE(back.Aborting()) << back.GetAbortReason();
    TIEBitmap& b = *back.GetIEBitmap();
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const uint8_t* p = rgba.data() + (size_t(y) * kWidth + x) * 4;
        const uint8_t alpha = b.HasAlpha() ? b.ReadAlphaAt(x, y) : 255;
        ASSERT_EQ(alpha, p[3]) << x << "," << y;
        if (alpha) {
          ASSERT_EQ(b.ReadColorAt(x, y), (TRGB{p[2], p[1], p[0]})) << x << "," << y;
        }
      }
  }
}
