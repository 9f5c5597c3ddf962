// One R expression from its text, for the calls the library writes in R
// syntax. R's main thread; it may raise an R error, so it runs inside
// tovrel2::unwind_protect. The caller protects the result.
#ifndef TOVREL2_RCALL_PARSE_TEXT_H
#define TOVREL2_RCALL_PARSE_TEXT_H

#include <cpp11/R.hpp>

// After the R headers, which it needs.
#include <R_ext/Parse.h>

namespace tovrel2 {

inline SEXP parseOne(const char* text) {
  SEXP source = PROTECT(Rf_mkString(text));
  ParseStatus status;
  SEXP parsed = PROTECT(R_ParseVector(source, -1, &status, R_NilValue));
  if (status != PARSE_OK || Rf_xlength(parsed) != 1) Rf_error("tovrel2: internal parse failure");
  UNPROTECT(2);
  return VECTOR_ELT(parsed, 0);
}

}  // namespace tovrel2

#endif
