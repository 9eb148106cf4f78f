#include "platform/keep_alive.h"

#include <vector>

namespace {
thread_local std::vector<std::shared_ptr<void>> keptObjects;
}  // namespace

TKeepAlive::TState& TKeepAlive::state() {
  thread_local TState s;
  return s;
}

void TKeepAlive::keep(std::shared_ptr<void> object) {
  ++state().Retired;
  keptObjects.push_back(std::move(object));
}

void TKeepAlive::ReleaseKept() {
  // Taken out first: a destructor below may retire more, which (no call
  // running now) is freed at once.
  std::vector<std::shared_ptr<void>> kept;
  kept.swap(keptObjects);
  while (!kept.empty()) kept.pop_back();
}
