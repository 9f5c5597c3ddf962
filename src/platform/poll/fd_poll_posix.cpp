// The one-shot descriptor poll on POSIX poll(2).
#include "fd_poll.h"

#include <cerrno>

namespace tovrel2 {

struct pollfd pollRecord(int fd, int wants) {
  struct pollfd record;
  record.fd = fd;
  record.events = static_cast<short>(((wants & kPollRead) ? POLLIN : 0) |
                                     ((wants & kPollWrite) ? POLLOUT : 0) |
                                     ((wants & kPollUrgent) ? POLLPRI : 0));
  record.revents = 0;
  return record;
}

int pollOnce(struct pollfd* records, size_t count, int timeoutMs) {
  int rc = poll(records, static_cast<nfds_t>(count), timeoutMs);
  // A signal is no failure of the descriptors.
  if (rc < 0 && errno == EINTR) return 0;
  return rc;
}

}  // namespace tovrel2
