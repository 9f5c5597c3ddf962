/* The time arithmetic that every backend of the thread layer shares:
 * waits are whole milliseconds, as the layer promises. */
#include <limits.h>

#include "tct.h"

int tct__timedlock_ms(const struct timespec* now, const struct timespec* deadline) {
  if (deadline->tv_sec < now->tv_sec ||
      (deadline->tv_sec == now->tv_sec && deadline->tv_nsec <= now->tv_nsec)) {
    return 0;
  }
  long long ms = (long long)(deadline->tv_sec - now->tv_sec) * 1000 +
                 (deadline->tv_nsec - now->tv_nsec) / 1000000 + 1;
  return ms > INT_MAX ? INT_MAX : (int)ms;
}

long long tct__timedwait_ms(const struct timespec* now, const struct timespec* deadline) {
  long long now_ms = (long long)now->tv_sec * 1000 + now->tv_nsec / 1000000;
  long long end_ms = (long long)deadline->tv_sec * 1000 + deadline->tv_nsec / 1000000;
  long long ms = now_ms < end_ms ? end_ms - now_ms : 0;
  /* A 32-bit count, as the layer promises no more; below INFINITE. */
  return ms > 0xFFFFFFFELL ? 0xFFFFFFFELL : ms;
}

int tct__sleep_ms(const struct timespec* duration) {
  int ms = (int)(duration->tv_sec * 1000 + duration->tv_nsec / 1000000);
  if (duration->tv_nsec % 1000000 != 0) ms += 1;
  return ms;
}

void tct__elapsed_since(const struct timespec* start, struct timespec* elapsed) {
  struct timespec now;
  timespec_get(&now, TIME_UTC);
  long long ns =
      (long long)(now.tv_sec - start->tv_sec) * 1000000000LL + (now.tv_nsec - start->tv_nsec);
  if (ns < 0) ns = 0;
  elapsed->tv_sec = (time_t)(ns / 1000000000LL);
  elapsed->tv_nsec = (long)(ns % 1000000000LL);
}
