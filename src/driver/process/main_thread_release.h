// Objects that hold R values, or may hold the last handle to a loop
// with R callbacks, must be let go on R's main thread. Other threads
// park them here; R's main thread releases them at its next entry into
// the library (a routine, a tick, a wake-up).
#ifndef TOVREL2_DRIVER_MAIN_THREAD_RELEASE_H
#define TOVREL2_DRIVER_MAIN_THREAD_RELEASE_H

#include <memory>

#include "driver/process/fork_protocol.h"

namespace tovrel2 {

// Any thread. On R's main thread the object is released at once.
void releaseOnMainThread(std::shared_ptr<void> object);

// Any thread, for objects whose release runs client code that must not
// run under the table lock, where they may be let go: parked on R's main
// thread too. The routine boundary releases what is parked when a
// routine ends and the tick after it ran the loops, both with the lock
// free; other threads wake R's main thread as above.
void releaseAfterUnlock(std::shared_ptr<void> object);

// R's main thread.
void releaseParkedObjects();

// Its steps around fork(): the parent holds the park lock across it, so
// that the child finds the parked list whole; the child forgets what the
// parent parked (its drop functions are the parent's) and gets a fresh
// lock.
ForkSteps parkedForkSteps();

}  // namespace tovrel2

#endif
