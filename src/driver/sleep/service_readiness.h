// The descriptor-wait service's poller descriptor, which reports as soon
// as a descriptor the service watches does. R's main thread, where it
// sleeps (a blocked run, the prompt), polls it beside its own wake-up:
// it then wakes with the service thread instead of after it, checks the
// reported descriptors' waits and hands over what ended itself, so that
// readiness reaches it in the time of one wake-up instead of two in a
// row. When the service is first to them, R's main thread stays awake a
// moment for its hand-over instead.
//
// The service sets the source once, from any thread; R's main thread
// reads it. The descriptor is valid until R's main thread shuts the
// service down; a forked child reads none until it starts its own.
#ifndef TOVREL2_DRIVER_SERVICE_READINESS_H
#define TOVREL2_DRIVER_SERVICE_READINESS_H

#include <cstddef>
#include <vector>

#include "platform/poll/poller.h"

namespace tovrel2 {

struct ServiceReadiness {
  int fd;  // -1: none
  // Changes whenever fd does, also to a new poller under the same number.
  unsigned generation;
};

// `working`: the service thread is between its wake-up and the end of
// that round's hand-over, when a sleeper woken with it waits no longer.
// `takeOver`: R's main thread takes the readiness descriptor's reports
// (into `reported`, scratch), checks the reported descriptors' waits
// itself and hands over what ended; returns how many, 0 when the
// service is at that work already.
typedef size_t (*TakeOverReports)(int readinessFd, std::vector<PollReport>& reported);
void setServiceReadinessSource(ServiceReadiness (*current)(), bool (*working)(),
                               TakeOverReports takeOver);
ServiceReadiness serviceReadiness();
bool serviceWorking();

// R's main thread, around a sleep whose poll holds the descriptor: the
// service, woken by the same reports, leaves them to this thread for a
// moment.
void sleepOnReadiness(bool asleep);

// R's main thread, after a poll reported the service's descriptor fd:
// takes that report, then checks and hands over the waits it tells of.
// True when it handed something over.
bool takeReadiness(int fd);

// R's main thread, when takeReadiness() found the service first: waits
// a moment, until handedOver() or until the service thread has ended
// the round it woke for.
void awaitHandOver(bool (*handedOver)());

// The service thread, woken with reports, before it takes its work
// lock: returns once R's main thread neither sleeps on them nor takes
// them, or after a moment. Its unlock then wakes no one.
void yieldToMainThread();

}  // namespace tovrel2

#endif
