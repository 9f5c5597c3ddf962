#include "callback_failure.h"

#include <R_ext/Print.h>

#include <exception>
#include <string>

#include "rcall/unwind.h"

namespace tovrel2 {

namespace {

bool reporting = false;
Callback_sp invoking;  // the callback that may be failing, while reporting
int invokingLoop = 0;
SEXP reporter = R_NilValue;        // preserved
SEXP condition = R_NilValue;       // preserved: the last one signalled by it
SEXP conditionCalls = R_NilValue;  // preserved: the calls where it was
bool handled = false;              // an error handler takes the failure
bool inHandler = false;            // the user's handler runs: its own errors are its own

void keep(SEXP& slot, SEXP value) {
  if (slot != R_NilValue) R_ReleaseObject(slot);
  slot = value;
  if (value != R_NilValue) R_PreserveObject(value);
}

void setCondition(SEXP value, SEXP calls = R_NilValue) {
  keep(condition, value);
  keep(conditionCalls, calls);
}

// Calls the reporter in one of its modes: "check" whether a handler
// would take a failure, "handle" it, or "name" the callback on R's error
// stream, or "lost": the handler failed, and the condition it was given
// is printed with the name; TRUE when a handler took it. A failing
// reporter or handler leaves as an R error, which R has printed.
bool callReporter(const char* mode) {
  if (reporter == R_NilValue || !invoking) return false;
  bool took = false;
  // Made before R may jump, which would pass over their destructors.
  const std::string name = invoking->reportedName();
  const std::string idText = std::to_string(invoking->reportedId());
  tovrel2::unwind_protect([&] {
    SEXP value = PROTECT(name.empty() ? invoking->value() : Rf_mkString(name.c_str()));
    SEXP id = PROTECT(Rf_mkString(idText.c_str()));
    SEXP how = PROTECT(Rf_mkString(mode));
    SEXP loop = PROTECT(Rf_ScalarInteger(invokingLoop));
    SEXP call =
        PROTECT(Rf_lcons(reporter, Rf_list6(how, condition, id, loop, value, conditionCalls)));
    took = Rf_asLogical(Rf_eval(call, R_GlobalEnv)) == TRUE;
    UNPROTECT(5);
  });
  return took;
}

void report(const char* line, const char* what) {
  std::string text = what != nullptr ? std::string(line) + what + "\n" : std::string(line);
  bool took = handled;
  try {
    if (what != nullptr) {
      // A C++ exception: a handler gets it as a simple error.
      setCondition(tovrel2::unwind_protect([&]() -> SEXP {
        SEXP text = PROTECT(Rf_mkString(what));
        SEXP call = PROTECT(Rf_lang2(Rf_install("simpleError"), text));
        SEXP out = Rf_eval(call, R_BaseEnv);
        UNPROTECT(2);
        return out;
      }));
      took = callReporter("check");
    }
    if (took) {
      inHandler = true;
      callReporter("handle");
      inHandler = false;
      return;
    }
    REprintf("%s", text.c_str());
    if (condition != R_NilValue && Rf_inherits(condition, "interrupt")) {
      REprintf("tovrel2: the callback was interrupted.\n");
    }
    callReporter("name");
  } catch (...) {
    inHandler = false;
    if (!took) return;
    // The handler failed: R has printed its error; this gives the one it
    // was handed, and names the callback.
    REprintf("%s", text.c_str());
    try {
      callReporter("lost");
    } catch (...) {
      // R has printed why; nothing more can be said.
    }
  }
}

}  // namespace

bool reportingFailures() { return reporting; }

void noteInvoking(const Callback_sp& callback, int loopId) {
  invoking = callback;
  invokingLoop = loopId;
  handled = false;
  if (!callback) setCondition(R_NilValue);
}

bool conditionSignalled(SEXP cond, SEXP calls) {
  if (!reporting || !invoking || inHandler) return false;
  setCondition(cond, calls);
  if (!Rf_inherits(cond, "error")) return false;
  try {
    handled = callReporter("check");
  } catch (...) {
    handled = false;
  }
  return handled;
}

void setFailureReporter(SEXP fn) { keep(reporter, fn); }

void runReportingFailures(const std::function<void()>& passes) {
  reporting = true;
  try {
    passes();
  } catch (const cpp11::unwind_exception&) {
    report("tovrel2: exception or interrupt occurred while executing callback.\n", nullptr);
  } catch (const std::exception& e) {
    report("tovrel2: exception occurred while executing callback: \n", e.what());
  } catch (...) {
    report("tovrel2: c++ exception (unknown reason) occurred while executing callback.\n", nullptr);
  }
  reporting = false;
  noteInvoking(nullptr, 0);
}

}  // namespace tovrel2
