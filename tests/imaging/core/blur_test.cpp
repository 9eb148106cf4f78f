#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/blur.h"
#include "imaging/core/pixel_utils.h"

namespace {

std::unique_ptr<TIEBitmap> Gray8(int w, int h, uint8_t v) {
  auto b = std::make_unique<TIEBitmap>(w, h, ie8g);
  b->Fill(v);
  return b;
}

}  // namespace

TEST(Blur, GaussianKernelRadius) {
  struct Case { double radius; int32_t effective; } cases[] = {{1, 4}, {2, 9}, {10, 41}, {50, 100}};
  for (const auto& c : cases) {
    const TIEGaussianKernel k = IEGaussianKernel(c.radius);
    EXPECT_EQ(k.Radius, c.effective) << c.radius;
    int64_t sum = 0;
    for (int32_t w : k.Weights) sum += w;
    EXPECT_NEAR(sum, 65536, 101) << c.radius;
    EXPECT_EQ(k.Weights[100 - 3], k.Weights[100 + 3]);
  }
}

TEST(Blur, GaussianBlurSpreadsInsideItsRectangleOnly) {
  auto b = Gray8(21, 21, 0);
  b->WriteByteAt(10, 10, 255);
  b->WriteByteAt(0, 0, 200);  // outside the rectangle
  IEGaussianBlur8(b.get(), 2, 2, 2.0, 18, 18);
  EXPECT_EQ(b->ReadByteAt(0, 0), 200);
  EXPECT_LT(b->ReadByteAt(10, 10), 255);
  EXPECT_GT(b->ReadByteAt(10, 10), b->ReadByteAt(11, 10));
  EXPECT_GT(b->ReadByteAt(12, 10), 0);
  EXPECT_EQ(b->ReadByteAt(9, 10), b->ReadByteAt(11, 10));
  EXPECT_EQ(b->ReadByteAt(10, 9), b->ReadByteAt(10, 11));

  // A flat area stays flat, also at the rectangle's borders; radius 0 and other formats do nothing.
  auto flat = Gray8(8, 8, 77);
  IEGaussianBlur8(flat.get(), -5, -5, 3.0, 100, 100);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(flat->ReadByteAt(x, y), 77);
  b->WriteByteAt(10, 10, 255);
  const uint8_t before = b->ReadByteAt(11, 10);
  IEGaussianBlur8(b.get(), 0, 0, 0, 20, 20);
  EXPECT_EQ(b->ReadByteAt(11, 10), before);
}

TEST(Blur, ThreeByThreeFilters) {
  // Left two columns 0, right two 10.
  auto step = Gray8(4, 3, 0);
  for (int y = 0; y < 3; ++y) step->WriteByteAt(2, y, 10), step->WriteByteAt(3, y, 10);
  struct Case { int filter; uint8_t x1, x2; } cases[] = {
      {0, 0, 10},   // None
      {2, 30, 30},  // Edges: the absolute response
      {1, 3, 6},    // Blur: 30 / 9 and 60 / 9
      {8, 2, 7},    // Low Pass 2: 40 / 16 and 120 / 16
  };
  for (const auto& c : cases) {
    auto b = Gray8(4, 3, 0);
    for (int y = 0; y < 3; ++y) std::memcpy(b->Scanline(y), step->Scanline(y), 4);
    IEApplyFilter8(b.get(), IEPredefinedFilters[c.filter], 0, 0, 4, 3);
    EXPECT_EQ(b->ReadByteAt(1, 1), c.x1) << IEPredefinedFilterNames[c.filter];
    EXPECT_EQ(b->ReadByteAt(2, 1), c.x2) << IEPredefinedFilterNames[c.filter];
  }
  auto flat = Gray8(5, 5, 90);
  IEApplyFilter8(flat.get(), IEPredefinedFilters[2], 0, 0, 5, 5);
  EXPECT_EQ(flat->ReadByteAt(0, 0), 0);
  EXPECT_EQ(flat->ReadByteAt(4, 4), 0);
  // Large responses clamp to 255; the rectangle is exclusive on the right and bottom.
  auto spike = Gray8(5, 5, 0);
  spike->WriteByteAt(2, 2, 200);
  IEApplyFilter8(spike.get(), IEPredefinedFilters[5], 2, 2, 3, 3);
  EXPECT_EQ(spike->ReadByteAt(2, 2), 255);
  EXPECT_EQ(spike->ReadByteAt(3, 2), 0);
}

TEST(Blur, SoftShadow) {
  struct Margin { int32_t ox, oy; double radius; int32_t margin; } margins[] = {
      {5, 5, 0, 20}, {0, 0, 1.5, 7}, {-3, 1, 2, 16}, {0, 0, 0.1, 1},
  };
  for (const auto& m : margins) {
    TIEBitmap pic(10, 10, ie24RGB);
    pic.GetAlphaBitmap();
    EXPECT_EQ(IEAddSoftShadow(&pic, m.ox, m.oy, 2, 2, 7, 7, 0, 100, m.radius), m.margin) << m.radius;
  }

  // A white opaque square on a transparent 40 x 40 picture, shadow offset (5, 5).
  auto make = [] {
    auto pic = std::make_unique<TIEBitmap>(40, 40, ie24RGB);
    pic->Fill(0xFFFFFF);
    TIEBitmap* a = pic->GetAlphaBitmap();
    a->Fill(0);
    a->FillRect(10, 10, 19, 19, 255);
    return pic;
  };
  auto full = make(), faint = make();
  EXPECT_EQ(IEAddSoftShadow(full.get(), 5, 5, 10, 10, 19, 19, 0x102030, 100, 2), 20);
  IEAddSoftShadow(faint.get(), 5, 5, 10, 10, 19, 19, 0x102030, 0, 2);
  EXPECT_EQ(full->ReadRGBAt(15, 15), IEMakeRGB(255, 255, 255));  // the object itself
  EXPECT_EQ(full->ReadAlphaAt(15, 15), 255);
  EXPECT_EQ(full->ReadRGBAt(22, 22), IEMakeRGB(0x10, 0x20, 0x30));  // shadow below and right
  const uint8_t b = full->ReadAlphaAt(22, 22);
  EXPECT_GT(b, 100);
  EXPECT_EQ(faint->ReadAlphaAt(22, 22), b / 3);
  EXPECT_EQ(full->ReadAlphaAt(2, 2), 0);  // nothing up and left
  EXPECT_FALSE(full->AlphaChannel()->GetAllOpaque());

  // 1 bit: shadow pixels turn black.
  TIEBitmap bw(40, 40, ie1g);
  bw.Fill(1);
  TIEBitmap* a = bw.GetAlphaBitmap();
  a->Fill(0);
  a->FillRect(10, 10, 19, 19, 255);
  IEAddSoftShadow(&bw, 5, 5, 10, 10, 19, 19, 0, 100, 2);
  EXPECT_FALSE(IEGetBit(bw.Scanline(22), 22));
  EXPECT_TRUE(IEGetBit(bw.Scanline(15), 15));
}

// Rectangles and offsets a caller gets wrong: an empty object rectangle casts
// nothing; offsets that carry the shadow past the picture neither overflow nor
// reach outside it.
TEST(Blur, SoftShadowOfOddRectanglesAndOffsets) {
  struct Case { int32_t ox, oy, x1, y1, x2, y2; bool empty; } cases[] = {
      {0, 0, 15, 15, 2, 2, true},
      {3, 3, 8, 12, 8, 11, true},
      {INT32_MAX, 0, INT32_MAX, 5, INT32_MAX, 10, false},
      {INT32_MIN, INT32_MAX, 0, INT32_MAX, 19, INT32_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ox << "," << c.oy << " " << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2);
    TIEBitmap pic(20, 20, ie24RGB);
    pic.Fill(0xFFFFFF);
    TIEBitmap* a = pic.GetAlphaBitmap();
    a->Fill(0);
    a->FillRect(5, 5, 14, 14, 255);
    EXPECT_GE(IEAddSoftShadow(&pic, c.ox, c.oy, c.x1, c.y1, c.x2, c.y2, 0, 50, 1.0), 1);
    if (!c.empty) continue;
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(pic.ReadAlphaAt(x, y), (x >= 5 && x <= 14 && y >= 5 && y <= 14) ? 255 : 0);
  }
}

// The predefined filters under their names, as hosts list them.
TEST(Blur, PredefinedFiltersAndTheirNames) {
  const struct { const char* name; int32_t k[9]; int32_t divisor; } want[] = {
      {"None", {0, 0, 0, 0, 1, 0, 0, 0, 0}, 0},           {"Blur", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9},
      {"Edges", {1, 1, 1, 1, -8, 1, 1, 1, 1}, 1},         {"Emboss", {-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1},
      {"High Pass 1", {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1}, {"High Pass 2", {-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1},
      {"High Pass 3", {1, -2, 1, -2, 5, -2, 1, -2, 1}, 1}, {"Low Pass 1", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 10},
      {"Low Pass 2", {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16},
  };
  ASSERT_EQ(IEPredefinedFilterCount, 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_STREQ(IEPredefinedFilterNames[i], want[i].name);
    const TIEFilterKernel& f = IEPredefinedFilters[i];
    EXPECT_EQ(f.Divisor, want[i].divisor) << want[i].name;
    for (int j = 0; j < 9; ++j) EXPECT_EQ(f.Values[j], want[i].k[j]) << want[i].name << " " << j;
  }
}

// Half-transparent object pixels blend the shadow under them by the rule;
// a picture of another format gets only its channel blurred and moved.
TEST(Blur, SoftShadowBlendsHalfTransparentPixelsAndLeavesOtherFormats) {
  TIEBitmap pic(30, 30, ie24RGB);
  pic.Fill(0xC8C8C8);  // 200 in every channel
  pic.GetAlphaBitmap()->Fill(128);
  IEAddSoftShadow(&pic, 0, 0, 5, 5, 24, 24, 0x102030, 100, 2);
  const double R = 128 / 255.0, N = 128 / 255.0;  // a flat channel stays flat under the blur
  auto mix = [&](int shadow) { return int(std::trunc(R * 200 + (1 - R) * std::trunc(N * shadow + (1 - N) * 200))); };
  EXPECT_EQ(pic.ReadRGBAt(15, 15), IEMakeRGB(uint8_t(mix(0x10)), uint8_t(mix(0x20)), uint8_t(mix(0x30))));
  EXPECT_EQ(pic.ReadAlphaAt(15, 15), int(std::trunc((R + N * (1 - R)) * 255)));

  TIEBitmap grey(30, 30, ie8g);
  grey.Fill(77);
  TIEBitmap* a = grey.GetAlphaBitmap();
  a->Fill(0);
  a->FillRect(10, 10, 19, 19, 255);
  IEAddSoftShadow(&grey, 4, 0, 10, 10, 19, 19, 0x102030, 100, 2);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(grey.ReadByteAt(x, y), 77);
  // The blurred square, symmetric about 14.5, moved right by 4; the columns
  // it left inside the blur rectangle (1..4) are 0.
  EXPECT_EQ(grey.ReadAlphaAt(2, 15), 0);
  EXPECT_GT(grey.ReadAlphaAt(18, 15), 200);
  for (int k = 0; k <= 10; ++k) EXPECT_EQ(grey.ReadAlphaAt(19 + k, 15), grey.ReadAlphaAt(18 - k, 15)) << k;
}
