/* The C interface of tovrel2 for other packages.
 *
 * Use it with `LinkingTo: tovrel2` and `Imports: tovrel2` in your
 * DESCRIPTION. You never link against tovrel2: the functions are found at
 * run time through R's C-callable registry. Your NAMESPACE needs no
 * import(tovrel2) line: tovrel2_api_init() loads tovrel2's namespace
 * itself when it is not loaded yet.
 *
 * Start-up, on R's main thread (for instance in your R_init_<pkg>):
 *
 *     tovrel2_api_init();
 *     if (tovrel2_apiVersion() != TOVREL2_API_VERSION) {
 *       // The tovrel2 installed is not the one this package was built
 *       // against: reinstall this package against it. Do not call the
 *       // other functions; raise an error or leave the feature off.
 *     }
 *
 * Threads:
 *  - tovrel2_api_init() calls into R, so call it on R's main thread, once
 *    in each file that includes this header, before any other thread
 *    uses the functions below. It raises an R error when tovrel2 cannot
 *    be loaded or lacks one of the functions.
 *  - After that every function here may be called from any thread. They
 *    never throw and never jump: failures are their results.
 *  - Scheduled functions always run on R's main thread, when their loop
 *    runs its due callbacks (for loop 0, also by themselves while R sits
 *    idle at its prompt). They may call R there, and they may fail as
 *    R code does: raise an R error (Rf_error), be interrupted
 *    (R_CheckUserInterrupt), or throw a C++ exception. tovrel2 catches
 *    that as it catches an R callback's error: run_now() raises it in R,
 *    with the current loop put back; at the prompt it is reported on R's
 *    error stream; the loop goes on with what is due after it.
 *  - Drop functions (tovrel2_execTovrelNativeDrop) always run on R's main
 *    thread too, never under tovrel2's lock; see there for when.
 *
 * Loop ids: 0 is the global loop; other ids name private loops created
 * from R (loop_id(loop) in R gives the id of a loop handle).
 */
#ifndef TOVREL2_H
#define TOVREL2_H

#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <stdint.h>

/* The descriptor waits take the platform's poll records. On Windows they
 * are WSAPoll's (WSAPOLLFD, which is struct pollfd, with its POLL* flags):
 * include <winsock2.h> for them before this header and R's; this header
 * only names the type. */
#ifdef _WIN32
struct pollfd;
#else
#include <poll.h>
#endif

#define TOVREL2_API_VERSION 101

typedef uint64_t (*tovrel2_execTovrelNative2_t)(void (*func)(void* data), void* data,
                                                double delaySecs, int loopId);
typedef int (*tovrel2_execTovrelFdNative_t)(void (*func)(int* results, void* data), void* data,
                                            int num_fds, struct pollfd* fds, double timeoutSecs,
                                            int loopId);
typedef int (*tovrel2_apiVersion_t)(void);
typedef uint64_t (*tovrel2_execTovrelNativeDrop_t)(void (*func)(void* data),
                                                   void (*drop)(void* data), void* data,
                                                   double delaySecs, int loopId);
typedef int (*tovrel2_cancelTovrelNative_t)(uint64_t callbackId, int loopId);
typedef uint64_t (*tovrel2_execTovrelFdNativeDrop_t)(void (*func)(int* results, void* data),
                                                     void (*drop)(void* data), void* data,
                                                     int num_fds, struct pollfd* fds,
                                                     double timeoutSecs, int loopId);
typedef uint64_t (*tovrel2_watchFdNative_t)(void (*func)(int* results, void* data),
                                            void (*drop)(void* data), void* data, int64_t fd,
                                            int events, int loopId);

static tovrel2_execTovrelNative2_t tovrel2_execTovrelNative2_p = 0;
static tovrel2_execTovrelFdNative_t tovrel2_execTovrelFdNative_p = 0;
static tovrel2_apiVersion_t tovrel2_apiVersion_p = 0;
static tovrel2_execTovrelNativeDrop_t tovrel2_execTovrelNativeDrop_p = 0;
static tovrel2_cancelTovrelNative_t tovrel2_cancelTovrelNative_p = 0;
static tovrel2_execTovrelFdNativeDrop_t tovrel2_execTovrelFdNativeDrop_p = 0;
static tovrel2_watchFdNative_t tovrel2_watchFdNative_p = 0;

/* The lookup goes through a generic function type, which compilers accept
 * as the target of any function-pointer cast without -Wcast-function-type. */
typedef void (*tovrel2_generic_fn_t)(void);
#define TOVREL2_LOOKUP(type, name) ((type)(tovrel2_generic_fn_t)R_GetCCallable("tovrel2", name))

/* R's main thread. Loads tovrel2's namespace if needed (`Imports:` alone
 * does not load it), then looks the functions up. */
static inline void tovrel2_api_init(void) {
  SEXP name = PROTECT(Rf_mkString("tovrel2"));
  R_FindNamespace(name);
  UNPROTECT(1);
  tovrel2_execTovrelNative2_p = TOVREL2_LOOKUP(tovrel2_execTovrelNative2_t, "execTovrelNative2");
  tovrel2_execTovrelFdNative_p = TOVREL2_LOOKUP(tovrel2_execTovrelFdNative_t, "execTovrelFdNative");
  tovrel2_apiVersion_p = TOVREL2_LOOKUP(tovrel2_apiVersion_t, "apiVersion");
  tovrel2_execTovrelNativeDrop_p =
      TOVREL2_LOOKUP(tovrel2_execTovrelNativeDrop_t, "execTovrelNativeDrop");
  tovrel2_cancelTovrelNative_p = TOVREL2_LOOKUP(tovrel2_cancelTovrelNative_t, "cancelTovrelNative");
  tovrel2_execTovrelFdNativeDrop_p =
      TOVREL2_LOOKUP(tovrel2_execTovrelFdNativeDrop_t, "execTovrelFdNativeDrop");
  tovrel2_watchFdNative_p = TOVREL2_LOOKUP(tovrel2_watchFdNative_t, "watchFdNative");
}

/* Schedules func(data) on loop `loopId`, `delaySecs` from now (zero,
 * negative or NaN: due at once; more than 3e10 s, about 950 years, is cut
 * to 3e10). Returns the callback's id (>= 1; cancel it with
 * tovrel2_cancelTovrelNative, or from R with cancel_callback() and the id
 * as text), or 0 when nothing was scheduled: no loop with that id, a null
 * func, or a failure of the library. If the callback never runs
 * (cancelled, or its loop destroyed), nothing tells you: use
 * tovrel2_execTovrelNativeDrop when `data` must be freed. */
static inline uint64_t tovrel2_execTovrelNative2(void (*func)(void* data), void* data,
                                                 double delaySecs, int loopId) {
  return tovrel2_execTovrelNative2_p(func, data, delaySecs, loopId);
}

/* As tovrel2_execTovrelNative2, and if the callback is let go without
 * having run (cancelled by id from C or R, or its loop destroyed or
 * dropped), drop(data) is called instead of func(data). Exactly one of
 * the two is called for a scheduled callback, once, always on R's main
 * thread and never while tovrel2 holds its lock. When the callback is let
 * go on R's main thread (a cancel from R, or from C on that thread,
 * destroy_loop(), a run or a tick that drops the loop, R collecting the
 * loop's handle), drop is called before that call or tick ends; when
 * it was cancelled from another thread, at R's next entry into tovrel2 or
 * its next processing of events at the prompt. When the result is 0
 * neither is ever called and `data` stays yours.
 * drop may free memory, release R objects (R_ReleaseObject), take the
 * client's own locks, wait for the client's threads (also those that call
 * tovrel2) and call the functions of this header; it must not raise an R
 * error or throw (one that does is reported on R's error stream and
 * otherwise ignored). func and drop must both be non-null. */
static inline uint64_t tovrel2_execTovrelNativeDrop(void (*func)(void* data),
                                                    void (*drop)(void* data), void* data,
                                                    double delaySecs, int loopId) {
  return tovrel2_execTovrelNativeDrop_p(func, drop, data, delaySecs, loopId);
}

/* Cancels the callback, descriptor wait or watch with id `callbackId`
 * (from the functions of this header) if it is still pending on loop
 * `loopId` itself (child loops are not searched). Returns 1 when it was
 * removed, then its function will never run (again, for a watch; a
 * watch cancelled while its function runs, by that function say, ends
 * when it returns); 0 when it had already run or ended or been
 * cancelled, or no such loop exists. Any thread; it never calls into R
 * (what was let go is dropped on R's main thread). */
static inline int tovrel2_cancelTovrelNative(uint64_t callbackId, int loopId) {
  return tovrel2_cancelTovrelNative_p(callbackId, loopId);
}

/* Waits on a background thread until one of `fds` reports one of its
 * `events` or `timeoutSecs` pass (negative: 1 s; infinite: no limit),
 * then calls func(results, data) on R's main thread, with one readiness
 * code per record in order (1, 0 or NA_INTEGER, see below). The
 * results array lives only during that call. `fds` is copied; the array
 * may be reused at once. Returns 0 when the wait started, 1 otherwise
 * (a record whose descriptor no descriptor can be, negative say, is
 * refused). */
static inline int tovrel2_execTovrelFdNative(void (*func)(int* results, void* data), void* data,
                                             int num_fds, struct pollfd* fds, double timeoutSecs,
                                             int loopId) {
  return tovrel2_execTovrelFdNative_p(func, data, num_fds, fds, timeoutSecs, loopId);
}

/* The readiness codes of the descriptor waits and watches, one rule on
 * every platform: 1 when what the record asked for would not block, and
 * reading at end of file counts (a hang-up on a record that asks for
 * reading: a read returns what is left, then 0); 0 when nothing was
 * reported; NA_INTEGER when the record reports only what it did not ask
 * for (an error, a descriptor that is not open, a hang-up on a record
 * asked only for writing or nothing) or the poll failed.
 *
 * When a loop is destroyed (destroy_loop(), or R dropping it), every
 * wait and watch delivering to it ends at once, and a delivery already
 * queued goes with it: tovrel2_execTovrelFdNative's func is then never
 * called (its data stays yours), the drop forms call drop(data), and an
 * R wait's function is never called. */

/* As tovrel2_execTovrelFdNative, with an id and a drop function. Returns
 * the wait's id (>= 1), or 0 when it did not start (for the reasons that
 * form reports as 1); then neither function is ever called and `data`
 * stays yours. Otherwise exactly one of func(results, data) and
 * drop(data) is called, once, on R's main thread and never under
 * tovrel2's lock, with the rules of tovrel2_execTovrelNativeDrop: drop
 * when the wait ends without its func (cancelled with
 * tovrel2_cancelTovrelNative(id, loopId) from any thread, its loop
 * destroyed, tovrel2 unloaded). In a forked child the parent's waits
 * call neither. func may fail as scheduled functions may (see the top). */
static inline uint64_t tovrel2_execTovrelFdNativeDrop(void (*func)(int* results, void* data),
                                                      void (*drop)(void* data), void* data,
                                                      int num_fds, struct pollfd* fds,
                                                      double timeoutSecs, int loopId) {
  return tovrel2_execTovrelFdNativeDrop_p(func, drop, data, num_fds, fds, timeoutSecs, loopId);
}

/* Watches descriptor `fd` (on Windows a SOCKET) for the poll `events`
 * (POLLIN, POLLOUT, POLLPRI where the platform has it; 0: errors and
 * hang-ups only) until cancelled, level-triggered: func(results, data)
 * is called on R's main thread each time the descriptor reports, with
 * results[0] its readiness code (see above), results[1] the poll's
 * revents bits, and results[2] 1 on its last call, else 0. A watch never
 * has more than one call waiting: while the descriptor stays ready it is
 * called once per run of its loop, not once per poll; at R's idle prompt,
 * a call that leaves it ready and took nothing of what waited to be read
 * is followed by the next one tick (10 ms) later. An error, a descriptor
 * that is not open, or a hang-up with nothing left to read gives one
 * last call and ends the watch, so a reader that takes one chunk a call
 * gets every byte written before the hang-up; so does a func that fails
 * (an R error, an interrupt, a C++ exception, reported as a scheduled
 * function's). Cancel a watch before closing its descriptor: one whose
 * number was closed or now refers to another file (reused, dup2()'d
 * over) never hears of that file and ends with a last call whose code is
 * NA_INTEGER, once that is seen (when the number is watched again, its
 * old file reports through a copy, or the descriptor-wait thread's first
 * round a second after its last look). Returns the watch's id (>= 1;
 * cancel it with tovrel2_cancelTovrelNative, also from func), or 0 when
 * it did not start (neither function is ever called), also for an `fd`
 * no descriptor can be (negative, or beyond an int on POSIX). drop(data)
 * is called once when the watch ends, however it ends (tovrel2 unloaded
 * too), after its last func, on R's main thread and never under
 * tovrel2's lock (in a forked child, never for the parent's watches).
 * Any thread. */
static inline uint64_t tovrel2_watchFdNative(void (*func)(int* results, void* data),
                                             void (*drop)(void* data), void* data, int64_t fd,
                                             int events, int loopId) {
  return tovrel2_watchFdNative_p(func, drop, data, fd, events, loopId);
}

/* The interface version of the tovrel2 loaded; compare it with
 * TOVREL2_API_VERSION, the version of this header (see the top). */
static inline int tovrel2_apiVersion(void) { return tovrel2_apiVersion_p(); }

#endif
