// Non-blocking, close-on-exec pipes for wake-ups, and the one-byte
// signal and the drain on them. Any thread; nothing here locks.
#ifndef TOVREL2_PLATFORM_WAKE_PIPE_POSIX_H
#define TOVREL2_PLATFORM_WAKE_PIPE_POSIX_H

namespace tovrel2 {

// Makes fd non-blocking and close-on-exec.
bool setWakeFlags(int fd);
// A pipe with both ends so; on failure none is left open.
bool openWakePipe(int fds[2]);
// A full pipe already holds a wake-up, so a write that would block is
// dropped.
void writeWakeByte(int fd);
// Reads until the pipe is empty.
void drainWakeBytes(int fd);

}  // namespace tovrel2

#endif
