/*
 * Runs a held callback and reads its parts. A plain function is called directly in the global
 * environment. For a bound list, callHeld rebuilds the values as an argument list, passes them to
 * the shared framer function to get an environment, and evaluates the final call there.
 */
#include "rcall/held_callback.h"

namespace tovrel2 {

namespace {

bool bound(SEXP held) { return TYPEOF(held) == VECSXP && XLENGTH(held) > 0; }

// For objects reused across calls: preserved from the collector, and marked so that R copies
// before modifying.
SEXP kept(SEXP x) {
  R_PreserveObject(x);
  MARK_NOT_MUTABLE(x);
  return x;
}

// R's eval returns these as they are; anything else (a symbol, a call,
// a promise, byte code) is passed quoted.
bool selfEvaluating(SEXP x) {
  switch (TYPEOF(x)) {
    case SYMSXP:
    case LANGSXP:
    case PROMSXP:
    case DOTSXP:
    case BCODESXP:
      return false;
    default:
      return true;
  }
}

// function(...) environment(), in R's base environment: called with the
// values, its frame is one whose `...` holds them.
SEXP framer() {
  static SEXP fn = R_NilValue;
  // A jump out of the eval leaves fn unset, so the next call tries again.
  if (fn == R_NilValue) {
    SEXP formals = PROTECT(Rf_cons(R_MissingArg, R_NilValue));
    SET_TAG(formals, R_DotsSymbol);
    SEXP body = PROTECT(Rf_lang1(Rf_install("environment")));
    SEXP make = PROTECT(Rf_lang3(Rf_install("function"), formals, body));
    fn = kept(Rf_eval(make, R_BaseEnv));
    UNPROTECT(3);
  }
  return fn;
}

}  // namespace

SEXP heldFunction(SEXP held) { return bound(held) ? VECTOR_ELT(held, 0) : held; }

R_xlen_t heldValueCount(SEXP held) { return bound(held) ? XLENGTH(held) - 1 : 0; }

void callHeld(SEXP held, SEXP lead) {
  if (!bound(held)) {
    SEXP call = PROTECT(lead == R_NilValue ? Rf_lang1(held) : Rf_lang2(held, lead));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(1);
    return;
  }
  static SEXP quote = Rf_install("quote");
  static SEXP ready = Rf_install("ready");
  static SEXP dotsArgs = kept(Rf_cons(R_DotsSymbol, R_NilValue));
  static SEXP leadArgs = kept(Rf_cons(ready, dotsArgs));
  SEXP names = Rf_getAttrib(held, R_NamesSymbol);
  SEXP values = R_NilValue;
  PROTECT_INDEX at;
  PROTECT_WITH_INDEX(values, &at);
  // Consing from the back restores the order: list(f, 1, x = 2) gives (1, x = 2). Element 0, the
  // function, is left out.
  for (R_xlen_t i = XLENGTH(held) - 1; i >= 1; --i) {
    SEXP v = VECTOR_ELT(held, i);
    if (!selfEvaluating(v)) v = Rf_lang2(quote, v);
    REPROTECT(values = Rf_cons(v, values), at);
    if (names != R_NilValue && *CHAR(STRING_ELT(names, i)) != '\0') {
      SET_TAG(values, Rf_installChar(STRING_ELT(names, i)));
    }
  }
  SEXP frame = PROTECT(Rf_eval(PROTECT(Rf_lcons(framer(), values)), R_GlobalEnv));
  // The call names lead by symbol, as f(ready, ...), so its value stays out of the call.
  if (lead != R_NilValue) Rf_defineVar(ready, lead, frame);
  SEXP call = PROTECT(Rf_lcons(VECTOR_ELT(held, 0), lead == R_NilValue ? dotsArgs : leadArgs));
  Rf_eval(call, frame);
  UNPROTECT(4);
}

}  // namespace tovrel2
