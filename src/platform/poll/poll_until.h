// One poll over a set of descriptor records whose time-out is kept to
// the microsecond where the platform allows it (ppoll on Linux), and is
// otherwise rounded up to whole milliseconds: a wait that ends early
// would have its caller poll again and again until the time is due.
//
// Any thread; no lock; nothing throws or prints.
#ifndef TOVREL2_PLATFORM_POLL_UNTIL_H
#define TOVREL2_PLATFORM_POLL_UNTIL_H

#include <cstddef>

#include "platform/poll/fd_poll.h"

namespace tovrel2 {

// As pollOnce, waiting up to timeoutSecs (at most about 24 days; 0 or
// less: not at all).
int pollFor(struct pollfd* records, size_t count, double timeoutSecs);

// The whole milliseconds a time-out of timeoutSecs is rounded up to.
int pollTimeoutMs(double timeoutSecs);

}  // namespace tovrel2

#endif
