/* Thread layer: mutexes, condition variables, threads, thread-specific
 * storage and one-time initialisation, with C linkage.
 *
 * Every operation reports a result code and never throws or prints.
 * Deadlines are absolute TIME_UTC time points; the waits themselves are
 * measured on a monotonic clock, so setting the system clock neither
 * stretches nor cuts them. Granularity is whole milliseconds.
 * Any thread may call any operation. */
#ifndef TOVREL2_PLATFORM_TCT_H
#define TOVREL2_PLATFORM_TCT_H

#include <time.h>

#include "platform/thread/tct_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  tct_thrd_error = 0,
  tct_thrd_success = 1,
  tct_thrd_timedout = 2,
  tct_thrd_busy = 3,
  tct_thrd_nomem = 4
};

enum { tct_mtx_plain = 0, tct_mtx_timed = 1, tct_mtx_recursive = 2 };

int tct_mtx_init(tct_mtx_t* mtx, int type);
void tct_mtx_destroy(tct_mtx_t* mtx);
int tct_mtx_lock(tct_mtx_t* mtx);
/* Error at once unless the mutex was made with tct_mtx_timed. */
int tct_mtx_timedlock(tct_mtx_t* mtx, const struct timespec* ts);
int tct_mtx_trylock(tct_mtx_t* mtx);
int tct_mtx_unlock(tct_mtx_t* mtx);

int tct_cnd_init(tct_cnd_t* cond);
void tct_cnd_destroy(tct_cnd_t* cond);
/* A signal or broadcast with nobody waiting is not remembered. */
int tct_cnd_signal(tct_cnd_t* cond);
int tct_cnd_broadcast(tct_cnd_t* cond);
/* REQUIRES: mtx held exactly once by the caller; it is held again on
 * every return, timed out or not. */
int tct_cnd_wait(tct_cnd_t* cond, tct_mtx_t* mtx);
int tct_cnd_timedwait(tct_cnd_t* cond, tct_mtx_t* mtx, const struct timespec* ts);

typedef int (*tct_thrd_start_t)(void* arg);

int tct_thrd_create(tct_thrd_t* thr, tct_thrd_start_t func, void* arg);
tct_thrd_t tct_thrd_current(void);
int tct_thrd_detach(tct_thrd_t thr);
int tct_thrd_equal(tct_thrd_t thr0, tct_thrd_t thr1);
/* A handle naming the calling thread that still names it when another
 * thread compares it with tct_thrd_equal; tct_thrd_current's may not (a
 * Win32 pseudo-handle names whichever thread uses it). Kept for the
 * life of the process. */
int tct__thrd_current_lasting(tct_thrd_t* thr);
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void tct_thrd_exit(int res);
int tct_thrd_join(tct_thrd_t thr, int* res);
/* 0 slept the whole duration; -1 woken early (remaining holds the time
 * that passed); -2 any other outcome. */
int tct_thrd_sleep(const struct timespec* duration, struct timespec* remaining);
void tct_thrd_yield(void);

typedef void (*tct_tss_dtor_t)(void* val);

int tct_tss_create(tct_tss_t* key, tct_tss_dtor_t dtor);
void tct_tss_delete(tct_tss_t key);
void* tct_tss_get(tct_tss_t key);
int tct_tss_set(tct_tss_t key, void* val);

void tct_call_once(tct_once_flag* flag, void (*func)(void));

/* Millisecond arithmetic of the layer, exposed for tests. */
int tct__timedlock_ms(const struct timespec* now, const struct timespec* deadline);
long long tct__timedwait_ms(const struct timespec* now, const struct timespec* deadline);
int tct__sleep_ms(const struct timespec* duration);
/* The time since start (TIME_UTC), never negative. */
void tct__elapsed_since(const struct timespec* start, struct timespec* elapsed);
/* Count of threads inside a wait on cond, read under its lock. */
int tct__cnd_waiters(tct_cnd_t* cond);

#ifdef __cplusplus
}
#endif

#endif
