// The loop and callback operations behind the R routines. R's main
// thread, except ensureInitialized and the native doExecTovrel, which
// other threads reach through the native interface and the descriptor
// waits.
#ifndef TOVREL2_DRIVER_LOOP_OPS_H
#define TOVREL2_DRIVER_LOOP_OPS_H

#include <cpp11/R.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "queue/callback_registry.h"

namespace tovrel2 {

void ensureInitialized();
// The one wake after a callback due at `due` was queued on any loop: on
// R's main thread the autorunner's tick is armed for it; elsewhere the
// run that sleeps is woken (its poll wake, or the table's condition
// variable) and, with `autorunner`, so is R's main thread. Any thread,
// without the table lock; never throws.
void wakeAfterQueueChange(const Timestamp& due, bool autorunner);
std::string execTovrel(SEXP callback, double delaySecs, int loopId);
// The same for schedule(), with the id as a number: 0 when there is no
// loop with id loopId, so that the caller reports that itself.
uint64_t execTovrelIfLoop(SEXP callback, double delaySecs, int loopId);
// The R form: R's main thread.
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
bool cancel(const std::string& callbackId, int loopId);
bool cancel(uint64_t callbackId, int loopId);
void createCallbackRegistry(int id, int parentId);
bool deleteCallbackRegistry(int loopId);
bool existsCallbackRegistry(int loopId);
void setCurrentRegistryId(int id);
int getCurrentRegistryId();
std::shared_ptr<CallbackRegistry> getGlobalRegistry();
bool notifyRRefDeleted(int loopId);
SEXP list_queue_(int loopId);

}  // namespace tovrel2

#endif
