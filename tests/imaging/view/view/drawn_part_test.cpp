// Layers whose picture is made for the paint (rotated layers, magnifiers
// drawn larger than the window) cost what the window shows.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/core/storage.h"
#include "platform/sysutils.h"
#include "tests/imaging/view/view/shown_view.h"

namespace {

using DrawnPartTest = ShownViewTest;

// No picture larger than `bytes` finds room, in memory or in a file.
class NoRoomAbove {
public:
  explicit NoRoomAbove(int64_t bytes) : block_(TIEBitmap::MaxBlockBytes), folder_(IETempDirectory) {
    TIEBitmap::MaxBlockBytes = bytes;
    IETempDirectory = "/nonexistent/folder/for/pictures";
  }
  ~NoRoomAbove() {
    TIEBitmap::MaxBlockBytes = block_;
    IETempDirectory = folder_;
  }

private:
  int64_t block_;
  std::string folder_;
};

const TRGB kLime = IEMakeRGB(0, 255, 0), kRed = IEMakeRGB(255, 0, 0), kBlue = IEMakeRGB(0, 0, 255);

TEST_F(DrawnPartTest, ALargeRotatedLayerIsDrawnFromTheShownPart) {
  TDudarEzView& v = View();
  v.AddLayer();
  TIELayer& L = v.LayerAt(1);
  L.Bitmap()->Allocate(3000, 3000, ie24RGB);
  L.Bitmap()->Fill(clLime);
  // Turned 45 degrees about its centre, a diamond whose top corner lies at
  // picture (50, 50): under it the diamond, above and beside it not.
  L.SetPosX(50 - 1500);
  L.SetPosY(50 + 2121 - 1500);
  L.SetRotation(45);
  v.Update();
  {
    // Neither the stretched nor the turned whole would find room.
    NoRoomAbove limit(4 << 20);
    v.Paint();
  }
  // Picture (x, y) is client (x + 100, y + 50).
  const TRGB white = IEMakeRGB(255, 255, 255);
  EXPECT_EQ(PixelAt(*v.GetBackBuffer(), 150, 140), kLime) << "inside the diamond";
  EXPECT_EQ(PixelAt(*v.GetBackBuffer(), 150, 90), white) << "above its corner";
  EXPECT_EQ(PixelAt(*v.GetBackBuffer(), 195, 110), white) << "beside it";
  EXPECT_EQ(L.Bitmap()->Width(), 3000);
  EXPECT_EQ(L.GetDrawnWidth(), 0);
  EXPECT_EQ(L.GetPosX(), 50 - 1500);
}

// A magnifier drawn at 1000 or 100,000 pixels a side in a 300 x 200 window
// keeps its 20 x 20 picture; the window shows its enlarged part.
TEST_F(DrawnPartTest, ALargeMagnifierKeepsItsPictureAndShowsTheEnlargedPart) {
  for (int32_t side : {1000, 100000})
    for (uint8_t source : {0, 1}) {
      SCOPED_TRACE(testing::Message() << side << " source " << int(source));
      TDudarEzView& v = View(2000, 2000);
      v.GetIEBitmap()->FillRect(0, 0, 249, 1999, clRed);
      v.GetIEBitmap()->FillRect(250, 0, 1999, 1999, clBlue);
      v.AddLayer();
      TIELayer& m = v.LayerAt(1);
      m.Bitmap()->Allocate(20, 20, ie24RGB);
      m.Bitmap()->Fill(clLime);
      m.SetWidth(side);
      m.SetHeight(side);
      m.SetPosX(400 - side / 2);  // centred on picture (400, 300)
      m.SetPosY(300 - side / 2);
      m.SetMagnify({.Enabled = true, .Rate = 2, .Source = source});
      v.Update();
      v.Paint();
      ASSERT_EQ(m.Bitmap()->Width(), 20);
      ASSERT_EQ(m.Bitmap()->Height(), 20);
      EXPECT_EQ(PixelAt(*m.Bitmap(), 5, 5), kLime);
      if (side == 1000) {
        EXPECT_EQ(m.GetClientRect().Right - m.GetClientRect().Left, side);
      }
      if (side == 1000 && source == 0) {
        // The picture is larger than the window: client = picture. The
        // magnifier shows picture 150..650 doubled from client -100 on.
        EXPECT_EQ(PixelAt(*v.GetBackBuffer(), 60, 100), kRed);
        EXPECT_EQ(PixelAt(*v.GetBackBuffer(), 160, 100), kBlue);
      }
    }
}

// A magnifier of the screen whose picture has a format a class-library bitmap
// has no layout for: the view draws, the magnifier showing the screen.
TEST_F(DrawnPartTest, AScreenMagnifierOfAnyPictureFormatIsDrawn) {
  for (const TIEBitmapPixelFormat format : {ieCIELab, ieCMYK, ieRGB48, ie32f, ieGray16, ie1g, ie8g}) {
    SCOPED_TRACE(int(format));
    TDudarEzView& v = View();
    v.GetIEBitmap()->Fill(clRed);
    v.AddLayer();
    TIELayer& m = v.LayerAt(1);
    // Held in memory, as a load leaves it: a class-library bitmap takes no such format.
    m.Bitmap()->SetLocation(ieInMemory);
    ASSERT_TRUE(m.Bitmap()->Allocate(16, 12, format));
    m.SetPosX(20);
    m.SetPosY(20);
    m.SetMagnify({.Enabled = true, .Rate = 2, .Source = 1});
    v.Update();
    TIEBitmap target(300, 200, ie24RGB);
    target.SetLocation(ieTBitmap);
    EXPECT_NO_THROW(v.DrawViewToBitmap(target, nullptr, nullptr, true, false));
    ASSERT_EQ(m.Bitmap()->PixelFormat(), ie24RGB);
    ASSERT_EQ(m.Bitmap()->Width(), 16);
    ASSERT_EQ(m.Bitmap()->Height(), 12);
    EXPECT_EQ(PixelAt(*m.Bitmap(), 8, 6), kRed);
  }
}

TEST_F(DrawnPartTest, APaintWithoutRoomKeepsThePicturesAndSaysWhy) {
  TDudarEzView& v = View();
  v.AddLayer();
  TIELayer& L = v.LayerAt(1);
  L.Bitmap()->Allocate(300, 300, ie24RGB);
  L.Bitmap()->Fill(clLime);
  L.SetRotation(30);
  v.Update();
  const int32_t posX = L.GetPosX(), width = L.GetDrawnWidth();
  TIEBitmap target(300, 200, ie24RGB);
  target.SetLocation(ieTBitmap);
  NoRoomAbove limit(1000);
  EXPECT_THROW(v.DrawViewToBitmap(target, nullptr, nullptr, true, false), EOutOfMemory);
  EXPECT_EQ(L.Bitmap()->Width(), 300);
  EXPECT_EQ(L.GetDrawnWidth(), width);
  EXPECT_EQ(L.GetPosX(), posX);
  EXPECT_NO_THROW(v.Paint());  // the window's paint goes on
}

// A magnifier refilled whole at its drawn size, whose new size finds no room
// (not for either side, or for the first side only): the paint says why and
// the magnifier keeps its picture, size, pixels and alpha channel.
TEST_F(DrawnPartTest, AMagnifierThatCannotBeSizedKeepsItsPicture) {
  for (int64_t room : {1000, 5000})
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << room << " bytes, alpha " << alpha);
      TDudarEzView& v = View(2000, 2000);
      v.AddLayer();
      TIELayer& m = v.LayerAt(1);
      m.Bitmap()->SetLocation(ieInMemory);
      ASSERT_TRUE(m.Bitmap()->Allocate(20, 20, ie24RGB));
      m.Bitmap()->Fill(clLime);
      if (alpha) m.Bitmap()->GetAlphaBitmap()->FillRect(0, 0, 9, 19, 77);
      m.SetMagnify({.Enabled = true, .Rate = 2});
      std::vector<std::string> told;
      v.OnPaintError = [&](TObject*, const std::string& why) { told.push_back(why); };
      m.SetWidth(150);  // no larger than the window: refilled whole
      m.SetHeight(150);
      m.SetPosX(300);
      m.SetPosY(200);
      v.Update();
      {
        NoRoomAbove limit(room);
        v.Paint();
      }
      EXPECT_EQ(told.size(), 1u);
      ASSERT_EQ(m.Bitmap()->Width(), 20);
      ASSERT_EQ(m.Bitmap()->Height(), 20);
      EXPECT_EQ(PixelAt(*m.Bitmap(), 19, 19), kLime);
      EXPECT_EQ(m.Bitmap()->HasAlpha(), alpha);
      if (alpha) {
        EXPECT_EQ(m.Bitmap()->AlphaChannel()->ReadByteAt(5, 5), 77);
        EXPECT_EQ(m.Bitmap()->AlphaChannel()->ReadByteAt(15, 5), 255);
      }
      v.Paint();  // with room again, it takes its drawn size
      EXPECT_EQ(m.Bitmap()->Width(), 150);
    }
}

// A window paint that cannot be made still draws the caption, keeps the
// pictures and tells the host why, once for each such paint; a paint that
// succeeds tells nothing.
TEST_F(DrawnPartTest, AWindowPaintThatCannotBeMadeSaysWhy) {
  TDudarEzView& v = View();
  v.SetDrawVersion(true);
  std::vector<std::string> told;
  v.OnPaintError = [&](TObject* sender, const std::string& why) {
    EXPECT_EQ(sender, &v);
    told.push_back(why);
  };
  auto captionShown = [&] {
    TIEBitmap& w = *v.GetWindowBitmap();
    for (int32_t y = w.Height() - 12; y < w.Height(); ++y)
      for (int32_t x = w.Width() - 60; x < w.Width(); ++x)
        if (w.GetCanvas()->Pixel(x, y) == clBlack) return true;
    return false;
  };
  v.Paint();
  EXPECT_TRUE(told.empty());

  v.OnDrawBackBuffer = [](TObject*) { throw EInvalidGraphic("no pens left"); };
  v.Update();
  EXPECT_NO_THROW(v.Paint());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "no pens left");
  EXPECT_TRUE(captionShown());
  v.OnDrawBackBuffer = nullptr;

  v.OnPaint = [](TObject*) { throw std::length_error("a table too long"); };
  EXPECT_NO_THROW(v.Paint());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1], "a table too long");
  EXPECT_EQ(v.GetIEBitmap()->Width(), 100);
  EXPECT_EQ(v.GetIEBitmap()->ReadRGBAt(5, 5).g, 255);
  v.OnPaint = nullptr;

  v.Paint();
  EXPECT_EQ(told.size(), 2u);
  EXPECT_TRUE(captionShown());
}

}  // namespace
