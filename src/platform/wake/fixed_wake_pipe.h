// A fixed wake pipe: a self-pipe whose read end another loop polls (R's
// input handler holds it), so its descriptor numbers stay fixed from
// open to close, also across renewInChild, and the read end's is below
// FD_SETSIZE, as R's select() needs. Any thread may signal it; a
// signal never blocks, and signals that come before the next drain
// coalesce. Only the waiting thread drains and closes; close waits for
// signals under way, so that no signal writes to a descriptor number
// that was closed and given to someone else.
#ifndef TOVREL2_PLATFORM_FIXED_WAKE_PIPE_H
#define TOVREL2_PLATFORM_FIXED_WAKE_PIPE_H

#include <atomic>

namespace tovrel2 {

class FixedWakePipe {
 public:
  // Both ends non-blocking and closed on exec. False when either fails,
  // or when no number below FD_SETSIZE is free for the read end.
  bool open();
  void close();
  int readFd() const { return readFd_.load(); }

  // Any thread. Does nothing once closed.
  void signal();
  // The waiting thread: reads until the pipe is empty.
  void drain();
  // The same, without the read when no signal came since the last drain.
  void drainIfSignalled();

  // In a forked child only (async-signal-safe): a fresh pipe takes over
  // the same descriptor numbers, so that the child's wake-ups and the
  // parent's no longer reach each other.
  bool renewInChild();

 private:
  std::atomic<int> readFd_{-1};
  std::atomic<int> writeFd_{-1};
  std::atomic<int> signalling_{0};
  // Set after each write, cleared before each read: a byte left in the
  // pipe always has it set.
  std::atomic<bool> written_{false};
};

}  // namespace tovrel2

#endif
