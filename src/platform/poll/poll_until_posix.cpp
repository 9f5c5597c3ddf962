// ppoll where it exists (Linux); plain poll(2) elsewhere.
#if defined(__linux__) && !defined(TOVREL2_PORTABLE)
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <poll.h>
#include <time.h>
#endif

#include <cerrno>

#include "poll_until.h"

namespace tovrel2 {

int pollFor(struct pollfd* records, size_t count, double timeoutSecs) {
#if defined(__linux__) && !defined(TOVREL2_PORTABLE)
  // Negated so that NaN also becomes 0, before the cast to time_t.
  if (!(timeoutSecs > 0)) timeoutSecs = 0;
  if (timeoutSecs > 2000000.0) timeoutSecs = 2000000.0;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(timeoutSecs);
  // 1.25 s leaves tv_sec 1 and nsec 250000000.
  long nsec = static_cast<long>((timeoutSecs - static_cast<double>(ts.tv_sec)) * 1e9);
  // ppoll fails with EINVAL when tv_nsec is outside 0 to 999999999.
  if (nsec > 999999999L) nsec = 999999999L;
  if (nsec < 0) nsec = 0;
  ts.tv_nsec = nsec;
  int rc = ppoll(records, static_cast<nfds_t>(count), &ts, nullptr);
  // After a signal, 0 does not prove that the whole time-out has passed.
  if (rc < 0 && errno == EINTR) return 0;
  return rc;
#else
  return pollOnce(records, count, pollTimeoutMs(timeoutSecs));
#endif
}

}  // namespace tovrel2
