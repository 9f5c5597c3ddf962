/* Callbacks with drop functions, and cancels by id from our own threads. */
#include <R.h>
#include <Rinternals.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <tovrel2.h>

typedef struct {
  atomic_int ran, dropped, off_main, under_lock;
  atomic_int probed;  // set by the probe thread once it got through
} DropSlot;

static DropSlot* drop_slots = NULL;
static int n_drop_slots = 0;
static pthread_t drop_main_thread;

void tovrel2client_drop_init(void) {
  drop_main_thread = pthread_self();
  tovrel2_api_init();
}

static void slot_ran(void* data) {
  DropSlot* s = (DropSlot*)data;
  atomic_fetch_add(&s->ran, 1);
  if (!pthread_equal(pthread_self(), drop_main_thread)) atomic_fetch_add(&s->off_main, 1);
}

static void* probe_lock(void* arg) {
  tovrel2_cancelTovrelNative(0, -123456);  // takes tovrel2's lock, finds nothing
  atomic_store((atomic_int*)arg, 1);
  return NULL;
}

/* A drop function that waits for a thread of ours which calls tovrel2, as
 * a client's drop does when it takes a mutex that its scheduling threads
 * hold while they schedule. Run under tovrel2's lock it would deadlock:
 * the wait gives up after 5 s and counts it. */
static void slot_dropped(void* data) {
  DropSlot* s = (DropSlot*)data;
  atomic_fetch_add(&s->dropped, 1);
  if (!pthread_equal(pthread_self(), drop_main_thread)) atomic_fetch_add(&s->off_main, 1);
  pthread_t t;
  if (pthread_create(&t, NULL, probe_lock, &s->probed) != 0) return;
  struct timespec tick = {0, 5000000};
  for (int i = 0; i < 1000 && !atomic_load(&s->probed); ++i) nanosleep(&tick, NULL);
  if (atomic_load(&s->probed)) {
    pthread_join(t, NULL);
  } else {
    atomic_fetch_add(&s->under_lock, 1);
    pthread_detach(t);  // it gets through once the lock is free; the slot outlives it
  }
}

/* Fresh slots; schedules one callback with a drop function per delay on
 * `loop`. Returns the ids as text ("0" when refused). The slots of the
 * previous call are kept alive: their drops may still be due. */
SEXP c_schedule_drop(SEXP loop, SEXP delays) {
  int n = Rf_length(delays);
  drop_slots = (DropSlot*)calloc((size_t)(n > 0 ? n : 1), sizeof(DropSlot));
  n_drop_slots = n;
  SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; ++i) {
    uint64_t id = tovrel2_execTovrelNativeDrop(slot_ran, slot_dropped, &drop_slots[i],
                                               REAL(delays)[i], Rf_asInteger(loop));
    char buf[32];
    snprintf(buf, sizeof(buf), "%llu", (unsigned long long)id);
    SET_STRING_ELT(out, i, Rf_mkChar(buf));
  }
  UNPROTECT(1);
  return out;
}

/* ran, dropped, calls off R's main thread and drops run under tovrel2's
 * lock, one row per slot. */
SEXP c_drop_counts(void) {
  SEXP out = PROTECT(Rf_allocMatrix(INTSXP, n_drop_slots, 4));
  for (int i = 0; i < n_drop_slots; ++i) {
    INTEGER(out)[i] = atomic_load(&drop_slots[i].ran);
    INTEGER(out)[i + n_drop_slots] = atomic_load(&drop_slots[i].dropped);
    INTEGER(out)[i + 2 * n_drop_slots] = atomic_load(&drop_slots[i].off_main);
    INTEGER(out)[i + 3 * n_drop_slots] = atomic_load(&drop_slots[i].under_lock);
  }
  UNPROTECT(1);
  return out;
}

typedef struct {
  uint64_t id;
  int loop, result;
} CancelArgs;

static void* cancel_on_thread(void* arg) {
  CancelArgs* a = (CancelArgs*)arg;
  a->result = tovrel2_cancelTovrelNative(a->id, a->loop);
  return NULL;
}

/* Cancels the callback `id` (text) of `loop`, on a thread of ours when
 * `from_thread` is TRUE. */
SEXP c_cancel_native(SEXP id, SEXP loop, SEXP from_thread) {
  CancelArgs a = {strtoull(CHAR(STRING_ELT(id, 0)), NULL, 10), Rf_asInteger(loop), -1};
  if (Rf_asLogical(from_thread)) {
    pthread_t t;
    if (pthread_create(&t, NULL, cancel_on_thread, &a) != 0) Rf_error("pthread_create failed");
    pthread_join(t, NULL);
  } else {
    cancel_on_thread(&a);
  }
  return Rf_ScalarInteger(a.result);
}
