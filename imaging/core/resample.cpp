// Dispatch, nearest-neighbour copy and the two-pass kernel resampler.
#include "imaging/core/resample.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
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

// Horizontal pass of positions x0..x1 of one row (all of them by default):
// CH interleaved 8-bit channels.
template <int CH>
void KernelRow(const uint8_t* src, uint8_t* out, const TIEResampleWeights& w, int32_t x0 = 0, int32_t x1 = -1) {
  const int32_t* first = w.First.data();
  const int32_t* index = w.Index.data();
  const int32_t* weight = w.Weight.data();
  if (x1 < 0) x1 = w.Count;
  for (int32_t x = x0; x < x1; ++x) {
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

// The weights of every position laid out densely over the source row, so each
// output is a fixed-length dot product over the interleaved pixels. Zero
// weights past a position's taps add nothing, so sums are unchanged. Only
// positions whose taps (and the rest of a 16-byte load) lie inside the row
// take this form; those near an edge take the list form.
struct DenseWeights {
  bool Usable = false;
  int32_t Taps = 0;  // multiple of 8
  int32_t PadLeft = 0;
  int32_t Length = 0;               // the row with the taps reaching past its edges
  std::vector<int32_t> Start;       // per position, first pixel plus PadLeft
  std::vector<int16_t> W;           // Count x Taps
  int32_t InsideBegin = 0, InsideEnd = 0;  // positions that read the row itself
  // The AVX2 kernel's layouts (TIEDenseRowArgs), empty where not built.
  std::vector<int16_t> Wide;
  std::vector<uint32_t> Top4, Magic4;
  std::vector<uint64_t> Shift2;
};

// What a kernel reads from a position's start: its taps and the rest of a
// 16-byte load.
constexpr int32_t kReadSlack = 6;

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
  auto inside = [&](int32_t x) {
    const int64_t at = static_cast<int64_t>(d.Start[x]) - d.PadLeft;
    return at >= 0 && at + d.Taps + kReadSlack <= srcSize;
  };
  int32_t x = 0;
  while (x < w.Count && !inside(x)) ++x;
  d.InsideBegin = x;
  while (x < w.Count && inside(x)) ++x;
  d.InsideEnd = x;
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
  // The first pair of taps starts the sums; rows without one clear them.
  bool started = false;
  auto start = [&] {
    if (!started) std::fill(acc, acc + rowBytes, 0);
    started = true;
  };
  int32_t k = first;
  TIESimdLevel level = IESimdLevel();
  auto fits = [](int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  // The AVX2 sums keep their own order: every tap of the row goes through
  // that kernel, an odd one paired with a zero weight.
  if (level == TIESimdLevel::AVX2 && !std::all_of(w.Weight.begin() + first, w.Weight.begin() + end, fits))
    level = TIESimdLevel::SSSE3;
  if (level == TIESimdLevel::AVX2) {
    for (; k + 1 < end; k += 2, started = true)
      IEAddRowPairAvx2(rows[k - first], rows[k - first + 1], w.Weight[k], w.Weight[k + 1], acc, rowBytes, !started);
    if (k < end) {
      IEAddRowPairAvx2(rows[k - first], rows[k - first], w.Weight[k], 0, acc, rowBytes, !started);
      started = true;
    }
    start();
  } else {
    for (; k + 1 < end; k += 2) {
      const uint8_t* ra = rows[k - first];
      const uint8_t* rb = rows[k - first + 1];
      const int32_t wa = w.Weight[k], wb = w.Weight[k + 1];
      if (!fits(wa) || !fits(wb)) break;
      if (level != TIESimdLevel::None)
        IEAddRowPairSimd(ra, rb, wa, wb, acc, rowBytes, !started);
      else
        IEAddRowPairScalar(ra, rb, wa, wb, acc, rowBytes, !started);
      started = true;
    }
    start();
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

// A plan for part of the result only: columns left..left+width-1 and rows
// top..top+height-1 of the W2 x H2 result, made as a width x height picture.
struct PlanWindow {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

std::shared_ptr<const KernelPlan> MakePlan(int32_t W, int32_t H, int32_t W2, int32_t H2, TResampleFilter filter,
                                           const PlanWindow* window = nullptr) {
  auto p = std::make_shared<KernelPlan>();
  p->W = W;
  p->H = H;
  p->Filter = filter;
  if (window && filter == rfFastLinear) {
    p->Wx = IEBuildBoxWeights(W, W2, kColumnEpsilon, window->Left, window->Width);
    p->Wy = IEBuildBoxWeights(H, H2, 0.0, window->Top, window->Height);
  } else if (window) {
    p->Wx = IEBuildResampleWeights(W, W2, filter, window->Left, window->Width);
    p->Wy = IEBuildResampleWeights(H, H2, filter, window->Top, window->Height);
  }
  if (window) {
    W2 = window->Width;
    H2 = window->Height;
  }
  p->W2 = W2;
  p->H2 = H2;
  if (window) {
    // Weights built above.
  } else if (filter == rfFastLinear) {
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

// The horizontal pass of one source row into a filtered row of W2 pixels.
class RowFilter {
public:
  RowFilter(const KernelPlan& plan, KernelKind kind, int32_t W)
      : plan_(plan), kind_(kind), W_(W), CH_(kind == KernelKind::Colour ? 3 : 1) {
    if (kind == KernelKind::OneBit) bits_.resize(static_cast<size_t>(W));
  }

  void Run(const uint8_t* row, uint8_t* out) {
    const DenseWeights& dense = plan_.Dense;
    if (kind_ == KernelKind::OneBit) {
      ExpandBits(row, W_, bits_.data());
      row = bits_.data();
    }
    if (dense.Usable) {
      // The few positions whose taps reach past an edge take the list form
      // (the same integer sums as the dense kernel over a mirrored copy),
      // so no row is padded.
      edges(row, out, 0, dense.InsideBegin);
      denseRun(row, dense.PadLeft, dense.InsideBegin, dense.InsideEnd, out);
      edges(row, out, dense.InsideEnd, plan_.Wx.Count);
    } else if (kind_ == KernelKind::Colour) {
      KernelRow<3>(row, out, plan_.Wx);
    } else {
      KernelRow<1>(row, out, plan_.Wx);
    }
  }

private:
  void edges(const uint8_t* row, uint8_t* out, int32_t x0, int32_t x1) const {
    if (x0 >= x1) return;
    if (CH_ == 3)
      KernelRow<3>(row, out, plan_.Wx, x0, x1);
    else
      KernelRow<1>(row, out, plan_.Wx, x0, x1);
  }

  // Positions x0..x1 of a row from `pixels`, whose pixel 0 is the padded
  // plane's `bias`.
  void denseRun(const uint8_t* pixels, int32_t bias, int32_t x0, int32_t x1, uint8_t* out) const {
    if (x0 >= x1) return;
    const DenseWeights& dense = plan_.Dense;
    const TIEResampleWeights& wx = plan_.Wx;
    const bool wide = !dense.Wide.empty(), finish4 = !dense.Top4.empty();
    const size_t at = static_cast<size_t>(x0);
    const TIEDenseRowArgs args{pixels,
                               dense.W.data() + at * dense.Taps,
                               dense.Start.data() + at,
                               bias,
                               dense.Taps,
                               x1 - x0,
                               wx.Sum.data() + at,
                               wx.Magic.data() + at,
                               out + at * CH_,
                               wide ? dense.Wide.data() + at * dense.Taps * 4 : nullptr,
                               finish4 ? dense.Top4.data() + at * 4 : nullptr,
                               finish4 ? dense.Magic4.data() + at * 4 : nullptr,
                               finish4 ? dense.Shift2.data() + at * 2 : nullptr};
    const TIESimdLevel level = IESimdLevel();
    if (level == TIESimdLevel::AVX2)
      CH_ == 3 ? IEDenseRow3Avx2(args) : IEDenseRow1Avx2(args);
    else if (level == TIESimdLevel::SSSE3)
      CH_ == 3 ? IEDenseRow3Ssse3(args) : IEDenseRow1Ssse3(args);
    else
      CH_ == 3 ? IEDenseRowScalar<3>(args) : IEDenseRowScalar<1>(args);
  }

  const KernelPlan& plan_;
  KernelKind kind_;
  int32_t W_;
  int CH_;
  std::vector<uint8_t> bits_;
};

// The vertical pass of one output row from the filtered rows of its taps,
// found in a ring of `ringRows` filtered rows by source row modulo the ring.
class ColumnFinisher {
public:
  ColumnFinisher(const KernelPlan& plan, KernelKind kind)
      : plan_(plan), kind_(kind),
        rowBytes_(static_cast<size_t>(plan.W2) * (kind == KernelKind::Colour ? 3 : 1)), acc_(rowBytes_),
        line_(kind == KernelKind::OneBit ? rowBytes_ : 0) {}

  void Run(uint8_t* ring, int32_t ringRows, int32_t y, uint8_t* out) {
    const TIEResampleWeights& wy = plan_.Wy;
    rows_.clear();
    for (int32_t k = wy.First[y]; k < wy.First[y + 1]; ++k)
      rows_.push_back(ring + rowBytes_ * (wy.Index[k] % ringRows));
    const TIEVerticalFinish* yFinish = plan_.HasFinish[y] ? &plan_.Finish[y] : nullptr;
    if (kind_ == KernelKind::OneBit) {
      KernelColumnPaired(rows_.data(), rowBytes_, wy, y, yFinish, acc_.data(), line_.data());
      for (int32_t x = 0; x < plan_.W2; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = line_[x];
    } else {
      KernelColumnPaired(rows_.data(), rowBytes_, wy, y, yFinish, acc_.data(), out);
    }
  }

private:
  const KernelPlan& plan_;
  KernelKind kind_;
  size_t rowBytes_;
  std::vector<int32_t> acc_;
  std::vector<uint8_t> line_;
  std::vector<const uint8_t*> rows_;
};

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
  const TIEResampleWeights& wy = plan->Wy;

  const size_t rowBytes = static_cast<size_t>(W2) * CH;
  const int32_t ringRows = plan->RingRows;
  // A slot is read only after its row was filtered into it.
  const std::unique_ptr<uint8_t[]> ringStore = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * ringRows);
  std::vector<int32_t> slotRow(static_cast<size_t>(ringRows), -1);
  std::vector<bool> filtered(static_cast<size_t>(H), false);

  TIEScanlineAccessScope srcAccess(*src, iesRead), dstAccess(*dst, inPlace ? iesReadWrite : iesWrite);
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

  RowFilter filterRows(*plan, kind, W);
  auto filterRow = [&](int32_t r, uint8_t* out) { filterRows.Run(sourceRow(r), out); };

  ColumnFinisher columns(*plan, kind);
  for (int32_t y = H2 - 1; y >= 0; --y) {
    WalkRing(wy, y, ringRows, slotRow, [&](int32_t r, int32_t slot) {
      filterRow(r, ringStore.get() + rowBytes * slot);
      if (!filtered[r]) {
        filtered[r] = true;
        step();
      }
    });
    columns.Run(ringStore.get(), ringRows, y, outputRow(y));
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

// Nearest-neighbour copy of the window (left, top, destination's size) of
// the W2 x H2 result.
void NoFilterWindow(TIEBitmap* src, TIEBitmap* dst, int32_t W2, int32_t H2, int32_t left, int32_t top,
                    TObject* sender, const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t WW = dst->GetWidth(), WH = dst->GetHeight();
  const TIEBitmapPixelFormat fmt = src->GetPixelFormat();
  if (W < 1 || H < 1 || WW < 1 || WH < 1 || fmt == ieNoFormat) return;
  if (dst->GetPixelFormat() != fmt) {
    if (!dst->Allocate(WW, WH, fmt)) return;
  }
  const double rx = static_cast<double>(W) / W2;
  const double ry = static_cast<double>(H) / H2;
  // A table of source columns, except for a result so wide that the table
  // would outweigh its rows: those columns are worked out as they are met.
  const bool tabled = WW <= (1 << 22);
  std::vector<int32_t> cols(tabled ? static_cast<size_t>(WW) : 0);
  auto colOf = [&](int32_t x) { return std::min(IETruncIndex(rx * (left + x)), W - 1); };
  for (int32_t x = 0; x < static_cast<int32_t>(cols.size()); ++x) cols[x] = colOf(x);
  auto col = [&](int32_t x) { return tabled ? cols[x] : colOf(x); };

  {
    TIEScanlineAccessScope srcAccess(*src, iesRead), dstAccess(*dst, iesWrite);
    IEProgressSender report(sender, progress);
    const int bpp = IEBytesPerPixel(fmt);
    std::vector<uint8_t> line(static_cast<size_t>(src->GetRowLength()));
    // Once per source row met: a tall result of a wide source repeats rows,
    // and copying each again cost the source's width per result row.
    int32_t copied = -1;
    for (int32_t y = 0; y < WH; ++y) {
      const int32_t sy = std::min(IETruncIndex(ry * (top + y)), H - 1);
      // Copy the source row first: a file-backed source and destination may
      // not share a mapped row, but nothing guarantees the caller passed two
      // different containers.
      if (sy != std::exchange(copied, sy)) std::memcpy(line.data(), src->Scanline(sy), line.size());
      uint8_t* out = static_cast<uint8_t*>(dst->Scanline(y));
      const uint8_t* in = line.data();
      if (fmt == ie1g) {
        std::memset(out, 0, static_cast<size_t>(dst->GetRowLength()));
        for (int32_t x = 0; x < WW; ++x) {
          const int32_t c = col(x);
          if (in[c >> 3] & (0x80 >> (c & 7))) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      } else if (bpp == 1) {
        for (int32_t x = 0; x < WW; ++x) out[x] = in[col(x)];
      } else if (bpp == 3) {
        for (int32_t x = 0; x < WW; ++x) {
          const uint8_t* p = in + 3 * static_cast<size_t>(col(x));
          uint8_t* q = out + 3 * static_cast<size_t>(x);
          q[0] = p[0];
          q[1] = p[1];
          q[2] = p[2];
        }
      } else {
        for (int32_t x = 0; x < WW; ++x)
          std::memcpy(out + static_cast<size_t>(x) * bpp, in + static_cast<size_t>(col(x)) * bpp, bpp);
      }
      report.Changed(IETruncPercent(y * 100.0 / (WH + 0.5)));
    }
  }
  if (fmt == ie8p) src->ClonePaletteInto(dst);
}

}  // namespace

bool IEResampleWindow(TIEBitmap* src, TIEBitmap* dst, TResampleFilter filter, int32_t W2, int32_t H2, int32_t left,
                      int32_t top) {
  if (!src || !dst) return false;
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t WW = dst->GetWidth(), WH = dst->GetHeight();
  const TIEBitmapPixelFormat fmt = src->GetPixelFormat();
  if (W < 1 || H < 1 || WW < 1 || WH < 1 || left < 0 || top < 0 || WW > W2 - left || WH > H2 - top) return false;
  if (filter == rfNone) {
    NoFilterWindow(src, dst, W2, H2, left, top, nullptr, nullptr);
    return true;
  }
  if (filter == rfProjectBW || filter == rfProjectWB)
    return IEProjectionWindow(src, dst, filter == rfProjectWB, W2, H2, left, top);
  if (fmt == ie1g && (filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic))
    return IEOneBitLinearWindow(src, dst, W2, H2, left, top);
  if (filter == rfFastLinear) return IEFastLinearWindow(src, dst, W2, H2, left, top);
  if (filter == rfBilinear || filter == rfBicubic) return IEAreaWindow(src, dst, filter == rfBicubic, W2, H2, left, top);
  if (!IsKernelFilter(filter) || (W < 2 && H < 2) || (fmt != ie24RGB && fmt != ie8g && fmt != ie1g)) return false;
  const KernelKind kind = fmt == ie24RGB ? KernelKind::Colour : fmt == ie8g ? KernelKind::Single : KernelKind::OneBit;
  const TIEBitmapPixelFormat target = fmt == ie8g ? ie8g : ie24RGB;
  if (dst->GetPixelFormat() != target && !dst->Allocate(WW, WH, target)) return false;
  const PlanWindow window{left, top, WW, WH};
  KernelPass(src, dst, WW, WH, MakePlan(W, H, W2, H2, filter, &window), kind, false, 0, nullptr, nullptr);
  return true;
}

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
  return IEBoxReduceWindow(src, dst, channels, dst->GetWidth(), dst->GetHeight(), 0, 0, sender, progress);
}

bool IEBoxReduceWindow(TIEBitmap* src, TIEBitmap* dst, int channels, int32_t W2, int32_t H2, int32_t left,
                       int32_t top, TObject* sender, const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight(), WW = dst->GetWidth(), WH = dst->GetHeight();
  if (!IEBoxReducible(W, H, W2, H2)) return false;
  const KernelKind kind = channels == 3 ? KernelKind::Colour : KernelKind::Single;
  if (left == 0 && top == 0 && WW == W2 && WH == H2) {
    KernelResample(src, dst, rfFastLinear, kind, sender, progress);
    return true;
  }
  if (WW < 1 || WH < 1 || left < 0 || top < 0 || WW > W2 - left || WH > H2 - top) return false;
  if (W < 2 && H < 2) return true;
  const PlanWindow window{left, top, WW, WH};
  KernelPass(src, dst, WW, WH, MakePlan(W, H, W2, H2, rfFastLinear, &window), kind, false, 0, sender, progress);
  return true;
}

// The kernel engine fed from the top: each source row is filtered across as
// it arrives (when some output row takes it), and every output row whose
// taps have all arrived is finished at once, in order. The same plan, row
// filter and column sums as KernelPass, so the same bytes.
struct TIEResampleStream::Impl {
  std::shared_ptr<const KernelPlan> plan;
  KernelKind kind;
  TIEBitmap* destination;
  RowFilter rows;
  ColumnFinisher columns;
  size_t rowBytes;
  int32_t ringRows = 1;
  std::unique_ptr<uint8_t[]> ring;
  std::vector<bool> used;       // source rows some output row takes
  std::vector<int32_t> ready;   // per output row: the source row after which it can be made
  int32_t nextRow = 0, nextOutput = 0;

  Impl(std::shared_ptr<const KernelPlan> p, KernelKind k, TIEBitmap* dst)
      : plan(std::move(p)), kind(k), destination(dst), rows(*plan, k, plan->W), columns(*plan, k),
        rowBytes(static_cast<size_t>(plan->W2) * (k == KernelKind::Colour ? 3 : 1)) {
    const TIEResampleWeights& wy = plan->Wy;
    used.assign(static_cast<size_t>(plan->H), false);
    for (int32_t r : wy.Index) used[r] = true;
    // Outputs are made in order, each once its own taps and those of every
    // output before it have arrived; the ring keeps every row still wanted.
    ready.assign(static_cast<size_t>(plan->H2), -1);
    int32_t latest = -1;
    for (int32_t y = 0; y < plan->H2; ++y) {
      const int32_t a = wy.First[y], b = wy.First[y + 1];
      if (a == b) {
        ready[y] = latest;
        continue;
      }
      const auto [lo, hi] = std::minmax_element(wy.Index.begin() + a, wy.Index.begin() + b);
      latest = std::max(latest, *hi);
      ready[y] = latest;
      ringRows = std::max(ringRows, latest - *lo + 1);
    }
    ringRows = std::min(ringRows, plan->H);
    ring = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * static_cast<size_t>(ringRows));
  }

  void emitReady() {
    if (nextOutput >= plan->H2 || ready[nextOutput] >= nextRow) return;
    TIEScanlineAccessScope access(*destination, iesWrite);
    while (nextOutput < plan->H2 && ready[nextOutput] < nextRow) {
      columns.Run(ring.get(), ringRows, nextOutput, static_cast<uint8_t*>(destination->Scanline(nextOutput)));
      ++nextOutput;
    }
  }
};

bool TIEResampleStream::Streams(int32_t W, int32_t H, TIEBitmapPixelFormat format, int32_t W2, int32_t H2,
                                TResampleFilter filter) {
  if (W < 2 || H < 2 || W2 < 1 || H2 < 1) return false;
  if (format != ie24RGB && format != ie8g) return false;
  return IsKernelFilter(filter);
}

TIEResampleStream::TIEResampleStream(int32_t W, int32_t H, TIEBitmap* destination, TResampleFilter filter)
    : impl_(std::make_unique<Impl>(CachedPlan(W, H, destination->GetWidth(), destination->GetHeight(), filter),
                                   destination->GetPixelFormat() == ie24RGB ? KernelKind::Colour
                                                                            : KernelKind::Single,
                                   destination)) {}

TIEResampleStream::~TIEResampleStream() = default;

void TIEResampleStream::PushRow(const uint8_t* row) {
  Impl& s = *impl_;
  if (s.nextRow >= s.plan->H) return;
  if (s.used[s.nextRow]) s.rows.Run(row, s.ring.get() + s.rowBytes * (s.nextRow % s.ringRows));
  ++s.nextRow;
  s.emitReady();
}

bool TIEResampleStream::Complete() const { return impl_->nextOutput == impl_->plan->H2; }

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
  NoFilterWindow(src, dst, dst->GetWidth(), dst->GetHeight(), 0, 0, sender, progress);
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

  // An alpha channel as destination has no alpha of its own to take the
  // source's.
  if (src->HasAlpha() && !dst->IsAlphaChannel()) {
    TIEBitmap* sa = src->GetAlphaBitmap();
    TIEBitmap* da = dst->GetAlphaBitmap();
    if (da->GetWidth() != dst->GetWidth() || da->GetHeight() != dst->GetHeight() || da->GetPixelFormat() != ie8g)
      da->Allocate(dst->GetWidth(), dst->GetHeight(), ie8g);
    ResampleSingleChannel(sa, da, f == rfNone ? rfNone : f);
    da->SetAllOpaque(sa->GetAllOpaque());
  }
}
