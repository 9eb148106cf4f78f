// An alpha channel a host reallocated through AlphaChannel() to another size
// than its picture's: every writer reads it with the picture's rows and
// columns, so it takes the picture's size (kept where both have pixels,
// opaque beyond) before it is read, and the save succeeds.
#include <gtest/gtest.h>

#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/format_table.h"
#include "imaging/io/codecs/gif_lzw.h"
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
