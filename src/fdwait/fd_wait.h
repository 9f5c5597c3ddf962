// Descriptor waits: the descriptor-wait service watches a request's
// descriptors until one reports or the time-out passes, then queues a
// delivery on the request's loop, which calls the R or native function
// on R's main thread with one readiness code per descriptor (1, 0, or
// NA).
#ifndef TOVREL2_FDWAIT_FD_WAIT_H
#define TOVREL2_FDWAIT_FD_WAIT_H

#include <cpp11/R.hpp>
#include <vector>

#include "platform/fd_poll.h"

// R's main thread. Returns the wait's handle; dropping it does not
// cancel the wait.
SEXP execTovrel_fd(SEXP callback, const std::vector<int>& readfds, const std::vector<int>& writefds,
                   const std::vector<int>& exceptfds, SEXP timeoutSecs,
                   const std::vector<int>& loopId);

// R's main thread. True when this call kept the function from being
// called.
bool fd_cancel(SEXP handle);

// R's main thread, when the library is unloaded: stops and joins the
// service thread, so that nothing of ours runs on in code that is gone,
// and lets pending waits go uncalled. A later wait starts it again.
void shutdownDescriptorWaits();

extern "C" {
// Any thread. 0 when the wait was started, 1 otherwise; never throws.
int execTovrelFdNative(void (*func)(int* results, void* data), void* data, int num_fds,
                       struct pollfd* fds, double timeoutSecs, int loopId);
}

#endif
