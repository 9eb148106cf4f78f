#include "watermark/transfer.h"

#include <gtest/gtest.h>

#include "watermark/blend.h"

namespace {
void fillPattern(TBitmap32& b, TColor32 base) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, base + static_cast<TColor32>(x + 1000 * y));
}
}  // namespace

TEST(Transfer, MissingBitmapsRaiseInOrder) {
  TBitmap32 b;
  b.SetSize(1, 1);
  try {
    TransferRect(nullptr, 0, 0, {}, nullptr, {}, dmOpaque, {});
    FAIL();
  } catch (const EBitmapException& e) {
    EXPECT_EQ(e.Message, "Destination bitmap is nil");
  }
  try {
    TransferRect(&b, 0, 0, {}, nullptr, {}, dmOpaque, {});
    FAIL();
  } catch (const EBitmapException& e) {
    EXPECT_EQ(e.Message, "Source bitmap is nil");
  }
}

TEST(Transfer, DrawToClipsAndReportsTheUnclippedArea) {
  TBitmap32 mark, pic;
  mark.SetSize(100, 50);
  mark.FillWith(0xFFFF0000u);
  pic.SetSize(80, 40);
  pic.FillWith(0xFF0000FFu);
  TRect area;
  int areas = 0;
  pic.OnAreaChanged = [&](TObject*, const TRect& r, uint32_t info) {
    area = r;
    ++areas;
    EXPECT_EQ(info, AREAINFO_RECT);
  };
  mark.DrawTo(pic, -30, 10);
  EXPECT_EQ(areas, 1);
  EXPECT_EQ(area, (TRect{-30, 10, 70, 60}));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 80; ++x)
      ASSERT_EQ(pic.PixelAt(x, y), (x < 70 && y >= 10) ? 0xFFFF0000u : 0xFF0000FFu) << x << "," << y;

  // Entirely outside: nothing drawn, the area still reported.
  areas = 0;
  mark.DrawTo(pic, 500, 500);
  EXPECT_EQ(areas, 1);
  EXPECT_EQ(area, (TRect{500, 500, 600, 550}));
}

TEST(Transfer, SilentCases) {
  TBitmap32 mark, pic, empty;
  mark.SetSize(2, 2);
  mark.FillWith(0xFFFFFFFFu);
  pic.SetSize(2, 2);
  int events = 0;
  pic.OnChange = [&](TObject*) { ++events; };
  pic.OnAreaChanged = [&](TObject*, const TRect&, uint32_t) { ++events; };
  empty.DrawTo(pic, 0, 0);
  mark.DrawTo(empty, 0, 0);
  mark.SetDrawMode(dmBlend);
  mark.SetMasterAlpha(0);
  mark.DrawTo(pic, 0, 0);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(pic.PixelAt(0, 0), 0u);
}

TEST(Transfer, DrawModes) {
  TBitmap32 src, dst;
  src.SetSize(4, 1);
  const TColor32 s[4] = {0x00000000u, 0xFF000000u, 0x80FFFFFFu, 0x00FF0000u};
  for (int i = 0; i < 4; ++i) src.SetPixel(i, 0, s[i]);
  dst.SetSize(4, 1);
  auto reset = [&] { dst.FillWith(0xFF123456u); };

  reset();
  src.DrawTo(dst, 0, 0);  // dmOpaque copies alpha too
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst.PixelAt(i, 0), s[i]);

  reset();
  src.SetDrawMode(dmTransparent);  // OuterColor 0: all but exact zero copied
  src.DrawTo(dst, 0, 0);
  EXPECT_EQ(dst.PixelAt(0, 0), 0xFF123456u);
  EXPECT_EQ(dst.PixelAt(1, 0), 0xFF000000u);
  EXPECT_EQ(dst.PixelAt(3, 0), 0x00FF0000u);

  reset();
  src.SetDrawMode(dmCustom);  // no callback: opaque copy
  src.DrawTo(dst, 0, 0);
  EXPECT_EQ(dst.PixelAt(2, 0), s[2]);
  src.OnPixelCombine = [](TColor32 f, TColor32& b, TColor32 m) { b = f ^ m; };
  src.SetMasterAlpha(7);
  src.DrawTo(dst, 0, 0);
  EXPECT_EQ(dst.PixelAt(1, 0), 0xFF000007u);

  for (bool mmx : {false, true}) {
    ChooseBlendRoutines(mmx, mmx);
    reset();
    src.SetDrawMode(dmBlend);
    src.SetMasterAlpha(255);
    src.DrawTo(dst, 0, 0);
    EXPECT_EQ(dst.PixelAt(0, 0), 0xFF123456u);
    EXPECT_EQ(dst.PixelAt(1, 0), 0xFF000000u);
    EXPECT_EQ(dst.PixelAt(3, 0), 0xFF123456u);
    EXPECT_EQ(dst.PixelAt(2, 0), BlendColor(s[2], 0xFF123456u));
  }
  ChooseBlendRoutines(true, true);
}

TEST(Transfer, StretchPointSample) {
  TBitmap32 src, dst;
  src.SetSize(4, 1);
  for (int i = 0; i < 4; ++i) src.SetPixel(i, 0, static_cast<TColor32>(10 + i));
  dst.SetSize(2, 1);
  StretchPointSample(dst, {0, 0, 2, 1}, dst.WholeRect(), src, src.WholeRect(), dmOpaque, {});
  EXPECT_EQ(dst.PixelAt(0, 0), 10u);
  EXPECT_EQ(dst.PixelAt(1, 0), 12u);
  EdgeMapping = false;
  StretchPointSample(dst, {0, 0, 2, 1}, dst.WholeRect(), src, src.WholeRect(), dmOpaque, {});
  EdgeMapping = true;
  EXPECT_EQ(dst.PixelAt(1, 0), 13u);

  // A target rectangle spanning the whole coordinate range maps without
  // overflow: the visible columns lie just right of its middle.
  StretchPointSample(dst, {INT32_MIN, 0, INT32_MAX, 1}, dst.WholeRect(), src, {0, 0, 2, 1}, dmOpaque, {});
  EXPECT_EQ(dst.PixelAt(0, 0), 11u);
  EXPECT_EQ(dst.PixelAt(1, 0), 11u);

  // Equal sizes behave as a clipped row transfer.
  TBitmap32 a, b1, b2;
  a.SetSize(5, 4);
  fillPattern(a, 0xFF000000u);
  b1.SetSize(6, 6);
  b2.SetSize(6, 6);
  StretchPointSample(b1, {2, 3, 7, 7}, {0, 0, 5, 5}, a, a.WholeRect(), dmOpaque, {});
  TransferRows(b2, {2, 3, 5, 5}, a, 0, 0, dmOpaque, {});
  for (int i = 0; i < 36; ++i) EXPECT_EQ(b1.Bits()[i], b2.Bits()[i]);

  // Empty or inverted sources return at once; sources outside raise.
  dst.FillWith(1);
  StretchPointSample(dst, {0, 0, 2, 1}, dst.WholeRect(), src, {3, 0, 1, 1}, dmOpaque, {});
  StretchPointSample(dst, {0, 0, 2, 1}, dst.WholeRect(), src, {2, 0, 2, 1}, dmOpaque, {});
  EXPECT_EQ(dst.PixelAt(0, 0), 1u);
  EXPECT_THROW(StretchPointSample(dst, {0, 0, 2, 1}, dst.WholeRect(), src, {0, 0, 5, 1}, dmOpaque, {}), Exception);
  // A custom mode without its event is refused alike whether or not the sizes match.
  for (const TRect target : {TRect{0, 0, 2, 1}, TRect{0, 0, 1, 1}}) {
    try {
      StretchPointSample(dst, target, dst.WholeRect(), src, {0, 0, 2, 1}, dmCustom, {});
      FAIL() << target.Right;
    } catch (const EBitmapException& e) {
      EXPECT_EQ(e.Message, "Pixel combine event is missing");
    }
  }
  // Blend through the row buffer, enlarging 2 -> 4 rows.
  TBitmap32 big;
  big.SetSize(4, 4);
  src.FillWith(0xFFFFFFFFu);
  src.SetMasterAlpha(255);
  StretchPointSample(big, big.WholeRect(), big.WholeRect(), src, {0, 0, 2, 1}, dmBlend, {});
  EXPECT_EQ(big.PixelAt(3, 3), 0xFFFFFFFFu);
}

// The stretch's single-column and single-row targets, its silence and its
// modes, the refusal text; a draw's master alpha and merge mode.
TEST(Transfer, StretchAndDrawRulesByCase) {
  TBitmap32 src, dst;
  src.SetSize(5, 3);
  fillPattern(src, 0xFF000000u);
  dst.SetSize(3, 3);
  int told = 0;
  dst.OnChange = [&](TObject*) { ++told; };
  dst.OnAreaChanged = [&](TObject*, const TRect&, uint32_t) { ++told; };
  // One target column and row read the middle of the source rectangle.
  StretchPointSample(dst, {0, 0, 1, 1}, dst.WholeRect(), src, {1, 0, 5, 3}, dmOpaque, {});
  EXPECT_EQ(dst.PixelAt(0, 0), src.PixelAt(2, 1));
  // Transparent: the outer colour's pixels leave the target.
  src.SetOuterColor(src.PixelAt(0, 0));
  StretchPointSample(dst, {0, 0, 3, 3}, dst.WholeRect(), src, {0, 0, 2, 2}, dmTransparent, {});
  EXPECT_EQ(dst.PixelAt(0, 0), src.PixelAt(2, 1));
  EXPECT_EQ(dst.PixelAt(2, 2), src.PixelAt(1, 1));
  EXPECT_EQ(told, 0);
  try {
    StretchPointSample(dst, {0, 0, 3, 3}, dst.WholeRect(), src, {-1, 0, 2, 2}, dmOpaque, {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid SrcRect");
  }

  // A draw at a master alpha below 255 blends every row with the master
  // form; the merge mode merges.
  for (bool mmx : {false, true}) {
    ChooseBlendRoutines(mmx, mmx);
    for (auto [mode, alpha] : {std::pair{cmBlend, 128u}, std::pair{cmMerge, 255u}, std::pair{cmMerge, 77u}}) {
      SCOPED_TRACE(testing::Message() << mmx << " " << int(mode) << " " << alpha);
      TBitmap32 mark, pic;
      mark.SetSize(2, 1);
      mark.SetPixel(0, 0, 0x80FF0000u);
      mark.SetPixel(1, 0, 0xFF00FF00u);
      mark.SetDrawMode(dmBlend);
      mark.SetCombineMode(mode);
      mark.SetMasterAlpha(alpha);
      pic.SetSize(2, 1);
      pic.FillWith(0x400000FFu);
      TColor32 want[2] = {0x400000FFu, 0x400000FFu};
      if (alpha < 255)
        BlendRowMasterByMode[mode](mark.Bits(), want, 2, alpha);
      else
        BlendRowByMode[mode](mark.Bits(), want, 2);
      mark.DrawTo(pic, 0, 0);
      EXPECT_EQ(pic.PixelAt(0, 0), want[0]);
      EXPECT_EQ(pic.PixelAt(1, 0), want[1]);
    }
  }
  ChooseBlendRoutines(true, true);
}
