// The whole state of one descriptor wait. Built on the requesting
// thread, owned by the descriptor-wait service while it waits, then by
// the queued delivery; whoever holds it last lets it go, on R's main
// thread, since it may hold an R function or the last handle to its
// loop. Only the owner of the moment touches it, except pending.
#ifndef TOVREL2_FDWAIT_THREAD_ARGS_H
#define TOVREL2_FDWAIT_THREAD_ARGS_H

#include <atomic>
#include <cpp11/R.hpp>
#include <cpp11/sexp.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "platform/fd_poll.h"
#include "platform/timestamp.h"
#include "queue/registry_table.h"

class ThreadArgs {
 public:
  // Throws "CallbackRegistry does not exist." for an unknown loop, and
  // a length error for a negative count; raises the loop's wait count
  // only once fully built.
  ThreadArgs(int num_fds, struct pollfd* fds, double timeoutSecs, int loopId,
             CallbackRegistryTable& table);
  ~ThreadArgs();
  ThreadArgs(const ThreadArgs&) = delete;
  ThreadArgs& operator=(const ThreadArgs&) = delete;

  // Lowers the loop's wait count, once; any thread.
  void releaseWaitCount();

  Timestamp deadline;
  std::shared_ptr<std::atomic<bool> > pending;
  cpp11::sexp callback;
  std::function<void(int*)> nativeCallback;
  std::vector<struct pollfd> fds;
  std::vector<int> results;
  int loopId;
  std::shared_ptr<CallbackRegistry> registry;

 private:
  std::atomic<bool> counted;
};

// Clamped as the wait promises: above 3e10 s to 3e10, below 0 to 1 s.
double clampWaitTimeout(double timeoutSecs);

#endif
