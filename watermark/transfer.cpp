/*
 * Copies or blends a rectangle of one 32-bit bitmap onto another, at the same size or stretched by
 * picking the nearest source pixel. TransferRect clips both rectangles, hands the overlap to
 * TransferRows and then reports the change through AreaChanged. StretchPointSample maps target
 * columns and rows back to source pixels, uses TransferRows when the sizes match, and reports
 * nothing itself. Both paths choose between copying, blending by the source's combine mode,
 * skipping the outer colour and calling a handler. As that handler may resize or free a bitmap,
 * the handler loops stop as soon as the pass guard sees a change.
 */
#include "watermark/transfer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/runtime.h"
#include "watermark/blend.h"
#include "watermark/lowlevel.h"
#include "watermark/transfer_internal.h"

// True scales by srcW / dstW and truncates; false scales by (srcW - 1) / (dstW - 1) and rounds, so
// the first and last pixels of both sides meet. Shrinking 4 columns to 2 reads columns 0 and 2
// when true, 0 and 3 when false.
bool EdgeMapping = true;

// The destination is tested first, so two null pointers raise the destination message.
void RequireBitmaps(const TBitmap32* dst, const TBitmap32* src) {
  if (!dst) throw EBitmapException("Destination bitmap is nil");
  if (!src) throw EBitmapException("Source bitmap is nil");
}

void TransferRows(TBitmap32& dst, const TRect& dstRect, const TBitmap32& src, int srcX, int srcY,
                  TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) {
  const int w = dstRect.Right - dstRect.Left;
  const int rows = dstRect.Bottom - dstRect.Top;
  if (w <= 0 || rows <= 0) return;
  const TColor32* s = src.PixelAddress(srcX, srcY);
  TColor32* d = dst.PixelAddress(dstRect.Left, dstRect.Top);
  // Strides count pixels, not bytes: rows follow each other without padding, so the width leads to
  // the same column one row down.
  const int64_t sStride = src.Width(), dStride = dst.Width();
  const uint32_t master = src.MasterAlpha();
  const TColor32 outer = src.OuterColor();
  // Must exist before the first handler call, because it records the pixel addresses and sizes
  // that Moved compares with.
  const TPassGuard guard(dst, src);
  for (int y = 0; y < rows; ++y, s += sStride, d += dStride) {
    switch (combineOp) {
      case dmOpaque: CopyPixels(s, d, w); break;
      case dmBlend:
        // A master alpha of 255 or more leaves the pixels' own alpha as it is, so the row function
        // without a master factor serves.
        if (master >= 255)
          BlendRowByMode[src.CombineMode()](s, d, w);
        else
          BlendRowMasterByMode[src.CombineMode()](s, d, w, master);
        break;
      case dmTransparent:
        for (int i = 0; i < w; ++i)
          if (s[i] != outer) d[i] = s[i];
        break;
      default:
        if (!combineCallBack) throw EBitmapException("Pixel combine event is missing");
        for (int i = 0; i < w; ++i) {
          combineCallBack(s[i], d[i], master);
          // After a change s and d still point into the old pixels, and src or dst may be gone, so
          // nothing more is read or written, not even the rest of this row.
          if (guard.Moved()) return;
        }
        break;
    }
  }
  EndMMX();
}

namespace {
// Saturates instead of wrapping: a target at 2147483640 with width 100 ends at 2147483647, not at
// a negative edge.
int32_t clampToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
}  // namespace

void TransferRect(TBitmap32* dst, int dstX, int dstY, TRect dstClip, const TBitmap32* src, TRect srcRect,
                  TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) {
  RequireBitmaps(dst, src);
  if (dst->Empty() || src->Empty()) return;
  // This return also skips AreaChanged, as no pixel can change.
  if (combineOp == dmBlend && src->MasterAlpha() == 0) return;

  // Size and corner are taken before clipping: the report at the end needs the full size, and the
  // shift below needs the original corner. Using the clipped corner would move the picture
  // whenever srcRect starts outside src.
  const int64_t srcW = static_cast<int64_t>(srcRect.Right) - srcRect.Left;
  const int64_t srcH = static_cast<int64_t>(srcRect.Bottom) - srcRect.Top;
  const int64_t l0 = srcRect.Left, t0 = srcRect.Top;
  if (combineOp == dmCustom && !combineCallBack) combineOp = dmOpaque;

  IntersectRects(dstClip, dstClip, dst->WholeRect());
  IntersectRects(srcRect, srcRect, src->WholeRect());

  // Source rectangle moved into target coordinates and clipped there. Both
  // sides are inside their bitmaps now, so the shifted values stay in range
  // wherever the two rectangles meet.
  const int64_t dx = static_cast<int64_t>(dstX) - l0, dy = static_cast<int64_t>(dstY) - t0;
  // With srcRect.Left 0, dstX -3 and a clip starting at 0, dx is -3 and rl is 0; the transfer then
  // starts at source column rl - dx = 3, so the three hidden columns are skipped.
  const int64_t rl = std::max<int64_t>(srcRect.Left + dx, dstClip.Left);
  const int64_t rt = std::max<int64_t>(srcRect.Top + dy, dstClip.Top);
  const int64_t rr = std::min<int64_t>(srcRect.Right + dx, dstClip.Right);
  const int64_t rb = std::min<int64_t>(srcRect.Bottom + dy, dstClip.Bottom);
  if (rl < rr && rt < rb) {
    const TRect r{static_cast<int32_t>(rl), static_cast<int32_t>(rt), static_cast<int32_t>(rr),
                  static_cast<int32_t>(rb)};
    // Taken before the transfer, since dst itself cannot be asked once a handler has freed it.
    const std::weak_ptr<const void> dstLife = dst->Liveness();
    TransferRows(*dst, r, *src, static_cast<int>(rl - dx), static_cast<int>(rt - dy), combineOp, combineCallBack);
    if (dstLife.expired()) return;  // freed by a pixel-combine handler: nothing to tell
  }
  // Also reached when the rectangles do not overlap, so listeners may be told of an area in which
  // no pixel changed.
  dst->AreaChanged({dstX, dstY, clampToInt(dstX + srcW), clampToInt(dstY + srcH)}, AREAINFO_RECT);
}

void StretchPointSample(TBitmap32& dst, TRect dstRect, TRect dstClip, const TBitmap32& src, TRect srcRect,
                        TDrawMode combineOp, const TPixelCombineEvent& combineCallBack) {
  // An empty or inverted source has nothing to sample.
  if (RectIsEmpty(srcRect)) return;
  IntersectRects(dstClip, dstClip, dst.WholeRect());
  // Clipping to dstRect as well keeps the offsets used below between 0 and dstW - 1, or dstH - 1
  // for rows.
  IntersectRects(dstClip, dstClip, dstRect);
  if (RectIsEmpty(dstClip)) return;
  // Tested only once something is visible: a bad source rectangle with an empty clip returns
  // without raising.
  if (srcRect.Left < 0 || srcRect.Top < 0 || srcRect.Right > src.Width() || srcRect.Bottom > src.Height())
    throw Exception("Invalid SrcRect");

  const int64_t srcW = static_cast<int64_t>(srcRect.Right) - srcRect.Left;
  const int64_t srcH = static_cast<int64_t>(srcRect.Bottom) - srcRect.Top;
  const int64_t dstW = static_cast<int64_t>(dstRect.Right) - dstRect.Left;
  const int64_t dstH = static_cast<int64_t>(dstRect.Bottom) - dstRect.Top;
  const int clipW = dstClip.Right - dstClip.Left, clipH = dstClip.Bottom - dstClip.Top;

  // Equal sizes map each pixel to itself, so only the clipped offset is added: a clip starting 5
  // columns into dstRect starts 5 columns into srcRect.
  if (dstW == srcW && dstH == srcH) {
    TransferRows(dst, dstClip, src, srcRect.Left + dstClip.Left - dstRect.Left,
                 srcRect.Top + dstClip.Top - dstRect.Top, combineOp, combineCallBack);
    return;
  }

  // A mapped coordinate that leaves the source rectangle would read outside
  // the pixels; refuse it instead.
  auto check = [](int64_t v, int64_t lo, int64_t hi) {
    if (v < lo || v >= hi) throw EAssertionFailed("Assertion failure");
  };

  // Source column for each visible target column, worked out once and reused for all rows.
  std::vector<int> map(static_cast<size_t>(clipW));
  // A single column takes the middle of the source, and dstW - 1 is kept from being a zero
  // divisor. Source columns 10 to 13 (Right 14) give (10 + 14 - 1) / 2 = 11.
  if (dstW <= 1) {
    std::fill(map.begin(), map.end(), static_cast<int>((int64_t{srcRect.Left} + srcRect.Right - 1) / 2));
  } else {
    const float scale = EdgeMapping ? static_cast<float>(srcW) / static_cast<float>(dstW)
                                    : static_cast<float>(srcW - 1) / static_cast<float>(dstW - 1);
    for (int i = 0; i < clipW; ++i) {
      const long double v =
          static_cast<long double>(static_cast<int64_t>(i) + dstClip.Left - dstRect.Left) * scale + srcRect.Left;
      map[i] = EdgeMapping ? TruncClamp(v, INT32_MIN, INT32_MAX) : RoundClamp(v, INT32_MIN, INT32_MAX);
    }
  }
  // Columns are checked before any pixel is written; rows are checked as they come up, so a
  // failing row leaves the rows above it drawn.
  for (int v : map) check(v, srcRect.Left, srcRect.Right);

  // Row counterpart of the column map, computed on demand. With EdgeMapping, 3 source rows on 6
  // target rows send target row 5 to 5 * 3 / 6 = 2.5, cut to row 2.
  auto sourceRow = [&](int j) -> int {
    if (dstH <= 1) return static_cast<int>((int64_t{srcRect.Top} + srcRect.Bottom - 1) / 2);
    const int64_t e = static_cast<int64_t>(j) + dstClip.Top - dstRect.Top;
    int row;
    if (EdgeMapping)
      row = TruncClamp(static_cast<long double>(e) * srcH / dstH + srcRect.Top, INT32_MIN, INT32_MAX);
    else
      row = RoundClamp(static_cast<long double>(e) * (srcH - 1) / (dstH - 1) + srcRect.Top, INT32_MIN, INT32_MAX);
    check(row, srcRect.Top, srcRect.Bottom);
    return row;
  };

  const uint32_t master = src.MasterAlpha();
  if (combineOp == dmOpaque) {
    int prev = -1;
    for (int j = 0; j < clipH; ++j) {
      const int row = sourceRow(j);
      TColor32* d = dst.PixelAddress(dstClip.Left, dstClip.Top + j);
      // When enlarging, neighbouring target rows often share a source row, so the finished row
      // above is copied. The j > 0 test keeps the first row from copying out of the area above the
      // clip.
      if (j > 0 && row == prev) {
        CopyPixels(d - dst.Width(), d, clipW);
      } else {
        const TColor32* s = src.RowAddress(row);
        for (int i = 0; i < clipW; ++i) d[i] = s[map[i]];
      }
      prev = row;
    }
    EndMMX();
    return;
  }

  // Holds the stretched source row, as the blend functions take consecutive pixels. Repeated rows
  // reuse this buffer and not the target row above, which already has its own background mixed in.
  std::vector<TColor32> buffer(static_cast<size_t>(clipW));
  const TPassGuard guard(dst, src);
  int prev = -1;
  for (int j = 0; j < clipH; ++j) {
    const int row = sourceRow(j);
    if (j == 0 || row != prev) {
      const TColor32* s = src.RowAddress(row);
      for (int i = 0; i < clipW; ++i) buffer[i] = s[map[i]];
      prev = row;
    }
    TColor32* d = dst.PixelAddress(dstClip.Left, dstClip.Top + j);
    switch (combineOp) {
      case dmBlend:
        if (master >= 255)
          BlendRowByMode[src.CombineMode()](buffer.data(), d, clipW);
        else
          BlendRowMasterByMode[src.CombineMode()](buffer.data(), d, clipW, master);
        break;
      case dmTransparent:
        for (int i = 0; i < clipW; ++i)
          if (buffer[i] != src.OuterColor()) d[i] = buffer[i];
        break;
      default:
        // An empty handler raises here, whereas TransferRect falls back to an opaque copy.
        if (!combineCallBack) throw EBitmapException("Pixel combine event is missing");
        for (int i = 0; i < clipW; ++i) {
          combineCallBack(buffer[i], d[i], master);
          if (guard.Moved()) return;
        }
        break;
    }
  }
  EndMMX();
}
