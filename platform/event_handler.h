#pragma once
// A component's event: the host's handler, kept in a block of its own that
// each call holds while the handler runs. A handler that sets the event again,
// to another handler or to none, or frees the component, while it runs, does
// not free itself under the call: the new one takes over from the next event
// and the running one lives, with its state, until it returns. Copies share
// the block, so a handler with state of its own keeps it whichever copy calls.
//
// The event is read and set on the host's thread; the I/O component, whose
// thread fires events too, guards its handlers itself.
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

template <class Signature>
class TEventHandler;

template <class T>
struct TIsEventHandler : std::false_type {};
template <class Signature>
struct TIsEventHandler<TEventHandler<Signature>> : std::true_type {};

template <class R, class... Args>
class TEventHandler<R(Args...)> {
public:
  using TFunction = std::function<R(Args...)>;

  TEventHandler() = default;
  TEventHandler(std::nullptr_t) {}
  template <class F,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TEventHandler> &&
                                     std::is_constructible_v<TFunction, F&&>>>
  TEventHandler(F&& handler) {
    // No handler stays none through a function or another event type, and
    // an event that went through a function comes back with its own block.
    using D = std::decay_t<F>;
    if constexpr (TIsEventHandler<D>::value) {
      if (!handler) return;
    } else if constexpr (std::is_same_v<D, TFunction>) {
      if (!handler) return;
      if (const TEventHandler* inner = handler.template target<TEventHandler>()) {
        held_ = inner->held_;
        return;
      }
    }
    held_ = std::make_shared<const TFunction>(std::forward<F>(handler));
    if (!*held_) held_.reset();  // a null function pointer is no handler
  }

  TEventHandler& operator=(std::nullptr_t) {
    // The old block is released only after the member holds the new state:
    // its destructor may run a handler's captures that read this event.
    std::shared_ptr<const TFunction> old = std::move(held_);
    held_.reset();
    return *this;
  }

  explicit operator bool() const { return held_ != nullptr; }
  friend bool operator==(const TEventHandler& e, std::nullptr_t) { return !e; }

  // Calls the handler; like a function without a target, throws
  // std::bad_function_call when there is none.
  R operator()(Args... args) const {
    const std::shared_ptr<const TFunction> held = held_;
    if (!held) throw std::bad_function_call();
    return (*held)(std::forward<Args>(args)...);
  }

private:
  std::shared_ptr<const TFunction> held_;
};
