/*
 * Builds the state of one wait or watch from a copy of the caller's records, registers its ticket
 * with the loop, and abandons that ticket on destruction.
 */
#include "thread_args.h"

#include <stdexcept>

namespace tovrel2 {

namespace {
const double kNegativeWait = 1.0;
}  // namespace

double clampWaitTimeout(double timeoutSecs) {
  // -5 becomes 1 s, but 0 stays 0 and gets a single poll; NaN fails both tests and passes through.
  if (timeoutSecs > kLongestSpanSecs) return kLongestSpanSecs;
  if (timeoutSecs < 0) return kNegativeWait;
  return timeoutSecs;
}

namespace {

std::vector<struct pollfd> copyRecords(int num_fds, const struct pollfd* fds) {
  if (num_fds < 0) throw std::length_error("a negative number of descriptors");
  return std::vector<struct pollfd>(fds, fds + num_fds);
}

}  // namespace

ThreadArgs::ThreadArgs(int num_fds, struct pollfd* fds, double timeoutSecs, int loopId,
                       CallbackRegistryTable& table, WaitTicket::Kind kind,
                       std::shared_ptr<ClientDrop> drop)
    : fds(copyRecords(num_fds, fds)) {
  Timestamp deadline(kind == WaitTicket::Kind::watch ? kLongestSpanSecs
                                                     : clampWaitTimeout(timeoutSecs));
  // The bare name fds is the caller's pointer here, this->fds the copy.
  ticket = std::make_shared<WaitTicket>(kind, loopId, this->fds, deadline, std::move(drop));
  results.assign(kind == WaitTicket::Kind::watch ? 5 : this->fds.size(), 0);
  bool added = table.withLoop(loopId, [&](std::shared_ptr<CallbackRegistry> loop) {
    if (loop) loop->addWait(ticket);
    return loop != nullptr;
  });
  if (!added) {
    // The destructor does not run when the constructor throws, so the client is disowned here: a
    // request that never started calls nothing of the client's.
    ticket->disownClient();
    throw std::runtime_error("CallbackRegistry does not exist.");
  }
}

ThreadArgs::~ThreadArgs() {
  if (ticket) ticket->abandon();
}

}  // namespace tovrel2
