/*
 * Codes a record from its revents alone; POLLIN with POLLHUP gives 1.
 */
#include "fd_poll.h"

namespace tovrel2 {

int readinessCode(const struct pollfd& record, int rc) {
  if (rc < 0) return kPollNA;
  if (record.revents == 0) return 0;
  return (record.revents & (POLLIN | POLLOUT)) ? 1 : kPollNA;
}

}  // namespace tovrel2
