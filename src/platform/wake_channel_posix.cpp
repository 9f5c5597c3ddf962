// The wake-up channel on a non-blocking pipe.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "wake_channel.h"

namespace tovrel2 {
namespace {

// Both settings must succeed: close-on-exec keeps the pipe out of programs started by exec, and
// O_NONBLOCK lets signal() and drain() return at once.
bool closeOnExecNonBlocking(int fd) {
  return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
         fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

class PipeChannel : public WakeChannel {
 public:
  PipeChannel(int readEnd, int writeEnd) : readEnd(readEnd), writeEnd(writeEnd) {}
  ~PipeChannel() override {
    close(readEnd);
    close(writeEnd);
  }
  struct pollfd record() const override {
    return pollRecord(readEnd, kPollRead);
  }
  void signal() override {
    char byte = 1;
    // A full pipe (EAGAIN) holds a signal already.
    while (write(writeEnd, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  void drain() override {
    char buf[64];
    // The read that finds the pipe empty fails with EAGAIN and ends the loop; on a blocking
    // descriptor it would wait there for the next signal.
    while (read(readEnd, buf, sizeof(buf)) > 0) {
    }
  }

 private:
  int readEnd;
  int writeEnd;
};

}  // namespace

std::unique_ptr<WakeChannel> createWakeChannel() {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  // A failed flag call and a failed allocation both fall through to the two closes, so no end
  // stays open when the result is empty.
  if (closeOnExecNonBlocking(fds[0]) && closeOnExecNonBlocking(fds[1])) {
    WakeChannel* channel = new (std::nothrow) PipeChannel(fds[0], fds[1]);
    if (channel != nullptr) return std::unique_ptr<WakeChannel>(channel);
  }
  close(fds[0]);
  close(fds[1]);
  return nullptr;
}

}  // namespace tovrel2
