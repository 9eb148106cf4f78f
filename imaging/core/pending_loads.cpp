#include "imaging/core/pending_loads.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace IEPendingLoads {
namespace {

struct TRegistry {
  std::mutex Lock;
  std::map<const void*, std::shared_ptr<TFinish>> Owners;
};

TRegistry& registry() {
  static TRegistry r;
  return r;
}

}  // namespace

void Register(const void* owner, TFinish finish) {
  TRegistry& r = registry();
  std::lock_guard lock(r.Lock);
  r.Owners[owner] = std::make_shared<TFinish>(std::move(finish));
}

void Unregister(const void* owner) {
  TRegistry& r = registry();
  std::lock_guard lock(r.Lock);
  r.Owners.erase(owner);
}

void FinishFor(const void* picture, const void* view) {
  if (!picture && !view) return;
  std::vector<std::pair<const void*, std::weak_ptr<TFinish>>> owners;
  {
    TRegistry& r = registry();
    std::lock_guard lock(r.Lock);
    for (const auto& [owner, finish] : r.Owners) owners.emplace_back(owner, finish);
  }
  // Outside the lock: a delivery runs the host's handlers, which may create
  // or free components. One freed meanwhile is skipped.
  for (const auto& [owner, weak] : owners) {
    std::shared_ptr<TFinish> finish;
    {
      TRegistry& r = registry();
      std::lock_guard lock(r.Lock);
      const auto it = r.Owners.find(owner);
      if (it == r.Owners.end() || it->second != weak.lock()) continue;
      finish = it->second;
    }
    (*finish)(picture, view);
  }
}

}  // namespace IEPendingLoads
