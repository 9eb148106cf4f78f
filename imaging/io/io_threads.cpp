// Loads and saves run on threads of their own when the component is asked to
// work in the background.
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/core/pending_loads.h"
#include "imaging/io/image_io.h"
#include "imaging/io/io_threads_internal.h"
#include "platform/bitmap_free_hook.h"

bool IEOnIOThread() { return IEPendingLoads::OnWorkerThread(); }

void IEFinishOthersOnPicture(const void* picture) {
  if (!picture || IEOnIOThread() || !IEPendingLoads::AnyQueued()) return;
  IEPendingLoads::FinishWritesTo({picture});
}

struct TIEIOThreadList {
  struct Entry {
    std::thread Thread;
    std::thread::id Id;
    // The class-library bitmap the working picture kept its pixels in when
    // the operation was queued: its owner freeing it waits for the thread.
    const void* Store = nullptr;
  };
  // The list's own lock: a thread still holds the list once its component
  // is gone (freed by a handler on that very thread).
  std::recursive_mutex Lock;
  std::list<Entry> Running;
  // Operations queued on one component share its parameters and picture:
  // they run one at a time, in the order they were queued.
  uint64_t NextTurn = 0, Serving = 0;
  // Threads past their last use of the component, still to be joined.
  std::vector<std::thread> Finished;
  std::condition_variable_any Changed;
  // The component was freed on one of its own threads: the operations
  // still waiting for their turn end without running.
  bool Abandoned = false;

  // Joined outside the lock: a thread may still be ending, and nothing it
  // runs then may need the lock the joiner holds.
  std::vector<std::thread> TakeFinished() { return std::exchange(Finished, {}); }
  static void Join(std::vector<std::thread>& threads) {
    for (std::thread& t : threads) t.join();
  }
};

std::shared_ptr<TIEIOThreadList> TDudarEzIO::threadList(bool create) {
  std::lock_guard lock(threadLock_);
  if (!ioThreads_ && create) ioThreads_ = std::make_shared<TIEIOThreadList>();
  return ioThreads_;
}

namespace {

// The host frees a class-library bitmap a queued operation may still read or
// write through a picture wrapping it.
void finishWorkOnBitmap(const TBitmap* bitmap) {
  if (!IEPendingLoads::AnyQueued()) return;
  IEPendingLoads::FinishWritesTo({bitmap});
}

}  // namespace

bool TDudarEzIO::IOThreadWorksOnStore(const void* store) {
  const std::shared_ptr<TIEIOThreadList> list = threadList(false);
  if (!list || !store) return false;
  std::lock_guard lock(list->Lock);
  for (const auto& e : list->Running)
    if (e.Store == store) return true;
  return false;
}

bool TDudarEzIO::runsThreads() {
  const std::shared_ptr<TIEIOThreadList> list = threadList(false);
  if (!list) return false;
  std::lock_guard lock(list->Lock);
  return !list->Running.empty() && !list->Abandoned;
}

bool TDudarEzIO::IsIOThreadCaller() {
  const std::shared_ptr<TIEIOThreadList> list = threadList(false);
  if (!list) return false;
  std::lock_guard lock(list->Lock);
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& e : list->Running)
    if (e.Id == self) return true;
  return false;
}

// In the handler of what a queued call raised: no caller is left to take
// the exception, so its message becomes the reason the work failed.
void TDudarEzIO::failQueuedCall() {
  aborting_ = true;
  if (!AbortReason.empty()) return;
  try {
    throw;
  } catch (const std::exception& e) {
    AbortReason = e.what();
  } catch (...) {
    AbortReason = "the queued operation failed";
  }
}

bool TDudarEzIO::QueuesCalls() { return AsyncMode && !ownsBitmap_ && !IsIOThreadCaller(); }

bool TDudarEzIO::QueueOnIOThread(std::function<void()> call) {
  // A save or other work the host starts sees the view's picture, with the
  // pending background load delivered. A component its delivery freed
  // counts as queued: the caller returns at once.
  if (!FinishBackgroundLoad()) return true;
  return queueThread(std::move(call));
}

bool TDudarEzIO::queueThread(std::function<void()> call) {
  // On the host's thread, before the queued call could find it gone.
  forgetFreedPicture();
  if (!QueuesCalls()) return false;
  // Before the first thread: no bitmap freed earlier can concern one.
  static const bool hooked = (SetBitmapFreeHook(finishWorkOnBitmap), true);
  (void)hooked;
  TBitmap* const store = ieBitmap_ && ieBitmap_->Location() == ieTBitmap ? ieBitmap_->BitmapStore() : nullptr;
  const std::shared_ptr<TIEIOThreadList> list = threadList(true);
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(list->Lock);
    finished = list->TakeFinished();
  }
  TIEIOThreadList::Join(finished);
  std::lock_guard lock(list->Lock);
  const auto entry = list->Running.emplace(list->Running.end());
  entry->Store = store;
  const uint64_t turn = list->NextTurn++;
  IEPendingLoads::Queued();
  // The new thread waits for the lock, so its entry is complete before it
  // asks whether it is one of ours.
  try {
    entry->Thread = std::thread([this, list, entry, call = std::move(call), turn,
                                 alive = std::weak_ptr<char>(alive_)]() mutable {
      IEPendingLoads::MarkWorkerThread();
      bool run;
      {
        std::unique_lock wait(list->Lock);
        list->Changed.wait(wait, [&] { return list->Serving == turn || list->Abandoned; });
        run = !list->Abandoned;
      }
      if (run) {
        try {
          call();
        } catch (...) {
          if (!alive.expired()) failQueuedCall();
        }
      }
      // What the call holds (a picture whose last owner it is) goes while
      // the thread still counts as running, so a wait for it covers this.
      call = nullptr;
      // Past here nothing of the component is touched: it may be gone.
      std::lock_guard done(list->Lock);
      ++list->Serving;
      if (entry->Thread.joinable()) list->Finished.push_back(std::move(entry->Thread));
      list->Running.erase(entry);
      IEPendingLoads::Ended();
      list->Changed.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the caller runs the operation itself.
    --list->NextTurn;
    IEPendingLoads::Ended();
    list->Running.erase(entry);
    return false;
  }
  entry->Id = entry->Thread.get_id();
  return true;
}

void TDudarEzIO::abandonIOThreads() {
  const std::shared_ptr<TIEIOThreadList> list = threadList(false);
  if (!list) return;
  // Freed by a handler on one of its own threads: that thread cannot be
  // joined from itself, nor waited for. Every thread lets go of its handle
  // and ends on its own, those still waiting for their turn without running.
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(list->Lock);
    list->Abandoned = true;
    for (auto& e : list->Running)
      if (e.Thread.joinable()) e.Thread.detach();
    finished = list->TakeFinished();
    list->Changed.notify_all();
  }
  TIEIOThreadList::Join(finished);
}

bool TDudarEzIO::LoadsInBackground() { return backgroundPicture_ && IsIOThreadCaller(); }

bool TDudarEzIO::FinishBackgroundLoad() {
  if (!loadInHostsHands() || IsIOThreadCaller()) return true;
  // The delivery is the host's: another component's thread neither waits for
  // the load nor takes its result (two threads could wait for each other, and
  // the view's handlers would run on that thread), nor works while the host
  // delivers it. Its call is refused.
  if (IEOnIOThread()) return false;
  // The host within a delivery (a step or a handler) has nothing pending.
  // Its result is still queued (kept alive there): delivered now, the queued
  // delivery then finds nothing left to do. The delivery's handlers may start
  // the next load, whose thread then writes what the caller would work on:
  // the caller goes on once none is pending.
  const std::weak_ptr<char> alive = alive_;
  while (backgroundPicture_) {
    WaitForIOThreads(false);
    if (TIEBitmap* const pending = backgroundPicture_) deliverBackgroundLoad(*pending);
    if (alive.expired()) return false;
  }
  return true;
}

bool TDudarEzIO::waitForOwnThreads() {
  if (IsIOThreadCaller()) return true;
  // Another component's thread never waits for ours (two could wait for
  // each other): refused while they work.
  if (IEOnIOThread()) return !runsThreads();
  WaitForIOThreads(false);
  return true;
}

const std::string& TDudarEzIO::GetAbortReason() {
  static const std::string none;
  return waitForOwnThreads() ? AbortReason : none;
}

bool TDudarEzIO::finishPendingLoad() {
  if (IsIOThreadCaller()) return true;
  // Another component's thread never waits for ours (two could wait for
  // each other) nor takes a load's result: its call is refused meanwhile.
  if (IEOnIOThread()) return !runsThreads() && !loadInHostsHands();
  // A delivery's handlers may queue more work: the caller goes on once none
  // is left.
  do {
    WaitForIOThreads(false);
    if (!FinishBackgroundLoad()) return false;
  } while (runsThreads());
  return true;
}

bool TDudarEzIO::QueueLoadOnIOThread(std::function<void()> call) {
  // A load the host starts takes the view's picture as it is once the
  // previous background load has delivered.
  if (!FinishBackgroundLoad()) return true;
  if (!AsyncMode || ownsBitmap_ || IsIOThreadCaller()) return false;
  if (!attachedView_ || !attachedView_->LinkHasParentWindow()) return queueThread(std::move(call));
  // The shown view keeps its picture (a paint during the load shows it);
  // the load reads into one of its own, handed over on the host's thread.
  auto picture = std::make_shared<TIEBitmap>();
  TIEBitmap* const shown = ieBitmap_;
  TBitmap* const shownVcl = vclBitmap_;
  ieBitmap_ = picture.get();
  vclBitmap_ = nullptr;
  backgroundPicture_ = picture.get();
  backgroundHold_ = picture;
  backgroundDpi_ = backgroundUpdate_ = backgroundFinish_ = false;
  backgroundSteps_.clear();
  TIEIOViewLink* const view = attachedView_;
  const std::weak_ptr<char> alive = alive_;
  const bool queued = queueThread([this, call, picture, view, alive] {
    try {
      call();
    } catch (...) {
      if (!alive.expired()) failQueuedCall();
    }
    // Freed by a handler on this thread: nothing is left to deliver to.
    if (alive.expired()) return;
    view->LinkPostCall([this, picture, alive] {
      if (alive.lock()) deliverBackgroundLoad(*picture);
    });
  });
  if (!queued) {
    ieBitmap_ = shown;
    vclBitmap_ = shownVcl;
    backgroundPicture_ = nullptr;
    backgroundHold_.reset();
  } else {
    ++loadsStarted_;
  }
  return queued;
}

// A queued load outlives the call that queued it, and the caller's stream or
// buffer may be gone by the time the thread reads it: the thread reads a copy.
std::shared_ptr<TStream> TDudarEzIO::StreamForQueuedLoad(TStream& stream) {
  if (!AsyncMode || ownsBitmap_ || IsIOThreadCaller()) return nullptr;
  auto copy = std::make_shared<TMemoryStream>();
  try {
    const int64_t pos = stream.Position();
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
      const int64_t n = stream.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
      if (n <= 0) break;
      copy->WriteBuffer(chunk.data(), n);
    }
    stream.SetPosition(pos);
  } catch (const Exception&) {
    // The load then runs on the caller's thread, which reports the failure.
    return nullptr;
  }
  copy->SetPosition(0);
  return copy;
}

void TDudarEzIO::DeferToDelivery(std::function<void()> step) {
  // The list is the loading thread's until the delivery: a caller on any
  // other thread (the host's, mostly) would race its appends. Such a caller
  // is already where a step would run, so the step runs now; an empty one has
  // no picture to hand over outside a load.
  if (!LoadsInBackground()) {
    if (step) step();
    return;
  }
  backgroundSteps_.push_back(std::move(step));
}

void TDudarEzIO::deliverBackgroundLoad(TIEBitmap& picture) {
  if (backgroundPicture_ != &picture) return;
  // Marked before the pending load is cleared: another component's thread
  // finds one or the other until the delivery ends, on every path.
  ++deliveries_;
  backgroundPicture_ = nullptr;
  // The steps and the view's handlers may free this component: after each
  // of them the delivery ends quietly when it is gone.
  const std::weak_ptr<char> alive = alive_;
  struct TDeliveryMark {
    std::atomic<int32_t>& count;
    const std::weak_ptr<char>& alive;
    ~TDeliveryMark() {
      if (!alive.expired()) --count;
    }
  } mark{deliveries_, alive};
  const uint64_t started = loadsStarted_;
  const std::shared_ptr<TIEBitmap> hold = std::move(backgroundHold_);
  // A handler below may start the next load, which resets these for its own.
  const bool dpi = backgroundDpi_, update = backgroundUpdate_, finish = backgroundFinish_;
  // The view's current picture now: handlers may have changed it meanwhile.
  if (!attachedView_) {
    ownNewBitmap();
  } else if (TIEBitmap* b = attachedView_->LinkIEBitmap()) {
    ieBitmap_ = b;
    vclBitmap_ = nullptr;
  }
  // The picture read goes to the view's current picture where a step asks
  // for it (an empty step), else after the steps.
  bool moved = false;
  auto movePicture = [&] {
    if (moved) return;
    moved = true;
    // A step made a later load (pending, delivered within the step, or run
    // at once): the view and the working picture are that load's.
    if (loadsStarted_ != started) return;
    TIEBitmap* into = ieBitmap_;
    if (attachedView_)
      if (TIEBitmap* b = attachedView_->LinkIEBitmap()) into = b;
    ieBitmap_ = into;
    // Another component's queued save may still read the view's picture.
    IEFinishOthersOnPicture(into);
    if (!ownsBitmap_ && into && picture.Width() > 0 && picture.Height() > 0) picture.MoveStorageTo(*into);
  };
  std::vector<std::function<void()>> steps = std::move(backgroundSteps_);
  backgroundSteps_.clear();
  for (auto& step : steps) {
    // A step's view read ends its call when its handlers free this
    // component: here the delivery ends instead.
    try {
      if (step) step();
      else movePicture();
    } catch (const TComponentGone&) {
      if (!alive.expired()) throw;
    }
    if (alive.expired()) return;
  }
  movePicture();
  if (alive.expired()) return;
  // The parameters and the view are the later load's once a step started it.
  if (attachedView_ && loadsStarted_ == started) {
    if (dpi) applyViewDpi(params_.DpiX, params_.DpiY);
    if (alive.expired()) return;
    if (update) updateAttachedView();
    if (alive.expired()) return;
  }
  // The loading thread told the progress hook already; the view hears of
  // the end through its queue, as it would have from that thread.
  if (!finish) return;
  // Held while it runs: the handler may assign another one.
  if (const auto handler = heldHandler(OnFinishWork)) {
    if (attachedView_ && attachedView_->LinkHasParentWindow()) attachedView_->LinkPostMessage(IEM_FINISHWORK, 0);
    else (*handler)(this);
  }
}

void TDudarEzIO::WaitForIOThreads(bool cancel) {
  if (IsIOThreadCaller()) return;
  const std::shared_ptr<TIEIOThreadList> list = threadList(false);
  if (!list) return;
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(list->Lock);
    for (;;) {
      if (cancel) aborting_ = true;
      // A component freed on its own thread: its threads end on their own.
      if (list->Running.empty() || list->Abandoned) break;
      // Woken when a thread ends; meanwhile the cancel request is repeated,
      // as a load clears the flag when it starts.
      list->Changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    finished = list->TakeFinished();
  }
  TIEIOThreadList::Join(finished);
}
