// The one-shot descriptor poll on POSIX poll(2); ppoll where it exists
// (Linux) for a time-out finer than milliseconds.
#if defined(__linux__) && !defined(TOVREL2_PORTABLE)
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <poll.h>
#include <time.h>
#endif

#include "fd_poll.h"

#include <cerrno>

namespace tovrel2 {

struct pollfd pollRecord(int fd, int wants) {
  struct pollfd record;
  record.fd = fd;
  record.events =
      static_cast<short>(((wants & kPollRead) ? POLLIN : 0) | ((wants & kPollWrite) ? POLLOUT : 0) |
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

int pollFor(struct pollfd* records, size_t count, double timeoutSecs) {
#if defined(__linux__) && !defined(TOVREL2_PORTABLE)
  if (!(timeoutSecs > 0)) timeoutSecs = 0;
  if (timeoutSecs > 2000000.0) timeoutSecs = 2000000.0;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(timeoutSecs);
  long nsec = static_cast<long>((timeoutSecs - static_cast<double>(ts.tv_sec)) * 1e9);
  if (nsec > 999999999L) nsec = 999999999L;
  if (nsec < 0) nsec = 0;
  ts.tv_nsec = nsec;
  int rc = ppoll(records, static_cast<nfds_t>(count), &ts, nullptr);
  if (rc < 0 && errno == EINTR) return 0;
  return rc;
#else
  return pollOnce(records, count, pollTimeoutMs(timeoutSecs));
#endif
}

}  // namespace tovrel2
