// Descriptor waits: the descriptor-wait service watches a request's
// descriptors until one reports or the time-out passes, then queues a
// delivery on the request's loop, which calls the R or native function
// on R's main thread with one readiness code per descriptor (1, 0, or
// NA).
#ifndef TOVREL2_FDWAIT_FD_WAIT_H
#define TOVREL2_FDWAIT_FD_WAIT_H

#include <cpp11/R.hpp>
#include <cstdint>
#include <vector>

#include "platform/poll/fd_poll.h"

namespace tovrel2 {

// R's main thread. Returns the wait's handle; dropping it does not
// cancel the wait. names, when not R NULL, names the readiness codes.
SEXP execTovrel_fd(SEXP callback, const std::vector<int>& readfds, const std::vector<int>& writefds,
                   const std::vector<int>& exceptfds, SEXP timeoutSecs,
                   const std::vector<int>& loopId, SEXP names = R_NilValue);

// R's main thread. Watches fd for events (PollWants bits) until
// cancelled; returns the same kind of handle.
SEXP watch_fd(SEXP callback, int fd, int events, int loopId);

// R's main thread. True when from now on the function is never called.
bool fd_cancel(SEXP handle);

// R's main thread: the pending waits and watches of a loop, as a list of
// "id", "kind", "fds" (descriptors with r, w or x), "timeout" (seconds
// left; Inf for a watch or no limit).
SEXP list_waits_(int loopId);

// R's main thread, when the library is unloaded: stops and joins the
// service thread, so that nothing of ours runs on in code that is gone,
// and lets pending waits go uncalled. A later wait starts it again.
void shutdownDescriptorWaits();

}  // namespace tovrel2

extern "C" {
// Any thread. 0 when the wait was started, 1 otherwise; never throws.
int execTovrelFdNative(void (*func)(int* results, void* data), void* data, int num_fds,
                       struct pollfd* fds, double timeoutSecs, int loopId);
// Any thread: as above with a drop function; the wait's id, or 0 when it
// did not start. Cancelled by id with cancelTovrelNative.
uint64_t execTovrelFdNativeDrop(void (*func)(int* results, void* data), void (*drop)(void* data),
                                void* data, int num_fds, struct pollfd* fds, double timeoutSecs,
                                int loopId);
// Any thread: watches one descriptor for poll events until cancelled;
// its id, or 0.
uint64_t watchFdNative(void (*func)(int* results, void* data), void (*drop)(void* data),
                       void* data, int64_t fd, int events, int loopId);
}

#endif
