/* Timing helpers for the tovrel2 benchmarks: native scheduling loops,
 * cross-thread wake-ups and the plain condition-variable reference. */
#include <R.h>
#include <Rinternals.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <tovrel2.h>

static double now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

/* The count that the callbacks keep has a cache line of its own: the
 * line it shared held the entry point's address, which the scheduling
 * threads read at every call, so that every callback took the line from
 * them and they took it back. */
static struct {
  _Alignas(64) atomic_long n;
  char rest[64 - sizeof(atomic_long)];
} bench_runs;
static void bench_count(void* data) {
  (void)data;
  atomic_fetch_add(&bench_runs.n, 1);
}

SEXP c_bench_runs(void) { return Rf_ScalarReal((double)atomic_load(&bench_runs.n)); }
SEXP c_bench_reset(void) {
  atomic_store(&bench_runs.n, 0);
  return R_NilValue;
}

/* Schedules n zero-delay native callbacks from this thread. */
SEXP c_schedule_many(SEXP n, SEXP loop) {
  int count = Rf_asInteger(n), id = Rf_asInteger(loop);
  for (int i = 0; i < count; ++i) tovrel2_execTovrelNative2(bench_count, NULL, 0, id);
  return R_NilValue;
}

/* Hands the allocator's free memory back to the system, so that resident
 * memory shows what is still held rather than what malloc keeps cached. */
SEXP c_malloc_trim(void) {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  return R_NilValue;
}

/* Schedules one native callback for each delay (seconds) in `delays`. */
SEXP c_schedule_delays(SEXP delays, SEXP loop) {
  R_xlen_t count = Rf_xlength(delays);
  const double* d = REAL(delays);
  int id = Rf_asInteger(loop);
  for (R_xlen_t i = 0; i < count; ++i) tovrel2_execTovrelNative2(bench_count, NULL, d[i], id);
  return R_NilValue;
}

typedef struct {
  int count, loop;
} Burst;

static void* burst(void* arg) {
  Burst* b = (Burst*)arg;
  for (int i = 0; i < b->count; ++i) tovrel2_execTovrelNative2(bench_count, NULL, 0, b->loop);
  return NULL;
}

/* Starts `threads` threads that each schedule `per_thread` callbacks,
 * and returns at once; the threads detach. */
SEXP c_burst_async(SEXP threads, SEXP per_thread, SEXP loop) {
  static Burst b;
  b.count = Rf_asInteger(per_thread);
  b.loop = Rf_asInteger(loop);
  for (int t = 0; t < Rf_asInteger(threads); ++t) {
    pthread_t th;
    pthread_create(&th, NULL, burst, &b);
    pthread_detach(th);
  }
  return R_NilValue;
}

/* One wake-up sample: a thread waits `delay_us`, stamps, then schedules
 * a callback that stamps again on R's main thread. */
static double sample_sent, sample_ran;
typedef struct {
  int loop, delay_us, fd; /* fd >= 0: write a byte to it instead */
} Wake;
static Wake wake;

static void stamp_ran(void* data) {
  (void)data;
  sample_ran = now_ns();
}

/* One long-lived client thread takes each request, as a client's own
 * worker would: it idles `delay_us`, stamps, and schedules. */
static pthread_mutex_t wake_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake_cv = PTHREAD_COND_INITIALIZER;
static int wake_requests = 0, wake_thread_started = 0;

static void* wake_worker(void* arg) {
  (void)arg;
  for (;;) {
    pthread_mutex_lock(&wake_mu);
    while (wake_requests == 0) pthread_cond_wait(&wake_cv, &wake_mu);
    wake_requests--;
    Wake w = wake;
    pthread_mutex_unlock(&wake_mu);
    usleep((useconds_t)w.delay_us);
    if (w.fd >= 0) {
      char byte = 1;
      sample_sent = now_ns();
      if (write(w.fd, &byte, 1) < 0) sample_sent = 0;
    } else {
      sample_sent = now_ns();
      tovrel2_execTovrelNative2(stamp_ran, NULL, 0, w.loop);
    }
  }
  return NULL;
}

static void wake_request(int loop, int delay_us, int fd) {
  pthread_mutex_lock(&wake_mu);
  wake.loop = loop;
  wake.delay_us = delay_us;
  wake.fd = fd;
  if (!wake_thread_started) {
    pthread_t th;
    pthread_create(&th, NULL, wake_worker, NULL);
    pthread_detach(th);
    wake_thread_started = 1;
  }
  wake_requests++;
  pthread_cond_signal(&wake_cv);
  pthread_mutex_unlock(&wake_mu);
}

SEXP c_wake_start(SEXP loop, SEXP delay_us) {
  wake_request(Rf_asInteger(loop), Rf_asInteger(delay_us), -1);
  return R_NilValue;
}

/* Nanoseconds from the last stamp sent to the last stamp ran. */
SEXP c_wake_sample(void) { return Rf_ScalarReal(sample_ran - sample_sent); }

/* Called from an R callback: stamps the moment it runs. */
SEXP c_stamp_ran(void) {
  sample_ran = now_ns();
  return R_NilValue;
}

/* The worker writes one byte to `fd` after `delay_us`. */
SEXP c_write_later(SEXP fd, SEXP delay_us) {
  wake_request(0, Rf_asInteger(delay_us), Rf_asInteger(fd));
  return R_NilValue;
}

/* Reads whatever is waiting on `fd`, without blocking. */
SEXP c_drain_fd(SEXP fd) {
  struct pollfd p = {.fd = Rf_asInteger(fd), .events = POLLIN};
  char buf[64];
  int total = 0;
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    ssize_t n = read(p.fd, buf, sizeof buf);
    if (n <= 0) break;
    total += (int)n;
  }
  return Rf_ScalarInteger(total);
}

/* The reference: a plain condition-variable wake between two threads,
 * `n` samples, nanoseconds each, the waiter idle `delay_us` before each
 * (as long as R idles in the samples it is compared with). */
static pthread_mutex_t ref_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ref_cv = PTHREAD_COND_INITIALIZER;
static int ref_flag = 0;
static double ref_sent;
static double* ref_out;

static void* ref_waiter(void* arg) {
  int n = *(int*)arg;
  for (int i = 0; i < n; ++i) {
    pthread_mutex_lock(&ref_mu);
    while (!ref_flag) pthread_cond_wait(&ref_cv, &ref_mu);
    ref_out[i] = now_ns() - ref_sent;
    ref_flag = 0;
    pthread_cond_signal(&ref_cv);
    pthread_mutex_unlock(&ref_mu);
  }
  return NULL;
}

SEXP c_condvar_reference(SEXP samples, SEXP delay_us) {
  int n = Rf_asInteger(samples);
  useconds_t pause = (useconds_t)Rf_asInteger(delay_us);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  ref_out = REAL(out);
  pthread_t th;
  pthread_create(&th, NULL, ref_waiter, &n);
  for (int i = 0; i < n; ++i) {
    usleep(pause);
    pthread_mutex_lock(&ref_mu);
    ref_sent = now_ns();
    ref_flag = 1;
    pthread_cond_signal(&ref_cv);
    while (ref_flag) pthread_cond_wait(&ref_cv, &ref_mu);
    pthread_mutex_unlock(&ref_mu);
  }
  pthread_join(th, NULL);
  UNPROTECT(1);
  return out;
}

/* Each file keeps its own pointers to the interface. */
void tovrel2client_bench_init(void) { tovrel2_api_init(); }
