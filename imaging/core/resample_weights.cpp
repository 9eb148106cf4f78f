/*
 * Builds the integer tables a resize works from: along one axis, each destination position gets a
 * run of source positions with weights. The kernel functions give a filter's shape and reach,
 * which IEBuildResampleWeights samples into fixed point; IEBuildBoxWeights lists plain averages
 * instead. Both builders append to flat arrays, with First marking where each run begins, and
 * store a sum and a multiplier from which IEResampleFinish gets the final byte. IEVerticalFinish
 * derives a 32-bit multiplier for finishing whole rows.
 */
#include "imaging/core/resample_weights.h"

#include "imaging/core/resample_internal.h"

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= kPi;
  return std::sin(x) / x;
}

}  // namespace

double IEResampleKernel(TResampleFilter filter, double x) {
  const double a = std::fabs(x);
  switch (filter) {
    case rfTriangle:
      return a < 1.0 ? 1.0 - a : 0.0;
    case rfHermite:
      return a < 1.0 ? (2.0 * a - 3.0) * a * a + 1.0 : 0.0;
    case rfBell:
      if (a < 0.5) return 0.75 - a * a;
      if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
      return 0.0;
    case rfBSpline:
      if (a < 1.0) return 0.5 * a * a * a - a * a + 2.0 / 3.0;
      if (a < 2.0) {
        const double t = 2.0 - a;
        return t * t * t / 6.0;
      }
      return 0.0;
    case rfLanczos3:
      return a < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
    case rfMitchell:
      if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
      if (a < 2.0) return (-7.0 / 3.0 * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
      return 0.0;
    case rfNearest:
      // Half-open, so a centre midway between two source pixels takes just one: at centre 2.5, j =
      // 2 gives x = 0.5 and counts, j = 3 gives -0.5 and does not.
      return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
    case rfLinear:
      return (x >= -1.0 && x < 1.0) ? 1.0 - a : 0.0;
    default:
      return 0.0;
  }
}

double IEResampleSupport(TResampleFilter filter) {
  switch (filter) {
    case rfTriangle:
    case rfHermite:
    case rfNearest:
    case rfLinear:
      return 1.0;
    case rfBell:
      return 1.5;
    case rfBSpline:
    case rfMitchell:
      return 2.0;
    case rfLanczos3:
      return 3.0;
    default:
      return 0.0;
  }
}

TIEResampleWeights IEBuildResampleWeights(int32_t srcSize, int32_t dstSize, TResampleFilter filter,
                                          int32_t first, int32_t count) {
  TIEResampleWeights w;
  if (srcSize < 1 || dstSize < 1) return w;
  if (count < 0) {
    first = 0;
    count = dstSize;
  }
  // Compared by subtraction, since first + count could overflow. Refused arguments give a table
  // with Count 0 and an empty First, without even the closing offset.
  if (first < 0 || count > dstSize - first) return w;
  w.Count = count;
  w.First.reserve(static_cast<size_t>(count) + 1);
  w.Sum.reserve(static_cast<size_t>(count));
  w.Magic.reserve(static_cast<size_t>(count));

  // With both sizes above 1 the end positions map onto each other: 5 to 3 gives scale 0.5 and
  // centres 0, 2 and 4. A size of 1 would make that ratio 0 or divide by 0.
  const double scale = (srcSize == 1 || dstSize == 1) ? static_cast<double>(dstSize) / srcSize
                                                      : static_cast<double>(dstSize - 1) / (srcSize - 1);
  const double support = IEResampleSupport(filter);
  const bool shrinking = scale < 1.0;
  const double width = shrinking ? support / scale : support;
  const double fscale = 1.0 / scale;
  // nearbyint follows the current rounding mode; weights round half to even.
  const int savedRound = std::fegetround();
  std::fesetround(FE_TONEAREST);

  auto add = [&](int64_t j, int32_t weight) {
    int64_t n = j;
    // Mirrors positions beyond the edges: -1 becomes 1, but srcSize becomes srcSize - 1, so the
    // last pixel repeats and the first does not. The clamp below catches kernels that reach past a
    // small source.
    if (j < 0)
      n = -j;
    else if (j >= srcSize)
      n = 2 * static_cast<int64_t>(srcSize) - 1 - j;
    if (n < 0) n = 0;
    if (n > srcSize - 1) n = srcSize - 1;
    w.Index.push_back(static_cast<int32_t>(n));
    w.Weight.push_back(weight);
    w.Raw.push_back(static_cast<int32_t>(std::clamp<int64_t>(j, INT32_MIN / 2, INT32_MAX / 2)));
  };
  // Reducing more than some 500 times, every weight of 256 x scale rounds to
  // 0 and the position would come out black. Such a position takes its
  // weights at a finer step, as fine as keeps its sums (2^21 x 255 and the
  // rounding) inside 32 bits; past even that, the source pixel at its centre.
  const double fineStep = std::min(256.0, 2097152.0 * scale);

  for (int32_t x = first; x < first + count; ++x) {
    w.First.push_back(static_cast<int32_t>(w.Index.size()));
    const double center = x / scale;
    const int64_t left = static_cast<int64_t>(std::floor(center - width));
    const int64_t right = static_cast<int64_t>(std::ceil(center + width));
    int32_t sum = 0;
    for (int64_t j = left; j <= right; ++j) {
      // When shrinking, the division by fscale keeps the sum near 256: a triangle at scale 0.5 and
      // centre 2 gives 64, 128 and 64 for j = 1, 2 and 3.
      double v;
      if (shrinking)
        v = IEResampleKernel(filter, (center - j) / fscale) * 256.0 / fscale;
      else
        v = IEResampleKernel(filter, center - j) * 256.0;
      const int32_t weight = static_cast<int32_t>(std::nearbyint(v));
      if (weight == 0) continue;
      add(j, weight);
      sum += weight;
    }
    // No tap was added. For a triangle at scale 1 / 1000 the peak weight was 0.256; at step 256 it
    // is 256 and the sum is about 256000, too large for Magic, so IEResampleFinish divides.
    if (shrinking && w.Index.size() == static_cast<size_t>(w.First.back())) {
      for (int64_t j = left; j <= right; ++j) {
        const int32_t weight =
            static_cast<int32_t>(std::nearbyint(IEResampleKernel(filter, (center - j) / fscale) * fineStep));
        if (weight == 0) continue;
        add(j, weight);
        sum += weight;
      }
      // Also true when positive and negative fine weights cancel, so their taps are dropped before
      // the single one is added.
      if (sum == 0) {
        w.Index.resize(static_cast<size_t>(w.First.back()));
        w.Weight.resize(w.Index.size());
        w.Raw.resize(w.Index.size());
        add(static_cast<int64_t>(std::nearbyint(std::min(center, static_cast<double>(srcSize - 1)))), 1);
        sum = 1;
      }
    }
    w.Sum.push_back(sum);
    // The multiplier is rounded up so the shifted product does not fall below the true quotient:
    // sum 256 gives 2^32 + 1, and t = 25600 finishes as 100.
    w.Magic.push_back((sum > 0 && sum < 65536) ? ((uint64_t{1} << 40) / static_cast<uint64_t>(sum)) + 1 : 0);
  }
  w.First.push_back(static_cast<int32_t>(w.Index.size()));
  std::fesetround(savedRound);
  return w;
}

TIEResampleWeights IEBuildBoxWeights(int32_t srcSize, int32_t dstSize, double epsilon, int32_t first,
                                     int32_t count) {
  TIEResampleWeights w;
  if (srcSize < 1 || dstSize < 1) return w;
  if (count < 0) {
    first = 0;
    count = dstSize;
  }
  if (first < 0 || count > dstSize - first) return w;
  w.Count = count;
  const double s = static_cast<double>(dstSize) / srcSize;
  for (int32_t x = first; x < first + count; ++x) {
    w.First.push_back(static_cast<int32_t>(w.Index.size()));
    int32_t start = 0, end = 0;
    IEBoxSpan(x, srcSize, dstSize, s, epsilon, start, end);
    for (int32_t j = start; j <= end; ++j) {
      w.Index.push_back(j);
      w.Raw.push_back(j);
      w.Weight.push_back(1);
    }
    // The span must hold at least one position, as its length is a divisor below.
    const int32_t sum = end - start + 1;
    w.Sum.push_back(sum);
    w.Magic.push_back(sum < 65536 ? ((uint64_t{1} << 40) / static_cast<uint64_t>(sum)) + 1 : 0);
  }
  w.First.push_back(static_cast<int32_t>(w.Index.size()));
  return w;
}

bool IEVerticalFinish(int32_t s, TIEVerticalFinish& out) {
  if (s < 1 || s > 65535) return false;
  // m = floor(2^k / s) + 1 overshoots 2^k / s by e / (s 2^k) with 0 < e <= s;
  // the quotient stays exact while t * e < 2^k. The largest k that keeps m
  // in 32 bits meets that for every t < 256 s once s < 2^16.
  for (int k = 47; k >= 16; --k) {
    // Starting at 47 is enough, since 2^48 / 65535 already passes 32 bits. For s = 3 the first fit
    // is k = 33 with m = 2863311531 and e = 1, and t = 767 gives 255.
    const uint64_t m = (uint64_t{1} << k) / static_cast<uint64_t>(s) + 1;
    if (m > UINT32_MAX) continue;
    const uint64_t e = m * static_cast<uint64_t>(s) - (uint64_t{1} << k);
    if (uint64_t{256} * static_cast<uint64_t>(s) * e > (uint64_t{1} << k)) return false;
    out.Magic = static_cast<uint32_t>(m);
    out.Shift = k;
    return true;
  }
  return false;
}
