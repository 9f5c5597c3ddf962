/* One-time initialisation of the thread layer on Win32. The flag only
 * moves forward: 0 not run, 1 claimed, 2 running, 3 done. */
#include "platform/thread/tct_win32.h"

void tct_call_once(tct_once_flag* flag, void (*func)(void)) {
  CRITICAL_SECTION* lock = TCT_CS(&flag->lock);
  for (;;) {
    LONG status = InterlockedCompareExchange(&flag->status, 0, 0);
    if (status > 2) return;
    if (status == 0) {
      if (InterlockedCompareExchange(&flag->status, 1, 0) != 0) continue;
      InitializeCriticalSection(lock);
      EnterCriticalSection(lock);
      InterlockedExchange(&flag->status, 2);
      func();
      InterlockedExchange(&flag->status, 3);
      LeaveCriticalSection(lock);
      return;
    }
    if (status == 2) {
      /* Blocks until the running function has returned. */
      EnterCriticalSection(lock);
      LeaveCriticalSection(lock);
      continue;
    }
    Sleep(0); /* claimed: the winner is about to take the lock */
  }
}
