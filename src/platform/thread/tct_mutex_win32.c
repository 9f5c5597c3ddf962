/* Mutexes and condition variables of the thread layer on Win32.
 *
 * Plain and recursive kinds are critical sections, timed kinds mutex
 * objects; both are recursive for their owner by themselves, so
 * already_locked is what keeps a non-recursive mutex exclusive. A
 * condition variable is two events, auto-reset for a signal and
 * manual-reset for a broadcast, with a count of its waiters. */
#include <time.h>

#include "platform/thread/tct_win32.h"

/* Whether the calling thread holds the critical section. */
static int cs_owned(CRITICAL_SECTION* cs) {
  return (DWORD)(ULONG_PTR)cs->OwningThread == GetCurrentThreadId();
}

int tct_mtx_init(tct_mtx_t* mtx, int type) {
  mtx->already_locked = 0;
  mtx->recursive = type & tct_mtx_recursive;
  mtx->timed = type & tct_mtx_timed;
  if (mtx->timed) {
    mtx->handle.mut = CreateMutexA(NULL, FALSE, NULL);
    return mtx->handle.mut != NULL ? tct_thrd_success : tct_thrd_error;
  }
  InitializeCriticalSection(TCT_CS(&mtx->handle.cs));
  return tct_thrd_success;
}

void tct_mtx_destroy(tct_mtx_t* mtx) {
  if (mtx->timed) {
    CloseHandle(mtx->handle.mut);
  } else {
    DeleteCriticalSection(TCT_CS(&mtx->handle.cs));
  }
}

static void give_back(tct_mtx_t* mtx) {
  if (mtx->timed) {
    ReleaseMutex(mtx->handle.mut);
  } else {
    LeaveCriticalSection(TCT_CS(&mtx->handle.cs));
  }
}

/* The non-recursive step after an acquisition. Other threads block in
 * the acquisition itself, so a set flag means the caller already held
 * the mutex: that is an error, not a wait that could never end. */
static int claim(tct_mtx_t* mtx) {
  if (mtx->recursive) return tct_thrd_success;
  if (mtx->already_locked) {
    give_back(mtx);
    return tct_thrd_error;
  }
  mtx->already_locked = 1;
  return tct_thrd_success;
}

int tct_mtx_lock(tct_mtx_t* mtx) {
  if (mtx->timed) {
    if (WaitForSingleObject(mtx->handle.mut, INFINITE) != WAIT_OBJECT_0) return tct_thrd_error;
  } else {
    EnterCriticalSection(TCT_CS(&mtx->handle.cs));
  }
  return claim(mtx);
}

int tct_mtx_timedlock(tct_mtx_t* mtx, const struct timespec* ts) {
  if (!mtx->timed) return tct_thrd_error;
  struct timespec now;
  timespec_get(&now, TIME_UTC);
  switch (WaitForSingleObject(mtx->handle.mut, (DWORD)tct__timedlock_ms(&now, ts))) {
    case WAIT_OBJECT_0:
      return claim(mtx);
    case WAIT_TIMEOUT:
      return tct_thrd_timedout;
    default:
      return tct_thrd_error;
  }
}

int tct_mtx_trylock(tct_mtx_t* mtx) {
  int got = mtx->timed ? WaitForSingleObject(mtx->handle.mut, 0) == WAIT_OBJECT_0
                       : TryEnterCriticalSection(TCT_CS(&mtx->handle.cs)) != 0;
  if (!got) return tct_thrd_busy;
  if (mtx->recursive) return tct_thrd_success;
  if (mtx->already_locked) {
    give_back(mtx);
    return tct_thrd_busy;
  }
  mtx->already_locked = 1;
  return tct_thrd_success;
}

int tct_mtx_unlock(tct_mtx_t* mtx) {
  if (mtx->timed) {
    /* Cleared while still held; ReleaseMutex itself refuses a thread
     * that does not own the object, and the flag is then put back. */
    int was = mtx->already_locked;
    mtx->already_locked = 0;
    if (!ReleaseMutex(mtx->handle.mut)) {
      mtx->already_locked = was;
      return tct_thrd_error;
    }
    return tct_thrd_success;
  }
  CRITICAL_SECTION* cs = TCT_CS(&mtx->handle.cs);
  /* Leaving a critical section that the caller does not hold corrupts it. */
  if (!cs_owned(cs)) return tct_thrd_error;
  mtx->already_locked = 0;
  LeaveCriticalSection(cs);
  return tct_thrd_success;
}

int tct_cnd_init(tct_cnd_t* cond) {
  cond->waiters_count = 0;
  InitializeCriticalSection(TCT_CS(&cond->waiters_lock));
  cond->events[0] = CreateEventA(NULL, FALSE, FALSE, NULL);
  if (cond->events[0] == NULL) {
    cond->events[1] = NULL;
    DeleteCriticalSection(TCT_CS(&cond->waiters_lock));
    return tct_thrd_error;
  }
  cond->events[1] = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (cond->events[1] == NULL) {
    CloseHandle(cond->events[0]);
    cond->events[0] = NULL;
    DeleteCriticalSection(TCT_CS(&cond->waiters_lock));
    return tct_thrd_error;
  }
  return tct_thrd_success;
}

void tct_cnd_destroy(tct_cnd_t* cond) {
  if (cond->events[0] != NULL) CloseHandle(cond->events[0]);
  if (cond->events[1] != NULL) CloseHandle(cond->events[1]);
  DeleteCriticalSection(TCT_CS(&cond->waiters_lock));
}

int tct__cnd_waiters(tct_cnd_t* cond) {
  EnterCriticalSection(TCT_CS(&cond->waiters_lock));
  int n = (int)cond->waiters_count;
  LeaveCriticalSection(TCT_CS(&cond->waiters_lock));
  return n;
}

static int set_if_waited(tct_cnd_t* cond, int which) {
  if (tct__cnd_waiters(cond) == 0) return tct_thrd_success;
  return SetEvent(cond->events[which]) ? tct_thrd_success : tct_thrd_error;
}

int tct_cnd_signal(tct_cnd_t* cond) { return set_if_waited(cond, 0); }

int tct_cnd_broadcast(tct_cnd_t* cond) { return set_if_waited(cond, 1); }

static void add_waiter(tct_cnd_t* cond, int delta) {
  EnterCriticalSection(TCT_CS(&cond->waiters_lock));
  cond->waiters_count += (unsigned int)delta;
  LeaveCriticalSection(TCT_CS(&cond->waiters_lock));
}

static int cnd_wait_ms(tct_cnd_t* cond, tct_mtx_t* mtx, DWORD ms) {
  add_waiter(cond, 1);
  tct_mtx_unlock(mtx);
  DWORD rc = WaitForMultipleObjects(2, (const HANDLE*)cond->events, FALSE, ms);
  if (rc == WAIT_TIMEOUT || rc == WAIT_FAILED) {
    add_waiter(cond, -1);
    tct_mtx_lock(mtx);
    return rc == WAIT_TIMEOUT ? tct_thrd_timedout : tct_thrd_error;
  }
  EnterCriticalSection(TCT_CS(&cond->waiters_lock));
  cond->waiters_count -= 1;
  int last_of_broadcast = rc == WAIT_OBJECT_0 + 1 && cond->waiters_count == 0;
  LeaveCriticalSection(TCT_CS(&cond->waiters_lock));
  if (last_of_broadcast && !ResetEvent(cond->events[1])) {
    tct_mtx_lock(mtx);
    return tct_thrd_error;
  }
  tct_mtx_lock(mtx);
  return tct_thrd_success;
}

int tct_cnd_wait(tct_cnd_t* cond, tct_mtx_t* mtx) { return cnd_wait_ms(cond, mtx, INFINITE); }

int tct_cnd_timedwait(tct_cnd_t* cond, tct_mtx_t* mtx, const struct timespec* ts) {
  struct timespec now;
  if (timespec_get(&now, TIME_UTC) != TIME_UTC) return tct_thrd_error;
  return cnd_wait_ms(cond, mtx, (DWORD)tct__timedwait_ms(&now, ts));
}
