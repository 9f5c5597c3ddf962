// The .Call routines: argument conversions, the operation, the result.
#include <cpp11/as.hpp>
#include <cpp11/integers.hpp>

#include <vector>

#include "driver/loop_ops.h"
#include "driver/run.h"
#include "fdwait/fd_wait.h"
#include "rbinding/diagnostics.h"
#include "rbinding/routine.h"
#include "rbinding/routines.h"

using cpp11::as_cpp;
using tovrel2::routine;
using tovrel2::toR;

extern "C" {

SEXP _tovrel2_testCallbackOrdering() {
  return routine([&] {
    testCallbackOrdering();
    return R_NilValue;
  });
}

SEXP _tovrel2_log_level(SEXP level) {
  return routine([&] { return toR(log_level(as_cpp<std::string>(level))); });
}

SEXP _tovrel2_using_ubsan() {
  return routine([&] { return toR(using_ubsan()); });
}

SEXP _tovrel2_execTovrel_fd(SEXP callback, SEXP readfds, SEXP writefds, SEXP exceptfds,
                            SEXP timeoutSecs, SEXP loopId) {
  return routine([&] {
    cpp11::integers loop(loopId);
    cpp11::integers except(exceptfds);
    cpp11::integers write(writefds);
    cpp11::integers read(readfds);
    // By index: each copy of a cpp11 iterator copies its 16 KiB buffer.
    auto values = [](const cpp11::integers& v) {
      std::vector<int> out(static_cast<size_t>(v.size()));
      for (R_xlen_t i = 0; i < v.size(); ++i) out[static_cast<size_t>(i)] = v[i];
      return out;
    };
    return execTovrel_fd(callback, values(read), values(write), values(except), timeoutSecs,
                         values(loop));
  });
}

SEXP _tovrel2_fd_cancel(SEXP handle) {
  return routine([&] { return toR(fd_cancel(handle)); });
}

SEXP _tovrel2_setCurrentRegistryId(SEXP id) {
  return routine([&] {
    setCurrentRegistryId(as_cpp<int>(id));
    return R_NilValue;
  });
}

SEXP _tovrel2_getCurrentRegistryId() {
  return routine([&] { return toR(getCurrentRegistryId()); });
}

SEXP _tovrel2_deleteCallbackRegistry(SEXP loopId) {
  return routine([&] { return toR(deleteCallbackRegistry(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_notifyRRefDeleted(SEXP loopId) {
  return routine([&] { return toR(notifyRRefDeleted(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_createCallbackRegistry(SEXP id, SEXP parentId) {
  return routine([&] {
    int parent = as_cpp<int>(parentId);
    createCallbackRegistry(as_cpp<int>(id), parent);
    return R_NilValue;
  });
}

SEXP _tovrel2_existsCallbackRegistry(SEXP loopId) {
  return routine([&] { return toR(existsCallbackRegistry(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_list_queue_(SEXP loopId) {
  return routine([&] { return list_queue_(as_cpp<int>(loopId)); });
}

SEXP _tovrel2_execCallbacks(SEXP timeoutSecs, SEXP runAll, SEXP loopId) {
  return routine([&] {
    double timeout = as_cpp<double>(timeoutSecs);
    bool all = as_cpp<bool>(runAll);
    return toR(execCallbacks(timeout, all, as_cpp<int>(loopId)));
  });
}

SEXP _tovrel2_idle(SEXP loopId) {
  return routine([&] { return toR(idle(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_ensureInitialized() {
  return routine([&] {
    ensureInitialized();
    return R_NilValue;
  });
}

SEXP _tovrel2_execTovrel(SEXP callback, SEXP delaySecs, SEXP loopId) {
  return routine([&] {
    double delay = as_cpp<double>(delaySecs);
    return toR(execTovrel(callback, delay, as_cpp<int>(loopId)));
  });
}

SEXP _tovrel2_cancel(SEXP callbackId, SEXP loopId) {
  return routine([&] {
    std::string id = as_cpp<std::string>(callbackId);
    return toR(cancel(id, as_cpp<int>(loopId)));
  });
}

SEXP _tovrel2_nextOpSecs(SEXP loopId) {
  return routine([&] { return toR(nextOpSecs(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_new_weakref(SEXP obj) {
  return routine([&] { return new_weakref(obj); });
}

SEXP _tovrel2_wref_key(SEXP ref) {
  return routine([&] { return wref_key(ref); });
}

}  // extern "C"
