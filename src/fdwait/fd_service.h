// The descriptor-wait service: one thread that sleeps on every pending
// wait at once (the platform's poller), with the waits' time-outs in a
// time-ordered set. New waits and cancels reach it through an inbox and
// the poller's wake-up. When a descriptor reports, each wait that holds
// it polls its own records once without waiting, so that it gets the
// codes its own poll would give (a wait of that one record may take the
// report itself, when it is no older than the wait); a wait that ends is
// queued on its loop at once, which wakes R's main thread. Each round of
// reports has one owner, decided before it (driver/sleep/main_sleep.h):
// while R's main thread sleeps on the readiness descriptor, it takes the
// reports and does the round under the same work lock, and the service
// thread sleeps on its wake-up and time-outs alone.
//
// The service starts with its first wait, and again after a shutdown or
// in a forked child, which never sees the parent's waits, descriptors or
// thread. Requesting threads take only the lock of the inbox, never one
// that the service holds while it works.
#ifndef TOVREL2_FDWAIT_FD_SERVICE_H
#define TOVREL2_FDWAIT_FD_SERVICE_H

#include <memory>

#include "fdwait/thread_args.h"

namespace tovrel2 {

enum class FdStart { started, noThread, noPoller };

// Any thread. Hands the request over and empties args; on failure args
// is left as it was.
FdStart startFdWait(std::unique_ptr<ThreadArgs>& args);

// Any thread: the wait of this ticket lets go of its descriptors and its
// time-out at once, if the ticket is over by then. Never throws.
void stopFdWait(std::shared_ptr<WaitTicket> ticket);

// Any thread: a watch whose delivery has run is watched again, from
// resumeAt on (a time past: at once).
void rearmFdWatch(std::shared_ptr<WaitTicket> ticket, const Timestamp& resumeAt);

// R's main thread, when the library is unloaded, with no lock held:
// ends every wait and watch uncalled, their queued deliveries too, and
// runs the clients' drops; then stops the service as stopDescriptorService does.
void shutdownDescriptorWaits();

// R's main thread: stops and joins the service thread, so that nothing
// of ours runs on in code that is gone, and lets the waits it still
// holds go uncalled. A later wait starts it again.
void stopDescriptorService();

}  // namespace tovrel2

#endif
