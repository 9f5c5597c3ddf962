// The descriptor-wait operations behind the R routines, and the R
// handle of a wait. R's main thread only; the service's own lock is
// taken inside. Failures leave as C++ exceptions (R errors and jumps as
// tovrel2::unwind_exception), which the routine boundary turns into R
// errors.
#ifndef TOVREL2_RBINDING_FD_ROUTINES_H
#define TOVREL2_RBINDING_FD_ROUTINES_H

#include <cpp11/R.hpp>

#include <vector>

namespace tovrel2 {

// Returns the wait's handle; dropping it does not cancel the wait.
// names, when not R NULL, names the readiness codes.
SEXP execTovrel_fd(SEXP callback, const std::vector<int>& readfds, const std::vector<int>& writefds,
                   const std::vector<int>& exceptfds, SEXP timeoutSecs,
                   const std::vector<int>& loopId, SEXP names = R_NilValue);
// The same with the time-out and the loop already read.
SEXP execTovrel_fd(SEXP callback, const std::vector<int>& readfds, const std::vector<int>& writefds,
                   const std::vector<int>& exceptfds, double timeout, int loopId,
                   SEXP names = R_NilValue);

// Watches fd for events (PollWants bits) until cancelled; returns the
// same kind of handle.
// onEnd: R NULL, or a function queued on the watch's loop once the watch
// has ended, however it ended.
SEXP watch_fd(SEXP callback, int fd, int events, int loopId, SEXP onEnd);
// While the library unloads, ended watches' on_end functions are let go
// without a call.
void endRWatchesQuietly(bool quiet);

// True when from now on the function is never called. Raises for
// anything but a live handle of ours.
bool fd_cancel(SEXP handle);

// The pending waits and watches of a loop, as a list of "id", "kind",
// "fds" (descriptors with r, w or x), "timeout" (seconds left; Inf for a
// watch or no limit).
SEXP list_waits_(int loopId);

}  // namespace tovrel2

#endif
