/*
 * Stretches a source rectangle onto a target rectangle in three ways: kernel-weighted sums,
 * bilinear interpolation and block averages. Each pass clips the target, refuses a source
 * rectangle outside its bitmap, works out the source positions per column and per row once, then
 * walks the target rows and hands each colour to Output, which stores it by the draw mode. Weights
 * are integers with 256 as the whole, so weighting in two directions gives a scale of 65536.
 * DraftResample averages when neither axis grows and otherwise passes the job to one of the other
 * two.
 */
#include "watermark/kernel_resample.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime.h"
#include "platform/sysutils.h"
#include "watermark/blend.h"
#include "watermark/lowlevel.h"
#include "watermark/transfer.h"
#include "watermark/transfer_internal.h"

namespace {

// Weights are held to +-kMaxWeight (a kernel gain of 256) so that the 64-bit
// sums of a pass cannot overflow; a weight that is not finite counts as 0.
constexpr int32_t kMaxWeight = 1 << 16;
int32_t roundEven(float v) { return std::isfinite(v) ? RoundClamp(v, -kMaxWeight, kMaxWeight) : 0; }

// Moves the rounding error of a cluster onto its middle entry.
void fixSum(TCluster& c) {
  // The entries must add up to 256, or flat areas would change brightness. Three weights of 85 sum
  // to 255, so the middle one becomes 86; with an even count the lower of the two middle entries
  // takes the error.
  int64_t sum = 0;
  for (const auto& e : c) sum += e.Weight;
  if (sum != 256 && !c.empty()) {
    int32_t& w = c[(c.size() - 1) / 2].Weight;
    w = static_cast<int32_t>(std::clamp<int64_t>(w + 256 - sum, INT32_MIN, INT32_MAX));
  }
}

// Writes one resampled colour by the draw mode.
struct Output {
  TDrawMode op;
  const TPixelCombineEvent& callback;
  TBlendColorIntoMasterProc blend;
  uint32_t master;
  TColor32 outer;
  const TPassGuard& guard;
  // False once a handler has changed either bitmap: the pass stops there.
  bool operator()(TColor32 c, TColor32& target) const {
    switch (op) {
      case dmOpaque: target = c; break;
      case dmBlend: blend(c, target, master); break;
      case dmTransparent:
        if (c != outer) target = c;
        break;
      // A handler is outside code that may resize a bitmap, and the passes hold raw row pointers,
      // so the guard is asked after each call. The other modes run no handler and need no check.
      default: callback(c, target, master); return !guard.Moved();
    }
    return true;
  }
};

// A custom mode without a handler falls back to plain copying, so Output has no empty handler to
// call.
TDrawMode effectiveOp(TDrawMode op, const TPixelCombineEvent& callback) {
  return (op == dmCustom && !callback) ? dmOpaque : op;
}

// The sum carries a scale of 65536 from the two passes. With clamp it is held to 0..255 first: 300
// * 65536 gives 255. Without it the low byte is kept and the same sum gives 44, so the unclamped
// form suits only kernels whose sums stay in range.
uint8_t channelOf(int64_t sum, bool clamp) {
  if (clamp) return static_cast<uint8_t>(std::clamp<int64_t>(sum, 0, 0xFF0000) >> 16);
  return static_cast<uint8_t>(static_cast<uint64_t>(sum) >> 16);
}

// The workers are public: a target clip rectangle is held to the target, and
// a source rectangle must lie inside the source, as for the point stretch.
// False when nothing is left to draw.
bool keepInside(const TBitmap32& dst, TRect& dstClip, const TBitmap32& src, const TRect& srcRect) {
  // The clip is tested first: with nothing to draw, a bad source rectangle raises no exception.
  IntersectRects(dstClip, dstClip, dst.WholeRect());
  if (RectIsEmpty(dstClip)) return false;
  if (srcRect.Left < 0 || srcRect.Top < 0 || srcRect.Right > src.Width() || srcRect.Bottom > src.Height())
    throw Exception("Invalid SrcRect");
  return true;
}

}  // namespace

TMappingTable MakeMappingTable(int dstLo, int dstHi, int clipLo, int clipHi, int srcLo, int srcHi,
                               const TCustomKernel& kernel) {
  // Rectangles may span the whole coordinate range: widths and offsets are 64-bit.
  const int64_t srcW = int64_t{srcHi} - srcLo, dstW = int64_t{dstHi} - dstLo, clipW = int64_t{clipHi} - clipLo;
  // One cluster per target pixel of the clip, not of the whole rectangle, so entry 0 belongs to
  // clipLo. An empty table means an empty source or clip, and callers test for it.
  TMappingTable table;
  if (srcW <= 0) return table;
  if (clipW <= 0) return table;
  table.resize(static_cast<size_t>(clipW));
  // A single source pixel takes the full weight everywhere. This also keeps srcW - 1 from being a
  // zero divisor below.
  if (srcW == 1) {
    for (auto& c : table) c = {{srcLo, 256}};
    return table;
  }
  // Target pixels per source pixel, so below 1 means shrinking. For 8 pixels onto 4, edge mapping
  // gives 4 / 8 = 0.5 and aligns the outer edges; the other form gives 3 / 7 and aligns the
  // centres of the end pixels.
  const float scale = EdgeMapping ? static_cast<float>(dstW) / static_cast<float>(srcW)
                                  : static_cast<float>(dstW - 1) / static_cast<float>(srcW - 1);
  // Reached when one target pixel is mapped by centres. The formulas below divide by scale, so the
  // middle source pixel is taken instead: for 0..8 that is pixel 4.
  if (scale == 0) {
    if (table.size() != 1) throw EAssertionFailed("Assertion failure");
    table[0] = {{static_cast<int32_t>((int64_t{srcLo} + srcHi) / 2), 256}};
    return table;
  }
  const float support = kernel.Support();
  const bool reduce = scale < 1;
  // When shrinking, the kernel is widened to cover every source pixel that falls under a target
  // pixel: a support of 1 at scale 0.5 reaches 2 source pixels to each side.
  const float reach = reduce ? support / scale : support;
  for (int64_t i = 0; i < clipW; ++i) {
    const float along = static_cast<float>(i + clipLo - dstLo);
    // Centre of the target pixel in source coordinates. At scale 0.5 with both rectangles starting
    // at 0, target pixel 0 gives 0.5 / 0.5 - 0.5 = 0.5, midway between source pixels 0 and 1.
    const float ctr = EdgeMapping ? (along + 0.5f) / scale + srcLo - 0.5f : along / scale + srcLo;
    TCluster& c = table[static_cast<size_t>(i)];
    // The bounds are 64-bit, as is j: with hi at INT32_MAX a 32-bit counter would overflow instead
    // of ending the loop.
    const int64_t lo = TruncClamp(std::floor(ctr - reach), INT32_MIN, INT32_MAX);
    const int64_t hi = TruncClamp(std::ceil(ctr + reach), INT32_MIN, INT32_MAX);
    for (int64_t j = lo; j <= hi; ++j) {
      // A widened kernel collects about 1 / scale times as many entries, so each is multiplied by
      // scale to keep their sum near 256.
      const float v = reduce ? scale * 256 * kernel.Evaluate((ctr - static_cast<float>(j)) * scale)
                             : 256 * kernel.Evaluate(ctr - static_cast<float>(j));
      const int32_t w = roundEven(v);
      // Positions beyond the source rectangle are moved onto its edge pixel, keeping their weight.
      // A cluster can therefore name the same position several times, and the entries simply add
      // up.
      if (w != 0) c.push_back({static_cast<int32_t>(std::clamp<int64_t>(j, srcLo, srcHi - 1)), w});
    }
    // An empty cluster would leave its target pixel unweighted in both
    // directions; the nearest source pixel stands in.
    if (c.empty())
      c = {{LimitTo(TruncClamp(std::floor(ctr), INT32_MIN, INT32_MAX), srcLo, srcHi - 1), 256}};
    else
      fixSum(c);
  }
  return table;
}

void KernelResample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClipIn, const TBitmap32& src,
                    const TRect& srcRect, const TCustomKernel& kernel, TDrawMode combineOp,
                    const TPixelCombineEvent& combineCallBack) {
  // The pass is separable: for each target row the vertical cluster sums the source rows into one
  // buffer, then each horizontal cluster sums buffer columns into a pixel. Nothing is rounded
  // between the two steps.
  TRect dstClip = dstClipIn;
  if (!keepInside(dst, dstClip, src, srcRect)) return;
  combineOp = effectiveOp(combineOp, combineCallBack);
  // At a master alpha of 0 blending would leave the target unchanged, so the tables are not built.
  if (combineOp == dmBlend && src.MasterAlpha() == 0) return;
  const TPassGuard guard(dst, src);
  const Output out{combineOp, combineCallBack, BlendColorIntoMasterByMode[src.CombineMode()], src.MasterAlpha(),
                   src.OuterColor(), guard};
  const TMappingTable horz =
      MakeMappingTable(dstRect.Left, dstRect.Right, dstClip.Left, dstClip.Right, srcRect.Left, srcRect.Right, kernel);
  const TMappingTable vert =
      MakeMappingTable(dstRect.Top, dstRect.Bottom, dstClip.Top, dstClip.Bottom, srcRect.Top, srcRect.Bottom, kernel);
  if (horz.empty() || vert.empty()) return;

  // Positions are limited to the source rectangle, but not in order: take
  // the buffer's bounds from every entry.
  int x0 = INT32_MAX, x1 = INT32_MIN;
  for (const auto& c : horz)
    for (const auto& e : c) {
      x0 = std::min(x0, e.Pos);
      x1 = std::max(x1, e.Pos);
    }
  struct Sums {
    int64_t b, g, r, a;
  };
  // One entry per source column from x0 to x1, so a position is looked up as e.Pos - x0.
  std::vector<Sums> buffer(static_cast<size_t>(x1 - x0 + 1));
  const bool clamp = kernel.NeedsClamping();

  for (int y = dstClip.Top; y < dstClip.Bottom; ++y) {
    const TCluster& vc = vert[static_cast<size_t>(y - dstClip.Top)];
    // The sums accumulate over the rows of the cluster, so they start from zero for each target
    // row.
    std::fill(buffer.begin(), buffer.end(), Sums{0, 0, 0, 0});
    for (const auto& e : vc) {
      const TColor32* row = src.PixelAddress(x0, e.Pos);
      for (size_t i = 0; i < buffer.size(); ++i) {
        const TColor32 p = row[i];
        buffer[i].b += int64_t{e.Weight} * (p & 0xFF);
        buffer[i].g += int64_t{e.Weight} * ((p >> 8) & 0xFF);
        buffer[i].r += int64_t{e.Weight} * ((p >> 16) & 0xFF);
        buffer[i].a += int64_t{e.Weight} * (p >> 24);
      }
    }
    TColor32* target = dst.PixelAddress(dstClip.Left, y);
    for (size_t x = 0; x < horz.size(); ++x) {
      int64_t b = 0, g = 0, r = 0, a = 0;
      for (const auto& e : horz[x]) {
        const Sums& s = buffer[static_cast<size_t>(e.Pos - x0)];
        b += e.Weight * s.b;
        g += e.Weight * s.g;
        r += e.Weight * s.r;
        a += e.Weight * s.a;
      }
      // Full weights restore the colour exactly: 200 * 256 * 256 >> 16 is 200.
      const TColor32 c = (uint32_t(channelOf(a, clamp)) << 24) | (uint32_t(channelOf(r, clamp)) << 16) |
                         (uint32_t(channelOf(g, clamp)) << 8) | channelOf(b, clamp);
      if (!out(c, target[x])) return;
    }
  }
  EndMMX();
}

// ---------------------------------------------------------------------------
TColor32 InterpolateLinearPlain(uint32_t wx, uint32_t wy, const TColor32* upper, const TColor32* lower) {
  // Only the low half of each packed weight is used, and the full weight of 256 is held to 255.
  const uint32_t x = std::min<uint32_t>(wx & 0xFFFF, 255), y = std::min<uint32_t>(wy & 0xFFFF, 255);
  const TColor32 u = CombineColor(upper[0], upper[1], x);
  const TColor32 l = CombineColor(lower[0], lower[1], x);
  return CombineColor(u, l, y);
}

TColor32 InterpolateLinearMMX(uint32_t wx, uint32_t wy, const TColor32* upper, const TColor32* lower) {
  // Unlike the plain form this takes the weight of 256 as it is, so the left or upper colour comes
  // through unchanged. The differences may be negative, hence the signed arithmetic. With 200 on
  // the left, 100 on the right and x = 64 a channel gives (100 * 64 + 100 * 256) >> 8 = 125.
  const int32_t x = static_cast<int32_t>(wx & 0xFFFF), y = static_cast<int32_t>(wy & 0xFFFF);
  TColor32 result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto ch = [shift](TColor32 c) { return static_cast<int32_t>((c >> shift) & 0xFF); };
    const int32_t u = ((ch(upper[0]) - ch(upper[1])) * x + ch(upper[1]) * 256) >> 8;
    const int32_t l = ((ch(lower[0]) - ch(lower[1])) * x + ch(lower[1]) * 256) >> 8;
    const int32_t v = ((u - l) * y + l * 256) >> 8;
    result |= static_cast<TColor32>(std::clamp(v, 0, 255)) << shift;
  }
  return result;
}

TColor32 AverageBlockPlain(int blockWidth, int blockHeight, const TColor32* first, int64_t stride) {
  const int64_t n = static_cast<int64_t>(blockWidth) * blockHeight;
  if (n <= 0) return 0;
  // 32-bit sums: a block of up to 16 million pixels cannot overflow them.
  uint64_t b = 0, g = 0, r = 0, a = 0;
  for (int y = 0; y < blockHeight; ++y) {
    const TColor32* p = first + y * stride;
    for (int x = 0; x < blockWidth; ++x) {
      b += p[x] & 0xFF;
      g += (p[x] >> 8) & 0xFF;
      r += (p[x] >> 16) & 0xFF;
      a += p[x] >> 24;
    }
  }
  // One division per block, then a multiplication per channel. Both steps round down, so an
  // average may come out one low: three pixels of 255 give 254.
  const uint64_t scale = 0x1000000 / static_cast<uint64_t>(n);
  auto avg = [scale](uint64_t s) { return static_cast<TColor32>(std::min<uint64_t>((s * scale) >> 24, 255)); };
  return (avg(a) << 24) | (avg(r) << 16) | (avg(g) << 8) | avg(b);
}

// Both pointers are set from the start, so the passes work before ChooseResampleRoutines is
// called.
TAverageBlockProc AverageBlock = AverageBlockPlain;
TInterpolateLinearProc InterpolateLinear = InterpolateLinearMMX;

void ChooseResampleRoutines(bool mmx) {
  // The block average is the same in every form; only the interpolation differs.
  AverageBlock = AverageBlockPlain;
  InterpolateLinear = mmx ? InterpolateLinearMMX : InterpolateLinearPlain;
}

namespace {

// One axis of the bilinear stretch: left pixel and its weight in both halves.
TMappingTable linearTable(int dstLo, int dstHi, int clipLo, int clipHi, int srcLo, int srcHi, int srcSize) {
  const int64_t srcW = int64_t{srcHi} - srcLo, dstW = int64_t{dstHi} - dstLo, clipW = int64_t{clipHi} - clipLo;
  TMappingTable t(static_cast<size_t>(std::max<int64_t>(clipW, 0)));
  // Source pixels per target pixel, the inverse of the scale in MakeMappingTable. A target one
  // pixel wide takes 0 when mapped by centres, which avoids dividing by zero.
  const float scale = EdgeMapping ? static_cast<float>(srcW) / static_cast<float>(dstW)
                                  : (dstW > 1 ? static_cast<float>(srcW - 1) / static_cast<float>(dstW - 1) : 0.0f);
  for (int64_t i = 0; i < clipW; ++i) {
    const float along = static_cast<float>(i + clipLo - dstLo);
    float x = EdgeMapping ? (along + 0.5f) * scale + srcLo - 0.5f : along * scale + srcLo;
    // Held to the bitmap, not to the source rectangle, so that the position can be floored to a
    // real pixel.
    x = std::clamp(x, 0.0f, static_cast<float>(srcSize - 1));
    const float fl = std::floor(x);
    // The weight belongs to the left pixel: at x = 2.25 it is 256 - 64 = 192 on pixel 2, which
    // leaves 64 for pixel 3.
    int32_t w = 256 - roundEven(256 * (x - fl));
    int32_t pos = static_cast<int32_t>(fl);
    // The pair (pos, pos + 1) must lie inside the source: on its last pixel
    // the pair moves left with all weight on its right pixel.
    if (pos >= srcSize - 1) pos = srcSize - 2, w = 0;
    // The same weight goes into both 16-bit halves: 192 becomes 0x00C000C0. The interpolation
    // routines mask out the low half.
    t[static_cast<size_t>(i)] = {{pos, w + w * 65536}};
  }
  // Moved left, the pair reads the edge pixel as its right one; a source
  // rectangle on the bitmap's first column or row has nothing left of it, and
  // the pair stays with all weight on its left pixel instead.
  for (auto it = t.rbegin(); it != t.rend() && (*it)[0].Pos == srcHi - 1; ++it)
    (*it)[0] = srcHi >= 2 ? TPointRec{srcHi - 2, 0} : TPointRec{srcHi - 1, 256 + 256 * 65536};
  return t;
}

}  // namespace

void StretchLinear(TBitmap32& dst, const TRect& dstRect, const TRect& dstClipIn, const TBitmap32& src,
                   const TRect& srcRect, TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) {
  TRect dstClip = dstClipIn;
  if (!keepInside(dst, dstClip, src, srcRect)) return;
  // Interpolation reads two columns and two rows, so a thinner source draws nothing here.
  // DraftResample sends such sources to KernelResample.
  if (src.Width() < 2 || src.Height() < 2) return;
  combineOp = effectiveOp(combineOp, combineCallBack);
  const TPassGuard guard(dst, src);
  const Output out{combineOp, combineCallBack, BlendColorIntoMasterByMode[src.CombineMode()], src.MasterAlpha(),
                   src.OuterColor(), guard};
  const TMappingTable horz = linearTable(dstRect.Left, dstRect.Right, dstClip.Left, dstClip.Right, srcRect.Left,
                                         srcRect.Right, src.Width());
  const TMappingTable vert = linearTable(dstRect.Top, dstRect.Bottom, dstClip.Top, dstClip.Bottom, srcRect.Top,
                                         srcRect.Bottom, src.Height());
  for (size_t y = 0; y < vert.size(); ++y) {
    const TColor32* row = src.RowAddress(vert[y][0].Pos);
    const uint32_t wy = static_cast<uint32_t>(vert[y][0].Weight);
    TColor32* target = dst.PixelAddress(dstClip.Left, dstClip.Top + static_cast<int>(y));
    for (size_t x = 0; x < horz.size(); ++x) {
      // The lower pair starts at p + src.Width(), the same column one row down. Both reads stay
      // inside the bitmap because linearTable never returns its last column or row as a position.
      const TColor32* p = row + horz[x][0].Pos;
      if (!out(InterpolateLinear(static_cast<uint32_t>(horz[x][0].Weight), wy, p, p + src.Width()), target[x]))
        return;
    }
  }
  EndMMX();
}

void DraftResample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClipIn, const TBitmap32& src,
                   const TRect& srcRect, const TCustomKernel& kernel, TDrawMode combineOp,
                   const TPixelCombineEvent& combineCallBack) {
  TRect dstClip = dstClipIn;
  if (!keepInside(dst, dstClip, src, srcRect)) return;
  const int64_t srcW = int64_t{srcRect.Right} - srcRect.Left, srcH = int64_t{srcRect.Bottom} - srcRect.Top;
  const int64_t dstW = int64_t{dstRect.Right} - dstRect.Left, dstH = int64_t{dstRect.Bottom} - dstRect.Top;
  // Averaging needs at least one source pixel per target pixel on both axes, so growth on either
  // one leaves this path. A source rectangle under two pixels wide or high has no pair to
  // interpolate and goes to the kernel.
  if (srcW < dstW || srcH < dstH) {
    if (srcW < 2 || srcH < 2)
      KernelResample(dst, dstRect, dstClip, src, srcRect, kernel, combineOp, combineCallBack);
    else
      StretchLinear(dst, dstRect, dstClip, src, srcRect, combineOp, combineCallBack);
    return;
  }
  // Both sizes are divisors below.
  if (dstW <= 0 || dstH <= 0) return;
  combineOp = effectiveOp(combineOp, combineCallBack);
  const TPassGuard guard(dst, src);
  const Output out{combineOp, combineCallBack, BlendColorIntoMasterByMode[src.CombineMode()], src.MasterAlpha(),
                   src.OuterColor(), guard};
  const float scaleX = static_cast<float>(srcW) / static_cast<float>(dstW);
  const float scaleY = static_cast<float>(srcH) / static_cast<float>(dstH);
  // Source pixels skipped by the clip, rounded down: 3 target pixels at a scale of 2.5 skip 7.
  const int64_t offX = TruncClamp((int64_t{dstClip.Left} - dstRect.Left) * static_cast<long double>(scaleX), 0, INT32_MAX);
  const int64_t offY = TruncClamp((int64_t{dstClip.Top} - dstRect.Top) * static_cast<long double>(scaleY), 0, INT32_MAX);
  // The 16.16 form keeps the fraction that the whole-number form drops: 2.5 gives 163840 beside 2.
  const int64_t fixX = static_cast<int64_t>(scaleX * 65536), fixY = static_cast<int64_t>(scaleY * 65536);
  const int intX = static_cast<int>(scaleX), intY = static_cast<int>(scaleY);

  // Block k (k >= 1) ends at intScale for k = 1 and at (k * fixed) >> 16
  // after; each block is kept inside the source rectangle.
  auto blockEdges = [](int count, int intScale, int64_t fixed, int64_t start, int limit) {
    // Neighbouring blocks share an edge, so they neither overlap nor leave gaps. At a scale of 2.5
    // from 0 the edges are 0, 2, 5, 7, 10, giving widths of 2, 3, 2, 3.
    std::vector<int> edges(static_cast<size_t>(count) + 1);
    edges[0] = static_cast<int>(std::min<int64_t>(start, limit));
    for (int k = 1; k <= count; ++k) {
      const int64_t end = k == 1 ? intScale : (static_cast<int64_t>(k) * fixed) >> 16;
      edges[static_cast<size_t>(k)] = static_cast<int>(std::min<int64_t>(start + end, limit));
    }
    return edges;
  };
  const int clipW = dstClip.Right - dstClip.Left, clipH = dstClip.Bottom - dstClip.Top;
  const auto xs = blockEdges(clipW, intX, fixX, int64_t{srcRect.Left} + offX, srcRect.Right);
  const auto ys = blockEdges(clipH, intY, fixY, int64_t{srcRect.Top} + offY, srcRect.Bottom);
  for (int j = 0; j < clipH; ++j) {
    const int by = ys[static_cast<size_t>(j)], bh = ys[static_cast<size_t>(j) + 1] - by;
    TColor32* target = dst.PixelAddress(dstClip.Left, dstClip.Top + j);
    for (int i = 0; i < clipW; ++i) {
      const int bx = xs[static_cast<size_t>(i)], bw = xs[static_cast<size_t>(i) + 1] - bx;
      // A block cut to nothing by the source limit leaves its target pixel as it was.
      if (bw <= 0 || bh <= 0) continue;
      if (!out(AverageBlock(bw, bh, src.PixelAddress(bx, by), src.Width()), target[i])) return;
    }
  }
  EndMMX();
}
