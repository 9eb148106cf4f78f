/*
 * Exercises one TIELayer at a time, without a view: its defaults, its setters, the copying of
 * properties between layers and the state record. The record tests go through a memory stream:
 * SaveState writes it, some tests overwrite bytes at fixed places, the position goes back to 0 and
 * LoadState fills a second layer. The patched places follow the record's layout, so a change to
 * what SaveState writes has to be followed here. Range checks run as tables with a fresh layer for
 * each row, so that no row depends on the one before it.
 */
#include "imaging/view/layers/layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "imaging/core/streams.h"
#include "imaging/view/layers/layer_internal.h"

namespace {

TEST(LayerTest, NewLayerDefaults) {
  // Two layers, because the last check needs a second identity to show that new layers do not
  // share a GUID.
  TIELayer a, b;
  EXPECT_TRUE(a.GetVisible());
  EXPECT_TRUE(a.GetShowFrame());
  EXPECT_TRUE(a.GetSelectable());
  EXPECT_EQ(a.GetTransparency(), 255);
  EXPECT_EQ(a.GetMagnify().Rate, 2.0);
  EXPECT_EQ(a.GetMagnify().Source, 1);
  EXPECT_EQ(a.GetRotationCenterX(), 0.5);
  EXPECT_EQ(a.GetRotationCenterY(), 0.5);
  EXPECT_TRUE(a.GetName().empty());
  EXPECT_TRUE(a.OwnsBitmap());
  EXPECT_NE(a.GetGUID(), b.GetGUID());
}

// Taking another layer's properties copies the drawing properties and the
// picture's contents; the rotation, the identity and what the layer owns stay.
TEST(LayerTest, AssignPropertiesCopiesTheDrawingPropertiesOnly) {
  // The source gets values that differ from a new layer's where the defaults are known: 100 for
  // 255, rate 4 for 2, magnifier source 0 for 1, false for the three flags that start true. A
  // property missing from the copy would then show in the table.
  TIELayer src, dst;
  src.Bitmap()->Allocate(7, 5, ie24RGB);
  src.Bitmap()->Fill(TColor(0x102030));
  src.SetWidth(70);
  src.SetHeight(50);
  src.SetVisible(false);
  src.SetShowFrame(false);
  src.SetSelectable(false);
  src.SetTransparency(100);
  src.SetPosX(-3);
  src.SetPosY(9);
  src.SetCropped(true);
  src.SetLocked(true);
  TIEMagnify m = src.GetMagnify();
  m.Enabled = true;
  m.Rate = 4;
  m.Shape = 1;
  m.Source = 0;
  src.SetMagnify(m);
  src.SetOperation(3);
  int data = 0;
  // This form of user data is a bare pointer with no length, which is why the table expects the
  // same address and a length of 0 in the destination.
  src.SetUserData(&data);
  src.SetResampleFilter(rfFastLinear);
  src.SetUseResampleFilter(true);
  src.SetName("top");
  src.SetIsMask(true);
  src.SetDrawOuter(true);
  src.SetRotation(30);
  src.SetRotationCenterX(0.25);
  // Read before the copy, since afterwards there would be nothing to compare the kept identity
  // with.
  const TIEGuid guid = dst.GetGUID();
  dst.AssignProperties(src);
  // Flags, enums, sizes and comparisons all convert to int64_t, so one loop can check them. The
  // values are read while the array is built, so it has to stand after AssignProperties.
  struct Case {
    const char* what;
    int64_t got, want;
  };
  const Case cases[] = {
      {"width", dst.GetDrawnWidth(), 70},
      {"height", dst.GetDrawnHeight(), 50},
      {"picture width", dst.Bitmap()->Width(), 7},
      {"picture pixel", dst.Bitmap()->ReadRGBAt(6, 4) == src.Bitmap()->ReadRGBAt(6, 4), 1},
      {"own picture", dst.Bitmap() != src.Bitmap(), 1},
      {"visible", dst.GetVisible(), 0},
      {"frame", dst.GetShowFrame(), 0},
      {"selectable", dst.GetSelectable(), 0},
      {"transparency", dst.GetTransparency(), 100},
      {"x", dst.GetPosX(), -3},
      {"y", dst.GetPosY(), 9},
      {"cropped", dst.GetCropped(), 1},
      {"locked", dst.GetLocked(), 1},
      {"magnifier", dst.GetMagnify().Enabled && dst.GetMagnify().Rate == 4 && dst.GetMagnify().Shape == 1 &&
                        dst.GetMagnify().Source == 0,
       1},
      {"operation", dst.GetOperation(), 3},
      {"user data pointer", dst.GetUserData() == &data, 1},
      {"user data length", dst.GetUserDataLen(), 0},
      {"filter", dst.GetResampleFilter(), rfFastLinear},
      {"use filter", dst.GetUseResampleFilter(), 1},
      {"name", dst.GetName() == "top", 1},
      {"mask", dst.GetIsMask(), 1},
      {"outer", dst.GetDrawOuter(), 1},
      {"rotation kept", int64_t(dst.GetRotation()), 0},
      {"centre kept", int64_t(dst.GetRotationCenterX() * 100), 50},
      {"identity kept", dst.GetGUID() == guid, 1},
      {"owns its picture", dst.OwnsBitmap(), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // A layer owning its user data keeps it: the other's pointer would be
  // freed as its own.
  TIELayer owner;
  const uint8_t bytes[] = {7, 8};
  owner.SetOwnedUserData(bytes);
  owner.AssignProperties(src);
  // src carries the address of an int. Had it replaced the owned block, the length would be 0 and
  // not 2.
  EXPECT_EQ(owner.GetUserDataLen(), 2);
  EXPECT_EQ(static_cast<uint8_t*>(owner.GetUserData())[1], 8);
}

TEST(LayerTest, SetRotationStoresWholeTurnsAsZero) {
  // Only exact multiples of 360 become 0; other angles are not reduced to one turn. 360.5 stays
  // 360.5 and does not become 0.5, and -90 does not become 270.
  struct {
    double in, stored;
  } cases[] = {{360, 0}, {-720, 0}, {0, 0}, {360.5, 360.5}, {90, 90}, {-90, -90}};
  for (const auto& c : cases) {
    TIELayer l;
    l.SetRotation(c.in);
    EXPECT_EQ(l.GetRotation(), c.stored) << c.in;
  }
}

TEST(LayerTest, DrawnSizeFallsBackToTheBitmap) {
  TIELayer l;
  l.Bitmap()->Allocate(640, 480, ie24RGB);
  // No width has been set yet, so the bitmap's 640 is returned. Width and height fall back
  // separately: after SetWidth(100) the height is still the bitmap's 480.
  EXPECT_EQ(l.GetWidth(), 640);
  l.SetWidth(100);
  EXPECT_EQ(l.GetWidth(), 100);
  EXPECT_EQ(l.GetHeight(), 480);
}

TEST(LayerTest, NewLayerTakesTheShapeNotThePixels) {
  TIEBitmap src(30, 20, ie8g);
  src.Fill(77);
  // The layer makes a bitmap of its own with the size and pixel format of src. The last check
  // compares addresses, so a layer that merely pointed at src would fail.
  TIELayer l(nullptr, &src);
  EXPECT_EQ(l.Bitmap()->Width(), 30);
  EXPECT_EQ(l.Bitmap()->PixelFormat(), ie8g);
  EXPECT_NE(l.Bitmap(), &src);
}

TEST(LayerTest, StateRecordWithoutPixelsRestoresEveryListedField) {
  TIELayer a;
  a.Bitmap()->Allocate(4, 4, ie24RGB);
  a.SetWidth(7);
  a.SetPosX(-3);
  a.SetPosY(9);
  a.SetName("sky");
  a.SetTransparency(100);
  a.SetRotation(30);
  a.SetRotationCenterX(0.25);
  // Members not named here keep the defaults of TIEMagnify; the whole struct is compared after
  // loading.
  a.SetMagnify({.Enabled = true, .Rate = 3.5});
  a.SetIsMask(true);
  // The client rectangle is written directly through the helper from layer_internal.h, so that the
  // record has a non-trivial one to carry.
  TIELayerDrawnState::ClientRect(a) = {1, 2, 3, 4};
  TMemoryStream s;
  a.SaveState(s, false);
  // Whole turns, as a record may hold them: read back as they are.
  const double turns = 720;
  // The angle is patched in because SetRotation(720) would store 0. The record ends with angle,
  // centre x and centre y, 8 bytes each, and one more byte: 3 * 8 + 1 = 25. Counting from the end
  // keeps the place right whatever the length of the name.
  std::memcpy(static_cast<uint8_t*>(s.Memory()) + s.Size() - 25, &turns, 8);
  int32_t length = 0;
  s.SetPosition(0);
  s.ReadBuffer(&length, 4);
  // The record opens with its own length, and that number includes the four bytes that hold it.
  EXPECT_EQ(length, s.Size());

  TIELayer b;
  // Size and format differ from the saved layer's 4 x 4, so a load that touched the bitmap would
  // be seen in the width below.
  b.Bitmap()->Allocate(2, 2, ie8g);
  s.SetPosition(0);
  b.LoadState(s);
  EXPECT_EQ(b.GetGUID(), a.GetGUID());
  EXPECT_EQ(b.GetDrawnWidth(), 7);
  EXPECT_EQ(b.GetPosX(), -3);
  EXPECT_EQ(b.GetPosY(), 9);
  EXPECT_EQ(b.GetName(), "sky");
  EXPECT_EQ(b.GetTransparency(), 100);
  EXPECT_EQ(b.GetRotation(), 720);
  EXPECT_EQ(b.GetRotationCenterX(), 0.25);
  EXPECT_EQ(b.GetMagnify(), a.GetMagnify());
  EXPECT_TRUE(b.GetIsMask());
  EXPECT_EQ(b.GetClientRect(), a.GetClientRect());
  EXPECT_EQ(b.Bitmap()->Width(), 2);  // untouched
  // LoadState has to stop exactly at the end of the record, or whatever followed it in a stream
  // would be read from the wrong place.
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
  // Pixel (2, 1) is the last one of a 3 x 2 picture, so it is right only if the rows were read to
  // the end.
  EXPECT_EQ(b.Bitmap()->ReadRGBAt(2, 1), a.Bitmap()->ReadRGBAt(2, 1));

  TMemoryStream cut;
  // The load above left the position at the end; CopyFrom with a count starts from the current
  // position.
  s.SetPosition(0);
  // The 40 bytes still begin with the length of the whole record, but the data ends before the
  // magnifier's rate at byte 69. The missing bytes must raise an error and not be taken as zeros.
  cut.CopyFrom(s, 40);
  cut.SetPosition(0);
  TIELayer c;
  EXPECT_THROW(c.LoadState(cut), EReadError);
}

TEST(LayerTest, OwnedUserDataIsNeverReplacedByARecordedPointer) {
  int outside = 5;
  TIELayer a;
  // The record holds the address itself, not the int behind it, so it has a meaning only while
  // this process runs and the int lives.
  a.SetUserData(&outside);
  TMemoryStream s;
  a.SaveState(s, false);
  TIELayer b;
  const uint8_t bytes[] = {1, 2, 3};
  b.SetOwnedUserData(bytes);
  s.SetPosition(0);
  b.LoadState(s);
  // b owns three bytes and keeps them. The fresh layer c owns nothing, so the same record gives it
  // the recorded pointer.
  EXPECT_EQ(b.UserDataLen(), 3);
  EXPECT_EQ(static_cast<uint8_t*>(b.UserData())[2], 3);
  TIELayer c;
  s.SetPosition(0);
  c.LoadState(s);
  EXPECT_EQ(c.UserData(), &outside);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The values a host or a record sets through the one bound both use.
TEST(LayerTest, RotationFromTheSetterIsFinite) {
  // Angles out to the two int32 limits are kept as given, while NaN, the infinities and 1e300 are
  // stored as 0. LoadState differs for 1e300: the next test reads that angle back unchanged.
  struct {
    double in, stored;
  } cases[] = {{kNaN, 0}, {kInf, 0}, {-kInf, 0}, {1e300, 0}, {-1e300, 0}, {2147483647.0, 2147483647.0},
               {-2147483648.0, -2147483648.0}, {45.5, 45.5}};
  for (const auto& c : cases) {
    TIELayer l;
    l.SetRotation(c.in);
    EXPECT_EQ(l.GetRotation(), c.stored) << c.in;
  }
}

// A state record patched with values no layer holds: they come back bounded.
TEST(LayerTest, StateRecordHoldsItsValuesInRange) {
  // One size is written to both width and height, and one centre to both coordinates. NaN has no
  // nearest bound, so it needs a value of its own: 0 for the angle and the centre, 2 for the rate.
  // An infinite centre goes to 2^29 with its sign, and an infinite rate to 10000 or 0.
  struct {
    double angle, centre, rate;
    int32_t transparency, size;
    double wantAngle, wantCentre, wantRate;
    int32_t wantTransparency, wantSize;
  } cases[] = {
      {kNaN, kNaN, kNaN, INT32_MIN, INT32_MIN, 0, 0, 2, 0, 0},
      {kInf, kInf, kInf, INT32_MAX, -1, 0, 1 << 29, 10000, 255, 0},
      {-kInf, -kInf, -kInf, 256, 7, 0, -(1 << 29), 0, 255, 7},
      {1e300, 1e300, 1e300, -1, 5, 1e300, 1 << 29, 10000, 0, 5},
      {720, 2147483647.0, 3.5, 100, 3, 720, 1 << 29, 3.5, 100, 3},
      {-90, -2147483648.0, -1e300, 0, 0, -90, -(1 << 29), 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A new layer has an empty name and no user data, so the record has the same layout in each
    // round and the offsets below hold.
    TIELayer a;
    TMemoryStream s;
    a.SaveState(s, false);
    auto* b = static_cast<uint8_t*>(s.Memory());
    const int64_t n = s.Size();
    // Width, height, transparency, the magnifier's rate; the rotation at the end.
    std::memcpy(b + 20, &c.size, 4);
    std::memcpy(b + 24, &c.size, 4);
    std::memcpy(b + 31, &c.transparency, 4);
    std::memcpy(b + 69, &c.rate, 8);
    std::memcpy(b + n - 25, &c.angle, 8);
    std::memcpy(b + n - 17, &c.centre, 8);
    std::memcpy(b + n - 9, &c.centre, 8);
    TIELayer l;
    s.SetPosition(0);
    l.LoadState(s);
    EXPECT_EQ(l.GetRotation(), c.wantAngle) << c.angle;
    EXPECT_EQ(l.GetRotationCenterX(), c.wantCentre) << c.centre;
    EXPECT_EQ(l.GetRotationCenterY(), c.wantCentre) << c.centre;
    EXPECT_EQ(l.GetMagnify().Rate, c.wantRate) << c.rate;
    EXPECT_EQ(l.GetTransparency(), c.wantTransparency) << c.transparency;
    EXPECT_EQ(l.GetDrawnWidth(), c.wantSize) << c.size;
    EXPECT_EQ(l.GetDrawnHeight(), c.wantSize) << c.size;
  }
}

// What a host hands a layer's setters comes back within the range the
// renderer's arithmetic carries; values inside it come back as given.
TEST(LayerTest, EverySetterHoldsItsRange) {
  // 2^29 is 536870912, which a double holds exactly, so the limits can be compared with EXPECT_EQ.
  constexpr double kEnd = 1 << 29;
  // Returns a setter for the table. The inner lambda takes rate by value because it is called long
  // after this call has returned.
  auto magnify = [](double rate) { return [rate](TIELayer& l) { l.SetMagnify({.Enabled = true, .Rate = rate}); }; };
  auto rate = [](const TIELayer& l) { return l.GetMagnify().Rate; };
  // The cast lets the table hand over numbers that name no filter, such as 255; these come back as
  // rfNone.
  auto filter = [](int v) { return [v](TIELayer& l) { l.SetResampleFilter(static_cast<TResampleFilter>(v)); }; };
  auto filterRead = [](const TIELayer& l) { return double(l.GetResampleFilter()); };
  // All results are widened to double so that one table serves each setter. The rows around 2^32
  // catch a value cut to 32 bits before it is bounded: a width of 2^32 + 5 would then come back as
  // 5 and not as 2^29, and a transparency of 2^32 + 1 as 1 and not as 255.
  struct {
    const char* what;
    std::function<void(TIELayer&)> set;
    std::function<double(const TIELayer&)> get;
    double want;
  } cases[] = {
      {"width INT32_MAX", [](TIELayer& l) { l.SetWidth(INT32_MAX); }, [](const TIELayer& l) { return double(l.GetDrawnWidth()); }, kEnd},
      {"width 2^29", [](TIELayer& l) { l.SetWidth(1 << 29); }, [](const TIELayer& l) { return double(l.GetDrawnWidth()); }, kEnd},
      {"width -1", [](TIELayer& l) { l.SetWidth(-1); }, [](const TIELayer& l) { return double(l.GetDrawnWidth()); }, 0},
      {"height INT32_MIN", [](TIELayer& l) { l.SetHeight(INT32_MIN); }, [](const TIELayer& l) { return double(l.GetDrawnHeight()); }, 0},
      {"height 2^29 + 1", [](TIELayer& l) { l.SetHeight((1 << 29) + 1); }, [](const TIELayer& l) { return double(l.GetDrawnHeight()); }, kEnd},
      {"width 2^32 + 5", [](TIELayer& l) { l.SetWidth((int64_t(1) << 32) + 5); }, [](const TIELayer& l) { return double(l.GetDrawnWidth()); }, kEnd},
      {"height -2^32 + 5", [](TIELayer& l) { l.SetHeight(-(int64_t(1) << 32) + 5); }, [](const TIELayer& l) { return double(l.GetDrawnHeight()); }, 0},
      {"x INT64_MAX", [](TIELayer& l) { l.SetPosX(INT64_MAX); }, [](const TIELayer& l) { return double(l.GetPosX()); }, kEnd},
      {"x INT32_MIN", [](TIELayer& l) { l.SetPosX(INT32_MIN); }, [](const TIELayer& l) { return double(l.GetPosX()); }, -kEnd},
      {"x -3", [](TIELayer& l) { l.SetPosX(-3); }, [](const TIELayer& l) { return double(l.GetPosX()); }, -3},
      {"y INT32_MAX", [](TIELayer& l) { l.SetPosY(INT32_MAX); }, [](const TIELayer& l) { return double(l.GetPosY()); }, kEnd},
      {"y -2^29 - 1", [](TIELayer& l) { l.SetPosY(-(1 << 29) - 1); }, [](const TIELayer& l) { return double(l.GetPosY()); }, -kEnd},
      {"transparency INT64_MIN", [](TIELayer& l) { l.SetTransparency(INT64_MIN); }, [](const TIELayer& l) { return double(l.GetTransparency()); }, 0},
      {"transparency 256", [](TIELayer& l) { l.SetTransparency(256); }, [](const TIELayer& l) { return double(l.GetTransparency()); }, 255},
      {"transparency 2^32 + 1", [](TIELayer& l) { l.SetTransparency(4294967297LL); }, [](const TIELayer& l) { return double(l.GetTransparency()); }, 255},
      {"transparency 0", [](TIELayer& l) { l.SetTransparency(0); }, [](const TIELayer& l) { return double(l.GetTransparency()); }, 0},
      {"rotation NaN", [](TIELayer& l) { l.SetRotation(kNaN); }, [](const TIELayer& l) { return l.GetRotation(); }, 0},
      {"centre x NaN", [](TIELayer& l) { l.SetRotationCenterX(kNaN); }, [](const TIELayer& l) { return l.GetRotationCenterX(); }, 0},
      {"centre x 1e300", [](TIELayer& l) { l.SetRotationCenterX(1e300); }, [](const TIELayer& l) { return l.GetRotationCenterX(); }, kEnd},
      {"centre y -inf", [](TIELayer& l) { l.SetRotationCenterY(-kInf); }, [](const TIELayer& l) { return l.GetRotationCenterY(); }, -kEnd},
      {"centre y -0.25", [](TIELayer& l) { l.SetRotationCenterY(-0.25); }, [](const TIELayer& l) { return l.GetRotationCenterY(); }, -0.25},
      {"magnifier NaN", magnify(kNaN), rate, 2},
      {"magnifier -1", magnify(-1), rate, 0},
      {"magnifier inf", magnify(kInf), rate, 10000},
      {"magnifier 3.5", magnify(3.5), rate, 3.5},
      {"filter past the last", filter(rfProjectWB + 1), filterRead, rfNone},
      {"filter 255", filter(255), filterRead, rfNone},
      {"last filter", filter(rfProjectWB), filterRead, rfProjectWB},
  };
  for (const auto& c : cases) {
    TIELayer l;
    c.set(l);
    EXPECT_EQ(c.get(l), c.want) << c.what;
  }
}

}  // namespace
