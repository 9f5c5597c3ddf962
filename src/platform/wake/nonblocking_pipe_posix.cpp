/*
 * Pipes whose reads and writes return at once, so a byte can serve as a wake-up, and moves of a
 * descriptor across FD_SETSIZE by duplicating it. No state is kept between calls.
 */
#include "nonblocking_pipe_posix.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

namespace tovrel2 {

bool setNonBlockingCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int fdFlags = fcntl(fd, F_GETFD);
  return fdFlags >= 0 && fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) == 0;
}

bool openNonBlockingPipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  if (setNonBlockingCloseOnExec(fds[0]) && setNonBlockingCloseOnExec(fds[1])) return true;
  close(fds[0]);
  close(fds[1]);
  return false;
}

void writeOneByte(int fd) {
  char one = 1;
  while (write(fd, &one, 1) < 0 && errno == EINTR) {
  }
}

void drainPipe(int fd) {
  char buffer[64];
  for (;;) {
    // 100 waiting bytes take two reads, 64 then 36; after exactly 64, the next read ends the loop
    // with EAGAIN, so fd must be non-blocking.
    ssize_t n = read(fd, buffer, sizeof(buffer));
    // Short: the pipe was empty, and a second read would only say so.
    if (n > 0 && static_cast<size_t>(n) < sizeof(buffer)) return;
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

namespace {

bool moveTo(int& fd, int lowest, bool below) {
  // The duplicate shares the open file and so its O_NONBLOCK, but close-on-exec belongs to the
  // number and is asked for anew.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (moved < 0) return false;
  // Asking from 0 still yields a high number when all lower ones are taken; fd then stays as it
  // was.
  if ((moved < FD_SETSIZE) != below) {
    close(moved);
    return false;
  }
  close(fd);
  fd = moved;
  return true;
}

}  // namespace

bool moveBelowSelectLimit(int& fd) { return fd < FD_SETSIZE || moveTo(fd, 0, true); }

void moveAboveSelectLimit(int& fd) {
  // A failed move, as under a descriptor limit of FD_SETSIZE or less, leaves fd usable at its old
  // number.
  if (fd < FD_SETSIZE) moveTo(fd, FD_SETSIZE, false);
}

}  // namespace tovrel2
