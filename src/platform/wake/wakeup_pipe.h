// A self-pipe that wakes a thread blocked in select or poll on its read
// end. Any thread may signal it; a signal never blocks, and signals that
// come before the next drain coalesce. Only the waiting thread drains and
// closes; close waits for signals under way, so that no signal writes to
// a descriptor number that was closed and given to someone else. The
// descriptor numbers stay fixed from open to close, so that a record
// holding the read end stays valid, also across renewInChild.
#ifndef TOVREL2_PLATFORM_WAKEUP_PIPE_H
#define TOVREL2_PLATFORM_WAKEUP_PIPE_H

#include <atomic>

class WakeupPipe {
 public:
  // Both ends non-blocking and closed on exec. False when either fails.
  bool open();
  void close();
  int readFd() const { return readFd_.load(); }

  // Any thread. Does nothing once closed.
  void signal();
  // The waiting thread: reads until the pipe is empty.
  void drain();

  // In a forked child only (async-signal-safe): a fresh pipe takes over
  // the same descriptor numbers, so that the child's wake-ups and the
  // parent's no longer reach each other.
  bool renewInChild();

 private:
  std::atomic<int> readFd_{-1};
  std::atomic<int> writeFd_{-1};
  std::atomic<int> signalling_{0};
};

#endif
