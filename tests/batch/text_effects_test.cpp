#include "batch/text_effects.h"

#include <gtest/gtest.h>

TEST(TextEffects, NewEffectDrawsOpaqueTextWithoutShadow) {
  TIAEffect e;
  EXPECT_EQ(e.Alpha(), 100);
  EXPECT_EQ(e.Blur(), 0);
  EXPECT_EQ(e.Angle(), 0);
  EXPECT_FALSE(e.Shadow().Enabled());
  EXPECT_EQ(e.Shadow().Blur(), 80);
  EXPECT_EQ(e.Shadow().Alpha(), 70);
  EXPECT_EQ(e.Shadow().Color(), 4473924);
  EXPECT_EQ(e.Shadow().OffsetX(), 2);
  EXPECT_EQ(e.Shadow().OffsetY(), 2);
  EXPECT_FALSE(e.Gradual().Enabled());
  EXPECT_EQ(e.Gradual().StartColor(), 0xFFFFFF);
  EXPECT_EQ(e.Texture().Mode(), tmTiled);
  EXPECT_EQ(e.Texture().Picture().Graphic(), nullptr);
}

TEST(TextEffects, AssignCopiesEveryValue) {
  TIAShadow s;
  s.SetEnabled(true);
  s.SetAlpha(33);
  s.SetOffsetX(-3);
  TIAEffect e;
  e.SetShadow(s);
  EXPECT_TRUE(e.Shadow().Enabled());
  EXPECT_EQ(e.Shadow().Alpha(), 33);
  EXPECT_EQ(e.Shadow().OffsetX(), -3);

  e.SetAlpha(150);  // outside the declared range: stored as given
  e.SetAngle(720);
  e.SetSpray(5);
  e.SetOutline(true);
  e.Gradual().SetStyle(gsCenterToTB);
  TIAEffect copy;
  copy.Assign(&e);
  EXPECT_EQ(copy.Alpha(), 150);
  EXPECT_EQ(copy.Angle(), 720);
  EXPECT_EQ(copy.Spray(), 5);
  EXPECT_TRUE(copy.Outline());
  EXPECT_EQ(copy.Shadow().Alpha(), 33);
  EXPECT_EQ(copy.Gradual().Style(), gsCenterToTB);

  EXPECT_THROW(copy.Assign(&s), EConvertError);
}
