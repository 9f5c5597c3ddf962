#include "fd_wait.h"

#include <memory>
#include <stdexcept>

#include "driver/loop_ops.h"
#include "driver/main_thread_release.h"
#include "fdwait/thread_args.h"
#include <cpp11/r_vector.hpp>
#include "platform/tct.h"
#include "rcall/unwind.h"

namespace {

const double kPollSlice = 1.024;
typedef std::shared_ptr<std::atomic<bool> > Flag;

SEXP handleTag() {
  static SEXP tag = Rf_install("tovrel2_fd_wait_handle");
  return tag;
}

void finalizeHandle(SEXP handle) {
  delete static_cast<Flag*>(R_ExternalPtrAddr(handle));
  R_ClearExternalPtr(handle);
}

void readiness(ThreadArgs& args, int rc) {
  for (size_t i = 0; i < args.fds.size(); ++i) {
    int code = tovrel2::readinessCode(args.fds[i], rc);
    args.results[i] = code == tovrel2::kPollNA ? R_NaInt : code;
  }
}

// R's main thread, as a due callback of the request's loop.
void fd_deliver_result(const std::shared_ptr<ThreadArgs>& args) {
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

// Hands the request to its loop, looked up anew by id; false when the
// loop is gone.
bool handOver(const std::shared_ptr<ThreadArgs>& args) {
  auto delivery =
      std::make_shared<StdFunctionCallback>(Timestamp(0.0), [args] { fd_deliver_result(args); });
  delivery->setKind("descriptor wait");
  return doExecTovrel(args->loopId, std::move(delivery), true) != 0;
}

int fd_wait_thread(void* raw) {
  tct_thrd_detach(tct_thrd_current());
  std::shared_ptr<ThreadArgs> args(static_cast<ThreadArgs*>(raw));
  try {
    double remaining = args->deadline.diff_secs(Timestamp());
    if (!(remaining > 0)) remaining = 0;
    for (;;) {
      double slice = remaining < kPollSlice ? remaining : kPollSlice;
      int rc = tovrel2::pollOnce(args->fds.data(), args->fds.size(), static_cast<int>(slice * 1000));
      if (!args->pending->load()) {
        args->releaseWaitCount();
        releaseOnMainThread(std::move(args));
        return 1;
      }
      if (rc != 0) {
        readiness(*args, rc);
        break;
      }
      remaining = args->deadline.diff_secs(Timestamp());
      if (!(remaining > 0)) break;
    }
    if (!handOver(args)) args->releaseWaitCount();
  } catch (...) {
    // Nothing may leave a thread: the delivery is lost, the count not.
    args->releaseWaitCount();
  }
  releaseOnMainThread(std::move(args));
  return 0;
}

// Starts the wait thread; on failure the request is let go here.
bool startWait(std::unique_ptr<ThreadArgs>& args) {
  tct_thrd_t thread;
  ThreadArgs* raw = args.get();
  if (tct_thrd_create(&thread, fd_wait_thread, raw) != tct_thrd_success) return false;
  args.release();
  return true;
}

Flag& handleFlag(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP) throw cpp11::type_error(EXTPTRSXP, TYPEOF(handle));
  // Another package's external pointer is not ours to reinterpret.
  if (R_ExternalPtrTag(handle) != handleTag()) {
    throw std::invalid_argument("Not a descriptor-wait handle");
  }
  Flag* flag = static_cast<Flag*>(R_ExternalPtrAddr(handle));
  if (flag == nullptr) throw std::bad_weak_ptr();
  return *flag;
}

}  // namespace

SEXP execTovrel_fd(SEXP callback, const std::vector<int>& readfds, const std::vector<int>& writefds,
                   const std::vector<int>& exceptfds, SEXP timeoutSecs,
                   const std::vector<int>& loopId) {
  if (loopId.empty()) throw std::invalid_argument("`loopId` must hold one loop id, not none");
  size_t total = readfds.size() + writefds.size() + exceptfds.size();
  double timeout = 0;
  std::vector<struct pollfd> records;
  if (total > 0) {
    timeout = tovrel2::unwind_protect([&] { return Rf_asReal(timeoutSecs); });
    records.reserve(total);
  }
  for (int fd : readfds) records.push_back(tovrel2::pollRecord(fd, tovrel2::kPollRead));
  for (int fd : writefds) records.push_back(tovrel2::pollRecord(fd, tovrel2::kPollWrite));
  for (int fd : exceptfds) records.push_back(tovrel2::pollRecord(fd, 0));

  auto args = std::make_unique<ThreadArgs>(static_cast<int>(records.size()), records.data(),
                                           timeout, loopId[0], callbackRegistryTable);
  args->callback = callback;
  Flag pending = args->pending;
  if (!startWait(args)) tovrel2::stop("Thread creation failed");

  SEXP handle = tovrel2::unwind_protect([&]() -> SEXP {
    SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, handleTag(), R_NilValue));
    R_RegisterCFinalizerEx(ptr, finalizeHandle, TRUE);
    UNPROTECT(1);
    return ptr;
  });
  R_SetExternalPtrAddr(handle, new Flag(pending));
  return handle;
}

bool fd_cancel(SEXP handle) {
  bool expected = true;
  return handleFlag(handle)->compare_exchange_strong(expected, false);
}

extern "C" int execTovrelFdNative(void (*func)(int* results, void* data), void* data,
                                  int num_fds, struct pollfd* fds, double timeoutSecs,
                                  int loopId) {
  if (func == nullptr || (num_fds > 0 && fds == nullptr)) return 1;
  try {
    ensureInitialized();
    auto args =
        std::make_unique<ThreadArgs>(num_fds, fds, timeoutSecs, loopId, callbackRegistryTable);
    args->nativeCallback = [func, data](int* results) { func(results, data); };
    if (startWait(args)) return 0;
    releaseOnMainThread(std::shared_ptr<ThreadArgs>(std::move(args)));
  } catch (...) {
  }
  return 1;
}
