#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

#include "platform/event_handler.h"

namespace {

// Too large to be kept inside the function object: freed when replaced.
struct Large {
  std::array<int, 64> pad{};
};

}  // namespace

// A handler that sets its own event, to another handler, to none, or frees
// the object holding the event, reads its captures afterwards without
// touching freed memory; the new handler answers the next call.
TEST(EventHandler, AHandlerReplacingItsOwnEventRunsToItsEnd) {
  enum Replace { ByAnother, ByNone, FreeingTheHolder };
  for (Replace replace : {ByAnother, ByNone, FreeingTheHolder}) {
    SCOPED_TRACE(replace);
    auto holder = std::make_unique<TEventHandler<int(int)>>();
    Large held;
    held.pad.fill(7);
    int seen = 0;
    *holder = [&, held](int x) {
      if (replace == ByAnother) *holder = [](int y) { return -y; };
      if (replace == ByNone) *holder = nullptr;
      if (replace == FreeingTheHolder) holder.reset();
      seen = held.pad[63];
      return x + 1;
    };
    EXPECT_EQ((*holder)(1), 2);
    EXPECT_EQ(seen, 7);
    if (replace == ByAnother) {
      EXPECT_EQ((*holder)(5), -5);
    }
    if (replace == ByNone) {
      EXPECT_FALSE(*holder);
    }
  }
}

// A handler's own state lasts from one call to the next, and copies of the
// event (a getter's result, say) call the same handler.
TEST(EventHandler, AHandlerKeepsItsStateAcrossCallsAndCopies) {
  TEventHandler<int()> event = [n = 0]() mutable { return ++n; };
  EXPECT_EQ(event(), 1);
  const TEventHandler<int()> copy = event;
  EXPECT_EQ(copy(), 2);
  std::function<int()> asFunction = event;
  EXPECT_EQ(asFunction(), 3);
  EXPECT_EQ(event(), 4);
}

// An empty function is no handler; calling none throws as a function does.
TEST(EventHandler, NoHandler) {
  TEventHandler<void()> event = std::function<void()>();
  EXPECT_FALSE(event);
  EXPECT_TRUE(event == nullptr);
  EXPECT_THROW(event(), std::bad_function_call);
  event = [] {};
  EXPECT_TRUE(event);
  event = nullptr;
  EXPECT_FALSE(event);
  // No handler stays none through a function and back, as a host's save and
  // restore of an event does; a handler comes back with its own state.
  std::function<void()> saved = event;
  event = saved;
  EXPECT_FALSE(event);
  TEventHandler<int()> counter = [n = 0]() mutable { return ++n; };
  std::function<int()> kept = counter;
  counter = nullptr;
  counter = kept;
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(kept(), 2);
}
