#include "delivery.h"

#include <functional>

#include "driver/failure/callback_failure.h"
#include "driver/loops/loop_ops.h"
#include "driver/process/main_thread_release.h"
#include "fdwait/fd_service.h"
#include "platform/poll/descriptor_probe.h"
#include "platform/poll/fd_poll.h"
#include "rcall/held_callback.h"
#include "rcall/unwind.h"

namespace tovrel2 {

namespace {

// A wait's or watch's delivery: reported under the id its users hold.
class WaitDelivery : public StdFunctionCallback {
 public:
  WaitDelivery(uint64_t waitId, std::function<void()> deliver)
      : StdFunctionCallback(Timestamp(0.0), std::move(deliver)), waitId(waitId) {}
  uint64_t reportedId() const override { return waitId; }

 private:
  uint64_t waitId;
};

// The autorunner's tick: at the idle prompt, a watch whose call left it
// ready and took nothing is called again no sooner than this.
const double kPromptPauseSecs = 0.010;

void destroyRequest(void* request) { delete static_cast<ThreadArgs*>(request); }

// A request of R's holds an R function, so only R's main thread may
// destroy it; elsewhere it is parked for that thread. A native one holds
// nothing of R's and goes where it is let go, waking no one.
void releaseRequest(ThreadArgs* args) {
  if (args->callback == R_NilValue && args->names == R_NilValue) {
    delete args;
    return;
  }
  try {
    releaseOnMainThread(std::shared_ptr<void>(args, destroyRequest));
  } catch (...) {
    // Out of memory while parking: a leak is the safe way out.
  }
}

// The names of a watch's codes, in the order of the conditions.
const char* const kWatchNames[] = {"read", "write", "except"};

SEXP watchCodes(const ThreadArgs& args) {
  const std::vector<int>& results = args.results;
  const struct pollfd& record = args.fds[0];
  const short bits[] = {POLLIN, POLLOUT, POLLPRI};
  int n = 0;
  for (short bit : bits) n += (record.events & bit) ? 1 : 0;
  SEXP codes = PROTECT(Rf_allocVector(LGLSXP, n));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0, j = 0; i < 3; ++i) {
    if (!(record.events & bits[i])) continue;
    SET_LOGICAL_ELT(codes, j, results[i]);
    SET_STRING_ELT(names, j, Rf_mkChar(kWatchNames[i]));
    ++j;
  }
  Rf_setAttrib(codes, R_NamesSymbol, names);
  // The last call says so: nothing follows it.
  if (args.final) {
    static SEXP finalSymbol = Rf_install("final");
    Rf_setAttrib(codes, finalSymbol, Rf_ScalarLogical(TRUE));
  }
  UNPROTECT(2);
  return codes;
}

SEXP waitCodes(const ThreadArgs& args) {
  const std::vector<int>& results = args.results;
  SEXP codes = PROTECT(Rf_allocVector(LGLSXP, static_cast<R_xlen_t>(results.size())));
  for (size_t i = 0; i < results.size(); ++i) SET_LOGICAL_ELT(codes, i, results[i]);
  if (args.names != R_NilValue) Rf_setAttrib(codes, R_NamesSymbol, args.names);
  UNPROTECT(1);
  return codes;
}

void callFunction(const ThreadArgs& args) {
  if (args.callback == R_NilValue) {
    if (!args.nativeCallback) throw std::bad_function_call();
    std::vector<int> results = args.results;
    // A native watch gets its record's code, the poll's own bits, and
    // whether this is its last call.
    if (args.watch()) results = {args.results[4], args.results[3], args.final ? 1 : 0};
    // Caught here, so that the end of the call below is not jumped over.
    tovrel2::guarded_call([&] { args.nativeCallback(results.data()); });
    return;
  }
  SEXP fn = args.callback;
  tovrel2::unwind_protect([&] {
    SEXP codes = PROTECT(args.watch() ? watchCodes(args) : waitCodes(args));
    callHeld(fn, codes);
    UNPROTECT(1);
  });
}

// At the idle prompt, when a watch is to be armed again after its call:
// at once when the descriptor is quiet now or the call took some of what
// waited to be read (`before`, -1 when unknown), else at the next tick,
// so that a watch left ready costs a call a tick, not a busy prompt.
Timestamp resumeAfterPromptCall(const ThreadArgs& args, long long before) {
  struct pollfd record = args.fds[0];
  record.revents = 0;
  if (pollOnce(&record, 1, 0) <= 0) return Timestamp(0.0);
  if (before >= 0) {
    long long after = bytesReadable(record.fd);
    if (after >= 0 && after != before) return Timestamp(0.0);
    // Full before and after: its writer may have put back what it took.
    long long capacity = readableCapacity(record.fd);
    if (capacity > 0 && after >= capacity) return Timestamp(0.0);
  }
  return Timestamp(kPromptPauseSecs);
}

}  // namespace

std::shared_ptr<ThreadArgs> sharedRequest(std::unique_ptr<ThreadArgs> args) {
  ThreadArgs* raw = args.get();
  std::shared_ptr<ThreadArgs> shared(raw, releaseRequest);
  args.release();
  return shared;
}

void handOver(std::shared_ptr<ThreadArgs> args) {
  if (args->ticket->over()) return;
  ThreadArgs* raw = args.get();
  auto delivery =
      std::make_shared<WaitDelivery>(raw->ticket->id(), [args] { fd_deliver_result(args); });
  delivery->setKind(raw->watch() ? "descriptor watch" : "descriptor wait");
  // No loop by that id: the ticket ended with its loop, or ends where the
  // request is let go.
  std::shared_ptr<WaitTicket> ticket = raw->ticket;
  uint64_t id = doExecTovrel(raw->loopId(), std::move(delivery), true);
  if (id != 0) ticket->delivering(id);
}

void fd_deliver_result(const std::shared_ptr<ThreadArgs>& args) {
  WaitTicket& ticket = *args->ticket;
  if (!ticket.beginCall()) return;
  const bool atPrompt = args->watch() && reportingFailures();
  const long long before =
      atPrompt && (args->fds[0].events & POLLIN) ? bytesReadable(args->fds[0].fd) : -1;
  // A watch ends with its last report or a failing call, and is armed
  // again otherwise, once the call is over.
  struct EndCall {
    const std::shared_ptr<ThreadArgs>& args;
    bool last;
    bool atPrompt;
    long long before;
    ~EndCall() {
      if (args->ticket->endCall(last, args->watch() && !args->final)) return;
      try {
        rearmFdWatch(args->ticket,
                     atPrompt ? resumeAfterPromptCall(*args, before) : Timestamp(0.0));
      } catch (...) {
        // Out of memory: the watch stays quiet until cancelled.
      }
    }
  } end{args, true, atPrompt, before};
  callFunction(*args);
  end.last = !args->watch() || args->final;
}

}  // namespace tovrel2
