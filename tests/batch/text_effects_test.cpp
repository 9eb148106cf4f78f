/*
 * Checks the value objects that describe how text is drawn: an effect holding a shadow, a gradual
 * and a texture. The tests set values through the setters or through the references the effect
 * hands out, copy them with Assign, and read them back. Together they pin down the defaults,
 * storage without clamping, copies independent of their source, copying an object onto itself, and
 * the EConvertError raised for a source of an unsuitable class.
 */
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
  // 4473924 is 0x444444, a dark grey with three equal channels.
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
  // Gradual() refers to the effect's own part, so this changes the effect directly; the copy below
  // confirms it.
  e.Gradual().SetStyle(gsCenterToTB);
  TIAEffect copy;
  copy.Assign(&e);
  EXPECT_EQ(copy.Alpha(), 150);
  EXPECT_EQ(copy.Angle(), 720);
  EXPECT_EQ(copy.Spray(), 5);
  EXPECT_TRUE(copy.Outline());
  EXPECT_EQ(copy.Shadow().Alpha(), 33);
  EXPECT_EQ(copy.Gradual().Style(), gsCenterToTB);

  // A shadow is only one part of an effect, not a kind of effect, so it is refused as a source.
  EXPECT_THROW(copy.Assign(&s), EConvertError);
}

// Every published value goes through its getter and setter and is copied by
// Assign, at both ends of its declared range and past them (stored as given);
// sources of another class are refused, a descendant is taken.
TEST(TextEffects, EveryValueIsSetAndCopiedWhateverItsRange) {
  for (int v : {0, 100, 101, 255}) {
    const auto b = static_cast<uint8_t>(v);
    TIAEffect e;
    e.SetEnabled(true);
    e.SetAlpha(b);
    e.SetBlur(b);
    e.SetNoise(b);
    e.SetSpray(b);
    // Gives -1000, -100, -91 and 1295, so angles below zero and beyond a full turn are stored too.
    e.SetAngle(static_cast<TAngle>(v * 9 - 1000));
    e.SetOutline(v % 2 == 0);
    e.SetHorzMirror(v > 100);
    e.SetVertMirror(v < 101);
    TIAShadow s;
    s.SetEnabled(true);
    s.SetBlur(b);
    // 255 - v never equals v here, so a copy that mixed up the shadow's blur and alpha would fail.
    s.SetAlpha(static_cast<uint8_t>(255 - v));
    // 65793 is 0x010101, which repeats v in all three colour bytes: 255 gives 0xFFFFFF.
    s.SetColor(static_cast<TColor>(v * 65793));
    // The offsets run in opposite directions, X from -128 to 127 and Y from 127 to -128, so
    // swapping them would show.
    s.SetOffsetX(static_cast<TOffset>(v - 128));
    s.SetOffsetY(static_cast<TOffset>(127 - v));
    e.SetShadow(s);
    TIAGradual g;
    g.SetEnabled(true);
    // The remainders are 0, 4, 5 and 3, which keeps the cast within six styles.
    g.SetStyle(static_cast<TGradualStyle>(v % 6));
    g.SetStartColor(static_cast<TColor>(v));
    g.SetEndColor(static_cast<TColor>(v << 8));
    e.SetGradual(g);
    TIATexture t;
    t.SetEnabled(true);
    t.SetMode(static_cast<TTextureMode>(v % 4));
    TBitmap tile;
    tile.SetSize(3, 2);
    TPicture picture;
    picture.Assign(&tile);
    t.SetPicture(picture);
    e.SetTexture(t);

    TIAEffect c;
    c.Assign(&e);
    EXPECT_TRUE(c.Enabled()) << v;
    EXPECT_EQ(c.Alpha(), b) << v;
    EXPECT_EQ(c.Blur(), b) << v;
    EXPECT_EQ(c.Noise(), b) << v;
    EXPECT_EQ(c.Spray(), b) << v;
    EXPECT_EQ(c.Angle(), static_cast<TAngle>(v * 9 - 1000)) << v;
    EXPECT_EQ(c.Outline(), v % 2 == 0) << v;
    EXPECT_EQ(c.HorzMirror(), v > 100) << v;
    EXPECT_EQ(c.VertMirror(), v < 101) << v;
    EXPECT_TRUE(c.Shadow().Enabled()) << v;
    EXPECT_EQ(c.Shadow().Blur(), b) << v;
    EXPECT_EQ(c.Shadow().Alpha(), 255 - v) << v;
    EXPECT_EQ(c.Shadow().Color(), static_cast<TColor>(v * 65793)) << v;
    EXPECT_EQ(c.Shadow().OffsetX(), static_cast<TOffset>(v - 128)) << v;
    EXPECT_EQ(c.Shadow().OffsetY(), static_cast<TOffset>(127 - v)) << v;
    EXPECT_TRUE(c.Gradual().Enabled()) << v;
    EXPECT_EQ(c.Gradual().Style(), static_cast<TGradualStyle>(v % 6)) << v;
    EXPECT_EQ(c.Gradual().StartColor(), static_cast<TColor>(v)) << v;
    EXPECT_EQ(c.Gradual().EndColor(), static_cast<TColor>(v << 8)) << v;
    EXPECT_TRUE(c.Texture().Enabled()) << v;
    EXPECT_EQ(c.Texture().Mode(), static_cast<TTextureMode>(v % 4)) << v;
    ASSERT_NE(c.Texture().Picture().Graphic(), nullptr) << v;
    EXPECT_EQ(c.Texture().Picture().Graphic()->Width(), 3) << v;
    // The copies are the effect's own: changing the source leaves them.
    e.Shadow().SetAlpha(1);
    // Clearing the source's graphic must not empty the copy, so the two cannot share one picture
    // object.
    e.Texture().Picture().SetGraphic(nullptr);
    EXPECT_EQ(c.Shadow().Alpha(), 255 - v) << v;
    EXPECT_NE(c.Texture().Picture().Graphic(), nullptr) << v;
  }

  TEnabledClass plain;
  TIAShadow shadow;
  shadow.SetEnabled(true);
  // Only the enabled flag is common to both classes, and it is what the base object takes over.
  plain.Assign(&shadow);  // a descendant
  EXPECT_TRUE(plain.Enabled());
  TIAShadow other;
  // The reverse direction fails because a plain base object has no shadow values to give.
  EXPECT_THROW(other.Assign(&plain), EConvertError);
  TIAGradual gradual;
  EXPECT_THROW(gradual.Assign(&shadow), EConvertError);
  TIATexture texture;
  EXPECT_THROW(texture.Assign(&gradual), EConvertError);
}

// Settings copied onto themselves stay as they were.
TEST(TextEffects, CopiesOntoThemselvesKeepEveryValue) {
  TIAEffect e;
  e.SetAlpha(42);
  e.Shadow().SetAlpha(17);
  e.Texture().SetMode(tmCenter);
  TBitmap tile;
  tile.SetSize(5, 4);
  e.Texture().Picture().Assign(&tile);
  // Source and destination are the same object from here on. An assignment that cleared its target
  // before reading would lose the values, above all the tile.
  e.SetShadow(e.Shadow());
  e.SetGradual(e.Gradual());
  e.SetTexture(e.Texture());
  e.Texture().SetPicture(e.Texture().Picture());
  e.Assign(&e);
  EXPECT_EQ(e.Alpha(), 42);
  EXPECT_EQ(e.Shadow().Alpha(), 17);
  EXPECT_EQ(e.Texture().Mode(), tmCenter);
  ASSERT_NE(e.Texture().Picture().Graphic(), nullptr);
  // The width of 5 shows that the tile itself survived, not just some graphic.
  EXPECT_EQ(e.Texture().Picture().Width(), 5);
}
