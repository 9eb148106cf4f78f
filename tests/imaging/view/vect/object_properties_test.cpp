// Property setters of objects and the units that follow the resolution.
#include <gtest/gtest.h>

#include "imaging/view/vect/objects.h"

namespace {

// Each setter is called with a handle and checked by reading the stored record back, first on an
// added object, then on the template.
TEST(VectProperties, SettersReachTheObject) {
  TDudarEzVect v;
  TIEVObject o;
  o.Kind = ievkText;
  const int32_t h = v.AddObjectRecord(o);
  TFont f;
  f.SetName("Courier New");
  f.SetHeight(-20);
  f.SetColor(clRed);
  v.SetObjFont(h, f);
  const TIEVObject& t = *v.ObjectByHandle(h);
  ASSERT_TRUE(t.Font);
  EXPECT_EQ(LogFontFace(*t.Font), "Courier New");
  EXPECT_EQ(LogFontHeight(*t.Font), -20);
  // The font's colour lands in the object's PenColor, so setting a font also changes the pen.
  EXPECT_EQ(t.PenColor, clRed);

  v.SetObjUserData(h, {1, 2, 3, 4});
  v.SetObjUserDataLen(h, 2);
  EXPECT_EQ(v.ObjectByHandle(h)->UserData, (std::vector<uint8_t>{1, 2}));
  // A negative length counts as zero and empties the data already cut to two bytes.
  v.SetObjUserDataLen(h, -5);
  EXPECT_TRUE(v.ObjectByHandle(h)->UserData.empty());

  v.SetObjBitmapFromIcon(kTemplateObject, "IDI_APPLICATION", 32, 16);
  TIEBitmap* icon = v.GetSharedBitmap(v.TemplateObject().BitmapIndex);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Width(), 32);
  EXPECT_EQ(icon->Height(), 16);
  // A size no picture can have leaves the object as it was.
  const int32_t before = v.TemplateObject().BitmapIndex;
  // 1 << 20 each way would be 2^40 pixels.
  v.SetObjBitmapFromIcon(kTemplateObject, "IDI_APPLICATION", 1 << 20, 1 << 20);
  EXPECT_EQ(v.TemplateObject().BitmapIndex, before);
}

TEST(VectProperties, UnitsFollowTheResolution) {
  TDudarEzVect v;
  v.SetMUnit(ieuCENTIMETERS);
  // 2.54 cm per inch over an initial 300 dpi gives about 0.00847 cm per pixel.
  EXPECT_NEAR(v.GetUnitsPerPixelX(), 2.54 / 300, 1e-12);
  v.SetDpiX(150);
  v.SetDpiY(600);
  // The unit isn't set again: a new resolution alone must change the result, separately for each
  // axis.
  EXPECT_NEAR(v.GetUnitsPerPixelX(), 2.54 / 150, 1e-12);
  EXPECT_NEAR(v.GetUnitsPerPixelY(), 2.54 / 600, 1e-12);
  v.SetScaleFactor(2);
  EXPECT_NEAR(v.GetUnitsPerPixelX(), 2 * 2.54 / 150, 1e-12);
}

}  // namespace
