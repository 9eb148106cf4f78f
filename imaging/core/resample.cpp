// Dispatch, nearest-neighbour copy and the two-pass kernel resampler.
#include "imaging/core/resample.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/resample_internal.h"
#include "imaging/core/resample_avx2.h"
#include "imaging/core/resample_simd.h"
#include "imaging/core/resample_ssse3.h"
#include "imaging/core/resample_weights.h"
#include "imaging/core/simd.h"

namespace {

bool IsKernelFilter(TResampleFilter f) { return f >= rfTriangle && f <= rfLinear; }

// Horizontal pass of one row: CH interleaved 8-bit channels.
template <int CH>
void KernelRow(const uint8_t* src, uint8_t* out, const TIEResampleWeights& w) {
  const int32_t* first = w.First.data();
  const int32_t* index = w.Index.data();
  const int32_t* weight = w.Weight.data();
  for (int32_t x = 0; x < w.Count; ++x) {
    int32_t acc[CH] = {};
    const int32_t e = first[x + 1];
    for (int32_t k = first[x]; k < e; ++k) {
      const uint8_t* p = src + static_cast<size_t>(index[k]) * CH;
      const int32_t wt = weight[k];
      for (int c = 0; c < CH; ++c) acc[c] += wt * p[c];
    }
    const int32_t s = w.Sum[x];
    const uint64_t m = w.Magic[x];
    for (int c = 0; c < CH; ++c) out[static_cast<size_t>(x) * CH + c] = IEResampleFinish(acc[c], s, m);
  }
}

// The weights of every position laid out densely over a mirrored, padded copy
// of the source row, so each output is a fixed-length dot product over the
// interleaved pixels. Zero weights in the padding add nothing, so sums are
// unchanged. Positions whose taps lie well inside the row read the row itself;
// only the padding the others read is copied.
struct DenseWeights {
  bool Usable = false;
  int32_t Taps = 0;  // multiple of 8
  int32_t PadLeft = 0;
  int32_t Length = 0;               // padded plane length
  std::vector<int32_t> Start;       // per position, offset in the padded plane
  std::vector<int16_t> W;           // Count x Taps
  std::vector<int32_t> SourceOf;    // padded position -> source index
  int32_t InsideBegin = 0, InsideEnd = 0;  // positions that read the row itself
  int32_t LeftFill = 0, RightFill = 0;     // the others read [0, LeftFill) and [RightFill, Length)
  // The AVX2 kernel's layouts (TIEDenseRowArgs), empty where not built.
  std::vector<int16_t> Wide;
  std::vector<uint32_t> Top4, Magic4;
  std::vector<uint64_t> Shift2;
};

// What a kernel reads from a position's start: its taps and the rest of a
// 16-byte load.
constexpr int32_t kReadSlack = 6;

// Copies into the padded plane the pixels positions outside the row read.
void PadEdges(const uint8_t* row, const DenseWeights& d, int ch, uint8_t* out) {
  auto copy = [&](int32_t from, int32_t to) {
    for (int32_t p = from; p < to; ++p)
      std::memcpy(out + static_cast<size_t>(p) * ch, row + static_cast<size_t>(d.SourceOf[p]) * ch, ch);
  };
  copy(0, d.LeftFill);
  copy(std::max(d.RightFill, d.LeftFill), d.Length);
}

void MakeWide(DenseWeights& d, const TIEResampleWeights& w) {
  const size_t count = static_cast<size_t>(w.Count);
  // Very wide targets keep the plain table only.
  if (count * d.Taps > (size_t{1} << 19)) return;
  d.Wide.resize(count * d.Taps * 4);
  for (size_t x = 0; x < count; ++x)
    for (int32_t k = 0; k < d.Taps; k += 4) {
      const int16_t* src = &d.W[x * d.Taps + k];
      int16_t* dst = &d.Wide[(x * d.Taps + k) * 4];
      for (int i = 0; i < 4; ++i) {
        dst[2 * i] = src[0];
        dst[2 * i + 1] = src[1];
        dst[8 + 2 * i] = src[2];
        dst[8 + 2 * i + 1] = src[3];
      }
    }
  std::vector<uint32_t> top(count * 4), magic(count * 4);
  std::vector<uint64_t> shift(count * 2);
  for (size_t x = 0; x < count; ++x) {
    TIEVerticalFinish f;
    if (!IEVerticalFinish(w.Sum[x], f)) return;  // such positions finish one by one
    std::fill_n(&top[x * 4], 4, static_cast<uint32_t>(256 * w.Sum[x] - 1));
    std::fill_n(&magic[x * 4], 4, f.Magic);
    std::fill_n(&shift[x * 2], 2, static_cast<uint64_t>(f.Shift));
  }
  d.Top4 = std::move(top);
  d.Magic4 = std::move(magic);
  d.Shift2 = std::move(shift);
}

DenseWeights MakeDense(const TIEResampleWeights& w, int32_t srcSize) {
  DenseWeights d;
  if (w.Count < 1) return d;
  int64_t lo = INT64_MAX, hi = INT64_MIN, span = 0;
  for (int32_t x = 0; x < w.Count; ++x) {
    if (w.First[x] == w.First[x + 1]) continue;
    int64_t a = INT64_MAX, b = INT64_MIN;
    for (int32_t k = w.First[x]; k < w.First[x + 1]; ++k) {
      a = std::min<int64_t>(a, w.Raw[k]);
      b = std::max<int64_t>(b, w.Raw[k]);
      if (w.Weight[k] < INT16_MIN || w.Weight[k] > INT16_MAX) return d;
    }
    lo = std::min(lo, a);
    hi = std::max(hi, b);
    span = std::max(span, b - a + 1);
  }
  if (lo == INT64_MAX) lo = hi = 0;
  const int64_t taps = std::max<int64_t>(8, (span + 7) / 8 * 8);
  if (taps > 512) return d;  // huge reductions keep the list form
  d.Taps = static_cast<int32_t>(taps);
  d.PadLeft = static_cast<int32_t>(std::max<int64_t>(0, -lo));
  const int64_t length = d.PadLeft + std::max<int64_t>(hi + 1, srcSize) + taps;
  if (length > (int64_t{1} << 30)) return d;
  d.Length = static_cast<int32_t>(length);
  d.Start.assign(static_cast<size_t>(w.Count), d.PadLeft);
  d.W.assign(static_cast<size_t>(w.Count) * d.Taps, 0);
  for (int32_t x = 0; x < w.Count; ++x) {
    if (w.First[x] == w.First[x + 1]) continue;
    int32_t a = INT32_MAX;
    for (int32_t k = w.First[x]; k < w.First[x + 1]; ++k) a = std::min(a, w.Raw[k]);
    d.Start[x] = a + d.PadLeft;
    for (int32_t k = w.First[x]; k < w.First[x + 1]; ++k)
      d.W[static_cast<size_t>(x) * d.Taps + (w.Raw[k] - a)] = static_cast<int16_t>(w.Weight[k]);
  }
  d.SourceOf.resize(static_cast<size_t>(d.Length));
  for (int32_t p = 0; p < d.Length; ++p) {
    int64_t j = static_cast<int64_t>(p) - d.PadLeft;
    if (j < 0)
      j = -j;
    else if (j >= srcSize)
      j = 2 * static_cast<int64_t>(srcSize) - 1 - j;
    d.SourceOf[p] = static_cast<int32_t>(std::clamp<int64_t>(j, 0, srcSize - 1));
  }
  auto inside = [&](int32_t x) {
    const int64_t at = static_cast<int64_t>(d.Start[x]) - d.PadLeft;
    return at >= 0 && at + d.Taps + kReadSlack <= srcSize;
  };
  int32_t x = 0;
  while (x < w.Count && !inside(x)) ++x;
  d.InsideBegin = x;
  while (x < w.Count && inside(x)) ++x;
  d.InsideEnd = x;
  for (x = 0; x < d.InsideBegin; ++x)
    d.LeftFill = std::max(d.LeftFill, std::min(d.Start[x] + d.Taps + kReadSlack, d.Length));
  d.RightFill = d.Length;
  for (x = d.InsideEnd; x < w.Count; ++x) d.RightFill = std::min(d.RightFill, d.Start[x]);
  MakeWide(d, w);
  d.Usable = true;
  return d;
}

// Vertical pass with the rows taken two at a time: (w0, w1) x (a, b) pairs
// multiply-add in one step. rows[i] is the horizontally filtered row of the
// position's i-th tap.
void KernelColumnPaired(const uint8_t* const* rows, size_t rowBytes, const TIEResampleWeights& w, int32_t y,
                        const TIEVerticalFinish* finish, int32_t* acc, uint8_t* out) {
  const int32_t first = w.First[y], end = w.First[y + 1];
  std::fill(acc, acc + rowBytes, 0);
  int32_t k = first;
  TIESimdLevel level = IESimdLevel();
  auto fits = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  // The AVX2 sums keep their own order: every tap of the row goes through
  // that kernel, an odd one paired with a zero weight.
  if (level == TIESimdLevel::AVX2 && !std::all_of(w.Weight.begin() + first, w.Weight.begin() + end, fits))
    level = TIESimdLevel::SSSE3;
  if (level == TIESimdLevel::AVX2) {
    for (; k + 1 < end; k += 2)
      IEAddRowPairAvx2(rows[k - first], rows[k - first + 1], w.Weight[k], w.Weight[k + 1], acc, rowBytes);
    if (k < end) IEAddRowPairAvx2(rows[k - first], rows[k - first], w.Weight[k], 0, acc, rowBytes);
  } else {
    for (; k + 1 < end; k += 2) {
      const uint8_t* ra = rows[k - first];
      const uint8_t* rb = rows[k - first + 1];
      const int32_t wa = w.Weight[k], wb = w.Weight[k + 1];
      if (!fits(wa) || !fits(wb)) break;
      if (level != TIESimdLevel::None)
        IEAddRowPairSimd(ra, rb, wa, wb, acc, rowBytes);
      else
        IEAddRowPairScalar(ra, rb, wa, wb, acc, rowBytes);
    }
    for (; k < end; ++k) {
      const uint8_t* row = rows[k - first];
      const int32_t wt = w.Weight[k];
      for (size_t i = 0; i < rowBytes; ++i) acc[i] += wt * row[i];
    }
  }
  const int32_t s = w.Sum[y];
  const uint64_t m = w.Magic[y];
  if (finish && level == TIESimdLevel::AVX2) {
    IEFinishRowAvx2(acc, rowBytes, 256 * s - 1, finish->Magic, finish->Shift, out);
    return;
  }
  if (level == TIESimdLevel::AVX2) IEAvx2SumsInOrder(acc, rowBytes);
  if (finish) {
    if (level != TIESimdLevel::None)
      IEFinishRowSimd(acc, rowBytes, 256 * s - 1, finish->Magic, finish->Shift, out);
    else
      IEFinishRowScalar(acc, rowBytes, 256 * s - 1, finish->Magic, finish->Shift, out);
  } else if (m != 0) {
    const int32_t top = 256 * s;
    for (size_t i = 0; i < rowBytes; ++i) {
      const int32_t t = acc[i];
      out[i] = t <= 0 ? 0 : (t >= top ? 255 : static_cast<uint8_t>((static_cast<uint64_t>(t) * m) >> 40));
    }
  } else {
    for (size_t i = 0; i < rowBytes; ++i) out[i] = IEResampleFinish(acc[i], s, m);
  }
}

enum class KernelKind { Colour, Single, OneBit };

void ExpandBits(const uint8_t* row, int32_t width, uint8_t* out) {
  for (int32_t x = 0; x < width; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

// Everything the engine derives from the sizes and the filter alone.
struct KernelPlan {
  int32_t W = 0, H = 0, W2 = 0, H2 = 0;
  TResampleFilter Filter = rfNone;
  TIEResampleWeights Wx, Wy;
  DenseWeights Dense;
  int32_t RingRows = 0;    // enough rows for the taps of any one output row
  int32_t UnusedRows = 0;  // source rows no output row takes
  std::vector<TIEVerticalFinish> Finish;  // per output row
  std::vector<bool> HasFinish;
  // Output rows are made from the last up. LaterRead[y] is the highest source
  // row read from the picture after output row y is written (-1: none), which
  // tells whether the result can be written over the source's first bytes.
  std::vector<int32_t> LaterRead;
};

// Which source row is in which ring slot as output row y is made:
// `read(r, slot)` is called where row r must be filtered from the source.
template <typename Read>
void WalkRing(const TIEResampleWeights& wy, int32_t y, int32_t ringRows, std::vector<int32_t>& slotRow, Read read) {
  for (int32_t k = wy.First[y]; k < wy.First[y + 1]; ++k) {
    const int32_t r = wy.Index[k];
    const int32_t slot = r % ringRows;
    if (slotRow[slot] != r) {
      read(r, slot);
      slotRow[slot] = r;
    }
  }
}

std::shared_ptr<const KernelPlan> MakePlan(int32_t W, int32_t H, int32_t W2, int32_t H2, TResampleFilter filter) {
  auto p = std::make_shared<KernelPlan>();
  p->W = W;
  p->H = H;
  p->W2 = W2;
  p->H2 = H2;
  p->Filter = filter;
  if (filter == rfFastLinear) {
    // The fast linear reduction's boxes; its columns end a hair later than
    // its rows, as that filter always did.
    p->Wx = IEBuildBoxWeights(W, W2, kColumnEpsilon);
    p->Wy = IEBuildBoxWeights(H, H2, 0.0);
  } else {
    p->Wx = IEBuildResampleWeights(W, W2, filter);
    p->Wy = IEBuildResampleWeights(H, H2, filter);
  }
  p->Dense = MakeDense(p->Wx, W);
  int32_t span = 1;
  std::vector<bool> used(static_cast<size_t>(H), false);
  for (int32_t r : p->Wy.Index) used[r] = true;
  p->UnusedRows = static_cast<int32_t>(std::count(used.begin(), used.end(), false));
  for (int32_t y = 0; y < H2; ++y) {
    const int32_t a = p->Wy.First[y], b = p->Wy.First[y + 1];
    if (a == b) continue;
    const auto [lo, hi] = std::minmax_element(p->Wy.Index.begin() + a, p->Wy.Index.begin() + b);
    span = std::max(span, *hi - *lo + 1);
  }
  p->RingRows = std::min(span, H);
  p->Finish.resize(static_cast<size_t>(H2));
  p->HasFinish.resize(static_cast<size_t>(H2));
  for (int32_t y = 0; y < H2; ++y) p->HasFinish[y] = IEVerticalFinish(p->Wy.Sum[y], p->Finish[y]);
  // The rows each step reads, walked as the engine walks them.
  std::vector<int32_t> slotRow(static_cast<size_t>(p->RingRows), -1), readAt(static_cast<size_t>(H2), -1);
  for (int32_t y = H2 - 1; y >= 0; --y)
    WalkRing(p->Wy, y, p->RingRows, slotRow, [&](int32_t r, int32_t) { readAt[y] = std::max(readAt[y], r); });
  p->LaterRead.assign(static_cast<size_t>(H2), -1);
  for (int32_t y = 1; y < H2; ++y) p->LaterRead[y] = std::max(p->LaterRead[y - 1], readAt[y - 1]);
  return p;
}

// A batch resizes picture after picture between the same few sizes: the
// weight tables of the last few size pairs are kept.
std::shared_ptr<const KernelPlan> CachedPlan(int32_t W, int32_t H, int32_t W2, int32_t H2, TResampleFilter filter) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<const KernelPlan>> recent;  // most recent first
  constexpr size_t kKept = 4;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < recent.size(); ++i) {
      const auto& p = recent[i];
      if (p->W == W && p->H == H && p->W2 == W2 && p->H2 == H2 && p->Filter == filter) {
        auto hit = p;
        recent.erase(recent.begin() + static_cast<std::ptrdiff_t>(i));
        recent.insert(recent.begin(), hit);
        return hit;
      }
    }
  }
  auto made = MakePlan(W, H, W2, H2, filter);
  std::lock_guard<std::mutex> guard(lock);
  recent.insert(recent.begin(), made);
  if (recent.size() > kKept) recent.pop_back();
  return made;
}

// The shared two-pass engine, streamed: a source row is filtered across when
// an output row first needs it, into a ring that holds as many filtered rows
// as the vertical taps of one output row span.
//
// With `inPlace` (dst is then src) the result is written over the source's
// first bytes, laid out as a W2 x H2 picture of `inPlaceRowLength` bytes a row
// would be; the plan's LaterRead must allow it.
void KernelPass(TIEBitmap* src, TIEBitmap* dst, int32_t W2, int32_t H2, const std::shared_ptr<const KernelPlan>& plan,
                KernelKind kind, bool inPlace, int64_t inPlaceRowLength, TObject* sender,
                const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int CH = kind == KernelKind::Colour ? 3 : 1;
  const TIEResampleWeights& wx = plan->Wx;
  const TIEResampleWeights& wy = plan->Wy;
  const DenseWeights& dense = plan->Dense;

  const size_t rowBytes = static_cast<size_t>(W2) * CH;
  const int32_t ringRows = plan->RingRows;
  // A slot is read only after its row was filtered into it.
  const std::unique_ptr<uint8_t[]> ringStore = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * ringRows);
  std::vector<int32_t> slotRow(static_cast<size_t>(ringRows), -1);
  std::vector<bool> filtered(static_cast<size_t>(H), false);
  std::vector<uint8_t> bits;
  if (kind == KernelKind::OneBit) bits.resize(static_cast<size_t>(W));
  std::vector<uint8_t> padded(dense.Usable ? static_cast<size_t>(dense.Length) * CH + 16 : 0);

  IEScanlineAccessGuard srcAccess(src, iesRead), dstAccess(dst, inPlace ? iesReadWrite : iesWrite);
  // In place, rows are found from the block's start: the result's rows move
  // in as the source's leave.
  uint8_t* const base = inPlace ? src->Scanline(H - 1) : nullptr;
  const int64_t srcRowLength = src->GetRowLength();
  auto sourceRow = [&](int32_t r) -> const uint8_t* {
    return inPlace ? base + srcRowLength * (H - 1 - r) : src->Scanline(r);
  };
  auto outputRow = [&](int32_t y) -> uint8_t* {
    return inPlace ? base + inPlaceRowLength * (H2 - 1 - y) : dst->Scanline(y);
  };
  IEProgressSender report(sender, progress);
  // Progress counts every source row once and every output row, as if the
  // passes ran one after the other.
  const double f = 100.0 / (H + H2 + 0.5);
  int64_t done = 0;
  auto step = [&] {
    ++done;
    if (kind == KernelKind::Colour) report.Changed(IETruncPercent(done * f));
  };
  for (int32_t i = 0; i < plan->UnusedRows; ++i) step();

  const bool wide = !dense.Wide.empty(), finish4 = !dense.Top4.empty();
  // Positions x0..x1 of a row from `pixels`, whose pixel 0 is the padded
  // plane's `bias`.
  auto denseRun = [&](const uint8_t* pixels, int32_t bias, int32_t x0, int32_t x1, uint8_t* out) {
    if (x0 >= x1) return;
    const size_t at = static_cast<size_t>(x0);
    const TIEDenseRowArgs args{pixels,
                               dense.W.data() + at * dense.Taps,
                               dense.Start.data() + at,
                               bias,
                               dense.Taps,
                               x1 - x0,
                               wx.Sum.data() + at,
                               wx.Magic.data() + at,
                               out + at * CH,
                               wide ? dense.Wide.data() + at * dense.Taps * 4 : nullptr,
                               finish4 ? dense.Top4.data() + at * 4 : nullptr,
                               finish4 ? dense.Magic4.data() + at * 4 : nullptr,
                               finish4 ? dense.Shift2.data() + at * 2 : nullptr};
    const TIESimdLevel level = IESimdLevel();
    if (level == TIESimdLevel::AVX2)
      CH == 3 ? IEDenseRow3Avx2(args) : IEDenseRow1Avx2(args);
    else if (level == TIESimdLevel::SSSE3)
      CH == 3 ? IEDenseRow3Ssse3(args) : IEDenseRow1Ssse3(args);
    else
      CH == 3 ? IEDenseRowScalar<3>(args) : IEDenseRowScalar<1>(args);
  };

  auto filterRow = [&](int32_t r, uint8_t* out) {
    const uint8_t* row = sourceRow(r);
    if (kind == KernelKind::OneBit) {
      ExpandBits(row, W, bits.data());
      row = bits.data();
    }
    if (dense.Usable) {
      PadEdges(row, dense, CH, padded.data());
      denseRun(padded.data(), 0, 0, dense.InsideBegin, out);
      denseRun(row, dense.PadLeft, dense.InsideBegin, dense.InsideEnd, out);
      denseRun(padded.data(), 0, dense.InsideEnd, wx.Count, out);
    } else if (kind == KernelKind::Colour) {
      KernelRow<3>(row, out, wx);
    } else {
      KernelRow<1>(row, out, wx);
    }
  };

  std::vector<int32_t> acc(rowBytes);
  std::vector<uint8_t> line(kind == KernelKind::OneBit ? rowBytes : 0);
  std::vector<const uint8_t*> rows;
  for (int32_t y = H2 - 1; y >= 0; --y) {
    WalkRing(wy, y, ringRows, slotRow, [&](int32_t r, int32_t slot) {
      filterRow(r, ringStore.get() + rowBytes * slot);
      if (!filtered[r]) {
        filtered[r] = true;
        step();
      }
    });
    rows.clear();
    for (int32_t k = wy.First[y]; k < wy.First[y + 1]; ++k)
      rows.push_back(ringStore.get() + rowBytes * (wy.Index[k] % ringRows));
    const TIEVerticalFinish* yFinish = plan->HasFinish[y] ? &plan->Finish[y] : nullptr;
    uint8_t* out = outputRow(y);
    if (kind == KernelKind::OneBit) {
      KernelColumnPaired(rows.data(), rowBytes, wy, y, yFinish, acc.data(), line.data());
      for (int32_t x = 0; x < W2; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = line[x];
    } else {
      KernelColumnPaired(rows.data(), rowBytes, wy, y, yFinish, acc.data(), out);
    }
    step();
  }
}

void KernelResample(TIEBitmap* src, TIEBitmap* dst, TResampleFilter filter, KernelKind kind, TObject* sender,
                    const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t W2 = dst->GetWidth(), H2 = dst->GetHeight();
  if (W < 1 || H < 1 || W2 < 1 || H2 < 1) return;
  if (W < 2 && H < 2) return;
  KernelPass(src, dst, W2, H2, CachedPlan(W, H, W2, H2, filter), kind, false, 0, sender, progress);
}

}  // namespace

bool IEResampleInPlace(TIEBitmap* bitmap, int32_t W2, int32_t H2, TResampleFilter filter, TObject* sender,
                       const TIEProgressEvent& progress) {
  const int32_t W = bitmap->GetWidth(), H = bitmap->GetHeight();
  const TIEBitmapPixelFormat fmt = bitmap->GetPixelFormat();
  if (W < 1 || H < 1 || W2 < 1 || H2 < 1 || (W < 2 && H < 2)) return false;
  if (fmt != ie24RGB && fmt != ie8g) return false;
  // The filters ResampleBitmap takes through the kernel engine for these
  // formats, the fast linear one when it reduces both ways.
  const bool box = filter == rfFastLinear && IEBoxReducible(W, H, W2, H2);
  if (!IsKernelFilter(filter) && !box) return false;
  const int64_t rowLength = IERowLengthInline(W2, bitmap->GetBitsPerPixel(), bitmap->RowAlignment());
  const int64_t block = bitmap->ReusableBlockBytes();
  if (rowLength < 1 || block / rowLength < H2) return false;
  // The result keeps the whole block: one far smaller than its source (a
  // thumbnail) gets a block of its own instead.
  if (rowLength * H2 < block / 16) return false;
  const auto plan = CachedPlan(W, H, W2, H2, filter);
  // Every row read after output row y is written lies above the rows written
  // so far (rows are stored bottom up).
  const int64_t srcRowLength = bitmap->GetRowLength();
  for (int32_t y = 0; y < H2; ++y)
    if (plan->LaterRead[y] >= 0 &&
        (H2 - static_cast<int64_t>(y)) * rowLength > (H - 1 - plan->LaterRead[y]) * srcRowLength)
      return false;
  KernelPass(bitmap, bitmap, W2, H2, plan, fmt == ie24RGB ? KernelKind::Colour : KernelKind::Single, true, rowLength,
             sender, progress);
  return bitmap->ReuseBlockFor(W2, H2);
}

bool IEBoxReduce(TIEBitmap* src, TIEBitmap* dst, int channels, TObject* sender, const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight(), W2 = dst->GetWidth(), H2 = dst->GetHeight();
  if (!IEBoxReducible(W, H, W2, H2)) return false;
  KernelResample(src, dst, rfFastLinear, channels == 3 ? KernelKind::Colour : KernelKind::Single, sender, progress);
  return true;
}

bool IEResampleWrites(int sourceFormat, TResampleFilter filter) {
  if (filter == rfNone) return true;
  if (filter > rfProjectWB) return false;
  switch (sourceFormat) {
    case ie24RGB:
    case ie8g:
    case ie1g:
      return true;
    case ieGray16:
    case ieRGB48:
      return filter == rfBilinear || filter == rfBicubic;
    default:
      return false;
  }
}

void ResampleNoFilter(TIEBitmap* src, TIEBitmap* dst, TObject* sender, const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t W2 = dst->GetWidth(), H2 = dst->GetHeight();
  const TIEBitmapPixelFormat fmt = src->GetPixelFormat();
  if (W < 1 || H < 1 || W2 < 1 || H2 < 1 || fmt == ieNoFormat) return;
  if (dst->GetPixelFormat() != fmt) {
    if (!dst->Allocate(W2, H2, fmt)) return;
  }
  const double rx = static_cast<double>(W) / W2;
  const double ry = static_cast<double>(H) / H2;
  std::vector<int32_t> cols(static_cast<size_t>(W2));
  for (int32_t x = 0; x < W2; ++x) cols[x] = std::min(IETruncIndex(rx * x), W - 1);

  {
    IEScanlineAccessGuard srcAccess(src, iesRead), dstAccess(dst, iesWrite);
    IEProgressSender report(sender, progress);
    const int bpp = IEBytesPerPixel(fmt);
    std::vector<uint8_t> line(static_cast<size_t>(src->GetRowLength()));
    for (int32_t y = 0; y < H2; ++y) {
      const int32_t sy = std::min(IETruncIndex(ry * y), H - 1);
      // Copy the source row first: a file-backed source and destination may
      // not share a mapped row, but nothing guarantees the caller passed two
      // different containers.
      std::memcpy(line.data(), src->Scanline(sy), line.size());
      uint8_t* out = static_cast<uint8_t*>(dst->Scanline(y));
      const uint8_t* in = line.data();
      if (fmt == ie1g) {
        std::memset(out, 0, static_cast<size_t>(dst->GetRowLength()));
        for (int32_t x = 0; x < W2; ++x) {
          const int32_t c = cols[x];
          if (in[c >> 3] & (0x80 >> (c & 7))) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      } else if (bpp == 1) {
        for (int32_t x = 0; x < W2; ++x) out[x] = in[cols[x]];
      } else if (bpp == 3) {
        for (int32_t x = 0; x < W2; ++x) {
          const uint8_t* p = in + 3 * static_cast<size_t>(cols[x]);
          uint8_t* q = out + 3 * static_cast<size_t>(x);
          q[0] = p[0];
          q[1] = p[1];
          q[2] = p[2];
        }
      } else {
        for (int32_t x = 0; x < W2; ++x)
          std::memcpy(out + static_cast<size_t>(x) * bpp, in + static_cast<size_t>(cols[x]) * bpp, bpp);
      }
      report.Changed(IETruncPercent(y * 100.0 / (H2 + 0.5)));
    }
  }
  if (fmt == ie8p) src->ClonePaletteInto(dst);
}

void ResampleSingleChannel(TIEBitmap* src, TIEBitmap* dst, TResampleFilter filter) {
  if (filter == rfNone || filter > rfProjectWB || (src->GetWidth() < 2 && src->GetHeight() < 2)) {
    ResampleNoFilter(src, dst, nullptr, nullptr);
  } else if (IsKernelFilter(filter)) {
    KernelResample(src, dst, filter, KernelKind::Single, nullptr, nullptr);
  } else {
    ResampleFastLinear8(src, dst, nullptr, nullptr);
  }
}

void ResampleOneBit(TIEBitmap* src, TIEBitmap* dst, TResampleFilter filter) {
  if (IsKernelFilter(filter)) {
    KernelResample(src, dst, filter, KernelKind::OneBit, nullptr, nullptr);
  } else if (filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic) {
    ResampleOneBitLinear(src, dst, nullptr, nullptr);
  } else if (filter == rfProjectBW || filter == rfProjectWB) {
    ResampleProjectionOneBit(src, dst, filter == rfProjectWB, nullptr, nullptr);
  }
}

void ResampleKernel24(TIEBitmap* src, TIEBitmap* dst, TResampleFilter filter, TObject* sender,
                      const TIEProgressEvent& progress) {
  const TIEBitmapPixelFormat fmt = src->GetPixelFormat();
  if (fmt == ie24RGB) {
    if (IsKernelFilter(filter))
      KernelResample(src, dst, filter, KernelKind::Colour, sender, progress);
    else if (filter == rfFastLinear)
      ResampleFastLinear(src, dst, sender, progress);
    else if (filter == rfBilinear || filter == rfBicubic)
      ResampleBilinearBicubic(src, dst, filter == rfBicubic, sender, progress);
    else if (filter == rfProjectBW || filter == rfProjectWB)
      ResampleProjection(src, dst, filter == rfProjectWB, sender, progress);
  } else if (fmt == ie8g) {
    if (IsKernelFilter(filter))
      KernelResample(src, dst, filter, KernelKind::Single, nullptr, nullptr);
    else if (filter == rfFastLinear || filter == rfProjectBW || filter == rfProjectWB)
      ResampleFastLinear8(src, dst, nullptr, nullptr);
    else if (filter == rfBilinear || filter == rfBicubic)
      ResampleBilinearBicubic(src, dst, filter == rfBicubic, sender, progress);
  } else if (fmt == ieGray16 || fmt == ieRGB48) {
    if (filter == rfBilinear || filter == rfBicubic)
      ResampleBilinearBicubicWide(src, dst, filter == rfBicubic, sender, progress);
  }
}

void ResampleBitmap(TIEBitmap* src, TIEBitmap* dst, TResampleFilter filter, TObject* sender,
                    const TIEProgressEvent& progress) {
  if (!src || !dst) return;
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t W2 = dst->GetWidth(), H2 = dst->GetHeight();
  if (W < 1 || H < 1 || W2 < 1 || H2 < 1) return;
  const TIEBitmapPixelFormat fmt = src->GetPixelFormat();

  if (src->HasAlpha() && fmt == ie24RGB) {
    TIEBitmap* alpha = src->GetAlphaBitmap();
    std::vector<uint8_t> a(static_cast<size_t>(W));
    for (int32_t y = 0; y < H; ++y) {
      std::memcpy(a.data(), alpha->Scanline(y), a.size());
      uint8_t* row = static_cast<uint8_t*>(src->Scanline(y));
      for (int32_t x = 0; x < W; ++x)
        if (a[x] == 0) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 128;
    }
  }

  // Paths that would leave the destination unwritten take the plain copy.
  TResampleFilter f = filter > rfProjectWB ? rfNone : filter;
  if ((W < 2 && H < 2) || !IEResampleWrites(fmt, f)) f = rfNone;

  if (f == rfNone) {
    ResampleNoFilter(src, dst, sender, progress);
  } else if (fmt == ie1g) {
    const TIEBitmapPixelFormat target = (f == rfProjectBW || f == rfProjectWB) ? ie1g : ie24RGB;
    if (dst->GetPixelFormat() != target) dst->Allocate(W2, H2, target);
    ResampleOneBit(src, dst, f);
  } else {
    if (dst->GetPixelFormat() != fmt && !(fmt == ie24RGB && (f == rfProjectBW || f == rfProjectWB)))
      dst->Allocate(W2, H2, fmt);
    ResampleKernel24(src, dst, f, sender, progress);
  }

  if (src->HasAlpha()) {
    TIEBitmap* sa = src->GetAlphaBitmap();
    TIEBitmap* da = dst->GetAlphaBitmap();
    if (da->GetWidth() != dst->GetWidth() || da->GetHeight() != dst->GetHeight() || da->GetPixelFormat() != ie8g)
      da->Allocate(dst->GetWidth(), dst->GetHeight(), ie8g);
    ResampleSingleChannel(sa, da, f == rfNone ? rfNone : f);
    da->AllOpaque = sa->AllOpaque;
  }
}
