// The poller on Linux epoll, with an eventfd as its poll wake. A second
// epoll set mirrors the armed descriptors for the readiness descriptor:
// its reports stay until their poller takes them, where the first set's
// vanish as soon as wait() has them.
#include "poller.h"

#ifdef TOVREL2_POLLER_EPOLL

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tovrel2 {
namespace {

// Marks the wake-up in epoll's data: no arming gives this tag.
const uint64_t kWakeKey = ~static_cast<uint64_t>(0);
const int kBatch = 256;

static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLPRI == POLLPRI &&
                  EPOLLERR == POLLERR && EPOLLHUP == POLLHUP,
              "epoll's condition bits are poll's");

PollReport reportOf(const epoll_event& event) {
  const uint32_t bits = EPOLLIN | EPOLLOUT | EPOLLPRI | EPOLLERR | EPOLLHUP;
  return PollReport{static_cast<PollDescriptor>(event.data.u64 & 0xffffffffu),
                    static_cast<short>(event.events & bits),
                    static_cast<uint32_t>(event.data.u64 >> 32)};
}

class EpollPoller : public Poller {
 public:
  EpollPoller(int epfd, int wakefd, int mirrorfd)
      : epfd(epfd), wakefd(wakefd), mirrorfd(mirrorfd) {}
  ~EpollPoller() override {
    close(wakefd);
    close(epfd);
    close(mirrorfd);
  }

  bool watch(PollDescriptor fd, short events, uint32_t tag) override {
    epoll_event ev = {};
    // One-shot, so that a descriptor whose closing epoll never sees (a
    // copy lives on elsewhere) cannot keep reporting after we let go.
    ev.events = EPOLLONESHOT | ((events & POLLIN) ? EPOLLIN : 0u) |
                ((events & POLLOUT) ? EPOLLOUT : 0u) | ((events & POLLPRI) ? EPOLLPRI : 0u);
    ev.data.u64 = (static_cast<uint64_t>(tag) << 32) | static_cast<uint32_t>(fd);
    if (!arm(epfd, fd, ev)) return false;
    // Without its mirror, the descriptor's readiness comes through the
    // service alone. Added second, the mirror is told first (a
    // descriptor tells its newest watchers first): a thread asleep on it
    // wakes without waiting for the service's own wake-up.
    arm(mirrorfd, fd, ev);
    return true;
  }

  void forget(PollDescriptor fd) override {
    epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
    epoll_ctl(mirrorfd, EPOLL_CTL_DEL, fd, nullptr);
  }

  bool wait(int timeoutMs, std::vector<PollReport>& ready) override {
    epoll_event events[kBatch];
    int n = epoll_wait(epfd, events, kBatch, timeoutMs);
    if (n < 0) return errno == EINTR;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeKey) {
        uint64_t count;
        while (read(wakefd, &count, sizeof(count)) > 0) {
        }
      } else {
        ready.push_back(reportOf(events[i]));
      }
    }
    return true;
  }

  bool waitForWake(int timeoutMs) override {
    struct pollfd record = {wakefd, POLLIN, 0};
    int n = poll(&record, 1, timeoutMs);
    if (n < 0) return errno == EINTR;
    uint64_t count;
    if (n > 0) {
      while (read(wakefd, &count, sizeof(count)) > 0) {
      }
    }
    return true;
  }

  int readinessDescriptor() const override { return mirrorfd; }

  void wake() override {
    uint64_t one = 1;
    // A full counter (EAGAIN) is a wake-up already given.
    while (write(wakefd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
  }

 private:
  // In place when it is registered already: a watch armed again after
  // each report costs one call per set.
  static bool arm(int set, PollDescriptor fd, epoll_event ev) {
    if (epoll_ctl(set, EPOLL_CTL_MOD, fd, &ev) == 0) return true;
    if (errno != ENOENT) return false;
    return epoll_ctl(set, EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  int epfd;
  int wakefd;
  int mirrorfd;
};

}  // namespace

std::unique_ptr<Poller> createEpollPoller() {
  int epfd = epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) return nullptr;
  int wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakefd < 0) {
    close(epfd);
    return nullptr;
  }
  epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  int mirrorfd = epoll_create1(EPOLL_CLOEXEC);
  if (mirrorfd < 0 || epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev) != 0) {
    if (mirrorfd >= 0) close(mirrorfd);
    close(wakefd);
    close(epfd);
    return nullptr;
  }
  return std::unique_ptr<Poller>(new EpollPoller(epfd, wakefd, mirrorfd));
}

void consumeReadiness(int readinessFd, std::vector<PollReport>& reported) {
  // One-shot: each report taken disarms its descriptor in the mirror.
  epoll_event events[kBatch];
  int n;
  do {
    n = epoll_wait(readinessFd, events, kBatch, 0);
    for (int i = 0; i < n; ++i) reported.push_back(reportOf(events[i]));
  } while (n == kBatch);
}

}  // namespace tovrel2

#endif
