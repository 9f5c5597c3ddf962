/*
 * Decides from type, length, attributes and contents whether C++ can use an argument as it stands.
 * plainDelay and plainTimeout build on plainNumber, and that on plainScalar; plainHeld and
 * fitsByPosition end in fitsCall, which plays out R's argument matching over the formals without
 * making the call. Results passed back by reference count only when the reader returns true: a
 * refusal can leave a number already written, or a vector or bit set partly filled.
 */
#include "rbinding/arguments.h"

#include <Rversion.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "driver/loops/loop_ops.h"
#include "platform/poll/fd_poll.h"

namespace tovrel2 {

namespace {

// The longest span the R checks let a wait or delay have (3e10 s).
const double kLongestWait = 3e10;

// A vector R's checks read as it is: not ALTREP (whose data R may have
// to make, and allocate), and of one element with no attributes.
bool plainScalar(SEXP x) {
  // ALTREP is tested before XLENGTH, which would ask such an object's own method. Refusing
  // attributes turns away classed numbers such as a factor or a difftime.
  return (TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP) && !ALTREP(x) && XLENGTH(x) == 1 &&
         ATTRIB(x) == R_NilValue;
}

bool plainNumber(SEXP x, double& value) {
  if (!plainScalar(x)) return false;
  if (TYPEOF(x) == REALSXP) {
    value = REAL(x)[0];
    return !std::isnan(value);
  }
  // R's integer NA is INT_MIN; without this test it would pass as -2147483648.
  if (INTEGER(x)[0] == NA_INTEGER) return false;
  value = INTEGER(x)[0];
  return true;
}

}  // namespace

int handleLoopId(SEXP loop) {
  static SEXP idSymbol = Rf_install("id");
  if (TYPEOF(loop) != ENVSXP || !Rf_inherits(loop, "tovrel2_loop")) return NA_INTEGER;
  // Looks in this environment alone, not its parents. A missing `id` gives R's unbound marker,
  // whose type is not INTSXP, so it ends in NA as well.
  SEXP id = Rf_findVarInFrame(loop, idSymbol);
  if (TYPEOF(id) != INTSXP || XLENGTH(id) != 1) return NA_INTEGER;
  return INTEGER(id)[0];
}

int liveLoopId(SEXP loop, bool current) {
  // The current loop exists: it cannot be destroyed while current.
  if (current) return getCurrentRegistryId();
  int id = handleLoopId(loop);
  if (id == NA_INTEGER || !existsCallbackRegistry(id)) return NA_INTEGER;
  return id;
}

bool fitsByPosition(SEXP fn, int nargs) { return fitsCall(fn, nargs, R_NilValue, 0); }

// With function(x, value, ...), lead 1 and names c("", "val"), the name `val` is no exact match
// but begins `value` and takes it; the lead value then takes `x`, and the answer is true.
bool fitsCall(SEXP fn, int lead, SEXP names, R_xlen_t given) {
  if (TYPEOF(fn) != CLOSXP) return false;
    // R_ClosureFormals is the API from R 4.5; before it FORMALS was.
#if R_VERSION >= R_Version(4, 5, 0)
  SEXP formals = R_ClosureFormals(fn);
#else
  SEXP formals = FORMALS(fn);
#endif
  struct Formal {
    const char* name;
    bool required;
    bool beforeDots;
    bool matched;
  };
  std::vector<Formal> params;
  bool dots = false;
  for (SEXP p = formals; p != R_NilValue; p = CDR(p)) {
    if (TAG(p) == R_DotsSymbol) {
      dots = true;
      continue;
    }
    // A formal with no default holds R_MissingArg. `dots` stays false until `...` has been passed,
    // so its negation marks the parameters that a shortened name or a position can reach.
    params.push_back({CHAR(PRINTNAME(TAG(p))), CAR(p) == R_MissingArg, !dots, false});
  }
  // The names of the given values (element i + 1 of `names`), "" for
  // those given by position; the lead ones have none.
  auto tagOf = [&](R_xlen_t i) -> const char* {
    return names == R_NilValue ? "" : CHAR(STRING_ELT(names, i + 1));
  };
  std::vector<bool> used(static_cast<size_t>(given), false);
  // As R matches: exact names, then beginnings of the parameters before
  // `...`, then positions; what is left goes to `...`.
  for (R_xlen_t i = 0; i < given; ++i) {
    const char* tag = tagOf(i);
    if (*tag == '\0') continue;
    for (Formal& f : params) {
      if (std::strcmp(f.name, tag) != 0) continue;
      if (f.matched) return false;
      f.matched = true;
      used[static_cast<size_t>(i)] = true;
    }
  }
  // Tells a parameter taken by a shortened name from one taken by its full name: the latter is
  // passed over, but a second shortened name for the former is an error in R.
  std::vector<bool> partly(params.size(), false);
  for (R_xlen_t i = 0; i < given; ++i) {
    const char* tag = tagOf(i);
    if (*tag == '\0' || used[static_cast<size_t>(i)]) continue;
    size_t len = std::strlen(tag);
    Formal* found = nullptr;
    size_t at = 0;
    for (size_t k = 0; k < params.size(); ++k) {
      Formal& f = params[k];
      if (f.matched && !partly[k]) continue;
      if (!f.beforeDots || std::strncmp(f.name, tag, len) != 0) continue;
      // With `value` and `variant`, `va` fits two parameters; with `value` alone, `va` and `val`
      // both claim it. R raises an error either way.
      if (found != nullptr || partly[k]) return false;
      found = &f;
      at = k;
    }
    if (found != nullptr) {
      found->matched = true;
      partly[at] = true;
      used[static_cast<size_t>(i)] = true;
    }
  }
  size_t next = 0;
  // `next` only moves forward, so each call resumes where the last one stopped. Once no parameter
  // is left, `...` takes any number of further values.
  auto takePosition = [&]() -> bool {
    while (next < params.size() && (params[next].matched || !params[next].beforeDots)) ++next;
    if (next == params.size()) return dots;
    params[next].matched = true;
    return true;
  };
  for (int i = 0; i < lead; ++i) {
    if (!takePosition()) return false;
  }
  for (R_xlen_t i = 0; i < given; ++i) {
    if (used[static_cast<size_t>(i)]) continue;
    if (*tagOf(i) != '\0') {
      if (!dots) return false;
    } else if (!takePosition()) {
      return false;
    }
  }
  for (const Formal& f : params) {
    if (f.required && !f.matched) return false;
  }
  return true;
}

bool plainHeld(SEXP callback, bool bound, int lead) {
  if (!bound) return fitsByPosition(callback, lead);
  if (TYPEOF(callback) != VECSXP || XLENGTH(callback) == 0) return false;
  SEXP names = Rf_getAttrib(callback, R_NamesSymbol);
  // Equal lengths keep fitsCall's reads of element i + 1 within `names`.
  if (names != R_NilValue && (TYPEOF(names) != STRSXP || XLENGTH(names) != XLENGTH(callback))) {
    return false;
  }
  return fitsCall(VECTOR_ELT(callback, 0), lead, names, XLENGTH(callback) - 1);
}

bool loopAmongValues(SEXP callback) {
  if (TYPEOF(callback) != VECSXP || XLENGTH(callback) < 2) return false;
  SEXP names = Rf_getAttrib(callback, R_NamesSymbol);
  if (names != R_NilValue && (TYPEOF(names) != STRSXP || *CHAR(STRING_ELT(names, 1)) != '\0')) {
    return false;
  }
  return handleLoopId(VECTOR_ELT(callback, 1)) != NA_INTEGER;
}

bool plainDelay(SEXP delay, double& secs) {
  // Long delays are clipped by the R check.
  return plainNumber(delay, secs) && std::isfinite(secs) && secs <= 1e9;
}

bool plainTimeout(SEXP timeout, double& secs) {
  if (!plainNumber(timeout, secs) || secs < 0) return false;
  // 4e10 becomes Inf here, and a given Inf stays Inf.
  if (secs > kLongestWait) secs = R_PosInf;
  return true;
}

bool plainFlag(SEXP flag, bool& value) {
  if (TYPEOF(flag) != LGLSXP || XLENGTH(flag) != 1 || ATTRIB(flag) != R_NilValue) return false;
  int v = LOGICAL(flag)[0];
  if (v == NA_LOGICAL) return false;
  value = v != 0;
  return true;
}

bool plainDescriptors(SEXP fds, std::vector<int>& out) {
  out.clear();
  if (fds == R_NilValue) return true;
  if ((TYPEOF(fds) != INTSXP && TYPEOF(fds) != REALSXP) || ALTREP(fds)) return false;
  SEXP attributes = ATTRIB(fds);
  // Attributes form a pairlist, so a lone `names` is a first node with that tag and no successor.
  if (attributes != R_NilValue &&
      (TAG(attributes) != R_NamesSymbol || CDR(attributes) != R_NilValue)) {
    return false;
  }
  R_xlen_t n = XLENGTH(fds);
  out.reserve(static_cast<size_t>(n));
  if (TYPEOF(fds) == INTSXP) {
    const int* v = INTEGER(fds);
    for (R_xlen_t i = 0; i < n; ++i) {
      if (v[i] == NA_INTEGER || v[i] < 0) return false;
      out.push_back(v[i]);
    }
    return true;
  }
  const double* v = REAL(fds);
  for (R_xlen_t i = 0; i < n; ++i) {
    // NaN fails each comparison.
    if (!(v[i] >= 0 && v[i] <= INT_MAX && v[i] == std::trunc(v[i]))) return false;
    // The cast is exact: 3.0 gives 3, while 3.5 and values past INT_MAX, whose cast would be
    // undefined, were refused above.
    out.push_back(static_cast<int>(v[i]));
  }
  return true;
}

bool plainEvents(SEXP events, int& bits) {
  static const struct {
    const char* name;
    int bit;
  } kinds[] = {{"read", kPollRead}, {"write", kPollWrite}, {"except", kPollUrgent}};
  if (TYPEOF(events) != STRSXP || ALTREP(events) || XLENGTH(events) == 0) return false;
  bits = 0;
  for (R_xlen_t i = 0; i < XLENGTH(events); ++i) {
    SEXP s = STRING_ELT(events, i);
    if (s == NA_STRING) return false;
    int bit = 0;
    for (const auto& kind : kinds) {
      if (std::strcmp(CHAR(s), kind.name) == 0) bit = kind.bit;
    }
    // No bit means an unknown name; a bit already set means a repeat, as in c("read", "read").
    if (bit == 0 || (bits & bit)) return false;
    bits |= bit;
  }
  return true;
}

}  // namespace tovrel2
