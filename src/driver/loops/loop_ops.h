// The loop and callback operations behind the R routines. R's main
// thread, except where a function says otherwise. None holds a lock of
// its own: each table and registry step takes the table lock for itself,
// so a lookup and the add after it are two steps. R errors for the user
// leave as tovrel2::unwind_exception (tovrel2::stop), lock failures as
// std::runtime_error; a failed check changes nothing.
#ifndef TOVREL2_DRIVER_LOOP_OPS_H
#define TOVREL2_DRIVER_LOOP_OPS_H

#include <cpp11/R.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "queue/callback_registry.h"

namespace tovrel2 {

// Any thread, but only R's main thread's call does anything: the
// autorunner it sets up belongs to the calling thread. Raises the
// autorunner's R error when that fails, and tries again next time.
void ensureInitialized();
// The one wake after a callback due at `due` was queued on any loop: on
// R's main thread the autorunner's tick is armed for it; elsewhere the
// run that sleeps is woken (its poll wake, or the table's condition
// variable) and, with `autorunner`, so is R's main thread. Any thread,
// without the table lock; never throws.
void wakeAfterQueueChange(const Timestamp& due, bool autorunner);
// Queues an R function on loop loopId, due delaySecs from now, and arms
// the autorunner: the one road of every R callback that R code
// schedules. The callback's id, or 0 (nothing queued) when there is no
// such loop, so that each caller words that itself. Raises only what
// ensureInitialized and the add raise.
uint64_t queueRCallback(SEXP callback, double delaySecs, int loopId);
// queueRCallback with the id as decimal text; raises "CallbackRegistry
// does not exist." when there is no such loop.
std::string execTovrel(SEXP callback, double delaySecs, int loopId);
// Adds to a loop already looked up, then, with resetTimer, arms the
// autorunner; a failed arming leaves the callback queued.
uint64_t doExecTovrel(std::shared_ptr<CallbackRegistry> registry, SEXP callback, double delaySecs,
                      bool resetTimer);
// The native form, any thread: queues a callback made beforehand on the
// loop that has id loopId, looked up under the table lock, then wakes a
// waiting run and, with resetTimer, the autorunner once the lock is
// free. Returns the callback's id, or 0 when there is no such loop; the
// id holds even if the wake-up cannot be given.
uint64_t doExecTovrel(int loopId, Callback_sp callback, bool resetTimer);
// The same for func(data), due delaySecs from now.
uint64_t doExecTovrel(int loopId, void (*func)(void*), void* data, double delaySecs,
                      bool resetTimer);
// False for text that is not a whole unsigned 64-bit decimal number
// (leading white space allowed), without a lookup.
bool cancel(const std::string& callbackId, int loopId);
// True when a callback, descriptor wait or watch of that id, in this
// loop itself, is gone for good; false for a missing loop, not an error.
bool cancel(uint64_t callbackId, int loopId);
// Raises the table's two R errors: the id is taken, or the parent (other
// than -1) does not exist.
void createCallbackRegistry(int id, int parentId);
// Raises "Can't destroy global loop." for 0, then "Can't destroy current
// loop."; false when there was no such loop.
bool deleteCallbackRegistry(int loopId);
bool existsCallbackRegistry(int loopId);
// Any id is taken, a loop's or not.
void setCurrentRegistryId(int id);
int getCurrentRegistryId();
// Raises "Global registry does not exist." before loop 0 is created.
std::shared_ptr<CallbackRegistry> getGlobalRegistry();
// R let go of its handle to the loop, which the table prunes once it is
// empty or parentless. Raises for loop 0 and the current loop (those
// stay); false when there is no such loop or it was already noted.
bool notifyRRefDeleted(int loopId);
// The loop's own queue in order, as R lists of "id", "when" and
// "callback"; raises "CallbackRegistry does not exist.".
SEXP list_queue_(int loopId);

}  // namespace tovrel2

#endif
