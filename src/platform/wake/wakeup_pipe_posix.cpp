#include "wakeup_pipe.h"

#include <sched.h>
#include <unistd.h>

#include "platform/wake/wake_pipe_posix.h"

using tovrel2::drainWakeBytes;
using tovrel2::openWakePipe;
using tovrel2::setWakeFlags;
using tovrel2::writeWakeByte;

bool WakeupPipe::open() {
  int fds[2];
  if (!openWakePipe(fds)) return false;
  readFd_.store(fds[0]);
  writeFd_.store(fds[1]);
  return true;
}

void WakeupPipe::close() {
  int w = writeFd_.exchange(-1);
  // A signal that loaded the old number finishes its write first.
  while (signalling_.load() != 0) sched_yield();
  int r = readFd_.exchange(-1);
  if (w >= 0) ::close(w);
  if (r >= 0) ::close(r);
}

void WakeupPipe::signal() {
  // Once closed, no signal counts itself in, so close never waits long.
  if (writeFd_.load() < 0) return;
  signalling_.fetch_add(1);
  int fd = writeFd_.load();
  if (fd >= 0) writeWakeByte(fd);
  signalling_.fetch_sub(1);
}

void WakeupPipe::drain() {
  int fd = readFd_.load();
  if (fd >= 0) drainWakeBytes(fd);
}

bool WakeupPipe::renewInChild() {
  // Threads that were signalling in the parent do not exist here.
  signalling_.store(0);
  int r = readFd_.load();
  int w = writeFd_.load();
  if (r < 0 || w < 0) return true;
  int fds[2];
  if (!openWakePipe(fds)) return false;
  // dup2 clears FD_CLOEXEC on the copy.
  bool ok = dup2(fds[0], r) >= 0 && dup2(fds[1], w) >= 0 && setWakeFlags(r) && setWakeFlags(w);
  ::close(fds[0]);
  ::close(fds[1]);
  return ok;
}
