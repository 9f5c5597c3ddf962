// The wake-up channel on a non-blocking pipe.
#include <unistd.h>

#include <new>

#include "wake_channel.h"
#include "platform/wake/wake_pipe_posix.h"

namespace tovrel2 {
namespace {

// Holds the only copies of the two descriptor numbers, so the destructor ends the channel. No
// signal() may still be running then, since it would write to a closed number.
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
  void signal() override { writeWakeByte(writeEnd); }
  void drain() override { drainWakeBytes(readEnd); }

 private:
  int readEnd;
  int writeEnd;
};

}  // namespace

std::unique_ptr<WakeChannel> createWakeChannel() {
  int fds[2];
  if (!openWakePipe(fds)) return nullptr;
  // The nothrow form reports lack of memory as null instead of throwing, which lets the code below
  // close both ends before returning empty.
  WakeChannel* channel = new (std::nothrow) PipeChannel(fds[0], fds[1]);
  if (channel != nullptr) return std::unique_ptr<WakeChannel>(channel);
  close(fds[0]);
  close(fds[1]);
  return nullptr;
}

}  // namespace tovrel2
