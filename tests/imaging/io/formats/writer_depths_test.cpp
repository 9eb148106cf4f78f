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
        Fill(*io.IEBitmap, format, alpha);
        io.Params.BitsPerSample = bits;
        io.Params.SamplesPerPixel = samples;
        TMemoryStream s;
        io.SaveToStreamFormat(type, s);
        if (io.Aborting) {
          EXPECT_FALSE(io.AbortReason.empty());
          continue;
        }
        ASSERT_GT(s.Size(), 0);
        s.SetPosition(0);
        TDudarEzIO back;
        back.LoadFromStreamFormat(type, s);
        ASSERT_FALSE(back.Aborting) << back.AbortReason;
        EXPECT_EQ(back.IEBitmap->Width(), kWidth);
        EXPECT_EQ(back.IEBitmap->Height(), kHeight);
      }
}

// A picture with transparency at the PCX default depth (8 bits by 4
// samples, as a PNG source leaves it) is written as 24-bit colour.
TEST_F(WriterDepths, PcxOfAPictureWithAlphaKeepsItsColours) {
  TDudarEzIO io;
  Fill(*io.IEBitmap, ie24RGB, true);
  io.Params.BitsPerSample = 8;
  io.Params.SamplesPerPixel = 4;
  TMemoryStream s;
  io.SaveToStreamFormat(ioftPcx, s);
  ASSERT_FALSE(io.Aborting);
  s.SetPosition(0);
  TDudarEzIO back;
  back.LoadFromStreamFormat(ioftPcx, s);
  ASSERT_FALSE(back.Aborting);
  EXPECT_EQ(back.Params.BitsPerSample * back.Params.SamplesPerPixel, 24);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) ASSERT_EQ(back.IEBitmap->ReadRGBAt(x, y), Colour(x, y)) << x << "," << y;

  // A picture too wide for 16-bit sizes is refused, and nothing is written.
  TDudarEzIO wide;
  wide.IEBitmap->Allocate(70000, 1, ie24RGB);
  TMemoryStream none;
  wide.SaveToStreamFormat(ioftPcx, none);
  EXPECT_TRUE(wide.Aborting);
  EXPECT_EQ(wide.AbortReason.rfind("PCX: ", 0), 0u) << wide.AbortReason;
  EXPECT_EQ(none.Size(), 0);
}

// A picture of two colours of its own, written as a one-bit GIF, keeps them
// (its table is no longer black and white whatever the colours).
TEST_F(WriterDepths, TwoColoursAtOneBitKeepTheirColours) {
  for (TIOFileType type : {ioftGif}) {
    TDudarEzIO io;
    io.IEBitmap->Allocate(kWidth, kHeight, ie24RGB);
    const TRGB red{0, 0, 255}, white{255, 255, 255};
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) io.IEBitmap->WriteRGBAt(x, y, (x + y) % 3 ? red : white);
    io.Params.BitsPerSample = 1;
    io.Params.SamplesPerPixel = 1;
    TMemoryStream s;
    io.SaveToStreamFormat(type, s);
    ASSERT_FALSE(io.Aborting) << int(type);
    s.SetPosition(0);
    TDudarEzIO back;
    back.LoadFromStreamFormat(type, s);
    ASSERT_FALSE(back.Aborting) << int(type);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        ASSERT_EQ(back.IEBitmap->ReadColorAt(x, y), (x + y) % 3 ? red : white) << int(type) << " " << x << "," << y;
  }
}

}  // namespace
