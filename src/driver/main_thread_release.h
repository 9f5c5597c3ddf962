// Objects that hold R values, or may hold the last handle to a loop
// with R callbacks, must be let go on R's main thread. Other threads
// park them here; R's main thread releases them at its next entry into
// the library (a routine, a tick, a wake-up).
#ifndef TOVREL2_DRIVER_MAIN_THREAD_RELEASE_H
#define TOVREL2_DRIVER_MAIN_THREAD_RELEASE_H

#include <memory>

// Any thread. On R's main thread the object is released at once.
void releaseOnMainThread(std::shared_ptr<void> object);

// R's main thread.
void releaseParkedObjects();

#endif
