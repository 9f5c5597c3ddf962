// A poll wake: the sleeping thread polls it itself, beside its other
// descriptors, and any thread can make it readable to cut that poll
// short. No one else holds its descriptors, so their numbers need not
// stay fixed. A non-blocking pipe on POSIX, a loopback datagram socket
// that sends to itself on Windows (WSAPoll takes sockets only); the
// epoll poller keeps its own on an eventfd.
//
// signal() may come from any thread, takes no lock and never blocks;
// signals given before a drain() are taken by it together. The polling
// thread alone calls drain(). Destruction closes only the channel's own
// descriptors. Nothing prints or throws.
#ifndef TOVREL2_PLATFORM_POLL_WAKE_H
#define TOVREL2_PLATFORM_POLL_WAKE_H

#include <memory>

#include "platform/poll/fd_poll.h"

namespace tovrel2 {

class PollWake {
 public:
  virtual ~PollWake() {}
  // The record to poll; it reports readable once signalled.
  virtual struct pollfd record() const = 0;
  virtual void signal() = 0;
  virtual void drain() = 0;
};

// Empty when the platform has no descriptors left for one.
std::unique_ptr<PollWake> createPollWake();

}  // namespace tovrel2

#endif
