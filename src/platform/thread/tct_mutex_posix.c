/* Mutexes and condition variables of the thread layer on POSIX threads.
 *
 * Waits take TIME_UTC deadlines but sleep on CLOCK_MONOTONIC for the
 * remaining whole milliseconds, so a clock change cannot move them. */
#define _GNU_SOURCE
#include <errno.h>
#include <time.h>

#include "spin_pause.h"
#include "tct.h"

static struct timespec monotonic_after_ms(long long ms) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += (time_t)(ms / 1000);
  ts.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_nsec -= 1000000000L;
    ts.tv_sec += 1;
  }
  return ts;
}

int tct_mtx_init(tct_mtx_t* mtx, int type) {
  mtx->already_locked = 0;
  mtx->recursive = type & tct_mtx_recursive;
  mtx->timed = type & tct_mtx_timed;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return tct_thrd_error;
  /* Error-checking rather than plain: relocking a held non-recursive
   * mutex reports an error instead of hanging the thread. */
  pthread_mutexattr_settype(&attr,
                            mtx->recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
  int rc = pthread_mutex_init(&mtx->handle, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? tct_thrd_success : tct_thrd_error;
}

void tct_mtx_destroy(tct_mtx_t* mtx) { pthread_mutex_destroy(&mtx->handle); }

static void mark_locked(tct_mtx_t* mtx) {
  if (!mtx->recursive) mtx->already_locked = 1;
}

int tct_mtx_lock(tct_mtx_t* mtx) {
  /* Critical sections here are short: a bounded spin (about 2,000
   * pauses, tens of microseconds) before sleeping in the kernel spares
   * contending threads a sleep and a wake-up each. */
  for (int spin = 1; spin <= 1024; spin *= 2) {
    if (pthread_mutex_trylock(&mtx->handle) == 0) {
      mark_locked(mtx);
      return tct_thrd_success;
    }
    for (int k = 0; k < spin; ++k) spin_pause();
  }
  if (pthread_mutex_lock(&mtx->handle) != 0) return tct_thrd_error;
  mark_locked(mtx);
  return tct_thrd_success;
}

int tct_mtx_timedlock(tct_mtx_t* mtx, const struct timespec* ts) {
  if (!mtx->timed) return tct_thrd_error;
  struct timespec now;
  timespec_get(&now, TIME_UTC);
  struct timespec until = monotonic_after_ms(tct__timedlock_ms(&now, ts));
  /* Polled in 1 ms steps against the monotonic clock: portable, and
   * visible to thread checkers that do not know pthread_mutex_clocklock. */
  for (;;) {
    int rc = pthread_mutex_trylock(&mtx->handle);
    if (rc == 0) {
      mark_locked(mtx);
      return tct_thrd_success;
    }
    if (rc != EBUSY) return tct_thrd_error;
    struct timespec cur;
    clock_gettime(CLOCK_MONOTONIC, &cur);
    if (cur.tv_sec > until.tv_sec || (cur.tv_sec == until.tv_sec && cur.tv_nsec >= until.tv_nsec)) {
      return tct_thrd_timedout;
    }
    struct timespec step = {0, 1000000L};
    nanosleep(&step, NULL);
  }
}

int tct_mtx_trylock(tct_mtx_t* mtx) {
  if (pthread_mutex_trylock(&mtx->handle) != 0) return tct_thrd_busy;
  mark_locked(mtx);
  return tct_thrd_success;
}

int tct_mtx_unlock(tct_mtx_t* mtx) {
  mtx->already_locked = 0;
  return pthread_mutex_unlock(&mtx->handle) == 0 ? tct_thrd_success : tct_thrd_error;
}

int tct_cnd_init(tct_cnd_t* cond) {
  cond->waiters_count = 0;
  if (pthread_mutex_init(&cond->waiters_lock, NULL) != 0) return tct_thrd_error;
  pthread_condattr_t attr;
  int ok = pthread_condattr_init(&attr) == 0;
  ok = ok && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0;
  ok = ok && pthread_cond_init(&cond->cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  if (!ok) {
    pthread_mutex_destroy(&cond->waiters_lock);
    return tct_thrd_error;
  }
  return tct_thrd_success;
}

void tct_cnd_destroy(tct_cnd_t* cond) {
  pthread_cond_destroy(&cond->cond);
  pthread_mutex_destroy(&cond->waiters_lock);
}

int tct__cnd_waiters(tct_cnd_t* cond) {
  /* Changed under waiters_lock; read without it. Waiters count
   * themselves in while they hold the waiter's mutex, and a signaller
   * changes what they wait for under that mutex before it reads, so the
   * read cannot miss a waiter that matters. */
  return __atomic_load_n(&cond->waiters_count, __ATOMIC_ACQUIRE);
}

int tct_cnd_signal(tct_cnd_t* cond) {
  if (tct__cnd_waiters(cond) == 0) return tct_thrd_success;
  return pthread_cond_signal(&cond->cond) == 0 ? tct_thrd_success : tct_thrd_error;
}

int tct_cnd_broadcast(tct_cnd_t* cond) {
  if (tct__cnd_waiters(cond) == 0) return tct_thrd_success;
  return pthread_cond_broadcast(&cond->cond) == 0 ? tct_thrd_success : tct_thrd_error;
}

static void add_waiter(tct_cnd_t* cond, int delta) {
  pthread_mutex_lock(&cond->waiters_lock);
  __atomic_add_fetch(&cond->waiters_count, delta, __ATOMIC_ACQ_REL);
  pthread_mutex_unlock(&cond->waiters_lock);
}

/* ms < 0 waits without limit. */
static int cnd_wait_ms(tct_cnd_t* cond, tct_mtx_t* mtx, long long ms) {
  add_waiter(cond, 1);
  mtx->already_locked = 0;
  int rc;
  if (ms < 0) {
    rc = pthread_cond_wait(&cond->cond, &mtx->handle);
  } else {
    struct timespec until = monotonic_after_ms(ms);
    rc = pthread_cond_timedwait(&cond->cond, &mtx->handle, &until);
  }
  /* pthreads hold the mutex again on every return, error included. */
  mark_locked(mtx);
  add_waiter(cond, -1);
  if (rc == 0) return tct_thrd_success;
  return rc == ETIMEDOUT ? tct_thrd_timedout : tct_thrd_error;
}

int tct_cnd_wait(tct_cnd_t* cond, tct_mtx_t* mtx) { return cnd_wait_ms(cond, mtx, -1); }

int tct_cnd_timedwait(tct_cnd_t* cond, tct_mtx_t* mtx, const struct timespec* ts) {
  struct timespec now;
  if (timespec_get(&now, TIME_UTC) != TIME_UTC) return tct_thrd_error;
  return cnd_wait_ms(cond, mtx, tct__timedwait_ms(&now, ts));
}
