#pragma once
// Numeric semantics the library relies on: banker's rounding, truncation and
// the runtime's linear congruential generator.
#include <cstdint>
#include <limits>
#include <optional>

// Floating value to integer, never undefined: nullopt for NaN, infinities and
// values outside the target range.
std::optional<int64_t> TryTruncToInt64(long double v);
std::optional<int32_t> TryTruncToInt32(long double v);
// Truncation toward zero; raises EInvalidOp "Invalid floating point operation"
// when the value has no integer result.
int64_t Trunc(long double v);
// Round half to even (the default rounding mode); raises EInvalidOp like Trunc.
int64_t Round(long double v);
// Saturating forms for pixel arithmetic: NaN gives lo.
int32_t TruncClamp(long double v, int32_t lo, int32_t hi);
int32_t RoundClamp(long double v, int32_t lo, int32_t hi);

// The one process-wide generator: seed := seed * 0x08088405 + 1 (mod 2^32).
uint32_t& RandSeed();
int32_t Random(int32_t range);  // 0 <= r < range; 0 when range <= 0
double RandomFloat();           // 0 <= r < 1
void Randomize();               // seeds from the monotonic clock
// Moves the generator on as `calls` draws would, in log(calls) steps: a
// caller that draws only part of a sequence keeps the numbers of the rest.
void RandomSkip(uint64_t calls);
// High-resolution counter (ticks) and millisecond tick count.
int64_t QueryPerformanceCounter();
uint32_t GetTickCount();
