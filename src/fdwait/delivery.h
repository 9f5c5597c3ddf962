// The end of a descriptor wait: its hand-over to the loop it delivers
// to, and the delivery that calls its function there.
#ifndef TOVREL2_FDWAIT_DELIVERY_H
#define TOVREL2_FDWAIT_DELIVERY_H

#include <memory>

#include "fdwait/thread_args.h"

namespace tovrel2 {

// Owns a request from any thread: whichever holder lets go last, the
// request is destroyed on R's main thread when it holds an R function,
// and by that holder when it is a native one.
std::shared_ptr<ThreadArgs> sharedRequest(std::unique_ptr<ThreadArgs> args);

// Any thread, without the table lock. Queues the delivery on the loop
// that has the request's id now, waking R's main thread; a cancelled
// request, or one whose loop is gone, is let go uncalled instead.
void handOver(std::shared_ptr<ThreadArgs> args);

// R's main thread, as a due callback of the loop: calls the function
// unless the request was cancelled, then lowers the loop's wait count.
void fd_deliver_result(const std::shared_ptr<ThreadArgs>& args);

}  // namespace tovrel2

#endif
