/*
 * Turns floating values into integers with defined results for awkward input, and runs a linear
 * congruential generator beside two steady-clock readings. The conversions test the range before
 * they cast, since casting an unrepresentable value is undefined in C++. Every draw goes through
 * nextSeed, which updates the seed that RandSeed hands out by reference, so writing the same seed
 * again repeats the sequence.
 */
#include "platform/runtime.h"

#include <chrono>
#include <cmath>

#include "platform/sysutils.h"

std::optional<int64_t> TryTruncToInt64(long double v) {
  if (!std::isfinite(v)) return std::nullopt;
  long double t = std::trunc(v);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (t >= 9223372036854775808.0L || t < -9223372036854775808.0L) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::optional<int32_t> TryTruncToInt32(long double v) {
  if (!std::isfinite(v)) return std::nullopt;
  long double t = std::trunc(v);
  // The fraction is gone before the test, so 2147483647.9 still fits as 2147483647.
  if (t > 2147483647.0L || t < -2147483648.0L) return std::nullopt;
  return static_cast<int32_t>(t);
}

int64_t Trunc(long double v) {
  auto r = TryTruncToInt64(v);
  if (!r) throw EInvalidOp(rtl_msg::InvalidOp);
  return *r;
}

int64_t Round(long double v) {
  if (!std::isfinite(v)) throw EInvalidOp(rtl_msg::InvalidOp);
  return Trunc(std::nearbyint(v));
}

int32_t TruncClamp(long double v, int32_t lo, int32_t hi) {
  if (std::isnan(v)) return lo;
  if (v <= static_cast<long double>(lo)) return lo;
  if (v >= static_cast<long double>(hi)) return hi;
  return static_cast<int32_t>(std::trunc(v));
}

int32_t RoundClamp(long double v, int32_t lo, int32_t hi) {
  if (std::isnan(v)) return lo;
  return TruncClamp(std::nearbyint(v), lo, hi);
}

uint32_t& RandSeed() {
  static uint32_t seed = 0;
  return seed;
}

static uint32_t nextSeed() {
  uint32_t& s = RandSeed();
  s = s * 0x08088405u + 1u;
  return s;
}

int32_t Random(int32_t range) {
  // Drawn before the range test, so a call with a zero or negative range still moves the sequence
  // on by one.
  uint32_t s = nextSeed();
  if (range <= 0) return 0;
  // Scales the seed as a fraction of 2^32: 0x80000000 with range 6 gives 3.
  return static_cast<int32_t>((static_cast<uint64_t>(s) * static_cast<uint32_t>(range)) >> 32);
}

void RandomSkip(uint64_t calls) {
  // Composes the affine step seed := a * seed + c with itself by squaring.
  uint32_t mulAcc = 1, addAcc = 0, mul = 0x08088405u, add = 1u;
  for (; calls != 0; calls >>= 1) {
    if (calls & 1) {
      mulAcc *= mul;
      addAcc = addAcc * mul + add;
    }
    // Needs mul before it is squared. For two calls the result is seed * mul^2 + mul + 1.
    add = add * mul + add;
    mul *= mul;
  }
  uint32_t& s = RandSeed();
  s = s * mulAcc + addAcc;
}

double RandomFloat() { return static_cast<double>(nextSeed()) / 4294967296.0; }

int64_t QueryPerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t GetTickCount() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void Randomize() { RandSeed() = static_cast<uint32_t>(QueryPerformanceCounter()); }
