// The .Call routines: argument conversions, the operation, the result.
#include <Rversion.h>
#include <cpp11/as.hpp>
#include <cpp11/integers.hpp>
#include <cpp11/strings.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/failure/callback_failure.h"
#include "driver/loops/loop_ops.h"
#include "driver/run/run.h"
#include "platform/time/timestamp.h"
#include "queue/registry_table.h"
#include "rbinding/arguments.h"
#include "rbinding/canceller.h"
#include "rbinding/diagnostics.h"
#include "rbinding/fd_routines.h"
#include "rbinding/routine.h"
#include "rbinding/routines.h"

using cpp11::as_cpp;

namespace tovrel2 {
namespace {

// A string as as_cpp<std::string>() reads it. ASCII text (the ids we
// hand out) reads the same in every encoding, and is copied without the
// protection that translating anything else needs, or that an ALTREP
// vector's making of its elements needs.
std::string stringValue(SEXP x) {
  if (TYPEOF(x) == STRSXP && !ALTREP(x) && XLENGTH(x) == 1 && STRING_ELT(x, 0) != NA_STRING) {
    const char* text = CHAR(STRING_ELT(x, 0));
    const char* end = text;
    while (static_cast<unsigned char>(*end) - 1u < 0x7fu) ++end;
    if (*end == '\0') return std::string(text, static_cast<size_t>(end - text));
  }
  return as_cpp<std::string>(x);
}

// The values of an integer vector, as cpp11::integers reads them. A
// plain vector is copied straight from its data: cpp11 would enter it in
// its protection list and take it out again, which cost a descriptor
// wait's start more than the rest of its conversions. An ALTREP vector,
// whose data R may have to make, goes through cpp11.
std::vector<int> integerValues(SEXP x) {
  if (TYPEOF(x) != INTSXP) throw cpp11::type_error(INTSXP, TYPEOF(x));
  if (ALTREP(x)) {
    cpp11::integers v(x);
    // By index: each copy of a cpp11 iterator copies its 16 KiB buffer.
    std::vector<int> out(static_cast<size_t>(v.size()));
    for (R_xlen_t i = 0; i < v.size(); ++i) out[static_cast<size_t>(i)] = v[i];
    return out;
  }
  const int* data = INTEGER(x);
  return std::vector<int>(data, data + XLENGTH(x));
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

// The loop of a wait or watch by wait_fd()'s and watch_fd()'s `mode`
// (0 a handle, 1 the current loop, 2 the id once the R checks passed);
// NA when it is gone or is no loop, or when values given on the current
// loop start with a loop handle, which the R checks sort out.
int startLoopId(SEXP loop, int mode, SEXP callback, SEXP bound) {
  if (mode == 2) return as_cpp<int>(loop);
  if (mode == 1 && Rf_asLogical(bound) == TRUE && loopAmongValues(callback)) return NA_INTEGER;
  return liveLoopId(loop, mode == 1);
}

// The canceller of a wait or watch just started.
SEXP startedCanceller(SEXP handle, SEXP cancelRoutine, const char* what) {
  PROTECT(handle);
  SEXP out = unwind_protect([&] { return handleCanceller(cancelRoutine, handle, what); });
  UNPROTECT(1);
  return out;
}

// Queues the callback and returns its canceller; R NULL when the loop is
// gone.
SEXP scheduleChecked(SEXP callback, double delay, int loopId, SEXP cancelRoutine) {
  uint64_t id = queueRCallback(callback, delay, loopId);
  if (id == 0) return R_NilValue;
  try {
    return unwind_protect([&] { return callbackCanceller(cancelRoutine, id, loopId); });
  } catch (...) {
    // The caller never gets a way to cancel it, so it does not stay.
    cancel(id, loopId);
    throw;
  }
}

// One pass, its callbacks' failures raised with their fields.
SEXP runPass(double timeoutSecs, bool all, int loopId) {
  return toR(withFailureFields([&] { return execCallbacks(timeoutSecs, all, loopId); }));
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
}  // namespace tovrel2

// R's routine table names these; they stay outside the namespace.
extern "C" {

SEXP _tovrel2_testCallbackOrdering() {
  return tovrel2::routine([&] {
    tovrel2::testCallbackOrdering();
    return R_NilValue;
  });
}

SEXP _tovrel2_log_level(SEXP level) {
  return tovrel2::routine(
      [&] { return tovrel2::toR(tovrel2::log_level(as_cpp<std::string>(level))); });
}

SEXP _tovrel2_using_ubsan() {
  return tovrel2::routine([&] { return tovrel2::toR(tovrel2::using_ubsan()); });
}

SEXP _tovrel2_execTovrel_fd(SEXP callback, SEXP readfds, SEXP writefds, SEXP exceptfds,
                            SEXP timeoutSecs, SEXP loopId) {
  return tovrel2::routine([&] {
    // In the order cpp11 would check them, so that the first bad one is named.
    std::vector<int> loop = tovrel2::integerValues(loopId);
    std::vector<int> except = tovrel2::integerValues(exceptfds);
    std::vector<int> write = tovrel2::integerValues(writefds);
    std::vector<int> read = tovrel2::integerValues(readfds);
    return tovrel2::execTovrel_fd(callback, read, write, except, timeoutSecs, loop,
                                  tovrel2::codeNames(readfds, writefds, exceptfds));
  });
}

SEXP _tovrel2_fd_cancel(SEXP handle) {
  return tovrel2::routine([&] { return tovrel2::toR(tovrel2::fd_cancel(handle)); });
}

SEXP _tovrel2_watch_fd(SEXP callback, SEXP fd, SEXP events, SEXP loopId, SEXP onEnd) {
  return tovrel2::routine([&] {
    int loop = as_cpp<int>(loopId);
    int wants = as_cpp<int>(events);
    return tovrel2::watch_fd(callback, as_cpp<int>(fd), wants, loop, onEnd);
  });
}

SEXP _tovrel2_setFailureReporter(SEXP reporter) {
  return tovrel2::routine([&] {
    tovrel2::setFailureReporter(reporter);
    return R_NilValue;
  });
}

SEXP _tovrel2_list_waits_(SEXP loopId) {
  return tovrel2::routine([&] { return tovrel2::list_waits_(as_cpp<int>(loopId)); });
}

SEXP _tovrel2_setCurrentRegistryId(SEXP id) {
  return tovrel2::routine([&] {
    tovrel2::setCurrentRegistryId(as_cpp<int>(id));
    return R_NilValue;
  });
}

SEXP _tovrel2_getCurrentRegistryId() {
  return tovrel2::routine([&] { return tovrel2::toR(tovrel2::getCurrentRegistryId()); });
}

SEXP _tovrel2_deleteCallbackRegistry(SEXP loopId) {
  return tovrel2::routine(
      [&] { return tovrel2::toR(tovrel2::deleteCallbackRegistry(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_notifyRRefDeleted(SEXP loopId) {
  return tovrel2::routine(
      [&] { return tovrel2::toR(tovrel2::notifyRRefDeleted(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_createCallbackRegistry(SEXP id, SEXP parentId) {
  return tovrel2::routine([&] {
    int parent = as_cpp<int>(parentId);
    tovrel2::createCallbackRegistry(as_cpp<int>(id), parent);
    return R_NilValue;
  });
}

SEXP _tovrel2_existsCallbackRegistry(SEXP loopId) {
  return tovrel2::routine(
      [&] { return tovrel2::toR(tovrel2::existsCallbackRegistry(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_list_queue_(SEXP loopId) {
  return tovrel2::routine([&] { return tovrel2::list_queue_(as_cpp<int>(loopId)); });
}

SEXP _tovrel2_execCallbacks(SEXP timeoutSecs, SEXP runAll, SEXP loopId) {
  return tovrel2::routine([&] {
    double timeout = as_cpp<double>(timeoutSecs);
    bool all = as_cpp<bool>(runAll);
    return tovrel2::runPass(timeout, all, as_cpp<int>(loopId));
  });
}

SEXP _tovrel2_run_now(SEXP timeoutSecs, SEXP runAll, SEXP loop, SEXP current) {
  return tovrel2::routine([&]() -> SEXP {
    double timeout = 0;
    bool all = true;
    int id = tovrel2::liveLoopId(loop, Rf_asLogical(current) == TRUE);
    // Anything else goes to the R checks, which word the error.
    if (id == NA_INTEGER || !tovrel2::plainTimeout(timeoutSecs, timeout) ||
        !tovrel2::plainFlag(runAll, all)) {
      return R_NilValue;
    }
    return tovrel2::runPass(timeout, all, id);
  });
}

SEXP _tovrel2_idle(SEXP loopId) {
  return tovrel2::routine([&] { return tovrel2::toR(tovrel2::idle(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_ensureInitialized() {
  return tovrel2::routine([&] {
    tovrel2::ensureInitialized();
    return R_NilValue;
  });
}

SEXP _tovrel2_execTovrel(SEXP callback, SEXP delaySecs, SEXP loopId) {
  return tovrel2::routine([&] {
    double delay = as_cpp<double>(delaySecs);
    return tovrel2::toR(tovrel2::execTovrel(callback, delay, as_cpp<int>(loopId)));
  });
}

SEXP _tovrel2_schedule(SEXP callback, SEXP delaySecs, SEXP loop, SEXP current, SEXP bound,
                       SEXP cancelRoutine) {
  return tovrel2::routine([&] {
    bool withValues = Rf_asLogical(bound) == TRUE;
    bool onCurrent = Rf_asLogical(current) == TRUE;
    if (withValues && onCurrent && tovrel2::loopAmongValues(callback)) {
      // More values than the loop: the R checks sort them out.
      if (XLENGTH(callback) != 2) return R_NilValue;
      // schedule(fn, delay, <loop>), as written before `...`.
      loop = VECTOR_ELT(callback, 1);
      callback = VECTOR_ELT(callback, 0);
      withValues = onCurrent = false;
    }
    double delay = 0;
    // A handle's loop that is gone is found by the queueing.
    int loopId = onCurrent ? tovrel2::getCurrentRegistryId() : tovrel2::handleLoopId(loop);
    if (loopId == NA_INTEGER || !tovrel2::plainHeld(callback, withValues, 0) ||
        !tovrel2::plainDelay(delaySecs, delay)) {
      return R_NilValue;
    }
    return tovrel2::scheduleChecked(callback, delay, loopId, cancelRoutine);
  });
}

SEXP _tovrel2_schedule_checked(SEXP callback, SEXP delaySecs, SEXP loopId, SEXP cancelRoutine) {
  return tovrel2::routine([&] {
    int loop = as_cpp<int>(loopId);
    SEXP out = tovrel2::scheduleChecked(callback, as_cpp<double>(delaySecs), loop, cancelRoutine);
    if (out == R_NilValue) tovrel2::stop("loop %d was destroyed.", loop);
    return out;
  });
}

SEXP _tovrel2_start_wait(SEXP callback, SEXP readfds, SEXP writefds, SEXP exceptfds,
                         SEXP timeoutSecs, SEXP loop, SEXP mode, SEXP cancelRoutine, SEXP bound) {
  return tovrel2::routine([&]() -> SEXP {
    int how = as_cpp<int>(mode);
    int loopId = tovrel2::startLoopId(loop, how, callback, bound);
    std::vector<int> read, write, except;
    double timeout = 0;
    if (loopId == NA_INTEGER ||
        (how != 2 && !tovrel2::plainHeld(callback, Rf_asLogical(bound) == TRUE, 1)) ||
        !tovrel2::plainDescriptors(readfds, read) || !tovrel2::plainDescriptors(writefds, write) ||
        !tovrel2::plainDescriptors(exceptfds, except) ||
        !tovrel2::plainTimeout(timeoutSecs, timeout)) {
      if (how == 2) tovrel2::stop("The checked arguments of a descriptor wait are not plain.");
      return R_NilValue;
    }
    SEXP handle = tovrel2::execTovrel_fd(callback, read, write, except, timeout, loopId,
                                         tovrel2::codeNames(readfds, writefds, exceptfds));
    char what[64];
    std::snprintf(what, sizeof what, "a descriptor wait on loop %d", loopId);
    return tovrel2::startedCanceller(handle, cancelRoutine, what);
  });
}

SEXP _tovrel2_start_watch(SEXP callback, SEXP fd, SEXP events, SEXP loop, SEXP mode, SEXP onEnd,
                          SEXP cancelRoutine, SEXP bound) {
  return tovrel2::routine([&]() -> SEXP {
    int how = as_cpp<int>(mode);
    int loopId = tovrel2::startLoopId(loop, how, callback, bound);
    std::vector<int> fds;
    int wants = 0;
    if (loopId == NA_INTEGER ||
        (how != 2 && (!tovrel2::plainHeld(callback, Rf_asLogical(bound) == TRUE, 1) ||
                      (onEnd != R_NilValue && !tovrel2::fitsByPosition(onEnd, 0)))) ||
        !tovrel2::plainDescriptors(fd, fds) || fds.size() != 1 ||
        !tovrel2::plainEvents(events, wants)) {
      if (how == 2) tovrel2::stop("The checked arguments of a watch are not plain.");
      return R_NilValue;
    }
    SEXP handle = tovrel2::watch_fd(callback, fds[0], wants, loopId, onEnd);
    char what[80];
    std::snprintf(what, sizeof what, "a watch of descriptor %d on loop %d", fds[0], loopId);
    return tovrel2::startedCanceller(handle, cancelRoutine, what);
  });
}

SEXP _tovrel2_cancel_scheduled(SEXP which) {
  return tovrel2::routine([&] {
    if (TYPEOF(which) == REALSXP && XLENGTH(which) == 2) {
      double id = REAL(which)[0];
      double loopId = REAL(which)[1];
      // Only what a canceller holds names a callback; anything else
      // (beyond the casts' range too) names none.
      if (!(id >= 1 && id < static_cast<double>(tovrel2::kExactInDouble)) ||
          !(loopId >= 0 && loopId <= INT_MAX)) {
        return tovrel2::toR(false);
      }
      return tovrel2::toR(tovrel2::cancel(static_cast<uint64_t>(id), static_cast<int>(loopId)));
    }
    cpp11::strings text(which);
    if (text.size() != 2) tovrel2::stop("A canceller's callback is an id and a loop.");
    std::string loopText(text[1]);
    int loopId = -1;
    const char* end = loopText.data() + loopText.size();
    auto parsed = std::from_chars(loopText.data(), end, loopId);
    if (parsed.ec != std::errc() || parsed.ptr != end) return tovrel2::toR(false);
    return tovrel2::toR(tovrel2::cancel(std::string(text[0]), loopId));
  });
}

SEXP _tovrel2_cancel(SEXP callbackId, SEXP loopId) {
  return tovrel2::routine([&] {
    std::string id = tovrel2::stringValue(callbackId);
    return tovrel2::toR(tovrel2::cancel(id, as_cpp<int>(loopId)));
  });
}

SEXP _tovrel2_runUntilIdle(SEXP timeoutSecs, SEXP loopId) {
  return tovrel2::routine([&] {
    double timeout = as_cpp<double>(timeoutSecs);
    int loop = as_cpp<int>(loopId);
    int done = NA_LOGICAL;
    tovrel2::withFailureFields([&] {
      done = tovrel2::runUntilIdle(timeout, loop);
      return true;
    });
    return tovrel2::unwind_protect([&]() -> SEXP { return Rf_ScalarLogical(done); });
  });
}

// Seconds on the loops' monotonic clock since the first call, for timers
// kept in R.
SEXP _tovrel2_clock() {
  return tovrel2::routine([&] {
    static const tovrel2::Timestamp origin;
    return tovrel2::toR(tovrel2::Timestamp().diff_secs(origin));
  });
}

SEXP _tovrel2_nextOpSecs(SEXP loopId) {
  return tovrel2::routine([&] { return tovrel2::toR(tovrel2::nextOpSecs(as_cpp<int>(loopId))); });
}

SEXP _tovrel2_new_weakref(SEXP obj) {
  return tovrel2::routine([&] { return tovrel2::new_weakref(obj); });
}

SEXP _tovrel2_wref_key(SEXP ref) {
  return tovrel2::routine([&] { return tovrel2::wref_key(ref); });
}

}  // extern "C"
