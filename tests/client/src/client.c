/* A client of the tovrel2 C interface, used by the tovrel2 tests. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <poll.h>
#include <sys/socket.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <tovrel2.h>

/* Gives R's test code routines that schedule C callbacks through tovrel2 and then report what
   those callbacks did. Scheduling routines hand tovrel2 a callback such as count_run or
   record_fd_n, which leaves its traces in the static variables here; c_native_counts and
   c_fd_results turn these into R values later. The counters are atomic because callbacks are
   checked for running off R's main thread, while the descriptor results are plain statics holding
   an R object. R_init_tovrel2client has to run first, since it records the main thread and
   registers the routines. */
static pthread_t main_thread;
static atomic_int runs;
static atomic_int off_main;

typedef struct {
  atomic_int ran;
} Slot;
/* One slot per callback of the last batch. Each slot's address travels through tovrel2 as callback
   data, so the array may be freed or replaced only when no callback of that batch is still due. */
static Slot* slots = NULL;
static int n_slots = 0;

static void count_run(void* data) {
  atomic_fetch_add(&runs, 1);
  /* pthread_t is opaque, hence pthread_equal rather than ==. */
  if (!pthread_equal(pthread_self(), main_thread)) atomic_fetch_add(&off_main, 1);
  /* Callbacks from c_schedule_native carry NULL and count only in the totals. */
  if (data != NULL) atomic_fetch_add(&((Slot*)data)->ran, 1);
}

/* R has no 64-bit integer type and a double is exact only up to 2^53, so the id goes back as
   decimal text. The largest takes 20 digits, which fits the buffer. */
static SEXP id_text(uint64_t id) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%llu", (unsigned long long)id);
  return Rf_mkString(buf);
}

SEXP c_api_version(void) { return Rf_ScalarInteger(tovrel2_apiVersion()); }

SEXP c_schedule_native(SEXP loop, SEXP delay) {
  return id_text(tovrel2_execTovrelNative2(count_run, NULL, Rf_asReal(delay), Rf_asInteger(loop)));
}

/* One thread's share of a batch. All threads write into the same ids array but into disjoint
   ranges, first to first + count - 1, so they need no lock. */
typedef struct {
  int first, count, loop;
  double delay;
  uint64_t* ids;
} Batch;

static void* schedule_batch(void* arg) {
  Batch* b = (Batch*)arg;
  for (int i = 0; i < b->count; ++i) {
    b->ids[b->first + i] =
        tovrel2_execTovrelNative2(count_run, &slots[b->first + i], b->delay, b->loop);
  }
  return NULL;
}

/* Each of `threads` threads schedules `per_thread` callbacks; returns
 * their ids (as doubles, exact below 2^53). */
SEXP c_schedule_from_threads(SEXP threads, SEXP per_thread, SEXP loop, SEXP delay) {
  int nt = Rf_asInteger(threads), per = Rf_asInteger(per_thread);
  int total = nt * per;
  free(slots);
  slots = (Slot*)calloc((size_t)total, sizeof(Slot));
  n_slots = total;
  uint64_t* ids = (uint64_t*)calloc((size_t)total, sizeof(uint64_t));
  pthread_t* tids = (pthread_t*)calloc((size_t)nt, sizeof(pthread_t));
  Batch* batches = (Batch*)calloc((size_t)nt, sizeof(Batch));
  for (int t = 0; t < nt; ++t) {
    /* With per = 25, thread 2 gets first = 50 and fills entries 50 to 74. The R arguments are
       converted here because the new threads must not call R's API. */
    batches[t] = (Batch){t * per, per, Rf_asInteger(loop), Rf_asReal(delay), ids};
    pthread_create(&tids[t], NULL, schedule_batch, &batches[t]);
  }
  /* Joining makes every id visible to this thread, and ids and batches can be freed only after the
     threads are done with them. */
  for (int t = 0; t < nt; ++t) pthread_join(tids[t], NULL);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, total));
  for (int i = 0; i < total; ++i) REAL(out)[i] = (double)ids[i];
  free(ids);
  free(tids);
  free(batches);
  UNPROTECT(1);
  return out;
}

/* runs, runs off R's main thread, and the fewest and most runs of any
 * callback of the last batch. */
SEXP c_native_counts(void) {
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 4));
  /* The start value for lo is above any expected count, so the first slot replaces it; without
     slots both ends are 0. Slots that ran 1, 1 and 2 times give lo = 1 and hi = 2, while exactly
     one run each gives 1 and 1. */
  int lo = n_slots > 0 ? 1 << 30 : 0, hi = 0;
  for (int i = 0; i < n_slots; ++i) {
    int r = atomic_load(&slots[i].ran);
    if (r < lo) lo = r;
    if (r > hi) hi = r;
  }
  INTEGER(out)[0] = atomic_load(&runs);
  INTEGER(out)[1] = atomic_load(&off_main);
  INTEGER(out)[2] = lo;
  INTEGER(out)[3] = hi;
  UNPROTECT(1);
  return out;
}

SEXP c_reset_counts(void) {
  atomic_store(&runs, 0);
  atomic_store(&off_main, 0);
  free(slots);
  /* With NULL here the next free does nothing, and n_slots = 0 keeps c_native_counts away from the
     old array. */
  slots = NULL;
  n_slots = 0;
  return R_NilValue;
}

static const char magic[] = "client data";
static int fd_calls = 0;
static int fd_data_ok = 0;
/* R's garbage collector doesn't see C statics, so this vector is kept alive with R_PreserveObject
   until the next result replaces it. */
static SEXP fd_last = NULL;

/* Native descriptor waits: events 1 reads, 4 writes, 0 nothing. */
static int fd_n = 0;
/* The callback receives no length, so it relies on fd_n from the latest c_fd_wait_native call.
   Waits of different sizes must therefore not overlap. */
static void record_fd_n(int* results, void* data) {
  fd_calls++;
  /* Compares addresses, not text: it holds only if the very pointer given to tovrel2 comes back. */
  fd_data_ok = data == magic;
  if (fd_last != NULL) R_ReleaseObject(fd_last);
  fd_last = Rf_allocVector(INTSXP, fd_n);
  R_PreserveObject(fd_last);
  memcpy(INTEGER(fd_last), results, sizeof(int) * (size_t)fd_n);
}

SEXP c_fd_wait_native(SEXP fds, SEXP events, SEXP timeout, SEXP loop, SEXP from_thread) {
  int n = Rf_length(fds);
  /* At least one record is allocated, as calloc of zero elements may return NULL. */
  struct pollfd* records = (struct pollfd*)calloc((size_t)(n > 0 ? n : 1), sizeof(struct pollfd));
  for (int i = 0; i < n; ++i) {
    records[i].fd = INTEGER(fds)[i];
    /* An events value of 5 sets both POLLIN and POLLOUT; 0 requests neither, though poll itself
       still reports errors and hang-ups. */
    records[i].events =
        (short)((INTEGER(events)[i] & 1 ? POLLIN : 0) | (INTEGER(events)[i] & 4 ? POLLOUT : 0));
  }
  /* Set before the wait is started, so the size is in place whenever the callback runs. */
  fd_n = n;
  (void)from_thread;
  int rc = tovrel2_execTovrelFdNative(record_fd_n, (void*)magic, n, records, Rf_asReal(timeout),
                                      Rf_asInteger(loop));
  /* the interface copied the records */
  memset(records, 0xff, sizeof(struct pollfd) * (size_t)(n > 0 ? n : 1));
  free(records);
  return Rf_ScalarInteger(rc);
}

/* Before the first callback this gives NULL, FALSE and 0. The call count runs on for the life of
   the process; c_reset_counts leaves it alone. */
SEXP c_fd_results(void) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, fd_last != NULL ? fd_last : R_NilValue);
  SET_VECTOR_ELT(out, 1, Rf_ScalarLogical(fd_data_ok));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(fd_calls));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("results"));
  SET_STRING_ELT(names, 1, Rf_mkChar("data_ok"));
  SET_STRING_ELT(names, 2, Rf_mkChar("calls"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

/* Returns the reading end first, then the writing end. The caller owns both and closes them with
   c_close_fd. */
SEXP c_make_pipe(void) {
  int fds[2];
  if (pipe(fds) != 0) Rf_error("pipe failed");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(out)[0] = fds[0];
  INTEGER(out)[1] = fds[1];
  UNPROTECT(1);
  return out;
}

SEXP c_make_socketpair(void) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) Rf_error("socketpair failed");
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(out)[0] = fds[0];
  INTEGER(out)[1] = fds[1];
  UNPROTECT(1);
  return out;
}

SEXP c_write_fd(SEXP fd, SEXP n) {
  char buf[64] = {0};
  int want = Rf_asInteger(n);
  /* Writes at most 64 zero bytes per call, so a request for 100 writes 64 at most. The result is
     the count written, or -1 on failure. */
  return Rf_ScalarInteger((int)write(Rf_asInteger(fd), buf, (size_t)(want < 64 ? want : 64)));
}

SEXP c_close_fd(SEXP fd) { return Rf_ScalarInteger(close(Rf_asInteger(fd))); }

static void print_ran(void* data) {
  (void)data;
  Rprintf("RAN-FROM-THREAD\n");
}

typedef struct {
  int loop;
  double delay;
} Later;

static void* schedule_later(void* arg) {
  /* The thread owns its argument: it copies the values, then frees the block. */
  Later later = *(Later*)arg;
  free(arg);
  struct timespec pause = {0, 100000000L};
  nanosleep(&pause, NULL);
  tovrel2_execTovrelNative2(print_ran, NULL, later.delay, later.loop);
  return NULL;
}

/* Returns at once; 0.1 s later a thread of ours schedules a callback
 * that prints RAN-FROM-THREAD. */
SEXP c_schedule_from_thread_print(SEXP loop, SEXP delay) {
  /* On the heap because this function returns before the thread is finished; a local variable
     would be gone by then. */
  Later* later = (Later*)malloc(sizeof(Later));
  later->loop = Rf_asInteger(loop);
  later->delay = Rf_asReal(delay);
  pthread_t t;
  pthread_create(&t, NULL, schedule_later, later);
  /* Nobody joins this thread, so it is detached to release its resources when it ends. */
  pthread_detach(t);
  return R_NilValue;
}

SEXP c_schedule_returns_within(SEXP loop, SEXP timeout_ms);
SEXP c_probe_lock_in_polled_events(SEXP loop, SEXP on);
SEXP c_protect_room(void);
SEXP c_with_protect_fill(SEXP fill, SEXP fn);
SEXP c_bench_runs(void);
SEXP c_bench_reset(void);
SEXP c_schedule_many(SEXP n, SEXP loop);
SEXP c_malloc_trim(void);
SEXP c_schedule_delays(SEXP delays, SEXP loop);
SEXP c_burst_async(SEXP threads, SEXP per_thread, SEXP loop);
SEXP c_wake_start(SEXP loop, SEXP delay_us);
SEXP c_wake_sample(void);
SEXP c_stamp_ran(void);
SEXP c_write_later(SEXP fd, SEXP delay_us);
SEXP c_condvar_reference(SEXP samples, SEXP delay_us);
SEXP c_drain_fd(SEXP fd);

SEXP c_stress_start(SEXP threads, SEXP per_thread, SEXP stable, SEXP read_fd);
SEXP c_stress_set_loop(SEXP slot, SEXP loop);
SEXP c_stress_progress(void);
SEXP c_stress_candidates(void);
SEXP c_stress_mark_cancelled(SEXP index);
SEXP c_stress_stop(SEXP timeout_secs);
SEXP c_stress_report(void);

SEXP c_schedule_throwing(SEXP loop, SEXP kind);
SEXP c_schedule_failing(SEXP loop, SEXP kind, SEXP delay, SEXP fd);
SEXP c_echo_start(SEXP loop, SEXP port);
SEXP c_echo_stop(SEXP from_thread);
SEXP c_echo_stats(void);
SEXP c_echo_reset(void);
SEXP c_schedule_drop(SEXP loop, SEXP delays);
SEXP c_drop_counts(void);
SEXP c_cancel_native(SEXP id, SEXP loop, SEXP from_thread);

/* The op argument names the helper to run. Callers pass all the arguments even when a helper
   ignores some, because the count is fixed in the table. */
SEXP c_fd_tools(SEXP op, SEXP x, SEXP y, SEXP z);
SEXP c_native_probe(SEXP op, SEXP x, SEXP y);
/* The number is the argument count that R checks on .Call. The DL_FUNC cast hides the real
   signature from the compiler, so a changed parameter list must be matched here by hand. The NULL
   row ends the table. */
static const R_CallMethodDef calls[] = {
    {"c_schedule_throwing", (DL_FUNC)&c_schedule_throwing, 2},
    {"c_schedule_failing", (DL_FUNC)&c_schedule_failing, 4},
    {"c_echo_start", (DL_FUNC)&c_echo_start, 2},
    {"c_echo_stop", (DL_FUNC)&c_echo_stop, 1},
    {"c_echo_stats", (DL_FUNC)&c_echo_stats, 0},
    {"c_echo_reset", (DL_FUNC)&c_echo_reset, 0},
    {"c_schedule_drop", (DL_FUNC)&c_schedule_drop, 2},
    {"c_drop_counts", (DL_FUNC)&c_drop_counts, 0},
    {"c_cancel_native", (DL_FUNC)&c_cancel_native, 3},
    {"c_stress_start", (DL_FUNC)&c_stress_start, 4},
    {"c_stress_set_loop", (DL_FUNC)&c_stress_set_loop, 2},
    {"c_stress_progress", (DL_FUNC)&c_stress_progress, 0},
    {"c_stress_candidates", (DL_FUNC)&c_stress_candidates, 0},
    {"c_stress_mark_cancelled", (DL_FUNC)&c_stress_mark_cancelled, 1},
    {"c_stress_stop", (DL_FUNC)&c_stress_stop, 1},
    {"c_stress_report", (DL_FUNC)&c_stress_report, 0},
    {"c_bench_runs", (DL_FUNC)&c_bench_runs, 0},
    {"c_bench_reset", (DL_FUNC)&c_bench_reset, 0},
    {"c_schedule_many", (DL_FUNC)&c_schedule_many, 2},
    {"c_malloc_trim", (DL_FUNC)&c_malloc_trim, 0},
    {"c_schedule_delays", (DL_FUNC)&c_schedule_delays, 2},
    {"c_burst_async", (DL_FUNC)&c_burst_async, 3},
    {"c_wake_start", (DL_FUNC)&c_wake_start, 2},
    {"c_wake_sample", (DL_FUNC)&c_wake_sample, 0},
    {"c_stamp_ran", (DL_FUNC)&c_stamp_ran, 0},
    {"c_write_later", (DL_FUNC)&c_write_later, 2},
    {"c_condvar_reference", (DL_FUNC)&c_condvar_reference, 2},
    {"c_drain_fd", (DL_FUNC)&c_drain_fd, 1},
    {"c_api_version", (DL_FUNC)&c_api_version, 0},
    {"c_schedule_native", (DL_FUNC)&c_schedule_native, 2},
    {"c_schedule_from_threads", (DL_FUNC)&c_schedule_from_threads, 4},
    {"c_native_counts", (DL_FUNC)&c_native_counts, 0},
    {"c_reset_counts", (DL_FUNC)&c_reset_counts, 0},
    {"c_fd_wait_native", (DL_FUNC)&c_fd_wait_native, 5},
    {"c_fd_results", (DL_FUNC)&c_fd_results, 0},
    {"c_make_pipe", (DL_FUNC)&c_make_pipe, 0},
    {"c_make_socketpair", (DL_FUNC)&c_make_socketpair, 0},
    {"c_write_fd", (DL_FUNC)&c_write_fd, 2},
    {"c_close_fd", (DL_FUNC)&c_close_fd, 1},
    {"c_schedule_from_thread_print", (DL_FUNC)&c_schedule_from_thread_print, 2},
    {"c_schedule_returns_within", (DL_FUNC)&c_schedule_returns_within, 2},
    {"c_probe_lock_in_polled_events", (DL_FUNC)&c_probe_lock_in_polled_events, 2},
    {"c_protect_room", (DL_FUNC)&c_protect_room, 0},
    {"c_with_protect_fill", (DL_FUNC)&c_with_protect_fill, 2},
    {"c_fd_tools", (DL_FUNC)&c_fd_tools, 4},
    {"c_native_probe", (DL_FUNC)&c_native_probe, 3},
    {NULL, NULL, 0}};

void tovrel2client_bench_init(void);
void tovrel2client_stress_init(void);
void tovrel2client_drop_init(void);
void tovrel2client_lock_probe_init(void);

void R_init_tovrel2client(DllInfo* dll) {
  /* R loads packages on its main thread, so this is the thread count_run compares against. */
  main_thread = pthread_self();
  R_registerRoutines(dll, NULL, calls, NULL, NULL);
  /* Limits lookup to the registered routines, so a routine left out of the table can't be found by
     name. */
  R_useDynamicSymbols(dll, FALSE);
  tovrel2_api_init();
  /* Compares the version compiled in from the header with the one reported at run time. Rf_error
     doesn't return, so the set-up calls below run only on a match. */
  if (tovrel2_apiVersion() != TOVREL2_API_VERSION) {
    Rf_error("tovrel2client was built against another tovrel2; reinstall it");
  }
  tovrel2client_drop_init();
  tovrel2client_bench_init();
  tovrel2client_stress_init();
  tovrel2client_lock_probe_init();
}
