/* One-time initialisation of the thread layer. The flag only moves
 * forward: 0 not run, 1 claimed, 2 running, 3 done. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>

#include "tct.h"

void tct_call_once(tct_once_flag* flag, void (*func)(void)) {
  for (;;) {
    int status = __atomic_load_n(&flag->status, __ATOMIC_ACQUIRE);
    if (status > 2) return;
    if (status == 0) {
      int expected = 0;
      if (!__atomic_compare_exchange_n(&flag->status, &expected, 1, 0, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE)) {
        continue;
      }
      pthread_mutex_init(&flag->lock, NULL);
      pthread_mutex_lock(&flag->lock);
      __atomic_store_n(&flag->status, 2, __ATOMIC_RELEASE);
      func();
      __atomic_store_n(&flag->status, 3, __ATOMIC_RELEASE);
      pthread_mutex_unlock(&flag->lock);
      return;
    }
    if (status == 2) {
      /* Blocks until the running function has returned. */
      pthread_mutex_lock(&flag->lock);
      pthread_mutex_unlock(&flag->lock);
      continue;
    }
    sched_yield(); /* claimed: the winner is about to take the lock */
  }
}
