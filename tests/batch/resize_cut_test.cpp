#include <gtest/gtest.h>

#include <memory>

#include "batch/resize_cut.h"
#include "batch/settings.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/processing.h"

namespace {

struct SettingsGuard {
  bool swap = Swap, fill = FillColorChecked;
  ~SettingsGuard() {
    Swap = swap;
    FillColorChecked = fill;
  }
};

void Coordinates(TIEBitmap& b) {
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x)
      b.WriteRGBAt(x, y, IEMakeRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7));
}

}  // namespace

TEST(ScaleSize, TargetSizeTable) {
  struct Case { int32_t w, h, a, b, type; bool swap; int32_t nw, nh; } cases[] = {
      {4000, 3000, 640, 480, 3, false, 640, 480},  // equal ratios fit the height
      {3000, 4000, 640, 480, 3, false, 360, 480},
      {3000, 4000, 640, 480, 3, true, 480, 640},   // box turned to the picture
      {4000, 4000, 640, 480, 3, true, 480, 480},   // a square never swaps
      {1000, 333, 640, 480, 2, false, 640, 213},
      {2592, 1944, 640, 480, 2, false, 640, 479},  // 2592 / 640 is not exact in base 2
      {2592, 1944, 640, 480, 3, false, 640, 480},
      {1944, 2592, 800, 600, 3, false, 449, 600},
      {100, 50, 640, 480, 1, false, 960, 480},
      {100, 50, 640, 480, 0, false, 640, 480},
      {100, 50, 640, 480, 9, false, 100, 50},      // other types keep the size
  };
  for (const auto& c : cases) {
    const auto s = ComputeScaleSize(c.w, c.h, c.a, c.b, c.type, c.swap);
    ASSERT_TRUE(s) << c.w << "x" << c.h;
    EXPECT_EQ(s->Width, c.nw) << c.w << "x" << c.h << " type " << c.type;
    EXPECT_EQ(s->Height, c.nh) << c.w << "x" << c.h << " type " << c.type;
  }
}

TEST(ScaleSize, ExtendedPrecisionMatters) {
  // Double precision lands on 480 where the two extended divisions give 479.
  const double d = 1944.0 / (2592.0 / 640.0);
  const auto s = ComputeScaleSize(2592, 1944, 640, 480, 2, false);
  ASSERT_TRUE(s);
  EXPECT_NE(static_cast<int32_t>(d), s->Height);
}

TEST(ScaleSize, DegenerateSizesFail) {
  EXPECT_FALSE(ComputeScaleSize(10000, 1, 640, 480, 2, false));  // height truncates to 0
  EXPECT_FALSE(ComputeScaleSize(0, 100, 640, 480, 3, false));
  EXPECT_FALSE(ComputeScaleSize(1, 2000000000, 2000000000, 2, 2, false));  // width beyond 32 bits
}

TEST(ScalePicture, FailsForSmallBoxesAndKeepsThePicture) {
  TIEBitmap pic(30, 20, ie24RGB);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  EXPECT_FALSE(ScalePicture(proc, &pic, 1, 480, 3, 7, 0));
  EXPECT_FALSE(ScalePicture(proc, &pic, 640, -5, 3, 7, 0));
  EXPECT_FALSE(CutPicture(proc, 1, 480, 0, 0));
  EXPECT_EQ(pic.GetWidth(), 30);
  TIEBitmap empty;
  EXPECT_FALSE(ScalePicture(proc, &empty, 640, 480, 3, 7, 0));
}

TEST(ScalePicture, PadsToTheBoxWithTheFillColour) {
  SettingsGuard guard;
  Swap = false;
  FillColorChecked = true;
  TIEBitmap pic(300, 400, ie24RGB);
  pic.Fill(0xFFFFFF);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  ASSERT_TRUE(ScalePicture(proc, &pic, 64, 48, 3, 7, 0x0000FF));
  ASSERT_EQ(pic.GetWidth(), 64);
  ASSERT_EQ(pic.GetHeight(), 48);
  EXPECT_EQ(pic.GetPixelFormat(), ie24RGB);
  // 36 x 48 picture at x = 14.
  EXPECT_EQ(pic.ReadRGBAt(13, 20), IEMakeRGB(255, 0, 0));
  EXPECT_EQ(pic.ReadRGBAt(14, 20), IEMakeRGB(255, 255, 255));
  EXPECT_EQ(pic.ReadRGBAt(49, 20), IEMakeRGB(255, 255, 255));
  EXPECT_EQ(pic.ReadRGBAt(50, 20), IEMakeRGB(255, 0, 0));
}

TEST(ScalePicture, StoredFilterValuesCountByTheirLowByte) {
  SettingsGuard guard;
  FillColorChecked = false;
  auto scaled = [](int32_t filter) {
    auto pic = std::make_unique<TIEBitmap>(50, 40, ie24RGB);
    Coordinates(*pic);
    TDudarEzProc proc;
    proc.AttachBitmap(pic.get());
    EXPECT_TRUE(ScalePicture(proc, pic.get(), 20, 16, 0, filter, 0)) << filter;
    return pic;
  };
  auto same = [](TIEBitmap& a, TIEBitmap& b) {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x)
        if (a.ReadRGBAt(x, y) != b.ReadRGBAt(x, y)) return false;
    return true;
  };
  const auto none = scaled(0), lanczos = scaled(5);
  ASSERT_FALSE(same(*none, *lanczos));
  // 261 is Lanczos3; 300 (low byte 44) is no filter at all.
  EXPECT_TRUE(same(*scaled(261), *lanczos));
  EXPECT_TRUE(same(*scaled(300), *none));
}

TEST(CutPicture, KeepsTheCentre) {
  TIEBitmap pic(100, 100, ie24RGB);
  Coordinates(pic);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  ASSERT_TRUE(CutPicture(proc, 64, 48, 1, 1));
  EXPECT_EQ(pic.GetWidth(), 64);
  EXPECT_EQ(pic.GetHeight(), 48);
  EXPECT_EQ(pic.ReadRGBAt(0, 0), IEMakeRGB(18, 26, 7));
  EXPECT_EQ(pic.ReadRGBAt(63, 47), IEMakeRGB(81, 73, 7));
}

TEST(CutPicture, AlignmentsOutsideZeroToTwoAreLeftAndTop) {
  struct Case {
    int32_t h, v;
    TRGB topLeft;
  };
  // 100 x 100 coordinates picture cut to 40 x 30.
  const Case cases[] = {
      {0, 0, IEMakeRGB(0, 0, 7)},       {2, 2, IEMakeRGB(60, 70, 7)}, {-2, -1, IEMakeRGB(0, 0, 7)},
      {258, 257, IEMakeRGB(0, 0, 7)},   {3, -7, IEMakeRGB(0, 0, 7)},
  };
  for (const Case& c : cases) {
    TIEBitmap pic(100, 100, ie24RGB);
    Coordinates(pic);
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    ASSERT_TRUE(CutPicture(proc, 40, 30, c.h, c.v));
    EXPECT_EQ(pic.ReadRGBAt(0, 0), c.topLeft) << c.h << ", " << c.v;
  }
}

// A 3000 x 2000 photo stored with an orientation that shows it 2000 x 3000:
// every box applies to it as seen, and the size comes back in stored terms.
TEST(ScaleSize, SidewaysPhotosAreSizedAsSeen) {
  SettingsGuard guard;
  struct Case { int32_t orientation, type; bool swap; int32_t nw, nh, boxW, boxH; } cases[] = {
      {1, 3, false, 1600, 1066, 1600, 1200},  // upright: the landscape fills the box's width
      {6, 3, false, 1200, 800, 1200, 1600},   // seen 800 x 1200, the box's height
      {5, 3, false, 1200, 800, 1200, 1600},
      {7, 3, false, 1200, 800, 1200, 1600},
      {8, 3, false, 1200, 800, 1200, 1600},
      {3, 3, false, 1600, 1066, 1600, 1200},  // a half turn keeps the sides
      {6, 3, true, 1600, 1066, 1600, 1200},   // the box turned to the picture as seen
      {6, 0, false, 1200, 1600, 1200, 1600},  // stretched to 1600 x 1200 as seen
      {6, 1, false, 1200, 800, 1200, 1600},   // seen height 1200
      {6, 2, false, 2400, 1600, 1200, 1600},  // seen width 1600
  };
  for (const auto& c : cases) {
    Swap = c.swap;
    const auto plan = PlanScale(3000, 2000, 1600, 1200, c.type, 5, c.orientation);
    ASSERT_TRUE(plan);
    EXPECT_EQ((TSize{plan->Size.Width, plan->Size.Height}), (TSize{c.nw, c.nh}))
        << "orientation " << c.orientation << " type " << c.type;
    EXPECT_EQ((TSize{plan->Size.BoxWidth, plan->Size.BoxHeight}), (TSize{c.boxW, c.boxH}))
        << "orientation " << c.orientation << " type " << c.type;
  }
}

// A cut keeps the corner of the picture as seen that its alignments name:
// the viewed left and bottom edges lie elsewhere in the stored pixels.
TEST(CutPicture, AlignmentsApplyToThePictureAsSeen) {
  struct Case { int32_t orientation; int32_t w, h; TRGB kept; } cases[] = {
      // 100 x 80 coordinates picture; seen left and bottom, a 40 x 30 cut.
      {1, 40, 30, IEMakeRGB(0, 79, 7)},    // stored bottom-left
      {2, 40, 30, IEMakeRGB(99, 79, 7)},   // mirrored: the stored right
      {3, 40, 30, IEMakeRGB(99, 0, 7)},    // upside down: stored top-right
      {4, 40, 30, IEMakeRGB(0, 0, 7)},     // flipped: the stored top
      {5, 30, 40, IEMakeRGB(99, 0, 7)},    // transposed: seen bottom-left is stored top-right
      {6, 30, 40, IEMakeRGB(99, 79, 7)},   // turned: stored bottom-right
      {7, 30, 40, IEMakeRGB(0, 79, 7)},
      {8, 30, 40, IEMakeRGB(0, 0, 7)},
  };
  for (const Case& c : cases) {
    TIEBitmap pic(100, 80, ie24RGB);
    Coordinates(pic);
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    ASSERT_TRUE(CutPicture(proc, 40, 30, 0, 2, c.orientation));
    ASSERT_EQ((TSize{pic.GetWidth(), pic.GetHeight()}), (TSize{c.w, c.h})) << c.orientation;
    // The seen bottom-left pixel of the picture is among those kept.
    bool found = false;
    for (int32_t y = 0; y < pic.GetHeight() && !found; ++y)
      for (int32_t x = 0; x < pic.GetWidth() && !found; ++x) found = pic.ReadRGBAt(x, y) == c.kept;
    EXPECT_TRUE(found) << "orientation " << c.orientation;
  }
}

// The plan's own value rules: resize types -4..-1 count as 3 (fit inside),
// other negatives keep the size; filters -10..-1 count as nearest, other
// values by their low byte; boxes below 2 fail.
TEST(ScalePicture, PlanValueRules) {
  SettingsGuard guard;
  Swap = false;
  const struct {
    int32_t type, filter;
    bool ok;
    int32_t nw, nh;
    TResampleFilter want;
  } cases[] = {
      {-1, -1, true, 640, 320, rfNearest}, {-4, -10, true, 640, 320, rfNearest}, {-5, -11, true, 1000, 500, rfNone},
      {3, 7, true, 640, 320, rfNearest},    {3, 256 + 5, true, 640, 320, rfLanczos3}, {3, 13, true, 640, 320, rfProjectWB},
      {4, 0, true, 1000, 500, rfNone},
  };
  for (const auto& k : cases) {
    const auto plan = PlanScale(1000, 500, 640, 480, k.type, k.filter);
    ASSERT_EQ(plan.has_value(), k.ok) << k.type << "/" << k.filter;
    EXPECT_EQ(plan->Size.Width, k.nw) << k.type << "/" << k.filter;
    EXPECT_EQ(plan->Size.Height, k.nh) << k.type << "/" << k.filter;
    EXPECT_EQ(plan->Filter, k.want) << k.type << "/" << k.filter;
  }
  EXPECT_FALSE(PlanScale(1000, 500, 1, 480, 3, 7));
  EXPECT_FALSE(PlanScale(1000, 500, 640, 1, 3, 7));
}

// A one-bit picture goes through both routines: resampled and padded it
// becomes the 24-bit box with its black and white kept; cut it keeps its
// pixels where they land.
TEST(ScalePicture, OneBitPicturesAreResizedPaddedAndCut) {
  SettingsGuard guard;
  Swap = false;
  FillColorChecked = true;
  // Bits from the left, 1 white.
  auto setBit = [](TIEBitmap& b, int32_t x, int32_t y, bool white) {
    uint8_t& byte = b.Scanline(y)[x >> 3];
    byte = white ? byte | (0x80 >> (x & 7)) : byte & ~(0x80 >> (x & 7));
  };
  auto bit = [](TIEBitmap& b, int32_t x, int32_t y) { return (b.Scanline(y)[x >> 3] & (0x80 >> (x & 7))) != 0; };
  TIEBitmap pic(40, 20, ie1g);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) setBit(pic, x, y, x >= 20);
  TDudarEzProc proc;
  proc.AttachBitmap(&pic);
  ASSERT_TRUE(ScalePicture(proc, &pic, 20, 20, 3, 0, 0x0000FF));
  ASSERT_EQ(pic.GetWidth(), 20);
  ASSERT_EQ(pic.GetHeight(), 20);
  EXPECT_EQ(pic.GetPixelFormat(), ie24RGB);
  EXPECT_EQ(pic.ReadRGBAt(5, 0), IEMakeRGB(255, 0, 0));    // the fill band above
  EXPECT_EQ(pic.ReadRGBAt(2, 8), IEMakeRGB(0, 0, 0));      // 20 x 10 at y = 5
  EXPECT_EQ(pic.ReadRGBAt(17, 8), IEMakeRGB(255, 255, 255));
  EXPECT_EQ(pic.ReadRGBAt(5, 15), IEMakeRGB(255, 0, 0));   // and below

  TIEBitmap cut(40, 20, ie1g);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) setBit(cut, x, y, (x + y) % 3 != 0);
  TIEBitmap before;
  before.Assign(&cut);
  TDudarEzProc cutter;
  cutter.AttachBitmap(&cut);
  ASSERT_TRUE(CutPicture(cutter, 20, 10, 2, 2));
  ASSERT_EQ(cut.GetWidth(), 20);
  ASSERT_EQ(cut.GetHeight(), 10);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(bit(cut, x, y), bit(before, x + 20, y + 10)) << x << "," << y;
  EXPECT_EQ(cut.GetPixelFormat(), ie1g);
}

// A picture kept at its size and padded is clipped to the box where it is
// larger: placed at x = 0 and centred down when the box is wider in neither
// direction but taller, or centred across and at the top when wider.
TEST(ScalePicture, APictureKeptAtItsSizeIsClippedToThePaddedBox) {
  SettingsGuard guard;
  Swap = false;
  FillColorChecked = true;
  const struct {
    int32_t w, h, a, b, x, y;
  } cases[] = {{100, 50, 80, 60, 0, 5}, {50, 100, 60, 80, 5, 0}};
  for (const auto& k : cases) {
    TIEBitmap pic(k.w, k.h, ie24RGB);
    Coordinates(pic);
    TDudarEzProc proc;
    proc.AttachBitmap(&pic);
    ASSERT_TRUE(ScalePicture(proc, &pic, k.a, k.b, 9, 0, 0x0000FF)) << k.w;
    ASSERT_EQ(pic.GetWidth(), k.a);
    ASSERT_EQ(pic.GetHeight(), k.b);
    for (int32_t y = 0; y < k.b; ++y)
      for (int32_t x = 0; x < k.a; ++x) {
        const bool inside = x >= k.x && x < k.x + k.w && y >= k.y && y < k.y + k.h;
        const TRGB want = inside ? IEMakeRGB(static_cast<uint8_t>(x - k.x), static_cast<uint8_t>(y - k.y), 7)
                                 : IEMakeRGB(255, 0, 0);
        ASSERT_EQ(pic.ReadRGBAt(x, y), want) << k.w << ": " << x << "," << y;
      }
  }
}
