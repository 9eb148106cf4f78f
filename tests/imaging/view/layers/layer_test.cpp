#include "imaging/view/layers/layer.h"

#include <gtest/gtest.h>

#include "imaging/core/streams.h"

namespace {

TEST(LayerTest, NewLayerDefaults) {
  TIELayer a, b;
  EXPECT_TRUE(a.Visible);
  EXPECT_TRUE(a.ShowFrame);
  EXPECT_TRUE(a.Selectable);
  EXPECT_EQ(a.Transparency, 255);
  EXPECT_EQ(a.Magnify.Rate, 2.0);
  EXPECT_EQ(a.Magnify.Source, 1);
  EXPECT_EQ(a.RotationCenterX, 0.5);
  EXPECT_EQ(a.RotationCenterY, 0.5);
  EXPECT_TRUE(a.Name.empty());
  EXPECT_TRUE(a.OwnsBitmap());
  EXPECT_NE(a.GUID, b.GUID);
}

TEST(LayerTest, SetRotationStoresWholeTurnsAsZero) {
  struct {
    double in, stored;
  } cases[] = {{360, 0}, {-720, 0}, {0, 0}, {360.5, 360.5}, {90, 90}, {-90, -90}};
  for (const auto& c : cases) {
    TIELayer l;
    l.SetRotation(c.in);
    EXPECT_EQ(l.RotationAngle, c.stored) << c.in;
  }
}

TEST(LayerTest, DrawnSizeFallsBackToTheBitmap) {
  TIELayer l;
  l.Bitmap()->Allocate(640, 480, ie24RGB);
  EXPECT_EQ(l.GetWidth(), 640);
  l.Width = 100;
  EXPECT_EQ(l.GetWidth(), 100);
  EXPECT_EQ(l.GetHeight(), 480);
}

TEST(LayerTest, NewLayerTakesTheShapeNotThePixels) {
  TIEBitmap src(30, 20, ie8g);
  src.Fill(77);
  TIELayer l(nullptr, &src);
  EXPECT_EQ(l.Bitmap()->Width(), 30);
  EXPECT_EQ(l.Bitmap()->PixelFormat(), ie8g);
  EXPECT_NE(l.Bitmap(), &src);
}

TEST(LayerTest, StateRecordWithoutPixelsRestoresEveryListedField) {
  TIELayer a;
  a.Bitmap()->Allocate(4, 4, ie24RGB);
  a.Width = 7;
  a.PosX = -3;
  a.PosY = 9;
  a.Name = "sky";
  a.Transparency = 100;
  a.RotationAngle = 720;  // stored as it is, not normalised
  a.RotationCenterX = 0.25;
  a.Magnify.Enabled = true;
  a.Magnify.Rate = 3.5;
  a.IsMask = true;
  a.ClientRect = {1, 2, 3, 4};
  TMemoryStream s;
  a.SaveState(s, false);
  int32_t length = 0;
  s.SetPosition(0);
  s.ReadBuffer(&length, 4);
  EXPECT_EQ(length, s.Size());

  TIELayer b;
  b.Bitmap()->Allocate(2, 2, ie8g);
  s.SetPosition(0);
  b.LoadState(s);
  EXPECT_EQ(b.GUID, a.GUID);
  EXPECT_EQ(b.Width, 7);
  EXPECT_EQ(b.PosX, -3);
  EXPECT_EQ(b.PosY, 9);
  EXPECT_EQ(b.Name, "sky");
  EXPECT_EQ(b.Transparency, 100);
  EXPECT_EQ(b.RotationAngle, 720);
  EXPECT_EQ(b.RotationCenterX, 0.25);
  EXPECT_EQ(b.Magnify, a.Magnify);
  EXPECT_TRUE(b.IsMask);
  EXPECT_EQ(b.ClientRect, a.ClientRect);
  EXPECT_EQ(b.Bitmap()->Width(), 2);  // untouched
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(LayerTest, StateRecordWithPixelsAndCutShort) {
  TIELayer a;
  a.Bitmap()->Allocate(3, 2, ie24RGB);
  a.Bitmap()->Fill(0x123456);
  TMemoryStream s;
  a.SaveState(s, true);
  TIELayer b;
  s.SetPosition(0);
  b.LoadState(s);
  EXPECT_EQ(b.Bitmap()->Width(), 3);
  EXPECT_EQ(b.Bitmap()->ReadRGBAt(2, 1), a.Bitmap()->ReadRGBAt(2, 1));

  TMemoryStream cut;
  s.SetPosition(0);
  cut.CopyFrom(s, 40);
  cut.SetPosition(0);
  TIELayer c;
  EXPECT_THROW(c.LoadState(cut), EReadError);
}

TEST(LayerTest, OwnedUserDataIsNeverReplacedByARecordedPointer) {
  int outside = 5;
  TIELayer a;
  a.SetUserData(&outside);
  TMemoryStream s;
  a.SaveState(s, false);
  TIELayer b;
  const uint8_t bytes[] = {1, 2, 3};
  b.SetOwnedUserData(bytes);
  s.SetPosition(0);
  b.LoadState(s);
  EXPECT_EQ(b.UserDataLen(), 3);
  EXPECT_EQ(static_cast<uint8_t*>(b.UserData())[2], 3);
  TIELayer c;
  s.SetPosition(0);
  c.LoadState(s);
  EXPECT_EQ(c.UserData(), &outside);
}

}  // namespace
