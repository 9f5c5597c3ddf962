// The whole state of one descriptor wait or watch. Built on the
// requesting thread, owned by the descriptor-wait service while it
// waits, and shared with the deliveries it queues; whoever holds it last
// lets it go: on R's main thread when it holds an R function, else where
// it is. Only the owner of the moment touches it; its ticket decides the
// rest.
#ifndef TOVREL2_FDWAIT_THREAD_ARGS_H
#define TOVREL2_FDWAIT_THREAD_ARGS_H

#include <cpp11/R.hpp>
#include <cpp11/sexp.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "fdwait/wait_ticket.h"
#include "platform/poll/fd_poll.h"
#include "platform/time/timestamp.h"
#include "queue/registry_table.h"

namespace tovrel2 {

class ThreadArgs {
 public:
  // Throws "CallbackRegistry does not exist." for an unknown loop, and
  // a length error for a negative count. Once built, the loop holds its
  // ticket: it counts as pending there.
  ThreadArgs(int num_fds, struct pollfd* fds, double timeoutSecs, int loopId,
             CallbackRegistryTable& table, WaitTicket::Kind kind = WaitTicket::Kind::wait,
             std::shared_ptr<ClientDrop> drop = nullptr);
  // Ends the ticket if it is still live (the service let go of it).
  ~ThreadArgs();
  ThreadArgs(const ThreadArgs&) = delete;
  ThreadArgs& operator=(const ThreadArgs&) = delete;

  std::shared_ptr<WaitTicket> ticket;
  cpp11::sexp callback;
  // Names for the R function's readiness vector, or R NULL.
  cpp11::sexp names;
  std::function<void(int*)> nativeCallback;
  std::vector<struct pollfd> fds;
  // A wait's codes, one per record; a watch's: one per condition (read,
  // write, urgent), the poll's own bits, and its record's code.
  std::vector<int> results;
  // A watch's last report: it ends after this delivery.
  bool final = false;

  bool watch() const { return ticket->kind == WaitTicket::Kind::watch; }
  int loopId() const { return ticket->loopId; }
  Timestamp deadline() const { return ticket->deadline; }
};

// Clamped as the wait promises: above kLongestSpanSecs to it, below 0 to 1 s.
double clampWaitTimeout(double timeoutSecs);

}  // namespace tovrel2

#endif
