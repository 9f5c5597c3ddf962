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

// A descriptor R's input handler holds goes into R's select() set, which
// aborts the process on a number of FD_SETSIZE or more. Moves fd to the
// lowest free number when it is that high; false (fd left as it was)
// when no lower one is free.
bool moveBelowSelectLimit(int& fd);
// For the descriptors R never selects on: moves fd above the select
// limit where the process may have one there, so that the numbers
// below stay free for those it does.
void moveAboveSelectLimit(int& fd);

}  // namespace tovrel2

#endif
