#include "delivery.h"

#include <functional>

#include "driver/loop_ops.h"
#include "driver/main_thread_release.h"
#include "rcall/unwind.h"

namespace {

void destroyRequest(void* request) { delete static_cast<ThreadArgs*>(request); }

// A request holds an R function and a loop handle, so only R's main
// thread may destroy it; elsewhere it is parked for that thread.
void releaseRequest(ThreadArgs* args) {
  try {
    releaseOnMainThread(std::shared_ptr<void>(args, destroyRequest));
  } catch (...) {
    // Out of memory while parking: a leak is the safe way out.
  }
}

struct WaitCountRelease {
  ThreadArgs& args;
  ~WaitCountRelease() { args.releaseWaitCount(); }
};

}  // namespace

std::shared_ptr<ThreadArgs> sharedRequest(std::unique_ptr<ThreadArgs> args) {
  ThreadArgs* raw = args.get();
  std::shared_ptr<ThreadArgs> shared(raw, releaseRequest);
  args.release();
  return shared;
}

void handOver(std::shared_ptr<ThreadArgs> args) {
  if (args->pending->load()) {
    ThreadArgs* raw = args.get();
    auto delivery =
        std::make_shared<StdFunctionCallback>(Timestamp(0.0), [args] { fd_deliver_result(args); });
    delivery->setKind("descriptor wait");
    if (doExecTovrel(raw->loopId, std::move(delivery), true) != 0) return;
  }
  args->releaseWaitCount();
}

void fd_deliver_result(const std::shared_ptr<ThreadArgs>& args) {
  // The count drops once the call is over, failed or not, even when a
  // service thread still holds the request for a moment.
  WaitCountRelease release{*args};
  bool expected = true;
  if (!args->pending->compare_exchange_strong(expected, false)) return;
  if (args->callback == R_NilValue) {
    if (!args->nativeCallback) throw std::bad_function_call();
    args->nativeCallback(args->results.data());
    return;
  }
  SEXP fn = args->callback;
  const std::vector<int>& results = args->results;
  tovrel2::unwind_protect([&] {
    SEXP codes = PROTECT(Rf_allocVector(LGLSXP, static_cast<R_xlen_t>(results.size())));
    for (size_t i = 0; i < results.size(); ++i) SET_LOGICAL_ELT(codes, i, results[i]);
    SEXP call = PROTECT(Rf_lang2(fn, codes));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(2);
  });
}
