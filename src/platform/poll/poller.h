// A set of descriptors that one thread sleeps on, and a wake-up that any
// thread may give it: what the descriptor-wait service asks of the
// platform. Backends: epoll on Linux, and everywhere a poll set over
// the platform's poll call (fd_poll.h: poll(2), or WSAPoll with a
// wake-up socket on Windows).
//
// Every watched descriptor is one-shot: once wait() has reported it, it
// is not reported again until watch() arms it anew. The owning thread
// alone calls wait; watch and forget come from one thread at a time,
// the owner or, where there is a readiness descriptor, another that
// holds the owner's lock while the owner waits. wake() may come from any
// thread, takes no lock and never blocks. Destruction only closes the poller's
// own descriptors, so a forked child may destroy its inherited copy
// without changing the parent's set. Nothing prints; only running out
// of memory throws.
#ifndef TOVREL2_PLATFORM_POLLER_H
#define TOVREL2_PLATFORM_POLLER_H

#include <memory>
#include <vector>

#include "platform/poll/descriptor_probe.h"
#include "platform/poll/fd_poll_record.h"

// epoll where there is one; TOVREL2_PORTABLE builds the poll set alone.
#if defined(__linux__) && !defined(TOVREL2_PORTABLE)
#define TOVREL2_POLLER_EPOLL 1
#endif

namespace tovrel2 {

// A descriptor that reported, with what it reported: the bits the
// platform's poll call would set for the conditions it was armed for,
// at the moment the report was taken.
// `tag` is the one its arming gave (never 0, which stands for any): a
// report of a registration that a closed descriptor left behind carries
// an old one.
struct PollReport {
  PollDescriptor fd;
  short revents;
  uint32_t tag;
};

class Poller {
 public:
  virtual ~Poller() {}

  // Watches fd for events (POLLIN, POLLOUT and POLLPRI bits; 0 asks for
  // errors and hang-ups only), replacing what it watched for before, in
  // place, and arms it; its reports carry tag. False when the platform
  // cannot watch it (an invalid descriptor, a regular file); it is then
  // not watched.
  virtual bool watch(PollDescriptor fd, short events, uint32_t tag) = 0;
  // Stops watching fd; a descriptor already closed is forgotten too.
  virtual void forget(PollDescriptor fd) = 0;
  // Sleeps up to timeoutMs (negative: no limit) until an armed
  // descriptor reports or wake() is called, and appends each report to
  // ready. A wake-up is consumed and not reported. False when the wait
  // itself failed.
  virtual bool wait(int timeoutMs, std::vector<PollReport>& ready) = 0;
  // The same sleep on the wake-up alone, while another thread owns the
  // reports (through the readiness descriptor): they stay where they
  // are for the next wait().
  virtual bool waitForWake(int timeoutMs) = 0;
  // Any thread: ends the current wait, or the next one, early.
  virtual void wake() = 0;
  // A descriptor for another thread to poll, or -1 where the backend has
  // none. It reports readable once an armed descriptor reports, whether
  // wait() has taken that report or not, and stays so until
  // consumeReadiness() takes it: a poller woken with wait()'s thread
  // never misses it. Wake-ups do not reach it.
  virtual int readinessDescriptor() const { return -1; }
};

// Any thread: takes what a readiness descriptor reports, so that it
// reports again only for descriptors armed anew, and appends each
// report to `reported`.
#ifdef TOVREL2_POLLER_EPOLL
void consumeReadiness(int readinessFd, std::vector<PollReport>& reported);
#else
inline void consumeReadiness(int, std::vector<PollReport>&) {}
#endif

#ifdef TOVREL2_POLLER_EPOLL
std::unique_ptr<Poller> createEpollPoller();
#endif
// Over the platform's poll call and a PollWake: every platform.
std::unique_ptr<Poller> createPollSetPoller();

// The platform's backend; empty when it cannot be made (no descriptors
// left).
inline std::unique_ptr<Poller> createPoller() {
#ifdef TOVREL2_POLLER_EPOLL
  return createEpollPoller();
#else
  return createPollSetPoller();
#endif
}

}  // namespace tovrel2

#endif
