#pragma once
// Background loads other components wait for. A load queued on a thread
// writes a picture (or, into a shown view, delivers to that view on the
// host's thread); a component that works on the same picture or view first
// lets the load end and deliver, so it never reads a half-read picture nor
// has its work replaced by a late delivery.
#include <functional>
#include <vector>

namespace IEPendingLoads {

// Waits for the owner's pending loads that write `picture` or load into
// `view` (either may be null) and delivers them; called on the host's thread.
// With `writersOnly`, waits only for the owner's threads that work straight
// on `picture`: a load that reads into a picture of its own and hands it to
// a shown view on delivery is left to run.
using TFinish = std::function<void(const void* picture, const void* view, bool writersOnly)>;

void Register(const void* owner, TFinish finish);
// Waits until no other thread runs the owner's finish; one running on the
// calling thread (a finish that frees its owner) is not waited for.
void Unregister(const void* owner);
// Lets every registered load that concerns `picture` or `view` end. Does
// nothing on a worker thread.
void FinishFor(const void* picture, const void* view);

// Operations queued on threads: counted so a caller can tell, at no cost,
// that none runs.
void Queued();
void Ended();
bool AnyQueued();
// A thread running queued operations marks itself. It never waits for
// another's: two such threads could each wait for the other.
void MarkWorkerThread();
bool OnWorkerThread();
// Waits for the threads that work straight on any of `pictures` (a view
// about to paint or free them); nothing is delivered. Does nothing on a
// worker thread.
void FinishWritesTo(const std::vector<const void*>& pictures);

}  // namespace IEPendingLoads
