// Which thread is R's main thread: the one that loaded the library.
// Recorded once, on that thread, before any other thread asks; any
// thread may ask afterwards.
#ifndef TOVREL2_DRIVER_MAIN_THREAD_H
#define TOVREL2_DRIVER_MAIN_THREAD_H

namespace tovrel2 {

// Records the calling thread as R's main thread; called while R loads
// the library.
void recordMainThread();
// False before the record, and on every other thread.
bool onMainThread();

}  // namespace tovrel2

#endif
