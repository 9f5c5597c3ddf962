// The portable poller: one poll(2) over every watched descriptor, with
// a non-blocking pipe as its wake-up.
#include "poller.h"

#ifdef TOVREL2_POLLER_POLL_SET

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

namespace tovrel2 {
namespace {

bool closeOnExecNonBlocking(int fd) {
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

class PollSetPoller : public Poller {
 public:
  PollSetPoller(int wakeRead, int wakeWrite) : wakeWrite(wakeWrite) {
    set.push_back(pollRecordFor(wakeRead, POLLIN));
    owners.push_back(wakeRead);
  }
  ~PollSetPoller() override {
    close(owners[0]);
    close(wakeWrite);
  }

  bool watch(PollDescriptor fd, short events) override {
    auto found = index.find(fd);
    size_t i;
    if (found == index.end()) {
      i = set.size();
      index.emplace(fd, i);
      set.push_back(pollRecordFor(fd, events));
      owners.push_back(fd);
    } else {
      i = found->second;
    }
    // A negative descriptor is skipped by poll: that is a disarmed one.
    set[i].fd = fd;
    set[i].events = events;
    return true;
  }

  void forget(PollDescriptor fd) override {
    auto found = index.find(fd);
    if (found == index.end()) return;
    size_t i = found->second, last = set.size() - 1;
    index.erase(found);
    if (i != last) {
      set[i] = set[last];
      owners[i] = owners[last];
      index[owners[i]] = i;
    }
    set.pop_back();
    owners.pop_back();
  }

  bool wait(int timeoutMs, std::vector<PollDescriptor>& ready) override {
    int n = poll(set.data(), static_cast<nfds_t>(set.size()), timeoutMs < 0 ? -1 : timeoutMs);
    if (n < 0) return errno == EINTR;
    if (set[0].revents != 0) {
      char buf[64];
      while (read(owners[0], buf, sizeof(buf)) > 0) {
      }
    }
    for (size_t i = 1; i < set.size(); ++i) {
      if (set[i].fd < 0 || set[i].revents == 0) continue;
      ready.push_back(owners[i]);
      set[i].fd = -1;
    }
    return true;
  }

  void wake() override {
    char byte = 1;
    // A full pipe (EAGAIN) holds a wake-up already.
    while (write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  static struct pollfd pollRecordFor(PollDescriptor fd, short events) {
    struct pollfd record;
    record.fd = fd;
    record.events = events;
    record.revents = 0;
    return record;
  }

  int wakeWrite;
  // set[0] is the wake-up; owners[i] is the descriptor of set[i] even
  // while that record is disarmed.
  std::vector<struct pollfd> set;
  std::vector<PollDescriptor> owners;
  std::unordered_map<PollDescriptor, size_t> index;
};

}  // namespace

std::unique_ptr<Poller> createPollSetPoller() {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  if (!closeOnExecNonBlocking(fds[0]) || !closeOnExecNonBlocking(fds[1])) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  try {
    return std::unique_ptr<Poller>(new PollSetPoller(fds[0], fds[1]));
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
}

}  // namespace tovrel2

#endif
