#include "imaging/core/pending_loads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace IEPendingLoads {
namespace {

struct TOwner {
  TFinish Finish;
  // The threads running this finish now (one entry per run).
  std::vector<std::thread::id> RunningOn;
};

struct TRegistry {
  std::mutex Lock;
  std::condition_variable Done;
  std::map<const void*, std::shared_ptr<TOwner>> Owners;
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
  r.Owners[owner] = std::make_shared<TOwner>(TOwner{std::move(finish), {}});
}

void Unregister(const void* owner) {
  TRegistry& r = registry();
  std::unique_lock lock(r.Lock);
  const auto it = r.Owners.find(owner);
  if (it == r.Owners.end()) return;
  const std::shared_ptr<TOwner> entry = it->second;
  r.Owners.erase(it);
  // The owner is about to be freed: a finish another thread runs on it ends
  // first. One this thread runs (a finish that frees its own owner) is left
  // to return.
  const std::thread::id self = std::this_thread::get_id();
  r.Done.wait(lock, [&] {
    for (const std::thread::id& id : entry->RunningOn)
      if (id != self) return false;
    return true;
  });
}

namespace {

// Outside the lock: a delivery runs the host's handlers, which may create
// or free components. One freed meanwhile is skipped.
template <class F>
void forEachOwner(F&& call) {
  std::vector<std::pair<const void*, std::weak_ptr<TOwner>>> owners;
  TRegistry& r = registry();
  {
    std::lock_guard lock(r.Lock);
    for (const auto& [owner, entry] : r.Owners) owners.emplace_back(owner, entry);
  }
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& [owner, weak] : owners) {
    std::shared_ptr<TOwner> entry;
    {
      std::lock_guard lock(r.Lock);
      const auto it = r.Owners.find(owner);
      if (it == r.Owners.end() || it->second != weak.lock()) continue;
      entry = it->second;
      entry->RunningOn.push_back(self);
    }
    // Counted as running until it returns, by whatever way: the owner's
    // Unregister on another thread waits for that.
    struct TEnd {
      TRegistry& R;
      TOwner& Entry;
      std::thread::id Self;
      ~TEnd() {
        std::lock_guard lock(R.Lock);
        auto& on = Entry.RunningOn;
        on.erase(std::find(on.begin(), on.end(), Self));
        R.Done.notify_all();
      }
    } end{r, *entry, self};
    call(entry->Finish);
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
