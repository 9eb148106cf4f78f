#pragma once
// Whether the calling thread is one an I/O component runs a queued load or
// save on (any component's).
bool IEOnIOThread();

// Lets other components' queued loads and saves that work straight on
// `picture` end before the caller changes or frees it. Only the host's
// thread waits: an I/O thread waiting for another could wait for itself.
void IEFinishOthersOnPicture(const void* picture);
