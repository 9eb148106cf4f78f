/*
 * Pins the pixel arithmetic of two routine sets, plain and MMX, with exact values, a sweep over
 * channel values and a comparison of vector rows with scalar ones. Calls qualified with
 * blend_plain or blend_mmx reach one set directly, while unqualified calls go through whichever
 * set ChooseBlendRoutines selected last. That selection is shared by the whole process, so tests
 * change it only through SetGuard, whose destructor selects the MMX set again. A global
 * environment starts the library before the first test and shuts it down after the last.
 */
#include "watermark/blend.h"
#include "watermark/blend_simd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "watermark/picture_formats.h"

namespace {
class WatermarkEnvironment : public ::testing::Environment {
public:
  void SetUp() override { WatermarkLibraryStartup(); }
  void TearDown() override { WatermarkLibraryShutdown(); }
};
// Registration happens during static initialisation, ahead of the test run. GoogleTest takes
// ownership of the object and deletes it, so nothing here may free it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new WatermarkEnvironment);

// Selects one routine set for the duration of a test.
struct SetGuard {
  explicit SetGuard(bool mmx) { ChooseBlendRoutines(mmx, mmx); }
  // This does not restore the earlier choice but always selects the MMX set. Nested guards would
  // therefore leave the outer one without effect once the inner one ends, and tests without a
  // guard count on MMX.
  ~SetGuard() { ChooseBlendRoutines(true, true); }
};

int maxChannelDiff(TColor32 a, TColor32 b) {
  int m = 0;
  // Both bytes become int before the subtraction, because an unsigned difference would wrap when b
  // is the larger. Alpha counts like the colour channels.
  for (int s = 0; s < 32; s += 8) m = std::max(m, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return m;
}
}  // namespace

TEST(Blend, GoldenValuesOfBothSets) {
  // Plain alpha is 128 * 128 / 255 = 64 plus 255 * 127 / 255 = 127, together 191 or 0xBF. The MMX
  // set gives one more in alpha and in blue, so neither value can stand in for the other.
  EXPECT_EQ(blend_plain::BlendColor(0x80FF0000u, 0xFF0000FFu), 0xBF80007Fu);
  EXPECT_EQ(blend_mmx::BlendColor(0x80FF0000u, 0xFF0000FFu), 0xC0800080u);
  // At weight 255 the single-pixel MMX mix still lets a trace of the white background through, 1
  // per colour channel; the plain one returns the foreground exactly.
  EXPECT_EQ(blend_mmx::CombineColor(0xFF000000u, 0xFFFFFFFFu, 255), 0xFF010101u);
  EXPECT_EQ(blend_plain::CombineColor(0xFF000000u, 0xFFFFFFFFu, 255), 0xFF000000u);
  // Opaque red over opaque blue at master alpha 127: the plain master forms
  // leave alpha 0, the MMX rows carry the mixed alpha.
  EXPECT_EQ(blend_plain::BlendColorMaster(0xFFFF0000u, 0xFF0000FFu, 127), 0x007F0080u);
  TColor32 src = 0xFFFF0000u, dst = 0xFF0000FFu;
  blend_mmx::BlendRowMaster(&src, &dst, 1, 127);
  EXPECT_EQ(dst, 0xFF7F0080u);
  dst = 0xFF0000FFu;
  blend_plain::BlendRowMaster(&src, &dst, 1, 127);
  EXPECT_EQ(dst, 0x007F0080u);
  // Row and single-pixel master weights differ at M = 1, Fa = 128.
  src = 0x80FFFFFFu;
  dst = 0xFF000000u;
  blend_mmx::BlendRowMaster(&src, &dst, 1, 1);
  EXPECT_EQ(dst, 0xFF000000u);
  // Master 1 on a half-transparent source is too weak to move the row's target at all, yet the
  // single-pixel form still changes it.
  EXPECT_NE(blend_mmx::BlendColorMaster(0x80FFFFFFu, 0xFF000000u, 1), 0xFF000000u);
}

TEST(Blend, MergeAndColourOperations) {
  // The merged alpha is 128 + 128 - 64 = 192 (0xC0). Red then has the share 128 / 192 of 255,
  // which is 170 (0xAA), and blue keeps the remaining 85 (0x55).
  EXPECT_EQ(MergeColor(0x80FF0000u, 0x800000FFu), 0xC0AA0055u);
  EXPECT_EQ(MergeColor(0x80123456u, 0x00FFFFFFu), 0x80123456u);
  EXPECT_EQ(MergeColor(0x80FF0000u, 0xFF0000FFu), BlendColor(0x80FF0000u, 0xFF0000FFu) | 0xFF000000u);
  {
    SetGuard plain(false);
    // The average of 1 and 0 is rounded down in the plain set and up in the MMX set. The inner
    // scope matters: its end brings the MMX set back for the next check.
    EXPECT_EQ(AverageOfColors(0x01010101u, 0), 0u);
  }
  EXPECT_EQ(AverageOfColors(0x01010101u, 0), 0x01010101u);
  // Sums stop at 255 instead of carrying into the next channel: 0x80 + 0x80 and 0xF0 + 0x20 both
  // give 0xFF. Subtraction likewise stops at 0.
  EXPECT_EQ(AddColors(0x80F00010u, 0x80200010u), 0xFFFF0020u);
  EXPECT_EQ(SubtractColors(0x10200030u, 0x20100010u), 0x00100020u);
  EXPECT_EQ(DifferenceOfColors(0x10200030u, 0x20100010u), 0x10100020u);
  // The first operand is the divisor: blue is 64 * 255 / 128 = 127.5, rounded to 128. A zero
  // divisor gives 255, even for 0 / 0, unlike DivideTable, whose row 0 is expected to hold 0.
  EXPECT_EQ(DivideColors(0x00000080u, 0x00000040u), 0xFFFFFF80u);
  EXPECT_EQ(MultiplyTable[128][128], 64);
  EXPECT_EQ(DivideTable[192][128], 170);
}

TEST(Blend, PlainAndMMXMixDifferByAtMostTwo) {
  int worst = 0;
  for (uint32_t w = 1; w < 255; ++w)
    for (uint32_t x = 0; x < 256; ++x)
      for (uint32_t y = 0; y < 256; ++y) {
        // The multiplication copies one byte into all four channels, for example 0x12 into
        // 0x12121212, so each pair of values is tried in alpha and colour at once.
        const TColor32 cx = x * 0x01010101u, cy = y * 0x01010101u;
        const int d = maxChannelDiff(blend_plain::CombineColor(cx, cy, w), blend_mmx::CombineColor(cx, cy, w));
        worst = std::max(worst, d);
      }
  // The bound is exact, so a change that brings the two sets closer together fails here as well.
  EXPECT_EQ(worst, 2);
}

TEST(Blend, RowRulesHoldInBothSets) {
  for (bool mmx : {false, true}) {
    SetGuard set(mmx);
    // Transparent sources must leave the target alone whatever their colour bits hold, and opaque
    // ones must replace it even where the target is fully transparent. The half-transparent last
    // pixel matters only for the master 0 and CombineRow checks.
    const std::vector<TColor32> src = {0x00FF0000u, 0xFF00FF00u, 0x00123456u, 0xFFABCDEFu, 0x7F102030u};
    std::vector<TColor32> dst = {0xFF0000FFu, 0xFF0000FFu, 0x80808080u, 0x00000000u, 0xFF405060u};
    const auto before = dst;
    BlendRow(src.data(), dst.data(), static_cast<int>(src.size()));
    EXPECT_EQ(dst[0], before[0]) << mmx;
    EXPECT_EQ(dst[1], src[1]) << mmx;
    EXPECT_EQ(dst[2], before[2]) << mmx;
    EXPECT_EQ(dst[3], src[3]) << mmx;
    dst = before;
    BlendRowMaster(src.data(), dst.data(), static_cast<int>(src.size()), 0);
    EXPECT_EQ(dst, before) << mmx;
    // CombineRow ignores the source alpha, so weight 255 copies even the transparent pixels. The
    // copy is exact in both sets, unlike the single-pixel MMX CombineColor.
    CombineRow(src.data(), dst.data(), static_cast<int>(src.size()), 255);
    EXPECT_EQ(dst, src) << mmx;
    EXPECT_EQ(BlendColor(0x00FFFFFFu, 0x12345678u), 0x12345678u) << mmx;
  }
}

TEST(Blend, MasterAlphaAbove255ActsAs255) {
  std::mt19937 rng(7);
  std::vector<TColor32> src(37), a(37), b(37);
  for (auto& c : src) c = rng();
  for (auto& c : a) c = rng();
  for (bool mmx : {false, true}) {
    SetGuard set(mmx);
    // Rows are blended in place, so both copies start again from the untouched target for each
    // set.
    b = a;
    auto c = a;
    BlendRowMaster(src.data(), b.data(), 37, 255);
    BlendRowMaster(src.data(), c.data(), 37, 100000);
    EXPECT_EQ(b, c) << mmx;
    EXPECT_EQ(BlendColorMaster(src[0], a[0], 256), BlendColorMaster(src[0], a[0], 255)) << mmx;
    // The largest unsigned value must be clamped too; treated as signed it would be -1.
    EXPECT_EQ(MergeColorMaster(src[1], a[1], 0xFFFFFFFFu), MergeColorMaster(src[1], a[1], 255)) << mmx;
  }
}

TEST(Blend, VectorRowsMatchPixelAtATimeRows) {
  std::mt19937 rng(42);
  // The lengths include an empty row and ones just below, at and just above four pixels, so
  // leftover pixels after whole groups are compared as well.
  for (int count : {0, 1, 3, 4, 5, 8, 63, 1000}) {
    std::vector<TColor32> src(count), dst(count);
    for (auto& c : src) {
      c = rng();
      const uint32_t pick = rng() % 4;  // plenty of alpha 0 and 255
      if (pick == 0) c &= 0x00FFFFFFu;
      if (pick == 1) c |= 0xFF000000u;
    }
    for (auto& c : dst) c = rng();
    auto a = dst, b = dst;
    blend_mmx::BlendRowSimd(src.data(), a.data(), count);
    blend_mmx::BlendRowScalar(src.data(), b.data(), count);
    EXPECT_EQ(a, b) << count;
    for (uint32_t m : {1u, 60u, 153u, 254u, 255u}) {
      a = dst;
      b = dst;
      blend_mmx::BlendRowMasterSimd(src.data(), a.data(), count, m);
      blend_mmx::BlendRowMasterScalar(src.data(), b.data(), count, m);
      EXPECT_EQ(a, b) << count << " " << m;
    }
  }
}

// The channel operations, the tables by combine mode and the single-pixel
// forms' special cases, in both routine sets.
TEST(Blend, ChannelOperationsTablesAndIntoForms) {
  const TColor32 x = 0xFF808040u, y = 0x80FF8020u;
  for (bool mmx : {false, true}) {
    SCOPED_TRACE(mmx);
    SetGuard set(mmx);
    // Some products are cut after division by 256: modulate gives 255 * 128 / 256 = 127, and
    // scaling by 255 lowers 0xFF to 0xFE. The average inputs have even sums in every channel,
    // which lets both sets share one expected value despite their different rounding.
    const struct {
      const char* name;
      TColor32 got, want;
    } ops[] = {
        {"modulate", ModulateColors(x, y), 0x7F7F4008u},   {"lighter", LighterOfColors(x, y), 0xFFFF8040u},
        {"darker", DarkerOfColors(x, y), 0x80808020u},     {"exclude", ExcludeColors(x, y), 0x80808050u},
        {"add", AddColors(x, y), 0xFFFFFF60u},             {"subtract", SubtractColors(x, y), 0x7F000020u},
        {"difference", DifferenceOfColors(x, y), 0x7F7F0020u},
        {"divide", DivideColors(0x00FF8000u, 0x00408010u), 0xFF40FFFFu},
        {"scale half", ScaleColor(0xFF804020u, 128), 0x7F402010u}, {"scale", ScaleColor(0xFF804020u, 255), 0xFE7F3F1Fu},
        {"average", AverageOfColors(0x02040608u, 0x04060810u), 0x0305070Cu},
        {"merge master", MergeColorMaster(0xFFFF0000u, 0x00000000u, 128), 0x80FF0000u},
    };
    for (const auto& op : ops) EXPECT_EQ(op.got, op.want) << op.name;
    // The tables by mode have to hold the same routines as the direct names after every switch, or
    // calls through a table would use the other set.
    EXPECT_EQ(BlendColorByMode[cmBlend], BlendColor);
    EXPECT_EQ(BlendColorByMode[cmMerge], MergeColor);
    EXPECT_EQ(BlendColorIntoByMode[cmMerge], MergeColorInto);
    EXPECT_EQ(BlendColorMasterByMode[cmBlend], BlendColorMaster);
    EXPECT_EQ(BlendColorIntoMasterByMode[cmMerge], MergeColorIntoMaster);
    EXPECT_EQ(BlendRowByMode[cmBlend], BlendRow);
    EXPECT_EQ(BlendRowMasterByMode[cmMerge], MergeRowMaster);
    EXPECT_EQ(MMXActive, mmx);

    TColor32 b = 0x12345678u;
    CombineColorInto(0xFFFFFFFFu, b, 0);
    EXPECT_EQ(b, 0x12345678u);
    CombineColorInto(0xFFFFFFFFu, b, 255);
    EXPECT_EQ(b, 0xFFFFFFFFu);
    BlendColorInto(0x00ABCDEFu, b);
    EXPECT_EQ(b, 0xFFFFFFFFu);
    // The in-place form stores an opaque source exactly in both sets, while BlendColor by value
    // comes out one lower per colour channel under MMX.
    BlendColorInto(0xFFABCDEFu, b);
    EXPECT_EQ(b, 0xFFABCDEFu);
    // The assignment resets b first and yields b itself, so the result is written back into the
    // same variable.
    MergeColorInto(0x80FF0000u, b = 0x800000FFu);
    EXPECT_EQ(b, 0xC0AA0055u);
    TColor32 row[2] = {1, 2};
    const TColor32 src[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    MergeRow(src, row, 0);
    MergeRowMaster(src, row, -1, 255);
    // A count of zero or below must leave the row untouched; the values 1 and 2 are checked after
    // all four calls.
    BlendRow(src, row, -3);
    CombineRow(src, row, 0, 128);
    EXPECT_EQ(row[0], 1u);
    EXPECT_EQ(row[1], 2u);
    MergeRowMaster(src, row, 2, 0);
    EXPECT_EQ(row[1], 2u);
    // A transparent source or a weight of 0 leaves the target whole, alpha too.
    EXPECT_EQ(BlendColorMaster(0x00FFFFFFu, 0xFF123456u, 200), 0xFF123456u);
    EXPECT_EQ(BlendColorMaster(0x80FFFFFFu, 0xFF123456u, 0), 0xFF123456u);
    // An opaque source is itself in the plain set, one lower in a channel in the MMX set.
    EXPECT_EQ(BlendColor(0xFFABCDEFu, 0xFF123456u), mmx ? 0xFFAACCEEu : 0xFFABCDEFu);
  }
  EXPECT_EQ(DivideTable[0][200], 0);
  EXPECT_EQ(DivideTable[6][1], 42);  // 42.5, half to even
  // Row 255 is the identity, since a * 255 / 255 = a, and the table is symmetric in its two
  // indexes.
  for (int a = 0; a < 256; ++a) {
    EXPECT_EQ(MultiplyTable[255][a], a);
    EXPECT_EQ(MultiplyTable[a][7], MultiplyTable[7][a]);
  }
}
