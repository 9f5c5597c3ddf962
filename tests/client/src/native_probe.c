/* Native waits and watches that record what reaches them: the calls, the
 * last call's results, the final calls and the drops, for the tests of
 * the C interface's descriptor rules. */
#include <R.h>
#include <Rinternals.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <tovrel2.h>

static int calls, finals, drops, last[3];

static void probe_watched(int* results, void* data) {
  (void)data;
  ++calls;
  for (int i = 0; i < 3; ++i) last[i] = results[i];
  if (results[2]) ++finals;
}
static void probe_waited(int* results, void* data) {
  (void)data;
  ++calls;
  last[0] = results[0];
}
static void probe_dropped(void* data) {
  (void)data;
  ++drops;
}

/* op "watch" (fd as a double, so that numbers past int reach the C
 * interface as given, events), "wait" (fd, time-out), "counts", "reset",
 * and the descriptor calls "dup" (fd), "dup2" (from, to), "read" (fd, at
 * most that many bytes, once) and "write" (fd, that many zero bytes). */
SEXP c_native_probe(SEXP op, SEXP x, SEXP y) {
  const char* name = CHAR(STRING_ELT(op, 0));
  tovrel2_api_init();
  if (strcmp(name, "watch") == 0) {
    uint64_t id = tovrel2_watchFdNative(probe_watched, probe_dropped, NULL, (int64_t)Rf_asReal(x),
                                        Rf_asInteger(y), 0);
    return Rf_ScalarReal((double)id);
  }
  if (strcmp(name, "wait") == 0) {
    struct pollfd record = {(int)Rf_asReal(x), POLLIN, 0};
    uint64_t id = tovrel2_execTovrelFdNativeDrop(probe_waited, probe_dropped, NULL, 1, &record,
                                                 Rf_asReal(y), 0);
    return Rf_ScalarReal((double)id);
  }
  if (strcmp(name, "counts") == 0) {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, 6));
    int values[6] = {calls, finals, drops, last[0], last[1], last[2]};
    for (int i = 0; i < 6; ++i) INTEGER(out)[i] = values[i];
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 6));
    const char* labels[6] = {"calls", "finals", "drops", "code", "revents", "final"};
    for (int i = 0; i < 6; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
  }
  if (strcmp(name, "dup") == 0) return Rf_ScalarInteger(dup(Rf_asInteger(x)));
  if (strcmp(name, "dup2") == 0) return Rf_ScalarInteger(dup2(Rf_asInteger(x), Rf_asInteger(y)));
  if (strcmp(name, "read") == 0) {
    char buf[65536];
    int want = Rf_asInteger(y);
    if (want > (int)sizeof buf) want = (int)sizeof buf;
    return Rf_ScalarInteger((int)read(Rf_asInteger(x), buf, (size_t)want));
  }
  if (strcmp(name, "write") == 0) {
    static const char bytes[65536];
    int want = Rf_asInteger(y);
    if (want > (int)sizeof bytes) want = (int)sizeof bytes;
    return Rf_ScalarInteger((int)write(Rf_asInteger(x), bytes, (size_t)want));
  }
  if (strcmp(name, "reset") == 0) {
    calls = finals = drops = 0;
    return R_NilValue;
  }
  Rf_error("unknown probe op '%s'", name);
  return R_NilValue;
}
