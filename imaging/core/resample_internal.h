#pragma once
// Small helpers shared by the resampler sources.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/defs.h"

// Progress reporting: Changed sends only a value that differs from the last
// one sent, Always sends every value. Values are kept within 0..100.
class IEProgressSender {
public:
  IEProgressSender(TObject* sender, const TIEProgressEvent& event) : sender_(sender), event_(event) {}
  void Changed(int32_t p) {
    if (!event_ || p == last_) return;
    last_ = p;
    event_(sender_, p);
  }
  void Always(int32_t p) {
    if (event_) event_(sender_, p);
  }

private:
  TObject* sender_;
  const TIEProgressEvent& event_;
  int32_t last_ = -1;
};

inline int32_t IETruncPercent(double v) {
  if (!(v > 0)) return 0;
  if (v >= 100) return 100;
  return static_cast<int32_t>(v);
}

// Truncation of a non-negative coordinate; NaN and negatives give 0.
inline int32_t IETruncIndex(double v) {
  if (!(v > 0)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(v);
}

// The window (left, top, destination's size) of an ie24RGB or ie8g source
// resampled to W2 x H2 by the fast linear filter, the same bytes as those
// pixels of the whole result. False, nothing written, where the format
// differs.
bool IEFastLinearWindow(TIEBitmap* src, TIEBitmap* dst, int32_t W2, int32_t H2, int32_t left, int32_t top);

// The same for the bilinear (or bicubic) area filter of ie24RGB and ie8g.
bool IEAreaWindow(TIEBitmap* src, TIEBitmap* dst, bool bicubic, int32_t W2, int32_t H2, int32_t left, int32_t top);

// The same for the linear filter of ie1g sources (into ie24RGB); false for a
// result of the source's size (made whole, it keeps the source's format).
bool IEOneBitLinearWindow(TIEBitmap* src, TIEBitmap* dst, int32_t W2, int32_t H2, int32_t left, int32_t top);
// The projection of ie24RGB and ie1g sources (into ie1g), at any sizes.
bool IEProjectionWindow(TIEBitmap* src, TIEBitmap* dst, bool whiteWins, int32_t W2, int32_t H2, int32_t left,
                        int32_t top);

// The hair the fast linear filter's column boxes end later than its rows.
inline constexpr double kColumnEpsilon = 0.0000000001;

// The source positions from `start` to `end` (inclusive) that position x of
// a reduction from n to n2 positions (s = n2 / n) averages in the fast linear
// filter; its columns add a hair (`epsilon`) to the end, its rows nothing.
inline void IEBoxSpan(int32_t x, int32_t n, int32_t n2, double s, double epsilon, int32_t& start, int32_t& end) {
  start = std::min(IETruncIndex(x / s), n - 1);
  end = std::clamp(IETruncIndex(std::min<double>(x + 1, n2 - 1) / s + epsilon), start, n - 1);
}

// Whether the fast linear box reduction of W x H to W2 x H2 runs through the
// streamed engine: neither side grows, and boxes of up to 65535 pixels keep
// every sum well inside 32 bits.
inline bool IEBoxReducible(int32_t W, int32_t H, int32_t W2, int32_t H2) {
  return W2 >= 1 && H2 >= 1 && W2 <= W && H2 <= H && W / W2 < 65534 && H / H2 < 65534;
}

// The fast linear filter's box reduction (neither side growing) of a 3- or
// 1-channel picture through the streamed two-pass engine: the same row sums,
// column sums and truncating divisions, so the same bytes. False (nothing
// done) for boxes too wide for its sums.
bool IEBoxReduce(TIEBitmap* source, TIEBitmap* destination, int channels, TObject* sender,
                 const TIEProgressEvent& progress);
// The same for the window (left, top, destination's size) of the W2 x H2
// result: the pixels the whole reduction gives there.
bool IEBoxReduceWindow(TIEBitmap* source, TIEBitmap* destination, int channels, int32_t W2, int32_t H2,
                       int32_t left, int32_t top, TObject* sender, const TIEProgressEvent& progress);
