// A descriptor that one thread polls alongside others, and that any
// thread can make readable to cut that poll short: a non-blocking pipe
// on POSIX, a loopback datagram socket that sends to itself on Windows
// (WSAPoll takes sockets only).
//
// signal() may come from any thread, takes no lock and never blocks;
// signals given before a drain() are taken by it together. The polling
// thread alone calls drain(). Destruction closes only the channel's own
// descriptors. Nothing prints or throws.
#ifndef TOVREL2_PLATFORM_WAKE_CHANNEL_H
#define TOVREL2_PLATFORM_WAKE_CHANNEL_H

#include <memory>

#include "platform/poll/fd_poll.h"

namespace tovrel2 {

class WakeChannel {
 public:
  virtual ~WakeChannel() {}
  // The record to poll; it reports readable once signalled.
  virtual struct pollfd record() const = 0;
  virtual void signal() = 0;
  virtual void drain() = 0;
};

// Empty when the platform has no descriptors left for one.
std::unique_ptr<WakeChannel> createWakeChannel();

}  // namespace tovrel2

#endif
