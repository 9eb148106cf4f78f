#pragma once
// Shared pieces of the fuzz targets: the input as a stream that ends exactly
// where the fuzzer's buffer ends (so AddressSanitizer sees any over-read), and
// a guard that lets through only the errors a reader is allowed to raise.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "platform/classes.h"
#include "platform/draw_budget.h"
#include "platform/sysutils.h"

// Read-only view of the fuzzer's buffer.
class TFuzzStream : public TCustomMemoryStream {
public:
  TFuzzStream(const uint8_t* data, size_t size) { SetPointer(data, static_cast<int64_t>(size)); }
  const char* ClassName() const override { return "TFuzzStream"; }
};

namespace fuzz {

// The process's metafile budget, small enough that a few bytes asking for
// millions of points or pixels stop at once: 64 covers of the canvas, with
// no floor for a small one.
// True when FUZZ_PROGRAM_BUDGET is set (to anything but "0"): the drawn-file
// targets then keep the program's own drawing budget and canvas, exactly as
// the batch has them, so that an input slower than the time-out or larger
// than the memory limit is one the program itself would take as long on.
// Read once, at start-up.
inline bool ProgramBudget() {
  static const bool on = [] {
    const char* v = std::getenv("FUZZ_PROGRAM_BUDGET");
    return v != nullptr && *v != '\0' && !(v[0] == '0' && v[1] == '\0');
  }();
  return on;
}

inline void LowerMetafileBudget() {
  TDrawBudget::TLimits& limits = TDrawBudget::MetafileLimits();
  limits.MinCoverPixels = 0;
  limits.Points = 1 << 14;
  limits.Glyphs = 1 << 10;
}

[[noreturn]] inline void Unexpected(const char* kind, const char* name, const char* message) {
  std::fprintf(stderr, "==fuzz== unexpected %s %s: %s\n", kind, name, message);
  std::abort();
}

template <class F> void Accept(F&& body) { body(); }

// Runs body; a raised exception of one of the listed classes is a clean
// failure, anything else stops the run as a finding.
template <class E, class... Rest, class F> void Accept(F&& body) {
  try {
    Accept<Rest...>(body);
  } catch (const E&) {
  }
}

template <class... Accepted, class F> void Run(F&& body) {
  try {
    Accept<Accepted...>(body);
  } catch (const Exception& e) {
    Unexpected("exception", e.ClassName(), e.Message.c_str());
  } catch (const std::bad_alloc& e) {
    Unexpected("exception", "std::bad_alloc", e.what());
  } catch (const std::exception& e) {
    Unexpected("exception", "std::exception", e.what());
  }
}

}  // namespace fuzz
