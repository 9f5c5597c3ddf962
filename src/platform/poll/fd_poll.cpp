#include "fd_poll.h"

#include <cmath>

namespace tovrel2 {

namespace {

short wantedBits(int want) {
  switch (want) {
    case kPollRead:
      return POLLIN;
    case kPollWrite:
      return POLLOUT;
    case kPollUrgent:
      return POLLPRI;
    default:
      return 0;
  }
}

// End of file reads as readable: a hang-up answers a read at once.
short answered(const struct pollfd& record, short asked) {
  short bits = static_cast<short>(record.revents & asked);
  if ((asked & POLLIN) && (record.revents & POLLHUP)) bits = static_cast<short>(bits | POLLIN);
  return bits;
}

}  // namespace

int readinessCode(const struct pollfd& record, int rc) {
  if (rc < 0) return kPollNA;
  if (record.revents == 0) return 0;
  short asked = static_cast<short>(record.events & (POLLIN | POLLOUT | POLLPRI));
  // A record that asks for nothing counts a report of either, but no
  // hang-up: it asked for no reading.
  if (asked == 0) return (record.revents & (POLLIN | POLLOUT)) != 0 ? 1 : kPollNA;
  return answered(record, asked) != 0 ? 1 : kPollNA;
}

int wantCode(const struct pollfd& record, int want) {
  if (record.revents == 0) return 0;
  if (answered(record, wantedBits(want)) != 0) return 1;
  // Something it asked for besides this one answers: this one does not.
  if (answered(record, record.events) != 0) return 0;
  return kPollNA;
}

bool pollFinal(const struct pollfd& record, long long readable) {
  if (record.revents & (POLLERR | POLLNVAL)) return true;
  if (!(record.revents & POLLHUP)) return false;
  if (!(record.events & POLLIN)) return true;
  // A socket at end of file reads as readable for ever, with nothing in it.
  return readable >= 0 ? readable == 0 : !(record.revents & POLLIN);
}

int pollTimeoutMs(double timeoutSecs) {
  if (!(timeoutSecs > 0)) return 0;
  double ms = std::ceil(timeoutSecs * 1000.0);
  return ms > 2000000000.0 ? 2000000000 : static_cast<int>(ms);
}

}  // namespace tovrel2
