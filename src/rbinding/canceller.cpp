/*
 * Makes a closure by evaluating a kept `function` call whose body slot is filled just for that
 * moment, then sets its class. The two exported builders differ in the payload they put into the
 * body and share the rest. The class vector and the kept call are made on first use and preserved
 * from R's collector.
 */
#include "rbinding/canceller.h"

#include <string>

namespace tovrel2 {

namespace {

SEXP cancellerClass() {
  static SEXP cls = R_NilValue;
  if (cls == R_NilValue) {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(out, 0, Rf_mkChar("tovrel2_cancel"));
    SET_STRING_ELT(out, 1, Rf_mkChar("function"));
    R_PreserveObject(out);
    UNPROTECT(1);
    // Set only after the vector is complete and preserved: if an allocation above jumps out, the
    // next call starts afresh.
    cls = out;
  }
  return cls;
}

SEXP cancellerOf(SEXP cancelRoutine, SEXP payload) {
  static SEXP dotCall = Rf_install(".Call");
  static SEXP function = Rf_install("function");
  SEXP body = PROTECT(Rf_lang3(dotCall, cancelRoutine, payload));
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
  // Emptied again, or the preserved call would keep the last payload alive.
  SETCADDR(makeClosure, R_NilValue);
  PROTECT(out);
  Rf_setAttrib(out, R_ClassSymbol, cancellerClass());
  UNPROTECT(2);
  return out;
}

}  // namespace

SEXP callbackCanceller(SEXP cancelRoutine, uint64_t id, int loopId) {
  SEXP which;
  // 2^53 itself already goes as text: as a double it could not be told from 2^53 + 1, which rounds
  // to it.
  if (id < kExactInDouble) {
    which = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(which)[0] = static_cast<double>(id);
    REAL(which)[1] = loopId;
  } else {
    which = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(which, 0, Rf_mkChar(std::to_string(id).c_str()));
    SET_STRING_ELT(which, 1, Rf_mkChar(std::to_string(loopId).c_str()));
  }
  SEXP out = cancellerOf(cancelRoutine, which);
  UNPROTECT(1);
  return out;
}

SEXP handleCanceller(SEXP cancelRoutine, SEXP handle, const char* what) {
  static SEXP whatSymbol = Rf_install("what");
  SEXP out = PROTECT(cancellerOf(cancelRoutine, handle));
  Rf_setAttrib(out, whatSymbol, Rf_mkString(what));
  UNPROTECT(1);
  return out;
}

}  // namespace tovrel2
