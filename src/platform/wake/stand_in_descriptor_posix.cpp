/*
 * Keeps one descriptor number, fd_, fixed while dup2 swaps what it refers to: another descriptor,
 * or an idle pipe. open() must succeed first; before that, and after close(), standFor() returns
 * false and the other calls leave everything as it is.
 */
#include "stand_in_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/wake/nonblocking_pipe_posix.h"

namespace tovrel2 {
namespace {

bool closeOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// dup2 clears close-on-exec on the copy.
bool duplicateOnto(int from, int to) {
  int r;
  do {
    r = dup2(from, to);
  } while (r < 0 && errno == EINTR);
  return r >= 0 && closeOnExec(to);
}

}  // namespace

bool StandInDescriptor::open() {
  if (fd_ >= 0) return true;
  if (!openNonBlockingPipe(nothing_)) return false;
  // Only the stand-in itself goes into R's select() set.
  moveAboveSelectLimit(nothing_[0]);
  moveAboveSelectLimit(nothing_[1]);
  // Takes the lowest free number, so the pipe ends move up first and may free low ones.
  fd_ = fcntl(nothing_[0], F_DUPFD_CLOEXEC, 0);
  if (fd_ >= 0 && moveBelowSelectLimit(fd_)) return true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::close(nothing_[0]);
  ::close(nothing_[1]);
  nothing_[0] = nothing_[1] = -1;
  return false;
}

void StandInDescriptor::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::close(nothing_[0]);
  ::close(nothing_[1]);
  fd_ = -1;
  nothing_[0] = nothing_[1] = -1;
}

bool StandInDescriptor::standFor(int other) {
  if (fd_ < 0) return false;
  if (other >= 0 && duplicateOnto(other, fd_)) return true;
  // The dup2 may have worked and only the flag failed, so fd_ is turned back from `other`.
  standForNothing();
  return false;
}

void StandInDescriptor::standForNothing() {
  if (fd_ >= 0) duplicateOnto(nothing_[0], fd_);
}

void StandInDescriptor::renewInChild() {
  // The parent's duplicate goes; the never-written pipe may stay shared.
  if (fd_ >= 0) duplicateOnto(nothing_[0], fd_);
}

}  // namespace tovrel2
