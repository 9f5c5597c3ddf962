#include "fd_wait.h"

#include <cpp11/r_vector.hpp>  // cpp11::type_error
#include <memory>
#include <stdexcept>

#include "driver/loop_ops.h"
#include "driver/main_thread_release.h"
#include "fdwait/fd_service.h"
#include "fdwait/thread_args.h"
#include "rcall/unwind.h"

namespace {

typedef std::shared_ptr<std::atomic<bool> > Flag;

SEXP handleTag() {
  static SEXP tag = Rf_install("tovrel2_fd_wait_handle");
  return tag;
}

void finalizeHandle(SEXP handle) {
  delete static_cast<Flag*>(R_ExternalPtrAddr(handle));
  R_ClearExternalPtr(handle);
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
  // Preserving allocates in R, which may jump.
  tovrel2::unwind_protect([&] { args->callback = callback; });
  Flag pending = args->pending;
  FdStart started = startFdWait(args);
  if (started == FdStart::noThread) tovrel2::stop("Thread creation failed");
  if (started == FdStart::noPoller) tovrel2::stop("Descriptor-wait service failed to start");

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
  Flag& flag = handleFlag(handle);
  if (!flag->compare_exchange_strong(expected, false)) return false;
  cancelFdWait(flag.get());
  return true;
}

extern "C" int execTovrelFdNative(void (*func)(int* results, void* data), void* data, int num_fds,
                                  struct pollfd* fds, double timeoutSecs, int loopId) {
  if (func == nullptr || (num_fds > 0 && fds == nullptr)) return 1;
  try {
    ensureInitialized();
    auto args =
        std::make_unique<ThreadArgs>(num_fds, fds, timeoutSecs, loopId, callbackRegistryTable);
    args->nativeCallback = [func, data](int* results) { func(results, data); };
    if (startFdWait(args) == FdStart::started) return 0;
    // It may hold the last handle to a loop.
    releaseOnMainThread(std::shared_ptr<ThreadArgs>(std::move(args)));
  } catch (...) {
  }
  return 1;
}
