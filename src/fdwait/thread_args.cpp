#include "thread_args.h"

#include <stdexcept>

namespace {
const double kLongestWait = 3e10;
const double kNegativeWait = 1.0;
}  // namespace

double clampWaitTimeout(double timeoutSecs) {
  if (timeoutSecs > kLongestWait) return kLongestWait;
  if (timeoutSecs < 0) return kNegativeWait;
  return timeoutSecs;
}

ThreadArgs::ThreadArgs(int num_fds, struct pollfd* fds, double timeoutSecs, int loopId,
                       CallbackRegistryTable& table)
    : deadline(clampWaitTimeout(timeoutSecs)),
      pending(std::make_shared<std::atomic<bool> >(true)),
      fds(num_fds < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(num_fds)),
      results(this->fds.size(), 0),
      loopId(loopId),
      registry(table.getRegistry(loopId)),
      counted(false) {
  for (size_t i = 0; i < this->fds.size(); ++i) this->fds[i] = fds[i];
  if (!registry) throw std::runtime_error("CallbackRegistry does not exist.");
  registry->fd_waits_incr();
  counted.store(true);
}

void ThreadArgs::releaseWaitCount() {
  if (counted.exchange(false)) registry->fd_waits_decr();
}

ThreadArgs::~ThreadArgs() { releaseWaitCount(); }
