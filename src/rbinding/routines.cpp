// The .Call routines: argument conversions, the operation, the result.
#include <Rversion.h>
#include <cpp11/as.hpp>
#include <cpp11/integers.hpp>
#include <cpp11/strings.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/callback_failure.h"
#include "driver/loop_ops.h"
#include "driver/run.h"
#include "platform/timestamp.h"
#include "queue/registry_table.h"
#include "rbinding/diagnostics.h"
#include "rbinding/fd_routines.h"
#include "rbinding/routine.h"
#include "rbinding/routines.h"

using cpp11::as_cpp;
using tovrel2::routine;
using tovrel2::toR;

namespace {

// The largest id a double holds exactly; a canceller keeps larger ones
// as text.
const uint64_t kExactInDouble = uint64_t(1) << 53;

// The loop id behind a handle, or NA when the handle is not one the fast
// path can read.
int handleLoopId(SEXP loop) {
  static SEXP idSymbol = Rf_install("id");
  if (TYPEOF(loop) != ENVSXP || !Rf_inherits(loop, "tovrel2_loop")) return NA_INTEGER;
  SEXP id = Rf_findVarInFrame(loop, idSymbol);
  if (TYPEOF(id) != INTSXP || XLENGTH(id) != 1) return NA_INTEGER;
  return INTEGER(id)[0];
}

// Whether schedule()'s checks pass without R's help: a closure callable
// with no arguments, a plain finite number of seconds, a live loop.
// Anything else goes to the R checks, which word the error or accept it.
bool plainCallable(SEXP fn) {
  if (TYPEOF(fn) != CLOSXP) return false;
  // R_ClosureFormals is the API from R 4.5; before it FORMALS was.
#if R_VERSION >= R_Version(4, 5, 0)
  SEXP formals = R_ClosureFormals(fn);
#else
  SEXP formals = FORMALS(fn);
#endif
  for (SEXP p = formals; p != R_NilValue; p = CDR(p)) {
    if (TAG(p) != R_DotsSymbol && CAR(p) == R_MissingArg) return false;
  }
  return true;
}

bool plainDelay(SEXP delay, double& secs) {
  // The type first: R raises an error for the length of a non-vector.
  if (TYPEOF(delay) != REALSXP && TYPEOF(delay) != INTSXP) return false;
  if (XLENGTH(delay) != 1 || ATTRIB(delay) != R_NilValue) return false;
  if (TYPEOF(delay) == REALSXP) {
    secs = REAL(delay)[0];
  } else if (INTEGER(delay)[0] != NA_INTEGER) {
    secs = INTEGER(delay)[0];
  } else {
    return false;
  }
  // Long delays are clipped by the R check.
  return std::isfinite(secs) && secs <= 1e9;
}

// The names of the three descriptor vectors, joined, for the readiness
// codes; R NULL when none has names.
SEXP codeNames(SEXP readfds, SEXP writefds, SEXP exceptfds) {
  SEXP groups[] = {readfds, writefds, exceptfds};
  bool any = false;
  R_xlen_t total = 0;
  for (SEXP g : groups) {
    any = any || Rf_getAttrib(g, R_NamesSymbol) != R_NilValue;
    total += Rf_xlength(g);
  }
  if (!any) return R_NilValue;
  return tovrel2::unwind_protect([&]() -> SEXP {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, total));
    R_xlen_t at = 0;
    for (SEXP g : groups) {
      SEXP names = Rf_getAttrib(g, R_NamesSymbol);
      for (R_xlen_t i = 0; i < Rf_xlength(g); ++i, ++at) {
        SET_STRING_ELT(out, at, names == R_NilValue ? R_BlankString : STRING_ELT(names, i));
      }
    }
    UNPROTECT(1);
    return out;
  });
}

SEXP cancellerClass() {
  static SEXP cls = R_NilValue;
  if (cls == R_NilValue) {
    cls = tovrel2::unwind_protect([&]() -> SEXP {
      SEXP out = PROTECT(Rf_allocVector(STRSXP, 2));
      SET_STRING_ELT(out, 0, Rf_mkChar("tovrel2_cancel"));
      SET_STRING_ELT(out, 1, Rf_mkChar("function"));
      R_PreserveObject(out);
      UNPROTECT(1);
      return out;
    });
  }
  return cls;
}

// function() .Call(cancelRoutine, c(<id>, <loop id>)), in R's base
// environment: it holds no more than its call, so that a hundred thousand
// kept cancellers cost R's collector little and a cancel touches few
// objects. The pair is text where the id is past what a double holds
// exactly. REQUIRES: inside tovrel2::unwind_protect.
SEXP makeCanceller(SEXP cancelRoutine, uint64_t id, int loopId) {
  static SEXP dotCall = Rf_install(".Call");
  static SEXP function = Rf_install("function");
  SEXP which;
  if (id < kExactInDouble) {
    which = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(which)[0] = static_cast<double>(id);
    REAL(which)[1] = loopId;
  } else {
    which = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(which, 0, Rf_mkChar(std::to_string(id).c_str()));
    SET_STRING_ELT(which, 1, Rf_mkChar(std::to_string(loopId).c_str()));
  }
  SEXP body = PROTECT(Rf_lang3(dotCall, cancelRoutine, which));
  // One `function` call, kept: making it for each canceller would put
  // garbage between the canceller's own objects.
  static SEXP makeClosure = R_NilValue;
  if (makeClosure == R_NilValue) {
    SEXP call = PROTECT(Rf_lang3(function, R_NilValue, R_NilValue));
    R_PreserveObject(call);
    UNPROTECT(1);
    makeClosure = call;
  }
  SETCADDR(makeClosure, body);
  SEXP out = Rf_eval(makeClosure, R_BaseEnv);
  SETCADDR(makeClosure, R_NilValue);
  PROTECT(out);
  Rf_setAttrib(out, R_ClassSymbol, cancellerClass());
  UNPROTECT(3);
  return out;
}

// run_until_idle(): passes over the loop and its descendants until none
// of them holds a callback or a pending descriptor wait, each pass
// waiting at most what is left of the time-out (Inf: no limit; negative
// or NaN: none). NA when
// a callback destroyed the loop, so that R words that error.
int runUntilIdle(double timeoutSecs, int loopId) {
  bool forever = timeoutSecs == R_PosInf;
  Timestamp deadline(forever ? 0 : timeoutSecs);
  for (;;) {
    auto registry = callbackRegistryTable.getRegistry(loopId);
    if (!registry) return NA_LOGICAL;
    if (registry->emptyInSubtree()) return TRUE;
    double left = forever ? R_PosInf : deadline.diff_secs(Timestamp());
    if (left <= 0) return FALSE;
    registry.reset();
    execCallbacks(left, true, loopId);
  }
}

}  // namespace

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
                         values(loop), codeNames(readfds, writefds, exceptfds));
  });
}

SEXP _tovrel2_fd_cancel(SEXP handle) {
  return routine([&] { return toR(fd_cancel(handle)); });
}

SEXP _tovrel2_watch_fd(SEXP callback, SEXP fd, SEXP events, SEXP loopId) {
  return routine([&] {
    int loop = as_cpp<int>(loopId);
    int wants = as_cpp<int>(events);
    return watch_fd(callback, as_cpp<int>(fd), wants, loop);
  });
}

SEXP _tovrel2_setFailureReporter(SEXP reporter) {
  return routine([&] {
    setFailureReporter(reporter);
    return R_NilValue;
  });
}

SEXP _tovrel2_list_waits_(SEXP loopId) {
  return routine([&] { return list_waits_(as_cpp<int>(loopId)); });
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

SEXP _tovrel2_schedule(SEXP callback, SEXP delaySecs, SEXP loop, SEXP mode,
                       SEXP cancelRoutine) {
  return routine([&] {
    double delay = 0;
    int loopId = NA_INTEGER;
    int how = as_cpp<int>(mode);
    bool afterChecks = how == 2;
    if (afterChecks) {
      loopId = as_cpp<int>(loop);
      delay = as_cpp<double>(delaySecs);
    } else {
      // The current loop exists: it cannot be destroyed while current.
      loopId = how == 1 ? getCurrentRegistryId() : handleLoopId(loop);
      if (loopId == NA_INTEGER || !plainCallable(callback) || !plainDelay(delaySecs, delay)) {
        return R_NilValue;
      }
    }
    uint64_t id = queueRCallback(callback, delay, loopId);
    if (id == 0) {
      if (afterChecks) tovrel2::stop("loop %d was destroyed.", loopId);
      return R_NilValue;
    }
    try {
      return tovrel2::unwind_protect([&] { return makeCanceller(cancelRoutine, id, loopId); });
    } catch (...) {
      // The caller never gets a way to cancel it, so it does not stay.
      cancel(id, loopId);
      throw;
    }
  });
}

SEXP _tovrel2_cancel_scheduled(SEXP which) {
  return routine([&] {
    if (TYPEOF(which) == REALSXP && XLENGTH(which) == 2) {
      double id = REAL(which)[0];
      double loopId = REAL(which)[1];
      // Only what a canceller holds names a callback; anything else
      // (beyond the casts' range too) names none.
      if (!(id >= 1 && id < static_cast<double>(kExactInDouble)) ||
          !(loopId >= 0 && loopId <= INT_MAX)) {
        return toR(false);
      }
      return toR(cancel(static_cast<uint64_t>(id), static_cast<int>(loopId)));
    }
    cpp11::strings text(which);
    if (text.size() != 2) tovrel2::stop("A canceller's callback is an id and a loop.");
    std::string loopText(text[1]);
    int loopId = -1;
    const char* end = loopText.data() + loopText.size();
    auto parsed = std::from_chars(loopText.data(), end, loopId);
    if (parsed.ec != std::errc() || parsed.ptr != end) return toR(false);
    return toR(cancel(std::string(text[0]), loopId));
  });
}

SEXP _tovrel2_cancel(SEXP callbackId, SEXP loopId) {
  return routine([&] {
    std::string id = as_cpp<std::string>(callbackId);
    return toR(cancel(id, as_cpp<int>(loopId)));
  });
}

SEXP _tovrel2_runUntilIdle(SEXP timeoutSecs, SEXP loopId) {
  return routine([&] {
    int done = runUntilIdle(as_cpp<double>(timeoutSecs), as_cpp<int>(loopId));
    return tovrel2::unwind_protect([&]() -> SEXP { return Rf_ScalarLogical(done); });
  });
}

// Seconds on the loops' monotonic clock since the first call, for timers
// kept in R.
SEXP _tovrel2_clock() {
  return routine([&] {
    static const Timestamp origin;
    return toR(Timestamp().diff_secs(origin));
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
