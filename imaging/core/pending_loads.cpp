#include "imaging/core/pending_loads.h"

#include <atomic>
#include <cstdint>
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

constinit std::atomic<int64_t> queuedCount{0};

thread_local bool onWorkerThread = false;

TRegistry& registry() {
  // Never destroyed, as pictures freed while the program ends ask it.
  static TRegistry& r = *new TRegistry;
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

namespace {

// Outside the lock: a delivery runs the host's handlers, which may create
// or free components. One freed meanwhile is skipped.
template <class F>
void forEachOwner(F&& call) {
  std::vector<std::pair<const void*, std::weak_ptr<TFinish>>> owners;
  {
    TRegistry& r = registry();
    std::lock_guard lock(r.Lock);
    for (const auto& [owner, finish] : r.Owners) owners.emplace_back(owner, finish);
  }
  for (const auto& [owner, weak] : owners) {
    std::shared_ptr<TFinish> finish;
    {
      TRegistry& r = registry();
      std::lock_guard lock(r.Lock);
      const auto it = r.Owners.find(owner);
      if (it == r.Owners.end() || it->second != weak.lock()) continue;
      finish = it->second;
    }
    call(*finish);
  }
}

}  // namespace

void FinishFor(const void* picture, const void* view) {
  // A worker thread neither waits (two could wait for each other) nor takes
  // a result: a view changes on the host's thread only.
  if ((!picture && !view) || onWorkerThread) return;
  forEachOwner([&](const TFinish& finish) { finish(picture, view, false); });
}

void Queued() { ++queuedCount; }

void Ended() { --queuedCount; }

bool AnyQueued() { return queuedCount.load() > 0; }

void MarkWorkerThread() { onWorkerThread = true; }

bool OnWorkerThread() { return onWorkerThread; }

void FinishWritesTo(const std::vector<const void*>& pictures) {
  if (!AnyQueued() || onWorkerThread) return;
  forEachOwner([&](const TFinish& finish) {
    for (const void* picture : pictures)
      if (picture) finish(picture, nullptr, true);
  });
}

}  // namespace IEPendingLoads
