#include "callback_failure.h"

#include <R_ext/Print.h>

#include <cstdio>
#include <exception>
#include <string>

#include "rcall/unwind.h"

namespace tovrel2 {

namespace {

bool reporting = false;
Callback_sp invoking;  // the callback that may be failing, while reporting
int invokingLoop = 0;
SEXP reporter = R_NilValue;         // preserved
SEXP condition = R_NilValue;        // preserved: the last one signalled by it
SEXP conditionCalls = R_NilValue;   // preserved: the calls where it was
bool handled = false;               // an error handler takes the failure
bool inHandler = false;             // the user's handler runs: its own errors are its own
const Callback* running = nullptr;  // what a run invokes now
int runningLoop = 0;

void keep(SEXP& slot, SEXP value) {
  if (slot != R_NilValue) R_ReleaseObject(slot);
  slot = value;
  if (value != R_NilValue) R_PreserveObject(value);
}

void setCondition(SEXP value, SEXP calls = R_NilValue) {
  keep(condition, value);
  keep(conditionCalls, calls);
}

// The reporter's call for callback on loop loopId.
SEXP reporterCall(const char* mode, SEXP cond, const Callback& callback, int loopId,
                  const std::string& name, const std::string& idText) {
  SEXP value = PROTECT(name.empty() ? callback.value() : Rf_mkString(name.c_str()));
  SEXP id = PROTECT(Rf_mkString(idText.c_str()));
  SEXP how = PROTECT(Rf_mkString(mode));
  SEXP loop = PROTECT(Rf_ScalarInteger(loopId));
  SEXP call = Rf_lcons(reporter, Rf_list6(how, cond, id, loop, value, conditionCalls));
  UNPROTECT(4);
  return call;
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
    SEXP call = PROTECT(reporterCall(mode, condition, *invoking, invokingLoop, name, idText));
    took = Rf_asLogical(Rf_eval(call, R_GlobalEnv)) == TRUE;
    UNPROTECT(1);
  });
  return took;
}

// R's calling handler of withFailureFields(): called where the error was
// signalled, in R's own code, so nothing here may need a destructor when
// the reporter jumps with the copy.
SEXP raiseWithFields(SEXP cond, void* data) {
  if (running == nullptr || reporter == R_NilValue) return R_NilValue;
  char idText[24];
  std::snprintf(idText, sizeof idText, "%llu",
                static_cast<unsigned long long>(running->reportedId()));
  std::string* name = static_cast<std::string*>(data);
  *name = running->reportedName();
  SEXP call = PROTECT(reporterCall("raise", cond, *running, runningLoop, *name, idText));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(1);
  return R_NilValue;
}

struct Body {
  const std::function<bool()>* body;
  bool result;
  std::exception_ptr failure;
};

SEXP runBody(void* data) {
  Body* b = static_cast<Body*>(data);
  try {
    b->result = (*b->body)();
  } catch (...) {
    b->failure = std::current_exception();
  }
  return R_NilValue;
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

RunningNote::RunningNote(const Callback* callback, int loopId)
    : previous(running), previousLoop(runningLoop) {
  running = callback;
  runningLoop = loopId;
}

RunningNote::~RunningNote() {
  running = previous;
  runningLoop = previousLoop;
}

bool withFailureFields(const std::function<bool()>& body) {
  Body b{&body, false, nullptr};
  // The name's storage lives here, where no jump passes over it.
  std::string name;
  tovrel2::unwind_protect([&] { R_withCallingErrorHandler(runBody, &b, raiseWithFields, &name); });
  if (b.failure) std::rethrow_exception(b.failure);
  return b.result;
}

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
