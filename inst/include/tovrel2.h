/* The C interface of tovrel2 for other packages.
 *
 * Use it with `LinkingTo: tovrel2` and `Imports: tovrel2` (so that
 * tovrel2 is loaded before you are). You never link against tovrel2: the
 * functions are found at run time through R's C-callable registry.
 *
 * Threads:
 *  - tovrel2_api_init() looks the functions up; it calls into R, so call
 *    it on R's main thread (for instance from your R_init_<pkg> or a
 *    .Call routine), once in each file that includes this header, before
 *    any other thread uses the functions below.
 *  - After that every function here may be called from any thread. They
 *    never throw and never jump: failures are their results.
 *  - Scheduled functions always run on R's main thread, when their loop
 *    runs its due callbacks (for loop 0, also by themselves while R sits
 *    idle at its prompt). They may call R there.
 *
 * Loop ids: 0 is the global loop; other ids name private loops created
 * from R.
 */
#ifndef TOVREL2_H
#define TOVREL2_H

#include <R_ext/Rdynload.h>
#include <poll.h>
#include <stdint.h>

#define TOVREL2_API_VERSION 100

typedef uint64_t (*tovrel2_execTovrelNative2_t)(void (*func)(void* data), void* data,
                                                double delaySecs, int loopId);
typedef int (*tovrel2_execTovrelFdNative_t)(void (*func)(int* results, void* data), void* data,
                                            int num_fds, struct pollfd* fds, double timeoutSecs,
                                            int loopId);
typedef int (*tovrel2_apiVersion_t)(void);

static tovrel2_execTovrelNative2_t tovrel2_execTovrelNative2_p = 0;
static tovrel2_execTovrelFdNative_t tovrel2_execTovrelFdNative_p = 0;
static tovrel2_apiVersion_t tovrel2_apiVersion_p = 0;

/* R's main thread. Raises an R error when tovrel2 is not loaded. */
static void tovrel2_api_init(void) {
  tovrel2_execTovrelNative2_p =
      (tovrel2_execTovrelNative2_t)R_GetCCallable("tovrel2", "execTovrelNative2");
  tovrel2_execTovrelFdNative_p =
      (tovrel2_execTovrelFdNative_t)R_GetCCallable("tovrel2", "execTovrelFdNative");
  tovrel2_apiVersion_p = (tovrel2_apiVersion_t)R_GetCCallable("tovrel2", "apiVersion");
}

/* Schedules func(data) on loop `loopId`, `delaySecs` from now (zero or
 * negative: due at once). Returns the callback's id (>= 1; cancel it
 * from R with that id as text), or 0 when nothing was scheduled: no loop
 * with that id, a null func, or a failure of the library. */
static inline uint64_t tovrel2_execTovrelNative2(void (*func)(void* data), void* data,
                                                 double delaySecs, int loopId) {
  return tovrel2_execTovrelNative2_p(func, data, delaySecs, loopId);
}

/* Waits on a background thread until one of `fds` reports one of its
 * `events` or `timeoutSecs` pass (negative: 1 s; infinite: no limit),
 * then calls func(results, data) on R's main thread, with one code per
 * record in order: 1 (readable or writable), 0 (nothing), or R's
 * NA_INTEGER (only error or hang-up reported, or the poll failed). The
 * results array lives only during that call. `fds` is copied; the array
 * may be reused at once. Returns 0 when the wait started, 1 otherwise. */
static inline int tovrel2_execTovrelFdNative(void (*func)(int* results, void* data), void* data,
                                             int num_fds, struct pollfd* fds, double timeoutSecs,
                                             int loopId) {
  return tovrel2_execTovrelFdNative_p(func, data, num_fds, fds, timeoutSecs, loopId);
}

/* The interface version, TOVREL2_API_VERSION for this header. */
static inline int tovrel2_apiVersion(void) { return tovrel2_apiVersion_p(); }

#endif
