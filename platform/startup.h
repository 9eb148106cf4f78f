#pragma once
// Ordered start-up and shut-down of the units: steps run in the order they are
// added and are finalised in reverse. Nothing relies on static constructors.
#include <functional>
#include <string>
#include <vector>

class TStartup {
public:
  struct Step {
    std::string Name;
    std::function<void()> Init;
    std::function<void()> Fini;
  };
  TStartup() = default;
  TStartup(const TStartup&) = delete;
  TStartup& operator=(const TStartup&) = delete;
  ~TStartup() { Finalize(); }
  void Add(std::string name, std::function<void()> init, std::function<void()> fini);
  // Runs the steps not run yet; a step that throws stops start-up (the steps
  // already run are finalised by Finalize or the destructor).
  void Initialize();
  void Finalize();
  // Forgets the steps run without finalising them: for owners destroyed at
  // process exit, when the units the steps touch may already be gone.
  void Abandon() { done_ = 0; }

private:
  std::vector<Step> steps_;
  size_t done_ = 0;
};
