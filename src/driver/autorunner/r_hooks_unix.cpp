#include "driver/autorunner/r_hooks.h"

#include <R_ext/Rdynload.h>

#include "driver/failure/callback_failure.h"
#include "rcall/parse_text.h"
#include "rcall/unwind.h"

namespace tovrel2 {

namespace {

const char* kTaskCallbackName = "tovrel2";

void (*lifeSign)() = nullptr;
bool handlersAdded = false;

// The R side of the hooks reaches rShowedLife through this environment.
SEXP hookState = nullptr;

SEXP evalText(const char* text) {
  SEXP expr = PROTECT(tovrel2::parseOne(text));
  SEXP value = Rf_eval(expr, R_BaseEnv);
  UNPROTECT(1);
  return value;
}

// The hook function, built in R: function(...) with the state bound.
SEXP makeHook(const char* maker) {
  SEXP makerFn = PROTECT(evalText(maker));
  SEXP call = PROTECT(Rf_lang2(makerFn, hookState));
  SEXP hook = Rf_eval(call, R_BaseEnv);
  UNPROTECT(2);
  return hook;
}

void setHookAddress(bool on) {
  // Through void (*)(void), the one cast the compiler accepts as generic.
  auto symbol = [on](void (*fn)(void)) {
    return on ? R_MakeExternalPtrFn(reinterpret_cast<DL_FUNC>(fn), Rf_install("native symbol"),
                                    R_NilValue)
              : R_NilValue;
  };
  SEXP address = PROTECT(symbol(reinterpret_cast<void (*)(void)>(&rShowedLife)));
  SEXP conditionAddress = PROTECT(symbol(reinterpret_cast<void (*)(void)>(&rConditionHook)));
  Rf_defineVar(Rf_install("address"), address, hookState);
  Rf_defineVar(Rf_install("condition_address"), conditionAddress, hookState);
  UNPROTECT(2);
}

}  // namespace

extern "C" SEXP rConditionHook(SEXP condition, SEXP calls) {
  bool take = false;
  try {
    take = conditionSignalled(condition, calls);
  } catch (...) {
    // R prints the error as it would without a handler.
  }
  rShowedLife();
  return Rf_ScalarLogical(take);
}

extern "C" SEXP rShowedLife() {
  if (lifeSign != nullptr) lifeSign();
  return R_NilValue;
}

void addTopLevelTaskCallback(void (*onLife)()) {
  lifeSign = onLife;
  tovrel2::unwind_protect([] {
    if (hookState == nullptr) {
      SEXP state = evalText("new.env(parent = emptyenv())");
      R_PreserveObject(state);
      hookState = state;
    }
    setHookAddress(true);
    SEXP callback =
        PROTECT(makeHook("function(state) function(...) { if (!is.null(state$address)) "
                         ".Call(state$address); TRUE }"));
    SEXP name = PROTECT(Rf_mkString(kTaskCallbackName));
    SEXP add = PROTECT(Rf_lang3(Rf_install("addTaskCallback"), callback, name));
    SET_TAG(CDDR(add), Rf_install("name"));
    Rf_eval(add, R_BaseEnv);
    UNPROTECT(3);
  });
}

void removeTopLevelTaskCallback() {
  tovrel2::unwind_protect([] {
    if (hookState != nullptr) setHookAddress(false);
    SEXP name = PROTECT(Rf_mkString(kTaskCallbackName));
    SEXP call = PROTECT(Rf_lang2(Rf_install("removeTaskCallback"), name));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(2);
  });
}

// They stay after an unload (R unloads with handlers on the stack),
// doing nothing while the state is cleared, and serve a reload.
void addGlobalHandlersOnce() {
  if (handlersAdded || hookState == nullptr) return;
  handlersAdded = true;
  tovrel2::unwind_protect([] {
    SEXP hook =
        PROTECT(makeHook("function(state) function(cond) if (!is.null(state$condition_address) && "
                         "isTRUE(.Call(state$condition_address, cond, sys.calls()))) "
                         "invokeRestart(\"abort\")"));
    SEXP call = PROTECT(Rf_lang3(Rf_install("globalCallingHandlers"), hook, hook));
    SET_TAG(CDR(call), Rf_install("error"));
    SET_TAG(CDDR(call), Rf_install("interrupt"));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(2);
  });
}

bool globalHandlersAdded() { return handlersAdded; }

}  // namespace tovrel2
