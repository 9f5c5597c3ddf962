// The poll wake on a non-blocking pipe.
#include <unistd.h>

#include <new>

#include "poll_wake.h"
#include "platform/wake/nonblocking_pipe_posix.h"

namespace tovrel2 {
namespace {

// Owns both pipe ends from construction on. A byte written by signal() stays in the pipe, so
// record() keeps polling readable until drain() has read it.
class PipePollWake : public PollWake {
 public:
  PipePollWake(int readEnd, int writeEnd) : readEnd(readEnd), writeEnd(writeEnd) {}
  ~PipePollWake() override {
    close(readEnd);
    close(writeEnd);
  }
  struct pollfd record() const override {
    return pollRecord(readEnd, kPollRead);
  }
  void signal() override { writeOneByte(writeEnd); }
  void drain() override { drainPipe(readEnd); }

 private:
  int readEnd;
  int writeEnd;
};

}  // namespace

std::unique_ptr<PollWake> createPollWake() {
  int fds[2];
  if (!openNonBlockingPipe(fds)) return nullptr;
  PollWake* channel = new (std::nothrow) PipePollWake(fds[0], fds[1]);
  // From here the object's destructor closes both ends; if the allocation failed, nobody owns them
  // yet and they are closed below.
  if (channel != nullptr) return std::unique_ptr<PollWake>(channel);
  close(fds[0]);
  close(fds[1]);
  return nullptr;
}

}  // namespace tovrel2
