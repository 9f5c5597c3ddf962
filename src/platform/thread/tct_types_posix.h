/* Record types of the thread layer on POSIX threads. */
#ifndef TOVREL2_PLATFORM_TCT_TYPES_POSIX_H
#define TOVREL2_PLATFORM_TCT_TYPES_POSIX_H

#include <pthread.h>

typedef struct {
  pthread_mutex_t handle;
  int already_locked; /* 1 while a non-recursive mutex is held */
  int recursive;      /* the kind's recursive bit: 0 or 2 */
  int timed;          /* the kind's timed bit: 0 or 1 */
} tct_mtx_t;

typedef struct {
  pthread_cond_t cond; /* bound to CLOCK_MONOTONIC */
  /* You must hold waiters_lock to access waiters_count. */
  int waiters_count;
  pthread_mutex_t waiters_lock;
} tct_cnd_t;

typedef pthread_t tct_thrd_t;
typedef pthread_key_t tct_tss_t;

typedef struct {
  int status; /* 0 not run, 1 claimed, 2 running, 3 done; atomic */
  pthread_mutex_t lock;
} tct_once_flag;

#define TCT_ONCE_FLAG_INIT \
  { 0, PTHREAD_MUTEX_INITIALIZER }

#endif
