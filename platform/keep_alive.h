#pragma once
// What an event handler removes or replaces while a component's public call
// still works on it stays alive until the outermost such call returns.
//
// Every component that fires events (views, layers, vector objects, the text
// control, transitions, the I/O and processing components, the picture
// control) opens a TKeepAlive::TScope for the length of each public call and
// hands what it takes away to Retire instead of freeing it. Scopes nest
// across components: a handler of one component calling into another keeps
// the outer call's things alive too. Each thread has its own scopes.
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

// Expires when the object holding it is freed: whoever keeps a pointer to
// something it does not own checks it before use. A copy of the holder is
// another object, with a token of its own.
class TLifeToken {
public:
  TLifeToken() = default;
  TLifeToken(const TLifeToken&) : TLifeToken() {}
  TLifeToken& operator=(const TLifeToken&) { return *this; }
  // Made with the holder, so reading it from several threads is safe.
  std::weak_ptr<void> Weak() const { return token_; }

private:
  std::shared_ptr<char> token_ = std::make_shared<char>();
};

class TKeepAlive {
public:
  class TScope {
  public:
    TScope() { ++state().Depth; }
    ~TScope() {
      if (--state().Depth == 0) ReleaseKept();
    }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;
  };

  // True while a public call runs on this thread.
  static bool Holding() { return state().Depth > 0; }
  // Frees `object` now, or, while a call runs, once the outermost call returns.
  template <class T, class D>
  static void Retire(std::unique_ptr<T, D> object) {
    if (object && Holding()) keep(std::shared_ptr<void>(std::move(object)));
  }
  // Counts the things retired on this thread so far (tests read it).
  static uint64_t RetiredCount() { return state().Retired; }

private:
  struct TState {
    int32_t Depth = 0;
    uint64_t Retired = 0;
  };
  static TState& state();
  static void keep(std::shared_ptr<void> object);
  // Frees what was kept, newest first; what those destructors retire goes at once.
  static void ReleaseKept();
};

// Raised when a host's handler freed the component whose call ran it: every
// frame of that component lets it pass without touching the component, and
// the public entry point (or the thread body) returns at once. Not a library
// Exception, so no ordinary handler takes it for a failure.
struct TComponentGone {
  // The component's entry frames still on the stack when it went: each one
  // counts itself off and rethrows, the outermost returns.
  int32_t Frames = 0;
  // In an entry point's handler: true when the exception goes on outward.
  bool PassOn() { return --Frames > 0; }
};

// The frame of one public call of a component that fires events: what its
// handlers retire stays alive while it runs (a TKeepAlive scope), and the
// outermost call ends by telling the host what changed (Finish). While an
// exception already leaves the call, one raised by the host's handlers there
// cannot leave the destructor that runs Finish as well: it is dropped.
class TCallFrame {
public:
  template <class F>
  void Finish(F&& tell) {
    if (std::uncaught_exceptions() == uncaught_) {
      tell();
      return;
    }
    try {
      tell();
    } catch (...) {
    }
  }

private:
  TKeepAlive::TScope keep_;
  int uncaught_ = std::uncaught_exceptions();
};
