// Loads and saves run on threads of their own when the component is asked to
// work in the background.
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/io/image_io.h"

struct TIEIOThreadList {
  struct Entry {
    std::thread Thread;
    std::thread::id Id;
  };
  std::list<Entry> Running;
  // Threads past their last use of the component, still to be joined.
  std::vector<std::thread> Finished;
  std::condition_variable_any Changed;

  void JoinFinished() {
    for (std::thread& t : Finished) t.join();
    Finished.clear();
  }
};

bool TDudarEzIO::IsIOThreadCaller() {
  std::lock_guard lock(threadLock_);
  if (!ioThreads_) return false;
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& e : ioThreads_->Running)
    if (e.Id == self) return true;
  return false;
}

bool TDudarEzIO::QueueOnIOThread(std::function<void()> call) {
  if (!AsyncMode || ownsBitmap_ || IsIOThreadCaller()) return false;
  std::lock_guard lock(threadLock_);
  if (!ioThreads_) ioThreads_ = std::make_shared<TIEIOThreadList>();
  TIEIOThreadList& list = *ioThreads_;
  list.JoinFinished();
  const auto entry = list.Running.emplace(list.Running.end());
  // The new thread waits for the lock, so its entry is complete before it
  // asks whether it is one of ours.
  try {
    entry->Thread = std::thread([this, entry, call] {
      try {
        call();
      } catch (...) {
        aborting_ = true;
      }
      std::lock_guard done(threadLock_);
      ioThreads_->Finished.push_back(std::move(entry->Thread));
      ioThreads_->Running.erase(entry);
      ioThreads_->Changed.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the caller runs the operation itself.
    list.Running.erase(entry);
    return false;
  }
  entry->Id = entry->Thread.get_id();
  return true;
}

void TDudarEzIO::WaitForIOThreads(bool cancel) {
  if (IsIOThreadCaller()) return;
  std::unique_lock lock(threadLock_);
  if (!ioThreads_) return;
  for (;;) {
    if (cancel) aborting_ = true;
    if (ioThreads_->Running.empty()) break;
    // Woken when a thread ends; meanwhile the cancel request is repeated, as
    // a load clears the flag when it starts.
    ioThreads_->Changed.wait_for(lock, std::chrono::milliseconds(10));
  }
  ioThreads_->JoinFinished();
}
