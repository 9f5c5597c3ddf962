/* Native callbacks that fail the R way: an R error or a user interrupt
 * raised straight from C, without any protection of their own. */
#include <R.h>
#include <Rinternals.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>

#include <tovrel2.h>

static void fail_error(void* data) {
  (void)data;
  Rf_error("native boom");
}

static void fail_interrupt(void* data) {
  (void)data;
  raise(SIGINT);
  R_CheckUserInterrupt();
}

static void fail_fd(int* results, void* data) {
  (void)results;
  (void)data;
  Rf_error("native fd boom");
}

static void nothing(void* data) { (void)data; }

static void fail_drop(void* data) {
  (void)data;
  Rf_error("drop boom");
}

/* kind 1: an R error; 2: an interrupt; 3: an R error from a descriptor
 * wait's callback, the descriptor being `fd`; 4: a callback due in an
 * hour whose drop function raises an R error (its id as text). */
SEXP c_schedule_failing(SEXP loop, SEXP kind, SEXP delay, SEXP fd) {
  tovrel2_api_init();
  int k = Rf_asInteger(kind);
  if (k == 4) {
    char id[32];
    uint64_t got = tovrel2_execTovrelNativeDrop(nothing, fail_drop, NULL, 3600, Rf_asInteger(loop));
    snprintf(id, sizeof id, "%llu", (unsigned long long)got);
    return Rf_mkString(id);
  }
  if (k == 3) {
    struct pollfd record = {Rf_asInteger(fd), POLLIN, 0};
    return Rf_ScalarLogical(
        tovrel2_execTovrelFdNative(fail_fd, NULL, 1, &record, 60, Rf_asInteger(loop)) == 0);
  }
  return Rf_ScalarLogical(tovrel2_execTovrelNative2(k == 1 ? fail_error : fail_interrupt, NULL,
                                                    Rf_asReal(delay), Rf_asInteger(loop)) != 0);
}
