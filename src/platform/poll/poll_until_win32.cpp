// WSAPoll counts whole milliseconds.
#include "poll_until.h"

namespace tovrel2 {

int pollFor(struct pollfd* records, size_t count, double timeoutSecs) {
  return pollOnce(records, count, pollTimeoutMs(timeoutSecs));
}

}  // namespace tovrel2
