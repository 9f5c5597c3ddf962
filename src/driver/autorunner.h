// The autorunner runs loop 0 by itself while R idles at its prompt: a
// 10 ms tick on R's main thread, started by every scheduling and stopped
// by a tick at top level that finds loop 0 idle.
#ifndef TOVREL2_DRIVER_AUTORUNNER_H
#define TOVREL2_DRIVER_AUTORUNNER_H

// R's main thread. Sets up the tick and the wake-up channel; raises an
// R error (and stays uninitialised) when that fails.
void ensureAutorunnerInitialized();

// R's main thread: (re)starts the tick.
void armAutorunner();

// Any thread: starts the tick directly on R's main thread, or wakes R's
// main thread to start it. Returns at once; does nothing before the
// autorunner exists.
void armAutorunnerFromAnyThread();

// R's main thread, when the library is unloaded: R must not call into
// code that is gone.
void shutdownAutorunner();

#endif
