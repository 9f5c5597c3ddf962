// Running due callbacks of a loop and its descendants, and the queries
// about a loop's pending work. R's main thread only: runs call into R
// and invoke R callbacks. Each table and registry step takes the table
// lock for itself alone; no lock is held while a callback runs or while
// a run sleeps, so any thread may queue and cancel meanwhile. Failures
// leave as C++ exceptions: R errors and interrupts (a callback's, or one
// raised here) as tovrel2::unwind_exception, lock failures as
// std::runtime_error.
#ifndef TOVREL2_DRIVER_RUN_H
#define TOVREL2_DRIVER_RUN_H

#include <cstdint>
#include <memory>

#include "platform/time/timestamp.h"
#include "queue/callback_registry.h"

namespace tovrel2 {

// R's main thread writes both; other threads never read them.
extern int currentRegistryId;
extern int64_t execCallbacksDepth;

// Raises "CallbackRegistry does not exist." when there is no such loop.
std::shared_ptr<CallbackRegistry> existingRegistry(int loopId);

// Waits up to timeoutSecs (negative or Inf: no limit) for something due
// in the loop's tree, checking R's interrupts every 2 s at most, then
// runs one pass and prunes the table. False when nothing came due.
// Raises "CallbackRegistry does not exist." before waiting; a failing
// callback ends the pass unpruned, the callbacks not reached still
// queued.
bool execCallbacks(double timeoutSecs, bool runAll, int loopId);
// One pass over registry and its descendants, parent first, each loop
// current while its callbacks run. With `earliest`, also the earliest
// due time left in the loops it visited once each had run its due
// callbacks; what callbacks queue in loops visited before them is not
// seen. On a failure the current loop and the depth are restored.
bool execCallbacksOne(bool runAll, std::shared_ptr<CallbackRegistry> registry, Timestamp now,
                      Optional<Timestamp>* earliest = nullptr);
// The passes a run at top level makes at most: a chain of callbacks that
// keep scheduling with no delay goes on at the next tick.
const int kTopLevelPasses = 20;
// Up to kTopLevelPasses passes over loop 0's tree without waiting; true
// when any ran.
bool execCallbacksForTopLevel();
// False inside a run or a browser; raises "Error occurred while calling
// sys.nframe()" when R cannot count its frames.
bool at_top_level();
// -1 when R's evaluation failed; an interrupt waits until it is done.
int sys_nframe();
// Nothing queued in the loop itself, due or not, and no pending
// descriptor wait; children are not asked. Raises "CallbackRegistry
// does not exist.", as nextOpSecs does.
bool idle(int loopId);
// Seconds until the earliest callback of the loop's tree (negative when
// overdue); R's Inf when none is queued.
double nextOpSecs(int loopId);

}  // namespace tovrel2

#endif
