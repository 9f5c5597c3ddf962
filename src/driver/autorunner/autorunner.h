// The autorunner runs loop 0 and its descendants by themselves while R
// idles at its top-level prompt. It wakes R only when something is due:
// at the earliest due time, at most once per tick while something stays
// due, and when another thread asks. A wake that finds R busy runs
// nothing; the callbacks run within about one tick of R's return to its
// prompt. Only R's main thread runs callbacks or touches R.
#ifndef TOVREL2_DRIVER_AUTORUNNER_H
#define TOVREL2_DRIVER_AUTORUNNER_H

#include "platform/time/timestamp.h"

namespace tovrel2 {

// R's main thread. Sets up its wake-ups and the tick; raises an
// R error (and stays uninitialised) when that fails. Where no
// descriptor below FD_SETSIZE is free for R's input handler, it stays
// off for good instead, with one R warning.
void ensureAutorunnerInitialized();

// R's main thread, after something due at `due` was scheduled: the tick
// comes by then (an earlier callback moves it forward), without waking R
// before. Also sets the autorunner up again after the library was
// reloaded.
void armAutorunner(const Timestamp& due);

// Any thread: as armAutorunner, by waking R's main thread. Returns at
// once; does nothing before the autorunner exists.
void armAutorunnerFromAnyThread();

// Any thread, after the descriptor-wait service published a new
// readiness descriptor: where R idles at its prompt, it sleeps on that
// one from now on (on R's main thread at once, elsewhere by a wake).
void followServiceReadiness();

// R's main thread, when the library is unloaded: removes everything the
// autorunner registered with R, closes its descriptors and joins its
// thread, so that nothing calls into the library afterwards.
void shutdownAutorunner();

// R's main thread, when the library is loaded again after an unload (its
// state stays resident): registers with R anew. Does nothing on the
// first load; a failure leaves it to the next scheduling.
void reviveAutorunner();

}  // namespace tovrel2

#endif
