// An alpha channel a host reallocated through AlphaChannel() to another size
// or format than its picture's: every reader of the library takes it at the picture's
// size (the host's values where both have pixels, opaque beyond), reads no
// row it does not have, and gives the pixels that fitted channel gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/processing.h"
#include "imaging/core/render.h"
#include "imaging/core/storage.h"
#include "platform/keep_alive.h"

namespace {

// The channel a host made: its size and format.
struct Channel {
  int32_t w, h;
  TIEBitmapPixelFormat format = ie8g;
};

// A 40 x 30 black picture whose channel the host made, transparent
// everywhere but at (3, 4) when it has that pixel (white there in a format of
// its own; a channel without a format has no values).
std::unique_ptr<TIEBitmap> PictureWithHostChannel(Channel c) {
  auto picture = std::make_unique<TIEBitmap>(40, 30, ie24RGB);
  picture->Fill(0);
  picture->GetAlphaBitmap();
  TIEBitmap& a = *picture->AlphaChannel();
  EXPECT_TRUE(a.Allocate(c.w, c.h, c.format) || c.format == ieNoFormat);
  if (c.format != ieNoFormat) a.Fill(0);
  if (c.w > 3 && c.h > 4) {
    if (c.format == ie8g) a.Scanline(4)[3] = 255;
    if (c.format == ie1g) a.Scanline(4)[0] = 0x80 >> 3;
    if (c.format == ie24RGB) std::fill_n(a.Scanline(4) + 9, 3, uint8_t{255});
  }
  a.SetAllOpaque(false);
  return picture;
}

// What each channel the host made looks like once fitted to 40 x 30.
uint8_t FittedValue(const Channel& c, int32_t x, int32_t y) {
  if (x >= c.w || y >= c.h || c.format == ieNoFormat) return 255;
  return x == 3 && y == 4 ? 255 : 0;
}

TEST(HostAlphaReaders, EachReaderTakesTheChannelAtThePictureSize) {
  const struct {
    const char* name;
    // Checks the reader's result against FittedValue for the channel.
    std::function<void(TIEBitmap&, const Channel&)> check;
  } readers[] = {
      {"opaque bounds",
       [](TIEBitmap& p, const Channel& c) {
         TRect want{40, 30, -1, -1};
         for (int32_t y = 0; y < 30; ++y)
           for (int32_t x = 0; x < 40; ++x)
             if (FittedValue(c, x, y)) want = {std::min(want.Left, x), std::min(want.Top, y),
                                                  std::max(want.Right, x), std::max(want.Bottom, y)};
         const TRect r = IEGetOpaqueBounds(&p);
         EXPECT_EQ(r.Left, want.Left);
         EXPECT_EQ(r.Top, want.Top);
         EXPECT_EQ(r.Right, want.Right);
         EXPECT_EQ(r.Bottom, want.Bottom);
       }},
      {"flip",
       [](TIEBitmap& p, const Channel& c) {
         IEFlip(&p, 1);
         for (const auto& [x, y] : {std::pair{3, 4}, {3, 25}, {39, 0}, {0, 29}, {1, 1}})
           EXPECT_EQ(p.AlphaChannel()->Scanline(y)[x], FittedValue(c, x, 29 - y)) << x << "," << y;
       }},
      {"comparison",
       [](TIEBitmap& p, const Channel& c) {
         auto same = PictureWithHostChannel({40, 30});
         const bool equal = c.w >= 40 && c.h >= 30 && c.format != ieNoFormat;
         EXPECT_EQ(IEBitmapsEqual(same.get(), &p), equal);
         EXPECT_EQ(IEBitmapsEqual(&p, same.get()), equal);
       }},
      {"drawing",
       [](TIEBitmap& p, const Channel& c) {
         TIEBitmap dest(40, 30, ie24RGB);
         dest.Fill(0xFFFFFF);
         p.DrawInto(&dest, 0, 0, 40, 30, 0, 0, 40, 30, 255, rfNone, 0);
         for (const auto& [x, y] : {std::pair{3, 4}, {0, 0}, {39, 29}, {39, 0}, {0, 29}}) {
           EXPECT_EQ(dest.ReadColorAt(x, y).r, FittedValue(c, x, y) ? 0 : 255) << x << "," << y;
         }
       }},
      {"resampled region",
       [](TIEBitmap& p, const Channel& c) {
         auto part = IEResampleRegion(p, 0, 0, 40, 30, 40, 30, rfNone, true, false);
         ASSERT_TRUE(part && part->HasAlpha());
         for (const auto& [x, y] : {std::pair{3, 4}, {0, 0}, {39, 29}, {39, 0}, {0, 29}})
           EXPECT_EQ(part->ReadAlphaAt(x, y), FittedValue(c, x, y)) << x << "," << y;
       }},
      {"stretched copy",
       [](TIEBitmap& p, const Channel& c) {
         TIEBitmap dest(40, 30, ie24RGB);
         p.StretchCopyTo(&dest, 0, 0, 40, 30, 0, 0, 40, 30, rfNone, 255);
         for (const auto& [x, y] : {std::pair{3, 4}, {0, 0}, {39, 29}, {39, 0}, {0, 29}})
           EXPECT_EQ(dest.ReadAlphaAt(x, y), FittedValue(c, x, y)) << x << "," << y;
       }},
      {"larger canvas",
       [](TIEBitmap& p, const Channel& c) {
         p.ResizeCanvas(44, 34, 0, 0, 0, 0);
         ASSERT_EQ(p.AlphaChannel()->Width(), 44);
         for (const auto& [x, y] : {std::pair{3, 4}, {0, 0}, {39, 29}, {39, 0}, {0, 29}})
           EXPECT_EQ(p.ReadAlphaAt(x, y), FittedValue(c, x, y)) << x << "," << y;
         EXPECT_EQ(p.ReadAlphaAt(43, 33), 0);
       }},
      {"flattening",
       [](TIEBitmap& p, const Channel& c) {
         p.RemoveAlpha(true, clWhite);
         ASSERT_FALSE(p.HasAlpha());
         for (const auto& [x, y] : {std::pair{3, 4}, {0, 0}, {39, 29}, {39, 0}, {0, 29}})
           EXPECT_EQ(p.ReadColorAt(x, y).r, FittedValue(c, x, y) ? 0 : 255) << x << "," << y;
       }},
      {"crop",
       [](TIEBitmap& p, const Channel& c) {
         TDudarEzProc proc;
         proc.AttachBitmap(&p);
         proc.Crop(2, 3, 39, 29);
         ASSERT_EQ(p.Width(), 38);
         ASSERT_EQ(p.AlphaChannel()->Width(), 38);
         for (const auto& [x, y] : {std::pair{3, 4}, {2, 3}, {39, 29}, {39, 3}, {2, 29}})
           EXPECT_EQ(p.ReadAlphaAt(x - 2, y - 3), FittedValue(c, x, y)) << x << "," << y;
       }},
  };
  for (const auto& r : readers) {
    for (const Channel& c : {Channel{40, 30}, {2, 2}, {64, 64}, {64, 2}, {2, 64}, {40, 30, ie1g}, {64, 64, ie1g},
                             {40, 30, ie24RGB}, {40, 30, ieNoFormat}}) {
      SCOPED_TRACE(std::string(r.name) + " channel " + std::to_string(c.w) + "x" + std::to_string(c.h) + " format " +
                   std::to_string(c.format));
      auto picture = PictureWithHostChannel(c);
      r.check(*picture, c);
    }
  }
}

// Pictures without rows keep their channels as the host made them: a
// comparison tells channels of other sizes or formats apart without reading
// past the smaller one.
TEST(HostAlphaReaders, PicturesWithoutRowsCompareTheirChannels) {
  const struct {
    Channel a, b;
    bool equal;
  } cases[] = {
      {{100, 100}, {5, 5}, false},
      {{5, 5}, {100, 100}, false},
      {{64, 4}, {64, 4, ie1g}, false},
      {{8, 8}, {8, 8}, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.a.w) + " and " + std::to_string(t.b.w));
    TIEBitmap a, b;
    ASSERT_TRUE(a.GetAlphaBitmap()->Allocate(t.a.w, t.a.h, t.a.format));
    ASSERT_TRUE(b.GetAlphaBitmap()->Allocate(t.b.w, t.b.h, t.b.format));
    a.AlphaChannel()->Fill(0);
    b.AlphaChannel()->Fill(0);
    EXPECT_EQ(IEBitmapsEqual(&a, &b), t.equal);
  }
}

// A channel that cannot take the picture's size raises and stays as it was
// (the host's pointer to it included); one that can is resized in place,
// and the rows a running call read from it live until that call returns.
TEST(HostAlphaReaders, AChannelThatCannotBeFittedRaisesAndStays) {
  TIEBitmap picture(400, 300, ie24RGB);
  picture.GetAlphaBitmap();
  TIEBitmap* channel = picture.AlphaChannel();
  ASSERT_TRUE(channel->Allocate(2, 2, ie8g));
  channel->Fill(0);
  const std::string savedFolder = IETempDirectory;
  const int64_t savedBlock = TIEBitmap::MaxBlockBytes;
  IETempDirectory = "/nonexistent-folder-for-pixels/";
  TIEBitmap::MaxBlockBytes = 512;
  EXPECT_THROW(picture.FittedAlpha(), EOutOfMemory);
  EXPECT_THROW(picture.GetAlphaBitmap(), EOutOfMemory);
  IETempDirectory = savedFolder;
  TIEBitmap::MaxBlockBytes = savedBlock;
  ASSERT_EQ(picture.AlphaChannel(), channel);
  EXPECT_EQ(channel->Width(), 2);
  EXPECT_EQ(channel->Height(), 2);
  EXPECT_EQ(channel->Scanline(1)[1], 0);
  EXPECT_EQ(picture.Width(), 400);
  EXPECT_EQ(picture.Height(), 300);

  {
    TKeepAlive::TScope call;
    const uint8_t* oldRow = channel->Scanline(1);
    ASSERT_EQ(picture.FittedAlpha(), channel);
    EXPECT_EQ(oldRow[1], 0);
  }
  EXPECT_EQ(channel->Width(), 400);
  EXPECT_EQ(channel->Height(), 300);
  EXPECT_EQ(channel->Scanline(1)[1], 0);
  EXPECT_EQ(channel->Scanline(299)[399], 255);
}

// A canvas resize gives the channel new rows in place, wherever the picture
// keeps its pixels: the old ones live until the running call returns (a
// reader that let the resize run may still hold them).
TEST(HostAlphaReaders, ACanvasResizeKeepsTheChannelsOldRowsForTheRunningCall) {
  for (bool classBitmap : {false, true}) {
    SCOPED_TRACE(classBitmap ? "class-library bitmap" : "memory");
    TIEBitmap picture(40, 30, ie24RGB);
    if (classBitmap) {
      ASSERT_NE(picture.GetTBitmap(), nullptr);
    }
    picture.GetAlphaBitmap()->Fill(0);
    picture.AlphaChannel()->Scanline(1)[1] = 9;
    {
      TKeepAlive::TScope call;
      const uint8_t* oldRow = picture.AlphaChannel()->Scanline(1);
      picture.ResizeCanvas(50, 40, 0, 255, 0, 0);
      EXPECT_EQ(oldRow[1], 9);
    }
    ASSERT_EQ(picture.AlphaChannel()->Width(), 50);
    EXPECT_EQ(picture.ReadAlphaAt(1, 1), 9);
    EXPECT_EQ(picture.ReadAlphaAt(45, 35), 255);
  }
}

}  // namespace

namespace {

// A crop away from the corner keeps the channel of the part it keeps: the
// right columns and bottom rows used to turn transparent.
TEST(HostAlphaReaders, ACropKeepsTheChannelOfItsPart) {
  TIEBitmap picture(40, 30, ie24RGB);
  picture.Fill(0);
  picture.GetAlphaBitmap()->Fill(255);
  picture.AlphaChannel()->Scanline(29)[39] = 7;
  TDudarEzProc proc;
  proc.AttachBitmap(&picture);
  proc.Crop(2, 3, 39, 29);
  ASSERT_EQ(picture.Width(), 38);
  ASSERT_EQ(picture.Height(), 27);
  EXPECT_EQ(picture.ReadAlphaAt(37, 26), 7);
  EXPECT_EQ(picture.ReadAlphaAt(36, 26), 255);
  EXPECT_EQ(picture.ReadAlphaAt(37, 25), 255);
  EXPECT_EQ(picture.ReadAlphaAt(0, 0), 255);
}

}  // namespace
