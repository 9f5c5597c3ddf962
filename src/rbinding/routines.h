// The .Call routines that R_init_tovrel2 registers.
#ifndef TOVREL2_RBINDING_ROUTINES_H
#define TOVREL2_RBINDING_ROUTINES_H

#include <cpp11/R.hpp>

extern "C" {
SEXP _tovrel2_testCallbackOrdering();
SEXP _tovrel2_log_level(SEXP level);
SEXP _tovrel2_using_ubsan();
SEXP _tovrel2_execTovrel_fd(SEXP callback, SEXP readfds, SEXP writefds, SEXP exceptfds,
                            SEXP timeoutSecs, SEXP loopId);
SEXP _tovrel2_fd_cancel(SEXP handle);
// fd, events (read 1, write 2, urgent 4) and the loop id: the handle of
// a watch, cancelled with _tovrel2_fd_cancel.
SEXP _tovrel2_watch_fd(SEXP callback, SEXP fd, SEXP events, SEXP loopId, SEXP onEnd);
SEXP _tovrel2_list_waits_(SEXP loopId);
// The package's function that names a failing callback or hands it to
// the user's error handler (see driver/failure/callback_failure.h).
SEXP _tovrel2_setFailureReporter(SEXP reporter);
SEXP _tovrel2_setCurrentRegistryId(SEXP id);
SEXP _tovrel2_getCurrentRegistryId();
SEXP _tovrel2_deleteCallbackRegistry(SEXP loopId);
SEXP _tovrel2_notifyRRefDeleted(SEXP loopId);
SEXP _tovrel2_createCallbackRegistry(SEXP id, SEXP parentId);
SEXP _tovrel2_existsCallbackRegistry(SEXP loopId);
SEXP _tovrel2_list_queue_(SEXP loopId);
SEXP _tovrel2_execCallbacks(SEXP timeoutSecs, SEXP runAll, SEXP loopId);
// run_now() in one call: NULL, having run nothing, when an argument is
// not plain (the R checks then word the error); `current`: no loop given.
SEXP _tovrel2_run_now(SEXP timeoutSecs, SEXP runAll, SEXP loop, SEXP current);
SEXP _tovrel2_idle(SEXP loopId);
SEXP _tovrel2_ensureInitialized();
SEXP _tovrel2_execTovrel(SEXP callback, SEXP delaySecs, SEXP loopId);
// schedule()'s routine: queues the callback and returns its canceller,
// which calls cancelRoutine; NULL when the R checks must look first.
// `loop` is a loop handle, or with `current` TRUE ignored for the current
// loop. With `bound` TRUE the callback is list(fn, <values>) (see
// rcall/held_callback.h); with `current` too, a lone unnamed loop handle
// there is the loop, as schedule(fn, delay, loop) was written before
// `...`.
SEXP _tovrel2_schedule(SEXP callback, SEXP delaySecs, SEXP loop, SEXP current, SEXP bound,
                       SEXP cancelRoutine);
// The same once the R checks have passed: the loop's id, and a callback
// bound already.
SEXP _tovrel2_schedule_checked(SEXP callback, SEXP delaySecs, SEXP loopId, SEXP cancelRoutine);
// wait_fd()'s and watch_fd()'s routines: the canceller, or NULL when the
// R checks must look first. `mode` says what `loop` is: 0 a loop handle,
// 1 nothing (the current loop), 2 the loop's id once the R checks have
// passed. With `bound` TRUE the callback is list(fn, <values>).
SEXP _tovrel2_start_wait(SEXP callback, SEXP readfds, SEXP writefds, SEXP exceptfds,
                         SEXP timeoutSecs, SEXP loop, SEXP mode, SEXP cancelRoutine, SEXP bound);
SEXP _tovrel2_start_watch(SEXP callback, SEXP fd, SEXP events, SEXP loop, SEXP mode, SEXP onEnd,
                          SEXP cancelRoutine, SEXP bound);
SEXP _tovrel2_cancel(SEXP callbackId, SEXP loopId);
// A canceller's: the callback's id and its loop's, as schedule() kept
// them: numbers, or (past what a double holds exactly) their text.
SEXP _tovrel2_cancel_scheduled(SEXP which);
// TRUE once the loop and its descendants hold nothing, FALSE at the
// time-out, NA when the loop was destroyed meanwhile.
SEXP _tovrel2_runUntilIdle(SEXP timeoutSecs, SEXP loopId);
SEXP _tovrel2_clock();
SEXP _tovrel2_nextOpSecs(SEXP loopId);
SEXP _tovrel2_new_weakref(SEXP obj);
SEXP _tovrel2_wref_key(SEXP ref);
}

#endif
