/* Probes for tovrel2's table lock and for R failures at awkward points:
 * whether another thread can schedule right now, also from inside R's
 * polled-events hook (which R's interrupt check runs), and running R
 * code with only a few protection-stack slots left, so that an R
 * allocation deep inside a routine fails. */
#include <R.h>
#include <R_ext/eventloop.h>
#include <Rinternals.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <time.h>

#include <tovrel2.h>

static void nothing(void* data) { (void)data; }

typedef struct {
  int loop;
  atomic_int done;
} Probe;

static void* schedule_once(void* arg) {
  Probe* p = (Probe*)arg;
  /* far in the future: it stays queued until its loop goes */
  tovrel2_execTovrelNative2(nothing, NULL, 1e6, p->loop);
  atomic_store(&p->done, 1);
  return NULL;
}

/* 1 when a new thread's schedule on `loop` returned within timeout_ms,
 * 0 when it did not (that thread is then left blocked, detached). */
static int schedule_returns_within(int loop, int timeout_ms) {
  Probe* p = (Probe*)malloc(sizeof(Probe));
  p->loop = loop;
  atomic_init(&p->done, 0);
  pthread_t tid;
  if (pthread_create(&tid, NULL, schedule_once, p) != 0) {
    free(p);
    return 0;
  }
  struct timespec slice = {0, 1000000};
  for (int waited = 0; waited < timeout_ms && !atomic_load(&p->done); ++waited) {
    nanosleep(&slice, NULL);
  }
  if (!atomic_load(&p->done)) {
    pthread_detach(tid); /* p leaks with it: it may still write done */
    return 0;
  }
  pthread_join(tid, NULL);
  free(p);
  return 1;
}

SEXP c_schedule_returns_within(SEXP loop, SEXP timeout_ms) {
  return Rf_ScalarLogical(schedule_returns_within(Rf_asInteger(loop), Rf_asInteger(timeout_ms)));
}

static void (*previous_polled)(void) = NULL;
static int polled_loop = 0, polled_probes = 0, polled_blocked = 0;

static void probe_polled(void) {
  ++polled_probes;
  if (!schedule_returns_within(polled_loop, 5000)) ++polled_blocked;
  if (previous_polled != NULL) previous_polled();
}

/* on: every polled-events call from now on probes the lock; off:
 * restores the hook and returns c(probes, probes that found it held). */
SEXP c_probe_lock_in_polled_events(SEXP loop, SEXP on) {
  if (Rf_asLogical(on)) {
    polled_loop = Rf_asInteger(loop);
    polled_probes = polled_blocked = 0;
    previous_polled = R_PolledEvents;
    R_PolledEvents = probe_polled;
    return R_NilValue;
  }
  if (R_PolledEvents == probe_polled) R_PolledEvents = previous_polled;
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(out)[0] = polled_probes;
  INTEGER(out)[1] = polled_blocked;
  UNPROTECT(1);
  return out;
}

typedef struct {
  SEXP call;
  int fill; /* -1: until the stack overflows */
  int count;
} Headroom;

static SEXP fill_then_eval(void* data) {
  Headroom* h = (Headroom*)data;
  while (h->fill < 0 || h->count < h->fill) {
    PROTECT(R_NilValue);
    ++h->count;
  }
  Rf_eval(h->call, R_GlobalEnv);
  UNPROTECT(h->count);
  return Rf_ScalarLogical(TRUE);
}

static SEXP caught(SEXP cond, void* data) {
  (void)cond;
  (void)data;
  return Rf_ScalarLogical(FALSE);
}

/* The free protection-stack slots at this point, found by filling the
 * stack until R refuses. */
SEXP c_protect_room(void) {
  Headroom h = {R_NilValue, -1, 0};
  R_tryCatchError(fill_then_eval, &h, caught, NULL);
  return Rf_ScalarInteger(h.count);
}

/* Evaluates `call` after taking `fill` protection-stack slots, right
 * before it, so that R runs out of them somewhere inside the call.
 * FALSE when an R error ended it. */
SEXP c_with_protect_fill(SEXP fill, SEXP call) {
  Headroom h = {call, Rf_asInteger(fill), 0};
  return R_tryCatchError(fill_then_eval, &h, caught, NULL);
}

void tovrel2client_lock_probe_init(void) { tovrel2_api_init(); }
