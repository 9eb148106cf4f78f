#include <gtest/gtest.h>

#include <set>
#include <string>

#include "batch/pipeline.h"
#include "batch/settings.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/processing.h"
#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"

namespace {

struct DepthSettings {
  int32_t out = OutputFormat, bmp = BmpColor, gif = GIFColor, pcx = PCXColor, tga = TGAColor;
  DepthSettings() = default;
  DepthSettings(const DepthSettings&) = delete;
  DepthSettings& operator=(const DepthSettings&) = delete;
  ~DepthSettings() {
    OutputFormat = out;
    BmpColor = bmp;
    GIFColor = gif;
    PCXColor = pcx;
    TGAColor = tga;
  }
};

size_t Colours(TIEBitmap& b) {
  std::set<int32_t> seen;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x) {
      const TRGB c = b.ReadColorAt(x, y);
      seen.insert(c.r << 16 | c.g << 8 | c.b);
    }
  return seen.size();
}

}  // namespace

TEST(OutputFormatTable, ExtensionAndTypeOfEveryValue) {
  struct Case { int32_t format; const char* ext; int32_t type; } cases[] = {
      {0, ".jpg", ioftJpeg}, {1, ".bmp", ioftBmp}, {2, ".png", ioftPng},  {3, ".tif", ioftTiff},
      {4, ".gif", ioftGif},  {5, ".pcx", ioftPcx}, {6, ".tga", ioftTga},  {7, ".wmf", ioftWmf},
      {8, ".jpg", ioftJpeg}, {9, ".jpg", ioftJpeg}, {-1, ".jpg", ioftJpeg}, {INT32_MIN, ".jpg", ioftJpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(ExtensionForFormat(c.format), c.ext);
    EXPECT_EQ(FileTypeForFormat(c.format), c.type);
  }
}

// Each setting value reduces the picture and records its depth; any other
// value, and the formats without a depth setting, leave both as the reader set them.
TEST(OutputColourDepth, SettingsTable) {
  DepthSettings keep;
  struct Row { int32_t format; int32_t* setting; int32_t value; int32_t bits, samples; int32_t maxColours; } rows[] = {
      {1, &BmpColor, 1, 1, 1, 2},    {1, &BmpColor, 2, 4, 1, 16},   {1, &BmpColor, 3, 8, 1, 256},
      {1, &BmpColor, 4, 8, 3, -1},   {1, &BmpColor, 0, 16, 4, -1},  {1, &BmpColor, 5, 16, 4, -1},
      {4, &GIFColor, 1, 1, 1, 2},    {4, &GIFColor, 2, 2, 1, 4},    {4, &GIFColor, 5, 5, 1, 32},
      {4, &GIFColor, 8, 8, 1, 256},  {4, &GIFColor, 0, 16, 4, -1},  {4, &GIFColor, 9, 16, 4, -1},
      {5, &PCXColor, 1, 8, 1, 256},  {5, &PCXColor, 2, 8, 3, -1},   {5, &PCXColor, 3, 16, 4, -1},
      {6, &TGAColor, 1, 8, 1, 256},  {6, &TGAColor, 2, 8, 3, -1},   {6, &TGAColor, 0, 16, 4, -1},
      {0, &BmpColor, 1, 16, 4, -1},  {2, &GIFColor, 1, 16, 4, -1},  {3, &PCXColor, 1, 16, 4, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "format " << r.format << " value " << r.value);
    TIEBitmap picture(40, 30, ie24RGB);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x)
        picture.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8), 90));
    TDudarEzIO io;
    TDudarEzProc proc;
    io.AttachBitmap(&picture);
    proc.AttachBitmap(&picture);
    io.Params().BitsPerSample = 16;
    io.Params().SamplesPerPixel = 4;
    OutputFormat = r.format;
    BmpColor = GIFColor = PCXColor = TGAColor = 0;
    *r.setting = r.value;
    ApplyColorDepth(io, proc);
    EXPECT_EQ(io.Params().BitsPerSample, r.bits);
    EXPECT_EQ(io.Params().SamplesPerPixel, r.samples);
    if (r.maxColours > 0) EXPECT_LE(Colours(picture), static_cast<size_t>(r.maxColours));
    else EXPECT_EQ(Colours(picture), 40u * 30u);
  }
}
