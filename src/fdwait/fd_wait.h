// Descriptor waits: the descriptor-wait service watches a request's
// descriptors until one reports or the time-out passes, then queues a
// delivery on the request's loop, which calls the R or native function
// on R's main thread with one readiness code per descriptor (1, 0, or
// NA).
#ifndef TOVREL2_FDWAIT_FD_WAIT_H
#define TOVREL2_FDWAIT_FD_WAIT_H

#include <cpp11/R.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "fdwait/thread_args.h"
#include "platform/poll/fd_poll.h"

namespace tovrel2 {

// R's main thread. Keeps callback for the request, hands the request to
// the service and returns its ticket. Raises "Thread creation failed"
// or "Descriptor-wait service failed to start"; R's allocation may jump
// (tovrel2::unwind_exception).
std::shared_ptr<WaitTicket> startRRequest(std::unique_ptr<ThreadArgs> args, SEXP callback);

// R's main thread: the pending waits and watches of a loop, by id.
// Raises "CallbackRegistry does not exist.".
std::vector<std::shared_ptr<WaitTicket> > pendingTickets(int loopId);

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
uint64_t watchFdNative(void (*func)(int* results, void* data), void (*drop)(void* data), void* data,
                       int64_t fd, int events, int loopId);
}

#endif
