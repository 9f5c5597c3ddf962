// The boundary that every .Call routine goes through: conversions and
// the operation run inside a try block; a caught failure becomes an R
// error (or a resumed R jump) only once every native object of the call
// has been destroyed. R's main thread.
#ifndef TOVREL2_RBINDING_ROUTINE_H
#define TOVREL2_RBINDING_ROUTINE_H

#include <cpp11/R.hpp>
#include <cpp11/as.hpp>
#include <cpp11/protect.hpp>

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "driver/process/main_thread_release.h"
#include "rcall/unwind.h"

namespace tovrel2 {

const size_t kMessageBufferSize = 8192;

template <typename Body>
SEXP routine(Body&& body) {
  SEXP token = R_NilValue;
  // Empty until a failure is copied in; strncpy then zero-fills the rest.
  // Clearing all 8 KiB on every call would cost more than most routines.
  char message[kMessageBufferSize];
  message[0] = '\0';
  try {
    releaseParkedObjects();
    SEXP result = PROTECT(body());
    // What the operation let go under the lock and parked (clients' drop
    // functions) runs now that the lock is free.
    releaseParkedObjects();
    UNPROTECT(1);
    return result;
  } catch (const cpp11::unwind_exception& e) {
    token = e.token;
  } catch (const std::exception& e) {
    std::strncpy(message, e.what(), sizeof(message) - 1);
  } catch (...) {
    std::strncpy(message, "C++ error (unknown cause)", sizeof(message) - 1);
  }
  if (message[0] != '\0') Rf_errorcall(R_NilValue, "%s", message);
  if (token != R_NilValue) R_ContinueUnwind(token);
  return R_NilValue;
}

// A logical scalar made once and kept, never to be changed: handing it
// out allocates nothing, so it needs no protection from R's jumps.
inline SEXP keptLogical(int value) {
  return unwind_protect([&]() -> SEXP {
    SEXP x = Rf_ScalarLogical(value);
    R_PreserveObject(x);
    MARK_NOT_MUTABLE(x);
    return x;
  });
}

// Results; those that allocate are built under protection from R's jumps.
inline SEXP toR(bool value) {
  static const SEXP kept[2] = {keptLogical(FALSE), keptLogical(TRUE)};
  return kept[value ? 1 : 0];
}
inline SEXP toR(int value) {
  return unwind_protect([&]() -> SEXP { return Rf_ScalarInteger(value); });
}
inline SEXP toR(double value) {
  return unwind_protect([&]() -> SEXP { return Rf_ScalarReal(value); });
}
inline SEXP toR(const std::string& value) {
  return unwind_protect(
      [&]() -> SEXP { return Rf_ScalarString(Rf_mkCharCE(value.c_str(), CE_UTF8)); });
}
inline SEXP toR(SEXP value) { return value; }

}  // namespace tovrel2

#endif
