/* Threads of the thread layer on Win32. */
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "platform/thread/tct_tss_exit.h"
#include "platform/thread/tct_win32.h"

typedef struct {
  tct_thrd_start_t func;
  void* arg;
} ThreadStart;

/* Copies and frees the heap record before func runs, since tct_thrd_exit inside func would never
   return here to free it. */
static DWORD WINAPI thread_start(LPVOID record) {
  ThreadStart start = *(ThreadStart*)record;
  free(record);
  int res = start.func(start.arg);
  /* Runs before the thread detaches, so the TLS callback finds no list left and returns at once. */
  tct__tss_run_destructors();
  return (DWORD)res;
}

int tct_thrd_create(tct_thrd_t* thr, tct_thrd_start_t func, void* arg) {
  ThreadStart* start = (ThreadStart*)malloc(sizeof(ThreadStart));
  if (start == NULL) return tct_thrd_nomem;
  start->func = func;
  start->arg = arg;
  *thr = CreateThread(NULL, 0, thread_start, start, 0, NULL);
  if (*thr == NULL) {
    free(start);
    return tct_thrd_error;
  }
  return tct_thrd_success;
}

/* This pseudo-handle means the calling thread wherever it is used; tct__thrd_current_lasting gives
   one that other threads can use. */
tct_thrd_t tct_thrd_current(void) { return GetCurrentThread(); }

int tct__thrd_current_lasting(tct_thrd_t* thr) {
  /* A real handle: the pseudo-handle would name whichever thread reads it. */
  return DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), thr, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)
             ? tct_thrd_success
             : tct_thrd_error;
}

/* Gives up the handle only; the thread keeps running but can no longer be joined through it. */
int tct_thrd_detach(tct_thrd_t thr) { return CloseHandle(thr) ? tct_thrd_success : tct_thrd_error; }

int tct_thrd_equal(tct_thrd_t thr0, tct_thrd_t thr1) {
  /* Compares ids because one thread can have several handles, such as the pseudo-handle and the
     one from tct_thrd_create. */
  return GetThreadId(thr0) == GetThreadId(thr1);
}

void tct_thrd_exit(int res) {
  tct__tss_run_destructors();
  ExitThread((DWORD)res);
}

int tct_thrd_join(tct_thrd_t thr, int* res) {
  if (WaitForSingleObject(thr, INFINITE) == WAIT_FAILED) return tct_thrd_error;
  if (res != NULL) {
    DWORD code;
    if (!GetExitCodeThread(thr, &code)) return tct_thrd_error;
    *res = (int)code;
  }
  /* Closed last, as reading the exit code needs the handle; after a successful join thr is no
     longer valid. */
  CloseHandle(thr);
  return tct_thrd_success;
}

int tct_thrd_sleep(const struct timespec* duration, struct timespec* remaining) {
  struct timespec start;
  timespec_get(&start, TIME_UTC);
  /* The wait is alertable: a queued APC ends it early with WAIT_IO_COMPLETION, reported as -1. */
  DWORD rc = SleepEx((DWORD)tct__sleep_ms(duration), TRUE);
  if (rc == 0) return 0;
  if (remaining != NULL) tct__elapsed_since(&start, remaining);
  return rc == WAIT_IO_COMPLETION ? -1 : -2;
}

void tct_thrd_yield(void) { Sleep(0); }
