/*
 * Moves done_ up and down the step list, so it counts the steps whose Init finished and that await
 * finalising.
 */
#include "platform/startup.h"

void TStartup::Add(std::string name, std::function<void()> init, std::function<void()> fini) {
  steps_.push_back({std::move(name), std::move(init), std::move(fini)});
}

void TStartup::Initialize() {
  while (done_ < steps_.size()) {
    auto& step = steps_[done_];
    if (step.Init) step.Init();
    ++done_;
  }
}

void TStartup::Finalize() {
  while (done_ > 0) {
    // Counted off first, so a throwing Fini is not run again.
    --done_;
    auto& step = steps_[done_];
    if (step.Fini) step.Fini();
  }
}
