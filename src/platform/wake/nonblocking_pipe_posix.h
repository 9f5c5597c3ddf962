// The pipe calls under the POSIX wakes and the stand-in's silent pipe,
// not a wake of their own: non-blocking, close-on-exec pipes, a one-byte
// write and a drain. Any thread; nothing here locks.
#ifndef TOVREL2_PLATFORM_NONBLOCKING_PIPE_POSIX_H
#define TOVREL2_PLATFORM_NONBLOCKING_PIPE_POSIX_H

namespace tovrel2 {

// Makes fd non-blocking and close-on-exec.
bool setNonBlockingCloseOnExec(int fd);
// A pipe with both ends so; on failure none is left open.
bool openNonBlockingPipe(int fds[2]);
// A full pipe already holds a wake-up, so a write that would block is
// dropped.
void writeOneByte(int fd);
// Reads until the pipe is empty.
void drainPipe(int fd);

}  // namespace tovrel2

#endif
