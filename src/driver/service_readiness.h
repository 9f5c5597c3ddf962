// The descriptor-wait service's poller descriptor, which reports as soon
// as a descriptor the service watches does. R's main thread, where it
// sleeps (a blocked run, the prompt), polls it beside its own wake-up:
// it then wakes with the service thread instead of after it, and stays
// awake a moment for the hand-over, so that readiness reaches it in the
// time of one wake-up instead of two in a row.
//
// The service sets the source once, from any thread; R's main thread
// reads it. The descriptor is valid until R's main thread shuts the
// service down; a forked child reads none until it starts its own.
#ifndef TOVREL2_DRIVER_SERVICE_READINESS_H
#define TOVREL2_DRIVER_SERVICE_READINESS_H

namespace tovrel2 {

struct ServiceReadiness {
  int fd;  // -1: none
  // Changes whenever fd does, also to a new poller under the same number.
  unsigned generation;
};

// `working`: the service thread is between its wake-up and the end of
// that round's hand-over, when a sleeper woken with it waits no longer.
void setServiceReadinessSource(ServiceReadiness (*current)(), bool (*working)());
ServiceReadiness serviceReadiness();
bool serviceWorking();

// After a poll reported the service's descriptor fd: takes that report,
// then waits a moment, until handedOver() or until the service thread
// has ended the round it woke for.
void awaitHandOver(int fd, bool (*handedOver)());

}  // namespace tovrel2

#endif
