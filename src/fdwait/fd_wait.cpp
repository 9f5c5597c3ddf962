#include "fd_wait.h"

#include <algorithm>
#include <memory>

#include "driver/loops/loop_ops.h"
#include "driver/process/main_thread_release.h"
#include "driver/run/run.h"
#include "fdwait/fd_service.h"
#include "fdwait/thread_args.h"
#include "platform/poll/descriptor_probe.h"
#include "platform/poll/poller.h"
#include "rcall/unwind.h"

namespace tovrel2 {

namespace {

// A native request: its ticket's id, or 0 when it did not start (then
// nothing of the client's is ever called).
uint64_t startNativeRequest(std::unique_ptr<ThreadArgs> args) {
  uint64_t id = args->ticket->id();
  if (startFdWait(args) == FdStart::started) return id;
  args->ticket->disownClient();
  // At once, so that the loop does not count it meanwhile.
  args->ticket->abandon();
  releaseOnMainThread(std::shared_ptr<ThreadArgs>(std::move(args)));
  return 0;
}

// A number no descriptor can have would be cut to another's, or never
// report: refused, as other bad arguments are.
bool recordsInRange(int num_fds, const struct pollfd* fds) {
  for (int i = 0; i < num_fds; ++i) {
    if (!descriptorInRange(static_cast<int64_t>(fds[i].fd))) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<WaitTicket> startRRequest(std::unique_ptr<ThreadArgs> args, SEXP callback) {
  // Preserving allocates in R, which may jump.
  tovrel2::unwind_protect([&] { args->callback = callback; });
  std::shared_ptr<WaitTicket> ticket = args->ticket;
  FdStart started = startFdWait(args);
  if (started != FdStart::started) {
    args.reset();  // ends the ticket: the loop no longer counts it
    if (started == FdStart::noThread) tovrel2::stop("Thread creation failed");
    tovrel2::stop("Descriptor-wait service failed to start");
  }
  return ticket;
}

std::vector<std::shared_ptr<WaitTicket> > pendingTickets(int loopId) {
  std::vector<std::shared_ptr<PendingWait> > waits = existingRegistry(loopId)->waitsSnapshot();
  std::vector<std::shared_ptr<WaitTicket> > tickets;
  for (auto& wait : waits) {
    auto ticket = std::dynamic_pointer_cast<WaitTicket>(wait);
    if (ticket) tickets.push_back(std::move(ticket));
  }
  std::sort(tickets.begin(), tickets.end(),
            [](const std::shared_ptr<WaitTicket>& a, const std::shared_ptr<WaitTicket>& b) {
              return a->id() < b->id();
            });
  return tickets;
}

}  // namespace tovrel2

// The C interface stays outside the namespace, under the names clients
// look up.
extern "C" int execTovrelFdNative(void (*func)(int* results, void* data), void* data, int num_fds,
                                  struct pollfd* fds, double timeoutSecs, int loopId) {
  if (func == nullptr || (num_fds > 0 && fds == nullptr)) return 1;
  if (!tovrel2::recordsInRange(num_fds, fds)) return 1;
  try {
    tovrel2::ensureInitialized();
    auto args = std::make_unique<tovrel2::ThreadArgs>(num_fds, fds, timeoutSecs, loopId,
                                                      tovrel2::callbackRegistryTable);
    args->nativeCallback = [func, data](int* results) { func(results, data); };
    return tovrel2::startNativeRequest(std::move(args)) != 0 ? 0 : 1;
  } catch (...) {
    // No loop, a negative count, no memory: "not started" is the answer.
  }
  return 1;
}

extern "C" uint64_t execTovrelFdNativeDrop(void (*func)(int* results, void* data),
                                           void (*drop)(void* data), void* data, int num_fds,
                                           struct pollfd* fds, double timeoutSecs, int loopId) {
  if (func == nullptr || drop == nullptr || (num_fds > 0 && fds == nullptr)) return 0;
  if (!tovrel2::recordsInRange(num_fds, fds)) return 0;
  try {
    tovrel2::ensureInitialized();
    auto args = std::make_unique<tovrel2::ThreadArgs>(
        num_fds, fds, timeoutSecs, loopId, tovrel2::callbackRegistryTable,
        tovrel2::WaitTicket::Kind::wait, std::make_shared<tovrel2::ClientDrop>(drop, data));
    args->nativeCallback = [func, data](int* results) { func(results, data); };
    return tovrel2::startNativeRequest(std::move(args));
  } catch (...) {
    // No loop, a negative count, no memory: "not started" is the answer.
  }
  return 0;
}

extern "C" uint64_t watchFdNative(void (*func)(int* results, void* data), void (*drop)(void* data),
                                  void* data, int64_t fd, int events, int loopId) {
  if (func == nullptr || drop == nullptr || !tovrel2::descriptorInRange(fd)) return 0;
  try {
    tovrel2::ensureInitialized();
    struct pollfd record;
    record.fd = static_cast<tovrel2::PollDescriptor>(fd);
    record.events = static_cast<short>(events);
    record.revents = 0;
    auto args = std::make_unique<tovrel2::ThreadArgs>(
        1, &record, 0, loopId, tovrel2::callbackRegistryTable, tovrel2::WaitTicket::Kind::watch,
        std::make_shared<tovrel2::ClientDrop>(drop, data));
    args->nativeCallback = [func, data](int* results) { func(results, data); };
    return tovrel2::startNativeRequest(std::move(args));
  } catch (...) {
    // No loop, a negative count, no memory: "not started" is the answer.
  }
  return 0;
}
