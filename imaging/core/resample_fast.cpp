// Fast linear, one-bit, projection and area-interpolating resamplers.
#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/resample.h"
#include "imaging/core/resample_avx2.h"
#include "imaging/core/resample_internal.h"
#include "imaging/core/simd.h"

namespace {

constexpr int32_t kFracOne = 131072;  // 17-bit fractions

// a + floor((b - a) * f / 131072)
inline int32_t Lerp(int32_t a, int32_t b, int32_t f) { return a + (((b - a) * f) >> 17); }

struct LinearColumns {
  std::vector<int32_t> Start, Frac, End;
};

// Column (or row) tables of the linear interpolators for size n -> n2 with
// scale s = n2 / n.
// Only positions first..first+count-1 of the n2 when `count` is given, as
// entries 0..count-1.
LinearColumns BuildLinear(int32_t n, int32_t n2, double s, bool withEnd, int32_t first = 0, int32_t count = -1) {
  if (count < 0) count = n2;
  LinearColumns t;
  t.Start.resize(static_cast<size_t>(count));
  t.Frac.resize(static_cast<size_t>(count));
  if (withEnd) t.End.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = first + i;
    const double pos = x / s;
    const int32_t start = std::min(IETruncIndex(pos), n - 1);
    t.Start[i] = start;
    t.Frac[i] = std::clamp(IETruncIndex((pos - start) * kFracOne), 0, kFracOne - 1);
    if (withEnd) IEBoxSpan(x, n, n2, s, kColumnEpsilon, t.Start[i], t.End[i]);
  }
  return t;
}

inline bool Bit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

// floor(x / d) for the box sums below, where x is a sum of at most d bytes:
// a multiply by ceil(2^48 / d) and a shift give the same quotient while
// 255 * d * d < 2^48, which holds up to d = 2^20; wider boxes divide.
class BoxDivider {
public:
  explicit BoxDivider(uint32_t d) : d_(d), m_(d <= (1u << 20) ? ((uint64_t{1} << 48) + d - 1) / d : 0) {}
  uint32_t operator()(uint32_t x) const {
    return m_ != 0 ? static_cast<uint32_t>((static_cast<uint64_t>(x) * m_) >> 48) : x / d_;
  }

private:
  uint32_t d_;
  uint64_t m_;
};

template <int Ch>
void FastLinearRow(const uint8_t* in, uint8_t* out, const LinearColumns& cols, const std::vector<BoxDivider>& div,
                   int32_t W, int32_t W2, bool enlarge) {
  if (enlarge) {
    for (int32_t x = 0; x < W2; ++x) {
      const int32_t a = cols.Start[x], b = std::min(a + 1, W - 1), fr = cols.Frac[x];
      for (int c = 0; c < Ch; ++c) out[x * Ch + c] = static_cast<uint8_t>(Lerp(in[a * Ch + c], in[b * Ch + c], fr));
    }
    return;
  }
  for (int32_t x = 0; x < W2; ++x) {
    const int32_t a = cols.Start[x], e = cols.End[x];
    uint32_t sum[Ch] = {};
    for (int32_t k = a; k <= e; ++k)
      for (int c = 0; c < Ch; ++c) sum[c] += in[k * Ch + c];
    for (int c = 0; c < Ch; ++c) out[x * Ch + c] = static_cast<uint8_t>(div[x](sum[c]));
  }
}

// Shared by ResampleFastLinear (3 channels) and ResampleFastLinear8 (1):
// the window (left, top, destination's size) of the W2 x H2 result.
void FastLinear(TIEBitmap* src, TIEBitmap* dst, int ch, int32_t W2, int32_t H2, int32_t left, int32_t top,
                TObject* sender, const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t WW = dst->GetWidth(), WH = dst->GetHeight();
  if (W < 1 || H < 1 || W2 < 1 || H2 < 1 || WW < 1 || WH < 1) return;
  const double sx = static_cast<double>(W2) / W, sy = static_cast<double>(H2) / H;
  const bool whole = left == 0 && top == 0 && WW == W2 && WH == H2;
  if (sx == 1.0 && sy == 1.0) {
    if (whole)
      dst->Assign(src);
    else
      src->CopyRegionTo(dst, left, top, 0, 0, WW, WH);
    return;
  }
  if (sx <= 1.0 && sy <= 1.0 && IEBoxReduceWindow(src, dst, ch, W2, H2, left, top, sender, progress)) return;
  const LinearColumns cols = BuildLinear(W, W2, sx, sx <= 1.0, left, WW);
  std::vector<BoxDivider> div;
  if (sx <= 1.0) {
    div.reserve(static_cast<size_t>(WW));
    for (int32_t x = 0; x < WW; ++x) div.emplace_back(static_cast<uint32_t>(cols.End[x] - cols.Start[x] + 1));
  }
  const size_t rowBytes = static_cast<size_t>(WW) * ch;
  std::vector<uint8_t> work(rowBytes * static_cast<size_t>(H));
  TIEScanlineAccessScope srcAccess(*src, iesRead), dstAccess(*dst, iesWrite);
  IEProgressSender report(sender, progress);
  const double f = 100.0 / (H + WH + 0.5);

  for (int32_t r = 0; r < H; ++r) {
    const uint8_t* in = src->Scanline(r);
    uint8_t* out = work.data() + rowBytes * r;
    if (ch == 3)
      FastLinearRow<3>(in, out, cols, div, W, WW, sx > 1.0);
    else
      FastLinearRow<1>(in, out, cols, div, W, WW, sx > 1.0);
    report.Always(IETruncPercent(f * r));
  }

  std::vector<uint32_t> acc(rowBytes);
  for (int32_t wy = 0; wy < WH; ++wy) {
    const int32_t y = top + wy;
    uint8_t* out = dst->Scanline(wy);
    if (sy > 1.0) {
      const double pos = y / sy;
      const int32_t r = std::min(IETruncIndex(pos), H - 1);
      const int32_t fr = std::clamp(IETruncIndex((pos - r) * kFracOne), 0, kFracOne - 1);
      const uint8_t* a = work.data() + rowBytes * r;
      const uint8_t* b = work.data() + rowBytes * std::min(r + 1, H - 1);
      for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(Lerp(a[i], b[i], fr));
    } else {
      int32_t r0 = 0, r1 = 0;
      IEBoxSpan(y, H, H2, sy, 0.0, r0, r1);
      const uint8_t* first = work.data() + rowBytes * r0;
      for (size_t i = 0; i < rowBytes; ++i) acc[i] = first[i];
      for (int32_t r = r0 + 1; r <= r1; ++r) {
        const uint8_t* a = work.data() + rowBytes * r;
        for (size_t i = 0; i < rowBytes; ++i) acc[i] += a[i];
      }
      const BoxDivider n(static_cast<uint32_t>(r1 - r0 + 1));
      for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(n(acc[i]));
    }
    report.Always(IETruncPercent(f * (H + wy)));
  }
}

// Projection to 1 bit; `dark`/`light` of a source pixel decides the block.
// The window (left, top, destination's size) of the W2 x H2 result.
void Projection(TIEBitmap* src, TIEBitmap* dst, bool whiteWins, bool oneBitSource, int32_t W2, int32_t H2,
                int32_t left, int32_t top, TObject* sender, const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t WW = dst->GetWidth(), WH = dst->GetHeight();
  if (W < 1 || H < 1 || W2 < 1 || H2 < 1 || WW < 1 || WH < 1) return;
  if (dst->GetPixelFormat() != ie1g && !dst->Allocate(WW, WH, ie1g)) return;
  const double rx = static_cast<double>(W) / W2, ry = static_cast<double>(H) / H2;
  // m[i] is the column of result column left - 1 + i.
  std::vector<int32_t> m(static_cast<size_t>(WW) + 1);
  for (int32_t i = 0; i <= WW; ++i) m[i] = std::min(IETruncIndex(rx * std::max(left - 1 + i, 0)), W - 1);

  TIEScanlineAccessScope srcAccess(*src, iesRead), dstAccess(*dst, iesWrite);
  IEProgressSender report(sender, progress);
  std::vector<uint8_t> hit(static_cast<size_t>(W));       // column holds a deciding pixel
  std::vector<int32_t> prefix(static_cast<size_t>(W) + 1);
  const size_t dstRow = static_cast<size_t>(dst->GetRowLength());
  for (int32_t wy = 0; wy < WH; ++wy) {
    const int32_t y = top + wy;
    int32_t r0 = 0, r1 = 0;
    if (y >= 1) {
      r0 = std::min(IETruncIndex(ry * (y - 1)), H - 1);
      r1 = std::clamp(IETruncIndex(ry * y), r0, H - 1);
    }
    // The last row (and column) reaches the end of the source, so no source
    // pixel goes unseen.
    if (y == H2 - 1) r1 = H - 1;
    std::fill(hit.begin(), hit.end(), 0);
    for (int32_t r = r0; r <= r1; ++r) {
      const uint8_t* in = src->Scanline(r);
      if (oneBitSource) {
        for (int32_t x = 0; x < W; ++x)
          if (Bit(in, x) == whiteWins) hit[x] = 1;
      } else if (whiteWins) {
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = in + 3 * x;
          if (p[0] > 128 && p[1] > 128 && p[2] > 128) hit[x] = 1;
        }
      } else {
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t* p = in + 3 * x;
          if (p[0] < 128 && p[1] < 128 && p[2] < 128) hit[x] = 1;
        }
      }
    }
    prefix[0] = 0;
    for (int32_t x = 0; x < W; ++x) prefix[x + 1] = prefix[x] + hit[x];
    uint8_t* out = dst->Scanline(wy);
    std::memset(out, whiteWins ? 0 : 255, dstRow);
    for (int32_t wx = 0; wx < WW; ++wx) {
      const int32_t x = left + wx;
      const int32_t c0 = x == 0 ? 0 : m[wx];
      const int32_t c1 = x == W2 - 1 ? W - 1 : (x == 0 ? 0 : std::max(m[wx + 1], c0));
      if (prefix[c1 + 1] - prefix[c0] == 0) continue;
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (wx & 7));
      if (whiteWins)
        out[wx >> 3] |= mask;
      else
        out[wx >> 3] &= static_cast<uint8_t>(~mask);
    }
    report.Always(IETruncPercent(wy * 100.0 / (WH + 0.5)));
  }
}

// ---------------------------------------------------------------------------
// Area interpolation
// ---------------------------------------------------------------------------
struct Piece {
  double Length;
  double EndInPixel;   // 1 when the piece ends at the source pixel's end
  bool EndsAtDest;
};

// The pieces of n source pixels cut by n2 destination pixels of `step`
// source pixels each, one at a time (n + n2 of them); every piece depends on
// all before it.
class PieceWalk {
public:
  PieceWalk(int32_t n, int32_t n2, double step) : left_(static_cast<int64_t>(n) + n2), d_(step), step_(step) {}
  bool Done() const { return left_ == 0; }
  Piece Next() {
    --left_;
    Piece p;
    if (b_ + 0.0001 >= d_) {
      p.Length = d_ - pos_;
      p.EndInPixel = d_ - column_;
      p.EndsAtDest = true;
      pos_ = d_;
      d_ += step_;
    } else {
      p.Length = b_ - pos_;
      p.EndInPixel = 1;
      p.EndsAtDest = false;
      pos_ = b_;
      b_ += 1;
      ++column_;
    }
    return p;
  }

private:
  int64_t left_;
  double pos_ = 0, b_ = 1, d_, step_;
  int32_t column_ = 0;
};

std::vector<Piece> BuildPieces(int32_t n, int32_t n2, double step) {
  std::vector<Piece> pieces;
  pieces.reserve(static_cast<size_t>(n) + n2);
  for (PieceWalk walk(n, n2, step); !walk.Done();) pieces.push_back(walk.Next());
  return pieces;
}

inline double K0(double u) { return u * u * u - 2 * u * u + 1; }
inline double K1(double u) { return -u * u * u + 5 * u * u - 8 * u + 4; }

// Keeps the source rows around the current one (previous, current, next,
// next but one) as copies, so file-backed sources work.
template <typename T>
class RowWindow {
public:
  // One more value than a row, readable and zero, for kernels that load a
  // whole word at the last pixel.
  RowWindow(TIEBitmap* src, size_t values) : src_(src), values_(values) {
    for (auto& s : slots_) s.Data.resize(values + 1);
  }
  const T* Get(int32_t row) {
    for (auto& s : slots_)
      if (s.Row == row) return s.Data.data();
    Slot* victim = &slots_[0];
    for (auto& s : slots_)
      if (s.Row < victim->Row) victim = &s;
    std::memcpy(victim->Data.data(), src_->Scanline(row), values_ * sizeof(T));
    victim->Row = row;
    return victim->Data.data();
  }

private:
  struct Slot {
    int32_t Row = -1;
    std::vector<T> Data;
  };
  TIEBitmap* src_;
  size_t values_;
  Slot slots_[4];
};

// What one horizontal piece needs, computed once per resize instead of once
// per pixel and channel. The weights are the very values the per-pixel
// formulas gave, so the bytes stay the same.
struct AreaColumn {
  int32_t Dx;                  // destination column the piece adds to
  int32_t Xm, X, X1, X2;       // source columns x - 1, x, x + 1, x + 2, clamped
  double Length;
  double L, OneMinusL;         // linear weights
  double K[4];                 // cubic weights of L
};

// The two fields every case reads are packed apart from the rest
// (TIEAreaTap), so that the plain area sum streams through 16 bytes a piece.
using AreaTap = TIEAreaTap;

// Bytes to doubles by table: the same values as the conversion, without its
// cost in the innermost loop.
struct ByteDoubles {
  double V[256];
  constexpr ByteDoubles() : V() {
    for (int i = 0; i < 256; ++i) V[i] = i;
  }
};
inline constexpr ByteDoubles kByteDoubles;

// A run of consecutive horizontal pieces adds to one destination column
// (TIEAreaRun): its sums stay in registers over the run instead of going
// through memory after every piece, in the same order of additions.
using AreaRun = TIEAreaRun;

// The cubic kernel's four weights at fraction t, in the order they multiply
// the samples at t + 1, t, t - 1 and t - 2.
void CubicWeights(double t, double* k) {
  k[0] = K1(std::fabs(t + 1));
  k[1] = K0(std::fabs(t));
  k[2] = K0(std::fabs(t - 1));
  k[3] = K1(std::fabs(t - 2));
}

// One vertical piece: every horizontal piece's value times its area, added
// to the accumulators. Channels and the interpolation case are fixed at
// compile time, so the innermost loop has no branches.
template <typename T, int Ch, bool Bicubic, bool Ix, bool Iy>
void AreaPiece(const std::vector<AreaColumn>& cols, const std::vector<AreaTap>& taps, const std::vector<AreaRun>& runs,
               const T* p2, const T* s, const T* p, const T* r, double G, double oneMinusG, const double* kg, double I,
               double maxValue, double* acc) {
  auto cubic = [maxValue](double a, double b, double c, double d, const double* k) {
    const double v = a * k[0] + b * k[1] + c * k[2] + d * k[3];
    return std::clamp(v, 0.0, maxValue);
  };
  for (const AreaRun& run : runs) {
    double* a = acc + static_cast<size_t>(run.Dx) * Ch;
    double sum[Ch];
    for (int c = 0; c < Ch; ++c) sum[c] = a[c];
    if constexpr (!Ix && !Iy) {
      for (uint32_t i = run.Begin; i < run.End; ++i) {
        const double area = taps[i].Length * I;
        const T* px = s + static_cast<size_t>(taps[i].X) * Ch;
        for (int c = 0; c < Ch; ++c) {
          if constexpr (sizeof(T) == 1)
            sum[c] += area * kByteDoubles.V[px[c]];
          else
            sum[c] += area * static_cast<double>(px[c]);
        }
      }
    } else {
      for (uint32_t i = run.Begin; i < run.End; ++i) {
        const AreaColumn& h = cols[i];
        const double area = taps[i].Length * I;
        for (int c = 0; c < Ch; ++c) {
          auto at = [c](const T* rw, int32_t cx) { return static_cast<double>(rw[cx * Ch + c]); };
          double value;
          if constexpr (!Bicubic) {
            if constexpr (Ix && Iy)
              value = oneMinusG * (h.OneMinusL * at(s, h.X) + h.L * at(s, h.X1)) +
                      G * (h.OneMinusL * at(p, h.X) + h.L * at(p, h.X1));
            else if constexpr (Ix)
              value = h.OneMinusL * at(s, h.X) + h.L * at(s, h.X1);
            else if constexpr (Iy)
              value = oneMinusG * at(s, h.X) + G * at(p, h.X);
            else
              value = at(s, h.X);
          } else {
            if constexpr (Ix && Iy) {
              auto rowValue = [&](const T* rw) {
                return std::nearbyint(cubic(at(rw, h.Xm), at(rw, h.X), at(rw, h.X1), at(rw, h.X2), h.K));
              };
              value = cubic(rowValue(p2), rowValue(s), rowValue(p), rowValue(r), kg);
            } else if constexpr (Ix) {
              value = cubic(at(s, h.Xm), at(s, h.X), at(s, h.X1), at(s, h.X2), h.K);
            } else if constexpr (Iy) {
              value = cubic(at(p2, h.X), at(s, h.X), at(p, h.X), at(r, h.X), kg);
            } else {
              value = at(s, h.X);
            }
          }
          sum[c] += area * value;
        }
      }
    }
    for (int c = 0; c < Ch; ++c) a[c] = sum[c];
  }
}

using AreaPieceFn = void (*)(const std::vector<AreaColumn>&, const std::vector<AreaTap>&, const std::vector<AreaRun>&,
                             const void*, const void*, const void*, const void*, double, double, const double*, double,
                             double, double*);

template <typename T, int Ch, bool Bicubic, bool Ix, bool Iy>
void AreaPieceErased(const std::vector<AreaColumn>& cols, const std::vector<AreaTap>& taps,
                     const std::vector<AreaRun>& runs, const void* p2, const void* s, const void* p, const void* r,
                     double G, double oneMinusG, const double* kg, double I, double maxValue, double* acc) {
  AreaPiece<T, Ch, Bicubic, Ix, Iy>(cols, taps, runs, static_cast<const T*>(p2), static_cast<const T*>(s),
                                    static_cast<const T*>(p), static_cast<const T*>(r), G, oneMinusG, kg, I, maxValue,
                                    acc);
}

template <typename T, int Ch, bool Bicubic>
AreaPieceFn PickAreaPiece(bool ix, bool iy) {
  if (ix && iy) return AreaPieceErased<T, Ch, Bicubic, true, true>;
  if (ix) return AreaPieceErased<T, Ch, Bicubic, true, false>;
  if (iy) return AreaPieceErased<T, Ch, Bicubic, false, true>;
  return AreaPieceErased<T, Ch, Bicubic, false, false>;
}

template <typename T>
AreaPieceFn PickAreaPiece(int ch, bool bicubic, bool ix, bool iy) {
  if (ch == 1) return bicubic ? PickAreaPiece<T, 1, true>(ix, iy) : PickAreaPiece<T, 1, false>(ix, iy);
  return bicubic ? PickAreaPiece<T, 3, true>(ix, iy) : PickAreaPiece<T, 3, false>(ix, iy);
}

// Runs the plain sum converts and adds at a time.
constexpr size_t kAreaBlock = 256;

// The window (left, top, destination's size) of the W2 x H2 result.
template <typename T>
void AreaResample(TIEBitmap* src, TIEBitmap* dst, int ch, double maxValue, bool bicubic, int32_t W2, int32_t H2,
                  int32_t left, int32_t top, TObject* sender, const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t WW = dst->GetWidth(), WH = dst->GetHeight();
  if (W < 1 || H < 1 || W2 < 1 || H2 < 1 || WW < 1 || WH < 1) return;
  const bool whole = left == 0 && top == 0 && WW == W2 && WH == H2;
  const double xs = static_cast<double>(W) / W2, ys = static_cast<double>(H) / H2;
  const bool ix = xs < 1, iy = ys < 1;

  // The horizontal pieces that add to a destination pixel of the window,
  // with what they need of their column.
  std::vector<AreaColumn> cols;
  {
    int32_t x = 0, dx = 0;
    for (PieceWalk walk(W, W2, xs); !walk.Done() && dx < left + WW;) {
      const Piece h = walk.Next();
      if (x < W && dx >= left) {
        AreaColumn c;
        c.Dx = dx - left;
        c.X = x;
        c.Xm = std::max(x - 1, 0);
        c.X1 = std::min(x + 1, W - 1);
        c.X2 = x + 2 < W ? x + 2 : c.X1;
        c.Length = h.Length;
        c.L = h.EndsAtDest ? h.EndInPixel : 1.0;
        c.OneMinusL = 1 - c.L;
        CubicWeights(c.L, c.K);
        cols.push_back(c);
      }
      if (h.EndsAtDest)
        ++dx;
      else
        ++x;
    }
  }
  std::vector<AreaTap> taps;
  taps.reserve(cols.size());
  for (const AreaColumn& c : cols) taps.push_back({c.Length, c.X, 3 * c.X});
  std::vector<AreaRun> runs;
  for (uint32_t i = 0; i < cols.size(); ++i) {
    if (runs.empty() || runs.back().Dx != cols[i].Dx) runs.push_back({cols[i].Dx, i, i});
    runs.back().End = i + 1;
  }
  const AreaPieceFn piece = PickAreaPiece<T>(ch, bicubic, ix, iy);
  bool consecutive = true;  // each run's taps cover consecutive pixels
  for (const AreaRun& run : runs)
    for (uint32_t i = run.Begin + 1; i < run.End; ++i) consecutive = consecutive && taps[i].X == taps[i - 1].X + 1;
  // The vector sums make whole results only; a window takes the same sums
  // one at a time.
  const bool areaAvx2 = whole && std::is_same_v<T, uint8_t> && ch == 3 && !ix && !iy && W <= INT32_MAX / 3 &&
                        consecutive && IESimdLevel() == TIESimdLevel::AVX2;

  std::vector<double> acc(areaAvx2 ? 0 : static_cast<size_t>(WW) * ch, 0.0);
  // The AVX2 plain sum keeps its own accumulators and reads rows directly.
  std::vector<T> line(areaAvx2 ? 0 : static_cast<size_t>(WW) * ch);
  const double norm = 1.0 / (xs * ys);
  const int savedRound = std::fegetround();
  std::fesetround(FE_TONEAREST);

  TIEScanlineAccessScope srcAccess(*src, iesRead), dstAccess(*dst, iesWrite);
  IEProgressSender report(sender, progress);
  RowWindow<T> rows(src, areaAvx2 ? 0 : static_cast<size_t>(W) * ch);
  std::vector<double> values;
  if (areaAvx2) {
    size_t most = 0;
    for (size_t r0 = 0; r0 < runs.size(); r0 += kAreaBlock) {
      const size_t r1 = std::min(r0 + kAreaBlock, runs.size());
      most = std::max<size_t>(most, taps[runs[r1 - 1].End - 1].X + 1 - taps[runs[r0].Begin].X);
    }
    values.resize(most * 3 + 1);
  }

  int32_t row = 0, written = 0;
  if (areaAvx2) {
    const std::vector<Piece> vp = BuildPieces(H, H2, ys);
    // The pieces over one source row (the last of a destination row, then
    // the first of the next) are summed together, each into its destination
    // row's accumulators, so the row is converted once.
    size_t slots = 1;
    for (size_t p = 0; p < vp.size();) {
      size_t ends = 0;
      while (p < vp.size() && vp[p].EndsAtDest) ++p, ++ends;
      if (p < vp.size()) ++p;
      slots = std::max(slots, ends + 1);
    }
    const size_t stride = static_cast<size_t>(W2) * 4;
    std::vector<double> accs(slots * stride, 0.0);
    auto accOf = [&](int32_t d) { return accs.data() + (static_cast<size_t>(d) % slots) * stride; };
    for (size_t p = 0; p < vp.size();) {
      size_t q = p;
      while (q < vp.size() && vp[q].EndsAtDest) ++q;
      if (q < vp.size()) ++q;  // the piece that ends the source row
      if (row < H) {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(src->Scanline(row));
        // A block of runs at a time, so the doubles stay in the nearest
        // cache between conversion and sums.
        for (size_t r0 = 0; r0 < runs.size(); r0 += kAreaBlock) {
          const size_t r1 = std::min(r0 + kAreaBlock, runs.size());
          const int32_t x0 = taps[runs[r0].Begin].X, x1 = taps[runs[r1 - 1].End - 1].X + 1;
          IEBytesToDoublesAvx2(in + static_cast<size_t>(x0) * 3, static_cast<size_t>(x1 - x0) * 3, values.data());
          int32_t d = written;
          for (size_t j = p; j < q; ++j) {
            if (d < H2)
              IEAreaSum3Avx2(taps.data(), runs.data() + r0, r1 - r0, values.data(), x0, vp[j].Length, accOf(d));
            if (vp[j].EndsAtDest) ++d;
          }
        }
      }
      for (size_t j = p; j < q; ++j) {
        if (!vp[j].EndsAtDest) {
          ++row;
        } else if (written < H2) {
          double* a = accOf(written);
          IEAreaFinish3Avx2(a, static_cast<size_t>(W2), norm, dst->Scanline(written));
          std::fill(a, a + stride, 0.0);
          ++written;
          report.Always(IETruncPercent(static_cast<double>(written) / H2 * 100));
        }
      }
      p = q;
    }
  }
  for (PieceWalk walk(H, H2, ys); !areaAvx2 && !walk.Done() && written < top + WH;) {
    const Piece v = walk.Next();
    if (row < H && written >= top) {
      const T* s = rows.Get(row);
      const T* p2 = rows.Get(std::max(row - 1, 0));
      const T* p = rows.Get(std::min(row + 1, H - 1));
      const T* r = rows.Get(row + 2 < H ? row + 2 : std::min(row + 1, H - 1));
      const double G = v.EndsAtDest ? v.EndInPixel : 1.0;
      double kg[4];
      CubicWeights(G, kg);
      piece(cols, taps, runs, p2, s, p, r, G, 1 - G, kg, v.Length, maxValue, acc.data());
    }
    if (v.EndsAtDest) {
      if (written >= top) {
        for (size_t i = 0; i < acc.size(); ++i)
          line[i] = static_cast<T>(std::clamp(std::nearbyint(acc[i] * norm), 0.0, maxValue));
        std::memcpy(dst->Scanline(written - top), line.data(), line.size() * sizeof(T));
        report.Always(IETruncPercent(static_cast<double>(written + 1 - top) / WH * 100));
      }
      ++written;
      std::fill(acc.begin(), acc.end(), 0.0);
    } else {
      ++row;
    }
  }
  std::fesetround(savedRound);
}

}  // namespace

void ResampleFastLinear(TIEBitmap* src, TIEBitmap* dst, TObject* sender, const TIEProgressEvent& progress) {
  FastLinear(src, dst, 3, dst->GetWidth(), dst->GetHeight(), 0, 0, sender, progress);
}

void ResampleFastLinear8(TIEBitmap* src, TIEBitmap* dst, TObject* sender, const TIEProgressEvent& progress) {
  FastLinear(src, dst, 1, dst->GetWidth(), dst->GetHeight(), 0, 0, sender, progress);
}

bool IEFastLinearWindow(TIEBitmap* src, TIEBitmap* dst, int32_t W2, int32_t H2, int32_t left, int32_t top) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  if (W < 1 || H < 1) return false;
  const TIEBitmapPixelFormat fmt = src->GetPixelFormat();
  if (fmt != ie24RGB && fmt != ie8g) return false;
  if (dst->GetPixelFormat() != fmt && !dst->Allocate(dst->GetWidth(), dst->GetHeight(), fmt)) return false;
  FastLinear(src, dst, fmt == ie24RGB ? 3 : 1, W2, H2, left, top, nullptr, nullptr);
  return true;
}

namespace {

// The window (left, top, destination's size) of the W2 x H2 result. Only the
// whole result keeps the size.
void OneBitLinear(TIEBitmap* src, TIEBitmap* dst, int32_t W2, int32_t H2, int32_t left, int32_t top,
                  TObject* sender, const TIEProgressEvent& progress) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t WW = dst->GetWidth(), WH = dst->GetHeight();
  if (W < 1 || H < 1 || W2 < 1 || H2 < 1 || WW < 1 || WH < 1) return;
  const double sx = static_cast<double>(W2) / W, sy = static_cast<double>(H2) / H;
  if (sx == 1.0 && sy == 1.0) {
    dst->Assign(src);
    return;
  }
  if (sx < 1.0 && sy < 1.0) {
    IEReduceOneBitBoxWindow(src, 0, 0, dst, H - 1, W - 1, W2, H2, left, top);
    return;
  }
  if (dst->GetPixelFormat() != ie24RGB && !dst->Allocate(WW, WH, ie24RGB)) return;
  const LinearColumns cols = BuildLinear(W, W2, sx, false, left, WW);
  std::vector<uint8_t> work(static_cast<size_t>(WW) * H);
  TIEScanlineAccessScope srcAccess(*src, iesRead), dstAccess(*dst, iesWrite);
  IEProgressSender report(sender, progress);
  const double f = 100.0 / (H + WH + 0.5);
  for (int32_t r = 0; r < H; ++r) {
    const uint8_t* in = src->Scanline(r);
    uint8_t* out = work.data() + static_cast<size_t>(WW) * r;
    for (int32_t x = 0; x < WW; ++x) {
      const int32_t a = cols.Start[x], b = std::min(a + 1, W - 1);
      out[x] = static_cast<uint8_t>(Lerp(Bit(in, a) ? 255 : 0, Bit(in, b) ? 255 : 0, cols.Frac[x]));
    }
    report.Always(IETruncPercent(f * r));
  }
  for (int32_t wy = 0; wy < WH; ++wy) {
    const double pos = (top + wy) / sy;
    const int32_t r = std::min(IETruncIndex(pos), H - 1);
    const int32_t fr = std::clamp(IETruncIndex((pos - r) * kFracOne), 0, kFracOne - 1);
    const uint8_t* a = work.data() + static_cast<size_t>(WW) * r;
    const uint8_t* b = work.data() + static_cast<size_t>(WW) * std::min(r + 1, H - 1);
    uint8_t* out = dst->Scanline(wy);
    for (int32_t x = 0; x < WW; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<uint8_t>(Lerp(a[x], b[x], fr));
    report.Always(IETruncPercent(f * (H + wy)));
  }
}

}  // namespace

void ResampleOneBitLinear(TIEBitmap* src, TIEBitmap* dst, TObject* sender, const TIEProgressEvent& progress) {
  OneBitLinear(src, dst, dst->GetWidth(), dst->GetHeight(), 0, 0, sender, progress);
}

bool IEOneBitLinearWindow(TIEBitmap* src, TIEBitmap* dst, int32_t W2, int32_t H2, int32_t left, int32_t top) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  if (W < 1 || H < 1 || (W2 == W && H2 == H) || src->GetPixelFormat() != ie1g) return false;
  if (dst->GetPixelFormat() != ie24RGB && !dst->Allocate(dst->GetWidth(), dst->GetHeight(), ie24RGB)) return false;
  OneBitLinear(src, dst, W2, H2, left, top, nullptr, nullptr);
  return true;
}

void ReduceOneBitBox(TIEBitmap* src, int32_t x1, int32_t y1, TIEBitmap* dst, int32_t y2, int32_t x2) {
  IEReduceOneBitBoxWindow(src, x1, y1, dst, y2, x2, dst->GetWidth(), dst->GetHeight(), 0, 0);
}

void IEReduceOneBitBoxWindow(TIEBitmap* src, int32_t x1, int32_t y1, TIEBitmap* dst, int32_t y2, int32_t x2,
                             int32_t W2, int32_t H2, int32_t left, int32_t top) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  const int32_t WW = dst->GetWidth(), WH = dst->GetHeight();
  if (W < 1 || H < 1 || W2 < 1 || H2 < 1 || WW < 1 || WH < 1) return;
  if (dst->GetPixelFormat() != ie24RGB && !dst->Allocate(WW, WH, ie24RGB)) return;
  const double fx = static_cast<double>(int64_t{x2} - x1 + 1) / W2, fy = static_cast<double>(int64_t{y2} - y1 + 1) / H2;
  const int64_t hy = static_cast<int64_t>(fy);
  // Every block is kept inside the source, whatever rectangle was asked for.
  auto clampRow = [H](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, H - 1)); };
  auto clampCol = [W](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, W - 1)); };
  auto trunc = [](double v) -> int64_t { return std::isfinite(v) ? static_cast<int64_t>(std::clamp(v, -1e15, 1e15)) : 0; };
  std::vector<int32_t> first(static_cast<size_t>(WW)), last(static_cast<size_t>(WW));
  for (int32_t i = 0; i < WW; ++i) {
    const int32_t x = left + i;
    first[i] = clampCol(x1 + trunc(fx * x - fx / 2));
    last[i] = std::max(first[i], clampCol(x1 + trunc(fx / 2 + fx * x)));
  }
  TIEScanlineAccessScope srcAccess(*src, iesRead), dstAccess(*dst, iesWrite);
  std::vector<int32_t> counts(static_cast<size_t>(W)), prefix(static_cast<size_t>(W) + 1);
  for (int32_t wy = 0; wy < WH; ++wy) {
    const int32_t y = top + wy;
    const int32_t upper = clampRow(int64_t{y1} + clampRow(trunc(fy * y - fy / 2)));
    const int32_t bottom = std::max(upper, clampRow(int64_t{y1} + clampRow(trunc(hy / 2.0 + fy * y))));
    std::fill(counts.begin(), counts.end(), 0);
    for (int32_t r = upper; r <= bottom; ++r) {
      const uint8_t* in = src->Scanline(r);
      for (int32_t x = 0; x < W; ++x) counts[x] += Bit(in, x);
    }
    prefix[0] = 0;
    for (int32_t x = 0; x < W; ++x) prefix[x + 1] = prefix[x] + counts[x];
    uint8_t* out = dst->Scanline(wy);
    const int64_t rows = bottom - upper + 1;
    for (int32_t x = 0; x < WW; ++x) {
      const int64_t set = prefix[last[x] + 1] - prefix[first[x]];
      const int64_t pixels = rows * (last[x] - first[x] + 1);
      const uint8_t v = static_cast<uint8_t>(255 * set / pixels);
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
    }
  }
}

void ResampleProjection(TIEBitmap* src, TIEBitmap* dst, bool whiteWins, TObject* sender,
                        const TIEProgressEvent& progress) {
  Projection(src, dst, whiteWins, false, dst->GetWidth(), dst->GetHeight(), 0, 0, sender, progress);
}

void ResampleProjectionOneBit(TIEBitmap* src, TIEBitmap* dst, bool whiteWins, TObject* sender,
                              const TIEProgressEvent& progress) {
  Projection(src, dst, whiteWins, true, dst->GetWidth(), dst->GetHeight(), 0, 0, sender, progress);
}

bool IEProjectionWindow(TIEBitmap* src, TIEBitmap* dst, bool whiteWins, int32_t W2, int32_t H2, int32_t left,
                        int32_t top) {
  const TIEBitmapPixelFormat fmt = src->GetPixelFormat();
  if (fmt != ie24RGB && fmt != ie1g) return false;
  if (dst->GetPixelFormat() != ie1g && !dst->Allocate(dst->GetWidth(), dst->GetHeight(), ie1g)) return false;
  Projection(src, dst, whiteWins, fmt == ie1g, W2, H2, left, top, nullptr, nullptr);
  return true;
}

void ResampleBilinearBicubic(TIEBitmap* src, TIEBitmap* dst, bool bicubic, TObject* sender,
                             const TIEProgressEvent& progress) {
  const TIEBitmapPixelFormat f = src->GetPixelFormat();
  if (f != ie8g && f != ie24RGB) return;
  AreaResample<uint8_t>(src, dst, f == ie8g ? 1 : 3, 255.0, bicubic, dst->GetWidth(), dst->GetHeight(), 0, 0, sender,
                        progress);
}

void ResampleBilinearBicubicWide(TIEBitmap* src, TIEBitmap* dst, bool bicubic, TObject* sender,
                                 const TIEProgressEvent& progress) {
  const TIEBitmapPixelFormat f = src->GetPixelFormat();
  if (f != ieGray16 && f != ieRGB48) return;
  AreaResample<uint16_t>(src, dst, f == ieGray16 ? 1 : 3, 65535.0, bicubic, dst->GetWidth(), dst->GetHeight(), 0, 0,
                         sender, progress);
}

bool IEAreaWindow(TIEBitmap* src, TIEBitmap* dst, bool bicubic, int32_t W2, int32_t H2, int32_t left, int32_t top) {
  const int32_t W = src->GetWidth(), H = src->GetHeight();
  if (W < 1 || H < 1) return false;
  const TIEBitmapPixelFormat fmt = src->GetPixelFormat();
  if (fmt != ie24RGB && fmt != ie8g) return false;
  if (dst->GetPixelFormat() != fmt && !dst->Allocate(dst->GetWidth(), dst->GetHeight(), fmt)) return false;
  AreaResample<uint8_t>(src, dst, fmt == ie8g ? 1 : 3, 255.0, bicubic, W2, H2, left, top, nullptr, nullptr);
  return true;
}
