/* Threads of the thread layer on POSIX threads. */
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "tct.h"
#include "platform/thread/tct_tss_exit.h"

typedef struct {
  tct_thrd_start_t func;
  void* arg;
} ThreadStart;

/* Takes ownership of the heap record: it is copied and freed before func runs, so nothing leaks
   when func leaves through tct_thrd_exit and never returns here. */
static void* thread_start(void* record) {
  ThreadStart start = *(ThreadStart*)record;
  free(record);
  int res = start.func(start.arg);
  /* Empties the thread's storage list, so the exit hook that POSIX may call later finds nothing to
     do. */
  tct__tss_run_destructors();
  return (void*)(intptr_t)res;
}

int tct_thrd_create(tct_thrd_t* thr, tct_thrd_start_t func, void* arg) {
  ThreadStart* start = (ThreadStart*)malloc(sizeof(ThreadStart));
  if (start == NULL) return tct_thrd_nomem;
  start->func = func;
  start->arg = arg;
  if (pthread_create(thr, NULL, thread_start, start) != 0) {
    /* No thread started, so the record still belongs to this call. */
    free(start);
    return tct_thrd_error;
  }
  return tct_thrd_success;
}

tct_thrd_t tct_thrd_current(void) { return pthread_self(); }

int tct__thrd_current_lasting(tct_thrd_t* thr) {
  *thr = pthread_self();
  return tct_thrd_success;
}

int tct_thrd_detach(tct_thrd_t thr) {
  return pthread_detach(thr) == 0 ? tct_thrd_success : tct_thrd_error;
}

int tct_thrd_equal(tct_thrd_t thr0, tct_thrd_t thr1) { return pthread_equal(thr0, thr1) != 0; }

void tct_thrd_exit(int res) {
  tct__tss_run_destructors();
  pthread_exit((void*)(intptr_t)res);
}

int tct_thrd_join(tct_thrd_t thr, int* res) {
  void* value = NULL;
  if (pthread_join(thr, &value) != 0) return tct_thrd_error;
  /* The result travels inside the pointer value itself: -1 is widened to pointer size and narrowed
     back to -1. */
  if (res != NULL) *res = (int)(intptr_t)value;
  return tct_thrd_success;
}

int tct_thrd_sleep(const struct timespec* duration, struct timespec* remaining) {
  struct timespec start;
  timespec_get(&start, TIME_UTC);
  int ms = tct__sleep_ms(duration);
  /* 1500 ms becomes 1 s and 500000000 ns, since nanosleep rejects tv_nsec of a full second or
     more. */
  struct timespec req = {ms / 1000, (long)(ms % 1000) * 1000000L};
  if (nanosleep(&req, NULL) == 0) return 0;
  /* Saved at once, because later calls may overwrite errno. */
  int interrupted = errno == EINTR;
  if (remaining != NULL) tct__elapsed_since(&start, remaining);
  return interrupted ? -1 : -2;
}

void tct_thrd_yield(void) { sched_yield(); }
