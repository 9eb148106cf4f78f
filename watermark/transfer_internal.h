#pragma once
// What the transfers and resamples share inside the library.
#include <memory>

#include "platform/keep_alive.h"
#include "watermark/bitmap32.h"

// A pixel-combine handler may resize or free either bitmap of a pass. The guard keeps
// the pixels it replaces alive for the length of the pass, and the pass stops
// after the first handler that left either bitmap changed.
class TPassGuard {
public:
  TPassGuard(const TBitmap32& dst, const TBitmap32& src)
      : dstLife_(dst.Liveness()), srcLife_(src.Liveness()), dst_(dst), src_(src), dBits_(dst.Bits()),
        sBits_(src.Bits()), dw_(dst.Width()), dh_(dst.Height()), sw_(src.Width()), sh_(src.Height()) {}
  TPassGuard(const TPassGuard&) = delete;
  TPassGuard& operator=(const TPassGuard&) = delete;
  // Also true once a handler freed either bitmap (its pixels stay alive).
  bool Moved() const {
    return dstLife_.expired() || srcLife_.expired() || dst_.Bits() != dBits_ || src_.Bits() != sBits_ ||
           dst_.Width() != dw_ || dst_.Height() != dh_ || src_.Width() != sw_ || src_.Height() != sh_;
  }

private:
  TKeepAlive::TScope scope_;
  std::weak_ptr<const void> dstLife_, srcLife_;
  const TBitmap32& dst_;
  const TBitmap32& src_;
  const TColor32* dBits_;
  const TColor32* sBits_;
  int dw_, dh_, sw_, sh_;
};
