/* Concurrency stress: client threads schedule native callbacks and start
 * descriptor waits on loops that R's main thread runs, cancels from and
 * replaces. Every callback is counted on both sides. */
#define _GNU_SOURCE
#include <R.h>
#include <Rinternals.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <tovrel2.h>

/* Up to 16 threads schedule delayed callbacks, and now and then a timed descriptor wait, on loops
   whose numbers R may swap meanwhile. Each attempt owns one Token, found by thread and iteration,
   where the callback counts its runs and R notes its cancels. R starts a run, fetches candidates
   from the ring, marks those it cancelled and stops the threads; the report then adds up runs and
   cancels per token. The report still needs the tokens after the stop, so only the next start
   frees them. */
#define MAX_THREADS 16
#define SLOTS 4 /* slot 0: the stable loop; the others R replaces */

/* One thread fills in each token. An id of 0 means the callback was not accepted, and the report
   skips such a token. */
typedef struct {
  atomic_int runs;
  int cancelled;
  uint64_t id;
  int loop, stable;
} Token;

typedef struct {
  atomic_int started, delivered; /* waits on the stable loop */
  atomic_int started_other, delivered_other;
} Waits;

/* The sizes, read_fd and the tokens pointer are set before the threads start and stay fixed while
   they run, so they need no lock. */
static struct {
  int threads, per_thread, read_fd;
  Token* tokens;
  atomic_int stop;
  atomic_int loops[SLOTS];
  atomic_int rejected, scheduled;
  pthread_t th[MAX_THREADS];
  pthread_mutex_t mu; /* guards the candidate ring */
  int* ring;
  int ring_len, ring_cap;
  Waits waits;
  int running;
} S = {.mu = PTHREAD_MUTEX_INITIALIZER};

static void token_ran(void* data) { atomic_fetch_add(&((Token*)data)->runs, 1); }
/* Both kinds of wait pass the same Waits as data, so the choice of function is what tells them
   apart. */
static void wait_stable_done(int* results, void* data) {
  (void)results;
  atomic_fetch_add(&((Waits*)data)->delivered, 1);
}
static void wait_other_done(int* results, void* data) {
  (void)results;
  atomic_fetch_add(&((Waits*)data)->delivered_other, 1);
}

static void* stress_thread(void* arg) {
  int t = (int)(intptr_t)arg;
  unsigned seed = 977u * (unsigned)(t + 1);
  for (int i = 0; i < S.per_thread && !atomic_load(&S.stop); ++i) {
    /* Paced, so that the run spans R's loop replacements. */
    if (i % 4 == 0) usleep(200);
    /* About two draws in three take slot 0; the others spread over slots 1 to 3. */
    int slot = rand_r(&seed) % 3 == 0 ? 1 + rand_r(&seed) % (SLOTS - 1) : 0;
    int loop = atomic_load(&S.loops[slot]);
    if (rand_r(&seed) % 64 == 0) {
      /* Few waits at a time: each one is a thread. */
      Waits* w = &S.waits;
      int outstanding = atomic_load(&w->started) - atomic_load(&w->delivered);
      /* Only stable waits are limited by how many are outstanding. Waits on the other slots are
         limited by their total, 200 per thread, so the limit does not depend on their delivery. A
         delivery may be counted before its start, which makes the difference briefly negative and
         still passes. */
      if (outstanding < 8 && atomic_load(&w->started_other) < 200 * S.threads) {
        struct pollfd fd = {.fd = S.read_fd, .events = POLLIN};
        double timeout = 0.001 * (rand_r(&seed) % 20);
        int stable = slot == 0;
        /* Here 0 means started, the reverse of the scheduling call below, where 0 means rejected. */
        if (tovrel2_execTovrelFdNative(stable ? wait_stable_done : wait_other_done, w, 1, &fd,
                                       timeout, loop) == 0)
          atomic_fetch_add(stable ? &w->started : &w->started_other, 1);
      }
    }
    /* Threads write disjoint ranges: with 1000 per thread, thread 2 owns tokens 2000 to 2999. */
    Token* tok = &S.tokens[t * S.per_thread + i];
    tok->loop = loop;
    tok->stable = slot == 0;
    double delay = 0.002 * (rand_r(&seed) % 50);
    /* The callback may run before the id is stored below; that is harmless, as token_ran touches
       only runs. */
    uint64_t id = tovrel2_execTovrelNative2(token_ran, tok, delay, loop);
    if (id == 0) {
      atomic_fetch_add(&S.rejected, 1);
      continue;
    }
    tok->id = id;
    atomic_fetch_add(&S.scheduled, 1);
    /* The id and loop are written before the index enters the ring, so the lock makes them visible
       to c_stress_candidates. When full, the ring overwrites its oldest entry: number 4096,
       counted from 0, lands in place 0. */
    pthread_mutex_lock(&S.mu);
    S.ring[S.ring_len++ % S.ring_cap] = t * S.per_thread + i;
    pthread_mutex_unlock(&S.mu);
  }
  return NULL;
}

/* R's main thread. read_fd is a descriptor that never becomes ready. */
SEXP c_stress_start(SEXP threads, SEXP per_thread, SEXP stable, SEXP read_fd) {
  if (S.running) Rf_error("a stress run is already going");
  S.threads = Rf_asInteger(threads);
  S.per_thread = Rf_asInteger(per_thread);
  if (S.threads < 1 || S.threads > MAX_THREADS || S.per_thread < 1) Rf_error("bad stress size");
  S.read_fd = Rf_asInteger(read_fd);
  /* Callbacks left from an earlier run would point into these tokens, so all must have run or been
     cancelled before a new start. */
  free(S.tokens);
  S.tokens = calloc((size_t)S.threads * S.per_thread, sizeof(Token));
  free(S.ring);
  S.ring_cap = 4096;
  S.ring = calloc((size_t)S.ring_cap, sizeof(int));
  if (!S.tokens || !S.ring) Rf_error("out of memory");
  S.ring_len = 0;
  memset(&S.waits, 0, sizeof S.waits);
  atomic_store(&S.rejected, 0);
  atomic_store(&S.scheduled, 0);
  atomic_store(&S.stop, 0);
  /* Every slot holds the stable loop until R replaces it. Tokens are judged by slot, so early ones
     from slots 1 to 3 still fall under the looser rule for other loops. */
  for (int k = 0; k < SLOTS; ++k) atomic_store(&S.loops[k], Rf_asInteger(stable));
  for (int t = 0; t < S.threads; ++t)
    pthread_create(&S.th[t], NULL, stress_thread, (void*)(intptr_t)t);
  S.running = 1;
  return R_NilValue;
}

/* Callbacks scheduled so far, while the threads run. */
SEXP c_stress_progress(void) { return Rf_ScalarInteger(atomic_load(&S.scheduled)); }

SEXP c_stress_set_loop(SEXP slot, SEXP loop) {
  int k = Rf_asInteger(slot);
  /* Slot 0 is refused because stable_bad relies on its loop staying the same. A thread that has
     already read the old number may still use it after this returns. */
  if (k < 1 || k >= SLOTS) Rf_error("bad slot");
  atomic_store(&S.loops[k], Rf_asInteger(loop));
  return R_NilValue;
}

/* The newest scheduled callbacks, for R to cancel some: list(index, id, loop). */
SEXP c_stress_candidates(void) {
  pthread_mutex_lock(&S.mu);
  int n = S.ring_len < S.ring_cap ? S.ring_len : S.ring_cap;
  int* idx = (int*)R_alloc((size_t)n + 1, sizeof(int));
  /* Newest first: with ring_len 5000, k = 0 reads place 4999 % 4096 = 903. Resetting ring_len then
     keeps an index from being handed out twice. */
  for (int k = 0; k < n; ++k) idx[k] = S.ring[(S.ring_len - 1 - k) % S.ring_cap];
  S.ring_len = 0;
  pthread_mutex_unlock(&S.mu);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP index = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, n));
  SEXP ids = SET_VECTOR_ELT(out, 1, Rf_allocVector(STRSXP, n));
  SEXP loops = SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, n));
  for (int k = 0; k < n; ++k) {
    char buf[32];
    /* Ids travel as text because an R integer has 32 bits and a double is exact only up to 2^53. */
    snprintf(buf, sizeof buf, "%llu", (unsigned long long)S.tokens[idx[k]].id);
    INTEGER(index)[k] = idx[k];
    SET_STRING_ELT(ids, k, Rf_mkChar(buf));
    INTEGER(loops)[k] = S.tokens[idx[k]].loop;
  }
  UNPROTECT(1);
  return out;
}

SEXP c_stress_mark_cancelled(SEXP index) {
  /* Takes the zero-based indices from c_stress_candidates, and only for cancels that succeeded:
     marking a callback that also ran gives it two outcomes. */
  for (R_xlen_t k = 0; k < XLENGTH(index); ++k) S.tokens[INTEGER(index)[k]].cancelled++;
  return R_NilValue;
}

/* Stops and joins the threads; an error if one does not end in time. */
SEXP c_stress_stop(SEXP timeout_secs) {
  if (!S.running) return R_NilValue;
  atomic_store(&S.stop, 1);
  /* The join takes an absolute time, so all threads share one deadline. On a time-out running
     stays 1, and c_stress_start goes on refusing to free tokens a thread may still write. */
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += Rf_asInteger(timeout_secs);
  for (int t = 0; t < S.threads; ++t)
    if (pthread_timedjoin_np(S.th[t], NULL, &until) != 0)
      Rf_error("stress thread %d did not end", t);
  S.running = 0;
  return R_NilValue;
}

static int cmp_ids(const void* a, const void* b) {
  /* Compared rather than subtracted, since a 64-bit difference would not fit the int result. */
  uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return x < y ? -1 : x > y;
}

/* Counts after the run: stable_bad counts callbacks on the stable loop
 * that did not run exactly once or get cancelled; other_bad those on
 * replaced loops that ran or were cancelled more than once. */
SEXP c_stress_report(void) {
  int n = S.threads * S.per_thread, scheduled = 0, ran = 0, cancelled = 0, stable_bad = 0,
      other_bad = 0, duplicates = 0;
  uint64_t* ids = (uint64_t*)R_alloc((size_t)n + 1, sizeof(uint64_t));
  for (int k = 0; k < n; ++k) {
    Token* t = &S.tokens[k];
    if (t->id == 0) continue;
    ids[scheduled++] = t->id;
    /* A stable callback with 0 outcomes was lost and with 2 ran twice or ran despite its cancel;
       both are bad. On a replaced loop 0 is accepted. */
    int outcomes = atomic_load(&t->runs) + t->cancelled;
    ran += atomic_load(&t->runs);
    cancelled += t->cancelled;
    if (t->stable && outcomes != 1) stable_bad++;
    if (!t->stable && outcomes > 1) other_bad++;
  }
  qsort(ids, (size_t)scheduled, sizeof(uint64_t), cmp_ids);
  /* Equal ids are neighbours after the sort; three tokens sharing an id count as 2 duplicates. */
  for (int k = 1; k < scheduled; ++k) duplicates += ids[k] == ids[k - 1];
  const char* names[] = {"scheduled",
                         "rejected",
                         "ran",
                         "cancelled",
                         "stable_bad",
                         "other_bad",
                         "duplicate_ids",
                         "waits_started",
                         "waits_delivered",
                         "waits_started_other",
                         "waits_delivered_other"};
  /* The order must match names, as the two arrays are paired by position. */
  int values[] = {scheduled,
                  atomic_load(&S.rejected),
                  ran,
                  cancelled,
                  stable_bad,
                  other_bad,
                  duplicates,
                  atomic_load(&S.waits.started),
                  atomic_load(&S.waits.delivered),
                  atomic_load(&S.waits.started_other),
                  atomic_load(&S.waits.delivered_other)};
  int m = (int)(sizeof values / sizeof values[0]);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, m));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, m));
  for (int k = 0; k < m; ++k) {
    INTEGER(out)[k] = values[k];
    SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
  }
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(2);
  return out;
}

/* c_stress_start does not initialise the interface itself, so this has to come before it. */
void tovrel2client_stress_init(void) { tovrel2_api_init(); }
