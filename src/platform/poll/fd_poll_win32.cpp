// The one-shot descriptor poll on WSAPoll.
#include <winsock2.h>

#include "fd_poll.h"

#include <climits>
#include <unordered_map>
#include <vector>

static_assert(sizeof(struct pollfd) == 16 && sizeof(SOCKET) == 8,
              "the record must keep the WSAPOLLFD layout");

namespace tovrel2 {

namespace {

// Reported to every record of a socket, whatever the record asked for.
const short kAlwaysReported = POLLERR | POLLHUP | POLLNVAL;

int rawPoll(struct pollfd* records, size_t count, int timeoutMs) {
  // Whoever made the sockets started Winsock; this covers callers that
  // pass none, or only invalid ones. Never cleaned up: others may share it.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  if (count > ULONG_MAX) return -1;
  return WSAPoll(records, static_cast<ULONG>(count), timeoutMs);
}

bool mayRepeatASocket(const struct pollfd* records, size_t count) {
  if (count > 16) return true;  // not worth the quadratic look
  for (size_t i = 1; i < count; ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (records[i].fd == records[j].fd) return true;
    }
  }
  return false;
}

// A socket listed in several records (read and write wanted apart) is
// reported in one of them only by some WSAPoll implementations; each
// socket is polled once for all that its records ask, and each record
// then gets its share of the report.
int pollEachSocketOnce(struct pollfd* records, size_t count, int timeoutMs) {
  std::vector<struct pollfd> sockets;
  std::vector<size_t> slot(count);
  std::unordered_map<SOCKET, size_t> index;
  for (size_t i = 0; i < count; ++i) {
    auto found = index.emplace(records[i].fd, sockets.size());
    if (found.second) {
      struct pollfd socketRecord = {records[i].fd, 0, 0};
      sockets.push_back(socketRecord);
    }
    slot[i] = found.first->second;
    sockets[slot[i]].events = static_cast<short>(sockets[slot[i]].events | records[i].events);
  }
  int rc = rawPoll(sockets.data(), sockets.size(), timeoutMs);
  for (size_t i = 0; i < count; ++i) {
    records[i].revents =
        static_cast<short>(sockets[slot[i]].revents & (records[i].events | kAlwaysReported));
  }
  return rc;
}

}  // namespace

struct pollfd pollRecord(int fd, int wants) {
  struct pollfd record;
  // Sign-extended first: -1 becomes INVALID_SOCKET.
  record.fd = static_cast<SOCKET>(static_cast<intptr_t>(fd));
  // WSAPoll refuses POLLPRI: urgent data is not asked for here.
  record.events =
      static_cast<short>(((wants & kPollRead) ? POLLIN : 0) | ((wants & kPollWrite) ? POLLOUT : 0));
  record.revents = 0;
  return record;
}

int pollOnce(struct pollfd* records, size_t count, int timeoutMs) {
  int rc;
  if (mayRepeatASocket(records, count)) {
    try {
      rc = pollEachSocketOnce(records, count, timeoutMs);
    } catch (...) {
      return -1;  // no memory for the merged set
    }
  } else {
    rc = rawPoll(records, count, timeoutMs);
  }
  if (rc < 0) return rc;
  // Counted here, not taken from WSAPoll: some implementations flag an
  // invalid socket among valid ones yet return 0, and a merged set
  // counts sockets, not records.
  int reporting = 0;
  for (size_t i = 0; i < count; ++i) {
    if (records[i].revents != 0) ++reporting;
  }
  return reporting;
}

// WSAPoll counts whole milliseconds.
int pollFor(struct pollfd* records, size_t count, double timeoutSecs) {
  return pollOnce(records, count, pollTimeoutMs(timeoutSecs));
}

}  // namespace tovrel2
