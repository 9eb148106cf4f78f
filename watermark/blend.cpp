/*
 * Mixes 32-bit pixels by weight or by alpha, singly or in rows, through one of two sets of
 * routines that round differently. Callers go through global function pointers, which
 * ChooseBlendRoutines aims at one set before it refreshes the arrays indexed by combine mode. The
 * pointers start on the MMX family, so they can be called before BlendUnitStartup fits them to the
 * processor. The merge routines serve both sets, yet over an opaque background they call the
 * selected BlendColor, so their result depends on the set as well. The pointers are plain shared
 * variables without a lock, so a switch must not overlap with blending on another thread.
 */
#include "watermark/blend.h"

#include <algorithm>
#include <cstdlib>

#include "watermark/lowlevel.h"

#include "imaging/core/simd.h"
#include "watermark/blend_simd.h"

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
namespace {
using Table = std::array<std::array<uint8_t, 256>, 256>;

// Entry [a][b] is a*b/255 rounded to nearest: 128*128 = 16384 gives 64.25, stored as 64. The table
// is symmetric, so the order of the indices does not matter.
constexpr Table buildMultiply() {
  Table t{};
  // a*b/255 never lies exactly on a half (255 is odd), so adding 127 rounds.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) t[a][b] = static_cast<uint8_t>((a * b + 127) / 255);
  return t;
}

// Entry [d][n] is n*255/d, which turns a channel premultiplied by alpha d back into a plain one.
// The divisor is the first index. Example: d = 128, n = 64 gives 127.5, and since 127 is odd the
// tie goes to 128.
constexpr Table buildDivide() {
  Table t{};
  // Starting at 1 avoids a division by zero and leaves row 0 all zero.
  for (int d = 1; d < 256; ++d)
    for (int n = 0; n < 256; ++n) {
      const int num = n * 255;
      int q = num / d;
      const int r2 = 2 * (num % d);
      if (r2 > d || (r2 == d && (q & 1))) ++q;  // half to even
      // For n above d the quotient passes 255 and only its low byte is kept, so a lookup is
      // meaningful only for n <= d. mergeColor keeps to that range.
      t[d][n] = static_cast<uint8_t>(q & 0xFF);
    }
  return t;
}

// Clamped master alpha: values above 255 mean fully opaque.
inline uint32_t clampMaster(uint32_t m) { return m > 255 ? 255 : m; }

inline uint32_t ch(TColor32 c, int shift) { return (c >> shift) & 0xFF; }

// Plain mix: ((x*W + 128) >> 8) + ((y*(255 - W) + 128) >> 8), each term
// truncated on its own; the sum never exceeds 255.
inline uint32_t mixPlain(uint32_t x, uint32_t y, uint32_t w) {
  return ((x * w + 128) >> 8) + ((y * (255 - w) + 128) >> 8);
}
inline TColor32 mixPlain4(TColor32 x, TColor32 y, uint32_t w) {
  return (mixPlain(ch(x, 24), ch(y, 24), w) << 24) | (mixPlain(ch(x, 16), ch(y, 16), w) << 16) |
         (mixPlain(ch(x, 8), ch(y, 8), w) << 8) | mixPlain(ch(x, 0), ch(y, 0), w);
}
// Leaves the alpha byte 0, unlike mixPlain4, which mixes alpha like a colour.
inline TColor32 mixPlain3(TColor32 x, TColor32 y, uint32_t w) {
  return (mixPlain(ch(x, 16), ch(y, 16), w) << 16) | (mixPlain(ch(x, 8), ch(y, 8), w) << 8) |
         mixPlain(ch(x, 0), ch(y, 0), w);
}

// MMX-family mix: (x*W + y*(256 - W) + 128) >> 8 per channel.
inline uint32_t mixMMX(uint32_t x, uint32_t y, uint32_t w) { return (x * w + y * (256 - w) + 128) >> 8; }
inline TColor32 mixMMX4(TColor32 x, TColor32 y, uint32_t w) {
  return (mixMMX(ch(x, 24), ch(y, 24), w) << 24) | (mixMMX(ch(x, 16), ch(y, 16), w) << 16) |
         (mixMMX(ch(x, 8), ch(y, 8), w) << 8) | mixMMX(ch(x, 0), ch(y, 0), w);
}

// What both sets do alike around their own mix: a weight of 0 (in the low
// word) keeps the background, 255 and above take the foreground; an alpha of
// 0 keeps the background, 255 takes the foreground.
using MixFn = TColor32 (*)(TColor32 x, TColor32 y, uint32_t w);
template <MixFn Mix>
void combineColorInto(TColor32 x, TColor32& y, uint32_t w) {
  // Only the low word is tested, and before the upper limit, so a weight of 0x10000 keeps the
  // background instead of taking the foreground.
  if ((w & 0xFFFF) == 0) return;
  if (w >= 255) {
    y = x;
    return;
  }
  y = Mix(x, y, w);
}
template <MixFn Mix>
void blendColorInto(TColor32 f, TColor32& b) {
  const uint32_t fa = f >> 24;
  if (fa == 0) return;
  if (fa == 255) {
    b = f;
    return;
  }
  // Here the alpha is 1..254. It serves as the weight for all four channels, so the target's own
  // alpha is mixed too.
  b = Mix(f, b, fa);
}

template <typename F>
inline TColor32 perChannel(TColor32 x, TColor32 y, F f) {
  TColor32 r = 0;
  for (int s = 0; s < 32; s += 8) r |= static_cast<TColor32>(f(ch(x, s), ch(y, s)) & 0xFF) << s;
  return r;
}
}  // namespace

const Table MultiplyTable = buildMultiply();
const Table DivideTable = buildDivide();

// ---------------------------------------------------------------------------
// Plain set
// ---------------------------------------------------------------------------
namespace blend_plain {
TColor32 CombineColor(TColor32 x, TColor32 y, uint32_t w) {
  if ((w & 0xFFFF) == 0) return y;
  if (w >= 255) return x;
  return mixPlain4(x, y, w);
}
void CombineColorInto(TColor32 x, TColor32& y, uint32_t w) { combineColorInto<mixPlain4>(x, y, w); }
void CombineRow(const TColor32* src, TColor32* dst, int count, uint32_t w) {
  for (int i = 0; i < count; ++i) CombineColorInto(src[i], dst[i], w);
}
TColor32 BlendColor(TColor32 f, TColor32 b) {
  // Alpha is the top byte, so this comparison is true exactly when alpha is 255.
  if (f >= 0xFF000000u) return f;
  const uint32_t fa = f >> 24;
  if (fa == 0) return b;
  return mixPlain4(f, b, fa);
}
void BlendColorInto(TColor32 f, TColor32& b) { blendColorInto<mixPlain4>(f, b); }
TColor32 BlendColorMaster(TColor32 f, TColor32 b, uint32_t m) {
  const uint32_t fa = f >> 24;
  if (fa == 0) return b;
  // The added 1 makes a master of 255 neutral: (256 * fa) >> 8 is fa. A master of 0 gives fa >> 8
  // = 0, which keeps the background. Half strength: m = 127 and fa = 255 give 32640 >> 8 = 127.
  const uint32_t w = ((clampMaster(m) + 1) * fa) >> 8;
  if (w == 0) return b;
  return mixPlain3(f, b, w);  // alpha byte ends 0
}
void BlendColorIntoMaster(TColor32 f, TColor32& b, uint32_t m) { b = BlendColorMaster(f, b, m); }
void BlendRow(const TColor32* src, TColor32* dst, int count) {
  for (int i = 0; i < count; ++i) BlendColorInto(src[i], dst[i]);
}
void BlendRowMaster(const TColor32* src, TColor32* dst, int count, uint32_t m) {
  for (int i = 0; i < count; ++i) BlendColorIntoMaster(src[i], dst[i], m);
}
}  // namespace blend_plain

// ---------------------------------------------------------------------------
// MMX family
// ---------------------------------------------------------------------------
namespace blend_mmx {
// Has no shortcut for a full weight: it is capped at 255 and still mixed, so 200 over 0 gives 199,
// where CombineColorInto stores 200.
TColor32 CombineColor(TColor32 x, TColor32 y, uint32_t w) { return mixMMX4(x, y, std::min<uint32_t>(w, 255)); }
void CombineColorInto(TColor32 x, TColor32& y, uint32_t w) { combineColorInto<mixMMX4>(x, y, w); }
void CombineRow(const TColor32* src, TColor32* dst, int count, uint32_t w) {
  // The whole weight is compared here, not its low word, so 0x10000 copies the row. After both
  // tests w is 1..254, which keeps 256 - w positive in the mix.
  if (count <= 0 || w == 0) return;
  if (w >= 255) {
    CopyPixels(src, dst, count);
    return;
  }
  for (int i = 0; i < count; ++i) dst[i] = mixMMX4(src[i], dst[i], w);
}
// An alpha of 0 returns b exactly through the arithmetic alone. An alpha of 255 is mixed as well,
// so the result can be one below f, whereas BlendColorInto copies f.
TColor32 BlendColor(TColor32 f, TColor32 b) { return mixMMX4(f, b, f >> 24); }
void BlendColorInto(TColor32 f, TColor32& b) { blendColorInto<mixMMX4>(f, b); }
TColor32 BlendColorMaster(TColor32 f, TColor32 b, uint32_t m) {
  const uint32_t w = ((clampMaster(m) + 1) * (f >> 24)) >> 8;
  if (w == 0) return b;
  // Mixes alpha along with the colours, so the result keeps a usable alpha byte; the plain set's
  // counterpart returns 0 there.
  return mixMMX4(f, b, w);
}
void BlendColorIntoMaster(TColor32 f, TColor32& b, uint32_t m) { b = BlendColorMaster(f, b, m); }

void BlendRowScalar(const TColor32* src, TColor32* dst, int count) {
  for (int i = 0; i < count; ++i) BlendColorInto(src[i], dst[i]);
}
void BlendRowMasterScalar(const TColor32* src, TColor32* dst, int count, uint32_t m) {
  m = clampMaster(m);
  for (int i = 0; i < count; ++i) {
    const uint32_t fa = src[i] >> 24;
    if (fa == 0) continue;
    // The 1 is added to the pixel's alpha here, but to the master in BlendColorMaster. Both leave
    // alpha unchanged at master 255, but low values can differ: fa = 1 and m = 128 give 256 >> 8 =
    // 1 here and 129 >> 8 = 0 there.
    const uint32_t w = ((fa + 1) * m) >> 8;
    if (w == 0) continue;
    dst[i] = mixMMX4(src[i], dst[i], w);
  }
}

void BlendRow(const TColor32* src, TColor32* dst, int count) {
  // The choice is made once per row, not per pixel. The scalar loop applies BlendColorInto, so
  // opaque pixels are copied exactly.
  if (IESimdActive())
    BlendRowSimd(src, dst, count);
  else
    BlendRowScalar(src, dst, count);
}
void BlendRowMaster(const TColor32* src, TColor32* dst, int count, uint32_t m) {
  if (IESimdActive())
    BlendRowMasterSimd(src, dst, count, m);
  else
    BlendRowMasterScalar(src, dst, count, m);
}
}  // namespace blend_mmx

// ---------------------------------------------------------------------------
// Merge (one routine for both sets, calling the selected BlendColor)
// ---------------------------------------------------------------------------
namespace {
// Composites f over b with both alphas counted. The colours are weighted by their alphas, then
// divided by the combined alpha, so the result is not premultiplied. The early returns cover the
// cases where either side is fully clear or opaque.
TColor32 mergeColor(TColor32 f, TColor32 b) {
  const uint32_t fa = f >> 24, ba = b >> 24;
  if (fa == 0) return b;
  // BlendColor mixes the alphas too: in the MMX family 128 over 255 gives 192. The OR restores the
  // opaque alpha that anything laid over an opaque background must have.
  if (ba == 255) return BlendColor(f, b) | 0xFF000000u;
  if (fa == 255) return f;
  if (ba == 0) return f;
  // Coverage of both layers: alphas 128 and 128 give 256 - 64 = 192. Both are at least 1 here, so
  // ra is never 0 as a divisor.
  const uint32_t ra = fa + ba - MultiplyTable[ba][fa];
  TColor32 r = ra << 24;
  for (int s = 0; s < 24; s += 8) {
    const int x = static_cast<int>(ch(f, s));
    // Continuing with alphas of 128, f = 200 and b = 100: bp = 50, d = 150, t = 75, sum = 125, and
    // DivideTable[192][125] gives 166.
    const int bp = MultiplyTable[ba][ch(b, s)];
    const int d = x - bp;
    // The table takes no negative index, so the distance is scaled as an absolute value and its
    // sign is applied in the next step. The sum stays within 0..ra, which keeps the division at or
    // below 255.
    const int t = MultiplyTable[fa][std::abs(d)];
    const int sum = d >= 0 ? bp + t : bp - t;
    r |= static_cast<TColor32>(DivideTable[ra][sum]) << s;
  }
  return r;
}
void mergeColorInto(TColor32 f, TColor32& b) { b = mergeColor(f, b); }
TColor32 mergeColorMaster(TColor32 f, TColor32 b, uint32_t m) {
  // The master scales the foreground's alpha by rounded multiplication before the merge. If that
  // yields 0, mergeColor returns b unchanged.
  const uint32_t fa = MultiplyTable[clampMaster(m)][f >> 24];
  return mergeColor((f & 0x00FFFFFFu) | (fa << 24), b);
}
void mergeColorIntoMaster(TColor32 f, TColor32& b, uint32_t m) { b = mergeColorMaster(f, b, m); }
void mergeRow(const TColor32* src, TColor32* dst, int count) {
  for (int i = 0; i < count; ++i) dst[i] = mergeColor(src[i], dst[i]);
}
void mergeRowMaster(const TColor32* src, TColor32* dst, int count, uint32_t m) {
  for (int i = 0; i < count; ++i) dst[i] = mergeColorMaster(src[i], dst[i], m);
}

// ---------------------------------------------------------------------------
// Colour operations
// ---------------------------------------------------------------------------
TColor32 addColors(TColor32 x, TColor32 y) {
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return std::min<uint32_t>(255, a + b); });
}
TColor32 subtractColors(TColor32 x, TColor32 y) {
  // Compared before subtracting because the operands are unsigned: 10 - 20 would wrap to a huge
  // number instead of stopping at 0.
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return a > b ? a - b : 0u; });
}
TColor32 divideColors(TColor32 x, TColor32 y) {
  // x is the divisor and y the dividend: x = 128 and y = 64 give 64 * 256 / 128 = 128. A zero
  // divisor gives 255.
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return a == 0 ? 255u : std::min<uint32_t>(255, (b * 256) / a); });
}
TColor32 modulateColors(TColor32 x, TColor32 y) {
  // Shifting by 8 divides by 256, not 255, so 255 times 255 gives 254.
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return (a * b) >> 8; });
}
TColor32 lighterOfColors(TColor32 x, TColor32 y) {
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return std::max(a, b); });
}
TColor32 darkerOfColors(TColor32 x, TColor32 y) {
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return std::min(a, b); });
}
TColor32 differenceOfColors(TColor32 x, TColor32 y) {
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; });
}
TColor32 averageOfColors(TColor32 x, TColor32 y) {
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return (a + b) / 2; });
}
TColor32 averageOfColorsExt(TColor32 x, TColor32 y) {
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return (a + b + 1) / 2; });
}
TColor32 excludeColors(TColor32 x, TColor32 y) {
  // Stays within 0..255 without clamping: 255 with 0 gives 255, and 255 with 255 gives 510 - 508 =
  // 2.
  return perChannel(x, y, [](uint32_t a, uint32_t b) { return a + b - ((a * b) >> 7); });
}
TColor32 scaleColorPlain(TColor32 c, uint32_t w) {
  TColor32 r = 0;
  // A weight of 256 leaves the colour unchanged and 512 doubles it, stopping at 255. The 64-bit
  // product keeps large weights from overflowing. Alpha is scaled too.
  for (int s = 0; s < 32; s += 8) r |= std::min<TColor32>(255, (static_cast<uint64_t>(ch(c, s)) * w) >> 8) << s;
  return r;
}
// The cap at 255 means this form can only darken: 200 at full weight gives 199.
TColor32 scaleColorMMX(TColor32 c, uint32_t w) { return scaleColorPlain(c, std::min<uint32_t>(w, 255)); }

int blendUseCount = 0;

// The routines one set installs.
struct BlendSet {
  TCombineColorProc combineColor;
  TCombineColorIntoProc combineColorInto;
  TCombineRowProc combineRow;
  TBlendColorProc blendColor;
  TBlendColorIntoProc blendColorInto;
  TBlendColorMasterProc blendColorMaster;
  TBlendColorIntoMasterProc blendColorIntoMaster;
  TBlendRowProc blendRow;
  TBlendRowMasterProc blendRowMaster;
  TScaleColorProc scaleColor;
};
constexpr BlendSet kMmxSet{blend_mmx::CombineColor,     blend_mmx::CombineColorInto,     blend_mmx::CombineRow,
                           blend_mmx::BlendColor,       blend_mmx::BlendColorInto,       blend_mmx::BlendColorMaster,
                           blend_mmx::BlendColorIntoMaster, blend_mmx::BlendRow,          blend_mmx::BlendRowMaster,
                           scaleColorMMX};
constexpr BlendSet kPlainSet{blend_plain::CombineColor,     blend_plain::CombineColorInto,
                             blend_plain::CombineRow,       blend_plain::BlendColor,
                             blend_plain::BlendColorInto,   blend_plain::BlendColorMaster,
                             blend_plain::BlendColorIntoMaster, blend_plain::BlendRow,
                             blend_plain::BlendRowMaster,   scaleColorPlain};
}  // namespace

TCombineColorProc CombineColor = kMmxSet.combineColor;
TCombineColorIntoProc CombineColorInto = kMmxSet.combineColorInto;
TCombineRowProc CombineRow = kMmxSet.combineRow;
TBlendColorProc BlendColor = kMmxSet.blendColor;
TBlendColorIntoProc BlendColorInto = kMmxSet.blendColorInto;
TBlendColorMasterProc BlendColorMaster = kMmxSet.blendColorMaster;
TBlendColorIntoMasterProc BlendColorIntoMaster = kMmxSet.blendColorIntoMaster;
TBlendRowProc BlendRow = kMmxSet.blendRow;
TBlendRowMasterProc BlendRowMaster = kMmxSet.blendRowMaster;
TBlendColorProc MergeColor = mergeColor;
TBlendColorIntoProc MergeColorInto = mergeColorInto;
TBlendColorMasterProc MergeColorMaster = mergeColorMaster;
TBlendColorIntoMasterProc MergeColorIntoMaster = mergeColorIntoMaster;
TBlendRowProc MergeRow = mergeRow;
TBlendRowMasterProc MergeRowMaster = mergeRowMaster;

TColorOpProc AddColors = addColors, SubtractColors = subtractColors, DivideColors = divideColors,
             ModulateColors = modulateColors, LighterOfColors = lighterOfColors, DarkerOfColors = darkerOfColors,
             DifferenceOfColors = differenceOfColors, AverageOfColors = averageOfColorsExt,
             ExcludeColors = excludeColors;
TScaleColorProc ScaleColor = kMmxSet.scaleColor;

// Indexed by TCombineMode, blend first and merge second. The entries are copies, so assigning
// BlendColor alone does not change them.
TBlendColorProc BlendColorByMode[2] = {blend_mmx::BlendColor, mergeColor};
TBlendColorIntoProc BlendColorIntoByMode[2] = {blend_mmx::BlendColorInto, mergeColorInto};
TBlendColorMasterProc BlendColorMasterByMode[2] = {blend_mmx::BlendColorMaster, mergeColorMaster};
TBlendColorIntoMasterProc BlendColorIntoMasterByMode[2] = {blend_mmx::BlendColorIntoMaster, mergeColorIntoMaster};
TBlendRowProc BlendRowByMode[2] = {blend_mmx::BlendRow, mergeRow};
TBlendRowMasterProc BlendRowMasterByMode[2] = {blend_mmx::BlendRowMaster, mergeRowMaster};

bool MMXActive = true;

// Can be called again at any time to switch sets, as every pointer is assigned anew. mmx selects
// the set of mixing routines; extendedMMX affects only the average.
void ChooseBlendRoutines(bool mmx, bool extendedMMX) {
  MMXActive = mmx;
  MergeColor = mergeColor;
  MergeColorInto = mergeColorInto;
  MergeColorMaster = mergeColorMaster;
  MergeColorIntoMaster = mergeColorIntoMaster;
  MergeRow = mergeRow;
  MergeRowMaster = mergeRowMaster;
  const BlendSet& set = mmx ? kMmxSet : kPlainSet;
  CombineColor = set.combineColor;
  CombineColorInto = set.combineColorInto;
  CombineRow = set.combineRow;
  BlendColor = set.blendColor;
  BlendColorInto = set.blendColorInto;
  BlendColorMaster = set.blendColorMaster;
  BlendColorIntoMaster = set.blendColorIntoMaster;
  BlendRow = set.blendRow;
  BlendRowMaster = set.blendRowMaster;
  ScaleColor = set.scaleColor;
  // The saturating forms give the same numbers in both sets.
  AddColors = addColors;
  SubtractColors = subtractColors;
  ModulateColors = modulateColors;
  DifferenceOfColors = differenceOfColors;
  ExcludeColors = excludeColors;
  DivideColors = divideColors;
  LighterOfColors = lighterOfColors;
  DarkerOfColors = darkerOfColors;
  // The extended form rounds halves up, the other down: 10 and 11 average to 11 or 10.
  AverageOfColors = extendedMMX ? averageOfColorsExt : averageOfColors;

  // Must come after the assignments above, since these arrays copy the pointers' current values;
  // filled earlier, they would keep the previous set.
  BlendColorByMode[cmBlend] = BlendColor;
  BlendColorByMode[cmMerge] = MergeColor;
  BlendColorIntoByMode[cmBlend] = BlendColorInto;
  BlendColorIntoByMode[cmMerge] = MergeColorInto;
  BlendColorMasterByMode[cmBlend] = BlendColorMaster;
  BlendColorMasterByMode[cmMerge] = MergeColorMaster;
  BlendColorIntoMasterByMode[cmBlend] = BlendColorIntoMaster;
  BlendColorIntoMasterByMode[cmMerge] = MergeColorIntoMaster;
  BlendRowByMode[cmBlend] = BlendRow;
  BlendRowByMode[cmMerge] = MergeRow;
  BlendRowMasterByMode[cmBlend] = BlendRowMaster;
  BlendRowMasterByMode[cmMerge] = MergeRowMaster;
}

// Counts its users: only the call that raises the count from 0 queries the processor, so later
// calls leave a set chosen by hand in place.
void BlendUnitStartup() {
  if (blendUseCount++ > 0) return;
  ChooseBlendRoutines(CpuHasFeature(cfMMX), CpuHasFeature(cfExMMX));
}

// Never drops the count below 0 and leaves the pointers as they are, so blending still works
// afterwards. Once the count is back at 0, the next startup chooses again.
void BlendUnitShutdown() {
  if (blendUseCount > 0) --blendUseCount;
}
