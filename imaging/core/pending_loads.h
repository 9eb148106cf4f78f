#pragma once
// Background loads other components wait for. A load queued on a thread
// writes a picture (or, into a shown view, delivers to that view on the
// host's thread); a component that works on the same picture or view first
// lets the load end and deliver, so it never reads a half-read picture nor
// has its work replaced by a late delivery.
#include <functional>

namespace IEPendingLoads {

// Waits for the owner's pending loads that write `picture` or load into
// `view` (either may be null) and delivers them; called on the host's thread.
using TFinish = std::function<void(const void* picture, const void* view)>;

void Register(const void* owner, TFinish finish);
void Unregister(const void* owner);
// Lets every registered load that concerns `picture` or `view` end.
void FinishFor(const void* picture, const void* view);

}  // namespace IEPendingLoads
