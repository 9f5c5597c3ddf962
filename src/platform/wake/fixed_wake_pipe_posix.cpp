#include "fixed_wake_pipe.h"

#include <sched.h>
#include <unistd.h>

#include "platform/wake/nonblocking_pipe_posix.h"

namespace tovrel2 {

bool FixedWakePipe::open() {
  int fds[2];
  if (!openNonBlockingPipe(fds)) return false;
  // R selects on the read end alone.
  moveAboveSelectLimit(fds[1]);
  if (!moveBelowSelectLimit(fds[0])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  readFd_.store(fds[0]);
  writeFd_.store(fds[1]);
  return true;
}

void FixedWakePipe::close() {
  int w = writeFd_.exchange(-1);
  // A signal that loaded the old number finishes its write first.
  while (signalling_.load() != 0) sched_yield();
  int r = readFd_.exchange(-1);
  if (w >= 0) ::close(w);
  if (r >= 0) ::close(r);
}

void FixedWakePipe::signal() {
  // Once closed, no signal counts itself in, so close never waits long.
  if (writeFd_.load() < 0) return;
  signalling_.fetch_add(1);
  int fd = writeFd_.load();
  if (fd >= 0) writeOneByte(fd);
  written_.store(true);
  signalling_.fetch_sub(1);
}

void FixedWakePipe::drain() {
  written_.store(false);
  int fd = readFd_.load();
  if (fd >= 0) drainPipe(fd);
}

void FixedWakePipe::drainIfSignalled() {
  if (written_.load()) drain();
}

bool FixedWakePipe::renewInChild() {
  // Threads that were signalling in the parent do not exist here.
  signalling_.store(0);
  written_.store(false);
  int r = readFd_.load();
  int w = writeFd_.load();
  if (r < 0 || w < 0) return true;
  int fds[2];
  if (!openNonBlockingPipe(fds)) return false;
  // dup2 clears FD_CLOEXEC on the copy.
  bool ok = dup2(fds[0], r) >= 0 && dup2(fds[1], w) >= 0 && setNonBlockingCloseOnExec(r) &&
            setNonBlockingCloseOnExec(w);
  ::close(fds[0]);
  ::close(fds[1]);
  return ok;
}

}  // namespace tovrel2
