// An alpha channel a host reallocated through AlphaChannel() to another size
// than its picture's: every writer reads it with the picture's rows and
// columns, so it takes the picture's size (kept where both have pixels,
// opaque beyond) before it is read, and the save succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/codecs/gif_lzw.h"
#include "imaging/io/formats/gif_filter.h"
#include "imaging/io/formats/ico_filter.h"
#include "imaging/io/formats/jpeg2000_filter.h"
#include "imaging/io/formats/psd_filter.h"
#include "imaging/io/formats/tiff_writer.h"
#include "imaging/io/image_io.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

class HostAlphaSize : public IOTest {};

TEST_F(HostAlphaSize, AChannelOfAnotherSizeIsFittedBeforeASave) {
  const struct {
    const char* name;
    TIOFileType type;
    bool keepsAlpha;
  } formats[] = {{"TIFF", ioftTiff, true}, {"PNG", ioftPng, true}, {"JPEG 2000", ioftJp2, true},
                 {"Targa", ioftTga, false}, {"icon", ioftIco, false}, {"GIF", ioftGif, false}};
  for (const auto& f : formats) {
    IERegisterFormat(f.type);
    for (const int32_t side : {2, 64}) {
      SCOPED_TRACE(std::string(f.name) + " channel side " + std::to_string(side));
      TIEBitmap picture(40, 30, ie24RGB);
      picture.Fill(0x336699);
      picture.GetAlphaBitmap()->Fill(255);
      ASSERT_TRUE(picture.AlphaChannel()->Allocate(side, side, ie8g));
      picture.AlphaChannel()->Fill(0);
      TMemoryStream out;
      TDudarEzIO io;
      io.Params().GifLzwEncoder = GifLzwEncode;
      io.AttachBitmap(&picture);
      io.SaveToStreamFormat(f.type, out);
      EXPECT_FALSE(io.Aborting()) << "reason: " << io.GetAbortReason();
      ASSERT_EQ(picture.AlphaChannel()->Width(), 40);
      ASSERT_EQ(picture.AlphaChannel()->Height(), 30);
      if (!f.keepsAlpha) continue;
      TIEBitmap back;
      TDudarEzIO reader;
      reader.AttachBitmap(&back);
      out.SetPosition(0);
      reader.LoadFromStreamFormat(f.type, out);
      ASSERT_FALSE(reader.Aborting());
      ASSERT_EQ(back.Width(), 40);
      ASSERT_TRUE(back.HasAlpha());
      // The host's pixels where both have them, opaque past its channel.
      EXPECT_EQ(back.ReadAlphaAt(1, 1), 0);
      EXPECT_EQ(back.ReadAlphaAt(39, 29), side > 39 ? 0 : 255);
    }
  }
}

}  // namespace

namespace {

// The writers called by themselves, not through the I/O component's save:
// each reads the picture's channel at the picture's size. The channel the
// host made is transparent but at (3, 4); fitted, it is opaque beyond its
// own rows and columns.
class HostAlphaSizeWriters : public IOTest {};

TEST_F(HostAlphaSizeWriters, EachWriterTakesTheChannelAtThePictureSize) {
  using TWrite = std::function<void(TStream&, TIEBitmap&, TIOParamsVals&, TIOProgressRecord&)>;
  const TIcoImageSpec icon[] = {{40, 30, 32}};
  const struct {
    const char* name;
    TIOFileType type;
    TWrite write;
  } writers[] = {
      {"TIFF", ioftTiff,
       [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& r) { WriteTiffStream(s, false, &b, r, p); }},
      {"JPEG 2000", ioftJp2,
       [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& r) {
         WriteJpeg2000Stream(s, b, p, j2kJp2, r);
       }},
      {"GIF", ioftGif, [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& r) { WriteGifStream(s, b, p, r); }},
      {"icon", ioftIco,
       [&icon](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& r) { WriteIcoStream(s, b, p, r, icon); }},
      {"PSD merged", ioftPsd,
       [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& r) {
         std::vector<TPsdLayer> none;
         WritePsdStream(s, p, r, none, b);
       }},
      // A layer is a host's picture as well.
      {"PSD layer", ioftPsd,
       [](TStream& s, TIEBitmap& b, TIOParamsVals& p, TIOProgressRecord& r) {
         std::vector<TPsdLayer> layers(1);
         layers[0].bitmap = &b;
         TIEBitmap merged(40, 30, ie24RGB);
         merged.Fill(0);
         WritePsdStream(s, p, r, layers, merged);
       }},
  };
  for (const auto& w : writers) {
    IERegisterFormat(w.type);
    // A one-bit channel, of the picture's size or not, has shorter rows.
    const struct {
      int32_t cw, ch;
      TIEBitmapPixelFormat format = ie8g;
    } channels[] = {{2, 2}, {64, 64}, {64, 2}, {2, 64}, {40, 30, ie1g}, {64, 64, ie1g}};
    for (const auto& [cw, ch, format] : channels) {
      SCOPED_TRACE(std::string(w.name) + " channel " + std::to_string(cw) + "x" + std::to_string(ch) + " format " +
                   std::to_string(format));
      TIEBitmap picture(40, 30, ie24RGB);
      picture.Fill(0);
      picture.GetAlphaBitmap();
      ASSERT_TRUE(picture.AlphaChannel()->Allocate(cw, ch, format));
      picture.AlphaChannel()->Fill(0);
      if (cw > 3 && ch > 4) picture.AlphaChannel()->Scanline(4)[format == ie1g ? 0 : 3] = format == ie1g ? 0x10 : 255;
      TMemoryStream out;
      TIOParamsVals params(nullptr);
      params.GifLzwEncoder = GifLzwEncode;
      std::atomic<bool> aborted{false};
      std::string reason;
      TIOProgressRecord progress;
      progress.Aborting = &aborted;
      progress.AbortReason = &reason;
      w.write(out, picture, params, progress);
      ASSERT_FALSE(aborted) << reason;

      TIEBitmap back;
      TDudarEzIO reader;
      reader.Params().GifLzwDecoder = GifLzwDecode;
      reader.AttachBitmap(&back);
      out.SetPosition(0);
      reader.LoadFromStreamFormat(w.type, out);
      ASSERT_FALSE(reader.Aborting()) << reader.GetAbortReason();
      ASSERT_TRUE(back.HasAlpha());
      for (const auto& [x, y] : {std::pair{3, 4}, {0, 0}, {39, 29}, {39, 0}, {0, 29}}) {
        const uint8_t want = x >= cw || y >= ch || (x == 3 && y == 4) ? 255 : 0;
        EXPECT_EQ(back.ReadAlphaAt(x, y), want) << x << "," << y;
      }
    }
  }
}

}  // namespace
